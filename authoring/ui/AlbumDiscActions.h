// Write and Create project of reelmark's main window for photo album projects: the album builder
// makes the stills, menus, control files and HTML pages in a work folder of its own, with a
// progress window whose Cancel stops it, and the disc goes to discwright. Write opens
// discwright's write dialog (discwright is started as a window program when it is not running)
// and deletes the built files once the disc is written; a dialog closed unwritten or a failed job
// is shown and leaves the project in discwright's list with its files. Create project leaves the
// disc project in discwright's list. A failure is shown; the user's own cancel is not.
#pragma once

#include "authoring/ui/ProjectWindow.h"

#include <QString>

class QWidget;
class TVideoDiscActions;

class TAlbumDiscActions {
 public:
  TAlbumDiscActions(TDialogMainForm& window, TVideoDiscActions& discActions, QWidget* parent)
      : W(window), FDisc(discActions), FParent(parent) {}

  // True when the disc was handed over (for Write: and written).
  bool Write();
  bool CreateProject();

  // The texts of the last build's progress (for tests and the status line).
  QString LastProgressText;

 private:
  bool HandOver(bool write);
  TDialogMainForm& W;
  TVideoDiscActions& FDisc;
  QWidget* FParent;
};
