// The record line's code letters, decoded the benchmarks' own way (not with
// the program's code), for the screens they expect and the plain loop.
#pragma once

// The DOP code letter: '@' + value up to 10, then 12, 15, 20, 30, 50, else 99.
inline int Dop(char code) {
  int v = static_cast<unsigned char>(code) - '@';
  static const int kHigh[] = {12, 15, 20, 30, 50};
  return v < 11 ? v : v <= 15 ? kHigh[v - 11] : 99;
}

// A satellite's code letter: A-X are 1-24, a-h 25-32, anything else 0.
inline int Satellite(char code) {
  return code >= 'A' && code <= 'X' ? code - '@' : code >= 'a' && code <= 'h' ? code - 'a' + 25 : 0;
}
