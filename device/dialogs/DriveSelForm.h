// "Select Driver": the writer driver the hardware-access library uses for a drive, chosen among
// the entries of the machine's writer-driver registry and stored as a user entry for the drive;
// and "Media Description": the name a measured blank medium is stored under.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The registry keys (HKEY_LOCAL_MACHINE) of the writer-driver entries and of the manufacturers'
// display names.
inline constexpr char kWriterKey[] = "\\Software\\Orv\\VUVUdo\\Writer";
inline constexpr char kManufacturerNamesKey[] = "\\Software\\Orv\\VUVUdo\\Manufacturer";

struct TDriverEntry {
  std::string ID;        // the entry's "ID", right-trimmed
  std::int32_t Driver = 0;
  std::string KeyName;   // the entry's subkey
};

class TDriveSelForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDriveSelForm(QWidget* parent = nullptr);
  ~TDriveSelForm() override;

  ComPtr<IBlockDevice> FDevice;   // set by the opener before the dialog is shown
  QString FCurrentManufacturer;
  TDriverEntry* FSelectedEntry = nullptr;

  QTreeWidget *lvManufacturers, *lvModels;
  QLabel *lblStatus, *lblSelected;
  QPushButton *btnOK, *btnCancel;

  // Builds both lists from the registry and selects the drive's current driver.
  void FormShow();
  // Stores the selected entry as the drive's user entry (nothing without a selection). Raises
  // Exception when the drive's key belongs to an entry that is not a user entry.
  void SaveUserDriver();
  // The key name of the drive's user entry: vendor (8) and product (16) right-trimmed, blanks
  // as "_", escaped as one key component.
  static std::string UserEntryKeyName(const TDeviceInfo& info);
  // Vendor and product, right-trimmed (the "ID" of the user entry).
  static std::string DriveIdentification(const TDeviceInfo& info);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void lvManufacturersChange();
  void lvModelsChange();
  std::vector<std::unique_ptr<TDriverEntry>> FEntries;
  bool FShown = false;
};

// "Change driver...": when the drive's driver may be changed (no entry, or a user entry), shows
// the dialog and stores the choice; otherwise tells the user it cannot be changed. True when a
// driver was stored (the caller rebuilds its view of the drives).
bool ChangeDriver(IBlockDevice* device, QWidget* parent = nullptr);

class TMediaDescDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TMediaDescDlg(QWidget* parent = nullptr);
  int HelpContext = 50000;
  QLabel *lblDefaultLength, *lblDeterminedLength;
  QLineEdit *edManufacturer, *edModel;
  QPushButton *btnOK, *btnCancel;
};

// "%dMB / %d:%.2d minutes" of a length in sectors.
QString MediaLengthText(std::int32_t sectors);

// Fills the media description for a blank medium (its disc information and the length measured)
// and, after OK, stores the medium in the blank-media database. True when stored. The dialog is
// shown through `exec` (tests put their own).
bool DescribeMedium(const TDiscInfo& disc, std::int32_t determinedLength, QWidget* parent = nullptr,
                    const std::function<int(TMediaDescDlg&)>& exec = {});
