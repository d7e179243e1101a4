// Closing the session of a rewritable volume made by mkudffs and filled through the front: the
// ISO 9660 and Joliet bridge is read by isoinfo, xorriso and the kernel's iso9660 driver with the
// same contents as the UDF side, which udfinfo and the kernel's udf driver still read. The first
// change afterwards gives the recognition sequence and the bridge's blocks back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/udf/Bridge.h"
#include "driver/core/Driver.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowWrites(); }
  void TearDown() override { RestoreSettings(); }
};

// The close as the control interface asks for it: no handle of its own.
nt::NTSTATUS CloseSession(Volume& v) {
  VCB& vcb = VcbOf(v);
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT;
  ctx.vcb = &vcb;
  return CloseSessionOfVolume(&ctx, vcb);
}

std::string Block(const std::string& image, uint32_t b) {
  return orv::test::ReadFileBytes(image).substr(static_cast<size_t>(b) * 2048, 2048);
}

// Fills a volume: sizes around the block, nested folders, a long name, a folder of many entries
// and two files written in turns, so that each has several extents.
std::map<std::string, std::string> Fill(Volume& v) {
  std::map<std::string, std::string> expected;
  EXPECT_TRUE(AddFolder(v, "/", "sub"));
  EXPECT_TRUE(AddFolder(v, "/sub", "deeper"));
  EXPECT_TRUE(AddFolder(v, "/", "many"));
  std::vector<std::pair<std::string, size_t>> files = {
      {"/empty.bin", 0}, {"/a2047.bin", 2047}, {"/a2049.bin", 2049}, {"/sub/inner.txt", 5000},
      {"/sub/deeper/odd.dat", 70001}, {"/A name longer than sixty-four characters, which Joliet keeps cut.txt", 3000}};
  for (int i = 0; i < 30; ++i) files.push_back({"/many/entry number " + std::to_string(i) + " of the folder.dat", 100u + i});
  unsigned seed = 1;
  for (const auto& [path, size] : files) {
    const size_t slash = path.rfind('/');
    EXPECT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1))) << path;
    expected[path] = RandomBytes(size, seed++);
    EXPECT_EQ(WriteWhole(v, path, expected[path], 65536, false), nt::STATUS_SUCCESS) << path;
  }
  EXPECT_TRUE(AddFile(v, "/", "x.bin"));
  EXPECT_TRUE(AddFile(v, "/", "y.bin"));
  expected["/x.bin"] = expected["/y.bin"] = "";
  for (unsigned i = 0; i < 4; ++i)
    for (const char* p : {"/x.bin", "/y.bin"}) {
      const std::string piece = RandomBytes(65536, 100 + i * 2 + (p[1] == 'x'));
      EXPECT_EQ(WriteAt(v, p, expected[p].size(), piece, true), nt::STATUS_SUCCESS);
      expected[p] += piece;
    }
  return expected;
}

// What the Joliet side holds, file by file, as isoinfo extracts it (isoinfo finds names of
// 8-bit text only; the others are the kernel's to read).
void ExpectIsoinfoReads(const std::string& image, const std::map<std::string, std::string>& expected) {
  for (const auto& [path, bytes] : expected) {
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
    auto r = RunCommand({FindTool("isoinfo"), "-J", "-i", image, "-x", path});
    EXPECT_EQ(r.exitCode, 0) << path << r.err;
    EXPECT_TRUE(r.out == bytes) << path << ": " << r.out.size() << " bytes, want " << bytes.size();
  }
}

TEST_F(BridgeTest, AClosedRewritableSessionReadsTheSameThroughIso9660JolietAndUdf) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "dvdram", 30000, "BRIDGED");
  auto d = DriveWithImage(img, "dvd-ram", 'W');
  std::map<std::string, std::string> expected;
  uint32_t freeBefore = 0;
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    expected = Fill(v);
    const DIR_NODE* x = nullptr;
    for (const auto& c : VcbOf(v).root->children)
      if (c->name == u"x.bin") x = c.get();
    ASSERT_NE(x, nullptr);
    EXPECT_GT(x->extents.size(), 2u);
    ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
    const std::string before = dir + "/before.udf";
    ExportMedium(*d, before);
    freeBefore = std::stoul(UdfinfoOf(before).values.at("freeblocks"));
    TakeMessages();
    ASSERT_EQ(CloseSession(v), nt::STATUS_SUCCESS);
    const auto messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, MSG_FINALIZE_END);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  const std::string out = dir + "/closed.udf";
  ExportMedium(*d, out);

  auto info = RunCommand({FindTool("isoinfo"), "-d", "-i", out});
  EXPECT_NE(info.out.find("System id: CD-RTOS CD-BRIDGE"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Volume id: BRIDGED"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Joliet with UCS level 1"), std::string::npos) << info.out;
  auto list = RunCommand({FindTool("isoinfo"), "-l", "-J", "-i", out});
  for (const auto& [path, bytes] : expected) {
    const std::string name = path.substr(path.rfind('/') + 1).substr(0, 64);
    EXPECT_NE(list.out.find(name), std::string::npos) << name;
  }
  auto xls = RunCommand({FindTool("xorriso"), "-indev", out, "-find", "/", "-type", "f"});
  EXPECT_EQ(xls.exitCode, 0) << xls.err;
  for (const auto& [path, bytes] : expected)
    EXPECT_NE(xls.out.find("'" + path.substr(0, path.rfind('/') + 1) + path.substr(path.rfind('/') + 1).substr(0, 64) + "'"),
              std::string::npos)
        << path << "\n" << xls.out;
  std::map<std::string, std::string> viaJoliet;
  for (const auto& [path, bytes] : expected)
    if (path.find("sixty-four") == std::string::npos) viaJoliet[path] = bytes;
  ExpectIsoinfoReads(out, viaJoliet);

  // The UDF side: the bridge's blocks are taken from the bitmap, nothing else changed.
  const UdfinfoResult udf = UdfinfoOf(out);
  EXPECT_EQ(udf.warnings, "");
  EXPECT_EQ(udf.values.at("integrity"), "closed");
  const uint32_t freeClosed = std::stoul(udf.values.at("freeblocks"));
  EXPECT_LT(freeClosed, freeBefore);
  EXPECT_GT(freeClosed + 40, freeBefore);
  // The kernel reads every file both ways (Joliet keeps the long name cut to 64 characters).
  std::map<std::string, std::string> viaIso;
  for (const auto& [path, bytes] : expected)
    viaIso[path.substr(0, path.rfind('/') + 1) + path.substr(path.rfind('/') + 1).substr(0, 64)] = bytes;
  ExpectKernelReads(out, viaIso, {}, "iso9660");
  ExpectKernelReads(out, expected);

  // The first change after the close: the recognition sequence is back at block 16 and, with the
  // commit, the bridge's blocks are free again.
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_TRUE(AddFile(v, "/", "later.txt"));
    expected["/later.txt"] = RandomBytes(3000, 77);
    ASSERT_EQ(WriteWhole(v, "/later.txt", expected["/later.txt"], 65536, false), nt::STATUS_SUCCESS);
    ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  const std::string changed = dir + "/changed.udf";
  ExportMedium(*d, changed);
  EXPECT_EQ(Block(changed, 16).substr(1, 5), "BEA01");
  EXPECT_EQ(Block(changed, 19), std::string(2048, '\0'));
  EXPECT_EQ(std::stoul(UdfinfoOf(changed).values.at("freeblocks")), freeBefore - 3);
  EXPECT_NE(RunCommand({FindTool("isoinfo"), "-d", "-i", changed}).out.find("CD-RTOS"), 0u);

  // A second close lays a new bridge with the new file.
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_EQ(CloseSession(v), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  const std::string again = dir + "/again.udf";
  ExportMedium(*d, again);
  ExpectIsoinfoReads(again, {{"/later.txt", expected["/later.txt"]}, {"/sub/deeper/odd.dat", expected["/sub/deeper/odd.dat"]}});
  EXPECT_EQ(std::stoul(UdfinfoOf(again).values.at("freeblocks")), freeClosed - 3);
}

// The files of a source tree copied in through the front (folders first, as the name side
// makes them).
std::map<std::string, std::string> CopyIn(Volume& v, const std::string& src) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> expected;
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(src)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries) {
    const std::string rel = "/" + fs::relative(p, src).string();
    const size_t slash = rel.rfind('/');
    const std::string parent = slash == 0 ? "/" : rel.substr(0, slash), name = rel.substr(slash + 1);
    if (fs::is_directory(p)) {
      EXPECT_TRUE(AddFolder(v, parent, name)) << rel;
      continue;
    }
    EXPECT_TRUE(AddFile(v, parent, name)) << rel;
    expected[rel] = orv::test::ReadFileBytes(p.string());
    EXPECT_EQ(WriteWhole(v, rel, expected[rel], 65536, false), nt::STATUS_SUCCESS) << rel;
  }
  return expected;
}

std::vector<std::string> JolietListing(const std::string& image) {
  auto r = RunCommand({FindTool("isoinfo"), "-f", "-J", "-i", image});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// qmcmd closes an image file in place; its Joliet tree lists what our own ISO 9660 and Joliet
// image writer lists for the same source tree, and each file reads back through iso9660.
TEST_F(BridgeTest, QmcmdClosesAnImageWhoseJolietTreeMatchesTheImageWriterOfTheSameSource) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 60);
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 20000, "QMCMD"), "dvd-ram", 'W');
  std::map<std::string, std::string> expected;
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    expected = CopyIn(v, src);
    // The close is refused while a file is open, and nothing is laid down.
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/sub/readme.txt", Volume::Want::File, &h), nt::STATUS_SUCCESS);
    EXPECT_EQ(v.CloseSession(), nt::STATUS_ACCESS_DENIED);
    v.Close(h);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  const std::string img = dir + "/volume.udf";
  ExportMedium(*d, img);
  EXPECT_EQ(Block(img, 16).substr(1, 5), "BEA01");
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  auto r = RunCommand({qmcmd, "close-session", img, "--as", "dvd-ram"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("session closed"), std::string::npos) << r.out;
  auto zr = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/zederu-mkimage", "--fs", "iso2,joliet", "--label", "QMCMD", src,
                        dir + "/reference.iso"});
  ASSERT_EQ(zr.exitCode, 0) << zr.err;
  EXPECT_EQ(JolietListing(img), JolietListing(dir + "/reference.iso"));
  ExpectIsoinfoReads(img, expected);
  ExpectKernelReads(img, expected, {}, "iso9660");
  EXPECT_EQ(UdfinfoOf(img).values.at("integrity"), "closed");

  // What has no session to close is refused with the reason, and the image stays as it was.
  const std::string before = orv::test::ReadFileBytes(img);
  for (const char* kind : {"dvd-rom", "cd-rw"}) {
    auto refused = RunCommand({qmcmd, "close-session", img, "--as", kind});
    EXPECT_EQ(refused.exitCode, 1) << kind << refused.out;
    EXPECT_NE(refused.out.find("the session was not closed"), std::string::npos) << refused.out;
    EXPECT_TRUE(orv::test::ReadFileBytes(img) == before) << kind;
  }
  auto usage = RunCommand({qmcmd, "close-session", img});
  EXPECT_EQ(usage.exitCode, 2);
}

// A bridge larger than the free space: disk full, blocks 16-21 and the bitmap as they were, and
// the listeners still told that the close ended.
TEST_F(BridgeTest, ABridgeLargerThanTheFreeSpaceAnswersDiskFullAndChangesNothing) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 3000), "dvd-ram", 'W');
  const std::string before = dir + "/before.udf", after = dir + "/after.udf";
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    // Every folder takes one UDF block and two bridge blocks.
    for (int i = 0; i < 1100; ++i) ASSERT_TRUE(AddFolder(v, "/", "folder " + std::to_string(i))) << i;
    ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
    ExportMedium(*d, before);
    TakeMessages();
    EXPECT_EQ(v.CloseSession(), nt::STATUS_DISK_FULL);
    const auto messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, MSG_FINALIZE_END);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  ExportMedium(*d, after);
  for (uint32_t b = 16; b < 22; ++b) EXPECT_TRUE(Block(after, b) == Block(before, b)) << b;
  EXPECT_EQ(UdfinfoOf(after).values.at("freeblocks"), UdfinfoOf(before).values.at("freeblocks"));
}

}  // namespace
}  // namespace orv::driver::test
