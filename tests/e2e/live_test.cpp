// Live operation on a terminal, with the test as the receiver at the other
// end of a pseudo-terminal that stands behind COM1.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The receiver's side of the line: what the test sends, and what the
// program sent, with the time each byte was seen.
class FakeReceiver {
 public:
  FakeReceiver() {
    int slave;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    // Not inherited by the program: a hang-up must close the last master.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    path_ = ttyname(slave);
    slave_ = slave;  // held, so the line is there before the program opens it
  }
  ~FakeReceiver() {
    Hangup();
    if (slave_ >= 0) close(slave_);
  }
  const std::string& Path() const { return path_; }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && master_ >= 0) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  void SendLine(const std::string& text) { Send(text + "\r\n"); }

  // Collects what the program sent until it holds text, or the time is up.
  bool WaitForSent(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) Collect(20);
    return sent_.find(text) != std::string::npos;
  }
  void Collect(int ms) {
    struct pollfd p = {master_, POLLIN, 0};
    if (master_ < 0 || poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return;
    char chunk[256];
    ssize_t n = read(master_, chunk, sizeof chunk);
    auto now = std::chrono::steady_clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      sent_.push_back(chunk[i]);
      times_.push_back(now);
    }
  }
  const std::string& Sent() const { return sent_; }
  std::chrono::milliseconds Span(size_t from, size_t to) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(times_[to] - times_[from]);
  }
  // The receiver goes away: its side of the line closes.
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string sent_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

Record FixAt(std::string_view time, std::string_view latitude = "3540000") {
  return StandardFix().Time(time).Latitude('N', latitude);
}

class LiveTest : public ::testing::Test {
 protected:
  Launch Live(std::vector<std::string> words = {}) {
    return Launch{NAVIKO_BINARY, std::move(words), {{"NAVIKO_COM1", receiver.Path()}}, dir.Path()};
  }
  // Passes the handshake and waits until the program is in its loop (the
  // start-up message is gone with the first clear). As a real receiver does,
  // it sends on until it is heard: lines sent before the program listens
  // are dropped by it.
  void Start(PtySession& s) {
    ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000")));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (receiver.Sent().find("@SKB") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      receiver.SendLine(FixAt("000000").Text());
      receiver.Collect(50);
    }
    ASSERT_TRUE(receiver.WaitForSent("@DMS\r\n"));
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1) == Padded(""); }));
  }
  // After "Initialize IPS-3000" the program drops what has arrived and then
  // waits for the first byte, asleep in the machine's idle wait: only from
  // then on does every line sent count in the handshake.
  static void WaitUntilListening(PtySession& s, int row = 1) {
    ASSERT_TRUE(s.WaitForRow(row, Padded("Initialize IPS-3000")));
    // Asleep in the wait for a tenth of a second on end: in the handshake's
    // wait, not in a short wait of the output on its way.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    int asleep = 0;
    while (std::chrono::steady_clock::now() < deadline && asleep < 20) {
      std::ifstream in("/proc/" + std::to_string(s.Pid()) + "/wchan");
      std::string wchan;
      std::getline(in, wchan);
      asleep = wchan.find("poll") != std::string::npos ? asleep + 1 : 0;
      std::this_thread::sleep_for(5ms);
    }
    if (asleep < 20) std::this_thread::sleep_for(500ms);  // no wait channel to see: give it time
  }
  // Sends the first part of a record, a key, and the rest: the key's effect
  // must show before the line is whole, and the line must then show whole.
  bool KeyActsWhileALineArrives(PtySession& s, const Record& record, const std::string& key,
                                const std::function<bool(const PtySession&)>& acted) {
    const std::string text = record.Text() + "\r\n";
    receiver.Send(text.substr(0, 40));
    std::this_thread::sleep_for(50ms);
    s.Send(key);
    bool before = s.WaitUntil(acted, 2s);
    receiver.Send(text.substr(40));
    return before;
  }
  // Sends a record and waits until the screen shows its time.
  void Fix(PtySession& s, const Record& record) {
    receiver.SendLine(record.Text());
    std::string time = record.Text().substr(13, 2) + ":" + record.Text().substr(15, 2) + ":" + record.Text().substr(17, 2);
    ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return p.Row(2).find("TIME " + time) != std::string::npos; }))
        << s.ScreenText();
  }

  ScratchDir dir;
  FakeReceiver receiver;
};

TEST_F(LiveTest, HandshakeAfterGarbageThenCommandsInOrderWithTheirPacing) {
  PtySession s(Live({"@abc"}));
  WaitUntilListening(s, 3);  // after the two command lines
  receiver.SendLine("garbage from another device");
  receiver.SendLine(FixAt("000000").Text());
  // One record line is not enough: nothing goes out yet.
  receiver.Collect(300);
  EXPECT_EQ(receiver.Sent(), "");
  receiver.SendLine("xxSONYxx");  // "SONY" anywhere counts
  ASSERT_TRUE(receiver.WaitForSent("@ABC\r\n"));
  EXPECT_EQ(receiver.Sent(), "@SKB\r\n@DMS\r\n@ABC\r\n");
  // A pause after each character and a longer one after each line: the 12
  // characters and 3 lines take at least 12 x 2 + 2 x 12 ms to go out.
  EXPECT_GE(receiver.Span(0, receiver.Sent().size() - 1), 48ms);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(LiveTest, FiveSettlingFixesThenTheOriginAndTheLog) {
  std::string log = dir.Path() + "/trip.log";
  {
    std::ofstream earlier(log, std::ios::binary);
    earlier << "earlier run\r\n";
  }
  PtySession s(Live({"/l", log}));
  Start(s);
  Fix(s, FixAt("010000"));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT    -4");
  EXPECT_NE(s.Row(2).find("PC TIME "), std::string::npos);
  EXPECT_EQ(s.Row(7), Padded(""));
  Fix(s, FixAt("010001", "354000 ").At(19, " "));  // no fix: shown, not counted or logged
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT    -4");
  for (const char* t : {"010002", "010003", "010004", "010005"}) Fix(s, FixAt(t));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     0");
  EXPECT_EQ(s.Row(7), Padded(""));
  Fix(s, FixAt("010006"));  // the sixth: the origin
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     1");
  EXPECT_EQ(s.Row(7), Padded("North       0m  East       0m   Dist.       0m"));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);

  std::ifstream in(log, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string expected = "earlier run\r\n";
  for (const char* t : {"010000", "010002", "010003", "010004", "010005", "010006"}) {
    expected += FixAt(t).Text() + "\r\n";
  }
  EXPECT_EQ(all.str(), expected);
  // The log replays as the fixes it holds.
  PtySession replay(Launch{NAVIKO_BINARY, {"/p", log}, {{"NAVIKO_COM1", ""}}, dir.Path()});
  ASSERT_TRUE(replay.WaitUntil([](const PtySession& p) { return p.Row(1).substr(0, 11) == "COUNT     6"; }))
      << replay.ScreenText();
  replay.Send("\x1b");
  EXPECT_EQ(replay.WaitExit(), 0);
}

TEST_F(LiveTest, TheClockFollowsTheReceiverAfterT) {
  PtySession s(Live());
  Start(s);
  Fix(s, FixAt("031500"));
  // T pressed while the program waits for the receiver is acted on at once:
  // the very next fix sets the clock to its JST time.
  s.Send("t");
  std::this_thread::sleep_for(300ms);
  Fix(s, FixAt("031501"));
  ASSERT_TRUE(s.WaitForRow(8, Padded("SET PC TIME BY GPS OK")));
  EXPECT_NE(s.Row(2).find("PC TIME 12:15:01"), std::string::npos) << s.Row(2);
  // The next fix blanks the message, and a fix without a T sets nothing.
  Fix(s, FixAt("031559"));
  ASSERT_TRUE(s.WaitForRow(8, Padded("")));
  EXPECT_NE(s.Row(2).find("PC TIME 12:15:"), std::string::npos) << s.Row(2);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(LiveTest, TheClockMessageGoesWithTheTextScreenAndLeavesTheMapWhole) {
  // An all-black map around the fixes, so that a blanked strip would show.
  dir.Write("map.pcx", UniformPcx(0xff));
  dir.Write("map.ini", "map.pcx 139.7450 35.6700 139.7450 35.6630 139.7550 35.6630");
  Launch launch = Live({"/m", "map.ini"});
  launch.env.push_back({"NAVIKO_SCREENSHOT_DIR", dir.Path()});
  launch.env.push_back({"NAVIKO_GRAPHICS", "braille"});
  PtySession s(launch);
  ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000")));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (receiver.Sent().find("@SKB") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    receiver.SendLine(FixAt("000000").Text());
    receiver.Collect(50);
  }
  ASSERT_TRUE(receiver.WaitForSent("@DMS\r\n"));
  auto mapShows = [](const std::string& time) {
    return [time](const PtySession& p) { return p.ScreenText().find("JST " + time) != std::string::npos; };
  };
  // The map is up (and the start-up's input dropped) before the first fix.
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).find("Initialize") == std::string::npos; }));
  std::this_thread::sleep_for(200ms);
  receiver.SendLine(FixAt("050000").Text());
  ASSERT_TRUE(s.WaitUntil(mapShows("14:00:00"))) << s.ScreenText();
  s.Send("m");  // to the text screen, where T's message stands on row 8
  s.Send("t");
  std::this_thread::sleep_for(100ms);
  Fix(s, FixAt("050001"));
  ASSERT_TRUE(s.WaitForRow(8, Padded("SET PC TIME BY GPS OK")));
  s.Send("m");  // back to the map; the next fix clears the message's flag only
  std::this_thread::sleep_for(100ms);
  receiver.SendLine(FixAt("050002").Text());
  ASSERT_TRUE(s.WaitUntil(mapShows("14:00:02"))) << s.ScreenText();
  std::this_thread::sleep_for(100ms);
  kill(s.Pid(), SIGUSR1);
  const std::string shot = dir.Path() + "/naviko-0001.png";
  ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return std::filesystem::exists(shot); }, 5s));
  std::this_thread::sleep_for(50ms);
  auto pixels = ReadShot(shot);
  ASSERT_EQ(pixels.size(), 200u);
  // Text row 8 is pixel rows 56 to 63: black, but where the crosshair and
  // the track cross it.
  for (int y = 56; y < 64; ++y) {
    int clear = 0;
    for (int x = 0; x < 256; ++x) clear += !pixels[y][x];
    EXPECT_LE(clear, 4) << "row " << y;
  }
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(LiveTest, KeysActAtOnceWhileALineArrivesAndTheLineComesWhole) {
  std::string log = dir.Path() + "/trip.log";
  PtySession s(Live({"/l", log}));
  Start(s);
  for (const char* t : {"040000", "040001", "040002", "040003", "040004", "040005"}) Fix(s, FixAt(t));
  ASSERT_EQ(s.Row(7), Padded("North       0m  East       0m   Dist.       0m"));
  // S: row 7 is blanked before the line in progress has come.
  EXPECT_TRUE(KeyActsWhileALineArrives(s, FixAt("040006"), "s",
                                       [](const PtySession& p) { return p.Row(7) == Padded(""); }));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(0, 11) == "COUNT     2"; }));
  EXPECT_NE(s.Row(2).find("TIME 04:00:06"), std::string::npos) << "the line went on whole";
  // T mid-line (it shows nothing until then): the line that then comes whole
  // sets the clock.
  s.Send("s");
  EXPECT_TRUE(KeyActsWhileALineArrives(s, FixAt("040007"), "t", [](const PtySession&) {
    std::this_thread::sleep_for(150ms);
    return true;
  }));
  ASSERT_TRUE(s.WaitForRow(8, Padded("SET PC TIME BY GPS OK")));
  EXPECT_NE(s.Row(2).find("PC TIME 13:00:07"), std::string::npos) << s.Row(2);
  // P mid-line: the display stays on 04:00:07 while fixes come, and every
  // one of them is logged; a key resumes with a fresh record.
  receiver.Send(FixAt("040008").Text().substr(0, 30));
  std::this_thread::sleep_for(50ms);
  s.Send("p");
  std::this_thread::sleep_for(100ms);
  receiver.Send(FixAt("040008").Text().substr(30) + "\r\n");
  receiver.SendLine(FixAt("040009").Text());
  receiver.SendLine(FixAt("040010", "354000 ").At(19, " ").Text());  // no fix: not logged
  receiver.SendLine(FixAt("040011").Text());
  std::this_thread::sleep_for(400ms);
  EXPECT_NE(s.Row(2).find("TIME 04:00:07"), std::string::npos) << "paused: " << s.Row(2);
  s.Send(" ");
  std::this_thread::sleep_for(100ms);
  Fix(s, FixAt("040012"));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     4");
  // The key that ends the pause is P's: ESC there resumes and ends nothing.
  s.Send("p");
  std::this_thread::sleep_for(100ms);
  s.Send("\x1b");
  std::this_thread::sleep_for(150ms);
  Fix(s, FixAt("040013"));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     5");
  EXPECT_FALSE(s.Exited());
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  std::ifstream in(log, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string expected;
  for (const char* t : {"040000", "040001", "040002", "040003", "040004", "040005", "040006", "040007", "040008",
                        "040009", "040011", "040012", "040013"}) {
    expected += FixAt(t).Text() + "\r\n";
  }
  EXPECT_EQ(all.str(), expected);
}

TEST_F(LiveTest, WhatArrivesDuringTheCommandsIsDiscardedAndKeysThenAreDropped) {
  PtySession s(Live());
  WaitUntilListening(s);
  receiver.SendLine(FixAt("000000").Text());
  receiver.SendLine(FixAt("000001").Text());
  // Keys before the first screen other than ESC are dropped: no pause, no
  // clock setting, no blanked row later.
  s.Send("p");
  ASSERT_TRUE(receiver.WaitForSent("@SKB\r\n"));
  s.Send("ts");  // while the commands go out
  receiver.SendLine(FixAt("000059").Text());  // arrives while the commands go out
  ASSERT_TRUE(receiver.WaitForSent("@DMS\r\n"));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1) == Padded(""); }));
  Fix(s, FixAt("010000"));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT    -4");  // the line sent during the commands never came
  EXPECT_EQ(s.Row(8), Padded(""));                  // no clock set
  Fix(s, FixAt("010001"));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT    -3");  // not paused
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(LiveTest, EscWhileWaitingForTheFirstByte) {
  PtySession s(Live());
  ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000")));
  s.Send("x\x1b");  // other keys are dropped
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(LiveTest, FifteenLinesWithoutARecordAreAnIllegalResponse) {
  PtySession s(Live());
  WaitUntilListening(s);
  receiver.SendLine(FixAt("000000").Text());
  for (int i = 0; i < 14; ++i) receiver.SendLine("no record here");
  ASSERT_TRUE(s.WaitForRow(4, Padded("Press any key to EXIT")));
  EXPECT_EQ(s.Row(2), Padded("Illegal Response"));
  EXPECT_EQ(s.Row(3), Padded("Check connection to IPS-3000"));
  EXPECT_EQ(receiver.Sent(), "");
  s.Send(" ");
  EXPECT_EQ(s.WaitExit(), 1);
}

TEST_F(LiveTest, TheSecondRecordAsTheFifteenthLinePassesTheHandshake) {
  PtySession s(Live());
  WaitUntilListening(s);
  receiver.SendLine(FixAt("000000").Text());
  for (int i = 0; i < 13; ++i) receiver.SendLine("no record here");
  receiver.SendLine(FixAt("000001").Text());
  EXPECT_TRUE(receiver.WaitForSent("@DMS\r\n")) << s.ScreenText() << receiver.Sent();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// The machine says why before the program's message: nothing came at all,
// and how another port is named.
TEST_F(LiveTest, ASilentReceiverIsNoResponseAfterAbout20Seconds) {
  PtySession s(Live());
  ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000")));
  auto start = std::chrono::steady_clock::now();
  // The hint comes as soon as the silence is long enough to be sure of (10
  // s), before the program gives up, wrapped between words.
  const std::string said = "naviko: COM1 " + receiver.Path() + ": nothing has arrived: is the receiver on another port?";
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return p.Row(2) == Padded(said); }, 30s)) << s.ScreenText();
  EXPECT_EQ(s.Row(3), Padded("NAVIKO_COM1=PATH names the port, NAVIKO_COM1=sim runs the simulator"));
  EXPECT_EQ(s.Row(4), Padded("")) << "before No Response";
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(6) == Padded("Press any key to EXIT"); }, 30s))
      << s.ScreenText();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19s);
  EXPECT_EQ(s.Row(4), Padded("No Response"));
  EXPECT_EQ(s.Row(5), Padded("Check connection to IPS-3000"));
  s.Send(" ");
  EXPECT_EQ(s.WaitExit(), 1);
}

TEST_F(LiveTest, AReceiverThatGoesAwayLeavesTheProgramRunning) {
  PtySession s(Live());
  Start(s);
  for (const char* t : {"020000", "020001", "020002", "020003", "020004", "020005", "020006"}) Fix(s, FixAt(t));
  EXPECT_EQ(s.Row(1).substr(0, 11), "COUNT     2");
  receiver.Hangup();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(s.Exited());
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data");
  EXPECT_EQ(s.Row(9).substr(0, 13), "COUNT:    2  ");
}

}  // namespace
}  // namespace e2e
