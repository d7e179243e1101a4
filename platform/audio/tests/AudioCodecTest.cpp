// The codec layer on its own: CD audio encoded and decoded back, the decoder's length, reads and
// seeks, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/AudioCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::audio;

// Seconds of a 440 Hz tone left and 660 Hz right, encoded at 128 kbit/s with the Info frame
// filled in, written to a file.
std::string EncodedTone(double seconds) {
  const std::size_t n = static_cast<std::size_t>(seconds * kCDRate);
  std::vector<std::int16_t> pcm(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    pcm[2 * i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / kCDRate));
    pcm[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 660 * static_cast<double>(i) / kCDRate));
  }
  TMp3Encoder encoder(128);
  std::vector<std::uint8_t> mp3;
  encoder.Encode(pcm.data(), n, mp3);
  encoder.Flush(mp3);
  const std::vector<std::uint8_t> info = encoder.InfoFrame();
  EXPECT_FALSE(info.empty());
  EXPECT_LE(info.size(), mp3.size());
  std::copy(info.begin(), info.end(), mp3.begin());
  const std::string path = orv::test::MakeTempDir("codec") + "/tone.mp3";
  orv::test::WriteFileBytes(path, std::string(mp3.begin(), mp3.end()));
  return path;
}

TEST(AudioCodec, EncodedAudioDecodesToItsOwnLength) {
  const std::string path = EncodedTone(2.0);
  TCDAudioDecoder decoder(path);
  EXPECT_EQ(decoder.SourceRate(), 44100);
  EXPECT_EQ(decoder.SourceChannels(), 2);
  // The Info frame carries the encoder's delay and padding: the length is the samples encoded.
  EXPECT_EQ(decoder.TotalSamples(), 88200);
  std::vector<std::int16_t> all(88200 * 2 + 100);
  EXPECT_EQ(decoder.Read(all.data(), 88300), 88200u);
  EXPECT_EQ(decoder.Read(all.data(), 1), 0u);
  EXPECT_EQ(decoder.Position(), 88200);
  // Seeking back reads the same samples again; past the end is the end.
  std::vector<std::int16_t> again(1000 * 2);
  decoder.Seek(44100);
  ASSERT_EQ(decoder.Read(again.data(), 1000), 1000u);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), all.begin() + 44100 * 2));
  decoder.Seek(1'000'000);
  EXPECT_EQ(decoder.Position(), 88200);
  EXPECT_EQ(decoder.Read(again.data(), 1000), 0u);
  EXPECT_GT(decoder.InputSize(), 0);
  EXPECT_LE(decoder.InputPosition(), decoder.InputSize());
}

TEST(AudioCodec, Refusals) {
  const std::string dir = orv::test::MakeTempDir("codec");
  orv::test::WriteFileBytes(dir + "/text.mp3", std::string(3000, 'x'));
  EXPECT_THROW(TCDAudioDecoder(dir + "/text.mp3"), EAudioError);
  EXPECT_THROW(TCDAudioDecoder(dir + "/missing.mp3"), EAudioError);
  EXPECT_THROW(TCDAudioDecoder{dir}, EAudioError);  // a folder
  EXPECT_THROW(TMp3Encoder(1000), EAudioError);
}

}  // namespace
