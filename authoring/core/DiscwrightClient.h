// A client of discwright's automation on the session bus (docs/automation/org.orv.Discwright.xml).
// The bus starts discwright when it is not running. Every call's answer is tested: an error
// answer raises EAutomationError with discwright's own text. Objects made through CreateObject
// are released when the session ends. Long calls wait with the event loop running, so the status
// texts of a writing job arrive while it runs.
#pragma once

#include "platform/vcl/Exception.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <QDBusPendingCall>

#include <functional>
#include <vector>

class EAutomationError : public Exception {
 public:
  using Exception::Exception;
};

namespace orv::authoring {

inline const QString kDiscwrightService = QStringLiteral("org.orv.Discwright");
inline const QString kDw = QStringLiteral("org.orv.Discwright.");

class TAutomationSession : public QObject {
  Q_OBJECT
 public:
  // Texts the server sends while a job runs go to onText (its kind and text).
  explicit TAutomationSession(std::function<void(const QString&)> onText = {});
  ~TAutomationSession() override;

  // "App" made for this session (the bus starts discwright when needed).
  QDBusObjectPath CreateApp();
  QVariant Get(const QDBusObjectPath& object, const QString& iface, const QString& property);
  QDBusObjectPath GetObject(const QDBusObjectPath& object, const QString& iface, const QString& property);
  // Property writes are sent without waiting; their answers are taken, in order, before the next
  // call that answers something (or Flush): the first error among them raises there, and nothing
  // further is called.
  void Set(const QDBusObjectPath& object, const QString& iface, const QString& property, const QVariant& value);
  void Flush();
  QVariant Call(const QDBusObjectPath& object, const QString& iface, const QString& method,
                const QVariantList& args = {});
  QDBusObjectPath CallObject(const QDBusObjectPath& object, const QString& iface, const QString& method,
                             const QVariantList& args = {});
  // The same call on several objects (or with several arguments), sent together: the objects
  // answered, in order; the first error raises once all have answered.
  struct TCallSpec {
    QDBusObjectPath Object;
    QVariantList Args;
  };
  std::vector<QDBusObjectPath> CallObjects(const QString& iface, const QString& method, const std::vector<TCallSpec>& calls);
  // A call that may take long (a writing job): waits with the event loop running, at most
  // timeoutMs. tick, when given, runs on this thread every 100 ms while the call waits.
  QVariant LongCall(const QDBusObjectPath& object, const QString& iface, const QString& method,
                    const QVariantList& args, int timeoutMs, const std::function<void()>& tick = {});
  // A call without arguments made while a long call waits (a cancel): it blocks without running
  // events; false when discwright answered an error or not at all.
  bool TryCall(const QDBusObjectPath& object, const QString& iface, const QString& method);
  // Tells a text of the session's own as discwright's status texts are told.
  void Say(const QString& text);
  // Follows a status display's texts (OnStatusText) until the session ends.
  void FollowStatusDisplay(const QDBusObjectPath& display);
  // Releases the objects this session was given (the server frees what a client holds).
  void ReleaseAll();

  // Time bounds: a call (the first starts discwright) and a writing job.
  static constexpr int kCallTimeoutMs = 60000;

 private slots:
  void OnStatusText(int kind, const QString& text);

 private:
  void Hold(const QDBusObjectPath& p);
  struct TPending;
  std::vector<TPending> FPending;
  QDBusConnection FBus;
  std::function<void(const QString&)> FOnText;
  std::vector<QDBusObjectPath> FMade;
  std::vector<QDBusObjectPath> FFollowed;
};

}  // namespace orv::authoring
