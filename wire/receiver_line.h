// A receiver behind COM1 inside the machine: the simulator, or the bridge
// from an NMEA 0183 receiver or gpsd, runs in a child process on a new
// pseudo-terminal, and COM1's wire is the terminal's other side. To the
// machine it is one more serial line backend, like a host tty.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host/serial_line_host.h"

namespace wire {

// "sim", "sim:ARGS", "nmea:PATH", "nmea:PATH@BAUD", "gpsd" or
// "gpsd:HOST:PORT".
bool IsReceiverSetting(const std::string& setting);

// The text after "nmea:": the path, and the rate that a trailing "@" and
// digits names (baud; nmea_bridge::kAutoBaud when there are none: the
// bridge finds the rate). Any other "@" is part of the path, and a path that
// itself ends in "@" and digits is named with "@auto" after it. False, with
// a message (the text shown escaped), for a rate the line cannot be set to
// or no path before the "@".
bool SplitNmeaSetting(const std::string& text, std::string& path, int& baud, std::string& error);

class ReceiverLine : public HostSerialLine {
 public:
  // Checks the receiver's options (a mistake is reported on the error
  // stream, where it can still be seen), starts it, and opens the line.
  // False when it cannot be started: the port is then absent.
  bool Start(const std::string& setting);
  // The line is closed and the receiver stopped: asked to end, and killed
  // when it has not ended within a second.
  void Close() override;
  ~ReceiverLine() override { Close(); }
  void Maintain() override;
  // The first complaint the receiver made on its error stream (a refused
  // connection, a device that went away), as the machine's word on the port.
  std::string TakeRemarks(const char* port, bool ending) override;

 private:
  // Takes what the receiver has written on its error stream so far.
  void Listen();

  pid_t pid_ = -1;
  int slave_ = -1;  // held, so the line never reads as hung up
  int errors_ = -1;  // the read end of the receiver's error stream
  std::string heard_;
  bool told_ = false;
};

}  // namespace wire
