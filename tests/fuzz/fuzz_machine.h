// What the fuzz harnesses share: the machine up once, without host streams,
// exits thrown back to the harness, and a scratch folder for input files,
// emptied every so often while the run goes on and removed at its end.
//
// An input runs in the scratch folder (FuzzInScratch), where names without
// a folder land; between inputs the folder the harness was started in is
// the current one again, as libFuzzer reads and writes its corpus folders,
// merge lists and artifacts by the paths it was given. What libFuzzer
// writes while an input runs (a crash, a timeout) goes to an absolute
// artifact prefix, that folder's unless one was given. Included by one
// source file a harness (it defines LLVMFuzzerInitialize).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/devices/serial_line_loopback.h"

// The wire behind COM1. An entry marked kTypeKey is no byte on the wire but
// a key typed when the line reaches it, so that keys fall between received
// bytes; with escWhenDry, a line that has nothing more to give types ESC, so
// that a whole run of the program comes to its end. With paced, a byte comes
// only every few looks at the line, as bytes come one after the other on a
// real wire (all at once, the first ones would be dropped with what waits
// when the program starts listening). onMaintain, when set, is called at
// each of the machine's looks at its lines (about once a second of its
// time), also while the program reads no byte of the wire.
class FuzzSerialLine : public LoopbackSerialLine {
 public:
  static constexpr uint8_t kTypeKey = 0xff;
  bool escWhenDry = false;
  bool paced = false;
  void (*onMaintain)() = nullptr;
  bool Receive(int64_t nowNs, uint8_t& byte, uint8_t& errors) override {
    if (paced && ++looks_ % 16 != 0) return false;
    while (!incoming.empty() && incoming.front().errors == kTypeKey) {
      MachineTypeKeys(std::string(1, static_cast<char>(incoming.front().byte)));
      incoming.pop_front();
    }
    if (incoming.empty() && escWhenDry) MachineTypeKeys("\x1b");
    return LoopbackSerialLine::Receive(nowNs, byte, errors);
  }
  void Maintain() override {
    if (onMaintain) onMaintain();
  }

 private:
  uint64_t looks_ = 0;
};

inline FuzzSerialLine& FuzzLine() {
  static FuzzSerialLine line;
  return line;
}

// The folder the harness was started in, held open so that it is found
// again whatever happens to its name. The first call comes before any
// change of folder (from LLVMFuzzerInitialize).
inline int FuzzStartFolder() {
  static const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// libFuzzer's words with the artifact paths absolute (see the top).
inline void FuzzAbsoluteArtifactPaths(int* argc, char*** argv) {
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  std::error_code error;
  std::string start = std::filesystem::current_path(error).string();
  if (error || start.empty()) return;
  bool prefixGiven = false;
  for (int i = 0; i < *argc; ++i) {
    std::string word = (*argv)[i];
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      size_t length = std::strlen(flag);
      if (word.compare(0, length, flag) != 0) continue;
      if (flag[1] == 'a') prefixGiven = true;
      std::string value = word.substr(length);
      if (!value.empty() && value[0] != '/') word = flag + start + "/" + value;
    }
    words.push_back(word);
  }
  if (!prefixGiven) words.push_back("-artifact_prefix=" + start + "/");
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(words.size());
  *argv = pointers.data();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (FuzzStartFolder() < 0) std::abort();
  FuzzAbsoluteArtifactPaths(argc, argv);
  return 0;
}

// The settings the machine starts with; a harness may change them before
// its first call of FuzzFolder().
inline MachineSettings& FuzzMachineSettings() {
  static MachineSettings settings = [] {
    MachineSettings s;
    s.hostStreams = false;
    s.virtualTime = true;
    s.exitThrows = true;
    s.comLines[0] = &FuzzLine();
    return s;
  }();
  return settings;
}

// The scratch folder's path, once made.
inline std::string& FuzzFolderPath() {
  static std::string path;
  return path;
}

// An entry of the scratch folder by this name is kept by the sweep (a
// harness's own files that every input uses); it goes at the end.
inline constexpr const char* kFuzzKept = "kept";

// Removes everything in the scratch folder but the kept entry (keep is
// true), or the folder with everything in it.
inline void FuzzSweep(bool keep) {
  const std::string& path = FuzzFolderPath();
  if (path.empty()) return;
  std::error_code ignored;
  if (!keep) {
    std::filesystem::remove_all(path, ignored);
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
    if (entry.path().filename() == kFuzzKept) continue;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// A new folder naviko-fuzz-NAME-PID-XXXXXX in the temporary folder ($TMPDIR,
// else /tmp); aborts when none can be made. A run that crashed could not
// remove its folder: those of runs that are gone (their process no longer
// there, the folder the user's) go first.
inline std::string FuzzMakeTemporaryFolder(const char* name) {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::temp_directory_path(error);
  if (error) parent = "/tmp";
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    std::string base = entry.path().filename().string();
    if (base.rfind("naviko-fuzz-", 0) != 0 || base.size() < 8) continue;
    // ...-PID-XXXXXX
    size_t dash = base.rfind('-');
    size_t before = dash == std::string::npos || dash == 0 ? std::string::npos : base.rfind('-', dash - 1);
    if (before == std::string::npos) continue;
    std::string pid = base.substr(before + 1, dash - before - 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
  std::string pattern =
      (parent / (std::string("naviko-fuzz-") + name + "-" + std::to_string(getpid()) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) std::abort();
  return buffer.data();
}

// The machine started and the scratch folder made, at the first call.
inline const std::string& FuzzFolder() {
  static const std::string& folder = []() -> const std::string& {
    MachineStart(FuzzMachineSettings());
    FuzzFolderPath() = FuzzMakeTemporaryFolder("scratch");
    std::atexit([] { FuzzSweep(false); });
    return FuzzFolderPath();
  }();
  return folder;
}

// Files inputs leave behind (logs, record files the program's code
// creates) are swept away before every this many inputs.
inline constexpr unsigned kSweepEvery = 256;

// For its lifetime the scratch folder is the current folder; then the
// folder the harness was started in again. An input begins with one.
class FuzzInScratch {
 public:
  FuzzInScratch() {
    static unsigned inputs = 0;
    if (chdir(FuzzFolder().c_str()) != 0) std::abort();
    if (++inputs % kSweepEvery == 0) FuzzSweep(true);
  }
  ~FuzzInScratch() {
    if (fchdir(FuzzStartFolder()) != 0) std::abort();
  }
  FuzzInScratch(const FuzzInScratch&) = delete;
  FuzzInScratch& operator=(const FuzzInScratch&) = delete;
};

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

// A name that stays inside the current folder: a "/" or "\" at its start
// becomes "_", and so does the second dot of every "..".
inline std::string FuzzInsideName(std::string name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) name[0] = '_';
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '.' && name[i - 1] == '.') name[i] = '_';
  }
  return name;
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

// For its lifetime what the code under test writes through stdio's stdout
// and stderr is kept here instead of reaching the harness's streams
// (libFuzzer keeps its own copy of stderr, and the sanitizers write to the
// descriptor: their reports still come through).
class FuzzCapturedStreams {
 public:
  FuzzCapturedStreams() : savedOut_(stdout), savedErr_(stderr) {
    out_ = open_memstream(&outText_, &outLength_);
    err_ = open_memstream(&errText_, &errLength_);
    if (!out_ || !err_) std::abort();
    stdout = out_;
    stderr = err_;
  }
  ~FuzzCapturedStreams() {
    Restore();
    std::free(outText_);
    std::free(errText_);
  }
  FuzzCapturedStreams(const FuzzCapturedStreams&) = delete;
  FuzzCapturedStreams& operator=(const FuzzCapturedStreams&) = delete;
  // The streams back as they were; Out() and Err() hold what was written.
  void Restore() {
    if (!out_) return;
    stdout = savedOut_;
    stderr = savedErr_;
    std::fclose(out_);
    std::fclose(err_);
    out_ = err_ = nullptr;
  }
  std::string Out() const { return outText_ ? std::string(outText_, outLength_) : ""; }
  std::string Err() const { return errText_ ? std::string(errText_, errLength_) : ""; }

 private:
  std::FILE* savedOut_;
  std::FILE* savedErr_;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* outText_ = nullptr;
  char* errText_ = nullptr;
  size_t outLength_ = 0, errLength_ = 0;
};

// Says on the harness's error stream (the descriptor, as a crash report
// does) which line of the output under test broke a rule, its bytes shown
// escaped, and stops there.
[[noreturn]] inline void FuzzBadLine(const char* rule, const std::string& line) {
  std::string text = std::string("fuzz: ") + rule + ": \"";
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  text += "\"\n";
  if (write(2, text.data(), text.size()) < 0) {
    // The report is all there is to say.
  }
  __builtin_trap();
}

// What the code under test said on a stream: whole lines, each beginning
// with one of the beginnings, the input's bytes in them shown escaped (no
// control byte reaches the terminal).
inline void FuzzCheckMessages(const std::string& text, std::initializer_list<const char*> beginnings) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) FuzzBadLine("a message without its line end", text.substr(start));
    std::string line = text.substr(start, end - start);
    bool known = false;
    for (const char* beginning : beginnings) known |= line.rfind(beginning, 0) == 0;
    if (!known) FuzzBadLine("a line that is no message of the program's", line);
    for (unsigned char c : line) {
      if (c < 0x20 || c == 0x7f) FuzzBadLine("a control byte in a message", line);
    }
    start = end + 1;
  }
}
