/*
 * Records pictures and optional sound from FFmpeg inputs into an AVI file of MJPEG and PCM, and
 * shows a device's live picture. The device list collects specs and opens devices from them; a
 * device runs one session at a time, for a preview or a capture. In a session a picture thread,
 * and a sound thread when sound is recorded, read packets, decode them and pass the frames to the
 * preview or the file. The threads share the output, a stop flag and the first error, so a failure
 * in one ends both. Ending a session joins the threads before the file is completed.
 */
#include "platform/capture/AvCapture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace orv::capture {

ICaptureDevice::~ICaptureDevice() = default;
ICaptureDeviceList::~ICaptureDeviceList() = default;

// Gives "320x240 yuyv422", or just "320x240" when the pixel format is left open.
QString TVideoFormat::Text() const {
  return QStringLiteral("%1x%2").arg(Width).arg(Height) + (PixelFormat.isEmpty() ? QString() : QLatin1Char(' ') + PixelFormat);
}

namespace {

QString AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

void RegisterDevices() {
  // av_find_input_format finds the inputs of libavdevice only after this registration. Both the
  // device list and OpenInput ask for it, and the flag makes repeated and simultaneous calls
  // harmless.
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

// The state a session's threads share.
struct TShared {
  std::atomic<bool> Stop{false};
  std::mutex Mux;  // the output file
  // Set before the threads start and freed after they are joined, so the pointer itself needs no
  // lock; Mux guards the writing. It stays null in a preview.
  AVFormatContext* Out = nullptr;
  AVStream* VideoStream = nullptr;
  AVStream* AudioStream = nullptr;
  QString Error;  // the first failure
  std::mutex ErrorLock;
  // Both threads may call this. The first text is kept, because later failures are often just
  // results of it, and Stop then ends both reading loops.
  void Fail(const QString& e) {
    std::lock_guard lock(ErrorLock);
    if (Error.isEmpty()) Error = e;
    Stop = true;
  }
};

// A read from a device returns when the session stops, also from a device that sends nothing.
int Interrupted(void* opaque) { return static_cast<TShared*>(opaque)->Stop.load() ? 1 : 0; }

// Opens one input of libavdevice.
AVFormatContext* OpenInput(TShared& shared, const QString& format, const QString& url, AVDictionary** options, QString& error) {
  RegisterDevices();
  const AVInputFormat* input = av_find_input_format(format.toUtf8().constData());
  if (!input) {
    error = QStringLiteral("The input \"%1\" is not available in this FFmpeg.").arg(format);
    return nullptr;
  }
  // Allocated by hand so that the interrupt callback already works while the device is being
  // opened. The context keeps the address of `shared` for its later reads.
  AVFormatContext* ic = avformat_alloc_context();
  ic->interrupt_callback = {&Interrupted, &shared};
  // FFmpeg takes the options it knows out of the dictionary and leaves the others in it; the
  // caller frees what remains. The sound input passes no dictionary at all.
  const int rc = avformat_open_input(&ic, url.toUtf8().constData(), input, options);
  if (rc < 0) {
    error = QStringLiteral("%1 could not be opened: %2").arg(url, AvError(rc));
    return nullptr;  // avformat_open_input frees the context on failure
  }
  if (const int info = avformat_find_stream_info(ic, nullptr); info < 0) {
    error = QStringLiteral("%1 could not be read: %2").arg(url, AvError(info));
    avformat_close_input(&ic);
    return nullptr;
  }
  return ic;
}

// Owns the input and the codec. Both FFmpeg calls in the destructor accept a null pointer, so a
// decoder that was opened halfway or not at all can be destroyed as well.
struct TDecoder {
  AVFormatContext* In = nullptr;
  AVCodecContext* Codec = nullptr;
  int Stream = -1;
  ~TDecoder() {
    avcodec_free_context(&Codec);
    avformat_close_input(&In);
  }
  bool Open(AVMediaType type, QString& error) {
    const AVCodec* decoder = nullptr;
    // Needs `In` to be open. FFmpeg chooses the stream and a decoder for it; a failure further
    // down leaves the codec context to the destructor.
    Stream = av_find_best_stream(In, type, -1, -1, &decoder, 0);
    if (Stream < 0 || !decoder) {
      error = QStringLiteral("The device delivers no %1.").arg(type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("picture") : QStringLiteral("sound"));
      return false;
    }
    Codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(Codec, In->streams[Stream]->codecpar);
    if (const int rc = avcodec_open2(Codec, decoder, nullptr); rc < 0) {
      error = QStringLiteral("The device's format cannot be decoded: ") + AvError(rc);
      return false;
    }
    return true;
  }
};

// Reads frames of the decoder's stream and hands each to `use` until the session stops.
template <class Use>
void ReadFrames(TShared& shared, TDecoder& d, Use use) {
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (!shared.Stop) {
    const int rc = av_read_frame(d.In, packet);
    // An input without a packet ready says EAGAIN, which is no failure; the pause keeps the loop
    // from using a whole processor core.
    if (rc == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (rc < 0) {
      // A stop makes the blocked read return an error through Interrupted. That is the wanted end
      // of the session and must not turn up as the capture's error.
      if (!shared.Stop) shared.Fail(QStringLiteral("The device stopped delivering: ") + AvError(rc));
      break;
    }
    // Packets of other streams and packets the decoder refuses are skipped, and the session goes
    // on. One packet may give no frame or several; the frame is valid only during `use`, as it is
    // emptied right after.
    if (packet->stream_index == d.Stream && avcodec_send_packet(d.Codec, packet) >= 0)
      while (avcodec_receive_frame(d.Codec, frame) >= 0) {
        use(frame, d.In->streams[d.Stream]->time_base);
        av_frame_unref(frame);
      }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
}

}  // namespace

// The names are those FFmpeg's v4l2 input takes as "input_format". Two codes share "mjpeg", and a
// code outside the table gives an empty name, by which ListV4l2Formats leaves the format out.
QString V4l2PixelFormatName(std::uint32_t fourcc) {
  static const struct {
    std::uint32_t FourCC;
    const char* Name;
  } kNames[] = {{V4L2_PIX_FMT_YUYV, "yuyv422"}, {V4L2_PIX_FMT_UYVY, "uyvy422"}, {V4L2_PIX_FMT_MJPEG, "mjpeg"},
                {V4L2_PIX_FMT_JPEG, "mjpeg"},    {V4L2_PIX_FMT_NV12, "nv12"},    {V4L2_PIX_FMT_YUV420, "yuv420p"},
                {V4L2_PIX_FMT_RGB24, "rgb24"},   {V4L2_PIX_FMT_BGR24, "bgr24"},  {V4L2_PIX_FMT_GREY, "gray"}};
  for (const auto& n : kNames)
    if (n.FourCC == fourcc) return QString::fromLatin1(n.Name);
  return QString();
}

std::vector<TVideoFormat> ListV4l2Formats(const QString& node) {
  std::vector<TVideoFormat> formats;
  const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // A node that cannot be opened yields an empty list, not an error.
  if (fd < 0) return formats;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The driver ends the list by failing the call for an index past the last one. The limit of 64
  // bounds the loop for a driver that goes on answering.
  for (desc.index = 0; ::ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0 && desc.index < 64; ++desc.index) {
    const QString name = V4l2PixelFormatName(desc.pixelformat);
    if (name.isEmpty()) continue;  // a kind of picture this capture does not decode
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; ::ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.index < 64; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        const TVideoFormat f{int(size.discrete.width), int(size.discrete.height), name};
        // Motion JPEG and JPEG have the same name, so a device offering both would otherwise list
        // the same size twice.
        if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
      } else {
        // A range: the usual sizes inside it.
        for (const QSize s : {QSize(640, 480), QSize(352, 288), QSize(320, 240), QSize(768, 576)})
          if (std::uint32_t(s.width()) >= size.stepwise.min_width && std::uint32_t(s.width()) <= size.stepwise.max_width &&
              std::uint32_t(s.height()) >= size.stepwise.min_height && std::uint32_t(s.height()) <= size.stepwise.max_height)
            formats.push_back({s.width(), s.height(), name});
        // One range describes the whole pixel format, so no further index is asked for.
        break;
      }
    }
  }
  ::close(fd);
  return formats;
}

namespace {

// FSession and FCapturing have no lock: the public methods have to be called from one thread. The
// session's own threads use the session and, under its lock, the preview's receiver.
class TAvDevice : public ICaptureDevice {
 public:
  explicit TAvDevice(TAvDeviceSpec spec) : FSpec(std::move(spec)) {}
  // Joins the threads while the members they use still exist.
  ~TAvDevice() override { EndSession(); }

  QString Name() const override { return FSpec.Name; }

  std::vector<TVideoFormat> Formats() override {
    std::vector<TVideoFormat> formats;
    if (FSpec.VideoFormat == QLatin1String("lavfi")) {
      // A generated source has no list to ask, so the usual sizes are offered, without a pixel
      // format.
      for (const QSize s : {QSize(640, 480), QSize(352, 288), QSize(320, 240), QSize(768, 576)})
        formats.push_back({s.width(), s.height(), QString()});
    } else {
      formats = V4l2Formats();
    }
    // The format in use may be absent from the list, for instance when the node cannot be opened.
    // Putting it in front means that the result is never empty and includes the current choice.
    if (std::find(formats.begin(), formats.end(), FFormat) == formats.end()) formats.insert(formats.begin(), FFormat);
    return formats;
  }
  TVideoFormat Format() const override { return FFormat; }
  void SetFormat(const TVideoFormat& format) override { FFormat = format; }
  TAudioFormat AudioFormat() const override { return FAudio; }
  // A refused format leaves the former one in place. What is stored here is what AudioFormat
  // returns; a capture records with the format in its own settings.
  bool SetAudioFormat(const TAudioFormat& format, QString& error) override {
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16) {
      error = QStringLiteral("Only 8-bit and 16-bit PCM can be recorded.");
      return false;
    }
    if (format.Channels < 1 || format.Channels > 2 || format.SampleRate < 8000 || format.SampleRate > 48000) {
      error = QStringLiteral("Only mono or stereo PCM from 8,000 to 48,000 Hz can be recorded.");
      return false;
    }
    FAudio = format;
    return true;
  }

  bool StartPreview(int frameRate, std::function<void(const QImage&)> frame, QString& error) override {
    // While a capture runs, its session serves the live picture too: only the receiver is
    // exchanged, and `frameRate` is not used.
    if (Capturing()) {
      SetPreview(std::move(frame));
      return true;
    }
    // The old session has to let go of the device before it is opened again.
    EndSession();
    SetPreview(std::move(frame));
    FPreviewRate = frameRate;
    TCaptureSettings s;
    s.FrameRate = frameRate;
    s.Video = FFormat;
    s.WithAudio = false;
    return StartSession(s, false, error);
  }
  void StopPreview() override {
    SetPreview(nullptr);
    // A capture goes on without a receiver; a session that served the preview alone has no more
    // purpose and ends.
    if (!Capturing()) EndSession();
  }

  bool StartCapture(const TCaptureSettings& settings, QString& error) override {
    if (Capturing()) {
      error = QStringLiteral("A capture is running.");
      return false;
    }
    // Ends the preview's session but leaves its receiver set, so the capture's picture thread goes
    // on feeding the live picture.
    EndSession();
    if (!StartSession(settings, true, error)) {
      EndSession();
      return false;
    }
    return true;
  }
  bool Capturing() const override { return FCapturing; }
  // Stop is set by Fail and by EndSession, and the latter drops the session before it returns. A
  // flag seen here during a capture therefore means a failure; StopCapture still has to be called
  // to close the file and get the error.
  bool CaptureFailed() const override { return FCapturing && FSession && FSession->Shared->Stop.load(); }

  TCaptureResult StopCapture() override {
    TCaptureResult r;
    if (!FCapturing) {
      r.Error = QStringLiteral("No capture is running.");
      return r;
    }
    r = EndSession();
    // The live picture goes on as it was before the capture.
    if (auto preview = Preview()) {
      // The preview's error stays out of the result, which tells of the capture alone.
      QString ignored;
      StartPreview(FPreviewRate, std::move(preview), ignored);
    }
    return r;
  }

 private:
  // The live picture's receiver, read by the picture thread.
  void SetPreview(std::function<void(const QImage&)> preview) {
    std::lock_guard lock(FPreviewLock);
    FPreview = std::move(preview);
  }
  // Returns a copy, so that the picture thread can call the receiver without holding the lock. The
  // receiver must not wait for the thread that ends the session, since that one waits for the
  // picture thread.
  std::function<void(const QImage&)> Preview() {
    std::lock_guard lock(FPreviewLock);
    return FPreview;
  }

  std::vector<TVideoFormat> V4l2Formats() { return ListV4l2Formats(FSpec.VideoInput); }

  // FSession and FCapturing change only after everything has been opened, so a failure leaves no
  // half-started session in the device.
  bool StartSession(const TCaptureSettings& s, bool capture, QString& error) {
    auto shared = std::make_unique<TShared>();
    // A rate of 0 becomes 1 and 60 becomes 50. The encoder's time base is 1/rate, so it may not be
    // zero.
    const int rate = std::clamp(s.FrameRate, 1, 50);
    // The picture.
    auto video = std::make_unique<TDecoder>();
    {
      AVDictionary* options = nullptr;
      QString url = FSpec.VideoInput;
      if (FSpec.VideoFormat == QLatin1String("lavfi")) {
        // With the input "testsrc", 320x240 and rate 15 this gives
        // "testsrc=size=320x240:rate=15,realtime". The last filter slows the source to real time;
        // without it frames would come as fast as they can be made.
        url = QStringLiteral("%1=size=%2x%3:rate=%4,realtime").arg(FSpec.VideoInput).arg(s.Video.Width).arg(s.Video.Height).arg(rate);
      } else {
        av_dict_set(&options, "video_size", QStringLiteral("%1x%2").arg(s.Video.Width).arg(s.Video.Height).toUtf8().constData(), 0);
        av_dict_set(&options, "framerate", QString::number(rate).toUtf8().constData(), 0);
        // Without a pixel format the choice is left to FFmpeg's input.
        if (!s.Video.PixelFormat.isEmpty()) av_dict_set(&options, "input_format", s.Video.PixelFormat.toUtf8().constData(), 0);
      }
      video->In = OpenInput(*shared, FSpec.VideoFormat, url, &options, error);
      av_dict_free(&options);
      if (!video->In || !video->Open(AVMEDIA_TYPE_VIDEO, error)) return false;
    }
    // The sound.
    std::unique_ptr<TDecoder> audio;
    // A preview opens no sound, and neither does a spec with an empty sound format, as on a system
    // where neither PulseAudio nor ALSA input was found.
    if (capture && s.WithAudio && !FSpec.AudioFormat.isEmpty()) {
      audio = std::make_unique<TDecoder>();
      // The sine source becomes "sine=frequency=440:sample_rate=44100,arealtime" at 44,100 Hz; a
      // real device's input is used as it is.
      const QString url = FSpec.AudioFormat == QLatin1String("lavfi")
                              ? QStringLiteral("%1:sample_rate=%2,arealtime").arg(FSpec.AudioInput).arg(s.Audio.SampleRate)
                              : FSpec.AudioInput;
      audio->In = OpenInput(*shared, FSpec.AudioFormat, url, nullptr, error);
      if (!audio->In || !audio->Open(AVMEDIA_TYPE_AUDIO, error)) return false;
    }
    auto session = std::make_unique<TSession>();
    session->Shared = std::move(shared);
    session->Rate = rate;
    session->Audio = s.Audio;
    // Comes after the decoder is open, because the encoder takes its picture size from it, and
    // before the threads start, because they use the output without checking that it is complete.
    if (capture && !OpenOutput(*session, s, *video->Codec, error)) return false;
    FSession = std::move(session);
    FCapturing = capture;
    // The threads keep this bare pointer; it stays valid because EndSession joins them before it
    // frees the session. Each thread owns its decoder, so the device stays open as long as its
    // loop runs.
    TSession* ses = FSession.get();
    ses->VideoThread = std::thread([this, ses, video = std::move(video)]() mutable { VideoLoop(*ses, *video); });
    if (audio) ses->AudioThread = std::thread([ses, audio = std::move(audio)]() mutable { AudioLoop(*ses, *audio); });
    return true;
  }

  struct TSession {
    std::unique_ptr<TShared> Shared;
    std::thread VideoThread, AudioThread;
    int Rate = 15;
    TAudioFormat Audio;
    AVCodecContext* Encoder = nullptr;
    // Offered counts each decoded picture, also the dropped ones; Written includes the repeated
    // ones, so it can be the larger. Samples is also the time stamp of the next sound packet.
    std::atomic<std::int64_t> Offered{0}, Written{0}, Samples{0};
    ~TSession() { avcodec_free_context(&Encoder); }
  };

  bool OpenOutput(TSession& ses, const TCaptureSettings& s, const AVCodecContext& input, QString& error) {
    TShared& sh = *ses.Shared;
    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!mjpeg) {
      error = QStringLiteral("This FFmpeg has no MJPEG encoder.");
      return false;
    }
    AVCodecContext* enc = ses.Encoder = avcodec_alloc_context3(mjpeg);
    // The size the device really delivers, which may differ from the one asked for in the
    // settings.
    enc->width = input.width;
    enc->height = input.height;
    // Full-range 4:2:0, as JPEG pictures are (the "J" formats are on their way out of FFmpeg).
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_range = AVCOL_RANGE_JPEG;
    // One tick is one frame, so a picture's time stamp is simply its number in the file.
    enc->time_base = {1, ses.Rate};
    enc->framerate = {ses.Rate, 1};
    // Asks for a constant quantizer of 3 instead of a bit rate. VideoLoop copies global_quality
    // into each frame, where the encoder reads it.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 3;
    enc->thread_count = 1;
    if (const int rc = avcodec_open2(enc, mjpeg, nullptr); rc < 0) {
      error = QStringLiteral("The MJPEG encoder did not start: ") + AvError(rc);
      return false;
    }
    const QByteArray file = QDir::toNativeSeparators(s.File).toUtf8();
    if (avformat_alloc_output_context2(&sh.Out, nullptr, "avi", file.constData()) < 0 || !sh.Out) {
      error = QStringLiteral("No AVI writer in this FFmpeg.");
      return false;
    }
    sh.VideoStream = avformat_new_stream(sh.Out, nullptr);
    avcodec_parameters_from_context(sh.VideoStream->codecpar, enc);
    sh.VideoStream->time_base = enc->time_base;
    sh.VideoStream->avg_frame_rate = enc->framerate;
    if (s.WithAudio) {
      sh.AudioStream = avformat_new_stream(sh.Out, nullptr);
      AVCodecParameters* a = sh.AudioStream->codecpar;
      a->codec_type = AVMEDIA_TYPE_AUDIO;
      a->codec_id = s.Audio.BitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
      a->sample_rate = s.Audio.SampleRate;
      av_channel_layout_default(&a->ch_layout, s.Audio.Channels);
      a->bits_per_coded_sample = s.Audio.BitsPerSample;
      a->block_align = s.Audio.BlockAlign();
      a->bit_rate = std::int64_t(s.Audio.BytesPerSecond()) * 8;
      sh.AudioStream->time_base = {1, s.Audio.SampleRate};
    }
    // On this and the next failure the context is freed and Out set back to null, so nothing later
    // takes it for an open file.
    if (const int rc = avio_open(&sh.Out->pb, file.constData(), AVIO_FLAG_WRITE); rc < 0) {
      error = QStringLiteral("The file %1 cannot be written: %2").arg(s.File, AvError(rc));
      avformat_free_context(sh.Out);
      sh.Out = nullptr;
      return false;
    }
    // Writing the header may change the time bases of the streams, which is why Write converts the
    // stamps of each packet.
    if (const int rc = avformat_write_header(sh.Out, nullptr); rc < 0) {
      error = QStringLiteral("The file %1 cannot be written: %2").arg(s.File, AvError(rc));
      avio_closep(&sh.Out->pb);
      avformat_free_context(sh.Out);
      sh.Out = nullptr;
      return false;
    }
    return true;
  }

  // The one way into the file for both threads. `from` is the time base the packet's stamps were
  // made in.
  static bool Write(TShared& sh, AVPacket* packet, AVStream* stream, AVRational from) {
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, from, stream->time_base);
    std::lock_guard lock(sh.Mux);
    // Takes over the packet's data and leaves the packet empty, on failure too, so callers free
    // only the packet itself. It may hold packets back to put sound and picture in order of time.
    const int rc = av_interleaved_write_frame(sh.Out, packet);
    if (rc < 0) {
      // Takes ErrorLock while Mux is held. Code that needs both has to keep this order, or the two
      // threads could block each other.
      sh.Fail(QStringLiteral("Writing the capture file failed: ") + AvError(rc));
      return false;
    }
    return true;
  }

  void VideoLoop(TSession& ses, TDecoder& d) {
    TShared& sh = *ses.Shared;
    SwsContext* toPreview = nullptr;
    SwsContext* toEncoder = nullptr;
    AVFrame* yuv = av_frame_alloc();
    AVPacket* encoded = av_packet_alloc();
    AVPacket* last = av_packet_alloc();  // the last picture written, repeated to fill a gap
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t next = 0;  // the next frame number of the file
    ReadFrames(sh, d, [&](AVFrame* frame, AVRational tb) {
      ++ses.Offered;
      // Comes before the choice of frames for the file, so the live picture also shows frames that
      // the recording drops.
      if (auto preview = Preview()) {
        toPreview = sws_getCachedContext(toPreview, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // A new image for each frame: the receiver may keep it, because the loop does not write to
        // it again.
        QImage image(frame->width, frame->height, QImage::Format_RGB32);
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (toPreview) sws_scale(toPreview, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        preview(image);
      }
      // A preview ends here, as it has no encoder and no file.
      if (!ses.Encoder || !sh.Out) return;
      // The frame's place in the file by its time: an early frame is dropped, a late one
      // repeats the picture before it over the gap.
      const std::int64_t pts = frame->best_effort_timestamp;
      std::int64_t index = next;
      if (pts != AV_NOPTS_VALUE) {
        if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
        // Counted from the first stamp: a frame 0.2 s later belongs at 0.2 * 15 = 3 for a rate of
        // 15. A frame without a stamp takes the next free number.
        index = std::llround(double(pts - firstPts) * av_q2d(tb) * ses.Rate);
      }
      // At rate 15 a frame 20 ms after the first gives 0.3, rounded to 0, while `next` is already
      // 1: it is dropped.
      if (index < next) return;
      // With `next` 10 and `index` 13 the last picture is repeated as 10, 11 and 12, and the new
      // one becomes 13. The bound is two seconds of repeats: at rate 15 and index 100 the copies
      // are 10 to 39, and the numbers then jump to 100.
      for (const std::int64_t gapEnd = std::min(index, next + 2 * std::int64_t(ses.Rate)); next < gapEnd && last->size > 0; ++next) {
        AVPacket* copy = av_packet_clone(last);
        copy->pts = copy->dts = next;
        copy->duration = 1;
        Write(sh, copy, sh.VideoStream, ses.Encoder->time_base);
        av_packet_free(&copy);
        ++ses.Written;
      }
      next = std::max(next, index);
      SwsContext* before = toEncoder;
      // Keeps the converter while the frame's size and format stay the same and makes a new one
      // when they change. The target stays the encoder's size, so a change in the device does not
      // disturb the file.
      toEncoder = sws_getCachedContext(toEncoder, frame->width, frame->height, AVPixelFormat(frame->format), ses.Encoder->width,
                                       ses.Encoder->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!toEncoder) return sh.Fail(QStringLiteral("The device's pictures cannot be converted."));
      if (toEncoder != before) {
        // The pictures are written in full range.
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Reads the converter's settings and puts them back with only the target range changed to
        // 1, full range.
        if (sws_getColorspaceDetails(toEncoder, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0)
          sws_setColorspaceDetails(toEncoder, inverse, srcRange, table, 1, brightness, contrast, saturation);
      }
      yuv->format = AV_PIX_FMT_YUV420P;
      yuv->color_range = AVCOL_RANGE_JPEG;
      yuv->width = ses.Encoder->width;
      yuv->height = ses.Encoder->height;
      if (!yuv->data[0] && av_frame_get_buffer(yuv, 0) < 0) return sh.Fail(QStringLiteral("Out of memory."));
      // The encoder may still hold the buffer of the previous picture; in that case the frame gets
      // a new one before it is overwritten.
      av_frame_make_writable(yuv);
      sws_scale(toEncoder, frame->data, frame->linesize, 0, frame->height, yuv->data, yuv->linesize);
      yuv->pts = next;
      yuv->quality = ses.Encoder->global_quality;
      if (avcodec_send_frame(ses.Encoder, yuv) < 0) return sh.Fail(QStringLiteral("The MJPEG encoder failed."));
      while (avcodec_receive_packet(ses.Encoder, encoded) >= 0) {
        // The reference is taken before Write, which empties `encoded`. The data is shared, not
        // copied, and serves to fill the next gap.
        av_packet_unref(last);
        av_packet_ref(last, encoded);
        encoded->duration = 1;
        if (Write(sh, encoded, sh.VideoStream, ses.Encoder->time_base)) ++ses.Written;
        av_packet_unref(encoded);
      }
      ++next;
    });
    sws_freeContext(toPreview);
    sws_freeContext(toEncoder);
    av_frame_free(&yuv);
    av_packet_free(&encoded);
    av_packet_free(&last);
  }

  static void AudioLoop(TSession& ses, TDecoder& d) {
    TShared& sh = *ses.Shared;
    SwrContext* swr = nullptr;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, ses.Audio.Channels);
    const AVSampleFormat outFormat = ses.Audio.BitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    std::vector<uint8_t> buffer;
    ReadFrames(sh, d, [&](AVFrame* frame, AVRational) {
      // The converter is made from the first frame, which tells the real layout, sample format and
      // rate of the device.
      if (!swr) {
        if (swr_alloc_set_opts2(&swr, &outLayout, outFormat, ses.Audio.SampleRate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0)
          return sh.Fail(QStringLiteral("The device's sound cannot be converted to PCM."));
      }
      // An upper bound that includes samples still held in the converter; `n` below is the number
      // really produced. The buffer gets at least one sample's room, so its size cannot come out
      // zero or negative.
      const int room = swr_get_out_samples(swr, frame->nb_samples);
      buffer.resize(std::size_t(std::max(room, 1)) * std::size_t(ses.Audio.BlockAlign()));
      uint8_t* out[1] = {buffer.data()};
      const int n = swr_convert(swr, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      if (n <= 0) return;
      AVPacket* packet = av_packet_alloc();
      // `n` counts samples per channel: 1024 of them with a BlockAlign() of 4 make 4096 bytes.
      av_new_packet(packet, n * ses.Audio.BlockAlign());
      std::memcpy(packet->data, buffer.data(), std::size_t(packet->size));
      // Stamps count samples, in units of 1/SampleRate. The counter moves on only after a
      // successful write, so it also tells how many samples were handed to the file.
      packet->pts = packet->dts = ses.Samples;
      packet->duration = n;
      if (Write(sh, packet, sh.AudioStream, AVRational{1, ses.Audio.SampleRate})) ses.Samples += n;
      av_packet_free(&packet);
    });
    swr_free(&swr);
    av_channel_layout_uninit(&outLayout);
  }

  // Without a session this returns an untouched result and does nothing, so callers need not ask
  // first. It serves previews too, where there is no file to close.
  TCaptureResult EndSession() {
    TCaptureResult r;
    if (!FSession) return r;
    TSession& ses = *FSession;
    // Stop has to come before the joins, since it ends the loops and interrupts a blocked read.
    // The trailer has to come after them, since no packet may be written behind it.
    ses.Shared->Stop = true;
    if (ses.VideoThread.joinable()) ses.VideoThread.join();
    if (ses.AudioThread.joinable()) ses.AudioThread.join();
    TShared& sh = *ses.Shared;
    if (sh.Out) {
      if (const int rc = av_write_trailer(sh.Out); rc < 0) sh.Fail(QStringLiteral("Closing the capture file failed: ") + AvError(rc));
      avio_closep(&sh.Out->pb);
      avformat_free_context(sh.Out);
      sh.Out = nullptr;
    }
    // Read after the trailer, whose failure counts as well, and before the session that holds the
    // error and the counters is freed.
    r.Error = sh.Error;
    r.Ok = r.Error.isEmpty();
    r.FramesOffered = ses.Offered;
    r.FramesWritten = ses.Written;
    r.SamplesWritten = ses.Samples;
    FSession.reset();
    FCapturing = false;
    return r;
  }

  TAvDeviceSpec FSpec;
  TVideoFormat FFormat;
  TAudioFormat FAudio;
  std::mutex FPreviewLock;
  std::function<void(const QImage&)> FPreview;
  // Remembered from the last preview that opened its own session, so that StopCapture can start it
  // again at the same rate.
  int FPreviewRate = 15;
  std::unique_ptr<TSession> FSession;
  // Used by the calling thread alone; the picture thread tells a capture by the encoder and the
  // output.
  bool FCapturing = false;
};

}  // namespace

std::unique_ptr<ICaptureDevice> MakeAvCaptureDevice(const TAvDeviceSpec& spec) { return std::make_unique<TAvDevice>(spec); }

TAvDeviceList::TAvDeviceList(std::vector<TAvDeviceSpec> extra) {
  RegisterDevices();
  // The sound: PulseAudio when this FFmpeg has it, else ALSA.
  QString audioFormat, audioInput = QStringLiteral("default");
  // When neither input exists the format stays empty and StartSession opens no sound.
  if (av_find_input_format("pulse")) audioFormat = QStringLiteral("pulse");
  else if (av_find_input_format("alsa")) audioFormat = QStringLiteral("alsa");
  if (av_find_input_format("v4l2")) {
    // QDir::System is needed because device nodes are not regular files. Sorting by name gives the
    // list a steady order.
    const QFileInfoList nodes = QDir(QStringLiteral("/dev")).entryInfoList({QStringLiteral("video*")}, QDir::System, QDir::Name);
    for (const QFileInfo& node : nodes) {
      QString name = node.fileName();
      QFile card(QStringLiteral("/sys/class/video4linux/%1/name").arg(node.fileName()));
      // The node's name is added to the card's, as in "Camera (video0)", so that two devices of
      // the same model can be told apart. If the name cannot be read, the node's name stands
      // alone.
      if (card.open(QIODevice::ReadOnly)) name = QString::fromUtf8(card.readAll()).trimmed() + QStringLiteral(" (") + node.fileName() + QLatin1Char(')');
      FSpecs.push_back({name, QStringLiteral("v4l2"), node.absoluteFilePath(), audioFormat, audioInput});
    }
  }
  // Extra specs come after the devices found, so they do not shift the indices of those.
  for (TAvDeviceSpec& e : extra) FSpecs.push_back(std::move(e));
}

QStringList TAvDeviceList::Names() {
  QStringList names;
  for (const TAvDeviceSpec& s : FSpecs) names << s.Name;
  return names;
}

std::unique_ptr<ICaptureDevice> TAvDeviceList::Open(int index) {
  // The index is a position in Names(). One outside the list gives a null pointer, which the
  // caller has to check.
  if (index < 0 || index >= int(FSpecs.size())) return nullptr;
  return MakeAvCaptureDevice(FSpecs[std::size_t(index)]);
}

std::unique_ptr<ICaptureDeviceList> SystemCaptureDevices() {
  std::vector<TAvDeviceSpec> extra;
  // When set, its value becomes the picture source of an additional device: "testsrc" is listed as
  // "FFmpeg test source (testsrc)", with a generated tone as its sound. It works without a camera.
  const QString test = qEnvironmentVariable("ORV_CAPTURE_TEST_SOURCE");
  if (!test.isEmpty())
    extra.push_back({QStringLiteral("FFmpeg test source (%1)").arg(test), QStringLiteral("lavfi"), test, QStringLiteral("lavfi"),
                     QStringLiteral("sine=frequency=440")});
  return std::make_unique<TAvDeviceList>(std::move(extra));
}

}  // namespace orv::capture
