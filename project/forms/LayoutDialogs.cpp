/*
 * Supplies two callbacks that a data track's layout calls while a disc is written, one for a
 * source file that is gone and one for a name that is too long. UseLayoutDialogs installs them for
 * an interactive display. Each callback builds its texts on the job's thread, runs its dialog on
 * the main thread through RunOnMainThread and turns the outcome into the layout's own answer.
 * Results travel in shared storage, and a dialog that could not be run counts as a cancel.
 */
#include "project/forms/LayoutDialogs.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPushButton>
#include <QStyle>

#include <memory>

#include "base/textcodec/TextCodec.h"
#include "project/FolderFile.h"
#include "project/TextFormat.h"
#include "project/datatrack/DataTrackLayout.h"
#include "engine/StatusDisplay.h"
#include "platform/win/DialogService.h"
#include "ui_DeleteFileDlg.h"
#include "ui_JolietCutForm.h"

TDeleteFileDlg::TDeleteFileDlg(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TDeleteFileDlg>()) {
  FUi->setupUi(this);
  connect(FUi->btnOK, &QPushButton::clicked, this, [this] { done(dfOK); });
  connect(FUi->btnDeleteAll, &QPushButton::clicked, this, [this] { done(dfDeleteAll); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(dfCancel); });
  FUi->btnCancel->setFocus();
}

TDeleteFileDlg::~TDeleteFileDlg() = default;

void TDeleteFileDlg::SetQuestion(const QString& text, const QString& fileName) {
  FUi->lblText->setText(text);
  // The icon of the file's type (the file itself is gone), else the style's file icon.
  QPixmap icon = QFileIconProvider().icon(QFileInfo(fileName)).pixmap(32, 32);
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32);
  FUi->imgIcon->setPixmap(icon);
}

int AskDeleteFile(const QString& text, const QString& fileName, QWidget* owner) {
  TDeleteFileDlg dlg(owner);
  dlg.SetQuestion(text, fileName);
  const int result = dlg.exec();
  // Esc or the close box ends exec with 0, which is none of the dialog's own codes; it is turned
  // into dfCancel (2), so callers see 1, 2 or 8.
  return result == dfOK || result == dfDeleteAll ? result : dfCancel;
}

TJolietCutForm::TJolietCutForm(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TJolietCutForm>()) {
  FUi->setupUi(this);
  connect(FUi->btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  // Typing a name chooses to rename.
  connect(FUi->edRenameFile, &QLineEdit::textEdited, this, [this] { FUi->rbRename->setChecked(true); });
}

TJolietCutForm::~TJolietCutForm() = default;

void TJolietCutForm::SetFileName(const QString& name) {
  // The same name again keeps the cut form already worked out. An empty name is let through,
  // because FFileName also starts out empty and the fields still have to be set.
  if (name == FFileName && !name.isEmpty()) return;
  FFileName = name;
  FUi->edOriginalName->setText(name);
  FCutName = QString::fromStdU16String(orv::datatrack::CutJolietName(name.toStdU16String(), 64));
  FUi->edCutFilename->setText(FCutName);
  // Setting a text leaves the cursor at its end, which would scroll a long name's beginning out of
  // view.
  FUi->edCutFilename->setCursorPosition(0);
  FUi->edOriginalName->setCursorPosition(0);
}

void TJolietCutForm::done(int result) {
  const QString typed = FUi->edRenameFile->text().trimmed();
  // The test covers both conditions: the cut name is used if rbCut is chosen or if nothing but
  // blanks was typed, so FResult does not become empty through a blank field. It is set on Cancel
  // too, so callers must look at the dialog's result first.
  FResult = FUi->rbCut->isChecked() || typed.isEmpty() ? FCutName : typed;
  QDialog::done(result);
}

void UseLayoutDialogs(orv::datatrack::TLayoutContext& context, TStatusDisplay* display) {
  using orv::datatrack::TMissingFileAnswer;
  // Automation clients get their questions through their own status display.
  if (!display || !display->Interactive()) return;
  context.AskMissingFile = [](const TFolderFile& entry) {
    const QString path = orv::text::TextFromFile(entry.FFileName);
    const QString text = QString::fromStdString(
        orv::project::FormatText(orv::datatrack::kMissingFileText, {path.toStdString()}));
    // The job waits; the dialog runs where windows live. A wait that ends early (the dialog
    // service shut down) answers Cancel; the answer is kept where a late dialog can still put it.
    auto result = std::make_shared<int>(dfCancel);
    if (!orv::dialogs::RunOnMainThread([result, text, path] { *result = AskDeleteFile(text, path, QApplication::activeWindow()); }))
      return TMissingFileAnswer::Cancel;
    switch (*result) {
      case dfOK: return TMissingFileAnswer::Delete;
      case dfDeleteAll: return TMissingFileAnswer::DeleteAll;
      default: return TMissingFileAnswer::Cancel;
    }
  };
  context.AskLongName = [](const std::string& name, std::string& answer, bool& cutAll) {
    struct TAnswer {
      bool Accepted = false, CutAll = false;
      std::string Name;
    };
    // Shared for the same reason as the answer above: a dialog that outlives the wait still writes
    // into storage that exists.
    auto given = std::make_shared<TAnswer>();
    const QString shown = orv::text::TextFromFile(name);
    const bool ran = orv::dialogs::RunOnMainThread([given, shown] {
      TJolietCutForm form(QApplication::activeWindow());
      form.SetFileName(shown);
      given->Accepted = form.exec() == QDialog::Accepted;
      given->Name = form.FResult.toStdString();
      given->CutAll = form.ui()->cbCutAll->isChecked();
    });
    // A refusal leaves the caller's answer and cutAll untouched.
    if (!ran || !given->Accepted) return false;
    answer = given->Name;
    cutAll = given->CutAll;
    return true;
  };
}
