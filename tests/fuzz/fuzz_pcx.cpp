// Any file as a PCX map image, loaded into display memory.
#include "map/graphics_screen.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::string path = FuzzFile("map.pcx", data, size);
  SetMapScreen();
  char name[128];
  std::snprintf(name, sizeof name, "%s", path.c_str());
  LoadPcxToScreen(name);
  return 0;
}
