// naviko in live operation behind the bridge from other receivers: an NMEA
// receiver on a pseudo-terminal (NAVIKO_COM1=nmea:PATH), and gpsd fed by
// gpsfake from a log of our own, read by naviko-sim --gpsd on its own pty
// and by NAVIKO_COM1=gpsd:HOST:PORT. What counts is the status screen.
// Then naviko-sim --gpsd against a stand-in daemon of the test's own: a
// receiver that comes back under another path, a fix without a time, a
// daemon that hangs up at once; what reaches the line and the error stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"
#include "tests/sim/nmea_text.h"
#include "tests/sim/rated_receiver.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The status screen of nmea_text::GpsEpoch's fix, rows 3 to 6.
bool ShowsTheFix(const PtySession& s) {
  return s.Row(3) == Padded("LAT. N35:40:00.0  LON. E139:45:00.0  ALT. 00040m") &&
         s.Row(4) == Padded("VEL. 012km/h  DIR. 270  PDOP 03") &&
         s.Row(5) == Padded("SV(CALC)  02 13 23") && s.Row(6) == Padded("SV        25 05 00 00 00");
}

// Row 2: the receiver's date and UTC time, then the PC's.
void ExpectDateAndTime(const PtySession& s) {
  std::string row = s.Row(2);
  EXPECT_EQ(row.substr(0, 26), "DATE 25/06/12  TIME 03:15:") << s.ScreenText();
  EXPECT_EQ(row.substr(28, 5), "(UTC)") << s.ScreenText();
  EXPECT_EQ(row.substr(40, 8), "PC TIME ") << s.ScreenText();
}

int CountShown(const PtySession& s) {
  std::string row = s.Row(1);
  return row.rfind("COUNT ", 0) == 0 ? std::atoi(row.substr(6, 5).c_str()) : -99;
}

TEST(BridgeE2e, AnNmeaReceiverOnAPtyShowsItsFix) {
  ScratchDir dir;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  PtySession s(Naviko(dir.Path(), {}, "nmea:" + slave));
  // The receiver sends an epoch about every 150 ms (the pace is only the
  // feed's; nothing waits on it).
  int epoch = 0;
  Clock::time_point next = Clock::now();
  auto feed = [&] {
    if (Clock::now() < next) return;
    std::string text = nmea_text::Sentences(nmea_text::GpsEpoch(epoch++ % 40));
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "the receiver's pty takes no more";
    }
    next = Clock::now() + 150ms;
  };
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) {
    feed();
    return CountShown(p) >= 1 && ShowsTheFix(p);
  }, 30s)) << s.ScreenText();
  ExpectDateAndTime(s);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Row(8).substr(0, 21), "Average Location Data") << s.ScreenText();
  EXPECT_NE(s.Row(9).find("LAT:N 35.666667  LON:E 139.750000  ALT:  40.0m"), std::string::npos)
      << s.ScreenText();
  close(master);
}

TEST(BridgeE2e, AnNmeaPathThatCannotBeOpenedIsSaidAndThePortIsAbsent) {
  ScratchDir dir;
  PipeSession s(Naviko(dir.Path(), {}, "nmea:" + dir.Path() + "/no-receiver"),
                PipeSession::Streams::kSeparate);
  s.CloseInput();
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_NE(s.Err().find("naviko: NAVIKO_COM1=nmea: " + dir.Path() + "/no-receiver: No such file"),
            std::string::npos)
      << s.Err();
  EXPECT_NE(s.Err().find("Cannot initialize com port 1\n\a"), std::string::npos) << s.Err();
}

struct RateCase {
  const char* name;
  int rate;                // the receiver's
  const char* link;        // the name the receiver's pty is linked as in the test's folder
  const char* rateWritten; // after the path in NAVIKO_COM1
  bool found;              // the rate is found, and said
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class NmeaRate : public ::testing::TestWithParam<RateCase> {};

// NAVIKO_COM1=nmea:PATH finds the receiver's rate and the machine says it
// (here before the screen: the receiver's first two seconds of sentences
// carry satellites only, so the program is still waiting for a record line
// when the machine next looks, as it does once a second); nmea:PATH@BAUD
// sets that rate and no other. An "@" inside the path is the path's.
TEST_P(NmeaRate, TheFixIsShownAtTheReceiversRate) {
  const RateCase& c = GetParam();
  ScratchDir dir;
  rated_receiver::RatedReceiver receiver(c.rate);
  std::string link = dir.Path() + "/" + c.link;
  ASSERT_EQ(symlink(receiver.Path().c_str(), link.c_str()), 0);
  PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", "nmea:" + link + c.rateWritten}}, dir.Path()},
                PipeSession::Streams::kSeparate);
  int epoch = 0;
  Clock::time_point next = Clock::now();
  std::optional<Clock::time_point> fixFrom;
  // An epoch about every 150 ms while the line is at the receiver's rate.
  ASSERT_TRUE(s.WaitUntil([&](const PipeSession& p) {
    if (Clock::now() >= next) {
      std::vector<std::string> epochSentences = nmea_text::GpsEpoch(epoch % 40);
      if (!fixFrom && receiver.Speed() == c.rate) fixFrom = Clock::now() + (c.found ? 2s : 0s);
      if (fixFrom && Clock::now() < *fixFrom) epochSentences = {epochSentences[2], epochSentences[3]};
      if (receiver.Send(nmea_text::Sentences(epochSentences))) ++epoch;
      next = Clock::now() + (receiver.Speed() == c.rate ? 150ms : 20ms);
    }
    return p.Out().find("LAT. N35:40:00.0  LON. E139:45:00.0  ALT. 00040m") != std::string::npos;
  }, 30s)) << s.Err();
  ASSERT_TRUE(s.Send("\x1b"));
  s.CloseInput();
  EXPECT_EQ(s.WaitExit(), 0);
  std::vector<int> speeds(receiver.Speeds().begin() + 1, receiver.Speeds().end());
  // Found: the rates tried in their order up to the receiver's.
  std::vector<int> expected = {c.rate};
  if (c.found) {
    expected.clear();
    for (int rate : {9600, 4800, 38400, 115200, 19200, 57600}) {
      expected.push_back(rate);
      if (rate == c.rate) break;
    }
  }
  EXPECT_EQ(speeds, expected);
  const std::string said = "naviko: COM1 nmea: " + link + ": " + std::to_string(c.rate) + " baud\n";
  EXPECT_EQ(s.Err(), "Initialize IPS-3000\n\a" + (c.found ? said : ""));
}

INSTANTIATE_TEST_SUITE_P(
    BridgeE2e, NmeaRate,
    ::testing::Values(RateCase{"Found", 9600, "ttyUSB0", "", true},
                      RateCase{"FoundAfterOthers", 38400, "gps@usb-1", "", true},
                      RateCase{"Named", 19200, "gps@usb-1", "@19200", false},
                      RateCase{"NamedAfterAPathEndingInDigits", 4800, "gps@4800", "@4800", false}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// A rate the line cannot be set to is said, and the port is absent; so is
// one written another way, which is part of the path.
TEST(BridgeE2e, AnNmeaRateThatIsNoneIsSaidAndThePortIsAbsent) {
  struct Case {
    const char* rate;
    const char* said;  // after the path and the rate
  };
  const Case cases[] = {
      {"@9601", ": 9601 baud is not a rate the line can be set to: give 4800, 9600, 19200, 38400, 57600 or "
                "115200, or leave out the @9601 and the rate is found\n"},
      {"@fast", ": No such file or directory (only an @ and digits at the end name the rate)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    rated_receiver::RatedReceiver receiver(9600);
    PipeSession s(Naviko(dir.Path(), {}, "nmea:" + receiver.Path() + c.rate), PipeSession::Streams::kSeparate);
    s.CloseInput();
    EXPECT_EQ(s.WaitExit(), 1);
    EXPECT_EQ(s.Err().rfind("naviko: NAVIKO_COM1=nmea: " + receiver.Path() + c.rate + c.said, 0), 0u) << s.Err();
    EXPECT_NE(s.Err().find("Cannot initialize com port 1\n\a"), std::string::npos) << s.Err();
    EXPECT_EQ(receiver.Speeds(), std::vector<int>{2400}) << "the line is never opened";
  }
}

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// A loopback port that was free a moment ago.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// gpsd (Debian's gpsd) fed by gpsfake (gpsd-clients) from a log of 60
// epochs, a sentence every 50 ms, over and over; its control socket and
// everything else in the test's folder.
TEST(BridgeE2e, GpsdFedByGpsfakeShowsTheFixThroughNavikoSimAndThroughCom1) {
  if (!Installed("/usr/sbin/gpsd") || !Installed("/usr/bin/gpsfake")) {
    GTEST_SKIP() << "gpsd and gpsfake are not installed (Debian packages gpsd, gpsd-clients)";
  }
  ScratchDir dir;
  std::string log;
  for (int i = 0; i < 60; ++i) log += nmea_text::Sentences(nmea_text::GpsEpoch(i));
  dir.Write("trip.nmea", log);
  int port = FreePort();
  ASSERT_GT(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  PipeSession gpsfake(Launch{"/usr/bin/gpsfake",
                             {"-q", "-c", "0.05", "-P", std::to_string(port), "trip.nmea"},
                             {{"TMPDIR", dir.Path()}},
                             dir.Path()},
                      PipeSession::Streams::kCombined);

  // naviko-sim as the program of its own, naviko on its pty.
  {
    std::string link = dir.Path() + "/com1";
    PipeSession sim(Launch{NAVIKO_SIM_BINARY, {"--gpsd", address, "--link", link}, {}, dir.Path()},
                    PipeSession::Streams::kSeparate);
    ASSERT_TRUE(sim.WaitUntil([](const PipeSession& p) { return p.Out().find('\n') != std::string::npos; }));
    PtySession s(Naviko(dir.Path(), {}, link));
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return CountShown(p) >= -2 && ShowsTheFix(p); }, 60s))
        << s.ScreenText() << "\nnaviko-sim: " << sim.Err() << "\ngpsfake: " << gpsfake.Out();
    ExpectDateAndTime(s);
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
    kill(sim.Pid(), SIGTERM);
    EXPECT_EQ(sim.WaitExit(), 0);
    EXPECT_NE(sim.Err().find("gpsd at " + address + ": "), std::string::npos) << sim.Err();
  }

  // The same bridge inside the machine.
  {
    PtySession s(Naviko(dir.Path(), {}, "gpsd:" + address));
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return CountShown(p) >= -2 && ShowsTheFix(p); }, 60s))
        << s.ScreenText() << "\ngpsfake: " << gpsfake.Out();
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
  }

  // gpsfake ends its gpsd as it ends.
  kill(gpsfake.Pid(), SIGTERM);
  EXPECT_TRUE(gpsfake.WaitExit(20s).has_value());
}

// gpsd's side of the bridge's connection, on a loopback port: served from
// the tests' wait loops, never blocking for long.
class StandInGpsd {
 public:
  StandInGpsd() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_, 4) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the stand-in daemon cannot listen";
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~StandInGpsd() {
    Drop();
    if (listen_ >= 0) close(listen_);
  }
  const std::string& Address() const { return address_; }
  int Accepted() const { return accepted_; }
  bool Connected() const { return client_ >= 0; }

  // Takes a connection that waits, with its watch command (within a few
  // seconds): true when one was taken.
  bool Accept() {
    if (client_ >= 0) return false;
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    ++accepted_;
    std::string command;
    char c;
    struct pollfd p = {client_, POLLIN, 0};
    while (command.find('\n') == std::string::npos && poll(&p, 1, 5000) == 1 && read(client_, &c, 1) == 1) {
      command += c;
    }
    EXPECT_EQ(command.rfind("?WATCH=", 0), 0u) << command;
    return true;
  }
  void Send(const std::string& text) {
    if (client_ >= 0 && send(client_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "the bridge takes no more reports";
    }
  }
  void Drop() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  int accepted_ = 0;
  std::string address_;
};

// A TPV of device with a 3D fix at lat, lon at 03:15:00 plus second.
std::string Tpv(const std::string& device, int second, double lat, double lon) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({"class":"TPV","device":"%s","mode":3,"time":"2025-06-12T03:%02d:%02d.000Z",)"
                R"("lat":%.9f,"lon":%.9f,"altMSL":40.0,"speed":0.0,"track":90.0})" "\n",
                device.c_str(), 15 + second / 60, second % 60, lat, lon);
  return text;
}

std::string Devices(const std::string& path) {
  return R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":")" + path +
         R"(","driver":"u-blox","activated":"2025-06-12T03:14:00.000Z"}]})" "\n";
}

// The receiver is unplugged and comes back as /dev/ttyUSB1; gpsd, started
// again, has only that one: its fixes are the ones shown.
TEST(BridgeE2e, AReceiverThatGpsdHasUnderANewPathIsFollowed) {
  ScratchDir dir;
  StandInGpsd gpsd;
  std::string link = dir.Path() + "/com1";
  PipeSession sim(Launch{NAVIKO_SIM_BINARY, {"--gpsd", gpsd.Address(), "--link", link}, {}, dir.Path()},
                  PipeSession::Streams::kSeparate);
  ASSERT_TRUE(sim.WaitUntil([](const PipeSession& p) { return p.Out().find('\n') != std::string::npos; }));
  PtySession s(Naviko(dir.Path(), {}, link));
  std::string device = "/dev/ttyUSB0";
  double lat = 35.666666667, lon = 139.75;
  int second = 0;
  Clock::time_point next = Clock::now();
  // A TPV about every 200 ms on the connection there is.
  auto serve = [&] {
    if (gpsd.Accept()) gpsd.Send(Devices(device));
    if (!gpsd.Connected() || Clock::now() < next) return;
    gpsd.Send(Tpv(device, second++, lat, lon));
    next = Clock::now() + 200ms;
  };
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) {
    serve();
    return p.Row(3).substr(0, 35) == "LAT. N35:40:00.0  LON. E139:45:00.0";
  }, 30s)) << s.ScreenText() << "\nnaviko-sim: " << sim.Err();
  gpsd.Drop();
  device = "/dev/ttyUSB1";
  lat = 35.7;
  lon = 139.8;
  ASSERT_TRUE(s.WaitUntil([&](const PtySession& p) {
    serve();
    return p.Row(3).substr(0, 35) == "LAT. N35:42:00.0  LON. E139:48:00.0";
  }, 30s)) << s.ScreenText() << "\nnaviko-sim: " << sim.Err();
  EXPECT_EQ(gpsd.Accepted(), 2);
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
  kill(sim.Pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  const std::string said = "naviko-sim: gpsd " + gpsd.Address() + ": following /dev/ttyUSB1 (was /dev/ttyUSB0)\n";
  size_t at = sim.Err().find(said);
  EXPECT_NE(at, std::string::npos) << sim.Err();
  EXPECT_EQ(sim.Err().find(said, at + 1), std::string::npos) << "said once: " << sim.Err();
}

// The record lines naviko-sim writes on a pty of the test's own.
class LineEnd {
 public:
  LineEnd() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) ADD_FAILURE() << "no pty";
    slave_ = ptsname(master_);
  }
  ~LineEnd() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Slave() const { return slave_; }
  // The record lines so far, each without its line end.
  std::vector<std::string> Lines() {
    char buffer[4096];
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes_.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = bytes_.find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(bytes_.substr(at, end - at));
    }
    return lines;
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::string bytes_;
};

// A fix without a time would go out with the time of the one before: it is
// skipped, and counted in what naviko-sim says at the end.
TEST(BridgeE2e, AGpsdFixWithoutATimeIsSkippedAndCountedAtTheEnd) {
  ScratchDir dir;
  StandInGpsd gpsd;
  LineEnd line;
  PipeSession sim(Launch{NAVIKO_SIM_BINARY, {"--gpsd", gpsd.Address(), "--device", line.Slave()}, {}, dir.Path()},
                  PipeSession::Streams::kSeparate);
  ASSERT_TRUE(sim.WaitUntil([&](const PipeSession&) { return gpsd.Accept(); }));
  gpsd.Send(Tpv("/dev/ttyUSB0", 0, 35.5, 139.5) +
            R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"lat":36.5,"lon":140.5})" "\n" +
            Tpv("/dev/ttyUSB0", 2, 35.5, 139.5));
  std::vector<std::string> lines;
  ASSERT_TRUE(sim.WaitUntil([&](const PipeSession&) { return (lines = line.Lines()).size() >= 2; }))
      << sim.Err();
  kill(sim.Pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  lines = line.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(13, 14), "031500N3530000");
  EXPECT_EQ(lines[1].substr(13, 14), "031502N3530000");
  EXPECT_NE(sim.Err().find("naviko-sim: gpsd at " + gpsd.Address() +
                           ": 3 reports (3 TPV, 0 SKY), 2 epochs, 1 TPV without a readable time skipped\n"),
            std::string::npos)
      << sim.Err();
}

// A daemon that takes each connection and ends it at once: said once, and
// tried again less and less often (the waits are the bridge's unit tests').
TEST(BridgeE2e, AGpsdThatHangsUpAtOnceIsSaidOnce) {
  ScratchDir dir;
  StandInGpsd gpsd;
  PipeSession sim(Launch{NAVIKO_SIM_BINARY, {"--gpsd", gpsd.Address()}, {}, dir.Path()},
                  PipeSession::Streams::kSeparate);
  ASSERT_TRUE(sim.WaitUntil([&](const PipeSession&) {
    if (gpsd.Accept()) gpsd.Drop();
    return gpsd.Accepted() == 3;
  }, 60s)) << sim.Err();
  kill(sim.Pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(sim.Err(), "naviko-sim: gpsd " + gpsd.Address() +
                           ": the daemon closed the connection before it said anything (trying again less and "
                           "less often)\n"
                           "naviko-sim: gpsd at " + gpsd.Address() + ": 0 reports (0 TPV, 0 SKY), 0 epochs\n");
}

}  // namespace
}  // namespace e2e
