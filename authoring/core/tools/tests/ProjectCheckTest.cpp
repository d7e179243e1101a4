// Checking a video project: the findings for converted, missing and oversized projects, and
// `rmcmd check FILE.vcp` on a saved project whose converted file was deleted afterwards; what the
// other rmcmd commands do with a project whose files went away or changed, and what `rmcmd new`
// makes of names it cannot use.
#include "authoring/core/MainFormServices.h"
#include "authoring/core/ProjectCheck.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/tests/MpegFixture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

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
  QString Mpeg(const QString& name, const orv::test::TMpegShape& shape = {}) {
    const QString path = QDir(Dir).filePath(name);
    orv::test::WriteFileBytes(path.toStdString(), orv::test::MakeMpeg(shape));
    return path;
  }
  // A JPEG of the given size; cut: only its first two thirds (a copy from a card that broke off).
  QString Jpeg(const QString& name, bool cut = false) {
    const QString path = QDir(Dir).filePath(name);
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(path, "JPEG"));
    if (cut) {
      QFile f(path);
      EXPECT_TRUE(f.resize(f.size() * 2 / 3));
    }
    return path;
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

// A project that lost items while it loaded (a converted file replaced by another project's, a
// source moved away, a picture cut off) is neither written, handed over, built nor converted:
// each item is named with why, and the project file keeps every item (a conversion saves it).
TEST_F(ProjectCheck, RmcmdDoesNothingWithAProjectThatLostItemsAsItLoaded) {
  TConsoleMainForm console;
  NewVideoProject(Project, console.Settings);
  Project.ProjectName = QStringLiteral("Trip");
  Project.WorkMode = wmVideoCD2;
  QDir().mkpath(Dir + QStringLiteral("/cards"));
  const QString a = Mpeg(QStringLiteral("a.mpg")), converted = Mpeg(QStringLiteral("b.MPG")),
                moved = Mpeg(QStringLiteral("cards/moved.mpg"));
  for (const QString& f : {a, converted, moved}) ASSERT_TRUE(AddVideoFile(console, Project, f)) << f.toStdString();
  // The second video was converted from a source that is still there.
  const QString source = File(QStringLiteral("b.avi"));
  Project.Videos[1]->VideoRealFileName = source;
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, Project, vcp, true));
  orv::test::WriteFileBytes(converted.toStdString(), orv::test::MakeMpeg({.Packs = 12}));
  ASSERT_TRUE(QFile::rename(moved, QDir(Dir).filePath(QStringLiteral("moved.mpg"))));

  // An album whose second picture was cut off after it joined.
  QDir().mkpath(Dir + QStringLiteral("/Rome"));
  Jpeg(QStringLiteral("Rome/a.jpg"));
  const QString b = Jpeg(QStringLiteral("Rome/b.jpg"));
  const QString album = QDir(Dir).filePath(QStringLiteral("album.vcp"));
  auto r = RunCommand({ORV_RMCMD, "new", album.toStdString(), "--mode", "album", (Dir + QStringLiteral("/Rome")).toStdString()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  {
    QFile f(b);
    ASSERT_TRUE(f.resize(f.size() * 2 / 3));
  }

  struct Saved {
    QString File;
    std::size_t Count;               // items left out
    std::vector<std::string> Items;  // the lines naming them
  } const projects[] = {
      {vcp,
       2,
       {"video 2 \"" + source.toStdString() + "\" could not be loaded: " + converted.toStdString() + " has an invalid size",
        "  its source is still there: " + source.toStdString() + "\n",
        "video 3 \"" + moved.toStdString() + "\" could not be loaded: Could not find file " + moved.toStdString() + "\n"}},
      {album,
       1,
       {"picture 2 \"" + b.toStdString() + "\" of the album \"Rome\" could not be loaded: The picture \"" + b.toStdString() +
        "\" cannot be read: the file ends before the picture does (it was cut off)\n"}},
  };
  struct Command {
    std::vector<std::string> Args;  // the project file follows the first
    const char* Undone;
  } const commands[] = {
      {{"write", "--to", "E"}, "nothing was written"},
      {{"create"}, "nothing was handed over"},
      {{"build", (Dir + QStringLiteral("/tree")).toStdString()}, "no control files were written"},
      {{"convert"}, "nothing was converted and the project file was not saved (it keeps every item)"},
  };
  for (const auto& project : projects) {
    const std::string before = orv::test::ReadFileBytes(project.File.toStdString());
    for (const Command& c : commands) {
      SCOPED_TRACE(project.File.toStdString() + " " + c.Args[0]);
      std::vector<std::string> argv{ORV_RMCMD, c.Args[0], project.File.toStdString()};
      argv.insert(argv.end(), c.Args.begin() + 1, c.Args.end());
      r = RunCommand(argv, 120);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      for (const std::string& item : project.Items) {
        const std::string told = item.rfind("  ", 0) == 0 ? item : "rmcmd " + c.Args[0] + ": " + item;
        EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
      }
      EXPECT_NE(r.err.find("rmcmd " + c.Args[0] + ": " + project.File.toStdString() + ": " + std::to_string(project.Count) +
                           (project.Count == 1 ? " item" : " items") + " could not be loaded; " + c.Undone + "\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(orv::test::ReadFileBytes(project.File.toStdString()), before);
      EXPECT_FALSE(QFileInfo::exists(Dir + QStringLiteral("/tree")));
    }
  }
  // dump shows what loaded, with the load's findings.
  r = RunCommand({ORV_RMCMD, "dump", vcp.toStdString()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("video 1 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("video 2 "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("  Could not find file " + moved.toStdString() + "\n"), std::string::npos) << r.err;
}

// A converted video whose converted file was cleaned away with the cache (the source is still
// there): rmcmd write and create refuse the project naming the video as needing converting again
// (never a write of a file that is not there), with the command that converts it, and rmcmd
// check names the file.
TEST_F(ProjectCheck, RmcmdRefusesAVideoWhoseConvertedFileWasCleanedAway) {
  TConsoleMainForm console;
  NewVideoProject(Project, console.Settings);
  Project.ProjectName = QStringLiteral("Trip");
  Project.WorkMode = wmVideoCD2;
  QDir().mkpath(Dir + QStringLiteral("/cache"));
  const QString a = Mpeg(QStringLiteral("a.mpg")), converted = Mpeg(QStringLiteral("cache/b.MPG"));
  for (const QString& f : {a, converted}) ASSERT_TRUE(AddVideoFile(console, Project, f)) << f.toStdString();
  const QString source = File(QStringLiteral("b.avi"));
  Project.Videos[1]->VideoRealFileName = source;
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, Project, vcp, true));
  ASSERT_TRUE(QFile::remove(converted));
  const std::string before = orv::test::ReadFileBytes(vcp.toStdString());
  for (const char* command : {"write", "create"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> argv{ORV_RMCMD, command, vcp.toStdString()};
    if (std::string(command) == "write") argv.insert(argv.end(), {"--to", "E"});
    const auto r = RunCommand(argv, 120);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("rmcmd " + std::string(command) + ": video 2 \"" + source.toStdString() +
                         "\" needs converting again before it can go onto the disc: its converted file " +
                         converted.toStdString() + " is gone\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rmcmd convert " + vcp.toStdString()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("written: "), std::string::npos) << r.err;
    EXPECT_EQ(orv::test::ReadFileBytes(vcp.toStdString()), before);
  }
  const auto check = RunCommand({ORV_RMCMD, "check", vcp.toStdString()}, 120);
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("The following file is not existing : b.MPG"), std::string::npos) << check.out;
}

// A --mode that is none is told as the bad argument, with the values there are, not as the
// whole usage.
TEST_F(ProjectCheck, ABadModeIsToldAsTheBadArgument) {
  const QString a = Mpeg(QStringLiteral("a.mpg"));
  const std::string vcp = Dir.toStdString() + "/x.vcp";
  const struct {
    std::vector<std::string> Args;
    const char* Told;
  } cases[] = {
      {{"new", vcp, "--mode", "xx", a.toStdString()}, "rmcmd new: bad --mode \"xx\": one of vcd1, vcd2, svcd, album, dvd\n"},
      {{"check", "--mode", "VCD2", a.toStdString()}, "rmcmd check: bad --mode \"VCD2\": one of vcd1, vcd2, svcd, album, dvd\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{ORV_RMCMD};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, c.Told);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(vcp)));
  }
}

// `rmcmd new` replaces no file (as `dwtool new`), saves no project when nothing named could be
// added, says why a name was left out, and leaves out a picture the album builder could not read.
TEST_F(ProjectCheck, RmcmdNewMakesNoProjectOfNothingAndReplacesNone) {
  const QString a = Mpeg(QStringLiteral("a.mpg"));
  const QString gone = QDir(Dir).filePath(QStringLiteral("gone.mpg"));
  QDir().mkpath(Dir + QStringLiteral("/clips"));
  QDir().mkpath(Dir + QStringLiteral("/empty"));
  QDir().mkpath(Dir + QStringLiteral("/pics"));
  Jpeg(QStringLiteral("pics/a.jpg"));
  const QString cut = Jpeg(QStringLiteral("pics/cut.jpg"), true);
  const QString kept = QDir(Dir).filePath(QStringLiteral("kept.vcp"));
  orv::test::WriteFileBytes(kept.toStdString(), "another project");
  const std::string nothing = "rmcmd new: nothing was added; no project was saved\n";
  struct Row {
    const char* Name;
    std::vector<std::string> Args;  // after "new OUT.vcp"
    int Exit;
    std::vector<std::string> Told;
    const char* Dump;  // what the project saved holds ("" none saved)
  } const rows[] = {
      {"a file already there", {"--mode", "vcd2", a.toStdString()}, 1, {"\" exists already\n"}, ""},
      {"a missing file",
       {"--mode", "vcd2", gone.toStdString()},
       1,
       {"The file " + gone.toStdString() + " could not be added to the project: there is no such file.\n", nothing},
       ""},
      {"a folder in a video project",
       {"--mode", "vcd2", (Dir + QStringLiteral("/clips")).toStdString()},
       1,
       {"could not be added to the project: it is a folder (a video project takes video files).\n", nothing},
       ""},
      {"a folder without pictures", {"--mode", "album", (Dir + QStringLiteral("/empty")).toStdString()}, 1, {"holds no pictures", nothing}, ""},
      {"no file at all", {"--mode", "vcd2"}, 2, {"rmcmd new: no files named: nothing to add\n"}, ""},
      {"a missing file beside a good one",
       {"--mode", "vcd2", a.toStdString(), gone.toStdString()},
       1,
       {"there is no such file.\n", "rmcmd: 1 of the files named were not added\n"},
       "video 1 "},
      {"a picture cut off",
       {"--mode", "album", (Dir + QStringLiteral("/pics")).toStdString()},
       1,
       {"rmcmd: The picture \"" + cut.toStdString() +
        "\" cannot be read: the file ends before the picture does (it was cut off); it is left out\n"},
       "album 1 pics pictures 1\n"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string vcp = n == 0 ? kept.toStdString() : (Dir + QStringLiteral("/new%1.vcp").arg(n)).toStdString();
    ++n;
    std::vector<std::string> argv{ORV_RMCMD, "new", vcp};
    argv.insert(argv.end(), row.Args.begin(), row.Args.end());
    const auto r = RunCommand(argv, 120);
    EXPECT_EQ(r.exitCode, row.Exit) << r.out << r.err;
    for (const std::string& told : row.Told) EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
    // The reader's own warning names no file: the picture is named instead.
    EXPECT_EQ(r.err.find("imageio"), std::string::npos) << r.err;
    if (vcp == kept.toStdString()) {
      EXPECT_EQ(orv::test::ReadFileBytes(vcp), "another project");
    } else if (*row.Dump) {
      const auto dump = RunCommand({ORV_RMCMD, "dump", vcp});
      EXPECT_NE(dump.out.find(row.Dump), std::string::npos) << dump.out;
    } else {
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(vcp)));
    }
  }
}

}  // namespace
