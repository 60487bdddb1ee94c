// What the fuzz harnesses share: the machine up once, without host streams,
// exits thrown back to the harness, and a scratch folder for input files,
// emptied every so often while the run goes on and removed at its end.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <system_error>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/devices/serial_line_loopback.h"

// The wire behind COM1. An entry marked kTypeKey is no byte on the wire but
// a key typed when the line reaches it, so that keys fall between received
// bytes; with escWhenDry, a line that has nothing more to give types ESC, so
// that a whole run of the program comes to its end. With paced, a byte comes
// only every few looks at the line, as bytes come one after the other on a
// real wire (all at once, the first ones would be dropped with what waits
// when the program starts listening).
class FuzzSerialLine : public LoopbackSerialLine {
 public:
  static constexpr uint8_t kTypeKey = 0xff;
  bool escWhenDry = false;
  bool paced = false;
  bool Receive(uint8_t& byte, uint8_t& errors) override {
    if (paced && ++looks_ % 16 != 0) return false;
    while (!incoming.empty() && incoming.front().errors == kTypeKey) {
      MachineTypeKeys(std::string(1, static_cast<char>(incoming.front().byte)));
      incoming.pop_front();
    }
    if (incoming.empty() && escWhenDry) MachineTypeKeys("\x1b");
    return LoopbackSerialLine::Receive(byte, errors);
  }

 private:
  uint64_t looks_ = 0;
};

inline FuzzSerialLine& FuzzLine() {
  static FuzzSerialLine line;
  return line;
}

// The scratch folder's path, once made.
inline std::string& FuzzFolderPath() {
  static std::string path;
  return path;
}

// Removes everything in the scratch folder (keep is true) or the folder too.
inline void FuzzSweep(bool keep) {
  const std::string& path = FuzzFolderPath();
  if (path.empty()) return;
  std::error_code ignored;
  if (!keep) {
    if (chdir("/") != 0) return;
    std::filesystem::remove_all(path, ignored);
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Files an input leaves behind (logs, record files the program's code
// creates) are swept away this often; a harness calls FuzzFolder() before
// it opens any file of its own.
inline constexpr unsigned kSweepEvery = 256;

inline const std::string& FuzzFolder() {
  static const std::string& folder = []() -> const std::string& {
    MachineSettings settings;
    settings.hostStreams = false;
    settings.virtualTime = true;
    settings.exitThrows = true;
    settings.comLines[0] = &FuzzLine();
    MachineStart(settings);
    char pattern[] = "/tmp/naviko-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    FuzzFolderPath() = made;
    if (chdir(made) != 0) std::abort();  // names without a folder land here
    std::atexit([] { FuzzSweep(false); });
    return FuzzFolderPath();
  }();
  static unsigned calls = 0;
  if (++calls % kSweepEvery == 0) FuzzSweep(true);
  return folder;
}

// The argument words at the start of an input: NUL-separated, up to the byte
// 01h (the end of the words, where a file's bytes may follow) or the end; at
// most limit words. wordsEnd is where the words stop.
inline std::vector<std::string> FuzzWords(const uint8_t* data, size_t size, size_t limit, size_t& wordsEnd) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* mark = size ? std::memchr(text, 0x01, size) : nullptr;
  wordsEnd = mark ? static_cast<size_t>(static_cast<const char*>(mark) - text) : size;
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= wordsEnd && words.size() < limit; ++i) {
    if (i == wordsEnd || text[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += text[i];
    }
  }
  return words;
}

// Writes the input into a file of the scratch folder; returns its path.
inline std::string FuzzFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = FuzzFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}
