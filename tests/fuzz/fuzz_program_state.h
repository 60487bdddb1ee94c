// The program's state as a new run finds it, for the harnesses that run its
// command line or the whole of it again and again.
#pragma once

#include <cstring>

#include "common/start_options.h"
#include "common/loop_state.h"
#include "geodesy/plane_coords.h"
#include "map/map_info.h"
#include "map/position_marker.h"
#include "platform/services/dos_files.h"
#include "receiver/record_line.h"

inline void ResetProgramState() {
  DosCloseAll();
  ReplayMode = 0;
  RecordFile = nullptr;
  LoggingOn = 0;
  LogFile = nullptr;
  UserCommandCount = 0;
  std::memset(UserCommands, 0, sizeof UserCommands);
  MapShown = 0;
  MapAvailable = 0;
  RecordCounter = 0;
  RelativeLineOff = 0;
  SerialHandle = nullptr;
  LastMarker = {-1, -1};
  ForgetRunPlane();
  std::memset(RecordLine, 0, sizeof RecordLine);
}
