// The clocks as the program calls them: DOS time of day (interrupt 21h
// functions 2Ch, 2Dh), the calendar clock, and the BIOS wait (15h, 86h).
#include <time.h>

#include "platform/machine/machine_state.h"

using namespace machine_room;

namespace {
// A program that read a clock may be waiting for it to change: an idle wait
// ends when it next does (a clock that has a period of periodNs, in phase
// with the host's calendar clock).
void NoteCalendarClockRead(int64_t periodNs) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  int64_t phase = (t.tv_sec % 1000) * 1'000'000'000LL + t.tv_nsec;
  NoteClockRead(MachineNow() + periodNs - phase % periodNs);
}
}  // namespace

// ---------------------------------------------------------------------------
// Clock.

DosTime DosGetTime() {
  Step();
  NoteCalendarClockRead(10'000'000);  // hundredths
  return machine.clock.Get();
}
uint8_t DosSetTime(const DosTime& time) {
  Step();
  return machine.clock.Set(time);
}

int64_t DosCalendarSeconds() {
  Step();
  NoteCalendarClockRead(1'000'000'000);
  if (machine.settings.virtualTime) return machine.timeNs / 1'000'000'000LL;
  return static_cast<int64_t>(time(nullptr));
}

void BiosWait(uint32_t microseconds) {
  int64_t until = MachineNow() + static_cast<int64_t>(microseconds) * 1000;
  if (machine.settings.virtualTime) {
    machine.timeNs = until;
    Step();
    return;
  }
  Present();
  for (;;) {
    Step();
    int64_t left = until - MachineNow();
    if (left <= 0) return;
    struct timespec pause = {static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
    nanosleep(&pause, nullptr);
    HostTimeMoved();
  }
}

