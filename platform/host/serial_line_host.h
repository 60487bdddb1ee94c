// A host tty or pty as the wire behind a COM port.
#pragma once

#include <termios.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/line_sniffer.h"
#include "platform/devices/serial_line.h"

class HostSerialLine : public SerialLine {
 public:
  // Opens the path; false when it cannot be opened (the port is then absent),
  // and OpenFailure says why.
  bool Open(const std::string& path);
  const std::string& OpenFailure() const { return openFailure_; }
  const std::string& Path() const { return path_; }
  void Close() override;
  ~HostSerialLine() override { Close(); }

  // nowNs: the host's monotonic clock as the machine last read it (it reads
  // it afresh every few calls and after every wait), so that a call into the
  // machine does not read the clock twice.
  bool Receive(int64_t nowNs, uint8_t& byte, uint8_t& errors) override;
  // The host's monotonic clock, for a caller without a machine.
  static int64_t HostNowNs();
  bool Send(uint8_t byte) override;
  void Configure(const LineSettings& settings) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  int WaitDescriptor() const override { return (!lost_ && HasRoom()) ? fd_ : -1; }
  void Maintain() override;

  bool Lost() const { return lost_; }
  // What the first bytes handed to the UART look like, when it says something:
  // NMEA 0183 sentences, no readable text, or nothing at all ten seconds on.
  std::string TakeRemarks(const char* port, bool ending) override;
  void Wake() override { idleUntilNs_ = 0; }

 private:
  bool OpenDescriptor();
  void Lose();
  void ApplySettings();
  void Refill(int64_t nowNs);

  std::string path_;
  std::string openFailure_;
  LineSniffer sniffer_;
  bool remarked_ = false;
  int fd_ = -1;
  bool lost_ = false;
  // The loss of the line, still to be handed to the UART as a break.
  bool breakPending_ = false;
  bool saved_ = false;
  bool modemLines_ = true;  // false for a pty, which has none
  struct termios original_ = {};
  LineSettings settings_ = {9600, 8, 1, 'N'};
  bool haveSettings_ = false;
  bool dtr_ = false, rts_ = false;
  // Bytes taken from the host but not yet handed to the UART. A blocking
  // writer on a Linux pty master loses bytes when this side reads slowly, so
  // the line takes what arrives at once and holds it here while RTS keeps
  // the UART from taking it. The buffer holds at most kMaxHeld bytes, those
  // already handed on included (they are dropped from its front now and then).
  static constexpr size_t kMaxHeld = 8u << 20;
  size_t Held() const { return held_.size() - position_; }
  // Whether a refill may read: the buffer has room, or enough of it has been
  // handed on to be worth dropping from its front.
  bool HasRoom() const { return held_.size() < kMaxHeld || position_ >= kMaxHeld / 8; }
  std::vector<uint8_t> held_;
  size_t position_ = 0;
  // After a read that found nothing, the next one waits a millisecond (or a
  // Wake), so that a busy program does not make a system call per register read.
  int64_t idleUntilNs_ = 0;
  int64_t lastRefillNs_ = 0;

  // Nothing received this long after the line was opened is worth a word.
  static constexpr int64_t kSilenceNs = 10'000'000'000LL;
  int64_t openedNs_ = 0;
  // The modem lines as last read from the host, and when.
  uint8_t modemStatus_ = 0;
  int64_t modemReadNs_ = INT64_MIN / 2;
};
