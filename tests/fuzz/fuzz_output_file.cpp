// The tools' output files against whatever stands at their names: a small
// world of regular files, folders, symbolic links (to files, to nothing, in
// a loop, to a descriptor of this process), hard links, a FIFO with a
// reader and a listening socket, made in the scratch folder, then outputs
// opened, written and committed, abandoned or dropped, growing files, and
// the tests that keep an output off an input. A committed output holds
// exactly what was written, wherever it went; one that is not committed
// changes nothing; no temporary file is left behind; a name is the same
// file as itself and as its hard links, and sameness goes both ways.
//
// Input: a byte for the number of entries, three bytes an entry (its name,
// its kind, what it points to), then steps of three bytes (what, a name,
// another name or a length); the bytes written come from the input.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tools/common/output_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNames[] = {"out", "OUT", "sub/out", "Sub/Out", "sub\\out", "link", "loop", "sub/deep/x"};
constexpr size_t kNameCount = std::size(kNames);

// What the harness holds open for the world's FIFO, socket and descriptor link.
struct Held {
  int fifoReader = -1;
  int listener = -1;
  int descriptorFile = -1;
  void Close() {
    for (int* fd : {&fifoReader, &listener, &descriptorFile}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

void MakeParents(const std::string& name) {
  std::error_code ignored;
  fs::path parent = fs::path(name).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ignored);
}

std::string Content(const std::string& name) {
  std::string text;
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// What is at a name, without following it: kind and, for a regular file,
// its bytes; for a link, where it points.
std::string Look(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return "-";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(name.c_str(), target, sizeof target);
    return "l" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISREG(st.st_mode)) return "f" + std::to_string(st.st_mode & 0777) + ":" + Content(name);
  if (S_ISDIR(st.st_mode)) return "d";
  return "o" + std::to_string(st.st_mode & S_IFMT);
}

// Every entry under the folder, as Look sees it.
std::map<std::string, std::string> World() {
  std::map<std::string, std::string> world;
  std::error_code error;
  for (fs::recursive_directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().lexically_relative(".").string();
    if (name == kFuzzKept || name.rfind(std::string(kFuzzKept) + "/", 0) == 0) continue;
    world[name] = Look(name);
  }
  return world;
}

// No temporary file of an output, beside its target or held, is left.
void NoTemporaryLeft() {
  std::error_code error;
  for (fs::recursive_directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    std::string base = it->path().filename().string();
    if (base.rfind("naviko-output.", 0) == 0) __builtin_trap();
    if (base.size() > 8 && base[0] == '.' && base[base.size() - 7] == '.') __builtin_trap();
  }
}

void Drain(int fd) {
  if (fd < 0) return;
  char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

// Connections an output made and dropped without writing are let go.
void DrainListener(int listener) {
  if (listener < 0) return;
  for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) close(fd);
}

// Whether a name leads to the file the harness holds open (through the
// link to its descriptor, or a link to that link): what is written there
// goes on at the descriptor's offset.
bool LeadsToHeld(const std::string& name) { return output_file::SameFile(name, "held"); }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Accepted(int listener) {
  std::string text;
  if (listener < 0) return text;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

void MakeEntry(const std::string& name, uint8_t kind, uint8_t arg, Held& held) {
  MakeParents(name);
  struct stat st;
  if (lstat(name.c_str(), &st) == 0) return;  // the first one made at a name stays
  std::string other = kNames[arg % kNameCount];
  switch (kind % 9) {
    case 0: {  // a regular file
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600 | (arg & 0177));
      if (fd >= 0) {
        if (write(fd, "old ", 4) != 4) std::abort();
        close(fd);
      }
      break;
    }
    case 1: {  // a link to another name, relative to the link's folder
      std::string target = fs::path(other).lexically_relative(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path()).string();
      if (symlink(target.empty() ? other.c_str() : target.c_str(), name.c_str()) != 0) return;
      break;
    }
    case 2:
      if (symlink("nowhere/at/all", name.c_str()) != 0) return;
      break;
    case 3:
      if (symlink(fs::path(name).filename().c_str(), name.c_str()) != 0) return;  // itself
      break;
    case 4:
      mkdir(name.c_str(), 0700);
      break;
    case 5:  // a FIFO with a reader
      if (held.fifoReader < 0 && mkfifo(name.c_str(), 0600) == 0) {
        held.fifoReader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      break;
    case 6: {  // a listening socket
      if (held.listener >= 0) break;
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::string path = fs::absolute(name).string();
      if (path.size() >= sizeof address.sun_path) break;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        break;
      }
      held.listener = fd;
      break;
    }
    case 7:  // a hard link of another name
      if (link(other.c_str(), name.c_str()) != 0) return;
      break;
    case 8: {  // a link to a descriptor of this process, open on a file of its own
      if (held.descriptorFile >= 0) break;
      held.descriptorFile = open("held", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (held.descriptorFile < 0) break;
      std::string target = "/proc/self/fd/" + std::to_string(held.descriptorFile);
      if (symlink(target.c_str(), name.c_str()) != 0) return;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  static const bool held = [] {
    // Outputs written in place are held in the temporary folder meanwhile.
    std::string folder = FuzzFolder() + "/" + kFuzzKept;
    mkdir(folder.c_str(), 0700);
    setenv("TMPDIR", folder.c_str(), 1);
    return true;
  }();
  (void)held;
  FuzzSweep(true);
  if (size < 1) return 0;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  Held world;
  int entries = next() % 9;
  for (int i = 0; i < entries; ++i) {
    uint8_t name = next(), kind = next(), arg = next();
    MakeEntry(kNames[name % kNameCount], kind, arg, world);
  }

  while (at < size) {
    uint8_t what = next(), a = next(), b = next();
    const std::string name = kNames[a % kNameCount], other = kNames[b % kNameCount];
    size_t length = std::min<size_t>(b, size - at);
    std::string bytes(reinterpret_cast<const char*>(data + at), length);
    switch (what % 6) {
      case 0:
      case 1:
      case 2: {  // an output: committed, abandoned or dropped
        Drain(world.fifoReader);
        DrainListener(world.listener);
        const std::map<std::string, std::string> before = World();
        std::string error;
        bool committed = false, inPlace = false, opened = false;
        {
          output_file::Output output;
          opened = output.Open(name, error);
          if (!opened && error.empty()) __builtin_trap();
          if (opened) {
            inPlace = output.InPlace();
            if (!output.File() || output.Target() != name) __builtin_trap();
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), output.File()) != bytes.size()) {
              __builtin_trap();
            }
            std::fflush(output.File());
            // What is written so far can be read back meanwhile.
            if (Content(output.TemporaryPath()) != bytes) __builtin_trap();
            if (what % 6 == 0) {
              committed = output.Commit(error);
              if (!committed && error.empty()) __builtin_trap();
              if (output.File() || !output.TemporaryPath().empty()) __builtin_trap();
            } else if (what % 6 == 1) {
              output.Abandon();
            }
          }
        }
        NoTemporaryLeft();
        const std::map<std::string, std::string> after = World();
        if (!committed) {
          if (after != before) __builtin_trap();  // nothing changed
          break;
        }
        if (!inPlace) {
          // The name itself is now a regular file with the bytes.
          struct stat st;
          if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || Content(name) != bytes) __builtin_trap();
          // A regular file replaced keeps its permission bits.
          auto old = before.find(fs::path(name).lexically_normal().string());
          if (old != before.end() && old->second[0] == 'f' &&
              old->second.compare(1, old->second.find(':') - 1, std::to_string(st.st_mode & 0777)) != 0) {
            __builtin_trap();
          }
          // Nothing else changed (what a replaced link pointed to stays).
          for (const auto& [entry, look] : before) {
            if (entry == fs::path(name).lexically_normal().string()) continue;
            auto now = after.find(entry);
            if (now == after.end() || (now->second != look && look[0] != 'f')) __builtin_trap();
            if (look[0] == 'f' && now->second != look && !output_file::SameFile(entry, name)) __builtin_trap();
          }
        } else {
          // Written where the name leads: the FIFO's reader, the socket, or a file.
          struct stat st;
          bool ends = stat(name.c_str(), &st) == 0;
          if (ends && S_ISSOCK(st.st_mode)) {
            if (Accepted(world.listener) != bytes) __builtin_trap();
          } else if (ends && S_ISFIFO(st.st_mode)) {
            std::string got;
            char buffer[4096];
            ssize_t n;
            while ((n = read(world.fifoReader, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
            if (got != bytes) __builtin_trap();
          } else if (ends && S_ISREG(st.st_mode)) {
            if (LeadsToHeld(name) ? !EndsWith(Content(name), bytes) : Content(name) != bytes) __builtin_trap();
          }
        }
        break;
      }
      case 3: {  // a growing file
        Drain(world.fifoReader);
        DrainListener(world.listener);
        std::string error;
        int fd = output_file::OpenGrowing(name, error);
        if (fd < 0) {
          if (error.empty()) __builtin_trap();
          break;
        }
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) {
          // A socket nobody has accepted, or a reader gone: the writer's trouble.
        }
        close(fd);
        NoTemporaryLeft();
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !LeadsToHeld(name) && Content(name) != bytes) {
          __builtin_trap();
        }
        Drain(world.fifoReader);
        DrainListener(world.listener);
        break;
      }
      case 4: {  // sameness
        bool ab = output_file::SameFile(name, other), ba = output_file::SameFile(other, name);
        if (ab != ba) __builtin_trap();
        struct stat x, y;
        if (stat(name.c_str(), &x) == 0) {
          if (!output_file::SameFile(name, name)) __builtin_trap();
          if (stat(other.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino && !ab) __builtin_trap();
        }
        const std::vector<std::string> inputs = {other, "missing", name};
        const std::string* hit = output_file::OverwrittenInput(name, inputs);
        if (stat(name.c_str(), &x) == 0 && (!hit || (*hit != other && *hit != name))) __builtin_trap();
        if (hit && hit == &inputs[2] && ab) __builtin_trap();  // the first one that is the output
        break;
      }
      case 5: {  // the input open on a descriptor
        int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) break;
        if (!output_file::IsOpenOn(fd, name)) __builtin_trap();
        if (output_file::IsOpenOn(fd, other) != output_file::SameFile(name, other)) {
          struct stat x, y;
          if (fstat(fd, &x) == 0 && stat(other.c_str(), &y) == 0 && x.st_ino == y.st_ino && x.st_dev == y.st_dev) {
            __builtin_trap();
          }
        }
        close(fd);
        break;
      }
    }
    at += length;
  }
  world.Close();
  return 0;
}
