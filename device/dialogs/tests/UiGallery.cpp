// Renders the shared forms offscreen and saves each as a PNG, to look at their layout:
//   ui_gallery <output folder>
// Runs on the offscreen platform with a private registry unless the caller set one.
#include <QApplication>
#include <QTest>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

#include "DiscDrives.h"
#include "tests/support/FakeDrive.h"
#include "base/ui/CloseSessionDlg.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/ReadTrackDlg.h"
#include "device/periphery/AIWarn.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "platform/registry/Registry.h"
#include "device/dialogs/TrackInfoDlgs.h"
#include "device/HardwareLibrary.h"
#include <QThread>
#include <QStandardPaths>
#include "base/ui/DWRStat.h"
#include "base/settings/DWRSett.h"
#include "base/ui/ExtControls.h"
#include "base/ui/ISOProgressForm.h"
#include "base/ui/OperationStatusForm.h"
#include "base/appsettings/SettingsDlg.h"
#include "base/ui/WriteProgressForm.h"

#include "tests/support/Gallery.h"

namespace {

// Set once in main, before the first Save, which reads it for each picture.
QString gOut;

// Callers collect the result with "ok &=", which does not short-circuit: after a failed picture
// the later ones are still tried, and the failure shows in the exit code.
bool Save(QWidget* w, const QString& name) { return orv::gallery::SaveWidget(w, gOut, name); }

// The drive dialogs over virtual drives with real media (a pressed mixed-mode CD needs
// genisoimage for its data track; without it the drive dialogs are left out, and said so).
bool SaveDriveDialogs(const std::string& folder) {
  const QString genisoimage = QStandardPaths::findExecutable(QStringLiteral("genisoimage"));
  if (genisoimage.isEmpty()) {
    std::printf("FAILED drive dialogs: genisoimage is not installed\n");
    return false;
  }
  bool ok = true;
  // An exception from the media, the library or a form becomes a message and a false result, so
  // main still runs its finalizers and returns 1.
  try {
    discdrives::PrepareMedia(folder, genisoimage.toStdString());
    LoadHardwareLibrary(0, 1);
    GlobalSettings().SetDeveloper(true);
    const std::pair<char, const char*> drives[] = {{'E', "BlankCDR"}, {'G', "AppendableCDRW"}, {'H', "MixedCD"}, {'I', "DVDPlusR"}};
    for (const auto& [letter, name] : drives) {
      // The form is given the bare pointer. The device is declared first and so is released after
      // the form is gone.
      ComPtr<ICDRomDevice> device = discdrives::DeviceOf(letter);
      TSCSIDevicePropForm form(device.Get());
      // The general, writer and settings pages are saved for the first drive only; the disc page
      // is saved for all four, as it differs with the medium.
      if (letter == 'E') {
        ok &= Save(&form, QStringLiteral("SCSIDevicePropForm_General"));
        form.pcProperties->setCurrentWidget(form.tsCDR);
        ok &= Save(&form, QStringLiteral("SCSIDevicePropForm_Writer"));
        form.pcProperties->setCurrentWidget(form.tsSettings);
        ok &= Save(&form, QStringLiteral("SCSIDevicePropForm_Settings"));
      }
      // The page is selected before waiting. qWaitFor keeps the event loop running meanwhile, and
      // both conditions must hold: the reader has stopped and the disc information has arrived.
      form.pcProperties->setCurrentWidget(form.tsCD);
      // The disc page once its reader is done, a minute at most.
      if (!QTest::qWaitFor([&] { return !form.Reading() && form.DiscInfoRead(); }, 60000)) {
        std::printf("FAILED: the disc in %c was not read within a minute\n", letter);
        ok = false;
      }
      // Saved after a timeout too, so the picture shows how far the page got.
      ok &= Save(&form, QStringLiteral("SCSIDevicePropForm_Disc_%1").arg(QString::fromLatin1(name)));
    }
    ComPtr<ICDRomDevice> mixed = discdrives::DeviceOf('H');
    {
      TTrackInfoDlg dlg;
      dlg.FDevice = mixed;
      mixed->GetDiskInfo(&dlg.FDiscInfo, 0);
      ok &= Save(&dlg, QStringLiteral("TrackInfoDlg"));
    }
    // The track's reported kind, not its number, picks the title and the file name. The two tracks
    // must therefore differ in kind, or both would be saved under the same names.
    for (int track : {1, 2}) {
      orv::hw::TTrackInfo info{};
      mixed->GetTrackInfo(track, &info, 0);
      const bool audio = info.TrackKind == tkAudio;
      // The number is padded to two digits, so track 1 is titled "Track 01".
      TPropFormCDTrack form(QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon),
                            audio ? QStringLiteral("Audiotrack") : QStringLiteral("Data Track"),
                            QStringLiteral("Track %1").arg(track, 2, 10, QLatin1Char('0')));
      FillTrackPropForm(form, mixed.Get(), track, info);
      const QString base = QStringLiteral("PropFormCDTrack_%1").arg(audio ? "Audio" : "Data");
      ok &= Save(&form, base + QStringLiteral("_General"));
      for (QWidget* page : {form.DataTrackTabSheet, form.ExtPropTabSheet, form.tsCDText}) {
        // Pages the form does not show for this track are skipped and do not count as failures.
        if (!form.IsPageShown(page)) continue;
        form.pcProperties->setCurrentWidget(page);
        // The file name ends in the tab's title without its spaces, so a tab called "Data Track"
        // would give "_DataTrack". Renaming a tab renames its picture.
        ok &= Save(&form, base + QStringLiteral("_") + form.pcProperties->tabText(form.pcProperties->indexOf(page)).remove(QLatin1Char(' ')));
      }
    }
    {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      // The driver number is kept as text so that one array type holds the whole table; atoi turns
      // it back for WriteInteger.
      const char* const entries[][3] = {{"1", "ORV     CD-RW Recorder", "3"}, {"2", "ORV     DVD+RW Recorder", "4"},
                                        {"3", "PLEXTOR PX-W4012A", "7"}, {"4", "YAMAHA  CRW-F1", "8"}};
      for (const auto& e : entries) {
        reg.OpenKey(std::string(kWriterKey) + "\\" + e[0], true);
        reg.WriteString("ID", e[1]);
        reg.WriteInteger("Driver", std::atoi(e[2]));
        reg.CloseKey();
      }
      TDriveSelForm form;
      form.FDevice = discdrives::DeviceOf('E');
      ok &= Save(&form, QStringLiteral("DriveSelForm"));
    }
    {
      TMediaDescDlg dlg;
      // This dialog is filled by hand through its widgets, with no drive behind it.
      dlg.lblDefaultLength->setText(MediaLengthText(359849));
      dlg.lblDeterminedLength->setText(MediaLengthText(361349));
      dlg.edManufacturer->setText(QStringLiteral("Ritek Co."));
      dlg.edModel->setText(QStringLiteral("CD-R 80"));
      ok &= Save(&dlg, QStringLiteral("MediaDescDlg"));
    }
    UnloadHardwareLibrary();
  } catch (const std::exception& e) {
    std::printf("FAILED drive dialogs: %s\n", e.what());
    return false;
  }
  return ok;
}

}  // namespace

// Builds the forms one after another, each in its own block so that it is destroyed before the
// next one is made. The private folder is declared first and is therefore removed last, after the
// forms and the application.
int main(int argc, char** argv) {
  QTemporaryDir privateDir;
  // A result of zero or more ends the program with that exit code; a negative one means go on.
  if (const int rc = orv::gallery::StartGallery(argc, argv, "the device dialogs and shared windows", privateDir); rc >= 0) return rc;
  // The virtual drives always live in the private folder: the gallery puts media into them.
  setenv("ORV_VDRIVE_DIR", qPrintable(privateDir.filePath(QStringLiteral("vdrives"))), 1);
  // Qt chooses its platform when the application object is made, so the environment has to be
  // ready before this line.
  QApplication app(argc, argv);
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);
  bool ok = true;

  {
    TWriteProgressForm form;
    form.setWindowTitle(QStringLiteral("Writing Track 2 of 12 - 43%"));
    // The bars and the labels are set separately, so their numbers are chosen to agree: 120000 of
    // 180000 is 66%, 143000 of 330000 is 43%, and at 2048 bytes a sector the latter two are 279.30
    // MB and 644.53 MB.
    form.SetTrackMax(180000);
    form.SetTrackPosition(120000);
    form.SetTotalMax(330000);
    form.SetTotalPosition(143000);
    form.lblTrackProgress->setText(QStringLiteral("66%"));
    form.lblTotalProgress->setText(QStringLiteral("43%"));
    form.lblProgress->setText(QStringLiteral("279.30 MB of 644.53 MB written"));
    form.lblStatus->setText(QStringLiteral("Writing track 2 (Mode 1) at 24x speed"));
    form.lblStatus2->setText(QStringLiteral("Buffer: 98%"));
    form.lblTimeRemaining->setText(QStringLiteral("Time remaining: 02:41"));
    ok &= Save(&form, QStringLiteral("WriteProgressForm"));
  }
  {
    TOperationStatusForm form(nullptr);
    form.setWindowTitle(QStringLiteral("Closing session"));
    form.SetOptions(TOperationStatusForm::opCancel | TOperationStatusForm::opProgress |
                    TOperationStatusForm::opPercent);
    form.SetIcon(2, QStringLiteral("1000"));
    form.SetStatusText(QStringLiteral("Closing the session on the recorder. This may take a few minutes."));
    form.SetMax(100);
    form.SetPosition(42);
    ok &= Save(&form, QStringLiteral("OperationStatusForm"));
  }
  {
    TISOProgressForm form;
    form.InformationLabel->setText(QStringLiteral("Creating the image file of the data track"));
    form.ProgressLabel->setText(QStringLiteral("Adding file:\n/home/user/Music/Album/01 - Opening.wav"));
    form.PositionLabel->setText(QStringLiteral("120.50 MB of 600.00 MB"));
    form.AbortLabel->setText(QStringLiteral("Press Cancel to abort."));
    // The bar takes whole numbers, so the label's 120.50 of 600.00 MB becomes 120 of 600.
    form.SetMax(600);
    form.SetPosition(120);
    ok &= Save(&form, QStringLiteral("ISOProgressForm"));
  }
  {
    TCloseSessionDlg dlg;
    ok &= Save(&dlg, QStringLiteral("CloseSessionDlg"));
  }
  {
    // The status window is a shared one reached through functions, not a local form, so it has to
    // be saved between showing and hiding it.
    ShowStatusWindow(QStringLiteral("Reading the disc contents..."), QStringLiteral("Please wait"),
                     QStringLiteral("1000"));
    ok &= Save(StatusWindow(), QStringLiteral("StatusForm"));
    HideStatusWindow();
  }
  {
    QWidget panel;
    panel.resize(420, 100);
    // The panel owns the three charts and deletes them. Their values cover more than half, a small
    // slice and the full circle.
    auto* pie = new TChart3DPie(&panel);
    pie->move(10, 10);
    pie->SetValue(60);
    auto* pie2 = new TChart3DPie(&panel);
    pie2->move(150, 10);
    pie2->SetValue(15);
    auto* pie3 = new TChart3DPie(&panel);
    pie3->move(290, 10);
    pie3->SetValue(100);
    ok &= Save(&panel, QStringLiteral("Chart3DPie"));
  }
  {
    TSettingsDlg dlg;
    // Both widgets are looked up by object name and used at once, so these names must match the
    // ones the dialog sets.
    dlg.findChild<QLabel*>(QStringLiteral("lblWaveEditPath"))->setText(QStringLiteral("/usr/bin/audacity"));
    auto* pages = dlg.findChild<QTabWidget*>(QStringLiteral("PageControl"));
    const char* names[] = {"SettingsDlg_General", "SettingsDlg_Audio", "SettingsDlg_VirusScan",
                           "SettingsDlg_Paths"};
    // Bounded by the pages and by the four names: a further page would not be saved until it gets
    // a name here.
    for (int i = 0; i < pages->count() && i < 4; ++i) {
      pages->setCurrentIndex(i);
      ok &= Save(&dlg, QString::fromLatin1(names[i]));
    }
  }
  {
    ComPtr<TFakeHardwareList> list(new TFakeHardwareList);
    // The cast picks the interface through which the drive becomes an IUnknown; a class with
    // several interface bases could not be converted directly without ambiguity.
    list->Items = {ComPtr<IUnknown>(static_cast<ICDRDevice*>(new TFakeDrive("ORV  CD-RW  Recorder 0", false))),
                   ComPtr<IUnknown>(static_cast<ICDRDevice*>(new TFakeDrive("ORV  DVD-ROM Reader 1", true)))};
    TQueryCDDlg dlg(list.Get());
    ok &= Save(&dlg, QStringLiteral("QueryCDDlg"));
  }
  {
    TSlotStatusDlg dlg;
    dlg.ShowSlots({1, 2, 3, 4, 0, 129});
    ok &= Save(&dlg, QStringLiteral("SlotStatusDlg"));
  }
  {
    TPropForm form(QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon), QStringLiteral("Audio track"),
                   QStringLiteral("Track 01 - Opening"));
    ok &= Save(&form, QStringLiteral("PropForm"));
  }
  {
    TReadTrackDialog dlg;
    dlg.setNameFilters({QStringLiteral("Wave files (*.wav)"), QStringLiteral("MP3 files (*.mp3)")});
    dlg.setDirectory(gOut);
    dlg.selectFile(QStringLiteral("Track 02.wav"));
    dlg.Panel->SetTrackLength(18000);
    dlg.Panel->SetTimeMode(true);
    dlg.Panel->SetLength(18000);
    // The new begin keeps the end at 18000, so the length drops to 17250. In time mode the fields
    // read 00:10.00, 03:50.00 and 04:00.00.
    dlg.Panel->SetStartPosition(750);
    ok &= Save(&dlg, QStringLiteral("ReadTrackDialog"));
  }
  {
    TAutoInsertDlg dlg;
    dlg.cbAutoInsert->setChecked(true);
    ok &= Save(&dlg, QStringLiteral("AutoInsertDlg"));
  }
  // Its result joins the others, so a missing genisoimage also makes the exit code 1, though the
  // pictures above are already saved.
  ok &= SaveDriveDialogs(privateDir.filePath(QStringLiteral("media")).toStdString());
  // Runs after the forms above are destroyed, and also when a picture failed.
  FinalizeWizardSettings();
  FinalizeGlobalSettings();
  return ok ? 0 : 1;
}
