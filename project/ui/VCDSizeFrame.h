// The disc size frame: medium class, size row and sector count, used by the project's property
// dialog and the new-track wizard.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "base/ui/VCDSizes.h"

namespace Ui {
class TVCDSizeFrame;
}

class TVCDSizeFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TVCDSizeFrame(QWidget* parent = nullptr);
  ~TVCDSizeFrame() override;

  // Chooses Info's class and row; position 255 chooses "User defined" with Info's sectors.
  void SetSize(const TVCDSizeInfo& info);
  // The chosen row; "User defined" takes the sector field (333000 when it is no number), and
  // 0 sectors become 333000.
  void GetSize(TVCDSizeInfo& info) const;
  Ui::TVCDSizeFrame* ui() const { return FUi.get(); }

  // The rows of each medium class.
  std::vector<std::vector<TVCDSizeInfo>> FClassLists;

 signals:
  void SizeChanged();

 private slots:
  void on_cbDiscType_currentIndexChanged(int index);
  void on_cbDiscSize_currentIndexChanged(int index);

 private:
  void FillSizes(int mediumClass);
  std::unique_ptr<Ui::TVCDSizeFrame> FUi;
  bool FFilling = false;
};

// The default row of each medium class: 74 minutes, 4.7 GB, 4.7 GB, 148 minutes.
int DefaultSizePosition(int mediumClass);
