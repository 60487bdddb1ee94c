// The status line on row 25 below the map.
#include "display/map_status_line.h"

#include "common/loop_state.h"
#include "receiver/record_line.h"
#include "tests/unit/program_fixture.h"

namespace {

class MapStatusLineTest : public ProgramTest {
 protected:
  void Draw(const RecordBuilder& record, double distance) {
    record.Load();
    DecodeFixTime();
    DrawMapStatusLine(distance);
  }
};

TEST_F(MapStatusLineTest, RowTwentyFiveBeforeAndAfterTheOrigin) {
  struct Case {
    int32_t counter;
    const char* time;
    const char* dop;  // dopCode, dopKind
    double distance;
    const char* row;
  } cases[] = {
      {0, "012345", "C4", 5.0, "JST 10:23:45 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 PDOP:03 "},
      {-3, "233000", "K4", 0.0, "JST 08:30:00 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 PDOP:12 "},
      {1, "150000", "P3", 0.0, "JST 00:00:00 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 HDOP:99 D:   0.0km"},
      {7, "145959", "C ", 12.34, "JST 23:59:59 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 HDOP:03 D:  12.3km"},
      // A negative DOP or a distance of 10000 km makes the line longer than
      // 79 columns: it is cut there, so it never scrolls the map.
      {7, "000000", "04", 12345.6, "JST 09:00:00 N35:40:00.0 E139:45:00.0 00040m 005km/h DIR:123 PDOP:-16 D:12345.6"},
  };
  for (const Case& c : cases) {
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    RecordCounter = c.counter;
    Draw(RecordBuilder().Set(kTime, c.time).Set(kDopCode, c.dop), c.distance);
    std::string row = Row(25);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), std::string(c.row).substr(0, std::string(c.row).find_last_not_of(' ') + 1))
        << c.time;
    EXPECT_EQ(CursorRow(), 25) << c.time;  // no line feed, no scrolling
    EXPECT_EQ(Row(24), std::string(80, ' '));
  }
}

TEST_F(MapStatusLineTest, ControlBytesInAFieldShowAsBlanks) {
  RecordCounter = 0;
  Draw(RecordBuilder().Set(kTime, "012345").Set(kAltitude, "0\x1b[2J").Set(kDirection, "\n\r\x7f"), 0);
  std::string row = Row(25);
  EXPECT_EQ(row.substr(0, 52), "JST 10:23:45 N35:40:00.0 E139:45:00.0 0 [2Jm 005km/h");
  EXPECT_EQ(row.substr(53, 7), "DIR:   ");
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(Row(1), std::string(80, ' '));
}

}  // namespace
