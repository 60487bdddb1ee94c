/*
 * Holds the error on screen until a key, then exits 1.
 */
#include "common/fatal_error.h"

#include "platform/pc.h"

void ExitAfterKeyPress() {
  DosPrintf(DOS_STDERR, "Press any key to EXIT\n");
  DosReadKeyNoEcho();
  DosExit(1);
}
