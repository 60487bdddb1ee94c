// What both runners need to start a program: its command, its environment
// and its folder, prepared before fork so that the child only has to exec.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace e2e {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct Launch {
  std::string program;             // path of the executable
  std::vector<std::string> words;  // argument words after the program's name
  EnvVars env;                     // set on top of the inherited environment
  std::string workdir;             // the child's current folder; "" = ours
};

// The argument and environment vectors of one exec, owned here so that the
// child does not allocate between fork and exec.
class ExecImage {
 public:
  // The child's environment is ours without any NAVIKO_* variable (the
  // machine's settings come from the test alone), then extraEnv on top.
  ExecImage(const Launch& launch, const EnvVars& extraEnv);

  // In the forked child: change folder and exec; never returns.
  [[noreturn]] void ExecInChild() const;

 private:
  std::string program_;
  std::string workdir_;
  std::vector<std::string> argStrings_;
  std::vector<std::string> envStrings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// How a child ended: its exit code, or 128 + the signal that killed it.
int DecodeWaitStatus(int status);

// Reaps pid, waiting at most until deadline. nullopt when it is still running.
std::optional<int> ReapUntil(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Kills pid (the whole process group it leads, when it leads one) and reaps it.
void KillAndReap(pid_t pid);

}  // namespace e2e
