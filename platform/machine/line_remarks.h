// What the machine says of the host's serial lines when the program cannot
// use one: why a port is absent (no such device, no permission, not a
// terminal), what a receiver's bridge reported (a refused connection), and
// what arrived on the line (NMEA 0183 sentences, unreadable bytes). The
// program's own messages stay as they are; the machine's words go to the
// host's error stream just before the program's next error message, and
// only for the ports the program looked for, while it has shown nothing
// else yet (once it shows its screen, the line is working).
#pragma once

namespace machine_room {

// The program read the port's base address (port 0 is COM1).
void ComPortLookedFor(int port);
// The program writes to its error stream (errorStream) or to its output.
void BeforeProgramWrite(bool errorStream);
// Nothing is left to say before a write: the program has shown its output.
extern bool remarksOver;
extern bool fileRemarkPending;
inline bool RemarksOver() { return remarksOver && !fileRemarkPending; }
// The program ends with a failure status: everything there is to say.
void SayLineRemarksAtEnd();
// What there is to say now, before the program's screen (about once a
// second): a refused gpsd or a silent port is said when it is known.
void SayLineRemarksNow();

}  // namespace machine_room
