// Videos converted as a user converts them: sources made by ffmpeg, a project made by `rmcmd new`,
// converted by `rmcmd convert` with the encoder libraries and the FFmpeg decoding source, and the
// results read by ffprobe, ffmpeg and the MPEG checks (`rmcmd check`): the codec, size and rate of
// the disc type, 2324-byte packs, the source's length within a frame, sound and picture together.
// Failures and a cancel leave no file behind and record nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <map>

#include "tests/support/TestSupport.h"

namespace {

using Fields = std::map<std::string, std::string>;

class ConvertRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("ffmpeg");
    ORV_REQUIRE_TOOL("ffprobe");
    Dir = orv::test::MakeTempDir("convert");
    Temp = Dir + "/cache/orv/tmp";
  }

  // rmcmd with settings and a temporary folder of this case's own.
  std::vector<std::string> RmArgv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env", "ORV_REGISTRY_DIR=" + Dir + "/registry", "XDG_CACHE_HOME=" + Dir + "/cache",
                                  ORV_RMCMD};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  orv::test::CommandResult Rm(const std::vector<std::string>& args, int timeout = 600) {
    return orv::test::RunCommand(RmArgv(args), timeout);
  }

  std::string Ffmpeg(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-threads", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Dir + "/" + name);
    const auto r = orv::test::RunCommand(argv, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Dir + "/" + name;
  }

  // A project of the sources, converted; the converted files in project order.
  std::vector<std::string> Convert(const std::vector<std::string>& sources, const std::string& mode, bool ntsc) {
    std::vector<std::string> args{"new", Dir + "/p.vcp", "--mode", mode};
    if (ntsc) args.push_back("--ntsc");
    args.insert(args.end(), sources.begin(), sources.end());
    auto r = Rm(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Rm({"convert", Dir + "/p.vcp"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> converted;
    static const QRegularExpression line(QStringLiteral("^converted: (.*)$"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromStdString(r.out)); it.hasNext();)
      converted.push_back(it.next().captured(1).toStdString());
    // The project file records them.
    const auto dump = Rm({"dump", Dir + "/p.vcp"});
    for (const std::string& c : converted) EXPECT_NE(dump.out.find(" " + c + " size"), std::string::npos) << dump.out;
    return converted;
  }

  // The first stream of a kind ("video", "audio") as ffprobe reports it.
  static Fields Stream(const std::string& file, const std::string& kind) {
    const auto r = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", kind.substr(0, 1), "-count_frames",
                                          "-show_entries", "stream", "-of", "default=nw=1", file});
    Fields f;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string l = r.out.substr(at, end - at);
      const std::size_t eq = l.find('=');
      if (eq != std::string::npos && !f.count(l.substr(0, eq))) f[l.substr(0, eq)] = l.substr(eq + 1);
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return f;
  }
  static double Rate(const std::string& ratio) {
    const std::size_t slash = ratio.find('/');
    return slash == std::string::npos ? std::stod(ratio) : std::stod(ratio.substr(0, slash)) / std::stod(ratio.substr(slash + 1));
  }
  // Seconds of pictures of the first video stream.
  static double PictureSeconds(const std::string& file) {
    const Fields v = Stream(file, "video");
    return std::stod(v.at("nb_read_frames")) / Rate(v.at("r_frame_rate"));
  }

  // What every converted file must be: the disc type's picture and sound, whole packs, accepted by
  // the MPEG checks, as long as its source.
  void ExpectDiscStream(const std::string& out, const std::string& source, const std::string& mode,
                        const std::string& codec, int width, int height, const std::string& rate) {
    SCOPED_TRACE(out);
    Fields v = Stream(out, "video"), a = Stream(out, "audio");
    EXPECT_EQ(v["codec_name"], codec);
    EXPECT_EQ(v["width"], std::to_string(width));
    EXPECT_EQ(v["height"], std::to_string(height));
    EXPECT_EQ(v["r_frame_rate"], rate);
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], mode == "dvd" ? "48000" : "44100");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(QFileInfo(QString::fromStdString(out)).size() % 2324, 0);
    const auto check = Rm({"check", "--mode", mode, out});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_LE(std::abs(PictureSeconds(out) - PictureSeconds(source)), 1.0 / Rate(rate) + 1e-6)
        << PictureSeconds(out) << " s of pictures from " << PictureSeconds(source) << " s";
  }

  std::string TempListing() const {
    return QDir(QString::fromStdString(Temp)).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
  }

  std::string Dir, Temp;
};

std::vector<std::string> TestSource(const std::string& size, const std::string& rate, int seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
}
std::vector<std::string> Tone(int sampleRate, int seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) + ":duration=" + std::to_string(seconds)};
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each kind of source to a Video CD.
TEST_F(ConvertRoad, SourcesOfEveryKindBecomeVideoCdStreams) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    bool Ntsc;
  } cases[] = {
      {"pal.avi", Join({TestSource("720x576", "25", 2), Tone(48000, 2), {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le"}}), false},
      {"ntsc.mp4", Join({TestSource("640x480", "30000/1001", 2), Tone(44100, 2),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}}), true},
      {"mono.avi", Join({TestSource("352x288", "25", 2), Tone(22050, 2), {"-ac", "1", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}}), false},
      {"silent.avi", Join({TestSource("720x576", "25", 2), {"-an", "-c:v", "mpeg4"}}), false},
      {"dvd.vob", Join({TestSource("720x576", "25", 2), Tone(48000, 2), {"-target", "pal-dvd", "-f", "dvd"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = Ffmpeg(c.Name, c.Args);
    const auto converted = Convert({source}, "vcd2", c.Ntsc);
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(converted[0])).fileName(),
              QFileInfo(QString::fromStdString(source)).completeBaseName() + QStringLiteral(".MPG"));
    ExpectDiscStream(converted[0], source, "vcd2", "mpeg1video", 352, c.Ntsc ? 240 : 288, c.Ntsc ? "30000/1001" : "25/1");
  }
}

// A title set made by dvdauthor whose title lies in two VOB files, converted through its ".IFO".
TEST_F(ConvertRoad, ADvdTitleSetOfTwoVobFilesIsConvertedWhole) {
  ORV_REQUIRE_TOOL("dvdauthor");
  const std::string mpg = Ffmpeg("title.mpg", Join({TestSource("720x576", "25", 3), Tone(48000, 3), {"-target", "pal-dvd"}}));
  auto r = orv::test::RunCommand({"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-o", Dir + "/dvd", "-t", mpg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = orv::test::RunCommand({"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-o", Dir + "/dvd", "-T"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The title's VOB cut in two at a pack border, as a title longer than a VOB file is stored.
  const std::string vts = Dir + "/dvd/VIDEO_TS/";
  const std::string whole = orv::test::ReadFileBytes(vts + "VTS_01_1.VOB");
  ASSERT_GT(whole.size(), 4u * 2048);
  const std::size_t cut = whole.size() / 2048 / 2 * 2048;
  orv::test::WriteFileBytes(vts + "VTS_01_1.VOB", whole.substr(0, cut));
  orv::test::WriteFileBytes(vts + "VTS_01_2.VOB", whole.substr(cut));
  const auto converted = Convert({vts + "VTS_01_0.IFO"}, "vcd2", false);
  ASSERT_EQ(converted.size(), 1u);
  ExpectDiscStream(converted[0], mpg, "vcd2", "mpeg1video", 352, 288, "25/1");
}

// The sequence headers of a video stream as ffmpeg's demuxer hands its elementary stream (packs
// and packets taken off): each one's first 8 bytes after the start code (size, aspect, rate, bit
// rate), in order.
std::vector<std::string> SequenceHeaders(const std::string& file) {
  const auto es = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-c", "copy", "-f", "mpeg1video", "-"});
  std::vector<std::string> headers;
  for (std::size_t at = es.out.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos && at + 12 <= es.out.size();
       at = es.out.find(std::string("\0\0\1\xB3", 4), at + 4))
    headers.push_back(es.out.substr(at + 4, 8));
  return headers;
}

// H.264 at 640x360 as ffmpeg makes it, at the film, PAL and NTSC-like rates, with and without
// sound: the encoder repeats one and the same sequence header through the whole stream (an outside
// demuxer reads them), and the MPEG checks accept the stream.
TEST_F(ConvertRoad, EverySequenceHeaderOfAConversionIsTheFirstOne) {
  struct Case {
    const char* Name;
    const char* Rate;
    bool Sound;
  } cases[] = {{"film.mp4", "24000/1001", true}, {"pal.mp4", "25", true}, {"pal-silent.mp4", "25", false}, {"thirty.mp4", "30", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args{"-f", "lavfi", "-i", std::string("testsrc2=size=640x360:rate=") + c.Rate + ":duration=3"};
    if (c.Sound) args = Join({args, {"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac"}});
    const std::string source = Ffmpeg(c.Name, Join({args, {"-c:v", "libx264"}}));
    const auto converted = Convert({source}, "vcd2", false);
    ASSERT_EQ(converted.size(), 1u);
    const auto check = Rm({"check", "--mode", "vcd2", converted[0]});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::vector<std::string> headers = SequenceHeaders(converted[0]);
    ASSERT_GE(headers.size(), 2u);
    for (std::size_t i = 1; i < headers.size(); ++i) EXPECT_EQ(headers[i], headers[0]) << "sequence header " << i;
    // 352x288, 4:3 on a PAL screen, 25 pictures a second.
    EXPECT_EQ(headers[0].substr(0, 4), std::string("\x16\x01\x20\x83", 4));
  }
}

// Super Video CD and DVD projects get MPEG-2 of their sizes, under both norms.
TEST_F(ConvertRoad, SuperVideoCdAndDvdConversionsHaveTheirSizes) {
  struct Case {
    const char* Mode;
    bool Ntsc;
    int Width, Height;
  } cases[] = {{"svcd", false, 480, 576}, {"svcd", true, 480, 480}, {"dvd", false, 720, 576}, {"dvd", true, 720, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + (c.Ntsc ? " NTSC" : " PAL"));
    const std::string name = std::string(c.Mode) + (c.Ntsc ? "-ntsc.avi" : "-pal.avi");
    const std::string source = Ffmpeg(name, Join({TestSource("720x576", c.Ntsc ? "30000/1001" : "25", 2), Tone(48000, 2),
                                                  {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le"}}));
    const auto converted = Convert({source}, c.Mode, c.Ntsc);
    ASSERT_EQ(converted.size(), 1u);
    ExpectDiscStream(converted[0], source, c.Mode, "mpeg2video", c.Width, c.Height, c.Ntsc ? "30000/1001" : "25/1");
  }
}

// Where a source's picture lies in the disc's picture (the rest black bars).
struct TBox {
  int X, Y, W, H;
};

// The pictures of a converted file against its source scaled by ffmpeg into the box of a picture of
// width x height with black around it, as the PSNR of luma and of each chroma plane ("y", "u",
// "v"), over the whole file.
std::map<std::string, double> PictureLikeness(const std::string& converted, const std::string& source, int width, int height,
                                              const TBox& box) {
  const auto n = [](int v) { return std::to_string(v); };
  const auto r = orv::test::RunCommand({"ffmpeg", "-hide_banner", "-nostats", "-threads", "1", "-i", converted, "-i", source, "-lavfi",
                                        "[1:v]scale=" + n(box.W) + ":" + n(box.H) + ":flags=bicubic,format=yuv420p,pad=" +
                                            n(width) + ":" + n(height) + ":" + n(box.X) + ":" + n(box.Y) +
                                            ":black[s];[0:v]format=yuv420p[c];[c][s]psnr",
                                        "-f", "null", "-"},
                                       300);
  std::map<std::string, double> psnr;
  static const QRegularExpression value(QStringLiteral(R"(PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+))"));
  const auto m = value.match(QString::fromStdString(r.err));
  if (!m.hasMatch()) return psnr;
  const char* names[] = {"y", "u", "v"};
  for (int i = 0; i < 3; ++i) {
    const QString t = m.captured(i + 1);
    psnr[names[i]] = t == QStringLiteral("inf") ? 99.0 : t.toDouble();
  }
  return psnr;
}

// The converted picture is the source's, whatever form the decoder gives it in: planar 4:2:0 of
// even and odd size, 4:2:2 of full range, packed RGB, a picture smaller than the disc's (scaled with
// the quality filter), and kept in its shape on the disc's 4:3 picture: a 5:4 picture of square
// pixels between bars left and right (336 columns, a width of whole 16 pixels), a 16:9 one (of square pixels, or a PAL frame whose container
// tells pixels of 64:45) between bars above and below, a 4:3 one whole. A
// swapped, shifted, stretched or misread plane falls far below these figures.
TEST_F(ConvertRoad, TheConvertedPictureIsTheSources) {
  struct Case {
    const char* Name;
    const char* Size;
    std::vector<std::string> Codec;
    TBox Box;
  } cases[] = {
      {"yuv420.avi", "720x576", {"-c:v", "mpeg4", "-q:v", "2"}, {8, 0, 336, 288}},
      {"odd.avi", "721x577", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {8, 0, 336, 288}},
      {"jpeg422.avi", "720x576", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}, {8, 0, 336, 288}},
      {"rgb.avi", "720x576", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, {8, 0, 336, 288}},
      {"small.avi", "320x240", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {0, 0, 352, 288}},
      {"wide.mp4", "640x360", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
      {"anamorphic.mp4", "720x576",
       {"-vf", "setsar=64/45", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source =
        Ffmpeg(c.Name, Join({{"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.Size + ":rate=25:duration=1"}, Tone(48000, 1),
                             c.Codec, {"-c:a", std::string(c.Name).ends_with(".mp4") ? "aac" : "pcm_s16le"}}));
    const auto converted = Convert({source}, "vcd2", false);
    ASSERT_EQ(converted.size(), 1u);
    const auto psnr = PictureLikeness(converted[0], source, 352, 288, c.Box);
    ASSERT_EQ(psnr.size(), 3u);
    EXPECT_GE(psnr.at("y"), 32.0);
    EXPECT_GE(psnr.at("u"), 32.0);
    EXPECT_GE(psnr.at("v"), 32.0);
    std::printf("%s: PSNR y %.1f u %.1f v %.1f\n", c.Name, psnr.at("y"), psnr.at("u"), psnr.at("v"));
  }
}

// The moment of the first white picture and of the first loud sample of a file.
struct TFlashAndBeep {
  double Flash = -1, Beep = -1;
};
TFlashAndBeep FindFlashAndBeep(const std::string& file) {
  TFlashAndBeep found;
  const auto start = [&](const char* kind) {
    const auto r = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
                                          "stream=start_time", "-of", "default=nw=1:nk=1", file});
    return r.out.empty() || r.out[0] == 'N' ? 0.0 : std::stod(r.out);
  };
  const auto pictures = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-vf",
                                               "scale=8:8,format=gray", "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
  const double rate = 1.0 / 25;
  for (std::size_t i = 0; i + 64 <= pictures.out.size(); i += 64) {
    int sum = 0;
    for (std::size_t k = 0; k < 64; ++k) sum += static_cast<unsigned char>(pictures.out[i + k]);
    if (sum / 64 > 128) {
      found.Flash = start("v") + double(i / 64) * rate;
      break;
    }
  }
  const auto sound = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                            "44100", "-f", "s16le", "-"});
  for (std::size_t i = 0; i + 2 <= sound.out.size(); i += 2) {
    const std::int16_t s = std::int16_t(static_cast<unsigned char>(sound.out[i]) | static_cast<unsigned char>(sound.out[i + 1]) << 8);
    if (std::abs(int(s)) > 1000) {
      found.Beep = start("a") + double(i / 2) / 44100.0;
      break;
    }
  }
  return found;
}

TEST_F(ConvertRoad, AFlashAndABeepStayTogether) {
  const std::string source = Ffmpeg(
      "flash.avi", {"-f", "lavfi", "-i",
                    "color=c=black:size=720x576:rate=25:duration=3,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                    "enable='between(n,38,39)'",
                    "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000:duration=3,volume=volume=0:enable='not(between(t,1.52,1.6))'",
                    "-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le"});
  const TFlashAndBeep before = FindFlashAndBeep(source);
  ASSERT_GT(before.Flash, 0);
  ASSERT_GT(before.Beep, 0);
  const auto converted = Convert({source}, "vcd2", false);
  ASSERT_EQ(converted.size(), 1u);
  const TFlashAndBeep after = FindFlashAndBeep(converted[0]);
  ASSERT_GT(after.Flash, 0);
  ASSERT_GT(after.Beep, 0);
  EXPECT_LE(std::abs((after.Beep - after.Flash) - (before.Beep - before.Flash)), 0.040)
      << "source: flash " << before.Flash << " s, beep " << before.Beep << " s; converted: flash " << after.Flash
      << " s, beep " << after.Beep << " s";
}

// Sources that cannot be converted, and a missing encoder library: a message naming the file and
// the reason, a non-zero exit, no file left and nothing recorded.
TEST_F(ConvertRoad, FailuresTellWhyAndLeaveNothing) {
  const std::string good = Ffmpeg("good.avi", Join({TestSource("352x288", "25", 1), Tone(44100, 1), {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}));
  auto r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", good});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Rm({"convert", Dir + "/p.vcp", "--item", "2"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("the project has no video 2 (it has 1)"), std::string::npos) << r.err;
  // An output of that name is there already: replaced only when asked.
  QDir().mkpath(QString::fromStdString(Temp));
  orv::test::WriteFileBytes(Temp + "/good.MPG", "earlier");
  r = Rm({"convert", Dir + "/p.vcp"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("good.MPG is in the way"), std::string::npos) << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(Temp + "/good.MPG"), "earlier");
  // A conversion draws nothing: it runs where no window system could start (a terminal over ssh
  // with the X platform chosen and no display).
  std::vector<std::string> noDisplay = RmArgv({"convert", Dir + "/p.vcp", "--overwrite"});
  noDisplay.insert(noDisplay.begin() + 1, {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"});
  r = orv::test::RunCommand(noDisplay, 600);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("project saved: "), std::string::npos) << r.out;
  EXPECT_NE(orv::test::ReadFileBytes(Temp + "/good.MPG"), "earlier");
  QFile::remove(QString::fromStdString(Temp + "/good.MPG"));
  r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", good});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No encoder library in the library folder.
  std::vector<std::string> argv = RmArgv({"convert", Dir + "/p.vcp"});
  argv.insert(argv.begin() + 1, "ORV_LIB_DIR=" + Dir + "/nolib");
  r = orv::test::RunCommand(argv, 120);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("libavi2vcd.so"), std::string::npos) << r.err;
  // The source damaged after it joined the project (its size kept, so the project still takes it).
  const std::string bytes = orv::test::ReadFileBytes(good);
  orv::test::WriteFileBytes(good, bytes.substr(0, 300) + std::string(bytes.size() - 300, '\0'));
  r = Rm({"convert", Dir + "/p.vcp"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("good.avi"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Conversion of good.avi failed."), std::string::npos) << r.err;
  EXPECT_EQ(TempListing(), "");
  EXPECT_NE(Rm({"dump", Dir + "/p.vcp"}).out.find("processed no"), std::string::npos);
}

TEST_F(ConvertRoad, ASignalCancelsMidRunAndLeavesNoPartialFile) {
  const std::string source = Ffmpeg("long.avi", Join({TestSource("720x576", "25", 40), Tone(48000, 40),
                                                      {"-c:v", "mpeg4", "-q:v", "8", "-c:a", "pcm_s16le"}}));
  auto r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", source});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto argv = RmArgv({"convert", Dir + "/p.vcp"});
  QProcess p;
  QStringList args;
  for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  p.start(QString::fromStdString(argv[0]), args);
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray out;
  const bool going = orv::test::RunEventsUntil([&] {
    p.waitForReadyRead(50);
    out += p.readAllStandardOutput();
    return out.contains("10% processed") || p.state() == QProcess::NotRunning;
  }, std::chrono::seconds(300));
  ASSERT_TRUE(going) << "the conversion did not get to 10%: " << out.toStdString();
  ASSERT_EQ(p.state(), QProcess::Running) << out.toStdString() << p.readAllStandardError().toStdString();
  // Part of the output exists now (under its temporary name).
  EXPECT_NE(TempListing(), "");
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(120000)) << "the conversion did not stop";
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_NE(p.readAllStandardError().toStdString().find("Conversion of long.avi has been cancelled."), std::string::npos);
  EXPECT_EQ(TempListing(), "");
  EXPECT_NE(Rm({"dump", Dir + "/p.vcp"}).out.find("processed no"), std::string::npos);
}

}  // namespace
