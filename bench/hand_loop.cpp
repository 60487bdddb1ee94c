// The least a program can do to write what a headless replay writes: the
// bytes of `naviko /p FILE` (standard output a file), put together by hand.
// The file is read in large blocks and its lines taken as the program reads
// a text file (CRs dropped, Ctrl-Z its end, at most 109 characters a read,
// into a buffer that keeps what the last longer line left past the NUL);
// fields are copied and numbers turned into digits by the code below (no
// formatting or scanning library), the plane coordinates come from the
// program's own ToPlaneCoords, and each record is written with one write.
// It writes the screen clear, each record's status screen and relative line,
// then at the file's end, twice, the cursor to row 1 column 76, "[EOF]" on
// the error stream and the screen of the last line once more, as the program
// writes them; it then waits for one byte of standard input (ESC, typed by
// the harness) and ends. The average report the program writes after ESC is
// left out: the rest is the program's bytes, byte for byte.
//
//   naviko_hand_loop RECORD_FILE
//   naviko_hand_loop --check NAVIKO   the bytes of both on a trip of 2000 records
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_walk.h"
#include "bench/record_codes.h"
#include "geodesy/plane_coords.h"

namespace {

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      return;
    }
  }
}

// The record file, read as the program reads a text file.
struct Reader {
  int fd = -1;
  char block[1 << 16];
  size_t position = 0, length = 0;
  bool ended = false;  // the last read reached the end (or a Ctrl-Z)
  int error = 0;       // the errno of a read that failed
  // The line read is 108 shown bytes (none below 20h, no 7Fh) and CR LF.
  bool clean = false;

  // Whether none of the 108 bytes from p is below 20h or 7Fh, eight at a time.
  static bool Shown(const char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t found = 0;
    for (int i = 0; i < 108; i += 8) {
      uint64_t word, del;
      std::memcpy(&word, p + std::min(i, 100), sizeof word);
      del = word ^ 0x7f * kOnes;
      found |= ((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del);
    }
    return (found & 0x80 * kOnes) == 0;
  }

  bool Fill() {
    ssize_t n;
    do n = read(fd, block, sizeof block);
    while (n < 0 && errno == EINTR);
    position = 0;
    length = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) error = errno;  // a read error ends the file as its end does
    return n > 0;
  }

  // The next line with its LF, at most 109 characters, then a NUL.
  void Line(char* to) {
    size_t n = 0;
    if (ended) {  // nothing more is read
      to[0] = '\0';
      return;
    }
    clean = length - position >= 110 && block[position + 108] == '\r' && block[position + 109] == '\n' &&
            Shown(block + position);
    if (clean) {
      std::memcpy(to, block + position, 108);
      to[108] = '\n';
      to[109] = '\0';
      position += 110;
      return;
    }
    while (n < 109) {
      if (position == length && !Fill()) {
        ended = true;
        break;
      }
      const char* from = block + position;
      size_t have = std::min(length - position, 109 - n);
      const char* lf = static_cast<const char*>(std::memchr(from, '\n', have));
      size_t take = lf ? static_cast<size_t>(lf - from) + 1 : have;
      const char* cr = static_cast<const char*>(std::memchr(from, '\r', take));
      if (cr) take = static_cast<size_t>(cr - from);
      const char* z = static_cast<const char*>(std::memchr(from, 0x1a, take));
      if (z) take = static_cast<size_t>(z - from);
      std::memcpy(to + n, from, take);
      n += take;
      position += take;
      if (z) {
        ended = true;
        break;
      }
      if (cr) {
        ++position;
      } else if (lf) {
        break;
      }
    }
    to[n] = '\0';
  }
};

// A record's bytes are put together at p, each function giving the end of
// what it put.
template <size_t N>
char* Text(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

// "%W.Ws" of the field as shown: up to W bytes, blanks before a short one,
// control bytes as blanks. A clean line's fields are copied as they are.
char* Field(char* p, const char* s, int width, bool clean) {
  if (clean) {
    std::memcpy(p, s, static_cast<size_t>(width));
    return p + width;
  }
  int n = 0;
  while (n < width && s[n] != '\0') ++n;
  for (int i = n; i < width; ++i) *p++ = ' ';
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    *p++ = c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
  }
  return p;
}

// "%W.Pd" (P < 0: none) of a magnitude and its sign: blanks up to W, the
// sign, at least P digits. A number that fits in W places (all of the
// screens' but a DOP code's below 30h) is written from the right into
// blanks.
char* Number(char* p, unsigned long magnitude, bool negative, int width, int precision) {
  static constexpr unsigned long kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  int places = width - negative;
  if (width <= 8 && precision < places && magnitude < kTens[places]) {
    std::memcpy(p, "        ", 8);
    char* d = p + width;
    do *--d = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    while (p + width - d < precision) *--d = '0';
    if (negative) d[-1] = '-';
    return p + width;
  }
  int n = 1;
  for (unsigned long ten = 10; n < 20 && magnitude >= ten; ten *= 10) ++n;
  n = std::max(n, precision);
  for (int i = n + negative; i < width; ++i) *p++ = ' ';
  if (negative) *p++ = '-';
  p += n;
  for (char* d = p; d > p - n; magnitude /= 10) *--d = static_cast<char>('0' + magnitude % 10);
  return p;
}
char* Number(char* p, long value, int width, int precision) {
  unsigned long magnitude = value < 0 ? 0 - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  return Number(p, magnitude, value < 0, width, precision);
}

// "%2.2d"; 0 to 99 straight.
char* Two(char* p, int value) {
  if (value < 0 || value > 99) return Number(p, value, 2, 2);
  p[0] = static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
  return p + 2;
}

// "%8.0f": rounded halves to even, "-" for any negative value (-0 too).
// Plane offsets are far below 1e15 m, where adding and taking away 2^52
// rounds; a larger value is not written as the library would.
char* Metres(char* p, double value) {
  double a = std::fabs(value);
  if (!(a < 1e15)) a = 0;
  a = (a + 0x1p52) - 0x1p52;
  return Number(p, static_cast<unsigned long>(a), std::signbit(value), 8, -1);
}

// "%Nd" as formatted input reads it (blanks skipped, a sign, up to N
// digits); false when no digit came, and the numbers after it are not read.
bool Scan(const char*& p, int width, int& value) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* q = p;
  bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q, --width;
  int number = 0, digits = 0;
  for (; digits < width && *q >= '0' && *q <= '9'; ++q, ++digits) number = number * 10 + (*q - '0');
  if (digits == 0) return false;
  p = q;
  value = negative ? -number : number;
  return true;
}
// Three numbers of widths A, B and C; one the read leaves without a value
// is 0. Fields of digits alone (every field of a good record) are read
// straight.
template <int A, int B, int C>
void Numbers(const char* p, int (&v)[3]) {
  constexpr int kWidths[3] = {A, B, C};
  static_assert(A + B + C <= 8);
  // Eight bytes at a time: a digit is 3x with x at most 9, its high half 3,
  // and still 3 after adding 6.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kMask = ~0ull >> (64 - 8 * (A + B + C));
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  bool digits = (word & 0xf0 * kOnes & kMask) == (0x30 * kOnes & kMask) &&
                ((word + 0x06 * kOnes) & 0xf0 * kOnes & kMask) == (0x30 * kOnes & kMask);
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    if (digits) {
      for (int j = 0; j < kWidths[i]; ++j) n = n * 10 + (p[j] - '0');
      p += kWidths[i];
    }
    v[i] = n;
  }
  for (int i = 0; i < 3 && !digits && Scan(p, kWidths[i], v[i]); ++i) {
  }
}

// The angle at column c (hemisphere letter, degrees, minutes, tenths of
// seconds), with the program's arithmetic.
template <int DegreeWidth>
double Angle(const char* r, int c) {
  if (r[c] == '\0') return 0;
  int v[3];
  Numbers<DegreeWidth, 2, 3>(r + c + 1, v);
  return (static_cast<double>(v[0]) + static_cast<double>(v[1]) / 60) + static_cast<double>(v[2]) / 36000;
}

struct Loop {
  char r[128] = {};  // the record line buffer, as the program's
  long count = 0;
  double latitude = 0, longitude = 0;
  PlaneCoord origin{};

  // One pass of the program's loop over the line in r: newRecord false for
  // the pass after the file's end, which counts nothing.
  void Pass(int fd, bool newRecord, bool clean) {
    int hms[3];
    Numbers<2, 2, 2>(r + 13, hms);
    bool valid = r[19] == 'N' || r[19] == 'S';
    for (int i = 1; i < 41 && valid && !clean; ++i) valid = r[i] != '\0' && r[i] != '\n' && r[i] != '\r';
    if (valid) {
      latitude = Angle<2>(r, 19);
      if (r[19] != 'N') latitude = -latitude;
      longitude = Angle<3>(r, 27);
      if (r[27] != 'E') longitude = -longitude;
      if (count == 0) origin = ToPlaneCoords(latitude, longitude);
      if (newRecord) ++count;
    }
    char bytes[1024];
    char* p = Text(bytes, "\x1b[1;1HCOUNT ");
    p = Number(p, count, 5, -1);
    p = Text(p, "\nDATE ");
    p = Field(p, r + 6, 2, clean);
    p = Text(p, "/");
    p = Field(p, r + 8, 2, clean);
    p = Text(p, "/");
    p = Field(p, r + 10, 2, clean);
    p = Text(p, "  TIME ");
    p = Two(p, static_cast<int16_t>(hms[0]));
    p = Text(p, ":");
    p = Two(p, static_cast<uint8_t>(hms[1]));
    p = Text(p, ":");
    p = Two(p, static_cast<uint8_t>(hms[2]));
    p = Text(p, static_cast<unsigned char>(r[12]) > 0x40 ? "(GPS)\t\x1b[K\nLAT. " : "(UTC)\t\x1b[K\nLAT. ");
    p = Field(p, r + 19, 1, clean);
    p = Field(p, r + 20, 2, clean);
    p = Text(p, ":");
    p = Field(p, r + 22, 2, clean);
    p = Text(p, ":");
    p = Field(p, r + 24, 2, clean);
    p = Text(p, ".");
    p = Field(p, r + 26, 1, clean);
    p = Text(p, "  LON. ");
    p = Field(p, r + 27, 1, clean);
    p = Field(p, r + 28, 3, clean);
    p = Text(p, ":");
    p = Field(p, r + 31, 2, clean);
    p = Text(p, ":");
    p = Field(p, r + 33, 2, clean);
    p = Text(p, ".");
    p = Field(p, r + 35, 1, clean);
    p = Text(p, "  ALT. ");
    p = Field(p, r + 36, 5, clean);
    p = Text(p, "m\x1b[K\nVEL. ");
    p = Field(p, r + 41, 3, clean);
    p = Text(p, "km/h  DIR. ");
    p = Field(p, r + 44, 3, clean);
    p = Text(p, r[61] == '4' ? "  PDOP " : "  HDOP ");
    p = Two(p, Dop(r[60]));
    p = Text(p, "\x1b[K\nSV(CALC) ");
    char others[8 * 3];
    char* other = others;
    for (int k = 0; k < 8; ++k) {
      const char* entry = r + 63 + 5 * k;
      char*& to = entry[3] == 'F' ? p : other;
      to[0] = ' ';
      to = Two(to + 1, Satellite(entry[0]));
    }
    p = Text(p, "\x1b[K\nSV       ");
    std::memcpy(p, others, static_cast<size_t>(other - others));
    p = Text(p + (other - others), "\x1b[K\n");
    if (count > 0) {
      PlaneCoord here = ToPlaneCoords(latitude, longitude);
      double north = here.X - origin.X, east = here.Y - origin.Y;
      p = Metres(Text(p, "North"), north);
      p = Metres(Text(p, "m\tEast"), east);
      p = Metres(Text(p, "m\tDist."), std::sqrt(north * north + east * east));
      p = Text(p, "m\n");
    }
    WriteAll(fd, bytes, static_cast<size_t>(p - bytes));
  }
};

int Replay(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::string message = std::string(path) + ": " + std::strerror(errno) + "\n";
    WriteAll(2, message.data(), message.size());
    return 1;
  }
  static Reader in;
  in.fd = fd;
  static Loop loop;
  WriteAll(1, "\x1b[2J", 4);
  for (;;) {
    in.Line(loop.r);
    if (in.ended) break;
    if (std::memcmp(loop.r, "SONY", 4) == 0) loop.Pass(1, true, in.clean);
  }
  // At the end the program's loop goes round twice before the machine sees
  // that nothing changes and waits for a key: with the line the last read
  // left, then after a read of nothing (a NUL at its start).
  for (int round = 0; round < 2; ++round) {
    WriteAll(1, "\x1b[1;76H", 7);
    WriteAll(2, "[EOF]", 5);
    if (round == 1) in.Line(loop.r);
    loop.Pass(1, false, false);
  }
  close(fd);
  if (in.error != 0) {
    std::string message = std::string("\n") + path + ": " + std::strerror(in.error) + "\n";
    WriteAll(2, message.data(), message.size());
  }
  char key;
  while (read(0, &key, 1) < 0 && errno == EINTR) {
  }
  return in.error != 0 ? 1 : 0;
}

// --check: runs a command headless (standard output and error the file out,
// created here, standard input a pipe, NAVIKO_COM1 empty), types ESC once
// "[EOF]" has come, and waits for its end, a minute at most; false on a
// failure. The output read back into text.
bool RunHeadless(const char* const* argv, const std::string& out, std::string& text) {
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  int keys[2];
  if (fd < 0 || pipe(keys) != 0) return false;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "NAVIKO_", 7) != 0) env.push_back(*e);
  }
  char com1[] = "NAVIKO_COM1=";
  env.push_back(com1);
  env.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(keys[0], 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(argv[0], const_cast<char* const*>(argv), env.data());
    _exit(127);
  }
  close(keys[0]);
  close(fd);
  bool typed = false;
  int status = 0;
  for (int waited = 0; child > 0; waited += 20) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (waited > 60000) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::fprintf(stderr, "%s: no end within a minute\n", argv[0]);
      close(keys[1]);
      return false;
    }
    if (!typed) {
      FILE* f = std::fopen(out.c_str(), "rb");
      std::string sofar;
      char chunk[1 << 16];
      for (size_t n; f && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) sofar.append(chunk, n);
      if (f) std::fclose(f);
      if (sofar.find("[EOF]") != std::string::npos) {
        typed = write(keys[1], "\x1b", 1) == 1;
      }
    }
    poll(nullptr, 0, 20);
  }
  close(keys[1]);
  FILE* f = std::fopen(out.c_str(), "rb");
  char chunk[1 << 16];
  for (size_t n; f && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  if (f) std::fclose(f);
  return child > 0 && typed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Check(const char* naviko) {
  char folder[] = "/tmp/naviko-hand-check-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string trip = std::string(folder) + "/trip.rec";
  bench_walk::RecordFile info;
  constexpr long kRecords = 2000;
  std::string program, hand;
  char self[4096];
  ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  bool ran = selfLength > 0 && bench_walk::WriteRecordFile(trip, kRecords, info);
  if (ran) {
    self[selfLength] = '\0';
    const char* programArgs[] = {naviko, "/p", trip.c_str(), nullptr};
    const char* handArgs[] = {self, trip.c_str(), nullptr};
    ran = RunHeadless(programArgs, std::string(folder) + "/naviko.out", program) &&
          RunHeadless(handArgs, std::string(folder) + "/hand.out", hand);
  }
  for (const char* name : {"/trip.rec", "/naviko.out", "/hand.out"}) unlink((std::string(folder) + name).c_str());
  rmdir(folder);
  if (!ran) {
    std::printf("check FAILED: a run did not end well\n");
    return 1;
  }
  // The hand loop's bytes are the program's up to its average report.
  size_t screens = 0;
  for (size_t at = 0; (at = hand.find("\x1b[1;1HCOUNT", at)) != std::string::npos; ++at) ++screens;
  const std::string report = "\x1b[8;1HAverage Location Data\n";
  bool same = program.size() > hand.size() && program.compare(0, hand.size(), hand) == 0 &&
              program.compare(hand.size(), report.size(), report) == 0;
  if (!same || screens != static_cast<size_t>(kRecords) + 2) {
    size_t at = 0;
    while (at < hand.size() && at < program.size() && hand[at] == program[at]) ++at;
    std::printf("check FAILED: %zu screens; the bytes differ from byte %zu on (hand loop %zu bytes, naviko %zu)\n", screens,
                at, hand.size(), program.size());
    return 1;
  }
  std::printf("check passed: %ld records (%ld valid fixes), %zu bytes the same as naviko's first %zu; "
              "naviko's last %zu bytes its average report\n",
              kRecords, info.validFixes, hand.size(), hand.size(), program.size() - hand.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE | --check NAVIKO\n", argv[0]);
    return 2;
  }
  return Replay(argv[1]);
}
