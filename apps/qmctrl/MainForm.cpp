/*
 * Turns what the drives' driver reports, and what another start of the program hands over, into
 * windows, message boxes and log lines. A finalize run passes through several handlers: reading
 * the folders opens one window, the start of finalizing closes it, and a progress window then
 * stays until the end is reported. These windows are kept in members that are null while there is
 * none, and handlers test them because a report can come without its window. Some handlers wait in
 * a nested event loop, so other events can arrive before they return. Changes to the drives
 * rebuild the Send To entries, at once or queued.
 */
#include "apps/qmctrl/MainForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "base/vclutil/VCLUtil.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/Wizards.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"

namespace qmctrl {

using namespace qm;
using orv::dialogs::TDialogService;

namespace {

constexpr char kStarterKey[] = "Software\\ORV\\starter";
constexpr char kEjectQuestionKey[] = "Software\\orv\\quillmark";

// Offsets count from the start of the whole message, whose payload begins at byte 8, so offset 10
// reads payload bytes 2 and 3. An offset below 8 would reach in front of the payload. The copy
// avoids a misaligned read.
uint16_t U16At(const orv::driver::NotifyMessage& m, int offset) {
  uint16_t v = 0;
  std::memcpy(&v, m.payload + (offset - 8), 2);
  return v;
}

// Counts offsets as U16At does: offset 268 reads payload bytes 260 to 263.
uint32_t U32At(const orv::driver::NotifyMessage& m, int offset) {
  uint32_t v = 0;
  std::memcpy(&v, m.payload + (offset - 8), 4);
  return v;
}

int Box(const QString& text, unsigned flags) {
  return TDialogService::Instance().MessageBox(nullptr, text, ProductName(), flags);
}

}  // namespace

// Either source may be left unset: the users of both test them first, and then find no drives.
// MountOf gets a default here that can be replaced later.
TMainForm::TMainForm(TDriveSource drives, std::function<IQmDrive*(int)> findDrive, QObject* parent)
    : QObject(parent), FDrives(std::move(drives)), FFindDrive(std::move(findDrive)) {
  setObjectName(QStringLiteral("TMainForm"));
  // Where the drive's own daemon serves it, as the client asks it: the machine's mount table may
  // name another daemon's mount of the same letter (another user's, a test's).
  MountOf = [](int driveIndex) {
    // Looked up anew on each call rather than kept. A drive that is not listed gives an empty
    // path, which BuildShortcuts counts as a drive without a mount.
    TQMDevice* d = TDeviceList::Instance().Find(static_cast<uint8_t>(driveIndex));
    return d ? d->MountPoint() : std::string();
  };
}

// The windows are made without a parent, so nothing else frees them; deleting a null pointer does
// nothing.
TMainForm::~TMainForm() {
  delete FReadDir;
  delete FProgress;
  delete FRepairStatus;
  FRepairStatus = nullptr;
}

void TMainForm::Say(const QString& text) {
  if (Log)
    Log(text);
  else
    std::fprintf(stderr, "qmctrl: %s\n", qPrintable(text));
}

void TMainForm::BuildShortcuts() {
  // Cleared before the work starts: a direct call thereby also settles a queued rebuild, and a
  // change reported while the entries are made can queue a new one.
  FShortcutsQueued = false;
  FWithoutMount = 0;
  const auto mountOf = [this](int driveIndex) {
    std::string mount = MountOf ? MountOf(driveIndex) : std::string();
    // Remembers the drive as a bit by its index, so drive D: (index 3) sets 0x8. The remainder
    // keeps the shift within the 32 bits. The mount watch reads this mask to know which drives
    // still need an entry.
    if (mount.empty()) FWithoutMount |= 1u << (driveIndex % 32);
    return mount;
  };
  const auto made = BuildSendToEntries(ShortcutFolders, FDrives ? FDrives() : std::vector<IQmDrive*>(), mountOf,
                                       [this](const QString& text) { Say(text); });
  QStringList names;
  for (const auto& e : made) names << e.Name;
  Say(QStringLiteral("Send To entries: %1").arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
}

// Joins a burst of changes into one rebuild: the first call queues it for the next turn of the
// event loop, later ones find the flag set. If BuildShortcuts ran directly in between, the flag is
// clear and the timer does nothing.
void TMainForm::ShortcutsChanged() {
  if (FShortcutsQueued) return;
  FShortcutsQueued = true;
  QTimer::singleShot(0, this, [this] {
    if (FShortcutsQueued) BuildShortcuts();
  });
}

// Bit n of the mask stands for drive index n, so 0x18 means D: and E:. Bits 0 and 1 (A: and B:)
// and those above 25 are passed over. The entries are rebuilt once, after the last drive, so that
// they show the list as it then is.
void TMainForm::DeviceChange(bool arrival, uint32_t unitMask) {
  for (int index = 2; index < 26; ++index) {
    if (!(unitMask & (1u << index))) continue;
    if (arrival) {
      if (AddDrive) AddDrive(index);
    } else if (CheckDrive) {
      CheckDrive(index);
    }
  }
  BuildShortcuts();
}

// Returns whether the message was understood, not whether it had an effect: a command line without
// an argument is accepted and does nothing.
bool TMainForm::HandOver(const QByteArray& message) {
  const TInstanceMessage m = ParseInstanceMessage(message);
  switch (m.Kind) {
    case TInstanceMessage::TKind::CommandLine: {
      QString rest = m.CommandLine;
      // The first token is the program's own name and is dropped; the second is the command, and
      // whatever follows it is not looked at.
      const QString program = NextToken(rest);
      if (!program.isEmpty()) {
        const QString argument = NextToken(rest);
        if (!argument.isEmpty()) HandleCommand(argument);
      }
      return true;
    }
    case TInstanceMessage::TKind::Udf:
      return HandleUdfMessage(m.WParam, m.DriveIndex);
    default:
      Say(QStringLiteral("a message that is neither a command line nor a drive request was refused"));
      return false;
  }
}

void TMainForm::HandleCommand(const QString& argument) {
  switch (CommandOf(argument)) {
    case TCommand::Format:
      // A wizard that is already visible is left alone, since starting it over would throw away
      // the user's place in it.
      if (FormatWizard && !FormatWizard->isVisible()) FormatWizard->ShowFromStart();
      break;
    case TCommand::Defrag:
      if (DefragWizard && !DefragWizard->isVisible()) DefragWizard->ShowFromStart();
      break;
    case TCommand::Scan:
      break;
    case TCommand::Exit:
      if (Quit) Quit();
      break;
    case TCommand::Autostart: {
      TRegistry reg(HKEY_CURRENT_USER);
      // The setting is flipped only where it already exists; without the value the command changes
      // nothing.
      if (reg.OpenKey(kStarterKey, true) && reg.ValueExists("AutoStart")) {
        bool on = false;
        try {
          on = reg.ReadBool("AutoStart");
        } catch (const std::exception&) {
          // A value that cannot be read as a boolean counts as off, so the write below turns it
          // on.
          on = false;
        }
        reg.WriteBool("AutoStart", !on);
        Say(QStringLiteral("the starter's autostart is now %1").arg(on ? QStringLiteral("off") : QStringLiteral("on")));
      }
      break;
    }
    case TCommand::Unknown:
      Say(QStringLiteral("unknown command \"%1\" ignored").arg(argument));
      break;
  }
}

// True means that the request code is known, even when the drive is missing or the user declines;
// only an unknown code gives false.
bool TMainForm::HandleUdfMessage(int wParam, int driveIndex) {
  switch (wParam) {
    case kUdfFormat: {
      // The dialog below runs its own event loop, in which a second request can arrive. FFormatDlg
      // points to the local dialog meanwhile and marks it as open; it has to be cleared before
      // that dialog goes out of scope.
      if (FFormatDlg) return true;   // one format dialog at a time
      TFormatDlg dlg;
      FFormatDlg = &dlg;
      dlg.Results = FormatResults;
      IQmDrive* drive = FFindDrive ? FFindDrive(driveIndex) : nullptr;
      if (drive) {
        dlg.Drive = drive;
        dlg.edLabel->setText(drive->VolumeLabel().left(11));
        dlg.setWindowFlag(Qt::WindowStaysOnTopHint);
        dlg.exec();
      } else {
        Say(QStringLiteral("drive %1: is not served by orvqm; nothing to format").arg(QChar('A' + driveIndex)));
      }
      FFormatDlg = nullptr;
      return true;
    }
    // Both requests take the same path; they differ only in the question asked before the job
    // starts.
    case kUdfFinalizeAsk:
    case kUdfFinalizeNow: {
      IQmDrive* drive = FFindDrive ? FFindDrive(driveIndex) : nullptr;
      if (!drive) {
        Say(QStringLiteral("drive %1: is not served by orvqm; nothing to finalize").arg(QChar('A' + driveIndex)));
        return true;
      }
      drive->RefreshMedium(false);
      if (drive->IsWriteProtected()) {
        Box(tr("The inserted medium is write-protected."), MB_OK | MB_ICONERROR | MB_TOPMOST);
        return true;
      }
      if (wParam == kUdfFinalizeAsk &&
          Box(tr("Finalizing a disc makes it readable in most disc drives.\n\r\n\rDo you want to finalize the "
                 "inserted disc?"),
              MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) != IDYES) {
        Say(QStringLiteral("drive %1: finalize not wanted; the disc stays open").arg(drive->Letter()));
        return true;
      }
      QString error;
      std::unique_ptr<IQmJob> job = drive->StartFinalize(&error);
      if (!job) {
        Box(error.isEmpty() ? tr("An error occured while finalizing the medium.") : error, MB_OK | MB_ICONERROR);
        return true;
      }
      // Events are served while the job runs, so the driver's reports can still open and update
      // the reading and progress windows.
      PumpUntil([&] { return job->Finished(); });
      // The job goes first: freeing it waits for its thread and serves that thread's last
      // synchronised calls, which may still open a progress window. CloseProgress then removes
      // what is left.
      job.reset();
      CloseProgress();
      return true;
    }
    // Accepted without any action, so the sender is not told that the request was refused.
    case 3:
    case 4:
      return true;
    default:
      return false;
  }
}

void TMainForm::RepairOffer(IQmDrive& drive, bool& accept) {
  TYesNoDlg dlg;
  dlg.lblQuestion->setText(tr("Do you want the medium in drive %1 to be repaired?").arg(drive.Letter()));
  dlg.lblInfo->setText(tr("The medium inserted in drive %1 contains errors.").arg(drive.Letter()));
  Say(QStringLiteral("drive %1: the medium contains errors; asking whether to repair it").arg(drive.Letter()));
  accept = dlg.Ask() == QDialog::Accepted;
  Say(QStringLiteral("drive %1: %2").arg(drive.Letter(), accept ? QStringLiteral("repairing the medium")
                                                                 : QStringLiteral("the medium is not repaired")));
  if (!accept) return;
  // A status window left from an earlier repair is replaced, so there is at most one.
  delete FRepairStatus;
  FRepairStatus = nullptr;
  FRepairStatus = new TRepairStatusDlg;
  // The cancel handler outlives this call, so it holds the drive's address; the drive object must
  // exist for as long as the status window does.
  IQmDrive* d = &drive;
  FRepairStatus->OnCancel = [d] { d->CancelOperation(); };
  FRepairStatus->show();
}

void TMainForm::RepairProgress(IQmDrive&, const orv::driver::NotifyMessage& m) {
  // No status window means that the repair was not accepted here or has already ended; the report
  // is dropped.
  if (!FRepairStatus) return;
  FRepairStatus->pbRepair->setValue(U16At(m, 10));
  switch (U16At(m, 8)) {
    case 0: FRepairStatus->lblStatus->setText(tr("Checking recognition sequence...")); break;
    case 1: FRepairStatus->lblStatus->setText(tr("Checking volume structure...")); break;
    default: FRepairStatus->lblStatus->setText(tr("Checking file structure...")); break;
  }
  FRepairStatus->lblProgress->setText(tr("Checking sector %1 of %2").arg(U32At(m, 12)).arg(U32At(m, 16)));
}

void TMainForm::RepairResult(IQmDrive& drive, const orv::driver::RepairVolumeRecord& r) {
  if (!FRepairStatus) return;
  FRepairStatus->hide();
  delete FRepairStatus;
  FRepairStatus = nullptr;
  TRepairResultDlg dlg;
  dlg.lblDiscType->setText(drive.MediumName());
  const uint16_t rev = drive.UdfRevision();
  // The revision holds its major part in the high byte and its minor part as two hexadecimal
  // digits in the low byte: 0x0150 gives "UDF 1.50" and 0x0201 gives "UDF 2.01". Printed as
  // decimal, 0x50 would read 80. Without the 0x8 flag the medium's name stands in for the format.
  dlg.lblDiscFormat->setText((drive.MediumFlags() & 0x8)
                                 ? QStringLiteral("UDF %1.%2").arg(rev >> 8).arg(rev & 0xFF, 2, 16, QLatin1Char('0'))
                                 : drive.MediumName());
  // The capacity counts units of 2 KB, so 2295104 of them make 4482 MB, rounded down. It is
  // widened to 64 bits first because doubling could overflow 32.
  dlg.lblDiscSize->setText(tr("%1 MB").arg(QLocale().toString(static_cast<qint64>(drive.Capacity()) * 2 / 1024)));
  // Six result bytes, one per area, start at byte 24 of the record. The labels below must stay in
  // the order of these bytes.
  const uint8_t* areas = reinterpret_cast<const uint8_t*>(&r) + 24;
  QLabel* labels[] = {dlg.lblRecognitionSeq, dlg.lblDescSeq, dlg.lblIntDesc, dlg.lblVAT, dlg.lblSpaceBitmap,
                      dlg.lblFilesRepaired};
  for (int i = 0; i < 6; ++i) labels[i]->setText(RepairAreaText(areas[i]));
  dlg.lblSectorsLost->setText(QString::number(r.sectorsLost));
  Say(QStringLiteral("drive %1: repair ended; virtual allocation table: %2, sectors lost: %3")
          .arg(drive.Letter(), dlg.lblVAT->text(), dlg.lblSectorsLost->text()));
  // A hook, when set, takes the dialog instead of showing it, so nothing waits for a user.
  if (TFormatResDlg::ExecHook())
    TFormatResDlg::ExecHook()(dlg);
  else
    dlg.exec();
}

void TMainForm::ReadDirStart(IQmDrive&) {
  if (!FReadDir) FReadDir = new TReadDirForm;
  FReadDir->Start();
  FReadDir->show();
  orv::BringWindowToFront(FReadDir);
}

void TMainForm::ReadDirProgress(IQmDrive&, const orv::driver::NotifyMessage& m) {
  if (!FReadDir) return;
  const char* name = reinterpret_cast<const char*>(m.payload);
  // The name field is 260 bytes long and may be filled without a closing zero, so the length is
  // bounded. The two counts follow directly behind it, at message offsets 268 and 272.
  FReadDir->lblDirectory->setText(QString::fromUtf8(name, static_cast<qsizetype>(strnlen(name, 260))));
  FReadDir->lblDirCount->setText(QLocale().toString(static_cast<qint64>(U32At(m, 268))));
  FReadDir->lblFileCount->setText(QLocale().toString(static_cast<qint64>(U32At(m, 272))));
}

// Ends the folder reading: the totals are logged from the labels before the window holding them is
// deleted. Without a reading window it does nothing, which lets FinalizeEnd call it in every case.
void TMainForm::FinalizeStart(IQmDrive& drive) {
  if (!FReadDir) return;
  Say(QStringLiteral("drive %1: folders read: %2, files: %3")
          .arg(drive.Letter(), FReadDir->lblDirCount->text(), FReadDir->lblFileCount->text()));
  FReadDir->Stop();
  FReadDir->hide();
  delete FReadDir;
  FReadDir = nullptr;
}

void TMainForm::FinalizeProgress(IQmDrive& drive) {
  // Drops a progress window that is still open, whose pointer would otherwise be overwritten and
  // the window leaked.
  CloseProgress();
  FProgress = new TProgressForm;
  FProgress->lblProgress->setText(tr("Finalizing medium..."));
  FProgress->setWindowTitle(tr("Finalize medium - %1").arg(ProductName()));
  const int m = drive.MediaTypeCode();
  // The timer's interval in milliseconds depends on the medium: 100 for media type codes 32 and
  // 33, 3600 for others.
  FProgress->Timer1->setInterval(m == 32 || m == 33 ? 100 : 3600);
  FProgress->show();
  QThread::msleep(200);
  orv::BringWindowToFront(FProgress);
  FProgress->Start();
  Say(QStringLiteral("drive %1: finalizing the medium").arg(drive.Letter()));
}

void TMainForm::FinalizeEnd(IQmDrive& drive, uint32_t error) {
  FinalizeStart(drive);   // a run that ended while the directory was read leaves no reading window
  CloseProgress();
  ShortcutsChanged();     // a closed write-once disc takes no more files
  Say(QStringLiteral("drive %1: finalize %2").arg(drive.Letter(), error ? QStringLiteral("failed (%1)").arg(error)
                                                                         : QStringLiteral("done")));
  // The box comes last because it waits for an answer; by then the windows are closed and the
  // rebuild is queued.
  Box(error ? tr("An error occured while finalizing the medium.") : tr("The medium has been finalized."),
      MB_OK | MB_ICONINFORMATION);
}

// May be called repeatedly: one finalize run reaches it from FinalizeEnd and again from
// HandleUdfMessage.
void TMainForm::CloseProgress() {
  if (!FProgress) return;
  FProgress->hide();
  delete FProgress;
  FProgress = nullptr;
}

// Formats a blank medium and returns only when the job has ended, serving events meanwhile. The
// progress window is shown and painted first, so the user sees it before the work starts.
void TMainForm::PrepareDisc(IQmDrive& drive) {
  Say(QStringLiteral("drive %1: a blank medium is written; preparing it").arg(drive.Letter()));
  CloseProgress();
  FProgress = new TProgressForm;
  FProgress->lblProgress->setText(tr("Preparing disc..."));
  FProgress->setWindowTitle(tr("Prepare disc"));
  FProgress->Timer1->setInterval(95);
  FProgress->show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  orv::BringWindowToFront(FProgress);
  FProgress->Start();
  QCoreApplication::processEvents();

  TFormatOrder order;
  order.Label = drive.VolumeLabel();
  order.Erase = 0;
  order.Physical = 0;
  // The file system is written the way the medium is recorded: incrementally (with a virtual
  // allocation table) on write-once media, in packets on rewritable ones, whose volume the
  // driver lays out only as their class says.
  drive.RefreshMedium(false);
  order.Kind = drive.VolumeClass() == 3 ? 1 : 0;
  // Revision 1.50, in the same coding that RepairResult takes apart.
  order.UdfRevision = 0x0150;
  order.Check = false;
  order.ReleaseAfter = false;
  QString error;
  int lastCode = 0;
  // The status callback writes to the local lastCode, so the job must not outlive this call. When
  // no job could be started, the reason is in error.
  std::unique_ptr<IQmJob> job =
      drive.StartFormat(order, [&lastCode](int code, int, int) { lastCode = code; }, &error);
  // Starts as a failure, so a job that never started is reported like one that failed.
  int result = 1;
  if (job) {
    PumpUntil([&] { return job->Finished(); });
    result = job->Result();
  }
  // Tested again because events were served during the wait, and one of them may have closed the
  // window.
  if (FProgress) FProgress->Complete();
  // The reason given at the start goes first; a job that started and then failed is explained by
  // the last status code it reported.
  const QString why = result == 0 ? QString() : !error.isEmpty() ? error : FormatFailureText(lastCode, drive.Letter());
  Say(QStringLiteral("drive %1: preparing the blank medium %2")
          .arg(drive.Letter(), result == 0 ? QStringLiteral("done") : QStringLiteral("failed: ") + why));
  if (result != 0) Box(why, MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  job.reset();
  CloseProgress();
}

void TMainForm::EjectWhileWriting(IQmDrive& drive, bool& eject) {
  Say(QStringLiteral("drive %1: eject pressed while data is written; asking").arg(drive.Letter()));
  // No is the default button, so a hasty Enter does not eject the disc.
  eject = Box(tr("Data is written to the disc you want to eject.") + QStringLiteral("\n\r") +
                  tr("Do you really want to eject the disc now?"),
              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL) == IDYES;
  Say(QStringLiteral("drive %1: %2").arg(drive.Letter(), eject ? QStringLiteral("ejected after the data is written")
                                                                 : QStringLiteral("the disc stays in the drive")));
}

void TMainForm::EjectFailed(IQmDrive& drive, const QString& why) {
  Say(QStringLiteral("drive %1: not ejected: %2").arg(drive.Letter(), why));
  // Both values are filled in together, so a percent sign within the reason is not taken for a
  // placeholder.
  Box(tr("The disc in drive %1 could not be ejected: %2.").arg(drive.Letter(), why), MB_OK | MB_ICONERROR);
}

void TMainForm::FinalizeBeforeEject(IQmDrive& drive, bool& finalize, bool& eject) {
  TYesNoDlg dlg;
  dlg.setWindowTitle(tr("Eject Disc - %1").arg(ProductName()));
  dlg.lblQuestion->setText(tr("Do you want to finalize the disc now?"));
  dlg.lblInfo->setText(tr("You try to eject the disc. If you want to read it on a system without UDF support you "
                          "have to finalize it."));
  dlg.SetRegistryKey(QString::fromLatin1(kEjectQuestionKey));
  dlg.SetDefaultNo();
  if (!dlg.ShouldShow()) {
    // The user asked not to be asked: ejected without finalizing.
    Say(QStringLiteral("drive %1: eject pressed; not asked to finalize (\"Do not ask again\"), ejected as it is").arg(drive.Letter()));
    // Both flags keep the values the caller gave them.
    return;
  }
  Say(QStringLiteral("drive %1: eject pressed; asking whether to finalize the disc first").arg(drive.Letter()));
  finalize = dlg.Ask() == QDialog::Accepted;
  // Exactly one of the two flags ends up true: a wish to finalize takes the place of the immediate
  // eject.
  eject = !finalize;
  Say(QStringLiteral("drive %1: %2").arg(drive.Letter(), finalize ? QStringLiteral("finalized before the eject")
                                                                  : QStringLiteral("ejected without finalizing")));
}

void TMainForm::Warning(IQmDrive& drive, int kind) {
  switch (kind) {
    case 0: {
      // For media type codes 1, 48 and 65 the advice is only to back up; for other media it also
      // suggests a full format.
      const int m = drive.MediaTypeCode();
      const QString advice = (m == 1 || m == 48 || m == 65)
                                 ? tr("It is suggested that you backup all data from the disc.")
                                 : tr("It is suggested that you backup all data from the disc and try to reformat "
                                      "(full format) the disc.");
      Box(tr("%1 has detected some damaged sectors on the disc.").arg(ProductName()) + QStringLiteral("\n\r") + advice,
          MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
      break;
    }
    case 1:
      Box(tr("Error while creating a SSA. Please copy all data from the disc."), MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
      break;
    case 2:
      // The drive reports its battery as low: said once here, since the remaining minutes are not known.
      Say(QStringLiteral("drive %1: the battery charge of the device is low").arg(drive.Letter()));
      break;
    default:
      break;
  }
}

void TMainForm::DataLost(qm::IQmDrive& drive, const QString& what) {
  Say(QStringLiteral("drive %1: data lost: %2").arg(drive.Letter(), what));
  // The letter is filled in before the detail is appended, so text in the detail that looks like a
  // placeholder stays as it is.
  Box(tr("The data written to the disc in drive %1 since it was last saved could not be written to the disc and "
         "is lost.").arg(drive.Letter()) +
          QStringLiteral("\n\r") + what,
      MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
}

}  // namespace qmctrl
