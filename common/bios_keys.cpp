/*
 * Passes key calls to the BIOS layer; ReadKey keeps the low byte.
 */
#include "common/bios_keys.h"

#include "platform/pc.h"

uint16_t KeyWaiting() { return BiosKeyWaiting(); }
uint16_t ReadKey() { return BiosReadKey() & 0xff; }
