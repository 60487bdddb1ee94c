#include "control/command_line.h"

#include <cstring>

#include "common/fatal_error.h"
#include "map/map_info.h"

int16_t ShowUsage() {
  DosPrintf(DOS_STDERR, "HP100/200LX & IPS-3000 control & display program\n");
  DosPrintf(DOS_STDERR, "usage: naviko [/h] [/m [mapfile]] [/p recfile] [/l logfile] [com1 com2 ...]\n");
  DosPrintf(DOS_STDERR, "/h:display this message\n");
  DosPrintf(DOS_STDERR, "/m:map overay mode option  mapfile:map info file\n");
  DosPrintf(DOS_STDERR, "/p:replay mode option      recfile:IPS-3000 record data\n");
  DosPrintf(DOS_STDERR, "/l:data logging to logfile\n");
  DosPrintf(DOS_STDERR, "com1..n:IPS-3000 control command(s) '@...'\n");
  return -1;
}

namespace {

#ifndef NAVIKO_VERSION
#define NAVIKO_VERSION "unknown"
#endif

// On this host an absolute path begins with "/" as an option does; no option
// has a "/" inside it, so a word with a second one is a file name.
bool IsHostPath(const char* word) { return word[0] == '/' && std::strchr(word + 1, '/') != nullptr; }

[[noreturn]] void InvalidOption(const char* word) {
  DosPrintf(DOS_STDERR, "invalid option - %s\n\a", word);
  DosExit(ShowUsage());
}

// The word after an option that takes one. Past the last word there is none:
// an empty name, which no file has, stands for it.
const char* NextWord(int16_t count, char** words, int16_t& index) {
  ++index;
  return index < count ? words[index] : "";
}

// The default map info file: NAVIKO.INI in the program's own folder (the path
// up to and including its last separator). A path without one gives the bare
// name, which is looked for in the current folder.
void DefaultMapInfoName(const char* programPath, char* name) {
  static const char kDefault[] = "NAVIKO.INI";
  size_t folder = 0;
  for (size_t i = 0; programPath[i]; ++i) {
    if (programPath[i] == '\\' || programPath[i] == '/') folder = i + 1;
  }
  if (folder + sizeof kDefault > kFileNameSize) {
    // The name cannot be built in the buffer; it is reported as a file that
    // cannot be opened, in full.
    DosPrintf(DOS_STDERR, "Connot open Map info file %.*s%s\n\a", static_cast<int>(folder), programPath, kDefault);
    ExitAfterKeyPress();
  }
  std::memcpy(name, programPath, folder);
  std::memcpy(name + folder, kDefault, sizeof kDefault);
}

}  // namespace

void ParseCommandLine(int16_t count, char** words) {
  char logFileName[kFileNameSize] = "";
  char mapInfoFileName[kFileNameSize] = "";
  int16_t commands = 0;

  for (int16_t index = 1; index < count; ++index) {
    const char* word = words[index];
    // The long options every program of the host takes.
    if (std::strcmp(word, "--help") == 0) DosExit(ShowUsage());
    if (std::strcmp(word, "--version") == 0) {
      DosPrintf(DOS_STDOUT, "naviko %s\n", NAVIKO_VERSION);
      DosExit(0);
    }
    if ((word[0] == '-' && word[1] != '-') || (word[0] == '/' && !IsHostPath(word))) {
      switch (word[1]) {
        case '?':
        case 'H':
        case 'h':
          DosExit(ShowUsage());
        case 'L':
        case 'l': {
          const char* name = NextWord(count, words, index);
          // A name longer than a DOS path can be is no file name at all.
          if (std::strlen(name) >= kFileNameSize) InvalidOption(name);
          std::strcpy(logFileName, name);
          LoggingOn = 1;
          break;
        }
        case 'P':
        case 'p': {
          const char* name = NextWord(count, words, index);
          DosFile* file = DosOpen(name, "rt");
          if (!file) {
            DosPrintf(DOS_STDERR, "record file %s open error\n\a", name);
            DosExit(ShowUsage());
          }
          RecordFile = file;
          ReplayMode = 1;
          break;
        }
        case 'M':
        case 'm': {
          const char* next = index + 1 < count ? words[index + 1] : nullptr;
          if (!next || next[0] == '@' || (next[0] == '/' && !IsHostPath(next)) || next[0] == '-') {
            DefaultMapInfoName(words[0], mapInfoFileName);
          } else {
            ++index;
            if (std::strlen(next) >= kFileNameSize) InvalidOption(next);
            std::strcpy(mapInfoFileName, next);
          }
          ReadMapInfo(mapInfoFileName);
          break;
        }
        default:
          InvalidOption(word);
      }
    } else if (word[0] == '@') {
      // The table has five slots of 19 characters: a command that does not
      // fit is refused like any word the program cannot take.
      if (commands >= kUserCommandSlots || std::strlen(word) >= kUserCommandSize) InvalidOption(word);
      std::strcpy(UserCommands[commands], word);
      ++commands;
    } else {
      InvalidOption(word);
    }
  }

  UserCommandCount = commands;
  if (UserCommandCount != 0) {
    DosPrintf(DOS_STDOUT, "FOLLOWING %d GPS COMMAND(S) ACCEPT\n", UserCommandCount);
    for (int16_t i = 0; i < UserCommandCount; ++i) {
      for (char* c = UserCommands[i]; *c; ++c) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
      }
      DosPrintf(DOS_STDOUT, "%s\n", UserCommands[i]);
    }
  }
  if (LoggingOn == 1 && ReplayMode == 0) {
    LogFile = DosOpen(logFileName, "at");
    if (!LogFile) {
      DosPrintf(DOS_STDERR, "log file open error\n\a");
      DosExit(ShowUsage());
    }
  } else {
    LoggingOn = 0;
  }
}
