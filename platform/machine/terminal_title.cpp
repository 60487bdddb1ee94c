/*
 * Joins separately set parts into one terminal title and writes it only when the joined text
 * changes. Setting a part redraws at once; a timed part also gets an end in machine time, and
 * ExpireTitleParts clears it once called at or after that moment. The terminal's former title is
 * pushed before the first write and popped by RestoreTitle.
 */
#include "platform/machine/terminal_title.h"

#include "platform/machine/machine_state.h"

namespace machine_room {
namespace {

std::string parts[static_cast<int>(TitlePart::kCount)];
// Zero means the part stays until replaced.
int64_t expiry[static_cast<int>(TitlePart::kCount)];
// Can be too early after a timed part is replaced; the next scan recomputes it.
int64_t nextExpiry = INT64_MAX;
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
  // Recorded even without a terminal, so MachineTitle still answers.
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
  // Without the cast, UTF-8 bytes could be negative and turn into spaces.
  for (char c : title) sequence += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  sequence += '\a';
  machine.host.Write(sequence.data(), sequence.size());
}

}  // namespace

void SetTitlePart(TitlePart part, const std::string& text) {
  parts[static_cast<int>(part)] = text;
  expiry[static_cast<int>(part)] = 0;
  Show();
}

void SetTitlePartUntil(TitlePart part, const std::string& text, int64_t untilNs) {
  SetTitlePart(part, text);
  // Must follow SetTitlePart, which zeroes the expiry.
  expiry[static_cast<int>(part)] = untilNs;
  if (untilNs < nextExpiry) nextExpiry = untilNs;
}

void ExpireTitleParts(int64_t nowNs) {
  if (nowNs < nextExpiry) return;
  nextExpiry = INT64_MAX;
  bool changed = false;
  for (int i = 0; i < static_cast<int>(TitlePart::kCount); ++i) {
    if (expiry[i] == 0) continue;
    if (expiry[i] <= nowNs) {
      parts[i].clear();
      expiry[i] = 0;
      changed = true;
    } else if (expiry[i] < nextExpiry) {
      nextExpiry = expiry[i];
    }
  }
  if (changed) Show();
}

int64_t NextTitleDeadline() { return nextExpiry == INT64_MAX ? kNever : nextExpiry; }

void RestoreTitle() {
  if (saved && CanSetTitle()) machine.host.Write("\x1b[23;0t", 7);
  // A later title pushes again.
  saved = false;
}

const std::string& MachineTitle() { return shown; }

}  // namespace machine_room
