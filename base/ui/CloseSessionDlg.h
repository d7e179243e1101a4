// Asks how a session is closed: the session type ("CDDA" 8, "CD-ROM" 0, "CD-ROM XA (Mode 2)" 32,
// "CD-I" 16; the first selected) and whether the disc is closed.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
namespace Ui {
class TCloseSessionDlg;
}

class TCloseSessionDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TCloseSessionDlg(QWidget* parent = nullptr);
  ~TCloseSessionDlg() override;
  // Selects the entry of this session type; an unknown value keeps the selection.
  void SetSessionType(int value);
  int GetSessionType() const;
  bool GetCloseDisc() const;

  QComboBox* SessionTypeComboBox = nullptr;
  QCheckBox* CloseDiscCheckBox = nullptr;

 private:
  Ui::TCloseSessionDlg* ui;
};
