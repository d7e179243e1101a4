// Renders copyloom's windows to PNG files, to look at their layout:   copyloom_gallery <folder>
// The main window in its three view modes with every settings page and the log page, both
// device trees holding a changer of two magazines, the settings dialog, the profile name dialog
// and the "Destination Media" dialog; on virtual drives of its own.
#include <QApplication>
#include <QSpinBox>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/ui/DialogWindows.h"
#include "base/ui/BoxService.h"
#include "copier/CopyModel.h"
#include "copier/Settings.h"
#include "copier/ui/CDCopyForm.h"
#include "copier/ui/CopyDisplays.h"
#include "copier/ui/ProcessingForms.h"
#include "copier/ui/SaveProfileDlg.h"
#include "copier/ui/SettingsForm.h"
#include "copier/ui/TrackSelDlg.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"
#include "platform/vdrive/VDrive.h"
#include "tests/support/Gallery.h"
#include "ui_CDCopyForm.h"
#include "ui_DataProcessForm.h"

namespace vd = orv::vdrive;

namespace {

// Set once in main, before the first window is built; each later Save writes into this folder.
QString gOut;
bool Save(QWidget* w, const QString& name) { return orv::gallery::SaveWidget(w, gOut, name); }

// Fills the drive set in the folder: blank CD-Rs in E, G and H, an audio disc in reader F, and
// changer J. The folder may hold a set already, so a drive or changer is added only where none is
// found.
void MakeDrives(const QString& folder) {
  auto set = vd::DriveSet::Open(folder.toStdString());
  for (const char* l : {"E", "G", "H"}) {
    if (!set->FindDrive(l)) set->AddDrive(l, vd::DriveType::Recorder);
    // A drive that was already in the set may still hold a disc, so it is emptied before the blank
    // goes in.
    set->FindDrive(l)->RemoveMedium();
    set->FindDrive(l)->InsertBlank(vd::MediumKind::CdR);
  }
  if (!set->FindDrive("F")) set->AddDrive("F", vd::DriveType::Reader);
  // An audio disc in the reader.
  const std::string dir = folder.toStdString();
  // 1500 raw sectors are 20 seconds at 75 sectors a second. Track 2 starts at 00:08:00, which is
  // sector 600, so the tracks get 600 and 900 sectors.
  std::string bytes(2352u * 1500u, '\0');
  // The sector number is added to the pattern: sector 0 begins with 0, sector 1 with (11760 + 1) &
  // 0xFF = 241.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 5 + i / 2352) & 0xFF);
  // Both streams are temporaries, closed at the end of their statement, so the files are complete
  // when the cue sheet is loaded below.
  std::ofstream(dir + "/audio.bin", std::ios::binary) << bytes;
  std::ofstream(dir + "/audio.cue") << "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    INDEX 01 00:08:00\n";
  vd::LoadCueImage(*set->FindDrive("F"), dir + "/audio.cue", true);
  if (!set->FindChanger("J")) set->AddChanger("J", 50);
  auto changer = set->FindChanger("J");
  // Slot indexes start at 0. With 25 slots to a magazine, index 27 is the third slot of the second
  // one, so both magazines hold a disc.
  changer->InsertBlankInSlot(0, vd::MediumKind::CdR);
  changer->InsertBlankInSlot(27, vd::MediumKind::CdR);
}

// Opens every node but "Magazine 2", which is closed so that its slots do not lengthen the tree.
void ExpandAll(QTreeWidget* t) {
  QTreeWidgetItemIterator it(t);
  for (; *it; ++it) (*it)->setExpanded((*it)->text(0) != QStringLiteral("Magazine 2"));
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first and so destroyed last: the folder outlasts the application object and every
  // window.
  QTemporaryDir privateDir;
  // A result of 0 or more ends the program with that exit code; only a negative one goes on.
  if (const int rc = orv::gallery::StartGallery(argc, argv, "copyloom's main window in every view mode and page, its dialogs", privateDir, {"ORV_VDRIVE_DIR"}); rc >= 0) return rc;
  QApplication app(argc, argv);
  SetApplicationTitle(QStringLiteral("Twinmark"));
  orv::dialogs::InstallDialogWindows();
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  // Nothing may wait for a user here.
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  const char* vdir = std::getenv("ORV_VDRIVE_DIR");
  MakeDrives(vdir ? QString::fromLocal8Bit(vdir) : privateDir.filePath(QStringLiteral("vdrives")));
  // Save stands to the left of && throughout, so one failed picture does not stop the later ones;
  // it only turns the exit code into 1.
  bool ok = true;
  try {
    LoadHardwareLibrary(0, 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copyloom_gallery: %s\n", e.what());
    return 1;
  }
  {
    // The form refers to the model and the settings, so it is declared after them and destroyed
    // before them. The block ends before the hardware library is unloaded.
    TCopySettings settings;
    settings.Load();
    for (const char* name : {"Audio CDs", "Games with errors", "Raw image"}) settings.CreateProfile(QString::fromLatin1(name), false)->Save();
    orv::copier::TCopyModel model;
    TCopyFormOptions options;
    options.ChangerFirstDelayMs = 0;
    TCDCopyForm form(model, settings, options);
    form.show();
    // One reading of the changer, so that the slots show their discs.
    for (auto* t : model.StatusThreads()) t->Wake();
    // Waits until each status thread has finished a pass, for ten seconds at most. After that the
    // pictures are taken with whatever the trees show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      bool done = true;
      for (auto* t : model.StatusThreads()) done = done && t->Passes() > 0;
      if (done) break;
    }
    // A few more rounds deliver updates and repaints still queued after the last pass.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* ui = form.ui();
    ExpandAll(ui->tvSrc);
    ExpandAll(ui->tvDst);
    // Source E (the recorder holding the disc), destinations G and H checked.
    for (auto* o : model.SourceTop())
      if (o->Caption.contains(QStringLiteral("E"))) form.SelectSourceObject(o);
    for (auto* o : model.DestTop())
      if (auto* d = dynamic_cast<orv::copier::TViewDevice*>(o); d && (d->Info.DriveLetter == 'G' || d->Info.DriveLetter == 'H'))
        form.ToggleDestination(o);
    form.SetViewMode(0, true);
    ok = Save(&form, QStringLiteral("main-standard")) && ok;
    form.SetViewMode(1, true);
    for (int i = 0; i < ui->pcSettings->count(); ++i) {
      // The window hides pages that do not suit the chosen source and destination; each is made
      // visible here so that it gets its picture.
      ui->pcSettings->setTabVisible(i, true);
      ui->pcSettings->setCurrentIndex(i);
      ok = Save(&form, QStringLiteral("main-details-%1-%2").arg(i).arg(ui->pcSettings->widget(i)->objectName())) && ok;
    }
    // The log page as a job leaves it.
    ui->pcSettings->setCurrentWidget(ui->tsLog);
    form.WriteLogHeaderNow();
    // The first character of each entry is a code, not text to show; LogPageLines turns the
    // entries into the page's lines.
    ui->memLog->appendPlainText(orv::copier::TCopyStatusDisplay::LogPageLines(
                                    {QString(QChar(1)) + QStringLiteral("Preparing writing..."),
                                     QString(QChar(2)) + QStringLiteral("Writing track 1 of 2 track(s)"),
                                     QString(QChar(5)) + QStringLiteral("An example of an error text.")})
                                    .join(QLatin1Char('\n')));
    ok = Save(&form, QStringLiteral("main-details-log")) && ok;
    form.SetViewMode(2, true);
    // No job runs, so the bars and their labels are set by hand and must be kept in agreement.
    ui->pbTrack->setValue(40);
    ui->pbTotal->setValue(20);
    ui->lblTrackProgress->setText(QStringLiteral("40%"));
    ui->lblTotalProgress->setText(QStringLiteral("20%"));
    ui->lblProgress->setText(QStringLiteral("Writing track 1 of 2 track(s)"));
    ui->lblStatus->setText(QStringLiteral("Writing disc"));
    ui->lblCopies->setText(QStringLiteral("Copy 1 of 2 (Disc at Once)"));
    ok = Save(&form, QStringLiteral("main-progress")) && ok;
    form.SetViewMode(0, true);
    // The trees tall, with the first magazine open.
    form.setMinimumHeight(0);
    // A resize cannot go below the minimum height, which is why that was lifted first.
    form.resize(form.width(), 900);
    ok = Save(&form, QStringLiteral("trees-with-changer")) && ok;
  }
  {
    TSettingsForm f;
    ok = Save(&f, QStringLiteral("settings")) && ok;
  }
  {
    TSaveProfileDlg f;
    ok = Save(&f, QStringLiteral("save-profile")) && ok;
  }
  {
    TTrackSelDlg f;
    // The audio tracks need 2 × (4500 + 150 + 152) = 9604 sectors and would fit the 12000 free
    // ones; the data track of 20000 cannot.
    f.Setup({{150, 4500, 0, 2352, 1, false}, {150, 4500, 0, 2352, 1, false}, {0, 20000, 0, 2048, 2, false}}, 30000,
            12000, false, 0);
    ok = Save(&f, QStringLiteral("destination-too-small")) && ok;
  }
  {
    TdpRangeForm f;
    // The position box belongs to the part all processing dialogs share, the length box to the
    // range dialog itself.
    f.ui()->edPosition->setValue(1200);
    f.edLength->setValue(32);
    ok = Save(&f, QStringLiteral("processing-range")) && ok;
  }
  {
    TdpPatchForm f;
    f.ui()->edPosition->setValue(16);
    f.edOffset->setValue(4);
    f.SetData({0x43, 0x44, 0x30, 0x30, 0x31, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF});
    // Page 1 holds the data box, so the bytes set above appear in the picture.
    f.ui()->pcMain->setCurrentIndex(1);
    ok = Save(&f, QStringLiteral("processing-patch-data")) && ok;
  }
  {
    TdpSkipTrackForm f;
    // In this dialog the shared position box takes a track number, not a sector.
    f.ui()->edPosition->setValue(2);
    ok = Save(&f, QStringLiteral("processing-skip-track")) && ok;
  }
  UnloadHardwareLibrary();
  return ok ? 0 : 1;
}
