// Walking the command line: what it sets, and the words that end the program.
#include "control/command_line.h"
#include "map/map_info.h"

#include <sys/stat.h>

#include "tests/unit/program_fixture.h"

namespace {

class CommandLineTest : public ProgramTest {
 protected:
  void Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "/opt/naviko/bin/naviko");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ParseCommandLine(static_cast<int16_t>(argv.size()), argv.data());
  }
  bool Exists(const std::string& name) {
    struct stat st;
    return stat(TempPath(name).c_str(), &st) == 0;
  }
  void TearDown() override {
    if (RecordFile) DosClose(RecordFile);
    if (LogFile) DosClose(LogFile);
    ProgramTest::TearDown();
  }
};

TEST_F(CommandLineTest, CommandsAreKeptInOrderInUpperCaseAndListed) {
  Parse({"@abc", "@XyZ", "@defghijklmnopqrstu", "@vwz{`0"});
  EXPECT_EQ(UserCommandCount, 4);
  EXPECT_STREQ(UserCommands[0], "@ABC");
  EXPECT_STREQ(UserCommands[1], "@XYZ");
  EXPECT_STREQ(UserCommands[2], "@DEFGHIJKLMNOPQRSTU");
  EXPECT_STREQ(UserCommands[3], "@VWZ{`0");
  EXPECT_EQ(Row(1).substr(0, 34), "FOLLOWING 4 GPS COMMAND(S) ACCEPT ");
  EXPECT_EQ(Row(2).substr(0, 5), "@ABC ");
  EXPECT_EQ(Row(3).substr(0, 5), "@XYZ ");
  EXPECT_EQ(ReplayMode, 0);
  EXPECT_EQ(LoggingOn, 0);
}

TEST_F(CommandLineTest, ReplayWritesNoLogInEitherOrder) {
  WriteFile("rec", "");
  for (const auto& words : {std::vector<std::string>{"/p", TempPath("rec"), "/l", TempPath("log")},
                            std::vector<std::string>{"-L", TempPath("log"), "-P", TempPath("rec")}}) {
    Parse(words);
    EXPECT_EQ(ReplayMode, 1);
    EXPECT_NE(RecordFile, nullptr);
    EXPECT_EQ(LoggingOn, 0);
    EXPECT_FALSE(Exists("log"));
    DosClose(RecordFile);
    RecordFile = nullptr;
    ReplayMode = 0;
  }
}

TEST_F(CommandLineTest, LiveLoggingOpensTheLastLogNamedForAppending) {
  WriteFile("log", "earlier\r\n");
  Parse({"/log", TempPath("first"), "/l", TempPath("log")});
  EXPECT_EQ(LoggingOn, 1);
  ASSERT_NE(LogFile, nullptr);
  EXPECT_FALSE(Exists("first"));
  DosFilePrintf(LogFile, "later\n");
  DosClose(LogFile);
  LogFile = nullptr;
  EXPECT_EQ(ReadFile("log"), "earlier\r\nlater\r\n");
}

TEST_F(CommandLineTest, WordsThatEndTheProgramWithTheUsageStatus) {
  WriteFile("rec", "");
  const std::string longName(200, 'x');
  // A log of 128 characters in the test's folder: one more than the name's
  // buffer holds, though the host would open it.
  std::string name128 = TempPath("");
  name128.resize(128, 'x');
  const std::vector<std::vector<std::string>> cases = {
      {"/h"}, {"-H"}, {"/?"}, {"/help"}, {"/x"}, {"com1"}, {"/"}, {"-"}, {""},
      {"/p", TempPath("nosuch")},
      {"/p"},                              // P as the last word: no file
      {"/l", "/p", TempPath("rec")},       // the log is named /p; the record file name is a bare word
      {"/l"},                              // an L option as the last word, live: no log can be opened
      {"/l", TempPath("no/such/folder")},  // a log that cannot be opened
      {"/l", longName},                    // a name no buffer holds
      {"/l", name128},                     // 128: one over
      {"@1", "@2", "@3", "@4", "@5", "@6"},  // a sixth command
      {"@12345678901234567890"},             // a command over 19 characters
      {"@1234567890123456789"},              // 20: one over
      {"--help"}, {"--x"}, {"--"},           // the long usage, and long words that are no option
      {TempPath("rec")},                     // a host path is a file name, never an option
      {"/p", TempPath("rec"), "/q"},         // a later word still fails after the record file opened
  };
  for (const auto& words : cases) {
    EXPECT_EXIT(Parse(words), ::testing::ExitedWithCode(255), "") << (words.empty() ? "" : words[0]);
  }
}

TEST_F(CommandLineTest, ALogNameOf127CharactersIsTaken) {
  std::string name = TempPath("");
  name.resize(127, 'x');
  Parse({"/l", name});
  EXPECT_EQ(LoggingOn, 1);
  ASSERT_NE(LogFile, nullptr);
  EXPECT_TRUE(Exists(name.substr(TempPath("").size())));
}

TEST_F(CommandLineTest, FiveCommandsOf19CharactersFit) {
  Parse({"@123456789012345678", "@b", "@c", "@d", "@e"});
  EXPECT_EQ(UserCommandCount, 5);
  EXPECT_STREQ(UserCommands[0], "@123456789012345678");
  EXPECT_STREQ(UserCommands[4], "@E");
}

TEST_F(CommandLineTest, HostPathsAndDosFolderNamesAreFileNames) {
  // An absolute path after /m is the map info file, not an option.
  WriteFile("city.ini", "map 139.7 35.7 139.7 35.6 139.8 35.6");
  Parse({"/m", TempPath("city.ini")});
  EXPECT_EQ(MapShown, 1);
  // A name written on the palmtop, with "\\" between folders and in another case.
  mkdir(TempPath("Trips").c_str(), 0755);
  WriteFile("Trips/Walk.rec", "");
  Parse({"/p", TempPath("trips\\WALK.REC")});
  EXPECT_EQ(ReplayMode, 1);
}

TEST_F(CommandLineTest, MapOptionFailsWithTheMapInfoMessages) {
  // /m alone reads NAVIKO.INI from the program's folder; a named one by its name.
  for (const auto& words : {std::vector<std::string>{"/m"}, std::vector<std::string>{"/m", "@abc"},
                            std::vector<std::string>{"/m", TempPath("city")}}) {
    EXPECT_EXIT(Parse(words), ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
