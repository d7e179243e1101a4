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
}  // namespace

QWidget* TDialogProjectQuestions::Owner() const {
  return FAdding && FAdding->isVisible() ? FAdding.get() : FOwner;
}

TOverwriteAnswer TDialogProjectQuestions::AskFileOverwrite(orv::project::TFileOverwriteQuestion& q) {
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
