// A function queued to the thread of a QObject (QMetaObject::invokeMethod, Qt::QueuedConnection)
// with what Qt's event queue guarantees made visible to ThreadSanitizer.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <functional>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace orv::vcl {

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer, so the lock of Qt's event queue is invisible to it: what
// the posting thread wrote (the function's captures, the texts it hands over, the queued call
// itself) would look unsynchronised with the queued function that reads it. Here the call is an
// event made whole before the post, which releases a tag that the receiving side acquires before
// it touches the event: the order the queue gives.
namespace queued_call {
inline char gTag;
inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct TCallEvent : QEvent {
  TCallEvent(QObject* context, std::function<void()> fn) : QEvent(kType), Context(context), Fn(std::move(fn)) {}
  QPointer<QObject> Context;
  std::function<void()> Fn;
};

// Lives on the main thread; runs the calls queued to the main thread's objects.
struct TDispatcher : QObject {
  bool event(QEvent* e) override {
    __tsan_acquire(&gTag);   // before the event is read at all
    if (e->type() != kType) return QObject::event(e);
    auto* call = static_cast<TCallEvent*>(e);
    if (call->Context) call->Fn();
    return true;
  }
};

inline TDispatcher* MainDispatcher() {
  static TDispatcher* d = [] {
    auto* made = new TDispatcher;
    made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return d;
}
}  // namespace queued_call
#endif

// Runs fn on context's thread from its event loop, as QMetaObject::invokeMethod(context, fn,
// Qt::QueuedConnection) does (dropped when context is gone first).
template <class F>
void QueueCall(QObject* context, F&& fn) {
#if defined(__SANITIZE_THREAD__)
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && context != nullptr && context->thread() == app->thread()) {
    auto* call = new queued_call::TCallEvent(context, std::function<void()>(std::forward<F>(fn)));
    queued_call::TDispatcher* to = queued_call::MainDispatcher();
    __tsan_release(&queued_call::gTag);
    QCoreApplication::postEvent(to, call);
    return;
  }
#endif
  QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
}

}  // namespace orv::vcl
