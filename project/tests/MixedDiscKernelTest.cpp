// Discs of data and audio written track-at-once by `dwtool write`: a mixed-mode CD (data track,
// then audio tracks) and a CD-Extra (an audio session, then a data session). cdrdao and cd-info
// find the audio tracks; the Linux kernel (one qemu boot per disc) mounts the data track where a
// drive reads it and reads every file.
#include "TestHelpers.h"
#include "WrittenDiscSupport.h"
#include "platform/vdrive/VDrive.h"

using namespace writtendisc;

namespace {

void MakeWave(const std::string& file, const char* seconds, const char* sweep) {
  auto r = Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", seconds, "sine", sweep});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

void ExpectAudioTracks(const std::string& dir, const std::string& cue, const std::vector<std::string>& lines) {
  auto toc = Exec({"env", "-C", dir, "cdrdao", "show-toc", cue});
  EXPECT_EQ(toc.exitCode, 0) << toc.out << toc.err;
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/" + cue});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  for (const std::string& line : lines) EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
}

TEST(MixedDiscKernel, MixedModeAndCdExtraDiscsShowTheirAudioAndMountTheirData) {
  ORV_REQUIRE_TOOL("qemu-system-x86_64");
  ORV_REQUIRE_TOOL("busybox");
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  if (KernelCheck().empty()) {
    if (orv::test::UnderCI()) FAIL() << "kernel-mount-check not found (set ORV_KERNEL_MOUNT_CHECK)";
    GTEST_SKIP() << "kernel-mount-check not found (set ORV_KERNEL_MOUNT_CHECK)";
  }
  const std::string dir = orv::test::MakeTempDir("mixed");
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/one.wav", "5", "200-900"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/two.wav", "4.5", "900-300"));

  // Mixed mode: the data track first, the audio behind it, one session.
  {
    const auto files = MakeTree(dir + "/mixed", 11);
    auto r = Exec({Tool("dwtool"), "new", dir + "/mixed.vcd", "--data", dir + "/mixed", "--label", "MIXED",
                   "--fs", "iso2,joliet", "--audio", dir + "/one.wav", "--audio", dir + "/two.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/mixed.vcd", {"--method", "tao"}));
    r = Exec({Tool("vdrive"), "export", "E", dir + "/mixed-disc.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectAudioTracks(dir, "mixed-disc.cue", {"  1: 00:02:00  000000 data", " audio"});
    auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/mixed-disc.cue"});
    EXPECT_NE(info.out.find("  2: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  3: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("label `MIXED"), std::string::npos) << info.out;
    orv::test::WriteFileBytes(dir + "/mixed.iso", UserData(orv::test::ReadFileBytes(dir + "/mixed-disc.bin")));
    ExpectKernelReads("mixed mode", dir + "/mixed.iso", "iso9660", "", files, dir);
  }

  // CD-Extra: an audio session left open for more, then a data session.
  {
    const auto files = MakeTree(dir + "/extra", 12);
    auto r = Exec({Tool("dwtool"), "new", dir + "/audio.vcd", "--audio", dir + "/one.wav", "--audio",
                   dir + "/two.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = Exec({Tool("dwtool"), "new", dir + "/extra.vcd", "--data", dir + "/extra", "--label", "EXTRA", "--fs",
              "iso2,joliet", "--cd-extra"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/audio.vcd", {"--method", "tao", "--close", "session"}));
    r = Exec({Tool("vdrive"), "export", "E", dir + "/extra-s1.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectAudioTracks(dir, "extra-s1.cue", {"  1: 00:02:00  000000 audio", "  2: "});
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/extra.vcd", {"--method", "tao"}));
    r = Exec({Tool("vdrive"), "export", "E", dir + "/extra.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::int32_t start = 0;
    ASSERT_NO_FATAL_FAILURE(SecondSessionStart(start));
    // The data session of a CD-Extra is CD-ROM XA: Mode 2 Form 1 sectors, disc type 0x20.
    {
      const auto set = orv::vdrive::DriveSet::Open();
      const auto sessions = set->FindDrive("E")->Sessions();
      ASSERT_EQ(sessions.size(), 2u);
      EXPECT_NE(sessions[0].discType, 0x20);
      EXPECT_EQ(sessions[1].discType, 0x20);
    }
    const std::string s2cue = orv::test::ReadFileBytes(dir + "/extra-s2.cue");
    EXPECT_NE(s2cue.find("MODE2/2352"), std::string::npos) << s2cue;
    auto xa = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/extra-s2.cue"});
    EXPECT_EQ(xa.exitCode, 0) << xa.err;
    EXPECT_NE(xa.out.find("  1: 00:02:00  000000 XA"), std::string::npos) << xa.out;
    EXPECT_NE(xa.out.find("label `EXTRA"), std::string::npos) << xa.out;
    // The disc as a drive reads it: nothing readable as data in the audio session, the data
    // session at its own address.
    orv::test::WriteFileBytes(dir + "/extra.iso", TwoSessionImage("", start, dir + "/extra-s2.bin"));
    ExpectKernelReads("CD-Extra", dir + "/extra.iso", "iso9660", "sbsector=" + std::to_string(start), files, dir);
  }
}

}  // namespace
