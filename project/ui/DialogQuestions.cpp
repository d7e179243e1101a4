#include "project/ui/DialogQuestions.h"

#include <QFileInfo>

#include "base/ui/MsgBoxes.h"
#include "base/textcodec/TextCodec.h"
#include "project/ui/ErrorLogForm.h"
#include "project/ui/OverwriteDlgs.h"
#include "ui_OverwriteFilesDlg.h"
#include "project/VCD.h"

using orv::project::TOverwriteAnswer;
using orv::text::TextFromFile;

namespace {
TOverwriteAnswer FromResult(int result) {
  switch (result) {
    case owYes: return TOverwriteAnswer::Yes;
    case owNo: return TOverwriteAnswer::No;
    case owAll: return TOverwriteAnswer::YesToAll;
    default: return TOverwriteAnswer::Abort;
  }
}

// In a program that runs unattended the overwrite dialogs are not shown: the question goes to the
// dialog service as a Yes/No box, which answers it as closed, No: the project's item stays and the
// adding goes on with the other items (a Cancel would leave out everything after this one). The
// service writes the question and its answer to stderr and tells who listens.
bool AnswersUnattended() { return orv::dialogs::TDialogService::Instance().Unattended(); }

TOverwriteAnswer AskUnattended(QWidget* owner, const QString& text, const QString& caption) {
  return orv::dialogs::TDialogService::Instance().MessageBox(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES
             ? TOverwriteAnswer::Yes
             : TOverwriteAnswer::No;
}
}  // namespace

QWidget* TDialogProjectQuestions::Owner() const {
  return FAdding && FAdding->isVisible() ? FAdding.get() : FOwner;
}

TOverwriteAnswer TDialogProjectQuestions::AskFileOverwrite(orv::project::TFileOverwriteQuestion& q) {
  if (AnswersUnattended())
    return AskUnattended(Owner(),
                         QStringLiteral("This folder contains a file named \"%1\".\nReplace the existing file (%2) "
                                        "with the new one (%3)?")
                             .arg(QFileInfo(TextFromFile(q.Existing.Name)).fileName(),
                                  TOverwriteFilesDlg::FileDescription(q.Existing).replace(QLatin1Char('\n'), QStringLiteral(", ")),
                                  TOverwriteFilesDlg::FileDescription(q.New).replace(QLatin1Char('\n'), QStringLiteral(", "))),
                         QStringLiteral("Confirm File Overwrite"));
  TOverwriteFilesDlg dlg(q.SingleItem, Owner());
  dlg.ui()->cbOnlyNewer->setChecked(q.OnlyNewer);
  const int result = dlg.Execute(q.Existing, q.New);
  q.OnlyNewer = dlg.ui()->cbOnlyNewer->isChecked();
  return FromResult(result);
}

TOverwriteAnswer TDialogProjectQuestions::AskFolderOverwrite(const std::string& path) {
  // The question names the folder; the path may be the whole way to it.
  const QString shown = TextFromFile(path);
  const QString name = QFileInfo(shown).fileName();
  if (AnswersUnattended())
    return AskUnattended(Owner(),
                         QStringLiteral("This folder contains a folder named \"%1\".\nReplace existing files?")
                             .arg(name.isEmpty() ? shown : name),
                         QStringLiteral("Confirm Folder Overwrite"));
  return FromResult(AskOverwriteFolder(name.isEmpty() ? shown : name, Owner()));
}

// The model's messages may quote names as the project file holds them.
void TDialogProjectQuestions::ShowError(const std::string& text, const std::string& caption) {
  MessageBoxCentered(Owner(), ErrorBoxText(TextFromFile(text)), QString::fromStdString(caption),
                     MB_ICONERROR | MB_OK);
}

bool TDialogProjectQuestions::AskYesNo(const std::string& text, const std::string& caption) {
  return MessageBoxCentered(Owner(), TextFromFile(text), QString::fromStdString(caption),
                            MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TDialogProjectQuestions::ShowAddingFolder(const std::string& text) {
  // A window of its own: the owner is disabled while it is up.
  if (!FAdding) FAdding = std::make_unique<TAddFilesProgForm>();
  if (!FAdding->isVisible()) FAdding->BeginProgress();
  FAdding->SetText(TextFromFile(text));
}

bool TDialogProjectQuestions::AddingCancelled() { return FAdding && FAdding->isVisible() && FAdding->Cancelled(); }

void TDialogProjectQuestions::ShowReports() {
  if (FAdding && FAdding->isVisible()) FAdding->EndProgress();
  if (FReports.empty()) return;
  std::vector<std::string> lines;
  lines.swap(FReports);
  ShowErrorLog(lines, FOwner);
}

void UseProjectWindows(TTreeVCD& project, TDialogProjectQuestions& questions, QWidget* owner) {
  project.SetQuestions(&questions);
  project.OnLoadErrors = [owner](const std::vector<std::string>& lines) { ShowErrorLog(lines, owner); };
}
