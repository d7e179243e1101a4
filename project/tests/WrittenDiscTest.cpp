// A project written by `dwtool write` and exported with `vdrive export` is read as a whole disc
// from LBA 0 by outside tools: cd-info names its file system and label, isoinfo finds the volume
// in the user data from LBA 0, udfinfo finds every UDF anchor without a warning, and the files
// read from the image equal their sources.
#include "WrittenDiscSupport.h"

using namespace writtendisc;

namespace {

// The text after "Name: " on its line of `isoinfo -d`'s report; empty when there is none.
std::string IsoinfoField(const std::string& report, const std::string& name) {
  const std::size_t at = report.find("\n" + name + ":");
  if (at == std::string::npos) return std::string();
  const std::size_t from = report.find_first_not_of(' ', at + name.size() + 2);
  return report.substr(from, report.find('\n', from) - from);
}

struct WrittenCase {
  const char* name;
  const char* medium;   // vdrive kind
  const char* method;   // dwtool write --method
  const char* fs;       // dwtool new --fs
};

class WrittenDisc : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenDisc, ReadsAsAWholeDiscFromLbaZero) {
  const WrittenCase c = GetParam();
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("7z");
  const bool dvd = std::string(c.medium).rfind("dvd", 0) == 0;
  const bool udf = std::string(c.fs).find("udf") != std::string::npos;
  const std::string dir = orv::test::MakeTempDir("written");
  const auto files = MakeTree(dir + "/tree", 1);
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/p.vcd", dir + "/tree", "WRITTEN1", c.fs, dvd ? "dvd" : "cd"));
  ASSERT_NO_FATAL_FAILURE(InsertBlank(c.medium));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/p.vcd", {"--method", c.method, "--verify"}));

  std::string image = dir + "/disc.iso";
  if (dvd) {
    auto r = Exec({Tool("vdrive"), "export", "E", image});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(orv::test::ReadFileBytes(image).size() % 2048, 0u) << "a plain 2048-byte image";
  } else {
    auto r = Exec({Tool("vdrive"), "export", "E", dir + "/disc.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("  1: 00:02:00  000000 data"), std::string::npos) << "track 1 at LBA 0\n" << info.out;
    EXPECT_NE(info.out.find("ISO 9660: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("label `WRITTEN1"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("unknown filesystem"), std::string::npos) << info.out;
    // The bin begins at LBA 0: its user data is the disc as a drive reads it from there.
    orv::test::WriteFileBytes(image, UserData(orv::test::ReadFileBytes(dir + "/disc.bin")));
  }
  // -debug adds the volume's dates to the report.
  auto d = Exec({"isoinfo", "-d", "-debug", "-i", image});
  EXPECT_EQ(d.exitCode, 0) << d.err;
  EXPECT_NE(d.out.find("Volume id: WRITTEN1"), std::string::npos) << d.out;
  // The volume may be used from the time it was made: its effective date is its creation date,
  // not its expiration date ten years later.
  EXPECT_EQ(IsoinfoField(d.out, "Effective Date"), IsoinfoField(d.out, "Creation Date")) << d.out;
  EXPECT_NE(IsoinfoField(d.out, "Effective Date"), IsoinfoField(d.out, "Expiration Date")) << d.out;
  const std::size_t blocks = orv::test::ReadFileBytes(image).size() / 2048;
  const std::string volumeSize = IsoinfoField(d.out, "Volume size is");
  ASSERT_FALSE(volumeSize.empty()) << d.out;
  // A bridged volume ends with its last UDF anchor, the disc's last sector (on a CD the last of
  // the track's post-gap): the ISO volume space holds it, as a reader that sizes the disc by it
  // needs; 7z reads the ISO 9660 volume to the disc's end, no data after it.
  if (udf) EXPECT_EQ(std::stoul(volumeSize), blocks) << d.out;
  else EXPECT_LE(std::stoul(volumeSize), blocks) << d.out;
  if (udf) {
    // 7z takes the UDF volume by itself: -tiso makes it read the ISO 9660 one.
    auto z = Exec({"7z", "l", "-tiso", image});
    EXPECT_EQ(z.exitCode, 0) << z.out << z.err;
    EXPECT_EQ(z.out.find("There are data after the end of archive"), std::string::npos) << z.out;
    EXPECT_EQ(z.out.find("WARNING"), std::string::npos) << z.out;
  }
  for (const auto& [rel, bytes] : files) {
    auto x = Exec({"isoinfo", "-i", image, "-x", "/" + rel});
    EXPECT_TRUE(x.out == bytes) << rel << ": " << x.out.size() << " bytes read";
  }
  if (udf) {
    auto u = Exec({"udfinfo", image});
    EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_EQ(u.err, "") << "udfinfo warns";
    EXPECT_NE(u.out.find("start=256, blocks=1, type=ANCHOR"), std::string::npos) << u.out;
    // The integrity descriptor counts the files and every folder, the root among them.
    std::size_t folders = 1;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/tree")) folders += e.is_directory();
    EXPECT_NE(u.out.find("\nnumfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("\nnumdirs=" + std::to_string(folders) + "\n"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("start=" + std::to_string(blocks - 1) + ", blocks=1, type=ANCHOR"), std::string::npos)
        << "an anchor at the last sector\n" << u.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dwtool, WrittenDisc,
    ::testing::Values(WrittenCase{"CDR_TAO_iso", "cd-r", "tao", "iso2,joliet"},
                      WrittenCase{"CDR_TAO_udf", "cd-r", "tao", "iso2,joliet,udf201"},
                      WrittenCase{"CDR_SAO_udf", "cd-r", "sao", "iso2,udf150"},
                      WrittenCase{"CDR_RAW_iso", "cd-r", "raw", "iso2,joliet,udf102"},
                      WrittenCase{"CDRW_TAO_udf", "cd-rw", "tao", "iso2,joliet,udf201"},
                      WrittenCase{"CDRW_SAO_udf", "cd-rw", "sao", "iso1,udf150"},
                      WrittenCase{"DVDminusR_TAO_udf", "dvd-r", "tao", "iso2,joliet,udf201"},
                      WrittenCase{"DVDplusR_SAO_udf", "dvd+r", "sao", "iso2,udf201"},
                      WrittenCase{"DVDplusR_TAO_iso", "dvd+r", "tao", "iso2,joliet"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// `dwtool write` as a user meets it without a terminal: a line for each step, a simulation that
// says nothing was written, and exit codes that tell apart a missing disc, one too small and one
// that cannot be written (a DVD for an audio project among them); raw writing, or an audio track,
// on a DVD is refused with its reason before anything else.
TEST(WrittenDiscCommand, ExitCodesAndMessagesSayWhatHappened) {
  const std::string dir = orv::test::MakeTempDir("writecodes");
  MakeTree(dir + "/small", 31);
  fs::create_directories(dir + "/big");
  orv::test::WriteFileBytes(dir + "/big/big.bin", "");
  fs::resize_file(dir + "/big/big.bin", std::uintmax_t(900) * 1024 * 1024);   // sparse: more than a CD holds
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/small.vcd", dir + "/small", "SMALL", "iso2,joliet", "cd"));
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/big.vcd", dir + "/big", "BIG", "iso2,joliet", "dvd"));
  // Two seconds of CD audio (silence) for an audio CD project.
  {
    const std::uint32_t bytes = 2 * 44100 * 4;
    std::string wave = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x02\0", 8) +
                       std::string("\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0", 12) + "data" + std::string(4, '\0');
    for (int i = 0; i < 4; ++i) {
      wave[4 + i] = static_cast<char>((36 + bytes) >> (8 * i));
      wave[40 + i] = static_cast<char>(bytes >> (8 * i));
    }
    orv::test::WriteFileBytes(dir + "/silence.wav", wave + std::string(bytes, '\0'));
    auto made = Exec({Tool("dwtool"), "new", dir + "/audio.vcd", "--audio", dir + "/silence.wav"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  }
  auto set = [] { return orv::vdrive::DriveSet::Open(); };
  auto write = [&](const std::string& project, std::vector<std::string> options) {
    std::vector<std::string> args = {Tool("dwtool"), "write", project, "--to", "E"};
    args.insert(args.end(), options.begin(), options.end());
    return Exec(args);
  };

  // A simulation says so, shows its steps, and leaves the disc blank.
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = write(dir + "/small.vcd", {"--simulate"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Simulated only: nothing was written to the disc."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("The simulation was successful."), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("Writing successfully finished."), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("dwtool write: Writing track 1 of 1 track(s)\n"), std::string::npos) << r.err;
  EXPECT_EQ(set()->FindDrive("E")->GetDiscInformation().state, orv::vdrive::DiscState::Blank);

  struct Case {
    const char* what;
    const char* blank;      // "" no disc; "closed": a written and closed CD
    const char* project;
    std::vector<std::string> options;
    int exitCode;
    const char* said;
  } cases[] = {
      {"no disc", "", "small", {}, 3, "there is no disc in the recorder"},
      {"too small", "cd-r", "big", {}, 4, "too small for the project"},
      {"closed disc", "closed", "small", {}, 5, "cannot be written"},
      // No DVD takes the project: the disc cannot be written, whatever the method.
      {"DVD audio", "dvd-r", "audio", {}, 5, "track 1 is written as \"Audio\", which only a CD takes"},
      {"DVD raw", "dvd+r", "small", {"--method", "raw"}, 16, "raw writing writes CDs only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec({Tool("vdrive"), "eject", "E"});
    if (std::string(c.blank) == "closed") {
      ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
      ASSERT_NO_FATAL_FAILURE(Write(dir + "/small.vcd", {}));
    } else if (*c.blank) {
      ASSERT_NO_FATAL_FAILURE(InsertBlank(c.blank));
    }
    r = write(dir + "/" + c.project + ".vcd", c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // The refusal names the recorder.
    if (std::string(c.blank).rfind("dvd", 0) != 0) {
      EXPECT_NE(r.err.find("(E:)\""), std::string::npos) << r.err;
    } else {
      // A DVD's refusal is the first error said, before the drive is given anything to refuse,
      // and the disc stays blank.
      EXPECT_LT(r.err.find(c.said), r.err.find("The writing was not")) << r.err;
      EXPECT_EQ(r.err.find("table of contents"), std::string::npos) << r.err;
      EXPECT_EQ(set()->FindDrive("E")->GetDiscInformation().state, orv::vdrive::DiscState::Blank);
    }
    EXPECT_EQ(r.err.find("Operation Aborted."), std::string::npos) << r.err;
    // No disc: the one line that says so names the cure, and no writing log comes before it.
    if (!*c.blank) {
      EXPECT_NE(r.err.find("dwtool write: insert a blank disc and write again: vdrive insert E cd-r"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  // A reader named as the recorder is told as a reader.
  r = Exec({Tool("dwtool"), "write", dir + "/small.vcd", "--to", "F"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("dwtool write: F is a reader, which cannot write a disc"), std::string::npos) << r.err;
}

// A blank disc lying in the open tray (the drive ejected it: "Eject disc after writing", or its
// button) is written as a drive does it: the tray is closed and the disc written, never reported
// as missing. The disc is then read back by isoinfo from the exported image.
TEST(WrittenDiscCommand, ADiscInTheOpenTrayIsLoadedAndWritten) {
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string dir = orv::test::MakeTempDir("opentray");
  const auto files = MakeTree(dir + "/tree", 7);
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/p.vcd", dir + "/tree", "INTRAY", "iso2,joliet", "cd"));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  // The recorder opens its tray with the disc in it, as it does after writing; `vdrive eject`
  // would take the disc out.
  orv::vdrive::DriveSet::Open()->FindDrive("E")->Eject();
  auto r = Exec({Tool("vdrive"), "list"});
  ASSERT_NE(r.out.find("tray open, disc in the tray: cd-r, blank"), std::string::npos) << r.out;

  r = Exec({Tool("dwtool"), "write", dir + "/p.vcd", "--to", "E", "--verify"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("no disc"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Please insert"), std::string::npos) << "nobody is asked for a disc\n" << r.err;
  r = Exec({Tool("vdrive"), "list"});
  EXPECT_NE(r.out.find("E: recorder, ORV Virtual DVD-RW 1.00: cd-r, complete"), std::string::npos) << r.out;

  r = Exec({Tool("vdrive"), "export", "E", dir + "/disc.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string image = dir + "/disc.iso";
  orv::test::WriteFileBytes(image, UserData(orv::test::ReadFileBytes(dir + "/disc.bin")));
  auto d = Exec({"isoinfo", "-d", "-i", image});
  EXPECT_NE(d.out.find("Volume id: INTRAY"), std::string::npos) << d.out << d.err;
  for (const auto& [rel, bytes] : files) {
    auto x = Exec({"isoinfo", "-i", image, "-x", "/" + rel});
    EXPECT_TRUE(x.out == bytes) << rel << ": " << x.out.size() << " bytes read";
  }
}

// An empty recorder beside one with a blank disc: the disc is written, and the empty one's
// outcome says that there is no disc in it (not that its disc is unusable); a closed disc there
// says it cannot be written.
TEST(WrittenDiscCommand, AnEmptyRecorderBesideAFullOneIsToldItHasNoDisc) {
  const std::string dir = orv::test::MakeTempDir("emptybeside");
  MakeTree(dir + "/tree", 5);
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/cd.vcd", dir + "/tree", "BESIDE", "iso2,joliet", "cd"));
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/dvd.vcd", dir + "/tree", "BESIDE", "iso2,joliet,udf102", "dvd"));
  ASSERT_EQ(Exec({Tool("vdrive"), "add", "G", "recorder"}).exitCode, 0);
  struct Unplug {
    ~Unplug() { Exec({Tool("vdrive"), "remove", "G"}); }
  } unplug;
  const std::string noDisc =
      "[2] ORV Virtual DVD-RW (G:): failed: There is no disc in the device ORV Virtual DVD-RW (G:), or it is not ready.";
  struct Case {
    const char* what;
    const char* blankInE;
    const char* project;
    bool closedDiscInG;
    std::string said;
  } const cases[] = {
      {"empty beside a CD-R", "cd-r", "cd", false, noDisc},
      {"empty beside a DVD+R", "dvd+r", "dvd", false, noDisc},
      {"closed beside a CD-R", "cd-r", "cd", true,
       "[2] ORV Virtual DVD-RW (G:): failed: The disc in the device ORV Virtual DVD-RW (G:) is neither blank nor open "
       "for another session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string project = dir + "/" + c.project + ".vcd";
    Exec({Tool("vdrive"), "eject", "G"});
    if (c.closedDiscInG) {
      ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
      ASSERT_NO_FATAL_FAILURE(Write(project, {}));
      // The written disc goes to G, a blank one into E.
      Exec({Tool("vdrive"), "export", "E", dir + "/closed.cue", "--force"});
      ASSERT_EQ(Exec({Tool("vdrive"), "load", "G", dir + "/closed.cue"}).exitCode, 0);
    }
    ASSERT_NO_FATAL_FAILURE(InsertBlank(c.blankInE));
    auto r = Exec({Tool("dwtool"), "write", project, "--to", "E,G"});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[1] ORV Virtual DVD-RW (E:): written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(orv::vdrive::DriveSet::Open()->FindDrive("E")->GetDiscInformation().state,
              orv::vdrive::DiscState::Complete);
  }
}

}  // namespace
