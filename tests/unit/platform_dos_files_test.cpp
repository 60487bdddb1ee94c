// DOS text files over host files: what reading hands out and when the end
// is seen, appending, name matching, and the stream table.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/terminal_title.h"
#include "platform/machine/write_faults.h"
#include "platform/services/dos_files.h"
#include "platform/pc.h"

namespace {

// Gives each test a new host folder and removes it afterwards, so files left by one test can't be
// matched by another. Put and Get go straight to the host in binary, around the DOS layer, so the
// exact CR, LF and Ctrl-Z bytes are visible.
class PlatformDosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/naviko-dosfiles-XXXXXX";
    // mkdtemp writes the name over the X's and returns the same array, so the pattern must be
    // writable and folder_ has to copy it before SetUp ends.
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // Replaces the file if it exists. The stream closes as the function returns, so the bytes are
  // with the host before a test opens the file.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  DosFile* Open(const std::string& name, const char* mode) const { return DosOpen(Path(name).c_str(), mode); }

  std::string folder_;
};

constexpr char kUntouched = '#';
// The size the program reads its record lines with.
constexpr int kRecordRead = 110;

struct Read {
  const char* text;  // null: the read returns null
  bool eof;          // the end-of-file indicator after the read
};

struct ReadCase {
  const char* label;
  std::string bytes;
  // Passed to DosGets and counts the terminating NUL: with size 5 a read hands out at most 4
  // characters.
  int size;
  std::vector<Read> reads;  // then every further read returns null with the indicator set
};

TEST_F(PlatformDosFiles, LinesReadAsTheDosLibraryHandsThemOut) {
  const ReadCase cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", 110, {{"one\n", false}, {"two\n", false}, {nullptr, true}}},
      {"LF lines", "one\ntwo\n", 110, {{"one\n", false}, {"two\n", false}, {nullptr, true}}},
      {"every CR dropped", "a\rb\r\r\n\rc\r", 110, {{"ab\n", false}, {"c", true}}},
      {"last line without LF", "one\ntwo", 110, {{"one\n", false}, {"two", true}}},
      {"empty lines", "\r\n\n\r\n", 110, {{"\n", false}, {"\n", false}, {"\n", false}, {nullptr, true}}},
      {"Ctrl-Z ends the file", "one\r\n\x1atwo\r\n", 110, {{"one\n", false}, {nullptr, true}}},
      {"Ctrl-Z within a line", "one\x1atwo\n", 110, {{"one", true}}},
      {"Ctrl-Z amid a long line", std::string(40, 'x') + "\x1a" + std::string(40, 'y') + "\n", 110,
       {{"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true}}},
      {"CR amid a long line", std::string(40, 'x') + "\r" + std::string(40, 'y') + "\n", 110,
       {{"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\n", false}, {nullptr, true}}},
      {"Ctrl-Z first", "\x1a" "one\n", 110, {{nullptr, true}}},
      {"empty file", "", 110, {{nullptr, true}}},
      {"pieces of size - 1", "abcdefghij\n", 5, {{"abcd", false}, {"efgh", false}, {"ij\n", false}, {nullptr, true}}},
      {"piece filling the buffer at the end", "abcd", 5, {{"abcd", false}, {nullptr, true}}},
      {"LF as the last piece", "abcd\n", 5, {{"abcd", false}, {"\n", false}, {nullptr, true}}},
      {"size 2", "ab", 2, {{"a", false}, {"b", false}, {nullptr, true}}},
  };
  for (const ReadCase& c : cases) {
    Put("text.txt", c.bytes);
    DosFile* file = Open("text.txt", "rt");
    ASSERT_NE(file, nullptr) << c.label;
    EXPECT_EQ(DosEof(file), 0) << c.label;
    std::vector<Read> reads = c.reads;
    reads.push_back({nullptr, true});
    char previous[128];
    std::memset(previous, kUntouched, sizeof previous);
    for (size_t i = 0; i < reads.size(); ++i) {
      char buffer[128];
      std::memcpy(buffer, previous, sizeof buffer);
      char* result = DosGets(buffer, c.size, file);
      if (reads[i].text) {
        EXPECT_EQ(result, buffer) << c.label << ", read " << i;
        EXPECT_STREQ(buffer, reads[i].text) << c.label << ", read " << i;
      } else {
        EXPECT_EQ(result, nullptr) << c.label << ", read " << i;
        // An empty string, and the rest of the buffer as it was.
        EXPECT_EQ(buffer[0], '\0') << c.label << ", read " << i;
        EXPECT_EQ(std::memcmp(buffer + 1, previous + 1, sizeof buffer - 1), 0) << c.label << ", read " << i;
      }
      EXPECT_EQ(DosEof(file), reads[i].eof ? 1 : 0) << c.label << ", read " << i;
      EXPECT_EQ(buffer[c.size], kUntouched) << c.label << ", read " << i;
      std::memcpy(previous, buffer, sizeof buffer);
    }
    EXPECT_EQ(DosClose(file), 0) << c.label;
  }
}

TEST_F(PlatformDosFiles, CharactersReadAsLinesDo) {
  // The length is given because a NUL would end the literal early, and the literal is split
  // because \x1ac would be read as one hexadecimal escape.
  Put("text.txt", std::string("a\r\n\0b\x1a" "c", 7));
  DosFile* file = Open("text.txt", "rt");
  ASSERT_NE(file, nullptr);
  const int expected[] = {'a', '\n', 0, 'b'};
  for (int ch : expected) {
    EXPECT_EQ(DosGetc(file), ch);
    EXPECT_EQ(DosEof(file), 0);
  }
  EXPECT_EQ(DosGetc(file), -1);
  EXPECT_EQ(DosEof(file), 1);
  EXPECT_EQ(DosGetc(file), -1);
  DosClose(file);
}

TEST_F(PlatformDosFiles, NulBytesAreCharactersOfTheLine) {
  Put("text.txt", std::string("a\0b\r\n\0\n", 7));
  DosFile* file = Open("text.txt", "rt");
  ASSERT_NE(file, nullptr);
  char buffer[16];
  std::memset(buffer, kUntouched, sizeof buffer);
  ASSERT_EQ(DosGets(buffer, sizeof buffer, file), buffer);
  // Compared by length, terminator included, since a string comparison would stop at the NUL after
  // 'a'.
  EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\n\0", 5));
  ASSERT_EQ(DosGets(buffer, sizeof buffer, file), buffer);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\n\0", 3));
  EXPECT_EQ(DosGets(buffer, sizeof buffer, file), nullptr);
  DosClose(file);
}

// A record line is read with a buffer of 110; longer lines come in pieces.
TEST_F(PlatformDosFiles, LongLinesComeInPiecesWithoutOverrun) {
  struct Case {
    const char* label;
    std::string line;
    const char* end;
  } cases[] = {
      {"250 characters", std::string(250, 'r'), "\r\n"},
      {"1 MB without a line end", std::string(1 << 20, 'm'), ""},
  };
  for (Case& c : cases) {
    // Every seventh character becomes a digit that depends on its position ('0', '7', '4' and so
    // on), so a piece lost, repeated or out of place changes the text read.
    for (size_t i = 0; i < c.line.size(); i += 7) c.line[i] = static_cast<char>('0' + i % 10);
    Put("long.txt", c.line + c.end);
    DosFile* file = Open("long.txt", "rt");
    ASSERT_NE(file, nullptr) << c.label;
    std::string read;
    char buffer[120];
    std::memset(buffer, kUntouched, sizeof buffer);
    // At most 109 characters a call: the 250 characters and their LF arrive as 109, 109 and 33;
    // the megabyte as 9619 full pieces and one of 105 that meets the end of the file.
    while (DosGets(buffer, 110, file)) {
      size_t length = std::strlen(buffer);
      ASSERT_LE(length, 109u) << c.label;
      if (length < 109) {
        EXPECT_TRUE(DosEof(file) || buffer[length - 1] == '\n') << c.label;
      }
      read += buffer;
    }
    EXPECT_EQ(buffer[110], kUntouched) << c.label;
    EXPECT_EQ(read, c.line + (*c.end ? "\n" : "")) << c.label;
    EXPECT_EQ(DosEof(file), 1) << c.label;
    DosClose(file);
  }
}

TEST_F(PlatformDosFiles, CrLfAcrossTheReadBufferBoundary) {
  // Host files are read in blocks of 64 KiB: the CR ends one, the LF starts the next.
  std::string first(65535, 'a');
  // The a's fill offsets 0 to 65534, so the CR is byte 65535, the last of the first block, and the
  // LF is byte 65536.
  Put("big.txt", first + "\r\nb\r\n");
  DosFile* file = Open("big.txt", "rt");
  ASSERT_NE(file, nullptr);
  std::vector<char> buffer(70000);
  ASSERT_NE(DosGets(buffer.data(), static_cast<int>(buffer.size()), file), nullptr);
  EXPECT_EQ(std::string(buffer.data()), first + "\n");
  ASSERT_NE(DosGets(buffer.data(), static_cast<int>(buffer.size()), file), nullptr);
  EXPECT_STREQ(buffer.data(), "b\n");
  DosClose(file);
}

// What the second 64 KiB block of a host file holds counts as the first's
// does, whatever the first held: its CRs are dropped, its Ctrl-Z ends the
// file, and a line read in part by characters goes on from there.
TEST_F(PlatformDosFiles, CrAndCtrlZInALaterReadBlock) {
  // The program reads record lines: 108 characters and CR LF, or LF alone.
  auto lines = [](const char* end, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += std::string(108, static_cast<char>('a' + text.size() % 26)) + end;
    return text;
  };
  const std::string crlf = lines("\r\n", 65536), lf = lines("\n", 65536);
  struct Case {
    const char* label;
    std::string bytes;
    int getcAt, getcCount;  // before line getcAt, getcCount characters read one by one
  } cases[] = {
      {"LF lines, then CR LF lines", lf + lines("\r\n", 1000), -1, 0},
      {"LF lines, then a lone CR", lf + "ab\rcd\nef\n", -1, 0},
      {"CR LF lines, then Ctrl-Z", crlf + "ab\r\ncd\r\n\x1a" "ef\r\n", -1, 0},
      {"LF lines, then Ctrl-Z", lf + "ab\ncd\x1a" "ef\n", -1, 0},
      {"CR LF lines, then LF lines", crlf + lines("\n", 1000), -1, 0},
      // The characters go past the CR that the line read before saw ahead.
      {"a CR passed by characters", "ab\ncd\nef\rgh\nij\n", 1, 6},
      {"a Ctrl-Z reached by characters", "ab\ncd\x1a" "ef\n", 1, 4},
  };
  for (const Case& c : cases) {
    // What a DOS text read gives: every CR dropped, nothing from the Ctrl-Z on.
    std::string expected = c.bytes.substr(0, c.bytes.find('\x1a'));
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    Put("blocks.txt", c.bytes);
    DosFile* file = Open("blocks.txt", "rt");
    ASSERT_NE(file, nullptr) << c.label;
    std::string read;
    char buffer[kRecordRead + 1];
    for (int line = 0;; ++line) {
      if (line == c.getcAt) {
        for (int i = 0; i < c.getcCount; ++i) {
          int ch = DosGetc(file);
          if (ch >= 0) read += static_cast<char>(ch);
        }
      }
      if (!DosGets(buffer, kRecordRead, file)) break;
      read += buffer;
    }
    EXPECT_EQ(read, expected) << c.label;
    EXPECT_EQ(DosEof(file), 1) << c.label;
    DosClose(file);
  }
}

TEST_F(PlatformDosFiles, OnlyFilesThatExistOpenForReading) {
  std::filesystem::create_directory(Path("folder"));
  EXPECT_EQ(Open("folder", "rt"), nullptr);
  EXPECT_EQ(Open("folder", "at"), nullptr);
  EXPECT_EQ(Open("missing.txt", "rt"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("missing.txt")));
  EXPECT_EQ(Open("nofolder/missing.txt", "at"), nullptr);
}

TEST_F(PlatformDosFiles, NamesMatchIgnoringCaseWhenTheExactOneIsMissing) {
  // Needs a host file system that tells case apart: otherwise BOTH.TXT would overwrite both.txt,
  // and the rows that expect the exact name to win couldn't hold.
  std::filesystem::create_directory(Path("Logs"));
  Put("Logs/Track.Log", "track\n");
  Put("MIXED.DAT", "mixed\n");
  Put("both.txt", "lower\n");
  Put("BOTH.TXT", "upper\n");
  struct Case {
    const char* name;
    const char* firstLine;  // null: no file opens
  } cases[] = {
      {"MIXED.DAT", "mixed\n"},       {"mixed.dat", "mixed\n"},        {"Mixed.Dat", "mixed\n"},
      {"Logs/Track.Log", "track\n"},  {"logs/track.log", "track\n"},   {"LOGS/TRACK.LOG", "track\n"},
      {"logs/Track.Log", "track\n"},  {"both.txt", "lower\n"},         {"BOTH.TXT", "upper\n"},
      {"MIXED.DAT2", nullptr},        {"logs/other.log", nullptr},     {"nologs/track.log", nullptr},
  };
  for (const Case& c : cases) {
    DosFile* file = Open(c.name, "rt");
    if (!c.firstLine) {
      EXPECT_EQ(file, nullptr) << c.name;
      if (file) DosClose(file);
      continue;
    }
    ASSERT_NE(file, nullptr) << c.name;
    char line[32];
    EXPECT_STREQ(DosGets(line, sizeof line, file), c.firstLine) << c.name;
    DosClose(file);
  }

  char resolved[4096];
  ASSERT_TRUE(ResolveDosName(Path("logs/TRACK.log").c_str(), resolved, sizeof resolved));
  EXPECT_EQ(std::string(resolved), Path("Logs/Track.Log"));
  // A new file in a folder matched by case goes into that folder.
  ASSERT_TRUE(ResolveDosName(Path("LOGS/new.log").c_str(), resolved, sizeof resolved));
  EXPECT_EQ(std::string(resolved), Path("Logs/new.log"));
  // Eight bytes can't hold the path, so the call must report failure.
  EXPECT_FALSE(ResolveDosName(Path("logs/TRACK.log").c_str(), resolved, 8));

  // Appending follows the same match and creates no second file.
  DosFile* file = Open("LOGS/track.LOG", "at");
  ASSERT_NE(file, nullptr);
  DosFilePrintf(file, "more\n");
  DosClose(file);
  EXPECT_EQ(Get("Logs/Track.Log"), "track\nmore\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("Logs")), {}), 1);
}

TEST_F(PlatformDosFiles, AppendingWritesCrLfAfterWhatWasThere) {
  struct Case {
    const char* label;
    const char* before;  // null: no file yet
    const char* after;
  } cases[] = {
      {"new file", nullptr, "first\r\n12,ab\r\n"},
      {"CR LF file", "old\r\n", "old\r\nfirst\r\n12,ab\r\n"},
      {"LF file", "old\n", "old\nfirst\r\n12,ab\r\n"},
      {"Ctrl-Z at the end goes", "old\r\n\x1a", "old\r\nfirst\r\n12,ab\r\n"},
      {"Ctrl-Z within stays", "o\x1ald\r\n", "o\x1ald\r\nfirst\r\n12,ab\r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("log.txt"));
    if (c.before) Put("log.txt", c.before);
    DosFile* file = Open("log.txt", "at");
    ASSERT_NE(file, nullptr) << c.label;
    // Counts the characters formatted, not the bytes stored: "first\n" and "12,ab\n" are 6 each,
    // 12 in all, though the two added CRs make 14 in the file.
    EXPECT_EQ(DosFilePrintf(file, "first\n%d,%s\n", 12, "ab"), 12) << c.label;
    EXPECT_EQ(DosClose(file), 0) << c.label;
    EXPECT_EQ(Get("log.txt"), c.after) << c.label;
  }

  // What was appended reads back as the lines written.
  DosFile* file = Open("log.txt", "rt");
  ASSERT_NE(file, nullptr);
  char line[32];
  EXPECT_STREQ(DosGets(line, sizeof line, file), "o");
  DosClose(file);
  // With the Ctrl-Z last, appending removes it; left in place it would hide the new line from a
  // later read.
  Put("log.txt", "old\r\n\x1a");
  file = Open("log.txt", "at");
  DosFilePrintf(file, "new\n");
  DosClose(file);
  file = Open("log.txt", "rt");
  EXPECT_STREQ(DosGets(line, sizeof line, file), "old\n");
  EXPECT_STREQ(DosGets(line, sizeof line, file), "new\n");
  EXPECT_EQ(DosGets(line, sizeof line, file), nullptr);
  DosClose(file);
}

TEST_F(PlatformDosFiles, FlushHandsTheBytesToTheSystem) {
  DosFile* file = Open("log.txt", "at");
  ASSERT_NE(file, nullptr);
  DosFilePrintf(file, "%s\n", std::string(1000, 'x').c_str());
  DosFilePrintf(file, "end\n");
  EXPECT_EQ(DosFlush(file), 0);
  // Get opens the file separately while this stream is still open, so it finds just what the flush
  // passed on.
  EXPECT_EQ(Get("log.txt"), std::string(1000, 'x') + "\r\nend\r\n");
  DosFilePrintf(file, "after\n");
  EXPECT_EQ(DosFlush(file), 0);
  EXPECT_EQ(Get("log.txt"), std::string(1000, 'x') + "\r\nend\r\nafter\r\n");
  EXPECT_EQ(DosClose(file), 0);
}

TEST_F(PlatformDosFiles, AFullDiskTakesBackTheLineItCouldNotWriteWhole) {
  // The host refuses to let the file grow past 300 bytes, as a full disk
  // does: each line of 110 bytes (108 and CR LF) is written and flushed.
  const std::string line(108, 'x');
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  DosFile* f = DosOpen(Path("log").c_str(), "at");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 4; ++i) {
    DosFilePrintf(f, "%s\n", line.c_str());
    DosFlush(f);
  }
  DosClose(f);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  // Two lines went out whole; the third, cut at byte 300, was taken back,
  // and the fourth found no room at all.
  std::string expected;
  for (int i = 0; i < 2; ++i) expected += line + "\r\n";
  EXPECT_EQ(Get("log"), expected);
  // The two that did not go are counted, with the host's reason.
  EXPECT_EQ(machine_room::MachineTitle(), "naviko: " + Path("log") + ": 2 fixes not written: File too large");
  machine_room::ForgetWriteFaults();
  // With room again, the next line starts clean after them.
  f = DosOpen(Path("log").c_str(), "at");
  DosFilePrintf(f, "%s\n", "next");
  DosClose(f);
  EXPECT_EQ(Get("log"), expected + "next\r\n");
}

TEST_F(PlatformDosFiles, LongWritesKeepEveryByte) {
  // More than the stream's buffer in one call and across calls.
  std::string line(100000, 'w');
  DosFile* file = Open("big.txt", "at");
  ASSERT_NE(file, nullptr);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    DosFilePrintf(file, "%s\n", line.c_str());
    expected += line + "\r\n";
  }
  DosClose(file);
  EXPECT_EQ(Get("big.txt"), expected);
}

TEST_F(PlatformDosFiles, FifteenStreamsAtOnce) {
  Put("text.txt", "x\n");
  std::vector<DosFile*> open;
  for (int i = 0; i < 15; ++i) {
    // Even numbers append to files of their own, odd ones read text.txt together: eight writers
    // and seven readers share the one table.
    DosFile* file = Open(i % 2 ? "text.txt" : "log" + std::to_string(i) + ".txt", i % 2 ? "rt" : "at");
    EXPECT_NE(file, nullptr) << "stream " << i;
    if (file) open.push_back(file);
  }
  EXPECT_EQ(Open("text.txt", "rt"), nullptr);
  EXPECT_EQ(Open("log99.txt", "at"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("log99.txt")));
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(DosClose(open[3]), 0);
  DosFile* again = Open("text.txt", "rt");
  EXPECT_NE(again, nullptr);
  // Takes the closed stream's place in the list, so the loop at the end closes the new one and
  // doesn't close the old pointer twice.
  open[3] = again;
  // The stream in the freed slot starts afresh.
  if (again) {
    char line[8];
    EXPECT_STREQ(DosGets(line, sizeof line, again), "x\n");
    EXPECT_EQ(DosEof(again), 0);
  }
  for (DosFile* file : open) {
    if (file) DosClose(file);
  }
}

}  // namespace
