// The lines the simulator sends, record or not, with the faults applied: a
// record line made up along the route or taken from the replay, with the
// time now, or garbage; now and then one without a fix, with extra
// characters, or with bytes replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/sim_options.h"
#include "wire/record_writer.h"
#include "wire/sim_route.h"
#include "wire/walk_route.h"

namespace receiver_sim::detail {

using record_writer::kRecordLength;

inline constexpr size_t kTypicalLine = kRecordLength + 2;

struct UtcNow;

class LineMaker {
 public:
  LineMaker(const SimulatorOptions& o, std::vector<std::string> replay);

  // The next line to send, with its CR LF.
  std::string Next();

 private:
  std::string RouteLine(const UtcNow& now, bool noFix);
  std::string ReplayLine(const UtcNow& now, bool noFix);
  // Printable text of a line's length or less, in which "SONY" does not
  // occur: what a wrong device, or one set to another output, sends.
  std::string GarbageLine();
  void AddExtra(std::string& line);
  void Corrupt(std::string& line);

  const SimulatorOptions& options_;
  double interval_;
  RouteReceiver route_;
  std::vector<std::string> replay_;
  size_t replayNext_ = 0;
  Random faults_;
  int64_t lines_ = 0;
  int64_t records_ = 0;
  Fix lastFix_;
  bool haveLastFix_ = false;
};

}  // namespace receiver_sim::detail
