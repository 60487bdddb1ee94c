// A receiver behind COM1 inside the machine (NAVIKO_COM1=sim, sim:ARGS,
// nmea:PATH, gpsd, gpsd:HOST:PORT) on any setting: its options checked in
// the harness's process, and, when they are good, the receiver started in
// a child process on a new pseudo-terminal, read from, sent commands,
// asked for its remarks and stopped. A setting that cannot start says why
// on the error stream, escaped; one that starts gives a line that takes
// bytes both ways, remarks that are whole lines of the port's, and a
// receiver that is gone once the line is closed. gpsd resolves to a socket
// of the scratch folder; every "/" of the setting becomes "_", so that a
// path names a file of the scratch folder and never a device.
//
// Input: the setting up to a byte 01h; then the bytes the program sends on
// the line (also the file sim.rec), a byte 02h and a byte for how many
// looks at the line, 10 ms apart at most.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_wire.h"
#include "wire/receiver_line.h"

namespace {

void CheckMessages(const std::string& text) { FuzzCheckMessages(text, {"naviko: "}); }

// Whether this process has a child left (one not yet waited for).
bool AnyChild() {
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  static const bool ready = [] {
    mkdir((FuzzFolderPath() + "/" + kFuzzKept).c_str(), 0700);
    return true;
  }();
  (void)ready;
  FuzzSweep(true);
  const void* mark = size ? std::memchr(data, 0x01, size) : nullptr;
  size_t settingEnd = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : size;
  std::string setting(reinterpret_cast<const char*>(data), settingEnd);
  for (char& c : setting) {
    if (c == '/') c = '_';
  }
  std::string sends, choiceText;
  if (settingEnd < size) {
    std::string rest(reinterpret_cast<const char*>(data + settingEnd + 1), size - settingEnd - 1);
    size_t last = rest.rfind('\x02');
    sends = rest.substr(0, last);
    if (last != std::string::npos) choiceText = rest.substr(last + 1);
  }
  const uint8_t choices = choiceText.empty() ? 0 : static_cast<uint8_t>(choiceText[0]);
  if (!wire::IsReceiverSetting(setting)) return 0;
  // A file for the options that name one.
  FuzzFile("sim.rec", reinterpret_cast<const uint8_t*>(sends.data()), sends.size());

  FuzzResolver& resolver = FuzzResolverAnswers();
  resolver = FuzzResolver();
  const std::string gpsdPath = FuzzFolderPath() + "/" + kFuzzKept + "/gpsd";
  int listener = FuzzListen(gpsdPath);
  if (listener >= 0) resolver.paths.push_back(gpsdPath);

  FuzzCapturedStreams streams;
  {
    wire::ReceiverLine line;
    SerialLine& wire = line;
    if (line.Start(setting)) {
      size_t sent = 0;
      int looks = 1 + choices % 32;
      for (int look = 0; look < looks; ++look) {
        int fd = wire.WaitDescriptor();
        if (fd >= 0) {
          struct pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
        }
        wire.Wake();
        uint8_t byte, errors;
        for (int i = 0; i < 256 && wire.Receive(HostSerialLine::HostNowNs(), byte, errors); ++i) {
        }
        if (sent < sends.size() && wire.Send(static_cast<uint8_t>(sends[sent]))) ++sent;
        wire.Maintain();
        std::string remarks = wire.TakeRemarks("COM1", look + 1 == looks);
        if (!remarks.empty() && (remarks.rfind("naviko: COM1 ", 0) != 0 || remarks.back() != '\n')) __builtin_trap();
      }
    }
    line.Close();
  }
  streams.Restore();
  if (AnyChild()) __builtin_trap();  // the receiver was stopped and waited for
  CheckMessages(streams.Err());
  if (listener >= 0) close(listener);
  unlink(gpsdPath.c_str());
  return 0;
}
