// The command-line walk the track and map tools share: "--name VALUE" or
// "--name=VALUE", short options as "-o VALUE", "--" ending the options, and
// every other word an operand. Exit statuses: 0 success, 1 bad input, 2 bad
// usage.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tool_options {

inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// The version every tool prints for --version, from the build.
#ifdef NAVIKO_VERSION
inline constexpr const char* kVersion = NAVIKO_VERSION;
#else
inline constexpr const char* kVersion = "unknown";
#endif

// "NAME VERSION" on the standard output; the exit status.
inline int PrintVersion(const char* name) {
  std::printf("%s %s\n", name, kVersion);
  return std::fflush(stdout) == 0 ? 0 : kExitBadInput;
}

class Walk {
 public:
  Walk(int argc, char** argv) : words_(argv + 1, argv + argc) {}
  explicit Walk(std::vector<std::string> words) : words_(std::move(words)) {}

  // The next word; false when none is left. After "--" every word is an
  // operand.
  bool Next() {
    if (index_ >= words_.size()) return false;
    word_ = words_[index_++];
    value_.clear();
    hasInlineValue_ = false;
    isOption_ = !operandsOnly_ && word_.size() > 1 && word_[0] == '-';
    if (isOption_ && word_ == "--") {
      operandsOnly_ = true;
      return Next();
    }
    if (isOption_ && word_.compare(0, 2, "--") == 0) {
      size_t equals = word_.find('=');
      if (equals != std::string::npos) {
        value_ = word_.substr(equals + 1);
        word_.resize(equals);
        hasInlineValue_ = true;
      }
    }
    return true;
  }

  bool IsOption() const { return isOption_; }
  const std::string& Word() const { return word_; }
  bool Is(const char* name) const { return isOption_ && word_ == name; }

  // The option's value: after "=" or the next word. False when there is none.
  bool Value(std::string& value) {
    if (hasInlineValue_) {
      value = value_;
      return true;
    }
    if (index_ >= words_.size()) return false;
    value = words_[index_++];
    return true;
  }

 private:
  std::vector<std::string> words_;
  size_t index_ = 0;
  std::string word_, value_;
  bool hasInlineValue_ = false;
  bool isOption_ = false;
  bool operandsOnly_ = false;
};

// A whole decimal integer within [low, high].
inline bool ParseInteger(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// A finite decimal number, the whole text.
inline bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(v == v) || v > 1e300 || v < -1e300) return false;
  value = v;
  return true;
}

}  // namespace tool_options
