// A picture of paint values in the kitty graphics protocol: a PNG (one bit a
// pixel, or two with a transparent colour for pixels left as they are) in
// base64, in escape sequences of at most 4096 bytes of data each. An image is
// sent whole and placed at the cursor, with the cursor left where it was; a
// change edits a rectangle of the image already shown, blending the new
// pixels over it, or overwriting it (so that transparent pixels make a hole
// through which the terminal's text shows). Every command asks the terminal
// not to answer.
#pragma once

#include <cstdint>
#include <string>

namespace kitty_encoder {

// Asks whether the terminal has the protocol: a terminal that does answers
// "ESC _ G i=31 ; OK ESC \"; others ignore it.
constexpr char kQuery[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
// Whether bytes hold that answer.
bool AnswerSaysYes(const std::string& bytes);

// paints as the sixel encoder's: 0 leave, 1 white, 2 black.
void AppendImage(std::string& out, int id, const uint8_t* paints, int width, int height);
void AppendEdit(std::string& out, int id, int x, int y, const uint8_t* paints, int width, int height,
                bool overwrite = false);
// The image and its placements gone.
void AppendDelete(std::string& out, int id);

// The PNG alone (for tests): empty if it cannot be made.
std::string Png(const uint8_t* paints, int width, int height);

}  // namespace kitty_encoder
