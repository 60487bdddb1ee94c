// What the host does to the machine: signals, typed bytes through the key
// decoder into the BIOS keyboard buffer, the terminal's size and its
// answers, and a stop and continue from the shell.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ui/kitty_encoder.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/replay_pace.h"

namespace machine_room {

// Set by signal handlers, taken up at the next call into the machine.
volatile sig_atomic_t screenshotWanted = 0;
volatile sig_atomic_t terminalResized = 0;

volatile sig_atomic_t exitSignal = 0;
volatile sig_atomic_t suspendWanted = 0;

// An idle wait ends at once: it watches the pipe's other end.
void WakeIdleWait() {
  if (machine.wakeWrite < 0) return;
  int saved = errno;
  if (write(machine.wakeWrite, "!", 1) < 0) { /* full: a wake is already waiting */ }
  errno = saved;
}

void OnScreenshotSignal(int) {
  screenshotWanted = 1;
  WakeIdleWait();
}
void OnResizeSignal(int) {
  terminalResized = 1;
  WakeIdleWait();
}
// SIGTERM, SIGHUP, SIGINT: the program ends through its exit path at its
// next call into the machine, with status 128 + the signal.
void OnExitSignal(int signal) {
  exitSignal = signal;
  WakeIdleWait();
}
void OnSuspendSignal(int) {
  suspendWanted = 1;
  WakeIdleWait();
}

void OpenWakePipe() {
  if (machine.wakeRead >= 0) return;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  machine.wakeRead = ends[0];
  machine.wakeWrite = ends[1];
}

void InstallSignalHandlers(bool terminal) {
  OpenWakePipe();
  signal(SIGPIPE, SIG_IGN);  // a reader that goes away loses output, nothing more
  signal(SIGUSR1, OnScreenshotSignal);
  signal(SIGTERM, OnExitSignal);
  signal(SIGHUP, OnExitSignal);
  signal(SIGINT, OnExitSignal);
  signal(SIGTSTP, OnSuspendSignal);
  if (terminal) signal(SIGWINCH, OnResizeSignal);
}

// The host terminal's size, and its character cell's height in pixels.
void ReadTerminalSize() {
  struct winsize size;
  if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  machine.presenter.SetTerminalSize(size.ws_col, size.ws_row);
  machine.graphics.SetTerminalSize(size.ws_col, size.ws_row);
  machine.graphics.SetCellPixelSize(size.ws_xpixel / size.ws_col, size.ws_ypixel / size.ws_row);
}

// NAVIKO_GRAPHICS=auto: the kitty graphics protocol where the terminal's
// environment names a terminal that has it, or where it answers the kitty
// query; else sixel when the terminal's primary attributes (DA1) list it;
// else braille, also when no answer comes in time. With them go two
// questions for the largest sixel image the terminal draws (XTSMGRAPHICS:
// the sixel geometry now, and the largest it may be; xterm answers neither
// unless the value's place is filled, so a 0 stands there): sixel pictures
// fit within the larger answer, and without one within 1000 x 1000, xterm's
// own default; a larger image it would not draw at all. All the questions
// go out together; the terminal answers in order, so the kitty and geometry
// answers, if any, are in before the attributes. Kitty answers are taken out
// of the bytes; the rest goes through the key decoder, as always: keys typed
// before or after the answers stay keys, and the attributes and geometry
// answers, even late ones or ones in pieces, are none.
GraphicsPresenter::Mode AskTerminalForGraphics() {
  auto named = [](const char* name, const char* value) {
    const char* text = getenv(name);
    return text && std::strcmp(text, value) == 0;
  };
  if (getenv("KITTY_WINDOW_ID") || named("TERM", "xterm-kitty") || named("TERM", "xterm-ghostty") ||
      named("TERM_PROGRAM", "ghostty") || named("TERM_PROGRAM", "WezTerm")) {
    return GraphicsPresenter::Mode::Kitty;
  }
  if (!machine.host.InputIsTerminal() || machine.inputEnded) return GraphicsPresenter::Mode::Braille;
  std::string question = kitty_encoder::kQuery;
  question += "\x1b[?2;1;0S\x1b[?2;4;0S\x1b[c";
  machine.decoder.ForgetGraphicsAttributes();
  machine.host.Write(question.data(), question.size());
  machine.host.Drain(300);
  const uint64_t answers = machine.decoder.DeviceAttributesAnswers();
  int64_t deadline = NowMs() + 300;
  machine.decoder.HoldLoneEscUntil(deadline);
  // The kitty answer, ESC _ ... ESC \, cut out of the bytes as they come.
  enum { Ground, Escape, Apc, ApcEscape } state = Ground;
  std::string apc;
  bool kitty = false;
  while (machine.decoder.DeviceAttributesAnswers() == answers) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    machine.host.WaitInput(static_cast<int>(left), false);
    uint8_t bytes[64], rest[65];
    int n = machine.host.ReadInput(bytes, sizeof bytes);
    if (n < 0) break;  // the end of the input, which the next look at it finds too
    size_t kept = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      switch (state) {
        case Ground:
          if (b == 0x1b) {
            state = Escape;
          } else {
            rest[kept++] = b;
          }
          break;
        case Escape:
          if (b == '_') {
            state = Apc;
            apc.clear();
          } else {
            rest[kept++] = 0x1b;
            if (b != 0x1b) {
              rest[kept++] = b;
              state = Ground;
            }
          }
          break;
        case Apc:
          if (b == 0x1b) {
            state = ApcEscape;
          } else if (apc.size() < 64) {
            apc.push_back(static_cast<char>(b));
          }
          break;
        case ApcEscape:
          if (b == '\\') {
            kitty |= kitty_encoder::AnswerSaysYes("\x1b_" + apc + "\x1b\\");
            state = Ground;
          } else {
            state = Apc;
          }
          break;
      }
    }
    if (state == Escape) {
      // An ESC at the end: the decoder holds it for what follows.
      rest[kept++] = 0x1b;
      state = Ground;
    }
    machine.decoder.Feed(rest, kept, NowMs(), DeliverKey);
  }
  if (kitty || machine.decoder.DeviceAttributesAnswers() != answers) machine.host.NoteTerminalAnswers();
  if (kitty) return GraphicsPresenter::Mode::Kitty;
  if (machine.decoder.DeviceAttributesAnswers() == answers) return GraphicsPresenter::Mode::Braille;
  if (std::optional<picture_fit::PixelLimit> limit = SixelLimitFromAnswers(machine.decoder.GraphicsAttributes())) {
    machine.graphics.SetSixelLimit(*limit);
  }
  return Da1SaysSixel(machine.decoder.DeviceAttributes()) ? GraphicsPresenter::Mode::Sixel
                                                          : GraphicsPresenter::Mode::Braille;
}

void DeliverKey(uint16_t key) {
  if (key == KeyDecoder::kF12) {  // the machine's own hot key, never the program's
    screenshotWanted = 1;
    return;
  }
  if (MachinePaceHotKey(key)) return;  // while a paced file is read
  if (machine.keyboard.Push(key)) ++machine.keysArrived;
}

// The terminal's answer to the status request after a frame: a frame held
// for it is due a frame's time after the request went.
static void TakeStatusAnswers() {
  if (!machine.host.StatusOut()) return;
  machine.host.NoteStatusAnswers(machine.decoder.StatusAnswers());
  if (machine.host.StatusOut() || !machine.frameOwed || machine.host.Unsent() > 0) return;
  machine.nextFrameMs = std::min(machine.nextFrameMs, machine.host.StatusAskedAt() + kFrameMs);
}

// Takes what the host has typed into the BIOS keyboard buffer.
void PumpInput(int64_t now) {
  machine.lastInputCheck = now;
  if (!machine.settings.hostStreams) {
    for (char ch : machine.typed) DeliverKey(KeyDecoder::CharKey(static_cast<uint8_t>(ch)));
    machine.typed.clear();
    return;
  }
  if (!machine.inputEnded) {
    uint8_t bytes[256];
    for (int round = 0; round < 4; ++round) {
      int n = machine.host.ReadInput(bytes, sizeof bytes);
      if (n < 0) {
        machine.inputEnded = true;
        // The terminal went away (hang-up, a closed window): as SIGHUP.
        if (machine.host.InputIsTerminal() && !exitSignal) exitSignal = SIGHUP;
        if (uint16_t key = machine.decoder.Finish()) DeliverKey(key);
        break;
      }
      if (n == 0) break;
      if (machine.host.InputIsTerminal()) {
        machine.decoder.Feed(bytes, static_cast<size_t>(n), now, DeliverKey);
        TakeStatusAnswers();
      } else {
        // Standard input that is no terminal: every byte is a key.
        for (int i = 0; i < n; ++i) DeliverKey(KeyDecoder::CharKey(bytes[i]));
      }
      if (n < static_cast<int>(sizeof bytes)) break;
    }
  }
  if (uint16_t key = machine.decoder.Expire(now)) DeliverKey(key);
  // Ctrl-Z from the terminal (also one typed while the terminal was asked
  // for its attributes): as SIGTSTP.
  if (machine.decoder.TakeSuspend()) suspendWanted = 1;
}

// SIGTSTP from the shell, or Ctrl-Z typed at the terminal: the terminal gets
// its modes back while the program is stopped; on SIGCONT raw mode returns
// and the whole screen is drawn anew.
void Suspend() {
  suspendWanted = 0;
  machine.host.Drain(kExitDrainMs);
  Present();
  if (machine.host.OutputIsTerminal()) {
    machine.host.Write("\x1b[?25h\r\n", 8);
    machine.host.Drain(kExitDrainMs);
  }
  machine.host.Restore();
  // SIGSTOP, not SIGTSTP again: that one would be ignored in a process group
  // without a shell to continue it.
  raise(SIGSTOP);
  // Continued.
  machine.host.Open();
  if (machine.graphicsShown) {
    machine.graphics.Begin();
  } else if (machine.presenter.ScreenMode()) {
    machine.presenter.EnterScreenMode(machine.console.Model().BellCount());
  }
  machine.display.TouchAll();
  Present();
}

}  // namespace machine_room
