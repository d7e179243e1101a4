// The small modal dialogs of the picture editor: size (resize or resample), rotation with a
// preview, histogram, colour selection, zoom filter, merging two pictures and the black-and-white
// parameters. Each collects the parameters of one operation of the picture library; the editor
// applies them.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QWidget;

namespace orv::authoring::ui {

// "Resize/resample": width and height in pixels, "Aspect ratio" and the filter.
class TfResize : public QDialog {
  Q_OBJECT
 public:
  explicit TfResize(QWidget* parent = nullptr);
  // The picture's size, shown when the dialog opens.
  void SetStoredSize(int width, int height);
  // The numbers typed (0 for a text that is not a number).
  int NewWidth() const;
  int NewHeight() const;
  int Filter() const;  // 0 "None" ... 6 "Mitchell"

  QLineEdit* edWidth;
  QLineEdit* edHeight;
  QCheckBox* cbAspect;
  QComboBox* cbFilter;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void WidthEdited();
  void HeightEdited();
  int FStoredWidth = 0, FStoredHeight = 0;
  bool FUpdating = false;
};

// "Rotate preview": the angle (-359 to 359), "Antialiasing" and the preview of the picture.
class TfRotate : public QDialog {
  Q_OBJECT
 public:
  explicit TfRotate(QWidget* parent = nullptr);
  // The picture to preview (shown at the preview's width).
  void SetPicture(const QImage& picture);
  int Angle() const;
  bool Antialias() const;
  // The preview as shown now.
  QImage Preview() const { return FShown; }

  QSpinBox* udAngle;
  QCheckBox* cbAntialias;
  QLabel* ivPreview;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Refresh();
  QImage FSaved, FShown;
};

// "Histogram": the counts of a channel ("RGB (Gray)", "Red", "Green", "Blue") as bars or lines.
class TfHistogram : public QDialog {
  Q_OBJECT
 public:
  explicit TfHistogram(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  // The histogram kind of the channel list: 8 grey, 1 red, 2 green, 4 blue.
  int Kind() const;
  bool Lines() const;

  QComboBox* cbChannel;
  QComboBox* cbStyle;
  QWidget* HistogramBox;
};

// "Color select": red, green and blue (0 to 255), hue (0 to 359), saturation and value (0 to 99)
// of one colour, with a sample.
class TfColorSel : public QDialog {
  Q_OBJECT
 public:
  explicit TfColorSel(QWidget* parent = nullptr);
  void SetColor(const QColor& c);
  QColor Color() const { return FColor; }

  QSpinBox *udR, *udG, *udB, *udH, *udS, *udV;
  QLabel* pnlSample;

 private:
  void ShowColor();
  QColor FColor = Qt::white;
  bool FUpdating = false;
};

// "Zoom properties": the view's zoom filter and "Delayed filtering".
class TfZProp : public QDialog {
  Q_OBJECT
 public:
  explicit TfZProp(QWidget* parent = nullptr);
  QComboBox* cbFilter;
  QCheckBox* cbDelayed;
};

// "Merge 2 images": the picture, a second one chosen from a file, the share of the second one
// (100 minus the track bar's position) and the merged result.
class TMergeForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMergeForm(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  // Loads the picture to merge with (false when it cannot be read; the reason is shown).
  bool LoadOther(const QString& path);
  int Percent() const;
  QImage Other() const { return FOther; }
  QImage Merged() const;
  QString PicturesFolder;

  QSlider* tbMerge;
  QLabel* lblMerge;
  QLabel *ivSelected, *ivOther, *ivMerged;
  QPushButton* btnPreview;
  QPushButton* btnChange;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QImage FPicture, FOther;
};

// "Convert to Black/White": threshold or ordered dithering, the threshold and its "Auto" switch.
class TfConvBW : public QDialog {
  Q_OBJECT
 public:
  explicit TfConvBW(QWidget* parent = nullptr);
  QRadioButton* rbThreshold;
  QRadioButton* rbOrdered;
  QLineEdit* edThreshold;
  QLabel* lblThreshold;
  QToolButton* btnAuto;
  QWidget* gbParameters;
};

// "Hidden text": the text hidden in the edited picture. On showing, the memo is cleared and the
// space shows how many bytes the picture can hold; "Read" loads the memo from the picture's
// hidden text, "Write" hides the memo's lines in it (the picture then counts as changed).
class THiddenTextForm : public QDialog {
  Q_OBJECT
 public:
  explicit THiddenTextForm(QWidget* parent = nullptr);
  // The picture the window reads and writes.
  QImage Picture;
  bool Written = false;  // "Write" changed Picture
  QPlainTextEdit* memText;
  QLabel* lblSpace;
  QPushButton* btnRead;
  QPushButton* btnWrite;

 protected:
  void showEvent(QShowEvent* event) override;
};

// A picture scaled into a label of the size (for the dialogs' views).
void ShowPictureIn(QLabel* view, const QImage& picture);

}  // namespace orv::authoring::ui
