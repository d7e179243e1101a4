// The query sides: file information, volume information and directory enumeration.
#include <algorithm>
#include <cstring>

#include "driver/core/Driver.h"
#include "driver/core/Query.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }

uint64_t AllocationOf(const DIR_NODE& n, uint32_t bs) {
  if (n.attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (n.fileSize + bs - 1) / bs * bs;
}

void FillBasic(uint8_t* p, const DIR_NODE& n) {
  Put64(p, n.creationTime);
  Put64(p + 8, RoundTimeToLocalDay(n.lastAccessTime));
  Put64(p + 16, n.lastWriteTime);
  Put64(p + 24, 0);
  Put32(p + 32, n.attributes);
  Put32(p + 36, 0);
}

// Copies a name after a 4-byte length; returns the status (overflow when cut).
NTSTATUS FillName(uint8_t* p, uint32_t space, const std::u16string& name, uint32_t* used) {
  const uint32_t bytes = static_cast<uint32_t>(name.size() * 2);
  const uint32_t room = space >= 4 ? (space - 4) & ~1u : 0;
  const uint32_t n = std::min(bytes, room);
  Put32(p, n);
  std::memcpy(p + 4, name.data(), n);
  *used = 4 + n;
  return n < bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CommonQueryInformation(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  uint32_t length = sl.query.length;
  uint8_t* buf = irp->systemBuffer;
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb);
  if ((type != UserFileOpen && type != UserDirectoryOpen) || !fcb) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // A folder not loaded (a volume that takes no changes loads it only when something looks into
  // it) counts its subfolders for its link count once, from its identifiers.
  if (sl.query.infoClass == FileNodeInformation && fcb->node && fcb->node->IsFolder() &&
      !(fcb->node->flags & (NF_LOADED | NF_LINKS_COUNTED))) {
    if (!AcquireFcbExclusive(ctx, *fcb)) return PostIrp(ctx, irp);
    ResourceGuard counting;
    counting.Adopt(*fcb->resource);
    if (!VerifyFcbOperation(ctx, fcb) || !fcb->node) Raise(ctx, STATUS_FILE_INVALID);
    if (CountSubfolders(ctx, *vcb, *fcb->node) != 0) Raise(ctx, STATUS_FILE_CORRUPT_ERROR);
  }
  if (!AcquireFcbShared(ctx, *fcb)) return PostIrp(ctx, irp);
  ResourceGuard file;
  file.Adopt(*fcb->resource);
  if (!VerifyFcbOperation(ctx, fcb) || !fcb->node) Raise(ctx, STATUS_FILE_INVALID);
  const DIR_NODE& n = *fcb->node;
  const bool folder = n.attributes & FILE_ATTRIBUTE_DIRECTORY;
  const uint32_t bs = vcb->media.blockSize;
  std::memset(buf, 0, length);
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t used = 0;
  auto need = [&](uint32_t size) {
    if (length < size) Raise(ctx, STATUS_INFO_LENGTH_MISMATCH);
  };
  auto standard = [&](uint8_t* p) {
    Put64(p, folder ? 0 : static_cast<int64_t>(AllocationOf(n, bs)));
    Put64(p + 8, folder ? 0 : static_cast<int64_t>(n.fileSize));
    Put32(p + 16, 1);
    p[20] = (fcb->fcbState & 0x2) ? 1 : 0;
    p[21] = folder ? 1 : 0;
  };
  switch (sl.query.infoClass) {
    case FileBasicInformation:
      need(40);
      FillBasic(buf, n);
      used = 40;
      break;
    case FileStandardInformation:
      need(24);
      standard(buf);
      used = 24;
      break;
    case FileInternalInformation:
      need(8);
      used = 8;
      break;
    case FileEaInformation:
      need(4);
      used = 4;
      break;
    case FileNameInformation:
      need(4);
      status = FillName(buf, length, sl.fileObject->fileName, &used);
      break;
    case FileStoredNameInformation:
      need(4);
      status = FillName(buf, length, n.name, &used);
      break;
    case FileAlternateNameInformation:
      need(4);
      status = FillName(buf, length, n.shortName, &used);
      break;
    case FilePositionInformation:
      need(8);
      Put64(buf, sl.fileObject->currentByteOffset);
      used = 8;
      break;
    case FileAllInformation: {
      need(100);
      FillBasic(buf, n);
      standard(buf + 40);
      Put64(buf + 80, sl.fileObject->currentByteOffset);
      uint32_t nameUsed = 0;
      status = FillName(buf + 96, length - 96, sl.fileObject->fileName, &nameUsed);
      used = 96 + nameUsed;
      break;
    }
    case FileNetworkOpenInformation:
      need(56);
      Put64(buf, n.creationTime);
      Put64(buf + 8, RoundTimeToLocalDay(n.lastAccessTime));
      Put64(buf + 16, n.lastWriteTime);
      Put64(buf + 24, 0);
      Put64(buf + 32, folder ? 0 : static_cast<int64_t>(AllocationOf(n, bs)));
      Put64(buf + 40, folder ? 0 : static_cast<int64_t>(n.fileSize));
      Put32(buf + 48, n.attributes);
      used = 56;
      break;
    case FileNodeInformation: {
      need(sizeof(NodeInformation));
      NodeInformation ni{};
      ni.serial = n.serial;
      ni.size = folder ? 0 : n.fileSize;
      ni.linkCount = folder ? n.linkCount : 1;
      ni.attributes = n.attributes;
      ni.creationTime = n.creationTime;
      ni.lastAccessTime = RoundTimeToLocalDay(n.lastAccessTime);   // as every query reports it
      ni.lastWriteTime = n.lastWriteTime;
      ni.uniqueId = n.uniqueId;
      ni.blockSize = bs;
      std::memcpy(buf, &ni, sizeof ni);
      used = sizeof ni;
      break;
    }
    default:
      Raise(ctx, STATUS_INVALID_PARAMETER);
  }
  irp->ioStatus.information = used;
  file.Reset();
  CompleteRequest(ctx, irp, status);
  return status;
}

NTSTATUS CommonQueryVolumeInformation(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  const uint32_t length = sl.query.length;
  uint8_t* buf = irp->systemBuffer;
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb);
  if (!vcb) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!AcquireVcbShared(ctx, *vcb)) return PostIrp(ctx, irp);
  ResourceGuard volume;
  volume.Adopt(*vcb->mainResource);
  if (vcb->root && vcb->root->fcb) VerifyFcbOperation(ctx, vcb->root->fcb);
  std::memset(buf, 0, length);
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t used = 0;
  const MEDIA_INFO& mi = vcb->media;
  switch (sl.query.infoClass) {
    case FileFsVolumeInformation: {
      if (length < 18) Raise(ctx, STATUS_INFO_LENGTH_MISMATCH);
      Put64(buf, vcb->root ? vcb->root->creationTime : 0);
      Put32(buf + 8, vcb->vpb ? vcb->vpb->serialNumber : mi.volumeSerial);
      const std::u16string label = vcb->vpb ? vcb->vpb->label : std::u16string();
      const uint32_t bytes = static_cast<uint32_t>(label.size() * 2);
      const uint32_t n = std::min(bytes, (length - 18) & ~1u);
      Put32(buf + 12, n);
      std::memcpy(buf + 18, label.data(), n);
      used = 18 + n;
      if (n < bytes) status = STATUS_BUFFER_OVERFLOW;
      break;
    }
    case FileFsSizeInformation: {
      if (length < 24) Raise(ctx, STATUS_INFO_LENGTH_MISMATCH);
      const VolumeSizes sz = ComputeVolumeSizes(*vcb);
      Put64(buf, static_cast<int64_t>(sz.total));
      Put64(buf + 8, static_cast<int64_t>(sz.available));
      Put32(buf + 16, 1);
      Put32(buf + 20, mi.blockSize);
      used = 24;
      break;
    }
    case FileFsDeviceInformation:
      if (length < 8) Raise(ctx, STATUS_INFO_LENGTH_MISMATCH);
      Put32(buf, vcb->targetDevice ? vcb->targetDevice->deviceType : 0);
      Put32(buf + 4, vcb->targetDevice ? vcb->targetDevice->characteristics : 0);
      used = 8;
      break;
    case FileFsAttributeInformation: {
      if (length < 12) Raise(ctx, STATUS_INFO_LENGTH_MISMATCH);
      Put32(buf, 6);
      Put32(buf + 4, 255);
      const std::u16string name = FileSystemName(mi.udfRevision);
      const uint32_t space = (length - 12) & ~1u;
      const uint32_t n = std::min<uint32_t>(14, space);
      Put32(buf + 8, n);
      std::memcpy(buf + 12, name.data(), std::min<size_t>(n, name.size() * 2));
      used = 12 + n;
      if (length - 12 < 13) status = STATUS_BUFFER_OVERFLOW;
      break;
    }
    default:
      Raise(ctx, STATUS_INVALID_PARAMETER);
  }
  irp->ioStatus.information = used;
  volume.Reset();
  CompleteRequest(ctx, irp, status);
  return status;
}

std::u16string FileSystemName(uint16_t revision) {
  switch (revision) {
    case 0x0102: return u"UDF1.02";
    case 0x0150: return u"UDF1.50";
    case 0x0200: return u"UDF2.00";
    case 0x0201: return u"UDF2.01";
    default: return u"BLANK  ";
  }
}

VolumeSizes ComputeVolumeSizes(const VCB& vcb) {
  const MEDIA_INFO& mi = vcb.media;
  const uint64_t capacity = static_cast<uint64_t>(mi.record.LastBlock()) + 1;
  VolumeSizes s{capacity, capacity};
  if (!(mi.mediumFlags & (0x8 | 0x10 | 0x20)) || vcb.partitions.empty()) return s;
  switch (mi.record.VolumeClass()) {
    case 1:
      s.available = 0;
      break;
    case 2: {
      const int64_t c = static_cast<int64_t>(capacity) - 1000;
      int64_t avail;
      if (mi.mediumFlags & 0x40) {
        const int64_t nwa = mi.record.NextWritable();
        avail = c < 20000 ? c - nwa : c - (nwa + 8200);
      } else {
        avail = mi.freeBlocks > 0xF0000000u ? 0 : mi.freeBlocks;
      }
      if (avail < 0) avail = 0;
      if (avail > 0 && avail < 50000) {
        const int64_t tracks = (avail + vcb.trackLength - 1) / vcb.trackLength;
        const int64_t reduced = avail - static_cast<int64_t>(mi.record.LinkGap()) * tracks;
        if (reduced > 0) avail = reduced;
      }
      s.available = static_cast<uint64_t>(avail);
      // A partition that ends before the medium bounds the volume and what it can still take.
      if (const uint64_t end = vcb.hasVat ? WriteOncePartitionEnd(vcb) : 0) {
        s.total = std::min(s.total, end);
        s.available = std::min<uint64_t>(s.available, WriteOnceFreeBlocks(vcb));
      }
      break;
    }
    case 0:
    case 3: {
      // The integrity descriptor's free count of the partition stands for the bitmap's.
      const uint64_t free = vcb.partitionCount ? vcb.freeSpace[0] : 0;
      s.available = free > 1500 ? free - 1500 : 0;
      const uint64_t len = vcb.partitions.front().length;
      s.total = len > 1000 ? len - 1000 : 0;
      break;
    }
    default:
      s.available = 0;
      break;
  }
  return s;
}

UserBlockCounts UserVisibleBlocks(const VCB& vcb) {
  const MEDIA_INFO& mi = vcb.media;
  UserBlockCounts c;
  c.medium = static_cast<uint64_t>(mi.record.LastBlock()) + 1;
  if (vcb.partitions.empty()) return c;
  const bool writable = IsVolumeWritable(vcb);
  switch (mi.record.VolumeClass()) {
    case 0:
    case 3: {
      c.free = vcb.partitionCount ? vcb.freeSpace[0] : 0;
      c.available = c.free;
      VCB& v = const_cast<VCB&>(vcb);   // the counts are read under the bitmap's own lock
      if (!vcb.partitions.front().bitmap.empty()) {
        // The blocks of files deleted since the last commit are free: the volume holds them no
        // more, the commit gives them back to the bitmap and the budget, and a write that finds no
        // room while they wait commits at once to take them.
        // Data not yet committed counts as used: its blocks are placed only when it is written
        // back, but the budget gave them out when the file grew (as it gives out the entries of
        // new nodes), and the bitmap would count them free. The folders the commit rewrites are
        // not: their new runs take the place of their old ones.
        const uint32_t freed = BlocksFreedAtCommit(v);
        const uint64_t budget = static_cast<uint64_t>(GetBudget(vcb)) + freed;
        c.free = std::min<uint64_t>(static_cast<uint64_t>(CountFreeBlocks(v)) + freed,
                                    budget + FolderRewriteBlocksTaken(v));
        // What a new file's data can take: file data leaves the reserve and one block more, and
        // the file's own entry block and the rewrite of a folder of one block that names it are
        // taken from the budget when it is made.
        constexpr uint32_t kKept = kBudgetReserve + 3;
        c.available = writable && budget > kKept ? std::min<uint64_t>(c.free, budget - kKept) : 0;
      }
      break;
    }
    case 2: {
      // What was recorded: up to the last block before the next writable address and its link
      // gap (a table's volume ends with its table).
      const uint64_t nwa = mi.record.NextWritable(), gap = mi.record.LinkGap();
      const uint64_t recorded = std::min<uint64_t>(nwa > gap ? nwa - gap : c.medium, c.medium);
      if (writable && vcb.hasVat) {
        // A partition that ends before the medium is the volume's size (another tool made it
        // for a smaller one): nothing is written past it.
        if (const uint64_t end = WriteOncePartitionEnd(vcb)) c.medium = end;
        // Blocks before the next writable address are used: link blocks a packet's end skipped too.
        c.free = c.medium - std::min<uint64_t>(nwa, c.medium);
        c.available = std::min<uint64_t>(c.free, WriteOnceFreeBlocks(vcb));
      } else {
        c.medium = recorded;
      }
      break;
    }
    default:
      break;
  }
  if (c.free > c.medium) c.free = c.medium;
  if (c.available > c.free) c.available = c.free;
  return c;
}

namespace {

// The names of a folder as its identifiers on the medium list them (FileNamesOnMediumInformation):
// entries of NextEntryOffset, FileIndex (kMediumListingIndex with the entry's ordinal: 1 ".",
// 2 "..", as the tree lists them, then the identifiers in their order), FileAttributes,
// FileNameLength and the name. Only for a volume that takes no changes, where the medium holds
// what the tree would; the folder's nodes are not loaded. No expression; every call names its
// start (restart or an index).
NTSTATUS QueryNamesOnMedium(IRP_CONTEXT* ctx, Irp* irp, VCB& vcb, FCB& fcb) {
  IoStackLocation& sl = irp->Current();
  const std::u16string* expression = sl.directory.fileName;
  if ((expression && !expression->empty() && *expression != u"*") ||
      !(sl.flags & (SL_INDEX_SPECIFIED | SL_RESTART_SCAN))) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (!AcquireFcbShared(ctx, fcb)) return PostIrp(ctx, irp);
  ResourceGuard file;
  file.Adopt(*fcb.resource);
  if (!VerifyFcbOperation(ctx, &fcb) || !fcb.node) Raise(ctx, STATUS_FILE_INVALID);
  if (IsVolumeWritable(vcb)) Raise(ctx, STATUS_INVALID_DEVICE_REQUEST);
  uint64_t after = 0;
  if (sl.flags & SL_INDEX_SPECIFIED) {
    if (!(sl.directory.fileIndex & kMediumListingIndex)) Raise(ctx, STATUS_INVALID_PARAMETER);
    after = sl.directory.fileIndex & ~kMediumListingIndex;
  }
  uint8_t* buf = irp->userBuffer;
  const uint32_t length = sl.directory.length;
  uint32_t lastEntry = 0, end = 0;
  bool any = false, full = false;
  auto put = [&](std::u16string_view name, uint32_t attributes, uint64_t ordinal) {
    if (ordinal <= after) return true;
    const uint32_t at = any ? (end + 7) & ~7u : 0;
    const uint32_t nameBytes = static_cast<uint32_t>(name.size() * 2);
    if (static_cast<uint64_t>(at) + 16 + nameBytes > length) {
      full = true;
      return false;
    }
    if (any) Put32(buf + lastEntry, at - lastEntry);
    uint8_t* e = buf + at;
    Put32(e, 0);
    Put32(e + 4, static_cast<uint32_t>(kMediumListingIndex | ordinal));
    Put32(e + 8, attributes);
    Put32(e + 12, nameBytes);
    std::memcpy(e + 16, name.data(), nameBytes);
    lastEntry = at;
    end = at + 16 + nameBytes;
    any = true;
    return true;
  };
  NTSTATUS status = STATUS_SUCCESS;
  // The dot entries where the tree lists them (every folder but the root), then the identifiers:
  // ordinals go on from the dots' by the identifiers' indexes.
  const DIR_NODE& folder = *fcb.node;
  const uint64_t dots = !folder.children.empty() && ((*folder.children.begin())->flags & NF_DOT) ? 2 : 0;
  if (!dots || (put(u".", FILE_ATTRIBUTE_DIRECTORY, 1) && put(u"..", FILE_ATTRIBUTE_DIRECTORY, 2))) {
    const uint64_t from = after > dots ? after - dots + 1 : 1;
    status = ListFolderNames(ctx, vcb, folder, from, true, [&](std::u16string&& name, uint32_t attributes, uint64_t index) {
      return put(name, attributes, dots + index);
    });
    if (status == STATUS_INVALID_DEVICE_REQUEST) Raise(ctx, status);
    if (status) Raise(ctx, STATUS_FILE_CORRUPT_ERROR);
  }
  if (!any) status = full ? STATUS_BUFFER_OVERFLOW : (after ? STATUS_NO_MORE_FILES : STATUS_NO_SUCH_FILE);
  irp->ioStatus.information = any ? end : 0;
  file.Reset();
  CompleteRequest(ctx, irp, status);
  return status;
}

}  // namespace

NTSTATUS CommonDirectoryControl(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb);
  if (type != UserDirectoryOpen || !fcb) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (ctx->minorFunction != IRP_MN_QUERY_DIRECTORY) {
    CompleteRequest(ctx, irp, STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (sl.directory.infoClass == FileNamesOnMediumInformation) return QueryNamesOnMedium(ctx, irp, *vcb, *fcb);
  uint32_t base;
  switch (sl.directory.infoClass) {
    case FileDirectoryInformation: base = 64; break;
    case FileFullDirectoryInformation: base = 68; break;
    case FileBothDirectoryInformation: base = 94; break;
    case FileNamesInformation: base = 12; break;
    default:
      CompleteRequest(ctx, irp, STATUS_INVALID_INFO_CLASS);
      return STATUS_INVALID_INFO_CLASS;
  }
  if (!AcquireFcbExclusive(ctx, *fcb)) return PostIrp(ctx, irp);
  ResourceGuard file;
  file.Adopt(*fcb->resource);
  uint8_t* buf = irp->userBuffer;
  const uint32_t length = sl.directory.length;
  if (!VerifyFcbOperation(ctx, fcb) || !fcb->node) Raise(ctx, STATUS_FILE_INVALID);
  DIR_NODE& folder = *fcb->node;
  if (!(folder.flags & NF_LOADED) && (folder.flags & NF_ON_MEDIUM)) {
    const NTSTATUS s = LoadFolder(ctx, *vcb, folder);
    if (s) Raise(ctx, STATUS_FILE_CORRUPT_ERROR);
  }
  // Setting up the enumeration.
  if (!(ccb->enumFlags & 8)) {
    const std::u16string* name = sl.directory.fileName;
    if (!name || name->empty() || *name == u"*") {
      ccb->enumFlags |= 2;
    } else {
      ccb->expression = UpcaseUnicode(*name);
      if (DoesNameContainWildCards(ccb->expression)) ccb->enumFlags |= 1;
    }
    ccb->expressionHash = NameHash(ccb->expression);
    ccb->resumeSerial = 0;
    ccb->enumFlags |= 8;
    ccb->enumFlags &= ~4u;
  }
  // The starting point: resume values are node serials, checked against this folder's children.
  auto it = folder.children.begin();
  bool after = false;
  if (sl.flags & SL_INDEX_SPECIFIED) {
    const uint64_t index = sl.directory.fileIndex;
    auto found = std::find_if(folder.children.begin(), folder.children.end(),
                              [&](const std::unique_ptr<DIR_NODE>& c) { return c->serial == index; });
    if (found == folder.children.end()) Raise(ctx, STATUS_INVALID_PARAMETER);
    it = found;
    after = true;
  } else if (sl.flags & SL_RESTART_SCAN) {
    it = folder.children.begin();
  } else if (ccb->resumeSerial != 0) {
    it = std::find_if(folder.children.begin(), folder.children.end(),
                      [&](const std::unique_ptr<DIR_NODE>& c) { return c->serial == ccb->resumeSerial; });
    after = (ccb->enumFlags & 4) != 0;
  }
  const bool firstScan = it == folder.children.begin() && !after;
  if (after && it != folder.children.end()) ++it;
  file.Reset();
  fcb->resource->AcquireShared(true);
  file.Adopt(*fcb->resource);
  std::memset(buf, 0, length);
  uint32_t lastEntry = 0, end = 0;
  bool any = false;
  NTSTATUS status = STATUS_SUCCESS;
  const uint32_t bs = vcb->media.blockSize;
  for (; it != folder.children.end(); ++it) {
    DIR_NODE& n = **it;
    if (n.flags & (NF_DELETED | NF_NONALLOC)) continue;
    bool match = ccb->enumFlags & 2;
    if (!match) {
      const bool wild = ccb->enumFlags & 1;
      if (wild || ccb->expressionHash == n.nameHash || ccb->expressionHash == n.shortNameHash) {
        match = MatchName(UpcaseUnicode(n.name), ccb->expression, wild) ||
                (!(n.flags & NF_DOT) && MatchName(UpcaseUnicode(n.shortName), ccb->expression, wild));
      }
    }
    if (!match) continue;
    const uint32_t at = any ? (end + 7) & ~7u : 0;
    const uint32_t nameBytes = static_cast<uint32_t>(n.name.size() * 2);
    uint32_t space = at < length ? (length - at) & ~1u : 0;
    uint32_t copy = nameBytes;
    if (space < base + nameBytes) {
      if (any) {
        ccb->resumeSerial = n.serial;
        ccb->enumFlags &= ~4u;
        break;
      }
      if (space < base) Raise(ctx, STATUS_BUFFER_OVERFLOW);
      copy = space - base;
      status = STATUS_BUFFER_OVERFLOW;
    }
    if (any) Put32(buf + lastEntry, at - lastEntry);
    uint8_t* e = buf + at;
    const bool folderNode = n.attributes & FILE_ATTRIBUTE_DIRECTORY;
    Put32(e + 4, static_cast<uint32_t>(n.serial));
    if (base == 12) {
      Put32(e + 8, copy);
      std::memcpy(e + 12, n.name.data(), copy);
    } else {
      Put64(e + 8, n.creationTime);
      Put64(e + 16, RoundTimeToLocalDay(n.lastAccessTime));
      Put64(e + 24, n.lastWriteTime);
      Put64(e + 32, 0);
      Put64(e + 40, folderNode ? 0 : static_cast<int64_t>(n.fileSize));
      Put64(e + 48, folderNode ? 0 : static_cast<int64_t>(AllocationOf(n, bs)));
      Put32(e + 56, n.attributes);
      Put32(e + 60, copy);
      if (base == 94 && !n.name.empty() && n.name[0] != u'.') {
        const size_t sn = std::min<size_t>(n.shortName.size(), 12);
        e[68] = static_cast<uint8_t>(sn * 2);
        std::memcpy(e + 70, n.shortName.data(), sn * 2);
      }
      std::memcpy(e + base, n.name.data(), copy);
    }
    lastEntry = at;
    end = at + base + copy;
    any = true;
    ccb->resumeSerial = n.serial;
    ccb->enumFlags |= 4;
    if (status == STATUS_BUFFER_OVERFLOW || (sl.flags & SL_RETURN_SINGLE_ENTRY)) break;
  }
  if (!any) status = firstScan ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
  irp->ioStatus.information = any ? end : 0;
  file.Reset();
  CompleteRequest(ctx, irp, status);
  return status;
}

}  // namespace orv::driver
