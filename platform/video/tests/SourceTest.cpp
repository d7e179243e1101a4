// The decoding source against files made by ffmpeg at test time, and its pictures against
// ffmpeg's own decode of the same frames.
#include "platform/video/Dxshow.h"
#include "platform/video/AsfHeader.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using orv::test::RunCommand;

// The media files, made once per test process.
const std::string& MediaDir() {
  static const std::string dir = orv::test::MakeTempDir("media");
  return dir;
}

void Ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-threads", "1"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = RunCommand(argv, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string Video(const std::string& size, const std::string& rate, int seconds) {
  return "testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds);
}
std::string Tone(int rate, int seconds) {
  return "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
}

// The file named `name` of the test media (made on first use).
std::string Media(const std::string& name) {
  const std::string path = MediaDir() + "/" + name;
  if (name == "VTS_01_0.IFO") {
    const std::string dir = MediaDir() + "/dvd";
    const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO";
    if (fs::exists(ifo)) return ifo;
    const std::string mpg = MediaDir() + "/title.mpg";
    Ffmpeg({"-f", "lavfi", "-i", Video("720x576", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-target", "pal-dvd", "-bf",
            "2", mpg});
    setenv("VIDEO_FORMAT", "PAL", 1);
    auto r = RunCommand({"dvdauthor", "-o", dir, "-t", mpg});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({"dvdauthor", "-o", dir, "-T"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A title set's VOB files are one stream cut at sector boundaries (every 1 GiB on a real
    // disc): this one is cut in the middle, so the title spans two files.
    const std::string whole = orv::test::ReadFileBytes(dir + "/VIDEO_TS/VTS_01_1.VOB");
    const std::size_t cut = whole.size() / 2 / 2048 * 2048;
    orv::test::WriteFileBytes(dir + "/VIDEO_TS/VTS_01_1.VOB", whole.substr(0, cut));
    orv::test::WriteFileBytes(dir + "/VIDEO_TS/VTS_01_2.VOB", whole.substr(cut));
    return ifo;
  }
  if (name == "cells/VTS_01_0.IFO") {
    // A title of two cells, each from a file of its own whose clock starts at the same time.
    const std::string dir = MediaDir() + "/cells";
    const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO";
    if (fs::exists(ifo)) return ifo;
    const std::string a = MediaDir() + "/cell1.mpg", b = MediaDir() + "/cell2.mpg";
    Ffmpeg({"-f", "lavfi", "-i", Video("720x576", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-target", "pal-dvd", "-bf",
            "2", a});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=880:sample_rate=48000:duration=2", "-target", "pal-dvd", "-bf", "2", b});
    setenv("VIDEO_FORMAT", "PAL", 1);
    auto r = RunCommand({"dvdauthor", "-o", dir, "-t", a, b});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand({"dvdauthor", "-o", dir, "-T"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ifo;
  }
  if (fs::exists(path)) return path;
  if (name == "pal.avi")
    Ffmpeg({"-f", "lavfi", "-i", Video("720x576", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-c:v", "mpeg4", "-q:v",
            "4", "-g", "12", "-c:a", "pcm_s16le", "-ac", "2", path});
  else if (name == "ntsc.mp4")
    Ffmpeg({"-f", "lavfi", "-i", Video("640x480", "30000/1001", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-c:v", "libx264",
            "-preset", "veryfast", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
  else if (name == "mono.avi")
    Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 1), "-f", "lavfi", "-i", Tone(22050, 1), "-c:v", "mpeg4", "-c:a",
            "pcm_s16le", "-ac", "1", path});
  else if (name == "narrow.avi")
    Ffmpeg({"-f", "lavfi", "-i", Video("360x480", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-c:v", "ffv1", "-pix_fmt",
            "yuv420p", "-c:a", "pcm_s16le", path});
  else if (name == "yuv444.avi")
    Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 1), "-c:v", "ffv1", "-pix_fmt", "yuv444p", path});
  else if (name == "silent.avi")
    Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 1), "-c:v", "mpeg4", path});
  else if (name == "dvd.vob")
    Ffmpeg({"-f", "lavfi", "-i", Video("720x576", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-target", "pal-dvd", "-bf",
            "2", "-f", "dvd", path});
  else if (name == "hd.mp4")
    Ffmpeg({"-f", "lavfi", "-i", Video("1280x720", "25", 1), "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt",
            "yuv420p", path});
  else if (name == "vcd.mpg")
    Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 2), "-f", "lavfi", "-i", Tone(44100, 2), "-target", "pal-vcd", path});
  else if (name == "surround.vob")
    Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 1), "-f", "lavfi", "-i", Tone(48000, 1), "-target", "pal-dvd", "-ac", "6",
            "-s", "352x288", "-f", "dvd", path});
  else if (name == "turned.mp4") {
    // Landscape pictures of pixels wider than high (4:3), and a display matrix that turns them a
    // quarter turn, as a phone held upright records; a size of no whole 8 x 8 blocks.
    const std::string flat = MediaDir() + "/flat.mp4";
    Ffmpeg({"-f", "lavfi", "-i", Video("486x358", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-vf", "setsar=4/3", "-c:v",
            "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", flat});
    Ffmpeg({"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", path});
  } else if (name == "tone.wav")
    Ffmpeg({"-f", "lavfi", "-i", Tone(44100, 1), path});
  else
    ADD_FAILURE() << "no recipe for " << name;
  return path;
}

class Source : public ::testing::Test {
 protected:
  void SetUp() override { ORV_REQUIRE_TOOL("ffmpeg"); }
};

// The input ffmpeg reads for a source (a title set as its VOB files one after the other).
std::vector<std::string> FfmpegInput(const std::string& file) {
  if (file.size() > 4 && file.substr(file.size() - 4) == ".IFO") {
    std::string concat = "concat:";
    for (const std::string& f : TDirectShowSource::TitleSetFiles(file)) concat += (concat.size() > 7 ? "|" : "") + f;
    return {"-f", "mpeg", "-i", concat};
  }
  return {"-i", file};
}

// Frames ks as ffmpeg decodes them: top-down BGR rows, one frame after the other.
std::string FfmpegFrames(const std::string& file, const std::vector<int>& ks) {
  const std::string out = orv::test::MakeTempDir("frame") + "/frames.bgr";
  std::string select = "select=";
  for (int k : ks) select += (select.size() > 7 ? "+" : "") + std::string("eq(n\\,") + std::to_string(k) + ")";
  std::vector<std::string> args = FfmpegInput(file);
  args.insert(args.end(), {"-vf", select, "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "bgr24", out});
  Ffmpeg(args);
  return orv::test::ReadFileBytes(out);
}

// The source's frame k, turned top-down.
std::string OurFrame(TDirectShowSource& s, int k) {
  EXPECT_TRUE(s.ReadFrameDIB(k)) << s.LastErrorMessage();
  const std::size_t row = static_cast<std::size_t>(s.Width()) * 3;
  std::string top(row * static_cast<std::size_t>(s.Height()), '\0');
  const std::uint8_t* rows = s.FrameBuffer() + kDibHeaderSize;
  for (int y = 0; y < s.Height(); ++y)
    std::memcpy(top.data() + static_cast<std::size_t>(y) * row, rows + static_cast<std::size_t>(s.Height() - 1 - y) * row, row);
  return top;
}

std::uint64_t Hash(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

struct TCase {
  const char* Name;
  int Width, Height, RateNum, RateDen, Frames;
  bool Audio;
  int PixelWidth = 0, PixelHeight = 0;  // the pixels' shape where the file tells one not square
};

const TCase kCases[] = {
    {"pal.avi", 720, 576, 25, 1, 50, true},
    {"ntsc.mp4", 640, 480, 30000, 1001, 60, true},
    {"mono.avi", 352, 288, 25, 1, 25, true},
    {"silent.avi", 352, 288, 25, 1, 25, false},
    {"dvd.vob", 720, 576, 25, 1, 50, true},
    {"VTS_01_0.IFO", 720, 576, 25, 1, 50, true},
    // A Video CD's MPEG-1 program stream: packets of 2324 bytes, some of whose pictures start
    // in the packet after the one their sequence header starts in.
    {"vcd.mpg", 352, 288, 25, 1, 50, true},
    // A width 8 more than a multiple of 16, as portrait clips of 360 or 1080 columns have.
    {"narrow.avi", 360, 480, 25, 1, 50, true},
    // Pictures handed out upright, as players show them: turned, and their pixels with them.
    {"turned.mp4", 358, 486, 25, 1, 50, true, 3, 4},
};

TEST_F(Source, ReportsSizeRateAndFrameCountOfEachKind) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Media(c.Name);
    const auto s = OpenVideoSource(file);
    EXPECT_EQ(s->Width(), c.Width);
    EXPECT_EQ(s->Height(), c.Height);
    EXPECT_EQ(s->FrameRateNum(), c.RateNum);
    EXPECT_EQ(s->FrameRateDen(), c.RateDen);
    EXPECT_EQ(s->UnitsPerSecond(), 10000000);
    EXPECT_EQ(s->TimePerFrame(), std::lround(10000000.0 * c.RateDen / c.RateNum));
    EXPECT_EQ(s->FrameCount(), c.Frames);
    EXPECT_EQ(s->HasAudio(), c.Audio);
    if (c.PixelWidth > 0) {
      EXPECT_EQ(s->PixelWidth(), c.PixelWidth);
      EXPECT_EQ(s->PixelHeight(), c.PixelHeight);
    }
    // Whatever the source holds, its audio reads as 44,100 Hz 16-bit stereo.
    EXPECT_EQ(s->SampleRate(), 44100);
    EXPECT_TRUE(s->Stereo());
    EXPECT_TRUE(s->Is16Bit());
    EXPECT_EQ(s->SampleFrameSize(), 4);
    EXPECT_EQ(s->BytesToFrames(4608), 1152u);
    const TWaveFormatEx& f = s->WaveFormat();
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.wBitsPerSample, 16);
  }
}

TEST_F(Source, FramesEqualFfmpegsDecode) {
  ORV_REQUIRE_TOOL("dvdauthor");
  for (const TCase& c : kCases) {
    const std::string file = Media(c.Name);
    const auto s = OpenVideoSource(file);
    const std::vector<int> ks{0, 13, c.Frames - 1};
    const std::string all = FfmpegFrames(file, ks);
    const std::size_t bytes = static_cast<std::size_t>(c.Width) * c.Height * 3;
    ASSERT_EQ(all.size(), ks.size() * bytes) << c.Name;
    for (std::size_t n = 0; n < ks.size(); ++n) {
      const int k = ks[n];
      SCOPED_TRACE(std::string(c.Name) + " frame " + std::to_string(k));
      const std::string theirs = all.substr(n * bytes, bytes);
      const std::string ours = OurFrame(*s, k);
      ASSERT_EQ(ours.size(), theirs.size());
      // The packed frame's header.
      TBitmapInfoHeader h;
      std::memcpy(&h, s->FrameBuffer(), sizeof h);
      EXPECT_EQ(h.biSize, 40u);
      EXPECT_EQ(h.biWidth, c.Width);
      EXPECT_EQ(h.biHeight, c.Height);
      EXPECT_EQ(h.biPlanes, 1);
      EXPECT_EQ(h.biBitCount, 24);
      EXPECT_EQ(h.biSizeImage, static_cast<std::uint32_t>(c.Width * c.Height * 3));
      int worst = 0;
      for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(static_cast<std::uint8_t>(ours[i])) - static_cast<std::uint8_t>(theirs[i])));
      EXPECT_LE(worst, 2);
    }
  }
}

TEST_F(Source, SeekingGivesTheFramesOfSequentialDecoding) {
  ORV_REQUIRE_TOOL("dvdauthor");
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Media(c.Name);
    const auto s = OpenVideoSource(file);
    const std::size_t bytes = static_cast<std::size_t>(c.Width) * c.Height * 3;
    std::vector<std::uint8_t> frame(bytes);
    std::vector<std::uint64_t> sequential;
    for (int k = 0; k < s->FrameCount(); ++k) {
      ASSERT_TRUE(s->ReadFrame(k, frame.data())) << s->LastErrorMessage();
      sequential.push_back(Hash(frame.data(), bytes));
    }
    // Neighbouring frames differ (testsrc counts), so a frame off by one shows.
    EXPECT_NE(sequential[10], sequential[11]);
    const int last = c.Frames - 1;
    for (int k : {last, 0, last / 2, last / 2 - 1, last / 2 + 1, 3, last - 1, 7, 7, 2, 1, last, 14, 13, 12}) {
      ASSERT_TRUE(s->ReadFrame(k, frame.data())) << s->LastErrorMessage();
      EXPECT_EQ(Hash(frame.data(), bytes), sequential[static_cast<std::size_t>(k)]) << "frame " << k;
    }
    // Out of range: clamped to the first and last frame.
    ASSERT_TRUE(s->ReadFrame(-5, frame.data()));
    EXPECT_EQ(Hash(frame.data(), bytes), sequential.front());
    ASSERT_TRUE(s->ReadFrame(c.Frames + 40, frame.data()));
    EXPECT_EQ(Hash(frame.data(), bytes), sequential.back());
  }
}

// The three planes of two 4:2:0 pictures of width x height hold the same pixels.
void ExpectSamePlanes(const TPlanarFrame& ours, const TPlanarFrame& theirs, int width, int height) {
  for (int i = 0; i < 3; ++i) {
    const int w = i == 0 ? width : (width + 1) / 2, rows = i == 0 ? height : (height + 1) / 2;
    int differing = 0;
    for (int y = 0; y < rows; ++y)
      if (std::memcmp(ours.Plane[i] + std::size_t(y) * std::size_t(ours.Stride[i]),
                      theirs.Plane[i] + std::size_t(y) * std::size_t(theirs.Stride[i]), std::size_t(w)) != 0)
        ++differing;
    EXPECT_EQ(differing, 0) << "plane " << i;
  }
}

// Frames for an encoder of the process: where the decoder makes 4:2:0 pictures of the source's
// size, references to its own planes (no copy of the picture), or to the picture it turned them
// into; from a 4:4:4 file, the converted planes behind the header. Either way the planes a planar frame holds, read in order and after
// seeks, and those of the picture read last (the references stay good until the next read).
TEST_F(Source, FramesForTheEncoderReferToTheDecodersPlanesWhereTheyFit) {
  for (const auto& [name, referred] :
       {std::pair{"pal.avi", true}, std::pair{"yuv444.avi", false}, std::pair{"turned.mp4", true}}) {
    SCOPED_TRACE(name);
    const auto s = OpenVideoSource(Media(name));
    const auto other = OpenVideoSource(Media(name));
    std::vector<std::uint8_t> contained(other->PlanarFrameBytes());
    const int last = s->FrameCount() - 1;
    for (const int k : {0, 1, 2, 3, last, 5, 4, 10, 11, last - 1}) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(s->ReadFramePlanarReference(k)) << s->LastErrorMessage();
      ASSERT_TRUE(other->ReadFramePlanarDIB(k, contained.data())) << other->LastErrorMessage();
      TBitmapInfoHeader h;
      std::memcpy(&h, s->FrameBuffer(), sizeof h);
      EXPECT_EQ(h.biCompression, referred ? kPlanarReferenceCompression : kPlanarFrameCompression);
      EXPECT_EQ(h.biBitCount, 12);
      EXPECT_EQ(h.biWidth, s->Width());
      EXPECT_EQ(h.biHeight, -s->Height());
      TPlanarFrame ours, theirs;
      ASSERT_TRUE(ReadPlanarFrame(s->FrameBuffer(), ours));
      ASSERT_TRUE(ReadPlanarFrame(contained.data(), theirs));
      ExpectSamePlanes(ours, theirs, s->Width(), s->Height());
    }
  }
}

// All the source's audio read in blocks of 1152 sample frames, from the start.
std::vector<std::int16_t> ReadAllAudio(TDirectShowSource& s, std::int64_t& real) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> block(1152 * 2);
  real = 0;
  for (std::int64_t pos = 0;; pos += 1152) {
    const std::int64_t got = s.ReadAudio(block.data(), pos, 1152);
    real += got;
    all.insert(all.end(), block.begin(), block.begin() + got * 2);
    if (got < 1152) break;
    if (pos > 44100 * 60) {
      ADD_FAILURE() << "the audio does not end";
      break;
    }
  }
  return all;
}

// Sign changes of one channel over n sample frames from `from`: twice the frequency per second.
int Crossings(const std::vector<std::int16_t>& pcm, int channel, std::size_t from, std::size_t n) {
  int count = 0;
  for (std::size_t i = from + 1; i < from + n && 2 * i + 1 < pcm.size(); ++i)
    if ((pcm[2 * (i - 1) + channel] < 0) != (pcm[2 * i + channel] < 0)) ++count;
  return count;
}

// Frames kept for the encoder (as the reading ahead keeps them) hold their pictures while the
// frames after them are decoded: the decoder's own pictures, of a high-definition file decoded on
// several threads too, or converted ones. Every frame of a file kept until its end, against a
// second source's copies.
TEST_F(Source, KeptFramesHoldTheirPicturesWhileLaterOnesAreDecoded) {
  for (const auto& [name, referred] : {std::pair{"pal.avi", true}, std::pair{"hd.mp4", true}, std::pair{"yuv444.avi", false},
                                       std::pair{"turned.mp4", true}}) {
    SCOPED_TRACE(name);
    const auto s = OpenVideoSource(Media(name));
    const auto other = OpenVideoSource(Media(name));
    std::vector<std::shared_ptr<const std::uint8_t>> kept;
    for (int k = 0; k < s->FrameCount(); ++k) {
      kept.push_back(s->ReadFramePlanarKept(k));
      ASSERT_TRUE(kept.back()) << s->LastErrorMessage();
    }
    std::vector<std::uint8_t> contained(other->PlanarFrameBytes());
    for (int k = 0; k < s->FrameCount(); ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(other->ReadFramePlanarDIB(k, contained.data())) << other->LastErrorMessage();
      TBitmapInfoHeader h;
      std::memcpy(&h, kept[std::size_t(k)].get(), sizeof h);
      EXPECT_EQ(h.biCompression, referred ? kPlanarReferenceCompression : kPlanarFrameCompression);
      TPlanarFrame ours, theirs;
      ASSERT_TRUE(ReadPlanarFrame(kept[std::size_t(k)].get(), ours));
      ASSERT_TRUE(ReadPlanarFrame(contained.data(), theirs));
      ExpectSamePlanes(ours, theirs, s->Width(), s->Height());
    }
  }
}

TEST_F(Source, AudioIsResampledTo44100StereoForItsWholeLength) {
  ORV_REQUIRE_TOOL("dvdauthor");
  for (const TCase& c : kCases) {
    if (!c.Audio) continue;
    SCOPED_TRACE(c.Name);
    const auto s = OpenVideoSource(Media(c.Name));
    std::int64_t real = 0;
    const std::vector<std::int16_t> pcm = ReadAllAudio(*s, real);
    const double seconds = std::string(c.Name) == "mono.avi" ? 1.0 : 2.0;
    // AC-3 frames hold 1536 samples, so a tone of 2 s comes back a little longer.
    EXPECT_NEAR(static_cast<double>(real), seconds * 44100, 1152 + 1536) << "sample frames";
    EXPECT_NEAR(static_cast<double>(s->TotalSamples()), seconds * 44100, 1536);
    // A 440 Hz tone at the new rate: 880 sign changes a second, on both channels.
    EXPECT_NEAR(Crossings(pcm, 0, 4410, 22050), 440, 4);
    EXPECT_NEAR(Crossings(pcm, 1, 4410, 22050), 440, 4);
    if (std::string(c.Name) == "mono.avi") {
      std::size_t differ = 0;
      for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) differ += pcm[i] != pcm[i + 1];
      EXPECT_EQ(differ, 0u) << "a mono source gives the same samples on both channels";
    }
  }
}

TEST_F(Source, SurroundSoundIsMixedDownToStereo) {
  const auto s = OpenVideoSource(Media("surround.vob"));
  TSTREAM_INFO info;
  s->GetStreamInfo(2, info);
  EXPECT_EQ(info.pmt.Channels, 6);
  std::int64_t real = 0;
  const std::vector<std::int16_t> pcm = ReadAllAudio(*s, real);
  EXPECT_NEAR(static_cast<double>(real), 44100, 1152 + 1536);
  EXPECT_NEAR(Crossings(pcm, 0, 4410, 22050), 440, 4);
  EXPECT_NEAR(Crossings(pcm, 1, 4410, 22050), 440, 4);
}

TEST_F(Source, AudioReadAfterASeekMatchesSequentialReading) {
  for (const char* name : {"pal.avi", "ntsc.mp4", "dvd.vob"}) {
    SCOPED_TRACE(name);
    std::int64_t real = 0;
    const std::vector<std::int16_t> pcm = ReadAllAudio(*OpenVideoSource(Media(name)), real);
    const auto s = OpenVideoSource(Media(name));
    std::vector<std::int16_t> block(1152 * 2);
    for (std::int64_t pos : {std::int64_t{30000}, std::int64_t{1152}, std::int64_t{60000}, std::int64_t{0}}) {
      ASSERT_EQ(s->ReadAudio(block.data(), pos, 1152), 1152);
      EXPECT_EQ(s->AudioPosition(), pos + 1152);
      // The same tone at the same place: the best match of the block against the sequential
      // samples lies within 10 sample frames (a quarter of a millisecond), and matches closely
      // (the resampler starts afresh after a seek, at a fraction of a sample apart).
      int bestLag = 0;
      double best = 1e30;
      for (int lag = -40; lag <= 40; ++lag) {
        double e = 0;
        for (std::int64_t i = 200; i < 1152; ++i) {
          const std::int64_t j = pos + i + lag;
          if (j < 0 || 2 * j + 1 >= static_cast<std::int64_t>(pcm.size())) {
            e = 1e30;
            break;
          }
          const double d = block[static_cast<std::size_t>(2 * i)] - pcm[static_cast<std::size_t>(2 * j)];
          e += d * d;
        }
        if (e < best) {
          best = e;
          bestLag = lag;
        }
      }
      EXPECT_LE(std::abs(bestLag), 10) << "at " << pos;
      EXPECT_LT(std::sqrt(best / (1152 - 200)), 200) << "at " << pos;
    }
  }
}

// When the first white picture and the first loud sample of `file` come, in seconds.
struct TFlashAndBeep {
  double Picture = -1, Sound = -1;
};
TFlashAndBeep FlashAndBeep(const std::string& file) {
  TFlashAndBeep at;
  const auto s = OpenVideoSource(file);
  const std::size_t bytes = static_cast<std::size_t>(s->Width()) * s->Height() * 3;
  std::vector<std::uint8_t> frame(bytes);
  for (int k = 0; k < s->FrameCount() && at.Picture < 0; ++k) {
    if (!s->ReadFrame(k, frame.data())) {
      ADD_FAILURE() << s->LastErrorMessage();
      return at;
    }
    std::uint64_t sum = 0;
    for (std::uint8_t b : frame) sum += b;
    if (sum / bytes > 128) at.Picture = k * static_cast<double>(s->FrameRateDen()) / s->FrameRateNum();
  }
  std::int64_t real = 0;
  const std::vector<std::int16_t> pcm = ReadAllAudio(*s, real);
  std::size_t onset = 0;
  while (onset < pcm.size() && std::abs(pcm[onset]) < 2000) ++onset;
  if (onset < pcm.size()) at.Sound = static_cast<double>(onset / 2) / 44100;
  return at;
}

const std::string kFlash = "color=c=black:size=352x288:rate=25:duration=2,"
                           "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,1,1.2)'";
const std::string kBeep = "aevalsrc=exprs='if(between(t,1,1.2),0.5*sin(2*PI*1000*t),0)':s=48000:d=2";

// A white flash and a beep at the same moment (1 s in), in containers that start their audio and
// video apart (the DVD muxer's preload, AAC's priming): the source gives both at the same time.
TEST_F(Source, PictureAndSoundStayTogether) {
  const std::string dir = orv::test::MakeTempDir("sync");
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"sync.vob", {"-target", "pal-dvd", "-f", "dvd"}},
      {"sync.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"sync.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
  };
  for (const auto& [name, codec] : files) {
    SCOPED_TRACE(name);
    std::vector<std::string> args{"-f", "lavfi", "-i", kFlash, "-f", "lavfi", "-i", kBeep};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(dir + "/" + name);
    Ffmpeg(args);
    const TFlashAndBeep at = FlashAndBeep(dir + "/" + name);
    ASSERT_GE(at.Picture, 0);
    ASSERT_GE(at.Sound, 0);
    EXPECT_NEAR(at.Picture, 1.0, 0.001);
    EXPECT_NEAR(at.Sound, at.Picture, 0.040);
  }
}

// The sound is kept at its frames' times where frames are missing (a recording that lost some)
// or overlap (two recordings joined, the first's sound running on past its last picture).
TEST_F(Source, SoundKeepsItsFramesTimesWhereFramesAreLostOrJoined) {
  const std::string dir = orv::test::MakeTempDir("gaps");
  // 0.2 s of sound frames lost before the beep, their timestamps left as they were.
  const std::vector<std::string> lost = {"-af", "aselect='not(between(t,0.3,0.5))'"};
  for (const char* name : {"lost.mkv", "lost.mp4", "lost.flv"}) {
    std::vector<std::string> args{"-f", "lavfi", "-i", kFlash, "-f", "lavfi", "-i", kBeep};
    args.insert(args.end(), lost.begin(), lost.end());
    for (const char* a : {"-c:v", std::string(name).ends_with(".flv") ? "flv" : "mpeg4", "-c:a", "aac"}) args.push_back(a);
    args.push_back(dir + "/" + name);
    Ffmpeg(args);
  }
  // A program stream of three seconds whose sound runs 0.3 s longer, and after it, with a clock
  // of its own, the flash and beep: 4 s in.
  Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=352x288:rate=25:duration=3", "-f", "lavfi", "-i",
          "anullsrc=r=48000:cl=stereo:d=3.3", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob", dir + "/first.mpg"});
  Ffmpeg({"-f", "lavfi", "-i", kFlash, "-f", "lavfi", "-i", kBeep, "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob",
          dir + "/second.mpg"});
  orv::test::WriteFileBytes(dir + "/joined.mpg",
                            orv::test::ReadFileBytes(dir + "/first.mpg") + orv::test::ReadFileBytes(dir + "/second.mpg"));
  const struct {
    const char* Name;
    double At;
  } cases[] = {{"lost.mkv", 1}, {"lost.mp4", 1}, {"lost.flv", 1}, {"joined.mpg", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFlashAndBeep at = FlashAndBeep(dir + "/" + c.Name);
    ASSERT_GE(at.Picture, 0);
    ASSERT_GE(at.Sound, 0);
    EXPECT_NEAR(at.Picture, c.At, 0.001);
    EXPECT_NEAR(at.Sound, at.Picture, 0.040);
  }
}

TEST_F(Source, ASourceWithoutAudioReadsAsSilence) {
  const auto s = OpenVideoSource(Media("silent.avi"));
  EXPECT_FALSE(s->HasAudio());
  EXPECT_EQ(s->TotalSamples(), 44100);
  std::vector<std::int16_t> block(1152 * 2, 77);
  EXPECT_EQ(s->ReadAudio(block.data(), 0, 1152), 0);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::int16_t v) { return v == 0; }));
  EXPECT_EQ(s->AudioPosition(), 1152);
}

// What one way of reading a source gives: a hash of each frame's planes and all the sound.
struct TReadOut {
  std::vector<std::uint64_t> Frames;
  std::vector<std::int16_t> Sound;
};

// Reads every frame and all the sound of `file`, in one of three orders: each frame and then the
// sound up to its end (as a conversion reads), every frame and then the sound, or the sound and
// then every frame; or the sound on a thread of its own while the frames are read (as the
// conversion reads ahead on four cores). With `seekAt` > 0 the pictures jump to the last frame
// and back once that frame is read (the sound reads on). The packets kept for the one that is
// behind are at most `limit` bytes (0: the default).
enum class TOrder { Interleaved, PicturesFirst, SoundFirst, TwoThreads };
TReadOut ReadWhole(const std::string& file, TOrder order, std::size_t limit, int seekAt = 0) {
  TReadOut out;
  const bool dvd = file.size() > 4 && file.substr(file.size() - 4) == ".vob";
  TDirectShowSource s(dvd);
  if (limit > 0) s.SetKeptPacketLimit(limit);
  EXPECT_EQ(s.OpenFile(file), 0) << s.LastErrorMessage();
  if (dvd) s.SetAudioStream(2);
  s.PrepareAudio();
  std::vector<std::uint8_t> frame(s.PlanarFrameBytes());
  std::vector<std::int16_t> block(1152 * 2);
  std::int64_t position = 0;
  bool soundEnded = false;
  const auto soundUpTo = [&](std::int64_t end) {
    while (!soundEnded && position < end) {
      const std::int64_t got = s.ReadAudio(block.data(), position, 1152);
      out.Sound.insert(out.Sound.end(), block.begin(), block.begin() + got * 2);
      position += 1152;
      soundEnded = got < 1152;
    }
  };
  const auto picture = [&](int k) {
    EXPECT_TRUE(s.ReadFramePlanarDIB(k, frame.data())) << s.LastErrorMessage();
    return Hash(frame.data(), frame.size());
  };
  const std::int64_t all = std::numeric_limits<std::int64_t>::max();
  if (order == TOrder::SoundFirst) soundUpTo(all);
  std::thread sound;
  std::string soundError;
  if (order == TOrder::TwoThreads) {
    sound = std::thread([&] {
      try {
        soundUpTo(all);
      } catch (const std::exception& e) {
        soundError = e.what();
      }
    });
  }
  for (int k = 0; k < s.FrameCount(); ++k) {
    out.Frames.push_back(picture(k));
    if (k == seekAt && seekAt > 0) {
      EXPECT_NE(picture(s.FrameCount() - 1), out.Frames.back());
      EXPECT_EQ(picture(k), out.Frames.back());
    }
    if (order == TOrder::Interleaved) soundUpTo((k + 1) * std::int64_t{44100} * s.FrameRateDen() / s.FrameRateNum());
  }
  if (sound.joinable()) sound.join();
  EXPECT_EQ(soundError, "");
  soundUpTo(all);
  return out;
}

// The picture's and the sound's decoders read the file once, through one demuxer, keeping for
// the one behind what the other read: whatever the order of reading, however little may be kept
// (the one behind then reads on by itself from where it was), and wherever the sound lies against
// the picture in the file, every frame and every sample is the same as where each is read alone.
TEST_F(Source, PictureAndSoundReadThroughOneDemuxerInAnyOrder) {
  const std::string dir = orv::test::MakeTempDir("shared");
  // Sound that starts half a second after the picture, and half a second before it.
  const std::string late = dir + "/late.mkv", early = dir + "/early.mkv";
  Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 2), "-itsoffset", "0.5", "-f", "lavfi", "-i", Tone(48000, 2), "-c:v",
          "mpeg4", "-c:a", "mp2", late});
  Ffmpeg({"-itsoffset", "0.5", "-f", "lavfi", "-i", Video("352x288", "25", 2), "-f", "lavfi", "-i", Tone(48000, 2), "-c:v",
          "mpeg4", "-c:a", "mp2", early});
  for (const std::string& file : {Media("pal.avi"), Media("ntsc.mp4"), Media("dvd.vob"), late, early, Media("silent.avi")}) {
    SCOPED_TRACE(file);
    // The pictures read before any sound, and the sound before any picture: each as its demuxer
    // gives it in order (what the other leaves is kept, and here never read).
    TReadOut apart;
    apart.Frames = ReadWhole(file, TOrder::PicturesFirst, 0).Frames;
    apart.Sound = ReadWhole(file, TOrder::SoundFirst, 0).Sound;
    ASSERT_GE(apart.Frames.size(), 25u);
    EXPECT_NE(apart.Frames[10], apart.Frames[11]);
    if (file != Media("silent.avi")) {
      EXPECT_GT(apart.Sound.size(), 44100u);
    }
    for (const TOrder order : {TOrder::Interleaved, TOrder::PicturesFirst, TOrder::SoundFirst, TOrder::TwoThreads}) {
      for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{16} << 10}) {
        SCOPED_TRACE("order " + std::to_string(static_cast<int>(order)) + ", limit " + std::to_string(limit));
        const TReadOut r = ReadWhole(file, order, limit);
        EXPECT_TRUE(r.Frames == apart.Frames);
        EXPECT_TRUE(r.Sound == apart.Sound) << r.Sound.size() << " samples against " << apart.Sound.size();
      }
    }
    // The pictures seek away and back while the sound reads on in order.
    const TReadOut sought = ReadWhole(file, TOrder::Interleaved, 0, 12);
    EXPECT_TRUE(sought.Frames == apart.Frames);
    EXPECT_TRUE(sought.Sound == apart.Sound);
  }
}

TEST_F(Source, ATitleSetIsReadAcrossItsVobFiles) {
  ORV_REQUIRE_TOOL("dvdauthor");
  const std::string ifo = Media("VTS_01_0.IFO");
  const std::vector<std::string> files = TDirectShowSource::TitleSetFiles(ifo);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[0]).filename(), "VTS_01_1.VOB");
  EXPECT_EQ(fs::path(files[1]).filename(), "VTS_01_2.VOB");
  // The stream list: navigation, video, then the title's first audio stream as entry 2.
  const auto s = OpenVideoSource(ifo);
  ASSERT_GE(s->StreamCount(), 3);
  TSTREAM_INFO info;
  s->GetStreamInfo(0, info);
  EXPECT_EQ(info.pmt.Kind, TStreamKind::Navigation);
  s->GetStreamInfo(1, info);
  EXPECT_EQ(info.pmt.Kind, TStreamKind::Video);
  EXPECT_EQ(info.pmt.Codec, "mpeg2video");
  EXPECT_TRUE(info.Flags & AMSTREAMSELECTINFO_ENABLED);
  s->GetStreamInfo(2, info);
  EXPECT_EQ(info.pmt.Kind, TStreamKind::Audio);
  EXPECT_TRUE(info.Flags & AMSTREAMSELECTINFO_ENABLED);
  // The last frame lies in the second file.
  std::vector<std::uint8_t> frame(720 * 576 * 3);
  EXPECT_TRUE(s->ReadFrame(49, frame.data())) << s->LastErrorMessage();

  // A stream list entry that is no audio stream is refused when the audio is prepared.
  TDirectShowSource other(true);
  other.FileList() = {ifo};
  ASSERT_EQ(other.OpenDvdStreams(), 0) << other.LastErrorMessage();
  other.SetAudioStream(1);
  EXPECT_THROW(other.PrepareAudio(), EVideoSourceError);

  EXPECT_THROW(TDirectShowSource::TitleSetFiles(MediaDir() + "/dvd/VIDEO_TS/VIDEO_TS.IFO"), EVideoSourceError);
}

// A title whose second cell starts its clock again: all its frames, in order, and its sound
// along them.
TEST_F(Source, ATitleOfCellsWithTheirOwnClocksIsReadWhole) {
  ORV_REQUIRE_TOOL("dvdauthor");
  ORV_REQUIRE_TOOL("ffprobe");
  const std::string ifo = Media("cells/VTS_01_0.IFO");
  const std::vector<std::string> vobs = TDirectShowSource::TitleSetFiles(ifo);
  ASSERT_EQ(vobs.size(), 1u);
  const auto count = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", vobs[0]});
  ASSERT_EQ(count.exitCode, 0) << count.err;
  const auto s = OpenVideoSource(ifo);
  EXPECT_EQ(s->FrameCount(), std::atoi(count.out.c_str()));
  EXPECT_EQ(s->FrameCount(), 100);

  const std::string theirs = FfmpegFrames(ifo, {75});
  const std::string ours = OurFrame(*s, 75);
  EXPECT_EQ(ours, theirs) << "frame 75, in the second cell";

  const std::size_t bytes = 720 * 576 * 3;
  std::vector<std::uint8_t> frame(bytes);
  std::vector<std::uint64_t> sequential;
  for (int k = 0; k < s->FrameCount(); ++k) {
    ASSERT_TRUE(s->ReadFrame(k, frame.data())) << s->LastErrorMessage();
    sequential.push_back(Hash(frame.data(), bytes));
  }
  for (int k : {99, 50, 49, 51, 10, 75, 0, 60}) {
    ASSERT_TRUE(s->ReadFrame(k, frame.data())) << s->LastErrorMessage();
    EXPECT_EQ(Hash(frame.data(), bytes), sequential[static_cast<std::size_t>(k)]) << "frame " << k;
  }

  std::int64_t real = 0;
  const std::vector<std::int16_t> pcm = ReadAllAudio(*s, real);
  EXPECT_NEAR(static_cast<double>(real), 4 * 44100, 1152 + 2 * 1536);
  // 440 Hz until 2 s, 880 Hz after: each tone in its cell's time.
  EXPECT_NEAR(Crossings(pcm, 0, 44100 * 14 / 10, 22050), 440, 4);
  EXPECT_NEAR(Crossings(pcm, 0, 44100 * 21 / 10, 22050), 880, 4);
  // Read again after a seek into the second cell.
  std::vector<std::int16_t> block(1152 * 2);
  ASSERT_EQ(s->ReadAudio(block.data(), 44100 * 3, 1152), 1152);
  int crossings = 0;
  for (std::size_t i = 2; i < block.size(); i += 2) crossings += (block[i - 2] < 0) != (block[i] < 0);
  EXPECT_NEAR(crossings, 2 * 880 * 1152 / 44100, 3);
}

// An AVI file whose headers count `frames` pictures (the main header and the video stream's),
// its pictures and index left as they are.
std::string WithCountedFrames(std::string avi, std::uint32_t frames) {
  const auto put = [&avi](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) avi[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  EXPECT_EQ(avi.substr(24, 4), "avih");
  put(32 + 16, frames);  // dwTotalFrames
  const std::size_t strh = avi.find("strhvids") == std::string::npos ? avi.find("strh") : avi.find("strhvids");
  EXPECT_NE(strh, std::string::npos);
  EXPECT_EQ(avi.substr(strh + 8, 4), "vids");
  put(strh + 8 + 32, frames);  // dwLength
  return avi;
}

// An ASF file with a little-endian field of its header replaced: `bytes` bytes at `at`.
std::string WithAsfField(std::string asf, std::size_t at, std::uint64_t value, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) asf[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return asf;
}

// Where an ASF file's File Properties Object starts (ffmpeg writes it first in the header).
constexpr std::size_t kAsfFileProperties = 30;

std::string AsfFilePropertiesGuid() {
  return std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
}

// The length a source reports is that of its pictures, whether the container's index vouches for
// the header's count or the end of the stream has to be read to find it.
TEST_F(Source, TheLengthIsThatOfThePictures) {
  const std::string dir = orv::test::MakeTempDir("length");
  const std::string avi = orv::test::ReadFileBytes(Media("pal.avi"));
  // The header counts half the pictures: the index, one entry for each of them, disagrees.
  orv::test::WriteFileBytes(dir + "/fewer.avi", WithCountedFrames(avi, 25));
  // The index at the front (as a file made for streaming has it), pictures with and without
  // reordering.
  for (const char* bf : {"0", "2"})
    Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "30000/1001", 2), "-c:v", "libx264", "-preset", "veryfast", "-bf", bf, "-g", "15",
            "-pix_fmt", "yuv420p", "-movflags", "+faststart", dir + "/front" + bf + ".mp4"});
  // Matroska indexes key frames only, and times its pictures in whole milliseconds: at 60 and
  // 29.97 frames a second a picture's length is no whole number of them.
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "25", 2), "-c:v", "mpeg4", "-g", "12", dir + "/keys.mkv"});
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "60", 2), "-c:v", "mpeg4", "-g", "12", dir + "/sixty.mkv"});
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "30000/1001", 2), "-c:v", "mpeg4", "-g", "12", dir + "/ntsc.mkv"});
  // FLV's measured average rate of 29.97 pictures a second comes out as 989/33; the pictures are
  // laid on 30000/1001 (a converted minute would gain a picture).
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "30000/1001", 6), "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
          "-pix_fmt", "yuv420p", dir + "/ntsc.flv"});
  const struct {
    std::string File;
    int Frames;
    int RateNum = 0, RateDen = 0;  // the rate told, where a container's word for it misleads
  } cases[] = {
      {Media("pal.avi"), 50}, {dir + "/fewer.avi", 50}, {dir + "/front0.mp4", 60},
      {dir + "/front2.mp4", 60}, {dir + "/keys.mkv", 50}, {dir + "/sixty.mkv", 120},
      {dir + "/ntsc.mkv", 60, 30000, 1001}, {dir + "/ntsc.flv", 180, 30000, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const auto s = OpenVideoSource(c.File);
    EXPECT_EQ(s->FrameCount(), c.Frames);
    if (c.RateNum > 0) {
      EXPECT_EQ(s->FrameRateNum(), c.RateNum);
      EXPECT_EQ(s->FrameRateDen(), c.RateDen);
    }
    // Read from the start, then the last picture, which is ffmpeg's last.
    const std::size_t bytes = static_cast<std::size_t>(s->Width()) * s->Height() * 3;
    std::vector<std::uint8_t> frame(bytes);
    ASSERT_TRUE(s->ReadFrame(0, frame.data())) << s->LastErrorMessage();
    ASSERT_TRUE(s->ReadFrame(1, frame.data())) << s->LastErrorMessage();
    const std::string theirs = FfmpegFrames(c.File, {c.Frames - 1});
    EXPECT_EQ(OurFrame(*s, c.Frames - 1).size(), theirs.size());
    EXPECT_EQ(Hash(reinterpret_cast<const std::uint8_t*>(OurFrame(*s, c.Frames - 1).data()), theirs.size()),
              Hash(reinterpret_cast<const std::uint8_t*>(theirs.data()), theirs.size()));
  }
}

// A file cut short (a download or a copy stopped early) opens with the pictures there are, as
// many as ffmpeg decodes of it, the last of them readable; where its container states a longer
// length (a header's count of pictures, a whole file's length) the source keeps it to tell the
// user. Program and transport streams state none. A whole file, and one whose sound goes on
// after its pictures, are not cut.
TEST_F(Source, ACutFileOpensWithThePicturesThereAre) {
  const std::string dir = orv::test::MakeTempDir("cut");
  const std::vector<std::string> input = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6", "-f", "lavfi",
                                          "-i", Tone(48000, 6)};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-c:a", "mp2"};
  const struct {
    const char* Name;
    std::vector<std::string> Codecs;
    double Stated;  // seconds the container states of the file cut short; 0: none
  } kinds[] = {
      {"camera.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, 6},
      {"streaming.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}, 6},
      {"download.mkv", h264, 6},
      {"download.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}, 6},
      {"download.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}, 6},
      {"program.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}, 0},
      {"broadcast.ts", mpeg2, 0},
  };
  struct TFile {
    std::string Path;
    double Stated;
  };
  std::vector<TFile> files;
  for (const auto& k : kinds) {
    std::vector<std::string> args = input;
    args.insert(args.end(), k.Codecs.begin(), k.Codecs.end());
    args.push_back(dir + "/" + k.Name);
    Ffmpeg(args);
    const std::string whole = orv::test::ReadFileBytes(dir + "/" + k.Name);
    orv::test::WriteFileBytes(dir + "/cut-" + k.Name, whole.substr(0, whole.size() * 55 / 100));
    files.push_back({dir + "/" + k.Name, 0});
    files.push_back({dir + "/cut-" + k.Name, k.Stated});
  }
  // A header that counts twice the pictures the file holds, its index only those there are.
  orv::test::WriteFileBytes(dir + "/more.avi", WithCountedFrames(orv::test::ReadFileBytes(Media("pal.avi")), 100));
  files.push_back({dir + "/more.avi", 4});
  // Sound that goes on after the pictures: the file's length is the sound's.
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "25", 2), "-f", "lavfi", "-i", Tone(48000, 5), "-c:v", "libx264", "-preset",
          "ultrafast", "-c:a", "aac", dir + "/long-sound.mkv"});
  files.push_back({dir + "/long-sound.mkv", 0});
  // The same in ASF, and a copy whose header gives another file size, as a tool that rewrites a
  // file without mending its header leaves it: the demuxer drops the length, the header's own is
  // read, and the sound is there to its end.
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "25", 2), "-f", "lavfi", "-i", Tone(48000, 5), "-c:v", "wmv2", "-c:a", "wmav2",
          dir + "/long-sound.wmv"});
  const std::string longSound = orv::test::ReadFileBytes(dir + "/long-sound.wmv");
  EXPECT_EQ(longSound.substr(kAsfFileProperties, 16), AsfFilePropertiesGuid());
  orv::test::WriteFileBytes(dir + "/long-sound-resized.wmv", WithAsfField(longSound, kAsfFileProperties + 40, longSound.size() * 2));
  files.push_back({dir + "/long-sound.wmv", 0});
  files.push_back({dir + "/long-sound-resized.wmv", 0});
  for (const TFile& f : files) {
    SCOPED_TRACE(f.Path);
    const auto counted = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                     "stream=nb_read_frames", "-of", "csv=p=0", f.Path});
    TDirectShowSource s(false);
    ASSERT_EQ(s.OpenFile(f.Path), 0) << s.LastErrorMessage();
    EXPECT_EQ(s.FrameCount(), std::atoi(counted.out.c_str()));
    EXPECT_NEAR(s.StatedDuration() / 1e7, f.Stated, 0.1);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.Width()) * s.Height() * 3);
    EXPECT_TRUE(s.ReadFrame(s.FrameCount() - 1, frame.data())) << s.LastErrorMessage();
    EXPECT_TRUE(s.ReadFrame(0, frame.data())) << s.LastErrorMessage();
  }
}

// An ASF header that is malformed (a size that overruns what holds it, an object cut off, a
// preroll longer than the play) states no length: the file opens as far as its demuxer reads it,
// or is refused with its reason, and nothing is told of a length. A whole file is told nothing
// whichever length is read.
TEST_F(Source, AMalformedAsfHeaderStatesNoLength) {
  const std::string dir = orv::test::MakeTempDir("asf");
  Ffmpeg({"-f", "lavfi", "-i", Video("320x240", "30000/1001", 6), "-f", "lavfi", "-i", Tone(48000, 6), "-c:v", "wmv2", "-c:a",
          "wmav2", dir + "/whole.wmv"});
  const std::string whole = orv::test::ReadFileBytes(dir + "/whole.wmv");
  ASSERT_EQ(whole.substr(kAsfFileProperties, 16), AsfFilePropertiesGuid());
  const std::string cut = whole.substr(0, whole.size() * 55 / 100);
  const std::size_t fp = kAsfFileProperties;
  const std::uint64_t headerSize = static_cast<std::uint64_t>(static_cast<unsigned char>(whole[16])) |
                                   static_cast<std::uint64_t>(static_cast<unsigned char>(whole[17])) << 8;
  const std::string otherGuid(16, '\x11');
  const struct {
    const char* Name;
    std::string Bytes;
    double Stated;  // seconds; 0 where nothing is stated
  } cases[] = {
      // Sound and pictures of 6 s, as the whole file's streams read.
      {"whole", whole, 6},
      {"cut", cut, 6},
      // Whole, its header's file size another (its demuxer drops the length): the header's own
      // is that of the pictures there are.
      {"whole, another file size", WithAsfField(whole, fp + 40, whole.size() * 2), 6},
      {"header longer than the file", WithAsfField(cut, 16, cut.size() + 1), 0},
      {"header size past 2^63", WithAsfField(cut, 16, (std::uint64_t{1} << 63) + 5), 0},
      {"header size below its own", WithAsfField(cut, 16, 20), 0},
      {"no object counted", WithAsfField(cut, 24, 0, 4), 0},
      {"object size past 2^64", WithAsfField(cut, fp + 16, ~std::uint64_t{0}), 0},
      {"object size past the header", WithAsfField(cut, fp + 16, headerSize), 0},
      {"object size 0", WithAsfField(cut, fp + 16, 0), 0},
      {"object shorter than its fields", WithAsfField(cut, fp + 16, 60), 0},
      {"object of size 0 before it", WithAsfField(std::string(cut).replace(fp, 16, otherGuid), fp + 16, 0), 0},
      {"preroll longer than the play", WithAsfField(cut, fp + 80, std::uint64_t{1} << 62), 0},
      {"broadcast", WithAsfField(cut, fp + 88, 3, 4), 0},
      {"header cut off", whole.substr(0, static_cast<std::size_t>(headerSize) - 10), 0},
      {"file properties cut off", whole.substr(0, fp + 60), 0},
      {"no header object", whole.substr(16), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.Bytes.data());
    EXPECT_NEAR(orv::video::AsfStatedLength(bytes, c.Bytes.size(), c.Bytes.size()) / 1e7, c.Stated, 0.1);
    // The first bytes only: the File Properties Object lies outside them.
    EXPECT_EQ(orv::video::AsfStatedLength(bytes, std::min<std::size_t>(c.Bytes.size(), fp + 100), c.Bytes.size()), 0);
    // A source of it: opened or refused, and no length told that the header does not state.
    const std::string path = dir + "/case.wmv";
    orv::test::WriteFileBytes(path, c.Bytes);
    TDirectShowSource s(false);
    if (s.OpenFile(path) == 0) {
      EXPECT_NEAR(s.StatedDuration() / 1e7, c.Bytes.size() == whole.size() ? 0 : c.Stated, 0.1);
      std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.Width()) * s.Height() * 3);
      EXPECT_TRUE(s.ReadFrame(s.FrameCount() - 1, frame.data())) << s.LastErrorMessage();
    } else {
      EXPECT_EQ(s.LastErrorMessage().rfind(path + ": ", 0), 0u) << s.LastErrorMessage();
    }
  }
}

TEST_F(Source, BadInputIsRefusedWithTheFileAndTheReason) {
  const std::string dir = orv::test::MakeTempDir("bad");
  const std::string mp4 = orv::test::ReadFileBytes(Media("ntsc.mp4"));
  Media("tone.wav");
  orv::test::WriteFileBytes(dir + "/empty.avi", "");
  // A video stream without a single frame.
  Ffmpeg({"-f", "lavfi", "-i", Video("352x288", "25", 1), "-frames:v", "0", "-c:v", "mpeg4", dir + "/nopicture.avi"});
  orv::test::WriteFileBytes(dir + "/garbage.mp4", std::string(5000, 'x'));
  // Cut short with its index, which MP4 keeps at its end by default.
  orv::test::WriteFileBytes(dir + "/cut.mp4", mp4.substr(0, mp4.size() * 6 / 10));
  // A header that claims a picture wider than any source can be; no picture data follows.
  orv::test::WriteFileBytes(dir + "/wide.y4m", "YUV4MPEG2 W17000 H200 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
  // A panorama wider than the encoders take: refused when it would join a project, not when its
  // conversion starts.
  Ffmpeg({"-f", "lavfi", "-i", Video("8200x64", "25", 1), "-c:v", "ffv1", dir + "/panorama.avi"});
  orv::test::WriteFileBytes(dir + "/huge.y4m", "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
  orv::test::WriteFileBytes(dir + "/garbage.VOB", std::string(8192, '\0'));
  const struct {
    std::string File;
    bool Dvd;
    std::string Reason;
  } cases[] = {
      {dir + "/missing.avi", false, "No such file or directory"},
      {dir + "/empty.avi", false, "Invalid data found when processing input"},
      {dir + "/garbage.mp4", false, "Invalid data found when processing input"},
      {dir + "/nopicture.avi", false, "the video stream holds no picture: End of file"},
      {dir + "/cut.mp4", false, "Invalid data found when processing input"},
      {MediaDir() + "/tone.wav", false, "no video stream: Stream not found"},
      {dir + "/wide.y4m", false, "picture size 17000x200 out of range"},
      {dir + "/panorama.avi", false, "picture size 8200x64 out of range"},
      {dir + "/huge.y4m", false, ""},
      {dir + "/garbage.VOB", true, "End of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TDirectShowSource s(c.Dvd);
    EXPECT_EQ(s.OpenFile(c.File), -1);
    EXPECT_NE(s.LastError(), 0);
    EXPECT_EQ(s.LastErrorMessage().rfind(c.File + ": ", 0), 0u) << s.LastErrorMessage();
    EXPECT_NE(s.LastErrorMessage().find(c.Reason), std::string::npos) << s.LastErrorMessage();
    // Nothing of a failed source is read.
    std::vector<std::uint8_t> frame(16);
    EXPECT_FALSE(s.ReadFrame(0, frame.data()));
    EXPECT_THROW(s.PrepareAudio(), EVideoSourceError);
    EXPECT_THROW(OpenVideoSource(c.File), EVideoSourceError);
  }
}

}  // namespace
