// The start page and project wizard as a user goes through it (offscreen, dialogs scripted): the
// pages as pictures in the case folder, the chosen-file limits, and the whole road from the start
// page to a disc project that a real discwright lists: Video CD 2.0 "Holiday" with two AVI files
// made by ffmpeg, converted by the conversion window, handed over by Create project, written by
// discwright onto a virtual recorder and read back by vcd-info and vcdxrip.
#include <gtest/gtest.h>

#include <QTreeView>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <csignal>

#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/VideoHandOver.h"
#include "authoring/core/tests/MpegFixture.h"
#include "authoring/core/tests/VideoDiscReadBack.h"
#include "authoring/ui/ConvertAction.h"
#include "authoring/ui/ProjectFileActions.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/VideoDiscActions.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

class TWindow : public TDialogMainForm {
 public:
  QString Caption;
  int Conversions = 0;
  void SetCaption(const QString& c) override { Caption = c; }
  bool ConvertMarked() override {
    ++Conversions;
    // The conversion window as the user runs it: to the file list, then convert.
    return RunProjectConversion(*this, true, nullptr, [](TDirectShowConvertForm& f) {
      auto* next = f.findChild<QPushButton*>(QStringLiteral("btnStepsNextConvMultiFiles"));
      ASSERT_TRUE(next);
      QTest::mouseClick(next, Qt::LeftButton);
      QTest::mouseClick(next, Qt::LeftButton);
    });
  }
};

class ProjectWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("wizard"));
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    W.Settings.TempFolder = Dir;
    W.Settings.ProjectFolder = Dir;
    W.Settings.VideoFolder = Dir;
    W.Settings.UseProjectWizard = true;
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  QString Mpeg(const QString& name) {
    const QString path = QDir(Dir).filePath(name);
    orv::test::WriteFileBytes(path.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
    return path;
  }
  QString Avi(const QString& name, int tone) {
    const QString path = QDir(Dir).filePath(name);
    const auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                          "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi", "-i",
                                          "sine=frequency=" + std::to_string(tone) + ":sample_rate=44100:duration=1",
                                          "-c:v", "mpeg4", "-c:a", "pcm_s16le", path.toStdString()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
  }
  QString Dir;
  TWindow W;
  TProjectFileActions Actions{W};
};

TEST_F(ProjectWizard, TheStartPageAndEveryStepAsPictures) {
  Mpeg(QStringLiteral("beach.mpg"));
  const QString chosen = Mpeg(QStringLiteral("harbour.mpg"));
  TDialogService::Instance().QueueFileAnswer({QDir(Dir).filePath(QStringLiteral("recent.vcp"))});
  Actions.NewProject(wmVideoCD2);
  W.Project->ProjectName = QStringLiteral("Summer 2026");
  ASSERT_TRUE(Actions.SaveAs());
  W.Project.reset();
  W.Settings.VideoFolder = Dir;  // the settings were read back from the registry by the save

  TProjectAndConvertWizardForm form(W, Actions);
  form.PrepareStartPage();
  form.show();
  ASSERT_EQ(form.lvProjects->count(), 1);
  EXPECT_EQ(form.lvProjects->item(0)->text(), QStringLiteral("Summer 2026"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("New Project Wizard"));
  const QString folder = QString::fromStdString(orv::test::CaseDir());
  EXPECT_TRUE(form.grab().save(QDir(folder).filePath(QStringLiteral("start-page.png"))));
  form.ChooseType(1);
  ASSERT_EQ(form.Step(), 0);
  EXPECT_EQ(form.edProjectName->text(), QStringLiteral("New VideoCD 2.0"));
  EXPECT_FALSE(form.btnBack->isEnabled());
  for (int step = 0; step < 4; ++step) {
    ASSERT_EQ(form.Step(), step);
    if (step == 2) {
      ASSERT_TRUE(form.AddChosenFile(chosen));
    }
    EXPECT_TRUE(form.grab().save(QDir(folder).filePath(QStringLiteral("wizard-step-%1.png").arg(step))));
    if (step < 3) form.Next();
  }
  EXPECT_TRUE(form.rbWrite->isChecked());
  // The file step opened at the video folder: its MPEG files, not the project file (the list
  // is read in the background).
  ASSERT_TRUE(form.lvFiles);
  const QAbstractItemModel* files = form.lvFiles->model();
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return files->rowCount(form.lvFiles->rootIndex()) == 2; },
                                        std::chrono::seconds(30)))
      << files->rowCount(form.lvFiles->rootIndex());
  form.Back();
  form.DeleteChosen(0);
  form.Next();
  // Without files only the project itself can be made.
  EXPECT_FALSE(form.rbWrite->isEnabled());
  EXPECT_TRUE(form.rbProjectOnly->isChecked());
}

TEST_F(ProjectWizard, TheChosenListStopsAt99Files) {
  TProjectAndConvertWizardForm form(W, Actions);
  form.PrepareStartPage();
  form.ChooseType(1);
  form.Next();
  form.Next();
  const QString file = Mpeg(QStringLiteral("same.mpg"));
  for (int i = 0; i < 98; ++i) ASSERT_TRUE(form.AddChosenFile(file)) << i;
  EXPECT_FALSE(form.AddChosenFiles({file, file}));  // two more would pass 99: neither is added
  EXPECT_EQ(form.ChosenFiles().size(), 98);
  EXPECT_TRUE(form.AddChosenFiles({file}));
  EXPECT_FALSE(form.AddChosenFile(file));
  EXPECT_EQ(form.ChosenFiles().size(), 99);
}

TEST_F(ProjectWizard, WithoutTheWizardATypeClickMakesTheProjectAtOnce) {
  TProjectAndConvertWizardForm form(W, Actions);
  form.PrepareStartPage();
  form.cbUseWizard->setChecked(false);
  form.ChooseType(2);
  ASSERT_TRUE(W.Project);
  EXPECT_EQ(W.Project->WorkMode, wmSuperVCD);
  EXPECT_EQ(W.Project->ProjectName, QStringLiteral("New SuperVCD"));
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Ends a discwright the case started, whatever the case's outcome: a window program left
// running would keep the test's output open, and the next case must start its own.
class TStartedDiscwright {
 public:
  explicit TStartedDiscwright(const qint64& pid) : FPid(pid) {}
  ~TStartedDiscwright() {
    if (FPid <= 0) return;
    // The window program would ask about its open projects on a polite close: it is ended outright.
    ::kill(static_cast<pid_t>(FPid), SIGKILL);
    EXPECT_TRUE(orv::test::RunEventsUntil(
        [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(orv::authoring::kDiscwrightService); },
        std::chrono::seconds(30)));
  }

 private:
  const qint64& FPid;
};

// The road a user takes: discwright is started for automation (its bus name is absent),
// and after Create project its list holds the project. The project's work folder lies in the
// temporary folder of the settings, and a project file an earlier road left there (its files
// since cleared away) is replaced.
TEST_F(ProjectWizard, FromTheStartPageToAProjectInDiscwright) {
  ORV_REQUIRE_TOOL("ffmpeg");
  const QString a = Avi(QStringLiteral("day one.avi"), 440), b = Avi(QStringLiteral("day two.avi"), 660);
  TVideoDiscActions disc(W);
  disc.DiscwrightPath = QStringLiteral(ORV_DISCWRIGHT);
  TStartedDiscwright started(disc.StartedPid);
  auto* form = new TProjectAndConvertWizardForm(W, Actions);
  form->PrepareStartPage();
  form->ChooseType(1);
  form->edProjectName->setText(QStringLiteral("Holiday"));
  form->Next();
  form->Next();
  ASSERT_TRUE(form->AddChosenFiles({a, b}));
  form->Next();
  form->rbPrepare->setChecked(true);
  form->Next();  // finish: the project with both files, marked for conversion
  EXPECT_EQ(form->WizardOutcome, woConvert);
  delete form;
  // The wizard's own project was replaced without a question.
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
  ASSERT_TRUE(W.Project);
  EXPECT_EQ(W.Project->TempFolder, Dir);
  EXPECT_EQ(W.Caption, QStringLiteral("Reelmark - Holiday"));
  ASSERT_EQ(W.Project->Videos.size(), 2u);
  EXPECT_TRUE(W.ConvertMarked());
  for (const auto& v : W.Project->Videos) ASSERT_TRUE(v->VideoFileProcessed) << v->VideoRealFileName.toStdString();

  // What an earlier road left in the folder, with discwright ended since: a project of that
  // name whose image file is gone (made under another name here, so that this discwright does
  // not list it).
  const QString projectFile = VideoWorkFolder(*W.Project) + QStringLiteral(".VCD");
  // discwright, started for automation, ends after its last client: the case holds an object of
  // its own from the start to its look at the list.
  orv::authoring::TAutomationSession s;
  QDBusObjectPath app;
  {
    const QString gone = QDir(Dir).filePath(QStringLiteral("gone.mpg"));
    ASSERT_TRUE(QFile::copy(W.Project->Videos[0]->DiscFile(), gone));
    TVideoCD earlier;
    earlier.ProjectName = QStringLiteral("Earlier");
    earlier.TempFolder = Dir;
    earlier.WorkMode = W.Project->WorkMode;
    auto v = std::make_unique<TVideoObject>(*W.Project->Videos[0]);
    v->ProcessedRealFileName = gone;
    earlier.Videos.push_back(std::move(v));
    ASSERT_TRUE(disc.EnsureDiscwright());
    EXPECT_GT(disc.StartedPid, 0);
    app = s.CreateApp();
    ASSERT_TRUE(QFile::copy(HandOverVideoProject(W, earlier, nullptr), projectFile));
    QFile::remove(gone);
  }

  ASSERT_TRUE(disc.CreateProject()) << TDialogService::Instance().Requests().back().Text.toStdString();
  const QDBusObjectPath projects = s.GetObject(app, QStringLiteral("App"), QStringLiteral("Projects"));
  const int count = s.Get(projects, QStringLiteral("Projects"), QStringLiteral("Count")).toInt();
  QStringList names;
  int tracks = -1;
  for (int i = 0; i < count; ++i) {
    const QDBusObjectPath p = s.CallObject(projects, QStringLiteral("Projects"), QStringLiteral("Item"), {i});
    names << s.Get(p, QStringLiteral("VirtualCD"), QStringLiteral("Filename")).toString();
    if (names.back() != projectFile) continue;
    // Read back from the file as the user opening it would: its tracks and their sources load.
    s.Call(p, QStringLiteral("VirtualCD"), QStringLiteral("Open"));
    tracks = s.Get(p, QStringLiteral("VirtualCD"), QStringLiteral("TrackCount")).toInt();
    s.Call(p, QStringLiteral("VirtualCD"), QStringLiteral("Close"));
  }
  s.ReleaseAll();
  EXPECT_EQ(names.count(projectFile), 1) << names.join(' ').toStdString();
  EXPECT_EQ(tracks, 3);  // the data track and one image track per video

  // The listed project as discwright writes it (disc at once) onto a blank in recorder E, read
  // back by vcd-info and ripped by vcdxrip into the converted files.
  ORV_REQUIRE_TOOL("vcd-info");
  ORV_REQUIRE_TOOL("vcdxrip");
  orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"list"});
  orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"insert", "E", "cd-r"});
  const auto written =
      orv::test::RunCommand({ORV_DWTOOL, "write", projectFile.toStdString(), "--to", "E", "--method", "dao"}, 600);
  ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
  const std::string read = QDir(Dir).filePath(QStringLiteral("read")).toStdString();
  const std::string info = orv::test::ReadVideoDisc(ORV_VDRIVE_TOOL, "E", read);
  EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
  EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
  for (std::size_t i = 0; i < W.Project->Videos.size(); ++i) {
    orv::test::ExpectRippedTrack(read, static_cast<int>(i) + 1, W.Project->Videos[i]->DiscFile().toStdString());
  }
}

// Which chosen items the Convert action marks, and when it asks first.
TEST_F(ProjectWizard, TheConvertActionAsksOnlyForConvertedFilesThatAreNoMpeg) {
  struct Case {
    const char* source;
    bool processed;
    int answer;  // to the question, 0: none expected
    bool marked;
    bool goesOn;
  };
  const Case cases[] = {{"a.avi", false, 0, true, true},  {"a.mpg", true, 0, true, true}, {"a.MPEG", true, 0, true, true},
                        {"a.avi", true, idOK, true, true}, {"a.avi", true, idCancel, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TVideoObject v, after;
    v.VideoRealFileName = QDir(Dir).filePath(QString::fromLatin1(c.source));
    v.VideoFileProcessed = c.processed;
    auto& d = TDialogService::Instance();
    d.ClearRequests();
    if (c.answer) d.QueueAnswer(c.answer);
    EXPECT_EQ(MarkForConversion(W, {&v, &after}), c.goesOn);
    EXPECT_EQ(v.ConversionMark, c.marked);
    EXPECT_EQ(after.ConversionMark, c.goesOn);  // Cancel ends the marking at once
    EXPECT_EQ(d.Requests().size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(d.Requests()[0].Text, QStringLiteral("The file %1 is already converted. Do you want to convert anyway ?")
                                          .arg(QString::fromLatin1(c.source)));
    }
  }
}

}  // namespace
