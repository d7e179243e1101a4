// discwright's start and main window offscreen: the start-mode table, the hand-over of a second
// start, the driver report, the exception handler, the main window on the virtual drives, its
// view-style record (read back with the sqlite3 tool from the settings hive) and its commands.
#include <gtest/gtest.h>

#include "base/ui/ISOProgressForm.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLocale>
#include <QLocalServer>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QStatusBar>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <optional>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "base/ui/WriteProgressForm.h"
#include "base/tools/StartFlags.h"
#include "base/vclutil/VCLUtil.h"
#include "base/appsettings/Settings.h"
#include "base/ui/About.h"
#include "burner/ComputerNodes.h"
#include "burner/HardwareTree.h"
#include "burner/Explorer.h"
#include "burner/SizeBar.h"
#include "burner/StartUp.h"
#include "base/ui/WarningDialog.h"
#include "burner/StatusDisplay.h"
#include "device/HardwareLibrary.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/views/tests/ViewTestHelpers.h"
#include "burner/tests/ProgramTestSupport.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"

using namespace testing_views;

namespace {

// An empty project with a data track, saved as File.
void MakeDataProject(const std::string& file) {
  TTreeVCD project(file, false);
  project.MarkLoaded();
  project.AddDataTrack();
  project.Save();
}

[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new programtest::ApplicationEnvironment);

struct StartCase {
  QStringList Args;
  bool ArgIsFile;  // the first argument is replaced by an existing file
  TStartMode Mode;
  bool Hidden, OpenSwitch, OpensProject;
};

TEST(StartMode, Table) {
  const std::string dir = orv::test::MakeTempDir("start");
  const QString file = QString::fromStdString(dir + "/Backup.vcd");
  orv::test::WriteFileBytes(file.toStdString(), "x");
  const StartCase cases[] = {
      {{}, false, TStartMode::smUser, false, false, false},
      {{"FILE"}, true, TStartMode::smUser, false, false, true},
      {{"/no/such/project.vcd"}, false, TStartMode::smUser, false, false, false},
      {{"FILE", "second"}, true, TStartMode::smUser, false, false, false},  // two arguments: nothing opened
      {{"/OPEN"}, false, TStartMode::smUser, false, true, false},
      {{"/open", "FILE"}, false, TStartMode::smUser, false, true, false},
      {{"/DDE"}, false, TStartMode::smDDE, true, false, false},
      {{"/dde"}, false, TStartMode::smDDE, true, false, false},
      {{"/Automation"}, false, TStartMode::smAutomation, true, false, false},
      {{"-Embedding"}, false, TStartMode::smAutomation, true, false, false},
  };
  for (const StartCase& c : cases) {
    QStringList args = c.Args;
    for (QString& a : args)
      if (a == "FILE") a = file;
    const TStartOptions o = DecideStartMode(args);
    SCOPED_TRACE(args.join(' ').toStdString());
    EXPECT_EQ(o.Mode, c.Mode);
    EXPECT_EQ(o.Hidden, c.Hidden);
    EXPECT_EQ(o.OpenSwitch, c.OpenSwitch);
    EXPECT_EQ(o.ProjectFile, c.OpensProject ? file : QString());
  }
}

TEST(StartMode, HandOverMakesFilesAbsoluteAndKeepsSwitches) {
  const std::string dir = orv::test::MakeTempDir("handover");
  orv::test::WriteFileBytes(dir + "/a b ä.vcd", "x");
  QStringList back;
  ASSERT_TRUE(DecodeHandOver(EncodeHandOver({"a b ä.vcd", "/OPEN", "missing.vcd"}, QString::fromStdString(dir)), back));
  EXPECT_EQ(back, (QStringList{QString::fromStdString(dir + "/a b ä.vcd"), "/OPEN", "missing.vcd"}));
  EXPECT_FALSE(DecodeHandOver("ACTIVATE", back));
}

// A second start of the program hands its file to the running instance and exits 0, without
// binding any drive: here the running instance is this test process under the program's name.
TEST(StartMode, SecondStartHandsItsFileToTheFirstAndEnds) {
  const std::string dir = orv::test::MakeTempDir("second");
  const std::string project = dir + "/Holiday.vcd";
  orv::test::WriteFileBytes(project, "x");
  QList<QByteArray> received;
  // A runtime folder of this run's own: the instance name is free, and the second start
  // (which inherits the environment) looks there.
  const std::string runtime = orv::test::MakeTempDir("runtime");
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ASSERT_EQ(orv::TakeSingleInstance("DISCWRIGHT", QByteArray(), [&](const QByteArray& m) { received << m; }),
            orv::TInstanceResult::First);
  QProcess second;
  second.setWorkingDirectory(QString::fromStdString(dir));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ORV_VDRIVE_DIR", "/nonexistent/drives");  // binding drives here would fail loudly
  second.setProcessEnvironment(env);
  second.start(QString::fromUtf8(ORV_DISCWRIGHT), {"Holiday.vcd"});
  ASSERT_TRUE(second.waitForStarted(10000));
  for (int i = 0; i < 200 && second.state() != QProcess::NotRunning; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 50), second.waitForFinished(50);
  ASSERT_EQ(second.state(), QProcess::NotRunning);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  for (int i = 0; i < 50 && received.isEmpty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(received.size(), 1);
  QStringList args;
  ASSERT_TRUE(DecodeHandOver(received.front(), args));
  EXPECT_EQ(args, QStringList{QString::fromStdString(project)});
}

TEST(ConflictingDrivers, ReportsPresentEntriesAndChangesNothing) {
  const std::string dir = orv::test::MakeTempDir("drivers");
  QDir().mkpath(QString::fromStdString(dir + "/drivers/extra"));
  orv::test::WriteFileBytes(dir + "/drivers/extra/cdfilter.ko", "driver");
  {
    TQtRegistry classes(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(classes.OpenKey("CLSID\\{11111111-2222-3333-4444-555555555555}", true));
  }
  orv::test::WriteFileBytes(dir + "/devices.dll",
                            "\\extra\\cdfilter.ko\nextra/absent.ko\n{11111111-2222-3333-4444-555555555555}\n"
                            "{99999999-2222-3333-4444-555555555555}\n{}\n");
  const QStringList found = FindConflictingDrivers(QString::fromStdString(dir + "/devices.dll"),
                                                   QString::fromStdString(dir + "/drivers"));
  EXPECT_EQ(found, (QStringList{QString::fromStdString(dir + "/drivers/extra/cdfilter.ko"),
                                "{11111111-2222-3333-4444-555555555555}"}));
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/drivers/extra/cdfilter.ko"), "driver");
  TQtRegistry classes(HKEY_CLASSES_ROOT);
  EXPECT_TRUE(classes.KeyExists("CLSID\\{11111111-2222-3333-4444-555555555555}"));

  // Through the shared path: the report is made silently and "VxDWarning" written as false.
  TQtRegistry machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey("Software\\ORV\\VUVUdo\\Paths", true));
  machine.WriteString("SharedPath", QString::fromStdString(dir));
  machine.CloseKey();
  EXPECT_EQ(ConflictingDriverListFile(), QString::fromStdString(dir + "/devices.dll"));
  EXPECT_EQ(CheckConflictingDrivers(true), 1);  // the class; the real driver folder holds no such file
  EXPECT_TRUE(classes.KeyExists("CLSID\\{11111111-2222-3333-4444-555555555555}"));
  ASSERT_TRUE(machine.OpenKeyReadOnly("Software\\ORV\\VUVUdo"));
  EXPECT_FALSE(machine.ReadBool("VxDWarning"));
}

TEST(Application, AnExceptionOfAnEventHandlerIsShownOnceAndTheProgramGoesOn) {
  auto* app = qobject_cast<TDiscwrightApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  int shown = 0;
  app->OnException = [&shown] { ++shown; };
  bool after = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
  QTimer::singleShot(5, [&after] { after = true; });
  QElapsedTimer bound;
  bound.start();
  while (!after && bound.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  app->OnException = nullptr;
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(after);
}

TEST(WebLink, OpensOnlyWebAddresses) {
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "http://", "mailto:a@b",
                              "/usr/bin/xterm", ""})
    EXPECT_FALSE(TWebLink::OpenWebAddress(QString::fromUtf8(refused))) << refused;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    LoadHardwareLibrary(0, 1);  // a fresh set of virtual drives: a recorder and a reader
    dir = orv::test::MakeTempDir("main");
  }
  void TearDown() override {
    UnloadHardwareLibrary();
    orv::dialogs::TDialogService::Instance().SetScripted(false);
  }
  std::string dir;
};

QStringList MenuTitles(QMenuBar* bar) {
  QStringList titles;
  for (QAction* a : bar->actions()) titles << a->text();
  return titles;
}

TEST_F(MainWindow, TreeMenusToolBarAndStatusBar) {
  TVCDExplorer window;
  window.resize(1000, 700);
  window.show();
  QApplication::processEvents();
  QTreeWidgetItem* root = window.tvProjects->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(window.tvProjects->topLevelItemCount(), 1);
  EXPECT_EQ(root->text(0), "Computer");
  EXPECT_EQ(Children(root), (QStringList{"Hardware", "Projects"}));
  QTreeWidgetItem* hardware = window.HardwareNode()->FNode;
  EXPECT_EQ(hardware->childCount(), 2);
  EXPECT_EQ(MenuTitles(window.menuBar()), (QStringList{"&File", "&Edit", "&View", "&Tool", "F&avorites", "&Help"}));
  QStringList commands;
  for (QAction* a : window.tbCommands->actions())
    if (!a->isSeparator() && !a->text().isEmpty() && a->isVisible()) commands << a->text();
  // "Copy" starts the copier installed beside the program.
  EXPECT_EQ(commands, (QStringList{"Parent", "Explorer", "Copy", "Delete", "Properties", "New &project"}));

  // The hardware node lists the drives with their kinds; the count reaches the status bar.
  window.SelectObject(window.HardwareNode());
  QStringList kinds = Column(window.lvList, 1);
  kinds.sort();
  EXPECT_EQ(kinds, (QStringList{"Reader", "Recorder"}));
  EXPECT_EQ(window.StatusPanel[2]->text(), "2 Object(s)");
  EXPECT_EQ(window.windowTitle(), "Discwright - Hardware");
  window.lvList->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(window.StatusPanel[2]->text(), "1 Object(s) selected");
  EXPECT_TRUE(window.acParent->isEnabled());
  window.SelectParent();
  EXPECT_EQ(window.Selected(), window.MyComputerNode());
  EXPECT_FALSE(window.acParent->isEnabled());

  // A project's menu actions stand at the top of the File menu, and leave it with the project.
  const std::string file = dir + "/Shot.vcd";
  MakeDataProject(file);
  window.OpenProject(QString::fromStdString(file));
  ASSERT_NE(dynamic_cast<TTreeVCDView*>(window.Selected()), nullptr);
  EXPECT_EQ(window.windowTitle(), "Discwright - Shot");
  QStringList fileMenu;
  for (QAction* a : window.miFile->actions())
    if (!a->isSeparator()) fileMenu << a->text();
  EXPECT_TRUE(fileMenu.contains("Write")) << fileMenu.join('|').toStdString();
  window.SelectObject(window.ProjectsNode());
  for (QAction* a : window.miFile->actions()) EXPECT_NE(a->text(), "Write");

  // Status display: layout 2 while busy, the progress panel repainted only for 2 pixels.
  TExplorerStatusDisplay* status = window.StatusDisplay;
  status->SetBusy(true);
  EXPECT_EQ(window.StatusLayout(), 2);
  window.SetStatusLayout(0);
  EXPECT_EQ(window.StatusLayout(), 2);  // a busy display keeps its layout
  status->StartProgress(100000);
  const int start = status->RepaintCount;
  status->SetProgress(1);
  EXPECT_EQ(status->RepaintCount, start);
  status->SetProgress(50000);
  EXPECT_EQ(status->RepaintCount, start + 1);
  status->StartProgress(0);
  const int zero = status->RepaintCount;
  status->SetProgress(0);
  EXPECT_EQ(status->RepaintCount, zero + 1);  // a maximum of 0 always repaints
  status->SetAnimation(0);
  EXPECT_EQ(status->Position, 10);
  status->SetBusy(false);
  EXPECT_EQ(window.StatusLayout(), 0);
  status->SetBusy(false);
  EXPECT_EQ(window.StatusLayout(), 0);

  // A screenshot of the window on the projects node.
  window.OpenProject(QString::fromStdString(file));
  window.SelectObject(window.ProjectsNode());
  window.HardwareNode()->FNode->setExpanded(true);
  QApplication::processEvents();
  const QByteArray where = qgetenv("ORV_SCREENSHOT");
  const QString path = where.isEmpty() ? QString::fromStdString(dir + "/main.png") : QString::fromUtf8(where);
  ASSERT_TRUE(window.grab().save(path, "PNG"));
  EXPECT_GT(QFileInfo(path).size(), 1000);
}

// The view-style record as the settings hive holds it, read with the sqlite3 tool.
TEST_F(MainWindow, ViewStyleRecordSavedAndRestored) {
  {
    TQtRegistry reg;
    reg.DeleteKey("Software\\Orv\\Discwright\\5.0\\App\\View Styles");
  }
  {
    TVCDExplorer window;
    window.resize(900, 600);
    window.show();
    window.SelectObject(window.HardwareNode());  // kind 1: details by default
    EXPECT_EQ(window.ListStyle(), 3);
    window.lvList->setColumnWidth(0, 222);
    window.lvList->setColumnWidth(1, 77);
    window.SetListStyle(window.lvList, 1);
    window.SelectObject(window.MyComputerNode());  // kind 5: large icons by default
    EXPECT_EQ(window.ListStyle(), 0);
    window.close();
  }
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string sqlite = orv::test::FindTool("sqlite3");
  const std::string hive = qEnvironmentVariable("ORV_REGISTRY_DIR").toStdString() + "/user.db";
  const auto tables = orv::test::RunCommand({sqlite, hive, ".tables"});
  ASSERT_EQ(tables.exitCode, 0) << tables.err;
  // Whatever the hive's table layout, the one 87-byte value holds style 1, two columns, 222, 77.
  const auto dump = orv::test::RunCommand({sqlite, hive, "SELECT hex(data) FROM vals WHERE length(data)=87;"});
  ASSERT_EQ(dump.exitCode, 0) << "hive layout: " << tables.out << dump.err;
  EXPECT_NE(dump.out.find("010200DE0000004D000000"), std::string::npos) << dump.out;

  TVCDExplorer again;
  again.show();
  again.SelectObject(again.HardwareNode());
  EXPECT_EQ(again.ListStyle(), 1);
  again.SetListStyle(again.lvList, 3);
  EXPECT_EQ(again.lvList->columnWidth(0), 222);
  EXPECT_EQ(again.lvList->columnWidth(1), 77);
}

// The arguments of a start (or handed over by a second one): a single existing file is opened;
// whatever else names a file (a name of no file too) is not opened, and the user is told which
// and why. Switches pass quietly.
TEST_F(MainWindow, ArgumentsNotOpenedAreNamedWithTheReason) {
  const std::string project = dir + "/Given.vcd";
  MakeDataProject(project);
  std::filesystem::create_directories(dir + "/folder.vcd");
  const QString file = QString::fromStdString(project);
  const struct {
    QStringList Args;
    bool Opens;
    QString Said;  // empty: no message
  } cases[] = {
      {{file}, true, {}},
      {{QString::fromStdString(dir + "/missing.vcd")}, false, "missing.vcd\" was not opened: it does not exist."},
      {{QString::fromStdString(dir + "/folder.vcd")}, false, "folder.vcd\" was not opened: it is no file."},
      {{file, "second.vcd"}, false, "\", \"second.vcd\" were not opened: a project is opened only when its file is the "
                                     "single argument given (2 were given)."},
      {{"/OPEN", file}, false, {}},
      {{"/dde"}, false, {}},
      {{"/jukesim"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    orv::dialogs::TDialogService::Instance().ClearRequests();
    TVCDExplorer window;
    window.TakeArguments(c.Args);
    EXPECT_EQ(window.ProjectsNode()->FindProject(file) != nullptr, c.Opens);
    const auto requests = orv::dialogs::TDialogService::Instance().Requests();
    if (c.Said.isEmpty()) {
      EXPECT_TRUE(requests.empty()) << requests.front().Text.toStdString();
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(requests.front().Text.endsWith(c.Said)) << requests.front().Text.toStdString();
      EXPECT_EQ(requests.front().Flags & MB_ICONMASK, MB_ICONWARNING);
    }
    if (TTreeVCDView* opened = window.ProjectsNode()->FindProject(file)) opened->RemoveFromTree();
  }
}

// While a writing job's progress window is open the window stays (the progress window shows
// what runs, so no box is added), shown or hidden; afterwards it closes.
TEST_F(MainWindow, CloseDuringAWriteIsRefused) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    orv::dialogs::TDialogService::Instance().ClearRequests();
    TVCDExplorer window(hidden);
    if (!hidden) window.show();
    auto progress = std::make_unique<TWriteProgressForm>();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(orv::dialogs::TDialogService::Instance().Requests().empty());
    progress.reset();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(orv::dialogs::TDialogService::Instance().Requests().empty());
  }
}

// A "/DDE" start whose DDE server cannot start says so and ends with 1 as a normal end does:
// the hardware library is let go and the settings are saved (read back from the hive).
TEST(StartMode, DdeStartWithoutItsServerSaysSoAndEndsCleanly) {
  auto* app = qobject_cast<TDiscwrightApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  // A runtime folder of this case's own: the single-instance name is free.
  const std::string runtime = orv::test::MakeTempDir("ddestart");
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  {
    TQtRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("Software\\ORV\\VUVUdo", true));
    machine.WriteBool("VxDWarning", true);  // no driver report in this start
  }
  // The server's object path is taken here when there is a bus; without one it cannot start at all.
  QObject holder;
  QDBusConnection bus = QDBusConnection::sessionBus();
  const bool heldHere = bus.isConnected() && bus.registerObject(QStringLiteral("/"), &holder);
  // A value the end's saving writes again.
  const QString appKey = TWizardSettings::DefaultKeyPath();
  {
    TQtRegistry user;
    if (user.OpenKey(appKey, false)) user.DeleteValue(QStringLiteral("TreeWidth"));
  }

  const int rc = RunDiscwright(*app, {QStringLiteral("/dde")});
  if (heldHere) bus.unregisterObject(QStringLiteral("/"));
  const char* argv[] = {"discwright"};
  InitStartFlags(1, argv, false);  // the flags of the other cases of this binary

  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("The DDE server could not be started: ")));
  dialogs.SetScripted(false);
  EXPECT_FALSE(HardwareLibraryLoaded());
  TQtRegistry user;
  ASSERT_TRUE(user.OpenKeyReadOnly(appKey));
  EXPECT_TRUE(user.ValueExists(QStringLiteral("TreeWidth")));
}

TEST(ViewStyle, RecordLayoutAndRefusals) {
  const QByteArray record = EncodeViewStyle(3, {100, 65536, 7});
  ASSERT_EQ(record.size(), 87);
  EXPECT_EQ(record.left(15).toHex(), QByteArray("03030064000000000001000700000"  "0"));
  int style = -1;
  QList<int> widths;
  ASSERT_TRUE(DecodeViewStyle(record, style, widths));
  EXPECT_EQ(style, 3);
  EXPECT_EQ(widths, (QList<int>{100, 65536, 7}));
  QByteArray bad = record;
  bad[0] = 4;
  EXPECT_FALSE(DecodeViewStyle(bad, style, widths));
  bad = record;
  bad[1] = 22;
  EXPECT_FALSE(DecodeViewStyle(bad, style, widths));
  EXPECT_FALSE(DecodeViewStyle(record.left(86), style, widths));
}

TEST_F(MainWindow, CopyPutsAUriListAndPasteAddsTheExistingFiles) {
  QDir().mkpath(QString::fromStdString(dir + "/src"));
  orv::test::WriteFileBytes(dir + "/src/Ünïcode name.txt", "one");
  orv::test::WriteFileBytes(dir + "/src/plain.txt", "two");
  const std::string file = dir + "/Paste.vcd";
  MakeDataProject(file);
  TVCDExplorer window;
  window.show();
  // Copy: the file list's selection, as text/uri-list in UTF-8.
  const QString src = QString::fromStdString(dir + "/src");
  window.lvFileSystem->setRootIndex(window.FileSystemModel->setRootPath(src));
  // The model reads the folder on a thread of its own; bounded wait for both entries.
  QElapsedTimer bound;
  bound.start();
  while (window.FileSystemModel->rowCount(window.lvFileSystem->rootIndex()) < 2 && bound.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(window.FileSystemModel->rowCount(window.lvFileSystem->rootIndex()), 2);
  window.lvFileSystem->selectAll();
  window.CopyFileSelection();
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  ASSERT_NE(clip, nullptr);
  const QByteArray uris = clip->data("text/uri-list");
  EXPECT_NE(uris.indexOf("%C3%9Cn%C3%AFcode%20name.txt"), -1) << uris.toStdString();
  EXPECT_EQ(clip->urls().size(), 2);

  // Paste into the data track, with one name that no longer exists.
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(src + "/plain.txt"), QUrl::fromLocalFile(src + "/gone.txt"),
                 QUrl::fromLocalFile(src + "/Ünïcode name.txt")});
  QApplication::clipboard()->setMimeData(mime);
  window.OpenProject(QString::fromStdString(file));
  auto* project = dynamic_cast<TTreeVCDView*>(window.Selected());
  ASSERT_NE(project, nullptr);
  window.SelectObject(dynamic_cast<TTreeData*>(DataOf(project->FNode->child(0))));
  window.PasteFiles();
  EXPECT_EQ(Column(window.lvList, 0), (QStringList{"plain.txt", "Ünïcode name.txt"}));
  EXPECT_NE(window.StatusPanel[0]->text().indexOf("1 name(s)"), -1);
}

}  // namespace

namespace {

TEST(SizeBar, DiscCapacityOfEveryDiscType) {
  // 3 DVD-ROM, 4 DVD-R, 5 DVD+RW, 6 DVD-RAM, 7 DVD-RW; the others are CDs.
  const std::int64_t expected[] = {333000, 333000, 333000, 2295104, 2295104, 2295104, 2295104, 2295104, 333000, 333000};
  for (int type = 0; type < 10; ++type) EXPECT_EQ(DiscCapacityOfType(type), expected[type]) << type;
}

struct LabelCase {
  int Unit;
  std::int64_t Sectors;
  std::int32_t SectorSize;
  const char* Text;
};

TEST(SizeBar, LabelTexts) {
  const LabelCase cases[] = {
      {0, 333000, 2048, "650 MB"},      {0, 2450000, 2048, "4,785 MB"}, {0, 0, 2048, "0 MB"},
      {0, 333000, 2352, "747 MB"},      {1, 333000, 2048, "333,000"},   {1, 2450000, 2048, "2,450,000"},
      {0, 1019, 2048, "2 MB"},          {0, 1018, 2048, "2 MB"},        {0, 768, 2048, "2 MB"},
      {0, 767, 2048, "1 MB"},           {0, 255, 2048, "0 MB"},
      {2, 333000, 2048, "74:00"},       {2, 4500 + 75 * 7, 2048, "1:07"}, {2, 0, 2048, "0:00"},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(SizeLabelText(c.Unit, c.Sectors, c.SectorSize), c.Text) << c.Unit << " " << c.Sectors;
}

TEST(SizeBar, SegmentsUnknownSizesAndOverflow) {
  TVCDSizeBox box;
  box.resize(404, 40);
  box.HasContents = true;
  box.Contents.Capacity = 333000;
  box.Contents.Tracks = {{100000, "first"}, {-1, "unknown"}, {300000, "third"}, {5, "never drawn"}};
  box.grab();  // paints
  ASSERT_EQ(box.Segments.size(), 3u);
  EXPECT_EQ(box.Segments[0], std::make_pair(2, 120));
  EXPECT_EQ(box.Segments[1], std::make_pair(122, 144));  // 20000 sectors for the unknown size
  EXPECT_EQ(box.Segments[2], std::make_pair(146, 390));  // cut at width - 14
  EXPECT_TRUE(box.Overflow);
  EXPECT_EQ(box.TrackAt(50), 0);
  EXPECT_EQ(box.TrackAt(130), 1);   // hint areas: 2..122, 125..149, ...
  EXPECT_EQ(box.TrackAt(123), -1);  // the gap between
  // A project without tracks: nothing drawn, no overflow.
  box.Contents.Tracks.clear();
  box.grab();
  EXPECT_TRUE(box.Segments.empty());
  EXPECT_FALSE(box.Overflow);
}

// The window shown with the project of File opened and selected, its node expanded: the node of
// the project's first track (null when there is none).
QTreeWidgetItem* ShowProjectsFirstTrack(TVCDExplorer& window, const std::string& file) {
  window.resize(900, 600);
  window.show();
  window.OpenProject(QString::fromStdString(file));
  auto* view = dynamic_cast<TTreeVCDView*>(window.Selected());
  if (!view) return nullptr;
  view->FNode->setExpanded(true);
  return view->FNode->child(0);
}

// Files dropped onto the shown data track: the status bar counts the list as it is after the drop.
TEST_F(MainWindow, TheObjectCountFollowsADropOnTheShownList) {
  QDir().mkpath(QString::fromStdString(dir + "/counted"));
  orv::test::WriteFileBytes(dir + "/counted/one.txt", "1");
  orv::test::WriteFileBytes(dir + "/counted/two.txt", "2");
  const std::string file = dir + "/Counted.vcd";
  MakeDataProject(file);
  TVCDExplorer window;
  QTreeWidgetItem* dataNode = ShowProjectsFirstTrack(window, file);
  ASSERT_NE(dataNode, nullptr);
  window.SelectObject(dynamic_cast<TTreeData*>(DataOf(dataNode)));
  const int before = window.lvList->topLevelItemCount();
  EXPECT_EQ(window.StatusPanel[2]->text(), QStringLiteral("%1 Object(s)").arg(before));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/counted/one.txt")),
                QUrl::fromLocalFile(QString::fromStdString(dir + "/counted/two.txt"))});
  IControlDropTarget* target = ControlDropTarget(window.tvProjects);
  ASSERT_NE(target, nullptr);
  const QPoint at = window.tvProjects->viewport()->mapToGlobal(window.tvProjects->visualItemRect(dataNode).center());
  ASSERT_EQ(target->DragEnter(&mime, at), Qt::CopyAction);
  target->Drop(&mime, at);
  // The list is filled again once the drop has ended, the count after it.
  const QString counted = QStringLiteral("%1 Object(s)").arg(before + 2);
  QElapsedTimer bound;
  bound.start();
  while (window.StatusPanel[2]->text() != counted && bound.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(window.lvList->topLevelItemCount(), before + 2);
  EXPECT_EQ(window.StatusPanel[2]->text(), QStringLiteral("%1 Object(s)").arg(before + 2));
}

TEST_F(MainWindow, SizeBarFollowsTheProjectAndItsDroppedFiles) {
  QDir().mkpath(QString::fromStdString(dir + "/drop"));
  orv::test::WriteFileBytes(dir + "/drop/big.bin", std::string(3 * 1048576, 'b'));
  orv::test::WriteFileBytes(dir + "/drop/small.txt", "small");
  const std::string file = dir + "/Sizes.vcd";
  MakeDataProject(file);
  TVCDExplorer window;
  window.resize(900, 600);
  window.show();
  window.SelectObject(window.HardwareNode());
  EXPECT_FALSE(window.VCDSizePanel->isVisibleTo(&window));
  window.SelectObject(window.ProjectsNode());
  EXPECT_TRUE(window.VCDSizePanel->isVisibleTo(&window));
  EXPECT_EQ(window.VCDSizePanel->VCDSizeLabel->text(), "");  // the projects node: no project
  window.OpenProject(QString::fromStdString(file));
  auto* view = dynamic_cast<TTreeVCDView*>(window.Selected());
  ASSERT_NE(view, nullptr);
  TTreeVCD* project = view->Project();
  EXPECT_EQ(window.VCDSizePanel->Sizes()->FProject, project);
  EXPECT_EQ(window.VCDSizePanel->VCDMaxSizeLabel->text(), "650 MB");

  // Files dropped from outside onto the project's data track reach the bar.
  view->FNode->setExpanded(true);
  QTreeWidgetItem* dataNode = view->FNode->child(0);
  ASSERT_NE(dataNode, nullptr);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/drop/big.bin")),
                QUrl::fromLocalFile(QString::fromStdString(dir + "/drop/small.txt"))});
  IControlDropTarget* target = ControlDropTarget(window.tvProjects);
  ASSERT_NE(target, nullptr);
  const QPoint at = window.tvProjects->viewport()->mapToGlobal(window.tvProjects->visualItemRect(dataNode).center());
  EXPECT_EQ(target->DragEnter(&mime, at), Qt::CopyAction);
  target->Drop(&mime, at);
  QApplication::processEvents();
  const std::int64_t sectors = project->GetTrack(0)->GetTotalSectors();
  EXPECT_GE(sectors, 3 * 512 + 1);  // the files' data at least
  TVCDSizePanel* bar = window.VCDSizePanel;
  const struct {
    int Unit;
    QString Size, Max;
  } units[] = {
      {0, QStringLiteral("%1 MB").arg(std::llround(sectors * 2048 / 1048576.0)), "650 MB"},
      {1, QLocale(QLocale::English).toString(static_cast<qlonglong>(sectors)), "333,000"},
      {2, QStringLiteral("%1:%2").arg(sectors / 4500).arg(sectors % 4500 / 75, 2, 10, QChar('0')), "74:00"},
  };
  for (const auto& u : units) {
    bar->SetScaleUnit(u.Unit);
    EXPECT_EQ(bar->VCDSizeLabel->text(), u.Size) << u.Unit;
    EXPECT_EQ(bar->VCDMaxSizeLabel->text(), u.Max) << u.Unit;
  }
  // As a DVD project: the capacity of a 4.7 GB disc.
  project->FSizeCapacity = 2295104;
  bar->SetScaleUnit(0);
  EXPECT_EQ(bar->VCDMaxSizeLabel->text(), "4,483 MB");
  bar->SetScaleUnit(2);
  EXPECT_EQ(bar->VCDMaxSizeLabel->text(), "510:01");
  // A disc in a drive: a DVD+RW gets a DVD's capacity (the 2,295,104 sectors of a 4.7 GB
  // DVD+R); an audio CD counts 2352-byte sectors.
  bar->ShowDisc(5, {{100000, 2}});
  EXPECT_EQ(bar->VCDMaxSizeLabel->text(), "4,483 MB");
  EXPECT_EQ(bar->VCDSizeLabel->text(), "195 MB");
  bar->ShowDisc(0, {{4500 * 10, 1}, {-1, 1}});
  EXPECT_EQ(bar->VCDMaxSizeLabel->text(), "747 MB");
  EXPECT_EQ(bar->VCDSizeLabel->text(), "101 MB");
}


// "Refresh files..." of a data track: a progress window "Update files", "Updating file
// information...", one step for each file and folder below the track, shows while the entries
// are read again from their files; the other windows are disabled meanwhile.
TEST_F(MainWindow, RefreshFilesShowsItsProgressWindow) {
  QDir().mkpath(QString::fromStdString(dir + "/tree/sub"));
  for (const char* name : {"tree/a.txt", "tree/sub/b.txt", "tree/sub/c.txt"})
    orv::test::WriteFileBytes(dir + "/" + name, "small");
  const std::string file = dir + "/Refreshed.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    TTreeDataTrack* data = project.AddDataTrack();
    data->AddFolder(dir + "/tree", false);
    project.Save();
  }
  TVCDExplorer window;
  auto* track = dynamic_cast<TTreeData*>(DataOf(ShowProjectsFirstTrack(window, file)));
  ASSERT_NE(track, nullptr);
  window.SelectObject(track);
  QAction* refresh = nullptr;
  for (QAction* a : window.Actions()->Actions)
    if (a->text() == QStringLiteral("Refresh files...")) refresh = a;
  ASSERT_NE(refresh, nullptr);
  // The window as it shows during the refresh (its steps run the event loop).
  struct TSeen {
    QString Title, Text;
    int Maximum = -1;
    bool OthersDisabled = false;
  };
  std::optional<TSeen> seen;
  QTimer look;
  look.setInterval(0);
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<TISOProgressForm*>(w); p && p->isVisible() && !seen)
        seen = TSeen{p->windowTitle(), p->InformationLabel->text(), p->Gauge951->maximum(), !window.isEnabled()};
  });
  look.start();
  refresh->trigger();
  look.stop();
  ASSERT_TRUE(seen.has_value()) << "no progress window showed";
  EXPECT_EQ(seen->Title, "Update files");
  EXPECT_EQ(seen->Text, "Updating file information...");
  EXPECT_EQ(seen->Maximum, 5);  // the folders "tree" and "sub", the three files
  EXPECT_TRUE(seen->OthersDisabled);
  EXPECT_TRUE(window.isEnabled());
}

// A project holding one small file takes at least the sectors of its file systems: the bar
// counts them, not fewer than the writer lays out, and shows them in the sectors scale.
TEST_F(MainWindow, SizeBarCountsTheFileSystemOfASmallProject) {
  QDir().mkpath(QString::fromStdString(dir + "/drop"));
  orv::test::WriteFileBytes(dir + "/drop/note.txt", std::string(30, 'n'));
  const std::string file = dir + "/Small.vcd";
  MakeDataProject(file);
  TVCDExplorer window;
  QTreeWidgetItem* dataNode = ShowProjectsFirstTrack(window, file);
  ASSERT_NE(dataNode, nullptr);
  auto* view = dynamic_cast<TTreeVCDView*>(window.Selected());
  ASSERT_NE(view, nullptr);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/drop/note.txt"))});
  IControlDropTarget* target = ControlDropTarget(window.tvProjects);
  ASSERT_NE(target, nullptr);
  const QPoint at = window.tvProjects->viewport()->mapToGlobal(window.tvProjects->visualItemRect(dataNode).center());
  EXPECT_EQ(target->DragEnter(&mime, at), Qt::CopyAction);
  target->Drop(&mime, at);
  QApplication::processEvents();
  TTreeVCD* project = view->Project();
  auto* track = dynamic_cast<TTreeDataTrack*>(project->GetTrack(0));
  ASSERT_NE(track, nullptr);
  // The writer lays the track out in these sectors (system area, descriptors, path tables,
  // directories, the file, the closing sector): the bar counts no fewer.
  const std::int64_t laidOut = orv::datatrack::LayoutSectors(*track);
  EXPECT_GE(laidOut, 16 + 2 + 1 + 1);
  EXPECT_GE(track->GetTotalSectors(), laidOut);
  TVCDSizePanel* bar = window.VCDSizePanel;
  bar->SetScaleUnit(1);
  EXPECT_EQ(bar->VCDSizeLabel->text(), QString::number(track->GetTotalSectors()));
  // In megabytes such a project is a fraction of one: its 60-odd KB are said as "0 MB".
  bar->SetScaleUnit(0);
  EXPECT_EQ(bar->VCDSizeLabel->text(), "0 MB");
}

}  // namespace

namespace {

// Answers the next modal notice: ticks the box or not, then OK or Cancel.
void AnswerNotice(bool tick, bool ok) {
  QTimer::singleShot(0, [tick, ok] {
    auto* dialog = qobject_cast<TWarningDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->IgnoreMessageCheckBox->setChecked(tick);
    ok ? dialog->accept() : dialog->reject();
  });
}

TEST(WarningDialog, DontShowAgainIsStoredWhicheverButtonClosesIt) {
  const struct {
    const char* Name;
    std::vector<std::pair<bool, bool>> Answers;  // tick, OK
    int LastResult;
  } cases[] = {
      {"ticked and cancelled", {{true, false}}, 2},
      {"ticked and OK", {{true, true}}, 1},
      {"OK without the tick, then ticked and cancelled", {{false, true}, {true, false}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString key =
        QStringLiteral("Software\\Orv\\Discwright\\Tests\\Notice%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(&c - cases);
    int result = 0;
    for (std::size_t i = 0; i < c.Answers.size(); ++i) {
      TQtRegistry reg;
      // Not stored before the tick.
      EXPECT_FALSE(reg.OpenKeyReadOnly(key) && reg.ValueExists("NoMore") && reg.ReadBool("NoMore"));
      AnswerNotice(c.Answers[i].first, c.Answers[i].second);
      result = ShowWarningDialog("Connect?", "Notice", key, "NoMore");
    }
    EXPECT_EQ(result, c.LastResult);
    TQtRegistry reg;
    EXPECT_TRUE(reg.OpenKeyReadOnly(key) && reg.ValueExists("NoMore") && reg.ReadBool("NoMore"));
    // Stored: answered OK without a window (no answer is queued; a window would wait).
    EXPECT_EQ(ShowWarningDialog("Connect?", "Notice", key, "NoMore"), 1);
  }
}

}  // namespace

// "discwright --help" as a user types it, without a display: the usage, exit 0, no window.
TEST(StartMode, HelpPrintsTheUsageWithoutADisplay) {
  for (const char* ask : {"--help", "-h"}) {
    const auto r = orv::test::RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                          ORV_DISCWRIGHT, ask},
                                         60);
    EXPECT_EQ(r.exitCode, 0) << ask << ": " << r.err;
    EXPECT_EQ(r.out.rfind("usage: discwright [PROJECT.vcd]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("/Automation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << ask;
  }
}

// The caption names what the user looks at: a track node selected in the tree or from the
// project's list names the track, also where the track's pane takes the list's place (an audio
// track's player), and the file pane's folder only while the file pane is looked at.
TEST_F(MainWindow, TheCaptionNamesTheSelectedTrackNode) {
  // A project with a data track and an audio track of one second of silence.
  std::string wave = "RIFF";
  auto u32 = [&wave](std::uint32_t v) { for (int i = 0; i < 4; ++i) wave += char((v >> (8 * i)) & 0xFF); };
  auto u16 = [&wave](std::uint16_t v) { wave += char(v & 0xFF); wave += char(v >> 8); };
  const std::uint32_t bytes = 44100 * 4;
  u32(36 + bytes);
  wave += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  wave += "data";
  u32(bytes);
  wave += std::string(bytes, '\0');
  orv::test::WriteFileBytes(dir + "/tone.wav", wave);
  const std::string file = dir + "/Caption.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.AddDataTrack();
    auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
    audio->SetSourceFile(dir + "/tone.wav");
    audio->FTitle = "Tone";
    audio->UpdateCaption();
    project.AddTrack(std::move(audio));
    project.Save();
  }
  TVCDExplorer window;
  QTreeWidgetItem* dataNode = ShowProjectsFirstTrack(window, file);
  ASSERT_NE(dataNode, nullptr);
  QTreeWidgetItem* projectNode = dataNode->parent();
  ASSERT_EQ(projectNode->childCount(), 2);
  QApplication::setActiveWindow(&window);
  window.activateWindow();
  QApplication::processEvents();
  auto caption = [](QTreeWidgetItem* node) { return QStringLiteral("Discwright - ") + node->text(0); };
  auto click = [](QAbstractItemView* view, const QModelIndex& index, bool twice) {
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    if (twice) QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
  };
  // Typing goes where the caption points: not into the file pane.
  auto filePaneFocused = [&] { return window.tvFileSystem->hasFocus() || window.lvFileSystem->hasFocus(); };
  auto useFilePane = [&] {
    click(window.lvFileSystem, window.lvFileSystem->model()->index(0, 0, window.lvFileSystem->rootIndex()), false);
    EXPECT_TRUE(window.windowTitle() != caption(projectNode)) << "the file pane's folder is not named";
  };
  for (int t = 0; t < 2; ++t) {
    QTreeWidgetItem* trackNode = projectNode->child(t);
    SCOPED_TRACE(trackNode->text(0).toStdString());
    // Clicked in the tree after the file pane was used.
    useFilePane();
    click(window.tvProjects, window.tvProjects->indexFromItem(trackNode), false);
    EXPECT_EQ(window.windowTitle(), caption(trackNode));
    EXPECT_FALSE(filePaneFocused());
    // Opened from the project's list with a double click.
    click(window.tvProjects, window.tvProjects->indexFromItem(projectNode), false);
    EXPECT_EQ(window.windowTitle(), caption(projectNode));
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < window.lvList->topLevelItemCount() && !row; ++i)
      if (window.lvList->topLevelItem(i)->text(0).contains(trackNode->text(0).section(QLatin1Char(':'), -1).trimmed()))
        row = window.lvList->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    click(window.lvList, window.lvList->indexFromItem(row), true);
    ASSERT_EQ(window.tvProjects->currentItem(), trackNode);
    EXPECT_EQ(window.windowTitle(), caption(trackNode));
    EXPECT_FALSE(filePaneFocused());
  }
}
