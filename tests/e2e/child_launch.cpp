/*
 * Builds a program's argument and environment vectors in the parent, execs them in the forked
 * child, and turns the way the child ended into one number. The string work happens in the
 * constructor, so ExecInChild has only system calls left to make. ReapUntil polls for the end and
 * KillAndReap forces it; both collect the wait status, so a pid that was already reaped must not
 * be handed to either, as the system may have reused it.
 */
#include "tests/e2e/child_launch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

bool IsMachineSetting(const char* entry) { return std::strncmp(entry, "NAVIKO_", 7) == 0; }

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ExecImage::ExecImage(const Launch& launch, const EnvVars& extraEnv)
    : program_(launch.program), workdir_(launch.workdir) {
  argStrings_.push_back(launch.program);
  argStrings_.insert(argStrings_.end(), launch.words.begin(), launch.words.end());

  EnvVars overrides = extraEnv;
  overrides.insert(overrides.end(), launch.env.begin(), launch.env.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (IsMachineSetting(*entry)) continue;
    std::string text = *entry;
    bool overridden = false;
    for (const auto& [name, value] : overrides) overridden = overridden || NameOf(text) == name;
    if (!overridden) envStrings_.push_back(text);
  }
  // Later entries of the same name win, as the test wrote them.
  for (size_t i = 0; i < overrides.size(); ++i) {
    bool laterWins = false;
    for (size_t j = i + 1; j < overrides.size(); ++j) laterWins = laterWins || overrides[j].first == overrides[i].first;
    if (!laterWins) envStrings_.push_back(overrides[i].first + "=" + overrides[i].second);
  }

  // The pointers lead into the strings' own buffers, so they are taken only after both string
  // vectors have stopped growing; another push_back could move the strings and leave them
  // dangling.
  for (auto& word : argStrings_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  for (auto& entry : envStrings_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

void ExecImage::ExecInChild() const {
  if (!workdir_.empty() && chdir(workdir_.c_str()) != 0) _exit(126);
  // An ignored signal stays ignored across exec, so the default is restored here.
  signal(SIGPIPE, SIG_DFL);
  execve(program_.c_str(), argv_.data(), envp_.data());
  _exit(127);
}

int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::optional<int> ReapUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return DecodeWaitStatus(status);
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  // The negative pid addresses a whole group, which is right only if this child leads it.
  if (getpgid(pid) == pid) kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace e2e
