// Captures from FFmpeg's lavfi test sources through libavdevice, as from a camera: the AVI file
// as ffprobe reads it (MJPEG at the chosen rate and size, 16-bit stereo PCM at 44,100 Hz, the
// frames counted), the live picture, and the refusals.
#include "platform/capture/AvCapture.h"

#include "tests/support/TestSupport.h"

#include <QDir>

#include <condition_variable>
#include <mutex>

namespace {

using namespace orv::capture;
using orv::test::RunCommand;

TAvDeviceSpec TestSource() {
  return {QStringLiteral("test"), QStringLiteral("lavfi"), QStringLiteral("testsrc2"), QStringLiteral("lavfi"),
          QStringLiteral("sine=frequency=440")};
}

// Counts live pictures and lets the test wait for a number of them.
struct TFrames {
  std::mutex Lock;
  std::condition_variable Arrived;
  int Count = 0;
  QSize Size;
  std::function<void(const QImage&)> Receiver() {
    return [this](const QImage& image) {
      std::lock_guard lock(Lock);
      ++Count;
      Size = image.size();
      Arrived.notify_all();
    };
  }
  bool WaitFor(int n) {
    std::unique_lock lock(Lock);
    return Arrived.wait_for(lock, std::chrono::seconds(20), [&] { return Count >= n; });
  }
};

std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  const auto r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                             "stream=" + entries, "-of", "default=noprint_wrappers=1", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(AvCapture, WritesMjpegAndPcmAsFfprobeReadsThem) {
  ORV_REQUIRE_TOOL("ffprobe");
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("capture"));
  auto device = MakeAvCaptureDevice(TestSource());
  bool has640 = false;
  for (const TVideoFormat& f : device->Formats()) has640 |= f.Width == 640 && f.Height == 480;
  EXPECT_TRUE(has640);
  TFrames frames;
  QString error;
  ASSERT_TRUE(device->StartPreview(25, frames.Receiver(), error)) << error.toStdString();
  ASSERT_TRUE(frames.WaitFor(3));

  TCaptureSettings s;
  s.File = QDir(dir).filePath(QStringLiteral("capture.avi"));
  s.FrameRate = 25;
  s.Video = {640, 480, QString()};
  ASSERT_TRUE(device->StartCapture(s, error)) << error.toStdString();
  EXPECT_TRUE(device->Capturing());
  // A second start while capturing is refused.
  QString second;
  EXPECT_FALSE(device->StartCapture(s, second));
  EXPECT_EQ(second, QStringLiteral("A capture is running."));
  const int before = frames.Count;
  ASSERT_TRUE(frames.WaitFor(before + 50));  // two seconds of pictures, shown while capturing
  const TCaptureResult r = device->StopCapture();
  ASSERT_TRUE(r.Ok) << r.Error.toStdString();
  EXPECT_FALSE(device->Capturing());
  EXPECT_GE(r.FramesWritten, 45);
  EXPECT_GE(double(r.FramesWritten), 0.99 * double(r.FramesOffered));
  EXPECT_GT(r.SamplesWritten, 44100);
  EXPECT_EQ(frames.Size, QSize(640, 480));

  const std::string file = s.File.toStdString();
  const std::string video = Probe(file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames");
  EXPECT_NE(video.find("codec_name=mjpeg\n"), std::string::npos) << video;
  EXPECT_NE(video.find("width=640\nheight=480\n"), std::string::npos) << video;
  EXPECT_NE(video.find("r_frame_rate=25/1\n"), std::string::npos) << video;
  EXPECT_NE(video.find("nb_read_frames=" + std::to_string(r.FramesWritten) + "\n"), std::string::npos) << video;
  const std::string audio = Probe(file, "a:0", "codec_name,sample_rate,channels,bits_per_sample");
  EXPECT_NE(audio.find("codec_name=pcm_s16le\n"), std::string::npos) << audio;
  EXPECT_NE(audio.find("sample_rate=44100\n"), std::string::npos) << audio;
  EXPECT_NE(audio.find("channels=2\n"), std::string::npos) << audio;
  EXPECT_NE(audio.find("bits_per_sample=16\n"), std::string::npos) << audio;

  // The live picture goes on after the capture.
  const int after = frames.Count;
  EXPECT_TRUE(frames.WaitFor(after + 3));
  device->StopPreview();
}

TEST(AvCapture, RefusalsCarryTheirReason) {
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("capture"));
  QString error;
  // A file that cannot be made.
  auto device = MakeAvCaptureDevice(TestSource());
  TCaptureSettings s;
  s.File = QDir(dir).filePath(QStringLiteral("missing/capture.avi"));
  EXPECT_FALSE(device->StartCapture(s, error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("The file ") + s.File + QStringLiteral(" cannot be written"))) << error.toStdString();
  EXPECT_FALSE(device->Capturing());
  EXPECT_FALSE(device->StopCapture().Ok);
  // A camera that is not there.
  auto camera = MakeAvCaptureDevice({QStringLiteral("cam"), QStringLiteral("v4l2"), QDir(dir).filePath(QStringLiteral("video9")),
                                     QString(), QString()});
  s.File = QDir(dir).filePath(QStringLiteral("capture.avi"));
  error.clear();
  EXPECT_FALSE(camera->StartCapture(s, error));
  EXPECT_TRUE(error.contains(QStringLiteral("could not be opened"))) << error.toStdString();
  // Sound other than 8- or 16-bit PCM, mono or stereo.
  for (const TAudioFormat& f : {TAudioFormat{44100, 2, 24}, TAudioFormat{44100, 6, 16}, TAudioFormat{96000, 2, 16}}) {
    error.clear();
    EXPECT_FALSE(device->SetAudioFormat(f, error));
    EXPECT_FALSE(error.isEmpty());
  }
  EXPECT_EQ(device->AudioFormat(), TAudioFormat());
  EXPECT_EQ(TAudioFormat().BytesPerSecond(), 176400);
  EXPECT_EQ(TAudioFormat().BlockAlign(), 4);
}

// The picture kinds of V4L2 devices by their four-character codes, and a node that is no device.
TEST(AvCapture, V4l2FormatNames) {
  const auto code = [](const char* c) {
    return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 | std::uint32_t(std::uint8_t(c[2])) << 16 |
           std::uint32_t(std::uint8_t(c[3])) << 24;
  };
  EXPECT_EQ(V4l2PixelFormatName(code("YUYV")), QStringLiteral("yuyv422"));
  EXPECT_EQ(V4l2PixelFormatName(code("MJPG")), QStringLiteral("mjpeg"));
  EXPECT_EQ(V4l2PixelFormatName(code("YU12")), QStringLiteral("yuv420p"));
  EXPECT_EQ(V4l2PixelFormatName(code("H264")), QString());
  const QString dir = QString::fromStdString(orv::test::MakeTempDir("capture"));
  EXPECT_TRUE(ListV4l2Formats(QDir(dir).filePath(QStringLiteral("video0"))).empty());
  EXPECT_TRUE(ListV4l2Formats(QStringLiteral("/dev/null")).empty());
}

}  // namespace
