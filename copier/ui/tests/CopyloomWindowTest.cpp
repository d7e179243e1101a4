// copyloom's window as a user drives it, on virtual drives: a copy of the disc in E to the
// checked recorders G and H, twice, with a simulation first, compared sector for sector with the
// source; the check marks of the destination tree and their cascade through a changer; the
// "Destination Media" dialog's OK rule; the settings pages read back by another program; a
// second start of the program handing over to the first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>


#include <filesystem>
#include <memory>

#include "base/registry/TempFiles.h"
#include "base/registry/tests/TempFilesTestSupport.h"
#include "base/ui/About.h"
#include "base/ui/AboutCredits.h"
#include "platform/registry/Registry.h"
#include "device/dialogs/DriveSelForm.h"
#include "base/ui/OperationStatusForm.h"
#include "base/registry/MediaDB.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "engine/StatusDisplay.h"
#include "copier/CopyModel.h"
#include "copier/Settings.h"
#include "copier/ui/CDCopyForm.h"
#include "copier/ui/CopyDisplays.h"
#include "copier/ui/ProcessingForms.h"
#include "copier/ui/SaveProfileDlg.h"
#include "copier/ui/SettingsForm.h"
#include "copier/ui/TrackSelDlg.h"
#include "device/HardwareLibrary.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "platform/win/InstanceChannel.h"
#include "project/tests/WrittenDiscSupport.h"
#include "tests/support/TestSupport.h"
#include "ui_CDCopyForm.h"
#include "ui_DataProcessForm.h"
#include "ui_PatchDataPage.h"
#include "ui_SaveProfileDlg.h"
#include "ui_SettingsForm.h"
#include "ui_TrackSelDlg.h"

namespace vd = orv::vdrive;
using namespace std::chrono_literals;
using orv::copier::TViewDevice;
using orv::copier::TViewObject;
using orv::dialogs::TDialogService;

namespace {

// A finished CD-R in E: a Mode 1 data track of 600 sectors and an audio track of 900.
void SourceDisc(vd::DriveSet& set, const std::string& dir) {
  std::string data(2048u * 600u, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 2048 * 3) & 0xFF);
  std::string audio(2352u * 900u, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 5 + i / 2352) & 0xFF);
  orv::test::WriteFileBytes(dir + "/data.bin", data);
  orv::test::WriteFileBytes(dir + "/audio.bin", audio);
  orv::test::WriteFileBytes(dir + "/source.cue",
                            "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
  if (!set.FindDrive("E")) set.AddDrive("E", vd::DriveType::Recorder);
  vd::LoadCueImage(*set.FindDrive("E"), dir + "/source.cue", true, true);
}

void Blank(vd::DriveSet& set, const char* letter) {
  if (!set.FindDrive(letter)) set.AddDrive(letter, vd::DriveType::Recorder);
  auto d = set.FindDrive(letter);
  d->ClearFaults();
  d->RemoveMedium();
  d->InsertBlank(vd::MediumKind::CdR);
}

std::string Exported(vd::DriveSet& set, const char* letter, const std::string& base) {
  vd::ExportCueImage(*set.FindDrive(letter), base + ".cue");
  return orv::test::ReadFileBytes(base + ".bin");
}

class CopyloomWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
    TDialogService::Instance().Reset();
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    Dir = orv::test::CaseDir();
    Set = vd::DriveSet::Open();
  }
  void TearDown() override {
    Form.reset();
    Model.reset();
    Settings.reset();
    UnloadHardwareLibrary();
    TDialogService::Instance().SetMessageHandler(nullptr);
    TDialogService::Instance().SetScripted(false);
  }
  TCDCopyForm& Open(int changerDelayMs = 3000, int boxesSeen = -1) {
    LoadHardwareLibrary(0, 1);
    Settings = std::make_unique<TCopySettings>();
    Settings->Load();
    Model = std::make_unique<orv::copier::TCopyModel>();
    TCopyFormOptions options;
    options.ChangerFirstDelayMs = changerDelayMs;
    options.ChangerPeriodMs = 200;
    options.BoxesSeen = boxesSeen;
    Form = std::make_unique<TCDCopyForm>(*Model, *Settings, options);
    Form->show();
    QApplication::processEvents();
    return *Form;
  }
  TViewDevice* Drive(const std::vector<TViewObject*>& top, char letter) {
    for (TViewObject* o : top)
      if (auto* d = dynamic_cast<TViewDevice*>(o); d && d->Info.DriveLetter == letter) return d;
    return nullptr;
  }
  static TViewObject* ObjectOf(TCDCopyForm&, QTreeWidgetItem* item) {
    return item ? static_cast<TViewObject*>(item->data(0, Qt::UserRole + 1).value<void*>()) : nullptr;
  }
  // The window starts with its first destination checked: a test's own choice replaces it.
  void ClearChecks() {
    for (TViewObject* o : Model->DestTop())
      if (o->CheckState != orv::copier::csUnchecked) ClickCheck(o);
  }
  // A click on a destination node's check box, as the user makes it.
  void ClickCheck(TViewObject* o) {
    QTreeWidget* tree = Form->ui()->tvDst;
    QTreeWidgetItem* item = Form->DestItem(o);
    ASSERT_NE(item, nullptr);
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 8, r.center().y()));
  }

  std::string Dir;
  std::shared_ptr<vd::DriveSet> Set;
  std::unique_ptr<TCopySettings> Settings;
  std::unique_ptr<orv::copier::TCopyModel> Model;
  std::unique_ptr<TCDCopyForm> Form;
};

// Source E, destinations G and H checked, two copies with a simulation first, started with the
// Start button: both discs of both copies equal the source sector for sector, the log page shows
// its header and the track table, status 0 is shown whole, and the window showed the job's
// progress while it ran (how long the window's event loop stands still is bench/copy_window's).
TEST_F(CopyloomWindow, TwoCopiesToTwoRecordersWithSimulationFirst) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  Blank(*Set, "H");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  TViewDevice* e = Drive(Model->SourceTop(), 'E');
  ASSERT_NE(e, nullptr);
  w.SelectSourceObject(e);
  TViewDevice* g = Drive(Model->DestTop(), 'G');
  TViewDevice* h = Drive(Model->DestTop(), 'H');
  ASSERT_TRUE(g && h);
  ClearChecks();
  ClickCheck(g);
  ClickCheck(h);
  EXPECT_EQ(g->CheckState, orv::copier::csChecked);
  EXPECT_EQ(h->CheckState, orv::copier::csChecked);
  EXPECT_EQ(Model->CheckedRecorders().size(), 2u);
  // Disc at once: the copy's layout is the source's, sector for sector.
  const int dao = ui->cbWriteMethod->findData(2);
  ASSERT_GE(dao, 0);
  ui->cbWriteMethod->setCurrentIndex(dao);
  emit ui->cbWriteMethod->activated(dao);
  ui->cbSimulate->setChecked(false);  // a simulation first
  ui->fedCopies->setValue(2);
  ASSERT_TRUE(ui->btnStart->isEnabled());

  // The source as the drive holds it.
  const std::string source = Exported(*Set, "E", Dir + "/source-export");
  ASSERT_FALSE(source.empty());
  std::vector<std::string> copies;
  QStringList asked;
  // What the window shows of the job while it runs, as a user looking at it would see it.
  QStringList progressSeen;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    const QString shown = ui->lblProgress->text() + QStringLiteral(" | %1").arg(w.StatusPanel1->value());
    if (progressSeen.isEmpty() || progressSeen.back() != shown) progressSeen << shown;
  });
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    asked << r.Caption + QStringLiteral(": ") + r.Text;
    if (r.Text.startsWith(QStringLiteral("Copy number 1 of 2"))) {
      // The first copy is done: its discs are taken out and blank ones put in.
      copies.push_back(Exported(*Set, "G", Dir + "/g1"));
      copies.push_back(Exported(*Set, "H", Dir + "/h1"));
      Blank(*Set, "G");
      Blank(*Set, "H");
      return IDOK;
    }
    if (r.Caption == QStringLiteral("Confirmation")) return IDYES;
    return orv::dialogs::DefaultResultOf(r.Flags);
  });

  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) {
    status = s;
    look.stop();
  });
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  look.start(20);
  EXPECT_TRUE(w.JobRunning());
  EXPECT_EQ(ui->btnStart->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(w.ViewMode(), 2);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the copy job did not end";
  look.stop();

  EXPECT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << "\n"
                       << ui->memLog->toPlainText().toStdString();
  // The job's progress reached the window as it went, not all at its end: four copies (two
  // passes of two recorders) and a simulation show more than the start and the end.
  EXPECT_GE(progressSeen.size(), 3) << progressSeen.join(QLatin1Char('\n')).toStdString();
  copies.push_back(Exported(*Set, "G", Dir + "/g2"));
  copies.push_back(Exported(*Set, "H", Dir + "/h2"));
  ASSERT_EQ(copies.size(), 4u) << asked.join(QLatin1Char('\n')).toStdString();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].size(), source.size()) << "copy " << i;
    EXPECT_TRUE(copies[i] == source) << "copy " << i << " differs from the source";
  }
  // The log page: the header, the track table, the status.
  const QString log = ui->memLog->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("Source Device:"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Destination Device:"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("  [2] "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Settings:"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Nr Position  Length Pre Post Se Sector Mode"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Status: 0"))) << log.toStdString();
  EXPECT_TRUE(ui->pcSettings->isTabVisible(ui->pcSettings->indexOf(ui->tsLog)));
  // The end's words as the status panel shows them once the bar is laid out again: whole, not
  // cut at the panel's edge.
  const QString finished = QStringLiteral("The copy job has finished successfully.");
  orv::test::RunEventsUntil([&] { return w.StatusPanel0->ShownText() == finished; }, 10s);
  EXPECT_EQ(w.StatusPanel0->ShownText(), finished);
  EXPECT_TRUE(log.contains(QStringLiteral("The copy job has finished successfully."))) << log.toStdString();
  EXPECT_EQ(ui->btnStart->text(), QStringLiteral("&Start"));
  EXPECT_FALSE(w.JobRunning());
  EXPECT_TRUE(asked.filter(QStringLiteral("Confirmation")).size() == 1) << asked.join(QLatin1Char('\n')).toStdString();
}

// A finished CD-R in E written in packets, as a packet-writing file system writes one: four
// packets, each ended by a cache flush, with the link blocks between them that no drive reads.
void PacketSourceDisc(vd::DriveSet& set) {
  if (!set.FindDrive("E")) set.AddDrive("E", vd::DriveType::Recorder);
  auto e = set.FindDrive("E");
  e->ClearFaults();
  e->RemoveMedium();
  e->InsertBlank(vd::MediumKind::CdR);
  for (int packet = 0; packet < 4; ++packet) {
    std::string data(2048u * 40u, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 3 + packet * 11 + i / 2048) & 0xFF);
    const std::int32_t at = e->GetTrackInformation(1).nextWritable;
    e->WritePackets(at, data.data(), 40);
    e->SynchronizeCache();
  }
  e->CloseOpenSession(true);
}

// The packet-written disc copied from the window with the copier's default profile: the link
// blocks are read past, said in the log, never read errors; the job ends with status 0 and the
// copy is the source sector for sector but for the link blocks, sectors of zero data there.
TEST_F(CopyloomWindow, APacketWrittenDiscIsCopiedPastItsLinkBlocks) {
  ASSERT_NO_FATAL_FAILURE(PacketSourceDisc(*Set));
  ASSERT_TRUE(Set->FindDrive("E")->GetTrackInformation(1).packetWritten);
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  TViewDevice* e = Drive(Model->SourceTop(), 'E');
  TViewDevice* g = Drive(Model->DestTop(), 'G');
  ASSERT_TRUE(e && g);
  w.SelectSourceObject(e);
  ClearChecks();
  ClickCheck(g);
  const std::string source = Exported(*Set, "E", Dir + "/packets-export");
  QStringList asked;
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    asked << r.Caption + QStringLiteral(": ") + r.Text;
    if (r.Caption == QStringLiteral("Confirmation")) return IDYES;
    return orv::dialogs::DefaultResultOf(r.Flags);
  });
  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
  ASSERT_TRUE(ui->btnStart->isEnabled());
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the copy job did not end";
  const QString log = ui->memLog->toPlainText();
  EXPECT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << "\n" << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Track 1 is written in packets: its link blocks at positions")))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Error reading"))) << log.toStdString();
  const std::string copy = Exported(*Set, "G", Dir + "/packets-copy");
  ASSERT_EQ(copy.size(), source.size());
  // Sector for sector the source, but for its link blocks: unreadable there, written here as
  // sectors of zero data.
  auto e2 = Set->FindDrive("E");
  int links = 0;
  std::vector<std::uint8_t> raw(2352);
  for (std::size_t k = 0; k * 2352 < copy.size(); ++k) {
    if (copy.compare(k * 2352, 2352, source, k * 2352, 2352) == 0) continue;
    SCOPED_TRACE("sector " + std::to_string(k));
    EXPECT_THROW(e2->ReadSectors(static_cast<std::int32_t>(k), 1, vd::SectorFormat::Mode2Raw, raw.data(), raw.size()),
                 std::exception)
        << "a readable sector differs";
    EXPECT_EQ(copy.substr(k * 2352 + 24, 2048), std::string(2048, '\0')) << "its data is zeros";
    ++links;
  }
  EXPECT_EQ(links, 3 * 7) << "the link blocks between four packets";
}

// Check marks: checking a changer checks its drive but not its magazines and slots; unchecking it
// unchecks everything below; a slot's element address; two checked recorders are one destination
// kind, a recorder and a changer together are none; a click on a top-level node's text makes it
// the only checked top-level destination.
TEST_F(CopyloomWindow, CheckMarksCascadeThroughAChanger) {
  Blank(*Set, "G");
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  Set->FindChanger("J")->InsertBlankInSlot(27, vd::MediumKind::CdR);
  TCDCopyForm& w = Open(0);
  // Nothing checked, and the selection away from the drives (clicks on their text select them).
  w.SelectDestinationObject(Model->HardDisk());
  ClearChecks();
  std::vector<orv::copier::TViewJukeBox*> changers = Model->Changers();
  ASSERT_EQ(changers.size(), 1u);
  orv::copier::TViewJukeBox* box = changers[0];
  ASSERT_EQ(box->Children.size(), 4u);  // drive, two magazines of 25, import/export slot
  auto* magazine2 = dynamic_cast<orv::copier::TViewMagazine*>(box->Child(2));
  ASSERT_NE(magazine2, nullptr);
  EXPECT_EQ(magazine2->Child(2)->ElementAddress(), 25u * 1u + 2u + 0x2000000u);
  EXPECT_EQ(magazine2->Child(2)->GetDisplayName(), QStringLiteral("Magazine 2: Slot 3"));
  // The import/export slot is in the source tree only.
  EXPECT_EQ(w.DestItem(box->Child(3)), nullptr);
  EXPECT_NE(w.SourceItem(box->Child(3)), nullptr);

  ClickCheck(box);
  EXPECT_EQ(box->CheckState, orv::copier::csChecked);
  EXPECT_EQ(box->Child(0)->CheckState, orv::copier::csChecked);   // the drive
  EXPECT_EQ(magazine2->CheckState, orv::copier::csUnchecked);
  EXPECT_EQ(magazine2->Child(2)->CheckState, orv::copier::csUnchecked);
  EXPECT_EQ(w.DestItem(box->Child(0))->checkState(0), Qt::Checked);
  // A slot checked by hand makes its magazine partly checked.
  ClickCheck(magazine2->Child(2));
  EXPECT_EQ(magazine2->CheckState, orv::copier::csPartly);
  EXPECT_EQ(w.DestItem(magazine2)->checkState(0), Qt::PartiallyChecked);
  ClickCheck(box);  // any state but unchecked becomes unchecked, all the way down
  EXPECT_EQ(box->CheckState, orv::copier::csUnchecked);
  EXPECT_EQ(box->Child(0)->CheckState, orv::copier::csUnchecked);
  EXPECT_EQ(magazine2->Child(2)->CheckState, orv::copier::csUnchecked);

  // A recorder and a changer checked together: no destination object.
  TViewDevice* g = Drive(Model->DestTop(), 'G');
  ASSERT_NE(g, nullptr);
  ClickCheck(g);
  ClickCheck(box);
  EXPECT_EQ(Model->GetDestinationObject(), nullptr);
  EXPECT_FALSE(Model->GetDestinationRecorder());
  // A click on G's text: G alone.
  QTreeWidget* tree = w.ui()->tvDst;
  const QRect r = tree->visualItemRect(w.DestItem(g));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
  EXPECT_EQ(g->CheckState, orv::copier::csChecked);
  EXPECT_EQ(box->CheckState, orv::copier::csUnchecked);
  EXPECT_EQ(Model->GetDestinationObject(), g);
  EXPECT_TRUE(Model->GetDestinationRecorder());

  // The changer thread reads the slots (a reading of trees built before is dropped); the slot
  // holding a disc shows it.
  for (auto* t : Model->StatusThreads()) t->Wake();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return magazine2->Child(2)->HoldsMedium(); }, 30s))
      << "the changer thread did not report the disc in slot 28";
  // A job pauses the thread: it reads nothing until resumed.
  Model->PauseStatusThreads(true);
  const int passes = Model->StatusThreads()[0]->Passes();
  for (auto* t : Model->StatusThreads()) t->Wake();
  orv::test::TTestEvent never;
  never.WaitFor(600ms);  // three of its periods
  EXPECT_EQ(Model->StatusThreads()[0]->Passes(), passes);
  Model->PauseStatusThreads(false);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return Model->StatusThreads()[0]->Passes() > passes; }, 30s));
}

// A changer job from the window: the disc of slot 5 is the source, slots 1 and 2 (blank discs)
// are checked. The job reads the source in the changer's drive, puts it back, and writes a copy
// into each checked slot; every disc goes back where it came from.
TEST_F(CopyloomWindow, ChangerJobFromASlotToTwoSlots) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  vd::LoadCueImage(*Set->FindDrive("J"), Dir + "/source.cue", true, true);
  const std::string source = Exported(*Set, "J", Dir + "/source-export");
  Set->FindChanger("J")->InsertBlankInSlot(0, vd::MediumKind::CdR);
  Set->FindChanger("J")->InsertBlankInSlot(1, vd::MediumKind::CdR);
  TCDCopyForm& w = Open(0);
  auto* ui = w.ui();
  orv::copier::TViewJukeBox* box = Model->Changers().at(0);
  TViewDevice* drive = box->Drives().at(0);
  TViewObject* magazine = box->Child(1);
  TViewObject* from = magazine->Child(4);
  ASSERT_EQ(box->JukeBox->MoveMedium(drive->ElementAddress(), from->ElementAddress()), 0);
  for (auto* t : Model->StatusThreads()) t->Wake();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return from->HoldsMedium() && magazine->Child(1)->HoldsMedium(); }, 30s))
      << "the slots show no discs";
  w.SelectSourceObject(from);
  ClearChecks();
  ClickCheck(magazine->Child(0));
  ClickCheck(magazine->Child(1));
  EXPECT_EQ(Model->GetDestinationObject(), box);
  // Slots have no write page (no single recorder): the profile's method, disc at once, is used.
  Settings->CurrentProfile().SetWriteMethod(2);
  ui->cbSimulate->setChecked(true);
  ASSERT_TRUE(ui->btnStart->isEnabled());
  const auto setup = Model->MakeSetup({});
  EXPECT_EQ(setup.Slots.size(), 2u);
  EXPECT_EQ(setup.Recorders.size(), 1u);
  EXPECT_EQ(setup.SourceSlot, from->ElementAddress());
  EXPECT_EQ(setup.SourceDriveElement, drive->ElementAddress());
  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
  // The "Production Status" dialog the job ends with: its rows are read and it is closed.
  QStringList slotRows;
  QString slotCaption;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<TSlotStatusDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    slotCaption = dlg->windowTitle();
    for (int i = 0; i < dlg->lvSlotStatus->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = dlg->lvSlotStatus->topLevelItem(i);
      if (row->text(1) != QStringLiteral("Unused")) slotRows << row->text(0) + QStringLiteral(": ") + row->text(1);
    }
    dlg->reject();
  });
  closer.start(50);
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the copy job did not end";
  closer.stop();
  EXPECT_EQ(status, 0) << ui->memLog->toPlainText().toStdString();
  EXPECT_EQ(slotCaption, QStringLiteral("Production Status"));
  EXPECT_EQ(slotRows, (QStringList{QStringLiteral("Slot 1: Successful"), QStringLiteral("Slot 2: Successful")}));
  EXPECT_TRUE(ui->memLog->toPlainText().contains(QStringLiteral("Medium from Magazine 1: Slot 5 to")))
      << ui->memLog->toPlainText().toStdString();
  for (TViewObject* o : {from, magazine->Child(0), magazine->Child(1)})
    EXPECT_EQ(box->JukeBox->ReadElementStatus(o->ElementAddress()), esFull) << o->GetDisplayName().toStdString();
  // Each written slot's disc, brought into the drive, is the source's.
  for (TViewObject* o : {magazine->Child(0), magazine->Child(1)}) {
    ASSERT_EQ(box->JukeBox->MoveMedium(o->ElementAddress(), drive->ElementAddress()), 0);
    EXPECT_TRUE(Exported(*Set, "J", Dir + "/slot") == source) << o->GetDisplayName().toStdString();
    ASSERT_EQ(box->JukeBox->MoveMedium(drive->ElementAddress(), o->ElementAddress()), 0);
  }
}

// The trees rebuilt while the changer thread reads (the hardware library loaded again, as after a
// driver change): the old thread's readings are dropped, the new objects get their own.
TEST_F(CopyloomWindow, TreesRebuiltWhileTheChangerIsRead) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  Set->FindChanger("J")->InsertBlankInSlot(30, vd::MediumKind::CdR);
  TCDCopyForm& w = Open(0);
  const std::uint64_t before = Model->Generation();
  for (auto* t : Model->StatusThreads()) t->Wake();
  w.RebuildTrees();
  EXPECT_GT(Model->Generation(), before);
  ASSERT_EQ(Model->Changers().size(), 1u);
  TViewObject* slot = Model->Changers()[0]->Child(2)->Child(5);
  EXPECT_EQ(slot->GetDisplayName(), QStringLiteral("Magazine 2: Slot 6"));
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return slot->HoldsMedium(); }, 30s)) << "the new trees got no reading";
  EXPECT_NE(w.DestItem(slot), nullptr);
  EXPECT_FALSE(w.DestItem(slot)->icon(0).isNull());
}

// The move buttons carry a changer's disc from the selected source element to the selected
// destination element and back.
TEST_F(CopyloomWindow, MoveButtonsCarryADiscBetweenSlots) {
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  Set->FindChanger("J")->InsertBlankInSlot(2, vd::MediumKind::CdR);
  TCDCopyForm& w = Open(0);
  auto* ui = w.ui();
  EXPECT_TRUE(ui->btnMoveRight->isVisibleTo(&w));
  orv::copier::TViewJukeBox* box = Model->Changers().at(0);
  TViewObject* magazine = box->Child(1);
  TViewObject* full = magazine->Child(2);
  TViewObject* empty = magazine->Child(7);
  for (auto* t : Model->StatusThreads()) t->Wake();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return full->HoldsMedium(); }, 30s)) << "slot 3 shows no disc";
  w.SelectSourceObject(full);
  w.SelectDestinationObject(empty);
  EXPECT_TRUE(ui->btnMoveRight->isEnabled());
  EXPECT_FALSE(ui->btnMoveLeft->isEnabled());
  QTest::mouseClick(ui->btnMoveRight, Qt::LeftButton);
  EXPECT_EQ(box->JukeBox->ReadElementStatus(empty->ElementAddress()), esFull);
  EXPECT_NE(box->JukeBox->ReadElementStatus(full->ElementAddress()), esFull);
  EXPECT_TRUE(empty->HoldsMedium());
  EXPECT_FALSE(full->HoldsMedium());
  EXPECT_TRUE(ui->btnMoveLeft->isEnabled());
  QTest::mouseClick(ui->btnMoveLeft, Qt::LeftButton);
  EXPECT_EQ(box->JukeBox->ReadElementStatus(full->ElementAddress()), esFull);
  EXPECT_TRUE(full->HoldsMedium());
}

// "Destination Media": the first summary is computed with the copy's real figures; OK on "Select
// Tracks to Copy" needs a selection that fits the disc's free sectors.
TEST_F(CopyloomWindow, TooSmallDialogComparesTheSelectionWithTheFreeSectors) {
  TTrackSelDlg d;
  // Two audio tracks of 4500 sectors behind 150-sector pre-gaps, track at once, flag clear:
  // 2 × (4500 + 150 + 152) = 9604 sectors.
  d.Setup({{150, 4500, 0, 2352, 1, false}, {150, 4500, 0, 2352, 1, false}}, 9604, 9000, false, 0);
  EXPECT_EQ(d.SelectedSectors(), 9604);
  EXPECT_EQ(d.ui()->lblTrackSel->text(), QStringLiteral("2 Tracks: 2:08 Minutes"));
  EXPECT_TRUE(d.ui()->btnOK->isEnabled());  // "Retry with a different destination medium"
  d.ui()->rbSelect->click();
  EXPECT_FALSE(d.ui()->btnOK->isEnabled()) << "9604 sectors do not fit 9000";
  d.ui()->lvTrackSel->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(d.SelectedSectors(), 4802);
  EXPECT_TRUE(d.ui()->btnOK->isEnabled());
  d.ui()->lvTrackSel->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(d.ui()->btnOK->isEnabled()) << "nothing checked";
  EXPECT_EQ(d.ui()->lblTrackSel->text(), QString::fromStdString(SizeToText(0)));
  EXPECT_EQ(d.Choice(), TTrackSelDlg::tcSelect);
  // A data track shows the byte size, never minutes.
  TTrackSelDlg mixed;
  mixed.Setup({{150, 4500, 0, 2352, 1, false}, {0, 1000, 0, 2048, 2, false}}, 6000, 9000, false, 2);
  EXPECT_EQ(mixed.ui()->lblTrackSel->text(),
            QString::fromStdString(SizeToText(std::int64_t{4650} * 2352 + std::int64_t{1000} * 2048)));
}

// A copy from the window to a blank disc with too few free sectors (1,650 needed): the
// "Destination Media" dialog comes up with the source's tracks, and each choice, made in the
// dialog as the user makes it, reaches the disc. "Ignore size and proceed" writes without asking
// again, until the disc ends 10 sectors short (the write fails; its retry box is cancelled);
// "Truncate contents of source data" shortens the audio track to the free space; "Select Tracks
// to Copy" with the audio track unchecked writes the data track alone.
TEST_F(CopyloomWindow, DestinationMediaChoicesReachTheDisc) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  const std::string source = Exported(*Set, "E", Dir + "/source");
  struct Case {
    const char* name;
    QRadioButton* Ui::TTrackSelDlg::*choice;
    std::int32_t capacity;
  };
  const Case cases[] = {{"ignore", &Ui::TTrackSelDlg::rbIgnore, 1640},
                        {"truncate", &Ui::TTrackSelDlg::rbTruncate, 1400},
                        {"select", &Ui::TTrackSelDlg::rbSelect, 1400}};
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  for (const Case& c : cases) {
    auto g = Set->FindDrive("G");
    g->ClearFaults();
    g->RemoveMedium();
    g->InsertBlank(vd::MediumKind::CdR, c.capacity);
    w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
    const int dao = ui->cbWriteMethod->findData(2);
    ASSERT_GE(dao, 0);
    ui->cbWriteMethod->setCurrentIndex(dao);
    emit ui->cbWriteMethod->activated(dao);
    ui->cbSimulate->setChecked(true);  // no simulation
    int shown = 0;
    QStringList rows;
    TrackSelDialogExec() = [&](TTrackSelDlg& d) {
      ++shown;
      EXPECT_EQ(d.RequiredSectors(), 1650) << c.name;
      EXPECT_EQ(d.FreeSectors(), c.capacity) << c.name;
      rows.clear();
      for (int i = 0; i < d.ui()->lvTrackSel->topLevelItemCount(); ++i) rows << d.ui()->lvTrackSel->topLevelItem(i)->text(0);
      QTimer::singleShot(0, &d, [&d, &c] {
        (d.ui()->*c.choice)->click();
        if (c.choice == &Ui::TTrackSelDlg::rbSelect) d.ui()->lvTrackSel->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        d.ui()->btnOK->click();
      });
      return d.exec();
    };
    status = -1;
    const std::string name = c.name;
    QStringList asked;
    TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
      asked << r.Text;
      // The failed write's retry: the user gives up.
      return r.Text.contains(QStringLiteral("Press \"Retry\" to write again.")) ? IDCANCEL : orv::dialogs::DefaultResultOf(r.Flags);
    });
    ASSERT_TRUE(ui->btnStart->isEnabled()) << c.name;
    QTest::mouseClick(ui->btnStart, Qt::LeftButton);
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s))
        << c.name << ": the copy did not end; the dialog came " << shown << " times";
    TDialogService::Instance().SetMessageHandler(nullptr);
    TrackSelDialogExec() = nullptr;
    EXPECT_EQ(shown, 1) << c.name;
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Track 1"), QStringLiteral("Track 2")})) << c.name;
    const auto tracks = Set->FindDrive("G")->Tracks();
    if (name == "ignore") {
      EXPECT_EQ(status, 32) << "the disc ended before the copy";
      // Shown whole in the status panel once the bar is laid out again, not cut at its edge.
      const QString ended = QStringLiteral("The copy job has ended: a copy was not written.");
      orv::test::RunEventsUntil([&] { return w.StatusPanel0->ShownText() == ended; }, 10s);
      EXPECT_EQ(w.StatusPanel0->ShownText(), ended);
      EXPECT_EQ(asked.filter(QStringLiteral("Press \"Retry\" to write again.")).size(), 1) << asked.join(QLatin1Char('\n')).toStdString();
      continue;
    }
    EXPECT_EQ(status, 0) << c.name;
    const std::string copy = Exported(*Set, "G", Dir + "/" + c.name);
    if (name == "truncate") {
      ASSERT_EQ(tracks.size(), 2u);
      EXPECT_LE(tracks[1].start + tracks[1].length, c.capacity) << "the audio track ends within the disc";
      EXPECT_LT(tracks[1].length, 900);
      EXPECT_GE(tracks[1].length, 302);
      // What was written is the source's, sector for sector.
      EXPECT_TRUE(source.compare(0, copy.size(), copy) == 0) << "the shortened copy is the source's beginning";
    } else {
      ASSERT_EQ(tracks.size(), 1u) << "the data track alone";
      EXPECT_EQ(tracks[0].mode, vd::TrackMode::Mode1);
      EXPECT_TRUE(source.compare(0, 600u * 2352u, copy, 0, 600u * 2352u) == 0);
    }
  }
}

// What the pages show is what the next job and another program read: the current profile as
// `clcmd profile show` reads it, and the settings dialog's cache as the global settings keep it.
TEST_F(CopyloomWindow, SettingsPagesWriteWhatTheyShow) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  w.SetViewMode(1, true);
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  ClickCheck(Drive(Model->DestTop(), 'G'));
  ui->pcSettings->setCurrentWidget(ui->tsWrite);
  ui->cbVerify->setChecked(true);
  ui->pcSettings->setCurrentWidget(ui->tsGeneral);
  const int ignore = ui->cbErrorHandling->findData(1);
  ASSERT_GE(ignore, 0);
  ui->cbErrorHandling->setCurrentIndex(ignore);
  emit ui->cbErrorHandling->activated(ignore);
  // Ignoring read errors turns error seek on with a range of 20 and goes through the hard disk.
  EXPECT_TRUE(ui->cbErrorSeek->isChecked());
  EXPECT_EQ(ui->edErrorSeekRange->value(), 20);
  EXPECT_TRUE(ui->cbSaveToHardDisk->isChecked());
  ui->pcSettings->setCurrentWidget(ui->tsRead);
  ui->edSoftwareReadRetries->setValue(7);
  ASSERT_TRUE(w.close());
  auto r = writtendisc::Exec({writtendisc::Tool("clcmd"), "profile", "show"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Verify = True"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ErrorHandling = ehIgnore"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ErrorSeek = True"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ErrorSeekRange = 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SaveToHardDisk = True"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ReadRetriesSoftware = 7"), std::string::npos) << r.out;

  // The settings dialog: 25 buffers are 25 × 79,680 bytes, and OK stores them.
  TSettingsForm f;
  f.ui()->tbWriteCache->setValue(25);
  EXPECT_EQ(f.ui()->lblWriteCacheSize->text(), QString::fromStdString(SizeToKBText(25 * 79680)));
  f.Store();
  TGlobalSettings reread(kGlobalSettingsKey);
  reread.Load();
  EXPECT_EQ(reread.WriteBuffers(), 25);
}

// The copier's job display: a question the table does not know is answered with the box's safe
// button (never a silent OK) and logged; a known one is asked.
TEST_F(CopyloomWindow, UnknownQuestionIsAnsweredSafelyAndLogged) {
  TCDCopyForm& w = Open();
  orv::copier::TCopyStatusDisplay display(&w);
  TDialogService::Instance().ClearRequests();
  EXPECT_EQ(display.Query(4711, {}, MB_OKCANCEL | MB_ICONWARNING), IDCANCEL);
  EXPECT_EQ(display.Query(4711, {}, MB_YESNO), IDNO);
  for (const auto& asked : TDialogService::Instance().Requests())
    EXPECT_FALSE(asked.Text.contains(QStringLiteral("temporary files"))) << asked.Text.toStdString();
  ASSERT_EQ(display.Log().size(), 2);
  EXPECT_TRUE(display.Log()[0].contains(QStringLiteral("Question 4711"))) << display.Log()[0].toStdString();
  TDialogService::Instance().QueueAnswer(IDNO);
  EXPECT_EQ(display.Query(1001, {QStringLiteral("ORV Virtual")}, MB_YESNO), IDNO);
  const auto requests = TDialogService::Instance().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Caption, QStringLiteral("Write Disc - ORV Virtual"));
  EXPECT_TRUE(requests[0].Text.startsWith(QStringLiteral("All data on the disc inserted in device ORV Virtual")));
}

// A job for an automation client: the main window stays hidden, the job reports on its own
// progress window, writes the client's recorder with the client's profile (the stored one stays
// as it was) and leaves its log in the named file.
TEST_F(CopyloomWindow, AutomationRunUsesItsOwnWindowAndTheClientsProfile) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  w.hide();
  const int storedMethod = Settings->CurrentProfile().WriteMethod();
  TCopyProfile client(QStringLiteral("\\client"), false);
  client.Assign(Settings->CurrentProfile());
  client.SetWriteMethod(2);  // disc at once: the copy is the source sector for sector
  orv::copier::TCopyJobSetup first;
  first.SourceDevice = Drive(Model->SourceTop(), 'E')->Device;
  first.Recorders.push_back(Drive(Model->DestTop(), 'G')->Device.As<ICDRDevice>());
  first.NoSimulation = true;
  int status = -1;
  bool windowShown = false;
  QStringList firstLog;
  w.RunAutomationSetup(first, client, [&](int s, const QStringList& l) {
    status = s;
    firstLog = l;
  });
  ASSERT_NE(w.AutomationDisplay(), nullptr);
  windowShown = w.AutomationDisplay()->Form() && w.AutomationDisplay()->Form()->isVisible();
  EXPECT_THROW(w.RunAutomationSetup(first, client, {}), std::exception) << "a second job is refused";
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the automation job did not end";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(windowShown);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.AutomationDisplay(), nullptr);
  const std::string source = Exported(*Set, "E", Dir + "/source-export");
  EXPECT_TRUE(Exported(*Set, "G", Dir + "/g") == source);
  EXPECT_EQ(firstLog.filter(QStringLiteral("Nr Position  Length Pre Post Se Sector Mode")).size(), 1)
      << firstLog.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(Settings->CurrentProfile().WriteMethod(), storedMethod);

  // The automation server's own setup (copyloom /Automation runs clients' copies so): the same
  // progress window, and the question after the simulation answered as nobody there would (Yes),
  // the answer in the job's log.
  Blank(*Set, "G");
  orv::copier::TCopyJobSetup setup;
  setup.SourceDevice = Drive(Model->SourceTop(), 'E')->Device;
  setup.Recorders.push_back(Drive(Model->DestTop(), 'G')->Device.As<ICDRDevice>());
  setup.NoSimulation = false;
  setup.AfterSimulation = asQuery;
  QStringList lines;
  status = -1;
  w.RunAutomationSetup(setup, client, [&](int s, const QStringList& l) {
    status = s;
    lines = l;
  });
  ASSERT_NE(w.AutomationDisplay(), nullptr);
  EXPECT_TRUE(w.AutomationDisplay()->Form() && w.AutomationDisplay()->Form()->isVisible());
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the client's job did not end";
  EXPECT_EQ(status, 0) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("Confirmation: The simulation has been completed succesfully.")).size(), 1)
      << lines.join(QLatin1Char('\n')).toStdString();
  // No display here (the offscreen platform): the log says the questions were answered unattended.
  EXPECT_EQ(lines.filter(QStringLiteral("There is no display: the questions of this job are answered unattended")).size(), 1)
      << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Exported(*Set, "G", Dir + "/g-setup") == source);
}

// Where a display is, a client's job asks the user at the machine: the question after the
// simulation is a box in front of every window (stay on top, brought to the front, modal for the
// whole system), and the user's answer (No) is the job's: nothing is written, and the log does
// not say the question was answered unattended.
TEST_F(CopyloomWindow, AutomationQuestionsGoToTheUserWhereADisplayIs) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open(3000, 1);
  w.hide();
  TCopyProfile client(QStringLiteral("\\client"), false);
  client.Assign(Settings->CurrentProfile());
  client.SetWriteMethod(2);
  orv::copier::TCopyJobSetup setup;
  setup.SourceDevice = Drive(Model->SourceTop(), 'E')->Device;
  setup.Recorders.push_back(Drive(Model->DestTop(), 'G')->Device.As<ICDRDevice>());
  setup.NoSimulation = false;
  setup.AfterSimulation = asQuery;
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);
  int status = -1;
  QStringList lines;
  w.RunAutomationSetup(setup, client, [&](int s, const QStringList& l) {
    status = s;
    lines = l;
  });
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the client's job did not end";
  EXPECT_NE(status, 0);
  const auto requests = TDialogService::Instance().Requests();
  const auto asked = std::find_if(requests.begin(), requests.end(), [](const orv::dialogs::TDialogRequest& r) {
    return r.Caption == QStringLiteral("Confirmation");
  });
  ASSERT_NE(asked, requests.end()) << "the question was not put to the user";
  const unsigned inFront = MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
  EXPECT_EQ(asked->Flags & inFront, inFront);
  EXPECT_EQ(asked->Result, IDNO);
  EXPECT_TRUE(lines.filter(QStringLiteral("answered")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(lines.filter(QStringLiteral("There is no display")).isEmpty());

  EXPECT_TRUE(Set->FindDrive("G")->Tracks().empty()) << "nothing was written";
}

// What the window forces: the source drive as its own destination goes through the hard disk
// (and gives the user's choice back afterwards); the hard disk as destination makes an image
// (no "Write" page, no copies, no simulation); as source it hides the "Read" page.
TEST_F(CopyloomWindow, DestinationsForceTheirRoads) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  auto tabShown = [&](QWidget* page) { return ui->pcSettings->isTabVisible(ui->pcSettings->indexOf(page)); };
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  ui->cbSaveToHardDisk->setChecked(false);
  w.UpdateControls();
  EXPECT_TRUE(ui->cbSaveToHardDisk->isEnabled());
  w.SelectDestinationObject(Drive(Model->DestTop(), 'E'));
  EXPECT_TRUE(ui->cbSaveToHardDisk->isChecked());
  EXPECT_FALSE(ui->cbSaveToHardDisk->isEnabled());
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  EXPECT_TRUE(ui->cbSaveToHardDisk->isEnabled());
  EXPECT_FALSE(ui->cbSaveToHardDisk->isChecked()) << "the user's choice comes back";
  EXPECT_TRUE(tabShown(ui->tsWrite));
  EXPECT_TRUE(tabShown(ui->tsRead));
  EXPECT_FALSE(tabShown(ui->tsHardDisk));

  w.SelectDestinationObject(Model->HardDisk());
  EXPECT_EQ(Model->GetDestinationObject(), Model->HardDisk());
  EXPECT_FALSE(tabShown(ui->tsWrite));
  EXPECT_TRUE(tabShown(ui->tsHardDisk));
  EXPECT_TRUE(ui->fedCopies->isHidden());
  EXPECT_FALSE(ui->cbSimulate->isEnabled());
  EXPECT_TRUE(ui->cbSingleTracks->isVisibleTo(ui->tsHardDisk));

  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  w.SelectSourceObject(Model->HardDisk());
  EXPECT_FALSE(tabShown(ui->tsRead));
  EXPECT_TRUE(tabShown(ui->tsHardDisk));
  EXPECT_FALSE(ui->cbSingleTracks->isVisibleTo(ui->tsHardDisk));
  EXPECT_FALSE(ui->cbSaveToHardDisk->isEnabled());
}

// An image forces "No Simulation" off: the job says nothing of a simulation, and the user's own
// choice stays in the profile and comes back on the box for the next disc. The image as the
// source: Start asks for it when none is chosen, and the disc written from it equals the source.
TEST_F(CopyloomWindow, AnImageKeepsTheUsersNoSimulationChoice) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  ASSERT_TRUE(ui->cbSimulate->isEnabled());
  ui->cbSimulate->setChecked(true);

  w.SelectDestinationObject(Model->HardDisk());
  ASSERT_FALSE(ui->cbSimulate->isEnabled());
  ASSERT_FALSE(ui->cbSimulate->isChecked());
  ui->cbDataPath->setText(QString::fromStdString(Dir + "/image.cue"));
  ASSERT_TRUE(ui->btnStart->isEnabled());
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  EXPECT_NE(w.StatusPanel0->text(), QStringLiteral("Simulation")) << "an image is never simulated";
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the image job did not end";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(Dir + "/image.cue"));
  EXPECT_TRUE(Settings->CurrentProfile().NoSimulation()) << "the forced state went into the profile";

  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  EXPECT_TRUE(ui->cbSimulate->isEnabled());
  EXPECT_TRUE(ui->cbSimulate->isChecked()) << "the user's choice comes back";
  // Stored again, as before a job: the user's choice.
  TCopySettings again;
  again.Load();
  EXPECT_TRUE(again.CurrentProfile().NoSimulation());

  // The image as the source with none chosen: Start asks for it; cancelled, nothing starts.
  const QString image = ui->cbDataPath->text();
  ui->cbDataPath->clear();
  w.SelectSourceObject(Model->HardDisk());
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  ASSERT_TRUE(ui->btnStart->isEnabled());
  status = -1;
  TDialogService::Instance().QueueFileAnswer({});
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  EXPECT_FALSE(w.JobRunning());
  EXPECT_EQ(ui->btnStart->text(), QStringLiteral("&Start"));
  // Chosen, the image is written to G, disc at once: the copy's layout is the source's.
  const int dao = ui->cbWriteMethod->findData(2);
  ASSERT_GE(dao, 0);
  ui->cbWriteMethod->setCurrentIndex(dao);
  emit ui->cbWriteMethod->activated(dao);
  TDialogService::Instance().QueueFileAnswer({image});
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  EXPECT_EQ(ui->cbDataPath->text(), image);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the copy of the image did not end";
  EXPECT_EQ(status, 0);
  const std::string source = Exported(*Set, "E", Dir + "/source"), copy = Exported(*Set, "G", Dir + "/copy");
  EXPECT_EQ(copy.size(), source.size());
  EXPECT_TRUE(copy == source);
}

// Profiles: saving the pages under a name, selecting it again applies it, a changed page clears
// the selection, renaming and deleting a user's profile; the name dialog refuses the reserved
// name.
TEST_F(CopyloomWindow, ProfilesSavedAppliedRenamedAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  w.SetViewMode(1, true);
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  ui->edSoftwareReadRetries->setValue(9);
  QString offered;
  TSaveProfileDlg::Exec() = [&](TSaveProfileDlg& d) {
    offered = d.Text();
    d.ui()->edText->setText(QStringLiteral(".current"));
    EXPECT_FALSE(d.ui()->btnOK->isEnabled()) << "the reserved name";
    d.ui()->edText->setText(QStringLiteral("Nine Retries"));
    EXPECT_TRUE(d.ui()->btnOK->isEnabled());
    return static_cast<int>(QDialog::Accepted);
  };
  QTest::mouseClick(ui->btnSaveProfile, Qt::LeftButton);
  EXPECT_EQ(offered, QStringLiteral("New Profile"));
  ASSERT_EQ(w.SelectedProfileName(), QStringLiteral("Nine Retries"));
  auto stored = Settings->CreateProfile(QStringLiteral("Nine Retries"), false);
  stored->Load();
  EXPECT_EQ(stored->ReadRetriesSoftware(), 9);

  // A page changed: no profile is selected any more.
  ui->edSoftwareReadRetries->setValue(4);
  EXPECT_TRUE(w.SelectedProfileName().isEmpty());
  // Selecting it again applies it.
  ui->lvProfiles->setCurrentRow(ui->lvProfiles->row(ui->lvProfiles->findItems(QStringLiteral("Nine Retries"), Qt::MatchExactly).front()));
  EXPECT_EQ(ui->edSoftwareReadRetries->value(), 9);
  EXPECT_EQ(Settings->LastProfile(), QStringLiteral("Nine Retries"));

  TSaveProfileDlg::Exec() = [&](TSaveProfileDlg& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Rename Profile"));
    d.ui()->edText->setText(QStringLiteral("Patient"));
    return static_cast<int>(QDialog::Accepted);
  };
  QTest::mouseClick(ui->btnRenameProfile, Qt::LeftButton);
  EXPECT_EQ(w.ProfileNameList(), QStringList{QStringLiteral("Patient")});
  ui->lvProfiles->setCurrentRow(0);
  QTest::mouseClick(ui->btnDeleteProfile, Qt::LeftButton);
  EXPECT_TRUE(w.ProfileNameList().isEmpty());
  EXPECT_TRUE(Settings->GetProfileNames().empty());
  TSaveProfileDlg::Exec() = nullptr;
}

// "/discimage": the hard disk is the source and the image is asked for at once; cancelling that
// ends the program. The window's place is kept for the next start.
TEST_F(CopyloomWindow, DiscImageStartAndWindowPlacement) {
  LoadHardwareLibrary(0, 1);
  Settings = std::make_unique<TCopySettings>();
  Settings->Load();
  Model = std::make_unique<orv::copier::TCopyModel>();
  TCopyFormOptions options;
  options.DiscImageStart = true;
  TDialogService::Instance().QueueFileAnswer({});  // the open dialog cancelled
  {
    TCDCopyForm form(*Model, *Settings, options);
    EXPECT_TRUE(form.QuitRequested());
    EXPECT_EQ(Model->SourceSelection, Model->HardDisk());
  }
  const QString image = QString::fromStdString(Dir + "/disc.cue");
  orv::test::WriteFileBytes(image.toStdString(), "");
  TDialogService::Instance().QueueFileAnswer({image});
  {
    TCDCopyForm form(*Model, *Settings, options);
    EXPECT_FALSE(form.QuitRequested());
    EXPECT_EQ(form.ui()->cbDataPath->text(), image);
    form.show();
    form.move(40, 30);
    form.resize(form.width(), 520);
    QApplication::processEvents();
    ASSERT_TRUE(form.close());
  }
  EXPECT_EQ(Settings->ImagePath(), QString::fromStdString(Dir));
  options.DiscImageStart = false;
  TCDCopyForm again(*Model, *Settings, options);
  EXPECT_EQ(again.height(), 520);
}

// A run that ended abnormally left registered temporary files: the window offers to delete them
// at its start; No keeps them, Yes deletes them.
TEST_F(CopyloomWindow, LeftoverTemporaryFilesAreOfferedForDeletion) {
  const std::string leftover = CreateTempFile(Dir);
  // A file of a running job (this process's) is not a leftover: nothing is asked about it.
  Open();
  Form.reset();
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
  EXPECT_TRUE(std::filesystem::exists(leftover));
  UnloadHardwareLibrary();
  ASSERT_NO_FATAL_FAILURE(orv::test::ListAsLeftByAnEndedRun({leftover}));
  TDialogService::Instance().QueueAnswer(IDNO);
  Open();
  Form.reset();
  EXPECT_TRUE(std::filesystem::exists(leftover));
  const auto asked = TDialogService::Instance().Requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().Text,
            QStringLiteral("An abnormal program termination has left temporary files.\n\nShall they be deleted now?"));
  UnloadHardwareLibrary();
  TDialogService::Instance().QueueAnswer(IDYES);
  Open();
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// The status bar's device display and the job display's labels.
// The roads a copy takes besides blank recorders, started with the Start button: onto a written
// CD-RW (the overwrite question, Yes erases), with one drive as source and destination (the
// source is read, leaves the drive, the destination disc is asked for), and after a simulation the
// user cancelled (asked whether to write now, Yes writes). Each copy equals the source and ends
// with its Information box.
TEST_F(CopyloomWindow, CopiesOntoARewritableWithOneDriveAndAfterACancelledSimulation) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  if (!Set->FindDrive("G")) Set->AddDrive("G", vd::DriveType::Recorder);
  auto g = Set->FindDrive("G");
  g->ClearFaults();
  g->RemoveMedium();
  g->InsertBlank(vd::MediumKind::CdRw);
  const std::string source = Exported(*Set, "E", Dir + "/source-export");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  QStringList asked;
  std::function<int(const orv::dialogs::TDialogRequest&)> answer;
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    asked << r.Caption + QStringLiteral(": ") + r.Text;
    const int a = answer ? answer(r) : -1;
    return a >= 0 ? a : orv::dialogs::DefaultResultOf(r.Flags);
  });
  int status = -1;
  QObject::connect(&w, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
  auto copy = [&](char from, char to, bool simulate, bool viaDisk = false) {
    status = -1;
    asked.clear();
    w.SelectSourceObject(Drive(Model->SourceTop(), from));
    for (TViewObject* o : Model->DestTop())
      if (auto* d = dynamic_cast<TViewDevice*>(o); d && d->CheckState == orv::copier::csChecked) ClickCheck(d);
    ClickCheck(Drive(Model->DestTop(), to));
    // Disc at once: the copy's layout is the source's, sector for sector.
    const int dao = ui->cbWriteMethod->findData(2);
    ASSERT_GE(dao, 0);
    ui->cbWriteMethod->setCurrentIndex(dao);
    emit ui->cbWriteMethod->activated(dao);
    if (viaDisk) {
      ASSERT_TRUE(ui->cbSaveToHardDisk->isEnabled());
      ui->cbSaveToHardDisk->setChecked(true);
    }
    ui->cbSimulate->setChecked(!simulate);
    ASSERT_TRUE(ui->btnStart->isEnabled());
    QTest::mouseClick(ui->btnStart, Qt::LeftButton);
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return status >= 0; }, 300s)) << "the copy job did not end";
  };
  auto finished = [&] {
    return asked.filter(QStringLiteral("Information: The writing was finished sucessfully.")).size() == 1;
  };

  // A first copy writes the CD-RW; the second finds it written and asks before erasing it.
  ASSERT_NO_FATAL_FAILURE(copy('E', 'G', false));
  ASSERT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << ui->memLog->toPlainText().toStdString();
  answer = [](const orv::dialogs::TDialogRequest& r) {
    return r.Text.startsWith(QStringLiteral("All data on the disc inserted in device")) ? IDYES : -1;
  };
  ASSERT_NO_FATAL_FAILURE(copy('E', 'G', false));
  EXPECT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << ui->memLog->toPlainText().toStdString();
  EXPECT_EQ(asked.filter(QStringLiteral("Write Disc - ")).size(), 1) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(finished()) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Exported(*Set, "G", Dir + "/rw") == source) << "the copy on the erased CD-RW differs from the source";

  // One drive: the source leaves E once it has been read, a blank disc goes in.
  answer = [&](const orv::dialogs::TDialogRequest& r) {
    if (!r.Text.startsWith(QStringLiteral("Please insert the destination Disc"))) return -1;
    Blank(*Set, "E");
    return int(IDRETRY);
  };
  ASSERT_NO_FATAL_FAILURE(copy('E', 'E', false));
  EXPECT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << ui->memLog->toPlainText().toStdString();
  EXPECT_EQ(asked.filter(QStringLiteral("Please insert the destination Disc")).size(), 1) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(finished()) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Exported(*Set, "E", Dir + "/one-drive") == source) << "the one-drive copy differs from the source";

  // A simulation the user cancels (the source read through the hard disk first): asked whether
  // to write now, Yes writes the disc.
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  vd::Fault hold;
  hold.kind = vd::FaultKind::Hold;
  hold.sector = 300;
  g->AddFault(hold);
  QTimer canceller;
  bool cancelled = false;
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    if (cancelled || !std::filesystem::exists(g->Folder() + "/held")) return;
    cancelled = true;
    QTest::mouseClick(ui->btnStart, Qt::LeftButton);   // reads "Cancel" while the job runs
    orv::test::RunCommand({writtendisc::Tool("vdrive"), "fault", "G", "clear"});
  });
  canceller.start(20);
  answer = [](const orv::dialogs::TDialogRequest& r) {
    return r.Text.startsWith(QStringLiteral("The simulation has been canceled.")) ? IDYES : -1;
  };
  ASSERT_NO_FATAL_FAILURE(copy('E', 'G', true, true));
  canceller.stop();
  EXPECT_TRUE(cancelled) << "the simulation never reached the held sector";
  EXPECT_EQ(status, 0) << asked.join(QLatin1Char('\n')).toStdString() << ui->memLog->toPlainText().toStdString();
  EXPECT_EQ(asked.filter(QStringLiteral("Confirmation: The simulation has been canceled.")).size(), 1)
      << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(finished()) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Exported(*Set, "G", Dir + "/after-cancel") == source) << "the copy after the cancelled simulation differs";
}

// "&Load..." on the Processing page: the file's "echo" lines are shown as their boxes, and its
// items fill the list.
TEST_F(CopyloomWindow, LoadedItemsShowTheFilesEchoLines) {
  const std::string file = Dir + "/items.cci";
  orv::test::WriteFileBytes(file, "echo \"Copy with track 2 left out\" 48\r\nskiptrack 2\r\n");
  TCDCopyForm& w = Open();
  QStringList asked;
  QList<unsigned> flags;
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    asked << r.Caption + QStringLiteral(": ") + r.Text;
    flags << (r.Flags & 0xF0u);
    return orv::dialogs::DefaultResultOf(r.Flags);
  });
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(file)});
  QTest::mouseClick(w.ui()->btnLoadItems, Qt::LeftButton);
  EXPECT_EQ(asked, QStringList{QStringLiteral("CD Copy Information: Copy with track 2 left out")});
  EXPECT_EQ(flags, QList<unsigned>{MB_ICONWARNING});
  EXPECT_EQ(w.ui()->lvModification->topLevelItemCount(), 1);
}

// The Processing page: every "&New" kind is made in its dialog (Cancel makes none), "Properties"
// (the button, a double click) edits the selected item in its kind's dialog, a length of 0 keeps
// the dialog open with its message (so does a patch of more than 2049 bytes), a patch's bytes are
// typed in hexadecimal and in ASCII and keep every byte across the views, and "Save &as..." writes what the list shows; "&Load..." of that
// file gives the same list again.
TEST_F(CopyloomWindow, ProcessingItemsMadeAndEditedInTheirDialogs) {
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  w.SetViewMode(1, true);
  ui->pcSettings->setCurrentWidget(ui->tsProcessing);
  QStringList errors;
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    if (r.Flags & MB_ICONERROR) errors << r.Text;
    return orv::dialogs::DefaultResultOf(r.Flags);
  });
  // What the user does in the next item dialog, which runs modally as the program shows it; a
  // step that leaves it open has it cancelled.
  std::function<void(TdpfDataProcess&)> user;
  int dialogs = 0;
  struct ExecReset {
    ~ExecReset() { TdpfDataProcess::Exec() = nullptr; }
  } execReset;
  TdpfDataProcess::Exec() = [&](TdpfDataProcess& d) {
    ++dialogs;
    QTimer::singleShot(0, &d, [&] {
      if (user) user(d);
      if (d.isVisible()) d.reject();
    });
    return d.exec();
  };
  auto type = [](QSpinBox* edit, int value) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::number(value));
  };
  auto ok = [](TdpfDataProcess& d) { QTest::mouseClick(d.ui()->btnOK, Qt::LeftButton); };
  auto rows = [&] {
    QStringList out;
    for (int i = 0; i < ui->lvModification->topLevelItemCount(); ++i)
      out << ui->lvModification->topLevelItem(i)->text(0) + QStringLiteral(" | ") + ui->lvModification->topLevelItem(i)->text(1);
    return out;
  };
  auto newItem = [&](const QString& caption) {
    QTest::mouseClick(ui->btnNew, Qt::LeftButton);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->objectName(), QStringLiteral("pmAddProcessing"));
    for (QAction* a : menu->actions())
      if (a->text() == caption) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        return;
      }
    menu->close();
    FAIL() << "no " << caption.toStdString();
  };
  auto select = [&](int row) {
    ui->lvModification->setCurrentItem(ui->lvModification->topLevelItem(row));
    ASSERT_TRUE(ui->btnProperties->isEnabled());
  };
  EXPECT_FALSE(ui->btnProperties->isEnabled()) << "nothing selected";

  // Exclude: the values start at 0; OK with the length 0 keeps the dialog open on the length.
  user = [&](TdpfDataProcess& d) {
    auto* r = dynamic_cast<TdpRangeForm*>(&d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Data Processing"));
    EXPECT_EQ(d.ui()->edPosition->value(), 0);
    EXPECT_EQ(r->edLength->value(), 0);
    type(d.ui()->edPosition, 100);
    ok(d);
    EXPECT_TRUE(d.isVisible()) << "a length of 0 is refused";
    EXPECT_EQ(d.focusWidget(), r->edLength) << "the length has the dialog's focus";
    type(r->edLength, 20);
    ok(d);
    EXPECT_FALSE(d.isVisible());
  };
  ASSERT_NO_FATAL_FAILURE(newItem(QStringLiteral("&Exclude...")));
  EXPECT_EQ(errors, QStringList{QStringLiteral("Length must be bigger than 0.")});
  EXPECT_EQ(rows(), QStringList{QStringLiteral("Exclude | Position: 100 Length: 20")});
  // Cancelled: no item, no message.
  user = [&](TdpfDataProcess& d) { QTest::mouseClick(d.ui()->btnCancel, Qt::LeftButton); };
  ASSERT_NO_FATAL_FAILURE(newItem(QStringLiteral("&Mark Error...")));
  EXPECT_EQ(rows().size(), 1);
  user = [&](TdpfDataProcess& d) {
    type(d.ui()->edPosition, 50);
    type(dynamic_cast<TdpRangeForm&>(d).edLength, 5);
    ok(d);
  };
  ASSERT_NO_FATAL_FAILURE(newItem(QStringLiteral("&Mark Error...")));

  // Patch: hexadecimal typing takes digits and blanks only ("g" is swallowed, "a" upper-cased);
  // the ASCII view shows the text up to the zero byte and the bytes after it stay.
  user = [&](TdpfDataProcess& d) {
    auto* p = dynamic_cast<TdpPatchForm*>(&d);
    ASSERT_NE(p, nullptr);
    auto* data = p->dataUi();
    EXPECT_TRUE(data->rbViewHex->isChecked());
    type(d.ui()->edPosition, 16);
    type(p->edOffset, 4);
    d.ui()->pcMain->setCurrentIndex(1);
    data->memData->setFocus();
    QTest::keyClicks(data->memData, QStringLiteral("4g1 00424a44"));
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("41 00424A44"));
    EXPECT_EQ(data->lblDataLength->text(), QStringLiteral("5 bytes"));
    QTest::mouseClick(data->rbViewASCII, Qt::LeftButton);
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("A"));
    QTest::mouseClick(data->rbViewHex, Qt::LeftButton);
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("4100424A44"));
    QTest::mouseClick(data->rbViewASCII, Qt::LeftButton);
    data->memData->moveCursor(QTextCursor::End);
    QTest::keyClicks(data->memData, QStringLiteral("z"));
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("Az"));
    EXPECT_EQ(data->lblDataLength->text(), QStringLiteral("6 bytes"));
    QTest::mouseClick(data->rbViewHex, Qt::LeftButton);
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("417A00424A44"));
    ok(d);
  };
  ASSERT_NO_FATAL_FAILURE(newItem(QStringLiteral("&Patch...")));
  user = [&](TdpfDataProcess& d) {
    EXPECT_EQ(d.ui()->lblPosition->text(), QStringLiteral("&Track No:"));
    type(d.ui()->edPosition, 2);
    ok(d);
  };
  ASSERT_NO_FATAL_FAILURE(newItem(QStringLiteral("&Skip Track...")));
  EXPECT_EQ(dialogs, 5);
  EXPECT_EQ(rows(), (QStringList{QStringLiteral("Skip track | Track: 2"),
                                 QStringLiteral("Patch | Position: 16 Offset: 4 Data: 417A00424A44"),
                                 QStringLiteral("Mark Error | Position: 50 Length: 5"),
                                 QStringLiteral("Exclude | Position: 100 Length: 20")}));

  // "Properties": the exclude moved to 5 is sorted to its place and stays selected.
  user = [&](TdpfDataProcess& d) {
    EXPECT_EQ(d.ui()->edPosition->value(), 100);
    EXPECT_EQ(dynamic_cast<TdpRangeForm&>(d).edLength->value(), 20);
    type(d.ui()->edPosition, 5);
    ok(d);
  };
  ASSERT_NO_FATAL_FAILURE(select(3));
  QTest::mouseClick(ui->btnProperties, Qt::LeftButton);
  EXPECT_EQ(rows().at(1), QStringLiteral("Exclude | Position: 5 Length: 20"));
  EXPECT_EQ(ui->lvModification->indexOfTopLevelItem(ui->lvModification->currentItem()), 1);
  // A double click on the mark-error row; a length of 0 is refused here too.
  user = [&](TdpfDataProcess& d) {
    auto& r = dynamic_cast<TdpRangeForm&>(d);
    type(r.edLength, 0);
    ok(d);
    EXPECT_TRUE(d.isVisible());
    type(r.edLength, 7);
    ok(d);
  };
  {
    QTreeWidgetItem* markError = ui->lvModification->topLevelItem(3);
    ui->lvModification->scrollToItem(markError);
    const QPoint at = ui->lvModification->visualItemRect(markError).center();
    QTest::mouseClick(ui->lvModification->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(ui->lvModification->viewport(), Qt::LeftButton, {}, at);
  }
  EXPECT_EQ(errors.size(), 2);
  EXPECT_EQ(rows().at(3), QStringLiteral("Mark Error | Position: 50 Length: 7"));
  // A patch of more than 2049 bytes keeps the dialog open; a cancelled edit changes nothing.
  user = [&](TdpfDataProcess& d) {
    auto& p = dynamic_cast<TdpPatchForm&>(d);
    type(p.edOffset, 9);
    p.dataUi()->memData->setPlainText(QString(2 * 2050, QLatin1Char('1')));
    EXPECT_EQ(p.dataUi()->lblDataLength->text(), QStringLiteral("2050 bytes"));
    ok(d);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), p.dataUi()->memData);
    QTest::mouseClick(d.ui()->btnCancel, Qt::LeftButton);
  };
  ASSERT_NO_FATAL_FAILURE(select(2));
  QTest::mouseClick(ui->btnProperties, Qt::LeftButton);
  EXPECT_EQ(rows().at(2), QStringLiteral("Patch | Position: 16 Offset: 4 Data: 417A00424A44"));
  ASSERT_EQ(errors.size(), 3);
  EXPECT_EQ(errors.back(), QStringLiteral("The data must not be longer than 2049 bytes."));
  // The patch opens in hexadecimal, 20 digits a line.
  user = [&](TdpfDataProcess& d) {
    auto& p = dynamic_cast<TdpPatchForm&>(d);
    auto* data = p.dataUi();
    EXPECT_EQ(p.edOffset->value(), 4);
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("417A00424A44"));
    EXPECT_EQ(data->lblDataLength->text(), QStringLiteral("6 bytes"));
    type(p.edOffset, 8);
    d.ui()->pcMain->setCurrentIndex(1);
    data->memData->setFocus();
    data->memData->moveCursor(QTextCursor::End);
    QTest::keyClicks(data->memData, QStringLiteral("0102030405"));
    QTest::mouseClick(data->rbViewASCII, Qt::LeftButton);
    QTest::mouseClick(data->rbViewHex, Qt::LeftButton);
    EXPECT_EQ(data->memData->toPlainText(), QStringLiteral("417A00424A4401020304\n05"));
    ok(d);
  };
  QTest::mouseClick(ui->btnProperties, Qt::LeftButton);
  user = [&](TdpfDataProcess& d) {
    EXPECT_EQ(d.ui()->edPosition->value(), 2);
    type(d.ui()->edPosition, 3);
    ok(d);
  };
  ASSERT_NO_FATAL_FAILURE(select(0));
  QTest::mouseClick(ui->btnProperties, Qt::LeftButton);
  const QStringList edited{QStringLiteral("Skip track | Track: 3"), QStringLiteral("Exclude | Position: 5 Length: 20"),
                           QStringLiteral("Patch | Position: 16 Offset: 8 Data: 417A00424A440102030405"),
                           QStringLiteral("Mark Error | Position: 50 Length: 7")};
  EXPECT_EQ(rows(), edited);
  // The list's popup menu offers "Properties" as its default.
  QString defaultAction;
  QTimer::singleShot(0, &w, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      if (menu->defaultAction() && menu->defaultAction()->isEnabled()) defaultAction = menu->defaultAction()->text();
      menu->close();
    }
  });
  emit ui->lvModification->customContextMenuRequested(ui->lvModification->visualItemRect(ui->lvModification->topLevelItem(0)).center());
  EXPECT_EQ(defaultAction, QStringLiteral("Properties"));

  // "Save &as..." writes the items as the list shows them; "&Load..." brings them back.
  const QString file = QString::fromStdString(Dir + "/edited.cci");
  TDialogService::Instance().QueueFileAnswer({file});
  QTest::mouseClick(ui->btnSaveItems, Qt::LeftButton);
  const QStringList saved = QString::fromStdString(orv::test::ReadFileBytes(file.toStdString())).split(QStringLiteral("\r\n"));
  ASSERT_GE(saved.size(), 2);
  EXPECT_TRUE(saved.front().startsWith(QLatin1Char(';')));
  EXPECT_EQ(saved.mid(1), (QStringList{QString(), QStringLiteral("skiptrack 3"), QStringLiteral("exclude 5 20"),
                                       QStringLiteral("patch 16 8 417A00424A440102030405"), QStringLiteral("markerror 50 7"),
                                       QString()}));
  ASSERT_NO_FATAL_FAILURE(select(0));
  QTest::mouseClick(ui->btnDeleteItem, Qt::LeftButton);
  EXPECT_EQ(rows().size(), 3);
  TDialogService::Instance().QueueFileAnswer({file});
  QTest::mouseClick(ui->btnLoadItems, Qt::LeftButton);
  EXPECT_EQ(rows(), edited);
  EXPECT_EQ(errors.size(), 3);
}

// Records the title of every operation window as it is shown.
struct OperationWindowsShown : QObject {
  explicit OperationWindowsShown(QStringList& titles) : Titles(titles) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* op = qobject_cast<TOperationStatusForm*>(o); op && !Titles.contains(op->windowTitle())) Titles << op->windowTitle();
    return false;
  }
  QStringList& Titles;
};

// Erase and Determine Capacity from a recorder's menu: each runs in its operation window; the
// erase asks first; a capacity test cancelled in its window ends without a result, a whole one
// offers the media description and its OK puts the measured capacity into the media list.
TEST_F(CopyloomWindow, EraseAndCapacityRunInTheirOperationWindow) {
  if (!Set->FindDrive("G")) Set->AddDrive("G", vd::DriveType::Recorder);
  auto g = Set->FindDrive("G");
  g->ClearFaults();
  g->RemoveMedium();
  g->InsertBlank(vd::MediumKind::CdRw);
  TCDCopyForm& w = Open();
  TViewDevice* view = Drive(Model->DestTop(), 'G');
  ASSERT_NE(view, nullptr);
  QStringList asked;
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    asked << r.Caption + QStringLiteral(": ") + r.Text;
    return r.Text.startsWith(QStringLiteral("All data on the disc will be lost")) ? IDYES : orv::dialogs::DefaultResultOf(r.Flags);
  });
  // The operation windows as they open; `cancel` presses Cancel in the capacity window once the
  // drive holds its simulated write.
  QStringList windows;
  OperationWindowsShown shown(windows);
  qApp->installEventFilter(&shown);
  bool cancel = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* op = qobject_cast<TOperationStatusForm*>(top);
      if (!op || !op->isVisible()) continue;
      if (cancel && std::filesystem::exists(g->Folder() + "/held")) {
        QTest::mouseClick(op->btnCancel, Qt::LeftButton);
        // The held write goes on once the fault is gone from the drive's configuration (another
        // program's change, as the user's tool makes it).
        orv::test::RunCommand({writtendisc::Tool("vdrive"), "fault", "G", "clear"});
        cancel = false;
      }
    }
  });
  watcher.start(20);

  w.RunCommand(view, orv::copier::TCommandId::Erase);
  EXPECT_TRUE(windows.filter(QStringLiteral("Erase disc - ")).size() == 1) << windows.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(asked.filter(QStringLiteral("All data on the disc will be lost")).size() == 1) << asked.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(w.StatusPanel0->text(), QStringLiteral("The disc was erased."));

  // Cancelled while the drive writes: no description is offered, the media list stays as it was.
  g->RemoveMedium();
  g->InsertBlank(vd::MediumKind::CdR);
  TDiscInfo disc{};
  ASSERT_EQ(view->Device->GetDiskInfo(&disc, 0), HW_OK);
  const TMediaDiscInfo key = TMediaDiscInfo::FromDiskInfoRecord(&disc, sizeof disc);
  ASSERT_FALSE(TMediaDataBase().IsKnownMedia(key));
  vd::Fault hold;
  hold.kind = vd::FaultKind::Hold;
  hold.sector = 20000;
  g->AddFault(hold);
  int described = 0;
  QString determined;
  MediaDescDialogExec() = [&](TMediaDescDlg& dlg) {
    ++described;
    determined = dlg.lblDeterminedLength->text();
    return int(QDialog::Accepted);
  };
  cancel = true;
  w.RunCommand(view, orv::copier::TCommandId::Capacity);
  EXPECT_TRUE(windows.contains(QStringLiteral("Determine Capacity"))) << windows.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(cancel) << "the capacity test never reached the held sector";
  EXPECT_EQ(described, 0);
  EXPECT_FALSE(TMediaDataBase().IsKnownMedia(key));

  // A whole test: the description is offered and the capacity lands in the media list.
  g->ClearFaults();
  w.RunCommand(view, orv::copier::TCommandId::Capacity);
  MediaDescDialogExec() = nullptr;
  EXPECT_EQ(described, 1);
  EXPECT_EQ(determined, QStringLiteral("703MB / 79:57 minutes"));
  TMediaInfo info;
  TMediaDataBase().LoadMedia(key, info);
  EXPECT_EQ(info.DeterminedLength, 359849);
  EXPECT_EQ(info.Model, "CD-R 80");
  EXPECT_EQ(w.StatusPanel0->text(), QStringLiteral("The capacity of the disc was saved in the media list."));
}

TEST_F(CopyloomWindow, StatusDisplaysShowWhatTheyAreGiven) {
  TCDCopyForm& w = Open();
  auto* device = w.DeviceDisplay();
  device->SetAnimation(50);
  EXPECT_EQ(device->Maximum, 10);
  device->SetAnimation(0);
  EXPECT_EQ(w.StatusPanel1->value(), 10) << "a stopped animation leaves the bar full";
  device->SetStatusText(QStringLiteral("Elements Initalized"));
  EXPECT_EQ(w.StatusPanel0->text(), QStringLiteral("Elements Initalized"));

  orv::copier::TCopyStatusDisplay display(&w);
  display.MethodText = QStringLiteral("Disc at Once");
  display.SetText(skStatus2, 1, QStringLiteral("Copy 1 of 2"));
  EXPECT_EQ(w.ui()->lblCopies->text(), QStringLiteral("Copy 1 of 2 (Disc at Once)"));
  display.SetTotal(0);
  display.SetTrackTotal(100);
  display.SetProgress(50, 50);
  QApplication::processEvents();
  EXPECT_EQ(w.ui()->lblTrackProgress->text(), QStringLiteral("0%")) << "a job total of 0 changes nothing";
  display.SetTotal(1000);
  display.SetProgress(150, 500);
  QApplication::processEvents();
  EXPECT_EQ(w.ui()->lblTrackProgress->text(), QStringLiteral("100%"));
  EXPECT_EQ(w.ui()->pbTrack->value(), 100);
  EXPECT_EQ(w.ui()->lblTotalProgress->text(), QStringLiteral("50%"));
  // Logged kinds: 0, 1, 3, 4, 5 with the log flag; kind 2 never.
  display.AddText(skProgressNoLog, QStringLiteral("not logged"));
  display.SetText(skStatus, sfLog, QStringLiteral("status"));
  display.SetText(skError, sfLog, QStringLiteral("broken"));
  display.SetText(skStatus2, sfLog, QStringLiteral("copies are never logged"));
  const QStringList lines = orv::copier::TCopyStatusDisplay::LogPageLines(display.Log());
  EXPECT_EQ(lines, (QStringList{QStringLiteral("status"), QString(52, QLatin1Char('-')), QStringLiteral("broken"),
                                QString(52, QLatin1Char('-'))}));
}

// "&About..." on the window's own menu: a right click on a part of the window without a menu of
// its own (a button, the status bar) or the menu key opens it; the about box lists the program,
// the burning program the machine settings name and the hardware library, and takes the suite's
// credits. A tree keeps its own menu.
TEST_F(CopyloomWindow, AboutFromTheWindowsOwnMenu) {
  const std::string burner = Dir + "/burner/discwright";
  std::filesystem::create_directories(Dir + "/burner");
  orv::test::WriteFileBytes(burner, "#!/bin/sh\n");
  {
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Orv\\Discwright", true));
    machine.WriteString("ProgPath", burner);
  }
  struct Cleanup {
    ~Cleanup() {
      TRegistry machine(HKEY_LOCAL_MACHINE);
      if (machine.OpenKey("\\Software\\Orv\\Discwright", false)) machine.DeleteValue("ProgPath");
    }
  } cleanup;
  SourceDisc(*Set, Dir);
  TCDCopyForm& w = Open();
  auto* ui = w.ui();

  // What the user meets: the menu that opens, its entries, and the about box its command opens.
  QString menuName;
  QStringList entries, rows, folders;
  bool credits = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* about = qobject_cast<TAboutDlg*>(QApplication::activeModalWidget())) {
      for (int i = 0; i < about->lvModules->topLevelItemCount(); ++i) {
        rows << about->lvModules->topLevelItem(i)->text(0);
        folders << about->lvModules->topLevelItem(i)->text(3);
      }
      credits = about->findChild<orv::ui::TAboutCredits*>() != nullptr;
      about->accept();
      return;
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    menuName = menu->objectName();
    for (QAction* a : menu->actions()) entries << a->text();
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("&About...")) {
        // Clicked from outside this timer's turn: the box it opens runs its own loop, in which
        // this timer must fire again.
        const QPoint at = menu->actionGeometry(a).center();
        QTimer::singleShot(0, menu, [menu, at] { QTest::mouseClick(menu, Qt::LeftButton, {}, at); });
        return;
      }
    menu->close();
  });
  poll.start();
  // Clicks reach the window as the window system delivers them (a context menu follows a right
  // press there).
  auto rightClick = [&](QWidget* on, QPoint at) {
    const QPoint p = on->mapTo(&w, at);
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, p);
  };
  auto waitForAbout = [&] {
    return orv::test::RunEventsUntil([&] { return !rows.isEmpty() && !QApplication::activeModalWidget(); }, 20s);
  };

  // A right click on the Close button.
  rightClick(ui->btnClose, ui->btnClose->rect().center());
  ASSERT_TRUE(waitForAbout()) << "entries: " << entries.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(menuName, QStringLiteral("pmWindow"));
  EXPECT_EQ(entries, QStringList{QStringLiteral("&About...")});
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Twinmark"), QStringLiteral("Discmark"), QStringLiteral("CD-R Drivers")}));
  ASSERT_EQ(folders.size(), 3);
  EXPECT_EQ(folders[1], QString::fromStdString(Dir + "/burner/"));
  EXPECT_TRUE(credits);

  // A right click on the status bar, and the menu key on the focused "D&etails >>" button.
  for (int road = 0; road < 2; ++road) {
    rows.clear();
    entries.clear();
    if (road == 0) {
      rightClick(w.StatusPanel0, w.StatusPanel0->rect().center());
    } else {
      // The menu key: the window system hands the focused control a context menu request.
      ui->cbDetails->setFocus();
      QTimer::singleShot(0, &w, [ui] {
        const QPoint at = ui->cbDetails->rect().center();
        QContextMenuEvent key(QContextMenuEvent::Keyboard, at, ui->cbDetails->mapToGlobal(at));
        QApplication::sendEvent(ui->cbDetails, &key);
      });
    }
    ASSERT_TRUE(waitForAbout()) << "road " << road;
    EXPECT_EQ(menuName, QStringLiteral("pmWindow")) << "road " << road;
  }

  // The source tree's node keeps the tree's own menu.
  menuName.clear();
  QTreeWidgetItem* node = ui->tvSrc->topLevelItem(0);
  ASSERT_NE(node, nullptr);
  rightClick(ui->tvSrc->viewport(), ui->tvSrc->visualItemRect(node).center());
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !menuName.isEmpty(); }, 20s));
  EXPECT_EQ(menuName, QStringLiteral("pmTreeItem"));
  poll.stop();
}

// The window as a user finds it when it starts: at a first start the first destination that is
// not the source drive is selected and checked, so Start is enabled and "No Simulation" shows the profile's choice
// (simulate first); after a restart the stored destination comes back selected and checked. A
// right click on a destination only picks the node its menu is for: a changer's checked slots
// stay checked and the selection stays where it was.
TEST_F(CopyloomWindow, StartsReadyWithTheStoredDestinationChecked) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  Blank(*Set, "H");
  {
    TCDCopyForm& w = Open();
    auto* ui = w.ui();
    TViewObject* selected = ObjectOf(w, ui->tvDst->currentItem());
    ASSERT_NE(selected, nullptr) << "a destination is selected";
    // The source E is the first recorder too: the first other one is the destination.
    EXPECT_EQ(ObjectOf(w, ui->tvSrc->currentItem()), Drive(Model->SourceTop(), 'E'));
    EXPECT_EQ(selected, Drive(Model->DestTop(), 'G'));
    EXPECT_EQ(selected->CheckState, orv::copier::csChecked);
    EXPECT_EQ(ui->tvDst->currentItem()->checkState(0), Qt::Checked);
    EXPECT_TRUE(ui->btnStart->isEnabled());
    EXPECT_TRUE(ui->cbSimulate->isEnabled());
    EXPECT_FALSE(ui->cbSimulate->isChecked()) << "the profile simulates first";
    // The user picks H by its text and closes the window (the pages are stored).
    QTreeWidget* tree = ui->tvDst;
    const QRect r = tree->visualItemRect(w.DestItem(Drive(Model->DestTop(), 'H')));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
    ASSERT_EQ(Drive(Model->DestTop(), 'H')->CheckState, orv::copier::csChecked);
    w.close();
    Form.reset();
    Model.reset();
    Settings.reset();
    UnloadHardwareLibrary();
  }
  if (!Set->FindChanger("J")) Set->AddChanger("J", 50);
  TCDCopyForm& w = Open(0);
  auto* ui = w.ui();
  TViewDevice* h = Drive(Model->DestTop(), 'H');
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ObjectOf(w, ui->tvDst->currentItem()), h) << "the stored destination is selected";
  EXPECT_EQ(h->CheckState, orv::copier::csChecked) << "and checked";
  EXPECT_EQ(w.DestItem(h)->checkState(0), Qt::Checked);
  EXPECT_TRUE(ui->btnStart->isEnabled());
  EXPECT_FALSE(ui->cbSimulate->isChecked());

  // Two slots of the changer checked by hand; a right click on the changer and on H opens their
  // menus and changes no check mark and no selection.
  orv::copier::TViewJukeBox* box = Model->Changers().at(0);
  auto* magazine1 = box->Child(1);
  ClickCheck(h);
  ClickCheck(magazine1->Child(0));
  ClickCheck(magazine1->Child(1));
  ASSERT_EQ(magazine1->Child(0)->CheckState, orv::copier::csChecked);
  QTreeWidgetItem* current = ui->tvDst->currentItem();
  QStringList menus;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    menus << menu->objectName();
    menu->close();
  });
  poll.start();
  for (TViewObject* target : {static_cast<TViewObject*>(box), static_cast<TViewObject*>(h)}) {
    QTreeWidgetItem* item = w.DestItem(target);
    ASSERT_NE(item, nullptr);
    ui->tvDst->scrollToItem(item);
    const QPoint p = ui->tvDst->viewport()->mapTo(&w, ui->tvDst->visualItemRect(item).center());
    const int before = static_cast<int>(menus.size());
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, p);
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return menus.size() > before; }, 20s));
  }
  poll.stop();
  EXPECT_EQ(menus, (QStringList{QStringLiteral("pmTreeItem"), QStringLiteral("pmTreeItem")}));
  EXPECT_EQ(ui->tvDst->currentItem(), current);
  EXPECT_EQ(magazine1->Child(0)->CheckState, orv::copier::csChecked);
  EXPECT_EQ(magazine1->Child(1)->CheckState, orv::copier::csChecked);
  EXPECT_EQ(h->CheckState, orv::copier::csUnchecked);
}

// A recorder plugged in while the window is open (`vdrive add`) appears in both trees without a
// restart, and the user's choice (source E, destination G checked) stays.
TEST_F(CopyloomWindow, DrivesPluggedInWhileOpenAreListed) {
  ASSERT_NO_FATAL_FAILURE(SourceDisc(*Set, Dir));
  Blank(*Set, "G");
  TCDCopyForm& w = Open();
  auto* ui = w.ui();
  w.SelectSourceObject(Drive(Model->SourceTop(), 'E'));
  w.SelectDestinationObject(Drive(Model->DestTop(), 'G'));
  ASSERT_EQ(Drive(Model->DestTop(), 'K'), nullptr);
  auto r = orv::test::RunCommand({writtendisc::Tool("vdrive"), "add", "K", "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return Drive(Model->DestTop(), 'K') != nullptr; }, 30s))
      << "the new recorder is not listed";
  EXPECT_NE(Drive(Model->SourceTop(), 'K'), nullptr);
  EXPECT_NE(w.DestItem(Drive(Model->DestTop(), 'K')), nullptr);
  TViewDevice* g = Drive(Model->DestTop(), 'G');
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->CheckState, orv::copier::csChecked) << "the checked destination stays checked";
  EXPECT_EQ(ui->tvDst->currentItem(), w.DestItem(g));
  EXPECT_EQ(ui->tvSrc->currentItem(), w.SourceItem(Drive(Model->SourceTop(), 'E')));
  EXPECT_TRUE(ui->btnStart->isEnabled());
}

// A second start of copyloom brings the first one forward and ends with 0.
TEST(CopyloomProgram, SecondStartHandsOverAndEnds) {
  const QString program = QString::fromStdString(writtendisc::Tool("copyloom"));
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  first.setProcessEnvironment(env);
  first.start(program, {});
  ASSERT_TRUE(first.waitForStarted(30000));
  const QString socket = TInstanceChannel::SocketFileName(QStringLiteral("COPYLOOM"));
  const bool listening = orv::test::RunEventsUntil(
      [&] { return QFile::exists(socket) || first.state() == QProcess::NotRunning; }, 60s);
  ASSERT_TRUE(listening && first.state() == QProcess::Running)
      << "the first copyloom did not start listening: " << first.readAllStandardError().toStdString();
  auto second = orv::test::RunCommand({program.toStdString()}, 60);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(30000);
}

}  // namespace
