// The command line and the start-up failures, as their bytes reach pipes and
// as the failure looks on a terminal.
#include <optional>

#include <gtest/gtest.h>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using Streams = PipeSession::Streams;

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected:\n" << Visible(expected) << "\nactual:\n" << Visible(actual);
}

::testing::AssertionResult StartsWith(const std::string& actual, const std::string& prefix) {
  // An actual text shorter than the prefix compares unequal, so it fails here without a length
  // check.
  if (actual.compare(0, prefix.size(), prefix) == 0) return ::testing::AssertionSuccess();
  // Shows at most 200 bytes past the prefix, to keep the message short when a whole screen
  // follows.
  return ::testing::AssertionFailure() << "expected to start with:\n"
                                       << Visible(prefix) << "\nactual:\n"
                                       << Visible(actual.substr(0, prefix.size() + 200));
}

// Runs that end on their own, standard input at its end from the start:
// everything goes to the error stream, standard output stays empty.
struct EndingRun {
  const char* name;
  std::vector<std::string> words;
  const char* golden;
  int status;
};

// The run's name stands for it in the test list, not its bytes.
void PrintTo(const EndingRun& run, std::ostream* os) { *os << run.name; }

class EndingRuns : public ::testing::TestWithParam<EndingRun> {};

// Each run is started twice. Separate pipes prove which stream carries the bytes; a shared pipe
// then proves that the same bytes, and no others, arrive when both streams lead to one place.
TEST_P(EndingRuns, WriteExactlyTheGoldenBytesToTheErrorStream) {
  const EndingRun& run = GetParam();
  ScratchDir dir;
  const std::string expected = Golden(run.golden);

  PipeSession separate(Naviko(dir.Path(), run.words), Streams::kSeparate);
  // Closed before the wait, because a run that asks for a key would otherwise wait for input that
  // this test does not send.
  separate.CloseInput();
  EXPECT_EQ(separate.WaitExit(), std::optional<int>(run.status));
  EXPECT_TRUE(SameBytes(separate.Err(), expected));
  EXPECT_TRUE(SameBytes(separate.Out(), ""));

  PipeSession combined(Naviko(dir.Path(), run.words), Streams::kCombined);
  combined.CloseInput();
  EXPECT_EQ(combined.WaitExit(), std::optional<int>(run.status));
  EXPECT_TRUE(SameBytes(combined.Out(), expected));
}

// The last argument turns each run's name into part of the test's name, so names must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, EndingRuns,
    ::testing::Values(EndingRun{"SlashH", {"/h"}, "usage.err", 255},
                      EndingRun{"DashUpperH", {"-H"}, "usage.err", 255},
                      EndingRun{"SlashQuestion", {"/?"}, "usage.err", 255},
                      EndingRun{"SlashHelp", {"/help"}, "usage.err", 255},
                      EndingRun{"LongHelp", {"--help"}, "usage.err", 255},
                      EndingRun{"UnknownOption", {"/x"}, "invalid_option_x.err", 255},
                      EndingRun{"BareWord", {"com1"}, "invalid_option_com1.err", 255},
                      EndingRun{"LoneSlash", {"/"}, "invalid_option_slash.err", 255},
                      EndingRun{"MissingRecordFile", {"/p", "nosuch"}, "record_open_error.err", 255},
                      // Live operation without a port: the key wait finds the input at its end.
                      EndingRun{"NoSerialPort", {}, "no_port.err", 1}),
    [](const ::testing::TestParamInfo<EndingRun>& info) { return std::string(info.param.name); });

// The commands are given in lower and mixed case so that the golden text can show the conversion.
// Screen output follows that text, so standard output is compared only as far as the golden prefix
// reaches.
TEST(CommandLine, ReceiverCommandsAreListedInUpperCaseBeforeTheScreenStarts) {
  ScratchDir dir;
  dir.Write("rec", "");
  const std::vector<std::string> words = {"@abc", "@XyZ", "/p", "rec"};

  const std::string outPrefix = Golden("commands_accepted.out");
  PipeSession separate(Naviko(dir.Path(), words), Streams::kSeparate);
  // The two pipes fill independently, so the wait covers both: the whole prefix on one, and on the
  // other at least 5 bytes, the length of a single "[EOF]".
  ASSERT_TRUE(separate.WaitUntil([&](const PipeSession& s) {
    return s.Out().size() >= outPrefix.size() && s.Err().size() >= 5;
  })) << Visible(separate.Out());
  // Esc ends the replay, which otherwise stays at the end of the record file; the expected exit
  // status is 0.
  ASSERT_TRUE(separate.Send("\x1b"));
  EXPECT_EQ(separate.WaitExit(), 0);
  EXPECT_TRUE(StartsWith(separate.Out(), outPrefix));
  // The error stream carries the end-of-file marks of the empty record file
  // and nothing else.
  const std::string& err = separate.Err();
  // Needed before the loop below, because an empty text would pass it: 0 % 5 is 0.
  ASSERT_FALSE(err.empty());
  // Ten bytes "[EOF][EOF]" pass, while twelve bytes fail on the length alone, before the pieces
  // are compared.
  bool onlyMarks = err.size() % 5 == 0;
  for (size_t at = 0; onlyMarks && at < err.size(); at += 5) onlyMarks = err.compare(at, 5, "[EOF]") == 0;
  EXPECT_TRUE(onlyMarks) << Visible(err.substr(0, 200));

  const std::string combinedPrefix = Golden("commands_accepted.combined");
  PipeSession combined(Naviko(dir.Path(), words), Streams::kCombined);
  // With one shared pipe Out() holds both streams, so its length is the only condition.
  ASSERT_TRUE(combined.WaitUntil([&](const PipeSession& s) { return s.Out().size() >= combinedPrefix.size(); }));
  ASSERT_TRUE(combined.Send("\x1b"));
  EXPECT_EQ(combined.WaitExit(), 0);
  EXPECT_TRUE(StartsWith(combined.Out(), combinedPrefix));
}

TEST(CommandLine, VersionIsTheNameAndVersionOnStandardOutput) {
  ScratchDir dir;
  PipeSession s(Naviko(dir.Path(), {"--version"}), Streams::kSeparate);
  EXPECT_EQ(s.WaitExit(), 0);
  // The std::string comes first so that + joins text; two string literals cannot be added.
  EXPECT_EQ(s.Out(), std::string("naviko ") + NAVIKO_VERSION + "\n");
  EXPECT_EQ(s.Err(), "");
}

// Follows the failure on a terminal from the message to the restored modes. The prompt is awaited
// first, as it comes after the error text that is checked next.
TEST(StartUp, WithoutSerialPortTheTerminalShowsTheErrorAndWaitsForAKey) {
  ScratchDir dir;
  PtySession session(Naviko(dir.Path(), {}, ""));
  ASSERT_TRUE(session.WaitForRow(2, Padded("Press any key to EXIT"))) << session.ScreenText();
  EXPECT_EQ(session.Row(1), Padded("Cannot initialize com port 1"));
  EXPECT_EQ(session.BellCount(), 1);
  // Polled rather than checked once, since the modes may change a moment after the prompt appears.
  EXPECT_TRUE(session.WaitUntil([](const PtySession& s) { return (s.SlaveModes().c_lflag & (ICANON | ECHO)) == 0; }))
      << "the key wait reads the terminal raw, without echo";

  session.Send("x");
  EXPECT_EQ(session.WaitExit(), 1);
  // A blank row below the prompt shows that the typed "x" was not echoed there.
  EXPECT_EQ(session.Row(3), Padded("")) << session.ScreenText();
  termios after = session.SlaveModes();
  // Compared with both bits together; a test for non-zero would pass with only one of them
  // restored.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
}  // namespace e2e
