// The graphics screen: decoding a 640 x 200 PCX map into display memory, and
// presenting frames of it in the terminal as braille, as sixel and in the
// kitty graphics protocol (time, and bytes sent as a counter), on a terminal
// of 80 x 25 cells of 8 x 16 pixels (the picture pixel for pixel).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "map/graphics_screen.h"
#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

class CountingSink : public TerminalSink {
 public:
  void Write(const char*, size_t count) override { bytes += count; }
  size_t bytes = 0;
};

// A map-like picture: a frame, streets at angles, a track.
void DrawMap(CgaDisplay& display) {
  display.SetMode(0x06);
  display.SetRule(CgaDisplay::kReplace);
  for (int i = 0; i < 20; ++i) {
    display.MoveTo(static_cast<int16_t>(i * 32), 0);
    display.LineTo(static_cast<int16_t>(639 - i * 17), 191);
    display.MoveTo(0, static_cast<int16_t>(i * 9));
    display.LineTo(639, static_cast<int16_t>(191 - i * 5));
  }
}

// The map marker's two lines across the map, as the program draws them.
void Crosshair(CgaDisplay& display, int column, int row) {
  display.MoveTo(0, static_cast<int16_t>(row));
  display.LineTo(640, static_cast<int16_t>(row));
  display.MoveTo(static_cast<int16_t>(column), 0);
  display.LineTo(static_cast<int16_t>(column), 192);
}

std::string WritePcx() {
  // 640 x 200, one plane, 80 bytes a row, run-length encoded stripes.
  std::string file(128, '\0');
  file[0] = 0x0a;
  file[1] = 5;
  file[2] = 1;
  file[3] = 1;
  file[8] = static_cast<char>(639 & 0xff);
  file[9] = static_cast<char>(639 >> 8);
  file[10] = static_cast<char>(199);
  file[65] = 1;
  file[66] = 80;
  for (int row = 0; row < 200; ++row) {
    for (int x = 0; x < 80; x += 16) {
      file += static_cast<char>(0xc0 | 8);
      file += static_cast<char>(row & 1 ? 0x55 : 0xf0);
      for (int i = 0; i < 8; ++i) file += static_cast<char>(0x3f & (row + i + x));
    }
  }
  // In a folder of its own, made afresh, removed at the end.
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/naviko-graphics-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    folder = pattern;
    std::atexit([] {
      std::remove((folder + "/map.pcx").c_str());
      rmdir(folder.c_str());
    });
  }
  std::string path = folder + "/map.pcx";
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return path;
}

void BM_DecodePcxMap(benchmark::State& state) {
  static std::string path = WritePcx();
  SetMapScreen();
  char name[128];
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "%s", path.c_str());
    benchmark::DoNotOptimize(LoadPcxToScreen(name));
  }
}
BENCHMARK(BM_DecodePcxMap)->Unit(benchmark::kMicrosecond);

void BM_FullFrame(benchmark::State& state, GraphicsPresenter::Mode mode) {
  CountingSink sink;
  GraphicsPresenter presenter(sink);
  presenter.SetMode(mode);
  presenter.SetTerminalSize(80, 25);
  presenter.SetCellPixelSize(8, 16);
  CgaDisplay display;
  ConsoleModel console;
  DrawMap(display);
  presenter.Begin();
  size_t frames = 0;
  for (auto _ : state) {
    display.TouchAll();
    presenter.Begin();
    presenter.Present(display, console);
    ++frames;
  }
  state.counters["bytes/frame"] = static_cast<double>(sink.bytes) / static_cast<double>(frames);
}
BENCHMARK_CAPTURE(BM_FullFrame, braille, GraphicsPresenter::Mode::Braille)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullFrame, sixel, GraphicsPresenter::Mode::Sixel)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullFrame, kitty, GraphicsPresenter::Mode::Kitty)->Unit(benchmark::kMicrosecond);

// The sample map in map display, shown once on an 80 x 25 terminal of
// 8 x 16 cells, drawn on as the program draws its marker (XOR).
struct MapScene {
  CountingSink sink;
  GraphicsPresenter presenter{sink};
  CgaDisplay display;
  ConsoleModel console;
  explicit MapScene(GraphicsPresenter::Mode mode) {
    presenter.SetMode(mode);
    presenter.SetTerminalSize(80, 25);
    presenter.SetCellPixelSize(8, 16);
    DrawMap(display);
    display.SetRule(CgaDisplay::kXor);
    presenter.Begin();
    presenter.Present(display, console);
  }
  // The marker jumping from (x, y) to (nx, ny): the old crosshair erased,
  // the track segment, the new crosshair.
  void Jump(int x, int y, int nx, int ny) {
    Crosshair(display, x, y);
    display.MoveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
    display.LineTo(static_cast<int16_t>(nx), static_cast<int16_t>(ny));
    Crosshair(display, nx, ny);
  }
};

// The marker moving: the old crosshair erased, a track segment, a new one.
void BM_CrosshairMove(benchmark::State& state, GraphicsPresenter::Mode mode) {
  MapScene scene(mode);
  size_t before = scene.sink.bytes, frames = 0;
  int x = 100, y = 50;
  Crosshair(scene.display, x, y);
  for (auto _ : state) {
    Crosshair(scene.display, x, y);
    scene.display.MoveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
    scene.display.LineTo(static_cast<int16_t>(x + 3), static_cast<int16_t>(y + 1));
    x = (x + 3) % 600;
    y = (y + 1) % 180;
    Crosshair(scene.display, x, y);
    scene.presenter.Present(scene.display, scene.console);
    ++frames;
  }
  state.counters["bytes/frame"] = static_cast<double>(scene.sink.bytes - before) / static_cast<double>(frames);
}
// The marker jumping across the map (a fix far from the last: a receiver
// that found itself, a replay started anew): the old crosshair erased, a long
// track segment, a new crosshair at least half the map away across. The
// bytes of each frame; their median and largest as counters.
void BM_CrosshairJump(benchmark::State& state, GraphicsPresenter::Mode mode) {
  MapScene scene(mode);
  int x = 40, y = 30;
  Crosshair(scene.display, x, y);
  scene.presenter.Present(scene.display, scene.console);
  uint32_t seed = 12345;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  std::vector<double> sizes;
  for (auto _ : state) {
    int nx = (x + 320 + next(300)) % 640, ny = next(192);
    scene.Jump(x, y, nx, ny);
    x = nx;
    y = ny;
    size_t before = scene.sink.bytes;
    scene.presenter.Present(scene.display, scene.console);
    sizes.push_back(static_cast<double>(scene.sink.bytes - before));
  }
  std::sort(sizes.begin(), sizes.end());
  state.counters["median_bytes"] = sizes[sizes.size() / 2];
  state.counters["max_bytes"] = sizes.back();
}
BENCHMARK_CAPTURE(BM_CrosshairJump, sixel, GraphicsPresenter::Mode::Sixel)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_CrosshairJump, kitty, GraphicsPresenter::Mode::Kitty)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK_CAPTURE(BM_CrosshairJump, braille, GraphicsPresenter::Mode::Braille)->Unit(benchmark::kMicrosecond)->Iterations(2000);

BENCHMARK_CAPTURE(BM_CrosshairMove, braille, GraphicsPresenter::Mode::Braille)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrosshairMove, sixel, GraphicsPresenter::Mode::Sixel)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CrosshairMove, kitty, GraphicsPresenter::Mode::Kitty)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  MachineSettings settings;
  settings.hostStreams = false;
  MachineStart(settings);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
