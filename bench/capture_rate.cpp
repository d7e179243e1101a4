// Capture rate: FFmpeg's lavfi test source (640 x 480 at 25 frames a second, paced to real time,
// with a 440 Hz tone) recorded by our capture device for a while, beside `ffmpeg` recording the
// same source for as long into an MJPEG AVI. Prints the frames offered and written by ours, the
// frames of both files as ffprobe counts them, and the ratios written / offered (goal: at least
// 0.99) and ours / ffmpeg's.
//
//   capture_rate [--seconds N] [--dir FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <QDir>
#include <QTemporaryDir>

#include "bench/BenchStats.h"
#include "platform/capture/AvCapture.h"

namespace {

long long ProbeFrames(const std::string& file) {
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                              "-of csv=p=0 '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long long frames = -1;
  if (std::fscanf(pipe, "%lld", &frames) != 1) frames = -1;
  pclose(pipe);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  std::string dir;
  orv::bench::CheckOptions(argc, argv, {"--seconds", "--dir"},
                           "capture_rate [--seconds N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  QTemporaryDir temp;
  if (dir.empty()) dir = temp.path().toStdString();
  QDir().mkpath(QString::fromStdString(dir));
  const std::string ours = dir + "/ours.avi", theirs = dir + "/ffmpeg.avi";

  using namespace orv::capture;
  auto device = MakeAvCaptureDevice({QStringLiteral("test"), QStringLiteral("lavfi"), QStringLiteral("testsrc2"),
                                     QStringLiteral("lavfi"), QStringLiteral("sine=frequency=440")});
  TCaptureSettings s;
  s.File = QString::fromStdString(ours);
  s.FrameRate = 25;
  s.Video = {640, 480, QString()};
  QString error;
  if (!device->StartCapture(s, error)) {
    std::fprintf(stderr, "capture_rate: %s\n", qPrintable(error));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const TCaptureResult r = device->StopCapture();
  if (!r.Ok) {
    std::fprintf(stderr, "capture_rate: %s\n", qPrintable(r.Error));
    return 1;
  }
  const std::string command = "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=640x480:rate=25,realtime' -f lavfi -i "
                              "'sine=frequency=440:sample_rate=44100,arealtime' -t " + std::to_string(seconds) +
                              " -c:v mjpeg -q:v 3 -c:a pcm_s16le -ac 2 '" + theirs + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "capture_rate: ffmpeg failed\n");
    return 1;
  }
  const long long oursFrames = ProbeFrames(ours), theirFrames = ProbeFrames(theirs);
  std::printf("seconds %d\noffered %lld\nwritten %lld\nours in file %lld\nffmpeg in file %lld\n", seconds,
              static_cast<long long>(r.FramesOffered), static_cast<long long>(r.FramesWritten), oursFrames, theirFrames);
  std::printf("written / offered %.4f (goal >= 0.99)\nours / ffmpeg %.4f\n",
              r.FramesOffered ? double(r.FramesWritten) / double(r.FramesOffered) : 0.0,
              theirFrames > 0 ? double(oursFrames) / double(theirFrames) : 0.0);
  return 0;
}
