// The map display through a slow link: the test plays a terminal that reads
// the line slowly and answers what it is asked once it has read the question
// (the attributes, the kitty query, the status request). The frames on their
// way (what the program has written and the terminal not yet read) stay
// about one frame, and the last screen after ESC arrives whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/child_launch.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

// Bytes the program has written so far: it writes to nothing but the
// terminal.
long long Written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

struct Question {
  std::string asked, answer;
};

struct SlowRun {
  int exitStatus = -1;
  std::string transcript;
  size_t escAt = std::string::npos;  // where the transcript stood when ESC was typed
  long long mostOnTheLine = 0;       // after the first picture's answer
  int statusAnswers = 0;
  int answersBeforeEsc = 0;  // frames the terminal said it had drawn
};

// Runs the map display over a record file on a pty read at most `chunk`
// bytes every few milliseconds; ESC once `framesBeforeEsc` status requests
// have been answered (or once the line has been quiet for a second).
SlowRun RunSlow(const std::vector<Question>& questions, const std::string& record, int framesBeforeEsc) {
  SlowRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  if (master < 0) return run;
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slavePath = ptsname(master);
  struct winsize size = {25, 80, 640, 400};
  ioctl(master, TIOCSWINSZ, &size);
  Launch launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", record},
                {{"NAVIKO_COM1", ""}, {"NAVIKO_REPLAY_RATE", "1000"}, {"TERM", "xterm-256color"}},
                NAVIKO_SOURCE_DIR};
  // The terminal is known by its answers alone.
  unsetenv("KITTY_WINDOW_ID");
  unsetenv("TERM_PROGRAM");
  ExecImage image(launch, {});
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slavePath.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    image.ExecInChild();
  }
  const std::string status = "\x1b[5n";
  size_t scanned = 0;
  long long taken = 0;
  bool counting = false;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[1024];
  while (std::chrono::steady_clock::now() < deadline) {
    // A slow link: a kilobyte at a time, a few milliseconds apart.
    std::this_thread::sleep_for(8ms);
    // What waits on the line, just before the terminal reads again.
    long long written = Written(pid);
    if (counting && run.escAt == std::string::npos && written >= 0) {
      run.mostOnTheLine = std::max(run.mostOnTheLine, written - taken);
    }
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 1000) == 0) {
      // Quiet for a second: the replay is over (or the program waits).
      if (run.escAt != std::string::npos) break;
      run.escAt = run.transcript.size();
      run.answersBeforeEsc = run.statusAnswers;
      if (write(master, "\x1b", 1) != 1) break;
      continue;
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the program has gone, every byte taken
    taken += n;
    run.transcript.append(buffer, static_cast<size_t>(n));
    // What is asked is answered once read, in order.
    for (;;) {
      size_t first = std::string::npos, length = 0;
      std::string answer;
      for (const Question& q : questions) {
        size_t at = run.transcript.find(q.asked, scanned);
        if (at < first) first = at, length = q.asked.size(), answer = q.answer;
      }
      size_t at = run.transcript.find(status, scanned);
      bool isStatus = at < first;
      if (isStatus) first = at, length = status.size(), answer = "\x1b[0n";
      if (first == std::string::npos) break;
      scanned = first + length;
      if (isStatus) {
        ++run.statusAnswers;
        counting = true;
      }
      if (write(master, answer.data(), answer.size()) < 0) break;
    }
    if (run.transcript.size() > 64) scanned = std::max(scanned, run.transcript.size() - 64);
    if (run.escAt == std::string::npos && run.statusAnswers >= framesBeforeEsc) {
      run.escAt = run.transcript.size();
      run.answersBeforeEsc = run.statusAnswers;
      if (write(master, "\x1b", 1) != 1) break;
    }
  }
  if (run.escAt == std::string::npos) {
    KillAndReap(pid);
  } else if (std::optional<int> code = ReapUntil(pid, std::chrono::steady_clock::now() + 10s)) {
    run.exitStatus = *code;
  } else {
    KillAndReap(pid);
  }
  close(master);
  return run;
}

std::string WalkThereAndBack(const ScratchDir& dir, int copies) {
  std::ifstream in(std::string(NAVIKO_SOURCE_DIR) + "/samples/tokyo-walk.rec", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::string file;
  for (int i = 0; i < copies; ++i) {
    if (i % 2) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) file += *it;
    } else {
      for (const std::string& line : lines) file += line;
    }
  }
  dir.Write("walk.rec", file);
  return dir.Path() + "/walk.rec";
}

// The frames on their way stay about one frame however slowly the terminal
// reads (the first picture, the whole map, aside): a sixel frame of a
// crosshair and its track is 2 to 4 KB, kitty's less, braille's a few hundred
// bytes; the line itself holds tens of kilobytes. After ESC the last screen,
// the average, arrives whole and the program ends.
TEST(SlowLinkTest, FramesOnTheLineStayAboutOneAndTheLastScreenArrives) {
  struct Case {
    const char* mode;
    std::vector<Question> questions;
    std::string picture;
  };
  const std::vector<Case> cases = {
      {"sixel", {{"\x1b[c", "\x1b[?63;1;2;4;6;9;15;16;22;28c"}, {"\x1b[?2;4;0S", "\x1b[?2;0;1000;1000S"}}, "\x1bP"},
      {"kitty", {{"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", "\x1b_Gi=31;OK\x1b\\"}, {"\x1b[c", "\x1b[?62;c"}}, "\x1b_G"},
      {"braille", {{"\x1b[c", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}}, "\xe2\xa0"},
  };
  ScratchDir dir;
  const std::string record = WalkThereAndBack(dir, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SlowRun run = RunSlow(c.questions, record, 40);
    ASSERT_NE(run.escAt, std::string::npos);
    // The frames came at the terminal's pace, each once the one before was drawn.
    EXPECT_GE(run.answersBeforeEsc, 40);
    EXPECT_NE(run.transcript.find(c.picture), std::string::npos);
    EXPECT_LE(run.mostOnTheLine, 8 * 1024) << "frames piled up on the line";
    EXPECT_EQ(run.exitStatus, 0);
    const std::string last = run.transcript.substr(run.escAt);
    EXPECT_NE(last.find("Average Location Data"), std::string::npos) << "the last screen did not arrive";
    const size_t shown = run.transcript.rfind("\x1b[?25h");
    EXPECT_TRUE(shown != std::string::npos && shown >= run.escAt) << "the cursor was not given back at the end";
  }
}

// A terminal that never answers the status request is asked once: its
// frames go as they always went, and the run ends as always.
TEST(SlowLinkTest, ATerminalThatNeverAnswersIsAskedOnceAndSeesEveryFrame) {
  ScratchDir dir;
  const std::string record = WalkThereAndBack(dir, 2);
  PtyOptions options;
  options.terminalAnswers = false;
  PtySession s(Launch{NAVIKO_BINARY, {"/m", "samples/tokyo.ini", "/p", record},
                      {{"NAVIKO_COM1", ""}, {"NAVIKO_GRAPHICS", "sixel"}, {"NAVIKO_REPLAY_RATE", "200"}},
                      NAVIKO_SOURCE_DIR},
               options);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("[EOF]") != std::string::npos; }, 30s))
      << s.ScreenText();
  size_t pictures = 0, asked = 0;
  const std::string& t = s.Transcript();
  for (size_t at = t.find("\x1bP"); at != std::string::npos; at = t.find("\x1bP", at + 2)) ++pictures;
  for (size_t at = t.find("\x1b[5n"); at != std::string::npos; at = t.find("\x1b[5n", at + 4)) ++asked;
  EXPECT_EQ(asked, 1u);
  // 806 fixes at 200 a second: frames all along, none held for an answer.
  EXPECT_GT(pictures, 50u);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_NE(s.ScreenText().find("Average Location Data"), std::string::npos) << s.ScreenText();
}

}  // namespace
}  // namespace e2e
