// A host tty or pty as the wire behind a COM port.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/serial_line.h"

class HostSerialLine : public SerialLine {
 public:
  // Opens the path; false when it cannot be opened (the port is then absent).
  bool Open(const std::string& path);
  void Close();
  ~HostSerialLine() override { Close(); }

  bool Receive(uint8_t& byte, uint8_t& errors) override;
  bool Send(uint8_t byte) override;
  void Configure(const LineSettings& settings) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  int WaitDescriptor() const override { return (rts_ && !lost_) ? fd_ : -1; }
  void Maintain() override;

  bool Lost() const { return lost_; }
  // The machine saw the descriptor readable: the next receive reads at once.
  void Wake() { idleUntilNs_ = 0; }

 private:
  bool OpenDescriptor();
  void Lose();
  void ApplySettings();
  void Refill();

  std::string path_;
  int fd_ = -1;
  bool lost_ = false;
  bool saved_ = false;
  bool modemLines_ = true;  // false for a pty, which has none
  struct termios original_ = {};
  LineSettings settings_ = {9600, 8, 1, 'N'};
  bool haveSettings_ = false;
  bool dtr_ = false, rts_ = false;
  uint8_t buffer_[4096];
  int position_ = 0, length_ = 0;
  // After a read that found nothing, the next one waits a millisecond (or a
  // Wake), so that a busy program does not make a system call per register read.
  int64_t idleUntilNs_ = 0;
};
