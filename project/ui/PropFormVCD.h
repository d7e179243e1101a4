// "VCD Properties": the property dialog of a disc project (texts, medium, and the options of its
// first data track). The project fills it and applies it; the dialog counts the project's
// contents, measures them against the chosen disc size and checks the boot settings on OK.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

#include "project/ui/ContentsThread.h"

namespace Ui {
class TPropFormVCD;
}

class TTreeVCD;

// Rows of the "Disc Size:" box: name and sectors; no selection counts 100 sectors.
struct TDiscSizeRow {
  const char* Name;
  std::uint32_t Sectors;
};
extern const TDiscSizeRow kDiscSizeRows[11];

class TPropFormVCD : public QDialog {
  Q_OBJECT
 public:
  explicit TPropFormVCD(QWidget* parent = nullptr);
  ~TPropFormVCD() override;

  TTreeVCD* FProject = nullptr;
  bool FShowLogo = false;
  std::int64_t FDataBytes = -1;
  std::int32_t FUsedSectors = 0;
  std::unique_ptr<TGetContentsThread> FContentsThread;
  QString FBootImage;

  Ui::TPropFormVCD* ui() const { return FUi.get(); }

  void ContentsCounted(const TContentsCount& counts);
  void UpdateSizeBar();
  // The size display for a capacity in sectors.
  void UpdateSizeDisplay(std::uint32_t capacity);
  std::uint32_t DiscSizeSectors() const;
  int SelectedDrive() const;
  void SelectDrive(int number);
  void SetBootImage(const QString& name);
  void UpdateBootControls();
  // The checks of OK; false keeps the dialog open.
  bool CheckBootOnOK();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private slots:
  void on_btnOK_clicked();
  void on_btnCancel_clicked() { reject(); }
  void on_btnBrowse_clicked();
  void on_cbDiscSizes_currentIndexChanged(int index);
  void on_edCDTitle_editingFinished();
  void on_edCDPerformer_editingFinished();
  void on_edTitle_editingFinished();
  void on_edArtist_editingFinished();

 private:
  void StopCounting();
  std::unique_ptr<Ui::TPropFormVCD> FUi;
  bool FLogoRemoved = false;
};
