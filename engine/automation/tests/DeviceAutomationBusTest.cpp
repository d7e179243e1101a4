// The drives' automation objects served by a program that has nothing of discwright: this program
// links the shared tier only (its CMakeLists bounds the link closure), takes a bus name of its own
// on a private session bus and serves the device list; a second connection of the process is the
// client and meets the objects as any client would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <functional>
#include <memory>

#include "device/HardwareLibrary.h"
#include "engine/automation/DeviceAutomation.h"
#include "platform/automation/Automation.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;

namespace {

const QString kService = QStringLiteral("org.orv.SharedTierTest");
const QString kP = QStringLiteral("org.orv.Discwright.");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kBoundMs = 20000;

struct Answer {
  QVariant Value;
  QString Error, Text;
  QString Path() const { return Value.value<QDBusObjectPath>().path(); }
};

// Runs the event loop until `done` holds or the bound passes; false when it passed.
bool RunEventsUntil(const std::function<bool()>& done, int boundMs = kBoundMs) {
  QDeadlineTimer deadline(boundMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A host that erases nothing: it notes the call and reports the outcome it is given.
class TRecordingHost : public orv::automation::TDeviceAutomationHost {
 public:
  void EraseDisc(ComPtr<ICDRomDevice> device, const QString& name, int method, bool showDialog, TEraseDone done) override {
    Calls++;
    Device = device.Get();
    Name = name;
    Method = method;
    ShowDialog = showDialog;
    // Later, on the main thread, as a real erase would end.
    QTimer::singleShot(0, [done, this] { done(Erased, Erased ? QString() : QStringLiteral("The medium is write protected.")); });
  }
  int Calls = 0;
  ICDRomDevice* Device = nullptr;
  QString Name;
  int Method = -1;
  bool ShowDialog = true;
  bool Erased = true;
};

class SharedTierDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
    {
      auto set = vd::DriveSet::Open();
      vd::test::BlankRecorder(*set, "E", vd::MediumKind::CdRw);
      vd::test::WriteSession(*set->FindDrive("E"), {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)});
    }
    LoadHardwareLibrary(0, 1);
    Server = std::make_unique<orv::automation::TAutomationServer>(QDBusConnection::sessionBus(), kService);
    Devices = std::make_unique<TCOMDevices>();
    Server->Export(Devices.get(), QStringLiteral("/Devices"));
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    Bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shared-tier-client"));
    ASSERT_TRUE(Bus->isConnected());
  }
  void TearDown() override {
    orv::automation::SetDeviceAutomationHost(nullptr);
    Bus.reset();
    QDBusConnection::disconnectFromBus("shared-tier-client");
    Devices.reset();
    Server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UnloadHardwareLibrary();
  }

  Answer Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    QDBusPendingCallWatcher watcher(Bus->asyncCall(m, kBoundMs));
    EXPECT_TRUE(RunEventsUntil([&] { return watcher.isFinished(); })) << method.toStdString() << " got no answer";
    const QDBusMessage r = watcher.reply();
    Answer a;
    if (r.type() == QDBusMessage::ErrorMessage) {
      a.Error = r.errorName();
      a.Text = r.errorMessage();
    } else {
      a.Value = r.arguments().value(0);
      if (a.Value.metaType() == QMetaType::fromType<QDBusVariant>()) a.Value = a.Value.value<QDBusVariant>().variant();
    }
    return a;
  }
  Answer Get(const QString& path, const QString& iface, const QString& name) { return Call(path, kProps, "Get", {kP + iface, name}); }
  QString Recorder() { return Call("/Devices", kP + "Devices", "GetDeviceByPath", {QStringLiteral("E:")}).Path(); }

  std::unique_ptr<orv::automation::TAutomationServer> Server;
  std::unique_ptr<TCOMDevices> Devices;
  std::unique_ptr<QDBusConnection> Bus;
};

TEST_F(SharedTierDevices, TheRecorderAndItsDiscAnswerOnTheBus) {
  EXPECT_GE(Get("/Devices", "Devices", "Count").Value.toInt(), 1);
  const QString e = Recorder();
  ASSERT_TRUE(e.startsWith(QLatin1String("/CDRDevice"))) << e.toStdString();
  EXPECT_FALSE(Get(e, "CDRomDevice", "ReadOnly").Value.toBool());
  EXPECT_EQ(Get(e, "CDRomDevice", "DriveLetter").Value.toString(), "E");

  const QString disc = Call(e, kP + "CDRomDevice", "GetCDInfo").Path();
  ASSERT_FALSE(disc.isEmpty());
  EXPECT_EQ(Get(disc, "CDInformation", "TrackCount").Value.toInt(), 1);
  EXPECT_EQ(Get(disc, "CDInformation", "SessionCount").Value.toInt(), 1);

  const QString track = Call(e, kP + "CDRomDevice", "GetTrackInfo", {1}).Path();
  ASSERT_FALSE(track.isEmpty());
  EXPECT_EQ(Get(track, "TrackInformation", "Length").Value.toInt(), 300);
  // Outside 1 to 99: the error comes back as text.
  EXPECT_EQ(Call(e, kP + "CDRomDevice", "GetTrackInfo", {0}).Text, "GetTrackInfo: the track number 0 is outside 1 to 99.");

  const QString info = Call(e, kP + "CDRDevice", "CDRInfo").Path();
  ASSERT_FALSE(info.isEmpty());
  EXPECT_TRUE(Get(info, "CDRInformation", "ErasableSupport").Value.toBool());
}

TEST_F(SharedTierDevices, ErasingIsTheProgramsAndRefusedWithoutOne) {
  const QString e = Recorder();
  ASSERT_FALSE(e.isEmpty());
  const Answer none = Call(e, kP + "CDRDevice", "EraseDisc", {0, false});
  EXPECT_EQ(none.Error, "org.orv.Automation.Error");
  EXPECT_EQ(none.Text, "This program does not erase discs.");

  TRecordingHost host;
  orv::automation::SetDeviceAutomationHost(&host);
  // The answer follows the erase's end: 16 when erased, the host's error otherwise.
  const Answer erased = Call(e, kP + "CDRDevice", "EraseDisc", {1, false});
  EXPECT_TRUE(erased.Error.isEmpty()) << erased.Text.toStdString();
  EXPECT_EQ(erased.Value.toInt(), 16);
  EXPECT_EQ(host.Calls, 1);
  EXPECT_EQ(host.Method, 1);
  EXPECT_FALSE(host.ShowDialog);
  EXPECT_NE(host.Device, nullptr);
  host.Erased = false;
  EXPECT_EQ(Call(e, kP + "CDRDevice", "EraseDisc", {0, false}).Text, "The medium is write protected.");
  // A method other than 0 and 1 never reaches the host.
  EXPECT_EQ(Call(e, kP + "CDRDevice", "EraseDisc", {2, false}).Text, "The erase method 2 is not 0 (fast) or 1 (complete).");
  EXPECT_EQ(host.Calls, 2);
}

TEST_F(SharedTierDevices, ReadTrackWritesTheTrackIntoAFile) {
  const QString e = Recorder();
  const QString track = Call(e, kP + "CDRomDevice", "GetTrackInfo", {1}).Path();
  ASSERT_FALSE(track.isEmpty());
  const QString file = QString::fromStdString(orv::test::MakeTempDir("read") + "/track01.iso");
  const Answer started = Call(track, kP + "TrackInformation", "ReadTrack", {file, 10, 100});
  EXPECT_TRUE(started.Error.isEmpty()) << started.Text.toStdString();
  auto* device = Server->ObjectAs<TCOMCDRomDevice>(e);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return device->RunningReads() == 0; })) << "the read did not end";
  // 100 user-data sectors of a Mode 1 track.
  EXPECT_EQ(QFileInfo(file).size(), 100 * 2048);
  // A range past the track's end is refused before anything is read.
  EXPECT_EQ(Call(track, kP + "TrackInformation", "ReadTrack", {file, 250, 100}).Text,
            "ReadTrack: 100 sectors from 250 do not fit the track's 300 sectors.");
}

}  // namespace
