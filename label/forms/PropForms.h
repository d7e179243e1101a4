// The property dialogs of the label objects: one family with the size and position page, and
// pages of their own for texts, shapes, pictures and texts along a circle.
#pragma once

#include <QDialog>

#include "label/objects/GraphicObjects.h"

namespace Ui {
class TGraphicPropForm;
class TextPage;
class ShapePage;
class ImagePage;
class OrientationPage;
}  // namespace Ui

// Makes the objects' EditProperties use these dialogs.
void InstallLabelPropForms();

class TGraphicPropForm : public QDialog, public virtual IGraphicPropForm {
  Q_OBJECT
 public:
  explicit TGraphicPropForm(QWidget* parent = nullptr);
  ~TGraphicPropForm() override;
  bool Execute() override { return exec() == QDialog::Accepted; }
  void SetSizeAndPosition(double left, double top, double width, double height) override;
  double LeftValue() const override;
  double TopValue() const override;
  double WidthValue() const override;
  double HeightValue() const override;
  Ui::TGraphicPropForm* ui;
};

class TTextPreview;
class TGraphicTextPropForm : public TGraphicPropForm, public virtual ITextPropForm {
  Q_OBJECT
 public:
  explicit TGraphicTextPropForm(QWidget* parent = nullptr);
  ~TGraphicTextPropForm() override;
  void SetText(const std::string& bytes) override;
  std::string Text() const override;
  void SetLabelFont(const TLabelFont& font) override;
  TLabelFont LabelFont() const override { return FFont; }
  Ui::TextPage* text;

 private:
  TLabelFont FFont;
  std::string FTextBytes;  // the object's bytes while the text is not edited
  TTextPreview* PreviewPaintBox;
};

class TShapePreview;
class TGraphicShapePropForm : public TGraphicPropForm, public virtual IShapePropForm {
  Q_OBJECT
 public:
  explicit TGraphicShapePropForm(QWidget* parent = nullptr);
  ~TGraphicShapePropForm() override;
  void SetLabelBrush(const TLabelBrush& brush) override;
  void SetLabelPen(const TLabelPen& pen) override;
  TLabelBrush LabelBrush() const override;
  TLabelPen LabelPen() const override;
  void SetPreviewKind(int kind) override;
  // The dialog's rules, as its controls call them.
  void ChooseLineType(int index);
  void ThicknessChanged(double value);
  void SetTransparent(bool transparent);
  void SetPenColor(std::int32_t color);
  void SetBrushColor(std::int32_t color);
  Ui::ShapePage* shape;
  TShapePreview* PreviewShape;
};

class TGraphicImagePropForm : public TGraphicPropForm, public virtual IImagePropForm {
  Q_OBJECT
 public:
  explicit TGraphicImagePropForm(QWidget* parent = nullptr);
  ~TGraphicImagePropForm() override;
  void SetPicture(bool assigned, const std::vector<std::uint8_t>& bitmap) override;
  bool PictureAssigned() const override { return FAssigned; }
  std::vector<std::uint8_t> Picture() const override { return FBitmap; }
  // "&Load...": raises when the file is no readable picture.
  void LoadPicture(const QString& file);
  static QString PictureFilter();
  Ui::ImagePage* image;

 private:
  bool FAssigned = false;
  std::vector<std::uint8_t> FBitmap;
};

class TGraphicRoundTextPropForm : public TGraphicTextPropForm, public virtual IRoundTextPropForm {
  Q_OBJECT
 public:
  explicit TGraphicRoundTextPropForm(QWidget* parent = nullptr);
  ~TGraphicRoundTextPropForm() override;
  void SetWheel(int value) override;
  int Wheel() const override;
  void SetClockwise(bool clockwise) override;
  bool Clockwise() const override;
  Ui::OrientationPage* orientation;
};

// A label font as Qt's font dialog takes it, and the dialog's choice back (colour and pitch kept).
QFont QFontOfLabelFont(const TLabelFont& font);
TLabelFont LabelFontOfQFont(const QFont& chosen, const TLabelFont& previous);
