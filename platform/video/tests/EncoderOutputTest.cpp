// The four encoder libraries driven by a synthetic source: what ffprobe and the authoring core's
// MPEG checks read in their output, the stop and failure answers of the callbacks, continuation
// after a split, and stills under their own stream ids.
#include <gtest/gtest.h>

#include "authoring/core/CheckFiles.h"
#include "authoring/core/VerifyLog.h"
#include "platform/video/a2vIntf.h"
#include "platform/video/tests/SyntheticSource.h"
#include "tests/support/TestSupport.h"

#include <QString>

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using orv::test::TSyntheticRun;

// One section of ffprobe's compact output ("stream|codec_name=...|width=...").
using TSection = std::map<std::string, std::string>;

std::vector<TSection> Probe(const std::string& file, const std::vector<std::string>& what) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.insert(argv.end(), {"-of", "compact", file});
  const orv::test::CommandResult r = orv::test::RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<TSection> sections;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    TSection s;
    std::istringstream fields(line);
    std::string field;
    bool first = true;
    while (std::getline(fields, field, '|')) {
      if (first) {
        s["section"] = field;
        first = false;
        continue;
      }
      const auto eq = field.find('=');
      if (eq != std::string::npos) s[field.substr(0, eq)] = field.substr(eq + 1);
    }
    sections.push_back(s);
  }
  return sections;
}

std::vector<TSection> Sections(const std::vector<TSection>& all, const std::string& name,
                               const std::string& key = "", const std::string& value = "") {
  std::vector<TSection> out;
  for (const TSection& s : all)
    if (s.at("section") == name && (key.empty() || (s.count(key) && s.at(key) == value))) out.push_back(s);
  return out;
}

class EncoderOutput : public ::testing::Test {
 protected:
  void SetUp() override { Dir = orv::test::MakeTempDir("enc"); }
  void TearDown() override { UnloadEncoder(); }

  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = Dir + "/" + name;
    orv::test::WriteFileBytes(path, bytes);
    return path;
  }

  std::string Dir;
};

struct TVideoCase {
  const char* Name;
  std::int32_t Type;
  std::int32_t Norm;
  double FrameRate;  // as the block passes it
  int Frames;
  const char* Codec;
  int Width;
  int Height;
  const char* Rate;
  const char* AudioRate;
  int CheckMode;  // work mode of the authoring core's MPEG check, -1 none
};

TEST_F(EncoderOutput, EachVideoTargetMakesTheDiscStreamFfprobeAndTheChecksExpect) {
  ORV_REQUIRE_TOOL("ffprobe");
  const TVideoCase cases[] = {
      {"vcd-pal", 1, kVideoNormPal, 25, 50, "mpeg1video", 352, 288, "25/1", "44100", 1},
      {"vcd-ntsc", 0, kVideoNormNtsc, 30, 60, "mpeg1video", 352, 240, "30000/1001", "44100", 1},
      {"svcd-pal", 2, kVideoNormPal, 25, 50, "mpeg2video", 480, 576, "25/1", "44100", 2},
      {"svcd-ntsc", 2, kVideoNormNtsc, 30, 60, "mpeg2video", 480, 480, "30000/1001", "44100", 2},
      {"dvd-pal", 4, kVideoNormPal, 25, 50, "mpeg2video", 720, 576, "25/1", "48000", -1},
      {"dvd-ntsc", 4, kVideoNormNtsc, 30, 60, "mpeg2video", 720, 480, "30000/1001", "48000", -1},
  };
  for (const TVideoCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(LoadEncoder(c.Type)) << EncoderLoadError();
    TSyntheticRun run;
    run.Width = 720;
    run.Height = 576;
    run.Frames = c.Frames;
    run.P.VideoNorm = c.Norm;
    run.P.FrameRate = c.FrameRate;
    run.WholeSource();
    std::string error;
    ASSERT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFinished) << error;
    EXPECT_EQ(run.NextFrame, c.Frames);
    ASSERT_FALSE(run.Output.empty());
    EXPECT_EQ(run.Output.size() % kEncoderSectorBytes, 0u);
    // A DVD's packs are its 2048-byte sectors, whole to the end.
    if (c.Type == 4) {
      EXPECT_EQ(run.Output.size() % 2048, 0u);
    }
    const std::string file = Save(std::string(c.Name) + ".mpg", run.Output);

    const auto probe = Probe(file, {"-show_entries",
                                    "stream=codec_name,width,height,r_frame_rate,sample_rate,channels:format=duration"});
    const auto video = Sections(probe, "stream", "codec_name", c.Codec);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].at("width"), std::to_string(c.Width));
    EXPECT_EQ(video[0].at("height"), std::to_string(c.Height));
    EXPECT_EQ(video[0].at("r_frame_rate"), c.Rate);
    const auto audio = Sections(probe, "stream", "codec_name", "mp2");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].at("sample_rate"), c.AudioRate);
    EXPECT_EQ(audio[0].at("channels"), "2");

    // The pictures: as many as the source had, spanning its duration within one frame.
    const auto frames = Probe(file, {"-select_streams", "v:0", "-count_frames", "-show_entries",
                                     "stream=nb_read_frames"});
    ASSERT_EQ(Sections(frames, "stream").size(), 1u);
    EXPECT_EQ(Sections(frames, "stream")[0].at("nb_read_frames"), std::to_string(c.Frames));
    const auto format = Sections(probe, "format");
    ASSERT_EQ(format.size(), 1u);
    const double rate = std::string(c.Rate) == "25/1" ? 25.0 : 30000.0 / 1001.0;
    EXPECT_NEAR(std::stod(format[0].at("duration")), c.Frames / rate, 1.0 / rate);

    if (c.CheckMode >= 0) {
      ::VerifyLog().Clear();
      const auto check = orv::authoring::CheckMedia(QString::fromStdString(file), c.CheckMode);
      EXPECT_EQ(check.Verdict, orv::authoring::TMediaVerdict::Ready)
          << ::VerifyLog().Lines.join("\n").toStdString();
      EXPECT_EQ(check.Pal, c.Norm == kVideoNormPal);
      EXPECT_GT(check.Range.MpegEnd, check.Range.MpegStart);
      EXPECT_LE(check.Range.MpegEnd, static_cast<std::int64_t>(run.Output.size()));
    }
  }
}

TEST_F(EncoderOutput, AStopFromTheOutputCallbackEndsTheEncodingAtOnce) {
  ASSERT_TRUE(LoadEncoder(1));
  TSyntheticRun run;
  run.Frames = 250;
  run.WholeSource();
  run.StopAfterCalls = 2;
  ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeStopped);
  EXPECT_EQ(run.OutputCalls, 2);
  EXPECT_EQ(run.Output.size(), 16u * kEncoderSectorBytes);
  EXPECT_LT(run.NextFrame, 250);

  // A new encoding (a whole source) after the stop starts afresh with the source's first frame.
  ORV_REQUIRE_TOOL("ffprobe");
  TSyntheticRun fresh;
  fresh.Frames = 30;
  fresh.WholeSource();
  ASSERT_EQ(EncodeWithBoundEncoder(fresh.P), orv::video::kEncodeFinished);
  EXPECT_EQ(fresh.NextFrame, 30);
  const auto frames = Probe(Save("fresh.mpg", fresh.Output),
                            {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"});
  ASSERT_EQ(Sections(frames, "stream").size(), 1u);
  EXPECT_EQ(Sections(frames, "stream")[0].at("nb_read_frames"), "30");
}

TEST_F(EncoderOutput, AFrameThatCannotBeReadFailsWithAText) {
  for (std::int32_t type : {1, 2, 4}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(LoadEncoder(type));
    TSyntheticRun run;
    run.WholeSource();
    run.FailAtFrame = 10;
    std::string error;
    EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
    EXPECT_EQ(error, "Frame 10 of the source could not be read.");
    EXPECT_EQ(run.NextFrame, 10);
  }
}

TEST_F(EncoderOutput, BadBlocksAndFramesFailWithATextBeforeAnyOutput) {
  ASSERT_TRUE(LoadEncoder(1));
  {
    TSyntheticRun run;
    run.WholeSource();
    run.P.VideoNorm = 7;
    std::string error;
    EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
    EXPECT_EQ(error, "Unknown video norm 7.");
  }
  // A picture too wide, as 24-bit rows and as planes (whose header's height is negative, top row
  // first): the message tells its size and the limit.
  for (const auto form : {TSyntheticRun::TForm::Rows24, TSyntheticRun::TForm::Planar}) {
    TSyntheticRun run;
    run.Width = 9000;
    run.Height = 8;
    run.Form = form;
    run.WholeSource();
    std::string error;
    EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
    EXPECT_EQ(error, "The frame size 9000 x 8 is out of range (at most 8192 a side).");
    EXPECT_EQ(run.OutputCalls, 0);
  }
  {
    TSyntheticRun run;
    run.Frames = 0;
    run.P.Duration = 2.0;
    std::string error;
    EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
    EXPECT_EQ(error, "The source delivered no frame.");
  }
}

// Audio that ends early (or a source without sound) leaves silence up to the end of the video.
TEST_F(EncoderOutput, AudioThatEndsEarlyIsFilledWithSilenceToTheVideosEnd) {
  ORV_REQUIRE_TOOL("ffprobe");
  ASSERT_TRUE(LoadEncoder(2));
  TSyntheticRun run;
  run.WholeSource();
  run.AudioBlocks = 10;
  ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
  EXPECT_EQ(run.AudioBlocksGiven, 10);
  const std::string file = Save("short-audio.mpg", run.Output);
  const auto packets = Probe(file, {"-select_streams", "a:0", "-show_entries", "stream=duration"});
  ASSERT_EQ(Sections(packets, "stream").size(), 1u);
  EXPECT_NEAR(std::stod(Sections(packets, "stream")[0].at("duration")), 2.0, 0.05);
}

// The decoded pictures (8-bit luma, top row first) and samples of the first video and audio stream,
// with the time of each stream's first one.
struct TDecoded {
  std::string Luma;
  int Width = 0;
  int Height = 0;
  double VideoStart = 0;
  std::vector<std::int16_t> Samples;  // interleaved stereo
  int SampleRate = 0;
  double AudioStart = 0;
};

TDecoded Decode(const std::string& file) {
  TDecoded d;
  const auto probe = Probe(file, {"-show_entries", "stream=codec_type,width,height,sample_rate,start_time"});
  for (const TSection& s : Sections(probe, "stream")) {
    if (s.at("codec_type") == "video") {
      d.Width = std::stoi(s.at("width"));
      d.Height = std::stoi(s.at("height"));
      d.VideoStart = std::stod(s.at("start_time"));
    } else if (s.at("codec_type") == "audio") {
      d.SampleRate = std::stoi(s.at("sample_rate"));
      d.AudioStart = std::stod(s.at("start_time"));
    }
  }
  auto run = [&](const std::vector<std::string>& tail) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-i", file};
    argv.insert(argv.end(), tail.begin(), tail.end());
    const orv::test::CommandResult r = orv::test::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  d.Luma = run({"-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  const std::string pcm = run({"-map", "0:a:0", "-f", "s16le", "-ac", "2", "-"});
  d.Samples.resize(pcm.size() / 2);
  std::memcpy(d.Samples.data(), pcm.data(), d.Samples.size() * 2);
  return d;
}

// Mean luma of a rectangle of picture i.
double Mean(const TDecoded& d, int i, int x0, int y0, int x1, int y1) {
  const std::size_t base = static_cast<std::size_t>(i) * d.Width * d.Height;
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += static_cast<unsigned char>(d.Luma[base + static_cast<std::size_t>(y) * d.Width + x]);
  return sum / ((x1 - x0) * (y1 - y0));
}

// Rows of exactly width x 3 bytes, the bottom row first: an odd-sized frame keeps its picture
// upright and unsheared.
TEST_F(EncoderOutput, OddSizedFramesAreReadRowByRowTheRightWayUp) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(LoadEncoder(1));
  TSyntheticRun run;
  run.Width = 321;
  run.Height = 241;
  run.Frames = 5;
  run.Quarter = true;
  run.WholeSource();
  ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
  const TDecoded d = Decode(Save("odd.mpg", run.Output));
  ASSERT_EQ(d.Width, 352);
  ASSERT_EQ(d.Height, 288);
  ASSERT_GE(d.Luma.size(), 5u * 352 * 288);
  // Away from the edges: white top-left, black elsewhere, down to the bottom rows (a row length
  // off by a byte would slant the edge by a third of a pixel a row).
  EXPECT_GT(Mean(d, 4, 8, 8, 160, 136), 200);
  EXPECT_LT(Mean(d, 4, 192, 8, 344, 136), 40);
  EXPECT_LT(Mean(d, 4, 8, 152, 160, 280), 40);
  EXPECT_LT(Mean(d, 4, 192, 152, 344, 280), 40);
}

// A picture keeps its shape on the disc's 4:3 picture: one wider than 4:3 (16:9 of square pixels,
// or a wide-screen PAL frame of 64:45 pixels) lies between black bars above and below, a narrower
// one (a portrait phone picture) between bars left and right; a television frame whose pixels are
// not told, and a 4:3 picture, fill the picture. For each video target, in each form of frame.
TEST_F(EncoderOutput, PicturesKeepTheirShapeBetweenBlackBars) {
  ORV_REQUIRE_TOOL("ffmpeg");
  using TForm = TSyntheticRun::TForm;
  struct Case {
    std::int32_t Type;
    int Width, Height, PixelWidth, PixelHeight;
    TForm Form;
    int X, Y, W, H;  // the picture's box in the decoded picture
  } cases[] = {
      {1, 640, 360, 1, 1, TForm::Referenced, 0, 36, 352, 216},
      {1, 720, 576, 64, 45, TForm::Rows24, 0, 36, 352, 216},
      {1, 1080, 1920, 1, 1, TForm::Planar, 104, 0, 144, 288},
      // A 5:4 picture of square pixels: 320 columns (330 exact), 448 on a Super Video CD (450).
      {1, 720, 576, 1, 1, TForm::Referenced, 16, 0, 320, 288},
      {2, 720, 576, 1, 1, TForm::Planar, 16, 0, 448, 576},
      {1, 720, 576, 0, 0, TForm::Planar, 0, 0, 352, 288},
      {1, 640, 480, 1, 1, TForm::Rows24, 0, 0, 352, 288},
      {2, 640, 360, 1, 1, TForm::Planar, 0, 72, 480, 432},
      {4, 1080, 1920, 1, 1, TForm::Referenced, 208, 0, 304, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + ": " + std::to_string(c.Width) + "x" + std::to_string(c.Height) + " pixels " +
                 std::to_string(c.PixelWidth) + ":" + std::to_string(c.PixelHeight));
    ASSERT_TRUE(LoadEncoder(c.Type));
    TSyntheticRun run;
    run.Width = c.Width;
    run.Height = c.Height;
    run.PixelWidth = c.PixelWidth;
    run.PixelHeight = c.PixelHeight;
    run.Form = c.Form;
    run.Frames = 3;
    run.FlashFrame = 0;  // white pictures
    run.WholeSource();
    ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
    const TDecoded d = Decode(Save("shape.mpg", run.Output));
    ASSERT_GE(d.Luma.size(), static_cast<std::size_t>(d.Width) * d.Height);
    // White inside the box (away from its edges), black in the bars.
    EXPECT_GT(Mean(d, 0, c.X + 4, c.Y + 4, c.X + c.W - 4, c.Y + c.H - 4), 220);
    if (c.Y > 0) {
      EXPECT_LT(Mean(d, 0, 0, 0, d.Width, c.Y - 2), 20);
      EXPECT_LT(Mean(d, 0, 0, c.Y + c.H + 2, d.Width, d.Height), 20);
    }
    if (c.X > 0) {
      EXPECT_LT(Mean(d, 0, 0, 0, c.X - 2, d.Height), 20);
      EXPECT_LT(Mean(d, 0, c.X + c.W + 2, 0, d.Width, d.Height), 20);
    }
    // The box reaches the bars: its first and last rows and columns are white.
    EXPECT_GT(Mean(d, 0, c.X + 4, c.Y + 1, c.X + c.W - 4, c.Y + 2), 180);
    EXPECT_GT(Mean(d, 0, c.X + 4, c.Y + c.H - 2, c.X + c.W - 4, c.Y + c.H - 1), 180);
    EXPECT_GT(Mean(d, 0, c.X + 1, c.Y + 4, c.X + 2, c.Y + c.H - 4), 180);
    EXPECT_GT(Mean(d, 0, c.X + c.W - 2, c.Y + 4, c.X + c.W - 1, c.Y + c.H - 4), 180);
  }
}

// Each quality row's filter scales the picture to the disc's size: the top-left quarter stays
// white and the rest black, whichever filter the block names.
TEST_F(EncoderOutput, EveryQualityFilterScalesThePicture) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(LoadEncoder(1));
  for (std::int32_t filter = kScaleFilterOwn; filter <= kScaleFilterLast; ++filter) {
    SCOPED_TRACE(filter);
    TSyntheticRun run;
    run.Width = 320;
    run.Height = 240;
    run.Frames = 3;
    run.Quarter = true;
    run.Form = TSyntheticRun::TForm::Planar;
    run.P.ScaleFilter = filter;
    run.WholeSource();
    ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
    const TDecoded d = Decode(Save("filter.mpg", run.Output));
    ASSERT_EQ(d.Width, 352);
    EXPECT_GT(Mean(d, 0, 8, 8, 168, 136), 200);
    EXPECT_LT(Mean(d, 0, 184, 8, 344, 136), 40);
    EXPECT_LT(Mean(d, 0, 8, 152, 168, 280), 40);
  }
}

// A 4:2:0 frame whose planes are referred to (rows padded as a decoder pads them) is encoded
// exactly as the same planes behind the header, at an even and at an odd size, for each video
// target; references without a plane, or with a stride shorter than the rows, fail with a text.
TEST_F(EncoderOutput, ReferredPlanesAreEncodedAsThePlanesBehindTheHeader) {
  using TForm = TSyntheticRun::TForm;
  for (std::int32_t type : {1, 2, 4}) {
    ASSERT_TRUE(LoadEncoder(type));
    for (const auto& [width, height] : {std::pair{320, 240}, std::pair{321, 241}}) {
      SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(width) + " x " + std::to_string(height));
      std::string outputs[2];
      for (const TForm form : {TForm::Planar, TForm::Referenced}) {
        TSyntheticRun run;
        run.Width = width;
        run.Height = height;
        run.Frames = 12;
        run.Form = form;
        run.WholeSource();
        ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
        outputs[form == TForm::Planar ? 0 : 1] = run.Output;
      }
      ASSERT_FALSE(outputs[0].empty());
      EXPECT_TRUE(outputs[0] == outputs[1]);
    }
  }
  ASSERT_TRUE(LoadEncoder(1));
  for (const auto& [nullPlane, shortStride] : {std::pair{0, -1}, std::pair{2, -1}, std::pair{-1, 0}, std::pair{-1, 1}}) {
    SCOPED_TRACE(std::to_string(nullPlane) + " " + std::to_string(shortStride));
    TSyntheticRun run;
    run.Form = TForm::Referenced;
    run.NullPlane = nullPlane;
    run.ShortStride = shortStride;
    run.WholeSource();
    std::string error;
    EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
    EXPECT_EQ(error, "The frame's planes are missing or shorter than its rows.");
    EXPECT_EQ(run.OutputCalls, 0);
  }
}

// A Video CD's stream is the same to the byte whether the process may run on one core or on four
// (the encoder reads the calling thread's cores): its pictures are encoded in one slice either
// way, on the calling thread or on the encoder's own, for either norm.
TEST_F(EncoderOutput, AVideoCdIsTheSameOnOneCoreAndOnFour) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "the process may run on fewer than four cores";
  struct TRestore {
    cpu_set_t Set;
    ~TRestore() { sched_setaffinity(0, sizeof Set, &Set); }
  } restore{all};
  cpu_set_t one, four;
  CPU_ZERO(&one);
  CPU_ZERO(&four);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 4; ++c) {
    if (!CPU_ISSET(c, &all)) continue;
    if (n++ == 0) CPU_SET(c, &one);
    CPU_SET(c, &four);
  }
  ASSERT_TRUE(LoadEncoder(1));
  for (const std::int32_t norm : {kVideoNormPal, kVideoNormNtsc}) {
    SCOPED_TRACE(norm == kVideoNormPal ? "PAL" : "NTSC");
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), k == 0 ? &one : &four), 0);
      TSyntheticRun run;
      run.Frames = 40;
      run.Form = TSyntheticRun::TForm::Planar;
      run.P.VideoNorm = norm;
      run.P.FrameRate = norm == kVideoNormPal ? 25 : 30;
      run.WholeSource();
      ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
      outputs[k] = run.Output;
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

// A flash and a beep at the same moment of the source meet within 40 ms in the output, for each
// target (the DVD's resampled sound too).
TEST_F(EncoderOutput, PictureAndSoundStayTogether) {
  ORV_REQUIRE_TOOL("ffmpeg");
  for (std::int32_t type : {1, 2, 4}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(LoadEncoder(type));
    TSyntheticRun run;
    run.FlashAndBeep(75, 30);  // at 1.2 s
    ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
    const TDecoded d = Decode(Save("sync.mpg", run.Output));
    ASSERT_GT(d.Width, 0);
    const std::size_t pictures = d.Luma.size() / (static_cast<std::size_t>(d.Width) * d.Height);
    int flash = -1;
    for (std::size_t i = 0; i < pictures && flash < 0; ++i)
      if (Mean(d, static_cast<int>(i), 0, 0, d.Width, d.Height) > 128) flash = static_cast<int>(i);
    std::int64_t beep = -1;
    for (std::size_t i = 0; i < d.Samples.size() && beep < 0; ++i)
      if (std::abs(d.Samples[i]) > 4000) beep = static_cast<std::int64_t>(i / 2);
    ASSERT_GE(flash, 0);
    ASSERT_GE(beep, 0);
    const double flashAt = d.VideoStart + flash / 25.0;
    const double beepAt = d.AudioStart + static_cast<double>(beep) / d.SampleRate;
    EXPECT_NEAR(flashAt - d.VideoStart, 1.2, 0.001);
    EXPECT_NEAR(beepAt, flashAt, 0.040) << "flash at " << flashAt << " s, beep at " << beepAt << " s";
  }
}

// The numbers of the decoded pictures (the grey of their left half) and the time of the first
// picture whose right half is white.
struct TNumbered {
  std::vector<int> Numbers;
  double FlashAt = -1;
  double BeepAt = -1;
};

TNumbered ReadNumbered(const TDecoded& d, double rate) {
  TNumbered n;
  const std::size_t pictures = d.Luma.size() / (static_cast<std::size_t>(d.Width) * d.Height);
  for (std::size_t i = 0; i < pictures; ++i) {
    const int at = static_cast<int>(i);
    n.Numbers.push_back(static_cast<int>(std::lround((Mean(d, at, 8, 8, d.Width / 2 - 8, d.Height - 8) - 20) / 3)));
    if (n.FlashAt < 0 && Mean(d, at, d.Width / 2 + 8, 8, d.Width - 8, d.Height - 8) > 128)
      n.FlashAt = d.VideoStart + i / rate;
  }
  for (std::size_t i = 0; i < d.Samples.size(); ++i)
    if (std::abs(d.Samples[i]) > 4000) {
      n.BeepAt = d.AudioStart + static_cast<double>(i / 2) / d.SampleRate;
      break;
    }
  return n;
}

// The bytes of one elementary stream of a system stream, as ffmpeg demultiplexes them (the data of
// a stream the output cut stays in).
std::string StreamBytes(const std::string& file, const char* map, const char* format) {
  const orv::test::CommandResult r =
      orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", map, "-c", "copy", "-f", format, file + ".es"});
  return r.exitCode == 0 ? orv::test::ReadFileBytes(file + ".es") : std::string();
}

std::size_t Count(const std::string& bytes, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// A split: the first call stops where the output limit is reached, the continuation (Duration
// 0.0) goes on to the source's end as a stream of its own. It starts with the picture the first
// part holds only in part (or the one after its last), so no picture is lost, and its sound and
// picture stay together.
TEST_F(EncoderOutput, AContinuationAfterASplitLosesNoPictureAndKeepsSoundWithIt) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("ffprobe");
  // An early stop, and later ones, by which the kept pictures and sound have moved on with the
  // output taken.
  const std::pair<std::int32_t, int> stops[] = {{1, 5}, {1, 8}, {2, 4}, {2, 7}, {4, 4}};
  for (const auto& [type, stopAfter] : stops) {
    SCOPED_TRACE(testing::Message() << "type " << type << ", stop after " << stopAfter << " outputs");
    ASSERT_TRUE(LoadEncoder(type));
    TSyntheticRun run;
    run.NumberedFrames = true;
    run.FlashAndBeep(75, 60);  // at 2.4 s
    run.StopAfterCalls = stopAfter;
    ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeStopped);
    ASSERT_LT(run.NextFrame, 60);
    const std::string firstOutput = run.Output;
    EXPECT_EQ(firstOutput.size() % kEncoderSectorBytes, 0u);

    run.Output.clear();
    run.OutputCalls = 0;
    run.StopAfterCalls = -1;
    if (type == 2) {
      // A caller that makes the block afresh for each call continues all the same.
      FreeEncoderParams(run.P);
      InitEncoderParams(run.P);
      run.P.OnVideoFrame = &TSyntheticRun::VideoFrame;
      run.P.OnAudioBlock = &TSyntheticRun::AudioBlock;
      run.P.OnOutput = &TSyntheticRun::OutputSectors;
      run.P.VideoNorm = kVideoNormPal;
      run.P.FrameRate = 25;
      run.P.HasAudio = 1;
    }
    run.P.Duration = 0.0;
    std::string error;
    ASSERT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFinished) << error;
    EXPECT_EQ(run.NextFrame, 75);
    EXPECT_EQ(run.Output.size() % kEncoderSectorBytes, 0u);

    const std::string firstFile = Save("clip.mpg", firstOutput);
    const std::string secondFile = Save("clip-2.mpg", run.Output);
    const TNumbered first = ReadNumbered(Decode(firstFile), 25);
    const TNumbered second = ReadNumbered(Decode(secondFile), 25);
    ASSERT_FALSE(first.Numbers.empty());
    ASSERT_FALSE(second.Numbers.empty());
    // The first part: pictures 0, 1, 2, ... (its last one may be cut).
    for (std::size_t i = 0; i + 1 < first.Numbers.size(); ++i) EXPECT_EQ(first.Numbers[i], static_cast<int>(i));
    // The second: from the first part's last (cut) picture or the one after it to the source's end.
    const int last = static_cast<int>(first.Numbers.size()) - 1;
    EXPECT_TRUE(second.Numbers.front() == last || second.Numbers.front() == last + 1)
        << "first part ends with picture " << last << ", second starts with " << second.Numbers.front();
    for (std::size_t i = 1; i < second.Numbers.size(); ++i)
      EXPECT_EQ(second.Numbers[i], second.Numbers.front() + static_cast<int>(i));
    EXPECT_EQ(second.Numbers.back(), 74);
    if (type != 4) {
      // Exactly: the second part starts with the last picture begun in the first (its picture
      // start codes), and its sound with the audio frame after the first part's last whole one
      // (MP2 at 224 kbit/s and 44.1 kHz, the source's rate: 144 x 224,000 / 44,100 bytes a frame),
      // so that no sound is lost or doubled; from there 1152 samples a frame to the end of the
      // 75th picture (132,300 samples).
      const std::size_t begun = Count(StreamBytes(firstFile, "0:v", type == 1 ? "mpeg1video" : "mpeg2video"),
                                      std::string("\0\0\1\0", 4));
      ASSERT_GT(begun, 0u);
      EXPECT_EQ(second.Numbers.front(), static_cast<int>(begun) - 1);
      const auto wholeFrames = static_cast<std::int64_t>(
          static_cast<double>(StreamBytes(firstFile, "0:a", "mp2").size()) / (144.0 * 224000 / 44100));
      const std::int64_t left = 132300 - wholeFrames * 1152;
      const auto packets = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a", "-count_packets",
                                                  "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", secondFile});
      EXPECT_EQ(std::atoll(packets.out.c_str()), (left + 1151) / 1152) << wholeFrames << " whole audio frames in the first part";
    }
    // Sound and picture of the second part meet.
    ASSERT_GE(second.FlashAt, 0);
    ASSERT_GE(second.BeepAt, 0);
    EXPECT_NEAR(second.BeepAt, second.FlashAt, 0.040);
    if (type == 1) {
      ::VerifyLog().Clear();
      EXPECT_EQ(orv::authoring::CheckMedia(QString::fromStdString(Dir + "/clip-2.mpg"), 1).Verdict,
                orv::authoring::TMediaVerdict::Ready);
    }
  }
}

// Between two frame rates each output picture is the source picture on screen at the middle of
// its frame (so the picture is at most half an output frame off its sound), frames dropped or
// repeated evenly; the output lasts as long as the source (a picture begun while the source's
// last one is on screen shows that one). Equal rates keep every picture in its place.
TEST_F(EncoderOutput, BetweenRatesEachPictureIsTheSourcesAtTheMiddleOfItsFrame) {
  ORV_REQUIRE_TOOL("ffmpeg");
  const struct {
    const char* Name;
    std::int32_t Num, Den;  // the source's rate
    std::int32_t Norm;
    int Frames;
  } cases[] = {
      {"60 to PAL", 60, 1, kVideoNormPal, 60},
      {"29.97 to PAL", 30000, 1001, kVideoNormPal, 60},
      {"23.976 to NTSC", 24000, 1001, kVideoNormNtsc, 48},
      {"25 to PAL", 25, 1, kVideoNormPal, 50},
  };
  ASSERT_TRUE(LoadEncoder(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSyntheticRun run;
    run.Width = 352;
    run.Height = 288;
    run.Frames = c.Frames;
    run.NumberedFrames = true;
    run.FlashFrame = c.Frames;  // the numbers only, no flash
    run.P.VideoNorm = c.Norm;
    run.P.FrameRate = std::round(double(c.Num) / c.Den);
    run.P.FrameRateNum = c.Num;
    run.P.FrameRateDen = c.Den;
    run.P.Duration = double(c.Frames) * c.Den / c.Num;
    std::string error;
    ASSERT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFinished) << error;
    const std::int64_t outNum = c.Norm == kVideoNormPal ? 25 : 30000, outDen = c.Norm == kVideoNormPal ? 1 : 1001;
    const TNumbered shown = ReadNumbered(Decode(Save("rates.mpg", run.Output)), double(outNum) / outDen);
    // Output frames while a source frame is on screen at their start.
    const std::int64_t src = std::int64_t(c.Num) * outDen, out = outNum * c.Den;
    const std::size_t expected = static_cast<std::size_t>((std::int64_t(c.Frames) * out + src - 1) / src);
    ASSERT_EQ(shown.Numbers.size(), expected);
    for (std::size_t k = 0; k < expected; ++k) {
      const std::int64_t middle = std::min<std::int64_t>((2 * std::int64_t(k) + 1) * src / (2 * out), c.Frames - 1);
      EXPECT_EQ(shown.Numbers[k], middle) << "output picture " << k;
    }
  }
}

// A still made by the still encoder, or "" when it failed.
std::string EncodeStill(int width, int height, std::int32_t norm) {
  if (!LoadEncoder(3)) return std::string();
  TSyntheticRun run;
  run.Width = width;
  run.Height = height;
  run.Frames = 1;
  run.P.OnAudioBlock = nullptr;
  run.P.StillPicture = 1;
  run.P.FrameRate = 0;
  run.P.Duration = 2.0;
  run.P.HasAudio = 0;
  run.P.VideoNorm = norm;
  return EncodeWithBoundEncoder(run.P) == orv::video::kEncodeFinished ? run.Output : std::string();
}

struct TStillCase {
  const char* Name;
  std::int32_t Norm;
  int Width;
  int Height;
  const char* StreamId;
};

TEST_F(EncoderOutput, AStillIsOnePictureOfItsSizeUnderTheStillStreamId) {
  ORV_REQUIRE_TOOL("ffprobe");
  const TStillCase cases[] = {
      {"normal-pal", kVideoNormPal, 352, 288, "0x1e1"},
      {"normal-ntsc", kVideoNormNtsc, 352, 240, "0x1e1"},
      {"high-pal", kVideoNormPal, 704, 576, "0x1e2"},
      {"high-ntsc", kVideoNormNtsc, 704, 480, "0x1e2"},
  };
  for (const TStillCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string still = EncodeStill(c.Width, c.Height, c.Norm);
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(still.size() % kEncoderSectorBytes, 0u);
    // The stream ends with the end code, its picture with the sequence end code.
    EXPECT_EQ(still.substr(still.size() - 4), std::string("\x00\x00\x01\xB9", 4));
    EXPECT_NE(still.find(std::string("\x00\x00\x01\xB7", 4)), std::string::npos);
    const std::string file = Save(std::string(c.Name) + ".mpg", still);

    const auto probe = Probe(file, {"-show_entries", "stream=codec_name,width,height,id", "-show_packets"});
    const auto streams = Sections(probe, "stream");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "mpeg1video");
    EXPECT_EQ(streams[0].at("id"), c.StreamId);
    EXPECT_EQ(streams[0].at("width"), std::to_string(c.Width));
    EXPECT_EQ(streams[0].at("height"), std::to_string(c.Height));
    const auto packets = Sections(probe, "packet");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].at("flags").substr(0, 1), "K");
  }
}

// Our stills as segment play items and our stream as a track of a Video CD 2.0 that vcdxbuild
// lays out: vcd-info reads the stills as normal and high-resolution PAL stills.
TEST_F(EncoderOutput, StillsAndAStreamMakeAVideoCdTheVcdToolsRead) {
  ORV_REQUIRE_TOOL("vcdxbuild");
  ORV_REQUIRE_TOOL("vcd-info");
  const std::string normal = EncodeStill(352, 288, kVideoNormPal);
  const std::string high = EncodeStill(704, 576, kVideoNormPal);
  ASSERT_FALSE(normal.empty());
  ASSERT_FALSE(high.empty());
  ASSERT_TRUE(LoadEncoder(1));
  TSyntheticRun run;
  run.WholeSource();
  ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
  const std::string n = Save("normal.mpg", normal);
  const std::string h = Save("high.mpg", high);
  const std::string m = Save("movie.mpg", run.Output);
  const std::string xml = Save("disc.xml",
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE videocd PUBLIC \"-//GNU//DTD VideoCD//EN\" \"http://www.gnu.org/software/vcdimager/videocd.dtd\">\n"
      "<videocd xmlns=\"http://www.gnu.org/software/vcdimager/1.0/\" class=\"vcd\" version=\"2.0\">\n"
      "<info><album-id>TEST</album-id><volume-count>1</volume-count><volume-number>1</volume-number>"
      "<restriction>0</restriction></info>\n"
      "<pvd><volume-id>TEST</volume-id><system-id>CD-RTOS CD-BRIDGE</system-id></pvd>\n"
      "<segment-items><segment-item src=\"" + n + "\" id=\"seg-n\"/><segment-item src=\"" + h +
      "\" id=\"seg-h\"/></segment-items>\n"
      "<sequence-items><sequence-item src=\"" + m + "\" id=\"seq-1\"/></sequence-items>\n"
      "<pbc><playlist id=\"p1\"><wait>-1</wait><play-item ref=\"seg-n\"/><play-item ref=\"seg-h\"/>"
      "<play-item ref=\"seq-1\"/></playlist></pbc>\n"
      "</videocd>\n");
  const std::string cue = Dir + "/disc.cue";
  const auto built = orv::test::RunCommand({"vcdxbuild", "--cue-file=" + cue, "--bin-file=" + Dir + "/disc.bin", xml});
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  const auto info = orv::test::RunCommand({"vcd-info", "--cue-file", cue});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("number of segments: 2"), std::string::npos) << info.out;
  const auto segment0 = info.out.find("SEGMENT[0000]");
  const auto segment1 = info.out.find("SEGMENT[0001]");
  ASSERT_NE(segment0, std::string::npos) << info.out;
  ASSERT_NE(segment1, std::string::npos) << info.out;
  EXPECT_NE(info.out.find("video: PAL still, ", segment0), std::string::npos) << info.out;
  EXPECT_LT(info.out.find("video: PAL still, ", segment0), segment1) << info.out;
  EXPECT_NE(info.out.find("video: PAL still (lo+hires)", segment1), std::string::npos) << info.out;
}

// The DVD library's stream as a title of a DVD-Video that dvdauthor builds: whole 2048-byte packs
// it reads to the end.
TEST_F(EncoderOutput, TheDvdStreamMakesADvdTitle) {
  ORV_REQUIRE_TOOL("dvdauthor");
  ASSERT_TRUE(LoadEncoder(4));
  TSyntheticRun run;
  run.WholeSource();
  ASSERT_EQ(EncodeWithBoundEncoder(run.P), orv::video::kEncodeFinished);
  const std::string file = Save("title.mpg", run.Output);
  const auto built = orv::test::RunCommand({"dvdauthor", "-o", Dir + "/dvd", "-t", file});
  EXPECT_EQ(built.exitCode, 0) << built.out << built.err;
  EXPECT_EQ(built.err.find("ERR:"), std::string::npos) << built.err;
  EXPECT_GT(orv::test::ReadFileBytes(Dir + "/dvd/VIDEO_TS/VTS_01_1.VOB").size(), 0u);
}

}  // namespace
