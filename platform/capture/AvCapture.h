// The capture devices over libavdevice: V4L2 cameras (/dev/video*) with the sound of PulseAudio
// or ALSA, and FFmpeg's lavfi test sources taken through the same road (paced to real time).
// A session reads the picture and the sound on a thread each; while it captures it encodes the
// pictures as MJPEG, turns the sound into 16-bit stereo PCM at 44,100 Hz and writes both into an
// AVI file.
#pragma once

#include "platform/capture/CaptureDevice.h"

namespace orv::capture {

// Where a device's picture and sound come from: libavdevice's input format and input name.
struct TAvDeviceSpec {
  QString Name;         // shown in the Capture menu
  QString VideoFormat;  // "v4l2" or "lavfi"
  QString VideoInput;   // "/dev/video0"; for lavfi a source name ("testsrc2")
  QString AudioFormat;  // "pulse", "alsa", "lavfi" or empty (no sound device: silence is written)
  QString AudioInput;   // "default"; for lavfi a source ("sine=frequency=440")
};

std::unique_ptr<ICaptureDevice> MakeAvCaptureDevice(const TAvDeviceSpec& spec);

// The formats a V4L2 device node offers (its picture kinds that libavdevice can take, with their
// sizes); empty when the node cannot be opened.
std::vector<TVideoFormat> ListV4l2Formats(const QString& node);
// libavdevice's name of a V4L2 picture kind ("yuyv422" for YUYV, "mjpeg" for MJPG); empty for a
// kind this capture does not take.
QString V4l2PixelFormatName(std::uint32_t fourcc);

// The V4L2 video capture devices of the machine with the sound device libavdevice offers first
// (PulseAudio, else ALSA), and the given extra devices after them.
class TAvDeviceList : public ICaptureDeviceList {
 public:
  explicit TAvDeviceList(std::vector<TAvDeviceSpec> extra = {});
  QStringList Names() override;
  std::unique_ptr<ICaptureDevice> Open(int index) override;
  const std::vector<TAvDeviceSpec>& Specs() const { return FSpecs; }

 private:
  std::vector<TAvDeviceSpec> FSpecs;
};

// The program's device list: the machine's devices, and a lavfi test source when the
// environment names one in ORV_CAPTURE_TEST_SOURCE (for example "testsrc2").
std::unique_ptr<ICaptureDeviceList> SystemCaptureDevices();

}  // namespace orv::capture
