// naviko-mkmap's whole program in-process, on any command line, with a
// stand-in for gmt: a shell script in the harness's folder, found first on
// the PATH, that prints for each layer asked for (the coast, the rivers,
// the borders) what the input says and ends with the status it says. So
// the reading of gmt's output, its failures and the files made from it are
// fuzzed without GMT. Every run ends with status 0, 1 or 2 (2 with the
// usage), its messages the tool's own with the input shown escaped; gmt is
// asked for the region the plan covers; a run that fails leaves no file
// behind, one that succeeds leaves the map info file naviko reads back and
// a 640 x 200 PCX image; gmt's own folder is gone at the end.
//
// Input: the words, NUL-separated, up to a byte 01h (a "/" at the start of a
// word and the second dot of a ".." become "_"); then, separated by bytes
// 02h, the file lines.txt, what gmt prints for the coast, for the rivers
// and for the borders, and three bytes: gmt's exit status for each.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "geodesy/plane_coords.h"
#include "map/map_info.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tools/mkmap/map_maker.h"

int naviko_mkmap_main(int argc, char** argv);

namespace {

namespace fs = std::filesystem;

constexpr char kStandIn[] =
    "#!/bin/sh\n"
    "# gmt for naviko-mkmap's fuzz harness: the layer's output and status\n"
    "# as the input gave them, and the words it was given.\n"
    "here=${0%/*}\n"
    "layer=none\n"
    "for word in \"$@\"; do\n"
    "  case $word in -W) layer=W ;; -Ia) layer=I ;; -N1) layer=N ;; esac\n"
    "done\n"
    "printf '%s\\n' \"$@\" > \"$here/args-$layer\"\n"
    "cat \"$here/out-$layer\" 2>/dev/null\n"
    "read status < \"$here/status-$layer\" 2>/dev/null\n"
    "exit ${status:-0}\n";

const char kLayers[] = {'W', 'I', 'N'};

std::string Kept(const std::string& name) { return FuzzFolderPath() + "/" + kFuzzKept + "/" + name; }

void Write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string Read(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

std::set<std::string> Entries() {
  std::set<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(".", error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().lexically_relative(".").string();
    if (name != kFuzzKept && name.rfind(std::string(kFuzzKept) + "/", 0) != 0) names.insert(name);
  }
  return names;
}

void CheckMessages(const std::string& text) { FuzzCheckMessages(text, {"naviko-mkmap: ", "usage: ", "  "}); }

// The environment variable's value for the time of a run.
class EnvironmentFor {
 public:
  EnvironmentFor(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentFor() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  static const bool ready = [] {
    fs::create_directories(Kept("bin"));
    fs::create_directories(Kept("tmp"));
    Write(Kept("bin/gmt"), kStandIn);
    chmod(Kept("bin/gmt").c_str(), 0700);
    return true;
  }();
  (void)ready;
  FuzzSweep(true);

  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data, size, 16, wordsEnd);
  for (std::string& w : words) w = FuzzInsideName(w);
  // The sections after the words.
  std::vector<std::string> sections;
  for (size_t at = wordsEnd + 1; at <= size && sections.size() < 5;) {
    const void* mark = at < size ? std::memchr(data + at, 0x02, size - at) : nullptr;
    size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : size;
    sections.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  sections.resize(5);
  if (wordsEnd < size) Write("lines.txt", sections[0]);
  for (int layer = 0; layer < 3; ++layer) {
    std::string name = std::string(1, kLayers[layer]);
    Write(Kept("out-" + name), sections[1 + layer]);
    int status = layer < static_cast<int>(sections[4].size()) ? static_cast<uint8_t>(sections[4][layer]) % 4 : 0;
    if (status == 3) status = 127;  // as when there is no gmt to run
    Write(Kept("status-" + name), std::to_string(status) + "\n");
    std::remove(Kept("args-" + name).c_str());
  }
  const std::set<std::string> before = Entries();

  std::vector<std::string> argvWords = words;
  argvWords.insert(argvWords.begin(), "naviko-mkmap");
  std::vector<char*> argv;
  for (std::string& w : argvWords) argv.push_back(w.data());
  argv.push_back(nullptr);
  int status;
  FuzzCapturedStreams streams;
  {
    EnvironmentFor path("PATH", Kept("bin") + ":/usr/bin:/bin");
    EnvironmentFor temporary("TMPDIR", Kept("tmp"));
    try {
      status = naviko_mkmap_main(static_cast<int>(argvWords.size()), argv.data());
    } catch (const MachineExit&) {
      __builtin_trap();
    }
  }
  streams.Restore();
  const std::string err = streams.Err();

  if (status < 0 || status > 2) __builtin_trap();
  CheckMessages(err);
  if (status == 2 && err.find("usage: ") == std::string::npos) __builtin_trap();
  if (!fs::is_empty(Kept("tmp"))) __builtin_trap();  // gmt's folder went

  map_maker::MakerOptions options;
  std::string error;
  bool parsed = map_maker::ParseMakerOptions(words, options, error);
  if (parsed != (status != 2)) __builtin_trap();
  map_maker::Plan plan;
  bool planned = parsed && !options.help && !options.version && map_maker::PlanMap(options.area, plan, error);
  if (planned && options.lineFiles.empty() && fs::exists(Kept("args-W"))) {
    // gmt was asked for the region the picture covers.
    char region[160];
    std::snprintf(region, sizeof region, "-R%.9f/%.9f/%.9f/%.9f\n", plan.cover.west, plan.cover.east,
                  plan.cover.south, plan.cover.north);
    if (Read(Kept("args-W")).find(region) == std::string::npos) __builtin_trap();
  }
  const std::set<std::string> after = Entries();
  if (status != 0 || options.help || options.version) {
    if (after != before) __builtin_trap();  // nothing made, nothing left half made
    return 0;
  }
  const std::string image = options.name + ".pcx", info = options.name + ".ini";
  struct stat st;
  if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 128) __builtin_trap();
  std::string pcx = Read(image);
  if (pcx[0] != 10 || static_cast<uint8_t>(pcx[8]) + 256 * static_cast<uint8_t>(pcx[9]) != 639 ||
      static_cast<uint8_t>(pcx[10]) + 256 * static_cast<uint8_t>(pcx[11]) != 199) {
    __builtin_trap();
  }
  try {
    ForgetRunPlane();
    ReadMapInfo(info.c_str());
  } catch (const MachineExit&) {
    __builtin_trap();  // naviko cannot read the map info file made for it
  }
  return 0;
}
