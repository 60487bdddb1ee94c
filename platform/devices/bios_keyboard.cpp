/*
 * Passes keys through a ring: Push writes at tail_, Take reads at head_, both wrapping after slot
 * 15.
 */
#include "platform/devices/bios_keyboard.h"

bool BiosKeyboard::Push(uint16_t key) {
  int next = (tail_ + 1) % kSlots;
  if (next == head_) return false;
  buffer_[tail_] = key;
  tail_ = next;
  return true;
}

uint16_t BiosKeyboard::Take() {
  if (head_ == tail_) return 0;
  uint16_t key = buffer_[head_];
  head_ = (head_ + 1) % kSlots;
  return key;
}
