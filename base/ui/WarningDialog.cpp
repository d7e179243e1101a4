/*
 * Shows a modal notice built in code and remembers a wish not to see it again as a Boolean in the
 * registry. The stored flag is read before a dialog exists and written after it has closed, each
 * time through a registry object that lives only for that step, so none is held while the notice
 * waits for the user.
 */
#include "base/ui/WarningDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "platform/registry/RegistryQt.h"

TWarningDialog::TWarningDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TWarningDialog"));
  setWindowTitle(QStringLiteral("Establish Internet Connection"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  row->addWidget(icon, 0, Qt::AlignTop);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  row->addWidget(Label1, 1);
  layout->addLayout(row);
  IgnoreMessageCheckBox = new QCheckBox(QStringLiteral("Do not show this message again"), this);
  IgnoreMessageCheckBox->setObjectName(QStringLiteral("IgnoreMessageCheckBox"));
  layout->addWidget(IgnoreMessageCheckBox);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

int ShowWarningDialog(const QString& text, const QString& caption, const QString& key, const QString& valueName) {
  {
    TQtRegistry reg;
    // The order of the tests matters: the value is read only once the key is open and the value
    // exists. A missing key, a missing value or a stored false all lead to the notice.
    if (reg.OpenKeyReadOnly(key) && reg.ValueExists(valueName) && reg.ReadBool(valueName)) return 1;
  }
  TWarningDialog dialog;
  dialog.setWindowTitle(caption);
  dialog.Label1->setText(text);
  orv::ui::CenterOnScreen(&dialog);
  // Escape and the window's close button end in reject(), so they count as Cancel.
  const int result = dialog.exec() == QDialog::Accepted ? 1 : 2;
  // The tick is kept whichever button closed the notice: "do not show again" is what was asked.
  if (dialog.IgnoreMessageCheckBox->isChecked()) {
    // The answer is already in result, so an exception while storing the tick is shown but does
    // not change what the caller gets.
    try {
      TQtRegistry reg;
      if (reg.OpenKey(key, true)) reg.WriteBool(valueName, true);
    } catch (...) {
      ShowCurrentException(caption);  // the notice will come again; say why
    }
  }
  return result;
}
