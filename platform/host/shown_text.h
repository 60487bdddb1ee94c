// Text from the input as the tools show it in their messages: every byte
// that is not printable ASCII, and the backslash, written as "\xNN", so that
// no control character (C0 or C1, an escape sequence) from a file or a
// command line ever reaches the terminal.
#pragma once

#include <string>
#include <string_view>

namespace shown_text {

inline std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// In double quotes.
inline std::string Quoted(std::string_view text) { return "\"" + Shown(text) + "\""; }

}  // namespace shown_text
