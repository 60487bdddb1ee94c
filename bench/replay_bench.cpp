// The whole program, as a user runs it:
//
//  - replay headless: standard output and error one pipe that is drained,
//    standard input a pipe on which ESC is typed once "[EOF]" has come;
//  - replay on a terminal: a pseudo-terminal whose other side is read into a
//    libvterm screen; the final screen is compared with the text the last
//    record must give, the bytes and frames that reached the terminal counted;
//  - replay in map display on a terminal, braille and sixel;
//  - the CPU used while waiting: live with a receiver that has fallen silent,
//    and replay after the end of the file (on a terminal and headless);
//  - live, the time from a record line's last byte written at the receiver's
//    pseudo-terminal to the terminal's screen showing that record;
//  - the peak resident memory of each replay (GNU time -v when it is there,
//    else the kernel's figure from wait4, which is the same number).
//
// Record files come from the benchmark trip (bench/bench_walk.h): positions
// always moving inside the sample map, fixes missing now and then.
//
//   naviko_replay_bench [--records N] [--map-records N] [--runs N]
//                       [--latency-runs N] [--time PATH|none]
//                       [--plain-loop PATH] [--replays-only] PROGRAM
//   naviko_replay_bench --check PROGRAM    small inputs, correctness only
//   naviko_replay_bench --write-trip FILE N  the record file of N lines alone
//
// Every replay runs in pairs with the plain loop (bench/plain_loop.cpp,
// naviko_plain_loop beside PROGRAM unless --plain-loop names it) and is
// reported as the median ratio of the pairs' rates.
// Medians of the runs; every run's figure is printed too. The last lines are
// rows of the results table (figure, target, met or missed).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/record_codes.h"
#include "bench/bench_walk.h"
#include "geodesy/plane_coords.h"
#include "platform/devices/console_model.h"
#include "receiver/record_line.h"

extern char** environ;

namespace {

int64_t Ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return NAN;
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string Padded(std::string text, size_t width = 80) {
  text.resize(width, ' ');
  return text;
}

// Tab stops every 8 columns, as the console has them.
void Tab(std::string& text) { text.resize((text.size() / 8 + 1) * 8, ' '); }

std::string Field(const std::string& r, int column, int width) {
  return r.substr(static_cast<size_t>(column), static_cast<size_t>(width));
}

// The position of a record line as the program takes it.
void Position(const std::string& line, double& lat, double& lon) {
  std::memset(RecordLine, 0, sizeof RecordLine);
  std::memcpy(RecordLine, line.data(), line.size());
  RecordLine[line.size()] = '\n';
  double alt;
  DecodePosition(lat, lon, alt);
}

// Rows 1 to 7 of the status screen that shows record r (live: row 2 only up
// to the time system). count is the COUNT shown; origin the first fix used.
// Every row shows only what this record gives (rows 2 to 6 erase the rest).
std::vector<std::string> StatusRows(const std::string& r, long count, const std::string& origin, bool eof,
                                    bool live) {
  std::vector<std::string> rows;
  char text[160];
  std::snprintf(text, sizeof text, "COUNT %5ld", count);
  std::string row1 = Padded(text);
  if (eof) row1.replace(75, 5, "[EOF]");
  rows.push_back(row1);
  std::string row2 = "DATE " + Field(r, 6, 2) + "/" + Field(r, 8, 2) + "/" + Field(r, 10, 2) + "  TIME " +
                     Field(r, 13, 2) + ":" + Field(r, 15, 2) + ":" + Field(r, 17, 2) +
                     (static_cast<unsigned char>(r[12]) > 0x40 ? "(GPS)" : "(UTC)");
  rows.push_back(live ? row2 : Padded(row2));
  rows.push_back(Padded("LAT. " + Field(r, 19, 1) + Field(r, 20, 2) + ":" + Field(r, 22, 2) + ":" + Field(r, 24, 2) +
                        "." + Field(r, 26, 1) + "  LON. " + Field(r, 27, 1) + Field(r, 28, 3) + ":" + Field(r, 31, 2) +
                        ":" + Field(r, 33, 2) + "." + Field(r, 35, 1) + "  ALT. " + Field(r, 36, 5) + "m"));
  std::snprintf(text, sizeof text, "VEL. %skm/h  DIR. %s  %s %02d", Field(r, 41, 3).c_str(), Field(r, 44, 3).c_str(),
                r[61] == '4' ? "PDOP" : "HDOP", Dop(r[60]));
  rows.push_back(Padded(text));
  std::string used = "SV(CALC) ", tracked = "SV       ";
  for (int e = 0; e < 8; ++e) {
    std::snprintf(text, sizeof text, " %02d", Satellite(r[static_cast<size_t>(63 + 5 * e)]));
    (r[static_cast<size_t>(63 + 5 * e + 3)] == 'F' ? used : tracked) += text;
  }
  rows.push_back(live ? used : Padded(used));
  rows.push_back(Padded(tracked));
  if (count > 0 && !origin.empty()) {
    double lat0, lon0, lat, lon;
    Position(origin, lat0, lon0);
    Position(r, lat, lon);
    PlaneCoord o = ToPlaneCoords(lat0, lon0), p = ToPlaneCoords(lat, lon);
    double north = p.X - o.X, east = p.Y - o.Y;
    std::string row7;
    std::snprintf(text, sizeof text, "North%8.0fm", north);
    row7 = text;
    Tab(row7);
    std::snprintf(text, sizeof text, "East%8.0fm", east);
    row7 += text;
    Tab(row7);
    std::snprintf(text, sizeof text, "Dist.%8.0fm", std::sqrt(north * north + east * east));
    row7 += text;
    rows.push_back(Padded(row7));
  }
  return rows;
}

// The start of row 25 in map display for record r, up to its DOP.
std::string MapRowPrefix(const std::string& r) {
  char text[160];
  int hour = (std::stoi(Field(r, 13, 2)) + 9) % 24;
  std::snprintf(text, sizeof text, "JST %02d:%s:%s %s%s:%s:%s.%s %s%s:%s:%s.%s %sm %skm/h DIR:%s %s:%02d ", hour,
                Field(r, 15, 2).c_str(), Field(r, 17, 2).c_str(), Field(r, 19, 1).c_str(), Field(r, 20, 2).c_str(),
                Field(r, 22, 2).c_str(), Field(r, 24, 2).c_str(), Field(r, 26, 1).c_str(), Field(r, 27, 1).c_str(),
                Field(r, 28, 3).c_str(), Field(r, 31, 2).c_str(), Field(r, 33, 2).c_str(), Field(r, 35, 1).c_str(),
                Field(r, 36, 5).c_str(), Field(r, 41, 3).c_str(), Field(r, 44, 3).c_str(),
                r[61] == '4' ? "PDOP" : "HDOP", Dop(r[60]));
  return text;
}

// ---------------------------------------------------------------------------
// Starting the program.

struct Command {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

// The exec's vectors, made before fork.
struct ExecImage {
  std::vector<std::string> strings, envStrings;
  std::vector<char*> argv, envp;
  explicit ExecImage(const Command& c) : strings(c.argv) {
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "NAVIKO_", 7) != 0 && std::strncmp(*e, "TERM=", 5) != 0) envStrings.push_back(*e);
    }
    for (const auto& [name, value] : c.env) envStrings.push_back(name + "=" + value);
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  [[noreturn]] void Exec() const {
    if (chdir(NAVIKO_SOURCE_DIR) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
};

std::string timeProgram;  // GNU time, or empty
std::string plainLoop;    // the baseline (bench/plain_loop.cpp)
int endTimeoutMs = 120'000;  // how long a replay may take to reach the end of its file
std::string tempFolder;

// The command for a replay, under GNU time when there is one; memoryFile
// receives its report.
Command ReplayCommand(const std::string& program, const std::vector<std::string>& words, std::string& memoryFile,
                      bool wrap = true) {
  Command c;
  if (wrap && !timeProgram.empty()) {
    static int n = 0;
    memoryFile = tempFolder + "/time-" + std::to_string(n++) + ".txt";
    c.argv = {timeProgram, "-v", "-o", memoryFile};
  } else {
    memoryFile.clear();
  }
  c.argv.push_back(program);
  for (const std::string& w : words) c.argv.push_back(w);
  return c;
}

// Maximum resident set size in KB: GNU time's report, else wait4's.
long PeakKb(const std::string& memoryFile, const struct rusage& usage) {
  if (!memoryFile.empty()) {
    std::ifstream in(memoryFile);
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find("Maximum resident set size (kbytes):");
      if (at != std::string::npos) return std::atol(line.c_str() + line.find(':', at) + 1);
    }
  }
  return usage.ru_maxrss;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      struct pollfd q = {fd, POLLOUT, 0};
      poll(&q, 1, 10);
    } else if (w < 0 && errno != EINTR) {
      return;
    }
  }
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// CPU time of every thread of pid so far, in seconds (the scheduler's
// figure, in nanoseconds; the clock-tick figure of /proc/PID/stat when it is
// missing).
double CpuSecondsOf(pid_t pid) {
  std::string folder = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  bool any = false;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(folder + "/" + e->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (in >> ns) {
        total += static_cast<double>(ns) / 1e9;
        any = true;
      }
    }
    closedir(dir);
  }
  if (any) return total;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = all.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream rest(all.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) rest >> skip;
  unsigned long utime = 0, stime = 0;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// The program on a pseudo-terminal of 80 x 25, drawn into a libvterm screen.

class Terminal {
 public:
  Terminal(const Command& command, int rows = 25, int columns = 80) : columns_(columns) {
    ExecImage image(command);
    // Cells of 8 x 16 pixels, as a terminal reports them.
    struct winsize size = {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                           static_cast<unsigned short>(8 * columns), static_cast<unsigned short>(16 * rows)};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) image.Exec();
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Terminal::Answer, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
  }

  pid_t Pid() const { return pid_; }
  int Master() const { return master_; }
  // The output only read and searched for "[EOF]", not drawn: the plain
  // loop's rate is then its own, not that of the drawing here.
  void DrainOnly() { drainOnly_ = true; }
  bool SawEof() const { return eofSeen_; }
  long long Bytes() const { return bytes_; }
  long Frames() const { return frames_; }

  // Reads what has come within timeoutMs into the screen; false once the
  // output has ended.
  bool Pump(int timeoutMs) {
    if (ended_) return false;
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    for (;;) {
      ssize_t n = read(master_, buffer_, sizeof buffer_);
      if (n > 0) {
        bytes_ += n;
        CountFrames(buffer_, static_cast<size_t>(n));
        if (drainOnly_) {
          FindEof(buffer_, static_cast<size_t>(n));
        } else {
          vterm_input_write(vt_, buffer_, static_cast<size_t>(n));
        }
        if (static_cast<size_t>(n) < sizeof buffer_) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      ended_ = true;
      return false;
    }
  }
  // Pumps until pred holds (true), the output ends or timeoutMs pass.
  bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    int64_t deadline = Ns() + timeoutMs * 1'000'000LL;
    while (!pred()) {
      int64_t left = (deadline - Ns()) / 1'000'000;
      if (left <= 0 || !Pump(static_cast<int>(std::min<int64_t>(left, 50)))) return pred();
    }
    return true;
  }
  void PumpFor(int ms) {
    int64_t deadline = Ns() + ms * 1'000'000LL;
    for (int64_t left; (left = (deadline - Ns()) / 1'000'000) > 0;) {
      if (!Pump(static_cast<int>(left))) return;
    }
  }

  std::string Cells(int row, int from, int count) const {
    std::string text;
    for (int column = from; column < from + count && column < columns_; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
      uint32_t c = cell.chars[0];
      text += c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  }
  std::string Row(int row) const { return Cells(row, 0, columns_); }

  void Type(const std::string& bytes) { WriteAll(master_, bytes.data(), bytes.size()); }

  // Pumps to the end of the output and reaps the program: its exit status,
  // or -1 when it did not end in time.
  int Finish(int timeoutMs, struct rusage& usage) {
    int64_t deadline = Ns() + timeoutMs * 1'000'000LL;
    while (Pump(50) && Ns() < deadline) {
    }
    while (Ns() < deadline) {
      int status;
      pid_t r = wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) {
        reaped_ = true;
        return DecodeStatus(status);
      }
      usleep(5000);
    }
    return -1;
  }

 private:
  static void Answer(const char* bytes, size_t count, void* user) {
    WriteAll(static_cast<Terminal*>(user)->master_, bytes, count);
  }
  void CountFrames(const char* p, size_t n) {
    static const char kEnd[] = "\x1b[?2026l";
    for (size_t i = 0; i < n; ++i) {
      matched_ = p[i] == kEnd[matched_] ? matched_ + 1 : (p[i] == kEnd[0] ? 1 : 0);
      if (matched_ == sizeof kEnd - 1) {
        ++frames_;
        matched_ = 0;
      }
    }
  }

  void FindEof(const char* p, size_t n) {
    static const char kEof[] = "[EOF]";
    for (size_t i = 0; i < n && !eofSeen_; ++i) {
      eofMatched_ = p[i] == kEof[eofMatched_] ? eofMatched_ + 1 : (p[i] == kEof[0] ? 1 : 0);
      eofSeen_ = eofMatched_ == sizeof kEof - 1;
    }
  }

  int columns_;
  bool drainOnly_ = false, eofSeen_ = false;
  size_t eofMatched_ = 0;
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false, reaped_ = false;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  char buffer_[65536];
  long long bytes_ = 0;
  long frames_ = 0;
  size_t matched_ = 0;
};

// ---------------------------------------------------------------------------
// Record files.

struct Trip {
  std::string path;
  bench_walk::RecordFile info;
};

Trip MakeTrip(const std::string& name, long records) {
  Trip t;
  t.path = tempFolder + "/" + name;
  if (!bench_walk::WriteRecordFile(t.path, records, t.info)) {
    std::fprintf(stderr, "cannot write %s\n", t.path.c_str());
    std::exit(1);
  }
  return t;
}

int failures = 0;
void Fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

struct ReplayResult {
  bool ok = false;
  double seconds = 0;  // from start to the end of the file on the screen
  long long bytes = 0;
  long frames = 0;
  long peakKb = 0;
};

// Replay headless: stdout and stderr one pipe drained here, stdin a pipe.
// With devNull, standard output goes to /dev/null itself and only the error
// stream (where "[EOF]" is written) comes here; the screen cannot be checked.
// With plain, the baseline runs instead, and only its end is looked for.
ReplayResult ReplayHeadless(const std::string& program, const Trip& trip, bool devNull = false, bool plain = false) {
  ReplayResult result;
  std::string memoryFile;
  ExecImage image(plain ? ReplayCommand(plainLoop, {trip.path}, memoryFile)
                        : ReplayCommand(program, {"/p", trip.path}, memoryFile));
  image.envStrings.push_back("NAVIKO_COM1=");
  image.envp.clear();
  for (std::string& s : image.envStrings) image.envp.push_back(s.data());
  image.envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return result;
  int64_t start = Ns();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (devNull) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      close(null);
    } else {
      dup2(out[1], 1);
    }
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    image.Exec();
  }
  close(in[0]);
  close(out[1]);
  std::vector<char> buffer(1 << 20);
  std::string tail;
  bool eof = false;
  int64_t eofAt = 0;
  for (;;) {
    if (eof) {
      struct pollfd p = {out[0], POLLIN, 0};
      int64_t left = (eofAt + 300'000'000LL - Ns()) / 1'000'000;
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.bytes += n;
    size_t from = tail.size() > 5 ? tail.size() - 5 : 0;
    tail.append(buffer.data(), static_cast<size_t>(n));
    if (!eof && tail.find("[EOF]", from) != std::string::npos) {
      eof = true;
      eofAt = Ns();
      result.seconds = static_cast<double>(eofAt - start) / 1e9;
    }
    if (tail.size() > (1u << 20)) tail.erase(0, tail.size() - (1u << 19));
  }
  // The screen as the last bytes leave it: from three status screens back.
  ConsoleModel console;
  size_t at = tail.size();
  for (int i = 0; i < 3 && at != std::string::npos && at > 0; ++i) at = tail.rfind("\x1b[1;1H", at - 1);
  if (at == std::string::npos) at = 0;
  console.Write(tail.data() + at, tail.size() - at);
  WriteAll(in[1], "\x1b", 1);
  while (read(out[0], buffer.data(), buffer.size()) > 0) {
  }
  close(in[1]);
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.peakKb = PeakKb(memoryFile, usage);
  if (!eof) {
    Fail("headless replay: no [EOF]");
    return result;
  }
  if (devNull || plain) {
    if (DecodeStatus(status) != 0) Fail("headless replay: exit status " + std::to_string(DecodeStatus(status)));
    result.ok = DecodeStatus(status) == 0;
    return result;
  }
  // The tail holds the last screens, drawn into a console model.
  std::vector<std::string> want = StatusRows(trip.info.last, trip.info.validFixes, trip.info.firstValid, true, false);
  bool same = true;
  for (size_t r = 0; r < want.size(); ++r) {
    std::string got(reinterpret_cast<const char*>(console.Row(static_cast<int>(r))), want[r].size());
    if (got != want[r]) {
      Fail("headless replay, final row " + std::to_string(r + 1) + ":\n  got  |" + got + "|\n  want |" + want[r] + "|");
      same = false;
    }
  }
  if (DecodeStatus(status) != 0) Fail("headless replay: exit status " + std::to_string(DecodeStatus(status)));
  result.ok = same && DecodeStatus(status) == 0;
  return result;
}

// Replay on a terminal, text display (graphics empty) or map display with
// NAVIKO_GRAPHICS=graphics.
// With plain, the baseline runs instead, and only its "[EOF]" is looked for.
ReplayResult ReplayOnTerminal(const std::string& program, const Trip& trip, const std::string& graphics,
                              bool plain = false) {
  ReplayResult result;
  std::string memoryFile;
  std::vector<std::string> words = {"/p", trip.path};
  if (!graphics.empty()) words = {"/m", "samples/tokyo.ini", "/p", trip.path};
  Command command = plain ? ReplayCommand(plainLoop, {trip.path}, memoryFile) : ReplayCommand(program, words, memoryFile);
  command.env = {{"NAVIKO_COM1", ""}, {"TERM", "xterm-256color"}};
  if (!graphics.empty()) command.env.push_back({"NAVIKO_GRAPHICS", graphics});
  std::string what = plain ? "plain loop on a terminal"
                     : graphics.empty() ? "terminal replay" : "map replay (" + graphics + ")";
  std::string mapRow = MapRowPrefix(trip.info.last);
  int64_t start = Ns();
  Terminal t(command);
  if (plain) t.DrainOnly();
  auto atEnd = [&] {
    if (plain) return t.SawEof();
    if (graphics.empty()) return t.Cells(1, 75, 5) == "[EOF]";
    // Row 25, or with sixel the row below the image.
    for (int row = 25; row >= 1; --row) {
      if (t.Cells(row, 0, static_cast<int>(mapRow.size())) == mapRow) return true;
    }
    return false;
  };
  bool ended = t.PumpUntil(atEnd, endTimeoutMs);
  result.seconds = static_cast<double>(Ns() - start) / 1e9;
  result.bytes = t.Bytes();
  result.frames = t.Frames();
  bool same = ended;
  if (!ended) {
    Fail(what + ": the end of the file never showed; row 1 |" + t.Row(1) + "|\n  row 25 |" + t.Row(25) +
         "|\n  want   |" + (graphics.empty() ? std::string("[EOF] at column 76") : mapRow) + "|");
  } else if (graphics.empty() && !plain) {
    // Everything on the screen once it has settled, against the last record.
    std::vector<std::string> want =
        StatusRows(trip.info.last, trip.info.validFixes, trip.info.firstValid, true, false);
    auto all = [&] {
      for (size_t r = 0; r < want.size(); ++r) {
        if (t.Row(static_cast<int>(r + 1)) != want[r]) return false;
      }
      return true;
    };
    if (!t.PumpUntil(all, 2000)) {
      same = false;
      for (size_t r = 0; r < want.size(); ++r) {
        std::string got = t.Row(static_cast<int>(r + 1));
        if (got != want[r]) {
          Fail(what + ", final row " + std::to_string(r + 1) + ":\n  got  |" + got + "|\n  want |" + want[r] + "|");
        }
      }
    }
    for (int r = static_cast<int>(want.size()) + 1; r <= 25; ++r) {
      if (t.Row(r) != Padded("")) {
        Fail(what + ": row " + std::to_string(r) + " not blank: |" + t.Row(r) + "|");
        same = false;
      }
    }
  } else {
    t.PumpFor(200);
  }
  t.Type("\x1b");
  struct rusage usage {};
  int status = t.Finish(10'000, usage);
  result.peakKb = PeakKb(memoryFile, usage);
  if (status != 0) Fail(what + ": exit status " + std::to_string(status));
  result.ok = same && status == 0;
  return result;
}

// ---------------------------------------------------------------------------
// Live operation: a receiver on a pseudo-terminal of its own.

class Receiver {
 public:
  Receiver() {
    int slave;
    openpty(&master_, &slave, nullptr, nullptr, nullptr);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    path_ = ttyname(slave);
    slave_ = slave;  // held open, so the line never reads as hung up
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Receiver() {
    close(master_);
    close(slave_);
  }
  const std::string& Path() const { return path_; }
  void Send(const std::string& line) {
    std::string bytes = line + "\r\n";
    WriteAll(master_, bytes.data(), bytes.size());
  }
  // What the program sent.
  void Drain() {
    char b[4096];
    ssize_t n;
    while ((n = read(master_, b, sizeof b)) > 0) sent_.append(b, static_cast<size_t>(n));
  }
  const std::string& Sent() const { return sent_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_, sent_;
};

// The program live, past its handshake; false when it did not get there.
bool StartLive(const std::string& program, Receiver& receiver, std::unique_ptr<Terminal>& t,
               bench_walk::Trip& trip) {
  Command c;
  c.argv = {program};
  c.env = {{"NAVIKO_COM1", receiver.Path()}, {"TERM", "xterm-256color"}};
  t = std::make_unique<Terminal>(c);
  char line[record_writer::kRecordLength + 1];
  bool greeted = t->PumpUntil([&] { return t->Row(1).find("Initialize IPS-3000") != std::string::npos ||
                                           t->Row(2).find("Initialize IPS-3000") != std::string::npos; },
                              5000);
  if (!greeted) return false;
  for (int i = 0; i < 2; ++i) {
    trip.Next(line);
    receiver.Send(line);
  }
  int64_t deadline = Ns() + 5'000'000'000LL;
  while (receiver.Sent().find("@DMS\r\n") == std::string::npos && Ns() < deadline) {
    t->Pump(10);
    receiver.Drain();
  }
  if (receiver.Sent().find("@DMS\r\n") == std::string::npos) return false;
  t->PumpFor(300);
  return true;
}

struct LatencyResult {
  bool ok = false;
  std::vector<double> ms;  // sorted
};

// records lines, one every 25 to 75 ms; for each the time from its last byte
// written to the screen showing it (rows 2 to 6).
LatencyResult Latency(const std::string& program, int records, uint64_t seed) {
  LatencyResult result;
  Receiver receiver;
  std::unique_ptr<Terminal> t;
  bench_walk::Trip trip(seed);
  if (!StartLive(program, receiver, t, trip)) {
    Fail("live: no handshake");
    return result;
  }
  walk_route::Random spacing(seed ^ 0xabcdef);
  char line[record_writer::kRecordLength + 1];
  for (int i = 0; i < records; ++i) {
    t->PumpFor(25 + static_cast<int>(spacing.Below(51)));
    receiver.Drain();
    while (!trip.Next(line)) {
    }
    std::vector<std::string> want = StatusRows(line, 0, "", false, true);
    receiver.Send(line);
    int64_t written = Ns();
    bool shown = t->PumpUntil(
        [&] {
          if (t->Cells(2, 0, static_cast<int>(want[1].size())) != want[1]) return false;
          for (int r = 3; r <= 6; ++r) {
            const std::string& w = want[static_cast<size_t>(r - 1)];
            if (t->Cells(r, 0, static_cast<int>(w.size())) != w) return false;
          }
          return true;
        },
        2000);
    if (!shown) {
      std::string rows;
      for (int r = 1; r <= 7; ++r) {
        rows += "\n  row " + std::to_string(r) + " |" + t->Row(r) + "|";
        if (r >= 2 && r <= 6) rows += "\n  want  |" + want[static_cast<size_t>(r - 1)] + "|";
      }
      Fail("live: record " + std::to_string(i) + " never showed:" + rows);
      return result;
    }
    result.ms.push_back(static_cast<double>(Ns() - written) / 1e6);
  }
  t->Type("\x1b");
  struct rusage usage {};
  int status = t->Finish(10'000, usage);
  if (status != 0) Fail("live: exit status " + std::to_string(status));
  std::sort(result.ms.begin(), result.ms.end());
  result.ok = status == 0;
  return result;
}

// ---------------------------------------------------------------------------
// CPU while waiting: every waiting program at once, over the same seconds.

struct Waiter {
  std::string what;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<Receiver> receiver;
  pid_t pid = -1;
  int out = -1, in = -1;  // headless pipes
  double cpu0 = 0;
};

std::vector<std::pair<std::string, double>> IdleCpu(const std::string& program, const Trip& small, int copies,
                                                   int seconds) {
  std::vector<Waiter> waiters;
  for (int i = 0; i < copies; ++i) {
    // Live, the receiver silent after its first lines.
    {
      Waiter w;
      w.what = "live, receiver silent";
      w.receiver = std::make_unique<Receiver>();
      bench_walk::Trip trip(100 + static_cast<uint64_t>(i));
      if (!StartLive(program, *w.receiver, w.terminal, trip)) Fail("idle: live handshake");
      char line[record_writer::kRecordLength + 1];
      for (int k = 0; k < 3; ++k) {
        trip.Next(line);
        w.receiver->Send(line);
      }
      w.pid = w.terminal->Pid();
      waiters.push_back(std::move(w));
    }
    // Replay on a terminal, waiting at [EOF].
    {
      Waiter w;
      w.what = "replay at [EOF], terminal";
      Command c;
      c.argv = {program, "/p", small.path};
      c.env = {{"NAVIKO_COM1", ""}, {"TERM", "xterm-256color"}};
      w.terminal = std::make_unique<Terminal>(c);
      if (!w.terminal->PumpUntil([&] { return w.terminal->Cells(1, 75, 5) == "[EOF]"; }, 10'000)) {
        Fail("idle: no [EOF] on the terminal");
      }
      w.pid = w.terminal->Pid();
      waiters.push_back(std::move(w));
    }
    // Replay headless, waiting at [EOF].
    {
      Waiter w;
      w.what = "replay at [EOF], headless";
      Command c;
      c.argv = {program, "/p", small.path};
      ExecImage image(c);
      image.envStrings.push_back("NAVIKO_COM1=");
      image.envp.clear();
      for (std::string& s : image.envStrings) image.envp.push_back(s.data());
      image.envp.push_back(nullptr);
      int in[2], out[2];
      if (pipe(in) != 0 || pipe(out) != 0) return {};
      w.pid = fork();
      if (w.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        image.Exec();
      }
      close(in[0]);
      close(out[1]);
      w.in = in[1];
      w.out = out[0];
      fcntl(w.out, F_SETFL, fcntl(w.out, F_GETFL) | O_NONBLOCK);
      // "[EOF]" is looked for in each piece as it comes (the screen drawn
      // after it may come in the same read), a few bytes of the last kept.
      std::string seen;
      bool eof = false;
      int64_t deadline = Ns() + 10'000'000'000LL;
      while (!eof && Ns() < deadline) {
        struct pollfd p = {w.out, POLLIN, 0};
        poll(&p, 1, 50);
        char b[65536];
        ssize_t n;
        while ((n = read(w.out, b, sizeof b)) > 0) {
          seen.append(b, static_cast<size_t>(n));
          eof = eof || seen.find("[EOF]") != std::string::npos;
          if (seen.size() > 16) seen.erase(0, seen.size() - 16);
        }
      }
      if (!eof) Fail("idle: no [EOF] headless");
      waiters.push_back(std::move(w));
    }
  }
  // Settled; then the same seconds for all, every output drained.
  auto drainAll = [&](int ms) {
    int64_t deadline = Ns() + ms * 1'000'000LL;
    while (Ns() < deadline) {
      std::vector<struct pollfd> fds;
      for (Waiter& w : waiters) fds.push_back({w.terminal ? w.terminal->Master() : w.out, POLLIN, 0});
      int left = static_cast<int>((deadline - Ns()) / 1'000'000);
      if (poll(fds.data(), fds.size(), std::max(left, 0)) <= 0) continue;
      for (Waiter& w : waiters) {
        if (w.terminal) {
          w.terminal->Pump(0);
        } else {
          char b[65536];
          while (read(w.out, b, sizeof b) > 0) {
          }
        }
        if (w.receiver) w.receiver->Drain();
      }
    }
  };
  drainAll(500);
  for (Waiter& w : waiters) w.cpu0 = CpuSecondsOf(w.pid);
  int64_t start = Ns();
  drainAll(seconds * 1000);
  double elapsed = static_cast<double>(Ns() - start) / 1e9;
  std::vector<std::pair<std::string, double>> percent;
  for (Waiter& w : waiters) percent.push_back({w.what, (CpuSecondsOf(w.pid) - w.cpu0) / elapsed * 100});
  for (Waiter& w : waiters) {
    struct rusage usage {};
    if (w.terminal) {
      w.terminal->Type("\x1b");
      int status = w.terminal->Finish(10'000, usage);
      if (status != 0) Fail("idle: " + w.what + " exit status " + std::to_string(status));
    } else {
      WriteAll(w.in, "\x1b", 1);
      char b[65536];
      fcntl(w.out, F_SETFL, fcntl(w.out, F_GETFL) & ~O_NONBLOCK);
      while (read(w.out, b, sizeof b) > 0) {
      }
      close(w.in);
      close(w.out);
      int status;
      waitpid(w.pid, &status, 0);
      if (DecodeStatus(status) != 0) Fail("idle: " + w.what + " exit status " + std::to_string(DecodeStatus(status)));
    }
  }
  return percent;
}

// ---------------------------------------------------------------------------

std::vector<std::string> tableRows;

void Row(const std::string& what, const std::string& figure, const std::string& target, bool met) {
  tableRows.push_back("| " + what + " | " + figure + " | " + target + " | " + (met ? "met" : "**missed**") + " |");
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string List(const std::vector<double>& v, const char* format) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + Format(format, x);
  return s;
}

int RunCheck(const std::string& program) {
  endTimeoutMs = 30'000;
  Trip text = MakeTrip("check.rec", 3000);
  Trip map = MakeTrip("check-map.rec", 1500);
  std::printf("record files: %ld lines, %ld valid fixes; %ld lines\n", text.info.records, text.info.validFixes,
              map.info.records);
  if (!(text.info.validFixes > 2500 && text.info.validFixes < text.info.records)) Fail("the trip mixes valid fixes");
  ReplayResult h = ReplayHeadless(program, text);
  std::printf("headless replay: %s\n", h.ok ? "final screen and COUNT as expected" : "FAILED");
  ReplayResult t = ReplayOnTerminal(program, text, "");
  std::printf("terminal replay: %s (%lld bytes, %ld frames)\n", t.ok ? "final screen and COUNT as expected" : "FAILED",
              t.bytes, t.frames);
  for (const char* g : {"braille", "sixel"}) {
    ReplayResult m = ReplayOnTerminal(program, map, g);
    std::printf("map replay (%s): %s\n", g, m.ok ? "last record on row 25" : "FAILED");
  }
  LatencyResult l = Latency(program, 12, 7);
  std::printf("live: %s\n", l.ok ? "every record showed" : "FAILED");
  ReplayResult ph = ReplayHeadless(program, text, false, true);
  ReplayResult pt = ReplayOnTerminal(program, text, "", true);
  std::printf("plain loop, headless and on a terminal: %s\n", ph.ok && pt.ok ? "reached [EOF]" : "FAILED");
  std::printf("%s\n", failures == 0 ? "checks passed" : "checks FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1'000'000, mapRecords = 100'000;
  // Nine pairs: on this kind of shared machine one run of the same program
  // may take twice the time of the next, on the same CPU, so a pair's ratio
  // is a noisy draw and fewer pairs leave the median to chance.
  int runs = 9, latencyRuns = 3, idleCopies = 3;
  bool check = false, replaysOnly = false;
  std::string program;
  timeProgram = access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : "";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--write-trip" && i + 2 < argc) {
      // The benchmark's record file, for profiling by hand.
      bench_walk::RecordFile info;
      std::string path = argv[i + 1];
      long count = std::atol(argv[i + 2]);
      if (!bench_walk::WriteRecordFile(path, count, info)) return 1;
      std::printf("%s: %ld lines, %ld valid fixes\n", path.c_str(), info.records, info.validFixes);
      return 0;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--records") {
      records = std::atol(next().c_str());
    } else if (a == "--map-records") {
      mapRecords = std::atol(next().c_str());
    } else if (a == "--runs") {
      runs = std::atoi(next().c_str());
    } else if (a == "--latency-runs") {
      latencyRuns = std::atoi(next().c_str());
    } else if (a == "--idle-copies") {
      idleCopies = std::atoi(next().c_str());
    } else if (a == "--replays-only") {
      replaysOnly = true;
    } else if (a == "--plain-loop") {
      plainLoop = next();
    } else if (a == "--time") {
      timeProgram = next();
      if (timeProgram == "none") timeProgram.clear();
    } else {
      program = a;
    }
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: %s [--check] [--records N] [--map-records N] [--runs N] [--time PATH|none] "
                 "[--plain-loop PATH] [--replays-only] PROGRAM\n",
                 argv[0]);
    return 2;
  }
  program = std::filesystem::absolute(program).string();
  if (plainLoop.empty()) plainLoop = (std::filesystem::path(program).parent_path() / "naviko_plain_loop").string();
  plainLoop = std::filesystem::absolute(plainLoop).string();
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/naviko-replay-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  tempFolder = pattern;
  struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(tempFolder, ignored);
    }
  } cleanup;
  if (check) return RunCheck(program);

  int64_t made = Ns();
  Trip big = MakeTrip("trip.rec", records);
  Trip mapTrip = MakeTrip("map.rec", mapRecords);
  Trip small = MakeTrip("small.rec", 2000);
  std::printf("record files: %ld lines (%.0f MB, %ld valid fixes), %ld lines for the map, made in %.1f s\n",
              big.info.records, static_cast<double>(big.info.bytes) / 1e6, big.info.validFixes, mapTrip.info.records,
              static_cast<double>(Ns() - made) / 1e9);
  std::printf("peak memory from %s\n\n", timeProgram.empty() ? "wait4 (ru_maxrss)" : (timeProgram + " -v").c_str());
  std::fflush(stdout);

  long peakKb = 0;
  std::string peakWhere;
  auto notePeak = [&](const ReplayResult& r, const std::string& where) {
    if (r.peakKb > peakKb) {
      peakKb = r.peakKb;
      peakWhere = where;
    }
  };

  // Each whole-program replay runs in pairs with the plain loop on the same
  // file and the same output, the two in turn (which goes first alternates),
  // so that both meet the same load; the figure is the median of the pairs'
  // ratios, the absolute rates information.
  struct Paired {
    std::vector<double> rate, plain, ratio, peaks, perRecord, perFrame, fps;
    bool ok = true;
  };
  auto paired = [&](long count, const std::function<ReplayResult()>& ours, const std::function<ReplayResult()>& base,
                    const std::string& where) {
    Paired p;
    for (int i = 0; i < runs; ++i) {
      ReplayResult r, b;
      if (i % 2 == 0) {
        r = ours();
        b = base();
      } else {
        b = base();
        r = ours();
      }
      p.ok = p.ok && r.ok && b.ok;
      double rate = static_cast<double>(count) / r.seconds, plain = static_cast<double>(count) / b.seconds;
      p.rate.push_back(rate);
      p.plain.push_back(plain);
      p.ratio.push_back(rate / plain);
      p.peaks.push_back(static_cast<double>(r.peakKb));
      p.perRecord.push_back(static_cast<double>(r.bytes) / static_cast<double>(count));
      p.fps.push_back(static_cast<double>(r.frames) / r.seconds);
      p.perFrame.push_back(static_cast<double>(r.bytes) / static_cast<double>(std::max(r.frames, 1L)));
      notePeak(r, where);
    }
    return p;
  };
  auto ratioText = [&](const Paired& p) {
    return Format("%.2fx the plain loop", Median(p.ratio)) + Format(" (%.0f", Median(p.rate)) +
           Format(" vs %.0f records/s)", Median(p.plain));
  };
  auto printPaired = [&](const std::string& what, const Paired& p, const std::string& more) {
    std::printf("%s: ratio to the plain loop median %.2f (pairs: %s); median %.0f records/s (runs: %s), plain loop "
                "median %.0f records/s (runs: %s)%s%s\n",
                what.c_str(), Median(p.ratio), List(p.ratio, "%.2f").c_str(), Median(p.rate),
                List(p.rate, "%.0f").c_str(), Median(p.plain), List(p.plain, "%.0f").c_str(), more.c_str(),
                p.ok ? "" : ", FAILED");
    std::fflush(stdout);
  };

  // Replay headless: a pipe, then standard output /dev/null itself.
  Paired headless = paired(
      records, [&] { return ReplayHeadless(program, big); }, [&] { return ReplayHeadless(program, big, false, true); },
      "headless replay");
  printPaired("replay headless, " + std::to_string(records) + " records, a pipe", headless,
              ", final screen " + std::string(headless.ok ? "exact" : "WRONG") + ", peak " +
                  List(headless.peaks, "%.0f") + " KB");
  Row("replay, headless, a pipe (1 000 000 records)",
      ratioText(headless) + (headless.ok ? ", final screen exact" : ", final screen WRONG"), "≥ 2.5x the plain loop",
      Median(headless.ratio) >= 2.5 && headless.ok);
  Paired devNull = paired(
      records, [&] { return ReplayHeadless(program, big, true); },
      [&] { return ReplayHeadless(program, big, true, true); }, "headless replay, /dev/null");
  printPaired("replay headless, " + std::to_string(records) + " records, standard output /dev/null itself", devNull,
              "");
  Row("replay, headless, standard output /dev/null (1 000 000 records)", ratioText(devNull), "≥ 2.5x the plain loop",
      Median(devNull.ratio) >= 2.5 && devNull.ok);

  // Replay on a terminal.
  Paired terminal = paired(
      records, [&] { return ReplayOnTerminal(program, big, ""); },
      [&] { return ReplayOnTerminal(program, big, "", true); }, "terminal replay");
  printPaired("replay on a terminal, " + std::to_string(records) + " records", terminal,
              ", final screen " + std::string(terminal.ok ? "exact" : "WRONG") +
                  Format(", %.3f bytes/record", Median(terminal.perRecord)) +
                  Format(", %.0f bytes/frame", Median(terminal.perFrame)) + Format(", %.0f frames/s", Median(terminal.fps)) +
                  ", peak " + List(terminal.peaks, "%.0f") + " KB");
  Row("replay through the terminal presenter (1 000 000 records)",
      ratioText(terminal) + (terminal.ok ? ", final screen exact" : ", final screen WRONG"), "≥ 3x the plain loop",
      Median(terminal.ratio) >= 3 && terminal.ok);
  Row("bytes sent to the terminal per record, text display, steady replay",
      Format("%.3f bytes/record", Median(terminal.perRecord)) + Format(" (%.0f bytes/frame", Median(terminal.perFrame)) +
          Format(", %.0f frames/s)", Median(terminal.fps)),
      "report", true);

  // Map display on a terminal, against the plain text loop on a terminal
  // over the same file. (Kitty's replay, which holds the most memory, is
  // measured by bench/kitty_peak.py: this terminal does not take its frames.)
  for (const char* g : {"braille", "sixel"}) {
    Paired m = paired(
        mapRecords, [&] { return ReplayOnTerminal(program, mapTrip, g); },
        [&] { return ReplayOnTerminal(program, mapTrip, "", true); }, std::string("map replay, ") + g);
    printPaired(std::string("replay in map display (") + g + "), " + std::to_string(mapRecords) + " records", m,
                Format(", %.1f bytes/record", Median(m.perRecord)) + ", peak " + List(m.peaks, "%.0f") + " KB");
    Row(std::string("replay in map display, ") + g + " (100 000 records)", ratioText(m),
        "≥ 1x the plain loop on a terminal", Median(m.ratio) >= 1 && m.ok);
  }

  if (replaysOnly) {
    std::printf("\nsummary:\n");
    for (const std::string& r : tableRows) std::printf("%s\n", r.c_str());
    return failures == 0 ? 0 : 1;
  }

  // CPU while waiting.
  std::vector<std::pair<std::string, double>> idle = IdleCpu(program, small, idleCopies, 10);
  for (const char* what : {"live, receiver silent", "replay at [EOF], terminal", "replay at [EOF], headless"}) {
    std::vector<double> v;
    for (auto& [w, p] : idle) {
      if (w == what) v.push_back(p);
    }
    double m = Median(v);
    std::printf("CPU while waiting, %s: median %.3f%% of one core over 10 s (copies run together: %s)\n", what, m,
                List(v, "%.3f").c_str());
    Row(std::string("CPU while waiting, ") + what, Format("%.3f%% of one core", m), "< 0.5%", m < 0.5);
  }
  std::fflush(stdout);

  // Fix to screen latency.
  std::vector<double> p50, p99, worst;
  bool latencyOk = true;
  for (int i = 0; i < latencyRuns; ++i) {
    LatencyResult l = Latency(program, 200, 1000 + static_cast<uint64_t>(i));
    latencyOk = latencyOk && l.ok;
    if (l.ms.empty()) continue;
    p50.push_back(Percentile(l.ms, 0.50));
    p99.push_back(Percentile(l.ms, 0.99));
    worst.push_back(l.ms.back());
  }
  std::printf("fix to screen, 200 records a run: p50 median %.2f ms (runs: %s), p99 median %.2f ms (runs: %s), "
              "max %s ms\n",
              Median(p50), List(p50, "%.2f").c_str(), Median(p99), List(p99, "%.2f").c_str(),
              List(worst, "%.2f").c_str());
  Row("fix to screen latency (200 records)", Format("p50 %.2f ms", Median(p50)) + Format(", p99 %.2f ms", Median(p99)),
      "p99 < 20 ms", latencyOk && Median(p99) < 20);

  std::printf("peak memory: %ld KB (%s)\n", peakKb, peakWhere.c_str());
  Row("peak memory (largest of the replays above)", Format("%.1f MB", static_cast<double>(peakKb) / 1024) + " (" + peakWhere + ")",
      "< 8 MB resident", peakKb > 0 && peakKb < 8 * 1024);

  std::printf("\nsummary:\n");
  for (const std::string& r : tableRows) std::printf("%s\n", r.c_str());
  return failures == 0 ? 0 : 1;
}
