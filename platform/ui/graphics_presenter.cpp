#include "platform/ui/graphics_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/kitty_encoder.h"
#include "platform/ui/sixel_encoder.h"
#include "platform/ui/terminal_text.h"

namespace {

constexpr char kBeginUpdate[] = "\x1b[?2026h";
constexpr char kEndUpdate[] = "\x1b[?2026l";


// Unchanged cells worth resending rather than moving the cursor past them: a
// braille character is 3 bytes, a cursor move 6 to 8; status text 1 byte.
constexpr int kBrailleGapToBridge = 2;
constexpr int kTextGapToBridge = 4;

// The dot bits of a braille character for dot row 0-3 of its left column and
// of its right column (dots 1 2 3 7 and 4 5 6 8).
constexpr uint8_t kLeftDot[4] = {0x01, 0x02, 0x04, 0x40};
constexpr uint8_t kRightDot[4] = {0x08, 0x10, 0x20, 0x80};

// The bytes of display rows [first, end) that may have changed: false when none did.
bool DirtyBytes(const CgaDisplay::DirtyRows& dirty, int first, int end, int& from, int& to) {
  bool any = false;
  for (int y = first; y < end; ++y) {
    if (!(dirty.bits[y >> 6] >> (y & 63) & 1)) continue;
    if (!any || dirty.first[y] < from) from = dirty.first[y];
    if (!any || dirty.last[y] > to) to = dirty.last[y];
    any = true;
  }
  return any;
}

}  // namespace

GraphicsPresenter::GraphicsPresenter(TerminalSink& sink) : sink_(sink) {
  std::memset(shownStatus_, ' ', sizeof shownStatus_);
  frame_.reserve(32768);
  Lay();
}

void GraphicsPresenter::SetMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  Lay();
  fullRedraw_ = true;
}

void GraphicsPresenter::SetTerminalSize(int columns, int rows) {
  columns = std::clamp(columns, 1, 10000);
  rows = std::clamp(rows, 1, 10000);
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  Lay();
  fullRedraw_ = true;
}

void GraphicsPresenter::SetCellPixelSize(int width, int height) {
  width = std::clamp(width, 0, 1000);
  height = std::clamp(height, 0, 1000);
  if (width == cellWidth_ && height == cellHeight_) return;
  cellWidth_ = width;
  cellHeight_ = height;
  Lay();
  fullRedraw_ = true;
}

void GraphicsPresenter::SetSixelLimit(picture_fit::PixelLimit limit) {
  limit.width = std::max(limit.width, 1);
  limit.height = std::max(limit.height, 1);
  if (limit.width == sixelLimit_.width && limit.height == sixelLimit_.height) return;
  sixelLimit_ = limit;
  if (mode_ != Mode::Sixel) return;
  Lay();
  fullRedraw_ = true;
}

bool GraphicsPresenter::ShowsPixels() const { return pixels_; }

int GraphicsPresenter::StatusTerminalRow() const { return std::min(pictureRows_, rows_ - 1); }

void GraphicsPresenter::Lay() {
  pixels_ = false;
  if (mode_ != Mode::Braille) {
    // Kitty takes any size; a sixel image larger than the terminal's limit
    // would not be drawn at all.
    picture_fit::PixelFit fit = mode_ == Mode::Sixel
                                    ? picture_fit::FitPixels(columns_, rows_, CellWidth(), CellHeight(), sixelLimit_)
                                    : picture_fit::FitPixels(columns_, rows_, CellWidth(), CellHeight());
    if (fit.width > 0) {
      pixels_ = true;
      scaler_.SetSize(fit.width, fit.height);
      pictureColumns_ = fit.cellColumns;
      pictureRows_ = fit.cellRows;
    }
  }
  if (!pixels_) {
    picture_fit::DotFit fit = picture_fit::FitDots(columns_, rows_, cellWidth_, cellHeight_);
    scaler_.SetSize(fit.dotColumns, fit.dotRows);
    pictureColumns_ = fit.cellColumns;
    pictureRows_ = fit.cellRows;
  }
  const size_t area = static_cast<size_t>(scaler_.Width()) * static_cast<size_t>(scaler_.Height());
  shown_.assign(area, 0);
  next_.assign(area, 0);
  rowChanged_.assign(static_cast<size_t>(scaler_.Height()), 0);
  rowFirst_.assign(static_cast<size_t>(scaler_.Height()), 0);
  rowLast_.assign(static_cast<size_t>(scaler_.Height()), -1);
  shownBraille_.assign(static_cast<size_t>(pictureColumns_) * static_cast<size_t>(pictureRows_), 0);
  repaintRows_.assign(static_cast<size_t>(pictureRows_), 0);
  overlay_.Lay(pictureRows_, columns_);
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

void GraphicsPresenter::ScaleChangedRows(const CgaDisplay& display, const CgaDisplay::DirtyRows& dirty, bool all) {
  const int width = scaler_.Width(), height = scaler_.Height();
  changedTop_ = height;
  changedBottom_ = -1;
  changedLeft_ = width;
  changedRight_ = -1;
  std::fill(rowChanged_.begin(), rowChanged_.end(), 0);
  for (int y = 0; y < height; ++y) {
    // Only the pixels that stand for display bytes that may have changed
    // are made again: the rest of the row is as it was.
    int from = 0, to = CgaDisplay::kBytesPerRow - 1;
    if (!all && !DirtyBytes(dirty, scaler_.RowStart(y), scaler_.RowEnd(y), from, to)) continue;
    picture_fit::Span span = picture_fit::BlocksShowing(width, picture_fit::kSourceWidth, from * 8, to * 8 + 8);
    uint8_t* next = &next_[static_cast<size_t>(y) * static_cast<size_t>(width)];
    const uint8_t* shown = &shown_[static_cast<size_t>(y) * static_cast<size_t>(width)];
    scaler_.ScaleRow(display.Memory(), y, next, span.first, span.end);
    int first = all ? 0 : span.first, last = all ? width - 1 : span.end - 1;
    while (first <= last && next[first] == shown[first]) ++first;
    if (first > last && !all) continue;
    while (last > first && next[last] == shown[last]) --last;
    if (first > last) first = last = 0;
    rowChanged_[static_cast<size_t>(y)] = 1;
    rowFirst_[static_cast<size_t>(y)] = first;
    rowLast_[static_cast<size_t>(y)] = last;
    changedTop_ = std::min(changedTop_, y);
    changedBottom_ = y;
    changedLeft_ = std::min(changedLeft_, first);
    changedRight_ = std::max(changedRight_, last);
  }
}

void GraphicsPresenter::AppendPixels(bool all) {
  const int width = scaler_.Width(), height = scaler_.Height();
  const size_t w = static_cast<size_t>(width);
  const int cellHeight = CellHeight();
  if (all) {
    paints_.resize(next_.size());
    for (size_t i = 0; i < next_.size(); ++i) paints_[i] = static_cast<uint8_t>(1 + next_[i]);
    AppendMove(0, 0);
    if (mode_ == Mode::Kitty) {
      kitty_encoder::AppendImage(frame_, kKittyImage, paints_.data(), width, height);
      kittyShown_ = true;
    } else {
      sixel_encoder::Append(frame_, paints_.data(), width, height);
    }
    shown_ = next_;
    return;
  }
  // What changed, in patches of whole cells: each row of cells from the
  // first changed pixel to the last, rows alike one above the other taken
  // together. A crosshair that jumps is two thin rows and a narrow column,
  // not the whole picture.
  FindPatches(mode_ == Mode::Sixel);
  if (patches_.empty()) return;
  const int cellWidth = CellWidth();
  // Or the one rectangle around them all, when that costs fewer bytes (a
  // change spread all over: each image has its header, and kitty's PNG packs
  // a large transparent rectangle into little).
  Patch box = patches_.front();
  for (const Patch& patch : patches_) {
    box.top = std::min(box.top, patch.top);
    box.end = std::max(box.end, patch.end);
    box.bottom = std::max(box.bottom, patch.bottom);
    box.left = std::min(box.left, patch.left);
    box.right = std::max(box.right, patch.right);
  }
  auto encode = [&](const std::vector<Patch>& patches, std::string& out) {
    for (const Patch& patch : patches) {
      const int top = patch.top * cellHeight, bottom = patch.end;
      const int boxWidth = patch.right - patch.left, boxHeight = bottom - top;
      paints_.assign(static_cast<size_t>(boxWidth) * static_cast<size_t>(boxHeight), 0);
      for (int y = top; y < bottom; ++y) {
        const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(patch.left);
        uint8_t* paintRow = &paints_[static_cast<size_t>(y - top) * static_cast<size_t>(boxWidth)];
        const size_t row = static_cast<size_t>(y / cellHeight);
        const uint8_t* text = &overlay_.Wanted()[row * static_cast<size_t>(columns_)];
        // Sixel paints rows that text was taken off whole.
        const bool whole = mode_ == Mode::Sixel && repaintRows_[row];
        for (int x = 0; x < boxWidth; ++x) {
          const size_t i = at + static_cast<size_t>(x);
          bool paint = whole || next_[i] != shown_[i];
          // Kitty: not into the holes that show text.
          if (mode_ == Mode::Kitty && text[(patch.left + x) / cellWidth]) paint = false;
          if (paint) paintRow[x] = static_cast<uint8_t>(1 + next_[i]);
        }
      }
      if (mode_ == Mode::Kitty) {
        kitty_encoder::AppendEdit(out, kKittyImage, patch.left, top, paints_.data(), boxWidth, boxHeight);
      } else {
        char move[24];
        int n = std::snprintf(move, sizeof move, "\x1b[%d;%dH", patch.top + 1, patch.left / cellWidth + 1);
        out.append(move, static_cast<size_t>(n));
        sixel_encoder::Append(out, paints_.data(), boxWidth, boxHeight);
      }
    }
  };
  // Kitty's PNG packs a large transparent rectangle into little: the
  // rectangle around everything, one edit. Sixel: the patches, or the
  // rectangle when there are many and it comes out shorter.
  std::string& many = encoded_;
  std::string& one = encodedBox_;
  many.clear();
  one.clear();
  if (mode_ == Mode::Kitty) patches_.assign(1, box);
  encode(patches_, many);
  if (patches_.size() > 3) {
    encode({box}, one);
    if (one.size() < many.size()) {
      patches_.assign(1, box);
      many.swap(one);
    }
  }
  frame_ += many;
  for (int y = box.top * cellHeight; y < box.end; ++y) {
    const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(box.left);
    std::memcpy(&shown_[at], &next_[at], static_cast<size_t>(box.right - box.left));
  }
  if (mode_ == Mode::Kitty) return;
  // The images cover text in their cells: that text goes out again.
  for (const Patch& patch : patches_) {
    const int firstColumn = patch.left / cellWidth, endColumn = std::min(columns_, (patch.right + cellWidth - 1) / cellWidth);
    for (int row = patch.top; row <= patch.bottom && row < pictureRows_; ++row) {
      uint8_t* shown = &overlay_.Shown()[static_cast<size_t>(row) * static_cast<size_t>(columns_)];
      if (endColumn > firstColumn) std::memset(shown + firstColumn, 0, static_cast<size_t>(endColumn - firstColumn));
    }
  }
}

void GraphicsPresenter::FindPatches(bool sixel) {
  // Cells whose pixels changed, a row of cells at a time, in runs (cells a
  // few apart taken together); a run joins the patch above it when the
  // cells it would cover for nothing are few (each image costs its header),
  // so that a crosshair's column is one tall image, its row a flat one, a
  // track segment one or a few.
  constexpr int kGapCells = 3;
  constexpr int kWastedCells = 32;
  patches_.clear();
  const int width = scaler_.Width(), height = scaler_.Height();
  const int cellWidth = CellWidth(), cellHeight = CellHeight();
  const size_t w = static_cast<size_t>(width);
  const int columns = (width + cellWidth - 1) / cellWidth;
  std::vector<uint8_t>& marked = cellMarks_;
  size_t open = 0;  // patches_[open..] reach the row above
  for (int row = 0; row < pictureRows_ && row * cellHeight < height; ++row) {
    marked.assign(static_cast<size_t>(columns), 0);
    const int rowEnd = std::min(height, (row + 1) * cellHeight);
    int end = 0;
    bool whole = sixel && repaintRows_[static_cast<size_t>(row)];
    if (whole) {
      std::fill(marked.begin(), marked.end(), 1);
      end = rowEnd;
    } else {
      for (int y = row * cellHeight; y < rowEnd; ++y) {
        if (!rowChanged_[static_cast<size_t>(y)]) continue;
        const uint8_t* next = &next_[static_cast<size_t>(y) * w];
        const uint8_t* shown = &shown_[static_cast<size_t>(y) * w];
        bool any = false;
        for (int x = rowFirst_[static_cast<size_t>(y)]; x <= rowLast_[static_cast<size_t>(y)]; ++x) {
          if (next[x] != shown[x]) {
            marked[static_cast<size_t>(x / cellWidth)] = 1;
            any = true;
          }
        }
        if (any) end = y + 1;
      }
    }
    if (end == 0) {
      open = patches_.size();
      continue;
    }
    const size_t reaching = patches_.size();
    for (int c = 0; c < columns;) {
      if (!marked[static_cast<size_t>(c)]) {
        ++c;
        continue;
      }
      int last = c;
      for (int k = c + 1; k < columns && k - last <= kGapCells; ++k) {
        if (marked[static_cast<size_t>(k)]) last = k;
      }
      Patch run{row, row, c * cellWidth, std::min(width, (last + 1) * cellWidth), end, whole};
      // The patch above that it joins best, if any.
      size_t best = patches_.size();
      int bestWaste = kWastedCells + 1;
      for (size_t i = open; i < reaching; ++i) {
        const Patch& above = patches_[i];
        if (above.whole != whole) continue;
        int left = std::min(above.left, run.left) / cellWidth, right = (std::max(above.right, run.right) + cellWidth - 1) / cellWidth;
        int rows = row - above.top + 1;
        int area = (right - left) * rows;
        int used = (above.right - above.left + cellWidth - 1) / cellWidth * (above.bottom - above.top + 1) + (last - c + 1);
        if (area - used < bestWaste) {
          bestWaste = area - used;
          best = i;
        }
      }
      if (best < patches_.size()) {
        Patch& above = patches_[best];
        above.left = std::min(above.left, run.left);
        above.right = std::max(above.right, run.right);
        above.bottom = row;
        above.end = end;
      } else {
        patches_.push_back(run);
      }
      c = last + 1;
    }
    // The patches that reach this row: those just made, and those joined.
    std::vector<Patch> reached;
    for (size_t i = open; i < patches_.size(); ++i) {
      if (patches_[i].bottom == row) reached.push_back(patches_[i]);
    }
    size_t kept = open;
    for (size_t i = open; i < patches_.size(); ++i) {
      if (patches_[i].bottom != row) patches_[kept++] = patches_[i];
    }
    patches_.resize(kept);
    open = patches_.size();
    patches_.insert(patches_.end(), reached.begin(), reached.end());
  }
}

void GraphicsPresenter::AppendBraille(bool all) {
  const int width = scaler_.Width(), height = scaler_.Height();
  const size_t w = static_cast<size_t>(width);
  const size_t columns = static_cast<size_t>(pictureColumns_);
  std::vector<uint8_t>& cells = paints_;
  cells.assign(columns, 0);
  for (int row = 0; row < pictureRows_; ++row) {
    bool changed = all;
    for (int k = 0; k < 4 && row * 4 + k < height; ++k) changed |= rowChanged_[static_cast<size_t>(row * 4 + k)] != 0;
    if (!changed) continue;
    std::fill(cells.begin(), cells.end(), 0);
    for (int k = 0; k < 4 && row * 4 + k < height; ++k) {
      const uint8_t* dots = &next_[static_cast<size_t>(row * 4 + k) * w];
      for (size_t x = 0; x < w; ++x) {
        if (dots[x]) cells[x / 2] |= (x & 1 ? kRightDot : kLeftDot)[k];
      }
    }
    uint8_t* shown = &shownBraille_[static_cast<size_t>(row) * columns];
    const uint8_t* text = &overlay_.Wanted()[static_cast<size_t>(row) * static_cast<size_t>(columns_)];
    // Cells under text keep their dots for when the text goes.
    auto differs = [&](size_t c) { return cells[c] != shown[c] && !text[c]; };
    for (size_t column = 0; column < columns;) {
      if (!differs(column)) {
        shown[column] = cells[column];
        ++column;
        continue;
      }
      // A run of changes, bridging short stretches of unchanged cells.
      size_t end = column + 1, last = column;
      while (end < columns && end - last <= kBrailleGapToBridge && !text[end]) {
        if (differs(end)) last = end;
        ++end;
      }
      AppendMove(row, static_cast<int>(column));
      for (size_t c = column; c <= last; ++c) {
        AppendUtf8(frame_, 0x2800u + cells[c]);
        shown[c] = cells[c];
      }
      column = last + 1;
    }
  }
  for (int y = 0; y < height; ++y) {
    if (rowChanged_[static_cast<size_t>(y)]) std::memcpy(&shown_[static_cast<size_t>(y) * w], &next_[static_cast<size_t>(y) * w], w);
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
    if (kittyShown_) kitty_encoder::AppendDelete(frame_, kKittyImage);
    kittyShown_ = false;
    frame_ += "\x1b[?25l\x1b[H\x1b[2J";
    std::fill(shownBraille_.begin(), shownBraille_.end(), 0);
    std::fill(overlay_.Shown().begin(), overlay_.Shown().end(), 0);
    std::memset(shownStatus_, ' ', sizeof shownStatus_);
    fullRedraw_ = false;
  }
  ScaleChangedRows(display, dirty, all);
  overlay_.Find(display, {scaler_.Width(), scaler_.Height(), pixels_ ? CellWidth() : 2, pixels_ ? CellHeight() : 4, kMapHeight});
  // Text taken off the picture: sixel paints those rows again.
  std::fill(repaintRows_.begin(), repaintRows_.end(), 0);
  if (pixels_ && mode_ == Mode::Sixel) {
    const std::vector<uint8_t>& wanted = overlay_.Wanted();
    const std::vector<uint8_t>& shown = overlay_.Shown();
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] && !wanted[i]) repaintRows_[i / static_cast<size_t>(columns_)] = 1;
    }
  }
  if (pixels_) {
    AppendPixels(all);
  } else {
    AppendBraille(all);
  }
  AppendText(all);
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

void GraphicsPresenter::Leave() {
  presenting_ = false;
  if (!kittyShown_) return;
  kittyShown_ = false;
  frame_.clear();
  kitty_encoder::AppendDelete(frame_, kKittyImage);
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

std::optional<picture_fit::PixelLimit> SixelLimitFromAnswers(std::string_view answers) {
  std::optional<picture_fit::PixelLimit> limit;
  size_t at = 0;
  while (at < answers.size()) {
    // The next CSI ? (ESC [ or the 8-bit 9Bh).
    size_t start;
    if (answers.compare(at, 3, "\x1b[?") == 0) {
      start = at + 3;
    } else if (answers.compare(at, 2, "\x9b?") == 0) {
      start = at + 2;
    } else {
      ++at;
      continue;
    }
    // "item ; status ; width ; height S": numbers and semicolons only.
    long values[4] = {};
    int count = 0;
    bool digits = false, whole = false;
    size_t i = start;
    for (; i < answers.size(); ++i) {
      char ch = answers[i];
      if (ch >= '0' && ch <= '9') {
        if (count < 4 && values[count] < 1000000) values[count] = values[count] * 10 + (ch - '0');
        digits = true;
      } else if (ch == ';' || ch == 'S') {
        if (!digits) break;  // an empty number: no answer of ours
        ++count;
        digits = false;
        if (ch == 'S') {
          whole = true;
          ++i;
          break;
        }
      } else {
        break;
      }
    }
    if (whole && count == 4 && values[0] == 2 && values[1] == 0 && values[2] > 0 && values[3] > 0) {
      if (!limit) limit = picture_fit::PixelLimit{0, 0};
      limit->width = std::max(limit->width, static_cast<int>(values[2]));
      limit->height = std::max(limit->height, static_cast<int>(values[3]));
    }
    // Whatever it was, the search goes on after what was read of it.
    at = std::max(i, start);
  }
  return limit;
}

void GraphicsPresenter::AppendKittyRect(int row, int firstColumn, int endColumn, bool hole) {
  const int cellWidth = CellWidth(), cellHeight = CellHeight();
  const int left = firstColumn * cellWidth, top = row * cellHeight;
  const int right = std::min(endColumn * cellWidth, scaler_.Width()), bottom = std::min(top + cellHeight, scaler_.Height());
  if (left >= right || top >= bottom) return;
  const size_t width = static_cast<size_t>(right - left);
  std::vector<uint8_t>& paints = paints_;
  paints.assign(width * static_cast<size_t>(bottom - top), 0);
  if (!hole) {
    for (int y = top; y < bottom; ++y) {
      const uint8_t* picture = &shown_[static_cast<size_t>(y) * static_cast<size_t>(scaler_.Width()) + static_cast<size_t>(left)];
      uint8_t* paint = &paints[static_cast<size_t>(y - top) * width];
      for (size_t x = 0; x < width; ++x) paint[x] = static_cast<uint8_t>(1 + picture[x]);
    }
  }
  kitty_encoder::AppendEdit(frame_, kKittyImage, left, top, paints.data(), right - left, bottom - top, true);
}

void GraphicsPresenter::AppendText(bool all) {
  (void)all;
  const size_t columns = static_cast<size_t>(columns_);
  if (pixels_ && mode_ == Mode::Kitty) {
    // Holes in the image where text comes, the picture back where it went.
    for (int row = 0; row < pictureRows_; ++row) {
      const uint8_t* wanted = &overlay_.Wanted()[static_cast<size_t>(row) * columns];
      const uint8_t* shown = &overlay_.Shown()[static_cast<size_t>(row) * columns];
      for (size_t column = 0; column < columns;) {
        bool comes = wanted[column] && !shown[column], goes = !wanted[column] && shown[column];
        if (!comes && !goes) {
          ++column;
          continue;
        }
        size_t end = column + 1;
        while (end < columns && (comes ? wanted[end] && !shown[end] : !wanted[end] && shown[end])) ++end;
        AppendKittyRect(row, static_cast<int>(column), static_cast<int>(end), comes);
        column = end;
      }
    }
  }
  for (int row = 0; row < pictureRows_; ++row) {
    const uint8_t* wanted = &overlay_.Wanted()[static_cast<size_t>(row) * columns];
    uint8_t* shown = &overlay_.Shown()[static_cast<size_t>(row) * columns];
    for (size_t column = 0; column < columns; ++column) {
      if (wanted[column] == shown[column]) continue;
      AppendMove(row, static_cast<int>(column));
      size_t c = column;
      for (; c < columns && wanted[c] != shown[c]; ++c) {
        if (wanted[c]) {
          AppendConsoleCell(frame_, wanted[c]);
        } else if (!pixels_) {
          // The dots under the text come back.
          bool inPicture = c < static_cast<size_t>(pictureColumns_);
          AppendUtf8(frame_, inPicture ? 0x2800u + shownBraille_[static_cast<size_t>(row) * static_cast<size_t>(pictureColumns_) + c] : ' ');
        } else {
          // Sixel has painted the picture there again, kitty has closed
          // the hole: the blank is under it.
          frame_.push_back(' ');
        }
        shown[c] = wanted[c];
      }
      column = c;
    }
  }
}
