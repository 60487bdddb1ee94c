#include "receiver/receiver_link.h"

#include <cstring>

#include "common/bios_keys.h"
#include "common/start_options.h"
#include "common/fatal_error.h"
#include "common/loop_state.h"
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

// The keyboard is looked at after this many bytes have come in while the
// reader was taking them, so that a line that never falls quiet cannot shut
// the user out. Bytes that only wait in the ring are taken without a look.
constexpr int kBytesBetweenKeyLooks = 64;

[[noreturn]] void FatalReceiverError(const char* first) {
  DosPrintf(DOS_STDERR, "%s", first);
  DosPrintf(DOS_STDERR, "Check connection to IPS-3000\n\a");
  ExitAfterKeyPress();
}

// The line being received, kept between calls: the main loop may act on a
// key while a line is half in, and the line goes on where it was.
char lineInProgress[kLineBytes + 2];
int lineLength = 0;
// Breaks the reader has met (a break on the wire is the line going away).
uint16_t breaksSeen = 0;

// Takes one received byte into the line in progress; true when it ended the
// line (which then stands whole, with its line feed and a NUL). A break
// arrives as a NUL byte with the break counted by the driver: the bytes
// before it belong to a line that was cut off, and are dropped.
bool TakeReceivedByte(uint8_t byte) {
  if (byte == 0 && SerialHandle->breaks != breaksSeen) {
    breaksSeen = SerialHandle->breaks;
    lineLength = 0;
    return false;
  }
  if (byte == 0x0a) {
    lineInProgress[lineLength++] = '\n';
    lineInProgress[lineLength] = '\0';
    return true;
  }
  if (lineLength < kLineBytes) lineInProgress[lineLength++] = static_cast<char>(byte);
  return false;
}

// Hands the finished line over and starts the next.
char* HandOver(char* buffer) {
  for (int i = 0; i <= lineLength; ++i) buffer[i] = lineInProgress[i];
  lineLength = 0;
  return buffer;
}

// What the ring held after the last byte taken, and the bytes that have come
// in since the keyboard was last looked at, counted from the start of each
// read (what came before it came before the caller's own look).
uint16_t ringLeft = 0;
int arrivedSinceLook = 0;

void StartCounting() {
  ringLeft = SerialHandle->rxCount;
  arrivedSinceLook = 0;
}

bool KeysDue() {
  uint16_t now = SerialHandle->rxCount;
  if (now > ringLeft) arrivedSinceLook += now - ringLeft;
  ringLeft = now;
  if (arrivedSinceLook < kBytesBetweenKeyLooks) return false;
  arrivedSinceLook = 0;
  return true;
}

uint8_t TakeByte() {
  ringLeft = static_cast<uint16_t>(SerialHandle->rxCount - 1);
  return static_cast<uint8_t>(SerialGetByte());
}

// ESC ends the program; any other key is dropped (the handshake's rule).
void DropKeyUnlessEsc() {
  if (KeyWaiting() == 0) return;
  if (ReadKey() == kEsc) DosExit(0);
}
}  // namespace

// The pause after each character sent, a few milliseconds as the empty
// counting loop took on the palmtop; the machine goes on delivering
// interrupts meanwhile.
void Delay() { BiosWait(2000); }

void LongDelay() {
  for (int i = 0; i < 6; ++i) Delay();
}

// Both discards drop what has come so far, not what keeps coming: a line
// that never falls quiet (a flood) is not waited out, and the keyboard is
// looked at meanwhile, as the line reader looks at it.
void DiscardPendingInput() {
  if (ReplayMode) return;
  StartCounting();
  for (uint16_t left = SerialHandle->rxCount; left > 0 && SerialHandle->rxCount > 0; --left) {
    TakeByte();
    if (KeysDue()) DropKeyUnlessEsc();
  }
  lineLength = 0;
  breaksSeen = SerialHandle->breaks;
}

void DiscardWaitingLines() {
  if (ReplayMode) return;
  StartCounting();
  for (uint16_t left = SerialHandle->rxCount; left > 0 && SerialHandle->rxCount > 0; --left) {
    if (TakeReceivedByte(TakeByte())) lineLength = 0;
    // A key is the main loop's to act on.
    if (KeysDue() && KeyWaiting() != 0) return;
  }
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
  StartCounting();
  for (;;) {
    if (SerialHandle->rxCount == 0 || KeysDue()) {
      DropKeyUnlessEsc();
      if (SerialHandle->rxCount == 0) continue;
    }
    if (TakeReceivedByte(TakeByte())) return HandOver(buffer);
  }
}

int16_t PollReceiverLine(char* buffer) {
  StartCounting();
  for (;;) {
    if (SerialHandle->rxCount == 0 || KeysDue()) {
      if (KeyWaiting() != 0) return 0;
      if (SerialHandle->rxCount == 0) continue;
    }
    if (TakeReceivedByte(TakeByte())) {
      HandOver(buffer);
      return 1;
    }
  }
}

int16_t TakeWaitingLine(char* buffer) {
  // What waits now: under a line that never ends the caller still gets back.
  for (uint16_t left = SerialHandle->rxCount; left > 0 && SerialHandle->rxCount > 0; --left) {
    if (TakeReceivedByte(static_cast<uint8_t>(SerialGetByte()))) {
      HandOver(buffer);
      return 1;
    }
  }
  return 0;
}

void IdentifyReceiver() {
  char line[128];
  int64_t t0 = DosCalendarSeconds();
  int matches = 0;
  DiscardPendingInput();
  while (SerialHandle->rxCount == 0) {
    DropKeyUnlessEsc();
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
  // Keys typed before the first screen are the handshake's: dropped, but ESC.
  while (KeyWaiting() != 0) DropKeyUnlessEsc();
}
