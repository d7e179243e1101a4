/*
 * Runs the properties dialog of a disc project: space used against a disc size, titles and the
 * boot choice. Showing it starts a worker that counts the project's contents; its progress reports
 * store the totals and move the usage bar, and its end compares them with the capacity. Closing
 * goes through done, which stops the worker first. OK puts the boot settings through a check that
 * can keep the dialog open.
 */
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
#include "platform/fileio/SafeFile.h"
#include "project/datatrack/DataTrackSources.h"
#include "project/BootSource.h"
#include "project/VCD.h"
#include "project/VCDSizeFrame.h"
#include "ui_PropFormVCD.h"

// Capacities are in sectors, 75 to a second: 74 minutes * 60 * 75 gives 333000. A row's position
// is also its index in the combo box, so the order here and the bound of 11 in DiscSizeSectors
// belong together.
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
}  // namespace

TPropFormVCD::TPropFormVCD(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TPropFormVCD>()) {
  FUi->setupUi(this);
  FUi->pcPages->setCurrentWidget(FUi->tsGeneral);
  FUi->pcPages->setUsesScrollButtons(false);  // every page's tab stays in sight
  for (const TDiscSizeRow& row : kDiscSizeRows) FUi->cbDiscSizes->addItem(QString::fromUtf8(row.Name));
  FUi->cbDiscSizes->setCurrentIndex(-1);
  FillBootDrives(FUi->cbPartition);
  FUi->cbPartition->setEnabled(FUi->cbPartition->count() > 0);
  FUi->rbDrive->setEnabled(FUi->cbPartition->count() > 0);
  SetBootImage(QString());
  FUi->rbNotBootable->setChecked(true);
  FUi->rbFloppy->setChecked(true);
  FUi->rbFile->setChecked(true);
  FUi->rbWriteAll->setChecked(true);
  // Connected after the initial radio states are set, so those do not fire the handlers; the
  // direct calls below bring the controls into line once.
  connect(FUi->rbBootable, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbDrive, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbFile, &QRadioButton::toggled, this, [this] { UpdateBootControls(); });
  connect(FUi->rbExclude, &QRadioButton::toggled, this, [this](bool on) { FUi->memExclude->setEnabled(on); });
  connect(FUi->SizeFrame, &TVCDSizeFrame::SizeChanged, this, [this] { UpdateSizeBar(); });
  FUi->memExclude->setEnabled(false);
  UpdateBootControls();
  FUi->pcPages->setTabVisible(FUi->pcPages->indexOf(FUi->tsDDP), false);
}

// Covers a dialog destroyed without passing through done; after done there is no worker left and
// the call returns at once.
TPropFormVCD::~TPropFormVCD() { StopCounting(); }

void TPropFormVCD::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateSizeDisplay(DiscSizeSectors());
  // Closing resets the worker, so showing the dialog again counts afresh, while a second show
  // event during a count starts nothing.
  if (!FContentsThread && FProject) {
    FContentsThread = std::make_unique<TGetContentsThread>();
    FContentsThread->FProject = FProject;
    FContentsThread->OnProgress = [this](const TContentsCount& c) { ContentsCounted(c); };
    FContentsThread->OnDone = [this] { UpdateSizeBar(); };
    FContentsThread->Start();
  }
  // Done once per dialog, or each show would narrow the window again by the width up to the logo
  // panel's right edge.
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

// An error while stopping the worker is shown but not passed on, so the dialog still closes with
// its result.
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
  // A negative byte count is displayed as zero bytes and zero sectors, though the fields keep the
  // values as reported.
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
  // With no row selected the index is -1 and 100 stands in, so the bar still gets a nonzero
  // maximum.
  return i >= 0 && i < 11 ? kDiscSizeRows[i].Sectors : 100;
}

void TPropFormVCD::UpdateSizeDisplay(std::uint32_t capacity) {
  // A negative count is raised to 0 before the unsigned comparison, where it would otherwise
  // become huge. With a capacity of 360000, 400000 used sectors give the error text and a full bar
  // of 100 out of 100; exactly 360000 still fits.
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

// These four handlers keep each pair of fields equal. They cannot trigger one another, because
// setText does not emit editingFinished.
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
  // An unknown number falls back to the first drive; an empty list is left without a selection.
  if (FUi->cbPartition->count() > 0) FUi->cbPartition->setCurrentIndex(0);
}

void TPropFormVCD::SetBootImage(const QString& name) {
  // The field keeps the real name, even when empty, because the check on OK reads it and not the
  // placeholder text shown in the edit.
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
  // The colour is set before this return so that the name also turns grey for a disc that is not
  // bootable. The disabled group box already blocks the controls inside it.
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
  TBootChoice choice{FUi->rbBootable->isChecked(), FUi->rbDrive->isChecked(), SelectedDrive(), FBootImage};
  if (!CheckBootChoiceOnOK(this, windowTitle(), choice)) return false;
  // The choice is read back after the check, so the image and radio buttons follow whatever it now
  // holds.
  SetBootImage(choice.Image);
  if (!choice.Bootable) FUi->rbNotBootable->setChecked(true);
  else if (!choice.FromDrive) FUi->rbFile->setChecked(true);
  return true;
}

void TPropFormVCD::on_btnOK_clicked() {
  if (CheckBootOnOK()) accept();
}

