#include "map/graphics_screen.h"

#include <cstring>

#include "common/fatal_error.h"
#include "common/shown_bytes.h"
#include "platform/pc.h"


uint16_t StartupVideoMode;
int16_t MapScreenWidth;
int16_t MapScreenHeight;

namespace {

constexpr uint8_t kGraphicsMode = 0x06;
constexpr uint8_t kXorRule = 3;

constexpr int kPcxHeaderSize = 128;
constexpr int kEncodingOffset = 2;
constexpr int kXminOffset = 4;
constexpr int kYminOffset = 6;
constexpr int kBytesPerLineOffset = 66;
constexpr uint8_t kRunLengthEncoding = 1;

constexpr int kScreenRowBytes = 80;
constexpr int kOddRowBank = 0x2000;

int16_t HeaderWord(const uint8_t* header, int offset) {
  return static_cast<int16_t>(header[offset] | header[offset + 1] << 8);
}

}  // namespace

void SaveStartupVideoMode() { StartupVideoMode = BiosGetVideoMode(); }

void SetCursorShape(uint16_t shape) { BiosSetCursorShape(shape); }

void SetMapScreen() {
  MapScreenWidth = 640;
  MapScreenHeight = 192;
}

void EnterGraphicsMode() { GfxSetVideoMode(kGraphicsMode); }

int16_t InGraphicsMode() { return (BiosGetVideoMode() & 0xff) == kGraphicsMode ? 1 : 0; }

void LeaveGraphicsMode() { GfxSetVideoMode(static_cast<uint8_t>(StartupVideoMode & 0xff)); }

void SetDrawRule(int16_t rule) { GfxSetDrawRule(static_cast<uint8_t>(rule)); }

void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  GfxSetCurrentPoint(x1, y1);
  GfxLineTo(x2, y2);
}

int16_t ReadPcxPacket(DosFile* file, uint8_t* value, int16_t* count) {
  *count = 1;
  int byte = DosGetc(file);
  if (byte < 0) return -1;
  if ((byte & 0xc0) == 0xc0) {
    *count = static_cast<int16_t>(byte & 0x3f);
    byte = DosGetc(file);
    if (byte < 0) return -1;
  }
  *value = static_cast<uint8_t>(byte);
  return 0;
}

int16_t LoadPcxToScreen(char* name) {
  // A name the buffer does not end, or one without room for the extension,
  // is refused rather than written past the buffer.
  size_t length = strnlen(name, kPcxNameSize);
  if (length == static_cast<size_t>(kPcxNameSize)) return -1;
  if (!std::memchr(name, '.', length)) {
    if (length + 4 >= static_cast<size_t>(kPcxNameSize)) return -1;
    std::memcpy(name + length, ".pcx", 5);
  }

  DosFile* file = DosOpen(name, "rb");
  if (!file) return -1;
  uint8_t header[kPcxHeaderSize];
  if (DosRead(header, kPcxHeaderSize, file) != kPcxHeaderSize) {
    DosClose(file);
    return -2;
  }
  if (header[kEncodingOffset] != kRunLengthEncoding) {
    DosClose(file);
    return -4;
  }

  int16_t xmin = HeaderWord(header, kXminOffset);
  int16_t ymin = HeaderWord(header, kYminOffset);
  int16_t bytesPerLine = HeaderWord(header, kBytesPerLineOffset);

  // Offsets into display memory come from the file, so they are held wide
  // enough never to wrap, and every write outside the 16 KB is skipped.
  int64_t start = int64_t{ymin} * kScreenRowBytes + (xmin + 7) / 8;
  int64_t evenRow = start;
  int64_t oddRow = start + kOddRowBank;
  int64_t write = evenRow;
  bool oddRowNow = false;
  int64_t byteIndex = 0;
  int16_t rowCount = 0;  // never past 192 + 63: the test comes before each packet
  uint8_t* memory = DisplayMemory();
  // Held here: the writes into display memory could otherwise be taken to
  // change it.
  const int64_t width = MapScreenWidth;

  // Every pass takes at least one byte of the file, so the load ends with
  // the file whatever the header says; a row length of 0 or less only
  // means that the first row never completes.
  uint8_t value;
  int16_t count;
  while (ReadPcxPacket(file, &value, &count) == 0) {
    if (rowCount >= MapScreenHeight) break;
    for (int16_t i = 0; i < count; ++i) {
      if (byteIndex * 8 < width && write >= 0 && write < kDisplayMemorySize) memory[write] = value;
      ++byteIndex;
      ++write;
      if (byteIndex == bytesPerLine) {
        if (oddRowNow) {
          oddRow = write - byteIndex + kScreenRowBytes;
          write = evenRow;
        } else {
          evenRow = write - byteIndex + kScreenRowBytes;
          write = oddRow;
        }
        oddRowNow = !oddRowNow;
        byteIndex = 0;
        ++rowCount;
      }
    }
  }
  DisplayMemoryWritten();
  DosClose(file);
  return 0;
}

void ShowMap(char* name) {
  EnterGraphicsMode();
  if (LoadPcxToScreen(name) < 0) {
    // The name came from the map info file: shown without its control bytes.
    char shown[kPcxNameSize];
    CopyForShowing(name, shown, kPcxNameSize);
    DosPrintf(DOS_STDERR, "PCX file %s read error\n\a", shown);
    ExitAfterKeyPress();
  }
  SetDrawRule(kXorRule);
}
