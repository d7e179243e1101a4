/*
 * Lists the machine's drives as boot sources and settles a boot choice when its dialog is
 * confirmed. CheckBootChoiceOnOK is the centre: for a floppy drive it calls CopyBootFloppy, which
 * reads the medium into an image file, and then turns the choice from the drive to that file. An
 * empty path from the copy means that there is no image, whatever the cause, and switches the boot
 * feature off. The caller's TBootChoice is changed in place.
 */
#include "project/BootSource.h"

#include <QComboBox>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include "base/streams/ExtStream.h"
#include "platform/fileio/SafeFile.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/OperationStatusForm.h"
#include "platform/win/DialogService.h"
#include "engine/WritingError.h"
#include "project/datatrack/DataTrackSources.h"

namespace {
const char* const kNotReadyText = "The device \"%1\" is not ready.";
const char* const kNoBootFileText =
    "No valid file has been selected as the source for the boot CD.\n\nDo you want to disable the boot CD feature?";
const char* const kFloppyText =
    "In order to use a floppy disk as the source for the boot disc it is necessary\n to write the contents to the "
    "hard disk..\n\nDo you want to save the floppy disk image on the hard disk?";
constexpr std::int64_t kFloppyBlock = 16384;
}  // namespace

// Drive counts from 0 (A) to 25 (Z), since the letter is computed by adding it to 'A': drive 2
// gives "C: (", its device path and ")".
QString BootDriveName(int drive) {
  return QStringLiteral("%1: (%2)")
      .arg(QChar(QLatin1Char(static_cast<char>('A' + drive))))
      .arg(QString::fromStdString(orv::datatrack::TDirectIOFolderFile::DrivePath(drive)));
}

void FillBootDrives(QComboBox* box) {
  // Drive letters stand for the boot drives whose devices exist (A: and B: are the floppies).
  for (int drive = 0; drive < 26; ++drive) {
    // A letter with an empty path or a device that does not exist is passed over. The drive number
    // goes in as item data, because the row index differs from it as soon as one letter is
    // skipped.
    const std::string path = orv::datatrack::TDirectIOFolderFile::DrivePath(drive);
    if (!path.empty() && QFileInfo::exists(QString::fromStdString(path))) box->addItem(BootDriveName(drive), drive);
  }
  if (box->count() > 0) box->setCurrentIndex(0);
}

QString CopyBootFloppy(QWidget* owner, const QString& caption, int drive) {
  const std::string device = orv::datatrack::TDirectIOFolderFile::DrivePath(drive);
  // The medium: asked for again while the drive cannot be opened.
  for (;;) {
    try {
      // The probe lives only inside the try block, so the device is released before the copy opens
      // it. An exception and a medium of no sectors lead to the same question; an answer other
      // than Retry gives up with an empty path.
      TDirectIOStream probe(device);
      if (probe.SectorCount() > 0) break;
    } catch (const std::exception&) {
    }
    if (MessageBoxCentered(owner, QString::fromUtf8(kNotReadyText).arg(BootDriveName(drive)), caption,
                           MB_ICONERROR | MB_RETRYCANCEL) != IDRETRY)
      return {};
  }
  orv::dialogs::TFileDialogRequest request;
  request.Owner = owner;
  request.Caption = QStringLiteral("Save Disk as");
  request.Filter = QStringLiteral("Disk-Image|*.img|All files|*.*");
  request.DefaultExt = QStringLiteral("img");
  request.OverwritePrompt = true;
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return {};
  const std::string target = request.Files.first().toStdString();

  // The copy runs beside the progress window; the image is written to a temporary file that
  // becomes the target only when the whole medium was read.
  std::int64_t copied = 0, size = -1;
  QString error;
  // The job works on copied, size and error by reference, so these locals must outlive it; they
  // are read after Execute has returned.
  auto* form = new TOperationStatusForm(
      [&](TOperationStatusForm* f) {
        try {
          TDirectIOStream in(device);
          size = std::int64_t(in.SectorSize()) * in.SectorCount();
          orv::fileio::TSafeFile out(target);
          std::vector<char> buffer(static_cast<std::size_t>(kFloppyBlock));
          f->SetMax(100);
          while (copied < size && !f->Cancelled()) {
            // The request is limited to what is left, so a full read ends with copied equal to
            // size, which the test after the loop relies on. A floppy of 1,474,560 bytes takes 90
            // full reads; after 45 of them the position is 737,280 x 100 / 1,474,560 = 50.
            const std::int64_t got = in.Read(buffer.data(), std::min(kFloppyBlock, size - copied));
            if (got <= 0) break;
            out.Write(buffer.data(), static_cast<std::size_t>(got));
            copied += got;
            f->SetStatusText(FormatText(QStringLiteral("%n MB of %n MB"),
                                        {double(copied) / 1048576.0, double(size) / 1048576.0}));
            f->SetPosition(static_cast<std::int32_t>(copied * 100 / size));
          }
          // A short read is reported as an error, while a cancelled one ends without a message;
          // neither reaches Commit.
          if (copied == size)
            out.Commit();
          else if (!f->Cancelled())
            error = QStringLiteral("The floppy disk could not be read completely (%1 of %2 bytes).").arg(copied).arg(size);
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
      },
      owner);
  form->setWindowTitle(QStringLiteral("Read floppy disk"));
  form->SetOptions(TOperationStatusForm::opCancel | TOperationStatusForm::opProgress | TOperationStatusForm::opPercent);
  form->SetStatusText(QStringLiteral("Reading image of the floppy disk..."));
  form->SetPosition(0);
  form->Execute(true);
  if (!error.isEmpty()) MessageBoxCentered(owner, error, caption, MB_ICONERROR);
  if (!error.isEmpty() || size <= 0 || copied < size) return {};  // nothing of a partial copy is kept
  return request.Files.first();
}

// Returns true when the choice, perhaps changed here, can stand, and false when the user backed
// out of a question. For drives 0 and 1, Yes copies the floppy and leaves the choice on the image
// file, No or a copy without result sets Bootable to false, and Cancel changes nothing.
bool CheckBootChoiceOnOK(QWidget* owner, const QString& caption, TBootChoice& choice) {
  if (!choice.Bootable) return true;
  if (choice.FromDrive && choice.Drive >= 0 && choice.Drive < 2) {
    const int answer = MessageBoxCentered(owner, QString::fromUtf8(kFloppyText), caption, MB_ICONWARNING | MB_YESNOCANCEL);
    if (answer == IDCANCEL) return false;
    const QString image = answer == IDYES ? CopyBootFloppy(owner, caption, choice.Drive) : QString();
    if (answer == IDYES) choice.Image = image;
    if (image.isEmpty()) {
      choice.Bootable = false;
    } else {
      choice.FromDrive = false;
    }
    return true;
  }
  // Drives from 2 on pass without a question. An image choice without a file is held back unless
  // the user agrees to give up the boot feature.
  if (!choice.FromDrive && choice.Image.isEmpty()) {
    const int answer = MessageBoxCentered(owner, QString::fromUtf8(kNoBootFileText), caption, MB_ICONERROR | MB_YESNO);
    if (answer != IDYES) return false;
    choice.Bootable = false;
  }
  return true;
}
