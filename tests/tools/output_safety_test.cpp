// What the tools write and what they never write over: an output that is
// one of the inputs (the same file, or a name that DOS matching takes to
// it) is refused and the input left whole; outputs appear only when
// complete, through a temporary file in the same folder that a failed run
// takes away; a symbolic link at the output's name is replaced, never
// written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/e2e/fixtures.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

const std::string kRecords = e2e::StandardFix("00").Text() + "\r\n" + e2e::StandardFix("01").Text() + "\r\n";
const std::string kGpx =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
    "<trkpt lat=\"35.5\" lon=\"139.5\"><time>2026-03-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>\n";
const std::string kLines = "139.6 35.6\n139.8 35.64\n";

TEST(OutputSafetyTest, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    std::string binary;
    std::vector<std::string> words;
    std::string input;  // the file that must stay as it was
    const char* message;
  } cases[] = {
      {"export over its input", NAVIKO_EXPORT_BINARY, {"-o", "walk.rec", "walk.rec"}, "walk.rec", "is the input"},
      {"export over its second input", NAVIKO_EXPORT_BINARY, {"-o", "./walk.rec", "other.rec", "walk.rec"}, "walk.rec",
       "is the input"},
      {"export over its input named in another case", NAVIKO_EXPORT_BINARY, {"-o", "walk.rec", "WALK.REC"},
       "walk.rec", "is the input"},
      {"export over its input, the output in another case", NAVIKO_EXPORT_BINARY, {"-o", "Walk.Rec", "walk.rec"},
       "walk.rec", "is the input"},
      {"export over its input through a link", NAVIKO_EXPORT_BINARY, {"-o", "link.rec", "walk.rec"}, "walk.rec",
       "is the input"},
      {"import over its input", NAVIKO_IMPORT_BINARY, {"-o", "in.gpx", "in.gpx"}, "in.gpx", "is the input"},
      {"mkmap over its lines", NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--out", "coast", "--lines",
       "coast.ini"}, "coast.ini", "is the lines file"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("walk.rec", kRecords);
    dir.Write("other.rec", kRecords);
    dir.Write("in.gpx", kGpx);
    dir.Write("coast.ini", kLines);
    ASSERT_EQ(symlink("walk.rec", (dir.Path() + "/link.rec").c_str()), 0);
    std::string before = ReadFile(dir.Path() + "/" + c.input);
    std::set<std::string> entries = Entries(dir.Path());
    ToolRun run = RunTool(c.binary, c.words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.Path() + "/" + c.input), before) << c.name;
    EXPECT_EQ(Entries(dir.Path()), entries) << c.name << ": nothing made, nothing taken away";
  }
}

TEST(OutputSafetyTest, OutputsAppearOnlyWhenComplete) {
  ScratchDir dir;
  dir.Write("walk.rec", kRecords);
  dir.Write("in.gpx", kGpx);
  dir.Write("coast.txt", kLines);
  dir.Write("bad.txt", kLines + "north east\n");
  dir.Write("old.gpx", "the old track\n");
  dir.Write("old.rec", "the old records\n");
  dir.Write("old.ini", "the old map\n");
  // A run that fails after its output was begun leaves the old file and no
  // temporary one: export of a file without a record line, import of a
  // document broken after its first point, mkmap of a lines file bad in its
  // last line.
  dir.Write("notes.txt", "no record line here\r\n");
  dir.Write("broken.gpx", kGpx.substr(0, kGpx.size() - 20));
  struct Case {
    std::string binary;
    std::vector<std::string> words;
    std::string output;
  } failing[] = {
      {NAVIKO_EXPORT_BINARY, {"-o", "old.gpx", "notes.txt"}, "old.gpx"},
      {NAVIKO_IMPORT_BINARY, {"-o", "old.rec", "broken.gpx"}, "old.rec"},
      {NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--out", "old", "--lines", "bad.txt"}, "old.ini"},
  };
  for (const Case& c : failing) {
    std::set<std::string> entries = Entries(dir.Path());
    std::string before = ReadFile(dir.Path() + "/" + c.output);
    ToolRun run = RunTool(c.binary, c.words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.output << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.Path() + "/" + c.output), before) << c.output;
    EXPECT_EQ(Entries(dir.Path()), entries) << c.output << ": no temporary file is left";
  }

  // A symbolic link at the output's name is replaced by the output; what it
  // pointed to stays as it was.
  dir.Write("target.txt", "not to be touched\n");
  ASSERT_EQ(symlink("target.txt", (dir.Path() + "/track.gpx").c_str()), 0);
  ASSERT_EQ(symlink("target.txt", (dir.Path() + "/map.pcx").c_str()), 0);
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"-o", "track.gpx", "walk.rec"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--lines", "coast.txt"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.Path() + "/target.txt"), "not to be touched\n");
  for (const char* name : {"track.gpx", "map.pcx"}) {
    struct stat st;
    ASSERT_EQ(lstat((dir.Path() + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_NE(ReadFile(dir.Path() + "/track.gpx").find("<trkpt"), std::string::npos);
  // Done: only the outputs are new.
  std::set<std::string> names = Entries(dir.Path());
  for (const std::string& name : names) EXPECT_NE(name[0], '.') << name << " is left behind";
}

}  // namespace
}  // namespace tools_test
