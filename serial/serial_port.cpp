#include "serial/serial_port.h"

#include "platform/pc.h"

const SerialParams ReceiverPortParams = {0, 9600, 8, 1, 0, 0, 1, 180};

namespace {

constexpr uint16_t kRingSize = 16384;
constexpr uint16_t kRingMask = kRingSize - 1;
constexpr uint16_t kHighWater = kRingSize / 4 * 3;  // 12288

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// UART registers, from the base address.
constexpr uint16_t kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kCts = 0x10;

constexpr uint16_t kPic = 0x20, kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kUserTimerVector = 0x1c;

SerialStatus status;

// The driver's own state beside the status record.
int16_t portOpen = 0;
uint16_t base = 0;
uint8_t* ring = nullptr;
uint16_t readIndex = 0;   // free-running, masked when a slot is addressed
uint16_t writeIndex = 0;
InterruptHandler savedPortHandler = nullptr;
InterruptHandler savedTimerHandler = nullptr;
int32_t xoffWait = 0;
int32_t ctsWait = 0;
int16_t transmitWait = 0;

// The port's vector and 8259 mask bit: COM1 and COM3 on IRQ 4, COM2 and COM4
// on IRQ 3. (A port number above COM4 never gets this far: it has no base
// address, so the open fails.)
uint8_t PortVector(uint16_t portIndex) { return (portIndex & 1) ? 0x0b : 0x0c; }
uint8_t PortMaskBit(uint16_t portIndex) { return static_cast<uint8_t>(0x10 >> (portIndex & 1)); }

void SerialInterrupt();
void SerialTimerTick();

}  // namespace

int16_t SerialSetBaud(uint32_t baud) {
  if (!portOpen) return -1;
  uint16_t divisor = baud ? static_cast<uint16_t>(115200u / baud) : 0;
  CpuDisableInterrupts();
  outp(base + kLcr, static_cast<uint8_t>(inp(base + kLcr) | 0x80));
  outp(base + kIer, static_cast<uint8_t>(divisor >> 8));
  outp(base + kData, static_cast<uint8_t>(divisor & 0xff));
  outp(base + kLcr, static_cast<uint8_t>(inp(base + kLcr) & 0x7f));
  CpuEnableInterrupts();
  return 0;
}

SerialStatus* SerialOpen(const SerialParams& params) {
  status.rtsCts = params.rtsCts;
  status.xonXoff = params.xonXoff;
  status.xoffSent = 0;
  status.xoffReceived = 0;
  status.flowTimeouts = 0;
  status.framingErrors = 0;
  status.parityErrors = 0;
  status.overrunErrors = 0;
  status.breaks = 0;
  status.rxCount = 0;
  status.flowTimeoutTicks = static_cast<int32_t>(params.flowTimeoutSeconds * 18u);
  readIndex = 0;
  writeIndex = 0;

  ring = static_cast<uint8_t*>(DosAllocateMemory(kRingSize / 16));
  if (!ring) return nullptr;
  // The BIOS knows four COM ports; any other port number has no address.
  base = params.portIndex <= 3 ? BiosDataWord(static_cast<uint16_t>(params.portIndex * 2)) : 0;
  if (base == 0) {
    DosFreeMemory(ring);
    ring = nullptr;
    return nullptr;
  }

  // Word length 7 or 8 (any other count is taken as 8), stop bits, parity.
  uint8_t lineControl = params.dataBits == 7 ? 0x02 : 0x03;
  if (params.stopBits == 2) lineControl |= 0x04;
  uint16_t parity = params.parity & 7;
  if (parity & 1) lineControl |= static_cast<uint8_t>(parity << 3);
  status.lineControl = lineControl;
  status.modemControl = 0x0b;  // DTR, RTS, OUT2

  portOpen = 1;
  outp(base + kIer, 0);
  outp(base + kLcr, 0);
  SerialSetBaud(params.baudRate);
  outp(base + kLcr, status.lineControl);
  savedPortHandler = DosGetVector(PortVector(params.portIndex));
  DosSetVector(PortVector(params.portIndex), SerialInterrupt);
  outp(base + kMcr, status.modemControl);
  status.modemStatus = inp(base + kMsr);
  status.ctsOn = (status.modemStatus & kCts) ? 1 : 0;
  outp(base + kIer, 0x0d);

  CpuDisableInterrupts();
  savedTimerHandler = DosGetVector(kUserTimerVector);
  DosSetVector(kUserTimerVector, SerialTimerTick);
  outp(kPicMask, static_cast<uint8_t>(inp(kPicMask) & ~PortMaskBit(params.portIndex)));
  CpuEnableInterrupts();
  return &status;
}

void SerialClose(const SerialParams& params) {
  if (!portOpen) return;
  status.modemControl = 0;  // DTR, RTS, OUT1, OUT2 and the rest all clear
  outp(base + kMcr, status.modemControl);
  CpuDisableInterrupts();
  outp(kPicMask, static_cast<uint8_t>(inp(kPicMask) | PortMaskBit(params.portIndex)));
  DosSetVector(PortVector(params.portIndex), savedPortHandler);
  outp(base + kIer, 0);
  DosSetVector(kUserTimerVector, savedTimerHandler);
  CpuEnableInterrupts();
  DosFreeMemory(ring);
  ring = nullptr;
  portOpen = 0;
}

int16_t SerialPutByte(uint8_t byte) {
  if (!portOpen) return -1;
  if (status.xonXoff && status.xoffReceived) return -1;
  if (status.rtsCts && !status.ctsOn) return -1;
  transmitWait = 0;
  for (;;) {
    if (transmitWait > 20) return -1;
    status.lineStatus = inp(base + kLsr);
    if (status.lineStatus & 0x20) {
      outp(base + kData, byte);
      return 0;
    }
  }
}

int16_t SerialGetByte() {
  if (!portOpen) return -1;
  if (status.rxCount == 0) return -1;
  // Interrupts come only at calls into the machine, so this is one
  // indivisible decrement with respect to the interrupt handler, as a single
  // DEC of the word in memory is.
  status.rxCount = static_cast<uint16_t>(status.rxCount - 1);
  if (status.rtsCts && !(status.modemControl & kRts) && status.rxCount < kHighWater) {
    status.modemControl |= kRts;
    outp(base + kMcr, status.modemControl);
  }
  if (status.xonXoff && status.xoffSent && status.rxCount < kHighWater) {
    if (SerialPutByte(kXon) == 0) status.xoffSent = 0;
  }
  uint8_t byte = ring[readIndex & kRingMask];
  ++readIndex;
  return byte;
}

namespace {

void SerialInterrupt() {
  CpuEnableInterrupts();
  for (;;) {
    uint8_t id = inp(base + kIir);
    if (id == 0) {
      status.modemStatus = inp(base + kMsr);
      if (!(status.modemStatus & kCts) && status.rtsCts && status.ctsOn) {
        status.ctsOn = 0;
        ctsWait = 0;
      } else if ((status.modemStatus & kCts) && status.rtsCts && !status.ctsOn) {
        status.ctsOn = 1;
      }
    } else if (id == 4 || id == 6) {
      status.lineStatus = inp(base + kLsr);
      status.overrunErrors = static_cast<uint16_t>(status.overrunErrors + ((status.lineStatus >> 1) & 1));
      status.parityErrors = static_cast<uint16_t>(status.parityErrors + ((status.lineStatus >> 2) & 1));
      status.framingErrors = static_cast<uint16_t>(status.framingErrors + ((status.lineStatus >> 3) & 1));
      status.breaks = static_cast<uint16_t>(status.breaks + ((status.lineStatus >> 4) & 1));
      if (!(status.lineStatus & 0x01)) continue;
      uint8_t byte = inp(base + kData);
      if (status.xonXoff && byte == kXoff) {
        xoffWait = 0;
        status.xoffReceived = 1;
        continue;
      }
      if (status.xonXoff && byte == kXon) {
        status.xoffReceived = 0;
        continue;
      }
      // A byte that finds the ring full is dropped and counted as an overrun:
      // the bytes waiting stay in order, and rxCount never counts more
      // than the ring holds.
      if (status.rxCount >= kRingSize) {
        status.overrunErrors = static_cast<uint16_t>(status.overrunErrors + 1);
        continue;
      }
      ring[writeIndex & kRingMask] = byte;
      ++writeIndex;
      status.rxCount = static_cast<uint16_t>(status.rxCount + 1);
      if (status.rxCount < kHighWater) continue;
      if (status.rtsCts) {
        status.modemControl &= static_cast<uint8_t>(~kRts);
        outp(base + kMcr, status.modemControl);
      }
      if (status.xonXoff) {
        outp(base + kData, kXoff);
        status.xoffSent = 1;
      }
    } else {
      break;
    }
  }
  CpuDisableInterrupts();
  outp(kPic, kEndOfInterrupt);
}

void SerialTimerTick() {
  if (status.xoffReceived && status.xonXoff) {
    if (++xoffWait > status.flowTimeoutTicks) {
      ++status.flowTimeouts;
      status.xoffReceived = 0;
    }
  }
  if (!status.ctsOn && status.rtsCts) {
    if (++ctsWait > status.flowTimeoutTicks) {
      status.ctsOn = 1;
      ++status.flowTimeouts;
    }
  }
  ++transmitWait;
  if (savedTimerHandler) savedTimerHandler();
}

}  // namespace
