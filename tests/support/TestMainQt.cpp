// The main of test programs with a QApplication (on the offscreen platform): the application
// object with the dialog service's windows, and the event runner that RunEventsUntil turns on its thread.
#include <QApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "base/ui/DialogWindows.h"

namespace orv::test {
int RunTestMain(int argc, char** argv, const std::function<std::shared_ptr<void>(int&, char**)>& startApplication);
void SetEventRunner(bool (*run)(std::chrono::milliseconds slice));
}  // namespace orv::test

namespace {

// One slice of RunEventsUntil on the application's thread: handles what is pending, then sleeps
// until the next event arrives or the slice ends (a timer of its own is that event), so a wait
// ends as soon as the event it waits for has been handled.
bool RunQtEvents(std::chrono::milliseconds slice) {
  if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
    return false;
  QTimer tick;
  tick.setSingleShot(true);
  tick.start(slice);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // What deleteLater() left for the loop: a wait inside a test runs below the loop level that
  // would otherwise delete it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return orv::test::RunTestMain(argc, argv, [](int& count, char** args) -> std::shared_ptr<void> {
    auto app = std::make_shared<QApplication>(count, args);
    orv::test::SetEventRunner(RunQtEvents);
    // As in the program: what the dialog service asks is shown in windows (unless scripted).
    orv::dialogs::InstallDialogWindows();
    return app;
  });
}
