// reelmark's start: the encoder gate, the window's size and video standard, the main window's
// page stacks, action twins, caption and work guard, and the single instance with the real
// program as the later start.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QTimer>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <stdexcept>

#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/MainForm.h"
#include "platform/registry/Registry.h"
#include "platform/video/EncoderCheck.h"
#include "platform/win/DialogService.h"
#include "platform/win/InstanceChannel.h"
#include "tests/support/TestSupport.h"
#include "ui_MainForm.h"

using namespace std::chrono_literals;

namespace {

TMainFormEnvironment TestEnvironment(QStringList args = {}) {
  TMainFormEnvironment env;
  env.Args = std::move(args);
  env.UserLanguage = [] { return QLocale::German; };
  env.TimeZoneBias = []() -> std::optional<int> { return -60; };
  return env;
}

// A saved video project of that name in the folder; returns its path.
QString SaveProjectFile(const QString& folder, const QString& name) {
  TConsoleMainForm console;
  TVideoCD project;
  NewVideoProject(project, console.Settings);
  project.ProjectName = name;
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".vcp");
  EXPECT_TRUE(SaveVideoProject(console, project, path, true)) << path.toStdString();
  return path;
}

}  // namespace

TEST(ReelmarkStartGate, RefusesWithoutEveryEncoderAndNamesTheMissingOnes) {
  struct Case {
    std::vector<std::string> missing;
    bool throws;
    bool starts;
    const char* named;
  };
  const Case cases[] = {
      {{}, false, true, ""},
      {{"mp2"}, false, false, "mp2"},
      {{"mpeg1video", "mpeg2video"}, false, false, "mpeg1video, mpeg2video"},
      {{}, true, false, "could not be asked"},
  };
  for (const Case& c : cases) {
    const TStartGate gate = DecideStartGate([&c]() -> std::vector<std::string> {
      if (c.throws) throw std::runtime_error("libavcodec gone");
      return c.missing;
    });
    EXPECT_EQ(gate.Start, c.starts) << c.named;
    if (!c.starts) {
      EXPECT_TRUE(gate.Text.contains(QString::fromLatin1(c.named))) << gate.Text.toStdString();
      EXPECT_FALSE(gate.Caption.isEmpty());
    }
  }
  // The linked libraries: this build converts, and an unknown name is reported as missing.
  EXPECT_TRUE(orv::video::MissingEncoders(RequiredEncoders()).empty());
  EXPECT_EQ(orv::video::MissingEncoders({"mp2", "no-such-encoder"}), std::vector<std::string>{"no-such-encoder"});
}

TEST(ReelmarkMainWindow, NormalSizeDividesBeforeMultiplying) {
  EXPECT_EQ(MainWindowNormalSize(QSize(1024, 768)), QSize(800, 560));
  EXPECT_EQ(MainWindowNormalSize(QSize(1366, 768)), QSize(1040, 560));
  EXPECT_EQ(MainWindowNormalSize(QSize(1920, 1080)), QSize(1520, 800));
  EXPECT_EQ(MainWindowNormalSize(QSize(99, 99)), QSize(0, 0));
}

TEST(ReelmarkMainWindow, NtscOnlyForEnglishFarFromUtc) {
  EXPECT_TRUE(NtscByDefault(QLocale::English, 300));    // UTC-5
  EXPECT_TRUE(NtscByDefault(QLocale::English, 480));    // UTC-8
  EXPECT_TRUE(NtscByDefault(QLocale::English, -600));   // UTC+10
  EXPECT_FALSE(NtscByDefault(QLocale::English, 60));
  EXPECT_FALSE(NtscByDefault(QLocale::English, -60));
  EXPECT_FALSE(NtscByDefault(QLocale::English, std::nullopt));
  EXPECT_FALSE(NtscByDefault(QLocale::German, 300));

  TMainFormEnvironment env = TestEnvironment();
  env.UserLanguage = [] { return QLocale::English; };
  env.TimeZoneBias = []() -> std::optional<int> { return 300; };
  TMainForm ntsc(env);
  EXPECT_EQ(ntsc.Settings.DefaultVideoStandard, 1);
  TVideoCD project;
  NewVideoProject(project, ntsc.Settings);
  EXPECT_EQ(project.VideoStandard, 1);
  TMainForm pal(TestEnvironment());
  EXPECT_EQ(pal.Settings.DefaultVideoStandard, 0);
}

TEST(ReelmarkMainWindow, PagesByIndexAndByName) {
  TMainForm form(TestEnvironment());
  EXPECT_TRUE(form.OnStartupPage());
  EXPECT_EQ(form.ContentPageIndex(), TMainForm::cpVideos);
  const char* names[] = {"VIDEOS", "IMAGES", "AUDIO", "MENUS", "SEQUENCES", "DISPLAYIMAGES", "DISPLAYVIDEO",
                         "DISPLAYAUDIO", "THUMBVIEW", "MAINMENUVIEW", "Labeleditpage", "EditOverlay", "AlbumPreview"};
  ASSERT_EQ(form.ui()->ProjectNoteBook->count(), static_cast<int>(std::size(names)));
  for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
    form.ShowContentPage(i);
    EXPECT_EQ(form.ContentPageName(), QString::fromLatin1(names[i]));
    form.ShowContentPage(0);
    EXPECT_TRUE(form.ShowContentPage(QString::fromLatin1(names[i])));
    EXPECT_EQ(form.ContentPageIndex(), i);
  }
  EXPECT_FALSE(form.ShowContentPage(QStringLiteral("NOSUCHPAGE")));
  form.ShowContentPage(99);
  EXPECT_EQ(form.ContentPageIndex(), 12);
  form.ShowProjectsPage(true);
  EXPECT_FALSE(form.OnStartupPage());
}

TEST(ReelmarkMainWindow, TwinActionsAreSetTogetherOrApart) {
  TMainForm form(TestEnvironment());
  QAction* menu = form.Action(TMainAction::Write, asMenu);
  QAction* tool = form.Action(TMainAction::Write, asToolBar);
  ASSERT_TRUE(menu && tool);
  EXPECT_NE(menu, tool);
  EXPECT_EQ(menu->objectName(), QStringLiteral("acCreateVideoCD"));
  EXPECT_EQ(tool->objectName(), QStringLiteral("acalCreateVCD"));
  form.SetActionsEnabled({TMainAction::Write}, asBoth, false);
  EXPECT_FALSE(menu->isEnabled());
  EXPECT_FALSE(tool->isEnabled());
  form.SetActionsEnabled({TMainAction::Write}, asMenu, true);
  EXPECT_TRUE(menu->isEnabled());
  EXPECT_FALSE(tool->isEnabled());
  // The core's names reach the right set.
  form.EnableAction(TAuthoringAction::acalCreateVCD, true);
  EXPECT_TRUE(tool->isEnabled());
  EXPECT_EQ(form.Action(TMainAction::EditOverlay, asMenu), nullptr);
  EXPECT_NE(form.Action(TMainAction::EditOverlay, asToolBar), nullptr);
}

TEST(ReelmarkMainWindow, WorkGuardUnlocksWhenTheWorkRaises) {
  TMainForm form(TestEnvironment());
  form.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return form.Shown(); }, 10s));
  ASSERT_FALSE(form.Action(TMainAction::Write, asToolBar)->isEnabled());  // no project yet
  try {
    TWorkGuard guard(form);
    EXPECT_FALSE(form.isEnabled());
    EXPECT_FALSE(form.Action(TMainAction::CheckProject, asMenu)->isEnabled());
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(form.isEnabled());
  for (TMainAction a : {TMainAction::Write, TMainAction::CreateProject, TMainAction::CheckProject})
    for (TActionSet s : {asMenu, asToolBar}) EXPECT_TRUE(form.Action(a, s)->isEnabled());
  EXPECT_EQ(form.ContentPageIndex(), TMainForm::cpVideos);
}

TEST(ReelmarkMainWindow, UserStartPageChoiceOverridesTheMachines) {
  {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey("Software\\Orv\\Reelmark", true)) {
      reg.DeleteValue("ShowAtAppStart");
      reg.CloseKey();
    }
  }
  {
    TMainForm form(TestEnvironment());
    EXPECT_TRUE(form.Settings.ShowWelcomeForm);  // absent: the machine decides, and it is written
  }
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\Orv\\Reelmark", true));
  ASSERT_TRUE(reg.ValueExists("ShowAtAppStart"));
  EXPECT_TRUE(reg.ReadBool("ShowAtAppStart"));
  reg.WriteBool("ShowAtAppStart", false);
  reg.CloseKey();
  TMainForm form(TestEnvironment());
  EXPECT_FALSE(form.Settings.ShowWelcomeForm);
  reg.OpenKey("Software\\Orv\\Reelmark", true);
  reg.WriteBool("ShowAtAppStart", true);
  reg.CloseKey();
}

// The program's start in this process, with the real reelmark binary as the later start: the
// command-line project gives the caption, and a later start's file is opened here while the
// later start ends with 0.
TEST(ReelmarkStart, LaterStartHandsItsProjectToTheRunningOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString holiday = SaveProjectFile(dir.path(), QStringLiteral("Holiday"));
  const QString other = SaveProjectFile(dir.path(), QStringLiteral("Other"));
  qputenv("QT_QPA_PLATFORM", "offscreen");

  {
    // No start page: the test looks at the window the project opened in.
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Orv\\Reelmark", true));
    reg.WriteBool("ShowAtAppStart", false);
    reg.CloseKey();
  }
  QString captionAtStart, captionAfter;
  int laterExit = -1;
  QProcess later;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    captionAtStart = form.windowTitle();
    QObject::connect(&later, &QProcess::finished, &form, [&](int code, QProcess::ExitStatus) {
      laterExit = code;
      captionAfter = form.windowTitle();
      form.Project.reset();  // nothing left to ask about when the window closes
      qApp->quit();
    });
    later.start(QStringLiteral(ORV_REELMARK), {other});
    // The bound of the whole exchange.
    QTimer::singleShot(30000, qApp, [] { qApp->quit(); });
  };
  const int rc = RunReelmark(*qApp, {holiday}, hooks);
  if (later.state() != QProcess::NotRunning) {
    later.kill();
    later.waitForFinished(5000);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(captionAtStart, QStringLiteral("Reelmark - Holiday"));
  EXPECT_EQ(laterExit, 0) << later.readAllStandardError().toStdString();
  EXPECT_EQ(captionAfter, QStringLiteral("Reelmark - Other"));
}

// Two real starts: the second without a file only brings the first forward and ends with 0.
TEST(ReelmarkStart, RealSecondStartEndsWithZero) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  first.setProcessEnvironment(env);
  first.start(QStringLiteral(ORV_REELMARK), {});
  ASSERT_TRUE(first.waitForStarted(10000));
  const QString socket = TInstanceChannel::SocketFileName(QStringLiteral("REELMARK"));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return QFileInfo::exists(socket); }, 20s))
      << "the first start did not listen";
  const orv::test::CommandResult second = orv::test::RunCommand({ORV_REELMARK}, 30);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(10000);
}

// Closing with a project open asks about saving it: Cancel keeps the window and the project, No
// frees the project and closes; on the start-up page nothing is asked.
TEST(ReelmarkMainWindow, CloseAsksAboutTheOpenProject) {
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  QTemporaryDir dir;
  const QString holiday = SaveProjectFile(dir.path(), QStringLiteral("Holiday"));
  TMainForm form(TestEnvironment());
  form.show();
  ASSERT_TRUE(form.FileActions().OpenFile(holiday));
  EXPECT_FALSE(form.OnStartupPage());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Reelmark - Holiday"));

  dialogs.QueueAnswer(IDCANCEL);
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.Project != nullptr);
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_TRUE(dialogs.Requests()[0].Text.contains(QStringLiteral("existing project file")));

  dialogs.QueueAnswer(IDNO);
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(form.Project == nullptr);

  dialogs.ClearRequests();
  TMainForm empty(TestEnvironment());
  empty.show();
  EXPECT_TRUE(empty.close());
  EXPECT_TRUE(dialogs.Requests().empty());
  dialogs.SetScripted(false);
}
