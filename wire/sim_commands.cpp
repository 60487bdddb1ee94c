// The command lines the simulator receives, recorded: to a file, one a
// line, or to the error stream with "command: " in front and every byte
// that is not printable (and the backslash) shown as \xNN.
#include "wire/sim_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace receiver_sim::detail {

bool CommandRecorder::Open(const SimulatorOptions& o, std::string& error) {
  quiet_ = o.quiet;
  if (o.commandsFile.empty()) return true;
  int fd = open(o.commandsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) file_ = fdopen(fd, "wb");
  if (!file_) {
    error = o.commandsFile + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

CommandRecorder::~CommandRecorder() {
  if (!pending_.empty()) Emit();
  if (file_) std::fclose(file_);
}

void CommandRecorder::Take(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c == '\n') {
      Emit();
    } else if (c != '\r') {
      pending_ += c;
      if (pending_.size() >= kMaxLine) Emit();
    }
  }
}

void CommandRecorder::Emit() {
  if (file_) {
    std::fwrite(pending_.data(), 1, pending_.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  } else if (!quiet_) {
    std::string shown = "command: ";
    for (unsigned char c : pending_) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        shown += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += hex;
      }
    }
    shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
  }
  pending_.clear();
}

}  // namespace receiver_sim::detail
