/*
 * Turns a wave file into 16-bit stereo samples at 44,100 Hz, handed block by block to a writer
 * callback. ReadWaveFormat fills a TWaveFormat from the header, and ConvertWaveToCD checks it,
 * fixes the number of output frames, then opens the file again for the samples. A block goes from
 * raw bytes through SampleAt to stereo floats, with DownmixWeights folding in formats of more than
 * two channels, and then through libsoxr or ToInt16. Output, flush and padding share one counter
 * of frames written, which holds the result to the announced length. Errors leave as exceptions,
 * with file and resampler released by their owners.
 */
#include "platform/audio/WaveConvert.h"

#include "platform/fileio/WaveChunks.h"
#include "platform/vcl/Bytes.h"

#include <soxr.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace orv::audio {

namespace {

constexpr std::uint16_t kTagPCM = 1, kTagFloat = 3;
// A wave file of the suite holds less than 2 GiB of samples (the track keeps the size in 32 bits).
constexpr std::int64_t kMaxCDBytes = 0x7FFFFFFF;

std::uint16_t Le16(const unsigned char* p) { return orv::bytes::GetLE16(p); }
std::uint32_t Le32(const unsigned char* p) { return orv::bytes::GetLE32(p); }

// Closes the file on every way out, a throw included. unique_ptr does not call its deleter for a
// null pointer, so fclose gets no null when OpenRead fails.
struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

TFile OpenRead(const std::string& fileName) {
  TFile f(std::fopen(fileName.c_str(), "rb"));
  if (!f) throw EAudioError("Cannot open file \"" + fileName + "\": " + std::strerror(errno));
  return f;
}

// Leaves the position at the end of the file, so whoever reads next must seek first. Returns -1
// when the size cannot be found.
std::int64_t FileSize(std::FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
}

// One sample of any supported format as a float in -1..1.
float SampleAt(const unsigned char* p, const TWaveFormat& fmt) {
  // Expects a format that passed Convertible: a tag other than float is taken as PCM, and a PCM
  // width other than 8, 16 or 24 as 32 bits. The bytes are copied with memcpy because a sample may
  // lie at an unaligned address. NaN and infinity become silence, so they cannot spread through
  // the mix or the resampler.
  if (fmt.FormatTag == kTagFloat) {
    if (fmt.BitsPerSample == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return std::isfinite(v) ? v : 0.0f;
    }
    double v;
    std::memcpy(&v, p, 8);
    return std::isfinite(v) ? static_cast<float>(v) : 0.0f;
  }
  switch (fmt.BitsPerSample) {
    // 8-bit wave samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255 gives
    // about 0.992.
    case 8: return (float(p[0]) - 128.0f) / 128.0f;
    case 16: return float(static_cast<std::int16_t>(Le16(p))) / 32768.0f;
    case 24: {
      // Three bytes leave the sign in bit 23, so it is carried up by hand: FF FF FF reads as
      // 16777215, less 16777216 is -1.
      std::int32_t v = std::int32_t(p[0]) | std::int32_t(p[1]) << 8 | std::int32_t(p[2]) << 16;
      if (v & 0x800000) v -= 0x1000000;
      return float(v) / 8388608.0f;
    }
    default: return float(double(static_cast<std::int32_t>(Le32(p))) / 2147483648.0);
  }
}

// Uses the same factor, 32768, that SampleAt divides by, so a 16-bit sample returns to its exact
// value. Full scale +1.0 would give 32768, one too many, and is held at 32767. The clamp must come
// before the cast, because converting a float outside the target's range is undefined.
std::int16_t ToInt16(float v) {
  const float scaled = std::nearbyint(v * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

bool TWaveFormat::IsCDFormat() const {
  return FormatTag == kTagPCM && Channels == 2 && SampleRate == 44100 && BitsPerSample == 16 && BlockAlign == 4;
}

bool TWaveFormat::Convertible() const {
  if (Channels == 0 || SampleRate == 0) return false;
  const bool bitsOk = FormatTag == kTagPCM    ? (BitsPerSample == 8 || BitsPerSample == 16 || BitsPerSample == 24 ||
                                                 BitsPerSample == 32)
                      : FormatTag == kTagFloat ? (BitsPerSample == 32 || BitsPerSample == 64)
                                               : false;
  // Samples must be packed without padding, because the conversion finds channel c at c times the
  // sample's bytes. 24-bit stereo passes with a BlockAlign of 6 but not with 8.
  return bitsOk && BlockAlign == Channels * (BitsPerSample / 8);
}

// Rounds to the nearest frame: 100 frames at 48,000 Hz are 91.875 and become 92. ConvertWaveToCD
// delivers exactly this number, so a header written from it beforehand stays true.
std::int64_t TWaveFormat::ConvertedFrames() const {
  if (SampleRate == 0) return 0;
  return static_cast<std::int64_t>(std::llround(double(Frames()) * 44100.0 / double(SampleRate)));
}

std::string WaveFormatName(const TWaveFormat& format) {
  if (format.FormatTag == kTagPCM) return "PCM";
  if (format.FormatTag == kTagFloat) return "IEEE Float";
  if (format.FormatTag == 0x55) return "MPEG Layer-3";
  if (format.FormatTag == 0x50) return "MPEG";
  char text[32];
  std::snprintf(text, sizeof text, "Format 0x%04X", format.FormatTag);
  return text;
}

std::string WaveFormatDescription(const TWaveFormat& format) {
  char rate[32];
  // Three decimals, then trailing zeros and a bare point are cut: 22050 gives "22.050" and then
  // "22.05", 48000 gives "48.000", "48." and then "48". The point stops the loop, so zeros of the
  // whole number survive, as in "10".
  std::snprintf(rate, sizeof rate, "%.3f", format.SampleRate / 1000.0);
  std::string r = rate;
  while (r.back() == '0') r.pop_back();
  if (r.back() == '.') r.pop_back();
  std::string channels = format.Channels == 1   ? "Mono"
                         : format.Channels == 2 ? "Stereo"
                                                : std::to_string(format.Channels) + " Channels";
  return r + " kHz; " + std::to_string(format.BitsPerSample) + " Bit; " + channels;
}

TWaveFormat ReadWaveFormat(const std::string& fileName) {
  using R = orv::fileio::TWaveChunks::TResult;
  TFile file = OpenRead(fileName);
  std::FILE* f = file.get();
  const std::int64_t size = FileSize(f);
  auto invalid = [&](const std::string& why) { return EAudioError("\"" + fileName + "\" is no wave file: " + why); };
  // The data chunk may come before the format chunk here: the file is read only once both are known.
  const orv::fileio::TWaveChunks w = orv::fileio::ReadWaveChunks(
      [f](std::int64_t offset, void* buffer, std::size_t count) -> std::size_t {
        // A failed seek counts as zero bytes read, so the chunk reader sees it as a short read.
        // Seeking before each read lets it jump about freely.
        return fseeko(f, offset, SEEK_SET) != 0 ? 0 : std::fread(buffer, 1, count, f);
      },
      size);
  // The fields of w are used only after Ok; the other results listed here leave by an exception.
  switch (w.Result) {
    case R::Ok: break;
    case R::NotWave: throw invalid("no RIFF/WAVE header");
    case R::FormatTooShort: throw invalid("its format chunk is too short");
    case R::FormatCutOff: throw invalid("its format chunk is cut off");
    case R::NoFormat: throw invalid("it has no format chunk");
    case R::NoData: throw invalid("it has no data chunk");
  }
  TWaveFormat fmt;
  fmt.FormatTag = w.FormatTag();
  fmt.Channels = w.Channels();
  fmt.SampleRate = w.SampleRate();
  fmt.BlockAlign = w.BlockAlign();
  fmt.BitsPerSample = w.BitsPerSample();
  fmt.ChannelMask = w.ChannelMask();
  fmt.DataOffset = w.DataOffset;
  // A chunk longer than the file (a recording that was cut off) holds what the file has.
  fmt.DataBytes = w.DataBytes;
  // A partial frame at the end is dropped: 1003 bytes at a BlockAlign of 4 count as 1000. A
  // BlockAlign of zero must skip this, as the remainder would divide by zero; Frames then gives 0
  // and Convertible refuses the format.
  if (fmt.BlockAlign != 0) fmt.DataBytes -= fmt.DataBytes % fmt.BlockAlign;
  return fmt;
}

std::vector<float> DownmixWeights(const TWaveFormat& format) {
  const int n = format.Channels;
  // An empty result tells ConvertWaveToCD to take one or two channels directly, without a matrix.
  if (n <= 2) return {};
  // Where no place is known, every channel goes to both sides alike.
  std::vector<float> weights(std::size_t(2 * n), 1.0f / float(n));
  AVChannelLayout in{}, out{};
  // A mask is used only when it names as many speakers as there are channels: 0x3F has six bits
  // set and fits six channels, but not eight. Otherwise the default layout for the count is taken,
  // which has no native order where FFmpeg knows none.
  if (format.ChannelMask != 0 && std::popcount(format.ChannelMask) == n)
    av_channel_layout_from_mask(&in, format.ChannelMask);
  else
    av_channel_layout_default(&in, n);
  av_channel_layout_from_mask(&out, AV_CH_LAYOUT_STEREO);
  // FFmpeg's own defaults: centre and surrounds at -3 dB, no low frequencies, and the weights
  // scaled for 16-bit output (a maximum of 1). The library scales a whole 64 x 64 matrix of its
  // own stride, whatever the channels: the matrix is given that size.
  constexpr int kMost = 64;
  std::vector<double> matrix(std::size_t(kMost * kMost), 0.0);
  // When the layout has no native order, there are more than 64 channels or FFmpeg refuses the
  // matrix, the even weights set above stay in force.
  if (in.order == AV_CHANNEL_ORDER_NATIVE && n <= kMost &&
      swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, matrix.data(), kMost, AV_MATRIX_ENCODING_NONE,
                        nullptr) >= 0) {
    // Packs FFmpeg's rows of 64 into rows of n. With six channels the right weight of channel 0
    // moves from place 64 to place 6.
    for (int c = 0; c < n; ++c) {
      weights[std::size_t(c)] = float(matrix[std::size_t(c)]);
      weights[std::size_t(n + c)] = float(matrix[std::size_t(kMost + c)]);
    }
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return weights;
}

void ConvertWaveToCD(const std::string& fileName, const std::function<void(const void*, std::size_t)>& write,
                     const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  const TWaveFormat fmt = ReadWaveFormat(fileName);
  if (!fmt.Convertible())
    throw EAudioError("The format of \"" + fileName + "\" (" + WaveFormatName(fmt) + ", " +
                      WaveFormatDescription(fmt) + ") cannot be converted.");
  const std::int64_t totalOut = fmt.ConvertedFrames();
  // Checked before the first write, so a refused file leaves the caller's output untouched. At 4
  // bytes a frame the most is 536,870,911 frames, about 3 hours 22 minutes.
  if (totalOut * 4 > kMaxCDBytes)
    throw EAudioError("\"" + fileName + "\" is too long for an audio track once converted to CD format.");
  TFile file = OpenRead(fileName);
  if (fseeko(file.get(), fmt.DataOffset, SEEK_SET) != 0)
    throw EAudioError("Cannot read \"" + fileName + "\": " + std::strerror(errno));

  // Frees the resampler also when a read, the writer or a cancel throws out of the loop.
  struct TSoxr {
    soxr_t s = nullptr;
    ~TSoxr() {
      if (s) soxr_delete(s);
    }
  } resampler;
  if (fmt.SampleRate != 44100) {
    // The resampler takes interleaved floats and does the rounding to 16 bits itself; ToInt16
    // serves only the path without it. It is made for two channels because the mixdown comes
    // first.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // the same file always converts to the same samples
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    resampler.s = soxr_create(fmt.SampleRate, 44100, 2, &e, &io, &quality, nullptr);
    if (resampler.s == nullptr || e != nullptr)
      throw EAudioError(fileName + ": resampler: " + (e ? e : "cannot be created"));
  }

  constexpr std::size_t kBlock = 8192;  // source frames per read
  const std::int64_t totalIn = fmt.Frames();
  std::vector<unsigned char> raw(kBlock * fmt.BlockAlign);
  std::vector<float> stereo(kBlock * 2);
  std::vector<std::int16_t> out;
  std::int64_t written = 0;
  const std::size_t bytesPerSample = fmt.BitsPerSample / 8;
  const std::vector<float> downmix = DownmixWeights(fmt);
  const std::size_t channels = fmt.Channels;
  // The single way to the writer. It cuts a block at the announced total, so surplus resampler
  // output is dropped and the writer is not called for nothing.
  auto emit = [&](const std::int16_t* samples, std::size_t frames) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(frames), totalOut - written));
    if (n == 0) return;
    write(samples, n * 4);
    written += static_cast<std::int64_t>(n);
  };
  auto resample = [&](const float* in, std::size_t frames) {
    // Expected output plus 4096 frames to spare, as the resampler may release samples held from
    // earlier blocks. 8192 frames at 48,000 Hz give 7526 + 4096 = 11622.
    const std::size_t room = frames * 44100 / fmt.SampleRate + 4096;
    std::size_t used = 0;
    for (;;) {
      out.resize(room * 2);
      std::size_t idone = 0, odone = 0;
      soxr_error_t e = soxr_process(resampler.s, in ? in + used * 2 : nullptr, frames - used, &idone, out.data(), room,
                                    &odone);
      if (e != nullptr) throw EAudioError(fileName + ": resampler: " + e);
      emit(out.data(), odone);
      used += idone;
      // With input, the loop ends once all of it is taken and the output was not filled; a full
      // buffer may mean more is waiting. A null input tells libsoxr that the stream has ended, and
      // the loop then drains it until a call yields nothing.
      if (in == nullptr ? odone == 0 : (used >= frames && odone < room)) break;
    }
  };

  std::int64_t done = 0;
  while (done < totalIn) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, totalIn - done));
    const std::size_t bytes = frames * fmt.BlockAlign;
    // The header's size was limited to what the file held, but the file is opened anew and may
    // have shrunk since. Blocks already written stay with the caller, who must discard them.
    if (std::fread(raw.data(), 1, bytes, file.get()) != bytes)
      throw EAudioError("\"" + fileName + "\" ends before its audio data (" + std::to_string(fmt.DataBytes) +
                        " bytes) ends.");
    for (std::size_t i = 0; i < frames; ++i) {
      const unsigned char* frame = raw.data() + i * fmt.BlockAlign;
      if (!downmix.empty()) {
        float left = 0, right = 0;
        for (std::size_t c = 0; c < channels; ++c) {
          const float v = SampleAt(frame + c * bytesPerSample, fmt);
          left += downmix[c] * v;
          right += downmix[channels + c] * v;
        }
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
        continue;
      }
      // A mono sample is copied to both sides; in stereo the right sample follows directly after
      // the left.
      const float left = SampleAt(frame, fmt);
      stereo[2 * i] = left;
      stereo[2 * i + 1] = fmt.Channels == 1 ? left : SampleAt(frame + bytesPerSample, fmt);
    }
    if (resampler.s) {
      resample(stereo.data(), frames);
    } else {
      out.resize(frames * 2);
      for (std::size_t i = 0; i < frames * 2; ++i) out[i] = ToInt16(stereo[i]);
      emit(out.data(), frames);
    }
    done += static_cast<std::int64_t>(frames);
    // Asked after the block has been written, so a cancel leaves a partial result with the caller.
    // A file without frames does not get here and reports no progress.
    if (progress && progress(done, totalIn)) Abort();
  }
  // The resampler's filter still holds the last samples; without this flush the end of the sound
  // would be lost.
  if (resampler.s) resample(nullptr, 0);
  // The resampler's flush ends a few samples short of the rounded length: silence fills it.
  std::vector<std::int16_t> silence(4096 * 2, 0);
  while (written < totalOut) emit(silence.data(), 4096);
}

}  // namespace orv::audio
