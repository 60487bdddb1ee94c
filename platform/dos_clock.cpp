/*
 * Turns host local time into the DOS time of day, counted in hundredths since midnight. Set either
 * stores an offset that Get adds, or moves the host clock and leaves the offset at 0.
 */
#include "platform/dos_clock.h"

#include <sys/time.h>

#include <ctime>

int64_t DosClock::HostHundredths() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 100 + now.tv_usec / 10000;
}

DosTime DosClock::Get() const {
  // % keeps the sign, so a negative sum needs kDay added: 01:00 with an offset of -2 h gives
  // -360000, then 8280000, 23:00.
  int64_t t = ((HostHundredths() + offset_) % kDay + kDay) % kDay;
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
    offset_ = wanted - HostHundredths();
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
  // -1 has mktime work out daylight saving for the new time instead of keeping the current flag.
  local.tm_isdst = -1;
  time_t target = mktime(&local);
  if (target == static_cast<time_t>(-1)) return 0xff;
  struct timeval set = {target, time.hundredths * 10000L};
  // Refused with FFh when the process lacks the privilege to set the host clock.
  return settimeofday(&set, nullptr) == 0 ? 0x00 : 0xff;
}
