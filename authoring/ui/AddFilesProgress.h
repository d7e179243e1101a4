// The "Adding files ..." window shown while files join a project one by one: the file being added,
// its type's picture beside the project's, a running bar, and Cancel, which the adding loop polls
// between files (the file being added is finished first; files added so far stay).
#pragma once

#include <QDialog>
#include <QIcon>

class QLabel;
class QProgressBar;

namespace orv::authoring::ui {

class TAddFilesProgForm : public QDialog {
  Q_OBJECT
 public:
  // owner: the window the progress stays above.
  explicit TAddFilesProgForm(QWidget* owner);
  // Shows the window with the cancel flag cleared.
  void Start(const QIcon& projectPicture);
  // The file about to be added; runs pending events so the window paints and Cancel is seen.
  // False when Cancel was pressed or the window closed.
  bool Step(const QString& text, const QIcon& filePicture);
  void Finish();
  bool Cancelled() const { return FCancelled; }

  QLabel* Label1 = nullptr;
  QLabel* ListImage1 = nullptr;
  QLabel* ListImage2 = nullptr;
  QProgressBar* Animation = nullptr;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* e) override;

 private:
  bool FCancelled = false;
};

}  // namespace orv::authoring::ui
