#include "platform/devices/uart8250.h"

namespace {
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kErrorBits = 0x1e;
constexpr uint8_t kThre = 0x20;
constexpr uint8_t kTemt = 0x40;
constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kLoop = 0x10;
}  // namespace

int64_t Uart8250::CharacterNs() const {
  uint32_t divisor = Divisor() ? Divisor() : 65536;
  int bits = 1 + 5 + (lcr_ & 3) + ((lcr_ & 0x08) ? 1 : 0) + ((lcr_ & 0x04) ? 2 : 1);
  // The UART's clock is 1.8432 MHz, 16 clocks a bit.
  return static_cast<int64_t>(bits) * divisor * 16 * 1'000'000'000LL / 1'843'200;
}

uint8_t Uart8250::Identify() const {
  // In the 8250's priority order: line status, received data, transmitter
  // empty, modem status.
  if ((ier_ & 0x04) && (lsr_ & kErrorBits)) return 0x06;
  if ((ier_ & 0x01) && (lsr_ & kDataReady)) return 0x04;
  if ((ier_ & 0x02) && threPending_) return 0x02;
  if ((ier_ & 0x08) && (msr_ & 0x0f)) return 0x00;
  return 0x01;
}

void Uart8250::UpdateModemStatus(uint8_t lines) {
  uint8_t old = msr_ & 0xf0;
  if (lines == old) return;  // no line moved: no delta to set
  uint8_t changed = old ^ lines;
  uint8_t deltas = msr_ & 0x0f;
  if (changed & 0x10) deltas |= 0x01;
  if (changed & 0x20) deltas |= 0x02;
  if ((old & 0x40) && !(lines & 0x40)) deltas |= 0x04;  // trailing edge of RI
  if (changed & 0x80) deltas |= 0x08;
  msr_ = static_cast<uint8_t>(lines | deltas);
}

void Uart8250::ApplyLineSettings() {
  if (!line_ || (mcr_ & kLoop)) return;
  LineSettings s;
  s.baud = Divisor() ? 115200u / Divisor() : 0;
  s.dataBits = static_cast<uint8_t>(5 + (lcr_ & 3));
  s.stopBits = (lcr_ & 0x04) ? 2 : 1;
  if (!(lcr_ & 0x08)) {
    s.parity = 'N';
  } else {
    static const char kParity[4] = {'O', 'E', 'M', 'S'};
    s.parity = kParity[(lcr_ >> 4) & 3];
  }
  line_->Configure(s);
}

void Uart8250::TakeReceived(int64_t nowNs) {
  if ((lsr_ & kDataReady) || !line_ || (mcr_ & kLoop)) return;
  uint8_t byte, errors;
  if (line_->Receive(nowNs, byte, errors)) {
    ++received_;
    rbr_ = byte;
    lsr_ = static_cast<uint8_t>(lsr_ | kDataReady | (errors & kErrorBits));
  }
}

void Uart8250::Service(int64_t nowNs) {
  if (holdingFull_ || !(lsr_ & kTemt)) {
    if (nowNs >= transmitDoneNs_) {
      if (holdingFull_) {
        // The holding register moves to the shift register once the line
        // takes it; until then the transmitter stays busy.
        bool sent = (mcr_ & kLoop) || !line_ || line_->Send(holding_);
        if (sent) {
          ++sent_;
          if (mcr_ & kLoop) {
            if (!(lsr_ & kDataReady)) {
              rbr_ = holding_;
              lsr_ |= kDataReady;
            } else {
              lsr_ |= 0x02;  // overrun in the loop
            }
          }
          holdingFull_ = false;
          lsr_ |= kThre;
          threPending_ = true;
          transmitDoneNs_ = nowNs + CharacterNs();
        }
      } else {
        lsr_ |= kTemt;
      }
    }
  }
  TakeReceived(nowNs);
  // The modem lines matter to the program through the modem status
  // interrupt, or when it reads the register.
  if (ier_ & 0x08) LookAtModemLines();
}

void Uart8250::LookAtModemLines() {
  if (mcr_ & kLoop) {
    uint8_t lines = 0;
    if (mcr_ & 0x02) lines |= kLineCts;
    if (mcr_ & 0x01) lines |= kLineDsr;
    if (mcr_ & 0x04) lines |= kLineRi;
    if (mcr_ & 0x08) lines |= kLineDcd;
    UpdateModemStatus(lines);
  } else if (line_) {
    UpdateModemStatus(line_->ModemStatus() & 0xf0);
  }
}

uint8_t Uart8250::Read(uint8_t reg, int64_t nowNs) {
  Service(nowNs);
  switch (reg & 7) {
    case kData:
      if (lcr_ & kDlab) return dll_;
      lsr_ &= static_cast<uint8_t>(~kDataReady);
      {
        uint8_t byte = rbr_;
        TakeReceived(nowNs);  // the next byte on the wire enters the empty register
        return byte;
      }
    case kIer:
      return (lcr_ & kDlab) ? dlm_ : ier_;
    case kIir: {
      uint8_t id = Identify();
      if (id == 0x02) threPending_ = false;
      return id;
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      uint8_t value = lsr_;
      lsr_ &= static_cast<uint8_t>(~kErrorBits);
      return value;
    }
    case kMsr: {
      if (!(ier_ & 0x08)) LookAtModemLines();
      uint8_t value = msr_;
      msr_ &= 0xf0;
      return value;
    }
    default:
      return scratch_;
  }
}

uint8_t Uart8250::Peek(uint8_t reg) const {
  switch (reg & 7) {
    case kData: return (lcr_ & kDlab) ? dll_ : rbr_;
    case kIer: return (lcr_ & kDlab) ? dlm_ : ier_;
    case kIir: return Identify();
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: return lsr_;
    case kMsr: return msr_;
    default: return scratch_;
  }
}

void Uart8250::Write(uint8_t reg, uint8_t value, int64_t nowNs) {
  Service(nowNs);
  switch (reg & 7) {
    case kData:
      if (lcr_ & kDlab) {
        dll_ = value;
        return;
      }
      // A byte written while the holding register is full replaces it, as
      // on the chip.
      holding_ = value;
      holdingFull_ = true;
      lsr_ &= static_cast<uint8_t>(~(kThre | kTemt));
      threPending_ = false;
      Service(nowNs);
      return;
    case kIer:
      if (lcr_ & kDlab) {
        dlm_ = value;
        return;
      }
      // Enabling the transmitter interrupt while the holding register is
      // empty raises it at once.
      if ((value & 0x02) && !(ier_ & 0x02) && (lsr_ & kThre)) threPending_ = true;
      ier_ = value & 0x0f;
      return;
    case kLcr: {
      bool closingLatch = (lcr_ & kDlab) && !(value & kDlab);
      bool formatChanged = (lcr_ & 0x7f) != (value & 0x7f);
      lcr_ = value;
      if (closingLatch || (formatChanged && !(value & kDlab))) ApplyLineSettings();
      return;
    }
    case kMcr: {
      uint8_t old = mcr_;
      mcr_ = value & 0x1f;
      if (line_) {
        // In the loop the outputs to the line go inactive.
        bool loop = mcr_ & kLoop;
        line_->SetModemControl(!loop && (mcr_ & 0x01), !loop && (mcr_ & 0x02));
        if ((old & kLoop) && !loop) ApplyLineSettings();
      }
      Service(nowNs);
      return;
    }
    case kLsr:
      // The line status register is writable on the 8250 for tests of the
      // interrupt logic; only the error bits are taken.
      lsr_ = static_cast<uint8_t>((lsr_ & ~kErrorBits) | (value & kErrorBits));
      return;
    case kMsr:
      return;
    default:
      scratch_ = value;
      return;
  }
}
