#include "tests/sim/record_check.h"

#include <cctype>
#include <set>

namespace sim_test {
namespace {

constexpr int kLength = 108;

bool Digits(const std::string& line, int column, int width) {
  for (int i = column; i < column + width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

bool SatelliteLetter(char c) { return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'h'); }

std::string Entry(const std::string& line, int k) { return line.substr(63 + 5 * k, 5); }

}  // namespace

int RecordField(const std::string& line, int column, int width) {
  return std::stoi(line.substr(column, width));
}

std::string RecordLayoutProblem(const std::string& line) {
  if (line.size() < kLength) return "shorter than 108 characters";
  struct Digit {
    int column, width;
    const char* field;
  };
  static constexpr Digit kDigits[] = {
      {4, 2, "columns 4-5"}, {6, 6, "date"},       {13, 6, "time"},
      {20, 7, "latitude"},   {28, 8, "longitude"}, {41, 3, "velocity"},
      {44, 3, "direction"},
  };
  if (line.compare(0, 4, "SONY") != 0) return "no \"SONY\" in columns 0-3";
  for (const Digit& d : kDigits) {
    if (!Digits(line, d.column, d.width)) return std::string(d.field) + " is not all digits";
  }
  if (line[12] != '0') return "time system is not the UTC digit";
  if (RecordField(line, 13, 2) > 23 || RecordField(line, 15, 2) > 59 ||
      RecordField(line, 17, 2) > 59)
    return "time out of range";
  if (RecordField(line, 22, 2) > 59 || RecordField(line, 24, 2) > 59) return "latitude minutes";
  if (RecordField(line, 31, 2) > 59 || RecordField(line, 33, 2) > 59) return "longitude minutes";
  if (line[19] != 'N' && line[19] != 'S' && line[19] != ' ') return "latitude hemisphere";
  if (line[27] != 'E' && line[27] != 'W') return "longitude hemisphere";
  if (!(line[36] == '-' ? Digits(line, 37, 4) : Digits(line, 36, 5))) return "altitude";
  if (RecordField(line, 44, 3) > 359) return "direction above 359";
  if (line.compare(47, 13, " 000 000 0000") != 0) return "columns 47-59";
  if (line[60] < '@' || line[60] > 'P') return "DOP code";
  if (line[61] != '3' && line[61] != '4') return "DOP kind";
  if (line[62] != ' ') return "column 62";
  std::set<char> codes;
  bool idle = false;
  for (int k = 0; k < 8; ++k) {
    std::string e = Entry(line, k);
    if (e == "@00S ") {
      idle = true;
      continue;
    }
    if (idle) return "a satellite after an idle channel";
    if (!SatelliteLetter(e[0]) || !Digits(e, 1, 2) || (e[3] != 'F' && e[3] != 'T') ||
        e[4] != ' ')
      return "satellite entry \"" + e + "\"";
    if (!codes.insert(e[0]).second) return "satellite listed twice";
  }
  if (line.compare(103, 5, " 0000") != 0) return "columns 103-107";
  if (line[19] == ' ' && (UsedSatellites(line) != 0 || line.compare(60, 2, "P3") != 0)) {
    return "a line without a fix uses satellites";
  }
  return "";
}

std::string RecordProblem(const std::string& line) {
  std::string problem = RecordLayoutProblem(line);
  if (!problem.empty()) return problem;
  int used = UsedSatellites(line);
  if (line[19] != ' ') {
    if (used < 4) return "a fix from fewer than four satellites";
    if ((line[61] == '4') != (used >= 5)) return "DOP kind does not follow the satellites used";
  }
  return "";
}

namespace {

double Angle(const std::string& line, int column, int degreeWidth) {
  int degrees = RecordField(line, column, degreeWidth);
  int minutes = RecordField(line, column + degreeWidth, 2);
  int tenths = RecordField(line, column + degreeWidth + 2, 3);
  return degrees + minutes / 60.0 + tenths / 36000.0;
}

}  // namespace

double RecordLatitude(const std::string& line) {
  double value = Angle(line, 20, 2);
  return line[19] == 'N' ? value : -value;
}

double RecordLongitude(const std::string& line) {
  double value = Angle(line, 28, 3);
  return line[27] == 'E' ? value : -value;
}

int ListedSatellites(const std::string& line) {
  int count = 0;
  for (int k = 0; k < 8; ++k) count += Entry(line, k) != "@00S " ? 1 : 0;
  return count;
}

int UsedSatellites(const std::string& line) {
  int count = 0;
  for (int k = 0; k < 8; ++k) count += line[66 + 5 * k] == 'F' ? 1 : 0;
  return count;
}

}  // namespace sim_test
