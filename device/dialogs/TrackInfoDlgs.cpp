/*
 * Shows the tracks of a disc in a table and a single track in a property sheet, both filled from
 * the drive's GetTrackInfo. The table is filled when its dialog is first shown; its three buttons
 * re-read the disc and rewrite one column, and the table's text can be saved to a file. The
 * property sheet is built with its optional pages hidden, then filled from a track record that was
 * read beforehand. For a data track it also reads sectors from the disc to find the volume
 * descriptors, and an audio track gets the CD-Text page instead.
 */
#include "platform/discrecords/IsoRecords.h"
#include "device/dialogs/TrackInfoDlgs.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fileio/SafeFile.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/ui/ExtControls.h"
#include "base/ui/TaskWindows.h"
#include "base/vclutil/VCLUtil.h"
#include "device/CDText.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace {

// The values index the header labels, the widths and the cells, so all three must keep this order.
// colName must stay first, because the loops that align cells to the right start at colLength.
enum Column { colName, colLength, colPosition, colPreGap, colPostGap, colSession, colFormat, colCount };

}  // namespace

// Serves both the Format column of the table and the Mode line of the property sheet, so the two
// show the same word for a kind. A kind without a case reads "Unknown".
QString TrackKindName(int kind) {
  switch (kind) {
    case tkAudio: return QStringLiteral("CDDA");
    case tkMode1: return QStringLiteral("Mode1");
    case tkMode2: return QStringLiteral("Mode2");
    case tkMode2Form1: return QStringLiteral("Mode2/Form1");
    case tkMode2Form2: return QStringLiteral("Mode2/Form2");
    case tkMode2Mixed: return QStringLiteral("Mode2/Mix");
    default: return QStringLiteral("Unknown");
  }
}

// ---------------------------------------------------------------------------------------------
// TTrackInfoDlg

TTrackInfoDlg::TTrackInfoDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tracks"));
  // This call replaces the whole set of window flags, so each title bar element that is wanted has
  // to be named, including the close button.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  resize(548, 334);
  auto* lay = new QVBoxLayout(this);
  lvTracks = new QTreeWidget;
  lvTracks->setRootIsDecorated(false);
  lvTracks->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTracks->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTracks->header()->setSectionsClickable(false);
  lvTracks->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Length"), QStringLiteral("Position"),
                             QStringLiteral("Pre Gap"), QStringLiteral("Post Gap"), QStringLiteral("Session"),
                             QStringLiteral("Format")});
  // One width per column in the order of Column; a new column needs an entry here, or the loop
  // reads past the array.
  const int widths[] = {120, 60, 70, 60, 70, 60, 80};
  for (int c = 0; c < colCount; ++c) {
    lvTracks->setColumnWidth(c, widths[c]);
    if (c != colName) lvTracks->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  lay->addWidget(lvTracks, 1);
  auto* bottom = new QHBoxLayout;
  const char* const captions[] = {"Normal", "Corrected", "Corrected (Flags)"};
  // Pointers to the members let the loop fill them. The index is also the mode given to ReadGaps,
  // so the order of captions and members must match the modes 0, 1 and 2.
  TExtRadioButton** radios[] = {&ExtRadioButton1, &ExtRadioButton2, &ExtRadioButton3};
  for (int i = 0; i < 3; ++i) {
    auto* r = new TExtRadioButton;
    r->setText(QString::fromLatin1(captions[i]));
    r->SetOptions(roMultiLine | roPushlike);
    bottom->addWidget(r);
    *radios[i] = r;
    // clicked comes only from the user, unlike toggled, so checking the first button below does
    // not start a read from the constructor. Clicking the button that is already checked reads
    // again.
    connect(r, &QRadioButton::clicked, this, [this, i] { ReadGaps(i); });
  }
  ExtRadioButton1->setChecked(true);
  bottom->addStretch(1);
  bottom->addWidget(Button1 = new QPushButton(QStringLiteral("Save as...")));
  bottom->addWidget(btnClose = new QPushButton(QStringLiteral("Close")));
  lay->addLayout(bottom);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  orv::ui::CenterOnScreen(this);
}

// Fills the table once. A window also gets show events later, for instance when it is restored,
// and those must not read the disc again. The device and the disc information have to be set
// before the first show; FShown is set even if FormShow finds neither.
void TTrackInfoDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

// Rebuilds the table from the track count in FDiscInfo, with one GetTrackInfo call per track.
// Without a device or tracks the table stays empty.
void TTrackInfoDlg::FormShow() {
  lvTracks->clear();
  if (!FDevice || FDiscInfo.TrackCount == 0) return;
  orv::hw::TTrackInfo info{};
  for (int t = 1; t <= FDiscInfo.TrackCount; ++t) {
    // A failing read leaves the values of the previous read (the record is reused).
    FDevice->GetTrackInfo(t, &info, 24);
    // Rows are appended in track order, so track t stands in row t - 1. ReadGaps relies on this
    // and on nobody sorting the table.
    auto* row = new QTreeWidgetItem(lvTracks);
    row->setText(colName, QStringLiteral("Track %1").arg(t));
    row->setText(colLength, GroupedNumber(info.Length.Get()));
    row->setText(colPosition, GroupedNumber(info.Start.Get()));
    row->setText(colPreGap, GroupedNumber(info.Pregap.Get()));
    row->setText(colPostGap, GroupedNumber(info.Postgap.Get()));
    row->setText(colSession, QString::number(info.Session));
    row->setText(colFormat, TrackKindName(info.TrackKind));
    for (int c = colLength; c < colCount; ++c) row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  lvTracks->setCurrentItem(lvTracks->topLevelItem(0));
}

// Reads the disc information anew and, for modes 1 and 2, has the drive correct the gaps with the
// flag 0 or 1; mode 0 skips the correction. Only the Post Gap column is rewritten, the other cells
// keep what FormShow put there. The controls are disabled meanwhile, so no second click starts
// another pass.
void TTrackInfoDlg::ReadGaps(int mode) {
  if (!FDevice) return;
  EnableControls(this, false);
  FDevice->GetDiskInfo(&FDiscInfo, 18);
  if (mode == 1) FDevice->CorrectGaps(&FDiscInfo, 0);
  if (mode == 2) FDevice->CorrectGaps(&FDiscInfo, 1);
  orv::hw::TTrackInfo info{};
  // FDiscInfo was just read again and may hold another track count than the table has rows. With
  // 10 rows and 12 tracks, only tracks 1 to 10 are updated; no rows are added or removed.
  for (int t = 1; t <= FDiscInfo.TrackCount && t <= lvTracks->topLevelItemCount(); ++t) {
    FDevice->GetTrackInfo(t, &info, 16);
    lvTracks->topLevelItem(t - 1)->setText(colPostGap, GroupedNumber(info.Postgap.Get()));
  }
  EnableControls(this, true);
}

// Builds the table as UTF-8 text with CRLF line ends, each cell padded on the left: 12 characters
// for the name, 10 for the others. "Track 1" therefore gets five leading spaces. The cells are
// taken as displayed, so a changed Post Gap is exported too.
QByteArray TTrackInfoDlg::TableText() const {
  QByteArray out;
  auto field = [&](const QString& text, int width) {
    out += text.rightJustified(width, QLatin1Char(' ')).toUtf8();   // longer texts stay whole
  };
  QTreeWidgetItem* header = lvTracks->headerItem();
  for (int c = 0; c < colCount; ++c) field(header->text(c), c == 0 ? 12 : 10);
  out += "\r\n";
  out += QByteArray(42, '-') + "\r\n";
  for (int r = 0; r < lvTracks->topLevelItemCount(); ++r) {
    QTreeWidgetItem* row = lvTracks->topLevelItem(r);
    for (int c = 0; c < colCount; ++c) field(row->text(c), c == 0 ? 12 : 10);
    out += "\r\n";
  }
  return out;
}

// The text is complete before the file is touched. Whatever standard exception the writing raises
// is passed on as an Exception that names the file and the cause.
void TTrackInfoDlg::ExportTable(const QString& fileName) const {
  const QByteArray text = TableText();
  try {
    orv::fileio::SaveFileSafely(fileName.toStdString(), text.constData(), static_cast<std::size_t>(text.size()));
  } catch (const std::exception& e) {
    throw Exception(QStringLiteral("The file \"%1\" could not be written: %2").arg(fileName, QString::fromStdString(e.what())).toStdString());
  }
}

// Returns false when the user cancels or no file name comes back, and true once the file is
// written. A failed write leaves as the exception of ExportTable, not as false.
bool TTrackInfoDlg::Button1Click() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Filter = QStringLiteral("Text files (*.txt)|*.txt|All files (*.*)|*.*");
  request.DefaultExt = QStringLiteral("txt");
  request.OverwritePrompt = true;
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return false;
  ExportTable(request.Files.front());
  return true;
}

// ---------------------------------------------------------------------------------------------
// TPropFormCDTrack

TPropFormCDTrack::TPropFormCDTrack(const QIcon& icon, const QString& typeText, const QString& trackCaption,
                                   QWidget* parent)
    : TPropForm(icon, typeText, trackCaption, parent) {
  HelpContext = 15000;
  // The labels are created without a parent; the form layouts hand them to their widget. Their
  // text can be selected with the mouse, so values can be copied.
  auto value = [] { auto* l = new QLabel; l->setTextInteractionFlags(Qt::TextSelectableByMouse); return l; };
  auto* extra = new QWidget;
  auto* lay = new QVBoxLayout(extra);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Size:"), SizeLabel = value());
  form->addRow(QStringLiteral("Length:"), LengthLabel = value());
  form->addRow(QStringLiteral("Sectors:"), SectorsLabel = value());
  form->addRow(QStringLiteral("Address:"), AdressLabel = value());
  auto* isrc = new QHBoxLayout;
  isrc->addWidget(ISRCCodeLabel = value(), 1);
  isrc->addWidget(btnISRCRead = new QPushButton(QStringLiteral("Read ISRC")));
  form->addRow(QStringLiteral("ISRC:"), isrc);
  form->addRow(QStringLiteral("Copy permitted:"), CopyPermittedLabel = value());
  lay->addLayout(form);
  // This panel and the CDROnlyPanel below start hidden. SetControlFlags decides about this one,
  // FillTrackPropForm shows the other.
  AudioOnlyPanel = new QWidget;
  auto* audio = new QFormLayout(AudioOnlyPanel);
  audio->setContentsMargins(0, 0, 0, 0);
  audio->addRow(QStringLiteral("Pre-Emphasis:"), PreEmphasisLabel = value());
  audio->addRow(QStringLiteral("4-channel:"), FourChannelLabel = value());
  AudioOnlyPanel->hide();
  lay->addWidget(AudioOnlyPanel);
  CDROnlyPanel = new QWidget;
  auto* cdr = new QFormLayout(CDROnlyPanel);
  cdr->setContentsMargins(0, 0, 0, 0);
  cdr->addRow(QStringLiteral("Session:"), SessionLabel = value());
  cdr->addRow(QStringLiteral("Mode:"), ModeLabel = value());
  cdr->addRow(QStringLiteral("Status:"), StatusLabel = value());
  CDROnlyPanel->hide();
  lay->addWidget(CDROnlyPanel);
  AddToGeneralPage(extra);
  // The form holds no device itself; whoever opens it supplies the reading through OnReadISRC.
  // While that is not set, the button does nothing.
  connect(btnISRCRead, &QPushButton::clicked, this, [this] { if (OnReadISRC) OnReadISRC(this); });

  auto edit = [](int maxLength) { auto* e = new TReadOnlyEdit; e->setMaxLength(maxLength); return e; };
  DataTrackTabSheet = new QWidget;
  {
    auto* f = new QFormLayout(DataTrackTabSheet);
    f->addRow(QStringLiteral("&Volume name:"), VolLabelEdit = edit(30));
    f->addRow(QStringLiteral("&System name:"), SysNameEdit = edit(30));
    f->addRow(QStringLiteral("&Name of the set:"), SetNameEdit = edit(30));
    f->addRow(QStringLiteral("&Publisher:"), CopyrightPublisherEdit = edit(128));
    f->addRow(QStringLiteral("&Application:"), CopyrightAppEdit = edit(128));
    f->addRow(QStringLiteral("Data preparation:"), CopyrightDataPreparerEdit = edit(128));
    CopyrightDataPreparerEdit->SetTextAsHint(true);
    auto* files = new QGroupBox(QStringLiteral("Information files on CD:"));
    auto* ff = new QFormLayout(files);
    ff->addRow(QStringLiteral("&Copyright:"), InfCopyrightEdit = edit(38));
    ff->addRow(QStringLiteral("Bibliograph:"), InfBiblioEdit = edit(38));
    ff->addRow(QStringLiteral("&Abstract:"), InfAbstractEdit = edit(38));
    f->addRow(files);
  }
  ExtPropTabSheet = new QWidget;
  {
    auto* l = new QVBoxLayout(ExtPropTabSheet);
    l->addWidget(new QLabel(QStringLiteral("The track has the following properties:")));
    l->addWidget(ExtraPropListBox = new QListWidget, 1);
  }
  tsCDText = new QWidget;
  {
    auto* l = new QVBoxLayout(tsCDText);
    auto* head = new QHBoxLayout;
    imgCDText = new QLabel;
    imgCDText->setPixmap(orv::ui::LoadProgramIcon(QStringLiteral("CDTEXT")).pixmap(32, 32));
    head->addWidget(imgCDText);
    head->addWidget(new QLabel(QStringLiteral("CD Data for this track")), 1);
    l->addLayout(head);
    // The layout is kept in a member because EditTitleAndPerformer hides whole rows, caption and
    // edit together.
    auto* f = CDTextRows = new QFormLayout;
    auto flat = [] { auto* e = new TReadOnlyEdit; e->setFrame(false); return e; };
    f->addRow(QStringLiteral("Title:"), edTitle = flat());
    f->addRow(QStringLiteral("Performer:"), edPerformer = flat());
    f->addRow(QStringLiteral("Songwriter:"), edSongwriter = flat());
    f->addRow(QStringLiteral("Composer:"), edComposer = flat());
    f->addRow(QStringLiteral("Message:"), edMessage = flat());
    l->addLayout(f);
    l->addStretch(1);
  }
  pcProperties->addTab(DataTrackTabSheet, QStringLiteral("Disc Volume Info"));
  pcProperties->addTab(ExtPropTabSheet, QStringLiteral("Extended"));
  pcProperties->addTab(tsCDText, QStringLiteral("CD Data"));
  // Both pages stay hidden until ShowVolumeInfo finds something for them. The tabs must have been
  // added before this, since ShowPage looks a page up by its index.
  ShowPage(DataTrackTabSheet, false);
  ShowPage(ExtPropTabSheet, false);
  pcProperties->setCurrentWidget(tsGeneral);
  FitToPages();
}

// Turns the CD Data page from a display into an input for title and performer. It undoes the
// read-only look of both edits, hides the remaining rows and the CD-Text picture, and shows the
// page. The entered texts stay in the two edits; nothing here stores them elsewhere.
void TPropFormCDTrack::EditTitleAndPerformer(const QString& title, const QString& performer) {
  imgCDText->hide();
  for (TReadOnlyEdit* e : {edTitle, edPerformer}) {
    e->setReadOnly(false);
    e->setFrame(true);
    // Without a focus policy that takes Tab and clicks, the edits could be writable and still out
    // of reach.
    e->setFocusPolicy(Qt::StrongFocus);
    e->setPalette(QPalette());   // the window colour of an edit
  }
  edTitle->setText(title);
  edPerformer->setText(performer);
  for (QWidget* other : {static_cast<QWidget*>(edSongwriter), static_cast<QWidget*>(edComposer),
                         static_cast<QWidget*>(edMessage)})
    CDTextRows->setRowVisible(other, false);
  ShowPage(tsCDText, true);
}

// Hides or shows only the tab; the page and its contents remain, so hidden edits can be filled at
// any time.
void TPropFormCDTrack::ShowPage(QWidget* page, bool visible) {
  pcProperties->setTabVisible(pcProperties->indexOf(page), visible);
}

bool TPropFormCDTrack::IsPageShown(QWidget* page) const {
  return pcProperties->isTabVisible(pcProperties->indexOf(page));
}

// Takes a count of sectors for audio and data tracks alike. At the CD rate of 75 sectors a second,
// 4500 sectors are one minute.
void TPropFormCDTrack::SetLength(std::int32_t sectors) {
  LengthLabel->setText(QString::fromStdString(SectorsToMSFText(sectors)));
  SectorsLabel->setText(QStringLiteral("%1 sectors").arg(GroupedNumber(sectors)));
}

// Bit 0x04 marks a data track, so the audio panel shows only while it is clear. The labels are set
// in either case. For example, 0x06 is a data track that may be copied, and 0x01 an audio track
// with pre-emphasis and no copy permission.
void TPropFormCDTrack::SetControlFlags(std::uint8_t control) {
  AudioOnlyPanel->setVisible((control & 0x04) == 0);
  auto yesNo = [](bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); };
  CopyPermittedLabel->setText(yesNo(control & 0x02));
  PreEmphasisLabel->setText(yesNo(control & 0x01));
  FourChannelLabel->setText(yesNo(control & 0x08));
}

namespace {

// Tells which sector modes ShowVolumeInfo reads with mode 4 instead of 0. The values 4, 9, 13 and
// 14 that FillTrackPropForm passes for the Mode 2 kinds all lie in the first range.
bool IsMode2SectorMode(int mode) { return (mode >= 4 && mode <= 15) || mode == 21 || mode == 24 || mode == 25; }

// Descriptor texts are fixed-width fields padded with spaces and have no terminator, so the length
// must be given. A field of spaces alone reads "(Unknown)".
QString IdText(const std::uint8_t* sector, int offset, int length) {
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(sector + offset), length).trimmed();
  return text.isEmpty() ? QStringLiteral("(Unknown)") : text;
}

using orv::discrec::TIsoBootRecord;
using orv::discrec::TIsoDescriptorHeader;
using orv::discrec::TIsoDescriptorType;
using orv::discrec::TIsoVolumeDescriptor;

// Asked before IsType each time, because IsType looks at the first byte only, and any sector's
// first byte may happen to equal a type.
bool IsDescriptor(const std::uint8_t* s) {
  return TIsoDescriptorHeader::Decode(orv::discrec::TByteWindow(s, TIsoDescriptorHeader::kSize)).has_value();
}
bool IsType(const std::uint8_t* s, TIsoDescriptorType type) { return s[0] == std::uint8_t(type); }

}  // namespace

// Looks for the primary volume descriptor, fills the volume page from it and then lists the
// descriptors behind it. trackStart is the first sector after the pregap. LastReadMode stays -1 if
// no reading was possible, and DescriptorsRead counts only the sectors read by the closing loop,
// not the search.
void TPropFormCDTrack::ShowVolumeInfo(ICDRomDevice* device, std::int32_t trackStart, std::int32_t sectorMode,
                                      std::int32_t trackLength) {
  LastReadMode = -1;
  DescriptorsRead = 0;
  // The search reads sector 16 of the track and the walk begins at 17, so at least 18 sectors are
  // needed.
  if (trackLength <= 17 || device == nullptr) return;
  TProcEntry<TReadProc> proc;
  if (device->GetReadProc(&proc) != 0 || proc.Proc == nullptr) return;
  const int readMode = IsMode2SectorMode(sectorMode) ? 4 : 0;
  LastReadMode = readMode;
  std::vector<std::uint8_t> buffer(2048);
  // Each call overwrites the same one-sector buffer. The pointer s stays valid because the vector
  // is never resized, but it shows only the sector read last.
  auto read = [&](std::int32_t lba) { return proc.Proc(proc.Handle, lba, 1, readMode, buffer.data()) == 0; };
  bool found = false, ufs = false;
  std::int32_t next = trackStart + 17;
  const std::uint8_t* s = buffer.data();
  // An ISO 9660 volume has its primary descriptor in sector 16: a track starting at 1150 is probed
  // at 1166.
  if (read(trackStart + 16) && IsDescriptor(s) && IsType(s, TIsoDescriptorType::Primary)) {
    found = true;
  } else if (read(trackStart) && IsDescriptor(s) && IsType(s, TIsoDescriptorType::Terminator)) {
    // The other layout accepted: a terminator in the track's first sector and the primary
    // descriptor right behind it. After this read the buffer holds that primary descriptor, just
    // as in the first case.
    if (read(trackStart + 1) && IsDescriptor(s) && IsType(s, TIsoDescriptorType::Primary)) found = ufs = true;
  }
  if (!found) return;
  ShowPage(DataTrackTabSheet, true);
  using D = TIsoVolumeDescriptor;
  // All volume fields must be copied out before the loop below, whose first read replaces the
  // primary descriptor in the buffer.
  VolLabelEdit->setText(IdText(s, D::kOffVolumeId, 32));
  SysNameEdit->setText(IdText(s, D::kOffSystemId, 32));
  SetNameEdit->setText(IdText(s, D::kOffVolumeSetId, 128));
  CopyrightPublisherEdit->setText(IdText(s, D::kOffPublisherId, 128));
  CopyrightAppEdit->setText(IdText(s, D::kOffApplicationId, 128));
  CopyrightDataPreparerEdit->setText(IdText(s, D::kOffPreparerId, 128));
  InfCopyrightEdit->setText(IdText(s, D::kOffCopyrightFile, 37));
  InfBiblioEdit->setText(IdText(s, D::kOffBibliographicFile, 37));
  InfAbstractEdit->setText(IdText(s, D::kOffAbstractFile, 37));
  ExtraPropListBox->clear();
  // With this layout the descriptors are not walked; the page gets this one line.
  if (ufs) {
    ShowPage(ExtPropTabSheet, true);
    ExtraPropListBox->addItem(QStringLiteral("UFS file system"));
    return;
  }
  // The set ends at its terminator; a track without one ends the walk at the track's end or after
  // kMaxDescriptors descriptors.
  const std::int32_t end = trackStart + trackLength;
  // Suppose the track starts at 0 with a boot record in sector 17, a Joliet descriptor in 18 and
  // the terminator in 19. The loop then reads three sectors, lists two lines and stops. A failed
  // read ends it as well, and what was listed so far remains.
  for (int n = 0; n < kMaxDescriptors && next < end; ++n, ++next) {
    if (!read(next)) break;
    ++DescriptorsRead;
    ShowPage(ExtPropTabSheet, true);
    // A sector that is no descriptor has been counted but adds no line; the loop goes on with the
    // next one.
    if (!IsDescriptor(s)) continue;
    if (IsType(s, TIsoDescriptorType::Terminator)) break;
    if (IsType(s, TIsoDescriptorType::BootRecord)) {
      // The identifier may fill all 32 bytes without a zero byte, so the length is bounded.
      const char* id = reinterpret_cast<const char*>(s + TIsoBootRecord::kOffBootSystemId);
      ExtraPropListBox->addItem(QStringLiteral("Boot Record (\"%1\")").arg(QString::fromLatin1(id, static_cast<int>(strnlen(id, 32)))));
    } else if (IsType(s, TIsoDescriptorType::Supplementary) && s[D::kOffEscapes] == '%' && s[D::kOffEscapes + 1] == '/') {
      // Joliet is recognised by an escape sequence that begins with "%/"; the third character is
      // not checked. Other supplementary descriptors are not listed.
      ExtraPropListBox->addItem(QStringLiteral("Microsoft Joliet file system"));
    }
  }
}

namespace {
// The code is taken by the size of the field and not up to a zero byte, so ISRC must stay an
// array: sizeof of a pointer would give a wrong length.
void ShowISRC(TPropFormCDTrack& form, const orv::hw::TTrackInfo& info) {
  form.ISRCCodeLabel->setText(info.ISRCValid ? QString::fromLatin1(info.ISRC, sizeof info.ISRC) : QStringLiteral("(Unknown)"));
}
}  // namespace

// Reads the record again with option 8 and updates only the ISRC line. On failure it throws before
// touching the form, so the former text stays.
void ReadTrackISRC(TPropFormCDTrack& form, ICDRomDevice* device, int track) {
  orv::hw::TTrackInfo info{};
  if (device == nullptr || device->GetTrackInfo(track, &info, 8) != 0)
    throw Exception(QStringLiteral("The information of track %1 could not be read.").arg(track).toStdString());
  ShowISRC(form, info);
}

// Fills a new form from a record already read by the caller. The device is used further only for
// the volume descriptors of a data track and for the CD-Text.
void FillTrackPropForm(TPropFormCDTrack& form, ICDRomDevice* device, int track, const orv::hw::TTrackInfo& info) {
  const bool audio = info.TrackKind == tkAudio;
  const std::int32_t length = info.Length.Get();
  // A negative pregap counts as none: start 1000 with pregap 150 gives 1150, with pregap -1 it
  // gives 1000.
  const std::int32_t dataStart = info.Start.Get() + std::max(0, info.Pregap.Get());
  // Audio sectors count 2352 bytes, all other kinds 2048. The product needs 64 bits: 1,000,000
  // audio sectors are 2,352,000,000 bytes, more than a signed 32-bit value holds.
  form.SizeLabel->setText(QString::fromStdString(SizeToText(std::int64_t{length} * (audio ? 2352 : 2048))));
  form.SetLength(length);
  form.AdressLabel->setText(QString::number(dataStart));
  ShowISRC(form, info);
  form.SessionLabel->setText(QString::number(info.Session));
  form.ModeLabel->setText(TrackKindName(info.TrackKind));
  // Indexed by the status. Values with an empty entry and those above 8 leave the label blank.
  static const char* const kStates[] = {"Complete", "Invisible", "", "", "Incomplete", "", "", "", "Damaged"};
  form.StatusLabel->setText(info.Status <= 8 ? QString::fromLatin1(kStates[info.Status]) : QString());
  form.CDROnlyPanel->show();
  form.SetControlFlags(info.Control);
  if (!audio) {
    // The sector mode that reads the track's user data.
    const int sectorMode = info.TrackKind == tkMode2 ? 14 : info.TrackKind == tkMode2Form1 ? 4
                           : info.TrackKind == tkMode2Form2 ? 9 : info.TrackKind == tkMode2Mixed ? 13 : 0;
    // Gets the start without the pregap, because the descriptor positions count from the first
    // data sector.
    form.ShowVolumeInfo(device, dataStart, sectorMode, length);
  }
  // The texts are read from the device for each sheet that is opened. An audio track without them
  // still shows the page, with empty edits and no picture.
  const TCDTextProperties text = TCDTextProperties::CreateFromDevice(device);
  const bool hasText = text.Valid && text.HasPacks;
  // The page is an audio track's; its picture says that the texts are the disc's CD-Text.
  form.pcProperties->setTabVisible(form.pcProperties->indexOf(form.tsCDText), audio);
  form.imgCDText->setVisible(hasText);
  if (hasText) {
    form.edTitle->setText(text.GetTitle(track));
    form.edPerformer->setText(text.GetPerformer(track));
    form.edSongwriter->setText(text.GetSongwriter(track));
    form.edComposer->setText(text.GetComposer(track));
    form.edMessage->setText(text.GetMessage(track));
  }
}

// Reads the track before building the form, because its kind decides the icon and the type text; a
// failed read throws and no sheet appears. Track 5 is titled "Track 05". The call returns when the
// modal sheet is closed.
int ShowTrackPropertyPage(ICDRomDevice* device, int track, QWidget* parent) {
  orv::hw::TTrackInfo info{};
  if (device == nullptr || device->GetTrackInfo(track, &info, 0) != 0)
    throw Exception(QStringLiteral("The information of track %1 could not be read.").arg(track).toStdString());
  const bool audio = info.TrackKind == tkAudio;
  TPropFormCDTrack form(orv::ui::LoadProgramIcon(audio ? QStringLiteral("1002") : QStringLiteral("1003")),
                        audio ? QStringLiteral("Audiotrack") : QStringLiteral("Data Track"),
                        QStringLiteral("Track %1").arg(track, 2, 10, QLatin1Char('0')), parent);
  FillTrackPropForm(form, device, track, info);
  // The callback keeps the plain device pointer, so the device must outlive the sheet. Errors are
  // shown right here, because an exception must not travel from a button's handler into Qt's event
  // loop.
  form.OnReadISRC = [device, track](TPropFormCDTrack* f) {
    try {
      ReadTrackISRC(*f, device, track);
    } catch (const std::exception& e) {
      ShowExceptionMessage(e);
    }
  };
  return form.exec();
}
