// What the tools write and what they never write over: an output that is
// one of the inputs (the same file, or a name that DOS matching takes to
// it) is refused and the input left whole, naviko-sim's commands file
// too; outputs appear only when complete, through a temporary file in the
// same folder that a failed run takes away; a symbolic link at the
// output's name is replaced, never written through; a file replaced keeps
// its mode and owner; what is no regular file (a device, a FIFO, a link to
// the tool's own standard output) is written in place and stays what it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/pipe_session.h"
#include "tests/tools/tool_fixture.h"
#include "wire/receiver_sim.h"

namespace tools_test {
namespace {

using e2e::ScratchDir;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

const std::string kRecords = e2e::StandardFix("00").Text() + "\r\n" + e2e::StandardFix("01").Text() + "\r\n";
const std::string kGpx =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
    "<trkpt lat=\"35.5\" lon=\"139.5\"><time>2026-03-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>\n";
const std::string kLines = "139.6 35.6\n139.8 35.64\n";

TEST(OutputSafetyTest, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    std::string binary;
    std::vector<std::string> words;
    std::string input;  // the file that must stay as it was
    const char* message;
  } cases[] = {
      {"export over its input", NAVIKO_EXPORT_BINARY, {"-o", "walk.rec", "walk.rec"}, "walk.rec", "is the input"},
      {"export over its second input", NAVIKO_EXPORT_BINARY, {"-o", "./walk.rec", "other.rec", "walk.rec"}, "walk.rec",
       "is the input"},
      {"export over its input named in another case", NAVIKO_EXPORT_BINARY, {"-o", "walk.rec", "WALK.REC"},
       "walk.rec", "is the input"},
      {"export over its input, the output in another case", NAVIKO_EXPORT_BINARY, {"-o", "Walk.Rec", "walk.rec"},
       "walk.rec", "is the input"},
      {"export over its input through a link", NAVIKO_EXPORT_BINARY, {"-o", "link.rec", "walk.rec"}, "walk.rec",
       "is the input"},
      {"import over its input", NAVIKO_IMPORT_BINARY, {"-o", "in.gpx", "in.gpx"}, "in.gpx", "is the input"},
      {"mkmap over its lines", NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--out", "coast", "--lines",
       "coast.ini"}, "coast.ini", "is the lines file"},
      // The simulator's commands file; a run that is not refused hangs up
      // at once and ends by itself.
      {"sim commands over its replay", NAVIKO_SIM_BINARY, {"--replay", "walk.rec", "--commands", "walk.rec",
       "--hangup-after", "0"}, "walk.rec", "is the --replay input walk.rec"},
      {"sim commands over its replay through a link", NAVIKO_SIM_BINARY, {"--replay", "walk.rec", "--commands",
       "link.rec", "--hangup-after", "0"}, "walk.rec", "is the --replay input"},
      {"sim commands over its replay named in another case", NAVIKO_SIM_BINARY, {"--replay", "walk.rec",
       "--commands", "Walk.Rec", "--hangup-after", "0"}, "walk.rec", "is the --replay input"},
      {"sim commands over its NMEA source", NAVIKO_SIM_BINARY, {"--nmea", "trip.nmea", "--commands", "./trip.nmea",
       "--hangup-after", "0"},
       "trip.nmea", "is the --nmea input"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("trip.nmea", "$GPGGA,012345.00,3540.87,N,13946.03,E,1,08,1.0,40.0,M,39.0,M,,*4B\r\n");
    dir.Write("walk.rec", kRecords);
    dir.Write("other.rec", kRecords);
    dir.Write("in.gpx", kGpx);
    dir.Write("coast.ini", kLines);
    ASSERT_EQ(symlink("walk.rec", (dir.Path() + "/link.rec").c_str()), 0);
    std::string before = ReadFile(dir.Path() + "/" + c.input);
    std::set<std::string> entries = Entries(dir.Path());
    ToolRun run = RunTool(c.binary, c.words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.Path() + "/" + c.input), before) << c.name;
    EXPECT_EQ(Entries(dir.Path()), entries) << c.name << ": nothing made, nothing taken away";
  }
}

TEST(OutputSafetyTest, OutputsAppearOnlyWhenComplete) {
  ScratchDir dir;
  dir.Write("walk.rec", kRecords);
  dir.Write("in.gpx", kGpx);
  dir.Write("coast.txt", kLines);
  dir.Write("bad.txt", kLines + "north east\n");
  dir.Write("old.gpx", "the old track\n");
  dir.Write("old.rec", "the old records\n");
  dir.Write("old.ini", "the old map\n");
  // A run that fails after its output was begun leaves the old file and no
  // temporary one: export of a file without a record line, import of a
  // document broken after its first point, mkmap of a lines file bad in its
  // last line.
  dir.Write("notes.txt", "no record line here\r\n");
  dir.Write("broken.gpx", kGpx.substr(0, kGpx.size() - 20));
  struct Case {
    std::string binary;
    std::vector<std::string> words;
    std::string output;
  } failing[] = {
      {NAVIKO_EXPORT_BINARY, {"-o", "old.gpx", "notes.txt"}, "old.gpx"},
      {NAVIKO_IMPORT_BINARY, {"-o", "old.rec", "broken.gpx"}, "old.rec"},
      {NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--out", "old", "--lines", "bad.txt"}, "old.ini"},
  };
  for (const Case& c : failing) {
    std::set<std::string> entries = Entries(dir.Path());
    std::string before = ReadFile(dir.Path() + "/" + c.output);
    ToolRun run = RunTool(c.binary, c.words, dir.Path());
    EXPECT_EQ(run.status, 1) << c.output << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.Path() + "/" + c.output), before) << c.output;
    EXPECT_EQ(Entries(dir.Path()), entries) << c.output << ": no temporary file is left";
  }

  // A symbolic link at the output's name is replaced by the output; what it
  // pointed to stays as it was.
  dir.Write("target.txt", "not to be touched\n");
  ASSERT_EQ(symlink("target.txt", (dir.Path() + "/track.gpx").c_str()), 0);
  ASSERT_EQ(symlink("target.txt", (dir.Path() + "/map.pcx").c_str()), 0);
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"-o", "track.gpx", "walk.rec"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool(NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--lines", "coast.txt"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.Path() + "/target.txt"), "not to be touched\n");
  for (const char* name : {"track.gpx", "map.pcx"}) {
    struct stat st;
    ASSERT_EQ(lstat((dir.Path() + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_NE(ReadFile(dir.Path() + "/track.gpx").find("<trkpt"), std::string::npos);
  // Done: only the outputs are new.
  std::set<std::string> names = Entries(dir.Path());
  for (const std::string& name : names) EXPECT_NE(name[0], '.') << name << " is left behind";
}

// The simulator inside naviko (NAVIKO_COM1=sim:ARGS) runs the same code on
// a line of naviko's own: it refuses the same commands files.
TEST(OutputSafetyTest, TheSimulatorOnNavikosLineRefusesACommandsFileThatIsAnInput) {
  ScratchDir dir;
  dir.Write("walk.rec", kRecords);
  ASSERT_EQ(symlink("walk.rec", (dir.Path() + "/link.rec").c_str()), 0);
  for (const char* name : {"walk.rec", "link.rec", "WALK.REC"}) {
    receiver_sim::SimulatorOptions options;
    std::string error;
    // A run that is not refused hangs up at once and ends by itself.
    ASSERT_TRUE(receiver_sim::ParseSimulatorOptions(
        {"--replay", dir.Path() + "/walk.rec", "--commands", dir.Path() + "/" + name, "--hangup-after", "0"}, options,
        error))
        << error;
    int line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    EXPECT_EQ(receiver_sim::RunReceiverSimulator(options, line), 1) << name;
    close(line);
    EXPECT_EQ(ReadFile(dir.Path() + "/walk.rec"), kRecords) << name;
  }
}

// Targets that are no regular file, made in a scratch folder.
enum class Kind { kFifo, kLinkToFifo, kLinkToOwnStdout, kDevice, kLinkToDevice };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo: return "a FIFO";
    case Kind::kLinkToFifo: return "a link to a FIFO";
    case Kind::kLinkToOwnStdout: return "a link to its own standard output";
    case Kind::kDevice: return "a device";
    case Kind::kLinkToDevice: return "a link to a device";
  }
  return "";
}

const dev_t kNullDevice = makedev(1, 3);

// A target of kind at name in folder; for a FIFO the read end, opened
// before the run so that the tool finds a reader.
int MakeTarget(const std::string& folder, const std::string& name, Kind kind) {
  const std::string path = folder + "/" + name, beside = folder + "/real-" + name;
  int made = 0;
  switch (kind) {
    case Kind::kFifo: made = mkfifo(path.c_str(), 0600); break;
    case Kind::kLinkToFifo: made = mkfifo(beside.c_str(), 0600) | symlink(("real-" + name).c_str(), path.c_str()); break;
    case Kind::kLinkToOwnStdout: made = symlink("/proc/self/fd/1", path.c_str()); break;
    case Kind::kDevice: made = mknod(path.c_str(), S_IFCHR | 0666, kNullDevice); break;
    case Kind::kLinkToDevice:
      made = mknod(beside.c_str(), S_IFCHR | 0666, kNullDevice) | symlink(("real-" + name).c_str(), path.c_str());
      break;
  }
  EXPECT_EQ(made, 0) << path;
  if (kind == Kind::kFifo) return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (kind == Kind::kLinkToFifo) return open(beside.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return -1;
}

// Whether the target is still what MakeTarget made.
bool StillThere(const std::string& folder, const std::string& name, Kind kind) {
  const std::string path = folder + "/" + name;
  struct stat at, end;
  if (lstat(path.c_str(), &at) != 0 || stat(path.c_str(), &end) != 0) return false;
  bool linked = kind == Kind::kLinkToFifo || kind == Kind::kLinkToOwnStdout || kind == Kind::kLinkToDevice;
  if (linked != S_ISLNK(at.st_mode)) return false;
  if (kind == Kind::kFifo || kind == Kind::kLinkToFifo) return S_ISFIFO(end.st_mode);
  if (kind == Kind::kDevice || kind == Kind::kLinkToDevice) return S_ISCHR(end.st_mode) && end.st_rdev == kNullDevice;
  return true;
}

// What the writers left in a FIFO whose read end is fd; all of them have
// ended, so nothing is waited for.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

struct InPlaceTool {
  const char* name;
  std::string binary;
  std::vector<std::string> words;
  std::vector<std::string> targets;  // the names the run writes
  std::string holds;                 // a piece of what it writes there
};

const std::vector<InPlaceTool>& InPlaceTools() {
  static const std::vector<InPlaceTool> tools = {
      {"export", NAVIKO_EXPORT_BINARY, {"-o", "out", "walk.rec"}, {"out"}, "<trkpt lat=\"35.6"},
      {"import", NAVIKO_IMPORT_BINARY, {"-o", "out", "in.gpx"}, {"out"}, "SONY"},
      {"mkmap", NAVIKO_MKMAP_BINARY, {"--area", "35.6,139.7,35.65,139.9", "--lines", "coast.txt", "--out", "out"},
       {"out.ini", "out.pcx"}, "out.pcx\r\n"},
  };
  return tools;
}

// Each tool writing each kind of target: the tool succeeds, the target is
// what it was, what was written went into it, and nothing is left beside.
void WriteInPlace(const std::vector<Kind>& kinds) {
  for (Kind kind : kinds) {
    for (const InPlaceTool& tool : InPlaceTools()) {
      if (kind == Kind::kLinkToOwnStdout && tool.targets.size() > 1) continue;  // two files into one stream
      const std::string name = std::string(tool.name) + " into " + KindName(kind);
      ScratchDir dir;
      dir.Write("walk.rec", kRecords);
      dir.Write("in.gpx", kGpx);
      dir.Write("coast.txt", kLines);
      std::vector<int> readers;
      for (const std::string& target : tool.targets) readers.push_back(MakeTarget(dir.Path(), target, kind));
      std::set<std::string> entries = Entries(dir.Path());
      ToolRun run = RunTool(tool.binary, tool.words, dir.Path());
      EXPECT_EQ(run.status, 0) << name << ": " << run.err;
      std::string written = run.out;
      for (int reader : readers) {
        if (reader < 0) continue;
        written += Drain(reader);
        close(reader);
      }
      for (const std::string& target : tool.targets) {
        EXPECT_TRUE(StillThere(dir.Path(), target, kind)) << name << ": " << target << " was replaced";
      }
      if (kind != Kind::kDevice && kind != Kind::kLinkToDevice) {
        EXPECT_NE(written.find(tool.holds), std::string::npos) << name << ": " << written.substr(0, 200);
      }
      EXPECT_EQ(Entries(dir.Path()), entries) << name << ": nothing made beside";
    }
  }
}

TEST(OutputSafetyTest, AFifoOrTheStandardOutputIsWrittenInPlace) {
  WriteInPlace({Kind::kFifo, Kind::kLinkToFifo, Kind::kLinkToOwnStdout});

  // A FIFO that no one reads is waited for a while, not for ever.
  ScratchDir dir;
  dir.Write("walk.rec", kRecords);
  ASSERT_EQ(mkfifo((dir.Path() + "/out").c_str(), 0600), 0);
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"-o", "out", "walk.rec"}, dir.Path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("naviko-export: out: a FIFO that no one reads"), std::string::npos) << run.err;
  EXPECT_TRUE(StillThere(dir.Path(), "out", Kind::kFifo));
}

TEST(OutputSafetyTest, ADeviceIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "device nodes are made with mknod, which takes root";
  WriteInPlace({Kind::kDevice, Kind::kLinkToDevice});
}

// A link in a sticky folder anyone may write to that belongs to another
// user is not followed, as the kernel's protection of such links has it:
// the output fails and what the link points to is left alone.
TEST(OutputSafetyTest, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user is made with lchown, which takes root";
  ScratchDir dir;
  dir.Write("walk.rec", kRecords);
  const std::string shared = dir.Path() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  int reader = MakeTarget(dir.Path(), "fifo", Kind::kFifo);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(symlink("../fifo", (shared + "/out").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/out").c_str(), 4321, 4321), 0);
  ToolRun run = RunTool(NAVIKO_EXPORT_BINARY, {"-o", "shared/out", "walk.rec"}, dir.Path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("shared/out: a symbolic link of another user in a shared folder; not followed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Drain(reader), "");
  close(reader);
  struct stat st;
  ASSERT_EQ(lstat((shared + "/out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OutputSafetyTest, AReplacedFileKeepsItsModeAndOwner) {
  // As root the files first belong to another user, whom they keep.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  const gid_t group = root ? 4322 : getegid();
  for (const InPlaceTool& tool : InPlaceTools()) {
    for (mode_t mode : {0600, 0640}) {
      ScratchDir dir;
      dir.Write("walk.rec", kRecords);
      dir.Write("in.gpx", kGpx);
      dir.Write("coast.txt", kLines);
      for (const std::string& target : tool.targets) {
        const std::string path = dir.Path() + "/" + target;
        dir.Write(target, "the old file\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(chown(path.c_str(), owner, group), 0);
      }
      ToolRun run = RunTool(tool.binary, tool.words, dir.Path());
      ASSERT_EQ(run.status, 0) << tool.name << ": " << run.err;
      for (const std::string& target : tool.targets) {
        struct stat st;
        ASSERT_EQ(lstat((dir.Path() + "/" + target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << tool.name;
        EXPECT_EQ(st.st_mode & 07777, mode) << tool.name << ": " << target;
        EXPECT_EQ(st.st_uid, owner) << tool.name << ": " << target;
        EXPECT_EQ(st.st_gid, group) << tool.name << ": " << target;
        EXPECT_NE(ReadFile(dir.Path() + "/" + target), "the old file\n") << tool.name << ": " << target;
      }
    }
  }
}

// naviko-sim's commands file, a received command written to each kind of
// target: a link to a regular file is replaced and what it points to left
// alone, a regular file replaced keeps its mode, a FIFO and the
// simulator's own error stream are written in place.
TEST(OutputSafetyTest, TheSimulatorsCommandsFileIsWrittenAsAnOutput) {
  struct Case {
    const char* name;
    std::function<int(const ScratchDir&)> make;  // a FIFO's read end, or -1
    bool toErrorStream;                          // the commands go to the simulator's error stream
  } cases[] = {
      {"a link to a regular file",
       [](const ScratchDir& dir) {
         dir.Write("target.txt", "not to be touched\n");
         EXPECT_EQ(symlink("target.txt", (dir.Path() + "/cmds").c_str()), 0);
         return -1;
       },
       false},
      {"a regular file of mode 0600",
       [](const ScratchDir& dir) {
         dir.Write("cmds", "the old commands\n");
         EXPECT_EQ(chmod((dir.Path() + "/cmds").c_str(), 0600), 0);
         return -1;
       },
       false},
      {"a FIFO", [](const ScratchDir& dir) { return MakeTarget(dir.Path(), "cmds", Kind::kFifo); }, false},
      {"a link to its own error stream",
       [](const ScratchDir& dir) {
         EXPECT_EQ(symlink("/proc/self/fd/2", (dir.Path() + "/cmds").c_str()), 0);
         return -1;
       },
       true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    int reader = c.make(dir);
    std::string fromFifo;
    auto received = [&](const e2e::PipeSession& sim) {
      if (c.toErrorStream) return sim.Err();
      if (reader < 0) return ReadFile(dir.Path() + "/cmds");
      char buffer[256];
      ssize_t n;
      while ((n = read(reader, buffer, sizeof buffer)) > 0) fromFifo.append(buffer, static_cast<size_t>(n));
      return fromFifo;
    };
    e2e::PipeSession sim(e2e::Launch{NAVIKO_SIM_BINARY, {"--commands", "cmds"}, {}, dir.Path()},
                         e2e::PipeSession::Streams::kSeparate);
    ASSERT_TRUE(sim.WaitUntil([](const e2e::PipeSession& p) { return p.Out().find('\n') != std::string::npos; }))
        << c.name << ": " << sim.Err();
    const std::string slave = sim.Out().substr(0, sim.Out().find('\n'));
    int line = open(slave.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0) << slave;
    ASSERT_EQ(write(line, "@SKB\r\n", 6), 6);
    EXPECT_TRUE(sim.WaitUntil([&](const e2e::PipeSession& p) {
      return received(p).find("@SKB\n") != std::string::npos;
    })) << c.name << ": " << received(sim);
    close(line);
    kill(sim.Pid(), SIGTERM);
    EXPECT_EQ(sim.WaitExit(), 0) << c.name << ": " << sim.Err();
    if (reader >= 0) close(reader);

    struct stat st;
    ASSERT_EQ(lstat((dir.Path() + "/cmds").c_str(), &st), 0);
    if (c.toErrorStream) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
    } else if (reader >= 0) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.name;
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
      EXPECT_EQ(ReadFile(dir.Path() + "/cmds"), "@SKB\n") << c.name;
    }
    if (std::string(c.name) == "a regular file of mode 0600") {
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (std::filesystem::exists(dir.Path() + "/target.txt")) {
      EXPECT_EQ(ReadFile(dir.Path() + "/target.txt"), "not to be touched\n") << c.name;
    }
    std::set<std::string> names = Entries(dir.Path());
    for (const std::string& name : names) EXPECT_NE(name[0], '.') << c.name << ": " << name << " is left behind";
  }
}

}  // namespace
}  // namespace tools_test
