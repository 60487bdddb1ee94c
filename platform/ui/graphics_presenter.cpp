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

int Digits(int value) {
  int n = 1;
  for (; value >= 10; value /= 10) ++n;
  return n;
}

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
  claimed_.assign(area, 0);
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
  if (mode_ == Mode::Sixel) {
    AppendSixelChanges();
    return;
  }
  const int cellWidth = CellWidth();
  // What changed: each line across (a crosshair's row) and each line down
  // (its column) that changed at length in an edit of its own, the rest in
  // the rectangle around it. Kitty edits take any pixel rectangle: rows and
  // columns exactly.
  FindLines();
  FindPatches(false);
  if (images_.empty() && patches_.empty()) return;
  const uint8_t* wantedText = overlay_.Wanted().data();
  const size_t textColumns = static_cast<size_t>(columns_);
  // The pixels of one rectangle that the tag says, into paints_, and the
  // edit of them.
  auto edit = [&](int left, int top, int right, int bottom, uint8_t tag) {
    const int boxWidth = right - left, boxHeight = bottom - top;
    paints_.assign(static_cast<size_t>(boxWidth) * static_cast<size_t>(boxHeight), 0);
    for (int y = top; y < bottom; ++y) {
      const size_t row = static_cast<size_t>(y / cellHeight);
      // A line is painted whole, its unchanged pixels as they are: without
      // transparent pixels its PNG takes one bit a pixel.
      const bool repaint = tag != 0;
      if (!repaint && !rowChanged_[static_cast<size_t>(y)]) continue;
      int from = left, to = right;
      if (!repaint) {
        from = std::max(from, rowFirst_[static_cast<size_t>(y)]);
        to = std::min(to, rowLast_[static_cast<size_t>(y)] + 1);
      }
      const size_t at = static_cast<size_t>(y) * w;
      uint8_t* paintRow = &paints_[static_cast<size_t>(y - top) * static_cast<size_t>(boxWidth)];
      const uint8_t* text = wantedText + row * textColumns;
      for (int x = from; x < to; ++x) {
        const size_t i = at + static_cast<size_t>(x);
        bool wanted = repaint || (next_[i] != shown_[i] && claimed_[i] == tag);
        // Not into the holes that show text.
        if (wanted && text[x / cellWidth]) wanted = false;
        if (wanted) paintRow[x - left] = static_cast<uint8_t>(1 + next_[i]);
      }
    }
    kitty_encoder::AppendEdit(frame_, kKittyImage, left, top, paints_.data(), boxWidth, boxHeight);
  };
  for (const Line& line : images_) edit(line.left, line.top, line.right, line.bottom, line.tag);
  if (!patches_.empty()) {
    // Kitty's PNG packs a transparent rectangle into little: the rest in
    // the one rectangle around it.
    Patch rest = patches_.front();
    for (const Patch& patch : patches_) {
      rest.top = std::min(rest.top, patch.top);
      rest.end = std::max(rest.end, patch.end);
      rest.left = std::min(rest.left, patch.left);
      rest.right = std::max(rest.right, patch.right);
    }
    edit(rest.left, rest.top * cellHeight, rest.right, rest.end, 0);
  }
  // What is shown now; the rows' claims undone for the next frame.
  for (int y = 0; y < height; ++y) {
    if (!rowChanged_[static_cast<size_t>(y)]) continue;
    const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(rowFirst_[static_cast<size_t>(y)]);
    const size_t length = static_cast<size_t>(rowLast_[static_cast<size_t>(y)] - rowFirst_[static_cast<size_t>(y)] + 1);
    std::memcpy(&shown_[at], &next_[at], length);
    std::memset(&claimed_[at], 0, length);
  }
}

void GraphicsPresenter::FindSixelChanges() {
  const int width = scaler_.Width(), height = scaler_.Height();
  const size_t w = static_cast<size_t>(width);
  changeX_.clear();
  changeStart_.resize(static_cast<size_t>(height) + 1);
  for (int y = 0; y < height; ++y) {
    changeStart_[static_cast<size_t>(y)] = static_cast<uint32_t>(changeX_.size());
    if (!rowChanged_[static_cast<size_t>(y)]) continue;
    const uint8_t* next = &next_[static_cast<size_t>(y) * w];
    const uint8_t* shown = &shown_[static_cast<size_t>(y) * w];
    int x = rowFirst_[static_cast<size_t>(y)];
    const int end = rowLast_[static_cast<size_t>(y)] + 1;
    // Eight pixels at a time (a pixel is a byte of 0 or 1).
    for (; x + 8 <= end; x += 8) {
      uint64_t a, b;
      std::memcpy(&a, next + x, 8);
      std::memcpy(&b, shown + x, 8);
      for (uint64_t differ = a ^ b; differ != 0; differ &= differ - 1) {
        changeX_.push_back(static_cast<uint32_t>(x) + static_cast<uint32_t>(__builtin_ctzll(differ) / 8));
      }
    }
    for (; x < end; ++x) {
      if (next[x] != shown[x]) changeX_.push_back(static_cast<uint32_t>(x));
    }
  }
  changeStart_[static_cast<size_t>(height)] = static_cast<uint32_t>(changeX_.size());
  changeTag_.assign(changeX_.size(), 0);
}

void GraphicsPresenter::AppendSixelChanges() {
  const int width = scaler_.Width(), height = scaler_.Height();
  const int cellWidth = CellWidth(), cellHeight = CellHeight();
  const size_t w = static_cast<size_t>(width);
  const int columns = (width + cellWidth - 1) / cellWidth;
  FindSixelChanges();
  // Lines across (a crosshair's row): this many changed pixels in a row, the
  // rows of one row of cells in one image from the top of the cells.
  const int rowPixels = std::max(64, width / 8), columnPixels = std::max(32, height / 4);
  images_.clear();
  int open = -1;  // images_[open] takes the next row, if it is in its cells
  for (int y = 0; y < height; ++y) {
    const uint32_t from = changeStart_[static_cast<size_t>(y)], to = changeStart_[static_cast<size_t>(y) + 1];
    if (static_cast<int>(to - from) < rowPixels) continue;
    std::fill(changeTag_.begin() + from, changeTag_.begin() + to, 1);
    const int first = changeX_[from], last = changeX_[to - 1];
    const int left = first / cellWidth * cellWidth, right = std::min(width, (last / cellWidth + 1) * cellWidth);
    if (open >= 0 && images_[static_cast<size_t>(open)].top / cellHeight == y / cellHeight) {
      Line& line = images_[static_cast<size_t>(open)];
      line.left = std::min(line.left, left);
      line.right = std::max(line.right, right);
      line.bottom = y + 1;
      continue;
    }
    open = static_cast<int>(images_.size());
    images_.push_back({left, y / cellHeight * cellHeight, right, y + 1, 1});
  }
  const size_t rowImages = images_.size();
  // Lines down (its column) among the rest: this many changed pixels in a
  // column, the columns of one column of cells in one image.
  columnCount_.assign(w, 0);
  columnTop_.assign(w, height);
  columnBottom_.assign(w, -1);
  for (int y = 0; y < height; ++y) {
    for (uint32_t k = changeStart_[static_cast<size_t>(y)]; k < changeStart_[static_cast<size_t>(y) + 1]; ++k) {
      if (changeTag_[k]) continue;
      const size_t x = changeX_[k];
      if (columnCount_[x]++ == 0) columnTop_[x] = y;
      columnBottom_[x] = y;
    }
  }
  open = -1;
  bool anyColumn = false;
  for (int x = 0; x < width; ++x) {
    if (columnCount_[static_cast<size_t>(x)] < columnPixels) {
      columnCount_[static_cast<size_t>(x)] = 0;  // no line: its pixels go in patches
      continue;
    }
    anyColumn = true;
    const int top = columnTop_[static_cast<size_t>(x)] / cellHeight * cellHeight, bottom = columnBottom_[static_cast<size_t>(x)] + 1;
    if (open >= 0 && images_[static_cast<size_t>(open)].left / cellWidth == x / cellWidth) {
      Line& line = images_[static_cast<size_t>(open)];
      line.right = x + 1;
      line.top = std::min(line.top, top);
      line.bottom = std::max(line.bottom, bottom);
      continue;
    }
    open = static_cast<int>(images_.size());
    images_.push_back({x / cellWidth * cellWidth, top, x + 1, bottom, 2});
  }
  // The cells of what is left, for the patches.
  sixelMarks_.assign(static_cast<size_t>(pictureRows_) * static_cast<size_t>(columns), 0);
  sixelEnds_.assign(static_cast<size_t>(pictureRows_), 0);
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y / cellHeight);
    if (row >= static_cast<size_t>(pictureRows_)) break;
    uint8_t* marks = &sixelMarks_[row * static_cast<size_t>(columns)];
    for (uint32_t k = changeStart_[static_cast<size_t>(y)]; k < changeStart_[static_cast<size_t>(y) + 1]; ++k) {
      if (changeTag_[k]) continue;
      const size_t x = changeX_[k];
      if (anyColumn && columnCount_[x]) {
        changeTag_[k] = 2;
        continue;
      }
      marks[x / static_cast<size_t>(cellWidth)] = 1;
      sixelEnds_[row] = y + 1;
    }
  }
  FindPatches(true);
  for (const Patch& patch : patches_) images_.push_back({patch.left, patch.top * cellHeight, patch.right, patch.end, 0, patch.whole});
  if (images_.empty()) return;

  // Each image painted and measured. The lines across go each on its own
  // or all in the one image around them, the rest likewise, or everything
  // goes in one image: whichever is shortest. Each image pays its header,
  // the cursor move and its colours; an image around several pays the
  // columns it passes over in each band and a '-' for each band between.
  constexpr uint8_t kRest = 3, kAny = 4;  // tags: every pixel no line across took; every pixel
  size_t pool = 0;
  auto measure = [&](const Line& line) {
    if (sixelImages_.size() <= pool) sixelImages_.resize(pool + 1);
    sixel_encoder::Image& image = sixelImages_[pool++];
    image.Reset(line.right - line.left, line.bottom - line.top);
    const uint32_t* xs = changeX_.data();
    const uint8_t* tags = changeTag_.data();
    const int left = line.left, right = line.right;
    const uint8_t want = line.tag;
    for (int y = line.top; y < line.bottom; ++y) {
      const uint8_t* next = &next_[static_cast<size_t>(y) * w];
      const int band = (y - line.top) / sixel_encoder::Image::kBand, shift = (y - line.top) % sixel_encoder::Image::kBand;
      uint8_t* whites = image.Sixels(sixel_encoder::kWhite, band);
      uint8_t* blacks = image.Sixels(sixel_encoder::kBlack, band);
      if (line.whole && repaintRows_[static_cast<size_t>(y / cellHeight)]) {
        // Text was taken off these cells: all their pixels.
        for (int x = left; x < right; ++x) {
          whites[x - left] = static_cast<uint8_t>(whites[x - left] | (next[x] ^ 1) << shift);
          blacks[x - left] = static_cast<uint8_t>(blacks[x - left] | next[x] << shift);
        }
        continue;
      }
      const uint32_t* end = xs + changeStart_[static_cast<size_t>(y) + 1];
      const uint32_t* at = std::lower_bound(xs + changeStart_[static_cast<size_t>(y)], end, static_cast<uint32_t>(left));
      const uint8_t bit = static_cast<uint8_t>(1u << shift);
      for (; at < end && *at < static_cast<uint32_t>(right); ++at) {
        const uint8_t tag = tags[at - xs];
        if (want == kAny || tag == want || (want == kRest && tag != 1)) (next[*at] ? blacks : whites)[*at - static_cast<uint32_t>(left)] |= bit;
      }
    }
    const int row = line.top / cellHeight + 1, column = line.left / cellWidth + 1;
    return image.Size(true) + static_cast<size_t>(4 + Digits(row) + Digits(column));
  };
  auto around = [&](size_t first, size_t end, uint8_t tag) {
    Line box{width, height, 0, 0, tag, tag != 1};  // rows alone: no cells painted whole
    for (size_t i = first; i < end; ++i) {
      box.left = std::min(box.left, images_[i].left);
      box.top = std::min(box.top, images_[i].top);
      box.right = std::max(box.right, images_[i].right);
      box.bottom = std::max(box.bottom, images_[i].bottom);
    }
    return box;
  };
  const size_t count = images_.size();
  sizes_.clear();
  for (const Line& line : images_) sizes_.push_back(measure(line));
  // A group of images: each on its own, or in one image around them.
  struct Group {
    size_t first, end;  // its images
    size_t size;        // the bytes it takes
    Line box;
    size_t pooled = static_cast<size_t>(-1);  // the image around them all, when that is shorter
  };
  auto group = [&](size_t first, size_t end, uint8_t tag) {
    Group g{first, end, 0, {}};
    for (size_t i = first; i < end; ++i) g.size += sizes_[i];
    if (end - first >= 2) {
      Line box = around(first, end, tag);
      const size_t size = measure(box);
      if (size < g.size) {
        g.size = size;
        g.box = box;
        g.pooled = pool - 1;
      }
    }
    return g;
  };
  Group rows = group(0, rowImages, 1), rest = group(rowImages, count, kRest);
  Group all{0, count, rows.size + rest.size, {}};
  if (rowImages > 0 && rowImages < count) {
    Line box = around(0, count, kAny);
    const size_t size = measure(box);
    if (size < all.size) {
      all.size = size;
      all.box = box;
      all.pooled = pool - 1;
    }
  }
  // Out they go; the images cover text in their cells, which goes out again.
  const size_t textColumns = static_cast<size_t>(columns_);
  auto send = [&](const Line& line, sixel_encoder::Image& image) {
    AppendMove(line.top / cellHeight, line.left / cellWidth);
    image.Append(frame_, true);
    const int firstColumn = line.left / cellWidth, endColumn = std::min(columns_, (line.right + cellWidth - 1) / cellWidth);
    for (int row = line.top / cellHeight; row <= (line.bottom - 1) / cellHeight && row < pictureRows_; ++row) {
      uint8_t* shown = &overlay_.Shown()[static_cast<size_t>(row) * textColumns];
      if (endColumn > firstColumn) std::memset(shown + firstColumn, 0, static_cast<size_t>(endColumn - firstColumn));
    }
  };
  auto sendGroup = [&](const Group& g) {
    if (g.pooled < sixelImages_.size()) {
      send(g.box, sixelImages_[g.pooled]);
      return;
    }
    for (size_t i = g.first; i < g.end; ++i) send(images_[i], sixelImages_[i]);
  };
  if (all.pooled < sixelImages_.size()) {
    sendGroup(all);
  } else {
    sendGroup(rows);
    sendGroup(rest);
  }
  // What is shown now.
  for (int y = 0; y < height; ++y) {
    if (!rowChanged_[static_cast<size_t>(y)]) continue;
    const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(rowFirst_[static_cast<size_t>(y)]);
    std::memcpy(&shown_[at], &next_[at], static_cast<size_t>(rowLast_[static_cast<size_t>(y)] - rowFirst_[static_cast<size_t>(y)] + 1));
  }
}

void GraphicsPresenter::FindLines() {
  images_.clear();
  const int width = scaler_.Width(), height = scaler_.Height();
  const size_t w = static_cast<size_t>(width);
  // A line across: this many changed pixels in one row; down: in one
  // column, of those no line across took.
  const int rowPixels = std::max(64, width / 8), columnPixels = std::max(32, height / 4);
  auto changedAt = [&](size_t i) { return next_[i] != shown_[i]; };
  // Lines across, rows next to each other together.
  int open = -1;  // images_[open] takes the next line row, if it may
  for (int y = 0; y < height; ++y) {
    if (!rowChanged_[static_cast<size_t>(y)]) continue;
    const int first = rowFirst_[static_cast<size_t>(y)], last = rowLast_[static_cast<size_t>(y)];
    if (last - first + 1 < rowPixels) continue;
    const size_t at = static_cast<size_t>(y) * w;
    int count = 0;
    for (int x = first; x <= last; ++x) count += changedAt(at + static_cast<size_t>(x));
    if (count < rowPixels) continue;
    for (int x = first; x <= last; ++x) {
      if (changedAt(at + static_cast<size_t>(x))) claimed_[at + static_cast<size_t>(x)] = 1;
    }
    const int left = first, right = last + 1;
    if (open >= 0) {
      Line& line = images_[static_cast<size_t>(open)];
      if (line.bottom == y) {
        line.left = std::min(line.left, left);
        line.right = std::max(line.right, right);
        line.bottom = y + 1;
        continue;
      }
    }
    open = static_cast<int>(images_.size());
    images_.push_back({left, y, right, y + 1, 1});
  }
  // Lines down among what is left: changed pixels a column, and from which
  // row to which.
  columnCount_.assign(w, 0);
  columnTop_.assign(w, height);
  columnBottom_.assign(w, -1);
  int left = width, right = -1;
  for (int y = 0; y < height; ++y) {
    if (!rowChanged_[static_cast<size_t>(y)]) continue;
    const size_t at = static_cast<size_t>(y) * w;
    const int first = rowFirst_[static_cast<size_t>(y)], last = rowLast_[static_cast<size_t>(y)];
    for (int x = first; x <= last; ++x) {
      const size_t i = at + static_cast<size_t>(x);
      if (!changedAt(i) || claimed_[i]) continue;
      ++columnCount_[static_cast<size_t>(x)];
      columnTop_[static_cast<size_t>(x)] = std::min(columnTop_[static_cast<size_t>(x)], y);
      columnBottom_[static_cast<size_t>(x)] = y;
    }
    left = std::min(left, first);
    right = std::max(right, last);
  }
  open = -1;
  for (int x = left; x <= right; ++x) {
    if (columnCount_[static_cast<size_t>(x)] < columnPixels) continue;
    const int top = columnTop_[static_cast<size_t>(x)], bottom = columnBottom_[static_cast<size_t>(x)] + 1;
    for (int y = top; y < bottom; ++y) {
      const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
      if (rowChanged_[static_cast<size_t>(y)] && changedAt(i) && !claimed_[i]) claimed_[i] = 2;
    }
    if (open >= 0) {
      Line& line = images_[static_cast<size_t>(open)];
      if (line.right == x) {
        line.right = x + 1;
        line.top = std::min(line.top, top);
        line.bottom = std::max(line.bottom, bottom);
        continue;
      }
    }
    open = static_cast<int>(images_.size());
    images_.push_back({x, top, x + 1, bottom, 2});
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
    } else if (sixel) {
      // Marked from the changed pixels no line took (AppendSixelChanges).
      const uint8_t* cells = &sixelMarks_[static_cast<size_t>(row) * static_cast<size_t>(columns)];
      std::copy(cells, cells + columns, marked.begin());
      end = sixelEnds_[static_cast<size_t>(row)];
    } else {
      for (int y = row * cellHeight; y < rowEnd; ++y) {
        if (!rowChanged_[static_cast<size_t>(y)]) continue;
        const uint8_t* next = &next_[static_cast<size_t>(y) * w];
        const uint8_t* shown = &shown_[static_cast<size_t>(y) * w];
        const uint8_t* claimed = &claimed_[static_cast<size_t>(y) * w];
        bool any = false;
        for (int x = rowFirst_[static_cast<size_t>(y)]; x <= rowLast_[static_cast<size_t>(y)]; ++x) {
          if (next[x] != shown[x] && !claimed[x]) {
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
