#include "platform/host/line_sniffer.h"

#include <cstring>

namespace {

bool Readable(uint8_t byte) { return (byte >= 0x20 && byte <= 0x7e) || byte == '\r' || byte == '\n' || byte == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "$GPGGA,...*hh" or "!AIVDM,...*hh": a start, an address of upper-case
// letters and digits (talker and type, or "P" and a maker's code), a comma,
// and a checksum that is the exclusive-or of everything between "$" and "*".
bool IsSentence(const char* text, size_t length) {
  while (length > 0 && text[length - 1] == '\r') --length;
  if (length < 10 || (text[0] != '$' && text[0] != '!')) return false;
  size_t address = 1;
  while (address < length && ((text[address] >= 'A' && text[address] <= 'Z') || (text[address] >= '0' && text[address] <= '9'))) {
    ++address;
  }
  if (address - 1 < 3 || address - 1 > 6 || address >= length || text[address] != ',') return false;
  if (text[length - 3] != '*') return false;
  int high = HexDigit(text[length - 2]), low = HexDigit(text[length - 1]);
  if (high < 0 || low < 0) return false;
  uint8_t sum = 0;
  for (size_t i = 1; i < length - 3; ++i) sum ^= static_cast<uint8_t>(text[i]);
  return sum == (high << 4 | low);
}

}  // namespace

void LineSniffer::EndLine() {
  if (length_ > 0 && !unreadable_) {
    ++lines_;
    if (!overlong_ && IsSentence(line_, length_)) ++nmea_;
  }
  length_ = 0;
  overlong_ = false;
  unreadable_ = false;
}

void LineSniffer::Feed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count && bytes_ < kWatched; ++i) {
    uint8_t byte = bytes[i];
    ++bytes_;
    if (Readable(byte)) ++readable_;
    if (byte == '\n') {
      EndLine();
      continue;
    }
    if (!Readable(byte)) unreadable_ = true;
    if (length_ < sizeof line_) {
      line_[length_++] = static_cast<char>(byte);
      if (length_ >= 4 && std::memcmp(line_ + length_ - 4, "SONY", 4) == 0) ++record_;
    } else {
      overlong_ = true;
    }
  }
}

LineSniffer::Verdict LineSniffer::Say() const {
  if (record_ > 0) return Verdict::kText;
  if (nmea_ > 0) return Verdict::kNmea;
  if (bytes_ < 16) return Verdict::kNothing;
  // At a wrong baud rate most bytes come out as bytes of no text, and lines
  // (if any line end turns up at all) hold some of them.
  if (readable_ * 4 < bytes_ * 3) return Verdict::kGarbage;
  // Readable bytes without a line end for longer than any line.
  if (lines_ == 0) return bytes_ >= 256 ? Verdict::kGarbage : Verdict::kNothing;
  return Verdict::kText;
}
