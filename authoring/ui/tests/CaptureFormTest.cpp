// The capture window over a fake device (no camera here): what it sets up when shown, the
// refusals before a capture, the device dialogs it does not have, a start that fails, devices and
// frame rate; and the window over FFmpeg's lavfi test source through libavdevice, as a user
// records with it, the file read back by ffprobe.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QAction>
#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/ui/CaptureForm.h"
#include "platform/capture/AvCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::authoring::ui;
using namespace orv::capture;

// Most tests here run the capture window against a fake device list whose devices write what the
// window asks of them into one shared log. The fixture owns that log and the fakes hold it by
// reference, so a test can read it and can also change it to make a start fail or a running
// capture break. Message boxes are recorded and answered at once, so nothing blocks. The last two
// tests use libavdevice and real files instead: one through the window, the other on the device
// directly, with its file then passed from one command-line step to the next.
struct TFakeLog {
  QStringList Calls;
  QString FailStart;  // StartCapture fails with this reason when set
  // Written before FailStart is looked at, so it also holds the settings of a start that was
  // refused.
  TCaptureSettings Last;
  // Read by CaptureFailed() and again by StopCapture(), so it has to stay set until the window has
  // dealt with the failure.
  bool BreakCapture = false;  // the running capture stops by itself
};

class TFakeDevice : public ICaptureDevice {
 public:
  TFakeDevice(QString name, TFakeLog& log) : FName(std::move(name)), FLog(log) {}
  QString Name() const override { return FName; }
  std::vector<TVideoFormat> Formats() override { return {{640, 480, QStringLiteral("yuyv422")}, {320, 240, QStringLiteral("yuyv422")}}; }
  TVideoFormat Format() const override { return FFormat; }
  void SetFormat(const TVideoFormat& f) override { FFormat = f; }
  TAudioFormat AudioFormat() const override { return FAudio; }
  bool SetAudioFormat(const TAudioFormat& f, QString&) override {
    FAudio = f;
    FLog.Calls << QStringLiteral("audio %1/%2/%3").arg(f.SampleRate).arg(f.Channels).arg(f.BitsPerSample);
    return true;
  }
  // Delivers exactly one frame, on the caller's thread and before returning, and does not keep the
  // callback. The window therefore has to cope with a picture arriving while it is still inside
  // StartPreview. The rate is only logged.
  bool StartPreview(int rate, std::function<void(const QImage&)> frame, QString&) override {
    FLog.Calls << QStringLiteral("live %1 %2").arg(FName).arg(rate);
    QImage image(FFormat.Width, FFormat.Height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    frame(image);
    return true;
  }
  void StopPreview() override { FLog.Calls << QStringLiteral("live off"); }
  // The device becomes busy only on success; a failed start fills error and leaves Capturing()
  // false.
  bool StartCapture(const TCaptureSettings& s, QString& error) override {
    FLog.Last = s;
    if (!FLog.FailStart.isEmpty()) {
      error = FLog.FailStart;
      return false;
    }
    FCapturing = true;
    return true;
  }
  bool Capturing() const override { return FCapturing; }
  // An idle device reports no failure even with BreakCapture set, so the flag takes effect only
  // during a capture.
  bool CaptureFailed() const override { return FCapturing && FLog.BreakCapture; }
  // The device is idle afterwards whichever result is returned. The error text of the broken case
  // ends up in the message the window shows.
  TCaptureResult StopCapture() override {
    FCapturing = false;
    if (FLog.BreakCapture) return {false, QStringLiteral("No space left on device"), 10, 4, 0};
    return {true, QString(), 10, 10, 17640};
  }

 private:
  QString FName;
  TFakeLog& FLog;
  TVideoFormat FFormat{640, 480, QStringLiteral("yuyv422")};
  // Differs on purpose from a default TAudioFormat, so a test can tell whether the window set the
  // sound format or left the device's own.
  TAudioFormat FAudio{22050, 1, 8};
  bool FCapturing = false;
};

class TFakeList : public ICaptureDeviceList {
 public:
  TFakeList(QStringList names, TFakeLog& log) : FNames(std::move(names)), FLog(log) {}
  QStringList Names() override { return FNames; }
  // Each call makes a new device with the starting formats and no capture running; only the log
  // carries over from one device to the next. The index must be one within Names().
  std::unique_ptr<ICaptureDevice> Open(int i) override { return std::make_unique<TFakeDevice>(FNames[i], FLog); }

 private:
  QStringList FNames;
  TFakeLog& FLog;
};

class TMain : public TMainFormServices {
 public:
  QStringList Messages;
  // The reply to every message box. Tests set it before the step that asks, because the box
  // returns immediately.
  int Answer = idYes;
  int MessageBox(const QString& text, const QString&, int) override {
    Messages << text;
    return Answer;
  }
};

class CaptureWindow : public ::testing::Test {
 protected:
  // The folder goes into the settings before any window is made, so each test's capture.avi lies
  // in a directory of its own.
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("capwin"));
    M.Settings.VideoFolder = Dir;
  }
  std::unique_ptr<TCaptureForm> Make(QStringList names) {
    return std::make_unique<TCaptureForm>(M, std::make_unique<TFakeList>(std::move(names), Log));
  }
  QString Dir;
  TMain M;
  TFakeLog Log;
};

TEST_F(CaptureWindow, NoDeviceIsToldAndNoWindowShown) {
  QWidget owner;
  RunCaptureWindow(M, &owner, [&]() -> std::unique_ptr<ICaptureDeviceList> { return std::make_unique<TFakeList>(QStringList(), Log); });
  EXPECT_EQ(M.Messages, QStringList{QStringLiteral("There is no capture device installed")});
  // The window object is created even without a device, as a child of owner, so the test can find
  // it there and check that it is hidden.
  auto* form = owner.findChild<TCaptureForm*>();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(CaptureWindow, ShowingSetsUpPreviewFileFormatAndIdleCommands) {
  auto w = Make({QStringLiteral("Cam A"), QStringLiteral("Cam B")});
  EXPECT_FALSE(w->NoCaptureDevice());
  w->show();
  EXPECT_EQ(w->CaptureFile(), JoinPath(Dir, QStringLiteral("capture.avi")));
  EXPECT_FALSE(w->acOverlay->isEnabled());
  EXPECT_TRUE(w->acPreview->isChecked());
  EXPECT_TRUE(w->acStart->isEnabled());
  EXPECT_FALSE(w->acStop->isEnabled());
  EXPECT_TRUE(w->acDisplay->isChecked());
  EXPECT_TRUE(w->DeviceActions[0]->isChecked());
  // The fake starts at 22050/1/8, so this holds only if the window called SetAudioFormat.
  EXPECT_EQ(w->Device()->AudioFormat(), TAudioFormat());  // 44,100 Hz stereo 16-bit written on show
  EXPECT_EQ(w->SizePanel->text(), QStringLiteral(" Video size : 640x480"));
  EXPECT_EQ(w->FramesPanel->text(), QStringLiteral(" Frames : 15"));
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return !w->VideoView->pixmap().isNull(); }, std::chrono::seconds(5)));

  // A second device with the live picture off leaves it off.
  w->acDisplay->trigger();
  EXPECT_FALSE(w->acDisplay->isChecked());
  // Drops the entries made while the first device was set up, so the search below sees only what
  // SelectDevice caused.
  Log.Calls.clear();
  w->SelectDevice(1);
  EXPECT_TRUE(w->DeviceActions[1]->isChecked());
  EXPECT_EQ(w->Device()->Name(), QStringLiteral("Cam B"));
  // Looks for the entry StartPreview would write for this device; a "live off" from stopping the
  // first one does not match.
  EXPECT_FALSE(Log.Calls.join(QLatin1Char(',')).contains(QStringLiteral("live Cam B")));

  // The frame rate from the settings dialog.
  w->Settings->Fill(w->FrameRate());
  w->Settings->seFrameRate->setValue(25);
  w->Settings->btnApply->click();
  EXPECT_EQ(w->FrameRate(), 25);
}

// One window goes through all the cases in order, and each relies on the state the one before
// left, such as the file on disk and the answer to the overwrite question.
TEST_F(CaptureWindow, RefusalsBeforeACaptureAndAStartThatFails) {
  auto w = Make({QStringLiteral("Cam A")});
  w->show();
  const QString file = w->CaptureFile();
  // A file the project uses.
  M.Project = std::make_unique<TVideoCD>();
  auto item = std::make_unique<TVideoObject>();
  item->VideoRealFileName = file;
  M.Project->Videos.push_back(std::move(item));
  w->StartCapturing();
  EXPECT_EQ(M.Messages, QStringList{QStringLiteral("File is already used in the project")});
  EXPECT_FALSE(w->Device()->Capturing());
  // With the project gone, the next start gets past the "already used" refusal and reaches the
  // question about the existing file.
  M.Project.reset();
  // An earlier capture is replaced only when the user agrees.
  orv::test::WriteFileBytes(file.toStdString(), "old");
  M.Messages.clear();
  M.Answer = idNo;
  w->StartCapturing();
  ASSERT_EQ(M.Messages.size(), 1);
  EXPECT_TRUE(M.Messages[0].contains(QStringLiteral("already exists")));
  EXPECT_FALSE(w->Device()->Capturing());
  // A start that fails is told and leaves the window idle.
  M.Answer = idYes;
  M.Messages.clear();
  Log.FailStart = QStringLiteral("device busy");
  w->StartCapturing();
  // Only the last message is compared, because the question about the existing file is recorded
  // before the failure.
  EXPECT_EQ(M.Messages.last(), QStringLiteral("The capture could not be started: device busy"));
  EXPECT_TRUE(w->acStart->isEnabled());
  EXPECT_FALSE(w->acStop->isEnabled());
  // A start that works: the window's rate, the fixed sound, then stop.
  Log.FailStart.clear();
  w->StartCapturing();
  EXPECT_TRUE(w->Device()->Capturing());
  EXPECT_FALSE(w->acStart->isEnabled());
  EXPECT_TRUE(w->acStop->isEnabled());
  EXPECT_EQ(Log.Last.File, file);
  EXPECT_EQ(Log.Last.FrameRate, 15);
  EXPECT_EQ(Log.Last.Audio, TAudioFormat());
  w->StopCapturing();
  EXPECT_FALSE(w->Device()->Capturing());
  EXPECT_TRUE(w->acStart->isEnabled());
  // The dialogs the devices do not have.
  M.Messages.clear();
  for (QAction* a : {w->acVideoSource, w->acVideoDisplay, w->acVideoCompression}) a->trigger();
  EXPECT_EQ(M.Messages, (QStringList{QStringLiteral("Configure source dialog not available"),
                                     QStringLiteral("Configure display dialog not available"),
                                     QStringLiteral("Configure compression dialog not available")}));
  // A capture that stops by itself (a full disk) is told without the user pressing Stop.
  M.Messages.clear();
  w->StartCapturing();
  // Set after the start, so the capture begins normally and the window has to notice the failure
  // by itself while events run.
  Log.BreakCapture = true;
  const QString failed = QStringLiteral("The capture into %1 failed: No space left on device").arg(file);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return M.Messages.contains(failed); }, std::chrono::seconds(5)));
  EXPECT_TRUE(w->acStart->isEnabled());
  // Cleared before the next start, which would otherwise count as failed as soon as it ran.
  Log.BreakCapture = false;
  // Closing stops a capture that runs.
  w->StartCapturing();
  w->close();
  EXPECT_FALSE(w->Device()->Capturing());
}

// The window over the lavfi test source, through libavdevice as a camera would be.
TEST_F(CaptureWindow, RecordsFromTheTestSourceThroughLibavdevice) {
  ORV_REQUIRE_TOOL("ffprobe");
  TAvDeviceSpec source{QStringLiteral("FFmpeg test source"), QStringLiteral("lavfi"), QStringLiteral("testsrc2"),
                       QStringLiteral("lavfi"), QStringLiteral("sine=frequency=440")};
  TCaptureForm w(M, std::make_unique<TAvDeviceList>(std::vector<TAvDeviceSpec>{source}));
  w.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !w.VideoView->pixmap().isNull(); }, std::chrono::seconds(10)));
  w.Settings->Fill(w.FrameRate());
  // 25 differs from the window's initial 15, so the 25/1 that ffprobe reports shows that the
  // dialog's value reached the file.
  w.Settings->seFrameRate->setValue(25);
  w.Settings->btnApply->click();
  w.StartCapturing();
  ASSERT_TRUE(w.Device()->Capturing()) << M.Messages.join(QLatin1Char('\n')).toStdString();
  // A good part of a megabyte recorded while the window keeps showing the picture.
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return QFileInfo(w.CaptureFile()).size() > 600000; }, std::chrono::seconds(20)));
  // Stopped before probing, so ffprobe reads a finished file.
  w.StopCapturing();
  EXPECT_TRUE(M.Messages.isEmpty()) << M.Messages.join(QLatin1Char('\n')).toStdString();
  const auto r = orv::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,r_frame_rate,sample_rate,channels",
                                        "-of", "default=noprint_wrappers=1", w.CaptureFile().toStdString()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing the whole text also fixes the number and order of the streams: picture first, then
  // sound. The closing 0/0 belongs to the sound stream, which has no frame rate.
  EXPECT_EQ(r.out, "codec_name=mjpeg\nr_frame_rate=25/1\ncodec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nr_frame_rate=0/0\n");
}

// Five seconds from the test source, added to a Video CD project, converted and checked with
// rmcmd as a user would go on with a capture.
TEST_F(CaptureWindow, AFiveSecondCaptureConvertsAndPassesTheChecks) {
  ORV_REQUIRE_TOOL("ffprobe");
  auto device = MakeAvCaptureDevice({QStringLiteral("test"), QStringLiteral("lavfi"), QStringLiteral("testsrc2"),
                                     QStringLiteral("lavfi"), QStringLiteral("sine=frequency=440")});
  // Guards frames, which the preview callback raises while the test waits for it to grow.
  std::mutex lock;
  std::condition_variable arrived;
  int frames = 0;
  QString error;
  ASSERT_TRUE(device->StartPreview(25, [&](const QImage&) {
    std::lock_guard g(lock);
    ++frames;
    arrived.notify_all();
  }, error));
  // Audio is left at its default; the probe below expects that to come out as 44,100 Hz stereo
  // 16-bit.
  TCaptureSettings s;
  s.File = QDir(Dir).filePath(QStringLiteral("capture.avi"));
  s.FrameRate = 25;
  ASSERT_TRUE(device->StartCapture(s, error)) << error.toStdString();
  {
    std::unique_lock g(lock);
    // Counted from here, after StartCapture, so earlier preview frames do not shorten the
    // recording. Five seconds at 25 frames are 125: with 7 frames already seen, the wait ends at
    // 132.
    const int start = frames;
    ASSERT_TRUE(arrived.wait_for(g, std::chrono::seconds(30), [&] { return frames >= start + 125; }));
  }
  // The capture is ended while the preview still runs, the reverse of the order in which they were
  // started.
  const TCaptureResult r = device->StopCapture();
  device->StopPreview();
  ASSERT_TRUE(r.Ok) << r.Error.toStdString();
  auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=codec_name,sample_rate,channels", "-of", "default=noprint_wrappers=1", s.File.toStdString()});
  EXPECT_EQ(probe.out, "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n");

  const std::string vcp = QDir(Dir).filePath(QStringLiteral("Capture.vcp")).toStdString();
  auto run = orv::test::RunCommand({ORV_RMCMD, "new", vcp, "--mode", "vcd1", s.File.toStdString()}, 120);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The rmcmd steps share nothing but the project file on disk, so new, convert, check and dump
  // must run in this order.
  run = orv::test::RunCommand({ORV_RMCMD, "convert", vcp}, 300);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  run = orv::test::RunCommand({ORV_RMCMD, "check", vcp});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("The project was checked succsessfully"), std::string::npos) << run.out;
  run = orv::test::RunCommand({ORV_RMCMD, "dump", vcp});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("video 1 (\\S+\\.mpg) .* processed yes"), QRegularExpression::CaseInsensitiveOption).match(QString::fromStdString(run.out));
  // The match needs the path and "processed yes" on one line of the dump, since the dot does not
  // cross line ends. The captured path is the converted .mpg, in either letter case, and it must
  // contain no spaces.
  ASSERT_TRUE(m.hasMatch()) << run.out;
  // This time the converted file itself is checked, not the project.
  run = orv::test::RunCommand({ORV_RMCMD, "check", "--mode", "vcd1", m.captured(1).toStdString()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // PAL fits the 25 frames a second the capture was made with.
  EXPECT_NE(run.out.find(": ready (MPEG-1, PAL"), std::string::npos) << run.out;
}

}  // namespace
