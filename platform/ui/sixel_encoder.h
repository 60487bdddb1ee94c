// A picture of paint values as one sixel image (DEC's six-pixel bands):
// each pixel is left as the terminal has it (0), painted white (1) or
// black (2). Pixels left alone are transparent, so an image of only the
// pixels that changed updates a picture already shown in place. Runs of four
// or more equal sixels go as "!count".
#pragma once

#include <cstdint>
#include <string>

namespace sixel_encoder {

enum Paint : uint8_t { kLeave = 0, kWhite = 1, kBlack = 2 };

// paints: height rows of width values. Appends the whole device control
// string, which draws at the cursor.
void Append(std::string& out, const uint8_t* paints, int width, int height);

}  // namespace sixel_encoder
