// Images of one fixed tree with fixed dates, built for several file-system selections, must keep
// their bytes: each image's SHA-256 (computed by sha256sum) is compared to the digest recorded
// when the layout was known good. The tree holds what the name making, the placement and the
// image writer must get exactly right: names colliding in 8.3, after Joliet's 64 characters and
// after UDF's 254, colliding numbered names, sizes around the sector and the read chunk, a
// sparse file, a folder over several sectors, Form 2 files and fixed positions on Mode 2.
#include "platform/zederu/ImageBuilder.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

using orv::test::RunCommand;
using orv::test::WriteFileBytes;

namespace {

using zederu::image::Item;

constexpr int64_t kBaseTime = (1300000000LL + 11644473600LL) * 10000000LL;  // 2011-03-13 UTC

struct Tree {
  std::string dir;
  std::unique_ptr<Item> root = std::make_unique<Item>();
  int count = 0;

  // A source file of `size` bytes of fixed pseudo-random data.
  std::string Source(uint64_t size, unsigned seed) {
    std::string path = dir + "/src" + std::to_string(seed);
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    WriteFileBytes(path, data);
    return path;
  }
  Item* Stamp(Item* it) {
    it->mtime = kBaseTime + 36000000000LL * count++;  // one hour apart
    return it;
  }
  Item* File(Item* in, const std::string& name, uint64_t size) {
    return Stamp(in->AddFile(name, size == 0 ? "" : Source(size, static_cast<unsigned>(count + 1)), size));
  }
  Item* Folder(Item* in, const std::string& name) { return Stamp(in->AddDir(name)); }

  Tree(const std::string& work, bool mode2) : dir(work) {
    root->isDir = true;
    Item* r = root.get();
    File(r, "readme.txt", 11);
    File(r, "README.TXT", 12);
    File(r, "empty.dat", 0);
    Stamp(r->AddFile("zeros.bin", "", 5000));
    for (uint64_t size : {1ull, 2047ull, 2048ull, 2049ull, 128ull * 1024 + 1, 300ull * 1024 + 123}) {
      File(r, "size" + std::to_string(size) + ".bin", size);
    }
    // A sparse source: data, a hole over several read chunks, data, a hole to the end.
    std::string sparse = dir + "/sparse";
    int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 3 << 20), 0);
    EXPECT_EQ(pwrite(fd, "head", 4, 0), 4);
    EXPECT_EQ(pwrite(fd, "middle", 6, 1 << 20), 6);
    close(fd);
    Stamp(r->AddFile("sparse.bin", sparse, 3 << 20));
    File(r, "Grüße aus Köln.txt", 100);
    File(r, "日本語のファイル名.txt", 200);
    File(r, "\xF0\x9F\x98\x80 smile.txt", 300);
    File(r, "a/b", 5);   // a slash: "a_b" in Joliet and UDF, next to the real one, which keeps it
    File(r, "a_b", 6);
    Item* same = Folder(r, "same");
    for (int i = 0; i < 40; ++i) File(same, "a very long document name " + std::to_string(i) + ".txt", 10 + i);
    File(same, "a_very_1.txt", 7);  // takes a number the collisions would use
    for (const char* b : {"abcdefgx", "abcdefgy"}) {
      for (int i = 0; i < 3; ++i) File(same, std::string(b) + " part " + std::to_string(i) + ".doc", 20 + i);
    }
    Item* longNames = Folder(r, "long");
    for (int i = 0; i < 12; ++i) {
      File(longNames, std::string(70, 'j') + std::to_string(i) + ".txt", 30 + i);
      File(longNames, std::string(70, 'k') + std::to_string(i), 40 + i);
      File(longNames, std::string(250, 'u') + std::to_string(i) + ".txt", 50 + i);
    }
    Item* many = Folder(r, "many");
    for (int i = 0; i < 1500; ++i) File(many, "entry number " + std::to_string(i) + " of many.txt", i % 7);
    Item* deep = r;
    for (const char* d : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) deep = Folder(deep, d);
    File(deep, "deep.txt", 17);
    Folder(r, "empty folder");
    if (mode2) {
      Item* vcd = Folder(r, "VCD");
      struct { const char* name; uint32_t at; uint64_t size; } control[] = {
          {"PSD.VCD", 184, 4000}, {"LOT.VCD", 152, 65536}, {"ENTRIES.VCD", 151, 2048}, {"INFO.VCD", 150, 2048}};
      for (auto& c : control) {
        Item* f = File(vcd, c.name, c.size);
        f->flags = ZDR_ENTRY_VCDDIR;
        f->position = c.at;
      }
      Item* seg = Folder(r, "SEGMENT");
      for (int k = 0; k < 2; ++k) {
        Item* f = File(seg, "ITEM000" + std::to_string(k + 1) + ".MPG", 40 * 2324 + k);
        f->flags = ZDR_ENTRY_FORM2;
        f->position = 2500 + 150 * k;
      }
      Item* free2 = File(seg, "FREE.MPG", 7 * 2324 + 5);
      free2->flags = ZDR_ENTRY_FORM2;
    }
  }
};

struct DigestCase {
  const char* name;
  uint32_t fileSystems;
  uint32_t sectorSize;
  uint32_t modeFlags;
  uint32_t startAddress;
  uint32_t bootEmulation;  // with a boot image when not 99
  uint64_t bootSize;
  const char* sha256;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class ZederuImageDigests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ZederuImageDigests, FixedTreeKeepsItsBytes) {
  ORV_REQUIRE_TOOL("sha256sum");
  const DigestCase& c = GetParam();
  std::string work = orv::test::MakeTempDir("digest");
  Tree tree(work, c.sectorSize == 2336);
  zederu::image::Options o;
  o.fileSystems = c.fileSystems;
  o.sectorSize = c.sectorSize;
  o.modeFlags = c.modeFlags;
  o.startAddress = c.startAddress;
  o.label = "Digest Test";
  o.creationDate = kBaseTime;
  o.modificationDate = kBaseTime + 864000000000LL;
  o.expirationDate = kBaseTime + 2 * 864000000000LL;
  o.effectiveDate = kBaseTime + 3 * 864000000000LL;
  if (c.bootEmulation != 99) {
    o.bootFile = tree.Source(c.bootSize, 4242);
    o.bootEmulation = c.bootEmulation;
  }
  std::string img = work + "/image.img";
  zederu::image::Build(*tree.root, o, img);
  auto r = RunCommand({"sha256sum", img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 64), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, ZederuImageDigests,
    ::testing::Values(
        DigestCase{"iso1_joliet_udf102", 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102, 2048, 0, 0, 99, 0,
                   "7e80d7d8fcde39b857cebf35cdc87d9afd38853650ad73fccacbc9e74fa65499"},
        DigestCase{"iso2_versions", 2, 2048, ZDR_MODE_VERSIONS, 0, 99, 0,
                   "331feeeb62ca8285ee16a237da2c066ef056dc809525ebcd53f313a822085a3c"},
        DigestCase{"iso3_joliet_udf201_at_1000", 3 | ZDR_FS_JOLIET | ZDR_FS_UDF201, 2048, 0, 1000, 99, 0,
                   "fca17edf7ccedb65daebb15fa57a3bd41cf34195141a597e6a7367445aaf8765"},
        DigestCase{"udf150", ZDR_FS_UDF150, 2048, 0, 0, 99, 0,
                   "315278c79117c42b1313643fdee2b5e5826d2ac36f3f0a52b636c88233eeaf90"},
        DigestCase{"iso1_mode2_xa", 1, 2336, ZDR_MODE_XA | ZDR_MODE_VERSIONS, 0, 99, 0,
                   "8824bdef124f60a8208a0c366d6917274d91a4ae5cf0a5a9b3c14d9d86e50165"},
        DigestCase{"iso1_joliet_boot_none", 1 | ZDR_FS_JOLIET, 2048, 0, 0, 0, 4 * 2048 + 123,
                   "c1da97612465d267bbe8a3a44480280fde0365fcaee0844a83972dc9511d48a0"},
        DigestCase{"iso2_joliet_udf102_boot_floppy", 2 | ZDR_FS_JOLIET | ZDR_FS_UDF102, 2048, 0, 0, 2, 1474560,
                   "9a6f5f7d6860c279874b22192308384f6c6513bef282451ef4df3e20642c6fb3"}),
    [](const ::testing::TestParamInfo<DigestCase>& i) { return std::string(i.param.name); });

}  // namespace
