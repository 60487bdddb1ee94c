/*
 * Runs a program with pipes on its standard streams and captures its output. The constructor forks
 * the child and keeps the parent's pipe ends. Output is read only inside WaitUntil and WaitExit,
 * which call Pump to fill the buffers. A descriptor of -1 marks a closed stream, and both output
 * descriptors at -1 mean the output has ended.
 */
#include "tests/e2e/pipe_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace e2e {

namespace {

void MakePipe(int fds[2]) {
  // dup2 clears close-on-exec on its copies, so the executed program keeps just descriptors 0 to 2
  // of these pipes. Holding the write end of its own input would hide the end of input from it.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

PipeSession::PipeSession(const Launch& launch, Streams streams) {
  // A program that stops reading must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  ExecImage image(launch, {});
  int in[2], out[2], err[2] = {-1, -1};
  MakePipe(in);
  MakePipe(out);
  if (streams == Streams::kSeparate) MakePipe(err);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(streams == Streams::kSeparate ? err[1] : out[1], 2);
    image.ExecInChild();
  }

  // While the parent held a write end, reads would never report end of file.
  close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  inFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  // Pump reads until EAGAIN, so a blocking descriptor would hang it there.
  fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  if (errFd_ >= 0) fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
}

PipeSession::~PipeSession() {
  if (!exitStatus_) KillAndReap(pid_);
  CloseFd(inFd_);
  CloseFd(outFd_);
  CloseFd(errFd_);
}

bool PipeSession::Send(std::string_view bytes) {
  while (!bytes.empty() && inFd_ >= 0) {
    ssize_t written = write(inFd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, a closed reader shows up here as EPIPE.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return bytes.empty();
}

void PipeSession::CloseInput() { CloseFd(inFd_); }

void PipeSession::Pump(int timeoutMs) {
  pollfd fds[2];
  int count = 0;
  if (outFd_ >= 0) fds[count++] = pollfd{outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[count++] = pollfd{errFd_, POLLIN, 0};
  if (count == 0 || poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) return;
  for (int i = 0; i < count; ++i) {
    // A hang-up without data also counts, so that the read below finds the end.
    if (fds[i].revents == 0) continue;
    // A reference, so that CloseFd resets the member itself.
    int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
    std::string& sink = fds[i].fd == outFd_ ? out_ : err_;
    char buffer[65536];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      CloseFd(fd);
      break;
    }
  }
}

bool PipeSession::WaitUntil(const std::function<bool(const PipeSession&)>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred(*this)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked after pred, so the last bytes before the end are still judged.
    if (OutputEnded() || left.count() <= 0) return false;
    Pump(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

std::optional<int> PipeSession::WaitExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!OutputEnded() && std::chrono::steady_clock::now() < deadline) Pump(50);
  // Shares the deadline with the pumping; a timeout leaves the status empty, so a later call tries
  // again.
  exitStatus_ = ReapUntil(pid_, deadline);
  return exitStatus_;
}

}  // namespace e2e
