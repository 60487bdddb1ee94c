// The serial driver on the machine's own UART and 8259, with the test as the
// peer on an in-process line and the machine in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/loop_state.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "platform/devices/pic8259.h"
#include "platform/devices/serial_line_loopback.h"
#include "platform/devices/uart8250.h"
#include "receiver/receiver_link.h"
#include "serial/serial_port.h"

namespace {

// The in-process wire, and a peer that says nothing before a given BIOS tick.
class SilentUntilLine : public LoopbackSerialLine {
 public:
  bool Receive(int64_t nowNs, uint8_t& byte, uint8_t& errors) override {
    return MachineTicks() >= silentUntilTick && LoopbackSerialLine::Receive(nowNs, byte, errors);
  }
  uint32_t silentUntilTick = 0;
};

SilentUntilLine line;

class SerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line = SilentUntilLine();
    MachineSetFreeMemory(400 * 1024);
  }
  void TearDown() override { SerialClose(ReceiverPortParams); }

  static Uart8250& Uart() { return *MachineUart(0); }
  // Lets the machine run: the peer's bytes arrive, interrupts are delivered.
  static void Run(int64_t ns = 1000) { MachineAdvanceTime(ns); }
  // Runs until the BIOS has counted this many more timer ticks.
  static void RunTicks(uint32_t ticks) {
    uint32_t until = MachineTicks() + ticks;
    while (MachineTicks() < until) Run(1'000'000);
  }
  static std::string Drain(SerialStatus* s) {
    std::string out;
    while (s->rxCount > 0) out.push_back(static_cast<char>(SerialGetByte()));
    return out;
  }
};

TEST_F(SerialDriverTest, OpenProgramsTheUartThe8259AndTheVectors) {
  InterruptHandler timerBefore = DosGetVector(0x1c);
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Uart().Peek(Uart8250::kLcr), 0x03);
  EXPECT_EQ(Uart().Divisor(), 12);
  EXPECT_EQ(Uart().Peek(Uart8250::kMcr), 0x0b);
  EXPECT_EQ(Uart().Peek(Uart8250::kIer), 0x0d);
  EXPECT_EQ(MachinePic().Mask() & 0x10, 0);
  EXPECT_NE(DosGetVector(0x0c), nullptr);
  EXPECT_NE(DosGetVector(0x1c), timerBefore);
  EXPECT_EQ(s->flowTimeoutTicks, 3240);
  EXPECT_EQ(s->ctsOn, 1);
  EXPECT_EQ(s->rxCount, 0);
  // What the registers say reaches the line.
  EXPECT_EQ(line.settings.baud, 9600u);
  EXPECT_EQ(line.settings.dataBits, 8);
  EXPECT_EQ(line.settings.parity, 'N');
  EXPECT_EQ(line.settings.stopBits, 1);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
}

TEST_F(SerialDriverTest, CloseGivesEverythingBack) {
  InterruptHandler portBefore = DosGetVector(0x0c);
  InterruptHandler timerBefore = DosGetVector(0x1c);
  uint8_t maskBefore = MachinePic().Mask();
  ASSERT_NE(SerialOpen(ReceiverPortParams), nullptr);
  SerialClose(ReceiverPortParams);
  EXPECT_EQ(DosGetVector(0x0c), portBefore);
  EXPECT_EQ(DosGetVector(0x1c), timerBefore);
  EXPECT_EQ(MachinePic().Mask(), maskBefore | 0x10);
  EXPECT_EQ(Uart().Peek(Uart8250::kMcr), 0);
  EXPECT_EQ(Uart().Peek(Uart8250::kIer), 0);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  EXPECT_EQ(SerialGetByte(), -1);
  EXPECT_EQ(SerialPutByte('x'), -1);
  // The ring went back: the same open succeeds with just its memory free.
  MachineSetFreeMemory(16384);
  EXPECT_NE(SerialOpen(ReceiverPortParams), nullptr);
}

TEST_F(SerialDriverTest, AFailedOpenTouchesNothing) {
  SerialParams absent = ReceiverPortParams;
  absent.portIndex = 1;  // COM2 is not present
  SerialParams beyond = ReceiverPortParams;
  beyond.portIndex = 7;
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t lcr = Uart().Peek(Uart8250::kLcr), mcr = Uart().Peek(Uart8250::kMcr), ier = Uart().Peek(Uart8250::kIer);
    InterruptHandler port = DosGetVector(0x0c), comTwo = DosGetVector(0x0b), timer = DosGetVector(0x1c);
    uint8_t mask = MachinePic().Mask();
    if (attempt == 2) MachineSetFreeMemory(16383);  // no room for the ring
    EXPECT_EQ(SerialOpen(attempt == 0 ? absent : attempt == 1 ? beyond : ReceiverPortParams), nullptr);
    EXPECT_EQ(Uart().Peek(Uart8250::kLcr), lcr);
    EXPECT_EQ(Uart().Peek(Uart8250::kMcr), mcr);
    EXPECT_EQ(Uart().Peek(Uart8250::kIer), ier);
    EXPECT_EQ(DosGetVector(0x0c), port);
    EXPECT_EQ(DosGetVector(0x0b), comTwo);
    EXPECT_EQ(DosGetVector(0x1c), timer);
    EXPECT_EQ(MachinePic().Mask(), mask);
    SerialClose(ReceiverPortParams);  // closing a port never opened does nothing
    EXPECT_EQ(DosGetVector(0x0c), port);
    MachineSetFreeMemory(400 * 1024);
  }
}

TEST_F(SerialDriverTest, BytesArriveInOrderUnderInterrupts) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  EXPECT_EQ(SerialGetByte(), -1);
  EXPECT_EQ(s->rxCount, 0);
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  line.Feed(bytes);
  Run();
  EXPECT_EQ(s->rxCount, 256);
  EXPECT_EQ(SerialGetByte(), 255);  // a received FFh is not the -1 of "nothing"
  EXPECT_EQ(Drain(s), bytes.substr(1));
  EXPECT_EQ(SerialGetByte(), -1);
  // The handler ended its interrupt.
  EXPECT_EQ(MachinePic().InService(), 0);
}

TEST_F(SerialDriverTest, RtsFallsAtTheHighWaterMarkAndRisesBelowIt) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  line.Feed(std::string(20000, 'a'));
  Run();
  // The peer stops at the mark; the byte already in the UART's holding
  // register comes in after it, and the rest waits on the line.
  EXPECT_EQ(s->rxCount, 12289);
  EXPECT_FALSE(line.rts);
  EXPECT_EQ(Uart().Peek(Uart8250::kMcr) & 0x02, 0);
  size_t waiting = line.incoming.size();
  SerialGetByte();
  EXPECT_EQ(s->rxCount, 12288);
  EXPECT_EQ(line.incoming.size(), waiting);  // at the mark: still held
  // The byte that leaves 12287 raises RTS, and the peer sends again at once
  // (until the mark is reached once more).
  SerialGetByte();
  EXPECT_LT(line.incoming.size(), waiting);
  EXPECT_EQ(s->rxCount, 12289);
  // Taking them all lets the rest in, none lost.
  EXPECT_EQ(Drain(s).size() + 2, 20000u);
  EXPECT_TRUE(line.incoming.empty());
}

TEST_F(SerialDriverTest, AFullRingDropsTheNewByteAndKeepsTheOrder) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  line.honoursRts = false;
  std::string bytes;
  for (int i = 0; i < 16384 + 10; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  line.Feed(bytes);
  Run();
  EXPECT_EQ(s->rxCount, 16384);
  EXPECT_EQ(s->overrunErrors, 10);
  EXPECT_EQ(Drain(s), bytes.substr(0, 16384));
}

TEST_F(SerialDriverTest, CtsLowHoldsSendingUntilItRisesOrTheHoldTimesOut) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  EXPECT_EQ(SerialPutByte('a'), 0);
  line.modemStatus = kLineDsr;  // CTS falls
  Run();
  EXPECT_EQ(s->ctsOn, 0);
  EXPECT_EQ(SerialPutByte('b'), -1);
  line.modemStatus = kLineDsr | kLineCts;
  Run();
  EXPECT_EQ(s->ctsOn, 1);
  EXPECT_EQ(SerialPutByte('c'), 0);
  Run(2'000'000);
  EXPECT_EQ(line.sent, "ac");

  line.modemStatus = kLineDsr;
  Run();
  RunTicks(3240);
  EXPECT_EQ(s->ctsOn, 0);
  RunTicks(1);
  EXPECT_EQ(s->ctsOn, 1);
  EXPECT_EQ(s->flowTimeouts, 1);
  EXPECT_EQ(SerialPutByte('d'), 0);
}

TEST_F(SerialDriverTest, ATransmitterThatNeverEmptiesGivesUpAfter21Ticks) {
  SerialOpen(ReceiverPortParams);
  line.accepting = false;
  EXPECT_EQ(SerialPutByte('a'), 0);  // into the holding register
  uint32_t before = MachineTicks();
  EXPECT_EQ(SerialPutByte('b'), -1);
  uint32_t waited = MachineTicks() - before;
  EXPECT_GE(waited, 21u);
  EXPECT_LE(waited, 22u);
}

TEST_F(SerialDriverTest, XonXoffOffStoresThemAndOnHoldsAndReleasesSending) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  line.Feed("\x11\x13");
  Run();
  EXPECT_EQ(Drain(s), "\x11\x13");
  SerialClose(ReceiverPortParams);

  SerialParams soft = ReceiverPortParams;
  soft.xonXoff = 1;
  soft.rtsCts = 0;
  s = SerialOpen(soft);
  line.Feed("a\x13");
  Run();
  EXPECT_EQ(s->xoffReceived, 1);
  EXPECT_EQ(SerialPutByte('x'), -1);
  line.Feed("\x11" "b");
  Run();
  EXPECT_EQ(s->xoffReceived, 0);
  EXPECT_EQ(SerialPutByte('y'), 0);
  EXPECT_EQ(Drain(s), "ab");
  SerialClose(soft);
}

TEST_F(SerialDriverTest, LineErrorsAreCountedAndTheBytesKept) {
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  line.Feed("a");
  line.Feed("b", kLineFraming);
  line.Feed("c", kLineParity | kLineOverrun);
  Run();
  EXPECT_EQ(s->framingErrors, 1);
  EXPECT_EQ(s->parityErrors, 1);
  EXPECT_EQ(s->overrunErrors, 1);
  EXPECT_EQ(Drain(s), "abc");
}

int chainedTicks = 0;
int ticksDuringReceive = 0;
void CountingTick() {
  ++chainedTicks;
  if (MachinePic().InService() & 0x10) ++ticksDuringReceive;
}

TEST_F(SerialDriverTest, TheTickChainsOnAndMayInterruptTheReceiveHandler) {
  InterruptHandler bios = DosGetVector(0x1c);
  DosSetVector(0x1c, CountingTick);
  SerialStatus* s = SerialOpen(ReceiverPortParams);
  chainedTicks = 0;
  RunTicks(10);
  EXPECT_GE(chainedTicks, 9);
  // A long burst keeps the receive handler busy for more than a tick; the
  // timer, of higher priority, comes in between.
  ticksDuringReceive = 0;
  line.honoursRts = false;
  line.Feed(std::string(30000, 'z'));
  Run();
  EXPECT_EQ(s->rxCount, 16384);
  EXPECT_GT(ticksDuringReceive, 0);
  SerialClose(ReceiverPortParams);
  EXPECT_EQ(DosGetVector(0x1c), CountingTick);
  DosSetVector(0x1c, bios);
}

TEST_F(SerialDriverTest, ReceivedLinesAreBoundedAndARecordArrivesWhole) {
  SerialHandle = SerialOpen(ReceiverPortParams);
  std::string record = "SONY" + std::string(104, '1');
  line.Feed(std::string(300, 'x') + "\r\n" + record + "\r\n" + "\n");
  char buffer[128];
  std::memset(buffer, '#', sizeof buffer);
  ReadReceiverLine(buffer);
  // The first 109 bytes, then the line feed: the rest of the long line is gone.
  EXPECT_EQ(std::string(buffer), std::string(109, 'x') + "\n");
  EXPECT_EQ(buffer[111], '#');
  ReadReceiverLine(buffer);
  EXPECT_EQ(std::string(buffer), record + "\r\n");
  ReadReceiverLine(buffer);
  EXPECT_EQ(std::string(buffer), "\n");
  SerialHandle = nullptr;
}

TEST_F(SerialDriverTest, ALineAfterFortyMinutesOfSilenceArrivesWholeAndSendingStillWorks) {
  SerialHandle = SerialOpen(ReceiverPortParams);
  // Forty minutes of ticks: the 180 s flow-control hold many times over, and
  // past the wrap of the 16-bit transmit wait (32768 ticks).
  line.silentUntilTick = MachineTicks() + static_cast<uint32_t>(40 * 60 * 18.2065);
  std::string record = "SONY" + std::string(104, '7');
  line.Feed(record + "\r\n");
  char buffer[128];
  ReadReceiverLine(buffer);  // waits in the machine as the program does
  EXPECT_GE(MachineTicks(), line.silentUntilTick);
  EXPECT_EQ(std::string(buffer), record + "\r\n");
  EXPECT_EQ(SerialHandle->rxCount, 0);
  EXPECT_EQ(SerialHandle->flowTimeouts, 0);
  EXPECT_EQ(SerialHandle->overrunErrors, 0);
  EXPECT_EQ(SerialHandle->ctsOn, 1);
  EXPECT_TRUE(line.rts);
  for (char c : std::string("@DMS\r\n")) {
    EXPECT_EQ(SerialPutByte(static_cast<uint8_t>(c)), 0);
    Run(2'000'000);  // the character leaves the UART
  }
  EXPECT_EQ(line.sent, "@DMS\r\n");
  SerialHandle = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  MachineSettings settings;
  settings.hostStreams = false;
  settings.virtualTime = true;
  settings.comLines[0] = &line;
  MachineStart(settings);
  return RUN_ALL_TESTS();
}
