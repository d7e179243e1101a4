// The property-sheet base (TPropForm), the recorder query "Insert CD" (TQueryCDDlg) and the
// changer's production status after a writing job (TSlotStatusDlg).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TReadOnlyEdit;
namespace Ui {
class TPropForm;
class TQueryCDDlg;
class TSlotStatusDlg;
}  // namespace Ui

// A fixed-width text field of a device record as shown: up to its first NUL, UTF-8 (else
// Windows-1252, as drives' firmware texts often are), trimmed.
QString DeviceFieldText(const char* field, std::size_t size);
// A number with grouped digits and no decimals ("%.0n").
QString GroupedNumber(double value);

// Opens the help topic of a help context; the program sets it (no help viewer by default).
std::function<void(int helpContext)>& HelpContextHandler();

// The base of every property sheet: a General page with the object's icon, name and type, and
// OK, Cancel and Help. Descendants add pages to pcProperties.
class TPropForm : public QDialog {
  Q_OBJECT
 public:
  // Caption "Properties of <name>"; the icon is copied (the caller keeps its own).
  TPropForm(const QIcon& icon, const QString& typeText, const QString& objectName,
            QWidget* parent = nullptr);
  ~TPropForm() override;
  int HelpContext = 10022;

  QTabWidget* pcProperties = nullptr;
  QWidget* tsGeneral = nullptr;
  QLabel* imgObjIcon = nullptr;
  TReadOnlyEdit* edObjName = nullptr;
  QLabel* lblType = nullptr;
  // Puts a descendant's controls under the General page's type line; they take its free height.
  void AddToGeneralPage(QWidget* controls);
  // Grows the form so that every page and every page tab fits (after a descendant added pages).
  void FitToPages();

  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  // The General page becomes active (descendants call it first).
  virtual void FormCreate();

 private slots:
  void on_btnHelp_clicked();

 private:
  Ui::TPropForm* ui;
};

// Lets the user pick one recorder among the installed drives (read-only drives are not offered).
class TQueryCDDlg : public QDialog {
  Q_OBJECT
 public:
  // Lists the recorders of the bound hardware library's device list (HardwareDevices()); none
  // when no library is bound. A failing device query raises (Exception).
  explicit TQueryCDDlg(QWidget* parent = nullptr);
  // Lists the recorders of `devices`; a failing device query raises (Exception).
  explicit TQueryCDDlg(IHardwareList* devices, QWidget* parent = nullptr);
  ~TQueryCDDlg() override;
  // The selected recorder (a new reference), empty when nothing is selected.
  ComPtr<ICDRDevice> GetSelectedDevice() const;

  QTreeWidget* DeviceListView = nullptr;
  QPushButton* OkButton() const;

 private slots:
  void on_DeviceListView_itemSelectionChanged();

 private:
  void FormCreate(IHardwareList* devices);
  Ui::TQueryCDDlg* ui;
  std::vector<ComPtr<ICDRDevice>> FDevices;  // the data of the list's items, by row
};

// One row per changer slot with the outcome of that slot, and a summary.
class TSlotStatusDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TSlotStatusDlg(QWidget* parent = nullptr);
  ~TSlotStatusDlg() override;
  // Only the low 7 bits of a status count: 0 "Unused", 1 "Successful", 2 "Successfully verified",
  // 3 "Verify failed", 4 "Error", others no text.
  void ShowSlots(const QList<int>& statuses);
  static QString StatusText(int status);
  // The overlay of a status: 0 (success), 1 (error) or -1 (none).
  static int StatusOverlay(int status);

  QTreeWidget* lvSlotStatus = nullptr;
  QLabel* lblCreateSuccess = nullptr;
  QLabel* lblCreateError = nullptr;
  QList<QIcon> ilDevices;  // image 0, then the overlays (image 1 = overlay 1, image 2 = overlay 0)

 private:
  Ui::TSlotStatusDlg* ui;
};
