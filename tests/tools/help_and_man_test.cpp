// Each program's --help against its manual page in man/: every option word
// the help lists (--name, -x, /x) stands in the page as groff is given it
// (\- for each minus), and every option the page's OPTIONS section describes
// is one the program takes, so that neither can drift from the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/tools/tool_fixture.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

// The option words of a text: "--name", "-x" and "/x", each standing as a
// word (at the start, or after a blank, a bracket, a bar, a comma or a
// quote) and followed by no letter, digit or "/" (so "/dev/null" is a path,
// "1980-2079" a range and "two-digit" a word).
std::set<std::string> OptionWords(const std::string& text) {
  static const std::regex kWord(R"((?:^|[\s\[(|,"])(--[A-Za-z][A-Za-z0-9-]*|-[A-Za-z]|/[A-Za-z?])(?=[^A-Za-z0-9/]|$))");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kWord); it != std::sregex_iterator(); ++it) {
    words.insert((*it)[1].str());
  }
  return words;
}

// A manual page's source as the words it shows: "\-" becomes "-", font
// changes (\fB, \fI, \fR, \fP, \f(XX, \f[..]), "\&" and "\c" go, a special
// character (\(xx, \[..]) becomes a blank. A plain "-" in the source is a
// hyphen, which groff may print as one, never an option's minus: it becomes
// a character no option word holds.
std::string ManWords(const std::string& source) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '-') {
      out += '\x01';
      continue;
    }
    if (c != '\\' || i + 1 == source.size()) {
      out += c;
      continue;
    }
    char e = source[++i];
    auto skipName = [&] {  // after \f or \: a one-letter, (xx or [..] name
      if (i + 1 >= source.size()) return;
      if (source[i + 1] == '(') {
        i = std::min(i + 3, source.size() - 1);
      } else if (source[i + 1] == '[') {
        size_t close = source.find(']', i + 1);
        i = close == std::string::npos ? source.size() - 1 : close;
      } else {
        ++i;
      }
    };
    if (e == '-') {
      out += '-';
    } else if (e == 'f') {
      skipName();
    } else if (e == '(' || e == '[') {
      --i;
      skipName();
      out += ' ';
    } else if (e != '&' && e != 'c') {
      out += '\\';
      out += e;
    }
  }
  return out;
}

// True when word stands in text as a word of its own: not inside a longer
// option ("--line" in "--lines") or a path ("/p" in "a/p").
bool StandsIn(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at == 0 || !part(text[at - 1]);
    size_t end = at + word.size();
    bool after = end == text.size() || !part(text[end]);
    if (before && after) return true;
  }
  return false;
}

// The option words of the tags (the line after each .TP) of the page's
// OPTIONS section.
std::set<std::string> DescribedOptions(const std::string& source) {
  std::set<std::string> words;
  std::stringstream lines(source);
  std::string line;
  bool inOptions = false, tagNext = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH", 0) == 0) inOptions = line.find("OPTIONS") != std::string::npos;
    if (!inOptions) continue;
    if (tagNext) {
      for (const std::string& w : OptionWords(ManWords(line))) words.insert(w);
    }
    tagNext = line == ".TP";
  }
  return words;
}

struct Program {
  std::string name;
  std::string binary;
  int helpStatus;
  // A few words the help is known to list, so that a help or a reading of
  // it that yields nothing cannot pass.
  std::vector<std::string> listed;
  // Words the program takes that its --help does not list: naviko's usage
  // is the palmtop program's own text.
  std::vector<std::string> alsoTaken;
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"naviko", NAVIKO_BINARY, 255, {"/h", "/m", "/p", "/l"}, {"/?", "--help"}},
      {"naviko-sim", NAVIKO_SIM_BINARY, 0, {"--link", "--nmea-baud", "-h"}, {}},
      {"naviko-export", NAVIKO_EXPORT_BINARY, 0, {"--format", "-o", "--leap-seconds"}, {}},
      {"naviko-import", NAVIKO_IMPORT_BINARY, 0, {"--points", "-o"}, {}},
      {"naviko-mkmap", NAVIKO_MKMAP_BINARY, 0, {"--area", "--lines", "--borders", "-N"}, {}},
  };
  return programs;
}

// Both streams of the program run with one word: naviko on pipes with no
// serial port (its usage goes to the error stream), the tools as they are.
ToolRun RunWith(const Program& p, const std::string& word, const std::string& folder) {
  if (p.name != "naviko") return RunTool(p.binary, {word}, folder);
  e2e::PipeSession session(e2e::Naviko(folder, {word}), e2e::PipeSession::Streams::kSeparate);
  session.CloseInput();
  ToolRun run;
  run.status = session.WaitExit(std::chrono::seconds(30)).value_or(-1);
  run.out = session.Out();
  run.err = session.Err();
  return run;
}

std::string ManPage(const Program& p) { return std::string(NAVIKO_SOURCE_DIR) + "/man/" + p.name + ".1"; }

TEST(HelpAndManTest, EveryOptionTheHelpListsStandsInTheManPage) {
  ScratchDir dir;
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    ToolRun help = RunWith(p, "--help", dir.Path());
    ASSERT_EQ(help.status, p.helpStatus) << help.err;
    std::set<std::string> words = OptionWords(help.out + help.err);
    for (const std::string& w : p.listed) EXPECT_TRUE(words.count(w)) << w << " is not read from --help:\n" << help.out + help.err;
    std::string source = ReadFile(ManPage(p));
    ASSERT_FALSE(source.empty()) << ManPage(p);
    std::string page = ManWords(source);
    std::string missing;
    for (const std::string& w : words) {
      if (!StandsIn(page, w)) missing += " " + w;
    }
    EXPECT_EQ(missing, "") << ManPage(p) << " lacks what --help lists (written with \\- for each -)";
  }
}

TEST(HelpAndManTest, EveryOptionTheManPageDescribesIsTaken) {
  ScratchDir dir;
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    ToolRun help = RunWith(p, "--help", dir.Path());
    std::set<std::string> taken = OptionWords(help.out + help.err);
    std::set<std::string> described = DescribedOptions(ReadFile(ManPage(p)));
    EXPECT_FALSE(described.empty()) << ManPage(p) << ": no option tags read";
    std::string unknown;
    for (const std::string& w : described) {
      bool also = std::find(p.alsoTaken.begin(), p.alsoTaken.end(), w) != p.alsoTaken.end();
      if (!taken.count(w) && !also) unknown += " " + w;
    }
    EXPECT_EQ(unknown, "") << ManPage(p) << " describes options --help does not list";
    // What the help does not list is still taken: the same usage, the same status.
    for (const std::string& w : p.alsoTaken) {
      if (w == "--help") continue;
      ToolRun run = RunWith(p, w, dir.Path());
      EXPECT_EQ(run.status, help.status) << w;
      EXPECT_FALSE(run.out.empty() && run.err.empty()) << w;
      EXPECT_EQ((help.out + help.err).rfind(run.out + run.err, 0), 0u) << w << " does not give the usage:\n"
                                                                       << run.out + run.err;
    }
  }
}

}  // namespace
}  // namespace tools_test
