// DOS handles 1 and 2: the program's output into the console model, and from
// there to the terminal (through the presenter) or to the host's streams.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/machine/machine_state.h"
#include "platform/services/dos_format.h"
#include "platform/services/dos_format_engine.h"
#include "platform/machine/line_remarks.h"

using namespace machine_room;

// ---------------------------------------------------------------------------
// Console output.

namespace {

bool Headless() { return machine.settings.hostStreams && !machine.host.OutputIsTerminal(); }

int HostFd(DosStream stream) { return stream == DOS_STDERR ? 2 : 1; }

// Headless, each stream's bytes reach its host stream in the order written:
// what was kept for the other stream goes first.
void ChooseHostStream(DosStream stream) {
  if (HostFd(stream) != machine.pendingFd) {
    FlushPending();
    machine.pendingFd = HostFd(stream);
  }
}

// Room for n bytes in the console's backlog; what is kept for the host is
// handed to it first when there is not enough. Null when n is more than the
// backlog holds.
inline char* BacklogRoom(size_t n) {
  if (char* room = machine.console.Room(n)) return room;
  if (!machine.console.KeptForHost()) return nullptr;
  FlushPending();
  return machine.console.Room(n);
}

// In graphics mode the BIOS draws each character as it is written; on the
// text screen the model takes the bytes when it is next looked at.
void ConsoleWrite(const char* bytes, size_t n) {
  if (char* room = BacklogRoom(n)) {
    std::memcpy(room, bytes, n);
    machine.console.Commit(n);
  } else {
    machine.console.ModelToChange().Write(bytes, n);
    if (machine.console.KeptForHost()) HostTerminal::WriteFd(machine.pendingFd, bytes, n);
  }
  if (machine.display.Graphics()) DrawTextIntoGraphics();
}

// Where a write of at most size bytes may be put straight into the console's
// backlog: the text screen drawn from the model or kept for a pipe, nothing
// for the machine to say first. Null when the write must go the long way.
inline __attribute__((always_inline)) char* DirectRoom(DosStream stream, size_t size) {
  if (!RemarksOver() || machine.display.Graphics()) return nullptr;
  if (machine.settings.hostStreams) {
    if (machine.host.OutputIsTerminal()) {
      if (!machine.presenter.ScreenMode()) return nullptr;
    } else if (HostFd(stream) != machine.pendingFd) {
      return nullptr;
    }
  }
  return BacklogRoom(size);
}

}  // namespace

namespace dos_format_literal {

Window window;

char* OpenWindow(size_t most) {
  char* room = DirectRoom(DOS_STDOUT, most);
  if (room) machine.console.OpenWindow(window.at, window.end);
  return room;
}

}  // namespace dos_format_literal

void DosWrite(DosStream stream, const char* bytes, int count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  if (char* room = DirectRoom(stream, n)) {
    std::memcpy(room, bytes, n);
    machine.console.Commit(n);
    return;
  }
  BeforeProgramWrite(stream == DOS_STDERR);
  if (!machine.settings.hostStreams || machine.presenter.ScreenMode()) {
    ConsoleWrite(bytes, n);
    return;
  }
  if (Headless()) {
    ChooseHostStream(stream);
    ConsoleWrite(bytes, n);
    return;
  }
  uint64_t clears = machine.console.Model().ClearCount();
  ConsoleWrite(bytes, n);
  if (machine.console.Model().ClearCount() == clears) {
    machine.presenter.PassThrough(bytes, n);
    return;
  }
  // The first clear: what came before it goes out as plain text, the rest
  // is drawn from the model.
  const void* at = memmem(bytes, n, "\x1b[2J", 4);
  if (at) machine.presenter.PassThrough(bytes, static_cast<size_t>(static_cast<const char*>(at) - bytes));
  machine.presenter.EnterScreenMode(machine.console.Model().BellCount());
  Present();
}

namespace {

// The screens' integers and strings are formatted by the machine itself;
// -1 when the format is the C library's (the text is the same either way).
int WritePlain(DosStream stream, const char* format, va_list* args) {
  char text[1024];
  int length = FormatPlain(text, sizeof text, format, args);
  if (length >= 0) DosWrite(stream, text, length);
  return length;
}

int WriteByLibrary(DosStream stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && length < static_cast<int>(sizeof small)) {
    DosWrite(stream, small, length);
  } else if (length >= 0) {
    std::vector<char> large(static_cast<size_t>(length) + 1);
    vsnprintf(large.data(), large.size(), format, again);
    DosWrite(stream, large.data(), length);
  }
  va_end(again);
  return length;
}

}  // namespace

int DosPrintfText(DosStream stream, const char* format, ...) {
  // The arguments are walked afresh for the library when the machine's own
  // formatting hands the format on (cheaper than copying them each call).
  va_list args;
  int length;
  // The screens' pieces are formatted where the console keeps them.
  constexpr size_t kDirect = 1024;
  if (char* room = DirectRoom(stream, kDirect)) {
    va_start(args, format);
    length = dos_format_engine::FormatInline(room, kDirect, format, &args);
    va_end(args);
    if (length >= 0) {
      machine.console.Commit(static_cast<size_t>(length));
      return length;
    }
  } else {
    va_start(args, format);
    length = WritePlain(stream, format, &args);
    va_end(args);
    if (length >= 0) return length;
  }
  va_start(args, format);
  length = WriteByLibrary(stream, format, args);
  va_end(args);
  return length;
}

