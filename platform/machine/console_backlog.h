// The console as the machine keeps it: the model of its cells, and the bytes
// written to it that the model has not taken yet. A program writes its
// screen in many small pieces; they reach the model together, when somebody
// looks at it (a frame, a screenshot, graphics text) or when the backlog is
// full, and the model ends up exactly as if it had taken each piece at once.
//
// The machine asks after every pass of the program's loop whether the pass
// changed the screen (EndPass). A program that draws its screen the same way
// each pass writes the same bytes each time but for the characters of its
// fields: such a pass is told from its bytes alone, against the pass before
// it, and never taken by the model at all when a later pass of the same
// shape rewrites every cell it wrote before anybody looks. The model learns
// a pass's shape by taking it (ConsoleModel::WriteLearning).
//
// For a pipe or a file the same bytes are also the host's: kept for the
// host, they stay until it takes them (TakeHostBytes), so that each byte is
// copied once on its way to both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/devices/console_model.h"

class ConsoleBacklog {
 public:
  static constexpr size_t kSize = 256 * 1024;

  void KeepForHost(bool keep) {
    CloseWindow();
    CatchUp();
    keepForHost_ = keep;
    Restart();  // what was written before is not the host's
  }
  bool KeptForHost() const { return keepForHost_; }

  // Room for count bytes at the end of the backlog (null when there is not
  // that much room: the caller lets the host take what is kept, or writes
  // another way). Commit says how many were written there.
  char* Room(size_t count) {
    CloseWindow();
    if (count > kSize - length_) [[unlikely]] {
      if (keepForHost_) return nullptr;
      CatchUp();
      Restart();
      if (count > kSize - length_) return nullptr;
    }
    return buffer_ + length_;
  }
  void Commit(size_t count) {
    CloseWindow();
    length_ += count;
  }

  // A window onto the end of the backlog that a writer fills by itself:
  // the bytes from at on are the backlog's, at moves as they are written.
  // It closes (both null) when the backlog is next used any other way.
  void OpenWindow(char*& at, char*& end) {
    CloseWindow();
    windowAt_ = &at;
    windowEnd_ = &end;
    at = buffer_ + length_;
    end = buffer_ + kSize;
  }
  void CloseWindow() {
    if (!windowAt_) [[likely]] return;
    length_ = static_cast<size_t>(*windowAt_ - buffer_);
    *windowAt_ = *windowEnd_ = nullptr;
    windowAt_ = windowEnd_ = nullptr;
  }

  // The model, with everything written so far, to look at.
  ConsoleModel& Model() {
    CloseWindow();
    CatchUp();
    return model_;
  }
  // The same, for a caller that changes it other than by bytes (a mode
  // change clears it): the pass now open is then told by the model's count.
  ConsoleModel& ModelToChange() {
    CloseWindow();
    CatchUp();
    if (!openTaken_) {
      startChanges_ = model_.ChangeCount();
      openTaken_ = true;
    }
    shaped_ = false;
    return model_;
  }

  // The pass of the program's loop that was open ends: true when it changed
  // a cell (as the model's change count would tell, had it taken the pass).
  bool EndPass() {
    CloseWindow();
    size_t count = length_ - passStart_;
    bool changed;
    if (openTaken_) {
      // Taken already (a frame came, say): the model's count tells. Its
      // bytes may still stand for the next pass's.
      CatchUp();
      changed = model_.ChangeCount() != startChanges_;
      bool differ = false;
      shaped_ = shaped_ && count == passStart_ - shapeStart_ && !model_.TracksWritten() &&
                SameShape(buffer_ + shapeStart_, buffer_ + passStart_, count, differ);
      shapeStart_ = passStart_;
    } else if (count == 0) {
      return false;  // nothing written: the pass before stays the one to compare with
    } else if (bool differ = false; shaped_ && count == passStart_ - shapeStart_ && !model_.TracksWritten() &&
                                    SameShape(buffer_ + shapeStart_, buffer_ + passStart_, count, differ)) {
      // Left for the model: the pass writes the cells the one before wrote.
      ++skipped_;
      skippedChanges_ += differ;
      changed = differ;
      shapeStart_ = passStart_;
    } else {
      // Taken by the model: a shape met before, from where the cursor is,
      // without learning it again; another shape learned.
      const Kept* kept = KeptLike(buffer_ + passStart_, count);
      TakeSkipped();
      uint64_t before = model_.ChangeCount();
      if (kept) {
        if (!model_.Apply(kept->shape, buffer_ + passStart_)) model_.Write(buffer_ + passStart_, count);
        shape_ = kept->shape;
        shaped_ = true;
      } else if (count <= ConsoleModel::kMaxShapeBytes) {
        model_.WriteLearning(buffer_ + passStart_, count, shape_);
        shaped_ = shape_.repeatable;
        if (shaped_) Keep(buffer_ + passStart_, count);
      } else {
        model_.Write(buffer_ + passStart_, count);
        shaped_ = false;
      }
      taken_ = length_;
      changed = model_.ChangeCount() != before;
      shapeStart_ = passStart_;
    }
    passStart_ = length_;
    openTaken_ = false;
    return changed;
  }

  // The bytes kept for the host since it last took them; the model has
  // taken them first.
  const char* HostBytes() {
    CloseWindow();
    return buffer_ + hostFrom_;
  }
  size_t HostLength() {
    CloseWindow();
    return keepForHost_ ? length_ - hostFrom_ : 0;
  }
  void TakeHostBytes() {
    CloseWindow();
    CatchUp();
    Restart();
  }

 private:
  // Passes left for the model: only the last, which rewrites every cell the
  // others wrote, is taken; the others' bells and changes are counted.
  void TakeSkipped() {
    if (skipped_ == 0) return;
    if (!model_.Apply(shape_, buffer_ + shapeStart_)) model_.Write(buffer_ + shapeStart_, passStart_ - shapeStart_);
    model_.AddSkipped(shape_.bells * (skipped_ - 1), skippedChanges_);
    skipped_ = 0;
    skippedChanges_ = 0;
    taken_ = passStart_;
  }

  void CatchUp() {
    TakeSkipped();
    if (taken_ == length_) return;
    if (!openTaken_) {
      startChanges_ = model_.ChangeCount();
      openTaken_ = true;
    }
    model_.Write(buffer_ + taken_, length_ - taken_);
    taken_ = length_;
  }

  // The backlog starts again once the model has taken everything: empty,
  // but for the pass to compare the next one with (and what is written of
  // the open one), which the host has had.
  void Restart() {
    size_t keep = length_ - shapeStart_;
    if (shaped_ && keep <= 2 * ConsoleModel::kMaxShapeBytes) {
      std::memmove(buffer_, buffer_ + shapeStart_, keep);
      passStart_ -= shapeStart_;
      shapeStart_ = 0;
      length_ = taken_ = hostFrom_ = keep;
    } else {
      length_ = taken_ = passStart_ = hostFrom_ = 0;
      shaped_ = false;
    }
  }

  // Passes of the shapes learned last, to tell a shape that comes back (a
  // receiver's satellites come and go) without learning it again.
  static constexpr int kKept = 8;
  static constexpr size_t kKeptBytes = 1024;
  struct Kept {
    ConsoleModel::Shape shape;
    size_t count = 0;
    char bytes[kKeptBytes];
  };

  void Keep(const char* bytes, size_t count) {
    if (count > kKeptBytes || model_.TracksWritten()) return;
    Kept& k = kept_[keptNext_];
    keptNext_ = (keptNext_ + 1) % kKept;
    k.shape = shape_;
    k.count = count;
    std::memcpy(k.bytes, bytes, count);
  }

  // A kept pass whose shape the count bytes at now have, from where the
  // cursor is when they begin; null when none.
  const Kept* KeptLike(const char* now, size_t count) const {
    if (count > kKeptBytes || model_.TracksWritten()) return nullptr;
    // With passes left for the model the cursor is where the last of them
    // began (and ended); without, the model has taken everything.
    if (skipped_ == 0 && taken_ != passStart_) return nullptr;
    int row = skipped_ ? shape_.startRow : model_.CursorRow();
    int column = skipped_ ? shape_.startColumn : model_.CursorColumn();
    for (const Kept& k : kept_) {
      bool differ = false;
      if (k.count == count && k.shape.startRow == row && k.shape.startColumn == column &&
          SameShape(k.shape, k.bytes, now, count, differ)) {
        return &k;
      }
    }
    return nullptr;
  }

  bool SameShape(const char* before, const char* now, size_t count, bool& differ) const {
    return SameShape(shape_, before, now, count, differ);
  }

  // Whether now (count bytes) has the shape of before: the same bytes but
  // for characters of text runs that are characters again. differ: some
  // byte is not the same.
  static bool SameShape(const ConsoleModel::Shape& shape, const char* before, const char* now, size_t count,
                        bool& differ) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(before);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(now);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i thirteen = _mm_set1_epi8(0x0d);
    const __m128i escape = _mm_set1_epi8(0x1b);
    // Sixteen bytes from at, whose bytes of text are the bits text.
    auto block = [&](size_t at, unsigned text) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xffff;
      if (other == 0) return true;
      // Where they differ, both were characters before and are now: no
      // control byte (nor any byte below 0Eh) in the new ones.
      __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(y, thirteen), y);
      unsigned marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(y, escape))));
      if ((other & ~text) || (other & marked)) return false;
      differ = true;
      return true;
    };
    for (; i + 16 <= count; i += 16) {
      if (!block(i, shape.text[i / 16])) return false;
    }
    if (i < count && count >= 16) {
      // The last bytes as the sixteen that end the pass, over some already
      // looked at.
      size_t at = count - 16;
      uint32_t pair = shape.text[at / 16] | static_cast<uint32_t>(shape.text[at / 16 + 1]) << 16;
      return block(at, (pair >> (at % 16)) & 0xffff);
    }
#endif
    for (; i < count; ++i) {
      if (a[i] == b[i]) continue;
      if (!(shape.text[i / 16] & (1u << (i % 16))) || b[i] <= 0x0d || b[i] == 0x1b) return false;
      differ = true;
    }
    return true;
  }


  ConsoleModel model_;
  char** windowAt_ = nullptr;
  char** windowEnd_ = nullptr;
  bool keepForHost_ = false;
  size_t taken_ = 0;      // the model has taken the bytes up to here (or counts them as skipped)
  size_t length_ = 0;
  size_t hostFrom_ = 0;   // the host has had the bytes before this
  size_t passStart_ = 0;  // where the open pass began
  // The model took some of the open pass (or was changed other than by
  // bytes during it); its change count was startChanges_ as the pass began.
  bool openTaken_ = false;
  uint64_t startChanges_ = 0;
  // The pass before the open one, from shapeStart_ to passStart_, has
  // shape_ (when shaped_); the last skipped_ passes before the open one,
  // skippedChanges_ of which changed a cell, are of that shape and not yet
  // taken.
  ConsoleModel::Shape shape_;
  bool shaped_ = false;
  size_t shapeStart_ = 0;
  Kept kept_[kKept];
  int keptNext_ = 0;
  uint64_t skipped_ = 0;
  uint64_t skippedChanges_ = 0;
  char buffer_[kSize];
};
