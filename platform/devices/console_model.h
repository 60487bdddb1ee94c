// The 80 x 25 DOS console: a screen of character cells and a cursor, driven by
// the bytes the program writes. It knows nothing of the host terminal; a
// presenter reads its cells and draws them.
#pragma once

#include <cstddef>
#include <cstdint>

class ConsoleModel {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  ConsoleModel();

  // Interprets the bytes: printable characters, CR, LF, BS, BEL, TAB and the
  // sequences ESC [ 2 J and ESC [ row ; col H. Other escape sequences are
  // taken whole and ignored.
  void Write(const char* bytes, size_t count);

  uint8_t Cell(int row, int column) const { return cells_[row][column]; }
  const uint8_t* Row(int row) const { return cells_[row]; }
  int CursorRow() const { return cursorRow_; }        // 0-based
  int CursorColumn() const { return cursorColumn_; }  // 0-based

  // Counters the machine reads to learn what happened since it last looked
  // (the change count grows with every change, by how much is its own affair).
  uint64_t ChangeCount() const { return changes_; }
  uint64_t ClearCount() const { return clears_; }
  uint64_t BellCount() const { return bells_; }
  // Rows written since the presenter last took them (bit r for row r).
  uint32_t TakeDirtyRows() {
    uint32_t rows = dirtyRows_;
    dirtyRows_ = 0;
    return rows;
  }
  uint64_t ScrollCount() const { return scrolls_; }
  // Cells written since ForgetWritten, whatever they held before (the BIOS
  // draws exactly these in graphics mode): bit r of WrittenRows for row r,
  // and per row a flag for each column. Kept only while TrackWritten is on.
  void TrackWritten(bool on);
  bool TracksWritten() const { return trackWritten_; }
  uint32_t WrittenRows() const { return writtenRows_; }
  const uint8_t* WrittenCells(int row) const { return written_[row]; }
  void ForgetWritten();

  // What a piece of bytes did, learned as they were taken (WriteLearning),
  // so that a later piece of the same shape can be told from its bytes
  // alone: a piece that equals this one except in bytes that were
  // characters of text runs (and are still characters) writes exactly the
  // same cells and moves the cursor the same way.
  static constexpr size_t kMaxShapeBytes = 4096;
  struct Shape {
    // The piece may stand for others of its shape: it began and ended in
    // plain text with the cursor where it began, wrote no cell twice, did
    // not clear or scroll the screen, and written cells were not tracked.
    // Then a piece of the same shape that follows it rewrites every cell it
    // wrote, and changes a cell exactly where its bytes differ.
    bool repeatable = false;
    uint64_t bells = 0;
    // Where the cursor was as the piece began.
    int startRow = 0, startColumn = 0;
    // What the piece did to the cells, so that another of its shape can be
    // taken without reading its bytes again (Apply): each run of cells it
    // wrote, from its bytes or blank (kPlanBlank), in the order written.
    // planned: the runs are all there.
    static constexpr int kPlanRuns = 48;
    static constexpr uint16_t kPlanBlank = 0xffff;
    struct Run {
      uint16_t byteAt;
      uint8_t row, column, count;
    };
    bool planned = false;
    int runCount = 0;
    Run runs[kPlanRuns];
    // Bit i of text[k]: byte 16k + i was a character of a text run.
    uint16_t text[kMaxShapeBytes / 16] = {};
  };
  // Write, learning the bytes' shape (at most kMaxShapeBytes of them).
  void WriteLearning(const char* bytes, size_t count, Shape& shape);
  // Takes bytes of a planned, repeatable shape as Write would, from the
  // runs the shape keeps; false (nothing taken) when the model is not where
  // the shape began.
  bool Apply(const Shape& shape, const char* bytes);
  // Pieces of a learned shape that were never taken, because one of the same
  // shape that came later wrote every cell they wrote: their bells, and a
  // count of those that changed the screen.
  void AddSkipped(uint64_t bells, uint64_t changes) {
    bells_ += bells;
    changes_ += changes;
  }

 private:
  void Put(uint8_t ch);
  // Characters without a control meaning, as Put one by one would write them.
  void PutRun(const uint8_t* run, size_t count);
  void LineFeed();
  void Clear();
  void NoteAllWritten();
  void StartSequence();
  bool TakeParameterByte(uint8_t ch);
  void EndSequence(uint8_t final);

  uint8_t cells_[kRows][kColumns];
  int cursorRow_ = 0;
  int cursorColumn_ = 0;

  // Escape sequence parser state.
  enum class Parse { Text, Escape, EscapeIntermediate, Csi, Osc, OscEscape };
  Parse parse_ = Parse::Text;
  int params_[4] = {};
  int paramCount_ = 0;
  bool paramSeen_ = false;
  bool privateMarker_ = false;

  uint64_t changes_ = 0;
  uint64_t clears_ = 0;
  uint64_t bells_ = 0;
  uint64_t scrolls_ = 0;
  uint32_t dirtyRows_ = 0;
  bool trackWritten_ = true;
  uint32_t writtenRows_ = 0;
  uint8_t written_[kRows][kColumns] = {};

  // While WriteLearning runs: the shape being learned, where its bytes
  // begin, the cells written so far (a bit per column), and whether
  // anything made the piece one that cannot stand for others.
  Shape* learning_ = nullptr;
  const uint8_t* learnBase_ = nullptr;
  size_t learnLength_ = 0;
  uint64_t covered_[kRows][2] = {};
  bool learnBroken_ = false;
  void Cover(int row, int column, size_t count);
  // The run of count cells at the cursor just written from run (a pointer
  // into the bytes being learned, or blanks).
  void PlanRun(const uint8_t* run, size_t count);
  void NoteText(const uint8_t* run, size_t count);
};
