/*
 * Provides the inputs and readers the tests are built from: scratch folders, fixed-width record
 * lines, PCX images and launch settings on one side, and golden files, screenshots, screen rows
 * and process states on the other. Setup failures such as an uncreatable folder or a missing
 * golden file throw, whereas the readers of a program's results return an empty or marker value,
 * which the test has to check.
 */
#include "tests/e2e/fixtures.h"

#include <png.h>

#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/e2e/pty_session.h"

namespace e2e {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/naviko-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream file(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + name);
}

Record::Record() : text_("SONY" + std::string(kLength - 4, ' ')) {}

Record& Record::At(int column, std::string_view text) {
  // The replaced and the new text have equal length, so the record stays at 108 characters. Five
  // characters at column 103 just fit (103 + 5 = 108); at 104 they throw.
  if (column < 0 || column + static_cast<int>(text.size()) > kLength) {
    throw std::out_of_range("field at column " + std::to_string(column) + " runs past the record");
  }
  text_.replace(static_cast<size_t>(column), text.size(), text);
  return *this;
}

Record& Record::Satellite(int entry, char code, bool used) {
  if (entry < 0 || entry > 7) throw std::out_of_range("satellite entry " + std::to_string(entry));
  // Code, two characters of the receiver's own, the calculation mark, one more.
  return At(63 + 5 * entry, std::string{code, '4', '5', used ? 'F' : 'T', '0'});
}

// seconds must be two characters: "07" makes "031507", filling columns 13 to 18. Anything longer
// would be overwritten by the latitude, which starts at 19.
Record StandardFix(std::string_view seconds) {
  Record fix;
  fix.At(4, "01")
      .Date("250612")
      .TimeSystem('0')
      .Time("0315" + std::string(seconds))
      .Latitude('N', "3540000")
      .Longitude('E', "13945000")
      .Altitude("00040")
      .Velocity("012")
      .Direction("270")
      .At(47, "0000000000000")
      .Dop('B', '3')
      .Satellite(0, 'B', true)
      .Satellite(1, 'E', false)
      .Satellite(2, 'M', true)
      .Satellite(3, 'W', true)
      .Satellite(4, 'a', false)
      .Satellite(5, 'h', false)
      .Satellite(6, 'Y', false)
      .Satellite(7, 'Q', false)
      .At(103, "00000");
  return fix;
}

std::string Golden(const std::string& name) {
  std::ifstream file(std::string(NAVIKO_GOLDEN_DIR) + "/" + name, std::ios::binary);
  if (!file) throw std::runtime_error("missing golden file " + name);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Launch Naviko(const std::string& folder, std::vector<std::string> words, const std::string& com1) {
  return Launch{NAVIKO_BINARY, std::move(words), {{"NAVIKO_COM1", com1}}, folder};
}

std::string Padded(std::string_view text) {
  std::string row(text);
  // Longer text is returned whole, not cut to 80.
  if (row.size() < 80) row.append(80 - row.size(), ' ');
  return row;
}

std::string Visible(std::string_view bytes) {
  std::string text;
  // Unsigned, so that bytes from 80h up do not turn negative and print as sign-extended hex.
  for (unsigned char c : bytes) {
    switch (c) {
      // The real line feed follows its spelled form, so the message keeps its line structure.
      case '\n': text += "\\n\n"; break;
      case '\t': text += "\\t"; break;
      case '\r': text += "\\r"; break;
      case '\a': text += "\\a"; break;
      case 0x1B: text += "\\e"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          text += hex;
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  return text;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

long ShownCount(const PtySession& s) {
  std::string row = s.Row(1);
  if (row.rfind("COUNT ", 0) != 0) return kNoCount;
  // Skips the six characters of "COUNT "; atol passes over the padding, so "COUNT     7" gives 7.
  return std::atol(row.c_str() + 6);
}

// A 640 x 200 PCX image every byte of which is value (FFh: all set).
std::string UniformPcx(uint8_t value) {
  std::string pcx(128, '\0');
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 1;
  // The largest x and y, low byte first: 639 is stored as 7Fh, 02h. Byte 66 holds the bytes per
  // row, 640 / 8 = 80.
  pcx[8] = static_cast<char>(639 & 0xff), pcx[9] = static_cast<char>(639 >> 8);
  pcx[10] = static_cast<char>(199), pcx[65] = 1, pcx[66] = 80;
  for (int row = 0; row < 200; ++row) {
    // A run byte has its top two bits set and the length in the lower six, so 63 is the longest
    // run; 63 + 17 make the 80 bytes of a row.
    pcx += {static_cast<char>(0xc0 | 63), static_cast<char>(value)};
    pcx += {static_cast<char>(0xc0 | 17), static_cast<char>(value)};
  }
  return pcx;
}

// The set pixels of a screenshot, row by row (empty when it cannot be read).
std::vector<std::vector<bool>> ReadShot(const std::string& path) {
  std::vector<std::vector<bool>> pixels;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  // Set between the two calls: the first fills in the image's size, and the buffer size and
  // conversion of the second depend on this format.
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return pixels;
  for (uint32_t y = 0; y < image.height; ++y) {
    std::vector<bool> row(image.width);
    for (uint32_t x = 0; x < image.width; ++x) row[x] = gray[y * image.width + x] < 128;  // black is set
    pixels.push_back(row);
  }
  return pixels;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The process name stands in parentheses and may itself contain spaces or ")", so the last one
  // is sought. In "12 (a b) S 1" the state is two characters after it.
  size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

}  // namespace e2e
