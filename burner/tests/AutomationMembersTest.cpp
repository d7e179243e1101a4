// The members of the object model, interface by interface, as a client on the bus meets them:
// values, ranges and errors in tables. The server runs in this process; the client is a second
// bus connection of it.
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QLineEdit>
#include <QTreeWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <functional>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <filesystem>
#include <map>

#include <QDate>

#include "base/settings/DWRSett.h"
#include "base/tools/DWRUtil.h"
#include "base/ui/DialogWindows.h"
#include "burner/Explorer.h"
#include "burner/WEProgressForm.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "project/FileFolder.h"
#include "burner/AppAutomation.h"
#include "burner/Shell.h"
#include "burner/tests/NetCacheWindows.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/automation/ProjectAutomation.h"
#include "project/views/ProjectViews.h"
#include "tests/support/TestSupport.h"

namespace {

// The bus name the server in this process takes; the client addresses its calls to it, so both
// ends must agree on the text.
const QString kService = QStringLiteral("org.orv.Discwright");
// Ends with a dot on purpose: kP + "Projects" gives the full interface name
// "org.orv.Discwright.Projects".
const QString kP = QStringLiteral("org.orv.Discwright.");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// What a member answered: a value, or an error's name and text.
struct Answer {
  // Stays invalid when the call failed or the member has no out argument.
  QVariant Value;
  // Both stay empty on success, so a test checks for success with Error.isEmpty() and may compare
  // Text with "".
  QString Error, Text;
  // A value that is no object path gives an empty string here, which differs from "/", the path
  // the members answer for "no object".
  QString Path() const { return Value.value<QDBusObjectPath>().path(); }
};

// Gives a test its own folder, project list, server and client connection, with one App object and
// one empty project "p.vcd" already made over the bus. That project is why the counts in the tests
// start at 1, not at 0.
class AutomationMembers : public ::testing::Test {
 protected:
  // The order matters: the server has to own its bus name before the client connection makes the
  // first call, and the two calls at the end already use Bus.
  void SetUp() override {
    Dir = orv::test::MakeTempDir("members");
    Server = std::make_unique<TDiscwrightAutomation>(&Projects);
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    // A connection of its own name is separate from the one the server uses, so calls are
    // marshalled and travel over the bus instead of being short-cut inside one connection.
    Bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "members-client"));
    App = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("App")}).Path();
    Vcd = Call("/Projects", kP + "Projects", "Add", {QString::fromStdString(Dir + "/p.vcd")}).Path();
  }
  // The client goes before the server. Bus is reset first because disconnectFromBus closes a
  // connection only when no QDBusConnection object refers to it any longer.
  void TearDown() override {
    Bus.reset();
    QDBusConnection::disconnectFromBus("members-client");
    Server.reset();
    // Objects given to deleteLater wait for an event loop to delete them. They are deleted here,
    // while Projects still exists, since the fixture's members are destroyed only after TearDown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Makes one method call and waits for its answer. The interface is given in full here, while Get
  // and Set add the prefix themselves. The call is asynchronous with a local event loop, because a
  // blocking call would stop the very thread that has to produce the answer.
  Answer Call(const QString& path, const QString& iface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    QDBusPendingCallWatcher watcher(Bus->asyncCall(m, 20000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // A second limit beside the call's own, so that the loop ends even if no finished signal
    // comes. The loop is the timer's receiver, so a timer still running when the loop is destroyed
    // goes with it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A call that is finished already needs no loop; running one would only wait for its timer.
    if (!watcher.isFinished()) loop.exec();
    const QDBusMessage r = watcher.reply();
    Answer a;
    if (r.type() == QDBusMessage::ErrorMessage) {
      a.Error = r.errorName();
      a.Text = r.errorMessage();
    } else {
      // value(0) gives an invalid QVariant for an empty argument list, so a member without a
      // result needs no case of its own.
      a.Value = r.arguments().value(0);
      // Properties.Get answers its value inside a D-Bus variant. Unwrapping it here lets the tests
      // compare a property and a method result in the same way.
      if (a.Value.metaType() == QMetaType::fromType<QDBusVariant>()) a.Value = a.Value.value<QDBusVariant>().variant();
    }
    return a;
  }
  // Every argument of the answer (a member with several out arguments).
  QVariantList CallAll(const QString& path, const QString& iface, const QString& method, const QVariantList& args) {
    // The same exchange as in Call, but the arguments are returned as they came: variants and
    // object paths are not unwrapped, and the caller casts them.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    // The server answers on this thread: the wait runs its events.
    QDBusPendingCallWatcher watcher(Bus->asyncCall(m, 20000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) loop.exec();
    const QDBusMessage r = watcher.reply();
    // An error is returned as a list too, with its name as item 0 and its text as item 1. That is
    // as many items as a member with two out arguments answers, so the size alone does not tell
    // the two apart.
    if (r.type() == QDBusMessage::ErrorMessage) return {r.errorName(), r.errorMessage()};
    return r.arguments();
  }
  // Takes the short interface name, for example "App". Passing a name that already carries kP
  // would double the prefix.
  Answer Get(const QString& path, const QString& iface, const QString& name) { return Call(path, kProps, "Get", {kP + iface, name}); }
  // The value is wrapped in a QDBusVariant because Properties.Set declares its third argument as a
  // variant; the bare value would be sent with its own type and not match that signature.
  Answer Set(const QString& path, const QString& iface, const QString& name, const QVariant& v) {
    return Call(path, kProps, "Set", {kP + iface, name, QVariant::fromValue(QDBusVariant(v))});
  }
  // Reaches the first listed project directly, past the bus. It looks the project up anew at each
  // call, so after a project is replaced or added again it gives the current node and not a freed
  // one.
  TTreeVCD* Project() { return Projects.Project(0); }

  // One row of a member table: Set (when Value is valid) then Get of Name, or a call.
  struct Row {
    // The property's name without its interface, which RunTable takes once for the whole table.
    const char* Name;
    QVariant Value;        // written; invalid: only read
    QVariant Expected;     // read back (invalid: not checked)
    const char* Error;     // the error text the write answers ("" = none)
  };
  // Runs the rows in order on one object, so a row starts from what the rows before it left. A row
  // with both an error and an expected value checks that a refused write kept the old one:
  // ASPIType 2 is stored, 9 is refused, and 2 is read back.
  void RunTable(const QString& path, const QString& iface, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE((iface + "." + row.Name).toStdString() + " = " + row.Value.toString().toStdString());
      // Only a QVariant without a type means "do not write". A row with QString() holds a valid,
      // empty string and does write it, as the last LogFilename row of CreationSettings does.
      if (row.Value.isValid()) {
        const Answer w = Set(path, iface, row.Name, row.Value);
        // Tests the first character, so "" stands for a write that must succeed.
        if (*row.Error) {
          EXPECT_EQ(w.Error, "org.orv.Automation.Error");
          EXPECT_EQ(w.Text, QString::fromUtf8(row.Error));
        } else {
          EXPECT_TRUE(w.Error.isEmpty()) << w.Text.toStdString();
        }
      }
      if (row.Expected.isValid()) {
        // Read through a separate Get, so the row checks what the object holds now, not what the
        // write reported.
        const Answer r = Get(path, iface, row.Name);
        EXPECT_TRUE(r.Error.isEmpty()) << r.Text.toStdString();
        EXPECT_EQ(r.Value, row.Expected) << r.Value.toString().toStdString();
      }
    }
  }

  std::string Dir;
  // Declared before Server, which keeps a pointer to it: members are destroyed in reverse order,
  // so the list outlives the server even when a test ends early.
  TTreeVCDFiles Projects;
  std::unique_ptr<TDiscwrightAutomation> Server;
  std::unique_ptr<QDBusConnection> Bus;
  // Object paths of the App object and of the project "p.vcd", both set in SetUp. Vcd goes stale
  // once that project is replaced through Add.
  QString App, Vcd;
};

TEST_F(AutomationMembers, GeneralSettings) {
  const QString s = Get(App, "App", "Settings").Path();
  EXPECT_EQ(s, "/Settings");
  // Read twice: the same object.
  EXPECT_EQ(Get(App, "App", "Settings").Path(), s);
  // The two DeveloperMode rows differ in value, so a setter that ignored its argument would fail
  // one of them.
  RunTable(s, "GeneralSettings", {
      {"DeveloperMode", true, true, ""},
      {"DeveloperMode", false, false, ""},   // the value given, not always on
      {"ASPIType", 2, 2, ""},
      {"ASPIType", 9, 2, "ASPIType: the value 9 is outside 0 to 3."},
  });
  // Looks at the process's settings directly. The last DeveloperMode written over the bus was
  // false, and both flags have to follow it.
  EXPECT_FALSE(GlobalSettings().Developer());
  EXPECT_FALSE(GlobalSettings().ODSLog());
  // -1 and 4 lie just outside the valid indexes 0 to 3, one on either side. The reader and the
  // writer refuse them with the same text, which names DataPath in both cases.
  for (int bad : {-1, 4, 7}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Call(s, kP + "GeneralSettings", "DataPath", {bad}).Text,
              QStringLiteral("DataPath: the index %1 is outside 0 to 3.").arg(bad));
    EXPECT_EQ(Call(s, kP + "GeneralSettings", "SetDataPath", {bad, QString::fromStdString(Dir)}).Text,
              QStringLiteral("DataPath: the index %1 is outside 0 to 3.").arg(bad));
  }
  EXPECT_TRUE(Call(s, kP + "GeneralSettings", "SetDataPath", {1, QString::fromStdString(Dir)}).Error.isEmpty());
  // Read back through the member with the index just written, so the pair has to agree on what
  // index 1 means.
  EXPECT_EQ(Call(s, kP + "GeneralSettings", "DataPath", {1}).Value.toString(), QString::fromStdString(Dir));
}

TEST_F(AutomationMembers, AppAndVersion) {
  // The name "App2" is accepted as well and gives an object with the App interface. Two App
  // objects differ in path but hand out the same Devices, Projects and Settings objects.
  const QString app2 = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("App2")}).Path();
  EXPECT_NE(app2, App);
  for (const char* member : {"Devices", "Projects", "Settings"})
    EXPECT_EQ(Get(App, "App", member).Path(), Get(app2, "App", member).Path()) << member;
  struct V { const char* text; int value; };
  for (const V v : {V{"6.4.0.30", 100925470}, V{"1.2.3.4", 0x01020304}, V{"1.0.0.300", 0x0100012C}, V{"", -1},
                    V{"1.2.3", -1}, V{"a.b.c.d", -1}})
    EXPECT_EQ(TCOMApp::VersionValue(v.text), v.value) << v.text;
}

TEST_F(AutomationMembers, Projects) {
  EXPECT_EQ(Get("/Projects", "Projects", "Count").Value.toInt(), 1);
  EXPECT_EQ(Call("/Projects", kP + "Projects", "Item", {0}).Path(), Vcd);
  // One past the end is answered with "/" and no error, whereas a negative number is an error. A
  // client can therefore walk the list until it gets "/".
  EXPECT_EQ(Call("/Projects", kP + "Projects", "Item", {1}).Path(), "/");
  EXPECT_EQ(Call("/Projects", kP + "Projects", "Item", {-1}).Text, "Item: the number -1 is below 0.");
  EXPECT_EQ(Call("/Projects", kP + "Projects", "Add", {QStringLiteral("rel.vcd")}).Text,
            "\"rel.vcd\" is not an absolute file name.");
  EXPECT_EQ(Call("/Projects", kP + "Projects", "ImportDDP", {QString(), QString()}).Error, "org.orv.Automation.Error");
  EXPECT_EQ(Call("/Projects", kP + "Projects", "ImportDDP", {QString(), QString()}).Text,
            "ImportDDP: \"\" is not an absolute path of a DDP identification file.");

  // Add makes the project anew, as an empty project saved at once, whether the project of that
  // name is listed or only on disk; the list holds it once. The object of the project replaced
  // answers "unknown object".
  Call(Vcd, kP + "VirtualCD", "AddTrack", {1});
  // With two tracks in memory and, after the Save, in the file as well, a count of 0 after Add
  // shows that neither source was taken over.
  Call(Vcd, kP + "VirtualCD", "AddTrack", {5});
  Project()->Save();
  // Here the project of that name is still listed, so Add has to replace a live node; further down
  // the same file is met only on disk.
  const QString anew = Call("/Projects", kP + "Projects", "Add", {QString::fromStdString(Dir + "/p.vcd")}).Path();
  EXPECT_NE(anew, "/");
  EXPECT_EQ(Get(anew, "VirtualCD", "TrackCount").Value.toInt(), 0);
  EXPECT_EQ(Get("/Projects", "Projects", "Count").Value.toInt(), 1);
  // The old path has to be gone from the bus. The count stayed at 1, so it is the object that was
  // replaced, not a second project added.
  EXPECT_EQ(Get(Vcd, "VirtualCD", "TrackCount").Error, "org.freedesktop.DBus.Error.UnknownObject");
  Call(anew, kP + "VirtualCD", "AddTrack", {1});
  Project()->Save();
  // Takes the project out of the list but leaves its file, which still holds the track saved just
  // above.
  Projects.RemoveProject(Project());
  const QString again = Call("/Projects", kP + "Projects", "Add", {QString::fromStdString(Dir + "/p.vcd")}).Path();
  EXPECT_NE(again, "/");
  EXPECT_EQ(Get(again, "VirtualCD", "TrackCount").Value.toInt(), 0);
  // As the file says when it is read again.
  TTreeVCD reread(Dir + "/p.vcd", false);
  // A second TTreeVCD reads the file on its own, so the zero below comes from the disk and not
  // from the node in memory.
  ASSERT_TRUE(reread.LoadChildren());
  EXPECT_EQ(reread.GetTrackCount(), 0u);

  // A project on disk whose image file is gone is still replaced: its tracks are not read.
  const std::string image = Dir + "/gone.iso";
  // 16 blocks of 2048 bytes. The content does not matter here, only that the file exists while the
  // tracks take it as their source.
  orv::test::WriteFileBytes(image, std::string(2048 * 16, '\0'));
  for (int i = 0; i < 2; ++i) {
    const QString track = Call(again, kP + "VirtualCD", "AddTrack", {6}).Path();
    ASSERT_TRUE(Set(track, "VCDImageTrack", "ImageFile", QString::fromStdString(image)).Error.isEmpty());
  }
  // Save, unlist and delete run in this order so that the project file names an image that existed
  // when it was set and is missing when the project is next met.
  Project()->Save();
  Projects.RemoveProject(Project());
  std::remove(image.c_str());
  // The whole answer is kept, not just its path, so that a failure prints the server's reason.
  const Answer replaced = Call("/Projects", kP + "Projects", "Add", {QString::fromStdString(Dir + "/p.vcd")});
  EXPECT_TRUE(replaced.Error.isEmpty()) << replaced.Text.toStdString();
  EXPECT_EQ(Get(replaced.Path(), "VirtualCD", "TrackCount").Value.toInt(), 0);

  // Opening such a project tells the client why, for one missing file as for several.
  orv::test::WriteFileBytes(image, std::string(2048 * 16, '\0'));
  // One track this time, so a single file is missing when the project is opened; the case above
  // had two tracks over the same image.
  const QString track = Call(replaced.Path(), kP + "VirtualCD", "AddTrack", {6}).Path();
  ASSERT_TRUE(Set(track, "VCDImageTrack", "ImageFile", QString::fromStdString(image)).Error.isEmpty());
  Project()->Save();
  Projects.RemoveProject(Project());
  std::remove(image.c_str());
  // The remote-control object opens a project file by name. Unlike Add, it has to read the tracks,
  // and so it meets the missing image.
  const QString vcd = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("TVCD")}).Path();
  const Answer opened = Call(vcd, kP + "VCD", "Open", {QString::fromStdString(Dir + "/p.vcd"), 0});
  EXPECT_EQ(opened.Error, "org.orv.Automation.Error");
  // The error has to name the missing file, as a client has no window in which the program could
  // show it.
  EXPECT_TRUE(opened.Text.contains(QString::fromStdString(image))) << opened.Text.toStdString();
}

// A file that is no project is refused with the reason it could not be read, through the list
// and through the remote control alike, and stays out of the list; nothing is ever saved over it.
TEST_F(AutomationMembers, AFileThatIsNoProjectIsRefusedWithItsLoadError) {
  // Four kinds of wrong file are tried: text, an empty file, a folder with a project's name, and
  // "/", which has no file name at all.
  orv::test::WriteFileBytes(Dir + "/text.vcd", "just some text, not a project\n");
  orv::test::WriteFileBytes(Dir + "/empty.vcd", "");
  orv::test::RunCommand({"mkdir", "-p", Dir + "/folder.vcd"});
  const QString vcd = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("TVCD")}).Path();
  for (const std::string& file : {Dir + "/text.vcd", Dir + "/empty.vcd", Dir + "/folder.vcd", std::string("/")}) {
    SCOPED_TRACE(file);
    // Only the text file and the empty file have bytes to compare afterwards; the other two are
    // folders.
    const bool plain = file.find("text") != std::string::npos || file.find("empty") != std::string::npos;
    const std::string before = plain ? orv::test::ReadFileBytes(file) : std::string();
    const Answer added = Call("/Projects", kP + "Projects", "Add", {QString::fromStdString(file)});
    EXPECT_EQ(added.Error, "org.orv.Automation.Error");
    EXPECT_FALSE(added.Text.trimmed().isEmpty());
    // The same file goes through the other entry point, and its text is compared with the first
    // one, so the two cannot drift apart.
    const Answer opened = Call(vcd, kP + "VCD", "Open", {QString::fromStdString(file), 0});
    EXPECT_EQ(opened.Error, "org.orv.Automation.Error");
    EXPECT_EQ(opened.Text, added.Text);
    // Still the fixture's own project alone, after both attempts.
    EXPECT_EQ(Get("/Projects", "Projects", "Count").Value.toInt(), 1);
    if (plain) {
      // The bytes are compared with those read before the two calls, since Add otherwise saves an
      // empty project under the name it is given.
      EXPECT_EQ(orv::test::ReadFileBytes(file), before);
    }
  }
}

TEST_F(AutomationMembers, VirtualCD) {
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "AddTrack", {2}).Path(), "/");
  const QString data = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  EXPECT_TRUE(data.startsWith("/VCDDataTrack/"));
  // GetTrack takes its number as a byte, so the argument is made a uchar; a plain 0 would be sent
  // as a 32-bit integer.
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "GetTrack", {QVariant::fromValue(uchar(0))}).Path(), data);
  // Track and GetTrack count from 0, so with one track 1 is already past the end.
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "Track", {1}).Text, "Track 1 does not exist; the project has 1 tracks, numbered from 0.");
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "Track", {-1}).Text, "Track -1 does not exist; the project has 1 tracks, numbered from 0.");
  // Without a recorder the dialog variant answers 8 and shows nothing; the other one refuses.
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "CreateCDDialog").Value.toInt(), 8);
  // The variant without a dialog has no number to answer with and reports the missing recorder as
  // an error text.
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "CreateCD").Text, "A destination device could not be found.");
  // DeleteTrack counts from 1, unlike Track and GetTrack: with one track, 0, 2 and -5 name none
  // and are passed over, while 1 further down deletes it.
  for (int ignored : {0, 2, -5}) Call(Vcd, kP + "VirtualCD", "DeleteTrack", {ignored});
  EXPECT_EQ(Get(Vcd, "VirtualCD", "TrackCount").Value.toInt(), 1);
  // The short UPC is refused and the valid one from the row before is read back. Filename is only
  // read, and gives the absolute path the project was added with.
  RunTable(Vcd, "VirtualCD", {
      {"UPC", QStringLiteral("4006381333931"), QStringLiteral("4006381333931"), ""},
      {"UPC", QStringLiteral("123"), QStringLiteral("4006381333931"), "UPC: \"123\" is not 13 digits."},
      {"Filename", QVariant(), QString::fromStdString(Dir + "/p.vcd"), ""},
  });
  // Two CD-Text objects over the same block.
  const QString t1 = Call(Vcd, kP + "VirtualCD", "CDText").Path(), t2 = Call(Vcd, kP + "VirtualCD", "CDText").Path();
  // Different objects, yet a title written through one is read through the other: they are views
  // of the project's text, not copies of it.
  EXPECT_NE(t1, t2);
  Set(t1, "CDText", "Title", QStringLiteral("Straße"));
  EXPECT_EQ(Get(t2, "CDText", "Title").Value.toString(), QStringLiteral("Straße"));

  // While the project is written nothing changes it.
  ASSERT_TRUE(Project()->TryBeginWriting());
  // The expected text comes from the program's own function with this project's caption, so a
  // change of wording does not break the test.
  const QString writing = QString::fromStdString(ProjectWritingText(Project()->GetCaption()));
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "AddTrack", {5}).Text, writing);
  // Track 1 exists, so it is the writing state and not the number that stops this call.
  EXPECT_EQ(Call(Vcd, kP + "VirtualCD", "DeleteTrack", {1}).Text, writing);
  EXPECT_EQ(Set(t1, "CDText", "Title", QStringLiteral("x")).Text, writing);
  EXPECT_EQ(Set(data, "VCDDataTrack", "VolumeLabel", QStringLiteral("x")).Text, writing);
  EXPECT_EQ(Set(data, "VCDTrack", "Pregap", 10).Text, writing);
  // Has to come before the DeleteTrack below, which would otherwise be refused like the calls
  // above.
  Project()->EndWriting();

  // A deleted track's object answers "unknown object"; nothing is written into the freed node.
  Call(Vcd, kP + "VirtualCD", "DeleteTrack", {1});
  // Both interfaces of the track are tried, as one object path serves them both and has to vanish
  // as a whole.
  EXPECT_EQ(Set(data, "VCDDataTrack", "VolumeLabel", QStringLiteral("x")).Error, "org.freedesktop.DBus.Error.UnknownObject");
  EXPECT_EQ(Get(data, "VCDTrack", "TrackNr").Error, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(AutomationMembers, RemoteControlOfAProjectFile) {
  orv::test::WriteFileBytes(Dir + "/a.txt", "a");
  const QString vcd = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("TVCD")}).Path();
  const QString i = kP + "VCD";
  EXPECT_EQ(Call(vcd, i, "AddFileName", {QString::fromStdString(Dir + "/a.txt")}).Text, "No project is open.");
  // A local type that hides the fixture's Row. Here a row is one Open, with the Aborted flag
  // expected after it and the error text it answers.
  struct Row { QString file; int mode; bool aborted; const char* error; };
  // An empty or a missing file name is no error but sets Aborted; a wrong mode is an error and
  // leaves Aborted false. The row that succeeds stands last because the steps after the loop need
  // its project open.
  const Row rows[] = {
      {QString(), 0, true, ""},
      {QString::fromStdString(Dir + "/missing.vcd"), 0, true, ""},
      {QString::fromStdString(Dir + "/p.vcd"), 2, false, "Open: a net project needs a project opened before (mode 0 or 1)."},
      {QString::fromStdString(Dir + "/p.vcd"), 3, false, "Open: the mode 3 is not 0, 1 or 2."},
      {QString::fromStdString(Dir + "/p.vcd"), -1, false, "Open: the mode -1 is not 0, 1 or 2."},
      {QString::fromStdString(Dir + "/p.vcd"), 1, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.toStdString() + " " + std::to_string(r.mode));
    // Brings the object back to its start before each row. The mode 2 row relies on this: it
    // expects Aborted false right after two rows that set it, and no project opened before.
    Call(vcd, i, "Reset");
    const Answer a = Call(vcd, i, "Open", {r.file, r.mode});
    EXPECT_EQ(a.Text, QString::fromUtf8(r.error));
    EXPECT_EQ(Get(vcd, "VCD", "Aborted").Value.toBool(), r.aborted);
  }
  Set(vcd, "VCD", "OverwriteAll", true);
  EXPECT_TRUE(Call(vcd, i, "AddFileName", {QString::fromStdString(Dir + "/a.txt")}).Error.isEmpty());
  // The project had no track, so adding a file made one. It is seen through Vcd, which shows that
  // Open worked on the project already listed and not on a second copy.
  EXPECT_EQ(Get(Vcd, "VirtualCD", "TrackCount").Value.toInt(), 1);
  EXPECT_TRUE(Call(vcd, i, "Close").Error.isEmpty());
  // A net project keeps the project opened before, whatever file is named.
  EXPECT_TRUE(Call(vcd, i, "Open", {QString(), 2}).Error.isEmpty());
  // The file name given was empty, which in mode 0 sets Aborted; in mode 2 the name is not used.
  EXPECT_FALSE(Get(vcd, "VCD", "Aborted").Value.toBool());
  EXPECT_TRUE(Call(vcd, i, "AddFileName", {QString::fromStdString(Dir + "/a.txt")}).Error.isEmpty());
  // The net-cache run is the window's: refused without it, else handed the folders.
  EXPECT_EQ(Call(vcd, i, "InitNetVCD", {QString::fromStdString(Dir)}).Text,
            "InitNetVCD: the net-cache disc needs the program's window.");
  // The hook below records the folders it is handed and answers with "made", so the test can play
  // a window that fails and then one that succeeds.
  QStringList runs;
  bool made = false;
  // The lambda refers to local variables of this test, which is why the hook is cleared again
  // after use.
  Server->Projects().InitNetVCD = [&](const QString& folders) { runs << folders; return made; };
  // The folder list reaches the hook as the one string the client sent, with its semicolon; it is
  // not split on the way.
  EXPECT_EQ(Call(vcd, i, "InitNetVCD", {QStringLiteral("/www;/ftp")}).Text, "No net-cache disc was made for \"/www;/ftp\".");
  made = true;
  EXPECT_TRUE(Call(vcd, i, "InitNetVCD", {QStringLiteral("/www")}).Error.isEmpty());
  EXPECT_EQ(runs, (QStringList{"/www;/ftp", "/www"}));
  Server->Projects().InitNetVCD = nullptr;
  // Without the program's window there is no write dialog.
  EXPECT_EQ(Call(vcd, i, "BurnCD").Text, "The write settings are not available.");

  // The window's wizard and label editor: refused without the window, else shown for the project.
  const struct {
    const char* member;
    QVariantList args;
    // Null for the wizard, whose hook has another type: it returns a bool, while EditLabel returns
    // nothing. The loop sets NewTrack itself in that case.
    std::function<void(TTreeVCD*)>* hook;
    const char* refusal;
  } windows[] = {
      {"ShowNewTrackWizard", {3}, nullptr, "The new-track wizard needs the program's window."},
      {"LabelEditor", {}, &ProjectViewServices().EditLabel, "The label editor needs the program's window."},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.member);
    // The first call is made while no hook is set, and the same call is repeated once one is.
    EXPECT_EQ(Call(vcd, i, w.member, w.args).Text, QString::fromUtf8(w.refusal));
    TTreeVCD* shown = nullptr;
    if (w.hook)
      *w.hook = [&](TTreeVCD* p) { shown = p; };
    else
      ProjectViewServices().NewTrack = [&](TTreeVCD* p) { shown = p; return true; };
    EXPECT_TRUE(Call(vcd, i, w.member, w.args).Error.isEmpty());
    // The hook has to receive the project opened through the remote control, as the very node in
    // the list.
    EXPECT_EQ(shown, Project());
    // The services are shared by the whole process, and the hooks refer to "shown", which ends
    // with this turn of the loop. Both are cleared so that the next row starts without a window.
    ProjectViewServices().EditLabel = nullptr;
    ProjectViewServices().NewTrack = nullptr;
  }
}

TEST_F(AutomationMembers, CreationSettings) {
  const QString cs = Get(Vcd, "VirtualCD", "CreationSettings").Path();
  // The limits are tried with the last valid value and the first one past it, such as WriteMode 5
  // and 6 or VisibleDialogs 127 and 128. A property not written before shows its starting 0 after
  // a refusal. The LogFilename rows form a chain: three refused names keep "/tmp/x.log" until the
  // empty name clears it.
  RunTable(cs, "CreationSettings", {
      // A new object: EjectAfterWrite on, everything else off or 0.
      {"EjectAfterWrite", QVariant(), true, ""},
      {"OnTheFly", QVariant(), false, ""},
      {"WriteSpeed", QVariant(), 0, ""},
      {"LogFilename", QVariant(), QString(), ""},
      {"WriteMode", 5, 5, ""},
      {"WriteMode", 6, 5, "WriteMode: the value 6 is outside 0 to 5."},
      {"ClosingMethod", 2, 2, ""},
      {"ClosingMethod", 3, 2, "ClosingMethod: the value 3 is outside 0 to 2."},
      {"SimulationMethod", -1, 0, "SimulationMethod: the value -1 is outside 0 to 3."},
      {"VisibleDialogs", 127, 127, ""},
      {"VisibleDialogs", 128, 127, "VisibleDialogs: the value 128 is outside 0 to 127."},
      {"WriteSpeed", -1, 0, "WriteSpeed: the value -1 is outside 0 to 65535."},
      {"BackgroundWrite", true, true, ""},
      {"LogFilename", QStringLiteral("/tmp/x.log"), QStringLiteral("/tmp/x.log"), ""},
      // A log that can never be written is refused when it is named, not after the job.
      {"LogFilename", QStringLiteral("/no/such/folder/x.log"), QStringLiteral("/tmp/x.log"),
       "LogFilename: the folder \"/no/such/folder\" does not exist."},
      {"LogFilename", QStringLiteral("/tmp"), QStringLiteral("/tmp/x.log"), "LogFilename: \"/tmp\" is a folder."},
      {"LogFilename", QStringLiteral("x.log"), QStringLiteral("/tmp/x.log"), "LogFilename: \"x.log\" is not an absolute file name."},
      {"LogFilename", QString(), QString(), ""},
  });
  // A device of no drive is ignored; an object that is no device is refused.
  EXPECT_EQ(Call(cs, kP + "CreationSettings", "AddDestinationDevice", {QVariant::fromValue(QDBusObjectPath(Vcd))}).Text,
            QStringLiteral("The object %1 is no device.").arg(Vcd));
}

TEST_F(AutomationMembers, DataTrack) {
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  // Several rows show effects of the row before. EmulationType 2 is replaced by 1 when EnableBoot
  // goes on, and 0 is read once it is off. DataType is read back in other numbers than it is
  // written: 4 gives 3 and 0 gives 2, while writing 2 is refused. ISOOptions 2 raises Filesystems
  // from 1 to 17, that is 1 + 16.
  RunTable(t, "VCDDataTrack", {
      {"EmulationType", 2, 2, ""},
      {"EnableBoot", true, true, ""},
      {"EmulationType", QVariant(), 1, ""},     // boot on: floppy-disk emulation
      {"EnableBoot", false, false, ""},
      {"EmulationType", 3, 0, "EmulationType: the value 3 is outside 0 to 2."},
      {"DataType", 4, 3, ""},                   // the track mode is read back
      {"DataType", 0, 2, ""},
      {"DataType", 2, 2, "DataType: the value 2 is not 0, 1 or 4."},
      {"ISOOptions", 0, 0, ""},
      {"Filesystems", QVariant(), 1, ""},
      {"ISOOptions", 2, 2, ""},                 // Joliet in the options and the file systems
      {"Filesystems", QVariant(), 17, ""},
      {"Filesystems", 0x311, 0x311, ""},
      {"Filesystems", 0x800, 0x311, "Filesystems: the value 2048 names no file systems."},
      {"CopyrightFile", QStringLiteral("COPY.TXT"), QStringLiteral("COPY.TXT"), ""},
      {"ISRC", QStringLiteral("DEA123400001"), QStringLiteral("DEA123400001"), ""},
      {"ISRC", QStringLiteral("bad"), QStringLiteral("DEA123400001"), "ISRC: \"bad\" is no ISRC (CCOOOYYNNNNN)."},
  });
  // The same object through its general track interface. A refused Pregap of -1 keeps the 300
  // written before it.
  RunTable(t, "VCDTrack", {
      {"TrackType", QVariant(), 1, ""},
      {"Pregap", 300, 300, ""},
      {"Pregap", -1, 300, "Pregap: the value -1 is outside 0 to 449999."},
      {"TrackLength", 1000, 1000, ""},
  });
}

TEST_F(AutomationMembers, AudioAndImageTracks) {
  // AddTrack takes the number that TrackType later reads back: 5 here, as 7 does for the custom
  // track.
  const QString audio = Call(Vcd, kP + "VirtualCD", "AddTrack", {5}).Path();
  const QString missing = QString::fromStdString(Dir + "/missing.wav");
  const Answer w = Set(audio, "VCDAudioTrack", "WaveFile", missing);
  // A source that fails is the client's error, and the track keeps no source.
  EXPECT_EQ(w.Error, "org.orv.Automation.Error");
  EXPECT_FALSE(w.Text.isEmpty());
  // An audio track answers the image track's interface too. Without a source, SectorMode accepts a
  // write but still reads -1, the same marker as ImageLength.
  RunTable(audio, "VCDImageTrack", {
      {"SectorMode", 3, -1, ""},
      {"ImageLength", QVariant(), -1, ""},
      {"ImageFile", QVariant(), QString(), ""},
  });
  RunTable(audio, "VCDAudioTrack", {{"WaveFile", QVariant(), QString(), ""}});
  RunTable(audio, "VCDTrack", {{"TrackType", QVariant(), 5, ""}});
  const QString t1 = Call(audio, kP + "VCDImageTrack", "CDText").Path();
  // An audio track has a CD-Text object, whereas the image track below answers "/" for the same
  // member.
  EXPECT_TRUE(t1.startsWith("/CDText/"));

  const QString image = Call(Vcd, kP + "VirtualCD", "AddTrack", {6}).Path();
  EXPECT_TRUE(image.startsWith("/VCDImageTrack/")) << image.toStdString();
  // Setting ImageType to 1 also sets SectorMode, which reads 9 without having been written.
  // Refused values keep the state: 26 leaves the 9, and RearMargin still has its 0. PregapUserData
  // takes the write without an error but goes on reading false.
  RunTable(image, "VCDImageTrack", {
      {"ImageType", 1, 1, ""},
      {"SectorMode", QVariant(), 9, ""},
      {"ImageType", 2, 1, "ImageType: the value 2 is outside 0 to 1."},
      {"SectorMode", 26, 9, "SectorMode: the value 26 is outside 0 to 25."},
      {"FrontMargin", 10, 10, ""},
      {"RearMargin", -1, 0, "RearMargin: the value -1 is outside 0 to 449999."},
      {"ImageStartPos", 4096, 4096, ""},
      {"PregapUserData", true, false, ""},
  });
  EXPECT_EQ(Call(image, kP + "VCDImageTrack", "CDText").Path(), "/");
  EXPECT_EQ(Set(image, "VCDImageTrack", "ImageFile", missing).Error, "org.orv.Automation.Error");
}

TEST_F(AutomationMembers, CustomTrack) {
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {7}).Path();
  // SectorSize can be written without an error yet stays 2048. TrackLength takes 1000, and 450000,
  // the first value past its range, leaves it there.
  RunTable(t, "VCDTrack", {
      {"TrackType", QVariant(), 7, ""},
      {"SectorSize", 2352, 2048, ""},         // ignored
      {"TrackLength", 1000, 1000, ""},         // read back as set
      {"TrackLength", 450000, 1000, "TrackLength: the value 450000 is outside 0 to 449999."},
  });
  // Like SectorSize, the sector mode accepts the write and does not change.
  RunTable(t, "VCDCustomTrack", {{"SectorMode", 5, 0, ""}});
  // Connect needs the shared block, which the first MapFileName call makes. This call therefore
  // has to come before that one to see the refusal.
  EXPECT_EQ(Call(t, kP + "VCDCustomTrack", "Connect", {QVariant::fromValue(QDBusObjectPath("/cb"))}).Text,
            "Connect: the data block does not exist yet (MapFileName).");
  // Asked twice on purpose: every call makes a new block under a new name, so a client has to use
  // the latest answer.
  const QString a = Call(t, kP + "VCDCustomTrack", "MapFileName").Value.toString();
  const QString b = Call(t, kP + "VCDCustomTrack", "MapFileName").Value.toString();
  EXPECT_TRUE(a.startsWith("/dev/shm/WIZARDCUSTOMTRACK_")) << a.toStdString();
  EXPECT_NE(a, b);
  // Only the newest block stays; it is this user's alone and of the block's size.
  EXPECT_FALSE(QFile::exists(a));
  const QFileInfo info(b);
  // The file itself has the block's size, so a client can map the whole of it right after the
  // answer.
  EXPECT_EQ(info.size(), 68208);
  // Masks out the owner's bits; the rest has to be 0, so neither the group nor others can read or
  // write the track's data.
  EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
  // The same call that was refused above, now answered with true because the block exists.
  EXPECT_EQ(Call(t, kP + "VCDCustomTrack", "Connect", {QVariant::fromValue(QDBusObjectPath("/cb"))}).Value, QVariant(true));
  EXPECT_EQ(Call(t, kP + "VCDCustomTrack", "CDText").Path(), "/");
  // The node's end gives the block up.
  Call(Vcd, kP + "VirtualCD", "DeleteTrack", {1});
  // Runs the clean-up of objects whose nodes are gone at once, so the test need not wait for it
  // before looking for the file.
  orv::automation::TProjectObjects::Instance()->Sweep();
  EXPECT_FALSE(QFile::exists(b));
  EXPECT_EQ(Get(t, "VCDTrack", "TrackType").Error, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(AutomationMembers, FoldersAndFiles) {
  orv::test::WriteFileBytes(Dir + "/a.txt", "a");
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  const QString root = Get(t, "VCDDataTrack", "RootFolder").Path();
  // The root folder has no parent, and that is answered with "/", not with an error.
  EXPECT_EQ(Get(root, "Folder", "Parentfolder").Path(), "/");
  EXPECT_EQ(Get(root, "Folder", "Datatrack").Path(), t);
  const QString subs = Call(root, kP + "Folder", "SubFolders").Path();
  // SubFolders gives a collection object; New on it makes the folder and answers with the folder's
  // own path.
  const QString docs = Call(subs, kP + "Folders", "New", {QStringLiteral("docs")}).Path();
  EXPECT_EQ(Get(subs, "Folders", "Count").Value.toInt(), 1);
  // The folder is reached by index and by name, and both give the path New answered: one folder
  // has one object. FindFolder ignores case, as "DOCS" finds "docs".
  EXPECT_EQ(Call(subs, kP + "Folders", "Item", {0}).Path(), docs);
  EXPECT_EQ(Call(subs, kP + "Folders", "Item", {1}).Text, "Folder 1 does not exist; the folder has 1 subfolders.");
  EXPECT_EQ(Call(subs, kP + "Folders", "FindFolder", {QStringLiteral("DOCS")}).Path(), docs);
  EXPECT_EQ(Get(docs, "Folder", "Parentfolder").Path(), root);
  // A folder without a name, or with a path for one, is refused when asked for.
  EXPECT_EQ(Call(subs, kP + "Folders", "New", {QString()}).Text, "New: a folder needs a name.");
  EXPECT_EQ(Call(subs, kP + "Folders", "New", {QStringLiteral("  ")}).Text, "New: a folder needs a name.");
  EXPECT_EQ(Call(subs, kP + "Folders", "New", {QStringLiteral("a/b")}).Text, "New: \"a/b\" is no folder name.");
  // None of the three refused names left a folder behind.
  EXPECT_EQ(Get(subs, "Folders", "Count").Value.toInt(), 1);

  const QString files = Call(docs, kP + "Folder", "Files").Path();
  EXPECT_EQ(Call(files, kP + "Files", "Add", {QString::fromStdString(Dir + "/missing.txt")}).Text,
            QStringLiteral("\"%1\" is no file.").arg(QString::fromStdString(Dir + "/missing.txt")));
  // The folder exists on disk, but a folder is no file for Add, which answers an error here too.
  EXPECT_EQ(Call(files, kP + "Files", "Add", {QString::fromStdString(Dir)}).Error, "org.orv.Automation.Error");
  const QString file = Call(files, kP + "Files", "Add", {QString::fromStdString(Dir + "/a.txt")}).Path();
  // While the client holds it, the entry has one object.
  EXPECT_EQ(Call(files, kP + "Files", "Item", {0}).Path(), file);
  EXPECT_EQ(Call(files, kP + "Files", "Item", {-1}).Text, "File -1 does not exist; the folder has 1 files.");
  // The position rows test the lower limit: 16 lies in the file system's sectors and 18 is the
  // first one accepted, and each refusal keeps the 500. Renaming to "b.txt" and back shows that
  // DestinationName changes the name on the disc only, as the file on disk has to stay where it
  // is.
  RunTable(file, "File_", {
      {"Path", QVariant(), QString::fromStdString(Dir + "/a.txt"), ""},
      {"FilePosition", 500, 500, ""},
      {"FilePosition", -2, 500, "FilePosition: the value -2 is outside 0 to 2147483647."},
      {"FilePosition", 16, 500, "FilePosition: sector 16 lies in the file system's own sectors; a file can be placed "
                                "from sector 18 on (or 0 for no fixed position)."},
      {"FilePosition", 18, 18, ""},
      {"FilePosition", 500, 500, ""},
      {"SubheaderType", 4, 0, "SubheaderType: the value 4 is outside 0 to 3."},
      {"DestinationName", QStringLiteral("b.txt"), QStringLiteral("b.txt"), ""},
      {"DestinationName", QStringLiteral("a.txt"), QStringLiteral("a.txt"), ""},
      {"MultiSession", QVariant(), false, ""},
  });
  // A link file is made from a name alone, with no file on disk behind it, and it is the entry
  // that reads MultiSession as true.
  const QString link = Call(files, kP + "Files", "CreateLinkFile", {QStringLiteral("0LINK.DAT")}).Path();
  EXPECT_EQ(Get(link, "File_", "MultiSession").Value, QVariant(true));
  // Deleted: the object answers "unknown object" until the client releases it.
  Call(file, kP + "File_", "Delete");
  EXPECT_EQ(Get(file, "File_", "Path").Error, "org.freedesktop.DBus.Error.UnknownObject");
  // Of the two entries, the file and the link, the link is left.
  EXPECT_EQ(Get(files, "Files", "Count").Value.toInt(), 1);
}

// Add2 and Add3 answer why a file was not kept; Add3's overwrite choice decides over a name that
// is taken, also by a subfolder.
TEST_F(AutomationMembers, FilesAdd2AndAdd3TellTheResult) {
  // Two different files are called "a.txt", and a file is called "docs" like the subfolder made
  // below, so both kinds of name clash can be tried.
  orv::test::WriteFileBytes(Dir + "/a.txt", "a");
  std::filesystem::create_directories(Dir + "/other");
  orv::test::WriteFileBytes(Dir + "/other/a.txt", "newer a");
  orv::test::WriteFileBytes(Dir + "/docs", "a file named like the folder");
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  const QString root = Get(t, "VCDDataTrack", "RootFolder").Path();
  Call(Call(root, kP + "Folder", "SubFolders").Path(), kP + "Folders", "New", {QStringLiteral("docs")});
  const QString files = Call(root, kP + "Folder", "Files").Path();
  // Add2 and Add3 have two out arguments, a result code and the entry's path, hence CallAll and
  // not Call, which keeps the first one only.
  auto add2 = [&](const std::string& path) {
    return CallAll(files, kP + "Files", "Add2", {QString::fromStdString(path)});
  };
  auto add3 = [&](const std::string& path, int options) {
    return CallAll(files, kP + "Files", "Add3", {QString::fromStdString(path), options});
  };
  QVariantList r = add2(Dir + "/a.txt");
  ASSERT_EQ(r.size(), 2) << r.value(1).toString().toStdString();
  EXPECT_EQ(r[0].toInt(), 0);  // Added
  const QString first = r[1].value<QDBusObjectPath>().path();
  EXPECT_NE(first, "/");
  // "result" is the code expected, 0 for added and 3 for not added; "kept" tells whether a real
  // entry path and not "/" comes with it.
  struct Case { std::string path; int options; int result; bool kept; };
  // The cases build on each other: the first meets the entry added above and leaves it, the second
  // replaces it, and the third puts the file "docs" in the place of the subfolder.
  for (const Case& c : {Case{Dir + "/other/a.txt", 1, 3, false},   // never replace: not added
                        Case{Dir + "/other/a.txt", 0, 0, true},    // always: the entry is replaced
                        Case{Dir + "/docs", 0, 0, true}}) {        // always: the subfolder goes
    SCOPED_TRACE(c.path + " " + std::to_string(c.options));
    r = add3(c.path, c.options);
    ASSERT_EQ(r.size(), 2) << r.value(1).toString().toStdString();
    EXPECT_EQ(r[0].toInt(), c.result) << r[0].toString().toStdString() << " " << r[1].toString().toStdString();
    EXPECT_EQ(r[1].value<QDBusObjectPath>().path() != "/", c.kept);
  }
  // The subfolder "docs" had to make way for the file of its name.
  EXPECT_EQ(Get(Call(root, kP + "Folder", "SubFolders").Path(), "Folders", "Count").Value.toInt(), 0);
  // The files left are "a.txt", replaced and not doubled, and "docs".
  EXPECT_EQ(Get(files, "Files", "Count").Value.toInt(), 2);
  // Errors are the call's, not a result.
  r = add2(Dir + "/missing.txt");
  EXPECT_EQ(r.value(0).toString(), "org.orv.Automation.Error");
  // A number where a file name belongs does not match the member's signature, so the error is the
  // bus's own and not the program's.
  r = CallAll(files, kP + "Files", "Add2", {1});
  EXPECT_EQ(r.value(0).toString(), "org.freedesktop.DBus.Error.InvalidArgs");
}

// ImportDDP makes the project of a DDP set: by its identification file or its folder, into the
// file named or "ddp_<day>_<month>.vcd" beside the set; an existing file is never overwritten.
TEST_F(AutomationMembers, ImportDDPMakesTheProjectOfTheSet) {
  // Builds the smallest set the import takes: one data file and two records of 128 bytes, padded
  // with blanks, whose fields stand at fixed offsets.
  const std::string set = Dir + "/master";
  std::filesystem::create_directories(set);
  // 40 blocks of 2048 bytes, the same 40 that the map record states as "00000040".
  orv::test::WriteFileBytes(set + "/DATA.DAT", std::string(40 * 2048, '\x03'));
  std::string id(128, ' ');
  id.replace(0, 8, "DDP 2.00");
  // The text at offset 38 becomes the project's title, which the end of the test reads back as
  // "Album".
  id.replace(38, 5, "Album");
  orv::test::WriteFileBytes(set + "/ddpid", id);
  std::string map(128, ' ');
  map.replace(0, 4, "VVVM");
  map.replace(4, 2, "D0");
  map.replace(14, 8, "00000040");
  map.replace(38, 2, "10");
  map[40] = '0';
  map.replace(42, 12, "000000000000");
  // Names the data file without a path; it lies in the same folder as the record.
  map.replace(74, 8, "DATA.DAT");
  orv::test::WriteFileBytes(set + "/ddpms", map);
  const QString named = QString::fromStdString(Dir + "/album.vcd");
  auto import = [&](const std::string& path, const QString& file) {
    return Call("/Projects", kP + "Projects", "ImportDDP", {QString::fromStdString(path), file});
  };
  EXPECT_TRUE(import(set + "/ddpid", named).Error.isEmpty());
  EXPECT_EQ(Get("/Projects", "Projects", "Count").Value.toInt(), 2);
  EXPECT_TRUE(QFileInfo::exists(named));
  // The same call again, now that its target exists: it has to fail and leave the first import's
  // file alone.
  const Answer again = import(set + "/ddpid", named);
  EXPECT_EQ(again.Text, QStringLiteral("The project file \"%1\" exists already; it is not overwritten.").arg(named));
  // By the folder, named by the day.
  EXPECT_TRUE(import(set, QString()).Error.isEmpty());
  const QDate today = QDate::currentDate();
  // Day and month are written without leading zeros, so the seventh of March gives "ddp_7_3.vcd".
  // The file lies in the set's folder, since no name was given.
  const std::string byDay = set + "/ddp_" + std::to_string(today.day()) + "_" + std::to_string(today.month()) + ".vcd";
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(byDay)));
  // The fixture's project, "album.vcd" and the one named by the day; the refused second import
  // added none.
  EXPECT_EQ(Get("/Projects", "Projects", "Count").Value.toInt(), 3);
  // A relative path is refused here as it is by Add, since client and server need not share a
  // working folder.
  EXPECT_EQ(import("master/ddpid", QString()).Error, "org.orv.Automation.Error");
  EXPECT_EQ(import(Dir + "/none/ddpid", QString()).Error, "org.orv.Automation.Error");
  // Read from the disk by a separate object, so track and title were saved and are not just held
  // in memory.
  TTreeVCD back(byDay, false);
  ASSERT_TRUE(back.LoadChildren());
  EXPECT_EQ(back.GetTrackCount(), 1u);
  EXPECT_EQ(back.FTitle, "Album");
}

// Receives a status display's OnStatus signals.
class TStatusWatch : public QObject {
  Q_OBJECT
 public:
  // The codes in order of arrival. They arrive only while events are processed, so a test has to
  // run the loop before it looks here.
  QList<int> Codes;
  QStringList Texts;
 public slots:
  // The names and parameter types of both slots are repeated as text in the SLOT macros below; a
  // change here has to be made there too, or the connection fails when the test runs.
  void OnStatus(int, int code, const QDBusVariant&) { Codes << code; }
  void OnStatusText(int, const QString& text) { Texts << text; }
};

TEST_F(AutomationMembers, TrackImagesAreAnnouncedOnlyOnceSaved) {
  ORV_REQUIRE_TOOL("isoinfo");
  orv::test::WriteFileBytes(Dir + "/a.txt", "image file\n");
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  const QString root = Get(t, "VCDDataTrack", "RootFolder").Path();
  const QString files = Call(root, kP + "Folder", "Files").Path();
  Call(files, kP + "Files", "Add", {QString::fromStdString(Dir + "/a.txt")});
  // The status display belongs to the project, so jobs started on one of its tracks report there.
  const QString display = Get(Vcd, "VirtualCD", "StatusDisplay").Path();
  TStatusWatch watch;
  // Subscribed before the first save, so no signal of it can be missed. The signal comes through
  // the client's connection, as a real client would get it.
  ASSERT_TRUE(Bus->connect(kService, display, kP + "StatusDisplay", "OnStatus", &watch, SLOT(OnStatus(int, int, QDBusVariant))));
  ASSERT_TRUE(Bus->connect(kService, display, kP + "StatusDisplay", "OnStatusText", &watch, SLOT(OnStatusText(int, QString))));
  // Processes events until the condition holds or 30 seconds are over. It returns in both cases,
  // so an expectation has to follow it.
  auto wait = [&](const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };

  // Saved before the answer, then announced (status 42).
  const std::string iso = Dir + "/track.iso";
  EXPECT_TRUE(Call(t, kP + "VCDDataTrack", "SaveTrackImage", {QString::fromStdString(iso), 0}).Error.isEmpty());
  // An outside tool reads the file from the image by its Joliet name, so the check does not rely
  // on the program's own reader.
  auto r = orv::test::RunCommand({"isoinfo", "-J", "-i", iso, "-x", "/a.txt"});
  EXPECT_EQ(r.out, "image file\n") << r.err;
  // The image is complete when the call answers, but the signal may come later, so it is waited
  // for separately.
  wait([&] { return watch.Codes.contains(42); });
  EXPECT_EQ(watch.Codes.count(42), 1);

  // A save that fails answers its error and announces nothing.
  watch.Codes.clear();
  // The folder does not exist, so the save fails whatever the track holds.
  const std::string bad = Dir + "/no/such/folder/track.iso";
  EXPECT_EQ(Call(t, kP + "VCDDataTrack", "SaveTrackImage", {QString::fromStdString(bad), 0}).Error, "org.orv.Automation.Error");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(bad)));
  // In the background: the answer at once, then the error text, never status 42.
  watch.Texts.clear();
  EXPECT_TRUE(Call(t, kP + "VCDDataTrack", "SaveTrackImage", {QString::fromStdString(bad), 1}).Error.isEmpty());
  // Both conditions are needed: the text shows that the error was announced, and the end of
  // writing shows that the job is over.
  wait([&] { return !Project()->IsWriting() && !watch.Texts.isEmpty(); });
  EXPECT_FALSE(watch.Texts.isEmpty());
  // Gives a late signal a chance to arrive before its absence is checked.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_FALSE(watch.Codes.contains(42));
  // In the background to a good name: announced once the file is there.
  const std::string later = Dir + "/later.iso";
  EXPECT_TRUE(Call(t, kP + "VCDDataTrack", "SaveTrackImage", {QString::fromStdString(later), 1}).Error.isEmpty());
  // The list was cleared after the first save and the failures added no 42, so one found now
  // belongs to this job.
  wait([&] { return watch.Codes.contains(42); });
  EXPECT_TRUE(watch.Codes.contains(42));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(later)));
  // The project refuses changes and jobs while it is being written, so this job has to end before
  // the next call.
  wait([&] { return !Project()->IsWriting(); });

  // The disc's data tracks as one image named after the file given, answered once it is there.
  EXPECT_TRUE(Call(Vcd, kP + "VirtualCD", "SaveDiscImage", {QString::fromStdString(Dir + "/disc.img"), 0}).Error.isEmpty());
  // The name given ended in "disc.img", but the image is found at "disc.iso": the extension is
  // replaced.
  r = orv::test::RunCommand({"isoinfo", "-J", "-i", Dir + "/disc.iso", "-x", "/a.txt"});
  EXPECT_EQ(r.out, "image file\n") << r.err;
  // The job has to be over and its last events delivered before TearDown takes the project and the
  // server away.
  wait([&] { return !Project()->IsWriting(); });
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
}

TEST_F(AutomationMembers, StatusDisplayConnections) {
  const QString d = Get(Vcd, "VirtualCD", "StatusDisplay").Path();
  EXPECT_EQ(Get(Vcd, "VirtualCD", "StatusDisplay").Path(), d);
  const QString own = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("StatusDisplay")}).Path();
  // The path "/cb" stands for the client's callback object. No object is registered there; the
  // test is about the numbers handed out.
  const int first = Call(d, kP + "StatusDisplay", "Connect", {QVariant::fromValue(QDBusObjectPath("/cb"))}).Value.toInt();
  const int second = Call(own, kP + "StatusDisplay", "Connect", {QVariant::fromValue(QDBusObjectPath("/cb"))}).Value.toInt();
  // Numbers run on across displays: the second connection was made on another display and still
  // gets the next number.
  EXPECT_EQ(second, first + 1);
  // The number alone names a connection, so the client's own display can end one made on the
  // project's. Ending it a second time answers false.
  EXPECT_TRUE(Call(own, kP + "StatusDisplay", "Disconnect", {first}).Value.toBool());
  EXPECT_FALSE(Call(d, kP + "StatusDisplay", "Disconnect", {first}).Value.toBool());
  EXPECT_TRUE(Call(d, kP + "StatusDisplay", "Disconnect", {second}).Value.toBool());
}

// What the display sends clients: engine error codes turned into the client's codes.
// The drives of the virtual hardware library: E a recorder with a blank CD-R, F a reader
// without a disc.
class DeviceMembers : public AutomationMembers {
 protected:
  // The disc has to be in the drive before the library is loaded, and the library loaded before
  // the server starts.
  void SetUp() override {
    ASSERT_EQ(Vdrive({"insert", "E", "cd-r"}), 0);
    LoadHardwareLibrary(0, 1);
    AutomationMembers::SetUp();
  }
  // The reverse of SetUp: the server and its device objects go first, as they use the library that
  // is unloaded after them.
  void TearDown() override {
    AutomationMembers::TearDown();
    UnloadHardwareLibrary();
  }
  // Changes the virtual drives by running their command-line tool; the answer is its exit code, 0
  // for success.
  static int Vdrive(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORV_VDRIVE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv::test::RunCommand(argv).exitCode;
  }
  QString Device(const char* path) { return Call("/Devices", kP + "Devices", "GetDeviceByPath", {QString::fromLatin1(path)}).Path(); }
  // Each member of a snapshot as a property value (bytes and booleans as numbers).
  std::map<QString, int> Numbers(const QString& path, const QString& iface) {
    // GetAll delivers its map still marshalled, and qdbus_cast unpacks it into names and values.
    const QVariantMap all = qdbus_cast<QVariantMap>(Call(path, kProps, "GetAll", {kP + iface}).Value);
    std::map<QString, int> out;
    // Text properties are left out by an explicit test of the type, because a QString counts as
    // convertible to int and would turn up as a false 0.
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it.value().canConvert<int>() && it.value().metaType() != QMetaType::fromType<QString>())
        out[it.key()] = it.value().toInt();
    return out;
  }
};

TEST_F(DeviceMembers, DeviceList) {
  EXPECT_EQ(Get("/Devices", "Devices", "Count").Value.toInt(), 2);
  const QString e = Call("/Devices", kP + "Devices", "GetDevice", {0}).Path();
  const QString f = Call("/Devices", kP + "Devices", "GetDevice", {1}).Path();
  EXPECT_TRUE(e.startsWith("/CDRDevice/")) << e.toStdString();
  EXPECT_TRUE(f.startsWith("/CDRomDevice/")) << f.toStdString();
  EXPECT_EQ(Call("/Devices", kP + "Devices", "Item", {0}).Path(), e);
  // The address holds three numbers: the upper 16 bits, the next 8 and the lowest 8. The lookups
  // below take it apart again, to find drive E by what it reports itself.
  const int address = Get(e, "CDRomDevice", "SCSIAddress").Value.toInt();
  // A lookup expects either a path or an error text; a non-empty error decides which of them is
  // compared.
  struct Lookup {
    const char* method;
    QVariantList args;
    QString path;        // expected result
    const char* error;   // or the error text
  };
  // GetDevice answers "/" past the end, while Item makes an error of the same number.
  // GetDeviceByPath needs only the drive part: "E:\DATA\x.txt" finds E although no such file
  // exists, a network path finds no drive, and a path without a drive part is an error.
  const Lookup lookups[] = {
      {"GetDevice", {2}, "/", ""},
      {"GetDevice", {-1}, "", "GetDevice: the index -1 is below 0."},
      {"Item", {2}, "", "Device 2 does not exist; there are 2."},
      {"GetDeviceByPath", {QStringLiteral("E:\\DATA\\x.txt")}, e, ""},
      {"GetDeviceByPath", {QStringLiteral("F:")}, f, ""},
      {"GetDeviceByPath", {QStringLiteral("e:\\")}, "/", ""},      // the letter as the record holds it
      {"GetDeviceByPath", {QStringLiteral("Q:\\")}, "/", ""},
      {"GetDeviceByPath", {QStringLiteral("\\\\server\\share\\x")}, "/", ""},
      {"GetDeviceByPath", {QStringLiteral("data\\x.txt")}, "", "GetDeviceByPath: \"data\\x.txt\" has no drive part."},
      {"GetDeviceByID", {address >> 16, (address >> 8) & 255, address & 255}, e, ""},
      {"GetDeviceByID", {address >> 16, 99, address & 255}, "/", ""},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(std::string(l.method) + " " + l.args.value(0).toString().toStdString());
    const Answer a = Call("/Devices", kP + "Devices", l.method, l.args);
    if (*l.error) {
      EXPECT_EQ(a.Text, QString::fromUtf8(l.error));
    } else {
      EXPECT_TRUE(a.Error.isEmpty()) << a.Text.toStdString();
      EXPECT_EQ(a.Path(), l.path);
    }
  }
  // A list of the client's own holds nothing until its Refresh, then objects of its own.
  const QString mine = Call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("Devices")}).Path();
  // The program's own list already had two drives, so the "/" shows that a created list is
  // separate and starts empty.
  EXPECT_EQ(Call(mine, kP + "Devices", "GetDevice", {0}).Path(), "/");
  EXPECT_TRUE(Call(mine, kP + "Devices", "Refresh").Error.isEmpty());
  // The same drive, but an object of this list: its path differs from the one the program's list
  // gave.
  const QString own = Call(mine, kP + "Devices", "GetDevice", {0}).Path();
  EXPECT_TRUE(own.startsWith("/CDRDevice/") && own != e) << own.toStdString();
  // A refresh of the program's list leaves the objects clients have usable.
  EXPECT_TRUE(Call("/Devices", kP + "Devices", "Refresh").Error.isEmpty());
  // After the refresh index 0 gives a new object, and yet the old path goes on answering for its
  // drive below.
  EXPECT_NE(Call("/Devices", kP + "Devices", "GetDevice", {0}).Path(), e);
  EXPECT_EQ(Get(e, "CDRomDevice", "DriveLetter").Value.toString(), "E");
  // Released: its objects go with it.
  EXPECT_TRUE(Call("/", "org.orv.Automation", "Release", {QVariant::fromValue(QDBusObjectPath(mine))}).Error.isEmpty());
  // The released objects are deleted through posted events; delivering these makes sure they are
  // gone before the next call.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Get(own, "CDRomDevice", "DriveLetter").Error, "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(DeviceMembers, DriveObjects) {
  const QString e = Device("E:"), f = Device("F:");
  // The text keeps its fixed widths, 8 characters for the vendor, 16 for the product and 4 for the
  // revision, so the blanks inside are part of the value.
  EXPECT_EQ(Get(e, "CDRomDevice", "IDString").Value.toString(), "ORV     Virtual DVD-RW  1.00");
  EXPECT_EQ(Get(f, "CDRomDevice", "IDString").Value.toString(), "ORV     Virtual DVD-ROM 1.00");
  EXPECT_EQ(Get(e, "CDRomDevice", "ReadOnly").Value.toBool(), false);
  EXPECT_EQ(Get(f, "CDRomDevice", "ReadOnly").Value.toBool(), true);
  // The target number is the middle part of the address, bits 8 to 15, so the two properties have
  // to agree.
  EXPECT_EQ(Get(f, "CDRomDevice", "TargetID").Value.toInt(), (Get(f, "CDRomDevice", "SCSIAddress").Value.toInt() >> 8) & 255);
  // One status display per device object.
  const QString display = Get(e, "CDRomDevice", "StatusDisplay").Path();
  EXPECT_TRUE(display.startsWith("/StatusDisplay/"));
  EXPECT_EQ(Get(e, "CDRomDevice", "StatusDisplay").Path(), display);
  // A reader has no recorder members.
  EXPECT_EQ(Call(f, kP + "CDRDevice", "CDRInfo").Error, "org.freedesktop.DBus.Error.UnknownMethod");

  // Disc information: a blank CD-R, and an empty drive with its markers.
  const auto blank = Numbers(Call(e, kP + "CDRomDevice", "GetCDInfo").Path(), "CDInformation");
  EXPECT_EQ(blank.at("Medium"), 1);
  // Only the low two bits are compared; 0 there means an empty disc.
  EXPECT_EQ(blank.at("DiscStatus") & 3, 0);
  EXPECT_EQ(blank.at("Eraseable"), 0);
  EXPECT_EQ(blank.at("TrackCount"), 0);
  EXPECT_GT(blank.at("FreeDiscSpace"), 300000);
  // Without a disc the call still gives an information object, filled with markers: 255 as status
  // and -1 as size.
  const auto empty = Numbers(Call(f, kP + "CDRomDevice", "GetCDInfo").Path(), "CDInformation");
  EXPECT_EQ(empty.at("DiscStatus"), 255);
  EXPECT_EQ(empty.at("DiscSize"), -1);
  // 0 and 100 lie directly beside the valid 1 to 99.
  for (int bad : {0, 100, -1})
    EXPECT_EQ(Call(e, kP + "CDRomDevice", "GetTrackInfo", {bad}).Text,
              QStringLiteral("GetTrackInfo: the track number %1 is outside 1 to 99.").arg(bad));

  // Recorder information and its write-method blocks.
  const QString cdr = Call(e, kP + "CDRDevice", "CDRInfo").Path();
  EXPECT_EQ(Get(cdr, "CDRInformation", "DriverName").Value.toString(), "ORV virtual recorder");
  EXPECT_EQ(Numbers(cdr, "CDRInformation").at("ErasableSupport"), 1);
  // The members are called by name, and each write method has an information object of its own
  // with eight numeric properties.
  for (const char* block : {"TAO_Info", "SAO_Info", "DAO_Info"}) {
    const QString w = Call(cdr, kP + "CDRInformation", block).Path();
    EXPECT_TRUE(w.startsWith("/WriteSupportInfo/")) << block;
    EXPECT_EQ(Numbers(w, "WriteSupportInfo").size(), 8u) << block;
  }

  // Erase: the method is checked; a disc that is not rewritable is not erased and says so.
  for (const char* method : {"EraseDisc", "EraseDiscAsync"})
    EXPECT_EQ(Call(e, kP + "CDRDevice", method, {2, false}).Text, "The erase method 2 is not 0 (fast) or 1 (complete).")
        << method;
  // Method 0 is valid, so this call gets as far as the disc, which is a CD-R.
  EXPECT_EQ(Call(e, kP + "CDRDevice", "EraseDisc", {0, false}).Text, "The inserted disc is not rewriteable.");
  // The asynchronous variant does not report the unsuitable disc in its answer; it gives the name
  // of an event, and a new one at each call.
  const QString event = Call(e, kP + "CDRDevice", "EraseDiscAsync", {0, false}).Value.toString();
  EXPECT_TRUE(QRegularExpression("^SDKERASE_[0-9A-F]{8}$").match(event).hasMatch()) << event.toStdString();
  EXPECT_NE(Call(e, kP + "CDRDevice", "EraseDiscAsync", {0, false}).Value.toString(), event);
}

TEST_F(DeviceMembers, DeviceSettingsChangeOnlyTheirObject) {
  const QString e = Device("E:");
  const QString s = Call(e, kP + "CDRDevice", "Settings").Path();
  // The starting values are kept to build the rows from and to compare a fresh object with at the
  // end.
  const auto before = Numbers(s, "DeviceSettings");
  // The switches are written as the opposite of what they were, so that each write is a change
  // whatever the stored settings say.
  RunTable(s, "DeviceSettings", {
      {"UseDirectWrite", !before.at("UseDirectWrite"), !before.at("UseDirectWrite"), ""},
      {"AudioReadSpeed", 8, 8, ""},
      {"DataReadSpeed", 16, 16, ""},
      {"WriteCDText", !before.at("WriteCDText"), !before.at("WriteCDText"), ""},
      {"WriteUPC", !before.at("WriteUPC"), !before.at("WriteUPC"), ""},
      {"WriteISRC", !before.at("WriteISRC"), !before.at("WriteISRC"), ""},
      {"UseBurnProof", !before.at("UseBurnProof"), !before.at("UseBurnProof"), ""},
  });
  // A new object reads the stored settings: the puts went nowhere else.
  EXPECT_EQ(Numbers(Call(e, kP + "CDRDevice", "Settings").Path(), "DeviceSettings"), before);
}

TEST_F(DeviceMembers, ImportSessionTellsWhyNothingWasImported) {
  const QString t = Call(Vcd, kP + "VirtualCD", "AddTrack", {1}).Path();
  // One import attempt: the object given as drive, the track number and the error text expected.
  struct Case {
    QString device;
    int track;
    QString error;
  };
  // The checks run in this order: the object has to be a device, the track number has to be valid,
  // then the disc has to be readable. E holds a blank disc and F none, and both end with the same
  // text.
  const Case cases[] = {
      {QStringLiteral("/Nothing"), -1, QStringLiteral("The object /Nothing is no device.")},
      {Device("E:"), 0, QStringLiteral("ImportSession: the track number 0 is not -1 or 1 to 99.")},
      {Device("E:"), -1, QStringLiteral("ImportSession: the disc in the drive cannot be read.")},
      {Device("F:"), -1, QStringLiteral("ImportSession: the disc in the drive cannot be read.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.toStdString() + " " + std::to_string(c.track));
    const Answer a = Call(t, kP + "VCDDataTrack", "ImportSession", {QVariant::fromValue(QDBusObjectPath(c.device)), c.track, 0});
    EXPECT_EQ(a.Text, c.error);
  }
  // The project is changed while an import runs, so its questions have to be restored on every
  // failing way out as well.
  EXPECT_EQ(Project()->FJobQuestions, 0x3F) << "the project's questions are given back";
}

TEST(SDKStatusDisplay, ClientCodes) {
  using orv::automation::TSDKStatusDisplay;
  struct C { std::int32_t engine, client; };
  // The first code turns into 10000 + 5 and the second into 11000 + 4, so the low part is kept and
  // the upper part picks the base. A plain status such as 42 and an error of another group pass
  // unchanged.
  for (const C c : {C{std::int32_t(0xC0030005u), 10005}, C{std::int32_t(0xC0010004u), 11004}, C{42, 42},
                    C{std::int32_t(0xC0050001u), std::int32_t(0xC0050001u)}})
    EXPECT_EQ(TSDKStatusDisplay::ClientCode(c.engine), c.client) << std::hex << c.engine;
}

// Nobody sees a box of an automation job: its default button answers (the first unless the
// box names another; a Retry, which would only ask again, becomes the box's Cancel), and the
// job's log says what was asked and answered.
TEST(SDKStatusDisplay, ABoxIsAnsweredWithItsDefaultButtonAndLogged) {
  orv::automation::TCOMStatusDisplay object(true);
  orv::automation::TSDKStatusDisplay* display = object.Display();
  ASSERT_NE(display, nullptr);
  struct C { unsigned flags; int answer; const char* said; };
  // In the second row DEFBUTTON2 picks No. Retry is the default in the last two rows, as first and
  // as second button; it becomes Cancel where the box has one and Abort in the box without Cancel.
  for (const C c : {C{MB_YESNO | MB_ICONWARNING, IDYES, "Yes"}, C{MB_YESNO | MB_DEFBUTTON2, IDNO, "No"},
                    C{MB_OK, IDOK, "OK"}, C{MB_RETRYCANCEL, IDCANCEL, "Cancel"},
                    C{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT, "Abort"}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(display->MessageBox(QStringLiteral("Keep the file?\n\nIt exists."), QStringLiteral("Warning"), c.flags),
              c.answer);
    ASSERT_FALSE(display->Log().isEmpty());
    // The log holds the question on one line: the two line breaks of the text have become a single
    // blank.
    EXPECT_EQ(display->Log().back(),
              QStringLiteral("Keep the file? It exists. - answered \"%1\" without asking.").arg(QLatin1String(c.said)));
  }
}

// An error shown before any report named it (as when a job's tracks cannot be prepared) is the
// job's last error, which a failed job answers its client with, and stands in its log; an error
// already named stays the one answered, and a user's cancel is no error.
TEST(SDKStatusDisplay, AnErrorNoReportNamedBecomesTheLastErrorAndIsLogged) {
  // The steps share one display, so what an earlier error left behind decides what the next one
  // may change.
  orv::automation::TCOMStatusDisplay object(true);
  orv::automation::TSDKStatusDisplay* display = object.Display();
  ASSERT_NE(display, nullptr);
  display->ShowException(std::runtime_error("The track list could not be prepared."));
  EXPECT_EQ(display->LastError(), QStringLiteral("The track list could not be prepared."));
  EXPECT_TRUE(display->Log().join(QLatin1Char('\n')).contains(QStringLiteral("The track list could not be prepared.")));
  // The first error stays the last error, because it is the cause a client wants to read and not
  // what followed from it.
  display->ShowException(std::runtime_error("A later error."));
  EXPECT_EQ(display->LastError(), QStringLiteral("The track list could not be prepared."));
  // Without this the cancel below could not be told from an error that was merely kept back.
  display->ClearLastError();
  display->ShowException(EAbort("Operation aborted"));
  EXPECT_TRUE(display->LastError().isEmpty());
  EXPECT_TRUE(display->Log().isEmpty());
}

// The program's window serving a client: "InitNetVCD" runs the window's net-cache disc (the
// recorder asked for until it is ready, the description), answers when the project is made, and
// the project keeps the pages; "Open" with mode 2 keeps the project opened before.
TEST(AutomationWindow, InitNetVCDRunsTheWindowsNetCacheDisc) {
  // The drives are held here as well as by the library, so that the test can load the tray in the
  // middle of the run.
  std::shared_ptr<orv::vdrive::DriveSet> set = orv::vdrive::DriveSet::Open();
  orv::vdrive::test::BlankRecorder(*set, "E");
  // Done before the library is loaded, so the window finds a recorder that exists but is not
  // ready.
  set->FindDrive("E")->Eject();   // not ready until the question's Retry
  LoadHardwareLibrary(0, 1);
  const std::string dir = orv::test::MakeTempDir("netcache");
  std::filesystem::create_directories(dir + "/web");
  orv::test::WriteFileBytes(dir + "/web/index.html", "a page");
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  orv::dialogs::InstallUtilityBoxes();   // as every window program's start does
  int notReady = 0;
  // Stands for the user at the message boxes. The one question about the recorder is answered by
  // closing the tray and choosing Retry, which lets the run go on; other boxes get their default
  // button.
  dialogs.SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
    if (!r.Text.contains("is not ready.")) return orv::dialogs::DefaultResultOf(r.Flags);
    ++notReady;
    set->FindDrive("E")->LoadTray();
    return IDRETRY;
  });
  // Collects which windows were met, in order, for the check at the very end.
  QStringList seen;
  {
    // Declared before the automation, so the server is destroyed first and the project list it
    // points to is still there.
    TVCDExplorer window;
    TDiscwrightAutomation automation(window.ProjectsNode()->Projects());
    // Connects the server to the window, which supplies the steps refused elsewhere as needing the
    // program's window.
    automation.ServeWindow(window.ProjectsNode());
    ASSERT_TRUE(automation.Start()) << automation.Error().toStdString();
    // The window's steps answered as a user does; the write dialog is left without writing.
    QList<QPointer<QWidget>> handled;   // a new window at a freed one's address is not taken for it
    // The window's steps are modal and run their own event loops while the client's call is
    // pending. The timer fires inside these loops too, which lets it answer them.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      // A window takes longer to close than one tick, so one that was answered already must not be
      // answered again.
      if (!w || !w->isVisible() || handled.contains(QPointer<QWidget>(w))) return;
      handled << QPointer<QWidget>(w);
      orv::test::AnswerNetCacheWindow(w, seen, QStringLiteral("Client Cache"));
    });
    answer.start(20);
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "netcache-client");
    // The same exchange as the fixture's Call, which is not available here, with two minutes
    // instead of 20 seconds, since one call spans the whole run of windows. It returns the raw
    // message, so a test looks at its type.
    auto call = [&](const QString& path, const QString& iface, const QString& method, const QVariantList& args) {
      QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
      m.setArguments(args);
      QDBusPendingCallWatcher watcher(client.asyncCall(m, 120000));
      QEventLoop loop;
      QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(120000, &loop, &QEventLoop::quit);
      if (!watcher.isFinished()) loop.exec();
      return watcher.reply();
    };
    const QString base = QString::fromStdString(dir + "/base.vcd");
    ASSERT_EQ(call("/Projects", kP + "Projects", "Add", {base}).type(), QDBusMessage::ReplyMessage);
    const QString vcd =
        call("/", "org.orv.Automation", "CreateObject", {QStringLiteral("TVCD")}).arguments().value(0).value<QDBusObjectPath>().path();
    EXPECT_EQ(call(vcd, kP + "VCD", "Open", {base, 0}).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage net = call(vcd, kP + "VCD", "Open", {QString(), 2});
    EXPECT_EQ(net.type(), QDBusMessage::ReplyMessage) << net.errorMessage().toStdString();
    // The answer comes when the project is made, so the checks after it need no waiting of their
    // own.
    const QDBusMessage made = call(vcd, kP + "VCD", "InitNetVCD", {QString::fromStdString(dir + "/web")});
    EXPECT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
    answer.stop();
    // Drops the last reference, so that the next line closes the connection.
    client = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus("netcache-client");

    // The description typed into the window, "Client Cache", becomes the file's name, in the
    // folder "Net cache" below data path 1.
    const QString file = QDir(GlobalSettings().GetDataPath(1)).filePath("Net cache/Client Cache.vcd");
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    TTreeVCDView* view = window.ProjectsNode()->FindProject(file);
    ASSERT_NE(view, nullptr);
    TTreeDataTrack* data = view->Project()->GetDataTrack();
    ASSERT_NE(data, nullptr);
    // The page lies directly in the folder "NetCache" of the data track; the name of its source
    // folder "web" does not appear.
    TTreeFileFolder* cache = data->FindSubFolder("NetCache");
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(cache->FindFile("index.html"), nullptr);
  }
  // The handler refers to variables of this test, while the dialog service lives on for the tests
  // after it.
  dialogs.SetMessageHandler(nullptr);
  SetErrorBox(nullptr);
  SetRetryCancelBox(nullptr);
  dialogs.SetScripted(false);
  // Comes after the block above, so the window and its device objects no longer use the library.
  UnloadHardwareLibrary();
  // Exactly once: after the tray was loaded the retry had to find the drive ready.
  EXPECT_EQ(notReady, 1) << "the recorder that was not ready was asked for";
  // Only the first two windows are compared, since the order of the start is what counts here: the
  // recorder first, then the description.
  EXPECT_EQ(seen.mid(0, 2), (QStringList{"recorder", "description"}));
}

}  // namespace

#include "AutomationMembersTest.moc"
