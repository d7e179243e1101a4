/*
 * Serves Qt objects on D-Bus by reading their meta-object data, with one server answering for the
 * whole tree below "/". HandleMessage finds the object by its path, and CallMember or PropertyCall
 * runs the member under a per-thread call context, through which it can learn its caller, fail or
 * delay its reply. Objects handed to clients live by hold counts kept per client and go when the
 * last hold is released or its client leaves the bus. TClientCallback covers the other direction,
 * calls from here to a client. EndWhenIdle ends the program once nothing is held or running for a
 * grace period.
 */
#include "platform/automation/Automation.h"

#include "platform/vcl/Exception.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMetaMethod>
#include <QMetaProperty>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <stdexcept>

namespace orv::automation {

namespace {

// The call being served on this thread, null outside one. It points to a context on the stack of
// CallMember or PropertyCall, so the pointer must not be kept after the member returns.
thread_local TCallContext* gCurrentCall = nullptr;

// Puts the previous context back on leaving, also when an exception passes. If a member serves
// another call before it returns, the outer call finds its own context again.
struct TCallScope {
  explicit TCallScope(TCallContext* call) : FOld(gCurrentCall) { gCurrentCall = call; }
  ~TCallScope() { gCurrentCall = FOld; }
  TCallContext* FOld;
};

const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPeer = QStringLiteral("org.freedesktop.DBus.Peer");

// The interface named by the class level that declares method/property index I (its own
// "D-Bus Interface" class info), or "" when that level names none.
QString InterfaceOfLevel(const QMetaObject* level) {
  // Starting at the offset skips inherited class infos. Otherwise a level without a name of its
  // own would seem to carry the one of its base.
  for (int i = level->classInfoOffset(); i < level->classInfoCount(); ++i)
    if (qstrcmp(level->classInfo(i).name(), "D-Bus Interface") == 0) return QString::fromLatin1(level->classInfo(i).value());
  return {};
}

// The interface a level names as this server serves it ("" when it names none).
QString ServedOfLevel(const QMetaObject* level, const TInterfaceNaming* naming) {
  // A null naming leaves the declared name as it is. An empty name is not passed to Served, so ""
  // keeps its meaning of a level that names no interface.
  const QString iface = InterfaceOfLevel(level);
  return naming && !iface.isEmpty() ? naming->Served(iface) : iface;
}

// Method indexes run through the whole inheritance chain, so an index below a level's offset
// belongs to a base. With offsets 5 for the base and 12 for the derived class, index 7 is the
// base's and index 12 the derived class's own.
const QMetaObject* LevelOfMethod(const QMetaObject* meta, int index) {
  while (meta && index < meta->methodOffset()) meta = meta->superClass();
  return meta;
}

// Properties are numbered apart from methods and have their own offsets, so LevelOfMethod cannot
// stand in for this.
const QMetaObject* LevelOfProperty(const QMetaObject* meta, int index) {
  while (meta && index < meta->propertyOffset()) meta = meta->superClass();
  return meta;
}

bool Exported(const QMetaMethod& m) {
  // Signals need no mark to be described, while a slot must be both public and scriptable. Plain
  // invokable methods are of neither kind and stay unexported.
  if (m.methodType() == QMetaMethod::Signal) return true;
  return m.methodType() == QMetaMethod::Slot && (m.attributes() & QMetaMethod::Scriptable) && m.access() == QMetaMethod::Public;
}

QString Escape(const QString& s) { return s.toHtmlEscaped(); }

// The levels of a class, the base first.
std::vector<const QMetaObject*> Levels(const QMetaObject* meta) {
  std::vector<const QMetaObject*> levels;
  for (const QMetaObject* m = meta; m; m = m->superClass()) levels.insert(levels.begin(), m);
  return levels;
}

// Opens the document and its root node; whoever starts with it must append the closing node tag,
// as DescriptionXml and Introspect do.
constexpr char kNodeHeader[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";

QDBusMessage ErrorReply(const QDBusMessage& m, const QString& name, const QString& text) {
  return m.createErrorReply(name, text);
}

// A D-Bus value for the property system or a parameter of type T (false when it does not fit).
bool ConvertIn(const QVariant& in, QMetaType type, QVariant& out) {
  QVariant v = in;
  // Properties.Set carries its value inside a D-Bus variant, so one wrapping is taken off before
  // the types are compared.
  if (v.metaType() == QMetaType::fromType<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  // The types must be equal and nothing is converted: an int sent for a double property is
  // refused, and out stays untouched.
  if (v.metaType() == type) {
    out = v;
    return true;
  }
  return false;
}

}  // namespace

QString TInterfaceNaming::Served(const QString& iface) const {
  // Swaps a leading From for To. With From "a.b" and To "c.d", "a.b.Player" is served as
  // "c.d.Player"; names that do not start with From pass unchanged.
  if (From.isEmpty() || !iface.startsWith(From)) return iface;
  return To + iface.mid(From.size());
}

bool TInterfaceNaming::IsHidden(const QString& servedInterface, const QByteArray& member) const {
  if (Hidden.isEmpty()) return false;
  // Entries of Hidden have the form of the interface's last part, a dot and the member. The member
  // Quit of "c.d.Player" is looked up as "Player.Quit", so the entry has to use the served name,
  // not the declared one.
  return Hidden.contains(servedInterface.section(QLatin1Char('.'), -1) + QLatin1Char('.') + QString::fromLatin1(member));
}

int VersionValue(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() != 4) return -1;
  long long value = 0;
  const int shifts[4] = {24, 16, 8, 0};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    const long long part = parts[i].toLongLong(&ok);
    if (!ok || part < 0 || part > 0xFFFF) return -1;
    value += part << shifts[i];
  }
  // The step through 32 unsigned bits lets a first part of 128 or more come out as a negative int
  // with the same bits.
  return static_cast<int>(static_cast<std::uint32_t>(value));
}

// Lets the environment replace the default grace period. An unset or empty variable keeps the
// default silently; text that is no number or lies outside 100 to 600000 keeps it too, but says so
// on stderr under the given program name.
int AutomationGraceMs(const char* program) {
  const QByteArray text = qgetenv("ORV_AUTOMATION_GRACE_MS");
  bool ok = false;
  const int ms = text.toInt(&ok);
  if (text.isEmpty()) return kAutomationGraceMs;
  if (!ok || ms < 100 || ms > 600000) {
    std::fprintf(stderr, "%s: ORV_AUTOMATION_GRACE_MS=%s is not 100 to 600000 ms; %d ms are kept\n", program,
                 text.constData(), kAutomationGraceMs);
    return kAutomationGraceMs;
  }
  return ms;
}

TCallContext* CurrentCall() { return gCurrentCall; }

// Empty outside a call. WatchClient ignores an empty name, so a hold taken under it does not end
// by a client leaving the bus.
QString CallerName() { return gCurrentCall ? gCurrentCall->Message.service() : QString(); }

// Rethrows the exception in flight to learn its type, so it may be called only while one is being
// handled; without one, the bare throw ends the program.
QString CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

// Always leaves by an exception. HandOut counts on that: the line after its call would use a null
// server.
void Refuse(const QString& text) { throw Exception(text.toStdString()); }

// Both bounds are allowed values. For the member Volume, value 11, bounds 1 and 10 and the meaning
// "percent", the text is "Volume: the value 11 is outside 1 to 10 (percent)."; without a meaning
// the brackets are left out.
void RefuseOutsideRange(const char* member, long long value, long long low, long long high, const QString& meaning) {
  if (value >= low && value <= high) return;
  Refuse(QStringLiteral("%1: the value %2 is outside %3 to %4%5.")
             .arg(QString::fromLatin1(member))
             .arg(value)
             .arg(low)
             .arg(high)
             .arg(meaning.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(meaning)));
}

// --- delayed replies -----------------------------------------------------------------------------

TDelayedReply TDelayedReply::Begin() {
  TDelayedReply r;
  TCallContext* call = CurrentCall();
  // Outside a call there is nothing to answer. The returned reply has no state, and Finish and
  // Fail then do nothing.
  if (!call) return r;
  // This mark makes CallMember return an invalid message, which HandleMessage takes as the sign to
  // send nothing now.
  call->Delayed = true;
  // The state keeps its own connection and message, because the call context is gone once the
  // member returns. Copies of the reply share the state, and with it the right to answer once.
  r.FState = std::make_shared<TState>();
  r.FState->Connection = call->Connection;
  r.FState->Message = call->Message;
  r.FState->Valid = true;
  return r;
}

void TDelayedReply::Finish(const QVariantList& values) {
  if (!FState) return;
  std::lock_guard<std::mutex> l(FState->Lock);
  if (!FState->Valid) return;
  // Cleared under the lock before sending, so of several calls to Finish and Fail, even from
  // different threads, the first one answers and the others do nothing.
  FState->Valid = false;
  FState->Connection.send(FState->Message.createReply(values));
}

// The error counterpart of Finish. It uses up the same single answer, so failing after a finished
// reply sends nothing.
void TDelayedReply::Fail(const QString& text) {
  if (!FState) return;
  std::lock_guard<std::mutex> l(FState->Lock);
  if (!FState->Valid) return;
  FState->Valid = false;
  FState->Connection.send(FState->Message.createErrorReply(QString::fromLatin1(kErrorName), text));
}

// --- client callbacks ----------------------------------------------------------------------------

TClientCallback::TResult TClientCallback::Failure(const QDBusMessage& reply) const {
  // Sorts a failed call into three outcomes: the client is gone, it is there but did not answer,
  // or it answered with an error of its own, in which case just Error is set.
  TResult r;
  const QString name = reply.errorName();
  r.Error = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
  const QDBusError::ErrorType type = QDBusError(reply).type();
  if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject || type == QDBusError::Disconnected ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
    // A client that left the bus, or withdrew its object, is no longer asked.
    r.ClientGone = true;
    return r;
  }
  if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut) {
    // The bus gives NoReply both when the client left while it was asked and when the time ran
    // out: the bus itself says which.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    // Asks the bus whether the client's name still has an owner, waiting at most 5 seconds.
    ask << FService;
    const QDBusMessage owner = FBus.call(ask, QDBus::Block, 5000);
    const bool there = owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool();
    // Only a proper answer of "no owner" counts as a departure. If the question itself fails,
    // nothing is known about the client, and it is reported as not answering.
    if (!there && owner.type() == QDBusMessage::ReplyMessage) {
      r.ClientGone = true;
      r.Error = QStringLiteral("The client left the bus.");
    } else {
      r.NoAnswer = true;
      r.Error = QStringLiteral("The client did not answer.");
    }
  }
  return r;
}

// Blocks the calling thread until the client answers or timeoutMs has passed. After a timeout,
// Failure may ask the bus as well, which can add up to 5 seconds.
TClientCallback::TResult TClientCallback::Call(const QString& method, const QVariantList& args, int timeoutMs) const {
  TResult r;
  if (!IsValid()) {
    r.ClientGone = true;
    return r;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(FService, FPath, FInterface, method);
  call.setArguments(args);
  const QDBusMessage reply = FBus.call(call, QDBus::Block, timeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    r.Ok = true;
    r.Values = reply.arguments();
    return r;
  }
  return Failure(reply);
}

void TClientCallback::Answered(const QDBusMessage& reply) const {
  const bool failed = reply.type() != QDBusMessage::ReplyMessage;
  // Worked out before the lock is taken, since Failure may wait for the bus. Under the lock, that
  // wait would also hold up Post, Trouble and Unanswered.
  const TResult r = failed ? Failure(reply) : TResult{};
  std::lock_guard<std::mutex> l(FPosted->Lock);
  --FPosted->Unanswered;
  // The first trouble stays as it is; later failures just lower the count. An error the client
  // itself returned is no trouble: it is noted once in FirstError, and reports go on.
  if (!failed || !FPosted->Trouble.isEmpty()) return;
  if (r.ClientGone)
    FPosted->Trouble = QStringLiteral("it left the bus");
  else if (r.NoAnswer)
    FPosted->Trouble = QStringLiteral("it did not answer a report in time");
  else if (FPosted->FirstError.isEmpty())
    FPosted->FirstError = r.Error;
}

// Sends a report without waiting for its answer. True means it was sent, not that the client
// accepted it. False means the callback is invalid, an earlier report met trouble, or
// maxUnanswered reports are still open; with a limit of 2, the third is refused until one of the
// others is answered.
bool TClientCallback::Post(const QString& method, const QVariantList& args, int timeoutMs, int maxUnanswered) const {
  if (!IsValid()) return false;
  {
    std::lock_guard<std::mutex> l(FPosted->Lock);
    if (!FPosted->Trouble.isEmpty() || FPosted->Unanswered >= maxUnanswered) return false;
    // Counted in the same locked step as the check and before sending. Two threads therefore
    // cannot both take the last free place, and an answer cannot lower the count before it was
    // raised.
    ++FPosted->Unanswered;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(FService, FPath, FInterface, method);
  call.setArguments(args);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // No event loop to take the answers: the report waits for its own.
    Answered(FBus.call(call, QDBus::Block, timeoutMs));
    return true;
  }
  const QDBusPendingCall pending = FBus.asyncCall(call, timeoutMs);
  // The watcher's handler runs after Post has returned, when this object may be gone, so it works
  // on a copy; the copy's FPosted leads to the same counters.
  const TClientCallback self = *this;
  // The answer is watched on the main thread, whose loop runs while any job does.
  QMetaObject::invokeMethod(
      app,
      [self, pending] {
        // Made inside the queued call so that the watcher belongs to the main thread and its
        // signal is delivered by that loop. It is freed with deleteLater because it is still
        // emitting when the handler runs.
        auto* watcher = new QDBusPendingCallWatcher(pending);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [self](QDBusPendingCallWatcher* w) {
          self.Answered(w->reply());
          w->deleteLater();
        });
      },
      Qt::QueuedConnection);
  return true;
}

// Empty as long as reports can be sent. Once it holds a text, Post refuses further reports through
// the same FPosted.
QString TClientCallback::Trouble() const {
  if (!FPosted) return IsValid() ? QString() : QStringLiteral("it is not on the bus");
  std::lock_guard<std::mutex> l(FPosted->Lock);
  return FPosted->Trouble;
}

int TClientCallback::Unanswered() const {
  if (!FPosted) return 0;
  std::lock_guard<std::mutex> l(FPosted->Lock);
  return FPosted->Unanswered;
}

// Hands out the client's first error a single time: ErrorTold makes later calls return an empty
// text, so a caller may ask after each report without repeating the note.
QString TClientCallback::TakeErrorNote() const {
  if (!FPosted) return {};
  std::lock_guard<std::mutex> l(FPosted->Lock);
  if (FPosted->ErrorTold || FPosted->FirstError.isEmpty()) return {};
  FPosted->ErrorTold = true;
  return FPosted->FirstError;
}

// --- objects -------------------------------------------------------------------------------------

void TAutomationObject::SetExport(TAutomationServer* server, const QString& path) {
  // Emit reads the pair under the same lock, so it cannot see a new server together with an old
  // path. A null server with an empty path withdraws the object.
  std::lock_guard<std::mutex> l(FExportLock);
  FServer = server;
  FPath = path;
}

void TAutomationObject::Emit(const char* name, const QVariantList& args) {
  TAutomationServer* server = nullptr;
  QString path;
  {
    // Just the copying is locked; looking up the signal and sending it happen after the lock is
    // released.
    std::lock_guard<std::mutex> l(FExportLock);
    server = FServer;
    path = FPath;
  }
  // An object that is not exported, or no longer, drops its signals silently.
  if (!server || path.isEmpty()) return;
  const QMetaObject* meta = metaObject();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod m = meta->method(i);
    // The name has to be a signal declared by the object's class or a base, and the first match is
    // taken. A name that is none ends in the logic_error below, though not while the object is
    // unexported.
    if (m.methodType() != QMetaMethod::Signal || m.name() != name) continue;
    // The signal goes out under the interface of the class that declares it, renamed as served,
    // and not under that of the object's most derived class.
    QDBusMessage signal =
        QDBusMessage::createSignal(path, ServedOfLevel(LevelOfMethod(meta, i), &server->Naming()), QString::fromLatin1(name));
    signal.setArguments(args);
    server->Bus().send(signal);
    return;
  }
  throw std::logic_error(std::string("no signal ") + name);
}

TServerRoot::TServerRoot(TAutomationServer* server) : TAutomationObject(server), FOwner(server) {}

QDBusObjectPath TServerRoot::CreateObject(const QString& className) {
  return Guard([&] {
    auto it = FOwner->FFactories.find(className);
    // An unknown class name is an ordinary client mistake and is answered with an error text that
    // names it.
    if (it == FOwner->FFactories.end())
      throw std::runtime_error(QStringLiteral("The class \"%1\" cannot be created.").arg(className).toStdString());
    TAutomationObject* object = (*it)();
    if (!object) throw std::runtime_error("The object could not be created.");
    // The new object starts with one hold for the caller. The final true makes it a counted one,
    // so dropping the last such object emits LastObjectReleased.
    return QDBusObjectPath(FOwner->AddHeld(object, FOwner->NewPath(className), CallerName(), true));
  });
}

void TServerRoot::Release(const QDBusObjectPath& path) {
  Guard([&] {
    // Takes back one hold of the calling client. A client cannot release what just another client
    // holds; that gives the same error as an unknown path.
    if (!FOwner->Release(path.path(), CallerName()))
      throw std::runtime_error(QStringLiteral("The object \"%1\" is not held by this client.").arg(path.path()).toStdString());
  });
}

// Takes over the object in every outcome: it is deleted here when the owner is not served, deleted
// by AddHeld when the path cannot be exported, and otherwise kept by the server with a first hold
// for the caller. The caller must not delete it.
QDBusObjectPath HandOut(TAutomationObject* owner, TAutomationObject* object, const char* kind) {
  TAutomationServer* server = owner->Server();
  if (!server) {
    delete object;
    Refuse(QStringLiteral("The object is not served."));
  }
  return QDBusObjectPath(server->AddHeld(object, server->NewPath(QString::fromLatin1(kind)), CallerName()));
}

// --- the server ----------------------------------------------------------------------------------

class TAutomationServer::TDispatcher : public QDBusVirtualObject {
 public:
  explicit TDispatcher(TAutomationServer* server) : FServer(server) {}
  // Empty because HandleMessage answers Introspect calls itself, with the XML built from the
  // exported objects.
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    return FServer->HandleMessage(message, connection);
  }

 private:
  TAutomationServer* FServer;
};

// Sets up the root object and the client watch, but puts nothing on the bus; that is left to
// Start. Objects can therefore be exported and classes registered before a client can call.
TAutomationServer::TAutomationServer(QDBusConnection bus, QString service)
    : FBus(std::move(bus)), FService(std::move(service)) {
  FDispatcher = std::make_unique<TDispatcher>(this);
  FRoot = new TServerRoot(this);
  Export(FRoot, QStringLiteral("/"));
  FWatcher = new QDBusServiceWatcher(this);
  FWatcher->setConnection(FBus);
  FWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &TAutomationServer::ClientLeft);
}

TAutomationServer::~TAutomationServer() {
  // FStarted is set only after a complete Start, so a server that never got the name does not
  // withdraw anything here.
  if (FStarted) {
    FBus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    FBus.unregisterService(FService);
  }
  const auto held = FHeld;
  // Emptied before the objects are deleted, so a Release coming from a destructor finds no entry
  // and cannot disturb the loop, which runs over the copy.
  FHeld.clear();
  for (const THeld& h : held) delete h.Object.data();
  // Exported objects that are still alive, the root among them, forget the server, so a later Emit
  // does nothing instead of using a destroyed server.
  for (auto& o : FExported)
    if (o) o->SetExport(nullptr, QString());
}

bool TAutomationServer::Start() {
  if (!FBus.isConnected()) {
    FError = FBus.lastError().message().isEmpty() ? QStringLiteral("The session bus is not available.")
                                                  : FBus.lastError().message();
    return false;
  }
  // The tree is registered before the name is requested, so a client that sees the name appear can
  // already reach the objects.
  if (!FBus.registerVirtualObject(QStringLiteral("/"), FDispatcher.get(), QDBusConnection::SubPath)) {
    FError = QStringLiteral("The object tree could not be registered.");
    return false;
  }
  // The name is never taken from another owner: a second server stays out of the way.
  const auto reply = FBus.interface()->registerService(FService, QDBusConnectionInterface::DontQueueService,
                                                       QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    FError = reply.isValid() ? QStringLiteral("The bus name %1 is owned by another program.").arg(FService)
                             : reply.error().message();
    // Undoes the registration of the tree, so a failed Start leaves nothing behind on the
    // connection.
    FBus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    return false;
  }
  FStarted = true;
  return true;
}

// Registering a class name again replaces its factory. The names are matched exactly by
// CreateObject.
void TAutomationServer::RegisterClass(const QString& className, TFactory factory) {
  FFactories.insert(className, std::move(factory));
}

QString TAutomationServer::NewPath(const QString& kind) {
  // Each kind has its own counter, which starts at 1 and never goes back: "/Timer/1", "/Timer/2",
  // then "/Clock/1". A path from here is thus not given out again after its object went, and an
  // old client reference cannot meet a new object.
  return QStringLiteral("/%1/%2").arg(kind).arg(++FPathCounters[kind]);
}

void TAutomationServer::Export(TAutomationObject* object, const QString& path) {
  // The stored pointer turns null when its object is destroyed, so the path of a dead object may
  // be used again, while a living one raises an error.
  if (FExported.value(path))
    throw std::runtime_error(QStringLiteral("The object %1 exists already.").arg(path).toStdString());
  FExported.insert(path, object);
  object->SetExport(this, path);
}

void TAutomationServer::Unexport(const QString& path) {
  // The entry leaves the table first, and the object is told only if it still exists.
  QPointer<TAutomationObject> o = FExported.take(path);
  if (o) o->SetExport(nullptr, QString());
}

TAutomationObject* TAutomationServer::ObjectAt(const QString& path) const { return FExported.value(path).data(); }

QString TAutomationServer::AddHeld(TAutomationObject* object, const QString& path, const QString& client, bool counted) {
  try {
    Export(object, path);
  } catch (...) {
    // Ownership passed to the server with the call, so the object is freed here when its path
    // cannot be exported, and the error goes on to the caller.
    delete object;
    throw;
  }
  THeld& held = FHeld[path];
  held.Object = object;
  held.Counted = counted;
  // Raised once per counted object, however many holds it gets; DropHeld lowers it once in turn.
  if (counted) ++FCounted;
  Hold(path, client);
  return path;
}

void TAutomationServer::Hold(const QString& path, const QString& client) {
  auto it = FHeld.find(path);
  if (it == FHeld.end()) return;
  // Holds add up per client, so each one needs its own Release. An unknown path is ignored.
  ++it->Holds[client];
  WatchClient(client);
}

bool TAutomationServer::Release(const QString& path, const QString& client) {
  auto it = FHeld.find(path);
  if (it == FHeld.end()) return false;
  auto h = it->Holds.find(client);
  if (h == it->Holds.end()) return false;
  // With two holds by client A and one by B, the first release by A leaves 1 and 1, the second
  // removes A's entry, and the object lives on until B releases it or leaves.
  if (--*h == 0) it->Holds.erase(h);
  if (it->Holds.isEmpty()) DropHeld(path);
  return true;
}

// The sum over the clients: two holds by one and one by another give 3. A path that is not held
// gives 0.
int TAutomationServer::HoldCount(const QString& path) const {
  auto it = FHeld.find(path);
  if (it == FHeld.end()) return 0;
  int n = 0;
  for (int c : it->Holds) n += c;
  return n;
}

void TAutomationServer::DropHeld(const QString& path) {
  auto it = FHeld.find(path);
  if (it == FHeld.end()) return;
  QPointer<TAutomationObject> object = it->Object;
  // Read before the erase, which invalidates the iterator. The entry and the export go before the
  // object does, so no new call can reach it by this path.
  const bool counted = it->Counted;
  FHeld.erase(it);
  Unexport(path);
  // Later, so that a member of the object itself may release it.
  if (object) object->deleteLater();
  // The grace period starts anew with each dropped object, which gives a client time to ask for
  // the next one.
  FLastActivity.start();
  if (counted && --FCounted == 0) emit LastObjectReleased();
}

// Runs end once the program has been idle long enough. Idle means that no object is held and busy,
// if given, returns false. It needs a running event loop, since a timer does the looking.
void TAutomationServer::EndWhenIdle(std::function<bool()> busy, int graceMs, int firstGraceMs, std::function<void()> end) {
  // A second call replaces the first check, so two timers cannot both call end.
  delete FIdleCheck;
  FIdleCheck = new QTimer(this);
  // Looks four times per grace period, but at intervals of 10 to 200 ms: a grace of 100 ms gives
  // 25 ms, one of 10000 ms gives 200 ms.
  FIdleCheck->setInterval(std::min(200, std::max(graceMs / 4, 10)));
  if (!FLastActivity.isValid()) FLastActivity.start();
  QObject::connect(FIdleCheck, &QTimer::timeout, this,
                   [this, busy = std::move(busy), graceMs, firstGraceMs, end = std::move(end), wasBusy = false,
                    busGoneSaid = false]() mutable {
                     // The session bus has gone (its session ended): no client can call again, and
                     // the clients holding objects went with it. A running job ends first.
                     if (!FBus.isConnected()) {
                       const bool jobRuns = busy && busy();
                       // Said once, although this branch may be reached at many ticks while the
                       // job is finishing.
                       if (!busGoneSaid)
                         std::fprintf(stderr, "%s: the session bus has gone; the program ends%s\n",
                                      qPrintable(QCoreApplication::applicationName()),
                                      jobRuns ? " when the running job has ended" : "");
                       busGoneSaid = true;
                       if (jobRuns) return;
                       FIdleCheck->stop();
                       end();
                       return;
                     }
                     // The grace period counts from the first look that finds the program idle.
                     if (!FHeld.isEmpty() || (busy && busy())) {
                       wasBusy = true;
                       return;
                     }
                     // A job's end is not reported as activity, so the first idle tick after a
                     // busy one restarts the clock. Without it, a job longer than the grace period
                     // would be followed by the end at once.
                     if (wasBusy) {
                       wasBusy = false;
                       FLastActivity.start();
                       return;
                     }
                     // Until a first call has been accepted, firstGraceMs applies, so a freshly
                     // started program can wait for its first client by another measure than
                     // between calls.
                     if (FLastActivity.elapsed() < (FClientCame ? graceMs : firstGraceMs)) return;
                     // Stopped before end is called, so a later tick cannot call it a second time.
                     FIdleCheck->stop();
                     end();
                   });
  FIdleCheck->start();
}

void TAutomationServer::WatchClient(const QString& client) {
  // One watch per client is enough, however many objects it holds. ClientLeft takes the name out
  // again.
  if (client.isEmpty() || FWatched.count(client)) return;
  FWatched.insert(client);
  FWatcher->addWatchedService(client);
  // A client that left before the watch began is dropped at once.
  if (FBus.isConnected() && !FBus.interface()->isServiceRegistered(client).value())
    QMetaObject::invokeMethod(this, [this, client] { ClientLeft(client); }, Qt::QueuedConnection);
}

void TAutomationServer::ClientLeft(const QString& client) {
  // A departure can be reported twice, by the watcher and by the queued check in WatchClient; the
  // second report finds the name gone and does nothing.
  if (!FWatched.count(client)) return;
  FWatched.erase(client);
  FCallerUids.remove(client);
  FWatcher->removeWatchedService(client);
  // Paths are collected first, because DropHeld erases from FHeld and would break the iteration.
  QStringList dropped;
  for (auto it = FHeld.begin(); it != FHeld.end(); ++it) {
    it->Holds.remove(client);
    if (it->Holds.isEmpty()) dropped << it.key();
  }
  for (const QString& path : dropped) DropHeld(path);
  // Emitted after the drops, so a listener already sees the objects of this client released.
  emit ClientGone(client);
}

// --- dispatch ------------------------------------------------------------------------------------

QString TAutomationServer::DBusType(QMetaType type) {
  // Gives the D-Bus signature of a type, so that an int and a string parameter together make "is".
  // A type not listed gives an empty text; a new parameter or property type must be added here
  // before calls and descriptions can use it.
  switch (type.id()) {
    case QMetaType::Bool: return QStringLiteral("b");
    case QMetaType::UChar: return QStringLiteral("y");
    case QMetaType::Short: return QStringLiteral("n");
    case QMetaType::UShort: return QStringLiteral("q");
    case QMetaType::Int: return QStringLiteral("i");
    case QMetaType::UInt: return QStringLiteral("u");
    case QMetaType::LongLong: return QStringLiteral("x");
    case QMetaType::ULongLong: return QStringLiteral("t");
    case QMetaType::Double: return QStringLiteral("d");
    case QMetaType::QString: return QStringLiteral("s");
    case QMetaType::QStringList: return QStringLiteral("as");
    case QMetaType::QByteArray: return QStringLiteral("ay");
    default: break;
  }
  if (type == QMetaType::fromType<QDBusObjectPath>()) return QStringLiteral("o");
  if (type == QMetaType::fromType<QDBusVariant>()) return QStringLiteral("v");
  return {};
}

bool TAutomationServer::IsOutParameter(const QMetaMethod& m, int index) {
  // A reference that is not const: the method fills it, the caller receives it.
  const QByteArray type = m.parameterTypes().value(index);
  // "QString&" is an out parameter, "const QString&" and "QString" are not.
  return type.endsWith('&') && !type.startsWith("const ");
}

QMetaType TAutomationServer::ParameterType(const QMetaMethod& m, int index) {
  QByteArray type = m.parameterTypes().value(index);
  if (!IsOutParameter(m, index)) return m.parameterMetaType(index);
  // The reference sign is cut off and the bare type looked up by name, "QString&" as "QString".
  // The type has to be known to Qt's meta-type system under that name, or the result is invalid.
  type.chop(1);
  return QMetaType::fromName(type);
}

// Describes the members declared by one class level, without those of its bases. A level that
// names no interface gives an empty text.
QString TAutomationServer::LevelXml(const QMetaObject& levelMeta, const TInterfaceNaming* naming) {
  const QMetaObject* level = &levelMeta;
  const QString iface = ServedOfLevel(level, naming);
  if (iface.isEmpty()) return {};
  auto hidden = [&](const QByteArray& member) { return naming && naming->IsHidden(iface, member); };
  QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(Escape(iface));
  for (int i = level->propertyOffset(); i < level->propertyCount(); ++i) {
    const QMetaProperty p = level->property(i);
    if (!p.isScriptable() || hidden(p.name())) continue;
    xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
               .arg(QString::fromLatin1(p.name()), DBusType(p.metaType()),
                    p.isWritable() ? QStringLiteral("readwrite") : QStringLiteral("read"));
  }
  for (int i = level->methodOffset(); i < level->methodCount(); ++i) {
    const QMetaMethod m = level->method(i);
    if (!Exported(m) || hidden(m.name())) continue;
    const bool signal = m.methodType() == QMetaMethod::Signal;
    const QString tag = signal ? QStringLiteral("signal") : QStringLiteral("method");
    xml += QStringLiteral("    <%1 name=\"%2\">\n").arg(tag, QString::fromLatin1(m.name()));
    const auto names = m.parameterNames();
    for (int a = 0; a < m.parameterCount(); ++a) {
      // Arguments are listed as in parameters, then the result, then out parameters. CallMember
      // builds its answer in the same order, so the two must change together. Signal arguments
      // carry no direction.
      if (!signal && IsOutParameter(m, a)) continue;
      xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\"%3/>\n")
                 .arg(QString::fromLatin1(names.value(a)), DBusType(ParameterType(m, a)),
                      signal ? QString() : QStringLiteral(" direction=\"in\""));
    }
    if (!signal && m.returnMetaType().id() != QMetaType::Void)
      xml += QStringLiteral("      <arg name=\"result\" type=\"%1\" direction=\"out\"/>\n").arg(DBusType(m.returnMetaType()));
    for (int a = 0; a < m.parameterCount() && !signal; ++a) {
      if (!IsOutParameter(m, a)) continue;
      xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n")
                 .arg(QString::fromLatin1(names.value(a)), DBusType(ParameterType(m, a)));
    }
    xml += QStringLiteral("    </%1>\n").arg(tag);
  }
  xml += QStringLiteral("  </interface>\n");
  return xml;
}

QString TAutomationServer::InterfaceXml(const QMetaObject& meta, const TInterfaceNaming* naming) {
  QString xml;
  for (const QMetaObject* level : Levels(&meta)) xml += LevelXml(*level, naming);
  return xml;
}

QString TAutomationServer::DescriptionXml(const std::vector<const QMetaObject*>& classes, const TInterfaceNaming* naming) {
  QString xml = QString::fromLatin1(kNodeHeader);
  QStringList seen;
  for (const QMetaObject* meta : classes) {
    for (const QMetaObject* level : Levels(meta)) {
      const QString iface = ServedOfLevel(level, naming);
      // Classes that share a base would otherwise repeat its interface; the first level met with a
      // served name describes it for the whole document.
      if (iface.isEmpty() || seen.contains(iface)) continue;
      seen << iface;
      xml += LevelXml(*level, naming);
    }
  }
  return xml + QStringLiteral("</node>\n");
}

QString TAutomationServer::Introspect(const QString& path) const {
  QString xml = QString::fromLatin1(kNodeHeader);
  if (TAutomationObject* o = ObjectAt(path)) {
    xml += InterfaceXml(*o->metaObject(), &FNaming);
    xml += QStringLiteral(
        "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
        "    <method name=\"Introspect\">\n      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n    </method>\n"
        "  </interface>\n"
        "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
        "    <method name=\"Get\">\n      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n    </method>\n"
        "    <method name=\"Set\">\n      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n    </method>\n"
        "    <method name=\"GetAll\">\n      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n    </method>\n"
        "  </interface>\n");
  }
  // The root already ends in a slash, so adding one would give "//", which no path starts with.
  const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
  QStringList children;
  for (auto it = FExported.begin(); it != FExported.end(); ++it) {
    if (!it.value() || !it.key().startsWith(prefix) || it.key() == path) continue;
    // Takes the path element just below this one. With "/Timer/1" and "/Timer/2" exported, the
    // root yields "Timer" twice, hence the removal of duplicates, and "/Timer" yields "1" and "2",
    // though no object need exist at "/Timer" itself.
    const QString child = it.key().mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
    if (!child.isEmpty()) children << child;
  }
  children.removeDuplicates();
  for (const QString& c : children) xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(c);
  xml += QStringLiteral("</node>\n");
  return xml;
}

bool TAutomationServer::HandleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // False tells Qt that the message was not handled here; true means it was dealt with, even when
  // no reply goes out.
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QString path = message.path();
  QDBusMessage reply;
  // Only this user's programs are served, whatever bus policy lets through.
  if (!CallerIsThisUser(message.service())) {
    if (message.isReplyRequired())
      connection.send(ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                 QStringLiteral("Only programs of the user who runs this program may call it.")));
    return true;
  }
  // Reached only by callers of this user, so a refused one neither prolongs the program's life nor
  // counts as its first client.
  FLastActivity.start();
  FClientCame = true;
  if (message.interface() == kIntrospectable && message.member() == QLatin1String("Introspect")) {
    reply = message.createReply(Introspect(path));
  } else if (message.interface() == kPeer) {
    return false;
  } else if (TAutomationObject* object = ObjectAt(path)) {
    reply = message.interface() == kProperties ? PropertyCall(object, message, connection)
                                               : CallMember(object, message, connection);
    if (reply.type() == QDBusMessage::InvalidMessage) return true;   // delayed
  } else {
    reply = ErrorReply(message, QString::fromLatin1(kUnknownObjectName),
                       QStringLiteral("No object at %1.").arg(path));
  }
  // The member has run by now; a caller that asked for no reply just gets neither its result nor
  // its error.
  if (!message.isReplyRequired()) return true;
  connection.send(reply);
  return true;
}

bool TAutomationServer::CallerIsThisUser(const QString& sender) {
  // A message without a sender name gives nothing to look up and is accepted.
  if (sender.isEmpty()) return true;
  auto it = FCallerUids.find(sender);
  if (it == FCallerUids.end()) {
    // Only callers that hold objects are watched and forgotten when they leave; a bus never
    // gives a unique name twice, so the answers of the others are dropped past a bound instead
    // of growing with every client of a long run.
    if (FCallerUids.size() >= kMaxCallerUids) FCallerUids.clear();
    const auto uid = FBus.interface()->serviceUid(sender);
    // A failed lookup is stored as -1, which no user id widened to 64 bits can equal, so that
    // caller is refused. The answer is kept, which spares a question to the bus at the next call.
    it = FCallerUids.insert(sender, uid.isValid() ? qint64(uid.value()) : qint64(-1));
  }
  return *it == qint64(::getuid());
}

QDBusMessage TAutomationServer::CallMember(TAutomationObject* object, const QDBusMessage& message, const QDBusConnection& bus) {
  const QMetaObject* meta = object->metaObject();
  const QString iface = message.interface();
  const QByteArray name = message.member().toLatin1();
  const QString signature = message.signature();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod m = meta->method(i);
    if (m.methodType() != QMetaMethod::Slot || !Exported(m) || m.name() != name) continue;
    const QString served = ServedOfLevel(LevelOfMethod(meta, i), &FNaming);
    // A message may leave the interface out; the first exported slot of that name then matches,
    // whichever level declares it. A hidden member is passed over and ends as an unknown method.
    if ((!iface.isEmpty() && served != iface) || FNaming.IsHidden(served, name)) continue;
    // For a slot taking (int, QString&), wanted is "i", since out parameters are not sent by the
    // caller. The first slot matched by name decides: a differing signature is refused at once,
    // without trying an overload.
    QString wanted;
    for (int a = 0; a < m.parameterCount(); ++a)
      if (!IsOutParameter(m, a)) wanted += DBusType(ParameterType(m, a));
    if (wanted != signature)
      return ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                        QStringLiteral("%1 takes (%2), not (%3).").arg(message.member(), wanted, signature));
    const QVariantList in = message.arguments();
    // Ten is the number of arguments that QMetaMethod::invoke takes. The arrays must outlive that
    // call, because the generic arguments hold bare pointers to the values and type names.
    std::array<QVariant, 10> values;
    std::array<QGenericArgument, 10> args{};
    std::array<QByteArray, 10> typeNames;
    int next = 0;  // the next argument of the message
    for (int a = 0; a < m.parameterCount() && a < 10; ++a) {
      const QMetaType type = ParameterType(m, a);
      // Kept in an array because parameterTypes returns a temporary. An out parameter is passed
      // under its full name with the reference sign, as the method declares it.
      typeNames[a] = m.parameterTypes().value(a);
      if (IsOutParameter(m, a)) {
        // A value the method fills: a default of its type, answered after the result.
        values[a] = QVariant(type);
        args[a] = QGenericArgument(typeNames[a].constData(), values[a].data());
        continue;
      }
      values[a] = in.value(next++);
      if (values[a].metaType() != type && !values[a].convert(type))
        return ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("Bad argument."));
      args[a] = QGenericArgument(type.name(), values[a].constData());
    }
    QVariant result;
    QGenericReturnArgument ret;
    if (m.returnMetaType().id() != QMetaType::Void) {
      // Creates a default value of the return type for invoke to write into. For a void method
      // result stays invalid, and the answer starts with the out parameters.
      result = QVariant(m.returnMetaType());
      ret = QGenericReturnArgument(m.returnMetaType().name(), result.data());
    }
    TCallContext call;
    call.Connection = bus;
    call.Message = message;
    {
      // A direct call on this thread, so CurrentCall finds this context for as long as the member
      // runs. The scope ends before the outcome is read from call.
      TCallScope scope(&call);
      m.invoke(object, Qt::DirectConnection, ret, args[0], args[1], args[2], args[3], args[4], args[5], args[6],
               args[7], args[8], args[9]);
    }
    // Checked before Delayed, so a member that began a delayed reply and then failed is answered
    // with the error.
    if (call.Failed()) return ErrorReply(message, call.ErrorName, call.ErrorText);
    if (call.Delayed) return QDBusMessage();
    QVariantList answer;
    if (result.isValid()) answer << result;
    // Out values follow the result: a slot returning bool with a QString& parameter answers with a
    // boolean, then a string.
    for (int a = 0; a < m.parameterCount() && a < 10; ++a)
      if (IsOutParameter(m, a)) answer << values[a];
    return message.createReply(answer);
  }
  return ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No method %1 in %2.").arg(message.member(), iface.isEmpty() ? message.path() : iface));
}

QDBusMessage TAutomationServer::PropertyCall(TAutomationObject* object, const QDBusMessage& message, const QDBusConnection& bus) {
  const QMetaObject* meta = object->metaObject();
  const QVariantList in = message.arguments();
  const QString member = message.member();
  const QString iface = in.value(0).toString();
  // Finds a property by name within the requested interface; an empty interface matches any named
  // level. Properties that are unscriptable, hidden or declared by a level without an interface
  // are reported as missing.
  auto find = [&](const QString& name) -> int {
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty p = meta->property(i);
      if (!p.isScriptable() || QString::fromLatin1(p.name()) != name) continue;
      const QString level = ServedOfLevel(LevelOfProperty(meta, i), &FNaming);
      if (level.isEmpty() || (!iface.isEmpty() && level != iface) || FNaming.IsHidden(level, p.name())) continue;
      return i;
    }
    return -1;
  };
  TCallContext call;
  call.Connection = bus;
  call.Message = message;
  // Getters and setters run under a call context as slots do, so they too can ask for the caller
  // or report a failure.
  TCallScope scope(&call);
  const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
  if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
    const int i = find(in.value(1).toString());
    if (i < 0) return ErrorReply(message, invalid, QStringLiteral("No property %1.").arg(in.value(1).toString()));
    const QVariant v = meta->property(i).read(object);
    // The read itself gives no error, so a failure in the getter shows only in the context.
    if (call.Failed()) return ErrorReply(message, call.ErrorName, call.ErrorText);
    return message.createReply(QVariant::fromValue(QDBusVariant(v)));
  }
  if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
    QVariantMap all;
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty p = meta->property(i);
      if (!p.isScriptable()) continue;
      const QString level = ServedOfLevel(LevelOfProperty(meta, i), &FNaming);
      // The same conditions as in find, so GetAll returns exactly what Get would give one by one.
      if (level.isEmpty() || (!iface.isEmpty() && level != iface) || FNaming.IsHidden(level, p.name())) continue;
      const QVariant v = p.read(object);
      // One failing getter fails the whole request; the values read so far are not sent.
      if (call.Failed()) return ErrorReply(message, call.ErrorName, call.ErrorText);
      all.insert(QString::fromLatin1(p.name()), v);
    }
    return message.createReply(QVariant::fromValue(all));
  }
  if (member == QLatin1String("Set") && message.signature() == QLatin1String("ssv")) {
    const int i = find(in.value(1).toString());
    if (i < 0) return ErrorReply(message, invalid, QStringLiteral("No property %1.").arg(in.value(1).toString()));
    const QMetaProperty p = meta->property(i);
    // Tested before the value is looked at, so a read-only property is named as such even when the
    // type sent is wrong as well.
    if (!p.isWritable())
      return ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                        QStringLiteral("The property %1 is read-only.").arg(QString::fromLatin1(p.name())));
    QVariant v;
    if (!ConvertIn(in.value(2), p.metaType(), v))
      return ErrorReply(message, invalid,
                        QStringLiteral("The property %1 takes the type %2.").arg(QString::fromLatin1(p.name()), DBusType(p.metaType())));
    p.write(object, v);
    if (call.Failed()) return ErrorReply(message, call.ErrorName, call.ErrorText);
    return message.createReply();
  }
  // Reached also by Get, GetAll or Set with a wrong signature, as each branch above checks the
  // name and the signature together.
  return ErrorReply(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No method %1 in %2.").arg(member, kProperties));
}

}  // namespace orv::automation
