// The whole road from reelmark's window to a written Video CD, as a user takes it: reelmark is
// started in this process, its New action's wizard makes the project of an AVI and an MP4 file
// made by ffmpeg and converts them (or New Photo Album takes three pictures); Write hands the
// project to discwright, which reelmark starts as a window program on a virtual X display (Xvfb),
// where discwright's write dialog is answered as it opens (its default button, by a key as a
// user presses it). The disc in the virtual recorder is exported and read by vcd-info, and
// vcdxrip rips files equal to the converted ones (an album's stills: one picture each).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <thread>

#include "ChildProcess.h"
#include "apps/reelmark/ReelmarkStart.h"
#include "authoring/convert/ui/uDSConvForm.h"
#include "authoring/core/AlbumHandOver.h"
#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/tests/VideoDiscReadBack.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/VideoDiscActions.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using orv::driver::test::TVirtualDisplay;

namespace {

// Answers discwright's windows on the display as a user who takes the defaults, from a thread of
// its own (the test's thread waits in reelmark's Write meanwhile): the write dialog as it opens
// is answered with Return (its default button, "Write"), or Escape for a user who closes it;
// its default simulation then asks whether to write the disc ("Information"), answered with
// Return (Yes), as is the report at the end. Each is pressed until its window is gone. The
// windows the display showed are kept for a failure's message, their pictures in the case folder.
class TWriteDialogAnswer {
 public:
  // key: what the write dialog gets (Return writes, Escape closes it unwritten). held: the write
  // dialog is left open, once it shows, until Release (bounded), so that the test acts while
  // the hand-over certainly waits for the write.
  TWriteDialogAnswer(const TVirtualDisplay& display, std::string key, bool held = false)
      : FDisplay(display), FKey(std::move(key)), FHeld(held) {
    FThread = std::thread([this] { Run(); });
  }
  ~TWriteDialogAnswer() { Finish(); }
  // Ends the answering (what it answered so far is read after this).
  void Finish() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  // The write dialog was answered; an "Information" box was (the question after the simulation,
  // the report at the end).
  bool Answered() const { return FAnswered; }
  bool Confirmed() const { return FConfirmed; }
  // The write dialog shows (held unanswered); Release lets it be answered.
  bool DialogShown() const { return FDialogShown; }
  void Release() { FHeld = false; }
  std::string Seen() {
    std::lock_guard<std::mutex> hold(FLock);
    return FSeen;
  }

 private:
  std::string Find(const std::string& title) const {
    const auto r = FDisplay.Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return r.exitCode == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : std::string();
  }
  // Each window the display shows, by its title, once; its picture goes into the case folder.
  void Note() {
    const std::string ids = FDisplay.Xdotool({"search", "--onlyvisible", "--name", "."}).out;
    for (std::size_t at = 0; at < ids.size();) {
      const std::size_t end = ids.find('\n', at);
      const std::string id = ids.substr(at, end - at);
      at = end == std::string::npos ? ids.size() : end + 1;
      if (id.empty() || FIds.count(id)) continue;
      FIds.insert(id);
      std::string title = FDisplay.Xdotool({"getwindowname", id}).out;
      if (!title.empty() && title.back() == '\n') title.pop_back();
      // A box's text is in its picture only (xdotool reads titles): the line names the picture.
      std::string line = title;
      if (!orv::test::FindTool("import").empty()) {
        std::this_thread::sleep_for(300ms);  // drawn
        const std::string picture = orv::test::CaseDir() + "/window-" + std::to_string(FIds.size()) + ".png";
        if (orv::test::RunCommand({"import", "-display", FDisplay.Name(), "-window", id, picture}, 30).exitCode == 0)
          line += "  (picture: " + picture + ")";
      }
      std::lock_guard<std::mutex> hold(FLock);
      FSeen += line + "\n";
    }
  }
  void Run() {
    const auto end = std::chrono::steady_clock::now() + 10min;
    // A held dialog is answered all the same once this bound has passed.
    std::optional<std::chrono::steady_clock::time_point> heldUntil;
    while (!FStop && std::chrono::steady_clock::now() < end) {
      Note();
      bool pressed = false;
      // A window counts as answered once it is gone after a press, whenever that is: under load a
      // dialog may take longer than a look's pause to close.
      // The write dialog of a program started for automation stays on top and carries the
      // program's name (discwright's, for the user to know who asks).
      for (auto [title, done, tried] : {std::tuple{"(Write virtual Disc|discwright)", &FAnswered, &FAnswerTried},
                                        std::tuple{"Information", &FConfirmed, &FConfirmTried}}) {
        const std::string window = Find(title);
        if (window.empty()) {
          if (*tried) *done = true;
          continue;
        }
        // A window may open and be answered between two looks over the display: it is noted
        // before its key, so that it is among those a failure names.
        Note();
        // The write dialog held: the window found is the one the hold looks at, never a later
        // look's (the dialog may open between two looks).
        if (done == &FAnswered && FHeld) {
          FDialogShown = true;
          if (!heldUntil) heldUntil = std::chrono::steady_clock::now() + 2min;
          if (std::chrono::steady_clock::now() < *heldUntil) break;
        }
        FDisplay.Press(window, done == &FAnswered ? FKey : std::string("Return"));
        *tried = true;
        std::this_thread::sleep_for(1s);
        if (Find(title).empty()) *done = true;
        pressed = true;
      }
      if (!pressed) std::this_thread::sleep_for(200ms);
    }
  }
  const TVirtualDisplay& FDisplay;
  const std::string FKey;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FHeld{false};
  std::atomic<bool> FDialogShown{false};
  std::atomic<bool> FAnswered{false};
  std::atomic<bool> FConfirmed{false};
  bool FAnswerTried = false, FConfirmTried = false;   // a key was pressed on the window
  std::mutex FLock;
  std::string FSeen;
  std::set<std::string> FIds;
  std::thread FThread;
};

// One road in the started reelmark: Make builds the project in the window (false: it could not),
// Write hands it over with discwright on the display, whose write dialog gets DialogKey.
struct TRoad {
  std::function<bool(TMainForm&)> Make;
  std::string DialogKey = "Return";
  // What the road saw.
  bool Made = false, WriteCompleted = false, Answered = false, Confirmed = false;
  qint64 Discwright = 0;
  bool DiscwrightEnded = false;  // by itself, after the write
  std::string Seen;       // discwright's windows
  QStringList Said;       // reelmark's messages
  std::function<void(TMainForm&)> AfterWrite;  // looks at the window before it closes
  // Acts on the window while the hand-over waits for the write (discwright's write dialog shows
  // and is left unanswered until this has run).
  std::function<void(TMainForm&)> DuringWrite;
};

class ReelmarkWriteRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("ffmpeg");
    ORV_REQUIRE_TOOL("vcd-info");
    ORV_REQUIRE_TOOL("vcdxrip");
    Dir = orv::test::MakeTempDir("road");
    // The start page would show at the start: the road begins at the window's New action.
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Orv\\Reelmark", true));
    reg.WriteBool("ShowAtAppStart", false);
    reg.CloseKey();
  }
  void TearDown() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    orv::dialogs::TDialogService::Instance().SetScripted(false);
  }

  // An AVI (MPEG-4 video, PCM sound, 720x576) and an MP4 (MPEG-4 video, AAC sound, 640x480).
  QStringList MakeSources() {
    const std::string avi = Dir + "/day one.avi", mp4 = Dir + "/day two.mp4";
    auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                    "testsrc=duration=2:size=720x576:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4", "-c:a",
                                    "pcm_s16le", avi}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                               "testsrc=duration=2:size=640x480:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=660:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac", mp4},
                              300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {QString::fromStdString(avi), QString::fromStdString(mp4)};
  }

  // Three pictures made by ffmpeg (two JPEG, one PNG).
  QStringList MakePictures() {
    QStringList pictures;
    const char* sources[] = {"testsrc=size=1024x768", "testsrc2=size=600x800", "mandelbrot=size=640x480"};
    for (int i = 0; i < 3; ++i) {
      const std::string path = Dir + "/" + std::string(1, char('a' + i)) + (i == 1 ? ".png" : ".jpg");
      const auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", sources[i], "-frames:v", "1", path});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      pictures << QString::fromStdString(path);
    }
    return pictures;
  }

  // Runs the road with a blank CD-R in recorder E.
  void Run(TRoad& road);
  // A video disc of the wizard's type (1 Video CD 2.0, 2 Super Video CD) written on the road;
  // vcd-info's report of the disc in `info`, the converted files ripped back from it.
  void VideoRoad(int type, const std::string& tag, std::string& info);
  // The disc in E read back into Dir/<tag>; vcd-info's report.
  std::string ReadBack(const std::string& tag) {
    // discwright ejects the written disc; the user closes the tray to read it.
    orv::test::RunCommand({ORV_VDRIVE_TOOL, "close", "E"});
    const std::string info = orv::test::ReadVideoDisc(ORV_VDRIVE_TOOL, "E", Dir + "/" + tag);
    EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
    return info;
  }

  std::string Dir;
};

// Clicks through the wizard once it shows: the type, the name, the two files, "prepare"
// (convert only), finish; then the conversion window's steps to its run.
void DriveWizardAndConversion(int type, const QStringList& files, bool& wizardSeen, bool& conversionSeen) {
  auto* look = new QTimer(qApp);
  look->setInterval(50);
  QObject::connect(look, &QTimer::timeout, qApp, [=, &wizardSeen, &conversionSeen] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (auto* wizard = qobject_cast<TProjectAndConvertWizardForm*>(w); wizard && !wizardSeen) {
        wizardSeen = true;
        const QRect item = wizard->lvVideoCDTypes->visualItemRect(wizard->lvVideoCDTypes->item(type));
        QTest::mouseClick(wizard->lvVideoCDTypes->viewport(), Qt::LeftButton, {}, item.center());
        wizard->edProjectName->setText(QStringLiteral("Holiday"));
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        EXPECT_TRUE(wizard->AddChosenFiles(files));
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        wizard->rbPrepare->setChecked(true);
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        return;
      }
      if (auto* conversion = qobject_cast<TDirectShowConvertForm*>(w); conversion && !conversionSeen) {
        conversionSeen = true;
        look->stop();
        look->deleteLater();
        auto* next = conversion->findChild<QPushButton*>(QStringLiteral("btnStepsNextConvMultiFiles"));
        EXPECT_TRUE(next);
        if (!next) {
          conversion->close();
          return;
        }
        QTest::mouseClick(next, Qt::LeftButton);
        QTest::mouseClick(next, Qt::LeftButton);
        return;
      }
    }
  });
  look->start();
}

void ReelmarkWriteRoad::Run(TRoad& road) {
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"list"});
  orv::test::RunCommand({ORV_VDRIVE_TOOL, "eject", "E"});  // an earlier road's disc
  orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"insert", "E", "cd-r"});
  // What reelmark says on the way is recorded, never waited for.
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  TReelmarkHooks hooks;
  hooks.Started = [&](TMainForm& form) {
    QTimer::singleShot(0, &form, [&] {
      road.Made = road.Make(form);
      if (road.Made) {
        // discwright, started by Write, shows its windows on the display.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(display.Name()));
        TWriteDialogAnswer answer(display, road.DialogKey, static_cast<bool>(road.DuringWrite));
        // The bound of the write: discwright ended, the hand-over's call ends with an error.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &form, [&form] {
          if (form.DiscActions().StartedPid > 0) ::kill(static_cast<pid_t>(form.DiscActions().StartedPid), SIGKILL);
        });
        bound.start(std::chrono::milliseconds(5min).count());
        // The hand-over waits in an event loop of its own: the look runs there.
        QTimer during;
        during.setInterval(50);
        QObject::connect(&during, &QTimer::timeout, &form, [&] {
          if (!answer.DialogShown()) return;
          during.stop();
          road.DuringWrite(form);
          answer.Release();
        });
        if (road.DuringWrite) during.start();
        form.Action(TMainAction::Write, asMenu)->trigger();
        during.stop();
        answer.Release();
        bound.stop();
        answer.Finish();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        road.Answered = answer.Answered();
        road.Confirmed = answer.Confirmed();
        road.Seen = answer.Seen();
        road.WriteCompleted = form.WriteCompleted;
        road.Discwright = form.DiscActions().StartedPid;
        if (road.AfterWrite) road.AfterWrite(form);
      }
      form.Project.reset();  // nothing left to ask about when the window closes
      qApp->quit();
    });
  };
  EXPECT_EQ(RunReelmark(*qApp, {}, hooks), 0);
  const auto gone = [] {
    return !QDBusConnection::sessionBus().interface()->isServiceRegistered(orv::authoring::kDiscwrightService);
  };
  if (road.Discwright > 0) {
    // Started for automation, discwright ends by itself once the write's client has let it go;
    // one that stays is ended outright.
    road.DiscwrightEnded = orv::test::RunEventsUntil(gone, 60s);
    if (!road.DiscwrightEnded) {
      ::kill(static_cast<pid_t>(road.Discwright), SIGKILL);
      EXPECT_TRUE(orv::test::RunEventsUntil(gone, 30s));
    }
  }
  for (const auto& r : dialogs.Requests()) road.Said << r.Text;
  EXPECT_TRUE(road.Made);
  EXPECT_GT(road.Discwright, 0) << "Write started no discwright";
  EXPECT_TRUE(road.Answered) << "discwright's write dialog was not answered; the display showed:\n" << road.Seen;
  // The job's windows only: neither discwright's main window nor its welcome, and nothing of it
  // stays after the write.
  for (const char* window : {"Discwright", "Welcome to"})
    EXPECT_EQ(("\n" + road.Seen).find(std::string("\n") + window), std::string::npos)
        << window << " was shown; the display showed:\n" << road.Seen;
  EXPECT_TRUE(road.DiscwrightEnded) << "discwright stayed after the write";
}

// A road's Make: the window's New action, its wizard and conversion window driven to a video disc
// of the wizard's type (1 Video CD 2.0, 2 Super Video CD) of the sources, converted (their
// converted files in Converted).
std::function<bool(TMainForm&)> VideoProject(int type, const QStringList& sources, std::vector<std::string>& converted,
                                             bool& wizardSeen, bool& conversionSeen) {
  return [=, &converted, &wizardSeen, &conversionSeen](TMainForm& form) {
    DriveWizardAndConversion(type, sources, wizardSeen, conversionSeen);
    form.Action(TMainAction::NewProject, asMenu)->trigger();
    const bool ready = form.Project && form.Project->Videos.size() == 2 &&
                       std::all_of(form.Project->Videos.begin(), form.Project->Videos.end(),
                                   [](const auto& v) { return v->VideoFileProcessed; });
    if (ready)
      for (const auto& v : form.Project->Videos) converted.push_back(v->DiscFile().toStdString());
    return ready;
  };
}

// A road's Make: the window's New Photo Album project, its first album taking the pictures.
std::function<bool(TMainForm&)> AlbumProject(const QStringList& pictures) {
  return [pictures](TMainForm& form) {
    form.Action(TMainAction::NewPhotoAlbum, asMenu)->trigger();
    if (!form.Project || form.Project->WorkMode != wmPhotoAlbum) return false;
    EXPECT_TRUE(form.AddSourceFiles(pictures));
    return !form.Project->Albums.empty() && form.Project->Albums[0]->Items.size() == 3;
  };
}

// What a hand-over leaves in the temporary folder: built album items and disc projects.
QStringList HandOverFilesIn(const QString& folder) {
  QStringList found;
  QDirIterator files(folder, {QStringLiteral("ITEM*.DAT"), QStringLiteral("*.vcd")}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) found << files.next();
  return found;
}

// discwright's disc projects among them (its project files begin with "VCD"; a disc's own
// control files, ENTRIES.VCD and INFO.VCD, do not).
QStringList DiscProjectsIn(const QString& folder) {
  QStringList found;
  for (const QString& name : HandOverFilesIn(folder)) {
    QFile file(name);
    if (file.open(QIODevice::ReadOnly) && file.read(3) == "VCD") found << name;
  }
  return found;
}

void ReelmarkWriteRoad::VideoRoad(int type, const std::string& tag, std::string& info) {
  const QStringList sources = MakeSources();
  std::vector<std::string> converted;
  bool wizardSeen = false, conversionSeen = false;
  TRoad road;
  road.Make = VideoProject(type, sources, converted, wizardSeen, conversionSeen);
  Run(road);
  EXPECT_TRUE(wizardSeen);
  EXPECT_TRUE(conversionSeen);
  EXPECT_TRUE(road.Said.isEmpty()) << road.Said.join('\n').toStdString();
  EXPECT_TRUE(road.Confirmed) << "no \"Information\" box was answered; the display showed:\n" << road.Seen;
  ASSERT_TRUE(road.WriteCompleted) << "the display showed:\n" << road.Seen;
  ASSERT_EQ(converted.size(), 2u);
  info = ReadBack(tag);
  for (std::size_t i = 0; i < converted.size(); ++i)
    orv::test::ExpectRippedTrack(Dir + "/" + tag, static_cast<int>(i) + 1, converted[i]);
}

TEST_F(ReelmarkWriteRoad, AVideoCd20FromTheWindowIsWrittenThroughDiscwrightsWriteDialog) {
  std::string info;
  VideoRoad(1, "vcd2", info);
  EXPECT_NE(info.find("\nVCD 2.0 detected\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\n pal flags: 11000000 0"), std::string::npos) << info;
}

TEST_F(ReelmarkWriteRoad, ASuperVideoCdFromTheWindowIsWrittenThroughDiscwrightsWriteDialog) {
  std::string info;
  VideoRoad(2, "svcd", info);
  EXPECT_NE(info.find("\nSVCD detected\n"), std::string::npos) << info;
}

// A photo album of three pictures (made by ffmpeg) in the window's New Photo Album project, its
// first album: written through the write dialog, read by vcd-info, and each still vcdxrip rips
// holds one picture of the disc's high resolution and equals the still a build of the album makes. The built files and discwright's project
// file are gone afterwards. A user who closes the write dialog instead is told that nothing
// was written, and the project stays in discwright's list with the files it needs.
TEST_F(ReelmarkWriteRoad, APhotoAlbumFromTheWindowIsWrittenThroughDiscwrightsWriteDialog) {
  ORV_REQUIRE_TOOL("ffprobe");
  const QStringList pictures = MakePictures();
  ASSERT_FALSE(HasFailure());
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    const bool write = std::string(key) == "Return";
    QStringList built;  // what the builds left in the temporary folder after the write
    TRoad road;
    road.DialogKey = key;
    road.Make = AlbumProject(pictures);
    const QString rebuilt = QString::fromStdString(Dir + "/rebuilt");
    road.AfterWrite = [&](TMainForm& form) {
      // The same album built again (a build of an album makes the same stills), kept to compare
      // with what vcdxrip rips from the disc.
      if (write) MakeAlbumBuilder(*form.Project, rebuilt)->WriteVCDFiles();
      built = HandOverFilesIn(form.Settings.TempFolder);
    };
    Run(road);
    if (!write) {
      // Closed unwritten: said, and nothing discwright's project needs is gone.
      EXPECT_FALSE(road.WriteCompleted);
      ASSERT_EQ(road.Said.size(), 1) << road.Said.join('\n').toStdString();
      EXPECT_TRUE(road.Said[0].startsWith(QStringLiteral("discwright did not write the disc (result ")))
          << road.Said[0].toStdString();
      const QRegularExpressionMatch project =
          QRegularExpression(QStringLiteral("The project (.*\\.vcd) stays in its list\\.$")).match(road.Said[0]);
      ASSERT_TRUE(project.hasMatch()) << road.Said[0].toStdString();
      EXPECT_TRUE(built.contains(project.captured(1))) << built.join('\n').toStdString();
      const QString work = QFileInfo(project.captured(1)).absolutePath();
      for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(built.contains(work + QStringLiteral("/SEGMENT/ITEM000%1.DAT").arg(i))) << built.join('\n').toStdString();
      continue;
    }
    EXPECT_TRUE(road.Said.isEmpty()) << road.Said.join('\n').toStdString();
    EXPECT_TRUE(road.Confirmed) << "no \"Information\" box was answered; the display showed:\n" << road.Seen;
    ASSERT_TRUE(road.WriteCompleted) << "the display showed:\n" << road.Seen;
    EXPECT_TRUE(built.isEmpty()) << "left after the disc was written:\n" << built.join('\n').toStdString();
    const std::string info = ReadBack("album");
    EXPECT_NE(info.find("\nVCD 2.0 detected\n"), std::string::npos) << info;
    // Three photos, the main menu and one album page.
    EXPECT_NE(info.find("\n number of segments: 5\n"), std::string::npos) << info;
    for (int i = 1; i <= 5; ++i) {
      const std::string still = Dir + "/album/item000" + std::to_string(i) + ".mpg";
      const auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", still});
      EXPECT_TRUE(probe.out == "mpeg1video,704,576,1\n" || probe.out == "mpeg1video,704,480,1\n") << still << ": " << probe.out
                                                                                                  << probe.err;
      orv::test::ExpectRippedStill(Dir + "/album", i, (rebuilt + QStringLiteral("/SEGMENT/ITEM000%1.DAT").arg(i)).toStdString());
    }
  }
}

// What a look at the window saw while the write waited: the user's input (a click on the tool
// bar's "Show explorer" button, which toggles the explorer) and the close a window manager sends
// for Alt+F4 (the close event a window's close makes); Projects: the disc projects in the
// temporary folder then, which the hand-over made.
struct THeldWindow {
  bool Looked = false;
  bool Enabled = true;
  bool ClickTaken = true;
  bool Closed = true;
  QStringList Projects;
};

void TryInputAndClose(TMainForm& form, THeldWindow& seen) {
  seen.Looked = true;
  seen.Projects = DiscProjectsIn(form.Settings.TempFolder);
  seen.Enabled = form.isEnabled();
  QAction* explorer = form.Action(TMainAction::ShowExplorer, asToolBar);
  auto* bar = form.findChild<QToolBar*>(QStringLiteral("tbMainMenu"));
  QWidget* button = bar && explorer ? bar->widgetForAction(explorer) : nullptr;
  EXPECT_NE(button, nullptr) << "no \"Show explorer\" button on the tool bar";
  if (button) {
    const bool before = explorer->isChecked();
    QTest::mouseClick(button, Qt::LeftButton);
    seen.ClickTaken = explorer->isChecked() != before;
  }
  // The user means to end reelmark: asked whether to save the project, No.
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetMessageHandler([](const orv::dialogs::TDialogRequest& r) {
    return r.Text.startsWith(QStringLiteral("Do you want to save")) ? IDNO : orv::dialogs::DefaultResultOf(r.Flags);
  });
  form.close();
  dialogs.SetMessageHandler(nullptr);
  seen.Closed = !form.isVisible();
}

// While a hand-over waits for discwright's write (its write dialog on the display, left open
// meanwhile), reelmark's window takes no input and does not close: closed then, reelmark would
// end and leave the disc project in the temporary folder. After the write the window takes input
// again, and the disc project is gone from there. A video disc and a photo album.
TEST_F(ReelmarkWriteRoad, TheWindowIsHeldWhileTheWriteWaits) {
  const QStringList sources = MakeSources();
  const QStringList pictures = MakePictures();
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> converted;
  bool wizardSeen = false, conversionSeen = false;
  const struct {
    const char* Name;
    std::function<bool(TMainForm&)> Make;
  } cases[] = {
      {"Video CD 2.0", VideoProject(1, sources, converted, wizardSeen, conversionSeen)},
      {"photo album", AlbumProject(pictures)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THeldWindow seen;
    bool enabledAfter = false;
    QStringList left;
    TRoad road;
    road.Make = c.Make;
    road.DuringWrite = [&seen](TMainForm& form) { TryInputAndClose(form, seen); };
    road.AfterWrite = [&](TMainForm& form) {
      enabledAfter = form.isEnabled();
      left = DiscProjectsIn(form.Settings.TempFolder);
    };
    Run(road);
    ASSERT_TRUE(seen.Looked) << "the write dialog was not seen; the display showed:\n" << road.Seen;
    EXPECT_FALSE(seen.Projects.isEmpty()) << "no disc project in the temporary folder during the write";
    EXPECT_FALSE(seen.Enabled);
    EXPECT_FALSE(seen.ClickTaken) << "a click on the tool bar was taken while the write waited";
    EXPECT_FALSE(seen.Closed) << "the window closed while the write waited";
    EXPECT_TRUE(road.WriteCompleted) << road.Said.join('\n').toStdString();
    EXPECT_TRUE(enabledAfter) << "the window stayed held after the write";
    EXPECT_TRUE(left.isEmpty()) << "disc projects left in the temporary folder:\n" << left.join('\n').toStdString();
  }
}

}  // namespace
