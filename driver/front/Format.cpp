// Whole-volume format: the rewritable layouts (space bitmap; sparable packet media) built in
// memory packet by packet and written in whole packets, so that media written in fixed packets
// take every write as it comes.
#include "driver/front/Format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/kelvor/Kelvor.h"

namespace orv::driver {

using namespace orv::discrec;
using namespace orv::nt;

namespace {

constexpr uint32_t kBlock = 2048;
constexpr const char* kImplementation = "*ORV Quillmark";

TUdfRegid ImplementationRegid() { return TUdfRegid::Make(kImplementation, {4, 5}); }
TUdfRegid UdfRegid(const char* id, uint16_t rev) {
  return TUdfRegid::Make(id, {static_cast<uint8_t>(rev), static_cast<uint8_t>(rev >> 8), 4, 5});
}
TUdfTimestamp Stamp(int64_t systemTime) {
  uint8_t b[12];
  MakeTimestamp(b, systemTime);
  return TUdfTimestamp::Decode(b);
}

bool RevisionAllowed(uint16_t cls, uint16_t rev) {
  const bool known = rev == 0x0102 || rev == 0x0150 || rev == 0x0200 || rev == 0x0201;
  return known && !(cls == 2 && rev == 0x0102);
}

// The blocks of a new volume, grouped in packets; blocks never set stay zero.
class Layout {
 public:
  explicit Layout(uint32_t packet) : FPacket(std::max<uint32_t>(1, packet)) {}
  uint8_t* Block(uint32_t b) {
    auto& p = FPackets[b / FPacket];
    if (p.empty()) p.assign(static_cast<size_t>(FPacket) * kBlock, 0);
    return p.data() + static_cast<size_t>(b % FPacket) * kBlock;
  }
  void Put(uint32_t b, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i * kBlock < data.size(); ++i)
      std::memcpy(Block(b + static_cast<uint32_t>(i)), data.data() + i * kBlock, std::min<size_t>(kBlock, data.size() - i * kBlock));
  }
  void Zero(uint32_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Block(b + i);
  }
  // Writes again the packets holding blocks b to b + n - 1 (after a later Put there).
  NTSTATUS Rewrite(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t b, uint32_t n, uint32_t end) {
    for (uint32_t index = b / FPacket; index <= (b + n - 1) / FPacket; ++index) {
      const uint32_t start = index * FPacket;
      if (start >= end || !FPackets.count(index)) return STATUS_DISK_CORRUPT_ERROR;
      if (!NT_SUCCESS(WriteSectors(ctx, target, start, std::min(FPacket, end - start), kBlock, 0x4000, FPackets[index].data())))
        return STATUS_DISK_CORRUPT_ERROR;
    }
    return STATUS_SUCCESS;
  }
  NTSTATUS Write(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t end) {
    for (auto& [index, data] : FPackets) {
      const uint32_t start = index * FPacket;
      if (start >= end) return STATUS_DISK_CORRUPT_ERROR;
      const uint32_t n = std::min(FPacket, end - start);
      const NTSTATUS s = WriteSectors(ctx, target, start, n, kBlock, 0x4000, data.data());
      if (!NT_SUCCESS(s)) return STATUS_DISK_CORRUPT_ERROR;
    }
    return STATUS_SUCCESS;
  }

 private:
  uint32_t FPacket;
  std::map<uint32_t, std::vector<uint8_t>> FPackets;
};

// What the volume descriptors of one layout say.
struct VolumePlan {
  uint16_t revision = 0x0201;
  uint16_t tagSerial = 0, tagVersion = 3;
  std::u16string label;
  uint32_t serial = 0;
  uint32_t unique = 0;   // the volume set's own part beside the serial
  int64_t now = 0;
  uint32_t partitionStart = 0, partitionLength = 0, accessType = TUdfPartition::kAccessOverwritable;
  uint32_t bitmapBlock = 2, bitmapBlocks = 0;   // partition-relative
  uint32_t integrityStart = 0, integrityBytes = 0;
  std::vector<TUdfPartitionMap> maps;
};

TUdfTag Tag(const VolumePlan& v, TUdfTagId id, uint32_t location) {
  return TUdfTag{static_cast<uint16_t>(id), v.tagVersion, v.tagSerial, location};
}

// The six descriptors of a volume descriptor sequence at `base` (primary, LV information,
// partition, logical volume, unallocated space, terminating), one block each.
void PutVolumeSequence(Layout& out, const VolumePlan& v, uint32_t base) {
  // The volume set: 16 hexadecimal digits that no other volume set shares (a number drawn for
  // this volume, then the serial: a volume keeping its medium's serial is still a set of its own,
  // and readers such as blkid take the 16 digits as the volume's UUID), then the implementation's
  // words. The mount reads the serial as the low 32 bits of the leading hexadecimal number, as it
  // reads other programs' volume sets (whose first digits are often a time shared by two images
  // made in the same second).
  char set[64];
  std::snprintf(set, sizeof set, "%08x%08x ORV Quillmark (UDF FileSystem)", v.unique, v.serial);
  const std::u16string setId = FromUtf8(set);

  TUdfPrimaryVolume pvd;
  pvd.tag = Tag(v, TUdfTagId::PrimaryVolume, base);
  pvd.sequenceNumber = 1;
  pvd.volumeId = v.label.substr(0, 30);
  pvd.volumeSetId = setId.substr(0, 126);
  pvd.recorded = Stamp(v.now);
  pvd.applicationId = TUdfRegid::Make("*ORV UDF Application");
  pvd.implementationId = ImplementationRegid();
  pvd.Encode(out.Block(base));

  TUdfImplementationUseVolume iuvd;
  iuvd.tag = Tag(v, TUdfTagId::ImplementationUse, base + 1);
  iuvd.sequenceNumber = 2;
  iuvd.implementationId = UdfRegid(kUdfLvInfoId, v.revision);
  iuvd.logicalVolumeId = v.label.substr(0, 126);
  iuvd.lvImplementationId = ImplementationRegid();
  iuvd.Encode(out.Block(base + 1));

  TUdfPartition pd;
  pd.tag = Tag(v, TUdfTagId::Partition, base + 2);
  pd.sequenceNumber = 3;
  pd.number = 0;
  pd.contents = TUdfRegid::Make(v.revision >= 0x0200 ? "+NSR03" : "+NSR02");
  pd.unallocatedSpaceBitmap = TUdfShortAd{v.bitmapBlocks * kBlock, v.bitmapBlock};
  pd.accessType = v.accessType;
  pd.start = v.partitionStart;
  pd.length = v.partitionLength;
  pd.implementationId = ImplementationRegid();
  pd.Encode(out.Block(base + 2));

  TUdfLogicalVolume lvd;
  lvd.tag = Tag(v, TUdfTagId::LogicalVolume, base + 3);
  lvd.sequenceNumber = 4;
  lvd.logicalVolumeId = v.label.substr(0, 126);
  lvd.domainId = TUdfRegid::Make(kUdfDomainId, {static_cast<uint8_t>(v.revision), static_cast<uint8_t>(v.revision >> 8), 0});
  lvd.fileSetLocation.length = 2 * kBlock;
  // A volume with a virtual allocation table names its file set in the virtual partition.
  lvd.fileSetLocation.location = {0, static_cast<uint16_t>(v.maps.size() > 1 ? 1 : 0)};
  lvd.implementationId = ImplementationRegid();
  lvd.integritySequence = TUdfExtentAd{v.integrityBytes, v.integrityStart};
  lvd.maps = v.maps;
  lvd.Encode(out.Block(base + 3), kBlock);

  TUdfUnallocatedSpace usd;
  usd.tag = Tag(v, TUdfTagId::UnallocatedSpace, base + 4);
  usd.sequenceNumber = 5;
  usd.Encode(out.Block(base + 4), kBlock);

  TUdfTerminating td;
  td.tag = Tag(v, TUdfTagId::Terminating, base + 5);
  td.Encode(out.Block(base + 5));
}

void PutTerminating(Layout& out, const VolumePlan& v, uint32_t block, uint32_t tagLocation) {
  TUdfTerminating td;
  td.tag = Tag(v, TUdfTagId::Terminating, tagLocation);
  td.Encode(out.Block(block));
}

void PutAnchor(Layout& out, const VolumePlan& v, uint32_t block, uint32_t mainAt, uint32_t reserveAt, uint32_t blocks) {
  TUdfAnchor a;
  a.tag = Tag(v, TUdfTagId::AnchorPointer, block);
  a.mainSequence = TUdfExtentAd{blocks * kBlock, mainAt};
  a.reserveSequence = TUdfExtentAd{blocks * kBlock, reserveAt};
  a.Encode(out.Block(block));
}

// "BEA01", "NSR02"/"NSR03", "TEA01" from `block` on; the rest of its 16 blocks zero.
void PutRecognition(Layout& out, uint16_t revision, uint32_t block) {
  out.Zero(block, 16);
  const char* ids[3] = {"BEA01", revision >= 0x0200 ? "NSR03" : "NSR02", "TEA01"};
  for (uint32_t i = 0; i < 3; ++i) TUdfVolumeStructure{ids[i]}.Encode(out.Block(block + i));
}

// The volume being laid: a VCB of its own, never mounted, that the descriptor builders of the
// write side read (revision, tag values, counts, the root and its entry, the space bitmap).
struct NewVolume {
  VCB vcb;
  Vpb vpb;
  VolumePlan plan;
  PartitionEntry partition;   // with the space bitmap as laid out
};

void SetUpVolume(NewVolume& nv, const MEDIA_INFO& probed, uint16_t revision, const std::u16string& label) {
  VCB& vcb = nv.vcb;
  vcb.media = probed;
  vcb.media.udfRevision = revision;
  vcb.fsdTagSerial = revision == 0x0201 ? 1 : 0;
  vcb.fsdDescriptorVersion = revision >= 0x0200 ? 3 : 2;
  vcb.uniqueIdCounter = 16;
  vcb.numberOfFiles = 0;
  vcb.numberOfFolders = 1;
  vcb.partitionCount = 1;
  nv.vpb.label = label;
  vcb.vpb = &nv.vpb;
  VolumePlan& v = nv.plan;
  v.revision = revision;
  v.tagSerial = vcb.fsdTagSerial;
  v.tagVersion = vcb.fsdDescriptorVersion;
  v.label = label;
  // The medium's serial (a write-once disc's earlier sessions, a packet medium formatted again),
  // or a new one for a medium that has none.
  v.serial = probed.volumeSerial ? probed.volumeSerial : NewVolumeIdentifier();
  v.unique = std::random_device{}();
  v.now = CurrentSystemTime();
  auto root = std::make_unique<DIR_NODE>();
  root->flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  root->creationTime = root->lastAccessTime = root->lastWriteTime = v.now;
  root->linkCount = 2;
  root->uniqueId = 0;
  vcb.root = std::move(root);
}

// The partition's first blocks: file set descriptor, terminator, the space bitmap, then the
// root's entry. `bitmapBits` partition blocks; the blocks up to the root's end are in use.
NTSTATUS PutPartitionStart(Layout& out, NewVolume& nv) {
  VCB& vcb = nv.vcb;
  VolumePlan& v = nv.plan;
  const uint32_t start = v.partitionStart;
  const uint32_t rootBlock = v.bitmapBlock + v.bitmapBlocks;
  vcb.root->icbBlock = rootBlock;
  const uint32_t rootBlocks = FolderEntryBlocks(vcb, *vcb.root, nullptr);
  const uint32_t used = rootBlock + rootBlocks;
  if (used >= v.partitionLength) return STATUS_DISK_FULL;

  PartitionEntry p;
  p.accessType = v.accessType;
  p.start = start;
  p.length = v.partitionLength;
  p.bitmapPosition = v.bitmapBlock;
  p.bitmapLength = v.bitmapBlocks;
  p.bitmapBits = v.partitionLength;
  p.bitmap.assign((v.partitionLength + 7) / 8, 0);
  for (uint32_t b = used; b < v.partitionLength; ++b) p.bitmap[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  vcb.freeSpace[0] = v.partitionLength - used;
  vcb.sizeTable[0] = v.partitionLength;

  out.Put(start, BuildFileSetDescriptor(vcb, 0, v.now));
  PutTerminating(out, v, start + 1, 1);
  out.Put(start + v.bitmapBlock, BuildSpaceBitmap(vcb, p, v.bitmapBlock));
  out.Put(start + rootBlock, BuildFolderEntry(vcb, *vcb.root, rootBlock));
  nv.partition = std::move(p);
  return STATUS_SUCCESS;
}

void PutIntegrity(Layout& out, NewVolume& nv) {
  const uint32_t at = nv.plan.integrityStart;
  out.Put(at, BuildIntegrityDescriptor(nv.vcb, at, true, nv.plan.now));
  PutTerminating(out, nv.plan, at + 1, at + 1);
}

uint32_t BitmapBlocks(uint32_t bits) { return (bits / 8 + (bits % 8 ? 1 : 0) + 24 + kBlock - 1) / kBlock; }

// Class 0, laid as mkudffs lays a DVD-RAM: the main sequence at 32, the integrity at 64, the
// partition from 257 to the end less the last 260 blocks (in multiples of 32), then the anchor at
// the last block less 256, the reserve sequence 160 blocks before the end, and the anchor in the
// last block. Anchors in all three places the standard names (it asks for two, readers look for
// the middle one). Behind the reserve sequence only zeros up to the last anchor: a reader that
// finds the volume's end by its last anchor (7z) walks from the last descriptor it knows to it.
NTSTATUS LayRewritable(NewVolume& nv, uint32_t end, Layout& out) {
  if (end < 2048) return STATUS_DISK_FULL;
  VolumePlan& v = nv.plan;
  const uint32_t avail = end, last = end - 1, reserveAt = last - 159;
  v.partitionStart = 257;
  v.partitionLength = (avail - 517) & ~31u;
  v.accessType = TUdfPartition::kAccessOverwritable;
  v.bitmapBlock = 2;
  v.bitmapBlocks = BitmapBlocks(v.partitionLength);
  v.integrityStart = 64;
  v.integrityBytes = 4 * kBlock;
  v.maps = {TUdfPartitionMap::Physical(0)};

  out.Zero(0, 16);
  PutRecognition(out, v.revision, 16);
  PutVolumeSequence(out, v, 32);
  out.Zero(38, 26);   // the reserve sequence of earlier layouts stood at 48
  // Between the middle anchor and the last one: the reserve sequence, all else zero (what an
  // earlier volume left there included).
  out.Zero(last - 255, reserveAt - (last - 255));
  PutVolumeSequence(out, v, reserveAt);
  out.Zero(reserveAt + 6, last - (reserveAt + 6));
  for (uint32_t a : {256u, last - 256, last}) PutAnchor(out, v, a, 32, reserveAt, 16);
  const NTSTATUS s = PutPartitionStart(out, nv);
  PutIntegrity(out, nv);
  out.Zero(66, 2);
  return s;
}

// Class 3: sequences a packet each from 32, the integrity after them, anchors at 256 and at the
// end; with sparing two sparing tables around the spare area, the partition after it.
NTSTATUS LaySparable(NewVolume& nv, uint32_t end, uint32_t packet, bool sparing, const FormatOptions& options,
                     Layout& out) {
  VolumePlan& v = nv.plan;
  const uint32_t k = packet;
  const uint32_t spare = end > 1200000 ? 2048 : end > 400000 ? 1536 : 1024;
  v.partitionStart = sparing ? spare + 352 : 257;
  if (end < v.partitionStart + 270 + 8 * k) return STATUS_DISK_FULL;
  v.partitionLength = k * ((end - v.partitionStart - 270) / k);
  v.accessType = TUdfPartition::kAccessRewritable;
  v.bitmapBlock = 2;
  v.bitmapBlocks = BitmapBlocks(v.partitionLength);
  v.integrityStart = 32 + 2 * k;
  v.integrityBytes = 4 * kBlock;
  if (sparing) {
    CreateSparingMap(nv.vcb, 320, spare / k, k);
    nv.vcb.sparingLocations = {288, 320 + spare};
    const uint32_t tableSize = static_cast<uint32_t>(TUdfSparingTable::kFixedSize + 8 * nv.vcb.sparingMap.size());
    v.maps = {TUdfPartitionMap::Sparable(0, v.revision, static_cast<uint16_t>(k), tableSize, {288, 320 + spare})};
    for (uint32_t at : nv.vcb.sparingLocations) out.Put(at, BuildSparingTable(nv.vcb, at));
    out.Zero(320, spare);
  } else {
    v.maps = {TUdfPartitionMap::Physical(0)};
  }

  out.Zero(0, 16);
  PutRecognition(out, v.revision, 16);
  PutVolumeSequence(out, v, 32);
  PutVolumeSequence(out, v, 32 + k);
  PutAnchor(out, v, 256, 32, 32 + k, k);
  if (!options.noEndAnchors) {
    PutAnchor(out, v, end - 257, 32, 32 + k, k);
    PutAnchor(out, v, end - 1, 32, 32 + k, k);
    PutRecognition(out, v.revision, end - 17);
  }
  const NTSTATUS s = PutPartitionStart(out, nv);
  PutIntegrity(out, nv);
  return s;
}

// Class 2: a session of its own on a write-once disc. Its first track is reserved (the bridge and
// the anchor at 256 go there when the session is closed); the volume grows in the track after
// it, 512 blocks from the session's start, which begins at c: anchor, the two descriptor
// sequences, the integrity descriptor, then the partition with the file set descriptor, the
// root's entry and the virtual allocation table, all written in one sequential run.
NTSTATUS FormatWriteOnce(IRP_CONTEXT* ctx, DeviceObject* target, const MEDIA_INFO& mi, NewVolume& nv) {
  const uint8_t state = mi.record.raw[84];
  if ((state & 3) == 2) return STATUS_MEDIA_WRITE_PROTECTED;           // a closed disc
  if ((state & 3) == 1 && ((state >> 2) & 3) != 0) {
    // The last session is in use: by a volume (ours or another tool's, with its files), or by
    // other recordings.
    return (mi.mediumFlags & 0x8) ? UDF_SESSION_HOLDS_VOLUME : STATUS_INVALID_PARAMETER;
  }
  uint32_t track = mi.currentTrack;
  ++track;
  if (!NT_SUCCESS(PrepareTrack(ctx, target, track, 3))) return STATUS_DISK_CORRUPT_ERROR;
  const uint32_t span[2] = {2, 512};
  if (!NT_SUCCESS(SendLowerRequest(ctx, kelvor::IOCTL_SET_DRIVE_PARAMETER, target, span, 8, nullptr, 0, false)))
    return STATUS_DISK_CORRUPT_ERROR;
  ++track;
  if (!NT_SUCCESS(PrepareTrack(ctx, target, track, 4))) return STATUS_DISK_CORRUPT_ERROR;
  bool prepared = false;
  for (int i = 0; i < 4 && !prepared; ++i) prepared = NT_SUCCESS(PrepareTrack(ctx, target, track, 0));
  uint32_t c = 0;
  if (!prepared || !NT_SUCCESS(GetTrackAddress(ctx, target, track, &c)) || c == 0) return STATUS_DISK_CORRUPT_ERROR;

  VCB& vcb = nv.vcb;
  VolumePlan& v = nv.plan;
  const uint32_t last = mi.record.LastBlock();
  if (last < c + 35 + 8200) return STATUS_DISK_FULL;
  v.partitionStart = c + 35;
  v.partitionLength = last - c - 35;
  v.accessType = TUdfPartition::kAccessWriteOnce;
  v.bitmapBlock = 0;
  v.bitmapBlocks = 0;
  v.integrityStart = c + 33;
  v.integrityBytes = 2 * kBlock;
  v.maps = {TUdfPartitionMap::Physical(0), TUdfPartitionMap::Virtual(0, v.revision)};
  vcb.icbPartitionRef = 1;
  vcb.hasVat = true;
  vcb.root->icbBlock = 1;

  Layout out(1);
  PutAnchor(out, v, c, c + 1, c + 17, 16);
  PutVolumeSequence(out, v, c + 1);
  out.Zero(c + 7, 10);
  PutVolumeSequence(out, v, c + 17);
  out.Zero(c + 23, 10);
  out.Put(c + 33, BuildIntegrityDescriptor(vcb, c + 33, false, v.now));
  PutTerminating(out, v, c + 34, c + 34);
  out.Put(c + 35, BuildFileSetDescriptor(vcb, 0, v.now));
  if (FolderEntryBlocks(vcb, *vcb.root, nullptr) != 1) return STATUS_INVALID_PARAMETER;
  out.Put(c + 36, BuildFolderEntry(vcb, *vcb.root, 1));
  const std::vector<uint8_t> vat = BuildVat(vcb, {0, 1}, 0xFFFFFFFF, 2, 16, v.now);
  out.Put(c + 37, vat);
  const uint32_t end = c + 37 + static_cast<uint32_t>(vat.size() / kBlock);

  // One run from c: the drive takes write-once blocks only in order.
  std::vector<uint8_t> run(static_cast<size_t>(end - c) * kBlock);
  for (uint32_t b = c; b < end; ++b) std::memcpy(run.data() + static_cast<size_t>(b - c) * kBlock, out.Block(b), kBlock);
  for (uint32_t b = c; b < end; b += 16) {
    const uint32_t n = std::min<uint32_t>(16, end - b);
    if (!NT_SUCCESS(WriteSectors(ctx, target, b, n, kBlock, 0x4000, run.data() + static_cast<size_t>(b - c) * kBlock)))
      return STATUS_DISK_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

// The first run of `n` free blocks of the new volume's partition (partition-relative), taken:
// marked used and counted out of the free space. False when none is left.
bool TakeBlocks(NewVolume& nv, uint32_t n, uint32_t* first) {
  PartitionEntry& p = nv.partition;
  auto free = [&](uint32_t b) { return b < p.bitmapBits && (p.bitmap[b / 8] & (1u << (b % 8))); };
  for (uint32_t b = 0, run = 0; b < p.bitmapBits; ++b) {
    run = free(b) ? run + 1 : 0;
    if (run < n) continue;
    *first = b + 1 - n;
    for (uint32_t a = *first; a <= b; ++a) p.bitmap[a / 8] &= static_cast<uint8_t>(~(1u << (a % 8)));
    nv.vcb.freeSpace[0] -= std::min(n, nv.vcb.freeSpace[0]);
    return true;
  }
  return false;
}

// Names the unreadable runs (partition-relative) in the volume's non-allocatable space file, as
// UDF has it: "Non-Allocatable Space" in the root for revision 1.50 (a hidden file, counted
// among the files), "*UDF Non-Allocatable Space" in the system stream folder of the file set for
// 2.00 and 2.01. Its extents are allocated and not recorded, its length 0, so that no reader
// reads them and no writer, this driver's own later mounts and repairs included, allocates them.
// The entries written are added to `rewrite` (absolute blocks).
NTSTATUS AddNonAllocatableSpace(NewVolume& nv, Layout& out, const std::vector<std::pair<uint32_t, uint32_t>>& runs,
                                std::vector<uint32_t>& rewrite) {
  VCB& vcb = nv.vcb;
  const VolumePlan& v = nv.plan;
  const bool inStreams = v.revision >= 0x0200;
  std::unique_ptr<DIR_NODE> file = CreateFileNode(vcb, inStreams ? u"*UDF Non-Allocatable Space" : u"Non-Allocatable Space");
  file->flags = NF_FILE | NF_NONALLOC | NF_ON_MEDIUM;
  file->creationTime = file->lastAccessTime = file->lastWriteTime = v.now;
  file->uniqueId = NextUniqueId(vcb);
  file->linkCount = 1;
  for (const auto& [start, count] : runs) {
    Extent e;
    e.kind = 1;   // allocated, not recorded
    e.startSector = start;
    e.blockCount = count;
    file->extents.push_back(e);
  }
  const uint32_t fileBlocks = FileEntryBlocks(vcb, *file);
  uint32_t at = 0;
  if (!TakeBlocks(nv, fileBlocks, &at)) return STATUS_DISK_FULL;
  file->icbBlock = at;
  out.Put(v.partitionStart + at, BuildFileEntry(vcb, *file, at, at + 1));
  for (uint32_t b = 0; b < fileBlocks; ++b) rewrite.push_back(v.partitionStart + at + b);

  DIR_NODE* folder = vcb.root.get();
  if (inStreams) {
    vcb.streamFolder = CreateFolderNode(vcb, u"", false);
    folder = vcb.streamFolder.get();
    folder->flags = NF_FOLDER | NF_STREAM | NF_LOADED | NF_ON_MEDIUM;
    folder->creationTime = folder->lastAccessTime = folder->lastWriteTime = v.now;
    folder->uniqueId = NextUniqueId(vcb);
    if (!TakeBlocks(nv, 1, &folder->icbBlock)) return STATUS_DISK_FULL;
  } else {
    ++vcb.numberOfFiles;
  }
  const uint32_t before = inStreams ? 0 : FolderEntryBlocks(vcb, *folder, nullptr);
  file->parent = folder;
  folder->children.push_back(std::move(file));
  // The root's entry keeps its blocks (one identifier more fits in them).
  if (FolderEntryBlocks(vcb, *folder, nullptr) != (inStreams ? 1 : before)) return STATUS_DISK_FULL;
  out.Put(v.partitionStart + folder->icbBlock, BuildFolderEntry(vcb, *folder, folder->icbBlock));
  rewrite.push_back(v.partitionStart + folder->icbBlock);
  if (inStreams) {
    // The file set names its system stream folder.
    std::vector<uint8_t> fsd = BuildFileSetDescriptor(vcb, 0, v.now);
    auto fs = TUdfFileSet::Decode(TByteWindow(fsd.data(), fsd.size()));
    if (!fs) return STATUS_INVALID_PARAMETER;
    fs->streamDirectoryIcb.length = kBlock;
    fs->streamDirectoryIcb.location = {folder->icbBlock, 0};
    vcb.fileSetBytes.assign(kBlock, 0);
    fs->Encode(vcb.fileSetBytes.data());
    out.Put(v.partitionStart, BuildFileSetDescriptor(vcb, 0, v.now));
    rewrite.push_back(v.partitionStart);
  }
  return STATUS_SUCCESS;
}

// Reads the partition back packet by packet; a packet that does not read is kept out of the
// free space (its blocks marked used in the bitmap, the integrity's free count with it) and named
// by the non-allocatable space file, so a defect of the medium fails nothing and takes no file's
// data later.
NTSTATUS CheckSparablePackets(IRP_CONTEXT* ctx, DeviceObject* target, NewVolume& nv, Layout& out, uint32_t k, uint32_t end) {
  VolumePlan& v = nv.plan;
  PartitionEntry& p = nv.partition;
  std::vector<uint8_t> buf(static_cast<size_t>(k) * kBlock);
  std::vector<std::pair<uint32_t, uint32_t>> runs;   // partition-relative blocks taken out
  uint32_t unreadable = 0, taken = 0;
  for (uint32_t b = v.partitionStart - v.partitionStart % k; b < v.partitionStart + v.partitionLength; b += k) {
    if (NT_SUCCESS(ReadSectors(ctx, target, b, k, kBlock, 0x4000, buf.data()))) continue;
    ++unreadable;
    // Out of the free space: the packet's blocks are marked used.
    for (uint32_t a = std::max(b, v.partitionStart); a < b + k && a < v.partitionStart + v.partitionLength; ++a) {
      const uint32_t rel = a - v.partitionStart;
      if (rel >= p.bitmapBits || !(p.bitmap[rel / 8] & (1u << (rel % 8)))) continue;
      p.bitmap[rel / 8] &= static_cast<uint8_t>(~(1u << (rel % 8)));
      ++taken;
      if (!runs.empty() && runs.back().first + runs.back().second == rel) ++runs.back().second;
      else runs.push_back({rel, 1});
    }
  }
  if (unreadable == 0) return STATUS_SUCCESS;
  Driver::Global().Log("format: " + std::to_string(unreadable) + " packets of the partition do not read back; their " +
                       std::to_string(taken) + " blocks are kept out of the free space");
  nv.vcb.freeSpace[0] -= std::min(taken, nv.vcb.freeSpace[0]);
  std::vector<uint32_t> rewrite;
  NTSTATUS s = runs.empty() ? STATUS_SUCCESS : AddNonAllocatableSpace(nv, out, runs, rewrite);
  if (!NT_SUCCESS(s)) return s;
  out.Put(v.partitionStart + v.bitmapBlock, BuildSpaceBitmap(nv.vcb, p, v.bitmapBlock));
  PutIntegrity(out, nv);
  s = out.Rewrite(ctx, target, v.partitionStart + v.bitmapBlock, v.bitmapBlocks, end);
  if (NT_SUCCESS(s)) s = out.Rewrite(ctx, target, v.integrityStart, 2, end);
  for (uint32_t b : rewrite)
    if (NT_SUCCESS(s)) s = out.Rewrite(ctx, target, b, 1, end);
  return s;
}

}  // namespace

uint16_t ParseUdfRevision(const std::string& text) {
  if (text == "1.02") return 0x0102;
  if (text == "1.50") return 0x0150;
  if (text == "2.00") return 0x0200;
  if (text == "2.01") return 0x0201;
  return 0;
}

namespace {
NTSTATUS LayVolume(Volume& volume, uint16_t volumeClass, uint16_t revision, const std::string& label,
                   const FormatOptions& options) {
  if (volumeClass != 0 && volumeClass != 2 && volumeClass != 3) return STATUS_INVALID_PARAMETER;
  if (!RevisionAllowed(volumeClass, revision)) return UDF_BAD_REVISION;
  const std::u16string label16 = FromUtf8(label).substr(0, 30);

  // A mounted volume goes first; none of its handles may be open.
  IRP_CONTEXT ctx;
  MEDIA_INFO mi;
  const NTSTATUS probed = volume.DismountAndProbe(ctx, mi);
  if (!NT_SUCCESS(probed)) return probed;
  DeviceObject* target = volume.LowerDevice();
  const uint16_t mediumClass = mi.record.VolumeClass();
  // A medium only recorded at once is write protected for its volume, not for a format.
  if (ProtectedFromFormat(mi)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (volumeClass == 2) {
    if (mediumClass != 2) return STATUS_INVALID_PARAMETER;
    auto nv = std::make_unique<NewVolume>();
    SetUpVolume(*nv, mi, revision, label16);
    NTSTATUS s = FormatWriteOnce(&ctx, target, mi, *nv);
    if (NT_SUCCESS(s) &&
        !NT_SUCCESS(SendLowerRequest(&ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, target, nullptr, 0, nullptr, 0, false)))
      s = STATUS_DISK_CORRUPT_ERROR;
    return s;
  }
  // The layout follows the medium: a space bitmap where blocks are written singly, sparing where
  // the medium is written in packets.
  if (mediumClass != volumeClass) return STATUS_INVALID_PARAMETER;

  // A medium never formatted for random writing is formatted by the drive first (a blank one, or
  // one recorded at once, as a disc copy leaves it), and so is a DVD-RW that a finalize closed.
  const bool finalizedDvdRw = mi.record.MediaType() == 49 && (mi.record.raw[18] & 0x8);
  if (mi.record.U32(6) == 0 || finalizedDvdRw || (mi.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites)) {
    uint8_t cmd[256] = {};
    cmd[0] = 5;
    if (finalizedDvdRw) {
      cmd[4] = 19;   // type: a quick format of a DVD-RW
      PutLE32(cmd + 8, 4096);
      PutLE32(cmd + 12, mi.record.PacketLength());
    }
    if (!NT_SUCCESS(ExecuteDriveCommand(&ctx, target, cmd))) return STATUS_INVALID_PARAMETER;
    mi = MEDIA_INFO{};
    if ((ProbeMedium(&ctx, mi, target) & 3) == 3) return STATUS_NO_MEDIA_IN_DEVICE;
    if (mi.record.U32(6) == 0 || (mi.volumeFlags & VolumeFlag::kWriteProtected)) return STATUS_INVALID_PARAMETER;
  }
  const uint32_t end = std::min(mi.record.U32(6), mi.record.LastBlock() + 1);
  const uint32_t packet = std::max<uint32_t>(1, mi.record.PacketLength());

  auto nv = std::make_unique<NewVolume>();
  SetUpVolume(*nv, mi, revision, label16);
  // A DVD-RAM's new volume is a new volume set, with a serial of its own.
  if (volumeClass == 0) nv->plan.serial = NewVolumeIdentifier();
  Layout out(packet);
  NTSTATUS s;
  if (volumeClass == 0) {
    s = LayRewritable(*nv, end, out);
  } else {
    // Sparing needs the sparable partition map, which revisions from 1.50 on know.
    const bool sparing = (mi.record.raw[18] & 1) && revision >= 0x0150;
    s = LaySparable(*nv, end, packet, sparing, options, out);
  }
  if (!NT_SUCCESS(s)) return s;
  s = out.Write(&ctx, target, end);
  if (!NT_SUCCESS(s)) return s;
  if (!NT_SUCCESS(SendLowerRequest(&ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, target, nullptr, 0, nullptr, 0, false)))
    return STATUS_DISK_CORRUPT_ERROR;
  if (volumeClass == 3 && options.checkPackets) {
    s = CheckSparablePackets(&ctx, target, *nv, out, packet, end);
    if (!NT_SUCCESS(s)) return s;
    if (!NT_SUCCESS(SendLowerRequest(&ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, target, nullptr, 0, nullptr, 0, false)))
      return STATUS_DISK_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FormatVolume(Volume& volume, uint16_t volumeClass, uint16_t revision, const std::string& label,
                      const FormatOptions& options) {
  // Called outside any request of the driver: what the format raises is its answer.
  return AnswerRaised("the format of a volume", [&] { return LayVolume(volume, volumeClass, revision, label, options); });
}

}  // namespace orv::driver
