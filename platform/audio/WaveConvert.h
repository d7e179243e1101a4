// Wave files of any PCM or floating-point format turned into CD audio (44,100 Hz, 16 bits,
// stereo): the layer that stands in for the wave-file object's format conversion.
//
// ReadWaveFormat reads the RIFF/WAVE header: the "fmt " chunk (plain or extensible) and where
// the "data" chunk lies. Formats that convert: integer PCM of 8, 16, 24 or 32 bits and IEEE
// floats of 32 or 64 bits, any rate from 1 Hz up and any number of channels. One channel goes
// to both sides at its own level. More than two are mixed down to two as FFmpeg mixes them, so
// that a centre channel's voice or the surrounds are not lost: see DownmixWeights.
//
// ConvertWaveToCD writes the converted samples through a writer. Their number is fixed before
// the first sample (ConvertedFrames: frames x 44,100 / rate, rounded), so a caller can write the
// wave header first; the resampler's (libsoxr, high quality) few samples more
// are dropped, fewer are filled with silence. At 44,100 Hz nothing is resampled, and 16-bit
// samples come out as they went in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/AudioCodec.h"

namespace orv::audio {

struct TWaveFormat {
  std::uint16_t FormatTag = 0;   // after resolving an extensible format: 1 PCM, 3 IEEE float
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint16_t BlockAlign = 0;
  std::uint32_t ChannelMask = 0; // speaker positions of an extensible format; 0: none named
  std::int64_t DataOffset = 0;   // the first sample's byte in the file
  std::int64_t DataBytes = 0;    // whole frames of the data chunk present in the file

  bool IsCDFormat() const;
  // Whether ConvertWaveToCD can convert it.
  bool Convertible() const;
  // MPEG audio carried in a wave file (format tags 0x50 and 0x55): not samples, but frames that
  // the MP3 decoder reads past the wave's header.
  bool CarriesMpeg() const { return FormatTag == 0x50 || FormatTag == 0x55; }
  std::int64_t Frames() const { return BlockAlign ? DataBytes / BlockAlign : 0; }
  // Stereo samples at 44,100 Hz the conversion writes.
  std::int64_t ConvertedFrames() const;
};

// For a format of more than two channels, the weight of each channel in the left (the first
// Channels values) and in the right channel of CD audio, as FFmpeg mixes down: the speakers from
// ChannelMask when it names one per channel, else FFmpeg's usual layout for that many channels;
// centre and surrounds at -3 dB, the low-frequency channel left out, and all scaled so that no
// sum of full-scale samples goes beyond full scale. Channels of no known place are mixed into
// both sides alike. Empty for one or two channels.
std::vector<float> DownmixWeights(const TWaveFormat& format);

// "PCM", "IEEE Float", "MPEG Layer-3", "MPEG", or "Format 0xXXXX" for other tags.
std::string WaveFormatName(const TWaveFormat& format);
// "22.05 kHz; 8 Bit; Mono" ("Stereo", "%d Channels").
std::string WaveFormatDescription(const TWaveFormat& format);

// Reads the header. Raises EAudioError naming the file when it cannot be read or is no
// RIFF/WAVE file with a format and a data chunk.
TWaveFormat ReadWaveFormat(const std::string& fileName);

// Converts FileName into CD audio: Write receives the samples (16-bit stereo, little-endian). Progress gets
// source frames done and in all after every block; returning true cancels (EAbort). A format
// that does not convert, a file that ends before its data, or a result too long for a wave file
// of the suite (2 GiB of samples) raises EAudioError naming the file.
void ConvertWaveToCD(const std::string& fileName,
                     const std::function<void(const void* data, std::size_t bytes)>& write,
                     const std::function<bool(std::int64_t done, std::int64_t total)>& progress);

}  // namespace orv::audio
