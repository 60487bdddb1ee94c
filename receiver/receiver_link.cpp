#include "receiver/receiver_link.h"

#include <cstring>

#include "control/bios_keys.h"
#include "control/command_line.h"
#include "control/fatal_error.h"
#include "control/loop_state.h"
#include "platform/pc.h"
#include "serial/serial_port.h"

namespace {
constexpr uint16_t kEsc = 0x1b;
constexpr int kHandshakeLines = 15;
constexpr int64_t kFirstByteSeconds = 19;
// A received line keeps at most this many bytes before its line feed: a
// record of 108 characters and its carriage return arrive whole; the excess
// of a longer line is dropped up to its line feed.
constexpr int kLineBytes = 109;

[[noreturn]] void FatalReceiverError(const char* first) {
  DosPrintf(DOS_STDERR, "%s", first);
  DosPrintf(DOS_STDERR, "Check connection to IPS-3000\n\a");
  ExitAfterKeyPress();
}

// ESC ends the program. Any other key is kept for the main loop: here a
// pass takes microseconds, so a key that had to be waiting as a pass begins
// would almost never be seen, and S, M, T and P would do nothing live.
void TakeKeyWhileWaiting() {
  if (KeyWaiting() == 0) return;
  uint16_t key = ReadKey();
  if (key == kEsc) DosExit(0);
  DeferredKey = key;
}
}  // namespace

// The pause after each character sent, a few milliseconds as the empty
// counting loop took on the palmtop; the machine goes on delivering
// interrupts meanwhile.
void Delay() { BiosWait(2000); }

void LongDelay() {
  for (int i = 0; i < 6; ++i) Delay();
}

void DiscardPendingInput() {
  if (ReplayMode) return;
  while (SerialHandle->rxCount > 0) SerialGetByte();
}

void SendCommandLine(const char* text) {
  for (const char* c = text; *c; ++c) {
    SerialPutByte(static_cast<uint8_t>(*c));
    Delay();
  }
  SerialPutByte(0x0d);
  SerialPutByte(0x0a);
}

char* ReadReceiverLine(char* buffer) {
  int length = 0;
  for (;;) {
    while (SerialHandle->rxCount == 0) TakeKeyWhileWaiting();
    uint8_t byte = static_cast<uint8_t>(SerialGetByte());
    if (byte == 0x0a) {
      buffer[length++] = '\n';
      buffer[length] = '\0';
      return buffer;
    }
    if (length < kLineBytes) buffer[length++] = static_cast<char>(byte);
  }
}

void IdentifyReceiver() {
  char line[128];
  int64_t t0 = DosCalendarSeconds();
  int matches = 0;
  DiscardPendingInput();
  while (SerialHandle->rxCount == 0) {
    TakeKeyWhileWaiting();
    if (DosCalendarSeconds() - t0 > kFirstByteSeconds) FatalReceiverError("No Response\n");
  }
  for (int i = 0; i < kHandshakeLines; ++i) {
    ReadReceiverLine(line);
    if (std::strstr(line, "SONY")) ++matches;
    if (matches == 2) return;
  }
  FatalReceiverError("Illegal Response\n");
}

void SendStartupCommands() {
  SendCommandLine("@SKB");
  LongDelay();
  SendCommandLine("@DMS");
  LongDelay();
  for (int16_t i = 0; i < UserCommandCount; ++i) {
    SendCommandLine(UserCommands[i]);
    LongDelay();
  }
  DiscardPendingInput();
}
