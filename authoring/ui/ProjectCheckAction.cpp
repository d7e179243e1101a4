/*
 * Checks an open video project and shows what was found in a modal log window. Without findings a
 * box says so only while WriteCompleted is set; otherwise the action ends without a word.
 */
#include "authoring/ui/ProjectCheckAction.h"

#include "authoring/core/ProjectCheck.h"
#include "authoring/ui/ProjectWindow.h"
#include "base/ui/VerifyLogForm.h"

void RunCheckProject(TDialogMainForm& main, QWidget* owner) {
  if (!main.Project || main.Project->WorkMode == wmPhotoAlbum) return;
  const orv::authoring::TProjectCheck check = orv::authoring::CheckVideoProject(*main.Project);
  if (check.Found) {
    TVerifyLogForm form(owner);
    form.setWindowTitle(QStringLiteral("Error while checking project"));
    form.SetLines(check.Lines);
    form.exec();
  } else if (main.WriteCompleted) {
    main.MessageBox(QStringLiteral("The project was checked succsessfully"), QString(), mbOK);
  }
}
