#include "wire/nmea_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>

#include "platform/host/shown_text.h"
#include "wire/nmea_decoder.h"
#include "wire/nmea_record.h"

namespace nmea_bridge {
namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kShortestPaceNs = 115000000;  // 8.7 record lines a second fill 9600 baud
constexpr size_t kReadChunk = 16384;
constexpr size_t kReadBudget = 65536;  // a replayed file's bytes read in one serve at most

void Note(const std::string& message) {
  std::string text = "naviko-sim: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// A path as the bridge's messages show it.
std::string ShownPath(const std::string& path) {
  return path == "-" ? "standard input" : shown_text::Shown(path);
}

constexpr size_t kRateCount = std::size(kSearchRates);

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B4800;
  }
}


enum class Kind { kDevice, kFile, kStream };

// Opens path ("-": standard input, not owned) and tells what it is; a
// device is set to baud unless that is 0 (the search sets it). A terminal
// on standard input is left as it is set.
int OpenSource(const std::string& path, int baud, Kind& kind, bool& owned, std::string& error) {
  int fd = 0;
  owned = path != "-";
  if (owned) {
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = Failure(ShownPath(path));
      return -1;
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = Failure(ShownPath(path));
    if (owned) close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    error = ShownPath(path) + ": is a folder";
    if (owned) close(fd);
    return -1;
  }
  if (isatty(fd)) {
    kind = Kind::kDevice;
    if (owned && baud != kAutoBaud && !MakeRawLine(fd, baud)) {
      error = Failure(ShownPath(path));
      if (owned) close(fd);
      return -1;
    }
  } else {
    kind = S_ISREG(st.st_mode) ? Kind::kFile : Kind::kStream;
  }
  return fd;
}

class NmeaSource : public BridgeSource {
 public:
  NmeaSource(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}
  ~NmeaSource() override { CloseFd(); }

  bool Start(int64_t nowNs, std::string& error) override {
    fd_ = OpenSource(path_, baud_, kind_, owned_, error);
    if (fd_ < 0) return false;
    if (Searches()) BeginSearch(nowNs, 0);
    return true;
  }

  int WaitFd() const override { return kind_ == Kind::kFile || ended_ ? -1 : fd_; }
  short WaitEvents() const override { return POLLIN; }

  int64_t WakeAtNs() const override {
    if (fd_ < 0 && kind_ == Kind::kDevice && !ended_) return reopenAtNs_;
    if (fd_ >= 0 && Searches()) return searching_ ? trialEndsNs_ : lastGoodNs_ + kLostNs;
    if (kind_ != Kind::kFile) return -1;
    if (!held_.empty()) return dueNs_;
    return ended_ ? -1 : 0;
  }

  void Serve(int64_t nowNs, short revents, std::vector<std::string>& lines) override {
    if (kind_ == Kind::kFile) {
      ServeFile(nowNs, lines);
      return;
    }
    if (fd_ < 0) {
      if (nowNs >= reopenAtNs_) Reopen(nowNs);
      return;
    }
    if (revents != 0) ReadSome(nowNs, lines);
    if (fd_ >= 0 && Searches()) KeepRate(nowNs, lines);
  }

  std::string Summary() const override {
    NmeaCounts total = decoder_.Counts();
    total += carried_;
    return "nmea: " + Name() + ": " + DescribeCounts(total);
  }

 private:
  std::string Name() const { return ShownPath(path_); }

  // The device's rate is found here, not named.
  bool Searches() const { return kind_ == Kind::kDevice && owned_ && baud_ == kAutoBaud; }

  void ReadSome(int64_t nowNs, std::vector<std::string>& lines) {
    char buffer[kReadChunk];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    int readError = n < 0 ? errno : 0;
    if (n > 0) {
      std::string_view bytes(buffer, static_cast<size_t>(n));
      if (searching_) {
        TakeTrialBytes(nowNs, bytes, lines);
        return;
      }
      decoder_.Take(bytes, reports_);
      if (decoder_.Counts().sentences != goodSeen_) {
        goodSeen_ = decoder_.Counts().sentences;
        lastGoodNs_ = nowNs;
      }
      TakeReports(lines);
      return;
    }
    if (n < 0 && (readError == EINTR || readError == EAGAIN || readError == EWOULDBLOCK)) return;
    // The end, or the device went away.
    if (kind_ == Kind::kDevice && owned_) {
      LoseDevice(nowNs, n < 0 ? std::strerror(readError) : "hung up", lines);
    } else {
      decoder_.Finish(reports_);
      TakeReports(lines);
      Note("nmea: " + Name() + ": end of input");
      ended_ = true;
      CloseFd();
    }
  }

  // The device went away (or its line cannot be set): what it sent is
  // finished, and it is opened again in a second. A trial's sentences are
  // let go with it.
  void LoseDevice(int64_t nowNs, const std::string& reason, std::vector<std::string>& lines) {
    decoder_.Finish(reports_);
    TakeReports(lines);
    Note("nmea: " + Name() + ": " + reason + "; opening it again once a second");
    CloseFd();
    reopenAtNs_ = nowNs + kSecondNs;
    Relearn();
    searching_ = false;
  }

  // The search for the device's rate, from the rate at kSearchRates[first].
  void BeginSearch(int64_t nowNs, size_t first) {
    searching_ = true;
    trial_ = first % kRateCount;
    trialsLeft_ = kRateCount;
    roundBytes_ = false;
    roundSaid_ = false;
    StartTrial(nowNs);
  }

  void StartTrial(int64_t nowNs) {
    trialDecoder_ = NmeaDecoder();
    trialReports_.clear();
    trialBytes_ = 0;
    extended_ = false;
    trialEndsNs_ = nowNs + kTrialNs;
    // What is waiting came at the rate before: it is let go as the rate is set.
    if (!MakeRawLine(fd_, kSearchRates[trial_], true)) {
      std::string reason = std::strerror(errno);
      std::vector<std::string> none;  // while searching, the decoder in use holds nothing
      LoseDevice(nowNs, reason, none);
    }
  }

  void TakeTrialBytes(int64_t nowNs, std::string_view bytes, std::vector<std::string>& lines) {
    trialBytes_ += bytes.size();
    roundBytes_ = true;
    trialDecoder_.Take(bytes, trialReports_);
    int64_t right = trialDecoder_.Counts().sentences;
    if (right >= 2) {
      Found(nowNs, lines);
    } else if (right == 0 && trialBytes_ >= kTrialBytes) {
      NextTrial(nowNs);  // plenty of bytes and not one sentence: not this rate
    }
  }

  // The trial's rate is the receiver's: its sentences are the first taken.
  void Found(int64_t nowNs, std::vector<std::string>& lines) {
    searching_ = false;
    found_ = trial_;
    int rate = kSearchRates[trial_];
    if (rate != saidRate_) {
      Note("nmea: " + Name() + ": " + std::to_string(rate) + " baud");
      saidRate_ = rate;
    }
    Relearn();
    decoder_ = std::move(trialDecoder_);
    trialDecoder_ = NmeaDecoder();
    reports_ = std::move(trialReports_);
    trialReports_.clear();
    TakeReports(lines);
    goodSeen_ = decoder_.Counts().sentences;
    lastGoodNs_ = nowNs;
  }

  void NextTrial(int64_t nowNs) {
    if (--trialsLeft_ == 0) {
      if (!roundSaid_) {
        std::string tried;
        for (size_t i = 0; i < kRateCount; ++i) {
          tried += (i == 0 ? "" : i + 1 == kRateCount ? " or " : ", ") + std::to_string(kSearchRates[i]);
        }
        Note("nmea: " + Name() + ": " +
             (roundBytes_ ? "no NMEA 0183 sentences at " + tried + " baud"
                          : "nothing has arrived (tried " + tried + " baud)") +
             "; trying again");
        roundSaid_ = true;
      }
      trialsLeft_ = kRateCount;
      roundBytes_ = false;
    }
    trial_ = (trial_ + 1) % kRateCount;
    StartTrial(nowNs);
  }

  // Served with the time: a trial that is over, a rate that has stopped
  // giving sentences.
  void KeepRate(int64_t nowNs, std::vector<std::string>& lines) {
    if (searching_) {
      if (nowNs < trialEndsNs_) return;
      if (trialDecoder_.Counts().sentences == 1 && !extended_) {
        extended_ = true;  // one sentence came: the second may be on its way
        trialEndsNs_ += kTrialNs;
        return;
      }
      NextTrial(nowNs);
      return;
    }
    if (nowNs - lastGoodNs_ < kLostNs) return;
    Note("nmea: " + Name() + ": no sentences for " + std::to_string(kLostNs / kSecondNs) + " s at " +
         std::to_string(kSearchRates[found_]) + " baud; looking for the rate again");
    decoder_.Finish(reports_);
    TakeReports(lines);
    Relearn();
    BeginSearch(nowNs, found_);
  }

  void CloseFd() {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
  }

  // A device that comes back may be another receiver: its cycle is learnt
  // anew, with the counts kept.
  void Relearn() {
    carried_ += decoder_.Counts();
    decoder_ = NmeaDecoder();
  }

  void Reopen(int64_t nowNs) {
    std::string error;
    Kind kind;
    bool owned;
    int fd = OpenSource(path_, baud_, kind, owned, error);
    if (fd < 0) {
      reopenAtNs_ = nowNs + kSecondNs;
      return;
    }
    fd_ = fd;
    kind_ = kind == Kind::kDevice ? Kind::kDevice : Kind::kStream;
    Note("nmea: " + Name() + ": open again");
    if (Searches()) BeginSearch(nowNs, found_);
  }

  void TakeReports(std::vector<std::string>& lines) {
    for (const EpochReport& report : reports_) lines.push_back(maker_.Line(report));
    reports_.clear();
  }

  // A replayed file: one epoch is read ahead and held until it is due.
  void ServeFile(int64_t nowNs, std::vector<std::string>& lines) {
    size_t budget = kReadBudget;
    for (;;) {
      if (!held_.empty()) {
        if (dueNs_ < 0) {
          dueNs_ = sentNs_ < 0 ? nowNs : sentNs_ + FilePaceNs(sentMs_, held_.front().msOfDay);
        }
        if (nowNs < dueNs_) return;
        lines.push_back(maker_.Line(held_.front()));
        sentMs_ = held_.front().msOfDay;
        // Late (the loop was held up): the pace goes on from now.
        sentNs_ = nowNs - dueNs_ < kShortestPaceNs ? dueNs_ : nowNs;
        dueNs_ = -1;
        held_.pop_front();
        continue;
      }
      if (ended_) return;
      size_t lineEnd = pending_.find('\n', position_);
      if (lineEnd == std::string::npos && pending_.size() - position_ > NmeaDecoder::kMaxSentence + 8) {
        lineEnd = pending_.size() - 1;  // no line end in sight: the decoder drops it
      }
      if (lineEnd == std::string::npos) {
        if (budget == 0) return;  // served again at once
        pending_.erase(0, position_);
        position_ = 0;
        char buffer[kReadChunk];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          pending_.append(buffer, static_cast<size_t>(n));
          budget -= std::min(budget, static_cast<size_t>(n));
          continue;
        }
        if (n < 0) Note(Failure("nmea: " + Name()));
        decoder_.Take(std::string_view(pending_).substr(position_), fileReports_);
        decoder_.Finish(fileReports_);
        pending_.clear();
        position_ = 0;
        ended_ = true;
        Note("nmea: " + Name() + ": end of the file");
        CloseFd();
      } else {
        decoder_.Take(std::string_view(pending_).substr(position_, lineEnd + 1 - position_),
                      fileReports_);
        position_ = lineEnd + 1;
      }
      for (EpochReport& report : fileReports_) held_.push_back(std::move(report));
      fileReports_.clear();
    }
  }

  std::string path_;
  int baud_;
  Kind kind_ = Kind::kStream;
  bool owned_ = true;
  int fd_ = -1;
  bool ended_ = false;
  int64_t reopenAtNs_ = -1;
  NmeaDecoder decoder_;
  NmeaCounts carried_;
  RecordMaker maker_;
  std::vector<EpochReport> reports_;

  // A device whose rate is found: the search (a trial at each rate, with a
  // decoder of its own whose sentences are taken only when the rate is the
  // receiver's), then the rate found, watched.
  bool searching_ = false;
  size_t trial_ = 0;       // the rate tried, in kSearchRates
  size_t trialsLeft_ = 0;  // in the round
  int64_t trialEndsNs_ = -1;
  bool extended_ = false;
  size_t trialBytes_ = 0;
  bool roundBytes_ = false;  // something came in this round
  bool roundSaid_ = false;   // a round without a rate was said in this search
  NmeaDecoder trialDecoder_;
  std::vector<EpochReport> trialReports_;
  size_t found_ = 0;  // the rate found, in kSearchRates
  int saidRate_ = 0;
  int64_t goodSeen_ = 0;  // sentences taken at the rate found
  int64_t lastGoodNs_ = 0;

  // A replayed file.
  std::string pending_;
  size_t position_ = 0;
  std::vector<EpochReport> fileReports_;
  std::deque<EpochReport> held_;
  int64_t dueNs_ = -1;
  int64_t sentNs_ = -1;
  std::optional<int> sentMs_;
};

}  // namespace

// Raw bytes in, 8N1 at the rate given, no flow control; the modem lines are
// not waited for.
bool MakeRawLine(int fd, int baud, bool dropInput) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, BaudConstant(baud));
  cfsetospeed(&t, BaudConstant(baud));
  return tcsetattr(fd, dropInput ? TCSAFLUSH : TCSANOW, &t) == 0;
}

int64_t FilePaceNs(std::optional<int> previousMs, std::optional<int> nextMs) {
  if (!previousMs || !nextMs) return kSecondNs;
  int64_t apart = *nextMs - *previousMs;
  if (apart < -43200000) apart += 86400000;  // across midnight
  if (apart <= 0) return kSecondNs;
  return std::clamp<int64_t>(apart * 1000000, kShortestPaceNs, kSecondNs);
}

std::string LineRatesText(const char* word) {
  int rising[kRateCount];
  std::copy(std::begin(kSearchRates), std::end(kSearchRates), rising);
  std::sort(std::begin(rising), std::end(rising));
  std::string text;
  for (size_t i = 0; i < kRateCount; ++i) {
    text += (i == 0 ? "" : i + 1 == kRateCount ? std::string(" ") + word + " " : ", ") + std::to_string(rising[i]);
  }
  return text;
}

bool CheckNmeaSource(const std::string& path, std::string& error) {
  Kind kind;
  bool owned;
  int fd = OpenSource(path, kAutoBaud, kind, owned, error);
  if (fd < 0) return false;
  if (owned) close(fd);
  return true;
}

std::unique_ptr<BridgeSource> MakeNmeaSource(const std::string& path, int baud) {
  return std::make_unique<NmeaSource>(path, baud);
}

}  // namespace nmea_bridge
