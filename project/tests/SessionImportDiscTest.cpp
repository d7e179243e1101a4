// Adding a session with `dwtool import-session`: session 1 written from tree A, its files imported
// into a project of tree B, B written as session 2. The kernel mounts the last session and sees
// A and B whole; cd-info reads each session's track; `dwtool dump` lists the imported entries.
// A different disc in the recorder does not pass the write's multisession check.
#include <cstdlib>

#include "WrittenDiscSupport.h"
#include "platform/vdrive/VDrive.h"

using namespace writtendisc;

namespace {

std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Session 1 of tree A (label Label) written to a blank CD-R in E, left open for another session.
void WriteFirstSession(const std::string& dir, const std::string& tree, const std::string& label) {
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/" + label + ".vcd", tree, label, "iso2,joliet", "cd"));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/" + label + ".vcd", {"--close", "session"}));
}

TEST(SessionImportDisc, TheKernelSeesBothSessionsInTheLastOne) {
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string dir = orv::test::MakeTempDir("msimport");
  const auto first = MakeTree(dir + "/a", 7);
  const auto second = MakeTree(dir + "/b", 8);
  ASSERT_NO_FATAL_FAILURE(WriteFirstSession(dir, dir + "/a", "SESSIONA"));

  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/b.vcd", dir + "/b", "SESSIONB", "iso2,joliet", "cd"));
  auto r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Joliet names, 1 folders, 3 files"), std::string::npos) << r.out;
  auto dump = Exec({Tool("dwtool"), "dump", dir + "/b.vcd"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("imports: 1"), std::string::npos) << dump.out;
  EXPECT_EQ(Count(dump.out, " imported-at "), first.size()) << dump.out;
  // Importing again from the command line asks, is answered No and changes nothing.
  r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("already been imported"), std::string::npos) << r.err;
  EXPECT_EQ(Exec({Tool("dwtool"), "dump", dir + "/b.vcd"}).out, dump.out);

  ASSERT_NO_FATAL_FAILURE(Write(dir + "/b.vcd", {}));
  r = Exec({Tool("vdrive"), "export", "E", dir + "/ms.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::int32_t start = 0;
  ASSERT_NO_FATAL_FAILURE(SecondSessionStart(start));
  EXPECT_NE(dump.out.find("session-start " + std::to_string(start)), std::string::npos) << dump.out;
  // cd-info reads each session's track and file system (it reads no session marks from a cue).
  const struct { const char* cue; const char* label; } cues[] = {{"ms.cue", "SESSIONA"}, {"ms-s2.cue", "SESSIONB"}};
  for (const auto& c : cues) {
    auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/" + c.cue});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find(c.label), std::string::npos) << info.out;
  }

  // The disc as a drive reads it from LBA 0.
  std::string whole = UserData(orv::test::ReadFileBytes(dir + "/ms.bin"));
  whole.resize(static_cast<std::size_t>(start) * 2048, '\0');
  const std::string session2 = UserData(orv::test::ReadFileBytes(dir + "/ms-s2.bin"));
  whole += session2;
  // The size the project showed for its track is the new session's: the volume ends there.
  ASSERT_GT(session2.size(), 17u * 2048);
  const auto volumeEnd = static_cast<std::uint8_t>(session2[16 * 2048 + 80]) |
                         static_cast<std::uint8_t>(session2[16 * 2048 + 81]) << 8 |
                         static_cast<std::uint8_t>(session2[16 * 2048 + 82]) << 16;
  EXPECT_NE(dump.out.find("sectors " + std::to_string(volumeEnd - start) + " mode"), std::string::npos)
      << volumeEnd << "\n" << dump.out;
  orv::test::WriteFileBytes(dir + "/ms.iso", whole);
  r = orv::test::RunKernelMountCheck(dir + "/ms.iso", "iso9660", "sbsector=" + std::to_string(start));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  bool ok = false;
  const std::string& listing = r.out;
  const auto seen = KernelListing(listing, &ok);
  EXPECT_TRUE(ok) << listing;
  std::map<std::string, std::string> both = first;
  both.insert(second.begin(), second.end());
  EXPECT_EQ(seen, Digests(both, dir + "/scratch")) << listing;
}

TEST(SessionImportDisc, ADifferentDiscDoesNotPassTheMultisessionCheck) {
  const std::string dir = orv::test::MakeTempDir("msother");
  MakeTree(dir + "/a", 7);
  MakeTree(dir + "/b", 8);
  ASSERT_NO_FATAL_FAILURE(WriteFirstSession(dir, dir + "/a", "SESSIONA"));
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/b.vcd", dir + "/b", "SESSIONB", "iso2,joliet", "cd"));
  // A descriptor the drive cannot read: told with its position, nothing imported.
  ASSERT_EQ(Exec({Tool("vdrive"), "fault", "E", "read-error", "16"}).exitCode, 0);
  auto r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error reading 1 sectors from position 16 in track 1"), std::string::npos) << r.err;
  EXPECT_NE(Exec({Tool("dwtool"), "dump", dir + "/b.vcd"}).out.find("imports: 0 session-start 0"), std::string::npos);
  ASSERT_EQ(Exec({Tool("vdrive"), "fault", "E", "clear"}).exitCode, 0);
  r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The same tree under another label: same place, same length, another descriptor.
  ASSERT_NO_FATAL_FAILURE(WriteFirstSession(dir, dir + "/a", "OTHERDISC"));
  r = Exec({Tool("dwtool"), "write", dir + "/b.vcd", "--to", "E"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Warning"), std::string::npos) << r.err;
  auto set = orv::vdrive::DriveSet::Open();
  EXPECT_EQ(set->FindDrive("E")->Sessions().size(), 1u) << "nothing was written";
}

}  // namespace
