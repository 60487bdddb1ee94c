#include "platform/graphics_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace {

constexpr char kBeginUpdate[] = "\x1b[?2026h";
constexpr char kEndUpdate[] = "\x1b[?2026l";

constexpr int kWidth = CgaDisplay::kWidth;
constexpr int kMapHeight = GraphicsPresenter::kMapHeight;
constexpr int kSixelBand = 6;  // pixel rows in one line of sixels
static_assert(kMapHeight % kSixelBand == 0);

// Unchanged cells worth resending rather than moving the cursor past them: a
// braille character is 3 bytes, a cursor move 6 to 8; status text 1 byte.
constexpr int kBrailleGapToBridge = 2;
constexpr int kTextGapToBridge = 4;

// The picture is never enlarged: at most one dot a pixel.
constexpr int kMaxBrailleColumns = kWidth / 2;
constexpr int kMaxBrailleRows = kMapHeight / 4;

// The dot bits of a braille character for dot row 0-3 of its left column and
// of its right column (dots 1 2 3 7 and 4 5 6 8).
constexpr uint8_t kLeftDot[4] = {0x01, 0x02, 0x04, 0x40};
constexpr uint8_t kRightDot[4] = {0x08, 0x10, 0x20, 0x80};

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xc0 | u >> 6));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | u >> 12));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  }
}

void AppendConsoleCell(std::string& out, uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7f) {
    out.push_back(static_cast<char>(ch));
  } else {
    AppendUtf8(out, kCp437[ch]);
  }
}

// One colour's sixels of a band: runs of four or more as "!count", and
// nothing for the columns after its last sixel.
void AppendSixelLine(std::string& out, const uint8_t* sixels) {
  int end = kWidth;
  while (end > 0 && sixels[end - 1] == 0) --end;
  for (int x = 0; x < end;) {
    int run = 1;
    while (x + run < end && sixels[x + run] == sixels[x]) ++run;
    char ch = static_cast<char>('?' + sixels[x]);
    if (run >= 4) {
      char count[8];
      int n = std::snprintf(count, sizeof count, "!%d", run);
      out.append(count, static_cast<size_t>(n));
      out.push_back(ch);
    } else {
      out.append(static_cast<size_t>(run), ch);
    }
    x += run;
  }
}

bool AnyDirty(const CgaDisplay::DirtyRows& dirty, int first, int end) {
  for (int y = first; y < end; ++y) {
    if (dirty.bits[y >> 6] >> (y & 63) & 1) return true;
  }
  return false;
}

}  // namespace

GraphicsPresenter::GraphicsPresenter(TerminalSink& sink) : sink_(sink) {
  std::memset(shownStatus_, ' ', sizeof shownStatus_);
  frame_.reserve(32768);
  LayOutBraille();
}

void GraphicsPresenter::SetMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  fullRedraw_ = true;
}

void GraphicsPresenter::SetTerminalSize(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  LayOutBraille();
  fullRedraw_ = true;
}

void GraphicsPresenter::SetCellPixelHeight(int pixels) {
  if (pixels <= 0) pixels = kDefaultCellHeight;
  if (pixels == cellHeight_) return;
  cellHeight_ = pixels;
  fullRedraw_ = true;
}

int GraphicsPresenter::SixelRows() const { return (kMapHeight + cellHeight_ - 1) / cellHeight_; }

bool GraphicsPresenter::ShowsSixel() const { return mode_ == Mode::Sixel && SixelRows() < rows_; }

int GraphicsPresenter::StatusTerminalRow() const {
  int row = ShowsSixel() ? SixelRows() : brailleRows_;
  return std::min(row, rows_ - 1);
}

int GraphicsPresenter::BrailleColumns() const { return brailleColumns_; }
int GraphicsPresenter::BrailleRows() const { return brailleRows_; }

void GraphicsPresenter::LayOutBraille() {
  brailleColumns_ = std::min(columns_, kMaxBrailleColumns);
  brailleRows_ = std::min(rows_ - 1, kMaxBrailleRows);
  int dotColumns = brailleColumns_ * 2, dotRows = brailleRows_ * 4;
  // Dot i covers display columns [i * 640 / dots, (i + 1) * 640 / dots): the
  // blocks tile the map area, each at least one pixel.
  dotColumnStart_.resize(static_cast<size_t>(dotColumns) + 1);
  for (int i = 0; i <= dotColumns; ++i) dotColumnStart_[static_cast<size_t>(i)] = i * kWidth / dotColumns;
  dotRowStart_.resize(static_cast<size_t>(dotRows) + 1);
  // A terminal of one row has no room for the picture.
  for (int j = 0; j <= dotRows; ++j) dotRowStart_[static_cast<size_t>(j)] = dotRows ? j * kMapHeight / dotRows : 0;
  shownBraille_.assign(static_cast<size_t>(brailleColumns_) * static_cast<size_t>(brailleRows_), 0);
  cellRow_.assign(static_cast<size_t>(brailleColumns_), 0);
}

void GraphicsPresenter::Begin() {
  presenting_ = true;
  fullRedraw_ = true;
  bellsKnown_ = false;
}

void GraphicsPresenter::AppendMove(int row, int column) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  frame_.append(text, static_cast<size_t>(n));
}

void GraphicsPresenter::AppendSixel(const CgaDisplay& display) {
  // Colour 0 white for the clear pixels, colour 1 black for the set ones;
  // both are painted, so the image hides whatever was under it.
  AppendMove(0, 0);
  frame_ += "\x1bP0;1q\"1;1;640;192#0;2;100;100;100#1;2;0;0;0";
  const uint8_t* memory = display.Memory();
  uint8_t black[kWidth], white[kWidth];
  for (int band = 0; band < kMapHeight / kSixelBand; ++band) {
    std::memset(black, 0, sizeof black);
    for (int i = 0; i < kSixelBand; ++i) {
      const uint8_t* row = memory + CgaDisplay::RowOffset(band * kSixelBand + i);
      uint8_t bit = static_cast<uint8_t>(1 << i);
      for (int byte = 0; byte < CgaDisplay::kBytesPerRow; ++byte) {
        uint8_t pixels = row[byte];
        if (!pixels) continue;
        for (int x = 0; x < 8; ++x) {
          if (pixels & (0x80 >> x)) black[byte * 8 + x] |= bit;
        }
      }
    }
    bool anyBlack = false, anyWhite = false;
    for (int x = 0; x < kWidth; ++x) {
      white[x] = static_cast<uint8_t>(~black[x] & 0x3f);
      anyBlack |= black[x] != 0;
      anyWhite |= white[x] != 0;
    }
    if (band > 0) frame_ += '-';
    if (anyWhite) {
      frame_ += "#0";
      AppendSixelLine(frame_, white);
    }
    if (anyBlack) {
      if (anyWhite) frame_ += '$';
      frame_ += "#1";
      AppendSixelLine(frame_, black);
    }
  }
  frame_ += "\x1b\\";
}

void GraphicsPresenter::AppendBraille(const CgaDisplay& display, const CgaDisplay::DirtyRows& dirty,
                                      bool all) {
  const uint8_t* memory = display.Memory();
  const size_t columns = static_cast<size_t>(brailleColumns_);
  for (int row = 0; row < brailleRows_; ++row) {
    int firstPixelRow = dotRowStart_[static_cast<size_t>(row) * 4];
    int endPixelRow = dotRowStart_[static_cast<size_t>(row) * 4 + 4];
    if (!all && !AnyDirty(dirty, firstPixelRow, endPixelRow)) continue;
    std::fill(cellRow_.begin(), cellRow_.end(), 0);
    for (int k = 0; k < 4; ++k) {
      // The display rows of this dot row pooled together, then each dot's
      // columns.
      size_t j = static_cast<size_t>(row) * 4 + static_cast<size_t>(k);
      uint8_t pooled[CgaDisplay::kBytesPerRow] = {};
      for (int y = dotRowStart_[j]; y < dotRowStart_[j + 1]; ++y) {
        const uint8_t* pixels = memory + CgaDisplay::RowOffset(y);
        for (int byte = 0; byte < CgaDisplay::kBytesPerRow; ++byte) pooled[byte] |= pixels[byte];
      }
      for (size_t i = 0; i < columns * 2; ++i) {
        bool set = false;
        for (int x = dotColumnStart_[i]; x < dotColumnStart_[i + 1] && !set; ++x) {
          set = pooled[x >> 3] & (0x80 >> (x & 7));
        }
        if (set) cellRow_[i / 2] |= (i & 1 ? kRightDot : kLeftDot)[k];
      }
    }
    uint8_t* shown = &shownBraille_[static_cast<size_t>(row) * columns];
    for (size_t column = 0; column < columns;) {
      if (cellRow_[column] == shown[column]) {
        ++column;
        continue;
      }
      // A run of changes, bridging short stretches of unchanged cells.
      size_t end = column + 1, last = column;
      while (end < columns && end - last <= kBrailleGapToBridge) {
        if (cellRow_[end] != shown[end]) last = end;
        ++end;
      }
      AppendMove(row, static_cast<int>(column));
      for (size_t c = column; c <= last; ++c) {
        AppendUtf8(frame_, 0x2800u + cellRow_[c]);
        shown[c] = cellRow_[c];
      }
      column = last + 1;
    }
  }
}

void GraphicsPresenter::AppendStatus(const ConsoleModel& console) {
  const uint8_t* cells = console.Row(kStatusRow);
  const int columns = std::min(columns_, ConsoleModel::kColumns);
  const int terminalRow = StatusTerminalRow();
  for (int column = 0; column < columns;) {
    if (cells[column] == shownStatus_[column]) {
      ++column;
      continue;
    }
    int end = column + 1, last = column;
    while (end < columns && end - last <= kTextGapToBridge) {
      if (cells[end] != shownStatus_[end]) last = end;
      ++end;
    }
    AppendMove(terminalRow, column);
    for (int c = column; c <= last; ++c) {
      AppendConsoleCell(frame_, cells[c]);
      shownStatus_[c] = cells[c];
    }
    column = last + 1;
  }
}

bool GraphicsPresenter::Present(CgaDisplay& display, const ConsoleModel& console) {
  if (!presenting_) return false;
  CgaDisplay::DirtyRows dirty = display.TakeDirtyRows();
  frame_.clear();
  frame_ += kBeginUpdate;
  size_t empty = frame_.size();
  bool all = fullRedraw_;
  if (all) {
    // The host screen cleared: what was shown is blank now.
    frame_ += "\x1b[?25l\x1b[H\x1b[2J";
    std::fill(shownBraille_.begin(), shownBraille_.end(), 0);
    std::memset(shownStatus_, ' ', sizeof shownStatus_);
    fullRedraw_ = false;
  }
  if (ShowsSixel()) {
    if (all || AnyDirty(dirty, 0, kMapHeight)) AppendSixel(display);
  } else {
    AppendBraille(display, dirty, all);
  }
  AppendStatus(console);
  if (!bellsKnown_) {
    // Bells rung before the first frame went out with what was shown then.
    shownBells_ = console.BellCount();
    bellsKnown_ = true;
  }
  if (console.BellCount() != shownBells_) {
    frame_ += '\a';
    shownBells_ = console.BellCount();
  }
  if (frame_.size() == empty) return false;
  frame_ += kEndUpdate;
  sink_.Write(frame_.data(), frame_.size());
  return true;
}

void GraphicsPresenter::Finish() {
  if (!presenting_) return;
  presenting_ = false;
  // Below the status line, scrolling when it is the terminal's last row.
  frame_.clear();
  AppendMove(StatusTerminalRow(), 0);
  frame_ += "\r\n\x1b[?25h";
  sink_.Write(frame_.data(), frame_.size());
}

bool Da1SaysSixel(std::string_view reply) {
  // The reply starts with CSI ? (ESC [ or the 8-bit 9Bh).
  size_t at = 0;
  for (;; ++at) {
    if (at >= reply.size()) return false;
    if (reply[at] == '\x1b' && reply.substr(at, 3) == "\x1b[?") {
      at += 3;
      break;
    }
    if (reply[at] == '\x9b' && reply.substr(at, 2) == "\x9b?") {
      at += 2;
      break;
    }
  }
  // "class ; attribute ; ... c": the first number is the terminal's class,
  // the ones after it its attributes.
  // An empty number is 0.
  int index = 0;
  long value = 0;
  bool sixel = false;
  for (; at < reply.size(); ++at) {
    char ch = reply[at];
    if (ch >= '0' && ch <= '9') {
      if (value < 100000) value = value * 10 + (ch - '0');
    } else if (ch == ';' || ch == 'c') {
      if (index > 0 && value == 4) sixel = true;
      if (ch == 'c') return sixel;
      ++index;
      value = 0;
    } else {
      return false;
    }
  }
  return false;
}
