// Read faults while a disc is copied into an image: each strategy and the error seek end in
// bounded time with the status, the log lines and the marked sectors they promise; a changer
// job writes every chosen slot; the command line's usage, profiles and cancel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "copier/tests/CopierTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace writtendisc;
using namespace copiertest;

namespace {


// A disc in E: a data track of 2,400 sectors (its files fill every sector with bytes that are
// not zero) and an audio track behind a 2-second pre-gap.
std::string WriteFaultDisc(std::size_t dataSectors = 2300) {
  const std::string dir = orv::test::MakeTempDir("fault");
  std::filesystem::create_directories(dir + "/tree");
  std::string big(dataSectors * 2048, '\0');
  std::uint32_t x = 7;
  for (auto& c : big) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>((x >> 24) | 1);
  }
  orv::test::WriteFileBytes(dir + "/tree/BIG.BIN", big);
  auto r = Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir + "/a.wav", "synth", "2", "sine", "440"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Exec({Tool("dwtool"), "new", dir + "/d.vcd", "--data", dir + "/tree", "--label", "FAULTS", "--fs", "iso2",
            "--audio", dir + "/a.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  InsertBlank("cd-r");
  Write(dir + "/d.vcd", {});
  return dir;
}

std::string Sector(const std::string& bin, std::int64_t index, std::size_t size = 2048) {
  return bin.substr(static_cast<std::size_t>(index) * size, size);
}

}  // namespace

TEST(CopyFaults, ReadFaultTable) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteFaultDisc();
  const auto set = orv::vdrive::DriveSet::Open();
  const auto tracks = set->FindDrive("E")->Tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const std::int32_t dataEnd = tracks[0].length - tracks[0].runOut;   // track 1's readable sectors
  const std::int32_t audioStart = tracks[1].start;
  struct Case {
    const char* name;
    std::int32_t first, last;          // the fault's LBAs
    const char* errors;
    std::vector<std::string> extra;
    int status;
    std::vector<std::string> lines;    // in the log
    std::int32_t track;                // 1 data, 2 audio (its pre-gap): where the zeros are
    std::int32_t zeroFrom, zeroTo;     // positions in the track (-150..) that must be zero
    std::string rem;                   // the REM UNREADABLE line, or ""
  };
  const std::int32_t e = dataEnd;
  const std::vector<Case> cases = {
      {"middle-stop", 1000, 1063, "stop", {}, 16, {"Error reading 128 sectors from position 896 in track 1", "retry 4 of 4"}, 0, 0, 0, ""},
      {"middle-ignore", 1000, 1063, "ignore", {}, 0, {"Unreadable sector at position 1000 of track 1"}, 1, 1000, 1064, ""},
      {"middle-copy", 1000, 1063, "copy", {}, 0, {"Unreadable sector at position 1063 of track 1"}, 1, 1000, 1064, "REM UNREADABLE 1 1000 64"},
      {"middle-copy-seek", 1000, 1063, "copy", {"--error-seek"}, 0,
       {"Unreadable area of track 1 from position 1000 to 1063 excluded"}, 1, 1000, 1064, "REM UNREADABLE 1 1000 64"},
      {"middle-ignore-seek16", 1000, 1063, "ignore", {"--error-seek", "16"}, 0,
       {"Unreadable area of track 1 from position 1000 to 1063 excluded"}, 1, 1000, 1064, ""},
      {"start-copy", 0, 9, "copy", {"--retries", "1"}, 0, {"retry 1 of 1"}, 1, 0, 10, "REM UNREADABLE 1 0 10"},
      {"end-copy-seek", e - 5, e - 1, "copy", {"--error-seek", "3", "--retries", "0"}, 0,
       {"Unreadable area of track 1 from position " + std::to_string(e - 5) + " to " + std::to_string(e - 1)}, 1,
       e - 5, e, "REM UNREADABLE 1 " + std::to_string(e - 5) + " 5"},
      {"pregap-copy", audioStart - 100, audioStart - 91, "copy", {}, 0, {"Unreadable sector at position -100 of track 2"}, 2,
       -100, -90, "REM UNREADABLE 2 -100 10"},
      {"pregap-stop", audioStart - 100, audioStart - 91, "stop", {"--retries", "0"}, 16, {"Error reading"}, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Vdrive({"fault", "E", "clear"}).exitCode, 0);
    ASSERT_EQ(Vdrive({"fault", "E", "read-error", std::to_string(c.first) + "-" + std::to_string(c.last)}).exitCode, 0);
    const std::string out = dir + "/" + c.name;
    std::filesystem::create_directories(out);
    std::vector<std::string> args = {"image", "E", out + "/img.cue", "--precision", "low", "--single-files",
                                     "--errors", c.errors, "--items", out + "/items.cci"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Clcmd(args, 120);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(r.out + r.err, line)) << line << "\n" << r.out << r.err;
    if (c.status != 0) continue;
    const std::string cue = orv::test::ReadFileBytes(out + "/img.cue");
    if (c.rem.empty()) {
      EXPECT_FALSE(Contains(cue, "REM UNREADABLE")) << cue;
    } else {
      EXPECT_TRUE(Contains(cue, c.rem)) << cue;
    }
    // The failing sectors went into the image as zeros, their neighbours as read.
    const std::string bin = orv::test::ReadFileBytes(out + "/img0" + std::to_string(c.track) + ".bin");
    const std::size_t size = c.track == 1 ? 2048 : 2352;
    const std::int32_t base = c.track == 1 ? 0 : 150;   // the audio file starts with its pre-gap
    for (std::int32_t p = c.zeroFrom; p < c.zeroTo; ++p)
      EXPECT_EQ(Sector(bin, base + p, size), std::string(size, '\0')) << "position " << p;
    if (c.track == 1 && c.zeroFrom >= 100 && c.zeroTo <= e - 200) {   // inside the file's bytes
      {
        EXPECT_NE(Sector(bin, c.zeroFrom - 1), std::string(2048, '\0'));
      }
      EXPECT_NE(Sector(bin, c.zeroTo), std::string(2048, '\0'));
    }
    // An error seek leaves its exclude item in the items file.
    const std::string items = std::filesystem::exists(out + "/items.cci") ? orv::test::ReadFileBytes(out + "/items.cci") : "";
    const bool seek = std::find(c.extra.begin(), c.extra.end(), "--error-seek") != c.extra.end();
    EXPECT_EQ(Contains(items, "exclude " + std::to_string(c.zeroFrom) + " "), seek && c.zeroTo - c.zeroFrom > 1) << items;
  }
  Vdrive({"fault", "E", "clear"});
}

// The disc is taken out right after the read of the last track's last sector delivered it: the
// read of that track cannot be finished, and the image fails with the error, in every error
// strategy and precision, as any read error does; no cue sheet says the image is whole.
TEST(CopyFaults, AReadThatFailsAtItsEndFailsTheImage) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteFaultDisc();
  const auto set = orv::vdrive::DriveSet::Open();
  const auto tracks = set->FindDrive("E")->Tracks();
  ASSERT_EQ(tracks.size(), 2u);
  const std::int32_t last = tracks[1].start + tracks[1].length - 1;
  const struct {
    const char* Precision;
    const char* Errors;
  } cases[] = {{"low", "stop"}, {"low", "copy"}, {"standard", "ignore"}, {"raw", "copy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Precision) + ", errors " + c.Errors);
    ASSERT_EQ(Vdrive({"fault", "E", "clear"}).exitCode, 0);
    ASSERT_EQ(Vdrive({"fault", "E", "removed", std::to_string(last)}).exitCode, 0);
    const std::string out = dir + "/end-" + c.Precision + "-" + c.Errors;
    std::filesystem::create_directories(out);
    auto r = Clcmd({"image", "E", out + "/img.cue", "--precision", c.Precision, "--errors", c.Errors}, 120);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, "Reading of track 2 could not be finished.")) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(out + "/img.cue")) << orv::test::ReadFileBytes(out + "/img.cue");
  }
  Vdrive({"fault", "E", "clear"});
}

// Two programs' jobs at once: a copy of a slowed source through the hard disk holds its tracks in
// temporary files while dwtool writes another disc and ends. The write's end leaves the copy's
// files alone: the copy ends 0, equal to its source from LBA 0, and then its files are gone.
TEST(CopyFaults, AnotherProgramsJobEndingKeepsACopysTemporaryFiles) {
  ORV_REQUIRE_TOOL("sox");
  // A source larger than the write buffers: when the copy's write waits in track 1, track 2's
  // file has not been opened yet.
  const std::string dir = WriteFaultDisc(6000);
  MakeTree(dir + "/small", 3);
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/small.vcd", dir + "/small", "SMALL", "iso2", "cd"));
  for (const char* letter : {"H", "L"}) {
    ASSERT_EQ(Vdrive({"add", letter, "recorder"}).exitCode, 0);
    ASSERT_EQ(Vdrive({"insert", letter, "cd-r"}).exitCode, 0);
  }
  ASSERT_EQ(Vdrive({"fault", "E", "slow", "any"}).exitCode, 0);
  // The copy's write waits in track 1, both tracks read into their files, until the write of L ended.
  ASSERT_EQ(Vdrive({"fault", "H", "hold", "300"}).exitCode, 0);
  orv::test::CommandResult copy;
  std::thread job([&] { copy = Clcmd({"copy", "E", "--to", "H", "--via-disk"}, 300); });
  const std::string held = std::string(std::getenv("ORV_VDRIVE_DIR")) + "/H/held";
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool wasHeld = std::filesystem::exists(held);
  auto w = Exec({Tool("dwtool"), "write", dir + "/small.vcd", "--to", "L"});
  EXPECT_EQ(w.exitCode, 0) << w.out << w.err;
  Vdrive({"fault", "H", "clear"});
  job.join();
  ASSERT_TRUE(wasHeld) << copy.out << copy.err;
  EXPECT_EQ(copy.exitCode, 0) << copy.out << copy.err;
  Vdrive({"fault", "E", "clear"});
  ASSERT_EQ(Vdrive({"export", "E", dir + "/src.cue"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"export", "H", dir + "/copy.cue"}).exitCode, 0);
  EXPECT_TRUE(orv::test::ReadFileBytes(dir + "/copy.bin") == orv::test::ReadFileBytes(dir + "/src.bin"))
      << "the copy differs from its source";
  // The copy deleted its own files.
  for (const auto& f : std::filesystem::recursive_directory_iterator(std::getenv("XDG_CACHE_HOME")))
    EXPECT_FALSE(f.path().filename().string().rfind("DWR", 0) == 0) << f.path();
}

// Times a disc cannot have in a cue sheet (seconds from 60, frames from 75), and NUL bytes in a
// line, are refused naming their line, as other malformed lines are; nothing is written.
TEST(CopyFaults, ImpossibleCueSheetTimesAreRefusedWithTheirLines) {
  const std::string dir = orv::test::MakeTempDir("cuetimes");
  orv::test::WriteFileBytes(dir + "/d.bin", std::string(600 * 2352, '\0'));
  ASSERT_EQ(Vdrive({"add", "G", "recorder"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"insert", "G", "cd-r"}).exitCode, 0);
  const struct {
    const char* Line;
    int Number;
    const char* Time;
  } cases[] = {{"    INDEX 01 99:99:99", 3, "99:99:99"},
               {"    INDEX 01 00:00:75", 3, "00:00:75"},
               {"    INDEX 01 00:60:00", 3, "00:60:00"},
               {"    PREGAP 00:02:75", 3, "00:02:75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string cue = "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n" + std::string(c.Line) + "\n";
    if (c.Line[4] == 'P') cue += "    INDEX 01 00:00:00\n";
    orv::test::WriteFileBytes(dir + "/t.cue", cue);
    auto r = Clcmd({"copy", dir + "/t.cue", "--to", "G"});
    EXPECT_EQ(r.exitCode, 16) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "t.cue:" + std::to_string(c.Number) + ": '" + c.Time + "' is not a valid time"))
        << r.out << r.err;
  }
  // NUL bytes behind a sector mode: a damaged text, not a line that ends there. The copier and
  // the virtual drive's loader both name the line.
  orv::test::WriteFileBytes(dir + "/t.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2048" + std::string(4, '\0') +
                                                "\n    INDEX 01 00:00:00\n");
  const char* const nul = "t.cue:2: the line holds NUL bytes: a cue sheet is text, this one is damaged";
  auto r = Clcmd({"copy", dir + "/t.cue", "--to", "G"});
  EXPECT_EQ(r.exitCode, 16) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, nul)) << r.out << r.err;
  ASSERT_EQ(Vdrive({"add", "R", "reader"}).exitCode, 0);
  r = Vdrive({"load", "R", dir + "/t.cue"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, nul)) << r.err;
  const auto set = orv::vdrive::DriveSet::Open();
  EXPECT_TRUE(set->FindDrive("G")->Tracks().empty()) << "nothing was written";
}

// A changer job over three slots: three discs equal to the source, and a status of 0.
TEST(CopyFaults, ChangerJobWritesEverySlot) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteFaultDisc();
  ASSERT_EQ(Vdrive({"add", "C", "changer", "3"}).exitCode, 0);
  for (const char* slot : {"1", "2", "3"}) ASSERT_EQ(Vdrive({"insert", "C", "cd-r", slot}).exitCode, 0);
  auto r = Clcmd({"copy", "E", "--to", "C:1,C:2,C:3"}, 600);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* line : {"Slot 1: Successful", "Slot 2: Successful", "Slot 3: Successful"})
    EXPECT_TRUE(Contains(r.out, line)) << r.out;
  ASSERT_EQ(Vdrive({"export", "E", dir + "/src.cue"}).exitCode, 0);
  const std::string source = orv::test::ReadFileBytes(dir + "/src.bin");
  auto set = orv::vdrive::DriveSet::Open();
  set->Reload();
  auto changer = set->FindChanger("C");
  ASSERT_TRUE(changer);
  for (std::uint16_t slot = 0; slot < 3; ++slot) {
    changer->MoveMedium(static_cast<std::uint16_t>(0x0100 + slot), 0x0200);
    const std::string name = dir + "/slot" + std::to_string(slot + 1);
    auto e = Vdrive({"export", "C", name + ".cue"});
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_TRUE(orv::test::ReadFileBytes(name + ".bin") == source) << "slot " << slot + 1;
    changer->MoveMedium(0x0200, static_cast<std::uint16_t>(0x0100 + slot));
  }
}

TEST(CopyFaults, CommandLineUsageProfilesAndCancel) {
  ORV_REQUIRE_TOOL("sox");
  struct Usage {
    std::vector<std::string> args;
    const char* says;
  } usages[] = {
      {{}, "no command"},
      {{"copy", "E"}, "no destination"},
      {{"copy", "E", "--to", "E,E"}, "named more than once"},
      {{"image", "E", "x.cue", "--precision", "ultra"}, "bad precision"},
      {{"image", "E", "x.cue", "--errors", "skip"}, "bad error handling"},
      {{"copy", "E", "--to", "E:x"}, "bad slot"},
      {{"profile", "save", "a/b"}, "cannot hold"},
      {{"profile", "save", ".current"}, "reserved"},
      {{"frobnicate"}, "unknown command"},
  };
  for (const Usage& u : usages) {
    auto r = Clcmd(u.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, u.says)) << r.err;
  }
  // A profile saved by one process is what another reads.
  auto r = Clcmd({"profile", "save", "Careful", "--precision", "raw96", "--errors", "copy", "--verify"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Clcmd({"profile", "list"});
  EXPECT_EQ(r.out, "Careful\n");
  r = Clcmd({"profile", "show", "Careful"});
  EXPECT_TRUE(Contains(r.out, "CopyPrecision = cpRaw96\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ErrorHandling = ehCopy\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Verify = True\n")) << r.out;
  r = Clcmd({"profile", "show", "Missing"});
  EXPECT_EQ(r.exitCode, 2);

  // A drive that is not ready: the question is printed with its answer, and the job ends failed
  // in bounded time.
  const std::string dir = WriteFaultDisc();
  ASSERT_EQ(Vdrive({"fault", "E", "not-ready"}).exitCode, 0);
  const auto t0 = std::chrono::steady_clock::now();
  r = Clcmd({"image", "E", dir + "/notready.cue"}, 60);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 16);
  EXPECT_TRUE(Contains(r.err, "is not ready.")) << r.err;
  EXPECT_TRUE(Contains(r.err, "[answered Cancel]")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/notready.cue"));
  ASSERT_EQ(Vdrive({"fault", "E", "clear"}).exitCode, 0);

  // SIGTERM in the middle of a slow read ends the job cancelled (26), its image removed; so does
  // the hang-up of the terminal it runs in (a window closed, a remote login dropped).
  ASSERT_EQ(Vdrive({"fault", "E", "slow", "0-2300"}).exitCode, 0);
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string image = dir + "/cancelled-" + std::to_string(signal) + ".cue";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string tool = Tool("clcmd");
      ::execl(tool.c_str(), tool.c_str(), "image", "E", image.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The image's cue sheet is written before the first track is read: the job is reading then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(image) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(image));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 26);
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(dir + "/cancelled-" + std::to_string(signal) + ".bin"));
  }
  Vdrive({"fault", "E", "clear"});

  // A question of a copy answered Cancel stops the job saying so ("Operation Aborted.", unless a
  // failed copy's error was said), with the status of a job ended by an exception (16, what
  // automation clients read). E holds the source until the last case takes it out; G is a recorder with a
  // blank CD-R, H an empty one.
  for (const char* letter : {"G", "H"}) ASSERT_EQ(Vdrive({"add", letter, "recorder"}).exitCode, 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string answers;   // with --ask, one line a question; else nobody is there
    bool writeErrorInG;
    const char* question;
    int status;
  } cancels[] = {
      {"between copies", {"copy", "E", "--to", "G", "--copies", "2", "--ask"}, "Cancel\n", false,
       "Insert a new disc for the next copy", 16},
      {"between copies, nobody there", {"copy", "E", "--to", "G", "--copies", "2"}, "", false,
       "Insert a new disc for the next copy", 16},
      {"between copies after a failed one", {"copy", "E", "--to", "G", "--copies", "2", "--ask"}, "Cancel\nCancel\n",
       true, "Copy number 1 of 2 copies did not complete", 16},
      {"for the source of a one-drive copy", {"copy", "H", "--to", "H", "--ask"}, "Cancel\n", false,
       "Please place the source Disc", 16},
      {"for the destination of a one-drive copy, nobody there", {"copy", "E", "--to", "E"}, "", false,
       "Please insert the destination Disc", 16},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    Vdrive({"eject", "G"});
    ASSERT_EQ(Vdrive({"insert", "G", "cd-r"}).exitCode, 0);
    if (c.writeErrorInG) {
      ASSERT_EQ(Vdrive({"fault", "G", "write-error", "100"}).exitCode, 0);
    }
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), Tool("clcmd"));
    r = orv::test::RunCommand(argv, 300, c.answers);
    Vdrive({"fault", "G", "clear"});
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.question) && Contains(r.err, "[answered Cancel]")) << r.err;
    // Said where no error of the job was (the failed copy's error was).
    EXPECT_EQ(Contains(r.err, "Operation Aborted."), !c.writeErrorInG) << r.err;
  }
}

// Processing items applied while a disc is read into an image: excluded sectors are zeros, a
// patch lands in its sector, mark-error sectors are recorded as unreadable, a skipped track is
// left out; and a drive that delivers its subchannel some sectors away gives the same raw image
// as one that does not.
TEST(CopyFaults, ItemsAndSubchannelOffsets) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteFaultDisc();
  orv::test::WriteFileBytes(dir + "/items.cci", "exclude 100 20\npatch 300 8 DEADBEEF\nmarkerror 400 3\nskiptrack 2\n");
  auto r = Clcmd({"image", "E", dir + "/items.cue", "--precision", "low", "--items", dir + "/items.cci"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string plainDir = dir + "/plain";
  std::filesystem::create_directories(plainDir);
  r = Clcmd({"image", "E", plainDir + "/plain.cue", "--precision", "low"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string bin = orv::test::ReadFileBytes(dir + "/items.bin");
  const std::string plain = orv::test::ReadFileBytes(plainDir + "/plain.bin");
  const std::string cue = orv::test::ReadFileBytes(dir + "/items.cue");
  EXPECT_FALSE(Contains(cue, "TRACK 02")) << cue;
  EXPECT_TRUE(Contains(cue, "REM UNREADABLE 1 400 3")) << cue;
  for (int s = 100; s < 120; ++s) EXPECT_EQ(Sector(bin, s), std::string(2048, '\0')) << s;
  EXPECT_EQ(Sector(bin, 99), Sector(plain, 99));
  EXPECT_EQ(Sector(bin, 120), Sector(plain, 120));
  std::string patched = Sector(plain, 300);
  patched.replace(8, 4, "\xDE\xAD\xBE\xEF");
  EXPECT_EQ(Sector(bin, 300), patched);
  EXPECT_EQ(Sector(bin, 400), Sector(plain, 400)) << "marked sectors keep what was read";

  // Raw images with and without a drive that shifts its subchannel data.
  r = Clcmd({"image", "E", dir + "/straight.cue", "--precision", "raw96", "--single-files"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(Vdrive({"subchannel-offsets", "E", "2", "-3", "4", "-3", "-2", "5"}).exitCode, 0);
  const std::string shifted = dir + "/shifted";
  std::filesystem::create_directories(shifted);
  r = Clcmd({"image", "E", shifted + "/straight.cue", "--precision", "raw96", "--single-files"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* n : {"01", "02"})
    EXPECT_TRUE(orv::test::ReadFileBytes(dir + "/straight" + std::string(n) + ".bin") ==
                orv::test::ReadFileBytes(shifted + "/straight" + std::string(n) + ".bin"))
        << "track " << n;
  ASSERT_EQ(Vdrive({"subchannel-offsets", "E", "0", "0", "0"}).exitCode, 0);
}

// The recorder operations of the command line: erase asks first and holds the drive, the
// capacity test measures a blank CD and keeps the result in the media list, and refuses a DVD.
TEST(CopyFaults, EraseAndCapacity) {
  ASSERT_EQ(Vdrive({"insert", "E", "cd-rw"}).exitCode, 0);
  auto r = Clcmd({"capacity", "E"}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Determined capacity: 703MB / 79:57 minutes (359849 sectors)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"CD-R 80\"")) << r.out;
  // Known now: the second test asks, and its default (Yes) goes on.
  r = Clcmd({"capacity", "E"}, 300);
  EXPECT_TRUE(Contains(r.err, "found in the media list")) << r.err;

  r = Clcmd({"erase", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "[answered No]")) << r.err;
  r = Clcmd({"erase", "E", "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(Vdrive({"eject", "E"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"insert", "E", "cd-r"}).exitCode, 0);
  r = Clcmd({"erase", "E", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "The inserted disc is not rewriteable.")) << r.err;
  r = Clcmd({"capacity", "F"});
  EXPECT_EQ(r.exitCode, 2) << "a reader has no capacity test";
  // A DVD takes no test write of a CD's audio track: it is refused with what the disc reports.
  ASSERT_EQ(Vdrive({"eject", "E"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"insert", "E", "dvd+r"}).exitCode, 0);
  r = Clcmd({"capacity", "E"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "for CD-R and CD-RW discs only; the DVD in the drive holds the 2295104 sectors")) << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "table of contents")) << r.out << r.err;
}

// A job of two recorders where one fails: the job's status says so (32) and each recorder's
// outcome is named. A writing error stops the data for all: the other recorder ends written
// when the ring held the rest of its disc by then, else stopped; which one depends on how far
// ahead it was (the writing engine's own fault table checks the same).
TEST(CopyFaults, AFailedRecorderIsTheJobsStatus) {
  ORV_REQUIRE_TOOL("sox");
  WriteFaultDisc();
  for (const char* letter : {"G", "H"}) {
    ASSERT_EQ(Vdrive({"add", letter, "recorder"}).exitCode, 0);
    ASSERT_EQ(Vdrive({"insert", letter, "cd-r"}).exitCode, 0);
  }
  ASSERT_EQ(Vdrive({"fault", "H", "write-error", "500"}).exitCode, 0);
  auto r = Clcmd({"copy", "E", "--to", "G,H"}, 300);
  EXPECT_EQ(r.exitCode, 32) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "(G:): written") || Contains(r.out, "(G:): stopped: another recorder's error ended the data"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "(H:): failed: An error occured while writing track 1 at position 500.")) << r.out;
  EXPECT_TRUE(Contains(r.err, "[answered Cancel]")) << "the retry question is printed\n" << r.err;
}

// A SIGINT that comes while clcmd is still starting up (here: already waiting when it starts)
// cancels the command before it touches the drive or a file: status 26, "Operation Aborted.", no
// image and no copy. Without a signal the same commands run.
TEST(CopyFaults, AnEarlySignalCancelsTheCommand) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteFaultDisc();
  ASSERT_EQ(Vdrive({"add", "G", "recorder"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"insert", "G", "cd-r"}).exitCode, 0);
  // The program is started with SIGINT blocked and the signal already sent: it is pending from
  // its first instruction on, as one pressed before the program could take it.
  auto runInterrupted = [](const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      ::kill(::getpid(), SIGINT);
      ::dup2(out[1], 2);
      ::close(out[0]);
      std::vector<char*> argv;
      const std::string tool = Tool("clcmd");
      argv.push_back(const_cast<char*>(tool.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal";
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err);
  };
  auto [status, err] = runInterrupted({"image", "E", dir + "/early.cue"});
  EXPECT_EQ(status, 26) << err;
  EXPECT_TRUE(Contains(err, "Operation Aborted.")) << err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/early.cue"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/early.bin"));
  std::tie(status, err) = runInterrupted({"copy", "E", "--to", "G"});
  EXPECT_EQ(status, 26) << err;
  auto list = Vdrive({"list"});
  EXPECT_TRUE(Contains(list.out, "G: recorder, ORV Virtual DVD-RW 1.00: cd-r, blank")) << list.out;
  // Uninterrupted, the image is made.
  auto r = Clcmd({"image", "E", dir + "/early.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A destination disc too small for the source fails the copy with the reason, whether it is the
// only recorder or one of several: nobody cancelled.
TEST(CopyFaults, ADiscTooSmallFailsTheCopyWithItsReason) {
  const std::string dir = orv::test::MakeTempDir("toosmall");
  // A DVD of 800 MB (its sectors zeros: the copy is refused before any is read).
  const std::string image = dir + "/dvd.img";
  orv::test::WriteFileBytes(image, "");
  ASSERT_EQ(::truncate(image.c_str(), 800LL << 20), 0);
  ASSERT_EQ(Vdrive({"load", "E", image, "--as", "dvd+r"}).exitCode, 0);
  for (const char* letter : {"G", "H"}) ASSERT_EQ(Vdrive({"add", letter, "recorder"}).exitCode, 0);
  for (const std::string& to : {std::string("G"), std::string("G,H")}) {
    SCOPED_TRACE(to);
    for (const char* letter : {"G", "H"}) {
      Vdrive({"eject", letter});
      ASSERT_EQ(Vdrive({"insert", letter, "cd-r"}).exitCode, 0);
    }
    const auto r = Clcmd({"copy", "E", "--to", to}, 120);
    EXPECT_EQ(r.exitCode, 32) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "(G:): failed: The disc in ORV Virtual DVD-RW (G:) is too small: ")) << r.out;
    EXPECT_FALSE(Contains(r.out, "cancelled")) << r.out;
  }
}

// An image whose files are there already (its data file or its CD-Text file as well as its cue
// sheet): one question names them, and any answer but Yes leaves every one as it was.
TEST(CopyFaults, AnImageAsksBeforeReplacingAnyOfItsFiles) {
  ORV_REQUIRE_TOOL("sox");
  const std::string disc = WriteFaultDisc();
  const std::string dir = orv::test::MakeTempDir("replace");
  struct Case {
    const char* name;
    std::vector<std::string> there;
    const char* asked;
  } const cases[] = {
      {"the data file", {"y.bin"}, "/y.bin already exists."},
      {"the cue sheet and the data file", {"y.cue", "y.bin"}, "These files of the image already exist:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : c.there) orv::test::WriteFileBytes(dir + "/" + f, "precious " + f);
    const auto r = Clcmd({"image", "E", dir + "/y.cue"}, 120);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.asked)) << r.err;
    EXPECT_TRUE(Contains(r.err, "[answered No]")) << r.err;
    for (const std::string& f : c.there) EXPECT_EQ(orv::test::ReadFileBytes(dir + "/" + f), "precious " + f);
    if (c.there.size() == 1) {
      EXPECT_FALSE(std::filesystem::exists(dir + "/y.cue"));
    }
    for (const std::string& f : c.there) std::filesystem::remove(dir + "/" + f);
  }
  // Nothing in the way: no question.
  const auto r = Clcmd({"image", "E", dir + "/y.cue"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.err, "already exist")) << r.err;
}
