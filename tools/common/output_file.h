// The files the tools write. Each is made under a temporary name in its
// target's folder, created exclusively (never through a symbolic link or
// over another file), and renamed over the target only once it is complete:
// a run that fails or is stopped leaves the target as it was. And the test
// that keeps an output off the tool's own inputs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace output_file {

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Removes the temporary file unless it was committed.
  ~Output();

  // Creates the temporary file beside target. False with error.
  bool Open(const std::string& target, std::string& error);
  std::FILE* File() const { return file_; }
  const std::string& TemporaryPath() const { return temporary_; }
  const std::string& Target() const { return target_; }
  // Flushes and closes the file and renames it over the target. False with
  // error (a write error, a full disk); the temporary file is then removed.
  bool Commit(std::string& error);
  // Closes and removes the temporary file; the target is left alone.
  void Abandon();

 private:
  std::FILE* file_ = nullptr;
  std::string target_, temporary_;
};

// Whether the two paths name one existing file (the same device and inode),
// each name resolved as DOS resolves it (a part that does not exist as
// written matched ignoring case).
bool SameFile(const std::string& a, const std::string& b);

// The input among inputs that output would overwrite, or nullptr.
const std::string* OverwrittenInput(const std::string& output, const std::vector<std::string>& inputs);

// Whether path names the file open on fd.
bool IsOpenOn(int fd, const std::string& path);

}  // namespace output_file
