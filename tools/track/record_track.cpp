#include "tools/track/record_track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/start_options.h"
#include "platform/services/dos_files.h"
#include "receiver/record_line.h"
#include "receiver/record_source.h"
#include "tools/common/tool_machine.h"

namespace record_track {
namespace {

// A column of digits as the record holds it, blanks allowed before them and
// a minus sign first. False when it holds anything else.
bool ColumnNumber(int column, int width, int& value) {
  int i = 0;
  while (i < width && RecordLine[column + i] == ' ') ++i;
  bool negative = i < width && RecordLine[column + i] == '-';
  if (negative) ++i;
  if (i == width) return false;
  int number = 0;
  for (; i < width; ++i) {
    char c = RecordLine[column + i];
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  value = negative ? -number : number;
  return true;
}

// One two-digit date group.
bool DateGroup(int group, int& value) {
  char a = RecordLine[kDate + 2 * group], b = RecordLine[kDate + 2 * group + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

// The date and time of RecordLine (after DecodeFixTime) in UTC.
bool FixSeconds(const ReadOptions& options, bool gpsTime, int64_t& seconds) {
  int groups[3];
  for (int g = 0; g < 3; ++g) {
    if (!DateGroup(g, groups[g])) return false;
  }
  utc_time::GroupIndex index = utc_time::Groups(options.dateOrder);
  int64_t year = utc_time::FullYear(groups[index.year]);
  int month = groups[index.month], day = groups[index.day];
  if (!utc_time::IsValidDate(year, month, day)) return false;
  // The hour as the receiver sent it, minute and second as decoded.
  int hour = static_cast<int16_t>(ReceiverHour);
  if (hour < 0 || hour > 23 || FixTime.minute > 59 || FixTime.second > 60) return false;
  seconds = utc_time::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + FixTime.minute * 60 + FixTime.second;
  if (gpsTime) seconds -= options.leapSeconds;
  return true;
}

TrackFix DecodeFix(const ReadOptions& options) {
  TrackFix fix;
  DecodePosition(fix.latitude, fix.longitude, fix.altitude);
  fix.plane = ToPlaneCoords(fix.latitude, fix.longitude);
  // The status screen's test: a time system mark above "@" is GPS time.
  fix.gpsTime = static_cast<unsigned char>(RecordLine[kTimeSystem]) > 0x40;
  fix.hasTime = FixSeconds(options, fix.gpsTime, fix.utcSeconds);
  fix.hasSpeed = ColumnNumber(kVelocity, 3, fix.speed);
  fix.hasHeading = ColumnNumber(kDirection, 3, fix.heading);
  fix.pdop = RecordLine[kDopKind] == '4';
  fix.dop = DopValue(RecordLine[kDopCode]);
  for (int k = 0; k < kSvEntryCount; ++k) {
    const char* entry = RecordLine + kSvEntries + kSvEntryWidth * k;
    if (entry[kSvCalcMark] == 'F') fix.satellites[fix.satellitesUsed++] = SatelliteNumber(entry[0]);
  }
  return fix;
}

}  // namespace

bool CanOpenRecordFile(const std::string& path, std::string& why) {
  StartToolMachine();
  DosFile* file = DosOpen(path.c_str(), "rt");
  if (file) {
    DosClose(file);
    return true;
  }
  // The host's reason, as the file's open under its DOS name gives it.
  std::vector<char> resolved(path.size() + 4096);
  std::string host = ResolveDosName(path.c_str(), resolved.data(), resolved.size()) ? resolved.data() : path;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd < 0) {
    why = std::strerror(errno);
  } else {
    why = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "cannot be opened";
    close(fd);
  }
  return false;
}

bool CheckRecordFile(const std::string& path, std::string& why) {
  std::vector<char> resolved(path.size() + 4096);
  std::string host = ResolveDosName(path.c_str(), resolved.data(), resolved.size()) ? resolved.data() : path;
  // Without O_NONBLOCK a FIFO nobody writes to would hold the open.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  bool known = fd >= 0 && fstat(fd, &st) == 0;
  if (!known) why = std::strerror(errno);
  if (fd >= 0) close(fd);
  if (!known) return false;
  if (S_ISDIR(st.st_mode)) {
    why = "is a folder, not a record file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "is no regular file (a device, pipe or socket), not a record file";
    return false;
  }
  if (st.st_size > kMaxRecordFileBytes) {
    why = "longer than " + std::to_string(kMaxRecordFileBytes >> 20) + " MiB, more than a record file may be";
    return false;
  }
  return true;
}

bool ReadRecordFile(const std::string& path, const ReadOptions& options,
                    const std::function<void(const TrackFix&)>& onFix, ReadCounts& counts) {
  StartToolMachine();
  DosFile* file = DosOpen(path.c_str(), "rt");
  if (!file) return false;
  // The program's replay state: GetRecordLine reads RecordFile while
  // ReplayMode is 1. Each file starts with the clear buffer the program
  // starts with; within a file RecordLine keeps what earlier lines left past
  // a short one, as it does in the program.
  std::memset(RecordLine, 0, sizeof RecordLine);
  // And the plane a replay of the file chooses with its first fix.
  ForgetRunPlane();
  RecordFile = file;
  ReplayMode = 1;
  while (GetRecordLine() == 1) {
    DecodeFixTime();
    if (!IsValidFix()) {
      ++counts.invalid;
      continue;
    }
    TrackFix fix = DecodeFix(options);
    if (!(std::fabs(fix.latitude) <= 90 && std::fabs(fix.longitude) <= 180)) {
      ++counts.invalid;
      ++counts.outOfRange;
      continue;
    }
    ++counts.fixes;
    if (!fix.hasTime) ++counts.untimed;
    onFix(fix);
  }
  DosClose(file);
  RecordFile = nullptr;
  ReplayMode = 0;
  return true;
}

}  // namespace record_track
