// The interrupt-driven driver of one PC serial port.
#pragma once

#include <cstdint>

struct SerialParams {
  uint16_t portIndex;  // 0 = COM1 .. 3 = COM4
  uint32_t baudRate;
  uint16_t dataBits;
  uint16_t stopBits;
  uint16_t parity;  // parity code 0..7
  uint16_t xonXoff;
  uint16_t rtsCts;
  uint32_t flowTimeoutSeconds;
};

struct SerialStatus {
  uint16_t rtsCts;
  uint16_t xonXoff;
  uint16_t xoffSent;
  uint16_t xoffReceived;
  uint16_t ctsOn;
  uint16_t flowTimeouts;
  uint16_t framingErrors;
  uint16_t parityErrors;
  uint16_t overrunErrors;
  // Breaks on the wire (the line went away): each arrives as a NUL byte.
  uint16_t breaks;
  volatile uint16_t rxCount;
  int32_t flowTimeoutTicks;
  uint8_t lineStatus;
  uint8_t lineControl;
  uint8_t modemStatus;
  uint8_t modemControl;
};

// COM1, 9600 baud, 8N1, RTS/CTS, flow-control holds given up after 180 s.
extern const SerialParams ReceiverPortParams;

SerialStatus* SerialOpen(const SerialParams& params);
void SerialClose(const SerialParams& params);
int16_t SerialPutByte(uint8_t byte);
int16_t SerialGetByte();
