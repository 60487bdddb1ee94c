// What the machine says on the error stream: whole lines, each beginning
// "naviko: ", and on a terminal wrapped at word boundaries to its width (a
// long hint never breaks inside a word).
#pragma once

#include <string>

namespace machine_room {

// lines: one or more, each ending in a line feed.
void SayOnErrorStream(const std::string& lines);
// The same lines wrapped to width columns at the blanks between words (a
// word longer than a row is left whole); for tests.
std::string WrappedAtWords(const std::string& lines, int width);

}  // namespace machine_room
