/*
 * Turns pictures of one byte per pixel into kitty graphics protocol commands. Png packs the pixels
 * into a palette PNG in memory. AppendImage and AppendEdit put their own command keys before that
 * PNG and pass both to AppendBase64Commands, which splits them into escape sequences at the end of
 * the caller's string. No state is kept between calls, so the caller keeps track of which image id
 * the terminal holds.
 */
#include "platform/ui/kitty_encoder.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace kitty_encoder {

namespace {

// A multiple of 4, so a split never falls inside a base64 group of four digits.
constexpr size_t kChunk = 4096;  // base64 bytes in one escape sequence

void WriteToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void NoFlush(png_structp) {}

// Kept apart from anything with a destructor: libpng leaves it by longjmp.
bool Encode(png_structp png, png_infop info, std::string* out, png_bytep* rows, int width, int height,
            bool transparent) {
  // A libpng error lands here a second time with a nonzero value. The output may then hold part of
  // a PNG, which Png clears, and Png also frees both structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, WriteToString, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), transparent ? 2 : 1,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Entry 2 is used only with transparency, where the order becomes transparent, white, black.
  png_color palette[3] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}};
  if (transparent) {
    palette[0] = {0, 0, 0};
    palette[1] = {255, 255, 255};
    png_byte alpha[1] = {0};
    // One alpha value covers entry 0 only; palette entries beyond the list stay opaque.
    png_set_tRNS(png, info, alpha, 1, nullptr);
  }
  png_set_PLTE(png, info, palette, transparent ? 3 : 2);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// Three bytes become four digits, with '=' filling a short last group: the single byte 0x41 gives
// "QQ==".
void AppendBase64Commands(std::string& out, const std::string& head, const std::string& data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
    text.push_back(kDigits[v >> 18 & 63]);
    text.push_back(kDigits[v >> 12 & 63]);
    text.push_back(i + 1 < data.size() ? kDigits[v >> 6 & 63] : '=');
    text.push_back(i + 2 < data.size() ? kDigits[v & 63] : '=');
  }
  // Only the first sequence carries the keys; m=1 says more data follows. 6000 bytes make 8000
  // digits, sent as 4096 and 3904.
  for (size_t at = 0; at < text.size() || at == 0; at += kChunk) {
    bool more = at + kChunk < text.size();
    out += "\x1b_G";
    if (at == 0) {
      out += head;
      out += ',';
    }
    out += more ? "m=1;" : "m=0;";
    out.append(text, at, kChunk);
    out += "\x1b\\";
    if (!more) break;
  }
}

}  // namespace

bool AnswerSaysYes(const std::string& bytes) { return bytes.find("\x1b_Gi=31;OK\x1b\\") != std::string::npos; }

// Paint 0 is transparent, 1 white and 2 black. An empty string means a size of zero or less, or a
// libpng failure.
std::string Png(const uint8_t* paints, int width, int height) {
  std::string out;
  if (width <= 0 || height <= 0) return out;
  bool transparent = false;
  const size_t w = static_cast<size_t>(width), count = w * static_cast<size_t>(height);
  // A single transparent pixel switches the whole picture to two bits a pixel.
  for (size_t i = 0; i < count && !transparent; ++i) transparent = paints[i] == 0;
  // Palette indexes packed into bytes: white 0 and black 1, or with the
  // transparent colour first.
  const int bits = transparent ? 2 : 1;
  const size_t rowBytes = (w * static_cast<size_t>(bits) + 7) / 8;
  std::vector<png_byte> packed(rowBytes * static_cast<size_t>(height), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    png_byte* row = &packed[y * rowBytes];
    rows[y] = row;
    const uint8_t* in = paints + y * w;
    for (size_t x = 0; x < w; ++x) {
      unsigned index = transparent ? in[x] : (in[x] == 2);
      if (index > 2) index = 0;
      size_t bit = x * static_cast<size_t>(bits);
      // The leftmost pixel takes the highest bits. At two bits, x = 5 starts at bit 10: byte 1,
      // shifted left by 4.
      row[bit / 8] |= static_cast<png_byte>(index << (8 - bits - bit % 8));
    }
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  bool ok = info && Encode(png, info, &out, rows.data(), width, height, transparent);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) out.clear();
  return out;
}

void AppendImage(std::string& out, int id, const uint8_t* paints, int width, int height) {
  std::string png = Png(paints, width, height);
  if (png.empty()) return;
  char head[96];
  // C=1 leaves the cursor where it was, and q=2 keeps the terminal from sending replies into the
  // input.
  std::snprintf(head, sizeof head, "a=T,f=100,i=%d,p=1,q=2,C=1", id);
  AppendBase64Commands(out, head, png);
}

// With overwrite, transparent paints replace what is there and so cut holes; without it they leave
// the old pixels showing.
void AppendEdit(std::string& out, int id, int x, int y, const uint8_t* paints, int width, int height,
                bool overwrite) {
  std::string png = Png(paints, width, height);
  if (png.empty()) return;
  char head[96];
  // Blending (X=0) is what an edit does unless told.
  std::snprintf(head, sizeof head, overwrite ? "a=f,r=1,i=%d,f=100,x=%d,y=%d,X=1,q=2" : "a=f,r=1,i=%d,f=100,x=%d,y=%d,q=2",
                id, x, y);
  AppendBase64Commands(out, head, png);
}

void AppendDelete(std::string& out, int id) {
  char text[48];
  int n = std::snprintf(text, sizeof text, "\x1b_Ga=d,d=I,i=%d,q=2\x1b\\", id);
  out.append(text, static_cast<size_t>(n));
}

}  // namespace kitty_encoder
