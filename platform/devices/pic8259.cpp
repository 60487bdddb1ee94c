#include "platform/devices/pic8259.h"

int Pic8259::Pending() const {
  uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
  if (requests == 0) return -1;
  // The highest priority (lowest number) in service or requested decides: one
  // in service holds back itself and all below it until its end.
  int irq = __builtin_ctz(static_cast<unsigned>(requests | isr_));
  return (isr_ >> irq) & 1 ? -1 : irq;
}

void Pic8259::Acknowledge(int irq) {
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
}

uint8_t Pic8259::Read(uint16_t port) {
  if (port & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port & 1) {
    if (initWordsLeft_ > 0) {
      // ICW2 (vector base), ICW3 (cascade), ICW4 (mode): taken and not used;
      // the PC's vector base 08h is fixed.
      --initWordsLeft_;
      return;
    }
    imr_ = value;  // OCW1
    return;
  }
  if (value & 0x10) {  // ICW1: start of initialization
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    readIsr_ = false;
    initWordsLeft_ = 1 + ((value & 0x02) ? 0 : 1) + (value & 0x01);
    return;
  }
  if (value & 0x08) {  // OCW3
    if (value & 0x02) readIsr_ = value & 0x01;
    return;
  }
  // OCW2
  switch (value & 0xe0) {
    case 0x20:  // non-specific EOI: the highest request in service ends
      for (int irq = 0; irq < 8; ++irq) {
        if (isr_ & (1u << irq)) {
          isr_ &= static_cast<uint8_t>(~(1u << irq));
          break;
        }
      }
      break;
    case 0x60:  // specific EOI
      isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
      break;
    default:
      break;  // rotation modes are not used on the PC
  }
}
