// The 8250/16450 UART: its registers as the hardware has them and the few
// hidden latches behind them. It knows nothing of the host: bytes and modem
// lines go through a SerialLine, and time comes in from the machine.
#pragma once

#include <cstdint>

#include "platform/devices/serial_line.h"

class Uart8250 {
 public:
  enum Register : uint8_t { kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScratch = 7 };

  explicit Uart8250(SerialLine* line) : line_(line) {}

  uint8_t Read(uint8_t reg, int64_t nowNs);
  void Write(uint8_t reg, uint8_t value, int64_t nowNs);
  // Takes up what the line has done: a received byte into the empty holding
  // register, modem line changes, the transmitter finishing a character.
  void Service(int64_t nowNs);

  // The interrupt output as the PC's bus sees it: gated by OUT2.
  bool IrqLine() const { return (mcr_ & 0x08) && InterruptPending(); }

  // What tests look at without the side effects of a read.
  uint8_t Peek(uint8_t reg) const;
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  SerialLine* Line() const { return line_; }
  // Bytes that have entered the receive holding register from the line.
  uint64_t ReceivedCount() const { return received_; }
  // Bytes the line has taken from the transmitter.
  uint64_t SentCount() const { return sent_; }

 private:
  bool InterruptPending() const { return Identify() != 0x01; }
  uint8_t Identify() const;
  void ApplyLineSettings();
  void UpdateModemStatus(uint8_t lines);
  // Takes the modem lines from the line (or the loop) into the status register.
  void LookAtModemLines();
  void TakeReceived(int64_t nowNs);
  int64_t CharacterNs() const;

  SerialLine* line_;
  uint8_t rbr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = 0x60, msr_ = 0, scratch_ = 0;
  uint8_t dll_ = 0x0c, dlm_ = 0;
  bool threPending_ = false;     // the THRE interrupt, cleared by an IIR read that reports it
  bool holdingFull_ = false;     // a byte waits in the holding register for the line
  uint8_t holding_ = 0;
  int64_t transmitDoneNs_ = 0;   // the shift register is busy until then
  uint64_t received_ = 0;
  uint64_t sent_ = 0;
};
