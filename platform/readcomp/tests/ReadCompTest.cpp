// The decoder library's entry points called directly: their refusals and blocks asked for out
// of order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/AudioCodec.h"
#include "platform/readcomp/readcomp.h"
#include "tests/support/TestSupport.h"

namespace {

// Three seconds of a rising tone as MP3 (encoded by the codec layer).
std::string Fixture() {
  // The phase (200 + 300t)t gives a pitch of 200 + 600t Hz, rising from 200 to 2000 Hz, so blocks
  // from different places differ and a wrong seek shows.
  const std::size_t n = 3 * 44100;
  std::vector<std::int16_t> pcm(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100;
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * (200 + 300 * t) * t));
  }
  orv::audio::TMp3Encoder encoder(128);
  std::vector<std::uint8_t> mp3;
  encoder.Encode(pcm.data(), n, mp3);
  encoder.Flush(mp3);
  const std::string path = orv::test::MakeTempDir("readcomp") + "/f.mp3";
  orv::test::WriteFileBytes(path, std::string(mp3.begin(), mp3.end()));
  return path;
}

std::string Block(std::int32_t index) {
  std::vector<char> buffer(4608);
  std::int32_t length = 0;
  TReadCompHeader header{};
  if (ProcessHeader(&header, index) != 0) return "<none>";
  EXPECT_EQ(header.Block, index);
  EXPECT_EQ(Layer3Frame(&header, index, buffer.data(), &length), 0);
  EXPECT_EQ(length, header.BlockBytes);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

TEST(ReadComp, RefusalsWithoutAFile) {
  // Starts non-zero so that the check below proves Layer3Frame cleared it.
  std::int32_t length = 7;
  char buffer[4608];
  EXPECT_EQ(InitDecode(nullptr), 1);
  EXPECT_NE(ProcessHeader(nullptr, 0), 0);
  EXPECT_NE(Layer3Frame(nullptr, 0, buffer, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(FinishDecode(), 1);
}

TEST(ReadComp, BlocksInAnyOrderMatchTheSequence) {
  const std::string path = Fixture();
  // A separate decoder supplies the expected total, apart from the library's own state.
  const std::int64_t total = orv::audio::TCDAudioDecoder(path).TotalSamples();
  ASSERT_EQ(InitDecode(path.c_str()), 0);
  std::vector<std::string> sequence;
  for (std::int32_t i = 0;; ++i) {
    std::string b = Block(i);
    if (b == "<none>") break;
    sequence.push_back(b);
  }
  // Blocks of 1152 samples, the last one with the rest.
  const auto blocks = static_cast<std::size_t>((total + 1151) / 1152);
  // The count is rounded up: 3000 samples give 4151 / 1152 = 3 blocks, the last with 696 samples
  // or 2784 bytes.
  ASSERT_EQ(sequence.size(), blocks);
  EXPECT_EQ(static_cast<std::int64_t>(sequence.back().size()), (total - 1152 * static_cast<std::int64_t>(blocks - 1)) * 4);
  const auto last = static_cast<std::int32_t>(blocks - 1);
  // The decoder stands at the end here, so going back to 5 and then to 2 forces seeks, whose
  // output must equal the sequential decode byte for byte.
  EXPECT_EQ(Block(5), sequence[5]);
  EXPECT_EQ(Block(2), sequence[2]);
  EXPECT_EQ(Block(last), sequence.back());
  EXPECT_EQ(Block(last + 1), "<none>");
  EXPECT_EQ(Block(-1), "<none>");
  std::int32_t length = 0;
  // A missing buffer is refused before the block is looked up, so 3 comes back although block 0
  // exists.
  EXPECT_EQ(Layer3Frame(nullptr, 0, nullptr, &length), 3);
  EXPECT_EQ(FinishDecode(), 0);
}

}  // namespace
