// The record files the simulator replays: read whole, record lines only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace receiver_sim {

// The largest record file a replay takes: about a week of lines at one a
// second, all held in memory.
inline constexpr int64_t kMaxReplayBytes = int64_t{64} << 20;

// Reads the record lines of a record file: the lines that begin with
// "SONY", without their line ends. False, with a message, when the file
// cannot be read, is a folder or no regular file (a device such as
// /dev/zero, a pipe), is longer than kMaxReplayBytes, or holds no record
// line.
bool ReadRecordFile(const std::string& path, std::vector<std::string>& lines,
                    std::string& error);

}  // namespace receiver_sim
