// What the tools say: input quoted in a message (a GPX attribute, an
// option, a file name, an area, naviko-sim's paths) is shown escaped, so
// that no control character of it reaches the terminal; and --version on
// every tool.
#include <gtest/gtest.h>

#include "tests/e2e/fixtures.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

// True when text holds nothing but printable ASCII and line feeds.
bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c >= 0x7f) return false;
  }
  return true;
}

TEST(MessagesTest, InputIsShownEscaped) {
  ScratchDir dir;
  // U+009B (CSI) and U+009D (OSC) in UTF-8, which XML allows in text and
  // attributes; on the command line also an ESC and a BEL.
  const std::string c1xml = "\xc2\x9b" "2J\xc2\x9d" "0;x";
  const std::string c1 = c1xml + "\x07\x1b[31m";
  auto gpx = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\">" + body + "</gpx>\n";
  };
  dir.Write("lat.gpx", gpx("<wpt lat=\"" + c1xml + "\" lon=\"1\"/>"));
  dir.Write("time.gpx", gpx("<wpt lat=\"1\" lon=\"1\"><time>" + c1xml + "</time></wpt>"));
  dir.Write("root.gpx", "<kml\xc2\xb7x/>");  // a middle dot, which a name may hold
  struct Case {
    std::string binary;
    std::vector<std::string> words;
    std::string shown;  // what the error stream shows of the input
  } cases[] = {
      {NAVIKO_IMPORT_BINARY, {"lat.gpx"}, "lat=\"\\xc2\\x9b2J\\xc2\\x9d0;x\" is no latitude"},
      {NAVIKO_IMPORT_BINARY, {"time.gpx"}, "<time>\\xc2\\x9b2J\\xc2\\x9d0;x</time> is not usable"},
      {NAVIKO_IMPORT_BINARY, {"root.gpx"}, "the document is <kml\\xc2\\xb7x>"},
      {NAVIKO_IMPORT_BINARY, {"--" + c1}, "unknown option --\\xc2\\x9b"},
      {NAVIKO_IMPORT_BINARY, {"no" + c1 + ".gpx"}, "no\\xc2\\x9b2J"},
      {NAVIKO_EXPORT_BINARY, {"no" + c1 + ".rec"}, "no\\xc2\\x9b2J"},
      {NAVIKO_EXPORT_BINARY, {"--" + c1}, "unknown option --\\xc2\\x9b"},
      {NAVIKO_MKMAP_BINARY, {"--area", "35," + c1 + ",36,140"}, "\"\\xc2\\x9b2J"},
      {NAVIKO_MKMAP_BINARY, {"--area", "35,139,36,140", "--lines", "no" + c1}, "no\\xc2\\x9b2J"},
      {NAVIKO_MKMAP_BINARY, {c1}, "unexpected word \\xc2\\x9b"},
      {NAVIKO_SIM_BINARY, {"--device", "no" + c1}, "naviko-sim: no\\xc2\\x9b2J"},
      {NAVIKO_SIM_BINARY, {"--link", "no" + c1 + "/link"}, "naviko-sim: no\\xc2\\x9b2J"},
      {NAVIKO_SIM_BINARY, {"--commands", "no" + c1 + "/commands"}, "naviko-sim: --commands no\\xc2\\x9b2J"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.binary, c.words, dir.Path());
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_TRUE(Printable(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
  }
}

TEST(MessagesTest, EveryToolTellsItsVersion) {
  ScratchDir dir;
  for (auto [binary, name] : {std::pair{NAVIKO_EXPORT_BINARY, "naviko-export"},
                              std::pair{NAVIKO_IMPORT_BINARY, "naviko-import"},
                              std::pair{NAVIKO_MKMAP_BINARY, "naviko-mkmap"}}) {
    ToolRun run = RunTool(binary, {"--version"}, dir.Path());
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, std::string(name) + " " + NAVIKO_VERSION + "\n");
    EXPECT_EQ(run.err, "") << name;
    ToolRun help = RunTool(binary, {"--help"}, dir.Path());
    EXPECT_NE(help.out.find("--version"), std::string::npos) << name << ": --help lists it";
  }
}

}  // namespace
}  // namespace tools_test
