// Any bytes written to the console model.
#include "platform/devices/console_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConsoleModel console;
  console.Write(reinterpret_cast<const char*>(data), size);
  if (console.CursorRow() < 0 || console.CursorRow() >= ConsoleModel::kRows || console.CursorColumn() < 0 ||
      console.CursorColumn() >= ConsoleModel::kColumns) {
    __builtin_trap();
  }
  return 0;
}
