// The files the tools write, and the test that keeps an output off the
// tool's own inputs.
//
// What an output does to its target depends on what the target is:
// - nothing there, or a regular file: the output is made under a temporary
//   name in the target's folder, created exclusively (never through a
//   symbolic link or over another file), and renamed over the target only
//   once it is complete, so that a run that fails or is stopped leaves the
//   target as it was. A regular file replaced keeps its permission bits and,
//   where the user may give it (root), its owner and group.
// - a symbolic link to a regular file, or one that leads nowhere: the link
//   itself is replaced as above, and what it pointed to is left alone (in a
//   shared folder such a link may be another user's trap).
// - something that is not a regular file (a device such as /dev/null, a
//   FIFO, a socket), or a symbolic link to one: it is written in place. It
//   is opened for writing, never created, replaced or truncated; the output
//   is held in a temporary file of the temporary folder meanwhile and goes
//   to the target only once it is complete. A FIFO without a reader is
//   waited for a few seconds at most.
// - a name of one of this process's own descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N: links through /proc to an open file): that
//   descriptor is written, as it stands (at its offset, appending where it
//   appends), whatever it is open on; a regular file reached through
//   another process's descriptor is written from its start and cut to the
//   output's length.
// A symbolic link in a sticky folder anyone may write to (/tmp) that
// belongs neither to the user nor to the folder's owner is neither
// followed (as the kernel's own protection has it) nor replaced: the
// output fails.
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

  // Creates the temporary file for target (and opens target itself when it
  // is written in place). False with error.
  bool Open(const std::string& target, std::string& error);
  std::FILE* File() const { return file_; }
  // Where the output is being written till it is committed: a file that
  // can be read back meanwhile.
  const std::string& TemporaryPath() const { return temporary_; }
  const std::string& Target() const { return target_; }
  // Whether the target is (or, once committed, was) written in place
  // rather than replaced.
  bool InPlace() const { return inPlace_; }
  // Flushes and closes the file and renames it over the target (or copies
  // it into the target written in place). False with error (a write
  // error, a full disk); the temporary file is then removed.
  bool Commit(std::string& error);
  // Closes and removes the temporary file; the target is left alone.
  void Abandon();

 private:
  std::FILE* file_ = nullptr;
  std::string target_, temporary_;
  int targetFd_ = -1;         // a target written in place
  bool cutToLength_ = false;  // and cut to the output's length once written
  bool inPlace_ = false;
};

// A file written as it goes, a line at a time, for another to read while it
// grows (the simulator's commands): the target chosen as for Output, but a
// file that is replaced is replaced at once, by an empty one made under a
// temporary name and renamed over it, and everything written goes straight
// to the target. The descriptor (close-on-exec), or -1 with error.
int OpenGrowing(const std::string& target, std::string& error);

// Whether the two paths name one existing file (the same device and inode),
// each name resolved as DOS resolves it (a part that does not exist as
// written matched ignoring case).
bool SameFile(const std::string& a, const std::string& b);

// The input among inputs that output would overwrite, or nullptr.
const std::string* OverwrittenInput(const std::string& output, const std::vector<std::string>& inputs);

// Whether path names the file open on fd.
bool IsOpenOn(int fd, const std::string& path);

}  // namespace output_file
