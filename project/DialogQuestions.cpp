/*
 * Turns the project's questions into modal message boxes and their button codes back into
 * overwrite answers. Report lines are not shown as they come: they gather in FReports until
 * ShowReports opens the error log with them. UseProjectWindows connects a project to such an
 * object, and sends its load errors to the same log window.
 */
#include "project/DialogQuestions.h"

#include "base/ui/MsgBoxes.h"
#include "base/textcodec/TextCodec.h"
#include "project/ErrorLogForm.h"
#include "project/VCD.h"

using orv::project::TOverwriteAnswer;
using orv::text::TextFromFile;

namespace {
// IDCANCEL becomes Abort, which stops the whole operation, while IDNO leaves out just the one
// item. A result other than these three counts as No, so nothing is replaced without a clear Yes.
TOverwriteAnswer FromResult(int result) {
  switch (result) {
    case IDYES: return TOverwriteAnswer::Yes;
    case IDNO: return TOverwriteAnswer::No;
    case IDCANCEL: return TOverwriteAnswer::Abort;
    default: return TOverwriteAnswer::No;
  }
}
}  // namespace

TOverwriteAnswer TDialogProjectQuestions::AskFileOverwrite(orv::project::TFileOverwriteQuestion& q) {
  const QString text = QStringLiteral("Do you want to replace \"%1\" with \"%2\"?")
                           .arg(TextFromFile(q.Existing.Name), TextFromFile(q.New.Name));
  return FromResult(MessageBoxCentered(FOwner, text, QStringLiteral("Confirm File Overwrite"),
                                       MB_YESNOCANCEL | MB_ICONQUESTION));
}

TOverwriteAnswer TDialogProjectQuestions::AskFolderOverwrite(const std::string& path) {
  const QString text = QStringLiteral("The folder \"%1\" already exists. Do you want to add the files to it?")
                           .arg(TextFromFile(path));
  return FromResult(MessageBoxCentered(FOwner, text, QStringLiteral("Confirm Folder Overwrite"),
                                       MB_YESNOCANCEL | MB_ICONQUESTION));
}

// The model's messages may quote names as the project file holds them.
void TDialogProjectQuestions::ShowError(const std::string& text, const std::string& caption) {
  MessageBoxCentered(FOwner, ErrorBoxText(TextFromFile(text)), QString::fromStdString(caption),
                     MB_ICONERROR | MB_OK);
}

bool TDialogProjectQuestions::AskYesNo(const std::string& text, const std::string& caption) {
  return MessageBoxCentered(FOwner, TextFromFile(text), QString::fromStdString(caption),
                            MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TDialogProjectQuestions::ShowReports() {
  if (FReports.empty()) return;
  std::vector<std::string> lines;
  // The swap empties FReports before the window opens, so a line reported while it is open waits
  // for the next call instead of being lost or shown twice.
  lines.swap(FReports);
  ShowErrorLog(lines, FOwner);
}

void UseProjectWindows(TTreeVCD& project, TDialogProjectQuestions& questions, QWidget* owner) {
  project.SetQuestions(&questions);
  // The callback keeps a copy of the owner pointer, so that window has to live as long as the
  // project may report load errors.
  project.OnLoadErrors = [owner](const std::vector<std::string>& lines) { ShowErrorLog(lines, owner); };
}
