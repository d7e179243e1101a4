// The notice with a check box against showing it again.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;

class TWarningDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TWarningDialog(QWidget* parent = nullptr);
  QLabel* Label1 = nullptr;
  QCheckBox* IgnoreMessageCheckBox = nullptr;
};

// Shows Text with Caption unless the Boolean ValueName under the HKEY_CURRENT_USER key Key is
// true, which answers 1 (OK) at once. Returns the dialog's result: 1 OK, 2 Cancel. A ticked "Do
// not show this message again" is stored (the key made when missing) whichever button closed the
// notice; from then on the call answers 1 without a window.
int ShowWarningDialog(const QString& text, const QString& caption, const QString& key, const QString& valueName);
