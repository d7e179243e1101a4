// The screen-saver and sleep inhibit against stand-ins of the desktop's screen saver and the login
// manager, served from a thread of their own on this test's private session bus (which also
// stands in for the system bus).
#include "base/settings/ScreenSaver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::mutex Lock;
  std::vector<uint> Active;
  std::vector<QString> Reasons;
  uint Next = 41;

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    std::lock_guard<std::mutex> g(Lock);
    Reasons.push_back(application + "|" + reason);
    Active.push_back(++Next);
    return Next;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard<std::mutex> g(Lock);
    std::erase(Active, cookie);
  }
};

class FakeLogin1 : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  std::mutex Lock;
  std::vector<int> ReadEnds;  // one per block handed out; EOF once the holder closed it
  QString What, Mode;

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    (void)who;
    (void)why;
    int fds[2];
    if (pipe(fds) != 0) return QDBusUnixFileDescriptor();
    QDBusUnixFileDescriptor handed(fds[1]);  // a duplicate goes to the caller
    close(fds[1]);
    std::lock_guard<std::mutex> g(Lock);
    What = what;
    Mode = mode;
    ReadEnds.push_back(fds[0]);
    return handed;
  }
};

// Serves both stand-ins from its own thread and connection.
class ServiceThread : public QThread {
 public:
  FakeScreenSaver* Saver = nullptr;
  FakeLogin1* Login = nullptr;
  std::atomic<bool> Ready{false};
  std::atomic<bool> Failed{false};

 protected:
  void run() override {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-services");
    FakeScreenSaver saver;
    FakeLogin1 login;
    Saver = &saver;
    Login = &login;
    const bool ok = bus.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots) &&
                    bus.registerService("org.freedesktop.ScreenSaver") &&
                    bus.registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots) &&
                    bus.registerService("org.freedesktop.login1");
    Failed = !ok;
    Ready = true;
    exec();
    bus.unregisterService("org.freedesktop.ScreenSaver");
    bus.unregisterService("org.freedesktop.login1");
    Saver = nullptr;
    Login = nullptr;
  }
};

bool AtEof(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  return read(fd, &c, 1) == 0;
}

TEST(ScreenSaverInhibit, HeldWhileAliveAndReleasedAfter) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "runs under its own session bus";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);  // the login manager's stand-in lives there too
  ServiceThread services;
  services.start();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return services.Ready.load(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(services.Failed);
  {
    orv::settings::TScreenSaverInhibit inhibit(QStringLiteral("Writing a disc"));
    EXPECT_TRUE(inhibit.ScreenSaverInhibited());
    EXPECT_TRUE(inhibit.SleepInhibited());
    {
      std::lock_guard<std::mutex> g(services.Saver->Lock);
      ASSERT_EQ(services.Saver->Active.size(), 1u);
      EXPECT_TRUE(services.Saver->Reasons.at(0).endsWith("|Writing a disc"));
    }
    std::lock_guard<std::mutex> g(services.Login->Lock);
    ASSERT_EQ(services.Login->ReadEnds.size(), 1u);
    EXPECT_EQ(services.Login->What, "sleep:idle");
    EXPECT_EQ(services.Login->Mode, "block");
    EXPECT_FALSE(AtEof(services.Login->ReadEnds[0]));
  }
  {
    std::lock_guard<std::mutex> g(services.Saver->Lock);
    EXPECT_TRUE(services.Saver->Active.empty());  // UnInhibit with the cookie it got
  }
  {
    std::lock_guard<std::mutex> g(services.Login->Lock);
    EXPECT_TRUE(AtEof(services.Login->ReadEnds[0]));  // the block's descriptor is closed
    for (int fd : services.Login->ReadEnds) close(fd);
  }
  services.quit();
  services.wait();

  // Without the services the job runs on, uninhibited, and says nothing of it: no screen saver
  // runs in this session, and no login manager on its system bus.
  testing::internal::CaptureStderr();
  {
    orv::settings::TScreenSaverInhibit none(QStringLiteral("Writing a disc"));
    EXPECT_FALSE(none.ScreenSaverInhibited());
    EXPECT_FALSE(none.SleepInhibited());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

#include "ScreenSaverTest.moc"
