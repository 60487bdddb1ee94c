#include "platform/host/key_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/cp437.h"

namespace {

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0a, 0x0b, 0x09, 0x0d, 0x33, 0x0c, 0x34, 0x35,  // ' '-'/'
    0x0b, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x27, 0x27, 0x33, 0x0d, 0x34, 0x35,  // '0'-'?'
    0x03, 0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // '@'-'O'
    0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c, 0x1a, 0x2b, 0x1b, 0x07, 0x0c,  // 'P'-'_'
    0x29, 0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // '`'-'o'
    0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c, 0x1a, 0x2b, 0x1b, 0x29,        // 'p'-'~'
};

struct NamedSequence {
  const char* text;  // the bytes after ESC [ or ESC O
  uint8_t scan;
};

// Cursor and editing keys as VT220 and xterm send them, with F1-F12.
constexpr NamedSequence kSequences[] = {
    {"[A", 0x48}, {"[B", 0x50}, {"[C", 0x4d}, {"[D", 0x4b}, {"[H", 0x47}, {"[F", 0x4f},
    {"OA", 0x48}, {"OB", 0x50}, {"OC", 0x4d}, {"OD", 0x4b}, {"OH", 0x47}, {"OF", 0x4f},
    {"[1~", 0x47}, {"[2~", 0x52}, {"[3~", 0x53}, {"[4~", 0x4f}, {"[5~", 0x49}, {"[6~", 0x51},
    {"[7~", 0x47}, {"[8~", 0x4f},
    {"OP", 0x3b}, {"OQ", 0x3c}, {"OR", 0x3d}, {"OS", 0x3e},
    {"[11~", 0x3b}, {"[12~", 0x3c}, {"[13~", 0x3d}, {"[14~", 0x3e}, {"[15~", 0x3f},
    {"[17~", 0x40}, {"[18~", 0x41}, {"[19~", 0x42}, {"[20~", 0x43}, {"[21~", 0x44},
    {"[23~", 0x85}, {"[24~", 0x86},
    {"[[A", 0x3b}, {"[[B", 0x3c}, {"[[C", 0x3d}, {"[[D", 0x3e}, {"[[E", 0x3f},
};

}  // namespace

uint16_t KeyDecoder::CharKey(uint8_t ch) {
  switch (ch) {
    case 0x1b: return kEsc;
    case '\r': return 0x1c0d;
    case '\n': return 0x1c0a;
    case '\t': return 0x0f09;
    case 0x08: return 0x0e08;
    case 0x7f: return 0x0e08;  // the terminal's backspace is the PC's
    case 0x00: return 0x0300;  // Ctrl-@: character code 0, scan code of "2"
    default: break;
  }
  if (ch >= 0x20 && ch <= 0x7e) return static_cast<uint16_t>(kScan[ch - 0x20] << 8 | ch);
  if (ch < 0x20) {
    // Ctrl-A .. Ctrl-Z and the rest: the scan code of the letter key.
    uint8_t letter = static_cast<uint8_t>(ch + 0x40);
    uint8_t scan = (letter >= 0x40 && letter <= 0x5f) ? kScan[letter - 0x20] : 0;
    return static_cast<uint16_t>(scan << 8 | ch);
  }
  return ch;  // code page 437 characters have no key of their own
}

uint16_t KeyDecoder::SequenceKey() {
  if (seqLength_ > 2 && seq_[0] == '[' && seq_[1] == '?' && seq_[seqLength_ - 1] == 'c') {
    // The answer to the device attributes request.
    answer_[0] = '\x1b';
    std::memcpy(answer_ + 1, seq_, static_cast<size_t>(seqLength_));
    answerLength_ = seqLength_ + 1;
    ++answers_;
    holdEscUntil_ = INT64_MIN;
    return 0;
  }
  if (seqLength_ > 2 && seq_[0] == '[' && seq_[1] == '?' && seq_[seqLength_ - 1] == 'S') {
    // An answer to a graphics attribute request, kept whole or not at all.
    if (graphicsAnswersLength_ + 1 + seqLength_ <= static_cast<int>(sizeof graphicsAnswers_)) {
      graphicsAnswers_[graphicsAnswersLength_] = '\x1b';
      std::memcpy(graphicsAnswers_ + graphicsAnswersLength_ + 1, seq_, static_cast<size_t>(seqLength_));
      graphicsAnswersLength_ += 1 + seqLength_;
    }
    return 0;
  }
  if (seqLength_ > 2 && seq_[0] == '[' && seq_[seqLength_ - 1] == 'n' &&
      std::all_of(seq_ + 1, seq_ + seqLength_ - 1, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    // The answer to the status request.
    ++statusAnswers_;
    return 0;
  }
  for (const NamedSequence& s : kSequences) {
    if (std::strlen(s.text) == static_cast<size_t>(seqLength_) &&
        std::memcmp(s.text, seq_, seqLength_) == 0) {
      return static_cast<uint16_t>(s.scan << 8);
    }
  }
  // Modified cursor keys (ESC [ 1 ; 5 A and the like): their final letter decides.
  if (seqLength_ > 2 && seq_[0] == '[') {
    switch (seq_[seqLength_ - 1]) {
      case 'A': return 0x4800;
      case 'B': return 0x5000;
      case 'C': return 0x4d00;
      case 'D': return 0x4b00;
      case 'H': return 0x4700;
      case 'F': return 0x4f00;
      default: break;
    }
  }
  return 0;  // replies and sequences without a PC key are dropped
}

void KeyDecoder::StartSequence(char introducer, int64_t nowMs) {
  state_ = introducer == '[' ? State::Csi : State::Ss3;
  seq_[0] = introducer;
  seqLength_ = 1;
  seqAt_ = nowMs;
}

uint16_t KeyDecoder::Step(uint8_t byte, int64_t nowMs) {
  switch (state_) {
    case State::Ground:
      if (byte == 0x1b) {
        state_ = State::Escape;
        escAt_ = nowMs;
        return 0;
      }
      if (byte == 0x03) return kEsc;  // Ctrl-C ends the program wherever ESC does
      if (byte == 0x1a) {
        // Ctrl-Z is no key: it stops the program, as in any terminal program.
        suspendAsked_ = true;
        return 0;
      }
      if (byte == 0x9b) {
        // CSI as one byte, as terminals set for 8-bit controls answer; no
        // UTF-8 character starts with it.
        StartSequence('[', nowMs);
        return 0;
      }
      if (byte >= 0xc2 && byte <= 0xf4) {
        state_ = State::Utf8;
        utf8Left_ = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
        utf8_ = byte & (0x3f >> utf8Left_);
        return 0;
      }
      if (byte >= 0x80) return 0;  // a stray continuation byte
      return CharKey(byte);
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        StartSequence(static_cast<char>(byte), nowMs);
        return 0;
      }
      state_ = State::Ground;
      if (byte == 0x1b) {
        // ESC ESC: the first one was pressed on its own.
        state_ = State::Escape;
        escAt_ = nowMs;
        return kEsc;
      }
      if (byte >= 0x20 && byte <= 0x7e) {
        // Alt with a key: character code 0 and the key's scan code.
        return static_cast<uint16_t>(CharKey(byte) & 0xff00);
      }
      flushEsc_ = true;  // ESC, then this byte on its own
      return 0;
    case State::Ss3:
    case State::Csi:
      if (byte < 0x20 || byte > 0x7e || (state_ == State::Ss3 && byte < 0x40) || nowMs - seqAt_ >= kCutOffMs) {
        // A cut-off sequence: it is dropped, and the byte counts on its own
        // (an ESC starts afresh, Ctrl-C is still ESC).
        state_ = State::Ground;
        return Step(byte, nowMs);
      }
      seqAt_ = nowMs;
      if (seqLength_ < static_cast<int>(sizeof seq_)) seq_[seqLength_++] = static_cast<char>(byte);
      if (state_ == State::Ss3) {
        state_ = State::Ground;
        return SequenceKey();
      }
      if (seqLength_ == 2 && byte == '[') return 0;  // Linux console F1-F5: ESC [ [ A
      if (byte >= 0x40) {
        state_ = State::Ground;
        return SequenceKey();
      }
      return 0;
    case State::Utf8:
      if ((byte & 0xc0) != 0x80) {
        state_ = State::Ground;
        return Step(byte, nowMs);
      }
      utf8_ = utf8_ << 6 | (byte & 0x3f);
      if (--utf8Left_ > 0) return 0;
      state_ = State::Ground;
      if (utf8_ == 0x9b) {
        // The 8-bit CSI written as a UTF-8 character.
        StartSequence('[', nowMs);
        return 0;
      }
      for (int i = 0; i < 128; ++i) {
        if (kCp437[0x80 + i] == utf8_) return static_cast<uint16_t>(0x80 + i);
      }
      return 0;
  }
  return 0;
}

uint16_t KeyDecoder::Expire(int64_t nowMs) {
  if (state_ == State::Escape && nowMs - escAt_ >= kLoneEscMs && nowMs >= holdEscUntil_) {
    state_ = State::Ground;
    return kEsc;
  }
  return 0;
}

int64_t KeyDecoder::MsUntilExpiry(int64_t nowMs) const {
  if (state_ != State::Escape) return -1;
  int64_t left = std::max(escAt_ + kLoneEscMs, holdEscUntil_) - nowMs;
  return left < 0 ? 0 : left;
}

uint16_t KeyDecoder::Finish() {
  if (state_ == State::Escape) {
    state_ = State::Ground;
    return kEsc;
  }
  state_ = State::Ground;
  return 0;
}
