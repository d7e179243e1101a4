// The questions a data track's layout asks while a disc is written from the window: the file
// deletion dialog for a source file that is gone, and the long-name dialog for a name longer than
// Joliet allows.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class TDeleteFileDlg;
class TJolietCutForm;
}

class TStatusDisplay;
namespace orv::datatrack {
struct TLayoutContext;
}

// Results of the file deletion dialog.
enum : int { dfOK = 1, dfCancel = 2, dfDeleteAll = 8 };

// "Confirm deletion of files...": the text beside a large icon, "OK", "Delete &all" and "Cancel"
// (the default: nothing is deleted by a stray Enter).
class TDeleteFileDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TDeleteFileDlg(QWidget* parent = nullptr);
  ~TDeleteFileDlg() override;
  Ui::TDeleteFileDlg* ui() const { return FUi.get(); }
  // The question's text beside the large icon of the file's type.
  void SetQuestion(const QString& text, const QString& fileName);

 private:
  std::unique_ptr<Ui::TDeleteFileDlg> FUi;
};

// Shows the dialog with Text and the icon of FileName; 1 OK, 2 Cancel (also when closed), 8
// "Delete &all".
int AskDeleteFile(const QString& text, const QString& fileName, QWidget* owner = nullptr);

// "Long Filename": the name as the project has it, the cut form the layout offers, or a name the
// user types; "Cut all filenames" answers every later long name with its cut form.
class TJolietCutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TJolietCutForm(QWidget* parent = nullptr);
  ~TJolietCutForm() override;
  Ui::TJolietCutForm* ui() const { return FUi.get(); }

  void SetFileName(const QString& name);
  QString FFileName;  // the name it was given
  QString FCutName;   // the suggested cut name
  QString FResult;    // the name to use, set when the dialog closes

 protected:
  void done(int result) override;

 private:
  std::unique_ptr<Ui::TJolietCutForm> FUi;
};

// Gives a writing job's data track layouts these two dialogs (shown on the main thread while the
// job's thread waits) when the job reports to a progress window of this program.
void UseLayoutDialogs(orv::datatrack::TLayoutContext& context, TStatusDisplay* display);
