// Checking a video project: the findings for converted, missing and oversized projects, and
// `rmcmd check FILE.vcp` on a saved project whose converted file was deleted afterwards.
#include "authoring/core/MainFormServices.h"
#include "authoring/core/ProjectCheck.h"
#include "authoring/core/VideoCD.h"
#include "tests/support/TestSupport.h"

#include <QDir>

namespace {

using orv::authoring::CheckVideoProject;
using orv::test::RunCommand;

constexpr std::int64_t kMiB = 1048576;

class ProjectCheck : public ::testing::Test {
 protected:
  void SetUp() override { Dir = QString::fromStdString(orv::test::MakeTempDir("check")); }

  QString File(const QString& name) {
    const QString path = QDir(Dir).filePath(name);
    orv::test::WriteFileBytes(path.toStdString(), "x");
    return path;
  }
  TVideoObject& Add(const QString& source, const QString& converted = QString()) {
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = source;
    v->VideoFileName = QFileInfo(source).fileName();
    v->VideoFileSize = 1000;
    if (!converted.isEmpty()) {
      v->VideoFileProcessed = true;
      v->ProcessedRealFileName = converted;
      v->ProcessedFilename = QFileInfo(converted).fileName();
      v->ProcessedFileSize = 2000;
    }
    Project.Videos.push_back(std::move(v));
    Project.TotalSize += 1000;
    return *Project.Videos.back();
  }
  QStringList Findings() {
    const auto check = CheckVideoProject(Project);
    EXPECT_GE(check.Lines.size(), 3);
    EXPECT_EQ(check.Lines.mid(0, 3), (QStringList{QString(), QStringLiteral("Checking project : Trip"), QString()}));
    EXPECT_EQ(check.Found, check.Lines.size() > 3);
    return check.Lines.mid(3);
  }

  QString Dir;
  TVideoCD Project;
};

TEST_F(ProjectCheck, CleanProjectFindsNothing) {
  Project.ProjectName = QStringLiteral("Trip");
  Add(File(QStringLiteral("a.mpg")));
  Add(File(QStringLiteral("b.avi")), File(QStringLiteral("b.mpg")));
  Add(File(QStringLiteral("c.MPEG")));
  EXPECT_EQ(Findings(), QStringList());
}

TEST_F(ProjectCheck, ReportsConversionsMissingFilesAndOnlyAviSources) {
  Project.ProjectName = QStringLiteral("Trip");
  Add(File(QStringLiteral("raw.AVI")));                                                // unconverted AVI
  Add(File(QStringLiteral("clip.mov")));                                               // unconverted MOV: not told
  Add(File(QStringLiteral("done.avi")), QDir(Dir).filePath(QStringLiteral("done.mpg")));  // converted file deleted
  Add(QDir(Dir).filePath(QStringLiteral("gone.mpg")));                                 // source deleted
  EXPECT_EQ(Findings(), (QStringList{QStringLiteral("The following file has to be converted : raw.AVI"), QString(),
                                     QStringLiteral("The following file is not existing : done.mpg"),
                                     QStringLiteral("The following file is not existing : gone.mpg")}));
}

TEST_F(ProjectCheck, SizeAgainstTheDiscTable) {
  Project.ProjectName = QStringLiteral("Trip");
  const std::int64_t disc = orv::authoring::DiscCapacityBytes(0);
  EXPECT_EQ(disc, 740 * kMiB);
  EXPECT_EQ(orv::authoring::DiscCapacityBytes(4), 1106 * kMiB);
  EXPECT_EQ(orv::authoring::DiscCapacityBytes(9), 0);
  const QString tooLarge = QStringLiteral("The project size is too large for the media type you have selected");
  struct Case {
    int CDSize;
    std::int64_t Total;
    bool TooLarge;
  };
  const Case cases[] = {
      {0, disc - 5 * kMiB, false},      // exactly full: passes
      {0, disc - 5 * kMiB + 1, true},   // one byte more
      {1, disc, false},                 // the 80 minute disc holds it
      {9, 1, true},                     // outside the table every project is too large
  };
  for (const Case& c : cases) {
    Project.CDSize = c.CDSize;
    Project.DataSize = 5 * kMiB;
    Project.TotalSize = c.Total;
    const QStringList expected = c.TooLarge ? QStringList{QString(), tooLarge} : QStringList();
    EXPECT_EQ(Findings(), expected) << c.CDSize << " " << c.Total;
  }
}

TEST_F(ProjectCheck, RmcmdChecksTheProjectFileAsItStands) {
  ORV_REQUIRE_TOOL("ffmpeg");
  TConsoleMainForm console;
  Project.ProjectName = QStringLiteral("Trip");
  NewVideoProject(Project, console.Settings);
  Project.ProjectName = QStringLiteral("Trip");
  // Disc-ready streams as ffmpeg makes them: a source of its own and a converted file.
  const QString a = QDir(Dir).filePath(QStringLiteral("a.mpg")), converted = QDir(Dir).filePath(QStringLiteral("b.mpg"));
  for (const QString& f : {a, converted}) {
    const auto made = RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                  "testsrc=duration=1:size=352x288:rate=25", "-f", "lavfi", "-i",
                                  "sine=duration=1", "-target", "pal-vcd", f.toStdString()}, 120);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  Add(a);
  Add(File(QStringLiteral("b.avi")), converted);
  Project.NumTracks = 3;
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, Project, vcp, true));

  // Each file the disc takes is checked as `rmcmd check --mode vcd2 FILE` checks it.
  const auto single = RunCommand({ORV_RMCMD, "check", "--mode", "vcd2", a.toStdString(), converted.toStdString()});
  EXPECT_EQ(single.exitCode, 0) << single.out << single.err;
  auto r = RunCommand({ORV_RMCMD, "check", vcp.toStdString()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\nChecking project : Trip\n\n\n" + single.out + "The project was checked succsessfully\n");

  // A source that is no disc-ready stream: what the single check reports about it.
  orv::test::WriteFileBytes(a.toStdString(), "no video at all");
  const auto damaged = RunCommand({ORV_RMCMD, "check", "--mode", "vcd2", a.toStdString()});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.out.find("a.mpg: needs conversion\n"), std::string::npos) << damaged.out;
  r = RunCommand({ORV_RMCMD, "check", vcp.toStdString()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find(damaged.out), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("checked succsessfully"), std::string::npos) << r.out;

  ASSERT_TRUE(QFile::remove(converted));
  r = RunCommand({ORV_RMCMD, "check", vcp.toStdString()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.rfind("\nChecking project : Trip\n\n\nThe following file is not existing : b.mpg\n\n", 0), 0u) << r.out;

  // Not a project of ours, or not there: told, nothing checked.
  const QString other = File(QStringLiteral("other.vcp"));
  r = RunCommand({ORV_RMCMD, "check", other.toStdString()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is not a valid Reelmark project file"), std::string::npos) << r.err;
  r = RunCommand({ORV_RMCMD, "check", (Dir + QStringLiteral("/none.vcp")).toStdString()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("does not exist."), std::string::npos) << r.err;
}

// `rmcmd check` of names that are no file: each is said with the path it was looked for at; the
// files beside them are still checked.
TEST_F(ProjectCheck, RmcmdSaysWhichFilesAreMissing) {
  const QString missing = QDir(Dir).filePath(QStringLiteral("gone.mpg"));
  const QString folder = QDir(Dir).filePath(QStringLiteral("clips.mpg"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString junk = File(QStringLiteral("junk.mpg"));
  const auto r = RunCommand({ORV_RMCMD, "check", "--mode", "vcd2", missing.toStdString(), folder.toStdString(),
                             junk.toStdString()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(missing.toStdString() + ": refused: the file is missing: " + missing.toStdString() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(folder.toStdString() + ": refused: no file: " + folder.toStdString() + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(junk.toStdString() + ": "), std::string::npos) << r.out;
  // A name relative to the folder the user is in is told with the whole path.
  const auto relative = RunCommand({"env", "-C", Dir.toStdString(), ORV_RMCMD, "check", "gone.mpg"});
  EXPECT_NE(relative.out.find("gone.mpg: refused: the file is missing: " + missing.toStdString()), std::string::npos)
      << relative.out;
}

}  // namespace
