// What the machine says while the program runs goes to the terminal's
// title, never over the program's 80 x 25 screen: the replay's pace, a file
// that could not be written, a line that fell silent. Each has its part;
// the title shows the parts there are, and the title the terminal had comes
// back when there are none, and at the end.
#pragma once

#include <cstdint>
#include <string>

namespace machine_room {

enum class TitlePart { kMoment, kPace, kWriteFault, kFile, kLine, kKeys, kCount };

// text empty: the part goes.
void SetTitlePart(TitlePart part, const std::string& text);
// For a moment: the part goes at untilNs (machine time).
void SetTitlePartUntil(TitlePart part, const std::string& text, int64_t untilNs);
// Each step: parts whose moment is over go. The next such moment (kNever:
// none), for the idle wait.
void ExpireTitleParts(int64_t nowNs);
int64_t NextTitleDeadline();
// The terminal's own title again (at the end).
void RestoreTitle();
// The title as the machine last set it ("" for the terminal's own), for tests.
const std::string& MachineTitle();

}  // namespace machine_room
