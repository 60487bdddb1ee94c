// What the machine says of a file the program could not use: why an open,
// a read or a write failed (the host's reason), where a formatted read of it
// stopped, what a file that is not what the program reads holds. The
// program's own message ("log file open error") stays as it is; the
// machine's words come just before it: on the error stream, one line naming
// the file as the program named it, or on the terminal's title while the
// program's screen is up (and then on the error stream at the end).
#pragma once

#include <string>

namespace machine_room {

// text: "NAME: reason". The latest is the one said.
void NoteFileRemark(const std::string& text);
// The program's next write to its error stream is its message for the file.
extern bool fileRemarkPending;
void SayFileRemark();
// What was said on the title, again on the error stream (at the end).
void SayFileRemarksAtEnd();

}  // namespace machine_room
