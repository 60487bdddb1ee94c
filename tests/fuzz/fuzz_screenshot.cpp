// Screenshots of any screen into a folder that already holds anything: the
// graphics memory as bytes of the input, or the text screen the input's
// bytes write on the console; a folder with earlier screenshots, names
// that only look like them (too many digits, no digits, a number at the
// very top), links and folders at the names, files that are no PNG. A
// screenshot saved takes the number after the highest one there, in at
// least four digits; it is a 640 x 200 PNG whose pixels are the screen's
// (a set pixel black); it replaces nothing, and nothing else in the folder
// changes; writing one at a name that is taken fails and leaves it alone;
// no temporary file stays.
//
// Input: a byte of choices (bit 0 graphics, bit 1 written at a name rather
// than saved as the next, bits 2-3 the folder as given: "shots", "shots/",
// "./shots", or "" for the current folder), a byte for how many entries,
// three bytes an entry (its kind and a number), then the screen's bytes.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"
#include "platform/devices/font8x8.h"
#include "platform/ui/screenshot.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

namespace fs = std::filesystem;

// What is in the folder, each entry with its kind and, for a file, its size.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> listing;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end; it.increment(error)) {
    struct stat st;
    std::string name = it->path().filename().string();
    if (name == kFuzzKept) continue;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    listing[name] = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_size);
  }
  return listing;
}

// The number of a screenshot's name: "naviko-", four digits or more, ".png",
// and a number that one more still fits in 64 bits.
bool NumberOf(const std::string& name, unsigned long long& number) {
  if (name.size() < 15 || name.rfind("naviko-", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  std::string digits = name.substr(7, name.size() - 11);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned __int128 value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value >= ~0ull) return false;
  }
  number = static_cast<unsigned long long>(value);
  return true;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : (fs::path(folder) / name).string();
}

void MakeEntry(const std::string& folder, uint8_t kind, uint16_t number) {
  char name[64];
  switch (kind % 6) {
    case 0:
    case 1:
      std::snprintf(name, sizeof name, "naviko-%04u.png", number);
      break;
    case 2:
      std::snprintf(name, sizeof name, "naviko-%u.png", number % 1000);  // fewer digits
      break;
    case 3:
      std::snprintf(name, sizeof name, "naviko-%020u.png", number);  // more digits than a number holds
      break;
    case 4:
      std::snprintf(name, sizeof name, number & 1 ? "naviko-18446744073709551614.png" : "naviko-%04uxpng", number);
      break;
    default:
      std::snprintf(name, sizeof name, "Naviko-%04u.PNG", number);
      break;
  }
  std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
  switch (kind / 6 % 3) {
    case 0: {  // a file that is no picture (never through a link made before)
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (write(fd, "not a picture", 13) != 13) std::abort();
        close(fd);
      }
      break;
    }
    case 1:  // a link that leads nowhere, inside the folder
      if (symlink("nowhere/at/all.png", path.c_str()) != 0) {
        // Already there.
      }
      break;
    case 2:
      mkdir(path.c_str(), 0700);
      break;
  }
}

// The picture as the PNG holds it, a byte a pixel (0 black, 255 white);
// empty when it is no 640 x 200 PNG.
std::vector<uint8_t> Decoded(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  if (image.width != 640 || image.height != 200) {
    png_image_free(&image);
    return {};
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  FuzzSweep(true);
  if (size < 2) return 0;
  const uint8_t choices = data[0];
  const bool graphics = choices & 1, written = choices & 2;
  static const char* const kFolders[] = {"shots", "shots/", "./shots", ""};
  const std::string folder = kFolders[choices >> 2 & 3];
  if (!folder.empty()) mkdir("shots", 0700);
  size_t at = 2;
  for (int i = 0; i < data[1] % 8 && at + 3 <= size; ++i, at += 3) {
    MakeEntry(folder, data[at], static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8));
  }

  // The screen.
  CgaDisplay display;
  ConsoleModel console;
  if (graphics) {
    display.SetMode(0x06);
    size_t n = std::min<size_t>(size - at, CgaDisplay::kMemorySize);
    std::memcpy(display.Memory(), data + at, n);
  } else {
    console.Write(reinterpret_cast<const char*>(data + at), size - at);
  }

  const std::map<std::string, std::string> before = Listing(folder);
  unsigned long long highest = 0;
  for (const auto& [name, kind] : before) {
    unsigned long long number;
    if (NumberOf(name, number) && number > highest) highest = number;
  }
  std::string path;
  char next[40];
  std::snprintf(next, sizeof next, "naviko-%04llu.png", highest + 1);
  if (NextScreenshotPath(folder) != InFolder(folder, next)) __builtin_trap();
  if (written) {
    // At the name the next one would have, or at one that is taken.
    bool taken = !before.empty() && !(data[1] & 0x80);
    std::string name = InFolder(folder, taken ? before.begin()->first : next);
    bool done = graphics ? WriteGraphicsScreenshot(name, display) : WriteTextScreenshot(name, console);
    if (done == taken) __builtin_trap();  // nothing there is replaced; a free name is written
    if (done) path = name;
  } else {
    path = graphics ? SaveGraphicsScreenshot(folder, display) : SaveTextScreenshot(folder, console);
    if (path != InFolder(folder, next)) __builtin_trap();
  }

  // Everything there before is there as it was; the one new entry is the
  // screenshot.
  const std::map<std::string, std::string> after = Listing(folder);
  for (const auto& [name, kind] : before) {
    auto now = after.find(name);
    if (now == after.end() || now->second != kind) __builtin_trap();
  }
  if (after.size() != before.size() + (path.empty() ? 0 : 1)) __builtin_trap();
  if (path.empty()) return 0;
  std::vector<uint8_t> pixels = Decoded(path);
  if (pixels.size() != 640 * 200) __builtin_trap();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      bool set = graphics ? display.Pixel(x, y)
                          : (kFont8x8[console.Cell(y / 8, x / 8)][y % 8] & (0x80 >> (x % 8))) != 0;
      if ((pixels[static_cast<size_t>(y) * 640 + x] == 0) != set) __builtin_trap();
    }
  }
  return 0;
}
