/*
 * Helpers for the program's top-level windows: disabling them during a long operation, finding the
 * one a box may show over, centring, icons and calls onto the main thread. The lock keeps the list
 * of windows it disabled between Acquire and Release, so each lock undoes its own work and no
 * more.
 */
#include "base/ui/TaskWindows.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QMetaObject>
#include <QStyle>
#include <QThread>

#include "platform/vcl/QueuedCall.h"
#include "platform/win/DialogService.h"

namespace orv::ui {

void TTaskWindowsLock::Acquire(QWidget* except) {
  // A second Acquire must not run: it would record a new active window over the remembered one.
  if (FHeld) return;
  FHeld = true;
  FActive = QApplication::activeWindow();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Windows already disabled are left off the list. With nested locks the inner one therefore
    // does not enable what the outer one disabled.
    if (w == except || !w->isVisible() || !w->isEnabled()) continue;
    w->setEnabled(false);
    FDisabled.emplace_back(w);
  }
}

void TTaskWindowsLock::Release() {
  if (!FHeld) return;
  FHeld = false;
  // Windows are enabled before the old one is activated, because a disabled window cannot take the
  // input. The guarded pointers are null for windows destroyed in the meantime.
  for (auto& w : FDisabled)
    if (w) w->setEnabled(true);
  FDisabled.clear();
  if (FActive) {
    FActive->show();
    FActive->activateWindow();
  }
  FActive = nullptr;
}

QWidget* WindowNotBlocked(QWidget* window) {
  if (window == nullptr) return nullptr;
  // A child widget is first replaced by its top-level window, so the result is a window even when
  // a button is passed in.
  QWidget* top = window->window();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return top;
  // A window the modal window owns (a box over it, its own dialog) is not blocked by it.
  for (QWidget* w = top; w != nullptr; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
    if (w == modal) return top;
  return modal;
}

void CenterOnScreen(QWidget* window) {
  if (auto* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On a free area 1920 wide starting at 0, a window 400 wide goes to x = (1920 - 400) / 2 =
    // 760. Adding the area's origin keeps it clear of panels at the left or top.
    window->move(area.x() + (area.width() - window->width()) / 2, area.y() + (area.height() - window->height()) / 2);
  }
}

QIcon LoadProgramIcon(const QString& name) {
  // The first extension found wins, so a ".png" hides an ".svg" of the same name.
  for (const char* ext : {".png", ".svg", ".ico"}) {
    const QString path = QStringLiteral(":/icons/") + name + QLatin1String(ext);
    if (QFile::exists(path)) return QIcon(path);
  }
  QStyle* style = QApplication::style();
  if (style == nullptr) return QIcon();
  // The numbers the forms use: 1000 and 1005 drives, 5002 the error overlay, 5100 the success
  // overlay; others a general information symbol.
  if (name == QLatin1String("1000") || name == QLatin1String("1005"))
    return style->standardIcon(QStyle::SP_DriveCDIcon);
  if (name == QLatin1String("5002")) return style->standardIcon(QStyle::SP_MessageBoxCritical);
  if (name == QLatin1String("5100")) return style->standardIcon(QStyle::SP_DialogApplyButton);
  return style->standardIcon(QStyle::SP_MessageBoxInformation);
}

void PostToMainThread(QObject* context, std::function<void()> fn) {
  // On the main thread fn has finished when this returns; from a worker it may still be waiting in
  // the queue.
  if (orv::dialogs::IsMainThread()) {
    fn();
    return;
  }
  orv::vcl::QueueCall(context, std::move(fn));
}

}  // namespace orv::ui
