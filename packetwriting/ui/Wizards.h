// The format wizard and the defragment wizard of the control centre. Both share one frame: an
// outer notebook (Welcome, Steps, Finish), a header above the notebook of steps, Back, Next and
// Cancel, and three hooks through which a page-logic object decides the page order.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "driver/records/ControlRecords.h"
#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/QmDrive.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qm {

class TWizardForm : public TClosableDialog {
  Q_OBJECT
 public:
  enum { kWelcome = 0, kSteps = 1, kFinish = 2 };
  explicit TWizardForm(QWidget* parent = nullptr);

  QStackedWidget* nbAssistant = nullptr;
  QStackedWidget* nbSteps = nullptr;
  QLabel* lblHeaderTitle = nullptr;
  QLabel* lblStepDescription = nullptr;
  QLabel* lblWelcomeTitle = nullptr;
  QLabel* lblWelcomeText = nullptr;
  QLabel* lblFinishTitle = nullptr;
  QWidget* FinishBody = nullptr;   // the finish page's own contents go here
  QPushButton *btnBack, *btnNext, *btnCancel;

  // Hooks: page entered (page), next page (page, target), previous page (page, target).
  // A target of -1 means the neighbouring page; one beyond the last page means "Finish".
  std::function<void(int)> OnPageEntered;
  std::function<void(int, int&)> OnNextPage;
  std::function<void(int, int&)> OnPrevPage;

  void Next();
  void Back();
  int StepPage() const;
  bool OnSteps() const;
  bool OnFinish() const;
  // Shows the wizard on its welcome page (the "/format" and "/defrag" commands).
  void ShowFromStart();
  // Adds a step page (named); its index is its position.
  QWidget* AddStep(const QString& name);
  // Adds the "Device" step both wizards open with: the drive list over a row that ends in the
  // "Refresh" button, `rowStart` (a stretch when null) standing left of it.
  QWidget* AddDeviceStep(QTreeWidget*& list, QPushButton*& refresh, QWidget* rowStart = nullptr);

  bool DefragRules = false;   // the defragment wizard's differences
  int PageLeft = -1;          // the page Next came from (for Back)

 protected:
  void EnterFinish();
  virtual void Showing() {}
};

// A list of drives (device, medium) shared by both wizards.
class TDriveListView {
 public:
  static QTreeWidget* Create(QWidget* parent);
};

// ---------------------------------------------------------------------------------------------

class TFormatWizardForm;

// The format wizard's page logic.
class TQMFormatWizard {
 public:
  explicit TQMFormatWizard(TFormatWizardForm& form) : F(form) {}
  void NextPage(int page, int& target);
  void PrevPage(int page, int& target);
  void PageEntered(int page);
  int DiscTypeChoices();
  int FormatTypeChoices();
  int FileSystemChoices();
  void StartFormat();
  void StatusChanged(int code, int percent, int secondsLeft);
  void Finish();

  int LastError = 0;
  std::unique_ptr<IQmJob> Job;
  int Erase = 0, Kind = 0, Physical = 0;
  uint16_t UdfRevision = 0x0150;
  int DiscType = 0, FormatType = 0, DefaultFileSystem = 1;
  IQmDrive* Drive = nullptr;

 private:
  TFormatWizardForm& F;
};

class TFormatWizardForm : public TWizardForm {
  Q_OBJECT
 public:
  explicit TFormatWizardForm(TDriveSource drives, QWidget* parent = nullptr);
  ~TFormatWizardForm() override;

  QTreeWidget* lvUFSDevices = nullptr;
  QPushButton* btnRefresh = nullptr;
  QRadioButton *rbDataInc, *rbDataOvr, *rbDataMRW;
  QLabel *lblDataInc, *lblDataOvr, *lblDataMRW;
  QRadioButton *rbAppend, *rbQuickFormat, *rbFullFormat;
  QLabel *lblAppend, *lblQuickFormat, *lblFullFormat;
  QRadioButton *rbVersion102, *rbVersion150, *rbVersion200, *rbVersion201;
  QLabel *lblVersion102, *lblVersion150, *lblVersion200, *lblVersion201;
  QLineEdit* edLabel = nullptr;
  QCheckBox *cbLabel, *cbVivuRuri, *cbStatus;
  QLabel* lblWarning = nullptr;
  QProgressBar* pbFormat = nullptr;
  QLabel *lblTimeRemaining, *lblTimeCaption;
  QLabel* lblError = nullptr;
  QLabel *lblTotalDiscSpace, *lblIsoReserved, *lblBytesAvail, *lblSectorCount;

  TQMFormatWizard Logic;
  IQmDrive* SelectedDrive = nullptr;

  void FillDriveList();
  void SelectionChanged();
  void LabelBoxChanged();

 protected:
  void Showing() override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TQMFormatWizard;
  TDriveSource FDrives;
};

// ---------------------------------------------------------------------------------------------

class TDefragWizardForm;

class TQMDefragWizard {
 public:
  explicit TQMDefragWizard(TDefragWizardForm& form) : F(form) {}
  void NextPage(int page, int& target);
  void PrevPage(int page, int& target);
  void PageEntered(int page);
  void Run();
  int LastResult = 0;   // non-zero: the last run succeeded

 private:
  TDefragWizardForm& F;
};

class TDefragWizardForm : public TWizardForm {
  Q_OBJECT
 public:
  explicit TDefragWizardForm(TDriveSource drives, QWidget* parent = nullptr);

  QTreeWidget* lvUFSDevices = nullptr;
  QPushButton* btnRefresh = nullptr;
  QLabel* lblDefragNotPossible = nullptr;
  QLabel *lblDefragFile, *lblFileSize, *lblFragmentCount;
  QProgressBar* pbStatus = nullptr;
  QLabel* Label15 = nullptr;

  TQMDefragWizard Logic;
  IQmDrive* SelectedDrive = nullptr;
  bool Running = false;

  void FillDriveList();
  void SelectionChanged();
  // The driver's defragment notifications (the main form passes them while a run is on).
  void DefragStart(const orv::driver::NotifyMessage& m);
  void DefragFile(const orv::driver::NotifyMessage& m);
  void DefragProgress(const orv::driver::NotifyMessage& m);
  void DefragEnd(const orv::driver::NotifyMessage& m);

  uint32_t FileCounter = 0, FileCount = 0, FragmentCount = 0;

 protected:
  void Showing() override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TQMDefragWizard;
  TDriveSource FDrives;
};

// A byte count as the client's SizeText writes it.
QString SizeText(uint64_t bytes);

}  // namespace qm
