// Bringing the emulated PC up and down, and what tests may see of it. The
// program itself only uses platform/pc.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/devices/console_model.h"
#include "platform/devices/serial_line.h"

struct MachineSettings {
  // False for tests inside one process: nothing reaches or comes from the
  // host's streams; the console model is the only screen and keys come from
  // MachineTypeKeys.
  bool hostStreams = true;
  bool systemClock = false;
  // The host serial lines behind COM1..COM4; empty for an absent port.
  std::string comPaths[4];
  // A wire of its own behind a COM port, in place of a path: a receiver
  // inside the machine, or a test's in-process line. Closed at shutdown.
  SerialLine* comLines[4] = {};
  // Tests: the machine's time advances only with its own activity (a
  // microsecond for every call into it, and what waits and idles ask for),
  // so that the same events in the same order give the same result.
  bool virtualTime = false;
  // How the graphics screen is shown: 'a' ask the terminal, 's' sixel, 'b' braille.
  char graphics = 'a';
  // Fuzzing: an exit throws MachineExit instead of ending the process.
  bool exitThrows = false;
  // Lines a second at which text files read line by line reach the program
  // (NAVIKO_REPLAY_RATE); 0: as fast as they are read.
  double replayRate = 0;
  // Where screenshots go.
  std::string screenshotFolder = ".";
  // --help: after the program's usage, the machine lists its own settings.
  bool listSettingsAtEnd = false;
};

struct MachineExit {
  int status;
};

// Any of descriptors 0, 1 and 2 that the program was started without is
// opened on /dev/null, before anything else is opened: otherwise the first
// port or file opened would become the screen, the keyboard or the error
// stream.
void MachineKeepStandardStreams();
// Reads the machine's settings from the NAVIKO_* environment variables.
// A value it does not know is reported on the error stream and the default
// is used, as an emulator does.
MachineSettings MachineSettingsFromEnvironment();

void MachineStart(const MachineSettings& settings);
// The full path of the running executable with "/" between folders, which
// DOS hands over as the program's first argument word.
std::string MachineProgramPath(const char* argv0);
// The user's configuration folder for naviko ($XDG_CONFIG_HOME/naviko, else
// ~/.config/naviko): a file the program looks for in its own folder and
// does not find there is looked for here too (as DOS's APPEND does), so
// that an installed program finds the user's NAVIKO.INI. "" without a home.
std::string MachineConfigFolder();

// Tests: the console, and keys as if typed.
ConsoleModel& MachineConsole();
void MachineTypeKeys(const std::string& bytes);

// Tests: the machine's state behind the program's back.
class Uart8250;
class Pic8259;
class CgaDisplay;
CgaDisplay& MachineDisplay();
Uart8250* MachineUart(int port);  // null for an absent port
Pic8259& MachinePic();
void MachineAdvanceTime(int64_t ns);   // virtual time only
void MachineSetFreeMemory(uint32_t bytes);
uint32_t MachineTicks();               // BIOS timer ticks since start
