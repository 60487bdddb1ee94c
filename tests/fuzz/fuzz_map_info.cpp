// Any file as a map info file.
#include "map/map_info.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::string path = FuzzFile("map.ini", data, size);
  try {
    ReadMapInfo(path.c_str());
  } catch (const MachineExit&) {
    // "Connot open …" or "Map data error": the program would end here.
  }
  return 0;
}
