// Second sessions as their readers meet them: the kernel mounts the last session of a disc whose
// second session took the first one's files over and finds exactly the files the user meant, with
// their digests, through ISO 9660, Joliet and UDF, on a CD-R and a DVD+R. The first session has
// all three file systems; the second project is made with ISO 9660 and Joliet only (as a plain
// `dwtool new` makes it) and keeps the disc's UDF.
#include <cstdlib>

#include "TestHelpers.h"
#include "WrittenDiscSupport.h"
#include "platform/vdrive/VDrive.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"
#include "platform/zederu/JolietCut.h"

using namespace writtendisc;

namespace {

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, bytes] : files) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    orv::test::WriteFileBytes(root + "/" + rel, bytes);
  }
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Where the last session on recorder E starts.
std::int32_t LastSessionStart() {
  const auto set = orv::vdrive::DriveSet::Open();
  const auto sessions = set->FindDrive("E")->Sessions();
  return sessions.empty() ? -1 : sessions.back().firstTrackStart;
}

// The tree DIR/a written as the first session (left open) of a blank disc of kind `blank` in E,
// and the project DIR/b.vcd of the tree DIR/b for the second; labels LABEL + "A" and + "B".
void FirstSessionAndSecondProject(const std::string& dir, const std::string& label, const std::string& fsList,
                                  const std::string& medium, const char* blank) {
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/a.vcd", dir + "/a", label + "A", fsList, medium));
  ASSERT_NO_FATAL_FAILURE(InsertBlank(blank));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/a.vcd", {"--close", "session"}));
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/b.vcd", dir + "/b", label + "B", fsList, medium));
}

// The name Joliet gives a file or folder whose name is longer than its 64 units.
std::string JolietCut(const std::string& name) {
  return zederu::Utf8FromUtf16(zederu::CutJolietName(zederu::Utf16FromUtf8(name), 64));
}

struct TMedium {
  const char* name;
  const char* blank;     // vdrive insert
  const char* project;   // dwtool new --medium
};

// The disc in E as a drive reads it from LBA 0, user data only, into BASE.iso (a CD's sessions
// laid out from its export of raw sectors, the last starting at START).
void ExportWholeDisc(const std::string& base, bool cd, std::int32_t start) {
  std::string image;
  if (cd) {
    ASSERT_EQ(Exec({Tool("vdrive"), "export", "E", base + ".cue", "--force"}).exitCode, 0);
    image = TwoSessionImage(UserData(orv::test::ReadFileBytes(base + ".bin")), start, base + "-s2.bin");
  } else {
    ASSERT_EQ(Exec({Tool("vdrive"), "export", "E", base + "-disc.iso", "--force"}).exitCode, 0);
    image = orv::test::ReadFileBytes(base + "-disc.iso");
  }
  orv::test::WriteFileBytes(base + ".iso", image);
}

// Session 1: a folder "Docs" with two files, a file the second session replaces, one it drops
// and one it keeps. Session 2: "Docs" again with a file of its own, the new "old.txt", a new file.
TEST(SessionTableDisc, TheLastSessionListsEveryFileTheUserMeantInEachFileSystem) {
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string dir = orv::test::MakeTempDir("sessiontable");
  const std::map<std::string, std::string> first = {
      {"Docs/a1.txt", "first session, in Docs\n"},
      {"Docs/keep.bin", Pattern(70000, 1)},
      {"top.bin", Pattern(300001, 2)},
      {"old.txt", "the old version\n"},
      {"gone.txt", "removed in the second session\n"},
  };
  const std::map<std::string, std::string> second = {
      {"Docs/b2.txt", "second session, in Docs\n"},
      {"old.txt", "the new version, longer than the old one\n"},
      {"new.bin", Pattern(123457, 3)},
  };
  WriteTree(dir + "/a", first);
  WriteTree(dir + "/b", second);
  std::map<std::string, std::string> expected = second;
  for (const auto& [rel, bytes] : first)
    if (rel != "gone.txt" && !second.count(rel)) expected[rel] = bytes;

  const TMedium media[] = {{"CD-R", "cd-r", "cd"}, {"DVD+R", "dvd+r", "dvd"}};
  for (const TMedium& m : media) {
    SCOPED_TRACE(m.name);
    const std::string base = dir + "/" + m.blank;
    ASSERT_NO_FATAL_FAILURE(NewProject(base + "-a.vcd", dir + "/a", "SESSIONA", "iso2,joliet,udf201", m.project));
    ASSERT_NO_FATAL_FAILURE(InsertBlank(m.blank));
    ASSERT_NO_FATAL_FAILURE(Write(base + "-a.vcd", {"--close", "session"}));

    ASSERT_NO_FATAL_FAILURE(NewProject(base + "-b.vcd", dir + "/b", "SESSIONB", "iso2,joliet", m.project));
    auto r = Exec({Tool("dwtool"), "import-session", base + "-b.vcd", "--from", "E"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The same-named folder merges without a question; the one file both sessions hold is asked
    // about by name, and the project's new file stays.
    EXPECT_EQ(r.err.find("Confirm Folder Overwrite"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Confirm File Overwrite: replace \"old.txt\" with \"old.txt\"? [answered No]"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("UDF 2.01"), std::string::npos) << "the user is told that UDF is kept\n" << r.err;
    {
      // The user removes a file of the first session from the project.
      testing_project::Loaded l(base + "-b.vcd");
      ASSERT_TRUE(l.ok) << l.answers.Errors;
      TTreeDataTrack* track = l.project->GetDataTrack();
      ASSERT_NE(track, nullptr);
      TFolderFile* gone = track->FindFile("gone.txt");
      ASSERT_NE(gone, nullptr);
      EXPECT_TRUE(gone->FMultiSession);
      track->RemoveFileEntry(gone).reset();
      ASSERT_NE(track->FFileSystems & fsUDFMask, 0u);
      l.project->Save();
    }
    ASSERT_NO_FATAL_FAILURE(Write(base + "-b.vcd", {}));
    const std::int32_t start = LastSessionStart();
    ASSERT_GT(start, 0);

    ASSERT_NO_FATAL_FAILURE(ExportWholeDisc(base, std::string(m.project) == "cd", start));
    const std::string at = std::to_string(start);
    ExpectKernelReads(std::string(m.name) + " Joliet", base + ".iso", "iso9660", "sbsector=" + at, expected, dir);
    ExpectKernelReads(std::string(m.name) + " ISO 9660", base + ".iso", "iso9660", "sbsector=" + at + ",nojoliet",
                      expected, dir);
    ExpectKernelReads(std::string(m.name) + " UDF", base + ".iso", "udf", "session=" + at, expected, dir);
  }
}

// A file whose name is too long for Joliet, updated in the second session: the import reads the
// first session's Joliet name (its cut form) and takes it for the same file, so the new version
// is the one file under that name in Joliet and under its whole name in UDF.
TEST(SessionTableDisc, ALongNameUpdatedInTheSecondSessionIsOneFileInEveryView) {
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string dir = orv::test::MakeTempDir("sessionlong");
  // (no blanks: the kernel listing is read by words)
  const std::string name = "Quarterly_financial_report_for_the_board_of_directors-final_version.txt";
  WriteTree(dir + "/a", {{name, "version one\n"}});
  WriteTree(dir + "/b", {{name, "version two, updated\n"}});
  ASSERT_NO_FATAL_FAILURE(FirstSessionAndSecondProject(dir, "LONG", "iso2,joliet,udf201", "dvd", "dvd+r"));
  auto r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The disc's UDF gives the earlier file its whole name: the question names it.
  EXPECT_NE(r.err.find("Confirm File Overwrite: replace \"" + name + "\" with \"" + name + "\"? [answered No]"),
            std::string::npos)
      << r.err;
  const std::string cut = JolietCut(name);
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/b.vcd", {}));
  const std::int32_t start = LastSessionStart();
  ASSERT_GT(start, 0);
  ASSERT_EQ(Exec({Tool("vdrive"), "export", "E", dir + "/disc.iso"}).exitCode, 0);
  const std::string at = std::to_string(start);
  ExpectKernelReads("Joliet", dir + "/disc.iso", "iso9660", "sbsector=" + at, {{cut, "version two, updated\n"}}, dir);
  ExpectKernelReads("UDF", dir + "/disc.iso", "udf", "session=" + at, {{name, "version two, updated\n"}}, dir);
}

// Names too long for Joliet in the first session (a file, a folder and a file in it) that the
// second session leaves alone: the last session's UDF lists them under their whole names, as the
// first session's did, and its Joliet under the same cut names.
TEST(SessionTableDisc, WholeNamesOfTheFirstSessionStayWholeInTheLastSessionsUdf) {
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string root = orv::test::MakeTempDir("sessionwhole");
  // (no blanks: the kernel listing is read by words)
  const std::string file = "Minutes_of_the_annual_general_meeting_of_the_rowing_club_held_in_March.txt";
  const std::string folder = "Photographs_from_the_summer_holiday_in_the_mountains_of_northern_Italy";
  const std::string inner = "IMG_0001_from_the_camera_of_the_family_on_the_first_day_of_the_trip.jpg";
  const TMedium media[] = {{"CD-R", "cd-r", "cd"}, {"DVD+R", "dvd+r", "dvd"}};
  for (const TMedium& m : media) {
    SCOPED_TRACE(m.name);
    const std::string dir = root + "/" + m.blank;
    WriteTree(dir + "/a", {{file, "minutes\n"}, {folder + "/" + inner, "jpeg\n"}, {"short.txt", "short\n"}});
    WriteTree(dir + "/b", {{"added.txt", "added in the second session\n"}});
    ASSERT_NO_FATAL_FAILURE(FirstSessionAndSecondProject(dir, "WHOLE", "iso2,joliet,udf201", m.project, m.blank));
    auto r = Exec({Tool("dwtool"), "import-session", dir + "/b.vcd", "--from", "E"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/b.vcd", {}));
    const std::int32_t start = LastSessionStart();
    ASSERT_GT(start, 0);
    ASSERT_NO_FATAL_FAILURE(ExportWholeDisc(dir + "/disc", std::string(m.project) == "cd", start));
    const std::string at = std::to_string(start);
    ExpectKernelReads(std::string(m.name) + " UDF", dir + "/disc.iso", "udf", "session=" + at,
                      {{file, "minutes\n"}, {folder + "/" + inner, "jpeg\n"}, {"short.txt", "short\n"},
                       {"added.txt", "added in the second session\n"}},
                      dir);
    ExpectKernelReads(std::string(m.name) + " Joliet", dir + "/disc.iso", "iso9660", "sbsector=" + at,
                      {{JolietCut(file), "minutes\n"}, {JolietCut(folder) + "/" + JolietCut(inner), "jpeg\n"},
                       {"short.txt", "short\n"}, {"added.txt", "added in the second session\n"}},
                      dir);
  }
}

// A second session written without an import takes the disc's last session over by itself.
TEST(SessionTableDisc, WritingWithoutAnImportTakesTheEarlierSessionOver) {
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string dir = orv::test::MakeTempDir("autoimport");
  const auto first = MakeTree(dir + "/a", 11);
  const auto second = MakeTree(dir + "/b", 12);
  ASSERT_NO_FATAL_FAILURE(FirstSessionAndSecondProject(dir, "AUTO", "iso2,joliet", "cd", "cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/b.vcd", "--to", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("The disc already contains a data track in another session"), std::string::npos) << r.err;
  const std::int32_t start = LastSessionStart();
  ASSERT_EQ(Exec({Tool("vdrive"), "export", "E", dir + "/ms.cue"}).exitCode, 0);
  orv::test::WriteFileBytes(dir + "/ms.iso",
                            TwoSessionImage(UserData(orv::test::ReadFileBytes(dir + "/ms.bin")), start,
                                            dir + "/ms-s2.bin"));
  std::map<std::string, std::string> both = first;
  both.insert(second.begin(), second.end());
  ExpectKernelReads("automatic import", dir + "/ms.iso", "iso9660", "sbsector=" + std::to_string(start), both, dir);
}

// When the earlier session cannot be taken over, the user hears that its files will not be
// visible, and nothing is written unless the user says so.
TEST(SessionTableDisc, AnEarlierSessionThatCannotBeTakenOverIsToldBeforeWriting) {
  const std::string dir = orv::test::MakeTempDir("noimport");
  MakeTree(dir + "/a", 13);
  MakeTree(dir + "/b", 14);
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/a.vcd", dir + "/a", "NOIMPA", "iso2,joliet", "cd"));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/a.vcd", {"--close", "session"}));
  ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/b.vcd", dir + "/b", "NOIMPB", "iso2,joliet", "cd"));
  ASSERT_EQ(Exec({Tool("vdrive"), "fault", "E", "read-error", "16"}).exitCode, 0);
  auto r = Exec({Tool("dwtool"), "write", dir + "/b.vcd", "--to", "E"});
  Exec({Tool("vdrive"), "fault", "E", "clear"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("will not be visible"), std::string::npos) << r.err;
  auto set = orv::vdrive::DriveSet::Open();
  EXPECT_EQ(set->FindDrive("E")->Sessions().size(), 1u) << "nothing was written";
}

}  // namespace
