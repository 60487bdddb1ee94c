// A program run with pipes for its standard streams: the bytes it writes
// are captured exactly, and its input is written on demand.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "tests/e2e/child_launch.h"

namespace e2e {

class PipeSession {
 public:
  enum class Streams {
    kSeparate,  // stdout and stderr each into a pipe of its own
    kCombined,  // both into one pipe, so their interleaving is kept
  };
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  PipeSession(const Launch& launch, Streams streams);
  ~PipeSession();
  PipeSession(const PipeSession&) = delete;
  PipeSession& operator=(const PipeSession&) = delete;

  pid_t Pid() const { return pid_; }

  // Writes to the program's standard input; false when it no longer reads.
  bool Send(std::string_view bytes);
  // Ends the program's standard input.
  void CloseInput();

  // Standard output (with kCombined: both streams) and standard error as
  // captured so far.
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Pumps output until pred holds on it (true), or the timeout passes or the
  // output ends without it holding (false).
  bool WaitUntil(const std::function<bool(const PipeSession&)>& pred,
                 std::chrono::milliseconds timeout = kDefaultTimeout);

  // Pumps every stream to its end, then reaps the program: its exit status
  // (128 + signal when killed), or nullopt when it did not end in time.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = kDefaultTimeout);

 private:
  bool OutputEnded() const { return outFd_ < 0 && errFd_ < 0; }
  void Pump(int timeoutMs);

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<int> exitStatus_;
  std::string out_;
  std::string err_;
};

}  // namespace e2e
