// The property sheet of a file of a data track: what the entry is on disk and on the disc, its
// sort priority, fixed position, sub-header kind, AutoPlay role and name on the disc.
#pragma once

#include <QString>

#include <functional>

#include "device/dialogs/DeviceQueryDlgs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TFolderFile;

class TPropFormFile : public TPropForm {
  Q_OBJECT
 public:
  TPropFormFile(const QIcon& icon, const QString& typeText, const QString& name, QWidget* parent = nullptr);

  QLabel* SizeLabel;
  QLabel* LocationLabel;   // the folder's name, its path as the hint
  QLabel* ShortNameLabel;  // the 8.3 name
  QLabel* DateLabel;       // "Modified:"
  QSlider* tbPriority;     // 0..10
  QCheckBox* cbPriorityAll;  // "Apply priority to all files in folder"
  QLineEdit* edSize;
  QCheckBox* cbFixedPosition;  // "Set fixed file position to"
  QLineEdit* edPosition;
  QComboBox* cbSubHeader;   // "Standard", "VCD Directory File", "VCD Data File"
  QComboBox* cbSectorSize;  // "Standard" (disabled)
  QLineEdit* edSource;      // the source name; its hint the source path
  QPushButton* btnFindSource;
  QCheckBox* cbAutoPlay;    // "AutoPlay file"
  QLineEdit* edDiscName;    // the name on the disc

  // Selects a path in the main window's file-system tree; "Find Source" is offered only while
  // it is set.
  static std::function<void(const QString& path)>& FindSourceHandler();

 private:
  void FindSourceClick();
};

// The entry's values into the sheet and back (OK). The disc path of the entry ("folder\name")
// names it in the track's AutoPlay settings.
void FillFileSheet(TPropFormFile& form, TFolderFile& entry);
void ApplyFileSheet(TPropFormFile& form, TFolderFile& entry);
// Refreshes the entry from disk and shows its sheet modally; true for OK.
bool EditFileProperties(TFolderFile* entry, QWidget* parent = nullptr);
