// The driver's in-memory records: the driver-wide GLOBAL_DATA, the volume (VCB) with its
// MEDIA_INFO, the file (FCB), the handle (CCB), the request context (IRP_CONTEXT), the known
// drive (DRIVE_ENTRY), the tree node (DIR_NODE) with its extent records, and the partition entry.
//
// Lock order: the global resource, a VCB's main resource, FCB resources (in tree order), the
// VCB's medium resource, the packet cache's resource.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/nt/CacheManager.h"
#include "platform/nt/FsRtl.h"
#include "platform/nt/Irp.h"
#include "platform/nt/NtStatus.h"
#include "platform/nt/Resource.h"

namespace orv::driver {

using nt::NTSTATUS;

inline constexpr uint16_t NODE_GLOBAL_DATA = 0x301;
inline constexpr uint16_t NODE_VCB = 0x302;
inline constexpr uint16_t NODE_FCB = 0x305;
inline constexpr uint16_t NODE_CCB = 0x307;
inline constexpr uint16_t NODE_IRP_CONTEXT = 0x308;

// The driver's own result codes beside NT statuses.
inline constexpr NTSTATUS UDF_WRONG_KIND = 0x8000;
inline constexpr NTSTATUS UDF_TAG_SERIAL = 0x8006;
inline constexpr NTSTATUS UDF_TAG_LOCATION = 0x8001;
inline constexpr NTSTATUS UDF_TAG_CHECKSUM = 0x8002;
inline constexpr NTSTATUS UDF_TAG_CRC_LENGTH = 0x8003;
inline constexpr NTSTATUS UDF_TAG_CRC = 0x8004;
inline constexpr NTSTATUS UDF_EMPTY_ANCHOR = 0x8005;
inline constexpr NTSTATUS UDF_PARTITION_REFUSED = 0x10001;
inline constexpr NTSTATUS UDF_PARTITION_UNKNOWN = 0x10002;
inline constexpr NTSTATUS UDF_CHARSET = 0x20001;
inline constexpr NTSTATUS UDF_NAME = 0x20005;
inline constexpr NTSTATUS UDF_NO_VAT = 0x30001;
inline constexpr NTSTATUS UDF_OUTSIDE_PARTITION = 0x40001;
inline constexpr NTSTATUS UDF_OUTSIDE_PARTITION2 = 0x40002;
inline constexpr NTSTATUS UDF_AD_TYPE = 0x50001;
inline constexpr NTSTATUS UDF_SPARING = 0x60001;
inline constexpr NTSTATUS UDF_NO_SPARE = 0x60002;   // no spare packet is free
// Bounds the on-disc data broke (lengths that run past what was read, cycles, counts): the
// volume is refused with this code and a reason in the volume's log.
inline constexpr NTSTATUS UDF_MALFORMED = 0x70001;

// Node flags of DIR_NODE.
inline constexpr uint32_t NF_FOLDER = 0x1;
inline constexpr uint32_t NF_FILE = 0x2;
inline constexpr uint32_t NF_ON_MEDIUM = 0x10;
inline constexpr uint32_t NF_LOADED = 0x20;
inline constexpr uint32_t NF_DELETED = 0x40;
inline constexpr uint32_t NF_DOT = 0x80;
inline constexpr uint32_t NF_REALTIME = 0x100;
inline constexpr uint32_t NF_NONALLOC = 0x1000;
inline constexpr uint32_t NF_STREAM = 0x2000;
// A folder not loaded whose link count was counted from its identifiers (CountSubfolders).
inline constexpr uint32_t NF_LINKS_COUNTED = 0x4000;
// Named by an identifier whose kind (file or folder) its entry's file type contradicts.
inline constexpr uint32_t NF_KIND_MISMATCH = 0x8000;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

struct FCB;

// An extent record of a node: kind 0 data (absolute sector), 1 allocated not recorded, 2
// recorded folder data or allocation extent block (partition-relative), 3 the entry of the
// node's extended attributes (fileOffset kNamedAttributes) or of its stream folder
// (kNamedStreams), as read from the medium (partition-relative; what those entries name is
// read when it is needed).
inline constexpr uint64_t kNamedAttributes = 0, kNamedStreams = 1;
struct Extent {
  uint16_t kind = 0;
  uint64_t fileOffset = 0;
  uint32_t length = 0;         // bytes (kind 0)
  uint32_t offsetInBlock = 0;  // data kept inside the file entry
  uint32_t startSector = 0;    // kind 0: absolute; kinds 1, 2: partition-relative location
  uint32_t blockCount = 0;
};

struct DIR_NODE;

// A folder's children in their order. Past a few children the folder keeps an index of them by
// name (upper-cased) and by short name, so that a lookup and an insert stay constant in time
// however many children a folder holds, and each child knows its place in the list, so that
// taking it out is too. Everything that changes the list goes through these members; a name
// changed in place is announced with Renamed.
class ChildList {
 public:
  using List = std::list<std::unique_ptr<DIR_NODE>>;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;

  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::unique_ptr<DIR_NODE>& front() { return list_.front(); }
  std::unique_ptr<DIR_NODE>& back() { return list_.back(); }

  void push_back(std::unique_ptr<DIR_NODE> node);
  iterator erase(iterator it);
  template <class Pred>
  void remove_if(Pred pred) {
    for (auto it = list_.begin(); it != list_.end();) it = pred(*it) ? erase(it) : std::next(it);
  }
  void clear();
  // Takes `node` (a child of this list) out, handing it over; Erase frees it.
  std::unique_ptr<DIR_NODE> Take(DIR_NODE* node);
  void Erase(DIR_NODE* node) { Take(node); }
  // `node`'s name or short name was changed in place: its index entries follow.
  void Renamed(DIR_NODE* node);
  // The first child in order, none of `skipFlags` set, whose name equals `name` ignoring case or
  // whose short name is `name` as it stands.
  DIR_NODE* Find(std::u16string_view name, uint32_t skipFlags);
  // A child marked deleted that stays while a handle refers to it; SweepDeleted frees those
  // no handle refers to any longer (in the time of the deleted ones, not of the folder).
  void NoteDeleted(DIR_NODE* node);
  void SweepDeleted();

 private:
  struct Index {
    std::unordered_multimap<uint64_t, DIR_NODE*> byName, byShort;
  };
  static constexpr size_t kIndexFrom = 16;   // smaller folders are scanned
  void IndexNode(DIR_NODE* node);
  void UnindexNode(DIR_NODE* node);

  List list_;
  std::unique_ptr<Index> index_;
  uint64_t nextOrder_ = 0;
  std::vector<DIR_NODE*> deleted_;
};

// DIR_NODE::pendingLists: which of the VCB's pending lists hold the node (driver/core/Storage.h), so
// that it is listed once and taken out of each when it goes.
struct PendingList {
  enum : uint8_t {
    kInDirtyFiles = 0x1,          // VCB::dirtyFiles: its entry is written by the next commit
    kInDirtyFolders = 0x2,        // VCB::dirtyFolders: the folder is rewritten by the next commit
    // Not a list: a new file's entry block was taken from the allocation budget and goes back to
    // it when the node goes or gets its block.
    kEntryBlockReserved = 0x4,
    kInParentRepoints = 0x8,      // VCB::parentRepoints: its parent identifier is pointed again
    // The next commit writes more of the node than its parent identifier.
    kPendingWrite = kInDirtyFiles | kInDirtyFolders | kEntryBlockReserved,
  };
};

struct DIR_NODE {
  DIR_NODE* parent = nullptr;
  ChildList children;
  ChildList::iterator place;   // where it stands in its parent's children
  uint64_t order = 0;          // its rank among its parent's children
  uint64_t nameKey = 0, shortNameKey = 0;   // its index keys while its parent's index holds it
  FCB* fcb = nullptr;
  int64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;   // 100 ns since 1601, UTC
  std::u16string name;
  std::u16string shortName;
  uint16_t nameHash = 0, shortNameHash = 0;
  uint32_t attributes = 0;
  uint16_t depth = 0;
  uint32_t flags = 0;
  uint32_t icbBlock = 0xFFFFFFFF;
  uint64_t uniqueId = 0;
  std::vector<Extent> extents;
  uint64_t fileSize = 0;       // 64-bit: files of 4 GiB and more are not cut
  // Write-once files: the first byte whose data the drive refused for good. A commit names the
  // file only up to it (never the failed blocks as if they held data).
  uint64_t lostFrom = UINT64_MAX;
  uint64_t CommittedSize() const { return fileSize < lostFrom ? fileSize : lostFrom; }
  uint32_t linkCount = 1;      // folders: subfolders + 2 once loaded
  uint64_t serial = 0;         // opaque number for directory resume values and inode numbers
  uint8_t pendingLists = 0;    // PendingList bits: the pending lists of the VCB that hold it

  bool IsFolder() const { return (flags & 3) == NF_FOLDER; }
};

namespace childlist {
// The index keys: FNV-1a of the name upper-cased, and of the short name as it stands.
inline uint64_t NameKey(std::u16string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) h = (h ^ static_cast<uint16_t>(nt::UpcaseUnicode(c))) * 1099511628211ull;
  return h;
}
inline uint64_t ExactKey(std::u16string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) h = (h ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  return h;
}
inline bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && nt::UpcaseUnicode(a[i]) != nt::UpcaseUnicode(b[i])) return false;
  return true;
}
}  // namespace childlist

inline void ChildList::IndexNode(DIR_NODE* node) {
  node->nameKey = childlist::NameKey(node->name);
  node->shortNameKey = childlist::ExactKey(node->shortName);
  index_->byName.emplace(node->nameKey, node);
  index_->byShort.emplace(node->shortNameKey, node);
}

inline void ChildList::UnindexNode(DIR_NODE* node) {
  if (!index_) return;
  for (auto* map : {&index_->byName, &index_->byShort}) {
    const uint64_t key = map == &index_->byName ? node->nameKey : node->shortNameKey;
    auto [from, to] = map->equal_range(key);
    for (; from != to; ++from)
      if (from->second == node) {
        map->erase(from);
        break;
      }
  }
}

inline void ChildList::push_back(std::unique_ptr<DIR_NODE> node) {
  DIR_NODE* n = node.get();
  n->order = nextOrder_++;
  list_.push_back(std::move(node));
  n->place = std::prev(list_.end());
  if (index_) IndexNode(n);
}

inline ChildList::iterator ChildList::erase(iterator it) {
  DIR_NODE* n = it->get();
  if (n) {
    UnindexNode(n);
    if (!deleted_.empty()) std::erase(deleted_, n);
  }
  return list_.erase(it);
}

inline void ChildList::clear() {
  list_.clear();
  index_.reset();
  deleted_.clear();
}

inline std::unique_ptr<DIR_NODE> ChildList::Take(DIR_NODE* node) {
  UnindexNode(node);
  if (!deleted_.empty()) std::erase(deleted_, node);
  std::unique_ptr<DIR_NODE> owned = std::move(*node->place);
  list_.erase(node->place);
  return owned;
}

inline void ChildList::Renamed(DIR_NODE* node) {
  if (!index_) return;
  UnindexNode(node);
  IndexNode(node);
}

inline DIR_NODE* ChildList::Find(std::u16string_view name, uint32_t skipFlags) {
  if (!index_ && list_.size() > kIndexFrom) {
    index_ = std::make_unique<Index>();
    index_->byName.reserve(list_.size() * 2);
    index_->byShort.reserve(list_.size() * 2);
    for (auto& c : list_) IndexNode(c.get());
  }
  if (!index_) {
    for (auto& c : list_) {
      if (c->flags & skipFlags) continue;
      if (childlist::EqualIgnoringCase(c->name, name) || c->shortName == name) return c.get();
    }
    return nullptr;
  }
  DIR_NODE* best = nullptr;
  auto [from, to] = index_->byName.equal_range(childlist::NameKey(name));
  for (; from != to; ++from) {
    DIR_NODE* c = from->second;
    if (!(c->flags & skipFlags) && (!best || c->order < best->order) && childlist::EqualIgnoringCase(c->name, name))
      best = c;
  }
  auto [sfrom, sto] = index_->byShort.equal_range(childlist::ExactKey(name));
  for (; sfrom != sto; ++sfrom) {
    DIR_NODE* c = sfrom->second;
    if (!(c->flags & skipFlags) && (!best || c->order < best->order) && c->shortName == name) best = c;
  }
  return best;
}

inline void ChildList::NoteDeleted(DIR_NODE* node) {
  if (std::find(deleted_.begin(), deleted_.end(), node) == deleted_.end()) deleted_.push_back(node);
}

inline void ChildList::SweepDeleted() {
  std::vector<DIR_NODE*> gone;
  for (DIR_NODE* n : deleted_)
    if ((n->flags & NF_DELETED) && !n->fcb) gone.push_back(n);
  for (DIR_NODE* n : gone) Erase(n);
}

struct PartitionEntry {
  uint32_t accessType = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t bitmapLength = 0, bitmapPosition = 0;   // unallocated space bitmap (blocks)
  uint32_t blockSize = 2048;
  uint32_t packetLength = 32;
  uint16_t number = 0;
  uint32_t kind = 0;           // 1 for a partition of NSR02 on a read-only access type (see reader)
  // The space bitmap of a rewritable partition, loaded at mount (driver/core/Storage.h): one bit a
  // partition block, set = free. Guarded by the driver's bitmap resource.
  std::vector<uint8_t> bitmap;   // empty: the partition has no space bitmap
  uint32_t bitmapBits = 0;       // the bit count written back into the descriptor
  uint32_t freeCount = 0xFFFFFFFF, recountCountdown = 0;
  uint32_t budget = 0;           // blocks that may still be promised to files
  uint32_t largestStart = 0, largestLength = 0;
};

// The 143-byte medium record of the drive below, with named accessors for what the driver reads.
struct MediaRecord {
  uint8_t raw[143] = {};
  uint32_t U32(size_t o) const { return raw[o] | raw[o + 1] << 8 | raw[o + 2] << 16 | static_cast<uint32_t>(raw[o + 3]) << 24; }
  uint16_t U16(size_t o) const { return static_cast<uint16_t>(raw[o] | raw[o + 1] << 8); }
  void SetU32(size_t o, uint32_t v) { for (int i = 0; i < 4; ++i) raw[o + i] = static_cast<uint8_t>(v >> (8 * i)); }
  void SetU16(size_t o, uint16_t v) { raw[o] = static_cast<uint8_t>(v); raw[o + 1] = static_cast<uint8_t>(v >> 8); }
  uint32_t LastBlock() const { return U32(2); }
  uint16_t VolumeClass() const { return U16(16); }
  uint16_t PacketLength() const { return U16(22); }
  uint16_t LinkGap() const { return U16(24); }
  uint16_t MediaType() const { return U16(68); }
  uint32_t NextWritable() const { return U32(91); }
};

// MEDIA_INFO::volumeFlags, one bit each.
struct VolumeFlag {
  enum : uint32_t {
    // The next commit has work: a change began since the last one, or the mount found the
    // integrity left open or parent identifiers to point again. The medium does not hold the tree
    // as it stands (a rewritable volume's integrity descriptor says open); the commit clears it.
    kUncommittedChanges = 0x1,
    // A write or a read of the volume's metadata failed, or what it read does not hold together:
    // the volume takes no change until it is repaired.
    kDamaged = 0x2,
    // A format of the medium failed; the volume takes no change, as a damaged one.
    kFormatFailed = 0x4,
    kAnyDamage = kDamaged | kFormatFailed,
    // The volume takes no change: the drive protects the medium, the settings protect every
    // volume, the volume cannot be written as laid (no usable space bitmap), or its session is
    // being closed.
    kWriteProtected = 0x10,
    // The integrity descriptor on the medium says closed (a rewritable volume's last commit
    // finished); the first change after it writes it open.
    kIntegrityClosed = 0x100,
    // The sparing tables changed (a packet was spared): they must be written.
    kSparingChanged = 0x200,
    // A rewritable medium that holds data but was recorded at once (a disc copy, a burn), not
    // formatted for random writing: the drive takes no write at single blocks, so its volume is
    // write protected (kWriteProtected with it) until the medium is formatted. Erasing and
    // formatting it are left open, as they are not for a drive's own protection.
    kNotFormattedForRandomWrites = 0x400,
    // A write-once volume whose partition left no room for a new file or folder when it was
    // mounted (the log says why); its room only shrinks.
    kNoRoomForFiles = 0x800,
    // A commit that found no room was told (the log and the listeners); cleared by the next
    // commit that succeeds, so the next refusal is told again.
    kCommitRefusedTold = 0x4000,
  };
};

struct MEDIA_INFO {
  nt::DeviceObject* target = nullptr;
  uint32_t sessionStart = 0;
  uint32_t volumeSerial = 0;
  uint32_t volumeFlags = 0;     // VolumeFlag bits
  uint32_t mediumFlags = 0;     // bits 0-1: 3 no medium; 0x8 UDF, 0x10 ISO 9660, 0x20 FAT, 0x40 blank
  uint32_t freeBlocks = 0;
  uint32_t doorLock = 0;
  uint16_t udfRevision = 0;
  uint16_t currentTrack = 0;
  MediaRecord record;
  std::vector<std::array<uint8_t, 28>> trackTable;   // from the first track number on
  uint16_t firstTrackNumber = 1;
  uint32_t blockSize = 2048;    // the volume's logical block size
};

// Write protected for an erase or a format as well: by the drive, not only for want of a format.
inline bool ProtectedFromFormat(const MEDIA_INFO& mi) {
  return (mi.volumeFlags & VolumeFlag::kWriteProtected) && !(mi.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites);
}

class PacketCache;

struct VCB {
  uint16_t nodeType = NODE_VCB;
  nt::Vpb* vpb = nullptr;
  nt::DeviceObject* targetDevice = nullptr;
  nt::DeviceObject* realDevice = nullptr;
  nt::DeviceObject* volumeDevice = nullptr;
  nt::FileObject* lockingFileObject = nullptr;
  std::atomic<uint32_t> vcbState{0};
  std::atomic<uint32_t> vcbCondition{1};   // 0 mounted, 1 not mounted, 2 invalid
  uint32_t vcbReference = 0;
  uint32_t openHandles = 0;
  uint32_t readOnlyHandles = 0;
  uint32_t volumeOpens = 0;
  std::unique_ptr<DIR_NODE> root;
  std::unique_ptr<DIR_NODE> streamFolder;
  std::unique_ptr<nt::Resource> mainResource;
  std::unique_ptr<nt::Resource> mediumResource;
  nt::ShareAccess shareAccess;
  std::thread::id verifyThread{};
  MEDIA_INFO media;
  std::unique_ptr<PacketCache> packetCache;
  std::vector<uint8_t> deviceRecord;
  uint32_t integrityLocation = 0, integrityLength = 0;
  int64_t integrityTime = 0;
  std::vector<PartitionEntry> partitions;
  uint32_t changeCount = 0;
  uint32_t trackLength = 150;
  uint8_t openWritingCd = 0, openWritingDvd = 0;
  // The drive lets metadata cross its packets (write-once media); else a descriptor that would
  // cross the end of the current packet starts a new one.
  uint8_t crossPackets = 0;
  uint64_t timerId = 0;
  bool timerArmed = false;
  // Set by the control interface's cancel request; read by repair and defragment between steps.
  std::atomic<bool> cancelRequested{false};
  // The mount read the reserve volume descriptor sequence: the main one is broken.
  bool reserveSequenceRead = false;

  // Pending metadata (driver/core/Storage.h): folders to rewrite (deepest first), files whose entry
  // must be written, and blocks released since the last commit (given back to the bitmap once
  // the commit has written the entries that no longer refer to them).
  std::list<DIR_NODE*> dirtyFolders, dirtyFiles;
  std::vector<std::pair<uint32_t, uint32_t>> releasedBlocks;   // partition-relative start, count
  // Folders whose parent identifier on the medium is to name their parent's entry: those that
  // stayed where they were under a folder a commit moved (pointed at its new entry before the
  // commit's file set names it; driver/core/Commit.cpp), one whose repoint failed, and one a load found
  // naming another entry (a commit cut short before its file set).
  std::vector<DIR_NODE*> parentRepoints;
  // The room the pending commit needs for its folders: every folder it rewrites (each changed
  // one and every folder above it) with the blocks its entry and identifiers will take, counted
  // as names are added and taken from the allocation budget (driver/core/Storage.h, CountFolderRewrite).
  struct FolderRewrite {
    uint32_t identifierEnd = 0;   // where the identifiers laid out so far end
    uint32_t blocks = 0;          // the blocks counted for the folder
    bool stale = false;           // a name went or changed: laid out afresh at the next count
  };
  std::unordered_map<const DIR_NODE*, FolderRewrite> folderRewrites;
  std::atomic<uint64_t> folderRewriteBlocks{0};   // their sum (what a write-once commit appends for them)
  uint64_t folderRewriteTaken = 0;   // what of it the budget gave
  // Packets the drive refused to write (after its retry and, on a sparable volume, a spare
  // packet): what they held waits here until KeepFailedPackets (driver/core/Storage.h) moves it.
  struct FailedPacket {
    uint32_t sector = 0, count = 0;   // absolute, untranslated
    std::vector<uint8_t> data;
  };
  std::vector<FailedPacket> failedPackets;
  // While KeepFailedPackets runs: the packets of its round (a packet taken in hand has count 0)
  // and those it keeps for a later try. They wait as failedPackets do: a write to their blocks
  // updates their data and a read sees it (a move may write into a packet still waiting its
  // turn, one that holds the volume's descriptors and goes back to its own place).
  std::vector<FailedPacket> failedPacketsInRound, failedPacketsKept;
  template <typename F>
  void ForEachWaitingPacket(F&& f) {
    for (auto* list : {&failedPackets, &failedPacketsInRound, &failedPacketsKept})
      for (FailedPacket& packet : *list)
        if (packet.count) f(packet);
  }
  // The refused packets could be written nowhere so far (the drive refused every new place, or
  // no room was left): they stay in failedPackets, tried again by forced commits only (a flush,
  // the dismount), not by the idle write-back.
  bool failedPacketsStuck = false;
  // Data the volume had accepted was dropped (told in the log, file by file): the dismount then
  // answers a failure.
  bool dataLost = false;
  // Blocks of refused packets: marked used and never given back (partition-relative runs).
  std::vector<std::pair<uint32_t, uint32_t>> defectiveRuns;
  // The blocks of those packets that were free when the packet was refused: marked used while
  // its data waits, free again once it is written to its own place or dropped.
  std::vector<std::pair<uint32_t, uint32_t>> refusedFreeRuns;
  bool writeFailureTold = false;   // the control centre heard of a failed write of this volume
  std::atomic<uint64_t> commitsDone{0};   // whole commits that reached the medium since the mount
  bool spareAreaTold = false;      // ... and that no spare packet is left
  uint32_t metadataFlags = 0;   // 0x1 the file set descriptor must be written, 0x40000 folders pending
  uint32_t idleMetadataTicks = 0;   // the volume timer's count of busy ticks with pending metadata
  std::atomic<uint32_t> timerWorkRunning{0};
  uint32_t timerPhase = 0;

  // Volume descriptor state of the reader.
  uint32_t lastPartitionDescriptor = 0, lastPartitionSequence = 0;
  bool hasVat = false;
  // Partition reference of file entries in the descriptors the write side builds: 1 (the
  // virtual partition) on a volume with a virtual allocation table, else 0.
  uint16_t icbPartitionRef = 0;
  bool vatChanged = false;      // entries were remapped since the table was last written
  std::vector<uint32_t> vat;    // virtual → partition-relative
  uint32_t previousVat = 0xFFFFFFFF;
  // Served from an earlier table than the disc's last (which does not read): the volume on the
  // disc is not whole as it stands.
  bool servedFromEarlierTable = false;
  bool sparingLoaded = false;
  std::vector<uint32_t> sparingLocations;
  uint32_t sparingSequence = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sparingMap;
  uint32_t fsdLength = 0, fsdBlock = 0;
  std::vector<uint8_t> fileSetBytes;   // the file set descriptor as read (rewritten from it)
  uint32_t partitionCount = 0;
  uint32_t freeSpace[10] = {}, sizeTable[10] = {};
  uint32_t numberOfFiles = 0, numberOfFolders = 0;
  uint64_t uniqueIdCounter = 0;
  uint16_t fsdTagSerial = 0, fsdDescriptorVersion = 2;
  uint32_t streamLength = 0, streamBlock = 0;
  uint64_t nextSerial = 1;      // numbers the nodes (opaque resume values, inode numbers)
  uint32_t nodesLoaded = 0;     // bound against fuzzed trees
  std::string failReason;       // why the last mount read refused the volume
  // Read-ahead of descriptors on media read directly (classes 1 and 2): the last 16 blocks read.
  std::mutex metaLock;
  uint32_t metaStart = 0, metaCount = 0;
  std::vector<uint8_t> metaWindow;
};

// The handle record.
struct CCB {
  uint16_t nodeType = NODE_CCB;
  uint32_t flags = 0;
  FCB* fcb = nullptr;
  // Directory enumeration.
  uint32_t enumFlags = 0;       // 1 wildcards, 2 match all, 4 resume returned, 8 expression set
  uint64_t resumeSerial = 0;    // serial of the resume node; 0 = the folder's first child
  std::u16string expression;
  uint16_t expressionHash = 0;
  nt::OpenShare share;
  uint64_t writtenAtCommit = 0;   // the volume's commitsDone at the handle's last write
};

struct FCB {
  uint16_t nodeType = NODE_FCB;
  VCB* vcb = nullptr;
  DIR_NODE* node = nullptr;
  uint32_t fcbReference = 0;
  uint32_t uncleanCount = 0;
  uint32_t nonCachedHandles = 0;
  uint32_t fcbState = 0;        // 0x1 in use, 0x2 delete pending, 0x8 delayed close, 0x20 unmappable
  std::unique_ptr<nt::Resource> resource;
  nt::ShareAccess shareAccess;
  nt::FileLock fileLock;
  nt::SectionObjectPointers sections;
  std::mutex cacheMapLock;   // readers holding the file shared set the cache map up once
  std::unique_ptr<nt::CacheMap> cacheMap;
  uint64_t fileSize = 0, validDataLength = 0, allocationSize = 0;
  std::thread::id lazyWriter{};
};

inline constexpr uint32_t IRPC_WAIT = 0x1;
inline constexpr uint32_t IRPC_WRITE_THROUGH = 0x2;
inline constexpr uint32_t IRPC_NOT_TOP_LEVEL = 0x4;
inline constexpr uint32_t IRPC_DISABLE_POPUPS = 0x8;
inline constexpr uint32_t IRPC_IN_FSP = 0x20;

struct IRP_CONTEXT {
  uint16_t nodeType = NODE_IRP_CONTEXT;
  nt::Irp* irp = nullptr;
  VCB* vcb = nullptr;
  NTSTATUS exceptionStatus = 0;
  uint32_t flags = 0;
  nt::DeviceObject* realDevice = nullptr;
  uint8_t majorFunction = 0, minorFunction = 0;
  nt::DeviceObject* volumeDevice = nullptr;   // the device the request was sent to
};

struct DRIVE_ENTRY {
  nt::DeviceObject* target = nullptr;
  uint8_t driveIndex = 0;
};

// The extension of a volume device object: the overflow queue, then the VCB.
struct VolumeDeviceExtension {
  std::mutex overflowLock;
  uint32_t postedRequestCount = 0;
  uint32_t overflowQueueCount = 0;
  std::deque<IRP_CONTEXT*> overflowQueue;
  VCB vcb;
};

// TypeOfOpen
enum TypeOfOpen : uint32_t { UnopenedFileObject = 0, UserVolumeOpen = 1, UserFileOpen = 2, UserDirectoryOpen = 3 };

// The bug check: an impossible state. The request fails with EIO at the front and a log line
// names the place; the daemon and its other volumes go on.
[[noreturn]] void BugCheck(uint32_t location, uint64_t value);

}  // namespace orv::driver
