/*
 * Writes the machine's lines to descriptor 2, first broken at blanks when that descriptor is a
 * terminal whose width can be read, otherwise unwrapped.
 */
#include "platform/machine/error_stream.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/machine/machine_state.h"

namespace machine_room {

std::string WrappedAtWords(const std::string& lines, int width) {
  if (width <= 1) return lines;
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    // With width 5, "ab cde fg" becomes "ab", "cde" and "fg"; the blank at each cut is dropped.
    while (static_cast<int>(line.size()) > width) {
      // The last blank that leaves the row within the width.
      size_t cut = line.rfind(' ', static_cast<size_t>(width));
      // A cut at index 0 would give an empty row, so the first blank at or past the width is taken
      // and an overlong word overflows.
      if (cut == std::string::npos || cut == 0) cut = line.find(' ', static_cast<size_t>(width));
      if (cut == std::string::npos) break;
      out += line.substr(0, cut) + "\n";
      line.erase(0, cut + 1);
    }
    out += line;
    if (end < lines.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

void SayOnErrorStream(const std::string& lines) {
  if (lines.empty()) return;
  struct winsize size {};
  int width = isatty(2) && ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  std::string text = width > 0 ? WrappedAtWords(lines, width) : lines;
  HostTerminal::WriteFd(2, text.data(), text.size());
}

}  // namespace machine_room
