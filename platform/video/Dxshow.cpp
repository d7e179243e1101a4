#include "platform/video/Dxshow.h"

#include "platform/video/AsfHeader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>

namespace fs = std::filesystem;

namespace orv::video {

namespace {

// Pictures larger than the encoders take (kMaxFrameSide a side), or than this, are refused before
// anything is allocated for them.
constexpr std::int64_t kMaxPixels = 8192LL * 8192LL;

constexpr int kTargetRate = 44100;
// Slack behind a packed frame, as the frame buffer has always had it.
constexpr std::size_t kFrameBufferSlack = 100044;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", code);
  return text;
}

[[noreturn]] void Raise(const std::string& file, const std::string& what, int code) {
  throw EVideoSourceError(file + ": " + what + ": " + AvError(code));
}

}  // namespace

// The files a source reads: one file, or the VOB files of a title set read as one stream.
class TInputSet {
 public:
  std::vector<std::string> Files;
  std::vector<std::int64_t> Offsets;  // start of each file in the stream, then the total
  std::string Name;                   // what messages call the source
  bool Dvd = false;
  // The most bytes of packets a shared demuxer keeps for a reader that lags behind the other.
  std::size_t KeptLimit = 0;

  std::int64_t Total() const { return Offsets.empty() ? 0 : Offsets.back(); }

  // Program streams may start their clock anew (each cell of a DVD title made from several
  // files, streams cut and joined): their times are made continuous by an offset per stretch,
  // found by one demuxing pass at opening. Times and offsets in TimeBase (the video stream's).
  bool Timeline = false;
  AVRational TimeBase{1, 90000};
  std::vector<std::int64_t> SegmentPos;     // byte position where each stretch starts
  std::vector<std::int64_t> SegmentOffset;  // added to the raw times of that stretch
  struct TKey {
    std::int64_t Time;  // continuous time of the key frame
    std::int64_t Pos;   // its packet's byte position
  };
  std::vector<TKey> Keys;  // in file order

  // The stretch that byte position pos lies in.
  std::size_t SegmentAt(std::int64_t pos) const {
    if (pos < 0 || SegmentPos.empty()) return 0;
    return static_cast<std::size_t>(std::upper_bound(SegmentPos.begin(), SegmentPos.end(), pos) - SegmentPos.begin()) - 1;
  }

  // What reading the streams' parameters found for the first demuxer opened, when the container's
  // header lists every stream: a further demuxer over the same files takes it over instead of
  // decoding the start of every stream again.
  struct TParamsFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
  };
  struct TStreamProbe {
    std::unique_ptr<AVCodecParameters, TParamsFree> Params;
    AVRational AvgRate{0, 1}, RealRate{0, 1};
    std::int64_t StartTime = AV_NOPTS_VALUE, Duration = AV_NOPTS_VALUE;
  };
  // Kept by the first demuxer that read the streams (a cache: the set's files are unchanged by it).
  mutable std::vector<TStreamProbe> Probe;
  mutable std::int64_t ProbeStart = AV_NOPTS_VALUE, ProbeDuration = AV_NOPTS_VALUE;
};

namespace {

// Reads the files of a title set as one stream (64-bit positions).
struct TConcatReader {
  const TInputSet* Set = nullptr;
  std::vector<int> Fds;
  std::int64_t Pos = 0;

  ~TConcatReader() {
    for (int fd : Fds)
      if (fd >= 0) ::close(fd);
  }

  static int Read(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<TConcatReader*>(opaque);
    const std::int64_t total = r->Set->Total();
    if (r->Pos >= total) return AVERROR_EOF;
    const auto& off = r->Set->Offsets;
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(off.begin(), off.end(), r->Pos) - off.begin()) - 1;
    const std::int64_t left = off[k + 1] - r->Pos;
    const int want = static_cast<int>(std::min<std::int64_t>(size, left));
    ssize_t got;
    do {
      got = ::pread(r->Fds[k], buf, static_cast<std::size_t>(want), r->Pos - off[k]);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;  // the file shrank under us
    r->Pos += got;
    return static_cast<int>(got);
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<TConcatReader*>(opaque);
    const std::int64_t total = r->Set->Total();
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return total;
      case SEEK_SET: break;
      case SEEK_CUR: offset += r->Pos; break;
      case SEEK_END: offset += total; break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    r->Pos = offset;
    return offset;
  }
};

// One demuxer over the input set.
struct TDemuxer {
  AVFormatContext* Fmt = nullptr;
  AVIOContext* Io = nullptr;
  std::unique_ptr<TConcatReader> Reader;

  TDemuxer() = default;
  TDemuxer(const TDemuxer&) = delete;
  TDemuxer& operator=(const TDemuxer&) = delete;
  ~TDemuxer() {
    avformat_close_input(&Fmt);
    if (Io) {
      av_freep(&Io->buffer);
      avio_context_free(&Io);
    }
  }

  void Open(const TInputSet& in) {
    const AVInputFormat* format = in.Dvd ? av_find_input_format("mpeg") : nullptr;
    Fmt = avformat_alloc_context();
    if (!Fmt) throw std::bad_alloc();
    if (in.Files.size() > 1) {
      Reader = std::make_unique<TConcatReader>();
      Reader->Set = &in;
      for (const std::string& f : in.Files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          const int err = AVERROR(errno);
          avformat_free_context(Fmt);
          Fmt = nullptr;
          Raise(f, "cannot open the file", err);
        }
        Reader->Fds.push_back(fd);
      }
      constexpr int kBuffer = 64 * 1024;
      auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
      if (!buffer) throw std::bad_alloc();
      Io = avio_alloc_context(buffer, kBuffer, 0, Reader.get(), &TConcatReader::Read, nullptr, &TConcatReader::Seek);
      if (!Io) {
        av_free(buffer);
        throw std::bad_alloc();
      }
      Fmt->pb = Io;
    }
    const std::string url = in.Files.size() > 1 ? std::string() : in.Files.front();
    int err = avformat_open_input(&Fmt, url.c_str(), format, nullptr);  // frees Fmt on failure
    if (err < 0) Raise(in.Name, "cannot open the file", err);
    if (TakeProbe(in)) return;
    // Reading the streams' parameters decodes a little of each: pictures larger than any we take
    // are refused there already, before memory is taken for them.
    std::vector<AVDictionary*> options(Fmt->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
    err = avformat_find_stream_info(Fmt, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    if (err < 0) Raise(in.Name, "cannot read the streams", err);
    KeepProbe(in);
  }

 private:
  // The parameters the first demuxer found, taken over where the header gave this one the same
  // streams; false where the streams must be read again (a container that finds its streams only
  // while reading, as program streams do).
  bool TakeProbe(const TInputSet& in) {
    if (in.Probe.empty() || in.Probe.size() != Fmt->nb_streams || (Fmt->ctx_flags & AVFMTCTX_NOHEADER)) return false;
    for (unsigned k = 0; k < Fmt->nb_streams; ++k)
      if (Fmt->streams[k]->codecpar->codec_type != in.Probe[k].Params->codec_type ||
          Fmt->streams[k]->codecpar->codec_id != in.Probe[k].Params->codec_id)
        return false;
    for (unsigned k = 0; k < Fmt->nb_streams; ++k) {
      AVStream* st = Fmt->streams[k];
      const TInputSet::TStreamProbe& p = in.Probe[k];
      if (avcodec_parameters_copy(st->codecpar, p.Params.get()) < 0) throw std::bad_alloc();
      st->avg_frame_rate = p.AvgRate;
      st->r_frame_rate = p.RealRate;
      st->start_time = p.StartTime;
      st->duration = p.Duration;
    }
    Fmt->start_time = in.ProbeStart;
    Fmt->duration = in.ProbeDuration;
    return true;
  }

  void KeepProbe(const TInputSet& in) const {
    if (!in.Probe.empty() || (Fmt->ctx_flags & AVFMTCTX_NOHEADER)) return;
    std::vector<TInputSet::TStreamProbe> probe(Fmt->nb_streams);
    for (unsigned k = 0; k < Fmt->nb_streams; ++k) {
      const AVStream* st = Fmt->streams[k];
      TInputSet::TStreamProbe& p = probe[k];
      p.Params.reset(avcodec_parameters_alloc());
      if (!p.Params || avcodec_parameters_copy(p.Params.get(), st->codecpar) < 0) throw std::bad_alloc();
      p.AvgRate = st->avg_frame_rate;
      p.RealRate = st->r_frame_rate;
      p.StartTime = st->start_time;
      p.Duration = st->duration;
    }
    in.Probe = std::move(probe);
    in.ProbeStart = Fmt->start_time;
    in.ProbeDuration = Fmt->duration;
  }
};

// Said by TPacketSource::Read to a reader whose kept packets were let go.
constexpr int kPacketsLetGo = FFERRTAG('L', 'G', 'O', 'N');

// One demuxer and the readers that take its packets, each those of its own streams. The
// picture's and the sound's decoders share one while both read the file in order, so that the
// file is read once: a packet read for one reader that belongs to the other is kept for it, in
// order, until it asks. A reader that seeks goes on with a demuxer of its own, so that seeks stay
// apart as with two demuxers. Where one reader falls so far behind that the packets kept for it
// pass the input set's limit, they are let go, and that reader goes on with a demuxer of its own
// from the packet after the last one it took (a badly interleaved file, or a caller that reads
// every picture before any sound). Reads lock: the two readers may run on two threads.
class TPacketSource {
 public:
  TDemuxer Dmx;

  explicit TPacketSource(const TInputSet& in) : FLimit(in.KeptLimit) { Dmx.Open(in); }
  ~TPacketSource() {
    for (TReader& r : FReaders) Drop(r);
  }
  TPacketSource(const TPacketSource&) = delete;
  TPacketSource& operator=(const TPacketSource&) = delete;

  // A new reader of these streams (none yet: it is given them later); its number. A reader kept
  // for a decoder still to come (`waiting`) has its packets kept from here on until a decoder
  // claims it.
  int AddReader(std::vector<int> streams, bool waiting = false) {
    std::lock_guard<std::mutex> lock(FLock);
    FReaders.push_back(TReader{});
    FReaders.back().Streams = std::move(streams);
    FReaders.back().Waiting = waiting;
    SetDiscard();
    return static_cast<int>(FReaders.size()) - 1;
  }

  // The first reader waiting for a decoder whose packets are all there, claimed; -1 when none.
  int Claim() {
    std::lock_guard<std::mutex> lock(FLock);
    for (std::size_t k = 0; k < FReaders.size(); ++k)
      if (FReaders[k].Waiting && FReaders[k].Joined && !FReaders[k].LetGo) {
        FReaders[k].Waiting = false;
        return static_cast<int>(k);
      }
    return -1;
  }

  // Whether reader `slot` may take `stream` in order from here: its kept packets are all there.
  bool Covers(int slot, int stream) {
    std::lock_guard<std::mutex> lock(FLock);
    const TReader& r = FReaders[static_cast<std::size_t>(slot)];
    return r.Joined && !r.LetGo && std::find(r.Streams.begin(), r.Streams.end(), stream) != r.Streams.end();
  }

  // Reader `slot` takes `stream` only from now on (-1: none, and it leaves); the packets kept of
  // others go.
  void Narrow(int slot, int stream) {
    std::lock_guard<std::mutex> lock(FLock);
    TReader& r = FReaders[static_cast<std::size_t>(slot)];
    r.Streams.assign(stream >= 0 ? 1 : 0, stream);
    r.Joined = r.Joined && stream >= 0;
    for (auto it = r.Kept.begin(); it != r.Kept.end();) {
      if ((*it)->stream_index == stream) {
        ++it;
        continue;
      }
      r.KeptBytes -= Cost(*it);
      av_packet_free(&*it);
      it = r.Kept.erase(it);
    }
    SetDiscard();
  }

  // The demuxer's record of `stream`, read under the lock: another reader's demuxing may add
  // streams, and with them move the list.
  AVStream* Record(int stream) {
    std::lock_guard<std::mutex> lock(FLock);
    return stream >= 0 && static_cast<unsigned>(stream) < Dmx.Fmt->nb_streams ? Dmx.Fmt->streams[stream] : nullptr;
  }

  // Reader `slot` reads no more here.
  void Leave(int slot) {
    std::lock_guard<std::mutex> lock(FLock);
    TReader& r = FReaders[static_cast<std::size_t>(slot)];
    Drop(r);
    r.Streams.clear();
    r.Joined = false;
    SetDiscard();
  }

  // Whether no other decoder reads here (a reader waiting for one does not count).
  bool Alone(int slot) {
    std::lock_guard<std::mutex> lock(FLock);
    for (std::size_t k = 0; k < FReaders.size(); ++k)
      if (static_cast<int>(k) != slot && FReaders[k].Joined && !FReaders[k].LetGo && !FReaders[k].Waiting) return false;
    return true;
  }

  // Whether reader `slot` reads from the very start: it took nothing yet, and nothing sought.
  bool AtStart(int slot) {
    std::lock_guard<std::mutex> lock(FLock);
    const TReader& r = FReaders[static_cast<std::size_t>(slot)];
    return r.Joined && !r.LetGo && r.Taken.Count == 0 && !FSought;
  }

  // Seeks for reader `slot`, which reads here alone: the packets kept for a reader still to come
  // no longer follow on from the start, and go.
  int Seek(int slot, int stream, std::int64_t ts, int flags) {
    std::lock_guard<std::mutex> lock(FLock);
    for (std::size_t k = 0; k < FReaders.size(); ++k)
      if (static_cast<int>(k) != slot) LetGo(FReaders[k]);
    SetDiscard();
    FEnded = false;
    FSought = true;
    return av_seek_frame(Dmx.Fmt, stream, ts, flags);
  }

  // The next packet of reader `slot`'s streams into out: 0, the demuxer's end or error (for every
  // reader once its kept packets are taken), or kPacketsLetGo.
  int Read(int slot, AVPacket* out) {
    std::lock_guard<std::mutex> lock(FLock);
    TReader& me = FReaders[static_cast<std::size_t>(slot)];
    if (me.LetGo) return kPacketsLetGo;
    if (!me.Kept.empty()) {
      AVPacket* p = me.Kept.front();
      me.Kept.pop_front();
      me.KeptBytes -= Cost(p);
      av_packet_move_ref(out, p);
      av_packet_free(&p);
      Took(me, out);
      return 0;
    }
    if (FEnded) return FEndCode;
    for (;;) {
      const int ret = av_read_frame(Dmx.Fmt, out);
      if (ret < 0) {
        FEnded = true;
        FEndCode = ret;
        return ret;
      }
      TReader* owner = nullptr;
      for (TReader& r : FReaders)
        if (r.Joined && !r.LetGo && std::find(r.Streams.begin(), r.Streams.end(), out->stream_index) != r.Streams.end()) {
          owner = &r;
          break;
        }
      if (owner == &me) {
        Took(me, out);
        return 0;
      }
      if (owner) {
        AVPacket* kept = av_packet_alloc();
        if (!kept) {
          av_packet_unref(out);
          throw std::bad_alloc();
        }
        av_packet_move_ref(kept, out);
        owner->Kept.push_back(kept);
        owner->KeptBytes += Cost(kept);
        if (owner->KeptBytes > FLimit) {
          LetGo(*owner);
          SetDiscard();
        }
      } else {
        av_packet_unref(out);
      }
    }
  }

  // How many packets reader `slot` took here, and the last one's position and time: where a
  // demuxer of its own goes on.
  struct TTaken {
    std::int64_t Count = 0;
    std::int64_t Pos = -1, Dts = AV_NOPTS_VALUE;
  };
  TTaken Taken(int slot) {
    std::lock_guard<std::mutex> lock(FLock);
    return FReaders[static_cast<std::size_t>(slot)].Taken;
  }

 private:
  struct TReader {
    std::vector<int> Streams;
    bool Joined = true;   // reads here
    bool LetGo = false;   // its kept packets were let go: it reads here no more
    bool Waiting = false;  // kept for a decoder still to come
    std::deque<AVPacket*> Kept;
    std::size_t KeptBytes = 0;
    TTaken Taken;
  };

  // A kept packet's share of the limit: its data and what holds it.
  static std::size_t Cost(const AVPacket* p) { return static_cast<std::size_t>(std::max(p->size, 0)) + sizeof(AVPacket) + 64; }

  static void Took(TReader& r, const AVPacket* p) {
    ++r.Taken.Count;
    r.Taken.Pos = p->pos;
    r.Taken.Dts = p->dts;
  }

  static void Drop(TReader& r) {
    for (AVPacket*& p : r.Kept) av_packet_free(&p);
    r.Kept.clear();
    r.KeptBytes = 0;
  }

  void LetGo(TReader& r) {
    if (!r.Joined) return;
    Drop(r);
    r.LetGo = true;
  }

  // Only the streams some reader takes are demuxed.
  void SetDiscard() {
    for (unsigned k = 0; k < Dmx.Fmt->nb_streams; ++k) {
      bool wanted = false;
      for (const TReader& r : FReaders)
        wanted |= r.Joined && !r.LetGo && std::find(r.Streams.begin(), r.Streams.end(), static_cast<int>(k)) != r.Streams.end();
      Dmx.Fmt->streams[k]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
  }

  std::mutex FLock;
  std::vector<TReader> FReaders;
  const std::size_t FLimit;
  bool FEnded = false;
  int FEndCode = AVERROR_EOF;
  bool FSought = false;
};

struct TPacket {
  AVPacket* P = av_packet_alloc();
  ~TPacket() { av_packet_free(&P); }
};
struct TFrame {
  AVFrame* F = av_frame_alloc();
  ~TFrame() { av_frame_free(&F); }
};

// Pictures up to this size (standard definition) decode on one thread: a conversion decodes on
// a thread of its own beside the scaling and the encoding, and one thread decodes such pictures
// faster than the encoder takes them, where more threads cost more in handing frames between
// them than they save. Larger pictures decode on as many threads as the process may use.
constexpr std::int64_t kOneThreadPixels = 720LL * 576LL;

AVCodecContext* OpenDecoder(const std::string& name, AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) Raise(name, std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id), AVERROR_DECODER_NOT_FOUND);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  if (!dec) throw std::bad_alloc();
  int err = avcodec_parameters_to_context(dec, st->codecpar);
  if (err >= 0) {
    dec->pkt_timebase = st->time_base;
    dec->max_pixels = kMaxPixels;
    // A larger picture on as many decoding threads as the process may run on: a conversion
    // pinned to one core decodes on one, one free on four decodes on four.
    const std::int64_t pixels = std::int64_t(st->codecpar->width) * st->codecpar->height;
    dec->thread_count = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pixels > kOneThreadPixels ? 0 : 1;
    err = avcodec_open2(dec, codec, nullptr);
  }
  if (err < 0) {
    avcodec_free_context(&dec);
    Raise(name, std::string("cannot open the ") + codec->name + " decoder", err);
  }
  return dec;
}

// Packets of one stream into its decoder, frames out; after a seek the packets before the first
// key frame are skipped, so that decoding starts on a whole picture.
struct TStreamDecoder {
  const TInputSet* Inputs = nullptr;
  std::shared_ptr<TPacketSource> Src;
  int Slot = 0;         // this decoder's reader of Src
  int Stream = -1;
  AVStream* Strm = nullptr;  // Stream's record, kept: another reader's demuxing may add streams
  bool KeepForSound = false;  // demuxers opened keep the sound's packets for a decoder to come
  AVCodecContext* Dec = nullptr;
  TPacket Pkt;
  bool DemuxEnded = false;
  bool Drained = false;
  bool NeedKey = false;
  int EndCode = AVERROR_EOF;  // what ended the demuxing
  std::int64_t FedPos = -1;                      // byte position of the packet last fed
  std::int64_t LastAdjusted = AV_NOPTS_VALUE;    // continuous time of the frame before
  // The continuous time (stream time base) of the key frame the last seek by byte position went
  // to: the time of a first picture decoded there that has none of its own.
  std::int64_t SoughtKey = AV_NOPTS_VALUE;

  TStreamDecoder() = default;
  TStreamDecoder(const TStreamDecoder&) = delete;
  TStreamDecoder& operator=(const TStreamDecoder&) = delete;
  ~TStreamDecoder() {
    if (Src) Src->Leave(Slot);
    avcodec_free_context(&Dec);
  }

  AVFormatContext* Fmt() const { return Src->Dmx.Fmt; }
  AVStream* St() const { return Strm; }

  // A demuxer of this decoder's own, at the start.
  void Open(const TInputSet& in) {
    if (Src) Src->Leave(Slot);
    Inputs = &in;
    Src = std::make_shared<TPacketSource>(in);
    Slot = Src->AddReader({});
    Strm = Src->Record(Stream);
    if (KeepForSound) {
      std::vector<int> sound;
      for (unsigned k = 0; k < Fmt()->nb_streams; ++k)
        if (Fmt()->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound.push_back(static_cast<int>(k));
      if (!sound.empty()) Src->AddReader(std::move(sound), true);
    }
  }

  // Reads through the reader of another decoder's demuxer, kept for it (false when none is).
  bool Join(const std::shared_ptr<TPacketSource>& src, const TInputSet& in) {
    const int slot = src->Claim();
    if (slot < 0) return false;
    if (Src) Src->Leave(Slot);
    Inputs = &in;
    Src = src;
    Slot = slot;
    Strm = nullptr;
    return true;
  }

  // Takes `stream` (-1: none) and only it. Where the demuxer is shared and did not keep that
  // stream's packets for this decoder, it goes on with one of its own.
  void UseStream(int stream) {
    if (stream >= 0 && !Src->Alone(Slot) && !Src->Covers(Slot, stream)) {
      Stream = stream;
      GoAlone();
      return;
    }
    Stream = stream;
    Strm = Src->Record(stream);
    Src->Narrow(Slot, stream);
  }

  // From a shared demuxer to one of its own, at the start.
  void GoAlone() {
    KeepForSound = false;
    Open(*Inputs);
    UseStream(Stream);
  }

  // The next packet of the stream: 0, or the demuxer's end or error. A decoder whose packets the
  // shared demuxer let go goes on with a demuxer of its own from the packet after the last it
  // took, which must be the same packet again.
  int ReadPacket(AVPacket* p) {
    int ret = Src->Read(Slot, p);
    if (ret != kPacketsLetGo) return ret;
    const TPacketSource::TTaken taken = Src->Taken(Slot);
    GoAlone();
    for (std::int64_t k = 0; k < taken.Count; ++k) {
      ret = Src->Read(Slot, p);
      if (ret < 0) return ret == AVERROR_EOF ? AVERROR_INVALIDDATA : ret;
      const bool same = k + 1 < taken.Count || (p->pos == taken.Pos && p->dts == taken.Dts);
      av_packet_unref(p);
      if (!same) return AVERROR_INVALIDDATA;
    }
    return Src->Read(Slot, p);
  }

  void Reset() {
    if (Dec) avcodec_flush_buffers(Dec);
    av_packet_unref(Pkt.P);
    DemuxEnded = false;
    Drained = false;
    NeedKey = false;
    EndCode = AVERROR_EOF;
    FedPos = -1;
    LastAdjusted = AV_NOPTS_VALUE;
    SoughtKey = AV_NOPTS_VALUE;
  }

  // Back to the very start: a demuxer opened anew, which every format supports, where seeking to
  // the first packet is not reliable in all of them; one that has given this decoder nothing yet
  // and never sought is at the start already.
  void Rewind() {
    if (!Src->AtStart(Slot)) {
      Open(*Inputs);
      UseStream(Stream);
    }
    Reset();
  }

  // To the key frame at or before ts (the stream's time base); false when the demuxer cannot.
  bool SeekTo(std::int64_t ts) {
    if (!Src->Alone(Slot)) GoAlone();
    int ret;
    if (Inputs->Timeline) {
      // By byte position: to the last key frame at or before the continuous time.
      const std::int64_t t = av_rescale_q(ts, St()->time_base, Inputs->TimeBase);
      const auto& keys = Inputs->Keys;
      auto best = keys.end();
      for (auto k = keys.begin(); k != keys.end(); ++k)
        if (k->Time <= t && (best == keys.end() || k->Time >= best->Time)) best = k;
      ret = best == keys.end() ? -1 : Src->Seek(Slot, Stream, best->Pos, AVSEEK_FLAG_BYTE);
      Reset();
      if (ret >= 0) {
        FedPos = best->Pos;
        SoughtKey = av_rescale_q(best->Time, Inputs->TimeBase, St()->time_base);
      }
    } else {
      ret = Src->Seek(Slot, Stream, ts, AVSEEK_FLAG_BACKWARD);
      Reset();
    }
    NeedKey = St()->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    return ret >= 0;
  }

  // A decoded frame's continuous time from its raw one: the offset of the stretch of the packet
  // last fed, or of the stretch before it when that time follows on better (a frame decoded from
  // the old stretch can come out after the first packet of the new one).
  std::int64_t Adjust(std::int64_t raw) {
    if (raw == AV_NOPTS_VALUE || !Inputs->Timeline) return raw;
    const AVRational tb = St()->time_base;
    const std::size_t s = Inputs->SegmentAt(FedPos);
    std::int64_t t = raw + av_rescale_q(Inputs->SegmentOffset[s], Inputs->TimeBase, tb);
    if (s > 0 && LastAdjusted != AV_NOPTS_VALUE) {
      const std::int64_t before = raw + av_rescale_q(Inputs->SegmentOffset[s - 1], Inputs->TimeBase, tb);
      if (std::llabs(before - LastAdjusted) < std::llabs(t - LastAdjusted)) t = before;
    }
    LastAdjusted = t;
    return t;
  }

  // 0 and a frame, AVERROR_EOF at the end, or another error.
  int Next(AVFrame* out) {
    for (;;) {
      int ret = avcodec_receive_frame(Dec, out);
      if (ret == 0) return 0;
      if (ret == AVERROR_EOF) return AVERROR_EOF;
      if (ret == AVERROR_INVALIDDATA) continue;  // a damaged frame, dropped as players drop it
      if (ret != AVERROR(EAGAIN)) return ret;
      if (DemuxEnded) {
        if (Drained) return AVERROR_EOF;
        Drained = true;
        avcodec_send_packet(Dec, nullptr);
        continue;
      }
      ret = ReadPacket(Pkt.P);
      if (ret < 0) {
        // A read error ends the stream like its end does; EndCode keeps the reason.
        DemuxEnded = true;
        EndCode = ret;
        continue;
      }
      if (Pkt.P->stream_index != Stream || (NeedKey && !(Pkt.P->flags & AV_PKT_FLAG_KEY))) {
        av_packet_unref(Pkt.P);
        continue;
      }
      NeedKey = false;
      if (Pkt.P->pos >= 0) FedPos = Pkt.P->pos;  // packets a parser split carry none
      ret = avcodec_send_packet(Dec, Pkt.P);
      av_packet_unref(Pkt.P);
      // A damaged packet is skipped as players skip it; what it costs shows in the pictures.
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA) return ret;
    }
  }
};

// The timeline of a stream whose clock may start anew, built from its video packets in file
// order: the stretches of continuous time with their offsets, and the key frames with their
// continuous times and byte positions.
class TTimelineBuilder {
 public:
  TTimelineBuilder(TInputSet& in, AVRational tb, std::int64_t frameTicks)
      : In(in), Second(av_rescale_q(1, AVRational{1, 1}, tb)), FrameTicks(frameTicks) {
    in.TimeBase = tb;
    in.SegmentPos.assign(1, 0);
    in.SegmentOffset.assign(1, 0);
    in.Keys.clear();
  }

  // A packet of the stream at byte position pos (negative: not known).
  void Add(std::int64_t pos, std::int64_t dts, std::int64_t pts, bool key) {
    const std::int64_t t = dts != AV_NOPTS_VALUE ? dts : pts;
    if (t != AV_NOPTS_VALUE) {
      // A clock that goes back, or jumps ahead by more than a pause could, starts a stretch
      // that goes on one frame after the last.
      if (Previous != AV_NOPTS_VALUE && (t < Previous - Second || t > Previous + 5 * Second) && pos >= 0) {
        Offset = Previous + Offset + FrameTicks - t;
        In.SegmentPos.push_back(pos);
        In.SegmentOffset.push_back(Offset);
      }
      Previous = t;
    }
    const std::int64_t p = pts != AV_NOPTS_VALUE ? pts : t;
    if (p != AV_NOPTS_VALUE) {
      End = End == AV_NOPTS_VALUE ? p + Offset + FrameTicks : std::max(End, p + Offset + FrameTicks);
      if (key && pos >= 0) In.Keys.push_back({p + Offset, pos});
    }
  }

  // The continuous end of the last packet; AV_NOPTS_VALUE when no packet had a time.
  std::int64_t End = AV_NOPTS_VALUE;

 private:
  TInputSet& In;
  const std::int64_t Second, FrameTicks;
  std::int64_t Previous = AV_NOPTS_VALUE, Offset = 0;
};

// The bytes of the input set read in order through a window large enough for a whole packet of
// a program stream.
class TByteWindow {
 public:
  explicit TByteWindow(const TInputSet& in) : Buffer(kSize) {
    Reader.Set = &in;
    for (const std::string& f : in.Files) {
      const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) Raise(f, "cannot open the file", AVERROR(errno));
      Reader.Fds.push_back(fd);
    }
  }

  // At least n bytes from the current position (fewer only at the end of the input or after a
  // read error); how many there are.
  std::size_t Need(std::size_t n) {
    if (Filled - Begin >= n || Ended) return Filled - Begin;
    std::memmove(Buffer.data(), Buffer.data() + Begin, Filled - Begin);
    Filled -= Begin;
    Begin = 0;
    while (Filled < Buffer.size()) {
      const int got = TConcatReader::Read(&Reader, Buffer.data() + Filled, static_cast<int>(Buffer.size() - Filled));
      if (got <= 0) {
        Ended = true;
        break;
      }
      Filled += static_cast<std::size_t>(got);
    }
    return Filled - Begin;
  }
  const std::uint8_t* Data() const { return Buffer.data() + Begin; }
  std::int64_t Pos() const { return Reader.Pos - static_cast<std::int64_t>(Filled - Begin); }
  void Skip(std::size_t n) {
    if (n <= Filled - Begin) {
      Begin += n;
      return;
    }
    Reader.Pos += static_cast<std::int64_t>(n - (Filled - Begin));
    Begin = Filled = 0;
  }

 private:
  static constexpr std::size_t kSize = 1 << 20;
  TConcatReader Reader;
  std::vector<std::uint8_t> Buffer;
  std::size_t Begin = 0, Filled = 0;
  bool Ended = false;
};

// A 33-bit time stamp of a pack's packet header.
std::int64_t PesTime(const std::uint8_t* b) {
  return (std::int64_t(b[0] >> 1 & 7) << 30) | (std::int64_t((b[1] << 8 | b[2]) >> 1) << 15) | ((b[3] << 8 | b[4]) >> 1);
}

// The coding type (1 intra, 2 predicted, 3 bidirectional) of the first picture whose start code
// begins at or after from in the bytes; -1 when none is there whole.
int PictureType(const std::uint8_t* b, std::size_t n, std::size_t from) {
  for (std::size_t k = from; k + 6 <= n; ++k)
    if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == 0) return b[k + 5] >> 3 & 7;
  return -1;
}

// The pass over an MPEG-1 or MPEG-2 program stream read from its packs' and packets' headers,
// without demuxing it (demuxing the whole stream with the picture parser cost 2 % of converting
// a DVD's MPEG-2 to a Video CD): each packet of the video stream whose header has a time, and
// whether the first picture starting in it (the one that time belongs to) is an intra picture.
// Times are taken as they stand: a clock that wraps goes back, as one that starts anew.
void ScanPackHeaders(TByteWindow& w, int streamId, TTimelineBuilder& timeline) {
  // The packet whose time belongs to a picture not yet reached (its sequence or group header
  // starts the packet's data; the picture starts after it, here or in the next packet).
  struct {
    std::int64_t Pos = -1, Dts = AV_NOPTS_VALUE, Pts = AV_NOPTS_VALUE;
  } pending;
  constexpr std::size_t kCarry = 5;
  std::uint8_t carry[kCarry] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (;;) {
    const std::size_t have = w.Need(16);
    if (have < 4) break;
    const std::uint8_t* b = w.Data();
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] < 0xB9) {
      // Not at a start code: on to the next one, as the demuxer does.
      std::size_t k = 1;
      while (k + 3 <= have && (b[k] != 0 || b[k + 1] != 0 || b[k + 2] != 1)) ++k;
      w.Skip(std::min(k, have - 2));
      continue;
    }
    const int code = b[3];
    if (code == 0xB9) {  // the program's end
      w.Skip(4);
      continue;
    }
    if (code == 0xBA) {  // a pack header, MPEG-2's with its stuffing or MPEG-1's
      if (have < 14) break;
      if ((b[4] & 0xC0) == 0x40)
        w.Skip(14 + (b[13] & 7));
      else if ((b[4] & 0xF0) == 0x20)
        w.Skip(12);
      else
        w.Skip(4);
      continue;
    }
    if (have < 6) break;
    const std::size_t length = 6 + (std::size_t(b[4]) << 8 | b[5]);
    if (code != streamId) {
      w.Skip(length);
      continue;
    }
    const std::int64_t pos = w.Pos();
    const std::size_t n = std::min(w.Need(length), length);
    b = w.Data();
    std::int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
    std::size_t p = 6;
    if (n >= 9 && (b[6] & 0xC0) == 0x80) {
      const int flags = b[7], header = b[8];
      if ((flags & 0x80) && header >= 5 && n >= 14) pts = dts = PesTime(b + 9);
      if ((flags & 0xC0) == 0xC0 && header >= 10 && n >= 19) dts = PesTime(b + 14);
      p = 9 + static_cast<std::size_t>(header);
    } else {
      while (p < n && p < 6 + 16 && b[p] == 0xFF) ++p;
      if (p < n && (b[p] & 0xC0) == 0x40) p += 2;
      if (p + 5 <= n && (b[p] & 0xF0) == 0x20) {
        pts = dts = PesTime(b + p);
        p += 5;
      } else if (p + 10 <= n && (b[p] & 0xF0) == 0x30) {
        pts = PesTime(b + p);
        dts = PesTime(b + p + 5);
        p += 10;
      }
    }
    const std::uint8_t* payload = b + std::min(p, n);
    const std::size_t bytes = n - std::min(p, n);
    // A packet before whose picture's type was still unknown: its first picture starting here
    // (in a start code that may have begun in the packet before).
    if (pending.Pos >= 0) {
      std::uint8_t joined[kCarry + 8];
      std::copy(carry, carry + kCarry, joined);
      std::copy(payload, payload + std::min<std::size_t>(bytes, 8), joined + kCarry);
      int type = PictureType(joined, kCarry + std::min<std::size_t>(bytes, 8), 0);
      if (type < 0) type = PictureType(payload, bytes, 0);
      if (type >= 0 || pts != AV_NOPTS_VALUE) {
        timeline.Add(pending.Pos, pending.Dts, pending.Pts, type == 1);
        pending.Pos = -1;
      }
    }
    if (pts != AV_NOPTS_VALUE) {
      // The time belongs to the first picture whose data starts in the packet, with the
      // sequence or group header before it: whether that picture is an intra picture, known here
      // or from the packets after.
      std::size_t k = 0;
      int unit = -1;  // the start code that begins the picture's data
      for (; k + 4 <= bytes; ++k)
        if (payload[k] == 0 && payload[k + 1] == 0 && payload[k + 2] == 1 &&
            (payload[k + 3] == 0 || payload[k + 3] == 0xB3 || payload[k + 3] == 0xB8)) {
          unit = payload[k + 3];
          break;
        }
      const int type = unit == 0 ? PictureType(payload, bytes, k) : unit > 0 ? PictureType(payload, bytes, k + 4) : -1;
      if (type >= 0 || unit < 0)
        timeline.Add(pos, dts, pts, type == 1);
      else
        pending = {pos, dts, pts};
    }
    // The payload's last bytes, for a start code that a packet's end cuts.
    if (bytes >= kCarry) {
      std::copy(payload + bytes - kCarry, payload + bytes, carry);
    } else {
      std::copy(carry + bytes, carry + kCarry, carry);
      std::copy(payload, payload + bytes, carry + kCarry - bytes);
    }
    w.Skip(length);
  }
  if (pending.Pos >= 0) timeline.Add(pending.Pos, pending.Dts, pending.Pts, false);
}

// One pass over the video packets of a stream whose clock may start anew, which builds its
// timeline (in.Timeline from then on): from the packets' headers for MPEG-1 and MPEG-2 video in a
// program stream whose clock runs on throughout, else by demuxing. Returns the continuous end of
// the last packet, or AV_NOPTS_VALUE when the pass found no time at all.
std::int64_t ScanTimeline(TInputSet& in, const AVFormatContext& fmt, int stream, std::int64_t frameTicks) {
  const AVStream& st = *fmt.streams[stream];
  const AVRational tb = st.time_base;
  const AVCodecID codec = st.codecpar->codec_id;
  if (std::string_view(fmt.iformat->name) == "mpeg" && (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO) &&
      st.id >= 0x1E0 && st.id <= 0x1EF && tb.num == 1 && tb.den == 90000) {
    TTimelineBuilder timeline(in, tb, frameTicks);
    TByteWindow w(in);
    ScanPackHeaders(w, st.id & 0xFF, timeline);
    if (in.SegmentPos.size() == 1) {
      in.Timeline = true;
      return timeline.End;
    }
    // A clock that starts anew or wraps: the next stretch goes on after the last picture before
    // it, which the packets' times may not show (a picture that starts in a packet after another
    // one has no time of its own); the demuxer's parser finds it, and unwraps the times.
  }
  TTimelineBuilder timeline(in, tb, frameTicks);
  TDemuxer d;
  d.Open(in);
  for (unsigned k = 0; k < d.Fmt->nb_streams; ++k)
    d.Fmt->streams[k]->discard = static_cast<int>(k) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  TPacket pkt;
  while (av_read_frame(d.Fmt, pkt.P) >= 0) {
    if (pkt.P->stream_index == stream) timeline.Add(pkt.P->pos, pkt.P->dts, pkt.P->pts, pkt.P->flags & AV_PKT_FLAG_KEY);
    av_packet_unref(pkt.P);
  }
  in.Timeline = true;
  return timeline.End;
}

// The latest end (AV_TIME_BASE) of a packet of any stream of the input set, from a demuxing pass
// of its own that starts at the key frames before `from` (from the start where it cannot seek);
// AV_NOPTS_VALUE when no packet has a time.
std::int64_t DataEnd(const TInputSet& in, std::int64_t from) {
  auto d = std::make_unique<TDemuxer>();
  d->Open(in);
  if (from > 0 && av_seek_frame(d->Fmt, -1, from, AVSEEK_FLAG_BACKWARD) < 0) {
    d = std::make_unique<TDemuxer>();
    d->Open(in);
  }
  std::int64_t end = AV_NOPTS_VALUE;
  TPacket pkt;
  while (av_read_frame(d->Fmt, pkt.P) >= 0) {
    const AVPacket* p = pkt.P;
    const std::int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t != AV_NOPTS_VALUE) {
      const AVRational tb = d->Fmt->streams[p->stream_index]->time_base;
      const std::int64_t e = av_rescale_q(t + std::max<std::int64_t>(0, p->duration), tb, AV_TIME_BASE_Q);
      end = end == AV_NOPTS_VALUE ? e : std::max(end, e);
    }
    av_packet_unref(pkt.P);
  }
  return end;
}

// The length a whole file states (AV_TIME_BASE units), 0 when it states none: the demuxer's,
// taken from the streams' headers, else an ASF file's own header's, which the demuxer drops
// where the file's size is not the one the header gives (a download stopped early).
std::int64_t StatedFileLength(const AVFormatContext& fmt, const TInputSet& in) {
  if (fmt.duration > 0 && fmt.duration_estimation_method == AVFMT_DURATION_FROM_STREAM) return fmt.duration;
  if (std::string_view(fmt.iformat->name) == "asf" && in.Files.size() == 1)
    return av_rescale(AsfFileStatedLength(in.Files.front()), AV_TIME_BASE, 10000000);
  return 0;
}

// The pictures the header counts that are shown: where the container's index lists every one
// of them, those an edit list leaves out (a clip cut without re-encoding keeps the pictures
// from the key frame before its start, which the player decodes and does not show) are not
// counted. 0 when the header counts none.
std::int64_t PresentedFrames(AVStream& st) {
  if (st.nb_frames <= 0) return 0;
  const int entries = avformat_index_get_entries_count(&st);
  if (entries != st.nb_frames) return st.nb_frames;
  std::int64_t shown = 0;
  for (int k = 0; k < entries; ++k) {
    const AVIndexEntry* e = avformat_index_get_entry(&st, k);
    if (e && !(e->flags & AVINDEX_DISCARD_FRAME)) ++shown;
  }
  return shown > 0 ? shown : st.nb_frames;
}

// Whether the container's index vouches for a video stream's declared length of `declared`
// ticks from its first picture at `start`: one entry for every picture the header counts, none
// of them left out of the presentation, the last one at the declared end and its data within
// the files. A file cut short has lost the end of its data, and with it the index most
// containers keep at their end; an index of key frames only (Matroska's) or one that gives no
// time of presentation at the end (decoding order with pictures reordered) does not vouch.
bool IndexVouches(AVStream& st, const TInputSet& in, std::int64_t start, std::int64_t declared, std::int64_t frameTicks) {
  if (st.nb_frames <= 0 || declared == AV_NOPTS_VALUE || declared <= 0 || start == AV_NOPTS_VALUE) return false;
  const int entries = avformat_index_get_entries_count(&st);
  if (entries <= 0 || entries != st.nb_frames) return false;
  const AVIndexEntry* first = avformat_index_get_entry(&st, 0);
  const AVIndexEntry* last = avformat_index_get_entry(&st, entries - 1);
  if (!first || !last || (first->flags & AVINDEX_DISCARD_FRAME) || (last->flags & AVINDEX_DISCARD_FRAME)) return false;
  if (first->timestamp != start || last->pos < 0 || last->size <= 0 || last->pos + last->size > in.Total()) return false;
  // The last entry is the last picture shown: one frame before the declared end, to half a frame.
  return std::llabs(last->timestamp + frameTicks - (start + declared)) <= frameTicks / 2;
}

// The quarter turns clockwise (0 to 3) that show a stream's pictures upright: phones record a
// portrait clip as landscape pictures and a display matrix that turns them; an angle between
// quarters is taken to the nearest.
int QuarterTurns(const AVStream* st) {
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(std::int32_t)) return 0;
  std::int32_t m[9];
  std::memcpy(m, matrix, sizeof m);
  // The matrix's angle is counter-clockwise.
  const double clockwise = -av_display_rotation_get(m);
  if (!std::isfinite(clockwise)) return 0;
  return static_cast<int>(((std::lround(clockwise / 90.0) % 4) + 4) % 4);
}

// A plane of width x height turned by quarter turns clockwise into dest (height x width for an odd
// number of turns). A quarter turn goes by blocks of 8 x 8 bytes transposed in registers (a 1080p
// picture's planes in well under a millisecond, where a byte at a time took 6), the columns and
// rows beyond the last whole block byte by byte.
void TurnPlane(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* dest, int destStride, int turns) {
  const auto row = [&](int y) { return src + std::ptrdiff_t(y) * srcStride; };
  const auto out = [&](int y) { return dest + std::ptrdiff_t(y) * destStride; };
  if (turns == 2) {
    for (int y = 0; y < height; ++y) std::reverse_copy(row(y), row(y) + width, out(height - 1 - y));
    return;
  }
  // Where source pixel (x, y) lands: a quarter clockwise, or three quarters.
  const auto at = [&](int x, int y) -> std::uint8_t& { return turns == 1 ? out(x)[height - 1 - y] : out(width - 1 - x)[y]; };
  int wholeWidth = 0, wholeHeight = 0;
#if defined(__SSE2__)
  wholeWidth = width / 8 * 8;
  wholeHeight = height / 8 * 8;
  for (int y0 = 0; y0 < wholeHeight; y0 += 8)
    for (int x0 = 0; x0 < wholeWidth; x0 += 8) {
      // Rows in the order their bytes land in a row of dest: upwards for a clockwise turn.
      __m128i r[8];
      for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row(turns == 1 ? y0 + 7 - i : y0 + i) + x0));
      const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
      const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
      const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
      const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
      // Source column x0 + j, as two columns a register.
      const __m128i columns[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                                  _mm_unpackhi_epi32(b1, b3)};
      for (int j = 0; j < 8; ++j) {
        const __m128i c = j % 2 ? _mm_srli_si128(columns[j / 2], 8) : columns[j / 2];
        std::uint8_t* to = turns == 1 ? out(x0 + j) + (height - 8 - y0) : out(width - 1 - x0 - j) + y0;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), c);
      }
    }
#endif
  for (int y = 0; y < height; ++y)
    for (int x = y < wholeHeight ? wholeWidth : 0; x < width; ++x) at(x, y) = row(y)[x];
}

std::int64_t FrameTime(const AVFrame* f) {
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
  return f->pts;
}

}  // namespace

struct TVideoDecoder : TStreamDecoder {
  TFrame Cur, Peek;
  bool HaveCur = false, HavePeek = false;
  std::int64_t LastTime = AV_NOPTS_VALUE;
  AVRational Rate{25, 1};
  std::int64_t Start = 0;  // time of the first picture (stream time base)
  SwsContext* Sws = nullptr;
  int Width = 0, Height = 0;  // of the pictures handed out, turned upright
  // Quarter turns clockwise that make the decoded pictures upright, and Cur turned (a 4:2:0
  // picture), made once for each picture Cur holds.
  int Turns = 0;
  TFrame Upright, Turned;
  std::uint64_t CurSerial = 0, TurnedSerial = 0;
  SwsContext* SwsUpright = nullptr;

  ~TVideoDecoder() {
    sws_freeContext(Sws);
    sws_freeContext(SwsPlanar);
    sws_freeContext(SwsUpright);
  }

  // Cur as it is shown: turned upright where the stream says so. Null when the turned picture
  // cannot be made.
  const AVFrame* Shown() {
    if (Turns == 0) return Cur.F;
    if (TurnedSerial == CurSerial && CurSerial != 0) return Turned.F;
    const AVFrame* f = Cur.F;
    if (f->format != AV_PIX_FMT_YUV420P) {
      // Turned as 4:2:0, what the encoders take.
      av_frame_unref(Upright.F);
      Upright.F->format = AV_PIX_FMT_YUV420P;
      Upright.F->width = f->width;
      Upright.F->height = f->height;
      SwsUpright = sws_getCachedContext(SwsUpright, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                        f->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      if (!SwsUpright || av_frame_get_buffer(Upright.F, 0) < 0 ||
          sws_scale(SwsUpright, f->data, f->linesize, 0, f->height, Upright.F->data, Upright.F->linesize) != f->height)
        return nullptr;
      f = Upright.F;
    }
    av_frame_unref(Turned.F);
    Turned.F->format = AV_PIX_FMT_YUV420P;
    Turned.F->width = Turns % 2 ? f->height : f->width;
    Turned.F->height = Turns % 2 ? f->width : f->height;
    if (av_frame_get_buffer(Turned.F, 0) < 0) return nullptr;
    for (int i = 0; i < 3; ++i) {
      const int w = i == 0 ? f->width : (f->width + 1) / 2, h = i == 0 ? f->height : (f->height + 1) / 2;
      TurnPlane(f->data[i], f->linesize[i], w, h, Turned.F->data[i], Turned.F->linesize[i], Turns);
    }
    TurnedSerial = CurSerial;
    return Turned.F;
  }

  // A frame's time, made up from the one before when the stream gives none (the first one after
  // a seek by position: the key frame's; a program stream cut inside its last key frame's
  // packet gives that picture without a time).
  std::int64_t TimeOf(const AVFrame* f) {
    std::int64_t t = Adjust(FrameTime(f));
    if (t == AV_NOPTS_VALUE && LastTime == AV_NOPTS_VALUE) t = SoughtKey != AV_NOPTS_VALUE ? SoughtKey : Start;
    if (t == AV_NOPTS_VALUE) t = LastTime + av_rescale_q(1, av_inv_q(Rate), St()->time_base);
    LastTime = t;
    return t;
  }

  // The latest time that still shows frame i: its own time plus half a frame.
  std::int64_t Limit(std::int64_t i) const {
    // Rounded down: a frame exactly half a frame later belongs to the next index.
    const AVRational half{Rate.den, 2 * Rate.num}, tb = St()->time_base;
    return Start + av_rescale_rnd(2 * i + 1, static_cast<std::int64_t>(half.num) * tb.den, static_cast<std::int64_t>(half.den) * tb.num,
                                  AV_ROUND_DOWN);
  }

  void Clear() {
    ++CurSerial;
    HaveCur = HavePeek = false;
    LastTime = AV_NOPTS_VALUE;
  }

  // Decodes forward until Cur is the last picture shown at or before limit. 0, or the error that
  // stopped decoding before any picture was found.
  int Advance(std::int64_t limit) {
    for (;;) {
      if (!HavePeek) {
        const int ret = Next(Peek.F);
        if (ret == AVERROR_EOF) break;
        if (ret < 0) return ret;
        HavePeek = true;
        PeekTime = TimeOf(Peek.F);
      }
      if (PeekTime > limit) break;
      std::swap(Cur.F, Peek.F);
      ++CurSerial;
      HaveCur = true;
      HavePeek = false;
    }
    return HaveCur ? 0 : (EndCode != AVERROR_EOF ? EndCode : AVERROR_EOF);
  }

  // Positions the decoder so that Advance(limit) finds the picture at `target`: from the key frame
  // before it, going further back while the first picture decoded lies after it, and from the
  // start when nothing else serves.
  int Seek(std::int64_t target, std::int64_t limit) {
    const AVRational tb = St()->time_base;
    std::int64_t back = 0;
    for (int attempt = 0; attempt < 6 && target - back > Start; ++attempt) {
      Clear();
      if (!SeekTo(target - back)) break;
      const int ret = Next(Peek.F);
      if (ret == 0) {
        HavePeek = true;
        PeekTime = TimeOf(Peek.F);
        if (PeekTime <= limit) return 0;
      }
      back = back == 0 ? av_rescale_q(2, AVRational{1, 1}, tb) : back * 2;
    }
    Clear();
    Rewind();
    return 0;
  }

  // Converts Cur into bottom-up BGR rows of Width x 3 bytes. Through a picture of its own, top
  // row first, whose rows are copied: the scaler's converters from 4:2:0 write a little past the
  // end of a row, and given rows of a negative stride they write wrong pixels into the first 8
  // columns of a picture 8 columns wider than a multiple of 16 (a portrait clip's 360 or 1080).
  bool Convert(std::uint8_t* dest) {
    const AVFrame* f = Shown();
    if (!f) return false;
    Sws = sws_getCachedContext(Sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), Width, Height, AV_PIX_FMT_BGR24,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!Sws) return false;
    if (Rows.F->width != Width || Rows.F->height != Height) {
      av_frame_unref(Rows.F);
      Rows.F->format = AV_PIX_FMT_BGR24;
      Rows.F->width = Width;
      Rows.F->height = Height;
      if (av_frame_get_buffer(Rows.F, 0) < 0) {
        av_frame_unref(Rows.F);
        return false;
      }
    }
    if (sws_scale(Sws, f->data, f->linesize, 0, f->height, Rows.F->data, Rows.F->linesize) != Height) return false;
    const std::size_t stride = static_cast<std::size_t>(Width) * 3;
    for (int y = 0; y < Height; ++y)
      std::memcpy(dest + static_cast<std::size_t>(Height - 1 - y) * stride, Rows.F->data[0] + std::ptrdiff_t(y) * Rows.F->linesize[0],
                  stride);
    return true;
  }
  TFrame Rows;  // Convert's picture

  // Converts Cur into a planar 4:2:0 picture of Width x Height at dest: the luma rows (Width
  // bytes each), then the two chroma planes, blue difference first, of (Width + 1) / 2 x
  // (Height + 1) / 2 each, top row first. A picture the decoder made in that layout at that size is
  // copied as it is.
  bool ConvertPlanar(std::uint8_t* dest) {
    const AVFrame* f = Shown();
    if (!f) return false;
    const int cw = (Width + 1) / 2, ch = (Height + 1) / 2;
    std::uint8_t* planes[4] = {dest, dest + std::size_t(Width) * Height, dest + std::size_t(Width) * Height + std::size_t(cw) * ch,
                               nullptr};
    int strides[4] = {Width, cw, cw, 0};
    if (f->format == AV_PIX_FMT_YUV420P && f->width == Width && f->height == Height) {
      av_image_copy(planes, strides, const_cast<const std::uint8_t**>(f->data), f->linesize, AV_PIX_FMT_YUV420P, Width, Height);
      return true;
    }
    SwsPlanar = sws_getCachedContext(SwsPlanar, f->width, f->height, static_cast<AVPixelFormat>(f->format), Width, Height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!SwsPlanar) return false;
    return sws_scale(SwsPlanar, f->data, f->linesize, 0, f->height, planes, strides) == Height;
  }
  SwsContext* SwsPlanar = nullptr;

  // The picture Cur is shown as (the decoder's own, or Cur turned) and its planes where they lie,
  // when it is a 4:2:0 picture of Width x Height; null otherwise.
  const AVFrame* PlanesAsShown(TPlaneReferences& planes) {
    const AVFrame* f = Shown();
    if (!f || f->format != AV_PIX_FMT_YUV420P || f->width != Width || f->height != Height) return nullptr;
    for (int i = 0; i < 3; ++i) {
      if (f->data[i] == nullptr || f->linesize[i] <= 0) return nullptr;
      planes.Plane[i] = f->data[i];
      planes.Stride[i] = f->linesize[i];
    }
    return f;
  }

  std::int64_t PeekTime = 0;
};

struct TAudioDecoder : TStreamDecoder {
  SwrContext* Swr = nullptr;
  TFrame Frame;
  std::vector<std::int16_t> Fifo;  // converted stereo samples, interleaved
  std::size_t FifoPos = 0;         // first unread value of Fifo
  bool Ended = false;              // everything decoded and flushed
  std::int64_t EndSample = 0;      // sample frame number (from the first picture) of Fifo's end
  bool Aligned = false;            // EndSample is known
  std::int64_t Owed = 0;           // sample frames to drop from the next ones converted
  double Origin = 0;               // seconds of the stream clock at sample frame 0

  AVChannelLayout InLayout{};      // what the resampler takes
  int InRate = 0;
  int InFormat = -1;

  ~TAudioDecoder() {
    swr_free(&Swr);
    av_channel_layout_uninit(&InLayout);
  }

  std::size_t Available() const { return (Fifo.size() - FifoPos) / 2; }

  void Compact() {
    if (FifoPos > 0 && FifoPos * 2 >= Fifo.size()) {
      Fifo.erase(Fifo.begin(), Fifo.begin() + static_cast<std::ptrdiff_t>(FifoPos));
      FifoPos = 0;
    }
  }

  // The resampler for input of this rate, sample format and channels (a layout without an order
  // gets the usual one of its channel count).
  void SetUpResampler(const std::string& name, int rate, int format, const AVChannelLayout& layout) {
    swr_free(&Swr);
    av_channel_layout_uninit(&InLayout);
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0)
      av_channel_layout_copy(&InLayout, &layout);
    else
      av_channel_layout_default(&InLayout, std::max(1, layout.nb_channels));
    InRate = rate;
    InFormat = format;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int err = swr_alloc_set_opts2(&Swr, &out, AV_SAMPLE_FMT_S16, kTargetRate, &InLayout, static_cast<AVSampleFormat>(format), rate, 0,
                                  nullptr);
    if (err >= 0) err = swr_init(Swr);
    if (err < 0) Raise(name, "cannot convert the audio to 44,100 Hz stereo", err);
  }

  bool SameInput(const AVFrame* f) const {
    if (f->sample_rate != InRate || f->format != InFormat) return false;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return f->ch_layout.nb_channels == InLayout.nb_channels;
    return av_channel_layout_compare(&f->ch_layout, &InLayout) == 0;
  }

  // Appends the converted samples of one more decoded frame (or of the resampler's tail at the
  // end); returns the first frame's time in seconds when `time` is asked for. False at the end.
  bool Fill(const std::string& name, double* time) {
    if (Ended) return false;
    const int ret = Next(Frame.F);
    if (ret < 0 && ret != AVERROR_EOF) Raise(name, "cannot decode the audio", ret);
    if (ret == AVERROR_EOF) {
      Append(name, nullptr, 0);
      Ended = true;
      return Available() > 0;
    }
    const std::int64_t t = time || Aligned ? Adjust(FrameTime(Frame.F)) : AV_NOPTS_VALUE;
    if (time) *time = t == AV_NOPTS_VALUE ? Origin : static_cast<double>(t) * av_q2d(St()->time_base);
    if (!time && Aligned && t != AV_NOPTS_VALUE) Resync(t);
    // The format can change inside a stream (a DVD's stereo passage between 5.1 ones): the
    // resampler always takes what the frame holds.
    if (!SameInput(Frame.F)) {
      if (Frame.F->sample_rate <= 0 || Frame.F->ch_layout.nb_channels <= 0) Raise(name, "an audio frame without a format", AVERROR_INVALIDDATA);
      SetUpResampler(name, Frame.F->sample_rate, Frame.F->format, Frame.F->ch_layout);
    }
    Append(name, const_cast<const std::uint8_t**>(Frame.F->extended_data), Frame.F->nb_samples);
    av_frame_unref(Frame.F);
    return true;
  }

  void Append(const std::string& name, const std::uint8_t** data, int samples) {
    const int room = swr_get_out_samples(Swr, samples);
    if (room <= 0) return;
    Compact();
    const std::size_t at = Fifo.size();
    Fifo.resize(at + static_cast<std::size_t>(room) * 2);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(Fifo.data() + at);
    const int got = swr_convert(Swr, &out, room, data, samples);
    if (got < 0) Raise(name, "cannot convert the audio to 44,100 Hz stereo", got);
    std::size_t kept = static_cast<std::size_t>(got);
    if (Owed > 0) {
      const std::size_t drop = std::min<std::size_t>(kept, static_cast<std::size_t>(Owed));
      Fifo.erase(Fifo.begin() + static_cast<std::ptrdiff_t>(at), Fifo.begin() + static_cast<std::ptrdiff_t>(at + drop * 2));
      kept -= drop;
      Owed -= static_cast<std::int64_t>(drop);
    }
    Fifo.resize(at + kept * 2);
    EndSample += static_cast<std::int64_t>(kept);
  }

  // The sound is kept at its frames' times: where frames were lost (a recording's dropped
  // frames, a cut) the gap is filled with silence, and where the frames overlap (a program
  // stream's clock starting anew at a DVD title's next cell, a recording cut inside a frame) the
  // overlap is dropped, from the unread samples and, where fewer wait, from the next ones
  // converted. Within 30 ms nothing is done, so that coarse timestamps (Matroska's and FLV's
  // milliseconds) cause no clicks; beyond 10 s the timestamp is taken for a damaged one, not
  // for lost sound, and the samples keep their count (nor is memory spent on minutes of silence).
  void Resync(std::int64_t t) {
    constexpr std::int64_t kSlack = kTargetRate * 30 / 1000, kBelievable = kTargetRate * 10;
    const std::int64_t expected = std::llround((static_cast<double>(t) * av_q2d(St()->time_base) - Origin) * kTargetRate);
    const std::int64_t drift = expected - (EndSample + swr_get_delay(Swr, kTargetRate) - Owed);
    if (drift > kBelievable || drift < -kBelievable) return;
    if (drift > kSlack) {
      const std::int64_t forgiven = std::min(drift, Owed);
      Owed -= forgiven;
      Compact();
      Fifo.insert(Fifo.end(), static_cast<std::size_t>(drift - forgiven) * 2, 0);
      EndSample += drift - forgiven;
    } else if (drift < -kSlack) {
      const std::int64_t drop = std::min<std::int64_t>(-drift, static_cast<std::int64_t>(Available()));
      Fifo.resize(Fifo.size() - static_cast<std::size_t>(drop) * 2);
      EndSample -= drop;
      Owed += -drift - drop;
    }
  }

  // Positions the stream at sample frame `position`: seeks before it, decodes, and drops or pads
  // with silence until the next sample read is that one.
  void SeekSample(const std::string& name, std::int64_t position) {
    const double seconds = Origin + static_cast<double>(position) / kTargetRate;
    const std::int64_t start = St()->start_time == AV_NOPTS_VALUE ? 0 : St()->start_time;
    double first = Origin;
    bool any = false;
    Aligned = false;
    Owed = 0;
    // A tenth of a second early, so that decoders which build on the frame before (AAC's
    // overlapping windows) have settled by the position. Demuxers without an index land near the
    // time asked, not always before it: further back until the first decoded frame starts at or
    // before the position, else from the start.
    for (double back = 0.1; back <= 8; back = back < 0.5 ? 0.5 : back * 2) {
      const std::int64_t ts = static_cast<std::int64_t>((seconds - back) / av_q2d(St()->time_base));
      if (ts <= start || !SeekTo(ts)) break;
      swr_init(Swr);  // drops what the resampler held
      Fifo.clear();
      FifoPos = 0;
      Ended = false;
      first = Origin;
      any = Fill(name, &first);
      if (any && first <= seconds) break;
      any = false;
    }
    if (!any) {
      Rewind();
      swr_init(Swr);
      Fifo.clear();
      FifoPos = 0;
      Ended = false;
      first = Origin;
      if (!Fill(name, &first)) return;
    }
    std::int64_t at = static_cast<std::int64_t>(std::llround((first - Origin) * kTargetRate));
    EndSample = at + static_cast<std::int64_t>(Available());
    Aligned = true;
    if (at > position) {
      // The audio starts after the wanted position: silence in front.
      Fifo.insert(Fifo.begin(), static_cast<std::size_t>(at - position) * 2, 0);
      return;
    }
    while (at + static_cast<std::int64_t>(Available()) <= position) {
      at += static_cast<std::int64_t>(Available());
      Fifo.clear();
      FifoPos = 0;
      if (!Fill(name, nullptr)) return;
    }
    FifoPos += static_cast<std::size_t>(position - at) * 2;
  }
};

}  // namespace orv::video

using namespace orv::video;

namespace {

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

TStreamKind KindOf(AVMediaType t) {
  switch (t) {
    case AVMEDIA_TYPE_VIDEO: return TStreamKind::Video;
    case AVMEDIA_TYPE_AUDIO: return TStreamKind::Audio;
    case AVMEDIA_TYPE_SUBTITLE: return TStreamKind::Subtitle;
    default: return TStreamKind::Other;
  }
}

// The pictures' rate. The container's average is a measured one, and where a container times its
// pictures in coarse ticks (FLV and Matroska in milliseconds) it comes out a near miss of the rate
// the timestamps are laid on (989/33 for 30000/1001): within 0.05 % of it, the exact rate is taken,
// or an NTSC source gains a picture every half minute. A variable rate, or a field rate twice the
// average, is further off and keeps the average.
AVRational PictureRate(const AVStream* st) {
  const AVRational avg = st->avg_frame_rate, real = st->r_frame_rate;
  const bool hasAvg = avg.num > 0 && avg.den > 0, hasReal = real.num > 0 && real.den > 0;
  if (hasAvg && hasReal && std::fabs(av_q2d(avg) / av_q2d(real) - 1) <= 0.0005) return real;
  return hasAvg ? avg : real;
}

TSTREAM_INFO Describe(const AVStream* st) {
  TSTREAM_INFO info;
  const AVCodecParameters* p = st->codecpar;
  info.pmt.Kind = KindOf(p->codec_type);
  info.pmt.Codec = avcodec_get_name(p->codec_id);
  info.pmt.StreamId = st->id;
  info.pmt.Width = p->width;
  info.pmt.Height = p->height;
  info.pmt.SampleRate = p->sample_rate;
  info.pmt.Channels = p->ch_layout.nb_channels;
  const AVRational r = PictureRate(st);
  if (p->codec_type == AVMEDIA_TYPE_VIDEO && r.num > 0 && r.den > 0) {
    info.pmt.FrameRateNum = r.num;
    info.pmt.FrameRateDen = r.den;
  }
  const char* kinds[] = {"Other", "Navigation", "Video", "Audio", "Subtitle"};
  char id[32];
  std::snprintf(id, sizeof id, " 0x%X", static_cast<unsigned>(st->id));
  info.Name = std::string(kinds[static_cast<int>(info.pmt.Kind)]) + id + " " + info.pmt.Codec;
  if (info.Name.size() > 100) info.Name.resize(100);
  return info;
}

}  // namespace

TDirectShowSource::TDirectShowSource(bool dvd) : FDvd(dvd) {
  // The decoders' own complaints would only reach the terminal: what stops a source reaches its
  // caller as a message naming the file and the reason.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  FWaveFormat.wFormatTag = WAVE_FORMAT_PCM;
}

TDirectShowSource::~TDirectShowSource() = default;

void TDirectShowSource::Fail(HRESULT code, std::string message) {
  FLastError = code;
  FLastErrorMessage = std::move(message);
}

void TDirectShowSource::Fail(const std::exception& e) {
  if (const auto* source = dynamic_cast<const EVideoSourceError*>(&e))
    Fail(E_FAIL, source->Message());
  else
    Fail(E_UNEXPECTED, FFileName + ": " + e.what());  // out of memory, mostly
}

std::vector<std::string> TDirectShowSource::TitleSetFiles(const std::string& ifoFileName) {
  const fs::path ifo(ifoFileName);
  const std::string name = ifo.filename().string();
  // VTS_nn_0.IFO
  auto upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.size() != 12 || upper.compare(0, 4, "VTS_") != 0 || !std::isdigit(static_cast<unsigned char>(upper[4])) ||
      !std::isdigit(static_cast<unsigned char>(upper[5])) || upper.compare(6, 6, "_0.IFO") != 0)
    throw EVideoSourceError(ifoFileName + ": not the information file of a title set (VTS_nn_0.IFO)");
  std::error_code ec;
  if (!fs::is_regular_file(ifo, ec)) throw EVideoSourceError(ifoFileName + ": " + AvError(AVERROR(ENOENT)));
  std::vector<std::string> files;
  const std::string stem = name.substr(0, 7);  // "VTS_nn_" as the IFO spells it
  const bool lower = name[9] == 'i';
  for (int part = 1; part <= 9; ++part) {
    const fs::path vob = ifo.parent_path() / (stem + std::to_string(part) + (lower ? ".vob" : ".VOB"));
    const fs::path other = ifo.parent_path() / (stem + std::to_string(part) + (lower ? ".VOB" : ".vob"));
    if (fs::is_regular_file(vob, ec))
      files.push_back(vob.string());
    else if (fs::is_regular_file(other, ec))
      files.push_back(other.string());
    else
      break;
  }
  if (files.empty()) throw EVideoSourceError(ifoFileName + ": the title set has no VOB file (" + stem + "1.VOB)");
  return files;
}

std::int32_t TDirectShowSource::OpenFile(const std::string& fileName) {
  FFileName = fileName;
  return Open(1);
}

std::int32_t TDirectShowSource::OpenDvdStreams() { return Open(2); }

std::int32_t TDirectShowSource::Open(int kind) {
  FLastError = 0;
  FLastErrorMessage.clear();
  // The decoders read through the input set: they go first.
  FVideo.reset();
  FAudio.reset();
  FStreams.clear();
  FStreamIndex.clear();
  FStreamCount = 0;
  try {
    FInputs = std::make_unique<TInputSet>();
    FInputs->Dvd = FDvd || kind == 2;
    FInputs->KeptLimit = FKeptPacketLimit;
    if (kind == 2) {
      for (const std::string& line : FFileList) {
        if (line.empty()) continue;
        if (EndsWithNoCase(line, ".IFO")) {
          for (std::string& f : TitleSetFiles(line)) FInputs->Files.push_back(std::move(f));
          if (FInputs->Name.empty()) FInputs->Name = line;
        } else {
          FInputs->Files.push_back(line);
        }
      }
      if (FInputs->Files.empty()) throw EVideoSourceError("The title set's file list is empty");
      if (FInputs->Name.empty()) FInputs->Name = FInputs->Files.front();
      if (FFileName.empty()) FFileName = FInputs->Name;
    } else {
      FInputs->Files.push_back(FFileName);
      FInputs->Name = FFileName;
    }
    std::int64_t total = 0;
    FInputs->Offsets.push_back(0);
    for (const std::string& f : FInputs->Files) {
      struct stat st {};
      if (::stat(f.c_str(), &st) != 0) Raise(f, "cannot open the file", AVERROR(errno));
      total += st.st_size;
      FInputs->Offsets.push_back(total);
    }
  } catch (const EVideoSourceError& e) {
    Fail(E_FAIL, e.Message());
    return -1;
  }
  const bool video = AddVideoStream(kind);
  const bool audio = video && AddAudioStream(kind);
  if (!video || !audio) return -1;
  return 0;
}

bool TDirectShowSource::AddVideoStream(int) {
  try {
    if (!FInputs) throw EVideoSourceError(FFileName + ": no file is open");
    const std::string& name = FInputs->Name;
    auto v = std::make_unique<TVideoDecoder>();
    // The sound's packets are kept from the start, for the sound's decoder to read through the
    // same demuxer: the file is read once.
    v->KeepForSound = true;
    v->Open(*FInputs);
    const int idx = av_find_best_stream(v->Fmt(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) Raise(name, "no video stream", idx);
    v->UseStream(idx);
    AVStream* st = v->St();
    // Only the picture's size is needed before anything is allocated for it.
    const int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide || static_cast<std::int64_t>(w) * h > kMaxPixels)
      Raise(name, "picture size " + std::to_string(w) + "x" + std::to_string(h) + " out of range", AVERROR_INVALIDDATA);
    v->Dec = OpenDecoder(name, st);
    // The pictures are handed out upright: a turned stream's width and height change places.
    v->Turns = QuarterTurns(st);
    const int shownWidth = v->Turns % 2 ? h : w, shownHeight = v->Turns % 2 ? w : h;
    v->Width = shownWidth;
    v->Height = shownHeight;

    AVRational rate = PictureRate(st);
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000) rate = AVRational{25, 1};  // no rate: 25 frames a second
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
    v->Rate = rate;

    // The first picture: proves the stream decodes and gives the time that frame 0 has.
    int ret = v->Next(v->Peek.F);
    if (ret < 0) Raise(name, "the video stream holds no picture", ret == AVERROR_EOF && v->EndCode != AVERROR_EOF ? v->EndCode : ret);
    v->Start = FrameTime(v->Peek.F);
    if (v->Start == AV_NOPTS_VALUE) v->Start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    // The pixels' shape (the container's word, else the stream's): the frames tell it the encoders.
    AVRational shape = av_guess_sample_aspect_ratio(v->Fmt(), st, v->Peek.F);
    if (shape.num > 0 && shape.den > 0 && av_reduce(&shape.num, &shape.den, shape.num, shape.den, 65535)) {
      FPixelWidth = v->Turns % 2 ? shape.den : shape.num;
      FPixelHeight = v->Turns % 2 ? shape.num : shape.den;
    }

    // Length: what the container says, checked against the end of the stream (one demuxing pass
    // over its last seconds), which also finds a file cut short.
    const AVRational tb = st->time_base;
    const std::int64_t frameTicks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), tb));
    std::int64_t declared = AV_NOPTS_VALUE;
    const std::int64_t presented = PresentedFrames(*st);
    if (presented > 0)
      declared = av_rescale_q(presented, av_inv_q(rate), tb);
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      declared = st->duration;
    else if (v->Fmt()->duration != AV_NOPTS_VALUE && v->Fmt()->duration > 0)
      declared = av_rescale_q(v->Fmt()->duration, AV_TIME_BASE_Q, tb);
    if (v->Fmt()->iformat->flags & AVFMT_TS_DISCONT) {
      const std::int64_t scanned = ScanTimeline(*FInputs, *v->Fmt(), idx, frameTicks);
      if (scanned != AV_NOPTS_VALUE) declared = scanned - v->Start;
    }
    // Where the container's index vouches for the declared length, the stream is not read to its
    // end, and the first picture stays where sequential reading starts.
    const bool vouched = !FInputs->Timeline && IndexVouches(*st, *FInputs, v->Start, declared, frameTicks);
    std::int64_t end = AV_NOPTS_VALUE;
    ret = AVERROR_EOF;
    if (!vouched) {
      // The last seconds where the declared length is the container's word; where it is the end
      // of the packets' times found by the demuxing pass (program and transport streams), only
      // the group of pictures of the last picture, which holds every picture the pass may have
      // seen no time of.
      const std::int64_t back = FInputs->Timeline ? frameTicks : av_rescale_q(3, AVRational{1, 1}, tb);
      const std::int64_t tailStart = declared == AV_NOPTS_VALUE ? std::numeric_limits<std::int64_t>::min()
                                                                 : v->Start + declared - back;
      // Where the demuxer cannot seek there, the pass goes on from the first picture.
      const bool sought = tailStart > v->Start;
      if (sought) v->SeekTo(tailStart);
      // MP4, MOV and Matroska give every packet its presentation time: the tail of a file longer
      // than it is demuxed only (decoding it cost a whole group of pictures, up to 10 s of H.264
      // as encoders make it, a third of a short conversion). A packet without a time, or damaged,
      // and every other container (program streams carry no time on many packets; only decoded
      // pictures have their presentation times there) decode the tail.
      bool demuxed = false;
      const std::string_view kind = v->Fmt()->iformat->name;
      if (sought && (kind.find("mov") != std::string_view::npos || kind.find("matroska") != std::string_view::npos)) {
        demuxed = true;
        std::int64_t last = AV_NOPTS_VALUE;
        for (;;) {
          ret = v->ReadPacket(v->Pkt.P);
          if (ret < 0) break;
          AVPacket* pk = v->Pkt.P;
          const bool ours = pk->stream_index == idx && !(pk->flags & AV_PKT_FLAG_DISCARD);
          if (ours && (pk->pts == AV_NOPTS_VALUE || (pk->flags & AV_PKT_FLAG_CORRUPT))) demuxed = false;
          if (ours && demuxed) last = last == AV_NOPTS_VALUE ? pk->pts : std::max(last, pk->pts);
          av_packet_unref(pk);
          if (!demuxed) break;
        }
        if (demuxed) {
          v->EndCode = ret;
          ret = AVERROR_EOF;
          if (last != AV_NOPTS_VALUE) end = last + frameTicks;
        } else {
          v->SeekTo(tailStart);
        }
      }
      v->LastTime = AV_NOPTS_VALUE;
      while (!demuxed) {
        ret = v->Next(v->Cur.F);
        if (ret < 0) break;
        const std::int64_t t = v->TimeOf(v->Cur.F);
        end = end == AV_NOPTS_VALUE ? t + frameTicks : std::max(end, t + frameTicks);
      }
    }
    const int endCode = ret == AVERROR_EOF ? v->EndCode : ret;
    std::int64_t length = end == AV_NOPTS_VALUE ? declared : end - v->Start;
    if (length == AV_NOPTS_VALUE || length <= 0) length = frameTicks;
    if (endCode != AVERROR_EOF) Raise(name, "the file cannot be read to its end", endCode);

    // A file cut short (a download or a copy stopped early) is read as far as it goes; the length
    // its container states is kept to tell the user. The header's count of pictures is the
    // picture stream's own. The length of a whole file (Matroska's, WebM's) may be its sound's,
    // which can go on after the pictures: the file is cut where every stream's data ends before
    // it. A header's count may exceed the pictures shown by a few, so a second or 1 in 20 of
    // the stated length has to be missing.
    FStatedDuration = 0;
    const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, tb);
    const auto clearlyShort = [&](std::int64_t missing, std::int64_t stated) {
      return missing > frameTicks + frameTicks / 2 && (missing > second || missing > stated / 20);
    };
    const AVFormatContext& fmt = *v->Fmt();
    if (presented > 0) {
      if (clearlyShort(declared - length, declared)) FStatedDuration = av_rescale_q(declared, tb, AVRational{1, 10000000});
    } else if (const std::int64_t fileLength = !FInputs->Timeline && end != AV_NOPTS_VALUE ? StatedFileLength(fmt, *FInputs) : 0;
               fileLength > 0) {
      const std::int64_t fileStart = fmt.start_time == AV_NOPTS_VALUE ? 0 : fmt.start_time;
      const std::int64_t statedEnd = av_rescale_q(fileStart + fileLength, AV_TIME_BASE_Q, tb);
      const std::int64_t stated = av_rescale_q(fileLength, AV_TIME_BASE_Q, tb);
      // Only where the pictures end clearly early is the rest of the file's data looked at.
      if (clearlyShort(statedEnd - end, stated)) {
        const std::int64_t dataEnd = DataEnd(*FInputs, av_rescale_q(end - 5 * second, tb, AV_TIME_BASE_Q));
        const std::int64_t readEnd = dataEnd == AV_NOPTS_VALUE ? end : std::max(end, av_rescale_q(dataEnd, AV_TIME_BASE_Q, tb));
        if (clearlyShort(statedEnd - readEnd, stated)) FStatedDuration = av_rescale_q(stated, tb, AVRational{1, 10000000});
      }
    }

    FDuration = av_rescale_q(length, tb, AVRational{1, 10000000});
    // Counted at the exact picture rate: in a coarse time base (Matroska's and WebM's
    // milliseconds) a picture's whole ticks are rounded, 17 for 16.7 at 60 frames a second, and
    // a count in them would lose the last second of every minute of pictures.
    const std::int64_t frames = av_rescale_q_rnd(length, tb, av_inv_q(rate), AV_ROUND_NEAR_INF);
    FFrameCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(frames, 1, std::numeric_limits<std::int32_t>::max()));
    FUnitsPerSecond = 10000000;
    FTimePerFrame = static_cast<std::int32_t>(av_rescale(10000000, rate.den, rate.num));
    FFrameRateNum = rate.num;
    FFrameRateDen = rate.den;
    FWidth = shownWidth;
    FHeight = shownHeight;
    FBytesPerPixel = 3;

    if (vouched) {
      // The first picture, as sequential reading from the start finds it.
      v->LastTime = AV_NOPTS_VALUE;
      v->HavePeek = true;
      v->PeekTime = v->TimeOf(v->Peek.F);
    } else {
      // Back to the start for sequential reading.
      v->Clear();
      v->Rewind();
    }
    FNextFrame = 0;

    FFrameBufferSize = kDibHeaderSize + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3 + kFrameBufferSlack;
    // Not cleared: every read writes what it hands out, and pages never written cost nothing.
    FFrameBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(FFrameBufferSize);
    FVideo = std::move(v);
    FLastError = 0;
    return true;
  } catch (const std::exception& e) {
    FVideo.reset();
    Fail(e);
  }
  return false;
}

bool TDirectShowSource::AddAudioStream(int) {
  try {
    if (!FInputs) throw EVideoSourceError(FFileName + ": no file is open");
    auto a = std::make_unique<TAudioDecoder>();
    if (!FVideo || !a->Join(FVideo->Src, *FInputs)) a->Open(*FInputs);
    if (FVideo) FVideo->KeepForSound = false;
    AVFormatContext* fmt = a->Fmt();
    // The stream list: a DVD source's navigation, video, audio by id, then sub-pictures, so that
    // entry 2 is the title's first audio stream; a file's streams in their order.
    FStreams.clear();
    FStreamIndex.clear();
    auto add = [&](int k) {
      FStreams.push_back(Describe(fmt->streams[k]));
      FStreamIndex.push_back(k);
    };
    if (FInputs->Dvd) {
      TSTREAM_INFO nav;
      nav.pmt.Kind = TStreamKind::Navigation;
      nav.pmt.StreamId = 0x1BF;
      nav.Name = "Navigation 0x1BF";
      FStreams.push_back(nav);
      FStreamIndex.push_back(-1);
      // (group, id, index): the first video stream, the audio streams, the sub-pictures.
      std::vector<std::array<int, 3>> order;
      bool video = false;
      for (unsigned k = 0; k < fmt->nb_streams; ++k) {
        const AVMediaType type = fmt->streams[k]->codecpar->codec_type;
        const int group = type == AVMEDIA_TYPE_VIDEO ? 0 : type == AVMEDIA_TYPE_AUDIO ? 1 : type == AVMEDIA_TYPE_SUBTITLE ? 2 : -1;
        if (group < 0 || (group == 0 && video)) continue;
        video |= group == 0;
        order.push_back({group, fmt->streams[k]->id, static_cast<int>(k)});
      }
      std::sort(order.begin(), order.end());
      for (const auto& o : order) add(o[2]);
    } else {
      for (unsigned k = 0; k < fmt->nb_streams; ++k) add(static_cast<int>(k));
    }
    FStreamCount = static_cast<std::int32_t>(FStreams.size());
    if (FVideo)
      for (std::size_t e = 0; e < FStreams.size(); ++e)
        if (FStreamIndex[e] == FVideo->Stream) FStreams[e].Flags |= AMSTREAMSELECTINFO_ENABLED;
    FAudio = std::move(a);
    return true;
  } catch (const std::exception& e) {
    FAudio.reset();
    Fail(e);
  }
  return false;
}

void TDirectShowSource::PrepareAudio() {
  if (!FVideo || !FAudio) throw EVideoSourceError(FLastErrorMessage.empty() ? FFileName + ": the source is not open" : FLastErrorMessage);
  TAudioDecoder& a = *FAudio;
  const std::string& name = FInputs->Name;
  AVFormatContext* fmt = a.Fmt();
  int idx = -1;
  if (FInputs->Dvd) {
    bool anyAudio = false;
    for (const TSTREAM_INFO& s : FStreams) anyAudio |= s.pmt.Kind == TStreamKind::Audio;
    if (anyAudio) {
      if (FAudioStream < 0 || FAudioStream >= FStreamCount || FStreams[FAudioStream].pmt.Kind != TStreamKind::Audio)
        throw EVideoSourceError(name + ": stream " + std::to_string(FAudioStream) + " is not an audio stream");
      idx = FStreamIndex[FAudioStream];
    }
  } else {
    idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, FVideo->Stream, nullptr, 0);
    if (idx == AVERROR_DECODER_NOT_FOUND) Raise(name, "no decoder for the audio", idx);
    if (idx < 0) idx = -1;  // no audio: silence
  }
  for (std::size_t e = 0; e < FStreams.size(); ++e)
    if (FStreams[e].pmt.Kind == TStreamKind::Audio) {
      if (FStreamIndex[e] == idx)
        FStreams[e].Flags |= AMSTREAMSELECTINFO_ENABLED;
      else
        FStreams[e].Flags &= ~AMSTREAMSELECTINFO_ENABLED;
    }

  // Whatever the source holds, it is read as 44,100 Hz 16-bit stereo.
  FSampleRate = kTargetRate;
  FStereo = true;
  F16Bit = true;
  FWaveFormat = TWaveFormatEx{WAVE_FORMAT_PCM, 2, kTargetRate, kTargetRate * 4, 4, 16, 0};
  FAudioPosition = -1;  // the first read aligns the audio with the first picture

  const AVStream* vs = FVideo->St();
  a.Origin = static_cast<double>(FVideo->Start) * av_q2d(vs->time_base);
  if (idx < 0) {
    a.UseStream(-1);
    FTotalSamples = av_rescale(FDuration, kTargetRate, 10000000);
    return;
  }
  a.UseStream(idx);
  AVStream* st = fmt->streams[idx];
  avcodec_free_context(&a.Dec);
  a.Dec = OpenDecoder(name, st);
  if (a.Dec->sample_rate <= 0) Raise(name, "the audio has no sample rate", AVERROR_INVALIDDATA);
  a.SetUpResampler(name, a.Dec->sample_rate, a.Dec->sample_fmt, a.Dec->ch_layout);
  double seconds = 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
  else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  FTotalSamples = std::llround(seconds * kTargetRate);
  // A stream whose clock starts anew reports the length of its first stretch only; its audio
  // runs along the pictures.
  if (FInputs->Timeline) FTotalSamples = std::max(FTotalSamples, av_rescale(FDuration, kTargetRate, 10000000));
}

bool TDirectShowSource::HasAudio() const { return FAudio && FAudio->Stream >= 0 && FAudio->Dec; }

std::int32_t TDirectShowSource::SampleFrameSize() const { return FramesToBytes(1); }

std::int32_t TDirectShowSource::FramesToBytes(std::int32_t n) const {
  if (FStereo) n *= 2;
  if (F16Bit) n *= 2;
  return n;
}

std::uint32_t TDirectShowSource::BytesToFrames(std::uint32_t n) const {
  if (FStereo) n >>= 1;
  if (F16Bit) n >>= 1;
  return n;
}

std::int64_t TDirectShowSource::ReadAudio(void* destination, std::int64_t position, std::int32_t count) {
  if (count <= 0) return 0;
  if (!FAudio || FSampleRate == 0) throw EVideoSourceError(FFileName + ": the audio is not prepared");
  auto* out = static_cast<std::int16_t*>(destination);
  const std::size_t want = static_cast<std::size_t>(count);
  if (!HasAudio()) {
    std::memset(out, 0, want * 4);
    FAudioPosition = std::max<std::int64_t>(position, 0) + count;
    return 0;
  }
  TAudioDecoder& a = *FAudio;
  if (position < 0) position = 0;
  if (position != FAudioPosition) {
    a.SeekSample(FInputs->Name, position);
    FAudioPosition = position;
  }
  std::size_t done = 0;
  while (done < want) {
    if (a.Available() == 0 && !a.Fill(FInputs->Name, nullptr)) break;
    const std::size_t n = std::min(want - done, a.Available());
    std::memcpy(out + done * 2, a.Fifo.data() + a.FifoPos, n * 4);
    a.FifoPos += n * 2;
    done += n;
  }
  if (done < want) std::memset(out + done * 2, 0, (want - done) * 4);
  FAudioPosition += count;
  return static_cast<std::int64_t>(done);
}

bool TDirectShowSource::ReadFrame(std::int32_t index, void* destination) { return ReadFrameAs(index, destination, false); }

bool TDirectShowSource::DecodeFrame(std::int32_t& index) {
  if (!FVideo) {
    Fail(E_UNEXPECTED, FLastErrorMessage.empty() ? FFileName + ": the source is not open" : FLastErrorMessage);
    return false;
  }
  TVideoDecoder& v = *FVideo;
  index = std::clamp(index, 0, FFrameCount - 1);
  const std::int64_t limit = v.Limit(index);
  int ret = 0;
  try {
    if (index != FNextFrame) {
      const std::int64_t target = v.Start + av_rescale_q(index, av_inv_q(v.Rate), v.St()->time_base);
      ret = v.Seek(target, limit);
    }
    if (ret >= 0) ret = v.Advance(limit);
  } catch (const std::exception& e) {  // the file could not be opened again to read from its start
    FNextFrame = -1;
    Fail(e);
    return false;
  }
  FNextFrame = index + 1;
  if (ret < 0) {
    FNextFrame = -1;  // the decoder's position is unknown: the next read seeks
    Fail(E_FAIL, FInputs->Name + ": frame " + std::to_string(index) + " cannot be read: " + AvError(ret));
    return false;
  }
  return true;
}

bool TDirectShowSource::ReadFrameAs(std::int32_t index, void* destination, bool planar) {
  return DecodeFrame(index) && ConvertDecoded(index, destination, planar);
}

bool TDirectShowSource::ConvertDecoded(std::int32_t index, void* destination, bool planar) {
  TVideoDecoder& v = *FVideo;
  if (!(planar ? v.ConvertPlanar(static_cast<std::uint8_t*>(destination)) : v.Convert(static_cast<std::uint8_t*>(destination)))) {
    FNextFrame = -1;
    Fail(E_FAIL, FInputs->Name + ": frame " + std::to_string(index) +
                     (planar ? " cannot be converted to a 4:2:0 picture" : " cannot be converted to 24-bit colour"));
    return false;
  }
  return true;
}

bool TDirectShowSource::ReadFrameDIB(std::int32_t index) {
  if (!FFrameBuffer) return ReadFrame(index, nullptr);
  TBitmapInfoHeader h{};
  h.biSize = kDibHeaderSize;
  h.biWidth = FWidth;
  h.biHeight = FHeight;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biSizeImage = static_cast<std::uint32_t>(FWidth) * static_cast<std::uint32_t>(FHeight) * 3;
  SetPixelShape(h, FPixelWidth, FPixelHeight);
  std::memcpy(FFrameBuffer.get(), &h, sizeof h);
  return ReadFrame(index, FFrameBuffer.get() + kDibHeaderSize);
}

bool TDirectShowSource::ReadFramePlanarDIB(std::int32_t index) {
  if (!FFrameBuffer) return ReadFrameAs(index, nullptr, true);
  return ReadFramePlanarDIB(index, FFrameBuffer.get());
}

std::size_t TDirectShowSource::PlanarFrameBytes() const {
  const std::size_t chroma = static_cast<std::size_t>((FWidth + 1) / 2) * static_cast<std::size_t>((FHeight + 1) / 2);
  return kDibHeaderSize + static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight) + 2 * chroma;
}

namespace {

// The header of a planar frame of width x height: the planes behind it, or their references; the
// pixels' shape as in every frame.
void WritePlanarHeader(std::uint8_t* destination, std::int32_t width, std::int32_t height, bool referenced,
                       std::int32_t pixelWidth, std::int32_t pixelHeight) {
  const std::uint32_t chroma = static_cast<std::uint32_t>((width + 1) / 2) * static_cast<std::uint32_t>((height + 1) / 2);
  TBitmapInfoHeader h{};
  h.biSize = kDibHeaderSize;
  h.biWidth = width;
  h.biHeight = -height;  // top row first
  h.biPlanes = 1;
  h.biBitCount = 12;
  h.biCompression = referenced ? kPlanarReferenceCompression : kPlanarFrameCompression;
  h.biSizeImage = referenced ? static_cast<std::uint32_t>(sizeof(TPlaneReferences))
                             : static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) + 2 * chroma;
  SetPixelShape(h, pixelWidth, pixelHeight);
  std::memcpy(destination, &h, sizeof h);
}

}  // namespace

bool TDirectShowSource::ReadFramePlanarDIB(std::int32_t index, std::uint8_t* destination) {
  if (!destination) return ReadFrameAs(index, nullptr, true);
  WritePlanarHeader(destination, FWidth, FHeight, false, FPixelWidth, FPixelHeight);
  return ReadFrameAs(index, destination + kDibHeaderSize, true);
}

bool TDirectShowSource::ReadFramePlanarReference(std::int32_t index) {
  if (!FFrameBuffer) return ReadFrameAs(index, nullptr, true);
  if (!DecodeFrame(index)) return false;
  TPlaneReferences planes{};
  if (!FVideo->PlanesAsShown(planes)) {
    WritePlanarHeader(FFrameBuffer.get(), FWidth, FHeight, false, FPixelWidth, FPixelHeight);
    return ConvertDecoded(index, FFrameBuffer.get() + kDibHeaderSize, true);
  }
  WritePlanarHeader(FFrameBuffer.get(), FWidth, FHeight, true, FPixelWidth, FPixelHeight);
  std::memcpy(FFrameBuffer.get() + kDibHeaderSize, &planes, sizeof planes);
  return true;
}

std::shared_ptr<const std::uint8_t> TDirectShowSource::ReadFramePlanarKept(std::int32_t index) {
  // The header and the references, with a reference of their own to the decoder's picture: the
  // decoder puts its next pictures elsewhere while this one is kept.
  struct TKept {
    std::vector<std::uint8_t> Bytes;
    AVFrame* Picture = nullptr;
    ~TKept() { av_frame_free(&Picture); }
  };
  if (!DecodeFrame(index)) return nullptr;
  auto kept = std::make_shared<TKept>();
  TPlaneReferences planes{};
  const AVFrame* shown = FVideo->PlanesAsShown(planes);
  if (shown && (kept->Picture = av_frame_clone(shown)) != nullptr) {
    for (int i = 0; i < 3; ++i) planes.Plane[i] = kept->Picture->data[i];
    kept->Bytes.resize(kDibHeaderSize + sizeof planes);
    WritePlanarHeader(kept->Bytes.data(), FWidth, FHeight, true, FPixelWidth, FPixelHeight);
    std::memcpy(kept->Bytes.data() + kDibHeaderSize, &planes, sizeof planes);
  } else {
    kept->Bytes.resize(PlanarFrameBytes());
    WritePlanarHeader(kept->Bytes.data(), FWidth, FHeight, false, FPixelWidth, FPixelHeight);
    if (!ConvertDecoded(index, kept->Bytes.data() + kDibHeaderSize, true)) return nullptr;
  }
  return std::shared_ptr<const std::uint8_t>(kept, kept->Bytes.data());
}

void TDirectShowSource::GetStreamInfo(std::int32_t index, TSTREAM_INFO& info) const {
  if (index < 0 || index >= static_cast<std::int32_t>(FStreams.size())) return;
  info = FStreams[static_cast<std::size_t>(index)];
}

std::unique_ptr<TDirectShowSource> OpenVideoSource(const std::string& fileName) {
  const bool vob = EndsWithNoCase(fileName, ".VOB");
  const bool ifo = EndsWithNoCase(fileName, ".IFO");
  auto source = std::make_unique<TDirectShowSource>(vob || ifo);
  std::int32_t result;
  if (ifo) {
    source->FileList() = {fileName};
    result = source->OpenDvdStreams();
  } else {
    result = source->OpenFile(fileName);
  }
  if (result != 0) throw EVideoSourceError(source->LastErrorMessage());
  if (vob || ifo) source->SetAudioStream(2);
  source->PrepareAudio();
  return source;
}
