// Where the machine meets the host: why a port cannot be used, said by the
// machine before the program's own message (no device, no permission, not a
// terminal, a refused gpsd, NMEA sentences or unreadable bytes on the line);
// Ctrl-Z at the terminal; the virtual clock's PC TIME on the time in Japan;
// and an exit that never waits for ever on a busy bridge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/machine/dos_clock.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kNoPort = "Cannot initialize com port 1\n\a";

// A port the program cannot use: the machine's reason, then the program's
// message, on the error stream in that order.
TEST(HostEdgesTest, APortThatCannotBeOpenedIsExplained) {
  ScratchDir dir;
  dir.Write("regular", "not a device\n");
  struct Case {
    std::string path, reason;
  } cases[] = {
      {dir.Path() + "/ttyUSB0", "No such file or directory"},
      {"/dev/null", "not a terminal device"},
      {dir.Path() + "/regular", "a regular file, not a terminal device"},
      {dir.Path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", c.path}}, dir.Path()}, PipeSession::Streams::kSeparate);
    s.CloseInput();
    EXPECT_EQ(s.WaitExit(), 1) << c.path;
    EXPECT_EQ(s.Err(), "naviko: COM1 " + c.path + ": " + c.reason + "\n" + kNoPort + "Press any key to EXIT\n")
        << c.path;
  }
  // A replay never looks for the port, and hears nothing of it.
  dir.Write("rec", StandardFix().Line());
  PipeSession replay(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", "/dev/null"}}, dir.Path()},
                     PipeSession::Streams::kSeparate);
  ASSERT_TRUE(replay.WaitUntil([](const PipeSession& p) { return p.Err().find("[EOF]") != std::string::npos; }));
  replay.Send("\x1b");
  EXPECT_EQ(replay.WaitExit(), 0);
  EXPECT_EQ(replay.Err().find("naviko: COM1"), std::string::npos) << replay.Err();
}

// A device without permission. Root opens any file whatever its mode, so
// there the program runs as the user nobody, on a pty only its owner may
// open. nobody may not reach the build (a clone in root's home, mode 700):
// it runs a copy of the program in a folder of its own that anyone may
// enter (the program needs nothing else of the build).
TEST(HostEdgesTest, ADeviceWithoutPermissionIsExplained) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string path = ttyname(slave);
  ASSERT_EQ(chmod(path.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
  std::string program = NAVIKO_BINARY;
  ScratchDir reachable;
  if (geteuid() == 0) {
    program = reachable.Path() + "/naviko";
    std::error_code error;
    std::filesystem::copy_file(NAVIKO_BINARY, program, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(chmod(reachable.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  ExecImage image(Launch{program, {}, {{"NAVIKO_COM1", path}}, "/"}, {});
  int errPipe[2];
  ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errPipe[1], 2);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    // The temporary folder itself may lie where nobody cannot go.
    if (access(program.c_str(), X_OK) != 0) _exit(98);
    image.ExecInChild();
  }
  close(errPipe[1]);
  std::string err;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    struct pollfd p = {errPipe[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[512];
      ssize_t n = read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      err.append(buffer, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  close(errPipe[0]);
  std::optional<int> status = ReapUntil(pid, std::chrono::steady_clock::now() + 5s);
  if (!status) KillAndReap(pid);
  close(slave);
  close(master);
  if (status == 99) GTEST_SKIP() << "the test cannot become the user nobody here";
  if (status == 98) GTEST_SKIP() << "the user nobody cannot reach " << program;
  if (geteuid() == 0 && (status == 126 || status == 127)) {
    GTEST_SKIP() << "the user nobody cannot run " << program << " (a temporary folder mounted noexec?)";
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "naviko: COM1 " + path + ": Permission denied\n" + kNoPort + "Press any key to EXIT\n");
}

// A TCP port on this host where nothing listens.
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A refused gpsd is said once, at once: the program is still waiting for the
// first byte when the reason stands on the error stream.
TEST(HostEdgesTest, ARefusedGpsdIsSaidOnceBeforeNoResponse) {
  ScratchDir dir;
  int port = UnusedPort();
  ASSERT_GT(port, 0);
  std::string where = "127.0.0.1:" + std::to_string(port);
  PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", "gpsd:" + where}}, dir.Path()},
                PipeSession::Streams::kSeparate);
  s.CloseInput();
  std::string reason = "naviko: COM1 gpsd " + where + ": Connection refused (retrying every second)\n";
  ASSERT_TRUE(s.WaitUntil([&](const PipeSession& p) { return p.Err().find(reason) != std::string::npos; }, 15s))
      << s.Err();
  EXPECT_EQ(s.Err().find("No Response"), std::string::npos) << "said at once, not with the program's giving up";
  EXPECT_EQ(s.WaitExit(40s), 1);
  size_t said = s.Err().find(reason);
  ASSERT_NE(said, std::string::npos) << s.Err();
  EXPECT_EQ(s.Err().find(reason, said + 1), std::string::npos) << "said once: " << s.Err();
  EXPECT_LT(said, s.Err().find("No Response\n")) << s.Err();
}

// A device on a pty of the test's own that, once started, sends what it is
// given again and again until the test ends (a device sends nothing before
// its line is opened; a pty would hold it).
class Talker {
 public:
  explicit Talker(std::string bytes) : bytes_(std::move(bytes)) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios modes;
    tcgetattr(slave_, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave_, TCSANOW, &modes);
    path_ = ttyname(slave_);
  }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        ssize_t n = write(master_, bytes_.data(), bytes_.size());
        (void)n;
        std::this_thread::sleep_for(20ms);
        // What the program sends is read and let go.
        char sink[256];
        struct pollfd p = {master_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(master_, sink, sizeof sink) > 0) {
        }
      }
    });
  }
  ~Talker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(slave_);
    close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string bytes_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HostEdgesTest, WhatArrivedOnTheLineIsToldBeforeIllegalResponse) {
  std::string noise;
  for (int i = 0; i < 60; ++i) noise += static_cast<char>(0x80 + (i * 53) % 127);
  noise += "\n";
  struct Case {
    const char* label;
    std::string bytes;
    std::string said;  // with PATH for the line's path
  } cases[] = {
      {"NMEA 0183",
       "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
       "$GNRMC,001031.00,A,3539.8000,N,13945.6000,E,0.0,0.0,010124,,,A*4D\r\n",
       "naviko: COM1 speaks NMEA 0183: use NAVIKO_COM1=nmea:PATH\n"},
      {"a wrong baud rate", noise,
       "naviko: COM1 PATH: what arrived is no readable text: is the receiver sending at another baud rate than "
       "9600?\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Talker talker(c.bytes);
    ASSERT_FALSE(talker.Path().empty());
    PipeSession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", talker.Path()}}, dir.Path()},
                  PipeSession::Streams::kSeparate);
    s.CloseInput();
    ASSERT_TRUE(s.WaitUntil([](const PipeSession& p) { return p.Err().find("Initialize") != std::string::npos; }));
    talker.Start();
    EXPECT_EQ(s.WaitExit(30s), 1) << c.label;
    std::string said = c.said;
    said.replace(said.find("PATH"), 4, talker.Path());
    EXPECT_EQ(s.Err(), "Initialize IPS-3000\n\a" + said + "Illegal Response\nCheck connection to IPS-3000\n\a" +
                           "Press any key to EXIT\n")
        << c.label;
  }
}

bool Raw(const PtySession& s) { return (s.SlaveModes().c_lflag & (ICANON | ECHO)) == 0; }

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(HostEdgesTest, CtrlZStopsTheProgramWithTheTerminalGivenBack) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios fresh;
  tcgetattr(slave, &fresh);
  close(slave);
  close(master);
  ScratchDir dir;
  dir.Write("rec", StandardFix().Line());
  PtySession s(Launch{NAVIKO_BINARY, {"/p", "rec"}, {{"NAVIKO_COM1", ""}}, dir.Path()});
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).substr(75) == "[EOF]"; }));
  ASSERT_TRUE(Raw(s));
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return !Raw(p); })) << s.ScreenText();
  // Stopped, with the terminal's modes as they were before it ran (stty -g alike).
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ProcessState(s.Pid()) != 'T' && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcessState(s.Pid()), 'T');
  EXPECT_TRUE(SameModes(s.SlaveModes(), fresh));
  EXPECT_TRUE(s.CursorState().visible);
  kill(s.Pid(), SIGCONT);
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return Raw(p) && !p.CursorState().visible; }));
  ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Row(1).rfind("COUNT     1", 0) == 0; })) << s.ScreenText();
  // Ctrl-Z was no key: the program is where it was, and ESC still ends it.
  s.Send("\x1b");
  EXPECT_EQ(s.WaitExit(), 0);
}

// Seconds of the day shown as "PC TIME hh:mm:ss" on row 2, or -1.
int ShownPcTime(const PtySession& s) {
  std::string row = s.Row(2);
  size_t at = row.find("PC TIME ");
  int h, m, sec;
  if (at == std::string::npos || std::sscanf(row.c_str() + at + 8, "%2d:%2d:%2d", &h, &m, &sec) != 3) return -1;
  return (h * 60 + m) * 60 + sec;
}

int64_t EpochMicros() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec * 1000000LL + now.tv_usec;
}

// PC TIME, read from the clock as each fix comes, is the time in Japan on
// a host far from it; NAVIKO_CLOCK=system shows the host's own time.
TEST(HostEdgesTest, PcTimeIsTheTimeInJapan) {
  struct Case {
    const char* clock;
    int64_t offsetSeconds;  // from UTC
  } cases[] = {{"", 9 * 3600}, {"system", -5 * 3600}};
  for (const Case& c : cases) {
    ScratchDir dir;
    EnvVars env = {{"NAVIKO_COM1", "sim:--rate 8"}, {"TZ", "XST5"}};
    if (*c.clock) env.push_back({"NAVIKO_CLOCK", c.clock});
    PtySession s(Launch{NAVIKO_BINARY, {}, env, dir.Path()});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return ShownCount(p) >= 1; }, 20s)) << s.ScreenText();
    // The time shown changes while we look: it was read between then and now.
    int before = ShownPcTime(s);
    int64_t from = EpochMicros();
    ASSERT_TRUE(s.WaitUntil([before](const PtySession& p) { return ShownPcTime(p) != before; }, 5s));
    int shown = ShownPcTime(s);
    int64_t to = EpochMicros();
    auto dayTime = [&c](int64_t micros) {
      return static_cast<int>(DosClock::JapanHundredths(micros / 1000000 + c.offsetSeconds - 9 * 3600, 0) / 100);
    };
    int low = dayTime(from - 1000000), high = dayTime(to + 1000000);
    bool within = low <= high ? (shown >= low && shown <= high) : (shown >= low || shown <= high);
    EXPECT_TRUE(within) << c.clock << ": " << shown << " not in " << low << ".." << high << "\n" << s.Row(2);
    s.Send("\x1b");
    EXPECT_EQ(s.WaitExit(), 0);
  }
}

// A bridge that is never idle (its source never ends) still ends with the
// program, on ESC or SIGTERM, and the terminal is given back.
TEST(HostEdgesTest, ABusyBridgeNeverHoldsUpTheExit) {
  for (int how : {0, SIGTERM}) {
    ScratchDir dir;
    PtySession s(Launch{NAVIKO_BINARY, {}, {{"NAVIKO_COM1", "nmea:/dev/zero"}}, dir.Path()});
    ASSERT_TRUE(s.WaitUntil([](const PtySession& p) { return p.Transcript().find("Initialize IPS-3000") != std::string::npos; }));
    ASSERT_TRUE(Raw(s));
    if (how == 0) {
      s.Send("\x1b");
    } else {
      kill(s.Pid(), how);
    }
    EXPECT_EQ(s.WaitExit(), how == 0 ? 0 : 128 + how);
    EXPECT_FALSE(Raw(s));
  }
}

}  // namespace
}  // namespace e2e
