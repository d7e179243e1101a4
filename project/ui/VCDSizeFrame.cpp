/*
 * Lets the user pick a disc size through two linked boxes, medium class and size row, plus a
 * sector field. An Id carries the class in its low byte and the position above it; the rows are
 * split by class once and then looked up by box index, so the size box must list them in the same
 * order. Choosing a class refills the size box and selects its default row, which in turn sets the
 * sector field and emits SizeChanged. FFilling keeps the handlers quiet while the boxes are being
 * filled.
 */
#include "project/ui/VCDSizeFrame.h"

#include "ui_VCDSizeFrame.h"

int DefaultSizePosition(int mediumClass) {
  static const int defaults[] = {2, 1, 1, 0};
  return mediumClass >= 0 && mediumClass < 4 ? defaults[mediumClass] : 0;
}

TVCDSizeFrame::TVCDSizeFrame(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::TVCDSizeFrame>()) {
  FUi->setupUi(this);
  FClassLists.resize(4);
  for (const TVCDSizeInfo& row : VCDSizes())
    if ((row.Id & 0xFF) < 4) FClassLists[row.Id & 0xFF].push_back(row);
  FFilling = true;
  for (std::uint32_t c = 0; c < 4; ++c) FUi->cbDiscType->addItem(MediumClassName(c));
  FFilling = false;
  // Adding the first item already made row 0 current while the handler was muted. Going through -1
  // makes the step to 0 a real change, so the sizes get filled.
  FUi->cbDiscType->setCurrentIndex(-1);
  FUi->cbDiscType->setCurrentIndex(0);
}

TVCDSizeFrame::~TVCDSizeFrame() = default;

void TVCDSizeFrame::FillSizes(int mediumClass) {
  FFilling = true;
  FUi->cbDiscSize->clear();
  if (mediumClass >= 0 && mediumClass < static_cast<int>(FClassLists.size()))
    for (const TVCDSizeInfo& row : FClassLists[mediumClass]) FUi->cbDiscSize->addItem(row.Name);
  FFilling = false;
}

void TVCDSizeFrame::on_cbDiscType_currentIndexChanged(int index) {
  if (FFilling || index < 0) return;
  FillSizes(index);
  FUi->cbDiscSize->setCurrentIndex(-1);
  FUi->cbDiscSize->setCurrentIndex(DefaultSizePosition(index));
}

void TVCDSizeFrame::on_cbDiscSize_currentIndexChanged(int index) {
  if (FFilling) return;
  const int c = FUi->cbDiscType->currentIndex();
  if (c < 0 || index < 0 || index >= static_cast<int>(FClassLists[c].size())) return;
  const TVCDSizeInfo& row = FClassLists[c][index];
  const bool userDefined = (row.Id >> 8) == VCDSizeUserDefined;
  FUi->edSectors->setEnabled(userDefined);
  if (!userDefined) FUi->edSectors->setText(QString::number(row.Sectors));
  emit SizeChanged();
}

void TVCDSizeFrame::SetSize(const TVCDSizeInfo& info) {
  const int c = static_cast<int>(info.Id & 0xFF);
  if (c < 0 || c >= 4) return;
  if (FUi->cbDiscType->currentIndex() != c) FUi->cbDiscType->setCurrentIndex(c);
  const std::uint32_t position = info.Id >> 8;
  const auto& rows = FClassLists[c];
  // A position the class does not have falls back to its first row.
  int row = 0;
  if (position == VCDSizeUserDefined) {
    // The last row of the class is taken as the user-defined one, so the table must keep it last.
    row = static_cast<int>(rows.size()) - 1;
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if ((rows[i].Id >> 8) == position) row = static_cast<int>(i);
  }
  FUi->cbDiscSize->setCurrentIndex(-1);
  FUi->cbDiscSize->setCurrentIndex(row);
  // Written last, because switching the class above puts the default row's sectors into the field.
  if (position == VCDSizeUserDefined) FUi->edSectors->setText(QString::number(info.Sectors));
}

void TVCDSizeFrame::GetSize(TVCDSizeInfo& info) const {
  const int c = FUi->cbDiscType->currentIndex();
  const int r = FUi->cbDiscSize->currentIndex();
  if (c < 0 || r < 0 || r >= static_cast<int>(FClassLists[c].size())) {
    // With nothing chosen the answer is class 0, position 2.
    info = TVCDSizeInfo{(2u << 8) | 0u, 333000, QString()};
    return;
  }
  info = FClassLists[c][r];
  if ((info.Id >> 8) == VCDSizeUserDefined) {
    bool ok = false;
    const uint n = FUi->edSectors->text().trimmed().toUInt(&ok);
    info.Sectors = ok ? n : 333000;
  }
  if (info.Sectors == 0) info.Sectors = 333000;
}
