// Video discs from MPEG files to a written disc, as a user gets them: rmcmd makes the project and
// hands it to discwright, which the session bus starts for it (its activation file); the disc in
// the virtual recorder is exported and read by vcd-info, and vcdxrip rips its tracks back into
// files that must equal the sources. discwright's own dwtool reads and writes what was handed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/Vcdutil.h"
#include "authoring/core/tests/VideoDiscReadBack.h"
#include "tests/support/TestSupport.h"

namespace {

class VideoDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("dbus-run-session");
    ORV_REQUIRE_TOOL("ffmpeg");
    ORV_REQUIRE_TOOL("vcd-info");
    ORV_REQUIRE_TOOL("vcdxrip");
    Dir = orv::test::MakeTempDir("videodisc");
    // A session bus of its own for each command, with discwright's activation file.
    orv::test::RunCommand({"mkdir", "-p", Dir + "/services"});
    orv::test::WriteFileBytes(Dir + "/services/org.orv.Discwright.service",
                              "[D-BUS Service]\nName=org.orv.Discwright\nExec=" + std::string(ORV_DISCWRIGHT) +
                                  " /Automation\n");
    orv::test::WriteFileBytes(Dir + "/session.conf", "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                                                     "<servicedir>" + Dir + "/services</servicedir></busconfig>");
    Vdrive({"list"});
    Vdrive({"insert", "E", "cd-r"});
  }

  std::string Vdrive(const std::vector<std::string>& args) { return orv::test::RunVdrive(ORV_VDRIVE_TOOL, args); }

  // `rmcmd write Project --to E` started under the test's bus, for a test that interrupts it.
  void StartWrite(QProcess& rm, const std::string& project) {
    rm.start(QStringLiteral("dbus-run-session"),
             {QString::fromStdString("--config-file=" + Dir + "/session.conf"), QStringLiteral("--"),
              QStringLiteral(ORV_RMCMD), QStringLiteral("write"), QString::fromStdString(project), QStringLiteral("--to"),
              QStringLiteral("E")});
    ASSERT_TRUE(rm.waitForStarted(10000));
  }

  // A process the test started is ended with it.
  struct TKilledAtEnd {
    QProcess& P;
    ~TKilledAtEnd() {
      if (P.state() != QProcess::NotRunning) {
        P.kill();
        P.waitForFinished(10000);
      }
    }
  };

  orv::test::CommandResult Rm(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"dbus-run-session", "--config-file=" + Dir + "/session.conf", "--", ORV_RMCMD};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv::test::RunCommand(argv, 600);
  }

  // An MPEG file made by ffmpeg for a target ("pal-vcd", "ntsc-vcd", "pal-svcd").
  std::string Encode(const std::string& name, const std::string& target, int seconds, int tone,
                     const std::vector<std::string>& extra = {}) {
    const bool ntsc = target.rfind("ntsc", 0) == 0;
    const bool svcd = target.find("svcd") != std::string::npos;
    const std::string size = svcd ? (ntsc ? "480x480" : "480x576") : (ntsc ? "352x240" : "352x288");
    const std::string rate = ntsc ? "30000/1001" : "25";
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                  "testsrc=duration=" + std::to_string(seconds) + ":size=" + size + ":rate=" + rate,
                                  "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":duration=" +
                                  std::to_string(seconds), "-target", target, "-threads", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(Dir + "/" + name);
    const auto r = orv::test::RunCommand(argv, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Dir + "/" + name;
  }

  // The disc in recorder E as vcd-info reports it; vcdxrip's files in Dir/<tag>.
  std::string ReadDisc(const std::string& tag) { return orv::test::ReadVideoDisc(ORV_VDRIVE_TOOL, "E", Dir + "/" + tag); }

  void ExpectRipped(const std::string& tag, int track, const std::string& source) {
    orv::test::ExpectRippedTrack(Dir + "/" + tag, track, source);
  }

  // The rmcmd that dbus-run-session (the process) runs; 0 when there is none.
  static pid_t RmcmdUnder(const QProcess& session) {
    const std::string pid = std::to_string(session.processId());
    for (const QString& c : QString::fromStdString(orv::test::ReadFileBytes("/proc/" + pid + "/task/" + pid + "/children"))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (QString::fromStdString(orv::test::ReadFileBytes("/proc/" + c.toStdString() + "/comm")).trimmed() == QLatin1String("rmcmd"))
        return static_cast<pid_t>(c.toInt());
    return 0;
  }

  static bool Has(const std::string& text, const std::string& pattern) {
    return QRegularExpression(QString::fromStdString(pattern), QRegularExpression::MultilineOption)
        .match(QString::fromStdString(text))
        .hasMatch();
  }

  std::string Dir;
};

TEST_F(VideoDisc, AVideoCd20OfTwoPalFilesIsReadByVcdInfoAndRipsBackToItsSources) {
  const std::string a = Encode("a.mpg", "pal-vcd", 3, 440), b = Encode("b.mpg", "pal-vcd", 4, 660);
  auto r = Rm({"new", Dir + "/holiday.vcp", "--mode", "vcd2", "--name", "Holiday", a, b});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"write", Dir + "/holiday.vcp", "--to", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("written: "), std::string::npos) << r.out;
  // Disc at once closes the disc, and the job's settings say so.
  EXPECT_TRUE(Has(r.out, "^Closing Method: Close disc$")) << r.out;
  EXPECT_TRUE(Has(Vdrive({"list"}), "^E: .*complete")) << Vdrive({"list"});
  const std::string info = ReadDisc("vcd2");
  EXPECT_TRUE(Has(info, "^VCD 2\\.0 detected$")) << info;
  EXPECT_FALSE(Has(info, "WARN")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +150\\] +2048 +INFO\\.VCD;1")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +151\\] +2048 +ENTRIES\\.VCD;1")) << info;
  EXPECT_TRUE(Has(info, "^ ID: `VIDEO_CD'\\n version: 0x02\\n system profile tag: 0x00")) << info;
  EXPECT_TRUE(Has(info, "^ pal flags: 11000000 0")) << info;
  EXPECT_TRUE(Has(info, "^ ENTRY\\[00\\]: track# +1 \\(SEQUENCE\\[0\\]\\), LSN +2860 \\(MSF 00:40:10\\)")) << info;
  EXPECT_TRUE(Has(info, "^ ENTRY\\[01\\]: track# +2 ")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +2860\\] .* AVSEQ01\\.DAT;1")) << info;
  // Each entry is where its track starts.
  EXPECT_TRUE(Has(info, "^  2: 00:40:10  002860  XA")) << info;
  ExpectRipped("vcd2", 1, a);
  ExpectRipped("vcd2", 2, b);
  // The work folder stays (for the virtual disc or a retry); discwright's project file is gone.
  const std::string work = r.out.substr(r.out.find("work folder: ") + 13);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(work.substr(0, work.find('\n')) + "/VCD/INFO.VCD")));
}

TEST_F(VideoDisc, AVideoCd11OfNtscFilesHasNoPalFlags) {
  const std::string a = Encode("a.mpg", "ntsc-vcd", 3, 500), b = Encode("b.mpg", "ntsc-vcd", 2, 700);
  auto r = Rm({"new", Dir + "/n.vcp", "--mode", "vcd1", "--ntsc", a, b});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"write", Dir + "/n.vcp", "--to", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string info = ReadDisc("vcd1");
  EXPECT_TRUE(Has(info, "^VCD 1\\.1 detected$")) << info;
  EXPECT_TRUE(Has(info, "^ pal flags: 00000000 0")) << info;
  EXPECT_TRUE(Has(info, "LSN +2860 \\(MSF 00:40:10\\)")) << info;
  ExpectRipped("vcd1", 1, a);
  ExpectRipped("vcd1", 2, b);
}

// Videos that needed a conversion (an AVI and an MP4 made by ffmpeg): converted by rmcmd for a
// Video CD 2.0 and for a Super Video CD, written through the hand-over (rmcmd write) and by
// dwtool from the project rmcmd create leaves (no write method named), each disc read by
// vcd-info without a warning and ripped back into the converted files.
TEST_F(VideoDisc, ConvertedVideosAreWrittenByBothRoadsAndRipBackToTheConvertedFiles) {
  const std::string avi = Dir + "/clip.avi", mp4 = Dir + "/movie.mp4";
  auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                  "testsrc=duration=3:size=720x576:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                                  avi}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                             "testsrc=duration=2:size=640x480:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=660:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac", mp4}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct Case {
    const char* Mode;
    const char* Detected;
  } const cases[] = {{"vcd2", "^VCD 2\\.0 detected$"}, {"svcd", "^SVCD detected$"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    const std::string vcp = Dir + "/" + c.Mode + ".vcp";
    r = Rm({"new", vcp, "--mode", c.Mode, avi, mp4});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Both kinds of disc convert into the same names: the second replaces the first's files.
    r = Rm({"convert", vcp, "--overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> converted;
    for (std::size_t at = r.out.find("converted: "); at != std::string::npos; at = r.out.find("converted: ", at + 1))
      converted.push_back(r.out.substr(at + 11, r.out.find('\n', at) - at - 11));
    ASSERT_EQ(converted.size(), 2u) << r.out;

    Vdrive({"eject", "E"});
    Vdrive({"insert", "E", "cd-r"});
    r = Rm({"write", vcp, "--to", "E"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string written = std::string(c.Mode) + "-written";
    std::string info = ReadDisc(written);
    EXPECT_TRUE(Has(info, c.Detected)) << info;
    EXPECT_FALSE(Has(info, "WARN")) << info;
    if (std::string(c.Mode) == "vcd2") {
      EXPECT_TRUE(Has(info, "^ pal flags: 11000000 0")) << info;
    }
    ExpectRipped(written, 1, converted[0]);
    ExpectRipped(written, 2, converted[1]);

    Vdrive({"eject", "E"});
    Vdrive({"insert", "E", "cd-r"});
    r = Rm({"create", vcp});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string created = r.out.substr(r.out.find("created: ") + 9, r.out.find('\n') - 9);
    const auto w = orv::test::RunCommand({ORV_DWTOOL, "write", created, "--to", "E"}, 600);
    ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
    const std::string byTool = std::string(c.Mode) + "-dwtool";
    info = ReadDisc(byTool);
    EXPECT_TRUE(Has(info, c.Detected)) << info;
    EXPECT_FALSE(Has(info, "WARN")) << info;
    ExpectRipped(byTool, 1, converted[0]);
    ExpectRipped(byTool, 2, converted[1]);
  }
}

// ffmpeg's Super Video CD streams leave the system clock lock flags clear and may state a rate
// above the disc's; a stream within the rules is ffmpeg's with its rate bound set and its flags
// set in the system header.
TEST_F(VideoDisc, ASuperVideoCdHasItsTablesAndRipsBackToItsSource) {
  const std::string a = Encode("s.mpg", "pal-svcd", 3, 440, {"-muxrate", "2788800"});
  std::string bytes = orv::test::ReadFileBytes(a);
  ASSERT_EQ(bytes.substr(14, 4), std::string("\x00\x00\x01\xBB", 4));
  bytes[24] = static_cast<char>(static_cast<unsigned char>(bytes[24]) | 0xC0);
  orv::test::WriteFileBytes(a, bytes);
  auto r = Rm({"new", Dir + "/s.vcp", "--mode", "svcd", a});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"write", Dir + "/s.vcp", "--to", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string info = ReadDisc("svcd");
  EXPECT_TRUE(Has(info, "^SVCD detected$")) << info;
  EXPECT_FALSE(Has(info, "WARN: mandatory")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +150\\] +2048 +INFO\\.SVD;1")) << info;
  EXPECT_TRUE(Has(info, "AVSEQ01\\.MPG;1")) << info;
  // The track's playing time is the pictures' (3 s; not the packs' clock span, 0.44 s longer).
  EXPECT_TRUE(Has(info, "^ track\\[00\\]: 00:03:0[0-3], audio: 1 stream, video: PAL stream")) << info;
  EXPECT_TRUE(Has(info, "^ scanpoints: [1-9]")) << info;
  ExpectRipped("svcd", 1, a);
}

TEST_F(VideoDisc, CreateLeavesAProjectThatDiscwrightWritesAsTheSameDisc) {
  const std::string a = Encode("a.mpg", "pal-vcd", 3, 440), b = Encode("b.mpg", "pal-vcd", 2, 880);
  auto r = Rm({"new", Dir + "/c.vcp", "--mode", "vcd2", "--name", "Created", a, b});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"create", Dir + "/c.vcp"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string created = r.out.substr(r.out.find("created: ") + 9, r.out.find('\n') - 9);
  ASSERT_TRUE(QFile::exists(QString::fromStdString(created))) << created;
  const auto dump = orv::test::RunCommand({ORV_DWTOOL, "dump", created});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  const std::string& d = dump.out;
  EXPECT_TRUE(Has(d, "^track 1: data \"Created\" pregap 150 postgap 150 ")) << d;
  EXPECT_TRUE(Has(d, "^  data-type: 4$")) << d;
  EXPECT_TRUE(Has(d, "system: \"CD-RTOS CD-BRIDGE\"")) << d;
  EXPECT_TRUE(Has(d, "^  track-size: 2560$")) << d;
  EXPECT_TRUE(Has(d, "file \"INFO\\.VCD\" .* fixed-at 150 subheader 1")) << d;
  EXPECT_TRUE(Has(d, "file \"ENTRIES\\.VCD\" .* fixed-at 151 subheader 1")) << d;
  EXPECT_TRUE(Has(d, "file \"AVSEQ01\\.dat\" .* fixed-at 2860 subheader 2")) << d;
  EXPECT_TRUE(Has(d, "file \"AVSEQ02\\.dat\" .* subheader 2")) << d;
  EXPECT_TRUE(Has(d, "^track 2: image .* pregap 150 postgap 0 ")) << d;
  EXPECT_TRUE(Has(d, "^track 3: image .* pregap 150 postgap 150 ")) << d;
  EXPECT_TRUE(Has(d, "^  image: kind 5 sector-mode 9 start 0 length [0-9]+ margins 45/45$")) << d;
  // Track at once would move the tracks away from where the tables point: asked for, it is
  // refused and nothing is written.
  for (const char* method : {"tao", "sao"}) {
    const auto refused = orv::test::RunCommand({ORV_DWTOOL, "write", created, "--to", "E", "--method", method}, 600);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_TRUE(Has(refused.err, "can only be written with \"Disc at Once\"")) << refused.err;
  }
  // discwright writes the project it was handed, without being told how: disc at once (the
  // positions stand), and it says so.
  const auto w = orv::test::RunCommand({ORV_DWTOOL, "write", created, "--to", "E"}, 600);
  ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
  EXPECT_TRUE(Has(w.err, "^dwtool write: the project holds Video CD tracks: written with \"Disc at Once\"$")) << w.err;
  const std::string info = ReadDisc("created");
  EXPECT_TRUE(Has(info, "^VCD 2\\.0 detected$")) << info;
  EXPECT_TRUE(Has(info, "LSN +2860 \\(MSF 00:40:10\\)")) << info;
  ExpectRipped("created", 1, a);
  ExpectRipped("created", 2, b);
}

// A bus that knows no discwright (its service not installed, none running): rmcmd write says how
// to get one, and nothing is written.
TEST_F(VideoDisc, WithoutDiscwrightsServiceWriteNamesTheCure) {
  const std::string a = Encode("a.mpg", "pal-vcd", 1, 440);
  auto r = Rm({"new", Dir + "/n.vcp", "--mode", "vcd2", a});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  orv::test::RunCommand({"mkdir", "-p", Dir + "/none"});
  orv::test::WriteFileBytes(Dir + "/bare.conf",
                            "<busconfig><type>session</type><listen>unix:tmpdir=" + Dir + "</listen>"
                            "<auth>EXTERNAL</auth><servicedir>" + Dir + "/none</servicedir>"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
  r = orv::test::RunCommand({"dbus-run-session", "--config-file=" + Dir + "/bare.conf", "--", ORV_RMCMD, "write",
                             Dir + "/n.vcp", "--to", "E"}, 120);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "discwright could not be started over the session bus: .*was not provided by any \\.service "
                         "files \\(install discwright's D-Bus service with `cmake --install <build folder>`, or start "
                         "`discwright /Automation` in this session\\)"))
      << r.err;
  EXPECT_TRUE(Has(Vdrive({"list"}), "^E: .*cd-r, blank, 0 session")) << Vdrive({"list"});
}

TEST_F(VideoDisc, AFailedWriteTellsDiscwrightsTextAndKeepsTheWorkFolder) {
  const std::string a = Encode("a.mpg", "pal-vcd", 2, 440);
  auto r = Rm({"new", Dir + "/f.vcp", "--mode", "vcd2", "--name", "Failing", a});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Vdrive({"eject", "E"});
  r = Rm({"write", Dir + "/f.vcp", "--to", "E"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "^rmcmd write: VirtualCD\\.CreateCD: .+")) << r.err;
  const QRegularExpressionMatch kept = QRegularExpression(QStringLiteral("^rmcmd: the work folder stays for a retry: (.*/Failing)$"),
                                                          QRegularExpression::MultilineOption)
                                           .match(QString::fromStdString(r.err));
  ASSERT_TRUE(kept.hasMatch()) << r.err;
  EXPECT_TRUE(QFile::exists(kept.captured(1) + QStringLiteral("/VCD/INFO.VCD")));
  // A recorder that is no recorder, and a drive discwright does not know, are refused by name.
  r = Rm({"write", Dir + "/f.vcp", "--to", "F"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "The drive F is no recorder\\.")) << r.err;
  r = Rm({"write", Dir + "/f.vcp", "--to", "Q"});
  EXPECT_TRUE(Has(r.err, "discwright knows no drive Q")) << r.err;
}

// Ctrl-C while discwright writes the disc that rmcmd handed over: the job is cancelled in
// discwright and waited for, rmcmd ends with 26 and says so, and the disc is not finished
// behind its back. The write is held at a sector of the video track meanwhile.
TEST_F(VideoDisc, AnInterruptCancelsTheWriteInDiscwrightAndWaitsForIt) {
  const std::string a = Encode("a.mpg", "pal-vcd", 3, 440);
  auto r = Rm({"new", Dir + "/c.vcp", "--mode", "vcd2", "--name", "Cancelled", a});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Vdrive({"fault", "E", "hold", "3000"});
  const std::string held = std::string(std::getenv("ORV_VDRIVE_DIR")) + "/E/held";
  QProcess rm;
  const TKilledAtEnd end{rm};
  ASSERT_NO_FATAL_FAILURE(StartWrite(rm, Dir + "/c.vcp"));
  QString out, err;
  const auto read = [&] {
    out += QString::fromUtf8(rm.readAllStandardOutput());
    err += QString::fromUtf8(rm.readAllStandardError());
  };
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return QFile::exists(QString::fromStdString(held)); }, std::chrono::seconds(120)))
      << "the write did not reach sector 3000";
  // The interrupt goes to rmcmd alone, as the terminal's Ctrl-C does (discwright is the bus's).
  const pid_t child = RmcmdUnder(rm);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, SIGINT), 0);
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { read(); return out.contains(QLatin1String("discwright cancels the write")); },
                                        std::chrono::seconds(60)))
      << out.toStdString() << err.toStdString();
  EXPECT_EQ(rm.state(), QProcess::Running) << "rmcmd ended before discwright's job did";
  Vdrive({"fault", "E", "clear"});
  ASSERT_TRUE(rm.waitForFinished(120000));
  read();
  EXPECT_EQ(rm.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(rm.exitCode(), 26) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(err.contains(QLatin1String("rmcmd write: cancelled; the disc was not written whole"))) << err.toStdString();
  EXPECT_FALSE(out.contains(QLatin1String("written: "))) << out.toStdString();
  const std::string drives = Vdrive({"list"});
  std::string line;
  for (const QString& l : QString::fromStdString(drives).split(QLatin1Char('\n')))
    if (l.startsWith(QLatin1String("E"))) line = l.toStdString();
  EXPECT_FALSE(Has(line, "complete")) << line;
}

// Ctrl-C while the album's menus are still being built, before anything was handed to
// discwright: rmcmd ends with 26 and says that nothing was written; the blank stays blank.
TEST_F(VideoDisc, AnInterruptWhileTheAlbumIsBuiltWritesNothing) {
  const std::string pictures = Dir + "/Many";
  orv::test::RunCommand({"mkdir", "-p", pictures});
  auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1024x768:rate=25",
                                  "-frames:v", "100", pictures + "/p%03d.jpg"}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Rm({"new", Dir + "/many.vcp", "--mode", "album", pictures});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string before = Vdrive({"list"});
  QProcess rm;
  const TKilledAtEnd end{rm};
  ASSERT_NO_FATAL_FAILURE(StartWrite(rm, Dir + "/many.vcp"));
  QString out, err;
  const auto read = [&] {
    out += QString::fromUtf8(rm.readAllStandardOutput());
    err += QString::fromUtf8(rm.readAllStandardError());
  };
  ASSERT_TRUE(orv::test::RunEventsUntil([&] {
    rm.waitForReadyRead(50);
    read();
    return out.contains(QLatin1String("Creating Menu Screen")) || rm.state() == QProcess::NotRunning;
  }, std::chrono::seconds(120)))
      << out.toStdString() << err.toStdString();
  ASSERT_EQ(rm.state(), QProcess::Running) << out.toStdString() << err.toStdString();
  const pid_t child = RmcmdUnder(rm);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(child, SIGINT), 0);
  ASSERT_TRUE(rm.waitForFinished(120000));
  read();
  EXPECT_EQ(rm.exitCode(), 26) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(err.contains(QLatin1String("rmcmd write: cancelled; nothing was written\n"))) << err.toStdString();
  EXPECT_FALSE(err.contains(QLatin1String("not written whole"))) << err.toStdString();
  EXPECT_FALSE(out.contains(QLatin1String("written: "))) << out.toStdString();
  EXPECT_EQ(Vdrive({"list"}), before);
}

TEST_F(VideoDisc, ADamagedMpegJoinsOnlyToBeConvertedAndItsFindingsAreShown) {
  const std::string good = Encode("good.mpg", "pal-vcd", 2, 440);
  std::string bytes = orv::test::ReadFileBytes(good);
  // The system header's rate bound set to 3600 (bytes 18-20 of the first pack).
  bytes[18] = static_cast<char>(0x80);
  bytes[19] = static_cast<char>(3600 >> 7);
  bytes[20] = static_cast<char>(((3600 & 0x7F) << 1) | 1);
  orv::test::WriteFileBytes(Dir + "/bad.mpg", bytes);
  orv::test::WriteFileBytes(Dir + "/notes.txt", "no video at all\n");
  const auto check = Rm({"check", Dir + "/bad.mpg", good});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(Has(check.out, "bad\\.mpg: needs conversion\\n.*\\n  Invalid Rate_Bound 3600")) << check.out;
  EXPECT_TRUE(Has(check.out, "good\\.mpg: ready \\(MPEG-1, PAL")) << check.out;
  const auto r = Rm({"new", Dir + "/d.vcp", "--mode", "vcd2", Dir + "/bad.mpg", good, Dir + "/notes.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "Invalid Rate_Bound 3600")) << r.err;
  // The damaged stream can be decoded, so it joins, marked for conversion; the text file cannot.
  EXPECT_FALSE(Has(r.err, "The file .*bad\\.mpg could not be added to the project\\.")) << r.err;
  EXPECT_TRUE(Has(r.err, "The file .*notes\\.txt could not be added to the project\\.")) << r.err;
  EXPECT_TRUE(Has(r.err, "1 of the files named were not added")) << r.err;
  // Joined to be converted is no error: the file is named with what makes it fit.
  EXPECT_TRUE(Has(r.err, "^rmcmd new: .*/bad\\.mpg: needs conversion: rmcmd convert .*/d\\.vcp$")) << r.err;
  const std::string beforeText = r.err.substr(0, r.err.find("notes.txt could not be added"));
  EXPECT_EQ(beforeText.find("Error while adding the file to the project"), std::string::npos) << r.err;
  const auto dump = Rm({"dump", Dir + "/d.vcp"});
  EXPECT_TRUE(Has(dump.out, "^video 1 .*bad\\.mpg .*processed no")) << dump.out;
  EXPECT_TRUE(Has(dump.out, "^video 2 .*good\\.mpg .*processed yes")) << dump.out;
  EXPECT_FALSE(Has(dump.out, "^video 3")) << dump.out;
  // The project's check reports what the files' own check reports.
  const auto project = Rm({"check", Dir + "/d.vcp"});
  EXPECT_EQ(project.exitCode, 1);
  EXPECT_TRUE(Has(project.out, "bad\\.mpg: needs conversion\\n.*\\n  Invalid Rate_Bound 3600")) << project.out;
  EXPECT_TRUE(Has(project.out, "good\\.mpg: ready \\(MPEG-1, PAL")) << project.out;
  // Written or handed over as it is, the stream would not fit the disc: named, with the command
  // that converts it; nothing is written.
  const auto w = Rm({"write", Dir + "/d.vcp", "--to", "E"});
  EXPECT_EQ(w.exitCode, 1) << w.out << w.err;
  EXPECT_TRUE(Has(w.err, "^rmcmd write: video 1 \".*/bad\\.mpg\" needs conversion before it can go onto the disc$")) << w.err;
  EXPECT_TRUE(Has(w.err, "^  Invalid Rate_Bound 3600$")) << w.err;
  EXPECT_TRUE(Has(w.err, "^rmcmd write: `rmcmd convert .*/d\\.vcp` converts it to fit the disc$")) << w.err;
  EXPECT_FALSE(Has(w.out, "written: ")) << w.out;
  const auto created = Rm({"create", Dir + "/d.vcp"});
  EXPECT_EQ(created.exitCode, 1) << created.out << created.err;
  EXPECT_TRUE(Has(created.err, "^rmcmd create: video 1 \".*/bad\\.mpg\" needs conversion")) << created.err;
}

// A stream whose first sequence header is damaged into another standard's (a PAL stream that
// starts with an NTSC header) is no disc-ready stream: it is converted, never written as the
// damaged header says.
TEST_F(VideoDisc, AFirstSequenceHeaderThatDiffersFromTheNextNeedsConversion) {
  const std::string pal = Encode("pal.mpg", "pal-vcd", 2, 440);
  std::string bytes = orv::test::ReadFileBytes(pal);
  const std::size_t at = bytes.find(std::string("\x00\x00\x01\xB3", 4));
  ASSERT_NE(at, std::string::npos);
  // 352x240 at 29.97 Hz in place of 352x288 at 25 Hz.
  bytes[at + 5] = static_cast<char>((static_cast<unsigned char>(bytes[at + 5]) & 0xF0) | 0x00);
  bytes[at + 6] = static_cast<char>(0xF0);
  bytes[at + 7] = static_cast<char>((static_cast<unsigned char>(bytes[at + 7]) & 0xF0) | 0x04);
  orv::test::WriteFileBytes(Dir + "/damaged.mpg", bytes);
  const auto check = Rm({"check", "--mode", "vcd2", Dir + "/damaged.mpg", pal});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(Has(check.out, "damaged\\.mpg: needs conversion\\n")) << check.out;
  EXPECT_TRUE(Has(check.out, "  The first sequence header \\(352x240, picture rate 29\\.97 Hz\\) differs from the next one "
                             "\\(352x288, picture rate 25 Hz\\): it is damaged\\.")) << check.out;
  EXPECT_TRUE(Has(check.out, "/pal\\.mpg: ready \\(MPEG-1, PAL")) << check.out;
  const auto r = Rm({"new", Dir + "/h.vcp", "--mode", "vcd2", Dir + "/damaged.mpg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "damaged\\.mpg: needs conversion: rmcmd convert")) << r.err;
  const auto w = Rm({"write", Dir + "/h.vcp", "--to", "E"});
  EXPECT_EQ(w.exitCode, 1) << w.out << w.err;
  EXPECT_TRUE(Has(w.err, "damaged\\.mpg\" needs conversion")) << w.err;
}

// The Video CD writer's own road: a segment, an MPEG entry and two play lists laid out by the
// creator, handed to a running discwright (the test's session bus) by CreateProject, written by
// discwright and read back: the PSD and LOT as vcd-info parses them.
TEST_F(VideoDisc, TheCreatorsSegmentsEntriesAndPlayListsReachTheDisc) {
  const std::string a = Encode("a.mpg", "pal-vcd", 2, 440);
  const std::string still = Encode("still.mpg", "pal-vcd", 1, 440, {"-frames:v", "1"});
  QProcess server;
  server.setProgram(QStringLiteral(ORV_DISCWRIGHT));
  server.setArguments({QStringLiteral("/Automation")});
  server.setProcessChannelMode(QProcess::ForwardedChannels);
  {
    // Waits for discwright's name on the bus, at most 30 s.
    QDBusServiceWatcher watcher(orv::authoring::kDiscwrightService, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    server.start();
    ASSERT_TRUE(server.waitForStarted(10000));
    loop.exec();
  }
  ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(orv::authoring::kDiscwrightService).value());

  TVCDCreator c;
  c.WorkFolder = QString::fromStdString(Dir + "/album");
  c.Title = QStringLiteral("Album disc");
  TVCDSegment* seg = c.AddSegment();
  QDir().mkpath(c.WorkFolder + QStringLiteral("/SEGMENT"));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(still), c.WorkFolder + QStringLiteral("/") + seg->FileName));
  TVCDEntry* e = c.AddEntry();
  e->SourceFile = QString::fromStdString(a);
  auto first = std::make_unique<TVCDPlayList>();
  auto second = std::make_unique<TVCDPlayList>();
  first->PlayItems = {seg, e};
  first->SetWaitTime(5);
  first->NextList = second.get();
  second->PlayItems = {e};
  second->PreviousList = first.get();
  second->ReturnList = first.get();
  c.Sequences.push_back(std::move(first));
  c.Sequences.push_back(std::move(second));
  c.WriteVCDFiles();
  TMainFormServices main;
  c.CreateProject(main, QStringLiteral("Album"), false);
  const std::string project = Dir + "/album/Album.vcd";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(project)));
  const auto w = orv::test::RunCommand({ORV_DWTOOL, "write", project, "--to", "E"}, 600);
  ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
  const std::string info = ReadDisc("creator");
  EXPECT_TRUE(Has(info, "^VCD 2\\.0 detected$")) << info;
  EXPECT_TRUE(Has(info, "^ album id: `Album disc'")) << info;
  EXPECT_TRUE(Has(info, "^ number of segments: 1$")) << info;
  EXPECT_TRUE(Has(info, "^ first segment addr: 00:22:00$")) << info;
  EXPECT_TRUE(Has(info, "^ maximum lid: 3$")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +1500\\] .* ITEM0001\\.DAT;1")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +152\\] +65536 +LOT\\.VCD;1")) << info;
  EXPECT_TRUE(Has(info, "\\[LSN +184\\] .* PSD\\.VCD;1")) << info;
  EXPECT_TRUE(Has(info, "LSN +1950 \\(MSF 00:28:00\\)")) << info;
  EXPECT_FALSE(Has(info, "WARN")) << info;
  ExpectRipped("creator", 1, a);
  server.terminate();
  server.waitForFinished(10000);
}

// Albums that cannot make a disc, as a camera's card gives them: a folder of folders (DCIM) or an
// empty one makes no album, and is told; a hundred large photos with their copies are refused
// before a still is rendered, with what they need against what the disc holds.
TEST_F(VideoDisc, AlbumsThatCannotMakeADiscAreToldBeforeTheBuild) {
  const std::string root = Dir + "/card";
  orv::test::RunCommand({"mkdir", "-p", root + "/Trip", root + "/DCIM/100CANON", root + "/Empty", root + "/Big"});
  auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=800x600", "-frames:v",
                                  "1", root + "/Trip/a.jpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orv::test::WriteFileBytes(root + "/DCIM/100CANON/IMG_0001.JPG", orv::test::ReadFileBytes(root + "/Trip/a.jpg"));
  r = Rm({"new", Dir + "/card.vcp", "--mode", "album", root + "/Trip", root + "/DCIM", root + "/Empty"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const char* folder : {"/DCIM", "/Empty"})
    EXPECT_NE(r.err.find(root + folder + "\" holds no pictures (the folders in it are not searched); it makes no album"),
              std::string::npos)
        << r.err;
  EXPECT_NE(r.out.find("(album, 1 albums)"), std::string::npos) << r.out;

  // A camera's photos of 9 MB each (the picture and, after its end, what a phone may append).
  for (int i = 0; i < 100; ++i) {
    const std::string photo = root + "/Big/P" + std::to_string(1000 + i) + ".jpg";
    orv::test::WriteFileBytes(photo, orv::test::ReadFileBytes(root + "/Trip/a.jpg"));
    ASSERT_EQ(::truncate(photo.c_str(), 9 << 20), 0);
  }
  r = Rm({"new", Dir + "/big.vcp", "--mode", "album", root + "/Big"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"create", Dir + "/big.vcp"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("needs at least"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("of them copies of its pictures), more than the 740.00 MB of the disc chosen"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Creating Menu Screen"), std::string::npos) << r.out;

  // A name the disc's album id cannot take: the disc gets the usual one, and the user is told.
  r = Rm({"new", Dir + "/ferien.vcp", "--mode", "album", "--name", "Ferien Äpfel", root + "/Trip"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Rm({"create", Dir + "/ferien.vcp"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The album disc is named \"New Photoalbum\": \"Ferien Äpfel\" holds characters"), std::string::npos)
      << r.out;
}

// Photo albums of three pictures, PAL and NTSC: rmcmd builds the album and leaves the project in
// discwright, which dwtool writes (PAL), or has discwright write it at once (NTSC); vcd-info lists the stills and play lists, vcdxrip rips the stills
// back and ffprobe finds one high-resolution picture in each; the HTML pages pass xmllint.
TEST_F(VideoDisc, PhotoAlbumsOfThreePicturesBecomeDiscsOfStillsAndPlayLists) {
  ORV_REQUIRE_TOOL("ffprobe");
  struct Case {
    const char* Tag;
    bool Ntsc;
    const char* Size;
    const char* Type;
  } cases[] = {{"pal", false, "704,576", "PAL still \\(lo\\+hires\\)"}, {"ntsc", true, "704,480", "NTSC still \\(lo\\+hires\\)"}};
  // The NTSC album is written by rmcmd itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tag);
    const std::string pictures = Dir + "/" + c.Tag + "/Tom<b>&Jerry";
    orv::test::RunCommand({"mkdir", "-p", pictures});
    const char* sources[] = {"testsrc=size=1024x768", "testsrc2=size=600x800", "mandelbrot=size=640x480"};
    for (int i = 0; i < 3; ++i) {
      const auto r = orv::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", sources[i], "-frames:v", "1",
                                            pictures + "/" + std::string(1, char('a' + i)) + (i == 1 ? ".png" : ".jpg")});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::string vcp = Dir + "/" + c.Tag + "/album.vcp";
    std::vector<std::string> args{"new", vcp, "--mode", "album", "--name", "Holiday"};
    if (c.Ntsc) args.push_back("--ntsc");
    args.push_back(pictures);
    auto r = Rm(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Vdrive({"eject", "E"});
    Vdrive({"insert", "E", "cd-r"});
    if (c.Ntsc) {
      // The stills a build makes, kept for the comparison with what vcdxrip rips from the disc
      // rmcmd writes (a build of the same album makes the same files).
      r = Rm({"create", vcp});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const std::size_t at = r.out.find("work folder: ") + 13;
      const std::string built = r.out.substr(at, r.out.find('\n', at) - at);
      for (int i = 1; i <= 5; ++i)
        orv::test::WriteFileBytes(Dir + "/" + c.Tag + "-built" + std::to_string(i),
                                  orv::test::ReadFileBytes(built + "/SEGMENT/ITEM000" + std::to_string(i) + ".DAT"));
    }
    r = c.Ntsc ? Rm({"write", vcp, "--to", "E"}) : Rm({"create", vcp});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Creating Menu Screen: Tom<b>&Jerry (Item 3/3)"), std::string::npos) << r.out;
    const std::string tag = c.Ntsc ? "written: " : "created: ";
    const std::string project = r.out.substr(r.out.find(tag) + tag.size(), r.out.find('\n', r.out.find(tag)) - r.out.find(tag) - tag.size());
    const std::string work = r.out.substr(r.out.find("work folder: ") + 13, r.out.find('\n', r.out.find("work folder: ")) - r.out.find("work folder: ") - 13);
    if (c.Ntsc) {
      // Written: the built files and discwright's project file are gone, and the lines naming
      // them say so.
      const std::string removed = " (removed after the write)";
      ASSERT_TRUE(project.ends_with(removed) && work.ends_with(removed)) << r.out;
      EXPECT_FALSE(QFile::exists(QString::fromStdString(project.substr(0, project.size() - removed.size()))));
      EXPECT_FALSE(QFile::exists(QString::fromStdString(work.substr(0, work.size() - removed.size()) + "/SEGMENT/ITEM0001.DAT")));
    } else {
      // The stills as they were built, kept for the comparison with what vcdxrip rips.
      for (int i = 1; i <= 5; ++i) {
        const std::string item = "/SEGMENT/ITEM000" + std::to_string(i) + ".DAT";
        orv::test::WriteFileBytes(Dir + "/" + c.Tag + "-built" + std::to_string(i), orv::test::ReadFileBytes(work + item));
      }
      const auto w = orv::test::RunCommand({ORV_DWTOOL, "write", project, "--to", "E"}, 600);
      ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
    }
    const std::string info = ReadDisc(std::string("album-") + c.Tag);
    EXPECT_TRUE(Has(info, "^VCD 2\\.0 detected$")) << info;
    EXPECT_FALSE(Has(info, "WARN")) << info;
    EXPECT_TRUE(Has(info, "^ album id: `Holiday'")) << info;
    // Three photos, the main menu and one album page.
    EXPECT_TRUE(Has(info, "^ number of segments: 5$")) << info;
    EXPECT_TRUE(Has(info, "^ SEGMENT\\[0004\\]: track# 0, LSN +2100 \\(MSF 00:30:00\\), 150 sectors$")) << info;
    EXPECT_TRUE(Has(info, std::string("video: ") + c.Type)) << info;
    EXPECT_TRUE(Has(info, "\\[LSN +1500\\] .* ITEM0001\\.DAT;1")) << info;
    EXPECT_TRUE(Has(info, "I01_0002\\.PNG;1")) << info;
    EXPECT_TRUE(Has(info, "INDEX\\.HTM;1")) << info;
    // The main menu selects the album page, which selects the three photos' play lists.
    EXPECT_TRUE(Has(info, "PSD\\[00\\] \\(LID\\[1\\] @0x0000\\): selection list descriptor")) << info;
    EXPECT_TRUE(Has(info, "play-item: SEGMENT\\[3\\] \\(0x03eb\\)")) << info;
    EXPECT_TRUE(Has(info, "Flags: 0x00 \\| NOS: 3 \\| BSN: 1 \\| LID: 2")) << info;
    EXPECT_TRUE(Has(info, "play list descriptor\\n  NOI: 1 \\| LID#: 5 .*\\n  prev: LID\\[4\\] @0x0009 \\| next: LID\\[2\\] @0x0003")) << info;
    const std::string dir = Dir + "/album-" + c.Tag;
    for (int i = 1; i <= 5; ++i) {
      const std::string still = dir + "/item000" + std::to_string(i) + ".mpg";
      const auto probe = orv::test::RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", still});
      EXPECT_EQ(probe.out, std::string("mpeg1video,") + c.Size + ",1\n") << still << probe.err;
      // Each segment play item covers its whole still.
      orv::test::ExpectRippedStill(dir, i, Dir + "/" + c.Tag + "-built" + std::to_string(i));
    }
    // The name given to rmcmd new is the disc's title as well.
    if (!c.Ntsc) {
      EXPECT_NE(orv::test::ReadFileBytes(work + "/HTML/INDEX.HTM").find("<title>Holiday</title>"), std::string::npos);
    }
    if (!c.Ntsc && !orv::test::FindTool("xmllint").empty()) {
      const auto x = orv::test::RunCommand({"sh", "-c", "xmllint --html --noout '" + work + "'/HTML/*.HTM"});
      EXPECT_EQ(x.exitCode, 0) << x.err;
      const std::string index = orv::test::ReadFileBytes(work + "/HTML/INDEX.HTM");
      EXPECT_NE(index.find("Tom&lt;b&gt;&amp;Jerry</a>"), std::string::npos) << index;
    }
  }
}

}  // namespace
