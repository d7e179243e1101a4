// A CD-R that orvqm wrote in packets (`qmcmd format --class 2`: variable packets and a virtual
// allocation table), finalized and not, copied with the default profile by every road `clcmd`
// has: straight to a recorder, through the hard disk and through an image. The link blocks between
// its packets, which no drive reads, are no read errors: each copy is the source sector for sector
// (a link block exported as zeros, copied as zeros), and the UDF volume of every copy holds the
// files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuseDaemon.h"
#include "WriteTestUtil.h"
#include "copier/tests/CopierTestSupport.h"
#include "platform/vdrive/VDrive.h"
#include "tests/support/TestSupport.h"

using namespace writtendisc;
using namespace copiertest;
using orv::driver::test::Daemon;
using orv::driver::test::FuseUsable;

namespace {

namespace fs = std::filesystem;

orv::test::CommandResult Qmcmd(std::vector<std::string> args) {
  args.insert(args.begin(), Tool("qmcmd"));
  return Exec(args, 120);
}

// A file written and flushed to the disc: each flush ends the packet being written, and the next
// one starts behind the link blocks.
void WriteFlushed(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
  EXPECT_EQ(::fsync(fd), 0) << path;
  EXPECT_EQ(::close(fd), 0) << path;
}

// The disc's bins as `vdrive export` writes them, one per session.
std::vector<std::string> ExportedBins(const std::string& letter, const std::string& base) {
  std::vector<std::string> bins;
  auto r = Vdrive({"export", letter, base + ".cue", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (int s = 1; s <= 3; ++s) {
    const std::string stem = s == 1 ? base : base + "-s" + std::to_string(s);
    if (!fs::exists(stem + ".bin")) break;
    bins.push_back(orv::test::ReadFileBytes(stem + ".bin"));
  }
  return bins;
}

class PacketDiscCopy : public ::testing::TestWithParam<bool> {};

TEST_P(PacketDiscCopy, EveryRoadCopiesTheDiscWithItsLinkBlocks) {
  const bool finalize = GetParam();
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(orv::driver::test::WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir("packets");
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  const std::string mnt = dir + "/e";
  fs::create_directories(mnt);
  std::map<std::string, std::string> files;
  {
    Daemon d('E', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    auto r = Qmcmd({"format", "E", "--class", "2", "--udf", "2.01", "--label", "PACKETS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    for (unsigned i = 0; i < 4; ++i) {
      const std::string name = "/f" + std::to_string(i) + ".bin";
      files[name] = std::string(30000 + 70000 * i, static_cast<char>('a' + i)) + name;
      ASSERT_NO_FATAL_FAILURE(WriteFlushed(mnt + name, files[name]));
    }
    if (finalize) {
      r = Qmcmd({"finalize", "E"});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    }
    r = Exec({orv::test::FindTool("fusermount3"), "-u", mnt}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
  }
  // The source has link blocks: a track written in packets that its drive says so.
  {
    const auto set = orv::vdrive::DriveSet::Open();
    bool packets = false;
    for (const auto& t : set->FindDrive("E")->Tracks()) packets = packets || t.packetWritten;
    ASSERT_TRUE(packets) << "the source has no track written in packets";
  }
  const std::vector<std::string> source = ExportedBins("E", dir + "/source");
  ASSERT_FALSE(source.empty());

  for (const char* letter : {"G", "H", "J"}) {
    ASSERT_EQ(Vdrive({"add", letter, "recorder"}).exitCode, 0);
    ASSERT_EQ(Vdrive({"insert", letter, "cd-r"}).exitCode, 0);
  }
  struct Road {
    const char* name;
    const char* letter;
    std::vector<std::string> args;
  };
  std::vector<Road> roads = {
      {"on the fly", "G", {"copy", "E", "--to", "G"}},
      {"through the disk", "H", {"copy", "E", "--to", "H", "--via-disk"}},
      {"through an image", "J", {"copy", dir + "/image.cue", "--to", "J"}},
  };
  if (!finalize) {
    // Not finalized, its reserved first track is not written yet: no copy can read it to its
    // end. Refused before anything is written, saying what copies it; the blanks stay blank.
    const std::string refusal =
        "Track 1 is not written to its end (0 of its 360 sectors): the disc was not finalized. Finalize it with the "
        "program that wrote it, or copy it with the error handling \"Ignore read errors\"";
    auto image = Clcmd({"image", "E", dir + "/refused.cue"});
    EXPECT_NE(image.exitCode, 0) << image.out << image.err;
    EXPECT_TRUE(Contains(image.out + image.err, refusal)) << image.out << image.err;
    EXPECT_FALSE(fs::exists(dir + "/refused.cue"));
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(roads[k].name);
      auto r = Clcmd(roads[k].args);
      EXPECT_NE(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(Contains(r.out + r.err, refusal)) << r.out << r.err;
      EXPECT_TRUE(orv::vdrive::DriveSet::Open()->FindDrive(roads[k].letter)->Tracks().empty()) << "nothing written";
    }
    // The setting it names copies it: the unwritten sectors become sectors of zeros.
    auto r = Clcmd({"profile", "save", "unwritten", "--errors", "ignore"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (Road& road : roads) road.args.insert(road.args.end(), {"--profile", "unwritten"});
  }
  std::vector<std::string> imageArgs = {"image", "E", dir + "/image.cue"};
  if (!finalize) imageArgs.insert(imageArgs.end(), {"--profile", "unwritten"});
  auto image = Clcmd(imageArgs);
  ASSERT_EQ(image.exitCode, 0) << image.out << image.err;
  EXPECT_TRUE(Contains(image.out, "is written in packets: its link blocks at positions")) << image.out;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto r = Clcmd(road.args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, "Error reading")) << r.out << r.err;
    const std::vector<std::string> copy = ExportedBins(road.letter, dir + "/" + road.letter);
    ASSERT_EQ(copy.size(), source.size());
    for (std::size_t s = 0; s < source.size(); ++s) {
      EXPECT_EQ(copy[s].size(), source[s].size()) << "session " << s + 1;
      EXPECT_TRUE(copy[s] == source[s]) << "session " << s + 1 << " differs";
    }
    if (!finalize) continue;
    // The copy's UDF volume as udfinfo finds it from LBA 0: every file counted.
    orv::test::WriteFileBytes(dir + "/copy.iso", UserData(copy[0]));
    auto u = Exec({"udfinfo", dir + "/copy.iso"});
    EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("\nnumfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("label=PACKETS"), std::string::npos) << u.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Clcmd, PacketDiscCopy, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Finalized" : "Open"); });

}  // namespace
