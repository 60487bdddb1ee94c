// The stop signals caught for the time of a run, the line's descriptor
// non-blocking for that time, and the look at whether it has hung up.
#include "wire/sim_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <cstddef>
#include <ctime>

namespace receiver_sim::detail {

volatile sig_atomic_t stopSignal = 0;

namespace {

void OnStopSignal(int signal) { stopSignal = signal; }

}  // namespace

SignalScope::SignalScope() {
  stopSignal = 0;
  sigemptyset(&set_);
  for (int s : kStopSignals) sigaddset(&set_, s);
  pthread_sigmask(SIG_BLOCK, &set_, &oldMask_);
  waitMask_ = oldMask_;
  for (int s : kStopSignals) sigdelset(&waitMask_, s);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &action, &oldActions_[i]);
  }
}

SignalScope::~SignalScope() {
  // A signal that came in after the last wait is taken here, so that the
  // old handlers (perhaps the default: end the process) do not see it.
  struct timespec zero = {0, 0};
  while (sigtimedwait(&set_, nullptr, &zero) > 0) {
  }
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &oldActions_[i], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

NonBlockingScope::NonBlockingScope(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
  if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
}

NonBlockingScope::~NonBlockingScope() {
  if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
}

void TakePendingStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  struct timespec zero = {0, 0};
  int taken = sigtimedwait(&set, nullptr, &zero);
  if (taken > 0) stopSignal = taken;
}

bool HungUpNow(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace receiver_sim::detail
