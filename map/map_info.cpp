#include "map/map_info.h"

#include "platform/pc.h"

char MapImageName[kMapImageNameSize];
MapGeorefType MapGeoref;
int MapAvailable = 0;
int MapShown = 0;

// The map info file is not read yet: a file that cannot be opened gets its
// message, and any other is refused as map data the program cannot use.
void ReadMapInfo(const char* name) {
  DosFile* file = DosOpen(name, "rt");
  if (!file) {
    DosPrintf(DOS_STDERR, "Connot open Map info file %s\n\a", name);
  } else {
    DosClose(file);
    DosPrintf(DOS_STDERR, "Map data error\n\a");
  }
  DosPrintf(DOS_STDERR, "Press any key to EXIT\n");
  DosReadKeyNoEcho();
  DosExit(1);
}
