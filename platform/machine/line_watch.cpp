/*
 * Tracks each port's received count from step to step and puts ports that have fallen silent on
 * the terminal's title. WatchLines records when a count last changed, and NextLineWatchDeadline
 * derives from the same records when an idle wait must end for the next silence to be noticed.
 */
#include "platform/machine/line_watch.h"

#include <ctime>
#include <string>

#include "platform/machine/line_remarks.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/terminal_title.h"

namespace machine_room {
namespace {

struct Watch {
  uint64_t received = 0;
  int64_t lastNs = 0;
  bool silenceSaid = false;
  std::string since;
};
Watch watches[4];

// Rebuilt from all four ports at every change; with none silent, the title part is set to an empty
// string.
void ShowSilences() {
  std::string title;
  for (int i = 0; i < 4; ++i) {
    if (!watches[i].silenceSaid) continue;
    if (!title.empty()) title += "; ";
    title += "COM" + std::to_string(i + 1) + " silent since " + watches[i].since;
  }
  SetTitlePart(TitlePart::kLine, title);
}

}  // namespace

void WatchLines(int64_t nowNs) {
  for (int i = 0; i < 4; ++i) {
    Uart8250* uart = machine.uarts[i];
    if (!uart) continue;
    Watch& w = watches[i];
    uint64_t received = uart->ReceivedCount();
    if (received != w.received) {
      w.received = received;
      w.lastNs = nowNs;
      if (w.silenceSaid) {
        w.silenceSaid = false;
        ShowSilences();
      }
    } else if (received > 0 && !w.silenceSaid && nowNs - w.lastNs >= kLineSilentNs) {
      w.silenceSaid = true;
      // lastNs is machine time, so the silence's length is taken off the wall clock: noticed at
      // 23:10:46 after 5 s, it reads 23:10:41.
      std::time_t secondsAgo = static_cast<std::time_t>((nowNs - w.lastNs) / 1'000'000'000LL);
      std::time_t then = std::time(nullptr) - secondsAgo;
      std::tm local{};
      char text[16] = "";
      if (localtime_r(&then, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
      w.since = text;
      ShowSilences();
    }
  }
}

void WatchLinesEachSecond() {
  // Before the screen: said as soon as there is something to say.
  if (!remarksOver) SayLineRemarksNow();
}

int64_t NextLineWatchDeadline() {
  int64_t deadline = kNever;
  for (int i = 0; i < 4; ++i) {
    const Watch& w = watches[i];
    // A silence already said must not count: its deadline is past and would make every idle wait
    // return at once.
    if (!machine.uarts[i] || w.received == 0 || w.silenceSaid) continue;
    if (w.lastNs + kLineSilentNs < deadline) deadline = w.lastNs + kLineSilentNs;
  }
  return deadline;
}

}  // namespace machine_room
