/*
 * Provides the property dialogs for label objects: a base form with position and size, and text,
 * shape, picture and round text forms that add a page to its tab control. InstallLabelPropForms
 * registers the factory that picks a form by class index. Setters fill a form before it is shown,
 * and getters return the edited state afterwards. Shape settings live in the preview widget
 * itself, whereas text is kept as file bytes beside the edit field; two helpers translate fonts
 * between the label's own type and Qt.
 */
#include "label/forms/PropForms.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QImageReader>
#include <QPainter>

#include "base/textcodec/TextCodec.h"
#include "base/ui/MsgBoxes.h"
#include "platform/win/DialogService.h"
#include "ui_GraphicPropForm.h"
#include "ui_ImagePage.h"
#include "ui_OrientationPage.h"
#include "ui_ShapePage.h"
#include "ui_TextPage.h"

// ---- previews ----

class TTextPreview : public QWidget {
 public:
  explicit TTextPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewPaintBox"));
    setMinimumSize(200, 80);
  }
  QString Text;
  TLabelFont Font;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(Font.ToQFont(1.0, logicalDpiY()));
    p.setPen(ColorFromWin(Font.Color));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, Text);
  }
};

class TShapePreview : public QWidget {
 public:
  explicit TShapePreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewShape"));
    setMinimumSize(120, 90);
  }
  TLabelPen Pen;
  TLabelBrush Brush;
  int Kind = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Draws with the real label shape on a temporary list at scale 1 and origin 0, so the preview
    // follows the same painting code. The painter is declared first and therefore outlives the
    // list and the shape that use it.
    TGraphicObjectList list;
    list.View.sx = list.View.sy = 1.0;
    list.View.ox = list.View.oy = 0;
    list.View.Canvas = &p;
    TGraphicShape shape(&list);
    shape.SetKind(static_cast<std::uint8_t>(Kind));
    shape.Pen = Pen;
    shape.Brush = Brush;
    shape.SetBounds(10, 10, width() - 20, height() - 20);
    shape.Paint();
  }
};

namespace {

void SetPanelColor(QWidget* panel, std::int32_t color) {
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, ColorFromWin(color));
  panel->setPalette(pal);
  // A plain widget does not paint its palette background unless this is set.
  panel->setAutoFillBackground(true);
  panel->setProperty("labelColor", color);
}

// The style must be 0 to 4, the order shared by the line type box and the pen styles here.
QIcon LineIcon(int style) {
  static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                             Qt::DashDotDotLine};
  QPixmap pix(60, 12);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setPen(QPen(Qt::black, 1, kStyles[style]));
  p.drawLine(3, 6, 57, 6);
  return QIcon(pix);
}

}  // namespace

QFont QFontOfLabelFont(const TLabelFont& font) {
  QFont f(orv::text::TextFromFile(font.Name));
  f.setPointSize(std::max(1, font.Size));
  f.setBold(font.Style & TLabelFont::fsBold);
  f.setItalic(font.Style & TLabelFont::fsItalic);
  f.setUnderline(font.Style & TLabelFont::fsUnderline);
  f.setStrikeOut(font.Style & TLabelFont::fsStrikeOut);
  return f;
}

TLabelFont LabelFontOfQFont(const QFont& chosen, const TLabelFont& previous) {
  // Starts from the old font because QFont carries no colour.
  TLabelFont f = previous;
  f.Name = orv::text::TextToFile(chosen.family());
  // Cuts characters before encoding rather than bytes after it, so a multi-byte character is not
  // split.
  if (f.Name.size() > 31) f.Name = orv::text::TextToFile(chosen.family().left(31));
  // pointSize is -1 for a font sized in pixels; the old size is kept then.
  f.Size = chosen.pointSize() > 0 ? chosen.pointSize() : previous.Size;
  f.Style = static_cast<std::uint8_t>((chosen.bold() ? TLabelFont::fsBold : 0) | (chosen.italic() ? TLabelFont::fsItalic : 0) |
                                      (chosen.underline() ? TLabelFont::fsUnderline : 0) |
                                      (chosen.strikeOut() ? TLabelFont::fsStrikeOut : 0));
  return f;
}

void InstallLabelPropForms() {
  // Any index outside 1 to 4 gets the base form, which edits just position and size.
  SetPropFormFactory([](int classIndex) -> std::unique_ptr<IGraphicPropForm> {
    switch (classIndex) {
      case 1: return std::make_unique<TGraphicTextPropForm>();
      case 2: return std::make_unique<TGraphicImagePropForm>();
      case 3: return std::make_unique<TGraphicShapePropForm>();
      case 4: return std::make_unique<TGraphicRoundTextPropForm>();
      default: return std::make_unique<TGraphicPropForm>();
    }
  });
}

// ---- TGraphicPropForm ----

TGraphicPropForm::TGraphicPropForm(QWidget* parent) : QDialog(parent), ui(new Ui::TGraphicPropForm) {
  ui->setupUi(this);
  connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TGraphicPropForm::~TGraphicPropForm() { delete ui; }

void TGraphicPropForm::SetSizeAndPosition(double left, double top, double width, double height) {
  // The spin boxes clamp to their range and round to their decimals, so the getters may return a
  // slightly different number.
  ui->LeftEdit->setValue(left);
  ui->TopEdit->setValue(top);
  ui->WidthEdit->setValue(width);
  ui->HeightEdit->setValue(height);
}
double TGraphicPropForm::LeftValue() const { return ui->LeftEdit->value(); }
double TGraphicPropForm::TopValue() const { return ui->TopEdit->value(); }
double TGraphicPropForm::WidthValue() const { return ui->WidthEdit->value(); }
double TGraphicPropForm::HeightValue() const { return ui->HeightEdit->value(); }

// ---- TGraphicTextPropForm ----

TGraphicTextPropForm::TGraphicTextPropForm(QWidget* parent) : TGraphicPropForm(parent), text(new Ui::TextPage) {
  setWindowTitle(QStringLiteral("Properties of text"));
  // Has no parent yet; addTab takes ownership.
  auto* page = new QWidget;
  text->setupUi(page);
  ui->PageControl->addTab(page, QStringLiteral("Text"));
  PreviewPaintBox = new TTextPreview(text->PreviewGroup);
  text->PreviewLayout->addWidget(PreviewPaintBox);
  // textEdited fires for typing only. Text set through SetText therefore keeps its exact bytes
  // until the user types, even where decoding and encoding would change them.
  connect(text->TextEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
    FTextBytes = orv::text::TextToFile(t);
    PreviewPaintBox->Text = t;
    PreviewPaintBox->update();
  });
  connect(text->FontBtn, &QPushButton::clicked, this, [this] {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, QFontOfLabelFont(FFont), this, QStringLiteral("Font"),
                                              QFontDialog::ScalableFonts);
    if (ok) SetLabelFont(LabelFontOfQFont(chosen, FFont));
  });
}

TGraphicTextPropForm::~TGraphicTextPropForm() { delete text; }

void TGraphicTextPropForm::SetText(const std::string& bytes) {
  FTextBytes = bytes;
  text->TextEdit->setText(orv::text::TextFromFile(bytes));
  PreviewPaintBox->Text = text->TextEdit->text();
  PreviewPaintBox->update();
}

std::string TGraphicTextPropForm::Text() const { return FTextBytes; }

void TGraphicTextPropForm::SetLabelFont(const TLabelFont& font) {
  FFont = font;
  PreviewPaintBox->Font = font;
  PreviewPaintBox->update();
}

// ---- TGraphicShapePropForm ----

TGraphicShapePropForm::TGraphicShapePropForm(QWidget* parent) : TGraphicPropForm(parent), shape(new Ui::ShapePage) {
  auto* page = new QWidget;
  shape->setupUi(page);
  ui->PageControl->addTab(page, QStringLiteral("Format"));
  PreviewShape = new TShapePreview(page);
  shape->PreviewLayout->addWidget(PreviewShape);
  // Item index, icon and pen style are the same number from 0 to 4, so the names must stay in this
  // order.
  int i = 0;
  for (const char* name : {"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot"})
    shape->LineTypeComboBox->addItem(LineIcon(i++), QString::fromLatin1(name));
  shape->LineTypeComboBox->setCurrentIndex(0);
  SetPanelColor(shape->PenColorPanel, PreviewShape->Pen.Color);
  SetPanelColor(shape->BrushColorPanel, PreviewShape->Brush.Color);
  connect(shape->LineTypeComboBox, &QComboBox::activated, this, &TGraphicShapePropForm::ChooseLineType);
  connect(shape->LineWidthFloatEdit, &QDoubleSpinBox::valueChanged, this, &TGraphicShapePropForm::ThicknessChanged);
  connect(shape->TranspCheckBox, &QCheckBox::toggled, this, &TGraphicShapePropForm::SetTransparent);
  connect(shape->ChangePenColorBtn, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(ColorFromWin(PreviewShape->Pen.Color), this);
    if (c.isValid()) SetPenColor(ColorToWin(c));
  });
  connect(shape->ChangeBrushColorBtn, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(ColorFromWin(PreviewShape->Brush.Color), this);
    if (c.isValid()) SetBrushColor(ColorToWin(c));
  });
}

TGraphicShapePropForm::~TGraphicShapePropForm() { delete shape; }

// A new line type returns the pen to width 1, because ThicknessChanged holds wider pens solid.
// Choosing psDot on a solid pen 3 wide gives style 2 and width 1.
void TGraphicShapePropForm::ChooseLineType(int index) {
  shape->LineTypeComboBox->setCurrentIndex(index);
  const QSignalBlocker block(shape->LineWidthFloatEdit);
  shape->LineWidthFloatEdit->setValue(1);
  PreviewShape->Pen.Width = 1;
  PreviewShape->Pen.Style = static_cast<std::uint8_t>(index);
  PreviewShape->update();
}

void TGraphicShapePropForm::ThicknessChanged(double value) {
  PreviewShape->Pen.Width = RoundEven(value);
  // At width 2 a dashed pen turns solid, while a value that rounds to 1 keeps its pattern. Styles
  // above 4 are left alone.
  if (PreviewShape->Pen.Width > 1 && PreviewShape->Pen.Style <= 4) {
    // Wide lines are drawn solid: the line type follows.
    shape->LineTypeComboBox->setCurrentIndex(0);
    PreviewShape->Pen.Style = 0;
  }
  PreviewShape->update();
}

void TGraphicShapePropForm::SetTransparent(bool transparent) {
  // Reached both from the check box and from direct calls. In the second case the box has to
  // follow, and the blocker stops its toggled signal from calling this method again.
  if (shape->TranspCheckBox->isChecked() != transparent) {
    const QSignalBlocker block(shape->TranspCheckBox);
    shape->TranspCheckBox->setChecked(transparent);
  }
  shape->ChangeBrushColorBtn->setEnabled(!transparent);
  // Style 1 is clear and 0 solid, so switching transparency off gives a solid brush whatever the
  // style was before.
  PreviewShape->Brush.Style = transparent ? 1 : 0;
  PreviewShape->update();
}

void TGraphicShapePropForm::SetPenColor(std::int32_t color) {
  PreviewShape->Pen.Color = color;
  SetPanelColor(shape->PenColorPanel, color);
  PreviewShape->update();
}

void TGraphicShapePropForm::SetBrushColor(std::int32_t color) {
  PreviewShape->Brush.Color = color;
  SetPanelColor(shape->BrushColorPanel, color);
  PreviewShape->update();
}

void TGraphicShapePropForm::SetLabelBrush(const TLabelBrush& brush) {
  PreviewShape->Brush = brush;
  SetPanelColor(shape->BrushColorPanel, brush.Color);
  const bool clear = brush.Style == 1;
  {
    // Unticking the box would otherwise run SetTransparent(false) and turn a brush of style 3, for
    // example, into style 0.
    const QSignalBlocker block(shape->TranspCheckBox);
    shape->TranspCheckBox->setChecked(clear);
  }
  shape->ChangeBrushColorBtn->setEnabled(!clear);
  // A hatched brush keeps its style; only the transparency rule is applied.
  if (clear) PreviewShape->Brush.Style = 1;
  PreviewShape->update();
}

void TGraphicShapePropForm::SetLabelPen(const TLabelPen& pen) {
  PreviewShape->Pen = pen;
  {
    // Without the blocker on the width, a pen of width 3 and style 2 would pass through
    // ThicknessChanged and lose its style.
    const QSignalBlocker b1(shape->LineTypeComboBox), b2(shape->LineWidthFloatEdit);
    // Styles above 4 have no entry and show as solid, while the pen itself keeps them.
    shape->LineTypeComboBox->setCurrentIndex(pen.Style <= 4 ? pen.Style : 0);
    shape->LineWidthFloatEdit->setValue(pen.Width);
  }
  SetPanelColor(shape->PenColorPanel, pen.Color);
  PreviewShape->update();
}

// The preview holds the form's only copy of the edited brush and pen.
TLabelBrush TGraphicShapePropForm::LabelBrush() const { return PreviewShape->Brush; }
TLabelPen TGraphicShapePropForm::LabelPen() const { return PreviewShape->Pen; }

void TGraphicShapePropForm::SetPreviewKind(int kind) {
  PreviewShape->Kind = kind;
  PreviewShape->update();
}

// ---- TGraphicImagePropForm ----

QString TGraphicImagePropForm::PictureFilter() {
  // Builds pairs of caption and patterns split by bars. With just bmp and png supported, the text
  // starts with All pictures|*.bmp;*.png| and the pair for all files follows.
  QStringList patterns;
  for (const QByteArray& f : QImageReader::supportedImageFormats()) patterns << QStringLiteral("*.") + QString::fromLatin1(f);
  return QStringLiteral("All pictures|") + patterns.join(';') + QStringLiteral("|All Files (*.*)|*.*");
}

TGraphicImagePropForm::TGraphicImagePropForm(QWidget* parent) : TGraphicPropForm(parent), image(new Ui::ImagePage) {
  auto* page = new QWidget;
  image->setupUi(page);
  ui->PageControl->addTab(page, QStringLiteral("Image"));
  connect(image->OpenBtn, &QPushButton::clicked, this, [this] {
    orv::dialogs::TFileDialogRequest req;
    req.Owner = this;
    req.Filter = PictureFilter();
    req.FileMustExist = true;
    if (!orv::dialogs::TDialogService::Instance().OpenFile(req) || req.Files.isEmpty()) return;
    // Handled here because exceptions must not pass through Qt's signal and event handling.
    // LoadPicture throws before it stores anything, so the old picture stays.
    try {
      LoadPicture(req.Files.front());
    } catch (const Exception& e) {
      ShowErrorBoxFor(e, windowTitle(), this);
    }
  });
}

TGraphicImagePropForm::~TGraphicImagePropForm() { delete image; }

void TGraphicImagePropForm::SetPicture(bool assigned, const std::vector<std::uint8_t>& bitmap) {
  FAssigned = assigned;
  FBitmap = bitmap;
  QImage img;
  // Empty or undecodable bytes give a null image and clear the display; FBitmap keeps the bytes as
  // given either way.
  if (!bitmap.empty()) img = QImage::fromData(bitmap.data(), static_cast<int>(bitmap.size()), "BMP");
  image->DisplayImage->setPixmap(QPixmap::fromImage(img));
}

void TGraphicImagePropForm::LoadPicture(const QString& file) {
  QImageReader reader(file);
  const QImage img = reader.read();
  if (img.isNull())
    throw Exception("The picture \"" + file.toStdString() + "\" could not be read: " + reader.errorString().toStdString());
  // Whatever format was read, SetPicture gets bitmap bytes, the one format it decodes.
  SetPicture(true, BitmapFileOf(img));
}

// ---- TGraphicRoundTextPropForm ----

TGraphicRoundTextPropForm::TGraphicRoundTextPropForm(QWidget* parent)
    : TGraphicTextPropForm(parent), orientation(new Ui::OrientationPage) {
  auto* page = new QWidget;
  orientation->setupUi(page);
  // Goes before the pages added by the base classes and is the one shown first.
  ui->PageControl->insertTab(0, page, QStringLiteral("Orientation"));
  ui->PageControl->setCurrentIndex(0);
  // Dial and number field show the same angle with opposite signs: 30 on the dial is -30 in the
  // field. The comparison ends the exchange once both agree.
  connect(orientation->whAngle, &QDial::valueChanged, this, [this](int v) {
    if (orientation->edAngle->value() != -v) orientation->edAngle->setValue(-v);
  });
  connect(orientation->edAngle, &QSpinBox::valueChanged, this, [this](int v) {
    if (orientation->whAngle->value() != -v) orientation->whAngle->setValue(-v);
  });
}

TGraphicRoundTextPropForm::~TGraphicRoundTextPropForm() { delete orientation; }

void TGraphicRoundTextPropForm::SetWheel(int value) {
  orientation->whAngle->setValue(value);
  // Reads the dial back, so a value outside its range reaches the field already clamped. The field
  // is set here as well because an unchanged dial emits nothing.
  orientation->edAngle->setValue(-orientation->whAngle->value());
}
int TGraphicRoundTextPropForm::Wheel() const { return orientation->whAngle->value(); }
void TGraphicRoundTextPropForm::SetClockwise(bool clockwise) {
  orientation->rbClockwise->setChecked(clockwise);
  // In an exclusive group a checked button is unchecked by checking another one, so both calls are
  // needed.
  orientation->rbCounterClockwise->setChecked(!clockwise);
}
bool TGraphicRoundTextPropForm::Clockwise() const { return orientation->rbClockwise->isChecked(); }
