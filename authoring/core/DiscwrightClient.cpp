/*
 * Drives discwright over the D-Bus session bus and turns its replies into values or
 * EAutomationError exceptions. Property writes are sent without waiting and queued in FPending;
 * reads and method calls that can throw first collect those answers through Flush, so a failed
 * write may surface from a later, unrelated call. Object paths received along the way are kept in
 * FMade until ReleaseAll gives them back, newest first. Status texts arrive as bus signals and go
 * to the callback given to the constructor.
 */
#include "authoring/core/DiscwrightClient.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <exception>

namespace orv::authoring {

// A property write whose answer is still owed. What is stored with it because the failure is
// thrown long after Set has returned and must still name the property.
struct TAutomationSession::TPending {
  QDBusPendingCall Call;
  QString What;
};

namespace {
const QString kAutomation = QStringLiteral("org.orv.Automation");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// Keeps only the last part of the interface name: "a.b.StatusDisplay" and "Text" give
// "StatusDisplay.Text". Without a dot lastIndexOf gives -1, so mid starts at 0 and the whole name
// stays.
QString Describe(const QString& iface, const QString& member) {
  return iface.mid(iface.lastIndexOf(QLatin1Char('.')) + 1) + QLatin1Char('.') + member;
}

// Properties.Get answers with a variant inside a variant; one layer is taken off here. Other
// values pass unchanged.
QVariant Unwrap(const QVariant& v) {
  if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) return v.value<QDBusVariant>().variant();
  return v;
}

// Only the first returned argument is used. A reply without arguments is a success and gives an
// invalid QVariant, as for a method that returns nothing.
QVariant Answer(const QDBusMessage& reply, const QString& what) {
  if (reply.type() == QDBusMessage::ErrorMessage) {
    QString text = reply.errorMessage();
    const bool unknown = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
    if (unknown || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Spawn.ExecFailed") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Spawn.ChildExited"))
      text = QStringLiteral("discwright could not be started over the session bus: ") + text;
    // The bus knows no discwright: its service file is not installed, and none runs.
    if (unknown)
      text += QStringLiteral(" (install discwright's D-Bus service with `cmake --install <build folder>`, or start "
                             "`discwright /Automation` in this session)");
    throw EAutomationError((what + QStringLiteral(": ") + text).toStdString());
  }
  // An invalid message is neither an error nor a reply; without this test it would pass for an
  // empty result.
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw EAutomationError((what + QStringLiteral(": no answer from discwright.")).toStdString());
  return reply.arguments().isEmpty() ? QVariant() : Unwrap(reply.arguments().first());
}

// A value of another type converts to an empty path, so a wrong type, a missing result and the "/"
// that stands for no object all end in the same exception.
QDBusObjectPath AsPath(const QVariant& v, const QString& what) {
  const QDBusObjectPath p = v.value<QDBusObjectPath>();
  if (p.path().isEmpty() || p.path() == QLatin1String("/"))
    throw EAutomationError((what + QStringLiteral(": discwright gave no object.")).toStdString());
  return p;
}
}  // namespace

TAutomationSession::TAutomationSession(std::function<void(const QString&)> onText)
    : FBus(QDBusConnection::sessionBus()), FOnText(std::move(onText)) {
  if (!FBus.isConnected())
    throw EAutomationError("There is no session bus to reach discwright: " + FBus.lastError().message().toStdString());
}

// No exception may leave a destructor, so the error of a write still owed its answer is lost here.
TAutomationSession::~TAutomationSession() {
  try {
    ReleaseAll();
  } catch (...) {
  }
}

// When this is the first object obtained, it sits at the bottom of FMade and is released last.
QDBusObjectPath TAutomationSession::CreateApp() {
  QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, QStringLiteral("/"), kAutomation,
                                                  QStringLiteral("CreateObject"));
  m << QStringLiteral("App");
  const QDBusObjectPath app = AsPath(Answer(FBus.call(m, QDBus::Block, kCallTimeoutMs), QStringLiteral("CreateObject")),
                                     QStringLiteral("CreateObject"));
  Hold(app);
  return app;
}

QVariant TAutomationSession::Get(const QDBusObjectPath& object, const QString& iface, const QString& property) {
  Flush();
  QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, object.path(), kProps, QStringLiteral("Get"));
  m << kDw + iface << property;
  return Answer(FBus.call(m, QDBus::Block, kCallTimeoutMs), Describe(iface, property));
}

QDBusObjectPath TAutomationSession::GetObject(const QDBusObjectPath& object, const QString& iface, const QString& property) {
  const QDBusObjectPath p = AsPath(Get(object, iface, property), Describe(iface, property));
  Hold(p);
  return p;
}

// Keeps a path once however often it is handed out, so ReleaseAll sends one Release for it. The
// first position counts for the release order.
void TAutomationSession::Hold(const QDBusObjectPath& p) {
  for (const auto& h : FMade)
    if (h.path() == p.path()) return;
  FMade.push_back(p);
}

void TAutomationSession::Set(const QDBusObjectPath& object, const QString& iface, const QString& property,
                             const QVariant& value) {
  QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, object.path(), kProps, QStringLiteral("Set"));
  // The Set method of the Properties interface expects a variant as its third argument; without
  // the QDBusVariant the value would be sent under its own type and not match.
  m << kDw + iface << property << QVariant::fromValue(QDBusVariant(value));
  FPending.push_back({FBus.asyncCall(m, kCallTimeoutMs), Describe(iface, property)});
}

void TAutomationSession::Flush() {
  std::vector<TPending> pending;
  // The list is emptied before anything can throw, so an error is reported once and the next call
  // starts clean.
  pending.swap(FPending);
  std::string failure;
  for (TPending& p : pending) {
    p.Call.waitForFinished();
    // The remaining answers are still waited for, but the first error wins: if the second and
    // third of three writes fail, all three are awaited and the second's error is thrown.
    if (!failure.empty()) continue;
    try {
      Answer(p.Call.reply(), p.What);
    } catch (const EAutomationError& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) throw EAutomationError(failure);
}

QVariant TAutomationSession::Call(const QDBusObjectPath& object, const QString& iface, const QString& method,
                                  const QVariantList& args) {
  Flush();
  QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, object.path(), kDw + iface, method);
  m.setArguments(args);
  return Answer(FBus.call(m, QDBus::Block, kCallTimeoutMs), Describe(iface, method));
}

QDBusObjectPath TAutomationSession::CallObject(const QDBusObjectPath& object, const QString& iface,
                                               const QString& method, const QVariantList& args) {
  const QDBusObjectPath p = AsPath(Call(object, iface, method, args), Describe(iface, method));
  Hold(p);
  return p;
}

// Sends all the calls before waiting for any answer, so their round trips overlap. Answers are
// collected in sending order, so on success result[i] belongs to calls[i]. After a failure the
// vector is lost, but paths already held are still released later.
std::vector<QDBusObjectPath> TAutomationSession::CallObjects(const QString& iface, const QString& method,
                                                             const std::vector<TCallSpec>& calls) {
  Flush();
  std::vector<QDBusPendingCall> pending;
  pending.reserve(calls.size());
  for (const TCallSpec& c : calls) {
    QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, c.Object.path(), kDw + iface, method);
    m.setArguments(c.Args);
    pending.push_back(FBus.asyncCall(m, kCallTimeoutMs));
  }
  std::vector<QDBusObjectPath> result;
  std::string failure;
  for (QDBusPendingCall& p : pending) {
    p.waitForFinished();
    if (!failure.empty()) continue;
    try {
      const QDBusObjectPath path = AsPath(Answer(p.reply(), Describe(iface, method)), Describe(iface, method));
      Hold(path);
      result.push_back(path);
    } catch (const EAutomationError& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) throw EAutomationError(failure);
  return result;
}

// Waits in an event loop instead of blocking, so status signals and timers are served during the
// call. Other code of this thread can therefore run, and even use this session, before it returns.
QVariant TAutomationSession::LongCall(const QDBusObjectPath& object, const QString& iface, const QString& method,
                                      const QVariantList& args, int timeoutMs, const std::function<void()>& tick) {
  Flush();
  QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, object.path(), kDw + iface, method);
  m.setArguments(args);
  QDBusPendingCallWatcher watcher(FBus.asyncCall(m, timeoutMs));
  QEventLoop loop;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
  QTimer ticks;
  if (tick) {
    ticks.setInterval(100);
    // Capturing the reference is enough, since the timer stops before this method returns.
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&tick] { tick(); });
    ticks.start();
  }
  // A call that has already finished needs no loop.
  if (!watcher.isFinished()) loop.exec();
  ticks.stop();
  return Answer(watcher.reply(), Describe(iface, method));
}

// Reports any failure as false instead of throwing. It does not flush, so errors of earlier writes
// stay queued for the next Flush.
bool TAutomationSession::TryCall(const QDBusObjectPath& object, const QString& iface, const QString& method) {
  const QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, object.path(), kDw + iface, method);
  return FBus.call(m, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void TAutomationSession::Say(const QString& text) {
  if (FOnText) FOnText(text);
}

void TAutomationSession::FollowStatusDisplay(const QDBusObjectPath& display) {
  // The slot is matched by its text at run time, so a change to the parameters of OnStatusText
  // must be repeated here and in ReleaseAll. Only displays that did connect are noted for
  // disconnecting.
  if (FBus.connect(kDiscwrightService, display.path(), kDw + QStringLiteral("StatusDisplay"),
                   QStringLiteral("OnStatusText"), this, SLOT(OnStatusText(int, QString))))
    FFollowed.push_back(display);
}

void TAutomationSession::OnStatusText(int, const QString& text) {
  if (FOnText) FOnText(text);
}

void TAutomationSession::ReleaseAll() {
  // Answers still owed are taken first (an error among them is the caller's to hear, unless the
  // session is being given up after an error already).
  try {
    Flush();
  } catch (...) {
    // The count covers only other exceptions still unwinding, as the one caught here no longer
    // counts. A rethrow leaves before any release, with FMade intact and FPending empty.
    if (!std::uncaught_exceptions()) throw;
  }
  for (const auto& d : FFollowed)
    FBus.disconnect(kDiscwrightService, d.path(), kDw + QStringLiteral("StatusDisplay"), QStringLiteral("OnStatusText"),
                    this, SLOT(OnStatusText(int, QString)));
  FFollowed.clear();
  // Newest first, so an object obtained through another goes before it: App, A, B are released as
  // B, A, App.
  while (!FMade.empty()) {
    const QDBusObjectPath p = FMade.back();
    FMade.pop_back();
    QDBusMessage m = QDBusMessage::createMethodCall(kDiscwrightService, QStringLiteral("/"), kAutomation,
                                                    QStringLiteral("Release"));
    m << QVariant::fromValue(p);
    // The answer is not examined, so one failed release does not keep the others from being sent.
    FBus.call(m, QDBus::Block, kCallTimeoutMs);
  }
}

}  // namespace orv::authoring
