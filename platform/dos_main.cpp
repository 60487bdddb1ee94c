// What DOS does before the program's first instruction: the machine comes up,
// and the program gets its argument words, the first its own full path.

#include <climits>
#include <string>
#include <vector>

#include "control/main_loop.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  MachineStart(MachineSettingsFromEnvironment());
  static std::string programPath = MachineProgramPath(argc > 0 ? argv[0] : nullptr);
  std::vector<char*> words;
  words.push_back(programPath.data());
  for (int i = 1; i < argc && i < SHRT_MAX; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  NavikoMain(static_cast<int16_t>(words.size() - 1), words.data());
}
