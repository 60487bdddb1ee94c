#include "tests/unit/program_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/start_options.h"
#include "control/exit_handler.h"
#include "common/loop_state.h"
#include "geodesy/relative_position.h"
#include "map/map_info.h"
#include "platform/pc.h"
#include "receiver/record_line.h"

RecordBuilder::RecordBuilder()
    : text_("SONY01261219" "0" "012345" "N3540000" "E13945000" "00040" "005" "123" "0000000000000" "C40"
            "A45F0C45F0H45F0K45F0Q45T0a45T0h45F0X45T0" "00000") {}

RecordBuilder& RecordBuilder::Set(int column, const std::string& text) {
  text_.replace(static_cast<size_t>(column), text.size(), text);
  text_.resize(kRecordLength, ' ');
  return *this;
}

RecordBuilder& RecordBuilder::Satellite(int entry, char code, char calcMark) {
  text_[static_cast<size_t>(kSvEntries + kSvEntryWidth * entry)] = code;
  text_[static_cast<size_t>(kSvEntries + kSvEntryWidth * entry + kSvCalcMark)] = calcMark;
  return *this;
}

void RecordBuilder::Load() const {
  std::memset(RecordLine, 0, sizeof RecordLine);
  std::string line = text_.substr(0, kRecordFileRead - 2) + "\n";
  std::memcpy(RecordLine, line.data(), line.size());
}

void ProgramTest::SetUp() {
  static bool started = false;
  if (!started) {
    MachineSettings settings;
    settings.hostStreams = false;
    MachineStart(settings);
    started = true;
  }
  DosPrintf(DOS_STDOUT, "\x1b[2J");
  std::memset(RecordLine, 0, sizeof RecordLine);
  FixTime = {};
  ReceiverHour = 0;
  RecordCounter = 0;
  RelativeLineOff = 0;
  PcTime = {};
  ReplayMode = 0;
  RecordFile = nullptr;
  LoggingOn = 0;
  LogFile = nullptr;
  std::memset(UserCommands, 0, sizeof UserCommands);
  UserCommandCount = 0;
  PositionSums = {};
  ReferenceOrigin = {};
  ForgetRunPlane();
  MapShown = 0;
  MapAvailable = 0;

  char pattern[] = "/tmp/naviko-unit-XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  folder_ = made;
}

void ProgramTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ProgramTest::Row(int row) {
  const uint8_t* cells = MachineConsole().Row(row - 1);
  return std::string(reinterpret_cast<const char*>(cells), ConsoleModel::kColumns);
}

std::string ProgramTest::TempPath(const std::string& name) const { return folder_ + "/" + name; }

void ProgramTest::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(TempPath(name), std::ios::binary);
  out << bytes;
}

std::string ProgramTest::ReadFile(const std::string& name) const {
  std::ifstream in(TempPath(name), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}
