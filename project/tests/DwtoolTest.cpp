// The command-line tool, run as a program.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestHelpers.h"
#include "project/DataTrack.h"
#include "project/tools/DwCommands.h"

using namespace testing_project;

// Runs the tool at DWTOOL_PATH as a separate process and checks its exit code, its standard output
// and error, and the files it leaves. A typical test builds a small source tree in a temp
// directory, has "new" turn it into a .vcd project, then reads that project back, either
// in-process through Loaded or as text through "dump". The file system list parser and the command
// table are also called directly, so the test binary needs the tool's code as well as the program.
// Steps within a test build on each other: later commands reuse the project written by the first,
// which is why its exit code is asserted and not just expected.
TEST(Dwtool, NewAndDump) {
  namespace fs = std::filesystem;
  const std::string dir = orv::test::MakeTempDir("dwtool");
  fs::create_directories(dir + "/tree/sub");
  // 5000 bytes need three 2048-byte sectors, so a count that rounds down or counts files instead
  // of blocks shows up below.
  orv::test::WriteFileBytes(dir + "/tree/a.txt", std::string(5000, 'a'));
  // The two long names share their first six characters and extension, so their 8.3 short names
  // collide and must be told apart by number.
  orv::test::WriteFileBytes(dir + "/tree/sub/LongFileName1.txt", "1");
  orv::test::WriteFileBytes(dir + "/tree/sub/LongFileName2.txt", "2");
  const std::string out = dir + "/out.vcd";
  auto r = orv::test::RunCommand({DWTOOL_PATH, "new", out, "--data", dir + "/tree", "--label", "MYDISC", "--fs",
                                  "iso2,joliet,udf201"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Loaded l(out);
  ASSERT_TRUE(l.ok);
  auto* d = l.project->GetDataTrack();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->FVolumeLabel, "MYDISC");
  // The value joins one part per file system: 0x400 for udf201, 0x10 for joliet and 2 for iso2.
  EXPECT_EQ(d->FFileSystems, 0x0412u);
  // The project refers to the source file by its full path.
  EXPECT_EQ(d->FindFile("a.txt")->FFileName, dir + "/tree/a.txt");
  ASSERT_NE(d->FindSubFolder("sub"), nullptr);
  // 5000 bytes take 3 blocks, and each one-byte file takes a whole block: 5 in all.
  EXPECT_EQ(d->GetTreeCounts().FileBlocks, 3 + 1 + 1);
  EXPECT_EQ(d->FSectors, 3 + 1 + 1 + d->SizeOverhead()) << "the files and the file systems' own sectors";

  r = orv::test::RunCommand({DWTOOL_PATH, "dump", out}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("filesystems: iso2,joliet,udf201"), std::string::npos) << r.out;
  // LONGFI~2.TXT belongs to the second file; the number after the tilde depends on both names
  // being in the same folder.
  EXPECT_NE(r.out.find("file \"LongFileName2.txt\" short \"LONGFI~2.TXT\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("volume-label: \"MYDISC\""), std::string::npos);

  // Errors: to stderr, non-zero.
  r = orv::test::RunCommand({DWTOOL_PATH, "new", out, "--data", dir + "/tree"}, 60);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("exists already"), std::string::npos);
  // A fresh output name, so that the refusal can only come from the file system list and not from
  // an existing file.
  r = orv::test::RunCommand({DWTOOL_PATH, "new", dir + "/x.vcd", "--data", dir + "/tree", "--fs", "iso9"}, 60);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("unknown file system"), std::string::npos);
  orv::test::WriteFileBytes(dir + "/bad.vcd", "VCD");
  r = orv::test::RunCommand({DWTOOL_PATH, "dump", dir + "/bad.vcd"}, 60);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(r.err.empty());
  r = orv::test::RunCommand({DWTOOL_PATH, "frobnicate"}, 60);
  EXPECT_NE(r.exitCode, 0);
  r = orv::test::RunCommand({DWTOOL_PATH, "new", dir + "/m.vcd", "--data", dir + "/tree", "--medium", "floppy"}, 60);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("unknown medium \"floppy\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/m.vcd"));
  // A bad option value ends with exit code 2, and the message names both the value and the option
  // it was given for.
  for (const char* option : {"--method", "--close"}) {
    r = orv::test::RunCommand({DWTOOL_PATH, "write", out, "--to", "E", option, "fast"}, 60);
    EXPECT_EQ(r.exitCode, 2) << option;
    EXPECT_NE(r.err.find(std::string("bad value 'fast' for ") + option), std::string::npos) << r.err;
  }
}

TEST(Dwtool, NewLaysOutACdOrADvdProject) {
  namespace fs = std::filesystem;
  const std::string dir = orv::test::MakeTempDir("dwtoolmedium");
  fs::create_directories(dir + "/tree");
  orv::test::WriteFileBytes(dir + "/tree/a.txt", "a");
  struct Case {
    const char* medium;
    int kind, size;
    std::uint32_t capacity;
  };
  // The capacities are in sectors: 333000 at 75 a second is 4440 seconds, or 74 minutes; 2295104
  // of 2048 bytes is about 4.7 billion bytes.
  for (const Case c : {Case{"cd", 0, 2, 333000}, Case{"dvd", 2, 1, 2295104}}) {
    const std::string out = dir + "/" + c.medium + ".vcd";
    auto r = orv::test::RunCommand({DWTOOL_PATH, "new", out, "--data", dir + "/tree", "--medium", c.medium}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Loaded l(out);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.project->FMediumKind, c.kind) << c.medium;
    EXPECT_EQ(l.project->FMediumSize, c.size) << c.medium;
    EXPECT_EQ(l.project->FSizeCapacity, c.capacity) << c.medium;
  }
}

// The ISO level is a number in the low bits, not a set of flags: iso3 is 3, and with joliet's 0x10
// gives 0x13. Each UDF revision has a bit of its own from 0x100 up.
TEST(Dwtool, FileSystemLists) {
  using orv::dwtool::ParseFileSystems;
  EXPECT_EQ(ParseFileSystems("iso1"), 1u);
  EXPECT_EQ(ParseFileSystems("iso3,joliet"), 0x13u);
  EXPECT_EQ(ParseFileSystems("udf102"), 0x100u);
  EXPECT_EQ(ParseFileSystems("iso1,udf150"), 0x201u);
  // Levels exclude each other. Simply joining the values would turn iso1 and iso2 into 3, which
  // means iso3.
  EXPECT_THROW(ParseFileSystems("iso1,iso2"), std::invalid_argument);
  EXPECT_THROW(ParseFileSystems("udf102,udf200"), std::invalid_argument);
  // Joliet is refused without an ISO level beside it, and an empty list is refused too.
  EXPECT_THROW(ParseFileSystems("joliet"), std::invalid_argument);
  EXPECT_THROW(ParseFileSystems(""), std::invalid_argument);
}

// A project made on Windows holds its texts in Windows-1252: the dump shows them in UTF-8 and
// leaves the file as it was.
TEST(Dwtool, DumpShowsWindowsTextsInUtf8) {
  const std::string dir = orv::test::MakeTempDir("dwtool1252");
  std::filesystem::create_directories(dir + "/tree");
  orv::test::WriteFileBytes(dir + "/tree/a.txt", "a");
  const std::string out = dir + "/win.vcd";
  auto r = orv::test::RunCommand({DWTOOL_PATH, "new", out, "--data", dir + "/tree"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  {
    // The inner block ends the life of the loaded project before the file's bytes are read for
    // comparison.
    Loaded l(out);
    ASSERT_TRUE(l.ok);
    // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
    // the "e" would become part of it. Byte 0x80 is the euro sign in Windows-1252 but a control
    // character in Latin-1, so it tells the two encodings apart.
    l.project->FTitle = l.project->FCDTextTitle = "Gr\xFC\xDF" "e \x80";
    l.project->FArtist = l.project->FCDTextPerformer = "Caf\xC3\xA9";  // valid UTF-8 stays as it is
    TTreeDataTrack* d = l.project->GetDataTrack();
    d->SetTrackTitle("M\xE4rz \x9F");
    d->NewSubFolder("\xC4nderungen");
    l.project->Save();
  }
  // Taken after Save, so the comparison at the end covers the dump alone.
  const std::string before = orv::test::ReadFileBytes(out);
  r = orv::test::RunCommand({DWTOOL_PATH, "dump", out}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The closing quote and line end are part of the search, so nothing may follow the converted
  // text.
  EXPECT_NE(r.out.find("title: \"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("artist: \"Caf\xC3\xA9\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("track 1: data \"M\xC3\xA4rz \xC5\xB8\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("folder \"\xC3\x84nderungen\""), std::string::npos) << r.out;
  EXPECT_EQ(orv::test::ReadFileBytes(out), before);
}

// A project is measured against its medium when it is made: more than a 4.7 GB DVD holds, or a
// file ISO 9660 level 2 cannot hold, is refused then, naming the limit, and no file is left. A
// CD project over 74 minutes takes the 80-minute disc; over 80, it is refused.
TEST(Dwtool, NewRefusesWhatTheDiscCannotHold) {
  namespace fs = std::filesystem;
  const std::string dir = orv::test::MakeTempDir("dwtoolfit");
  // Gives a file its length without writing the data, so files of several gigabytes are quick to
  // make and, where the disk supports sparse files, take hardly any room.
  auto sparse = [](const std::string& path, std::uintmax_t size) {
    fs::create_directories(fs::path(path).parent_path());
    orv::test::WriteFileBytes(path, "");
    fs::resize_file(path, size);
  };
  constexpr std::uintmax_t kMB = 1024 * 1024;
  // At 512 sectors a megabyte, 4,600 MB is 2,355,200 sectors, over the limit by the files alone;
  // 4,400 MB is 2,252,800 and leaves 42,304 for the file systems.
  sparse(dir + "/big/one.bin", 2300 * kMB);
  sparse(dir + "/big/two.bin", 2300 * kMB);   // 4,600 MB: more than 2,295,104 sectors
  sparse(dir + "/fits/one.bin", 2200 * kMB);
  sparse(dir + "/fits/two.bin", 2200 * kMB);  // 4,400 MB
  // Two bytes over the 4,294,967,295 a 32-bit length can hold, yet only 2,097,153 sectors, so the
  // DVD has room and only the file size limit can refuse it. Level 3 may split a file into several
  // extents and so accepts it.
  sparse(dir + "/huge/file.bin", (std::uintmax_t(4) << 30) + 1);
  // 336,915 sectors, between the 333,000 of 74 minutes and the 360,000 of 80; the next file needs
  // 371,094.
  sparse(dir + "/cd700/a.bin", 690000000);  // more than 74 minutes, less than 80
  sparse(dir + "/cd760/a.bin", 760000000);  // more than 80 minutes
  struct Case {
    const char* tree;
    const char* medium;
    const char* fs;
    int exitCode;
    // Looked for on standard error even when the exit code is 0, since the change to the 80-minute
    // disc is a notice and not a failure. Null means no text is checked.
    const char* said;
    const char* dumped;  // the medium line of dwtool dump
  } cases[] = {
      {"big", "dvd", "iso2,joliet,udf201", 1, "more than a disc of 4.7 GB (DVD) holds (2295104 sectors)", nullptr},
      {"fits", "dvd", "iso2,joliet,udf201", 0, nullptr, nullptr},
      {"huge", "dvd", "iso2,udf201", 1, "4,294,967,295 bytes", nullptr},
      {"huge", "dvd", "iso3,udf201", 0, nullptr, nullptr},
      // A CD project over 74 minutes is laid out for the 80-minute disc, and says so.
      {"cd700", "cd", "iso2,joliet", 0, "it is laid out for a disc of 80 Minutes (703 MB Mode1)", "size 3 capacity 360000"},
      {"cd760", "cd", "iso2,joliet", 1, "more than a disc of 80 Minutes (703 MB Mode1) (CD-R(W)) holds (360000 sectors)",
       nullptr},
      {"fits", "cd80", "iso2,joliet", 1, "more than a disc of 80 Minutes", nullptr},
  };
  for (const Case& c : cases) {
    // The start of the file system list is part of the name because "huge" runs twice on a DVD,
    // with iso2 and iso3; each case needs a file of its own, as "new" refuses one that exists.
    const std::string out = dir + "/" + c.tree + "-" + c.medium + "-" + std::string(c.fs).substr(0, 4) + ".vcd";
    auto r = orv::test::RunCommand(
        {DWTOOL_PATH, "new", out, "--data", dir + "/" + c.tree, "--medium", c.medium, "--fs", c.fs}, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.tree << " " << c.fs << "\n" << r.out << r.err;
    if (c.said) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.tree << "\n" << r.err;
      if (c.exitCode != 0) {
        EXPECT_FALSE(fs::exists(out)) << c.tree;
      }
    }
    if (c.dumped) {
      auto d = orv::test::RunCommand({DWTOOL_PATH, "dump", out}, 60);
      EXPECT_NE(d.out.find(c.dumped), std::string::npos) << d.out;
    }
  }
}

// save-image keeps a file that is there unless the user says --force.
TEST(Dwtool, SaveImageKeepsAnExistingFileUnlessForced) {
  namespace fs = std::filesystem;
  const std::string dir = orv::test::MakeTempDir("dwtoolkeep");
  fs::create_directories(dir + "/tree");
  orv::test::WriteFileBytes(dir + "/tree/a.txt", "a");
  auto r = orv::test::RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orv::test::WriteFileBytes(dir + "/keep.iso", "mine");
  r = orv::test::RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/keep.iso"}, 60);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("exists already; --force replaces it"), std::string::npos) << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/keep.iso"), "mine");
  r = orv::test::RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/keep.iso", "--force"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // An image is made of whole 2048-byte sectors; the four bytes of "mine" would fail this.
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/keep.iso").size() % 2048, 0u);
  ORV_REQUIRE_TOOL("isoinfo");
  // -J looks the name up in the Joliet tree and -x writes the file's content to standard output.
  // No --fs was given to "new", so this also relies on Joliet being among the defaults.
  r = orv::test::RunCommand({"isoinfo", "-i", dir + "/keep.iso", "-J", "-x", "/a.txt"}, 60);
  EXPECT_EQ(r.out, "a");
}

// "dwtool CMD --help" as a user types it: the command's usage on standard output, exit 0, nothing
// made; without a command, the list of commands.
TEST(Dwtool, EveryCommandAnswersHelp) {
  const std::string dir = orv::test::MakeTempDir("dwhelp");
  // The names come from the tool's own table, so a command added there is tested without a change
  // here.
  for (const auto& c : orv::dwtool::Commands()) {
    for (const char* ask : {"--help", "-h"}) {
      auto r = orv::test::RunCommand({DWTOOL_PATH, c.Name, ask}, 60);
      EXPECT_EQ(r.exitCode, 0) << c.Name << " " << ask << ": " << r.err;
      // rfind from position 0 tests only the start of the text. The space after the name keeps a
      // longer command name from matching.
      EXPECT_EQ(r.out.rfind(std::string("usage: dwtool ") + c.Name + " ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "") << c.Name;
    }
  }
  // Help given after other arguments: still only the usage, and no project is written.
  auto r = orv::test::RunCommand({DWTOOL_PATH, "new", dir + "/x.vcd", "--data", dir, "--help"}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("--convert-to DIR"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.vcd"));
  // This output stays in r and is compared with each option in the loop further down, so r must
  // not be reused in between.
  r = orv::test::RunCommand({DWTOOL_PATH, "--help"}, 60);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("dwtool read-tracks"), std::string::npos) << r.out;
  // Every option the write command takes (as its refusal of an unknown one lists them) is in the
  // help the user reads, of the command and of dwtool.
  const auto writeHelp = orv::test::RunCommand({DWTOOL_PATH, "write", "--help"}, 60);
  // x.vcd does not exist, as checked above, yet the expected answer is the usage error 2: the
  // options are judged before the project is opened.
  const auto refusal = orv::test::RunCommand({DWTOOL_PATH, "write", dir + "/x.vcd", "--to", "E", "--no-such"}, 60);
  EXPECT_EQ(refusal.exitCode, 2) << refusal.err;
  int options = 0;
  // The search starts at "usage:" so that an option quoted in the message before it is not
  // counted. Without that word the loop does not run at all.
  for (std::size_t at = refusal.err.find("usage:"); at != std::string::npos && (at = refusal.err.find("--", at)) != std::string::npos;) {
    // An option ends at a space, bracket, bar or line end, so "[--close X]" gives "--close". If
    // none follows, end is npos: substr takes the rest and the loop stops.
    const std::size_t end = refusal.err.find_first_of(" ]|\n", at);
    const std::string option = refusal.err.substr(at, end - at);
    at = end;
    ++options;
    EXPECT_NE(writeHelp.out.find(option), std::string::npos) << option << " in\n" << writeHelp.out;
    EXPECT_NE(r.out.find(option), std::string::npos) << option << " in\n" << r.out;
  }
  // Keeps the loop from passing by finding nothing, for instance if the refusal no longer printed
  // its usage.
  EXPECT_GE(options, 10) << refusal.err;
}
