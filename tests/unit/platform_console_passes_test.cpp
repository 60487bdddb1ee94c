// The console backlog's passes: whether a pass of the program's loop changed
// the screen is told from its bytes, and passes of the same shape are left
// for the model to skip. Against a model that takes every byte at once, the
// verdict of each pass and the screen whenever it is looked at must agree.
#include "platform/machine/console_backlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string RowText(const ConsoleModel& console, int row) {
  return std::string(reinterpret_cast<const char*>(console.Row(row)), ConsoleModel::kColumns);
}

// A screen as a program draws it each pass: literal bytes with fields of
// characters between them ('#' stands for one field character).
struct Template {
  const char* label;
  std::string text;
};

const std::vector<Template>& Templates() {
  static const std::vector<Template> templates = {
      {"status screen", "\x1b[1;1HCOUNT ######\nDATE ##/##/##  TIME ##:##:##(GPS)\t\x1b[K\nSV(CALC)  ## ## ##\x1b[K\n"},
      {"its satellites split another way",
       "\x1b[1;1HCOUNT ######\nDATE ##/##/##  TIME ##:##:##(GPS)\t\x1b[K\nSV(CALC)  ## ##\x1b[K\nSV  ##\x1b[K\n"},
      {"a bell each pass", "\x1b[3;5H#### \a##\x1b[K"},
      {"a cell written twice", "\x1b[4;1H####\r##"},
      {"a scroll", "\x1b[25;70H##########\n"},
      {"a clear", "\x1b[2J##"},
      {"not back where it began", "###\n"},
      {"a tab and a NUL", "\x1b[6;3H#\t#\0##"},
  };
  return templates;
}

std::string Fill(const std::string& text, std::mt19937& random) {
  std::string bytes;
  for (char ch : text) {
    if (ch != '#') {
      bytes += ch;
      continue;
    }
    unsigned pick = random() % 100;
    if (pick < 2) {
      // Now and then a field holds a byte the console acts on.
      static const char kControls[] = {'\n', '\x1b', '\t', '\b', '\r', '\a', '\x01', '\0'};
      bytes += kControls[random() % sizeof kControls];
    } else {
      bytes += pick < 60 ? 'A' : static_cast<char>('0' + random() % 3);  // mostly the same
    }
  }
  return bytes;
}

void ExpectSame(const ConsoleModel& held, const ConsoleModel& whole, const std::string& label) {
  for (int row = 0; row < ConsoleModel::kRows; ++row) {
    ASSERT_EQ(RowText(held, row), RowText(whole, row)) << label << ", row " << row + 1;
  }
  EXPECT_EQ(held.CursorRow(), whole.CursorRow()) << label;
  EXPECT_EQ(held.CursorColumn(), whole.CursorColumn()) << label;
  EXPECT_EQ(held.BellCount(), whole.BellCount()) << label;
  EXPECT_EQ(held.ClearCount(), whole.ClearCount()) << label;
}

struct PassCase {
  const char* label;
  bool keepForHost;  // a pipe: the host takes the bytes now and then
  int looks;         // in a hundred pieces, how many are followed by a look at the model
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.label; }

class ConsolePasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(ConsolePasses, EachPassIsToldAsTheWholeModelTellsIt) {
  const PassCase& c = GetParam();
  std::mt19937 random(20261231);
  for (int round = 0; round < 40; ++round) {
    auto held = std::make_unique<ConsoleBacklog>();
    held->KeepForHost(c.keepForHost);
    ConsoleModel whole;
    whole.TrackWritten(false);
    held->ModelToChange().TrackWritten(false);
    size_t shape = random() % Templates().size();
    for (int pass = 0; pass < 60; ++pass) {
      // The same shape most passes; another one now and then.
      if (random() % 6 == 0) shape = random() % Templates().size();
      const std::string label = std::string("round ") + std::to_string(round) + ", pass " + std::to_string(pass) +
                                " (" + Templates()[shape].label + ")";
      std::string bytes = random() % 10 == 0 ? std::string() : Fill(Templates()[shape].text, random);
      uint64_t before = whole.ChangeCount();
      whole.Write(bytes.data(), bytes.size());
      for (size_t at = 0; at < bytes.size();) {
        size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 20);
        char* room = held->Room(n);
        ASSERT_NE(room, nullptr) << label;
        std::memcpy(room, bytes.data() + at, n);
        held->Commit(n);
        at += n;
        if (static_cast<int>(random() % 100) < c.looks) held->Model();
        if (c.keepForHost && random() % 50 == 0) held->TakeHostBytes();
      }
      ASSERT_EQ(held->EndPass(), whole.ChangeCount() != before) << label;
      if (random() % 8 == 0) ExpectSame(held->Model(), whole, label);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ExpectSame(held->Model(), whole, "round " + std::to_string(round) + ", at the end");
  }
}

INSTANTIATE_TEST_SUITE_P(
    PlatformConsoleBacklog, ConsolePasses,
    ::testing::Values(PassCase{"OnATerminal", false, 0}, PassCase{"OnATerminalLookedAtOften", false, 5},
                      PassCase{"ForAPipe", true, 0}, PassCase{"ForAPipeLookedAtOften", true, 5}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.label); });

// A shape learned once is known again when it comes back, but only from
// where it began: a piece written where the cursor is ends elsewhere at the
// end of a row.
TEST(PlatformConsoleBacklog, AShapeThatComesBackIsKnownOnlyFromWhereItBegan) {
  const char* const passes[] = {
      "\x1b[3;1H", "AB\b\b", "AB\b\b", "CD\b\b", "\x1b[1;1HCOUNT 12\x1b[K", "AB\b\b", "EF\b\b",
      "\x1b[9;79H", "AB\b\b", "AB\b\b", "GH\b\b", "GH\b\b", "\x1b[3;1H", "IJ\b\b", "IJ\b\b",
  };
  auto held = std::make_unique<ConsoleBacklog>();
  ConsoleModel whole;
  whole.TrackWritten(false);
  held->ModelToChange().TrackWritten(false);
  int index = 0;
  for (const char* bytes : passes) {
    const std::string label = std::string("pass ") + std::to_string(++index);
    size_t n = std::strlen(bytes);
    uint64_t before = whole.ChangeCount();
    whole.Write(bytes, n);
    std::memcpy(held->Room(n), bytes, n);
    held->Commit(n);
    ASSERT_EQ(held->EndPass(), whole.ChangeCount() != before) << label;
  }
  ExpectSame(held->Model(), whole, "at the end");
}

// What the host is handed is every byte written, once, whatever the passes
// left for the model.
TEST(PlatformConsoleBacklog, TheHostGetsEveryByteOnceWhateverThePassesSkip) {
  auto held = std::make_unique<ConsoleBacklog>();
  held->KeepForHost(true);
  held->ModelToChange().TrackWritten(false);  // as on the text screen
  std::mt19937 random(7);
  std::string written, handed;
  for (int pass = 0; pass < 2000; ++pass) {
    std::string bytes = Fill(Templates()[pass % 700 < 650 ? 0 : 1].text, random);
    char* room = held->Room(bytes.size());
    if (!room) {
      handed.append(held->HostBytes(), held->HostLength());
      held->TakeHostBytes();
      room = held->Room(bytes.size());
    }
    ASSERT_NE(room, nullptr);
    std::memcpy(room, bytes.data(), bytes.size());
    held->Commit(bytes.size());
    written += bytes;
    held->EndPass();
    if (pass % 97 == 0) {
      handed.append(held->HostBytes(), held->HostLength());
      held->TakeHostBytes();
    }
  }
  handed.append(held->HostBytes(), held->HostLength());
  EXPECT_EQ(handed.size(), written.size());
  EXPECT_TRUE(handed == written);
}

}  // namespace
