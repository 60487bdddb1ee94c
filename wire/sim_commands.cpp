// The command lines the simulator receives, recorded: to a file, one a
// line, or to the error stream with "command: " in front and every byte
// that is not printable (and the backslash) shown as \xNN.
#include "wire/sim_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/shown_text.h"
#include "tools/common/output_file.h"

namespace receiver_sim::detail {

// The inputs are compared in table order, then the line's descriptor, and the first match alone
// fills error.
bool CheckCommandsFile(const SimulatorOptions& o, int lineFd, std::string& error) {
  if (o.commandsFile.empty()) return true;
  const std::string shown = shown_text::Shown(o.commandsFile);
  const std::pair<const char*, const std::string*> inputs[] = {
      {"--replay", &o.replayFile}, {"--nmea", &o.nmeaSource}, {"--device", &o.device}, {"--link", &o.link}};
  for (const auto& [option, path] : inputs) {
    if (path->empty() || *path == "-") continue;
    // Equal spelling settles it; SameFile is asked only when the two names differ.
    if (*path == o.commandsFile || output_file::SameFile(o.commandsFile, *path)) {
      error = "--commands " + shown + ": is the " + option + " " +
              (std::string(option) == "--link" ? "" : "input ") + shown_text::Shown(*path) + "; not written over";
      return false;
    }
  }
  if (lineFd >= 0 && output_file::IsOpenOn(lineFd, o.commandsFile)) {
    error = "--commands " + shown + ": is the line itself; not written over";
    return false;
  }
  return true;
}

bool CommandRecorder::Open(const SimulatorOptions& o, int lineFd, std::string& error) {
  // Set before the early return, because Emit consults quiet_ just when there is no file.
  quiet_ = o.quiet;
  if (o.commandsFile.empty()) return true;
  // Must precede OpenGrowing, which replaces a regular file with an empty one.
  if (!CheckCommandsFile(o, lineFd, error)) return false;
  std::string why;
  int fd = output_file::OpenGrowing(o.commandsFile, why);
  if (fd >= 0) file_ = fdopen(fd, "wb");
  if (!file_) {
    // A valid fd here means fdopen failed, so errno has the reason and fd is still ours to close.
    error = "--commands " + shown_text::Shown(o.commandsFile) + ": " + (fd >= 0 ? std::strerror(errno) : why);
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

// A last line without its LF is still recorded, before the file closes.
CommandRecorder::~CommandRecorder() {
  if (!pending_.empty()) Emit();
  if (file_) std::fclose(file_);
}

// Lines may be split across calls, as pending_ keeps the rest: "AB\r" then "\nC" records "AB" and
// holds "C".
void CommandRecorder::Take(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c == '\n') {
      Emit();
    } else if (c != '\r') {
      pending_ += c;
      // Bounds pending_: 5000 bytes without LF give a piece of 4096, and 904 stay pending.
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
    // Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended.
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
  // Also reached when quiet without a file, where the line is simply dropped.
  pending_.clear();
}

}  // namespace receiver_sim::detail
