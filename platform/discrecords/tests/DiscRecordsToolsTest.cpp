// The records read from images that outside tools made (genisoimage, xorriso, mkudffs): every
// field a reader needs decodes to what the tool was asked for, and each record encodes back to
// the very bytes the tool wrote.
#include "platform/discrecords/IsoRecords.h"
#include "platform/discrecords/UdfRecords.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace orv::discrec;
using orv::test::FindTool;
using orv::test::MakeTempDir;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;
using orv::test::WriteFileBytes;

namespace {

// Every position in these tests is counted in units of this size: ISO 9660 sectors, and the UDF
// blocks that the mkudffs runs make.
constexpr std::size_t kSector = 2048;

// Skips (or, under CI, fails) when the tool is missing.
#define NEED_TOOL(name)                                                        \
  do {                                                                         \
    if (FindTool(name).empty()) {                                              \
      if (orv::test::UnderCI()) FAIL() << name << " is missing";               \
      GTEST_SKIP() << name << " is missing";                                   \
    }                                                                          \
  } while (0)

// Holds a whole image in memory. Windows handed out by Sector point into bytes, so the Image has
// to outlive them and bytes must not be changed while one is in use.
struct Image {
  std::string bytes;
  TByteWindow Sector(std::size_t n, std::size_t count = 1) const {
    return TByteWindow(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()).Sub(n * kSector, count * kSector);
  }
};

// Passes the length explicitly, so zero bytes inside an identifier survive. The root's path table
// name is a single zero byte, and Joliet names have a zero high byte for each ASCII character.
std::string Text(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The fixture tree every ISO 9660 case masters.
std::string MakeTree() {
  const std::string dir = MakeTempDir("tree");
  // Creates SUB on the way to DEEPER, so with the root the tree has three folders, the number the
  // path table check expects.
  fs::create_directories(dir + "/SUB/DEEPER");
  WriteFileBytes(dir + "/HELLO.TXT", "hello\n");
  // 5000 bytes fill two sectors (4096) and part of a third, so the recorded length differs from
  // the space the file takes up.
  WriteFileBytes(dir + "/SUB/DATA.BIN", std::string(5000, 'x'));
  WriteFileBytes(dir + "/SUB/DEEPER/EMPTY.DAT", "");
  return dir;
}

// Every record of one ISO 9660 directory extent: name -> record bytes, each re-encoded to the
// bytes the tool wrote.
std::map<std::string, TIsoDirRecord> Directory(const Image& img, const TIsoDirRecord& dir) {
  // Keyed by name, and emplace keeps the first record if a name occurs twice.
  std::map<std::string, TIsoDirRecord> out;
  // Rounds the length up to whole sectors: 2048 bytes give 1 sector, 2049 give 2.
  const TByteWindow extent = img.Sector(dir.extent, (dir.dataLength + kSector - 1) / kSector);
  EXPECT_EQ(extent.size(), (dir.dataLength + kSector - 1) / kSector * kSector);
  // Walks sector by sector because a directory record never crosses a sector boundary; the unused
  // tail of a sector is zero padding.
  for (std::size_t s = 0; s < extent.size(); s += kSector) {
    const TByteWindow sector = extent.Sub(s, kSector);
    for (std::size_t pos = 0; pos < kSector;) {
      auto r = TIsoDirRecord::Decode(sector.Sub(pos, kSector - pos));
      // Padding has a zero length byte, which Decode refuses, so this ends the current sector and
      // the outer loop goes on with the next. A malformed record ends the sector the same way and
      // shows up as a name missing from the result.
      if (!r) break;
      // The record length is stored in one byte, so 255 is the longest a record can be and 256
      // bytes always hold it.
      std::uint8_t again[256];
      EXPECT_EQ(r->Encode(again, sizeof again), r->Size());
      EXPECT_EQ(0, std::memcmp(again, sector.data() + pos, r->Size())) << "record at " << s + pos;
      // The two special entries have one-byte identifiers, 0 and 1, which get readable keys here
      // so that callers can look them up.
      std::string name = r->IsDot() ? "." : r->IsDotDot() ? ".." : Text(r->identifier);
      out.emplace(name, *r);
      // Moves forward on every pass, since Decode refuses a length smaller than the fixed part of
      // a record.
      pos += r->Size();
    }
  }
  return out;
}

TEST(DiscRecordsFromTools, GenisoimageVolumeDescriptorsDirectoriesAndPathTables) {
  NEED_TOOL("genisoimage");
  const std::string tree = MakeTree();
  const std::string iso = MakeTempDir("iso") + "/a.iso";
  // The -J option adds the Joliet descriptor, which puts the supplementary descriptor in sector 17
  // and the terminator in sector 18.
  auto r = RunCommand({"genisoimage", "-quiet", "-J", "-V", "RECORDS_TEST", "-sysid", "ORVSYS",
                       "-publisher", "The Publisher", "-o", iso, tree});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Image img{ReadFileBytes(iso)};

  // Sectors 0 to 15 are the system area, so the descriptor set starts at 16 with the primary
  // descriptor.
  auto pvd = TIsoVolumeDescriptor::Decode(img.Sector(16));
  ASSERT_TRUE(pvd);
  EXPECT_EQ(pvd->type, 1);
  EXPECT_EQ(GetPadded(pvd->volumeId.data(), 32), "RECORDS_TEST");
  EXPECT_EQ(GetPadded(pvd->systemId.data(), 32), "ORVSYS");
  EXPECT_EQ(GetPadded(pvd->publisherId.data(), 128), "The Publisher");
  // The volume size is counted in logical blocks, so it has to multiply out to the exact length of
  // the image file.
  EXPECT_EQ(pvd->volumeSpaceSize * kSector, img.bytes.size());
  EXPECT_EQ(pvd->logicalBlockSize, 2048);
  EXPECT_TRUE(pvd->root.IsDirectory());
  EXPECT_TRUE(pvd->creation.specified);
  EXPECT_FALSE(pvd->IsJoliet());
  std::array<std::uint8_t, kSector> again{};
  pvd->Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), img.Sector(16).data(), kSector));

  auto svd = TIsoVolumeDescriptor::Decode(img.Sector(17));
  ASSERT_TRUE(svd);
  EXPECT_EQ(svd->type, 2);
  EXPECT_TRUE(svd->IsJoliet());
  // The buffer still holds the encoded primary descriptor, so a byte that Encode left unwritten
  // would fail the comparison wherever the two descriptors differ.
  svd->Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), img.Sector(17).data(), kSector));
  auto term = TIsoDescriptorHeader::Decode(img.Sector(18));
  ASSERT_TRUE(term);
  EXPECT_EQ(term->type, 255);
  TIsoTerminator::Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), img.Sector(18).data(), kSector));

  // The directory tree as the primary descriptor's root leads to it.
  auto root = Directory(img, pvd->root);
  // This tool appends the version number to file names but not to directory names, hence the
  // suffix here and none on SUB.
  ASSERT_TRUE(root.count("HELLO.TXT;1"));
  EXPECT_EQ(root.at("HELLO.TXT;1").dataLength, 6u);
  EXPECT_EQ(img.bytes.substr(std::size_t(root.at("HELLO.TXT;1").extent) * kSector, 6), "hello\n");
  ASSERT_TRUE(root.count("SUB"));
  EXPECT_TRUE(root.at("SUB").IsDirectory());
  // The "." record of a directory names its own extent, and ".." below names the parent's.
  // Together they tie the records to the descriptor's root.
  EXPECT_EQ(root.at(".").extent, pvd->root.extent);
  auto sub = Directory(img, root.at("SUB"));
  ASSERT_TRUE(sub.count("DATA.BIN;1"));
  EXPECT_EQ(sub.at("DATA.BIN;1").dataLength, 5000u);
  EXPECT_EQ(sub.at("..").extent, pvd->root.extent);
  // The files were written moments ago, so a year this recent shows that the 1900 base is added
  // back: 2020 is stored as 120.
  EXPECT_GE(sub.at("DATA.BIN;1").date.year, 2020);

  // Joliet names are big-endian UCS-2.
  auto jroot = Directory(img, svd->root);
  std::set<std::string> jnames;
  for (auto& [name, rec] : jroot) {
    std::string ascii;
    // Keeps the low byte of each big-endian pair, at offsets 1, 3, 5 and so on, which is enough
    // for the ASCII names of the fixture tree.
    for (std::size_t i = 1; i < name.size(); i += 2) ascii += name[i];
    if (name.size() > 1) jnames.insert(ascii);
  }
  // Accepts the Joliet name with or without its version suffix.
  EXPECT_TRUE(jnames.count("HELLO.TXT;1") || jnames.count("HELLO.TXT")) << *jnames.begin();

  // Both path tables list the same folders with the same extents and parents.
  const TByteWindow tableL = img.Sector(pvd->typeLPathTable).Sub(0, pvd->pathTableSize);
  // One size field in the descriptor serves both tables, which differ only in byte order. The
  // tables of this small tree fit in the one sector that Sector returns by default, and the
  // assertion below holds that assumption.
  const TByteWindow tableM = img.Sector(pvd->typeMPathTable).Sub(0, pvd->pathTableSize);
  ASSERT_EQ(tableL.size(), pvd->pathTableSize);
  std::map<std::string, std::uint32_t> folders;
  for (std::size_t pos = 0; pos < tableL.size();) {
    auto l = TIsoPathRecord::Decode(tableL.Sub(pos, tableL.size() - pos), false);
    // The same offset works in both tables, because a record has the same length in either byte
    // order.
    auto m = TIsoPathRecord::Decode(tableM.Sub(pos, tableM.size() - pos), true);
    ASSERT_TRUE(l && m) << pos;
    EXPECT_EQ(l->extent, m->extent);
    EXPECT_EQ(l->parent, m->parent);
    // The longest path record is 8 fixed bytes, 255 of identifier and 1 of padding, 264 in all.
    std::uint8_t bytes[300];
    ASSERT_EQ(l->Encode(bytes, sizeof bytes, false), l->Size());
    EXPECT_EQ(0, std::memcmp(bytes, tableL.data() + pos, l->Size()));
    ASSERT_EQ(m->Encode(bytes, sizeof bytes, true), m->Size());
    EXPECT_EQ(0, std::memcmp(bytes, tableM.data() + pos, m->Size()));
    folders[Text(l->identifier)] = l->extent;
    pos += l->Size();
  }
  // The root, SUB and DEEPER. The root is filed under its one-byte zero identifier, which is why
  // it is looked up with a one-character string below.
  EXPECT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders.at("SUB"), root.at("SUB").extent);
  EXPECT_EQ(folders.at(std::string(1, '\0')), pvd->root.extent);
}

TEST(DiscRecordsFromTools, XorrisoElToritoBootRecordAndCatalog) {
  NEED_TOOL("xorriso");
  const std::string tree = MakeTree();
  // A fill of 0x90 makes the boot image recognisable when it is read back from the sector that the
  // catalog names.
  WriteFileBytes(tree + "/boot.img", std::string(4 * kSector, '\x90'));
  const std::string iso = MakeTempDir("iso") + "/boot.iso";
  auto r = RunCommand({"xorriso", "-as", "mkisofs", "-quiet", "-b", "boot.img", "-no-emul-boot",
                       "-boot-load-size", "4", "-c", "boot.cat", "-o", iso, tree});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Image img{ReadFileBytes(iso)};
  // El Torito fixes the boot record at sector 17, straight after the primary descriptor.
  auto boot = TIsoBootRecord::Decode(img.Sector(17));
  ASSERT_TRUE(boot);
  EXPECT_TRUE(boot->IsElTorito());
  std::array<std::uint8_t, kSector> again{};
  boot->Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), img.Sector(17).data(), kSector));

  // The catalog is a run of 32-byte entries: the validation entry comes first and the default
  // entry follows at offset 32.
  const TByteWindow catalog = img.Sector(boot->catalogSector);
  auto validation = TElToritoValidationEntry::Decode(catalog);
  ASSERT_TRUE(validation);
  EXPECT_EQ(validation->platform, 0);
  validation->Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), catalog.data(), 32));
  auto entry = TElToritoDefaultEntry::Decode(catalog.Sub(32, 32));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->bootable);
  // Media type 0 means no emulation, as requested with -no-emul-boot.
  EXPECT_EQ(entry->media, 0);
  // Counted in 512-byte virtual sectors, so 4 loads 2048 bytes, while loadRba below counts sectors
  // of 2048 bytes.
  EXPECT_EQ(entry->sectorCount, 4);
  EXPECT_EQ(img.bytes.substr(std::size_t(entry->loadRba) * kSector, 4), std::string(4, '\x90'));
  entry->Encode(again.data());
  EXPECT_EQ(0, std::memcmp(again.data(), catalog.data() + 32, 32));
}

// Re-encodes a descriptor and compares it with the tool's bytes.
template <class T>
void ExpectSameBytes(const T& d, TByteWindow original, std::size_t size, const char* what) {
  // Filled with 0xEE so that a byte Encode skips does not pass for a zero written by the tool. At
  // least one sector is allocated, since the Encode form without a capacity argument cannot be
  // told how much room there is.
  std::vector<std::uint8_t> again(std::max<std::size_t>(size, kSector), 0xEE);
  std::size_t n;
  // Picks the overload at compile time: records of variable length take the buffer's capacity,
  // fixed ones only the pointer.
  if constexpr (requires { d.Encode(again.data(), again.size()); }) n = d.Encode(again.data(), again.size());
  else n = d.Encode(again.data());
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries on.
  ASSERT_EQ(n, size) << what;
  // Has to come before the loop, which would otherwise read past the end of a short window.
  ASSERT_GE(original.size(), size) << what;
  // Compares byte by byte instead of with memcmp, so that the message can name the first offset
  // that differs.
  for (std::size_t i = 0; i < size; ++i)
    ASSERT_EQ(again[i], original.data()[i]) << what << " differs at byte " << i;
}

// One mkudffs run: the options that make the image and the values that its descriptors must then
// show.
struct UdfCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits only.
  const char* name;
  std::vector<std::string> options;
  std::uint16_t revision;
  TUdfPartitionMap::Kind secondMap;   // Physical: only the one type 1 map
  // Whether the root has an extended file entry. It is compared only in cases where the root can
  // be reached without a mapping.
  bool efe;
};

// googletest finds this by argument type and prints the case name; without it, a failure would
// show the raw bytes of the struct.
void PrintTo(const UdfCase& c, std::ostream* os) { *os << c.name; }

class DiscRecordsFromMkudffs : public ::testing::TestWithParam<UdfCase> {};

TEST_P(DiscRecordsFromMkudffs, EveryDescriptorDecodesAndEncodesToTheSameBytes) {
  NEED_TOOL("mkudffs");
  const UdfCase& c = GetParam();
  const std::string img = MakeTempDir("udf") + "/udf.img";
  // The block size has to match kSector, and the fixed label, file set name and uuid are the
  // values that the decoded fields are compared with later.
  std::vector<std::string> argv = {FindTool("mkudffs"), "--new-file", "--blocksize=2048",
                                   "--label=RecordsTest", "--fsid=RecordsFs",
                                   "--uuid=0123456789abcdef"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(img);
  argv.push_back("8000");
  auto r = RunCommand(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  Image image{ReadFileBytes(img)};

  // Volume recognition: BEA01, NSR0x, TEA01 from sector 16 on.
  std::vector<std::string> vrs;
  // Each recognition structure takes one 2048-byte sector, so the three lie in sectors 16, 17 and
  // 18.
  for (std::size_t s = 16; s < 19; ++s) {
    auto v = TUdfVolumeStructure::Decode(image.Sector(s));
    ASSERT_TRUE(v);
    vrs.push_back(v->identifier);
  }
  EXPECT_EQ(vrs[0], "BEA01");
  EXPECT_EQ(vrs[1], c.revision >= 0x0200 ? "NSR03" : "NSR02");
  EXPECT_EQ(vrs[2], "TEA01");

  // Sector 256 is a fixed anchor location, and everything else is found from the sequence the
  // anchor names.
  auto anchor = TUdfAnchor::Decode(image.Sector(256));
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->tag.location, 256u);
  ExpectSameBytes(*anchor, image.Sector(256), 512, "anchor");

  std::optional<TUdfPartition> partition;
  std::optional<TUdfLogicalVolume> lvd;
  bool sawTerminator = false, sawPrimary = false, sawUnallocated = false, sawLvInfo = false;
  // The extent length is in bytes, so 32768 would mean 16 sectors. The loop stops at the
  // terminator because the sectors after it need not hold a valid tag, which the assertion below
  // would reject.
  for (std::uint32_t i = 0; i < anchor->mainSequence.length / kSector && !sawTerminator; ++i) {
    const std::uint32_t s = anchor->mainSequence.location + i;
    const TByteWindow w = image.Sector(s);
    auto tag = TUdfTag::Decode(w);
    ASSERT_TRUE(tag) << "sector " << s;
    // Volume descriptors carry their absolute sector number. The file set further down instead
    // carries its block number within the partition.
    EXPECT_EQ(tag->location, s);
    switch (static_cast<TUdfTagId>(tag->id)) {
      case TUdfTagId::PrimaryVolume: {
        auto d = TUdfPrimaryVolume::Decode(w);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->volumeId, u"RecordsTest");
        // The volume set identifier starts with the 16 characters given as --uuid; the rest is not
        // compared.
        EXPECT_EQ(d->volumeSetId.substr(0, 16), u"0123456789abcdef");
        EXPECT_TRUE(d->descriptorCharset.IsOstaCompressedUnicode());
        ExpectSameBytes(*d, w, 512, "primary volume");
        sawPrimary = true;
        break;
      }
      case TUdfTagId::ImplementationUse: {
        auto d = TUdfImplementationUseVolume::Decode(w);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->implementationId.Is(kUdfLvInfoId));
        EXPECT_EQ(d->logicalVolumeId, u"RecordsTest");
        ExpectSameBytes(*d, w, 512, "implementation use");
        sawLvInfo = true;
        break;
      }
      case TUdfTagId::Partition:
        // Kept after the loop, because its start sector turns partition-relative blocks into image
        // sectors.
        partition = TUdfPartition::Decode(w);
        ASSERT_TRUE(partition);
        ExpectSameBytes(*partition, w, 512, "partition");
        break;
      case TUdfTagId::LogicalVolume:
        lvd = TUdfLogicalVolume::Decode(w);
        ASSERT_TRUE(lvd);
        // The length depends on the map table: 440 fixed bytes plus 6 for one physical map give
        // 446, so a constant 512 would not fit.
        ExpectSameBytes(*lvd, w, lvd->Size(), "logical volume");
        break;
      case TUdfTagId::UnallocatedSpace: {
        auto d = TUdfUnallocatedSpace::Decode(w);
        ASSERT_TRUE(d);
        ExpectSameBytes(*d, w, d->Size(), "unallocated space");
        sawUnallocated = true;
        break;
      }
      case TUdfTagId::Terminating: {
        auto d = TUdfTerminating::Decode(w);
        ASSERT_TRUE(d);
        ExpectSameBytes(*d, w, 512, "terminating");
        sawTerminator = true;
        break;
      }
      default:
        break;
    }
  }
  // The order of descriptors in the sequence is left open, so presence is checked once the whole
  // sequence has been read.
  ASSERT_TRUE(sawPrimary && sawLvInfo && sawUnallocated && sawTerminator);
  ASSERT_TRUE(partition && lvd);
  EXPECT_TRUE(partition->contents.Is(c.revision >= 0x0200 ? "+NSR03" : "+NSR02"));
  EXPECT_EQ(lvd->logicalVolumeId, u"RecordsTest");
  EXPECT_EQ(lvd->blockSize, kSector);
  EXPECT_TRUE(lvd->domainId.Is(kUdfDomainId));
  // The revision is written as hexadecimal digits, so 0x0201 stands for 2.01 and can be compared
  // directly with the value in the case.
  EXPECT_EQ(lvd->domainId.UdfRevision(), c.revision);
  ASSERT_GE(lvd->maps.size(), 1u);
  EXPECT_EQ(lvd->maps[0].kind, TUdfPartitionMap::Kind::Physical);
  EXPECT_EQ(lvd->maps[0].partitionNumber, partition->number);
  if (c.secondMap == TUdfPartitionMap::Kind::Physical) {
    EXPECT_EQ(lvd->maps.size(), 1u);
  } else if (c.secondMap == TUdfPartitionMap::Kind::Sparable) {
    // A sparable map stands in for the physical one.
    EXPECT_EQ(lvd->maps[0].kind, TUdfPartitionMap::Kind::Physical);
  } else {
    ASSERT_EQ(lvd->maps.size(), 2u);
    EXPECT_EQ(lvd->maps[1].kind, c.secondMap);
  }

  // Integrity sequence: the descriptor and its terminator.
  const TByteWindow lvidSector = image.Sector(lvd->integritySequence.location);
  auto lvid = TUdfLogicalVolumeIntegrity::Decode(lvidSector);
  ASSERT_TRUE(lvid);
  // The integrity descriptor keeps one free space entry for each partition map.
  EXPECT_EQ(lvid->freeSpace.size(), lvd->maps.size());
  EXPECT_TRUE(lvid->minReadRevision <= c.revision && lvid->maxWriteRevision >= c.revision);
  // A fresh image holds only the root directory.
  EXPECT_EQ(lvid->numberOfDirectories, 1u);
  ExpectSameBytes(*lvid, lvidSector, lvid->Size(), "integrity");

  // File set and root directory, through the partition the long_ads name, when the root lies in
  // the physical partition (a VAT or metadata volume puts it behind a mapping).
  const bool direct = c.secondMap == TUdfPartitionMap::Kind::Physical;
  // The virtual partition case ends here. Everything below finds a block by adding it to the
  // partition start, which is wrong for blocks that go through a mapping.
  if (!direct) return;
  const TUdfLongAd fsdAd = lvd->fileSetLocation;
  const std::uint32_t fsdSector = partition->start + fsdAd.location.block;
  auto fsd = TUdfFileSet::Decode(image.Sector(fsdSector));
  ASSERT_TRUE(fsd);
  EXPECT_EQ(fsd->tag.location, fsdAd.location.block);
  EXPECT_EQ(fsd->fileSetId, u"RecordsFs");
  EXPECT_EQ(fsd->logicalVolumeId, u"RecordsTest");
  ExpectSameBytes(*fsd, image.Sector(fsdSector), 512, "file set");

  const std::uint32_t rootSector = partition->start + fsd->rootIcb.location.block;
  auto rootFe = TUdfFileEntry::Decode(image.Sector(rootSector));
  ASSERT_TRUE(rootFe);
  EXPECT_EQ(rootFe->extended, c.efe);
  EXPECT_EQ(rootFe->icbTag.fileType, TUdfIcbTag::kDirectory);
  ExpectSameBytes(*rootFe, image.Sector(rootSector), rootFe->Size(), "root entry");

  // The root directory's data, in the entry (the default) or in the extent it names.
  std::vector<std::uint8_t> data = rootFe->embedded;
  // Reached with --ad=short. The position is relative to the partition, and the first extent alone
  // has to hold the whole directory, which the size check below confirms.
  if (rootFe->icbTag.AdKind() == TUdfIcbTag::kShortAds) {
    ASSERT_FALSE(rootFe->shortAds.empty());
    const auto& ad = rootFe->shortAds[0];
    TByteWindow ext = image.Sector(partition->start + ad.position);
    data.assign(ext.data(), ext.data() + ad.ByteCount());
  }
  ASSERT_EQ(data.size(), rootFe->informationLength);
  // The first identifier in a directory is the one for its parent. The root is its own parent, so
  // its ICB must lead back to the block the file set names.
  auto parent = TUdfFileIdentifier::Decode(TByteWindow(data.data(), data.size()));
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->characteristics & kUdfFidParent);
  EXPECT_TRUE(parent->characteristics & kUdfFidDirectory);
  EXPECT_EQ(parent->icb.location.block, fsd->rootIcb.location.block);
  ExpectSameBytes(*parent, TByteWindow(data.data(), data.size()), parent->Size(), "parent identifier");

  // The space bitmap the partition header names.
  if (partition->unallocatedSpaceBitmap.ByteCount() != 0) {
    // The bitmap can span several sectors, so its byte count is rounded up to whole ones.
    const TByteWindow w = image.Sector(partition->start + partition->unallocatedSpaceBitmap.position,
                                       (partition->unallocatedSpaceBitmap.ByteCount() + kSector - 1) / kSector);
    auto bitmap = TUdfSpaceBitmap::Decode(w);
    ASSERT_TRUE(bitmap);
    // One bit for each block of the partition. As a size example, 100 bits need 13 bytes, and with
    // the 24-byte header that makes 37.
    EXPECT_EQ(bitmap->bits, partition->length);
    ExpectSameBytes(*bitmap, w, bitmap->Size(), "space bitmap");
  }
}

TEST(DiscRecordsFromTools, MkudffsSparingTable) {
  NEED_TOOL("mkudffs");
  const std::string img = MakeTempDir("udf") + "/cdrw.img";
  auto r = RunCommand({FindTool("mkudffs"), "--new-file", "--media-type=cdrw", "--udfrev=2.01", img, "20000"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  Image image{ReadFileBytes(img)};
  auto anchor = TUdfAnchor::Decode(image.Sector(256));
  ASSERT_TRUE(anchor);
  std::optional<TUdfLogicalVolume> lvd;
  // Tries each sector as a logical volume descriptor and stops at the first that decodes, relying
  // on Decode to refuse the other kinds.
  for (std::uint32_t i = 0; i < anchor->mainSequence.length / kSector && !lvd; ++i)
    lvd = TUdfLogicalVolume::Decode(image.Sector(anchor->mainSequence.location + i));
  ASSERT_TRUE(lvd);
  // Points into lvd->maps, so lvd must stay unchanged while it is used. Null means that no
  // sparable map was found, and is checked before the first access.
  const TUdfPartitionMap* sparable = nullptr;
  for (const auto& m : lvd->maps)
    if (m.kind == TUdfPartitionMap::Kind::Sparable) sparable = &m;
  ASSERT_NE(sparable, nullptr);
  EXPECT_EQ(sparable->packetLength, 32);
  ASSERT_FALSE(sparable->sparingTableLocations.empty());
  // Each location is a copy of the table at an absolute sector, not relative to the partition, and
  // each copy has to decode and encode back.
  for (std::uint32_t at : sparable->sparingTableLocations) {
    const TByteWindow w = image.Sector(at, (sparable->sparingTableSize + kSector - 1) / kSector);
    auto table = TUdfSparingTable::Decode(w);
    ASSERT_TRUE(table) << at;
    EXPECT_FALSE(table->entries.empty());
    ExpectSameBytes(*table, w, table->Size(), "sparing table");
  }
}

TEST(DiscRecordsFromTools, MkudffsVirtualAllocationTable) {
  NEED_TOOL("mkudffs");
  const std::string img = MakeTempDir("udf") + "/cdr.img";
  auto r = RunCommand({FindTool("mkudffs"), "--new-file", "--media-type=cdr", "--udfrev=2.01",
                       "--label=VatDisc", img, "2000"});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  Image image{ReadFileBytes(img)};
  // The VAT's entry is the last written block: an extended file entry of file type 248 whose
  // data starts with the header.
  std::optional<TUdfFileEntry> vat;
  std::size_t last = image.bytes.size() / kSector;
  // Scans backwards, so the entry nearest the end wins. The test runs before the decrement: with
  // 2000 sectors the body first sees 1999 and last sees 256, and an image of 256 sectors or fewer
  // skips the loop.
  for (std::size_t s = last; s-- > 256 && !vat;) {
    auto e = TUdfFileEntry::Decode(image.Sector(s));
    if (e && e->icbTag.fileType == TUdfIcbTag::kVat) vat = e;
  }
  ASSERT_TRUE(vat);
  // The header is read straight from the entry's embedded data, so any other allocation kind has
  // to stop the test here.
  ASSERT_EQ(vat->icbTag.AdKind(), TUdfIcbTag::kEmbedded);
  auto header = TUdfVatHeader::Decode(TByteWindow(vat->embedded.data(), vat->embedded.size()));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->logicalVolumeId, u"VatDisc");
  EXPECT_EQ(header->numberOfDirectories, 1u);
  // All ones means that there is no earlier table, as expected on a newly made disc.
  EXPECT_EQ(header->previousVatIcb, 0xFFFFFFFFu);
  // Sized to the header alone, because the embedded data goes on with the table's entries after
  // it.
  std::vector<std::uint8_t> again(header->Size());
  ASSERT_EQ(header->Encode(again.data(), again.size()), header->Size());
  EXPECT_EQ(0, std::memcmp(again.data(), vat->embedded.data(), again.size()));
}

// Our own layout library's image: the ISO 9660 and UDF trees lead to the same file data.
TEST(DiscRecordsFromTools, LayoutLibraryImageReadsThroughBothFileSystems) {
  const std::string tree = MakeTree();
  const std::string iso = MakeTempDir("iso") + "/ours.img";
  // Asks for ISO 9660, Joliet and UDF 2.01 over one tree, so that the same file can be looked up
  // through separate directory structures.
  auto r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/zederu-mkimage", "--fs", "iso2,joliet,udf201",
                       "--label", "Ours", tree, iso});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Image img{ReadFileBytes(iso)};
  auto pvd = TIsoVolumeDescriptor::Decode(img.Sector(16));
  ASSERT_TRUE(pvd);
  // The inner map is a temporary that lives until the outer call returns, so the reference from
  // at() stays valid. A missing SUB makes at() throw, which fails the test.
  auto sub = Directory(img, Directory(img, pvd->root).at("SUB"));
  // This image has no version suffix in its ISO names, unlike the one made by genisoimage.
  ASSERT_TRUE(sub.count("DATA.BIN"));
  const std::uint32_t isoExtent = sub.at("DATA.BIN").extent;

  auto anchor = TUdfAnchor::Decode(img.Sector(256));
  ASSERT_TRUE(anchor);
  std::optional<TUdfPartition> partition;
  std::optional<TUdfLogicalVolume> lvd;
  // Goes through the whole sequence without looking for a terminator; sectors of other kinds
  // simply do not decode, and a later match replaces an earlier one.
  for (std::uint32_t i = 0; i < anchor->mainSequence.length / kSector; ++i) {
    const TByteWindow w = img.Sector(anchor->mainSequence.location + i);
    if (auto p = TUdfPartition::Decode(w)) partition = p;
    if (auto l = TUdfLogicalVolume::Decode(w)) lvd = l;
  }
  ASSERT_TRUE(partition && lvd);
  EXPECT_EQ(lvd->logicalVolumeId, u"Ours");
  auto lvid = TUdfLogicalVolumeIntegrity::Decode(img.Sector(lvd->integritySequence.location));
  ASSERT_TRUE(lvid);
  // HELLO.TXT, DATA.BIN and EMPTY.DAT; the file without data counts as well.
  EXPECT_EQ(lvid->numberOfFiles, 3u);
  auto fsd = TUdfFileSet::Decode(img.Sector(partition->start + lvd->fileSetLocation.location.block));
  ASSERT_TRUE(fsd);
  // name -> long_ad of its entry, in the directory whose entry `icb` names.
  auto list = [&](const TUdfLongAd& icb) {
    std::map<std::u16string, TUdfFileIdentifier> out;
    auto fe = TUdfFileEntry::Decode(img.Sector(partition->start + icb.location.block));
    EXPECT_TRUE(fe);
    // A lambda that returns a value cannot use ASSERT, which returns void, so failures are
    // recorded with EXPECT and the empty map is returned by hand.
    if (!fe || fe->longAds.empty()) return out;
    // Reads the directory from its first extent and from one sector of it, which suits the few
    // short names in this tree.
    const TByteWindow data = img.Sector(partition->start + fe->longAds[0].location.block)
                                 .Sub(0, std::size_t(fe->informationLength));
    for (std::size_t pos = 0; pos < data.size();) {
      auto fid = TUdfFileIdentifier::Decode(data.Sub(pos, data.size() - pos));
      EXPECT_TRUE(fid) << pos;
      // Without a decoded identifier there is no size to advance by, so the loop has to end here.
      if (!fid) break;
      // A name that cannot be decoded is filed under a question mark instead of being dropped.
      out.emplace(fid->Name().value_or(u"?"), *fid);
      pos += fid->Size();
    }
    return out;
  };
  auto root = list(fsd->rootIcb);
  ASSERT_TRUE(root.count(u"SUB"));
  EXPECT_TRUE(root.at(u"SUB").characteristics & kUdfFidDirectory);
  auto udfSub = list(root.at(u"SUB").icb);
  ASSERT_TRUE(udfSub.count(u"DATA.BIN"));
  auto file = TUdfFileEntry::Decode(img.Sector(partition->start + udfSub.at(u"DATA.BIN").icb.location.block));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->informationLength, 5000u);
  // With a single extent, comparing its start is enough to place the whole file.
  ASSERT_EQ(file->longAds.size(), 1u);
  // The point of the test: the UDF block, made absolute with the partition start, is the very
  // sector that the ISO record names, so the data is stored once.
  EXPECT_EQ(partition->start + file->longAds[0].location.block, isoExtent);
  // The directory's ICB has room for 32 bits of the unique id, so the entry's value is cut to its
  // low 32 bits before comparing.
  EXPECT_EQ(udfSub.at(u"DATA.BIN").icb.UniqueId(), std::uint32_t(file->uniqueId));
}

// The two hard disk cases at revision 2.01 differ in their options: --noefe turns the extended
// entry off and --ad=short moves the root's data out of its entry, which exercises the extent
// branch above.
INSTANTIATE_TEST_SUITE_P(
    Revisions, DiscRecordsFromMkudffs,
    ::testing::Values(
        UdfCase{"Hd102", {"--media-type=hd", "--udfrev=1.02"}, 0x0102, TUdfPartitionMap::Kind::Physical, false},
        UdfCase{"Hd201", {"--media-type=hd", "--udfrev=2.01"}, 0x0201, TUdfPartitionMap::Kind::Physical, true},
        UdfCase{"Hd201ShortAds", {"--media-type=hd", "--udfrev=2.01", "--ad=short", "--noefe"}, 0x0201,
                TUdfPartitionMap::Kind::Physical, false},
        UdfCase{"Cdr201Vat", {"--media-type=cdr", "--udfrev=2.01"}, 0x0201, TUdfPartitionMap::Kind::Virtual, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
