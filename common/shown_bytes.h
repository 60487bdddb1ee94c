// Bytes from a record, a file or the receiver as the program shows them: a
// control byte (below 20h, and 7Fh) stands as a blank, so that nothing read
// ever drives the console.
#pragma once

inline bool IsControlByte(char c) {
  unsigned char ch = static_cast<unsigned char>(c);
  return ch < 0x20 || ch == 0x7f;
}

// One byte on its own (a NUL, too, shows as a blank).
inline char ShownByte(char c) { return IsControlByte(c) ? ' ' : c; }

// text up to its NUL, cut to fit size bytes with the NUL.
inline void CopyForShowing(const char* text, char* shown, int size) {
  int i = 0;
  for (; i < size - 1 && text[i] != '\0'; ++i) shown[i] = ShownByte(text[i]);
  if (size > 0) shown[i] = '\0';
}
