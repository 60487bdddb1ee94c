// The 8259 and 8250 models on their own: what the driver relies on.
#include <gtest/gtest.h>

#include "platform/devices/pic8259.h"
#include "platform/devices/serial_line_loopback.h"
#include "platform/devices/uart8250.h"

namespace {

TEST(PlatformPic, PriorityMaskInServiceAndEndOfInterrupt) {
  Pic8259 pic;
  pic.Write(0x21, 0x00);  // all unmasked
  pic.SetLine(4, true);
  pic.Trigger(0);
  EXPECT_EQ(pic.Pending(), 0);  // the timer comes first
  pic.Acknowledge(0);
  EXPECT_EQ(pic.Pending(), -1);  // IRQ 4 waits while IRQ 0 is in service
  pic.Write(0x20, 0x20);
  EXPECT_EQ(pic.Pending(), 4);
  pic.Acknowledge(4);
  pic.Trigger(0);
  EXPECT_EQ(pic.Pending(), 0);  // a higher one may come in during IRQ 4
  pic.Acknowledge(0);
  pic.Write(0x20, 0x20);  // non-specific: ends IRQ 0, the highest in service
  EXPECT_EQ(pic.InService(), 0x10);
  pic.Write(0x20, 0x0b);  // OCW3: read ISR
  EXPECT_EQ(pic.Read(0x20), 0x10);
  pic.Write(0x20, 0x20);
  EXPECT_EQ(pic.InService(), 0);
  // Edge-triggered: a line that stays high asks once.
  EXPECT_EQ(pic.Pending(), -1);
  pic.SetLine(4, false);
  pic.SetLine(4, true);
  EXPECT_EQ(pic.Pending(), 4);
  // A masked request waits in IRR.
  pic.Write(0x21, 0x10);
  EXPECT_EQ(pic.Pending(), -1);
  EXPECT_EQ(pic.Requests() & 0x10, 0x10);
  pic.Write(0x21, 0x00);
  EXPECT_EQ(pic.Pending(), 4);
}

class PlatformUartTest : public ::testing::Test {
 protected:
  uint8_t Read(uint8_t reg) { return uart.Read(reg, now); }
  void Write(uint8_t reg, uint8_t value) { uart.Write(reg, value, now); }
  void Program9600() {
    Write(Uart8250::kLcr, 0x80);
    Write(Uart8250::kData, 12);
    Write(Uart8250::kIer, 0);
    Write(Uart8250::kLcr, 0x03);
    Read(Uart8250::kMsr);  // the lines as they came up count as changes until read
  }
  LoopbackSerialLine line;
  Uart8250 uart{&line};
  int64_t now = 1'000'000;
};

TEST_F(PlatformUartTest, DivisorAndFormatReachTheLine) {
  Write(Uart8250::kLcr, 0x80);
  Write(Uart8250::kData, 0x80);
  Write(Uart8250::kIer, 0x01);  // 384: 300 baud
  EXPECT_EQ(Read(Uart8250::kData), 0x80);
  EXPECT_EQ(Read(Uart8250::kIer), 0x01);
  Write(Uart8250::kLcr, 0x1e);  // 7 data bits, 2 stop bits, even parity
  EXPECT_EQ(uart.Divisor(), 384);
  EXPECT_EQ(line.settings.baud, 300u);
  EXPECT_EQ(line.settings.dataBits, 7);
  EXPECT_EQ(line.settings.stopBits, 2);
  EXPECT_EQ(line.settings.parity, 'E');
}

TEST_F(PlatformUartTest, InterruptIdentificationInPriorityOrder) {
  Program9600();
  Write(Uart8250::kMcr, 0x0b);
  Write(Uart8250::kIer, 0x0f);
  EXPECT_EQ(Read(Uart8250::kIir), 0x02);  // the empty transmitter, once
  EXPECT_EQ(Read(Uart8250::kIir), 0x01);
  line.Feed("a", kLineParity);
  uart.Service(now);
  EXPECT_TRUE(uart.IrqLine());
  EXPECT_EQ(Read(Uart8250::kIir), 0x06);  // the error before the data
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x05, 0x05);
  EXPECT_EQ(Read(Uart8250::kIir), 0x04);
  EXPECT_EQ(Read(Uart8250::kData), 'a');
  EXPECT_EQ(Read(Uart8250::kIir), 0x01);
  line.modemStatus = kLineDsr;  // CTS falls
  uart.Service(now);
  EXPECT_EQ(Read(Uart8250::kIir), 0x00);
  EXPECT_EQ(Read(Uart8250::kMsr), 0x21);  // DSR, and the CTS delta
  EXPECT_EQ(Read(Uart8250::kIir), 0x01);
  EXPECT_FALSE(uart.IrqLine());
  // OUT2 gates the line onto the bus.
  line.Feed("b");
  uart.Service(now);
  EXPECT_TRUE(uart.IrqLine());
  Write(Uart8250::kMcr, 0x03);
  EXPECT_FALSE(uart.IrqLine());
}

// A host line may pay dearly for each look at its modem lines (a driver's
// lock, a request to a USB adapter): the UART looks only when the program
// can see them, through the modem status interrupt or the register.
TEST_F(PlatformUartTest, TheModemLinesAreAskedForOnlyWhenTheProgramCanSeeThem) {
  Program9600();
  int looks = line.modemLooks;
  for (int i = 0; i < 100; ++i) uart.Service(now);
  Read(Uart8250::kLsr);
  Read(Uart8250::kData);
  EXPECT_EQ(line.modemLooks, looks) << "no modem status interrupt, no register read";
  line.modemStatus = kLineDsr;  // CTS falls
  EXPECT_EQ(Read(Uart8250::kMsr), 0x21);  // seen at the read, with its delta
  EXPECT_EQ(line.modemLooks, looks + 1);
  Write(Uart8250::kIer, 0x08);
  line.modemStatus = kLineDsr | kLineCts;
  uart.Service(now);
  EXPECT_GT(line.modemLooks, looks + 1);
  EXPECT_EQ(uart.Peek(Uart8250::kMsr), 0x31);  // taken up without a read
}

TEST_F(PlatformUartTest, TheTransmitterIsBusyForOneCharacterTime) {
  Program9600();
  Write(Uart8250::kData, 'x');
  EXPECT_EQ(line.sent, "x");
  Write(Uart8250::kData, 'y');  // waits in the holding register
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x60, 0x00);
  now += 1'000'000;  // 10 bits at 9600 baud take 1.04 ms
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x20, 0x00);
  now += 100'000;
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x20, 0x20);
  EXPECT_EQ(line.sent, "xy");
  // A line that takes nothing keeps the holding register full.
  line.accepting = false;
  now += 2'000'000;
  Write(Uart8250::kData, 'z');
  now += 10'000'000;
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x20, 0x00);
  line.accepting = true;
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x20, 0x20);
  EXPECT_EQ(line.sent, "xyz");
}

TEST_F(PlatformUartTest, LoopbackTurnsOutputsIntoInputs) {
  Program9600();
  Write(Uart8250::kMcr, 0x10 | 0x02 | 0x01);  // loop, RTS, DTR
  EXPECT_FALSE(line.rts);                      // the outputs to the line go inactive
  EXPECT_EQ(Read(Uart8250::kMsr) & 0xf0, 0x30);  // CTS from RTS, DSR from DTR
  Write(Uart8250::kData, 'q');
  now += 2'000'000;
  EXPECT_EQ(Read(Uart8250::kLsr) & 0x01, 0x01);
  EXPECT_EQ(Read(Uart8250::kData), 'q');
  EXPECT_EQ(line.sent, "");
}

}  // namespace
