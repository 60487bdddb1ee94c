// Reading a record file for a replay: its lines that begin with "SONY",
// within the size a replay holds.
#include "wire/sim_replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/shown_text.h"

namespace receiver_sim {

bool ReadRecordFile(const std::string& path, std::vector<std::string>& lines,
                    std::string& error) {
  lines.clear();
  // Without O_NONBLOCK a FIFO nobody writes to would hold the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = shown_text::Shown(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = shown_text::Shown(path) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = shown_text::Shown(path) + ": is a folder, not a record file";
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = shown_text::Shown(path) + ": is no regular file (a device, pipe or socket), not a record file";
    close(fd);
    return false;
  }
  if (st.st_size > kMaxReplayBytes) {
    error = shown_text::Shown(path) + ": longer than " + std::to_string(kMaxReplayBytes >> 20) + " MiB, more than a replay holds";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A DOS text file: every CR is dropped and a Ctrl-Z ends it. Read in
  // pieces up to the limit, whatever the file grows to meanwhile.
  std::string line;
  auto take = [&] {
    if (line.rfind("SONY", 0) == 0) lines.push_back(line);
    line.clear();
  };
  char buffer[64 * 1024];
  int64_t total = 0;
  bool ended = false;
  while (!ended) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = shown_text::Shown(path) + ": cannot be read: " + std::strerror(errno);
      close(fd);
      lines.clear();
      return false;
    }
    if (n == 0) break;
    total += n;
    if (total > kMaxReplayBytes) {
      error = shown_text::Shown(path) + ": longer than " + std::to_string(kMaxReplayBytes >> 20) + " MiB, more than a replay holds";
      close(fd);
      lines.clear();
      return false;
    }
    for (ssize_t i = 0; i < n && !ended; ++i) {
      char c = buffer[i];
      if (c == '\x1a') {
        ended = true;
      } else if (c == '\n') {
        take();
      } else if (c != '\r') {
        line += c;
      }
    }
  }
  close(fd);
  take();
  if (lines.empty()) {
    error = shown_text::Shown(path) + ": holds no record line (none begins with \"SONY\")";
    return false;
  }
  return true;
}

}  // namespace receiver_sim
