// Where the machine meets the host: Ctrl-Z from the terminal is no key but a
// stop, the first bytes on a serial line are told apart (NMEA 0183
// sentences, unreadable bytes, the receiver's own text), and the virtual
// clock's time of day is the time in Japan.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/dos_clock.h"
#include "platform/host/key_decoder.h"
#include "platform/host/line_sniffer.h"

namespace {

TEST(PlatformHostEdges, CtrlZIsAStopAndNoKeyWhereverItComes) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<uint16_t> keys;  // what reaches the program
  } cases[] = {
      {"alone", "\x1a", {}},
      {"between keys", "a\x1a" "b", {0x1e61, 0x3062}},
      {"after ESC", "\x1b\x1a", {KeyDecoder::kEsc}},
      {"inside a sequence", "\x1b[1;\x1a" "c", {0x2e63}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    std::vector<uint16_t> keys;
    decoder.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0,
                 [&keys](uint16_t key) { keys.push_back(key); });
    EXPECT_EQ(keys, c.keys) << c.label;
    EXPECT_TRUE(decoder.TakeSuspend()) << c.label;
    EXPECT_FALSE(decoder.TakeSuspend()) << c.label << ": asked once";
  }
  // Other control keys stay keys.
  KeyDecoder decoder;
  std::vector<uint16_t> keys;
  decoder.Feed(reinterpret_cast<const uint8_t*>("\x19\x01"), 2, 0, [&keys](uint16_t key) { keys.push_back(key); });
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1519, 0x1e01}));
  EXPECT_FALSE(decoder.TakeSuspend());
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(PlatformHostEdges, TheFirstBytesOnALineAreToldApart) {
  using V = LineSniffer::Verdict;
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  const std::string rmc = "$GNRMC,001031.00,A,3539.8000,N,13945.6000,E,0.0,0.0,010124,,,A*4D\r\n";
  const std::string ais = "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n";
  const std::string sony = Repeat("SONY", 1) + std::string(104, '0') + "\r\n";
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += static_cast<char>(0x80 + (i * 37) % 120);
  std::string wrongBaud;  // a few readable bytes among many that are not, and line ends
  for (int i = 0; i < 200; ++i) wrongBaud += (i % 40 == 39) ? '\n' : static_cast<char>(i % 3 ? 0xfe : 'x');
  struct Case {
    const char* label;
    std::string bytes;
    V verdict;
  } cases[] = {
      {"nothing", "", V::kNothing},
      {"a few bytes", "\xff\xfe", V::kNothing},
      {"one sentence", gga, V::kNmea},
      {"any talker", rmc + rmc, V::kNmea},
      {"an encapsulated sentence", ais, V::kNmea},
      {"a sentence cut in two by the start", gga.substr(20) + gga, V::kNmea},
      {"a wrong checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n", V::kText},
      {"no checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", V::kText},
      {"the receiver's own lines", sony + sony, V::kText},
      {"the receiver's lines win over a sentence", gga + sony, V::kText},
      {"noise", noise, V::kGarbage},
      {"a wrong baud rate", wrongBaud, V::kGarbage},
      {"text without a line end, short", std::string(100, 'A'), V::kNothing},
      {"text without a line end, long", std::string(300, 'A'), V::kGarbage},
      {"other text", "hello\r\nworld, this is a modem\r\n", V::kText},
  };
  for (const Case& c : cases) {
    LineSniffer sniffer;
    // In pieces, as reads hand them over.
    for (size_t at = 0; at < c.bytes.size(); at += 7) {
      std::string piece = c.bytes.substr(at, 7);
      sniffer.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    }
    EXPECT_EQ(static_cast<int>(sniffer.Say()), static_cast<int>(c.verdict)) << c.label;
  }
  // Only the first bytes count: sentences after a long stretch of noise are not seen.
  LineSniffer late;
  std::string bytes = Repeat(noise, 20) + gga;
  late.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(late.Bytes(), LineSniffer::kWatched);
  EXPECT_EQ(late.Say(), V::kGarbage);
}

TEST(PlatformHostEdges, TheVirtualClockRunsOnTheTimeInJapan) {
  struct Case {
    int64_t epochSeconds, microseconds;
    int64_t hundredths;
  } cases[] = {
      {0, 0, 9 * 360000},                                   // 1970-01-01 00:00 UTC is 09:00 in Japan
      {15 * 3600, 0, 0},                                    // 15:00 UTC: midnight in Japan
      {15 * 3600 - 1, 990000, 86399 * 100 + 99},            // a hundredth before it
      {1719835200, 0, 21 * 360000},                         // 2024-07-01 12:00 UTC: no daylight saving
      {1704067200 + 23 * 3600 + 30 * 60, 120000, 8 * 360000 + 30 * 6000 + 12},  // 23:30 UTC
      {-3600, 0, 8 * 360000},                               // before the epoch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosClock::JapanHundredths(c.epochSeconds, c.microseconds), c.hundredths) << c.epochSeconds;
  }
}

}  // namespace
