// The 8259A programmable interrupt controller as the PC's BIOS leaves it:
// edge-triggered, fully nested priority (IRQ 0 highest), non-specific and
// specific end of interrupt, the mask register at 21h and IRR/ISR reads
// through OCW3 at 20h.
#pragma once

#include <cstdint>

class Pic8259 {
 public:
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // The level of an interrupt request line; a rising edge latches the
  // request, and a request whose line fell before it was acknowledged is
  // withdrawn.
  void SetLine(int irq, bool high) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (high) {
      if (!(lines_ & bit)) irr_ |= bit;
      lines_ |= bit;
    } else {
      lines_ &= static_cast<uint8_t>(~bit);
      irr_ &= static_cast<uint8_t>(~bit);
    }
  }

  // A request latched without a line of its own to watch (the timer's
  // square wave stays high until the request is taken).
  void Trigger(int irq) { irr_ |= static_cast<uint8_t>(1u << irq); }

  // The request the CPU would take now: unmasked, requested, and of higher
  // priority than every request in service. -1 when none.
  int Pending() const;
  // The CPU's acknowledge: the request moves from IRR to ISR.
  void Acknowledge(int irq);

  uint8_t Mask() const { return imr_; }
  uint8_t InService() const { return isr_; }
  uint8_t Requests() const { return irr_; }
  // Some request the mask lets through (Pending decides whether it is taken).
  bool AnyUnmasked() const { return (irr_ & static_cast<uint8_t>(~imr_)) != 0; }

 private:
  // As the BIOS leaves it: the timer (0), keyboard (1), cascade (2) and
  // floppy (6) unmasked; the serial lines (3, 4) masked until a driver opens them.
  uint8_t imr_ = 0xb8;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  bool readIsr_ = false;
  int initWordsLeft_ = 0;  // ICW2..ICW4 still expected after an ICW1
};
