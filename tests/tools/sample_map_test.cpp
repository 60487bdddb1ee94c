// The bundled samples: each is what its generator makes, and the sample walk
// over the sample map (the real program, its screenshot) draws its track on
// clear ground: no pixel of the map lies under the track, so the track naviko
// draws is what appears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

const std::string kSamples = std::string(NAVIKO_SOURCE_DIR) + "/samples/";

TEST(SampleFilesTest, AreWhatTheirGeneratorsMake) {
  ScratchDir dir;
  const std::string out = dir.Path() + "/";
  ToolRun walk = RunTool(NAVIKO_MAKE_SAMPLE_WALK_BINARY, {out + "tokyo-walk.rec"}, dir.Path());
  ASSERT_EQ(walk.status, 0) << walk.err;
  ToolRun map = RunTool(NAVIKO_MAKE_SAMPLE_MAP_BINARY,
                        {kSamples + "tokyo-walk.rec", out + "tokyo.pcx", out + "tokyo.ini", "samples/tokyo.pcx"},
                        dir.Path());
  ASSERT_EQ(map.status, 0) << map.err;
  for (const char* name : {"tokyo-walk.rec", "tokyo.pcx", "tokyo.ini"}) {
    EXPECT_TRUE(ReadFile(out + name) == ReadFile(kSamples + name)) << name << " is not what its generator makes";
  }
}

TEST(SampleMapTest, TheWalksTrackIsDrawnOnClearGround) {
  ScratchDir dir;
  // The sample map as its map info file places it, the image beside it.
  std::string info = ReadFile(kSamples + "tokyo.ini");
  ASSERT_EQ(info.rfind("samples/tokyo.pcx\r\n", 0), 0u) << info;
  dir.Write("tokyo.ini", "tokyo.pcx" + info.substr(info.find('\r')));
  dir.Write("tokyo.pcx", ReadFile(kSamples + "tokyo.pcx"));
  dir.Write("walk.rec", ReadFile(kSamples + "tokyo-walk.rec"));
  // The map alone: one line without a fix.
  dir.Write("base.rec", e2e::Record().Time("000007").Text() + "\r\n");

  std::string failure;
  std::optional<Picture> base = MapScreenshot(dir.Path(), "tokyo.ini", "base.rec", "JST 09:00:07", failure);
  ASSERT_TRUE(base) << failure;
  std::optional<Picture> shot = MapScreenshot(dir.Path(), "tokyo.ini", "walk.rec", "JST 10:30:24", failure);
  ASSERT_TRUE(shot) << failure;
  // The crosshair at the last fix: the row and the column most changed (the
  // track, drawn to its centre, changes them again near it).
  int crosshairRow = 0, crosshairColumn = 0, most = 0;
  for (int y = 8; y < 192; ++y) {
    int changed = 0;
    for (int x = 0; x < 640; ++x) changed += base->At(x, y) != shot->At(x, y);
    if (changed > most) most = changed, crosshairRow = y;
  }
  most = 0;
  for (int x = 0; x < 640; ++x) {
    int changed = 0;
    for (int y = 8; y < 192; ++y) changed += base->At(x, y) != shot->At(x, y);
    if (changed > most) most = changed, crosshairColumn = x;
  }

  // The map area below "[EOF]"'s text row, the crosshair's row and column left out.
  int erased = 0, drawn = 0;
  for (int y = 8; y < 192; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (x == crosshairColumn || y == crosshairRow) continue;
      if (base->At(x, y) && !shot->At(x, y)) ++erased;
      if (!base->At(x, y) && shot->At(x, y)) ++drawn;
    }
  }
  EXPECT_EQ(erased, 0) << "map pixels under the track, turned clear by it";
  // The walk is about 300 pixels long from its start to the moat and down it;
  // where it stands or goes back over itself, the track's exclusive-or takes
  // some of them away again.
  EXPECT_GT(drawn, 200);
}

}  // namespace
}  // namespace tools_test
