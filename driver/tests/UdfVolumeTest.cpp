// Volumes made by outside tools (genisoimage, mkudffs, zederu-mkimage) on virtual media of every
// kind, read through the driver's front the way the daemon reads them: trees, contents, times,
// names, space, refusals of malformed volumes and a medium change while mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/core/Driver.h"
#include "driver/records/Records.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/registry/Registry.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/vdrive/PlainImage.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;

std::string Genisoimage(const std::string& dir, const std::string& src, const std::string& name = "g.iso") {
  const std::string img = dir + "/" + name;
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-V", "GENISO", "-o", img, src});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return img;
}

// The volume set identifier of an image's first primary volume descriptor.
std::string VolumeSetIdentifier(const std::string& img) {
  ImageBytes bytes{ReadFileBytes(img)};
  const int64_t pvd = bytes.Find(TAG_PVD);
  EXPECT_GE(pvd, 0) << img;
  return pvd < 0 ? std::string() : std::string(reinterpret_cast<char*>(bytes.Block(static_cast<uint32_t>(pvd))) + 72, 128);
}

// An image of `src` that no drive can take for `other`. genisoimage's volume set identifier (the
// volume's serial) is the second of the making and a small random number, and its recording time
// is that second: an image made within the same second can carry both of another's, and the
// volume's check of a medium put in rightly takes it for the same volume. Made again until the
// identifiers differ.
std::string DistinctGenisoimage(const std::string& dir, const std::string& src, const std::string& name,
                                const std::string& other) {
  const std::string otherSet = VolumeSetIdentifier(other);
  std::string img = Genisoimage(dir, src, name);
  for (int attempt = 0; attempt < 20 && VolumeSetIdentifier(img) == otherSet; ++attempt) img = Genisoimage(dir, src, name);
  EXPECT_NE(VolumeSetIdentifier(img), otherSet);
  return img;
}

std::string ZederuImage(const std::string& dir, const std::string& src, const std::string& fs) {
  const std::string img = dir + "/" + fs + ".img";
  auto r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/zederu-mkimage", "--fs", "iso2," + fs, "--label", "ZEDERU", src, img});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return img;
}

std::map<std::string, std::string> Udfinfo(const std::string& img) {
  std::map<std::string, std::string> m;
  auto r = RunCommand({FindTool("udfinfo"), img});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    const std::string line = r.out.substr(at, nl - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.find(',') == std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    at = nl + 1;
  }
  return m;
}

// What df shows of a volume (the medium's blocks, the free blocks) is what udfinfo reports.
void ExpectUdfinfoCounts(const FsStat& fs, const std::string& img) {
  if (FindTool("udfinfo").empty()) return;
  const auto info = Udfinfo(img);
  EXPECT_EQ(fs.mediumBlocks, std::stoull(info.at("blocks")));
  EXPECT_EQ(fs.freeBlocks, std::stoull(info.at("freeblocks")));
}

// Every file's bytes and modification time (whole seconds) equal the source's.
void ExpectSameContents(Volume& v, const std::string& src) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string rel = "/" + std::filesystem::relative(e.path(), src).string();
    NodeInformation ni{};
    ASSERT_EQ(v.Stat(rel, &ni), nt::STATUS_SUCCESS) << rel;
    struct stat st{};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    if (e.is_directory()) continue;
    EXPECT_EQ(SystemTimeToUnixNs(ni.lastWriteTime) / 1000000000LL, st.st_mtime) << rel;
    EXPECT_EQ(ni.linkCount, 1u) << rel;
    EXPECT_EQ(ReadAll(v, rel, 3000), ReadFileBytes(e.path().string())) << rel;
  }
}

class GenisoimageOnMedia : public ::testing::TestWithParam<const char*> {};

TEST_P(GenisoimageOnMedia, TreeContentsAndTimesAgreeWithTheSource) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  // genisoimage keeps UDF names to 64 characters.
  const std::string src = MakeSourceTree(dir, 64);
  const std::string img = Genisoimage(dir, src);
  auto d = DriveWithImage(img, GetParam());
  Volume v(d, 'E');
  EXPECT_EQ(ListTree(v), ListDisk(src));
  ExpectSameContents(v, src);
  FsStat fs;
  ASSERT_EQ(v.StatFs(&fs), nt::STATUS_SUCCESS);
  EXPECT_EQ(fs.fileSystemName, "UDF1.02");
  ExpectUdfinfoCounts(fs, img);
  EXPECT_EQ(fs.label, "GENISO");
  NodeInformation root{}, sub{};
  ASSERT_EQ(v.Stat("/", &root), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Stat("/sub", &sub), nt::STATUS_SUCCESS);
  EXPECT_EQ(root.linkCount, 4u);   // "." + ".." + sub + Empty Folder
  EXPECT_EQ(sub.linkCount, 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenisoimageOnMedia,
                         ::testing::Values("dvd-rom", "cd-rom", "cd-r", "dvd-r", "dvd+r", "cd-rw", "dvd-rw", "dvd+rw",
                                           "dvd-ram"));

TEST(UdfVolumeTest, ZederuRevisionsReadBackWithLongAndNonAsciiNames) {
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 200);
  const std::pair<const char*, const char*> cases[] = {
      {"udf102", "UDF1.02"}, {"udf150", "UDF1.50"}, {"udf200", "UDF2.00"}, {"udf201", "UDF2.01"}};
  const char* kinds[] = {"cd-rom", "dvd+rw", "cd-rw", "dvd-rom"};
  int k = 0;
  for (const auto& [fsName, expected] : cases) {
    SCOPED_TRACE(fsName);
    const std::string img = ZederuImage(dir, src, fsName);
    auto d = DriveWithImage(img, kinds[k++ % 4]);
    Volume v(d, 'E');
    FsStat fs;
    ASSERT_EQ(v.StatFs(&fs), nt::STATUS_SUCCESS);
    EXPECT_EQ(fs.fileSystemName, expected);
    ExpectUdfinfoCounts(fs, img);
    const auto info = Udfinfo(img);
    EXPECT_EQ(std::string(expected).substr(3), info.at("udfrev"));
    EXPECT_EQ(ListTree(v), ListDisk(src));
    ExpectSameContents(v, src);
  }
}

TEST(UdfVolumeTest, EmptyMkudffsVolumesMountWithTheClassRevisionAndSpaceUdfinfoReports) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  struct Case {
    const char* type;
    const char* kind;
    uint16_t volumeClass;
    bool sparing, vat;
  };
  const Case cases[] = {{"hd", "dvd-ram", 0, false, false},   {"dvdram", "dvd-ram", 0, false, false},
                        {"dvdrw", "dvd-rw", 3, true, false},  {"cdrw", "cd-rw", 3, true, false},
                        {"cdr", "cd-r", 2, false, true},      {"dvdr", "dvd-r", 2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string img = dir + "/" + c.type + ".udf";
    auto r = RunCommand({FindTool("mkudffs"), std::string("--media-type=") + c.type, "--label=Empty", "--blocksize=2048",
                         img, "30000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto info = Udfinfo(img);
    auto d = DriveWithImage(img, c.kind);
    Volume v(d, 'E');
    VolumeReport rep;
    ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS) << c.type;
    EXPECT_EQ(rep.volumeClass, c.volumeClass);
    EXPECT_EQ(rep.volumeClass, kelvor::ChoicesFor(*vdrive::MediumKindFromName(c.kind)).volumeClass);
    EXPECT_EQ(rep.sparing, c.sparing);
    EXPECT_EQ(rep.hasVat, c.vat);
    char rev[8];
    std::snprintf(rev, sizeof rev, "%x.%02x", rep.udfRevision >> 8, rep.udfRevision & 0xFF);
    EXPECT_EQ(rev, info.at("udfrev"));
    EXPECT_EQ(rep.label, "Empty");
    EXPECT_EQ(rep.folders, std::stoul(info.at("numdirs")));
    EXPECT_EQ(rep.files, std::stoul(info.at("numfiles")));
    // What a user is shown are udfinfo's counts on every class.
    FsStat fs;
    ASSERT_EQ(v.StatFs(&fs), nt::STATUS_SUCCESS);
    if (c.vat && !v.Writable()) {
      // A write-once volume served for reading takes nothing more: it is shown as what was
      // recorded, all of it used.
      EXPECT_EQ(fs.mediumBlocks, std::stoull(info.at("blocks")));
      EXPECT_EQ(fs.freeBlocks, 0u);
      EXPECT_EQ(fs.userAvailableBlocks, 0u);
    } else {
      ExpectUdfinfoCounts(fs, img);
    }
    if (!c.vat) {
      // Rewritable classes: the partition's free blocks are udfinfo's, and the size the driver
      // answers the system keeps its reserves (1000 blocks of the partition, 1500 free).
      EXPECT_EQ(rep.freeBlocks, std::stoul(info.at("freeblocks")));
      EXPECT_EQ(fs.totalBlocks, rep.partitionLength - 1000);
      EXPECT_EQ(fs.availableBlocks, rep.freeBlocks - 1500);
    }
    EXPECT_EQ(ListTree(v), std::vector<std::string>{});
  }
}

TEST(UdfVolumeTest, NamesThatDifferOnlyInCaseFindTheSameNodeAndShortNamesAreExact) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  NodeInformation a{}, b{};
  ASSERT_EQ(v.Stat("/sub/readme.txt", &a), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Stat("/SUB/README.TXT", &b), nt::STATUS_SUCCESS);
  EXPECT_EQ(a.serial, b.serial);
  std::string shortName;
  ASSERT_EQ(v.ShortName("/sub/readme.txt", &shortName), nt::STATUS_SUCCESS);
  EXPECT_EQ(shortName, "README.TXT");
  ASSERT_EQ(v.ShortName("/a2047.bin", &shortName), nt::STATUS_SUCCESS);
  EXPECT_EQ(shortName, "A2047.BIN");
  ASSERT_EQ(v.ShortName("/.hidden", &shortName), nt::STATUS_SUCCESS);
  EXPECT_EQ(shortName.substr(0, 1), "#");
  // A short name found exactly; in lower case it is no name of the folder.
  const std::string longName = "/" + std::string(59, 'L') + ".long";
  ASSERT_EQ(v.ShortName(longName, &shortName), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Stat("/" + shortName, &a), nt::STATUS_SUCCESS);
  std::string lower = shortName;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(v.Stat("/" + lower, &a), nt::STATUS_OBJECT_NAME_NOT_FOUND);
  // A missing folder in the middle of a path is a missing path, never a name to create.
  EXPECT_EQ(v.Stat("/nowhere/readme.txt", &a), nt::STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(nt::StatusToErrno(nt::STATUS_OBJECT_PATH_NOT_FOUND), ENOENT);
  EXPECT_EQ(v.Stat("/a2047.bin/x", &a), nt::STATUS_OBJECT_PATH_NOT_FOUND);
  // Wildcard listing: the expression matches case-insensitively.
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/", Volume::Want::Folder, &h), nt::STATUS_SUCCESS);
  std::vector<DirEntry> entries;
  ASSERT_EQ(v.ReadDirectory(h, 0, 4096, &entries, "*.BIN"), nt::STATUS_SUCCESS);
  v.Close(h);
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a2047.bin", "a2048.bin", "a2049.bin", "empty.bin"}));
}

TEST(UdfVolumeTest, DirectoryResumeValuesAreCheckedAgainstTheFolder) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  Volume::Handle* root = nullptr;
  Volume::Handle* sub = nullptr;
  ASSERT_EQ(v.Open("/", Volume::Want::Folder, &root), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Open("/sub", Volume::Want::Folder, &sub), nt::STATUS_SUCCESS);
  std::vector<DirEntry> rootEntries, out;
  ASSERT_EQ(v.ReadDirectory(root, 0, 4096, &rootEntries), nt::STATUS_SUCCESS);
  ASSERT_FALSE(rootEntries.empty());
  // A value of another folder, and one that names nothing, are refused.
  EXPECT_EQ(v.ReadDirectory(sub, rootEntries.front().resume, 4096, &out), nt::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(v.ReadDirectory(sub, 0x7FFFFFFF, 4096, &out), nt::STATUS_INVALID_PARAMETER);
  // A small buffer returns a part; resuming after its last entry gives the rest.
  std::vector<DirEntry> first, rest;
  ASSERT_EQ(v.ReadDirectory(root, 0, 256, &first), nt::STATUS_SUCCESS);
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first.size(), rootEntries.size());
  ASSERT_EQ(v.ReadDirectory(root, first.back().resume, 65536, &rest), nt::STATUS_SUCCESS);
  EXPECT_EQ(first.size() + rest.size(), rootEntries.size());
  v.Close(root);
  v.Close(sub);
}

// A folder's entries as (name, attributes that a listing by name gives), in the listing's order;
// by name from the medium with a small buffer, resumed until the end, or from the tree at once.
std::vector<std::pair<std::string, uint32_t>> ListingOf(Volume& v, const std::string& path, bool byName) {
  std::vector<std::pair<std::string, uint32_t>> out;
  Volume::Handle* h = nullptr;
  EXPECT_EQ(v.Open(path, Volume::Want::Folder, &h), nt::STATUS_SUCCESS) << path;
  if (!h) return out;
  std::vector<DirEntry> batch;
  uint64_t resume = 0;
  for (;;) {
    const nt::NTSTATUS s = byName ? v.ReadNamesOnMedium(h, resume, 1024, &batch) : v.ReadDirectory(h, resume, 65536, &batch);
    EXPECT_EQ(s, nt::STATUS_SUCCESS) << path;
    if (batch.empty() || !nt::NT_SUCCESS(s)) break;
    for (const DirEntry& e : batch) {
      EXPECT_EQ(Volume::IsMediumResume(e.resume), byName) << path << "/" << e.name;
      out.emplace_back(e.name, e.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    }
    if (!byName) break;
    resume = batch.back().resume;
  }
  v.Close(h);
  return out;
}

TEST(UdfVolumeTest, AVolumeThatTakesNoChangesListsItsFoldersByNameFromTheMedium) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  // A folder whose names take several listings of 1 KiB, and a folder of folders.
  std::filesystem::create_directories(src + "/many");
  for (int i = 0; i < 150; ++i) orv::test::WriteFileBytes(src + "/many/file " + std::to_string(i) + ".dat", std::string(i, 'x'));
  for (const char* f : {"/sub/deeper/d1", "/sub/deeper/d2", "/sub/deeper/d3"}) std::filesystem::create_directories(src + f);
  // The file that stands for space kept from use is listed by neither listing.
  orv::test::WriteFileBytes(src + "/many/Non-Allocatable Space", "x");
  const std::string img = Genisoimage(dir, src);
  std::filesystem::remove(src + "/many/Non-Allocatable Space");
  auto d = DriveWithImage(img, "dvd-rom");
  {
    Volume v(d, 'E');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_FALSE(v.Writable());
    // Link counts of folders nothing has looked into yet: two and one per subfolder.
    for (const auto& [path, links] : std::vector<std::pair<std::string, uint32_t>>{
             {"/", 5}, {"/sub", 3}, {"/sub/deeper", 5}, {"/many", 2}, {"/Empty Folder", 2}, {"/sub/deeper/d2", 2}}) {
      NodeInformation ni{};
      ASSERT_EQ(v.Stat(path, &ni), nt::STATUS_SUCCESS) << path;
      EXPECT_EQ(ni.linkCount, links) << path;
    }
    // Names, kinds and order agree with the tree's listing, before and after the tree loads the folder.
    for (const std::string path : {"/", "/sub", "/sub/deeper", "/many", "/Empty Folder"}) {
      SCOPED_TRACE(path);
      const auto byName = ListingOf(v, path, true);
      EXPECT_EQ(byName.size(), path == "/many" ? 152u : path == "/Empty Folder" ? 2u : byName.size());
      EXPECT_EQ(byName.size() >= 2 && byName[0].first == "." && byName[1].first == "..", path != "/");
      EXPECT_EQ(byName, ListingOf(v, path, false));
      EXPECT_EQ(ListingOf(v, path, true), byName);
    }
    // Each listing takes back only its own resume values.
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/many", Volume::Want::Folder, &h), nt::STATUS_SUCCESS);
    std::vector<DirEntry> tree, names;
    ASSERT_EQ(v.ReadDirectory(h, 0, 4096, &tree), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.ReadNamesOnMedium(h, 0, 4096, &names), nt::STATUS_SUCCESS);
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(names.empty());
    std::vector<DirEntry> out;
    EXPECT_EQ(v.ReadNamesOnMedium(h, tree.back().resume, 4096, &out), nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(v.ReadDirectory(h, names.back().resume, 4096, &out), nt::STATUS_INVALID_PARAMETER);
    v.Close(h);
  }
  {
    // A fresh mount: files are opened and read in folders only listed by name.
    Volume v(d, 'E');
    EXPECT_EQ(ListingOf(v, "/many", true).size(), 152u);
    EXPECT_EQ(ListingOf(v, "/sub/deeper", true).size(), 6u);
    ExpectSameContents(v, src);
    EXPECT_EQ(ListTree(v), ListDisk(src));
  }
}

TEST(UdfVolumeTest, AVolumeThatTakesChangesIsListedFromItsTreeOnly) {
  ORV_REQUIRE_TOOL("mkudffs");
  AllowWrites();
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 30000), "dvd-ram");
  {
    Volume v(d, 'E');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_TRUE(v.Writable());
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Create("/made", Volume::Want::Folder, FILE_CREATE, 0, &h), nt::STATUS_SUCCESS);
    v.Close(h);
    ASSERT_EQ(v.Open("/", Volume::Want::Folder, &h), nt::STATUS_SUCCESS);
    std::vector<DirEntry> names;
    EXPECT_EQ(v.ReadNamesOnMedium(h, 0, 4096, &names), nt::STATUS_INVALID_DEVICE_REQUEST);
    v.Close(h);
    EXPECT_EQ(ListTree(v), (std::vector<std::string>{"/made\td"}));
  }
  RestoreSettings();
}

struct Corruption {
  const char* name;
  std::function<void(ImageBytes&)> apply;
  const char* reason;   // part of the refusal's log line
};

TEST(UdfVolumeTest, MalformedVolumesAreRefusedWithTheirReason) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  ImageBytes good{ReadFileBytes(Genisoimage(dir, src))};
  const uint32_t partition = 257;   // genisoimage's partition start
  const Corruption cases[] = {
      {"anchor checksum", [](ImageBytes& i) { i.Block(256)[4] ^= 0xFF; }, nullptr},
      {"map table past its descriptor",
       [](ImageBytes& i) {
         uint8_t* lvd = i.Block(static_cast<uint32_t>(i.Find(TAG_LVD)));
         lvd[264] = 0xFF;
         lvd[265] = 0xFF;
         i.Restamp(lvd);
       },
       "partition map table"},
      {"no usable partition",
       [](ImageBytes& i) {
         uint8_t* pd = i.Block(static_cast<uint32_t>(i.Find(TAG_PD)));
         std::memcpy(pd + 25, "+CD001", 6);
         i.Restamp(pd);
       },
       "no usable partition"},
      {"integrity partition count",
       [](ImageBytes& i) {
         uint8_t* lvid = i.Block(static_cast<uint32_t>(i.Find(TAG_LVID)));
         lvid[74] = 0x10;
         i.Restamp(lvid);
       },
       "integrity descriptor"},
      {"file set character set",
       [&](ImageBytes& i) {
         uint8_t* fsd = i.Block(static_cast<uint32_t>(i.Find(TAG_FSD, partition, true)));
         fsd[49] = 'X';
         i.Restamp(fsd);
       },
       "character set"},
      {"root entry descriptors past its block",
       [&](ImageBytes& i) {
         uint8_t* fsd = i.Block(static_cast<uint32_t>(i.Find(TAG_FSD, partition, true)));
         uint8_t* fe = i.Block(partition + Le32(fsd + 404));
         fe[172] = 0xF0;
         fe[173] = 0xFF;
         i.Restamp(fe);
       },
       "run past its block"},
      {"identifier past the folder data",
       [&](ImageBytes& i) {
         uint8_t* fsd = i.Block(static_cast<uint32_t>(i.Find(TAG_FSD, partition, true)));
         uint8_t* fe = i.Block(partition + Le32(fsd + 404));
         const uint32_t dataBlock = Le32(fe + 176 + Le32(fe + 168) + 4);
         uint8_t* fid = i.Block(partition + dataBlock);
         fid = fid + ((38 + Le16(fid + 36) + fid[19] + 3) & ~3);   // the second identifier
         fid[36] = 0xFF;
         fid[37] = 0x7F;
         i.Restamp(fid);
       },
       "file identifier runs past"},
      {"allocation extent loop",
       [&](ImageBytes& i) {
         // The root entry's one descriptor becomes a continuation into an allocation extent
         // descriptor that continues into itself.
         uint8_t* fsd = i.Block(static_cast<uint32_t>(i.Find(TAG_FSD, partition, true)));
         const uint32_t rootBlock = Le32(fsd + 404);
         uint8_t* fe = i.Block(partition + rootBlock);
         const uint32_t aedBlock = Le32(i.Block(static_cast<uint32_t>(i.Find(TAG_PD))) + 192) - 1;
         uint8_t* ad = fe + 176 + Le32(fe + 168);
         const uint32_t cont = 0xC0000000u | 2048;
         std::memcpy(ad, &cont, 4);
         std::memcpy(ad + 4, &aedBlock, 4);
         i.Restamp(fe);
         uint8_t* aed = i.Block(partition + aedBlock);
         std::memset(aed, 0, 2048);
         aed[0] = 2;   // tag 258
         aed[1] = 1;
         aed[2] = 2;
         std::memcpy(aed + 12, &aedBlock, 4);
         const uint32_t lAd = 8;
         std::memcpy(aed + 20, &lAd, 4);
         std::memcpy(aed + 24, &cont, 4);
         std::memcpy(aed + 28, &aedBlock, 4);
         aed[10] = 16;   // CRC over the 16 bytes after the tag
         i.Restamp(aed);
       },
       "loops"},
  };
  Driver::Global().echoLog = false;
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBytes bad = good;
    c.apply(bad);
    const std::string img = dir + "/bad.iso";
    orv::test::WriteFileBytes(img, bad.data);
    Driver::Global().TakeLog();
    auto d = DriveWithImage(img, "dvd-rom");
    Volume v(d, 'E');
    VolumeReport rep;
    EXPECT_EQ(v.Describe(&rep), nt::STATUS_UNRECOGNIZED_VOLUME);
    const auto log = Driver::Global().TakeLog();
    if (c.reason) {
      bool named = false;
      for (const auto& l : log) named = named || l.find(c.reason) != std::string::npos;
      EXPECT_TRUE(named) << (log.empty() ? "(no log)" : log.back());
    }
  }
  Driver::Global().echoLog = true;
}

TEST(UdfVolumeTest, AnotherMediumWhileMountedIsVerifiedAndItsContentsServed) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string srcA = MakeSourceTree(dir + "/a", 64);
  const std::string srcB = dir + "/b";
  std::filesystem::create_directories(srcB);
  orv::test::WriteFileBytes(srcB + "/only-in-b.txt", "second medium\n");
  auto d = DriveWithImage(Genisoimage(dir, srcA, "a.iso"), "dvd+rw");
  Volume v(d, 'E');
  NodeInformation ni{};
  ASSERT_EQ(v.Stat("/a2047.bin", &ni), nt::STATUS_SUCCESS);
  Volume::Handle* open = nullptr;
  ASSERT_EQ(v.Open("/sub/readme.txt", Volume::Want::File, &open), nt::STATUS_SUCCESS);
  vdrive::LoadPlainImage(*d, DistinctGenisoimage(dir, srcB, "b.iso", dir + "/a.iso"), vdrive::MediumKind::DvdPlusRw);
  // A handle of the old medium fails; a new open sees the new medium.
  uint8_t buf[16];
  uint32_t got = 0;
  EXPECT_FALSE(nt::NT_SUCCESS(v.Read(open, 0, sizeof buf, buf, &got)));
  EXPECT_EQ(v.Stat("/only-in-b.txt", &ni), nt::STATUS_SUCCESS);
  EXPECT_EQ(ni.size, 14u);
  EXPECT_EQ(v.Stat("/a2047.bin", &ni), nt::STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ReadAll(v, "/only-in-b.txt"), "second medium\n");
  v.Close(open);
}

TEST(UdfVolumeTest, TheSameMediumBackInTheDriveIsVerifiedAndItsHandlesGoOn) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  const std::string img = Genisoimage(dir, src);
  for (const char* kind : {"dvd-rom", "dvd+rw"}) {
    SCOPED_TRACE(kind);
    auto d = DriveWithImage(img, kind);
    Volume v(d, 'E');
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/sub/readme.txt", Volume::Want::File, &h), nt::STATUS_SUCCESS);
    // Out and in again: the drive reports a change, the verify finds the same volume.
    vdrive::LoadPlainImage(*d, img, *vdrive::MediumKindFromName(kind));
    std::vector<uint8_t> buf(5000);
    uint32_t got = 0;
    ASSERT_EQ(v.Read(h, 0, 5000, buf.data(), &got), nt::STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got), ReadFileBytes(src + "/sub/readme.txt"));
    NodeInformation ni{};
    EXPECT_EQ(v.Stat("/a2047.bin", &ni), nt::STATUS_SUCCESS);
    v.Close(h);
  }
}

// Closes of last handles are kept back: sixteen stay queued, the seventeenth starts the close
// worker, which runs the oldest nine and leaves eight; a file opened again meanwhile keeps its
// FCB; the front's end runs what is left.
TEST(UdfVolumeTest, ClosesOfLastHandlesAreDelayedUpToTheLimit) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = dir + "/src";
  std::filesystem::create_directories(src);
  for (int i = 0; i < 20; ++i) orv::test::WriteFileBytes(src + "/f" + std::to_string(i), std::string(100 + i, 'x'));
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Driver& g = Driver::Global();
  auto delayed = [&] {
    std::lock_guard<std::mutex> lk(g.closeLock);
    return g.delayedCloseCount;
  };
  auto workerIdle = [&] {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard<std::mutex> lk(g.closeLock);
        if (!g.closeWorkerActive) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(workerIdle());
  ASSERT_EQ(g.delayedCloseLimit, 16u);
  {
    Volume v(d, 'E');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    const uint32_t before = delayed();
    auto openClose = [&](int i) {
      Volume::Handle* h = nullptr;
      ASSERT_EQ(v.Open("/f" + std::to_string(i), Volume::Want::File, &h, 0x1 | 0x80 | 0x100000, 0x7, true),
                nt::STATUS_SUCCESS);
      v.Close(h);
    };
    for (int i = 0; i < 16 - static_cast<int>(before); ++i) openClose(i);
    EXPECT_EQ(delayed(), 16u);
    // Opened again: the kept FCB serves it, and its close is kept back once more.
    Volume::Handle* again = nullptr;
    ASSERT_EQ(v.Open("/f0", Volume::Want::File, &again, 0x1 | 0x80 | 0x100000, 0x7, true), nt::STATUS_SUCCESS);
    std::vector<uint8_t> buf(200);
    uint32_t got = 0;
    ASSERT_EQ(v.Read(again, 0, 200, buf.data(), &got), nt::STATUS_SUCCESS);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(delayed(), 16u);
    v.Close(again);   // the seventeenth
    ASSERT_TRUE(workerIdle());
    EXPECT_EQ(delayed(), 8u);
    NodeInformation ni{};
    EXPECT_EQ(v.Stat("/f19", &ni), nt::STATUS_SUCCESS);
    EXPECT_EQ(ni.size, 119u);
  }
  ASSERT_TRUE(workerIdle());
  EXPECT_EQ(delayed(), 0u);
}

// The drive's request log keeps the last 1000 requests, oldest first, and counts them all.
TEST(UdfVolumeTest, TheDriveLogsItsLastRequestsInOrder) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  NodeInformation ni{};
  ASSERT_EQ(v.Stat("/sub/deeper/big.bin", &ni), nt::STATUS_SUCCESS);
  v.Device().ClearLog();
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/sub/deeper/big.bin", Volume::Want::File, &h, 0x1 | 0x80 | 0x100000, 0x7, true),
            nt::STATUS_SUCCESS);
  // 1200 reads of one block each, past the log's length, each a request of its own.
  std::vector<uint8_t> buf(2048);
  for (uint32_t i = 0; i < 1200; ++i) {
    uint32_t got = 0;
    ASSERT_EQ(v.Read(h, (i / 9 % 146) * 2048ull, 2048, buf.data(), &got), nt::STATUS_SUCCESS);
  }
  v.Close(h);
  const auto log = v.Device().Log();
  ASSERT_EQ(log.size(), 1000u);
  EXPECT_GE(v.Device().GetCounters().reads, 1200u);
  // The last read was of the file's block 1199 / 9 = 133, the first kept one (read 200) of block
  // 200 / 9 = 22.
  auto readOf = [](const std::string& line) { return line.rfind("READ ", 0) == 0 ? std::stol(line.substr(5)) : -1L; };
  long last = -1, firstKept = -1;
  for (auto it = log.rbegin(); it != log.rend() && last < 0; ++it) last = readOf(*it);
  for (auto it = log.begin(); it != log.end() && firstKept < 0; ++it) firstKept = readOf(*it);
  ASSERT_GE(last, 0);
  EXPECT_EQ(last - firstKept, 133 - 22);
  EXPECT_NE(log.back().find(" OK"), std::string::npos) << log.back();
}

TEST(UdfVolumeTest, ReadsAtAnyOffsetAndLengthMatchTheSource) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  const std::string want = ReadFileBytes(src + "/sub/deeper/big.bin");
  for (const char* kind : {"dvd-rom", "cd-rw"}) {
    SCOPED_TRACE(kind);
    auto d = DriveWithImage(Genisoimage(dir, src), kind);
    Volume v(d, 'E');
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/sub/deeper/big.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
    const std::pair<uint64_t, uint32_t> reads[] = {{0, 1}, {2047, 2}, {4095, 70000}, {299999, 10}, {300000, 5}, {123457, 65536}};
    for (auto [off, len] : reads) {
      std::vector<uint8_t> buf(len);
      uint32_t got = 0;
      ASSERT_EQ(v.Read(h, off, len, buf.data(), &got), nt::STATUS_SUCCESS);
      const std::string expect = off < want.size() ? want.substr(off, len) : std::string();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got), expect) << off << "+" << len;
    }
    v.Close(h);
  }
}

// A size its extents do not reach and no medium of the volume's size could hold (5 GiB on a disc
// of a few megabytes) is a broken entry: the volume is refused, not served with that size. Files
// of 4 GiB and more that their extents hold are written and read back by the write tests.
TEST(UdfVolumeTest, ASizeBeyondItsExtentsAndTheVolumeIsRefused) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  ImageBytes image{ReadFileBytes(Genisoimage(dir, src))};
  // The entry of a2049.bin says 5 GiB: its 2049 recorded bytes, then a run the entry does not
  // record.
  const uint32_t partition = 257;
  const uint64_t size = (5ull << 30) + 7;
  bool patched = false;
  for (uint32_t b = partition; b < image.Blocks() && !patched; ++b) {
    uint8_t* fe = image.Block(b);
    if (Le16(fe) != TAG_FE || Le64(fe + 56) != 2049) continue;
    std::memcpy(fe + 56, &size, 8);
    image.Restamp(fe);
    patched = true;
  }
  ASSERT_TRUE(patched);
  const std::string img = dir + "/big.iso";
  orv::test::WriteFileBytes(img, image.data);
  auto d = DriveWithImage(img, "dvd-rom");
  Volume v(d, 'E');
  NodeInformation ni{};
  EXPECT_EQ(v.Stat("/a2049.bin", &ni), nt::STATUS_UNRECOGNIZED_VOLUME);
}

TEST(UdfVolumeTest, ShareAccessIsCheckedBetweenOpens) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  constexpr uint32_t kRead = nt::FILE_READ_DATA | nt::SYNCHRONIZE;
  Volume::Handle* first = nullptr;
  Volume::Handle* second = nullptr;
  // An open that shares nothing keeps other readers out until it is closed.
  ASSERT_EQ(v.Open("/a2048.bin", Volume::Want::File, &first, kRead, 0), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Open("/a2048.bin", Volume::Want::File, &second, kRead, nt::FILE_SHARE_READ), nt::STATUS_SHARING_VIOLATION);
  v.Close(first);
  ASSERT_EQ(v.Open("/a2048.bin", Volume::Want::File, &first, kRead, nt::FILE_SHARE_READ), nt::STATUS_SUCCESS);
  ASSERT_EQ(v.Open("/a2048.bin", Volume::Want::File, &second, kRead, nt::FILE_SHARE_READ), nt::STATUS_SUCCESS);
  v.Close(first);
  v.Close(second);
  // Raw volume opens check their sharing too; an exclusive one is refused while files are open.
  ASSERT_EQ(v.Open("/a2048.bin", Volume::Want::File, &first), nt::STATUS_SUCCESS);
  EXPECT_EQ(v.Open("", Volume::Want::Any, &second, kRead, 0), nt::STATUS_SHARING_VIOLATION);
  v.Close(first);
}

TEST(DispatchTest, AFourthPostedRequestOfAVolumeWaitsInItsOverflowQueue) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  const std::string want = ReadFileBytes(src + "/sub/deeper/big.bin");
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/sub/deeper/big.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  auto* fcb = static_cast<FCB*>(h->fo.fsContext);
  VCB* vcb = VcbOfDevice(h->device);
  ASSERT_TRUE(fcb && vcb);
  // While the file is held, asynchronous reads are posted and wait in the workers.
  fcb->resource->AcquireExclusive(true);
  constexpr int kReads = 6;
  std::vector<std::unique_ptr<nt::Irp>> irps;
  std::vector<std::vector<uint8_t>> bufs(kReads, std::vector<uint8_t>(4096));
  for (int i = 0; i < kReads; ++i) {
    auto irp = std::make_unique<nt::Irp>(4);
    nt::IoStackLocation& sl = irp->Next();
    sl.majorFunction = nt::IRP_MJ_READ;
    sl.fileObject = &h->fo;
    sl.readWrite.byteOffset = i * 4096;
    sl.readWrite.length = 4096;
    irp->userBuffer = bufs[static_cast<size_t>(i)].data();
    EXPECT_EQ(nt::IoCallDriver(h->device, irp.get()), nt::STATUS_PENDING);
    irps.push_back(std::move(irp));
  }
  uint32_t posted = 0, overflow = 0;
  PostedCounts(*vcb, &posted, &overflow);
  EXPECT_EQ(posted, 3u);
  EXPECT_EQ(overflow, 3u);
  fcb->resource->Release();
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(irps[static_cast<size_t>(i)]->WaitForCompletion(std::chrono::seconds(30)));
    EXPECT_EQ(irps[static_cast<size_t>(i)]->ioStatus.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bufs[static_cast<size_t>(i)].data()), 4096), want.substr(i * 4096, 4096));
  }
  // The last worker leaves the count at 0 (it decrements after completing its last request).
  for (int i = 0; i < 200 && (PostedCounts(*vcb, &posted, &overflow), posted != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(posted, 0u);
  EXPECT_EQ(overflow, 0u);
  v.Close(h);
}

TEST(DispatchTest, AnImpossibleStateFailsTheRequestAndTheVolumeGoesOn) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto d = DriveWithImage(Genisoimage(dir, src), "dvd-rom");
  Volume v(d, 'E');
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/a2047.bin", Volume::Want::File, &h), nt::STATUS_SUCCESS);
  // A file object whose open type no open ever sets.
  nt::FileObject odd = h->fo;
  odd.fsContext2 = (odd.fsContext2 & ~static_cast<uintptr_t>(7)) | 5;
  nt::Irp irp(4);
  nt::IoStackLocation& sl = irp.Next();
  sl.majorFunction = nt::IRP_MJ_READ;
  sl.fileObject = &odd;
  sl.readWrite.length = 16;
  uint8_t buf[16];
  irp.userBuffer = buf;
  irp.flags = nt::IRP_SYNCHRONOUS_API;
  Driver::Global().echoLog = false;
  Driver::Global().TakeLog();
  nt::IoCallDriver(h->device, &irp);
  ASSERT_TRUE(irp.WaitForCompletion(std::chrono::seconds(30)));
  Driver::Global().echoLog = true;
  EXPECT_EQ(nt::StatusToErrno(irp.ioStatus.status), EIO);
  const auto log = Driver::Global().TakeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("impossible state"), std::string::npos);
  EXPECT_EQ(ReadAll(v, "/a2047.bin"), ReadFileBytes(src + "/a2047.bin"));
  v.Close(h);
}

TEST(UdfVolumeTest, SettingsOfTheMachineHiveDecideWhichMediaMount) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  const std::string img = Genisoimage(dir, src);
  Driver& g = Driver::Global();
  struct Restore {
    ~Restore() { Driver::Global().settingsRead = false; }
  } restore;
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
    reg.WriteInteger("QMSettings", static_cast<int32_t>(0x001F0317u & ~0x20000u));   // no DVD-RAM
  }
  g.settingsRead = false;
  {
    auto d = DriveWithImage(img, "dvd-ram");
    Volume v(d, 'E');
    VolumeReport r;
    EXPECT_EQ(v.Describe(&r), nt::STATUS_UNRECOGNIZED_VOLUME);
  }
  {
    auto d = DriveWithImage(img, "dvd+rw");
    Volume v(d, 'E');
    VolumeReport r;
    ASSERT_EQ(v.Describe(&r), nt::STATUS_SUCCESS);
    EXPECT_TRUE(r.volumeFlags & 0x10);   // bit 0x10: every volume write protected
  }
  EXPECT_EQ(g.qmSettings, 0x001F0317u & ~0x20000u);
  // Without the value the defaults hold: everything but MRW, write protected.
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", false));
    reg.DeleteValue("QMSettings");
  }
  g.settingsRead = false;
  auto d = DriveWithImage(img, "dvd-ram");
  Volume v(d, 'E');
  VolumeReport r;
  EXPECT_EQ(v.Describe(&r), nt::STATUS_SUCCESS);
  EXPECT_EQ(g.qmSettings, kDefaultQMSettings);
}

TEST(QmcmdTest, ProbeReportsWhatTheReaderFound) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = dir + "/cdrw.udf";
  ASSERT_EQ(RunCommand({FindTool("mkudffs"), "--media-type=cdrw", "--label=PROBE", "--blocksize=2048", img, "30000"}).exitCode, 0);
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  auto r = RunCommand({qmcmd, "probe", img, "--as", "cd-rw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"medium: CDRW (type 2)", "class: 3 Random", "file system: UDF2.01", "revision: 2.01",
                           "label: PROBE", "sparing table: yes", "folders: 1"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A letter: the drive of the private drive folder, loaded by the vdrive tool.
  const std::string vdriveTool = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  DriveWithImage(img, "dvd-rom", 'K');
  r = RunCommand({vdriveTool, "load", "K", img, "--as", "cd-rw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({vdriveTool, "load", "K", img, "--as", "tape"});
  EXPECT_EQ(r.exitCode, 2);
  r = RunCommand({qmcmd, "probe", "K"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label: PROBE"), std::string::npos) << r.out;
  // A medium that is not UDF is refused with the reason.
  orv::test::WriteFileBytes(dir + "/zeros.img", std::string(600 * 2048, '\0'));
  r = RunCommand({qmcmd, "probe", dir + "/zeros.img"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
  r = RunCommand({qmcmd, "probe"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace orv::driver::test
