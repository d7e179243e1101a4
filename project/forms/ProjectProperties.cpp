/*
 * Carries a project's settings into the property dialog and, after OK, back out of it.
 * ShowProjectPropertyPage makes sure the project's tracks are loaded, lets FillProjectProperties
 * set the controls, runs the dialog, and on OK calls ApplyProjectProperties and saves. The two
 * halves mirror each other: the bit masks, index offsets and radio button rules used for filling
 * must match those used for taking back. Both work on the track GetDataTrack returns, and without
 * one the data track's controls are neither filled nor read.
 */
#include "project/forms/ProjectProperties.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>

#include <cmath>

#include "base/textcodec/TextCodec.h"
#include "base/tools/PathUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/VCDSizes.h"
#include "project/DataTrack.h"
#include "project/ui/PropFormVCD.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/ui/VCDSizeFrame.h"
#include "project/forms/SheetFields.h"
#include "ui_PropFormVCD.h"

using orv::sheet::Put;
using orv::sheet::PutDate;
using orv::sheet::PutLines;
using orv::sheet::Take;
using orv::sheet::TakeDate;
using orv::sheet::TakeLines;

namespace {

constexpr std::uint8_t kDataTrack = 1, kAudioTrack = 5;

// The file's size text: "%s (%.0n Bytes)", 0 for a file that cannot be read.
QString FileSizeText(const std::string& fileName) {
  // A folder or a missing file also counts as 0 bytes, because isFile is false for both.
  QFileInfo info(QString::fromStdString(fileName));
  const qint64 bytes = info.isFile() && info.isReadable() ? info.size() : 0;
  return QString::fromStdString(SizeToText(bytes)) + QStringLiteral(" (") + QLocale().toString(bytes) +
         QStringLiteral(" Bytes)");
}

// Hides only the tab. The page's controls stay in the form, so ApplyProjectProperties still reads
// them when their tab is hidden.
void SetPageVisible(Ui::TPropFormVCD* ui, QWidget* page, bool visible) {
  ui->pcPages->setTabVisible(ui->pcPages->indexOf(page), visible);
}

}  // namespace

// Expects the project's tracks to be loaded, since track count, audio pages and data pages are
// worked out from them.
void FillProjectProperties(TPropFormVCD& dialog, TTreeVCD& project) {
  Ui::TPropFormVCD* ui = dialog.ui();
  dialog.setWindowTitle(QStringLiteral("VCD Properties"));
  dialog.FProject = &project;
  ui->lblDataSize->setText(FileSizeText(project.FFileName));
  ui->lblContents->setText(QStringLiteral("%1 track(s)").arg(project.GetTrackCount()));
  const QString folder = QFileInfo(QString::fromStdString(project.FFileName)).absolutePath();
  // A root folder has no name of its own, so its whole path is shown; "/home/discs" shows as
  // "discs", with the full path in the tooltip.
  ui->lblLocation->setText(QDir(folder).dirName().isEmpty() ? folder : QDir(folder).dirName());
  ui->lblLocation->setToolTip(folder);

  ui->cbCDExtra->setChecked(project.FCDExtra);
  Put(ui->edTitle, project.FTitle);
  Put(ui->edArtist, project.FArtist);
  ui->meUPC->setText(QString::fromStdString(project.FUPC));
  Put(ui->edCDTitle, project.FCDTextTitle);
  Put(ui->edCDPerformer, project.FCDTextPerformer);
  Put(ui->edCDSongwriter, project.FCDTextSongwriter);
  Put(ui->edCDComposer, project.FCDTextComposer);
  Put(ui->edCDArranger, project.FCDTextArranger);
  Put(ui->edCDMessage, project.FCDTextMessage);

  TTreeDataTrack* data = project.GetDataTrack();
  bool hasAudio = false;
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i)
    hasAudio |= project.GetTrack(i)->FTrackType == kAudioTrack;

  // A non-zero disc type decides the pages alone; with type 0 the tracks present decide. Type 3
  // therefore shows CD-Text and the data pages even while the project is empty, but a type 0
  // project holding just audio tracks shows CD-Text without the data pages.
  const bool typed = project.FDiscType != 0;
  const std::uint8_t type = project.FDiscType;
  const bool cdText = typed ? (type == 1 || type == 3) : hasAudio;
  const bool dataPages = typed ? (type == 2 || type == 3) : data != nullptr;
  SetPageVisible(ui, ui->tsCDText, cdText);
  for (QWidget* page : {ui->tsDates, ui->tsVolumeInfo, ui->tsBoot, ui->tsFilesystems, ui->tsFilter})
    SetPageVisible(ui, page, dataPages);
  if (typed) {
    // A type outside 1 to 3 has no name here, and the label keeps the text it had.
    const char* name = type == 1 ? "Audio CD" : type == 2 ? "Data disc" : type == 3 ? "Mixed CD" : nullptr;
    if (name) ui->lblInfo->setText(QStringLiteral("Properties for the new %1").arg(QString::fromLatin1(name)));
  }

  if (data) {
    PutDate(ui->dtpCreationDate, ui->dtpCreationTime, data->FCreationDate);
    PutDate(ui->dtpModificationDate, ui->dtpModificationTime, data->FModificationDate);
    PutDate(ui->dtpExpirationDate, ui->dtpExpirationTime, data->FExpirationDate);
    PutDate(ui->dtpEffectiveDate, ui->dtpEffectiveTime, data->FEffectiveDate);
    Put(ui->edVolumeLabel, data->FVolumeLabel);
    Put(ui->edSystemName, data->FSystemName);
    Put(ui->edVolumeSetName, data->FVolumeSetName);
    Put(ui->edPublisher, data->FPublisher);
    Put(ui->edDataPreparer, data->FDataPreparer);
    Put(ui->edApplication, data->FApplication);
    Put(ui->edCopyrightFile, data->FCopyrightFile);
    Put(ui->edAbstractFile, data->FAbstractFile);
    Put(ui->edBibliographicFile, data->FBibliographicFile);
    dialog.SelectDrive(data->FBootDrive);
    // FBootEmulation is 0 for not bootable, 1 for floppy and 2 for hard disk. With 0 the floppy
    // button is checked as well, so a user who switches to bootable already has an emulation
    // selected.
    ui->rbBootable->setChecked(data->FBootEmulation != 0);
    ui->rbNotBootable->setChecked(data->FBootEmulation == 0);
    ui->rbFloppy->setChecked(data->FBootEmulation <= 1);
    ui->rbHardDisk->setChecked(data->FBootEmulation == 2);
    // Without a boot drive on this system the image file is the only source.
    (data->FBootFromImage || ui->cbPartition->count() == 0 ? ui->rbFile : ui->rbDrive)->setChecked(true);
    dialog.SetBootImage(orv::text::TextFromFile(data->FBootImageFile));
    dialog.UpdateBootControls();
    ui->cbSameDate->setChecked(data->FISOOptions & 0x0040);
    ui->rbWriteAll->setChecked(data->FFilterMode == 0);
    ui->rbExclude->setChecked(data->FFilterMode != 0);
    ui->cbHidden->setChecked(data->FExcludeHidden);
    ui->cbSystem->setChecked(data->FExcludeSystem);
    PutLines(ui->memExclude, data->FExcludeList);
    // FFileSystems packs three choices: bits 0 to 3 hold the ISO level, 0x0010 is Joliet, and bits
    // 8 to 10 hold the UDF version. Zero in a number field means off, so the list index is the
    // number less one: 0x0212 gives ISO index 1, Joliet on and UDF index 1.
    const std::uint32_t isoLevel = data->FFileSystems & 0x0F;
    const std::uint32_t udf = (data->FFileSystems >> 8) & 0x07;
    ui->cbISO9660->setChecked(isoLevel != 0);
    if (isoLevel != 0) ui->cbISOLevel->setCurrentIndex(static_cast<int>(isoLevel) - 1);
    ui->cbJoliet->setChecked(data->FFileSystems & 0x0010);
    ui->cbMaxLevels->setChecked(data->FISOOptions & 0x0004);
    ui->cbFileVersions->setChecked(data->FISOOptions & 0x0010);
    ui->cbUDF->setChecked(udf != 0);
    if (udf != 0) ui->cbUDFVersion->setCurrentIndex(static_cast<int>(udf) - 1);
  }

  TVCDSizeInfo size{};
  // The size's Id has FMediumSize above the low byte and FMediumKind in it: size 3 and kind 2 make
  // 0x0302. ApplyProjectProperties splits it the same way.
  size.Id = (static_cast<std::uint32_t>(project.FMediumSize) << 8) | project.FMediumKind;
  size.Sectors = project.FCapacity;
  ui->SizeFrame->SetSize(size);
}

// Changes the project in memory only; writing the file is left to the caller.
void ApplyProjectProperties(TPropFormVCD& dialog, TTreeVCD& project) {
  Ui::TPropFormVCD* ui = dialog.ui();
  project.FCreationState = 0;
  project.FCDExtra = ui->cbCDExtra->isChecked();
  Take(ui->edTitle, project.FTitle);
  Take(ui->edArtist, project.FArtist);
  // The CD-Text of the disc is the project's title and artist.
  project.FCDTextTitle = project.FTitle;
  // This and the title line before it copy what was just taken from edTitle and edArtist, so they
  // must stay after those two calls.
  project.FCDTextPerformer = project.FArtist;
  Take(ui->edCDSongwriter, project.FCDTextSongwriter);
  Take(ui->edCDComposer, project.FCDTextComposer);
  Take(ui->edCDArranger, project.FCDTextArranger);
  Take(ui->edCDMessage, project.FCDTextMessage);
  project.FUPC = ui->meUPC->text().toStdString();
  TVCDSizeInfo size{};
  ui->SizeFrame->GetSize(size);
  project.FMediumKind = static_cast<std::uint8_t>(size.Id & 0xFF);
  project.FMediumSize = static_cast<std::uint8_t>(size.Id >> 8);
  project.FCapacity = size.Sectors;
  project.FSizeCapacity = size.Sectors;

  if (TTreeDataTrack* data = project.GetDataTrack()) {
    // Needs the medium kind stored just above. Other media leave the data type as it was.
    if (project.FMediumKind == mcDDCDRW) data->FDataType = 1;
    // A changed volume label renames the track; an unchanged one leaves its title.
    if (ui->edVolumeLabel->text() != orv::text::TextFromFile(data->FVolumeLabel))
      data->FTitle = orv::text::TextToFile(ui->edVolumeLabel->text());
    // The mask clears exactly the ISO level, Joliet and UDF bits, and other bits survive. From
    // 0x8212 it leaves 0x8000; with Joliet ticked, the first ISO level and no UDF the result is
    // 0x8011.
    std::uint32_t fs = data->FFileSystems & ~0x071Fu;
    if (ui->cbJoliet->isChecked()) fs |= 0x0010;
    if (ui->cbUDF->isChecked()) fs |= static_cast<std::uint32_t>(ui->cbUDFVersion->currentIndex() + 1) << 8;
    if (ui->cbISO9660->isChecked()) fs |= static_cast<std::uint32_t>(ui->cbISOLevel->currentIndex() + 1);
    data->FFileSystems = fs;
    // The options the dialog shows are stored too: a box the user changes is not ignored.
    std::uint16_t options = data->FISOOptions & ~0x0054u;
    // These three flags add up to the 0x0054 cleared above. A flag added here must join that mask
    // too, or unticking its box would not remove it.
    if (ui->cbMaxLevels->isChecked()) options |= 0x0004;
    if (ui->cbFileVersions->isChecked()) options |= 0x0010;
    if (ui->cbSameDate->isChecked()) options |= 0x0040;
    data->FISOOptions = options;
    data->UpdateSizeOverhead();
    // The label may be overwritten only now, because the comparison that decides about renaming
    // the track needs the old one.
    Take(ui->edVolumeLabel, data->FVolumeLabel);
    Take(ui->edSystemName, data->FSystemName);
    Take(ui->edVolumeSetName, data->FVolumeSetName);
    Take(ui->edPublisher, data->FPublisher);
    Take(ui->edDataPreparer, data->FDataPreparer);
    Take(ui->edApplication, data->FApplication);
    Take(ui->edCopyrightFile, data->FCopyrightFile);
    Take(ui->edAbstractFile, data->FAbstractFile);
    Take(ui->edBibliographicFile, data->FBibliographicFile);
    data->FCreationDate = TakeDate(ui->dtpCreationDate, ui->dtpCreationTime);
    data->FModificationDate = TakeDate(ui->dtpModificationDate, ui->dtpModificationTime);
    data->FExpirationDate = TakeDate(ui->dtpExpirationDate, ui->dtpExpirationTime);
    data->FEffectiveDate = TakeDate(ui->dtpEffectiveDate, ui->dtpEffectiveTime);
    // Hard disk or floppy counts only while bootable is checked, so the floppy button preselected
    // for a non-bootable track still gives 0.
    data->FBootEmulation = !ui->rbBootable->isChecked() ? 0 : ui->rbHardDisk->isChecked() ? 2 : 1;
    data->FBootFromImage = ui->rbFile->isChecked();
    // A negative number means that no drive is selected, and the stored boot drive is then kept.
    if (dialog.SelectedDrive() >= 0) data->FBootDrive = static_cast<std::uint8_t>(dialog.SelectedDrive() & 0xFF);
    // The path is compared in its decoded form, and an unchanged one keeps its stored bytes
    // instead of being encoded anew.
    if (dialog.FBootImage != orv::text::TextFromFile(data->FBootImageFile))
      data->FBootImageFile = orv::text::TextToFile(dialog.FBootImage);
    data->FFilterMode = ui->rbWriteAll->isChecked() ? 0 : 1;
    data->FExcludeHidden = ui->cbHidden->isChecked();
    data->FExcludeSystem = ui->cbSystem->isChecked();
    TakeLines(ui->memExclude, data->FExcludeList);
    data->UpdateCaption();
  }
  // Called for projects without a data track too, since the disc's capacity may have changed for
  // them as well.
  TrackSizesChanged();
}

// False stands for a failed load as well as for a cancelled dialog, so a caller cannot tell the
// two apart.
bool ShowProjectPropertyPage(TTreeVCD* project, int page) {
  if (!project->IsLoaded() && !project->LoadChildren()) return false;  // the load told the user why
  TPropFormVCD dialog(QApplication::activeWindow());
  FillProjectProperties(dialog, *project);
  if (page == 1) {
    dialog.ui()->pcPages->setCurrentWidget(dialog.ui()->tsVolumeInfo);
    dialog.ui()->edVolumeLabel->setFocus();
  }
  if (dialog.exec() == QDialog::Accepted) {
    // The check comes before the first change, so that an exception from it leaves the project as
    // it was.
    project->CheckNotWriting();
    // The project in memory changes before the file does: if Save raises, the new values stay in
    // the project although the old file remains.
    ApplyProjectProperties(dialog, *project);
    // What OK took is kept at once, not only when the program ends.
    project->Save();
    return true;
  }
  // Without OK the one thing that changes is a creation state of 1, which becomes 2; OK sets the
  // state to 0 whatever it was.
  if (project->FCreationState == 1) project->FCreationState = 2;
  return false;
}
