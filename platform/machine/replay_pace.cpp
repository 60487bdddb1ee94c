// Paced record files: when each line of the replayed file is due, the wait
// for it (the machine running and sleeping meanwhile), the hot keys that
// change the pace, and the rate shown on the terminal's title.
#include "platform/machine/replay_pace.h"

#include <cmath>
#include <cstdio>

#include "platform/machine/machine_state.h"
#include "platform/machine/terminal_title.h"

using namespace machine_room;

namespace {

constexpr uint16_t kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400, kF11 = 0x8500;
constexpr uint16_t kEsc = 0x1b;

struct Pace {
  bool active = false;   // a paced file is being read
  bool handedOne = false;
  double rate = 0;       // lines a second
  bool paused = false;
  bool step = false;
  bool afterKey = false; // a key let the last line go: the next goes at once
  int64_t lastNs = 0;    // when the last line was due
} pace;

int64_t IntervalNs() { return static_cast<int64_t>(1e9 / pace.rate); }

// The rate on the terminal's title, where it leaves the program's screen
// alone.
void ShowRate() {
  char title[96];
  if (pace.paused) {
    std::snprintf(title, sizeof title, "paused (F11 resumes, F8 one line)");
  } else {
    std::snprintf(title, sizeof title, "%g lines/s (F9 slower, F10 faster, F11 pause)", pace.rate);
  }
  SetTitlePart(TitlePart::kPace, title);
}

}  // namespace

bool MachinePacesLines() { return pace.active || machine.settings.replayRate > 0; }

void MachineAwaitPacedLine() {
  if (!pace.active) {
    pace.active = true;
    if (pace.rate <= 0) pace.rate = std::fmax(machine.settings.replayRate, kFewestLinesASecond);
    ShowRate();
  }
  if (!pace.handedOne) {
    // The first line goes at once; the pace counts from it.
    pace.handedOne = true;
    pace.lastNs = MachineNow();
    return;
  }
  if (pace.afterKey && !pace.paused) {
    // The program has acted on the key; what it shows for it comes with
    // this line, which is not kept waiting. The pace starts over from here.
    pace.afterKey = false;
    pace.lastNs = MachineNow();
    return;
  }
  for (;;) {
    Step();
    Service(false);
    int64_t now = MachineNow();
    // While paused only F8 hands a line; the keys for the program wait
    // until the pause ends, but ESC, which always ends the program, goes
    // through at once.
    uint16_t key = machine.keyboard.Peek();
    bool keyLetsGo = key != 0 && (!pace.paused || (key & 0xff) == kEsc);
    if (pace.step || keyLetsGo) {
      pace.afterKey = keyLetsGo;
      pace.step = false;
      pace.lastNs = now;
      return;
    }
    int64_t due = pace.paused ? kNever : pace.lastNs + IntervalNs();
    if (now >= due) {
      // A program slower than the pace is not made up for with a burst.
      pace.lastNs = now - due > IntervalNs() ? now : due;
      return;
    }
    Idle(-1, due);
  }
}

void MachinePacedFileEnded() { pace.active = false; }

bool MachinePaceHotKey(uint16_t key) {
  if (!pace.active || (key != kF8 && key != kF9 && key != kF10 && key != kF11)) return false;
  if (key == kF9 && pace.rate / 2 >= kFewestLinesASecond) pace.rate /= 2;
  if (key == kF10 && pace.rate * 2 <= kFastestPace) pace.rate *= 2;
  if (key == kF11) {
    pace.paused = !pace.paused;
    if (!pace.paused) pace.lastNs = MachineNow();
  }
  if (key == kF8 && pace.paused) pace.step = true;
  ShowRate();
  return true;
}

double MachinePaceRate() { return pace.paused ? 0 : pace.rate; }
bool MachinePacePaused() { return pace.paused; }
