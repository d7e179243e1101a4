/*
 * Turns MPEG audio files into CD samples and CD samples into MP3. On the decoding side Read
 * empties FPending, and DecodeMore refills it from libmpg123, through the resampler when the
 * file's rate is not 44,100 Hz. Seek moves the decoder and discards everything buffered for the
 * old place. On the encoding side Encode may be called repeatedly, then Flush ends the stream and
 * InfoFrame gives the header for it. Each class keeps its library handles in an Impl, which frees
 * them even when a constructor throws halfway.
 */
#include "platform/audio/AudioCodec.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace orv::audio {

namespace {

// Values libmpg123 hands out per read: 16 frames of 1,152 stereo samples.
constexpr std::size_t kDecodeValues = 16 * 1152 * 2;

// The result is kept as well as the once flag: after a failed initialisation every later call
// throws again instead of going on with a library that is not ready.
void InitMpg123Once() {
  static std::once_flag once;
  static int result = MPG123_OK;
  std::call_once(once, [] { result = mpg123_init(); });
  if (result != MPG123_OK) throw EAudioError(std::string("MPEG audio decoder: ") + mpg123_plain_strerror(result));
}

}  // namespace

// Owns the file and both library handles. libmpg123 does not close a descriptor passed to
// mpg123_open_fd, so the destructor closes it itself, after the handle that reads from it.
struct TCDAudioDecoder::Impl {
  int fd = -1;
  mpg123_handle* mh = nullptr;
  soxr_t soxr = nullptr;
  bool decoderDone = false;
  std::vector<std::int16_t> native = std::vector<std::int16_t>(kDecodeValues);

  ~Impl() {
    if (soxr != nullptr) soxr_delete(soxr);
    if (mh != nullptr) {
      mpg123_close(mh);
      mpg123_delete(mh);
    }
    if (fd >= 0) ::close(fd);
  }
};

TCDAudioDecoder::TCDAudioDecoder(const std::string& fileName) : FImpl(std::make_unique<Impl>()), FFileName(fileName) {
  InitMpg123Once();
  Impl& d = *FImpl;
  d.fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (d.fd < 0) throw EAudioError("Cannot open file " + fileName + ": " + std::strerror(errno));
  struct stat st {};
  // Scanning and seeking move about in the file, which a pipe or a device may not allow.
  if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EAudioError(fileName + " is no regular file");
  FInputSize = st.st_size;
  int err = MPG123_OK;
  d.mh = mpg123_new(nullptr, &err);
  if (d.mh == nullptr) throw EAudioError(std::string("MPEG audio decoder: ") + mpg123_plain_strerror(err));
  auto check = [&](int r, const char* what) {
    if (r != MPG123_OK) throw EAudioError(fileName + ": " + what + ": " + mpg123_strerror(d.mh));
  };
  check(mpg123_param(d.mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_STEREO, 0), "decoder flags");
  // Junk inside the audio (a damaged download, a tag in the middle) is searched past, however
  // long: the default limit of a kilobyte would end the track at the junk.
  check(mpg123_param(d.mh, MPG123_RESYNC_LIMIT, -1, 0), "resynchronisation limit");
  check(mpg123_open_fd(d.mh, d.fd), "open");
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  check(mpg123_getformat(d.mh, &rate, &channels, &encoding), "no MPEG audio frame");
  // The rate is used as a divisor below, so zero must not get through.
  if (rate <= 0 || rate > 48000) throw EAudioError(fileName + ": unsupported sample rate " + std::to_string(rate));
  FSourceRate = static_cast<int>(rate);
  FSourceChannels = channels;
  // Only 16-bit stereo at the file's own rate: libmpg123 doubles mono itself.
  check(mpg123_format_none(d.mh), "output format");
  check(mpg123_format(d.mh, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16), "output format");
  // Walks through the whole file, so that mpg123_length returns a count and not an estimate from
  // the bit rate.
  check(mpg123_scan(d.mh), "scan");
  const off_t samples = mpg123_length(d.mh);
  if (samples < 0) throw EAudioError(fileName + ": the length cannot be measured: " + mpg123_strerror(d.mh));
  // Adding half the divisor rounds to the nearest sample. 1000 samples at 48,000 Hz make 918.75 CD
  // samples: (44,100,000 + 24,000) / 48,000 gives 919. The product is formed in 64 bits so that
  // long files do not overflow it.
  FTotal = FSourceRate == kCDRate
               ? samples
               : (static_cast<std::int64_t>(samples) * kCDRate + FSourceRate / 2) / FSourceRate;
  ResetResampler();
}

TCDAudioDecoder::~TCDAudioDecoder() = default;

// Creates the resampler on the first call and empties it on later ones. For a file at 44,100 Hz it
// stays null, which DecodeMore takes as the sign to copy samples unchanged.
void TCDAudioDecoder::ResetResampler() {
  Impl& d = *FImpl;
  if (FSourceRate == kCDRate) return;
  if (d.soxr != nullptr) {
    if (soxr_error_t e = soxr_clear(d.soxr)) throw EAudioError(FFileName + ": resampler: " + e);
    return;
  }
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // the same input always gives the same output
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t e = nullptr;
  d.soxr = soxr_create(FSourceRate, kCDRate, kCDChannels, &e, &io, &quality, nullptr);
  if (d.soxr == nullptr || e != nullptr) {
    throw EAudioError(FFileName + ": resampler: " + (e != nullptr ? e : "cannot be created"));
  }
}

// Reads until at least one unread sample is in FPending, since a read may report a new format and
// bring no audio. At the end of the file it flushes the resampler once and returns whether that
// gave anything; the next call returns false.
bool TCDAudioDecoder::DecodeMore() {
  Impl& d = *FImpl;
  // A null input flushes the resampler. For a full read of 18,432 frames at 48,000 Hz the room is
  // 16,934 + 4096 = 21,030 frames.
  auto resample = [&](const std::int16_t* in, std::size_t frames) {
    // Room for the whole ratio plus the resampler's flush; the loop takes the rest.
    const std::size_t room = frames * kCDRate / static_cast<std::size_t>(FSourceRate) + 4096;
    std::size_t used = 0;
    for (;;) {
      const std::size_t old = FPending.size();
      FPending.resize(old + room * kCDChannels);
      std::size_t idone = 0;
      std::size_t odone = 0;
      soxr_error_t e = soxr_process(d.soxr, in == nullptr ? nullptr : in + used * kCDChannels, frames - used, &idone,
                                    FPending.data() + old, room, &odone);
      // Cuts the buffer back to what was really written; the unused room would otherwise be played
      // as silence.
      FPending.resize(old + odone * kCDChannels);
      if (e != nullptr) throw EAudioError(FFileName + ": resampler: " + e);
      used += idone;
      // With input, a completely filled room may mean that more output is waiting, so the loop
      // goes on until all input is used and room is left over. When flushing, it ends at the first
      // call that yields nothing.
      if (in == nullptr ? odone == 0 : (used >= frames && odone < room)) break;
    }
  };
  if (d.decoderDone) return false;
  for (;;) {
    std::size_t bytes = 0;
    const int r = mpg123_read(d.mh, d.native.data(), d.native.size() * sizeof(std::int16_t), &bytes);
    if (r != MPG123_OK && r != MPG123_DONE && r != MPG123_NEW_FORMAT) {
      throw EAudioError(FFileName + ": " + mpg123_strerror(d.mh));
    }
    const std::size_t frames = bytes / kCDBytesPerSample;
    if (frames > 0) {
      if (d.soxr == nullptr) {
        FPending.insert(FPending.end(), d.native.data(), d.native.data() + frames * kCDChannels);
      } else {
        resample(d.native.data(), frames);
      }
    }
    if (r == MPG123_DONE) {
      d.decoderDone = true;
      if (d.soxr != nullptr) resample(nullptr, 0);
      return FPending.size() > FPendingStart;
    }
    if (FPending.size() > FPendingStart) return true;
  }
}

std::size_t TCDAudioDecoder::Read(void* destination, std::size_t count) {
  auto* dest = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count && FPosition < FTotal) {
    // Limits the request to the measured length, so surplus samples from the flush are never
    // copied. With 100 samples left, a request for 500 gets 100.
    const std::size_t wanted = std::min<std::size_t>(count - done, static_cast<std::size_t>(FTotal - FPosition));
    std::size_t avail = (FPending.size() - FPendingStart) / kCDChannels;
    if (avail == 0) {
      FPending.clear();
      FPendingStart = 0;
      // When the decoder has nothing more, the flag is set and the silence branch runs in the same
      // pass. After a successful refill the loop starts again and copies.
      if (!FSourceDone && !DecodeMore()) FSourceDone = true;
      if (FSourceDone) {
        // The decoder ended a few samples short of the measured length: silence fills it.
        std::memset(dest + done * kCDBytesPerSample, 0, wanted * kCDBytesPerSample);
        done += wanted;
        FPosition += static_cast<std::int64_t>(wanted);
      }
      continue;
    }
    const std::size_t n = std::min(avail, wanted);
    std::memcpy(dest + done * kCDBytesPerSample, FPending.data() + FPendingStart, n * kCDBytesPerSample);
    FPendingStart += n * kCDChannels;
    done += n;
    FPosition += static_cast<std::int64_t>(n);
  }
  return done;
}

// The target is converted to the file's own rate, rounded: sample 44,100 of a 48,000 Hz file is
// native sample 48,000. The decoder moves first, so if that fails the buffers and the position are
// still those from before.
void TCDAudioDecoder::Seek(std::int64_t sample) {
  Impl& d = *FImpl;
  sample = std::clamp<std::int64_t>(sample, 0, FTotal);
  const std::int64_t native =
      FSourceRate == kCDRate ? sample : (sample * FSourceRate + kCDRate / 2) / kCDRate;
  if (mpg123_seek(d.mh, static_cast<off_t>(native), SEEK_SET) < 0) {
    throw EAudioError(FFileName + ": seek: " + mpg123_strerror(d.mh));
  }
  // The resampler's history and the pending samples belong to the old place and would be heard
  // after the jump. Both end flags are cleared, so seeking back from the end of the file works.
  ResetResampler();
  FPending.clear();
  FPendingStart = 0;
  d.decoderDone = false;
  FSourceDone = false;
  FPosition = sample;
}

std::int64_t TCDAudioDecoder::InputPosition() const {
  const off_t pos = mpg123_tell_stream(FImpl->mh);
  return pos < 0 ? 0 : std::min<std::int64_t>(pos, FInputSize);
}

struct TMp3Encoder::Impl {
  lame_global_flags* gf = nullptr;
  ~Impl() {
    if (gf != nullptr) lame_close(gf);
  }
};

namespace {

// Names the negative results of LAME's encode and flush calls; a code without a text is shown as
// its number.
std::string LameErrorText(int code) {
  switch (code) {
    case -1: return "the output buffer is too small";
    case -2: return "out of memory";
    case -3: return "the encoder's parameters were not set";
    case -4: return "psychoacoustic model failure";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace

TMp3Encoder::TMp3Encoder(int bitRate) : FImpl(std::make_unique<Impl>()) {
  Impl& e = *FImpl;
  e.gf = lame_init();
  if (e.gf == nullptr) throw EAudioError("MP3 encoder: cannot be initialised");
  // The chain stops at the first setting refused. The settings must be complete before
  // lame_init_params, which works out the encoder from them.
  bool ok = lame_set_in_samplerate(e.gf, kCDRate) == 0 && lame_set_out_samplerate(e.gf, kCDRate) == 0 &&
            lame_set_num_channels(e.gf, kCDChannels) == 0 && lame_set_mode(e.gf, JOINT_STEREO) == 0 &&
            lame_set_VBR(e.gf, vbr_off) == 0 && lame_set_brate(e.gf, bitRate) == 0 &&
            lame_set_bWriteVbrTag(e.gf, 1) == 0;
  // LAME takes the nearest bit rate it knows for one it does not: that is a refusal here.
  if (!ok || lame_init_params(e.gf) < 0 || lame_get_brate(e.gf) != bitRate) {
    throw EAudioError("MP3 encoder: " + std::to_string(bitRate) + " kbit/s at 44100 Hz stereo is not accepted");
  }
}

TMp3Encoder::~TMp3Encoder() = default;

// Splits the input into pieces of at most 1,048,576 samples, each with room for 1,317,920 bytes. A
// piece may yield no bytes, because LAME holds samples back until it can finish a frame.
void TMp3Encoder::Encode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
  // LAME takes at most INT_MAX samples a call; the worst-case output is 1.25 × samples + 7200.
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, 1 << 20);
    const std::size_t old = out.size();
    out.resize(old + n + n / 4 + 7200);
    const int r = lame_encode_buffer_interleaved(FImpl->gf, const_cast<short*>(samples), static_cast<int>(n),
                                                 out.data() + old, static_cast<int>(out.size() - old));
    if (r < 0) {
      // Drops the scratch room of the failed piece; bytes from earlier pieces stay in the buffer.
      out.resize(old);
      throw EAudioError("MP3 encoder: " + LameErrorText(r));
    }
    out.resize(old + static_cast<std::size_t>(r));
    samples += n * kCDChannels;
    count -= n;
  }
}

// Brings out the samples LAME still holds, so it belongs after the last Encode. On failure the
// buffer is returned to its former size.
void TMp3Encoder::Flush(std::vector<std::uint8_t>& out) {
  const std::size_t old = out.size();
  out.resize(old + 7200);
  const int r = lame_encode_flush(FImpl->gf, out.data() + old, 7200);
  if (r < 0) {
    out.resize(old);
    throw EAudioError("MP3 encoder: " + LameErrorText(r));
  }
  out.resize(old + static_cast<std::size_t>(r));
}

std::vector<std::uint8_t> TMp3Encoder::InfoFrame() {
  std::vector<std::uint8_t> frame(2880);
  const std::size_t n = lame_get_lametag_frame(FImpl->gf, frame.data(), frame.size());
  // For a buffer that is too small LAME returns the size it needs and writes nothing, so a larger
  // number means the frame holds no data. A result of 0 gives an empty vector.
  if (n > frame.size()) throw EAudioError("MP3 encoder: the Info frame does not fit");
  frame.resize(n);
  return frame;
}

}  // namespace orv::audio
