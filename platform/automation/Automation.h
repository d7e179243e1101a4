// Out-of-process automation over the session bus.
//
// A program serves its object model under a well-known bus name. Each automation class is a
// QObject (a TAutomationObject) exported at its own object path. The "D-Bus Interface" class
// info of each class level names the interface of the members that level declares, so a class
// derived from another offers the base's interface and its own (as an interface extends
// another). Properties (Q_PROPERTY) are D-Bus properties, Q_SCRIPTABLE slots are methods, signals
// are D-Bus signals sent with Emit. Any member that fails - a method, and a property read or
// write too - answers the error "org.orv.Automation.Error" whose message is the exception's text,
// unchanged. The server dispatches the calls itself (one virtual object for the whole tree), so
// property access reports errors and the introspection data comes from the same class
// descriptions that the repository's interface file is written from.
//
// Lifetime: objects the program keeps for itself (its lists, the objects of project nodes) live
// as long as what they stand for. Objects made for clients (by the server's CreateObject, or
// handed out fresh by a member) are held: each client's holds are counted per object; the object
// is freed when every hold is released ("Release(path)" on the root object "/") or when the
// holding clients have left the bus. When the last object made through CreateObject is gone,
// LastObjectReleased is emitted. A program started for automation ends through EndWhenIdle: no
// object held by any client, no job running, and a grace period without a client's call. The path
// "/" stands for "no object" in results.
//
// Threads: members run on the main thread. Emit and client callbacks (TClientCallback) work from
// any thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaMethod>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

class QDBusServiceWatcher;

namespace orv::automation {

// The error every failing member answers with.
inline constexpr char kErrorName[] = "org.orv.Automation.Error";
// The error of a member of an object whose model node is gone.
inline constexpr char kUnknownObjectName[] = "org.freedesktop.DBus.Error.UnknownObject";
// The interface of the server's root object ("/").
inline constexpr char kServerInterface[] = "org.orv.Automation";

class EUnknownObject : public std::runtime_error {
 public:
  EUnknownObject() : std::runtime_error("The object no longer exists.") {}
};

// The path that stands for "no object" in results.
inline QString NilPath() { return QStringLiteral("/"); }

// The bus call being served on this thread (null outside one).
struct TCallContext {
  QDBusConnection Connection{QString()};
  QDBusMessage Message;
  bool Delayed = false;
  QString ErrorName, ErrorText;
  bool Failed() const { return !ErrorName.isEmpty(); }
};
TCallContext* CurrentCall();
// The unique bus name of the calling client ("" outside a bus call).
QString CallerName();

// The text of the exception being handled (inside a catch block).
QString CurrentExceptionText();

// Refuses what a client asked for: raises Exception with the text, which Guard turns into the
// call's error reply unchanged.
[[noreturn]] void Refuse(const QString& text);
// Refuses a value a client passed for Member unless it lies in [Low, High]: "Member: the value V
// is outside Low to High (Meaning)." (the brackets only with a meaning).
void RefuseOutsideRange(const char* member, long long value, long long low, long long high,
                        const QString& meaning = QString());

// Runs a member's work: inside a bus call an exception becomes the call's error reply with its
// text (the returned value is then value-initialised and not sent); outside one it goes on.
template <class F>
auto Guard(F&& work) -> decltype(work()) {
  using R = decltype(work());
  TCallContext* call = CurrentCall();
  if (!call) return work();
  try {
    return work();
  } catch (const EUnknownObject& e) {
    call->ErrorName = QString::fromLatin1(kUnknownObjectName);
    call->ErrorText = QString::fromUtf8(e.what());
  } catch (...) {
    call->ErrorName = QString::fromLatin1(kErrorName);
    call->ErrorText = CurrentExceptionText();
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

// A reply sent later: begun inside a member (the member's own reply is then not sent), sent
// once with Finish or Fail, from any thread. Outside a bus call it is invalid and does nothing.
class TDelayedReply {
 public:
  TDelayedReply() = default;
  static TDelayedReply Begin();
  bool IsValid() const { return FState && FState->Valid; }
  void Finish(const QVariantList& values = {});
  void Fail(const QString& text);

 private:
  struct TState {
    std::mutex Lock;
    QDBusConnection Connection{QString()};
    QDBusMessage Message;
    bool Valid = false;
  };
  std::shared_ptr<TState> FState;
};

// An object a client exports for the server to call back (a callback interface).
//
// A client may leave, stop answering or answer nonsense at any moment, also in the middle of a
// call: no outcome of a call is more than a result here. A call that the bus ends without an
// answer (NoReply: the client left while it was asked, or the time ran out) is told apart by
// asking the bus whether the client is still there.
class TClientCallback {
 public:
  TClientCallback() = default;
  TClientCallback(QDBusConnection bus, QString service, QString path, QString interface)
      : FBus(std::move(bus)), FService(std::move(service)), FPath(std::move(path)), FInterface(std::move(interface)),
        FPosted(std::make_shared<TPosted>()) {}

  bool IsValid() const { return !FService.isEmpty(); }
  const QString& Service() const { return FService; }
  const QString& Path() const { return FPath; }

  // What a call gave: the client's values, or that it failed (its text), or that the client
  // is gone (left the bus, or withdrew the object), or that it is there but did not answer in
  // time.
  struct TResult {
    bool Ok = false;
    bool ClientGone = false;
    bool NoAnswer = false;
    QString Error;
    QVariantList Values;
  };
  // Calls Method with Args and waits for the answer (at most TimeoutMs); any thread but one
  // that serves the client's own objects.
  TResult Call(const QString& method, const QVariantList& args, int timeoutMs = kDefaultTimeoutMs) const;
  static constexpr int kDefaultTimeoutMs = 60000;

  // Sends Method with Args without waiting for the answer (a report the client only takes in);
  // the answers are looked at on the main thread as they come. Any thread. Nothing is sent once
  // the client has left, failed or stopped answering (Trouble then says why), and a report is
  // skipped while more than MaxUnanswered reports to this client wait for their answers.
  // False when it was not sent.
  bool Post(const QString& method, const QVariantList& args, int timeoutMs = kPostTimeoutMs,
            int maxUnanswered = kMaxUnanswered) const;
  static constexpr int kPostTimeoutMs = 30000;
  static constexpr int kMaxUnanswered = 256;
  // Why posted reports to the client stopped ("" while they go on): it left, it answered a report
  // with an error, or it did not answer one in time. Any thread.
  QString Trouble() const;
  // Reports sent and not answered yet.
  int Unanswered() const;
  // The first error a report was answered with, once (then ""): the client stays asked, the
  // error is only told.
  QString TakeErrorNote() const;

 private:
  struct TPosted {
    mutable std::mutex Lock;
    int Unanswered = 0;
    QString Trouble;
    QString FirstError;
    bool ErrorTold = false;
  };
  // The outcome of a call the bus ended with Reply (not a method return).
  TResult Failure(const QDBusMessage& reply) const;
  void Answered(const QDBusMessage& reply) const;
  QDBusConnection FBus{QString()};
  QString FService, FPath, FInterface;
  std::shared_ptr<TPosted> FPosted;
};

class TAutomationServer;

// How a program serves classes it shares with another: their interfaces carry the prefix of the
// program that named them first ("org.orv.Discwright."), served here under this program's own
// ("org.orv.Copyloom."), and members this program does not offer ("CDRDevice.EraseDisc": the
// interface's last part and the member) are neither described nor called.
struct TInterfaceNaming {
  QString From, To;
  QStringList Hidden;
  // The served name of an interface a class level names.
  QString Served(const QString& iface) const;
  bool IsHidden(const QString& servedInterface, const QByteArray& member) const;
};

// The automation version value of a "major.minor.release.build" text (parts added, a build
// above 255 carrying into the release byte); -1 when the text is no such version.
int VersionValue(const QString& version);

// How long a program started for automation stays after its last client let go of its last
// object (and its last job ended).
inline constexpr int kAutomationGraceMs = 10000;
// The grace period in force: kAutomationGraceMs, or ORV_AUTOMATION_GRACE_MS (100 ms to ten
// minutes) where the environment sets it, as test runs do that start one server per case; a
// value out of range is said on stderr under Program's name.
int AutomationGraceMs(const char* program);

// The base of every exported class.
class TAutomationObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Main thread (Emit reads them under a lock from any thread).
  const QString& Path() const { return FPath; }
  TAutomationServer* Server() const { return FServer; }
  // Sends the declared signal Name with Args (any thread). Nothing while not exported.
  void Emit(const char* name, const QVariantList& args = {});

 private:
  friend class TAutomationServer;
  void SetExport(TAutomationServer* server, const QString& path);
  QString FPath;
  TAutomationServer* FServer = nullptr;
  std::mutex FExportLock;   // FPath and FServer against Emit on other threads
};

// The root object "/": the class factory and the release of held objects.
class TServerRoot : public TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Automation")
 public:
  explicit TServerRoot(TAutomationServer* server);

 public slots:
  // A new object of a creatable class, held by the caller.
  Q_SCRIPTABLE QDBusObjectPath CreateObject(const QString& className);
  // Gives back one hold of the caller on the object.
  Q_SCRIPTABLE void Release(const QDBusObjectPath& path);

 private:
  TAutomationServer* FOwner;
};

class TAutomationServer : public QObject {
  Q_OBJECT
 public:
  // Service: the bus name ("org.orv.Discwright").
  TAutomationServer(QDBusConnection bus, QString service);
  ~TAutomationServer() override;

  // Serves the tree and takes the bus name. False, with the reason in Error(), when the bus is
  // not there or the name is owned by another program.
  bool Start();
  const QString& Error() const { return FError; }
  QDBusConnection Bus() const { return FBus; }
  const QString& Service() const { return FService; }

  // The naming of shared classes (before Start; none by default).
  void SetNaming(TInterfaceNaming naming) { FNaming = std::move(naming); }
  const TInterfaceNaming& Naming() const { return FNaming; }

  // Classes clients may create through CreateObject (by class name).
  using TFactory = std::function<TAutomationObject*()>;
  void RegisterClass(const QString& className, TFactory factory);

  // A new object path /<kind>/<n> (unique for the program's run).
  QString NewPath(const QString& kind);
  // Serves an object at a path (not owned). Raises when the path is taken.
  void Export(TAutomationObject* object, const QString& path);
  // Stops serving a path (calls to it then answer "unknown object").
  void Unexport(const QString& path);
  TAutomationObject* ObjectAt(const QString& path) const;
  template <class T>
  T* ObjectAs(const QString& path) const { return qobject_cast<T*>(ObjectAt(path)); }

  // An object made for a client: exported at Path, owned by the server, held once by Client,
  // freed (later) when its holds are gone. Counted: made through CreateObject (its end may end
  // the program).
  QString AddHeld(TAutomationObject* object, const QString& path, const QString& client, bool counted = false);
  // One more hold of Client on an object already held.
  void Hold(const QString& path, const QString& client);
  // Drops one hold; false when the client held none.
  bool Release(const QString& path, const QString& client);
  int HoldCount(const QString& path) const;
  int CountedObjectCount() const { return FCounted; }
  // Objects some client holds, whatever made them.
  int HeldObjectCount() const { return static_cast<int>(FHeld.size()); }

  // Ends a program started for its clients: End is called (once) when no client holds an
  // object, Busy (a job of the program) answers false and no client has called or let go of
  // anything for GraceMs; before the first client came, for FirstGraceMs. A client's next
  // call right after its last release so still finds the program. Main thread.
  void EndWhenIdle(std::function<bool()> busy, int graceMs, int firstGraceMs, std::function<void()> end);

  // Watches a client: when it leaves the bus its holds are dropped and ClientGone follows.
  void WatchClient(const QString& client);

  // The introspection data of a class: one <interface> element per class level that names an
  // interface (the base levels first).
  static QString InterfaceXml(const QMetaObject& meta, const TInterfaceNaming* naming = nullptr);
  // The <interface> element of the members one class level declares ("" when it names none).
  static QString LevelXml(const QMetaObject& level, const TInterfaceNaming* naming = nullptr);
  // A parameter of a non-const reference is an out argument: not in the call, answered after
  // the result. Its D-Bus type is that of the referenced type.
  static bool IsOutParameter(const QMetaMethod& m, int index);
  static QMetaType ParameterType(const QMetaMethod& m, int index);
  // A description of interfaces: the <interface> elements of every level of the classes, each
  // interface once, in one <node>.
  static QString DescriptionXml(const std::vector<const QMetaObject*>& classes, const TInterfaceNaming* naming = nullptr);
  // The D-Bus type of a Qt type ("" when the type cannot travel).
  static QString DBusType(QMetaType type);

  // Serves one message (the virtual object's entry). True when answered.
  bool HandleMessage(const QDBusMessage& message, const QDBusConnection& connection);

 signals:
  // A client left the bus (its holds are already dropped).
  void ClientGone(const QString& client);
  // The last object made through CreateObject was freed.
  void LastObjectReleased();

 private:
  friend class TServerRoot;
  struct THeld {
    QPointer<TAutomationObject> Object;
    QMap<QString, int> Holds;
    bool Counted = false;
  };
  void DropHeld(const QString& path);
  void ClientLeft(const QString& client);
  QString Introspect(const QString& path) const;
  bool CallerIsThisUser(const QString& sender);
  QDBusMessage CallMember(TAutomationObject* object, const QDBusMessage& message, const QDBusConnection& bus);
  QDBusMessage PropertyCall(TAutomationObject* object, const QDBusMessage& message, const QDBusConnection& bus);

  QDBusConnection FBus;
  QString FService;
  QString FError;
  TInterfaceNaming FNaming;
  class TDispatcher;
  std::unique_ptr<TDispatcher> FDispatcher;
  TServerRoot* FRoot = nullptr;
  QDBusServiceWatcher* FWatcher = nullptr;
  QMap<QString, TFactory> FFactories;
  QMap<QString, QPointer<TAutomationObject>> FExported;
  QHash<QString, THeld> FHeld;
  QHash<QString, int> FPathCounters;
  std::set<QString> FWatched;
  QElapsedTimer FLastActivity;          // since the last call or release of a client
  bool FClientCame = false;
  QTimer* FIdleCheck = nullptr;
  QHash<QString, qint64> FCallerUids;   // the user of each caller, asked of the bus once
  static constexpr int kMaxCallerUids = 4096;
  int FCounted = 0;
  bool FStarted = false;
};

// An object made for the calling client by a member of Owner: exported at a new path of Kind,
// owned by the server and held by the caller (freed when it releases it or leaves). Raises, and
// frees Object, when Owner is not served.
QDBusObjectPath HandOut(TAutomationObject* owner, TAutomationObject* object, const char* kind);

}  // namespace orv::automation
