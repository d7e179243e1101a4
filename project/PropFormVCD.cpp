#include "project/PropFormVCD.h"

#include <QFileInfo>
#include <QLocale>
#include <QPalette>

#include <algorithm>
#include <vector>

#include "base/tools/DWRUtil.h"
#include "base/ui/ExtControls.h"
#include "base/ui/MsgBoxes.h"
#include "base/streams/ExtStream.h"
#include "base/tools/PathUtil.h"
#include "base/ui/OperationStatusForm.h"
#include "engine/WritingError.h"
#include "base/streams/SafeSave.h"
#include "project/datatrack/DataTrackSources.h"
#include "project/VCD.h"
#include "project/VCDSizeFrame.h"
#include "ui_PropFormVCD.h"

const TDiscSizeRow kDiscSizeRows[11] = {
    {"CD-R: 21 Minutes (185 MB Mode1)", 94720},  {"CD-R: 63 Minutes (554 MB Mode1)", 283648},
    {"CD-R: 74 Minutes (650 MB Mode1)", 333000}, {"CD-R: 80 Minutes (703 MB Mode1)", 360000},
    {"CD-R: 85 Minutes (747 MB Mode1)", 382500}, {"CD-R: 99 Minutes (870 MB Mode1)", 445500},
    {"CD-R: 120 Minutes (1 GB Mode 1)", 540000}, {"DVD-RAM: Single Sided 2.6 GB", 1218960},
    {"DVD-R: 3.9 GB", 1975000},                  {"DVD-RAM: 4.2 GB", 2100000},
    {"DVD-R: 4.7 GB", 2450000},
};

namespace {
const char* const kTooBigText = "The contents of the dazerir IR-ODE are too big.";
const char* const kNoBootFileText =
    "No valid file has been selected as the source for the boot CD.\n\nDo you want to disable the boot CD feature?";
const char* const kFloppyText =
    "In order to use a floppy disk as the source for the boot disc it is necessary\n to write the contents to the "
    "hard disk..\n\nDo you want to save the floppy disk image on the hard disk?";
const char* const kNotReadyText = "The device \"%1\" is not ready.";
constexpr std::int64_t kFloppyBlock = 16384;

// The boot drives of this system: drive n is the device DrivePath(n) names, when it is there.
QString DriveName(int drive) {
  return QStringLiteral("%1: (%2)")
      .arg(QChar(QLatin1Char(static_cast<char>('A' + drive))))
      .arg(QString::fromStdString(orv::datatrack::TDirectIOFolderFile::DrivePath(drive)));
}
}  // namespace

TPropFormVCD::TPropFormVCD(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TPropFormVCD>()) {
  FUi->setupUi(this);
  FUi->pcPages->setCurrentWidget(FUi->tsGeneral);
  FUi->pcPages->setUsesScrollButtons(false);  // every page's tab stays in sight
  for (const TDiscSizeRow& row : kDiscSizeRows) FUi->cbDiscSizes->addItem(QString::fromUtf8(row.Name));
  FUi->cbDiscSizes->setCurrentIndex(-1);
  // Drive letters stand for the boot drives whose devices exist (A: and B: are the floppies).
  for (int drive = 0; drive < 26; ++drive) {
    const std::string path = orv::datatrack::TDirectIOFolderFile::DrivePath(drive);
    if (!path.empty() && QFileInfo::exists(QString::fromStdString(path))) FUi->cbPartition->addItem(DriveName(drive), drive);
  }
  if (FUi->cbPartition->count() > 0) FUi->cbPartition->setCurrentIndex(0);
  FUi->cbPartition->setEnabled(FUi->cbPartition->count() > 0);
  FUi->rbDrive->setEnabled(FUi->cbPartition->count() > 0);
  SetBootImage(QString());
  FUi->rbNotBootable->setChecked(true);
  FUi->rbFloppy->setChecked(true);
  FUi->rbFile->setChecked(true);
  FUi->rbWriteAll->setChecked(true);
  connect(FUi->rbBootable, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbDrive, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbFile, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbExclude, &QRadioButton::toggled, this, [this](bool on) { FUi->memExclude->setEnabled(on); });
  connect(FUi->SizeFrame, &TVCDSizeFrame::SizeChanged, this, [this] { UpdateSizeBar(); });
  FUi->memExclude->setEnabled(false);
  UpdateBootControls();
  FUi->pcPages->setTabVisible(FUi->pcPages->indexOf(FUi->tsDDP), false);
}

TPropFormVCD::~TPropFormVCD() { StopCounting(); }

void TPropFormVCD::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateSizeDisplay(DiscSizeSectors());
  if (!FContentsThread && FProject) {
    FContentsThread = std::make_unique<TGetContentsThread>();
    FContentsThread->FProject = FProject;
    FContentsThread->OnProgress = [this](const TContentsCount& c) { ContentsCounted(c); };
    FContentsThread->OnDone = [this] { UpdateSizeBar(); };
    FContentsThread->Start();
  }
  if (!FShowLogo && !FLogoRemoved) {
    FLogoRemoved = true;
    const int shift = FUi->pnlLogo->x() + FUi->pnlLogo->width();
    FUi->pnlLogo->hide();
    FUi->bvlLogo->hide();
    resize(std::max(width() - shift, minimumSizeHint().width()), height());
  }
}

void TPropFormVCD::StopCounting() {
  if (!FContentsThread) return;
  FContentsThread->Terminate();
  FContentsThread->OnProgress = nullptr;
  FContentsThread->OnDone = nullptr;
  FContentsThread.reset();  // waits for the worker
}

void TPropFormVCD::done(int result) {
  try {
    StopCounting();
  } catch (const std::exception& e) {
    MessageBoxCentered(this, QString::fromUtf8(e.what()), windowTitle(), MB_ICONERROR);
  }
  QDialog::done(result);
}

void TPropFormVCD::ContentsCounted(const TContentsCount& counts) {
  FDataBytes = counts.Bytes;
  FUsedSectors = counts.Sectors;
  FUi->pcUsage->SetValue(FUsedSectors);
  const std::int64_t bytes = FDataBytes < 0 ? 0 : FDataBytes;
  const std::int32_t sectors = FDataBytes < 0 ? 0 : FUsedSectors;
  FUi->lblDataSize->setText(QString::fromStdString(SizeToText(bytes)) + " (" +
                            QLocale().toString(static_cast<qlonglong>(bytes)) + " Bytes) " +
                            QString::fromStdString(SectorsToMSText(sectors)));
}

void TPropFormVCD::UpdateSizeBar() {
  TVCDSizeInfo info;
  FUi->SizeFrame->GetSize(info);
  UpdateSizeDisplay(info.Sectors);
}

std::uint32_t TPropFormVCD::DiscSizeSectors() const {
  const int i = FUi->cbDiscSizes->currentIndex();
  return i >= 0 && i < 11 ? kDiscSizeRows[i].Sectors : 100;
}

void TPropFormVCD::UpdateSizeDisplay(std::uint32_t capacity) {
  if (capacity < static_cast<std::uint32_t>(std::max(FUsedSectors, 0))) {
    FUi->lblError->setText(QString::fromUtf8(kTooBigText));
    FUi->pcUsage->SetMaximum(100);
    FUi->pcUsage->SetValue(100);
  } else {
    FUi->lblError->clear();
    FUi->pcUsage->SetMaximum(capacity);
    FUi->pcUsage->SetValue(FUsedSectors);
  }
}

void TPropFormVCD::on_cbDiscSizes_currentIndexChanged(int) { UpdateSizeDisplay(DiscSizeSectors()); }

void TPropFormVCD::on_edCDTitle_editingFinished() { FUi->edTitle->setText(FUi->edCDTitle->text()); }
void TPropFormVCD::on_edCDPerformer_editingFinished() { FUi->edArtist->setText(FUi->edCDPerformer->text()); }
void TPropFormVCD::on_edTitle_editingFinished() { FUi->edCDTitle->setText(FUi->edTitle->text()); }
void TPropFormVCD::on_edArtist_editingFinished() { FUi->edCDPerformer->setText(FUi->edArtist->text()); }

int TPropFormVCD::SelectedDrive() const {
  const int i = FUi->cbPartition->currentIndex();
  return i < 0 ? -1 : FUi->cbPartition->itemData(i).toInt();
}

void TPropFormVCD::SelectDrive(int number) {
  for (int i = 0; i < FUi->cbPartition->count(); ++i)
    if (FUi->cbPartition->itemData(i).toInt() == number) {
      FUi->cbPartition->setCurrentIndex(i);
      return;
    }
  if (FUi->cbPartition->count() > 0) FUi->cbPartition->setCurrentIndex(0);
}

void TPropFormVCD::SetBootImage(const QString& name) {
  FBootImage = name;
  FUi->edBootImage->setText(name.isEmpty() ? QStringLiteral("(Unknown)") : name);
}

void TPropFormVCD::UpdateBootControls() {
  const bool bootable = FUi->rbBootable->isChecked();
  FUi->gbBoot->setEnabled(bootable);
  QPalette pal = FUi->edBootImage->palette();
  const bool fileActive = bootable && FUi->rbFile->isChecked();
  pal.setColor(QPalette::Text, fileActive ? palette().color(QPalette::WindowText) : QColor(Qt::gray));
  FUi->edBootImage->setPalette(pal);
  if (!bootable) return;
  FUi->cbPartition->setEnabled(FUi->rbDrive->isChecked() && FUi->cbPartition->count() > 0);
  FUi->edBootImage->setEnabled(FUi->rbFile->isChecked());
  FUi->btnBrowse->setEnabled(FUi->rbFile->isChecked());
}

void TPropFormVCD::on_btnBrowse_clicked() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Filter = QStringLiteral("Disk-Image|*.img|All files|*.*");
  if (orv::dialogs::TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
    SetBootImage(request.Files.first());
}

bool TPropFormVCD::CheckBootOnOK() {
  if (!FUi->rbBootable->isChecked()) return true;
  if (FUi->rbDrive->isChecked() && SelectedDrive() >= 0 && SelectedDrive() < 2) {
    const int answer = MessageBoxCentered(this, QString::fromUtf8(kFloppyText), windowTitle(),
                                          MB_ICONWARNING | MB_YESNOCANCEL);
    if (answer == IDCANCEL) return false;
    if (answer != IDYES || !CopyBootFloppy(SelectedDrive())) FUi->rbNotBootable->setChecked(true);
    return true;
  }
  if (FUi->rbFile->isChecked() && FBootImage.isEmpty()) {
    const int answer = MessageBoxCentered(this, QString::fromUtf8(kNoBootFileText), windowTitle(),
                                          MB_ICONERROR | MB_YESNO);
    if (answer != IDYES) return false;
    FUi->rbNotBootable->setChecked(true);
  }
  return true;
}

void TPropFormVCD::on_btnOK_clicked() {
  if (CheckBootOnOK()) accept();
}

bool TPropFormVCD::CopyBootFloppy(int drive) {
  const std::string device = orv::datatrack::TDirectIOFolderFile::DrivePath(drive);
  // The medium: asked for again while the drive cannot be opened.
  for (;;) {
    try {
      TDirectIOStream probe(device);
      if (probe.SectorCount() > 0) break;
    } catch (const std::exception&) {
    }
    if (MessageBoxCentered(this, QString::fromUtf8(kNotReadyText).arg(DriveName(drive)), windowTitle(),
                           MB_ICONERROR | MB_RETRYCANCEL) != IDRETRY)
      return false;
  }
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Save Disk as");
  request.Filter = QStringLiteral("Disk-Image|*.img|All files|*.*");
  request.DefaultExt = QStringLiteral("img");
  request.OverwritePrompt = true;
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return false;
  const std::string target = request.Files.first().toStdString();

  // The copy runs beside the progress window; the image is written to a temporary file that
  // becomes the target only when the whole medium was read.
  std::int64_t copied = 0, size = -1;
  QString error;
  auto* form = new TOperationStatusForm(
      [&](TOperationStatusForm* f) {
        try {
          TDirectIOStream in(device);
          size = std::int64_t(in.SectorSize()) * in.SectorCount();
          orv::streams::TSafeFile out(target);
          std::vector<char> buffer(static_cast<std::size_t>(kFloppyBlock));
          f->SetMax(100);
          while (copied < size && !f->Cancelled()) {
            const std::int64_t got = in.Read(buffer.data(), std::min(kFloppyBlock, size - copied));
            if (got <= 0) break;
            out.Write(buffer.data(), static_cast<std::size_t>(got));
            copied += got;
            f->SetStatusText(FormatText(QStringLiteral("%n MB of %n MB"),
                                        {double(copied) / 1048576.0, double(size) / 1048576.0}));
            f->SetPosition(static_cast<std::int32_t>(copied * 100 / size));
          }
          if (copied == size) out.Commit();
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
      },
      this);
  form->setWindowTitle(QStringLiteral("Read floppy disk"));
  form->SetOptions(TOperationStatusForm::opCancel | TOperationStatusForm::opProgress | TOperationStatusForm::opPercent);
  form->SetStatusText(QStringLiteral("Reading image of the floppy disk..."));
  form->SetPosition(0);
  form->Execute(true);
  if (!error.isEmpty()) MessageBoxCentered(this, error, windowTitle(), MB_ICONERROR);
  if (!error.isEmpty() || size <= 0 || copied < size) {
    SetBootImage(QString());  // nothing of a partial copy is kept
    return false;
  }
  SetBootImage(request.Files.first());
  FUi->rbFile->setChecked(true);
  return true;
}
