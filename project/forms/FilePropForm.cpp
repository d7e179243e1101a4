/*
 * Shows a modal sheet for one file entry of a project and writes the edited values back on OK. The
 * constructor builds the controls, FillFileSheet copies the entry into them, and ApplyFileSheet
 * copies them back. EditFileProperties ties these together and tests the typed name before
 * anything is applied. Some control states carry meaning between filling and applying: a disabled
 * priority bar or a combo without a selection means that the entry's own value stays. AutoPlay
 * belongs to the data track, not the entry, and is matched by the entry's path in the track.
 */
#include "project/forms/FilePropForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyle>

#include "base/textcodec/TextCodec.h"
#include "base/tools/DateTime.h"
#include "base/tools/PathUtil.h"
#include "base/ui/MsgBoxes.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/TextFormat.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/views/ViewSupport.h"

namespace {

// Upper end of the bar and of the range test in FillFileSheet, so both must stay the same value.
constexpr int kMaxPriority = 10;

QLabel* Value() {
  auto* l = new QLabel;
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// The validator belongs to the edit and goes with it. It limits typing to digits, yet the field
// can still be left empty, which ApplyFileSheet reads as position 0.
QLineEdit* NumberEdit() {
  auto* e = new QLineEdit;
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,13}")), e));
  return e;
}

// "%s (%.0n Bytes)".
QString SizeText(std::int64_t bytes) {
  // The count passes through double, which holds whole numbers exactly up to 2^53.
  return QString::fromStdString(SizeToText(bytes)) + QStringLiteral(" (") + GroupedNumber(double(bytes)) +
         QStringLiteral(" Bytes)");
}

}  // namespace

TPropFormFile::TPropFormFile(const QIcon& icon, const QString& typeText, const QString& name, QWidget* parent)
    : TPropForm(icon, typeText, name, parent) {
  HelpContext = 16000;
  setWindowTitle(QStringLiteral("File properties"));
  auto* page = new QWidget;
  auto* f = new QFormLayout(page);
  f->setContentsMargins(0, 0, 0, 0);
  f->addRow(QStringLiteral("Size:"), SizeLabel = Value());
  f->addRow(QStringLiteral("Location:"), LocationLabel = Value());
  f->addRow(QStringLiteral("MS-DOS-Name:"), ShortNameLabel = Value());
  f->addRow(QStringLiteral("Modified:"), DateLabel = Value());
  auto* source = new QHBoxLayout;
  source->addWidget(edSource = new QLineEdit, 1);
  source->addWidget(btnFindSource = new QPushButton(QStringLiteral("Find Source")));
  edSource->setReadOnly(true);
  f->addRow(QStringLiteral("Source:"), source);
  f->addRow(QStringLiteral("Name on disc:"), edDiscName = new QLineEdit);
  edDiscName->setMaxLength(255);
  auto* priority = new QHBoxLayout;
  priority->addWidget(tbPriority = new QSlider(Qt::Horizontal), 1);
  tbPriority->setRange(0, kMaxPriority);
  tbPriority->setTickPosition(QSlider::TicksBelow);
  priority->addWidget(cbPriorityAll = new QCheckBox(QStringLiteral("Apply priority to all files in folder")));
  f->addRow(QStringLiteral("Priority:"), priority);
  f->addRow(QStringLiteral("Size (Bytes):"), edSize = NumberEdit());
  edSize->setReadOnly(true);  // the source's size: a size typed here would not match the data read
  auto* position = new QHBoxLayout;
  position->addWidget(cbFixedPosition = new QCheckBox(QStringLiteral("Set fixed file position to")));
  position->addWidget(edPosition = NumberEdit(), 1);
  f->addRow(position);
  f->addRow(QStringLiteral("Sub-header:"), cbSubHeader = new QComboBox);
  cbSubHeader->addItems({QStringLiteral("Standard"), QStringLiteral("VCD Directory File"), QStringLiteral("VCD Data File")});
  f->addRow(QStringLiteral("Sector size:"), cbSectorSize = new QComboBox);
  cbSectorSize->addItems({QStringLiteral("Standard"), QStringLiteral("Form 1 (2048 Bytes)"), QStringLiteral("Form 2 (2324 Bytes)")});
  cbSectorSize->setCurrentIndex(0);
  cbSectorSize->setEnabled(false);
  f->addRow(cbAutoPlay = new QCheckBox(QStringLiteral("AutoPlay file")));
  AddToGeneralPage(page);
  edPosition->setEnabled(false);
  connect(cbFixedPosition, &QCheckBox::toggled, edPosition, &QWidget::setEnabled);
  connect(btnFindSource, &QPushButton::clicked, this, &TPropFormFile::FindSourceClick);
  // Read once per sheet, so the handler has to be installed before the sheet is built for the
  // button to be usable.
  btnFindSource->setEnabled(static_cast<bool>(FindSourceHandler()));
  FitToPages();
}

// One handler shared by all sheets, created empty on the first call. The reference lets a caller
// install a handler as well as test or call it.
std::function<void(const QString&)>& TPropFormFile::FindSourceHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

// The full path comes from the tooltip, as the field itself shows only the file name. Rejecting
// the sheet afterwards makes EditFileProperties return false, so edits made in it are dropped.
void TPropFormFile::FindSourceClick() {
  QString path = edSource->toolTip();
  if (path.isEmpty() || !FindSourceHandler()) return;
  FindSourceHandler()(path);
  reject();
}

void FillFileSheet(TPropFormFile& form, TFolderFile& entry) {
  // A zero date shows "-" for both date and size in the labels; the byte field below still gets
  // the number.
  const bool dated = entry.FDate != 0;
  form.SizeLabel->setText(dated ? SizeText(entry.FSize) : QStringLiteral("-"));
  form.DateLabel->setText(dated ? orv::views::DateText(entry.FDate, QLocale::LongFormat, QStringLiteral(", "), QLocale::LongFormat)
                               : QStringLiteral("-"));
  if (TTreeFileFolder* folder = entry.FFolder) {
    form.LocationLabel->setText(orv::text::TextFromFile(folder->GetName()));
    form.LocationLabel->setToolTip(orv::text::TextFromFile(folder->GetPath()));
  }
  form.ShortNameLabel->setText(orv::text::TextFromFile(entry.FShortName));
  // Priorities past the bar's range are kept, the bar then disabled.
  const bool rangeOk = entry.FPriority >= 0 && entry.FPriority <= kMaxPriority;
  // A priority of 12, say, shows as 10 on a disabled bar, and ApplyFileSheet skips a disabled bar,
  // so the entry keeps 12.
  form.tbPriority->setValue(rangeOk ? entry.FPriority : kMaxPriority);
  form.tbPriority->setEnabled(rangeOk);
  form.cbPriorityAll->setEnabled(rangeOk);
  form.edSize->setText(QString::number(entry.FSize));
  form.cbFixedPosition->setChecked(entry.FFixedPosition);
  form.edPosition->setText(QString::number(entry.FPosition));
  form.edPosition->setEnabled(entry.FFixedPosition);
  // The type is used directly as the item index, so the order of the combo's items must follow the
  // sht constants. Any other type gives -1, no selection, which ApplyFileSheet takes as "leave
  // unchanged".
  form.cbSubHeader->setCurrentIndex(entry.FSubheaderType >= shtNormal && entry.FSubheaderType <= shtVCDDataFile
                                        ? entry.FSubheaderType
                                        : -1);
  if (entry.FMultiSession) {
    // Its data lies on the disc already: where and how large is fixed, there is no source.
    form.edSource->setText(QString::fromStdString(
        orv::project::FormatText("Multisession file at position %s", {GroupedNumber(entry.FPosition).toStdString()})));
    // Must follow the setChecked call above: its toggled signal enables the position field when
    // the entry has a fixed position.
    form.cbFixedPosition->setEnabled(false);
    form.edPosition->setEnabled(false);
    form.btnFindSource->setEnabled(false);
  } else {
    const QString source = orv::text::TextFromFile(entry.FFileName);
    form.edSource->setText(QFileInfo(source).fileName());
    // FindSourceClick takes its path from here.
    form.edSource->setToolTip(source);
  }
  const TTreeDataTrack* track = entry.GetDataTrack();
  form.cbAutoPlay->setChecked(track && track->FAutorun && track->FAutorunExe == entry.GetPathInTrack());
  form.cbAutoPlay->setEnabled(track != nullptr);
  form.edDiscName->setText(orv::text::TextFromFile(entry.GetDiskName()));
}

void ApplyFileSheet(TPropFormFile& form, TFolderFile& entry) {
  CheckProjectNotWriting(entry.GetProject());
  TTreeFileFolder* folder = entry.FFolder;
  // The name first: the AutoPlay settings name the entry by its path on the disc.
  const std::string name = orv::views::Entered(form.edDiscName->text(), entry.GetDiskName());
  if (!name.empty() && name != entry.GetDiskName() && (!folder || folder->CanRenameEntryTo(entry, name))) {
    // Taken before SetDestName, since the path contains the name and the old one is needed to
    // recognise the AutoPlay entry.
    const std::string oldPath = entry.GetPathInTrack();
    // A name equal to the source file's own is stored as an empty destination name.
    entry.SetDestName(name == FileNamePart(entry.FFileName) ? std::string() : name);
    if (folder) folder->EntryRenamed(entry);
    TTreeDataTrack* track = entry.GetDataTrack();
    if (track && track->FAutorun && track->FAutorunExe == oldPath) {
      track->FAutorunExe = entry.GetPathInTrack();
      // The icon setting is the path and an icon index: "SETUP.EXE" becomes "SETUP.EXE, 0", the
      // first icon in that file.
      track->FAutorunIcon = track->FAutorunExe + ", 0";
    }
  }
  // Works with the path after any rename. Because the rename above has already moved the AutoPlay
  // setting along, renaming the file and clearing its box in one go still finds the setting and
  // removes it.
  if (TTreeDataTrack* track = entry.GetDataTrack()) {
    const std::string path = entry.GetPathInTrack();
    if (form.cbAutoPlay->isChecked()) {
      track->FAutorun = true;
      track->FAutorunExe = path;
      track->FAutorunIcon = path + ", 0";
    } else if (track->FAutorunExe == path) {
      // Reached only when the track's AutoPlay names this entry, so an unticked box leaves another
      // file's setting alone.
      track->FAutorun = false;
      track->FAutorunExe.clear();
      track->FAutorunIcon.clear();
    }
  }
  if (!entry.FMultiSession) {
    entry.FFixedPosition = form.cbFixedPosition->isChecked();
    // With the box unticked the old position stays stored in the entry.
    if (entry.FFixedPosition) entry.FPosition = static_cast<std::uint32_t>(form.edPosition->text().toULongLong());
  }
  if (form.cbSubHeader->currentIndex() >= 0) entry.FSubheaderType = form.cbSubHeader->currentIndex();
  if (form.tbPriority->isEnabled()) {
    entry.FPriority = form.tbPriority->value();
    // Overwrites the priority of each file in this folder's own list, including values outside the
    // bar's range; subfolders are not visited.
    if (form.cbPriorityAll->isChecked() && folder)
      for (std::size_t i = 0; i < folder->FFiles.Count(); ++i) folder->FFiles.Items(i)->FPriority = entry.FPriority;
  }
  // A fixed place or Form 2 sectors change what the entry adds to its track.
  entry.Recount();
  TrackSizesChanged();
}

// The entry must not be null. Returns true only after the values were applied; cancelling leaves
// the entry untouched.
bool EditFileProperties(TFolderFile* entry, QWidget* parent) {
  const QString name = orv::text::TextFromFile(entry->GetDiskName());
  QIcon icon = QFileIconProvider().icon(QFileInfo(orv::text::TextFromFile(entry->FFileName)));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  TPropFormFile form(icon, orv::views::FileTypeName(*entry), name, parent ? parent : QApplication::activeWindow());
  FillFileSheet(form, *entry);
  for (;;) {
    if (form.exec() != QDialog::Accepted) return false;
    // A name that another item of the folder holds is refused; the sheet stays for another.
    const std::string typed = orv::views::Entered(form.edDiscName->text(), entry->GetDiskName());
    // ApplyFileSheet passes over an unusable name without a message, so it is tested here first.
    // The same form runs again after the message, keeping everything the user entered.
    if (typed.empty() || (entry->FFolder && !entry->FFolder->CanRenameEntryTo(*entry, typed))) {
      MessageBoxCentered(&form,
                         QString::fromStdString(orv::project::FormatText(kCannotRenameText, {entry->GetDiskName()})),
                         QStringLiteral("Error"), MB_ICONERROR | MB_OK);
      continue;
    }
    ApplyFileSheet(form, *entry);
    return true;
  }
}
