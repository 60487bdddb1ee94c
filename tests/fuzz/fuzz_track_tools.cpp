// naviko-export's and naviko-import's whole programs in-process, on any
// command line and files: their option walks, the checks of their inputs
// and outputs, and what they write. Every run ends with status 0, 1 or 2
// (2 with the usage), every message is a line of the tool's own with the
// input's bytes shown escaped, what import writes on its standard output
// is record lines, and no file outside the outputs named is left behind.
//
// Input: a byte (bit 0: import, else export), then the words, NUL-separated
// (a "/" at the start of a word and the second dot of a ".." become "_": every
// name stays inside the scratch folder), up to a byte 01h; then up to three
// files, a.rec, b.gpx and c, separated by bytes 02h. For import, "-" reads
// the last file given as its standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"

int naviko_export_main(int argc, char** argv);
int naviko_import_main(int argc, char** argv);

// The temporary file export holds its track in before it goes to the
// standard output: in the scratch folder (made there and unlinked at once)
// rather than in the system's. A run that returns early leaves it open, as
// a program may that ends there: the harness closes it after the run.
namespace {

struct HeldTemporary {
  std::FILE* file = nullptr;
  int fd = -1;
  struct stat identity {};
};
std::vector<HeldTemporary>& HeldTemporaries() {
  static std::vector<HeldTemporary> held;
  return held;
}

}  // namespace

extern "C" std::FILE* tmpfile() {
  std::string pattern = FuzzFolderPath() + "/.tmpfile-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) {
    close(fd);
    return nullptr;
  }
  HeldTemporary held;
  held.file = file;
  held.fd = fd;
  fstat(fd, &held.identity);
  HeldTemporaries().push_back(held);
  return file;
}
extern "C" std::FILE* tmpfile64() { return tmpfile(); }

namespace {

// Closes the temporary files the run left open: those whose descriptor is
// still open on the file made for them (fclose would have closed it).
void CloseHeldTemporaries() {
  for (const HeldTemporary& held : HeldTemporaries()) {
    struct stat now;
    if (fstat(held.fd, &now) == 0 && now.st_dev == held.identity.st_dev && now.st_ino == held.identity.st_ino) {
      std::fclose(held.file);
    }
  }
  HeldTemporaries().clear();
}

}  // namespace

namespace {

constexpr const char* kFiles[] = {"a.rec", "b.gpx", "c"};

std::set<std::string> Entries() {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().lexically_relative(".").string());
  }
  return names;
}

// Each line of text is a message of the tool's, or a line of its usage.
void CheckMessages(const std::string& text, const char* tool) {
  const std::string own = std::string(tool) + ": ";
  FuzzCheckMessages(text, {own.c_str(), "usage: ", "  "});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  FuzzSweep(true);
  if (size < 1) return 0;
  const bool import = data[0] & 1;
  const char* tool = import ? "naviko-import" : "naviko-export";
  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data + 1, size - 1, 16, wordsEnd);
  for (std::string& w : words) w = FuzzInsideName(w);
  words.insert(words.begin(), tool);

  // The files after the words.
  std::string last;
  size_t at = 1 + wordsEnd + 1;
  for (size_t file = 0; file < std::size(kFiles) && at <= size; ++file) {
    const void* mark = at < size ? std::memchr(data + at, 0x02, size - at) : nullptr;
    size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : size;
    FuzzFile(kFiles[file], data + at, end - at);
    last.assign(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  const std::set<std::string> before = Entries();

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* input = fmemopen(last.empty() ? nullptr : last.data(), last.size(), "rb");
  if (!input && !last.empty()) std::abort();
  std::FILE* savedIn = stdin;
  if (input) stdin = input;
  int status;
  FuzzCapturedStreams streams;
  try {
    status = import ? naviko_import_main(static_cast<int>(words.size()), argv.data())
                    : naviko_export_main(static_cast<int>(words.size()), argv.data());
  } catch (const MachineExit&) {
    __builtin_trap();  // the program's code never ends a tool
  }
  streams.Restore();
  CloseHeldTemporaries();
  stdin = savedIn;
  if (input) std::fclose(input);

  if (status < 0 || status > 2) __builtin_trap();
  const std::string out = streams.Out(), err = streams.Err();
  CheckMessages(err, tool);
  if (status == 2 && err.find("usage: ") == std::string::npos) __builtin_trap();
  if (import && status == 0 && out.find("usage: ") == std::string::npos && out.rfind(std::string(tool) + " ", 0) != 0) {
    // Record lines on the standard output (or nothing, with -o).
    if (out.size() % 110 != 0) __builtin_trap();
    for (size_t line = 0; line < out.size(); line += 110) {
      if (out.compare(line, 4, "SONY") != 0 || out.compare(line + 108, 2, "\r\n") != 0) __builtin_trap();
    }
  }
  // Only outputs named on the command line are new; no temporary file stays.
  std::set<std::string> named(words.begin(), words.end());
  for (const std::string& name : Entries()) {
    if (before.count(name)) continue;
    bool isNamed = false;
    for (const std::string& w : words) isNamed |= std::filesystem::path(w).lexically_normal() == name || w.find(name) != std::string::npos;
    if (!isNamed) __builtin_trap();
  }
  return 0;
}
