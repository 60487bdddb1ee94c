// An in-process wire for tests: the test plays the peer, feeding bytes and
// modem lines and reading what the UART sent.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/devices/serial_line.h"

class LoopbackSerialLine : public SerialLine {
 public:
  struct Incoming {
    uint8_t byte;
    uint8_t errors;
  };

  void Feed(const std::string& bytes, uint8_t errors = 0) {
    for (char c : bytes) incoming.push_back({static_cast<uint8_t>(c), errors});
  }

  bool Receive(int64_t, uint8_t& byte, uint8_t& errors) override {
    if ((!rts && honoursRts) || incoming.empty()) return false;
    byte = incoming.front().byte;
    errors = incoming.front().errors;
    incoming.pop_front();
    return true;
  }
  bool Send(uint8_t byte) override {
    if (!accepting) return false;
    sent.push_back(static_cast<char>(byte));
    return true;
  }
  void Configure(const LineSettings& s) override {
    settings = s;
    ++configured;
  }
  void SetModemControl(bool d, bool r) override {
    dtr = d;
    rts = r;
  }
  uint8_t ModemStatus() override {
    ++modemLooks;
    return modemStatus;
  }

  std::deque<Incoming> incoming;
  std::string sent;
  bool accepting = true;     // false: the line takes nothing (the transmitter never empties)
  bool honoursRts = true;    // false: the peer sends whatever RTS says
  uint8_t modemStatus = kLineCts | kLineDsr;
  int modemLooks = 0;  // how often the UART asked for the modem lines
  LineSettings settings = {};
  int configured = 0;
  bool dtr = false, rts = false;
};
