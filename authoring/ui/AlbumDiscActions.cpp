/*
 * Hands a photo album project to discwright, either to be written at once or as a disc project
 * left in its list. Both public methods run through HandOver, which turns away projects without
 * pictures, disables the parent window, lets HandOverAlbumProject build the disc and then reports
 * the outcome. Progress texts pass through one callback whose return value asks the builder to
 * stop, and a cancel comes back as EUserBreak. W.WriteCompleted is set only after a write that
 * ended with result 0.
 */
#include "authoring/ui/AlbumDiscActions.h"

#include "authoring/core/AlbumHandOver.h"
#include "authoring/ui/VideoDiscActions.h"
#include "base/tools/Tools.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

namespace {
const QString kCaption = QStringLiteral("Reelmark");
}

bool TAlbumDiscActions::HandOver(bool write) {
  if (!W.Project || W.Project->WorkMode != wmPhotoAlbum) return false;
  TVideoCD& p = *W.Project;
  int pictures = 0;
  // The total counts, not the number of albums: two albums with 0 and 3 pictures pass, two empty
  // ones do not.
  for (const auto& a : p.Albums) pictures += static_cast<int>(a->Items.size());
  if (pictures == 0) {
    W.MessageBox(QStringLiteral("The photo album \"%1\" holds no pictures to put on a disc.").arg(p.ProjectName), kCaption,
                 mbOK | mbIconWarning);
    return false;
  }
  if (write && !FDisc.EnsureDiscwright()) return false;
  // The main window's own progress window when it has one, else a plain progress dialog.
  const bool own = W.HasAlbumProgressWindow();
  std::unique_ptr<QProgressDialog> dialog;
  if (!own) {
    dialog = std::make_unique<QProgressDialog>(QStringLiteral("Creating the photo album..."), QStringLiteral("Cancel"), 0, 1, FParent);
    dialog->setWindowTitle(QStringLiteral("Creating photo album"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->show();
  }
  const auto closeProgress = [&] {
    if (dialog) dialog->close();
    else W.CloseAlbumProgress();
  };
  if (FParent) FParent->setEnabled(false);
  // Disabling the parent also disables its child dialog, so the dialog is enabled again or its
  // Cancel could not be clicked.
  if (dialog) dialog->setEnabled(true);
  bool ok = false;
  int result = 0;
  QString projectFile;
  try {
    // A write waits for discwright's job: the window (disabled above) does not close meanwhile.
    std::optional<TDiscWriteWait> wait;
    if (write) wait.emplace(W, false);
    projectFile = HandOverAlbumProject(W, p, write, nullptr, [&](const QString& text, int item, int count) {
      if (!text.isEmpty()) LastProgressText = text;
      if (!dialog) return W.AlbumProgress(text, item, count);
      if (!text.isEmpty()) dialog->setLabelText(text);
      // A count of 0 would give Qt's endless busy bar, so the maximum is at least 1; item 5 of 3
      // is shown as 3.
      dialog->setMaximum(std::max(1, count));
      dialog->setValue(std::clamp(item, 0, std::max(1, count)));
      // Lets a click on Cancel arrive before wasCanceled is read.
      QApplication::processEvents();
      return dialog->wasCanceled();
    }, nullptr, &result);
    ok = true;
  } catch (const EUserBreak&) {
    // The user's own cancel: the built files are gone, nothing to tell.
  } catch (const std::exception& e) {
    if (FParent) FParent->setEnabled(true);
    closeProgress();
    W.MessageBox(QStringLiteral("The photo album disc could not be made:\n%1").arg(QString::fromUtf8(e.what())), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  if (FParent) FParent->setEnabled(true);
  closeProgress();
  if (ok && !write) W.MessageBox(QStringLiteral("Vororod UD successfully created."), QString(), mbOK);
  if (ok && write && result != 0) {
    W.MessageBox(QStringLiteral("discwright did not write the disc (result %1). The project %2 stays in its list.")
                     .arg(result)
                     .arg(QDir::toNativeSeparators(projectFile)),
                 kCaption, mbOK | mbIconWarning);
    return false;
  }
  if (ok && write) W.WriteCompleted = true;
  return ok;
}

bool TAlbumDiscActions::Write() {
  // Cleared first, so a refused, cancelled or failed write does not keep the mark of an earlier
  // one.
  W.WriteCompleted = false;
  return HandOver(true);
}

bool TAlbumDiscActions::CreateProject() { return HandOver(false); }
