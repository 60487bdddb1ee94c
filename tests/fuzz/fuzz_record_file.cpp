// Any file as a record file, read to its end as replay reads it.
#include "common/start_options.h"
#include "platform/services/dos_files.h"
#include "receiver/record_line.h"
#include "receiver/record_source.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::string path = FuzzFile("rec", data, size);
  RecordFile = DosOpen(path.c_str(), "rt");
  if (!RecordFile) std::abort();
  ReplayMode = 1;
  // Every call takes at least one character until the end, so this ends.
  for (size_t calls = 0; GetRecordLine() == 1; ++calls) {
    if (calls > size) __builtin_trap();
  }
  if (GetRecordLine() != 0 || RecordLine[0] != '\0') __builtin_trap();
  DosCloseAll();
  RecordFile = nullptr;
  return 0;
}
