// TVerifyLogForm: the writing summary window ("Writing Summary"): the writing log in a read-only
// memo with a fixed-pitch font, "Close", and "Save as..." which saves the lines to a ".log" file
// chosen in a save dialog. The authoring program's verification log shows "&Ignore" too: it
// closes the window as Close does and leaves Ignored() set. Main thread only.
#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;
namespace Ui {
class TVerifyLogForm;
}

class TVerifyLogForm : public QDialog {
  Q_OBJECT
 public:
  explicit TVerifyLogForm(QWidget* owner = nullptr);
  ~TVerifyLogForm() override;

  void SetLines(const QStringList& lines);
  QStringList Lines() const;
  // Saves the lines to the file (a temporary file beside it, then renamed); false on failure.
  bool SaveToFile(const QString& fileName) const;

  QPlainTextEdit* memLogText = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnIgnore = nullptr;  // hidden unless a caller shows it

  // Whether the window was last closed with "&Ignore" (cleared each time it is shown).
  bool Ignored() const { return FIgnored; }

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  void on_btnClose_clicked();
  void on_btnSave_clicked();
  void on_btnIgnore_clicked();

 private:
  Ui::TVerifyLogForm* ui;
  bool FIgnored = false;
};

// Shows the lines in a new summary window, modally (main thread), and frees it.
void ShowVerifyLog(const QStringList& lines, QWidget* owner = nullptr);
