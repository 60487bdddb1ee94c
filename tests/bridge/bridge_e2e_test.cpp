// naviko in live operation behind the bridge from other receivers: an NMEA
// receiver on a pseudo-terminal (NAVIKO_COM1=nmea:PATH), and gpsd fed by
// gpsfake from a log of our own, read by naviko-sim --gpsd on its own pty
// and by NAVIKO_COM1=gpsd:HOST:PORT. What counts is the status screen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"
#include "tests/sim/nmea_text.h"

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

}  // namespace
}  // namespace e2e
