// NMEA 0183 sentences from a byte stream, gathered into fix epochs.
//
// Framing: a sentence runs from "$" to CR or LF and must end in "*hh", the
// exclusive or of the characters between "$" and "*" in hex. One with a
// wrong or missing checksum, a byte that is not printable text, more than
// kMaxSentence characters, or a new "$" before its end is dropped and
// counted; bytes outside sentences are skipped.
//
// Read: GGA, RMC, GSA, GSV and VTG from the talkers GP, GN, GL, GA, GB, BD,
// GQ and GI, NMEA 2.x to 4.11 (the extra fields of later versions, such as
// the system and signal IDs, are accepted). Any other sentence with a right
// checksum is taken for the epochs' pattern and otherwise ignored. Only GPS
// satellites (PRN 1-32 of GP sentences, and of GN sentences whose system ID
// is absent or GPS) are listed.
//
// Epochs: GGA and RMC carry the time; the sentences without one (GSA, GSV,
// VTG) belong to the epoch of the timed sentence before them. An epoch ends
//   - when a sentence comes with another time than the epoch's, or a GGA or
//     RMC comes while the epoch has one already (that sentence begins the
//     next epoch); and, once the receiver's cycle is known,
//   - at once with the cycle's last sentence: the sentence (its address, for
//     GSV the group's last message, and how many of the same came before it
//     in the epoch) that was last before such a change in two epochs in a
//     row. If a sentence with the time of an epoch ended this way comes after
//     it, the cycle has changed: it is learnt anew, and the rest of that
//     epoch is dropped, so that no epoch makes two record lines.
// An epoch that had a GGA or RMC is handed on; others (satellites alone)
// are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/nmea_record.h"

namespace nmea_bridge {

struct NmeaCounts {
  int64_t sentences = 0;    // taken
  int64_t badChecksum = 0;  // dropped: the checksum does not match
  int64_t noChecksum = 0;   // dropped: no "*hh" at the end
  int64_t malformed = 0;    // dropped: a byte that is not text, or fields that cannot be read
  int64_t tooLong = 0;      // dropped: longer than kMaxSentence
  int64_t cut = 0;          // dropped: a new "$" came before the line end
  int64_t epochs = 0;       // epochs handed on
  int64_t Dropped() const { return badChecksum + noChecksum + malformed + tooLong + cut; }
  NmeaCounts& operator+=(const NmeaCounts& other) {
    sentences += other.sentences;
    badChecksum += other.badChecksum;
    noChecksum += other.noChecksum;
    malformed += other.malformed;
    tooLong += other.tooLong;
    cut += other.cut;
    epochs += other.epochs;
    return *this;
  }
};

// "N sentences, N epochs" and what was dropped, for the end of a run.
std::string DescribeCounts(const NmeaCounts& counts);

class NmeaDecoder {
 public:
  // Characters from "$" to the checksum; NMEA allows 82 with the line end,
  // and receivers with many fields (NMEA 4.11) go a little beyond.
  static constexpr size_t kMaxSentence = 160;

  // Takes bytes of the stream; the epochs that ended meanwhile are appended
  // to done.
  void Take(std::string_view bytes, std::vector<EpochReport>& done);
  // The stream ended: a sentence cut short is dropped, and the epoch in
  // progress ends.
  void Finish(std::vector<EpochReport>& done);

  const NmeaCounts& Counts() const { return counts_; }
  // The cycle's last sentence is known, so epochs end without waiting for
  // the next one.
  bool CycleKnown() const { return closing_.has_value(); }

 private:
  // A place in the cycle: the sentence's address ("GPGSV"), whether it ends
  // its group (for GSV), and how many such came before it in the epoch.
  struct Place {
    std::string address;
    bool groupEnd = false;
    int occurrence = 0;
    bool operator==(const Place&) const = default;
  };

  void TakeByte(char c, std::vector<EpochReport>& done);
  void EndSentence(std::vector<EpochReport>& done);
  void TakeSentence(std::string_view body, std::vector<EpochReport>& done);
  void EndEpoch(bool atClosing, std::vector<EpochReport>& done);
  void ResetEpoch();

  NmeaCounts counts_;

  // The sentence being framed.
  bool inSentence_ = false;
  std::string text_;

  // The epoch in progress.
  EpochReport epoch_;
  bool epochStarted_ = false;
  std::optional<int> epochMs_;
  bool hasGga_ = false, hasRmc_ = false, hasGsa_ = false;
  bool noFixSaid_ = false;  // a GGA or RMC of the epoch said there is no fix
  std::optional<double> ggaHdop_;
  std::vector<std::pair<Place, int>> seen_;  // places (occurrence 0) and their counts
  Place last_;

  // The cycle.
  std::optional<Place> closing_;
  std::optional<Place> candidate_;
  int candidateRepeats_ = 0;
  std::optional<int> closedMs_;  // the time of an epoch ended at the closing sentence
  std::optional<int> skipMs_;    // sentences of this time are dropped (the cycle changed)
};

}  // namespace nmea_bridge
