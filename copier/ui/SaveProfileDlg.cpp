/*
 * Asks for a profile name and closes with OK once the name is acceptable. Two checks work while
 * the user edits: eventFilter rejects unwanted keys before the edit sees them, and textChanged
 * sets the OK button by the whole text. OnOK then compares the name with ExistingNames, which the
 * caller fills before Run, and reads the result back through Text.
 */
#include "copier/ui/SaveProfileDlg.h"

#include <QApplication>
#include <QKeyEvent>

#include "platform/win/DialogService.h"
#include "ui_SaveProfileDlg.h"

TSaveProfileDlg::TSaveProfileDlg(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TSaveProfileDlg>()) {
  FUi->setupUi(this);
  FUi->edText->installEventFilter(this);
  connect(FUi->edText, &QLineEdit::textChanged, this, [this](const QString& t) {
    FUi->btnOK->setEnabled(!t.isEmpty() && t.compare(QStringLiteral(".Current"), Qt::CaseInsensitive) != 0);
  });
  connect(FUi->btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TSaveProfileDlg::~TSaveProfileDlg() = default;

void TSaveProfileDlg::SetText(const QString& text) { FUi->edText->setText(text); }
QString TSaveProfileDlg::Text() const { return FUi->edText->text(); }
void TSaveProfileDlg::SetPrompt(const QString& text) { FUi->lblPrompt->setText(text); }

std::function<int(TSaveProfileDlg&)>& TSaveProfileDlg::Exec() {
  static std::function<int(TSaveProfileDlg&)> exec;
  return exec;
}

bool TSaveProfileDlg::Run() { return (Exec() ? Exec()(*this) : exec()) == QDialog::Accepted; }

void TSaveProfileDlg::OnOK() {
  // Names match without regard to case, so "Audio" asks when "AUDIO" exists. Any answer but Yes
  // leaves the dialog open with the name still in the edit.
  for (const QString& n : ExistingNames)
    if (n.compare(Text(), Qt::CaseInsensitive) == 0) {
      if (orv::dialogs::TDialogService::Instance().MessageBoxCentered(
              this, QStringLiteral("Do you want to overwrite the profile named \"%1\"?").arg(Text()),
              QStringLiteral("Warning"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
      break;
    }
  accept();
}

bool TSaveProfileDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FUi->edText && event->type() == QEvent::KeyPress) {
    const QString t = static_cast<QKeyEvent*>(event)->text();
    if (!t.isEmpty()) {
      const ushort c = t.at(0).unicode();
      // 8 is Backspace, which must pass for the name to be editable.
      if ((c <= 29 && c != 8) || c == '/' || c == '\\') {
        QApplication::beep();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}
