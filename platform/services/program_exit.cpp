// Program exit (DOS interrupt 21h function 4Ch) and the C library's atexit:
// the handler runs once, then the machine goes down.
#include "platform/machine/machine_state.h"
#include "platform/pc.h"

using namespace machine_room;

void DosAtExit(void (*handler)()) { machine.exitHandler = handler; }

void DosExit(int status) { EndProgram(status); }
