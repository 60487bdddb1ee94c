// naviko-import: GPX points as record lines (columns, rounding, time, speed
// and heading), which points it takes, hostile and broken documents, and
// memory on huge input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

std::string Gpx(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n" +
         body + "</gpx>\n";
}

TEST(ImportTest, PointsBecomeRecordLinesInNavikosColumns) {
  ScratchDir dir;
  // 100 m north in 10 s, then 100 m east in 20 s; a second segment whose
  // point gives its own speed (m/s), course and PDOP, its time in JST.
  dir.Write("walk.gpx",
            Gpx("<trk><trkseg>\n"
                "<trkpt lat=\"35.6812345\" lon=\"139.7671234\"><ele>12.4</ele><time>2026-03-01T10:00:00Z</time></trkpt>\n"
                "<trkpt lat=\"35.6821338204\" lon=\"139.7671234\"><ele>-3.6</ele><time>2026-03-01T10:00:10Z</time></trkpt>\n"
                "<trkpt lat=\"35.6821338204\" lon=\"139.7682305754\"><time>2026-03-01T10:00:30Z</time>"
                "<hdop>1</hdop></trkpt>\n"
                "</trkseg><trkseg>\n"
                "<trkpt lat=\"-33.5\" lon=\"-70.25\"><ele>520</ele><time>2026-03-01T19:00:59.5+09:00</time>"
                "<pdop>2.5</pdop><extensions><speed>5</speed><course>123.4</course></extensions></trkpt>\n"
                "</trkseg></trk>\n"));
  ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, {"walk.gpx"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("4 track points written"), std::string::npos) << run.err;

  // Every line is a record of 108 characters ended by CR LF.
  std::vector<std::string> lines;
  for (size_t at = 0; at < run.out.size();) {
    size_t end = run.out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(run.out.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 108u) << line;
  struct Expected {
    std::string fields;  // columns 0-46: date, time system, time, position, altitude, speed, heading
    std::string dop;     // columns 60-61
  } expected[] = {
      {"SONY002603010100000N3540524E1394601600012036000", "@4"},  // speed and heading of the way to the next
      {"SONY002603010100010N3540557E13946016-0004036000", "@4"},
      {"SONY002603010100030N3540557E1394605600000018090", "A3"},
      {"SONY002603010100100S3330000W0701500000520018123", "C4"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].substr(0, 47), expected[i].fields) << "point " << i;
    EXPECT_EQ(lines[i].substr(60, 2), expected[i].dop) << "point " << i;
    // No satellites are known: every channel idle.
    EXPECT_EQ(lines[i].substr(63, 40), std::string(40, ' ').replace(0, 40, "@00S @00S @00S @00S @00S @00S @00S @00S "));
  }
  // naviko reads the position back to within half a tenth of a second.
  Decoded d = DecodeRecord(lines[1]);
  EXPECT_NEAR(d.latitude, 35.6821338204, 1 / 72000.0);
  EXPECT_NEAR(d.longitude, 139.7671234, 1 / 72000.0);
  EXPECT_EQ(d.altitude, -4);

  // The date groups in the order asked for.
  run = RunTool(NAVIKO_IMPORT_BINARY, {"--date-order", "dmy", "-o", "walk.rec", "walk.gpx"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir.Path() + "/walk.rec").substr(6, 6), "010326");
}

TEST(ImportTest, TakesTrackPointsElseRoutePointsElseWaypoints) {
  const std::string wpt = "<wpt lat=\"1\" lon=\"1\"/><wpt lat=\"1\" lon=\"2\"/>";
  const std::string rte = "<rte><rtept lat=\"2\" lon=\"1\"/><rtept lat=\"2\" lon=\"2\"/><rtept lat=\"2\" lon=\"3\"/></rte>";
  const std::string trk = "<trk><trkseg><trkpt lat=\"3\" lon=\"1\"/></trkseg></trk>";
  struct Case {
    std::string body;
    std::vector<std::string> options;
    int status;
    size_t lines;
    std::string latitudeDegrees;  // of the first line
  } cases[] = {
      {wpt + rte + trk, {}, 0, 1, "03"},
      {wpt + rte, {}, 0, 3, "02"},
      {wpt, {}, 0, 2, "01"},
      {wpt + rte + trk, {"--points", "rte"}, 0, 3, "02"},
      {wpt + rte + trk, {"--points=wpt"}, 0, 2, "01"},
      {wpt, {"--points", "trk"}, 1, 0, ""},
      {"<metadata/>", {}, 1, 0, ""},
      // A track point outside a segment is no track point.
      {"<trk><trkpt lat=\"4\" lon=\"1\"/></trk>" + wpt, {}, 0, 2, "01"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.Write("in.gpx", Gpx(c.body));
    std::vector<std::string> words = c.options;
    words.push_back("in.gpx");
    ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, words, dir.Path());
    EXPECT_EQ(run.status, c.status) << c.body << ": " << run.err;
    std::vector<std::string> lines = RecordLines(run.out);
    EXPECT_EQ(lines.size(), c.lines) << c.body;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].substr(20, 2), c.latitudeDegrees) << c.body;
    }
    if (c.status != 0) {
      EXPECT_NE(run.err.find("no "), std::string::npos) << run.err;
    }
  }
}

TEST(ImportTest, HostileAndBrokenDocumentsAreRefusedClearly) {
  // Ten entities, each ten of the one before: 10^9 "laugh"s if expanded.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n <!ENTITY e0 \"laugh\">\n";
  for (int i = 1; i < 10; ++i) {
    std::string value;
    for (int k = 0; k < 10; ++k) value += "&e" + std::to_string(i - 1) + ";";
    laughs += " <!ENTITY e" + std::to_string(i) + " \"" + value + "\">\n";
  }
  laughs += "]>\n<gpx><wpt lat=\"1\" lon=\"2\"><name>&e9;</name></wpt></gpx>\n";
  std::string deep = "<gpx>";
  for (int i = 0; i < 10000; ++i) deep += "<extensions>";
  struct Case {
    std::string name;
    std::string document;
    std::string message;  // after "bad.gpx:"
  } cases[] = {
      {"entity expansion", laughs, "bad.gpx:2:15: a document type declaration is not accepted"},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx SYSTEM \"file:///etc/passwd\">\n<gpx>&x;</gpx>",
       "bad.gpx:2:42: a document type declaration is not accepted"},
      {"deep nesting", deep, "elements nested deeper than 64"},
      {"mismatched tag", Gpx("<trk><trkseg></trk>"), "3:16: mismatched tag"},
      {"cut short", Gpx("<wpt lat=\"1\" lon=\"2\">").substr(0, 120), "3:1: unclosed token"},
      {"empty file", "", "1:1: no element found"},
      {"binary", std::string("\x00\x01\xff\xfe<gpx>", 9), "not well-formed"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><gpx/>", "unknown encoding"},
      {"undefined entity", Gpx("<wpt lat=\"1\" lon=\"2\"><name>&nbsp;</name></wpt>"), "3:28: undefined entity"},
      {"no GPX", "<kml xmlns=\"http://www.opengis.net/kml/2.2\"/>", "1:1: no GPX: the document is <kml>"},
      {"GPX of a foreign namespace", "<gpx xmlns=\"urn:other\"/>", "no GPX"},
      {"latitude no number", Gpx("<wpt lat=\"north\" lon=\"2\"/>"), "3:1: <wpt> lat=\"north\" is no latitude"},
      {"latitude too far", Gpx("<wpt lat=\"90.5\" lon=\"2\"/>"), "<wpt> lat=\"90.5\" is no latitude"},
      {"longitude infinite", Gpx("<wpt lat=\"1\" lon=\"1e999\"/>"), "lon=\"1e999\" is no longitude"},
      {"no longitude", Gpx("<trk><trkseg><trkpt lat=\"1\"/></trkseg></trk>"), "<trkpt> without lon"},
      {"elevation no number", Gpx("<wpt lat=\"1\" lon=\"2\"><ele>high</ele></wpt>"), "<ele>high</ele> is not usable"},
      {"time no time", Gpx("<wpt lat=\"1\" lon=\"2\"><time>yesterday</time></wpt>"), "<time>yesterday</time> is not usable"},
      {"time of a day that is not", Gpx("<wpt lat=\"1\" lon=\"2\"><time>2026-02-30T00:00:00Z</time></wpt>"), "is not usable"},
      {"field text too long", Gpx("<wpt lat=\"1\" lon=\"2\"><time>" + std::string(300, '2') + "</time></wpt>"),
       "<time> holds more than 256 characters"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.Write("bad.gpx", c.document);
    ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, {"bad.gpx"}, dir.Path());
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.find("naviko-import: bad.gpx:"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST(ImportTest, APointWithAFieldThatCannotBeUsedIsLeftOut) {
  ScratchDir dir;
  // Lines 4 to 7: a good point, a bad time, a bad elevation, a good point;
  // then a file whose every point is bad.
  dir.Write("walk.gpx", Gpx("<trk><trkseg>\n"
                            "<trkpt lat=\"35.5\" lon=\"139.5\"><time>2026-03-01T10:00:00Z</time></trkpt>\n"
                            "<trkpt lat=\"35.6\" lon=\"139.6\"><time>2026-02-30T10:00:10Z</time></trkpt>\n"
                            "<trkpt lat=\"35.7\" lon=\"139.7\"><ele>high</ele></trkpt>\n"
                            "<trkpt lat=\"35.8\" lon=\"139.8\"><time>2026-03-01T10:00:30Z</time><sat>5</sat></trkpt>\n"
                            "</trkseg></trk>\n"));
  dir.Write("none.gpx", Gpx("<wpt lat=\"1\" lon=\"2\"><time>yesterday</time></wpt>"
                            "<wpt lat=\"1\" lon=\"2\"><sat>-1</sat></wpt>"));
  ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, {"walk.gpx"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = RecordLines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(13, 6), "100000");
  EXPECT_EQ(lines[1].substr(13, 6), "100030");
  int used = 0;
  for (int k = 0; k < 8; ++k) used += lines[1][63 + 5 * k + 3] == 'F';
  EXPECT_EQ(used, 5) << lines[1];
  // Each one said with the place of its field.
  EXPECT_NE(run.err.find("naviko-import: walk.gpx:5:31: <time>2026-02-30T10:00:10Z</time> is not usable; the <trkpt> is "
                         "left out\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("walk.gpx:6:31: <ele>high</ele> is not usable"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 track points written"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 points left out"), std::string::npos) << run.err;

  run = RunTool(NAVIKO_IMPORT_BINARY, {"none.gpx"}, dir.Path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no usable point: all 2 points read were left out"), std::string::npos) << run.err;
}

// A record line's two-digit year holds 1980 to 2079; a time outside them
// (in UTC) would read back a hundred years off, so its point is left out
// and said with the place of its field, as a time that is no time.
TEST(ImportTest, ATimeOutsideTheRecordsYearsIsLeftOut) {
  struct Case {
    const char* time;
    const char* date;  // the record's date groups (ymd); nullptr: left out
  } cases[] = {
      {"1980-01-01T00:00:00Z", "800101"},
      {"2079-12-31T23:59:59Z", "791231"},
      {"2080-01-01T08:00:00+09:00", "791231"},  // 23:00 UTC
      {"1979-12-31T23:59:59Z", nullptr},
      {"2080-01-01T00:00:00Z", nullptr},
      {"2079-12-31T20:00:00-05:00", nullptr},  // 01:00 UTC in 2080
      {"1980-01-01T08:00:00+09:00", nullptr},  // 23:00 UTC in 1979
      {"0000-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
  };
  // One point a line, from line 4 of the document on.
  std::string body = "<trk><trkseg>\n";
  for (const Case& c : cases) {
    body += "<trkpt lat=\"35.5\" lon=\"139.5\"><time>" + std::string(c.time) + "</time></trkpt>\n";
  }
  ScratchDir dir;
  dir.Write("years.gpx", Gpx(body + "</trkseg></trk>\n"));
  ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, {"years.gpx"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = RecordLines(run.out);
  size_t written = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string note = "naviko-import: years.gpx:" + std::to_string(4 + i) + ":31: <time>" + c.time +
                             "</time> is not usable (outside the years 1980 to 2079); the <trkpt> is left out\n";
    if (c.date) {
      ASSERT_LT(written, lines.size()) << c.time;
      EXPECT_EQ(lines[written++].substr(6, 6), c.date) << c.time;
      EXPECT_EQ(run.err.find(std::string("<time>") + c.time), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(note), std::string::npos) << c.time << ": " << run.err;
    }
  }
  EXPECT_EQ(lines.size(), written);
  EXPECT_NE(run.err.find("6 points left out for a field that cannot be used"), std::string::npos) << run.err;
}

// Runs naviko-import on a document streamed through its standard input:
// head, then size bytes of filler, then tail. Its exit status, error stream
// and the most memory it held (kB).
struct StreamedRun {
  int status = -1;
  std::string err;
  long maxResidentKb = 0;
};

StreamedRun ImportStreamed(const std::string& head, char filler, size_t size, const std::string& tail) {
  signal(SIGPIPE, SIG_IGN);  // it may stop reading early
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(in[1]);
    close(err[0]);
    execl(NAVIKO_IMPORT_BINARY, NAVIKO_IMPORT_BINARY, "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  std::string chunk(1 << 20, filler);
  bool open = write(in[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
  for (size_t sent = 0; open && sent < size; sent += chunk.size()) {
    open = write(in[1], chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
  }
  if (open) open = write(in[1], tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
  close(in[1]);
  StreamedRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxResidentKb = usage.ru_maxrss;
  return run;
}

TEST(ImportTest, HugeInputIsReadInBoundedMemory) {
  constexpr size_t kHuge = 96u << 20;
  constexpr long kBoundKb = 64 * 1024;  // well under the input's size, with room for the sanitizers
  const std::string head = "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg><trkpt lat=\"35\" lon=\"139\"";
  // A tag that never ends is refused once it passes the limit.
  StreamedRun tag = ImportStreamed(head + " name=\"", 'a', kHuge, "\"/></trkseg></trk></gpx>");
  EXPECT_EQ(tag.status, 1) << tag.err;
  EXPECT_NE(tag.err.find("1:61: a tag, comment or other markup of more than 1048576 bytes"), std::string::npos)
      << tag.err;
  EXPECT_LT(tag.maxResidentKb, kBoundKb);
  // Text streams past: a huge description is read through.
  StreamedRun text = ImportStreamed(head + "><desc>", 'a', kHuge, "</desc></trkpt></trkseg></trk></gpx>");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("1 track points written"), std::string::npos) << text.err;
  EXPECT_LT(text.maxResidentKb, kBoundKb);
}

TEST(ImportTest, CommandLine) {
  ScratchDir dir;
  dir.Write("one.gpx", Gpx("<wpt lat=\"1\" lon=\"2\"/>"));
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string message;
  } cases[] = {
      {{"--help"}, 0, "usage: naviko-import"},
      {{}, 2, "no GPX file given"},
      {{"one.gpx", "two.gpx"}, 2, "one GPX file at a time"},
      {{"--points", "all", "one.gpx"}, 2, "--points takes trk, rte or wpt"},
      {{"--date-order", "dym", "one.gpx"}, 2, "--date-order takes ymd, dmy or mdy"},
      {{"--format", "gpx", "one.gpx"}, 2, "unknown option --format"},
      {{"missing.gpx"}, 1, "missing.gpx"},
      {{"-o", "no/such/folder/x.rec", "one.gpx"}, 1, "no/such/folder/x.rec"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.err;
  }
  // "-" reads the standard input.
  ToolRun run = RunTool(NAVIKO_IMPORT_BINARY, {"-"}, dir.Path(), Gpx("<wpt lat=\"1\" lon=\"2\"/>"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(RecordLines(run.out).size(), 1u);
}

}  // namespace
}  // namespace tools_test
