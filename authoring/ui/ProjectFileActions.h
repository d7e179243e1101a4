// The File actions of reelmark's main window: the direct new-project actions of each kind, Open,
// Save, Save As, Close, opening a file named at start and the recent-project list.
//
// The open project is never lost by accident: a save dialog cancelled while New, Open or Close
// deals with the open project cancels that action; a project file is read whole into a project
// of its own and replaces the open one only when reading succeeded; a file that cannot be read
// is named in a message and the open project stays as it was; the modified mark is cleared only
// after the project file was written.
#pragma once

#include "authoring/core/VideoCD.h"
#include "authoring/ui/ProjectWindow.h"

#include <QString>

#include <vector>

class TProjectFileActions {
 public:
  explicit TProjectFileActions(TDialogMainForm& window) : W(window) {}

  // A fresh project of a kind (Video CD 1.0, 2.0, Super Video CD, photo album); false when the
  // user kept the open project (the save dialog was cancelled).
  bool NewProject(TWorkMode kind);
  // Saves the open project (its save dialog when it has no file), then asks for a project file
  // and opens it. False when nothing was opened.
  bool Open();
  // Opens a project file (the recent list, a file named at start, a second start's hand-over).
  bool OpenFile(const QString& path);
  bool Save();
  bool SaveAs();
  // Asks about saving and closes the project; false when the save dialog was cancelled.
  bool Close();

  // The recent projects whose files exist, newest last as the settings keep them.
  std::vector<TProjectPropObject> RecentProjects() const;
  void RemoveRecent(const QString& fileName);

  // The name and defaults of a new project of a kind.
  static QString DefaultName(TWorkMode kind);
  static QString SourceMask(TWorkMode kind);

 private:
  // Deals with the open project before it is replaced or closed: the save question; false when
  // the user cancelled the save dialog (or the file could not be written).
  bool ReleaseOpenProject();
  bool Write(bool knownName);
  void SetProjectActions(bool open, bool album, bool hasItems);
  void ShowViews(TVideoCD& project);
  TDialogMainForm& W;
};
