#include "engine/mp3/MpegAudio.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/streams/Bigfiles.h"
#include "engine/mp3/ReadOnlyFile.h"
#include "platform/fileio/WaveChunks.h"
#include "platform/win/Paths.h"

TReadCompEntries ReadComp;

namespace {

// Bit rates in kbit/s by [MPEG-2][layer code - 1][index]; index 0 (free format) and 15 are 0.
constexpr std::int32_t kBitRates[2][3][16] = {
    {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}},  // MPEG-1 Layer I
    {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},           // MPEG-2 Layer III
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},           // MPEG-2 Layer II
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}}};    // MPEG-2 Layer I
constexpr std::int32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

constexpr std::int64_t kSearchBytes = 4096;

// Start and end of the data chunk of a RIFF WAVE file whose format tag is 85 (MPEG Layer III);
// false for any other file.
bool WaveMp3Data(const TReadOnlyFile& f, std::int64_t& start, std::int64_t& end) {
  const orv::fileio::TWaveChunks w = orv::fileio::ReadWaveChunks(
      [&f](std::int64_t offset, void* buffer, std::size_t count) -> std::size_t {
        const std::int64_t got = f.Read(offset, buffer, static_cast<std::int64_t>(count));
        return got < 0 ? 0 : static_cast<std::size_t>(got);
      },
      f.Size());
  if (w.Result != orv::fileio::TWaveChunks::TResult::Ok || w.DataBeforeFormat || w.RawFormatTag() != 85) return false;
  start = w.DataOffset;
  end = w.DataOffset + w.DataBytes;
  return true;
}

// A header the scan counts: sync, a layer, and rates from the tables.
bool ParseCountableHeader(const std::uint8_t* p, TMpegHeader& h) {
  return ParseMpegHeader(p, h) == 0 && MpegSampleRate(h) != 0 && MpegBitRate(h) != 0;
}

// The first countable header at or after From, within the next 4096 bytes before End; -1 when none.
std::int64_t FindHeader(const TReadOnlyFile& f, std::int64_t from, std::int64_t end, TMpegHeader& h) {
  std::uint8_t buffer[kSearchBytes];
  const std::int64_t n = f.Read(from, buffer, std::min(kSearchBytes, end - from));
  for (std::int64_t i = 0; i + 4 <= n; ++i) {
    if (buffer[i] == 0xFF && ParseCountableHeader(buffer + i, h)) return from + i;
  }
  return -1;
}

// The first header at or after From whose frame is followed by another header of the same stream
// (version, layer and rate) or ends exactly at End, searched up to End: a resynchronisation past
// junk of any length inside the audio, where a lone sync pattern in the junk is no frame.
// -1 when none.
std::int64_t FindConfirmedHeader(const TReadOnlyFile& f, std::int64_t from, std::int64_t end, TMpegHeader& h) {
  std::uint8_t buffer[kSearchBytes];
  while (from + 4 <= end) {
    const std::int64_t n = f.Read(from, buffer, std::min(kSearchBytes, end - from));
    if (n < 4) return -1;
    for (std::int64_t i = 0; i + 4 <= n; ++i) {
      TMpegHeader candidate;
      if (buffer[i] != 0xFF || !ParseCountableHeader(buffer + i, candidate)) continue;
      const std::int64_t next = from + i + MpegFrameLength(candidate);
      if (next == end) {
        h = candidate;
        return from + i;
      }
      std::uint8_t b[4];
      TMpegHeader following;
      if (next + 4 <= end && f.Read(next, b, 4) == 4 && ParseCountableHeader(b, following) &&
          following.ID == candidate.ID && following.Layer == candidate.Layer &&
          following.SamplingIndex == candidate.SamplingIndex) {
        h = candidate;
        return from + i;
      }
    }
    from += n - 3;   // a header may straddle two reads
  }
  return -1;
}

}  // namespace

std::uint32_t ReadBits(const std::uint8_t* buffer, std::int32_t& bitPosition, std::int32_t count) {
  std::uint32_t value = 0;
  for (std::int32_t i = 0; i < count; ++i, ++bitPosition) {
    value = (value << 1) | ((buffer[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1);
  }
  return value;
}

std::int32_t ParseMpegHeader(const std::uint8_t* buffer, TMpegHeader& header) {
  std::int32_t bit = 0;
  if (ReadBits(buffer, bit, 12) != 4095) return -1;
  auto next = [&](std::int32_t width) { return static_cast<std::int32_t>(ReadBits(buffer, bit, width)); };
  TMpegHeader h;
  h.ID = next(1);
  h.Layer = next(2);
  h.ProtectionBit = next(1);
  h.BitrateIndex = next(4);
  h.SamplingIndex = next(2);
  h.PaddingBit = next(1);
  h.PrivateBit = next(1);
  h.Mode = next(2);
  h.ModeExtension = next(2);
  h.CopyBit = next(1);
  h.HomeBit = next(1);
  h.Emphasis = next(2);
  if (h.Layer == 0) return -1;
  if (h.Mode == 0) h.ModeExtension = 0;
  header = h;
  return 0;
}

std::int32_t MpegSampleRate(const TMpegHeader& h) {
  if (h.SamplingIndex < 0 || h.SamplingIndex > 2 || h.ID < 0 || h.ID > 1) return 0;
  return kSampleRates[1 - h.ID][h.SamplingIndex];
}

std::int32_t MpegBitRate(const TMpegHeader& h) {
  if (h.Layer < 1 || h.Layer > 3 || h.BitrateIndex < 0 || h.BitrateIndex > 15 || h.ID < 0 || h.ID > 1) return 0;
  return kBitRates[1 - h.ID][h.Layer - 1][h.BitrateIndex];
}

std::int32_t MpegSamplesPerFrame(const TMpegHeader& h) {
  if (h.Layer == 3) return 384;
  if (h.Layer == 1 && h.ID == 0) return 576;
  return 1152;
}

std::int32_t MpegFrameLength(const TMpegHeader& h, bool lastPadding) {
  const std::int32_t rate = MpegSampleRate(h);
  if (rate == 0) return 34 + (lastPadding ? 4 : 0);
  const std::int32_t bitRate = MpegBitRate(h);
  if (h.Layer == 3) return (12000 * bitRate / rate + h.PaddingBit) * 4;
  if (h.Layer == 1 && h.ID == 0) return 72000 * bitRate / rate + h.PaddingBit;
  return 144000 * bitRate / rate + h.PaddingBit;
}

std::int32_t ReadMpegFileInfo(const std::string& fileName, TMpegFileInfo& info, bool quick) {
  info = TMpegFileInfo{};
  TReadOnlyFile f(fileName);
  std::int64_t base = 0;
  std::int64_t end = f.Size();
  if (!WaveMp3Data(f, base, end)) base = 0;

  std::uint8_t b[10];
  std::int64_t pos = base;
  // An ID3 version 2 tag: "ID3", major version 2 to 4, the size as four 7-bit bytes; version
  // 2.4 may add a 10-byte footer.
  if (f.Read(pos, b, 10) == 10 && std::memcmp(b, "ID3", 3) == 0 && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF &&
      ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0) {
    info.HasID3v2 = true;
    pos += 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + ((b[3] == 4 && (b[5] & 0x10) != 0) ? 10 : 0);
  }
  if (f.Size() >= 128 && f.Read(f.Size() - 128, b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0) {
    info.HasID3v1 = true;
    end = std::min(end, f.Size() - 128);
  }
  TMpegHeader h;
  pos = FindHeader(f, pos, end, h);
  if (pos < 0 || pos > 0xFFFFFFFFll) return -1;
  info.DataStart = static_cast<std::uint32_t>(pos);

  std::int64_t frames = 0;
  std::int64_t bytes = 0;
  for (;;) {
    info.SampleRate = std::max(info.SampleRate, MpegSampleRate(h));
    info.BitRate = std::max(info.BitRate, MpegBitRate(h));
    info.Layer = static_cast<std::uint8_t>(4 - h.Layer);
    info.SamplesPerFrame = MpegSamplesPerFrame(h);
    const std::int32_t length = MpegFrameLength(h);
    if (length <= 20) break;
    if (quick) {
      frames = (end - info.DataStart + length - 1) / length;
      bytes = frames * length;
      break;
    }
    // Only a frame that ends within the audio is counted.
    if (pos + length > end) break;
    ++frames;
    bytes += length;
    pos += length;
    if (pos + 4 > end) break;
    if (f.Read(pos, b, 4) != 4) break;
    if (!ParseCountableHeader(b, h)) {
      pos = FindConfirmedHeader(f, pos, end, h);
      if (pos < 0) break;
    }
  }
  info.FrameCount = static_cast<std::int32_t>(std::min<std::int64_t>(frames, INT32_MAX));
  info.DataBytes = static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX));
  return 0;
}

namespace {

const char* const kReadCompName = "libreadcomp.so";
std::mutex gReadCompLock;  // guards gReadCompHandle and ReadComp while they change
void* gReadCompHandle = nullptr;

template <class F>
void ResolveEntry(F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(gReadCompHandle, name));
}

}  // namespace

std::int32_t InitMpegDecoder(const std::string& fileName) {
  {
    std::lock_guard<std::mutex> lock(gReadCompLock);
    if (gReadCompHandle == nullptr) {
      const std::string path = orv::paths::ProgramLibraryDir() + "/" + kReadCompName;
      gReadCompHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (gReadCompHandle != nullptr) {
        ResolveEntry(ReadComp.DecodeMpeg, "DecodeMpeg");
        ResolveEntry(ReadComp.InitDecode, "InitDecode");
        ResolveEntry(ReadComp.ProcessHeader, "ProcessHeader");
        ResolveEntry(ReadComp.Layer3Frame, "Layer3Frame");
        ResolveEntry(ReadComp.FinishDecode, "FinishDecode");
      }
      if (gReadCompHandle == nullptr || ReadComp.InitDecode == nullptr || ReadComp.ProcessHeader == nullptr ||
          ReadComp.Layer3Frame == nullptr || ReadComp.FinishDecode == nullptr) {
        if (gReadCompHandle != nullptr) dlclose(gReadCompHandle);
        gReadCompHandle = nullptr;
        ReadComp = TReadCompEntries{};
        throw Exception(std::string("Module \"") + kReadCompName + "\" could not be loaded.");
      }
    }
  }
  return ReadComp.InitDecode(fileName.c_str());
}

std::int32_t FinishMpegDecoder() {
  std::lock_guard<std::mutex> lock(gReadCompLock);
  if (gReadCompHandle == nullptr) return 0;
  const std::int32_t result = ReadComp.FinishDecode();
  dlclose(gReadCompHandle);
  gReadCompHandle = nullptr;
  ReadComp = TReadCompEntries{};
  return result;
}
