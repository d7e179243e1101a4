// The effects window of the picture editor: one page per interactive effect (contrast, HSV, HSL,
// RGB, user filter, equalise, bump map, lens, wave, morph, rotation, Fourier filter), each with its
// parameters and a preview of the picture; OK hands back the picture with the effect of the page
// shown.
#pragma once

#include "authoring/picture/Effects.h"

#include <QDialog>
#include <QImage>

#include <vector>

class QLabel;
class QSpinBox;
class QTabWidget;

namespace orv::authoring::ui {

class TEffectsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEffectsForm(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  // Shows the page of a page value (2, 4, ... 4096); false when there is none.
  bool ShowPage(int page);
  // The parameters of the page shown, and the whole picture with its effect.
  std::vector<int> Values() const;
  QImage Result() const;
  QImage Preview() const { return FPreview; }

  QTabWidget* Pages;
  QLabel* ivPreview;
  std::vector<std::vector<QSpinBox*>> Fields;  // per page, per parameter

 private:
  void Refresh();
  QImage FPicture, FSmall, FPreview;
};

}  // namespace orv::authoring::ui
