// The keyboard under the program: terminal bytes decoded into PC key code
// words (scan code high, character code low), and the BIOS key buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/devices/bios_keyboard.h"
#include "platform/host/key_decoder.h"

namespace {

struct Arrival {
  int64_t ms;
  std::string bytes;
};

std::string Hex(const std::vector<uint16_t>& keys) {
  std::string text;
  for (uint16_t key : keys) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X ", key);
    text += word;
  }
  return text;
}

std::vector<uint16_t> FeedAll(KeyDecoder& decoder, const Arrival& arrival) {
  std::vector<uint16_t> keys;
  decoder.Feed(reinterpret_cast<const uint8_t*>(arrival.bytes.data()), arrival.bytes.size(), arrival.ms,
               [&keys](uint16_t key) { keys.push_back(key); });
  return keys;
}

struct DecodeCase {
  const char* label;
  std::vector<Arrival> arrivals;
  std::vector<uint16_t> keys;        // handed out while the bytes are fed
  std::vector<uint16_t> afterPause;  // handed out once 50 ms have passed in quiet
};

TEST(PlatformKeyDecoder, TerminalBytesBecomePcKeys) {
  const DecodeCase cases[] = {
      {"s", {{0, "s"}}, {0x1f73}, {}},
      {"S", {{0, "S"}}, {0x1f53}, {}},
      {"a 1 space", {{0, "a1 "}}, {0x1e61, 0x0231, 0x3920}, {}},
      {"Enter", {{0, "\r"}}, {0x1c0d}, {}},
      {"Backspace as DEL", {{0, "\x7f"}}, {0x0e08}, {}},
      {"Backspace as BS", {{0, "\b"}}, {0x0e08}, {}},
      {"Tab", {{0, "\t"}}, {0x0f09}, {}},
      {"lone ESC waits for the pause", {{0, "\x1b"}}, {}, {0x011b}},
      {"Ctrl-C is ESC at once", {{0, "\x03"}}, {0x011b}, {}},
      {"Up", {{0, "\x1b[A"}}, {0x4800}, {}},
      {"Down", {{0, "\x1b[B"}}, {0x5000}, {}},
      {"Right", {{0, "\x1b[C"}}, {0x4d00}, {}},
      {"Left", {{0, "\x1b[D"}}, {0x4b00}, {}},
      {"Up, application mode", {{0, "\x1bOA"}}, {0x4800}, {}},
      {"Down, application mode", {{0, "\x1bOB"}}, {0x5000}, {}},
      {"Right, application mode", {{0, "\x1bOC"}}, {0x4d00}, {}},
      {"Left, application mode", {{0, "\x1bOD"}}, {0x4b00}, {}},
      {"Home", {{0, "\x1b[H\x1bOH\x1b[1~\x1b[7~"}}, {0x4700, 0x4700, 0x4700, 0x4700}, {}},
      {"End", {{0, "\x1b[F\x1bOF\x1b[4~\x1b[8~"}}, {0x4f00, 0x4f00, 0x4f00, 0x4f00}, {}},
      {"Ins Del PgUp PgDn", {{0, "\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}}, {0x5200, 0x5300, 0x4900, 0x5100}, {}},
      {"F1-F4 xterm", {{0, "\x1bOP\x1bOQ\x1bOR\x1bOS"}}, {0x3b00, 0x3c00, 0x3d00, 0x3e00}, {}},
      {"F1-F4 VT220", {{0, "\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}}, {0x3b00, 0x3c00, 0x3d00, 0x3e00}, {}},
      {"F1-F5 Linux console", {{0, "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}},
       {0x3b00, 0x3c00, 0x3d00, 0x3e00, 0x3f00}, {}},
      {"F5-F12", {{0, "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"}},
       {0x3f00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}, {}},
      {"modified cursor keys", {{0, "\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1b[1;5D\x1b[1;5H\x1b[1;2F"}},
       {0x4800, 0x5000, 0x4d00, 0x4b00, 0x4700, 0x4f00}, {}},
      {"ESC ESC", {{0, "\x1b\x1b"}}, {0x011b}, {0x011b}},
      {"ESC then Ctrl-C", {{0, "\x1b\x03"}}, {0x011b, 0x011b}, {}},
      {"ESC then Enter", {{0, "\x1b\r"}}, {0x011b, 0x1c0d}, {}},
      {"Alt-x", {{0, "\x1bx"}}, {0x2d00}, {}},
      {"Alt-x, the letter 30 ms later", {{0, "\x1b"}, {30, "x"}}, {0x2d00}, {}},
      {"ESC, then x 60 ms later", {{0, "\x1b"}, {60, "x"}}, {0x011b, 0x2d78}, {}},
      {"ESC, then an arrow 60 ms later", {{0, "\x1b"}, {60, "\x1b[A"}}, {0x011b, 0x4800}, {}},
      {"unknown CSI dropped", {{0, "\x1b[99~\x1b[5;5Q\x1b[I"}}, {}, {}},
      {"device attributes reply dropped", {{0, "\x1b[?62;4c"}}, {}, {}},
      {"long reply dropped", {{0, "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c"}}, {}, {}},
      {"cursor position reply dropped", {{0, "\x1b[12;40R"}}, {}, {}},
      {"unknown SS3 dropped", {{0, "\x1bOx"}}, {}, {}},
      {"keys after a dropped reply", {{0, "\x1b[?62;4cq\x1b[A"}}, {0x1071, 0x4800}, {}},
      {"letters around an arrow", {{0, "ab\x1b[Ac"}}, {0x1e61, 0x3062, 0x4800, 0x2e63}, {}},
      {"split after ESC", {{0, "\x1b"}, {1, "[A"}}, {0x4800}, {}},
      {"split everywhere", {{0, "\x1b"}, {1, "["}, {2, "1;"}, {3, "5"}, {4, "A"}}, {0x4800}, {}},
      {"split SS3", {{0, "\x1bO"}, {1, "P"}}, {0x3b00}, {}},
      {"split VT220 F12", {{0, "\x1b[2"}, {1, "4~"}}, {0x8600}, {}},
      {"e acute", {{0, "\xc3\xa9"}}, {0x0082}, {}},
      {"u umlaut, split", {{0, "\xc3"}, {1, "\xbc"}}, {0x0081}, {}},
      {"light shade", {{0, "\xe2\x96\x91"}}, {0x00b0}, {}},
  };
  for (const DecodeCase& c : cases) {
    KeyDecoder decoder;
    std::vector<uint16_t> keys;
    for (const Arrival& arrival : c.arrivals) {
      for (uint16_t key : FeedAll(decoder, arrival)) keys.push_back(key);
    }
    EXPECT_EQ(Hex(keys), Hex(c.keys)) << c.label;
    std::vector<uint16_t> later;
    if (uint16_t key = decoder.Expire(c.arrivals.back().ms + KeyDecoder::kLoneEscMs)) later.push_back(key);
    if (uint16_t key = decoder.Finish()) later.push_back(key);
    EXPECT_EQ(Hex(later), Hex(c.afterPause)) << c.label;
  }
}

TEST(PlatformKeyDecoder, LoneEscWaitsFiftyMilliseconds) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.MsUntilExpiry(1000), -1);
  EXPECT_TRUE(FeedAll(decoder, {1000, "\x1b"}).empty());
  EXPECT_EQ(decoder.MsUntilExpiry(1000), 50);
  EXPECT_EQ(decoder.MsUntilExpiry(1030), 20);
  EXPECT_EQ(decoder.Expire(1049), 0);
  EXPECT_EQ(decoder.MsUntilExpiry(1070), 0);
  EXPECT_EQ(decoder.Expire(1050), KeyDecoder::kEsc);
  EXPECT_EQ(decoder.MsUntilExpiry(1050), -1);
  EXPECT_EQ(decoder.Expire(5000), 0);
  EXPECT_EQ(Hex(FeedAll(decoder, {5000, "x"})), Hex({0x2d78}));
}

TEST(PlatformKeyDecoder, EndOfInputTurnsAPendingEscIntoAKey) {
  KeyDecoder decoder;
  FeedAll(decoder, {0, "a\x1b"});
  EXPECT_EQ(decoder.Finish(), KeyDecoder::kEsc);
  EXPECT_EQ(decoder.Finish(), 0);
  // A sequence cut off by the end is no key.
  FeedAll(decoder, {0, "\x1b[1;5"});
  EXPECT_EQ(decoder.Finish(), 0);
  EXPECT_EQ(Hex(FeedAll(decoder, {0, "b"})), Hex({0x3062}));
}

// Ctrl-C and a lone ESC must come through whatever came before them, even a
// sequence start that never got its end (Alt-[ sends ESC [, Alt-O ESC O).
TEST(PlatformKeyDecoder, CtrlCAndLoneEscAfterACutOffSequence) {
  const char* starts[] = {"\x1b[", "\x1bO", "\x1b[1;"};
  const char* follows[] = {"\x03", "\x1b"};
  for (const char* start : starts) {
    for (const char* follow : follows) {
      KeyDecoder decoder;
      std::vector<uint16_t> keys = FeedAll(decoder, {0, start});
      for (uint16_t key : FeedAll(decoder, {200, follow})) keys.push_back(key);
      if (uint16_t key = decoder.Expire(200 + KeyDecoder::kLoneEscMs)) keys.push_back(key);
      std::string label = std::string(start + 1) + " then " + (follow[0] == 3 ? "Ctrl-C" : "ESC");
      EXPECT_EQ(keys.empty() ? 0 : keys.back(), KeyDecoder::kEsc) << label << ", keys: " << Hex(keys);
    }
  }
}

// The answer to the device attributes request, however it arrives, is no
// key; the decoder keeps it for the one who asked. Keys typed around it stay
// keys.
TEST(PlatformKeyDecoder, DeviceAttributesAnswersAreKeptAndAreNoKeys) {
  struct Case {
    const char* label;
    int64_t holdEscUntil;  // the request went out at 0 and the wait for its answer ends here
    std::vector<Arrival> arrivals;
    std::vector<uint16_t> keys;  // handed out while fed, then after a quiet 50 ms
    uint64_t answers;
    std::string answer;
  } cases[] = {
      {"whole", 300, {{10, "\x1b[?62;4c"}}, {}, 1, "\x1b[?62;4c"},
      {"long", 300, {{10, "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c"}}, {}, 1,
       "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c"},
      {"in pieces", 300, {{10, "\x1b"}, {11, "["}, {12, "?6"}, {13, "2;4"}, {14, "c"}}, {}, 1, "\x1b[?62;4c"},
      {"ESC on its own for longer than 50 ms", 300, {{10, "\x1b"}, {200, "[?62;4c"}}, {}, 1, "\x1b[?62;4c"},
      {"late, whole", 300, {{900, "\x1b[?62;4c"}}, {}, 1, "\x1b[?62;4c"},
      {"late, in pieces", 300, {{900, "\x1b[?62"}, {960, ";4c"}}, {}, 1, "\x1b[?62;4c"},
      {"begun in time, ended late", 300, {{250, "\x1b[?62;"}, {700, "4c"}}, {}, 1, "\x1b[?62;4c"},
      {"8-bit CSI", 300, {{10, "\x9b?62;4c"}}, {}, 1, "\x1b[?62;4c"},
      {"8-bit CSI written as UTF-8", 300, {{10, "\xc2\x9b?62;4c"}}, {}, 1, "\x1b[?62;4c"},
      {"keys before and after", 300, {{10, "m\x1b[?62;22cq"}}, {0x326d, 0x1071}, 1, "\x1b[?62;22c"},
      {"ESC right after", 300, {{10, "\x1b[?1;2c\x1b"}}, {0x011b}, 1, "\x1b[?1;2c"},
      {"the second of two", 300, {{10, "\x1b[?1;2c"}, {20, "\x1b[?62;4c"}}, {}, 2, "\x1b[?62;4c"},
      {"a colon inside", 300, {{10, "\x1b[?62:4c"}}, {}, 1, "\x1b[?62:4c"},
      {"cut off by another", 300, {{10, "\x1b[?62;4\x1b[?1;2c"}}, {}, 1, "\x1b[?1;2c"},
      {"cut off, then ESC", 300, {{10, "\x1b[?62;4"}, {400, "\x1b"}}, {0x011b}, 0, ""},
      {"cut off, a key a second later", 300, {{10, "\x1b[?62;4"}, {1010, "m"}}, {0x326d}, 0, ""},
      // A letter soon after is taken for the end of the answer: lost, but no
      // byte of the answer becomes a key.
      {"cut off, a key soon after", 300, {{10, "\x1b[?62;4"}, {500, "m"}}, {}, 0, ""},
      {"secondary attributes", 300, {{10, "\x1b[>1;4c"}}, {}, 0, ""},
      {"no private mark", 300, {{10, "\x1b[62;4c"}}, {}, 0, ""},
      {"longer than any terminal's", 300, {{10, "\x1b[?" + std::string(200, '1') + "c"}}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.HoldLoneEscUntil(c.holdEscUntil);
    std::vector<uint16_t> keys;
    for (const Arrival& arrival : c.arrivals) {
      // The machine looks for a lone ESC between reads.
      if (uint16_t key = decoder.Expire(arrival.ms)) keys.push_back(key);
      for (uint16_t key : FeedAll(decoder, arrival)) keys.push_back(key);
    }
    int64_t end = std::max(c.arrivals.back().ms, c.holdEscUntil) + KeyDecoder::kLoneEscMs;
    if (uint16_t key = decoder.Expire(end)) keys.push_back(key);
    EXPECT_EQ(Hex(keys), Hex(c.keys)) << c.label;
    EXPECT_EQ(decoder.DeviceAttributesAnswers(), c.answers) << c.label;
    EXPECT_EQ(std::string(decoder.DeviceAttributes()), c.answer) << c.label;
  }
}

TEST(PlatformKeyDecoder, ALoneEscWaitsForTheAnswerWhileItIsDue) {
  KeyDecoder decoder;
  decoder.HoldLoneEscUntil(300);
  FeedAll(decoder, {100, "\x1b"});
  EXPECT_EQ(decoder.MsUntilExpiry(100), 200);
  EXPECT_EQ(decoder.Expire(299), 0);
  EXPECT_EQ(decoder.Expire(300), KeyDecoder::kEsc);

  // Once the answer is in, ESC is a key after 50 ms again.
  decoder.HoldLoneEscUntil(1300);
  FeedAll(decoder, {1010, "\x1b[?1;2c\x1b"});
  EXPECT_EQ(decoder.MsUntilExpiry(1010), 50);
  EXPECT_EQ(decoder.Expire(1060), KeyDecoder::kEsc);
}

TEST(PlatformBiosKeyboard, HoldsFifteenKeysAndPeekDoesNotTake) {
  BiosKeyboard keyboard;
  EXPECT_TRUE(keyboard.Empty());
  EXPECT_EQ(keyboard.Peek(), 0);
  for (uint16_t key = 1; key <= 15; ++key) EXPECT_TRUE(keyboard.Push(0x1e00 + key)) << key;
  EXPECT_FALSE(keyboard.Push(0x1e10));  // the 16th
  EXPECT_EQ(keyboard.Peek(), 0x1e01);
  EXPECT_EQ(keyboard.Peek(), 0x1e01);
  EXPECT_EQ(keyboard.Take(), 0x1e01);
  // A taken key frees a slot; the ring goes on around its end.
  EXPECT_TRUE(keyboard.Push(0x1e20));
  EXPECT_FALSE(keyboard.Push(0x1e21));
  for (uint16_t key = 2; key <= 15; ++key) EXPECT_EQ(keyboard.Take(), 0x1e00 + key);
  EXPECT_EQ(keyboard.Peek(), 0x1e20);
  EXPECT_EQ(keyboard.Take(), 0x1e20);
  EXPECT_TRUE(keyboard.Empty());
  EXPECT_EQ(keyboard.Take(), 0);
}

}  // namespace
