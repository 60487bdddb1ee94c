// The machine as the program sees it: every DOS, BIOS and device operation
// that the program's own code calls stands here, and nowhere else.
//
// The functions are named for the service they stand for (DOS interrupt 21h,
// BIOS interrupts 10h and 16h). They are defined in services/; behind them
// sits the emulated PC of this folder: the machine, the screens on the
// terminal (ui/), the host's side (host/) and the devices. The program never
// touches the host directly.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <type_traits>

#include "platform/services/dos_format_literal.h"

// ---------------------------------------------------------------------------
// Console output (DOS handles 1 and 2). Both streams reach the same console,
// unbuffered from the program's point of view, in the order written.
enum DosStream { DOS_STDOUT = 1, DOS_STDERR = 2 };

void DosWrite(DosStream stream, const char* bytes, int count);
// printf to a stream. A format in the program's text is taken apart as the
// program is compiled and its arguments checked against it
// (services/dos_format_literal.h); the text is the C library's either way.
template <class... A>
int DosPrintf(DosStream stream, dos_format_literal::Format<std::type_identity_t<A>...> format, A... args);
// The C library's snprintf: at most size bytes with the NUL; the length the
// whole text has.
template <class... A>
int DosSprintf(char* buffer, int size, dos_format_literal::Format<std::type_identity_t<A>...> format, A... args);
// Both the general way, for any format.
int DosPrintfText(DosStream stream, const char* format, ...);
int DosSprintfText(char* buffer, int size, const char* format, ...);

// ---------------------------------------------------------------------------
// Keyboard.
// BIOS interrupt 16h function 01h: the waiting key's code word (scan code high,
// character code low), or 0 when none waits. The key stays in the buffer.
uint16_t BiosKeyWaiting();
// BIOS interrupt 16h function 00h: takes the next key, waiting for one.
uint16_t BiosReadKey();
// DOS interrupt 21h function 07h: one key without echo, waiting for it. When
// the keyboard input has ended for good it returns 0 at once.
uint8_t DosReadKeyNoEcho();

// ---------------------------------------------------------------------------
// Clock (DOS interrupt 21h functions 2Ch and 2Dh).
struct DosTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};
DosTime DosGetTime();
// AL as DOS returns it: 00h when the time was set, FFh when it was refused.
uint8_t DosSetTime(const DosTime& time);

// ---------------------------------------------------------------------------
// Files, as the DOS C library has them: text mode drops CR on reading and
// ends the file at Ctrl-Z; LF is written as CR LF.
struct DosFile;
// mode: "rt" (read, text), "rb" (read, binary: bytes as they are) or "at"
// (append, text). Null when it cannot be opened.
DosFile* DosOpen(const char* name, const char* mode);
int DosClose(DosFile* file);
// fgets: at most size - 1 characters, up to and including a line feed, then NUL.
// Null when the file was already at its end.
char* DosGets(char* buffer, int size, DosFile* file);
// The end-of-file indicator: set once a read has met the end of the file.
int DosEof(const DosFile* file);
// One character, or -1 at the end of the file.
int DosGetc(DosFile* file);
// Formatted input as fscanf does it, one conversion a call. "%s": white
// space skipped, then one word of at most size - 1 characters (1; 0 for a
// word that does not fit, -1 at the end of the file). "%lf": white space
// skipped, then a decimal number (1 with *value set; 0 when the next item is
// no number; -1 at the end of the file); the character after an item is
// left for the next read. When a conversion fails, the machine says where
// (the file's line, what it found) before the program's next error message.
int DosScanWord(DosFile* file, char* word, int size);
int DosScanNumber(DosFile* file, double* value);
// fread: up to count bytes into buffer; the number read (short at the end).
int DosRead(void* buffer, int count, DosFile* file);
int DosFilePrintf(DosFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands what is buffered to the host operating system.
int DosFlush(DosFile* file);

// ---------------------------------------------------------------------------
// Program exit (DOS interrupt 21h function 4Ch) and the C library's atexit.
void DosAtExit(void (*handler)());
[[noreturn]] void DosExit(int status);

// ---------------------------------------------------------------------------
// Video BIOS (interrupt 10h).
// Function 0Fh: AL the video mode, AH the number of text columns.
uint16_t BiosGetVideoMode();
// Function 01h: CX the cursor shape; bit 5 of CH set turns the cursor off.
void BiosSetCursorShape(uint16_t shape);

// ---------------------------------------------------------------------------
// Port I/O (IN and OUT of 8-bit ports): the 8259 at 20h/21h and the UARTs of
// the COM ports that are present.
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

// The CPU's interrupt flag (CLI and STI).
void CpuDisableInterrupts();
void CpuEnableInterrupts();

// Interrupt vectors (DOS interrupt 21h functions 35h and 25h). A handler is
// entered with interrupts disabled, as the CPU enters one, and returns with
// IRET, which restores the flag.
using InterruptHandler = void (*)();
InterruptHandler DosGetVector(uint8_t number);
void DosSetVector(uint8_t number, InterruptHandler handler);

// DOS memory (interrupt 21h functions 48h and 49h): a block of paragraphs of
// 16 bytes, or null when there is not enough free memory.
void* DosAllocateMemory(uint16_t paragraphs);
int DosFreeMemory(void* block);

// A word of the BIOS data area at segment 0040h (the COM port base addresses
// at offsets 0, 2, 4 and 6; the timer tick count at 6Ch).
uint16_t BiosDataWord(uint16_t offset);

// BIOS interrupt 15h function 86h: waits the given microseconds, while
// interrupts go on being delivered.
void BiosWait(uint32_t microseconds);

// The calendar clock in whole seconds, as the C library's time() has it.
int64_t DosCalendarSeconds();

// ---------------------------------------------------------------------------
// The palmtop's graphics service (interrupt 5Fh) and display memory.
// Function 00h: set the video mode (06h: 640 x 200 graphics; any other: the
// 80 x 25 text screen); the screen is cleared either way.
void GfxSetVideoMode(uint8_t mode);
void GfxSetCurrentPoint(int16_t x, int16_t y);  // 08h
void GfxLineTo(int16_t x, int16_t y);           // 06h, from the current point
void GfxSetDrawRule(uint8_t rule);              // 0Ah; 3 is exclusive-or
// The 16 KB of display memory at B800:0000 (CGA layout), which the program
// may write directly; DisplayMemoryWritten tells the screen it did.
constexpr int kDisplayMemorySize = 16384;
uint8_t* DisplayMemory();
void DisplayMemoryWritten();

// ---------------------------------------------------------------------------
// printf's inline part: a compiled format is written into the console's
// window (stdout) or the buffer; anything else goes the general way.
template <class... A>
__attribute__((always_inline)) inline int DosPrintf(DosStream stream,
                                                    dos_format_literal::Format<std::type_identity_t<A>...> format,
                                                    A... args) {
  namespace lit = dos_format_literal;
  if (format.program.compiled && stream == DOS_STDOUT) {
    // A closed window has no room (both ends null).
    char* at = lit::window.at;
    if (static_cast<size_t>(lit::window.end - at) < format.program.most) [[unlikely]] {
      at = lit::OpenWindow(format.program.most);
      if (!at) return DosPrintfText(stream, format.text, args...);
    }
    if (char* end = lit::Write(format.program, format.text, at, std::index_sequence_for<A...>{}, args...)) {
      lit::window.at = end;
      return static_cast<int>(end - at);
    }
  }
  return DosPrintfText(stream, format.text, args...);
}

template <class... A>
__attribute__((always_inline)) inline int DosSprintf(char* buffer, int size,
                                                     dos_format_literal::Format<std::type_identity_t<A>...> format,
                                                     A... args) {
  namespace lit = dos_format_literal;
  if (format.program.compiled && size > 0 && static_cast<size_t>(size) >= format.program.most) {
    if (char* end = lit::Write(format.program, format.text, buffer, std::index_sequence_for<A...>{}, args...)) {
      *end = '\0';
      return static_cast<int>(end - buffer);
    }
  }
  return DosSprintfText(buffer, size, format.text, args...);
}
