/*
 * Keeps a DOS time of day as hundredths of a second since midnight, read from the host's clock.
 * Get adds offset_ to that base and splits the sum into fields. Set moves only offset_ in Virtual
 * mode; otherwise it changes the host's own clock.
 */
#include "platform/machine/dos_clock.h"

#include <sys/time.h>

#include <ctime>

namespace {
constexpr int64_t kJapanOffsetSeconds = 9 * 3600;  // UTC+9 all year
}  // namespace

int64_t DosClock::JapanHundredths(int64_t epochSeconds, int64_t microseconds) {
  // The second modulo keeps times before 1970 from going negative. 15:00 UTC is 54000, plus 32400
  // gives 86400, which wraps to 0, midnight.
  int64_t seconds = ((epochSeconds + kJapanOffsetSeconds) % 86400 + 86400) % 86400;
  return seconds * 100 + microseconds / 10000;
}

int64_t DosClock::BaseHundredths() const {
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (mode_ == Mode::Virtual) return JapanHundredths(now.tv_sec, now.tv_usec);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 100 + now.tv_usec / 10000;
}

DosTime DosClock::Get() const {
  // offset_ can be negative: 09:00 set at 10:00 leaves -360000, so a base of 00:30 sums to -180000
  // and wraps to 23:30.
  int64_t t = ((BaseHundredths() + offset_) % kDay + kDay) % kDay;
  DosTime time;
  time.hundredths = static_cast<uint8_t>(t % 100);
  t /= 100;
  time.second = static_cast<uint8_t>(t % 60);
  t /= 60;
  time.minute = static_cast<uint8_t>(t % 60);
  time.hour = static_cast<uint8_t>(t / 60);
  return time;
}

uint8_t DosClock::Set(const DosTime& time) {
  // DOS refuses a time of day that does not exist.
  if (time.hour > 23 || time.minute > 59 || time.second > 59 || time.hundredths > 99) return 0xff;
  int64_t wanted = ((time.hour * 60LL + time.minute) * 60 + time.second) * 100 + time.hundredths;
  if (mode_ == Mode::Virtual) {
    offset_ = wanted - BaseHundredths();
    return 0x00;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  // Lets mktime decide whether summer time holds at the new hour; the flag from the old hour could
  // shift the result.
  local.tm_isdst = -1;
  time_t target = mktime(&local);
  if (target == static_cast<time_t>(-1)) return 0xff;
  struct timeval set = {target, time.hundredths * 10000L};
  // The host refuses this without the privilege to set its clock, and the caller then gets 0xff.
  return settimeofday(&set, nullptr) == 0 ? 0x00 : 0xff;
}
