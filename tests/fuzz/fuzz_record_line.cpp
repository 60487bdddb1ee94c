// Any 110 bytes as a record line: decoded, and drawn on the status screen,
// the relative line and the map status line.
#include <cstring>

#include "common/start_options.h"
#include "common/loop_state.h"
#include "display/map_status_line.h"
#include "display/status_screen.h"
#include "geodesy/relative_position.h"
#include "receiver/record_line.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  std::memset(RecordLine, 0, sizeof RecordLine);
  std::memcpy(RecordLine, data, size < kRecordFileRead ? size : kRecordFileRead);
  RecordLine[kRecordFileRead - 1] = '\0';
  ReplayMode = size > 0 && (data[0] & 1);
  RecordCounter = size > 1 ? static_cast<int8_t>(data[1]) : 0;
  DecodeFixTime();
  double latitude = 0, longitude = 0, altitude = 0;
  DecodePosition(latitude, longitude, altitude);
  DosPrintf(DOS_STDOUT, "\x1b[2J");
  DrawStatusScreen();
  ShowRelativePosition(latitude, longitude);
  DrawMapStatusLine(altitude * 1000);
  return 0;
}
