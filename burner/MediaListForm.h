// "Media List": the blank media the media database knows, with their reported and measured
// lengths (filled from the machine registry each time it is shown).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

class TMediaListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMediaListForm(QWidget* parent = nullptr);
  QTreeWidget* lvMedia = nullptr;
  QLabel* lblText = nullptr;
  QPushButton* btnClose = nullptr;
  // Fills the list (done when the window is shown).
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;
};

// "%d:%.2d (%.0n)" of a length in sectors: minutes, seconds and the sectors.
QString MediaListLengthText(std::int32_t sectors);
