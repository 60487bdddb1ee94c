// What the fuzz harnesses share: the machine up once, without host streams,
// exits thrown back to the harness, and a scratch folder for input files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/serial_line_loopback.h"

// The wire behind COM1, for the harness of the receiver line reader.
inline LoopbackSerialLine& FuzzLine() {
  static LoopbackSerialLine line;
  return line;
}

inline const std::string& FuzzFolder() {
  static std::string folder = [] {
    MachineSettings settings;
    settings.hostStreams = false;
    settings.virtualTime = true;
    settings.exitThrows = true;
    settings.comLines[0] = &FuzzLine();
    MachineStart(settings);
    char pattern[] = "/tmp/naviko-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    std::string path = made;
    if (chdir(made) != 0) std::abort();  // names without a folder land here
    return path;
  }();
  return folder;
}

// Writes the input into a file of the scratch folder; returns its path.
inline std::string FuzzFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = FuzzFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}
