// The text presenter into a real terminal emulator (libvterm) of a random
// size, with resizes between frames: after every frame each cell the
// terminal shows equals the console's cell, nothing has scrolled, and the
// bytes sent hold only the presenter's own sequences.
//
// Input: two bytes for the first size, then steps of one byte: its low two
// bits say what it is (bytes for the console, a resize, a frame, the cursor
// shown or hidden), the rest how many bytes or what size.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/devices/console_model.h"
#include "platform/devices/cp437.h"
#include "platform/ui/terminal_presenter.h"
#include "tests/fuzz/fuzz_terminal.h"

namespace {

using fuzz_terminal::Emulator;
using fuzz_terminal::scrolled;

// Whether every escape sequence in bytes is one the presenter sends: cursor
// moves, the synchronized update, the cursor shown or hidden, the clear.
bool OnlyOwnSequences(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == '\a') continue;
    if (b < 0x20 && b != 0x1b) return false;
    if (b != 0x1b) continue;
    std::string_view rest(bytes.data() + i + 1, bytes.size() - i - 1);
    bool known = false;
    for (std::string_view own : {"[?2026h", "[?2026l", "[?25h", "[?25l", "[H", "[2J"}) {
      if (rest.substr(0, own.size()) == own) {
        i += own.size();
        known = true;
        break;
      }
    }
    if (known) continue;
    // ESC [ row ; column H
    size_t at = 0;
    if (rest.substr(0, 1) != "[") return false;
    at = 1;
    int numbers = 0;
    for (;;) {
      size_t start = at;
      while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
      if (at == start) return false;
      ++numbers;
      if (at < rest.size() && rest[at] == ';' && numbers == 1) {
        ++at;
        continue;
      }
      break;
    }
    if (numbers != 2 || at >= rest.size() || rest[at] != 'H') return false;
    i += at + 1;
  }
  return true;
}

uint32_t Shown(uint8_t ch) { return ch >= 0x20 && ch < 0x7f ? ch : kCp437[ch]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int columns = 1 + data[0] % 120, rows = 1 + data[1] % 40;
  Emulator terminal(rows, columns);
  TerminalPresenter presenter(terminal);
  presenter.SetTerminalSize(columns, rows);
  ConsoleModel console;
  console.Write("\x1b[2J", 4);
  presenter.EnterScreenMode(console.BellCount());
  scrolled = 0;
  size_t at = 2;
  while (at < size) {
    uint8_t step = data[at++];
    switch (step & 3) {
      case 0: {  // bytes for the console
        size_t count = std::min<size_t>(step >> 2, size - at);
        console.Write(reinterpret_cast<const char*>(data + at), count);
        at += count;
        break;
      }
      case 1: {  // a resize
        if (at >= size) break;
        columns = 1 + (step >> 2) * 2;
        rows = 1 + data[at++] % 40;
        int before = scrolled;
        terminal.Resize(rows, columns);
        scrolled = before;  // the emulator's own reflow is no scroll of ours
        presenter.SetTerminalSize(columns, rows);
        break;
      }
      case 2: {  // a frame
        terminal.sent.clear();
        presenter.Present(console);
        if (!OnlyOwnSequences(terminal.sent)) __builtin_trap();
        if (scrolled) __builtin_trap();
        for (int r = 0; r < std::min(rows, ConsoleModel::kRows); ++r) {
          for (int c = 0; c < std::min(columns, ConsoleModel::kColumns); ++c) {
            uint32_t want = Shown(console.Cell(r, c)), got = terminal.Cell(r, c);
            if (want == ' ' && got == 0) continue;
            if (got != want) __builtin_trap();
          }
        }
        break;
      }
      case 3:
        presenter.SetCursorVisible(step & 4);
        break;
    }
  }
  return 0;
}
