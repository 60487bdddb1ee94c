// The recorder of the command lines the simulator receives on the line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "wire/sim_options.h"

namespace receiver_sim::detail {

class CommandRecorder {
 public:
  static constexpr size_t kMaxLine = 4096;  // a longer one is recorded in pieces

  bool Open(const SimulatorOptions& o, std::string& error);
  ~CommandRecorder();
  void Take(const char* bytes, size_t count);

 private:
  void Emit();

  std::FILE* file_ = nullptr;
  bool quiet_ = false;
  std::string pending_;
};

}  // namespace receiver_sim::detail
