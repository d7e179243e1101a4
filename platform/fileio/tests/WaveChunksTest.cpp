// The chunk walk of RIFF/WAVE headers, on files built in memory.
#include "platform/fileio/WaveChunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using orv::fileio::ReadWaveChunks;
using orv::fileio::TWaveChunks;
using R = TWaveChunks::TResult;

// The low `n` bytes of `v`, lowest first: Le(44100, 4) gives 44 AC 00 00, as 44100 is 0xAC44.
std::string Le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The stated size is written as given, while the pad byte follows the real length of the body. A
// test can thus state a size the body does not have, as the cut-off cases do.
std::string Chunk(const std::string& id, const std::string& body, std::uint32_t statedSize) {
  return id + Le(statedSize, 4) + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}
std::string Chunk(const std::string& id, const std::string& body) {
  return Chunk(id, body, static_cast<std::uint32_t>(body.size()));
}
// A format chunk's body: tag, channels, rate, byte rate, block align, bits.
std::string Fmt(int tag, int channels, int rate, int bits) {
  // Bytes of one sample frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of
  // 176400.
  const int align = channels * bits / 8;
  return Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) + Le(bits, 2);
}
// The extensible form: 40 bytes, the real tag at offset 24.
std::string FmtExtensible(int subTag, int channels, int rate, int bits) {
  // After the 16 plain bytes come the count of the bytes still to follow (2 + 4 + 2 + 14 = 22),
  // the valid bits, speaker mask 3 (front left and right) at offset 20 and the sub-format. Its
  // last 14 bytes are filler, as the reader looks at its first two only.
  return Fmt(0xFFFE, channels, rate, bits) + Le(22, 2) + Le(bits, 2) + Le(3, 4) + Le(subTag, 2) +
         std::string(14, '\x11');
}
// The RIFF size counts "WAVE" and the chunks but not the eight bytes before them. The walk goes by
// the file's real size and does not look at this one.
std::string Wave(const std::string& chunks) { return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks; }

// Reads from the string as from a file: a read over the end comes back short, and one starting at
// or past the end gives 0. The cut-off cases depend on this.
TWaveChunks Walk(const std::string& file) {
  return ReadWaveChunks(
      [&](std::int64_t offset, void* buffer, std::size_t count) -> std::size_t {
        if (offset < 0 || static_cast<std::size_t>(offset) >= file.size()) return 0;
        const std::size_t n = std::min(count, file.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, file.data() + offset, n);
        return n;
      },
      static_cast<std::int64_t>(file.size()));
}

// 16 bytes, so its whole chunk takes 24. The table's Ok rows all use this format, which lets the
// loop check the same getter values for each of them.
const std::string kCD = Fmt(1, 2, 44100, 16);

// What one file should give. `dataOffset` is where the data chunk's body starts, and `dataBytes`
// how much of it the file really holds, not what the chunk states.
struct Case {
  const char* name;
  std::string file;
  R result;
  bool formatFirst, dataBeforeFormat;
  std::int64_t dataOffset, dataBytes;
};

TEST(WaveChunks, WalksTheChunksOfAWaveFile) {
  // The offsets add up from the 12-byte head. A plain file has 12 + 24 for the format + 8 for the
  // data chunk's own head = 44. In the RF64 rows the "ds64" chunk adds 8 + 28, which makes 80. The
  // BW64 row holds four data bytes but its "ds64" says 2, so 2 shows that the size was taken from
  // there; the same chunk in a RIFF file is passed over, leaving 4.
  const Case cases[] = {
      {"plain", Wave(Chunk("fmt ", kCD) + Chunk("data", "abcd")), R::Ok, true, false, 44, 4},
      // An odd-sized chunk is followed by its pad byte, which the walk skips.
      {"odd LIST first", Wave(Chunk("fmt ", kCD) + Chunk("LIST", "abc") + Chunk("data", "abcd")), R::Ok, true, false,
       56, 4},
      {"format not first", Wave(Chunk("JUNK", "xy") + Chunk("fmt ", kCD) + Chunk("data", "ab")), R::Ok, false, false,
       54, 2},
      {"data before format", Wave(Chunk("data", "abcd") + Chunk("fmt ", kCD)), R::Ok, false, true, 20, 4},
      {"data and no format", Wave(Chunk("data", "abcd")), R::NoFormat, false, true, 20, 4},
      // A recording cut off: the data chunk states more than the file holds.
      {"cut data", Wave(Chunk("fmt ", kCD) + Chunk("data", "abcd", 1000)), R::Ok, true, false, 44, 4},
      {"no data", Wave(Chunk("fmt ", kCD) + Chunk("LIST", "ab")), R::NoData, true, false, 0, 0},
      {"no format", Wave(Chunk("LIST", "ab")), R::NoFormat, false, false, 0, 0},
      {"short format", Wave(Chunk("fmt ", kCD.substr(0, 14)) + Chunk("data", "ab")), R::FormatTooShort, false, false,
       0, 0},
      {"format cut off", Wave(Chunk("fmt ", kCD.substr(0, 10), 16)), R::FormatCutOff, false, false, 0, 0},
      {"not RIFF", "RIFX" + Le(40, 4) + "WAVE" + Chunk("fmt ", kCD), R::NotWave, false, false, 0, 0},
      {"not WAVE", "RIFF" + Le(40, 4) + "AVI " + Chunk("fmt ", kCD), R::NotWave, false, false, 0, 0},
      {"too short", "RIFF", R::NotWave, false, false, 0, 0},
      // RF64: the data chunk's size 0xFFFFFFFF stands for the one in the "ds64" chunk first.
      {"RF64", "RF64" + Le(0xFFFFFFFF, 4) + "WAVE" + Chunk("ds64", Le(60, 8) + Le(4, 8) + Le(1, 8) + Le(0, 4)) +
                   Chunk("fmt ", kCD) + Chunk("data", "abcd", 0xFFFFFFFF),
       R::Ok, false, false, 80, 4},
      {"BW64", "BW64" + Le(0xFFFFFFFF, 4) + "WAVE" + Chunk("ds64", Le(60, 8) + Le(2, 8) + Le(1, 8) + Le(0, 4)) +
                   Chunk("fmt ", kCD) + Chunk("data", "abcd", 0xFFFFFFFF),
       R::Ok, false, false, 80, 2},
      // Without the ds64 chunk the stated size stands (the file holds less).
      {"RF64 without ds64", "RF64" + Le(0xFFFFFFFF, 4) + "WAVE" + Chunk("fmt ", kCD) + Chunk("data", "ab", 0xFFFFFFFF),
       R::Ok, true, false, 44, 2},
      {"ds64 in a RIFF file", Wave(Chunk("ds64", Le(60, 8) + Le(2, 8) + Le(1, 8) + Le(0, 4)) + Chunk("fmt ", kCD) +
                                   Chunk("data", "abcd")),
       R::Ok, false, false, 80, 4},
      // Ids compare exactly.
      {"lower-case ids", Wave(Chunk("FMT ", kCD) + Chunk("DATA", "ab")), R::NoFormat, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TWaveChunks w = Walk(c.file);
    EXPECT_EQ(w.Result, c.result);
    // For a failed walk only the result is compared; the other columns of those rows are not
    // looked at.
    if (c.result != R::Ok) continue;
    EXPECT_EQ(w.FormatFirst, c.formatFirst);
    EXPECT_EQ(w.DataBeforeFormat, c.dataBeforeFormat);
    EXPECT_EQ(w.DataOffset, c.dataOffset);
    EXPECT_EQ(w.DataBytes, c.dataBytes);
    EXPECT_EQ(w.FormatTag(), 1);
    EXPECT_EQ(w.Channels(), 2);
    EXPECT_EQ(w.SampleRate(), 44100u);
    EXPECT_EQ(w.BlockAlign(), 4);
    EXPECT_EQ(w.BitsPerSample(), 16);
  }
  // The loop above leaves this file after its result, so the flag is checked here: it is set even
  // when no format chunk follows.
  EXPECT_EQ(Walk(Wave(Chunk("data", "abcd"))).DataBeforeFormat, true);
  EXPECT_EQ(Walk(Wave(Chunk("fmt ", kCD) + Chunk("data", "abcd", 1000))).DataSize, 1000u);
  // A take of more than 4 GiB: its size is kept whole in the bytes the file holds.
  const std::string huge = "RF64" + Le(0xFFFFFFFF, 4) + "WAVE" +
                           Chunk("ds64", Le(0, 8) + Le(0x123456789ull, 8) + Le(1, 8) + Le(0, 4)) +
                           Chunk("fmt ", kCD) + Chunk("data", "abcd", 0xFFFFFFFF);
  // No file of this size is built. The reader serves the header from the string and answers zeros
  // beyond it, while the size passed in claims 80 header bytes and 0x123456789 (4886718345) bytes
  // of data.
  const TWaveChunks w = ReadWaveChunks([&](std::int64_t offset, void* buffer, std::size_t count) -> std::size_t {
    if (offset >= std::int64_t(huge.size())) {  // the samples: zeros as far as the file goes
      std::memset(buffer, 0, count);
      return count;
    }
    const std::size_t n = std::min(count, huge.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, huge.data() + offset, n);
    return n;
  }, 80 + 0x123456789ll);
  // The 32-bit field stops at its largest value instead of wrapping to 0x23456789; the 64-bit
  // count next to it has the true length.
  EXPECT_EQ(w.DataSize, 0xFFFFFFFFu);
  EXPECT_EQ(w.DataBytes, 0x123456789ll);
}

TEST(WaveChunks, ExtensibleFormatIsNamedByItsSubFormat) {
  const TWaveChunks pcm = Walk(Wave(Chunk("fmt ", FmtExtensible(1, 2, 44100, 16)) + Chunk("data", "ab")));
  ASSERT_EQ(pcm.Result, R::Ok);
  EXPECT_EQ(pcm.RawFormatTag(), 0xFFFE);
  EXPECT_EQ(pcm.FormatTag(), 1);
  // Tag 3 is IEEE floating point. A second value shows that the tag is read from the sub-format
  // and not assumed to be PCM.
  const TWaveChunks floats = Walk(Wave(Chunk("fmt ", FmtExtensible(3, 2, 44100, 32)) + Chunk("data", "ab")));
  EXPECT_EQ(floats.FormatTag(), 3);
  // A plain 16-byte chunk with the extensible tag has no sub-format to name.
  const TWaveChunks bare = Walk(Wave(Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16)) + Chunk("data", "ab")));
  // Its stated size of 16 is below the 26 that FormatTag asks for, so the raw tag comes back.
  EXPECT_EQ(bare.FormatTag(), 0xFFFE);
}

TEST(WaveChunks, StopsAfterABoundedNumberOfChunks) {
  std::string many;
  // Each empty chunk is just its 8-byte head, so the walk moves on by 8 bytes a time.
  for (int i = 0; i < orv::fileio::kMaxWaveChunks; ++i) many += Chunk("JUNK", "");
  // The format chunk counts towards the bound too: with 1000 empty chunks after it the data chunk
  // is the 1002nd, and the walk ends before reaching it.
  EXPECT_EQ(Walk(Wave(Chunk("fmt ", kCD) + many + Chunk("data", "ab"))).Result, R::NoData);
  // Dropping 16 characters removes two empty chunks. The data chunk is then number 1 + 998 + 1 =
  // 1000, the last one the walk looks at, so the two checks fix the bound from both sides.
  EXPECT_EQ(Walk(Wave(Chunk("fmt ", kCD) + many.substr(16) + Chunk("data", "ab"))).Result, R::Ok);
}

}  // namespace
