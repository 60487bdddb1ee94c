#include "serial/serial_port.h"

const SerialParams ReceiverPortParams = {0, 9600, 8, 1, 0, 0, 1, 180};

// The machine has no UART yet: no COM port is present, so the port cannot be
// opened and nothing is ever received or sent.
SerialStatus* SerialOpen(const SerialParams&) { return nullptr; }
void SerialClose(const SerialParams&) {}
int16_t SerialPutByte(uint8_t) { return -1; }
int16_t SerialGetByte() { return -1; }
