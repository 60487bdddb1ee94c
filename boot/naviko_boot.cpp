// What DOS does before the program's first instruction: the machine comes up
// with its wires attached, and the program gets its argument words, the
// first its own full path.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "control/main_loop.h"
#include "platform/machine/machine.h"
#include "wire/receiver_line.h"

int main(int argc, char** argv) {
  MachineKeepStandardStreams();
  MachineSettings settings = MachineSettingsFromEnvironment();
  // The program's --help gives its usage; the machine adds its own settings.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) settings.listSettingsAtEnd = true;
  }
  // NAVIKO_COM1=sim, nmea:PATH or gpsd: a receiver inside the machine, on
  // a line of its own.
  static wire::ReceiverLine receiverLine;
  if (wire::IsReceiverSetting(settings.comPaths[0])) {
    if (receiverLine.Start(settings.comPaths[0])) settings.comLines[0] = &receiverLine;
    settings.comPaths[0].clear();
  }
  MachineStart(settings);
  static std::string programPath = MachineProgramPath(argc > 0 ? argv[0] : nullptr);
  std::vector<char*> words;
  words.push_back(programPath.data());
  for (int i = 1; i < argc && i < SHRT_MAX; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  NavikoMain(static_cast<int16_t>(words.size() - 1), words.data());
}
