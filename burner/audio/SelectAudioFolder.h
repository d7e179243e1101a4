// TSelectAudioFolderForm ("Browse for Folder"): the folder and file-type dialog for reading
// several disc tracks into a folder. The caller fills cbImageType (items with their numbers:
// "Wave Audio File" 1, "MP3 Compressed Audio File" 2, "ISO Image" 0), preselects a folder and
// reads the chosen folder and type after OK.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTreeView;

class TSelectAudioFolderForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectAudioFolderForm(QWidget* parent = nullptr);

  QComboBox* cbImageType = nullptr;
  void AddImageType(const QString& text, int kind);
  void SelectFolder(const QString& folder);
  QString SelectedFolder() const;
  // The number of the selected type, -1 when none is selected.
  int SelectedType() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QTreeView* stvAudioFolder = nullptr;
  QFileSystemModel* FModel = nullptr;
  QPushButton* btnOk = nullptr;
};
