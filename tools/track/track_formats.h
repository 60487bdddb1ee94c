// The track formats naviko-export writes: GPX 1.1, KML 2.2 and CSV. Each
// writer takes the fixes as they are read, one segment per record file, and
// holds no more of them than its format needs at the end (KML: the first
// and last fix).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/track/record_track.h"

namespace track_formats {

enum class Format { kGpx, kKml, kCsv };

bool ParseFormat(const std::string& text, Format& format);

class TrackWriter {
 public:
  virtual ~TrackWriter() = default;
  virtual void Begin() = 0;
  // A segment: the fixes of one record file, named after it.
  virtual void BeginSegment(const std::string& name) = 0;
  virtual void Fix(const record_track::TrackFix& fix) = 0;
  virtual void EndSegment() = 0;
  virtual void End() = 0;
};

// A writer of format into out (which stays open). The track's name is
// title.
std::unique_ptr<TrackWriter> MakeWriter(Format format, std::FILE* out, const std::string& title);

// Text for XML character data and attribute values: markup characters
// escaped, anything that is not well-formed UTF-8 or is a control character
// XML does not allow written as "?".
std::string XmlText(const std::string& text);

}  // namespace track_formats
