// The disc size bar under the project views: the paint box pbCDSize with the bar and its scale
// and the label lCurrentSize. It keeps no state: every paint reads the main window's open project.
#pragma once

#include <QLabel>
#include <QWidget>

class TMainFormServices;

namespace orv::authoring::ui {

class TDiscSizeBar : public QWidget {
  Q_OBJECT
 public:
  // currentSize: a label of the window's layout to write the size text into; null: the bar's own.
  explicit TDiscSizeBar(TMainFormServices& main, QWidget* parent = nullptr, QLabel* currentSize = nullptr);
  QWidget* PaintBox() const;
  QLabel* CurrentSizeLabel() const { return FCurrentSize; }
  // Repaints the bar and renews the size text from the project.
  void Refresh();

 private:
  class TPaintBox;
  TMainFormServices& FMain;
  TPaintBox* FPaintBox;
  QLabel* FCurrentSize;
};

}  // namespace orv::authoring::ui
