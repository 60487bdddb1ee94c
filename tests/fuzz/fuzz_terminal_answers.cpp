// The terminal's answers to the machine's graphics questions (the kitty
// query, the sixel geometry requests, the primary device attributes), as
// any bytes from the terminal. Twice: the key decoder fed them in pieces,
// its answers then read by the functions that decide, each held against a
// reading of its own made here from what its header says; and the whole
// question and answer as the machine asks it, on a pseudo-terminal that is
// the harness's standard input and output, the bytes written to the
// terminal's side before the question and a device attributes answer of
// the harness's own after them (so that every round ends at once: a lone
// ESC \ first closes any command the input left open). Keys
// typed among the answers stay keys; the mode chosen is the one the
// answers give.
//
// Input: the terminal's bytes. The first also says where they are cut.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/key_decoder.h"
#include "platform/machine/machine_state.h"
#include "platform/ui/graphics_presenter.h"
#include "platform/ui/kitty_encoder.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

using Mode = GraphicsPresenter::Mode;

// The numbers of a control sequence's parameters from at, up to its final
// byte: each saturating as the machine's readers hold them; the final
// byte, or 0 when something else comes first.
struct Parameters {
  std::vector<long> values;
  bool empty = false;  // a number without digits
  char final = 0;
  size_t end = 0;      // where reading stopped
};

Parameters Read(std::string_view text, size_t at, long cap, const char* finals) {
  Parameters p;
  long value = 0;
  bool digits = false;
  for (; at < text.size(); ++at) {
    char ch = text[at];
    if (ch >= '0' && ch <= '9') {
      if (value < cap) value = value * 10 + (ch - '0');
      digits = true;
      continue;
    }
    if (ch == ';' || std::string_view(finals).find(ch) != std::string_view::npos) {
      p.empty |= !digits;
      p.values.push_back(value);
      value = 0;
      digits = false;
      if (ch != ';') {
        p.final = ch;
        p.end = at + 1;
        return p;
      }
      continue;
    }
    break;
  }
  p.end = at;
  return p;
}

// "ESC [ ? class ; attribute ; ... c" after the first CSI ?: sixel when an
// attribute (not the class) is 4; an empty number is 0.
bool Da1Sixel(std::string_view reply) {
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < reply.size(); ++i) {
    if (reply.substr(i, 3) == "\x1b[?") {
      at = i + 3;
      break;
    }
    if (reply.substr(i, 2) == "\x9b?") {
      at = i + 2;
      break;
    }
  }
  if (at == std::string_view::npos) return false;
  Parameters p = Read(reply, at, 100000, "c");
  if (p.final != 'c') return false;
  for (size_t i = 1; i < p.values.size(); ++i) {
    if (p.values[i] == 4) return true;
  }
  return false;
}

// Every "CSI ? 2 ; 0 ; width ; height S" with four whole numbers and a size:
// the largest width and height.
std::optional<picture_fit::PixelLimit> SixelLimit(std::string_view answers) {
  std::optional<picture_fit::PixelLimit> limit;
  for (size_t i = 0; i < answers.size(); ++i) {
    size_t start;
    if (answers.substr(i, 3) == "\x1b[?") {
      start = i + 3;
    } else if (answers.substr(i, 2) == "\x9b?") {
      start = i + 2;
    } else {
      continue;
    }
    Parameters p = Read(answers, start, 1000000, "S");
    if (p.final != 'S' || p.empty || p.values.size() != 4) continue;
    if (p.values[0] != 2 || p.values[1] != 0 || p.values[2] <= 0 || p.values[3] <= 0) continue;
    if (!limit) limit = picture_fit::PixelLimit{0, 0};
    limit->width = std::max(limit->width, static_cast<int>(p.values[2]));
    limit->height = std::max(limit->height, static_cast<int>(p.values[3]));
  }
  return limit;
}

bool SameLimit(const std::optional<picture_fit::PixelLimit>& a, const std::optional<picture_fit::PixelLimit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height);
}

// The terminal's side of the harness's standard input and output.
int TerminalSide() {
  static const int master = [] {
    int m, s;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) std::abort();
    if (dup2(s, 0) < 0 || dup2(s, 1) < 0) std::abort();
    close(s);
    fcntl(m, F_SETFL, O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    return m;
  }();
  return master;
}

void Discard(int fd) {
  char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    TerminalSide();
    // A terminal that is asked: none that its environment names.
    setenv("TERM", "xterm-256color", 1);
    unsetenv("KITTY_WINDOW_ID");
    unsetenv("TERM_PROGRAM");
    // The machine on the pty; the harness's signal handlers stay its own.
    static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGUSR1};
    struct sigaction saved[std::size(kSignals)];
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved[i]);
    FuzzMachineSettings().hostStreams = true;
    FuzzFolder();
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved[i], nullptr);
    return true;
  }();
  (void)ready;
  FuzzInScratch scratch;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t piece = size > 0 ? 1 + data[0] % 23 : 1;

  // The decoder alone, and the readings of its answers.
  KeyDecoder decoder;
  decoder.HoldLoneEscUntil(1000);
  int64_t now = 0;
  for (size_t at = 0; at < size; at += piece) {
    decoder.Feed(data + at, std::min(piece, size - at), now, [](uint16_t) {});
    now += data[at] % 3;
  }
  std::string_view da1 = decoder.DeviceAttributes(), graphics = decoder.GraphicsAttributes();
  if (!da1.empty() && (da1.substr(0, 3) != "\x1b[?" || da1.back() != 'c')) __builtin_trap();
  for (size_t at = 0; at < graphics.size();) {
    // Answers kept whole, one after the other.
    if (graphics.substr(at, 3) != "\x1b[?") __builtin_trap();
    size_t end = graphics.find('S', at);
    if (end == std::string_view::npos) __builtin_trap();
    at = end + 1;
  }
  if (Da1SaysSixel(bytes) != Da1Sixel(bytes) || Da1SaysSixel(da1) != Da1Sixel(da1)) __builtin_trap();
  if (!SameLimit(SixelLimitFromAnswers(bytes), SixelLimit(bytes)) ||
      !SameLimit(SixelLimitFromAnswers(graphics), SixelLimit(graphics))) {
    __builtin_trap();
  }
  bool kittyAnswer = kitty_encoder::AnswerSaysYes(std::string(bytes));
  if (kittyAnswer != (bytes.find("\x1b_Gi=31;OK\x1b\\") != std::string_view::npos)) __builtin_trap();

  // The machine's question and answer on the pty.
  using machine_room::machine;
  const int terminal = TerminalSide();
  tcflush(0, TCIOFLUSH);
  Discard(terminal);
  machine.decoder = KeyDecoder();
  machine.inputEnded = false;
  while (!machine.keyboard.Empty()) machine.keyboard.Take();
  std::string answers(bytes);
  // The harness's own: the end of an application program command that may
  // have begun, and an attributes answer, which ends every round.
  answers += "\x1b\\\x1b[?65;1;9c";
  for (size_t put = 0; put < answers.size();) {
    ssize_t n = write(terminal, answers.data() + put, answers.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  Mode mode = machine_room::AskTerminalForGraphics();
  // Kitty only from an application program command (ESC _ ... ESC \).
  if (mode == Mode::Kitty && (bytes.find("\x1b_") == std::string_view::npos || bytes.find("OK") == std::string_view::npos)) {
    __builtin_trap();
  }
  if (mode == Mode::Sixel && !Da1Sixel(machine.decoder.DeviceAttributes())) __builtin_trap();
  if (mode == Mode::Braille && !kittyAnswer && Da1Sixel(machine.decoder.DeviceAttributes()) &&
      machine.decoder.DeviceAttributesAnswers() > 0) {
    __builtin_trap();
  }
  Discard(terminal);
  while (!machine.keyboard.Empty()) machine.keyboard.Take();
  machine.graphics.SetSixelLimit(picture_fit::PixelLimit{});
  return 0;
}
