// naviko-mkmap --osm on a large extract, against libosmium's own reader on
// the same file, in the same run.
//
//   naviko_osm_bench make FILE.osm.pbf [NODES]   a synthetic region (default 40 million nodes)
//   naviko_osm_bench read FILE                   the library's reader: every object decoded and counted
//   naviko_osm_bench run MKMAP FILE [ROUNDS]     both, interleaved, ROUNDS times (default 5): medians,
//                                                their ratio, the peak memory of each, the load average
//
// The region: 2 x 2 degrees of made-up towns, ways of ten nodes each (a
// street, every twentieth a primary road, every fiftieth a railway, every
// hundredth a river), their nodes numbered in order as an extract has them.
// The map asked for is 0.02 x 0.01 degrees in its middle.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <osmium/builder/osm_object_builder.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/io/writer.hpp>
#include <osmium/osm.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs one of three modes: writing a synthetic extract, decoding one, or timing two child
// processes on one. For the timing, Bench has Run start this same executable again in its read
// mode, so that the library's reader and the map maker are both measured as whole processes,
// start-up included. Make and Bench share the constants here, which keeps the requested area in
// the middle of the box that Make fills. An exception in a mode becomes exit status 1 in main, and
// Run in the parent takes that as a failed child and stops.
constexpr double kSouth = 47.0, kWest = 8.0, kSpan = 2.0;

// Writes all nodes before the ways, as the sorting header promises. Only whole ways are made: 25
// nodes give 2 ways over nodes 1 to 20, and nodes 21 to 25 stay unreferenced.
int Make(const std::string& path, long nodes) {
  osmium::io::Header header;
  header.add_box(osmium::Box{kWest, kSouth, kWest + kSpan, kSouth + kSpan});
  header.set("generator", "naviko_osm_bench");
  header.set("sorting", "Type_then_ID");
  osmium::io::Writer writer{osmium::io::File{path}, header, osmium::io::overwrite::allow};
  // The fixed seed makes repeated runs with the same node count and standard library produce the
  // same region.
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> anywhere(0, kSpan), step(-0.0008, 0.0008);
  const long ways = nodes / 10;
  constexpr size_t kBufferSize = 8 << 20;
  {
    osmium::memory::Buffer buffer{kBufferSize, osmium::memory::Buffer::auto_grow::no};
    double lat = 0, lon = 0;
    for (long id = 1; id <= nodes; ++id) {
      // Nodes 1, 11, 21 and so on start a new way at a random point; the nine after each wander by
      // at most 0.0008 degrees an axis per step.
      if ((id - 1) % 10 == 0) lat = kSouth + anywhere(random), lon = kWest + anywhere(random);
      else lat += step(random), lon += step(random);
      {
        // The builder lives in its own block because it must be destroyed before the buffer is
        // committed.
        osmium::builder::NodeBuilder builder{buffer};
        builder.set_id(id).set_version(1).set_location(osmium::Location{lon, lat});
        builder.set_user("");
      }
      buffer.commit();
      // The buffer cannot grow, so it is handed over while 4096 bytes, more than one of these
      // small objects needs, are still free. The writer takes the buffer by move, hence the new
      // one.
      if (buffer.committed() > kBufferSize - 4096) {
        writer(std::move(buffer));
        buffer = osmium::memory::Buffer{kBufferSize, osmium::memory::Buffer::auto_grow::no};
      }
    }
    writer(std::move(buffer));
  }
  {
    osmium::memory::Buffer buffer{kBufferSize, osmium::memory::Buffer::auto_grow::no};
    for (long w = 0; w < ways; ++w) {
      {
        osmium::builder::WayBuilder builder{buffer};
        builder.set_id(w + 1).set_version(1);
        builder.set_user("");
        {
          // This block ends the node list before the tag list begins, since a way's sub-items are
          // built one after another in the same buffer.
          osmium::builder::WayNodeListBuilder refs{builder};
          // Way index 3 (id 4) takes nodes 31 to 40, exactly one run of neighbouring positions
          // from the node loop.
          for (long n = 0; n < 10; ++n) refs.add_node_ref(w * 10 + n + 1);
        }
        osmium::builder::TagListBuilder tags{builder};
        // The rarest case is tested first, because a multiple of 100 is also one of 50 and 20.
        // Each hundred ways hold 1 river, 1 railway, 4 primary roads and 94 residential streets.
        if (w % 100 == 0) tags.add_tag("waterway", "river");
        else if (w % 50 == 0) tags.add_tag("railway", "rail");
        else if (w % 20 == 0) tags.add_tag("highway", "primary");
        else tags.add_tag("highway", "residential");
      }
      buffer.commit();
      if (buffer.committed() > kBufferSize - 4096) {
        writer(std::move(buffer));
        buffer = osmium::memory::Buffer{kBufferSize, osmium::memory::Buffer::auto_grow::no};
      }
    }
    writer(std::move(buffer));
  }
  // Closed explicitly so that a late write error is thrown here; the destructor would swallow it.
  writer.close();
  return 0;
}

int Read(const std::string& path) {
  osmium::io::Reader reader{osmium::io::File{path}};
  unsigned long long nodes = 0, ways = 0, relations = 0, refs = 0;
  // An invalid buffer, which tests false, marks the end of the input.
  while (osmium::memory::Buffer buffer = reader.read()) {
    for (const osmium::OSMObject& object : buffer.select<osmium::OSMObject>()) {
      switch (object.type()) {
        case osmium::item_type::node: ++nodes; break;
        case osmium::item_type::way:
          ++ways;
          refs += static_cast<const osmium::Way&>(object).nodes().size();
          break;
        default: ++relations; break;
      }
    }
  }
  reader.close();
  std::printf("%llu nodes, %llu ways (%llu references), %llu relations\n", nodes, ways, refs, relations);
  return 0;
}

struct Timing {
  double seconds;
  long peakKb;
};

// Runs the command, its output to /dev/null; seconds and peak memory.
Timing Run(const std::vector<std::string>& words) {
  // Text still buffered at the fork would be copied into the child and printed a second time when
  // freopen flushes it.
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // No PATH search is done, so the first word must be a path to the program.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports this child alone, so an earlier, larger child cannot raise the peak.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The raw wait status is printed: an exit status of 1 shows as 256.
    std::fprintf(stderr, "%s failed (status %d)\n", words[0].c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// Needs at least one value. For an even count it takes the upper middle one: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int Bench(const std::string& self, const std::string& mkmap, const std::string& path, int rounds) {
  char area[100];
  const double lat = kSouth + kSpan / 2, lon = kWest + kSpan / 2;
  // The order is south, west, north, east: 47.9950,8.9900,48.0050,9.0100.
  std::snprintf(area, sizeof area, "%.4f,%.4f,%.4f,%.4f", lat - 0.005, lon - 0.01, lat + 0.005, lon + 0.01);
  char folder[] = "/tmp/naviko-osm-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string out = std::string(folder) + "/map";
  std::ifstream size(path, std::ios::ate | std::ios::binary);
  std::printf("file %s: %.0f MB; map area %s; %d rounds, interleaved; load average before: %s\n", path.c_str(),
              static_cast<double>(size.tellg()) / 1e6, area, rounds, LoadAverage().c_str());
  std::vector<double> library, maker;
  long libraryPeak = 0, makerPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    // Which goes first alternates, so that neither always finds the file
    // warmer in the page cache.
    for (int turn = 0; turn < 2; ++turn) {
      // True for the library's turn: round 0 runs library then maker, round 1 maker then library.
      bool first = (round + turn) % 2 == 0;
      if (first) {
        Timing t = Run({self, "read", path});
        library.push_back(t.seconds);
        libraryPeak = std::max(libraryPeak, t.peakKb);
      } else {
        Timing t = Run({mkmap, "--osm", path, "--area", area, "--out", out});
        maker.push_back(t.seconds);
        makerPeak = std::max(makerPeak, t.peakKb);
      }
    }
    std::printf("round %d: library reader %.2f s, naviko-mkmap %.2f s\n", round + 1, library.back(), maker.back());
    std::fflush(stdout);
  }
  double l = Median(library), m = Median(maker);
  // A ratio above 1 means the map maker took longer; the peaks are the largest of all rounds, not
  // medians.
  std::printf("median: library reader %.2f s (peak %ld MB), naviko-mkmap %.2f s (peak %ld MB); ratio %.2f\n", l,
              libraryPeak / 1024, m, makerPeak / 1024, m / l);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::remove((out + ".pcx").c_str());
  std::remove((out + ".ini").c_str());
  // rmdir removes only an empty folder, so the map's two files go first.
  rmdir(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    if (words.size() >= 2 && words[0] == "make") return Make(words[1], words.size() > 2 ? std::atol(words[2].c_str()) : 40000000);
    if (words.size() == 2 && words[0] == "read") return Read(words[1]);
    if (words.size() >= 3 && words[0] == "run") {
      char self[4096];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return 1;
      // readlink does not terminate the text, which is why one byte of the array was held back.
      self[n] = '\0';
      return Bench(self, words[1], words[2], words.size() > 3 ? std::atoi(words[3].c_str()) : 5);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "naviko_osm_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: naviko_osm_bench make FILE.osm.pbf [NODES] | read FILE | run NAVIKO-MKMAP FILE [ROUNDS]\n");
  return 2;
}
