// The status screen's rows for characteristic records, drawn into the console.
#include "display/status_screen.h"

#include "common/start_options.h"
#include "common/loop_state.h"
#include "receiver/record_line.h"
#include "tests/unit/program_fixture.h"

namespace {

class StatusScreenTest : public ProgramTest {
 protected:
  // Draws the record as the main loop does: time decoded first.
  void Draw(const RecordBuilder& record) {
    record.Load();
    DecodeFixTime();
    DrawStatusScreen();
  }
  static std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }
};

TEST_F(StatusScreenTest, RowsOfAReplayedRecord) {
  ReplayMode = 1;
  RecordCounter = 1;
  Draw(RecordBuilder());
  EXPECT_EQ(Row(1), Padded("COUNT     1"));
  EXPECT_EQ(Row(2), Padded("DATE 26/12/19  TIME 01:23:45(UTC)"));
  EXPECT_EQ(Row(3), Padded("LAT. N35:40:00.0  LON. E139:45:00.0  ALT. 00040m"));
  EXPECT_EQ(Row(4), Padded("VEL. 005km/h  DIR. 123  PDOP 03"));
  EXPECT_EQ(Row(5), Padded("SV(CALC)  01 03 08 11 32"));
  EXPECT_EQ(Row(6), Padded("SV        17 25 24"));
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(StatusScreenTest, LiveRowTwoShowsThePcTime) {
  RecordCounter = -4;
  PcTime = {10, 23, 45, 67};
  Draw(RecordBuilder().Set(kTimeSystem, "G").Set(kTime, "152030"));
  EXPECT_EQ(Row(1), Padded("COUNT    -4"));
  // The receiver's hour with the JST minute and second; the tab blanks 34-40.
  EXPECT_EQ(Row(2), Padded("DATE 26/12/19  TIME 15:20:30(GPS)       PC TIME 10:23:45(JST)"));
}

TEST_F(StatusScreenTest, TimeSystemAndDopKind) {
  struct Case {
    char timeSystem;
    const char* label;
  } systems[] = {{'G', "(GPS)"}, {'a', "(GPS)"}, {'0', "(UTC)"}, {' ', "(UTC)"}, {'@', "(UTC)"}};
  ReplayMode = 1;
  for (const Case& c : systems) {
    Draw(RecordBuilder().Set(kTimeSystem, std::string(1, c.timeSystem)));
    EXPECT_EQ(Row(2).substr(28, 5), c.label) << c.timeSystem;
  }
  struct Dop {
    const char* field;  // dopCode, dopKind
    const char* shown;
  } dops[] = {{"K4", "PDOP 12"}, {"K3", "HDOP 12"}, {"P ", "HDOP 99"}, {"04", "PDOP -16"}, {"@x", "HDOP 00"}};
  for (const Dop& d : dops) {
    DosPrintf(DOS_STDOUT, "\x1b[2J");  // a shorter value would leave the longer one's last digit
    Draw(RecordBuilder().Set(kDopCode, d.field));
    EXPECT_EQ(Row(4).substr(24, 8), Padded(d.shown).substr(0, 8)) << d.field;
  }
}

TEST_F(StatusScreenTest, SatelliteRowsByTheirCalcMarks) {
  struct Case {
    const char* marks;  // svCalcMark of entries 0-7
    const char* row5;
    const char* row6;
    int cursorRow;
  } cases[] = {
      {"TTTTTTTT", "SV(CALC) ", "SV        01 03 08 11 17 25 32 24", 7},
      {"TTFTTFTF", "SV(CALC)  08 25 24", "SV        01 03 11 17 32", 7},
      {"FFFFTTTT", "SV(CALC)  01 03 08 11", "SV        17 25 32 24", 7},
      // All used: row 6 is its label alone, and the cursor goes on to row 7
      // as after any other record (the relative line's row).
      {"FFFFFFFF", "SV(CALC)  01 03 08 11 17 25 32 24", "SV", 7},
  };
  for (const Case& c : cases) {
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    RecordBuilder record;
    for (int k = 0; k < 8; ++k) record.Satellite(k, "ACHKQahX"[k], c.marks[k]);
    Draw(record);
    EXPECT_EQ(Row(5), Padded(c.row5)) << c.marks;
    EXPECT_EQ(Row(6), Padded(c.row6)) << c.marks;
    EXPECT_EQ(CursorRow(), c.cursorRow) << c.marks;
    EXPECT_EQ(CursorColumn(), 1) << c.marks;
  }
}

TEST_F(StatusScreenTest, EveryRowShowsOnlyWhatTheCurrentRecordGives) {
  // Each pair: an earlier record, then the current one; rows 2 to 6 must read
  // as if the current one were drawn on a clear screen.
  auto marks = [](const char* m) {
    RecordBuilder record;
    for (int k = 0; k < 8; ++k) record.Satellite(k, "ACHKQahX"[k], m[k]);
    return record;
  };
  struct Case {
    const char* name;
    RecordBuilder before, now;
  } cases[] = {
      {"seven used after eight", marks("FFFFFFFF"), marks("FFFFFFFT")},
      {"one used after three", marks("FFFTTTTT"), marks("FTTTTTTT")},
      {"none tracked after eight", marks("TTTTTTTT"), marks("FFFFFFFF")},
      {"a wide DOP, then a narrow one", RecordBuilder().Set(kDopCode, "04"), RecordBuilder().Set(kDopCode, "K4")},
      {"a short date field", RecordBuilder(), RecordBuilder().Set(kDate, std::string("25\0", 3))},
  };
  for (const Case& c : cases) {
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    Draw(c.now);
    std::vector<std::string> clean;
    for (int row = 2; row <= 7; ++row) clean.push_back(Row(row));
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    Draw(c.before);
    Draw(c.now);
    for (int row = 2; row <= 7; ++row) EXPECT_EQ(Row(row), clean[row - 2]) << c.name << ", row " << row;
    EXPECT_EQ(CursorRow(), 7) << c.name;
  }
}

TEST_F(StatusScreenTest, ControlBytesInAFieldShowAsBlanksAndNeverDriveTheConsole) {
  ReplayMode = 1;
  // ESC [ 2 J in the date, a line feed in the altitude, a tab, BEL, BS and
  // DEL elsewhere: each stands as one blank in its field.
  Draw(RecordBuilder()
           .Set(kDate, "\x1b[2J\x07" "1")
           .Set(kAltitude, "0\n\t\b9")
           .Set(kVelocity, "\x7f" "12")
           .Set(kLatDegrees, "3\r"));
  EXPECT_EQ(Row(1).substr(0, 11), "COUNT     0");
  EXPECT_EQ(Row(2).substr(0, 14), "DATE  [/2J/ 1 ");
  EXPECT_EQ(Row(3).substr(0, 10), "LAT. N3 :4");
  EXPECT_EQ(Row(3).substr(37, 11), "ALT. 0   9m");
  EXPECT_EQ(Row(4).substr(0, 13), "VEL.  12km/h ");
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(MachineConsole().BellCount(), 0u);
}

TEST_F(StatusScreenTest, LettersOutsideTheTableAndAnInvalidFixShowAsTheyCome) {
  ReplayMode = 1;
  Draw(RecordBuilder().Set(kLatHemisphere, "n35400x0").Satellite(0, 'Y', 'F').Satellite(1, '!', 'F'));
  EXPECT_EQ(Row(3).substr(0, 18), "LAT. n35:40:0x.0  ");
  EXPECT_EQ(Row(5), Padded("SV(CALC)  00 00 08 11 32"));
}

TEST_F(StatusScreenTest, AnEmptyRecordLineShowsBlankFields) {
  ReplayMode = 1;
  DrawStatusScreen();  // RecordLine all NUL, as before the first record
  EXPECT_EQ(Row(2), Padded("DATE   /  /    TIME 00:00:00(UTC)"));
  EXPECT_EQ(Row(3), Padded("LAT.    :  :  .   LON.     :  :  .   ALT.      m"));
  EXPECT_EQ(Row(4), Padded("VEL.    km/h  DIR.      HDOP -64"));
}

}  // namespace
