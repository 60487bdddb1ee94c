// The map image decoder, straight into display memory, and the screen
// operations around it: showing the map, leaving graphics, drawing lines.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "map/graphics_screen.h"
#include "platform/devices/cga_display.h"
#include "platform/pc.h"
#include "platform/devices/font8x8.h"
#include "tests/unit/program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header as a PCX writer makes it for a 640 x 200 one-bit image, with the
// fields the decoder reads given.
std::string PcxHeader(int16_t xmin, int16_t ymin, int16_t bytesPerLine, uint8_t encoding = 1) {
  std::string header(128, '\0');
  auto word = [&header](int offset, int value) {
    header[offset] = static_cast<char>(value & 0xff);
    header[offset + 1] = static_cast<char>((value >> 8) & 0xff);
  };
  header[0] = 0x0a;  // manufacturer
  header[1] = 5;     // version
  header[2] = static_cast<char>(encoding);
  header[3] = 1;  // bits per pixel
  word(4, xmin);
  word(6, ymin);
  word(8, xmin + 639);
  word(10, ymin + 199);
  header[65] = 1;  // planes
  word(66, bytesPerLine);
  return header;
}

std::string RunPacket(int count, uint8_t value) { return {static_cast<char>(0xc0 | count), static_cast<char>(value)}; }

// Run-length encoding as writers do it: runs of one value up to 63 long, a
// single byte below C0h as itself.
std::string Encode(const Bytes& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    while (i + n < bytes.size() && bytes[i + n] == bytes[i] && n < 63) ++n;
    if (n == 1 && bytes[i] < 0xc0) {
      out += static_cast<char>(bytes[i]);
    } else {
      out += RunPacket(static_cast<int>(n), bytes[i]);
    }
    i += n;
  }
  return out;
}

int At(int row, int column) { return CgaDisplay::RowOffset(row) + column; }

// Where a display memory offset lies, for messages.
std::string Where(int offset) {
  int bank = offset >= CgaDisplay::kOddBank ? 1 : 0;
  int inBank = offset - bank * CgaDisplay::kOddBank;
  int row = inBank / CgaDisplay::kBytesPerRow * 2 + bank;
  char text[64];
  if (row < CgaDisplay::kHeight) {
    std::snprintf(text, sizeof text, "offset %d (row %d, byte %d)", offset, row, inBank % CgaDisplay::kBytesPerRow);
  } else {
    std::snprintf(text, sizeof text, "offset %d (past the bank's last row)", offset);
  }
  return text;
}

Bytes Memory() { return Bytes(DisplayMemory(), DisplayMemory() + kDisplayMemorySize); }

::testing::AssertionResult MemoryIs(const Bytes& expected) {
  const uint8_t* memory = DisplayMemory();
  int wrong = 0;
  std::ostringstream report;
  for (int i = 0; i < kDisplayMemorySize; ++i) {
    if (memory[i] == expected[static_cast<size_t>(i)]) continue;
    if (++wrong <= 8) {
      char text[48];
      std::snprintf(text, sizeof text, ": %02X, not %02X\n", memory[i], expected[static_cast<size_t>(i)]);
      report << Where(i) << text;
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " bytes differ, first:\n" << report.str();
}

class PcxDecoderTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    SetMapScreen();
    StartupVideoMode = 0x5003;
    EnterGraphicsMode();
  }
  void TearDown() override {
    GfxSetVideoMode(0x03);
    ProgramTest::TearDown();
  }
  int16_t Load(const std::string& fileName) {
    char name[kPcxNameSize] = {};
    std::snprintf(name, sizeof name, "%s", TempPath(fileName).c_str());
    return LoadPcxToScreen(name);
  }
  int16_t LoadBytes(const std::string& bytes) {
    WriteFile("map.pcx", bytes);
    return Load("map.pcx");
  }
};

TEST_F(PcxDecoderTest, PacketsAreReadWithCountAndValue) {
  struct Packet {
    int16_t result;
    uint8_t value;
    int16_t count;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Packet> packets;  // then the end of the file
  };
  const std::vector<Case> cases = {
      {"a byte below C0h is itself", "\x05\xbf\x80\x40", {{0, 0x05, 1}, {0, 0xbf, 1}, {0, 0x80, 1}, {0, 0x40, 1}}},
      {"C1h to FFh count the next byte", "\xc1\xc0\xff\x01", {{0, 0xc0, 1}, {0, 0x01, 63}}},
      {"C0h is a run of length 0", "\xc0\x77\x01", {{0, 0x77, 0}, {0, 0x01, 1}}},
      {"bytes as they are", std::string("\x0d\x0a\x1a\x00", 4), {{0, 0x0d, 1}, {0, 0x0a, 1}, {0, 0x1a, 1}, {0, 0, 1}}},
      {"a count at the end of the file", "\x07\xc5", {{0, 0x07, 1}}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("packets", c.bytes);
    DosFile* file = DosOpen(TempPath("packets").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    for (const Packet& want : c.packets) {
      uint8_t value = 0xee;
      int16_t count = -5;
      EXPECT_EQ(ReadPcxPacket(file, &value, &count), want.result);
      EXPECT_EQ(value, want.value);
      EXPECT_EQ(count, want.count);
    }
    uint8_t value;
    int16_t count;
    EXPECT_EQ(ReadPcxPacket(file, &value, &count), -1);
    DosClose(file);
  }
}

// Short files, each showing one rule of where decoded bytes go.
TEST_F(PcxDecoderTest, BytesGoWhereTheHeaderAndTheRowsPutThem) {
  struct Span {
    int offset;
    Bytes bytes;
  };
  struct Case {
    std::string what;
    int16_t xmin, ymin, bytesPerLine;
    std::string data;
    std::vector<Span> written;  // everything else stays 0
  };
  std::vector<Case> cases = {
      {"single bytes and runs", 0, 0, 80, "\x01\x02" + RunPacket(3, 0xaa) + RunPacket(1, 0xc5), {{At(0, 0), {1, 2, 0xaa, 0xaa, 0xaa, 0xc5}}}},
      {"C0h reads its value and writes nothing", 0, 0, 80, "\x01" + RunPacket(0, 0x77) + "\x02", {{At(0, 0), {1, 2}}}},
      {"a run of 63", 0, 0, 80, RunPacket(63, 0x55), {{At(0, 0), Bytes(63, 0x55)}}},
      {"CR, LF and Ctrl-Z are pixel data", 0, 0, 80, "\x0d\x0a\x1a\x01", {{At(0, 0), {0x0d, 0x0a, 0x1a, 0x01}}}},
      {"a run goes on across row ends, odd rows in the second bank", 0, 0, 2, RunPacket(5, 0x11) + "\x22",
       {{At(0, 0), {0x11, 0x11}}, {At(1, 0), {0x11, 0x11}}, {At(2, 0), {0x11, 0x22}}}},
      {"one byte a row", 0, 0, 1, "\x01\x02\x03", {{At(0, 0), {1}}, {At(1, 0), {2}}, {At(2, 0), {3}}}},
      {"a row longer than 80 bytes: from byte 80 on skipped, the next row after bytes per line", 0, 0, 82,
       RunPacket(63, 0x11) + RunPacket(17, 0x11) + RunPacket(2, 0xee) + "\x22", {{At(0, 0), Bytes(80, 0x11)}, {At(1, 0), {0x22}}}},
      {"ymin 1 starts at screen row 2", 0, 1, 1, "\x01\x02", {{At(2, 0), {1}}, {At(3, 0), {2}}}},
      {"xmin 0 starts at byte 0", 0, 0, 80, "\x01", {{At(0, 0), {1}}}},
      {"xmin 9 starts at byte 2", 9, 0, 80, "\x01", {{At(0, 2), {1}}}},
      {"xmin -7 starts at byte 0", -7, 0, 80, "\x01", {{At(0, 0), {1}}}},
      {"xmin -8 starts at byte 0: the division truncates toward zero", -8, 0, 80, "\x01", {{At(0, 0), {1}}}},
      {"xmin -15 starts one byte before the memory: that byte is skipped", -15, 0, 2, "\x01\x02\x03\x04",
       {{0, {2}}, {CgaDisplay::kOddBank - 1, {3, 4}}}},
      {"an image moved right runs past the screen row's end", 8, 0, 80, RunPacket(63, 0x11) + RunPacket(17, 0x22) + "\x33",
       {{At(0, 1), Bytes(63, 0x11)}, {At(0, 64), Bytes(16, 0x22)}, {At(2, 0), {0x22}}, {At(1, 1), {0x33}}}},
      {"a file that ends within a packet", 0, 0, 80, "\x01\xc5", {{At(0, 0), {1}}}},
      {"no pixel data", 0, 0, 80, "", {}},
  };
  for (int16_t xmin = 1; xmin <= 8; ++xmin) {
    cases.push_back({"xmin " + std::to_string(xmin) + " starts at byte 1", xmin, 0, 2, "\x01\x02\x03",
                     {{At(0, 1), {1, 2}}, {At(1, 1), {3}}}});
  }
  for (int16_t bytesPerLine : {0, -1, 32767, -32768}) {
    cases.push_back({"bytes per line " + std::to_string(bytesPerLine) + ": the row never completes", 0, 0,
                     bytesPerLine, RunPacket(63, 0x11) + RunPacket(63, 0x22) + "\x33",
                     {{At(0, 0), Bytes(63, 0x11)}, {At(0, 63), Bytes(17, 0x22)}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnterGraphicsMode();
    Bytes expected(kDisplayMemorySize, 0);
    for (const Span& span : c.written) std::copy(span.bytes.begin(), span.bytes.end(), expected.begin() + span.offset);
    EXPECT_EQ(LoadBytes(PcxHeader(c.xmin, c.ymin, c.bytesPerLine) + c.data), 0);
    EXPECT_TRUE(MemoryIs(expected));
  }
}

// A pattern with runs, single bytes and every byte value.
uint8_t PatternByte(int row, int column) {
  if ((column / 8 + row) % 5 == 0) return 0xff;
  return static_cast<uint8_t>(row * 31 + column * 7);
}

TEST_F(PcxDecoderTest, ImageOf200RowsFillsTheMapAreaAndStopsAfterRow191) {
  Bytes image;
  for (int row = 0; row < 200; ++row) {
    for (int column = 0; column < 80; ++column) image.push_back(PatternByte(row, column));
  }
  Bytes expected(kDisplayMemorySize, 0);
  for (int row = 0; row < 192; ++row) {
    for (int column = 0; column < 80; ++column) expected[static_cast<size_t>(At(row, column))] = PatternByte(row, column);
  }
  uint64_t changes = MachineDisplay().ChangeCount();
  EXPECT_EQ(LoadBytes(PcxHeader(0, 0, 80) + Encode(image)), 0);
  EXPECT_TRUE(MemoryIs(expected));  // rows 192 to 199 and the space after each bank stay 0
  EXPECT_EQ(MachineDisplay().ChangeCount() - changes, 1u) << "the screen is told once, after the load";
}

TEST_F(PcxDecoderTest, RunPastRow191IsWrittenOnUntilItEnds) {
  // Row 191 begins with bytes per line - 10 bytes of 44h; then a run of 63
  // bytes of 5Ah goes on past the row's end; the packet after it is dropped.
  for (int16_t bytesPerLine : {80, 20}) {
    SCOPED_TRACE("bytes per line " + std::to_string(bytesPerLine));
    EnterGraphicsMode();
    std::string data;
    Bytes expected(kDisplayMemorySize, 0);
    for (int row = 0; row < 191; ++row) {
      data += Encode(Bytes(static_cast<size_t>(bytesPerLine), static_cast<uint8_t>(row + 1)));
      for (int column = 0; column < bytesPerLine; ++column) expected[static_cast<size_t>(At(row, column))] = static_cast<uint8_t>(row + 1);
    }
    int lead = bytesPerLine - 10;
    data += Encode(Bytes(static_cast<size_t>(lead), 0x44)) + RunPacket(63, 0x5a) + "\x77" + RunPacket(63, 0x66);
    for (int column = 0; column < lead; ++column) expected[static_cast<size_t>(At(191, column))] = 0x44;
    for (int k = 0; k < 63; ++k) {
      int position = lead + k;
      expected[static_cast<size_t>(At(191 + position / bytesPerLine, position % bytesPerLine))] = 0x5a;
    }
    EXPECT_EQ(LoadBytes(PcxHeader(0, 0, bytesPerLine) + data), 0);
    EXPECT_TRUE(MemoryIs(expected));
  }
}

// Pixel data of runs, zero-length runs and single bytes, over 20000 bytes.
struct Packet {
  int count;
  uint8_t value;
};

std::vector<Packet> MixedPackets() {
  std::vector<Packet> packets;
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  int total = 0;
  while (total < 20000) {
    uint32_t kind = next() % 8;
    int count = kind == 0 ? 0 : kind < 4 ? static_cast<int>(next() % 64) : 1;
    uint8_t value = static_cast<uint8_t>(next() % 255 + 1);  // never 0: every write shows
    packets.push_back({count, value});
    total += count;
  }
  return packets;
}

std::string PacketBytes(const std::vector<Packet>& packets) {
  std::string out;
  for (const Packet& p : packets) {
    out += p.count == 1 && p.value < 0xc0 ? std::string(1, static_cast<char>(p.value)) : RunPacket(p.count, p.value);
  }
  return out;
}

// Where each decoded byte belongs, worked out from its position in the
// pixel data: row k / bytes per line in its bank, column k % bytes per line.
Bytes Placed(int xmin, int ymin, int bytesPerLine, const std::vector<Packet>& packets) {
  Bytes memory(kDisplayMemorySize, 0);
  int64_t start = int64_t{ymin} * 80 + (xmin + 7) / 8;
  int64_t k = 0;
  for (const Packet& p : packets) {
    if (bytesPerLine > 0 && k / bytesPerLine >= 192) break;
    for (int j = 0; j < p.count; ++j, ++k) {
      int64_t row = bytesPerLine > 0 ? k / bytesPerLine : 0;
      int64_t index = bytesPerLine > 0 ? k % bytesPerLine : k;
      if (index >= 80) continue;
      int64_t offset = start + (row & 1) * 0x2000 + (row >> 1) * 80 + index;
      if (offset >= 0 && offset < kDisplayMemorySize) memory[static_cast<size_t>(offset)] = p.value;
    }
  }
  return memory;
}

TEST_F(PcxDecoderTest, HostileHeadersWriteOnlyInsideDisplayMemoryAndEnd) {
  const std::vector<Packet> packets = MixedPackets();
  WriteFile("pixels", PacketBytes(packets));
  const std::string pixels = ReadFile("pixels");
  for (int xmin : {0, 8, -8, -15, 32767, -32768}) {
    for (int ymin : {0, 99, 100, 204, -1, 32767, -32768}) {
      for (int bytesPerLine : {0, 1, -1, 80, 81, 32767, -32768}) {
        SCOPED_TRACE("xmin " + std::to_string(xmin) + ", ymin " + std::to_string(ymin) + ", bytes per line " +
                     std::to_string(bytesPerLine));
        EnterGraphicsMode();
        ASSERT_EQ(LoadBytes(PcxHeader(static_cast<int16_t>(xmin), static_cast<int16_t>(ymin),
                                      static_cast<int16_t>(bytesPerLine)) +
                            pixels),
                  0);
        ASSERT_TRUE(MemoryIs(Placed(xmin, ymin, bytesPerLine, packets)));
        ASSERT_TRUE(MachineDisplay().Graphics());
      }
    }
  }
}

// The loader places bytes by xmin, ymin and bytes per line alone: the other
// fields a writer fills in, however wrong, change nothing, and bytes per
// line is a signed word, so 65535 is -1.
TEST_F(PcxDecoderTest, FieldsTheLoaderDoesNotUseChangeNothing) {
  const std::vector<Packet> packets = MixedPackets();
  const std::string pixels = PacketBytes(packets);
  const Bytes expected = Placed(0, 0, 80, packets);
  auto byteAt = [](int offset, uint8_t value) { return std::make_pair(offset, value); };
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint8_t>> bytes;
  };
  const std::vector<Case> cases = {
      {"xmax below xmin", {byteAt(8, 0x00), byteAt(9, 0x80)}},
      {"ymax below ymin", {byteAt(10, 0xff), byteAt(11, 0xff)}},
      {"planes 0", {byteAt(65, 0)}},
      {"planes 5", {byteAt(65, 5)}},
      {"bits per pixel 3", {byteAt(3, 3)}},
      {"bits per pixel 0", {byteAt(3, 0)}},
      {"a foreign manufacturer and version", {byteAt(0, 0x55), byteAt(1, 0xff)}},
      {"garbage palette and filler", {byteAt(16, 0xff), byteAt(70, 0xc5), byteAt(127, 0xc1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string header = PcxHeader(0, 0, 80);
    for (auto [offset, value] : c.bytes) header[static_cast<size_t>(offset)] = static_cast<char>(value);
    EnterGraphicsMode();
    ASSERT_EQ(LoadBytes(header + pixels), 0);
    EXPECT_TRUE(MemoryIs(expected));
  }
  // Bytes per line 65535 reads as -1: no row ever completes, so the load
  // goes on to the end of the file, writing only inside display memory.
  EnterGraphicsMode();
  std::string header = PcxHeader(0, 0, 80);
  header[66] = header[67] = static_cast<char>(0xff);
  ASSERT_EQ(LoadBytes(header + pixels), 0);
  EXPECT_TRUE(MemoryIs(Placed(0, 0, -1, packets)));
}

TEST_F(PcxDecoderTest, FaultsInTheFileHaveTheirResults) {
  struct Case {
    const char* what;
    std::string bytes;
    int16_t result;
  };
  const std::string header = PcxHeader(0, 0, 80);
  const std::vector<Case> cases = {
      {"an empty file", "", -2},
      {"a header of 127 bytes", header.substr(0, 127), -2},
      {"encoding 0", PcxHeader(0, 0, 80, 0) + "\x01", -4},
      {"encoding 2", PcxHeader(0, 0, 80, 2) + "\x01", -4},
      {"a whole header and no pixel data", header, 0},
      {"a file that ends inside a packet", header + "\xc5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnterGraphicsMode();
    EXPECT_EQ(LoadBytes(c.bytes), c.result);
    EXPECT_TRUE(MemoryIs(Bytes(kDisplayMemorySize, 0)));
  }
  EXPECT_EQ(Load("missing.pcx"), -1);
}

TEST_F(PcxDecoderTest, NameGetsPcxOnlyWithoutAnyDot) {
  const std::string folder = TempPath("");
  std::filesystem::create_directories(TempPath("maps.d"));
  // Names of 123 and 124 characters: ".pcx" fits after the first, not after the second.
  const std::string fits(123 - folder.size(), 'M');
  const std::string tooLong(124 - folder.size(), 'M');
  struct Case {
    std::string given;
    std::string file;  // the file that exists
    std::string after;
    int16_t result;
  };
  const std::vector<Case> cases = {
      {"MAP", "MAP.pcx", "MAP.pcx", 0},
      {"MAP", "MAP", "MAP.pcx", -1},
      {"MAP.IMG", "MAP.IMG", "MAP.IMG", 0},
      {"MAP.", "MAP.", "MAP.", 0},
      {"maps.d/MAP", "maps.d/MAP", "maps.d/MAP", 0},
      {"maps.d/MAP", "maps.d/MAP.pcx", "maps.d/MAP", -1},
      {fits, fits + ".pcx", fits + ".pcx", 0},
      {tooLong, tooLong + ".pcx", tooLong, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    WriteFile(c.file, PcxHeader(0, 0, 80) + "\x01");
    char name[kPcxNameSize];
    std::memset(name, 0x7e, sizeof name);
    std::snprintf(name, sizeof name, "%s", (folder + c.given).c_str());
    EXPECT_EQ(LoadPcxToScreen(name), c.result);
    EXPECT_EQ(std::string(name), folder + c.after);
    std::filesystem::remove(TempPath(c.file));
  }
  // A buffer with no end in its 128 bytes is no name.
  char unended[kPcxNameSize];
  std::memset(unended, 'M', sizeof unended);
  EXPECT_EQ(LoadPcxToScreen(unended), -1);
  EXPECT_EQ(std::string(unended, sizeof unended), std::string(kPcxNameSize, 'M'));
}

// ---------------------------------------------------------------------------
// Files made by image converters, read back by an independent reader.

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Ppm {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

bool ReadPpm(const std::string& bytes, Ppm* ppm) {
  size_t at = 0;
  auto number = [&]() -> long {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
        ++at;
      } else {
        break;
      }
    }
    long value = -1;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
      value = (value < 0 ? 0 : value * 10) + (bytes[at++] - '0');
    }
    return value;
  };
  if (bytes.compare(0, 2, "P6") != 0) return false;
  at = 2;
  long width = number(), height = number(), maxval = number();
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 255) return false;
  ++at;  // the single white space before the samples
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bytes.size() < at + count * 3) return false;
  ppm->width = static_cast<int>(width);
  ppm->height = static_cast<int>(height);
  ppm->pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const uint8_t*>(bytes.data() + at + i * 3);
    ppm->pixels[i] = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
  }
  return true;
}

class PcxFileTest : public PcxDecoderTest {
 protected:
  // A 640 x 200 bitmap with blank stripes, solid bands and noise, every row
  // different, the last 8 rows not blank.
  void WriteBitmap() const {
    std::string bits;
    uint32_t state = 2024;
    for (int row = 0; row < 200; ++row) {
      for (int column = 0; column < 80; ++column) {
        state = state * 1103515245u + 12345u;
        uint8_t byte = static_cast<uint8_t>(state >> 16);
        if ((row / 8 + column) % 7 == 0) byte = 0;
        if ((row + column / 4) % 11 == 0) byte = 0xff;
        bits += static_cast<char>(byte);
      }
    }
    WriteFile("in.pbm", "P4\n640 200\n" + bits);
  }
  bool Shell(const std::string& command) const {
    std::string line = "cd '" + TempPath("") + "' && " + command + " 2>>tool-messages";
    return std::system(line.c_str()) == 0;
  }
  // Converts in.pbm with the command into out.pcx, loads it, and compares
  // display memory with what pcxtoppm reads from the file. The decoder
  // copies the pixel data as it comes: display row s is scan line s of the
  // file, which for an image of several planes is plane s % planes of image
  // row s / planes. Each pixel's value there (a bit, or a byte for 8 bits
  // per pixel) must follow from its colour alone, and different colours must
  // give different values: the tools disagree which value is white.
  void ConvertAndCompare(const std::string& command) {
    SCOPED_TRACE(command);
    std::filesystem::remove(TempPath("out.pcx"));
    ASSERT_TRUE(Shell(command)) << ReadFile("tool-messages");
    ASSERT_TRUE(Shell("pcxtoppm out.pcx > out.ppm")) << ReadFile("tool-messages");
    const std::string pcx = ReadFile("out.pcx");
    ASSERT_GE(pcx.size(), 128u);
    const int bitsPerPixel = static_cast<uint8_t>(pcx[3]);
    const int planes = static_cast<uint8_t>(pcx[65]);
    ASSERT_TRUE(bitsPerPixel == 1 || bitsPerPixel == 8) << bitsPerPixel;
    ASSERT_GE(planes, 1);
    Ppm ppm;
    ASSERT_TRUE(ReadPpm(ReadFile("out.ppm"), &ppm));
    ASSERT_EQ(ppm.width, 640);
    ASSERT_EQ(ppm.height, 200);

    EnterGraphicsMode();
    ASSERT_EQ(Load("out.pcx"), 0);
    const uint8_t* memory = DisplayMemory();
    std::map<std::pair<int, uint32_t>, int> valueOf;  // (plane, colour) -> value
    std::set<uint32_t> colours;
    const int perRow = bitsPerPixel == 1 ? 640 : 80;
    for (int line = 0; line < 192; ++line) {
      const int row = line / planes, plane = line % planes;
      for (int x = 0; x < perRow; ++x) {
        const uint8_t byte = memory[At(line, bitsPerPixel == 1 ? x / 8 : x)];
        const int value = bitsPerPixel == 1 ? (byte >> (7 - x % 8)) & 1 : byte;
        const uint32_t colour = ppm.At(x, row);
        colours.insert(colour);
        auto entry = valueOf.emplace(std::make_pair(plane, colour), value).first;
        ASSERT_EQ(entry->second, value) << "display row " << line << ", pixel " << x << ", colour " << std::hex << colour;
      }
    }
    ASSERT_EQ(colours.size(), 2u);
    for (int plane = 0; plane < planes; ++plane) {
      std::set<int> values;
      for (uint32_t colour : colours) values.insert(valueOf[{plane, colour}]);
      EXPECT_EQ(values.size(), colours.size()) << "plane " << plane << ": both colours give one value";
    }
    for (int line = 192; line < 200; ++line) {
      for (int column = 0; column < 80; ++column) ASSERT_EQ(memory[At(line, column)], 0) << "row " << line;
    }
  }
};

TEST_F(PcxFileTest, NetpbmFilesDecodeToTheirPixels) {
  for (const char* tool : {"ppmtopcx", "pcxtoppm"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " (netpbm) is not installed";
  }
  WriteBitmap();
  for (const char* command : {"ppmtopcx in.pbm > out.pcx",          // 1 bit, 1 plane
                              "ppmtopcx -8bit in.pbm > out.pcx",    // 8 bits, 1 plane
                              "ppmtopcx -24bit in.pbm > out.pcx"})  // 8 bits, 3 planes
  {
    ConvertAndCompare(command);
  }
}

TEST_F(PcxFileTest, ImageMagickFilesDecodeToTheirPixels) {
  for (const char* tool : {"convert", "pcxtoppm"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  WriteBitmap();
  for (const char* command : {"convert in.pbm -type bilevel PCX:out.pcx", "convert in.pbm -colors 2 PCX:out.pcx"}) {
    ConvertAndCompare(command);
  }
}

// ---------------------------------------------------------------------------
// Showing the map, leaving graphics, lines.

class MapScreenTest : public PcxDecoderTest {};

TEST_F(MapScreenTest, ShowMapClearsTheScreenDrawsTheImageAndSelectsExclusiveOr) {
  WriteFile("MAP.pcx", PcxHeader(0, 0, 80) + RunPacket(1, 0xff) + "\x0f");
  GfxSetVideoMode(0x03);
  std::memset(DisplayMemory(), 0xaa, kDisplayMemorySize);
  char name[kPcxNameSize];
  std::snprintf(name, sizeof name, "%s", TempPath("MAP").c_str());
  ShowMap(name);
  EXPECT_STREQ(name, TempPath("MAP.pcx").c_str());
  EXPECT_TRUE(MachineDisplay().Graphics());
  Bytes image(kDisplayMemorySize, 0);
  image[0] = 0xff;
  image[1] = 0x0f;
  ASSERT_TRUE(MemoryIs(image));
  // Pixels 4 to 11 of row 0: the first four were set, the next four clear.
  DrawLine(4, 0, 11, 0);
  Bytes inverted = image;
  inverted[0] = 0xf0;
  inverted[1] = 0xff;
  EXPECT_TRUE(MemoryIs(inverted));
  DrawLine(4, 0, 11, 0);
  EXPECT_TRUE(MemoryIs(image));
}

// Text written in graphics mode replaces the picture under the cells written,
// and only there: the status text at the top right leaves the map beside it.
TEST_F(MapScreenTest, TextInGraphicsReplacesOnlyTheCellsWritten) {
  EnterGraphicsMode();
  std::memset(DisplayMemory(), 0xff, kDisplayMemorySize);
  DisplayMemoryWritten();
  DosPrintf(DOS_STDOUT, "\x1b[%d;%dH", 1, 76);
  DosPrintf(DOS_STDOUT, "[EOF]");
  // A blank written where the console already held one is drawn too.
  DosPrintf(DOS_STDOUT, "\x1b[%d;%dH ", 2, 11);
  BiosKeyWaiting();  // the machine takes up what was written
  auto byteAt = [](int pixelRow, int column) {
    return DisplayMemory()[(pixelRow & 1) * 0x2000 + (pixelRow >> 1) * 80 + column];
  };
  for (int y = 0; y < 8; ++y) {
    for (int column = 0; column < 75; ++column) ASSERT_EQ(byteAt(y, column), 0xff) << y << ", " << column;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(byteAt(y, 75 + k), kFont8x8[static_cast<uint8_t>("[EOF]"[k])][y]) << y;
    for (int column = 0; column < 80; ++column) {
      ASSERT_EQ(byteAt(8 + y, column), column == 10 ? kFont8x8[0x20][y] : 0xff) << 8 + y << ", " << column;
    }
  }
}

uint64_t BellsBefore;

void ReportScreenAtExit() {
  for (int row = 0; row < ConsoleModel::kRows; ++row) {
    std::string text(reinterpret_cast<const char*>(MachineConsole().Row(row)), ConsoleModel::kColumns);
    text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  }
  // Two keys were typed: the wait takes the first.
  std::fprintf(stderr, "graphics %d, bells %d, next key %c\n", MachineDisplay().Graphics() ? 1 : 0,
               static_cast<int>(MachineConsole().BellCount() - BellsBefore), DosReadKeyNoEcho());
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c)) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(MapScreenTest, ShowMapEndsTheProgramWhenTheImageCannotBeRead) {
  struct Case {
    const char* what;
    const char* file;  // written unless null
    std::string bytes;
    const char* given;
    const char* named;  // in the message
  };
  const std::vector<Case> cases = {
      {"no such file", nullptr, "", "MAP", "MAP.pcx"},
      {"a short header", "SHORT.IMG", std::string(100, '\0'), "SHORT.IMG", "SHORT.IMG"},
      {"not run-length encoded", "RAW.pcx", PcxHeader(0, 0, 80, 0), "RAW", "RAW.pcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file) WriteFile(c.file, c.bytes);
    char name[kPcxNameSize];
    std::snprintf(name, sizeof name, "%s", TempPath(c.given).c_str());
    const std::string expected = "PCX file " + Escaped(TempPath(c.named)) + " read error\nPress any key to EXIT\n" +
                                 "graphics 1, bells 1, next key y\n";
    EXPECT_EXIT(
        {
          DosAtExit(ReportScreenAtExit);
          while (BiosKeyWaiting()) BiosReadKey();
          BellsBefore = MachineConsole().BellCount();
          MachineTypeKeys("xy");
          ShowMap(name);
        },
        ::testing::ExitedWithCode(1), expected);
  }
}

TEST_F(MapScreenTest, LeaveGraphicsModeReturnsToTheStartupModesLowByte) {
  for (auto [startup, graphics] : {std::pair{0x5003, false}, std::pair{0x0306, true}, std::pair{0x0603, false}}) {
    SCOPED_TRACE(startup);
    EnterGraphicsMode();
    StartupVideoMode = static_cast<uint16_t>(startup);
    LeaveGraphicsMode();
    EXPECT_EQ(MachineDisplay().Graphics(), graphics);
  }
}

TEST_F(MapScreenTest, LinesWithEndsOffTheScreenAreClippedAndUndoneByDrawingThemAgain) {
  struct Case {
    int16_t x1, y1, x2, y2;
    std::function<bool(int x, int y)> covers;
  };
  const std::vector<Case> cases = {
      {-10, 5, 700, 5, [](int, int y) { return y == 5; }},
      {639, 191, -32768, 191, [](int, int y) { return y == 191; }},
      {320, -100, 320, 32767, [](int x, int) { return x == 320; }},
      {-32768, -32768, 32767, 32767, [](int x, int y) { return x == y; }},
      {640, 192, 640, 192, [](int, int) { return false; }},
      {640, 0, 32767, 199, [](int, int) { return false; }},
      // The far end passed as it is keeps the line's slope: about 4 rows over the screen's width.
      {0, 0, 32767, 200, [](int x, int y) { return y == (x * 400 + 32767) / 65534; }},
  };
  SetDrawRule(3);
  const Bytes blank = Memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " + std::to_string(c.x2) + "," +
                 std::to_string(c.y2));
    DrawLine(c.x1, c.y1, c.x2, c.y2);
    Bytes expected(kDisplayMemorySize, 0);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (c.covers(x, y)) expected[static_cast<size_t>(At(y, x / 8))] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    EXPECT_TRUE(MemoryIs(expected));
    DrawLine(c.x1, c.y1, c.x2, c.y2);
    EXPECT_TRUE(MemoryIs(blank));
  }
}

}  // namespace
