#include "receiver/receiver_link.h"

#include "control/command_line.h"
#include "control/main_loop.h"
#include "serial/serial_port.h"

// The receiver link is not wired to a port yet: the machine has no UART, so
// live operation ends at the port's opening, before any of this runs.

void Delay() {}
void LongDelay() {
  for (int i = 0; i < 6; ++i) Delay();
}

void DiscardPendingInput() {
  if (ReplayMode) return;
  while (SerialHandle && SerialHandle->rxCount > 0) SerialGetByte();
}

void SendCommandLine(const char*) {}
char* ReadReceiverLine(char* buffer) {
  buffer[0] = '\0';
  return buffer;
}
void IdentifyReceiver() {}
void SendStartupCommands() {}
