// Turns the bytes a host terminal sends for key presses into PC key code
// words (scan code in the high byte, character code in the low byte).
// Pure: it is fed bytes and the time in milliseconds, and hands out keys.
#pragma once

#include <cstddef>
#include <cstdint>

class KeyDecoder {
 public:
  static constexpr uint16_t kEsc = 0x011b;
  static constexpr uint16_t kF12 = 0x8600;
  static constexpr int kLoneEscMs = 50;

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

  // The PC code word of a plain character (US layout scan codes).
  static uint16_t CharKey(uint8_t ch);

 private:
  uint16_t Step(uint8_t byte, int64_t nowMs);
  uint16_t SequenceKey() const;

  enum class State { Ground, Escape, Csi, Ss3, Utf8 };
  State state_ = State::Ground;
  int64_t escAt_ = 0;
  bool flushEsc_ = false;
  char seq_[16] = {};
  int seqLength_ = 0;
  uint32_t utf8_ = 0;
  int utf8Left_ = 0;
};
