// Write and Create project as discwright receives them: a stand-in owning discwright's bus name
// records the calls and answers the write dialog with a chosen job result. The project file is
// deleted and the write marked completed only for result 0; items that are not ready stop the
// action before any call.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/VideoHandOver.h"
#include "authoring/core/tests/MpegFixture.h"
#include "authoring/ui/VideoDiscActions.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

// Answers every call with an object of its own or a plain value; writes the project file that
// Add names, as discwright saves a new project.
struct TRecorded {
  QMutex Lock;
  // One entry per call in order of arrival, written as member(arguments), such as AddTrack(1).
  QStringList Calls;
  int JobResult = 0;
  QString Work;
};

// Registered for the whole tree under "/", so a call on any path it has handed out comes back here
// and no answered object needs registering by itself.
class TRecordingDiscwright : public QDBusVirtualObject {
 public:
  explicit TRecordingDiscwright(TRecorded& r) : R(r) {}
  TRecorded& R;
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    // Kept until the reply is sent. The call is recorded before its reply goes out, so a caller
    // that has its answer can count on finding the call in Calls.
    QMutexLocker hold(&R.Lock);
    QStringList args;
    for (const QVariant& a : m.arguments()) {
      // A property value arrives wrapped in a QDBusVariant and is unwrapped first. An object path
      // has no plain string conversion, so its path is taken explicitly.
      const QVariant v = a.userType() == qMetaTypeId<QDBusVariant>() ? a.value<QDBusVariant>().variant() : a;
      args << (v.userType() == qMetaTypeId<QDBusObjectPath>() ? v.value<QDBusObjectPath>().path() : v.toString());
    }
    const QString member = m.member();
    // Set and Get carry the interface first and the property name second, so just the name is
    // kept: setting Tracktitle is recorded as Set(Tracktitle), without its value.
    R.Calls << member + QLatin1Char('(') + (member == QLatin1String("Set") || member == QLatin1String("Get") ? args.value(1) : args.join(QLatin1Char(','))) + QLatin1Char(')');
    const auto object = [&](const QString& p) {
      // D-Bus refuses paths with other punctuation or empty elements. A dot or space becomes an
      // underscore, and a child of the root, "//X", is reduced to "/X".
      QString clean;
      for (const QChar ch : p) clean += ch.isLetterOrNumber() || ch == QLatin1Char('/') ? ch : QLatin1Char('_');
      return QVariant::fromValue(QDBusObjectPath(clean.replace(QStringLiteral("//"), QStringLiteral("/"))));
    };
    QVariantList answer;
    if (member == QLatin1String("Get")) {
      const QString p = args.value(1);
      QVariant v = object(m.path() + QLatin1Char('/') + p);
      if (p == QLatin1String("Count")) v = 2;
      // The last character of the object's path tells the two files apart: an object fetched with
      // index 0 has a path ending in 0 and gets INFO.VCD, another gets ENTRIES.VCD.
      if (p == QLatin1String("Path")) v = R.Work + (m.path().endsWith(QLatin1Char('0')) ? QStringLiteral("/VCD/INFO.VCD") : QStringLiteral("/VCD/ENTRIES.VCD"));
      answer << QVariant::fromValue(QDBusVariant(v));
    } else if (member == QLatin1String("CreateCDDialog") || member == QLatin1String("CreateCD")) {
      // Both ways of writing get the same answer, so a test tells them apart by the recorded name.
      answer << R.JobResult;
    } else if (member == QLatin1String("Add")) {
      QFile f(args.value(0));
      // Puts a real file on disk, so that the tests can see whether the action deletes or keeps
      // it.
      if (f.open(QIODevice::WriteOnly)) f.write("project");
      answer << object(QStringLiteral("/Project"));
    } else if (member != QLatin1String("Set") && member != QLatin1String("Close") && member != QLatin1String("AddFile") &&
               member != QLatin1String("Release")) {
      // The arguments end the path, cut to 12 characters: AddTrack with 1 on /Project answers
      // /Project/AddTrack1. The Path answer above relies on that ending.
      answer << object(m.path() + QLatin1Char('/') + member + args.join(QLatin1Char('_')).left(12));
    }
    // Set, Close, AddFile and Release come here with an empty list and still get a reply, which
    // ends the caller's wait.
    c.send(m.createReply(answer));
    return true;
  }
};

class TStandInThread : public QThread {
 public:
  TRecorded Dw;
  QSemaphore Ready;
  // Written before Ready is released, so it may be read without a lock once Ready has been
  // acquired.
  bool Owned = false;
  void run() override {
    TRecordingDiscwright dw(Dw);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("recorder"));
    // The object goes in before the name is claimed, so no call can reach the name while nothing
    // is there to answer it.
    bus.registerVirtualObject(QStringLiteral("/"), &dw, QDBusConnection::SubPath);
    Owned = bus.registerService(orv::authoring::kDiscwrightService);
    Ready.release();
    exec();
    // Undone in reverse order while dw, which lives on this stack, still exists.
    bus.unregisterService(orv::authoring::kDiscwrightService);
    bus.unregisterObject(QStringLiteral("/"));
    // Frees the connection name; otherwise the next test's thread would be given this connection
    // again.
    QDBusConnection::disconnectFromBus(QStringLiteral("recorder"));
  }
};

class TWindow : public TDialogMainForm {
 public:
  int Conversions = 0;
  // Reports success without converting anything, so the action goes on to its own check of the
  // items.
  bool ConvertMarked() override {
    ++Conversions;
    return true;
  }
};

class VideoDiscActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("write");
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    Thread.start();
    ASSERT_TRUE(Thread.Ready.tryAcquire(1, 10000));
    // Fails when the bus name is held by someone else, which stops the test before it could talk
    // to a real discwright.
    ASSERT_TRUE(Thread.Owned);
    W.Settings.TempFolder = QString::fromStdString(Dir);
    W.Project = std::make_unique<TVideoCD>();
    W.Project->WorkMode = wmVideoCD2;
    W.Project->VideoCDVersion = 1;
    NewVideoProject(*W.Project, W.Settings);
    W.Project->ProjectName = QStringLiteral("Holiday");
    W.Project->TempFolder = W.Settings.TempFolder;
    for (const char* name : {"a.mpg", "b.mpg"}) {
      const std::string file = Dir + "/" + name;
      orv::test::WriteFileBytes(file, orv::test::MakeMpeg({.Packs = 20}));
      ASSERT_TRUE(AddVideoFile(W, *W.Project, QString::fromStdString(file)));
    }
    // Makes the Path answers point into this project's own work folder.
    Thread.Dw.Work = VideoWorkFolder(*W.Project);
  }
  void TearDown() override {
    // The thread has to end before the fixture destroys it, as a QThread must not be destroyed
    // while running.
    Thread.quit();
    Thread.wait(10000);
    TDialogService::Instance().SetScripted(false);
  }
  QStringList Calls() {
    QMutexLocker hold(&Thread.Dw.Lock);
    return Thread.Dw.Calls;
  }
  QString LastMessage() const {
    const auto r = TDialogService::Instance().Requests();
    return r.empty() ? QString() : r.back().Text;
  }
  std::string Dir;
  TStandInThread Thread;
  TWindow W;
  TVideoDiscActions A{W};
};

TEST_F(VideoDiscActions, WriteDeletesTheProjectFileOnlyWhenTheJobAnswersZero) {
  // Both rounds use one project: the second also shows that WriteCompleted does not stay true from
  // the first.
  for (int job : {0, 3}) {
    SCOPED_TRACE(job);
    {
      QMutexLocker hold(&Thread.Dw.Lock);
      Thread.Dw.Calls.clear();
      Thread.Dw.JobResult = job;
    }
    const QString projectFile = VideoWorkFolder(*W.Project) + QStringLiteral(".VCD");
    EXPECT_EQ(A.Write(), job);
    const QStringList calls = Calls();
    // The calls in order: the project, its tracks and files, the write dialog, its close.
    int last = -1;
    for (const char* e : {"CreateObject(App)", "Add(", "AddTrack(1)", "Tracktitle", "AddFile(", "FindFolder(VCD)",
                          "FindFolder(MPEGAV)", "AddTrack(6)", "CreateLinkFile(AVSEQ01.dat)", "CreateLinkFile(AVSEQ02.dat)",
                          "CreateCDDialog()", "Close()"}) {
      int at = -1;
      // Searches on from the last match, so other calls may lie between the expected ones. A
      // missing entry leaves last alone, and the rest are still checked.
      for (int i = last + 1; i < calls.size() && at < 0; ++i)
        if (calls[i].contains(QLatin1String(e))) at = i;
      EXPECT_GT(at, last) << e << "\n" << calls.join(QLatin1Char('\n')).toStdString();
      if (at >= 0) last = at;
    }
    // The closing brackets matter: "CreateCD" alone would also match CreateCDDialog().
    EXPECT_FALSE(calls.join(QLatin1Char(' ')).contains(QLatin1String("CreateCD()")));
    EXPECT_EQ(QFile::exists(projectFile), job != 0);
    EXPECT_EQ(W.WriteCompleted, job == 0);
    if (job != 0) {
      EXPECT_TRUE(LastMessage().contains(QStringLiteral("result 3"))) << LastMessage().toStdString();
    }
  }
}

TEST_F(VideoDiscActions, ItemsNotReadyAreListedAndNothingIsHandedOver) {
  W.Project->Videos[0]->VideoFileProcessed = false;  // the conversion left it as it was
  QFile::remove(W.Project->Videos[1]->DiscFile());
  EXPECT_EQ(A.Write(), -1);
  EXPECT_FALSE(A.CreateProject());
  // One request to convert from Write and one from CreateProject.
  EXPECT_EQ(W.Conversions, 2);
  EXPECT_TRUE(Calls().isEmpty()) << Calls().join(QLatin1Char('\n')).toStdString();
  const QString text = LastMessage();
  EXPECT_TRUE(text.contains(QStringLiteral("a.mpg: not converted"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("b.mpg is missing"))) << text.toStdString();
  EXPECT_FALSE(W.WriteCompleted);
}

// Converted videos whose converted files were cleaned away with the cache: one found so when the
// project loaded (its source is the item again), one gone since. Neither is written from a file
// that is not there: both are named as needing converting again, and nothing is handed over.
TEST_F(VideoDiscActions, VideosWhoseConvertedFilesAreGoneAreNamedAsNeedingConvertingAgain) {
  const QString source = QString::fromStdString(Dir + "/b.avi");
  orv::test::WriteFileBytes(source.toStdString(), "the source");
  TVideoObject& loaded = *W.Project->Videos[0];
  const QString cleaned = loaded.DiscFile();
  loaded.VideoRealFileName = source;
  loaded.VideoFileProcessed = false;
  loaded.ConvertedFileGone = cleaned;
  TVideoObject& since = *W.Project->Videos[1];
  // This item's VideoFileProcessed is left alone, so the loss shows only in the file being absent
  // from disk.
  const QString gone = since.DiscFile();
  since.VideoRealFileName = source;
  ASSERT_TRUE(QFile::remove(cleaned));
  ASSERT_TRUE(QFile::remove(gone));
  EXPECT_EQ(A.Write(), -1);
  EXPECT_FALSE(A.CreateProject());
  EXPECT_TRUE(Calls().isEmpty()) << Calls().join(QLatin1Char('\n')).toStdString();
  const QString text = LastMessage();
  EXPECT_TRUE(text.contains(NeedsConvertingAgainText(source, cleaned))) << text.toStdString();
  EXPECT_TRUE(text.contains(NeedsConvertingAgainText(source, gone))) << text.toStdString();
  EXPECT_FALSE(W.WriteCompleted);
}

TEST_F(VideoDiscActions, CreateProjectLeavesTheProjectInDiscwright) {
  ASSERT_TRUE(A.CreateProject());
  const QStringList calls = Calls();
  // Without brackets the text rules out both CreateCD and CreateCDDialog.
  EXPECT_FALSE(calls.join(QLatin1Char(' ')).contains(QLatin1String("CreateCD")));
  EXPECT_TRUE(calls.contains(QStringLiteral("Close()")));
  EXPECT_TRUE(QFile::exists(VideoWorkFolder(*W.Project) + QStringLiteral(".VCD")));
  EXPECT_EQ(LastMessage(), QStringLiteral("Vororod UD successfully created."));
}

}  // namespace
