// The map in real terminals under a virtual X server: the program in xterm
// (sixel) and in kitty (the kitty graphics protocol), on a terminal narrower
// than the picture's 640 pixels and on a large one; and in an xterm with its
// own resources, which draws no sixel image over 1000 x 1000 pixels, on a
// large one and on one made large while the program runs. A screenshot of
// the X screen is compared with the program's own screenshot of the same
// moment: the map whole, the same scale across and down within a pixel,
// every set pixel of the display memory seen, and text on the status row
// below it. On the large terminals NAVIKO_GRAPHICS is auto: xterm is asked,
// kitty names itself.
// Skipped when Xvfb, the terminal or ImageMagick's import is missing.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The argument and environment vectors of one spawn: environment, then ours.
struct SpawnVectors {
  SpawnVectors(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
      : strings(environment) {
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) strings.push_back(*e);
    for (const std::string& e : strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  std::vector<std::string> strings;
  std::vector<char*> args, env;
};

// A child in a process group of its own; killed with the group at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    SpawnVectors spawn(argv, environment);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, spawn.args[0], &files, &attr, spawn.args.data(), spawn.env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    // Bounded: a killed child is reaped at once.
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  SpawnVectors spawn(argv, environment);
  pid_t pid;
  if (posix_spawnp(&pid, spawn.args[0], nullptr, nullptr, spawn.args.data(), spawn.env.data()) != 0) return -1;
  int status = 0;
  // Bounded: a screenshot takes well under the limit.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A grey picture (one byte a pixel) from a binary PGM.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

std::optional<Grey> ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Grey grey;
  in >> magic >> grey.width >> grey.height >> maxValue;
  in.get();
  if (!in || magic != "P5" || maxValue != 255 || grey.width <= 0 || grey.height <= 0) return std::nullopt;
  grey.pixels.resize(static_cast<size_t>(grey.width) * static_cast<size_t>(grey.height));
  in.read(reinterpret_cast<char*>(grey.pixels.data()), static_cast<std::streamsize>(grey.pixels.size()));
  if (!in) return std::nullopt;
  return grey;
}

// The levels of the terminal's grey background and of the picture's black
// and white as the screen shows them (a terminal may blend its window).
struct Levels {
  int background = 128, black = 0, white = 255;
};
Levels levels;
bool Black(uint8_t v) { return v < (levels.black + levels.background) / 2; }
bool White(uint8_t v) { return v > (levels.white + levels.background) / 2; }
bool Picture(uint8_t v) { return Black(v) || White(v); }

// The terminal's size: narrower than the picture, large, or made large
// (200 x 60) from 100 x 40 once the map has been drawn.
enum class Size { kNarrow, kLarge, kGrown };

struct Terminal {
  const char* name;
  std::vector<std::string> (*command)(const std::string& script, Size size);
  const char* graphics;
  bool environment;  // the terminal names itself in the environment
  int largest = 0;   // the largest image it draws, across and down (0: none the test meets)
  int wider = 640;   // large, the picture is wider than this
};

std::vector<std::string> Xterm(const std::string& script, Size size) {
  return {"xterm", "-ti", "vt340", "-bg", "#808080", "-fg", "black", "-geometry",
          size == Size::kLarge ? "200x60+0+0" : "80x25+0+0", "-xrm", "XTerm*maxGraphicSize: 4000x4000",
          "-e", "sh", script};
}
// xterm's own resources, but for the window operations the script resizes it
// with.
std::vector<std::string> XtermAsItComes(const std::string& script, Size size) {
  return {"xterm", "-ti", "vt340", "-bg", "#808080", "-fg", "black", "-geometry",
          size == Size::kLarge ? "200x60+0+0" : size == Size::kGrown ? "100x40+0+0" : "80x25+0+0",
          "-xrm", "XTerm*allowWindowOps: true", "-e", "sh", script};
}
std::vector<std::string> Kitty(const std::string& script, Size size) {
  const bool large = size != Size::kNarrow;
  return {"kitty", "--config", "NONE", "-o", "background=#808080", "-o", "foreground=#000000", "-o",
          "font_size=8", "-o", large ? "initial_window_width=1400" : "initial_window_width=520", "-o",
          large ? "initial_window_height=700" : "initial_window_height=330", "-o", "remember_window_size=no",
          "-o", "window_padding_width=0", "-o", "cursor_blink_interval=0", "sh", script};
}

void ShowsTheMapWhole(const Terminal& terminal, Size size) {
  const bool large = size != Size::kNarrow;
  const std::string terminalProgram = terminal.command("", Size::kNarrow)[0];
  for (const std::string& program : {std::string("Xvfb"), std::string("import"), std::string("convert"), terminalProgram}) {
    if (!OnPath(program)) GTEST_SKIP() << program << " is not installed";
  }
  char pattern[] = "/tmp/naviko-x-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // A display number of this process's own, free of any other server's.
  int display = 100 + getpid() % 500 + (large ? 500 : 0);
  while (access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0 ||
         access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) == 0) {
    ++display;
  }
  const std::string name = ":" + std::to_string(display);
  Child server({"Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
  ASSERT_TRUE(WaitFor([&] { return access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0; }))
      << "no X server";
  const std::string shots = dir + "/shots";
  mkdir(shots.c_str(), 0700);
  {
    std::ofstream script(dir + "/run.sh");
    script << "echo $$ > " << dir << "/pid.tmp && mv " << dir << "/pid.tmp " << dir << "/pid\n"
           << "cd " << NAVIKO_SOURCE_DIR << "\n";
    if (size == Size::kGrown) {
      // The window made 200 x 60 (a window operation) when the test says.
      script << "(while [ ! -e " << dir << "/grow ]; do sleep 0.1; done; printf '\\033[8;60;200t' > /dev/tty) &\n";
    }
    script
           // On the large terminal the program finds out what the terminal has.
           << (terminal.environment ? "" : "unset KITTY_WINDOW_ID TERM_PROGRAM\n")
           << "exec env NAVIKO_COM1= NAVIKO_GRAPHICS=" << (large ? "auto" : terminal.graphics)
           << " NAVIKO_SCREENSHOT_DIR=" << shots
           << " " << NAVIKO_BINARY << " /m samples/tokyo.ini /p samples/tokyo-walk.rec\n";
  }
  std::vector<std::string> environment = {"DISPLAY=" + name, "LIBGL_ALWAYS_SOFTWARE=1"};
  Child term(terminal.command(dir + "/run.sh", size), environment);
  pid_t naviko = 0;
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(dir + "/pid");
    return static_cast<bool>(in >> naviko);
  })) << terminal.name << " did not start";

  // The program's screenshot, the X screen, the program's again: the same
  // map area twice means the X screen shows that moment.
  std::optional<Grey> own, screen;
  size_t taken = 0;
  auto takeOwn = [&]() -> std::optional<Grey> {
    kill(naviko, SIGUSR1);
    // The newest naviko-NNNN.png, once there is one more.
    std::string png;
    if (!WaitFor([&] {
          std::vector<std::string> files;
          for (const auto& entry : std::filesystem::directory_iterator(shots)) {
            std::string file = entry.path().filename().string();
            if (file.rfind("naviko-", 0) == 0 && file.size() > 4 && file.substr(file.size() - 4) == ".png") files.push_back(file);
          }
          if (files.size() <= taken) return false;
          std::sort(files.begin(), files.end());
          png = shots + "/" + files.back();
          return true;
        }, 10s)) {
      return std::nullopt;
    }
    ++taken;
    std::this_thread::sleep_for(100ms);  // written whole (renamed into place)
    if (Run({"convert", png, "-colorspace", "gray", "-depth", "8", dir + "/own.pgm"}, {}) != 0) return std::nullopt;
    return ReadPgm(dir + "/own.pgm");
  };
  auto sameMap = [](const Grey& a, const Grey& b) {
    for (int y = 0; y < 192; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (a.At(x, y) != b.At(x, y)) return false;
      }
    }
    return true;
  };
  auto importScreen = [&] {
    return Run({"import", "-display", name, "-window", "root", "-colorspace", "gray", "-depth", "8", dir + "/screen.pgm"},
               {}) == 0;
  };
  auto comeToRest = [&] {
    for (int attempt = 0; attempt < 30; ++attempt) {
      std::this_thread::sleep_for(1s);
      std::optional<Grey> before = takeOwn();
      if (!before) {
        ADD_FAILURE() << "no screenshot from the program";
        return false;
      }
      std::this_thread::sleep_for(500ms);  // the terminal has drawn the last frame
      if (!importScreen()) {
        ADD_FAILURE() << "no screenshot of the X screen";
        return false;
      }
      screen = ReadPgm(dir + "/screen.pgm");
      own = takeOwn();
      if (!screen || !own) return false;
      if (own->width == 640 && own->height == 200 && sameMap(*before, *own)) return true;
    }
    return false;
  };
  ASSERT_TRUE(comeToRest()) << "the map did not come to rest";
  if (size == Size::kGrown) {
    // The window grows to 200 x 60 under the running program.
    auto windowWidth = [](const Grey& grey) {
      int right = -1;
      for (int y = 0; y < grey.height; ++y) {
        for (int x = grey.width - 1; x > right; --x) {
          if (grey.At(x, y) != 0) right = x;
        }
      }
      return right + 1;
    };
    const int before = windowWidth(*screen);
    std::ofstream(dir + "/grow").put('\n');
    ASSERT_TRUE(WaitFor([&] {
      std::optional<Grey> now = importScreen() ? ReadPgm(dir + "/screen.pgm") : std::nullopt;
      return now && windowWidth(*now) > before + 300;
    })) << "the window did not grow from " << before << " pixels across";
    ASSERT_TRUE(comeToRest()) << "the map did not come to rest after the window grew";
  }

  // The terminal's window: all but the root window's black around it.
  int left = screen->width, top = screen->height, right = -1, bottom = -1;
  for (int y = 0; y < screen->height; ++y) {
    for (int x = 0; x < screen->width; ++x) {
      if (screen->At(x, y) == 0) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "no terminal window on the screen";
  // Its levels: the background's the commonest of its bottom rows (below the
  // picture), the picture's white and black the commonest above and below
  // it.
  std::vector<int> low(256, 0), all(256, 0);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      ++all[screen->At(x, y)];
      if (y > bottom - 10) ++low[screen->At(x, y)];
    }
  }
  levels.background = static_cast<int>(std::max_element(low.begin(), low.end()) - low.begin());
  levels.white = static_cast<int>(std::max_element(all.begin() + std::min(255, levels.background + 20), all.end()) - all.begin());
  levels.black = static_cast<int>(std::max_element(all.begin(), all.begin() + std::max(1, levels.background - 20)) - all.begin());
  SCOPED_TRACE("levels " + std::to_string(levels.black) + " " + std::to_string(levels.background) + " " +
               std::to_string(levels.white));
  // The picture: the first picture pixel from the window's top left, as
  // wide and as tall as black and white pixels run from it.
  int x0 = -1, y0 = -1;
  for (int y = top; y < bottom && y0 < 0; ++y) {
    for (int x = left; x < right; ++x) {
      if (Picture(screen->At(x, y)) && Picture(screen->At(x + 1, y)) && Picture(screen->At(x, y + 1))) {
        x0 = x, y0 = y;
        break;
      }
    }
  }
  ASSERT_GE(x0, 0) << "no picture on the screen";
  // Text shown over the picture (its cells in the terminal's grey) may cut
  // a run: the longest of the first rows and columns.
  int width = 0, height = 0;
  for (int i = 0; i < 40; ++i) {
    int run = 0;
    while (y0 + i <= bottom && x0 + run <= right && Picture(screen->At(x0 + run, y0 + i))) ++run;
    width = std::max(width, run);
    run = 0;
    while (x0 + i <= right && y0 + run <= bottom && Picture(screen->At(x0 + i, y0 + run))) ++run;
    height = std::max(height, run);
  }
  SCOPED_TRACE(std::string(terminal.name) + (size == Size::kGrown ? " grown" : large ? " large" : " narrow") +
               ": picture " + std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(x0) +
               "," + std::to_string(y0));
  if (large) {
    EXPECT_GT(width, terminal.wider);
  } else {
    EXPECT_LT(width, 640);
  }
  if (terminal.largest > 0) {
    EXPECT_LE(width, terminal.largest);
    EXPECT_LE(height, terminal.largest);
  }
  // The same scale across and down, within a pixel.
  EXPECT_LE(std::abs(width * 192 - height * 640), 640);

  // Every set pixel of the map area is black somewhere in its block.
  int unseen = 0;
  for (int y = 0; y < 192; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (own->At(x, y) >= 128) continue;
      int blockLeft = x * width / 640 - 1, blockRight = ((x + 1) * width + 639) / 640 + 1;
      int blockTop = y * height / 192 - 1, blockBottom = ((y + 1) * height + 191) / 192 + 1;
      // Seen, or under text the terminal shows over the picture.
      bool seen = false;
      for (int ty = std::max(blockTop, 0); ty < std::min(blockBottom, height) && !seen; ++ty) {
        for (int tx = std::max(blockLeft, 0); tx < std::min(blockRight, width) && !seen; ++tx) {
          uint8_t v = screen->At(x0 + tx, y0 + ty);
          seen = Black(v) || !Picture(v);
        }
      }
      if (!seen && unseen++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " not seen";
    }
  }
  EXPECT_EQ(unseen, 0);

  // Text on the row below the picture: dark pixels in the band under it.
  int dark = 0;
  for (int y = y0 + height + 1; y < std::min(screen->height, y0 + height + 20); ++y) {
    for (int x = x0; x < x0 + width; ++x) dark += Black(screen->At(x, y));
  }
  EXPECT_GT(dark, 50) << "no status line under the picture";
  if (::testing::Test::HasFailure()) {
    std::filesystem::copy_file(dir + "/screen.pgm", "/tmp/naviko-real-terminal-failed.pgm",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(dir);
}

// Asked, it answers that it draws 4000 x 4000: the picture fills the
// terminal's 1200 pixels across.
const Terminal kXterm = {"xterm", Xterm, "sixel", false, 0, 1000};
const Terminal kXtermAsItComes = {"xterm as it comes", XtermAsItComes, "sixel", false, 1000};
const Terminal kKitty = {"kitty", Kitty, "kitty", true};

TEST(RealTerminalTest, XtermShowsTheMapWholeWhenNarrow) { ShowsTheMapWhole(kXterm, Size::kNarrow); }
TEST(RealTerminalTest, XtermShowsTheMapWholeWhenLarge) { ShowsTheMapWhole(kXterm, Size::kLarge); }
// Its own limit of 1000 x 1000 pixels: the picture within it, at 200 x 60
// cells and after growing to them.
TEST(RealTerminalTest, XtermAsItComesShowsTheMapWholeWhenLarge) { ShowsTheMapWhole(kXtermAsItComes, Size::kLarge); }
TEST(RealTerminalTest, XtermAsItComesShowsTheMapWholeWhenGrown) { ShowsTheMapWhole(kXtermAsItComes, Size::kGrown); }
TEST(RealTerminalTest, KittyShowsTheMapWholeWhenNarrow) { ShowsTheMapWhole(kKitty, Size::kNarrow); }
TEST(RealTerminalTest, KittyShowsTheMapWholeWhenLarge) { ShowsTheMapWhole(kKitty, Size::kLarge); }

}  // namespace
