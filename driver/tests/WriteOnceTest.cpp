// Write-once discs (CD-R, DVD-R) end to end: formatted with a virtual allocation table, a tree
// written, the session closed with its ISO 9660 and Joliet bridge and finalized; then a second
// session on the same disc. The disc is read as its readers meet it: isoinfo, xorriso, udfinfo
// and the kernel's iso9660 and udf drivers.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/udf/Bridge.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

std::shared_ptr<vdrive::Drive> BlankDrive(const char* kind) {
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive("W");
  if (!d) d = set->AddDrive("W", vdrive::DriveType::Recorder);
  d->RemoveMedium();
  d->InsertBlank(*vdrive::MediumKindFromName(kind));
  return d;
}

class WriteOnceTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowWrites(); }
  void TearDown() override { RestoreSettings(); }

  // Formats a session, writes `files` (folders made as needed), closes and finalizes it.
  // Returns the session's start.
  uint32_t WriteSession(std::shared_ptr<vdrive::Drive> d, const std::map<std::string, std::string>& files,
                        const std::string& label) {
    const uint32_t start = static_cast<uint32_t>(d->GetDiscInformation().nextWritableAddress);
    Volume v(d, 'W');
    EXPECT_EQ(FormatVolume(v, 2, 0x0201, label), nt::STATUS_SUCCESS);
    VolumeReport rep;
    EXPECT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
    EXPECT_EQ(rep.sessionStart, start);
    std::set<std::string> made;
    for (const auto& [path, bytes] : files) {
      size_t slash = 0;
      while ((slash = path.find('/', slash + 1)) != std::string::npos) {
        const std::string folder = path.substr(0, slash);
        if (!made.insert(folder).second) continue;
        const size_t up = folder.rfind('/');
        EXPECT_TRUE(AddFolder(v, up == 0 ? "/" : folder.substr(0, up), folder.substr(up + 1))) << folder;
      }
      const size_t last = path.rfind('/');
      EXPECT_TRUE(AddFile(v, last == 0 ? "/" : path.substr(0, last), path.substr(last + 1))) << path;
      EXPECT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS) << path;
    }
    EXPECT_EQ(v.CloseSession(), nt::STATUS_SUCCESS);
    EXPECT_FALSE(v.Writable());
    IRP_CONTEXT ctx;
    ctx.flags = IRPC_WAIT;
    EXPECT_EQ(FinalizeWriteOnceMedium(&ctx, v.LowerDevice()), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    return start;
  }
};

const std::map<std::string, std::string>& FirstTree() {
  static const std::map<std::string, std::string> files = {
      {"/readme.txt", RandomBytes(3000, 11)},  {"/docs/big.bin", RandomBytes(300000, 12)},
      {"/docs/empty.txt", ""},                 {"/docs/deep/exact.bin", RandomBytes(4096, 13)},
      {"/Long file name with spaces.dat", RandomBytes(10000, 14)}};
  return files;
}

TEST_F(WriteOnceTest, AFinalizedDiscReadsAsIsoJolietAndUdfAndASecondSessionFollows) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("udfinfo");
  for (const char* kind : {"cd-r", "dvd-r"}) {
    SCOPED_TRACE(kind);
    auto d = BlankDrive(kind);
    WriteSession(d, FirstTree(), "First");
    vdrive::DiscInformation di = d->GetDiscInformation();
    EXPECT_EQ(di.state, vdrive::DiscState::Appendable);
    EXPECT_EQ(di.sessions, 1);
    const std::string dir = orv::test::MakeTempDir("wo");
    const std::string image = dir + "/one.iso";
    ExportWrittenDisc(*d, image);

    auto info = RunCommand({FindTool("isoinfo"), "-d", "-i", image});
    EXPECT_NE(info.out.find("System id: " + std::string(kBridgeSystemId)), std::string::npos) << info.out;
    auto list = RunCommand({FindTool("isoinfo"), "-l", "-J", "-i", image});
    for (const char* name : {"readme.txt", "big.bin", "exact.bin", "Long file name with spaces.dat"})
      EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
    auto xls = RunCommand({FindTool("xorriso"), "-indev", image, "-find", "/", "-type", "f"});
    EXPECT_NE(xls.out.find("'/docs/deep/exact.bin'"), std::string::npos) << xls.out << xls.err;
    UdfinfoResult u = UdfinfoOf(image);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values["label"], "First") << u.warnings;
    EXPECT_EQ(u.values["udfrev"], "2.01");
    ExpectKernelReads(image, FirstTree(), {}, "udf");
    ExpectKernelReads(image, FirstTree(), {}, "iso9660");

    // A second session: its own volume; the kernel reads it from where it starts.
    const std::map<std::string, std::string> second = {{"/second.txt", RandomBytes(7000, 21)},
                                                       {"/more/data.bin", RandomBytes(70000, 22)}};
    const uint32_t start2 = WriteSession(d, second, "Second");
    di = d->GetDiscInformation();
    EXPECT_EQ(di.sessions, 2);
    const std::string image2 = dir + "/two.iso";
    ExportWrittenDisc(*d, image2);
    // (The kernel's udf driver names a session by its first block with "session=".)
    ExpectKernelReads(image2, second, {}, "udf", "session=" + std::to_string(start2));
    ExpectKernelReads(image2, second, {}, "iso9660", "sbsector=" + std::to_string(start2));
    ExpectKernelReads(image2, FirstTree(), {}, "iso9660");
  }
}

// The drive's next writable address moved on while the volume was idle (here a packet another
// writer ended there): the next update asks the drive where the track goes on and is written
// there, instead of at the address the last commit left, which the drive refuses. Both files
// read back after a remount and, the session closed, through udfinfo and the kernel.
TEST_F(WriteOnceTest, AnUpdateIsWrittenWhereTheDriveGoesOnAfterItsAddressMoved) {
  ORV_REQUIRE_TOOL("udfinfo");
  for (const char* kind : {"cd-r", "dvd-r", "dvd+r"}) {
    SCOPED_TRACE(kind);
    auto d = BlankDrive(kind);
    const std::map<std::string, std::string> files = {{"/first.bin", RandomBytes(50000, 31)},
                                                      {"/second.bin", RandomBytes(60000, 32)}};
    {
      Volume v(d, 'W');
      ASSERT_EQ(FormatVolume(v, 2, 0x0201, "Moved"), nt::STATUS_SUCCESS);
      ASSERT_TRUE(AddFile(v, "/", "first.bin"));
      ASSERT_EQ(WriteWhole(v, "/first.bin", files.at("/first.bin"), 65536, false), nt::STATUS_SUCCESS);
      ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
      const int32_t was = d->Tracks().back().nextWritable;
      d->WritePackets(was, std::vector<uint8_t>(16 * 2048).data(), 16);
      d->SynchronizeCache();
      ASSERT_GE(d->Tracks().back().nextWritable, was + 16);
      ASSERT_TRUE(AddFile(v, "/", "second.bin"));
      EXPECT_EQ(WriteWhole(v, "/second.bin", files.at("/second.bin"), 65536, false), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    {
      Volume v(d, 'W');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadAll(v, path) == bytes) << path;
      EXPECT_EQ(v.CloseSession(), nt::STATUS_SUCCESS);
      IRP_CONTEXT ctx;
      ctx.flags = IRPC_WAIT;
      EXPECT_EQ(FinalizeWriteOnceMedium(&ctx, v.LowerDevice()), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    const std::string image = orv::test::MakeTempDir("wo") + "/moved.img";
    ExportWrittenDisc(*d, image);
    // (A closed session's partition overlaps its bridge: udfinfo says so.)
    const UdfinfoResult u = UdfinfoOf(image);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values.count("numfiles") ? u.values.at("numfiles") : "", "2") << u.warnings;
    ExpectKernelReads(image, files, {}, "udf");
  }
}

}  // namespace
}  // namespace orv::driver::test
