#include "control/exit_handler.h"

#include <cmath>

#include "control/command_line.h"
#include "common/loop_state.h"
#include "common/shown_bytes.h"
#include "geodesy/plane_coords.h"
#include "map/graphics_screen.h"
#include "map/map_info.h"
#include "receiver/record_line.h"
#include "serial/serial_port.h"

PositionSumsType PositionSums;

namespace {
// The hemisphere letters of the last valid fix, which the report shows.
char LastLatHemisphere = ' ', LastLonHemisphere = ' ';
}  // namespace

void NoteFixHemispheres(char latitude, char longitude) {
  LastLatHemisphere = latitude;
  LastLonHemisphere = longitude;
}

void AccumulatePosition(double latitude, double longitude, double altitude) {
  PositionSums.latitude += latitude;
  // Outside Japan a run across the date line adds up longitudes on the
  // origin's side of it, so that their mean is the mean position.
  PositionSums.longitude += LongitudeNearRunPlane(longitude);
  PositionSums.altitude += altitude;
}

void OnExit() {
  if (ReplayMode == 0) SerialClose(ReceiverPortParams);
  if (LoggingOn == 1) DosClose(LogFile);
  if (ReplayMode == 1) DosClose(RecordFile);
  // Also a map display that failed half-way, with the screen already in graphics.
  if (MapShown == 1 || InGraphicsMode()) LeaveGraphicsMode();
  if (RecordCounter > 0) {
    if (MapShown == 1) {
      DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 1);
    } else {
      DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 8, 1);
    }
    DosPrintf(DOS_STDOUT, "Average Location Data\n");
    double count = static_cast<double>(RecordCounter);
    double latitude = PositionSums.latitude / count, longitude = PositionSums.longitude / count;
    // The letters came from the record: shown as the screens show them.
    char latHemisphere = ShownByte(LastLatHemisphere), lonHemisphere = ShownByte(LastLonHemisphere);
    if (!RunPlane().zoneIX) {
      // Outside Japan the letters are those of the means: a run across the
      // equator or the date line may end on the other side of it.
      longitude = std::remainder(longitude, 360.0);
      latHemisphere = latitude < 0 ? 'S' : 'N';
      lonHemisphere = longitude < 0 ? 'W' : 'E';
    }
    DosPrintf(DOS_STDOUT, "COUNT:%5ld  LAT:%c%10.6lf  LON:%c%11.6lf  ALT:%6.1lfm\n", static_cast<long>(RecordCounter),
              latHemisphere, std::fabs(latitude), lonHemisphere, std::fabs(longitude), PositionSums.altitude / count);
  }
}
