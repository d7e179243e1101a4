// discwright started as a user starts it (offscreen, in this process, through the program's own
// start): every service the units ask of the program is installed; a project written to a
// virtual changer shows the production status of its slots; "Settings..." and "Disc Info..." of
// the write dialog open the recorder's property sheet at its page; the main window's list takes
// the columns of each kind of node.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTreeView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/tools/StartFlags.h"
#include "base/ui/About.h"
#include "base/ui/AboutCredits.h"
#include "base/ui/ShellLink.h"
#include "burner/ComputerNodes.h"
#include "burner/DdeServer.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "base/vclutil/HelpPages.h"
#include "burner/ProgramServices.h"
#include "burner/StartUp.h"
#include "burner/StatusDisplay.h"
#include "burner/WEProgressForm.h"
#include "burner/Welcome.h"
#include "burner/audio/WaveEdit.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/ReadTrackDlg.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "engine/EngineSettings.h"
#include "engine/tests/FastTimings.h"
#include "platform/audio/WaveViews.h"
#include "platform/registry/RegistryQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "base/tools/CDAudioWave.h"
#include "project/FileFolder.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/jobs/JobServices.h"
#include "project/ui/ErrorLogForm.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WriteSettingsDlg.h"
#include "burner/tests/ProgramTestSupport.h"
#include "burner/tests/NetCacheWindows.h"
#include "tests/support/DialogScript.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"
#include "ui_WriteSettingsDlg.h"

namespace vd = orv::vdrive;

namespace {

[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new programtest::ApplicationEnvironment);

// The main window of the running program, once it is shown.
TVCDExplorer* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* e = qobject_cast<TVCDExplorer*>(w); e && e->isVisible()) return e;
  return nullptr;
}

// A data project of one file.
std::string MakeProject(const std::string& dir, const std::string& name) {
  orv::test::WriteFileBytes(dir + "/payload.txt", "a file for the changer's discs");
  const std::string file = dir + "/" + name + ".vcd";
  TTreeVCD project(file, false);
  project.MarkLoaded();
  TTreeDataTrack* data = project.AddDataTrack();
  data->FVolumeLabel = "CHANGER";
  data->AddFile(dir + "/payload.txt");
  project.Save();
  return file;
}

// Starts the program with Args and calls Step every 20 ms once its window is shown, until Step
// answers true; then the window is closed and the program ends. Any modal window Step leaves
// open when the bound runs out is rejected. Returns false when Step never finished.
class TStartedProgram {
 public:
  TStartedProgram() {
    auto& dialogs = orv::dialogs::TDialogService::Instance();
    dialogs.SetScripted(true);  // message boxes are answered by their defaults and recorded
    dialogs.ClearRequests();
    // A runtime folder of this case's own: the single-instance name is free.
    NewRuntimeDir();
    ::setenv("XDG_CONFIG_HOME", orv::test::MakeTempDir("config").c_str(), 1);
    TQtRegistry machine(HKEY_LOCAL_MACHINE);
    if (machine.OpenKey("Software\\ORV\\VUVUdo", true)) machine.WriteBool("VxDWarning", true);  // no driver report
    TQtRegistry user;
    if (user.OpenKey("Software\\Orv\\Discwright\\Tips", true)) user.WriteBool("ShowAtAppStart", false);  // no welcome window
  }
  ~TStartedProgram() {
    orv::dialogs::TDialogService::Instance().SetScripted(false);
    const char* argv[] = {"discwright"};
    InitStartFlags(1, argv, false);
  }

  bool Run(const QStringList& args, const std::function<bool(TVCDExplorer*)>& step, int boundMs = 120000) {
    auto* app = qobject_cast<TDiscwrightApplication*>(QCoreApplication::instance());
    if (!app) return false;
    // Each start its own runtime folder: a start after another (a restart) finds the
    // single-instance name free, as a program started anew does; the settings stay.
    if (FRuns++ > 0) NewRuntimeDir();
    bool finished = false;
    QElapsedTimer bound;
    bound.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      TVCDExplorer* window = ShownWindow();
      if (!window) return;
      if (!finished && bound.elapsed() < boundMs) {
        finished = step(window);
        if (!finished) return;
      }
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        return;
      }
      poll.stop();
      window->close();
    });
    poll.start();
    ExitCode = RunDiscwright(*app, args);
    return finished;
  }
  int ExitCode = -1;

 private:
  static void NewRuntimeDir() {
    const std::string runtime = orv::test::MakeTempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  int FRuns = 0;
};

// Runs Action once on the next pass of the event loop (an action that opens a modal window must
// not run inside the caller's timer).
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// Once the project is the window's selection with its actions: its "Write" chosen (later) and
// true.
bool ChooseWrite(TVCDExplorer* window, TTreeVCDView* project) {
  if (!project || window->Selected() != project || !window->Actions()) return false;
  for (QAction* a : window->Actions()->Actions)
    if (a->text() == "Write") {
      Later([a] { a->trigger(); });
      return true;
    }
  return false;
}

TEST(ProgramStart, EveryServiceHookIsInstalled) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  TStartedProgram program;
  QStringList empty;
  ASSERT_TRUE(program.Run({}, [&](TVCDExplorer*) {
    empty = EmptyServiceHooks();
    return true;
  }));
  EXPECT_EQ(program.ExitCode, 0);
  EXPECT_TRUE(empty.isEmpty()) << "empty service hooks: " << empty.join(", ").toStdString();
}

// What the platform was asked to raise: the offscreen platform keeps no stacking order and
// answers each raise request with its notice, which is the request seen.
std::atomic<int> gRaiseRequests{0};
QtMessageHandler gPreviousHandler = nullptr;
void CountRaiseRequests(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("raise()"))) ++gRaiseRequests;
  if (gPreviousHandler) gPreviousHandler(type, context, text);
}

// The end of a write brings the window to the user through the program's own hook: a minimised
// window (another window active meanwhile) is restored, shown, raised and made the active window.
TEST(ProgramStart, BringToFrontRestoresRaisesAndActivatesTheWindow) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  TStartedProgram program;
  QWidget other;
  other.setWindowTitle("another program's window");
  other.setAttribute(Qt::WA_QuitOnClose, false);  // the program still ends with its own window
  int stage = 0;
  bool minimizedBefore = false, otherActiveBefore = false, minimizedAfter = true, visibleAfter = false;
  int raised = 0;
  gPreviousHandler = qInstallMessageHandler(CountRaiseRequests);
  const bool done = program.Run(
      {},
      [&](TVCDExplorer* window) {
        switch (stage) {
          case 0:
            window->showMinimized();
            other.show();
            other.activateWindow();
            stage = 1;
            return false;
          case 1:
            if (!window->isMinimized() || QApplication::activeWindow() != &other) return false;
            minimizedBefore = true;
            otherActiveBefore = true;
            gRaiseRequests = 0;
            EXPECT_TRUE(static_cast<bool>(JobServices().BringToFront));
            if (JobServices().BringToFront) JobServices().BringToFront();
            raised = gRaiseRequests.load();
            minimizedAfter = window->isMinimized();
            visibleAfter = window->isVisible();
            stage = 2;
            return false;
          default:
            // The activation arrives through the platform's event queue.
            return QApplication::activeWindow() == window;
        }
      },
      20000);
  qInstallMessageHandler(gPreviousHandler);
  EXPECT_TRUE(minimizedBefore);
  EXPECT_TRUE(otherActiveBefore);
  EXPECT_FALSE(minimizedAfter) << "the window is restored";
  EXPECT_TRUE(visibleAfter);
  EXPECT_GE(raised, 1) << "the window is raised";
  EXPECT_TRUE(done) << "the window did not become the active one";
}

// Written to a virtual changer from the write dialog: when the job ends, the production status
// window lists the changer's slots with their results.
TEST(ProgramStart, AChangerJobShowsTheProductionStatusOfItsSlots) {
  orv::engine::SetEngineTimings(orv::enginetest::FastTestTimings());
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  if (!set->FindChanger("J")) set->AddChanger("J", 10);
  auto changer = set->FindChanger("J");
  changer->InsertBlankInSlot(0, vd::MediumKind::CdR);
  changer->InsertBlankInSlot(1, vd::MediumKind::CdR);
  const std::string dir = orv::test::MakeTempDir("changer");
  const std::string file = MakeProject(dir, "Changer");

  TStartedProgram program;
  int stage = 0;
  QStringList rows;
  QString created, failed;
  bool projectCut = false;
  QStringList others;  // other windows met on the way
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeVCDView* view = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    QWidget* modal = QApplication::activeModalWidget();
    switch (stage) {
      case 0:  // the project was opened from the command line: its "Write"
        if (ChooseWrite(window, view)) stage = 1;
        return false;
      case 1: {  // the write dialog: the changer with its slots, written at once
        auto* dialog = qobject_cast<TWriteSettingsDlg*>(modal);
        if (!dialog || !dialog->isVisible()) return false;
        QTreeWidget* tree = dialog->ui()->tvDevices;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
          QTreeWidgetItem* item = tree->topLevelItem(i);
          if (item->data(0, Qt::UserRole + 1).toInt() == TWriteSettingsDlg::nkChanger) tree->setCurrentItem(item);
          else item->setCheckState(0, Qt::Unchecked);
        }
        dialog->ui()->cbSimulation->setCurrentIndex(0);
        stage = 2;
        Later([dialog] { dialog->ui()->btnWrite->click(); });
        return false;
      }
      case 2: {  // while the job writes, the project is greyed; at its end the slot window
        if (view && view->FCut) projectCut = true;
        auto* slotWindow = qobject_cast<TSlotStatusDlg*>(modal);
        if (!slotWindow || !slotWindow->isVisible()) {
          // The writing log comes first when the settings ask for it: closed.
          if (auto* other = qobject_cast<QDialog*>(modal); other && other->isVisible() && !slotWindow) {
            others << QString::fromLatin1(other->metaObject()->className());
            other->reject();
          }
          return false;
        }
        for (int i = 0; i < slotWindow->lvSlotStatus->topLevelItemCount(); ++i)
          rows << slotWindow->lvSlotStatus->topLevelItem(i)->text(0) + ": " + slotWindow->lvSlotStatus->topLevelItem(i)->text(1);
        orv::gallery::SaveWidget(slotWindow, QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery"),
                                 QStringLiteral("SlotStatus-ChangerJob"));
        created = slotWindow->lblCreateSuccess->text();
        failed = slotWindow->lblCreateError->text();
        slotWindow->accept();
        stage = 3;
        return false;
      }
      default:  // the job's end gives the project back
        return view && !view->Project()->IsWriting() && !view->FCut;
    }
  });
  orv::engine::SetEngineTimings(orv::engine::TEngineTimings{});
  EXPECT_TRUE(done) << "stage " << stage << "; windows: " << others.join(", ").toStdString();
  EXPECT_TRUE(projectCut);
  ASSERT_GE(rows.size(), 2) << rows.join(" | ").toStdString();
  EXPECT_EQ(rows[0], "Slot 1: Successful");
  EXPECT_EQ(rows[1], "Slot 2: Successful");
  EXPECT_EQ(created, "2");
  EXPECT_EQ(failed, "0");
}

// "Settings..." and "Disc Info..." of the write dialog: the recorder's property sheet at its
// settings and at its disc.
TEST(ProgramStart, TheWriteDialogOpensTheRecordersPropertySheet) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  const std::string dir = orv::test::MakeTempDir("sheet");
  const std::string file = MakeProject(dir, "Sheet");
  TStartedProgram program;
  int stage = 0;
  QStringList pagesSeen;
  QStringList buttons;
  bool scheduledTasksOffered = false;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeVCDView* view = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<TWriteSettingsDlg*>(modal);
    auto* sheet = qobject_cast<TSCSIDevicePropForm*>(modal);
    if (sheet && sheet->isVisible()) {
      pagesSeen << sheet->pcProperties->tabText(sheet->pcProperties->currentIndex());
      sheet->reject();
      return false;
    }
    switch (stage) {
      case 0:
        if (ChooseWrite(window, view)) stage = 1;
        return false;
      case 1:
        if (!dialog || !dialog->isVisible() || !dialog->SelectedRecorder()) return false;
        buttons << dialog->ui()->btnSettings->text() << dialog->ui()->btnDiscInfo->text();
        scheduledTasksOffered = dialog->ui()->cbDisableTasks->isEnabled();
        if (!dialog->ui()->btnSettings->isEnabled() || !dialog->ui()->btnDiscInfo->isEnabled()) return true;
        stage = 2;
        Later([dialog] { dialog->ui()->btnSettings->click(); });
        return false;
      case 2:
        if (!dialog || pagesSeen.size() < 1) return false;
        stage = 3;
        Later([dialog] { dialog->ui()->btnDiscInfo->click(); });
        return false;
      case 3:
        if (!dialog || pagesSeen.size() < 2) return false;
        dialog->reject();
        return true;
    }
    return false;
  });
  EXPECT_TRUE(done) << "stage " << stage;
  EXPECT_EQ(buttons.size(), 2);
  EXPECT_EQ(pagesSeen, (QStringList{"Settings", "Disc"})) << buttons.join(", ").toStdString();
  // "Scheduled tasks" follows the user's scheduler as systemd itself tells (a user manager that
  // runs), or `at` with its daemon.
  const std::string systemctl = orv::test::FindTool("systemctl");
  if (systemctl.empty()) GTEST_SKIP() << "systemctl missing: the scheduler's presence is not checked from outside";
  const auto state = orv::test::RunCommand({systemctl, "--user", "is-system-running"}, 10);
  const bool userManager = state.out.rfind("running", 0) == 0 || state.out.rfind("degraded", 0) == 0 ||
                           state.out.rfind("starting", 0) == 0;
  const bool at = QFileInfo(QStringLiteral("/usr/bin/at")).isExecutable() &&
                  (QFileInfo::exists(QStringLiteral("/run/atd.pid")) || QFileInfo::exists(QStringLiteral("/var/run/atd.pid")));
  EXPECT_EQ(scheduledTasksOffered, userManager || at) << "systemctl --user: " << state.out;
}

QStringList HeaderLabels(QTreeWidget* list) {
  QStringList labels;
  for (int c = 0; c < list->columnCount(); ++c) labels << list->headerItem()->text(c);
  return labels;
}

// The main window on each kind of node, in an order where kinds sharing a view kind follow each
// other: each list has its node's own columns and its values under them. Pictures of each go to
// the gallery folder.
// "discwright FILE.vcd" of a project the project list holds already selects that project and
// opens it (its tracks listed), at the first start and when a later start hands the file to the
// running window while another project is open; however the file is spelled (through a link to
// its folder, relative to the later start's folder), and not a project whose file name differs
// only in case.
TEST(ProgramStart, AListedProjectNamedOnTheCommandLineIsSelectedAndOpened) {
  const std::string dir = orv::test::MakeTempDir("named");
  std::vector<std::string> files;
  for (const char* name : {"Alpha", "Beta", "Gamma", "gamma"}) files.push_back(MakeProject(dir, name));
  const std::string link = orv::test::MakeTempDir("link") + "/projects";
  std::filesystem::create_directory_symlink(dir, link);
  TStartedProgram program;
  {
    TTreeVCDFiles listed;
    for (const std::string& f : files) listed.AddProject(f);
    listed.WriteProjectList();
  }
  // What the window shows: the selected node's file, the names its list shows, and how many
  // projects the tree holds.
  struct TShown {
    std::string File;
    QStringList Items;
    int Projects = 0;
  };
  auto shown = [](TVCDExplorer* window) {
    TShown s;
    auto* view = dynamic_cast<TTreeVCDView*>(window->Selected());
    if (view && window->tvProjects->currentItem() == view->FNode) s.File = view->Project()->FFileName;
    for (int i = 0; i < window->lvList->topLevelItemCount(); ++i) s.Items << window->lvList->topLevelItem(i)->text(0);
    s.Projects = static_cast<int>(window->ProjectsNode()->Projects()->ProjectCount());
    return s;
  };
  TShown atStart, handedOver;
  // The later start is the program as a user types it; its copy bears this test program's name,
  // under which the program started here runs as the single instance.
  const std::string later = dir + "/" + std::filesystem::path(orv::paths::ProgramFile()).filename().string();
  std::filesystem::copy_file(ORV_DISCWRIGHT, later);
  std::filesystem::permissions(later, std::filesystem::perms::owner_all);
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  second.setProcessEnvironment(env);
  second.setWorkingDirectory(QString::fromStdString(dir));
  int stage = 0, waits = 0;
  const bool done = program.Run({QString::fromStdString(link + "/Beta.vcd")}, [&](TVCDExplorer* window) {
    switch (stage) {
      case 0:
        atStart = shown(window);
        // The user opens another project; then a later start names the fourth.
        window->SelectObject(window->ProjectsNode()->FindProject(QString::fromStdString(files[0])));
        second.start(QString::fromStdString(later), {QStringLiteral("gamma.vcd")});
        stage = 1;
        return false;
      case 1:
        if (second.state() != QProcess::NotRunning) return false;
        // The hand-over is taken in the event loop: a few more rounds at most.
        handedOver = shown(window);
        return handedOver.File == files[3] || ++waits > 50;
    }
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_EQ(atStart.File, files[1]);
  EXPECT_EQ(atStart.Items.size(), 1) << atStart.Items.join(", ").toStdString();
  EXPECT_EQ(atStart.Projects, 4);
  EXPECT_EQ(handedOver.File, files[3]);
  EXPECT_EQ(handedOver.Items.size(), 1) << handedOver.Items.join(", ").toStdString();
  EXPECT_EQ(handedOver.Projects, 4);
}

// The captions of a menu's items (separators and hidden items left out).
QStringList MenuCaptions(QMenu* menu) {
  QStringList captions;
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->isVisible()) captions << a->text();
  return captions;
}

// A list item selected by the user offers its own commands: in the File menu, in its pop-up
// (a right click on it) and through Delete and Properties, which follow its flags; the list's
// empty part and an empty selection give the node's back. A project in the Projects list, a
// track in a drive's list.
TEST(ProgramStart, ASelectedListItemOffersItsOwnCommands) {
  const std::string dir = orv::test::MakeTempDir("itemmenus");
  programtest::MakeAudioCue(dir, "Menu Disc");
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  vd::LoadCueImage(*set->FindDrive("E"), dir + "/audio.cue", true);
  const std::string file = MakeProject(dir, "Menus");

  TStartedProgram program;
  struct TOffered {
    QStringList File, Popup;
    bool Delete = false, Properties = false;
  };
  // What the window offers now: the File menu (as it is about to show) and the pop-up of a right
  // click at Point of the list (null: no pop-up looked at).
  auto offered = [](TVCDExplorer* window, const QPoint* point) {
    TOffered o;
    emit window->miFile->aboutToShow();
    o.File = MenuCaptions(window->miFile);
    o.Delete = window->acFileDelete->isEnabled();
    o.Properties = window->acFileProperties->isEnabled();
    if (point) {
      // The right button's press selects what lies under it; the context menu event follows.
      QWidget* viewport = window->lvList->viewport();
      QTest::mouseClick(viewport, Qt::RightButton, {}, *point);
      QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, *point, viewport->mapToGlobal(*point));
      QApplication::sendEvent(viewport, &menuEvent);
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible() && menu != window->miFile) {
          o.Popup = MenuCaptions(menu);
          menu->close();
        }
    }
    return o;
  };
  auto itemPoint = [](TVCDExplorer* window, QTreeWidgetItem* item) {
    return window->lvList->visualItemRect(item).center();
  };
  TOffered projectsNode, projectItem, projectsEmpty, driveNode, trackItem;
  int stage = 0;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeSCSIDevice* e = nullptr;
    for (TTreeSCSIDevice* d : window->HardwareNode()->Drives())
      if (d->DeviceInfo.DriveLetter == 'E') e = d;
    TTreeVCDView* project = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    if (!e || (stage == 0 && !project)) return false;
    window->lvList->setFocus();
    switch (stage++) {
      case 0:
        window->SelectObject(window->ProjectsNode());
        return false;
      case 1: {
        projectsNode = offered(window, nullptr);
        QTreeWidgetItem* item = nullptr;
        for (int i = 0; i < window->lvList->topLevelItemCount(); ++i)
          if (window->lvList->topLevelItem(i)->text(0) == QStringLiteral("Menus")) item = window->lvList->topLevelItem(i);
        if (!item) return true;
        const QPoint at = itemPoint(window, item);
        QTest::mouseClick(window->lvList->viewport(), Qt::LeftButton, {}, at);
        projectItem = offered(window, &at);
        // The list's empty part: nothing selected, the node's menu.
        const QPoint below(5, window->lvList->viewport()->height() - 3);
        QTest::mouseClick(window->lvList->viewport(), Qt::LeftButton, {}, below);
        projectsEmpty = offered(window, &below);
        window->SelectObject(e);
        return false;
      }
      case 2: {
        if (window->lvList->topLevelItemCount() == 0) return --stage, false;  // the disc is still being read
        driveNode = offered(window, nullptr);
        QTreeWidgetItem* track = window->lvList->topLevelItem(0);
        const QPoint at = itemPoint(window, track);
        QTest::mouseClick(window->lvList->viewport(), Qt::LeftButton, {}, at);
        trackItem = offered(window, &at);
        return true;
      }
    }
    return true;
  });
  EXPECT_TRUE(done);
  const auto has = [](const QStringList& list, const char* caption) { return list.contains(QString::fromUtf8(caption)); };
  // The Projects node: its own commands, no Delete or Properties.
  EXPECT_TRUE(has(projectsNode.File, "&New...")) << projectsNode.File.join(", ").toStdString();
  EXPECT_FALSE(projectsNode.Delete);
  // A project selected in its list: the project's commands, Delete and Properties.
  for (const QStringList& menu : {projectItem.File, projectItem.Popup}) {
    EXPECT_TRUE(has(menu, "Write")) << menu.join(", ").toStdString();
    EXPECT_TRUE(has(menu, "&Label")) << menu.join(", ").toStdString();
    EXPECT_FALSE(has(menu, "&New...")) << menu.join(", ").toStdString();
  }
  EXPECT_TRUE(projectItem.Delete);
  EXPECT_TRUE(projectItem.Properties);
  // The empty part of the list: the node's again.
  EXPECT_TRUE(has(projectsEmpty.File, "&New...")) << projectsEmpty.File.join(", ").toStdString();
  EXPECT_TRUE(has(projectsEmpty.Popup, "&New...")) << projectsEmpty.Popup.join(", ").toStdString();
  EXPECT_FALSE(projectsEmpty.Delete);
  // A track selected in the drive's list: "Save as..." and "Waveplay", not the drive's.
  EXPECT_TRUE(has(driveNode.File, "&Eject")) << driveNode.File.join(", ").toStdString();
  for (const QStringList& menu : {trackItem.File, trackItem.Popup}) {
    EXPECT_TRUE(has(menu, "Save &as...")) << menu.join(", ").toStdString();
    EXPECT_TRUE(has(menu, "&Waveplay")) << menu.join(", ").toStdString();
    EXPECT_FALSE(has(menu, "&Eject")) << menu.join(", ").toStdString();
  }
}

// A right click on a track in its project's list, on the project in the tree and on a drive: the
// pop-up holds the object's own commands, then Delete, Rename and Properties as its flags allow,
// and each of them does what it says on the object clicked.
// A project file of a data track (one file) and an audio track titled "Song" of one second; with
// a title, the disc's title and CD-Text title.
void MakeTwoTrackProject(const std::string& dir, const std::string& file, const std::string& title = std::string()) {
  orv::test::WriteFileBytes(dir + "/payload.txt", "a file on the disc");
  TTreeVCD project(file, false);
  project.MarkLoaded();
  if (!title.empty()) project.FTitle = project.FCDTextTitle = title;  // as the wizard names a project
  project.AddDataTrack()->AddFile(dir + "/payload.txt");
  TWaveHeader header;
  MakeCDAudioWaveHeader(75 * 2352, header);
  std::string wave(header.begin(), header.end());
  wave.append(75 * 2352, '\0');
  orv::test::WriteFileBytes(dir + "/song.wav", wave);
  auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
  audio->SetSourceFile(dir + "/song.wav");
  audio->FTitle = "Song";
  audio->UpdateCaption();
  project.AddTrack(std::move(audio));
  project.Save();
}

TEST(ProgramStart, PopUpMenusEndWithDeleteRenameAndProperties) {
  const std::string dir = orv::test::MakeTempDir("popups");
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  // The trash of this case: beside its files (the same file system); the user's again after it.
  ::setenv("XDG_DATA_HOME", (dir + "/share").c_str(), 1);
  struct TUnset {
    ~TUnset() { ::unsetenv("XDG_DATA_HOME"); }
  } unsetAfter;
  const std::string file = dir + "/Pops.vcd";
  MakeTwoTrackProject(dir, file);

  auto& dialogs = orv::dialogs::TDialogService::Instance();
  TStartedProgram program;
  QPointer<QMenu> menu;
  // A right click on `item` of `view`: the press selects it, the context menu event opens the
  // pop-up, which stays open.
  auto rightClick = [&menu](TVCDExplorer* window, QTreeWidget* view, QTreeWidgetItem* item) {
    QWidget* viewport = view->viewport();
    const QPoint at = view->visualItemRect(item).center();
    QTest::mouseClick(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menuEvent);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible() && m != window->miFile) menu = m;
    return menu ? MenuCaptions(menu) : QStringList();
  };
  auto enabled = [&menu](const char* caption) {
    if (menu)
      for (QAction* a : menu->actions())
        if (a->isVisible() && a->text() == QString::fromUtf8(caption)) return a->isEnabled();
    return false;
  };
  // The user clicks the item of the open pop-up (later: it may open a modal window).
  auto choose = [&menu](const char* caption) {
    QAction* chosen = nullptr;
    if (menu)
      for (QAction* a : menu->actions())
        if (a->isVisible() && a->text() == QString::fromUtf8(caption)) chosen = a;
    if (!chosen) {
      if (menu) menu->close();
      return false;
    }
    QPointer<QMenu> open = menu;
    const QPoint at = menu->actionGeometry(chosen).center();
    Later([open, at] {
      if (open) QTest::mouseClick(open, Qt::LeftButton, {}, at);
    });
    return true;
  };
  // The modal window open now (its class), rejected.
  auto closeModal = [](QString& seen) {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return false;
    seen = QString::fromLatin1(d->metaObject()->className());
    d->reject();
    return true;
  };
  auto editTo = [](QTreeWidget* view, const char* text) {
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    if (!editor || !editor->isVisible()) return false;
    editor->setText(QString::fromUtf8(text));
    QTest::keyClick(editor, Qt::Key_Return);
    return true;
  };

  QStringList projectMenu, trackMenu, driveMenu;
  bool driveDelete = true, driveProperties = false;
  QString projectSheet, trackSheet, driveSheet;
  QString renamedProject, renamedTrack, keptAfterNo;
  QStringList tracksAfterDelete;
  bool listedAfterNo = false, listedAfterYes = true;
  bool sizeBarBefore = false, sizeBarDuringQuestion = false, sizeBarAfterNo = false;
  int stage = 0;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeSCSIDevice* e = nullptr;
    for (TTreeSCSIDevice* d : window->HardwareNode()->Drives())
      if (d->DeviceInfo.DriveLetter == 'E') e = d;
    TTreeVCDView* project = nullptr;
    for (const QString& name : {QString::fromStdString(file), QString::fromStdString(dir + "/Renamed.vcd")})
      if (!project) project = window->ProjectsNode()->FindProject(name);
    auto songItem = [window]() -> QTreeWidgetItem* {
      for (int i = 0; i < window->lvList->topLevelItemCount(); ++i)
        if (window->lvList->topLevelItem(i)->text(1) == QStringLiteral("2")) return window->lvList->topLevelItem(i);
      return nullptr;
    };
    switch (stage) {
      case 0:  // the project opened and shown with its tracks
        if (!e || !project) return false;
        window->SelectObject(project);
        if (!songItem()) return false;
        window->tvProjects->setFocus();
        projectMenu = rightClick(window, window->tvProjects, project->FNode);
        stage = choose("Properties") ? 1 : 99;
        return stage == 99;
      case 1:
        if (!closeModal(projectSheet)) return false;
        rightClick(window, window->tvProjects, project->FNode);
        stage = choose("&Rename") ? 2 : 99;
        return stage == 99;
      case 2:
        if (!editTo(window->tvProjects, "Renamed")) return false;
        stage = 3;
        return false;
      case 3: {
        renamedProject = QString::fromStdString(project->Project()->FFileName);
        window->SelectObject(project);
        QTreeWidgetItem* song = songItem();
        if (!song) return false;
        window->lvList->setFocus();
        trackMenu = rightClick(window, window->lvList, song);
        stage = choose("Properties") ? 4 : 99;
        return stage == 99;
      }
      case 4:
        if (!closeModal(trackSheet)) return false;
        stage = 40;
        return false;
      case 40:
        window->SelectObject(project);
        if (!songItem()) return false;
        rightClick(window, window->lvList, songItem());
        stage = choose("&Rename") ? 5 : 99;
        return stage == 99;
      case 5:
        if (!editTo(window->lvList, "Encore")) return false;
        stage = 6;
        return false;
      case 6:
        QCoreApplication::sendPostedEvents();
        if (TTreePersistentData* song = project->Project()->GetTrack(1)) renamedTrack = QString::fromStdString(song->GetTrackTitle());
        dialogs.QueueAnswer(IDYES);  // "Are you sure you want to delete track ...?"
        rightClick(window, window->lvList, songItem());
        stage = choose("Delete") ? 7 : 99;
        return stage == 99;
      case 7:
        for (int i = 0; i < window->lvList->topLevelItemCount(); ++i) tracksAfterDelete << window->lvList->topLevelItem(i)->text(0);
        window->SelectObject(e);
        window->tvProjects->setFocus();
        driveMenu = rightClick(window, window->tvProjects, e->FNode);
        driveDelete = enabled("Delete");
        driveProperties = enabled("Properties");
        stage = choose("Properties") ? 8 : 99;
        return stage == 99;
      case 8:
        if (!closeModal(driveSheet)) return false;
        window->SelectObject(project);
        sizeBarBefore = TrackSizes && TrackSizes->FProject == project->Project();
        // The trash question, answered No (the file stays); the size bar as it is meanwhile.
        dialogs.SetMessageHandler([&, project](const orv::dialogs::TDialogRequest& r) {
          if (!r.Text.startsWith("Are you sure you want to move")) return orv::dialogs::DefaultResultOf(r.Flags);
          sizeBarDuringQuestion = TrackSizes && TrackSizes->FProject == project->Project();
          return IDNO;
        });
        rightClick(window, window->tvProjects, project->FNode);
        stage = choose("Delete") ? 9 : 99;
        return stage == 99;
      case 9:
        dialogs.SetMessageHandler(nullptr);
        keptAfterNo = QString::fromStdString(project->Project()->FFileName);
        listedAfterNo = true;
        sizeBarAfterNo = TrackSizes && TrackSizes->FProject == project->Project();
        dialogs.QueueAnswer(IDYES);
        rightClick(window, window->tvProjects, project->FNode);
        stage = choose("Delete") ? 10 : 99;
        return stage == 99;
      case 10:
        listedAfterYes = project != nullptr;
        return !listedAfterYes || ++stage > 50;
    }
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_NE(stage, 99) << "a command was missing from a pop-up";
  const QStringList ending{"Delete", "&Rename", "Properties"};
  // The project: its own commands first, then the three.
  ASSERT_GE(projectMenu.size(), 4) << projectMenu.join(", ").toStdString();
  EXPECT_EQ(projectMenu.mid(projectMenu.size() - 3), ending) << projectMenu.join(", ").toStdString();
  EXPECT_TRUE(projectMenu.contains("Write")) << projectMenu.join(", ").toStdString();
  EXPECT_EQ(projectSheet, "TPropFormVCD");
  EXPECT_EQ(renamedProject.toStdString(), dir + "/Renamed.vcd");
  // The track in the project's list: "Edit", then the three.
  ASSERT_GE(trackMenu.size(), 4) << trackMenu.join(", ").toStdString();
  EXPECT_EQ(trackMenu.mid(trackMenu.size() - 3), ending) << trackMenu.join(", ").toStdString();
  EXPECT_FALSE(trackSheet.isEmpty());
  EXPECT_EQ(renamedTrack, "Encore");
  EXPECT_FALSE(tracksAfterDelete.contains("Encore")) << tracksAfterDelete.join(", ").toStdString();
  EXPECT_EQ(tracksAfterDelete.size(), 1) << tracksAfterDelete.join(", ").toStdString();
  // The drive: its commands, Delete there but disabled, no Rename, Properties opening its sheet.
  EXPECT_TRUE(driveMenu.contains("&Eject")) << driveMenu.join(", ").toStdString();
  EXPECT_EQ(driveMenu.mid(driveMenu.size() - 2), (QStringList{"Delete", "Properties"})) << driveMenu.join(", ").toStdString();
  EXPECT_FALSE(driveDelete);
  EXPECT_TRUE(driveProperties);
  EXPECT_EQ(driveSheet, "TSCSIDevicePropForm");
  // Delete on the project asks first: No keeps it, Yes moves its file to the trash.
  EXPECT_EQ(keptAfterNo.toStdString(), dir + "/Renamed.vcd");
  EXPECT_TRUE(listedAfterNo);
  // The size bar shows the project before, during and after the question answered No.
  EXPECT_TRUE(sizeBarBefore);
  EXPECT_TRUE(sizeBarDuringQuestion);
  EXPECT_TRUE(sizeBarAfterNo);
  EXPECT_FALSE(listedAfterYes);
  EXPECT_FALSE(std::filesystem::exists(dir + "/Renamed.vcd"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/share/Trash/files/Renamed.vcd"));
  EXPECT_TRUE(orv::test::DialogSaid("Are you sure you want to move \"Renamed.vcd\" to the trash?"));
}

TEST(ProgramStart, TheListTakesTheColumnsOfEachNode) {
  const std::string dir = orv::test::MakeTempDir("columns");
  programtest::MakeAudioCue(dir, "Gallery Disc");
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  vd::LoadCueImage(*set->FindDrive("E"), dir + "/audio.cue", true);   // a recorder: lists sessions
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  const std::string file = MakeProject(dir, "Gallery");
  const QString gallery = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
  QDir().mkpath(gallery);

  TStartedProgram program;
  struct TShown {
    QString Name;
    QStringList Header;
    QStringList FirstRow;
  };
  QList<TShown> shown;
  int stage = 0;
  int expandedChildren = -1;
  bool selectionKept = false;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeSCSIDevice* e = nullptr;
    TTreeSCSIDevice* h = nullptr;
    for (TTreeSCSIDevice* d : window->HardwareNode()->Drives()) {
      if (d->DeviceInfo.DriveLetter == 'E') e = d;
      if (d->DeviceInfo.DriveLetter == 'H') h = d;
    }
    TTreeVCDView* project = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    if (!e || !h || !project) return false;
    if (window->size() != QSize(1000, 640)) {
      // The pictures at one size, the panes halved (whatever an earlier start stored).
      window->resize(1000, 640);
      window->ShowFileSystem(true);
    }
    auto take = [&](const QString& name) {
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      TShown s{name, HeaderLabels(window->lvList), {}};
      if (QTreeWidgetItem* first = window->lvList->topLevelItem(0))
        for (int c = 0; c < window->lvList->columnCount(); ++c) s.FirstRow << first->text(c);
      shown << s;
      orv::gallery::SaveWidget(window, gallery, QStringLiteral("MainWindow-") + name);
    };
    switch (stage++) {
      case 0: {
        // Opened without being selected, the reader lists its disc's tracks in the tree.
        TTreeData* before = window->Selected();
        h->FNode->setExpanded(true);
        expandedChildren = h->FNode->childCount();
        selectionKept = window->Selected() == before && before != h;
        window->SelectObject(project);
        return false;
      }
      case 1: take(QStringLiteral("Project")); window->SelectObject(e); return false;
      case 2: take(QStringLiteral("Recorder")); window->SelectObject(h); return false;
      case 3:
        take(QStringLiteral("Drive"));
        if (h->Tracks().empty()) return true;
        window->SelectObject(h->Tracks()[0]);
        return false;
      case 4: take(QStringLiteral("Track")); window->SelectObject(window->HardwareNode()); return false;
      case 5: take(QStringLiteral("Hardware")); window->SelectObject(project); return false;
      case 6:
        if (TTreeData* data = project->FirstChild()) window->SelectObject(data);
        return false;
      case 7: take(QStringLiteral("DataTrack")); return true;
    }
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(expandedChildren, 2);
  EXPECT_TRUE(selectionKept);
  ASSERT_EQ(shown.size(), 6);
  auto at = [&](const QString& name) {
    for (const TShown& s : shown)
      if (s.Name == name) return s;
    return TShown{};
  };
  EXPECT_EQ(at("Project").Header, (QStringList{"Name", "Tracknumber", "Length"}));
  EXPECT_EQ(at("Recorder").Header, (QStringList{"Name", "Tracknumber", "Session", "Type", "Sectors", "Length"}));
  EXPECT_EQ(at("Drive").Header, (QStringList{"Name", "Tracknumber", "Type", "Sectors", "Length"}));
  // The values under their headings (the list is sorted by name: "Closing", track 2, first).
  for (const char* name : {"Recorder", "Drive"}) {
    const TShown s = at(name);
    SCOPED_TRACE(name);
    ASSERT_EQ(s.FirstRow.size(), s.Header.size()) << s.FirstRow.join(" | ").toStdString();
    EXPECT_EQ(s.FirstRow[0], "Closing");
    EXPECT_EQ(s.FirstRow[static_cast<int>(s.Header.indexOf("Tracknumber"))], "2");
    EXPECT_EQ(s.FirstRow[static_cast<int>(s.Header.indexOf("Type"))], "CDDA");
    EXPECT_EQ(s.FirstRow[static_cast<int>(s.Header.indexOf("Sectors"))], "900");
    EXPECT_EQ(s.FirstRow[static_cast<int>(s.Header.indexOf("Length"))], "00:12:00");
  }
  EXPECT_EQ(at("Recorder").FirstRow.value(2), "1");   // its session
}

// A wave file of one second of silence (44.1 kHz, 16 bits, stereo).
void MakeWave(const std::string& file) {
  const std::uint32_t data = 44100u * 4u;
  std::string b = "RIFF";
  auto u32 = [&b](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&b](std::uint16_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>(v >> 8); };
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(44100); u32(44100u * 4u); u16(4); u16(16);
  b += "data";
  u32(data);
  b += std::string(data, '\0');
  orv::test::WriteFileBytes(file, b);
}

// The wave editor in the window of a first start (no stored place or pane sizes, the settings'
// defaults): the wave panel two thirds of the editor's width and higher than 200 pixels, so the
// marker panel and the zoom time ruler show; the display panel's spectrum and spectrogram a third
// each of its height less 32. A smaller window hides both rulers, a larger one shows them again.
TEST(ProgramStart, TheWaveEditorOfTheFirstStartShowsItsMarkerPanel) {
  const std::string dir = orv::test::MakeTempDir("firststart");
  MakeWave(dir + "/tone.wav");
  const std::string file = dir + "/Tone.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.BeginAddFiles(0);
    project.AddFile(dir + "/tone.wav");
    project.EndAddFiles();
    project.Save();
    ASSERT_EQ(project.GetTrackCount(), 1u);
  }
  TStartedProgram program;
  // What an earlier start of this process kept is forgotten: the window as at the first start.
  {
    TWizardSettings& s = WizardSettings();
    s.FVCDExpXSplitter = 0;   // not set
    s.FVCDExpYSplitter = 0;
    s.setProperty("WaveEditEnh", true);   // the setting's default
    s.Save();
    TQtRegistry user;
    if (user.OpenKey(TWizardSettings::DefaultKeyPath(), false)) user.DeleteValue(QStringLiteral("VCDExplorer_Placement"));
  }
  int stage = 0;
  TWaveEditForm* editor = nullptr;
  QSize firstSize;
  struct TLook {
    int WaveHeight = 0;
    bool Rulers = false, Hidden = false;
  };
  std::vector<TLook> looks;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeVCDView* view = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    if (!view) return false;
    if (stage == 0) {
      firstSize = window->size();
      window->SelectObject(view);
      stage = 1;
      return false;
    }
    if (stage == 1) {
      TModelTreeData* track = TModelTreeData::ViewOf(view->Project()->GetTrack(0));
      if (!track) return false;
      window->SelectObject(track);
      stage = 2;
      return false;
    }
    if (!editor) {
      for (TWaveEditForm* e : window->findChildren<TWaveEditForm*>())
        if (e->isVisible()) editor = e;
      return false;
    }
    if (editor->Wave().Empty() || editor->Working()) return false;
    auto* wave = editor->findChild<QWidget*>(QStringLiteral("pnlWave"));
    auto* display = editor->findChild<QWidget*>(QStringLiteral("pnlDisplay"));
    auto* marker = editor->findChild<orv::wavetools::TMarkerPanel*>(QStringLiteral("LocatorPanel"));
    auto* ruler = editor->findChild<orv::wavetools::TTimePanel*>(QStringLiteral("ZoomViewTimePanel"));
    auto* zoom = editor->findChild<orv::wavetools::TWaveView*>(QStringLiteral("ZoomViewWaveEditor"));
    auto* spectrum = editor->findChild<orv::wavetools::TSpectrumView*>(QStringLiteral("MMSpectrum1"));
    auto* spectrogram = editor->findChild<orv::wavetools::TSpectrogramView*>(QStringLiteral("MMSpectrogram1"));
    if (!wave || !display || !marker || !ruler || !zoom || !spectrum || !spectrogram) {
      ADD_FAILURE() << "the editor's panels";
      return true;
    }
    auto look = [&] {
      TLook l;
      l.WaveHeight = wave->height();
      l.Rulers = marker->isVisible() && ruler->isVisible();
      l.Hidden = !marker->isVisible() && !ruler->isVisible();
      return l;
    };
    // Resized, the window settles before it is looked at.
    auto resizeTo = [&](int height) {
      window->resize(TVCDExplorer::kDefaultWidth, height);
      orv::test::RunEventsUntil([&] { return window->height() == height; }, std::chrono::seconds(10));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    looks.push_back(look());
    EXPECT_EQ(wave->width(), editor->width() * 2 / 3);
    EXPECT_EQ(spectrum->height(), (display->height() - 32) / 3);
    EXPECT_EQ(spectrogram->height(), spectrum->height());
    EXPECT_EQ(display->height(), wave->height());
    EXPECT_LT(marker->geometry().bottom(), zoom->geometry().top());
    EXPECT_LT(zoom->geometry().bottom(), ruler->geometry().top());
    EXPECT_TRUE(orv::gallery::SaveWidget(window, QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery"),
                                         QStringLiteral("MainWindow-WaveEditor-FirstStart")));
    resizeTo(TVCDExplorer::kDefaultHeight - 200);
    looks.push_back(look());
    resizeTo(TVCDExplorer::kDefaultHeight + 100);
    looks.push_back(look());
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(firstSize, QSize(TVCDExplorer::kDefaultWidth, TVCDExplorer::kDefaultHeight));
  ASSERT_EQ(looks.size(), 3u);
  EXPECT_GT(looks[0].WaveHeight, TWaveEditForm::kWavePanelRulersHeight);
  EXPECT_TRUE(looks[0].Rulers) << "the first start shows the marker panel and the zoom ruler";
  EXPECT_LE(looks[1].WaveHeight, TWaveEditForm::kWavePanelRulersHeight);
  EXPECT_TRUE(looks[1].Hidden) << "a wave panel of " << looks[1].WaveHeight << " pixels hides them";
  EXPECT_GT(looks[2].WaveHeight, TWaveEditForm::kWavePanelRulersHeight);
  EXPECT_TRUE(looks[2].Rulers) << "a larger window shows them again";
}

// Records what the program's reading progress is asked to show, and passes it on.
class TWatchedProgress : public IReadProgress {
 public:
  TWatchedProgress(std::unique_ptr<IReadProgress> inner, TTreeVCD* project) : FInner(std::move(inner)), FProject(project) {}
  void Start(std::int32_t maximum, const std::string& text) override {
    if (FInner) FInner->Start(maximum, text);
    Maximum = maximum;
    Text = text;
    TModelTreeData* node = TModelTreeData::ViewOf(FProject);
    CutWhileReading = node && node->FCut;
  }
  void Step(std::int32_t by) override {
    if (FInner) FInner->Step(by);
    Steps += by;
  }
  void Stop() override {
    if (FInner) FInner->Stop();
    Stopped = true;
  }
  static inline std::int32_t Maximum = 0, Steps = 0;
  static inline std::string Text;
  static inline bool CutWhileReading = false, Stopped = false;

 private:
  std::unique_ptr<IReadProgress> FInner;
  TTreeVCD* FProject;
};

// Opened in the started program: a project whose two audio files are gone lists both errors in
// the error log window; a project of more than 140 folders is read with progress on the status
// bar, its node greyed meanwhile.
TEST(ProgramStart, LoadErrorsGoToTheErrorLogAndLargeProjectsShowTheirReading) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  const std::string dir = orv::test::MakeTempDir("loading");
  // Two audio tracks whose files are deleted after the save.
  const std::string broken = dir + "/Broken.vcd";
  {
    MakeWave(dir + "/one.wav");
    MakeWave(dir + "/two.wav");
    TTreeVCD project(broken, false);
    project.MarkLoaded();
    project.BeginAddFiles(0);
    project.AddFile(dir + "/one.wav");
    project.AddFile(dir + "/two.wav");
    project.EndAddFiles();
    project.Save();
    ASSERT_EQ(project.GetTrackCount(), 2u);
  }
  QFile::remove(QString::fromStdString(dir + "/one.wav"));
  QFile::remove(QString::fromStdString(dir + "/two.wav"));
  // 150 folders of one file each.
  const std::string large = dir + "/Large.vcd";
  {
    for (int i = 0; i < 150; ++i) {
      const std::string folder = dir + "/tree/folder" + std::to_string(i);
      QDir().mkpath(QString::fromStdString(folder));
      orv::test::WriteFileBytes(folder + "/file.txt", "x");
    }
    TTreeVCD project(large, false);
    project.MarkLoaded();
    project.AddDataTrack();
    project.BeginAddFiles(0);
    project.AddFile(dir + "/tree");
    project.EndAddFiles();
    project.Save();
  }

  TWatchedProgress::Maximum = TWatchedProgress::Steps = 0;
  TWatchedProgress::Text.clear();
  TWatchedProgress::CutWhileReading = TWatchedProgress::Stopped = false;
  TStartedProgram program;
  int stage = 0;
  QStringList logLines;
  std::int32_t displayMax = 0;
  bool busyAfter = true, cutAfter = true;
  const bool done = program.Run({}, [&](TVCDExplorer* window) {
    QWidget* modal = QApplication::activeModalWidget();
    switch (stage) {
      case 0:
        stage = 1;
        Later([window, broken] { window->OpenProject(QString::fromStdString(broken)); });
        return false;
      case 1: {
        auto* log = qobject_cast<TErrorLogForm*>(modal);
        if (!log || !log->isVisible()) return false;
        logLines = log->Lines();
        log->accept();
        stage = 2;
        return false;
      }
      case 2: {
        // The program's reading progress, watched on its way.
        auto made = ProjectServices().CreateReadProgress;
        ProjectServices().CreateReadProgress = [made](TTreeVCD* project) -> std::unique_ptr<IReadProgress> {
          return std::make_unique<TWatchedProgress>(made ? made(project) : nullptr, project);
        };
        stage = 3;
        Later([window, large] { window->OpenProject(QString::fromStdString(large)); });
        return false;
      }
      case 3: {
        TTreeVCDView* view = window->ProjectsNode()->FindProject(QString::fromStdString(large));
        if (!view || !TWatchedProgress::Stopped) return false;
        displayMax = window->StatusDisplay->Max;
        busyAfter = window->StatusDisplay->Busy;
        cutAfter = view->FCut;
        return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(done) << "stage " << stage;
  ASSERT_EQ(logLines.size(), 2) << logLines.join(" | ").toStdString();
  EXPECT_TRUE(logLines[0].contains("one.wav")) << logLines[0].toStdString();
  EXPECT_TRUE(logLines[1].contains("two.wav")) << logLines[1].toStdString();
  EXPECT_EQ(TWatchedProgress::Maximum, 151 + 150);   // the folders (with the top one) and the files
  EXPECT_EQ(TWatchedProgress::Steps, TWatchedProgress::Maximum);
  EXPECT_EQ(TWatchedProgress::Text, "Reading file information.");
  EXPECT_TRUE(TWatchedProgress::CutWhileReading);
  EXPECT_EQ(displayMax, TWatchedProgress::Maximum);
  EXPECT_FALSE(busyAfter);
  EXPECT_FALSE(cutAfter);
}

// Opens URLs for the test instead of the desktop: what the program asked to open.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Opened;
 public slots:
  void Open(const QUrl& url) { Opened << url; }
};

// The window's own menus: the address bar jumps to a node; "Show captions" and "Small buttons"
// re-lay out the command bar; a folder added to the Favorites is listed at the next opening and
// shows in the file pane; Help opens the local contents page; "Web resources" lists only items
// with an address.
TEST(ProgramStart, AddressBarFavoritesToolbarsAndHelp) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  const std::string dir = orv::test::MakeTempDir("menus");
  QDir().mkpath(QString::fromStdString(dir + "/Favourite folder"));
  {
    TQtRegistry machine(HKEY_LOCAL_MACHINE);
    machine.DeleteKey("Software\\Orv\\Discwright\\Web");
    ASSERT_TRUE(machine.OpenKey("Software\\Orv\\Discwright\\Web", true));
    machine.WriteString("Item1", "Project site");
    machine.WriteString("URL1", "https://example.org/discwright");
    machine.WriteString("Item2", "No address");
    machine.WriteString("WebCaption", "On the web");
    // The reminder to connect first was turned off by an earlier choice of the user.
    TQtRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("Software\\Orv\\Discwright", true));
    user.WriteBool("SHOWINETWARNING", true);
  }
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
  TStartedProgram program;
  QStringList addressItems, favorites, webItems;
  QString addressChosen, fileFolder, webTitle;
  Qt::ToolButtonStyle captions = Qt::ToolButtonIconOnly;
  QSize bigIcons, smallIcons;
  Qt::ToolButtonStyle captionsOff = Qt::ToolButtonTextUnderIcon;
  bool addressShown = false;
  const bool done = program.Run({}, [&](TVCDExplorer* w) {
    // Address bar: shown with the root, the devices and the projects node; a drive chosen.
    w->acViewAdressBar->trigger();
    addressShown = w->tbAddress->isVisible();
    for (int i = 0; i < w->TreeComboBox->count(); ++i) addressItems << w->TreeComboBox->itemText(i).trimmed();
    const int drive = w->TreeComboBox->findText(QStringLiteral("Hardware"), Qt::MatchContains);
    if (drive >= 0) emit w->TreeComboBox->activated(drive);
    addressChosen = w->Selected() ? w->Selected()->GetCaption() : QString();
    // Tool bars (from the state an earlier start left: no captions, small buttons).
    if (w->acToolbarShowCaptions->isChecked()) w->acToolbarShowCaptions->trigger();
    if (!w->acToolbarButtonSize->isChecked()) w->acToolbarButtonSize->trigger();
    w->acToolbarShowCaptions->trigger();
    captions = w->tbCommands->toolButtonStyle();
    w->acToolbarButtonSize->trigger();
    bigIcons = w->tbCommands->iconSize();
    w->acToolbarShowCaptions->trigger();
    w->acToolbarButtonSize->trigger();
    captionsOff = w->tbCommands->toolButtonStyle();
    smallIcons = w->tbCommands->iconSize();
    // Favorites: the file pane's folder added, then listed and chosen.
    w->ShowInFileSystem(QString::fromStdString(dir + "/Favourite folder"));
    w->acAddFavorite->trigger();
    w->ShowInFileSystem(QDir::homePath());
    w->FillFavorites();
    const QList<QAction*> items = w->miFavorites->actions();
    for (int i = 3; i < items.size(); ++i) favorites << items[i]->text();
    if (items.size() > 3) items.last()->trigger();
    fileFolder = w->FolderModel->filePath(w->tvFileSystem->currentIndex());
    // Help and web resources.
    w->acHelpContents->trigger();
    webTitle = w->miWebResources->title();
    for (QAction* a : w->miWebResources->actions()) webItems << a->text();
    if (!w->miWebResources->actions().isEmpty()) w->miWebResources->actions().front()->trigger();
    return true;
  });
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_TRUE(done);
  EXPECT_TRUE(addressShown);
  EXPECT_EQ(addressItems, (QStringList{"Computer", "Hardware", "Projects"}));
  EXPECT_EQ(addressChosen, "Hardware");
  EXPECT_EQ(captions, Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(bigIcons, QSize(24, 24));
  EXPECT_EQ(captionsOff, Qt::ToolButtonIconOnly);
  EXPECT_EQ(smallIcons, QSize(16, 16));
  EXPECT_EQ(favorites, QStringList{"Favourite folder"});
  // The suite's one store: the shortcut reelmark's Favorites menu lists too.
  const QStringList links = FavouriteLinks();
  EXPECT_TRUE(std::any_of(links.begin(), links.end(), [](const QString& l) { return l.endsWith("/Favorites/Favourite folder.lnk"); }))
      << links.join(',').toStdString();
  EXPECT_EQ(fileFolder, QString::fromStdString(dir + "/Favourite folder"));
  EXPECT_EQ(webTitle, "On the web");
  EXPECT_EQ(webItems, QStringList{"Project site"});
  ASSERT_EQ(catcher.Opened.size(), 2);
  EXPECT_TRUE(catcher.Opened[0].isLocalFile());
  EXPECT_TRUE(catcher.Opened[0].toLocalFile().endsWith("/help/index.html")) << catcher.Opened[0].toString().toStdString();
  EXPECT_EQ(catcher.Opened[1], QUrl("https://example.org/discwright"));
}

// The utilities' boxes of the started program: a title database that cannot be read is said in
// an error box, and a drive that is not ready when its track is to be read asks "The device ...
// is not ready." with Retry, which reads the track once the drive is back.
TEST(ProgramStart, TheUtilitiesAskAndSayInBoxes) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  const std::string dir = orv::test::MakeTempDir("boxes");
  // An audio disc without CD-Text or titles: its titles are looked up in the index files.
  programtest::MakeAudioCue(dir, "Plain");
  std::string cue = orv::test::ReadFileBytes(dir + "/audio.cue");
  for (const char* line : {"TITLE \"Plain\"\n", "PERFORMER \"Orv\"\n", "    TITLE \"Opening\"\n", "    TITLE \"Closing\"\n"})
    cue.erase(cue.find(line), std::string(line).size());
  orv::test::WriteFileBytes(dir + "/audio.cue", cue);
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  orv::test::WriteFileBytes(dir + "/CDDB001.DWI", "no index at all");   // what the lookup cannot read
  const std::string saved = dir + "/track1.wav";

  TStartedProgram program;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  int notReady = 0;
  dialogs.SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    if (!r.Text.contains("is not ready.")) return orv::dialogs::DefaultResultOf(r.Flags);
    // The drive comes back while the question is asked: Retry reads the track.
    if (++notReady >= 2) set->FindDrive("H")->LoadTray();
    return IDRETRY;
  });
  int stage = 0;
  std::optional<bool> allRead;
  TTreeSCSIDevice* h = nullptr;
  const bool done = program.Run({}, [&](TVCDExplorer* window) {
    switch (stage) {
      case 0:
        WizardSettings().CatalogPath = QString::fromStdString(dir + "/BigCatal.cat");
        for (TTreeSCSIDevice* d : window->HardwareNode()->Drives())
          if (d->DeviceInfo.DriveLetter == 'H') h = d;
        if (!h) return false;
        window->SelectObject(h);
        stage = 1;
        return false;
      case 1:
        if (h->Tracks().size() != 2u) return false;
        h->OnReadDone = [&](bool all) { allRead = all; };
        // The save dialog: the disc taken out before the reading begins.
        Later([&] {
          orv::test::OnDialog<TReadTrackDialog>([&](TReadTrackDialog* d) {
            set->FindDrive("H")->Eject();
            d->selectFile(QString::fromStdString(saved));
            static_cast<QDialog*>(d)->accept();
          });
          h->Tracks()[0]->SaveAs();
        });
        stage = 2;
        return false;
      default:
        if (!allRead) return false;
        h->OnReadDone = nullptr;
        return true;
    }
  });
  dialogs.SetMessageHandler(nullptr);
  EXPECT_TRUE(done);
  int errorBoxes = 0, questions = 0;
  for (const auto& r : dialogs.Requests()) {
    if (r.Text.contains("CDDB001.DWI")) {
      ++errorBoxes;
      EXPECT_EQ(r.Caption, "Error");
      EXPECT_EQ(r.Flags & MB_ICONMASK, MB_ICONERROR);
    }
    if (r.Text.contains("is not ready.")) {
      ++questions;
      EXPECT_TRUE(r.Text.startsWith("The device \"")) << r.Text.toStdString();
      EXPECT_EQ(r.Flags & MB_TYPEMASK, MB_RETRYCANCEL);
    }
  }
  EXPECT_GE(errorBoxes, 1) << "the failed lookup is shown";
  EXPECT_GE(questions, 2) << "asked again after Retry, until the drive was back";
  EXPECT_EQ(allRead, std::optional<bool>(true));
  EXPECT_EQ(QFileInfo(QString::fromStdString(saved)).size(), 44 + 2352 * 600);
}

// The net-cache run of the started program (a DDE client's "INITNETVCD") on a recorder without
// its disc: the program's own question "The device ... is not ready." with Retry, which goes on
// once the disc is in; the project keeps the folder's page. The write dialog is left unwritten.
TEST(ProgramStart, TheNetCacheRunAsksForARecorderThatIsNotReady) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  set->FindDrive("E")->Eject();   // not ready until the question's Retry
  const std::string dir = orv::test::MakeTempDir("netcache");
  std::filesystem::create_directories(dir + "/web");
  orv::test::WriteFileBytes(dir + "/web/index.html", "a page");
  TStartedProgram program;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  int notReady = 0;
  dialogs.SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    if (!r.Text.contains("is not ready.")) return orv::dialogs::DefaultResultOf(r.Flags);
    ++notReady;
    set->FindDrive("E")->LoadTray();
    return IDRETRY;
  });
  std::optional<bool> made;
  QString failure;
  QStringList seen;
  QList<QPointer<QWidget>> handled;   // a new window at a freed one's address is not taken for it
  bool started = false;
  const bool done = program.Run({}, [&](TVCDExplorer* window) {
    if (!started) {
      auto* dde = window->findChild<TDdeServer*>();
      if (!dde) {
        ADD_FAILURE() << "the started program has no DDE server";
        return true;
      }
      started = true;
      Later([&, dde] {
        made = dde->RunMacro(ParseDdeMacro(QStringLiteral("INITNETVCD '' '%1'").arg(QString::fromStdString(dir + "/web"))));
        failure = dde->LastFailure();
      });
      return false;
    }
    // The run's windows answered as a user does.
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible() && !handled.contains(QPointer<QWidget>(w))) {
      handled << QPointer<QWidget>(w);
      orv::test::AnswerNetCacheWindow(w, seen, QStringLiteral("Started Cache"));
    }
    return made.has_value();
  });
  dialogs.SetMessageHandler(nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(notReady, 1) << "the recorder that was not ready was asked for";
  EXPECT_EQ(made, std::optional<bool>(true)) << failure.toStdString();
  EXPECT_EQ(seen.mid(0, 2), (QStringList{"recorder", "description"}));
  int questions = 0;
  for (const auto& r : dialogs.Requests())
    if (r.Text.contains("is not ready.")) {
      ++questions;
      EXPECT_EQ(r.Flags & MB_TYPEMASK, MB_RETRYCANCEL);
      EXPECT_EQ(r.Caption, "Error");
    }
  EXPECT_EQ(questions, 1);
  const QString file = QDir(GlobalSettings().GetDataPath(1)).filePath("Net cache/Started Cache.vcd");
  EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  TTreeVCD project(file.toStdString(), false);
  ASSERT_TRUE(project.LoadChildren());
  TTreeDataTrack* data = project.GetDataTrack();
  ASSERT_NE(data, nullptr);
  TTreeFileFolder* cache = data->FindSubFolder("NetCache");
  ASSERT_NE(cache, nullptr);
  EXPECT_NE(cache->FindFile("index.html"), nullptr);
}

// Runs the program and saves the first track of drive H's disc through the track's "Save as...":
// once the drive shows its two tracks, BeforeSave runs (false ends the run), then the file dialog
// is answered with Saved after AtDialog ran. True when the reading ended; AllRead says how.
bool SaveFirstTrackOfH(TStartedProgram& program, const std::string& saved, std::optional<bool>& allRead,
                       const std::function<bool(TTreeSCSIDevice*)>& beforeSave, const std::function<void()>& atDialog) {
  int stage = 0;
  TTreeSCSIDevice* h = nullptr;
  return program.Run({}, [&](TVCDExplorer* window) {
    if (stage == 0) {
      for (TTreeSCSIDevice* d : window->HardwareNode()->Drives())
        if (d->DeviceInfo.DriveLetter == 'H') h = d;
      if (!h) return false;
      window->SelectObject(h);
      if (h->Tracks().size() != 2u) return false;
      if (!beforeSave(h)) return true;
      h->OnReadDone = [&](bool all) { allRead = all; };
      Later([&] {
        orv::test::OnDialog<TReadTrackDialog>([&](TReadTrackDialog* d) {
          atDialog();
          d->selectFile(QString::fromStdString(saved));
          static_cast<QDialog*>(d)->accept();
        });
        h->Tracks()[0]->SaveAs();
      });
      stage = 1;
      return false;
    }
    if (!allRead) return false;
    h->OnReadDone = nullptr;
    return true;
  });
}

// Cancel of the not-ready question ends the reading without a word and writes no file.
TEST(ProgramStart, ANotReadyDriveCancelledReadsNothing) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  const std::string dir = orv::test::MakeTempDir("cancel");
  programtest::MakeAudioCue(dir, "Cancelled");
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  const std::string saved = dir + "/track1.wav";
  TStartedProgram program;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetMessageHandler([](const orv::dialogs::TDialogRequest& r) {
    return r.Text.contains("is not ready.") ? IDCANCEL : orv::dialogs::DefaultResultOf(r.Flags);
  });
  std::optional<bool> allRead;
  const bool done = SaveFirstTrackOfH(
      program, saved, allRead, [](TTreeSCSIDevice*) { return true; }, [&] { set->FindDrive("H")->Eject(); });
  dialogs.SetMessageHandler(nullptr);
  set->FindDrive("H")->LoadTray();
  EXPECT_TRUE(done);
  EXPECT_EQ(allRead, std::optional<bool>(false));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(saved)));
  int questions = 0, others = 0;
  for (const auto& r : dialogs.Requests()) {
    if (r.Text.contains("is not ready.")) ++questions;
    else if (r.Flags & MB_ICONERROR) ++others;
  }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(others, 0) << "a cancelled reading says nothing more";
}

// A read speed the drive refuses (above its fastest) is said once, and the track is read at the
// drive's own speed into its file.
TEST(ProgramStart, ARefusedReadSpeedIsSaidAndTheTrackIsStillRead) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  const std::string dir = orv::test::MakeTempDir("speed");
  programtest::MakeAudioCue(dir, "Too Fast");
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  const std::string saved = dir + "/track1.wav";
  TStartedProgram program;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  std::optional<bool> allRead;
  const bool done = SaveFirstTrackOfH(
      program, saved, allRead,
      [](TTreeSCSIDevice* h) {
        // The drive's settings ask for 52x; the drive reads at 48x at most.
        TDeviceInfo info{};
        if (h->Device->GetDeviceInfo(&info) != HW_OK) return false;
        TDevSettings settings(orv::hw::GetFixedText(info.Identification));
        settings.Load();
        settings.SetReadAudioSpeed(52);
        settings.Save();
        return true;
      },
      [] {});
  EXPECT_TRUE(done);
  EXPECT_EQ(allRead, std::optional<bool>(true));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(saved)).size() > 44);
  int said = 0;
  for (const auto& r : dialogs.Requests())
    if (r.Text == QStringLiteral("The selected speed could not be set.")) {
      ++said;
      EXPECT_EQ(r.Flags & MB_ICONMASK, MB_ICONWARNING);
    }
  EXPECT_EQ(said, 1);
}

// A project of more tracks than a disc holds is refused when "Write" is chosen, before the write
// dialog or a job.
TEST(ProgramStart, AProjectOfMoreThan99TracksIsRefusedBeforeTheJob) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  const std::string dir = orv::test::MakeTempDir("hundred");
  MakeWave(dir + "/tone.wav");
  const std::string file = dir + "/Hundred.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.BeginAddFiles(0);
    for (int i = 1; i <= 100; ++i) {
      const std::string link = dir + "/tone" + std::to_string(i) + ".wav";
      std::filesystem::create_hard_link(dir + "/tone.wav", link);
      project.AddFile(link);
    }
    project.EndAddFiles();
    project.Save();
    ASSERT_EQ(project.GetTrackCount(), 100u);
  }
  TStartedProgram program;
  int stage = 0;
  bool dialogShown = false, writing = false;
  const bool done = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeVCDView* view = window->ProjectsNode()->FindProject(QString::fromStdString(file));
    if (qobject_cast<TWriteSettingsDlg*>(QApplication::activeModalWidget())) dialogShown = true;
    if (view && view->Project()->IsWriting()) writing = true;
    if (stage == 0) {
      if (ChooseWrite(window, view)) stage = 1;
      return false;
    }
    return orv::test::DialogSaid("99");
  });
  EXPECT_TRUE(done);
  EXPECT_FALSE(dialogShown);
  EXPECT_FALSE(writing);
  bool said = false;
  for (const auto& r : orv::dialogs::TDialogService::Instance().Requests())
    if (r.Text.contains("writing 100 more would exceed the 99 tracks")) said = (r.Flags & MB_ICONMASK) == MB_ICONERROR;
  EXPECT_TRUE(said);
}

// Help, About: the program and the copier installed beside it with the suite's version, then the
// credits typed with Alt held into the modal box; pictures of both go to the gallery folder.
TEST(ProgramStart, TheAboutBoxListsTheCopierAndShowsItsCredits) {
  const std::string dir = orv::test::MakeTempDir("about");
  const std::string copier = dir + "/copyloom";
  orv::test::WriteFileBytes(copier, "#!/bin/sh\n");
  ::chmod(copier.c_str(), 0755);
  {
    TQtRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("Software\\Orv\\Discwright\\Copy", true));
    machine.WriteString("ProgPath", QString::fromStdString(copier));
  }
  const QString gallery = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
  QDir().mkpath(gallery);
  TStartedProgram program;
  QList<QStringList> rows;
  QStringList iconless;
  bool plainLettersIgnored = false, credits = false, okOutOfSight = false, closedByEscape = false;
  int stage = 0, waited = 0;
  const bool done = program.Run({}, [&](TVCDExplorer* w) {
    auto* about = qobject_cast<TAboutDlg*>(QApplication::activeModalWidget());
    auto* typed = about ? about->findChild<orv::ui::TAboutCredits*>() : nullptr;
    switch (stage) {
      case 0:
        ++stage;
        Later([w] { w->acAbout->trigger(); });
        return false;
      case 1: {
        if (!typed) return false;
        for (int i = 0; i < about->lvModules->topLevelItemCount(); ++i) {
          QStringList row;
          for (int c = 0; c < about->lvModules->columnCount(); ++c) row << about->lvModules->topLevelItem(i)->text(c);
          rows << row;
          // Each module with its file's small icon, drawn at the list's icon size.
          const QIcon icon = about->lvModules->topLevelItem(i)->icon(0);
          if (icon.isNull() || icon.pixmap(16, 16).isNull()) iconless << row.value(0);
        }
        orv::gallery::SaveWidget(about, gallery, QStringLiteral("AboutBox"));
        QTest::keyClicks(about, QStringLiteral("WRITE"));  // without Alt: not the word
        plainLettersIgnored = !typed->Showing() && about->lvModules->isVisible();
        QTest::keyClicks(about, QStringLiteral("WRITE"), Qt::AltModifier);
        ++stage;
        return false;
      }
      case 2:
        if (!typed) return true;
        // A second and a half of fading.
        if (++waited < 75) return false;
        credits = typed->Showing() && about->isVisible() && typed->Label(0)->isVisible();
        if (auto* ok = about->findChild<QDialogButtonBox*>())
          okOutOfSight = ok->isVisible() && ok->x() >= about->width() && ok->y() >= about->height();
        orv::gallery::SaveWidget(about, gallery, QStringLiteral("AboutBox-Credits"));
        QTest::keyClick(about, Qt::Key_Escape);
        ++stage;
        return false;
      default:
        closedByEscape = !about;
        return true;
    }
  });
  {
    TQtRegistry machine(HKEY_LOCAL_MACHINE);
    machine.DeleteKey("Software\\Orv\\Discwright\\Copy");
  }
  ASSERT_TRUE(done);
  ASSERT_GE(rows.size(), 2);
  EXPECT_EQ(rows[0].value(1), QStringLiteral("5.0.0.00"));
  EXPECT_EQ(rows[1], (QStringList{"Twinmark", "5.0.0.00", rows[1].value(2), QString::fromStdString(dir + "/")}));
  EXPECT_TRUE(iconless.isEmpty()) << "without an icon: " << iconless.join(", ").toStdString();
  EXPECT_TRUE(plainLettersIgnored);
  EXPECT_TRUE(credits);
  EXPECT_TRUE(okOutOfSight);
  EXPECT_TRUE(closedByEscape);
}

// F2 on the current item of a view (the tree or the list), and the name typed into the editor
// that opens, with Return; false while no editor is open yet.
bool TypeName(QTreeWidget* view, const char* text) {
  auto* editor = view->viewport()->findChild<QLineEdit*>();
  if (!editor || !editor->isVisible()) return false;
  editor->setText(QString::fromUtf8(text));
  QTest::keyClick(editor, Qt::Key_Return);
  return true;
}

// A project renamed with F2 in the tree, and its audio track renamed with F2 in its list: the row
// shows the new title as soon as the rename is done, and at the next start the tree, the
// projects' list and the welcome window name the project by its new name.
TEST(ProgramStart, RenamesHoldInTheRowAndAfterARestart) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  const std::string dir = orv::test::MakeTempDir("renames");
  const std::string file = dir + "/Long.vcd";
  const std::string renamed = dir + "/Longer.vcd";
  MakeTwoTrackProject(dir, file, "Long");

  TStartedProgram program;
  QString rowAfterRename, titleAfterRename;
  int stage = 0;
  auto songItem = [](TVCDExplorer* window) -> QTreeWidgetItem* {
    for (int i = 0; i < window->lvList->topLevelItemCount(); ++i)
      if (window->lvList->topLevelItem(i)->text(1) == QStringLiteral("2")) return window->lvList->topLevelItem(i);
    return nullptr;
  };
  const bool firstDone = program.Run({QString::fromStdString(file)}, [&](TVCDExplorer* window) {
    TTreeVCDView* project = window->ProjectsNode()->FindProject(QString::fromStdString(stage < 2 ? file : renamed));
    switch (stage) {
      case 0:  // the project shown with its tracks, F2 on its node
        if (!project) return false;
        window->SelectObject(project);
        if (!songItem(window)) return false;
        window->tvProjects->setFocus();
        window->tvProjects->setCurrentItem(project->FNode);
        QTest::keyClick(window->tvProjects, Qt::Key_F2);
        stage = 1;
        return false;
      case 1:
        if (TypeName(window->tvProjects, "Longer")) stage = 2;
        return false;
      case 2:  // renamed: F2 on the track's row of its list
        if (!project) return false;
        if (window->Selected() != project) window->SelectObject(project);
        if (!songItem(window)) return false;
        window->lvList->setFocus();
        window->lvList->setCurrentItem(songItem(window));
        QTest::keyClick(window->lvList, Qt::Key_F2);
        stage = 3;
        return false;
      case 3:
        if (TypeName(window->lvList, "Middle")) stage = 4;
        return false;
      default: {  // the rename ran (it runs after the editor closed): the row as it reads now
        if (!project || !project->Project()->GetTrack(1)) return false;
        titleAfterRename = QString::fromStdString(project->Project()->GetTrack(1)->GetTrackTitle());
        if (titleAfterRename != QStringLiteral("Middle") && ++stage < 100) return false;
        if (QTreeWidgetItem* row = songItem(window)) rowAfterRename = row->text(0);
        return true;
      }
    }
  });
  ASSERT_TRUE(firstDone) << "stage " << stage;
  EXPECT_EQ(titleAfterRename, QStringLiteral("Middle"));
  EXPECT_EQ(rowAfterRename, QStringLiteral("Middle")) << "the row kept the old title";
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(std::filesystem::exists(renamed));

  // The next start, with nothing on the command line: the project comes from the kept list.
  QString treeCaption, listCaption;
  QStringList welcomeNames;
  stage = 0;
  const bool secondDone = program.Run({}, [&](TVCDExplorer* window) {
    TTreeVCDView* project = window->ProjectsNode()->FindProject(QString::fromStdString(renamed));
    switch (stage) {
      case 0:
        if (!project) return false;
        treeCaption = project->FNode->text(0);
        window->SelectObject(window->ProjectsNode());
        for (int i = 0; i < window->lvList->topLevelItemCount(); ++i)
          if (DataOf(window->lvList->topLevelItem(i)) && window->lvList->topLevelItem(i)->text(0).startsWith("Long"))
            listCaption = window->lvList->topLevelItem(i)->text(0);
        Later([window] { window->acFileNew->trigger(); });  // "New project": the welcome window
        stage = 1;
        return false;
      default: {
        auto* welcome = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
        if (!welcome) return ++stage > 500;
        for (int i = 0; i < welcome->lvProjects->count(); ++i) welcomeNames << welcome->lvProjects->item(i)->text();
        welcome->reject();
        return true;
      }
    }
  });
  EXPECT_TRUE(secondDone);
  EXPECT_EQ(treeCaption, QStringLiteral("Longer"));
  EXPECT_EQ(listCaption, QStringLiteral("Longer"));
  EXPECT_EQ(welcomeNames, QStringList{QStringLiteral("Longer")});
  // The file says so itself: its title and its CD-Text title are the new name.
  TTreeVCD reread(renamed, false);
  ASSERT_TRUE(reread.LoadChildren());
  EXPECT_EQ(reread.FTitle, "Longer");
  EXPECT_EQ(reread.FCDTextTitle, "Longer");
  EXPECT_EQ(reread.GetTrack(1) ? reread.GetTrack(1)->GetTrackTitle() : std::string(), "Middle");
}

// "New project" in the toolbar, "Start" in the welcome window, and the wizard driven to one of
// its pages and cancelled there: no project is left in the tree, the kept list or on disk,
// whichever page it was. The reading road takes the tracks of an audio CD in reader H (recorder
// E makes the drives several, so that the device page shows); its reading page is cancelled
// while the second track is read (slowly), after the first was read whole: the reading stops,
// and no track file read for the project stays.
TEST(ProgramStart, ACancelledNewDiscWizardLeavesNothingBehind) {
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E");
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  const std::string dir = orv::test::MakeTempDir("wizardcancel");
  programtest::MakeAudioCue(dir, "Read Then Cancelled");
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  vd::Fault slow;
  slow.kind = vd::FaultKind::Slow;
  slow.sector = 600;  // the second track
  slow.count = 900;
  set->FindDrive("H")->AddFault(slow);
  const std::string folder = dir + "/projects";
  const std::string readFolder = dir + "/tracks";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(readFolder);
  const QString readFolder0 = GlobalSettings().GetDataPath(2);
  orv::test::WriteFileBytes(dir + "/file.txt", "a file for the data track");
  TWaveHeader header;
  MakeCDAudioWaveHeader(75 * 2352, header);
  std::string wave(header.begin(), header.end());
  wave.append(75 * 2352, '\0');
  orv::test::WriteFileBytes(dir + "/song.wav", wave);
  const std::vector<std::string> named = {"name Cancelled", "folder " + folder, "next"};
  auto after = [&named](std::vector<std::string> more) {
    std::vector<std::string> steps = named;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const struct {
    int Page;
    std::vector<std::string> Steps;
  } cases[] = {
      {wpProjectName, {"name Cancelled", "folder " + folder}},
      {wpDiscSize, named},
      {wpTrackKind, after({"next"})},
      {wpVolume, after({"next", "data", "next"})},
      {wpFiles, after({"next", "data", "next", "label CANCEL", "next"})},
      {wpFinish, after({"next", "data", "next", "label CANCEL", "next", "add " + dir + "/file.txt", "next"})},
      {wpAudioSource, after({"next", "audio", "next"})},
      {wpAudioFiles, after({"next", "audio", "next", "audio-file", "next"})},
      {wpFinish, after({"next", "audio", "next", "audio-file", "next", "audio-files " + dir + "/song.wav", "next"})},
      {wpImageFile, after({"next", "image", "next"})},
      {wpDevice, after({"next", "audio", "next", "existing-cd", "next"})},
      {wpDiscTracks, after({"next", "audio", "next", "existing-cd", "next", "drive H:", "next"})},
      {wpReading, after({"next", "audio", "next", "existing-cd", "next", "drive H:", "next", "tracks 1,2", "next",
                         "wait-read 1", "cancel", "wait-read"})},
  };
  TStartedProgram program;
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  // Asked whether to keep what was read of the cancelled track, the user answers No.
  dialogs.SetMessageHandler([](const orv::dialogs::TDialogRequest& r) {
    return r.Text.contains("Do you want to save the data that has been read?") ? IDNO
                                                                                 : orv::dialogs::DefaultResultOf(r.Flags);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cancelled on page " << c.Page);
    std::size_t projectsBefore = 0, projectsAfter = 0;
    int pageCancelled = -1;
    QStringList failures;
    int stage = 0;
    TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) {
      GlobalSettings().SetDataPath(2, QString::fromStdString(readFolder));
      for (const std::string& step : c.Steps) {
        const QString error = w->Perform(QString::fromStdString(step));
        if (!error.isEmpty()) failures << QString::fromStdString(step) + QStringLiteral(": ") + error;
      }
      pageCancelled = w->Page();
      const QString error = w->Perform(QStringLiteral("cancel"));
      if (!error.isEmpty()) failures << QStringLiteral("cancel: ") + error;
    };
    bool returned = false;
    const bool done = program.Run({}, [&](TVCDExplorer* window) {
      switch (stage) {
        case 0:
          projectsBefore = window->ProjectsNode()->Projects()->ProjectCount();
          // The projects as they are when the command has done all it does.
          Later([&, window] {
            window->acFileNew->trigger();
            projectsAfter = window->ProjectsNode()->Projects()->ProjectCount();
            returned = true;
          });
          stage = 1;
          return false;
        case 1: {
          auto* welcome = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
          if (!welcome) return false;
          welcome->rbWizard->click();
          QPointer<QPushButton> start = welcome->btnNext;
          Later([start] {
            if (start) start->click();
          });
          stage = 2;
          return false;
        }
        default:
          return returned;
      }
    });
    TNewTrackWizard::OnShown() = nullptr;
    EXPECT_TRUE(done);
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    EXPECT_EQ(pageCancelled, c.Page);
    EXPECT_EQ(projectsAfter, projectsBefore);
    for (const std::string& f : {folder, readFolder}) {
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(f)) left.push_back(e.path().filename().string());
      EXPECT_TRUE(left.empty()) << "left in " << f << ": " << (left.empty() ? std::string() : left.front());
    }
    // The kept list names no project of that folder either.
    TQtRegistry user;
    if (user.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright\\5.0\\App\\VCD List")))
      for (const QString& name : user.GetValueNames()) {
        const std::string listed = user.ReadString(name).toStdString();
        EXPECT_EQ(listed.find(folder), std::string::npos) << listed;
      }
  }
  dialogs.SetMessageHandler(nullptr);
  GlobalSettings().SetDataPath(2, readFolder0);
  set->FindDrive("H")->ClearFaults();
  // The reading page's Cancel stopped the reading inside the second track.
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("You canceled reading")));
}

// "New project" in the toolbar: the welcome window's list of disc types shows every type whole,
// the second row of icons as the first, inside the list's visible area.
TEST(ProgramStart, TheNewProjectTypeListShowsEveryTypeWhole) {
  TStartedProgram program;
  int stage = 0, count = 0, rows = 0;
  QStringList cut;
  bool returned = false;
  const bool done = program.Run({}, [&](TVCDExplorer* window) {
    switch (stage) {
      case 0:
        Later([&, window] {
          window->acFileNew->trigger();
          returned = true;
        });
        stage = 1;
        return false;
      case 1: {
        auto* welcome = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
        if (!welcome) return false;
        QListWidget* types = welcome->lvCDTypes;
        const QRect visible = types->viewport()->rect();
        std::set<int> tops;
        count = types->count();
        for (int i = 0; i < count; ++i) {
          const QRect item = types->visualItemRect(types->item(i));
          tops.insert(item.top());
          if (!visible.contains(item))
            cut << QStringLiteral("%1 at %2,%3 %4x%5 (the list shows %6x%7)")
                       .arg(types->item(i)->text())
                       .arg(item.x())
                       .arg(item.y())
                       .arg(item.width())
                       .arg(item.height())
                       .arg(visible.width())
                       .arg(visible.height());
        }
        rows = static_cast<int>(tops.size());
        welcome->reject();
        stage = 2;
        return false;
      }
      default:
        return returned;
    }
  });
  EXPECT_TRUE(done);
  EXPECT_GT(count, 0);
  EXPECT_GE(rows, 2) << "the types fit in one row: the case shows nothing";
  EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
}

}  // namespace

#include "ProgramStartTest.moc"
