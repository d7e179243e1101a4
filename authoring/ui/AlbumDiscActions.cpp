#include "authoring/ui/AlbumDiscActions.h"

#include "authoring/core/AlbumHandOver.h"
#include "authoring/ui/VideoDiscActions.h"
#include "base/tools/Tools.h"

#include <QApplication>
#include <QProgressDialog>
#include <QWidget>

#include <exception>

namespace {
const QString kCaption = QStringLiteral("Reelmark");
}

bool TAlbumDiscActions::HandOver(bool write) {
  if (!W.Project || W.Project->WorkMode != wmPhotoAlbum) return false;
  TVideoCD& p = *W.Project;
  int pictures = 0;
  for (const auto& a : p.Albums) pictures += static_cast<int>(a->Items.size());
  if (pictures == 0) {
    W.MessageBox(QStringLiteral("The photo album \"%1\" holds no pictures to put on a disc.").arg(p.ProjectName), kCaption,
                 mbOK | mbIconWarning);
    return false;
  }
  if (write && !FDisc.EnsureDiscwrightWindow()) return false;
  QProgressDialog progress(QStringLiteral("Creating the photo album..."), QStringLiteral("Cancel"), 0, 1, FParent);
  progress.setWindowTitle(QStringLiteral("Creating photo album"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.show();
  if (FParent) FParent->setEnabled(false);
  progress.setEnabled(true);
  bool ok = false;
  try {
    HandOverAlbumProject(W, p, write, nullptr, [&](const QString& text, int item, int count) {
      if (!text.isEmpty()) {
        progress.setLabelText(text);
        LastProgressText = text;
      }
      progress.setMaximum(std::max(1, count));
      progress.setValue(std::clamp(item, 0, std::max(1, count)));
      QApplication::processEvents();
      return progress.wasCanceled();
    });
    ok = true;
  } catch (const EUserBreak&) {
    // The user's own cancel: the built files are gone, nothing to tell.
  } catch (const std::exception& e) {
    if (FParent) FParent->setEnabled(true);
    progress.close();
    W.MessageBox(QStringLiteral("The photo album disc could not be made:\n%1").arg(QString::fromUtf8(e.what())), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  if (FParent) FParent->setEnabled(true);
  progress.close();
  if (ok && !write) W.MessageBox(QStringLiteral("Vororod UD successfully created."), QString(), mbOK);
  if (ok && write) W.WriteCompleted = true;
  return ok;
}

bool TAlbumDiscActions::Write() {
  W.WriteCompleted = false;
  return HandOver(true);
}

bool TAlbumDiscActions::CreateProject() { return HandOver(false); }
