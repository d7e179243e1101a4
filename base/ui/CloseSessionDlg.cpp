/*
 * Stores each session type's number as its entry's item data, so that setting and reading the type
 * go by that number and not by the entry's position or text.
 */
#include "base/ui/CloseSessionDlg.h"

#include "ui_CloseSessionDlg.h"

TCloseSessionDlg::TCloseSessionDlg(QWidget* parent) : QDialog(parent), ui(new Ui::TCloseSessionDlg) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);  // no "What's This" texts to show
  SessionTypeComboBox = ui->SessionTypeComboBox;
  CloseDiscCheckBox = ui->CloseDiscCheckBox;
  SessionTypeComboBox->addItem(QStringLiteral("CDDA"), 8);
  SessionTypeComboBox->addItem(QStringLiteral("CD-ROM"), 0);
  SessionTypeComboBox->addItem(QStringLiteral("CD-ROM XA (Mode 2)"), 32);
  SessionTypeComboBox->addItem(QStringLiteral("CD-I"), 16);
  SessionTypeComboBox->setCurrentIndex(0);
}

TCloseSessionDlg::~TCloseSessionDlg() { delete ui; }

// findData gives -1 for a number that no entry carries, while index 0 is a real hit: 8 finds
// "CDDA" there.
void TCloseSessionDlg::SetSessionType(int value) {
  const int index = SessionTypeComboBox->findData(value);
  if (index >= 0) SessionTypeComboBox->setCurrentIndex(index);
}

int TCloseSessionDlg::GetSessionType() const { return SessionTypeComboBox->currentData().toInt(); }

bool TCloseSessionDlg::GetCloseDisc() const { return CloseDiscCheckBox->isChecked(); }
