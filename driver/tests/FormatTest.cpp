// Formatting blank media in virtual drives by volume class: the new volume read by udfinfo, by a
// mount through the front with a tree copied in, and by the kernel; the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

struct Case {
  const char* kind;
  uint16_t volumeClass;
  uint16_t revision;
  const char* udfrev;   // as udfinfo prints it
  bool sparing;
};
const Case kCases[] = {
    {"dvd-ram", 0, 0x0102, "1.02", false}, {"dvd-ram", 0, 0x0150, "1.50", false},
    {"dvd-ram", 0, 0x0201, "2.01", false}, {"cd-rw", 3, 0x0102, "1.02", false},
    {"cd-rw", 3, 0x0150, "1.50", true},    {"cd-rw", 3, 0x0200, "2.00", true},
    {"cd-rw", 3, 0x0201, "2.01", true},
};

std::shared_ptr<vdrive::Drive> BlankDrive(const char* kind, int32_t capacity) {
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive("T");
  if (!d) d = set->AddDrive("T", vdrive::DriveType::Recorder);
  d->RemoveMedium();
  d->InsertBlank(*vdrive::MediumKindFromName(kind), capacity);
  return d;
}

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowWrites(); }
  void TearDown() override { RestoreSettings(); }

  // Formats a blank medium, copies a small tree in through the front and dismounts; returns the
  // files written (path → bytes) and leaves the medium exported as `image`.
  std::map<std::string, std::string> FormatAndFill(const Case& c, const std::string& image) {
    auto d = BlankDrive(c.kind, 40000);
    std::map<std::string, std::string> files = {
        {"/a.txt", RandomBytes(5000, 1)}, {"/sub/b.bin", RandomBytes(140000, 2)}, {"/sub/empty", ""}};
    Volume v(d, 'T');
    EXPECT_EQ(FormatVolume(v, c.volumeClass, c.revision, "Fresh disc"), nt::STATUS_SUCCESS);
    VolumeReport rep;
    EXPECT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
    EXPECT_EQ(rep.volumeClass, c.volumeClass);
    EXPECT_EQ(rep.udfRevision, c.revision);
    EXPECT_EQ(rep.label, "Fresh disc");
    EXPECT_EQ(rep.files, 0u);
    EXPECT_TRUE(v.Writable());
    EXPECT_TRUE(AddFolder(v, "/", "sub"));
    for (const auto& [path, bytes] : files) {
      const size_t slash = path.rfind('/');
      EXPECT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1))) << path;
      EXPECT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS) << path;
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    ExportMedium(*d, image);
    return files;
  }
};

// Every class and revision: udfinfo reads the empty volume without a warning, with the revision
// asked for, the sparing table or the space bitmap, and the volume mounts writable.
TEST_F(FormatTest, EachClassAndRevisionFormatsAVolumeUdfinfoReadsWithoutWarnings) {
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.udfrev);
    auto d = BlankDrive(c.kind, 30000);
    {
      Volume v(d, 'T');
      ASSERT_EQ(FormatVolume(v, c.volumeClass, c.revision, "Fresh disc"), nt::STATUS_SUCCESS);
    }
    const std::string img = dir + "/empty.udf";
    ExportMedium(*d, img);
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values["udfrev"], c.udfrev);
    EXPECT_EQ(info.values["label"], "Fresh disc");
    EXPECT_EQ(info.values["appid"], "*ORV UDF Application");
    // The volume set: 16 lower-case hexadecimal digits (the set's own, then the serial), then
    // the words.
    const std::string vsid = info.values["fullvsid"];
    EXPECT_EQ(vsid.size(), 16 + std::string(" ORV Quillmark (UDF FileSystem)").size()) << vsid;
    EXPECT_EQ(vsid.substr(16), " ORV Quillmark (UDF FileSystem)") << vsid;
    EXPECT_EQ(vsid.substr(0, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << vsid;
    EXPECT_EQ(info.values["integrity"], "closed");
    EXPECT_EQ(info.values["numfiles"], "0");
    EXPECT_EQ(info.values["numdirs"], "1");
    EXPECT_EQ(info.values["accesstype"], c.volumeClass == 0 ? "overwritable" : "rewritable");
    // Free: the partition less its file set, terminator, space bitmap and root entry.
    const uint32_t blocks = std::stoul(info.values["blocks"]);
    const uint32_t used = std::stoul(info.values["usedblocks"]), free = std::stoul(info.values["freeblocks"]);
    EXPECT_GT(free, blocks * 9 / 10);
    EXPECT_LT(used, 8u);
    // The layout lines: the sparing tables, and the space bitmap of the partition.
    const std::string layout = orv::test::RunCommand({orv::test::FindTool("udfinfo"), img}).out;
    EXPECT_EQ(layout.find("type=STABLE") != std::string::npos, c.sparing) << layout;
  }
}

// A format that reads its partition back (the control centre's check) keeps a packet that does not
// read out of the free space instead of failing: the bitmap marks its blocks used, the
// non-allocatable space file names them and the integrity counts them, udfinfo reads the volume
// without a warning, and the volume is served.
TEST_F(FormatTest, AnUnreadablePacketIsKeptOutOfTheFreeSpaceOfASparableVolume) {
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  uint32_t freeBlocks[2] = {};
  for (const bool defect : {false, true}) {
    SCOPED_TRACE(defect ? "a packet that does not read" : "every packet reads");
    auto d = BlankDrive("cd-rw", 30000);
    d->ClearFaults();
    if (defect) d->AddFault(vdrive::Fault{vdrive::FaultKind::ReadError, 4992, {}, 32});
    FormatOptions options;
    options.checkPackets = true;
    {
      Volume v(d, 'T');
      ASSERT_EQ(FormatVolume(v, 3, 0x0201, "Checked", options), nt::STATUS_SUCCESS);
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_TRUE(v.Writable());
    }
    d->ClearFaults();
    const std::string img = dir + "/checked.udf";
    ExportMedium(*d, img);
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.warnings, "");
    freeBlocks[defect] = static_cast<uint32_t>(std::stoul(info.values["freeblocks"]));
  }
  // The packet, and the entries of the system stream folder and of the file naming it.
  EXPECT_EQ(freeBlocks[0] - freeBlocks[1], 34u);
}

TEST_F(FormatTest, ATreeCopiedIntoAFreshVolumeReadsBackAfterRemount) {
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  for (const Case& c : {kCases[2], kCases[6]}) {
    SCOPED_TRACE(c.kind);
    const std::string img = dir + "/filled.udf";
    const auto files = FormatAndFill(c, img);
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values["numfiles"], "3");
    EXPECT_EQ(info.values["numdirs"], "2");
    // A new mount of the drive reads every file back.
    auto d = vdrive::DriveSet::Open()->FindDrive("T");
    Volume v(d, 'T');
    for (const auto& [path, bytes] : files) {
      Volume::Handle* h = nullptr;
      ASSERT_EQ(v.Open(path, Volume::Want::File, &h), nt::STATUS_SUCCESS) << path;
      std::string got(bytes.size() + 10, '\0');
      uint32_t n = 0;
      EXPECT_EQ(v.Read(h, 0, static_cast<uint32_t>(got.size()), reinterpret_cast<uint8_t*>(got.data()), &n),
                nt::STATUS_SUCCESS);
      got.resize(n);
      EXPECT_TRUE(got == bytes) << path;
      v.Close(h);
    }
  }
}

TEST_F(FormatTest, TheKernelReadsEveryFileOfFreshVolumes) {
  const std::string dir = orv::test::MakeTempDir();
  for (const Case& c : {kCases[2], kCases[4], kCases[6]}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.udfrev);
    const std::string img = dir + "/kernel.udf";
    ExpectKernelReads(img, FormatAndFill(c, img));
  }
}

TEST_F(FormatTest, RefusalsLeaveTheMediumAsItWas) {
  auto d = BlankDrive("dvd-ram", 20000);
  Volume v(d, 'T');
  // Revisions the class does not take; write-once refuses 1.02.
  EXPECT_EQ(FormatVolume(v, 0, 0x0103, "x"), UDF_BAD_REVISION);
  EXPECT_EQ(FormatVolume(v, 2, 0x0102, "x"), UDF_BAD_REVISION);
  EXPECT_EQ(FormatVolume(v, 1, 0x0201, "x"), nt::STATUS_INVALID_PARAMETER);
  // A medium takes the layout of its own class only.
  EXPECT_EQ(FormatVolume(v, 2, 0x0201, "x"), nt::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(FormatVolume(v, 3, 0x0201, "x"), nt::STATUS_INVALID_PARAMETER);
  // A handle open on the mounted volume keeps it from being formatted again.
  ASSERT_EQ(FormatVolume(v, 0, 0x0201, "first"), nt::STATUS_SUCCESS);
  ASSERT_TRUE(AddFile(v, "/", "kept.txt"));
  ASSERT_EQ(WriteWhole(v, "/kept.txt", "still here", 4096, false), nt::STATUS_SUCCESS);
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/kept.txt", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  EXPECT_EQ(FormatVolume(v, 0, 0x0150, "second"), nt::STATUS_SHARING_VIOLATION);
  v.Close(h);
  VolumeReport rep;
  ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
  EXPECT_EQ(rep.label, "first");
  EXPECT_EQ(rep.udfRevision, 0x0201);
  // Without handles the format goes ahead: the old tree is gone.
  EXPECT_EQ(FormatVolume(v, 0, 0x0150, "second"), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
  EXPECT_EQ(rep.label, "second");
  EXPECT_EQ(rep.udfRevision, 0x0150);
  NodeInformation ni;
  EXPECT_EQ(v.Stat("/kept.txt", &ni), nt::STATUS_OBJECT_NAME_NOT_FOUND);
}

// A disc taken out and a fresh one put in while the first one's volume was mounted, and looked at
// while the tray was empty (the volume is given up): the format of the fresh disc goes ahead at
// once. The drive's notice of the change and the verify it left for the volume given up belong to
// no volume any more; the format works on the medium it probed.
TEST_F(FormatTest, AFreshDiscPutInAfterAnotherIsFormattedAtOnce) {
  for (const Case& c : {Case{"dvd+rw", 0, 0x0201, "2.01", false}, Case{"dvd-ram", 0, 0x0201, "2.01", false},
                        Case{"cd-rw", 3, 0x0201, "2.01", true}}) {
    SCOPED_TRACE(c.kind);
    auto d = BlankDrive(c.kind, 40000);
    Volume v(d, 'T');
    ASSERT_EQ(FormatVolume(v, c.volumeClass, c.revision, "First"), nt::STATUS_SUCCESS);
    VolumeReport rep;
    ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
    d->RemoveMedium();
    EXPECT_NE(v.Describe(&rep), nt::STATUS_SUCCESS);
    d->LoadTray();
    d->InsertBlank(*vdrive::MediumKindFromName(c.kind), 40000);
    EXPECT_EQ(FormatVolume(v, c.volumeClass, c.revision, "Second"), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
    EXPECT_EQ(rep.label, "Second");
    EXPECT_EQ(rep.volumeClass, c.volumeClass);
  }
}

// The command a user types: the format, its report, and a refusal with its reason.
TEST_F(FormatTest, QmcmdFormatsTheMediumOfAVirtualDrive) {
  BlankDrive("dvd-ram", 20000);
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  auto r = orv::test::RunCommand({qmcmd, "format", "T", "--class", "0", "--udf", "2.00", "--label", "From cli"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("formatted: UDF2.00, label \"From cli\""), std::string::npos) << r.out;
  r = orv::test::RunCommand({qmcmd, "probe", "T"});
  EXPECT_NE(r.out.find("revision: 2.00"), std::string::npos) << r.out;
  r = orv::test::RunCommand({qmcmd, "format", "T", "--class", "2", "--udf", "1.02"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("write-once volumes take UDF 1.50, 2.00 or 2.01"), std::string::npos) << r.err;
  r = orv::test::RunCommand({qmcmd, "format", "T", "--class", "0", "--udf", "3.00"});
  EXPECT_EQ(r.exitCode, 2);
  // A drive another program holds is left alone.
  auto d = vdrive::DriveSet::Open()->FindDrive("T");
  d->Reserve();
  r = orv::test::RunCommand({qmcmd, "format", "T", "--class", "0", "--udf", "2.01"});
  d->Release();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
  r = orv::test::RunCommand({qmcmd, "probe", "T"});
  EXPECT_NE(r.out.find("revision: 2.00"), std::string::npos) << r.out;
}

// What `qmcmd format --class 0` makes on a DVD-RAM, empty and with files, in every revision it
// takes: 7z opens and tests it without an error or a warning (it looks for the anchor 256 blocks
// before the last block, as udfinfo lists it), and extracts every file whole. A volume laid
// before that anchor was written (anchors at 256 and at the last block only) still mounts.
TEST_F(FormatTest, SevenZipOpensEveryDvdRamVolumeQmcmdFormats) {
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  const std::string sevenZip = orv::test::FindTool("7z");
  const std::map<std::string, std::string> files = {{"a.txt", RandomBytes(5000, 1)}, {"sub/b.bin", RandomBytes(140000, 2)}};
  for (const char* revision : {"1.02", "1.50", "2.00", "2.01"}) {
    for (const bool filled : {false, true}) {
      SCOPED_TRACE(std::string(revision) + (filled ? " with files" : " empty"));
      auto d = BlankDrive("dvd-ram", 40000);
      auto r = orv::test::RunCommand({qmcmd, "format", "T", "--class", "0", "--udf", revision});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      if (filled) {
        Volume v(d, 'T');
        ASSERT_TRUE(AddFolder(v, "/", "sub"));
        for (const auto& [path, bytes] : files) {
          const size_t slash = path.rfind('/');
          const std::string folder = slash == std::string::npos ? "/" : "/" + path.substr(0, slash);
          ASSERT_TRUE(AddFile(v, folder, path.substr(slash + 1))) << path;
          ASSERT_EQ(WriteWhole(v, "/" + path, bytes, 65536, false), nt::STATUS_SUCCESS) << path;
        }
        ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
      }
      const std::string img = dir + "/ram.udf";
      ExportMedium(*d, img);
      const uint64_t last = std::filesystem::file_size(img) / 2048 - 1;
      const std::string layout = orv::test::RunCommand({orv::test::FindTool("udfinfo"), img}).out;
      EXPECT_NE(layout.find("start=" + std::to_string(last - 256) + ", blocks=1, type=ANCHOR"), std::string::npos)
          << layout;
      r = orv::test::RunCommand({sevenZip, "t", img});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      if (!filled) continue;
      const std::string out = dir + "/x" + revision;
      r = orv::test::RunCommand({sevenZip, "x", "-y", "-o" + out, img});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(out + "/" + path) == bytes) << path;
      // The same volume without its middle anchor, as earlier formats laid it, mounts and reads.
      {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(2048, '\0');
        f.seekp(static_cast<std::streamoff>((last - 256) * 2048));
        f.write(zeros.data(), zeros.size());
      }
      auto old = DriveWithImage(img, "dvd-ram", 'T');
      Volume v(old, 'T');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      EXPECT_TRUE(v.Writable());
      for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadAll(v, "/" + path) == bytes) << path;
    }
  }
}

// Write-once media: the volume takes a session of its own (a reserved first track, the volume
// 512 blocks after its start), records the revision asked for and mounts again as an empty
// volume with a virtual allocation table.
TEST_F(FormatTest, WriteOnceMediaFormatAVolumeWithAVirtualAllocationTable) {
  for (const char* kind : {"cd-r", "dvd-r"}) {
    for (uint16_t revision : {0x0150, 0x0201}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(revision));
      auto d = BlankDrive(kind, 0);
      const int32_t start = d->GetDiscInformation().nextWritableAddress;
      Volume v(d, 'T');
      ASSERT_EQ(FormatVolume(v, 2, static_cast<uint16_t>(revision), "Write once"), nt::STATUS_SUCCESS);
      const auto tracks = d->Tracks();
      ASSERT_EQ(tracks.size(), 2u);
      EXPECT_EQ(tracks[0].state, vdrive::TrackState::Reserved);
      EXPECT_EQ(tracks[1].start, start + 512);
      EXPECT_EQ(tracks[1].state, vdrive::TrackState::Open);
      VolumeReport rep;
      ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
      EXPECT_EQ(rep.volumeClass, 2);
      EXPECT_EQ(rep.udfRevision, revision);
      EXPECT_EQ(rep.label, "Write once");
      EXPECT_TRUE(rep.hasVat);
      EXPECT_EQ(rep.files, 0u);
      EXPECT_TRUE(ListTree(v).empty());
      // A disc that already carries a volume in its open session is not formatted over it, and
      // the refusal says that the session holds a volume.
      EXPECT_EQ(FormatVolume(v, 2, 0x0201, "again"), UDF_SESSION_HOLDS_VOLUME);
    }
  }
}

// Files and folders written on a write-once volume: every block goes to the next writable
// address, entries are remapped through the allocation table, and a fresh mount reads the tree.
TEST_F(FormatTest, AWriteOnceVolumeTakesATreeAndReadsItBackAfterRemount) {
  for (const char* kind : {"cd-r", "dvd-r"}) {
    SCOPED_TRACE(kind);
    auto d = BlankDrive(kind, 0);
    const std::map<std::string, std::string> files = {{"/a.txt", RandomBytes(5000, 1)},
                                                      {"/sub/b.bin", RandomBytes(140000, 2)},
                                                      {"/sub/empty", ""},
                                                      {"/sub/deeper/c.txt", RandomBytes(2048, 3)}};
    {
      Volume v(d, 'T');
      ASSERT_EQ(FormatVolume(v, 2, 0x0201, "Once"), nt::STATUS_SUCCESS);
      VolumeReport r0;
      ASSERT_EQ(v.Describe(&r0), nt::STATUS_SUCCESS);
      EXPECT_TRUE(v.Writable());
      EXPECT_TRUE(AddFolder(v, "/", "sub"));
      EXPECT_TRUE(AddFolder(v, "/sub", "deeper"));
      for (const auto& [path, bytes] : files) {
        const size_t slash = path.rfind('/');
        EXPECT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1))) << path;
        EXPECT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS) << path;
      }
      // Overwriting part of a file puts the new blocks at the end of the track.
      EXPECT_EQ(WriteWhole(v, "/a.txt", std::string(5000, 'z'), 65536, false), nt::STATUS_SUCCESS);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    Volume again(d, 'T');
    VolumeReport rep;
    ASSERT_EQ(again.Describe(&rep), nt::STATUS_SUCCESS);
    EXPECT_TRUE(rep.hasVat);
    EXPECT_EQ(rep.label, "Once");
    for (const auto& [path, bytes] : files)
      EXPECT_EQ(ReadAll(again, path), path == "/a.txt" ? std::string(5000, 'z') : bytes) << path;
    const std::vector<std::string> tree = ListTree(again);
    EXPECT_EQ(tree.size(), 6u);
  }
}

TEST(FormatRevisionTest, RevisionTextsParse) {
  EXPECT_EQ(ParseUdfRevision("1.02"), 0x0102);
  EXPECT_EQ(ParseUdfRevision("1.50"), 0x0150);
  EXPECT_EQ(ParseUdfRevision("2.00"), 0x0200);
  EXPECT_EQ(ParseUdfRevision("2.01"), 0x0201);
  EXPECT_EQ(ParseUdfRevision("2.50"), 0);
  EXPECT_EQ(ParseUdfRevision(""), 0);
}

}  // namespace
}  // namespace orv::driver::test
