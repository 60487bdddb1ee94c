// Draws the graphics screen onto a host terminal. The map area, display rows
// 0-191, goes out as a picture, in one of two ways:
//
// - Sixel: one sixel image of 640 x 192 pixels at the top left, a pixel for
//   each display pixel, set pixels black and clear ones white (as in the
//   screenshots). Every pixel is painted, so a new image covers the last one
//   whole. Any change in the map area sends the whole image again.
// - Braille: Unicode braille characters (U+2800 plus the dots), 2 x 4 dots a
//   character cell, the map area shrunk onto the terminal's columns and all
//   its rows but the last. Each dot stands for a block of pixels and is set
//   when any of them is (so every line one pixel wide stays visible); at most
//   one dot a pixel, the picture never enlarged. After the first frame only
//   the characters that changed are sent.
//
// Below the picture the status line (console row 25) goes out as terminal
// text, so that it stays sharp and readable at any size; display rows
// 192-199, where the machine draws that same line, are not part of the
// picture. Each frame is wrapped in the synchronized-update mode, like the
// text presenter's. The presenter knows nothing of the machine: it reads the
// display memory and the console cells it is handed.
//
// Nothing is written beyond the terminal's size, so nothing wraps or
// scrolls: the status line is cut to the width, and on a terminal of one row
// it is all there is. A sixel image with the status line below it must fit
// the terminal's rows; where it does not, the picture is braille at that
// size while the mode stays sixel, and the image comes back once the
// terminal is tall enough again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cga_display.h"
#include "platform/console_model.h"
#include "platform/host_terminal.h"

class GraphicsPresenter {
 public:
  enum class Mode { Sixel, Braille };

  static constexpr int kMapHeight = 192;                      // display rows in the picture
  static constexpr int kStatusRow = ConsoleModel::kRows - 1;  // the console row shown as text
  static constexpr int kDefaultCellHeight = 20;               // pixels, when the terminal does not say

  explicit GraphicsPresenter(TerminalSink& sink);

  // A change of mode, terminal size or cell height redraws everything.
  void SetMode(Mode mode);
  Mode GetMode() const { return mode_; }
  // The host terminal's size in character cells.
  void SetTerminalSize(int columns, int rows);
  // The height of the terminal's character cell in pixels, for sixel: the
  // image takes ceil(192 / height) terminal rows and the status line goes on
  // the row below.
  void SetCellPixelHeight(int pixels);

  // Sixel, and the image with the status line below it fits the terminal.
  bool ShowsSixel() const;
  // The terminal row (0-based) that shows the status line.
  int StatusTerminalRow() const;
  // Braille: the character cells and dots the map area is shrunk onto.
  int BrailleColumns() const;
  int BrailleRows() const;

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

 private:
  void AppendMove(int row, int column);
  void AppendSixel(const CgaDisplay& display);
  void AppendBraille(const CgaDisplay& display, const CgaDisplay::DirtyRows& dirty, bool all);
  void AppendStatus(const ConsoleModel& console);
  void LayOutBraille();
  int SixelRows() const;  // terminal rows the image takes

  TerminalSink& sink_;
  Mode mode_ = Mode::Braille;
  int columns_ = 80;
  int rows_ = 24;
  int cellHeight_ = kDefaultCellHeight;
  bool presenting_ = false;
  bool fullRedraw_ = false;
  bool bellsKnown_ = false;
  uint64_t shownBells_ = 0;

  // Braille layout: cells across and down; for each dot column the first
  // display column it covers (one more entry for the end), and the same for
  // each dot row and display rows.
  int brailleColumns_ = 0;
  int brailleRows_ = 0;
  std::vector<int> dotColumnStart_;
  std::vector<int> dotRowStart_;
  std::vector<uint8_t> shownBraille_;  // the dots of each cell on the terminal
  std::vector<uint8_t> cellRow_;       // scratch: one cell row's new dots

  uint8_t shownStatus_[ConsoleModel::kColumns];
  std::string frame_;
};

// Whether the terminal's reply to the primary device attributes request
// (ESC [ c), "ESC [ ? class ; attribute ; ... c", lists attribute 4: sixel
// graphics. Bytes around the reply are skipped; a reply that is cut off or
// malformed says no.
bool Da1SaysSixel(std::string_view reply);
