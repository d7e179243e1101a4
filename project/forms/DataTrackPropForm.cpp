/*
 * Builds the property sheet of a data track and carries the values between its fields and the
 * track. EditDataTrackProperties runs the whole path: it constructs the form, fills it, shows it,
 * and applies the fields only after an accept. The file system and boot pages are frames that keep
 * their own controls consistent through signals, so the order in which boxes are set matters. The
 * sheet's done settles the boot choice before closing, since applying reads the controls
 * afterwards. Filling already changes the track in one case: a postgap of 0 becomes 150 and stays
 * so after a cancel.
 */
#include "project/forms/DataTrackPropForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/ui/ExtControls.h"
#include "base/ui/VCDSizes.h"
#include "platform/win/DialogService.h"
#include "project/ui/BootSource.h"
#include "project/DataTrack.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/forms/SheetFields.h"

using orv::sheet::Put;
using orv::sheet::PutDate;
using orv::sheet::PutLines;
using orv::sheet::Take;
using orv::sheet::TakeDate;
using orv::sheet::TakeLines;

namespace {

// A label that wraps, for the explanations.
QLabel* Text(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  return l;
}

// A caption whose "&" letter moves the focus to Buddy.
QLabel* Caption(const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text);
  l->setBuddy(buddy);
  return l;
}

// The limit counts the UTF-16 units of the shown text, not the bytes stored in the track.
QLineEdit* Edit(int maxLength) {
  auto* e = new QLineEdit;
  e->setMaxLength(maxLength);
  return e;
}

// A stored text longer than its field's limit is shown whole (the limit then allows it), so
// opening and closing the sheet cuts nothing.
void PutLimited(QLineEdit* edit, const std::string& bytes) {
  // The limit has to be raised before the text is set, because QLineEdit cuts whatever exceeds it.
  // A label of 34 characters in a field limited to 30 raises the limit to 34, and the user may
  // then type up to that length.
  const QString text = orv::text::TextFromFile(bytes);
  if (text.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(text.size()));
  edit->setText(text);
}

// Data types of the track type list.
struct TTrackTypeItem {
  const char* Text;
  // The number stored in the track's FDataType. It is not the position in the list, so lookups go
  // through the item data.
  int Value;
};
// Shares the value 0 with "CD-ROM Mode 1". FDataType alone cannot tell them apart; the project's
// medium kind decides which list is shown.
constexpr TTrackTypeItem kDVDType{"DVD RZone", 0};
// FillDataTrackSheet takes entry 1 by its position for one medium kind, so the order of the
// entries matters as well as their values.
constexpr TTrackTypeItem kCDTypes[] = {{"CD-ROM Mode 1", 0}, {"CD-ROM Mode 2 XA", 1}, {"CD-ROM Mode 2 XA (Subheader)", 4}};

}  // namespace

// ---- TFilesystemPropFrame -------------------------------------------------------------------

TFilesystemPropFrame::TFilesystemPropFrame(QWidget* parent) : QWidget(parent) {
  auto* lay = new QVBoxLayout(this);
  auto* iso = new QGroupBox;
  auto* isoLay = new QGridLayout(iso);
  isoLay->addWidget(cbISO = new QCheckBox(QStringLiteral("ISO 9660")), 0, 0);
  isoLay->addWidget(new QLabel(QStringLiteral("Level:")), 0, 1, Qt::AlignRight);
  isoLay->addWidget(cbISOLevel = new QComboBox, 0, 2);
  // The position of an entry plus one is the level stored in the file system word, so entries
  // cannot be reordered or inserted without changing FileSystems and SetFileSystems.
  cbISOLevel->addItems({QStringLiteral("ISO 9660 - 1"), QStringLiteral("ISO 9660 - 2"), QStringLiteral("ISO 9660 - 3")});
  isoLay->addWidget(cbJoliet = new QCheckBox(QStringLiteral("&Microsoft Joliet")), 1, 0, 1, 3);
  isoLay->addWidget(cbISOFileVersions = new QCheckBox(QStringLiteral("Write file &versions")), 2, 0, 1, 3);
  isoLay->addWidget(cbISOMaxFolderLevel = new QCheckBox(QStringLiteral("Maximum of 8 directory levels")), 3, 0, 1, 3);
  isoLay->addWidget(cbISOPathLength = new QCheckBox(QStringLiteral("Maximum of &255 Characters in Path")), 4, 0, 1, 3);
  isoLay->setColumnStretch(1, 1);
  cbISOPathLength->setChecked(true);
  cbISOPathLength->hide();
  lay->addWidget(iso);
  auto* udf = new QGroupBox;
  auto* udfLay = new QHBoxLayout(udf);
  udfLay->addWidget(cbUDF = new QCheckBox(QStringLiteral("&UDF")));
  udfLay->addStretch(1);
  udfLay->addWidget(new QLabel(QStringLiteral("Version:")));
  udfLay->addWidget(cbUDFVersion = new QComboBox);
  // Here too the position plus one is what is stored: "1.02" is 1 and "2.01" is 4.
  cbUDFVersion->addItems({QStringLiteral("1.02"), QStringLiteral("1.50"), QStringLiteral("2.00"), QStringLiteral("2.01")});
  lay->addWidget(udf);
  lay->addWidget(cbSameDate = new QCheckBox(QStringLiteral("&Same date and time for all files and folders")));
  lay->addStretch(1);
  cbUDFVersion->setCurrentIndex(3);
  cbISOLevel->setCurrentIndex(0);
  // Both start on, so each list shows its choice until the track's are filled in.
  cbISO->setChecked(true);
  cbUDF->setChecked(true);
  connect(cbISO, &QCheckBox::toggled, this, &TFilesystemPropFrame::cbISOClick);
  connect(cbUDF, &QCheckBox::toggled, this, &TFilesystemPropFrame::cbUDFClick);
  // The defaults were set before the signals were connected, so both handlers are run once by hand
  // to bring the dependent controls into line.
  cbISOClick();
  cbUDFClick();
}

namespace {
// A file-system box changed: off clears its list and turns the other box on (one of the two
// stays); on without a choice takes the list's first entry.
void FileSystemToggled(QCheckBox* box, QComboBox* list, QCheckBox* other) {
  // Turning the other box on runs its own handler within this call. If UDF goes off while ISO 9660
  // is off, cbISO is switched on, its handler finds no level chosen and takes the first, and the
  // nesting ends there because that box is now on.
  if (!box->isChecked()) {
    list->setCurrentIndex(-1);
    other->setChecked(true);
  } else if (list->currentIndex() < 0) {
    // Only an empty choice is replaced, so a level or version already selected survives.
    list->setCurrentIndex(0);
  }
}
}  // namespace

void TFilesystemPropFrame::cbISOClick() {
  FileSystemToggled(cbISO, cbISOLevel, cbUDF);
  // The dependent boxes are disabled but keep their checks, so turning ISO 9660 on again brings
  // the earlier settings back.
  const bool on = cbISO->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(cbISOLevel), static_cast<QWidget*>(cbJoliet),
                     static_cast<QWidget*>(cbISOFileVersions), static_cast<QWidget*>(cbISOMaxFolderLevel),
                     static_cast<QWidget*>(cbISOPathLength)})
    w->setEnabled(on);
}

void TFilesystemPropFrame::cbUDFClick() {
  FileSystemToggled(cbUDF, cbUDFVersion, cbISO);
  cbUDFVersion->setEnabled(cbUDF->isChecked());
}

// Packs the choices into one word: the ISO level in the lowest bits, the Joliet flag, and the UDF
// number from bit 8 up. Level 1 with Joliet and UDF 2.01 gives 1, 0x10 and 4 << 8, together
// 0x0411. The Joliet box counts even while it is disabled.
std::uint32_t TFilesystemPropFrame::FileSystems() const {
  std::uint32_t fs = 0;
  if (cbJoliet->isChecked()) fs |= fsJoliet;
  if (cbUDF->isChecked() && cbUDFVersion->currentIndex() >= 0)
    fs |= static_cast<std::uint32_t>(cbUDFVersion->currentIndex() + 1) << 8;
  if (cbISO->isChecked() && cbISOLevel->currentIndex() >= 0) fs |= static_cast<std::uint32_t>(cbISOLevel->currentIndex() + 1);
  return fs;
}

void TFilesystemPropFrame::SetFileSystems(std::uint32_t fileSystems) {
  // The reverse of FileSystems: 0x0411 gives UDF number 4, shown as list entry 3, and level 1,
  // shown as entry 0. A UDF number outside 1 to 4 is treated as no UDF.
  const std::uint32_t udf = (fileSystems & fsUDFMask) >> 8;
  const bool useUdf = udf >= 1 && udf <= 4;
  // A word with neither file system (Joliet alone, which the layout leaves without a file system)
  // shows ISO 9660 level 1: one of the two is always chosen here.
  std::uint32_t level = fileSystems & fsISOLevelMask;
  // The substituted level is not just for show. A track holding 0x0010 that is opened and accepted
  // is stored as 0x0011.
  if (level == 0 && !useUdf) level = 1;
  // On first, then off, so a box going off never has to turn the other on.
  if (level != 0) cbISO->setChecked(true);
  if (useUdf) cbUDF->setChecked(true);
  if (level == 0) cbISO->setChecked(false);
  if (!useUdf) cbUDF->setChecked(false);
  // The lists come after the boxes, because switching a box on with an empty list selects its
  // first entry and switching it off clears the list. Set earlier, the choice could be lost.
  if (level != 0) cbISOLevel->setCurrentIndex(static_cast<int>(level) - 1);
  if (useUdf) cbUDFVersion->setCurrentIndex(static_cast<int>(udf) - 1);
  cbJoliet->setChecked(fileSystems & fsJoliet);
}

// ---- TBootDiscPropFrame ---------------------------------------------------------------------

TBootDiscPropFrame::TBootDiscPropFrame(QWidget* parent) : QWidget(parent) {
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(Text(QStringLiteral("A bootable disc can be used to start the computer from a disc. The specified disc "
                                     "image must contain an operating system.")));
  lay->addWidget(Text(QStringLiteral("Select one of the following options to create a bootable disc.")));
  lay->addWidget(NonBootRadioButton = new QRadioButton(QStringLiteral("The disc cannot be used to boot an operating system.")));
  lay->addWidget(BootRadioButton = new QRadioButton(QStringLiteral("The disc can be used to boot an operating system.")));
  BootGroupBox = new QGroupBox;
  auto* grid = new QGridLayout(BootGroupBox);
  // The emulation and the source buttons sit in widgets of their own: two exclusive groups.
  auto* emu = new QWidget;
  auto* emuLay = new QHBoxLayout(emu);
  emuLay->setContentsMargins(0, 0, 0, 0);
  emuLay->addWidget(EmuDiskRadioBtn = new QRadioButton(QStringLiteral("Floppy disk")));
  grid->addWidget(Caption(QStringLiteral("&Emulation type:"), EmuDiskRadioBtn), 0, 0);
  emuLay->addWidget(EmuHDRadioBtn = new QRadioButton(QStringLiteral("Hard disk")));
  emuLay->addStretch(1);
  grid->addWidget(emu, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Source:")), 1, 0);
  auto* src = new QWidget;
  auto* srcLay = new QGridLayout(src);
  srcLay->setContentsMargins(0, 0, 0, 0);
  srcLay->addWidget(SrcDriveRadioBtn = new QRadioButton(QStringLiteral("D&rive")), 0, 0);
  srcLay->addWidget(PartitionComboBox = new QComboBox, 0, 1, 1, 2);
  srcLay->addWidget(SrcImageRadioBtn = new QRadioButton(QStringLiteral("&File")), 1, 0);
  srcLay->addWidget(ElToritoImageEdit = new QLineEdit, 1, 1);
  srcLay->addWidget(ElToritoSeachBtn = new QPushButton(QStringLiteral("&Browse...")), 1, 2);
  srcLay->setColumnStretch(1, 1);
  grid->addWidget(src, 1, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  lay->addWidget(BootGroupBox);
  lay->addStretch(1);
  // The name enters only through SetImageFile, from the file dialog or from the track, so the
  // field's text and FImageFile cannot drift apart by typing.
  ElToritoImageEdit->setReadOnly(true);
  ElToritoImageEdit->setMinimumWidth(220);
  FillBootDrives(PartitionComboBox);
  // Without a drive to boot from, the drive source cannot be chosen; FillDataTrackSheet then
  // selects the image file whatever the track says.
  const bool drives = PartitionComboBox->count() > 0;
  SrcDriveRadioBtn->setEnabled(drives);
  PartitionComboBox->setEnabled(drives);
  NonBootRadioButton->setChecked(true);
  EmuDiskRadioBtn->setChecked(true);
  SrcImageRadioBtn->setChecked(true);
  SetImageFile(QString());
  for (QRadioButton* b : {NonBootRadioButton, BootRadioButton, SrcDriveRadioBtn, SrcImageRadioBtn})
    connect(b, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  connect(ElToritoSeachBtn, &QPushButton::clicked, this, &TBootDiscPropFrame::ElToritoSeachBtnClick);
  // The starting buttons were checked before their signals were connected, so the enabled states
  // are derived here for the first time.
  UpdateControls();
}

void TBootDiscPropFrame::SetImageFile(const QString& name) {
  // FImageFile is the value to read back. The field shows "(Unknown)" for an empty name, and that
  // text must not reach the track.
  FImageFile = name;
  ElToritoImageEdit->setText(name.isEmpty() ? QStringLiteral("(Unknown)") : name);
  // A long path is shown from its start rather than its end; the tool tip holds all of it.
  ElToritoImageEdit->setCursorPosition(0);
  ElToritoImageEdit->setToolTip(name);
}

// Derives every state from the buttons alone, so it can be called at any time and repeatedly. One
// click calls it twice, for the button going off and the one going on.
void TBootDiscPropFrame::UpdateControls() {
  const bool boot = BootRadioButton->isChecked();
  BootGroupBox->setEnabled(boot);
  const bool file = SrcImageRadioBtn->isChecked();
  QPalette pal = ElToritoImageEdit->palette();
  pal.setColor(QPalette::Text, boot && file ? palette().color(QPalette::WindowText) : QColor(Qt::gray));
  ElToritoImageEdit->setPalette(pal);
  // The disabled group box already disables everything inside it. The states of the single
  // controls are worked out again when booting is turned on.
  if (!boot) return;
  PartitionComboBox->setEnabled(SrcDriveRadioBtn->isChecked() && PartitionComboBox->count() > 0);
  ElToritoImageEdit->setEnabled(file);
  ElToritoSeachBtn->setEnabled(file);
}

// Gives the drive number kept in the entry's data, or -1 with nothing selected, which
// ApplyDataTrackSheet takes as "leave the track's drive alone".
int TBootDiscPropFrame::GetBootDrive() const {
  const int i = PartitionComboBox->currentIndex();
  return i < 0 ? -1 : PartitionComboBox->itemData(i).toInt();
}

void TBootDiscPropFrame::SetBootDrive(int drive) {
  const int i = PartitionComboBox->findData(drive);
  // A drive this system does not have falls back to the first entry, and an empty list to no
  // selection.
  PartitionComboBox->setCurrentIndex(i >= 0 ? i : (PartitionComboBox->count() > 0 ? 0 : -1));
}

void TBootDiscPropFrame::ElToritoSeachBtnClick() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Filter = QStringLiteral("Disk-Image|*.img|All files|*.*");
  request.DefaultExt = QStringLiteral("img");
  request.FileMustExist = true;
  // A cancelled dialog leaves the present image as it is.
  if (orv::dialogs::TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
    SetImageFile(request.Files.first());
}

// ---- TDataTrackPropForm ---------------------------------------------------------------------

TDataTrackPropForm::TDataTrackPropForm(const QIcon& icon, const QString& objectName, QWidget* parent)
    : TPropFormTrack(icon, QStringLiteral("Data track"), objectName, parent) {
  HelpContext = 15500;
  // Hiding the group has an effect beyond looks: ApplyDataTrackSheet leaves the track's ISRC alone
  // while the group is hidden.
  gbISRC->hide();
  cbSetTrackSize->show();
  edSetTrackSize->show();
  // General: the four dates, the track type and the copy flag.
  auto* general = new QWidget;
  auto* gLay = new QGridLayout(general);
  gLay->setContentsMargins(0, 0, 0, 0);
  // The date and time parameters are references to the form's pointers, so each call sets two
  // members. The date field is created before its caption, which needs it as buddy.
  auto dateRow = [gLay](int row, const QString& label, QDateEdit*& date, QTimeEdit*& time) {
    gLay->addWidget(date = new QDateEdit, row, 1);
    gLay->addWidget(Caption(label, date), row, 0);
    gLay->addWidget(time = new QTimeEdit, row, 2);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    date->setMinimumDate(orv::sheet::kDayZero);
  };
  dateRow(0, QStringLiteral("Created:"), dtpCreationDate, dtpCreationTime);
  dateRow(1, QStringLiteral("Modified:"), dtpModificationDate, dtpModificationTime);
  dateRow(2, QStringLiteral("Expiration:"), dtpExpirationDate, dtpExpirationTime);
  dateRow(3, QStringLiteral("E&ffective:"), dtpEffectiveDate, dtpEffectiveTime);
  gLay->addWidget(cbTrackType = new QComboBox, 4, 1, 1, 2);
  gLay->addWidget(Caption(QStringLiteral("Track type:"), cbTrackType), 4, 0);
  gLay->addWidget(CopyCheckBox = new QCheckBox(QStringLiteral("&Copy permitted")), 5, 0, 1, 3);
  gLay->setColumnStretch(3, 1);
  AddToGeneralPage(general);

  tsVolumeInfo = new QWidget;
  {
    auto* f = new QFormLayout(tsVolumeInfo);
    f->addRow(QStringLiteral("Volume label:"), VolLabelEdit = Edit(30));
    f->addRow(QStringLiteral("System name:"), SysNameEdit = Edit(30));
    f->addRow(QStringLiteral("Volume &set name:"), SetNameEdit = Edit(30));
    auto* ids = new QGroupBox(QStringLiteral("Copyright identifiers:"));
    auto* idf = new QFormLayout(ids);
    idf->addRow(QStringLiteral("&Publisher:"), CopyrightPublisherEdit = Edit(128));
    idf->addRow(QStringLiteral("&Application:"), CopyrightAppEdit = Edit(128));
    // This field is in no layout and stays hidden, yet it is filled and applied like the others,
    // so the track's data preparer passes through the sheet unchanged.
    CopyrightDataPreparerEdit = Edit(128);
    CopyrightDataPreparerEdit->setParent(ids);
    CopyrightDataPreparerEdit->hide();
    CopyrightDataPreparerEdit->setEnabled(false);
    f->addRow(ids);
    auto* files = new QGroupBox(QStringLiteral("Information files on disc:"));
    auto* ff = new QFormLayout(files);
    ff->addRow(QStringLiteral("&Copyright:"), InfCopyrightEdit = Edit(38));
    ff->addRow(QStringLiteral("Bibliographic:"), InfBiblioEdit = Edit(38));
    ff->addRow(QStringLiteral("&Abstract:"), InfAbstractEdit = Edit(38));
    f->addRow(files);
  }
  pcProperties->addTab(tsVolumeInfo, QStringLiteral("Volume Info"));

  tsFilesystems = new QWidget;
  (new QVBoxLayout(tsFilesystems))->addWidget(FilesystemFrame = new TFilesystemPropFrame);
  pcProperties->addTab(tsFilesystems, QStringLiteral("Filesystems"));
  tsBootDisc = new QWidget;
  (new QVBoxLayout(tsBootDisc))->addWidget(BootFrame = new TBootDiscPropFrame);
  pcProperties->addTab(tsBootDisc, QStringLiteral("Boot Disc"));

  tsAutoPlay = new QWidget;
  {
    auto* l = new QVBoxLayout(tsAutoPlay);
    l->addWidget(Text(QStringLiteral("The Autoplay feature of Windows is used for the automatic start of an application "
                                     "when the disc is inserted.")));
    l->addWidget(cbEnableAutoRun = new QCheckBox(QStringLiteral("Write AutoPlay Option on disc")));
    AutoRunPanel = new QWidget;
    auto* f = new QFormLayout(AutoRunPanel);
    f->addRow(QStringLiteral("Executable file:"), edAutoRunExe = new QLineEdit);
    f->addRow(QStringLiteral("Icon file:"), edAutoRunIcon = new QLineEdit);
    l->addWidget(AutoRunPanel);
    l->addStretch(1);
  }
  pcProperties->addTab(tsAutoPlay, QStringLiteral("AutoPlay"));

  tsFileFilter = new QWidget;
  {
    auto* l = new QVBoxLayout(tsFileFilter);
    l->addWidget(rbFilterAllFiles = new QRadioButton(QStringLiteral("Write all files")));
    l->addWidget(rbFilterWildcard = new QRadioButton(QStringLiteral("Exclude the following files")));
    l->addWidget(FilterMemo = new QPlainTextEdit, 1);
    auto* ex = new QGroupBox(QStringLiteral("Exclude files"));
    auto* exLay = new QHBoxLayout(ex);
    exLay->addWidget(cbFilterHidden = new QCheckBox(QStringLiteral("Hidden")));
    exLay->addWidget(cbFilterSystem = new QCheckBox(QStringLiteral("System")));
    exLay->addStretch(1);
    l->addWidget(ex);
  }
  pcProperties->addTab(tsFileFilter, QStringLiteral("File filter"));

  connect(cbEnableAutoRun, &QCheckBox::toggled, this, &TDataTrackPropForm::cbEnableAutoRunClick);
  connect(rbFilterWildcard, &QRadioButton::toggled, this, &TDataTrackPropForm::rbFilterClick);
  rbFilterAllFiles->setChecked(true);
  // Both handlers run once by hand, as no signal reports the starting state: the AutoPlay box has
  // not changed, and checking the button for all files does not toggle the wildcard button.
  cbEnableAutoRunClick();
  rbFilterClick();
  pcProperties->setUsesScrollButtons(false);  // every page's tab stays in sight
  FitToPages();
}

// Only input is blocked. The texts in the panel remain and are still stored on accept, so turning
// AutoPlay off does not lose them.
void TDataTrackPropForm::cbEnableAutoRunClick() { AutoRunPanel->setEnabled(cbEnableAutoRun->isChecked()); }
// As with AutoPlay, the list of patterns is kept and stored while all files are written.
void TDataTrackPropForm::rbFilterClick() { FilterMemo->setEnabled(rbFilterWildcard->isChecked()); }

void TDataTrackPropForm::SetBootImage(const QString& name) { BootFrame->SetImageFile(name); }
QString TDataTrackPropForm::GetBootImage() const { return BootFrame->FImageFile; }
int TDataTrackPropForm::GetBootDrive() const { return BootFrame->GetBootDrive(); }
void TDataTrackPropForm::SetBootDrive(int drive) { BootFrame->SetBootDrive(drive); }

void TDataTrackPropForm::done(int result) {
  if (result == QDialog::Accepted) {
    // Boot choices that cannot be used are settled before the sheet closes.
    TBootChoice choice{BootFrame->BootRadioButton->isChecked(), BootFrame->SrcDriveRadioBtn->isChecked(),
                       GetBootDrive(), GetBootImage()};
    // Returning without calling the base leaves the sheet open, so the user can correct the
    // choice.
    if (!CheckBootChoiceOnOK(this, windowTitle(), choice)) return;
    // What the check settled on is written back to the controls, since ApplyDataTrackSheet reads
    // those and never sees choice.
    SetBootImage(choice.Image);
    if (!choice.Bootable) BootFrame->NonBootRadioButton->setChecked(true);
    else if (!choice.FromDrive) BootFrame->SrcImageRadioBtn->setChecked(true);
  }
  // A cancel comes straight here, without the boot check.
  TPropFormTrack::done(result);
}

// ---- Filling and applying -------------------------------------------------------------------

void FillDataTrackSheet(TDataTrackPropForm& form, TTreeDataTrack& track) {
  // Gaps: no user-defined pregap and never none; track 1 has no pregap of 3 seconds, a later
  // one none of 2 seconds after an audio track, of 3 after a track of its own mode, else of 2.
  // No postgap of none (a 0 becomes 150); only the last track may have 3 seconds or its own.
  form.rbPregapUser->setEnabled(false);
  // A track without a project is treated as the first and last one, with no track before it.
  TTreeVCD* project = track.FProject;
  const int index = project ? project->IndexOfChild(&track) : 0;
  const TTreePersistentData* before = project && index > 0 ? project->GetTrack(static_cast<std::size_t>(index - 1)) : nullptr;
  // Each branch switches off exactly one of the two pregap buttons, and the first match counts. A
  // track after an audio track therefore loses the 2 second button without its own mode being
  // compared.
  if (track.FTrackNumber == 1 || !before) form.rbPregap3->setEnabled(false);
  else if (before->GetTrackMode() == 1) form.rbPregap2->setEnabled(false);
  else if (before->GetTrackMode() == track.GetTrackMode()) form.rbPregap3->setEnabled(false);
  else form.rbPregap2->setEnabled(false);
  form.rbNoPostgap->setEnabled(false);
  // This writes to the track itself and has to come before SetGap below, which would otherwise
  // receive the 0.
  if (track.FPostgap == 0) track.FPostgap = 150;
  // With three tracks only index 2 counts as last, so the first two lose the 3 second and the
  // user-defined postgap.
  const bool last = !project || index + 1 >= static_cast<int>(project->GetTrackCount());
  if (!last) {
    form.rbPostGap3->setEnabled(false);
    form.rbPostgapUser->setEnabled(false);
  }
  form.SetGap(0, track.FPregap);
  form.SetGap(1, track.FPostgap);
  form.rbNoPregap->setEnabled(false);
  form.SetTitle(orv::text::TextFromFile(track.FTitle));
  form.SetISRC(orv::text::TextFromFile(track.FISRC));
  form.cbSetTrackSize->setChecked(track.FSetTrackSize);
  form.edSetTrackSize->setEnabled(track.FSetTrackSize);
  form.edSetTrackSize->SetValue(track.FTrackSize);

  const std::uint8_t kind = project ? project->FMediumKind : 0;
  form.pcProperties->setTabVisible(form.pcProperties->indexOf(form.tsMisc), kind != mcDVDRAM && kind != mcDVD);
  QComboBox* types = form.cbTrackType;
  types->clear();
  if (kind == mcDVDRAM || kind == mcDVD) {
    types->addItem(QString::fromUtf8(kDVDType.Text), kDVDType.Value);
    // Being disabled is also the mark by which the selection below takes entry 0 instead of
    // looking up the track's type. A track of type 4 on such a medium shows "DVD RZone", and an
    // accept stores 0.
    types->setEnabled(false);
  } else if (kind == mcDDCDRW) {
    types->addItem(QString::fromUtf8(kCDTypes[1].Text), kCDTypes[1].Value);
    types->setEnabled(false);
  } else {
    // The lookup goes by value: type 4 selects the third entry, while type 2 matches none and
    // leaves the list without a selection.
    for (const TTrackTypeItem& t : kCDTypes) types->addItem(QString::fromUtf8(t.Text), t.Value);
  }
  // A fixed list shows its one type; otherwise the track's (none selected when the list lacks it,
  // and then the track keeps its type).
  types->setCurrentIndex(types->isEnabled() ? types->findData(track.FDataType) : 0);

  PutDate(form.dtpCreationDate, form.dtpCreationTime, track.FCreationDate);
  PutDate(form.dtpModificationDate, form.dtpModificationTime, track.FModificationDate);
  PutDate(form.dtpExpirationDate, form.dtpExpirationTime, track.FExpirationDate);
  PutDate(form.dtpEffectiveDate, form.dtpEffectiveTime, track.FEffectiveDate);

  form.CopyCheckBox->setChecked(track.FISOOptions & ioCopyPermitted);
  TFilesystemPropFrame& fs = *form.FilesystemFrame;
  // Setting the word runs the frame's click handlers, which enable or disable the option boxes
  // filled next.
  fs.SetFileSystems(track.FFileSystems);
  // Only these options come from FISOOptions. Joliet and UDF are shown from FFileSystems, although
  // the options word has bits for them too.
  fs.cbISOMaxFolderLevel->setChecked(track.FISOOptions & ioMaxDepth8);
  fs.cbISOFileVersions->setChecked(track.FISOOptions & ioFileVersions);
  fs.cbSameDate->setChecked(track.FISOOptions & ioSameDate);

  PutLimited(form.VolLabelEdit, track.FVolumeLabel);
  PutLimited(form.SysNameEdit, track.FSystemName);
  PutLimited(form.SetNameEdit, track.FVolumeSetName);
  PutLimited(form.CopyrightPublisherEdit, track.FPublisher);
  PutLimited(form.CopyrightAppEdit, track.FApplication);
  PutLimited(form.CopyrightDataPreparerEdit, track.FDataPreparer);
  PutLimited(form.InfCopyrightEdit, track.FCopyrightFile);
  PutLimited(form.InfBiblioEdit, track.FBibliographicFile);
  PutLimited(form.InfAbstractEdit, track.FAbstractFile);

  form.cbEnableAutoRun->setChecked(track.FAutorun);
  Put(form.edAutoRunExe, track.FAutorunExe);
  Put(form.edAutoRunIcon, track.FAutorunIcon);

  // Emulation 0 means not bootable, 1 floppy disk and 2 hard disk. Any other value shows as a
  // bootable floppy disk and is stored as 1 on accept.
  TBootDiscPropFrame& boot = *form.BootFrame;
  (track.FBootEmulation != 0 ? boot.BootRadioButton : boot.NonBootRadioButton)->setChecked(true);
  (track.FBootEmulation == 2 ? boot.EmuHDRadioBtn : boot.EmuDiskRadioBtn)->setChecked(true);
  // Without a boot drive on this system the image file is the only source.
  (track.FBootFromImage || boot.PartitionComboBox->count() == 0 ? boot.SrcImageRadioBtn : boot.SrcDriveRadioBtn)
      ->setChecked(true);
  form.SetBootDrive(track.FBootDrive);
  form.SetBootImage(orv::text::TextFromFile(track.FBootImageFile));
  // Checking a button that is already on sends no signal, so the states are derived once more
  // after all boot values are in.
  boot.UpdateControls();

  (track.FFilterMode == 0 ? form.rbFilterAllFiles : form.rbFilterWildcard)->setChecked(true);
  // The exclusions and the pattern list are filled in whatever the filter mode, so settings not in
  // use at the moment are still there after an accept.
  form.cbFilterHidden->setChecked(track.FExcludeHidden);
  form.cbFilterSystem->setChecked(track.FExcludeSystem);
  PutLines(form.FilterMemo, track.FExcludeList);
}

void ApplyDataTrackSheet(TDataTrackPropForm& form, TTreeDataTrack& track) {
  // This stands before the first change, so if it throws, the track is still as it was.
  CheckProjectNotWriting(track.FProject);
  // A changed volume label renames the track, whatever the title field says.
  if (form.VolLabelEdit->text() != orv::text::TextFromFile(track.FVolumeLabel))
    track.FTitle = orv::text::TextToFile(form.VolLabelEdit->text());
  else if (form.GetTitle() != orv::text::TextFromFile(track.FTitle))
    track.FTitle = orv::text::TextToFile(form.GetTitle());
  // The ISRC group is hidden on this sheet: the track's code stays as it is.
  if (!form.gbISRC->isHidden()) track.FISRC = form.GetISRC().toStdString();
  track.FPregap = form.FPregapValue;
  track.FPostgap = form.FPostgapValue;
  // The size is stored even when its box is off, which keeps the number for the next time the
  // sheet is opened.
  track.FSetTrackSize = form.cbSetTrackSize->isChecked();
  // Rounds to the nearest whole number and raises negatives to 0 before the unsigned conversion:
  // 12.6 becomes 13 and -3 becomes 0.
  track.FTrackSize = static_cast<std::uint32_t>(std::max<long double>(0, std::llround(form.edSetTrackSize->Value())));

  const TFilesystemPropFrame& fs = *form.FilesystemFrame;
  // Clears just the bits this sheet decides and sets them again from the boxes below. Options
  // without a control here keep their value.
  std::uint16_t options = track.FISOOptions & static_cast<std::uint16_t>(
                                                  ~(ioCopyPermitted | ioJoliet | ioUDF | ioFileVersions | ioSameDate | ioMaxDepth8));
  if (form.CopyCheckBox->isChecked()) options |= ioCopyPermitted;
  // Joliet and UDF are held both here and in FFileSystems. Both words are written from the same
  // boxes, so they must be changed together.
  if (fs.cbJoliet->isChecked()) options |= ioJoliet;
  if (fs.cbUDF->isChecked()) options |= ioUDF;
  if (fs.cbISOFileVersions->isChecked()) options |= ioFileVersions;
  if (fs.cbSameDate->isChecked()) options |= ioSameDate;
  // A box the user can change is not ignored.
  if (fs.cbISOMaxFolderLevel->isChecked()) options |= ioMaxDepth8;
  track.FISOOptions = options;
  // With no type selected the track keeps the one it has, which protects a value that the list
  // does not know.
  if (form.cbTrackType->currentIndex() >= 0)
    track.FDataType = static_cast<std::uint8_t>(form.cbTrackType->currentData().toInt());
  // Replaces only the level, Joliet and UDF parts, so other bits of the word survive. With nothing
  // else set, 0x0401 becomes 0x0411 when Joliet is ticked.
  track.FFileSystems = (track.FFileSystems & ~(fsISOLevelMask | fsJoliet | fsUDFMask)) | fs.FileSystems();

  // Has to follow the title step above, which compares the field with the old label. Stored
  // earlier, the two would be equal and a new label would no longer rename the track.
  Take(form.VolLabelEdit, track.FVolumeLabel);
  Take(form.SysNameEdit, track.FSystemName);
  Take(form.SetNameEdit, track.FVolumeSetName);
  Take(form.CopyrightPublisherEdit, track.FPublisher);
  Take(form.CopyrightAppEdit, track.FApplication);
  Take(form.CopyrightDataPreparerEdit, track.FDataPreparer);
  Take(form.InfCopyrightEdit, track.FCopyrightFile);
  Take(form.InfBiblioEdit, track.FBibliographicFile);
  Take(form.InfAbstractEdit, track.FAbstractFile);
  track.FCreationDate = TakeDate(form.dtpCreationDate, form.dtpCreationTime);
  track.FModificationDate = TakeDate(form.dtpModificationDate, form.dtpModificationTime);
  track.FExpirationDate = TakeDate(form.dtpExpirationDate, form.dtpExpirationTime);
  track.FEffectiveDate = TakeDate(form.dtpEffectiveDate, form.dtpEffectiveTime);

  const TBootDiscPropFrame& boot = *form.BootFrame;
  // The emulation buttons count only when booting is on, so a track that was a hard disk image and
  // is made non-bootable stores 0 and shows floppy disk when opened again.
  track.FBootEmulation = !boot.BootRadioButton->isChecked() ? 0 : boot.EmuHDRadioBtn->isChecked() ? 2 : 1;
  track.FBootFromImage = boot.SrcImageRadioBtn->isChecked();
  // The test keeps a missing selection from being stored: -1 cut to one byte would become drive
  // 255.
  if (form.GetBootDrive() >= 0) track.FBootDrive = static_cast<std::uint8_t>(form.GetBootDrive() & 0xFF);
  // The comparison is between texts, and the stored bytes are replaced only when the name has
  // changed. Bytes that would not convert back exactly are thus left alone.
  if (form.GetBootImage() != orv::text::TextFromFile(track.FBootImageFile))
    track.FBootImageFile = orv::text::TextToFile(form.GetBootImage());

  track.FAutorun = form.cbEnableAutoRun->isChecked();
  Take(form.edAutoRunExe, track.FAutorunExe);
  Take(form.edAutoRunIcon, track.FAutorunIcon);
  track.FFilterMode = form.rbFilterAllFiles->isChecked() ? 0 : 1;
  track.FExcludeHidden = form.cbFilterHidden->isChecked();
  track.FExcludeSystem = form.cbFilterSystem->isChecked();
  TakeLines(form.FilterMemo, track.FExcludeList);

  // Runs after the fields above are stored, so that it works from the new values.
  track.UpdateSizeOverhead();
  // Passes on the gaps just stored in this track, so it must come after them. A track without a
  // project has no others to change.
  if (form.cbAllTracks->isChecked() && track.FProject) track.FProject->SetGaps(track.FPregap, track.FPostgap);
  track.UpdateCaption();
  TrackSizesChanged();
}

QIcon DataTrackIcon() { return QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon); }

// Returns true for any accept, even when no field was changed, and false for a cancel. Without a
// parent the active window takes that place.
bool EditDataTrackProperties(TTreeDataTrack* track, QWidget* parent) {
  TDataTrackPropForm form(DataTrackIcon(), orv::text::TextFromFile(track->GetCaption()),
                          parent ? parent : QApplication::activeWindow());
  FillDataTrackSheet(form, *track);
  if (form.exec() != QDialog::Accepted) return false;
  ApplyDataTrackSheet(form, *track);
  return true;
}
