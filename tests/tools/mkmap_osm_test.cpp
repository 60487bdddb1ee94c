// naviko-mkmap --osm: a small town written by the test, as OSM XML and as a
// .osm.pbf made with libosmium, drawn so that every node of every drawn way
// has ink where the map info file places it, with the kinds of way told
// apart (major roads doubled, paths dotted, water hatched); a way that
// leaves the map for a node far beyond it still drawn to the edge; and each
// kind of bad extract said, with the file and why, and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <osmium/builder/osm_object_builder.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/io/writer.hpp>
#include <osmium/osm.hpp>
#include <string>
#include <vector>

#include "tests/tools/mkmap_check.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

struct Way {
  long id;
  std::vector<long> nodes;
  std::vector<std::pair<std::string, std::string>> tags;
  bool drawn;
};

// A town of about 1.3 x 0.5 km: a grid of streets with a primary road
// through it, a footway, a railway, a river, a lake and a coast.
struct Town {
  std::map<long, std::pair<double, double>> nodes;  // id: latitude, longitude
  std::vector<Way> ways;
  double south, west, north, east;

  Town(double lat0, double lon0) {
    const double dLat = 0.0011, dLon = 0.0026;
    auto grid = [](int i, int j) { return 100L + j * 10 + i; };
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 4; ++j) nodes[grid(i, j)] = {lat0 + j * dLat + 0.00004 * i, lon0 + i * dLon};
    }
    auto row = [&](int j) {
      std::vector<long> ids;
      for (int i = 0; i < 6; ++i) ids.push_back(grid(i, j));
      return ids;
    };
    auto column = [&](int i) {
      std::vector<long> ids;
      for (int j = 0; j < 4; ++j) ids.push_back(grid(i, j));
      return ids;
    };
    ways.push_back({1, row(1), {{"highway", "primary"}, {"name", "High Street"}}, true});
    ways.push_back({2, row(3), {{"highway", "residential"}}, true});
    ways.push_back({3, column(0), {{"highway", "residential"}}, true});
    ways.push_back({4, column(2), {{"highway", "tertiary"}}, true});
    ways.push_back({5, column(5), {{"highway", "service"}}, true});
    // A footway across the empty block between columns 3 and 5.
    long id = 300;
    std::vector<long> footway;
    for (int k = 0; k < 5; ++k) {
      nodes[id] = {lat0 + 2.2 * dLat + 0.00012 * (k % 2), lon0 + 3.2 * dLon + k * 0.0007};
      footway.push_back(id++);
    }
    ways.push_back({6, footway, {{"highway", "footway"}}, true});
    // A railway from the south-west, bent once.
    std::vector<long> rail;
    for (auto [la, lo] : {std::pair{-0.2, -0.3}, std::pair{1.6, 1.5}, std::pair{2.9, 4.2}}) {
      nodes[id] = {lat0 + la * dLat, lon0 + lo * dLon};
      rail.push_back(id++);
    }
    ways.push_back({7, rail, {{"railway", "rail"}}, true});
    // A river along the north.
    std::vector<long> river;
    for (int k = 0; k < 7; ++k) {
      nodes[id] = {lat0 + 3.55 * dLat + 0.0002 * std::sin(k), lon0 - 0.2 * dLon + k * 0.9 * dLon};
      river.push_back(id++);
    }
    ways.push_back({8, river, {{"waterway", "river"}}, true});
    // A lake, its ring closed, in the block south of the primary road.
    std::vector<long> lake;
    for (int k = 0; k < 10; ++k) {
      double a = k * 2 * M_PI / 10;
      nodes[id] = {lat0 + 0.5 * dLat + 0.00032 * std::sin(a), lon0 + 3.5 * dLon + 0.0010 * std::cos(a)};
      lake.push_back(id++);
    }
    lake.push_back(lake.front());
    ways.push_back({9, lake, {{"natural", "water"}}, true});
    // A coast down the east side.
    std::vector<long> coast;
    for (int k = 0; k < 4; ++k) {
      nodes[id] = {lat0 + 3.4 * dLat - k * 1.1 * dLat, lon0 + 5.4 * dLon + 0.0003 * (k % 2)};
      coast.push_back(id++);
    }
    ways.push_back({10, coast, {{"natural", "coastline"}}, true});
    // A building: not drawn.
    std::vector<long> building;
    for (auto [la, lo] : {std::pair{0.2, 1.2}, std::pair{0.2, 1.6}, std::pair{0.7, 1.6}, std::pair{0.7, 1.2}}) {
      nodes[id] = {lat0 + la * dLat, lon0 + lo * dLon};
      building.push_back(id++);
    }
    building.push_back(building.front());
    ways.push_back({11, building, {{"building", "yes"}}, false});
    south = lat0 - 0.4 * dLat, west = lon0 - 0.4 * dLon, north = lat0 + 3.8 * dLat, east = lon0 + 5.6 * dLon;
  }

  std::string Xml() const {
    std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"test\">\n";
    char line[200];
    std::snprintf(line, sizeof line, " <bounds minlat=\"%.7f\" minlon=\"%.7f\" maxlat=\"%.7f\" maxlon=\"%.7f\"/>\n",
                  south, west, north, east);
    text += line;
    for (const auto& [id, place] : nodes) {
      std::snprintf(line, sizeof line, " <node id=\"%ld\" version=\"1\" lat=\"%.7f\" lon=\"%.7f\"/>\n", id,
                    place.first, place.second);
      text += line;
    }
    for (const Way& way : ways) {
      text += " <way id=\"" + std::to_string(way.id) + "\" version=\"1\">\n";
      for (long n : way.nodes) text += "  <nd ref=\"" + std::to_string(n) + "\"/>\n";
      for (const auto& [k, v] : way.tags) text += "  <tag k=\"" + k + "\" v=\"" + v + "\"/>\n";
      text += " </way>\n";
    }
    return text + "</osm>\n";
  }

  // Through libosmium's writer; extra nodes and ways besides the town's.
  void WritePbf(const std::string& path, const std::map<long, std::pair<double, double>>& moreNodes = {},
                const std::vector<Way>& moreWays = {}) const {
    osmium::io::Header header;
    header.add_box(osmium::Box{west, south, east, north});
    header.set("sorting", "Type_then_ID");
    osmium::io::Writer writer{osmium::io::File{path}, header, osmium::io::overwrite::allow};
    osmium::memory::Buffer buffer{1 << 16, osmium::memory::Buffer::auto_grow::yes};
    std::map<long, std::pair<double, double>> all = nodes;
    all.insert(moreNodes.begin(), moreNodes.end());
    for (const auto& [id, place] : all) {
      osmium::builder::NodeBuilder builder{buffer};
      builder.set_id(id).set_version(1).set_location(osmium::Location{place.second, place.first});
      builder.set_user("");
      buffer.commit();
    }
    std::vector<Way> every = ways;
    every.insert(every.end(), moreWays.begin(), moreWays.end());
    for (const Way& way : every) {
      {
        osmium::builder::WayBuilder builder{buffer};
        builder.set_id(way.id).set_version(1);
        builder.set_user("");
        {
          osmium::builder::WayNodeListBuilder refs{builder};
          for (long n : way.nodes) refs.add_node_ref(n);
        }
        osmium::builder::TagListBuilder tags{builder};
        for (const auto& [k, v] : way.tags) tags.add_tag(k, v);
      }
      buffer.commit();
    }
    writer(std::move(buffer));
    writer.close();
  }
};

// Every node of every drawn way of the town that lies on the visible map
// has ink within a pixel of where the map info file places it.
void ExpectNodesInked(const Town& town, const Placement& placement, const Pcx& pcx, const std::string& what) {
  int checked = 0;
  for (const Way& way : town.ways) {
    if (!way.drawn) continue;
    for (long n : way.nodes) {
      auto [lat, lon] = town.nodes.at(n);
      double x, y;
      placement.FromPlace(lat, lon, x, y);
      if (x < 0 || x >= 640 || y < 0 || y >= 192 || UnderMarks(x, y)) continue;
      ++checked;
      EXPECT_TRUE(pcx.Near(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))))
          << what << ": way " << way.id << " node " << n << " at " << x << "," << y << " has no ink";
    }
  }
  EXPECT_GT(checked, 50) << what;
}

// The share of the pixels along the middle of a piece of a way, between
// two of its nodes, that are inked.
double InkAlong(const Placement& placement, const Pcx& pcx, std::pair<double, double> a, std::pair<double, double> b) {
  double ax, ay, bx, by;
  placement.FromPlace(a.first, a.second, ax, ay);
  placement.FromPlace(b.first, b.second, bx, by);
  std::vector<std::pair<int, int>> pixels;
  for (int i = 0; i <= 400; ++i) {
    double t = 0.15 + 0.7 * i / 400.0;  // away from the nodes at either end
    std::pair<int, int> p{static_cast<int>(std::floor(ax + t * (bx - ax))), static_cast<int>(std::floor(ay + t * (by - ay)))};
    if (pixels.empty() || pixels.back() != p) pixels.push_back(p);
  }
  // The pieces measured run nearly along rows: the pixel drawn in a column
  // may be the one above or below the ideal line's.
  int inked = 0;
  for (auto [x, y] : pixels) inked += pcx.At(x, y) || pcx.At(x, y - 1) || pcx.At(x, y + 1);
  return static_cast<double>(inked) / static_cast<double>(pixels.size());
}

TEST(MkmapOsmTest, EveryNodeOfEveryWayIsInkedWhereTheMapInfoPlacesIt) {
  // The town in London (a plane of its own) as XML, and near Tokyo (zone IX)
  // as a .osm.pbf.
  struct Case {
    const char* what;
    double lat0, lon0;
    const char* file;
  } cases[] = {{"London, XML", 51.500, -0.130, "town.osm"}, {"Tokyo, PBF", 35.680, 139.760, "town.osm.pbf"}};
  for (const Case& c : cases) {
    ScratchDir dir;
    Town town(c.lat0, c.lon0);
    if (std::string(c.file).ends_with(".pbf")) town.WritePbf(dir.Path() + "/" + c.file);
    else dir.Write(c.file, town.Xml());
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, {"--osm", c.file, "--out", "town"}, dir.Path());
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_NE(run.out.find("10 ways: 1 major roads, 4 streets, 1 paths, 1 railways, 2 water, 1 coastlines"),
              std::string::npos)
        << c.what << ": " << run.out;
    std::optional<Placement> placement = ReadPlacement(dir.Path() + "/town.ini");
    ASSERT_TRUE(placement) << c.what;
    EXPECT_EQ(placement->image, "town.pcx");
    std::optional<Pcx> pcx = ReadPcx(dir.Path() + "/town.pcx");
    ASSERT_TRUE(pcx) << c.what;
    ExpectNodesInked(town, *placement, *pcx, c.what);

    // Without --area the map shows the extract's bounds: all of them on the
    // visible map, filling its width or its height.
    double x0, y0, x1, y1;
    placement->FromPlace(town.south, town.west, x0, y0);
    placement->FromPlace(town.north, town.east, x1, y1);
    EXPECT_GE(x0, -0.5) << c.what;
    EXPECT_LE(x1, 640.5) << c.what;
    EXPECT_GE(y1, -0.5) << c.what;
    EXPECT_LE(y0, 192.5) << c.what;
    EXPECT_TRUE(std::fabs(x1 - x0 - 640) < 2 || std::fabs(y0 - y1 - 192) < 2) << c.what;

    // The kinds told apart. The primary road is two lines: in the column at
    // the middle of a piece of it a clear pixel has ink above and below.
    auto node = [&](long id) { return town.nodes.at(id); };
    double mx, my;
    placement->FromPlace((node(112).first + node(113).first) / 2, (node(112).second + node(113).second) / 2, mx, my);
    bool doubled = false;
    for (int y = static_cast<int>(my) - 1; y <= static_cast<int>(my) + 1; ++y) {
      doubled = doubled || (!pcx->At(static_cast<int>(mx), y) && pcx->At(static_cast<int>(mx), y - 1) &&
                            pcx->At(static_cast<int>(mx), y + 1));
    }
    EXPECT_TRUE(doubled) << c.what << ": the primary road is not a double line at " << mx << "," << my;
    // A street is solid, a footway dotted.
    EXPECT_GT(InkAlong(*placement, *pcx, node(130), node(131)), 0.95) << c.what << ": the street";
    const double footway = InkAlong(*placement, *pcx, node(300), node(301));
    EXPECT_LT(footway, 0.6) << c.what << ": the footway is not dotted";
    EXPECT_GT(footway, 0.2) << c.what << ": the footway is not drawn";
    // The lake is hatched: some of its inside inked, not all of it.
    double lx, ly;
    placement->FromPlace(c.lat0 + 0.5 * 0.0011, c.lon0 + 3.5 * 0.0026, lx, ly);
    int inside = 0, inked = 0;
    for (int y = static_cast<int>(ly) - 3; y <= static_cast<int>(ly) + 3; ++y) {
      for (int x = static_cast<int>(lx) - 8; x <= static_cast<int>(lx) + 8; ++x) ++inside, inked += pcx->At(x, y);
    }
    EXPECT_GT(inked, inside / 8) << c.what << ": the lake is not hatched";
    EXPECT_LT(inked, inside / 2) << c.what << ": the lake is filled, not hatched";
    // The building's corner, away from every drawn way, has no ink.
    double bx, by;
    placement->FromPlace(c.lat0 + 0.45 * 0.0011, c.lon0 + 1.4 * 0.0026, bx, by);
    EXPECT_FALSE(pcx->Near(static_cast<int>(bx), static_cast<int>(by))) << c.what << ": the building is drawn";
  }
}

TEST(MkmapOsmTest, AWayToANodeFarBeyondTheMapIsDrawnToTheEdge) {
  // A map of the town's middle, and a trunk road from inside it to a node
  // 40 km east, beyond the margin the extract's nodes are kept from, and a
  // way whose one node is not in the extract at all.
  ScratchDir dir;
  Town town(48.0, 9.0);
  const double lat = 48.0 + 1.5 * 0.0011, lon = 9.0 + 2.5 * 0.0026;
  std::map<long, std::pair<double, double>> more = {{900, {lat, lon}}, {901, {lat + 0.02, lon + 0.54}}};
  std::vector<Way> ways = {{20, {900, 901}, {{"highway", "trunk"}}, true},
                           {21, {100, 999}, {{"highway", "residential"}}, true}};
  town.WritePbf(dir.Path() + "/region.osm.pbf", more, ways);
  ToolRun run = RunTool(NAVIKO_MKMAP_BINARY,
                        {"--osm", "region.osm.pbf", "--area", "48.0005,9.002,48.0030,9.012", "--out", "middle"},
                        dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("1 nodes of ways near the map are not in the extract"), std::string::npos) << run.err;
  std::optional<Placement> placement = ReadPlacement(dir.Path() + "/middle.ini");
  std::optional<Pcx> pcx = ReadPcx(dir.Path() + "/middle.pcx");
  ASSERT_TRUE(placement && pcx);
  double ax, ay, bx, by;
  placement->FromPlace(lat, lon, ax, ay);
  placement->FromPlace(lat + 0.02, lon + 0.54, bx, by);
  ASSERT_GT(ax, 0);
  ASSERT_LT(ax, 600);
  ASSERT_GT(bx, 5000) << "the far node lies far off the map";
  for (double x : {ax + 20, 500.0, 637.0}) {
    double y = ay + (x - ax) / (bx - ax) * (by - ay);
    EXPECT_TRUE(pcx->Near(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))))
        << "no trunk road at " << x << "," << y;
  }
}

TEST(MkmapOsmTest, BadExtractsAreSaidAndNothingIsWritten) {
  Town town(51.5, -0.13);
  ScratchDir source;
  town.WritePbf(source.Path() + "/whole.osm.pbf");
  const std::string pbf = ReadFile(source.Path() + "/whole.osm.pbf");
  ASSERT_GT(pbf.size(), 400u);
  std::string unsorted = town.Xml();
  // The first way moved before the nodes.
  size_t way = unsorted.find(" <way "), end = unsorted.find(" </way>\n") + 8, firstNode = unsorted.find(" <node ");
  unsorted = unsorted.substr(0, firstNode) + unsorted.substr(way, end - way) + unsorted.substr(firstNode, way - firstNode) +
             unsorted.substr(end);
  struct Case {
    const char* what;
    std::string file, content;
    std::vector<std::string> words;
    std::vector<std::string> said;
  } cases[] = {
      {"a cut .pbf", "cut.osm.pbf", pbf.substr(0, pbf.size() * 2 / 3), {}, {"cut.osm.pbf: ", "cut short"}},
      {"a .pbf cut in its header", "head.osm.pbf", pbf.substr(0, 20), {}, {"head.osm.pbf: ", "cut short"}},
      {"XML that is not OSM", "page.osm", "<?xml version=\"1.0\"?>\n<html><body>a page</body></html>\n", {},
       {"page.osm: not OpenStreetMap XML", "html"}},
      {"text that is no XML", "notes.osm", "these are my notes\n", {}, {"notes.osm: not OpenStreetMap XML"}},
      {"cut XML", "cut.osm", town.Xml().substr(0, 2000), {}, {"cut.osm: not OpenStreetMap XML", "line"}},
      {"a way before the nodes", "unsorted.osm", unsorted, {}, {"unsorted.osm: not sorted", "way"}},
      {"an area the extract's bounds do not cover", "town.osm", town.Xml(), {"--area", "35.6,139.7,35.7,139.8"},
       {"town.osm: covers 51.49", "not the area 35.6"}},
      {"an area none of the nodes lie on, no bounds", "nobounds.osm",
       "<osm version=\"0.6\"><node id=\"1\" lat=\"51.5\" lon=\"-0.1\"/><node id=\"2\" lat=\"51.51\" lon=\"-0.09\"/>"
       "<way id=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><tag k=\"highway\" v=\"primary\"/></way></osm>\n",
       {"--area", "51.0,0.5,51.01,0.52"}, {"nobounds.osm: none of its 2 nodes lies on the area"}},
      {"no such file", "", "", {"--osm", "missing.osm"}, {"missing.osm: ", "No such file"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> words = c.words;
    if (!c.file.empty()) {
      dir.Write(c.file, c.content);
      words.insert(words.begin(), {"--osm", c.file});
    }
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    // Nothing written, not even a temporary file.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      files += entry.path().filename() != c.file;
    }
    EXPECT_EQ(files, 0u) << c.what << ": something was written";
  }
}

TEST(MkmapOsmTest, CommandLine) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--osm"}, "--osm takes a file name"},
      {{"--osm", "a.osm", "--image", "b.png"}, "give one of them"},
      {{"--osm", "a.osm", "--borders"}, "--resolution and --borders choose GSHHG's lines"},
      {{"--osm", "a.osm", "--resolution", "h"}, "--resolution and --borders choose GSHHG's lines"},
      {{"--osm", "a.osm", "--point", "1,2,35,139"}, "--point places a picture: it goes with --image"},
      {{"--osm", "a.osm", "--one-bit", "diffuse"}, "--one-bit says how a picture becomes one bit"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(NAVIKO_MKMAP_BINARY, c.words, dir.Path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tools_test
