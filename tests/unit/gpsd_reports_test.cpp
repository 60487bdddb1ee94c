// The gpsd bridge: which device's reports make the record lines, the
// reports that are skipped and counted, and the connection to the daemon as
// the run loop drives it (a stand-in daemon on a loopback port, the loop's
// clock given by the test), with what it says on the error stream.
#include "wire/gpsd_reports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire/nmea_record.h"
#include "wire/nmea_source.h"

namespace {

using nmea_bridge::EpochReport;
using nmea_bridge::GpsdReports;
using nmea_bridge::kGpsdQuietNs;

constexpr int64_t kSecond = 1000000000;

// A TPV of device at 03:15 plus second; with a fix, at a latitude of 35
// degrees and as many minutes as the device's last digit (ttyUSB1: 35 01).
std::string Tpv(const std::string& device, bool fix, int second) {
  std::string time = std::string("2025-06-12T03:") + std::to_string(15 + second / 60) + ":" +
                     (second % 60 < 10 ? "0" : "") + std::to_string(second % 60) + ".000Z";
  std::string text = R"({"class":"TPV","device":")" + device + R"(","time":")" + time + R"(")";
  if (!fix) return text + R"(,"mode":1})";
  int minutes = device.back() - '0';
  return text + R"(,"mode":3,"lat":)" + std::to_string(35 + minutes / 60.0) +
         R"(,"lon":139.75,"altMSL":40.0,"speed":0.0})";
}

std::string Devices(const std::vector<std::string>& paths) {
  std::string text = R"({"class":"DEVICES","devices":[)";
  for (size_t i = 0; i < paths.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"class":"DEVICE","driver":"NMEA0183","path":")") + paths[i] +
            R"(","activated":"2025-06-12T03:14:00.000Z"})";
  }
  return text + "]}";
}

std::string Closed(const std::string& path) {
  return R"({"class":"DEVICE","path":")" + path + R"(","activated":0})";
}

std::string Sky(const std::string& device, double hdop) {
  return R"({"class":"SKY","device":")" + device + R"(","hdop":)" + std::to_string(hdop) +
         R"(,"satellites":[{"PRN":7,"ss":30,"used":true}]})";
}

const std::string kUsb0 = "/dev/ttyUSB0";
const std::string kUsb1 = "/dev/ttyUSB1";

// A line gpsd sends, at a time of the loop's clock.
struct Step {
  int64_t atNs;
  std::string line;
};

// What a run of lines made: each record as the device followed when it was
// made, its time (hhmmss) and its latitude (hemisphere, degrees, minutes),
// and each switch as "was -> now".
struct Made {
  std::vector<std::string> records;
  std::vector<std::string> switches;
};

Made Feed(GpsdReports& reports, const std::vector<Step>& steps) {
  Made made;
  nmea_bridge::RecordMaker maker;
  for (const Step& step : steps) {
    EpochReport report;
    bool epoch = reports.TakeLine(step.line, report, step.atNs);
    std::string previous;
    if (reports.TakeSwitch(previous)) made.switches.push_back(previous + " -> " + reports.Device());
    if (epoch) {
      std::string line = maker.Line(report);
      made.records.push_back(reports.Device() + " " + line.substr(13, 6) + " " + line.substr(19, 5));
    }
  }
  return made;
}

TEST(GpsdDevices, TheDeviceWithTheFixIsFollowed) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> records;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"the receiver comes back under another path: the new one is followed at once",
       {{0, Devices({kUsb0})}, {0, Tpv(kUsb0, true, 0)}, {kSecond, Devices({kUsb1})},
        {2 * kSecond, Tpv(kUsb1, false, 2)}, {3 * kSecond, Tpv(kUsb1, true, 3)}},
       {kUsb0 + " 031500 N3500", kUsb1 + " 031502  3500", kUsb1 + " 031503 N3501"},
       {kUsb0 + " -> " + kUsb1}},
      {"gpsd closes the device followed: the next one that reports is followed",
       {{0, Tpv(kUsb0, true, 0)}, {kSecond, Closed(kUsb0)}, {kSecond, Tpv(kUsb1, false, 1)}},
       {kUsb0 + " 031500 N3500", kUsb1 + " 031501  3500"},
       {kUsb0 + " -> " + kUsb1}},
      {"the device followed loses its fix: one with a fix takes over",
       {{0, Tpv(kUsb0, true, 0)}, {kSecond, Tpv(kUsb0, false, 1)}, {kSecond, Tpv(kUsb1, false, 1)},
        {2 * kSecond, Tpv(kUsb1, true, 2)}, {3 * kSecond, Tpv(kUsb0, true, 3)}},
       {kUsb0 + " 031500 N3500", kUsb0 + " 031501  3500", kUsb1 + " 031502 N3501"},
       {kUsb0 + " -> " + kUsb1}},
      {"the device followed falls silent: after a while one with a fix takes over",
       {{0, Tpv(kUsb0, true, 0)}, {kGpsdQuietNs - 1, Tpv(kUsb1, true, 4)}, {kGpsdQuietNs, Tpv(kUsb1, true, 5)}},
       {kUsb0 + " 031500 N3500", kUsb1 + " 031505 N3501"},
       {kUsb0 + " -> " + kUsb1}},
      {"the device followed falls silent: after a while even one without a fix takes over",
       {{0, Tpv(kUsb0, true, 0)}, {kGpsdQuietNs, Tpv(kUsb1, false, 5)}},
       {kUsb0 + " 031500 N3500", kUsb1 + " 031505  3500"},
       {kUsb0 + " -> " + kUsb1}},
      {"two devices with fixes: the one followed is kept",
       {{0, Devices({kUsb0, kUsb1})}, {0, Tpv(kUsb0, true, 0)}, {0, Tpv(kUsb1, true, 0)},
        {4 * kSecond, Tpv(kUsb1, true, 4)}, {4 * kSecond, Tpv(kUsb0, true, 4)},
        {8 * kSecond, Tpv(kUsb1, true, 8)}, {8 * kSecond, Tpv(kUsb0, true, 8)},
        {12 * kSecond, Tpv(kUsb1, true, 12)}},
       {kUsb0 + " 031500 N3500", kUsb0 + " 031504 N3500", kUsb0 + " 031508 N3500"},
       {}},
      {"a device without a fix does not take over from one with a fix",
       {{0, Tpv(kUsb0, true, 0)}, {kSecond, Tpv(kUsb1, false, 1)}, {2 * kSecond, Tpv(kUsb0, true, 2)},
        {3 * kSecond, Tpv(kUsb1, false, 3)}},
       {kUsb0 + " 031500 N3500", kUsb0 + " 031502 N3500"},
       {}},
      {"it comes back: the device that took over is kept while it has a fix",
       {{0, Tpv(kUsb0, true, 0)}, {kSecond, Closed(kUsb0)}, {kSecond, Tpv(kUsb1, true, 1)},
        {2 * kSecond, Devices({kUsb0, kUsb1})}, {2 * kSecond, Tpv(kUsb0, true, 2)},
        {2 * kSecond, Tpv(kUsb1, true, 2)}, {3 * kSecond, Tpv(kUsb1, true, 3)}},
       {kUsb0 + " 031500 N3500", kUsb1 + " 031501 N3501", kUsb1 + " 031502 N3501", kUsb1 + " 031503 N3501"},
       {kUsb0 + " -> " + kUsb1}},
      {"back and forth: each switch is said",
       {{0, Tpv(kUsb0, true, 0)}, {kSecond, Tpv(kUsb0, false, 1)}, {kSecond, Tpv(kUsb1, true, 2)},
        {2 * kSecond, Tpv(kUsb1, false, 3)}, {2 * kSecond, Tpv(kUsb0, true, 4)}},
       {kUsb0 + " 031500 N3500", kUsb0 + " 031501  3500", kUsb1 + " 031502 N3501", kUsb1 + " 031503  3501",
        kUsb0 + " 031504 N3500"},
       {kUsb0 + " -> " + kUsb1, kUsb1 + " -> " + kUsb0}},
  };
  for (const Case& c : cases) {
    GpsdReports reports;
    Made made = Feed(reports, c.steps);
    EXPECT_EQ(made.records, c.records) << c.name;
    EXPECT_EQ(made.switches, c.switches) << c.name;
  }
}

TEST(GpsdDevices, TheSkyOfTheDeviceTakenOverGoesWithItsFixes) {
  GpsdReports reports;
  EpochReport report;
  reports.TakeLine(Sky(kUsb0, 2.0), report);
  ASSERT_TRUE(reports.TakeLine(Tpv(kUsb0, true, 0), report));
  EXPECT_EQ(report.hdop, 2.0);
  reports.TakeLine(Sky(kUsb1, 9.5), report, kSecond);
  ASSERT_TRUE(reports.TakeLine(Tpv(kUsb0, true, 1), report, kSecond));
  EXPECT_EQ(report.hdop, 2.0) << "another device's SKY";
  reports.TakeLine(Tpv(kUsb0, false, 2), report, 2 * kSecond);
  ASSERT_TRUE(reports.TakeLine(Tpv(kUsb1, true, 3), report, 3 * kSecond));
  EXPECT_EQ(reports.Device(), kUsb1);
  EXPECT_EQ(report.hdop, 9.5);
  ASSERT_EQ(report.satellites.size(), 1u);
  EXPECT_EQ(report.satellites[0].prn, 7);
}

TEST(GpsdDevices, ManyDevicesKeepTheOneFollowed) {
  GpsdReports reports;
  EpochReport report;
  ASSERT_TRUE(reports.TakeLine(Tpv(kUsb0, true, 0), report));
  for (int i = 0; i < 50; ++i) {
    reports.TakeLine(Sky("/dev/ttyS" + std::to_string(i), 1.0), report, kSecond);
    EXPECT_FALSE(reports.TakeLine(Tpv("/dev/ttyS" + std::to_string(i), false, 1), report, kSecond));
  }
  ASSERT_TRUE(reports.TakeLine(Tpv(kUsb0, true, 2), report, 2 * kSecond));
  EXPECT_EQ(reports.Device(), kUsb0);
  EXPECT_EQ(reports.Counts().otherDevice, 50);
}

// A fix without a readable time would go out with the time of the record
// before it: it is skipped and counted. Without a fix, a report still says
// the fix is lost.
TEST(GpsdTimes, AFixWithoutAReadableTimeIsSkippedAndCounted) {
  const std::string kFix = R"("device":"/dev/ttyUSB0","mode":3,"lat":35.7,"lon":139.8)";
  struct Case {
    const char* name;
    std::string tpv;
    const char* record;  // what it makes; null: skipped
  };
  const Case cases[] = {
      {"no time", R"({"class":"TPV",)" + kFix + "}", nullptr},
      {"a time that is no text", R"({"class":"TPV","time":20250612,)" + kFix + "}", nullptr},
      {"a time that cannot be read", R"({"class":"TPV","time":"2025-06-12 03:15:07",)" + kFix + "}", nullptr},
      {"a 2D fix without time", R"({"class":"TPV","device":"/dev/ttyUSB0","mode":2,"lat":35.7,"lon":139.8})",
       nullptr},
      {"no fix and no time", R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})", "031500  3500"},
      {"a time of its own", R"({"class":"TPV","time":"2025-06-12T03:15:07Z",)" + kFix + "}", "031507 N3542"},
  };
  for (const Case& c : cases) {
    GpsdReports reports;
    Made made = Feed(reports, {{0, Tpv(kUsb0, true, 0)}, {kSecond, c.tpv}, {2 * kSecond, Tpv(kUsb0, true, 8)}});
    std::vector<std::string> expected = {kUsb0 + " 031500 N3500"};
    if (c.record) expected.push_back(kUsb0 + " " + c.record);
    expected.push_back(kUsb0 + " 031508 N3500");
    EXPECT_EQ(made.records, expected) << c.name;
    EXPECT_EQ(reports.Counts().untimed, c.record ? 0 : 1) << c.name;
    EXPECT_EQ(reports.Counts().tpv, 3) << c.name;
  }
}

TEST(GpsdTimes, TheCountsTellTheSkippedReports) {
  nmea_bridge::GpsdCounts counts;
  counts.lines = 9;
  counts.tpv = 7;
  counts.sky = 1;
  counts.epochs = 2;
  counts.repeated = 1;
  counts.untimed = 3;
  counts.otherDevice = 1;
  counts.unreadable = 1;
  EXPECT_EQ(nmea_bridge::DescribeCounts(counts),
            "9 reports (7 TPV, 1 SKY), 2 epochs, 1 repeated TPV skipped, 3 TPV without a readable time "
            "skipped, 1 TPV of other devices ignored, 1 unreadable");
  EXPECT_EQ(nmea_bridge::DescribeCounts(nmea_bridge::GpsdCounts{}), "0 reports (0 TPV, 0 SKY), 0 epochs");
}

// ---------------------------------------------------------------------------
// The connection, driven as the run loop drives it, on the test's clock.

constexpr int kWaitMs = 10000;

// What is written on the error stream while it lives.
class ErrorStream {
 public:
  ErrorStream() {
    std::fflush(stderr);
    saved_ = dup(2);
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    dup2(pipe_[1], 2);
  }
  ~ErrorStream() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  const std::string& Text() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(n));
    return text_;
  }

 private:
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
  std::string text_;
};

// gpsd's side: a loopback port, one connection at a time.
class StandInDaemon {
 public:
  StandInDaemon() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_, 4) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    }
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~StandInDaemon() {
    Drop();
    if (listen_ >= 0) close(listen_);
  }
  const std::string& Port() const { return port_; }

  // Takes the bridge's connection and its watch command.
  bool Accept() {
    struct pollfd p = {listen_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string command;
    char c;
    while (client_ >= 0 && command.find('\n') == std::string::npos) {
      p = {client_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) != 1 || read(client_, &c, 1) != 1) return false;
      command += c;
    }
    return command == nmea_bridge::kGpsdWatch;
  }
  bool Send(const std::string& lines) {
    return send(client_, lines.data(), lines.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(lines.size());
  }
  void Drop() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  std::string port_;
};

// Serves the source at nowNs whenever its descriptor is ready, until done
// holds (true) or the descriptor stays quiet for kWaitMs (false).
bool ServeUntil(nmea_bridge::BridgeSource& source, int64_t nowNs, std::vector<std::string>& lines,
                const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    if (source.WaitFd() < 0) return false;
    struct pollfd p = {source.WaitFd(), source.WaitEvents(), 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    source.Serve(nowNs, p.revents, lines);
  }
  return done();
}

class GpsdConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = nmea_bridge::MakeGpsdSource("127.0.0.1", daemon_.Port());
    std::string error;
    ASSERT_TRUE(source_->Start(now_, error)) << error;
  }
  // Until the source has sent its watch command and the daemon has taken it.
  void Connect() {
    ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return source_->WaitEvents() == POLLIN; }));
    ASSERT_TRUE(daemon_.Accept());
  }
  // The daemon's side ends; the source sees it.
  void Hang() {
    daemon_.Drop();
    ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return source_->WaitFd() < 0; }));
  }
  // Until its wake time, when it connects again: how long it waited.
  int64_t WaitAndRetry() {
    int64_t wake = source_->WakeAtNs();
    int64_t waited = wake - now_;
    now_ = wake;
    source_->Serve(now_, 0, lines_);
    return waited;
  }
  std::string Said(const std::string& what) { return "naviko-sim: gpsd 127.0.0.1:" + daemon_.Port() + ": " + what + "\n"; }

  ErrorStream errors_;
  StandInDaemon daemon_;
  std::unique_ptr<nmea_bridge::BridgeSource> source_;
  int64_t now_ = 1000 * kSecond;
  std::vector<std::string> lines_;
};

TEST_F(GpsdConnection, ADaemonThatHangsUpAtOnceIsTriedLessAndLessOftenAndSaidOnce) {
  const int64_t kWaits[] = {1, 2, 4, 8, 16, 30, 30};
  for (int64_t expected : kWaits) {
    Connect();
    Hang();
    EXPECT_EQ(WaitAndRetry(), expected * kSecond);
  }
  EXPECT_EQ(errors_.Text(), Said("the daemon closed the connection before it said anything (trying again less "
                                 "and less often)"));
  // It speaks: that is said, and the next connection that ends is tried
  // again after a second.
  Connect();
  ASSERT_TRUE(daemon_.Send(R"({"class":"VERSION","release":"3.22","proto_major":3,"proto_minor":14})" "\n"));
  ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return errors_.Text().find("again\n") != std::string::npos; }));
  Hang();
  EXPECT_EQ(WaitAndRetry(), kSecond);
  Connect();
  Hang();
  EXPECT_EQ(WaitAndRetry(), kSecond) << "the first hang-up after reports";
  Connect();
  Hang();
  EXPECT_EQ(WaitAndRetry(), 2 * kSecond);
  EXPECT_EQ(errors_.Text(),
            Said("the daemon closed the connection before it said anything (trying again less and less often)") +
                Said("connected again") + Said("the daemon closed the connection (connecting again)"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(GpsdConnection, AReceiverBackUnderAnotherPathIsFollowedAndThatIsSaidOnce) {
  Connect();
  ASSERT_TRUE(daemon_.Send(Devices({kUsb0}) + "\n" + Tpv(kUsb0, true, 0) + "\n"));
  ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return lines_.size() == 1; }));
  Hang();
  now_ += 3 * kSecond;
  WaitAndRetry();
  Connect();
  // The new path as a terminal would not show it.
  const std::string kOdd = "/dev/tty\\u001bUSB1";
  ASSERT_TRUE(daemon_.Send(Devices({kOdd}) + "\n" + Tpv(kOdd, false, 4) + "\n" + Tpv(kOdd, true, 5) + "\n" +
                           "{\"class\":\"TPV\",\"device\":\"" + kOdd +
                           "\",\"mode\":3,\"lat\":35.9,\"lon\":139.8}\n"));
  ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return lines_.size() == 3; }));
  EXPECT_EQ(lines_[1].substr(13, 11), "031504 3500");
  EXPECT_EQ(lines_[2].substr(13, 11), "031505N3501");
  EXPECT_EQ(errors_.Text(), Said("the daemon closed the connection (connecting again)") +
                                Said("connected again") + Said("following /dev/tty\\x1bUSB1 (was /dev/ttyUSB0)"));
  // The fix without a time was only counted.
  daemon_.Send(Tpv(kOdd, true, 6) + "\n");
  ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return lines_.size() == 4; }));
  EXPECT_NE(source_->Summary().find(", 1 TPV without a readable time skipped"), std::string::npos)
      << source_->Summary();
}

// A report padded with blanks before its closing brace to length bytes.
std::string Padded(std::string report, size_t length) {
  report.insert(report.size() - 1, length - report.size(), ' ');
  return report;
}

TEST_F(GpsdConnection, ReportsAreTakenHoweverTheReadsCutThemAndAnOverlongOneIsDropped) {
  Connect();
  std::string first = Tpv(kUsb0, true, 0), third = Tpv(kUsb0, true, 2);
  // A report cut by a read, then the rest of it with a whole one and the
  // start of a third in the next.
  ASSERT_TRUE(daemon_.Send(first.substr(0, 20)));
  struct pollfd p = {source_->WaitFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
  source_->Serve(now_, p.revents, lines_);
  ASSERT_TRUE(lines_.empty());
  ASSERT_TRUE(daemon_.Send(first.substr(20) + "\n" + Tpv(kUsb0, true, 1) + "\n" + third.substr(0, 9)));
  ASSERT_TRUE(ServeUntil(*source_, now_, lines_, [&] { return lines_.size() == 2; }));
  // The longest report taken is 262144 bytes; one a byte longer is let go,
  // and so is no more than it.
  // More than the socket may hold: sent while the source reads.
  bool sent = false;
  std::thread sender([&] {
    sent = daemon_.Send(third.substr(9) + "\n" + Padded(Tpv(kUsb0, true, 3), 262144) + "\n" +
                        Padded(Tpv(kUsb0, true, 4), 262145) + "\n" + Tpv(kUsb0, true, 5) + "\n");
  });
  bool served = ServeUntil(*source_, now_, lines_, [&] { return lines_.size() == 5; });
  std::string summary = source_->Summary();
  if (!served) source_.reset();  // the sender's connection ends with it
  sender.join();
  ASSERT_TRUE(sent && served);
  std::vector<std::string> times;
  for (const std::string& line : lines_) times.push_back(line.substr(13, 6));
  EXPECT_EQ(times, (std::vector<std::string>{"031500", "031501", "031502", "031503", "031505"}));
  EXPECT_NE(summary.find("5 reports (5 TPV, 0 SKY), 5 epochs"), std::string::npos) << summary;
}

}  // namespace
