// The descriptor builders of the write side: file and folder entries with their identifiers and
// allocation extent blocks, the integrity descriptor, the file set descriptor and the space
// bitmap. The records themselves are the record module's (platform/discrecords); this file
// decides the values the driver puts in them.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"

namespace orv::driver {

using namespace orv::discrec;

namespace {

constexpr const char* kImplementation = "*ORV Quillmark";
constexpr uint32_t kEaBytes = 136;   // extended attributes of entries on space-bitmap volumes

TUdfRegid ImplementationId() { return TUdfRegid::Make(kImplementation, {4, 5}); }   // UNIX, Linux
TUdfRegid UdfId(const char* id, uint16_t rev) {
  return TUdfRegid::Make(id, {static_cast<uint8_t>(rev), static_cast<uint8_t>(rev >> 8), 4, 5});
}

TUdfTimestamp Timestamp(int64_t systemTime) {
  uint8_t b[12];
  MakeTimestamp(b, systemTime);
  return TUdfTimestamp::Decode(b);
}

uint16_t Revision(const VCB& vcb) { return vcb.media.udfRevision ? vcb.media.udfRevision : 0x0201; }
bool Extended(const VCB& vcb) { return Revision(vcb) >= 0x0200; }
uint32_t EaSize(const VCB& vcb) { return vcb.media.record.VolumeClass() == 0 ? kEaBytes : 0; }
uint32_t HeaderSize(const VCB& vcb) {
  return static_cast<uint32_t>(Extended(vcb) ? TUdfFileEntry::kExtendedFixedSize : TUdfFileEntry::kFixedSize);
}

// The two implementation-use attributes behind their header: free EA space and DVD copy
// management, each with its header checksum.
std::vector<uint8_t> ExtendedAttributes(const VCB& vcb, uint32_t block) {
  std::vector<uint8_t> ea(kEaBytes, 0);
  const bool nsr02 = Revision(vcb) < 0x0200;
  PutLE32(ea.data() + 16, 24);
  PutLE32(ea.data() + 20, nsr02 ? kEaBytes : 0xFFFFFFFFu);
  TUdfTag t{static_cast<uint16_t>(TUdfTagId::ExtendedAttributeHeader), DescriptorVersion(vcb), vcb.fsdTagSerial, block};
  t.Finish(ea.data(), 24);
  const char* ids[2] = {"*UDF FreeEASpace", "*UDF DVD CGMS Info"};
  for (int i = 0; i < 2; ++i) {
    uint8_t* a = ea.data() + 24 + 56 * i;
    PutLE32(a, 2048);
    a[4] = 1;
    PutLE32(a + 8, 56);
    PutLE32(a + 12, 8);
    UdfId(ids[i], Revision(vcb)).Encode(a + 16);
    uint16_t sum = 0;
    for (int k = 0; k < 48; ++k) sum = static_cast<uint16_t>(sum + a[k]);
    PutLE16(a + 48, sum);
  }
  return ea;
}

uint32_t Permissions(const DIR_NODE& n) {
  // A read-only node is written without its write permissions (other, group, owner).
  return (n.attributes & FILE_ATTRIBUTE_READONLY) ? 0x7FFFu & ~(0x2u | 0x40u | 0x800u) : 0x7FFFu;
}

// One allocation descriptor: length word and partition-relative position.
struct Ad {
  uint32_t length;
  uint32_t position;
};

// The file's allocation as descriptors: recorded extents in file order (gaps as unallocated
// extents), then the allocated but unrecorded ones.
std::vector<Ad> FileAds(const VCB& vcb, const DIR_NODE& n) {
  std::vector<Ad> ads;
  uint64_t at = 0;
  for (const Extent& e : n.extents) {
    if (e.kind != 0 || e.fileOffset >= n.lostFrom) continue;
    uint32_t rel = 0;
    if (AbsoluteToPartition(vcb, e.startSector, &rel)) break;
    while (e.fileOffset > at) {
      const uint64_t gap = std::min<uint64_t>(e.fileOffset - at, 0x3FFFF800);
      ads.push_back({static_cast<uint32_t>(gap) | (kUdfExtentNotAllocated << 30), 0});
      at += gap;
    }
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(e.length, n.lostFrom - e.fileOffset));
    ads.push_back({length, rel});
    at = e.fileOffset + length;
  }
  for (const Extent& e : n.extents)
    if (e.kind == 1) ads.push_back({(e.blockCount * 2048u) | (kUdfExtentAllocatedNotRecorded << 30), e.startSector});
  return ads;
}

// A volume with a virtual allocation table keeps file entries in the virtual partition and file
// data in the physical one: its entries name their data with long allocation descriptors.
uint32_t AdSize(const VCB& vcb, const DIR_NODE& n) { return vcb.hasVat || ((n.flags >> 16) & 7) == 1 ? 16 : 8; }

// The common fields of an entry.
TUdfFileEntry EntryFrame(const VCB& vcb, const DIR_NODE& n, uint32_t block) {
  TUdfFileEntry fe;
  fe.extended = Extended(vcb);
  fe.tag.version = DescriptorVersion(vcb);
  fe.tag.serial = vcb.fsdTagSerial;
  fe.tag.location = block;
  fe.icbTag.strategyType = 4;
  fe.icbTag.maxEntries = 1;
  fe.permissions = Permissions(n);
  fe.linkCount = 1;
  fe.checkpoint = 1;
  fe.implementationId = ImplementationId();
  fe.uniqueId = n.uniqueId;
  fe.accessTime = Timestamp(n.lastAccessTime);
  fe.modificationTime = Timestamp(n.lastWriteTime);
  fe.attributeTime = Timestamp(n.lastWriteTime);
  fe.creationTime = Timestamp(n.creationTime);
  if (EaSize(vcb)) fe.extendedAttributes = ExtendedAttributes(vcb, block);
  return fe;
}

size_t IdentifierSize(const std::u16string& name) {
  if (name.empty()) return 40;
  uint8_t tmp[512];
  const size_t bytes = EncodeDchars(tmp, sizeof tmp, name);
  return TUdfFileIdentifier::SizeFor(0, bytes);
}

bool Listed(const DIR_NODE& c) { return !(c.flags & (NF_DELETED | NF_DOT)) && c.icbBlock != 0xFFFFFFFF; }

// Lays the identifiers out: calls put(position, node or null for the parent, padding bytes).
template <typename Put>
uint32_t LayIdentifiers(const DIR_NODE& folder, Put put) {
  std::vector<const DIR_NODE*> list{nullptr};
  for (const auto& c : folder.children)
    if (Listed(*c)) list.push_back(c.get());
  uint32_t pos = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    size_t size = list[i] ? IdentifierSize(list[i]->name) : 40;
    const size_t next = i + 1 < list.size() ? IdentifierSize(list[i + 1]->name) : 40;
    uint32_t pad = 0;
    const uint32_t u = static_cast<uint32_t>((pos + size) % 2048);
    if (i + 1 < list.size() && u + next > 2016) pad = 2080 - u;
    put(pos, list[i], pad);
    pos += static_cast<uint32_t>(size + pad);
  }
  return pos;
}

}  // namespace

int64_t CurrentSystemTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixNsToSystemTime(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

void MakeTimestamp(uint8_t out[12], int64_t systemTime) {
  const int64_t ns = SystemTimeToUnixNs(systemTime);
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t rest = ns % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --secs;
  }
  tm local{};
  localtime_r(&secs, &local);
  int offset = static_cast<int>(local.tm_gmtoff / 60);
  if (offset < -1440 || offset > 1440) offset = 0;
  TUdfTimestamp t;
  t.typeAndTimezone = static_cast<uint16_t>(0x1000 | (offset & 0xFFF));
  t.year = static_cast<int16_t>(local.tm_year + 1900);
  t.month = static_cast<uint8_t>(local.tm_mon + 1);
  t.day = static_cast<uint8_t>(local.tm_mday);
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  t.second = static_cast<uint8_t>(std::min(local.tm_sec, 59));
  const int64_t us = rest / 1000;
  t.centiseconds = static_cast<uint8_t>(us / 10000);
  t.hundredsOfMicroseconds = static_cast<uint8_t>(us / 100 % 100);
  t.microseconds = static_cast<uint8_t>(us % 100);
  t.Encode(out);
}

void EncodeDString(uint8_t* field, size_t width, const std::u16string& text) {
  // The record module leaves out whole characters that do not fit; a surrogate pair is one
  // character and is never split.
  std::u16string t = text;
  uint8_t tmp[256];
  while (!t.empty() && EncodeDchars(tmp, width - 1, t) < (IsNarrow(t) ? t.size() + 1 : 2 * t.size() + 1)) {
    t.pop_back();
    if (!t.empty() && t.back() >= 0xD800 && t.back() < 0xDC00) t.pop_back();
  }
  discrec::EncodeDstring(field, width, t);
}

uint16_t DescriptorVersion(const VCB& vcb) { return Revision(vcb) >= 0x0200 ? 3 : 2; }

uint32_t FolderIdentifierBytes(const VCB&, const DIR_NODE& folder) {
  return LayIdentifiers(folder, [](uint32_t, const DIR_NODE*, uint32_t) {});
}

uint32_t FolderBlocksFor(const VCB& vcb, uint32_t identifierBytes) {
  const uint32_t head = HeaderSize(vcb) + EaSize(vcb);
  if (head + identifierBytes <= 2048) return 1;
  return (head + 2047) / 2048 + (identifierBytes + 2047) / 2048;
}

uint32_t FolderEntryBlocks(const VCB& vcb, const DIR_NODE& folder, uint32_t* identifierBytes) {
  const uint32_t ids = FolderIdentifierBytes(vcb, folder);
  if (identifierBytes) *identifierBytes = ids;
  return FolderBlocksFor(vcb, ids);
}

uint32_t IdentifierEndAfter(uint32_t end, const std::u16string& name) {
  const uint32_t size = static_cast<uint32_t>(IdentifierSize(name));
  // As LayIdentifiers pads: an identifier that would reach into a block's last 32 bytes starts
  // 32 bytes into the next block.
  const uint32_t u = end % 2048;
  if (u + size > 2016) end += 2080 - u;
  return end + size;
}

uint32_t FolderIdentifierEndAtCommit(const DIR_NODE& folder) {
  uint32_t end = 40;   // the parent identifier
  for (const auto& c : folder.children)
    if (!(c->flags & (NF_DELETED | NF_DOT))) end = IdentifierEndAfter(end, c->name);
  return end;
}

uint32_t FileEntryBlocks(const VCB& vcb, const DIR_NODE& file) {
  const uint32_t n = static_cast<uint32_t>(FileAds(vcb, file).size());
  const uint32_t ad = AdSize(vcb, file);
  const uint32_t head = HeaderSize(vcb) + EaSize(vcb);
  if (head + n * ad <= 2048) return 1;
  const uint32_t k = (2048 - head - ad) / ad;       // in the entry, beside the continuation
  const uint32_t perBlock = (2048 - ad - 24) / ad;  // in an allocation extent block, beside its own
  const uint32_t rest = n - k;
  // Every block but the last keeps one slot for the continuation.
  return 1 + (rest + perBlock - 1) / perBlock;
}

std::vector<uint8_t> BuildFileEntry(const VCB& vcb, const DIR_NODE& file, uint32_t icbBlock, uint32_t continuation) {
  const uint32_t blocks = FileEntryBlocks(vcb, file);
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 2048, 0);
  TUdfFileEntry fe = EntryFrame(vcb, file, icbBlock);
  const bool longAds = AdSize(vcb, file) == 16;
  fe.icbTag.flags = longAds ? TUdfIcbTag::kLongAds : TUdfIcbTag::kShortAds;
  fe.icbTag.fileType = TUdfIcbTag::kFile;
  if (file.flags & NF_NONALLOC) {
    fe.icbTag.flags |= 0x400 | (Revision(vcb) >= 0x0200 ? 0x2000 : 0);
  } else {
    if (file.attributes & FILE_ATTRIBUTE_ARCHIVE) fe.icbTag.flags |= 0x20;
    if (file.flags & NF_REALTIME) {
      fe.icbTag.flags |= 0x10;
      fe.icbTag.fileType = TUdfIcbTag::kRealTime;
    }
  }
  fe.informationLength = file.CommittedSize();
  fe.objectSize = file.CommittedSize();
  uint64_t recorded = 0;
  for (const Extent& e : file.extents)
    if (e.kind <= 1 && e.fileOffset < file.lostFrom) recorded += e.blockCount;
  fe.blocksRecorded = recorded;
  const std::vector<Ad> ads = FileAds(vcb, file);
  const uint32_t ad = longAds ? 16 : 8;
  const uint32_t head = HeaderSize(vcb) + EaSize(vcb);
  auto toShort = [](const Ad& a) { return TUdfShortAd{a.length, a.position}; };
  auto toLong = [](const Ad& a) {
    TUdfLongAd l;
    l.length = a.length;
    l.location = {a.position, 0};
    return l;
  };
  auto push = [&](TUdfFileEntry& e, const Ad& a) {
    if (longAds) e.longAds.push_back(toLong(a));
    else e.shortAds.push_back(toShort(a));
  };
  if (blocks == 1) {
    for (const Ad& a : ads) push(fe, a);
    fe.Encode(out.data(), 2048);
    return out;
  }
  const uint32_t k = (2048 - head - ad) / ad;
  const uint32_t perBlock = (2048 - ad - 24) / ad;
  size_t i = 0;
  for (; i < k && i < ads.size(); ++i) push(fe, ads[i]);
  push(fe, {2048u | (kUdfExtentNextExtent << 30), continuation});
  fe.Encode(out.data(), 2048);
  for (uint32_t b = 1; b < blocks; ++b) {
    uint8_t* p = out.data() + static_cast<size_t>(b) * 2048;
    const uint32_t here = continuation + b - 1;
    size_t at = 24;
    const bool last = b + 1 == blocks;
    for (uint32_t s = 0; s < perBlock && i < ads.size(); ++s, ++i, at += ad) {
      if (longAds) toLong(ads[i]).Encode(p + at);
      else toShort(ads[i]).Encode(p + at);
    }
    if (!last) {
      const Ad next{2048u | (kUdfExtentNextExtent << 30), here + 1};
      if (longAds) toLong(next).Encode(p + at);
      else toShort(next).Encode(p + at);
      at += ad;
    }
    PutLE32(p + 16, 0);
    PutLE32(p + 20, static_cast<uint32_t>(at - 24));
    TUdfTag t{static_cast<uint16_t>(TUdfTagId::AllocationExtent), DescriptorVersion(vcb), vcb.fsdTagSerial, here};
    t.Finish(p, Revision(vcb) == 0x0201 ? at : 24);
  }
  return out;
}

uint32_t FolderDataRunsInEntry(const VCB& vcb) { return (2048 - HeaderSize(vcb) - EaSize(vcb)) / 8; }

namespace {

// The entry of a folder with its identifiers: inside the entry when `runs` is empty, else in the
// runs (partition-relative blocks, as many as the identifiers need), named by short descriptors,
// or with `physical` by one long descriptor into the physical partition.
std::vector<uint8_t> FolderEntryIn(const VCB& vcb, const DIR_NODE& folder, uint32_t icbBlock,
                                   const std::vector<BlockRun>& runs, bool physical) {
  uint32_t idBytes = 0;
  const uint32_t blocks = FolderEntryBlocks(vcb, folder, &idBytes);
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 2048, 0);
  // The identifiers first, in their own area.
  std::vector<uint8_t> ids(static_cast<size_t>(idBytes) + 2048, 0);
  const bool inside = blocks == 1;
  // The block that holds byte `pos` of the identifiers (a descriptor names where it starts).
  auto blockOf = [&](uint32_t pos) {
    if (inside) return icbBlock;
    uint32_t k = pos / 2048;
    for (const BlockRun& r : runs) {
      if (k < r.count) return r.start + k;
      k -= r.count;
    }
    return runs.empty() ? icbBlock : runs.back().start + runs.back().count;
  };
  const DIR_NODE* parent = folder.parent ? folder.parent : &folder;
  uint32_t subfolders = 0;
  LayIdentifiers(folder, [&](uint32_t pos, const DIR_NODE* c, uint32_t pad) {
    TUdfFileIdentifier f;
    f.tag.version = DescriptorVersion(vcb);
    f.tag.serial = vcb.fsdTagSerial;
    f.tag.location = blockOf(pos);
    f.fileVersion = 1;
    const DIR_NODE& target = c ? *c : *parent;
    f.icb.length = 2048;
    f.icb.location = {target.icbBlock, vcb.icbPartitionRef};
    if (Revision(vcb) >= 0x0150) f.icb.SetUniqueId(static_cast<uint32_t>(target.uniqueId));
    std::vector<uint8_t> iu(pad, 0), name(512);
    if (pad) {
      ImplementationId().Encode(iu.data());
      f.implementationUse = Bytes(iu.data(), iu.size());
    }
    if (!c) {
      f.characteristics = kUdfFidDirectory | kUdfFidParent;
    } else {
      if (c->IsFolder()) {
        f.characteristics = kUdfFidDirectory;
        ++subfolders;
      }
      if (c->flags & NF_NONALLOC) f.characteristics = Revision(vcb) >= 0x0200 ? 0x11 : 0x01;
      if (c->attributes & FILE_ATTRIBUTE_HIDDEN) f.characteristics |= kUdfFidHidden;
      f.identifier = Bytes(name.data(), EncodeDchars(name.data(), name.size(), c->name));
    }
    f.Encode(ids.data() + pos, ids.size() - pos);
  });
  TUdfFileEntry fe = EntryFrame(vcb, folder, icbBlock);
  fe.icbTag.fileType = (folder.flags & NF_STREAM) ? TUdfIcbTag::kStreamDirectory : TUdfIcbTag::kDirectory;
  fe.linkCount = static_cast<uint16_t>(1 + subfolders);
  fe.informationLength = idBytes;
  fe.objectSize = idBytes;
  fe.blocksRecorded = blocks - 1;
  if (inside) {
    fe.icbTag.flags = TUdfIcbTag::kEmbedded | ((folder.attributes & FILE_ATTRIBUTE_ARCHIVE) ? 0x20 : 0);
    fe.embedded.assign(ids.begin(), ids.begin() + idBytes);
    fe.blocksRecorded = 0;
    fe.Encode(out.data(), 2048);
    return out;
  }
  fe.icbTag.flags = physical ? TUdfIcbTag::kLongAds : TUdfIcbTag::kShortAds;
  // Every run but the last is whole blocks of identifiers; the last holds the rest.
  uint32_t left = idBytes;
  for (const BlockRun& r : runs) {
    if (left == 0) break;
    const uint32_t bytes = std::min<uint64_t>(left, static_cast<uint64_t>(r.count) * 2048);
    if (physical) {
      TUdfLongAd l;
      l.length = bytes;
      l.location = {r.start, 0};
      fe.longAds.push_back(l);
    } else {
      fe.shortAds.push_back({bytes, r.start});
    }
    left -= bytes;
  }
  fe.blocksRecorded = (idBytes + 2047) / 2048;
  fe.Encode(out.data(), 2048);
  std::memcpy(out.data() + 2048, ids.data(), idBytes);
  return out;
}

}  // namespace

std::vector<uint8_t> BuildFolderEntry(const VCB& vcb, const DIR_NODE& folder, uint32_t icbBlock, uint32_t dataBlock) {
  const uint32_t n = FolderEntryBlocks(vcb, folder, nullptr);
  if (n == 1) return FolderEntryIn(vcb, folder, icbBlock, {}, false);
  const bool physical = dataBlock != 0xFFFFFFFF;
  return FolderEntryIn(vcb, folder, icbBlock, {{physical ? dataBlock : icbBlock + 1, n - 1}}, physical);
}

std::vector<uint8_t> BuildFolderEntry(const VCB& vcb, const DIR_NODE& folder, uint32_t icbBlock,
                                      const std::vector<BlockRun>& identifierRuns) {
  return FolderEntryIn(vcb, folder, icbBlock, identifierRuns, false);
}

// The virtual allocation table: a file entry (file type 248 from revision 2.00 on, 0 before)
// written last, its table embedded when it fits, else in the blocks before it. `minBlocks`
// blocks in all (the ones before a short table are zero), `at` the entry's partition block.
std::vector<uint8_t> BuildVat(const VCB& vcb, const std::vector<uint32_t>& vat, uint32_t previous, uint32_t at,
                              uint32_t minBlocks, int64_t now) {
  const uint16_t rev = vcb.media.udfRevision;
  std::vector<uint8_t> table;
  if (rev >= 0x0200) {
    TUdfVatHeader h;
    h.logicalVolumeId = vcb.vpb ? vcb.vpb->label : std::u16string();
    h.previousVatIcb = previous;
    h.numberOfFiles = vcb.numberOfFiles;
    h.numberOfDirectories = vcb.numberOfFolders;
    h.minReadRevision = h.minWriteRevision = h.maxWriteRevision = rev;
    table.resize(h.Size());
    h.Encode(table.data(), table.size());
  }
  for (uint32_t e : vat) {
    uint8_t b[4];
    PutLE32(b, e);
    table.insert(table.end(), b, b + 4);
  }
  if (rev < 0x0200) {
    uint8_t tail[36] = {};
    TUdfRegid::Make(kUdfVatId, {static_cast<uint8_t>(rev), static_cast<uint8_t>(rev >> 8), 4, 5}).Encode(tail);
    PutLE32(tail + 32, previous);
    table.insert(table.end(), tail, tail + 36);
  }
  TUdfFileEntry fe;
  fe.tag = TUdfTag{static_cast<uint16_t>(TUdfTagId::FileEntry), static_cast<uint16_t>(rev >= 0x0200 ? 3 : 2),
                   vcb.fsdTagSerial, 0};
  fe.icbTag.fileType = rev >= 0x0200 ? TUdfIcbTag::kVat : 0;
  fe.linkCount = 0;
  fe.informationLength = table.size();
  fe.accessTime = fe.modificationTime = fe.attributeTime = fe.creationTime = Timestamp(now);
  fe.implementationId = ImplementationId();
  fe.uniqueId = 0;
  const uint32_t dataBlocks = TUdfFileEntry::kFixedSize + table.size() <= 2048u
                                  ? 0
                                  : static_cast<uint32_t>((table.size() + 2048u - 1) / 2048u);
  const uint32_t blocks = std::max(minBlocks, dataBlocks + 1);
  const uint32_t feBlock = at + blocks - 1;
  fe.tag.location = feBlock;
  if (dataBlocks == 0) {
    fe.icbTag.flags = TUdfIcbTag::kEmbedded;
    fe.embedded = table;
  } else {
    fe.icbTag.flags = TUdfIcbTag::kShortAds;
    fe.shortAds.push_back(TUdfShortAd{static_cast<uint32_t>(table.size()), feBlock - dataBlocks});
    fe.blocksRecorded = dataBlocks;
  }
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 2048u, 0);
  if (dataBlocks) std::memcpy(out.data() + static_cast<size_t>(blocks - 1 - dataBlocks) * 2048u, table.data(), table.size());
  fe.Encode(out.data() + static_cast<size_t>(blocks - 1) * 2048u, 2048u);
  return out;
}

std::vector<uint8_t> BuildIntegrityDescriptor(const VCB& vcb, uint32_t location, bool closed, int64_t now) {
  TUdfLogicalVolumeIntegrity d;
  d.tag.version = DescriptorVersion(vcb);
  d.tag.serial = vcb.fsdTagSerial;
  d.tag.location = location;
  d.recorded = Timestamp(now);
  d.integrityType = closed ? TUdfLogicalVolumeIntegrity::kClose : TUdfLogicalVolumeIntegrity::kOpen;
  d.nextUniqueId = vcb.uniqueIdCounter;
  const uint32_t n = std::max<uint32_t>(1, vcb.partitionCount);
  for (uint32_t i = 0; i < n; ++i) {
    d.freeSpace.push_back(vcb.freeSpace[i]);
    d.size.push_back(vcb.sizeTable[i]);
  }
  d.implementationId = ImplementationId();
  d.numberOfFiles = vcb.numberOfFiles;
  d.numberOfDirectories = vcb.numberOfFolders;
  const uint16_t rev = Revision(vcb);
  // The volume's own revision, as it was formatted.
  d.minReadRevision = d.minWriteRevision = d.maxWriteRevision = rev;
  std::vector<uint8_t> out(2048, 0);
  d.Encode(out.data(), out.size());
  return out;
}

std::vector<uint8_t> BuildFileSetDescriptor(const VCB& vcb, uint32_t location, int64_t now) {
  // The file set as the volume has it (label, character sets, streams), with the root's entry
  // where the commit put it.
  TUdfFileSet fs;
  if (vcb.fileSetBytes.size() >= TUdfFileSet::kSize) {
    if (auto d = TUdfFileSet::Decode(TByteWindow(vcb.fileSetBytes.data(), vcb.fileSetBytes.size()))) fs = *d;
  }
  fs.tag.version = DescriptorVersion(vcb);
  fs.tag.serial = vcb.fsdTagSerial;
  fs.tag.location = location;
  fs.recorded = Timestamp(now);
  fs.rootIcb.length = 2048;
  fs.rootIcb.location = {vcb.root->icbBlock, vcb.icbPartitionRef};
  fs.domainId = TUdfRegid::Make(kUdfDomainId, {static_cast<uint8_t>(Revision(vcb)), static_cast<uint8_t>(Revision(vcb) >> 8), 0});
  if (vcb.vpb && !vcb.vpb->label.empty()) {
    fs.logicalVolumeId = vcb.vpb->label;
    fs.fileSetId = vcb.vpb->label;
  }
  std::vector<uint8_t> out(2048, 0);
  fs.Encode(out.data());
  // d-strings cut at a character boundary (the label may hold more than the field takes).
  if (vcb.vpb && !vcb.vpb->label.empty()) {
    EncodeDString(out.data() + TUdfFileSet::kOffLvId, 128, vcb.vpb->label);
    EncodeDString(out.data() + TUdfFileSet::kOffFsId, 32, vcb.vpb->label);
    fs.tag.Finish(out.data(), TUdfFileSet::kSize);
  }
  return out;
}

std::vector<uint8_t> BuildSpaceBitmap(const VCB& vcb, const PartitionEntry& p, uint32_t location) {
  TUdfSpaceBitmap d;
  d.tag.version = DescriptorVersion(vcb);
  d.tag.serial = vcb.fsdTagSerial;
  d.tag.location = location;
  d.bits = p.bitmapBits;
  d.bitmap.assign(p.bitmap.begin(), p.bitmap.begin() + std::min<size_t>(p.bitmap.size(), (p.bitmapBits + 7) / 8));
  std::vector<uint8_t> out(static_cast<size_t>(p.bitmapLength) * 2048, 0);
  d.Encode(out.data(), out.size());
  return out;
}

std::vector<uint8_t> BuildSparingTable(const VCB& vcb, uint32_t location) {
  TUdfSparingTable t;
  t.tag.version = DescriptorVersion(vcb);
  t.tag.serial = vcb.fsdTagSerial;
  t.tag.location = location;
  t.identifier = UdfId(kUdfSparingTableId, Revision(vcb));
  t.sequenceNumber = vcb.sparingSequence;
  for (const auto& [original, mapped] : vcb.sparingMap) t.entries.push_back({original, mapped});
  std::vector<uint8_t> out((t.Size() + 2047) / 2048 * 2048, 0);
  t.Encode(out.data(), out.size());
  return out;
}

void CreateSparingMap(VCB& vcb, uint32_t firstSpare, uint32_t entries, uint32_t spacing) {
  vcb.sparingMap.clear();
  for (uint32_t i = 0; i < entries; ++i) vcb.sparingMap.emplace_back(kSpareFree, firstSpare + i * spacing);
  vcb.sparingLoaded = true;
}

NTSTATUS ReserveSpare(VCB& vcb, uint32_t failedSector) {
  if (!vcb.sparingLoaded) return nt::STATUS_SUCCESS;
  uint32_t original = 0;
  if (AbsoluteToPartition(vcb, failedSector, &original)) return UDF_SPARING;
  auto freeEntry = std::find_if(vcb.sparingMap.begin(), vcb.sparingMap.end(),
                                [](const auto& e) { return e.first == kSpareFree || e.first == kSpareAvailable; });
  if (freeEntry == vcb.sparingMap.end()) return UDF_NO_SPARE;
  auto mapped = std::find_if(vcb.sparingMap.begin(), vcb.sparingMap.end(), [&](const auto& e) { return e.first == original; });
  if (mapped != vcb.sparingMap.end()) {
    // The packet was spared before and its spare failed: it takes the free entry's spare, and
    // the failed spare is kept out of use.
    std::swap(mapped->second, freeEntry->second);
    freeEntry->first = kSpareDefective;
  } else {
    freeEntry->first = original;
  }
  // Readers stop at the first entry that maps nothing: the used entries come first, in order.
  std::stable_sort(vcb.sparingMap.begin(), vcb.sparingMap.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  vcb.media.volumeFlags |= VolumeFlag::kSparingChanged;
  return nt::STATUS_SUCCESS;
}

}  // namespace orv::driver
