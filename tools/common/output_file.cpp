#include "tools/common/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/services/dos_files.h"

namespace output_file {
namespace {

constexpr long kProcMagic = 0x9fa0;       // the file system type of /proc
constexpr int kMostLinks = 40;            // as the kernel follows them
constexpr int kReaderWaits = 50;          // tenths of a second for a FIFO's reader
constexpr int kStalledWriteMs = 60000;    // a reader that takes nothing for this long has gone

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// Where the symbolic links at a name lead, followed one at a time.
struct Chain {
  int ownFd = -1;            // the last link is /proc/<this process>/fd/N: N
  bool throughProc = false;  // the last link is another link of /proc (another process's descriptor)
  bool guarded = false;      // a link on the way is one the kernel's protection would not follow
};

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether folder, resolved, is this process's /proc/PID/fd (or that of its
// thread, /proc/PID/task/TID/fd).
bool IsOwnDescriptorFolder(const std::string& folder) {
  char real[PATH_MAX];
  if (!realpath(folder.c_str(), real)) return false;
  std::string path = real, own = "/proc/" + std::to_string(getpid());
  if (path == own + "/fd") return true;
  std::string task = own + "/task/";
  if (path.rfind(task, 0) != 0 || path.size() < task.size() + 4) return false;
  std::string rest = path.substr(task.size());
  return rest.size() > 3 && rest.compare(rest.size() - 3, 3, "/fd") == 0 && AllDigits(rest.substr(0, rest.size() - 3));
}

// A link in a sticky folder anyone may write to (/tmp) is followed only
// when it belongs to the user or to the folder's owner.
bool Guarded(const std::string& folder, const struct stat& link) {
  struct stat dir;
  if (stat(folder.c_str(), &dir) != 0) return false;
  if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH)) return false;
  return link.st_uid != geteuid() && link.st_uid != dir.st_uid;
}

Chain Follow(const std::string& start) {
  Chain chain;
  std::string path = start;
  for (int hops = 0; hops < kMostLinks; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return chain;
    const std::string folder = Folder(path);
    if (Guarded(folder, st)) chain.guarded = true;
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kProcMagic) {
      // A link of /proc stands for what a process has open; what readlink
      // says of it is no path to follow.
      std::string name = BaseName(path);
      if (AllDigits(name) && IsOwnDescriptorFolder(folder)) {
        chain.ownFd = std::atoi(name.c_str());
      } else {
        chain.throughProc = true;
      }
      return chain;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return chain;
    std::string next(buffer.data(), static_cast<size_t>(n));
    path = !next.empty() && next[0] == '/' ? next : folder + "/" + next;
  }
  return chain;
}

// How a target is written.
struct Plan {
  bool inPlace = false;
  int ownFd = -1;            // in place: this descriptor of the process, as it stands
  bool cutToLength = false;  // in place: a regular file opened here, written from its start
  bool keep = false;         // replaced: the regular file's owner and mode kept
  struct stat old {};
};

bool PlanFor(const std::string& target, Plan& plan, std::string& error) {
  plan = Plan();
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) return true;  // made anew (or the folder's error when it is made)
  if (S_ISREG(st.st_mode)) {
    plan.keep = true;
    plan.old = st;
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    plan.inPlace = true;
    return true;
  }
  Chain chain = Follow(target);
  // Such a link is left alone whatever it points to (where the kernel
  // protects it too, not even what it points to can be seen).
  if (chain.guarded) {
    error = "a symbolic link of another user in a shared folder; not followed";
    return false;
  }
  struct stat end;
  bool ends = stat(target.c_str(), &end) == 0;
  bool follow = chain.ownFd >= 0 || chain.throughProc || (ends && !S_ISREG(end.st_mode));
  if (!follow) return true;  // the link itself is replaced (a loop of links too)
  plan.inPlace = true;
  plan.ownFd = chain.ownFd;
  plan.cutToLength = chain.ownFd < 0 && ends && S_ISREG(end.st_mode);
  return true;
}

void SleepTenth() {
  struct timespec tenth = {0, 100000000};
  while (nanosleep(&tenth, &tenth) != 0 && errno == EINTR) {
  }
}

// A socket of the file system is written by connecting to it.
int ConnectSocket(const std::string& path, std::string& error) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = std::strerror(ENAMETOOLONG);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens the target of a plan in place: for writing, never created or
// truncated. A FIFO is given a few seconds for its reader to come.
int OpenInPlace(const std::string& target, const Plan& plan, std::string& error) {
  if (plan.ownFd >= 0) {
    int fd = fcntl(plan.ownFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) error = std::strerror(errno);
    return fd;
  }
  for (int wait = 0;; ++wait) {
    // Without O_NONBLOCK the open of a FIFO would wait for its reader for
    // ever, and that of a serial line for its carrier.
    int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    int failure = errno;
    struct stat st;
    bool known = stat(target.c_str(), &st) == 0;
    if (failure == ENXIO && known && S_ISSOCK(st.st_mode)) return ConnectSocket(target, error);
    if (failure == ENXIO && known && S_ISFIFO(st.st_mode)) {
      if (wait < kReaderWaits) {
        SleepTenth();
        continue;
      }
      error = "a FIFO that no one reads";
      return -1;
    }
    error = std::strerror(failure);
    return -1;
  }
}

// An exclusive temporary file beside target, its owner and mode those of
// the file it replaces (or a new file's). The descriptor, or -1 with error.
int CreateBeside(const std::string& target, const Plan& plan, std::string& temporary, std::string& error) {
  std::string pattern = Folder(target) + "/." + BaseName(target) + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkstemp opens with O_CREAT | O_EXCL: never an existing file, never
  // through a symbolic link.
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  temporary = buffer.data();
  if (plan.keep) {
    // The owner first: a change of owner takes the set-ID bits away.
    if (fchown(fd, plan.old.st_uid, plan.old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), plan.old.st_gid) != 0) {
      // Not the user's to give: the file is the user's own, as a new one.
    }
    fchmod(fd, plan.old.st_mode & 0777);
  } else {
    // A new file as the umask would make it, not mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  return fd;
}

// Writes all of bytes to fd, waiting for a slow reader a while at most.
bool WriteAll(int fd, const char* bytes, size_t count, std::string& error) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      int ready = poll(&p, 1, kStalledWriteMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      error = ready == 0 ? "the reader takes nothing" : std::strerror(errno);
      return false;
    }
    error = std::strerror(n < 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace

Output::~Output() { Abandon(); }

bool Output::Open(const std::string& target, std::string& error) {
  Abandon();
  target_ = target;
  Plan plan;
  if (!PlanFor(target, plan, error)) return false;
  inPlace_ = plan.inPlace;
  int fd;
  if (plan.inPlace) {
    targetFd_ = OpenInPlace(target, plan, error);
    if (targetFd_ < 0) return false;
    cutToLength_ = plan.cutToLength;
    // Held in the temporary folder till it is complete.
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/naviko-output.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
      error = "a temporary file: " + std::string(std::strerror(errno));
      close(targetFd_);
      targetFd_ = -1;
      return false;
    }
    temporary_ = buffer.data();
  } else {
    fd = CreateBeside(target, plan, temporary_, error);
    if (fd < 0) return false;
  }
  file_ = fdopen(fd, plan.inPlace ? "w+b" : "wb");
  if (!file_) {
    error = std::strerror(errno);
    close(fd);
    Abandon();
    return false;
  }
  return true;
}

bool Output::Commit(std::string& error) {
  if (!file_) {
    error = "not open";
    return false;
  }
  const bool inPlace = targetFd_ >= 0;
  errno = 0;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  if (!ok) error = std::strerror(errno ? errno : EIO);
  if (ok && inPlace) {
    // The whole output into the target, from the held copy.
    int held = fileno(file_);
    off_t written = 0;
    ok = lseek(held, 0, SEEK_SET) == 0;
    if (!ok) error = std::strerror(errno);
    char buffer[64 * 1024];
    while (ok) {
      ssize_t n = read(held, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        error = std::strerror(errno);
      }
      if (n <= 0) break;
      ok = WriteAll(targetFd_, buffer, static_cast<size_t>(n), error);
      written += n;
    }
    if (ok && cutToLength_ && ftruncate(targetFd_, written) != 0) {
      ok = false;
      error = std::strerror(errno);
    }
  }
  if (targetFd_ >= 0) {
    if (close(targetFd_) != 0 && ok && errno != EINTR) {
      ok = false;
      error = std::strerror(errno);
    }
    targetFd_ = -1;
  }
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  file_ = nullptr;
  if (ok && !inPlace && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  // Held or failed, the temporary file goes; renamed, it is the target.
  if (inPlace || !ok) unlink(temporary_.c_str());
  temporary_.clear();
  cutToLength_ = false;
  return ok;
}

void Output::Abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (targetFd_ >= 0) close(targetFd_);
  targetFd_ = -1;
  cutToLength_ = false;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

int OpenGrowing(const std::string& target, std::string& error) {
  Plan plan;
  if (!PlanFor(target, plan, error)) return -1;
  if (plan.inPlace) {
    int fd = OpenInPlace(target, plan, error);
    if (fd >= 0 && plan.cutToLength && ftruncate(fd, 0) != 0) {
      error = std::strerror(errno);
      close(fd);
      return -1;
    }
    return fd;
  }
  std::string temporary;
  int fd = CreateBeside(target, plan, temporary, error);
  if (fd < 0) return -1;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return -1;
  }
  return fd;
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
