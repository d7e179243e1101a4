#include "platform/video/MpegEncoder.h"

#include "platform/video/DIBmap.h"
#include "platform/video/PlaneHalving.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orv::video {

namespace {

// Plain characters: a thread-local object with a destructor would keep the library loaded until
// the thread ends, so that unbinding the encoder could never unload it.
thread_local char tLastError[512];

void SetLastError(const char* text) {
  std::snprintf(tLastError, sizeof tLastError, "%s", text);
}

// A failure inside the encoder: its text goes to MPEGEncodeLastError.
struct EEncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void Check(int code, const char* what) {
  if (code < 0) throw EEncodeError(std::string(what) + ": " + AvText(code));
}

// Owners of FFmpeg objects.
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TSwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct TSwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct TFifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoFree>;

TFramePtr NewFrame() {
  TFramePtr f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

TPacketPtr NewPacket() {
  TPacketPtr p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

// What the sectors OnOutput accepted hold of the two streams: the pictures begun (picture start
// codes in the video packets' data) and the bytes of sound.
struct TAccepted {
  std::vector<std::uint8_t> Partial;  // the start of a pack the sectors so far cut
  std::int64_t Pictures = 0;
  std::uint32_t Recent = 0xFFFFFFFF;  // the last four bytes of video data
  std::int64_t AudioBytes = 0;
  // What the pack in Partial holds so far.
  std::int64_t PartialPictures = 0;
  std::int64_t PartialAudioBytes = 0;
};

// Counts the picture start codes (00 00 01 00) in n bytes of video data that follow the bytes
// seen.Recent ends with.
void CountPictures(const std::uint8_t* p, int n, TAccepted& seen) {
  // Codes that end in the first three bytes begin in the data before.
  const int head = std::min(n, 3);
  for (int i = 0; i < head; ++i) {
    seen.Recent = (seen.Recent << 8) | p[i];
    if (seen.Recent == 0x00000100) ++seen.Pictures;
  }
  if (n <= head) return;
  // The rest by their 01 byte: a code ending at byte e (3 <= e < n) has it at e - 1.
  const std::uint8_t* q = p + 2;
  const std::uint8_t* stop = p + n - 1;
#if defined(__SSE2__)
  // Sixteen places at a time: a 01 byte behind two zero bytes (the prefix of every start code,
  // a few hundred a second of video, where a 01 byte alone comes every 256 bytes or so).
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; q + 16 <= stop; q += 16) {
    const __m128i at = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), one);
    const __m128i z1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)), zero);
    const __m128i z2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 2)), zero);
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at, _mm_and_si128(z1, z2)))); m != 0; m &= m - 1)
      if (q[__builtin_ctz(m) + 1] == 0) ++seen.Pictures;
  }
#endif
  while (q < stop && (q = static_cast<const std::uint8_t*>(std::memchr(q, 0x01, static_cast<std::size_t>(stop - q)))) != nullptr) {
    if (q[-2] == 0 && q[-1] == 0 && q[1] == 0) ++seen.Pictures;
    ++q;
  }
  seen.Recent = (std::uint32_t(p[n - 4]) << 24) | (std::uint32_t(p[n - 3]) << 16) | (std::uint32_t(p[n - 2]) << 8) | p[n - 1];
}

// The packets of one pack (MPEG-1 or MPEG-2 system layer) and their data of stream 0xE0 (video)
// and 0xC0 (sound).
void ScanPack(const std::uint8_t* pack, int packBytes, TAccepted& seen) {
  if (packBytes < 14 || pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) return;
  const bool mpeg2 = (pack[4] & 0xC0) == 0x40;
  int pos = mpeg2 ? 14 + (pack[13] & 0x07) : 12;
  while (pos + 6 <= packBytes) {
    const std::uint8_t* h = pack + pos;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] == 0xB9) return;
    const int body = pos + 6;
    const int whole = body + ((h[4] << 8) | h[5]);
    const int end = std::min(whole, packBytes);  // a pack known only in part: its data so far
    if (h[3] == 0xE0 || h[3] == 0xC0) {
      int data = body;
      if (mpeg2) {
        data = body + 3 <= end ? body + 3 + pack[body + 2] : end;
      } else {
        while (data < end && pack[data] == 0xFF) ++data;
        if (data < end && (pack[data] & 0xC0) == 0x40) data += 2;
        if (data < end && (pack[data] & 0xF0) == 0x20) data += 5;
        else if (data < end && (pack[data] & 0xF0) == 0x30) data += 10;
        else ++data;  // 0x0F: no time stamps
      }
      if (h[3] == 0xC0) {
        seen.AudioBytes += std::max(0, end - data);
      } else if (end > data) {
        CountPictures(pack + data, end - data, seen);
      }
    }
    if (whole > packBytes) return;
    pos = whole;
  }
}

// A start code and the 16-bit length after it.
void PutStartCode(std::uint8_t* p, std::uint8_t code, int length) {
  p[0] = 0x00;
  p[1] = 0x00;
  p[2] = 0x01;
  p[3] = code;
  p[4] = static_cast<std::uint8_t>(length >> 8);
  p[5] = static_cast<std::uint8_t>(length);
}

// Hands the encoded bytes to OnOutput in whole 2324-byte sectors, at most SectorsPerOutput (and
// never more than the buffer holds) per call. After OnOutput asked to stop, everything is dropped.
class TSectorSink {
 public:
  // lockStreams: mark audio and video as locked to the system clock in the system headers (the
  // svcd muxer leaves the flags clear; a Super Video CD has them set).
  // stamps: receives what the sectors OnOutput accepted hold of the streams.
  // packBytes: the size of the muxer's packs (2324, a DVD's 2048), which the sectors carry as a
  // byte stream.
  TSectorSink(TEncoderParams& params, int packBytes = kEncoderSectorBytes, bool lockStreams = false,
              TAccepted* stamps = nullptr)
      : P(params), PackBytes(packBytes), LockStreams(lockStreams), Stamps(stamps) {
    const int fits = static_cast<int>(kEncoderOutputBufferBytes / kEncoderSectorBytes);
    Batch = P.SectorsPerOutput > 0 ? std::min(P.SectorsPerOutput, fits) : fits;
  }

  void Write(const std::uint8_t* data, std::size_t size) {
    const std::size_t batchBytes = static_cast<std::size_t>(Batch) * kEncoderSectorBytes;
    while (size > 0 && !FStopped) {
      const std::size_t n = std::min(size, batchBytes - Fill);
      std::memcpy(P.OutputBuffer + Fill, data, n);
      if (PackBytes != kEncoderSectorBytes) KeepPackHeader(data, n);
      Fill += n;
      data += n;
      size -= n;
      if (Fill == batchBytes) Hand(Batch);
    }
  }

  // Hands the rest. Packs of another size than the sectors (a DVD's 2048 bytes) are followed by
  // padding packs up to a whole number of sectors, so that the stream stays whole packs of its
  // own size.
  void Finish() {
    if (FStopped) return;
    if (PackBytes != kEncoderSectorBytes && (Written + Fill) % static_cast<std::uint64_t>(PackBytes) == 0 &&
        LastHeaderSeen) {
      std::vector<std::uint8_t> pad(static_cast<std::size_t>(PackBytes), 0xFF);
      std::int64_t scr = ReadScr(LastHeader);
      // One pack's time at the stream's rate (50 bytes a second per unit), in 90 kHz ticks.
      const int rate = (LastHeader[10] << 14) | (LastHeader[11] << 6) | (LastHeader[12] >> 2);
      const std::int64_t step = rate > 0 ? (static_cast<std::int64_t>(PackBytes) * 90000 + rate * 50 - 1) / (rate * 50) : 0;
      while ((Written + Fill) % kEncoderSectorBytes != 0 && !FStopped) {
        scr += step;
        std::memcpy(pad.data(), LastHeader, 14);
        PutScr(pad.data(), scr);
        pad[13] = 0xF8;  // no stuffing
        PutStartCode(pad.data() + 14, 0xBE, PackBytes - 14 - 6);
        Write(pad.data(), pad.size());
      }
    }
    if (FStopped || Fill == 0) return;
    const std::size_t rest = Fill % kEncoderSectorBytes;
    if (rest != 0) {  // no muxer here leaves one: zero bytes
      std::memset(P.OutputBuffer + Fill, 0, kEncoderSectorBytes - rest);
      Fill += kEncoderSectorBytes - rest;
    }
    Hand(static_cast<int>(Fill / kEncoderSectorBytes));
  }

  bool Stopped() const { return FStopped; }
  std::int64_t Sectors() const { return FSectors; }

 private:
  void Hand(int sectors) {
    if (LockStreams)
      for (int i = 0; i < sectors; ++i) SetLockFlags(P.OutputBuffer + static_cast<std::size_t>(i) * kEncoderSectorBytes);
    TAccepted seen = Stamps != nullptr ? *Stamps : TAccepted();
    if (Stamps != nullptr) Scan(P.OutputBuffer, static_cast<std::size_t>(sectors) * kEncoderSectorBytes, seen);
    P.OutputSectors = sectors;
    const std::int32_t answer = P.OnOutput();
    FSectors += sectors;
    Written += static_cast<std::uint64_t>(sectors) * kEncoderSectorBytes;
    Fill = 0;
    if (answer != kEncoderContinue) FStopped = true;
    else if (Stamps != nullptr) *Stamps = seen;
  }

  // Keeps the header of the last MPEG-2 pack that passed (packs start every PackBytes bytes), for
  // the padding of packs of another size than the sectors.
  void KeepPackHeader(const std::uint8_t* data, std::size_t size) {
    const auto pack = static_cast<std::uint64_t>(PackBytes);
    std::size_t i = 0;
    while (i < size) {
      const std::uint64_t at = (Passed + i) % pack;
      if (at >= sizeof Header) {  // on to the next pack's start
        i += static_cast<std::size_t>(std::min<std::uint64_t>(pack - at, size - i));
        continue;
      }
      const std::size_t n = std::min<std::size_t>(sizeof Header - static_cast<std::size_t>(at), size - i);
      std::memcpy(Header + at, data + i, n);
      i += n;
      if (at + n == sizeof Header && Header[0] == 0 && Header[1] == 0 && Header[2] == 1 && Header[3] == 0xBA &&
          (Header[4] & 0xC0) == 0x40) {
        std::memcpy(LastHeader, Header, sizeof LastHeader);
        LastHeaderSeen = true;
      }
    }
    Passed += size;
  }

  static std::int64_t ReadScr(const std::uint8_t* h) {
    return (static_cast<std::int64_t>((h[4] >> 3) & 0x07) << 30) | (static_cast<std::int64_t>(h[4] & 0x03) << 28) |
           (static_cast<std::int64_t>(h[5]) << 20) | (static_cast<std::int64_t>(h[6] >> 3) << 15) |
           (static_cast<std::int64_t>(h[6] & 0x03) << 13) | (static_cast<std::int64_t>(h[7]) << 5) | (h[8] >> 3);
  }

  static void PutScr(std::uint8_t* h, std::int64_t scr) {
    h[4] = static_cast<std::uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    h[5] = static_cast<std::uint8_t>(scr >> 20);
    h[6] = static_cast<std::uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03));
    h[7] = static_cast<std::uint8_t>(scr >> 5);
    h[8] = static_cast<std::uint8_t>(0x04 | ((scr << 3) & 0xF8));  // extension 0
    h[9] = 0x01;
  }

  // The packs in the bytes (packs cut by the sectors' end are completed by the next ones).
  void Scan(const std::uint8_t* data, std::size_t size, TAccepted& seen) const {
    const auto pack = static_cast<std::size_t>(PackBytes);
    while (size > 0) {
      if (seen.Partial.empty() && size >= pack) {
        ScanPack(data, PackBytes, seen);
        data += pack;
        size -= pack;
        continue;
      }
      const std::size_t n = std::min(size, pack - seen.Partial.size());
      seen.Partial.insert(seen.Partial.end(), data, data + n);
      data += n;
      size -= n;
      if (seen.Partial.size() == pack) {
        ScanPack(seen.Partial.data(), PackBytes, seen);
        seen.Partial.clear();
      }
    }
    TAccepted part;
    part.Recent = seen.Recent;
    if (!seen.Partial.empty()) ScanPack(seen.Partial.data(), static_cast<int>(seen.Partial.size()), part);
    seen.PartialPictures = part.Pictures;
    seen.PartialAudioBytes = part.AudioBytes;
  }

  // A pack that starts with a system header: audio and video lock flags set.
  static void SetLockFlags(std::uint8_t* pack) {
    if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) return;
    const bool mpeg2 = (pack[4] & 0xC0) == 0x40;
    const int header = mpeg2 ? 14 + (pack[13] & 0x07) : 12;
    std::uint8_t* h = pack + header;
    if (header + 12 > kEncoderSectorBytes || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xBB) return;
    h[10] |= 0xC0;
  }

  TEncoderParams& P;
  int PackBytes = kEncoderSectorBytes;
  std::uint64_t Written = 0;  // bytes OnOutput took
  std::uint64_t Passed = 0;   // bytes that came in
  std::uint8_t Header[14] = {};
  std::uint8_t LastHeader[14] = {};
  bool LastHeaderSeen = false;
  bool LockStreams = false;
  TAccepted* Stamps = nullptr;
  int Batch = 1;
  std::size_t Fill = 0;
  bool FStopped = false;
  std::int64_t FSectors = 0;
};

// A packed frame as the video callback hands it behind its 40-byte header: rows of
// blue-green-red, or a planar 4:2:0 picture (behind the header, or where the decoder keeps it).
struct TFrameView {
  const std::uint8_t* FirstRow = nullptr;  // the top row (of the luma plane for a planar picture)
  std::ptrdiff_t Stride = 0;               // from one row to the one below (negative: bottom-up)
  int Width = 0;
  int Height = 0;
  bool Planar = false;
  const std::uint8_t* Chroma[2] = {nullptr, nullptr};  // planar: blue and red difference, top row first
  int ChromaStride[2] = {0, 0};
  // The pixel's width to its height (from the header's pels per metre); 0: not told.
  int PixelWidth = 0;
  int PixelHeight = 0;
};

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

TFrameView ReadFrameHeader(const void* data) {
  if (data == nullptr) throw EEncodeError("The video callback delivered no frame data.");
  const auto* h = static_cast<const std::uint8_t*>(data);
  const std::uint32_t headerSize = Le32(h);
  const std::int32_t width = static_cast<std::int32_t>(Le32(h + 4));
  const std::int32_t height = static_cast<std::int32_t>(Le32(h + 8));
  const unsigned bits = h[14] | (h[15] << 8);
  const std::uint32_t compression = Le32(h + 16);
  const std::uint32_t imageSize = Le32(h + 20);
  const bool planar = compression == kPlanarFrameCompression && bits == 12;
  const bool referenced = compression == kPlanarReferenceCompression && bits == 12;
  if (headerSize < 40 || headerSize > 124 || (!planar && !referenced && (bits != 24 || compression != 0)))
    throw EEncodeError("The frame is no uncompressed 24-bit picture.");
  if (width <= 0 || width > kMaxFrameSide || height == 0 || height < -kMaxFrameSide || height > kMaxFrameSide)
    throw EEncodeError("The frame size " + std::to_string(width) + " x " + std::to_string(std::abs(height)) +
                       " is out of range (at most " + std::to_string(kMaxFrameSide) + " a side).");
  TFrameView v;
  v.Width = width;
  v.Height = std::abs(height);
  const auto xPels = static_cast<std::int32_t>(Le32(h + 24)), yPels = static_cast<std::int32_t>(Le32(h + 28));
  if (xPels > 0 && yPels > 0) {
    v.PixelWidth = yPels;
    v.PixelHeight = xPels;
  }
  const std::uint8_t* pixels = h + headerSize;
  if (referenced) {
    // The decoder's own planes, where it made them.
    TPlanarFrame planes;
    if (!ReadPlanarFrame(h, planes)) throw EEncodeError("The frame's planes are missing or shorter than its rows.");
    v.Planar = true;
    v.FirstRow = planes.Plane[0];
    v.Stride = planes.Stride[0];
    for (int i = 0; i < 2; ++i) {
      v.Chroma[i] = planes.Plane[1 + i];
      v.ChromaStride[i] = planes.Stride[1 + i];
    }
    return v;
  }
  if (planar) {
    // Always top row first; the header's height is negative to say so, a positive one is taken alike.
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(v.Height);
    v.ChromaStride[0] = v.ChromaStride[1] = (width + 1) / 2;
    const std::size_t chroma = static_cast<std::size_t>(v.ChromaStride[0]) * static_cast<std::size_t>((v.Height + 1) / 2);
    if (imageSize != 0 && imageSize < luma + 2 * chroma) throw EEncodeError("The planar frame is shorter than its size.");
    v.Planar = true;
    v.FirstRow = pixels;
    v.Stride = width;
    v.Chroma[0] = pixels + luma;
    v.Chroma[1] = pixels + luma + chroma;
    return v;
  }
  // Rows are width x 3 bytes; a picture taken from a bitmap file keeps that file's rows padded to
  // four bytes, which its image size tells.
  std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(width) * 3;
  const std::ptrdiff_t padded = (rowBytes + 3) & ~std::ptrdiff_t(3);
  if (padded != rowBytes && imageSize == static_cast<std::uint64_t>(padded) * v.Height) rowBytes = padded;
  if (height > 0) {  // bottom row first
    v.FirstRow = pixels + rowBytes * (v.Height - 1);
    v.Stride = -rowBytes;
  } else {
    v.FirstRow = pixels;
    v.Stride = rowBytes;
  }
  return v;
}

TFramePtr NewPicture(int width, int height) {
  TFramePtr f = NewFrame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  Check(av_frame_get_buffer(f.get(), 0), "Frame buffer");
  return f;
}

// Source pictures up to this size (standard definition) are scaled on the calling thread: the
// decoding and the video encoder run on threads of their own beside it, and handing slices of
// such a picture to other threads costs more than it saves on a machine whose cores are shared.
constexpr std::int64_t kOneThreadPixels = 720LL * 576LL;
// A PAL Video CD's picture, the largest the video encoder encodes on one thread where more cores
// are free.
constexpr int kVideoCdPixels = 352 * 288;

// Where a video's picture lies in the disc's: the whole picture, or a box of its shape with black
// bars above and below (a wider picture) or beside it (a narrower one). Even positions and sizes,
// as the 4:2:0 planes halve them.
struct TPlacement {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

// The shape of a source picture, width to height, as it is shown: its pixels' shape where the frame
// tells it; else the television frame sizes (352, 480, 704 or 720 by 240, 288, 480 or 576) are
// shown at 4:3 as television shows them, and other pictures have square pixels.
double DisplayAspect(const TFrameView& v) {
  const double frame = static_cast<double>(v.Width) / v.Height;
  if (v.PixelWidth > 0 && v.PixelHeight > 0) return frame * v.PixelWidth / v.PixelHeight;
  const bool tvWidth = v.Width == 352 || v.Width == 480 || v.Width == 704 || v.Width == 720;
  const bool tvHeight = v.Height == 240 || v.Height == 288 || v.Height == 480 || v.Height == 576;
  return tvWidth && tvHeight ? 4.0 / 3.0 : frame;
}

// The picture of a source kept in its shape on a disc picture of width x height shown at 4:3.
// Bars narrower than a fiftieth of the side are not drawn (the picture fills the frame then).
TPlacement PlaceOnDisc(const TFrameView& v, int width, int height) {
  TPlacement p{0, 0, width, height};
  const double ratio = DisplayAspect(v) / (4.0 / 3.0);
  if (!(ratio > 0) || std::fabs(ratio - 1.0) < 0.02) return p;
  const auto even = [](double x) { return std::max(2, 2 * static_cast<int>(std::lround(x / 2))); };
  if (ratio > 1) {
    p.Height = std::min(height, even(height / ratio));
    p.Y = (height - p.Height) / 4 * 2;
  } else {
    // A width of whole 32 pixels where that is within 4 % of the exact width, else of whole 16:
    // the scaler's widest row filters need rows of whole 16 pixels in every plane, and the
    // filters for other widths cost a fifth to a third more (a 5:4 picture on a Video CD: 320
    // columns instead of 330, 3 % narrower than exact; 336, whose colour rows are 168, took a
    // fifth longer to scale than 320). A tall phone picture keeps the nearer whole 16 (144
    // columns for 148.5, where 160 would be 8 % wider).
    const double exact = width * ratio;
    const auto whole = [&](int unit) { return std::min(width, std::max(unit, unit * static_cast<int>(std::lround(exact / unit)))); };
    p.Width = std::fabs(whole(32) - exact) <= 0.04 * exact ? whole(32) : whole(16);
    p.X = (width - p.Width) / 4 * 2;
  }
  return p;
}

// Black (studio range: luma 16, no colour) outside the placed box of a 4:2:0 picture.
void PaintBars(AVFrame* out, const TPlacement& p) {
  if (p.Width == out->width && p.Height == out->height) return;
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const std::uint8_t black = plane == 0 ? 16 : 128;
    const int w = (out->width + shift) >> shift, h = (out->height + shift) >> shift;
    const int x0 = p.X >> shift, y0 = p.Y >> shift, x1 = (p.X + p.Width) >> shift, y1 = (p.Y + p.Height) >> shift;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out->data[plane] + static_cast<std::ptrdiff_t>(y) * out->linesize[plane];
      if (y < y0 || y >= y1) {
        std::memset(row, black, static_cast<std::size_t>(w));
        continue;
      }
      std::memset(row, black, static_cast<std::size_t>(x0));
      std::memset(row + x1, black, static_cast<std::size_t>(w - x1));
    }
  }
}

// The swscale flags and parameters of a quality row of the resampler's filter table (the filter
// the single scaling of a video's pictures takes); 0 and anything else: the encoder's bicubic.
struct TScaleKernel {
  int Flags = SWS_BICUBIC;
  double Param[2] = {SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT};
};
TScaleKernel KernelOf(std::int32_t filter) {
  TScaleKernel k;
  switch (filter) {
    case 1:  // Triangle
      k.Flags = SWS_BILINEAR;
      break;
    case 2:  // Hermite: the cubic with B = 0, C = 0
      k.Param[0] = 0.0;
      k.Param[1] = 0.0;
      break;
    case 3:  // Bell
      k.Flags = SWS_GAUSS;
      break;
    case 4:  // B-Spline: B = 1, C = 0
      k.Param[0] = 1.0;
      k.Param[1] = 0.0;
      break;
    case 5:  // Lanczos3
      k.Flags = SWS_LANCZOS;
      k.Param[0] = 3.0;
      break;
    case 6:  // Mitchell: B = C = 1/3
      k.Param[0] = 1.0 / 3.0;
      k.Param[1] = 1.0 / 3.0;
      break;
    default:
      break;
  }
  return k;
}

// The taps that halve a picture's height with the kernel k as the scaler takes it (its cubic's
// B = 0, C = 0.6 where not told); empty where the kernel reaches too far for them.
std::vector<int> HalvingTapsOf(const TScaleKernel& k) {
  if (k.Flags == SWS_BILINEAR) return HalvingTaps(THalvingKernel::Linear, 0, 0);
  if (k.Flags != SWS_BICUBIC) return {};
  return HalvingTaps(THalvingKernel::Cubic, k.Param[0] != SWS_PARAM_DEFAULT ? k.Param[0] : 0.0,
                     k.Param[1] != SWS_PARAM_DEFAULT ? k.Param[1] : 0.6);
}

// Scales packed frames into the encoder's 4:2:0 pictures (a planar frame in one step from the
// decoder's own colours, with the same filter), into the whole picture or a box of it. Where the
// process may use more than one core, a larger picture is scaled in slices on as many threads
// (FFmpeg's own scale filter does the same).
class TFrameScaler {
 public:
  explicit TFrameScaler(std::int32_t filter = kScaleFilterOwn) : Kernel(KernelOf(filter)), HalvingDown(HalvingTapsOf(Kernel)) {}

  void Scale(const TFrameView& v, AVFrame* out) { Scale(v, out, TPlacement{0, 0, out->width, out->height}); }

  void Scale(const TFrameView& source, AVFrame* out, const TPlacement& box) {
    // A picture larger than standard definition and twice the box's size or more both ways is
    // halved first (2x2 means) as often as that holds: the scaler's filter is then half as wide
    // or less, and the two steps together cost half of scaling a 1080p picture for a Video CD in
    // one (the result within a few levels of it).
    // Two halvings are made in one pass over the picture.
    TFrameView v = source;
    const auto halves = [&](int w, int h) {
      return v.Planar && std::int64_t(w) * h > kOneThreadPixels && w >= 2 * box.Width && h >= 2 * box.Height;
    };
    int count = 0;
    for (int w = v.Width, h = v.Height; halves(w, h); w = (w + 1) / 2, h = (h + 1) / 2) ++count;
    for (std::size_t step = 0; count > 0; ++step) {
      v = Halved(v, step, count >= 2);
      count -= count >= 2 ? 2 : 1;
    }
    // A picture of twice the box's height (a DVD's 576 rows for a disc's 288) is halved in height
    // first, with the scaler's own kernel: the scaler then only filters across, each of the box's
    // rows once, where in one step it filters every row of the picture across and the box's rows
    // down. The pictures within rounding of the one step; a DVD's conversion to a Video CD takes
    // 5-8 % less processor time.
    if (v.Planar && !HalvingDown.empty() && v.Height == 2 * box.Height && box.Height % 2 == 0) v = HalvedDown(v);
    const AVPixelFormat format = v.Planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR24;
    if (!Context || v.Width != InWidth || v.Height != InHeight || format != InFormat || box.Width != OutWidth ||
        box.Height != OutHeight)
      Make(v.Width, v.Height, format, box.Width, box.Height);
    Check(av_frame_make_writable(out), "Frame buffer");
    // The box's rows where they lie in the picture, in each plane where they start on 16 bytes
    // (the scaler's stores are slower where they do not); the planes where they do not are
    // scaled into a picture of their own and copied into place (a box 16 pixels in: its colour).
    bool aligned[3];
    for (int i = 0; i < 3; ++i) aligned[i] = (box.X >> (i == 0 ? 0 : 1)) % 16 == 0;
    if (!(aligned[1] && aligned[2]) && (!Scratch || Scratch->width != box.Width || Scratch->height != box.Height))
      Scratch = NewPicture(box.Width, box.Height);
    std::uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    int dstStride[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const int shift = i == 0 ? 0 : 1;
      dst[i] = aligned[i] ? out->data[i] + static_cast<std::ptrdiff_t>(box.Y >> shift) * out->linesize[i] + (box.X >> shift)
                          : Scratch->data[i];
      dstStride[i] = aligned[i] ? out->linesize[i] : Scratch->linesize[i];
    }
    if (!Threaded) {
      const std::uint8_t* src[4] = {v.FirstRow, v.Chroma[0], v.Chroma[1], nullptr};
      const int stride[4] = {static_cast<int>(v.Stride), v.ChromaStride[0], v.ChromaStride[1], 0};
      sws_scale(Context.get(), src, stride, 0, v.Height, dst, dstStride);
    } else {
      // The frame the callback handed, wrapped without a copy (its memory stays valid until the
      // next callback, and the scaling is over before that); the box of the picture alike.
      TFramePtr in = NewFrame();
      in->format = format;
      in->width = v.Width;
      in->height = v.Height;
      in->data[0] = const_cast<std::uint8_t*>(v.FirstRow);
      in->linesize[0] = static_cast<int>(v.Stride);
      if (v.Planar) {
        for (int i = 0; i < 2; ++i) {
          in->data[1 + i] = const_cast<std::uint8_t*>(v.Chroma[i]);
          in->linesize[1 + i] = v.ChromaStride[i];
        }
      }
      in->buf[0] = av_buffer_create(in->data[0], 1, &TFrameScaler::Borrowed, nullptr, AV_BUFFER_FLAG_READONLY);
      if (in->buf[0] == nullptr) throw std::bad_alloc();
      TFramePtr target = NewFrame();
      target->format = AV_PIX_FMT_YUV420P;
      target->width = box.Width;
      target->height = box.Height;
      for (int i = 0; i < 3; ++i) {
        target->data[i] = dst[i];
        target->linesize[i] = dstStride[i];
      }
      target->buf[0] = av_buffer_create(dst[0], 1, &TFrameScaler::Borrowed, nullptr, 0);
      if (target->buf[0] == nullptr) throw std::bad_alloc();
      Check(sws_scale_frame(Context.get(), target.get(), in.get()), "Scaling");
    }
    for (int i = 0; i < 3; ++i) {
      if (!aligned[i]) {
        const int shift = i == 0 ? 0 : 1;
        const int rows = (box.Height + shift) >> shift, bytes = (box.Width + shift) >> shift;
        for (int y = 0; y < rows; ++y)
          std::memcpy(out->data[i] + static_cast<std::ptrdiff_t>((box.Y >> shift) + y) * out->linesize[i] + (box.X >> shift),
                      Scratch->data[i] + static_cast<std::ptrdiff_t>(y) * Scratch->linesize[i], static_cast<std::size_t>(bytes));
      }
    }
    PaintBars(out, box);  // after the scaling, which may store a little past a row's end
  }

 private:
  static void Borrowed(void*, std::uint8_t*) {}

  // The planar picture v halved both ways, once or twice, in the scratch picture of that step.
  TFrameView Halved(const TFrameView& v, std::size_t step, bool twice) {
    const auto half = [twice](int side) { return twice ? ((side + 1) / 2 + 1) / 2 : (side + 1) / 2; };
    const int width = half(v.Width), height = half(v.Height);
    if (Halves.size() <= step) Halves.resize(step + 1);
    TFramePtr& small = Halves[step];
    if (!small || small->width != width || small->height != height) small = NewPicture(width, height);
    HalvePlane(v.FirstRow, v.Stride, v.Width, v.Height, small->data[0], small->linesize[0], twice, HalfRows);
    for (int i = 0; i < 2; ++i)
      HalvePlane(v.Chroma[i], v.ChromaStride[i], (v.Width + 1) / 2, (v.Height + 1) / 2, small->data[1 + i],
                 small->linesize[1 + i], twice, HalfRows);
    TFrameView h = v;
    h.FirstRow = small->data[0];
    h.Stride = small->linesize[0];
    h.Width = width;
    h.Height = height;
    for (int i = 0; i < 2; ++i) {
      h.Chroma[i] = small->data[1 + i];
      h.ChromaStride[i] = small->linesize[1 + i];
    }
    return h;
  }

  // The planar picture v halved in height, in a scratch picture of its own.
  TFrameView HalvedDown(const TFrameView& v) {
    const int height = v.Height / 2;
    if (!Down || Down->width != v.Width || Down->height != height) Down = NewPicture(v.Width, height);
    HalvePlaneDown(v.FirstRow, v.Stride, v.Width, v.Height, HalvingDown, Down->data[0], Down->linesize[0]);
    for (int i = 0; i < 2; ++i)
      HalvePlaneDown(v.Chroma[i], v.ChromaStride[i], (v.Width + 1) / 2, v.Height / 2, HalvingDown, Down->data[1 + i],
                     Down->linesize[1 + i]);
    TFrameView h = v;
    h.FirstRow = Down->data[0];
    h.Stride = Down->linesize[0];
    h.Height = height;
    for (int i = 0; i < 2; ++i) {
      h.Chroma[i] = Down->data[1 + i];
      h.ChromaStride[i] = Down->linesize[1 + i];
    }
    return h;
  }

  void Make(int width, int height, AVPixelFormat format, int outWidth, int outHeight) {
    Context.reset(sws_alloc_context());
    if (!Context) throw std::bad_alloc();
    SwsContext* c = Context.get();
    av_opt_set_int(c, "srcw", width, 0);
    av_opt_set_int(c, "srch", height, 0);
    av_opt_set_int(c, "src_format", format, 0);
    av_opt_set_int(c, "dstw", outWidth, 0);
    av_opt_set_int(c, "dsth", outHeight, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(c, "sws_flags", Kernel.Flags, 0);
    Check(av_opt_set_double(c, "param0", Kernel.Param[0], 0), "Scaler");
    Check(av_opt_set_double(c, "param1", Kernel.Param[1], 0), "Scaler");
    Threaded = av_cpu_count() > 1 && std::int64_t(width) * height > kOneThreadPixels;
    av_opt_set_int(c, "threads", Threaded ? 0 : 1, 0);  // 0: one per core
    if (sws_init_context(c, nullptr, nullptr) < 0) {
      Context.reset();
      throw EEncodeError("The frame cannot be scaled.");
    }
    InWidth = width;
    InHeight = height;
    InFormat = format;
    OutWidth = outWidth;
    OutHeight = outHeight;
  }

  TScaleKernel Kernel;
  std::vector<int> HalvingDown;  // the kernel's taps for halving a height; empty: not halved apart
  TFramePtr Down;                // a picture halved in height
  TSwsPtr Context;
  TFramePtr Scratch;  // the box's picture where its rows do not start on 16 bytes in the picture
  std::vector<TFramePtr> Halves;  // a large picture halved, once or more
  std::vector<std::uint8_t> HalfRows;  // two rows halved once, where a picture is halved twice in one pass
  bool Threaded = false;
  int InWidth = 0;
  int InHeight = 0;
  AVPixelFormat InFormat = AV_PIX_FMT_NONE;
  int OutWidth = 0;
  int OutHeight = 0;
};

// 4:2:0 pictures of one size from recycled memory: a picture goes back to the pool when the
// encoder and the kept pictures let go of it. A fresh buffer for every picture costs its page
// faults on every frame (a third of the scaling time of a Super Video CD picture). The pool's
// pictures lie in blocks of 2 MiB that the kernel may back with huge pages: the scaler's first
// stores into a new picture then take one fault per block instead of one per 4 KiB.
class TPicturePool {
 public:
  TPicturePool(int width, int height) : Width(width), Height(height) {
    Check(av_image_fill_linesizes(Lines, AV_PIX_FMT_YUV420P, width), "Frame buffer");
    for (int& l : Lines) l = (l + kAlign - 1) & ~(kAlign - 1);
    const int chromaRows = (height + 1) / 2;
    Bytes = static_cast<std::size_t>(Lines[0]) * height + 2 * static_cast<std::size_t>(Lines[1]) * chromaRows;
    Slot = (Bytes + kAlign + kAlign - 1) & ~static_cast<std::size_t>(kAlign - 1);
    SlotsPerBlock = static_cast<int>(std::max<std::size_t>(1, kBlockBytes / Slot));
    Pool = av_buffer_pool_init2(Bytes + kAlign, this, &TPicturePool::Allocate, nullptr);
    if (Pool == nullptr) throw std::bad_alloc();
  }
  ~TPicturePool() {
    av_buffer_pool_uninit(&Pool);  // buffers still held are freed when let go
    if (Current != nullptr) Release(Current);
  }
  TPicturePool(const TPicturePool&) = delete;
  TPicturePool& operator=(const TPicturePool&) = delete;

  TFramePtr Get() {
    TFramePtr f = NewFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = Width;
    f->height = Height;
    f->buf[0] = av_buffer_pool_get(Pool);
    if (f->buf[0] == nullptr) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(f->buf[0]->data);
    std::uint8_t* base = f->buf[0]->data + ((kAlign - start % kAlign) % kAlign);
    const int chromaRows = (Height + 1) / 2;
    f->data[0] = base;
    f->data[1] = base + static_cast<std::size_t>(Lines[0]) * Height;
    f->data[2] = f->data[1] + static_cast<std::size_t>(Lines[1]) * chromaRows;
    for (int i = 0; i < 3; ++i) f->linesize[i] = Lines[i];
    return f;
  }

 private:
  static constexpr int kAlign = 64;
  static constexpr std::size_t kBlockBytes = std::size_t(2) << 20;

  // A block of pictures, freed when its last picture is let go (kept pictures may outlive the
  // pool) and the pool no longer hands out from it.
  struct TBlock {
    std::uint8_t* Memory = nullptr;
    std::atomic<int> Users{1};  // the pool, while it hands out from the block
  };

  static void Release(TBlock* block) {
    if (block->Users.fetch_sub(1) == 1) {
      std::free(block->Memory);
      delete block;
    }
  }

  static void FreeSlot(void* opaque, std::uint8_t*) { Release(static_cast<TBlock*>(opaque)); }

  // A new picture's memory for the pool (on the thread that calls Get).
  static AVBufferRef* Allocate(void* opaque, std::size_t size) {
    auto* self = static_cast<TPicturePool*>(opaque);
    const std::size_t blockBytes = std::max(kBlockBytes, self->Slot);
    if (self->Current == nullptr || self->Used == self->SlotsPerBlock) {
      auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kBlockBytes, (blockBytes + kBlockBytes - 1) & ~(kBlockBytes - 1)));
      if (memory == nullptr) return nullptr;
      madvise(memory, blockBytes, MADV_HUGEPAGE);  // advice only: without huge pages it is plain memory
      if (self->Current != nullptr) Release(self->Current);
      self->Current = new TBlock;
      self->Current->Memory = memory;
      self->Used = 0;
    }
    TBlock* block = self->Current;
    std::uint8_t* data = block->Memory + static_cast<std::size_t>(self->Used) * self->Slot;
    AVBufferRef* ref = av_buffer_create(data, size, &TPicturePool::FreeSlot, block, 0);
    if (ref == nullptr) return nullptr;
    block->Users.fetch_add(1);
    ++self->Used;
    return ref;
  }

  int Width;
  int Height;
  int Lines[4] = {};
  std::size_t Bytes = 0;
  std::size_t Slot = 0;  // a picture's share of a block
  int SlotsPerBlock = 1;
  TBlock* Current = nullptr;
  int Used = 0;  // pictures handed out of the current block
  AVBufferPool* Pool = nullptr;
};

// The sample aspect ratio that shows a picture of width x height at 4:3.
AVRational FourThirds(int width, int height) {
  AVRational r;
  av_reduce(&r.num, &r.den, 4LL * height, 3LL * width, 255);
  return r;
}

// Encodes the video on a thread of its own while the calling thread pulls and scales the next
// pictures, encodes the sound and multiplexes (the callbacks and the muxer stay on the calling
// thread). Pictures go in through a short queue; the packets come out in their order.
class TVideoWorker {
 public:
  explicit TVideoWorker(AVCodecContext* codec) : Codec(codec), Thread([this] { Loop(); }) {}
  ~TVideoWorker() {
    {
      std::lock_guard<std::mutex> lock(M);
      Quit = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  TVideoWorker(const TVideoWorker&) = delete;
  TVideoWorker& operator=(const TVideoWorker&) = delete;

  // Queues a picture (null: the end of the pictures); while the queue is full, the packets made
  // meanwhile go to take, which answers false to stop taking.
  template <class F>
  void Push(TFramePtr picture, F&& take) {
    std::unique_lock<std::mutex> lock(M);
    for (;;) {
      if (Failed) throw EEncodeError(Error);
      if (!Out.empty()) {
        if (!TakeOne(lock, take)) return;
        continue;
      }
      if (In.size() < kQueued) {
        const bool end = picture == nullptr;
        In.emplace_back(std::move(picture), end);
        Wake.notify_one();
        return;
      }
      Done.wait(lock);
    }
  }

  // Hands the packets made so far to take, in order; toTheEnd: every packet, once the end was
  // queued. Stops early when take answers false.
  template <class F>
  void Take(F&& take, bool toTheEnd) {
    std::unique_lock<std::mutex> lock(M);
    for (;;) {
      if (Failed) throw EEncodeError(Error);
      if (!Out.empty()) {
        if (!TakeOne(lock, take)) return;
        continue;
      }
      if (!toTheEnd || Ended) return;
      Done.wait(lock);
    }
  }

 private:
  // Pictures queued beyond the one being encoded: enough to ride over the unevenness of the
  // pictures' cost, few enough that the kept pictures of a continuation stay few.
  static constexpr std::size_t kQueued = 3;

  template <class F>
  bool TakeOne(std::unique_lock<std::mutex>& lock, F& take) {
    TPacketPtr packet = std::move(Out.front());
    Out.pop_front();
    lock.unlock();
    const bool more = take(packet.get());
    lock.lock();
    return more;
  }

  void Loop() {
    for (;;) {
      TFramePtr picture;
      bool end = false;
      {
        std::unique_lock<std::mutex> lock(M);
        Wake.wait(lock, [this] { return Quit || !In.empty(); });
        if (Quit) return;
        picture = std::move(In.front().first);
        end = In.front().second;
        In.pop_front();
      }
      Done.notify_all();  // room in the queue
      std::string error;
      bool finished = false;
      try {
        int r = avcodec_send_frame(Codec, end ? nullptr : picture.get());
        picture.reset();
        if (r < 0) error = "Video encoding: " + AvText(r);
        while (error.empty()) {
          TPacketPtr packet = NewPacket();
          r = avcodec_receive_packet(Codec, packet.get());
          if (r == AVERROR(EAGAIN)) break;
          if (r == AVERROR_EOF) {
            finished = true;
            break;
          }
          if (r < 0) {
            error = "Encoding: " + AvText(r);
            break;
          }
          {
            std::lock_guard<std::mutex> lock(M);
            Out.push_back(std::move(packet));
          }
          Done.notify_all();
        }
      } catch (const std::bad_alloc&) {
        error = "Out of memory.";
      }
      {
        std::lock_guard<std::mutex> lock(M);
        if (!error.empty()) {
          Error = error;
          Failed = true;
        }
        Ended = finished;
      }
      Done.notify_all();
      if (!error.empty() || finished) return;
    }
  }

  AVCodecContext* Codec;
  std::mutex M;
  std::condition_variable Wake;  // for the worker: a picture, or the quit
  std::condition_variable Done;  // for the caller: packets, room, the end, a failure
  std::deque<std::pair<TFramePtr, bool>> In;  // picture, end
  std::deque<TPacketPtr> Out;
  bool Quit = false;
  bool Ended = false;
  bool Failed = false;
  std::string Error;
  std::thread Thread;  // last: starts once the rest is made
};

// What a video target encodes with (the values of FFmpeg's -target presets; the packs are
// 2324 bytes for every target, the sector the output is made of).
struct TTargetSettings {
  const char* Muxer;
  AVCodecID VideoCodec;
  std::int64_t VideoBitRate;
  std::int64_t MaxRate;
  std::int64_t MinRate;
  int BufferSize;
  int AudioRate;
  std::int64_t AudioBitRate;
  std::int64_t MuxRate;  // 0: the muxer's own
  int Preload;           // microseconds
  bool ScanOffset;
  int PackBytes;
};

TTargetSettings SettingsOf(TDiscTarget target) {
  switch (target) {
    case TDiscTarget::VideoCD:
      // The first video data lie 3 packs behind the first system clock of 36,000.
      return {"vcd", AV_CODEC_ID_MPEG1VIDEO, 1150000, 1150000, 1150000, 327680, 44100, 224000, 1411200, 440000, false, kEncoderSectorBytes};
    case TDiscTarget::SuperVideoCD:
      // The system rate is the Super Video CD's highest (6972 x 400 bit/s); the muxer's own would
      // be the sum of the streams' rates, beyond it.
      return {"svcd", AV_CODEC_ID_MPEG2VIDEO, 2040000, 2516000, 0, 1835008, 44100, 224000, 2788800, 500000, true, kEncoderSectorBytes};
    case TDiscTarget::Dvd:
    case TDiscTarget::Still:
      break;
  }
  // A DVD keeps its 2048-byte packs (its sector); the sectors of the output carry them as bytes.
  return {"dvd", AV_CODEC_ID_MPEG2VIDEO, 6000000, 9000000, 0, 1835008, 48000, 224000, 10080000, 500000, false, 2048};
}

// What a run that OnOutput stopped leaves for its continuation (the very next call, with Duration
// 0.0 and the same callbacks, target and norm; any other call drops it): the source positions,
// and the pictures and sound of the last seconds, so that the continuation starts where the
// written output's last whole picture and audio frame ended and nothing the muxer still held when
// the output stopped is lost.
struct TCarry {
  bool Stopped = false;  // false: nothing to continue
  TEncoderCallback OnVideoFrame = nullptr;
  TEncoderCallback OnAudioBlock = nullptr;
  TEncoderCallback OnOutput = nullptr;
  TDiscTarget Target = TDiscTarget::VideoCD;
  std::int32_t Norm = 0;
  int SrcNum = 0;
  int SrcDen = 1;
  std::int64_t NextFrame = 0;     // output frames made
  std::int64_t Pulled = 0;        // source frames taken
  bool SourceEnded = false;
  bool AudioEnded = false;
  std::int64_t AudioTaken = 0;    // samples taken from the source (44,100 Hz)
  std::deque<std::pair<std::int64_t, TFramePtr>> Pictures;  // output frame -> picture
  std::int64_t TailStart = 0;     // the first sample kept in Tail
  std::vector<std::int16_t> Tail; // interleaved stereo samples from TailStart to AudioTaken
  std::int64_t ResumeFrame = 0;   // the first output frame the written output lacks
  std::int64_t ResumeSample = 0;  // the first sample (44,100 Hz) the written output lacks

  void Clear() { *this = TCarry(); }
};

// One run at a time per library; the carry outlives the call.
std::mutex gRunLock;
TCarry gCarry;

constexpr double kKeptSeconds = 3.0;  // more than the muxer and the output buffers ever hold
// Sound let go from the front of the kept tail at once, in samples: the tail's move costs little
// when it holds only what a continuation can still need.
constexpr std::int64_t kTailDropSamples = 16 * kEncoderAudioBlock;

class TStreamEncoder {
 public:
  TStreamEncoder(TEncoderParams& params, TDiscTarget target)
      : P(params), Target(target), S(SettingsOf(target)), Sink(params, S.PackBytes, target == TDiscTarget::SuperVideoCD, &Seen) {}

  ~TStreamEncoder() {
    if (Format) {
      if (Io) {
        av_freep(&Io->buffer);
        avio_context_free(&Io);
      }
      avformat_free_context(Format);
    }
  }

  // previous: what the call before left (a stopped run's carry, or nothing).
  std::int32_t Run(TCarry previous) {
    const TTargetFormat fmt = TargetFormat(Target, P.VideoNorm);
    OutRate = {fmt.RateNum, fmt.RateDen};
    // A continuation takes up what the stopped run left; anything else starts afresh.
    const bool continuing = !(P.Duration > 0) && previous.Stopped && previous.Target == Target &&
                            previous.Norm == P.VideoNorm && previous.OnVideoFrame == P.OnVideoFrame &&
                            previous.OnAudioBlock == P.OnAudioBlock && previous.OnOutput == P.OnOutput;
    if (continuing) {
      C = std::move(previous);
    } else {
      C.Target = Target;
      C.Norm = P.VideoNorm;
      if (P.FrameRateNum > 0 && P.FrameRateDen > 0) {
        C.SrcNum = P.FrameRateNum;
        C.SrcDen = P.FrameRateDen;
      } else {
        SourceRate(P.FrameRate, P.VideoNorm, C.SrcNum, C.SrcDen);
      }
      if (C.SrcNum <= 0) {
        C.SrcNum = OutRate.num;
        C.SrcDen = OutRate.den;
      }
      C.AudioEnded = P.HasAudio == 0 || P.OnAudioBlock == nullptr || P.LeftSamples == nullptr ||
                     P.RightSamples == nullptr;
    }
    C.Stopped = false;
    C.OnVideoFrame = P.OnVideoFrame;
    C.OnAudioBlock = P.OnAudioBlock;
    C.OnOutput = P.OnOutput;
    // The frames to take from the source: all of them on a continuation call.
    std::int64_t sourceLimit = -1;
    if (P.Duration > 0) {
      const bool exact = P.FrameRateNum > 0 && P.FrameRateDen > 0;
      const double frames = P.FrameRate > 0 && !exact ? P.Duration * P.FrameRate : P.Duration * C.SrcNum / C.SrcDen;
      sourceLimit = frames < 1e12 ? std::llround(frames) : -1;
    }
    // Where this stream starts: its first picture and its first sample, both shown at the later
    // of their two times less the earlier (so sound and picture keep their distance).
    FirstFrame = continuing ? C.ResumeFrame : 0;
    FirstSample = continuing ? C.ResumeSample : 0;
    AudioFed = FirstSample;
    const double videoAt = static_cast<double>(FirstFrame) * OutRate.den / OutRate.num;
    const double audioAt = static_cast<double>(FirstSample) / kInputRate;
    const double base = std::min(videoAt, audioAt);
    VideoShift = std::llround((videoAt - base) * 90000);
    AudioShift = std::llround((audioAt - base) * 90000);
    Open(fmt);

    TFrameScaler scaler(P.ScaleFilter);
    TPicturePool pool(fmt.Width, fmt.Height);
    std::int64_t k = FirstFrame;
    for (;; ++k) {
      TFramePtr picture = PictureFor(k, sourceLimit, scaler, pool);
      if (!picture) break;
      picture->pts = k - FirstFrame;
      SendVideo(std::move(picture));
      if (Sink.Stopped()) return Stop(k + 1);
      // Sound up to the end of this frame.
      const std::int64_t due = av_rescale_rnd(k + 1, static_cast<std::int64_t>(kInputRate) * OutRate.den,
                                              OutRate.num, AV_ROUND_UP);
      FeedAudio(due);
      if (Sink.Stopped()) return Stop(k + 1);
    }
    if (k == FirstFrame) {
      if (P.Duration > 0) throw EEncodeError("The source delivered no frame.");
      return 0;  // a continuation with nothing left: no stream at all
    }
    SendVideo(nullptr);
    if (Sink.Stopped()) return Stop(k);
    FlushAudio();
    if (Sink.Stopped()) return Stop(k);
    Check(av_write_trailer(Format), "Finishing the stream");
    avio_flush(Format->pb);
    Check(Format->pb->error, "Writing the stream");
    Sink.Finish();
    return Sink.Stopped() ? Stop(k) : 0;
  }

 private:
  static constexpr int kInputRate = 44100;

  // The picture of output frame k: kept from the run before, or the source frame shown then (frames
  // are dropped or repeated between the source's rate and the target's). Null at the end.
  TFramePtr PictureFor(std::int64_t k, std::int64_t sourceLimit, TFrameScaler& scaler, TPicturePool& pool) {
    if (k < C.NextFrame) {
      for (const auto& kept : C.Pictures)
        if (kept.first == k) return TFramePtr(av_frame_clone(kept.second.get()));
      return nullptr;  // not kept (cannot happen: the resume point lies within what is kept)
    }
    // The output lasts as long as the source: frame k is made while a source frame is on screen
    // at its start.
    const std::int64_t srcPerOut = static_cast<std::int64_t>(C.SrcNum) * OutRate.den;
    const std::int64_t outPerSrc = static_cast<std::int64_t>(C.SrcDen) * OutRate.num;
    const std::int64_t first = av_rescale_rnd(k, srcPerOut, outPerSrc, AV_ROUND_DOWN);
    if (sourceLimit >= 0 && first >= sourceLimit) return nullptr;
    // It shows the source frame on screen at its middle: between two rates the picture then lags
    // or leads the sound by half an output frame at most (the frame at its start lagged by up to
    // a whole one). Equal rates pick the same frames either way.
    std::int64_t wanted = av_rescale_rnd(2 * k + 1, srcPerOut, 2 * outPerSrc, AV_ROUND_DOWN);
    if (sourceLimit >= 0) wanted = std::min(wanted, sourceLimit - 1);
    TFramePtr picture;
    while (!C.SourceEnded && C.Pulled <= wanted) {
      P.FrameData = nullptr;
      const std::int32_t answer = P.OnVideoFrame();
      if (answer == kEncoderNoMoreData) {
        C.SourceEnded = true;
        break;
      }
      if (answer == kEncoderReadFailed)
        throw EEncodeError("Frame " + std::to_string(C.Pulled) + " of the source could not be read.");
      if (answer != kEncoderFrameDelivered)
        throw EEncodeError("The video callback answered " + std::to_string(answer) + ".");
      // Only the frame that is shown is converted.
      if (C.Pulled == wanted) {
        picture = pool.Get();
        const TFrameView view = ReadFrameHeader(P.FrameData);
        scaler.Scale(view, picture.get(), PlaceOnDisc(view, picture->width, picture->height));
      }
      ++C.Pulled;
    }
    if (!picture) {
      // A repeated frame, or none left: a source that ends between the frame on screen at the
      // start and the one at the middle repeats its last picture made.
      if (C.Pulled <= first || C.Pictures.empty()) return nullptr;
      picture.reset(av_frame_clone(C.Pictures.back().second.get()));
      if (!picture) throw std::bad_alloc();
    }
    C.Pictures.emplace_back(k, TFramePtr(av_frame_clone(picture.get())));
    if (!C.Pictures.back().second) throw std::bad_alloc();
    C.NextFrame = k + 1;
    const auto keep = static_cast<std::size_t>(kKeptSeconds * OutRate.num / OutRate.den) + 1;
    while (C.Pictures.size() > keep) C.Pictures.pop_front();
    // A continuation never starts before the last picture begun in the output OnOutput took (a
    // stop resumes there, and the output taken only grows), so the pictures before it are let go
    // at once: the pool then hands the scaler a picture written a few pictures back, still in the
    // processor's cache, and makes few anew (3 s of Super Video CD pictures are 31 MB).
    const std::int64_t earliest = AcceptedFrame();
    while (C.Pictures.size() > 1 && C.Pictures.front().first < earliest) C.Pictures.pop_front();
    return picture;
  }

  // Where a stop now would resume: the last picture begun in the output OnOutput took (it may be
  // cut), and the first sample of the audio frame after the last whole one in it.
  std::int64_t AcceptedFrame() const {
    return FirstFrame + std::max<std::int64_t>(0, Seen.Pictures + Seen.PartialPictures - 1);
  }
  std::int64_t AcceptedSample() const {
    const double frameBytes = 144.0 * static_cast<double>(S.AudioBitRate) / S.AudioRate;
    const auto audioFrames =
        static_cast<std::int64_t>(static_cast<double>(Seen.AudioBytes + Seen.PartialAudioBytes) / frameBytes);
    std::int64_t sample =
        FirstSample + av_rescale_rnd(audioFrames * kEncoderAudioBlock, kInputRate, S.AudioRate, AV_ROUND_NEAR_INF);
    if (!Resampler) sample -= sample % kEncoderAudioBlock;  // whole blocks at the same rate
    return sample;
  }

  // Sound to the encoder up to sample due (44,100 Hz), taken from the kept tail first, then from
  // the callback in blocks of 1152, silence once it has none.
  void FeedAudio(std::int64_t due) {
    while (AudioFed < due && !Sink.Stopped()) {
      if (AudioFed >= C.AudioTaken) TakeAudioBlock();
      const std::int64_t from = AudioFed - C.TailStart;
      const int n = static_cast<int>(std::min<std::int64_t>(kEncoderAudioBlock, C.AudioTaken - AudioFed));
      EncodeSamples(C.Tail.data() + 2 * from, n);
      AudioFed += n;
    }
  }

  // The next block of sound at the end of the kept tail. The tail keeps what a continuation can
  // still need: from the sample a stop now would resume at (at most 3 s back), so it stays small
  // and in the processor's cache, and the move that lets go of its front moves little.
  void TakeAudioBlock() {
    const auto keep = static_cast<std::int64_t>(kKeptSeconds * kInputRate);
    std::int64_t drop = std::min(std::max(C.AudioTaken - keep, AcceptedSample()), AudioFed) - C.TailStart;
    drop -= drop % kEncoderAudioBlock;  // the tail keeps starting on a whole block
    if (drop >= kTailDropSamples) {
      C.Tail.erase(C.Tail.begin(), C.Tail.begin() + 2 * drop);
      C.TailStart += drop;
    }
    const std::size_t at = C.Tail.size();
    C.Tail.resize(at + 2 * kEncoderAudioBlock);  // silence unless the source gives a block
    std::int16_t* block = C.Tail.data() + at;
    if (!C.AudioEnded) {
      if (P.OnAudioBlock() == kEncoderAudioBlock) {
        for (int i = 0; i < kEncoderAudioBlock; ++i) {
          block[2 * i] = P.LeftSamples[i];
          block[2 * i + 1] = P.RightSamples[i];
        }
      } else {
        C.AudioEnded = true;  // -2 or anything else: no more sound from this source
      }
    }
    C.AudioTaken += kEncoderAudioBlock;
  }

  void EncodeSamples(const std::int16_t* samples, int n) {
    if (!Resampler) {
      // Same rate: the samples arrive in whole 1152-sample frames (a stream starts on one).
      Check(av_frame_make_writable(AudioFrame.get()), "Audio buffer");
      std::memset(AudioFrame->data[0], 0, sizeof(std::int16_t) * 2 * kEncoderAudioBlock);
      std::memcpy(AudioFrame->data[0], samples, sizeof(std::int16_t) * 2 * n);
      AudioFrame->pts = AudioOut;
      AudioOut += kEncoderAudioBlock;
      EncodeAudioFrame(AudioFrame.get());
      return;
    }
    Resample(reinterpret_cast<const std::uint8_t*>(samples), n);
    EncodeFromFifo(false);
  }

  // A stop from OnOutput: what the written output lacks is kept for a continuation.
  std::int32_t Stop(std::int64_t framesMade) {
    C.NextFrame = framesMade;
    // The last picture begun in the accepted output may be cut, and so may the audio frame after
    // the last whole one: the continuation starts with them.
    C.ResumeFrame = AcceptedFrame();
    C.ResumeSample = AcceptedSample();
    if (!C.Pictures.empty()) C.ResumeFrame = std::clamp(C.ResumeFrame, C.Pictures.front().first, C.NextFrame);
    C.ResumeSample = std::clamp(C.ResumeSample, C.TailStart, C.AudioTaken);
    C.Stopped = true;
    gCarry = std::move(C);
    return 1;
  }

  static int WriteOut(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<TStreamEncoder*>(opaque);
    self->Sink.Write(data, static_cast<std::size_t>(size));
    return size;
  }

  void Open(const TTargetFormat& fmt) {
    Check(avformat_alloc_output_context2(&Format, nullptr, S.Muxer, nullptr), "Output format");
    // One pack: the muxer's output reaches the sectors, and OnOutput, as soon as it is made, so
    // that the pictures and sound kept for a continuation are few.
    const int ioBytes = kEncoderSectorBytes;
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(ioBytes));
    if (ioBuffer == nullptr) throw std::bad_alloc();
    Io = avio_alloc_context(ioBuffer, ioBytes, 1, this, nullptr, &TStreamEncoder::WriteOut, nullptr);
    if (Io == nullptr) {
      av_free(ioBuffer);
      throw std::bad_alloc();
    }
    Format->pb = Io;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    Format->max_delay = 700000;

    const AVCodec* vcodec = avcodec_find_encoder(S.VideoCodec);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (vcodec == nullptr || acodec == nullptr) throw EEncodeError("The MPEG encoders of FFmpeg are missing.");

    Video.reset(avcodec_alloc_context3(vcodec));
    if (!Video) throw std::bad_alloc();
    AVCodecContext* v = Video.get();
    v->width = fmt.Width;
    v->height = fmt.Height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->framerate = OutRate;
    v->time_base = av_inv_q(OutRate);
    v->sample_aspect_ratio = FourThirds(fmt.Width, fmt.Height);
    v->gop_size = P.VideoNorm == kVideoNormNtsc ? 18 : 15;
    v->bit_rate = S.VideoBitRate;
    v->rc_max_rate = S.MaxRate;
    v->rc_min_rate = S.MinRate;
    v->rc_buffer_size = S.BufferSize;
    // Slices on two threads where four cores or more are free and the picture is larger than a
    // Video CD's: beside the decoding, the scaling and the sound on theirs, more slice threads
    // only hand work back and forth. A Video CD picture takes the encoder's own thread a fraction
    // of a frame's time, and its slices handed to a second thread cost a third of the
    // conversion's thread switches, taken from the decoder's cores.
    v->thread_count = av_cpu_count() >= 4 && fmt.Width * fmt.Height > kVideoCdPixels ? 2 : 1;
    if (S.ScanOffset) av_opt_set_int(v->priv_data, "scan_offset", 1, 0);
    Check(avcodec_open2(v, vcodec, nullptr), "Video encoder");
    if (av_cpu_count() > 1) Worker = std::make_unique<TVideoWorker>(v);

    AudioCodec.reset(avcodec_alloc_context3(acodec));
    if (!AudioCodec) throw std::bad_alloc();
    AVCodecContext* a = AudioCodec.get();
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = S.AudioRate;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = S.AudioBitRate;
    a->time_base = {1, S.AudioRate};
    Check(avcodec_open2(a, acodec, nullptr), "Audio encoder");
    if (a->frame_size != kEncoderAudioBlock) throw EEncodeError("Unexpected audio frame size.");

    VideoStream = avformat_new_stream(Format, nullptr);
    AudioStream = avformat_new_stream(Format, nullptr);
    if (VideoStream == nullptr || AudioStream == nullptr) throw std::bad_alloc();
    Check(avcodec_parameters_from_context(VideoStream->codecpar, v), "Video stream");
    Check(avcodec_parameters_from_context(AudioStream->codecpar, a), "Audio stream");
    VideoStream->time_base = v->time_base;
    AudioStream->time_base = a->time_base;
    VideoStream->avg_frame_rate = OutRate;
    VideoStream->sample_aspect_ratio = v->sample_aspect_ratio;
    // The muxer sizes the video buffer of the system header from the encoder's buffer properties.
    for (int i = 0; i < v->nb_coded_side_data; ++i) {
      const AVPacketSideData& side = v->coded_side_data[i];
      std::uint8_t* copy = av_stream_new_side_data(VideoStream, side.type, side.size);
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, side.data, side.size);
    }

    AudioFrame = NewFrame();
    AudioFrame->format = AV_SAMPLE_FMT_S16;
    AudioFrame->sample_rate = S.AudioRate;
    Check(av_channel_layout_copy(&AudioFrame->ch_layout, &a->ch_layout), "Audio layout");
    AudioFrame->nb_samples = kEncoderAudioBlock;
    Check(av_frame_get_buffer(AudioFrame.get(), 0), "Audio buffer");

    if (S.AudioRate != kInputRate) {
      AVChannelLayout stereo;
      av_channel_layout_default(&stereo, 2);
      SwrContext* swr = nullptr;
      Check(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, S.AudioRate, &stereo, AV_SAMPLE_FMT_S16,
                                kInputRate, 0, nullptr),
            "Audio resampler");
      Resampler.reset(swr);
      Check(swr_init(swr), "Audio resampler");
      Fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, 4 * kEncoderAudioBlock));
      if (!Fifo) throw std::bad_alloc();
    }

    Packet = NewPacket();
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "packetsize", S.PackBytes, 0);
    if (S.MuxRate > 0) av_dict_set_int(&options, "muxrate", S.MuxRate, 0);
    av_dict_set_int(&options, "preload", S.Preload, 0);
    const int opened = avformat_write_header(Format, &options);
    av_dict_free(&options);
    Check(opened, "Output stream");
  }

  void Drain(AVCodecContext* c, AVStream* stream, std::int64_t shift) {
    for (;;) {
      const int r = avcodec_receive_packet(c, Packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      Check(r, "Encoding");
      Mux(Packet.get(), c, stream, shift);
      if (Sink.Stopped()) return;
    }
  }

  // An encoded packet into the muxer, on the stream's clock.
  void Mux(AVPacket* packet, AVCodecContext* c, AVStream* stream, std::int64_t shift) {
    av_packet_rescale_ts(packet, c->time_base, stream->time_base);
    const std::int64_t ticks = av_rescale_q(shift, {1, 90000}, stream->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += ticks;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += ticks;
    packet->stream_index = stream->index;
    Check(av_interleaved_write_frame(Format, packet), "Multiplexing");
  }

  // A picture to the video encoder (null: the end, after which every packet is multiplexed).
  void SendVideo(TFramePtr frame) {
    if (!Worker) {
      Check(avcodec_send_frame(Video.get(), frame.get()), "Video encoding");
      Drain(Video.get(), VideoStream, VideoShift);
      return;
    }
    const bool end = frame == nullptr;
    const auto take = [this](AVPacket* packet) {
      Mux(packet, Video.get(), VideoStream, VideoShift);
      return !Sink.Stopped();
    };
    Worker->Push(std::move(frame), take);
    if (!Sink.Stopped()) Worker->Take(take, end);
  }

  void EncodeAudioFrame(AVFrame* frame) {
    Check(avcodec_send_frame(AudioCodec.get(), frame), "Audio encoding");
    Drain(AudioCodec.get(), AudioStream, AudioShift);
  }

  // Through the resampler into the frame queue (null input drains the resampler).
  void Resample(const std::uint8_t* in, int samples) {
    const int room = swr_get_out_samples(Resampler.get(), samples);
    std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(room, 0)) * 2 + 2);
    std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
    const std::uint8_t* inPlanes[1] = {in};
    const int made = swr_convert(Resampler.get(), outPlanes, room, in != nullptr ? inPlanes : nullptr, samples);
    Check(made, "Audio resampling");
    if (made > 0) {
      void* planes[1] = {out.data()};
      if (av_audio_fifo_write(Fifo.get(), planes, made) < made) throw std::bad_alloc();
    }
  }

  // Encodes whole frames from the queue; at the end the last part frame is filled with silence.
  void EncodeFromFifo(bool last) {
    while (av_audio_fifo_size(Fifo.get()) >= kEncoderAudioBlock ||
           (last && av_audio_fifo_size(Fifo.get()) > 0)) {
      Check(av_frame_make_writable(AudioFrame.get()), "Audio buffer");
      std::memset(AudioFrame->data[0], 0, sizeof(std::int16_t) * 2 * kEncoderAudioBlock);
      void* planes[1] = {AudioFrame->data[0]};
      Check(av_audio_fifo_read(Fifo.get(), planes, kEncoderAudioBlock), "Audio queue");
      AudioFrame->pts = AudioOut;
      AudioOut += kEncoderAudioBlock;
      EncodeAudioFrame(AudioFrame.get());
      if (Sink.Stopped()) return;
    }
  }

  void FlushAudio() {
    if (Resampler) {
      Resample(nullptr, 0);
      EncodeFromFifo(true);
    }
    if (Sink.Stopped()) return;
    EncodeAudioFrame(nullptr);
  }

  TEncoderParams& P;
  TDiscTarget Target;
  TTargetSettings S;
  TAccepted Seen;
  TSectorSink Sink;
  TCarry C;
  std::int64_t FirstFrame = 0;   // the output frame this stream starts with
  std::int64_t FirstSample = 0;  // the sample (44,100 Hz) this stream's sound starts with
  std::int64_t AudioFed = 0;     // the next sample (44,100 Hz) to encode
  std::int64_t VideoShift = 0;   // 90 kHz ticks added to the stream's time stamps
  std::int64_t AudioShift = 0;
  AVRational OutRate{25, 1};
  AVFormatContext* Format = nullptr;
  AVIOContext* Io = nullptr;
  TCodecPtr Video;
  TCodecPtr AudioCodec;
  AVStream* VideoStream = nullptr;
  AVStream* AudioStream = nullptr;
  TFramePtr AudioFrame;
  TPacketPtr Packet;
  TSwrPtr Resampler;
  TFifoPtr Fifo;
  std::int64_t AudioOut = 0;  // samples encoded at the target's rate
  // The video encoder's own thread where the process may use more than one core; ended before
  // the encoder it uses.
  std::unique_ptr<TVideoWorker> Worker;
};

// ---- Stills ----

// A still in pack units: an MPEG-1 system stream of 2324-byte packs at the Video CD rate (75 packs
// a second), the picture under the still stream id, a system header in the first pack and the
// stream's end code in the last.
constexpr int kPackHeaderBytes = 12;
constexpr int kStillMuxRate = 3528;  // units of 50 bytes a second: 75 sectors of 2352 bytes
constexpr std::int64_t kScrPerPack = 1200;
constexpr std::int64_t kFirstScr = 36000;

void PutPackHeader(std::uint8_t* p, std::int64_t scr) {
  p[0] = 0x00;
  p[1] = 0x00;
  p[2] = 0x01;
  p[3] = 0xBA;
  p[4] = static_cast<std::uint8_t>(0x21 | ((scr >> 29) & 0x0E));
  p[5] = static_cast<std::uint8_t>(scr >> 22);
  p[6] = static_cast<std::uint8_t>(0x01 | ((scr >> 14) & 0xFE));
  p[7] = static_cast<std::uint8_t>(scr >> 7);
  p[8] = static_cast<std::uint8_t>(0x01 | ((scr << 1) & 0xFE));
  p[9] = static_cast<std::uint8_t>(0x80 | (kStillMuxRate >> 15));
  p[10] = static_cast<std::uint8_t>(kStillMuxRate >> 7);
  p[11] = static_cast<std::uint8_t>(0x01 | ((kStillMuxRate << 1) & 0xFE));
}

void PutTimestamp(std::uint8_t* p, int marker, std::int64_t t) {
  p[0] = static_cast<std::uint8_t>((marker << 4) | ((t >> 29) & 0x0E) | 0x01);
  p[1] = static_cast<std::uint8_t>(t >> 22);
  p[2] = static_cast<std::uint8_t>(0x01 | ((t >> 14) & 0xFE));
  p[3] = static_cast<std::uint8_t>(t >> 7);
  p[4] = static_cast<std::uint8_t>(0x01 | ((t << 1) & 0xFE));
}


}  // namespace

std::vector<std::uint8_t> StillPacks(const std::vector<std::uint8_t>& picture, bool highResolution) {
  const std::uint8_t streamId = highResolution ? 0xE2 : 0xE1;
  // Buffer bound of the still stream in units of 1024 bytes.
  const int bufferKb = highResolution ? 224 : 46;
  constexpr int kSystemHeaderBytes = 15;
  constexpr int kFirstPacketExtra = 2 + 5;  // buffer size, time stamp
  constexpr int kEndBytes = 6 + 4;          // the last pack's padding packet header and end code
  const int firstRoom = kEncoderSectorBytes - kPackHeaderBytes - kSystemHeaderBytes - 6 - kFirstPacketExtra;
  const int room = kEncoderSectorBytes - kPackHeaderBytes - 6 - 1;

  // How the picture falls into packs: the last one keeps room for a padding packet and the end
  // code. Every other pack is full: where what is left would fill a pack but for the end code,
  // that pack takes all of it but one byte and fills its gap (at most 10 bytes) with stuffing
  // bytes in its packet header, and the last pack carries the one byte.
  struct TPiece {
    int Payload;
    int Stuffing;
  };
  std::vector<TPiece> pieces;
  std::size_t left = picture.size();
  int cap = firstRoom;
  for (;;) {
    if (left + kEndBytes <= static_cast<std::size_t>(cap)) {
      pieces.push_back({static_cast<int>(left), 0});
      break;
    }
    const int n = left <= static_cast<std::size_t>(cap) ? static_cast<int>(left) - 1 : cap;
    pieces.push_back({n, cap - n});
    left -= static_cast<std::size_t>(n);
    cap = room;
  }
  const std::int64_t packs = static_cast<std::int64_t>(pieces.size());
  // Shown once the whole picture has arrived.
  const std::int64_t pts = kFirstScr + (packs + 2) * kScrPerPack;

  std::vector<std::uint8_t> out(static_cast<std::size_t>(packs) * kEncoderSectorBytes, 0);
  std::size_t at = 0;
  for (std::int64_t i = 0; i < packs; ++i) {
    std::uint8_t* sector = out.data() + i * kEncoderSectorBytes;
    PutPackHeader(sector, kFirstScr + i * kScrPerPack);
    int pos = kPackHeaderBytes;
    const bool first = i == 0;
    const bool last = i == packs - 1;
    if (first) {
      std::uint8_t* h = sector + pos;
      PutStartCode(h, 0xBB, kSystemHeaderBytes - 6);
      h[6] = static_cast<std::uint8_t>(0x80 | (kStillMuxRate >> 15));
      h[7] = static_cast<std::uint8_t>(kStillMuxRate >> 7);
      h[8] = static_cast<std::uint8_t>(0x01 | ((kStillMuxRate << 1) & 0xFE));
      h[9] = 0x04 | 0x02;    // no audio stream, variable rate, constrained system parameters
      h[10] = 0xC0 | 0x20 | 0x01;  // audio and video locked, marker, one video stream
      h[11] = 0xFF;
      h[12] = streamId;
      h[13] = static_cast<std::uint8_t>(0xC0 | 0x20 | ((bufferKb >> 8) & 0x1F));  // scale 1024 bytes
      h[14] = static_cast<std::uint8_t>(bufferKb);
      pos += kSystemHeaderBytes;
    }
    const TPiece piece = pieces[static_cast<std::size_t>(i)];
    const int extra = first ? kFirstPacketExtra : 1;
    PutStartCode(sector + pos, streamId, piece.Stuffing + extra + piece.Payload);
    pos += 6;
    std::memset(sector + pos, 0xFF, static_cast<std::size_t>(piece.Stuffing));
    pos += piece.Stuffing;
    if (first) {
      sector[pos] = static_cast<std::uint8_t>(0x40 | 0x20 | ((bufferKb >> 8) & 0x1F));
      sector[pos + 1] = static_cast<std::uint8_t>(bufferKb);
      PutTimestamp(sector + pos + 2, 0x2, pts);
    } else {
      sector[pos] = 0x0F;
    }
    pos += extra;
    std::memcpy(sector + pos, picture.data() + at, static_cast<std::size_t>(piece.Payload));
    at += static_cast<std::size_t>(piece.Payload);
    pos += piece.Payload;
    if (last) {
      const int padding = kEncoderSectorBytes - pos - 4 - 6;
      PutStartCode(sector + pos, 0xBE, padding);
      std::memset(sector + pos + 6, 0xFF, static_cast<std::size_t>(padding));
      pos += 6 + padding;
      sector[pos] = 0x00;
      sector[pos + 1] = 0x00;
      sector[pos + 2] = 0x01;
      sector[pos + 3] = 0xB9;
    } else if (pos != kEncoderSectorBytes) {
      throw EEncodeError("Still pack layout fault.");
    }
  }
  return out;
}

namespace {

// One intra picture of the still's size within the buffer of its kind.
std::vector<std::uint8_t> EncodeStillPicture(const TFrameView& view, const TTargetFormat& fmt, bool highResolution) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (codec == nullptr) throw EEncodeError("The MPEG-1 encoder of FFmpeg is missing.");
  TFramePtr picture = NewPicture(fmt.Width, fmt.Height);
  TFrameScaler scaler;
  scaler.Scale(view, picture.get());
  const int bufferBits = (highResolution ? 112 : 40) * 1024 * 8;
  for (int q = 2; q <= 31; q += (q < 8 ? 1 : 3)) {
    TCodecPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    c->width = fmt.Width;
    c->height = fmt.Height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = {fmt.RateNum, fmt.RateDen};
    c->time_base = {fmt.RateDen, fmt.RateNum};
    c->sample_aspect_ratio = FourThirds(fmt.Width, fmt.Height);
    c->gop_size = 0;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // Without a rate limit the encoder derives the buffer size of the sequence header from the
    // bit rate (40 KB at the Video CD's 1,150,000 bit/s): these rates give 40 KB and 112 KB.
    c->bit_rate = highResolution ? 3225400 : 1150000;
    Check(avcodec_open2(c.get(), codec, nullptr), "Still encoder");
    picture->pts = 0;
    picture->pict_type = AV_PICTURE_TYPE_I;
    picture->quality = FF_QP2LAMBDA * q;
    Check(avcodec_send_frame(c.get(), picture.get()), "Still encoding");
    Check(avcodec_send_frame(c.get(), nullptr), "Still encoding");
    TPacketPtr packet = NewPacket();
    std::vector<std::uint8_t> es;
    for (;;) {
      const int r = avcodec_receive_packet(c.get(), packet.get());
      if (r == AVERROR_EOF) break;
      Check(r, "Still encoding");
      es.insert(es.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
    if (es.empty()) throw EEncodeError("The still encoder gave no picture.");
    if (es.size() * 8 <= static_cast<std::size_t>(bufferBits) || q >= 31) {
      const std::uint8_t end[4] = {0x00, 0x00, 0x01, 0xB7};  // sequence end
      es.insert(es.end(), end, end + 4);
      return es;
    }
  }
  throw EEncodeError("The still does not fit its buffer.");
}

std::int32_t RunStill(TEncoderParams& p) {
  TSectorSink sink(p);
  p.FrameData = nullptr;
  const std::int32_t answer = p.OnVideoFrame();
  if (answer == kEncoderReadFailed) throw EEncodeError("The still picture could not be read.");
  if (answer != kEncoderFrameDelivered) throw EEncodeError("The still callback delivered no picture.");
  const TFrameView view = ReadFrameHeader(p.FrameData);
  const TTargetFormat fmt = StillFormat(view.Width, view.Height, p.VideoNorm);
  const bool high = fmt.Width > 352;
  const std::vector<std::uint8_t> packs = StillPacks(EncodeStillPicture(view, fmt, high), high);
  for (std::size_t at = 0; at < packs.size() && !sink.Stopped(); at += kEncoderSectorBytes)
    sink.Write(packs.data() + at, kEncoderSectorBytes);
  sink.Finish();
  return sink.Stopped() ? 1 : 0;
}

}  // namespace

TTargetFormat TargetFormat(TDiscTarget target, std::int32_t videoNorm) {
  const bool ntsc = videoNorm == kVideoNormNtsc;
  TTargetFormat f;
  f.RateNum = ntsc ? 30000 : 25;
  f.RateDen = ntsc ? 1001 : 1;
  // Video CD pictures (and normal stills) have 288 or 240 lines, the others 576 or 480.
  const bool full = target == TDiscTarget::SuperVideoCD || target == TDiscTarget::Dvd;
  f.Width = target == TDiscTarget::SuperVideoCD ? 480 : target == TDiscTarget::Dvd ? 720 : 352;
  f.Height = (ntsc ? 240 : 288) * (full ? 2 : 1);
  return f;
}

TTargetFormat StillFormat(int width, int height, std::int32_t videoNorm) {
  TTargetFormat f = TargetFormat(TDiscTarget::Still, videoNorm);
  const bool known = (width == 352 || width == 704) &&
                     ((width == 352 && (height == 288 || height == 240)) || (width == 704 && (height == 576 || height == 480)));
  if (known) {
    f.Width = width;
    f.Height = height;
    const bool ntsc = height == 240 || height == 480;
    f.RateNum = ntsc ? 30000 : 25;
    f.RateDen = ntsc ? 1001 : 1;
    return f;
  }
  if (width > 352) {
    f.Width = 704;
    f.Height *= 2;
  }
  return f;
}

void SourceRate(double frameRate, std::int32_t videoNorm, int& num, int& den) {
  num = 0;
  den = 1;
  if (!(frameRate > 0) || frameRate > 1000) return;
  const long whole = std::lround(frameRate);
  if (videoNorm == kVideoNormNtsc && std::fabs(frameRate - whole) < 1e-9 && (whole == 24 || whole == 30 || whole == 60)) {
    num = static_cast<int>(whole * 1000);
    den = 1001;
    return;
  }
  num = static_cast<int>(std::lround(frameRate * 1000));
  den = 1000;
}

std::int32_t RunMpegEncode(TEncoderParams* params, TDiscTarget target) noexcept {
  tLastError[0] = '\0';
  try {
    if (params == nullptr) throw EEncodeError("No parameter block.");
    TEncoderParams& p = *params;
    if (p.OnVideoFrame == nullptr || p.OnOutput == nullptr || p.OutputBuffer == nullptr)
      throw EEncodeError("The parameter block lacks its callbacks or output buffer.");
    // Only the very next call may continue a stopped run.
    std::lock_guard<std::mutex> lock(gRunLock);
    TCarry previous = std::move(gCarry);
    gCarry.Clear();
    if (p.VideoNorm != kVideoNormPal && p.VideoNorm != kVideoNormNtsc)
      throw EEncodeError("Unknown video norm " + std::to_string(p.VideoNorm) + ".");
    if (target == TDiscTarget::Still || p.StillPicture != 0) {
      if (target != TDiscTarget::Still) throw EEncodeError("This encoder makes no stills.");
      return RunStill(p);
    }
    TStreamEncoder encoder(p, target);
    return encoder.Run(std::move(previous));
  } catch (const std::bad_alloc&) {
    SetLastError("Out of memory.");
  } catch (const std::exception& e) {
    SetLastError(e.what());
  } catch (...) {
    SetLastError("The encoder failed.");
  }
  return -1;
}

const char* LastEncodeError() noexcept { return tLastError; }

std::int32_t FailEncode(const char* text) noexcept {
  SetLastError(text);
  return -1;
}

}  // namespace orv::video
