// The wire behind a UART: what the UART model sends and receives, and the
// modem lines. Backends: a host tty or pty, a receiver running behind an
// internal pseudo-terminal (wire/), and an in-process line for tests.
#pragma once

#include <cstdint>
#include <string>

struct LineSettings {
  uint32_t baud;      // 0 when the divisor is 0
  uint8_t dataBits;   // 5..8
  uint8_t stopBits;   // 1 or 2
  char parity;        // 'N', 'O', 'E', 'M' (mark), 'S' (space)
};

// Modem status lines, in the bit positions of the 8250's modem status register.
enum : uint8_t { kLineCts = 0x10, kLineDsr = 0x20, kLineRi = 0x40, kLineDcd = 0x80 };

// Receive errors a line may report with a byte, in line status register bits.
enum : uint8_t { kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08, kLineBreak = 0x10 };

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // The next received byte and its errors, if one is there. A peer that
  // honours flow control sends nothing while RTS is low, so a backend holds
  // its bytes back then.
  // nowNs: the machine's time as it last read the host's monotonic clock
  // (a backend takes it for that clock instead of reading it again).
  virtual bool Receive(int64_t nowNs, uint8_t& byte, uint8_t& errors) = 0;
  // False when the line cannot take the byte now (try again later).
  virtual bool Send(uint8_t byte) = 0;
  virtual void Configure(const LineSettings& settings) = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual uint8_t ModemStatus() = 0;
  // A host descriptor to wait on for received bytes, or -1.
  virtual int WaitDescriptor() const { return -1; }
  // Called about once a second by the machine: a lost line may come back.
  virtual void Maintain() {}
  // The machine saw the wait descriptor readable: the next receive reads at once.
  virtual void Wake() {}
  // The machine shuts down: the line lets go of the host (and of its peer).
  virtual void Close() {}
  // What the host can tell of the line's trouble, for the user: whole lines
  // beginning "naviko: " and the port's name ("COM1"), each thing told once.
  // Until ending (the program has given up), only what is already certain.
  virtual std::string TakeRemarks(const char* port, bool ending) {
    (void)port;
    (void)ending;
    return "";
  }
};
