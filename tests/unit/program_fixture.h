// What the unit tests of the program's code share: the machine without host
// streams (its console model is the screen), a clean program state, and
// record lines put together field by field.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"

// A record line of 108 characters, every field filled: a valid fix at
// 35 40' 00.0" N, 139 45' 00.0" E, 40 m, with eight satellites of which the
// entries 0, 1, 2, 3 and 6 are used. Fields are replaced with Set.
class RecordBuilder {
 public:
  RecordBuilder();
  RecordBuilder& Set(int column, const std::string& text);
  RecordBuilder& Satellite(int entry, char code, char calcMark);
  const std::string& Text() const { return text_; }
  // Puts the line into RecordLine as a record file read leaves it.
  void Load() const;

 private:
  std::string text_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Row r (1-based) of the console, 80 characters.
  static std::string Row(int row);
  static int CursorRow() { return MachineConsole().CursorRow() + 1; }
  static int CursorColumn() { return MachineConsole().CursorColumn() + 1; }
  // A file in the test's own temporary folder.
  std::string TempPath(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;

 private:
  std::string folder_;
};
