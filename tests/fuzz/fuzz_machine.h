// What the fuzz harnesses share: the machine up once, without host streams,
// exits thrown back to the harness, and a scratch folder for input files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/serial_line_loopback.h"

// The wire behind COM1. An entry marked kTypeKey is no byte on the wire but
// a key typed when the line reaches it, so that keys fall between received
// bytes; with escWhenDry, a line that has nothing more to give types ESC, so
// that a whole run of the program comes to its end.
class FuzzSerialLine : public LoopbackSerialLine {
 public:
  static constexpr uint8_t kTypeKey = 0xff;
  bool escWhenDry = false;
  bool Receive(uint8_t& byte, uint8_t& errors) override {
    while (!incoming.empty() && incoming.front().errors == kTypeKey) {
      MachineTypeKeys(std::string(1, static_cast<char>(incoming.front().byte)));
      incoming.pop_front();
    }
    if (incoming.empty() && escWhenDry) MachineTypeKeys("\x1b");
    return LoopbackSerialLine::Receive(byte, errors);
  }
};

inline FuzzSerialLine& FuzzLine() {
  static FuzzSerialLine line;
  return line;
}

inline const std::string& FuzzFolder() {
  static std::string folder = [] {
    MachineSettings settings;
    settings.hostStreams = false;
    settings.virtualTime = true;
    settings.exitThrows = true;
    settings.comLines[0] = &FuzzLine();
    MachineStart(settings);
    char pattern[] = "/tmp/naviko-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    std::string path = made;
    if (chdir(made) != 0) std::abort();  // names without a folder land here
    return path;
  }();
  return folder;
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
