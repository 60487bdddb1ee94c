// The whole program in-process on an in-process line: the command line, the
// handshake, the start-up commands and the main loop with its keys, over any
// bytes from the receiver. The first byte chooses the words (a log, a
// command, map display); in the rest FEh k types key k at that point of the
// stream, and every other byte arrives on the wire. When the wire has given
// everything, ESC is typed until the program ends.
#include <cstring>
#include <string>
#include <vector>

#include "control/main_loop.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_program_state.h"

namespace {

// A blank 640 x 200 map over central Tokyo.
void WriteMapFiles() {
  std::string pcx(128, '\0');
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 1;
  pcx[8] = static_cast<char>(639 & 0xff), pcx[9] = static_cast<char>(639 >> 8), pcx[10] = static_cast<char>(199);
  pcx[65] = 1, pcx[66] = 80;
  for (int row = 0; row < 200; ++row) pcx += std::string{static_cast<char>(0xff), 0, static_cast<char>(0xd1), 0};
  FuzzFile("map.pcx", reinterpret_cast<const uint8_t*>(pcx.data()), pcx.size());
  const std::string info = "map.pcx 139.7450 35.6700 139.7450 35.6630 139.7550 35.6630\n";
  FuzzFile("map.ini", reinterpret_cast<const uint8_t*>(info.data()), info.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  // Made again after a sweep.
  if (access("map.ini", F_OK) != 0 || access("map.pcx", F_OK) != 0) WriteMapFiles();
  FuzzSerialLine& line = FuzzLine();
  line.incoming.clear();
  line.escWhenDry = true;
  line.paced = true;
  uint8_t flags = size > 0 ? data[0] : 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xfe && i + 1 < size) {
      line.incoming.push_back({data[++i], FuzzSerialLine::kTypeKey});
    } else {
      line.incoming.push_back({data[i], 0});
    }
  }
  std::vector<std::string> words = {"/opt/naviko/naviko"};
  if (flags & 1) words.insert(words.end(), {"/l", "trip.log"});
  if (flags & 2) words.push_back("@abc");
  if (flags & 4) words.insert(words.end(), {"/m", "map.ini"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    NavikoMain(static_cast<int16_t>(words.size()), argv.data());
  } catch (const MachineExit&) {
    // ESC, or a fatal error after its key.
  }
  line.escWhenDry = false;
  line.paced = false;
  line.incoming.clear();
  ResetProgramState();
  std::remove("trip.log");
  return 0;
}
