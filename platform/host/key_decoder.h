// Turns the bytes a host terminal sends for key presses into PC key code
// words (scan code in the high byte, character code in the low byte).
// Pure: it is fed bytes and the time in milliseconds, and hands out keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class KeyDecoder {
 public:
  static constexpr uint16_t kEsc = 0x011b;
  static constexpr uint16_t kF12 = 0x8600;
  static constexpr int kLoneEscMs = 50;
  // A terminal sends a sequence's bytes together: one left unfinished this
  // long was cut off, and is dropped; what comes after it starts afresh.
  static constexpr int kCutOffMs = 1000;

  // Feeds bytes that arrived at nowMs; every whole key goes to emit.
  template <typename Emit>
  void Feed(const uint8_t* bytes, size_t count, int64_t nowMs, Emit&& emit) {
    for (size_t i = 0; i < count; ++i) {
      // An ESC that waited 50 ms was pressed on its own, whatever comes now.
      if (uint16_t esc = Expire(nowMs)) emit(esc);
      uint16_t key = Step(bytes[i], nowMs);
      if (key) emit(key);
      if (flushEsc_) {
        flushEsc_ = false;
        emit(kEsc);
        key = Step(bytes[i], nowMs);  // the byte after the ESC starts afresh
        if (key) emit(key);
      }
    }
  }
  // A lone ESC becomes ESC once nothing has followed it for 50 ms.
  // Returns the key to deliver, or 0.
  uint16_t Expire(int64_t nowMs);
  // Milliseconds until Expire has something to say, or -1.
  int64_t MsUntilExpiry(int64_t nowMs) const;
  // The input has ended: a pending ESC is a key now.
  uint16_t Finish();

  // Whether Ctrl-Z came since the last call: a terminal in raw mode sends it
  // as a byte, and it asks for the program to be stopped (as SIGTSTP).
  bool TakeSuspend() {
    bool asked = suspendAsked_;
    suspendAsked_ = false;
    return asked;
  }

  // The PC code word of a plain character (US layout scan codes).
  static uint16_t CharKey(uint8_t ch);

  // The terminal's answers to the primary device attributes request,
  // "ESC [ ? ... c" (or with the 8-bit CSI), are no keys: they are counted,
  // and the last one is kept for whoever asked, as ESC [ ? ... c.
  uint64_t DeviceAttributesAnswers() const { return answers_; }
  std::string_view DeviceAttributes() const { return std::string_view(answer_, static_cast<size_t>(answerLength_)); }
  // The request has just gone out and ESC may begin its answer: until untilMs
  // (or until an answer comes) a lone ESC waits for what follows it rather
  // than becoming the ESC key after 50 ms.
  void HoldLoneEscUntil(int64_t untilMs) { holdEscUntil_ = untilMs; }

  // The terminal's answers to the status request, "ESC [ 0 n" (or 3 n, or
  // with the 8-bit CSI), are no keys: they are counted.
  uint64_t StatusAnswers() const { return statusAnswers_; }

  // The terminal's answers to graphics attribute requests (XTSMGRAPHICS),
  // "ESC [ ? ... S" (or with the 8-bit CSI), are no keys either: they are
  // kept in the order they came, each as ESC [ ? ... S, until forgotten (what
  // does not fit is dropped).
  std::string_view GraphicsAttributes() const {
    return std::string_view(graphicsAnswers_, static_cast<size_t>(graphicsAnswersLength_));
  }
  void ForgetGraphicsAttributes() { graphicsAnswersLength_ = 0; }

 private:
  uint16_t Step(uint8_t byte, int64_t nowMs);
  uint16_t SequenceKey();
  void StartSequence(char introducer, int64_t nowMs);

  enum class State { Ground, Escape, Csi, Ss3, Utf8 };
  State state_ = State::Ground;
  int64_t escAt_ = 0;
  int64_t holdEscUntil_ = INT64_MIN;
  int64_t seqAt_ = 0;  // when the sequence's last byte came
  bool flushEsc_ = false;
  bool suspendAsked_ = false;
  // The bytes after ESC; long enough for any terminal's attributes answer.
  char seq_[96] = {};
  int seqLength_ = 0;
  uint64_t answers_ = 0;
  uint64_t statusAnswers_ = 0;
  char answer_[sizeof seq_ + 1] = {};
  int answerLength_ = 0;
  char graphicsAnswers_[256] = {};
  int graphicsAnswersLength_ = 0;
  uint32_t utf8_ = 0;
  int utf8Left_ = 0;
};
