// Small things the end-to-end tests share: a scratch folder per test, record
// lines built field by field, the golden files, and how to start naviko.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/child_launch.h"

namespace e2e {

class PtySession;

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes name (inside the folder) with exactly these bytes.
  void Write(const std::string& name, std::string_view bytes) const;

 private:
  std::string path_;
};

// One 108-character record line: "SONY", then blanks, with fields placed at
// their columns (counted from 0).
class Record {
 public:
  static constexpr int kLength = 108;

  Record();
  // Puts text at column; the text must end by column 107.
  Record& At(int column, std::string_view text);
  // Satellite entry k (0 to 7): its code letter and whether it is marked
  // as used in the position calculation.
  Record& Satellite(int entry, char code, bool used);
  Record& Date(std::string_view yymmdd) { return At(6, yymmdd); }
  Record& TimeSystem(char mark) { return At(12, std::string(1, mark)); }
  Record& Time(std::string_view hhmmss) { return At(13, hhmmss); }
  // Hemisphere letter, then ddmmsst.
  Record& Latitude(char hemisphere, std::string_view digits) {
    return At(19, std::string(1, hemisphere) + std::string(digits));
  }
  // Hemisphere letter, then dddmmsst.
  Record& Longitude(char hemisphere, std::string_view digits) {
    return At(27, std::string(1, hemisphere) + std::string(digits));
  }
  Record& Altitude(std::string_view text) { return At(36, text); }
  Record& Velocity(std::string_view text) { return At(41, text); }
  Record& Direction(std::string_view text) { return At(44, text); }
  Record& Dop(char code, char kind) { return At(60, std::string{code, kind}); }

  const std::string& Text() const { return text_; }
  // The line as a record file holds it, with its line feed.
  std::string Line() const { return text_ + "\n"; }

 private:
  std::string text_;
};

// The fix the replay tests use: 35 40 00.0 N, 139 45 00.0 E, 40 m, UTC
// 03:15:ss on 25/06/12, 12 km/h towards 270, DOP code B (HDOP 2), the
// satellites of entries 0, 2 and 3 used (02 13 23), the others tracked
// (05 25 32 00 17).
Record StandardFix(std::string_view seconds = "00");

// The bytes of a golden file of tests/golden.
std::string Golden(const std::string& name);

// naviko started in folder with these words and NAVIKO_COM1 as given
// (empty: no serial port).
Launch Naviko(const std::string& folder, std::vector<std::string> words, const std::string& com1 = "");

// Every byte of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);

// The count on row 1 ("COUNT %5ld"), or kNoCount when the row shows
// something else.
inline constexpr long kNoCount = -1'000'000;
long ShownCount(const PtySession& s);

// Row text padded with blanks to 80 columns.
std::string Padded(std::string_view text);

// Bytes made readable in failure messages: escapes and control characters
// spelled out.
std::string Visible(std::string_view bytes);

// A 640 x 200 PCX image every byte of which is value (FFh: all set).
std::string UniformPcx(uint8_t value);

// The set pixels of one of the program's screenshots, row by row (empty when
// it cannot be read).
std::vector<std::vector<bool>> ReadShot(const std::string& path);

// The state letter of a process as /proc gives it ('T' stopped, 'S' asleep…),
// '?' when it cannot be read.
char ProcessState(pid_t pid);

}  // namespace e2e
