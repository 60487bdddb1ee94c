// Record lines from a record file, the end mark, and the log.
#include "receiver/record_source.h"

#include <cstring>

#include "common/start_options.h"
#include "receiver/record_line.h"
#include "tests/unit/program_fixture.h"

namespace {

class RecordSourceTest : public ProgramTest {
 protected:
  void Replay(const std::string& content) {
    WriteFile("rec", content);
    RecordFile = DosOpen(TempPath("rec").c_str(), "rt");
    ASSERT_NE(RecordFile, nullptr);
    ReplayMode = 1;
  }
  void TearDown() override {
    if (RecordFile) DosClose(RecordFile);
    if (LogFile) DosClose(LogFile);
    ProgramTest::TearDown();
  }
  // The record lines handed out before the end, by their time fields.
  std::vector<std::string> TimesUntilTheEnd() {
    std::vector<std::string> times;
    for (int guard = 0; guard < 1000 && GetRecordLine() == 1; ++guard) times.push_back(std::string(RecordLine + kTime, 6));
    return times;
  }
};

TEST_F(RecordSourceTest, OnlySonyLinesAreRecordsAndLineEndsReadAlike) {
  std::string a = RecordBuilder().Set(kTime, "000001").Text();
  std::string b = RecordBuilder().Set(kTime, "000002").Text();
  std::string c = RecordBuilder().Set(kTime, "000003").Text();
  struct Case {
    const char* legend;
    std::string content;
    std::vector<std::string> expected;
  } cases[] = {
      {"CR LF", a + "\r\n" + b + "\r\n" + c + "\r\n", {"000001", "000002", "000003"}},
      {"LF", a + "\n" + b + "\n" + c + "\n", {"000001", "000002", "000003"}},
      {"Ctrl-Z after the last line", a + "\r\n" + b + "\r\n" + c + "\r\n\x1a" + "SONY after the end\r\n",
       {"000001", "000002", "000003"}},
      // Blank lines, other text, lower case and a line that begins with a
      // blank are skipped alike.
      {"other lines between",
       "\r\nheader\r\n" + a + "\r\n \r\n " + b + "\r\nsony\r\n" + b.substr(0, 3) + "\r\n" + c + "\n",
       {"000001", "000003"}},
  };
  for (const Case& t : cases) {
    Replay(t.content);
    std::vector<std::string> times = TimesUntilTheEnd();
    EXPECT_EQ(times, t.expected) << t.legend;
    DosClose(RecordFile);
    RecordFile = nullptr;
  }
}

TEST_F(RecordSourceTest, TheEndIsMarkedAtTheTopRightOnEveryCall) {
  std::string a = RecordBuilder().Set(kTime, "000001").Text();
  Replay(a + "\n");
  EXPECT_EQ(GetRecordLine(), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetRecordLine(), 0);
    EXPECT_EQ(Row(1).substr(75), "[EOF]");
    // Column 0 is NUL; the rest of the line still holds the last record.
    EXPECT_EQ(RecordLine[0], '\0');
    EXPECT_EQ(std::string(RecordLine + 1, 107), a.substr(1));
  }
}

TEST_F(RecordSourceTest, ALastLineWithoutLineEndIsShownButNeverHandedOut) {
  std::string a = RecordBuilder().Set(kTime, "000001").Text();
  std::string b = RecordBuilder().Set(kTime, "000002").Text();
  Replay(a + "\n" + b);
  EXPECT_EQ(GetRecordLine(), 1);
  EXPECT_EQ(GetRecordLine(), 0);
  EXPECT_EQ(std::string(RecordLine + kTime, 6), "000002");
}

TEST_F(RecordSourceTest, LongLinesAreTakenIn109CharacterPieces) {
  // A piece that begins with SONY is a record of its own.
  std::string piece = RecordBuilder().Text() + "X";  // 109 characters
  Replay(piece + piece + "tail\n" + std::string(10'000'000, 'x') + "\n");
  EXPECT_EQ(GetRecordLine(), 1);
  EXPECT_EQ(std::strlen(RecordLine), 109u);
  EXPECT_EQ(GetRecordLine(), 1);
  EXPECT_EQ(GetRecordLine(), 0);  // the rest is no record, however long
}

TEST_F(RecordSourceTest, EmptyAndBinaryFilesEndWithoutARecord) {
  for (std::string content : {std::string(), std::string("\0\0\0SONY\xff\xfe", 9), std::string(300, '\0')}) {
    Replay(content);
    EXPECT_EQ(GetRecordLine(), 0);
    DosClose(RecordFile);
    RecordFile = nullptr;
  }
}

TEST_F(RecordSourceTest, LoggedLinesAre108ColumnsWithCrLf) {
  LogFile = DosOpen(TempPath("log").c_str(), "at");
  ASSERT_NE(LogFile, nullptr);
  LoggingOn = 1;
  std::string full = RecordBuilder().Text();
  std::snprintf(RecordLine, sizeof RecordLine, "%s\r\n", full.c_str());
  LogRecordLine();
  // A shorter line is right-aligned, its own line end included.
  std::snprintf(RecordLine, sizeof RecordLine, "SONY short\n");
  LogRecordLine();
  // Each line is with the operating system as soon as it is logged.
  EXPECT_EQ(ReadFile("log"), full + "\r\n" + std::string(97, ' ') + "SONY short\r\n\r\n");

  LoggingOn = 0;
  LogRecordLine();
  EXPECT_EQ(ReadFile("log").size(), 2 * 110u + 1);
}

TEST_F(RecordSourceTest, ALogReplaysAsTheFixesLogged) {
  LogFile = DosOpen(TempPath("log").c_str(), "at");
  LoggingOn = 1;
  for (const char* time : {"000001", "000002"}) {
    std::snprintf(RecordLine, sizeof RecordLine, "%s\r\n", RecordBuilder().Set(kTime, time).Text().c_str());
    LogRecordLine();
  }
  DosClose(LogFile);
  LogFile = nullptr;
  RecordFile = DosOpen(TempPath("log").c_str(), "rt");
  ReplayMode = 1;
  EXPECT_EQ(TimesUntilTheEnd(), (std::vector<std::string>{"000001", "000002"}));
}

}  // namespace
