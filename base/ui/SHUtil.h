// The folder browser: the component TSelectDirectoryDialog and the routine SelectFolder. Both
// go through the dialog service's folder browser (scripted in tests). While the browser is open
// the program's other windows are disabled; afterwards they are enabled and the window that was
// active is activated again. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace orv::dialogs {
class TFolderBrowseHandle;
}

// Roots of the tree, named by the shell's special folders; on Linux each maps to its XDG folder,
// and the ones without a counterpart (printers, control panel, network...) to the whole file
// system.
enum TRootID {
  idFolder = 0,
  idDesktop = 0,
  idPrograms = 2,
  idControlPanel = 3,
  idPrinters = 4,
  idPersonal = 5,
  idFavorites = 6,
  idStartup = 7,
  idRecent = 8,
  idSendTo = 9,
  idRecycleBin = 10,
  idStartMenu = 11,
  idDesktopDirectory = 16,
  idDrives = 17,
  idNetwork = 18,
  idNetHood = 19,
  idFonts = 20,
  idTemplates = 21,
};

// Browse flags (a set: OR of the values).
enum TBrowseFlag : unsigned {
  bfDirectoriesOnly = 1,
  bfDomainOnly = 2,
  bfStatusText = 4,
  bfAncestors = 8,
  bfComputers = 4096,
  bfPrinters = 8192,
};

// The folder a root stands for ("/" for the whole file system).
QString RootFolderOf(TRootID root);
// A folder path as the browser keeps it: without a trailing "/" (the root "/" stays as it is).
QString NormalizeFolderPath(const QString& path);

class TSelectDirectoryDialog : public QObject {
  Q_OBJECT
 public:
  explicit TSelectDirectoryDialog(QObject* owner = nullptr);

  QString Title;
  QString StatusText() const { return FStatusText; }
  void SetStatusText(const QString& text);  // updates the open browser's status line
  QString Path() const { return FPath; }
  void SetPath(const QString& path);  // also moves the open browser's selection
  TRootID Root() const { return FRoot; }
  void SetRoot(TRootID root);  // other than idFolder clears RootPath
  QString RootPath() const { return FRootPath; }
  void SetRootPath(const QString& path);  // sets Root to idFolder
  unsigned Options = bfDirectoriesOnly;
  bool EnableOK() const { return FEnableOK; }
  void SetEnableOK(bool value);  // enables or disables the open browser's OK button
  std::function<void(QObject* sender)> OnSelectionChange;
  // Whether the browser is open (the component keeps its handle meanwhile).
  bool IsOpen() const { return FHandle != nullptr; }

  bool Execute();

 private:
  QString FStatusText;
  QString FPath;
  TRootID FRoot = idFolder;
  QString FRootPath;
  bool FEnableOK = true;
  orv::dialogs::TFolderBrowseHandle* FHandle = nullptr;
};

// The same browser without a component: Path is preselected (with Root idDesktop and an empty
// Path the whole file system's root); true and Path := the chosen folder when the user confirms.
bool SelectFolder(QString& path, const QString& title, TRootID root = idDesktop,
                  unsigned options = bfDirectoriesOnly);
