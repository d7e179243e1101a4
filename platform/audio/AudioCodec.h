// MPEG audio to CD audio and back: the codec layer under the MP3 streams and the decoder library.
//
// TCDAudioDecoder reads an MPEG audio file (MPEG-1/2 Layer I-III) with libmpg123 and hands out
// CD audio: 44,100 Hz, 16-bit, stereo, interleaved, native byte order (little-endian here).
// Files of another sample rate go through libsoxr; mono files are doubled to both channels.
// Its length is measured before the first sample is handed out: libmpg123 scans every frame
// and trims the encoder delay and padding that a LAME/Xing header announces (gapless), and the
// resampled length is that count × 44,100 ÷ the file's rate, rounded. Read hands out exactly
// that many samples: the few the resampler's flush gives more are dropped, fewer are padded
// with silence, so a size announced before decoding is the size delivered.
//
// TMp3Encoder turns CD audio into MPEG-1 Layer III at 44,100 Hz, joint stereo, constant bit
// rate, with LAME; the Info header it writes first (and fills in at the end) carries the exact
// length and delays, so players trim the encoder's padding.
//
// Every failure of libmpg123, libsoxr or LAME raises EAudioError with the library's own text.
// Objects are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Exception.h"

namespace orv::audio {

class EAudioError : public Exception {
 public:
  using Exception::Exception;
};

constexpr int kCDRate = 44100;
constexpr int kCDChannels = 2;
constexpr int kCDBytesPerSample = 4;  // one stereo sample of two 16-bit values

class TCDAudioDecoder {
 public:
  // Opens the file read-only and measures it. Raises EAudioError when it holds no MPEG audio
  // that libmpg123 can decode, EAudioError naming the file when it cannot be opened.
  explicit TCDAudioDecoder(const std::string& fileName);
  ~TCDAudioDecoder();
  TCDAudioDecoder(const TCDAudioDecoder&) = delete;
  TCDAudioDecoder& operator=(const TCDAudioDecoder&) = delete;

  int SourceRate() const { return FSourceRate; }
  int SourceChannels() const { return FSourceChannels; }
  // Stereo samples at 44,100 Hz the file decodes to.
  std::int64_t TotalSamples() const { return FTotal; }
  // Stereo samples handed out so far (after Seek: the sample sought).
  std::int64_t Position() const { return FPosition; }

  // Fills Dest (any alignment) with up to Count stereo samples (4 × Count bytes); returns how
  // many came, 0 at the end. A decoding error raises EAudioError.
  std::size_t Read(void* dest, std::size_t count);
  // Moves to stereo sample Sample (clamped to the length).
  void Seek(std::int64_t sample);

  // Compressed bytes of the file read so far and the file's size: progress of a whole decode.
  std::int64_t InputPosition() const;
  std::int64_t InputSize() const { return FInputSize; }

 private:
  // Decodes the next stretch of the file into FPending; false at the end of the file.
  bool DecodeMore();
  void ResetResampler();

  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FFileName;
  int FSourceRate = 0;
  int FSourceChannels = 0;
  std::int64_t FTotal = 0;
  std::int64_t FPosition = 0;
  std::int64_t FInputSize = 0;
  std::vector<std::int16_t> FPending;  // decoded CD samples not yet handed out (interleaved)
  std::size_t FPendingStart = 0;       // first unread value in FPending
  bool FSourceDone = false;            // libmpg123 reached the end and the resampler was flushed
};

class TMp3Encoder {
 public:
  // Bit rate in kbit/s, one LAME accepts for 44,100 Hz (32 to 320). Raises EAudioError.
  explicit TMp3Encoder(int bitRate);
  ~TMp3Encoder();
  TMp3Encoder(const TMp3Encoder&) = delete;
  TMp3Encoder& operator=(const TMp3Encoder&) = delete;

  // Encodes Count stereo samples; the MP3 bytes produced are appended to Out.
  void Encode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out);
  // Ends the stream: appends the last frames to Out.
  void Flush(std::vector<std::uint8_t>& out);
  // The Info frame with the final counts, to be written over the first frame of the file after
  // Flush; empty when the encoder wrote none.
  std::vector<std::uint8_t> InfoFrame();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace orv::audio
