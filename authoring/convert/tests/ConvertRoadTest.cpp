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
#include <algorithm>
#include <map>

#include "authoring/core/tests/VideoDiscReadBack.h"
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

  // The file as a phone records a clip held other than its camera's way: the same pictures, and a
  // rotation in degrees (ffmpeg's `rotate` tag, a display matrix in the file) that players apply.
  // Written beside it, "turned-" before its name.
  std::string TurnedCopy(const std::string& file, int degrees) {
    const std::string name = "turned-" + QFileInfo(QString::fromStdString(file)).fileName().toStdString();
    return Ffmpeg(name, {"-i", file, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(degrees)});
  }

  // A project of the sources, converted; the converted files in project order.
  std::vector<std::string> Convert(const std::vector<std::string>& sources, const std::string& mode, bool ntsc) {
    // A project made afresh (rmcmd new replaces no file).
    QFile::remove(QString::fromStdString(Dir + "/p.vcp"));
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
    ExpectDiscStreamOf(out, PictureSeconds(source), mode, codec, width, height, rate);
  }
  // The same against a source of `sourceSeconds` of pictures.
  void ExpectDiscStreamOf(const std::string& out, double sourceSeconds, const std::string& mode,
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
    EXPECT_LE(std::abs(PictureSeconds(out) - sourceSeconds), 1.0 / Rate(rate) + 1e-6)
        << PictureSeconds(out) << " s of pictures from " << sourceSeconds << " s";
  }

  // The part of a picture (in the middle of the file) that is not black: the share of its rows
  // and of its columns between the first and the last lit one.
  struct TPictureArea {
    double Rows = 0, Columns = 0;
  };
  static TPictureArea LitArea(const std::string& file) {
    const Fields v = Stream(file, "video");
    const int w = std::stoi(v.at("width")), h = std::stoi(v.at("height"));
    const auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-ss", "0.6", "-i", file, "-map", "0:v:0", "-frames:v", "1",
                                          "-vf", "format=gray", "-f", "rawvideo", "-"});
    TPictureArea area;
    if (r.out.size() < std::size_t(w) * h) return area;
    const auto lit = [&](int x, int y) { return static_cast<unsigned char>(r.out[std::size_t(y) * w + x]) > 60; };
    int top = h, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y)
      if (lit(w / 2, y)) top = std::min(top, y), bottom = y;
    for (int x = 0; x < w; ++x)
      if (lit(x, h / 2)) left = std::min(left, x), right = x;
    area.Rows = bottom < top ? 0 : double(bottom - top + 1) / h;
    area.Columns = right < left ? 0 : double(right - left + 1) / w;
    return area;
  }

  // The session bus that starts discwright for `rmcmd write`, and a blank disc in recorder E.
  void WriteDiscSupport() {
    QDir().mkpath(QString::fromStdString(Dir + "/services"));
    orv::test::WriteFileBytes(Dir + "/services/org.orv.Discwright.service",
                              "[D-BUS Service]\nName=org.orv.Discwright\nExec=" + std::string(ORV_DISCWRIGHT) + " /Automation\n");
    orv::test::WriteFileBytes(Dir + "/session.conf", "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                                                     "<servicedir>" + Dir + "/services</servicedir></busconfig>");
    orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"list"});
    orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"insert", "E", "cd-r"});
  }
  // rmcmd under a session bus of its own (see WriteDiscSupport).
  std::vector<std::string> BusArgv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = RmArgv(args);
    argv.insert(argv.begin() + 3, {"dbus-run-session", "--config-file=" + Dir + "/session.conf", "--"});
    return argv;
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
      // Its output has a sequence header that a pack border cuts after its first byte.
      {"h264-640x360.mp4", Join({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3"}, Tone(44100, 3),
                                 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}}), false},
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

// MPEG files made elsewhere for a disc, checked as a user checks them (`rmcmd check --mode`):
// ffmpeg's Video CD and DVD targets are ready as they are. ffmpeg's Super Video CD targets state
// a rate bound above the disc's (7218) and leave the lock flags clear, so they join to be converted
// (and `rmcmd convert` makes them ready), never as damaged; the same streams within the rules
// (the disc's mux rate, the flags set) are ready. Each of their sequence headers is read whole,
// wherever a pack ends inside it.
TEST_F(ConvertRoad, DiscStreamsMadeByFfmpegPassTheChecks) {
  struct Case {
    const char* Target;
    const char* Mode;
    std::vector<std::string> Extra;
    bool InRules;   // the lock flags set in the system header
    std::string Verdict;
  } cases[] = {
      {"pal-vcd", "vcd2", {}, false, "ready (MPEG-1, PAL"},
      {"ntsc-vcd", "vcd2", {}, false, "ready (MPEG-1, NTSC"},
      {"pal-svcd", "svcd", {}, false, "needs conversion"},
      {"ntsc-svcd", "svcd", {}, false, "needs conversion"},
      {"pal-svcd", "svcd", {"-muxrate", "2788800"}, true, "ready (MPEG-2, PAL"},
      {"ntsc-svcd", "svcd", {"-muxrate", "2788800"}, true, "ready (MPEG-2, NTSC"},
      {"pal-dvd", "dvd", {}, false, "ready (MPEG-2, PAL"},
      {"ntsc-dvd", "dvd", {}, false, "ready (MPEG-2, NTSC"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.Target) + (c.InRules ? "-in-rules" : "") + ".mpg";
    SCOPED_TRACE(name);
    const bool ntsc = std::string(c.Target).rfind("ntsc", 0) == 0;
    const std::string file = Ffmpeg(name, Join({{"-f", "lavfi", "-i", std::string("testsrc2=size=640x480:rate=") +
                                                                        (ntsc ? "30000/1001" : "25") + ":duration=3"},
                                                Tone(48000, 3), {"-target", c.Target}, c.Extra}));
    if (c.InRules) {
      std::string bytes = orv::test::ReadFileBytes(file);
      ASSERT_EQ(bytes.substr(14, 4), std::string("\x00\x00\x01\xBB", 4));
      bytes[24] = static_cast<char>(static_cast<unsigned char>(bytes[24]) | 0xC0);
      orv::test::WriteFileBytes(file, bytes);
    }
    const auto check = Rm({"check", "--mode", c.Mode, file});
    EXPECT_NE(check.out.find(file + ": " + c.Verdict), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("damaged"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("No sequence header"), std::string::npos) << check.out;
    if (c.Verdict == "needs conversion") {
      EXPECT_NE(check.out.find("  Invalid Rate_Bound 7218\n  Invalid System_audio_lock_flag or System_video_lock_flag\n"),
                std::string::npos) << check.out;
      const auto converted = Convert({file}, c.Mode, ntsc);
      ASSERT_EQ(converted.size(), 1u);
      ExpectDiscStream(converted[0], file, c.Mode, "mpeg2video", 480, ntsc ? 480 : 576, ntsc ? "30000/1001" : "25/1");
    } else {
      EXPECT_EQ(check.exitCode, 0) << check.out;
    }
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
// the quality filter), pictures of high definition (halved first), and kept in its shape on the
// disc's 4:3 picture: a 5:4 picture of square
// pixels between bars left and right (320 columns, a width of whole 32 pixels), a 16:9 one (of square pixels, or a PAL frame whose container
// tells pixels of 64:45) between bars above and below, a 4:3 one whole. A
// swapped, shifted, stretched or misread plane falls far below these figures. A picture whose
// container says to turn it (as phones record) is turned as ffmpeg turns it when it plays the file.
TEST_F(ConvertRoad, TheConvertedPictureIsTheSources) {
  struct Case {
    const char* Name;
    const char* Size;
    std::vector<std::string> Codec;
    TBox Box;
    int Turn = 0;  // the container's rotation, degrees
  } cases[] = {
      {"yuv420.avi", "720x576", {"-c:v", "mpeg4", "-q:v", "2"}, {16, 0, 320, 288}},
      {"odd.avi", "721x577", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {16, 0, 320, 288}},
      {"jpeg422.avi", "720x576", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}, {16, 0, 320, 288}},
      {"rgb.avi", "720x576", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, {16, 0, 320, 288}},
      {"small.avi", "320x240", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {0, 0, 352, 288}},
      {"wide.mp4", "640x360", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
      {"anamorphic.mp4", "720x576",
       {"-vf", "setsar=64/45", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
      // Pictures of high definition, halved before the scaling; one of odd size.
      {"hd.mp4", "1920x1080", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
      {"odd-hd.avi", "1921x1081", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}},
      // Landscape pictures to be shown turned: a quarter turn either way (a 9:16 picture between
      // bars left and right, 144 columns) and a half turn.
      {"quarter-turn.mp4", "640x360", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {104, 0, 144, 288}, 90},
      {"three-quarter-turn.mp4", "640x360", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {104, 0, 144, 288}, 270},
      {"half-turn.mp4", "640x360", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"}, {0, 36, 352, 216}, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string source =
        Ffmpeg(c.Name, Join({{"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.Size + ":rate=25:duration=1"}, Tone(48000, 1),
                             c.Codec, {"-c:a", std::string(c.Name).ends_with(".mp4") ? "aac" : "pcm_s16le"}}));
    if (c.Turn != 0) source = TurnedCopy(source, c.Turn);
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

// The presentation time and length of each picture of the first video stream, in seconds.
struct TFrameTime {
  double At = 0, Length = 0;
};
std::vector<TFrameTime> FrameTimes(const std::string& file) {
  const auto r = orv::test::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "compact=p=0", file});
  const auto field = [](const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return -1.0;
    const std::string value = line.substr(at + key.size() + 1, line.find('|', at) - at - key.size() - 1);
    return value.empty() || value[0] == 'N' ? -1.0 : std::stod(value);
  };
  std::vector<TFrameTime> times;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
    const std::string line = r.out.substr(at, end - at);
    const double t = field(line, "best_effort_timestamp_time");
    if (t >= 0) times.push_back({t, std::max(0.0, field(line, "pkt_duration_time"))});
    at = end + 1;
  }
  return times;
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
                                               "crop=iw/4:ih/4,scale=8:8,format=gray", "-fps_mode", "passthrough", "-f",
                                               "rawvideo", "-"});
  // The middle of each picture (bars above and below or beside it stay black), at its own time,
  // so that a source of varying frame rate is measured as played.
  const std::vector<TFrameTime> times = FrameTimes(file);
  for (std::size_t i = 0; i + 64 <= pictures.out.size(); i += 64) {
    int sum = 0;
    for (std::size_t k = 0; k < 64; ++k) sum += static_cast<unsigned char>(pictures.out[i + k]);
    if (sum / 64 > 200) {
      found.Flash = i / 64 < times.size() ? times[i / 64].At : -1;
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

// The videos people have (made by ffmpeg as a camera, a phone, a download or a television
// recording makes them: codec, container, size, frame rate, sound) converted for a Video CD or a
// Super Video CD by `rmcmd convert`. Each output passes the MPEG checks, lasts as long as its source
// (within a picture), keeps its picture's shape (bars above and below a wide picture, beside a
// tall one, never stretched) and its sound with its picture (a flash and a beep within 40 ms);
// each kind of disc made of the outputs is read by vcd-info without a warning.
TEST_F(ConvertRoad, TheVideosPeopleHaveBecomeDiscsThatPlay) {
  ORV_REQUIRE_TOOL("dbus-run-session");
  ORV_REQUIRE_TOOL("vcd-info");
  ORV_REQUIRE_TOOL("vcdxrip");
  struct Row {
    const char* Name;   // the file made, its extension the container
    int Width, Height;
    const char* Rate;   // ffmpeg's frame rate
    std::vector<std::string> Sound;  // the tone's sample rate and channels; empty: no sound
    std::vector<std::string> Codecs;
    const char* Mode;
    bool Ntsc;
    bool VariableRate;
    double Shape;  // the display aspect when the pixels are not square, else 0
    // Seconds of a longer recording cut off its start by `-ss` and `-c copy` (no re-encoding: the
    // file keeps the pictures from the key frame before the cut, and an edit list hides them).
    int Cut = 0;
    // Degrees that the container says to turn the pictures by (a phone held upright records
    // landscape pictures of its camera and this), else 0.
    int Turn = 0;
    // Seconds of the clip (the flash and the beep 1.48 s before its end): a long one shows a
    // picture rate taken for another as sound and picture drifting apart.
    int Seconds = 3;
  };
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  const std::vector<std::string> stereo48 = {"48000", "2"};
  const Row rows[] = {
      {"h264-640x360-25.mp4", 640, 360, "25", stereo48, h264, "vcd2", false, false, 0},
      {"h264-1280x720-60.mp4", 1280, 720, "60", stereo48, h264, "vcd2", false, false, 0},
      {"h264-1920x1080-50.mp4", 1920, 1080, "50", stereo48, h264, "svcd", false, false, 0},
      {"h264-1920x1080-2997.mp4", 1920, 1080, "30000/1001", stereo48, h264, "vcd2", true, false, 0},
      {"h264-1280x720-23976.mp4", 1280, 720, "24000/1001", stereo48, h264, "svcd", true, false, 0},
      {"phone-1080x1920-30.mp4", 1080, 1920, "30", stereo48, h264, "vcd2", false, false, 0},
      {"phone-variable-rate.mp4", 1280, 720, "30", stereo48, h264, "vcd2", false, true, 0},
      {"camera-mpeg4-640x480.avi", 640, 480, "30", {"32000", "2"}, {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le"},
       "svcd", false, false, 0},
      {"camera-mjpeg-640x480.avi", 640, 480, "25", {"22050", "1"},
       {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "4", "-c:a", "pcm_s16le"}, "vcd2", false, false, 0},
      {"tv-mpeg2-720x576i-ac3.ts", 720, 576, "25", stereo48,
       {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "6M", "-aspect", "16:9", "-c:a", "ac3"}, "svcd",
       false, false, 16.0 / 9.0},
      {"silent-640x360.mp4", 640, 360, "25", {}, h264, "vcd2", false, false, 0},
      {"surround-5.1.mp4", 1280, 720, "25", {"48000", "6"}, h264, "vcd2", false, false, 0},
      {"mono-8khz.mp4", 640, 480, "25", {"8000", "1"}, h264, "vcd2", false, false, 0},
      {"cut-without-encoding.mp4", 640, 360, "25", stereo48, h264, "vcd2", false, false, 0, 2},
      {"phone-upright-1280x720.mp4", 1280, 720, "30", stereo48, h264, "svcd", false, false, 0, 0, 90},
      // A download as WebM: VP9 and Opus, its pictures timed in whole milliseconds (16.7 ms apart).
      {"download-vp9-1280x720-60.webm", 1280, 720, "60", stereo48,
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}, "vcd2", false, false, 0},
      // A download as Flash Video: timed in whole milliseconds, its measured rate 989/33 where the
      // pictures are laid on NTSC's 30000/1001.
      {"download-h264-640x360-2997.flv", 640, 360, "30000/1001", stereo48, h264, "vcd2", true, false, 0},
      // A minute of a clip of the other norm's rate: NTSC's 29.97 on a PAL disc, a whole 30 on an
      // NTSC disc (whose own rate is 29.97).
      {"minute-2997-to-pal.mp4", 640, 360, "30000/1001", stereo48, h264, "vcd2", false, false, 0, 0, 0, 60},
      {"minute-30-to-ntsc.mp4", 640, 360, "30", stereo48, h264, "vcd2", true, false, 0, 0, 0, 60},
  };
  // The discs: one per kind and video standard, each of its rows' outputs.
  std::map<std::string, std::vector<std::string>> discs;
  // One row; a failed assertion ends the row, not the table.
  const auto convertRow = [&](const Row& row) {
    SCOPED_TRACE(std::string(row.Name) + " to " + row.Mode + (row.Ntsc ? " NTSC" : " PAL"));
    // A mid-grey picture, white from 1.52 s to 1.6 s of what is kept (after the seconds a cut
    // row cuts off; of a longer clip as long before its end), a beep of the same moment.
    const std::string size = std::to_string(row.Width) + "x" + std::to_string(row.Height);
    const std::string duration = std::to_string(row.Seconds + row.Cut);
    const std::string second = std::to_string(row.Cut + row.Seconds - 2);
    const std::string from = second + ".52", to = second + ".6";
    std::string picture = "color=c=gray:size=" + size + ":rate=" + row.Rate + ":duration=" + duration;
    // Pictures of a phone's varying length: every other one 12 ms late (44 and 22 ms long).
    if (row.VariableRate) picture += ",settb=1/90000,setpts='(N/30+if(mod(N,2),0.012,0))/TB'";
    picture += ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t," + from + "," + to + ")'";
    std::vector<std::string> args{"-f", "lavfi", "-i", picture};
    if (!row.Sound.empty()) {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=" + row.Sound[0] + ":duration=" + duration +
                                   ",volume=volume=0:enable='not(between(t," + from + "," + to + "))'",
                               "-ac", row.Sound[1]});
    }
    args.insert(args.end(), row.Codecs.begin(), row.Codecs.end());
    if (row.VariableRate) args.insert(args.end(), {"-fps_mode", "passthrough", "-video_track_timescale", "90000"});
    if (row.Sound.empty()) args.push_back("-an");
    std::string source = Ffmpeg(row.Cut > 0 ? std::string("whole-") + row.Name : row.Name, args);
    if (row.Cut > 0) source = Ffmpeg(row.Name, {"-ss", std::to_string(row.Cut), "-i", source, "-c", "copy"});
    if (row.Turn != 0) source = TurnedCopy(source, row.Turn);

    // Converted as a user converts it; a project of its own, so that a failing row names itself.
    const auto converted = Convert({source}, row.Mode, row.Ntsc);
    ASSERT_EQ(converted.size(), 1u);
    const std::string& out = converted[0];
    const bool svcd = std::string(row.Mode) == "svcd";
    const std::string rate = row.Ntsc ? "30000/1001" : "25/1";
    const auto times = FrameTimes(source);
    ASSERT_FALSE(times.empty());
    const double seconds = times.back().At + times.back().Length - times.front().At;
    ExpectDiscStreamOf(out, seconds, row.Mode, svcd ? "mpeg2video" : "mpeg1video", svcd ? 480 : 352,
                       row.Ntsc ? 480 / (svcd ? 1 : 2) : 576 / (svcd ? 1 : 2), rate);

    // The picture's shape: the part of the disc's picture (shown as its display aspect says,
    // 4:3 or 16:9) that is not black, against the source's shape (its display aspect: a 16:9
    // television picture is stored at 720x576).
    const double shape = row.Shape > 0 ? row.Shape : row.Turn % 180 ? double(row.Height) / row.Width : double(row.Width) / row.Height;
    std::string shown = Stream(out, "video")["display_aspect_ratio"];
    std::replace(shown.begin(), shown.end(), ':', '/');
    const double frame = shown.empty() || shown == "0/1" ? 4.0 / 3.0 : Rate(shown);
    const TPictureArea area = LitArea(out);
    ASSERT_GT(area.Rows, 0.0);
    EXPECT_NEAR(area.Rows, std::min(1.0, frame / shape), 0.03) << "lit part of the picture's height, shown at " << frame;
    EXPECT_NEAR(area.Columns, std::min(1.0, shape / frame), 0.03) << "lit part of the picture's width, shown at " << frame;

    if (!row.Sound.empty()) {
      const TFlashAndBeep before = FindFlashAndBeep(source), after = FindFlashAndBeep(out);
      ASSERT_GT(before.Flash, 0);
      ASSERT_GT(before.Beep, 0);
      ASSERT_GT(after.Flash, 0);
      ASSERT_GT(after.Beep, 0);
      EXPECT_LE(std::abs((after.Beep - after.Flash) - (before.Beep - before.Flash)), 0.040)
          << "source: flash " << before.Flash << " s, beep " << before.Beep << " s; converted: flash " << after.Flash
          << " s, beep " << after.Beep << " s";
    }
    discs[std::string(row.Mode) + (row.Ntsc ? "-ntsc" : "-pal")].push_back(out);
  };
  for (const Row& row : rows) convertRow(row);

  // Each disc written to a virtual recorder through discwright and read back.
  WriteDiscSupport();
  for (const auto& [name, files] : discs) {
    SCOPED_TRACE(name);
    const std::string mode = name.substr(0, name.find('-'));
    std::vector<std::string> args{"new", Dir + "/" + name + ".vcp", "--mode", mode};
    if (name.find("ntsc") != std::string::npos) args.push_back("--ntsc");
    args.insert(args.end(), files.begin(), files.end());
    auto r = Rm(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"eject", "E"});
    orv::test::RunVdrive(ORV_VDRIVE_TOOL, {"insert", "E", "cd-r"});
    r = orv::test::RunCommand(BusArgv({"write", Dir + "/" + name + ".vcp", "--to", "E"}), 600);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string info = orv::test::ReadVideoDisc(ORV_VDRIVE_TOOL, "E", Dir + "/disc-" + name);
    EXPECT_NE(info.find(mode == "svcd" ? "SVCD detected" : "VCD 2.0 detected"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
    for (std::size_t t = 0; t < files.size(); ++t) orv::test::ExpectRippedTrack(Dir + "/disc-" + name, int(t) + 1, files[t]);
  }
}

// What a conversion leaves out is told as it runs, and the output is what the source holds, as
// long as its pictures: sound that goes on after them; a download stopped early whose container
// states a longer length (WebM, Matroska, an MP4 with its index in front, WMV) converts what is
// there; a program or transport stream cut short states no length and converts whole to its cut.
// An MP4 cut short that lost its index (at its end by default) cannot be read: it is refused.
TEST_F(ConvertRoad, WhatAConversionLeavesOutIsToldAsItRuns) {
  const std::vector<std::string> six = Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6"}, Tone(48000, 6)});
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool Cut;            // the file's first 55 %
    std::string Told;    // what stderr says of it ("" nothing), an ellipsis where figures vary
  } rows[] = {
      {"long-sound.mp4", Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"}, Tone(48000, 4), h264}), false,
       "long-sound.mp4: the sound goes on for 2.0 s after the last picture; the video ends with its pictures, so that "
       "sound is left out."},
      {"download.webm", Join({six, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}}), true,
       "download.webm ends early, after ... of the 6.0 s its header states: what is there is converted."},
      {"download.mkv", Join({six, h264}), true,
       "download.mkv ends early, after ... of the 6.0 s its header states: what is there is converted."},
      {"streaming.mp4", Join({six, h264, {"-movflags", "+faststart"}}), true,
       "streaming.mp4 ends early, after ... of the 6.0 s its header states: what is there is converted."},
      {"download.wmv", Join({six, {"-c:v", "wmv2", "-c:a", "wmav2"}}), true,
       "download.wmv ends early, after ... of the 6.0 s its header states: what is there is converted."},
      {"recording.mpg", Join({six, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}}), true, ""},
      {"broadcast.ts", Join({six, {"-c:v", "mpeg2video", "-c:a", "mp2"}}), true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string source = Ffmpeg(row.Name, row.Args);
    if (row.Cut) {
      const std::string whole = orv::test::ReadFileBytes(source);
      orv::test::WriteFileBytes(source, whole.substr(0, whole.size() * 55 / 100));
    }
    QFile::remove(QString::fromStdString(Dir + "/p.vcp"));
    auto r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", source});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Rm({"convert", Dir + "/p.vcp", "--overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string told = "rmcmd convert: " + row.Told.substr(0, row.Told.find("..."));
    if (row.Told.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
      if (row.Told.find("...") != std::string::npos) {
        EXPECT_NE(r.err.find(row.Told.substr(row.Told.find("...") + 3)), std::string::npos) << r.err;
      }
    }
    const std::string out = Temp + "/" + QFileInfo(QString::fromStdString(source)).completeBaseName().toStdString() + ".MPG";
    EXPECT_NE(r.out.find("converted: " + out), std::string::npos) << r.out;
    // As long as the pictures ffmpeg reads of the source, within a frame.
    ExpectDiscStream(out, source, "vcd2", "mpeg1video", 352, 288, "25/1");
    if (row.Cut) {
      EXPECT_GT(PictureSeconds(out), 2.5);
    }
  }
  // An MP4 cut short without its index: refused when it would join the project, with the reason.
  const std::string noIndex = Ffmpeg("no-index.mp4", Join({six, h264}));
  const std::string whole = orv::test::ReadFileBytes(noIndex);
  orv::test::WriteFileBytes(noIndex, whole.substr(0, whole.size() * 55 / 100));
  const auto r = Rm({"new", Dir + "/refused.vcp", "--mode", "vcd2", noIndex});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find(noIndex + ": cannot open the file: Invalid data found when processing input"), std::string::npos) << r.err;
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
  // An output of that name is there already and is no file of this project (another project's
  // conversion of a clip of the same name): it stays, the next free name is written and told.
  QDir().mkpath(QString::fromStdString(Temp));
  orv::test::WriteFileBytes(Temp + "/good.MPG", "earlier");
  r = Rm({"convert", Dir + "/p.vcp"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("rmcmd convert: good.avi is converted into good (2).MPG: good.MPG exists already and is no file "
                       "of this project (--overwrite replaces it).\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("converted: " + Temp + "/good (2).MPG\n"), std::string::npos) << r.out;
  EXPECT_EQ(orv::test::ReadFileBytes(Temp + "/good.MPG"), "earlier");
  QFile::remove(QString::fromStdString(Temp + "/good (2).MPG"));
  QFile::remove(QString::fromStdString(Dir + "/p.vcp"));
  r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", good});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With --overwrite it is replaced. A conversion draws nothing: it runs where no window system
  // could start (a terminal over ssh with the X platform chosen and no display).
  std::vector<std::string> noDisplay = RmArgv({"convert", Dir + "/p.vcp", "--overwrite"});
  noDisplay.insert(noDisplay.begin() + 1, {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"});
  r = orv::test::RunCommand(noDisplay, 600);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("project saved: "), std::string::npos) << r.out;
  EXPECT_NE(orv::test::ReadFileBytes(Temp + "/good.MPG"), "earlier");
  QFile::remove(QString::fromStdString(Temp + "/good.MPG"));
  QFile::remove(QString::fromStdString(Dir + "/p.vcp"));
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

// Videos of one name (a camera's MVI_0001 from two of its folders, clip.avi beside clip.mp4)
// convert into files of their own: the second takes the next free name and says so, and each
// file holds its own video.
TEST_F(ConvertRoad, VideosOfOneNameConvertIntoFilesOfTheirOwn) {
  QDir().mkpath(QString::fromStdString(Dir + "/100CANON"));
  QDir().mkpath(QString::fromStdString(Dir + "/101CANON"));
  const std::vector<std::string> camera = {"-c:v", "mjpeg", "-c:a", "pcm_s16le"};
  const std::string first = Ffmpeg("100CANON/MVI_0001.avi", Join({TestSource("640x480", "25", 1), Tone(48000, 1), camera}));
  const std::string second = Ffmpeg("101CANON/MVI_0001.avi", Join({TestSource("640x480", "25", 2), Tone(48000, 2), camera}));
  const std::string third = Ffmpeg("101CANON/MVI_0001.mp4", Join({TestSource("640x480", "25", 3), Tone(48000, 3),
                                                                   {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}}));
  auto r = Rm({"new", Dir + "/p.vcp", "--mode", "vcd2", first, second, third});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Rm({"convert", Dir + "/p.vcp"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string names[] = {Temp + "/MVI_0001.MPG", Temp + "/MVI_0001 (2).MPG", Temp + "/MVI_0001 (3).MPG"};
  for (const std::string& name : names) EXPECT_NE(r.out.find("converted: " + name), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("MVI_0001.avi is converted into MVI_0001 (2).MPG: MVI_0001.MPG is a file of video 1."),
            std::string::npos)
      << r.err;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(PictureSeconds(names[k]), k + 1, 0.05) << names[k];
  r = Rm({"check", Dir + "/p.vcp"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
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
  EXPECT_EQ(p.exitCode(), 26);  // a cancel, as rmcmd write, dwtool and clcmd end one
  EXPECT_NE(p.readAllStandardError().toStdString().find("Conversion of long.avi has been cancelled."), std::string::npos);
  EXPECT_EQ(TempListing(), "");
  EXPECT_NE(Rm({"dump", Dir + "/p.vcp"}).out.find("processed no"), std::string::npos);
}

}  // namespace
