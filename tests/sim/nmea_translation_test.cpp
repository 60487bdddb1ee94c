// The bridge's translation: NMEA 0183 sentences and gpsd's reports in, the
// record lines the receiver would have sent out, field by field; and what
// the NMEA stream's faults do to them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/nmea_text.h"
#include "tests/sim/record_check.h"
#include "wire/gpsd_reports.h"
#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"

namespace {

using nmea_bridge::EpochReport;
using nmea_bridge::NmeaDecoder;
using nmea_bridge::RecordMaker;
using nmea_text::GpsEpoch;
using nmea_text::Sentence;
using nmea_text::Sentences;

// The record lines of a whole stream, its end included.
std::vector<std::string> Records(const std::string& stream, NmeaDecoder& decoder) {
  std::vector<EpochReport> reports;
  decoder.Take(stream, reports);
  decoder.Finish(reports);
  RecordMaker maker;
  std::vector<std::string> lines;
  for (const EpochReport& r : reports) lines.push_back(maker.Line(r));
  return lines;
}

std::vector<std::string> Records(const std::string& stream) {
  NmeaDecoder decoder;
  return Records(stream, decoder);
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text expected at a column of the last record line.
struct Field {
  int column;
  std::string text;
};

struct TranslationCase {
  const char* name;
  std::vector<std::string> bodies;  // sentences of the stream, without "$" and checksum
  std::vector<Field> fields;        // in the last record
  size_t records = 1;
};
void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, PutsEachFieldInItsColumns) {
  const TranslationCase& c = GetParam();
  std::vector<std::string> lines = Records(Sentences(c.bodies));
  ASSERT_EQ(lines.size(), c.records);
  const std::string& line = lines.back();
  EXPECT_EQ(sim_test::RecordLayoutProblem(line), "") << line;
  for (const Field& f : c.fields) {
    EXPECT_EQ(line.substr(static_cast<size_t>(f.column), f.text.size()), f.text)
        << "column " << f.column << " of\n" << line;
  }
}

// Two epochs: the first sets what the second (a fix or not) repeats.
std::vector<std::string> AfterAFix(std::vector<std::string> second) {
  return Join(GpsEpoch(0), second);
}

const std::string kT1 = nmea_text::TimeField(1);

INSTANTIATE_TEST_SUITE_P(
    Bridge, Translation,
    ::testing::Values(
        TranslationCase{"a GPS receiver's cycle",
                        GpsEpoch(0),
                        {{0, "SONY"},
                         {6, "250612"},   // year, month, day
                         {12, "0031500"},  // a digit: UTC
                         {19, "N3540000E13945000"},
                         {36, "00040"},  // 40.2 m
                         {41, "012270"},  // 6.5 kn, 270 degrees
                         {60, "C4"},  // PDOP 2.1 of a 3D fix: the code of 3
                         // used first, in the order of the GSA; then the tracked
                         // by strength; 32 has no signal and is left out
                         {63, "B40F M35F W44F a25T E20T @00S @00S @00S "}}},
        TranslationCase{"tenths of arc seconds, rounded, carried, south and west",
                        {"GPGGA,031500,3351.12345,S,15112.99999,W,1,05,1.0,3.0,M,,,,",
                         "GPRMC,031500,A,3351.12345,S,15112.99999,W,0.0,,311299,,"},
                        // 51.12345' = 51' 07.407"; 12.99999' = 12' 59.9994" = 13' 00.0"
                        {{6, "991231"}, {19, "S3351074W15113000"}, {41, "000000"}}},
        TranslationCase{"carried up to the pole; half a tenth rounds up",
                        {"GPGGA,000000,8959.99999,N,17959.9925,E,1,05,1.0,0,M,,,,",
                         "GPRMC,000000,A,8959.99999,N,17959.9925,E,0,0,010100,,"},
                        // 59.99999' = 59' 59.9994"; 59.9925' = 59' 59.55"
                        {{19, "N9000000E17959596"}}},
        TranslationCase{"the altitude: below sea level and rounded",
                        {"GPGGA,120000.50,3540.0,N,13945.0,E,2,08,0.9,-12.6,M,39.1,M,1.0,0001"},
                        {{13, "120000"}, {36, "-0013"}, {60, "A3"}}},
        TranslationCase{"speed and course from RMC: knots to km/h, rounded",
                        {"GPRMC,235959.999,A,3540.0,N,13945.0,E,100.0,359.6,010126,7.6,W,A"},
                        {{6, "260101"}, {13, "235959"}, {41, "185000"}}},
        // 57 kn is 105.56 km/h (105.45 with a knot of 1.85 km/h).
        TranslationCase{"a knot is 1.852 km/h",
                        {"GPRMC,031500,A,3540.0,N,13945.0,E,57.0,90.0,120625,,,A"},
                        {{41, "106090"}}},
        TranslationCase{"speed and course from VTG when there is no RMC",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,08,0.9,40,M,,,,",
                         "GPVTG,91.4,T,84.0,M,2.7,N,5.0,K,A"},
                        {{41, "005091"}}},
        TranslationCase{"RMC's speed and course before VTG's",
                        {"GPRMC,031500,A,3540.0,N,13945.0,E,2.7,91.4,120625,,,A",
                         "GPVTG,10.0,T,,M,50.0,N,92.6,K,A"},
                        {{41, "005091"}}},
        TranslationCase{"a course not given keeps the one before",
                        AfterAFix({"GPRMC," + kT1 + ",A,3540.0,N,13945.0,E,0.0,,120625,,,A"}),
                        {{41, "000270"}, {36, "00040"}},
                        2},
        TranslationCase{"a 2D fix: GSA's HDOP, kind 3",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,03,1.1,40,M,,,,",
                         "GPGSA,A,2,02,13,23,,,,,,,,,,2.1,1.1,1.8"},
                        {{60, "B3"}}},
        TranslationCase{"no GSA: GGA's HDOP, kind 3",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,08,4.0,40,M,,,,"},
                        {{60, "D3"}}},
        TranslationCase{"no DOP at all",
                        {"GPRMC,031500,A,3540.0,N,13945.0,E,0,0,120625,,"},
                        {{60, "P3"}}},
        TranslationCase{"more than eight satellites: the used ones first, the strongest tracked",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,06,1.0,40,M,,,,",
                         "GPGSA,A,3,31,01,24,25,08,,,,,,,,1.5,1.0,1.1",
                         "GPGSV,3,1,11,01,45,100,40,24,30,200,35,25,60,300,44,08,10,050,20",
                         "GPGSV,3,2,11,31,20,120,,02,05,010,12,03,05,010,47,04,05,010,33",
                         "GPGSV,3,3,11,05,05,010,30,06,05,010,31,07,05,010,29"},
                        // 31 is used but not heard: level 00
                        {{63, "g00F A40F X35F a44F H20F C47T D33T F31T "}}},
        TranslationCase{"satellites that are not GPS satellites are left out",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,06,1.0,40,M,,,,",
                         "GPGSA,A,3,02,33,46,193,,,,,,,,,1.5,1.0,1.1",
                         // SBAS 33 and 46, QZSS 193 under GP; GLONASS and BeiDou under their own
                         "GPGSV,2,1,05,02,45,100,40,33,30,200,35,46,60,300,44,193,10,050,20",
                         "GPGSV,2,2,05,12,20,120,22",
                         "GLGSV,1,1,02,03,45,100,40,04,30,200,35",
                         "BDGSV,1,1,01,05,45,100,40"},
                        {{63, "B40F L22T @00S "}}},

        // No fix: a blank latitude hemisphere, the last fix's position,
        // speed 0, DOP 99 of kind 3, nothing used.
        TranslationCase{"GGA quality 0",
                        AfterAFix({"GPGGA," + kT1 + ",3541.0,N,13946.0,E,0,00,,,M,,,,",
                                   "GPGSV,1,1,01,02,45,100,40"}),
                        {{13, "031501 3540000E13945000"}, {41, "000270"}, {60, "P3"}, {63, "B40T @00S"}},
                        2},
        TranslationCase{"RMC status V",
                        AfterAFix({"GPRMC," + kT1 + ",V,3541.0,N,13946.0,E,6.5,90.0,120625,,,N"}),
                        {{19, " 3540000E13945000"}, {41, "000270"}},
                        2},
        TranslationCase{"RMC status A, but its mode says no fix",
                        {"GPRMC,031500,A,3540.0,N,13945.0,E,6.5,90.0,120625,,,N"},
                        {{19, " "}}},
        TranslationCase{"GGA with a fix, RMC of the same epoch without",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,08,1.1,40,M,,,,",
                         "GPRMC,031500,V,3540.0,N,13945.0,E,,,120625,,,N"},
                        {{19, " "}}},
        TranslationCase{"a cold start: nothing known, no time",
                        {"GPGGA,,,,,,0,00,99.99,,,,,,", "GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99",
                         "GPRMC,,V,,,,,,,,,,N"},
                        {{6, "000000"}, {13, "000000 0000000E00000000"}, {60, "P3"}}},

        // Talkers of other constellations and the fields of NMEA 4.10/4.11.
        TranslationCase{"a multi-constellation receiver (NMEA 4.11)",
                        {"GNRMC,031500.00,A,3540.00000,N,13945.00000,E,6.5,270.0,120625,,,A,V",
                         "GNGGA,031500.00,3540.00000,N,13945.00000,E,1,12,0.8,40.2,M,39.1,M,,",
                         "GNGSA,A,3,02,13,,,,,,,,,,,1.4,0.8,1.1,1",
                         "GNGSA,A,3,70,71,,,,,,,,,,,1.4,0.8,1.1,2",
                         "GNGSA,A,3,05,11,,,,,,,,,,,1.4,0.8,1.1,3",  // Galileo 5 and 11
                         "GNGSA,A,3,09,,,,,,,,,,,,1.4,0.8,1.1,4",
                         "GPGSV,1,1,03,02,45,100,40,13,30,200,35,07,60,300,28,1",
                         "GLGSV,1,1,02,70,45,100,40,71,30,200,35,1",
                         "GAGSV,1,1,02,05,45,100,41,11,30,200,36,7",
                         "GBGSV,1,1,01,09,45,100,39,1"},
                        {{19, "N3540000"}, {60, "B4"}, {63, "B40F M35F G28T @00S "}}},
        TranslationCase{"GPS L1 and L5 of the same satellites: one entry each, the stronger",
                        {"GPGGA,031500,3540.0,N,13945.0,E,1,08,1.1,40,M,,,,",
                         "GPGSV,1,1,02,02,45,100,30,13,30,200,35,1",
                         "GPGSV,1,1,02,02,45,100,44,13,30,200,25,8"},
                        {{63, "B44T M35T @00S "}}},
        TranslationCase{"GN GSA of NMEA 4.0 (no system ID): GPS are PRN 1-32",
                        {"GNGGA,031500,3540.0,N,13945.0,E,1,08,1.1,40,M,,,,",
                         "GNGSA,A,3,02,66,13,,,,,,,,,,2.1,1.1,1.8"},
                        {{63, "B00F M00F @00S "}}}));

// The DOP code letter: the smallest code whose value in the program's table
// ("@" 0, "A".."J" 1-10, "K" 12, "L" 15, "M" 20, "N" 30, "O" 50, "P" 99) is
// not below the DOP.
TEST(BridgeDop, IsTheSmallestCodeNotBelowIt) {
  const std::pair<const char*, char> cases[] = {
      {"0.0", '@'}, {"0.5", 'A'}, {"1.0", 'A'}, {"1.01", 'B'}, {"2.1", 'C'}, {"9.99", 'J'},
      {"10.0", 'J'}, {"10.1", 'K'}, {"12.0", 'K'}, {"12.5", 'L'}, {"15", 'L'}, {"19.9", 'M'},
      {"20.01", 'N'}, {"30", 'N'}, {"49.9", 'O'}, {"50.1", 'P'}, {"99.99", 'P'}, {"250", 'P'},
  };
  for (const auto& [pdop, code] : cases) {
    std::vector<std::string> lines =
        Records(Sentences({"GPGGA,031500,3540.0,N,13945.0,E,1,08,1.1,40,M,,,,",
                           "GPGSA,A,3,02,13,23,05,,,,,,,,," + std::string(pdop) + ",1.1,1.8"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(60, 2), (std::string{code, '4'})) << "PDOP " << pdop;
  }
}

// ---------------------------------------------------------------------------
// The stream's faults

struct FaultCase {
  const char* name;
  std::string stream;
  std::vector<Field> fields;  // in the one record line
  nmea_bridge::NmeaCounts counts;  // sentences and what was dropped (epochs: 1)
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StreamFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StreamFault, DropsTheSentenceAndCountsIt) {
  const FaultCase& c = GetParam();
  NmeaDecoder decoder;
  std::vector<std::string> lines = Records(c.stream, decoder);
  ASSERT_EQ(lines.size(), 1u);
  for (const Field& f : c.fields) {
    EXPECT_EQ(lines[0].substr(static_cast<size_t>(f.column), f.text.size()), f.text)
        << "column " << f.column << " of\n" << lines[0];
  }
  const nmea_bridge::NmeaCounts& n = decoder.Counts();
  EXPECT_EQ(n.sentences, c.counts.sentences);
  EXPECT_EQ(n.badChecksum, c.counts.badChecksum);
  EXPECT_EQ(n.noChecksum, c.counts.noChecksum);
  EXPECT_EQ(n.malformed, c.counts.malformed);
  EXPECT_EQ(n.tooLong, c.counts.tooLong);
  EXPECT_EQ(n.cut, c.counts.cut);
  EXPECT_EQ(n.epochs, 1);
}

nmea_bridge::NmeaCounts Counted(int64_t sentences, int64_t badChecksum, int64_t noChecksum,
                                int64_t malformed, int64_t tooLong, int64_t cut) {
  nmea_bridge::NmeaCounts c;
  c.sentences = sentences, c.badChecksum = badChecksum, c.noChecksum = noChecksum;
  c.malformed = malformed, c.tooLong = tooLong, c.cut = cut;
  return c;
}

const std::string kGga = Sentence("GPGGA,031500,3540.0,N,13945.0,E,1,08,1.1,40.2,M,,,,");
const std::string kRmc = Sentence("GPRMC,031500,A,3540.0,N,13945.0,E,6.5,270.0,120625,,,A");

std::string WithChecksum(const std::string& sentence, const std::string& checksum) {
  size_t star = sentence.find('*');
  return sentence.substr(0, star) + checksum + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, StreamFault,
    ::testing::Values(
        // Without the GGA the record has no altitude.
        FaultCase{"a wrong checksum", WithChecksum(kGga, "*00") + kRmc, {{36, "00000012"}},
                  Counted(1, 1, 0, 0, 0, 0)},
        FaultCase{"no checksum", WithChecksum(kGga, "") + kRmc, {{36, "00000"}},
                  Counted(1, 0, 1, 0, 0, 0)},
        FaultCase{"a checksum of one digit", WithChecksum(kGga, "*5") + kRmc, {{36, "00000"}},
                  Counted(1, 0, 1, 0, 0, 0)},
        FaultCase{"a checksum in lower case is right",
                  "$GPGSV,2,2,06,25,20,120,25,32,05,010,*7b\r\n" + kGga + kRmc, {{36, "00040"}},
                  Counted(3, 0, 0, 0, 0, 0)},
        FaultCase{"cut short by the next sentence", kGga.substr(0, 30) + kRmc, {{36, "00000"}},
                  Counted(1, 0, 0, 0, 0, 1)},
        FaultCase{"binary bytes in a sentence", kGga.substr(0, 20) + std::string("\x00\xff\x80", 3) +
                                                    kGga.substr(20) + kRmc,
                  {{36, "00000"}}, Counted(1, 0, 0, 1, 0, 0)},
        FaultCase{"binary bytes between sentences", std::string("\xb5\x62\x01\x07\x00\x00", 6) + kGga +
                                                        std::string("\x00\r\n\xff", 4) + kRmc,
                  {{36, "00040"}}, Counted(2, 0, 0, 0, 0, 0)},
        FaultCase{"an over-long line", "$GPGGA," + std::string(400, '1') + "\r\n" + kGga + kRmc,
                  {{36, "00040"}}, Counted(2, 0, 0, 0, 1, 0)},
        FaultCase{"a field that is not a number", Sentence("GPGGA,031500,3540.0,N,13945.0,E,1,08,1.1,4O.2,M,,,,") + kRmc,
                  {{36, "00000"}}, Counted(1, 0, 0, 1, 0, 0)},
        FaultCase{"minutes of 60", Sentence("GPGGA,031500,3560.0,N,13945.0,E,1,08,1.1,40.2,M,,,,") + kRmc,
                  {{36, "00000"}}, Counted(1, 0, 0, 1, 0, 0)},
        FaultCase{"a latitude without its hemisphere", Sentence("GPGGA,031500,3540.0,,13945.0,E,1,08,1.1,40.2,M,,,,") + kRmc,
                  {{36, "00000"}}, Counted(1, 0, 0, 1, 0, 0)},
        FaultCase{"too few fields", Sentence("GPGGA,031500,3540.0,N,13945.0,E,1") + kRmc,
                  {{36, "00000"}}, Counted(1, 0, 0, 1, 0, 0)},
        FaultCase{"proprietary and unknown sentences are taken and ignored",
                  Sentence("PUBX,00,031500.00,3540.0,N") + Sentence("GPZDA,031500,12,06,2025,,") + kGga + kRmc,
                  {{36, "00040"}}, Counted(4, 0, 0, 0, 0, 0)},
        FaultCase{"a stream that ends in a sentence", kGga + kRmc + "$GPGSA,A,3,02", {{36, "00040"}},
                  Counted(2, 0, 0, 0, 0, 1)}));

// ---------------------------------------------------------------------------
// Epochs

// Feeds the stream a sentence at a time and notes after which sentence (its
// index) each record line came.
std::vector<size_t> RecordsAfter(const std::vector<std::string>& bodies, NmeaDecoder& decoder) {
  std::vector<size_t> after;
  std::vector<EpochReport> reports;
  for (size_t i = 0; i < bodies.size(); ++i) {
    decoder.Take(Sentence(bodies[i]), reports);
    for (size_t k = 0; k < reports.size(); ++k) after.push_back(i);
    reports.clear();
  }
  return after;
}

std::vector<std::string> Cycles(int count, std::vector<std::string> (*epoch)(int)) {
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) all = Join(all, epoch(i));
  return all;
}

TEST(BridgeEpochs, EndAtTheCyclesLastSentenceOnceTheCycleIsKnown) {
  NmeaDecoder decoder;
  // Five sentences a cycle: the first epochs end when the next one begins
  // (at its GGA); from the third change of time on, the cycle's last
  // sentence (RMC) ends its epoch at once.
  std::vector<size_t> after = RecordsAfter(Cycles(5, GpsEpoch), decoder);
  EXPECT_EQ(after, (std::vector<size_t>{5, 10, 14, 19, 24}));
  EXPECT_TRUE(decoder.CycleKnown());
}

// An MTK-like order: RMC first, GSV last in groups of changing size.
std::vector<std::string> RmcFirstEpoch(int seconds) {
  std::string t = nmea_text::TimeField(seconds);
  std::vector<std::string> e = {
      "GPRMC," + t + ",A,3540.0,N,13945.0,E,0.1,,120625,,,A",
      "GPVTG,,T,,M,0.1,N,0.2,K,A",
      "GPGGA," + t + ",3540.0,N,13945.0,E,1,05,1.0,40,M,,,,",
      "GPGSA,A,3,02,13,23,05,,,,,,,,,1.5,1.0,1.1",
  };
  if (seconds % 2) {
    e.push_back("GPGSV,1,1,04,02,45,100,40,13,30,200,35,23,60,300,44,05,10,050,20");
  } else {
    e.push_back("GPGSV,2,1,05,02,45,100,40,13,30,200,35,23,60,300,44,05,10,050,20");
    e.push_back("GPGSV,2,2,05,25,45,100,40");
  }
  return e;
}

TEST(BridgeEpochs, TheLastMessageOfAGsvGroupEndsTheCycleWhateverItsSize) {
  NmeaDecoder decoder;
  std::vector<std::string> stream = Cycles(6, RmcFirstEpoch);
  std::vector<size_t> after = RecordsAfter(stream, decoder);
  // The first two end at the next RMC (indexes 6 and 11), the others at
  // the last GSV of their group.
  EXPECT_EQ(after, (std::vector<size_t>{6, 11, 16, 21, 27, 32}));
}

TEST(BridgeEpochs, ACycleThatChangesIsLearntAnewWithoutATwiceSentEpoch) {
  // Three cycles whose last sentence is RMC, then RMC moves to the front.
  std::vector<std::string> stream = Cycles(4, GpsEpoch);
  for (int s = 4; s < 9; ++s) stream = Join(stream, RmcFirstEpoch(s));
  std::vector<std::string> lines = Records(Sentences(stream));
  std::vector<std::string> times;
  for (const std::string& line : lines) times.push_back(line.substr(13, 6));
  // Epoch 4 ended early at its RMC; the rest of it is dropped, not sent
  // as a record of its own.
  EXPECT_EQ(times, (std::vector<std::string>{"031500", "031501", "031502", "031503", "031504",
                                             "031505", "031506", "031507", "031508"}));
}

TEST(BridgeEpochs, FiveAnEpochSecondAreEpochsOfTheirOwn) {
  std::vector<std::string> stream;
  for (const char* fraction : {".00", ".20", ".40", ".60", ".80"}) {
    std::string t = nmea_text::TimeField(0, fraction);
    stream.push_back("GNRMC," + t + ",A,3540.0,N,13945.0,E,6.5,270.0,120625,,,A");
    stream.push_back("GNGGA," + t + ",3540.0,N,13945.0,E,1,08,1.1,40.2,M,,,,");
  }
  EXPECT_EQ(Records(Sentences(stream)).size(), 5u);
}

TEST(BridgeEpochs, WithoutTimesASecondGgaBeginsTheNextEpoch) {
  std::vector<std::string> stream;
  for (int i = 0; i < 4; ++i) {
    stream.push_back("GPGGA,,,,,,0,00,99.99,,,,,,");
    stream.push_back("GPGSV,1,1,00");
    stream.push_back("GPRMC,,V,,,,,,,,,,N");
  }
  NmeaDecoder decoder;
  EXPECT_EQ(RecordsAfter(stream, decoder), (std::vector<size_t>{3, 6, 8, 11}));
}

TEST(BridgeEpochs, SatellitesAloneMakeNoRecord) {
  EXPECT_TRUE(Records(Sentences({"GPGSA,A,1,,,,,,,,,,,,,,,", "GPGSV,1,1,01,02,45,100,40"})).empty());
}

// ---------------------------------------------------------------------------
// gpsd

std::vector<std::string> GpsdRecords(const std::vector<std::string>& jsonLines,
                                     nmea_bridge::GpsdReports& reports) {
  RecordMaker maker;
  std::vector<std::string> lines;
  for (const std::string& json : jsonLines) {
    EpochReport report;
    if (reports.TakeLine(json, report)) lines.push_back(maker.Line(report));
  }
  return lines;
}

const std::string kSky =
    R"({"class":"SKY","device":"/dev/pts/5","vdop":1.80,"hdop":1.10,"pdop":2.10,"satellites":[)"
    R"({"PRN":2,"el":45.0,"az":100.0,"ss":40.0,"used":true,"gnssid":0,"svid":2},)"
    R"({"PRN":13,"el":30.0,"az":200.0,"ss":35.0,"used":true,"gnssid":0,"svid":13},)"
    R"({"PRN":73,"el":30.0,"az":200.0,"ss":38.0,"used":true,"gnssid":6,"svid":9},)"
    R"({"PRN":5,"el":10.0,"az":50.0,"ss":20.0,"used":false,"gnssid":2,"svid":5},)"
    R"({"PRN":25,"el":20.0,"az":120.0,"ss":25.0,"used":false,"gnssid":0,"svid":25},)"
    R"({"PRN":32,"el":5.0,"az":10.0,"ss":0.0,"used":false,"gnssid":0,"svid":32}]})";

std::string Tpv(const std::string& fields) {
  return R"({"class":"TPV","device":"/dev/pts/5",)" + fields + "}";
}

TEST(BridgeGpsd, TpvAndSkyMakeTheRecord) {
  nmea_bridge::GpsdReports reports;
  std::vector<std::string> lines = GpsdRecords(
      {R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})", kSky,
       Tpv(R"("mode":3,"time":"2025-06-12T03:15:05.000Z","lat":35.666666667,"lon":139.75,)"
           R"("altHAE":79.3,"altMSL":40.2,"alt":79.3,"track":270.0,"speed":3.344)")},
      reports);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(sim_test::RecordLayoutProblem(lines[0]), "") << lines[0];
  EXPECT_EQ(lines[0].substr(6, 13), "2506120031505");
  EXPECT_EQ(lines[0].substr(19, 17), "N3540000E13945000");
  // The height above sea level (altMSL) before "alt", which gpsd no longer
  // defines (here it is the ellipsoid's); 3.344 m/s is 12.04 km/h.
  EXPECT_EQ(lines[0].substr(36, 11), "00040012270");
  EXPECT_EQ(lines[0].substr(60, 2), "C4");
  EXPECT_EQ(lines[0].substr(63, 20), "B40F M35F a25T @00S ");  // only GPS
}

TEST(BridgeGpsd, ReportCases) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Field> fields;  // of the last record
    size_t records;
  };
  const Case cases[] = {
      {"a 2D fix: HDOP",
       {kSky, Tpv(R"("mode":2,"time":"2025-06-12T03:15:05Z","lat":-33.5,"lon":-151.25,"alt":12.0)")},
       {{19, "S3330000W15115000"}, {36, "00012"}, {60, "B3"}},
       1},
      {"mode 1: no fix",
       {kSky, Tpv(R"("mode":1,"time":"2025-06-12T03:15:06.000Z")")},
       {{13, "031506 "}, {60, "P3"}, {63, "B40T M35T a25T"}},
       1},
      {"no time: the fields before stay",
       {Tpv(R"("mode":0)")},
       {{6, "0000000000000 "}},
       1},
      {"the same time again is skipped",
       {Tpv(R"("mode":3,"time":"2025-06-12T03:15:05.000Z","lat":35.5,"lon":139.5,"altMSL":1)"),
        Tpv(R"("mode":3,"time":"2025-06-12T03:15:05.000Z","lat":35.5,"lon":139.5,"altMSL":2)"),
        Tpv(R"("mode":3,"time":"2025-06-12T03:15:06.000Z","lat":35.5,"lon":139.5,"altMSL":3)")},
       {{36, "00003"}},
       2},
      {"another device's reports are ignored",
       {Tpv(R"("mode":3,"time":"2025-06-12T03:15:05.000Z","lat":35.5,"lon":139.5,"altMSL":1)"),
        R"({"class":"TPV","device":"/dev/ttyUSB1","mode":3,"time":"2025-06-12T03:15:06.000Z","lat":1,"lon":1})"},
       {{36, "00001"}},
       1},
      {"what is not JSON, or of the wrong type, is ignored",
       {"{\"class\":\"TPV\",", "[1,2,3]", "\"TPV\"", "", "\x01\xff{}",
        Tpv(R"("mode":"3","time":20250612,"lat":"35.5","lon":139.5,"speed":-1,"track":400)")},
       {{6, "000000"}, {19, " "}, {41, "000000"}},
       1},
  };
  for (const Case& c : cases) {
    nmea_bridge::GpsdReports reports;
    std::vector<std::string> lines = GpsdRecords(c.lines, reports);
    ASSERT_EQ(lines.size(), c.records) << c.name;
    for (const Field& f : c.fields) {
      EXPECT_EQ(lines.back().substr(static_cast<size_t>(f.column), f.text.size()), f.text)
          << c.name << ": column " << f.column << " of\n" << lines.back();
    }
  }
}

TEST(BridgeGpsd, TimesAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    int msOfDay;
  };
  const Case cases[] = {
      {"2025-06-12T03:15:05.000Z", true, 11705000},
      {"2025-06-12T03:15:05Z", true, 11705000},
      {"2025-06-12T23:59:60.5Z", true, 86400500},
      {"2025-06-12T03:15:05.123456789Z", true, 11705123},
      {"2025-06-12T03:15:05.Z", false, 0},
      {"2025-06-12T03:15:05", false, 0},
      {"2025-06-12 03:15:05Z", false, 0},
      {"2025-13-12T03:15:05Z", false, 0},
      {"2025-06-12T24:00:00Z", false, 0},
      {"2025-06-12T03:15:05+09:00", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    nmea_bridge::Date date;
    int ms = 0;
    EXPECT_EQ(nmea_bridge::ReadGpsdTime(c.text, date, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.msOfDay) << c.text;
      EXPECT_EQ(date, (nmea_bridge::Date{2025, 6, 12})) << c.text;
    }
  }
}

}  // namespace
