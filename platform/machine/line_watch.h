// The lines the machine watches while the program runs: a line that was
// sending and has sent nothing for a while is said on the terminal's title
// ("naviko: COM1 silent since 23:10:41"), and the title clears when bytes
// come again. Before the program shows its screen, what the machine has to
// say of a port (a refused gpsd, a silent port, NMEA on it) is said at once,
// not only before the program's next error message.
#pragma once

#include <cstdint>

namespace machine_room {

constexpr int64_t kLineSilentNs = 5'000'000'000LL;

// Each step: what the lines received since the last.
void WatchLines(int64_t nowNs);
// About once a second.
void WatchLinesEachSecond();
// The next moment a line's silence is due to be said (kNever: none).
int64_t NextLineWatchDeadline();

}  // namespace machine_room
