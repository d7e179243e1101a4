// Windows of long operations disable the program's other windows while they are shown and give
// the focus back when they close. TTaskWindowsLock does that: it disables every visible, enabled
// top-level window except the ones named, remembers the active window, and on Release (or
// destruction) enables exactly the windows it disabled and activates the remembered one.
// Main thread only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace orv::ui {

class TTaskWindowsLock {
 public:
  TTaskWindowsLock() = default;
  ~TTaskWindowsLock() { Release(); }
  TTaskWindowsLock(const TTaskWindowsLock&) = delete;
  TTaskWindowsLock& operator=(const TTaskWindowsLock&) = delete;

  // Disables the other windows; `except` stays enabled (may be null).
  void Acquire(QWidget* except);
  // Enables them again and activates the window that was active before Acquire.
  void Release();
  bool Held() const { return FHeld; }
  QWidget* PreviouslyActive() const { return FActive.data(); }

 private:
  bool FHeld = false;
  QPointer<QWidget> FActive;
  std::vector<QPointer<QWidget>> FDisabled;
};

// The window itself, or the modal window that blocks it (a window that is neither the active
// modal window nor one of its own): the window a box for it shows over and that is activated
// again after the box. Null stays null.
QWidget* WindowNotBlocked(QWidget* window);

// Centres a window on the primary screen's free area (its current size).
void CenterOnScreen(QWidget* window);

// An icon of the program's resources by name or number (":/icons/<name>.png"); an icon the
// resources lack is replaced by the platform's standard icon of the same purpose, so that a
// window never shows an empty frame.
QIcon LoadProgramIcon(const QString& name);

// Runs fn on the main thread without waiting (queued when called from a worker, at once on the
// main thread). The call is dropped when `context` is destroyed first.
void PostToMainThread(QObject* context, std::function<void()> fn);

}  // namespace orv::ui
