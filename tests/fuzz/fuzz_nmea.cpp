// Any bytes as what the bridge reads: an NMEA 0183 stream, fed in pieces
// whose sizes the input's first byte chooses, and the same bytes as lines
// of gpsd's reports. Unless the first byte's top bit is set, every
// sentence's checksum is put right first, so that mutated sentences reach
// the decoder rather than its checksum test. Every epoch makes a record line of 108 characters in
// the record's layout; the counts add up; nothing is kept without bound.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/gpsd_reports.h"
#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"

namespace {

void CheckLine(const std::string& line) {
  if (line.size() != 108 || line.compare(0, 4, "SONY") != 0) __builtin_trap();
  char hemisphere = line[19];
  if (hemisphere != 'N' && hemisphere != 'S' && hemisphere != ' ') __builtin_trap();
  if (line[27] != 'E' && line[27] != 'W') __builtin_trap();
  for (int column : {13, 14, 15, 16, 17, 18, 41, 42, 43, 44, 45, 46}) {
    if (line[column] < '0' || line[column] > '9') __builtin_trap();
  }
  if (line[60] < '@' || line[60] > 'P' || (line[61] != '3' && line[61] != '4')) __builtin_trap();
}

// Writes the right checksum after each "*" that follows a "$" or "!" on the
// same line, where two characters follow it.
std::string WithChecksumsRight(std::string text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t start = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '$' || c == '!') {
      start = i + 1;
    } else if (c == '\r' || c == '\n') {
      start = std::string::npos;
    } else if (c == '*' && start != std::string::npos && i + 2 < text.size()) {
      unsigned sum = 0;
      for (size_t k = start; k < i; ++k) sum ^= static_cast<unsigned char>(text[k]);
      text[i + 1] = kHex[sum >> 4];
      text[i + 2] = kHex[sum & 15];
      start = std::string::npos;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fixed;
  if (size > 0 && !(data[0] & 0x80)) {
    fixed = WithChecksumsRight(std::string(reinterpret_cast<const char*>(data), size));
    data = reinterpret_cast<const uint8_t*>(fixed.data());
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t piece = size > 0 ? 1 + data[0] % 64 : 1;

  nmea_bridge::NmeaDecoder decoder;
  nmea_bridge::RecordMaker maker;
  std::vector<nmea_bridge::EpochReport> reports;
  int64_t made = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    decoder.Take(bytes.substr(at, piece), reports);
    for (const nmea_bridge::EpochReport& r : reports) CheckLine(maker.Line(r));
    made += static_cast<int64_t>(reports.size());
    reports.clear();
  }
  decoder.Finish(reports);
  for (const nmea_bridge::EpochReport& r : reports) CheckLine(maker.Line(r));
  made += static_cast<int64_t>(reports.size());
  const nmea_bridge::NmeaCounts& counts = decoder.Counts();
  if (counts.epochs != made || counts.epochs > counts.sentences) __builtin_trap();
  if (counts.sentences + counts.Dropped() > static_cast<int64_t>(size)) __builtin_trap();

  nmea_bridge::GpsdReports gpsd;
  nmea_bridge::RecordMaker gpsdMaker;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    nmea_bridge::EpochReport report;
    if (gpsd.TakeLine(bytes.substr(start, end - start), report)) CheckLine(gpsdMaker.Line(report));
    start = end + 1;
  }
  return 0;
}
