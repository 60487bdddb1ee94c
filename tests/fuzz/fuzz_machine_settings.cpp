// The machine's settings from the NAVIKO_* environment variables, any
// values or none, and the pace of a record file read line by line
// (NAVIKO_REPLAY_RATE) with its hot keys pressed between the lines (F8 one
// line while paused, F9 slower, F10 faster, F11 pause), keys typed and
// taken, and time passing. A value the machine does not know is said on
// the error stream, escaped, and the default is used; the rate stays
// within its bounds and moves by halves and doubles; a line never waits
// longer than its interval, and one waiting while paused goes with F8
// (which the wire's look once a second of machine time presses); the lines
// come in order. Each input ends with the pace as it began (running, at
// the machine's rate), so that inputs do not depend on each other.
//
// Input: a byte saying which of the eight variables are set (COM1-4,
// GRAPHICS, SCREENSHOT_DIR, REPLAY_RATE, CLOCK), their values in that
// order, NUL-separated, up to a byte 01h; then steps of two bytes (what,
// how much).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/replay_pace.h"
#include "platform/services/dos_files.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

constexpr const char* kVariables[] = {"NAVIKO_COM1",           "NAVIKO_COM2",        "NAVIKO_COM3", "NAVIKO_COM4",
                                      "NAVIKO_GRAPHICS",       "NAVIKO_SCREENSHOT_DIR", "NAVIKO_REPLAY_RATE",
                                      "NAVIKO_CLOCK"};
constexpr double kRate = 2;  // the machine's NAVIKO_REPLAY_RATE
constexpr uint16_t kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400, kF11 = 0x8500;
constexpr int kFileLines = 400;
constexpr int kMostReads = 300;  // fewer than the file's lines: the file never ends within an input
constexpr int64_t kSecond = 1000000000;

void CheckMessages(const std::string& text) { FuzzCheckMessages(text, {"naviko: NAVIKO_"}); }

void Settings(const std::vector<std::string>& words, uint8_t set) {
  const char* values[std::size(kVariables)] = {};
  size_t word = 0;
  for (size_t i = 0; i < std::size(kVariables); ++i) {
    if (set & (1 << i)) {
      values[i] = word < words.size() ? words[word++].c_str() : "";
      setenv(kVariables[i], values[i], 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
  FuzzCapturedStreams streams;
  MachineSettings s = MachineSettingsFromEnvironment();
  streams.Restore();
  for (const char* name : kVariables) unsetenv(name);
  CheckMessages(streams.Err());

  for (int i = 0; i < 4; ++i) {
    std::string expected = values[i] ? values[i] : i == 0 ? "/dev/ttyS0" : "";
    if (s.comPaths[i] != expected || s.comLines[i]) __builtin_trap();
  }
  const char* graphics = values[4];
  char mode = 'a';
  if (graphics && std::strcmp(graphics, "kitty") == 0) mode = 'k';
  if (graphics && std::strcmp(graphics, "sixel") == 0) mode = 's';
  if (graphics && std::strcmp(graphics, "braille") == 0) mode = 'b';
  if (s.graphics != mode) __builtin_trap();
  if (s.screenshotFolder != (values[5] && *values[5] ? values[5] : ".")) __builtin_trap();
  if (!(s.replayRate == 0 || (s.replayRate >= kFewestLinesASecond && s.replayRate <= 1e6))) __builtin_trap();
  if (!values[6] && s.replayRate != 0) __builtin_trap();
  if (s.systemClock != (values[7] && std::strcmp(values[7], "system") == 0)) __builtin_trap();
  if (!s.hostStreams || s.virtualTime || s.exitThrows) __builtin_trap();
  // Something was said for each value that is not taken as it stands.
  bool unknown = (graphics && *graphics && mode == 'a' && std::strcmp(graphics, "auto") != 0) ||
                 (values[7] && *values[7] && !s.systemClock && std::strcmp(values[7], "virtual") != 0);
  if (unknown && streams.Err().empty()) __builtin_trap();
}

// The wire's look once a second: a line held by the pause goes.
void StepWhilePaused() {
  if (MachinePacePaused()) MachinePaceHotKey(kF8);
}

void TakeKeys() {
  while (BiosKeyWaiting()) BiosReadKey();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    FuzzMachineSettings().replayRate = kRate;
    FuzzLine().onMaintain = StepWhilePaused;
    FuzzFolder();
    return true;
  }();
  (void)ready;
  FuzzInScratch scratch;
  if (size < 1) return 0;
  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data + 1, size - 1, std::size(kVariables), wordsEnd);
  Settings(words, data[0]);

  // The paced file.
  std::string text;
  for (int i = 0; i < kFileLines; ++i) text += "line " + std::to_string(i) + "\r\n";
  FuzzFile("paced.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  DosFile* file = DosOpen("paced.txt", "rt");
  if (!file) std::abort();
  MachineAdvanceTime(2 * kSecond);  // the last line's interval is over
  int reads = 0;
  char line[64];
  auto Hundredths = [] {
    DosTime t = DosGetTime();
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
  };
  auto ReadLine = [&] {
    int before = Hundredths();
    if (!DosGets(line, sizeof line, file)) __builtin_trap();
    if (std::string(line) != "line " + std::to_string(reads) + "\n") __builtin_trap();  // in order
    ++reads;
    // No wait is longer than the slowest interval and the second a paused
    // line waits for its step.
    int waited = (Hundredths() - before + 8640000) % 8640000;
    if (waited > 66 * 100) __builtin_trap();
  };
  for (size_t at = 1 + wordsEnd + 1; at + 2 <= size && reads < kMostReads; at += 2) {
    uint8_t what = data[at], much = data[at + 1];
    double rate = MachinePaceRate();
    bool active = reads > 0;
    switch (what % 8) {
      case 0:
        for (int i = 0; i <= much % 4 && reads < kMostReads; ++i) ReadLine();
        break;
      case 1:
      case 2:
      case 3:
      case 4: {
        static const uint16_t kKeys[] = {kF8, kF9, kF10, kF11};
        uint16_t key = kKeys[what % 8 - 1];
        bool paused = MachinePacePaused();
        bool taken = MachinePaceHotKey(key);
        if (taken != active) __builtin_trap();
        if (!taken) break;
        double now = MachinePaceRate();
        if (key == kF11 && MachinePacePaused() == paused) __builtin_trap();
        if (key == kF9 && !paused && !(now == rate / 2 || (now == rate && rate / 2 < kFewestLinesASecond))) __builtin_trap();
        if (key == kF10 && !paused && !(now == rate * 2 || (now == rate && rate * 2 > kFastestPace))) __builtin_trap();
        break;
      }
      case 5:
        MachineTypeKeys(std::string(1 + much % 3, static_cast<char>('a' + much % 26)));
        break;
      case 6:
        TakeKeys();
        break;
      case 7:
        MachineAdvanceTime(static_cast<int64_t>(much) * 10000000);
        break;
    }
    double r = MachinePaceRate();
    if (MachinePacePaused() ? r != 0 : active && !(r >= kFewestLinesASecond && r <= kFastestPace)) __builtin_trap();
  }

  // The pace as it began: running at the machine's rate, no key waiting,
  // no step or key owed, and the file read to its end.
  if (reads == 0) ReadLine();
  TakeKeys();
  if (MachinePacePaused()) MachinePaceHotKey(kF11);
  for (int i = 0; i < 64 && MachinePaceRate() > kRate; ++i) MachinePaceHotKey(kF9);
  for (int i = 0; i < 64 && MachinePaceRate() < kRate; ++i) MachinePaceHotKey(kF10);
  if (MachinePaceRate() != kRate) __builtin_trap();
  while (DosGets(line, sizeof line, file)) {
  }
  DosClose(file);
  if (MachinePaceHotKey(kF9)) __builtin_trap();  // no longer read: the keys are the program's again
  return 0;
}
