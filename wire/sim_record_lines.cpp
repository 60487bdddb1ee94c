// The lines the simulator sends: the made-up record line of a route fix,
// the replayed one with the time now, garbage, and the faults on top.
#include "wire/sim_record_lines.h"

#include <time.h>

#include <ctime>
#include <utility>

namespace receiver_sim::detail {

// Makes each line in layers: Next chooses garbage or a record line from the route or the replay,
// adds extra characters, then the line end, then corruption. The clock is read once a line, so the
// date and time groups agree. Garbage, extra characters and corruption draw from one random
// stream, apart from the route's, so switching one on shifts what the others draw.
struct UtcNow {
  int year, month, day, hour, minute, second;
};

namespace {

UtcNow ReadUtcNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm;
  gmtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void PutTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Only a reference to the options is kept, so they have to outlive this object. A rate of 4 gives
// the route steps of 0.25 s.
LineMaker::LineMaker(const SimulatorOptions& o, std::vector<std::string> replay)
    : options_(o),
      interval_(1.0 / o.rate),
      route_(o),
      replay_(std::move(replay)),
      faults_(StreamSeed(o.seed, 2)) {}

std::string LineMaker::Next() {
  ++lines_;
  UtcNow now = ReadUtcNow();
  std::string line;
  if (options_.garbage || lines_ <= options_.firstGarbage) {
    line = GarbageLine();
  } else {
    // Counted apart from lines_: with firstGarbage 3 and invalidEvery 5, the first record without
    // a fix is the eighth line.
    ++records_;
    bool noFix = options_.invalidEvery > 0 && records_ % options_.invalidEvery == 0;
    line = replay_.empty() ? RouteLine(now, noFix) : ReplayLine(now, noFix);
    if (options_.longLines) AddExtra(line);
  }
  line += "\r\n";
  // Comes after the CR LF is added, so the line end can be hit as well.
  if (options_.corruptRate > 0.0) Corrupt(line);
  return line;
}

std::string LineMaker::RouteLine(const UtcNow& now, bool noFix) {
  Fix fix;
  route_.Next(interval_, fix);
  PutTwoDigits(fix.date[0], now.year % 100);
  PutTwoDigits(fix.date[1], now.month);
  PutTwoDigits(fix.date[2], now.day);
  fix.timeSystem = '0';  // a digit: UTC
  fix.hour = now.hour;
  fix.minute = now.minute;
  fix.second = now.second;
  if (noFix) {
    // No fix: the receiver repeats the last position it had, with a
    // blank hemisphere and the worst DOP.
    record_writer::MarkNoFix(fix, haveLastFix_ ? &lastFix_ : nullptr);
    for (int i = 0; i < fix.svCount; ++i) fix.sv[i].used = false;
  } else {
    lastFix_ = fix;
    haveLastFix_ = true;
  }
  char text[kRecordLength + 1];
  record_writer::FormatRecordLine(fix, text);
  return std::string(text, kRecordLength);
}

std::string LineMaker::ReplayLine(const UtcNow& now, bool noFix) {
  std::string line = replay_[replayNext_];
  replayNext_ = (replayNext_ + 1) % replay_.size();
  // The six time digits fill positions 13 to 18, so 19 characters are needed; the date stays the
  // file's.
  if (!options_.keepTimes && line.size() >= 19) {
    PutTwoDigits(&line[13], now.hour);
    PutTwoDigits(&line[15], now.minute);
    PutTwoDigits(&line[17], now.second);
  }
  if (noFix && line.size() > 19) line[19] = ' ';
  return line;
}

std::string LineMaker::GarbageLine() {
  size_t length = 24 + faults_.Below(kRecordLength - 24 + 1);
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    line += static_cast<char>(0x20 + faults_.Below(0x7f - 0x20));
  }
  // Turning the Y into an X cannot form a new "SONY", so the search comes to an end.
  for (size_t at = line.find("SONY"); at != std::string::npos; at = line.find("SONY")) {
    line[at + 3] = 'X';
  }
  return line;
}

void LineMaker::AddExtra(std::string& line) {
  static constexpr char kExtra[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
  size_t extra = 1 + faults_.Below(40);
  for (size_t i = 0; i < extra; ++i) line += kExtra[faults_.Below(sizeof kExtra - 1)];
}

void LineMaker::Corrupt(std::string& line) {
  for (char& c : line) {
    if (faults_.Uniform() < options_.corruptRate) c = static_cast<char>(faults_.Next() & 0xff);
  }
}

}  // namespace receiver_sim::detail
