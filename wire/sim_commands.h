// The recorder of the command lines the simulator receives on the line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "wire/sim_options.h"

namespace receiver_sim::detail {

// Whether the commands file of o may be written: false, with a message,
// when it names one of the run's inputs (the --replay file, the --nmea
// source, the --device), its line (lineFd, -1 for none) or the --link to
// it, each name resolved as DOS resolves it, as the tools keep an output
// off their inputs. True when there is no commands file.
bool CheckCommandsFile(const SimulatorOptions& o, int lineFd, std::string& error);

class CommandRecorder {
 public:
  static constexpr size_t kMaxLine = 4096;  // a longer one is recorded in pieces

  // Makes the commands file as the tools make their outputs
  // (tools/common/output_file.h): a regular file (or a symbolic link to
  // one) is replaced at once by a new, empty one, which then grows a line
  // at a time; a FIFO or device is written in place. Refused as
  // CheckCommandsFile refuses it.
  bool Open(const SimulatorOptions& o, int lineFd, std::string& error);
  ~CommandRecorder();
  void Take(const char* bytes, size_t count);

 private:
  void Emit();

  std::FILE* file_ = nullptr;
  bool quiet_ = false;
  std::string pending_;
};

}  // namespace receiver_sim::detail
