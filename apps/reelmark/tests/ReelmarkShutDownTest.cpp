// The shut-down after a conversion as the started program installs it: the countdown window, its
// Cancel, and at its end the login manager's PowerOff. The login manager is a stand-in served on
// this test's private session bus, which the test also names as the system bus; the case refuses
// to run without that bus, so no machine is ever powered off.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/ui/MainForm.h"
#include "platform/registry/Registry.h"
#include "project/jobs/ui/AutoShutDown.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class TFakeLogin1 : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  std::mutex Lock;
  int Calls = 0;
  bool Interactive = false;

 public slots:
  void PowerOff(bool interactive) {
    std::lock_guard<std::mutex> g(Lock);
    ++Calls;
    Interactive = interactive;
  }
};

// Serves the stand-in from a thread and connection of its own (the countdown's call blocks the
// main thread until it is answered).
class TLogin1Thread : public QThread {
 public:
  TFakeLogin1* Login = nullptr;
  std::atomic<bool> Ready{false};
  std::atomic<bool> Failed{false};

 protected:
  void run() override {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-login1"));
    TFakeLogin1 login;
    Login = &login;
    Failed = !(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.login1")));
    Ready = true;
    exec();
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    Login = nullptr;
  }
};

TEST(ReelmarkShutDown, CountdownCancelsOrAsksTheLoginManagerToPowerOff) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr) << "runs under its own session bus only";
  // Before the first use of the system bus in this process: the private bus stands in for it.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  TLogin1Thread service;
  service.start();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return service.Ready.load(); }, 60s));
  ASSERT_FALSE(service.Failed) << "the stand-in login manager could not take its name";
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Orv\\Reelmark", true));
    reg.WriteBool("ShowAtAppStart", false);
    reg.CloseKey();
  }

  bool installed = false;
  QString title;
  int callsAfterCancel = -1;
  bool cancelled = false, ended = false;
  TReelmarkHooks hooks;
  hooks.EncoderProbe = [] { return std::vector<std::string>(); };
  hooks.Started = [&](TMainForm& form) {
    installed = static_cast<bool>(TDirectShowConvertForm::ShutDownHook);
    auto* bound = new QTimer(&form);  // the bound of the whole case; goes with the window
    bound->setSingleShot(true);
    QObject::connect(bound, &QTimer::timeout, qApp, &QCoreApplication::quit);
    bound->start(60000);
    if (!installed) {
      qApp->quit();
      return;
    }
    QTimer::singleShot(0, &form, [&] {
      // The first countdown is cancelled after two seconds' ticks.
      orv::test::OnDialog<TAutoShutDownForm>([&](TAutoShutDownForm* f) {
        title = f->windowTitle();
        for (int i = 0; i < 20; ++i) f->Tick();
        cancelled = true;
        f->btnCancel->click();
      });
      TDirectShowConvertForm::ShutDownHook();
      {
        std::lock_guard<std::mutex> g(service.Login->Lock);
        callsAfterCancel = service.Login->Calls;
      }
      // The second runs to its end: the power-off is asked for and the program ends.
      orv::test::OnDialog<TAutoShutDownForm>([&](TAutoShutDownForm* f) {
        while (!f->ShutDownStarted()) f->Tick();
        ended = true;
      });
      TDirectShowConvertForm::ShutDownHook();
    });
  };
  const int rc = RunReelmark(*qApp, {}, hooks);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(installed) << "the program installs no shut-down";
  EXPECT_EQ(title, QStringLiteral("Shutting Down"));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(callsAfterCancel, 0);
  EXPECT_TRUE(ended);
  {
    std::lock_guard<std::mutex> g(service.Login->Lock);
    EXPECT_EQ(service.Login->Calls, 1);
    EXPECT_TRUE(service.Login->Interactive);
  }
  // The hook went with the window.
  EXPECT_FALSE(TDirectShowConvertForm::ShutDownHook);
  service.quit();
  service.wait();
}

}  // namespace

#include "ReelmarkShutDownTest.moc"
