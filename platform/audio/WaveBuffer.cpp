/*
 * Holds interleaved 16-bit samples in one vector, edits them in place, and moves them between
 * memory and RIFF/WAVE files. Public positions count frames, so they are multiplied by the channel
 * count before they index the vector. Loading runs in two steps: the header is checked and reduced
 * to a format, an offset and a frame count, and the sample loaders then trust that result for
 * their clamping and file offsets. Gain, envelope and panning work in floating point and share one
 * rounding and clamping helper, while mixing adds in 32-bit integers and clamps once at the end.
 */
#include "platform/audio/WaveBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/fileio/InputFile.h"
#include "platform/fileio/WaveChunks.h"
#include "platform/vcl/Bytes.h"

namespace orv::audio {
namespace {

// The limits are tested before rounding because a larger result would not fit the 16-bit cast.
// Halves round away from zero: 100.5 gives 101 and -100.5 gives -101.
std::int16_t Clamp16(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::lround(v));
}

[[noreturn]] void Fail(const std::string& fileName, const std::string& why) {
  throw EAudioError("The wave file \"" + fileName + "\" cannot be read: " + why + ".");
}


}  // namespace

// Refusing fewer than one channel matters beyond this constructor: Samples() divides by the
// channel count and Peaks() takes a remainder by it. A negative length gives an empty buffer.
TWaveBuffer::TWaveBuffer(TPcmFormat format, std::int64_t samples) : FFormat(format) {
  if (format.Channels < 1 || format.Rate < 1) throw EAudioError("Invalid wave format.");
  FData.assign(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0) * format.Channels), 0);
}

TWaveBuffer TWaveBuffer::ForFilling(TPcmFormat format, std::int64_t samples) {
  TWaveBuffer buffer(format);
  // resize goes through the allocator's argument-less construct, which leaves the new values
  // indeterminate. The caller must write all of them before any is read.
  buffer.FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0) * format.Channels));
  return buffer;
}

// The header only declares this function, so the explicit instantiation below supplies it to other
// source files. A buffer of another value type would need its own instantiation there.
template <class T>
T* TSampleAllocator<T>::allocate(std::size_t n) {
  T* p = std::allocator<T>().allocate(n);
  constexpr std::uintptr_t kHuge = 2 << 20;
  const std::size_t bytes = n * sizeof(T);
  // Blocks under 8 MiB are left alone. For larger ones the start is rounded up and the end down to
  // 2 MiB, so memory outside the block is never advised: 8 MiB starting 1 MiB past a boundary gets
  // advice for the 6 MiB in its middle.
  if (bytes >= 4 * kHuge) {
    // Only whole large pages inside the block; a refusal costs nothing but the faults.
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  return p;
}
template struct TSampleAllocator<std::int16_t>;

TWaveBuffer TWaveBuffer::Copy(std::int64_t start, std::int64_t end) const {
  const std::int64_t n = Samples();
  start = std::clamp<std::int64_t>(start, 0, n);
  // The lower bound is the clamped start, so a reversed range such as 8 to 4 becomes empty instead
  // of giving a negative length.
  end = std::clamp<std::int64_t>(end, start, n);
  TWaveBuffer out(FFormat);
  const int ch = FFormat.Channels;
  out.FData.assign(FData.begin() + start * ch, FData.begin() + end * ch);
  return out;
}

TWaveBuffer TWaveBuffer::Cut(std::int64_t start, std::int64_t end) {
  TWaveBuffer out = Copy(start, end);
  const std::int64_t n = Samples();
  // Copy clamped its own arguments, so start is clamped again here and the end is taken from the
  // length copied. With 10 samples, Cut(-5, 3) returns and erases samples 0 to 2.
  start = std::clamp<std::int64_t>(start, 0, n);
  const int ch = FFormat.Channels;
  FData.erase(FData.begin() + start * ch, FData.begin() + (start + out.Samples()) * ch);
  return out;
}

void TWaveBuffer::Paste(std::int64_t position, const TWaveBuffer& clip) {
  // An empty clip returns before the format check, so it is accepted whatever its format.
  if (clip.Empty()) return;
  if (!(clip.FFormat == FFormat))
    throw EAudioError("The audio cannot be inserted: its format (" + std::to_string(clip.FFormat.Channels) +
                      " channels, " + std::to_string(clip.FFormat.Rate) + " Hz) differs from the wave's (" +
                      std::to_string(FFormat.Channels) + " channels, " + std::to_string(FFormat.Rate) + " Hz).");
  position = std::clamp<std::int64_t>(position, 0, Samples());
  FData.insert(FData.begin() + position * FFormat.Channels, clip.FData.begin(), clip.FData.end());
}

// The values must already have this buffer's channel count and rate, since a bare pointer carries
// no format to check. They must not point into this buffer, because the vector may move its memory
// while inserting.
void TWaveBuffer::Append(const std::int16_t* values, std::int64_t count) {
  FData.insert(FData.end(), values, values + count * FFormat.Channels);
}

std::vector<int> TWaveBuffer::Peaks() const {
  std::vector<int> peaks(static_cast<std::size_t>(FFormat.Channels), 0);
  const std::size_t ch = peaks.size();
  for (std::size_t i = 0; i < FData.size(); ++i) {
    // Widening to int first lets -32768 become 32768, which 16 bits cannot hold.
    const int v = std::abs(static_cast<int>(FData[i]));
    int& p = peaks[i % ch];
    if (v > p) p = v;
  }
  return peaks;
}

int TWaveBuffer::Peak() const {
  const auto peaks = Peaks();
  return peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());
}

void TWaveBuffer::ApplyGain(double gain) {
  for (auto& v : FData) v = Clamp16(v * gain);
}

// A peak of 16384 gives about 1.99994. A peak of 32768 gives just under 1, so that value shrinks
// to -32767.
double TWaveBuffer::NormaliseGain() const {
  const int peak = Peak();
  // A peak of -32768 may not grow; it is the one value whose magnitude exceeds full scale.
  return peak == 0 ? 1.0 : 32767.0 / peak;
}

double TWaveBuffer::Normalise() {
  const double gain = NormaliseGain();
  // Silence and a peak of exactly 32767 both give 1.0 and skip the pass over the data.
  if (gain != 1.0) ApplyGain(gain);
  return gain;
}

double EnvelopeValueAt(const std::vector<TEnvelopePoint>& points, std::int64_t position) {
  if (points.empty()) return kEnvelopeUnity;
  if (position <= points.front().Position) return points.front().Value;
  if (position >= points.back().Position) return points.back().Value;
  // Finds the first point after the position. The two returns above guarantee that it exists and
  // has a predecessor. Where inner points share a position, the last of them becomes the
  // predecessor, which makes a sudden step in volume possible.
  const auto next = std::upper_bound(points.begin(), points.end(), position,
                                     [](std::int64_t p, const TEnvelopePoint& e) { return p < e.Position; });
  const auto prev = next - 1;
  const double span = static_cast<double>(next->Position - prev->Position);
  const double t = span <= 0 ? 1.0 : static_cast<double>(position - prev->Position) / span;
  // With points (0, 16384) and (100, 32768), position 25 gives t = 0.25 and a volume of 20480, a
  // gain of 1.25.
  return prev->Value + (next->Value - prev->Value) * t;
}

// Point positions count from the start of this buffer, so an envelope for a longer time line must
// be shifted before it is applied to a part of it.
void TWaveBuffer::ApplyEnvelope(const std::vector<TEnvelopePoint>& points) {
  if (points.empty()) return;
  const int ch = FFormat.Channels;
  const std::int64_t n = Samples();
  for (std::int64_t s = 0; s < n; ++s) {
    const double gain = EnvelopeValueAt(points, s) / kEnvelopeUnity;
    if (gain == 1.0) continue;
    for (int c = 0; c < ch; ++c) {
      auto& v = FData[static_cast<std::size_t>(s * ch + c)];
      v = Clamp16(v * gain);
    }
  }
}

// Only the side away from the balance is turned down; the other keeps its level. At 0.5 the left
// channel is halved and the right is unchanged.
void TWaveBuffer::ApplyPanning(double panning) {
  if (FFormat.Channels != 2 || panning == 0) return;
  panning = std::clamp(panning, -1.0, 1.0);
  const double left = panning > 0 ? 1.0 - panning : 1.0;
  const double right = panning < 0 ? 1.0 + panning : 1.0;
  for (std::size_t i = 0; i + 1 < FData.size(); i += 2) {
    FData[i] = Clamp16(FData[i] * left);
    FData[i + 1] = Clamp16(FData[i + 1] * right);
  }
}

// --- files ---

orv::fileio::InputFile OpenWaveFile(const std::string& fileName) {
  try {
    return orv::fileio::InputFile(fileName);
  } catch (const orv::fileio::FileError& e) {
    throw EAudioError(e.what());
  }
}

TWaveFileInfo ReadWaveFileInfo(const std::string& fileName) {
  using R = orv::fileio::TWaveChunks::TResult;
  const orv::fileio::InputFile file = OpenWaveFile(fileName);
  const std::int64_t size = file.Size();
  const orv::fileio::TWaveChunks w = orv::fileio::ReadWaveChunks(
      [&](std::int64_t offset, void* buffer, std::size_t count) { return file.ReadAt(offset, buffer, count); }, size);
  // Fail never returns, so these cases need no break. A missing format or data chunk is left to
  // the later checks, which lets a more specific reason be reported first.
  switch (w.Result) {
    case R::NotWave: Fail(fileName, size < 12 ? "the file is too short" : "it is not a RIFF/WAVE file");
    case R::FormatTooShort: Fail(fileName, "its format chunk is too short");
    case R::FormatCutOff: Fail(fileName, "its format chunk is cut off");
    default: break;
  }
  if (w.DataBeforeFormat) Fail(fileName, "its data comes before its format");
  if (w.Result == R::NoFormat) Fail(fileName, "it has no format chunk");
  const std::uint16_t tag = w.FormatTag();
  const int channels = w.Channels();
  const std::int64_t rate = w.SampleRate();
  const int bits = w.BitsPerSample();
  if (tag != 1) Fail(fileName, "only uncompressed PCM is supported (format " + std::to_string(tag) + ")");
  if (bits != 16) Fail(fileName, std::to_string(bits) + "-bit samples are not supported (16-bit only)");
  if (channels < 1 || channels > 8) Fail(fileName, std::to_string(channels) + " channels are not supported");
  if (rate < 1 || rate > 384000) Fail(fileName, "a sample rate of " + std::to_string(rate) + " Hz is not supported");
  // Tested last, so a file with an unsupported format and no data is reported for its format.
  if (w.Result == R::NoData) Fail(fileName, "it has no data chunk");
  TWaveFileInfo info;
  info.Format = TPcmFormat{channels, static_cast<int>(rate)};
  info.DataOffset = w.DataOffset;
  // The division drops an incomplete last frame: 1002 bytes of 16-bit stereo give 250 samples, and
  // 2 bytes are ignored.
  info.Samples = w.DataBytes / info.Format.BlockAlign();
  return info;
}

TWaveBuffer LoadWaveSamples(const orv::fileio::InputFile& file, const TWaveFileInfo& info, std::int64_t start,
                            std::int64_t count) {
  start = std::clamp<std::int64_t>(start, 0, info.Samples);
  // Depends on start being clamped first, which keeps the upper bound from going negative.
  count = std::clamp<std::int64_t>(count, 0, info.Samples - start);
  TWaveBuffer buffer = TWaveBuffer::ForFilling(info.Format, count);
  try {
    const std::size_t bytes = static_cast<std::size_t>(count * info.Format.BlockAlign());
    // The buffer was not cleared, so a short read must fail; otherwise its tail would hold
    // indeterminate values.
    if (file.ReadAt(info.DataOffset + start * info.Format.BlockAlign(), buffer.Data(), bytes) != bytes)
      Fail(file.Path(), "the file became shorter while it was read");
  } catch (const orv::fileio::FileError& e) {
    throw EAudioError(e.what());
  }
  // Wave files are little-endian, as this machine is; a big-endian build would swap here.
  static_assert(std::endian::native == std::endian::little);
  return buffer;
}

TWaveBuffer LoadWaveSamples(const std::string& fileName, const TWaveFileInfo& info, std::int64_t start,
                            std::int64_t count) {
  return LoadWaveSamples(OpenWaveFile(fileName), info, start, count);
}

TWaveBuffer LoadWaveFile(const std::string& fileName) {
  const TWaveFileInfo info = ReadWaveFileInfo(fileName);
  return LoadWaveSamples(fileName, info, 0, info.Samples);
}

std::vector<std::uint8_t> MakeWaveHeader(const TPcmFormat& format, std::int64_t dataBytes) {
  // The RIFF size field stores 36 plus the data size in 32 bits, so the data may take at most
  // 4,294,967,259 bytes.
  if (dataBytes < 0 || dataBytes > std::numeric_limits<std::uint32_t>::max() - 36)
    throw EAudioError("The audio is too long for a wave file (at most 4 GB).");
  std::vector<std::uint8_t> h(44);
  auto put32 = [&](std::size_t at, std::uint32_t v) { orv::bytes::PutLE(h.data() + at, v, 4); };
  auto put16 = [&](std::size_t at, std::uint16_t v) { orv::bytes::PutLE(h.data() + at, v, 2); };
  std::memcpy(h.data(), "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(36 + dataBytes));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, static_cast<std::uint16_t>(format.Channels));
  put32(24, static_cast<std::uint32_t>(format.Rate));
  put32(28, static_cast<std::uint32_t>(format.Rate * format.BlockAlign()));
  put16(32, static_cast<std::uint16_t>(format.BlockAlign()));
  put16(34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(dataBytes));
  return h;
}

TWaveBuffer MixRange(const std::vector<TMixInput>& inputs, const TPcmFormat& format, std::int64_t from,
                     std::int64_t count) {
  count = std::max<std::int64_t>(count, 0);
  const int ch = format.Channels;
  // Sums stay in 32 bits until every input is added, so loud inputs can cancel: 30000 + 30000 -
  // 30000 gives 30000, where clamping after each addition would give 2767.
  std::vector<std::int32_t> sum(static_cast<std::size_t>(count * ch), 0);
  for (const TMixInput& in : inputs) {
    if (!in.Buffer || in.Buffer->Empty()) continue;
    if (!(in.Buffer->Format() == format)) throw EAudioError("Audio of different formats cannot be mixed.");
    // Limits the input to the requested window; one lying wholly outside gives b <= a and adds
    // nothing. For a window of 50 from 100 and a 100-sample input starting at 120, t runs from 120
    // to 149, reading from input sample 0 and writing from output sample 20.
    const std::int64_t a = std::max(from, in.Start);
    const std::int64_t b = std::min(from + count, in.Start + in.Buffer->Samples());
    for (std::int64_t t = a; t < b; ++t) {
      const std::int16_t* src = in.Buffer->Data() + (t - in.Start) * ch;
      std::int32_t* dst = sum.data() + (t - from) * ch;
      for (int c = 0; c < ch; ++c) dst[c] += src[c];
    }
  }
  TWaveBuffer out(format, count);
  std::int16_t* o = out.Data();
  for (std::size_t i = 0; i < sum.size(); ++i) o[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
  return out;
}

}  // namespace orv::audio
