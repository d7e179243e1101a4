#include "base/ui/MsgBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <vector>

#include "base/ui/TaskWindows.h"
#include "platform/vcl/Exception.h"

using orv::dialogs::RunOnMainThread;
using orv::dialogs::TDialogService;

namespace {

QScreen* ScreenOf(QWidget* w) {
  if (w == nullptr) return nullptr;
  QWidget* top = w->window();
  if (auto* s = QGuiApplication::screenAt(top->frameGeometry().center())) return s;
  return top->screen();
}

int CenteredOnMain(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  QPointer<QWidget> active = QApplication::activeWindow();
  QPointer<QWidget> ownerWindow = owner != nullptr ? owner->window() : nullptr;
  QPoint savedPos;
  bool moved = false;
  if (ownerWindow && active && ownerWindow != active) {
    QScreen* ownerScreen = ScreenOf(ownerWindow);
    QScreen* activeScreen = ScreenOf(active);
    if (ownerScreen != nullptr && activeScreen != nullptr && ownerScreen != activeScreen) {
      savedPos = ownerWindow->pos();
      ownerWindow->move(activeScreen->availableGeometry().topLeft());
      moved = true;
    }
  }
  if (QGuiApplication::layoutDirection() == Qt::RightToLeft) flags |= MB_RTLREADING;
  int result = 0;
  {
    // The task's windows are disabled for the time of the box (the box itself comes after this);
    // the lock gives them back and activates the window that was active, also on an exception.
    orv::ui::TTaskWindowsLock lock;
    lock.Acquire(nullptr);
    result = TDialogService::Instance().MessageBox(owner, text, caption, flags);
  }
  if (moved && ownerWindow) ownerWindow->move(savedPos);
  return result;
}

// Only the main thread can hold a mouse grab; a worker's request is posted without waiting.
void ReleaseMouseGrab() {
  auto release = [] {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  };
  if (orv::dialogs::IsMainThread())
    release();
  else
    QMetaObject::invokeMethod(qApp, release, Qt::QueuedConnection);
}

void ShowDefault(const QString& text) {
  TDialogService::Instance().MessageBox(QApplication::activeWindow(), ErrorBoxText(text),
                                        ApplicationTitle(), MB_OK | MB_ICONHAND);
}

}  // namespace

QString ApplicationTitle() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QApplication::applicationName() : name;
}

int MessageBoxCentered(QWidget* owner, const QString& text, const QString& caption,
                       unsigned flags) {
  if (orv::dialogs::IsMainThread()) return CenteredOnMain(owner, text, caption, flags);
  auto result = std::make_shared<int>(0);
  QPointer<QWidget> guardedOwner(owner);
  RunOnMainThread([=] { *result = CenteredOnMain(guardedOwner.data(), text, caption, flags); });
  return *result;
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void ShowErrorBox(const Exception& e, const QString& caption) {
  const QString text = ErrorBoxText(QString::fromStdString(e.Message()));
  if (orv::dialogs::IsMainThread()) {
    TDialogService::Instance().MessageBox(QApplication::activeWindow(), text, caption,
                                          MB_OK | MB_ICONHAND);
  } else {
    TDialogService::Instance().MessageBox(nullptr, text, caption, MB_OK | MB_ICONHAND);
  }
}

void ShowErrorBoxFor(const Exception& e, const QString& caption, QWidget* owner) {
  const QString text = ErrorBoxText(QString::fromStdString(e.Message()));
  QPointer<QWidget> guarded(owner);
  RunOnMainThread([=] {
    if (guarded) {
      guarded->window()->raise();
      guarded->window()->activateWindow();
    }
    TDialogService::Instance().MessageBox(guarded.data(), text, caption, MB_OK | MB_ICONHAND);
  });
}

// EUserBreak derives from EAbort, so the class library's test covers both.
bool IsUserAbort(const std::exception& e) { return IsSilentException(e); }

void ShowCurrentException(const QString& caption) {
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  ReleaseMouseGrab();
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    if (!IsUserAbort(e)) ShowErrorBox(e, caption);
  } catch (const std::exception& e) {
    if (!IsUserAbort(e)) ShowDefault(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowDefault(QStringLiteral("Unknown exception"));
  }
}

void ShowExceptionFor(const std::exception_ptr& current, const QString& caption, QWidget* owner) {
  if (!current) return;
  ReleaseMouseGrab();
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    if (!IsUserAbort(e)) ShowErrorBoxFor(e, caption, owner);
  } catch (const std::exception& e) {
    if (!IsUserAbort(e)) ShowDefault(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowDefault(QStringLiteral("Unknown exception"));
  }
}
