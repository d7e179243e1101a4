// Wave audio in memory: 16-bit PCM of any rate and channel count, the editing operations of the
// wave editor (copy, cut, paste, silence, gain, normalise, envelope), the RIFF/WAVE file format
// in both directions, and the mix of several buffers on one time line.
//
// Positions and lengths count samples, a sample being one frame of all channels (a stereo
// sample of CD audio is 4 bytes). Values are interleaved, native byte order. Every gain that can
// push a value past the 16-bit range is clamped, so a buffer never wraps round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioCodec.h"

namespace orv::fileio {
class InputFile;
}

namespace orv::audio {

// The sample format of a buffer: 16-bit PCM of Channels at Rate Hz.
struct TPcmFormat {
  int Channels = kCDChannels;
  int Rate = kCDRate;
  int BlockAlign() const { return Channels * 2; }
  bool operator==(const TPcmFormat&) const = default;
};

// A point of a volume envelope: at Position the volume is Value / 16384 (16384 = unchanged,
// 32768 = twice as loud); between points the volume goes linearly from one to the next.
struct TEnvelopePoint {
  std::int64_t Position = 0;
  int Value = 16384;
};
constexpr int kEnvelopeUnity = 16384;
constexpr int kEnvelopeMax = 32768;

// The memory of a buffer's values: a long buffer asks the system for large pages (far fewer
// page faults when it is first filled), and growing it leaves the new values to their writer
// (the buffer's own operations set every value they add).
template <class T>
struct TSampleAllocator {
  using value_type = T;
  TSampleAllocator() = default;
  template <class U>
  TSampleAllocator(const TSampleAllocator<U>&) noexcept {}
  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
  template <class U>
  bool operator==(const TSampleAllocator<U>&) const noexcept {
    return true;
  }
};

class TWaveBuffer {
 public:
  TWaveBuffer() = default;
  explicit TWaveBuffer(TPcmFormat format, std::int64_t samples = 0);
  // A buffer of that many samples whose values are about to be written whole (by a file read):
  // they are not cleared first.
  static TWaveBuffer ForFilling(TPcmFormat format, std::int64_t samples);

  const TPcmFormat& Format() const { return FFormat; }
  std::int64_t Samples() const { return static_cast<std::int64_t>(FData.size()) / FFormat.Channels; }
  bool Empty() const { return FData.empty(); }
  std::int16_t* Data() { return FData.data(); }
  const std::int16_t* Data() const { return FData.data(); }
  std::int16_t At(std::int64_t sample, int channel) const {
    return FData[static_cast<std::size_t>(sample * FFormat.Channels + channel)];
  }
  // Bytes of the sample data in a wave file.
  std::int64_t DataBytes() const { return static_cast<std::int64_t>(FData.size()) * 2; }

  // Samples [Start, End) as a new buffer. Positions outside the buffer are clamped.
  TWaveBuffer Copy(std::int64_t start, std::int64_t end) const;
  // Takes [Start, End) out and returns it.
  TWaveBuffer Cut(std::int64_t start, std::int64_t end);
  // Inserts Clip at Position (clamped to the length). Raises EAudioError when the formats differ.
  void Paste(std::int64_t position, const TWaveBuffer& clip);
  // Appends Count samples of interleaved values.
  void Append(const std::int16_t* values, std::int64_t count);
  void Append(const TWaveBuffer& other) { Paste(Samples(), other); }

  // The largest magnitude of each channel (32768 for a value of -32768).
  std::vector<int> Peaks() const;
  int Peak() const;
  // Multiplies every value by Gain, clamping to the 16-bit range.
  void ApplyGain(double gain);
  // The gain that brings the peak to full scale (32767) and never beyond; 1 for silence.
  double NormaliseGain() const;
  // Applies NormaliseGain; returns it.
  double Normalise();
  // Applies a volume envelope (points sorted by position; before the first point the first
  // value holds, after the last the last value). Empty: nothing changes.
  void ApplyEnvelope(const std::vector<TEnvelopePoint>& points);
  // Balance from -1 (left only) to 1 (right only) on a stereo buffer; nothing on others.
  void ApplyPanning(double panning);

 private:
  TPcmFormat FFormat;
  std::vector<std::int16_t, TSampleAllocator<std::int16_t>> FData;
};

// The volume of an envelope at a position (16384 = unchanged).
double EnvelopeValueAt(const std::vector<TEnvelopePoint>& points, std::int64_t position);

// --- RIFF/WAVE files ---

// Where the samples of a wave file lie: its format, the data chunk's offset and its sample count.
struct TWaveFileInfo {
  TPcmFormat Format;
  std::int64_t DataOffset = 0;
  std::int64_t Samples = 0;
};

// Reads the header of a wave file: PCM (format tag 1, or the extensible form of PCM), 16 bits,
// 1 to 8 channels, 1 to 384000 Hz. The format chunk may follow other chunks; chunks are skipped
// by their size with the pad byte of odd ones. A data chunk that claims more bytes than the file
// holds is cut to the file (and a trailing half sample dropped). Raises EAudioError naming the
// file and the reason ("not a RIFF/WAVE file", "8-bit samples are not supported", ...).
TWaveFileInfo ReadWaveFileInfo(const std::string& fileName);
// Loads the whole file. Raises EAudioError naming the file.
TWaveBuffer LoadWaveFile(const std::string& fileName);
// Loads samples [Start, Start + Count) of a file whose header was read.
TWaveBuffer LoadWaveSamples(const std::string& fileName, const TWaveFileInfo& info, std::int64_t start,
                            std::int64_t count);
// The same from a file kept open by a reader that goes through it block by block.
TWaveBuffer LoadWaveSamples(const orv::fileio::InputFile& file, const TWaveFileInfo& info, std::int64_t start,
                            std::int64_t count);
// Opens a wave file for that reader. Raises EAudioError naming the file.
orv::fileio::InputFile OpenWaveFile(const std::string& fileName);
// The canonical 44-byte header of 16-bit PCM of that format and that many sample-data bytes.
// Raises EAudioError when the data is too large for a wave file (4 GiB less the header).
std::vector<std::uint8_t> MakeWaveHeader(const TPcmFormat& format, std::int64_t dataBytes);

// --- Mixing on a time line ---

// A buffer placed at a position of a time line.
struct TMixInput {
  const TWaveBuffer* Buffer = nullptr;
  std::int64_t Start = 0;
};
// The sum of every input over [From, From + Count) of the time line, clamped to 16 bits; the
// inputs must all have Format (EAudioError otherwise). Places without an input are silence.
TWaveBuffer MixRange(const std::vector<TMixInput>& inputs, const TPcmFormat& format, std::int64_t from,
                     std::int64_t count);

}  // namespace orv::audio
