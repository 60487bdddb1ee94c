// Characters for a host terminal: a code point as UTF-8, and a console cell
// (a code page 437 character) as the terminal shows it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/cp437.h"

inline void AppendUtf8(std::string& out, uint32_t u) {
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

inline void AppendConsoleCell(std::string& out, uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7f) {
    out.push_back(static_cast<char>(ch));
  } else {
    AppendUtf8(out, kCp437[ch]);
  }
}
