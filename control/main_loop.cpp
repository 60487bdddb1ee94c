#include "control/main_loop.h"

#include <cstring>

#include "common/bios_keys.h"
#include "control/command_line.h"
#include "control/exit_handler.h"
#include "common/fatal_error.h"
#include "display/map_status_line.h"
#include "display/status_screen.h"
#include "geodesy/relative_position.h"
#include "map/graphics_screen.h"
#include "map/map_info.h"
#include "map/position_marker.h"
#include "receiver/receiver_link.h"
#include "receiver/record_line.h"
#include "receiver/record_source.h"

namespace {
constexpr uint16_t kEsc = 0x1b;
constexpr uint16_t kHiddenCursor = 0x2000;

// The entry point's state, kept for the whole run.
double latitude, longitude, altitude, distance;
int16_t ClockRequest, ClockMessageShown;
// The record the marker was last plotted for. At the end of a record file
// the passes go on with the last record, which is not plotted again (the
// track would flicker at the crosshair); a last record without a line end,
// which the file's end leaves uncounted, is plotted once all the same. From
// the second column on: at the end the read leaves a NUL in the first.
char PlottedRecord[kRecordLineSize];

bool RecordPlotted() { return std::memcmp(PlottedRecord + 1, RecordLine + 1, kRecordLineSize - 1) == 0; }

[[noreturn]] void FatalPortError() {
  DosPrintf(DOS_STDERR, "Cannot initialize com port 1\n\a");
  ExitAfterKeyPress();
}
}  // namespace


void NavikoMain(int16_t count, char** words) {
  latitude = longitude = altitude = distance = 0.0;
  ClockRequest = 0;
  ClockMessageShown = 0;
  std::memset(PlottedRecord, 0, sizeof PlottedRecord);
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
    if (KeyWaiting() != 0) {
      uint16_t key = ReadKey();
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
          DiscardWaitingLines();
          break;
        case 'T':
        case 't':
          ClockRequest = 1;
          DiscardWaitingLines();
          break;
        case 'P':
        case 'p':
          // The display stays as it is; the fixes that come meanwhile are
          // still logged.
          while (ReplayMode == 0 && KeyWaiting() == 0) LogFixesWhilePaused();
          DosReadKeyNoEcho();
          DiscardWaitingLines();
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
          // In map display row 8 is the map's: the message went with the
          // text screen, and only the flag is cleared.
          if (MapShown == 0) {
            DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 8, 1);
            DosPrintf(DOS_STDERR, "\t\t\t\t");
          }
          ClockMessageShown = 0;
        }
        PcTime = DosGetTime();
        LogRecordLine();
      }
      DecodePosition(latitude, longitude, altitude);
      NoteFixHemispheres(RecordLine[kLatHemisphere], RecordLine[kLonHemisphere]);
      if (RecordCounter == 0) {
        SetReferenceOrigin(latitude, longitude);
        AccumulatePosition(latitude, longitude, altitude);
      } else if (RecordCounter > 0 && newRecord == 1) {
        AccumulatePosition(latitude, longitude, altitude);
      }
      // The marker moves for each record once (a map shown anew gets it once).
      if (MapShown == 1 && (newRecord == 1 || LastMarker.column < 0 || !RecordPlotted())) {
        PlotPositionMarker(distance, latitude, longitude);
        std::memcpy(PlottedRecord, RecordLine, kRecordLineSize);
      }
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
