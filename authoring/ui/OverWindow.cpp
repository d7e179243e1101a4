/*
 * Detaches a window from its parent while tying it natively to an owner, and switches the main
 * window off and on with an object's lifetime.
 */
#include "authoring/ui/OverWindow.h"

#include "authoring/ui/ProjectWindow.h"

#include <QWidget>
#include <QWindow>

namespace orv::authoring::ui {

void PlaceOverOwner(QWidget& window, QWidget* owner) {
  window.setParent(nullptr, window.windowFlags() | Qt::Window);
  if (!owner) return;
  // winId() forces the native window into being; until then windowHandle() may be null.
  window.winId();
  owner->window()->winId();
  if (QWindow* handle = window.windowHandle()) handle->setTransientParent(owner->window()->windowHandle());
}

TMainWindowDisabled::TMainWindowDisabled(TDialogMainForm& main) : FMain(main) { FMain.SetWindowEnabled(false); }

TMainWindowDisabled::~TMainWindowDisabled() { FMain.SetWindowEnabled(true); }

}  // namespace orv::authoring::ui
