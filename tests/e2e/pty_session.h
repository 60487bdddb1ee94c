// A program run on a new pseudo-terminal of 80 x 25, its output drawn into a
// libvterm screen that the test reads: rows of text, the cursor, the bell,
// and the terminal modes the program left on the line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "tests/e2e/child_launch.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

class PtySession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Starts the program with TERM=xterm-256color on a pty that is its
  // controlling terminal and its standard input, output and error.
  explicit PtySession(const Launch& launch);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t Pid() const { return pid_; }

  // Row 1 to 25 as 80 cells of UTF-8 text, empty cells as blanks.
  std::string Row(int row) const;
  // All 25 rows, one per line, for failure messages.
  std::string ScreenText() const;

  struct Cursor {
    int row;     // 1-based
    int column;  // 1-based
    bool visible;
  };
  Cursor CursorState() const;

  int BellCount() const { return bells_; }

  // Types bytes at the terminal.
  void Send(std::string_view bytes);

  // Pumps the program's output into the screen until pred holds (true) or
  // the timeout passes or the output ends without it holding (false).
  bool WaitUntil(const std::function<bool(const PtySession&)>& pred,
                 std::chrono::milliseconds timeout = kDefaultTimeout);
  bool WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Pumps the output to its end, then reaps the program: its exit status
  // (128 + signal when killed), or nullopt when it did not end in time.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  bool Exited() const { return exitStatus_.has_value(); }

  // The line's terminal modes as the program's side of the pty sees them.
  termios SlaveModes() const;

  // Everything the program wrote so far, unchanged.
  const std::string& Transcript() const { return transcript_; }

 private:
  // Reads what is there within timeoutMs into the screen; false once the
  // output has ended.
  bool Pump(int timeoutMs);
  void WriteToMaster(const char* bytes, size_t count);

  friend struct VTermHooks;

  pid_t pid_ = -1;
  int master_ = -1;
  bool outputEnded_ = false;
  std::optional<int> exitStatus_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::string transcript_;
};

}  // namespace e2e
