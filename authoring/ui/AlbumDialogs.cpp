/*
 * Edits a photo album project and its albums in two dialogs, and shows a progress window while the
 * album is built. The windows are created on first use and kept as children of the main window;
 * the dialogs are refilled when shown. Project settings stay in the controls until OK writes them
 * back, while an album's font and background go into the album as they are chosen. The build calls
 * AlbumBuildProgress step by step, which opens the window, counts the steps and reports a cancel;
 * CloseAlbumProgress hides it. Small helpers convert colours and fonts to their stored form.
 */
#include "authoring/ui/AlbumDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "authoring/core/DiskUtil.h"
#include "authoring/core/PhotoVCD.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/PictureThumbnails.h"
#include "base/ui/ExtControls.h"
#include "platform/win/DialogService.h"
#include "ui_MainForm.h"

namespace orv::authoring::ui {

namespace {

const QString kPropertiesOf = QStringLiteral("Properties of ");

QLabel* ValueLabel(QWidget* parent) {
  auto* l = new QLabel(QStringLiteral("-"), parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// A plain child widget does not paint its Window colour by itself, so auto-fill must be on for the
// colour to show. The palette is copied and changed in one role, which keeps the others.
void SetPanelColour(QWidget* panel, const QColor& colour) {
  panel->setAutoFillBackground(true);
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, colour);
  panel->setPalette(p);
}

// Sits on a line edit and swallows key presses whose text has a character that
// AcceptedNameCharacter refuses. Returning true keeps the key from the edit, so its text does not
// change.
class TNameFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Arrows, Backspace and shortcuts carry no text or a control character; they must pass, or the
    // field could not be edited.
    if (text.isEmpty() || text.at(0) == QChar(8) || !text.at(0).isPrint()) return false;
    for (QChar c : text)
      if (!AcceptedNameCharacter(c)) {
        QApplication::beep();
        return true;
      }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// The position in this list is the value stored in the project's ItemDisplayTime, so entries must
// not be reordered. Position 0 is Infinite, 1 to 60 are that many seconds, and from 61 on the step
// is ten seconds: 61 gives 61 * 10 - 540 = 70, and 254 gives 2000.
QStringList DisplayTimeEntries() {
  QStringList entries;
  entries << QStringLiteral("Infinite") << QStringLiteral("1 Second");
  for (int n = 2; n <= 60; ++n) entries << QString::number(n) + QStringLiteral(" Seconds");
  for (int i = 61; i <= 254; ++i) entries << QString::number(i * 10 - 540) + QStringLiteral(" Seconds");
  return entries;
}

// The position is stored as CDSize, and DiscSizePieMaximum holds the capacities in the same order.
// A new size has to be added in both, and the limit of 5 raised there and in Refill.
QStringList AlbumDiscSizeEntries() {
  return {QStringLiteral("74 Minutes CD (738 MB Mode 2)"), QStringLiteral("80 Minutes CD (797 MB Mode 2)"),
          QStringLiteral("85 Minutes CD (848 MB Mode 2)"), QStringLiteral("99 Minutes CD (912 MB Mode 2)"),
          QStringLiteral("120 Minutes CD (1106 MB Mode 2)")};
}

int DiscSizePieMaximum(int index) {
  static constexpr int kMax[] = {738, 797, 848, 912, 1106};
  return index >= 0 && index < 5 ? kMax[index] : 0;
}

// Packs red into the lowest byte, then green, then blue; alpha is dropped. Red 255, green 128,
// blue 0 becomes 255 + 128 * 256 = 33023.
std::int32_t StoredOfColor(const QColor& colour) {
  return static_cast<std::int32_t>(std::uint32_t(colour.red()) | std::uint32_t(colour.green()) << 8 |
                                   std::uint32_t(colour.blue()) << 16);
}

// Starts from keep so that what a QFont does not carry, such as the colour, survives.
TFontData StoredOfFont(const QFont& font, const TFontData& keep) {
  TFontData d = keep;
  d.Name = font.family();
  // pixelSize() is -1 for a font set in points; the point size is then converted at 96 dots per
  // inch, so 12 points become 16 pixels and Height becomes -16. The max keeps Height from being 0.
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF() * 96.0 / 72.0);
  d.Height = -std::max(1, pixels);
  d.Bold = font.bold();
  d.Italic = font.italic();
  d.Underline = font.underline();
  d.StrikeOut = font.strikeOut();
  return d;
}

// Where the picture lies in the preview for a layout position. Layout 0 leaves a band of 20 pixels
// above and below: in a box of 231 x 153 the picture gets 231 x 113 at y = 20. Layout 2 uses the
// given inner rectangle, and other values fill the box.
QRect BackgroundPreviewRect(int layout, QSize box, QRect centred) {
  switch (layout) {
    case 0: return QRect(0, 20, box.width(), std::max(0, box.height() - 40));
    case 2: return centred;
    default: return QRect(QPoint(0, 0), box);
  }
}

// Calls apply for every font the user tries, so the caller's preview follows live, and once more
// at the end with the chosen font or, after Cancel, with the starting one. apply must therefore
// replace the font outright and not build on its earlier calls.
bool ChooseFont(QWidget* parent, const QFont& font, const std::function<void(const QFont&)>& apply) {
  const QFont start = font;  // `font` may be the very font that apply changes
  QFontDialog dialog(start, parent);
  dialog.setWindowTitle(QStringLiteral("Font"));
  QObject::connect(&dialog, &QFontDialog::currentFontChanged, &dialog, [&apply](const QFont& f) { apply(f); });
  const bool ok = dialog.exec() == QDialog::Accepted;
  apply(ok ? dialog.selectedFont() : start);
  return ok;
}

bool AcceptedNameCharacter(QChar c) {
  // Checked before the cast to char, which would otherwise fold a wider code onto an ASCII one:
  // 0x141 would become 0x41, an A.
  if (c.unicode() > 127) return false;
  const char a = char(c.unicode());
  if ((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) return true;
  return QByteArrayView("!\"%&()*+,-./:;<=>?_").contains(a);
}

// The filter is a child of the edit and is deleted with it.
void InstallNameFilter(QLineEdit* edit) { edit->installEventFilter(new TNameFilter(edit)); }

// ---- background box

TBackgroundBox::TBackgroundBox(TMainForm& form, QRect centred, QWidget* parent)
    : QWidget(parent), W(form), FCentred(centred) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Image:"), this), 0, 0);
  FPath = new QLineEdit(this);
  FPath->setObjectName(QStringLiteral("edBackgroundImage"));
  grid->addWidget(FPath, 0, 1);
  auto* browse = new QPushButton(QStringLiteral("Browse"), this);
  grid->addWidget(browse, 0, 2);
  FBox = new QWidget(this);
  FBox->setObjectName(QStringLiteral("BackgroundPreview"));
  // The margins are mirrored, so the inner rectangle really lies in the middle: the project's box
  // is 161 + 2 * 35 = 231 wide and 113 + 2 * 20 = 153 high.
  FBox->setFixedSize(centred.width() + 2 * centred.x(), centred.height() + 2 * centred.y());
  FPicture = new QLabel(FBox);
  // The label stretches its picture to its own rectangle, so Relayout shows a layout just by
  // setting the geometry.
  FPicture->setScaledContents(true);
  grid->addWidget(FBox, 1, 1, 1, 2, Qt::AlignLeft);
  grid->addWidget(new QLabel(QStringLiteral("Color:"), this), 2, 0);
  FColourPanel = new QWidget(this);
  FColourPanel->setObjectName(QStringLiteral("BackgroundColor"));
  FColourPanel->setFixedSize(60, 20);
  auto* select = new QPushButton(QStringLiteral("Select"), this);
  auto* colourRow = new QHBoxLayout;
  colourRow->addWidget(FColourPanel);
  colourRow->addWidget(select);
  colourRow->addStretch();
  grid->addLayout(colourRow, 2, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Layout:"), this), 3, 0);
  FLayout = new QComboBox(this);
  FLayout->setObjectName(QStringLiteral("cbBackgroundLayout"));
  FLayout->addItems({QStringLiteral("Stretch proportionally"), QStringLiteral("Fit to screen"),
                     QStringLiteral("Screen centered")});
  grid->addWidget(FLayout, 3, 1, 1, 2);
  grid->setRowStretch(4, 1);
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(select, &QPushButton::clicked, this, [this] { SelectColour(); });
  // activated fires for choices of the user but not for setCurrentIndex, so Show can set the
  // layout without reporting a change.
  connect(FLayout, &QComboBox::activated, this, [this] {
    Relayout();
    if (Changed) Changed();
  });
  FPath->installEventFilter(this);
}

// Loads the three values into the controls without calling Changed; callers acting for the user,
// such as Browse, do that themselves. Relayout comes last because it reads the layout set here.
void TBackgroundBox::Show(const QString& path, std::int32_t colour, int layout) {
  FPath->setText(path);
  FColour = colour;
  SetPanelColour(FColourPanel, ColorFromStored(colour));
  SetPanelColour(FBox, ColorFromStored(colour));
  // An unknown layout is shown as 1, which fills the box; Layout() then returns 1 as well, so that
  // is what gets written back.
  FLayout->setCurrentIndex(layout >= 0 && layout <= 2 ? layout : 1);
  // A missing or unreadable picture leaves the preview empty; the path stays as stored.
  const QImage image = path.isEmpty() ? QImage() : ReadPicture(path, QSize(400, 300));
  FPicture->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
  FPicture->setVisible(!image.isNull());
  Relayout();
}

QString TBackgroundBox::Path() const { return FPath->text(); }
int TBackgroundBox::Layout() const { return FLayout->currentIndex(); }

void TBackgroundBox::Relayout() { FPicture->setGeometry(BackgroundPreviewRect(Layout(), FBox->size(), FCentred)); }

void TBackgroundBox::Browse() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Background image");
  request.InitialDir = W.Settings.BackgroundFolder;
  request.Filter = PictureFileFilter();
  request.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return;
  Show(request.Files.front(), FColour, Layout());
  if (Changed) Changed();
}

void TBackgroundBox::SelectColour() {
  const QColor chosen = QColorDialog::getColor(ColorFromStored(FColour), this, QStringLiteral("Color"));
  if (!chosen.isValid()) return;
  FColour = StoredOfColor(chosen);
  SetPanelColour(FColourPanel, chosen);
  SetPanelColour(FBox, chosen);
  if (Changed) Changed();
}

// A double click in the path field opens the file dialog; returning true stops the field from
// selecting a word as well.
bool TBackgroundBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FPath && event->type() == QEvent::MouseButtonDblClick) {
    Browse();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the album project's properties

TAlbumProjPropForm::TAlbumProjPropForm(TMainForm& form) : QDialog(&form), W(form) {
  // Builds the controls with no project data; Refill puts that in when the dialog is shown. The
  // Background box gets no Changed handler here, so its values wait for WriteProject like the
  // rest.
  setObjectName(QStringLiteral("TAlbumProjPropForm"));
  setWindowTitle(kPropertiesOf);
  auto* outer = new QVBoxLayout(this);
  // The head: name, kind, place, contents, disc size with its usage pie.
  auto* head = new QGridLayout;
  lblName = new QLabel(this);
  lblName->setStyleSheet(QStringLiteral("font-weight: bold"));
  head->addWidget(lblName, 0, 0, 1, 2);
  const char* const heads[] = {"Type:", "Location:", "Contains:", "Data Size:"};
  QLabel** values[] = {&lblType, &lblLocation, &lblContains, &lblDataSize};
  for (int i = 0; i < 4; ++i) {
    head->addWidget(new QLabel(QString::fromLatin1(heads[i]), this), i + 1, 0);
    *values[i] = ValueLabel(this);
    head->addWidget(*values[i], i + 1, 1);
  }
  CDSizesBox = new QComboBox(this);
  CDSizesBox->setObjectName(QStringLiteral("CDSizesBox"));
  CDSizesBox->addItems(AlbumDiscSizeEntries());
  head->addWidget(CDSizesBox, 5, 0, 1, 2);
  Pie = new TChart3DPie(this);
  Pie->setObjectName(QStringLiteral("Chart3DPie"));
  Pie->setMinimumSize(135, 75);
  head->addWidget(Pie, 0, 2, 6, 1);
  head->setColumnStretch(1, 1);
  outer->addLayout(head);

  Tabs = new QTabWidget(this);
  outer->addWidget(Tabs);
  // Disc settings.
  auto* disc = new QWidget;
  auto* discForm = new QFormLayout(disc);
  edProjectName = new QLineEdit(disc);
  edProjectName->setMaxLength(255);
  edDiscSetName = new QLineEdit(disc);
  edDiscSetName->setMaxLength(17);
  edPublisher = new QLineEdit(disc);
  edPublisher->setMaxLength(128);
  for (QLineEdit* e : {edProjectName, edDiscSetName, edPublisher}) InstallNameFilter(e);
  cbVideoCDVersion = new QComboBox(disc);
  cbVideoCDVersion->addItem(QStringLiteral("VideoCD 2.0"));
  cbVideoStandard = new QComboBox(disc);
  cbVideoStandard->addItems({QStringLiteral("PAL"), QStringLiteral("NTSC")});
  seNumberOfVolumes = new QSpinBox(disc);
  seSequenceNumber = new QSpinBox(disc);
  for (QSpinBox* s : {seNumberOfVolumes, seSequenceNumber}) s->setRange(1, 99);
  discForm->addRow(QStringLiteral("Project name:"), edProjectName);
  discForm->addRow(QStringLiteral("Disc set name:"), edDiscSetName);
  discForm->addRow(QStringLiteral("Publisher:"), edPublisher);
  discForm->addRow(QStringLiteral("VideoCD version:"), cbVideoCDVersion);
  discForm->addRow(QStringLiteral("Video standard:"), cbVideoStandard);
  discForm->addRow(QStringLiteral("Number of total discs for disc set:"), seNumberOfVolumes);
  discForm->addRow(QStringLiteral("Position of disc in disc set:"), seSequenceNumber);
  SettingsPages = new QStackedWidget(disc);
  auto* album = new QWidget;
  album->setObjectName(QStringLiteral("PHOTOALBUM"));
  auto* albumForm = new QFormLayout(album);
  cbDisplayTime = new QComboBox(album);
  cbDisplayTime->setObjectName(QStringLiteral("cbDisplayTime"));
  cbDisplayTime->addItems(DisplayTimeEntries());
  albumForm->addRow(QStringLiteral("Picture display time:"), cbDisplayTime);
  auto* vcd2 = new QWidget;
  vcd2->setObjectName(QStringLiteral("VCD2"));
  auto* vcd2Form = new QFormLayout(vcd2);
  seFixedSize = new QSpinBox(vcd2);
  seFixedSize->setRange(5, 650);
  seFixedSize->setValue(5);
  vcd2Form->addRow(QStringLiteral("VideoCD Data Track Fixed Size (MB) :"), seFixedSize);
  // Refill picks a page by position: 0 for a photo album, 1 for the other work mode.
  SettingsPages->addWidget(album);
  SettingsPages->addWidget(vcd2);
  discForm->addRow(SettingsPages);
  Tabs->addTab(disc, QStringLiteral("Disc Settings"));
  // Extended.
  auto* extended = new QWidget;
  auto* extendedLayout = new QVBoxLayout(extended);
  cbOrigFiles = new QCheckBox(QStringLiteral("Store original files on disc"), extended);
  cbHTML = new QCheckBox(QStringLiteral("Include HTML Photo album on disc"), extended);
  cbOptimize = new QCheckBox(QStringLiteral("Optimize for visible area"), extended);
  cbAnamorph = new QCheckBox(QStringLiteral("Anamorph pictures (for 16:9 aspect ratio)"), extended);
  for (QCheckBox* c : {cbOrigFiles, cbHTML, cbOptimize, cbAnamorph}) extendedLayout->addWidget(c);
  auto* shadowRow = new QHBoxLayout;
  shadowRow->addWidget(new QLabel(QStringLiteral("Shadow width (Pixels):"), extended));
  tbShadowWidth = new QSlider(Qt::Horizontal, extended);
  tbShadowWidth->setRange(0, 40);
  tbShadowWidth->setTickInterval(5);
  tbShadowWidth->setTickPosition(QSlider::TicksBelow);
  tbShadowWidth->setValue(15);
  lblShadowWidth = new QLabel(QStringLiteral("15"), extended);
  connect(tbShadowWidth, &QSlider::valueChanged, lblShadowWidth, [this](int v) { lblShadowWidth->setNum(v); });
  shadowRow->addWidget(tbShadowWidth, 1);
  shadowRow->addWidget(lblShadowWidth);
  extendedLayout->addLayout(shadowRow);
  extendedLayout->addStretch();
  Tabs->addTab(extended, QStringLiteral("Extended"));
  // Menu: the two titles and the four fonts.
  auto* menu = new QWidget;
  auto* menuGrid = new QGridLayout(menu);
  edDiscTitle = new QLineEdit(menu);
  edDiscTitle->setMaxLength(255);
  edFooter = new QLineEdit(menu);
  edFooter->setMaxLength(255);
  menuGrid->addWidget(new QLabel(QStringLiteral("Disc title:"), menu), 0, 0);
  menuGrid->addWidget(edDiscTitle, 0, 1, 1, 2);
  menuGrid->addWidget(new QLabel(QStringLiteral("Footer:"), menu), 1, 0);
  menuGrid->addWidget(edFooter, 1, 1, 1, 2);
  const char* const fontNames[] = {"Disc title", "Footer", "Items text", "Links text"};
  // The order title, footer, items, links is that of FFonts and must match Refill and
  // WriteProject.
  for (int i = 0; i < 4; ++i) {
    auto* box = new QGroupBox(QString::fromLatin1(fontNames[i]), menu);
    auto* boxLayout = new QHBoxLayout(box);
    FontPreview[i] = new QLabel(box);
    FontPreview[i]->setMinimumHeight(40);
    FontPreview[i]->setAutoFillBackground(true);
    SetPanelColour(FontPreview[i], QColor(0x80, 0x80, 0x80));
    FontButton[i] = new QPushButton(QStringLiteral("&Font"), box);
    boxLayout->addWidget(FontPreview[i], 1);
    boxLayout->addWidget(FontButton[i]);
    menuGrid->addWidget(box, 2 + i / 2, i % 2 == 0 ? 0 : 1, 1, i % 2 == 0 ? 1 : 2);
    connect(FontButton[i], &QPushButton::clicked, this, [this, i] {
      // Taken before the font dialog opens: live changes are built on this copy, which holds the
      // stored colour.
      const TFontData start = FFonts[i];
      ChooseFont(this, FontPreview[i]->font(), [this, i, start](const QFont& f) {
        FFonts[i] = StoredOfFont(f, start);
        ShowFont(i, f, start.Color);
      });
    });
  }
  menuGrid->setRowStretch(4, 1);
  Tabs->addTab(menu, QStringLiteral("Menu"));
  Background = new TBackgroundBox(W, QRect(35, 20, 161, 113), this);
  Tabs->addTab(Background, QStringLiteral("Background"));

  auto* buttons = new QDialogButtonBox(this);
  btnOK = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  outer->addWidget(buttons);
  // The project is written before accept() so that code running after exec() finds the new values.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    WriteProject();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The dialog object is reused, so the controls are filled from the project before it appears;
// leftovers of a cancelled edit are replaced here.
void TAlbumProjPropForm::showEvent(QShowEvent* event) {
  Refill();
  QDialog::showEvent(event);
}

void TAlbumProjPropForm::ShowFont(int which, const QFont& font, std::int32_t colour) {
  FontPreview[which]->setFont(font);
  FontPreview[which]->setText(font.family());
  QPalette p = FontPreview[which]->palette();
  p.setColor(QPalette::WindowText, ColorFromStored(colour));
  FontPreview[which]->setPalette(p);
}

// Copies the project into the controls, replacing several out-of-range values by ones the controls
// can show. Without a project, or in another work mode, the controls keep what they had.
void TAlbumProjPropForm::Refill() {
  TVideoCD* p = W.Project.get();
  if (!p || (p->WorkMode != wmPhotoAlbum && p->WorkMode != wmVideoCD2)) return;
  Tabs->setCurrentIndex(0);
  setWindowTitle(kPropertiesOf + p->ProjectName);
  lblName->setText(p->ProjectName);
  lblType->setText(QStringLiteral("Photo album"));
  lblLocation->setText(p->ProjectFileName.isEmpty() ? QStringLiteral("-") : QFileInfo(p->ProjectFileName).absolutePath());
  lblContains->setText(QString::number(W.ProjectTreeCount()) + QStringLiteral(" ") + QStringLiteral("Image(s)"));
  lblDataSize->setText(p->TotalSize > 0 ? FormatByteSize(p->TotalSize) : QStringLiteral("-"));
  const int size = p->CDSize >= 0 && p->CDSize < 5 ? p->CDSize : 0;
  CDSizesBox->setCurrentIndex(size);
  const int maximum = DiscSizePieMaximum(size);
  // Whole mebibytes, rounded down. The pie is capped at the capacity: 900 used on a disc of 797
  // draws a full pie.
  const qint64 usedMiB = p->TotalSize / (1024 * 1024);
  Pie->SetMaximum(maximum);
  Pie->SetValue(double(usedMiB > maximum ? maximum : usedMiB));
  edProjectName->setText(p->ProjectName);
  edDiscSetName->setText(p->Albumname);
  edPublisher->setText(p->PublisherText);
  // Another version selects nothing, and WriteProject takes the empty selection as a sign to leave
  // the version alone.
  cbVideoCDVersion->setCurrentIndex(p->VideoCDVersion == 0 ? 0 : -1);
  cbVideoStandard->setCurrentIndex(p->VideoStandard == 1 ? 1 : 0);
  // Disc-set numbers below 1 are shown and kept as 1.
  p->NumOfVolsInAlbum = std::max(1, p->NumOfVolsInAlbum);
  p->AlbumSetSeqNum = std::max(1, p->AlbumSetSeqNum);
  seNumberOfVolumes->setValue(p->NumOfVolsInAlbum);
  seSequenceNumber->setValue(p->AlbumSetSeqNum);
  const bool album = p->WorkMode == wmPhotoAlbum;
  SettingsPages->setCurrentIndex(album ? 0 : 1);
  cbDisplayTime->setCurrentIndex(p->ItemDisplayTime >= 0 && p->ItemDisplayTime < cbDisplayTime->count() ? p->ItemDisplayTime : 0);
  cbOrigFiles->setChecked(p->IncludeOrigFiles);
  cbHTML->setChecked(p->IncludeHTML);
  // The checkbox means the opposite of the stored flag; WriteProject inverts it again.
  cbOptimize->setChecked(!p->UseOverscanFeature);
  // Hidden outside the photo album mode but still set, because WriteProject stores it in both
  // modes.
  cbOptimize->setVisible(album);
  cbAnamorph->setChecked(p->AspectRatio);
  tbShadowWidth->setValue(std::clamp(p->ShadowWidth, 0, 40));
  edDiscTitle->setText(p->DiscTitle);
  edFooter->setText(p->FooterTitle);
  const TFontData* fonts[] = {&p->DiscTitleFont, &p->FooterFont, &p->ItemsFont, &p->LinksFont};
  for (int i = 0; i < 4; ++i) {
    FFonts[i] = *fonts[i];
    ShowFont(i, FontForDrawing(FFonts[i]), FFonts[i].Color);
  }
  Background->Show(p->BackgroundImageFileName, p->BackGroundColor, p->BackGroundLayout);
}

// Writes the controls back in one go, whether or not a value changed, and marks the project
// modified. The combo boxes store positions, not texts, so their entries must keep their order.
void TAlbumProjPropForm::WriteProject() {
  TVideoCD* p = W.Project.get();
  if (!p) return;
  p->CDSize = CDSizesBox->currentIndex();
  p->ProjectName = edProjectName->text();
  p->SetAlbumname(edDiscSetName->text());
  p->PublisherText = edPublisher->text();
  // The version list has one entry; a project of another version keeps its own.
  if (cbVideoCDVersion->currentIndex() == 0 && p->WorkMode == wmPhotoAlbum) p->VideoCDVersion = 0;
  p->VideoStandard = cbVideoStandard->currentIndex();
  p->NumOfVolsInAlbum = seNumberOfVolumes->value();
  p->AlbumSetSeqNum = seSequenceNumber->value();
  p->ItemDisplayTime = cbDisplayTime->currentIndex();
  p->DiscTitle = edDiscTitle->text();
  p->DiscTitleFont = FFonts[0];
  p->FooterTitle = edFooter->text();
  p->FooterFont = FFonts[1];
  p->ItemsFont = FFonts[2];
  p->LinksFont = FFonts[3];
  p->BackgroundImageFileName = Background->Path();
  p->BackGroundColor = Background->Colour();
  p->BackGroundLayout = Background->Layout();
  p->UseOverscanFeature = !cbOptimize->isChecked();
  p->ShadowWidth = tbShadowWidth->value();
  p->AspectRatio = cbAnamorph->isChecked();
  p->IncludeHTML = cbHTML->isChecked();
  p->IncludeOrigFiles = cbOrigFiles->isChecked();
  W.Modified = true;
  W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
  W.ProjectName = p->ProjectName;
  W.SetProjectNodeText();
}

// ---- one album's properties

TAlbumPropForm::TAlbumPropForm(TMainForm& form) : QDialog(&form), W(form) {
  // Font and background are written to the album while the dialog is open, the title on OK, so
  // Cancel drops the title alone.
  setObjectName(QStringLiteral("TAlbumPropForm"));
  setWindowTitle(kPropertiesOf);
  auto* outer = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  auto* general = new QWidget;
  auto* grid = new QGridLayout(general);
  grid->addWidget(new QLabel(QStringLiteral("Album title:"), general), 0, 0);
  edAlbumTitle = new QLineEdit(general);
  edAlbumTitle->setMaxLength(255);
  grid->addWidget(edAlbumTitle, 0, 1, 1, 2);
  FontPreview = new QLabel(general);
  FontPreview->setMinimumHeight(48);
  SetPanelColour(FontPreview, QColor(0x80, 0x80, 0x80));
  btnFont = new QPushButton(QStringLiteral("&Font"), general);
  grid->addWidget(FontPreview, 1, 0, 1, 2);
  grid->addWidget(btnFont, 1, 2);
  grid->setRowStretch(2, 1);
  tabs->addTab(general, QStringLiteral("General"));
  Background = new TBackgroundBox(W, QRect(39, 20, 177, 147), this);
  tabs->addTab(Background, QStringLiteral("Background"));
  outer->addWidget(tabs);
  auto* buttons = new QDialogButtonBox(this);
  btnOK = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  outer->addWidget(buttons);
  // Colour, picture and layout go into the album at once.
  Background->Changed = [this] {
    if (!FAlbum) return;
    FAlbum->BackgroundImageFileName = Background->Path();
    FAlbum->BackGroundColor = Background->Colour();
    FAlbum->BackGroundLayout = Background->Layout();
    W.Modified = true;
  };
  connect(btnFont, &QPushButton::clicked, this, [this] {
    if (!FAlbum) return;
    // A copy of the pointer, so live changes go to the album the font dialog was opened for even
    // if FAlbum changes meanwhile.
    TAlbumObject* album = FAlbum;
    const TFontData start = album->AlbumFont;
    ChooseFont(this, FontForDrawing(start), [this, album, start](const QFont& f) {
      album->AlbumFont = StoredOfFont(f, start);
      ShowFont();
    });
  });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (FAlbum) {
      FAlbum->AlbumName = edAlbumTitle->text();
      // The node may stand for something else by now; its text changes only while it still maps to
      // this album.
      if (FNode && W.AlbumViews().AlbumOf(FNode) == FAlbum) FNode->setText(0, FAlbum->AlbumName);
      W.Modified = true;
      W.SetActionsEnabled({TMainAction::SaveProject, TMainAction::SaveProjectAs}, asBoth, true);
    }
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TAlbumPropForm::showEvent(QShowEvent* event) {
  Refill();
  QDialog::showEvent(event);
}

// Reads the font from the album, so a new font has to be stored there before this is called.
void TAlbumPropForm::ShowFont() {
  if (!FAlbum) return;
  const QFont f = FontForDrawing(FAlbum->AlbumFont);
  FontPreview->setFont(f);
  FontPreview->setText(f.family());
  QPalette p = FontPreview->palette();
  p.setColor(QPalette::WindowText, ColorFromStored(FAlbum->AlbumFont.Color));
  FontPreview->setPalette(p);
}

void TAlbumPropForm::Refill() {
  QTreeWidgetItem* node = W.AlbumViews().SelectedAlbumNode();
  TAlbumObject* album = node ? W.AlbumViews().AlbumOf(node) : nullptr;
  if (!album) return;
  FAlbum = album;
  FNode = node;
  setWindowTitle(kPropertiesOf + (W.Project ? W.Project->ProjectName : QString()));
  edAlbumTitle->setText(album->AlbumName);
  ShowFont();
  TAlbumObject* keep = FAlbum;
  FAlbum = nullptr;  // showing the stored values writes nothing back
  Background->Show(album->BackgroundImageFileName, album->BackGroundColor, album->BackGroundLayout);
  FAlbum = keep;
}

// ---- progress

TAlbumCreationPorgForm::TAlbumCreationPorgForm(QWidget* parent) : QDialog(parent) {
  // Builds two bars, one for the images and one for the whole build. The window does not end the
  // build itself: Cancel raises a flag that AlbumBuildProgress returns, and calls OnCancel if one
  // is set.
  setObjectName(QStringLiteral("TAlbumCreationPorgForm"));
  setWindowTitle(QStringLiteral("Preparing data ..."));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setModal(false);
  auto* grid = new QGridLayout(this);
  Animation = new QProgressBar(this);
  Animation->setRange(0, 0);  // runs while the build runs
  Animation->setTextVisible(false);
  Animation->setMaximumHeight(12);
  grid->addWidget(Animation, 0, 0, 1, 4);
  const QIcon arrow = style()->standardIcon(QStyle::SP_ArrowRight);
  QProgressBar** bars[] = {&pbImages, &pbTotal};
  QLabel** percents[] = {&lblImagesProg, &lblTotalProg};
  const char* const captions[] = {"Images:", "Total:"};
  for (int i = 0; i < 2; ++i) {
    auto* picture = new QLabel(this);
    picture->setPixmap(arrow.pixmap(16, 16));
    grid->addWidget(picture, i + 1, 0);
    grid->addWidget(new QLabel(QString::fromLatin1(captions[i]), this), i + 1, 1);
    *bars[i] = new QProgressBar(this);
    (*bars[i])->setTextVisible(false);
    (*bars[i])->setMinimumWidth(260);
    grid->addWidget(*bars[i], i + 1, 2);
    *percents[i] = new QLabel(QStringLiteral("0%"), this);
    (*percents[i])->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*percents[i])->setMinimumWidth(40);
    grid->addWidget(*percents[i], i + 1, 3);
  }
  lblStatus = new QLabel(QStringLiteral("Processing ..."), this);
  lblStatus->hide();
  grid->addWidget(lblStatus, 3, 0, 1, 4);
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  grid->addWidget(btnCancel, 4, 3);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FCancelled = true;
    if (OnCancel) OnCancel();
  });
}

// The window is reused, so a cancel of an earlier build is cleared here. Pending events run at
// once because the build that follows may not return to the event loop for a while.
void TAlbumCreationPorgForm::showEvent(QShowEvent* event) {
  FCancelled = false;
  QDialog::showEvent(event);
  QApplication::processEvents();
}

// Does not call the base class, so the window stays visible until CloseAlbumProgress hides it.
void TAlbumCreationPorgForm::reject() {
  // Escape and the close box cancel the build like the button; the main window closes the window.
  FCancelled = true;
  if (OnCancel) OnCancel();
}

namespace {
// Sets a bar and its percentage, with the position held between 0 and the maximum. A range of 0 to
// 0 would make QProgressBar run as a busy indicator, so the range ends at 1 at least; the label
// then shows 0%.
void SetBar(QProgressBar* bar, QLabel* label, int position, int maximum) {
  bar->setRange(0, std::max(1, maximum));
  bar->setValue(std::clamp(position, 0, std::max(1, maximum)));
  // Multiplied in 64 bits, so a large position cannot overflow. The division rounds down: 3 of 8
  // gives 300 / 8 = 37%.
  const int percent = maximum > 0 ? int(qint64(std::clamp(position, 0, maximum)) * 100 / maximum) : 0;
  label->setText(QString::number(percent) + QLatin1Char('%'));
}
}  // namespace

void TAlbumCreationPorgForm::SetImages(int position, int maximum) { SetBar(pbImages, lblImagesProg, position, maximum); }
void TAlbumCreationPorgForm::SetTotal(int position, int maximum) { SetBar(pbTotal, lblTotalProg, position, maximum); }

void TAlbumCreationPorgForm::SetStatus(const QString& text) {
  lblStatus->setText(text);
  lblStatus->setVisible(!text.isEmpty());
}

// ---- the album build

bool AlbumBuildProgress(TMainForm& form, const QString& text, int item, int count) {
  // Runs once per build step: item and count drive the images bar, the number of calls drives the
  // total. Returns true once the user has cancelled, which is the caller's sign to stop.
  auto* window = form.findChild<TAlbumCreationPorgForm*>();
  if (!window) window = new TAlbumCreationPorgForm(&form);
  // A hidden window means a new build starts, so the counters begin again.
  if (!window->isVisible()) {
    // Each picture is loaded and encoded, each album's pages made and the main menu drawn.
    int expected = 4;
    // Two steps per album and two per picture on top of the fixed 4: albums of 3 and 5 pictures
    // give 4 + 8 + 12 = 24.
    if (form.Project)
      for (const auto& a : form.Project->Albums) expected += 2 + 2 * static_cast<int>(a->Items.size());
    window->Steps = 0;
    window->ExpectedSteps = expected;
    window->SetImages(0, 1);
    window->SetTotal(0, 1);
    window->show();
  }
  // The main window is disabled while it builds; its progress window stays usable.
  window->setEnabled(true);
  ++window->Steps;
  window->SetImages(item, count);
  // The real count can pass the estimate, so the total stops one short: with 24 expected it stays
  // at 23, or 95%, until CloseAlbumProgress fills it.
  window->SetTotal(std::min(window->Steps, window->ExpectedSteps - 1), window->ExpectedSteps);
  if (!text.isEmpty()) form.StatusText(text);
  // Delivers a waiting click on Cancel before the flag is read.
  QApplication::processEvents();
  return window->Cancelled();
}

// Hides the window without deleting it; being hidden is what makes the next AlbumBuildProgress
// call reset the counters.
void CloseAlbumProgress(TMainForm& form) {
  if (auto* window = form.findChild<TAlbumCreationPorgForm*>()) {
    window->SetTotal(1, 1);
    window->hide();
  }
}

// ---- the actions

void ShowAlbumProjectProperties(TMainForm& form) {
  // Shows the dialog modally, then redraws what depends on the project, after Cancel as well as
  // OK.
  if (!form.Project) return;
  auto* dialog = form.findChild<TAlbumProjPropForm*>();
  if (!dialog) dialog = new TAlbumProjPropForm(form);
  dialog->exec();
  // The project is tested again because events ran while the dialog was open. The preview is
  // redrawn only when a function for it is set and its page is in view.
  if (form.Project && form.Project->WorkMode == wmPhotoAlbum && form.AlbumViews().ShowMainMenuPreview &&
      form.ContentPageIndex() == TMainForm::cpMainMenuView)
    form.AlbumViews().ShowMainMenuPreview();
  form.RepaintSizeBar();
}

// Needs a selected album, which Refill looks up in the tree again; without one nothing opens.
void ShowAlbumProperties(TMainForm& form) {
  if (!form.AlbumViews().SelectedAlbumNode()) return;
  auto* dialog = form.findChild<TAlbumPropForm*>();
  if (!dialog) dialog = new TAlbumPropForm(form);
  dialog->exec();
  form.RepaintSizeBar();
}

}  // namespace orv::authoring::ui
