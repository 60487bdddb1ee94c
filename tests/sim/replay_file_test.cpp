// The record file a replay sends: read as a DOS text file (CR dropped, a
// Ctrl-Z ends it, only lines beginning "SONY"), and every file it cannot use
// refused with a message rather than an abort or a read without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/sim_fixture.h"
#include "wire/receiver_sim.h"

namespace sim_test {
namespace {

using receiver_sim::ReadRecordFile;

const std::string kLine = "SONY" + std::string(104, '0');

TEST(ReplayFile, ReadsRecordLinesAsDosText) {
  ScratchDir dir;
  WriteFile(dir.File("walk.rec"), "title\r\n" + kLine + "\r\n\r\nSON\r\n" + kLine + "1\n" + kLine +
                                      "\x1a" + kLine + "\r\n");
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(ReadRecordFile(dir.File("walk.rec"), lines, error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{kLine, kLine + "1", kLine}));
}

struct RefusedCase {
  const char* name;
  std::function<std::string(const ScratchDir&)> make;  // the path to read
  const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ReplayFileRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReplayFileRefused, WithAMessageThatSaysWhy) {
  ScratchDir dir;
  std::string path = GetParam().make(dir);
  std::vector<std::string> lines = {"left from before"};
  std::string error;
  EXPECT_FALSE(ReadRecordFile(path, lines, error));
  EXPECT_TRUE(lines.empty());
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(error.rfind(path, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ReplayFileRefused,
    ::testing::Values(
        RefusedCase{"Missing", [](const ScratchDir& d) { return d.File("none.rec"); }, "No such file"},
        RefusedCase{"Folder", [](const ScratchDir& d) { return d.path(); }, "is a folder"},
        // A FIFO nobody writes to: neither the open nor the read may wait.
        RefusedCase{"Fifo",
                    [](const ScratchDir& d) {
                      std::string path = d.File("fifo");
                      EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                      return path;
                    },
                    "no regular file"},
        // A sparse file one byte over the limit: nothing of it is on disk.
        RefusedCase{"TooLong",
                    [](const ScratchDir& d) {
                      std::string path = d.File("huge.rec");
                      WriteFile(path, kLine + "\r\n");
                      EXPECT_EQ(truncate(path.c_str(), receiver_sim::kMaxReplayBytes + 1), 0);
                      return path;
                    },
                    "MiB"},
        RefusedCase{"NoRecordLine",
                    [](const ScratchDir& d) {
                      WriteFile(d.File("none.rec"), "title\r\nSON\r\n\x1a" + kLine + "\r\n");
                      return d.File("none.rec");
                    },
                    "holds no record line"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim_test
