#include "project/ui/ErrorLogForm.h"

#include <QGuiApplication>
#include <QScreen>

#include "base/textcodec/TextCodec.h"
#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"
#include "ui_ErrorLogForm.h"

TErrorLogForm::TErrorLogForm(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TErrorLogForm>()) {
  FUi->setupUi(this);
  orv::ui::CenterOnScreen(this);
}

TErrorLogForm::~TErrorLogForm() = default;

void TErrorLogForm::AddLines(const QStringList& lines) {
  for (const QString& line : lines) FUi->memLog->appendPlainText(line);
}

QStringList TErrorLogForm::Lines() const {
  return FUi->memLog->toPlainText().split('\n', Qt::SkipEmptyParts);
}

void TErrorLogForm::on_btnOK_clicked() { accept(); }

void ShowErrorLog(const std::vector<std::string>& lines, QWidget* parent) {
  TErrorLogForm form(parent);
  QStringList list;
  for (const std::string& l : lines) list << orv::text::TextFromFile(l);  // may quote names from the file
  // Nobody could close the log window of a program that runs unattended: its lines go where the
  // program's other boxes nobody sees go (stderr, and whoever listens for the answers).
  if (orv::dialogs::TDialogService::Instance().Unattended()) {
    orv::dialogs::TDialogService::Instance().MessageBox(parent, list.join(QLatin1Char('\n')), QStringLiteral("Error"),
                                                        MB_OK | MB_ICONWARNING);
    return;
  }
  form.AddLines(list);
  form.exec();
}
