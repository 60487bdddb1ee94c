#include "display/status_screen.h"

#include "common/start_options.h"
#include "common/loop_state.h"
#include "receiver/record_line.h"

// Rows 2 to 6 end by erasing what is left of them, so that they show only
// what the current record gives (row 1 is of fixed width, and "[EOF]" stands
// at its end).
void DrawStatusScreen() {
  const char* r = RecordLine;
  const char* shown = RecordLineForShowing();
  DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 1);
  DosPrintf(DOS_STDOUT, "COUNT %5ld\n", static_cast<long>(RecordCounter));

  DosPrintf(DOS_STDOUT, "DATE %2.2s/%2.2s/%2.2s  ", shown + kDate, shown + kDate + 2, shown + kDate + 4);
  // The hour is a 16-bit number, shown as the 16-bit int it was.
  DosPrintf(DOS_STDOUT, "TIME %2.2d:%2.2d:%2.2d", static_cast<int16_t>(ReceiverHour), FixTime.minute, FixTime.second);
  if (static_cast<unsigned char>(r[kTimeSystem]) > 0x40) {
    DosPrintf(DOS_STDOUT, "(GPS)");
  } else {
    DosPrintf(DOS_STDOUT, "(UTC)");
  }
  if (ReplayMode == 0) {
    DosPrintf(DOS_STDOUT, "\tPC TIME %2.2d:%2.2d:%2.2d(JST)\x1b[K\n", PcTime.hour, PcTime.minute, PcTime.second);
  } else {
    DosPrintf(DOS_STDOUT, "\t\x1b[K\n");
  }

  DosPrintf(DOS_STDOUT, "LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  ", shown + kLatHemisphere, shown + kLatDegrees,
            shown + kLatMinutes, shown + kLatSeconds, shown + kLatTenths);
  DosPrintf(DOS_STDOUT, "LON. %1.1s%3.3s:%2.2s:%2.2s.%1.1s  ", shown + kLonHemisphere, shown + kLonDegrees,
            shown + kLonMinutes, shown + kLonSeconds, shown + kLonTenths);
  DosPrintf(DOS_STDOUT, "ALT. %5.5sm\x1b[K\n", shown + kAltitude);

  DosPrintf(DOS_STDOUT, "VEL. %3.3skm/h  ", shown + kVelocity);
  DosPrintf(DOS_STDOUT, "DIR. %3.3s  ", shown + kDirection);
  if (r[kDopKind] == '4') {
    DosPrintf(DOS_STDOUT, "PDOP %2.2d\x1b[K\n", DopValue(r[kDopCode]));
  } else {
    DosPrintf(DOS_STDOUT, "HDOP %2.2d\x1b[K\n", DopValue(r[kDopCode]));
  }

  // Row 5 lists the satellites used in the calculation, row 6 the others.
  int tracked[kSvEntryCount];
  int trackedCount = 0;
  int used = 0;
  DosPrintf(DOS_STDOUT, "SV(CALC) ");
  for (int k = 0; k < kSvEntryCount; ++k) {
    const char* entry = r + kSvEntries + kSvEntryWidth * k;
    if (entry[kSvCalcMark] == 'F') {
      DosPrintf(DOS_STDOUT, " %2.2d", SatelliteNumber(entry[0]));
      ++used;
    } else {
      tracked[trackedCount++] = k;
    }
  }
  DosPrintf(DOS_STDOUT, "\x1b[K\nSV       ");
  for (int i = 0; i < trackedCount; ++i) {
    DosPrintf(DOS_STDOUT, " %2.2d", SatelliteNumber(r[kSvEntries + kSvEntryWidth * tracked[i]]));
  }
  DosPrintf(DOS_STDOUT, "\x1b[K\n");
}
