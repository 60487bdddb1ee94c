// The host serial line on a real pseudo-terminal, driven by a script: the
// peer writes bytes, hangs up and comes back on a new pty (behind the same
// path, a link in a folder of the harness's own), and the machine's side
// receives, sends, reconfigures, sets and reads the modem lines, looks for
// the line again, and asks what the bytes looked like. Every byte the peer
// wrote while the line was open comes out in order or not at all; nothing
// crashes, hangs or leaks a descriptor.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/host/serial_line_host.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

constexpr uint32_t kBauds[] = {0, 50, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 12345};
constexpr char kParities[] = {'N', 'O', 'E', 'M', 'S', 'x'};

// The harness's folder (naviko-fuzz-line-PID-XXXXXX in the temporary
// folder), removed with the link in it when the run ends.
const std::string& LinkFolder() {
  static const std::string folder = FuzzMakeTemporaryFolder("line");
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(LinkFolder(), ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

const std::string& LinkPath() {
  static const std::string path = LinkFolder() + "/ttyGPS";
  return path;
}

// A new pty whose slave the link names; -1 when none could be made.
int Plug() {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  std::string target = ttyname(slave) ? ttyname(slave) : "";
  close(slave);
  std::string temporary = LinkPath() + ".new";
  unlink(temporary.c_str());
  if (target.empty() || symlink(target.c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), LinkPath().c_str()) != 0) {
    close(master);
    return -1;
  }
  return master;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int master = Plug();
  if (master < 0) return 0;
  HostSerialLine line;
  if (!line.Open(LinkPath())) std::abort();
  SerialLine& wire = line;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  // What the peer wrote since the line was last (re)opened, and how much of
  // it the line has handed on: they must agree byte for byte.
  std::string written;
  size_t handed = 0;
  bool fresh = true;  // nothing lost since the last open: every byte must come
  while (at < size) {
    uint8_t op = next();
    switch (op % 10) {
      case 0: {  // the peer writes
        size_t n = next() % 64;
        uint8_t bytes[64];
        for (size_t i = 0; i < n; ++i) bytes[i] = next();
        if (master >= 0 && n > 0) {
          ssize_t put = write(master, bytes, n);
          if (put > 0) written.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(put));
        }
        break;
      }
      case 1: {  // the UART takes what is there
        int n = next() % 128;
        for (int i = 0; i < n; ++i) {
          wire.Wake();
          uint8_t byte, errors;
          if (!wire.Receive(HostSerialLine::HostNowNs(), byte, errors)) break;
          if (handed < written.size() && fresh && static_cast<char>(byte) != written[handed]) __builtin_trap();
          ++handed;
        }
        break;
      }
      case 2: wire.Send(next()); break;
      case 3: {
        uint8_t a = next(), b = next();
        LineSettings settings = {kBauds[a % std::size(kBauds)], static_cast<uint8_t>(5 + b % 4),
                                 static_cast<uint8_t>(1 + (b >> 2) % 2), kParities[(b >> 3) % std::size(kParities)]};
        wire.Configure(settings);
        break;
      }
      case 4: {
        uint8_t lines = next();
        wire.SetModemControl(lines & 1, lines & 2);
        break;
      }
      case 5: (void)wire.ModemStatus(); break;
      case 6:  // the peer hangs up
        if (master >= 0) close(master);
        master = -1;
        fresh = false;
        break;
      case 7:  // and comes back on a new line behind the same path
        if (master < 0) master = Plug();
        wire.Maintain();
        break;
      case 8: wire.Maintain(); break;
      case 9: {
        if (master >= 0) {
          char sink[512];
          while (read(master, sink, sizeof sink) > 0) {
          }
        }
        std::string said = wire.TakeRemarks("COM1", next() & 1);
        if (!said.empty() && (said.rfind("naviko: COM1 ", 0) != 0 || said.back() != '\n')) __builtin_trap();
        break;
      }
    }
    (void)wire.WaitDescriptor();
  }
  line.Close();
  if (master >= 0) close(master);
  return 0;
}
