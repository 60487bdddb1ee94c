/*
 * Builds the map display's bottom row in a local buffer from the decoded fix time and the current
 * record's fields, then writes it in one piece.
 */
#include "display/map_status_line.h"

#include "common/loop_state.h"
#include "receiver/record_line.h"

void DrawMapStatusLine(double distance) {
  const char* r = RecordLineForShowing();
  // The line is put together first: writing column 80 of row 25 would move
  // the cursor on and scroll the map, so it is cut after column 79.
  char line[256];
  int n = 0;
  // Reads n afresh at each call, so the limit shrinks as fields are appended.
  auto room = [&] { return static_cast<int>(sizeof line) - n; };
  n += DosSprintf(line, room(), "JST %2.2d:%2.2d:%2.2d ", FixTime.hour, FixTime.minute, FixTime.second);
  // The precisions cut each field to its width, as the fields share one record line.
  n += DosSprintf(line + n, room(), "%1.1s%2.2s:%2.2s:%2.2s.%1.1s ", r + kLatHemisphere, r + kLatDegrees,
                  r + kLatMinutes, r + kLatSeconds, r + kLatTenths);
  n += DosSprintf(line + n, room(), "%1.1s%3.3s:%2.2s:%2.2s.%1.1s ", r + kLonHemisphere, r + kLonDegrees,
                  r + kLonMinutes, r + kLonSeconds, r + kLonTenths);
  n += DosSprintf(line + n, room(), "%5.5sm ", r + kAltitude);
  n += DosSprintf(line + n, room(), "%3.3skm/h ", r + kVelocity);
  n += DosSprintf(line + n, room(), "DIR:%3.3s ", r + kDirection);
  if (RecordLine[kDopKind] == '4') {
    n += DosSprintf(line + n, room(), "PDOP:%2.2d ", DopValue(RecordLine[kDopCode]));
  } else {
    n += DosSprintf(line + n, room(), "HDOP:%2.2d ", DopValue(RecordLine[kDopCode]));
  }
  // A live run counts from -5, so the distance first appears with the sixth counted fix.
  if (RecordCounter > 0) n += DosSprintf(line + n, room(), "D:%6.1lfkm", distance);
  if (n > 79) n = 79;
  DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 25, 1);
  DosWrite(DOS_STDOUT, line, n);
}
