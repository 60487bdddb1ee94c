// The serial driver over a real pseudo-terminal: the host line backend, the
// machine on host time, and the test playing the receiver at the master.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host/serial_line_host.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "serial/serial_port.h"

namespace {

std::string folder;
std::string linkPath;  // what NAVIKO_COM1 would name: a link to the current pty
int master = -1;
int slaveHeld = -1;    // keeps the pty alive between the program's opens

// A new pty, with the link pointed at it.
void NewPty() {
  int m, s;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(s, &t);
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  std::string target = ttyname(s);
  std::filesystem::remove(linkPath);
  std::filesystem::create_symlink(target, linkPath);
  master = m;
  slaveHeld = s;
}

// Writes as fast as the pty takes it: non-blocking, waiting for room when it
// has none. (A blocking write to a Linux pty master can lose bytes when the
// other side reads slowly; a writer that waits for POLLOUT loses none.)
void WriteAll(int fd, const std::string& bytes) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, std::min<size_t>(65536, bytes.size() - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
}

// Takes count bytes, waiting in the machine as the program's loops do.
std::string Take(SerialStatus* s, size_t count, int pauseEvery = 0) {
  std::string got;
  int64_t deadline = DosCalendarSeconds() + 30;
  while (got.size() < count && DosCalendarSeconds() < deadline) {
    if (s->rxCount == 0) {
      BiosKeyWaiting();  // an idle poll: waits for the line
      continue;
    }
    got.push_back(static_cast<char>(SerialGetByte()));
    if (pauseEvery && got.size() % pauseEvery == 0) BiosWait(2000);
  }
  return got;
}

class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_ = SerialOpen(ReceiverPortParams);
    ASSERT_NE(status_, nullptr);
  }
  void TearDown() override { SerialClose(ReceiverPortParams); }
  SerialStatus* status_ = nullptr;
};

TEST_F(SerialPtyTest, BytesWrittenAtTheMasterArriveInOrder) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7));
  WriteAll(master, bytes);
  EXPECT_EQ(Take(status_, bytes.size()), bytes);
  // And what the driver sends reaches the master.
  for (char c : std::string("@SKB\r\n")) EXPECT_EQ(SerialPutByte(static_cast<uint8_t>(c)), 0);
  std::string sent;
  for (int i = 0; i < 100 && sent.size() < 6; ++i) {
    BiosWait(10000);  // the last character leaves the UART
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[16];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) sent.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(sent, "@SKB\r\n");
}

TEST_F(SerialPtyTest, AMegabyteAgainstASlowReaderLosesNothing) {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  std::thread writer([&] { WriteAll(master, bytes); });
  // The ring never announces more than is still to come.
  std::string got;
  int64_t deadline = DosCalendarSeconds() + 60;
  uint16_t most = 0;
  while (got.size() < bytes.size() && DosCalendarSeconds() < deadline) {
    if (status_->rxCount > most) most = status_->rxCount;
    ASSERT_LE(status_->rxCount, bytes.size() - got.size());
    std::string part = Take(status_, std::min<size_t>(4096, bytes.size() - got.size()), 1024);
    got += part;
  }
  writer.join();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_LE(most, 16384);
  EXPECT_EQ(status_->overrunErrors, 0);
}

TEST_F(SerialPtyTest, ALostLineComesBackAndReceptionResumes) {
  WriteAll(master, "before");
  EXPECT_EQ(Take(status_, 6), "before");
  // The other side goes away (the link already names the next pty, as a
  // device path names the adapter plugged in again): the port stays, silent.
  int oldMaster = master, oldSlave = slaveHeld;
  NewPty();
  close(oldMaster);
  close(oldSlave);
  BiosWait(100000);
  // The loss reaches the driver as a break on the wire: one NUL byte, with
  // the break counted.
  ASSERT_EQ(status_->rxCount, 1);
  EXPECT_EQ(SerialGetByte(), 0);
  EXPECT_EQ(status_->breaks, 1);
  EXPECT_EQ(status_->rxCount, 0);
  // The machine opens the path again within about a second; the peer sends
  // on, as a receiver does, until it is heard. (A pty that reuses a number
  // just freed can read as hung up for a moment, and what is written then
  // is gone.)
  std::string heard;
  for (int i = 0; i < 50 && heard.find("after") == std::string::npos; ++i) {
    WriteAll(master, "after");
    BiosWait(200000);
    while (status_->rxCount > 0) heard.push_back(static_cast<char>(SerialGetByte()));
  }
  EXPECT_NE(heard.find("after"), std::string::npos);
}

// The host line reads the pty by the machine's time, never its own clock: a
// read that found nothing waits a millisecond of that time (or a wake), so
// that the program's calls into the machine do not each make a system call.
TEST(HostLineTime, ReadsThePtyByTheTimeTheMachineGivesIt) {
  int m, s;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  HostSerialLine line;
  ASSERT_TRUE(line.Open(ttyname(s)));
  line.SetModemControl(true, true);
  // Times far from the host's clock: a line that read its own would act on it.
  const int64_t t = 5'000'000'000LL;
  auto arrived = [&] {  // the bytes written at the master are readable
    struct pollfd p = {line.WaitDescriptor(), POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
  };
  uint8_t byte = 0, errors = 0;
  struct Case {
    const char* what;
    const char* written;  // at the master before the call
    int64_t atNs;
    bool wake;            // the machine's wait saw the line readable
    int expected;         // the byte handed on, or -1 for none
  };
  const Case cases[] = {
      {"nothing there: the next read waits", "", t, false, -1},
      {"within the millisecond nothing is read", "AB", t + 500'000, false, -1},
      {"a millisecond on, what came is read", "", t + 1'000'000, false, 'A'},
      {"what was read is handed on", "", t + 1'000'001, false, 'B'},
      {"what comes next waits for its millisecond", "C", t + 1'000'002, false, -1},
      {"or for a wake", "", t + 1'000'003, true, 'C'},
  };
  for (const Case& c : cases) {
    if (*c.written) {
      WriteAll(m, c.written);
      ASSERT_TRUE(arrived()) << c.what;
    }
    if (c.wake) line.Wake();
    bool got = line.Receive(c.atNs, byte, errors);
    EXPECT_EQ(got ? byte : -1, c.expected) << c.what;
    if (got) {
      EXPECT_EQ(errors, 0) << c.what;
    }
  }
  line.Close();
  close(s);
  close(m);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/naviko-pty-XXXXXX";
  folder = mkdtemp(pattern);
  linkPath = folder + "/com1";
  NewPty();
  MachineSettings settings;
  settings.hostStreams = false;
  settings.comPaths[0] = linkPath;
  MachineStart(settings);
  int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(folder);
  return result;
}
