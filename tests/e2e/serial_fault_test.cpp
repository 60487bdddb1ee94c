// Faults on the serial line in live operation: noise and over-long lines, a
// receiver that falls silent, a device that goes away and comes back, and a
// flood of records. The program runs on one pty; the test plays the receiver
// at the master of another, which the program reaches through a link in the
// scratch folder (NAVIKO_COM1 names the link, as it would name a device node).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The resident set of a process in KiB (VmHWM: its peak so far), from /proc;
// 0 when it cannot be read.
long ResidentKib(pid_t pid, const std::string& field = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

// The modes a new pty starts in, as the program's terminal had them before
// it ran.
termios FreshPtyModes() {
  int master, slave;
  termios modes{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  tcgetattr(slave, &modes);
  close(slave);
  close(master);
  return modes;
}

// Every field of two sets of terminal modes that differs, empty when none does.
std::string ModeDifferences(const termios& a, const termios& b) {
  std::string out;
  auto field = [&](const char* name, unsigned long x, unsigned long y) {
    if (x != y) out += std::string(name) + " " + std::to_string(x) + " != " + std::to_string(y) + "\n";
  };
  field("c_iflag", a.c_iflag, b.c_iflag);
  field("c_oflag", a.c_oflag, b.c_oflag);
  field("c_cflag", a.c_cflag, b.c_cflag);
  field("c_lflag", a.c_lflag, b.c_lflag);
  field("c_line", a.c_line, b.c_line);
  field("ispeed", cfgetispeed(&a), cfgetispeed(&b));
  field("ospeed", cfgetospeed(&a), cfgetospeed(&b));
  for (int i = 0; i < NCCS; ++i) field(("c_cc[" + std::to_string(i) + "]").c_str(), a.c_cc[i], b.c_cc[i]);
  return out;
}

// The receiver's end of the cable: a pty whose master the test writes. Its
// slave stays open here, so that what is written waits on the line until the
// program has opened it.
class ReceiverPty {
 public:
  // raw: the line set up as the receiver's port; otherwise it keeps the
  // modes every new tty has (canonical input, echo), as a device just
  // plugged in does.
  explicit ReceiverPty(bool raw = true) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    if (raw) {
      termios t;
      tcgetattr(slave_, &t);
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    path_ = ttyname(slave_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Kept from the program: a master it inherited would keep the line up
    // after the test closed its own.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~ReceiverPty() { HangUp(); }
  ReceiverPty(const ReceiverPty&) = delete;
  ReceiverPty& operator=(const ReceiverPty&) = delete;

  const std::string& Path() const { return path_; }
  // The line's modes as the program's side has them.
  termios Modes() const {
    termios modes{};
    tcgetattr(master_, &modes);
    return modes;
  }

  // Writes every byte, waiting for room whenever the pty has none. (A
  // blocking write to a Linux pty master can lose bytes while the other side
  // reads slowly; one that waits for POLLOUT loses none.) False when the
  // line went away or took nothing for 20 s.
  bool Write(std::string_view bytes) {
    size_t done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
      if (master_ < 0) return false;
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        lastProgress = std::chrono::steady_clock::now();
      } else if (n < 0 && errno == EAGAIN) {
        // A program that stopped reading: given up on after a while.
        if (std::chrono::steady_clock::now() - lastProgress > 20s) return false;
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 20);
      } else if (!(n < 0 && errno == EINTR)) {
        return false;
      }
    }
    return true;
  }
  void SendLine(std::string_view text) { Write(std::string(text) + "\r\n"); }

  // Collects what the program sent until it holds text, or the time is up.
  bool WaitForSent(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char chunk[256];
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) sent_.append(chunk, static_cast<size_t>(n));
    }
    return sent_.find(text) != std::string::npos;
  }

  // The device goes: both sides of the pty close, and the program's side
  // reads as hung up.
  void HangUp() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string sent_;
};

// A valid fix whose time (and, for the flood, a counter in the unused
// columns 47 to 59) tells the records apart.
Record FixNumber(int64_t n) {
  char time[16], counter[32];
  std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(n / 3600 % 24), static_cast<int>(n / 60 % 60),
                static_cast<int>(n % 60));
  std::snprintf(counter, sizeof counter, "%013lld", static_cast<long long>(n));
  return StandardFix().Time(time).At(47, counter);
}

// "TIME hh:mm:ss" as row 2 shows the record's time.
std::string ShownTime(const Record& record) {
  const std::string& t = record.Text();
  return "TIME " + t.substr(13, 2) + ":" + t.substr(15, 2) + ":" + t.substr(17, 2);
}

// What the log holds for these records: each as received, with a DOS line end.
std::string LogOf(const std::vector<Record>& records) {
  std::string log;
  for (const Record& r : records) log += r.Text() + "\r\n";
  return log;
}

class SerialFaultTest : public ::testing::Test {
 protected:
  SerialFaultTest() : receiver(std::make_unique<ReceiverPty>()), link_(dir.Path() + "/com1") {
    PointLinkAt(receiver->Path());
  }

  // The link names target from now on; the new link takes the old one's place
  // in one step, as a device node reappears under its name.
  void PointLinkAt(const std::string& target) {
    std::string fresh = link_ + ".new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link_.c_str()) != 0) {
      throw std::runtime_error("cannot point " + link_ + " at " + target);
    }
  }
  void RemoveLink() { unlink(link_.c_str()); }

  Launch Live() { return Launch{NAVIKO_BINARY, {"/l", LogPath()}, {{"NAVIKO_COM1", link_}}, dir.Path()}; }
  std::string LogPath() const { return dir.Path() + "/trip.log"; }

  // Answers the handshake as the receiver does (records from the moment it
  // is powered, sent on until the commands come) and waits until the program
  // is in its loop, the start-up message cleared.
  void Start(PtySession& s) {
    ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000"))) << s.ScreenText();
    for (int i = 0; i < 200 && !receiver->WaitForSent("@SKB\r\n", 50ms); ++i) {
      receiver->SendLine(FixNumber(i % 2).Text());
    }
    ASSERT_TRUE(receiver->WaitForSent("@SKB\r\n@DMS\r\n"));
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1) == Padded(""); })) << s.ScreenText();
  }
  // Sends a record and waits until row 2 shows its time.
  void Fix(PtySession& s, const Record& record) {
    receiver->SendLine(record.Text());
    ASSERT_TRUE(ShowsTime(s, record)) << s.ScreenText();
  }
  static bool ShowsTime(PtySession& s, const Record& record, std::chrono::milliseconds timeout = 10s) {
    std::string time = ShownTime(record);
    return s.WaitUntil([&](const PtySession& p) { return p.Row(2).find(time) != std::string::npos; }, timeout);
  }
  // Lets the program run for a while with its output read, and says whether
  // it is still running.
  static bool RunsFor(PtySession& s, std::chrono::milliseconds span) {
    s.WaitUntil([](const PtySession&) { return false; }, span);
    return !s.Exited() && kill(s.Pid(), 0) == 0;
  }

  ScratchDir dir;
  std::unique_ptr<ReceiverPty> receiver;

 private:
  std::string link_;
};

// The rows that show the standard fix's position, speed and satellites.
// Row 4 is written over, not cleared: after a garbled line's three-character
// DOP ("-16") its last character stays beside the "02", so only the row's
// beginning is compared.
void ExpectStandardRows(const PtySession& s) {
  EXPECT_EQ(s.Row(3), Padded("LAT. N35:40:00.0  LON. E139:45:00.0  ALT. 00040m"));
  EXPECT_EQ(s.Row(4).substr(0, 31), "VEL. 012km/h  DIR. 270  HDOP 02");
  EXPECT_EQ(s.Row(5), Padded("SV(CALC)  02 13 23"));
  EXPECT_EQ(s.Row(6), Padded("SV        05 25 32 00 17"));
}

TEST_F(SerialFaultTest, NoiseAndOverlongLinesAreDroppedTheRecordsAmongThemKeptAndTheModesRestored) {
  const termios before = FreshPtyModes();
  std::mt19937 random(20261220);
  auto noise = [&](size_t count, bool lineFeeds) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
      char c = static_cast<char>(random() & 0xff);
      if (!lineFeeds && c == '\n') c = '\0';
      bytes.push_back(c);
    }
    bytes[0] = '\0';
    bytes[1] = '\xff';
    return bytes;
  };
  const Record first = FixNumber(3600), cutShort = FixNumber(3601), longOne = FixNumber(3602),
               last = FixNumber(3603);

  // What arrives after the first record, and what the program makes of it.
  // Only a line that begins "SONY" is a record; of a longer line the first
  // 109 bytes are kept, so a record with a tail is still the record.
  enum Outcome {
    kDropped,    // nothing changes
    kShownOnly,  // the line shows as it stands (row 2 begins with its "date"); not counted, not logged
    kRecord,     // a record like any other: shown, counted, logged
  };
  struct Garbage {
    const char* what;
    std::string bytes;
    Outcome outcome;
  };
  const Garbage garbage[] = {
      {"random bytes with line feeds among them", noise(4096, true) + "\r\n", kDropped},
      {"a record's tail without its head", cutShort.Text().substr(50) + "\r\n", kDropped},
      {"a lone line end", "\r\n", kDropped},
      {"a line end without its carriage return", "\n", kDropped},
      // The head of a record running into the next one: one line that begins
      // "SONY" but has no hemisphere letter at column 19. The record it
      // swallowed is gone.
      {"a cut record running into the next", cutShort.Text().substr(0, 6) + cutShort.Text() + "\r\n", kShownOnly},
      {"10 000 bytes of noise in one line", noise(10000, false) + "\r\n", kDropped},
      {"a record followed by 9892 bytes of noise", longOne.Text() + noise(10000 - 108, false) + "\r\n", kRecord},
  };
  for (const Garbage& g : garbage) {
    if (g.outcome != kDropped) continue;
    std::istringstream lines(g.bytes);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_NE(line.rfind("SONY", 0), 0u) << g.what << ": a record by chance";
    }
  }

  PtySession s(Live());
  Start(s);
  Fix(s, first);
  ASSERT_EQ(ShownCount(s), -4);
  long count = -4;
  for (const Garbage& g : garbage) {
    receiver->Write(g.bytes);
    if (g.outcome == kShownOnly) {
      ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(2).rfind("DATE SO/NY/01  TIME", 0) == 0; }))
          << g.what << "\n" << s.ScreenText();
    } else if (g.outcome == kRecord) {
      ASSERT_TRUE(ShowsTime(s, longOne)) << g.what << "\n" << s.ScreenText();
      ++count;
      ExpectStandardRows(s);
    }
    EXPECT_EQ(ShownCount(s), count) << g.what;
  }
  Fix(s, last);
  EXPECT_EQ(ShownCount(s), -2);
  EXPECT_EQ(s.Row(2).substr(0, 34), "DATE 25/06/12  TIME 01:00:03(UTC) ");
  ExpectStandardRows(s);

  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(ModeDifferences(before, s.SlaveModes()), "");
  EXPECT_EQ(ReadFileBytes(LogPath()), LogOf({first, longOne, last}));
}

// The last fix stays shown, and the terminal's title says since when the
// line has been silent; the title goes when bytes come again.
TEST_F(SerialFaultTest, ASilentReceiverLeavesTheLastFixShownAndEscWorksMeanwhile) {
  PtySession s(Live());
  Start(s);
  const Record first = FixNumber(7200), second = FixNumber(7201);
  Fix(s, first);
  ASSERT_TRUE(RunsFor(s, 3s));
  EXPECT_NE(s.Row(2).find(ShownTime(first)), std::string::npos) << s.ScreenText();
  ExpectStandardRows(s);
  EXPECT_EQ(s.Transcript().find("silent since"), std::string::npos) << "three seconds are no silence yet";
  ASSERT_TRUE(s.WaitUntil(
      [](const PtySession& p) { return p.Transcript().find("\x1b]2;naviko: COM1 silent since ") != std::string::npos; },
      10s));
  size_t titled = s.Transcript().size();
  Fix(s, second);
  // The title again without the silence (the keys alone) once the line speaks again.
  EXPECT_TRUE(s.WaitUntil([&](const PtySession& p) { return p.Transcript().find("\x1b]2;naviko: M map", titled) != std::string::npos; }))
      << "the silence goes from the title once the line speaks again";
  EXPECT_EQ(ShownCount(s), -3);
  ASSERT_TRUE(RunsFor(s, 1s));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(ReadFileBytes(LogPath()), LogOf({first, second}));
}

TEST_F(SerialFaultTest, ADeviceThatGoesAwayAndComesBackIsSetUpAgainAndLosesNoLine) {
  PtySession s(Live());
  Start(s);
  const termios programModes = receiver->Modes();
  std::vector<Record> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(FixNumber(10800 + i));
    Fix(s, sent.back());
  }
  ASSERT_EQ(ReadFileBytes(LogPath()), LogOf(sent));

  // Unplugged: the name goes, the line hangs up. The program keeps running
  // and keeps showing the last fix while it tries the name again each second.
  RemoveLink();
  receiver->HangUp();
  ASSERT_TRUE(RunsFor(s, 1500ms));
  EXPECT_NE(s.Row(2).find(ShownTime(sent.back())), std::string::npos) << s.ScreenText();

  // Plugged in again under the same name: a new tty in the modes every new
  // one has. The program opens it and sets it up as at the start.
  receiver = std::make_unique<ReceiverPty>(false);
  ASSERT_NE(receiver->Modes().c_lflag & ICANON, 0u);
  PointLinkAt(receiver->Path());
  ASSERT_TRUE(s.WaitUntil([&](const PtySession&) { return (receiver->Modes().c_lflag & ICANON) == 0; }))
      << "the line was not opened again";
  EXPECT_EQ(ModeDifferences(programModes, receiver->Modes()), "");
  for (int i = 3; i < 10; ++i) {
    sent.push_back(FixNumber(10800 + i));
    receiver->SendLine(sent.back().Text());
  }
  ASSERT_TRUE(ShowsTime(s, sent.back())) << s.ScreenText();
  EXPECT_EQ(ShownCount(s), 5);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(ReadFileBytes(LogPath()), LogOf(sent));
}

TEST_F(SerialFaultTest, ALineCutOffByTheLossOfTheLineIsDroppedNotJoinedToTheNext) {
  PtySession s(Live());
  Start(s);
  std::vector<Record> kept = {FixNumber(14400)};
  Fix(s, kept.back());
  // Half a record, then the line goes; when it is back, whole records come.
  const Record cut = FixNumber(14401).Latitude('N', "3541111");
  ASSERT_TRUE(receiver->Write(cut.Text().substr(0, 60)));
  ASSERT_TRUE(RunsFor(s, 200ms));
  receiver->HangUp();
  ASSERT_TRUE(RunsFor(s, 300ms));
  receiver = std::make_unique<ReceiverPty>(false);
  PointLinkAt(receiver->Path());
  for (int i = 0; i < 100 && ShownCount(s) == -4; ++i) {
    // Sent on until it is heard, as a receiver does; each a new record.
    kept.push_back(FixNumber(14402 + i));
    receiver->SendLine(kept.back().Text());
    RunsFor(s, 100ms);
  }
  ASSERT_TRUE(RunsFor(s, 300ms));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  // Every logged line is a record that was sent whole; the cut one is none
  // of them, and nothing was joined to it.
  std::string log = ReadFileBytes(LogPath());
  EXPECT_EQ(log.find("3541111"), std::string::npos) << log;
  for (size_t at = 0; at < log.size(); at += 110) EXPECT_EQ(log.compare(at + 108, 2, "\r\n"), 0) << log;
  EXPECT_EQ(log.size() % 110, 0u);
}

// ESC ends the program while the line never falls quiet: in the line
// reader, and after T and P, whose discards drop what has come, not what
// keeps coming.
TEST_F(SerialFaultTest, EscEndsTheProgramWhileTheLineNeverFallsQuiet) {
  struct Case {
    const char* name;
    const char* keys;  // before ESC
  } cases[] = {{"reading", ""}, {"after T", "t"}, {"after P and the key that resumes", "px"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver = std::make_unique<ReceiverPty>();
    PointLinkAt(receiver->Path());
    PtySession s(Live());
    Start(s);
    Fix(s, FixNumber(18000));
    // One line without end, faster than the program takes it.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      const std::string block(16384, '#');
      while (!stop && receiver->Write(block)) {
      }
    });
    ASSERT_TRUE(RunsFor(s, 300ms));
    s.Send(c.keys);
    ASSERT_TRUE(RunsFor(s, 300ms));
    s.Send("\x1b");
    auto status = s.WaitExit(5s);
    stop = true;
    receiver->HangUp();
    flood.join();
    EXPECT_EQ(status, 0);
  }
}

// Records from the moment the receiver is powered, faster than the line
// takes them, for as long as the program runs: the handshake still ends,
// the screen comes, and ESC ends the program.
TEST_F(SerialFaultTest, AFloodFromTheStartStillShowsTheScreen) {
  PtySession s(Live());
  ASSERT_TRUE(s.WaitForRow(1, Padded("Initialize IPS-3000"))) << s.ScreenText();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string block;
    for (int i = 0; i < 64; ++i) block += FixNumber(i).Text() + "\r\n";
    while (!stop && receiver->Write(block)) {
    }
  });
  bool shown = s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT ", 0) == 0; }, 20s);
  s.Send("\x1b");
  auto status = s.WaitExit(5s);
  stop = true;
  receiver->HangUp();
  flood.join();
  EXPECT_TRUE(shown) << s.ScreenText();
  EXPECT_EQ(status, 0);
}

TEST_F(SerialFaultTest, AFloodOfRecordsIsLoggedWholeInOrderWithinBoundedMemory) {
  PtySession s(Live());
  Start(s);
  const long residentBefore = ResidentKib(s.Pid());
  ASSERT_GT(residentBefore, 0);

  // The receiver writes records as fast as the line takes them, while the
  // test goes on reading the program's terminal. A chunk begun is finished,
  // so that every line sent is whole.
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int64_t> written{0};
  std::thread writer([&] {
    std::string chunk;
    for (int64_t n = 0; !stop.load(); n += 64) {
      chunk.clear();
      for (int64_t k = n; k < n + 64; ++k) chunk += FixNumber(k).Text() + "\r\n";
      if (!receiver->Write(chunk)) break;
      written.store(n + 64);
    }
    done.store(true);
  });
  s.WaitUntil([](const PtySession&) { return false; }, 5s);
  stop.store(true);
  s.WaitUntil([&](const PtySession&) { return done.load(); }, 30s);
  writer.join();
  const long residentAtEnd = ResidentKib(s.Pid());
  const long peakAtEnd = ResidentKib(s.Pid(), "VmHWM:");
  const int64_t lines = written.load();
  ASSERT_GT(lines, 1000);

  // The program works through what it took in; the last record shows.
  const Record lastRecord = FixNumber(lines - 1);
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) { return ShownCount(p) == lines - 5; }, 60s))
      << "sent " << lines << " records\n" << s.ScreenText();
  EXPECT_NE(s.Row(2).find(ShownTime(lastRecord)), std::string::npos) << s.ScreenText();
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);

  std::string log = ReadFileBytes(LogPath());
  EXPECT_EQ(log.size(), static_cast<size_t>(lines) * 110);
  size_t mismatch = std::string::npos;
  for (int64_t n = 0; n < lines && mismatch == std::string::npos; ++n) {
    if (log.compare(static_cast<size_t>(n) * 110, 110, FixNumber(n).Text() + "\r\n") != 0) {
      mismatch = static_cast<size_t>(n);
    }
  }
  EXPECT_EQ(mismatch, std::string::npos) << "first wrong line " << mismatch << ":\n"
                                         << Visible(log.substr(mismatch * 110, 220));
  // What the line holds back is bounded (8 MiB); the program's memory grows
  // by about that much, at the end as at its peak.
  EXPECT_LT(residentAtEnd - residentBefore, 16 * 1024) << residentBefore << " KiB before, " << residentAtEnd
                                                       << " KiB after";
  EXPECT_LT(peakAtEnd - residentBefore, 16 * 1024) << residentBefore << " KiB before, peak " << peakAtEnd << " KiB";
}

// A receiver that has fallen silent leaves the machine asleep: over two
// seconds a handful of context switches at most, a few milliseconds of CPU,
// nothing written; a record that comes then is shown at once.
TEST_F(SerialFaultTest, ASilentReceiverLetsTheMachineSleep) {
  auto switches = [](pid_t pid) {
    long total = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
  };
  auto cpuNs = [](pid_t pid) {
    long long ns = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> ns;
    return ns;
  };
  PtySession s(Live());
  Start(s);
  Fix(s, FixNumber(3600));
  ASSERT_TRUE(RunsFor(s, 500ms));
  size_t written = s.Transcript().size();
  long before = switches(s.Pid());
  long long cpu = cpuNs(s.Pid());
  ASSERT_TRUE(RunsFor(s, 2s));
  EXPECT_LE(switches(s.Pid()) - before, 5);
  EXPECT_LT(cpuNs(s.Pid()) - cpu, 20'000'000);
  EXPECT_EQ(s.Transcript().size(), written);
  Fix(s, FixNumber(3601));
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

}  // namespace
}  // namespace e2e
