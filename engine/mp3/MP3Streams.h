// MP3 files as CD audio (44,100 Hz, 16 bits, stereo) and CD audio as MP3 files.
//
// TMP3DecodeStream reads an MP3 file as CD PCM through the codec layer (platform/audio). Its
// size is the measured decoded length in bytes (gapless: the encoder's delay and padding that
// the file announces are left out), known when the stream is created, and reading hands out
// exactly that many bytes. Positions given to Seek and read back from the beginning or the
// current place are milliseconds of playing time, as the player expects.
//
// DecodeMp3File and ConvertMp3ToWave write through a temporary file beside the target and
// rename it only when the whole file was written; a failure or a cancel removes it.
//
// TMP3EncodeStream writes MPEG-1 Layer III at 44,100 Hz, stereo, 128 kbit/s. Finish ends the
// stream and puts the file in place; an encoder that is destroyed unfinished removes its output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/Bigfiles.h"
#include "engine/mp3/MpegAudio.h"
#include "platform/audio/WaveFormat.h"

namespace orv::audio {
class TCDAudioDecoder;
class TMp3Encoder;
}  // namespace orv::audio
class TPartFile;

// "The audio file "%s" is invalid."; Detail() says what the codec reported.
class EMP3Error : public Exception {
 public:
  EMP3Error(const std::string& fileName, std::string detail);
  const std::string& Detail() const { return FDetail; }

 private:
  std::string FDetail;
};

// The wave format records (little-endian, as the wave header stores them).
#pragma pack(push, 1)
struct TMpegLayer3WaveFormat {
  TWaveFormatEx wfx;
  std::uint16_t wID;
  std::uint32_t fdwFlags;
  std::uint16_t nBlockSize;
  std::uint16_t nFramesPerBlock;
  std::uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == 18);
static_assert(sizeof(TMpegLayer3WaveFormat) == 30);

// The MPEG Layer-3 format of a sample rate, a bit rate in bit/s and a channel count.
TMpegLayer3WaveFormat MakeMp3Format(std::int32_t sampleRate, std::int32_t bitRate, std::int32_t channels);
// CD PCM: tag 1, 2 channels, 44,100 Hz, 176,400 bytes a second, block 4, 16 bits.
TWaveFormatEx MakeCDPcmFormat();

// Whether MP3 files can be decoded (the codec layer is always built in: true once it starts).
bool AcmMp3DecoderAvailable();

class TMP3DecodeStream : public TLargeStream {
 public:
  // Raises EMP3Error when the file holds no MPEG audio or the decoder refuses it, EFOpenError
  // when it cannot be opened.
  explicit TMP3DecodeStream(const std::string& fileName);
  ~TMP3DecodeStream() override;

  // Decoded bytes of CD PCM.
  std::int64_t GetSize() override;
  // Decoded bytes (0 at the end). Raises EMP3Error on a decoding error.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Origin soFromBeginning / soFromCurrent: Offset in milliseconds, the result the position in
  // milliseconds. soFromEnd: Offset milliseconds before the end; the result is the size in
  // bytes minus Offset (so Seek(0, soFromEnd) gives the size).
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  // Writes nothing.
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  const TMpegFileInfo& Info() const { return FInfo; }
  // Compressed bytes read so far and the file's size.
  std::int64_t InputPosition() const;
  std::int64_t InputSize() const;

 private:
  std::string FFileName;
  bool FResample = false;
  TMpegFileInfo FInfo;
  TMpegLayer3WaveFormat FMp3Format{};
  TWaveFormatEx FPcmFormat{};
  std::unique_ptr<orv::audio::TCDAudioDecoder> FDecoder;
  std::uint8_t FLeftover[4] = {};  // the rest of a stereo sample a Read cut in the middle
  std::int32_t FLeftoverCount = 0;
  std::int64_t FPosition = 0;      // milliseconds, as Seek reports it
};

// Progress of a whole-file conversion: called after every block; Cancel set to true ends the
// conversion with EAbort (the output is removed).
using TMp3ProgressEvent = std::function<void(void* track, std::int64_t doneBytes, bool& cancel, std::int64_t totalBytes)>;

// Writes the decoded PCM (no header) of Mp3Name to PcmName, in blocks of 64512 bytes;
// progress counts decoded bytes.
void DecodeMp3File(const std::string& mp3Name, const std::string& pcmName, const TMp3ProgressEvent& progress,
                   void* track);
// Writes a CD-format wave file (the 44-byte header, then the PCM); progress counts the MP3
// file's bytes. Raises EMP3Error when the audio is longer than a wave file can hold.
void ConvertMp3ToWave(const std::string& mp3Name, const std::string& waveName, const TMp3ProgressEvent& progress,
                      void* track);

class TMP3EncodeStream {
 public:
  // Creates the encoder and the output's temporary file; EMP3Error / EFCreateError.
  explicit TMP3EncodeStream(const std::string& fileName);
  // Unfinished (Finish not called): the temporary file is removed and no file is left under the
  // final name.
  ~TMP3EncodeStream();
  TMP3EncodeStream(const TMP3EncodeStream&) = delete;
  TMP3EncodeStream& operator=(const TMP3EncodeStream&) = delete;

  // Encodes Count bytes of CD PCM and appends the result; returns Count (bytes of a stereo
  // sample cut at the end are kept for the next call). Raises EMP3Error or EWriteError.
  std::int64_t Write(const void* buffer, std::int64_t count);
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin);  // does nothing, 0
  // Encodes what is left, writes the final Info frame and renames the file into place. Raises
  // EMP3Error when the PCM written ended inside a stereo sample.
  void Finish();

 private:
  TWaveFormatEx FSourceFormat{};
  TMpegLayer3WaveFormat FDestFormat{};
  std::unique_ptr<orv::audio::TMp3Encoder> FStream;
  std::vector<std::uint8_t> FOutputBuffer;
  std::uint8_t FPartial[4] = {};
  std::int32_t FPartialCount = 0;
  std::unique_ptr<TPartFile> FFile;
  bool FFinished = false;
};
