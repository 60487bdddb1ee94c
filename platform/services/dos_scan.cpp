// Formatted input from DOS files: the conversions of the C library's fscanf
// the program uses, over the files' characters, and what the machine says
// when one of them cannot be made.
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/host/shown_text.h"
#include "platform/machine/file_remarks.h"
#include "platform/pc.h"
#include "platform/services/dos_files.h"

namespace {

bool IsSpace(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The next character after white space, or -1 at the end of the file.
int SkipSpace(DosFile* file) {
  int ch;
  do ch = DosGetc(file); while (ch >= 0 && IsSpace(ch));
  return ch;
}

// Where the read stopped and what stands there (the rest of its word).
void SayWhere(DosFile* file, const std::string& what, std::string found, int ch) {
  std::string where = shown_text::Shown(DosFileName(file)) + " line " + std::to_string(DosFileLine(file)) + ": ";
  if (found.empty() && ch < 0) {
    machine_room::NoteFileRemark(where + "the file ends where " + what + " was expected");
    return;
  }
  while (ch >= 0 && !IsSpace(ch) && found.size() < 24) {
    found += static_cast<char>(ch);
    ch = DosGetc(file);
  }
  machine_room::NoteFileRemark(where + what + " was expected, found " + shown_text::Quoted(found));
}

}  // namespace

int DosScanWord(DosFile* file, char* word, int size) {
  int ch = SkipSpace(file);
  if (ch < 0) {
    SayWhere(file, "a word", "", ch);
    return -1;
  }
  int n = 0;
  while (ch >= 0 && !IsSpace(ch)) {
    if (n + 1 >= size) {
      machine_room::NoteFileRemark(shown_text::Shown(DosFileName(file)) + " line " +
                                   std::to_string(DosFileLine(file)) + ": a word longer than " +
                                   std::to_string(size - 1) + " characters");
      return 0;
    }
    word[n++] = static_cast<char>(ch);
    ch = DosGetc(file);
  }
  word[n] = '\0';
  if (ch >= 0) DosUngetc(ch, file);
  return 1;
}

int DosScanNumber(DosFile* file, double* value) {
  char text[64];
  size_t n = 0;
  int ch = SkipSpace(file);
  if (ch < 0) {
    SayWhere(file, "a number", "", ch);
    return -1;
  }
  auto take = [&] {
    if (n + 1 < sizeof text) text[n++] = static_cast<char>(ch);
    ch = DosGetc(file);
  };
  if (ch == '+' || ch == '-') take();
  bool digits = false;
  while (ch >= '0' && ch <= '9') {
    take();
    digits = true;
  }
  if (ch == '.') {
    take();
    while (ch >= '0' && ch <= '9') {
      take();
      digits = true;
    }
  }
  if (digits && (ch == 'e' || ch == 'E')) {
    take();
    if (ch == '+' || ch == '-') take();
    while (ch >= '0' && ch <= '9') take();
  }
  text[n] = '\0';
  if (!digits) {
    SayWhere(file, "a number", text, ch);
    return 0;
  }
  if (ch >= 0) DosUngetc(ch, file);
  double number = std::strtod(text, nullptr);
  if (!std::isfinite(number)) {
    SayWhere(file, "a number within range", text, -1);
    return 0;
  }
  *value = number;
  return 1;
}
