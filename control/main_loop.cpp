#include "control/main_loop.h"

#include "control/bios_keys.h"
#include "control/command_line.h"
#include "control/exit_handler.h"
#include "control/fatal_error.h"
#include "display/map_status_line.h"
#include "display/status_screen.h"
#include "geodesy/relative_position.h"
#include "map/graphics_screen.h"
#include "map/map_info.h"
#include "map/position_marker.h"
#include "receiver/receiver_link.h"
#include "receiver/record_line.h"
#include "receiver/record_source.h"

int32_t RecordCounter = 0;
int16_t RelativeLineOff = 0;
SerialStatus* SerialHandle = nullptr;
DosTime PcTime;
uint16_t DeferredKey = 0;

namespace {
constexpr uint16_t kEsc = 0x1b;
constexpr uint16_t kHiddenCursor = 0x2000;

// The entry point's state, kept for the whole run.
double latitude, longitude, altitude, distance;
int16_t ClockRequest, ClockMessageShown;

[[noreturn]] void FatalPortError() {
  DosPrintf(DOS_STDERR, "Cannot initialize com port 1\n\a");
  ExitAfterKeyPress();
}
}  // namespace


void NavikoMain(int16_t count, char** words) {
  latitude = longitude = altitude = distance = 0.0;
  ClockRequest = 0;
  ClockMessageShown = 0;
  if (count > 1) ParseCommandLine(count, words);
  SaveStartupVideoMode();
  DosAtExit(OnExit);

  if (ReplayMode == 0) {
    SerialHandle = SerialOpen(ReceiverPortParams);
    if (!SerialHandle) FatalPortError();
    DosPrintf(DOS_STDERR, "Initialize IPS-3000\n\a");
    IdentifyReceiver();
    SendStartupCommands();
    RecordCounter = -5;
  } else {
    RecordCounter = 0;
  }
  SetCursorShape(kHiddenCursor);
  DosPrintf(DOS_STDOUT, "\x1b[2J");
  if (MapShown) ShowMap(MapImageName);

  for (;;) {
    if (DeferredKey != 0 || KeyWaiting() != 0) {
      uint16_t key = DeferredKey != 0 ? DeferredKey : ReadKey();
      DeferredKey = 0;
      switch (key) {
        case 'S':
        case 's':
          if (MapShown == 0) {
            if (RelativeLineOff == 0) {
              DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 7, 1);
              DosPrintf(DOS_STDOUT, "\t\t\t\t\t\t\t\t\t\n");
              RelativeLineOff = 1;
            } else {
              RelativeLineOff = 0;
            }
          }
          break;
        case 'M':
        case 'm':
          if (MapAvailable == 0) continue;  // no map: the pass starts over
          if (MapShown == 1) {
            LeaveGraphicsMode();
            SetCursorShape(kHiddenCursor);
            MapShown = 0;
          } else {
            ShowMap(MapImageName);
            LastMarker = {-1, -1};
            MapShown = 1;
          }
          DiscardPendingInput();
          break;
        case 'T':
        case 't':
          ClockRequest = 1;
          DiscardPendingInput();
          break;
        case 'P':
        case 'p':
          DosReadKeyNoEcho();
          DiscardPendingInput();
          break;
        case kEsc:
          DosExit(0);
        default:
          break;
      }
    }

    int16_t newRecord = GetRecordLine();
    if (newRecord == 0 && ReplayMode == 0) continue;
    DecodeFixTime();
    if (IsValidFix()) {
      if (ReplayMode == 0) {
        if (ClockRequest == 1) {
          if (SetClockFromFix() == 1 && MapShown == 0) {
            DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 8, 1);
            DosPrintf(DOS_STDERR, "SET PC TIME BY GPS OK\n");
            ClockMessageShown = 1;
          }
          ClockRequest = 0;
        } else if (ClockMessageShown == 1) {
          DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 8, 1);
          DosPrintf(DOS_STDERR, "\t\t\t\t");
          ClockMessageShown = 0;
        }
        PcTime = DosGetTime();
        LogRecordLine();
      }
      DecodePosition(latitude, longitude, altitude);
      if (RecordCounter == 0) {
        SetReferenceOrigin(latitude, longitude);
        AccumulatePosition(latitude, longitude, altitude);
      } else if (RecordCounter > 0 && newRecord == 1) {
        AccumulatePosition(latitude, longitude, altitude);
      }
      if (MapShown == 1) PlotPositionMarker(distance, latitude, longitude);
      if (newRecord == 1) ++RecordCounter;
    }
    if (MapShown == 0) {
      DrawStatusScreen();
      if (RecordCounter > 0 && RelativeLineOff == 0) ShowRelativePosition(latitude, longitude);
    } else {
      DrawMapStatusLine(distance);
    }
  }
}
