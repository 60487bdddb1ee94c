// The program's per-record work, each piece on its own (Google Benchmark):
// decoding a record line (DecodeFixTime and DecodePosition), the plane
// coordinates beside PROJ's transverse Mercator of the same parameters on the
// same points, and drawing the status screen and the relative position line
// into the console model.
//
// The records come from the benchmark trip (bench/bench_walk.h), a pool of
// 4096 different lines taken in turn, so that no branch or value repeats in
// step with the loop. At the end rows of the results table are printed from
// the medians of the same run, among them the ratio of ToPlaneCoords' points
// per second to PROJ's.
//
//   naviko_decode_bench [Google Benchmark flags]
//   naviko_decode_bench --check    the checks alone (an ordinary test)
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/record_codes.h"
#include "bench/bench_walk.h"
#include "common/start_options.h"
#include "common/loop_state.h"
#include "display/status_screen.h"
#include "geodesy/plane_coords.h"
#include "geodesy/relative_position.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "receiver/record_line.h"

namespace {

constexpr size_t kPool = 4096;  // a power of two

// A record line as a record file read leaves it in RecordLine: 108
// characters, the line feed (the CR is dropped), NUL to the end.
struct Line {
  char bytes[kRecordLineSize];
};

std::vector<Line>& Pool() {
  static std::vector<Line> pool = [] {
    std::vector<Line> lines(kPool);
    bench_walk::Trip trip;
    char text[record_writer::kRecordLength + 1];
    for (Line& line : lines) {
      trip.Next(text);
      std::memset(line.bytes, 0, sizeof line.bytes);
      std::memcpy(line.bytes, text, record_writer::kRecordLength);
      line.bytes[record_writer::kRecordLength] = '\n';
    }
    return lines;
  }();
  return pool;
}

inline void Load(const Line& line) { std::memcpy(RecordLine, line.bytes, sizeof RecordLine); }

// ---------------------------------------------------------------------------
// Record decoding.

// What the decoding costs includes putting the line into RecordLine (a copy
// of 128 bytes), as a file read does.
void BM_DecodeRecord(benchmark::State& state) {
  const std::vector<Line>& pool = Pool();
  double lat = 0, lon = 0, alt = 0;
  size_t i = 0;
  for (auto _ : state) {
    Load(pool[i++ & (kPool - 1)]);
    DecodeFixTime();
    DecodePosition(lat, lon, alt);
    benchmark::DoNotOptimize(lat);
    benchmark::DoNotOptimize(lon);
    benchmark::DoNotOptimize(alt);
    benchmark::DoNotOptimize(FixTime);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeRecord);

// The copy alone, to see what the figure above spends on it.
void BM_LoadRecordOnly(benchmark::State& state) {
  const std::vector<Line>& pool = Pool();
  size_t i = 0;
  for (auto _ : state) {
    Load(pool[i++ & (kPool - 1)]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LoadRecordOnly);

// ---------------------------------------------------------------------------
// Plane coordinates and PROJ, on the same points: spread over zone IX and
// beyond it (33-39 N, 2 degrees either side of the central meridian).

struct Point {
  double lat, lon;
};

const std::vector<Point>& Points() {
  static std::vector<Point> points = [] {
    std::vector<Point> p(kPool);
    walk_route::Random random(0x9e3779b97f4a7c15ULL);
    for (Point& q : p) q = {33.0 + 6.0 * random.Uniform(), 137.8333333333 + 4.0 * random.Uniform()};
    return p;
  }();
  return points;
}

constexpr char kTmerc[] = "+proj=tmerc +lat_0=36 +lon_0=139.8333333333333333 +k=0.9999 +x_0=0 +y_0=0 +ellps=bessel";
// As tests/unit/plane_coords_test.cpp has it: degrees in, through unitconvert.
constexpr char kPipeline[] =
    "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
    "+step +proj=tmerc +lat_0=36 +lon_0=139.8333333333333333 +k=0.9999 +x_0=0 +y_0=0 +ellps=bessel";

struct Proj {
  PJ_CONTEXT* context = nullptr;
  PJ* transform = nullptr;
  explicit Proj(const char* definition) {
    context = proj_context_create();
    transform = proj_create(context, definition);
  }
  ~Proj() {
    proj_destroy(transform);
    proj_context_destroy(context);
  }
};

void BM_ToPlaneCoords(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  size_t i = 0;
  for (auto _ : state) {
    const Point& q = points[i++ & (kPool - 1)];
    PlaneCoord p = ToPlaneCoords(q.lat, q.lon);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ToPlaneCoords);

// The same along the benchmark trip, its points in the order the records
// give them: a walker's latitude (or the whole point) often comes again from
// one record to the next, and what it gives is kept (for information; the
// comparison with PROJ is on the scattered points above).
void BM_ToPlaneCoordsTrip(benchmark::State& state) {
  static const std::vector<Point> trip = [] {
    std::vector<Point> p;
    for (const Line& line : Pool()) {
      Load(line);
      double lat, lon, alt;
      DecodePosition(lat, lon, alt);
      p.push_back({lat, lon});
    }
    return p;
  }();
  size_t i = 0;
  for (auto _ : state) {
    const Point& q = trip[i++ & (kPool - 1)];
    PlaneCoord p = ToPlaneCoords(q.lat, q.lon);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ToPlaneCoordsTrip);

// PROJ's tmerc (its default, exact algorithm) with the degrees turned into
// radians by the caller, as ToPlaneCoords turns them itself: the least PROJ
// can be asked to do per point with proj_trans.
void BM_ProjTmerc(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  Proj proj(kTmerc);
  if (!proj.transform) {
    state.SkipWithError("proj_create failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const Point& q = points[i++ & (kPool - 1)];
    PJ_COORD r = proj_trans(proj.transform, PJ_FWD, proj_coord(proj_torad(q.lon), proj_torad(q.lat), 0, 0));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProjTmerc);

// The same through the pipeline the unit test uses (degrees in).
void BM_ProjPipelineDegrees(benchmark::State& state) {
  const std::vector<Point>& points = Points();
  Proj proj(kPipeline);
  if (!proj.transform) {
    state.SkipWithError("proj_create failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const Point& q = points[i++ & (kPool - 1)];
    PJ_COORD r = proj_trans(proj.transform, PJ_FWD, proj_coord(q.lon, q.lat, 0, 0));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProjPipelineDegrees);

// ---------------------------------------------------------------------------
// The status screen and the relative position line, drawn into the console
// model as the main loop draws them in replay (the machine without host
// streams: the console model is the screen). The time fields are decoded
// beforehand, so only the drawing is measured.

struct Decoded {
  DosTime fixTime;
  uint16_t receiverHour;
  double lat, lon;
};

const std::vector<Decoded>& DecodedPool() {
  static std::vector<Decoded> decoded = [] {
    std::vector<Decoded> d(kPool);
    for (size_t k = 0; k < kPool; ++k) {
      Load(Pool()[k]);
      DecodeFixTime();
      double alt;
      DecodePosition(d[k].lat, d[k].lon, alt);
      d[k].fixTime = FixTime;
      d[k].receiverHour = ReceiverHour;
    }
    return d;
  }();
  return decoded;
}

void StartScreen() {
  ReplayMode = 1;
  RelativeLineOff = 0;
  RecordCounter = 1;
  DosPrintf(DOS_STDOUT, "\x1b[2J");
  SetReferenceOrigin(DecodedPool()[0].lat, DecodedPool()[0].lon);
}

void DrawRecord(size_t k) {
  const Decoded& d = DecodedPool()[k];
  Load(Pool()[k]);
  FixTime = d.fixTime;
  ReceiverHour = d.receiverHour;
  DrawStatusScreen();
  ShowRelativePosition(d.lat, d.lon);
}

void BM_StatusScreenAndRelativeLine(benchmark::State& state) {
  StartScreen();
  size_t i = 0;
  for (auto _ : state) {
    DrawRecord(i++ & (kPool - 1));
    // The model takes the record's bytes, as when the program next looks at the keyboard.
    benchmark::DoNotOptimize(MachineConsole().ChangeCount());
    ++RecordCounter;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StatusScreenAndRelativeLine);

// The same pass with the decoding of the fields: all the program's own work
// for one record in text display.
void BM_DecodeAndDrawRecord(benchmark::State& state) {
  StartScreen();
  const std::vector<Line>& pool = Pool();
  double lat = 0, lon = 0, alt = 0;
  size_t i = 0;
  for (auto _ : state) {
    Load(pool[i++ & (kPool - 1)]);
    DecodeFixTime();
    DecodePosition(lat, lon, alt);
    DrawStatusScreen();
    ShowRelativePosition(lat, lon);
    benchmark::DoNotOptimize(MachineConsole().ChangeCount());
    ++RecordCounter;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeAndDrawRecord);

// Where the drawing's time goes. The bytes of a status screen and relative
// line of the same shape as the program's (a few fields fixed), put together
// with three formatted prints instead of the thirty-odd the program makes.
std::string FewPrints(size_t k) {
  const Decoded& d = DecodedPool()[k];
  const char* r = Pool()[k].bytes;
  std::string bytes = "\x1b[1;1H";
  char text[256];
  std::snprintf(text, sizeof text,
                "COUNT %5ld\nDATE %2.2s/%2.2s/%2.2s  TIME %2.2d:%2.2d:%2.2d(UTC)\t\n"
                "LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  LON. %1.1s%3.3s:%2.2s:%2.2s.%1.1s  ALT. %5.5sm\n",
                static_cast<long>(k + 1), r + 6, r + 8, r + 10, d.receiverHour, d.fixTime.minute, d.fixTime.second,
                r + 19, r + 20, r + 22, r + 24, r + 26, r + 27, r + 28, r + 31, r + 33, r + 35, r + 36);
  bytes += text;
  std::snprintf(text, sizeof text,
                "VEL. %3.3skm/h  DIR. %3.3s  PDOP 03\nSV(CALC)  01 02 03 04 05\n"
                "SV        06 07 08\t\t\t\t\t\t\n",
                r + 41, r + 44);
  bytes += text;
  std::snprintf(text, sizeof text, "North%8.0lfm\tEast%8.0lfm\tDist.%8.0lfm\n", d.lat * 1000, d.lon, d.lat);
  bytes += text;
  return bytes;
}

std::vector<std::string>& ScreenBytes() {
  static std::vector<std::string> screens = [] {
    std::vector<std::string> s;
    for (size_t k = 0; k < 256; ++k) s.push_back(FewPrints(k));
    return s;
  }();
  return screens;
}

// Three formatted prints into one buffer, written once: what is left of the
// drawing's cost when the prints are merged but still formatted.
void BM_ScreenThreePrintsOneDosWrite(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    std::string s = FewPrints(i++ & 255);
    DosWrite(DOS_STDOUT, s.data(), static_cast<int>(s.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ScreenThreePrintsOneDosWrite);

// The same bytes, formatted beforehand: the console model's own share, written
// straight into a console model and through DosWrite.

void BM_ScreenBytesOneWriteConsoleModel(benchmark::State& state) {
  ConsoleModel console;
  const std::vector<std::string>& screens = ScreenBytes();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& s = screens[i++ & 255];
    console.Write(s.data(), s.size());
    bytes += s.size();
  }
  benchmark::DoNotOptimize(console.ChangeCount());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["bytes/screen"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScreenBytesOneWriteConsoleModel);

void BM_ScreenBytesOneDosWrite(benchmark::State& state) {
  const std::vector<std::string>& screens = ScreenBytes();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& s = screens[i++ & 255];
    DosWrite(DOS_STDOUT, s.data(), static_cast<int>(s.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ScreenBytesOneDosWrite);

// ---------------------------------------------------------------------------
// Checks: the benchmarks measure the right thing.

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ++failures;
  }
}

std::string Row(int row) {
  const uint8_t* cells = MachineConsole().Row(row - 1);
  std::string text(reinterpret_cast<const char*>(cells), ConsoleModel::kColumns);
  return text;
}

std::string Padded(std::string text) {
  text.resize(ConsoleModel::kColumns, ' ');
  return text;
}

void Checks() {
  // Decoding: the fields as the record writer's columns hold them.
  const std::vector<Line>& pool = Pool();
  long valid = 0;
  for (size_t k = 0; k < kPool; ++k) {
    const char* r = pool[k].bytes;
    Load(pool[k]);
    DecodeFixTime();
    double lat, lon, alt;
    DecodePosition(lat, lon, alt);
    if (IsValidFix()) ++valid;
    auto num = [&](int column, int width) { return std::stoi(std::string(r + column, static_cast<size_t>(width))); };
    double wantLat = num(20, 2) + num(22, 2) / 60.0 + num(24, 3) / 36000.0;
    double wantLon = num(28, 3) + num(31, 2) / 60.0 + num(33, 3) / 36000.0;
    if (r[19] != 'N') wantLat = -wantLat;
    if (r[27] != 'E') wantLon = -wantLon;
    Expect(std::fabs(lat - wantLat) < 1e-12 && std::fabs(lon - wantLon) < 1e-12, "position of line " + std::to_string(k));
    Expect(alt == num(36, 5), "altitude of line " + std::to_string(k));
    Expect(ReceiverHour == num(13, 2) && FixTime.hour == (num(13, 2) + 9) % 24 && FixTime.minute == num(15, 2) &&
               FixTime.second == num(17, 2),
           "time of line " + std::to_string(k));
  }
  Expect(valid > static_cast<long>(kPool) * 9 / 10 && valid < static_cast<long>(kPool),
         "the pool mixes valid fixes with lines without one");

  // Plane coordinates agree with PROJ on the benchmark's points (1 cm up to
  // two degrees from the central meridian, as the unit test has it), and
  // both PROJ set-ups agree with each other.
  Proj tmerc(kTmerc), pipeline(kPipeline);
  Expect(tmerc.transform && pipeline.transform, "PROJ transformations");
  if (tmerc.transform && pipeline.transform) {
    double worst = 0, worstProj = 0;
    for (const Point& q : Points()) {
      PlaneCoord ours = ToPlaneCoords(q.lat, q.lon);
      PJ_COORD a = proj_trans(tmerc.transform, PJ_FWD, proj_coord(proj_torad(q.lon), proj_torad(q.lat), 0, 0));
      PJ_COORD b = proj_trans(pipeline.transform, PJ_FWD, proj_coord(q.lon, q.lat, 0, 0));
      worst = std::fmax(worst, std::hypot(ours.X - a.xy.y, ours.Y - a.xy.x));
      worstProj = std::fmax(worstProj, std::hypot(a.xy.x - b.xy.x, a.xy.y - b.xy.y));
    }
    Expect(worst < 0.01, "ToPlaneCoords within 1 cm of PROJ (worst " + std::to_string(worst) + " m)");
    Expect(worstProj < 1e-6, "PROJ's two set-ups agree");
  }

  // The status screen drawn in the benchmark shows the record it was given,
  // row by row, and the relative position line below it.
  StartScreen();
  for (size_t k : {size_t{1}, size_t{777}, kPool - 1}) {
    RecordCounter = static_cast<int32_t>(k + 1);
    DosPrintf(DOS_STDOUT, "\x1b[2J");
    DrawRecord(k);
    const char* r = pool[k].bytes;
    auto field = [&](int column, int width) { return std::string(r + column, static_cast<size_t>(width)); };
    char text[128];
    std::snprintf(text, sizeof text, "COUNT %5zu", k + 1);
    Expect(Row(1) == Padded(text), "row 1: " + Row(1));
    std::string row2 = "DATE " + field(6, 2) + "/" + field(8, 2) + "/" + field(10, 2) + "  TIME " + field(13, 2) + ":" +
                       field(15, 2) + ":" + field(17, 2) + (static_cast<unsigned char>(r[12]) > 0x40 ? "(GPS)" : "(UTC)");
    Expect(Row(2) == Padded(row2), "row 2: " + Row(2));
    std::string row3 = "LAT. " + field(19, 1) + field(20, 2) + ":" + field(22, 2) + ":" + field(24, 2) + "." +
                       field(26, 1) + "  LON. " + field(27, 1) + field(28, 3) + ":" + field(31, 2) + ":" +
                       field(33, 2) + "." + field(35, 1) + "  ALT. " + field(36, 5) + "m";
    Expect(Row(3) == Padded(row3), "row 3: " + Row(3));
    std::snprintf(text, sizeof text, "VEL. %skm/h  DIR. %s  %s %02d", field(41, 3).c_str(), field(44, 3).c_str(),
                  r[61] == '4' ? "PDOP" : "HDOP", Dop(r[60]));
    Expect(Row(4) == Padded(text), "row 4: " + Row(4));
    std::string used = "SV(CALC) ", tracked = "SV       ";
    for (int e = 0; e < 8; ++e) {
      std::snprintf(text, sizeof text, " %02d", Satellite(r[63 + 5 * e]));
      (r[63 + 5 * e + 3] == 'F' ? used : tracked) += text;
    }
    Expect(Row(5) == Padded(used), "row 5: " + Row(5));
    Expect(Row(6) == Padded(tracked), "row 6: " + Row(6));
    Expect(Row(7).compare(0, 5, "North") == 0 && Row(7).find("East") == 16 && Row(7).find("Dist.") == 32,
           "row 7: " + Row(7));
  }
}

// Prints the medians as the console reporter does, and keeps them for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // With repetitions the median; without, the one run.
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate || medians.count(name) == 0) medians[name] = run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> medians;  // CPU time per iteration, in the run's unit
};

}  // namespace

int main(int argc, char** argv) {
  MachineSettings settings;
  settings.hostStreams = false;
  MachineStart(settings);
  Checks();
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks FAILED");
    return failures == 0 ? 0 : 1;
  }
  if (failures != 0) return 1;
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rows of the results table, from the medians (all in nanoseconds: the
  // benchmarks' default unit).
  const auto& m = reporter.medians;
  auto has = [&](const char* name) { return m.count(name) != 0 && m.at(name) > 0; };
  auto ratio = [&](const char* proj) { return m.at(proj) / m.at("BM_ToPlaneCoords"); };
  char text[512];
  std::printf("\nsummary:\n");
  if (has("BM_DecodeRecord")) {
    double ns = m.at("BM_DecodeRecord");
    std::printf("| record decoding (DecodeFixTime + DecodePosition) | %.1f ns/record | < 300 ns/record | %s |\n", ns,
                ns < 300 ? "met" : "**missed**");
  }
  if (has("BM_ToPlaneCoords") && has("BM_ProjTmerc") && has("BM_ProjPipelineDegrees")) {
    double r = ratio("BM_ProjTmerc");
    std::snprintf(text, sizeof text,
                  "%.2fx PROJ's tmerc (%.1f vs %.1f ns/point); %.2fx the unit test's unitconvert+tmerc pipeline "
                  "(%.1f ns/point)",
                  r, m.at("BM_ToPlaneCoords"), m.at("BM_ProjTmerc"), ratio("BM_ProjPipelineDegrees"),
                  m.at("BM_ProjPipelineDegrees"));
    std::printf("| ToPlaneCoords beside PROJ proj_trans, same points | %s | ≥ 2.5x PROJ's points/s | %s |\n", text,
                r >= 2.5 ? "met" : "**missed**");
  }
  if (has("BM_StatusScreenAndRelativeLine")) {
    double ns = m.at("BM_StatusScreenAndRelativeLine");
    std::snprintf(text, sizeof text, "%.2f µs/record", ns / 1000);
    if (has("BM_DecodeAndDrawRecord")) {
      std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " (%.2f µs with the decoding)",
                    m.at("BM_DecodeAndDrawRecord") / 1000);
    }
    std::printf("| status screen + relative line into the console model | %s | < 2 µs/record | %s |\n", text,
                ns < 2000 ? "met" : "**missed**");
  }
  return 0;
}
