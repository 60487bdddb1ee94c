// Any bytes as the simulator's and the bridge's command line, and as the
// record file it replays. The words come first, NUL-separated, up to a byte
// 0x01; what follows is the file. Parsing never fails other than with a
// message, reads the same words the same way twice, and a parse that takes
// the words keeps its options within their ranges. The file is read as
// --replay reads it: every line kept begins "SONY" and holds no line end
// or Ctrl-Z, and lines are taken in the order of the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "wire/receiver_sim.h"

namespace {

void CheckOptions(const receiver_sim::SimulatorOptions& o, const std::string& error) {
  if (!error.empty()) __builtin_trap();  // a success says nothing
  if (o.help || o.version) return;
  if (!(o.rate >= 0.01 && o.rate <= receiver_sim::kMaxRate)) __builtin_trap();
  if (!(o.corruptRate >= 0 && o.corruptRate <= 1)) __builtin_trap();
  if (o.firstGarbage < 0 || o.invalidEvery < 0) __builtin_trap();
  if (o.keepTimes && o.replayFile.empty()) __builtin_trap();
  int sources = !o.replayFile.empty() + !o.nmeaSource.empty() + o.gpsd;
  if (sources > 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  size_t wordsEnd = 0;
  std::vector<std::string> words = FuzzWords(data, size, 64, wordsEnd);
  const bool mark = wordsEnd < size;
  receiver_sim::SimulatorOptions options, again;
  std::string error, errorAgain;
  bool taken = receiver_sim::ParseSimulatorOptions(words, options, error);
  bool takenAgain = receiver_sim::ParseSimulatorOptions(words, again, errorAgain);
  if (taken != takenAgain || error != errorAgain || (taken && !(options == again))) __builtin_trap();
  if (taken) {
    CheckOptions(options, error);
  } else {
    if (error.empty()) __builtin_trap();
    // Every byte of the input is shown escaped.
    for (unsigned char c : error) {
      if (c < 0x20 || c >= 0x7f) __builtin_trap();
    }
  }
  // The same words through argv, as naviko-sim's main hands them over.
  std::vector<const char*> argv = {"naviko-sim"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  receiver_sim::SimulatorOptions fromArgv;
  std::string argvError;
  if (receiver_sim::ParseSimulatorOptions(static_cast<int>(argv.size()), argv.data(), fromArgv, argvError) != taken ||
      (taken && !(fromArgv == options))) {
    __builtin_trap();
  }

  if (mark) {
    size_t at = wordsEnd + 1;
    std::string path = FuzzFile("replay.rec", data + at, size - at);
    std::vector<std::string> lines;
    std::string readError;
    bool read = receiver_sim::ReadRecordFile(path, lines, readError);
    if (read != !lines.empty() || read != readError.empty()) __builtin_trap();
    // The file as DOS text: CRs dropped, a Ctrl-Z ends it. Each line kept
    // is a whole line of it, in order.
    std::string file;
    for (size_t i = at; i < size && data[i] != 0x1a; ++i) {
      if (data[i] != '\r') file += static_cast<char>(data[i]);
    }
    file = "\n" + file + "\n";
    size_t from = 0;
    for (const std::string& line : lines) {
      if (line.rfind("SONY", 0) != 0 || line.find_first_of("\r\n\x1a") != std::string::npos) __builtin_trap();
      size_t found = file.find("\n" + line + "\n", from);
      if (found == std::string::npos) __builtin_trap();
      from = found + 1 + line.size();
    }
  }
  return 0;
}
