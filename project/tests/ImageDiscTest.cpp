// Image tracks written by `dwtool write` and read back from `vdrive export`: an MPEG-1 program
// stream packed into Mode 2 Form 2 sectors carries the subheaders of a Video CD track; a DDP set
// made from known images becomes a disc that holds those images sector for sector.
#include <cstdio>
#include <cstring>

#include "WrittenDiscSupport.h"

using namespace writtendisc;

namespace {

void Succeeds(const std::vector<std::string>& args) {
  auto r = Exec(args);
  ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.out << r.err;
}

// The sector where each track's INDEX 01 lies in the exported bin.
std::vector<std::size_t> TrackStarts(const std::string& cue) {
  std::vector<std::size_t> starts;
  std::istringstream in(cue);
  std::string line;
  while (std::getline(in, line)) {
    int m = 0, s = 0, f = 0;
    if (std::sscanf(line.c_str(), " INDEX 01 %d:%d:%d", &m, &s, &f) == 3)
      starts.push_back(static_cast<std::size_t>((m * 60 + s) * 75 + f));
  }
  return starts;
}

TEST(ImageDisc, MpegStreamSectorsCarryVideoCdSubheaders) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("mpegdisc");
  // An MPEG-1 program stream in 2324-byte packs, as Video CD tracks hold them.
  ASSERT_NO_FATAL_FAILURE(Succeeds({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
                               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-target",
                               "pal-vcd", dir + "/movie.mpg"}));
  const std::string mpeg = orv::test::ReadFileBytes(dir + "/movie.mpg");
  ASSERT_EQ(mpeg.size() % 2324, 0u);
  ASSERT_NO_FATAL_FAILURE(Succeeds({Tool("dwtool"), "new", dir + "/vcd.vcd", "--image", dir + "/movie.mpg", "--image-type",
                               "mpeg"}));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/vcd.vcd", {"--method", "dao"}));
  ASSERT_NO_FATAL_FAILURE(Succeeds({Tool("vdrive"), "export", "E", dir + "/disc.cue"}));
  const std::string cue = orv::test::ReadFileBytes(dir + "/disc.cue");
  EXPECT_NE(cue.find("TRACK 01 MODE2/2352"), std::string::npos) << cue;
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
  EXPECT_NE(info.out.find("  1: 00:02:00  000000 XA"), std::string::npos) << info.out;

  const std::string bin = orv::test::ReadFileBytes(dir + "/disc.bin");
  const std::size_t packs = mpeg.size() / 2324;
  ASSERT_GE(bin.size(), packs * 2352);
  std::map<int, int> seen;   // submode -> sectors
  for (std::size_t i = 0; i < packs; ++i) {
    SCOPED_TRACE("sector " + std::to_string(i));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bin.data()) + i * 2352;
    const unsigned char* pack = reinterpret_cast<const unsigned char*>(mpeg.data()) + i * 2324;
    ASSERT_EQ(s[15], 2) << "a Mode 2 sector";
    ASSERT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "the subheader twice";
    EXPECT_EQ(s[16], 1) << "file number 1: an MPEG sequence's sectors are never file 0";
    const int submode = s[18], coding = s[19], channel = s[17];
    EXPECT_EQ(submode & 0x20, 0x20) << "Form 2";
    int id = pack[15];
    // A system header describing one stream (a Video CD's first video and audio packs): the
    // stream its entry names; with more entries, the packet that follows it.
    const int headerLength = pack[16] << 8 | pack[17];
    if (id == 0xBB) id = headerLength == 9 ? pack[24] : pack[18 + headerLength + 3];
    if (id == 0xE0) {
      EXPECT_EQ(submode, 0x62);
      EXPECT_EQ(coding, 0x0F);
      EXPECT_EQ(channel, 1);
    } else if (id == 0xC0) {
      EXPECT_EQ(submode, 0x64);
      EXPECT_EQ(coding, 0x7F);
      EXPECT_EQ(channel, 1);
    } else if (id == 0xBE) {
      EXPECT_EQ(submode, 0x61);
      EXPECT_EQ(coding, 0x1F);
      EXPECT_EQ(channel, 0);
    } else {
      ADD_FAILURE() << "a pack of stream " << id;
    }
    ++seen[submode];
    ASSERT_EQ(std::memcmp(s + 24, pack, 2324), 0) << "the pack as the data";
  }
  EXPECT_GT(seen[0x62], 0);
  EXPECT_GT(seen[0x64], 0);
}

TEST(ImageDisc, ADdpSetBecomesTheDiscItDescribes) {
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("ddpdisc");
  // The known images: an ISO 9660 volume and CD audio behind a 2-second pre-gap of silence.
  MakeTree(dir + "/tree", 21);
  fs::create_directories(dir + "/set");
  ASSERT_NO_FATAL_FAILURE(Succeeds({"xorriso", "-as", "mkisofs", "-quiet", "-V", "DDPDATA", "-o", dir + "/set/DATA.DAT",
                               dir + "/tree"}));
  ASSERT_NO_FATAL_FAILURE(Succeeds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw",
                               dir + "/sweep.raw", "synth", "4", "sine", "300-3000", "vol", "0.5"}));
  const std::string iso = orv::test::ReadFileBytes(dir + "/set/DATA.DAT");
  ASSERT_EQ(iso.size() % 2048, 0u);
  const std::string sweep = orv::test::ReadFileBytes(dir + "/sweep.raw");
  ASSERT_EQ(sweep.size(), 300u * 2352);
  orv::test::WriteFileBytes(dir + "/set/AUDIO.DAT", std::string(150 * 2352, '\0') + sweep);
  // The identification and the map: two data streams (Mode 1, CD-DA), the audio with its pre-gap.
  std::string id(128, ' ');
  id.replace(0, 8, "DDP 2.00");
  id.replace(8, 13, "4006381333931");
  id.replace(38, 9, "DDP Album");
  orv::test::WriteFileBytes(dir + "/set/ddpid", id);
  auto packet = [](const char* mode, std::size_t length, int pregap, const char* name) {
    std::string m(128, ' ');
    m.replace(0, 6, "VVVMD0");
    std::string number = std::to_string(length);
    m.replace(14, 8, std::string(8 - number.size(), '0') + number);
    m.replace(38, 2, mode);
    m[40] = '0';
    const std::string gap = std::to_string(pregap);
    m.replace(42, 12, std::string(4 - gap.size(), '0') + gap + "00000000");
    m.replace(74, std::strlen(name), name);
    return m;
  };
  orv::test::WriteFileBytes(dir + "/set/ddpms",
                            packet("10", iso.size() / 2048, 0, "DATA.DAT") + packet("DA", 450, 150, "AUDIO.DAT"));

  ASSERT_NO_FATAL_FAILURE(Succeeds({Tool("dwtool"), "new", dir + "/ddp.vcd", "--ddp", dir + "/set/ddpid"}));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/ddp.vcd", {"--method", "dao"}));
  ASSERT_NO_FATAL_FAILURE(Succeeds({Tool("vdrive"), "export", "E", dir + "/disc.cue"}));
  const std::string cue = orv::test::ReadFileBytes(dir + "/disc.cue");
  const auto starts = TrackStarts(cue);
  ASSERT_EQ(starts.size(), 2u) << cue;
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
  EXPECT_NE(info.out.find("  1: 00:02:00  000000 data"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("label `DDPDATA"), std::string::npos) << info.out;

  const std::string bin = orv::test::ReadFileBytes(dir + "/disc.bin");
  const std::string data = UserData(bin.substr(0, starts[1] * 2352)).substr(0, iso.size());
  EXPECT_TRUE(data == iso) << "the data track is the image sector for sector";
  ASSERT_GE(bin.size(), starts[1] * 2352 + sweep.size());
  EXPECT_TRUE(bin.compare(starts[1] * 2352, sweep.size(), sweep) == 0) << "the audio track is its stream";
  EXPECT_EQ(bin.size(), starts[1] * 2352 + sweep.size()) << "and nothing more";
  // The data track ends where the image does (then the post-gap before the audio).
  const std::string afterImage = UserData(bin.substr(iso.size() / 2048 * 2352, 2352));
  EXPECT_EQ(afterImage, std::string(2048, '\0'));
}

}  // namespace
