#include "driver/core/UdfRead.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/discrecords/ByteOrder.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

// Bounds against malformed media.
constexpr uint32_t kMaxSequenceBlocks = 512;        // volume descriptor sequence
constexpr uint64_t kMaxFolderBytes = 64u << 20;     // identifiers of one folder
constexpr uint32_t kMaxContinuations = 100000;      // allocation extent blocks of one entry
constexpr uint32_t kMaxNodes = 1000000;             // nodes of one volume (a few hundred MiB at most)
constexpr uint32_t kMaxSparingBytes = 1u << 20;
constexpr uint32_t kMaxVatBytes = 64u << 20;
constexpr uint32_t kMaxIntegrityBlocks = 16;

constexpr uint8_t kFileTypeFolder = 4;   // an entry's file type for a folder

struct Malformed {
  NTSTATUS code;
};

[[noreturn]] void Refuse(VCB* vcb, const std::string& why) {
  if (vcb && vcb->failReason.empty()) vcb->failReason = why;
  throw Malformed{UDF_MALFORMED};
}

// The entry's layout: (extended) file entry offsets.
struct EntryLayout {
  bool extended;
  size_t header;
  size_t infoLength, linkCount, perms, icbFlags, fileType;
  size_t accessTime, modTime, attrTime, uniqueId, lEa, lAd;
};
constexpr EntryLayout kFe{false, 176, 56, 48, 44, 34, 27, 72, 84, 96, 160, 168, 172};
constexpr EntryLayout kEfe{true, 216, 56, 48, 44, 34, 27, 80, 92, 116, 200, 208, 212};

struct Entry {
  const EntryLayout* l = nullptr;
  const uint8_t* b = nullptr;
  uint32_t bs = 0;
  uint32_t lEa = 0, lAd = 0;
  uint16_t Flags() const { return Le16(b + l->icbFlags); }
  uint32_t AdType() const { return Flags() & 7; }
  const uint8_t* Ads() const { return b + l->header + lEa; }
  size_t AdOffset() const { return l->header + lEa; }
};

Entry ParseEntry(VCB* vcb, const uint8_t* b, uint32_t bs) {
  Entry e;
  e.b = b;
  e.bs = bs;
  e.l = TagId(b) == TAG_EFE ? &kEfe : &kFe;
  e.lEa = Le32(b + e.l->lEa);
  e.lAd = Le32(b + e.l->lAd);
  if (static_cast<uint64_t>(e.l->header) + e.lEa + e.lAd > bs)
    Refuse(vcb, "a file entry's extended attributes and allocation descriptors run past its block");
  return e;
}

NTSTATUS ReadAbs(IRP_CONTEXT* ctx, VCB& vcb, uint32_t sector, uint32_t count, uint8_t* out) {
  constexpr uint32_t kWindow = 16;
  const uint16_t cls = vcb.media.record.VolumeClass();
  const uint32_t bs = vcb.media.blockSize;
  // Descriptors of a folder's files lie mostly side by side, and a folder's identifiers mostly
  // right after its entry: one request brings the next 16 blocks. Runs of several blocks are
  // served from them too on a volume that takes no changes (a folder listed, counted and listed
  // on reads its entry and identifiers once).
  const bool runs = count > 1 && count <= kWindow && !IsVolumeWritable(vcb);
  if ((count != 1 && !runs) || (cls != 1 && cls != 2)) return ReadVolumeBlocks(ctx, vcb, sector, count, out);
  std::lock_guard<std::mutex> g(vcb.metaLock);
  if (sector < vcb.metaStart || static_cast<uint64_t>(sector) + count > static_cast<uint64_t>(vcb.metaStart) + vcb.metaCount) {
    const uint32_t last = vcb.media.record.LastBlock();
    if (sector > last || count > last - sector + 1) return ReadVolumeBlocks(ctx, vcb, sector, count, out);
    const uint32_t n = std::min<uint32_t>(kWindow, last - sector + 1);
    vcb.metaWindow.resize(static_cast<size_t>(kWindow) * bs);
    if (!NT_SUCCESS(ReadVolumeBlocks(ctx, vcb, sector, n, vcb.metaWindow.data()))) {
      vcb.metaCount = 0;
      return ReadVolumeBlocks(ctx, vcb, sector, count, out);   // a defect further on does not hide these blocks
    }
    vcb.metaStart = sector;
    vcb.metaCount = n;
  }
  std::memcpy(out, vcb.metaWindow.data() + static_cast<size_t>(sector - vcb.metaStart) * bs, static_cast<size_t>(count) * bs);
  return STATUS_SUCCESS;
}

// Reads one partition-relative block (after VAT translation when asked) and checks its tag.
NTSTATUS ReadDescriptor(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block, bool throughVat, std::vector<uint8_t>& buf,
                        uint32_t* absolute = nullptr) {
  const uint32_t bs = vcb.media.blockSize;
  buf.assign(bs, 0);
  uint32_t sector = 0;
  NTSTATUS s = PartitionToAbsolute(vcb, throughVat ? VatLookup(vcb, block) : block, &sector);
  if (s) return s;
  s = ReadAbs(ctx, vcb, sector, 1, buf.data());
  if (!NT_SUCCESS(s)) return s;
  if (absolute) *absolute = sector;
  return VerifyDescriptorTag(buf.data(), block, bs, 0, bs);
}

// The probe-time and mount-time scans of a volume descriptor sequence.
NTSTATUS ScanSequence(IRP_CONTEXT* ctx, MEDIA_INFO& mi, VCB* vcb, uint32_t location, uint32_t length);

NTSTATUS ReadSector(IRP_CONTEXT* ctx, MEDIA_INFO& mi, VCB* vcb, uint32_t sector, uint8_t* out) {
  if (vcb) return ReadAbs(ctx, *vcb, sector, 1, out);
  return ReadSectors(ctx, mi.target, sector, 1, 2048, 0x4000, out);
}

NTSTATUS ReadAnchor(IRP_CONTEXT* ctx, MEDIA_INFO& mi, VCB* vcb, uint32_t sector, uint32_t ext[4]) {
  std::vector<uint8_t> b(2048);
  NTSTATUS s = ReadSector(ctx, mi, vcb, sector, b.data());
  if (!NT_SUCCESS(s)) return s;
  s = VerifyDescriptorTag(b.data(), sector, 2048, 0, 2048);
  if (s) return s;
  if (TagId(b.data()) != TAG_AVDP) return UDF_WRONG_KIND;
  ext[0] = Le32(b.data() + 16);
  ext[1] = Le32(b.data() + 20);
  ext[2] = Le32(b.data() + 24);
  ext[3] = Le32(b.data() + 28);
  if (ext[0] == 0 || ext[1] == 0) return UDF_EMPTY_ANCHOR;
  return 0;
}

// Where a session's anchor is looked for, in order.
std::vector<uint32_t> AnchorPlaces(const MEDIA_INFO& mi, uint32_t start) {
  std::vector<uint32_t> places;
  if (mi.record.VolumeClass() == 2) places.push_back(start + 512);
  places.push_back(start + 256);
  return places;
}

NTSTATUS AnchorAndScan(IRP_CONTEXT* ctx, MEDIA_INFO& mi, VCB* vcb, uint32_t start) {
  if (mi.blockSize != 2048) return UDF_WRONG_KIND;
  NTSTATUS last = UDF_WRONG_KIND;
  for (uint32_t p : AnchorPlaces(mi, start)) {
    uint32_t ext[4];
    last = ReadAnchor(ctx, mi, vcb, p, ext);
    if (last) continue;
    last = ScanSequence(ctx, mi, vcb, ext[1], ext[0]);
    if (last && ext[2] && ext[3]) {
      if (vcb) {
        // The reserve copy starts afresh.
        vcb->partitions.clear();
        vcb->failReason.clear();
      }
      last = ScanSequence(ctx, mi, vcb, ext[3], ext[2]);
      if (vcb && !last) vcb->reserveSequenceRead = true;
    }
    return last;   // the first anchor found decides
  }
  return last;
}

void ReadSparingTable(IRP_CONTEXT* ctx, VCB& vcb, uint32_t tableSize) {
  const uint32_t bs = vcb.media.blockSize;
  if (tableSize < 56 || tableSize > kMaxSparingBytes) Refuse(&vcb, "the sparing table size is out of bounds");
  const uint32_t blocks = (tableSize + bs - 1) / bs;
  std::vector<uint8_t> b(static_cast<size_t>(blocks) * bs);
  for (uint32_t loc : vcb.sparingLocations) {
    if (!NT_SUCCESS(ReadAbs(ctx, vcb, loc, blocks, b.data()))) continue;
    if (VerifyDescriptorTag(b.data(), 0, 0, 0, b.size())) continue;
    if (TagId(b.data()) != 0 || !EntityIdEquals(b.data() + 16, "*UDF Sparing Table")) continue;
    const uint32_t entries = Le16(b.data() + 48);
    if (56ull + 8ull * entries > tableSize) Refuse(&vcb, "the sparing table lists more entries than it holds");
    vcb.sparingSequence = Le32(b.data() + 52);
    vcb.sparingMap.clear();
    for (uint32_t i = 0; i < entries; ++i)
      vcb.sparingMap.emplace_back(Le32(b.data() + 56 + 8 * i), Le32(b.data() + 60 + 8 * i));
    vcb.sparingLoaded = true;
    return;
  }
  vcb.sparingLoaded = false;
  vcb.sparingMap.clear();
  throw Malformed{UDF_SPARING};
}

NTSTATUS ReadIntegrity(IRP_CONTEXT* ctx, VCB& vcb) {
  const uint32_t bs = vcb.media.blockSize;
  uint32_t blocks = vcb.integrityLength / bs;
  if (blocks == 0) blocks = 1;
  blocks = std::min(blocks, kMaxIntegrityBlocks);
  if (vcb.integrityLocation == 0) Refuse(&vcb, "the logical volume has no integrity descriptor");
  std::vector<uint8_t> b(static_cast<size_t>(blocks) * bs);
  NTSTATUS s = ReadAbs(ctx, vcb, vcb.integrityLocation, blocks, b.data());
  if (!NT_SUCCESS(s)) return s;
  s = VerifyDescriptorTag(b.data(), vcb.integrityLocation, bs, 0, b.size());
  if (s) return s;
  if (TagId(b.data()) != TAG_LVID) return UDF_WRONG_KIND;
  const uint32_t type = Le32(b.data() + 28);
  if (type == 1) vcb.media.volumeFlags |= VolumeFlag::kIntegrityClosed;
  else if (type == 0) vcb.media.volumeFlags &= ~VolumeFlag::kIntegrityClosed;
  const uint32_t n = Le32(b.data() + 72);
  const uint32_t lIu = Le32(b.data() + 76);
  if (80ull + 8ull * n > b.size()) Refuse(&vcb, "the integrity descriptor's partition count runs past its block");
  vcb.partitionCount = std::min<uint32_t>(n, 10);
  for (uint32_t i = 0; i < vcb.partitionCount; ++i) {
    vcb.freeSpace[i] = Le32(b.data() + 80 + 4 * i);
    vcb.sizeTable[i] = Le32(b.data() + 80 + 4 * n + 4 * i);
  }
  const size_t iu = 80 + 8ull * n;
  if (lIu >= 40 && iu + 40 <= b.size()) {
    vcb.numberOfFiles = Le32(b.data() + iu + 32);
    vcb.numberOfFolders = Le32(b.data() + iu + 36);
  }
  vcb.uniqueIdCounter = Le64(b.data() + 40);
  vcb.integrityTime = TimestampToSystemTime(b.data() + 16, 0);
  return 0;
}

NTSTATUS LogicalVolume(IRP_CONTEXT* ctx, VCB& vcb, const uint8_t* b) {
  const uint32_t lbs = Le32(b + 212);
  if (lbs != 0 && lbs != 2048) Refuse(&vcb, "logical block size " + std::to_string(lbs) + " is not 2048");
  vcb.media.blockSize = 2048;
  const uint32_t tableLength = Le32(b + 264);
  const uint32_t count = Le32(b + 268);
  if (440ull + tableLength > 2048) Refuse(&vcb, "the partition map table runs past its descriptor");
  size_t at = 440;
  const size_t end = 440 + tableLength;
  uint32_t sparingSize = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 2 > end) Refuse(&vcb, "the partition maps run past their table");
    const uint8_t type = b[at];
    const uint8_t len = b[at + 1];
    if (len < 2 || at + len > end) Refuse(&vcb, "a partition map has a bad length");
    if (type == 2 && len >= 64) {
      if (EntityIdEquals(b + at + 4, "*UDF Virtual Partition")) {
        vcb.hasVat = true;
      } else if (EntityIdEquals(b + at + 4, "*UDF Sparable Partition")) {
        const uint8_t tables = b[at + 42];
        if (tables != 0) {
          if (tables > 4 || 48u + 4u * tables > len) Refuse(&vcb, "the sparable map lists too many sparing tables");
          vcb.sparingLocations.clear();
          for (uint8_t t = 0; t < tables; ++t) vcb.sparingLocations.push_back(Le32(b + at + 48 + 4 * t));
          sparingSize = Le32(b + at + 44);
        }
      }
    }
    at += len;
  }
  if (!vcb.sparingLocations.empty()) ReadSparingTable(ctx, vcb, sparingSize);
  vcb.fsdLength = Le32(b + 248);
  vcb.fsdBlock = Le32(b + 252);
  vcb.integrityLength = Le32(b + 432);
  vcb.integrityLocation = Le32(b + 436);
  return ReadIntegrity(ctx, vcb);
}

void CheckPartition(VCB& vcb, const uint8_t* b, uint32_t location) {
  vcb.lastPartitionDescriptor = location;
  vcb.lastPartitionSequence = Le32(b + 16);
  char id[7] = {};
  std::memcpy(id, b + 25, 6);
  const std::string contents(id);
  if (contents != "+NSR02" && contents != "+NSR03") return;   // refused partitions leave no entry
  PartitionEntry p;
  p.number = Le16(b + 22);
  p.accessType = Le32(b + 184);
  p.start = Le32(b + 188);
  p.length = Le32(b + 192);
  p.bitmapLength = (Le32(b + 64) & 0x3FFFFFFF);
  p.bitmapLength = (p.bitmapLength + 2047) / 2048;
  p.bitmapPosition = Le32(b + 68);
  p.packetLength = vcb.media.record.PacketLength();
  p.kind = 0;
  if (vcb.partitions.size() < 16) vcb.partitions.push_back(p);
}

NTSTATUS ScanSequence(IRP_CONTEXT* ctx, MEDIA_INFO& mi, VCB* vcb, uint32_t location, uint32_t length) {
  uint32_t n = length / 2048;
  if (n > kMaxSequenceBlocks) n = kMaxSequenceBlocks;
  std::vector<uint8_t> b(2048);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t sector = location + i;
    NTSTATUS s = ReadSector(ctx, mi, vcb, sector, b.data());
    if (!NT_SUCCESS(s)) return s;
    s = VerifyDescriptorTag(b.data(), sector, 2048, 0, 2048);
    if (s) return s;
    const uint16_t id = TagId(b.data());
    if (!vcb) {
      switch (id) {
        case TAG_PVD: {
          std::u16string set;
          // The leading 16 characters (17 bytes with the compression byte): the unique part.
          if (DecodeDString(b.data() + 72, 128, &set, 17) >= 0) {
            std::string ansi;
            for (char16_t c : set) ansi.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            mi.volumeSerial = ParseHexNumber(ansi);   // the low 32 bits of the leading number
          } else {
            mi.volumeSerial = 0;
          }
          break;
        }
        case TAG_IUVD:
          mi.udfRevision = Le16(b.data() + 44);
          break;
        case TAG_PD:
        case TAG_LVD:
        case TAG_USD:
          break;
        case TAG_TD:
          return 0;
        default:
          return UDF_WRONG_KIND;
      }
      continue;
    }
    switch (id) {
      case TAG_PVD: {
        const int64_t t = TimestampToSystemTime(b.data() + 376, 0);
        SetNodeTimes(*vcb->root, t, t, t);
        if (vcb->vpb) vcb->vpb->label.clear();
        if (IsOstaCharspec(b.data() + 264) == 0 && vcb->vpb) {
          std::u16string label;
          if (DecodeDString(b.data() + 24, 32, &label, 24) > 0) {
            const size_t z = label.find(u'\0');
            vcb->vpb->label = label.substr(0, z);
          }
        }
        break;
      }
      case TAG_IUVD:
        mi.udfRevision = Le16(b.data() + 44);
        break;
      case TAG_PD:
        CheckPartition(*vcb, b.data(), sector);
        break;
      case TAG_LVD: {
        s = LogicalVolume(ctx, *vcb, b.data());
        if (s) return s;
        break;
      }
      case TAG_USD:
      case TAG_LVID:
        break;
      case TAG_TD:
        return 0;
      default:
        return UDF_WRONG_KIND;
    }
  }
  return 0;
}

// Allocation descriptors of an entry, continuations followed: (length word, location).
struct Ad {
  uint32_t lengthWord;
  uint32_t location;
  uint32_t Length() const { return lengthWord & 0x3FFFFFFF; }
  uint32_t Type() const { return lengthWord >> 30; }
};

void CollectAds(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE* node, const uint8_t* ads, size_t adLength, uint32_t adType,
                std::vector<Ad>* out, bool keepHoles) {
  const size_t size = adType == 0 ? 8 : 16;
  std::vector<uint8_t> cont;
  std::set<uint32_t> seen;
  uint32_t continuations = 0;
  std::vector<uint8_t> area(ads, ads + adLength);
  for (;;) {
    size_t at = 0;
    bool followed = false;
    while (at + size <= area.size()) {
      const Ad ad{Le32(area.data() + at), Le32(area.data() + at + 4)};
      at += size;
      if (ad.Length() == 0) break;
      if (ad.Type() == 3) {
        if (++continuations > kMaxContinuations || !seen.insert(ad.location).second)
          Refuse(&vcb, "an allocation extent chain loops or never ends");
        std::vector<uint8_t> b;
        NTSTATUS s = ReadDescriptor(ctx, vcb, ad.location, false, b);
        if (s) throw Malformed{s};
        if (TagId(b.data()) != TAG_AED) throw Malformed{UDF_WRONG_KIND};
        if (node) node->extents.push_back({2, 0, 0, 0, ad.location, std::max<uint32_t>(1, (ad.Length() + vcb.media.blockSize - 1) / vcb.media.blockSize)});
        const uint32_t lAd = Le32(b.data() + 20);
        const uint32_t usable = std::min<uint32_t>(ad.Length() >= 24 ? ad.Length() - 24 : 0, lAd);
        if (24ull + usable > b.size()) Refuse(&vcb, "an allocation extent's descriptors run past its block");
        area.assign(b.begin() + 24, b.begin() + 24 + usable);
        followed = true;
        break;
      }
      if (ad.Type() == 2 && !keepHoles) continue;
      out->push_back(ad);
      if (out->size() > 4000000) Refuse(&vcb, "an entry lists too many extents");
    }
    if (!followed) return;
  }
}

void ReadEntryTimes(DIR_NODE& node, const Entry& e) {
  const int64_t creation = TimestampToSystemTime(e.b + e.l->attrTime, 0);
  const int64_t access = TimestampToSystemTime(e.b + e.l->accessTime, 0);
  const int64_t write = TimestampToSystemTime(e.b + e.l->modTime, 0);
  SetNodeTimes(node, creation, access, write);
}

// Parses the entry in `b` and sets what every node takes from it: the unique id (tracked for the
// volume's next one), the read-only and archive attributes and the times. A file is read-only as
// a folder is: the owner may not write it (a file made read-only here is written that way, and
// keeps the attribute when the volume is mounted again).
Entry ReadEntryAttributes(VCB& vcb, const std::vector<uint8_t>& b, DIR_NODE& node) {
  const Entry e = ParseEntry(&vcb, b.data(), vcb.media.blockSize);
  node.uniqueId = Le64(b.data() + e.l->uniqueId);
  TrackUniqueId(vcb, node.uniqueId);
  if (!(Le32(b.data() + e.l->perms) & 0x800)) node.attributes |= FILE_ATTRIBUTE_READONLY;
  if (e.Flags() & 0x20) node.attributes |= FILE_ATTRIBUTE_ARCHIVE;
  ReadEntryTimes(node, e);
  // Extended attributes kept in an entry of their own, and an extended entry's stream folder:
  // their blocks belong to the node (kind 3, see Extent).
  std::erase_if(node.extents, [](const Extent& x) { return x.kind == 3; });
  auto named = [&](size_t at, uint64_t which) {
    const uint32_t length = Le32(b.data() + at) & 0x3FFFFFFF;
    if (length) node.extents.push_back({3, which, length, 0, Le32(b.data() + at + 4), 1});
  };
  named(e.l->extended ? 136 : 112, kNamedAttributes);
  if (e.l->extended) named(152, kNamedStreams);
  return e;
}

void ParseFileIdentifiers(IRP_CONTEXT* ctx, VCB& vcb, const uint8_t* data, size_t total, DIR_NODE& parent);

// A folder's identifiers as its entry `e` (in `b`) names them: inside the entry, or read from the
// extents it lists (each recorded in `extentsOf`, when given). False for a folder whose
// identifiers are not recorded (none to read).
bool ReadFolderIdentifiers(IRP_CONTEXT* ctx, VCB& vcb, const std::vector<uint8_t>& b, const Entry& e,
                           DIR_NODE* extentsOf, std::vector<uint8_t>* data, size_t* total) {
  const uint32_t type = e.AdType();
  if (type >= 4) throw Malformed{UDF_AD_TYPE};
  if (type == 2) return false;
  if (type == 3) {
    if (Le16(b.data() + e.l->linkCount) == 0) return false;
    data->assign(e.Ads(), e.Ads() + e.lAd);
    *total = e.lAd;
    return true;
  }
  std::vector<Ad> ads;
  CollectAds(ctx, vcb, extentsOf, e.Ads(), e.lAd, type, &ads, false);
  uint64_t sum = 0;
  for (const Ad& ad : ads)
    if (ad.Type() <= 1) sum += ad.Length();
  if (sum > kMaxFolderBytes) Refuse(&vcb, "a folder's identifiers exceed 64 MiB");
  const uint32_t bs = vcb.media.blockSize;
  data->assign((sum + bs - 1) / bs * bs, 0);
  uint64_t at = 0;
  for (const Ad& ad : ads) {
    const uint32_t blocks = (ad.Length() + bs - 1) / bs;
    if (ad.Type() == 0) {
      uint32_t sector = 0;
      NTSTATUS s = PartitionToAbsolute(vcb, ad.location, &sector);
      if (s) throw Malformed{s};
      uint32_t endSector = 0;
      if (blocks && PartitionToAbsolute(vcb, ad.location + blocks - 1, &endSector))
        throw Malformed{UDF_OUTSIDE_PARTITION};
      s = ReadAbs(ctx, vcb, sector, blocks, data->data() + at);
      if (!NT_SUCCESS(s)) throw Malformed{s};
      if (extentsOf) extentsOf->extents.push_back({2, 0, 0, 0, ad.location, blocks});
    } else if (extentsOf) {
      extentsOf->extents.push_back({1, 0, 0, 0, ad.location, blocks});
    }
    at += ad.Length();
  }
  *total = sum;
  return true;
}

// Reads the entry of a folder at `icb` into `b`.
Entry ReadFolderEntryBlock(IRP_CONTEXT* ctx, VCB& vcb, uint32_t icb, bool stream, std::vector<uint8_t>& b) {
  NTSTATUS s = ReadDescriptor(ctx, vcb, icb, true, b);
  if (s) throw Malformed{s};
  const uint16_t id = TagId(b.data());
  if (id != TAG_FE && id != TAG_EFE) throw Malformed{UDF_WRONG_KIND};
  if (stream && id != TAG_EFE) throw Malformed{UDF_WRONG_KIND};
  return ParseEntry(&vcb, b.data(), vcb.media.blockSize);
}

// A folder's parent identifier names the entry of the folder it was reached from. One that names
// another (a commit cut short after it pointed the folder at its parent's new entry and before
// its file set named that entry: the last commit is served, whose parent is elsewhere) is read
// as every reader reads it, by the name it was reached through, and listed for the next commit
// to point at its parent. (The identifiers were checked by the parse before.)
void ListStaleParentIdentifier(VCB& vcb, const uint8_t* data, size_t total, DIR_NODE& folder) {
  const DIR_NODE* parent = folder.parent;
  if (!parent || parent->icbBlock == 0xFFFFFFFF) return;
  for (size_t at = 0; at + 38 <= total && TagId(data + at) != 0;) {
    const uint8_t* f = data + at;
    if (f[18] & 8) {
      if (Le32(f + 24) != parent->icbBlock) ListParentRepoint(vcb, &folder);
      return;
    }
    at += (38 + static_cast<size_t>(Le16(f + 36)) + f[19] + 3) & ~static_cast<size_t>(3);
  }
}

// Fills a folder node from its entry; with loadChildren also its identifiers.
void ReadFolderEntry(IRP_CONTEXT* ctx, VCB& vcb, uint32_t icb, DIR_NODE& node, bool loadChildren, bool stream) {
  std::vector<uint8_t> b;
  ReadFolderEntryBlock(ctx, vcb, icb, stream, b);
  const Entry e = ReadEntryAttributes(vcb, b, node);
  if (!stream && b[e.l->fileType] != kFileTypeFolder) node.flags |= NF_KIND_MISMATCH;
  if (!loadChildren) return;
  std::vector<uint8_t> data;
  size_t total = 0;
  if (!ReadFolderIdentifiers(ctx, vcb, b, e, &node, &data, &total)) return;
  ParseFileIdentifiers(ctx, vcb, data.data(), total, node);
  if (!stream) ListStaleParentIdentifier(vcb, data.data(), total, node);
}

NTSTATUS ReadFileEntry(IRP_CONTEXT* ctx, VCB& vcb, uint32_t icb, DIR_NODE& node) {
  std::vector<uint8_t> b;
  uint32_t absolute = 0;
  NTSTATUS s = ReadDescriptor(ctx, vcb, icb, true, b, &absolute);
  if (s) return s;
  const uint16_t id = TagId(b.data());
  if (id != TAG_FE && id != TAG_EFE) return UDF_WRONG_KIND;
  const Entry e = ReadEntryAttributes(vcb, b, node);
  // A recorder's real-time file stays one when its entry is written again.
  if (b[e.l->fileType] == 249) node.flags |= NF_REALTIME;
  if (b[e.l->fileType] == kFileTypeFolder) node.flags |= NF_KIND_MISMATCH;
  node.fileSize = Le64(b.data() + e.l->infoLength);
  if (node.fileSize > (1ull << 50)) Refuse(&vcb, "a file's size is beyond any medium");
  if (node.fileSize == 0) return 0;
  const uint32_t type = e.AdType();
  if (type >= 4) return UDF_AD_TYPE;
  if (type == 2) return 0;
  if (type == 3) {
    if (node.fileSize > e.lAd) Refuse(&vcb, "a file's embedded data is shorter than its size");
    node.extents.push_back({0, 0, static_cast<uint32_t>(node.fileSize), static_cast<uint32_t>(e.AdOffset()), absolute, 1});
    return 0;
  }
  std::vector<Ad> ads;
  CollectAds(ctx, vcb, &node, e.Ads(), e.lAd, type, &ads, true);
  const uint32_t bs = vcb.media.blockSize;
  uint64_t offset = 0;
  for (const Ad& ad : ads) {
    const uint32_t blocks = (ad.Length() + bs - 1) / bs;
    if (ad.Type() == 0) {
      uint32_t sector = 0;
      s = PartitionToAbsolute(vcb, ad.location, &sector);
      if (s) return s;
      uint32_t last = 0;
      if (blocks && PartitionToAbsolute(vcb, ad.location + blocks - 1, &last)) return UDF_OUTSIDE_PARTITION;
      node.extents.push_back({0, offset, ad.Length(), 0, sector, blocks});
    } else if (ad.Type() == 1) {
      uint32_t sector = 0;
      if (PartitionToAbsolute(vcb, ad.location, &sector) == 0) node.extents.push_back({1, offset, ad.Length(), 0, ad.location, blocks});
    }
    offset += ad.Length();   // holes keep the offsets of what follows
  }
  // A size its extents do not reach (holes count) and no medium of the volume's size could hold
  // is a broken entry, not a file to serve with that size.
  if (!vcb.partitions.empty() && node.fileSize > offset && node.fileSize > static_cast<uint64_t>(vcb.partitions.front().length) * bs)
    Refuse(&vcb, "a file's size (" + std::to_string(node.fileSize) + " bytes) is beyond its extents and the volume");
  return 0;
}

// Calls `each(characteristics, name, icb)` for every identifier of a folder's identifier data that
// names a child (neither deleted nor the parent), in order; refuses what a load refuses (a broken
// tag, a name that does not decode or that no path can reach).
// With `names` false the names are neither decoded nor checked (`each` gets an empty one): for a
// count, or the identifiers a listing passes over on its way to where it resumes.
template <class Each>
void ForEachIdentifier(VCB& vcb, const uint8_t* data, size_t total, Each each, const std::function<bool()>& names = {}) {
  size_t at = 0;
  while (at + 38 <= total && TagId(data + at) != 0) {
    const uint8_t* f = data + at;
    NTSTATUS s = VerifyDescriptorTag(f, 0, 0, 0, total - at);
    if (s) throw Malformed{s};
    if (TagId(f) != TAG_FID) throw Malformed{UDF_WRONG_KIND};
    const uint8_t characteristics = f[18];
    const uint8_t lFi = f[19];
    const uint16_t lIu = Le16(f + 36);
    const size_t size = (38 + static_cast<size_t>(lIu) + lFi + 3) & ~static_cast<size_t>(3);
    if (at + 38 + lIu + lFi > total) Refuse(&vcb, "a file identifier runs past its folder's data");
    if (!(characteristics & (4 | 8)) && names && !names()) {
      each(characteristics, std::u16string(), Le32(f + 24));
    } else if (!(characteristics & (4 | 8))) {
      std::u16string name;
      if (Cs0Decode(lFi, f + 38 + lIu, &name) < 0) throw Malformed{UDF_NAME};
      if (name.empty() || name.find(u'\0') != std::u16string::npos || name.find(u'/') != std::u16string::npos ||
          name == u"." || name == u"..") {
        // A name no path can reach is refused rather than shown under another name.
        Refuse(&vcb, "a file identifier carries an unusable name");
      }
      each(characteristics, std::move(name), Le32(f + 24));
    }
    at += size;
  }
}

// The name of the file that stands for the space a volume keeps from use: never listed.
constexpr std::u16string_view kNonAllocatable = u"Non-Allocatable Space";

void ParseFileIdentifiers(IRP_CONTEXT* ctx, VCB& vcb, const uint8_t* data, size_t total, DIR_NODE& parent) {
  uint32_t subfolders = 0;
  ForEachIdentifier(vcb, data, total, [&](uint8_t characteristics, std::u16string name, uint32_t icb) {
    if (++vcb.nodesLoaded > kMaxNodes) Refuse(&vcb, "the volume holds more entries than the driver serves");
    std::unique_ptr<DIR_NODE> node;
    if (characteristics & 2) {
      // A folder that holds itself or a folder above it would make its path endless.
      for (const DIR_NODE* above = &parent; above; above = above->parent)
        if (above->icbBlock == icb) Refuse(&vcb, "a folder holds itself or a folder above it (a loop)");
      node = CreateFolderNode(vcb, std::move(name), true);
      node->attributes = FILE_ATTRIBUTE_DIRECTORY | ((characteristics & 1) ? FILE_ATTRIBUTE_HIDDEN : 0);
      node->flags = NF_FOLDER | NF_ON_MEDIUM;
      node->icbBlock = icb;
      node->depth = static_cast<uint16_t>(parent.depth + 1);
      for (auto& c : node->children) c->depth = static_cast<uint16_t>(node->depth + 1);
      try {
        ReadFolderEntry(ctx, vcb, icb, *node, false, false);
      } catch (const Malformed&) {
        // The folder stays as far as it was filled; looking into it fails later.
      }
      ++subfolders;
    } else {
      node = CreateFileNode(vcb, std::move(name));
      if (characteristics & 1) node->attributes |= FILE_ATTRIBUTE_HIDDEN;
      node->icbBlock = icb;
      node->depth = static_cast<uint16_t>(parent.depth + 1);
      const NTSTATUS s = ReadFileEntry(ctx, vcb, icb, *node);
      if (s) throw Malformed{s};
      if (node->name == kNonAllocatable) node->flags |= NF_NONALLOC;
    }
    node->parent = &parent;
    parent.children.push_back(std::move(node));
  });
  parent.linkCount = 2 + subfolders;
}

NTSTATUS LoadVat(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block) {
  vcb.vat.clear();
  const uint32_t bs = vcb.media.blockSize;
  std::vector<uint8_t> b(bs);
  NTSTATUS s = ReadAbs(ctx, vcb, block, 1, b.data());
  if (!NT_SUCCESS(s)) return s;
  if (VerifyDescriptorTag(b.data(), 0, 0, 0, bs)) return UDF_NO_VAT;
  const uint16_t id = TagId(b.data());
  if (id != TAG_FE && id != TAG_EFE) return UDF_NO_VAT;
  uint32_t rel = 0;
  vcb.previousVat = AbsoluteToPartition(vcb, block, &rel) ? 0xFFFFFFFF : rel;
  const Entry e = ParseEntry(&vcb, b.data(), bs);
  const uint8_t fileType = b[e.l->fileType];
  if (fileType != 0 && fileType != 248) return UDF_NO_VAT;
  const uint64_t info = Le64(b.data() + e.l->infoLength);
  if (info > kMaxVatBytes) Refuse(&vcb, "the virtual allocation table is larger than 64 MiB");
  TrackUniqueId(vcb, Le64(b.data() + e.l->uniqueId));
  if (Le16(b.data() + e.l->linkCount) != 0) return UDF_NO_VAT;
  std::vector<uint8_t> raw;
  const uint32_t type = e.AdType();
  if (type >= 4) return UDF_AD_TYPE;
  if (type == 3) {
    if (info > e.lAd) Refuse(&vcb, "the virtual allocation table is longer than its entry");
    raw.assign(e.Ads(), e.Ads() + info);
  } else if (type <= 1) {
    std::vector<Ad> ads;
    CollectAds(ctx, vcb, nullptr, e.Ads(), e.lAd, type, &ads, false);
    for (const Ad& ad : ads) {
      if (ad.Type() != 0) break;
      const uint32_t blocks = (ad.Length() + bs - 1) / bs;
      if (raw.size() + static_cast<uint64_t>(blocks) * bs > kMaxVatBytes + bs) Refuse(&vcb, "the virtual allocation table's extents are too long");
      uint32_t sector = 0;
      s = PartitionToAbsolute(vcb, ad.location, &sector);
      if (s) return s;
      std::vector<uint8_t> piece(static_cast<size_t>(blocks) * bs);
      s = ReadAbs(ctx, vcb, sector, blocks, piece.data());
      if (!NT_SUCCESS(s)) return s;
      raw.insert(raw.end(), piece.begin(), piece.begin() + ad.Length());
    }
    if (raw.size() > info) raw.resize(info);
  }
  size_t from = 0, to = raw.size();
  if (fileType == 0) {
    if (raw.size() < 36 || !EntityIdEquals(raw.data() + raw.size() - 36, "*UDF Virtual Alloc Tbl")) return UDF_NO_VAT;
    to = raw.size() - 36;
  } else {
    if (raw.size() < 2) return UDF_NO_VAT;
    const uint16_t header = Le16(raw.data());
    if (header < 152 || header > raw.size()) Refuse(&vcb, "the virtual allocation table's header length is out of bounds");
    vcb.numberOfFiles = Le32(raw.data() + 136);
    vcb.numberOfFolders = Le32(raw.data() + 140);
    from = header;
  }
  for (size_t i = from; i + 4 <= to; i += 4) vcb.vat.push_back(Le32(raw.data() + i));
  return 0;
}

NTSTATUS ReadFileSet(IRP_CONTEXT* ctx, VCB& vcb) {
  std::vector<uint8_t> b;
  NTSTATUS s = ReadDescriptor(ctx, vcb, vcb.fsdBlock, true, b);
  if (s) return s;
  if (TagId(b.data()) != TAG_FSD) return UDF_WRONG_KIND;
  if (IsOstaCharspec(b.data() + 48) != 0) return UDF_CHARSET;
  std::u16string label;
  if (DecodeDString(b.data() + 112, 128, &label, 24) < 0) return UDF_NAME;
  if (vcb.vpb) vcb.vpb->label = label.substr(0, label.find(u'\0'));
  vcb.fileSetBytes.assign(b.begin(), b.begin() + std::min<size_t>(b.size(), 512));
  vcb.fsdTagSerial = Le16(b.data() + 6);
  vcb.fsdDescriptorVersion = Le16(b.data() + 2);
  vcb.root->icbBlock = Le32(b.data() + 404);
  ReadFolderEntry(ctx, vcb, vcb.root->icbBlock, *vcb.root, true, false);
  vcb.streamLength = Le32(b.data() + 464);
  vcb.streamBlock = Le32(b.data() + 468);
  if (vcb.streamBlock != 0 && vcb.streamFolder) {
    try {
      ReadFolderEntry(ctx, vcb, vcb.streamBlock, *vcb.streamFolder, true, true);
    } catch (const Malformed&) {
      // Named streams are not served; a damaged stream folder does not refuse the volume.
    }
  }
  return 0;
}

}  // namespace

std::string UdfCodeText(NTSTATUS code) {
  switch (code) {
    case 0: return "success";
    case UDF_WRONG_KIND: return "a descriptor of the wrong kind";
    case UDF_TAG_LOCATION: return "a descriptor tag names another location";
    case UDF_TAG_CHECKSUM: return "a descriptor tag checksum is wrong";
    case UDF_TAG_CRC_LENGTH: return "a descriptor's CRC length exceeds its block";
    case UDF_TAG_CRC: return "a descriptor CRC is wrong";
    case UDF_EMPTY_ANCHOR: return "the anchor's volume descriptor sequence is empty";
    case UDF_TAG_SERIAL: return "a descriptor tag serial number differs";
    case UDF_CHARSET: return "the file set's character set is not OSTA Compressed Unicode";
    case UDF_NAME: return "a name does not decode";
    case UDF_NO_VAT: return "no acceptable virtual allocation table";
    case UDF_OUTSIDE_PARTITION:
    case UDF_OUTSIDE_PARTITION2: return "a block lies outside the partition";
    case UDF_AD_TYPE: return "an unsupported allocation descriptor type";
    case UDF_SPARING: return "a sparable partition without a readable sparing table";
    case UDF_MALFORMED: return "a malformed structure";
    default: return StatusText(code);
  }
}

bool FindAnchor(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t sessionStart) {
  return AnchorAndScan(ctx, mi, nullptr, sessionStart) == 0;
}

std::string BrokenAnchorReason(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t sessionStart) {
  if (mi.blockSize != 2048) return {};
  for (uint32_t p : AnchorPlaces(mi, sessionStart)) {
    uint32_t ext[4];
    const NTSTATUS a = ReadAnchor(ctx, mi, nullptr, p, ext);
    if (a == UDF_EMPTY_ANCHOR) return "the anchor at block " + std::to_string(p) + " names no volume descriptor sequence";
    if (a) continue;
    const auto sequence = [&](uint32_t location, uint32_t length) {
      return "block " + std::to_string(location) + ", " + std::to_string(length) + " bytes";
    };
    NTSTATUS s = ScanSequence(ctx, mi, nullptr, ext[1], ext[0]);
    if (s && ext[2] && ext[3]) s = ScanSequence(ctx, mi, nullptr, ext[3], ext[2]);
    if (!s) return {};
    const uint32_t last = mi.record.LastBlock();
    return "the anchor at block " + std::to_string(p) + " names a volume descriptor sequence (" + sequence(ext[1], ext[0]) +
           (ext[2] && ext[3] ? "; its reserve copy " + sequence(ext[3], ext[2]) : std::string()) + ") that does not read: " +
           (ext[1] > last ? "it begins past the medium's last block " + std::to_string(last) : UdfCodeText(s));
  }
  return {};
}

NTSTATUS LoadVatAt(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block) {
  try {
    return LoadVat(ctx, vcb, block);
  } catch (const Malformed& m) {
    vcb.vat.clear();
    return m.code;
  }
}

namespace {

// On a write-once disc whose last session is closed and empty, or that is finalized whole (a
// disc too full for another session is closed so), the last recorded block of the session that
// holds `start` (the end of its last written track); -1 elsewhere. Such a disc has no next
// writable address to count back from.
int64_t ClosedSessionEnd(const MEDIA_INFO& mi, uint32_t start) {
  const uint8_t disc = mi.record.raw[84];
  if (mi.record.VolumeClass() != 2) return -1;
  const bool closedEmpty = (disc & 3) != 0 && ((disc >> 2) & 3) == 0;
  if (!closedEmpty && (disc & 3) != 2) return -1;
  int session = -1;
  int64_t end = -1;
  for (const auto& t : mi.trackTable) {
    const uint32_t at = discrec::GetBE32(t.data() + 8), size = discrec::GetBE32(t.data() + 24);
    if (at == start) session = t[3];
    if (session >= 0 && t[3] == session && !(t[6] & 0x40) && size) end = static_cast<int64_t>(at) + size - 1;
  }
  return end;
}

}  // namespace

NTSTATUS ReadUdfVolume(IRP_CONTEXT* ctx, VCB& vcb, uint32_t start, uint32_t vatBlock) {
  try {
    NTSTATUS s = AnchorAndScan(ctx, vcb.media, &vcb, start);
    if (s) return s;
    if (vcb.partitions.empty()) Refuse(&vcb, "the volume has no usable partition");
    if (vcb.hasVat) {
      vcb.icbPartitionRef = 1;   // entries are named in the virtual partition
      const MediaRecord& r = vcb.media.record;
      int64_t L = static_cast<int64_t>(r.NextWritable()) - r.LinkGap() - 1;
      // A disc whose last session is closed and empty: the next writable address lies beyond
      // that session's lead-in, and the table ends the volume's own session instead.
      if (const int64_t end = ClosedSessionEnd(vcb.media, start); end >= 0) L = end;
      // The table lies after the anchor at 256 (a small volume has its last block below 512).
      if (vatBlock != 0xFFFFFFFF) L = vatBlock;
      if (L <= 256 || L > 0xFFFFFF00LL) return UDF_NO_VAT;
      const uint16_t mt = r.MediaType();
      const int tries = vatBlock != 0xFFFFFFFF ? 1 : (mt == 48 || mt == 49) ? 32 : 4;
      s = UDF_NO_VAT;
      for (int i = 0; i < tries && s; ++i) s = LoadVat(ctx, vcb, static_cast<uint32_t>(L - i));
      if (s) return UDF_NO_VAT;
    }
    s = ReadFileSet(ctx, vcb);
    if (s) return s;
    vcb.root->flags |= NF_LOADED;
    return 0;
  } catch (const Malformed& m) {
    return m.code;
  }
}

NTSTATUS LoadFolder(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder) {
  try {
    // Children read earlier (a failed try) are dropped first.
    folder.children.remove_if([](const std::unique_ptr<DIR_NODE>& c) { return !(c->flags & NF_DOT) && !c->fcb; });
    vcb.failReason.clear();
    // A folder changed before it was loaded (its times or attributes, through a handle opened
    // while the volume took no changes) keeps the change; the medium has the old values.
    const struct {
      uint32_t attributes;
      uint64_t uniqueId;
      int64_t creationTime, lastAccessTime, lastWriteTime;
    } own{folder.attributes, folder.uniqueId, folder.creationTime, folder.lastAccessTime, folder.lastWriteTime};
    ReadFolderEntry(ctx, vcb, folder.icbBlock, folder, true, (folder.flags & NF_STREAM) != 0);
    if (folder.pendingLists & PendingList::kPendingWrite) {   // listed for a write (not only for its parent identifier)
      folder.attributes = own.attributes;
      folder.uniqueId = own.uniqueId;
      SetNodeTimes(folder, own.creationTime, own.lastAccessTime, own.lastWriteTime);
    }
    folder.flags = (folder.flags | NF_LOADED) & ~NF_LINKS_COUNTED;
    return 0;
  } catch (const Malformed& m) {
    // Said with the reason: a folder that cannot be listed is never an empty folder in silence.
    Driver::Global().Log("the folder " + ToUtf8(folder.name) + " does not load: " + UdfCodeText(m.code) +
                         (vcb.failReason.empty() ? "" : " (" + vcb.failReason + ")"));
    return m.code;
  }
}

NTSTATUS ReadIntegrityTime(IRP_CONTEXT* ctx, VCB& vcb, int64_t* time) {
  std::vector<uint8_t> b(vcb.media.blockSize);
  if (!vcb.integrityLocation || !NT_SUCCESS(ReadAbs(ctx, vcb, vcb.integrityLocation, 1, b.data())))
    return STATUS_WRONG_VOLUME;
  *time = TimestampToSystemTime(b.data() + 16, 0);
  return 0;
}

uint32_t VatLookup(const VCB& vcb, uint32_t block) {
  if (vcb.hasVat && block < vcb.vat.size()) return vcb.vat[block];
  return block;
}

NTSTATUS PartitionToAbsolute(const VCB& vcb, uint32_t block, uint32_t* sector) {
  if (vcb.partitions.empty()) return UDF_OUTSIDE_PARTITION;
  const PartitionEntry& p = vcb.partitions.front();
  if (block >= p.length) return UDF_OUTSIDE_PARTITION;
  if (static_cast<uint64_t>(p.start) + block > 0xFFFFFFFFu) return UDF_OUTSIDE_PARTITION;
  *sector = p.start + block;
  return 0;
}

NTSTATUS AbsoluteToPartition(const VCB& vcb, uint32_t sector, uint32_t* block) {
  if (vcb.partitions.empty()) return UDF_OUTSIDE_PARTITION2;
  const PartitionEntry& p = vcb.partitions.front();
  if (sector < p.start || sector - p.start >= p.length) return UDF_OUTSIDE_PARTITION2;
  *block = sector - p.start;
  return 0;
}

uint32_t SparingLookup(const VCB& vcb, uint32_t sector) {
  if (!vcb.sparingLoaded || vcb.sparingMap.empty() || vcb.partitions.empty()) return sector;
  const uint32_t start = vcb.partitions.front().start;
  if (sector < start) return sector;
  for (const auto& [original, mapped] : vcb.sparingMap)
    if (original == sector - start) return mapped;
  return sector;
}

std::unique_ptr<DIR_NODE> CreateFolderNode(VCB& vcb, std::u16string name, bool withDots) {
  auto n = std::make_unique<DIR_NODE>();
  n->name = std::move(name);
  n->shortName = MakeShortName(n->name);
  n->nameHash = NameHash(n->name);
  n->shortNameHash = NameHash(n->shortName);
  n->attributes = FILE_ATTRIBUTE_DIRECTORY;
  n->flags = NF_FOLDER;
  n->serial = vcb.nextSerial++;
  n->linkCount = 2;
  if (withDots) {
    for (const char16_t* dn : {u".", u".."}) {
      auto d = std::make_unique<DIR_NODE>();
      d->name = dn;
      d->shortName = dn;
      d->nameHash = NameHash(d->name);
      d->shortNameHash = d->nameHash;
      d->attributes = FILE_ATTRIBUTE_DIRECTORY;
      d->flags = NF_FOLDER | NF_ON_MEDIUM | NF_LOADED | NF_DOT;
      d->serial = vcb.nextSerial++;
      d->parent = n.get();
      n->children.push_back(std::move(d));
    }
  }
  return n;
}

std::unique_ptr<DIR_NODE> CreateFileNode(VCB& vcb, std::u16string name) {
  auto n = std::make_unique<DIR_NODE>();
  n->name = std::move(name);
  n->shortName = MakeShortName(n->name);
  n->nameHash = NameHash(n->name);
  n->shortNameHash = NameHash(n->shortName);
  n->flags = NF_FILE;
  n->serial = vcb.nextSerial++;
  return n;
}

NTSTATUS EnsureFolderLoaded(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder) {
  if (!folder.IsFolder() || (folder.flags & NF_LOADED) || !(folder.flags & NF_ON_MEDIUM)) return 0;
  return LoadFolder(ctx, vcb, folder);
}

DIR_NODE* FindChild(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder, std::u16string_view name) {
  if (EnsureFolderLoaded(ctx, vcb, folder) != 0) return nullptr;
  DIR_NODE* found = folder.children.Find(name, NF_DELETED | NF_NONALLOC);
  if (!found || !found->IsFolder() || (found->flags & NF_DOT)) return found;
  if (found->flags & NF_LOADED) return found;
  if (!(found->flags & NF_ON_MEDIUM)) return nullptr;
  // A volume that takes no changes loads a folder when something looks into it (a listing
  // with attributes, a name below it): reaching it, opening it or listing its names needs
  // none of its children's nodes. One that takes changes loads it now, as every change to a
  // folder (its times, a delete, a rename into it) expects its children in the tree.
  if (!IsVolumeWritable(vcb)) return found;
  if (LoadFolder(ctx, vcb, *found) != 0) return nullptr;
  return found;
}

NTSTATUS ListFolderNames(IRP_CONTEXT* ctx, VCB& vcb, const DIR_NODE& folder, uint64_t from, bool withNames,
                         const std::function<bool(std::u16string&& name, uint32_t attributes, uint64_t index)>& each) {
  if (!folder.IsFolder() || !(folder.flags & NF_ON_MEDIUM) || folder.icbBlock == 0xFFFFFFFF)
    return STATUS_INVALID_DEVICE_REQUEST;
  try {
    std::vector<uint8_t> b, data;
    const Entry e = ReadFolderEntryBlock(ctx, vcb, folder.icbBlock, (folder.flags & NF_STREAM) != 0, b);
    size_t total = 0;
    if (!ReadFolderIdentifiers(ctx, vcb, b, e, nullptr, &data, &total)) return 0;
    struct Enough {};
    uint64_t index = 0;
    const std::function<bool()> decode = [&] { return withNames && index + 1 >= from; };
    try {
      ForEachIdentifier(
          vcb, data.data(), total,
          [&](uint8_t characteristics, std::u16string name, uint32_t) {
            if (++index < from) return;
            const bool sub = characteristics & 2;
            if (withNames && !sub && name == kNonAllocatable) return;
            const uint32_t attributes = (sub ? FILE_ATTRIBUTE_DIRECTORY : 0) | ((characteristics & 1) ? FILE_ATTRIBUTE_HIDDEN : 0);
            if (!each(std::move(name), attributes, index)) throw Enough{};
          },
          decode);
    } catch (const Enough&) {
    }
    return 0;
  } catch (const Malformed& m) {
    Driver::Global().Log("the folder " + ToUtf8(folder.name) + " does not list: " + UdfCodeText(m.code) +
                         (vcb.failReason.empty() ? "" : " (" + vcb.failReason + ")"));
    return m.code;
  }
}

NTSTATUS CollectNamedEntryBlocks(IRP_CONTEXT* ctx, VCB& vcb, const Extent& named,
                                 std::vector<std::pair<uint32_t, uint32_t>>* runs) {
  auto add = [&](const DIR_NODE& n) {
    if (n.icbBlock != 0xFFFFFFFF) runs->emplace_back(n.icbBlock, 1);
    for (const Extent& e : n.extents) {
      uint32_t start = e.startSector;
      if (e.kind == 0 && (e.offsetInBlock || AbsoluteToPartition(vcb, e.startSector, &start))) continue;
      if (e.blockCount) runs->emplace_back(start, e.blockCount);
    }
  };
  try {
    runs->emplace_back(named.startSector, 1);
    if (named.fileOffset == kNamedStreams) {
      auto folder = CreateFolderNode(vcb, u"", false);
      folder->flags = NF_FOLDER | NF_STREAM;
      ReadFolderEntry(ctx, vcb, named.startSector, *folder, true, true);
      add(*folder);
      for (const auto& c : folder->children) add(*c);
    } else {
      DIR_NODE attributes;
      const NTSTATUS s = ReadFileEntry(ctx, vcb, named.startSector, attributes);
      if (s) return s;
      add(attributes);
    }
    return 0;
  } catch (const Malformed& m) {
    return m.code;
  }
}

NTSTATUS CountSubfolders(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder) {
  if (!folder.IsFolder() || (folder.flags & (NF_LOADED | NF_LINKS_COUNTED)) || !(folder.flags & NF_ON_MEDIUM)) return 0;
  uint32_t subfolders = 0;
  const NTSTATUS s = ListFolderNames(ctx, vcb, folder, 1, false, [&](std::u16string&&, uint32_t attributes, uint64_t) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) ++subfolders;
    return true;
  });
  if (s) return s;
  folder.linkCount = 2 + subfolders;
  folder.flags |= NF_LINKS_COUNTED;
  return 0;
}

DIR_NODE* GetParent(DIR_NODE* node) { return node ? node->parent : nullptr; }

void SetNodeTimes(DIR_NODE& node, int64_t creation, int64_t access, int64_t write) {
  node.creationTime = creation;
  node.lastAccessTime = access;
  node.lastWriteTime = write;
  for (auto& c : node.children) {
    if (!(c->flags & NF_DOT)) continue;
    c->creationTime = creation;
    c->lastAccessTime = access;
    c->lastWriteTime = write;
  }
}

}  // namespace orv::driver
