// The DOS time of day. Virtual: the time in Japan (UTC+9, no daylight
// saving, as the palmtop's clock ran) plus an offset that setting the time
// moves, so nothing on the host changes. System: the host's local time, and
// setting the time sets the host clock (today's date, the new time of day).
#pragma once

#include <cstdint>

#include "platform/pc.h"

class DosClock {
 public:
  enum class Mode { Virtual, System };

  explicit DosClock(Mode mode = Mode::Virtual) : mode_(mode) {}
  DosTime Get() const;
  uint8_t Set(const DosTime& time);  // 00h set, FFh refused

  // The time of day in hundredths that a clock in this mode starts from:
  // in Japan (virtual) or on the host (system).
  int64_t BaseHundredths() const;

  // The time of day in Japan, in hundredths, for a time in seconds and
  // microseconds since the epoch.
  static int64_t JapanHundredths(int64_t epochSeconds, int64_t microseconds);

 private:
  static constexpr int64_t kDay = 24LL * 60 * 60 * 100;
  Mode mode_;
  int64_t offset_ = 0;  // hundredths added to the time in Japan (virtual mode)
};
