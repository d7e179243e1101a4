/*
 * Runs the label properties dialog: it edits five fonts and the placement of inlay and disc label,
 * and draws the disc label on a small sheet preview. The widgets themselves hold the layout
 * values, so the setters write them and the getters read them back; the fonts live in a separate
 * array copied from the shared label settings. Choosing a built-in disc format fills in diameters
 * and position from a table, and UpdatePreview copies the four disc values to the preview widget.
 * Apply the format first and other diameters or positions after it, because a built-in format
 * overwrites them.
 */
#include "label/forms/DocPropForm.h"

#include <QFontDialog>
#include <QLineEdit>
#include <QPainter>

#include "base/textcodec/TextCodec.h"
#include "label/forms/LabelSettings.h"
#include "label/forms/PropForms.h"
#include "ui_DocPropForm.h"

// The index is that of the format combo box; the methods below treat 0 to 4 as built-in and 5 as
// user defined. Numbers run inner diameter, outer diameter, position count, then the left and top
// pairs. The PressIt row has two positions, so its middle pair stays 0 and the middle button is
// not enabled for it.
const TDiscLabelFormat kDiscLabelFormats[6] = {
    {"Discwright labels", 3.5, 12.0, 3, {9.05, 0.9}, {0.6, 9.1}, {9.05, 17.3}},
    {"Boeder labels", 3.5, 12.0, 3, {9.05, 1.1}, {0.5, 9.3}, {9.05, 17.5}},
    {"PressIt labels", 3.5, 12.0, 2, {1.1, 2.5}, {0, 0}, {8.2, 15.5}},
    {"Rimage Printer", 3.5, 12.0, 0, {0.5, 0.0}, {0, 0}, {0, 0}},
    {"Zweckform labels", 4.0, 11.8, 2, {4.5, 2.0}, {0, 0}, {4.5, 15.2}},
    {"user defined", 0, 0, 0, {0, 0}, {0, 0}, {0, 0}},
};

// The disc label on the sheet at one sixth of its size.
class TDiscLabelPreview : public QWidget {
 public:
  explicit TDiscLabelPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LabelPaintBox"));
    setMinimumSize(140, 200);
  }
  double Left = 0, Top = 0, Outer = 0, Inner = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Rounds to whole screen pixels first and divides by six after that. At 96 dpi an outer
    // diameter of 12 cm is 454 pixels and becomes 75, and an inner one of 3.5 cm is 132 and
    // becomes 22.
    const auto px = [this](double cm) { return RoundEven(cm / 2.54 * logicalDpiX()) / 6; };
    const int side = px(Outer), inner = px(Inner);
    const int x = px(Left), y = px(Top);
    p.setPen(Qt::black);
    p.drawEllipse(QRect(x, y, side, side));
    const int off = (side - inner) / 2;
    p.drawEllipse(QRect(x + off, y + off, inner, inner));
  }
};

TDocPropForm::TDocPropForm(QWidget* parent) : QDialog(parent), ui(new Ui::TDocPropForm) {
  ui->setupUi(this);
  LabelPaintBox = new TDiscLabelPreview(ui->tsLabels);
  ui->PreviewLayout->addWidget(LabelPaintBox);
  connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // The order matches Fonts and the labels in DescribeFonts, so the tag indexes all three.
  const QPushButton* fontButtons[5] = {ui->AuthorBtn, ui->TitleBtn, ui->TracksBtn, ui->SideBtn, ui->DirectoryBtn};
  for (int tag = 0; tag < 5; ++tag) {
    connect(fontButtons[tag], &QPushButton::clicked, this, [this, tag] {
      bool ok = false;
      const QFont chosen = QFontDialog::getFont(&ok, QFontOfLabelFont(Fonts[tag]), this, QStringLiteral("Font"),
                                                QFontDialog::ScalableFonts);
      // The current font is passed along so that what the dialog does not return, such as the
      // colour, is kept.
      if (ok) ChooseFont(tag, LabelFontOfQFont(chosen, Fonts[tag]));
    });
  }
  connect(ui->SaveDefaultBtn, &QPushButton::clicked, this, &TDocPropForm::SaveAsDefault);
  connect(ui->RestoreDefaultBtn, &QPushButton::clicked, this, &TDocPropForm::RestoreDefault);
  connect(ui->LabelTypeComboBox, &QComboBox::activated, this, &TDocPropForm::ChooseDiscLabelFormat);
  connect(ui->InlayFormatComboBox, &QComboBox::activated, this, &TDocPropForm::ChooseInlayFormat);
  connect(ui->LabelTopRadioButton, &QRadioButton::clicked, this, [this] { ChoosePosition(1); });
  connect(ui->LabelMiddleRadioButton, &QRadioButton::clicked, this, [this] { ChoosePosition(2); });
  connect(ui->LabelBottomRadioButton, &QRadioButton::clicked, this, [this] { ChoosePosition(3); });
  // textEdited fires for typing only, so the setValue calls elsewhere in this class leave the
  // chosen format alone.
  for (QDoubleSpinBox* e : {ui->LeftPosLabelEdit, ui->TopPosLabelEdit, ui->OuterDiameterLabelEdit, ui->InnerDiameterLabelEdit}) {
    // Typing into a field makes the format a user-defined one.
    connect(e->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] {
      // setCurrentIndex does not emit activated, so the format is applied by hand. Format 5 keeps
      // the typed numbers and switches the position buttons off.
      ui->LabelTypeComboBox->setCurrentIndex(5);
      ChooseDiscLabelFormat(5);
    });
  }
  for (QDoubleSpinBox* e : {ui->LeftPosLabelEdit, ui->TopPosLabelEdit, ui->OuterDiameterLabelEdit, ui->InnerDiameterLabelEdit,
                            ui->InlayFrontLeftFloatEdit, ui->InlayFrontTopFloatEdit, ui->InlayBackLeftFloatEdit,
                            ui->InlayBackTopFloatEdit})
    connect(e, &QDoubleSpinBox::valueChanged, this, &TDocPropForm::UpdatePreview);

  ui->PageControl->setCurrentIndex(0);
  TLabelSettings& settings = LabelSettings();
  // Works on copies, so the shared defaults change only through SaveAsDefault.
  for (int i = 0; i < 5; ++i) Fonts[i] = *settings.Fonts[i];
  DescribeFonts();
  ui->LabelTypeComboBox->setCurrentIndex(0);
  ChooseDiscLabelFormat(0);
  ui->InlayFormatComboBox->setCurrentIndex(0);
  ChooseInlayFormat(0);
  ui->LabelTopRadioButton->setChecked(true);
  ChoosePosition(1);
}

TDocPropForm::~TDocPropForm() { delete ui; }

void TDocPropForm::showEvent(QShowEvent* e) {
  // Fonts is public and may have been assigned since construction without the captions following.
  DescribeFonts();
  QDialog::showEvent(e);
}

QString TDocPropForm::DescribeFont(const TLabelFont& font) {
  const char* word = (font.Style & TLabelFont::fsItalic) ? "Italic" : (font.Style & TLabelFont::fsBold) ? "Bold" : "";
  return QStringLiteral("%1 %2 %3 Points").arg(orv::text::TextFromFile(font.Name), QString::fromLatin1(word)).arg(font.Size);
}

void TDocPropForm::DescribeFonts() {
  QLabel* labels[5] = {ui->ArtistFontLabel, ui->TitleFontLabel, ui->TrackFontLabel, ui->EdgeFontLabel, ui->DirFontLabel};
  for (int i = 0; i < 5; ++i) labels[i]->setText(DescribeFont(Fonts[i]));
}

void TDocPropForm::ChooseFont(int tag, const TLabelFont& font) {
  Fonts[tag] = font;
  // Set even if the new font equals the old one; nothing in this class clears it again.
  FFontsChanged = true;
  DescribeFonts();
}

// Changes the shared settings in memory; SaveLabelSettings writes them to the registry later if
// their texts differ from the stored ones.
void TDocPropForm::SaveAsDefault() {
  TLabelSettings& settings = LabelSettings();
  for (int i = 0; i < 5; ++i) *settings.Fonts[i] = Fonts[i];
}

void TDocPropForm::RestoreDefault() {
  TLabelSettings& settings = LabelSettings();
  for (int i = 0; i < 5; ++i) Fonts[i] = *settings.Fonts[i];
  DescribeFonts();
}

void TDocPropForm::ChooseDiscLabelFormat(int format) {
  QRadioButton* choices[3] = {ui->LabelTopRadioButton, ui->LabelMiddleRadioButton, ui->LabelBottomRadioButton};
  for (QRadioButton* r : choices) {
    // An exclusive radio group does not let its checked button be unchecked, so exclusivity is
    // lifted for that moment.
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
    r->setEnabled(false);
  }
  ui->PositionGroup->setEnabled(false);
  // User defined (5) and no selection (-1) skip this, which leaves the numbers as they are and the
  // position group disabled.
  if (format >= 0 && format < 5) {
    const TDiscLabelFormat& f = kDiscLabelFormats[format];
    {
      // Without the blockers the first setValue would refresh the preview with one new and one old
      // diameter.
      const QSignalBlocker b1(ui->OuterDiameterLabelEdit), b2(ui->InnerDiameterLabelEdit);
      ui->OuterDiameterLabelEdit->setValue(f.Outside);
      ui->InnerDiameterLabelEdit->setValue(f.Inside);
    }
    ui->PositionGroup->setEnabled(true);
    ui->LabelTopRadioButton->setEnabled(true);
    ui->LabelTopRadioButton->setChecked(true);
    // Takes the format from the combo box, not from the argument, so the box must already stand on
    // this format.
    ChoosePosition(1);
    if (f.Positions == 2 || f.Positions == 3) ui->LabelBottomRadioButton->setEnabled(true);
    if (f.Positions == 3) ui->LabelMiddleRadioButton->setEnabled(true);
  }
  UpdatePreview();
}

void TDocPropForm::ChoosePosition(int tag) {
  const int format = ui->LabelTypeComboBox->currentIndex();
  if (format < 0 || format >= 5) return;
  const TDiscLabelFormat& f = kDiscLabelFormats[format];
  // Any tag other than 2 or 3 means top. For format 0 and tag 3 this gives left 9.05 and top 17.3.
  const double* pos = tag == 2 ? f.Middle : tag == 3 ? f.Bottom : f.Top;
  const QSignalBlocker b1(ui->LeftPosLabelEdit), b2(ui->TopPosLabelEdit);
  ui->LeftPosLabelEdit->setValue(pos[0]);
  ui->TopPosLabelEdit->setValue(pos[1]);
  UpdatePreview();
}

// Both boxes are reset for every choice, but the positions change for format 0 only; another
// format keeps the numbers on screen.
void TDocPropForm::ChooseInlayFormat(int format) {
  ui->InlayTopFoldableCheckBox->setEnabled(true);
  ui->InlayBackPrintOnFrontCheckBox->setEnabled(true);
  ui->InlayTopFoldableCheckBox->setChecked(false);
  ui->InlayBackPrintOnFrontCheckBox->setChecked(false);
  if (format == 0) {
    ui->InlayTopFoldableCheckBox->setChecked(false);
    ui->InlayBackPrintOnFrontCheckBox->setChecked(true);
    ui->InlayFrontLeftFloatEdit->setValue(6.0);
    ui->InlayFrontTopFloatEdit->setValue(2.4);
    ui->InlayBackLeftFloatEdit->setValue(2.94);
    ui->InlayBackTopFloatEdit->setValue(15.5);
  }
}

void TDocPropForm::SetInlay(bool foldable, bool backOnFront, int format, double frontLeft, double frontTop,
                            double backLeft, double backTop) {
  ui->InlayTopFoldableCheckBox->setChecked(foldable);
  ui->InlayBackPrintOnFrontCheckBox->setChecked(backOnFront);
  // setCurrentIndex does not run ChooseInlayFormat, so the given check states and positions are
  // not replaced by the preset.
  ui->InlayFormatComboBox->setCurrentIndex(std::clamp(format, 0, 1));
  ui->InlayFrontLeftFloatEdit->setValue(frontLeft);
  ui->InlayFrontTopFloatEdit->setValue(frontTop);
  ui->InlayBackLeftFloatEdit->setValue(backLeft);
  ui->InlayBackTopFloatEdit->setValue(backTop);
}

void TDocPropForm::SetDiscLabelFormat(int format) {
  // Out-of-range numbers go to the nearest end, so 9 selects user defined and -1 the first format.
  format = std::clamp(format, 0, 5);
  ui->LabelTypeComboBox->setCurrentIndex(format);
  ChooseDiscLabelFormat(format);
}

void TDocPropForm::SetDiameters(double outer, double inner) {
  ui->OuterDiameterLabelEdit->setValue(outer);
  ui->InnerDiameterLabelEdit->setValue(inner);
}

void TDocPropForm::SetPrintSubsidiaryLines(bool on) { ui->PrintHelpLinesCheckBox->setChecked(on); }

void TDocPropForm::SetLabelPosition(double left, double top) {
  ui->LeftPosLabelEdit->setValue(left);
  ui->TopPosLabelEdit->setValue(top);
}

// The getters read the widgets, so a measure comes back rounded to the decimals of its spin box.
bool TDocPropForm::Foldable() const { return ui->InlayTopFoldableCheckBox->isChecked(); }
bool TDocPropForm::BackOnFront() const { return ui->InlayBackPrintOnFrontCheckBox->isChecked(); }
int TDocPropForm::InlayFormat() const { return ui->InlayFormatComboBox->currentIndex(); }
double TDocPropForm::InlayFrontLeft() const { return ui->InlayFrontLeftFloatEdit->value(); }
double TDocPropForm::InlayFrontTop() const { return ui->InlayFrontTopFloatEdit->value(); }
double TDocPropForm::InlayBackLeft() const { return ui->InlayBackLeftFloatEdit->value(); }
double TDocPropForm::InlayBackTop() const { return ui->InlayBackTopFloatEdit->value(); }
int TDocPropForm::DiscLabelFormat() const { return ui->LabelTypeComboBox->currentIndex(); }
bool TDocPropForm::PrintSubsidiaryLines() const { return ui->PrintHelpLinesCheckBox->isChecked(); }
double TDocPropForm::LabelLeft() const { return ui->LeftPosLabelEdit->value(); }
double TDocPropForm::LabelTop() const { return ui->TopPosLabelEdit->value(); }
double TDocPropForm::OuterDiameter() const { return ui->OuterDiameterLabelEdit->value(); }
double TDocPropForm::InnerDiameter() const { return ui->InnerDiameterLabelEdit->value(); }

void TDocPropForm::UpdatePreview() {
  if (!LabelPaintBox) return;
  LabelPaintBox->Left = ui->LeftPosLabelEdit->value();
  LabelPaintBox->Top = ui->TopPosLabelEdit->value();
  LabelPaintBox->Outer = ui->OuterDiameterLabelEdit->value();
  LabelPaintBox->Inner = ui->InnerDiameterLabelEdit->value();
  LabelPaintBox->update();
}
