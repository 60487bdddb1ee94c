#include "platform/devices/console_model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

ConsoleModel::ConsoleModel() { std::memset(cells_, ' ', sizeof cells_); }

void ConsoleModel::Clear() {
  std::memset(cells_, ' ', sizeof cells_);
  cursorRow_ = 0;
  cursorColumn_ = 0;
  ++changes_;
  ++clears_;
  dirtyRows_ = (1u << kRows) - 1;
  NoteAllWritten();
  learnBroken_ = true;
}

void ConsoleModel::NoteAllWritten() {
  if (!trackWritten_) return;
  std::memset(written_, 1, sizeof written_);
  writtenRows_ = (1u << kRows) - 1;
}

void ConsoleModel::TrackWritten(bool on) {
  if (trackWritten_ == on) return;
  trackWritten_ = on;
  std::memset(written_, 0, sizeof written_);
  writtenRows_ = 0;
}

void ConsoleModel::ForgetWritten() {
  for (int row = 0; row < kRows; ++row) {
    if (writtenRows_ & (1u << row)) std::memset(written_[row], 0, kColumns);
  }
  writtenRows_ = 0;
}

void ConsoleModel::LineFeed() {
  // LF on this console is CR LF.
  cursorColumn_ = 0;
  if (cursorRow_ < kRows - 1) {
    ++cursorRow_;
    return;
  }
  std::memmove(cells_[0], cells_[1], sizeof cells_ - kColumns);
  std::memset(cells_[kRows - 1], ' ', kColumns);
  ++changes_;
  ++scrolls_;
  learnBroken_ = true;
  dirtyRows_ = (1u << kRows) - 1;
  NoteAllWritten();
}

namespace {
// The bytes the console writes as characters: all but the control bytes it
// acts on, ESC and NUL.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int ch = 0; ch < 256; ++ch) {
      plain[ch] = ch > '\r' ? ch != 0x1b
                             : (ch != 0 && ch != '\a' && ch != '\b' && ch != '\t' && ch != '\n' && ch != '\r');
    }
  }
};
constexpr PlainBytes kPlainBytes;
inline bool IsPlain(uint8_t ch) { return kPlainBytes.plain[ch]; }

// The first byte from p below 0Eh or an ESC (the bytes that may not be
// plain), looked for sixteen or eight bytes at a time; end - p is less than
// eight where none was found.
inline const uint8_t* NextMarked(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i thirteen = _mm_set1_epi8(0x0d);
  const __m128i escape = _mm_set1_epi8(0x1b);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(bytes, thirteen), bytes);
    unsigned marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(bytes, escape))));
    if (marked) return p + __builtin_ctz(marked);
    p += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t below = (word - kOnes * 0x0e) & ~word & kHighs;
    uint64_t escape = word ^ (kOnes * 0x1b);
    uint64_t escapes = (escape - kOnes) & ~escape & kHighs;
    uint64_t marked = below | escapes;
    // The lowest byte so marked is always one of them.
    if (marked) return p + (__builtin_ctzll(marked) >> 3);
    p += 8;
  }
  return p;
}

// Copies count bytes (1 to a row's worth) from run over cells; true when
// any of them was not there already. Runs are short: words are compared as
// they are copied, the last one overlapping the one before.
inline bool CopyOver(uint8_t* cells, const uint8_t* run, size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    __m128i differ = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
      __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
      __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i));
      differ = _mm_or_si128(differ, _mm_xor_si128(now, want));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), want);
    }
    if (i < count) {
      __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + count - 16));
      __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + count - 16));
      differ = _mm_or_si128(differ, _mm_xor_si128(now, want));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + count - 16), want);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xffff;
  }
#endif
  if (count >= 8) {
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t now, want;
      std::memcpy(&now, cells + i, 8);
      std::memcpy(&want, run + i, 8);
      differ |= now ^ want;
      std::memcpy(cells + i, &want, 8);
    }
    if (i < count) {
      uint64_t now, want;
      std::memcpy(&now, cells + count - 8, 8);
      std::memcpy(&want, run + count - 8, 8);
      differ |= now ^ want;
      std::memcpy(cells + count - 8, &want, 8);
    }
    return differ != 0;
  }
  if (count >= 4) {
    uint32_t nowHead, nowTail, wantHead, wantTail;
    std::memcpy(&nowHead, cells, 4);
    std::memcpy(&nowTail, cells + count - 4, 4);
    std::memcpy(&wantHead, run, 4);
    std::memcpy(&wantTail, run + count - 4, 4);
    std::memcpy(cells, &wantHead, 4);
    std::memcpy(cells + count - 4, &wantTail, 4);
    return ((nowHead ^ wantHead) | (nowTail ^ wantTail)) != 0;
  }
  uint8_t differ = 0;
  for (size_t i = 0; i < count; ++i) {
    differ |= static_cast<uint8_t>(cells[i] ^ run[i]);
    cells[i] = run[i];
  }
  return differ != 0;
}

// Where the run of plain bytes from p ends: each marked byte is looked at
// alone, the last few bytes one by one.
const uint8_t* PlainRunEnd(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    p = NextMarked(p, end);
    if (end - p >= 8) {
      if (!IsPlain(*p)) return p;
      ++p;  // a control byte the console shows
      continue;
    }
    while (p < end && IsPlain(*p)) ++p;
    return p;
  }
}

}  // namespace

namespace {
// Bits from to to - 1 of a 64-bit word (0 <= from < to <= 64).
inline uint64_t Bits(int from, int to) {
  uint64_t high = to == 64 ? ~0ull : (1ull << to) - 1;
  return high & ~((1ull << from) - 1);
}
}  // namespace

void ConsoleModel::Cover(int row, int column, size_t count) {
  // count cells from column (within the row): a cell written twice breaks the shape.
  int end = column + static_cast<int>(count);
  for (int word = column >> 6; word <= (end - 1) >> 6; ++word) {
    int from = column > word * 64 ? column - word * 64 : 0;
    int to = end < (word + 1) * 64 ? end - word * 64 : 64;
    uint64_t bits = Bits(from, to);
    if (covered_[row][word] & bits) learnBroken_ = true;
    covered_[row][word] |= bits;
  }
}

void ConsoleModel::NoteText(const uint8_t* run, size_t count) {
  size_t at = static_cast<size_t>(run - learnBase_);
  size_t end = at + count < kMaxShapeBytes ? at + count : kMaxShapeBytes;
  while (at < end) {
    size_t word = at / 16, from = at % 16, to = end - word * 16 < 16 ? end - word * 16 : 16;
    learning_->text[word] = static_cast<uint16_t>(learning_->text[word] | Bits(static_cast<int>(from), static_cast<int>(to)));
    at = word * 16 + to;
  }
}

void ConsoleModel::PlanRun(const uint8_t* run, size_t count) {
  Shape& shape = *learning_;
  if (shape.runCount == Shape::kPlanRuns) {
    shape.planned = false;
    return;
  }
  size_t at = static_cast<size_t>(run - learnBase_);
  bool own = run >= learnBase_ && at < learnLength_;
  shape.runs[shape.runCount++] = {own ? static_cast<uint16_t>(at) : Shape::kPlanBlank, static_cast<uint8_t>(cursorRow_),
                                  static_cast<uint8_t>(cursorColumn_), static_cast<uint8_t>(count)};
}

namespace {
const uint8_t kBlankRow[ConsoleModel::kColumns] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}  // namespace

bool ConsoleModel::Apply(const Shape& shape, const char* bytes) {
  if (!shape.planned || !shape.repeatable || parse_ != Parse::Text || trackWritten_ || cursorRow_ != shape.startRow ||
      cursorColumn_ != shape.startColumn) {
    return false;
  }
  const uint8_t* from = reinterpret_cast<const uint8_t*>(bytes);
  for (int i = 0; i < shape.runCount; ++i) {
    const Shape::Run& run = shape.runs[i];
    const uint8_t* source = run.byteAt == Shape::kPlanBlank ? kBlankRow : from + run.byteAt;
    if (CopyOver(&cells_[run.row][run.column], source, run.count)) {
      ++changes_;
      dirtyRows_ |= 1u << run.row;
    }
  }
  bells_ += shape.bells;
  return true;
}

void ConsoleModel::WriteLearning(const char* bytes, size_t count, Shape& shape) {
  shape.planned = count < Shape::kPlanBlank;
  shape.runCount = 0;
  learnLength_ = count;
  std::memset(shape.text, 0, std::min(sizeof shape.text, (count + 15) / 16 * sizeof shape.text[0]));
  int row = cursorRow_, column = cursorColumn_;
  bool text = parse_ == Parse::Text;
  uint64_t bells = bells_;
  std::memset(covered_, 0, sizeof covered_);
  learnBroken_ = false;
  learning_ = &shape;
  learnBase_ = reinterpret_cast<const uint8_t*>(bytes);
  Write(bytes, count);
  learning_ = nullptr;
  shape.bells = bells_ - bells;
  shape.startRow = row;
  shape.startColumn = column;
  shape.repeatable = !learnBroken_ && text && parse_ == Parse::Text && row == cursorRow_ && column == cursorColumn_ &&
                     !trackWritten_ && count <= kMaxShapeBytes;
}

void ConsoleModel::Put(uint8_t ch) {
  if (learning_) {
    Cover(cursorRow_, cursorColumn_, 1);
    if (ch == ' ') PlanRun(kBlankRow, 1);
    else learning_->planned = false;
  }
  if (trackWritten_) {
    written_[cursorRow_][cursorColumn_] = 1;
    writtenRows_ |= 1u << cursorRow_;
  }
  uint8_t& cell = cells_[cursorRow_][cursorColumn_];
  if (cell != ch) {
    cell = ch;
    ++changes_;
    dirtyRows_ |= 1u << cursorRow_;
  }
  // Writing the last column moves the cursor to the start of the next row at
  // once, scrolling at the bottom: a line of exactly 80 characters followed
  // by a line feed leaves one row empty.
  if (++cursorColumn_ == kColumns) LineFeed();
}

void ConsoleModel::PutRun(const uint8_t* run, size_t count) {
  // Nearly every run ends within its row: one pass, no line feed.
  for (;;) {
    size_t room = static_cast<size_t>(kColumns - cursorColumn_);
    size_t n = count < room ? count : room;
    uint8_t* cells = &cells_[cursorRow_][cursorColumn_];
    if (learning_) {
      Cover(cursorRow_, cursorColumn_, n);
      PlanRun(run, n);  // a tab's blanks are none of the bytes: blank
    }
    if (trackWritten_) {
      std::memset(&written_[cursorRow_][cursorColumn_], 1, n);
      writtenRows_ |= 1u << cursorRow_;
    }
    if (CopyOver(cells, run, n)) {
      ++changes_;
      dirtyRows_ |= 1u << cursorRow_;
    }
    cursorColumn_ += static_cast<int>(n);
    if (cursorColumn_ == kColumns) LineFeed();
    count -= n;
    if (count == 0) return;
    run += n;
  }
}

// ESC [ came: a control sequence's parameters follow.
void ConsoleModel::StartSequence() {
  parse_ = Parse::Csi;
  paramCount_ = 0;
  paramSeen_ = false;
  privateMarker_ = false;
  params_[0] = 0;
}

// A digit or a ';' of a control sequence's parameters; false for any other byte.
inline bool ConsoleModel::TakeParameterByte(uint8_t ch) {
  if (ch >= '0' && ch <= '9') {
    if (paramCount_ == 0) paramCount_ = 1;
    int& value = params_[paramCount_ - 1];
    if (value < 10000) value = value * 10 + (ch - '0');
    paramSeen_ = true;
    return true;
  }
  if (ch == ';') {
    if (paramCount_ == 0) paramCount_ = 1;
    if (paramCount_ < 4) params_[paramCount_++] = 0;
    return true;
  }
  return false;
}

void ConsoleModel::EndSequence(uint8_t final) {
  if (privateMarker_) return;
  if (final == 'J' && paramCount_ >= 1 && params_[0] == 2) {
    Clear();
  } else if (final == 'K' && (paramCount_ == 0 || params_[0] == 0)) {
    // Erase from the cursor to the end of its row; the cursor stays.
    uint8_t* cells = &cells_[cursorRow_][cursorColumn_];
    size_t n = static_cast<size_t>(kColumns - cursorColumn_);
    if (learning_) {
      Cover(cursorRow_, cursorColumn_, n);
      PlanRun(kBlankRow, n);
    }
    if (trackWritten_) {
      std::memset(&written_[cursorRow_][cursorColumn_], 1, n);
      writtenRows_ |= 1u << cursorRow_;
    }
    if (std::memcmp(cells, kBlankRow, n) != 0) {
      std::memset(cells, ' ', n);
      ++changes_;
      dirtyRows_ |= 1u << cursorRow_;
    }
  } else if (final == 'H' || final == 'f') {
    int row = paramCount_ >= 1 && params_[0] > 0 ? params_[0] : 1;
    int column = paramCount_ >= 2 && params_[1] > 0 ? params_[1] : 1;
    if (row > kRows) row = kRows;
    if (column > kColumns) column = kColumns;
    cursorRow_ = row - 1;
    cursorColumn_ = column - 1;
  }
}

void ConsoleModel::Write(const char* bytes, size_t count) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + count;
  while (p < end) {
    uint8_t ch = *p++;
    switch (parse_) {
      case Parse::Text:
        if (IsPlain(ch)) {
          // The run of plain characters this one starts goes in at once.
          const uint8_t* run = p - 1;
          p = PlainRunEnd(p, end);
          if (learning_) NoteText(run, static_cast<size_t>(p - run));
          PutRun(run, static_cast<size_t>(p - run));
          break;
        }
        switch (ch) {
          case '\r': cursorColumn_ = 0; break;
          case '\n': LineFeed(); break;
          case '\b': if (cursorColumn_ > 0) --cursorColumn_; break;
          case '\a': ++bells_; break;
          case '\t': {
            // Blanks up to the next multiple of 8, never past the row's end.
            static const uint8_t kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            PutRun(kBlanks, static_cast<size_t>(8 - cursorColumn_ % 8));
            break;
          }
          case 0x1b:
            if (p < end && *p == '[') {
              // A control sequence: its parameters are taken here, and
              // its final byte when it follows them at once; anything
              // else that ends it as any other byte.
              ++p;
              StartSequence();
              while (p < end && TakeParameterByte(*p)) ++p;
              if (p < end && *p >= 0x40 && *p <= 0x7e) {
                parse_ = Parse::Text;
                EndSequence(*p++);
              }
            } else {
              parse_ = Parse::Escape;
            }
            break;
          case 0: Put(' '); break;
          default: break;  // not reached: the other bytes are plain
        }
        break;
      case Parse::Escape:
        if (ch == '[') {
          StartSequence();
        } else if (ch == ']') {
          parse_ = Parse::Osc;  // ended by BEL or ESC backslash; ignored
        } else if (ch >= 0x20 && ch <= 0x2f) {
          parse_ = Parse::EscapeIntermediate;  // ESC ( B and the like
        } else if (ch == 0x1b) {
          parse_ = Parse::Escape;
        } else {
          parse_ = Parse::Text;  // a two-byte sequence: ignored
        }
        break;
      case Parse::EscapeIntermediate:
        if (ch >= 0x30 && ch <= 0x7e) parse_ = Parse::Text;
        else if (ch == 0x1b) parse_ = Parse::Escape;
        else if (ch < 0x20) parse_ = Parse::Text;
        break;
      case Parse::Osc:
        if (ch == '\a') parse_ = Parse::Text;
        else if (ch == 0x1b) parse_ = Parse::OscEscape;
        break;
      case Parse::OscEscape:
        parse_ = ch == '\\' ? Parse::Text : Parse::Osc;
        break;
      case Parse::Csi:
        if (TakeParameterByte(ch)) break;
        if (ch >= 0x3c && ch <= 0x3f) {
          privateMarker_ = true;
        } else if (ch >= 0x40 && ch <= 0x7e) {
          EndSequence(ch);
          parse_ = Parse::Text;
        } else if (ch == 0x1b) {
          parse_ = Parse::Escape;  // a cut-off sequence, and a new one
        } else if (ch < 0x20 || ch > 0x7e) {
          parse_ = Parse::Text;  // a broken sequence ends here
        }
        break;
    }
  }
}
