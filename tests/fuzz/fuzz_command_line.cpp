// Any argument words (NUL-separated) walked as the command line. Every name
// is made relative, so files are opened and created only in the scratch
// folder: a "/" at the start of a word becomes "-" (the same option), and
// any other "/" becomes "_".
#include <cstring>
#include <vector>

#include "control/command_line.h"
#include "map/map_info.h"
#include "platform/services/dos_files.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::vector<std::string> words = {"/opt/naviko/naviko"};
  std::string word;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      words.push_back(word);
      word.clear();
      if (words.size() > 64) break;
      continue;
    }
    char c = static_cast<char>(data[i]);
    if (c == '/') c = word.empty() ? '-' : '_';
    word.push_back(c);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  try {
    ParseCommandLine(static_cast<int16_t>(argv.size()), argv.data());
  } catch (const MachineExit&) {
    // A command-line error or a map info file the program cannot use.
  }
  ResetProgramState();
  return 0;
}
