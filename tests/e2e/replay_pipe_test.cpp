// Replay with pipes for the standard streams: the bytes of the screen as the
// program writes them, interleaved with the end-of-file marks.
#include <gtest/gtest.h>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"

namespace e2e {
namespace {

const std::string kEndMark = "\x1b[1;76H[EOF]";

TEST(ReplayOnPipes, WritesTheGoldenScreensThenRepeatsTheLastUntilEscAndTheAverage) {
  ScratchDir dir;
  dir.Write("rec", StandardFix("00").Line() + StandardFix("01").Line() + StandardFix("02").Line());
  const std::string untilEnd = Golden("replay_three_fixes.until_eof");
  const std::string average = Golden("replay_three_fixes.average");
  // The third fix's redraw: from the golden's last cursor-home to its mark.
  const size_t lastHome = untilEnd.rfind("\x1b[1;1H");
  ASSERT_NE(lastHome, std::string::npos);
  const std::string redraw = untilEnd.substr(lastHome, untilEnd.size() - kEndMark.size() - lastHome);

  PipeSession session(Naviko(dir.Path(), {"/p", "rec"}, ""), PipeSession::Streams::kCombined);
  ASSERT_TRUE(session.WaitUntil([](const PipeSession& s) { return s.Out().find("[EOF]") != std::string::npos; }))
      << Visible(session.Out());
  const std::string& out = session.Out();
  const size_t prefixEnd = out.find("[EOF]") + 5;
  ASSERT_EQ(Visible(out.substr(0, prefixEnd)), Visible(untilEnd));

  ASSERT_TRUE(session.Send("\x1b"));
  ASSERT_EQ(session.WaitExit(), 0);

  // After the first mark: the pass goes on with the last record's redraw,
  // every later pass writes the mark and the same redraw, and ESC ends the
  // run with the average report.
  const std::string rest = session.Out().substr(prefixEnd);
  size_t at = 0;
  ASSERT_EQ(Visible(rest.substr(0, redraw.size())), Visible(redraw));
  at += redraw.size();
  const std::string pass = kEndMark + redraw;
  while (rest.compare(at, pass.size(), pass) == 0) at += pass.size();
  EXPECT_TRUE(rest.compare(at, std::string::npos, average) == 0)
      << "after " << (at - redraw.size()) / pass.size() << " repeated passes, expected:\n"
      << Visible(average) << "\nactual:\n"
      << Visible(rest.substr(at, 2000));
}

}  // namespace
}  // namespace e2e
