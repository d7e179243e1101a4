// `rmcmd probe`: what the decoding source reports of a video file, and its refusals.
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

// Fixture for running the real `rmcmd probe` on clips that ffmpeg generates, so the expected
// numbers follow from the known inputs below.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("ffmpeg");
    Dir = orv::test::MakeTempDir("probe");
  }

  // Encodes one second of test picture and tone into Dir and returns the path. A failed ffmpeg run
  // marks the test failed, but the path still comes back and the test goes on, since gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  std::string Make(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
                                  "testsrc=size=352x288:rate=25:duration=1", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=1"};
    // ffmpeg applies options to the next file named, so the caller's codec and format options must
    // stand after both inputs and before the output.
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Dir + "/" + name);
    const auto r = RunCommand(argv, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Dir + "/" + name;
  }

  std::string Dir;
};

TEST_F(Probe, ReportsStreamsFramesAndRate) {
  const std::string avi = Make("clip.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  auto r = RunCommand({ORV_RMCMD, "probe", avi});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("streams: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  0: video id 0x0 mpeg4 352x288 (decoded)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1: audio id 0x1 pcm_s16le 48000 Hz 1 ch (decoded)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame rate: 25/1\n"), std::string::npos) << r.out;
  // One second in units of 100 ns, shared among the frames: 10000000 / 25 = 400000.
  EXPECT_NE(r.out.find("time per frame: 400000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames: 25\n"), std::string::npos) << r.out;
  // The decoded format, not the stream's: the 48000 Hz mono tone is reported as 44100 Hz stereo,
  // so its one second counts 44100 samples.
  EXPECT_NE(r.out.find("audio: 44100 Hz 16-bit stereo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("audio samples: 44100\n"), std::string::npos) << r.out;

  // A VOB: navigation, video, and its first audio stream as entry 2.
  const std::string vob = Make("clip.vob", {"-target", "pal-dvd", "-f", "dvd"});
  r = RunCommand({ORV_RMCMD, "probe", vob});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  0: navigation id 0x1bf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1: video id 0x1e0 mpeg2video 720x576 (decoded)\n"), std::string::npos) << r.out;
  // No line end here, so the channel count and what follows stay unchecked.
  EXPECT_NE(r.out.find("  2: audio id 0x80 ac3 48000 Hz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames: 25\n"), std::string::npos) << r.out;
}

TEST_F(Probe, RefusesWhatItCannotReadWithTheReason) {
  const std::string missing = Dir + "/missing.avi";
  auto r = RunCommand({ORV_RMCMD, "probe", missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rmcmd probe: " + missing + ": cannot open the file: No such file or directory\n");

  // A readable file with sound alone gets past opening and is refused for its missing video.
  const std::string wav = Dir + "/tone.wav";
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", wav}).exitCode, 0);
  r = RunCommand({ORV_RMCMD, "probe", wav});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "rmcmd probe: " + wav + ": no video stream: Stream not found\n");

  r = RunCommand({ORV_RMCMD, "probe"});
  // A missing argument exits with 2 and shows the usage; a file that cannot be probed exits with
  // 1.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("rmcmd probe FILE"), std::string::npos);
}

}  // namespace
