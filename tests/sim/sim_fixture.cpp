#include "tests/sim/sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "wire/receiver_sim.h"

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

void SetRaw(int fd) {
  struct termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0) << std::strerror(errno);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0) << std::strerror(errno);
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for pid; the exit status (as StatusOf), or -1 after timeoutMs.
int WaitFor(pid_t pid, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return StatusOf(status);
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    Pause();
  }
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "naviko-sim-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
  }
  path_ = name.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WaitForFileContent(const std::string& path, const std::string& expected) {
  Clock::time_point deadline = Deadline(kWaitMs);
  std::string text;
  for (;;) {
    text = ReadFile(path);
    if (text.find(expected) != std::string::npos || Clock::now() >= deadline) return text;
    Pause();
  }
}

Pty::Pty(bool openSlave) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    return;
  }
  char name[PATH_MAX];
  if (ptsname_r(master, name, sizeof name) != 0) {
    ADD_FAILURE() << "ptsname: " << std::strerror(errno);
    return;
  }
  slavePath = name;
  if (openSlave) OpenSlave();
}

Pty::~Pty() {
  CloseSlave();
  CloseMaster();
}

void Pty::OpenSlave() {
  slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0) << slavePath << ": " << std::strerror(errno);
  SetRaw(slave);
}

void Pty::CloseSlave() {
  if (slave >= 0) close(slave);
  slave = -1;
}

void Pty::CloseMaster() {
  if (master >= 0) close(master);
  master = -1;
}

int LineReader::Fill(int timeoutMs) {
  struct pollfd p = {fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    buffer_.append(chunk, static_cast<size_t>(n));
    return 1;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;  // end of file, EIO: hung up
}

bool LineReader::ReadLine(std::string& line, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (Clock::now() >= deadline || Fill(MsLeft(deadline)) < 0) return false;
  }
}

bool LineReader::ReadBytes(size_t count, std::string& bytes, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  while (buffer_.size() < count) {
    if (Clock::now() >= deadline || Fill(MsLeft(deadline)) < 0) return false;
  }
  bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return true;
}

bool LineReader::WaitForEnd(std::vector<std::string>& before, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  for (;;) {
    size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      before.push_back(buffer_.substr(0, end + 1));
      buffer_.erase(0, end + 1);
    }
    if (Clock::now() >= deadline) return false;
    if (Fill(MsLeft(deadline)) < 0) return true;
  }
}

bool LineReader::StaysQuiet(int quietMs) {
  if (!buffer_.empty()) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  Clock::time_point deadline = Deadline(quietMs);
  for (;;) {
    int ready = poll(&p, 1, MsLeft(deadline));
    if (ready > 0) return false;
    if (ready == 0) return true;
    if (errno != EINTR) return false;
  }
}

SimChild::SimChild(Pty& pty, const std::vector<std::string>& args, bool heldSlave,
                   const ChildStreams& streams) {
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // The test's slave is the test's: the child must not keep it open.
    if (pty.slave >= 0) close(pty.slave);
    int held = -1;
    if (heldSlave) {
      held = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
      if (held < 0) _exit(98);
    }
    if (!streams.input.empty()) {
      int in = open(streams.input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(97);
    }
    if (!streams.errors.empty()) {
      int err = open(streams.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0666);
      if (err < 0 || dup2(err, 2) < 0) _exit(97);
    }
    receiver_sim::SimulatorOptions options;
    std::string error;
    if (!receiver_sim::ParseSimulatorOptions(args, options, error)) {
      std::fprintf(stderr, "options: %s\n", error.c_str());
      _exit(99);
    }
    _exit(receiver_sim::RunReceiverSimulator(options, pty.master, held));
  }
  pty.CloseMaster();
}

SimChild::~SimChild() {
  if (pid_ > 0 && status_ < 0) KillAndReap(pid_);
}

int SimChild::WaitExit(int timeoutMs) {
  if (status_ >= 0) return status_;
  status_ = WaitFor(pid_, timeoutMs);
  return status_;
}

bool SimChild::Running() {
  if (status_ >= 0) return false;
  int status;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = StatusOf(status);
    return false;
  }
  return true;
}

Program::Program(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execv(words[0], words.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Program::~Program() {
  if (pid_ > 0 && status_ < 0) KillAndReap(pid_);
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Program::Drain(int timeoutMs) {
  struct pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(p, 2, timeoutMs) <= 0) return;
  char chunk[4096];
  for (int i = 0; i < 2; ++i) {
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(p[i].fd, chunk, sizeof chunk);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      close(p[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

bool Program::ReadOutputLine(std::string& line, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  for (;;) {
    size_t end = out_.find('\n', outTaken_);
    if (end != std::string::npos) {
      line = out_.substr(outTaken_, end - outTaken_);
      outTaken_ = end + 1;
      return true;
    }
    if (outFd_ < 0 || Clock::now() >= deadline) return false;
    Drain(MsLeft(deadline));
  }
}

bool Program::WaitForErrorText(const std::string& text, int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  for (;;) {
    if (err_.find(text) != std::string::npos) return true;
    if ((outFd_ < 0 && errFd_ < 0) || Clock::now() >= deadline) return false;
    Drain(MsLeft(deadline));
  }
}

int Program::WaitExit(int timeoutMs) {
  Clock::time_point deadline = Deadline(timeoutMs);
  while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < deadline) Drain(MsLeft(deadline));
  if (status_ < 0) status_ = WaitFor(pid_, MsLeft(deadline));
  return status_;
}

}  // namespace sim_test
