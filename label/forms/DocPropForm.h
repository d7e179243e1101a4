// "Label properties": the fonts of the bound texts, printing of subsidiary lines, the disc label
// format with its place on the sheet and the disc diameters, and the inlay format.
#pragma once

#include <QDialog>

#include "label/objects/GraphicObjects.h"

namespace Ui { class TDocPropForm; }
class TDiscLabelPreview;

struct TDiscLabelFormat {
  const char* Name;
  double Inside, Outside;  // cm
  int Positions;           // 3 top, middle, bottom; 2 top and bottom; otherwise top only
  double Top[2], Middle[2], Bottom[2];  // left, top in cm
};
// The built-in disc label formats (the last, "user defined", has no values).
extern const TDiscLabelFormat kDiscLabelFormats[6];

class TDocPropForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDocPropForm(QWidget* parent = nullptr);
  ~TDocPropForm() override;

  // Fonts in button order: performer, title, tracks, spine, directory.
  TLabelFont Fonts[5];
  bool FontsChanged() const { return FFontsChanged; }
  static QString DescribeFont(const TLabelFont& font);  // "Arial Bold 12 Points"
  void DescribeFonts();
  // A font chosen through the button of Tag (0..4), as when its font dialog is confirmed.
  void ChooseFont(int tag, const TLabelFont& font);
  void SaveAsDefault();
  void RestoreDefault();

  void SetInlay(bool foldable, bool backOnFront, int format, double frontLeft, double frontTop, double backLeft,
                double backTop);
  void SetDiscLabelFormat(int format);  // selects and applies it
  void SetDiameters(double outer, double inner);
  void SetPrintSubsidiaryLines(bool on);
  void SetLabelPosition(double left, double top);
  // Choosing in the dialog.
  void ChooseDiscLabelFormat(int format);
  void ChoosePosition(int tag);  // 1 top, 2 middle, 3 bottom
  void ChooseInlayFormat(int format);

  bool Foldable() const;
  bool BackOnFront() const;
  int InlayFormat() const;
  double InlayFrontLeft() const;
  double InlayFrontTop() const;
  double InlayBackLeft() const;
  double InlayBackTop() const;
  int DiscLabelFormat() const;
  bool PrintSubsidiaryLines() const;
  double LabelLeft() const;
  double LabelTop() const;
  double OuterDiameter() const;
  double InnerDiameter() const;

  Ui::TDocPropForm* ui;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void UpdatePreview();
  bool FFontsChanged = false;
  TDiscLabelPreview* LabelPaintBox;
};
