// Paced record files (NAVIKO_REPLAY_RATE): the lines of a text file read
// line by line reach the program at a set number a second, as from a slow
// disk. The DOS file layer asks before it hands out each such line; the
// machine runs meanwhile (keys, frames, signals) and sleeps between lines.
//
// What is paced: lines handed out by DosGets from a file opened in text mode
// that has not been read character by character. The program reads its
// record file so and nothing else: the map info file is read with formatted
// reads (character by character), the PCX image in binary mode.
#pragma once

#include <cstdint>

// The slowest pace, in lines a second (a slower one is taken as this), and
// the fastest F10 goes to.
constexpr double kFewestLinesASecond = 1.0 / 64;
constexpr double kFastestPace = 1 << 20;

// Whether lines are paced at all.
bool MachinePacesLines();
// Waits until the next line is due, then lets it go. A key for the program
// that arrives meanwhile lets the line go at once, and the line after it
// too, so that the program, which looks at the keyboard between lines, acts
// on the key and shows what it did without waiting. While paused only F8
// hands a line (and ESC goes through); the other keys wait for the end of
// the pause.
void MachineAwaitPacedLine();
// The paced file has met its end: the machine's hot keys are the program's
// again.
void MachinePacedFileEnded();

// The machine's hot keys while a paced file is read, taken before the
// program sees them: F9 halves the rate, F10 doubles it, F11 pauses and
// resumes, F8 hands one line while paused. True when key was one of them.
bool MachinePaceHotKey(uint16_t key);
// The rate now, in lines a second (0 while paused), for tests.
double MachinePaceRate();
bool MachinePacePaused();
