// The BIOS keyboard buffer: 16 words at 0040:001E, of which 15 can hold keys
// (one slot stays empty to tell a full ring from an empty one).
#pragma once

#include <cstdint>

class BiosKeyboard {
 public:
  static constexpr int kSlots = 16;

  // A key the keyboard handler has decoded; dropped when the buffer is full,
  // as the BIOS does (it beeps instead).
  bool Push(uint16_t key);
  // Function 01h: the next key without taking it, or 0.
  uint16_t Peek() const { return head_ == tail_ ? 0 : buffer_[head_]; }
  // Function 00h once a key is there.
  uint16_t Take();
  bool Empty() const { return head_ == tail_; }
  void Clear() { head_ = tail_ = 0; }

 private:
  uint16_t buffer_[kSlots] = {};
  int head_ = 0;
  int tail_ = 0;
};
