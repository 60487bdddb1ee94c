// The host side of the console and keyboard: the process's standard streams,
// the terminal's raw mode, waiting for typed bytes, and the bytes on their
// way to the terminal.
//
// What goes to a terminal is written without ever waiting for it: a slow
// terminal (a slow link, a stopped reader) takes what it can, the rest waits
// here and goes out as the terminal takes it. The machine starts no new
// frame before the last one has left (see Unsent), so a slow terminal skips
// frames rather than holding the program up.
//
// What has left is not yet on the screen: a slow link holds a line's worth
// of bytes in the kernel, where nobody can count them. So after a frame the
// terminal is asked for its status (ESC [ 5 n): a terminal answers it only
// once it has drawn everything before it, and the next frame waits for that
// answer (see FrameMayGo), so that no more than about one frame is ever on
// its way and the last screen never queues behind a backlog of old ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the presenter's bytes go.
class TerminalSink {
 public:
  virtual ~TerminalSink() = default;
  virtual void Write(const char* bytes, size_t count) = 0;
};

class HostTerminal : public TerminalSink {
 public:
  // Looks at the standard streams and, when standard input is a terminal,
  // puts it in raw mode (no echo, no line editing, no signals from keys).
  void Open();
  // Gives the terminal its modes back; safe to call more than once. The
  // answer to a status request still out is waited for first (a while at
  // most), so that it never reaches the shell as typed text.
  void Restore();

  bool InputIsTerminal() const { return inputTty_; }
  bool OutputIsTerminal() const { return outputTty_; }

  // What standard input holds now, without waiting: the number of bytes
  // read, 0 when none are there, -1 when the input has ended for good.
  int ReadInput(uint8_t* buffer, int size);
  // Waits up to timeoutMs for input (or just the time, when it has ended).
  void WaitInput(int timeoutMs, bool inputEnded);

  // Bytes for the terminal: as many as it takes now, the rest kept in order
  // for later.
  void Write(const char* bytes, size_t count) override;
  // Bytes written but not yet taken by the terminal.
  size_t Unsent() const { return unsent_.size() - sentFrom_; }
  // The descriptor to wait on (POLLOUT) while bytes are unsent.
  int OutputDescriptor() const { return outFd_ >= 0 ? outFd_ : 1; }
  // Hands the terminal what it takes now; true when nothing is left.
  bool SendSome();
  // Waits until everything is sent; false (the rest still kept) once the
  // terminal has taken nothing for stallMs (a reader that has stopped).
  bool Drain(int stallMs);

  static void WriteFd(int fd, const char* bytes, size_t count);

  // A status request after the frame just written, unless one is still out.
  void AskStatus(int64_t nowMs);
  // The answers the key decoder has counted so far: a new one means every
  // byte before the request is on the screen, and that the terminal answers.
  void NoteStatusAnswers(uint64_t answers);
  // The terminal answered another request (its attributes): it answers this
  // one too.
  void NoteTerminalAnswers() { answers_ = true; }
  // Whether a frame may follow now: no request is out, or the terminal has
  // never answered one (it may not answer at all: frames go as before), or
  // the answer is kStatusWaitMs late (a terminal that has stopped reading
  // holds nothing up).
  bool FrameMayGo(int64_t nowMs) const;
  // When a frame held for the answer goes anyway.
  int64_t StatusWaitEnds() const { return askedAt_ + kStatusWaitMs; }
  // When the request that is out (or was answered last) went.
  int64_t StatusAskedAt() const { return askedAt_; }
  bool StatusOut() const { return statusOut_; }
  static constexpr int kStatusWaitMs = 1000;

 private:
  bool inputTty_ = false;
  bool outputTty_ = false;
  bool raw_ = false;
  // A descriptor of its own on the output terminal, without waiting, so that
  // the shell's descriptor keeps its flags.
  int outFd_ = -1;
  std::string unsent_;
  size_t sentFrom_ = 0;
  // The status request on its way.
  bool statusOut_ = false;
  bool answers_ = false;  // the terminal has answered a request
  bool stalled_ = false;  // the last drain gave up on the terminal
  uint64_t statusAnswers_ = 0;
  int64_t askedAt_ = 0;
};
