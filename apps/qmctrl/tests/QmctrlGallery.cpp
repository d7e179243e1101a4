// Renders qmctrl's windows to PNG files, to look at their layout:   qmctrl_gallery <folder>
// The question, repair, directory-reading and progress windows, the format dialog and its
// results, every page of the format and defragment wizards, the drive's Settings page and the
// about box.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstring>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "base/ui/About.h"
#include "base/ui/DialogWindows.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmAbout.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/Wizards.h"
#include "packetwriting/shell/PropPageDlg.h"
#include "packetwriting/ui/tests/FakeQmDrive.h"
#include "tests/support/Gallery.h"

using namespace qm;

// Puts each window into a chosen state by hand and writes it to the output folder as a picture,
// with fake drives standing in for hardware. Each block builds one window or wizard, fills its
// labels and bars with sample values, saves it once per state and destroys it at the closing
// brace. The wizards are mostly moved by setting the page index directly, so the page logic and
// the driver's messages that a real run would bring are called here explicitly. One flag gathers
// the outcome of the saves and becomes the exit code.
int main(int argc, char** argv) {
  QTemporaryDir privateDir;
  // A result of zero or more is the exit code and ends the program here; only a negative one goes
  // on. argv[1] is therefore not read before this check has passed.
  if (const int rc = orv::gallery::StartGallery(argc, argv, "qmctrl's dialogs, wizard pages and about box", privateDir);
      rc >= 0)
    return rc;
  QApplication app(argc, argv);
  orv::dialogs::InstallDialogWindows();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  bool ok = true;
  // SaveWidget stands left of && so that it runs even after an earlier failure. If the third
  // picture fails, the fourth is still written, ok stays false and the program returns 1.
  auto save = [&](QWidget* w, const QString& name) { ok = orv::gallery::SaveWidget(w, out, name) && ok; };

  test::TFakeDrive cdrw;
  test::TFakeDrive dvdram;
  // Indexes count drive letters from A = 0, so 11 is L and the empty drive's 12 is M.
  dvdram.Index = 11;
  dvdram.Ident = QStringLiteral("ORV     DVD-RAM Writer  2.10");
  dvdram.Media = 32;
  dvdram.Class = 0;
  dvdram.Sectors = 2295104;
  test::TFakeDrive empty;
  empty.Index = 12;
  empty.Ident = QStringLiteral("ORV     Reader          1.00");
  empty.Medium = false;
  // The list holds addresses of the locals above and source captures the list by reference, so all
  // of them must outlive the wizards. The CD-RW has to stay first: the defragment wizard's block
  // selects row 0 to get its notice.
  std::vector<IQmDrive*> drives{&cdrw, &dvdram, &empty};
  TDriveSource source = [&] { return drives; };

  {
    TYesNoDlg dlg;
    dlg.lblQuestion->setText(QStringLiteral("Do you want the medium in drive K to be repaired?"));
    dlg.lblInfo->setText(QStringLiteral("The medium inserted in drive K contains errors."));
    save(&dlg, QStringLiteral("yesno-repair"));
  }
  {
    TYesNoDlg dlg;
    dlg.setWindowTitle(QStringLiteral("Eject Disc - Quillmark"));
    dlg.lblQuestion->setText(QStringLiteral("Do you want to finalize the disc now?"));
    dlg.lblInfo->setText(QStringLiteral("You try to eject the disc. If you want to read it on a system without UDF "
                                        "support you have to finalize it."));
    dlg.SetRegistryKey(QStringLiteral("Software\\orv\\quillmark"));
    dlg.SetDefaultNo();
    save(&dlg, QStringLiteral("yesno-eject"));
  }
  {
    TRepairStatusDlg dlg;
    dlg.lblStatus->setText(QStringLiteral("Checking volume structure..."));
    dlg.lblProgress->setText(QStringLiteral("Checking sector 1200 of 295000"));
    dlg.pbRepair->setValue(35);
    save(&dlg, QStringLiteral("repair-status"));
  }
  {
    TRepairResultDlg dlg;
    dlg.lblDiscType->setText(QStringLiteral("CDRW"));
    dlg.lblDiscFormat->setText(QStringLiteral("UDF 1.50"));
    dlg.lblDiscSize->setText(QStringLiteral("576 MB"));
    QLabel* areas[] = {dlg.lblRecognitionSeq, dlg.lblDescSeq, dlg.lblIntDesc, dlg.lblVAT, dlg.lblSpaceBitmap,
                       dlg.lblFilesRepaired};
    // values[i] belongs to areas[i], so the third label gets 0 and the fourth 3. Together they
    // show the texts for 0 to 3; a further label needs an entry in both arrays and a higher loop
    // bound.
    const int values[] = {0, 1, 0, 3, 2, 0};
    for (int i = 0; i < 6; ++i) areas[i]->setText(RepairAreaText(values[i]));
    dlg.lblSectorsLost->setText(QStringLiteral("12"));
    save(&dlg, QStringLiteral("repair-result"));
  }
  {
    TReadDirForm dlg;
    dlg.lblDirectory->setText(QStringLiteral("/Photos/2026/Summer"));
    dlg.lblDirCount->setText(QStringLiteral("14"));
    dlg.lblFileCount->setText(QStringLiteral("1,203"));
    dlg.pbStatus->setValue(40);
    save(&dlg, QStringLiteral("read-directory"));
  }
  {
    TProgressForm dlg;
    dlg.setWindowTitle(QStringLiteral("Prepare disc"));
    dlg.lblProgress->setText(QStringLiteral("Preparing disc..."));
    dlg.pbFinish->setValue(60);
    save(&dlg, QStringLiteral("progress-prepare"));
  }
  {
    TFormatDlg dlg;
    dlg.Drive = &cdrw;
    dlg.edLabel->setText(QStringLiteral("BACKUP"));
    dlg.Prepare();
    save(&dlg, QStringLiteral("format-dialog-cdrw"));
    // This dialog lives until the end of the block, so it is hidden before the second one is
    // shown.
    dlg.hide();
    TFormatDlg ram;
    ram.Drive = &dvdram;
    ram.Prepare();
    save(&ram, QStringLiteral("format-dialog-dvdram"));
  }
  {
    TFormatResDlg dlg;
    dlg.Fill(cdrw);
    save(&dlg, QStringLiteral("format-results"));
  }
  {
    TFormatWizardForm wizard(source);
    save(&wizard, QStringLiteral("format-wizard-welcome"));
    wizard.Next();   // page 0
    save(&wizard, QStringLiteral("format-wizard-0-device"));
    for (int page = 1; page <= 7; ++page) {
      wizard.nbSteps->setCurrentIndex(page);
      // Page 6 gets fixed texts and a bar value below instead of its entry logic, as no format
      // runs here.
      if (page != 6) wizard.Logic.PageEntered(page);
      if (page == 1) wizard.Logic.DiscTypeChoices();
      if (page == 2) wizard.Logic.FormatTypeChoices();
      if (page == 3) wizard.Logic.FileSystemChoices();
      if (page == 6) {
        wizard.lblHeaderTitle->setText(QStringLiteral("Formatting medium"));
        wizard.lblStepDescription->setText(QStringLiteral("The inserted medium is being formatted."));
        wizard.pbFormat->setValue(42);
      }
      // Set after PageEntered(7), so this text is the one in the picture.
      if (page == 7) wizard.lblError->setText(QStringLiteral("No disc inserted."));
      // The object name is put in lower case: page 3 with an object named "Abc" would give
      // "format-wizard-3-abc".
      save(&wizard, QStringLiteral("format-wizard-%1-%2").arg(page).arg(wizard.nbSteps->currentWidget()->objectName().toLower()));
    }
    // The loop jumped over the steps of a real run, so the error code and the drive are set by
    // hand before Finish.
    wizard.Logic.LastError = 0;
    wizard.Logic.Drive = &cdrw;
    wizard.Logic.Finish();   // the figures and "Finish"
    // nbAssistant is the outer stack with the welcome and finish pages; nbSteps holds the numbered
    // steps.
    wizard.nbAssistant->setCurrentIndex(TWizardForm::kFinish);
    save(&wizard, QStringLiteral("format-wizard-finish"));
  }
  {
    TDefragWizardForm wizard(source);
    save(&wizard, QStringLiteral("defrag-wizard-welcome"));
    wizard.Next();
    save(&wizard, QStringLiteral("defrag-wizard-0-device"));
    // The CD-RW cannot be defragmented: the notice shows.
    wizard.lvUFSDevices->setCurrentItem(wizard.lvUFSDevices->topLevelItem(0));
    save(&wizard, QStringLiteral("defrag-wizard-0-not-possible"));
    wizard.nbSteps->setCurrentIndex(1);
    wizard.Logic.PageEntered(1);
    save(&wizard, QStringLiteral("defrag-wizard-1-ready"));
    wizard.nbSteps->setCurrentIndex(2);
    wizard.lblHeaderTitle->setText(QStringLiteral("Defragmenting medium"));
    orv::driver::NotifyMessage m;
    const uint32_t start[] = {12, 400};
    // The payload is raw bytes: two 32-bit values in host byte order, at offsets 0 and 4. The
    // progress message below has the same layout.
    std::memcpy(m.payload, start, 8);
    wizard.DefragStart(m);
    orv::driver::NotifyMessage f;
    // The path starts at offset 0 and the numbers at 260, so a path may have 259 characters plus
    // its terminator. This one takes 20 bytes; strcpy checks no length.
    std::strcpy(reinterpret_cast<char*>(f.payload), "/Videos/holiday.mpg");
    // 73400320 bytes are 70 * 1024 * 1024, that is 70 MB.
    const uint32_t size = 73400320, fragments = 9;
    std::memcpy(f.payload + 260, &size, 4);
    std::memcpy(f.payload + 264, &fragments, 4);
    wizard.DefragFile(f);
    orv::driver::NotifyMessage p;
    const uint32_t progress[] = {4, 150};
    std::memcpy(p.payload, progress, 8);
    wizard.DefragProgress(p);
    save(&wizard, QStringLiteral("defrag-wizard-2-progress"));
    wizard.nbSteps->setCurrentIndex(3);
    wizard.Logic.PageEntered(3);
    save(&wizard, QStringLiteral("defrag-wizard-3-error"));
    wizard.nbAssistant->setCurrentIndex(TWizardForm::kFinish);
    save(&wizard, QStringLiteral("defrag-wizard-finish"));
  }
  {
    // The drive's Settings page (without a daemon: the drive is not served).
    TPropPageDlg page;
    // Index 10 is drive K. The page is given only this number, not the fake drives above.
    page.LoadDrive(10);
    save(&page, QStringLiteral("settings-page"));
  }
  {
    TAboutDlg about;
    FillQuillmarkAbout(about);
    save(&about, QStringLiteral("about"));
  }
  return ok ? 0 : 1;
}
