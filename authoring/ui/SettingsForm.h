// reelmark's settings dialog: the six working folders of the settings object, each with the size
// and free space of the file system that holds it. A row is changed through the folder browser
// and takes effect in the settings at once; OK writes the settings, Cancel puts back the folders
// as they were when the dialog was shown.
#pragma once

#include <QDialog>
#include <QString>

#include <array>

class QPushButton;
class QTabWidget;
class QTreeWidget;
class TMainForm;
class TSettingsObject;

namespace orv::authoring::ui {

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsForm(TSettingsObject& settings, QWidget* parent = nullptr);

  static constexpr int kRows = 6;
  // The row's folder value in the settings object.
  static QString TSettingsObject::*const kFolders[kRows];

  QTabWidget* PageControl = nullptr;
  QTreeWidget* PathListView = nullptr;
  QPushButton* btnModify = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // Fills the list from the settings and keeps the values to restore on Cancel (done on show).
  void FillList();
  // Lets the user choose another folder for the row; true when one was chosen (the row and the
  // settings then hold it).
  bool ModifyRow(int row);

  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowRow(int row);
  TSettingsObject& FSettings;
  std::array<QString, kRows> FSaved;
};

// The Settings action: the dialog, modally.
void ShowSettingsDialog(TMainForm& main);

}  // namespace orv::authoring::ui
