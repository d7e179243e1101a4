/*
 * Builds the picture editor's parameter dialogs in code, each with its controls, the signals
 * between them and getters for the result. The caller hands in a picture, size or colour first,
 * runs the dialog, then reads the getters or public controls. Several dialogs reset themselves in
 * showEvent(), so what they need must be set before they are shown and their controls cannot be
 * preset from outside. Where controls drive one another, a flag or signal blocker keeps a
 * programmatic change from coming back as a user's edit. Previews work on images held by the
 * dialog and never alter the caller's picture.
 */
#include "authoring/ui/PictureDialogs.h"

#include "authoring/picture/PictureOps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

namespace orv::authoring::ui {

namespace {

// Surrounding blanks are ignored, and a text that is empty, not a whole number or too large for
// int gives 0: " 640 " is 640, "12a" is 0. Callers therefore treat 0 as no usable number.
int NumberOf(const QLineEdit* e) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok ? v : 0;
}

QDialogButtonBox* OkCancel(QDialog* d) {
  auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}

// The fixed size matters: ShowPictureIn() scales to the label's current size, which has to be
// right even before a layout has run.
QLabel* View(QWidget* parent, QSize size) {
  auto* l = new QLabel(parent);
  l->setFixedSize(size);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameShape(QFrame::StyledPanel);
  return l;
}

// Draws the histogram of a picture: the counts of one channel, as bars or a line.
class THistogramBox : public QWidget {
 public:
  explicit THistogramBox(QWidget* parent) : QWidget(parent) { setMinimumSize(280, 160); }
  orv::picture::THistogram Counts;
  int Kind = 8;
  bool Lines = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Kind takes the values of TfHistogram::Kind(). Anything but 1, 2 or 4 falls through to grey,
    // and the pen colour below follows the same order.
    const auto& c = Kind == 1 ? Counts.Red : Kind == 2 ? Counts.Green : Kind == 4 ? Counts.Blue : Counts.Gray;
    const QColor pen = Kind == 1 ? Qt::red : Kind == 2 ? Qt::darkGreen : Kind == 4 ? Qt::blue : Qt::black;
    // The floor of 1 keeps the division below valid when all counts are zero, as before a picture
    // is set.
    const std::int64_t top = std::max<std::int64_t>(1, *std::max_element(c.begin(), c.end()));
    const double w = double(width()) / 256.0;
    p.setPen(pen);
    QPainterPath path;
    for (int i = 0; i < 256; ++i) {
      // Heights are relative to the largest count, which fills the box but for two pixels. With a
      // height of 160 and a top of 1000, a count of 500 gives 500 * 158 / 1000 = 79 pixels.
      const int h = static_cast<int>(std::lround(double(c[std::size_t(i)]) * (height() - 2) / double(top)));
      const double x = i * w;
      if (Lines) {
        if (i == 0) path.moveTo(x, height() - 1 - h);
        else path.lineTo(x, height() - 1 - h);
      } else {
        // A bar is at least one pixel wide, so none gets thinner than that if the box is narrower
        // than 256 pixels.
        p.fillRect(QRectF(x, height() - 1 - h, std::max(1.0, w), h), pen);
      }
    }
    if (Lines) p.drawPath(path);
  }
};

}  // namespace

void ShowPictureIn(QLabel* view, const QImage& picture) {
  if (picture.isNull()) {
    view->setPixmap(QPixmap());
    return;
  }
  // The picture is fitted whole into the label, so one side may stay short: 400 x 100 in a 160 x
  // 120 view becomes 160 x 40. Small pictures are enlarged in the same way.
  view->setPixmap(QPixmap::fromImage(picture.scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// ---- TfResize ----

TfResize::TfResize(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fResize"));
  setWindowTitle(QStringLiteral("Resize/resample"));
  auto* form = new QFormLayout;
  edWidth = new QLineEdit(QStringLiteral("0"), this);
  edHeight = new QLineEdit(QStringLiteral("0"), this);
  cbAspect = new QCheckBox(QStringLiteral("Aspect ratio"), this);
  cbAspect->setChecked(true);
  cbFilter = new QComboBox(this);
  cbFilter->addItems(orv::picture::FilterNames());
  form->addRow(QStringLiteral("Width (pixels)"), edWidth);
  form->addRow(QStringLiteral("Height (pixels)"), edHeight);
  form->addRow(QString(), cbAspect);
  form->addRow(QStringLiteral("Filter"), cbFilter);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(OkCancel(this));
  // textEdited is emitted for typing but not for setText(), so filling in one field from the other
  // does not start the opposite handler.
  connect(edWidth, &QLineEdit::textEdited, this, [this] { WidthEdited(); });
  connect(edHeight, &QLineEdit::textEdited, this, [this] { HeightEdited(); });
}

// Only remembers the size. The fields take it over in showEvent(), so this has to be called before
// the dialog is shown.
void TfResize::SetStoredSize(int width, int height) {
  FStoredWidth = width;
  FStoredHeight = height;
}

// Each showing starts from the stored size and the first filter, dropping what was typed before.
// The "Aspect ratio" box keeps its state.
void TfResize::showEvent(QShowEvent* e) {
  FUpdating = true;
  edWidth->setText(QString::number(FStoredWidth));
  edHeight->setText(QString::number(FStoredHeight));
  FUpdating = false;
  cbFilter->setCurrentIndex(0);
  edWidth->setFocus();
  edWidth->selectAll();
  QDialog::showEvent(e);
}

// The height follows from the stored proportions, not from the height field, so rounding does not
// add up while typing. With 800 x 600 stored, typing 400 gives 400 * 600 / 800 = 300. A stored
// side of zero or less stops here, before it could become the divisor, and a text that is no
// number sets the height to 0.
void TfResize::WidthEdited() {
  if (FUpdating || !cbAspect->isChecked() || FStoredWidth <= 0 || FStoredHeight <= 0) return;
  FUpdating = true;
  edHeight->setText(QString::number(std::lround(double(NumberOf(edWidth)) * FStoredHeight / FStoredWidth)));
  FUpdating = false;
}

// The mirror of WidthEdited(): with 800 x 600 stored, typing a height of 150 gives a width of 150
// * 800 / 600 = 200.
void TfResize::HeightEdited() {
  if (FUpdating || !cbAspect->isChecked() || FStoredWidth <= 0 || FStoredHeight <= 0) return;
  FUpdating = true;
  edWidth->setText(QString::number(std::lround(double(NumberOf(edHeight)) * FStoredWidth / FStoredHeight)));
  FUpdating = false;
}

int TfResize::NewWidth() const { return NumberOf(edWidth); }
int TfResize::NewHeight() const { return NumberOf(edHeight); }
// An index into FilterNames(), passed on unchanged to Resample() by the editor, so the list must
// keep the order the library uses.
int TfResize::Filter() const { return cbFilter->currentIndex(); }

// ---- TfRotate ----

TfRotate::TfRotate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fRotate"));
  setWindowTitle(QStringLiteral("Rotate preview"));
  udAngle = new QSpinBox(this);
  udAngle->setRange(-359, 359);
  cbAntialias = new QCheckBox(QStringLiteral("Antialiasing"), this);
  ivPreview = View(this, QSize(240, 240));
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Angle:"), this));
  row->addWidget(udAngle);
  row->addWidget(cbAntialias);
  auto* v = new QVBoxLayout(this);
  v->addLayout(row);
  v->addWidget(ivPreview, 0, Qt::AlignCenter);
  v->addWidget(OkCancel(this));
  connect(udAngle, &QSpinBox::valueChanged, this, [this] { Refresh(); });
  connect(cbAntialias, &QCheckBox::toggled, this, [this] { Refresh(); });
}

void TfRotate::SetPicture(const QImage& picture) {
  // The preview keeps its own copy made for the view's width, so turning it costs much the same
  // whatever the picture's size. A null picture skips the resampling and just clears the view.
  FSaved = picture.isNull() ? picture : orv::picture::Resample(picture, QSize(ivPreview->width(), -1), 1);
  FShown = FSaved;
  ShowPictureIn(ivPreview, FShown);
}

void TfRotate::showEvent(QShowEvent* e) {
  // Without the blockers both resets would emit their signals and run Refresh() with half-reset
  // settings. As Refresh() stays out, the unrotated picture is put into the view by hand below.
  const QSignalBlocker a(udAngle), b(cbAntialias);
  udAngle->setValue(0);
  cbAntialias->setChecked(false);
  FShown = FSaved;
  ShowPictureIn(ivPreview, FShown);
  QDialog::showEvent(e);
}

// Angles do not add up: going from 30 to 45 turns the saved picture by 45, not the shown one by 15
// more, and returning to 0 starts from the unturned picture again.
void TfRotate::Refresh() {
  // Every change starts again from the saved picture.
  FShown = orv::picture::Rotate(FSaved, Angle(), Antialias());
  ShowPictureIn(ivPreview, FShown);
}

int TfRotate::Angle() const { return udAngle->value(); }
bool TfRotate::Antialias() const { return cbAntialias->isChecked(); }

// ---- TfHistogram ----

TfHistogram::TfHistogram(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fHistogram"));
  setWindowTitle(QStringLiteral("Histogram"));
  cbChannel = new QComboBox(this);
  // The order of these entries is tied to the table in Kind(), which translates the index; a new
  // channel has to be added in both places.
  cbChannel->addItems({QStringLiteral("RGB (Gray)"), QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")});
  cbStyle = new QComboBox(this);
  cbStyle->addItems({QStringLiteral("Bars"), QStringLiteral("Lines")});
  auto* box = new THistogramBox(this);
  HistogramBox = box;
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Channel:"), this));
  row->addWidget(cbChannel);
  row->addWidget(new QLabel(QStringLiteral("Style:"), this));
  row->addWidget(cbStyle);
  auto* v = new QVBoxLayout(this);
  v->addLayout(row);
  v->addWidget(box, 1);
  v->addWidget(close, 0, Qt::AlignRight);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Passes the two lists' choice to the box, which paints from its own fields. It is not needed at
  // the start, since the box's defaults, grey and bars, match index 0 of both lists.
  auto update = [this, box] {
    box->Kind = Kind();
    box->Lines = Lines();
    box->update();
  };
  connect(cbChannel, &QComboBox::currentIndexChanged, this, update);
  connect(cbStyle, &QComboBox::currentIndexChanged, this, update);
}

void TfHistogram::SetPicture(const QImage& picture) {
  // The member is a plain QWidget pointer because THistogramBox is known in this source file
  // alone. The cast holds as long as the constructor stores nothing else there.
  auto* box = static_cast<THistogramBox*>(HistogramBox);
  box->Counts = orv::picture::Histogram(picture);
  box->update();
}

int TfHistogram::Kind() const {
  static const int kinds[] = {8, 1, 2, 4};
  // The clamp turns the index -1 of a list without a choice into grey. Otherwise index 2, "Green",
  // gives 2 and index 3, "Blue", gives 4.
  return kinds[std::clamp(cbChannel->currentIndex(), 0, 3)];
}
bool TfHistogram::Lines() const { return cbStyle->currentIndex() == 1; }

// ---- TfColorSel ----

TfColorSel::TfColorSel(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fColorSel"));
  setWindowTitle(QStringLiteral("Color select"));
  auto spin = [this](int hi) {
    auto* s = new QSpinBox(this);
    s->setRange(0, hi);
    return s;
  };
  // The upper limits of 99 for saturation and value are built into the conversions by 99 and 255
  // in fromSv and ShowColor(); all of them have to change together.
  udR = spin(255), udG = spin(255), udB = spin(255), udH = spin(359), udS = spin(99), udV = spin(99);
  pnlSample = new QLabel(this);
  pnlSample->setFixedSize(80, 60);
  // Without this the label would not paint the palette's Window colour that ShowColor() sets as
  // the sample.
  pnlSample->setAutoFillBackground(true);
  auto* rgb = new QGroupBox(QStringLiteral(" RGB "), this);
  auto* rgbForm = new QFormLayout(rgb);
  rgbForm->addRow(QStringLiteral("R"), udR);
  rgbForm->addRow(QStringLiteral("G"), udG);
  rgbForm->addRow(QStringLiteral("B"), udB);
  auto* hsv = new QGroupBox(QStringLiteral(" HSV "), this);
  auto* hsvForm = new QFormLayout(hsv);
  hsvForm->addRow(QStringLiteral("H"), udH);
  hsvForm->addRow(QStringLiteral("S"), udS);
  hsvForm->addRow(QStringLiteral("V"), udV);
  auto* row = new QHBoxLayout;
  row->addWidget(pnlSample);
  row->addWidget(rgb);
  row->addWidget(hsv);
  auto* v = new QVBoxLayout(this);
  v->addLayout(row);
  v->addWidget(OkCancel(this));
  // FColor is the one colour that counts. Each handler works it out from the boxes of its group
  // and has ShowColor() bring all six boxes into line.
  auto fromRgb = [this] {
    if (FUpdating) return;
    FColor = QColor(udR->value(), udG->value(), udB->value());
    ShowColor();
  };
  for (QSpinBox* s : {udR, udG, udB}) connect(s, &QSpinBox::valueChanged, this, fromRgb);
  connect(udH, &QSpinBox::valueChanged, this, [this] {
    if (FUpdating) return;
    // Saturation and value come from FColor itself and not from their boxes, whose coarser 0 to 99
    // steps would change the colour a little with each change of hue.
    FColor = QColor::fromHsv(udH->value(), FColor.hsvSaturation(), FColor.value()).toRgb();
    ShowColor();
  });
  auto fromSv = [this] {
    if (FUpdating) return;
    // A grey has no hue and Qt reports -1 for it; the number in the hue box is used then. The
    // boxes' 0 to 99 is stretched to Qt's 0 to 255, multiplying before the integer division: 33 *
    // 255 / 99 = 85.
    const int h = std::max(0, FColor.hsvHue() < 0 ? udH->value() : FColor.hsvHue());
    FColor = QColor::fromHsv(h, udS->value() * 255 / 99, udV->value() * 255 / 99).toRgb();
    ShowColor();
  };
  connect(udS, &QSpinBox::valueChanged, this, fromSv);
  connect(udV, &QSpinBox::valueChanged, this, fromSv);
  ShowColor();
}

void TfColorSel::SetColor(const QColor& c) {
  FColor = c.toRgb();
  ShowColor();
}

// FUpdating has to stay set through all the setValue() calls, as each emits valueChanged. Without
// it, going from white to blue would set R to 0, run fromRgb while G and B still read 255, and
// turn FColor into cyan.
void TfColorSel::ShowColor() {
  FUpdating = true;
  udR->setValue(FColor.red());
  udG->setValue(FColor.green());
  udB->setValue(FColor.blue());
  // A grey's hue of -1 lies outside the box's range and is shown as 0.
  udH->setValue(std::max(0, FColor.hsvHue()));
  // Scales back from 0 to 255 to the box's 0 to 99, dropping fractions: 85 * 99 / 255 = 33.
  udS->setValue(FColor.hsvSaturation() * 99 / 255);
  udV->setValue(FColor.value() * 99 / 255);
  QPalette pal = pnlSample->palette();
  pal.setColor(QPalette::Window, FColor);
  pnlSample->setPalette(pal);
  FUpdating = false;
}

// ---- TfZProp ----

TfZProp::TfZProp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fZProp"));
  setWindowTitle(QStringLiteral("Zoom properties"));
  // The dialog sets neither control from a stored state. The caller fills them in before exec()
  // and reads them back once it is accepted.
  cbFilter = new QComboBox(this);
  cbFilter->addItems(orv::picture::FilterNames());
  cbDelayed = new QCheckBox(QStringLiteral("Delayed filtering"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Zoom filter"), cbFilter);
  form->addRow(QString(), cbDelayed);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(OkCancel(this));
}

// ---- TMergeForm ----

TMergeForm::TMergeForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MergeForm"));
  setWindowTitle(QStringLiteral("Merge 2 images"));
  ivSelected = View(this, QSize(160, 120));
  ivOther = View(this, QSize(160, 120));
  ivOther->setStyleSheet(QStringLiteral("background: black;"));
  ivMerged = View(this, QSize(160, 120));
  tbMerge = new QSlider(Qt::Vertical, this);
  tbMerge->setRange(0, 100);
  tbMerge->setTickInterval(5);
  tbMerge->setTickPosition(QSlider::TicksRight);
  // Set before the signal is connected, so the label below has to be given its matching first text
  // by hand.
  tbMerge->setValue(50);
  lblMerge = new QLabel(QStringLiteral("Merge 50%"), this);
  btnPreview = new QPushButton(QStringLiteral("&Preview"), this);
  btnChange = new QPushButton(QStringLiteral("Change file to merge with"), this);
  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Selected image:"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Image to merge with:"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Merged image:"), this), 0, 3);
  grid->addWidget(ivSelected, 1, 0);
  grid->addWidget(ivOther, 1, 1);
  grid->addWidget(tbMerge, 1, 2);
  grid->addWidget(ivMerged, 1, 3);
  grid->addWidget(lblMerge, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("Change image file to merge with the selected image file:"), this), 3, 0, 1, 2);
  grid->addWidget(btnChange, 3, 2, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnPreview);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 4, 0, 1, 4);
  connect(tbMerge, &QSlider::valueChanged, this, [this] { lblMerge->setText(QStringLiteral("Merge %1%").arg(Percent())); });
  // Merging is done only on request; moving the track bar changes just the percentage in the
  // label.
  connect(btnPreview, &QPushButton::clicked, this, [this] { ShowPictureIn(ivMerged, Merged()); });
  connect(btnChange, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open picture"), PicturesFolder);
    // An empty name means the file dialog was cancelled, and the picture chosen before stays.
    if (!file.isEmpty()) LoadOther(file);
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMergeForm::SetPicture(const QImage& picture) {
  FPicture = picture;
  ShowPictureIn(ivSelected, FPicture);
}

void TMergeForm::showEvent(QShowEvent* e) {
  // Each showing forgets the second picture, so calling LoadOther() before exec() has no lasting
  // effect. The merged view starts with the selected picture alone, which SetPicture() must have
  // supplied by then.
  FOther = QImage();
  ShowPictureIn(ivOther, FOther);
  ShowPictureIn(ivMerged, FPicture);
  QDialog::showEvent(e);
}

bool TMergeForm::LoadOther(const QString& path) {
  QString error;
  const QImage img = orv::picture::ReadPicture(path, &error);
  if (img.isNull()) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("\"%1\" is not a picture that can be read: %2").arg(path, error));
    return false;
  }
  // Reached only with a readable picture; after a failure the second picture loaded earlier stays
  // in use and in view.
  FOther = img;
  ShowPictureIn(ivOther, FOther);
  return true;
}

// The bar is vertical with its maximum at the top, so pulling it down raises the share: position
// 100 gives 0%, position 30 gives 70%.
int TMergeForm::Percent() const { return 100 - tbMerge->value(); }

QImage TMergeForm::Merged() const { return orv::picture::Merge(FPicture, FOther, Percent()); }

// ---- TfConvBW ----

TfConvBW::TfConvBW(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fConvBW"));
  setWindowTitle(QStringLiteral("Convert to Black/White"));
  auto* dithering = new QGroupBox(QStringLiteral(" Dithering "), this);
  rbThreshold = new QRadioButton(QStringLiteral("Threshold"), dithering);
  rbOrdered = new QRadioButton(QStringLiteral("Ordered"), dithering);
  rbThreshold->setChecked(true);
  auto* dl = new QVBoxLayout(dithering);
  dl->addWidget(rbThreshold);
  dl->addWidget(rbOrdered);
  auto* params = new QGroupBox(QStringLiteral(" Threshold parameters "), this);
  gbParameters = params;
  lblThreshold = new QLabel(QStringLiteral("Threshold value"), params);
  edThreshold = new QLineEdit(QStringLiteral("128"), params);
  btnAuto = new QToolButton(params);
  btnAuto->setText(QStringLiteral("Auto"));
  btnAuto->setCheckable(true);
  auto* pl = new QHBoxLayout(params);
  pl->addWidget(lblThreshold);
  pl->addWidget(edThreshold);
  pl->addWidget(btnAuto);
  auto* v = new QVBoxLayout(this);
  v->addWidget(dithering);
  v->addWidget(params);
  v->addWidget(OkCancel(this));
  // Disabling the group box disables everything in it, so the threshold cannot be edited with
  // "Ordered" chosen. The box starts enabled, which fits the button checked above before this
  // connection exists.
  connect(rbThreshold, &QRadioButton::toggled, params, &QWidget::setEnabled);
  // Only the field and its caption are switched off; the button itself stays usable so that "Auto"
  // can be released again.
  connect(btnAuto, &QToolButton::toggled, this, [this](bool on) {
    edThreshold->setEnabled(!on);
    lblThreshold->setEnabled(!on);
  });
}

THiddenTextForm::THiddenTextForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("HiddenTextForm"));
  setWindowTitle(QStringLiteral("Hidden text"));
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  btnRead = new QPushButton(QStringLiteral("Read"), this);
  btnWrite = new QPushButton(QStringLiteral("Write"), this);
  row->addWidget(btnRead);
  row->addWidget(btnWrite);
  row->addStretch();
  row->addWidget(new QLabel(QStringLiteral("Hidden text space:"), this));
  lblSpace = new QLabel(this);
  lblSpace->setObjectName(QStringLiteral("lblSpace"));
  row->addWidget(lblSpace);
  v->addLayout(row);
  memText = new QPlainTextEdit(this);
  memText->setObjectName(QStringLiteral("Memo1"));
  v->addWidget(memText, 1);
  v->addWidget(new QLabel(QStringLiteral("Note: If you save in JPEG format or reduce colors, hidden text will be lost."), this));
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // A Close button has the reject role, so the dialog always ends as rejected. The caller has to
  // look at Written instead of the result of exec().
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(close);
  connect(btnRead, &QPushButton::clicked, this, [this] {
    memText->clear();
    memText->setPlainText(QString::fromUtf8(orv::picture::ReadHiddenText(Picture)));
  });
  connect(btnWrite, &QPushButton::clicked, this, [this] {
    // The text is stored as UTF-8, so the limit counts bytes, not letters: "é" takes two. A null
    // result means the text did not fit; Picture and Written then stay as they were.
    const QImage written = orv::picture::WriteHiddenText(Picture, memText->toPlainText().toUtf8());
    if (written.isNull()) {
      QMessageBox::warning(this, windowTitle(),
                           QStringLiteral("The text is longer than the %1 bytes the picture can hold.")
                               .arg(orv::picture::HiddenTextSpace(Picture)));
      return;
    }
    // From here on "Read" sees the new picture, and writing again builds on it.
    Picture = written;
    Written = true;
  });
  resize(460, 320);
}

void THiddenTextForm::showEvent(QShowEvent* event) {
  memText->clear();
  // The space is worked out from Picture on showing, so the caller has to assign Picture before
  // exec().
  lblSpace->setText(QString::number(orv::picture::HiddenTextSpace(Picture)));
  QDialog::showEvent(event);
}

}  // namespace orv::authoring::ui
