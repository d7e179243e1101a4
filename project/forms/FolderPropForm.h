// The property sheet of a folder of a data track: its name, type, place, short name and date, and
// its contents as a worker counts them.
#pragma once

#include <QDialog>

#include <memory>

#include "project/ui/ContentsThread.h"

namespace Ui {
class TFolderPropForm;
}

class TTreeFileFolder;

class TFolderPropForm : public QDialog {
  Q_OBJECT
 public:
  TFolderPropForm(TTreeFileFolder* folder, QWidget* parent = nullptr);
  ~TFolderPropForm() override;
  Ui::TFolderPropForm* ui() const { return FUi.get(); }

  // "%d Files, %d Folder" and "%s (%.0n Bytes)" of the counts so far.
  void ContentsCounted(const TContentsCount& counts);
  // Whether the counting has ended.
  bool Counted() const { return FCounted; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void StopCounting();
  std::unique_ptr<Ui::TFolderPropForm> FUi;
  TTreeFileFolder* FFolder;
  std::unique_ptr<TGetContentsThread> FContentsThread;
  bool FCounted = false;
};

// Shows the sheet of the folder modally.
void ShowFolderProperties(TTreeFileFolder* folder);
