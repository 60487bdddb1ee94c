#include "platform/ui/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/devices/font8x8.h"

namespace {

constexpr int kWidth = CgaDisplay::kWidth;
constexpr int kHeight = CgaDisplay::kHeight;
constexpr int kBytesPerRow = CgaDisplay::kBytesPerRow;
static_assert(ConsoleModel::kColumns * 8 == kWidth && ConsoleModel::kRows * 8 == kHeight);

// A picture as the file holds it: rows of packed bits, the leftmost pixel in
// the most significant bit; in the file's greyscale 1 is white and 0 black.
struct Picture {
  uint8_t rows[kHeight][kBytesPerRow];
};

// The number in a screenshot's file name, or 0 when the name is not one or
// its number is too large to follow.
uint64_t ScreenshotNumber(const std::string& name) {
  static constexpr char kPrefix[] = "naviko-", kSuffix[] = ".png";
  const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
  if (name.size() < prefix + 4 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
    return 0;
  }
  constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max() - 1;  // one more must fit
  uint64_t number = 0;
  for (size_t i = prefix; i < name.size() - suffix; ++i) {
    char ch = name[i];
    if (ch < '0' || ch > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    if (number > (kLast - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number;
}

std::string ScreenshotName(const std::string& folder, uint64_t number) {
  char name[40];
  std::snprintf(name, sizeof name, "naviko-%04llu.png", static_cast<unsigned long long>(number));
  if (folder.empty()) return name;
  return (std::filesystem::path(folder) / name).string();
}

uint64_t HighestScreenshotNumber(const std::string& folder) {
  std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  uint64_t highest = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    uint64_t number = ScreenshotNumber(it->path().filename().string());
    if (number > highest) highest = number;
  }
  return highest;
}

// libpng reports an error by a long jump back to here; nothing is made or
// changed in this function after the jump point.
bool Encode(png_structp png, png_infop info, FILE* out, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, kWidth, kHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// The whole PNG goes into a file of its own, made exclusively beside the
// final name, and is then linked to that name, which fails rather than
// replace whatever stands there (a link too is never followed): a reader
// never sees half a picture under the final name. A folder whose file system
// has no hard links gets the picture written straight into the exclusively
// created file.
enum class Placed { kDone, kTaken, kFailed };

// The host's reason for the last picture that could not be written.
int lastError = 0;

Placed Failed(int error) {
  lastError = error;
  return Placed::kFailed;
}

bool EncodeInto(int fd, Picture& picture) {
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    close(fd);
    return false;
  }
  png_bytep rows[kHeight];
  for (int y = 0; y < kHeight; ++y) rows[y] = picture.rows[y];
  bool written = false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png) {
    png_infop info = png_create_info_struct(png);
    if (info) written = Encode(png, info, out, rows);
    png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  if (std::fflush(out) != 0) written = false;
  if (std::fclose(out) != 0) written = false;
  return written;
}

Placed PlacePng(const std::string& path, Picture& picture) {
  std::filesystem::path final(path);
  std::filesystem::path folder = final.has_parent_path() ? final.parent_path() : std::filesystem::path(".");
  std::string temporary = (folder / ".naviko-screenshot-XXXXXX").string();
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd >= 0) {
    // As an ordinary new file would be (mkostemp makes it for its owner only).
    static const mode_t mask = [] {
      mode_t m = umask(0);
      umask(m);
      return m;
    }();
    fchmod(fd, 0644 & ~mask);
    if (!EncodeInto(fd, picture)) {
      int error = errno;
      unlink(temporary.c_str());
      return Failed(error);
    }
    int linked = link(temporary.c_str(), path.c_str());
    int linkError = errno;
    unlink(temporary.c_str());
    if (linked == 0) return Placed::kDone;
    if (linkError == EEXIST) return Placed::kTaken;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != EXDEV) return Failed(linkError);
  }
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? Placed::kTaken : Failed(errno);
  if (EncodeInto(fd, picture)) return Placed::kDone;
  int error = errno;
  unlink(path.c_str());
  return Failed(error);
}

// Into the next free number of the folder; a number another writer took
// meanwhile is passed over.
std::string SavePng(const std::string& folder, Picture& picture) {
  uint64_t number = HighestScreenshotNumber(folder);
  for (int attempt = 0; attempt < 1000 && number < std::numeric_limits<uint64_t>::max(); ++attempt) {
    std::string path = ScreenshotName(folder, ++number);
    switch (PlacePng(path, picture)) {
      case Placed::kDone: return path;
      case Placed::kFailed: return "";
      case Placed::kTaken: break;
    }
  }
  return "";
}

void GraphicsPicture(const CgaDisplay& display, Picture& picture) {
  const uint8_t* memory = display.Memory();
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = memory + CgaDisplay::RowOffset(y);
    for (int i = 0; i < kBytesPerRow; ++i) picture.rows[y][i] = static_cast<uint8_t>(~row[i]);
  }
}

void TextPicture(const ConsoleModel& console, Picture& picture) {
  for (int row = 0; row < ConsoleModel::kRows; ++row) {
    for (int line = 0; line < 8; ++line) {
      uint8_t* pixels = picture.rows[row * 8 + line];
      for (int column = 0; column < ConsoleModel::kColumns; ++column) {
        pixels[column] = static_cast<uint8_t>(~kFont8x8[console.Cell(row, column)][line]);
      }
    }
  }
}

}  // namespace

std::string ScreenshotFailure() { return lastError ? std::strerror(lastError) : "the picture could not be written"; }

std::string NextScreenshotPath(const std::string& folder) {
  return ScreenshotName(folder, HighestScreenshotNumber(folder) + 1);
}

bool WriteGraphicsScreenshot(const std::string& path, const CgaDisplay& display) {
  Picture picture;
  GraphicsPicture(display, picture);
  return PlacePng(path, picture) == Placed::kDone;
}

bool WriteTextScreenshot(const std::string& path, const ConsoleModel& console) {
  Picture picture;
  TextPicture(console, picture);
  return PlacePng(path, picture) == Placed::kDone;
}

std::string SaveGraphicsScreenshot(const std::string& folder, const CgaDisplay& display) {
  Picture picture;
  GraphicsPicture(display, picture);
  return SavePng(folder, picture);
}

std::string SaveTextScreenshot(const std::string& folder, const ConsoleModel& console) {
  Picture picture;
  TextPicture(console, picture);
  return SavePng(folder, picture);
}
