// Video capture devices: the list of devices, the formats a device offers, and a capture session
// that shows the live picture and writes an AVI file (MJPEG video, PCM sound at 44,100 Hz,
// stereo, 16 bits). The window sees only these interfaces; AvCapture.h implements them over
// libavdevice (V4L2 cameras with ALSA or PulseAudio sound, and FFmpeg's lavfi test sources).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orv::capture {

// One picture format of a device.
struct TVideoFormat {
  int Width = 640;
  int Height = 480;
  QString PixelFormat;  // as the device names it ("yuyv422", "mjpeg"); empty: the device's choice
  bool operator==(const TVideoFormat&) const = default;
  QString Text() const;  // "640x480 yuyv422"
};

// The sound a capture records: PCM only (format tag 1).
struct TAudioFormat {
  int SampleRate = 44100;
  int Channels = 2;
  int BitsPerSample = 16;
  int BlockAlign() const { return Channels * BitsPerSample / 8; }
  int BytesPerSecond() const { return SampleRate * BlockAlign(); }
  bool operator==(const TAudioFormat&) const = default;
};

// What a capture is asked to do.
struct TCaptureSettings {
  QString File;            // the AVI file to write
  int FrameRate = 15;      // frames per second, 1..50
  TVideoFormat Video;
  TAudioFormat Audio;
  bool WithAudio = true;
};

// What a finished (or failed) capture did.
struct TCaptureResult {
  bool Ok = false;
  QString Error;               // why it failed, empty when it did not
  std::int64_t FramesOffered = 0;  // frames the device delivered
  std::int64_t FramesWritten = 0;  // frames in the file (a late frame fills the gap it left)
  std::int64_t SamplesWritten = 0;
};

class ICaptureDevice {
 public:
  virtual ~ICaptureDevice();
  virtual QString Name() const = 0;
  // The formats the device offers (at least the current one).
  virtual std::vector<TVideoFormat> Formats() = 0;
  virtual TVideoFormat Format() const = 0;
  virtual void SetFormat(const TVideoFormat& format) = 0;
  virtual TAudioFormat AudioFormat() const = 0;
  // False (with the reason) when the format is not PCM the writer takes.
  virtual bool SetAudioFormat(const TAudioFormat& format, QString& error) = 0;

  // The live picture: frames are handed to `frame` on a worker thread until StopPreview (or a
  // capture takes the device over and goes on handing them).
  virtual bool StartPreview(int frameRate, std::function<void(const QImage&)> frame, QString& error) = 0;
  virtual void StopPreview() = 0;
  // Starts writing the file; false (with the reason) when it cannot start or a capture runs.
  virtual bool StartCapture(const TCaptureSettings& settings, QString& error) = 0;
  virtual bool Capturing() const = 0;
  // The capture has stopped by itself (the device or the file failed); StopCapture tells why.
  virtual bool CaptureFailed() const { return false; }
  // Stops the capture, closes the file and tells what was written.
  virtual TCaptureResult StopCapture() = 0;
};

// The capture devices of the machine.
class ICaptureDeviceList {
 public:
  virtual ~ICaptureDeviceList();
  virtual QStringList Names() = 0;
  virtual std::unique_ptr<ICaptureDevice> Open(int index) = 0;
};

}  // namespace orv::capture
