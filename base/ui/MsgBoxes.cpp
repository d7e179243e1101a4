/*
 * Turns exceptions into error boxes. The two entry points for a caught exception release a mouse
 * grab, rethrow it to sort it by type, drop user aborts and pass the rest to a box function. An
 * Exception keeps the caller's caption, while other types appear under the application title.
 */
#include "base/ui/MsgBoxes.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "base/ui/TaskWindows.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/QueuedCall.h"

using orv::dialogs::RunOnMainThread;
using orv::dialogs::TDialogService;

namespace {

// Only the main thread can hold a mouse grab; a worker's request is posted without waiting.
void ReleaseMouseGrab() {
  // A widget that kept the grab would go on receiving the mouse input meant for the box.
  auto release = [] {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  };
  if (orv::dialogs::IsMainThread())
    release();
  else
    orv::vcl::QueueCall(qApp, release);
}

void ShowDefault(const QString& text) {
  TDialogService::Instance().MessageBox(QApplication::activeWindow(), ErrorBoxText(text),
                                        ApplicationTitle(), MB_OK | MB_ICONHAND);
}

}  // namespace

void ShowErrorBox(const Exception& e, const QString& caption) {
  const QString text = ErrorBoxText(QString::fromStdString(e.Message()));
  if (orv::dialogs::IsMainThread()) {
    TDialogService::Instance().MessageBox(QApplication::activeWindow(), text, caption,
                                          MB_OK | MB_ICONHAND);
  } else {
    // Qt's active window may be asked for only on the main thread, so a worker's box names no
    // owner.
    TDialogService::Instance().MessageBox(nullptr, text, caption, MB_OK | MB_ICONHAND);
  }
}

void ShowErrorBoxFor(const Exception& e, const QString& caption, QWidget* owner) {
  const QString text = ErrorBoxText(QString::fromStdString(e.Message()));
  // The owner may be destroyed before the main thread gets to the call; the guarded pointer then
  // reads as null and the box is shown without an owner.
  QPointer<QWidget> guarded(owner);
  RunOnMainThread([=] {
    // The owner's window comes to the front, or the modal window that blocks it (the box goes
    // over that one): a window a modal dialog blocks is not made the active one.
    if (QWidget* front = orv::ui::WindowNotBlocked(guarded.data())) {
      front->raise();
      front->activateWindow();
    }
    TDialogService::Instance().MessageBox(guarded.data(), text, caption, MB_OK | MB_ICONHAND);
  });
}

// Does nothing outside a catch block, where there is no current exception. The grab is released
// even when the exception turns out to be a user abort.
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

// Takes the exception as a pointer, so it also works after the catch block has ended or on another
// thread, as when TOperationThread catches on the worker and reports on the main thread. The owner
// matters only for an Exception; other types go to ShowDefault, which uses the active window.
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
