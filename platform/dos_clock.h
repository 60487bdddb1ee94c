// The DOS time of day. Virtual: host local time plus an offset that setting
// the time moves, so nothing on the host changes. System: setting the time
// sets the host clock (today's date, the new time of day).
#pragma once

#include <cstdint>

#include "platform/pc.h"

class DosClock {
 public:
  enum class Mode { Virtual, System };

  explicit DosClock(Mode mode = Mode::Virtual) : mode_(mode) {}
  DosTime Get() const;
  uint8_t Set(const DosTime& time);  // 00h set, FFh refused

  // Host local time of day in hundredths; a seam for tests.
  static int64_t HostHundredths();

 private:
  static constexpr int64_t kDay = 24LL * 60 * 60 * 100;
  Mode mode_;
  int64_t offset_ = 0;  // hundredths added to host time (virtual mode)
};
