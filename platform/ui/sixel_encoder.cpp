/*
 * Turns rows of paint values into a sixel escape sequence, choosing for the bands the order of
 * colours that costs the fewest bytes. Reset clears two bit planes, one for white and one for
 * black, holding a byte for each column of each band, and SetRow ORs rows into them. Plan measures
 * the candidate lines and records the cheapest way through the bands, which Size counts and Append
 * writes out. Both call Plan themselves, and it works again only after Reset or SetRow has dropped
 * the old plan. The byte counts in Plan and Size must stay in step with what Append emits.
 */
#include "platform/ui/sixel_encoder.h"

#include <algorithm>
#include <cstring>

namespace sixel_encoder {

namespace {

constexpr char kWhiteColour[] = ";2;100;100;100";
constexpr char kBlackColour[] = ";2;0;0;0";

// Must agree with AppendNumber for the size sums to hold: 0 counts as one digit, 640 as three.
// Values are expected not to be negative.
int Digits(int value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

void AppendNumber(std::string& out, int value) {
  // Filled from the back, since the digits come out lowest first; twelve bytes are room enough for
  // the ten digits of the largest int.
  char text[12];
  char* end = text + sizeof text;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  out.append(at, static_cast<size_t>(end - at));
}

// The bytes of a run of one sixel: as it is up to three times, else "!count".
size_t RunSize(int run) { return run <= 3 ? static_cast<size_t>(run) : static_cast<size_t>(2 + Digits(run)); }

// Which sixels a line paints: every painted pixel, the white ones, the black ones.
enum Which { kAll, kWhites, kBlacks };

template <Which which>
inline uint8_t SixelAt(const uint8_t* white, const uint8_t* black, int x) {
  if constexpr (which == kAll) return static_cast<uint8_t>(white[x] | black[x]);
  if constexpr (which == kWhites) return white[x];
  return black[x];
}

// Tests eight columns in one comparison, the memcpy allowing any alignment. It reads up to column
// x + 7, so the caller must keep x + 8 within the row.
template <Which which>
inline bool EightEmpty(const uint8_t* white, const uint8_t* black, int x) {
  uint64_t a = 0, b = 0;
  if constexpr (which != kBlacks) std::memcpy(&a, white + x, 8);
  if constexpr (which != kWhites) std::memcpy(&b, black + x, 8);
  return (a | b) == 0;
}

// One line of sixels up to end (past its last painted column): its bytes,
// and written out when out is given.
template <Which which>
size_t Line(const uint8_t* white, const uint8_t* black, int end, std::string* out) {
  // Measuring and writing share this loop, so the size Plan compares is the size Append produces.
  // Twelve equal sixels cost 4 bytes ("!12" and the character), while three cost 3 written out.
  size_t size = 0;
  for (int x = 0; x < end;) {
    const uint8_t sixel = SixelAt<which>(white, black, x);
    int next = x + 1;
    if (sixel == 0) {
      // Stretches of nothing, eight columns at a time.
      while (next + 8 <= end && EightEmpty<which>(white, black, next)) next += 8;
    }
    while (next < end && SixelAt<which>(white, black, next) == sixel) ++next;
    const int run = next - x;
    size += RunSize(run);
    if (out) {
      // The data character is '?' plus the column's six bits, from '?' for nothing painted to '~'
      // for 63, all six pixels.
      const char ch = static_cast<char>('?' + sixel);
      if (run <= 3) {
        out->append(static_cast<size_t>(run), ch);
      } else {
        out->push_back('!');
        AppendNumber(*out, run);
        out->push_back(ch);
      }
    }
    x = next;
  }
  return size;
}

size_t LineOf(Which which, const uint8_t* white, const uint8_t* black, int end, std::string* out) {
  switch (which) {
    case kAll:
      return Line<kAll>(white, black, end, out);
    case kWhites:
      return Line<kWhites>(white, black, end, out);
    default:
      return Line<kBlacks>(white, black, end, out);
  }
}

// Past the last column with a sixel.
int EndOf(const uint8_t* sixels, int width) {
  int end = width;
  // Whole words go first, then single columns. With width 20 and only column 2 painted, columns
  // 12-19 and 4-11 are skipped, then the last loop steps end from 4 to 3. An empty row gives 0.
  while (end >= 8) {
    uint64_t word;
    std::memcpy(&word, sixels + end - 8, 8);
    if (word != 0) break;
    end -= 8;
  }
  while (end > 0 && sixels[end - 1] == 0) --end;
  return end;
}

}  // namespace

void Image::Reset(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Rounded up, so a last band only partly filled with rows still gets its bytes.
  bands_ = (height_ + kBand - 1) / kBand;
  const size_t size = static_cast<size_t>(bands_) * static_cast<size_t>(width_);
  white_.assign(size, 0);
  black_.assign(size, 0);
  planned_ = false;
}

// Bits are only ever added, so painting a row a second time after one Reset merges both paints
// instead of replacing the first. y must lie in [0, height_). With six rows to a band, row 8 goes
// into band 1 as bit 2.
void Image::SetRow(int y, const uint8_t* paints) {
  uint8_t* white = &white_[static_cast<size_t>(y / kBand) * static_cast<size_t>(width_)];
  uint8_t* black = &black_[static_cast<size_t>(y / kBand) * static_cast<size_t>(width_)];
  const int shift = y % kBand;
  for (int x = 0; x < width_; ++x) {
    const uint8_t paint = paints[x];
    white[x] = static_cast<uint8_t>(white[x] | (paint == kWhite) << shift);
    black[x] = static_cast<uint8_t>(black[x] | (paint == kBlack) << shift);
  }
  planned_ = false;
}

void Image::Plan() {
  if (planned_) return;
  planned_ = true;
  // The shortest way through the bands, by the colour the last line was in
  // (0: none yet): a line in another colour than the one before costs its
  // selection ("#n").
  constexpr size_t kNever = static_cast<size_t>(-1) / 4;
  // Two bytes hold only while the register numbers in Append are single digits.
  constexpr size_t kSelect = 2;
  lines_.assign(static_cast<size_t>(bands_) * 3, kNone);
  from_.assign(static_cast<size_t>(bands_) * 3, 0);
  // best[s] is the fewest bytes so far with colour s selected last. Only "none yet" is reachable
  // at the start; kNever is a quarter of the range, so that adding a line's size to it cannot wrap
  // round.
  size_t best[3] = {0, kNever, kNever};
  used_[kWhite] = used_[kBlack] = false;
  for (int band = 0; band < bands_; ++band) {
    const uint8_t* white = &white_[static_cast<size_t>(band) * static_cast<size_t>(width_)];
    const uint8_t* black = &black_[static_cast<size_t>(band) * static_cast<size_t>(width_)];
    const int whiteEnd = EndOf(white, width_), blackEnd = EndOf(black, width_);
    Lines* lines = &lines_[static_cast<size_t>(band) * 3];
    uint8_t* from = &from_[static_cast<size_t>(band) * 3];
    // An empty band costs nothing and keeps the selected colour, so each state simply carries over
    // from itself.
    size_t next[3] = {best[0], best[1], best[2]};
    for (uint8_t state = 0; state < 3; ++state) from[state] = state;
    if (whiteEnd == 0 && blackEnd == 0) {
      for (uint8_t state = 0; state < 3; ++state) lines[state] = kNone;
      continue;
    }
    used_[kWhite] = used_[kWhite] || whiteEnd > 0;
    used_[kBlack] = used_[kBlack] || blackEnd > 0;
    // Once a band has been painted some colour is selected, so the "none yet" state cannot be
    // reached again.
    next[0] = kNever;
    // The cheapest way into a band that ends in colour last, from the state
    // before, first in colour first.
    auto arrive = [&](uint8_t last, uint8_t first, size_t size, Lines how) {
      for (uint8_t state = 0; state < 3; ++state) {
        if (best[state] >= kNever) continue;
        const size_t total = best[state] + size + (state == first ? 0 : kSelect);
        if (total < next[last]) {
          next[last] = total;
          lines[last] = how;
          from[last] = state;
        }
      }
    };
    next[kWhite] = next[kBlack] = kNever;
    if (blackEnd == 0) {
      arrive(kWhite, kWhite, Line<kWhites>(white, black, whiteEnd, nullptr), kWhiteOnly);
    } else if (whiteEnd == 0) {
      arrive(kBlack, kBlack, Line<kBlacks>(white, black, blackEnd, nullptr), kBlackOnly);
    } else {
      // Painting both colours' pixels in the first colour can be shorter, as the second line
      // covers its own pixels afterwards. Ten full columns with the sixth black take 4 bytes as
      // one run ("!10~"), but 7 as whites alone ("!5~?!4~").
      const size_t all = Line<kAll>(white, black, std::max(whiteEnd, blackEnd), nullptr);
      const size_t whites = Line<kWhites>(white, black, whiteEnd, nullptr);
      const size_t blacks = Line<kBlacks>(white, black, blackEnd, nullptr);
      // The second line: '$', its colour selected, its sixels.
      arrive(kBlack, kWhite, std::min(all, whites) + 1 + kSelect + blacks, all < whites ? kAllWhiteThenBlack : kWhiteThenBlack);
      arrive(kWhite, kBlack, std::min(all, blacks) + 1 + kSelect + whites, all < blacks ? kAllBlackThenWhite : kBlackThenWhite);
    }
    // For example, a first band of 10 white bytes gives best[kWhite] = 12. If the next has whites
    // 4, blacks 6 and all 8, ending in black costs 12 + 4 + 1 + 2 + 6 = 25, and ending in white
    // costs 12 + 2 + 6 + 1 + 2 + 4 = 27, as black must be selected first.
    std::copy(next, next + 3, best);
  }
  // A picture with nothing painted ends in state 0 at cost 0, leaving only the band separators in
  // the body.
  last_ = static_cast<uint8_t>(std::min_element(best, best + 3) - best);
  body_ = best[last_] + static_cast<size_t>(std::max(bands_ - 1, 0));  // and a '-' between bands
}

// Counts exactly what Append would write for the same onlyUsed, without building the string.
size_t Image::Size(bool onlyUsed) {
  Plan();
  const bool white = !onlyUsed || used_[kWhite], black = !onlyUsed || used_[kBlack];
  size_t size = 11 + static_cast<size_t>(Digits(width_) + 1 + Digits(height_));  // ESC P 0;1q "1;1;w;h
  if (white) size += 2 + sizeof kWhiteColour - 1;
  if (black) size += 2 + sizeof kBlackColour - 1;
  return size + body_ + 2;  // ESC backslash
}

void Image::Append(std::string& out, bool onlyUsed) {
  Plan();
  const bool white = !onlyUsed || used_[kWhite], black = !onlyUsed || used_[kBlack];
  // The registers: white 0 and black 1, or the one colour painted as 0.
  const char registers[3] = {'0', '0', white ? '1' : '0'};
  // The 1 before 'q' makes the terminal leave unpainted pixels as they are; the "1;1" after the
  // quote asks for square pixels.
  out += "\x1bP0;1q\"1;1;";
  AppendNumber(out, width_);
  out.push_back(';');
  AppendNumber(out, height_);
  if (white) {
    out.push_back('#');
    out.push_back(registers[kWhite]);
    out += kWhiteColour;
  }
  if (black) {
    out.push_back('#');
    out.push_back(registers[kBlack]);
    out += kBlackColour;
  }
  // The bands' ways, from the last band back to the first.
  std::vector<Lines>& ways = ways_;
  ways.assign(static_cast<size_t>(bands_), kNone);
  // Plan stored only each state's predecessor, so the way has to be read backwards from the
  // cheapest final state before the bands can be written in order.
  uint8_t state = last_;
  for (int band = bands_ - 1; band >= 0; --band) {
    ways[static_cast<size_t>(band)] = lines_[static_cast<size_t>(band) * 3 + state];
    state = from_[static_cast<size_t>(band) * 3 + state];
  }
  // No colour counts as selected at first, so the first painted line always emits its "#n",
  // matching the kSelect Plan charges for leaving state 0.
  uint8_t selected = 0;
  auto line = [&](uint8_t colour, Which which, const uint8_t* whites, const uint8_t* blacks, int end) {
    if (selected != colour) {
      out.push_back('#');
      out.push_back(registers[colour]);
      selected = colour;
    }
    LineOf(which, whites, blacks, end, &out);
  };
  for (int band = 0; band < bands_; ++band) {
    // Sent for empty bands too, since it is what moves the terminal down to the next band.
    if (band > 0) out.push_back('-');
    const uint8_t* whites = &white_[static_cast<size_t>(band) * static_cast<size_t>(width_)];
    const uint8_t* blacks = &black_[static_cast<size_t>(band) * static_cast<size_t>(width_)];
    const int whiteEnd = EndOf(whites, width_), blackEnd = EndOf(blacks, width_), end = std::max(whiteEnd, blackEnd);
    switch (ways[static_cast<size_t>(band)]) {
      case kNone:
        break;
      case kWhiteOnly:
        line(kWhite, kWhites, whites, blacks, whiteEnd);
        break;
      case kBlackOnly:
        line(kBlack, kBlacks, whites, blacks, blackEnd);
        break;
      case kAllWhiteThenBlack:
      case kWhiteThenBlack:
        // The combined line has to run to the further of the two ends, as it also covers the other
        // colour's pixels; '$' then returns to the band's left edge for the line painted over it.
        line(kWhite, ways[static_cast<size_t>(band)] == kWhiteThenBlack ? kWhites : kAll, whites, blacks,
             ways[static_cast<size_t>(band)] == kWhiteThenBlack ? whiteEnd : end);
        out.push_back('$');
        line(kBlack, kBlacks, whites, blacks, blackEnd);
        break;
      case kAllBlackThenWhite:
      case kBlackThenWhite:
        line(kBlack, ways[static_cast<size_t>(band)] == kBlackThenWhite ? kBlacks : kAll, whites, blacks,
             ways[static_cast<size_t>(band)] == kBlackThenWhite ? blackEnd : end);
        out.push_back('$');
        line(kWhite, kWhites, whites, blacks, whiteEnd);
        break;
    }
  }
  out += "\x1b\\";
}

// Encodes a whole picture in one call, its rows packed width bytes apart. Both colours are defined
// even if unused, and an empty size appends nothing.
void Append(std::string& out, const uint8_t* paints, int width, int height) {
  if (width <= 0 || height <= 0) return;
  Image image;
  image.Reset(width, height);
  for (int y = 0; y < height; ++y) image.SetRow(y, paints + static_cast<size_t>(y) * static_cast<size_t>(width));
  image.Append(out, false);
}

}  // namespace sixel_encoder
