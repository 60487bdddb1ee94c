// What the presenters' harnesses share: a real terminal emulator (libvterm)
// as the presenter's sink, which counts the lines it scrolls away and keeps
// every byte it was sent.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host_terminal.h"

namespace fuzz_terminal {

// Lines scrolled off the top since the harness last set it to 0.
inline int scrolled = 0;

inline int PushLine(int, const VTermScreenCell*, void*) {
  ++scrolled;
  return 1;
}

class Emulator : public TerminalSink {
 public:
  // dropCommands: application program commands (the kitty protocol's
  // ESC _ ... ESC \) are taken out first, as a terminal without the protocol
  // ignores them; this libvterm would show their text.
  Emulator(int rows, int columns, bool dropCommands = false)
      : vt_(vterm_new(rows, columns)), dropCommands_(dropCommands) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.sb_pushline = PushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, nullptr);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() override { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Write(const char* bytes, size_t count) override {
    sent.append(bytes, count);
    if (!dropCommands_) {
      vterm_input_write(vt_, bytes, count);
      return;
    }
    std::string kept;
    for (size_t i = 0; i < count; ++i) {
      char ch = bytes[i];
      if (inCommand_) {
        if (lastWasEsc_ && ch == '\\') inCommand_ = false;
      } else if (lastWasEsc_ && ch == '_') {
        if (!kept.empty()) kept.pop_back();
        inCommand_ = true;
      } else {
        kept.push_back(ch);
      }
      lastWasEsc_ = ch == '\x1b';
    }
    vterm_input_write(vt_, kept.data(), kept.size());
  }
  void Resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  uint32_t Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell.chars[0];
  }
  std::string sent;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_ = {};
  bool dropCommands_;
  bool inCommand_ = false;
  bool lastWasEsc_ = false;
};

}  // namespace fuzz_terminal
