// The hardware tree of the main window over virtual drives and a virtual changer of two
// magazines, offscreen: drives and their media, the tracks of an audio disc, the recorder
// operations (erase, close session, capacity test) and moving discs in the changer. What the
// operations leave on the discs is read by `vdrive list` and `cd-info` in other processes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QThread>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "base/appsettings/Settings.h"
#include "base/registry/MediaDB.h"
#include "base/titledb/CDDBUtil.h"
#include "base/ui/CloseSessionDlg.h"
#include "base/ui/ExtControls.h"
#include "burner/Explorer.h"
#include "project/VCD.h"
#include "burner/HardwareTree.h"
#include "burner/audio/MP3Save.h"
#include "burner/MediaListForm.h"
#include "engine/CDCreator.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "ui_WriteSettingsDlg.h"
#include "burner/cddb/CDDBForms.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/cddb/tests/FakeCddbServer.h"
#include "burner/cddb/tests/UseCddbServer.h"
#include "platform/registry/RegistryQt.h"
#include "burner/TrackPlayForm.h"
#include "device/HardwareLibrary.h"
#include "label/editor/LabelEditForm.h"
#include "device/SCSIDeviceIO.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/ReadTrackDlg.h"
#include "project/forms/ReadTrackSave.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "device/dialogs/TrackInfoDlgs.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "base/settings/DWRSett.h"
#include "burner/SizeBar.h"
#include "platform/vdrive/VDrive.h"
#include "project/views/ProjectViews.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "platform/registry/tests/RegistryDump.h"
#include "tests/support/Gallery.h"
#include "tests/support/DialogScript.h"
#include "burner/tests/ProgramTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;
using orv::dialogs::TDialogService;

namespace {

std::string VDrive(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ORV_VDRIVE_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = orv::test::RunCommand(argv, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Processes events until `done` holds, at most 60 s (the operations run on workers).
bool WaitFor(const std::function<bool()>& done) {
  return orv::test::RunEventsUntil(done, std::chrono::seconds(60));
}

// An audio disc of two tracks with CD-Text titles: 600 and 900 sectors.
using orv::test::DialogSaid;
using orv::test::OnDialog;

// The save dialog of one track answered with a file.
void SaveTrackAs(const std::string& file) {
  OnDialog<TReadTrackDialog>([file](TReadTrackDialog* d) {
    d->selectFile(QString::fromStdString(file));
    static_cast<QDialog*>(d)->accept();
  });
}

class HardwareTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
    TDialogService::Instance().Reset();
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    Set = vd::DriveSet::Open();
    vd::test::BlankRecorder(*Set, "E");                                // blank CD-R
    vd::test::BlankRecorder(*Set, "G", vd::MediumKind::DvdMinusR);     // blank DVD-R
    if (!Set->FindDrive("H")) Set->AddDrive("H", vd::DriveType::Reader);
    Dir = orv::test::CaseDir();
    programtest::MakeAudioCue(Dir, "Tree Disc");
    vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
    CloseSessionDialogExec() = nullptr;
    MediaDescDialogExec() = nullptr;
    // The title files of the case: its own folder, never beside the program.
    WizardSettings().CatalogPath = QString::fromStdString(Dir + "/BigCatal.cat");
    CDDBSettings();   // its first use loads the stored queue: before it is emptied
    CDDBRequests().Clear();
    CDDBSettings().SaveRequests(CDDBRequests());
  }
  void TearDown() override {
    Window.reset();
    UnloadHardwareLibrary();
    CloseSessionDialogExec() = nullptr;
    MediaDescDialogExec() = nullptr;
    TDialogService::Instance().SetScripted(false);
  }

  TVCDExplorer& Open() {
    LoadHardwareLibrary(0, 1);
    Window = std::make_unique<TVCDExplorer>();
    Window->resize(900, 600);
    Window->show();
    QApplication::processEvents();
    return *Window;
  }

  TTreeSCSIDevice* Drive(char letter) {
    for (TTreeSCSIDevice* d : Window->HardwareNode()->Drives())
      if (d->DeviceInfo.DriveLetter == letter) return d;
    return nullptr;
  }

  // A picture of the window for a person to look at ($ORV_SCREENSHOT_DIR, else the case folder).
  void Picture(const QString& name, QWidget* widget = nullptr) {
    const QByteArray where = qgetenv("ORV_SCREENSHOT_DIR");
    EXPECT_TRUE(orv::gallery::SaveWidget(widget ? widget : Window.get(),
                                         where.isEmpty() ? QString::fromStdString(Dir) : QString::fromUtf8(where), name));
  }

  // "Save as..." of a track node; waits for the reading session's end and answers whether
  // every track was read.
  bool SaveAsAndWait(TTreeCDTrack* track) {
    TTreeSCSIDevice* drive = track->Drive;
    const bool allRead = RunAndWaitForReadEnd(drive, [track] { track->SaveAs(); });
    EXPECT_FALSE(drive->FCut);
    return allRead;
  }

  // Runs `start`, waits for the drive's reading session to end and answers whether every track
  // was read; the drive reads no more afterwards.
  bool RunAndWaitForReadEnd(TTreeSCSIDevice* drive, const std::function<void()>& start) {
    std::optional<bool> result;
    drive->OnReadDone = [&](bool allRead) { result = allRead; };
    start();
    EXPECT_TRUE(WaitFor([&] { return result.has_value(); }));
    drive->OnReadDone = nullptr;
    EXPECT_FALSE(drive->Reading());
    return result.value_or(false);
  }

  // The audio disc without CD-Text or any title in H, shown in a new window: its tracks are
  // named by number and the disc is queued for a title request.
  TTreeSCSIDevice* ShowPlainDisc() {
    std::string cue = orv::test::ReadFileBytes(Dir + "/audio.cue");
    for (const char* line : {"TITLE \"Tree Disc\"\n", "PERFORMER \"Orv\"\n", "    TITLE \"Opening\"\n", "    TITLE \"Closing\"\n"})
      cue.erase(cue.find(line), std::string(line).size());
    orv::test::WriteFileBytes(Dir + "/plain.cue", cue);
    vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/plain.cue", true);
    TVCDExplorer& w = Open();
    TTreeSCSIDevice* h = Drive('H');
    w.SelectObject(h);
    EXPECT_EQ(h->Tracks().size(), 2u);
    if (h->Tracks().size() == 2u) {
      EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Track 1");
    }
    EXPECT_EQ(CDDBRequests().Count(), 1u);
    return h;
  }

  QString ShownMessage() {
    auto* label = Window->findChild<QLabel*>(QStringLiteral("lblDiscMessage"));
    return label && label->isVisibleTo(Window.get()) ? label->text() : QString();
  }

  std::shared_ptr<vd::DriveSet> Set;
  std::string Dir;
  std::unique_ptr<TVCDExplorer> Window;
};

TEST_F(HardwareTree, EachDriveShowsItsMedium) {
  TVCDExplorer& w = Open();
  EXPECT_EQ(w.HardwareNode()->Drives().size(), Set->Drives().size());
  struct TCase {
    char Letter;
    std::uint8_t State;
    QString Message;
  };
  for (const TCase& c : {TCase{'E', 1, "Empty CD-ROM"}, TCase{'G', 1, "Empty DVD-R"}, TCase{'H', 0, ""}}) {
    SCOPED_TRACE(c.Letter);
    TTreeSCSIDevice* d = Drive(c.Letter);
    ASSERT_NE(d, nullptr);
    w.SelectObject(d);
    EXPECT_EQ(d->DiscState, c.State);
    EXPECT_EQ(d->DiscMessage, c.Message);
    EXPECT_EQ(ShownMessage(), c.Message);
    EXPECT_EQ(w.lvList->isVisibleTo(&w), c.State == 0);
    EXPECT_TRUE(d->PollingOn);
  }
  // The list of the devices node names each drive and its kind.
  w.SelectObject(w.HardwareNode());
  QStringList kinds;
  for (int i = 0; i < w.lvList->topLevelItemCount(); ++i) kinds << w.lvList->topLevelItem(i)->text(1);
  int readers = 0;
  for (const auto& d : Set->Drives()) readers += d->Info().type == vd::DriveType::Reader;
  EXPECT_EQ(kinds.count("Reader"), readers);
  EXPECT_EQ(kinds.count("Recorder"), static_cast<int>(Set->Drives().size()) - readers);

  // A disc project dropped on a drive: a recorder takes it, a reader does not.
  const QString file = QString::fromStdString(Dir + "/Drop.vcd");
  w.ProjectsNode()->Projects()->NewProject(file.toStdString());
  TTreeVCDView* project = w.ProjectsNode()->AddProject(file);
  ASSERT_NE(project, nullptr);
  EXPECT_TRUE(Drive('E')->AcceptsDrop(project));
  EXPECT_FALSE(Drive('H')->AcceptsDrop(project));
}

// The tracks of the audio disc, as another process (cd-info on the export) reads them.
TEST_F(HardwareTree, AudioDiscTracksAsCdInfoReadsThem) {
  ORV_REQUIRE_TOOL("cd-info");
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  ASSERT_NE(h, nullptr);
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  ASSERT_EQ(w.lvList->topLevelItemCount(), 2);
  EXPECT_EQ(w.lvList->headerItem()->text(1), "Tracknumber");
  EXPECT_EQ(w.lvList->columnCount(), 5);  // a reader has no session column
  VDrive({"export", "H", Dir + "/h.cue"});
  const auto info = orv::test::RunCommand({orv::test::FindTool("cd-info"), "--no-device-info", "--no-cddb",
                                           "--no-analyze", "--cue-file", Dir + "/h.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // "  1: 00:02:00  000000 audio ..." lines: the LSNs give the lengths.
  std::vector<int> lsn;
  std::regex line(R"(^\s*(\d+|170): \d\d:\d\d:\d\d\s+(\d+) )");
  std::istringstream in(info.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) lsn.push_back(std::stoi(m[2]));
  }
  ASSERT_EQ(lsn.size(), 3u) << info.out;  // two tracks and the lead-out
  const QStringList titles{"Opening", "Closing"};
  for (int t = 0; t < 2; ++t) {
    // The list is sorted by name: the rows are found by their track number.
    const auto found = w.lvList->findItems(QString::number(t + 1), Qt::MatchExactly, 1);
    ASSERT_EQ(found.size(), 1);
    QTreeWidgetItem* item = found[0];
    const int length = lsn[static_cast<std::size_t>(t) + 1] - lsn[static_cast<std::size_t>(t)];
    EXPECT_EQ(item->text(0), titles[t]);
    EXPECT_EQ(item->text(1), QString::number(t + 1));
    EXPECT_EQ(item->text(2), "CDDA");
    EXPECT_EQ(item->text(3), GroupedNumber(length));
    EXPECT_EQ(item->text(4), QStringLiteral("%1:%2:%3")
                                 .arg(length / 4500, 2, 10, QLatin1Char('0'))
                                 .arg(length / 75 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(length % 75, 2, 10, QLatin1Char('0')));
  }
}

// A medium change seen by the poll: the disc taken out by another process and put back, then a
// blank one in the recorder.
TEST_F(HardwareTree, MediumPollFollowsTheDrive) {
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  VDrive({"eject", "H"});
  h->PollMedium();
  EXPECT_EQ(h->DiscState, 2);
  EXPECT_EQ(ShownMessage(), "The device is not ready");
  EXPECT_TRUE(h->Tracks().empty());
  vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
  h->PollMedium();
  EXPECT_EQ(h->DiscState, 0);
  EXPECT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(w.lvList->topLevelItemCount(), 2);
  // The poll reads the disc only when the readiness changes.
  h->PollMedium();
  EXPECT_EQ(h->Tracks().size(), 2u);

  // A blank disc put into the recorder shown: its kind is said at once, not an empty list.
  TTreeSCSIDevice* e = Drive('E');
  w.SelectObject(e);
  EXPECT_EQ(ShownMessage(), "Empty CD-ROM");
  VDrive({"eject", "E"});
  e->PollMedium();
  EXPECT_EQ(e->DiscState, 2);
  EXPECT_EQ(ShownMessage(), "The device is not ready");
  VDrive({"insert", "E", "cd-r"});
  e->PollMedium();
  EXPECT_EQ(e->DiscState, 1);
  EXPECT_EQ(e->DiscMessage, "Empty CD-ROM");
  EXPECT_EQ(ShownMessage(), "Empty CD-ROM");
  EXPECT_FALSE(w.lvList->isVisibleTo(&w));
  EXPECT_TRUE(e->PollingOn);
}

// Erasing a written CD-RW, fast and complete, from the menu (with the question) and as an
// automation client does (no question): a blank disc for the tree and for other processes.
TEST_F(HardwareTree, EraseLeavesABlankDisc) {
  struct TCase {
    std::uint8_t Mode;
    bool FromMenu;
  };
  for (const TCase& c : {TCase{1, true}, TCase{0, true}, TCase{1, false}, TCase{0, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << (c.FromMenu ? " menu" : " automation"));
    vd::test::BlankRecorder(*Set, "E", vd::MediumKind::CdRw);
    vd::test::WriteSession(*Set->FindDrive("E"), {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)});
    TVCDExplorer& w = Open();
    TTreeSCSIDevice* e = Drive('E');
    w.SelectObject(e);
    ASSERT_EQ(e->Tracks().size(), 1u);
    TDialogService::Instance().ClearRequests();
    if (c.FromMenu) {
      TDialogService::Instance().QueueAnswer(IDYES);
      e->EraseFromMenu(c.Mode);
      ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
      ASSERT_EQ(TDialogService::Instance().Requests().size(), 1u);
      EXPECT_EQ(TDialogService::Instance().Requests()[0].Text,
                "All data on the disc will be lost. Do you want to continue and erase all data?");
    } else {
      // Started without waiting, as an asynchronous client does: its end is told once.
      int ends = 0;
      bool erased = false;
      EXPECT_TRUE(e->EraseForAutomation(c.Mode == 1 ? 0 : 1, false, false, nullptr, [&](bool ok, const QString&) {
        ++ends;
        erased = ok;
      }));
      ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
      EXPECT_EQ(ends, 1);
      EXPECT_TRUE(erased);
      EXPECT_EQ(TDialogService::Instance().Requests().size(), 0u);
    }
    EXPECT_FALSE(e->FCut);
    EXPECT_EQ(e->DiscState, 1);
    EXPECT_EQ(e->DiscMessage, "Empty CD-ROM");
    const std::string list = VDrive({"list"});
    EXPECT_NE(list.find("cd-rw, blank"), std::string::npos) << list;
    // Nothing is left to export.
    const auto exported = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", "E", Dir + "/e.cue"});
    EXPECT_EQ(exported.exitCode, 1);
    Window.reset();
    UnloadHardwareLibrary();
  }
}

// A CD-R cannot be erased: the failure is said and returned to the automation caller.
TEST_F(HardwareTree, EraseOfAWriteOnceDiscIsRefused) {
  Open();
  QString error;
  int ends = 0;
  EXPECT_FALSE(Drive('E')->EraseForAutomation(0, false, true, &error, [&](bool ok, const QString& text) {
    ++ends;
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "The inserted disc is not rewriteable.");
  }));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(error, "The inserted disc is not rewriteable.");
  // Unbalanced ends of recorder use keep the count at 0.
  Drive('E')->EndRecorderUse();
  EXPECT_EQ(Drive('E')->RecorderUseCount, 0);
  ASSERT_FALSE(TDialogService::Instance().Requests().empty());
  EXPECT_EQ(TDialogService::Instance().Requests().back().Text.left(37), "The inserted disc is not rewriteable.");
}

// Closing the open session of an appendable disc makes it complete; a disc whose sessions are all
// closed has nothing to close.
TEST_F(HardwareTree, CloseSessionMakesTheDiscComplete) {
  ORV_REQUIRE_TOOL("cd-info");
  vd::test::BlankRecorder(*Set, "E", vd::MediumKind::CdR);
  vd::test::SessionOptions open;
  open.close = false;
  vd::test::WriteSession(*Set->FindDrive("E"), {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)}, open);
  EXPECT_NE(VDrive({"list"}).find("cd-r, appendable"), std::string::npos);
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* e = Drive('E');
  w.SelectObject(e);
  bool forced = true;
  CloseSessionDialogExec() = [&](TCloseSessionDlg& dlg) {
    forced = !dlg.CloseDiscCheckBox->isEnabled();
    dlg.CloseDiscCheckBox->setChecked(true);
    return static_cast<int>(QDialog::Accepted);
  };
  e->CloseSessionFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  EXPECT_FALSE(forced);  // plenty of room: the user chooses
  const std::string list = VDrive({"list"});
  EXPECT_NE(list.find("cd-r, complete, 1 session(s), 1 track(s)"), std::string::npos) << list;
  VDrive({"export", "E", Dir + "/closed.cue"});
  const auto info = orv::test::RunCommand({orv::test::FindTool("cd-info"), "--no-device-info", "--no-cddb",
                                           "--cue-file", Dir + "/closed.cue"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("data"), std::string::npos) << info.out;

  TDialogService::Instance().ClearRequests();
  e->CloseSessionFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  ASSERT_FALSE(TDialogService::Instance().Requests().empty());
  EXPECT_TRUE(TDialogService::Instance().Requests().back().Text.startsWith(
      "The inserted disc does not contain open sessions."));
}

// The capacity test of a blank disc of N sectors measures N and stores it for the medium.
TEST_F(HardwareTree, CapacityTestMeasuresTheBlank) {
  constexpr std::int32_t kSectors = 21000;
  Set->FindDrive("E")->RemoveMedium();
  Set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR, kSectors);
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* e = Drive('E');
  w.SelectObject(e);
  QString determined;
  MediaDescDialogExec() = [&](TMediaDescDlg& dlg) {
    determined = dlg.lblDeterminedLength->text();
    dlg.edManufacturer->setText("Tree Maker");
    dlg.edModel->setText("Tree Model");
    return static_cast<int>(QDialog::Accepted);
  };
  e->DetermineCapacityFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  EXPECT_EQ(determined, MediaLengthText(kSectors));
  TDiscInfo disc{};
  ASSERT_EQ(e->Device->GetDiskInfo(&disc, 0), 0);
  TMediaDataBase db;
  TMediaInfo stored;
  db.LoadMedia(TMediaDiscInfo::FromDiskInfoRecord(&disc, sizeof disc), stored);
  EXPECT_EQ(stored.DeterminedLength, kSectors);
  EXPECT_EQ(stored.Model, "Tree Model");
  // Another process sees the entry in the machine hive.
  if (const std::string sqlite = orv::test::FindTool("sqlite3"); !sqlite.empty()) {
    const std::string hive = qEnvironmentVariable("ORV_REGISTRY_DIR").toStdString() + "/machine.db";
    const auto rows = orv::test::RunCommand(
        {sqlite, hive,
         "SELECT hex(v.data) FROM vals v JOIN keys k ON v.key = k.id WHERE k.name = 'Tree Maker_Tree Model' AND "
         "v.name = 'DeterminedLength';"});
    EXPECT_EQ(rows.exitCode, 0) << rows.err;
    // A 32-bit value, little-endian: 21000 = 0x5208.
    EXPECT_EQ(rows.out, "08520000\n");
  } else if (orv::test::UnderCI()) {
    FAIL() << "sqlite3 missing";
  }
  // The media list shows it with both lengths; an entry without a tested length leaves it empty.
  {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Orv\\VUVUdo\\Media\\Other_Untested"), true));
    reg.WriteString(QStringLiteral("Model"), QStringLiteral("Untested"));
    reg.WriteInteger(QStringLiteral("Length"), 359849);
  }
  TMediaListForm list(&w);
  list.show();
  QApplication::processEvents();
  ASSERT_EQ(list.lvMedia->topLevelItemCount(), 2);
  const auto tree = list.lvMedia->findItems(QStringLiteral("Tree Model"), Qt::MatchExactly, 0);
  ASSERT_EQ(tree.size(), 1);
  EXPECT_EQ(tree[0]->text(1), "Tree Maker");
  EXPECT_EQ(tree[0]->text(2), "4:40 (21,000)");
  EXPECT_EQ(tree[0]->text(3), "4:40 (21,000)");
  const auto other = list.lvMedia->findItems(QStringLiteral("Untested"), Qt::MatchExactly, 0);
  ASSERT_EQ(other.size(), 1);
  EXPECT_EQ(other[0]->text(2), "79:57 (359,849)");
  EXPECT_EQ(other[0]->text(3), "");
  Picture(QStringLiteral("media-list"), &list);
  list.close();

  // The simulation wrote nothing: the disc is still blank.
  EXPECT_NE(VDrive({"list"}).find("cd-r, blank"), std::string::npos);

  // A second test of the same medium asks first; No leaves everything as it was.
  determined.clear();
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);
  e->DetermineCapacityFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  ASSERT_EQ(TDialogService::Instance().Requests().size(), 1u);
  EXPECT_EQ(TDialogService::Instance().Requests()[0].Caption, "Determine Capacity");
  EXPECT_TRUE(determined.isEmpty());

  // A blank of the same kind is the same medium (its lead-in identifies it): measured again after
  // the question, its one entry takes the new length.
  Set->FindDrive("E")->RemoveMedium();
  Set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR, kSectors + 1000);
  e->RefreshList();
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDYES);
  e->DetermineCapacityFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  EXPECT_EQ(TDialogService::Instance().Requests().size(), 1u);
  EXPECT_EQ(determined, MediaLengthText(kSectors + 1000));
  if (const std::string sqlite = orv::test::FindTool("sqlite3"); !sqlite.empty()) {
    const std::string hive = qEnvironmentVariable("ORV_REGISTRY_DIR").toStdString() + "/machine.db";
    const auto rows = orv::test::RunCommand(
        {sqlite, hive,
         "SELECT k.name, hex(v.data) FROM vals v JOIN keys k ON v.key = k.id WHERE k.name LIKE 'Tree Maker_Tree Model%' "
         "AND v.name = 'DeterminedLength' ORDER BY k.name;"});
    EXPECT_EQ(rows.out, "Tree Maker_Tree Model|F0550000\n") << rows.err;  // 22000
  }
}

// A DVD takes no test write of a CD's audio track: the capacity test says so, with what the disc
// reports, and writes nothing.
TEST_F(HardwareTree, CapacityTestRefusesADvd) {
  Set->FindDrive("E")->RemoveMedium();
  Set->FindDrive("E")->InsertBlank(vd::MediumKind::DvdPlusR);
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* e = Drive('E');
  w.SelectObject(e);
  bool described = false;
  MediaDescDialogExec() = [&](TMediaDescDlg&) {
    described = true;
    return static_cast<int>(QDialog::Rejected);
  };
  TDialogService::Instance().ClearRequests();
  e->DetermineCapacityFromMenu();
  ASSERT_TRUE(WaitFor([&] { return RunningDiscOperations() == 0; }));
  EXPECT_FALSE(described);
  ASSERT_FALSE(TDialogService::Instance().Requests().empty());
  EXPECT_TRUE(TDialogService::Instance().Requests().back().Text.startsWith(
      "The capacity is determined for CD-R and CD-RW discs only; the DVD in the drive holds the 2295104 sectors"))
      << TDialogService::Instance().Requests().back().Text.toStdString();
  EXPECT_NE(VDrive({"list"}).find("dvd+r, blank"), std::string::npos);
}

// A changer of 50 slots in two magazines: its elements, their states, and a disc moved from a
// slot into the changer's drive and back, as the tree and `vdrive list` show it.
TEST_F(HardwareTree, ChangerOfTwoMagazines) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  auto changer = Set->FindChanger("J");
  changer->InsertBlankInSlot(0, vd::MediumKind::CdR);
  changer->InsertBlankInSlot(27, vd::MediumKind::CdRw);
  TVCDExplorer& w = Open();
  ASSERT_EQ(w.HardwareNode()->Changers().size(), 1u);
  TTreeJukeBox* box = w.HardwareNode()->Changers()[0];
  ASSERT_NE(w.HardwareNode()->StatusThread(), nullptr);
  QStringList children;
  for (TTreeData* c = box->FirstChild(); c; c = box->NextChild(c)) children << c->GetCaption();
  ASSERT_EQ(children.size(), 4);
  EXPECT_EQ(children.mid(1), (QStringList{"Magazine 1", "Magazine 2", "Import/Export Slot 1"}));
  auto* mag2 = dynamic_cast<TTreeMagazine*>(box->NextChild(box->NextChild(box->FirstChild())));
  ASSERT_NE(mag2, nullptr);
  EXPECT_EQ(mag2->FNode->childCount(), 25);
  auto slot = [&](int magazine, int index) {
    return box->FindElement(JUKE_SLOT_BASE + static_cast<std::uint32_t>(magazine * 25 + index));
  };
  EXPECT_EQ(static_cast<TTreeSlot*>(slot(1, 2))->ElementAddress(), 0x2000000u + 25 + 2);
  EXPECT_EQ(slot(1, 2)->GetCaption(), "Slot 3");

  box->UpdateNow(true);
  EXPECT_EQ(w.StatusPanel[0]->text(), "Checking Magazine 2: Slot 25");
  EXPECT_EQ(slot(0, 0)->Overlay(), 2);
  EXPECT_EQ(slot(0, 1)->Overlay(), 0);
  EXPECT_EQ(slot(1, 2)->Overlay(), 2);
  auto* drive = dynamic_cast<TTreeSCSIDevice*>(box->FirstChild());
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Overlay(), 0);

  // A full slot does not take a disc; an empty drive does.
  EXPECT_FALSE(slot(1, 2)->AcceptsDrop(slot(0, 0)));
  ASSERT_TRUE(drive->AcceptsDrop(slot(0, 0)));
  drive->DropOn(slot(0, 0));
  ASSERT_TRUE(WaitFor([] { return RunningMediumMoves() == 0; }));
  EXPECT_EQ(drive->Overlay(), 2);
  EXPECT_EQ(slot(0, 0)->Overlay(), 0);
  EXPECT_FALSE(drive->FCut);
  std::string list = VDrive({"list"});
  EXPECT_NE(list.find("J: changer (50 slots)"), std::string::npos) << list;
  EXPECT_NE(list.find("cd-r, blank"), std::string::npos) << list;
  w.SelectObject(drive);
  EXPECT_EQ(drive->DiscMessage, "Empty CD-ROM");
  box->FNode->setExpanded(true);
  box->FirstChild()->NextSibling()->FNode->setExpanded(true);
  Picture(QStringLiteral("hardware-changer"));

  // And back: the drive is empty again, the slot full.
  w.SelectObject(box);
  ASSERT_TRUE(slot(0, 0)->AcceptsDrop(drive));
  slot(0, 0)->DropOn(drive);
  ASSERT_TRUE(WaitFor([] { return RunningMediumMoves() == 0; }));
  EXPECT_EQ(drive->Overlay(), 0);
  EXPECT_EQ(slot(0, 0)->Overlay(), 2);
  list = VDrive({"list"});
  EXPECT_NE(list.find("Slot 1: cd-r"), std::string::npos) << list;

  // A disc put into the import/export slot (as a user does, here through the tool) goes into a
  // slot of the second magazine.
  VDrive({"insert", "J", "dvd-r", "port"});
  TTreeJukeElement* port = box->FindElement(0x0300);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->GetCaption(), "Import/Export Slot 1");
  box->UpdateNow(false);
  EXPECT_EQ(port->Overlay(), 2);
  ASSERT_TRUE(slot(1, 0)->AcceptsDrop(port));
  slot(1, 0)->DropOn(port);
  ASSERT_TRUE(WaitFor([] { return RunningMediumMoves() == 0; }));
  EXPECT_EQ(port->Overlay(), 0);
  EXPECT_EQ(slot(1, 0)->Overlay(), 2);
  list = VDrive({"list"});
  EXPECT_NE(list.find("Slot 26: dvd-r"), std::string::npos) << list;
}

// A rescan rebuilds the changer nodes and the status thread together; a pause holds the thread
// between device calls.
TEST_F(HardwareTree, RescanRebuildsTheChangerThreadWithItsNodes) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 10);
  TVCDExplorer& w = Open();
  TTreeHardware* hw = w.HardwareNode();
  TDeviceStatusThread* first = hw->StatusThread();
  ASSERT_NE(first, nullptr);
  const std::uint64_t generation = hw->Generation;
  hw->StatusThread()->Suspend();
  EXPECT_TRUE(hw->StatusThread()->Paused());
  hw->StatusThread()->Resume();
  EXPECT_FALSE(hw->StatusThread()->Paused());
  w.SelectObject(hw->Changers()[0]);
  hw->Refresh(true);
  EXPECT_EQ(hw->Generation, generation + 1);
  ASSERT_EQ(hw->Changers().size(), 1u);
  EXPECT_EQ(hw->Changers()[0]->Generation, hw->Generation);
  EXPECT_NE(hw->StatusThread(), nullptr);
  EXPECT_EQ(w.Selected(), hw);
  // A reading of the old build changes nothing of the new one.
  TChangerReading stale;
  stale.States.emplace_back(JUKE_SLOT_BASE, esFull);
  hw->ApplyReading(generation, 0, stale);
  EXPECT_EQ(hw->Changers()[0]->FindElement(JUKE_SLOT_BASE)->Overlay(), 0);
}

// The player's digital source gives each audio track to its last sector, as bchunk cuts the
// same tracks from the exported image (after its 44-byte wave header); the tracks' lengths (600
// and 900 sectors) are no multiple of the 16-sector reads.
TEST_F(HardwareTree, PlayerSourceGivesTheTrackToItsLastSector) {
  ORV_REQUIRE_TOOL("bchunk");
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  VDrive({"export", "H", Dir + "/play.cue"});
  const auto cut = orv::test::RunCommand({orv::test::FindTool("bchunk"), "-w", Dir + "/play.bin", Dir + "/play.cue",
                                          Dir + "/cut"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err << cut.out;
  for (TTreeCDTrack* t : h->Tracks()) {
    SCOPED_TRACE(t->TrackNumber);
    const std::string wav = orv::test::ReadFileBytes(Dir + "/cut0" + std::to_string(t->TrackNumber) + ".wav");
    ASSERT_GT(wav.size(), 44u);
    const std::int32_t start = t->TrackInfo.Start + std::max<std::int32_t>(0, t->TrackInfo.Pregap);
    TTrackAudioSource source(h->Device.Get(), start, start + t->TrackInfo.Length);
    ASSERT_TRUE(source.Usable());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray pcm = source.readAll();
    EXPECT_FALSE(source.Failed());
    EXPECT_EQ(pcm.size(), t->TrackInfo.Length * 2352);
    EXPECT_TRUE(pcm.toStdString() == wav.substr(44)) << "the PCM differs from bchunk's";
  }
}

// A sector that cannot be read ends the stream and says so.
TEST_F(HardwareTree, PlayerSourceStopsAtAnUnreadableSector) {
  vd::Fault fault;
  fault.kind = vd::FaultKind::ReadError;
  fault.sector = 700;
  Set->FindDrive("H")->AddFault(fault);
  Open();
  TTreeSCSIDevice* h = Drive('H');
  TTrackAudioSource source(h->Device.Get(), 600, 1500);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray pcm = source.readAll();
  EXPECT_TRUE(source.Failed());
  EXPECT_EQ(pcm.size(), 96 * 2352);  // six whole chunks before the chunk holding sector 700
}

// The player in the list area of an audio track: its texts, the selection, and the drive's own
// playback where there is no audio output.
TEST_F(HardwareTree, PlayerShowsTheTrackAndItsSelection) {
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  TTreeCDTrack* first = h->Tracks()[0];
  w.SelectObject(first);
  TTrackPlayForm* player = first->Player();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(w.lvList->isVisibleTo(&w));
  EXPECT_EQ(player->Label1->text(), "Playing \"Opening\"");
  EXPECT_EQ(player->LengthLabel->text(), "0:08");
  EXPECT_EQ(player->SectorsLabel->text(), "600");
  EXPECT_EQ(player->SelLenLabel->text(), "00:08:00");
  EXPECT_EQ(player->SizeLabel->text(), "1.35 MB");
  Picture(QStringLiteral("hardware-player"));
  EXPECT_TRUE(player->SaveAsBtn->isEnabled());
  // An empty selection.
  player->trbPlayposition->setValue(300);
  player->btnStartSelectionClick();
  player->trbPlayposition->setValue(100);
  player->btnStopSelectionClick();
  EXPECT_EQ(player->SectorsLabel->text(), "(No selection)");
  player->trbPlayposition->setValue(450);
  player->btnStopSelectionClick();
  EXPECT_EQ(player->SectorsLabel->text(), "150");
  EXPECT_EQ(player->SelLenLabel->text(), "00:02:00");
  // Playing from 590 leaves fewer than 17 sectors: nothing plays.
  player->SeekTo(590);
  player->btnPlayClick();
  EXPECT_FALSE(player->Playing());
  player->SeekTo(0);
  if (!player->Digital) {
    player->btnPlayClick();
    EXPECT_TRUE(player->Playing());
    EXPECT_TRUE(h->Playing);
    player->btnStopClick();
    EXPECT_FALSE(player->Playing());
    EXPECT_FALSE(h->Playing);
  }
  // A data-less selection of another node frees the player.
  w.SelectObject(h);
  EXPECT_EQ(first->Player(), nullptr);
}

// An audio disc without CD-Text is queued once for a title request, however often it is read;
// a name given to one of its tracks goes into the user's title file, which then knows the disc.
// A disc with CD-Text is known and keeps its names.
TEST_F(HardwareTree, TitlesOfAnAudioDiscWithoutCdText) {
  TTreeSCSIDevice* h = ShowPlainDisc();
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(QString::fromStdString(CDDBRequests().Item(0).Query), h->DeviceIO->CDDBQuery);
  h->RefreshList();
  h->AddToTitleRequests();
  EXPECT_EQ(CDDBRequests().Count(), 1u);

  QString name = QStringLiteral("First Light");
  h->Tracks()[0]->Rename(name, QStringLiteral("Track 1"));
  EXPECT_EQ(name, "First Light");
  CDDBRequests().Clear();
  h->RefreshList();
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "First Light");
  EXPECT_EQ(CDDBRequests().Count(), 0u);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Dir + "/BigCatal.usr")));

  // The property sheet from the node shows the disc's title and performer from the title file
  // and takes edited ones back.
  int sheets = 0;
  DevicePropertySheetExec() = [&](TSCSIDevicePropForm& form) {
    ++sheets;
    EXPECT_EQ(form.pcProperties->currentWidget(), form.tsCD);
    form.edTitle->setText(QStringLiteral("Named Disc"));
    form.edPerformer->setText(QStringLiteral("Named Band"));
    return static_cast<int>(QDialog::Accepted);
  };
  h->ShowPropertyPage(TSCSIDevicePropForm::PageDisc);
  DevicePropertySheetExec() = nullptr;
  EXPECT_EQ(sheets, 1);
  ASSERT_NE(h->TitleDatabase, nullptr);
  EXPECT_EQ(h->TitleDatabase->Names()->Title(), "Named Disc");
  EXPECT_EQ(h->TitleDatabase->Names()->Performer(), "Named Band");

  // The CD-Text disc: no request, and its names cannot be changed here.
  vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
  h->RefreshList();
  EXPECT_EQ(CDDBRequests().Count(), 0u);
  QString other = QStringLiteral("Other");
  h->Tracks()[0]->Rename(other, QStringLiteral("Opening"));
  EXPECT_EQ(other, "Opening");
}

// The property sheet of a track of a disc without CD-Text: its "CD Data" page edits the title and
// performer of the title database, which are saved and name the track; "Read ISRC" asks the drive
// again. A cancelled sheet changes nothing; a CD-Text disc's page shows its texts, not to be edited.
TEST_F(HardwareTree, TrackSheetNamesTheTracksOfADiscWithoutCdText) {
  std::string cue = orv::test::ReadFileBytes(Dir + "/audio.cue");
  const std::string first = "  TRACK 01 AUDIO\n";
  cue.insert(cue.find(first) + first.size(), "    ISRC USORV2600001\n");
  orv::test::WriteFileBytes(Dir + "/audio.cue", cue);
  TTreeSCSIDevice* h = ShowPlainDisc();
  ASSERT_EQ(h->Tracks().size(), 2u);
  // A sheet shown modally instead of through its opener's hook would wait for a user nobody is:
  // it is closed, and the case fails instead of hanging.
  QStringList modal;
  QTimer modalWatch;
  QObject::connect(&modalWatch, &QTimer::timeout, [&] {
    if (QWidget* m = QApplication::activeModalWidget()) {
      modal << m->windowTitle();
      m->close();
    }
  });
  modalWatch.start(200);
  int sheets = 0;
  TrackPropertySheetExec() = [&](TPropFormCDTrack& form) {
    ++sheets;
    EXPECT_TRUE(form.IsPageShown(form.tsCDText));
    EXPECT_TRUE(form.imgCDText->isHidden());
    EXPECT_FALSE(form.edTitle->isReadOnly());
    EXPECT_FALSE(form.edPerformer->isReadOnly());
    for (QWidget* hidden : {static_cast<QWidget*>(form.edSongwriter), static_cast<QWidget*>(form.edComposer),
                            static_cast<QWidget*>(form.edMessage)})
      EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(form.edTitle->text(), "Track 1");
    EXPECT_EQ(form.edPerformer->text(), "");
    form.ISRCCodeLabel->clear();
    form.btnISRCRead->click();
    EXPECT_EQ(form.ISRCCodeLabel->text(), "USORV2600001");
    form.edTitle->setText(QStringLiteral("Overture"));
    form.edPerformer->setText(QStringLiteral("The Orv Band"));
    return static_cast<int>(QDialog::Accepted);
  };
  h->Tracks()[0]->ShowProperties();
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Overture");
  EXPECT_EQ(Window->lvList->findItems(QStringLiteral("Overture"), Qt::MatchExactly, 0).size(), 1);
  // Saved: the disc read again knows the names.
  h->RefreshList();
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Overture");
  ASSERT_NE(h->TitleDatabase, nullptr);
  EXPECT_EQ(h->TitleDatabase->Names()->GetTrackPerformer(1), "The Orv Band");

  TrackPropertySheetExec() = [](TPropFormCDTrack& form) {
    form.edTitle->setText(QStringLiteral("Not taken"));
    return static_cast<int>(QDialog::Rejected);
  };
  h->Tracks()[0]->ShowProperties();
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Overture");

  // The disc with CD-Text: its texts with the CD-Text picture, read-only.
  vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
  h->RefreshList();
  ASSERT_EQ(h->Tracks().size(), 2u);
  sheets = 0;
  TrackPropertySheetExec() = [&](TPropFormCDTrack& form) {
    ++sheets;
    EXPECT_TRUE(form.IsPageShown(form.tsCDText));
    EXPECT_FALSE(form.imgCDText->isHidden());
    EXPECT_TRUE(form.edTitle->isReadOnly());
    EXPECT_EQ(form.edTitle->text(), "Opening");
    form.edTitle->setText(QStringLiteral("Not taken"));
    return static_cast<int>(QDialog::Accepted);
  };
  h->Tracks()[0]->ShowProperties();
  TrackPropertySheetExec() = nullptr;
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Opening");
  EXPECT_TRUE(modal.isEmpty()) << "shown modally past the hook: " << modal.join(QStringLiteral(", ")).toStdString();
}

// A machine without a title catalogue has no user title file: reading an audio disc leaves no
// ".usr" file in the folder the program runs in.
TEST_F(HardwareTree, NoCatalogueWritesNoTitleFileBesideTheProgram) {
  WizardSettings().CatalogPath.clear();
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string cwd = Dir + "/cwd";
  std::filesystem::create_directories(cwd);
  std::filesystem::current_path(cwd);
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  TTreeSCSIDevice* h = ShowPlainDisc();
  ASSERT_EQ(h->Tracks().size(), 2u);
  h->RefreshList();
  EXPECT_EQ(h->Tracks().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
}

// The label of the audio disc: its title, spines and track lines from the disc's CD-Text.
TEST_F(HardwareTree, LabelOfTheDiscInTheDrive) {
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  std::vector<std::vector<std::string>> texts(3);
  std::vector<std::string> right;
  std::vector<std::int32_t> angles;
  DriveLabelEditorShow() = [&](TLabelEditForm& editor) {
    TLabelDocument& doc = editor.Document();
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < doc.Views[v]->Count(); ++i) {
        auto* t = dynamic_cast<TGraphicText*>(doc.Views[v]->Items(i));
        if (!t) continue;  // the document's own pictures
        texts[static_cast<std::size_t>(v)].push_back(t->Text());
        if (auto* split = dynamic_cast<TSplitGraphicText*>(t)) right.push_back(split->RightText());
        if (t->BoundField == 4) angles.push_back(t->Angle());
      }
  };
  h->EditLabel();
  DriveLabelEditorShow() = nullptr;
  EXPECT_EQ(texts[0], (std::vector<std::string>{"Tree Disc"}));
  EXPECT_EQ(texts[1], (std::vector<std::string>{"Orv - Tree Disc", "Orv - Tree Disc", "Orv - Tree Disc", "1. Opening",
                                                "2. Closing"}));
  EXPECT_EQ(right, (std::vector<std::string>{"00:08:00", "00:12:00"}));
  EXPECT_EQ(angles, (std::vector<std::int32_t>{90, 270}));
  EXPECT_EQ(texts[2], (std::vector<std::string>{"Tree Disc"}));
}

// "Save as..." reads audio tracks into wave files that bchunk's cut of the exported disc
// matches after the 44-byte header: both tracks selected in the drive's list go into a folder,
// one track alone into the file its dialog names.
TEST_F(HardwareTree, AudioTracksSavedFromTheTreeAreWhatBchunkCuts) {
  ORV_REQUIRE_TOOL("bchunk");
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  VDrive({"export", "H", Dir + "/disc.cue"});
  const auto cut = orv::test::RunCommand({orv::test::FindTool("bchunk"), "-w", Dir + "/disc.bin", Dir + "/disc.cue",
                                          Dir + "/cut"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err << cut.out;
  auto expectBchunks = [&](const std::string& file, int number) {
    SCOPED_TRACE(file);
    const std::string ours = orv::test::ReadFileBytes(file);
    const std::string theirs = orv::test::ReadFileBytes(Dir + "/cut0" + std::to_string(number) + ".wav");
    ASSERT_GT(theirs.size(), 44u);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours.substr(44) == theirs.substr(44)) << "the samples differ from bchunk's";
    EXPECT_EQ(ours.substr(0, 4), "RIFF");
  };

  const std::string folder = Dir + "/tracks";
  std::filesystem::create_directories(folder);
  w.lvList->selectAll();
  ASSERT_EQ(w.lvList->selectedItems().size(), 2);
  OnDialog<TSelectAudioFolderForm>([folder](TSelectAudioFolderForm* form) {
    form->SetFolder(QString::fromStdString(folder));
    form->accept();
  });
  EXPECT_TRUE(SaveAsAndWait(h->Tracks()[0]));
  expectBchunks(folder + "/Opening.wav", 1);
  expectBchunks(folder + "/Closing.wav", 2);

  w.lvList->clearSelection();
  SaveTrackAs(Dir + "/second.wav");
  EXPECT_TRUE(SaveAsAndWait(h->Tracks()[1]));
  expectBchunks(Dir + "/second.wav", 2);
}

// The drive's poll reloading the shown disc: the status bar counts the list as it is then.
TEST_F(HardwareTree, TheObjectCountFollowsAReloadByThePoll) {
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(w.lvList->topLevelItemCount(), 2);
  EXPECT_EQ(w.StatusPanel[2]->text(), "2 Object(s)");
  VDrive({"eject", "H"});
  h->PollMedium();
  QApplication::processEvents();
  EXPECT_EQ(w.StatusPanel[2]->text(), QStringLiteral("%1 Object(s)").arg(w.lvList->topLevelItemCount()));
  EXPECT_EQ(w.lvList->topLevelItemCount(), 0);
  vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
  h->PollMedium();
  QApplication::processEvents();
  EXPECT_EQ(w.StatusPanel[2]->text(), "2 Object(s)");
}

// A track saved as an MP3 file is read into a wave file first, which the compressing window
// turns into the MP3 file (ffprobe reads its length); the wave file goes. (The window's Cancel is
// the form's own test.)
TEST_F(HardwareTree, ATrackSavedAsMP3GoesThroughTheCompressingWindow) {
  ORV_REQUIRE_TOOL("ffprobe");
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  const std::string mp3 = Dir + "/first.mp3";
  SaveTrackAs(mp3);
  bool seen = false;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* form = qobject_cast<TMP3SaveForm*>(QApplication::activeModalWidget());
    if (!form || seen) return;
    seen = true;
    Picture(QStringLiteral("MP3SaveForm"), form);
  });
  watch.start();
  EXPECT_TRUE(SaveAsAndWait(h->Tracks()[0]));
  watch.stop();
  EXPECT_TRUE(seen) << "the compressing window did not open";
  EXPECT_FALSE(std::filesystem::exists(mp3 + ".wav.tmp"));
  ASSERT_TRUE(std::filesystem::exists(mp3));
  const auto probe =
      orv::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", mp3});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_NEAR(std::stod(probe.out), 8.0, 0.1);  // the first track: 600 sectors
}

// Disc tracks dragged onto the file pane are read into its folder (the samples bchunk cuts);
// dragged onto a project they become its audio tracks; the drive dropped on the projects node
// makes a project of its disc. The size bar shows the drive's disc.
TEST_F(HardwareTree, DiscTracksDroppedOnTheFilePaneAndOnProjects) {
  ORV_REQUIRE_TOOL("bchunk");
  std::filesystem::create_directories(Dir + "/projects");
  GlobalSettings().SetDataPath(1, QString::fromStdString(Dir + "/projects"));
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_TRUE(w.VCDSizePanel->isVisible());
  EXPECT_TRUE(w.VCDSizePanel->pbVCDSize->Device);
  EXPECT_EQ(w.VCDSizePanel->pbVCDSize->Contents.Tracks.size(), 2u);
  EXPECT_EQ(w.VCDSizePanel->pbVCDSize->Contents.Capacity, 333000);
  w.lvList->selectAll();
  QList<TViewData*> dragged;
  for (QTreeWidgetItem* item : w.lvList->selectedItems()) dragged << DataOf(item);
  ASSERT_EQ(dragged.size(), 2);

  const std::string pane = Dir + "/pane";
  std::filesystem::create_directories(pane);
  EXPECT_TRUE(RunAndWaitForReadEnd(h, [&] { EXPECT_TRUE(w.ReadDiscTracksToFolder(dragged, QString::fromStdString(pane))); }));
  VDrive({"export", "H", Dir + "/disc.cue"});
  const auto cut = orv::test::RunCommand({orv::test::FindTool("bchunk"), "-w", Dir + "/disc.bin", Dir + "/disc.cue",
                                          Dir + "/cut"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err << cut.out;
  for (const auto& [ours, number] : {std::pair<std::string, int>{pane + "/Opening.wav", 1}, {pane + "/Closing.wav", 2}}) {
    SCOPED_TRACE(ours);
    const std::string a = orv::test::ReadFileBytes(ours);
    const std::string b = orv::test::ReadFileBytes(Dir + "/cut0" + std::to_string(number) + ".wav");
    ASSERT_GT(b.size(), 44u);
    EXPECT_TRUE(a.size() == b.size() && a.substr(44) == b.substr(44)) << "the samples differ from bchunk's";
  }

  // Onto a project in the tree.
  GlobalSettings().SetDataPath(2, QString::fromStdString(Dir + "/samples1"));
  std::filesystem::create_directories(Dir + "/samples1");
  {
    TTreeVCD empty(Dir + "/Read.vcd", false);
    empty.MarkLoaded();
    empty.Save();
  }
  TTreeVCDView* project = w.ProjectsNode()->OpenProject(QString::fromStdString(Dir + "/Read.vcd"));
  ASSERT_NE(project, nullptr);
  w.SelectObject(h);
  w.lvList->selectAll();
  dragged.clear();
  for (QTreeWidgetItem* item : w.lvList->selectedItems()) dragged << DataOf(item);
  const QPoint at = w.tvProjects->viewport()->mapTo(w.tvProjects, w.tvProjects->visualItemRect(project->FNode).center());
  TTreeVCD* model = project->Project();
  EXPECT_TRUE(RunAndWaitForReadEnd(h, [&] { w.DropItems(w.tvProjects, at, dragged); }));
  ASSERT_TRUE(WaitFor([&] { return model->GetTrackCount() == 2; }));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(int(model->GetTrack(i)->FTrackType), 5);
  EXPECT_TRUE(std::filesystem::exists(Dir + "/samples1/Opening.wav"));

  // The drive onto the projects node: a new project of its disc.
  GlobalSettings().SetDataPath(2, QString::fromStdString(Dir + "/samples2"));
  std::filesystem::create_directories(Dir + "/samples2");
  TTreeVCDView* fromDisc = nullptr;
  ASSERT_TRUE(w.ProjectsNode()->AcceptsDrop(h));
  EXPECT_TRUE(RunAndWaitForReadEnd(h, [&] { fromDisc = w.ProjectsNode()->ProjectFromDisc(h); }));
  ASSERT_NE(fromDisc, nullptr);
  TTreeVCD* discProject = fromDisc->Project();
  ASSERT_TRUE(WaitFor([&] { return discProject->GetTrackCount() == 2; }));
  EXPECT_EQ(discProject->GetCaption(), h->CDText ? "Tree Disc" : "Audio CD");
  EXPECT_FALSE(fromDisc->FCut);
}

// A data track is read into an image equal to the ISO the disc was pressed from.
TEST_F(HardwareTree, DataTrackSavedFromTheTreeIsItsSourceImage) {
  ORV_REQUIRE_TOOL("genisoimage");
  std::filesystem::create_directories(Dir + "/root/sub");
  orv::test::WriteFileBytes(Dir + "/root/readme.txt", "a data track read back\n");
  orv::test::WriteFileBytes(Dir + "/root/sub/blob.bin", std::string(300000, 'x'));
  const auto made = orv::test::RunCommand({orv::test::FindTool("genisoimage"), "-quiet", "-R", "-o", Dir + "/data.iso",
                                           Dir + "/root"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  orv::test::WriteFileBytes(Dir + "/data.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/data.cue", true);
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 1u);
  ASSERT_FALSE(h->Tracks()[0]->IsAudio());
  SaveTrackAs(Dir + "/back.iso");
  EXPECT_TRUE(SaveAsAndWait(h->Tracks()[0]));
  EXPECT_TRUE(orv::test::ReadFileBytes(Dir + "/back.iso") == orv::test::ReadFileBytes(Dir + "/data.iso"))
      << "the image differs from its source";
}

// A sector that cannot be read fails the read, which is said; the data read so far is kept
// only when the user says so, and then as a wave file whose header gives the length really
// read, never the track's.
TEST_F(HardwareTree, FailedReadFromTheTreeIsSaidAndClaimsNoFullLength) {
  vd::Fault fault;
  fault.kind = vd::FaultKind::ReadError;
  fault.sector = 700;
  Set->FindDrive("H")->AddFault(fault);
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  const struct {
    int answer;
    bool kept;
  } cases[] = {{IDYES, true}, {IDNO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    const std::string file = Dir + (c.kept ? "/kept.wav" : "/dropped.wav");
    TDialogService::Instance().ClearRequests();
    TDialogService::Instance().QueueAnswer(c.answer);   // keep what was read?
    TDialogService::Instance().QueueAnswer(IDOK);       // the error
    SaveTrackAs(file);
    EXPECT_FALSE(SaveAsAndWait(h->Tracks()[1]));
    EXPECT_TRUE(DialogSaid(QStringLiteral("Do you want to save the data that has been read?")));
    EXPECT_TRUE(DialogSaid(QStringLiteral("Error reading")));
    EXPECT_EQ(std::filesystem::exists(file), c.kept);
    if (!c.kept) continue;
    const std::string wav = orv::test::ReadFileBytes(file);
    ASSERT_GE(wav.size(), 44u);
    auto le32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
             std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
    };
    EXPECT_EQ(le32(40), wav.size() - 44);
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_LT(wav.size() - 44, 900u * 2352u);
  }
  EXPECT_EQ(TDialogService::Instance().UnansweredCount(), 0);
}

// Titles from a title server: the drive node queues the unknown disc (stored at once, so a
// fresh settings object reads it back), "Process List" of the request window fetches its entry
// into the user title file, and after its refresh the drive node names its tracks from there.
TEST_F(HardwareTree, TitlesFetchedFromTheServerNameTheTracks) {
  TTreeSCSIDevice* h = ShowPlainDisc();
  ASSERT_EQ(h->Tracks().size(), 2u);
  const std::string query = CDDBRequests().Item(0).Query;

  TCDDBRequestList stored;
  TCDDBSettings().LoadRequests(stored);
  ASSERT_EQ(stored.Count(), 1u);
  EXPECT_EQ(stored.Item(0).Query, query);
  EXPECT_EQ(stored.Item(0).Info.Key, CDDBRequests().Item(0).Info.Key);

  // "cddb query <disc id> <tracks> ...": the server knows that disc.
  const QStringList words = QString::fromStdString(query).split(u' ');
  ASSERT_GE(words.size(), 4);
  const std::filesystem::path db = std::filesystem::path(Dir) / "cddb-db";
  orv::test::TFakeCddbServer::AddEntry(db, "rock", words[2].toStdString(),
                                       "DTITLE=Tree Band / Fetched\nTTITLE0=Dawn\nTTITLE1=Dusk\n");
  orv::test::TFakeCddbServer server(db);
  {
    orv::test::TUseCddbServer use(server.Port());
    TCDDBStatusForm form(CDDBSettings(), CDDBRequests(), WizardSettings().CatalogPath, Window.get());
    ASSERT_EQ(form.lvRequests->topLevelItemCount(), 1);
    form.ProcessList();
    EXPECT_TRUE(form.DataFound);
    EXPECT_EQ(form.lvRequests->topLevelItem(0)->text(3), "Data found");
  }
  EXPECT_EQ(CDDBRequests().Count(), 0u);
  TCDDBRequestList left;
  TCDDBSettings().LoadRequests(left);
  EXPECT_EQ(left.Count(), 0u);

  h->RefreshList();
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Dawn");
  EXPECT_EQ(h->Tracks()[1]->GetCaption(), "Dusk");
  ASSERT_NE(h->TitleDatabase, nullptr);
  EXPECT_EQ(h->TitleDatabase->Names()->Title(), "Fetched");
  EXPECT_EQ(h->TitleDatabase->Names()->Performer(), "Tree Band");
  EXPECT_EQ(CDDBRequests().Count(), 0u);   // known now: not queued again
}

// Title recognition on a fresh install, as a user meets it in the window: no catalogue is set up
// and no settings are stored. The user types the title server into "Settings" (it is no entry of
// a fetched list), lets "View request list" process the queued disc, and the titles land in the
// user file of the catalogue in the user's data folder; "CD database" then opens (there is no
// index yet, which it says). What the settings dialog stored is read back by the sqlite3 tool.
TEST_F(HardwareTree, TitleRecognitionWorksOnAFreshInstall) {
  ORV_REQUIRE_TOOL("sqlite3");
  // The catalogue a fresh start finds: in the user's data folder, not made yet.
  WizardSettings().CatalogPath = TWizardSettings().CatalogPath;
  const QString titles = QString::fromStdString(orv::paths::XdgDataHome()) + "/orv/Titles";
  ASSERT_EQ(WizardSettings().CatalogPath, titles + "/BigCatal.cat");
  ASSERT_FALSE(QFileInfo::exists(titles));
  // Looking the disc up neither fails nor makes a file.
  testing::internal::CaptureStderr();
  TTreeSCSIDevice* h = ShowPlainDisc();
  const std::string lookupErrors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lookupErrors.find("Cannot"), std::string::npos) << lookupErrors;
  EXPECT_FALSE(QFileInfo::exists(titles));
  const QStringList words = QString::fromStdString(CDDBRequests().Item(0).Query).split(u' ');
  ASSERT_GE(words.size(), 4);
  const std::filesystem::path db = std::filesystem::path(Dir) / "cddb-db";
  orv::test::TFakeCddbServer::AddEntry(db, "rock", words[2].toStdString(),
                                       "DTITLE=Fresh Band / First Titles\nTTITLE0=Morning\nTTITLE1=Evening\n");
  orv::test::TFakeCddbServer server(db);

  // Runs Step on the modal window the action opens, then closes it; answers the window's class.
  auto onModal = [&](QAction* action, const std::function<void(QDialog*)>& step) {
    QString shown;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      shown = QString::fromLatin1(dialog->metaObject()->className());
      step(dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    action->trigger();
    return shown;
  };
  // "Settings": the server typed in, with an address; OK.
  EXPECT_EQ(onModal(Window->acTitleSettings,
                    [&](QDialog* d) {
                      auto* form = static_cast<TCDDBSettingsForm*>(d);
                      EXPECT_EQ(form->lvCDDBSites->topLevelItemCount(), 0);  // no list fetched
                      form->edEMail->setText("fresh@example.org");
                      form->edServer->setText("127.0.0.1");
                      form->edPort->setValue(server.Port());
                      form->accept();
                    }),
            "TCDDBSettingsForm");
  const std::string stored = orv::test::DumpHive("Software\\Orv\\Discwright\\5.0\\cddb");
  EXPECT_NE(stored.find("|CurrentServer|1|" + orv::test::Hex("127.0.0.1")), std::string::npos) << stored;
  EXPECT_NE(stored.find("|EMail|1|" + orv::test::Hex("fresh@example.org")), std::string::npos) << stored;

  // "View request list": Process List finds the disc; nothing is dropped for want of a catalogue.
  bool found = false;
  EXPECT_EQ(onModal(Window->acTitleRequests,
                    [&](QDialog* d) {
                      auto* form = static_cast<TCDDBStatusForm*>(d);
                      form->btnProcesslist->click();
                      found = form->DataFound;
                      EXPECT_EQ(form->lvRequests->topLevelItem(0)->text(3), "Data found");
                    }),
            "TCDDBStatusForm");
  EXPECT_TRUE(found);
  EXPECT_TRUE(server.Received("cddb hello fresh@example.org example.org DiscWright 5.0"));
  EXPECT_FALSE(DialogSaid(QStringLiteral("no catalogue is set")));
  EXPECT_EQ(CDDBRequests().Count(), 0u);
  const std::string userFile = (titles + "/BigCatal.usr").toStdString();
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(userFile)));
  EXPECT_NE(orv::test::ReadFileBytes(userFile).find("\"Fresh Band / First Titles\""), std::string::npos);
  h->RefreshList();
  ASSERT_EQ(h->Tracks().size(), 2u);
  EXPECT_EQ(h->Tracks()[0]->GetCaption(), "Morning");

  // "CD database" opens and tells that there is no index yet.
  QString status;
  EXPECT_EQ(onModal(Window->acCDDatabase,
                    [&](QDialog* d) { status = static_cast<TCDDBBrowseForm*>(d)->StatusPanels[2]->text(); }),
            "TCDDBBrowseForm");
  EXPECT_TRUE(status.startsWith("No title index")) << status.toStdString();
  EXPECT_TRUE(status.contains(QString::fromStdString(userFile))) << status.toStdString();
  EXPECT_FALSE(DialogSaid(QStringLiteral("CDDB001.DWI")));
}

// The write dialog's destination tree lists the changer with its recorder, its magazines' slots
// (those holding a disc say so) and its import/export slot. Choosing the changer checks all its
// parts; what is checked becomes the job's changer, recorders and source slots; a changer and a
// recorder together cannot be written to.
TEST_F(HardwareTree, WriteDialogOffersTheChangerWithItsSlots) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  auto changer = Set->FindChanger("J");
  changer->InsertBlankInSlot(0, vd::MediumKind::CdR);
  changer->InsertBlankInSlot(27, vd::MediumKind::CdRw);
  LoadHardwareLibrary(0, 1);
  TWriteSettingsDlg dialog;
  dialog.FillDevices(JobServices().Recorders());
  QTreeWidget* tree = dialog.ui()->tvDevices;
  QTreeWidgetItem* box = nullptr;
  QTreeWidgetItem* recorderE = nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (item->data(0, Qt::UserRole + 1).toInt() == TWriteSettingsDlg::nkChanger) box = item;
    if (item->text(0).startsWith("E:")) recorderE = item;
  }
  ASSERT_NE(box, nullptr);
  ASSERT_NE(recorderE, nullptr);
  QStringList parts;
  for (int i = 0; i < box->childCount(); ++i) parts << box->child(i)->text(0);
  ASSERT_EQ(parts.size(), 4) << parts.join(", ").toStdString();
  EXPECT_TRUE(parts[0].startsWith("J:")) << parts[0].toStdString();
  EXPECT_EQ(parts.mid(1), (QStringList{"Magazine 1", "Magazine 2", "Import/Export Slot 1"}));
  QTreeWidgetItem* magazine1 = box->child(1);
  QTreeWidgetItem* magazine2 = box->child(2);
  ASSERT_EQ(magazine1->childCount(), 25);
  ASSERT_EQ(magazine2->childCount(), 25);
  EXPECT_EQ(magazine1->child(0)->text(0), "Slot 1 (Disc)");
  EXPECT_EQ(magazine1->child(1)->text(0), "Slot 2");
  EXPECT_EQ(magazine2->child(2)->text(0), "Slot 3 (Disc)");

  tree->setCurrentItem(box);
  EXPECT_EQ(box->checkState(0), Qt::Checked);
  EXPECT_EQ(recorderE->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(dialog.ui()->btnWrite->isEnabled());
  EXPECT_EQ(dialog.ui()->lblSelection->text(), "2 Disc(s), 1 Device(s) selected.");
  EXPECT_EQ(dialog.SelectedRecorder(), nullptr);
  tree->setCurrentItem(box->child(0));   // its recorder: the lists are its own, the checks stay
  EXPECT_NE(dialog.SelectedRecorder(), nullptr);
  EXPECT_EQ(box->checkState(0), Qt::Checked);

  // Only the first slot: the job takes one disc from it with the changer's recorder.
  magazine2->setCheckState(0, Qt::Unchecked);
  box->child(3)->setCheckState(0, Qt::Unchecked);
  for (int i = 1; i < 25; ++i) magazine1->child(i)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(box->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(dialog.ui()->lblSelection->text(), "1 Disc(s), 1 Device(s) selected.");
  struct TTable {
    const char* Name;
    std::function<void()> Change;
    bool Write, Changer;
    std::vector<std::uint32_t> Slots;
    int Recorders;
  };
  const TTable cases[] = {
      {"changer, its recorder and slot 1", [] {}, true, true, {JUKE_SLOT_BASE}, 1},
      {"a recorder too", [&] { recorderE->setCheckState(0, Qt::Checked); }, false, true, {JUKE_SLOT_BASE}, 2},
      {"the recorder alone", [&] { box->setCheckState(0, Qt::Unchecked); }, true, false, {}, 1},
      {"the changer without slots", [&] {
         recorderE->setCheckState(0, Qt::Unchecked);
         box->child(0)->setCheckState(0, Qt::Checked);
       }, true, false, {}, 1},
  };
  for (const TTable& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    EXPECT_EQ(dialog.ui()->btnWrite->isEnabled(), c.Write);
    TCreationSettings settings{};
    TCDCreator creator(settings, nullptr, nullptr);
    dialog.ApplyDevices(creator);
    EXPECT_EQ(creator.Settings.JukeBox != nullptr, c.Changer);
    EXPECT_EQ(creator.SourceSlots, c.Slots);
    EXPECT_EQ(static_cast<int>(creator.Recorders.size()), c.Recorders);
  }
}

// While a drive reads tracks, a further "Save as..." of one of its tracks (from the tree or the
// player's range) begins nothing and says that the drive is busy.
TEST_F(HardwareTree, SaveAsWhileTheDriveReadsSaysItIsBusy) {
  TVCDExplorer& w = Open();
  TTreeSCSIDevice* h = Drive('H');
  w.SelectObject(h);
  ASSERT_EQ(h->Tracks().size(), 2u);
  ASSERT_TRUE(h->BeginReadTracks(QString::fromStdString(Dir), false));
  const std::pair<const char*, std::function<void(TTreeCDTrack*)>> saves[] = {
      {"Save as", [](TTreeCDTrack* t) { t->SaveAs(); }},
      {"player range", [](TTreeCDTrack* t) { t->SaveRange(10, 100); }},
  };
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    TDialogService::Instance().ClearRequests();
    save(h->Tracks()[1]);
    EXPECT_TRUE(DialogSaid(QStringLiteral("is busy reading tracks")));
    EXPECT_TRUE(h->Reading());
  }
  // The session of the first reading is untouched: it ends as it began, with nothing read.
  RunAndWaitForReadEnd(h, [h] { h->RunReadTracks(); });
}

}  // namespace
