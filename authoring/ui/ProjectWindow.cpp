/*
 * Answers the main window's message boxes and project file dialogs through the shared dialog
 * service. Both file dialogs return an empty string when the user cancels or no file comes back,
 * so callers need to test only isEmpty.
 */
#include "authoring/ui/ProjectWindow.h"

#include "platform/win/DialogService.h"

using orv::dialogs::TDialogService;
using orv::dialogs::TFileDialogRequest;

int TDialogMainForm::MessageBox(const QString& text, const QString& caption, int flags) {
  return TDialogService::Instance().MessageBox(nullptr, text, caption, static_cast<unsigned>(flags));
}

QString TDialogMainForm::SaveProjectDialog(const QString& initialFolder, const QString& fileName) {
  TFileDialogRequest r;
  r.Caption = QStringLiteral("Save project");
  r.InitialDir = initialFolder;
  r.FileName = fileName;
  r.Filter = QStringLiteral("VideoCD Projectfile (*.vcp)|*.vcp");
  r.DefaultExt = QStringLiteral("vcp");
  // The dialog asks before an existing file is chosen, so a caller receives a path the user has
  // already agreed to replace.
  r.OverwritePrompt = true;
  if (!TDialogService::Instance().SaveFile(r) || r.Files.isEmpty()) return QString();
  return r.Files.first();
}

QString TDialogMainForm::OpenProjectDialog(const QString& initialFolder) {
  TFileDialogRequest r;
  r.Caption = QStringLiteral("Open project");
  r.InitialDir = initialFolder;
  r.Filter = QStringLiteral("VideoCD Projectfile (*.vcp)|*.vcp");
  r.FileMustExist = true;
  if (!TDialogService::Instance().OpenFile(r) || r.Files.isEmpty()) return QString();
  return r.Files.first();
}
