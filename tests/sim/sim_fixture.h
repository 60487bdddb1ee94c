// Helpers for the simulator tests: a scratch folder, a pseudo-terminal whose
// slave the test reads, the simulator running on its master in a child
// process, and a reader that takes whole lines from the slave.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim_test {

// Generous: every wait polls and ends as soon as what it waits for is there.
inline constexpr int kWaitMs = 10000;

// A folder of its own under the test temp folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
// Waits until the file holds at least the given text (or the wait is over)
// and returns what it holds.
std::string WaitForFileContent(const std::string& path, const std::string& expected);

// A new pseudo-terminal; the slave is opened in raw mode unless told not to.
struct Pty {
  explicit Pty(bool openSlave = true);
  ~Pty();
  void OpenSlave();
  void CloseSlave();
  void CloseMaster();
  int master = -1;
  int slave = -1;
  std::string slavePath;
};

// Whole lines (up to and including LF) from a descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // False when no whole line came within timeoutMs, or the line ended.
  bool ReadLine(std::string& line, int timeoutMs = kWaitMs);
  // Exactly count bytes; false when they did not come.
  bool ReadBytes(size_t count, std::string& bytes, int timeoutMs = kWaitMs);
  // True when the other side hung up (end of file or EIO) within timeoutMs;
  // lines that come first are collected in before.
  bool WaitForEnd(std::vector<std::string>& before, int timeoutMs = kWaitMs);
  // True when no byte at all arrives within quietMs.
  bool StaysQuiet(int quietMs);

 private:
  // Reads what is there into buffer_; -1 at the end, 0 on time-out, 1 on data.
  int Fill(int timeoutMs);
  int fd_;
  std::string buffer_;
};

// Files for a child's standard input and error stream ("": the test's own).
struct ChildStreams {
  std::string input;
  std::string errors;
};

// The simulator with the given options, run in a child process on pty's
// master; the parent closes its copy of the master, so the child's is the
// only one. heldSlave: the child also gets a slave descriptor of its own to
// hold, as naviko-sim does.
class SimChild {
 public:
  SimChild(Pty& pty, const std::vector<std::string>& args, bool heldSlave = false,
           const ChildStreams& streams = {});
  ~SimChild();
  pid_t pid() const { return pid_; }
  // The exit status, or -1 if the child had not exited within timeoutMs;
  // a child ended by a signal gives 128 + the signal.
  int WaitExit(int timeoutMs = kWaitMs);
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A started program with its standard output and error on pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv);
  ~Program();
  pid_t pid() const { return pid_; }
  // One line of its standard output, without the LF.
  bool ReadOutputLine(std::string& line, int timeoutMs = kWaitMs);
  // Waits until its error stream has shown text.
  bool WaitForErrorText(const std::string& text, int timeoutMs = kWaitMs);
  // Waits for the exit; collects the rest of both streams.
  int WaitExit(int timeoutMs = kWaitMs);
  const std::string& output() const { return out_; }
  const std::string& errors() const { return err_; }

 private:
  void Drain(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  size_t outTaken_ = 0;
  int status_ = -1;
};

}  // namespace sim_test
