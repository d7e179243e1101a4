/*
 * A dialog that shows a log and can save it to a file. The text lives in the memo alone: SetLines
 * joins the lines into it, and Lines and SaveToFile take them from there again. Close and Ignore
 * both accept the dialog, so a caller tells them apart by Ignored(), not by the result of exec().
 */
#include "base/ui/VerifyLogForm.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/fileio/SafeFile.h"
#include "platform/win/DialogService.h"
#include "ui_VerifyLogForm.h"

TVerifyLogForm::TVerifyLogForm(QWidget* owner) : QDialog(owner), ui(new Ui::TVerifyLogForm) {
  // The generated setupUi creates the widgets and connects the on_<name>_<signal> slots by name;
  // renaming a slot or a button breaks the connection without a compile error. The pointers below
  // can be set only after it.
  ui->setupUi(this);
  memLogText = ui->memLogText;
  btnClose = ui->btnClose;
  btnSave = ui->btnSave;
  btnIgnore = ui->btnIgnore;
  memLogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

TVerifyLogForm::~TVerifyLogForm() { delete ui; }

void TVerifyLogForm::SetLines(const QStringList& lines) { memLogText->setPlainText(lines.join(QLatin1Char('\n'))); }

// An empty memo gives one empty line, not an empty list.
QStringList TVerifyLogForm::Lines() const { return memLogText->toPlainText().split(QLatin1Char('\n')); }

bool TVerifyLogForm::SaveToFile(const QString& fileName) const {
  QByteArray bytes;
  // Every line gets its newline, the last one too: "a" and "b" are written as "a\nb\n". An empty
  // log is thus a single newline.
  for (const QString& line : Lines()) bytes += line.toUtf8() + '\n';
  try {
    orv::fileio::SaveFileSafely(fileName.toStdString(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
  } catch (const std::exception&) {
    return false;   // the caller names the file in its message
  }
}

void TVerifyLogForm::showEvent(QShowEvent* event) {
  // A form shown a second time must not report the Ignore of its previous run.
  FIgnored = false;
  QDialog::showEvent(event);
}

void TVerifyLogForm::on_btnClose_clicked() {
  FIgnored = false;
  accept();
}

void TVerifyLogForm::on_btnIgnore_clicked() {
  FIgnored = true;
  accept();
}

void TVerifyLogForm::on_btnSave_clicked() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Save Error Log");
  request.Filter = QStringLiteral("LOG Files|*.log|All Files|*.*");
  request.DefaultExt = QStringLiteral("log");
  request.OverwritePrompt = true;
  // A cancelled save dialog ends here without a message. The log window stays open after saving,
  // whether it succeeded or not.
  if (!orv::dialogs::TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return;
  if (!SaveToFile(request.Files.front()))
    orv::dialogs::TDialogService::Instance().MessageBox(
        this, QStringLiteral("The file \"%1\" could not be written.").arg(request.Files.front()),
        windowTitle(), MB_OK | MB_ICONERROR);
}

void ShowVerifyLog(const QStringList& lines, QWidget* owner) {
  TVerifyLogForm form(owner);
  form.SetLines(lines);
  // exec() returns when the window is closed, so the form can live on the stack.
  form.exec();
}
