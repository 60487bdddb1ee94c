// What the first bytes on a host serial line look like, for a word to the
// user when the receiver's handshake fails: NMEA 0183 sentences (a receiver
// of another kind), bytes that are no text at all (most often a wrong baud
// rate), or text of some other kind. Pure: it is fed bytes and says.
#pragma once

#include <cstddef>
#include <cstdint>

class LineSniffer {
 public:
  enum class Verdict {
    kNothing,   // too little has arrived to tell
    kNmea,      // NMEA 0183 sentences: "$" or "!", talker and type, fields, "*hh"
    kGarbage,   // bytes, but hardly any readable text among them
    kText,      // readable text of another kind (the receiver's own, say)
  };

  // Only the first kWatched bytes are looked at.
  static constexpr size_t kWatched = 4096;

  void Feed(const uint8_t* bytes, size_t count);
  Verdict Say() const;

  size_t Bytes() const { return bytes_; }
  int NmeaSentences() const { return nmea_; }

 private:
  void EndLine();

  size_t bytes_ = 0;
  size_t readable_ = 0;  // printable ASCII, CR, LF and tab
  int lines_ = 0;        // complete lines of readable text
  int nmea_ = 0;         // complete lines that are NMEA sentences with a right checksum
  int record_ = 0;       // complete lines holding "SONY": the receiver's own
  // The line so far (a sentence is at most 82 characters; longer lines are
  // only counted).
  char line_[96] = {};
  size_t length_ = 0;
  bool overlong_ = false;
  bool unreadable_ = false;  // the line holds a byte that is no text
};
