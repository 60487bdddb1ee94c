#include "platform/ui/sixel_encoder.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sixel_encoder {

namespace {

constexpr int kBand = 6;  // pixel rows in one line of sixels

void AppendNumber(std::string& out, int value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<size_t>(n));
}

// One colour's sixels of a band, nothing for the columns after its last.
void AppendLine(std::string& out, const uint8_t* sixels, int width) {
  int end = width;
  while (end > 0 && sixels[end - 1] == 0) --end;
  for (int x = 0; x < end;) {
    int run = 1;
    while (x + run < end && sixels[x + run] == sixels[x]) ++run;
    char ch = static_cast<char>('?' + sixels[x]);
    if (run >= 4) {
      out.push_back('!');
      AppendNumber(out, run);
      out.push_back(ch);
    } else {
      out.append(static_cast<size_t>(run), ch);
    }
    x += run;
  }
}

}  // namespace

void Append(std::string& out, const uint8_t* paints, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // Colour 0 white, colour 1 black; pixels without a colour stay as they are.
  out += "\x1bP0;1q\"1;1;";
  AppendNumber(out, width);
  out.push_back(';');
  AppendNumber(out, height);
  out += "#0;2;100;100;100#1;2;0;0;0";
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> white(w), black(w);
  for (int top = 0; top < height; top += kBand) {
    std::fill(white.begin(), white.end(), 0);
    std::fill(black.begin(), black.end(), 0);
    bool anyWhite = false, anyBlack = false;
    for (int i = 0; i < kBand && top + i < height; ++i) {
      const uint8_t* row = paints + static_cast<size_t>(top + i) * w;
      const uint8_t bit = static_cast<uint8_t>(1 << i);
      for (size_t x = 0; x < w; ++x) {
        if (row[x] == kWhite) {
          white[x] |= bit;
          anyWhite = true;
        } else if (row[x] == kBlack) {
          black[x] |= bit;
          anyBlack = true;
        }
      }
    }
    if (top > 0) out.push_back('-');
    if (anyWhite && anyBlack) {
      // The colour of more columns goes first over the other's pixels too,
      // which the other paints over after it: its runs are not cut by them.
      size_t whites = 0, blacks = 0;
      for (size_t x = 0; x < w; ++x) {
        whites += white[x] != 0;
        blacks += black[x] != 0;
      }
      std::vector<uint8_t>& under = whites >= blacks ? white : black;
      const std::vector<uint8_t>& over = whites >= blacks ? black : white;
      for (size_t x = 0; x < w; ++x) under[x] = static_cast<uint8_t>(under[x] | over[x]);
      out += whites >= blacks ? "#0" : "#1";
      AppendLine(out, under.data(), width);
      out.push_back('$');
      out += whites >= blacks ? "#1" : "#0";
      AppendLine(out, over.data(), width);
    } else if (anyWhite) {
      out += "#0";
      AppendLine(out, white.data(), width);
    } else if (anyBlack) {
      out += "#1";
      AppendLine(out, black.data(), width);
    }
  }
  out += "\x1b\\";
}

}  // namespace sixel_encoder
