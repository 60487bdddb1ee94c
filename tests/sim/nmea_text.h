// NMEA 0183 text for the bridge's tests: sentences with their checksums
// computed here, and a receiver's cycle of them for one epoch.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace nmea_text {

// "$" body "*hh" CR LF, hh the exclusive or of the body's characters.
inline std::string Sentence(std::string_view body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + std::string(body) + tail;
}

inline std::string Sentences(const std::vector<std::string>& bodies) {
  std::string text;
  for (const std::string& body : bodies) text += Sentence(body);
  return text;
}

// hhmmss of 03:15:00 plus seconds, with a fraction when asked.
inline std::string TimeField(int seconds, const char* fraction = ".00") {
  char text[24];
  std::snprintf(text, sizeof text, "%02d%02d%02d%s", 3 + seconds / 3600, 15 + seconds / 60 % 60,
                seconds % 60, fraction);
  return text;
}

// One epoch as a GPS receiver sends it, at 03:15:00 + seconds UTC on
// 12 June 2025: 35 40 00.0 N 139 45 00.0 E, 40.2 m above MSL, 6.5 knots
// (12 km/h) towards 270, a 3D fix with PDOP 2.1 (code "C", 3) from
// satellites 2, 13 and 23; 5 and 25 tracked, 32 in view without a signal.
inline std::vector<std::string> GpsEpoch(int seconds) {
  std::string t = TimeField(seconds);
  return {
      "GPGGA," + t + ",3540.0000,N,13945.0000,E,1,08,1.1,40.2,M,39.1,M,,",
      "GPGSA,A,3,02,13,23,,,,,,,,,,2.1,1.1,1.8",
      "GPGSV,2,1,06,02,45,100,40,13,30,200,35,23,60,300,44,05,10,050,20",
      "GPGSV,2,2,06,25,20,120,25,32,05,010,",
      "GPRMC," + t + ",A,3540.0000,N,13945.0000,E,6.5,270.0,120625,,,A",
  };
}

}  // namespace nmea_text
