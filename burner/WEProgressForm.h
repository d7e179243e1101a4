// The step window of a net-cache run ("Netcove"): four steps, the current one bold with a
// triangle beside it.
#pragma once

#include <QDialog>
#include <QList>

class QLabel;

class TWEProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TWEProgressForm(QWidget* parent = nullptr);
  // Marks step 1 to 4 (any other value marks none).
  void SetStep(int step);

  // Step texts and marks; a label's tag (property "tag") is its step.
  QList<QLabel*> StepLabels, MarkLabels;
};

// The description dialog of a net-cache run; the projects node fills and reads TitleEdit.
class QLineEdit;
class TNewNetVCDDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TNewNetVCDDlg(QWidget* parent = nullptr);
  QLineEdit* TitleEdit = nullptr;
};
