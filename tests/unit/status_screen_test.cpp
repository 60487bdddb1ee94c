// The status screen's rows for characteristic records, drawn into the console.
#include "display/status_screen.h"

#include "control/command_line.h"
#include "control/loop_state.h"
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
      // All used: row 6 is its label and nine tabs to column 80, which moves
      // the cursor on by itself; the closing line feed leaves it on row 8.
      {"FFFFFFFF", "SV(CALC)  01 03 08 11 17 25 32 24", "SV", 8},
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

TEST_F(StatusScreenTest, TabsBlankWhatALongerEarlierRowLeft) {
  RecordBuilder many;
  for (int k = 0; k < 8; ++k) many.Satellite(k, "ACHKQahX"[k], k < 3 ? 'F' : 'T');
  RecordBuilder few;
  for (int k = 0; k < 8; ++k) few.Satellite(k, "ACHKQahX"[k], k < 1 ? 'F' : 'T');
  Draw(many);
  Draw(few);
  // Three tabs after one satellite blank through column 32.
  EXPECT_EQ(Row(5), Padded("SV(CALC)  01"));
  EXPECT_EQ(Row(6), Padded("SV        03 08 11 17 25 32 24"));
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
