// The MPEG stream checks on streams made byte by byte: the Video CD and Super Video CD rules, the
// block scan across its borders, the end search, and files cut anywhere.
#include <gtest/gtest.h>

#include <QFile>

#include "authoring/core/CheckFiles.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/core/tests/MpegFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::authoring;
using orv::test::MakeMpeg;
using orv::test::TMpegShape;

class MpegChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("mpeg");
    VerifyLog().Clear();
  }
  QString Put(const std::string& name, const std::string& bytes) {
    const std::string path = Dir + "/" + name;
    orv::test::WriteFileBytes(path, bytes);
    return QString::fromStdString(path);
  }
  std::string Dir;
};

// Runs a check on a file's bytes.
struct TChecked {
  std::int64_t Result = 0;
  bool Found = false;
  TMpegRange Range;
  QStringList Log;
};

TChecked RunHeaderCheck(const QString& path, bool svcd) {
  VerifyLog().Clear();
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  TMpegFile m(f);
  TChecked c;
  c.Result = svcd ? CheckSvcdSystemHeader(m, c.Range, &c.Found) : CheckSystemHeader(m, c.Range, &c.Found);
  c.Log = VerifyLog().Lines;
  VerifyLog().Clear();
  return c;
}

TEST_F(MpegChecks, TheVideoCdSystemHeaderRules) {
  const struct {
    const char* name;
    TMpegShape shape;
    std::int64_t result;
    QStringList log;
  } cases[] = {
      {"audio header", {}, 0, {}},
      {"video header", {.FirstStream = 0xE0, .AudioBound = 0, .VideoBound = 1}, 0, {}},
      {"after junk", {.LeadingJunk = 777}, 777, {}},
      {"rate 3600", {.RateBound = 3600}, -1, {QStringLiteral("Invalid Rate_Bound 3600")}},
      {"fixed", {.Fixed = true}, -1, {QStringLiteral("Invalid fixed_flag or CSPS_flag")}},
      {"no csps", {.Csps = false}, -1, {QStringLiteral("Invalid fixed_flag or CSPS_flag")}},
      {"no lock", {.VideoLock = false}, -1, {QStringLiteral("Invalid System_audio_lock_flag or System_video_lock_flag")}},
      {"bounds", {.AudioBound = 2}, -1, {QStringLiteral("Invalid Audio and Video_Bound")}},
      {"all wrong",
       {.RateBound = 1, .Csps = false, .AudioLock = false, .FirstStream = 0xBD},
       -1,
       {QStringLiteral("Invalid Rate_Bound 1"), QStringLiteral("Invalid fixed_flag or CSPS_flag"),
        QStringLiteral("Invalid System_audio_lock_flag or System_video_lock_flag"),
        QStringLiteral("Invalid Audio and Video_Bound")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TChecked r = RunHeaderCheck(Put("a.mpg", MakeMpeg(c.shape)), false);
    EXPECT_EQ(r.Result, c.result);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Log, c.log);
    if (c.result >= 0) {
      EXPECT_EQ(r.Range.MpegStart, c.result);
    }
  }
  const TChecked none = RunHeaderCheck(Put("n.mpg", MakeMpeg({.SystemHeader = false})), false);
  EXPECT_EQ(none.Result, 0);
  EXPECT_FALSE(none.Found);
}

TEST_F(MpegChecks, TheSuperVideoCdRules) {
  const struct {
    const char* name;
    TMpegShape shape;
    std::int64_t result;
  } cases[] = {
      {"fits", {.Mpeg2 = true, .RateBound = 6972, .AudioBound = 2, .VideoBound = 1}, 0},
      {"rate", {.Mpeg2 = true, .RateBound = 6973, .AudioBound = 2, .VideoBound = 1}, -1},
      {"audio bound", {.Mpeg2 = true, .AudioBound = 33, .VideoBound = 1}, -1},
      {"no video", {.Mpeg2 = true, .AudioBound = 1, .VideoBound = 0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunHeaderCheck(Put("s.mpg", MakeMpeg(c.shape)), true).Result, c.result);
  }
}

// A header anywhere: in the first block, across the first border (seen through the 4-byte
// overlap), in the second block, across later borders; the offset counts 65,068 bytes a block.
TEST_F(MpegChecks, HeadersAreFoundAcrossBlockBorders) {
  for (int junk : {0, 65064, 65065, 65066, 65067, 65068, 70000, 130133, 130136, 200000}) {
    SCOPED_TRACE(junk);
    TMpegShape s;
    s.LeadingJunk = junk;
    const QString path = Put("j.mpg", MakeMpeg(s));
    const TChecked r = RunHeaderCheck(path, false);
    EXPECT_EQ(r.Result, junk);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TMpegFile m(f);
    EXPECT_EQ(DescribeSequenceHeader(m), junk + 12 + 15 + 6 + 1);
    TMpegRange range;
    EXPECT_EQ(FindMpegEnd(m, range), f.size() - 4);
    EXPECT_TRUE(IsMpeg1SystemStream(m));
    EXPECT_FALSE(IsMpeg2ProgramStream(m));
  }
}

TEST_F(MpegChecks, TheSequenceHeaderIsDescribedWhenItIsNoVideoCdPicture) {
  const struct {
    const char* name;
    TMpegShape shape;
    QStringList log;
  } cases[] = {
      {"PAL", {}, {}},
      {"NTSC", {.Height = 240, .RateCode = 4}, {}},
      {"film", {.Height = 240, .RateCode = 1}, {}},
      {"variable rate", {.BitRate = 0x3FFFF}, {}},
      {"SVCD picture",
       {.Width = 480, .Height = 576, .Aspect = 2, .RateCode = 3},
       {QString(), QStringLiteral("Horizontal size  : 480"), QStringLiteral("Vertical size    : 576"),
        QStringLiteral("Pel Aspect Ratio : 0.6735")}},
      {"fast", {.RateCode = 6, .BitRate = 5000},
       {QString(), QStringLiteral("Picture rate     : 50 Hz"), QStringLiteral("Bitrate          : 5000")}},
      {"PAL at NTSC rate", {.RateCode = 4}, {QString()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyLog().Clear();
    QFile f(Put("d.mpg", MakeMpeg(c.shape)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TMpegFile m(f);
    EXPECT_EQ(DescribeSequenceHeader(m), 12 + 15 + 6 + 1);
    EXPECT_EQ(VerifyLog().Lines, c.log);
  }
}

// The verdicts by content, whatever the file's name says.
TEST_F(MpegChecks, FilesAreJudgedByTheirContent) {
  const struct {
    const char* name;
    std::string bytes;
    int mode;
    TMediaVerdict verdict;
  } cases[] = {
      {"a.mpg", MakeMpeg({}), 1, TMediaVerdict::Ready},
      {"a.MPEG", MakeMpeg({}), 1, TMediaVerdict::Ready},
      {"a.dat", MakeMpeg({}), 0, TMediaVerdict::Ready},
      {"wrong.mpg", MakeMpeg({.RateBound = 3600}), 1, TMediaVerdict::NeedsConversion},
      {"s.mpg", MakeMpeg({.Mpeg2 = true, .RateBound = 5000, .AudioBound = 1, .VideoBound = 1}), 2, TMediaVerdict::Ready},
      {"s.mpeg", MakeMpeg({.Mpeg2 = true, .RateBound = 5000, .AudioBound = 1, .VideoBound = 1}), 1,
       TMediaVerdict::NeedsConversion},
      {"v.mpg", MakeMpeg({}), 2, TMediaVerdict::NeedsConversion},
      {"text.avi", "just some text, no MPEG at all", 1, TMediaVerdict::NeedsConversion},
      {"tiny.mpg", std::string("\x00\x00\x01", 3), 1, TMediaVerdict::NeedsConversion},
      {"noseq.mpg", MakeMpeg({.SequenceHeader = false}), 1, TMediaVerdict::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyLog().Clear();
    const TMediaCheck r = CheckMedia(Put(c.name, c.bytes), c.mode);
    EXPECT_EQ(r.Verdict, c.verdict) << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
    if (c.verdict == TMediaVerdict::Ready) {
      EXPECT_TRUE(VerifyLog().IsEmpty()) << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
      EXPECT_EQ(r.Range.MpegEnd, static_cast<std::int64_t>(c.bytes.size()) - 4);
    }
    EXPECT_EQ(CheckMediaFile(Put(c.name, c.bytes), c.mode), c.verdict == TMediaVerdict::Ready);
  }
  VerifyLog().Clear();
  EXPECT_FALSE(CheckMediaFile(QString::fromStdString(Dir + "/missing.mpg"), 1));
  EXPECT_TRUE(CheckMediaFile(Put("any.jpg", "x"), 3));  // an album takes any file
  EXPECT_FALSE(CheckMediaFile(QString::fromStdString(Dir), 1));  // a folder is no file
}

// A stream cut at a block border (or one byte either side) never reads beyond what it has and
// ends its MPEG data after the last whole packet.
TEST_F(MpegChecks, StreamsCutAtBlockBordersEndAfterTheirLastWholePacket) {
  TMpegShape s;
  s.Packs = 120;
  const std::string whole = MakeMpeg(s);
  for (std::size_t cut : {std::size_t(3), std::size_t(11), std::size_t(2324), std::size_t(2325), std::size_t(65067),
                          std::size_t(65068), std::size_t(65072), std::size_t(65073), std::size_t(130136),
                          std::size_t(130144), std::size_t(195204), std::size_t(260288), whole.size() - 5}) {
    SCOPED_TRACE(cut);
    VerifyLog().Clear();
    const TMediaCheck r = CheckMedia(Put("cut.mpg", whole.substr(0, cut)), 1);
    if (cut < 2324) {
      EXPECT_NE(r.Verdict, TMediaVerdict::Ready);
      continue;
    }
    EXPECT_EQ(r.Verdict, TMediaVerdict::Ready);
    EXPECT_EQ(r.Range.MpegStart, 0);
    EXPECT_EQ(r.Range.MpegEnd, static_cast<std::int64_t>(cut / 2324 * 2324));
  }
}

// A video stream of sequence headers, the first cut so that `split` of its bytes lie in the first
// video packet and the rest opens the next one (an audio pack lies between them), the second the
// same at the end of the next video packet, and a third whole; each later header is `later`.
std::string SplitStream(const TMpegShape& shape, std::size_t split, const std::string& first, const std::string& later) {
  const std::size_t c0 = orv::test::PacketPayloadSize(shape, 0), c = orv::test::PacketPayloadSize(shape, 2);
  return std::string(c0 - split, '\x11') + first + std::string(c - first.size(), '\x11') + later +
         std::string(100, '\x11') + later;
}

// ffmpeg and the suite's own encoder put a sequence header wherever a picture starts, so a pack
// may end inside one (even inside its start code): the header is read from the video packets'
// bytes as they continue in the next packet, never from the pack and packet headers between.
TEST_F(MpegChecks, SequenceHeadersAreReadAcrossPackAndPacketBorders) {
  using orv::test::SequenceHeader;
  struct Case {
    const char* name;
    TMpegShape shape;
    int mode;
    std::string header;
    bool pal;
  };
  const Case cases[] = {
      {"Video CD PAL", {}, 1, SequenceHeader(352, 288, 8, 3), true},
      {"Video CD NTSC", {}, 1, SequenceHeader(352, 240, 12, 4), false},
      {"Super Video CD NTSC",
       {.Mpeg2 = true, .RateBound = 6972, .AudioBound = 1, .VideoBound = 1},
       2,
       SequenceHeader(480, 480, 2, 4, 6290),
       false},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= 11; ++split) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(split) + " bytes in the first packet");
      TMpegShape shape = c.shape;
      shape.Video = SplitStream(shape, split, c.header, c.header);
      const std::string bytes = MakeMpeg(shape);
      VerifyLog().Clear();
      const TMediaCheck r = CheckMedia(Put("split.mpg", bytes), c.mode);
      const QString log = VerifyLog().Lines.join(QLatin1Char('\n'));
      EXPECT_EQ(r.Verdict, TMediaVerdict::Ready) << log.toStdString();
      EXPECT_EQ(r.Pal, c.pal);
      EXPECT_FALSE(log.contains(QStringLiteral("damaged"))) << log.toStdString();
      // The header's offset is where its start code begins, in the first packet (or, with none
      // of it there, where the next video packet's bytes begin).
      VerifyLog().Clear();
      QFile f(Put("split.mpg", bytes));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      TMpegFile m(f);
      const std::int64_t packEnd = 2324, nextVideo = 2 * 2324 + (shape.Mpeg2 ? 14 : 12) + 7;
      EXPECT_EQ(DescribeSequenceHeader(m), split == 0 ? nextVideo : packEnd - std::int64_t(split));
      if (c.mode == 1) {
        EXPECT_TRUE(VerifyLog().IsEmpty()) << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
      }
    }
  }
}

// What the checks must still refuse: a stream whose headers disagree (also where the disagreeing
// one is cut by a pack border), one whose only sequence header the file cuts short, one whose
// sequence header is carried by an audio packet, and one whose video packets cannot be read.
// The groups of pictures of ffmpeg's Super Video CD streams at their times: a GOP time code
// counts the pictures of its second at the stream's whole rate (a group of 15 pictures at 25
// Hz starts every 0.6 s, of 18 at 29.97 Hz every 18/30 s by the code).
TEST_F(MpegChecks, GroupsOfPicturesAreTimedByTheirPictureRate) {
  ORV_REQUIRE_TOOL("ffmpeg");
  const struct {
    const char* target;
    int gop;
    double step;
  } cases[] = {{"pal-svcd", 15, 0.6}, {"ntsc-svcd", 18, 0.6}, {"pal-vcd", 10, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string file = Dir + "/" + c.target + ".mpg";
    const auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=duration=3",
                                          "-target", c.target, "-g", std::to_string(c.gop), "-bf", "0", "-an", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto groups = FindGroupStarts(QString::fromStdString(file), 0, 1LL << 40);
    ASSERT_GE(groups.size(), 4u);
    for (std::size_t k = 0; k < groups.size(); ++k)
      EXPECT_NEAR(groups[k].Seconds - groups.front().Seconds, k * c.step, 0.001) << "group " << k;
  }
}

// A stream's playing time (a Super Video CD's track table gives it) is its pictures' count over
// their rate, B pictures and sound in it or not: the packs' clocks run ahead of the pictures by
// the decoder's buffer and span up to half a second more.
TEST_F(MpegChecks, APlayingTimeIsThePicturesTime) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("ffprobe");
  const struct {
    const char* target;
    double rate;
    bool sound;
  } cases[] = {{"pal-svcd", 25, true}, {"ntsc-svcd", 30000.0 / 1001, true}, {"pal-vcd", 25, false}, {"ntsc-vcd", 30000.0 / 1001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string file = Dir + "/" + c.target + "-timed.mpg";
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=duration=3"};
    if (c.sound) make.insert(make.end(), {"-f", "lavfi", "-i", "sine=duration=3"});
    make.insert(make.end(), {"-target", c.target});
    if (!c.sound) make.push_back("-an");
    make.push_back(file);
    auto r = orv::test::RunCommand(make);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = orv::test::RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int pictures = std::stoi(r.out);
    ASSERT_GT(pictures, 60);
    EXPECT_NEAR(StreamSeconds(QString::fromStdString(file), 0, 1LL << 40), pictures / c.rate, 0.001);
  }
}

TEST_F(MpegChecks, DamagedStreamsAreStillRefused) {
  using orv::test::SequenceHeader;
  const std::string pal = SequenceHeader(352, 288, 8, 3), ntsc = SequenceHeader(352, 240, 12, 4);
  const QString changed = QStringLiteral("The first sequence header (352x288, picture rate 25 Hz) differs from the next "
                                         "one (352x240, picture rate 29.97 Hz): it is damaged.");
  const QString noHeight = QStringLiteral("The first sequence header (352x288, picture rate 25 Hz) differs from the next "
                                          "one (352x0, picture rate 25 Hz): it is damaged.");
  const QString none = QStringLiteral("No sequence header found.");
  TMpegShape changedMidStream, changedAcross, zeroHeight, cutShort, inAudio, unreadable;
  changedMidStream.Video = std::string(500, '\x11') + pal + std::string(3000, '\x11') + ntsc;
  changedAcross.Video = SplitStream(changedAcross, 6, pal, ntsc);
  zeroHeight.Video = SplitStream(zeroHeight, 9, pal, SequenceHeader(352, 0, 8, 3));
  cutShort.Video = SplitStream(cutShort, 7, pal, pal);
  cutShort.Packs = 2;
  inAudio.SequenceHeader = false;
  inAudio.Audio = std::string(10, '\x11') + pal;
  const struct {
    const char* name;
    std::string bytes;
    TMediaVerdict verdict;
    QString line;
  } cases[] = {
      {"changed mid-stream", MakeMpeg(changedMidStream), TMediaVerdict::NeedsConversion, changed},
      {"changed across a pack border", MakeMpeg(changedAcross), TMediaVerdict::NeedsConversion, changed},
      {"no height after a pack border", MakeMpeg(zeroHeight), TMediaVerdict::NeedsConversion, noHeight},
      {"cut inside the only header", MakeMpeg(cutShort), TMediaVerdict::Refused, none},
      {"header in an audio packet", MakeMpeg(inAudio), TMediaVerdict::Refused, none},
      // Video packets whose header is neither MPEG-1's nor MPEG-2's.
      {"unreadable video packets",
       [&] {
         std::string b = MakeMpeg({});
         for (std::size_t at = b.find(std::string("\x00\x00\x01\xE0", 4)); at != std::string::npos;
              at = b.find(std::string("\x00\x00\x01\xE0", 4), at + 1))
           b[at + 6] = '\x55';
         return b;
       }(),
       TMediaVerdict::Refused, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyLog().Clear();
    const TMediaCheck r = CheckMedia(Put("bad.mpg", c.bytes), 1);
    EXPECT_EQ(r.Verdict, c.verdict);
    EXPECT_TRUE(VerifyLog().Lines.contains(c.line)) << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
    // A Video CD's MPEG-1 stream is of the right kind, however damaged.
    EXPECT_FALSE(VerifyLog().Lines.join(QLatin1Char('\n')).contains(QStringLiteral("does not fit")))
        << VerifyLog().Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(CheckMediaFile(Put("bad.mpg", c.bytes), 1) && c.verdict == TMediaVerdict::Refused);
  }
}

TEST_F(MpegChecks, ATinyFileHasNoHeaderAndNoEnd) {
  const QString path = Put("t.mpg", std::string("\x00\x00", 2));
  const TChecked r = RunHeaderCheck(path, false);
  EXPECT_EQ(r.Result, 0);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  TMpegFile m(f);
  TMpegRange range;
  EXPECT_EQ(FindMpegEnd(m, range), -1);
  EXPECT_FALSE(CheckMediaFile(path, 1));
}

}  // namespace
