// The console as the machine keeps it: the model of its cells, and the bytes
// written to it that the model has not taken yet. A program writes its
// screen in many small pieces; they reach the model together, when somebody
// looks at it (a frame, the idle test, a screenshot) or when the backlog is
// full, and the model ends up exactly as if it had taken each piece at once.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/console_model.h"

class ConsoleBacklog {
 public:
  static constexpr size_t kSize = 16 * 1024;

  // Bytes for the model, taken when it is next looked at.
  void Write(const char* bytes, size_t count) {
    if (count > kSize - length_) {
      CatchUp();
      if (count > kSize) {
        model_.Write(bytes, count);
        return;
      }
    }
    std::memcpy(buffer_ + length_, bytes, count);
    length_ += count;
  }

  // The model, with everything written so far.
  ConsoleModel& Model() {
    CatchUp();
    return model_;
  }

 private:
  void CatchUp() {
    if (length_ == 0) return;
    model_.Write(buffer_, length_);
    length_ = 0;
  }

  ConsoleModel model_;
  char buffer_[kSize];
  size_t length_ = 0;
};
