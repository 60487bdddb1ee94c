// Draws the graphics screen onto a host terminal. The map area, display rows
// 0-191, goes out as a picture at the top left, whole and with its square
// pixels kept square, as large as fits above the status row:
//
// - Sixel or kitty: a picture in the terminal's pixels (the terminal's cell
//   size times its cells), shrunk or enlarged from the display memory so
//   that every set pixel shows (picture_fit), a sixel picture no larger
//   than the largest image the terminal draws. Set pixels black, clear ones
//   white, as in the screenshots. Sixel draws it as sixel images, kitty as
//   an image of the kitty graphics protocol. After the first frame only the
//   pixels that changed are sent: for sixel transparent images of them, a
//   line across or down that changed at length (a crosshair's row or
//   column) an image of its own, the rest in patches of cells, or several
//   or all of them in the image around them, whichever comes out shortest;
//   for kitty an edit of the rectangle around them. Text over a kitty
//   picture shows through a hole made in the image for its cells (the
//   image is drawn over the terminal's text).
// - Braille: Unicode braille characters (U+2800 plus the dots), 2 x 4 dots a
//   character cell, each dot set when any pixel of its block is; the dots
//   keep the map area's proportions for the cell's shape (letterboxed, never
//   stretched) and are never more than the pixels. After the first frame
//   only the characters that changed are sent.
//
// Below the picture the status line (console row 25) goes out as terminal
// text. Text the program writes elsewhere in graphics mode, drawn into the
// display memory by the machine, is shown as terminal text too, at its
// place over the picture, for as long as its glyphs are still there in the
// display memory (a picture drawn over them takes it away), over every cell
// its glyphs show in (graphics_text_overlay). Each frame is
// wrapped in the synchronized-update mode. The presenter knows nothing of
// the machine: it reads the display memory and the console cells it is
// handed.
//
// Nothing is written beyond the terminal's size, so nothing wraps or
// scrolls: the status line is cut to the width, and on a terminal of one row
// it is all there is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/host/host_terminal.h"
#include "platform/ui/graphics_text_overlay.h"
#include "platform/ui/picture_fit.h"
#include "platform/ui/sixel_encoder.h"

class GraphicsPresenter {
 public:
  enum class Mode { Sixel, Braille, Kitty };

  static constexpr int kMapHeight = 192;                      // display rows in the picture
  static constexpr int kStatusRow = ConsoleModel::kRows - 1;  // the console row shown as text
  // The terminal's character cell in pixels when it does not say.
  static constexpr int kDefaultCellWidth = 8;
  static constexpr int kDefaultCellHeight = 16;
  static constexpr int kKittyImage = 1;  // the kitty image id

  explicit GraphicsPresenter(TerminalSink& sink);

  // A change of mode, terminal size or cell size redraws everything.
  void SetMode(Mode mode);
  Mode GetMode() const { return mode_; }
  // The host terminal's size in character cells.
  void SetTerminalSize(int columns, int rows);
  // The terminal's character cell in pixels; 0 for what is not known.
  void SetCellPixelSize(int width, int height);
  // The largest sixel image the terminal draws (it draws none larger): what
  // it answered, 1000 x 1000 until told. Every fit of a sixel picture, also
  // after a resize, stays within it.
  void SetSixelLimit(picture_fit::PixelLimit limit);

  // The picture is in the terminal's pixels (sixel or kitty with room for it).
  bool ShowsPixels() const;
  // The picture's size: in pixels, or in braille dots.
  int PictureWidth() const { return scaler_.Width(); }
  int PictureHeight() const { return scaler_.Height(); }
  // The terminal row (0-based) that shows the status line.
  int StatusTerminalRow() const;
  // The character cells the picture covers.
  int PictureColumns() const { return pictureColumns_; }
  int PictureRows() const { return pictureRows_; }

  // Text written in graphics mode at console cell (row, column): shown as
  // text while the display memory there still holds its glyph.
  void NoteText(int row, int column, uint8_t ch) { overlay_.Note(row, column, ch); }

  // From now on frames: the next one clears the host screen, hides the cursor
  // and draws everything.
  void Begin();
  bool Presenting() const { return presenting_; }
  // One frame of what changed since the last one; false when nothing did (and
  // before Begin). Takes the display's dirty rows.
  bool Present(CgaDisplay& display, const ConsoleModel& console);
  // Ends the frames: the terminal's cursor shown again, at the start of the
  // row below the status line.
  void Finish();
  // Ends the frames for the text screen, which is drawn next: the kitty
  // image is taken away.
  void Leave();

 private:
  void AppendMove(int row, int column);
  void Lay();
  void ScaleChangedRows(const CgaDisplay& display, const CgaDisplay::DirtyRows& dirty, bool all);
  void AppendPixels(bool all);
  // A changed part of the picture, whole cells: rows top to bottom, the
  // pixels [left, right) of them.
  struct Patch {
    int top, bottom;
    int left, right;
    int end;  // the picture row after the last changed one
    bool whole;  // every pixel painted (text was taken off these rows)
  };
  void FindPatches(bool sixel);
  std::vector<Patch> patches_;
  // A line across or down that changed at length, in an image of its own:
  // the pixels [left, right) x [top, bottom) claimed with its tag. Sixel
  // also keeps its patches and the images around several as lines.
  struct Line {
    int left, top, right, bottom;
    uint8_t tag;         // 1 across, 2 down (sixel: 0 a patch, 3 all but lines across, 4 all)
    bool whole = false;  // sixel: cells text was taken off painted whole
  };
  void FindLines();  // kitty
  std::vector<Line> images_;
  std::vector<uint8_t> claimed_;  // for each picture pixel: the tag of the line that takes it, or 0
  std::vector<int> columnCount_, columnTop_, columnBottom_;
  // Sixel: the changed pixels of each row (their columns, from
  // changeStart_[y] to changeStart_[y + 1]) and the tag of the line each
  // went to (0: none); the cells of the rest marked for the patches; the
  // images of a frame and their sizes.
  void FindSixelChanges();
  void AppendSixelChanges();
  std::vector<uint32_t> changeX_;
  std::vector<uint32_t> changeStart_;
  std::vector<uint8_t> changeTag_;
  std::vector<uint8_t> sixelMarks_;
  std::vector<int> sixelEnds_;
  std::vector<sixel_encoder::Image> sixelImages_;
  std::vector<size_t> sizes_;
  std::vector<uint8_t> cellMarks_;
  void AppendBraille(bool all);
  void AppendText(bool all);
  void AppendKittyRect(int row, int firstColumn, int endColumn, bool hole);
  void AppendStatus(const ConsoleModel& console);
  int CellWidth() const { return cellWidth_ > 0 ? cellWidth_ : kDefaultCellWidth; }
  int CellHeight() const { return cellHeight_ > 0 ? cellHeight_ : kDefaultCellHeight; }

  TerminalSink& sink_;
  Mode mode_ = Mode::Braille;
  int columns_ = 80;
  int rows_ = 24;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  picture_fit::PixelLimit sixelLimit_;
  bool presenting_ = false;
  bool fullRedraw_ = false;
  bool bellsKnown_ = false;
  uint64_t shownBells_ = 0;

  // The picture: its size in pixels or dots, and the cells it covers.
  bool pixels_ = false;
  picture_fit::Scaler scaler_;
  int pictureColumns_ = 0;
  int pictureRows_ = 0;
  std::vector<uint8_t> shown_;   // the picture as the terminal has it, a byte a pixel
  std::vector<uint8_t> next_;    // the picture now
  std::vector<uint8_t> paints_;  // scratch for the encoders
  std::vector<uint8_t> rowChanged_;  // for each picture row: it differs from what is shown
  std::vector<int> rowFirst_, rowLast_;  // and from which pixel to which
  bool kittyShown_ = false;
  int changedTop_ = 0, changedBottom_ = -1, changedLeft_ = 0, changedRight_ = -1;
  std::vector<uint8_t> shownBraille_;  // the dots of each cell on the terminal
  // Rows of the picture's cells to draw again whole (text taken off them).
  std::vector<uint8_t> repaintRows_;

  // Text over the picture.
  GraphicsTextOverlay overlay_;

  uint8_t shownStatus_[ConsoleModel::kColumns];
  std::string frame_;
};

// Whether the terminal's reply to the primary device attributes request
// (ESC [ c), "ESC [ ? class ; attribute ; ... c", lists attribute 4: sixel
// graphics. Bytes around the reply are skipped; a reply that is cut off or
// malformed says no.
bool Da1SaysSixel(std::string_view reply);

// The largest sixel image the terminal's answers to the sixel geometry
// requests (XTSMGRAPHICS, ESC [ ? 2 ; 1 ; 0 S and ESC [ ? 2 ; 4 ; 0 S) give:
// each answer "ESC [ ? 2 ; 0 ; width ; height S" (or with the 8-bit CSI)
// that succeeded, the largest width and height among them. Bytes around and
// between the answers are skipped; an answer that failed, is for another
// item, has no size or a size of 0, or is cut off or malformed gives
// nothing; none that gives a size is nullopt.
std::optional<picture_fit::PixelLimit> SixelLimitFromAnswers(std::string_view answers);
