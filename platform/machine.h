// Bringing the emulated PC up and down, and what tests may see of it. The
// program itself only uses platform/pc.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console_model.h"

struct MachineSettings {
  // False for tests inside one process: nothing reaches or comes from the
  // host's streams; the console model is the only screen and keys come from
  // MachineTypeKeys.
  bool hostStreams = true;
  bool systemClock = false;
};

// Reads the machine's settings from the NAVIKO_* environment variables.
// A value it does not know is reported on the error stream and the default
// is used, as an emulator does.
MachineSettings MachineSettingsFromEnvironment();

void MachineStart(const MachineSettings& settings);
// The full path of the running executable with "/" between folders, which
// DOS hands over as the program's first argument word.
std::string MachineProgramPath(const char* argv0);

// Tests: the console, keys as if typed, and the end of typed input.
ConsoleModel& MachineConsole();
void MachineTypeKeys(const std::string& bytes);
void MachineEndKeyboardInput();
