// A program run on a new pseudo-terminal, 80 x 25 unless asked otherwise, its
// output drawn into a libvterm screen of the same size that the test reads:
// rows of text, the cursor, the bell, lines scrolled away, and the terminal
// modes the program left on the line. The test may resize the terminal.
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

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  // The terminal answers the program's requests (device attributes, status
  // reports) as libvterm does; off, it answers nothing, and the test sends
  // whatever answer it likes, whenever it likes.
  bool terminalAnswers = true;
};

class PtySession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Starts the program with TERM=xterm-256color on a pty that is its
  // controlling terminal and its standard input, output and error.
  explicit PtySession(const Launch& launch, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t Pid() const { return pid_; }

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Row 1 to Rows() as Columns() cells of UTF-8 text, empty cells as blanks.
  std::string Row(int row) const;
  // All rows, one per line, for failure messages.
  std::string ScreenText() const;

  // Resizes the terminal, as a window is: the screen takes the new size
  // (what was read before is drawn at the old one), and the kernel tells the
  // program's process group with SIGWINCH.
  void Resize(int rows, int columns);
  // Lines the screen scrolled up (off its top) since the start or the last
  // resize.
  int ScrolledLines() const { return scrolled_; }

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
  int rows_ = kRows;
  int columns_ = kColumns;
  bool terminalAnswers_ = true;
  int scrolled_ = 0;
  bool outputEnded_ = false;
  std::optional<int> exitStatus_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::string transcript_;
};

}  // namespace e2e
