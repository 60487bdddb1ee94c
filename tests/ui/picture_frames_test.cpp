// The picture a terminal holds after many frames of changes: the presenter's
// sixel images and kitty edits drawn, as a terminal draws them, onto one
// canvas of the picture's pixels, which must then be exactly the display
// memory scaled to the picture, frame after frame: after a crosshair jumps
// across a busy map again and again, and after the terminal grows.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/ui/picture_fit.h"
#include "platform/ui/sixel_encoder.h"

namespace {

class StringSink : public TerminalSink {
 public:
  // Appends in the order written, so a sequence the presenter sends in several calls still reads
  // as one piece when the frame is taken.
  void Write(const char* bytes, size_t count) override { bytes_.append(bytes, count); }
  // Swapping with an empty string hands over the bytes and leaves nothing behind, so each call
  // returns just what was written since the one before; a frame's size and content would otherwise
  // include earlier frames.
  std::string Take() {
    std::string taken;
    taken.swap(bytes_);
    return taken;
  }

 private:
  std::string bytes_;
};

// The terminal's picture: -1 never painted, 0 white, 1 black.
struct Canvas {
  int width = 0, height = 0, cellWidth = 8, cellHeight = 16;
  std::vector<int> pixels;
  // The cursor's cell, counted from 0, where the next sixel image has its top left corner.
  int row = 0, column = 0;
  // Empty while all is understood. Feed and the decoders report here instead of asserting, so a
  // test must look at it after feeding.
  std::string error;

  // Starting at -1, which matches neither colour, makes a pixel that is never painted after a
  // clear count as wrong even where the display is white.
  void Reset(int w, int h) {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), -1);
  }
  void Set(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;  // beyond the picture: the terminal's own
    pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
  }

  // Walks a frame's bytes and acts on cursor positions, sixel strings (ESC P) and kitty strings
  // (ESC _); text and other sequences pass without effect. Strings must end within the same call,
  // but a kitty image may be spread over several strings, whose payloads wait in pending.
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\x1b' || i + 1 >= bytes.size()) continue;
      const char kind = bytes[i + 1];
      if (kind == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        // The terminal counts cells from 1, the canvas from 0: ESC [3;11H gives row 2, column 10.
        // Without numbers r and c stay 1, the top left corner.
        if (end < bytes.size() && bytes[end] == 'H') {
          int r = 1, c = 1;
          std::sscanf(bytes.substr(i + 2, end - i - 2).c_str(), "%d;%d", &r, &c);
          row = r - 1;
          column = c - 1;
        }
        // The loop's own step then goes past the final byte.
        i = end;
      } else if (kind == 'P' || kind == '_') {
        size_t end = bytes.find("\x1b\\", i);
        if (end == std::string::npos) {
          error = "a string without its end";
          return;
        }
        std::string body = bytes.substr(i + 2, end - i - 2);
        if (kind == 'P') Sixel(body);
        if (kind == '_') Kitty(body);
        // The end mark is two bytes, ESC and a backslash; this stops on the second and the loop
        // steps past it.
        i = end + 1;
      }
    }
  }

  // Paints one sixel image from the cursor's cell. Colour registers are local to the call, so an
  // image that relies on a colour defined by an earlier one is an error.
  void Sixel(const std::string& data) {
    size_t i = data.find('q');
    if (i == std::string::npos) {
      error = "sixel without q";
      return;
    }
    ++i;
    // Reads decimal digits at i and stops on the first other byte; with no digit there it gives 0
    // and i stays.
    auto number = [&] {
      int value = 0;
      while (i < data.size() && data[i] >= '0' && data[i] <= '9') value = value * 10 + (data[i++] - '0');
      return value;
    };
    // By register: -1 undefined, 0 white, 1 black, 2 any other colour. The first three match the
    // canvas's pixel values, so an entry can be stored as it is; 2 may be defined but not painted
    // with.
    int colours[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int x = 0, band = 0, colour = -1;
    const int left = column * cellWidth, top = row * cellHeight;
    while (i < data.size()) {
      char ch = data[i];
      if (ch == '"') {
        ++i;
        // The four raster attributes are read only to get past them; the picture's extent comes
        // from what is painted.
        for (int k = 0; k < 4; ++k) {
          number();
          if (i < data.size() && data[i] == ';') ++i;
        }
      } else if (ch == '#') {
        ++i;
        int reg = number();
        if (i < data.size() && data[i] == ';') {
          ++i;
          int system = number();
          int v[3];
          for (int& c : v) {
            // Steps over the semicolon before each component. In system 2 these are percentages,
            // so #1;2;100;100;100 makes register 1 white.
            ++i;
            c = number();
          }
          if (system != 2 || reg > 9) {
            error = "colour";
            return;
          }
          colours[reg] = v[0] == 100 && v[1] == 100 && v[2] == 100 ? 0 : v[0] == 0 && v[1] == 0 && v[2] == 0 ? 1 : 2;
        }
        if (reg > 9) {
          error = "register";
          return;
        }
        colour = reg;
      } else if (ch == '$') {
        ++i;
        // Back to the left edge of the same band, so that a further colour can be laid over the
        // same six rows.
        x = 0;
      } else if (ch == '-') {
        ++i;
        x = 0;
        // A band is six pixel rows, so the next one starts six rows lower, at the left edge again.
        ++band;
      } else if (ch == '!' || (ch >= '?' && ch <= '~')) {
        int repeat = 1;
        if (ch == '!') {
          ++i;
          repeat = number();
        }
        // The byte less '?' is a column of six pixels, lowest bit on top: 'A' gives 2, the second
        // row alone, and !5~ gives 63 five times, a block 5 wide and 6 high.
        int bits = data[i++] - '?';
        // An empty column is allowed before any colour is chosen, as it paints nothing and just
        // moves x on.
        if (bits && (colour < 0 || colours[colour] < 0 || colours[colour] > 1)) {
          error = "painted with an undefined colour";
          return;
        }
        for (int k = 0; k < repeat; ++k, ++x) {
          for (int b = 0; b < 6; ++b) {
            // A clear bit leaves the pixel as it was, which is what lets colours share a band and
            // an image leave the older picture showing through.
            if (bits >> b & 1) Set(left + x, top + band * 6 + b, colours[colour]);
          }
        }
      } else {
        error = std::string("unexpected sixel byte ") + ch;
        return;
      }
    }
  }

  // Handles one kitty string: G, control keys separated by commas, then a semicolon and a base64
  // payload. Payloads are gathered until the last chunk, then the PNG they make is drawn on the
  // canvas.
  void Kitty(const std::string& body) {
    if (body.rfind("G", 0) != 0) return;
    size_t semicolon = body.find(';');
    std::string control = body.substr(1, semicolon - 1), payload = semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
    // Looks a key up in control, captured by reference, so after control is set back to the first
    // chunk's keys the same lambda answers from those. Keys are case sensitive: x is a position, X
    // the way of composing.
    auto value = [&](const std::string& key, const std::string& otherwise) {
      for (size_t at = 0; at < control.size();) {
        size_t comma = control.find(',', at);
        std::string item = control.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      return otherwise;
    };
    // Later chunks need not repeat the action, so a non-empty pending marks them as part of the
    // image under way. T transmits and shows a whole picture, f edits a rectangle of it.
    if (!pending.empty() || value("a", "") == "T" || value("a", "") == "f") {
      if (pending.empty()) pendingControl = control;
      pending += payload;
      if (value("m", "0") == "1") return;
    } else {
      return;  // a delete or a query
    }
    // The position and the action stand in the first chunk; the last may hold little more than
    // m=0.
    control = pendingControl;
    std::string data = Base64(pending);
    // Must be emptied before the next command, which would otherwise be taken for another chunk of
    // this image.
    pending.clear();
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
      error = "PNG unreadable";
      return;
    }
    // Asks libpng for two bytes a pixel, grey then alpha, whatever the PNG's own format; hence the
    // factor 2 in the index below.
    image.format = PNG_FORMAT_GA;
    std::vector<uint8_t> ga(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, ga.data(), 0, nullptr)) {
      error = "PNG unreadable";
      return;
    }
    const bool whole = value("a", "") == "T";
    const int x0 = whole ? 0 : std::atoi(value("x", "0").c_str()), y0 = whole ? 0 : std::atoi(value("y", "0").c_str());
    const bool overwrite = value("X", "0") == "1";
    for (int y = 0; y < static_cast<int>(image.height); ++y) {
      for (int x = 0; x < static_cast<int>(image.width); ++x) {
        size_t at = (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 2;
        if (ga[at + 1] == 0) {
          // With X=1 an edit replaces rather than blends, so a transparent pixel wipes out what
          // was there; -1 then shows up as a wrong pixel. When blending, it leaves the old pixel
          // alone.
          if (overwrite) Set(x0 + x, y0 + y, -1);
          continue;
        }
        Set(x0 + x, y0 + y, ga[at] == 0 ? 1 : 0);
      }
    }
  }

  // Collects six bits a character and takes out a byte as soon as eight are there. Padding and
  // other characters are skipped: QQ== gives 16 and 16, twelve bits, so one byte, 65, and four
  // bits dropped.
  static std::string Base64(const std::string& text) {
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char ch : text) {
      int d = ch >= 'A' && ch <= 'Z' ? ch - 'A' : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26 : ch >= '0' && ch <= '9' ? ch - '0' + 52 : ch == '+' ? 62 : ch == '/' ? 63 : -1;
      if (d < 0) continue;
      v = v << 6 | static_cast<uint32_t>(d);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>(v >> bits & 0xff));
      }
    }
    return out;
  }
  std::string pending, pendingControl;
};

// A busy map: lines at angles close together.
void DrawMap(CgaDisplay& display) {
  display.SetMode(0x06);
  display.SetRule(CgaDisplay::kReplace);
  // End points stay within columns 0-639 and rows 0-191: for i = 23 the lines run from (621,0) to
  // (340,191) and from (0,184) to (639,30).
  for (int i = 0; i < 24; ++i) {
    display.MoveTo(static_cast<int16_t>(i * 27), 0);
    display.LineTo(static_cast<int16_t>(639 - i * 13), 191);
    display.MoveTo(0, static_cast<int16_t>(i * 8));
    display.LineTo(639, static_cast<int16_t>(191 - i * 7));
  }
}

// Draws by whatever rule is set. The test sets exclusive-or first, so a second call at the same
// place takes the crosshair off and brings the map back.
void Crosshair(CgaDisplay& display, int x, int y) {
  display.MoveTo(0, static_cast<int16_t>(y));
  display.LineTo(640, static_cast<int16_t>(y));
  display.MoveTo(static_cast<int16_t>(x), 0);
  display.LineTo(static_cast<int16_t>(x), 192);
}

// How many pixels of the canvas differ from the display memory scaled to
// the picture's size.
int Wrong(const Canvas& canvas, const CgaDisplay& display, const GraphicsPresenter& presenter, std::string& where) {
  // The canvas must have been reset to the presenter's picture size before, since its pixels are
  // indexed by the scaler's rows and columns. Only the first wrong pixel, in reading order, goes
  // to where, which stays untouched when there is none.
  picture_fit::Scaler scaler;
  scaler.SetSize(presenter.PictureWidth(), presenter.PictureHeight());
  std::vector<uint8_t> row(static_cast<size_t>(scaler.Width()));
  int wrong = 0;
  for (int y = 0; y < scaler.Height(); ++y) {
    scaler.ScaleRow(display.Memory(), y, row.data());
    for (int x = 0; x < scaler.Width(); ++x) {
      int shown = canvas.pixels[static_cast<size_t>(y) * static_cast<size_t>(canvas.width) + static_cast<size_t>(x)];
      if (shown != row[static_cast<size_t>(x)] && wrong++ == 0) where = std::to_string(x) + "," + std::to_string(y);
    }
  }
  return wrong;
}

TEST(PictureFrames, TheTerminalsPictureIsTheDisplayAfterEveryJump) {
  struct Case {
    const char* label;
    GraphicsPresenter::Mode mode;
    // 80 x 25 cells of 8 x 16 make 640 x 400 pixels, the display's full width; cells of 6 x 13
    // make 480 x 325, so there the picture has to shrink.
    int columns, rows, cellWidth, cellHeight;
    int grownColumns, grownRows;
    size_t medianBytes;  // at most, for the frames after far jumps (0: not looked at)
  } cases[] = {
      {"sixel, pixel for pixel", GraphicsPresenter::Mode::Sixel, 80, 25, 8, 16, 120, 40, 1680},
      {"sixel, shrunk, cells of 6 x 13", GraphicsPresenter::Mode::Sixel, 80, 25, 6, 13, 200, 60, 1480},
      {"kitty, pixel for pixel", GraphicsPresenter::Mode::Kitty, 80, 25, 8, 16, 120, 40, 0},
      {"kitty, shrunk, cells of 7 x 15", GraphicsPresenter::Mode::Kitty, 70, 20, 7, 15, 200, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StringSink sink;
    GraphicsPresenter presenter(sink);
    presenter.SetMode(c.mode);
    presenter.SetTerminalSize(c.columns, c.rows);
    presenter.SetCellPixelSize(c.cellWidth, c.cellHeight);
    presenter.SetSixelLimit({4000, 4000});
    CgaDisplay display;
    DrawMap(display);
    // Has to follow DrawMap, which leaves the rule at replace; under that a second crosshair would
    // not undo the first.
    display.SetRule(CgaDisplay::kXor);
    ConsoleModel console;
    Canvas canvas;
    canvas.cellWidth = c.cellWidth;
    canvas.cellHeight = c.cellHeight;
    presenter.Begin();
    std::vector<size_t> sizes;  // of the frames after far jumps, before the terminal grows
    // Presents one frame, plays its bytes onto the canvas kept from the frames before, and
    // compares the whole picture, so a pixel missed in any frame is found at that jump.
    auto frame = [&](int jump) {
      presenter.Present(display, console);
      std::string bytes = sink.Take();
      if (jump > 0 && jump < 250 && jump % 3) sizes.push_back(bytes.size());
      // A clear screen wipes the picture and may come with a new size. The canvas has no pixels
      // until the first one, so the first frame must contain it.
      if (bytes.find("\x1b[2J") != std::string::npos) canvas.Reset(presenter.PictureWidth(), presenter.PictureHeight());
      canvas.Feed(bytes);
      ASSERT_EQ(canvas.error, "") << "jump " << jump;
      std::string where;
      int wrong = Wrong(canvas, display, presenter, where);
      std::string shown;
      for (char ch : bytes) shown += ch == '\x1b' ? std::string("\nESC") : std::string(1, ch);
      // The frame's bytes, a line for each escape, are added to the message only when SHOWFRAME is
      // set in the environment.
      ASSERT_EQ(wrong, 0) << "jump " << jump << ": first at " << where << (getenv("SHOWFRAME") ? shown : "");
    };
    // The map alone; the numbers -1 and 0 keep this frame and the first crosshair's out of the
    // sizes.
    frame(-1);
    int x = 40, y = 30;
    Crosshair(display, x, y);
    frame(0);
    // A fatal assertion in the lambda returns from the lambda only, so the test has to stop by
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    uint32_t seed = 777;
    // A fixed seed gives the same jumps on each run, so a failing jump number can be repeated. The
    // shift drops the low bits, which repeat soonest in such a generator.
    auto next = [&](int range) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    // Every third jump moves x by 0 to 8 columns, the others by 320 to 619, wrapping at 640: from
    // 400 with 100 drawn, 820 becomes 180. The row is drawn anew each time.
    for (int jump = 1; jump <= 400; ++jump) {
      if (jump == 250) {
        presenter.SetTerminalSize(c.grownColumns, c.grownRows);
        canvas.cellWidth = c.cellWidth;
      }
      // Far across, or a step; now and then two moves in one frame.
      int nx = jump % 3 ? (x + 320 + next(300)) % 640 : (x + next(9)) % 640, ny = next(192);
      // The old crosshair goes first, while x and y still hold its place; then the track is drawn
      // to the new point and the crosshair put there.
      Crosshair(display, x, y);
      display.MoveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
      display.LineTo(static_cast<int16_t>(nx), static_cast<int16_t>(ny));
      Crosshair(display, nx, ny);
      x = nx;
      y = ny;
      // Jump 7 is not presented, so the frame of jump 8 carries both moves. The last jump, 400, is
      // presented.
      if (jump % 7 == 0) continue;
      frame(jump);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // The bytes of a frame: a crosshair's rows and columns in images of
    // their own, grouped where that is shorter (one rectangle around the
    // changes came to 1,774 and 1,605).
    std::sort(sizes.begin(), sizes.end());
    if (c.medianBytes) {
      EXPECT_LE(sizes[sizes.size() / 2], c.medianBytes);
    }
  }
}

// The encoder alone: each picture as one image drawn at the top left of a
// canvas, which then holds exactly its painted pixels (the rest never
// painted), in as many bytes as it said; with onlyUsed, a picture of one
// colour defines that colour alone.
TEST(SixelEncoder, AnImageDrawsItsPaintedPixelsAndNothingElseInTheBytesItSaid) {
  using sixel_encoder::Paint;
  // A hash of the position rather than a random source: paint is called once to fill the image and
  // again to check it, and both calls must agree.
  auto noise = [](int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return static_cast<Paint>((v >> 15) % 3);
  };
  struct Case {
    const char* label;
    int width, height;
    std::function<Paint(int, int)> paint;
  } cases[] = {
      {"nothing", 10, 7, [](int, int) { return sixel_encoder::kLeave; }},
      {"a white pixel on a band's last row", 9, 12, [](int x, int y) { return x == 4 && y == 5 ? sixel_encoder::kWhite : sixel_encoder::kLeave; }},
      {"a black pixel, one row", 3, 1, [](int x, int) { return x == 2 ? sixel_encoder::kBlack : sixel_encoder::kLeave; }},
      {"a white row over a black one, 300 long", 300, 8,
       [](int, int y) { return y == 2 ? sixel_encoder::kWhite : y == 3 ? sixel_encoder::kBlack : sixel_encoder::kLeave; }},
      {"a column at the right edge, colours changing", 17, 40,
       [](int x, int y) { return x == 16 ? (y % 3 ? sixel_encoder::kWhite : sixel_encoder::kBlack) : sixel_encoder::kLeave; }},
      {"runs of one to five across bands", 50, 13,
       [](int x, int y) { return (x / (1 + y % 5)) % 2 ? sixel_encoder::kBlack : y % 4 ? sixel_encoder::kWhite : sixel_encoder::kLeave; }},
      {"black alone", 20, 13, [](int x, int y) { return (x + y) % 3 == 0 ? sixel_encoder::kBlack : sixel_encoder::kLeave; }},
      {"noise with holes", 61, 23, noise},
      {"noise, white far right and black far left", 90, 6,
       [noise](int x, int y) { return x > 80 ? (noise(x, y) ? sixel_encoder::kWhite : sixel_encoder::kLeave) : x < 6 ? (noise(x, y) ? sixel_encoder::kBlack : sixel_encoder::kLeave) : sixel_encoder::kLeave; }},
  };
  for (const Case& c : cases) {
    for (bool onlyUsed : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (onlyUsed ? ", only the colours used" : ""));
      sixel_encoder::Image image;
      image.Reset(c.width, c.height);
      bool used[3] = {false, false, false};
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const Paint paint = c.paint(x, y);
          used[paint] = true;
          if (paint != sixel_encoder::kLeave) image.Set(x, y, paint);
        }
      }
      // Asked before anything is appended, so the size is a forecast that the real byte count must
      // meet exactly.
      const size_t size = image.Size(onlyUsed);
      std::string bytes;
      image.Append(bytes, onlyUsed);
      EXPECT_EQ(bytes.size(), size);
      Canvas canvas;
      canvas.Reset(c.width, c.height);
      canvas.Feed("\x1b[1;1H" + bytes);
      ASSERT_EQ(canvas.error, "");
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const Paint paint = c.paint(x, y);
          ASSERT_EQ(canvas.pixels[static_cast<size_t>(y * c.width + x)], paint == sixel_encoder::kLeave ? -1 : paint == sixel_encoder::kWhite ? 0 : 1)
              << x << "," << y;
        }
      }
      // A definition has the colour system 2 between semicolons, so these are counted. With
      // onlyUsed the picture of nothing must have none, black alone one and the noise two; without
      // it both colours are defined even if unused.
      size_t defined = 0;
      for (size_t at = bytes.find(";2;"); at != std::string::npos; at = bytes.find(";2;", at + 1)) ++defined;
      EXPECT_EQ(defined, onlyUsed ? static_cast<size_t>(used[sixel_encoder::kWhite]) + used[sixel_encoder::kBlack] : 2u);
    }
  }
}

}  // namespace
