// Where the bridge's record lines come from: an NMEA 0183 stream (a serial
// device, a file, standard input) or a gpsd daemon. The simulator's run loop
// waits on a source's descriptor and wake time along with its own line, and
// serves it when either is due; the source hands back the record lines that
// are ready.
//
// NMEA sources, told apart by what the path opens:
//   - a terminal device (a serial port, a USB receiver, a pty): raw, 8N1 at
//     the baud rate given, or at the rate found (below); its lines go out as
//     soon as their epoch ends. When it goes away (unplugged, hung up) it is
//     opened again once a second.
//   - a regular file (also as standard input): replayed at the pace of its
//     time stamps: the next epoch goes out as long after the one before as
//     their times are apart, but never more than a second (gaps in a log do
//     not stall the line) nor less than 115 ms (8.7 lines a second fill a
//     9600-baud line); one a second where time stamps are missing or do not
//     go forward. At the end of the file the line falls silent.
//   - anything else (a pipe, a FIFO, standard input from another program):
//     read as it comes, like a device; at its end the line falls silent.
// "-" is standard input.
//
// A device's rate, unless named, is found: the line is set to each of
// kSearchRates in turn, what came at the rate before let go, until two
// sentences with a right checksum arrive within kTrialNs (a rate that gives
// one gets a second kTrialNs; kTrialBytes without one end a trial at once).
// The rate found is said on the error stream ("nmea: PATH: 9600 baud"),
// again only when a search finds another one. When no right sentence has
// come for kLostNs (the receiver fell silent, or was set to another rate
// and sends what reads as garbage), the search begins again at the rate
// found; so does a device opened again. A whole round without a rate is
// said once a search.
//
// gpsd: a TCP connection to HOST:PORT, "?WATCH" sent, its reports read as
// they come (wire/gpsd_reports.h). When the daemon is not there (or its
// name does not resolve), or it goes away, it is connected again once a
// second; one that takes connections and ends them before saying anything,
// less and less often (wire/gpsd_source.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nmea_bridge {

class BridgeSource {
 public:
  virtual ~BridgeSource() = default;
  // Opens what it reads. False, with a message, when it cannot be used.
  virtual bool Start(int64_t nowNs, std::string& error) = 0;
  // The descriptor to wait on (-1: none now) and the poll events to wait for.
  virtual int WaitFd() const = 0;
  virtual short WaitEvents() const = 0;
  // When it is to be served even without its descriptor: a monotonic time in
  // ns, 0 for at once, -1 for not.
  virtual int64_t WakeAtNs() const = 0;
  // Does what is due at nowNs (revents: what poll said of its descriptor, 0
  // when it is served for its wake time) and appends the record lines that
  // are ready, 108 characters each without a line end, to lines.
  virtual void Serve(int64_t nowNs, short revents, std::vector<std::string>& lines) = 0;
  // What it took and dropped, for the end of a run.
  virtual std::string Summary() const = 0;
};

// The rates a device is tried at, in this order: 9600 first, what most USB
// and serial receivers send; 4800, NMEA 0183's own rate (marine and older
// receivers); 38400, the high-speed NMEA rate and another common receiver
// default; 115200, receivers sending 5 or 10 fixes a second; 19200 and
// 57600 last, rarely a receiver's default.
inline constexpr int kSearchRates[] = {9600, 4800, 38400, 115200, 19200, 57600};
inline constexpr int kAutoBaud = 0;  // the rate is found
inline constexpr int64_t kTrialNs = 2000000000;
inline constexpr int64_t kLostNs = 5000000000;
inline constexpr size_t kTrialBytes = 1024;

// The rates, in rising order: "4800, 9600, 19200, 38400, 57600 or 115200"
// (last joined with word).
std::string LineRatesText(const char* word = "or");

// From NMEA 0183 sentences at path ("-": standard input); baud for a device
// (kAutoBaud: found by trying the usual rates). A terminal on standard input
// is left as it is set.
std::unique_ptr<BridgeSource> MakeNmeaSource(const std::string& path, int baud);
// From a gpsd daemon at host and port.
std::unique_ptr<BridgeSource> MakeGpsdSource(const std::string& host, const std::string& port);

// The time in ns between two epochs of a replayed file whose times (ms of
// day, UTC) are given; either may be missing.
int64_t FilePaceNs(std::optional<int> previousMs, std::optional<int> nextMs);

// Whether path can be opened as an NMEA source; false, with a message, when
// it cannot (what MakeNmeaSource's Start would say). The path is shown
// escaped in messages, as in all the bridge says.
bool CheckNmeaSource(const std::string& path, std::string& error);

// Splits "HOST", "HOST:PORT", "[V6ADDRESS]" or "[V6ADDRESS]:PORT" (either
// part may be left out; the defaults are localhost and 2947). False when the
// text is none of these or the port is not a number from 1 to 65535.
bool SplitGpsdAddress(const std::string& text, std::string& host, std::string& port);

// Raw bytes, 8N1 at baud (4800 to 115200; others 4800), no flow control, the
// modem lines not waited for, a read waiting for one byte. dropInput: what
// was received and not read is let go as the settings change.
bool MakeRawLine(int fd, int baud, bool dropInput = false);

}  // namespace nmea_bridge
