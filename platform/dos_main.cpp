// What DOS does before the program's first instruction: the machine comes up,
// and the program gets its argument words, the first its own full path.

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "control/main_loop.h"
#include "platform/machine.h"
#include "tools/nmea_source.h"
#include "tools/receiver_sim.h"

namespace {

// The receiver behind "NAVIKO_COM1=sim:ARGS" (and "nmea:PATH", "gpsd"): with
// fd -1 the options are only checked (in the program's process, so that a
// mistake is seen); otherwise it runs in the machine's child process on the
// pseudo-terminal's master.
int BuiltInSimulator(int argc, char** argv, int fd) {
  std::vector<std::string> words(argv + 1, argv + argc);
  receiver_sim::SimulatorOptions options;
  std::string error;
  const char* setting = "sim";
  if (!words.empty() && words[0] == "--nmea") setting = "nmea";
  if (!words.empty() && words[0].rfind("--gpsd", 0) == 0) setting = "gpsd";
  if (!receiver_sim::ParseSimulatorOptions(words, options, error)) {
    std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: %s\n", setting, error.c_str());
    return 2;
  }
  if (options.help || !options.device.empty() || !options.link.empty() || options.nmeaSource == "-") {
    std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: --help, --device, --link and --nmea - do not apply here\n", setting);
    return 2;
  }
  if (fd < 0) {
    std::vector<std::string> lines;
    if ((!options.replayFile.empty() && !receiver_sim::ReadRecordFile(options.replayFile, lines, error)) ||
        (!options.nmeaSource.empty() && !nmea_bridge::CheckNmeaSource(options.nmeaSource, error))) {
      std::fprintf(stderr, "naviko: NAVIKO_COM1=%s: %s\n", setting, error.c_str());
      return 1;
    }
    return 0;
  }
  // Received commands would land on the program's screen.
  if (options.commandsFile.empty()) options.quiet = true;
  return receiver_sim::RunReceiverSimulator(options, fd);
}

}  // namespace

int main(int argc, char** argv) {
  MachineSetSimulator(BuiltInSimulator);
  MachineStart(MachineSettingsFromEnvironment());
  static std::string programPath = MachineProgramPath(argc > 0 ? argv[0] : nullptr);
  std::vector<char*> words;
  words.push_back(programPath.data());
  for (int i = 1; i < argc && i < SHRT_MAX; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  NavikoMain(static_cast<int16_t>(words.size() - 1), words.data());
}
