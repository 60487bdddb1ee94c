#include "platform/services/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine_state.h"
#include "platform/machine/replay_pace.h"
#include "platform/machine/write_faults.h"
#include "platform/machine/file_remarks.h"
#include "platform/host/shown_text.h"
#include "platform/pc.h"

struct DosFile {
  bool inUse = false;
  bool writing = false;
  bool binary = false;
  bool eof = false;
  // A pipe or a device: a read may find nothing yet, and the machine keeps
  // running while it waits for more.
  bool slow = false;
  // Read character by character (formatted reads): its lines are never paced.
  bool byCharacter = false;
  // Writing to a pipe, FIFO or device whose reader has stopped taking what
  // is written: later writes do not wait for it again until one goes out.
  bool stalled = false;
  int fd = -1;
  // As the program named it, for what the machine says of it.
  std::string name;
  // Bytes handed to the program, and the first of them.
  long handed = 0;
  unsigned char head[8] = {};
  int headCount = 0;
  // Read character by character: line feeds handed out, and the character
  // put back for the next read (-1: none).
  long lineEnds = 0;
  int back = -1;
  // Reading: host bytes not yet taken. Writing: text waiting to be written.
  int position = 0;
  int length = 0;
  char buffer[65536];
};

namespace {

// The DOS C library's stream table had room for 20 streams, 5 of them the
// standard ones.
constexpr int kFiles = 15;
DosFile files[kFiles];

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string MatchInFolder(const std::string& folder, const std::string& part) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::string best;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, part.c_str()) == 0 && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  closedir(dir);
  return best;
}

// A write to a pipe, FIFO or device waits this long at most for its reader
// to make room: the machine (the screen, the keys, the signals) never stops
// for a reader that has stopped.
constexpr int kWriteWaitMs = 100;

// The number of bytes written; short when the host refused the rest, with
// the reason.
size_t WriteAll(DosFile* f, const char* bytes, size_t count, std::string& reason) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(f->fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {f->fd, POLLOUT, 0};
      if (!f->stalled && poll(&p, 1, kWriteWaitMs) > 0) continue;
      f->stalled = true;
      reason = "its reader takes nothing";
      break;
    }
    reason = n < 0 ? std::strerror(errno) : "the host took nothing";
    break;
  }
  if (done == count) f->stalled = false;
  return done;
}

long LineEnds(const char* from, const char* to) { return static_cast<long>(std::count(from, to, '\n')); }

// A file holds whole lines only: when the host takes part of what is
// written (a full disk), the file is cut back to the end of the last line
// that went out whole, and the next line starts clean. The lines that did
// not go out are counted, and the machine tells the user.
void FlushWrites(DosFile* f) {
  if (!f->writing) return;
  if (f->length > 0) {
    struct stat st;
    off_t start = fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    std::string reason;
    size_t done = WriteAll(f, f->buffer, static_cast<size_t>(f->length), reason);
    if (done < static_cast<size_t>(f->length)) {
      size_t keep = done;
      if (start >= 0) {
        while (keep > 0 && f->buffer[keep - 1] != '\n') --keep;
        if (ftruncate(f->fd, start + static_cast<off_t>(keep)) != 0) { /* nothing more can be done */ }
      }
      // A line cut short counts as not written.
      const char* cut = f->buffer + keep;
      while (cut > f->buffer && cut[-1] != '\n') --cut;
      machine_room::NoteLinesNotWritten(f->name, LineEnds(cut, f->buffer + f->length), reason);
    }
  }
  f->length = 0;
}

// Reads what the host has for the buffer. A pipe or device with nothing to
// give yet is waited for with the machine running (the screen drawn, keys
// taken, signals acted on); a FIFO nobody has opened for writing yet reads
// as not ready, so it is waited for too, until a writer comes and goes.
// While it waits, ESC (and Ctrl-C, which the keyboard gives as ESC) ends
// the program through its exit path, as the break check of DOS ends a
// program that waits in a DOS call: a FIFO nobody writes to never shuts the
// user in. Other keys wait for the program.
void EndOnEsc() {
  if ((machine_room::machine.keyboard.Peek() & 0xff) != 0x1b) return;
  machine_room::machine.keyboard.Take();
  machine_room::EndProgram(0);
}

void WaitForSlowFile(DosFile* f) {
  EndOnEsc();
  machine_room::Idle(f->fd);
  EndOnEsc();
}

ssize_t ReadHost(DosFile* f) {
  for (;;) {
    if (f->slow) {
      struct pollfd p = {f->fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 0) {
        WaitForSlowFile(f);
        continue;
      }
    }
    ssize_t n = read(f->fd, f->buffer, sizeof f->buffer);
    if (n >= 0 || errno == EINTR) {
      if (n >= 0) return n;
      continue;
    }
    if (errno != EAGAIN) return n;
    WaitForSlowFile(f);
  }
}

// What the first bytes of a file say it is, as the file names it.
std::string DescribeHead(const unsigned char* head, int count) {
  if (count == 0) return "";
  std::string bytes(reinterpret_cast<const char*>(head), static_cast<size_t>(count));
  struct Kind {
    const char* magic;
    size_t length;
    const char* name;
  } kinds[] = {
      {"\x89PNG", 4, "a PNG image"},   {"GIF8", 4, "a GIF image"},         {"\xff\xd8\xff", 3, "a JPEG image"},
      {"BM", 2, "a BMP image"},        {"II*\0", 4, "a TIFF image"},       {"MM\0*", 4, "a TIFF image"},
      {"%PDF", 4, "a PDF document"},   {"PK\x03\x04", 4, "a ZIP archive"}, {"\x1f\x8b", 2, "gzip data"},
      {"\x0a", 1, "a PCX image"},
  };
  std::string said = ", beginning " + shown_text::Quoted(bytes);
  for (const Kind& k : kinds) {
    if (bytes.compare(0, k.length, k.magic, k.length) == 0) return said + " (" + k.name + ")";
  }
  return said;
}

inline void Handed(DosFile* f, int ch) {
  if (f->headCount < static_cast<int>(sizeof f->head)) f->head[f->headCount++] = static_cast<unsigned char>(ch);
  ++f->handed;
}

// The next character in text mode, or -1 at the end of the file.
inline int NextChar(DosFile* f) {
  for (;;) {
    if (f->position == f->length) {
      if (f->eof) return -1;
      ssize_t n = ReadHost(f);
      if (n <= 0) {  // a read error ends the file as its end does
        if (n < 0) machine_room::NoteFileRemark(shown_text::Shown(f->name) + ": " + std::strerror(errno));
        f->eof = true;
        return -1;
      }
      f->position = 0;
      f->length = static_cast<int>(n);
    }
    unsigned char ch = static_cast<unsigned char>(f->buffer[f->position++]);
    if (f->binary) return ch;
    if (ch == '\r') continue;
    if (ch == 0x1a) {  // Ctrl-Z ends a text file
      f->eof = true;
      f->position = f->length;
      return -1;
    }
    return ch;
  }
}

// Where the line a read hands out stops among the count bytes from `from`
// (in f's buffer): the first LF, or in text mode the first LF, CR or Ctrl-Z;
// count when there is none.
inline int LineStop(const DosFile* f, const char* from, int count) {
#if defined(__SSE2__)
  if (!f->binary) {
    // Sixteen bytes at a time while they lie in the buffer (the bytes past
    // count are looked at, not counted), the last few one by one. The three
    // are below 1Bh: only sixteen bytes with such a byte are looked at
    // closer.
    const __m128i below = _mm_set1_epi8(0x1a);
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), ctrlZ = _mm_set1_epi8('\x1a');
    int blocks = std::min(count, static_cast<int>(f->buffer + sizeof f->buffer - from) - 15);
    int i = 0;
    for (; i < blocks; i += 16) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(c, below), c)) == 0) continue;
      __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, lf), _mm_cmpeq_epi8(c, cr)), _mm_cmpeq_epi8(c, ctrlZ));
      if (int mask = _mm_movemask_epi8(stop)) {
        return std::min(count, i + std::countr_zero(static_cast<unsigned>(mask)));
      }
    }
    for (; i < count; ++i) {
      if (from[i] == '\n' || from[i] == '\r' || from[i] == '\x1a') return i;
    }
    return count;
  }
#endif
  const void* end = std::memchr(from, '\n', static_cast<size_t>(count));
  int stop = end ? static_cast<int>(static_cast<const char*>(end) - from) : count;
  for (char special : {'\r', '\x1a'}) {
    const void* at = f->binary ? nullptr : std::memchr(from, special, static_cast<size_t>(stop));
    if (at) stop = static_cast<int>(static_cast<const char*>(at) - from);
  }
  return stop;
}

}  // namespace

bool ResolveDosName(const char* name, char* out, size_t outSize) {
  std::string path = name;
  if (!Exists(path)) {
    // A name written on DOS separates its folders with "\".
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    // Walk the parts; replace each missing one by its case-insensitive match.
    std::string resolved;
    size_t start = 0;
    if (!path.empty() && path[0] == '/') {
      resolved = "/";
      start = 1;
    }
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      std::string candidate = resolved + part;
      if (!part.empty() && !Exists(candidate)) {
        std::string match = MatchInFolder(resolved, part);
        if (!match.empty()) candidate = resolved + match;
      }
      resolved = candidate;
      if (slash == std::string::npos) break;
      resolved += '/';
      start = slash + 1;
    }
    path = resolved;
  }
  if (path.size() + 1 > outSize) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

void DosFlushAll() {
  for (DosFile& f : files) {
    if (f.inUse) FlushWrites(&f);
  }
}

void DosCloseAll() {
  for (DosFile& f : files) {
    if (f.inUse) DosClose(&f);
  }
}

namespace {

// Where a file the program looks for in its own folder is looked for next:
// the same name in the user's configuration folder, matched as DOS matches
// names; "" for a file of any other folder.
std::string AlsoInConfigFolder(const char* path) {
  const std::string& own = machine_room::machine.programFolder;
  std::string host = path;
  size_t slash = host.rfind('/');
  if (own.empty() || slash == std::string::npos || host.substr(0, slash) != own) return "";
  std::string config = MachineConfigFolder();
  if (config.empty()) return "";
  std::string wanted = config + host.substr(slash);
  char resolved[4096];
  return ResolveDosName(wanted.c_str(), resolved, sizeof resolved) ? resolved : wanted;
}

// Why the program could not open name, said before its own message.
DosFile* Refused(const char* name, const std::string& reason) {
  machine_room::NoteFileRemark((name[0] ? shown_text::Shown(name) : std::string("\"\" (no name)")) + ": " + reason);
  return nullptr;
}

}  // namespace

DosFile* DosOpen(const char* name, const char* mode) {
  machine_room::fileRemarkPending = false;
  if (!name || !mode || (mode[0] != 'r' && mode[0] != 'a')) return nullptr;
  DosFile* f = nullptr;
  for (DosFile& slot : files) {
    if (!slot.inUse) {
      f = &slot;
      break;
    }
  }
  if (!f) return Refused(name, std::strerror(EMFILE));
  if (name[0] == '\0') return Refused(name, std::strerror(ENOENT));
  char path[4096];
  if (!ResolveDosName(name, path, sizeof path)) return Refused(name, std::strerror(ENAMETOOLONG));

  bool writing = mode[0] == 'a';
  // Reading opens without waiting, so that a FIFO without a writer does not
  // stop the machine; reads wait for it instead.
  int fd = writing ? open(path, O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666)
                   : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && writing && errno == EACCES) fd = open(path, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && !writing && errno == ENOENT) {
    // A file of the program's own folder is also looked for in the user's
    // configuration folder.
    std::string also = AlsoInConfigFolder(path);
    if (!also.empty()) {
      fd = open(also.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT) {
        std::string folder = also.substr(0, also.rfind('/'));
        return Refused(name, std::string(std::strerror(ENOENT)) + " (nor in " + shown_text::Shown(folder) + ")");
      }
    }
  }
  if (fd < 0) return Refused(name, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS opens no folders
    close(fd);
    return Refused(name, std::strerror(EISDIR));
  }
  if (writing && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A file that ends with Ctrl-Z would hide whatever is appended after it
    // from every reader: the mark goes, the lines stay readable.
    char last = 0;
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last == 0x1a) {
      if (ftruncate(fd, st.st_size - 1) != 0) { /* the lines are still written */ }
    }
  }
  // What is buffered for the host is written out before the machine goes down.
  machine_room::machine.flushFiles = DosFlushAll;
  f->inUse = true;
  f->writing = writing;
  f->binary = !writing && mode[1] == 'b';
  f->eof = false;
  f->byCharacter = false;
  f->slow = !writing && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  // A pipe, FIFO or device is written without waiting for it (see WriteAll).
  if (writing && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  f->stalled = false;
  f->name = name;
  f->handed = 0;
  f->headCount = 0;
  f->lineEnds = 0;
  f->back = -1;
  f->fd = fd;
  f->position = 0;
  f->length = 0;
  return f;
}

int DosClose(DosFile* f) {
  if (!f || !f->inUse) return -1;
  // A binary file closed with nothing said of it: should the program's
  // next words be an error message, they are about what the file holds.
  if (f->binary && !machine_room::fileRemarkPending) {
    struct stat st;
    long size = fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : f->handed;
    machine_room::NoteFileRemark(shown_text::Shown(f->name) + ": " + std::to_string(size) +
                                 (size == 1 ? " byte" : " bytes") + DescribeHead(f->head, f->headCount));
  }
  FlushWrites(f);
  int result = close(f->fd);
  f->inUse = false;
  f->fd = -1;
  return result == 0 ? 0 : -1;
}

char* DosGets(char* buffer, int size, DosFile* f) {
  if (!f || !f->inUse || f->writing || size <= 0) return nullptr;
  machine_room::fileRemarkPending = false;
  int n = 0;
  bool ended = false;
  while (n < size - 1) {
    if (f->position < f->length) {
      // The line end looked for in what the buffer holds; what comes before
      // a CR or a Ctrl-Z goes over as it is, and they are left to NextChar.
      const char* from = f->buffer + f->position;
      int have = std::min(f->length - f->position, size - 1 - n);
      int stop = LineStop(f, from, have);
      bool lineEnd = stop < have && from[stop] == '\n';
      int take = lineEnd ? stop + 1 : stop;
      std::memcpy(buffer + n, from, static_cast<size_t>(take));
      n += take;
      f->position += take;
      if (lineEnd) break;
      if (stop == have) continue;
      // A CR and its line feed, both in the buffer: the line feed ends the
      // line, as NextChar would give it.
      if (f->position + 1 < f->length && f->buffer[f->position] == '\r' && f->buffer[f->position + 1] == '\n') {
        f->position += 2;
        buffer[n++] = '\n';
        break;
      }
    }
    int ch = NextChar(f);
    if (ch < 0) {
      ended = true;
      break;
    }
    buffer[n++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  // The NUL goes in even when nothing was read: the old library did so, and
  // the displays rely on the rest of the buffer keeping the last line.
  buffer[n] = '\0';
  // A text file read line by line may be paced: the line waits until due.
  bool paced = !f->binary && !f->byCharacter && MachinePacesLines();
  if (paced && n > 0) MachineAwaitPacedLine();
  if (paced && f->eof) MachinePacedFileEnded();
  if (n > 0) ++machine_room::machine.fileReads;
  return (n == 0 && ended) ? nullptr : buffer;
}

int DosGetc(DosFile* f) {
  if (!f || !f->inUse || f->writing) return -1;
  machine_room::fileRemarkPending = false;
  f->byCharacter = true;
  if (f->back >= 0) {
    int ch = f->back;
    f->back = -1;
    if (ch == '\n') ++f->lineEnds;
    return ch;
  }
  if (f->binary && f->position < f->length && f->headCount == sizeof f->head) {
    // A binary file's next byte, as it is.
    ++machine_room::machine.fileReads;
    ++f->handed;
    return static_cast<unsigned char>(f->buffer[f->position++]);
  }
  int ch = NextChar(f);
  if (ch >= 0) {
    ++machine_room::machine.fileReads;
    Handed(f, ch);
    if (ch == '\n') ++f->lineEnds;
  }
  return ch;
}

int DosUngetc(int ch, DosFile* f) {
  if (!f || !f->inUse || f->writing || ch < 0 || f->back >= 0) return -1;
  f->back = ch & 0xff;
  if (f->back == '\n') --f->lineEnds;
  return f->back;
}

const std::string& DosFileName(const DosFile* f) { return f->name; }
long DosFileLine(const DosFile* f) { return f->lineEnds + 1; }

int DosRead(void* buffer, int count, DosFile* f) {
  if (!f || !f->inUse || f->writing || count <= 0) return 0;
  f->byCharacter = true;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int n = 0;
  machine_room::fileRemarkPending = false;
  while (n < count) {
    int ch = NextChar(f);
    if (ch < 0) break;
    out[n++] = static_cast<unsigned char>(ch);
    Handed(f, ch);
  }
  if (n > 0) ++machine_room::machine.fileReads;
  // A read the file's end cut short (a read error has said its own reason).
  if (n < count && f->eof && !machine_room::fileRemarkPending) {
    machine_room::NoteFileRemark(shown_text::Shown(f->name) + ": the file ends after " + std::to_string(f->handed) +
                                 (f->handed == 1 ? " byte" : " bytes"));
  }
  return n;
}

int DosEof(const DosFile* f) { return f && f->inUse && f->eof ? 1 : 0; }

int DosFilePrintf(DosFile* f, const char* format, ...) {
  if (!f || !f->inUse || !f->writing) return -1;
  char small[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return -1;
  std::vector<char> large;
  const char* text = small;
  if (length >= static_cast<int>(sizeof small)) {
    large.resize(static_cast<size_t>(length) + 1);
    va_start(args, format);
    vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    text = large.data();
  }
  for (int i = 0; i < length; ++i) {
    if (f->length + 2 > static_cast<int>(sizeof f->buffer)) FlushWrites(f);
    if (text[i] == '\n') f->buffer[f->length++] = '\r';
    f->buffer[f->length++] = text[i];
  }
  return length;
}

int DosFlush(DosFile* f) {
  if (!f || !f->inUse) return -1;
  FlushWrites(f);
  return 0;
}
