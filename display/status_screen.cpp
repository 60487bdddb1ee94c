#include "display/status_screen.h"

#include "control/command_line.h"
#include "control/loop_state.h"
#include "receiver/record_line.h"

void DrawStatusScreen() {
  const char* r = RecordLine;
  DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 1);
  DosPrintf(DOS_STDOUT, "COUNT %5ld\n", static_cast<long>(RecordCounter));

  DosPrintf(DOS_STDOUT, "DATE %2.2s/%2.2s/%2.2s  ", r + kDate, r + kDate + 2, r + kDate + 4);
  // The hour is a 16-bit number, shown as the 16-bit int it was.
  DosPrintf(DOS_STDOUT, "TIME %2.2d:%2.2d:%2.2d", static_cast<int16_t>(ReceiverHour), FixTime.minute, FixTime.second);
  DosPrintf(DOS_STDOUT, static_cast<unsigned char>(r[kTimeSystem]) > 0x40 ? "(GPS)" : "(UTC)");
  if (ReplayMode == 0) {
    DosPrintf(DOS_STDOUT, "\tPC TIME %2.2d:%2.2d:%2.2d(JST)\n", PcTime.hour, PcTime.minute, PcTime.second);
  } else {
    DosPrintf(DOS_STDOUT, "\t\n");
  }

  DosPrintf(DOS_STDOUT, "LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  ", r + kLatHemisphere, r + kLatDegrees, r + kLatMinutes,
            r + kLatSeconds, r + kLatTenths);
  DosPrintf(DOS_STDOUT, "LON. %1.1s%3.3s:%2.2s:%2.2s.%1.1s  ", r + kLonHemisphere, r + kLonDegrees, r + kLonMinutes,
            r + kLonSeconds, r + kLonTenths);
  DosPrintf(DOS_STDOUT, "ALT. %5.5sm\n", r + kAltitude);

  DosPrintf(DOS_STDOUT, "VEL. %3.3skm/h  ", r + kVelocity);
  DosPrintf(DOS_STDOUT, "DIR. %3.3s  ", r + kDirection);
  DosPrintf(DOS_STDOUT, r[kDopKind] == '4' ? "PDOP %2.2d\n" : "HDOP %2.2d\n", DopValue(r[kDopCode]));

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
  for (int i = used; i < 4; ++i) DosPrintf(DOS_STDOUT, "\t");
  DosPrintf(DOS_STDOUT, "\nSV       ");
  for (int i = 0; i < trackedCount; ++i) {
    DosPrintf(DOS_STDOUT, " %2.2d", SatelliteNumber(r[kSvEntries + kSvEntryWidth * tracked[i]]));
  }
  for (int i = trackedCount; i < 9; ++i) DosPrintf(DOS_STDOUT, "\t");
  DosPrintf(DOS_STDOUT, "\n");
}
