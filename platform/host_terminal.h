// The host side of the console and keyboard: the process's standard streams,
// the terminal's raw mode, and waiting for typed bytes.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Gives the terminal its modes back; safe to call more than once.
  void Restore();

  bool InputIsTerminal() const { return inputTty_; }
  bool OutputIsTerminal() const { return outputTty_; }

  // What standard input holds now, without waiting: the number of bytes
  // read, 0 when none are there, -1 when the input has ended for good.
  int ReadInput(uint8_t* buffer, int size);
  // Waits up to timeoutMs for input (or just the time, when it has ended).
  void WaitInput(int timeoutMs, bool inputEnded);

  void Write(const char* bytes, size_t count) override { WriteFd(1, bytes, count); }
  static void WriteFd(int fd, const char* bytes, size_t count);

 private:
  bool inputTty_ = false;
  bool outputTty_ = false;
  bool raw_ = false;
};
