#include "platform/vcl/ThreadQt.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "platform/vcl/Thread.h"

namespace orv::vcl {

namespace {

// Lives on the main thread as a child of the application object; queued calls to it run the
// waiting methods there.
class TSyncDispatcher : public QObject {
 public:
  using QObject::QObject;
  ~TSyncDispatcher() override { RemoveSynchronizer(); }
};

TSyncDispatcher* gDispatcher = nullptr;  // main thread only

}  // namespace

void InstallQtSynchronizer() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || gDispatcher != nullptr) return;
  gDispatcher = new TSyncDispatcher(app);
  QObject::connect(gDispatcher, &QObject::destroyed, [] { gDispatcher = nullptr; });
  TSyncDispatcher* target = gDispatcher;
  // The hook runs under the synchronisation lock, which RemoveSynchronizer also takes before the
  // dispatcher is freed, so `target` is alive whenever it is called.
  InstallSynchronizer(std::this_thread::get_id(), [target] {
    QMetaObject::invokeMethod(target, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

}  // namespace orv::vcl

// Every application object gets the dispatcher as it is made, on its own thread, so workers
// always have a way to the main thread (message boxes, Synchronize) from the start.
static void InstallSynchronizerAtStartUp() { orv::vcl::InstallQtSynchronizer(); }
Q_COREAPP_STARTUP_FUNCTION(InstallSynchronizerAtStartUp)
