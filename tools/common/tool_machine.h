// The emulated machine under the track and map tools, which read record and
// map info files with the program's own code: up once, nothing of it
// reaching the host's streams (the tools only use its DOS files), an exit
// of the program's code thrown back as MachineExit.
#pragma once

#include "platform/machine/machine.h"

inline void StartToolMachine() {
  static bool started = [] {
    MachineSettings settings;
    settings.hostStreams = false;
    settings.virtualTime = true;
    settings.exitThrows = true;
    MachineStart(settings);
    return true;
  }();
  (void)started;
}
