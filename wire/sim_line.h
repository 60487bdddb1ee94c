// The simulator's hold on its line for the time of a run: the stop signals,
// caught and delivered only while it waits, the line's descriptor set to
// non-blocking, and whether the other side has hung up.
#pragma once

#include <signal.h>

#include <cstdint>
#include <iterator>

namespace receiver_sim::detail {

// ---------------------------------------------------------------------------
// Signals: caught for the time of a run, delivered only while it waits.

// The stop signal that came, 0 while none has.
extern volatile sig_atomic_t stopSignal;

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  sigset_t set_, oldMask_, waitMask_;
  struct sigaction oldActions_[std::size(kStopSignals)];
};

// O_NONBLOCK on the descriptor for the time of a run.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(int fd);
  ~NonBlockingScope();
  bool Ok() const { return flags_ >= 0; }

 private:
  int fd_;
  int flags_;
};

// A stop signal that came while the run was busy: the wait that takes
// signals may never come when the line or the source always has something
// (a source that never ends, like /dev/zero), so the run looks for one
// every few milliseconds as well.
inline constexpr int64_t kSignalCheckNs = 10'000'000;

void TakePendingStopSignal();

// The other side has hung up (or the descriptor is no good), at this moment.
bool HungUpNow(int fd);

}  // namespace receiver_sim::detail
