// Lines the host refused to take for a file the program writes (a full
// disk, an I/O error, a reader that stopped reading): the program's C
// library ignored write errors, so the machine keeps count and tells the
// user, at once on the terminal's title and at the end on the error stream;
// the run then ends with status 1.
#pragma once

#include <string>

namespace machine_room {

// name as the program opened it; reason the host's (strerror) or the
// machine's own.
void NoteLinesNotWritten(const std::string& name, long lines, const std::string& reason);
bool AnyLinesNotWritten();
// One line each on the error stream.
void SayWriteFaultsAtEnd();
// A harness that runs the program again and again starts each run afresh.
void ForgetWriteFaults();

}  // namespace machine_room
