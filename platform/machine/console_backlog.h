// The console as the machine keeps it: the model of its cells, and the bytes
// written to it that the model has not taken yet. A program writes its
// screen in many small pieces; they reach the model together, when somebody
// looks at it (a frame, the idle test, a screenshot) or when the backlog is
// full, and the model ends up exactly as if it had taken each piece at once.
//
// For a pipe or a file the same bytes are also the host's: kept for the
// host, they stay until it takes them (TakeHostBytes), so that each byte is
// copied once on its way to both.
#pragma once

#include <cstddef>

#include "platform/devices/console_model.h"

class ConsoleBacklog {
 public:
  static constexpr size_t kSize = 256 * 1024;

  void KeepForHost(bool keep) {
    CatchUp();
    keepForHost_ = keep;
    if (!keep) length_ = taken_ = 0;
  }
  bool KeptForHost() const { return keepForHost_; }

  // Room for count bytes at the end of the backlog (null when there is not
  // that much room: the caller lets the host take what is kept, or writes
  // another way). Commit says how many were written there.
  char* Room(size_t count) {
    if (count > kSize - length_) {
      if (keepForHost_) return nullptr;
      CatchUp();
      if (count > kSize) return nullptr;
    }
    return buffer_ + length_;
  }
  void Commit(size_t count) { length_ += count; }

  // The model, with everything written so far.
  ConsoleModel& Model() {
    CatchUp();
    return model_;
  }

  // The bytes kept for the host since it last took them; the model has
  // taken them first.
  const char* HostBytes() const { return buffer_; }
  size_t HostLength() const { return keepForHost_ ? length_ : 0; }
  void TakeHostBytes() {
    CatchUp();
    length_ = taken_ = 0;
  }

 private:
  void CatchUp() {
    if (taken_ == length_) return;
    model_.Write(buffer_ + taken_, length_ - taken_);
    if (keepForHost_) {
      taken_ = length_;
    } else {
      length_ = taken_ = 0;
    }
  }

  ConsoleModel model_;
  bool keepForHost_ = false;
  size_t taken_ = 0;  // the model has taken the bytes up to here
  size_t length_ = 0;
  char buffer_[kSize];
};
