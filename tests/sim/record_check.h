// Checks of received lines against the record line layout.
#pragma once

#include <string>

namespace sim_test {

// What is wrong with the first 108 characters of line as a record line
// (columns, digits, codes, satellites); empty when nothing is.
std::string RecordLayoutProblem(const std::string& line);
// The same, and what the simulator's made-up lines keep to besides: a fix
// from four satellites or more, a PDOP from five.
std::string RecordProblem(const std::string& line);

// Latitude and longitude of a record line, decoded as the program does
// (north and east positive).
double RecordLatitude(const std::string& line);
double RecordLongitude(const std::string& line);
int RecordField(const std::string& line, int column, int width);

// Entries of the satellite list that are filled, and those marked "F".
int ListedSatellites(const std::string& line);
int UsedSatellites(const std::string& line);

}  // namespace sim_test
