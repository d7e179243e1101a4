// The hand-over's calls as discwright receives them: a stand-in that owns discwright's bus name
// records every call and answers it. The sequence and its values follow the video road; a
// stand-in that refuses any one call stops the hand-over there with its text, and nothing but
// the property writes sent together with it is called after it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VcdControl.h"
#include "authoring/core/VideoHandOver.h"
#include "authoring/core/tests/MpegFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// What the stand-in saw and how it answers.
struct TRecord {
  QMutex Lock;
  // One entry a call, as "path Interface.Member(arguments)"; an entry's place in the list is the
  // number FailAt is compared with.
  QStringList Calls;
  // The default matches no call, since places count from 0.
  int FailAt = -1;  // the call (from 0) answered with an error
  QString Work;     // the work folder, whose control files the stand-in's folder lists
};

// One object answers for the whole object tree: the paths it hands out have nothing behind them,
// and come back as the path of later calls, where the log shows them.
class TStandIn : public QDBusVirtualObject {
 public:
  explicit TStandIn(TRecord& r) : R(r) {}
  TRecord& R;

  QString introspect(const QString&) const override { return QString(); }

  // The result is true even for a refused call: false would tell QtDBus that the message was not
  // handled. The lock is held until the answer is sent, which also covers the track counter.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    QMutexLocker hold(&R.Lock);
    // Only the interface's last part is kept: a property write on org.freedesktop.DBus.Properties
    // is logged as "Properties.Set".
    QString text = m.interface().section(QLatin1Char('.'), -1) + QLatin1Char('.') + m.member();
    QStringList args;
    for (const QVariant& a : m.arguments()) {
      // Property values travel inside a D-Bus variant, which is opened so that the log shows the
      // value itself; object paths are a type of their own and give their text through path().
      QVariant v = a.userType() == qMetaTypeId<QDBusVariant>() ? a.value<QDBusVariant>().variant() : a;
      args << (v.userType() == qMetaTypeId<QDBusObjectPath>() ? v.value<QDBusObjectPath>().path() : v.toString());
    }
    // Taken before the call is appended, so the first call is 0. A refused call is logged as well,
    // which lets a test find it at its own number.
    const int index = static_cast<int>(R.Calls.size());
    R.Calls << m.path() + QLatin1Char(' ') + text + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
    if (index == R.FailAt) {
      c.send(m.createErrorReply(QStringLiteral("org.orv.Automation.Error"), QStringLiteral("stand-in refuses call %1").arg(index)));
      return true;
    }
    c.send(m.createReply(Answer(m, args)));
    return true;
  }

 private:
  // Answers go by the member's name, not by the interface or whether the object exists. An empty
  // list makes a reply without values.
  QVariantList Answer(const QDBusMessage& m, const QStringList& args) {
    const auto path = [](const QString& p) { return QVariant::fromValue(QDBusObjectPath(p)); };
    const auto wrapped = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    const QString member = m.member();
    // The arguments of Get are the interface and then the property, so the name is the second one.
    if (member == QLatin1String("Get")) {
      const QString p = args.value(1);
      if (p == QLatin1String("Projects")) return {wrapped(path(QStringLiteral("/Projects")))};
      if (p == QLatin1String("Devices")) return {wrapped(path(QStringLiteral("/Devices")))};
      if (p == QLatin1String("RootFolder")) return {wrapped(path(QStringLiteral("/Root")))};
      if (p == QLatin1String("CreationSettings")) return {wrapped(path(QStringLiteral("/Settings")))};
      if (p == QLatin1String("StatusDisplay")) return {wrapped(path(QStringLiteral("/Display")))};
      // Serves the device list and the file lists alike: both hold items 0 and 1.
      if (p == QLatin1String("Count")) return {wrapped(2)};
      // Item paths end in their index, so /Devices/0 is E and /Devices/1 is F; a request for E has
      // to end in AddDestinationDevice(/Devices/0).
      if (p == QLatin1String("DriveLetter")) return {wrapped(m.path().endsWith(QLatin1Char('0')) ? QStringLiteral("E") : QStringLiteral("F"))};
      if (p == QLatin1String("ReadOnly")) return {wrapped(!m.path().endsWith(QLatin1Char('0')))};
      // ENTRIES is listed before INFO, against the order of their sectors: the positions 151 for
      // item 0 and 150 for item 1 come out right only if files are told apart by path and not by
      // index.
      if (p == QLatin1String("Path"))
        return {wrapped(R.Work + (m.path().endsWith(QLatin1Char('0')) ? QStringLiteral("/VCD/ENTRIES.VCD") : QStringLiteral("/VCD/INFO.VCD")))};
      return {wrapped(QString())};
    }
    if (member == QLatin1String("Set") || member == QLatin1String("Close") || member == QLatin1String("AddFile") ||
        member == QLatin1String("Release") || member == QLatin1String("AddDestinationDevice") ||
        member == QLatin1String("ClearDestinationDevices"))
      return {};
    if (member == QLatin1String("CreateObject")) return {path(QStringLiteral("/App"))};
    if (member == QLatin1String("Add")) return {path(QStringLiteral("/Project"))};
    if (member == QLatin1String("AddTrack")) return {path(QStringLiteral("/Track") + QString::number(++FTracks))};
    if (member == QLatin1String("SubFolders")) return {path(QStringLiteral("/SubFolders"))};
    if (member == QLatin1String("FindFolder")) return {path(QStringLiteral("/Folder/") + args.value(0))};
    if (member == QLatin1String("Files")) return {path(m.path() + QStringLiteral("/Files"))};
    if (member == QLatin1String("Item")) return {path(m.path() + QStringLiteral("/") + args.value(0))};
    // Cuts AVSEQ01.dat to AVSEQ01, because a D-Bus object path may not contain a dot.
    if (member == QLatin1String("CreateLinkFile")) return {path(QStringLiteral("/Link/") + args.value(0).left(7))};
    // 0 is the result that counts as written; any other would make the hand-over raise.
    if (member == QLatin1String("CreateCD")) return {0};
    return {};
  }
  int FTracks = 0;
};

// The stand-in's connection runs on a thread of its own, so the client's blocking calls are
// answered.
class TStandInThread : public QThread {
 public:
  TRecord StandIn;
  // Released once the name was asked for, whether it was granted or not, so that a refusal shows
  // at once in Owned and not as a timeout.
  QSemaphore Ready;
  bool Owned = false;
  void run() override {
    {
      // Made inside run so that the object belongs to this thread, whose event loop in exec serves
      // it. The inner block ends the object and the connection handle before the connection is
      // dropped by name.
      TStandIn standIn(StandIn);
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin"));
      // SubPath routes all paths below the root to this object as well.
      bus.registerVirtualObject(QStringLiteral("/"), &standIn, QDBusConnection::SubPath);
      Owned = bus.registerService(orv::authoring::kDiscwrightService);
      Ready.release();
      exec();
      bus.unregisterService(orv::authoring::kDiscwrightService);
      bus.unregisterObject(QStringLiteral("/"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
  }
};

class HandOverSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("sequence");
    Thread.start();
    ASSERT_TRUE(Thread.Ready.tryAcquire(1, 10000));
    ASSERT_TRUE(Thread.Owned);
    Main.Settings.TempFolder = QString::fromStdString(Dir);
    Project.WorkMode = wmVideoCD2;
    Project.VideoCDVersion = 1;
    NewVideoProject(Project, Main.Settings);
    Project.ProjectName = QStringLiteral("Seq");
    for (const char* name : {"a.mpg", "b.mpg"}) {
      const std::string file = Dir + "/" + name;
      orv::test::WriteFileBytes(file, orv::test::MakeMpeg({.Packs = 20}));
      ASSERT_TRUE(AddVideoFile(Main, Project, QString::fromStdString(file)));
    }
    Thread.StandIn.Work = VideoWorkFolder(Project);
  }
  // Runs even when SetUp failed. The thread has to end before the fixture goes, since destroying a
  // running QThread aborts the program.
  void TearDown() override {
    Thread.quit();
    Thread.wait(10000);
  }
  // Hands out a copy, so the caller can search it without holding the lock.
  QStringList Calls() {
    QMutexLocker hold(&Thread.StandIn.Lock);
    return Thread.StandIn.Calls;
  }
  std::string Dir;
  TStandInThread Thread;
  TMainFormServices Main;
  TVideoCD Project;
};

TEST_F(HandOverSequence, TheVideoRoadsCallsAndValues) {
  TVideoWriteRequest write;
  write.DriveLetters = {QStringLiteral("E")};
  HandOverVideoProject(Main, Project, &write);
  const QStringList calls = Calls();
  const QString work = VideoWorkFolder(Project);
  // Finds the first entry that equals the whole text, arguments included.
  const auto indexOf = [&](const QString& call) { return calls.indexOf(call); };
  // A selection in order, not the full log: other calls may lie between. The second video's
  // position adds up to 3120, the 20 in it being the packs of a.mpg.
  const QStringList expected = {
      QStringLiteral("/ Automation.CreateObject(App)"),
      QStringLiteral("/App Properties.Get(org.orv.Discwright.App,Projects)"),
      QStringLiteral("/Projects Projects.Add(%1.VCD)").arg(work),
      QStringLiteral("/Project VirtualCD.AddTrack(1)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDDataTrack,Tracktitle,Seq)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDDataTrack,SystemName,CD-RTOS CD-BRIDGE)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDDataTrack,DataType,4)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDTrack,TrackLength,2560)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDTrack,Postgap,150)"),
      QStringLiteral("/Track1 Properties.Set(org.orv.Discwright.VCDDataTrack,ISOOptions,1)"),
      QStringLiteral("/Project VirtualCD.AddFile(%1/)").arg(work),
      QStringLiteral("/SubFolders Folders.FindFolder(VCD)"),
      QStringLiteral("/Folder/VCD/Files/0 Properties.Set(org.orv.Discwright.File_,FilePosition,151)"),
      QStringLiteral("/Folder/VCD/Files/1 Properties.Set(org.orv.Discwright.File_,FilePosition,150)"),
      QStringLiteral("/Project VirtualCD.AddTrack(6)"),
      QStringLiteral("/Track2 Properties.Set(org.orv.Discwright.VCDImageTrack,FrontMargin,45)"),
      QStringLiteral("/Track2 Properties.Set(org.orv.Discwright.VCDImageTrack,SectorMode,9)"),
      QStringLiteral("/Track2 Properties.Set(org.orv.Discwright.VCDImageTrack,ImageType,1)"),
      QStringLiteral("/Track2 Properties.Set(org.orv.Discwright.VCDTrack,Postgap,0)"),
      QStringLiteral("/Track3 Properties.Set(org.orv.Discwright.VCDTrack,Postgap,150)"),
      QStringLiteral("/Folder/MPEGAV/Files Files.CreateLinkFile(AVSEQ01.dat)"),
      QStringLiteral("/Link/AVSEQ01 Properties.Set(org.orv.Discwright.File_,FilePosition,2860)"),
      QStringLiteral("/Link/AVSEQ02 Properties.Set(org.orv.Discwright.File_,FilePosition,%1)").arg(2860 + 20 + 150 + 90),
      QStringLiteral("/Settings Properties.Set(org.orv.Discwright.CreationSettings,WriteMode,2)"),
      QStringLiteral("/Project VirtualCD.CreateCD()"),
      QStringLiteral("/Project VirtualCD.Close()"),
  };
  // Each entry must lie after the one before. A missing one gives -1, which fails, and leaves last
  // alone so that the rest is still compared with the last entry found.
  int last = -1;
  for (const QString& e : expected) {
    const int at = indexOf(e);
    EXPECT_GT(at, last) << e.toStdString() << "\n" << calls.join(QLatin1Char('\n')).toStdString();
    if (at >= 0) last = at;
  }
  EXPECT_TRUE(calls.contains(QStringLiteral("/Settings CreationSettings.AddDestinationDevice(/Devices/0)")))
      << calls.join(QLatin1Char('\n')).toStdString();
  // Every object the hand-over was given is released at the end.
  EXPECT_TRUE(calls.last().contains(QStringLiteral("Automation.Release"))) << calls.last().toStdString();
}

TEST_F(HandOverSequence, ARefusedCallStopsTheHandOverWithItsText) {
  TVideoWriteRequest write;
  write.DriveLetters = {QStringLiteral("E")};
  // A run without refusals first, to learn how many calls there are to refuse.
  HandOverVideoProject(Main, Project, &write);
  const QStringList all = Calls();
  // Releases are left out of the count, so the loop refuses the calls that come before the closing
  // releases.
  int releases = 0;
  for (const QString& c : all) releases += c.contains(QStringLiteral("Automation.Release"));
  const int calls = static_cast<int>(all.size()) - releases;
  // Keeps the loop below from passing on a run that made hardly any calls.
  ASSERT_GT(calls, 40);
  for (int fail = 0; fail < calls; ++fail) {
    SCOPED_TRACE(fail);
    {
      // Cleared and set under one lock, so that numbering starts at 0 again for the call to be
      // refused.
      QMutexLocker hold(&Thread.StandIn.Lock);
      Thread.StandIn.Calls.clear();
      Thread.StandIn.FailAt = fail;
    }
    try {
      HandOverVideoProject(Main, Project, &write);
      ADD_FAILURE() << "the hand-over went on after call " << fail << " failed";
    } catch (const EAutomationError& e) {
      EXPECT_NE(std::string(e.what()).find("stand-in refuses call " + std::to_string(fail)), std::string::npos) << e.what();
    }
    // After the refused call only the calls sent together with it (property writes, or the
    // same call on further objects; their answers are taken together) and the releases follow:
    // nothing of a later step is called.
    const QStringList made = Calls();
    // The refused call's name without path and arguments: "/Track1 Properties.Set(...)" gives
    // "Properties.Set".
    const QString member = made.value(fail).section(QLatin1Char(' '), 1).section(QLatin1Char('('), 0, 0);
    // Steps over the calls that were already sent along with the refused one; whatever remains
    // after them must be a release.
    int i = fail + 1;
    while (i < made.size() && (made[i].contains(QStringLiteral(" Properties.Set(")) ||
                               made[i].section(QLatin1Char(' '), 1).section(QLatin1Char('('), 0, 0) == member))
      ++i;
    for (; i < made.size(); ++i)
      EXPECT_TRUE(made[i].contains(QStringLiteral("Automation.Release"))) << made[i].toStdString();
    // The control files stay for a retry.
    EXPECT_TRUE(QFile::exists(VideoWorkFolder(Project) + QStringLiteral("/VCD/INFO.VCD")));
  }
}

}  // namespace
