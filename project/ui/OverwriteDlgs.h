// The overwrite confirmations used while files are added to a data track: "Confirm File
// Overwrite" with both files and "Replace only newer files", and "Confirm Folder Overwrite".
// Results: 6 "&Yes", 7 "&No", 8 "Replace &all", 3 "Cancel" (also when closed).
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "project/ProjectQuestions.h"

namespace Ui {
class TOverwriteFilesDlg;
}

enum : int { owYes = 6, owNo = 7, owAll = 8, owCancel = 3 };

class TOverwriteFilesDlg : public QDialog {
  Q_OBJECT
 public:
  // SingleItem: only "&Yes" and "&No" (a single file was dropped or added).
  explicit TOverwriteFilesDlg(bool singleItem, QWidget* parent = nullptr);
  ~TOverwriteFilesDlg() override;
  Ui::TOverwriteFilesDlg* ui() const { return FUi.get(); }
  // Shows the question of two files; the result as above.
  int Execute(const orv::project::TOverwriteSide& existing, const orv::project::TOverwriteSide& added);
  // The file text: name, then "%s\nchanged %s" with its size text and its modification time.
  static QString FileDescription(const orv::project::TOverwriteSide& side);

 private:
  std::unique_ptr<Ui::TOverwriteFilesDlg> FUi;
};

// "Confirm Folder Overwrite": "This folder contains a folder named "%s"." and "Replace existing
// files?"; the result as above.
int AskOverwriteFolder(const QString& name, QWidget* owner = nullptr);
