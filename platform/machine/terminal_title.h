// What the machine says while the program runs goes to the terminal's
// title, never over the program's 80 x 25 screen: the replay's pace, a file
// that could not be written, a line that fell silent. Each has its part;
// the title shows the parts there are, and the title the terminal had comes
// back when there are none, and at the end.
#pragma once

#include <string>

namespace machine_room {

enum class TitlePart { kPace, kWriteFault, kFile, kLine, kCount };

// text empty: the part goes.
void SetTitlePart(TitlePart part, const std::string& text);
// The terminal's own title again (at the end).
void RestoreTitle();
// The title as the machine last set it ("" for the terminal's own), for tests.
const std::string& MachineTitle();

}  // namespace machine_room
