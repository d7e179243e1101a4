// reelmark's start: the encoder gate, the window's size and video standard, the main window's
// page stacks, action twins, caption and work guard, and the single instance with the real
// program as the later start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QUrl>
#include <QTest>
#include <QFileInfo>
#include <QTimer>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <optional>
#include <stdexcept>

#include "apps/reelmark/ReelmarkStart.h"
#include "base/ui/DialogWindows.h"
#include "base/ui/ExtControls.h"
#include "authoring/core/tests/MpegFixture.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/tests/QuietPlayer.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/VideoPlayer.h"
#include "platform/registry/Registry.h"
#include "platform/video/EncoderCheck.h"
#include "platform/win/DialogService.h"
#include "tests/support/UtilityBoxes.h"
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

// Runs `act` on the start page once it shows (looked for in its own wait); true when it showed.
// The timer ends with the call.
bool OnStartPage(const std::function<void()>& open, const std::function<void(TProjectAndConvertWizardForm&)>& act) {
  bool seen = false;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* wizard = qobject_cast<TProjectAndConvertWizardForm*>(w); wizard && wizard->isVisible()) {
        look.stop();
        seen = true;
        act(*wizard);
        if (wizard->isVisible()) wizard->reject();
        return;
      }
  });
  look.start();
  open();
  look.stop();
  return seen;
}

// A quit an earlier case's program left standing would end every event loop at once (the start
// page's, a dialog's): a run of the application's own loop clears it.
void ClearStandingQuit() {
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

// The dialog service scripted, with no requests yet.
orv::dialogs::TDialogService& ScriptedDialogs() {
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  return dialogs;
}

void SetShowAtStart(bool on) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\Orv\\Reelmark", true));
  reg.WriteBool("ShowAtAppStart", on);
  reg.CloseKey();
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

// The start page as the program shows it: its "Show this when the program is started" switched
// off there holds at the next start, which shows no start page; switched on again, it shows.
TEST(ReelmarkStart, StartPageSwitchHoldsAtTheNextStart) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ClearStandingQuit();
  SetShowAtStart(true);
  auto startOnce = [](std::optional<bool> setSwitch) {
    TReelmarkHooks hooks;
    hooks.EncoderProbe = [] { return std::vector<std::string>(); };
    hooks.Started = [](TMainForm& form) { QTimer::singleShot(0, &form, [] { qApp->quit(); }); };
    // The start page is looked for in its own wait (the start runs events before it as well).
    return OnStartPage([&] { EXPECT_EQ(RunReelmark(*qApp, {}, hooks), 0); }, [&](TProjectAndConvertWizardForm& wizard) {
      EXPECT_TRUE(wizard.cbShowAtStart->isChecked()) << "the switch shows the user's value";
      if (setSwitch && wizard.cbShowAtStart->isChecked() != *setSwitch)
        QTest::mouseClick(wizard.cbShowAtStart, Qt::LeftButton);
    });
  };
  EXPECT_TRUE(startOnce(false)) << "the start page was not shown";
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Orv\\Reelmark"));
    EXPECT_FALSE(reg.ReadBool("ShowAtAppStart"));
  }
  EXPECT_FALSE(startOnce(std::nullopt)) << "the start page was shown though switched off";
  // On again: from the settings' start page (New), as a user would.
  {
    TMainForm form(TestEnvironment());
    form.show();
    EXPECT_TRUE(OnStartPage([&] { form.Action(TMainAction::NewProject, asMenu)->trigger(); },
                            [](TProjectAndConvertWizardForm& wizard) {
                              EXPECT_FALSE(wizard.cbShowAtStart->isChecked());
                              QTest::mouseClick(wizard.cbShowAtStart, Qt::LeftButton);
                            }));
  }
  EXPECT_TRUE(startOnce(std::nullopt)) << "the start page was not shown though switched on";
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

  SetShowAtStart(false);  // no start page: the test looks at the window the project opened in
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
    QTimer::singleShot(30000, &form, [] { qApp->quit(); });  // goes with the window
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

// An album project handed by a later start to the window that shows a video project: the
// window is the album's (the video project's Convert and player are gone with it), and the
// album, saved and unchanged, is closed with the question for a saved project.
TEST(ReelmarkStart, AnAlbumHandedOverAVideoProjectTakesTheWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString video = SaveProjectFile(dir.path(), QStringLiteral("Holiday"));
  const QString album = dir.path() + QStringLiteral("/Pictures.vcp");
  {
    TConsoleMainForm console;
    TVideoCD project;
    project.WorkMode = wmPhotoAlbum;
    NewVideoProject(project, console.Settings);
    NewAlbumProject(project, console.Settings);
    auto first = std::make_unique<TAlbumObject>();
    InitAlbumObject(*first, console.Settings);
    first->AlbumName = QStringLiteral("First");
    project.Albums.push_back(std::move(first));
    project.NumberOfAlbumsOnDisk = 1;
    project.ProjectName = QStringLiteral("Pictures");
    ASSERT_TRUE(SaveAlbumProject(console, project, album, true));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  SetShowAtStart(false);
  auto& dialogs = ScriptedDialogs();
  bool convertBefore = false, convertAfter = true;
  QStringList playerBefore, playerAfter;  // the enabled ones of Play, Pause and Stop
  auto enabledPlayer = [](TMainForm& form) {
    QStringList on;
    for (TMainAction a : {TMainAction::Play, TMainAction::Pause, TMainAction::Stop})
      for (TActionSet set : {asMenu, asToolBar})
        if (form.Action(a, set)->isEnabled()) on << form.Action(a, set)->objectName();
    return on;
  };
  QString captionAfter;
  QStringList asked;
  int laterExit = -1;
  QProcess later;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    // A video of the project selected in its tree offers Convert, and its playing the player.
    form.SetActionsEnabled({TMainAction::Convert, TMainAction::Play, TMainAction::Pause, TMainAction::Stop}, asBoth,
                           true);
    convertBefore = form.ConvertAction()->isEnabled();
    playerBefore = enabledPlayer(form);
    QObject::connect(&later, &QProcess::finished, &form, [&](int code, QProcess::ExitStatus) {
      laterExit = code;
      QTimer::singleShot(200, &form, [&] {
        captionAfter = form.windowTitle();
        convertAfter = form.ConvertAction()->isEnabled();
        playerAfter = enabledPlayer(form);
        dialogs.ClearRequests();
        dialogs.QueueAnswer(IDNO);
        form.close();
        for (const auto& r : dialogs.Requests()) asked << r.Text;
        form.Project.reset();
        qApp->quit();
      });
    });
    later.start(QStringLiteral(ORV_REELMARK), {album});
    QTimer::singleShot(30000, &form, [] { qApp->quit(); });
  };
  const int rc = RunReelmark(*qApp, {video}, hooks);
  if (later.state() != QProcess::NotRunning) {
    later.kill();
    later.waitForFinished(5000);
  }
  dialogs.SetScripted(false);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(laterExit, 0) << later.readAllStandardError().toStdString();
  EXPECT_EQ(captionAfter, QStringLiteral("Reelmark - Pictures"));
  EXPECT_TRUE(convertBefore);
  EXPECT_FALSE(convertAfter);
  EXPECT_EQ(playerBefore.size(), 6) << playerBefore.join(", ").toStdString();
  EXPECT_TRUE(playerAfter.isEmpty()) << "an album has no player: " << playerAfter.join(", ").toStdString();
  EXPECT_EQ(asked, QStringList{QStringLiteral("Do you want to save the changes into the existing project file ?")});
}

// An album project named on the command line opens on its first album's pictures, as File >
// Open and a hand-over show them: the page shown is the album's picture page, with a row for each
// picture (not the empty video list), with the start page off and on.
TEST(ReelmarkStart, AnAlbumOnTheCommandLineShowsItsPictures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string text = "[General]\r\nProgramName=ORV Reelmark\r\nWorkMode=3\r\nProjectName=Pictures\r\n"
                     "NumberOfAlbumsOnDisk=1\r\n[Album1]\r\nAlbumName=Summer\r\nNumberOfItemsInAlbum=2\r\n";
  for (int i = 0; i < 2; ++i) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString picture = dir.filePath(QStringLiteral("p%1.png").arg(i));
    ASSERT_TRUE(image.save(picture));
    text += "File" + std::to_string(i) + "=" + picture.toStdString() + "\r\n";
  }
  const QString album = dir.filePath(QStringLiteral("album.vcp"));
  orv::test::WriteFileBytes(album.toStdString(), text);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  for (const bool startPage : {false, true}) {
    SCOPED_TRACE(startPage ? "with the start page" : "without the start page");
    SetShowAtStart(startPage);
    ClearStandingQuit();
    QString page, selected;
    int rows = -1;
    TReelmarkHooks hooks;
    hooks.EncoderProbe = [] { return std::vector<std::string>(); };
    hooks.Started = [&](TMainForm& form) {
      QTimer::singleShot(0, &form, [&] {
        page = form.ContentPageName();
        if (QTreeWidgetItem* node = form.ui()->ProjectTree->currentItem()) selected = node->text(0);
        // The rows of the list the page shows.
        QWidget* shown = form.ui()->ProjectNoteBook->currentWidget();
        for (QAbstractItemView* view : shown->findChildren<QAbstractItemView*>())
          if (view->isVisible() && view->model()) rows = std::max(rows, view->model()->rowCount(view->rootIndex()));
        form.Project.reset();
        qApp->quit();
      });
      QTimer::singleShot(30000, &form, [] { qApp->quit(); });
    };
    // The start page, when it comes, is closed with the project left open behind it.
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, qApp, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* wizard = qobject_cast<TProjectAndConvertWizardForm*>(w); wizard && wizard->isVisible())
          wizard->reject();
    });
    look.start();
    EXPECT_EQ(RunReelmark(*qApp, {album}, hooks), 0);
    look.stop();
    EXPECT_EQ(selected, QStringLiteral("Summer"));
    EXPECT_TRUE(page == QStringLiteral("IMAGES") || page == QStringLiteral("THUMBVIEW")) << page.toStdString();
    EXPECT_EQ(rows, 2);
  }
  SetShowAtStart(false);
}

// The utilities' error box and not-ready question are the started program's boxes.
TEST(ReelmarkStart, TheUtilitiesAskAndSayInBoxes) {
  auto& dialogs = ScriptedDialogs();
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  bool probed = false;
  hooks.Started = [&](TMainForm& form) {
    QTimer::singleShot(0, &form, [&] {
      orv::test::ProbeUtilityBoxes();
      probed = true;
      qApp->quit();
    });
  };
  // The start page, when it comes, is closed; the run is bounded.
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* wizard = qobject_cast<TProjectAndConvertWizardForm*>(w); wizard && wizard->isVisible()) wizard->reject();
  });
  look.start();
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, qApp, [] {
    ADD_FAILURE() << "reelmark did not end within 60 s";
    qApp->quit();
  });
  bound.start(60000);
  EXPECT_EQ(RunReelmark(*qApp, {}, hooks), 0);
  look.stop();
  bound.stop();
  EXPECT_TRUE(probed);
  orv::test::ExpectUtilityBoxes();
  dialogs.SetScripted(false);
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
  // Neither start says what is no concern of its user: the multimedia backend's reading of the
  // codec list, a sound server that is not there.
  for (const std::string& said : {QString::fromLocal8Bit(first.readAllStandardError()).toStdString(), second.err}) {
    EXPECT_EQ(said.find(">>>> listing codecs"), std::string::npos) << said;
    EXPECT_EQ(said.find("pa_context_connect"), std::string::npos) << said;
  }
}

// Closing with a project open asks about saving it: Cancel keeps the window and the project, No
// frees the project and closes; on the start-up page nothing is asked.
TEST(ReelmarkMainWindow, CloseAsksAboutTheOpenProject) {
  auto& dialogs = ScriptedDialogs();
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

// Runs one case of this program again in a process of its own, on the offscreen display with the
// variables added, and expects it to pass (a crash, in the sound back end say, ends the child
// with a signal); Err: what the child said on stderr.
static void RunCaseInChild(const QString& name, const std::vector<std::pair<QString, QString>>& added, QString& err) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (const auto& [variable, value] : added) env.insert(variable, value);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return child.state() == QProcess::NotRunning; }, 120s))
      << "the child did not end";
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  err = QString::fromUtf8(child.readAllStandardError());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

// The child's half of the case below, in the process that case starts with no sound output.
static void SelectAndPreviewWithoutSound(const QString& video) {
  TMainForm form(TestEnvironment());  // the real player: no stand-in
  form.show();
  form.FileActions().NewProject(wmVideoCD2);
  ASSERT_TRUE(form.Project != nullptr);
  ASSERT_TRUE(form.Views().AddVideoFiles({video}));
  auto* player = dynamic_cast<orv::authoring::ui::TMultimediaPlayer*>(&form.Views().Player());
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(player->HasSound());
  bool ended = false;
  QString error;
  player->OnFinished = [&](const QString&) { ended = true; };
  player->OnError = [&](const QString&, const QString& reason) { error = reason; };
  QTreeWidget* tree = form.Views().ProjectTree();
  ASSERT_GT(tree->topLevelItemCount(), 0);
  QTreeWidgetItem* videos = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(videos && videos->childCount() == 1);
  tree->setCurrentItem(videos->child(0));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return ended || !error.isEmpty(); }, 60s)) << "the video did not end";
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_TRUE(form.StatusPanel()->text().contains(QString::fromUtf8(orv::authoring::ui::kNoSoundNotice)));
  // The preview window's own real player.
  auto& dialogs = ScriptedDialogs();
  ASSERT_TRUE(form.Action(TMainAction::PreviewProject, asMenu)->isEnabled());
  form.Action(TMainAction::PreviewProject, asMenu)->trigger();
  EXPECT_TRUE(dialogs.Requests().empty()) << dialogs.Requests()[0].Text.toStdString();
  dialogs.SetScripted(false);
  form.Project.reset();
}

// The real player on a machine without a sound output: this program runs itself again with
// the sound server's address pointing nowhere (a process's sound devices are read once, so the
// check needs a process of its own). There the main window selects a video with sound, which
// plays in the video page, and the project preview plays it; both without sound, told once. The
// child runs this same case, which takes the child's half when it finds the video named.
TEST(ReelmarkNoSound, SelectAndPreviewPlayThePictureAlone) {
  if (const QString video = qEnvironmentVariable("ORV_NO_SOUND_VIDEO"); !video.isEmpty()) {
    SelectAndPreviewWithoutSound(video);
    return;
  }
  ORV_REQUIRE_TOOL("ffmpeg");
  const std::string video = orv::test::CaseDir() + "/tone.mpg";
  const orv::test::CommandResult made = orv::test::RunCommand(
      {"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i", "testsrc=duration=1:size=352x288:rate=25",
       "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-target", "pal-vcd", "-shortest", video});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  QString err;
  RunCaseInChild(QStringLiteral("ReelmarkNoSound.SelectAndPreviewPlayThePictureAlone"),
                 {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orv-no-sound-server")},
                  {QStringLiteral("ORV_NO_SOUND_VIDEO"), QString::fromStdString(video)}},
                 err);
  EXPECT_EQ(err.count(QString::fromUtf8(orv::authoring::ui::kNoSoundNotice)), 1) << err.toStdString();
}

// The child's half of the case below: reelmark's start, with its real player, plays the video
// selected in a new project to its end.
static void PlayInStartedReelmark(const QString& video) {
  SetShowAtStart(false);
  bool ended = false;
  QString error;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    QTimer::singleShot(0, &form, [&] {
      auto done = [&form] {
        QTimer::singleShot(0, &form, [&form] {
          form.Project.reset();
          qApp->quit();
        });
      };
      form.FileActions().NewProject(wmVideoCD2);
      auto* player = dynamic_cast<orv::authoring::ui::TMultimediaPlayer*>(&form.Views().Player());
      QTreeWidget* tree = form.Views().ProjectTree();
      if (!player || !form.Views().AddVideoFiles({video}) || tree->topLevelItemCount() == 0 ||
          !tree->topLevelItem(0)->child(0) || tree->topLevelItem(0)->child(0)->childCount() != 1) {
        error = QStringLiteral("no video to play");
        return done();
      }
      player->OnFinished = [&ended, done](const QString&) {
        ended = true;
        done();
      };
      player->OnError = [&error, done](const QString&, const QString& reason) {
        error = reason;
        done();
      };
      tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
    });
    QTimer::singleShot(60000, &form, [] { qApp->quit(); });
  };
  EXPECT_EQ(RunReelmark(*qApp, {}, hooks), 0);
  EXPECT_TRUE(ended) << error.toStdString();
}

// Playing an H.264 video in the started program says nothing on stderr of the video backend's
// search for a hardware decoder (its "Checking HW acceleration ..." lines on every video
// played). The program runs in a process of its own (this program again), whose stderr is read.
TEST(ReelmarkStart, PlayingAnH264VideoKeepsTheDecoderProbeOffStderr) {
  if (const QString video = qEnvironmentVariable("ORV_H264_VIDEO"); !video.isEmpty()) {
    PlayInStartedReelmark(video);
    return;
  }
  ORV_REQUIRE_TOOL("ffmpeg");
  const std::string video = orv::test::CaseDir() + "/clip.mp4";
  const orv::test::CommandResult made = orv::test::RunCommand(
      {"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=25",
       "-c:v", "libx264", "-pix_fmt", "yuv420p", video});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  QString err;
  RunCaseInChild(QStringLiteral("ReelmarkStart.PlayingAnH264VideoKeepsTheDecoderProbeOffStderr"),
                 {{QStringLiteral("ORV_H264_VIDEO"), QString::fromStdString(video)}}, err);
  for (const char* probe : {"HW acceleration", "hw context", "HW accelerators"})
    EXPECT_FALSE(err.contains(QLatin1String(probe), Qt::CaseInsensitive)) << probe << "\n" << err.toStdString();
}

// A notice the user must read, told by the player in the started program's window: the status
// bar shows it whole (its text panel takes the notice's width), with no tool tip needed.
TEST(ReelmarkStart, TheNoSoundNoticeIsShownWholeInTheStatusBar) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ClearStandingQuit();
  SetShowAtStart(false);
  const QString notice = QString::fromUtf8(orv::authoring::ui::kNoSoundNotice);
  QString shown, tip;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    QTimer::singleShot(0, &form, [&] {
      orv::authoring::ui::TellPlayerNotice(form.Services(), notice);
      QApplication::processEvents();
      shown = form.StatusPanel()->ShownText();
      tip = form.StatusPanel()->toolTip();
      form.Project.reset();
      qApp->quit();
    });
  };
  EXPECT_EQ(RunReelmark(*qApp, {}, hooks), 0);
  EXPECT_EQ(shown.trimmed(), notice);
  EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
}

using orv::authoring::ui::test::TQuietPlayer;

// The wizard's file step as the New action opens it in the window: the folder tree at the video
// folder, its video files beside it (a file of another kind is not listed), "Add ->", a double
// click and a drop on the chosen list, the preview of a chosen file, and the project made of
// the chosen files in their order.
TEST(ReelmarkWizard, FileStepBrowsesAddsDropsAndPreviews) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString videos = dir.path() + QStringLiteral("/videos");
  const QString other = dir.path() + QStringLiteral("/other");
  ASSERT_TRUE(QDir().mkpath(videos) && QDir().mkpath(other));
  const auto mpeg = [](const QString& path) {
    orv::test::WriteFileBytes(path.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
    return path;
  };
  const QString a = mpeg(videos + QStringLiteral("/a.mpg")), b = mpeg(videos + QStringLiteral("/b.mpg"));
  const QString c = mpeg(other + QStringLiteral("/c.mpg"));
  orv::test::WriteFileBytes((videos + QStringLiteral("/notes.txt")).toStdString(), "notes");
  ClearStandingQuit();
  TMainForm form(TestEnvironment());
  form.Settings.VideoFolder = videos;
  form.Settings.UseProjectWizard = true;
  form.show();
  QStringList played;
  QStringList listed;
  bool reached = false;
  bool seen = false;
  // Looks for the start page in its own wait; the timer ends with the case.
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    TProjectAndConvertWizardForm* wizard = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TProjectAndConvertWizardForm*>(w); f && f->isVisible()) wizard = f;
    if (!wizard) return;
    look.stop();
    seen = true;
    wizard->MakePlayer = [&played] { return std::make_unique<TQuietPlayer>(played); };
    const QRect item = wizard->lvVideoCDTypes->visualItemRect(wizard->lvVideoCDTypes->item(1));
    QTest::mouseClick(wizard->lvVideoCDTypes->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_EQ(wizard->Step(), 0);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    ASSERT_EQ(wizard->Step(), 2);
    EXPECT_TRUE(wizard->tvFolders->isVisible());
    EXPECT_TRUE(wizard->lvFiles->isVisible());
    QAbstractItemModel* files = wizard->lvFiles->model();
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return files->rowCount(wizard->lvFiles->rootIndex()) == 2; }, 30s))
        << "the video folder's files were not listed";
    for (int r = 0; r < 2; ++r) listed << files->index(r, 0, wizard->lvFiles->rootIndex()).data().toString();
    listed.sort();
    // "Add ->" with b selected.
    EXPECT_FALSE(wizard->btnAdd->isEnabled());
    QModelIndex bIndex;
    for (int r = 0; r < 2; ++r) {
      const QModelIndex i = files->index(r, 0, wizard->lvFiles->rootIndex());
      if (i.data().toString() == QStringLiteral("b.mpg")) bIndex = i;
    }
    ASSERT_TRUE(bIndex.isValid());
    wizard->lvFiles->selectionModel()->select(bIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(wizard->btnAdd->isEnabled());
    QTest::mouseClick(wizard->btnAdd, Qt::LeftButton);
    // Another folder chosen in the tree shows its files; a double click on one adds it.
    wizard->tvFolders->setCurrentIndex(static_cast<QFileSystemModel*>(wizard->tvFolders->model())->index(other));
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return files->rowCount(wizard->lvFiles->rootIndex()) == 1; }, 30s));
    const QModelIndex cIndex = files->index(0, 0, wizard->lvFiles->rootIndex());
    EXPECT_EQ(cIndex.data().toString(), QStringLiteral("c.mpg"));
    emit wizard->lvFiles->doubleClicked(cIndex);
    // A drop from elsewhere (a file manager): the video joins, the text file does not.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(videos + QStringLiteral("/notes.txt"))});
    QWidget* target = wizard->lvVideoFilesProjectCreation->viewport();
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_EQ(wizard->ChosenFiles(), (QStringList{b, c, a}));
    // The preview of the chosen c.
    wizard->lvVideoFilesProjectCreation->setCurrentItem(wizard->lvVideoFilesProjectCreation->topLevelItem(1));
    ASSERT_TRUE(wizard->btnPreview->isEnabled());
    QTest::mouseClick(wizard->btnPreview, Qt::LeftButton);
    EXPECT_EQ(wizard->Page(), 2);
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return wizard->btnPreviewCancel->text() == QStringLiteral("&OK"); }, 30s));
    QTest::mouseClick(wizard->btnPreviewCancel, Qt::LeftButton);
    EXPECT_EQ(wizard->Step(), 2);
    EXPECT_EQ(wizard->Page(), 1);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    ASSERT_EQ(wizard->Step(), 3);
    wizard->rbProjectOnly->setChecked(true);
    reached = true;
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
  });
  look.start();
  ASSERT_TRUE(form.Action(TMainAction::NewProject, asMenu)->isEnabled());
  form.Action(TMainAction::NewProject, asMenu)->trigger();
  look.stop();
  ASSERT_TRUE(seen) << "the New action showed no start page";
  ASSERT_TRUE(reached);
  EXPECT_EQ(listed, (QStringList{QStringLiteral("a.mpg"), QStringLiteral("b.mpg")}));
  EXPECT_EQ(played, QStringList{QStringLiteral("c.mpg")});
  ASSERT_TRUE(form.Project != nullptr);
  QStringList names;
  for (const auto& v : form.Project->Videos) names << QFileInfo(v->VideoRealFileName).fileName();
  EXPECT_EQ(names, (QStringList{QStringLiteral("b.mpg"), QStringLiteral("c.mpg"), QStringLiteral("a.mpg")}));
  form.Project.reset();
}


// `reelmark project.vcp` with the start page switched on: the project opens, the start page
// shows over it (the main window disabled behind it), and once the page is cancelled the
// project is still the open one.
TEST(ReelmarkStart, AProjectNamedAtStartStaysOpenBehindTheStartPage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString holiday = SaveProjectFile(dir.path(), QStringLiteral("Holiday"));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ClearStandingQuit();
  SetShowAtStart(true);
  auto& dialogs = ScriptedDialogs();
  dialogs.QueueAnswer(IDNO);  // a save question, were one asked, keeps nothing
  QString captionBehind, captionAfter;
  bool openBehind = false, enabledBehind = true, openAfter = false, enabledAfter = false;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    captionAfter = form.windowTitle();
    openAfter = form.Project != nullptr && !form.OnStartupPage();
    enabledAfter = form.isEnabled();
    form.Project.reset();
    QTimer::singleShot(0, &form, [] { qApp->quit(); });
  };
  const bool seen = OnStartPage([&] { EXPECT_EQ(RunReelmark(*qApp, {holiday}, hooks), 0); },
                                [&](TProjectAndConvertWizardForm& wizard) {
                                  for (QWidget* w : QApplication::topLevelWidgets())
                                    if (auto* main = qobject_cast<TMainForm*>(w)) {
                                      captionBehind = main->windowTitle();
                                      openBehind = main->Project != nullptr;
                                      enabledBehind = main->isEnabled();
                                    }
                                  EXPECT_TRUE(wizard.isEnabled());
                                });
  dialogs.SetScripted(false);
  EXPECT_TRUE(seen) << "the start page was not shown";
  EXPECT_TRUE(openBehind);
  EXPECT_EQ(captionBehind, QStringLiteral("Reelmark - Holiday"));
  EXPECT_FALSE(enabledBehind) << "the main window took input behind the start page";
  EXPECT_TRUE(openAfter) << "the project named at start was closed";
  EXPECT_EQ(captionAfter, QStringLiteral("Reelmark - Holiday"));
  EXPECT_TRUE(enabledAfter);
  for (const auto& r : dialogs.Requests()) ADD_FAILURE() << "asked: " << r.Text.toStdString();
}

// The project kept open behind the start page is closed with its views once the wizard makes a
// project of its own; a Cancel then leaves the window without a project.
TEST(ReelmarkStart, TheWizardClosesTheProjectKeptBehindTheStartPage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString holiday = SaveProjectFile(dir.path(), QStringLiteral("Holiday"));
  ClearStandingQuit();
  auto& dialogs = ScriptedDialogs();
  TMainForm form(TestEnvironment());
  form.Settings.UseProjectWizard = true;
  form.show();
  ASSERT_TRUE(form.FileActions().OpenFile(holiday));
  QTreeWidget* tree = form.Views().ProjectTree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  bool closedAtStep2 = false;
  const bool seen = OnStartPage(
      [&] { RunNewProjectWizard(form, form.FileActions(), form.DiscActions(), &form, true); },
      [&](TProjectAndConvertWizardForm& wizard) {
        EXPECT_TRUE(form.Project != nullptr);
        wizard.ChooseType(1);
        wizard.Next();
        wizard.Next();
        ASSERT_EQ(wizard.Step(), 2);
        closedAtStep2 = form.OnStartupPage() && form.windowTitle() == QStringLiteral("Reelmark");
        wizard.CancelSteps();
      });
  EXPECT_TRUE(seen);
  EXPECT_TRUE(closedAtStep2);
  EXPECT_TRUE(form.Project == nullptr);
  EXPECT_TRUE(form.OnStartupPage());
  EXPECT_FALSE(form.ProjectOpen);
  EXPECT_TRUE(tree->topLevelItemCount() == 0 || tree->topLevelItem(0)->text(0).isEmpty());
  EXPECT_TRUE(dialogs.Requests().empty()) << dialogs.Requests().front().Text.toStdString();
  dialogs.SetScripted(false);
}

// The start page of the window's New action: the main window is disabled behind it; the
// "Use project creation wizard" switch holds after Cancel; the recent list's pop-up "Delete"
// takes an entry off the list and out of the settings; the links' hover texts; the pictures.
TEST(ReelmarkStart, TheStartPageOverTheWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ClearStandingQuit();
  auto& dialogs = ScriptedDialogs();
  TMainForm form(TestEnvironment());
  form.Settings.UseProjectWizard = true;
  form.Settings.ProjectFolder = dir.path();
  form.show();
  // A project saved from the window joins the recent list.
  ASSERT_TRUE(form.FileActions().NewProject(wmVideoCD2));
  dialogs.QueueFileAnswer({dir.path() + QStringLiteral("/summer.vcp")});
  ASSERT_TRUE(form.FileActions().SaveAs());
  const QString summer = form.Project->ProjectFileName;
  dialogs.QueueAnswer(IDNO);  // New closes the open project: its save question
  QAction* newProject = form.Action(TMainAction::NewProject, asMenu);
  bool wasEnabled = true, deleted = false, openedByRightClick = false;
  QString createHover, openHover;
  bool existingChecked = false;
  const bool seen = OnStartPage([&] { newProject->trigger(); }, [&](TProjectAndConvertWizardForm& wizard) {
    wasEnabled = form.isEnabled();
    EXPECT_TRUE(wizard.isEnabled());
    EXPECT_TRUE(wizard.cbUseWizard->isChecked());
    // The pictures of the page and of the steps.
    for (const char* name : {"imgLogo", "imgHeader", "imgSide"}) {
      auto* picture = wizard.findChild<QLabel*>(QString::fromLatin1(name));
      ASSERT_TRUE(picture) << name;
      EXPECT_FALSE(picture->pixmap().isNull()) << name;
    }
    // Hovering the links.
    EXPECT_TRUE(wizard.rbCreateNew->isChecked());
    QTest::mouseMove(wizard.lblCreateLink);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(wizard.lblCreateLink, &enter);
    createHover = wizard.findChild<QLabel*>(QStringLiteral("lblDescription"))->text();
    QApplication::sendEvent(wizard.lblOpenLink, &enter);
    openHover = wizard.findChild<QLabel*>(QStringLiteral("lblDescription"))->text();
    existingChecked = wizard.rbExisting->isChecked();
    // The recent list's pop-up on the saved project: a right click opens nothing.
    ASSERT_EQ(wizard.lvProjects->count(), 1);
    const QRect row = wizard.lvProjects->visualItemRect(wizard.lvProjects->item(0));
    QTest::mouseClick(wizard.lvProjects->viewport(), Qt::RightButton, {}, row.center());
    openedByRightClick = !wizard.isVisible();
    if (openedByRightClick) return;
    emit wizard.lvProjects->customContextMenuRequested(row.center());
    ASSERT_TRUE(wizard.pmRecentProjects->isVisible());
    auto* remove = wizard.pmRecentProjects->findChild<QAction*>(QStringLiteral("miDeleteRecent"));
    ASSERT_TRUE(remove && remove->isEnabled());
    EXPECT_EQ(remove->text(), QStringLiteral("Delete"));
    remove->trigger();
    wizard.pmRecentProjects->hide();
    deleted = wizard.lvProjects->count() == 0;
    // Cancel with the wizard switch cleared.
    QTest::mouseClick(wizard.cbUseWizard, Qt::LeftButton);
    wizard.reject();
  });
  ASSERT_TRUE(seen);
  EXPECT_FALSE(wasEnabled) << "the main window took input behind the start page";
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(createHover, QStringLiteral("Create a project of the types listed below"));
  EXPECT_EQ(openHover, QStringLiteral("Reopen an existing project of the projects listed below"));
  EXPECT_TRUE(existingChecked);
  EXPECT_FALSE(openedByRightClick) << "a right click opened the recent project";
  EXPECT_TRUE(deleted);
  for (const TProjectPropObject& p : form.Settings.ProjectList) EXPECT_NE(p.FileName, summer);
  EXPECT_TRUE(QFileInfo::exists(summer)) << "the project file itself stays";
  EXPECT_FALSE(form.Settings.UseProjectWizard);
  // The next New shows the switch as left, the list without the entry, and a type click makes
  // the project at once; the kind's picture heads no step then.
  const bool again = OnStartPage([&] { newProject->trigger(); }, [&](TProjectAndConvertWizardForm& wizard) {
    EXPECT_FALSE(wizard.cbUseWizard->isChecked());
    EXPECT_EQ(wizard.lvProjects->count(), 0);
    QTest::mouseClick(wizard.cbUseWizard, Qt::LeftButton);
    wizard.ChooseType(0);
    EXPECT_EQ(wizard.Step(), 0);
    auto* page = wizard.findChild<QLabel*>(QStringLiteral("imgPage"));
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->pixmap().isNull());
  });
  EXPECT_TRUE(again);
  EXPECT_TRUE(form.Settings.UseProjectWizard);
  form.Project.reset();
  dialogs.SetScripted(false);
}

// The save dialog of Save As, as the program shows it: its filter names the project files once.
TEST(ReelmarkMainWindow, TheSaveDialogNamesTheProjectFilesOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  orv::dialogs::InstallDialogWindows();
  ClearStandingQuit();
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(false);
  const bool wasUnattended = dialogs.Unattended();
  dialogs.SetUnattended(false);  // an earlier case's program may have ended unattended
  TMainForm form(TestEnvironment());
  form.Settings.ProjectFolder = dir.path();
  form.show();
  ASSERT_TRUE(form.FileActions().NewProject(wmVideoCD1));
  QStringList filters;
  QString title;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
        look.stop();
        filters = d->nameFilters();
        title = d->windowTitle();
        d->reject();
        return;
      }
  });
  look.start();
  form.Action(TMainAction::SaveProjectAs, asMenu)->trigger();
  look.stop();
  EXPECT_EQ(title, QStringLiteral("Save project"));
  EXPECT_EQ(filters, QStringList{QStringLiteral("VideoCD Projectfile (*.vcp)")});
  EXPECT_TRUE(form.Project->ProjectFileName.isEmpty());  // cancelled: nothing written
  form.Project.reset();
  dialogs.SetUnattended(wasUnattended);
}
