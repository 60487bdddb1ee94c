#include "platform/machine/terminal_title.h"

#include "platform/machine/machine_state.h"

namespace machine_room {
namespace {

std::string parts[static_cast<int>(TitlePart::kCount)];
std::string shown;
// The terminal keeps its own title on its stack while the machine's shows.
bool saved = false;

bool CanSetTitle() { return machine.settings.hostStreams && machine.host.OutputIsTerminal(); }

void Show() {
  std::string title;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    title += title.empty() ? "naviko: " : "; ";
    title += part;
  }
  if (title == shown) return;
  shown = title;
  if (!CanSetTitle()) return;
  if (title.empty()) {
    RestoreTitle();
    return;
  }
  if (!saved) {
    machine.host.Write("\x1b[22;0t", 7);
    saved = true;
  }
  // The title is text: no control character of a part reaches the terminal.
  std::string sequence = "\x1b]2;";
  for (char c : title) sequence += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  sequence += '\a';
  machine.host.Write(sequence.data(), sequence.size());
}

}  // namespace

void SetTitlePart(TitlePart part, const std::string& text) {
  parts[static_cast<int>(part)] = text;
  Show();
}

void RestoreTitle() {
  if (saved && CanSetTitle()) machine.host.Write("\x1b[23;0t", 7);
  saved = false;
}

const std::string& MachineTitle() { return shown; }

}  // namespace machine_room
