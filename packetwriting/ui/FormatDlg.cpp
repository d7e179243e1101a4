/*
 * Runs the format dialog and the results dialog that can follow it. The lists depend on each
 * other: the disc type fills the format types, the format type fills the file systems, and those
 * first two choices also set the erase, physical and kind values kept for the order. Start packs
 * the choices into a TFormatOrder and hands it to the drive, whose reports come back through
 * StatusChanged. Drive has to be set before the dialog is prepared, since without it the lists
 * stay empty and the handlers return at once.
 */
#include "packetwriting/ui/FormatDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "base/vclutil/VCLUtil.h"
#include "platform/win/DialogService.h"

namespace qm {

namespace {

const char* const kDiscTypeNames[] = {"Incremental", "Random", "Random (MRW)"};
const char* const kFormatTypeNames[] = {"Append data", "Quick format", "Full format"};
const char* const kFileSystemNames[] = {"UDF 1.02", "UDF 1.50", "UDF 2.00", "UDF 2.01"};

QLabel* Named(QLabel* l, const char* name) {
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Selects the item whose code is the default; the list is enabled only with a choice to make.
void Choose(QComboBox* box, int defaultCode) {
  // findData gives -1 for a default that the list lacks; the first item is taken then, and an
  // empty list keeps no selection.
  const int i = box->findData(defaultCode);
  box->setCurrentIndex(i >= 0 ? i : (box->count() > 0 ? 0 : -1));
  box->setEnabled(box->count() > 1);
}

// The code travels as item data, so an index need not equal a code: codes {0, 2} with the disc
// type names give index 1 the text Random (MRW) and the data 2. Codes outside the name table are
// dropped. Signals are blocked because clear and the first addItem move the current index, which
// would run the change handlers on a half-built list.
void Fill(QComboBox* box, const std::vector<int>& codes, const char* const* names, int count) {
  const QSignalBlocker block(box);
  box->clear();
  for (int c : codes)
    if (c >= 0 && c < count) box->addItem(QString::fromLatin1(names[c]), c);
}

int Code(const QComboBox* box) { return ::ComboSelectedObject(box); }

}  // namespace

QString GroupedNumber(qint64 value) {
  // The C locale leaves out group separators by default; resetting the options brings them back,
  // so 1200000 reads 1,200,000 there.
  QLocale locale;
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale.toString(value);
}

// Media without a caption give a null string, which Prepare sets as the window title. Code 33 with
// letter K gives Format DVD+RW - (K:).
QString FormatCaption(int m, const QString& letter) {
  const char* pattern = nullptr;
  switch (m) {
    case 1: case 65: pattern = "Format CDR - (%1:)"; break;
    case 2: case 3: case 66: pattern = "Format CDRW - (%1:)"; break;
    case 32: pattern = "Format DVD-RAM - (%1:)"; break;
    case 33: pattern = "Format DVD+RW - (%1:)"; break;
    case 48: pattern = "Format DVDR - (%1:)"; break;
    case 49: pattern = "Format DVD-RW - (%1:)"; break;
    default: return QString();
  }
  return QString::fromLatin1(pattern).arg(letter);
}

void SetupVolumeLabelField(QLineEdit* edit) {
  // The pattern's two ranges run from blank to hyphen and from slash to tilde, which leaves out
  // just the dot between them. The length limit also cuts pasted text.
  edit->setMaxLength(11);
  // Printable characters of the OEM code page's ASCII half, without ".".
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[ -\\-/-~]{0,11}")), edit));
}

// --- results ---

TFormatResDlg::TFormatResDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFormatResDlg"));
  setWindowTitle(tr("Format Results"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lblTotalDiscSpace = Named(new QLabel(this), "lblTotalDiscSpace");
  lblIsoReserved = Named(new QLabel(this), "lblIsoReserved");
  lblBytesAvail = Named(new QLabel(this), "lblBytesAvail");
  lblBytesAlloc = Named(new QLabel(tr("2,048"), this), "lblBytesAlloc");
  lblSectorCount = Named(new QLabel(this), "lblSectorCount");
  lblSerial = Named(new QLabel(this), "lblSerial");
  for (QLabel* l : {lblTotalDiscSpace, lblIsoReserved, lblBytesAvail, lblBytesAlloc, lblSectorCount, lblSerial})
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(tr("Total disc space (bytes):"), lblTotalDiscSpace);
  form->addRow(tr("Bytes reserved for ISO conversion:"), lblIsoReserved);
  form->addRow(tr("Bytes available on disc:"), lblBytesAvail);
  form->addRow(tr("Bytes in each allocation unit:"), lblBytesAlloc);
  form->addRow(tr("Total allocation units on disc:"), lblSectorCount);
  form->addRow(tr("Volume serial number:"), lblSerial);
  layout->addLayout(form);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  setMinimumWidth(380);
}

void TFormatResDlg::Fill(IQmDrive& drive) {
  drive.RefreshMedium(true);
  // The capacity counts 2048-byte sectors. Widening before the multiplication matters, as 2295104
  // sectors make 4700372992 bytes, more than 32 bits hold.
  const qint64 total = static_cast<qint64>(drive.Capacity()) * 2048;
  qint64 free = drive.FreeBytes();
  if (free < 0) free = 0;
  lblTotalDiscSpace->setText(GroupedNumber(total));
  lblIsoReserved->setText(GroupedNumber(total - free));
  lblBytesAvail->setText(GroupedNumber(free));
  lblSectorCount->setText(GroupedNumber(drive.Capacity()));
  lblSerial->setText(QString::number(drive.Serial(), 16));
}

std::function<int(QDialog&)>& TFormatResDlg::ExecHook() {
  static std::function<int(QDialog&)> hook;
  return hook;
}

int TFormatResDlg::ShowModal() { return ExecHook() ? ExecHook()(*this) : exec(); }

// --- format dialog ---

TFormatDlg::TFormatDlg(QWidget* parent) : TClosableDialog(parent) {
  setObjectName(QStringLiteral("TFormatDlg"));
  auto* layout = new QVBoxLayout(this);
  auto* choices = new QGroupBox(tr("Format"), this);
  auto* grid = new QFormLayout(choices);
  cbDisctype = new QComboBox(choices);
  cbDisctype->setObjectName(QStringLiteral("cbDisctype"));
  cbFormatType = new QComboBox(choices);
  cbFormatType->setObjectName(QStringLiteral("cbFormatType"));
  cbFileSystem = new QComboBox(choices);
  cbFileSystem->setObjectName(QStringLiteral("cbFileSystem"));
  edLabel = new QLineEdit(choices);
  edLabel->setObjectName(QStringLiteral("edLabel"));
  SetupVolumeLabelField(edLabel);
  grid->addRow(tr("Disc type:"), cbDisctype);
  grid->addRow(tr("Format type:"), cbFormatType);
  grid->addRow(tr("File system:"), cbFileSystem);
  grid->addRow(tr("Volume label:"), edLabel);
  layout->addWidget(choices);
  auto* options = new QGroupBox(tr("Options"), this);
  auto* optionsLayout = new QVBoxLayout(options);
  // Despite its name this box carries the error check: its state goes into the estimate and into
  // the order's Check.
  cbSparingTable = new QCheckBox(tr("Check for &errors"), options);
  cbSparingTable->setObjectName(QStringLiteral("cbSparingTable"));
  cbStatus = new QCheckBox(tr("Show &report after format"), options);
  cbStatus->setObjectName(QStringLiteral("cbStatus"));
  cbStatus->setChecked(true);
  optionsLayout->addWidget(cbSparingTable);
  optionsLayout->addWidget(cbStatus);
  layout->addWidget(options);
  lblEstimate = Named(new QLabel(this), "lblEstimate");
  lblEstimate->setWordWrap(true);
  layout->addWidget(lblEstimate);
  pbFormat = new QProgressBar(this);
  pbFormat->setObjectName(QStringLiteral("pbFormat"));
  pbFormat->setRange(0, 100);
  layout->addWidget(pbFormat);
  auto* timeRow = new QHBoxLayout;
  lblTimeCaption = Named(new QLabel(tr("Time remaining:"), this), "lblTimeCaption");
  lblTimeRemaining = Named(new QLabel(this), "lblTimeRemaining");
  lblTimeCaption->hide();
  lblTimeRemaining->hide();
  timeRow->addWidget(lblTimeCaption);
  timeRow->addWidget(lblTimeRemaining);
  timeRow->addStretch();
  layout->addLayout(timeRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnStart = new QPushButton(tr("Start"), this);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnCancel = new QPushButton(tr("Close"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnStart);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  setMinimumWidth(380);

  connect(cbDisctype, &QComboBox::currentIndexChanged, this, [this] { DiscTypeChanged(); });
  connect(cbFormatType, &QComboBox::currentIndexChanged, this, [this] { FormatTypeChanged(); });
  connect(cbFileSystem, &QComboBox::currentIndexChanged, this, [this] { FileSystemChanged(); });
  connect(cbSparingTable, &QCheckBox::clicked, this, [this] { UpdatePlan(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { Start(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    if (CanClose()) done(QDialog::Rejected);
  });
}

TFormatDlg::~TFormatDlg() {
  // A format still running ends before its receiver goes (the job waits for its thread).
  FJob.reset();
}

void TFormatDlg::showEvent(QShowEvent* event) {
  TClosableDialog::showEvent(event);
  // A spontaneous show comes from the window system, for example after minimising, and must not
  // reset the user's choices. FPrepared also keeps the first show from repeating a Prepare that
  // was called directly.
  if (!event->spontaneous() && !FPrepared) Prepare();
}

void TFormatDlg::Prepare() {
  FPrepared = true;
  orv::BringWindowToFront(this);
  cbStatus->setChecked(true);
  pbFormat->setValue(0);
  if (!Drive) return;
  // The medium is read again before the caption and the lists ask about it, or they could describe
  // a disc that was in the drive earlier.
  Drive->RefreshMedium(true);
  Drive->RefreshSpeeds(false);
  setWindowTitle(FormatCaption(Drive->MediaTypeCode(), Drive->Letter()));
  int def = 0;
  Fill(cbDisctype, Drive->DiscTypes(def), kDiscTypeNames, 3);
  cbFormatType->clear();
  cbFileSystem->clear();
  if (cbDisctype->count() > 0) {
    {
      // Fill leaves index 0 current, so choosing a default at index 0 would emit no signal, while
      // another index would emit one. Blocking the signal and calling DiscTypeChanged directly
      // runs the chain once in both cases.
      const QSignalBlocker block(cbDisctype);
      Choose(cbDisctype, def);
    }
    DiscTypeChanged();
  } else {
    cbDisctype->setEnabled(false);
    cbFormatType->setEnabled(false);
    cbFileSystem->setEnabled(false);
    btnStart->setEnabled(false);   // nothing to format with
  }
}

// Takes the new disc type and rebuilds what depends on it. With a format type to offer, the first
// is selected and FormatTypeChanged carries on; with none, the file systems are emptied and Start
// is disabled.
void TFormatDlg::DiscTypeChanged() {
  if (!Drive) return;
  DiscType = Code(cbDisctype);
  Fill(cbFormatType, Drive->FormatTypes(DiscType), kFormatTypeNames, 3);
  cbFormatType->setEnabled(cbFormatType->count() > 0);
  if (cbFormatType->count() > 0) {
    {
      const QSignalBlocker block(cbFormatType);
      cbFormatType->setCurrentIndex(0);
    }
    FormatTypeChanged();
  } else {
    cbFileSystem->clear();
    btnStart->setEnabled(false);
  }
}

void TFormatDlg::FormatTypeChanged() {
  if (!Drive) return;
  FormatType = Code(cbFormatType);
  cbSparingTable->setEnabled(Drive->CheckAvailable(DiscType, FormatType));
  int def = 1;
  Fill(cbFileSystem, Drive->FileSystems(DiscType, FormatType, def), kFileSystemNames, 4);
  {
    const QSignalBlocker block(cbFileSystem);
    Choose(cbFileSystem, def);
  }
  FileSystemChanged();
  btnStart->setEnabled(cbFileSystem->count() > 0);
  UpdatePlan();
}

void TFormatDlg::FileSystemChanged() {
  // The order carries the revision, not this code. Neither the plan nor the estimate takes the
  // file system, so no UpdatePlan is needed.
  FileSystem = Code(cbFileSystem);
  UdfRevision = UdfRevisionOfChoice(FileSystem);
}

void TFormatDlg::UpdatePlan() {
  if (!Drive) return;
  // The last three arguments receive the result, and Start later copies them into the order, so
  // this has to run after each change of disc or format type.
  Drive->FormatPlan(DiscType, FormatType, Erase, Physical, Kind);
  // Shown in whole minutes, rounded down: 5040000 ms gives 84.
  const uint32_t ms = Drive->EstimateFormat(DiscType, FormatType, cbSparingTable->isChecked());
  lblEstimate->setText(tr("The format process will take approximately %1 minutes to complete.").arg(ms / 60000));
}

// Locks the dialog for a format and unlocks it afterwards. The bulk call enables everything alike,
// so unlocking then restores the narrower state of the lists and the check box.
void TFormatDlg::SetControlsEnabled(bool enabled) {
  ::EnableControlList({btnStart, btnCancel, cbSparingTable, cbDisctype, cbFormatType, cbFileSystem, edLabel},
                         enabled);
  if (enabled) {
    // Lists with one item stay as the choice left them.
    cbDisctype->setEnabled(cbDisctype->count() > 1);
    cbFileSystem->setEnabled(cbFileSystem->count() > 1);
    if (Drive) cbSparingTable->setEnabled(Drive->CheckAvailable(DiscType, FormatType));
  }
  SetCanClose(enabled);
}

void TFormatDlg::Start() {
  // FJob also stays set for a short while after a format has ended, until ReapJob frees it; a
  // click in that time does nothing.
  if (!Drive || FJob) return;
  auto& boxes = orv::dialogs::TDialogService::Instance();
  if (Drive->IsWriteProtected()) {
    boxes.MessageBox(this, tr("The inserted medium is write-protected."), ProductName(), MB_OK | MB_ICONWARNING);
    return;
  }
  TFormatOrder order;
  order.Erase = Erase;
  order.Physical = Physical;
  order.Kind = Kind;
  order.UdfRevision = UdfRevision;
  order.Check = cbSparingTable->isChecked();
  order.Label = edLabel->text();
  // The lock comes before StartFormat because a final report unlocks the controls; a report that
  // arrived first would have its unlocking undone.
  SetControlsEnabled(false);
  QString error;
  FJob = Drive->StartFormat(order, [this](int code, int percent, int seconds) { StatusChanged(code, percent, seconds); },
                            &error);
  if (!FJob) {
    SetControlsEnabled(true);
    boxes.MessageBox(this, error.isEmpty() ? tr("An error occured while formatting the medium.") : error, ProductName(),
                     MB_OK | MB_ICONERROR);
  }
}

// Receives the reports of the running job. A failure closes the dialog with Rejected after the
// message; success leaves it open and goes on to ShowResults; other codes just move the bar and
// the time.
void TFormatDlg::StatusChanged(int code, int percent, int seconds) {
  pbFormat->setValue(percent);
  if (seconds > 10) {
    lblTimeRemaining->setText(tr("%1 Minutes").arg(seconds / 60));
    lblTimeRemaining->show();
    lblTimeCaption->show();
  } else {
    lblTimeRemaining->clear();
    lblTimeRemaining->hide();
    lblTimeCaption->hide();
  }
  if (IsFormatFailure(code)) {
    pbFormat->setValue(100);
    orv::dialogs::TDialogService::Instance().MessageBox(
        this, FormatFailureText(code, Drive ? Drive->Letter() : QString()), ProductName(), MB_OK | MB_ICONERROR);
    SetControlsEnabled(true);
    ReapJob();
    done(QDialog::Rejected);
  } else if (code == kFormatDone) {
    pbFormat->setValue(100);
    SetControlsEnabled(true);
    // Scheduled before the results open: their modal event loop lets the timer run, so the job can
    // be freed while they are on screen.
    ReapJob();
    ShowResults();
  }
}

void TFormatDlg::ReapJob() {
  // The job's thread may still be inside the report that brought us here: it is freed once it
  // has ended, never while it waits for this thread.
  QTimer::singleShot(50, this, [this] {
    // Checks again every 50 ms until the job says it has finished. A poll that finds no job stops,
    // so overlapping polls do no harm, and the timer is tied to this dialog and dies with it.
    if (FJob && FJob->Finished())
      FJob.reset();
    else if (FJob)
      ReapJob();
  });
}

void TFormatDlg::ShowResults() {
  orv::BringWindowToFront(this);
  try {
    if (cbStatus->isChecked() && Results && Drive) {
      // The flags are passed along because setParent without them clears the window flags, and the
      // results would then be drawn inside this dialog instead of as their own window.
      Results->setParent(this, Results->windowFlags());
      Results->Fill(*Drive);
      Results->ShowModal();
      Results->setParent(nullptr, Results->windowFlags());
    } else {
      orv::dialogs::TDialogService::Instance().MessageBox(this, tr("The medium has been initialised."), ProductName(),
                                                          MB_OK | MB_ICONINFORMATION);
    }
  } catch (const std::exception&) {
    // The format itself succeeded; a figure that cannot be read is not worth an error.
  }
}

}  // namespace qm
