// What reelmark's project pieces (new, open, save, close, the recent list, the hand-over to
// discwright) need of the main window beyond the authoring core's TMainFormServices: the open
// dialog, the pages, the source explorer's folder and the wizard's presence. The main window
// implements it; TDialogMainForm answers the core's boxes and save dialog through the suite's
// dialog service, so that tests script them as a user would answer.
#pragma once

#include "authoring/core/MainFormServices.h"

#include <QString>

class TDialogMainForm : public TMainFormServices {
 public:
  int MessageBox(const QString& text, const QString& caption, int flags) override;
  QString SaveProjectDialog(const QString& initialFolder, const QString& fileName) override;
  // The open dialog for project files; empty when cancelled.
  virtual QString OpenProjectDialog(const QString& initialFolder);

  // The window's pages: the start page (no project) and the project pages of a kind.
  virtual void ShowStartPage() {}
  virtual void ShowProjectPage(bool album) { (void)album; }
  // Points the source explorer at a folder with a file mask.
  virtual void SetSourceFolder(const QString& folder, const QString& mask) { (void)folder, (void)mask; }
  // The start page and project wizard window is showing (its finish replaces the project it
  // made without asking). The wizard counts itself in WizardWindows while it exists.
  virtual bool WizardShowing() const { return WizardWindows > 0; }
  int WizardWindows = 0;
  // Enables or disables the whole window (a window that runs over it, as the start page or the
  // conversion window, keeps the user out of it meanwhile).
  virtual void SetWindowEnabled(bool enabled) { (void)enabled; }
  // The views let go of the open project before it is replaced (a picture edited and not saved
  // is asked about).
  virtual void ReleaseViews() {}
  // Converts the project's items marked for conversion (the Convert action); false when the
  // user cancelled the run.
  virtual bool ConvertMarked() { return true; }
  // The last disc handed over through Write has been written.
  bool WriteCompleted = true;
  // A hand-over waits for discwright's write of its disc: the window is held (disabled, and not
  // closed) until it ends, or the disc project would be left behind in the temporary folder.
  int DiscWritesWaiting = 0;
  // The album picture chosen in the project tree, picture list or thumbnails (album and picture
  // from 0); false when none is. The album views answer it.
  virtual bool SelectedPicture(int& album, int& picture) const { (void)album, (void)picture; return false; }
  // A picture of an album changed on disk (edited and saved): its views are to be refreshed.
  virtual void AlbumPictureChanged(int album, int picture) { (void)album, (void)picture; }
  // The window's own progress window of an album build: AlbumProgress shows and updates it,
  // CloseAlbumProgress closes it. False when the window has none (the caller shows its own).
  virtual bool HasAlbumProgressWindow() const { return false; }
  virtual void CloseAlbumProgress() {}
};
