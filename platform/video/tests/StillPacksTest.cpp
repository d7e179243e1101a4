// A still's pack layout, for every size of picture around the pack boundaries: each pack whole,
// the picture's bytes back in order from its packets, and a real picture that ffmpeg decodes
// from packs whose header needed stuffing.
#include <gtest/gtest.h>

#include "platform/video/MpegEncoder.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using orv::video::StillPacks;
constexpr std::size_t kPack = 2324;

// The bytes of the still stream's packets, in order; fails the test where a pack is not walked
// to its end exactly.
std::vector<std::uint8_t> Demux(const std::vector<std::uint8_t>& packs, std::uint8_t streamId) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < packs.size(); at += kPack) {
    const std::uint8_t* p = packs.data() + at;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), std::string("\0\0\1\xBA", 4)) << "pack at " << at;
    std::size_t pos = 12;
    while (pos + 4 <= kPack) {
      if (p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1) {
        ADD_FAILURE() << "no start code at " << pos << " of the pack at " << at;
        return out;
      }
      const std::uint8_t code = p[pos + 3];
      if (code == 0xB9) {
        pos += 4;
        EXPECT_EQ(at + kPack, packs.size()) << "the end code before the last pack";
        break;
      }
      const std::size_t length = (std::size_t(p[pos + 4]) << 8) | p[pos + 5];
      const std::size_t end = pos + 6 + length;
      if (code == streamId) {
        std::size_t h = pos + 6;
        while (p[h] == 0xFF) ++h;              // stuffing
        if ((p[h] & 0xC0) == 0x40) h += 2;     // buffer size
        if ((p[h] & 0xF0) == 0x20) h += 5;     // presentation time
        else if ((p[h] & 0xF0) == 0x30) h += 10;
        else if (p[h] == 0x0F) h += 1;
        EXPECT_LE(h - (pos + 6), 16u + 2 + 10) << "header of the packet at " << pos;
        out.insert(out.end(), p + h, p + end);
      }
      pos = end;
    }
    EXPECT_EQ(pos, kPack) << "the pack at " << at << " is not filled exactly";
  }
  return out;
}

TEST(StillPacks, EveryPictureSizeFillsWholePacksAndComesBackWhole) {
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "high resolution" : "normal resolution");
    // Through four packs, every size: the boundaries of the first pack (with its system header)
    // and of the later ones, with and without room for the end code.
    for (std::size_t size = 1; size <= 4 * kPack + 40; ++size) {
      std::vector<std::uint8_t> picture(size);
      for (std::size_t i = 0; i < size; ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + 3);
      std::vector<std::uint8_t> packs;
      try {
        packs = StillPacks(picture, high);
      } catch (const std::exception& e) {
        FAIL() << size << " bytes: " << e.what();
      }
      ASSERT_EQ(packs.size() % kPack, 0u) << size;
      const std::vector<std::uint8_t> back = Demux(packs, high ? 0xE2 : 0xE1);
      ASSERT_EQ(back, picture) << size << " bytes";
      if (HasFailure()) FAIL() << size << " bytes";
    }
  }
}

// A picture of a size whose last bytes would fill a pack but for the end code: ffmpeg finds one
// picture in the packs, decodes it, and reads the still stream's id.
TEST(StillPacks, APictureWithStuffedPacketsDecodes) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("ffprobe");
  const std::string dir = orv::test::MakeTempDir("stillpacks");
  const auto made = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=352x288",
                                           "-frames:v", "1", "-c:v", "mpeg1video", "-q:v", "4", "-f", "mpeg1video",
                                           dir + "/p.m1v"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string es = orv::test::ReadFileBytes(dir + "/p.m1v");
  // First pack 2284 bytes of picture, the others 2305; a last pack of 2296 to 2305 bytes is the
  // case. Zero bytes before the sequence end code bring the picture to that size.
  std::size_t size = 2284;
  while (size + 2300 < es.size() + 4) size += 2305;
  size += 2300;
  std::vector<std::uint8_t> picture(es.begin(), es.end());
  picture.resize(size - 4, 0);
  for (std::uint8_t b : {0x00, 0x00, 0x01, 0xB7}) picture.push_back(b);
  const std::vector<std::uint8_t> packs = StillPacks(picture, false);
  const std::string file = dir + "/still.mpg";
  orv::test::WriteFileBytes(file, std::string(packs.begin(), packs.end()));
  const auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=id,codec_name,width",
                                            "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                                            "compact", file});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_name=mpeg1video"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=352"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("id=0x1e1"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("nb_read_frames=1"), std::string::npos) << probe.out;
  const auto decoded = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
}

}  // namespace
