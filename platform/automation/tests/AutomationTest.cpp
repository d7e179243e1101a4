// The automation server over a private session bus: errors keep their text, client holds decide
// an object's life (release, a client leaving the bus), delayed replies and client callbacks.
// Clients are extra bus connections of this process, each with its own unique name.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <atomic>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/vcl/Exception.h"
#include "tests/support/TestSupport.h"

using orv::automation::TAutomationServer;
using orv::automation::TClientCallback;
using orv::automation::TDelayedReply;

namespace {

// The bus name the fixture's server claims and the clients call. The error text expected in
// ASecondServerDoesNotTakeTheName contains it, so a change here has to be made there too.
const QString kService = QStringLiteral("org.orv.AutomationTest");
// Has to equal the "D-Bus Interface" of TThing below: Q_CLASSINFO takes a string literal, so the
// name cannot be shared through this constant.
const QString kIface = QStringLiteral("org.orv.AutomationTest.Thing");

// A served object: a method that fails with a given text, a value, a delayed answer.
class TThing : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.AutomationTest.Thing")
  Q_PROPERTY(int Value READ Value WRITE SetValue)
  Q_PROPERTY(int Broken READ Broken)
 public:
  // Objects alive now in this process. The server runs in the same process, so a test can read the
  // count directly to learn whether a release really destroyed an object.
  static inline int Alive = 0;
  TThing() { ++Alive; }
  ~TThing() override { --Alive; }
  int Value() const { return FValue; }
  void SetValue(int v) { FValue = v; }
  int Broken() const {
    // Thrown inside Guard, as in Fail; PropertiesAreReadAndWritten expects it at the client as an
    // error reply with this text.
    return orv::automation::Guard([]() -> int { throw Exception("The value cannot be read."); });
  }
  // Kept in the object so that a test can reach it through ObjectAs and answer after Later has
  // returned.
  TDelayedReply Pending;

 public slots:
  Q_SCRIPTABLE int Fail(const QString& text) {
    return orv::automation::Guard([&]() -> int { throw Exception(text.toStdString()); });
  }
  // The 0 is not what the client gets: after Begin the call stays open until Finish or Fail is
  // called on Pending. The test finishes with 16, so a reply made from this 0 would be noticed.
  Q_SCRIPTABLE int Later() {
    Pending = TDelayedReply::Begin();
    return 0;
  }

 private:
  // The value PropertiesAreReadAndWritten finds before it writes 41.
  int FValue = 7;
};

// What a client exports for the server to call.
class TCallbackObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.AutomationTest.Callback")
 public:
  std::atomic<int> Calls{0};
  // Counts the calls of Silent alone. Tests wait on it to be sure that a call has reached the
  // client before the client leaves.
  std::atomic<int> Unanswered{0};
 public slots:
  // Takes the call and never answers it.
  Q_SCRIPTABLE int Silent() {
    ++Calls;
    ++Unanswered;
    // Keeps QtDBus from sending the return value as the reply, so the 0 below goes nowhere. The
    // class derives from QDBusContext for this call.
    setDelayedReply(true);
    return 0;
  }
  Q_SCRIPTABLE int Twice(int v) {
    ++Calls;
    return 2 * v;
  }
  Q_SCRIPTABLE int Refuse() {
    ++Calls;
    return -1;
  }
};

// Waits (bounded) for a call made from this thread while the event loop serves the server.
QDBusMessage Wait(const QDBusPendingCall& call) {
  // A refused or timed-out call also finishes the watcher, with an error message as its reply.
  // Client::Call gives its calls 20 seconds, so they end in a reply or a time-out error well
  // before this bound of 60.
  QDBusPendingCallWatcher watcher(call);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return watcher.isFinished(); }, std::chrono::seconds(60)))
      << "the call was not answered";
  return watcher.reply();
}

// Serves the bus (this thread's events) until `done` holds; a failure when that takes a minute.
void SpinUntil(const std::function<bool()>& done) {
  EXPECT_TRUE(orv::test::RunEventsUntil(done, std::chrono::seconds(60))) << "what the test waited for never came";
}

// Client and server are served by one thread, so a blocking call would keep the server from
// answering it. Call therefore sends asynchronously and lets Wait run the events.
class Client {
 public:
  // QtDBus hands back the existing connection when the name is already in use, so clients that are
  // alive together need different names to be different clients for the bus.
  explicit Client(const QString& name) : FName(name), FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
  ~Client() { Leave(); }
  QDBusConnection& Bus() { return FBus; }
  QString Unique() const { return FBus.baseService(); }
  QDBusMessage Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    return Wait(FBus.asyncCall(m, 20000));
  }
  QString Create(const QString& cls) {
    const QDBusMessage r = Call("/", "org.orv.Automation", "CreateObject", {cls});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    // After a failed call there is no object path to read and the result is an empty string.
    return r.arguments().value(0).value<QDBusObjectPath>().path();
  }
  QDBusMessage Release(const QString& path) {
    // Sent as an object path, which is a D-Bus type of its own; a plain string would give the call
    // another signature.
    return Call("/", "org.orv.Automation", "Release", {QVariant::fromValue(QDBusObjectPath(path))});
  }
  // May be called twice: tests call it to make a client vanish, and the destructor calls it again.
  // Unique() has to be read before it, because FBus is an unconnected object afterwards.
  void Leave() {
    if (FLeft) return;
    FLeft = true;
    // The connection closes when its last copy is gone.
    FBus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(FName);
  }

 private:
  QString FName;
  QDBusConnection FBus;
  bool FLeft = false;
};

class AutomationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<TAutomationServer>(QDBusConnection::sessionBus(), kService);
    ASSERT_TRUE(server->Start()) << server->Error().toStdString();
    // The factory returns a bare new object; from then on its life is the server's business, which
    // the count in TearDown checks.
    server->RegisterClass("Thing", [] { return new TThing; });
    QObject::connect(server.get(), &TAutomationServer::LastObjectReleased, [this] { ++lastReleased; });
  }
  void TearDown() override {
    server.reset();
    // No event loop runs here any more, so deletions posted with deleteLater would still be
    // pending. Sending them by hand makes the count below final, also for objects that their
    // clients did not release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TThing::Alive, 0);
  }
  bool Gone(Client& c, const QString& path) {
    // A living object answers "Fail" with an error too, org.orv.Automation.Error, so the name of
    // the error decides and not the failure alone.
    const QDBusMessage r = c.Call(path, kIface, "Fail", {QString("x")});
    return r.type() == QDBusMessage::ErrorMessage && r.errorName() == "org.freedesktop.DBus.Error.UnknownObject";
  }
  std::unique_ptr<TAutomationServer> server;
  int lastReleased = 0;
};

TEST_F(AutomationServer, AnExceptionIsTheAutomationErrorWithItsTextUnchanged) {
  Client c("errors");
  const QString path = c.Create("Thing");
  // A line break, quotes, a percent sign, letters outside ASCII and a lone space: escaping,
  // formatting, a wrong encoding or trimming on the way would change one of them.
  const QString texts[] = {"Plain text.", "Zeile 1\nLine 2 with \"quotes\" and 100 % ä€", " "};
  for (const QString& text : texts) {
    const QDBusMessage r = c.Call(path, kIface, "Fail", {text});
    ASSERT_EQ(r.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(r.errorName(), "org.orv.Automation.Error");
    EXPECT_EQ(r.errorMessage(), text);
  }
}

TEST_F(AutomationServer, CreateObjectOfAnUnknownClassIsAnError) {
  Client c("unknown");
  const QDBusMessage r = c.Call("/", "org.orv.Automation", "CreateObject", {QString("Nothing")});
  ASSERT_EQ(r.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(r.errorName(), "org.orv.Automation.Error");
  EXPECT_EQ(r.errorMessage(), "The class \"Nothing\" cannot be created.");
}

TEST_F(AutomationServer, ReleaseFreesTheObjectAndTheLastOneIsAnnounced) {
  Client c("release");
  const QString a = c.Create("Thing"), b = c.Create("Thing");
  EXPECT_NE(a, b);
  EXPECT_EQ(TThing::Alive, 2);
  EXPECT_EQ(c.Release(a).type(), QDBusMessage::ReplyMessage);
  // The reply to Release may arrive before the object's destructor has run, so the count is
  // awaited rather than read at once.
  SpinUntil([] { return TThing::Alive == 1; });
  EXPECT_EQ(TThing::Alive, 1);
  EXPECT_TRUE(Gone(c, a));
  EXPECT_EQ(lastReleased, 0);
  // A second release of the same object is refused: the client holds it no more.
  const QDBusMessage again = c.Release(a);
  EXPECT_EQ(again.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(again.errorName(), "org.orv.Automation.Error");
  EXPECT_EQ(c.Release(b).type(), QDBusMessage::ReplyMessage);
  SpinUntil([] { return TThing::Alive == 0; });
  // Read without a further wait: LastObjectReleased has to be out by the time the last object is
  // destroyed. The release of the first object left the counter at 0.
  EXPECT_EQ(lastReleased, 1);
}

TEST_F(AutomationServer, AnObjectLivesWhileAnyClientHoldsIt) {
  Client first("first"), second("second");
  const QString path = first.Create("Thing");
  // Adds the second hold from the server's side, without a call by that client. Create gave
  // `first` the other one, which makes the 2 checked below.
  server->Hold(path, second.Unique());
  // Another client's release of an object it does not hold changes nothing.
  Client third("third");
  EXPECT_EQ(third.Release(path).type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(server->HoldCount(path), 2);

  QString goneClient;
  QObject::connect(server.get(), &TAutomationServer::ClientGone, [&](const QString& c) { goneClient = c; });
  // Taken before Leave, which drops the connection that knows the name.
  const QString firstName = first.Unique();
  first.Leave();
  SpinUntil([&] { return goneClient == firstName; });
  EXPECT_EQ(goneClient, firstName);
  EXPECT_EQ(TThing::Alive, 1);
  EXPECT_FALSE(Gone(second, path));
  second.Leave();
  SpinUntil([] { return TThing::Alive == 0; });
  EXPECT_EQ(TThing::Alive, 0);
  EXPECT_EQ(lastReleased, 1);
}

TEST_F(AutomationServer, PropertiesAreReadAndWritten) {
  Client c("props");
  const QString path = c.Create("Thing");
  const QString props = "org.freedesktop.DBus.Properties";
  // "Get" wraps the value in a D-Bus variant, so it is unpacked twice: the reply's argument, then
  // the variant inside it.
  EXPECT_EQ(c.Call(path, props, "Get", {kIface, QString("Value")}).arguments().value(0).value<QDBusVariant>().variant().toInt(), 7);
  c.Call(path, props, "Set", {kIface, QString("Value"), QVariant::fromValue(QDBusVariant(41))});
  // Read from the object itself, so the check does not depend on "Get" agreeing with "Set".
  EXPECT_EQ(server->ObjectAs<TThing>(path)->Value(), 41);
  // A property that cannot be read answers the error, not a value.
  const QDBusMessage broken = c.Call(path, props, "Get", {kIface, QString("Broken")});
  EXPECT_EQ(broken.errorName(), "org.orv.Automation.Error");
  EXPECT_EQ(broken.errorMessage(), "The value cannot be read.");
}

TEST_F(AutomationServer, ADelayedReplyArrivesWhenFinishedOrFailed) {
  Client c("delayed");
  const QString path = c.Create("Thing");
  auto* thing = server->ObjectAs<TThing>(path);
  ASSERT_NE(thing, nullptr);
  struct Case { bool fail; };
  for (const Case k : {Case{false}, Case{true}}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, kIface, "Later");
    // Sent on the bare connection because Client::Call would wait for an answer that is given only
    // further down.
    QDBusPendingCall call = c.Bus().asyncCall(m, 20000);
    SpinUntil([&] { return thing->Pending.IsValid(); });
    ASSERT_TRUE(thing->Pending.IsValid());
    // Later has returned by now, yet no reply may have gone out.
    EXPECT_FALSE(call.isFinished());
    // Answered from another thread, as a job's end is.
    std::thread t([&] {
      if (k.fail) thing->Pending.Fail("Write error.");
      else thing->Pending.Finish({QVariant(int(16))});
    });
    t.join();
    const QDBusMessage r = Wait(call);
    if (k.fail) {
      EXPECT_EQ(r.errorName(), "org.orv.Automation.Error");
      EXPECT_EQ(r.errorMessage(), "Write error.");
    } else {
      ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage);
      EXPECT_EQ(r.arguments().value(0).toInt(), 16);
    }
  }
}

TEST_F(AutomationServer, ClientCallbacksAnswerFailOrTellThatTheClientIsGone) {
  Client c("callbacks");
  TCallbackObject cb;
  ASSERT_TRUE(c.Bus().registerObject("/cb", &cb, QDBusConnection::ExportScriptableContents));
  TClientCallback callback(server->Bus(), c.Unique(), "/cb", "org.orv.AutomationTest.Callback");
  // Called from a worker thread while this thread serves the client's object.
  TClientCallback::TResult twice, missing, gone;
  std::atomic<int> step{0};
  orv::test::TTestEvent left;
  std::thread worker([&] {
    twice = callback.Call("Twice", {21});
    missing = callback.Call("NoSuchMember", {});
    // The results are stored before the step, so this thread may read `twice` and `missing` once
    // it has seen 1. The worker then pauses at `left` until the client is off the bus.
    step = 1;
    EXPECT_TRUE(left.WaitFor(std::chrono::seconds(60)));
    gone = callback.Call("Twice", {1});
    step = 3;
  });
  SpinUntil([&] { return step == 1; });
  EXPECT_TRUE(twice.Ok);
  EXPECT_EQ(twice.Values.value(0).toInt(), 42);
  EXPECT_FALSE(missing.Ok);
  EXPECT_FALSE(missing.ClientGone);
  EXPECT_FALSE(missing.Error.isEmpty());
  c.Leave();
  left.Set();
  SpinUntil([&] { return step == 3; });
  // Joined only after step 3 was seen: a join while a call is open would stop the events which
  // that call needs.
  worker.join();
  EXPECT_FALSE(gone.Ok);
  EXPECT_TRUE(gone.ClientGone);
  // Just the first "Twice" reached the object, 21 giving 42. The unknown member has no slot to
  // count it, and the last call came after the client had left.
  EXPECT_EQ(cb.Calls, 1);
}

// The bus ends a call without an answer both when the client left while it was asked and when
// the time ran out: the two are told apart.
TEST_F(AutomationServer, AClientThatLeavesWhileAskedIsGoneAndOneThatIsSilentDidNotAnswer) {
  Client c("silent");
  TCallbackObject cb;
  ASSERT_TRUE(c.Bus().registerObject("/cb", &cb, QDBusConnection::ExportScriptableContents));
  TClientCallback callback(server->Bus(), c.Unique(), "/cb", "org.orv.AutomationTest.Callback");
  TClientCallback::TResult late, left;
  std::atomic<int> step{0};
  std::thread worker([&] {
    // The short time-out ends the first call while the client is still on the bus; the second call
    // has 20 seconds, so that the client's leaving can end it first.
    late = callback.Call("Silent", {}, 300);
    step = 1;
    left = callback.Call("Silent", {}, 20000);
    step = 2;
  });
  SpinUntil([&] { return step == 1; });
  EXPECT_FALSE(late.Ok);
  EXPECT_TRUE(late.NoAnswer);
  EXPECT_FALSE(late.ClientGone);
  // The first call left the count at 1, so 2 means that the second one has arrived and is waiting
  // when the client leaves.
  SpinUntil([&] { return cb.Unanswered == 2; });
  QElapsedTimer t;
  t.start();
  c.Leave();
  SpinUntil([&] { return step == 2; });
  worker.join();
  EXPECT_FALSE(left.Ok);
  EXPECT_TRUE(left.ClientGone) << left.Error.toStdString();
  EXPECT_LT(t.elapsed(), 10000) << "the call waited for its time-out, not for the client's leaving";
}

// Reports are posted without waiting: answers come back on this thread; an error answer is told
// once and the reports go on; a client that does not answer in time, or leaves, gets no more.
TEST_F(AutomationServer, PostedReportsNeverWaitAndStopForATroubledClient) {
  Client c("posted");
  TCallbackObject cb;
  ASSERT_TRUE(c.Bus().registerObject("/cb", &cb, QDBusConnection::ExportScriptableContents));
  const TClientCallback callback(server->Bus(), c.Unique(), "/cb", "org.orv.AutomationTest.Callback");
  // None of these can be answered inside the loop, since no events run there; Post has to return
  // at once and accept all 20.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(callback.Post("Twice", {i}));
  SpinUntil([&] { return callback.Unanswered() == 0; });
  EXPECT_EQ(cb.Calls, 20);
  EXPECT_TRUE(callback.Post("NoSuchMember", {}));
  SpinUntil([&] { return callback.Unanswered() == 0; });
  // Taking the note clears it, so the second read is empty. An error answer is no trouble, and
  // posting remains possible.
  EXPECT_FALSE(callback.TakeErrorNote().isEmpty());
  EXPECT_TRUE(callback.TakeErrorNote().isEmpty());
  EXPECT_TRUE(callback.Trouble().isEmpty());
  // The cap: reports beyond it are skipped while the others wait.
  EXPECT_TRUE(callback.Post("Silent", {}, 400, 1));
  EXPECT_FALSE(callback.Post("Twice", {1}, 400, 1));
  SpinUntil([&] { return !callback.Trouble().isEmpty(); });
  EXPECT_EQ(callback.Trouble(), "it did not answer a report in time");
  EXPECT_FALSE(callback.Post("Twice", {1}));

  Client d("leaving");
  TCallbackObject cb2;
  ASSERT_TRUE(d.Bus().registerObject("/cb", &cb2, QDBusConnection::ExportScriptableContents));
  const TClientCallback other(server->Bus(), d.Unique(), "/cb", "org.orv.AutomationTest.Callback");
  EXPECT_TRUE(other.Post("Silent", {}));
  SpinUntil([&] { return cb2.Unanswered == 1; });
  d.Leave();
  SpinUntil([&] { return !other.Trouble().isEmpty(); });
  EXPECT_EQ(other.Trouble(), "it left the bus");
}

// A program started for its clients stays while any client holds an object (whatever made it)
// and for its grace period after the last release or call.
TEST_F(AutomationServer, TheEndComesAfterTheGracePeriodOfTheLastHold) {
  bool busy = false;
  QElapsedTimer sinceRelease;
  qint64 endedAfter = -1;
  // The value -1 stands for "not ended" and -2 for an end before the release; the latter fails the
  // lower bound at the end of the test.
  server->EndWhenIdle([&] { return busy; }, 400, 400, [&] { endedAfter = sinceRelease.isValid() ? sinceRelease.elapsed() : -2; });
  Client c("grace");
  const QString path = c.Create("Thing");
  // Held for longer than the grace period: no end.
  QElapsedTimer held;
  held.start();
  SpinUntil([&] { return held.elapsed() > 1000; });
  EXPECT_EQ(endedAfter, -1);
  busy = true;
  sinceRelease.start();
  EXPECT_EQ(c.Release(path).type(), QDBusMessage::ReplyMessage);
  held.restart();
  SpinUntil([&] { return held.elapsed() > 1000; });
  EXPECT_EQ(endedAfter, -1) << "ended while a job ran";
  busy = false;
  // Measured anew from the moment the job ends. The release is over a second old by then, so an
  // end counted from it alone would come too early for the lower bound of 400.
  sinceRelease.restart();
  SpinUntil([&] { return endedAfter != -1; });
  EXPECT_GE(endedAfter, 400);
  EXPECT_LT(endedAfter, 5000);
}

TEST_F(AutomationServer, IntrospectionListsInterfacesAndChildren) {
  Client c("introspect");
  const QString path = c.Create("Thing");
  const auto intro = [&](const QString& p) {
    return c.Call(p, "org.freedesktop.DBus.Introspectable", "Introspect").arguments().value(0).toString();
  };
  const QString root = intro("/");
  EXPECT_TRUE(root.contains("<interface name=\"org.orv.Automation\">"));
  EXPECT_TRUE(root.contains("<node name=\"Thing\"/>"));
  // Section 2 of a path such as "/Thing/1" is "1", the object's own node name below its class.
  EXPECT_TRUE(intro("/Thing").contains("<node name=\"" + path.section('/', 2) + "\"/>"));
  const QString thing = intro(path);
  EXPECT_TRUE(thing.contains("<interface name=\"org.orv.AutomationTest.Thing\">"));
  EXPECT_TRUE(thing.contains("<property name=\"Value\" type=\"i\" access=\"readwrite\"/>"));
  EXPECT_TRUE(thing.contains("<method name=\"Fail\">"));
  // Cuts a piece as long as the generated XML out of the introspection, beginning at the first
  // interface, and compares the two. TThing's interface therefore has to be listed first.
  EXPECT_EQ(TAutomationServer::InterfaceXml(TThing::staticMetaObject) + "", thing.mid(thing.indexOf("  <interface"), TAutomationServer::InterfaceXml(TThing::staticMetaObject).size()));
}

TEST_F(AutomationServer, WrongCallsAreRefusedByName) {
  Client c("wrong");
  const QString path = c.Create("Thing");
  // Wrong types are refused and not converted: the number 42 for a text, and the text "7" for an
  // int property. One object exists here, so "/Thing/999" cannot be a real one.
  struct Case { QString path, iface, method; QVariantList args; const char* error; };
  const Case cases[] = {
      {"/Thing/999", kIface, "Fail", {QString("x")}, "org.freedesktop.DBus.Error.UnknownObject"},
      {path, kIface, "Fail", {42}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {path, kIface, "NoSuchMember", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
      {path, "org.freedesktop.DBus.Properties", "Set", {kIface, QString("Value"), QVariant::fromValue(QDBusVariant(QString("7")))}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {path, "org.freedesktop.DBus.Properties", "Get", {kIface, QString("Nothing")}, "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method.toStdString());
    const QDBusMessage r = c.Call(k.path, k.iface, k.method, k.args);
    EXPECT_EQ(r.errorName(), k.error);
  }
}

TEST_F(AutomationServer, ASecondServerDoesNotTakeTheName) {
  // A connection of its own, because the fixture's connection already owns the name and could not
  // show a conflict. The inner block destroys the second server before this connection is closed.
  QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-server");
  {
    TAutomationServer second(other, kService);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.Error(), "The bus name org.orv.AutomationTest is owned by another program.");
  }
  QDBusConnection::disconnectFromBus("second-server");
}

}  // namespace

#include "AutomationTest.moc"
