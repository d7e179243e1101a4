// The read-only report of drivers other disc programs installed that can endanger writing: every
// program of the suite shows it at start-up; nothing is removed or renamed.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

// The conflicting-driver list "devices.dll": one entry a line; a line of more than 2 characters
// starting with "{" is a class identifier (present when "CLSID\<line>" exists below the machine
// hive's "Software\Classes"), any other line a driver file name below DriverFolder (present when
// the file exists). Returns the entries present, class identifiers as written, files as full
// paths. Reads nothing else and changes nothing.
QStringList FindConflictingDrivers(const QString& listFile, const QString& driverFolder);
// The list file: "devices.dll" in the machine value "Software\ORV\VUVUdo\Paths" "SharedPath"
// when it exists there, else in the program's data folder. Empty when neither exists.
QString ConflictingDriverListFile();

// The report of conflicting drivers (read-only: this program removes nothing).
class TStrangeProgForm : public QDialog {
  Q_OBJECT
 public:
  explicit TStrangeProgForm(const QStringList& entries, QWidget* parent = nullptr);
  class QCheckBox* cbShowAgain = nullptr;
  class QPlainTextEdit* Memo1 = nullptr;
};

// Unless the machine value "Software\ORV\VUVUdo" "VxDWarning" is true: finds the entries of the
// list file and, when there are any, shows them (unless Silent). Writes "VxDWarning" (the
// check box; false when nothing was shown) after every check that read the list file. Returns
// the number of entries found. Nothing is removed or renamed.
int CheckConflictingDrivers(bool silent);
