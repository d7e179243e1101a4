/*
 * Turns MP3 files into CD PCM and CD PCM into MP3, in both directions by wrapping a codec object
 * and translating its errors into EMP3Error. For decoding, the stream's constructor scans the
 * frames, opens the decoder and compares the two lengths; the whole-file functions then build that
 * stream, open a part file and pull blocks through CopyDecoded until the size is reached. Encoding
 * is pushed by the caller: any number of Write calls, then one Finish. Codecs take whole 4-byte
 * stereo samples, so both streams carry the odd bytes of a cut sample over to the next call.
 */
#include "engine/mp3/MP3Streams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/tools/CDAudioWave.h"
#include "base/tools/PartFile.h"
#include "platform/audio/AudioCodec.h"

using orv::audio::kCDBytesPerSample;
using orv::audio::kCDRate;

namespace {

// A multiple of 4 (16128 stereo samples), so block reads do not cut a sample and the leftover path
// in Read stays idle.
constexpr std::int64_t kDecodeBlock = 64512;   // bytes a step of DecodeMp3File
constexpr std::int64_t kEncodeBitRate = 128;   // kbit/s of the MP3 files written
constexpr std::int64_t kMsPerSecond = 1000;

// Multiplies before dividing to keep precision, and both conversions drop the fraction: 1 ms
// becomes 44 samples, and 44 samples convert back to 0 ms.
std::int64_t MsToSamples(std::int64_t ms) { return ms * kCDRate / kMsPerSecond; }
std::int64_t SamplesToMs(std::int64_t samples) { return samples * kMsPerSecond / kCDRate; }

}  // namespace

EMP3Error::EMP3Error(const std::string& fileName, std::string detail)
    : Exception("The audio file \"" + fileName + "\" is invalid."), FDetail(std::move(detail)) {}

// At 44100 Hz and 128000 bit/s the exact frame size is 417.96 bytes. The average byte rate uses
// that fraction and gives 16000; the truncated 417 stored in nBlockSize would give only 15963.
TMpegLayer3WaveFormat MakeMp3Format(std::int32_t sampleRate, std::int32_t bitRate, std::int32_t channels) {
  TMpegLayer3WaveFormat f{};
  const double rate = sampleRate;
  const double blockSize = bitRate * 144.0 / rate;
  f.wfx.wFormatTag = 85;
  f.wfx.nChannels = static_cast<std::uint16_t>(channels);
  f.wfx.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
  f.wfx.nAvgBytesPerSec = static_cast<std::uint32_t>(std::lround(rate * 100.0 / 1152.0 * blockSize / 100.0));
  f.wfx.nBlockAlign = 1;
  f.wfx.wBitsPerSample = 0;
  // The bytes that follow the 18-byte TWaveFormatEx in the 30-byte record.
  f.wfx.cbSize = 12;
  f.wID = 1;
  f.fdwFlags = 2;
  f.nBlockSize = static_cast<std::uint16_t>(std::trunc(blockSize));
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  return f;
}

TWaveFormatEx MakeCDPcmFormat() { return TWaveFormatEx{1, 2, 44100, 176400, 4, 16, 0}; }

bool AcmMp3DecoderAvailable() { return true; }

// ---- TMP3DecodeStream ----

TMP3DecodeStream::TMP3DecodeStream(const std::string& fileName) : FFileName(fileName) {
  // The full scan (quick false) is needed because the length check below relies on a real frame
  // count, not one estimated from the first frame. A header without one complete frame still gives
  // a count of 0 and is refused.
  if (ReadMpegFileInfo(fileName, FInfo, false) != 0 || FInfo.FrameCount == 0) {
    throw EMP3Error(fileName, "no MPEG audio frame was found");
  }
  FMp3Format = MakeMp3Format(FInfo.SampleRate, FInfo.BitRate * 1000, 2);
  FPcmFormat = MakeCDPcmFormat();
  FResample = FInfo.SampleRate != kCDRate;
  try {
    FDecoder = std::make_unique<orv::audio::TCDAudioDecoder>(fileName);
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(fileName, e.Message());
  }
  // The decoder passes junk inside the audio, but junk that looks like frames can lead it astray:
  // a file it would decode clearly shorter than its frames last is refused now, with the reason,
  // rather than written cut short.
  if (FInfo.SampleRate > 0) {
    // The length the frames promise, rescaled to 44,100 Hz: 1000 frames of 1152 samples at 48000
    // Hz give 1,058,400 samples, or 24 seconds. The cast comes first because the product soon
    // exceeds 32 bits.
    const std::int64_t framed =
        static_cast<std::int64_t>(FInfo.FrameCount) * FInfo.SamplesPerFrame * kCDRate / FInfo.SampleRate;
    const std::int64_t decoded = FDecoder->TotalSamples();
    // One second of slack, since the decoded length leaves out encoder delay and padding. A
    // decoded length above the framed one gives a negative difference and passes.
    if (framed - decoded > kCDRate) {
      char detail[200];
      std::snprintf(detail, sizeof detail,
                    "the MPEG audio is damaged: only %.1f of its %.1f seconds can be decoded", double(decoded) / kCDRate,
                    double(framed) / kCDRate);
      throw EMP3Error(fileName, detail);
    }
  }
}

TMP3DecodeStream::~TMP3DecodeStream() = default;

std::int64_t TMP3DecodeStream::GetSize() { return FDecoder->TotalSamples() * kCDBytesPerSample; }

std::int64_t TMP3DecodeStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // The rest of a sample an earlier Read cut.
  if (FLeftoverCount > 0) {
    const std::int64_t n = std::min<std::int64_t>(FLeftoverCount, count);
    // The unread bytes sit at the end of FLeftover: with 2 left, copying starts at index 2. If
    // count is smaller than the leftover, the rest stays for the next call and the decoder is not
    // touched.
    std::memcpy(out, FLeftover + (4 - FLeftoverCount), static_cast<std::size_t>(n));
    FLeftoverCount -= static_cast<std::int32_t>(n);
    done = n;
  }
  try {
    // Reading 6 bytes decodes one whole sample, then a second one of which 2 bytes are returned
    // and 2 kept. At the end of the audio the whole-sample read falls short by at least 4 bytes,
    // so the extra decode is skipped.
    const std::int64_t whole = (count - done) / kCDBytesPerSample;
    if (whole > 0) {
      done += static_cast<std::int64_t>(FDecoder->Read(out + done, static_cast<std::size_t>(whole))) * kCDBytesPerSample;
    }
    // A count that ends inside a sample: decode one more and keep what does not fit.
    if (done < count && count - done < kCDBytesPerSample && FDecoder->Read(FLeftover, 1) == 1) {
      const std::int64_t n = count - done;
      std::memcpy(out + done, FLeftover, static_cast<std::size_t>(n));
      FLeftoverCount = static_cast<std::int32_t>(kCDBytesPerSample - n);
      done = count;
    }
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(FFileName, e.Message());
  }
  return done;
}

std::int64_t TMP3DecodeStream::Seek(std::int64_t offset, std::uint16_t origin) {
  std::int64_t sample = 0;
  switch (origin) {
    case soFromBeginning:
      sample = MsToSamples(offset);
      break;
    case soFromCurrent:
      // A pure position query returns before the decoder is moved, so the leftover bytes of a cut
      // sample survive it.
      if (offset == 0) return SamplesToMs(FDecoder->Position());
      sample = FDecoder->Position() + MsToSamples(offset);
      break;
    case soFromEnd:
      // A positive offset counts backwards from the end here.
      sample = FDecoder->TotalSamples() - MsToSamples(offset);
      break;
    default:
      return -1;
  }
  try {
    FDecoder->Seek(sample);
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(FFileName, e.Message());
  }
  // Leftover bytes belong to the old place; kept, they would be put in front of the first sample
  // read at the new one.
  FLeftoverCount = 0;
  FPosition = SamplesToMs(FDecoder->Position());
  // Reports the requested time rather than the rounded one, as 1 ms would otherwise read back as
  // 0.
  if (origin == soFromBeginning) FPosition = std::max<std::int64_t>(0, offset);
  return origin == soFromEnd ? GetSize() - offset : FPosition;
}

std::int64_t TMP3DecodeStream::Write(const void*, std::int64_t) { return 0; }

std::int64_t TMP3DecodeStream::InputPosition() const { return FDecoder->InputPosition(); }
std::int64_t TMP3DecodeStream::InputSize() const { return FDecoder->InputSize(); }

// ---- Whole-file conversions ----

namespace {

// Copies the decoded PCM of Source to Out in blocks, reporting the decoded bytes done to Report
// (when set) after each block.
void CopyDecoded(TMP3DecodeStream& source, TPartFile& out, const std::function<void(std::int64_t, bool&)>& report) {
  const std::int64_t total = source.GetSize();
  std::vector<std::uint8_t> block(kDecodeBlock);
  std::int64_t done = 0;
  while (done < total) {
    const std::int64_t n = source.Read(block.data(), std::min(total - done, kDecodeBlock));
    // Stops a source that runs dry from looping forever; the length check after the loop then
    // raises the error.
    if (n <= 0) break;
    out.Write(block.data(), n);
    done += n;
    if (report) {
      bool cancel = false;
      report(done, cancel);
      if (cancel) Abort();
    }
  }
  // Throwing here keeps the callers from reaching Commit with a short file.
  if (done != total) throw Exception("Decoding ended after " + std::to_string(done) + " of " + std::to_string(total) + " bytes");
}

}  // namespace

void DecodeMp3File(const std::string& mp3Name, const std::string& pcmName, const TMp3ProgressEvent& progress,
                   void* track) {
  // Opened before the output, so an invalid MP3 file fails before a part file is created.
  TMP3DecodeStream source(mp3Name);
  TPartFile out(pcmName);
  const std::int64_t total = source.GetSize();
  std::function<void(std::int64_t, bool&)> report;
  if (progress) report = [&](std::int64_t done, bool& cancel) { progress(track, done, cancel, total); };
  CopyDecoded(source, out, report);
  out.Commit(false);  // a work file for writing a disc: made again when lost
}

void ConvertMp3ToWave(const std::string& mp3Name, const std::string& waveName, const TMp3ProgressEvent& progress,
                      void* track) {
  TMP3DecodeStream source(mp3Name);
  const std::int64_t size = source.GetSize();
  // The RIFF size field is 32 bits wide and counts the PCM plus 36 header bytes, which caps the
  // audio at 4,294,967,259 bytes, about 6 hours 45 minutes. Checking first also keeps the cast to
  // 32 bits below from wrapping.
  if (size > 0xFFFFFFFFll - 36) throw EMP3Error(mp3Name, "the audio is too long for a wave file");
  TPartFile out(waveName);
  TWaveHeader header{};
  MakeCDAudioWaveHeader(static_cast<std::uint32_t>(size), header);
  out.Write(header.data(), static_cast<std::int64_t>(header.size()));
  std::function<void(std::int64_t, bool&)> report;
  if (progress) {
    report = [&](std::int64_t, bool& cancel) { progress(track, source.InputPosition(), cancel, source.InputSize()); };
  }
  CopyDecoded(source, out, report);
  out.Commit();
}

// ---- TMP3EncodeStream ----

TMP3EncodeStream::TMP3EncodeStream(const std::string& fileName) {
  FSourceFormat = MakeCDPcmFormat();
  FDestFormat = MakeMp3Format(kCDRate, kEncodeBitRate * 1000, 2);
  try {
    // Created before the part file, so a refused encoder leaves no output to clean up.
    FStream = std::make_unique<orv::audio::TMp3Encoder>(static_cast<int>(kEncodeBitRate));
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(fileName, e.Message());
  }
  FFile = std::make_unique<TPartFile>(fileName);
}

TMP3EncodeStream::~TMP3EncodeStream() {
  // An unfinished stream (a cancel or an error unwinding past it) is no whole file: its
  // temporary file goes, and nothing appears under the final name.
}

std::int64_t TMP3EncodeStream::Write(const void* buffer, std::int64_t count) {
  if (FFinished || count <= 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t used = 0;
  // Both Encode calls below share this buffer and its single file write, the completed sample
  // going first to keep the audio in order.
  FOutputBuffer.clear();
  try {
    // Complete a sample an earlier call cut.
    while (FPartialCount > 0 && FPartialCount < kCDBytesPerSample && used < count) FPartial[FPartialCount++] = in[used++];
    // Two writes of 6 bytes show the path: the first encodes one sample and keeps 2 bytes, the
    // second completes that sample with 2 more and encodes its last 4 directly. If the sample is
    // still incomplete, the input is used up and nothing is encoded.
    if (FPartialCount == kCDBytesPerSample) {
      std::int16_t sample[2];
      std::memcpy(sample, FPartial, sizeof sample);
      FStream->Encode(sample, 1, FOutputBuffer);
      FPartialCount = 0;
    }
    const std::int64_t whole = (count - used) / kCDBytesPerSample;
    if (whole > 0) {
      // Copied because the caller's bytes may not be aligned for 16-bit access; two values per
      // stereo sample.
      std::vector<std::int16_t> samples(static_cast<std::size_t>(whole) * 2);
      std::memcpy(samples.data(), in + used, samples.size() * sizeof(std::int16_t));
      FStream->Encode(samples.data(), static_cast<std::size_t>(whole), FOutputBuffer);
      used += whole * kCDBytesPerSample;
    }
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(FFile->FileName(), e.Message());
  }
  while (used < count) FPartial[FPartialCount++] = in[used++];
  FFile->Write(FOutputBuffer.data(), static_cast<std::int64_t>(FOutputBuffer.size()));
  return count;
}

std::int64_t TMP3EncodeStream::Seek(std::int64_t, std::uint16_t) { return 0; }

void TMP3EncodeStream::Finish() {
  if (FFinished) return;
  FFinished = true;  // a failure below leaves the temporary file to the destructor of FFile
  if (FPartialCount != 0) {
    throw EMP3Error(FFile->FileName(), "the audio data ended inside a sample");
  }
  FOutputBuffer.clear();
  std::vector<std::uint8_t> info;
  try {
    // Flush must come before InfoFrame so that the counts cover the last frames.
    FStream->Flush(FOutputBuffer);
    info = FStream->InfoFrame();
  } catch (const orv::audio::EAudioError& e) {
    throw EMP3Error(FFile->FileName(), e.Message());
  }
  // The flushed frames have to be appended before the seek to the start, or they would overwrite
  // the beginning of the file.
  FFile->Write(FOutputBuffer.data(), static_cast<std::int64_t>(FOutputBuffer.size()));
  if (!info.empty()) {
    // The Info frame is the file's first frame: fill in its final counts.
    FFile->Stream().Seek(0, soFromBeginning);
    // Overwrites in place without shifting what follows, so it must be as long as the first frame
    // already written.
    FFile->Write(info.data(), static_cast<std::int64_t>(info.size()));
  }
  // Comes last, so an exception in any earlier step leaves nothing under the final name.
  FFile->Commit();
}
