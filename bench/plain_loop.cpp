// The baseline the whole-program figures are measured against: the same
// per-record work as a replay, done the straightforward way. Each line of a
// record file is read with fgets, its fields taken with sscanf, the status
// screen's rows put together with vsnprintf (one call a row), and the screen
// written with one write a record. At the end of the file "[EOF]" goes to the error stream,
// then it waits for one byte of standard input (ESC, typed by the harness)
// and ends.
//
//   naviko_plain_loop RECORD_FILE
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bench/record_codes.h"

namespace {

struct Screen {
  char text[2048];
  int length = 0;

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + length, sizeof text - static_cast<size_t>(length), format, args);
    va_end(args);
    if (n > 0) length += std::min(n, static_cast<int>(sizeof text) - 1 - length);
  }
};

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  FILE* file = std::fopen(argv[1], "r");
  if (!file) return 1;
  struct termios saved {};
  bool raw = isatty(0) && tcgetattr(0, &saved) == 0;
  if (raw) {
    struct termios t = saved;
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  WriteAll(1, "\x1b[2J", 4);

  char line[256];
  long count = 0;
  bool haveOrigin = false;
  double lat0 = 0, lon0 = 0;
  while (std::fgets(line, sizeof line, file)) {
    if (std::strlen(line) < 108) continue;
    char latHemisphere, lonHemisphere;
    int hour, minute, second, latD, latM, latS, latT, lonD, lonM, lonS, lonT;
    if (std::sscanf(line + 13, "%2d%2d%2d%c%2d%2d%2d%1d%c%3d%2d%2d%1d", &hour, &minute, &second, &latHemisphere,
                    &latD, &latM, &latS, &latT, &lonHemisphere, &lonD, &lonM, &lonS, &lonT) != 13) {
      continue;
    }
    bool valid = latHemisphere == 'N' || latHemisphere == 'S';
    double lat = latD + latM / 60.0 + (latS + latT / 10.0) / 3600.0;
    double lon = lonD + lonM / 60.0 + (lonS + lonT / 10.0) / 3600.0;
    if (valid) {
      ++count;
      if (!haveOrigin) {
        lat0 = lat;
        lon0 = lon;
        haveOrigin = true;
      }
    }
    Screen s;
    s.Add("\x1b[1;1HCOUNT %5ld\n", count);
    s.Add("DATE %2.2s/%2.2s/%2.2s  TIME %2.2d:%2.2d:%2.2d%s\t\n", line + 6, line + 8, line + 10, hour, minute,
          second, static_cast<unsigned char>(line[12]) > 0x40 ? "(GPS)" : "(UTC)");
    s.Add("LAT. %1.1s%2.2s:%2.2s:%2.2s.%1.1s  LON. %1.1s%3.3s:%2.2s:%2.2s.%1.1s  ALT. %5.5sm\n", line + 19, line + 20,
          line + 22, line + 24, line + 26, line + 27, line + 28, line + 31, line + 33, line + 35, line + 36);
    s.Add("VEL. %3.3skm/h  DIR. %3.3s  %s %2.2d\n", line + 41, line + 44, line[61] == '4' ? "PDOP" : "HDOP",
          Dop(line[60]));
    char used[32] = "", tracked[32] = "";
    int nUsed = 0, nTracked = 0;
    for (int e = 0; e < 8; ++e) {
      int number = Satellite(line[63 + 5 * e]);
      char* to = line[63 + 5 * e + 3] == 'F' ? used + 3 * nUsed++ : tracked + 3 * nTracked++;
      to[0] = ' ';
      to[1] = static_cast<char>('0' + number / 10);
      to[2] = static_cast<char>('0' + number % 10);
      to[3] = '\0';
    }
    s.Add("SV(CALC) %s\t\nSV       %s\t\n", used, tracked);
    if (valid && count > 1) {
      double north = (lat - lat0) * 111320.0, east = (lon - lon0) * 111320.0 * std::cos(lat0 * M_PI / 180);
      s.Add("North%8.0fm\tEast%8.0fm\tDist.%8.0fm\n", north, east, std::sqrt(north * north + east * east));
    }
    WriteAll(1, s.text, static_cast<size_t>(s.length));
  }
  std::fclose(file);
  WriteAll(1, "\x1b[1;76H", 7);
  WriteAll(2, "[EOF]", 5);
  char key;
  while (read(0, &key, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(0, TCSANOW, &saved);
  return 0;
}
