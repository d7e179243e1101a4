#include "authoring/core/CheckFiles.h"

#include "platform/video/Dxshow.h"

#include "authoring/core/VerifyLog.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>
#include <vector>

namespace orv::authoring {

namespace {

// The tests look at most this far past a tested position; a block is read with this much more
// so that every tested position has its bytes, and never beyond what was read.
constexpr std::int64_t kLookAhead = 32;

const QString kCannotCheck = QStringLiteral("The file could not be checked.");

bool IsCode(const std::uint8_t* p, std::uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

// Reads up to `size` bytes at `offset`; -1 when the seek fails.
std::int64_t ReadAt(QFile& f, std::int64_t offset, std::uint8_t* buffer, std::int64_t size) {
  if (!f.seek(offset)) return -1;
  std::int64_t got = 0;
  while (got < size) {
    const qint64 n = f.read(reinterpret_cast<char*>(buffer) + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The forward scan: calls test(buffer, p, available) for every position of every block until it
// answers true; the file offset of that position, -2 when none answered, -1 on a seek failure.
template <typename Test>
std::int64_t ForwardScan(TMpegFile& f, Test test) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kScanBlock + kLookAhead));
  for (std::int64_t k = 0; k <= f.Blocks; ++k) {
    const std::int64_t got = ReadAt(*f.File, k * kScanStep, buffer.data(), kScanBlock + kLookAhead);
    if (got < 0) {
      VerifyLog().Add(kCannotCheck);
      return -1;
    }
    if (got < 4) continue;
    // Positions up to the block's last 4 bytes (the next block starts there), each tested with
    // the bytes that follow it in the file, as far as they were read.
    const std::int64_t last = std::min<std::int64_t>(got, kScanBlock) - 4;
    const std::uint8_t* b = buffer.data();
    for (std::int64_t p = 0; p <= last; ++p) {
      // Every test starts with 00 00 01.
      if (b[p] != 0) {
        const void* z = std::memchr(b + p, 0, static_cast<std::size_t>(last - p + 1));
        if (!z) break;
        p = static_cast<const std::uint8_t*>(z) - b;
      }
      if (b[p + 1] != 0 || b[p + 2] != 1) continue;
      if (test(b + p, got - p)) return k * kScanStep + p;
    }
  }
  return -2;
}

struct TSystemHeader {
  std::uint32_t RateBound = 0;
  int AudioBound = 0;
  bool Fixed = false, Csps = false, AudioLock = false, VideoLock = false;
  int VideoBound = 0;
  std::uint8_t FirstStream = 0;
};

TSystemHeader ReadSystemHeader(const std::uint8_t* h) {
  TSystemHeader s;
  s.RateBound = ((std::uint32_t(h[6]) & 0x7F) << 15 | std::uint32_t(h[7]) << 7 | std::uint32_t(h[8]) >> 1);
  s.AudioBound = h[9] >> 2;
  s.Fixed = h[9] & 2;
  s.Csps = h[9] & 1;
  s.AudioLock = h[10] & 0x80;
  s.VideoLock = h[10] & 0x40;
  s.VideoBound = h[10] & 0x1F;
  s.FirstStream = h[12];
  return s;
}

// Finds a system header in shape A (pack header of packSize bytes, then the system header) or B
// (the system header alone), byte 11 0xFF; the offset of the match and of its system header.
std::int64_t FindSystemHeader(TMpegFile& f, std::int64_t packSize, TSystemHeader& header, std::int64_t& systemAt) {
  const std::int64_t at = ForwardScan(f, [&](const std::uint8_t* p, std::int64_t avail) {
    if (avail >= packSize + 13 && IsCode(p, 0xBA) && IsCode(p + packSize, 0xBB) && p[packSize + 11] == 0xFF) {
      header = ReadSystemHeader(p + packSize);
      systemAt = packSize;
      return true;
    }
    if (avail >= 13 && IsCode(p, 0xBB) && p[11] == 0xFF) {
      header = ReadSystemHeader(p);
      systemAt = 0;
      return true;
    }
    return false;
  });
  return at;
}

}  // namespace

TMpegFile::TMpegFile(QFile& f) : File(&f), Blocks(f.size() / kScanStep) {}

std::int64_t CheckSystemHeader(TMpegFile& f, TMpegRange& range, bool* found) {
  TSystemHeader h;
  std::int64_t systemAt = 0;
  const std::int64_t at = FindSystemHeader(f, 12, h, systemAt);
  if (found) *found = at >= 0;
  if (at == -1) return -1;
  if (at == -2) return 0;
  bool ok = true;
  if (h.RateBound != 3528) {
    VerifyLog().Add(QStringLiteral("Invalid Rate_Bound ") + QString::number(h.RateBound));
    ok = false;
  }
  if (h.Fixed || !h.Csps) {
    VerifyLog().Add(QStringLiteral("Invalid fixed_flag or CSPS_flag"));
    ok = false;
  }
  if (!h.AudioLock || !h.VideoLock) {
    VerifyLog().Add(QStringLiteral("Invalid System_audio_lock_flag or System_video_lock_flag"));
    ok = false;
  }
  const bool bounds = (h.FirstStream == 0xC0 && h.AudioBound == 1 && h.VideoBound == 0) ||
                      (h.FirstStream == 0xE0 && h.AudioBound == 0 && h.VideoBound == 1);
  if (!bounds) {
    VerifyLog().Add(QStringLiteral("Invalid Audio and Video_Bound"));
    ok = false;
  }
  if (!ok) return -1;
  range.MpegStart = at;
  return at;
}

std::int64_t CheckSvcdSystemHeader(TMpegFile& f, TMpegRange& range, bool* found) {
  TSystemHeader h;
  std::int64_t systemAt = 0;
  const std::int64_t at = FindSystemHeader(f, 14, h, systemAt);
  if (found) *found = at >= 0;
  if (at == -1) return -1;
  if (at == -2) return 0;
  bool ok = true;
  if (h.RateBound > 6972) {
    VerifyLog().Add(QStringLiteral("Invalid Rate_Bound ") + QString::number(h.RateBound));
    ok = false;
  }
  if (!h.AudioLock || !h.VideoLock) {
    VerifyLog().Add(QStringLiteral("Invalid System_audio_lock_flag or System_video_lock_flag"));
    ok = false;
  }
  if ((h.FirstStream == 0xC0 || h.FirstStream == 0xE0) && !(h.VideoBound == 1 && h.AudioBound <= 32)) {
    VerifyLog().Add(QStringLiteral("Invalid Audio and Video_Bound"));
    ok = false;
  }
  if (!ok) return -1;
  range.MpegStart = at;
  return at;
}

namespace {

QString AspectText(int a) {
  static const char* const texts[16] = {" forbidden value", "1.0000", "0.6735", "0.7031", "0.7615", "0.8055",
                                        "0.8437", "0.8935", "", "0.9815", "1.0255", "1.0695", "",
                                        "1.1575", "1.2015", " reserved"};
  return QString::fromLatin1(texts[a & 15]);
}

QString RateText(int r) {
  switch (r) {
    case 0: return QStringLiteral(" forbidden value");
    case 2: return QStringLiteral("24 Hz");
    case 5: return QStringLiteral("30 Hz");
    case 6: return QStringLiteral("50 Hz");
    case 7: return QStringLiteral("59.94 Hz");
    case 8: return QStringLiteral("60 Hz");
    default: return r >= 9 ? QStringLiteral(" reserved") : QString();
  }
}

struct TSequence {
  int Width = 0, Height = 0, Aspect = 0, Rate = 0;
  std::uint32_t BitRate = 0;
};

// A sequence header's values from its 11 bytes (start code, sizes, aspect and rate, bit rate).
TSequence ReadSequence(const std::uint8_t* p) {
  TSequence s;
  s.Width = (p[4] << 4) | (p[5] >> 4);
  s.Height = ((p[5] & 0x0F) << 8) | p[6];
  s.Aspect = p[7] >> 4;
  s.Rate = p[7] & 0x0F;
  s.BitRate = (std::uint32_t(p[8]) << 10) | (std::uint32_t(p[9]) << 2) | (std::uint32_t(p[10]) >> 6);
  return s;
}

// The file read through one block-sized window that moves where it is asked for.
class TWindowedFile {
 public:
  explicit TWindowedFile(QFile& f) : FFile(f), FSize(f.size()), FBuffer(static_cast<std::size_t>(kScanBlock)) {}
  std::int64_t Size() const { return FSize; }
  bool Failed() const { return FFailed; }
  // The n bytes at offset (n at most a block), or null when the file ends before them or cannot
  // be read.
  const std::uint8_t* At(std::int64_t offset, std::int64_t n) {
    if (offset < 0 || n > kScanBlock || offset + n > FSize) return nullptr;
    if (offset < FStart || offset + n > FStart + FLength) {
      const std::int64_t got = ReadAt(FFile, offset, FBuffer.data(), std::min(kScanBlock, FSize - offset));
      if (got < 0) FFailed = true;
      FStart = offset;
      FLength = std::max<std::int64_t>(got, 0);
      if (offset + n > FStart + FLength) return nullptr;
    }
    return FBuffer.data() + (offset - FStart);
  }
  // The offset of the next 00 00 01 at or after offset, -1 when there is none.
  std::int64_t NextPrefix(std::int64_t offset) {
    while (offset + 3 <= FSize) {
      const std::int64_t n = std::min(kScanBlock, FSize - offset);
      const std::uint8_t* b = At(offset, n);
      if (!b) return -1;
      for (std::int64_t p = 0; p + 3 <= n; ++p) {
        if (b[p] != 0) {
          const void* z = std::memchr(b + p, 0, static_cast<std::size_t>(n - p));
          if (!z) break;
          p = static_cast<const std::uint8_t*>(z) - b;
          if (p + 3 > n) break;
        }
        if (b[p + 1] == 0 && b[p + 2] == 1) return offset + p;
      }
      // The last two bytes may start a prefix that the next window holds whole.
      offset += std::max<std::int64_t>(n - 2, 1);
    }
    return -1;
  }

 private:
  QFile& FFile;
  std::int64_t FSize;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FStart = 0, FLength = 0;
  bool FFailed = false;
};

// Finds the sequence headers in the bytes of a video elementary stream handed over piece by
// piece, wherever the pieces end: a header may begin in one packet and go on in the next.
class TSequenceFinder {
 public:
  // Called with each whole header and the file offset of its start code; true stops the search.
  using THandler = std::function<bool(const TSequence&, std::int64_t)>;
  explicit TSequenceFinder(THandler handler) : FHandler(std::move(handler)) {}
  bool Stopped() const { return FStopped; }
  std::int64_t StoppedAt() const { return FStoppedAt; }

  // Bytes of the stream that lie in the file from offset on.
  void Feed(const std::uint8_t* b, std::int64_t n, std::int64_t offset) {
    for (std::int64_t i = 0; i < n && !FStopped; ++i) {
      const std::uint8_t c = b[i];
      if (FCaptured > 0) {
        FHeader[FCaptured++] = c;
        if (FCaptured == 11) {
          FCaptured = 0;
          if (FHandler(ReadSequence(FHeader), FHeaderAt)) {
            FStopped = true;
            FStoppedAt = FHeaderAt;
          }
        }
        continue;
      }
      if (FAfterPrefix) {
        FAfterPrefix = false;
        if (c == 0xB3) {
          FHeader[0] = 0;
          FHeader[1] = 0;
          FHeader[2] = 1;
          FHeader[3] = 0xB3;
          FCaptured = 4;
          FHeaderAt = FPrefixAt;
          FZeros = 0;
          continue;
        }
      }
      if (c == 0) {
        FZeroAt[0] = FZeroAt[1];
        FZeroAt[1] = offset + i;
        ++FZeros;
        continue;
      }
      if (c == 1 && FZeros >= 2) {
        FAfterPrefix = true;
        FPrefixAt = FZeroAt[0];
      }
      FZeros = 0;
      // Up to the next zero byte nothing can start.
      const void* z = std::memchr(b + i + 1, 0, static_cast<std::size_t>(n - i - 1));
      if (!FAfterPrefix) i = z ? static_cast<const std::uint8_t*>(z) - b - 1 : n - 1;
    }
  }

 private:
  THandler FHandler;
  std::uint8_t FHeader[11] = {};
  int FCaptured = 0;
  std::int64_t FHeaderAt = 0;
  int FZeros = 0;
  std::int64_t FZeroAt[2] = {0, 0};
  bool FAfterPrefix = false;
  std::int64_t FPrefixAt = 0;
  bool FStopped = false;
  std::int64_t FStoppedAt = 0;
};

// Where the payload of a packet of a video stream starts: after an MPEG-2 PES header, or after an
// MPEG-1 packet's stuffing, buffer size and time stamps. -1 when the header cannot be read.
std::int64_t PacketPayload(TWindowedFile& w, std::int64_t packet, std::int64_t end) {
  std::int64_t at = packet + 6;
  const std::uint8_t* b = w.At(at, 3);
  if (!b) return -1;
  if ((b[0] & 0xC0) == 0x80) return at + 3 + b[2];
  for (int stuffing = 0; stuffing <= 16; ++stuffing, ++at) {
    b = w.At(at, 1);
    if (!b) return -1;
    if (b[0] != 0xFF) break;
  }
  b = w.At(at, 1);
  if (!b) return -1;
  if ((b[0] & 0xC0) == 0x40) at += 2;
  b = w.At(at, 1);
  if (!b || at >= end) return -1;
  if ((b[0] & 0xF0) == 0x20) return at + 5;
  if ((b[0] & 0xF0) == 0x30) return at + 10;
  if (b[0] == 0x0F) return at + 1;
  return -1;
}

// Walks the video elementary stream of the file through the finder: in a system or program
// stream the payload of the packets of its first video stream, read across pack and packet
// borders; a file whose first start code is no pack header is read as an elementary stream
// itself. The offset where the finder stopped, -2 when it never did, -1 when the file cannot be
// read.
std::int64_t WalkVideoStream(TMpegFile& f, TSequenceFinder& finder) {
  TWindowedFile w(*f.File);
  const std::int64_t size = w.Size();
  const std::int64_t first = w.NextPrefix(0);
  const std::uint8_t* code = first >= 0 ? w.At(first, 4) : nullptr;
  if (!code || code[3] != 0xBA) {
    for (std::int64_t at = 0; at < size && !finder.Stopped(); at += kScanBlock) {
      const std::int64_t n = std::min(kScanBlock, size - at);
      const std::uint8_t* b = w.At(at, n);
      if (!b) break;
      finder.Feed(b, n, at);
    }
  } else {
    std::uint8_t video = 0;
    for (std::int64_t at = first; at >= 0 && !finder.Stopped(); at = w.NextPrefix(at)) {
      const std::uint8_t* h = w.At(at, 4);
      if (!h) break;
      const std::uint8_t id = h[3];
      if (id == 0xBA) {
        const std::uint8_t* p = w.At(at, 14);
        if (p && (p[4] & 0xC0) == 0x40) at += 14 + (p[13] & 7);
        else if (p && (p[4] & 0xF0) == 0x20) at += 12;
        else ++at;  // no pack header after all: search on
        continue;
      }
      if (id < 0xBB) {
        // The end code, or a start code outside any packet (damage): search on behind it.
        at += id == 0xB9 ? 4 : 1;
        continue;
      }
      const std::uint8_t* p = w.At(at, 6);
      if (!p) break;
      const std::int64_t end = at + 6 + ((std::int64_t(p[4]) << 8) | p[5]);
      if (id >= 0xE0 && id <= 0xEF && (video == 0 || id == video)) {
        video = id;
        // A packet the file cuts short gives what it has.
        const std::int64_t stop = std::min(end, size);
        for (std::int64_t from = PacketPayload(w, at, stop); from >= 0 && from < stop && !finder.Stopped();) {
          const std::int64_t n = std::min(kScanBlock, stop - from);
          const std::uint8_t* b = w.At(from, n);
          if (!b) break;
          finder.Feed(b, n, from);
          from += n;
        }
      }
      at = end;
    }
  }
  if (w.Failed()) {
    VerifyLog().Add(kCannotCheck);
    return -1;
  }
  return finder.Stopped() ? finder.StoppedAt() : -2;
}

std::int64_t FindSequence(TMpegFile& f, TSequence& s) {
  TSequenceFinder finder([&](const TSequence& found, std::int64_t) {
    s = found;
    return true;
  });
  return WalkVideoStream(f, finder);
}

}  // namespace

namespace {

// A stream repeats its sequence header (every group of pictures); a first header that differs
// from those after it is damaged, and what it says (the picture size, the rate and with it the
// video standard) cannot be trusted. Compares the first with the next ones, up to a few.
bool LaterSequenceHeaderDiffers(TMpegFile& f, const TSequence& first, TSequence& later) {
  constexpr int kCompared = 8;
  int seen = 0;
  bool differs = false;
  TSequenceFinder finder([&](const TSequence& s, std::int64_t) {
    if (++seen == 1) return false;  // the first one itself
    if (s.Width != first.Width || s.Height != first.Height || s.Rate != first.Rate || s.Aspect != first.Aspect) {
      later = s;
      differs = true;
      return true;
    }
    return seen > kCompared;
  });
  WalkVideoStream(f, finder);
  return differs;
}

QString SequenceText(const TSequence& s) {
  const QString rate = RateText(s.Rate);
  return QStringLiteral("%1x%2, picture rate %3").arg(s.Width).arg(s.Height)
      .arg(rate.isEmpty() ? (s.Rate == 1 ? QStringLiteral("23.976 Hz") : s.Rate == 3 ? QStringLiteral("25 Hz")
                                                          : s.Rate == 4 ? QStringLiteral("29.97 Hz") : QString::number(s.Rate))
                          : rate.trimmed());
}

}  // namespace

std::int64_t DescribeSequenceHeader(TMpegFile& f) {
  TSequence s;
  const std::int64_t at = FindSequence(f, s);
  if (at < 0) return -1;
  const bool rateOk = s.BitRate <= 2880 || s.BitRate == 0x3FFFF;
  const bool formatOk = (s.Width == 352 && s.Height == 240 && (s.Rate == 4 || s.Rate == 1)) ||
                        (s.Width == 352 && s.Height == 288 && s.Rate == 3);
  if (formatOk && rateOk) return at;
  TVerifyLog& log = VerifyLog();
  log.Add(QString());
  if (s.Width != 352) log.Add(QStringLiteral("Horizontal size  : ") + QString::number(s.Width));
  if (s.Height != 240 && s.Height != 288) log.Add(QStringLiteral("Vertical size    : ") + QString::number(s.Height));
  if (s.Aspect != 8 && s.Aspect != 12) log.Add(QStringLiteral("Pel Aspect Ratio : ") + AspectText(s.Aspect));
  if (s.Rate != 1 && s.Rate != 3 && s.Rate != 4) log.Add(QStringLiteral("Picture rate     : ") + RateText(s.Rate));
  if (!rateOk) log.Add(QStringLiteral("Bitrate          : ") + QString::number(s.BitRate));
  return at;
}

std::int64_t FindMpegEnd(TMpegFile& f, TMpegRange& range) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kScanBlock));
  const std::int64_t size = f.File->size();
  for (std::int64_t k = size / kScanBlock; k >= 0; --k) {
    const std::int64_t got = ReadAt(*f.File, k * kScanBlock, buffer.data(), kScanBlock);
    if (got < 0) {
      VerifyLog().Add(kCannotCheck);
      return -1;
    }
    if (got < 4) continue;
    // A packet's length field follows its start code; a code in the block's last 5 bytes has it
    // in the next block, which was read already.
    for (std::int64_t p = got - 4; p >= 0; --p) {
      const std::uint8_t* b = buffer.data() + p;
      if (!(IsCode(b, 0xC0) || IsCode(b, 0xE0))) continue;
      std::uint8_t len[2];
      if (p + 6 <= got) {
        len[0] = b[4];
        len[1] = b[5];
      } else if (ReadAt(*f.File, k * kScanBlock + p + 4, len, 2) != 2) {
        continue;  // cut off before its length: not a whole packet
      }
      // The end of the packet: its 6-byte header and the length that follows it.
      const std::int64_t end = k * kScanBlock + p + 6 + ((std::int64_t(len[0]) << 8) | len[1]);
      if (end > size) continue;  // a packet the file cuts short does not end the data
      range.MpegEnd = end;
      return end;
    }
  }
  return -1;
}

namespace {
// The stream's kind by its first pack: a pack header followed packSize bytes later by a system
// header, a sequence header or a video or audio packet. The scan ends at the first pack of either
// kind, so a stream of the other kind is not read to its end.
bool PackFollowedBy(TMpegFile& f, std::int64_t packSize) {
  bool matches = false;
  ForwardScan(f, [&](const std::uint8_t* p, std::int64_t avail) {
    if (avail < 18 || !IsCode(p, 0xBA)) return false;
    // An MPEG-2 pack header starts its fifth byte with the bits 01, an MPEG-1 one with 0010.
    const bool mpeg2 = (p[4] & 0xC0) == 0x40;
    const bool mpeg1 = (p[4] & 0xF0) == 0x20;
    if (!mpeg1 && !mpeg2) return false;
    const std::int64_t size = mpeg2 ? 14 : 12;
    if (avail < size + 4) return false;
    const std::uint8_t* n = p + size;
    if (!(n[0] == 0 && n[1] == 0 && n[2] == 1 && (n[3] == 0xBB || n[3] == 0xB3 || n[3] == 0xE0 || n[3] == 0xC0)))
      return false;
    matches = size == packSize;
    return true;
  });
  return matches;
}
}  // namespace

bool IsMpeg2ProgramStream(TMpegFile& f) { return PackFollowedBy(f, 14); }
bool IsMpeg1SystemStream(TMpegFile& f) { return PackFollowedBy(f, 12); }

TMediaCheck CheckMedia(const QString& path, int workMode) {
  TMediaCheck c;
  TVerifyLog& log = VerifyLog();
  if (!QFileInfo(path).isFile()) return c;
  if (workMode == 3) {
    c.Verdict = TMediaVerdict::Ready;
    return c;
  }
  log.Ignore = true;
  log.Caption = QStringLiteral("Error while adding the file to the project");
  if (workMode < 0 || workMode > 4) return c;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    log.Add(QString());
    log.Add(QStringLiteral("Could not open file ") + path);
    return c;
  }
  TMpegFile f(file);
  c.Mpeg2 = IsMpeg2ProgramStream(f);
  const bool mpeg1 = !c.Mpeg2 && IsMpeg1SystemStream(f);
  if (!c.Mpeg2 && !mpeg1) {
    // Not an MPEG system stream: only a decoding source could read it.
    log.Add(QString());
    log.Add(path + QStringLiteral(" is no MPEG system or program stream."));
    c.Verdict = TMediaVerdict::NeedsConversion;
    return c;
  }
  const qsizetype before = log.Lines.size();
  const bool svcd = workMode == 2 && c.Mpeg2;
  bool found = false;
  const std::int64_t header = svcd ? CheckSvcdSystemHeader(f, c.Range, &found) : CheckSystemHeader(f, c.Range, &found);
  TSequence seq;
  c.HasSequence = FindSequence(f, seq) >= 0;
  c.Pal = c.HasSequence && seq.Rate == 3;
  const std::int64_t described = DescribeSequenceHeader(f);
  TSequence later;
  const bool damagedFirst = c.HasSequence && LaterSequenceHeaderDiffers(f, seq, later);
  if (damagedFirst) {
    log.Add(QStringLiteral("The first sequence header (%1) differs from the next one (%2): it is damaged.")
                .arg(SequenceText(seq), SequenceText(later)));
    c.Pal = later.Rate == 3;
  }
  const std::int64_t end = FindMpegEnd(f, c.Range);
  if (header >= 0 && !found) log.Add(QStringLiteral("No system header found."));
  if (described < 0) log.Add(QStringLiteral("No sequence header found."));
  if (end < 0) log.Add(QStringLiteral("No audio or video packet found."));
  c.Verdict = TMediaVerdict::NeedsConversion;
  // A DVD takes program streams as its own muxers make them: the Video CD's system header rules
  // are only told there.
  const bool dvdStream = workMode == 4 && c.Mpeg2 && described >= 0 && end > c.Range.MpegStart;
  if ((header >= 0 && found && described >= 0 && end > c.Range.MpegStart) || dvdStream) {
    // A Super Video CD takes MPEG-2 program streams, a Video CD MPEG-1 system streams, a DVD either.
    const bool kindFits = workMode == 2 ? c.Mpeg2 : (workMode == 4 ? true : !c.Mpeg2);
    if (kindFits && !damagedFirst) c.Verdict = TMediaVerdict::Ready;
    // A damaged stream of the right kind has its own line above.
    else if (!kindFits) log.Add(c.Mpeg2 ? QStringLiteral("An MPEG-2 stream does not fit a Video CD.")
                                        : QStringLiteral("An MPEG-1 stream does not fit a Super Video CD."));
  }
  // Without a sequence header or a packet there is no MPEG data at all.
  if (end < 0 || described < 0) c.Verdict = TMediaVerdict::Refused;
  if (log.Lines.size() > before) {
    log.Lines.insert(before, path);
    log.Lines.insert(before, QString());
  }
  return c;
}

}  // namespace orv::authoring

namespace {
// Opens the file as the conversion will (".VOB" a DVD file, ".IFO" its title set) and makes its
// sound readable; the reason it cannot goes to the verification log.
bool CanDecode(const QString& path) {
  try {
    OpenVideoSource(path.toStdString());
    return true;
  } catch (const std::exception& e) {
    VerifyLog().Add(QStringLiteral("The file cannot be decoded: ") + QString::fromUtf8(e.what()));
    return false;
  }
}
}  // namespace

QStringList ConvertibleVideoPatterns() {
  return {QStringLiteral("*.MP4"), QStringLiteral("*.M4V"), QStringLiteral("*.MKV"), QStringLiteral("*.WEBM"),
          QStringLiteral("*.WMV"), QStringLiteral("*.ASF"), QStringLiteral("*.FLV"), QStringLiteral("*.TS"),
          QStringLiteral("*.MTS"), QStringLiteral("*.M2TS"), QStringLiteral("*.3GP"), QStringLiteral("*.OGV"),
          QStringLiteral("*.DV"), QStringLiteral("*.M2V"), QStringLiteral("*.DIVX")};
}

bool CheckMediaFile(const QString& path, int workMode, orv::authoring::TMediaInfo* info) {
  using namespace orv::authoring;
  const TMediaCheck c = CheckMedia(path, workMode);
  if (info) {
    info->Range = c.Range;
    info->Pal = c.Pal;
    info->Ready = c.Verdict == TMediaVerdict::Ready;
  }
  if (c.Verdict == TMediaVerdict::Ready) return true;
  // A file that needs a conversion joins when the decoding source can read it.
  return c.Verdict == TMediaVerdict::NeedsConversion && CanDecode(path);
}

namespace orv::authoring {

namespace {

// The system clock of a pack header (MPEG-1 or MPEG-2) in 90 kHz units.
bool PackClock(const std::uint8_t* p, std::int64_t avail, std::int64_t& clock) {
  if (avail < 10 || !IsCode(p, 0xBA)) return false;
  std::uint64_t v = 0;
  if ((p[4] & 0xC0) == 0x40) {
    v = (std::uint64_t(p[4] & 0x38) << 27) | (std::uint64_t(p[4] & 0x03) << 28) | (std::uint64_t(p[5]) << 20) |
        (std::uint64_t(p[6] & 0xF8) << 12) | (std::uint64_t(p[6] & 0x03) << 13) | (std::uint64_t(p[7]) << 5) |
        (std::uint64_t(p[8]) >> 3);
  } else if ((p[4] & 0xF0) == 0x20) {
    v = (std::uint64_t(p[4] & 0x0E) << 29) | (std::uint64_t(p[5]) << 22) | (std::uint64_t(p[6] & 0xFE) << 14) |
        (std::uint64_t(p[7]) << 7) | (std::uint64_t(p[8]) >> 1);
  } else {
    return false;
  }
  clock = static_cast<std::int64_t>(v);
  return true;
}

// The presentation time stamp of the video packet whose start code is at P (0x000001E0 to EF),
// in 90 kHz units: an MPEG-2 PES header's, or an MPEG-1 packet's behind its stuffing and buffer
// size. False when the packet carries none, or its header does not read as one (the marker bits
// of a time stamp are all set).
bool VideoPacketPts(const std::uint8_t* p, std::int64_t avail, std::int64_t& pts) {
  if (avail < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[3] & 0xF0) != 0xE0) return false;
  std::int64_t at = 6;
  if ((p[6] & 0xC0) == 0x80) {
    if ((p[7] & 0x80) == 0) return false;
    at = 9;
  } else {
    while (at < 6 + 16 && at < avail && p[at] == 0xFF) ++at;
    if (at < avail && (p[at] & 0xC0) == 0x40) at += 2;
  }
  if (at + 5 > avail) return false;
  const std::uint8_t* t = p + at;
  if ((t[0] & 0xE0) != 0x20 || (t[0] & 1) == 0 || (t[2] & 1) == 0 || (t[4] & 1) == 0) return false;
  pts = (std::int64_t(t[0] & 0x0E) << 29) | (std::int64_t(t[1]) << 22) | (std::int64_t(t[2] & 0xFE) << 14) |
        (std::int64_t(t[3]) << 7) | (t[4] >> 1);
  return true;
}

}  // namespace

std::vector<TGroupStart> FindGroupStarts(const QString& path, std::int64_t start, std::int64_t end) {
  std::vector<TGroupStart> groups;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return groups;
  end = std::min<std::int64_t>(end, f.size());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kScanBlock + 8));
  // A time code counts the pictures of its second at the stream's whole picture rate (30 for
  // 29.97, as its sequence header gives it).
  static constexpr int kTimeCodeRates[16] = {25, 24, 24, 25, 30, 30, 50, 60, 60, 25, 25, 25, 25, 25, 25, 25};
  int rate = 25;
  for (std::int64_t at = start; at < end; at += kScanBlock) {
    const std::int64_t got = ReadAt(f, at, buffer.data(), std::min<std::int64_t>(kScanBlock + 8, end - at));
    if (got < 8) break;
    const std::int64_t last = std::min<std::int64_t>(got - 8, kScanBlock - 1);
    for (std::int64_t p = 0; p <= last; ++p) {
      const std::uint8_t* b = buffer.data() + p;
      if (IsCode(b, 0xB3)) rate = kTimeCodeRates[b[7] & 0x0F];
      if (!IsCode(b, 0xB8)) continue;
      // time_code: drop flag, hours (5), minutes (6), marker, seconds (6), pictures (6).
      const std::uint32_t tc = (std::uint32_t(b[4]) << 17) | (std::uint32_t(b[5]) << 9) | (std::uint32_t(b[6]) << 1) | (b[7] >> 7);
      const int hours = (tc >> 19) & 0x1F, minutes = (tc >> 13) & 0x3F, seconds = (tc >> 6) & 0x3F;
      groups.push_back({at + p, hours * 3600.0 + minutes * 60.0 + seconds + double(tc & 0x3F) / rate});
    }
  }
  return groups;
}

double StreamSeconds(const QString& path, std::int64_t start, std::int64_t end) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  end = std::min<std::int64_t>(end, f.size());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kScanBlock));
  // What plays: from the first picture shown to the end of the last one, by the video's time
  // stamps (the earliest of the head, the latest of the tail, which pictures in stream order
  // need not be) and its picture rate. The packs' system clocks span more: the multiplexer runs
  // ahead of the pictures by the decoder's buffer.
  std::int64_t first = -1, last = -1, firstPts = -1, lastPts = -1;
  double picture = 0;
  static constexpr double kRates[16] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const std::int64_t got = ReadAt(f, start, buffer.data(), std::min<std::int64_t>(kScanBlock, end - start));
  for (std::int64_t p = 0; p + 10 <= got; ++p) {
    const std::uint8_t* b = buffer.data() + p;
    std::int64_t c = 0;
    if (first < 0 && PackClock(b, got - p, c)) first = c;
    if (picture == 0 && IsCode(b, 0xB3) && kRates[b[7] & 0x0F] > 0) picture = 1 / kRates[b[7] & 0x0F];
    if (VideoPacketPts(b, got - p, c) && (firstPts < 0 || c < firstPts)) firstPts = c;
  }
  const std::int64_t tailAt = std::max(start, end - kScanBlock);
  const std::int64_t tail = ReadAt(f, tailAt, buffer.data(), end - tailAt);
  for (std::int64_t p = tail - 10; p >= 0; --p) {
    const std::uint8_t* b = buffer.data() + p;
    std::int64_t c = 0;
    if (last < 0 && PackClock(b, tail - p, c)) last = c;
    if (VideoPacketPts(b, tail - p, c) && c > lastPts) lastPts = c;
  }
  if (firstPts >= 0 && lastPts >= firstPts && picture > 0) return double(lastPts - firstPts) / 90000.0 + picture;
  if (first < 0 || last <= first) return 0;
  return double(last - first) / 90000.0;
}

}  // namespace orv::authoring
