// Screenshot files in a folder that others share: nothing there is replaced
// or written through, every number that fits is read, and two writers in
// the same folder never take the same name. Every file goes into a folder of
// the test's own, made for it and removed after it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/ui/screenshot.h"

namespace {

namespace fs = std::filesystem;

class ScreenshotFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "naviko-shots-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Read(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path folder_;
};

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST_F(ScreenshotFiles, ALinkInTheFolderIsNeverWrittenThrough) {
  { std::ofstream(folder_ / "victim.txt") << "keep me"; }
  fs::create_symlink(folder_ / "victim.txt", folder_ / "naviko-1000000010.png");
  fs::create_symlink(folder_ / "nowhere", folder_ / "naviko-0001.png");
  ConsoleModel console;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(SaveTextScreenshot(folder_.string(), console));
  EXPECT_EQ(Read("victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
  EXPECT_EQ(paths, (std::vector<std::string>{Path("naviko-1000000011.png"), Path("naviko-1000000012.png"),
                                             Path("naviko-1000000013.png")}));
  for (const std::string& path : paths) EXPECT_TRUE(IsPng(Read(fs::path(path).filename()))) << path;
  // A name given outright that is taken (a link, a file) fails and changes nothing.
  CgaDisplay display;
  EXPECT_FALSE(WriteGraphicsScreenshot(Path("naviko-1000000010.png"), display));
  EXPECT_FALSE(WriteTextScreenshot(Path("naviko-1000000011.png"), console));
  EXPECT_EQ(Read("victim.txt"), "keep me");
  // No temporary file is left behind.
  EXPECT_EQ(Names().size(), 6u);
}

TEST_F(ScreenshotFiles, EveryNumberThatFitsIsRead) {
  struct Case {
    std::string existing;
    std::string next;
  } cases[] = {
      {"naviko-100000001.png", "naviko-100000002.png"},
      {"naviko-4294967296.png", "naviko-4294967297.png"},
      {"naviko-18446744073709551613.png", "naviko-18446744073709551614.png"},
      // Too large to have a next one: passed over.
      {"naviko-18446744073709551615.png", "naviko-0001.png"},
      {"naviko-99999999999999999999999.png", "naviko-0001.png"},
  };
  for (const Case& c : cases) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    { std::ofstream(folder_ / c.existing) << ""; }
    EXPECT_EQ(NextScreenshotPath(folder_.string()), Path(c.next)) << c.existing;
  }
}

// Two programs taking screenshots into one folder at the same time: every
// picture gets a name of its own, and each file under its final name is a
// whole PNG.
TEST_F(ScreenshotFiles, TwoWritersInOneFolderLoseNothing) {
  constexpr int kEach = 50;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ConsoleModel console;
      int failed = 0;
      for (int i = 0; i < kEach; ++i) failed += SaveTextScreenshot(folder_.string(), console).empty();
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t pid : children) {
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> names = Names();
  EXPECT_EQ(names.size(), 2u * kEach);
  for (const std::string& name : names) {
    EXPECT_TRUE(name.rfind("naviko-", 0) == 0) << name;
    EXPECT_TRUE(IsPng(Read(name))) << name;
  }
}

}  // namespace
