/*
 * Shows the modal property dialogs of a project, a video and an image, with helpers for their
 * layout and size texts. The project dialog reads the open project into its fields when shown and
 * writes them back together in Apply, which OK also runs; until then edits, even the pie's preview
 * of another disc size, stay in the dialog. The video dialog only displays, the image dialog
 * writes back one switch on OK, and both must be filled before they run. RunPropertiesAction picks
 * between video and project from the active view.
 */
#include "authoring/ui/PropertyDialogs.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "authoring/ui/VideoViews.h"
#include "base/ui/ExtControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace orv::authoring::ui {

namespace {

constexpr std::int64_t kMiB = 1048576;
const QString kDash = QStringLiteral("-");

// Starts as a dash, so a row that is never filled still reads as having no value. The text is
// selectable so that a path or size can be copied.
QLabel* Value(QWidget* parent) {
  auto* label = new QLabel(kDash, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The head of a file's property dialog: the file's icon beside its name in bold.
void AddFileHead(QDialog* dialog, QVBoxLayout* outer, QLabel*& icon, QLabel*& name) {
  auto* head = new QHBoxLayout;
  icon = new QLabel(dialog);
  icon->setFixedSize(32, 32);
  name = new QLabel(dialog);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  head->addWidget(icon);
  head->addWidget(name, 1);
  outer->addLayout(head);
}

// A framed group of captioned values, each value a selectable label made here.
void AddValueGroup(QDialog* dialog, QVBoxLayout* outer, const QString& title,
                   std::initializer_list<std::pair<const char*, QLabel**>> rows) {
  auto* group = new QGroupBox(title, dialog);
  auto* form = new QFormLayout(group);
  // Each pair carries the address of the dialog's own label pointer. The pointers are set only
  // here, so a dialog's Fill may run only after its constructor has built the groups.
  for (const auto& [caption, label] : rows) {
    *label = Value(group);
    form->addRow(QString::fromLatin1(caption), *label);
  }
  outer->addWidget(group);
}

// "OK" and "Cancel" at the foot of a dialog.
QDialogButtonBox* AddOkCancel(QDialog* dialog, QVBoxLayout* outer) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  // Only Cancel is wired here. The caller must connect accepted itself, because the image dialog
  // has a value to store before it closes.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  outer->addWidget(buttons);
  return buttons;
}

}  // namespace

// Zero stands for an unknown or absent size and gives the dash. Other sizes get the exact count in
// brackets with English grouping whatever the system's locale, so 5242880 ends in "(5,242,880
// Bytes)".
QString PropertyByteSize(std::int64_t bytes) {
  if (bytes == 0) return kDash;
  return FormatByteSize(bytes) + QStringLiteral(" (") + QLocale(QLocale::English).toString(qlonglong(bytes)) +
         QStringLiteral(" Bytes)");
}

// The position in this list is what the project stores as CDSize and what PieMaximumFor takes as
// its index, so the entries must keep their order; the DVD is index 5.
QStringList DiscSizeEntries() {
  return {QStringLiteral("74 Minutes CD (738 MB Mode 2)"), QStringLiteral("80 Minutes CD (797 MB Mode 2)"),
          QStringLiteral("85 Minutes CD (848 MB Mode 2)"), QStringLiteral("99 Minutes CD (912 MB Mode 2)"),
          QStringLiteral("120 Minutes CD (1106 MB Mode 2)"), QStringLiteral("DVD (4,7 GB)")};
}

// Returns 0 for the DVD and for any index outside the list. Callers take 0 as "no new maximum" and
// must not pass it on to the pie.
int PieMaximumFor(int index) {
  // The CDs of the one disc table, in whole MiB; the DVD entry leaves the pie as it was.
  if (index < 0 || index > 4) return 0;
  // The division drops the fraction: a capacity of 333000 sectors would be 650.39 MiB and gives
  // 650.
  return static_cast<int>(DiscCapacitySectors(index) * 2048 / kMiB);
}

// The data track decides whether the disc is too full but is not part of the returned slice. With
// a maximum of 650, 600 MiB of data and a 40 MiB track make 640, so the result is 600. With a 60
// MiB track the sum is 660, and the result is 650 when the dialog is filled or 649 after the user
// picked another size. A sum equal to the maximum still fits. Both sizes are cut to whole MiB
// before they are added.
int PieValueFor(std::int64_t dataBytes, std::int64_t dataTrackBytes, int maximum, bool changed) {
  const std::int64_t data = dataBytes / kMiB;
  if (data + dataTrackBytes / kMiB > maximum) return changed ? maximum - 1 : maximum;
  return static_cast<int>(data);
}

// Must accept the same characters as the validator of the name fields in TProjectProp; a character
// added to one has to be added to the other. Space is in neither set.
bool NameCharAllowed(QChar c) {
  const char16_t u = c.unicode();
  if (u > 127) return false;
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  return QStringLiteral("!\"%&()*+,-./:;<=>?_").contains(c);
}

// Builds both pages and connects the fields; the values come later from Fill. Combo boxes get
// their entries, and spin boxes their range, before their signals are connected, because those
// steps already change the value and Changed uses btnApply, which is created last.
TProjectProp::TProjectProp(TMainFormServices& main, std::function<void(const QString&)> projectRenamed, QWidget* parent)
    : QDialog(parent), FMain(main), FRenamed(std::move(projectRenamed)) {
  setObjectName(QStringLiteral("TProjectProp"));
  auto* outer = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  outer->addWidget(Pages);

  auto* general = new QWidget;
  auto* g = new QVBoxLayout(general);
  lblName = new QLabel(general);
  QFont bold = lblName->font();
  bold.setBold(true);
  lblName->setFont(bold);
  g->addWidget(lblName);
  auto* form = new QFormLayout;
  lblType = Value(general);
  lblLocation = Value(general);
  lblSize = Value(general);
  lblContains = Value(general);
  lblDataSize = Value(general);
  form->addRow(QStringLiteral("Type:"), lblType);
  form->addRow(QStringLiteral("Location:"), lblLocation);
  form->addRow(QStringLiteral("Size:"), lblSize);
  form->addRow(QStringLiteral("Contains:"), lblContains);
  form->addRow(QStringLiteral("Data Size:"), lblDataSize);
  g->addLayout(form);
  CDSizesBox = new QComboBox(general);
  CDSizesBox->setObjectName(QStringLiteral("CDSizesBox"));
  CDSizesBox->addItems(DiscSizeEntries());
  g->addWidget(CDSizesBox);
  Pie = new TChart3DPie(general);
  Pie->setObjectName(QStringLiteral("Chart3DPie"));
  Pie->setFixedSize(240, 110);
  Pie->SetDepth(14);
  Pie->UsedColor = QColor(0xD0, 0x30, 0x30);
  Pie->UsedShadowColor = QColor(0x80, 0x18, 0x18);
  Pie->FreeColor = QColor(0x30, 0xB0, 0x40);
  Pie->FreeShadowColor = QColor(0x18, 0x68, 0x20);
  // Gives the pie a scale from the start. A project set to DVD brings no maximum of its own, so
  // the first Fill then measures against this one.
  Pie->SetMaximum(PieMaximumFor(0));
  g->addWidget(Pie, 0, Qt::AlignHCenter);
  g->addStretch();
  Pages->addTab(general, QStringLiteral("General"));

  auto* extended = new QWidget;
  auto* e = new QFormLayout(extended);
  // The names take the characters a Video CD's descriptors allow; others are refused with a beep.
  const auto nameEdit = [&](int length) {
    auto* edit = new QLineEdit(extended);
    edit->setMaxLength(length);
    // The validator covers what the key filter does not see, such as pasted text. The filter is
    // there for the beep on a single typed character.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9!\"%&()*+,\\-./:;<=>?_]*")), edit));
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
    return edit;
  };
  edProjectName = nameEdit(11);
  edAlbumName = nameEdit(17);
  edPublisher = nameEdit(128);
  // The heading follows the typing at once, while the project keeps its old name until Apply.
  connect(edProjectName, &QLineEdit::textEdited, this, [this](const QString& t) { lblName->setText(t); });
  cbVersion = new QComboBox(extended);
  cbVersion->addItems({QStringLiteral("VideoCD 1.0"), QStringLiteral("VideoCD 2.0"), QStringLiteral("SuperVCD")});
  cbStandard = new QComboBox(extended);
  cbStandard->addItems({QStringLiteral("PAL"), QStringLiteral("NTSC")});
  const auto spin = [&](int low, int high) {
    auto* s = new QSpinBox(extended);
    // The range must come before the connection: raising the initial 0 to the lower bound already
    // emits valueChanged.
    s->setRange(low, high);
    connect(s, &QSpinBox::valueChanged, this, [this] { Changed(); });
    return s;
  };
  seVolumes = spin(1, 99);
  seSequence = spin(1, 99);
  seFixedSize = spin(5, 650);
  e->addRow(QStringLiteral("Project:"), edProjectName);
  e->addRow(QStringLiteral("Disc set name:"), edAlbumName);
  e->addRow(QStringLiteral("Publisher:"), edPublisher);
  e->addRow(QStringLiteral("VideoCD version:"), cbVersion);
  e->addRow(QStringLiteral("Video standard:"), cbStandard);
  e->addRow(QStringLiteral("Number of total discs for disc set:"), seVolumes);
  e->addRow(QStringLiteral("Position of disc in disc set:"), seSequence);
  e->addRow(QStringLiteral("VideoCD Data Track Fixed Size (MB) :"), seFixedSize);
  Pages->addTab(extended, QStringLiteral("Extended"));
  for (QComboBox* box : {cbVersion, cbStandard})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  connect(CDSizesBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    // DiscSizeChosen does not test FFilling itself, so the test is needed here to keep Fill from
    // running it.
    if (FFilling) return;
    DiscSizeChosen(index);
    Changed();
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnApply = new QPushButton(QStringLiteral("&Apply"), this);
  for (QPushButton* b : {btnOK, btnCancel, btnApply}) buttons->addWidget(b);
  outer->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    // A refused Apply leaves the dialog open with the entries as typed. Only after a successful
    // one is the project marked as modified and saving enabled.
    if (!Apply()) return;
    FMain.Modified = true;
    using A = TAuthoringAction;
    for (A a : {A::acSaveProject, A::acalSaveProject, A::acSaveProjectAs, A::acalSaveProjectAs}) FMain.EnableAction(a, true);
    accept();
  });
  // Drops the edits made since the last Apply; what Apply has already written stays in the
  // project.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnApply, &QPushButton::clicked, this, [this] { Apply(); });
}

// The fields are read from the project here, so the caller only has to show the dialog, unlike the
// video and image dialogs.
void TProjectProp::showEvent(QShowEvent* event) {
  Fill();
  QDialog::showEvent(event);
}

// Installed on the three name fields. Arrow keys carry no text and Backspace or Ctrl+V a control
// character, so they pass; a typed space is printable but outside the set and is refused.
bool TProjectProp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Editing keys pass; a typed character outside the set is dropped with a beep.
    if (!text.isEmpty() && text.at(0).isPrint() && !NameCharAllowed(text.at(0))) {
      QApplication::beep();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Without an open project the fields keep their contents, and only the page and the buttons are
// reset.
void TProjectProp::Fill() {
  // Spin boxes and combo boxes signal a change even when set from code. The flag keeps those
  // signals from enabling Apply before the user has edited anything, so it must be cleared last.
  FFilling = true;
  const TVideoCD* p = FMain.Project.get();
  if (p) {
    setWindowTitle(QStringLiteral("Properties of ") + p->ProjectName);
    lblName->setText(p->ProjectName);
    lblType->setText(p->ProjectType);
    lblLocation->setText(p->ProjectFileName.isEmpty() ? kDash : QFileInfo(p->ProjectFileName).absolutePath());
    // Shows the larger of the data and the fixed track size: 3 MiB of data with a fixed size of 5
    // reads as 5,242,880 Bytes. The conversion to 64 bits comes before the multiplication, which
    // would overflow an int from 2048 MiB on.
    lblSize->setText(PropertyByteSize(std::max<std::int64_t>(p->DataSize, std::int64_t(p->VideoCDISOTrackFixedSize) * kMiB)));
    lblContains->setText(QString::number(p->NumTracks) + QStringLiteral(" Track(s)"));
    lblDataSize->setText(PropertyByteSize(p->TotalSize));
    // A stored size outside the list shows as the first entry, and Apply then stores that entry.
    const int size = p->CDSize >= 0 && p->CDSize < CDSizesBox->count() ? p->CDSize : 0;
    CDSizesBox->setCurrentIndex(size);
    // The maximum has to be set before the value, because PieValueFor compares against the pie's
    // current maximum.
    if (const int maximum = PieMaximumFor(size); maximum > 0) Pie->SetMaximum(maximum);
    Pie->SetValue(PieValueFor(p->TotalSize, p->DataSize, int(Pie->Maximum()), false));
    edProjectName->setText(p->ProjectName.left(edProjectName->maxLength()));
    edAlbumName->setText(p->Albumname);
    edPublisher->setText(p->PublisherText);
    // The index is the stored version itself, 0 to 2; a higher number shows as the first entry.
    // For the standard, 1 is NTSC and any other number shows as PAL.
    cbVersion->setCurrentIndex(p->VideoCDVersion < 3 ? p->VideoCDVersion : 0);
    cbStandard->setCurrentIndex(p->VideoStandard == 1 ? 1 : 0);
    // Values below the range show as its bottom; they reach the project only when written.
    seVolumes->setValue(std::clamp(p->NumOfVolsInAlbum, 1, 99));
    seSequence->setValue(std::clamp(p->AlbumSetSeqNum, 1, 99));
    seFixedSize->setValue(std::clamp(p->VideoCDISOTrackFixedSize, 5, 650));
  }
  Pages->setCurrentIndex(0);
  btnApply->setEnabled(false);
  btnOK->setDefault(true);
  FFilling = false;
}

// Makes Apply the default button, so Return in a name field applies the edit first; Apply then
// hands the default back to OK, and a second Return closes the dialog.
void TProjectProp::Changed() {
  if (FFilling) return;
  btnApply->setEnabled(true);
  btnApply->setDefault(true);
}

// Only previews the choice; CDSize changes in Apply. For the DVD the pie keeps the scale of the
// disc chosen before it.
void TProjectProp::DiscSizeChosen(int index) {
  const TVideoCD* p = FMain.Project.get();
  if (const int maximum = PieMaximumFor(index); maximum > 0) Pie->SetMaximum(maximum);
  if (p) Pie->SetValue(PieValueFor(p->TotalSize, p->DataSize, int(Pie->Maximum()), true));
}

// Returns true only when the fields were written. Both refusals, no project and a position beyond
// the set, come before the first assignment, so the project is never left half changed.
bool TProjectProp::Apply() {
  TVideoCD* p = FMain.Project.get();
  if (!p) return false;
  // A disc cannot be number 3 of a set of 2: nothing is written until the two agree.
  if (seSequence->value() > seVolumes->value()) {
    FMain.MessageBox(QStringLiteral("The position of the disc (%1) is beyond the number of discs in the set (%2).")
                         .arg(seSequence->value())
                         .arg(seVolumes->value()),
                     windowTitle(), mbOK | mbIconWarning);
    // The field is on the second page, which must be in front before the field can take the focus.
    Pages->setCurrentIndex(1);
    seSequence->setFocus();
    return false;
  }
  p->CDSize = CDSizesBox->currentIndex();
  p->ProjectName = edProjectName->text();
  p->SetAlbumname(edAlbumName->text());
  p->PublisherText = edPublisher->text();
  p->VideoCDVersion = static_cast<std::uint16_t>(cbVersion->currentIndex());
  p->VideoStandard = cbStandard->currentIndex();
  p->NumOfVolsInAlbum = seVolumes->value();
  p->AlbumSetSeqNum = seSequence->value();
  p->VideoCDISOTrackFixedSize = seFixedSize->value();
  // The callback is optional and runs on every successful Apply, even when the name is unchanged.
  // It, the caption and the size bar come after the assignments so that they work from the new
  // values.
  if (FRenamed) FRenamed(p->ProjectName);
  FMain.SetCaption(QStringLiteral("Reelmark - ") + p->ProjectName);
  FMain.RepaintSizeBar();
  btnApply->setEnabled(false);
  btnOK->setDefault(true);
  return true;
}

TVideoProp::TVideoProp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TVideoProp"));
  auto* outer = new QVBoxLayout(this);
  AddFileHead(this, outer, Icon, lblFileName);
  AddValueGroup(this, outer, QStringLiteral(" Original file "),
                {{"Type:", &lblType}, {"Location:", &lblLocation}, {"Size:", &lblSize}, {"Play time:", &lblPlayTime},
                 {"Processed:", &lblProcessed}});
  AddValueGroup(this, outer, QStringLiteral(" Processed File "),
                {{"Location:", &lblProcLocation}, {"Size:", &lblProcSize}, {"Play time:", &lblProcPlayTime},
                 {"Video standard:", &lblProcStandard}});
  // Nothing here can be edited, so OK and Cancel both just close the dialog.
  connect(AddOkCancel(this, outer), &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void TVideoProp::Fill(const TVideoObject& item, const QString& caption) {
  setWindowTitle(QStringLiteral("Properties of ") + caption);
  Icon->setPixmap(QFileIconProvider().icon(QFileInfo(item.VideoRealFileName)).pixmap(32, 32));
  lblFileName->setText(item.VideoFileName);
  lblType->setText(item.VideoFileType);
  lblLocation->setText(item.VideoFileLocation);
  lblSize->setText(PropertyByteSize(item.VideoFileSize));
  lblPlayTime->setText(item.VideoFilePlayTime.isEmpty() ? kDash : item.VideoFilePlayTime);
  lblProcessed->setText(item.VideoFileProcessed ? QStringLiteral("Yes") : QStringLiteral("No"));
  // The second group stays at dashes until the video has been processed.
  const bool done = item.VideoFileProcessed;
  lblProcLocation->setText(done ? item.ProcessedFileLocation : kDash);
  lblProcSize->setText(done ? PropertyByteSize(item.ProcessedFileSize) : kDash);
  lblProcPlayTime->setText(done ? item.ProcessedFilePlayTime : kDash);
  lblProcStandard->setText(done ? item.ProcessedFileVideoStandard : kDash);
}

TImageProp::TImageProp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TImageProp"));
  auto* outer = new QVBoxLayout(this);
  AddFileHead(this, outer, Icon, lblFileName);
  AddValueGroup(this, outer, QStringLiteral(" File "), {{"Type:", &lblType}, {"Location:", &lblLocation}, {"Size:", &lblSize}});
  AddValueGroup(this, outer, QStringLiteral(" Specifications "),
                {{"Width:", &lblWidth}, {"Height:", &lblHeight}, {"Colors:", &lblColors}});
  cbIndexItem = new QCheckBox(QStringLiteral("Use as index item"), this);
  outer->addWidget(cbIndexItem);
  connect(AddOkCancel(this, outer), &QDialogButtonBox::accepted, this, [this] {
    // The switch is stored only on OK; Cancel leaves the item as it was. FItem is set by Fill.
    if (FItem) FItem->IndexItem = cbIndexItem->isChecked();
    accept();
  });
}

void TImageProp::Fill(TImageObject& item, const QString& caption) {
  // The dialog keeps a pointer, not a copy, so the item must live until the dialog has closed.
  FItem = &item;
  setWindowTitle(QStringLiteral("Properties of ") + caption);
  Icon->setPixmap(QFileIconProvider().icon(QFileInfo(item.FilePath)).pixmap(32, 32));
  lblFileName->setText(item.FileName);
  lblType->setText(FileTypeText(item.FilePath));
  lblLocation->setText(item.Folder);
  lblSize->setText(PropertyByteSize(item.FileSize));
  // A dimension of 0 counts as unknown and gives the dash; 352 gives "352 Pixel".
  const auto pixels = [](int n) { return n == 0 ? kDash : QString::number(n) + QStringLiteral(" Pixel"); };
  lblWidth->setText(pixels(item.PictureWidth));
  lblHeight->setText(pixels(item.PictureHeight));
  lblColors->setText(item.ColorsText.isEmpty() ? kDash : item.ColorsText);
  cbIndexItem->setChecked(item.IndexItem);
}

void ShowImagePropDialog(TImageObject& item, const QString& caption, QWidget* owner) {
  TImageProp dialog(owner);
  dialog.Fill(item, caption);
  dialog.exec();
}

void ShowProjectPropDialog(TMainFormServices& main, QWidget* owner, std::function<void(const QString&)> projectRenamed) {
  // Without an open project the request is silently ignored; a photo album gets a message instead
  // of the dialog.
  if (!main.Project) return;
  if (main.Project->WorkMode == wmPhotoAlbum) {
    main.MessageBox(QStringLiteral("\"Properties\" of a photo album are not available in this version of Reelmark."),
                    QStringLiteral("Reelmark"), mbOK | mbIconInformation);
    return;
  }
  TProjectProp dialog(main, std::move(projectRenamed), owner);
  dialog.exec();
}

void ShowVideoPropDialog(const TVideoObject& item, const QString& caption, QWidget* owner) {
  TVideoProp dialog(owner);
  dialog.Fill(item, caption);
  dialog.exec();
}

// Opens the properties of the video selected in the active view, or else those of the project. The
// flag passed with the video is true when it was picked in the project tree and false for the
// video list.
void RunPropertiesAction(TVideoViewsHost& host, const TVideoViews& views) {
  const bool listActive = views.ActiveViewName == QLatin1String("VIDEOLISTVIEW");
  const QTreeWidget* view = listActive ? static_cast<QTreeWidget*>(views.VideoListView()) : views.ProjectTree();
  QTreeWidgetItem* current = view->currentItem();
  // A tree's current item may be unselected, so both are tested. A selected row without a video
  // object also falls through to the project's properties.
  if (current && current->isSelected())
    if (TVideoObject* item = TVideoViews::ItemOf(current)) return host.ShowVideoProperties(*item, !listActive);
  host.ShowProjectProperties();
}

}  // namespace orv::authoring::ui
