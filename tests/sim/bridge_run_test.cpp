// The bridge running as the simulator does, in a child process on a
// pseudo-terminal: NMEA from a device, a FIFO and a replayed file, and the
// reports of a gpsd stand-in on a loopback port; what it says at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/nmea_text.h"
#include "tests/sim/rated_receiver.h"
#include "tests/sim/record_check.h"
#include "tests/sim/sim_fixture.h"
#include "wire/gpsd_reports.h"
#include "wire/nmea_source.h"

#ifndef NAVIKO_SIM_PATH
#error "NAVIKO_SIM_PATH must name the built naviko-sim"
#endif

namespace sim_test {
namespace {

using nmea_text::GpsEpoch;
using nmea_text::Sentences;

void Write(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// count record lines, each checked for its layout; the times (hhmmss) of
// those that came.
std::vector<std::string> ReadTimes(LineReader& reader, int count) {
  std::vector<std::string> times;
  for (int i = 0; i < count; ++i) {
    std::string line;
    if (!reader.ReadLine(line)) {
      ADD_FAILURE() << "record line " << i << " did not come";
      break;
    }
    EXPECT_EQ(line.size(), 110u) << line;
    EXPECT_EQ(line.substr(108), "\r\n");
    EXPECT_EQ(RecordLayoutProblem(line), "") << line;
    times.push_back(line.substr(13, 6));
  }
  return times;
}

std::vector<std::string> Times(int first, int count) {
  std::vector<std::string> times;
  for (int i = first; i < first + count; ++i) times.push_back(nmea_text::TimeField(i, ""));
  return times;
}

TEST(BridgeRun, ADevicesEpochsGoOutAsTheyEndAndCommandsAreRecorded) {
  ScratchDir dir;
  std::string commands = dir.File("commands");
  Pty receiver;  // the receiver's side is the master; the bridge opens the slave
  Pty line;
  SimChild sim(line, {"--nmea", receiver.slavePath, "--nmea-baud", "9600", "--commands", commands});
  LineReader reader(line.slave);
  // Once the cycle is known (after two epochs), an epoch's record goes out
  // with its last sentence: four epochs written, four records read.
  std::string stream;
  for (int i = 0; i < 4; ++i) stream += Sentences(GpsEpoch(i));
  Write(receiver.master, stream);
  EXPECT_EQ(ReadTimes(reader, 4), Times(0, 4));
  Write(line.slave, "@SKB\r\n@DMS\r\n");
  EXPECT_EQ(WaitForFileContent(commands, "@DMS\n"), "@SKB\n@DMS\n");
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
}

TEST(BridgeRun, AFifoIsReadAsItComesAndItsEndLeavesTheLineOpen) {
  ScratchDir dir;
  std::string fifo = dir.File("nmea"), errors = dir.File("errors"), commands = dir.File("commands");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Pty line;
  SimChild sim(line, {"--nmea", fifo, "--commands", commands}, false, {"", errors});
  int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the bridge to open it
  ASSERT_GE(writer, 0) << std::strerror(errno);
  LineReader reader(line.slave);
  Write(writer, Sentences(GpsEpoch(0)) + Sentences(GpsEpoch(1)));
  EXPECT_EQ(ReadTimes(reader, 1), Times(0, 1));  // the second waits for its end
  Write(writer, Sentences(GpsEpoch(2)));
  close(writer);
  EXPECT_EQ(ReadTimes(reader, 2), Times(1, 2));
  EXPECT_NE(WaitForFileContent(errors, "end of input").find("nmea: " + fifo + ": end of input"),
            std::string::npos);
  Write(line.slave, "@STILL THERE\r\n");
  EXPECT_EQ(WaitForFileContent(commands, "@STILL THERE\n"), "@STILL THERE\n");
  EXPECT_TRUE(sim.Running());
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_NE(ReadFile(errors).find("nmea: " + fifo + ": 15 sentences taken, 3 epochs\n"),
            std::string::npos)
      << ReadFile(errors);
}

TEST(BridgeRun, AFileOnStandardInputIsReplayedEpochByEpoch) {
  ScratchDir dir;
  std::string file = dir.File("trip.nmea"), errors = dir.File("errors");
  // Five epochs a second, a sentence with a wrong checksum among them.
  std::string text;
  for (int i = 0; i < 5; ++i) {
    std::string t = nmea_text::TimeField(0, i == 0 ? ".0" : i == 1 ? ".2" : i == 2 ? ".4" : i == 3 ? ".6" : ".8");
    text += Sentences({"GNGGA," + t + ",3540.0,N,13945.0,E,1,08,1.1,40.2,M,,,,",
                       "GNRMC," + t + ",A,3540.0,N,13945.0,E,6.5,270.0,120625,,,A"});
  }
  text.insert(text.find("GNRMC"), "GPGSV,1,1,01,02,45,100,40*00\r\n$");
  WriteFile(file, text);
  Pty line;
  SimChild sim(line, {"--nmea", "-"}, false, {file, errors});
  LineReader reader(line.slave);
  EXPECT_EQ(ReadTimes(reader, 5), std::vector<std::string>(5, "031500"));
  EXPECT_NE(WaitForFileContent(errors, "end of the file").find("standard input: end of the file"),
            std::string::npos);
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_NE(ReadFile(errors).find("nmea: standard input: 10 sentences taken, 5 epochs; "
                                  "dropped 1 with a wrong checksum\n"),
            std::string::npos)
      << ReadFile(errors);
}

TEST(BridgeRun, ASourceThatCannotBeOpenedEndsTheRun) {
  ScratchDir dir;
  Pty line;
  SimChild sim(line, {"--nmea", dir.File("no-such-device")}, false, {"", dir.File("errors")});
  EXPECT_EQ(sim.WaitExit(), 1);
  EXPECT_NE(ReadFile(dir.File("errors")).find("no-such-device: No such file or directory"),
            std::string::npos);
  // The program says so before it makes a pseudo-terminal.
  Program program({NAVIKO_SIM_PATH, "--nmea", dir.path()});
  EXPECT_EQ(program.WaitExit(), 1);
  EXPECT_EQ(program.output(), "");
  EXPECT_NE(program.errors().find("is a folder"), std::string::npos) << program.errors();
}

// A path with control characters and a backslash in it is shown escaped in
// all the bridge says: what it cannot open, the rate found, the end of its
// input and the counts at the end.
TEST(BridgeRun, ThePathIsShownEscapedInWhatTheBridgeSays) {
  ScratchDir dir;
  const std::string odd = "\x1b[2J\\\x07";
  const std::string shown = "\\x1b[2J\\x5c\\x07";
  {
    Program program({NAVIKO_SIM_PATH, "--nmea", dir.File("none" + odd)});
    EXPECT_EQ(program.WaitExit(), 1);
    EXPECT_NE(program.errors().find(dir.File("none" + shown) + ": No such file"), std::string::npos)
        << program.errors();
    EXPECT_EQ(program.errors().find('\x1b'), std::string::npos) << program.errors();
  }
  std::string fifo = dir.File("fifo" + odd), said;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  rated_receiver::RatedReceiver receiver(9600);
  std::string device = dir.File("device" + odd);
  ASSERT_EQ(symlink(receiver.Path().c_str(), device.c_str()), 0) << std::strerror(errno);
  for (const std::string& path : {fifo, device}) {
    std::string errors = dir.File(path == fifo ? "fifo-errors" : "device-errors");
    Pty line;
    SimChild sim(line, {"--nmea", path}, false, {"", errors});
    LineReader reader(line.slave);
    if (path == fifo) {
      int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      close(writer);
      WaitForFileContent(errors, "end of input");
    } else {
      std::string record;
      for (int i = 0; i < 100 && !reader.ReadLine(record, 20); ++i) receiver.Send(Sentences(GpsEpoch(i)));
    }
    kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.WaitExit(), 0);
    said += ReadFile(errors);
  }
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  for (const std::string& part :
       {dir.File("fifo" + shown) + ": end of input\n", dir.File("fifo" + shown) + ": 0 sentences",
        dir.File("device" + shown) + ": 9600 baud\n"}) {
    EXPECT_NE(said.find("naviko-sim: nmea: " + part), std::string::npos) << part << " in:\n" << said;
  }
}

TEST(BridgeFilePace, FollowsTheTimeStampsWithinLimits) {
  struct Case {
    std::optional<int> previous, next;
    int64_t ns;
  };
  const Case cases[] = {
      {1000, 2000, 1000000000},      // once a second
      {1000, 1200, 200000000},       // five times a second
      {1000, 1050, 115000000},       // no faster than the line carries
      {1000, 61000, 1000000000},     // a gap is not waited out
      {1000, 1000, 1000000000},      // the same time
      {5000, 1000, 1000000000},      // back in time
      {86399500, 500, 1000000000},   // across midnight: a second
      {86399800, 0, 200000000},      // and a fifth of one
      {std::nullopt, 1000, 1000000000},
      {1000, std::nullopt, 1000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nmea_bridge::FilePaceNs(c.previous, c.next), c.ns)
        << c.previous.value_or(-1) << " to " << c.next.value_or(-1);
  }
}

// gpsd's side of a connection, on a loopback port of its own.
class FakeGpsd {
 public:
  FakeGpsd() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~FakeGpsd() {
    Drop();
    if (listen_ >= 0) close(listen_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits for the bridge to connect and send its first line.
  bool Accept(std::string& command) {
    struct pollfd p = {listen_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) return false;
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    LineReader reader(client_);
    return reader.ReadLine(command);
  }
  void Send(const std::string& text) { Write(client_, text); }
  void Drop() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  int port_ = 0;
};

std::string Tpv(int second, const char* mode = "3") {
  return std::string(R"({"class":"TPV","device":"/dev/ttyACM0","mode":)") + mode +
         R"(,"time":"2025-06-12T03:15:)" + (second < 10 ? "0" : "") + std::to_string(second) +
         R"(.000Z","lat":35.666666667,"lon":139.75,"altMSL":40.2,"speed":3.344,"track":270.0})" + "\n";
}

TEST(BridgeRun, GpsdIsWatchedAndALostDaemonIsConnectedAgain) {
  FakeGpsd gpsd;
  Pty line;
  SimChild sim(line, {"--gpsd", gpsd.Address(), "--quiet"});
  LineReader reader(line.slave);
  std::string command;
  ASSERT_TRUE(gpsd.Accept(command));
  EXPECT_EQ(command, nmea_bridge::kGpsdWatch);
  gpsd.Send(R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
            "\n" +
            Tpv(0) + Tpv(0) + "not json\n" + Tpv(1, "1"));
  EXPECT_EQ(ReadTimes(reader, 2), Times(0, 2));
  gpsd.Drop();
  ASSERT_TRUE(gpsd.Accept(command));
  EXPECT_EQ(command, nmea_bridge::kGpsdWatch);
  gpsd.Send(Tpv(2));
  std::string record;
  ASSERT_TRUE(reader.ReadLine(record));
  EXPECT_EQ(record.substr(13, 23), "031502N3540000E13945000");
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
}

}  // namespace
}  // namespace sim_test
