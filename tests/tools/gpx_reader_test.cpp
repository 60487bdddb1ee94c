// The GPX reader on its own: the fields of GPX 1.0 and 1.1 points, input
// in pieces of any size, its limits, and xsd:dateTime.
#include "tools/track/gpx_reader.h"

#include <gtest/gtest.h>

#include "tools/track/utc_time.h"

namespace {

using gpx_reader::Point;
using gpx_reader::PointKind;
using gpx_reader::Reader;

std::vector<Point> Read(const std::string& document, std::string& error, const gpx_reader::Limits& limits = {},
                        size_t piece = 0) {
  Reader reader(limits);
  bool ok = true;
  if (piece == 0) {
    ok = reader.Feed(document.data(), document.size(), true);
  } else {
    for (size_t at = 0; ok && at < document.size(); at += piece) {
      size_t n = std::min(piece, document.size() - at);
      ok = reader.Feed(document.data() + at, n, at + n == document.size());
    }
  }
  error = ok ? "" : reader.Error();
  return ok ? reader.Points() : std::vector<Point>();
}

const char* const kGpx10 =
    "<?xml version=\"1.0\"?>\n"
    "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\">\n"
    " <wpt lat=\"10.5\" lon=\"-20.25\"><ele>5</ele><name>camp</name></wpt>\n"
    " <rte><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"3\" lon=\"4\"/></rte>\n"
    " <trk><trkseg>\n"
    "  <trkpt lat=\"35.5\" lon=\"139.5\"><ele> 12.5 </ele><time>2026-12-19T01:23:45Z</time>"
    "<course>270</course><speed>1.5</speed><hdop>1.2</hdop></trkpt>\n"
    " </trkseg><trkseg>\n"
    "  <trkpt lat=\"35.6\" lon=\"139.6\"/>\n"
    " </trkseg></trk>\n"
    "</gpx>\n";

const char* const kGpx11 =
    "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
    "     xmlns:tpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\" xmlns:o=\"urn:other\">\n"
    " <trk><trkseg><trkpt lat=\"-1e-1\" lon=\"+180\"><o:ele>99</o:ele><pdop>3</pdop>\n"
    "  <extensions><tpx:TrackPointExtension><tpx:speed>2</tpx:speed><tpx:course>45</tpx:course>"
    "</tpx:TrackPointExtension></extensions></trkpt></trkseg></trk>\n"
    "</gpx>";

TEST(GpxReaderTest, PointsOfGpx10And11) {
  std::string error;
  std::vector<Point> points = Read(kGpx10, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[0].kind, PointKind::kWaypoint);
  EXPECT_EQ(points[0].latitude, 10.5);
  EXPECT_EQ(points[0].longitude, -20.25);
  EXPECT_TRUE(points[0].hasElevation);
  EXPECT_EQ(points[1].kind, PointKind::kRoute);
  EXPECT_EQ(points[1].segment, points[2].segment);
  const Point& p = points[3];
  EXPECT_EQ(p.kind, PointKind::kTrack);
  EXPECT_EQ(p.elevation, 12.5);
  EXPECT_EQ(p.time, utc_time::DaysFromCivil(2026, 12, 19) * 86400 + 1 * 3600 + 23 * 60 + 45);
  EXPECT_TRUE(p.hasCourse && p.course == 270);
  EXPECT_TRUE(p.hasSpeed && p.speed == 1.5);
  EXPECT_TRUE(p.hasHdop && p.hdop == 1.2 && !p.hasPdop);
  EXPECT_NE(points[3].segment, points[4].segment);
  EXPECT_FALSE(points[4].hasTime || points[4].hasElevation || points[4].hasSpeed);

  points = Read(kGpx11, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].latitude, -0.1);
  EXPECT_EQ(points[0].longitude, 180);
  EXPECT_FALSE(points[0].hasElevation) << "an <ele> of another namespace is not GPX's";
  EXPECT_TRUE(points[0].hasPdop && points[0].pdop == 3);
  EXPECT_TRUE(points[0].hasSpeed && points[0].speed == 2);
  EXPECT_TRUE(points[0].hasCourse && points[0].course == 45);
}

TEST(GpxReaderTest, PiecesOfAnySizeReadTheSame) {
  std::string error;
  std::vector<Point> whole = Read(kGpx10, error);
  for (size_t piece : {1, 2, 7, 64}) {
    std::vector<Point> pieces = Read(kGpx10, error, {}, piece);
    ASSERT_EQ(error, "") << piece;
    ASSERT_EQ(pieces.size(), whole.size()) << piece;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(pieces[i].latitude, whole[i].latitude);
      EXPECT_EQ(pieces[i].elevation, whole[i].elevation);
      EXPECT_EQ(pieces[i].time, whole[i].time);
      EXPECT_EQ(pieces[i].segment, whole[i].segment);
    }
  }
}

TEST(GpxReaderTest, LimitsAreHeld) {
  gpx_reader::Limits limits;
  limits.maxPoints = 3;
  limits.maxDepth = 4;
  limits.maxMarkup = 1000;
  std::string four = "<gpx><wpt lat=\"1\" lon=\"1\"/><wpt lat=\"1\" lon=\"1\"/><wpt lat=\"1\" lon=\"1\"/>"
                     "<wpt lat=\"1\" lon=\"1\"/></gpx>";
  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      {four, "1:72: more than 3 points"},
      {"<gpx><a><b><c><d/></c></b></a></gpx>", "1:15: elements nested deeper than 4"},
      {"<gpx><wpt lat=\"1\" lon=\"1\" desc=\"" + std::string(2000, 'x') + "\"/></gpx>",
       "1:6: a tag, comment or other markup of more than 1000 bytes"},
      {"<gpx><!--" + std::string(2000, 'x') + "--></gpx>", "1:6: a tag, comment or other markup of more than 1000 bytes"},
  };
  for (const Case& c : cases) {
    std::string error;
    Read(c.document, error, limits, 500);
    EXPECT_EQ(error, c.error) << c.document.substr(0, 60);
  }
  // Within the limits the same shapes are read.
  std::string error;
  EXPECT_EQ(Read("<gpx><a><b><c/></b></a><wpt lat=\"1\" lon=\"1\"/></gpx>", error, limits, 500).size(), 1u) << error;
}

TEST(GpxReaderTest, DateTimes) {
  const int64_t day = utc_time::DaysFromCivil(2026, 12, 19) * 86400;
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;  // after the start of 2026-12-19 UTC
  } cases[] = {
      {"2026-12-19T01:23:45Z", true, 5025},
      {" 2026-12-19T01:23:45Z\n", true, 5025},
      {"2026-12-19T01:23:45", true, 5025},  // no zone: UTC
      {"2026-12-19T10:23:45+09:00", true, 5025},
      {"2026-12-18T20:23:45-05:00", true, 5025},
      {"2026-12-19T01:23:45.4Z", true, 5025},
      {"2026-12-19T01:23:45.5Z", true, 5026},
      {"2026-12-18T23:59:59.999Z", true, 0},
      {"2026-12-19T01:23Z", false, 0},
      {"2026-12-19 01:23:45Z", false, 0},
      {"2026-13-19T01:23:45Z", false, 0},
      {"2026-12-32T01:23:45Z", false, 0},
      {"2026-12-19T24:00:00Z", false, 0},
      {"2026-12-19T01:23:45.Z", false, 0},
      {"2026-12-19T01:23:45+9:00", false, 0},
      {"2026-12-19T01:23:45Zulu", false, 0},
      {"26-12-19T01:23:45Z", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t seconds = -1;
    EXPECT_EQ(gpx_reader::ParseDateTime(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds - day, c.seconds) << c.text;
    }
  }
}

}  // namespace
