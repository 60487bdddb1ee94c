#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/services/dos_files.h"

namespace output_file {
namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name stands for: as written, and as DOS resolves it.
std::vector<struct stat> Identities(const std::string& path) {
  std::vector<struct stat> found;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) found.push_back(st);
  std::string dos = path;
  for (char& c : dos) {
    if (c == '\\') c = '/';
  }
  std::vector<char> resolved(path.size() + 4096);
  if (ResolveDosName(dos.c_str(), resolved.data(), resolved.size()) && stat(resolved.data(), &st) == 0) {
    found.push_back(st);
  }
  return found;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Output::~Output() { Abandon(); }

bool Output::Open(const std::string& target, std::string& error) {
  Abandon();
  target_ = target;
  std::string name = target;
  size_t slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string pattern = Folder(target) + "/." + base + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkstemp opens with O_CREAT | O_EXCL: never an existing file, never
  // through a symbolic link.
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  temporary_ = buffer.data();
  // A new file as the umask would make it, not mkstemp's 0600.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error = std::strerror(errno);
    close(fd);
    unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

bool Output::Commit(std::string& error) {
  if (!file_) {
    error = "not open";
    return false;
  }
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  if (!ok) error = std::strerror(errno ? errno : EIO);
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  file_ = nullptr;
  if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) {
    unlink(temporary_.c_str());
  }
  temporary_.clear();
  return ok;
}

void Output::Abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool SameFile(const std::string& a, const std::string& b) {
  for (const struct stat& x : Identities(a)) {
    for (const struct stat& y : Identities(b)) {
      if (Same(x, y)) return true;
    }
  }
  return false;
}

const std::string* OverwrittenInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameFile(output, input)) return &input;
  }
  return nullptr;
}

bool IsOpenOn(int fd, const std::string& path) {
  struct stat open;
  if (fstat(fd, &open) != 0) return false;
  for (const struct stat& st : Identities(path)) {
    if (Same(st, open)) return true;
  }
  return false;
}

}  // namespace output_file
