#include "tests/e2e/pty_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

namespace e2e {

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

struct VTermHooks {
  // What the terminal answers (status reports, device attributes) goes back
  // to the program as if the terminal had typed it.
  static void Output(const char* bytes, size_t count, void* user) {
    PtySession* session = static_cast<PtySession*>(user);
    if (session->terminalAnswers_) session->WriteToMaster(bytes, count);
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtySession*>(user)->scrolled_;
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<PtySession*>(user)->cursorVisible_ = value->boolean != 0;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
};

namespace {

const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                   // damage
    nullptr,                   // moverect
    nullptr,                   // movecursor
    VTermHooks::SetTermProp,   // settermprop
    VTermHooks::Bell,          // bell
    nullptr,                   // resize
    VTermHooks::PushLine,      // sb_pushline
    nullptr,                   // sb_popline
};

}  // namespace

PtySession::PtySession(const Launch& launch, const PtyOptions& options)
    : rows_(options.rows), columns_(options.columns), terminalAnswers_(options.terminalAnswers) {
  ExecImage image(launch, {{"TERM", "xterm-256color"}});
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  // The line starts in the kernel's default modes: canonical input, echo.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) image.ExecInChild();

  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VTermHooks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  if (!exitStatus_) KillAndReap(pid_);
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

std::string PtySession::Row(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell{};
    VTermPos pos{row - 1, column};
    vterm_screen_get_cell(screen_, pos, &cell);
    if (cell.chars[0] == 0) {
      text += ' ';
    } else if (cell.chars[0] != static_cast<uint32_t>(-1)) {  // -1: right half of a wide one
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(text, cell.chars[i]);
    }
  }
  return text;
}

std::string PtySession::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    text += label + Row(row) + "|\n";
  }
  Cursor cursor = CursorState();
  text += "cursor at " + std::to_string(cursor.row) + ";" + std::to_string(cursor.column) +
          (cursor.visible ? " (visible)" : " (hidden)") + "\n";
  return text;
}

PtySession::Cursor PtySession::CursorState() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return Cursor{pos.row + 1, pos.col + 1, cursorVisible_};
}

void PtySession::Resize(int rows, int columns) {
  Pump(0);
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
  scrolled_ = 0;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

void PtySession::Send(std::string_view bytes) { WriteToMaster(bytes.data(), bytes.size()); }

void PtySession::WriteToMaster(const char* bytes, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  while (count > 0) {
    ssize_t written = write(master_, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master_, POLLOUT, 0};
      poll(&fd, 1, 10);
    } else {
      return;  // the line is gone; what was typed is lost, as on a real terminal
    }
  }
}

bool PtySession::Pump(int timeoutMs) {
  if (outputEnded_) return false;
  pollfd fd{master_, POLLIN, 0};
  int ready = poll(&fd, 1, timeoutMs);
  if (ready <= 0) return true;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) {
      transcript_.append(buffer, static_cast<size_t>(got));
      vterm_input_write(vt_, buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    outputEnded_ = true;  // EOF, or EIO once every holder of the slave closed it
    return false;
  }
}

bool PtySession::WaitUntil(const std::function<bool(const PtySession&)>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred(*this)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (outputEnded_ || left.count() <= 0) return false;
    Pump(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

bool PtySession::WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&](const PtySession& s) { return s.Row(row) == text; }, timeout);
}

std::optional<int> PtySession::WaitExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outputEnded_ && std::chrono::steady_clock::now() < deadline) Pump(50);
  exitStatus_ = ReapUntil(pid_, deadline);
  return exitStatus_;
}

termios PtySession::SlaveModes() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

}  // namespace e2e
