// Write requests (cached through the cache manager, non-cached and paging through the packet
// cache), the flush request, and the flush routines of a file and of a volume.
#include <algorithm>
#include <cstring>
#include <functional>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t kVcbWrittenSinceTick = 0x40000;
constexpr uint32_t kVcbShutDown = 0x4, kVcbLocked = 0x8;

// The first failed data write of a volume is told to the control centre; the volume is then
// marked damaged and further writes are refused.
void ReportDataWriteFailure(VCB& vcb, NTSTATUS s) {
  if (s == STATUS_INSUFFICIENT_RESOURCES || s == STATUS_MEDIA_WRITE_PROTECTED || s == STATUS_NO_MEDIA_IN_DEVICE ||
      s == STATUS_DISK_FULL || s == STATUS_VERIFY_REQUIRED)
    return;
  if (vcb.media.volumeFlags & VolumeFlag::kAnyDamage) return;
  if (!vcb.writeFailureTold) PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
  vcb.writeFailureTold = true;
  vcb.media.volumeFlags |= VolumeFlag::kDamaged;
  Driver::Global().Log("a data write failed: " + StatusText(s) + "; the volume is marked damaged");
}

// A write-once file whose data from `offset` on the drive refused again in a new track: its
// blocks there hold nothing. What the file's older extents name of that range is still on the
// disc (nothing is written over on a write-once medium, and the cache writes a view back whole,
// from its first byte, however little of it changed), so the file keeps those bytes as they
// were, and the commits name it only up to the first byte no extent holds. The loss is told by
// name and the dismount answers a failure.
void KeepFileUpToLostData(VCB& vcb, DIR_NODE& node, uint64_t offset) {
  if (offset >= node.lostFrom) return;
  uint64_t kept = offset;
  for (bool further = true; further;) {
    further = false;
    for (const Extent& e : node.extents)
      if (e.kind == 0 && e.fileOffset <= kept && kept < e.fileOffset + e.length) {
        kept = e.fileOffset + e.length;
        further = true;
      }
  }
  node.lostFrom = std::min(node.lostFrom, kept);
  vcb.dataLost = true;
  Driver::Global().Log("the data of " + NodePath(node) + " from byte " + std::to_string(offset) + " could not be written and is lost: " +
                       (kept > offset ? "the file keeps what the disc held of it, up to byte " + std::to_string(kept)
                                      : std::string("the file is kept up to that byte")));
}

// Writes whole blocks of a file at `offset` (a multiple of the block size): in place where the
// file owns blocks, else in blocks allocated now and recorded in its extents.
NTSTATUS NonCachedWrite(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, uint64_t offset, uint64_t bytes, const uint8_t* data) {
  const uint32_t bs = vcb.media.blockSize;
  while (bytes > 0) {
    uint64_t physical = 0, run = 0;
    MapForWrite(ctx, fcb, offset, static_cast<uint32_t>(std::min<uint64_t>((bytes + bs - 1) / bs, 1u << 20)), &physical, &run);
    const bool fresh = run >> 63;
    run &= ~(1ull << 63);
    const uint64_t piece = std::min(run, bytes);
    const uint32_t blocks = static_cast<uint32_t>(piece / bs);
    NTSTATUS s;
    if (IsWriteOnceVolume(vcb)) {
      // Write-once: straight to the drive at the next writable address, never held back.
      uint32_t rel = 0, sector = 0;
      s = AppendWriteOnceInNewTrack(
          ctx, vcb, blocks, [&](uint32_t) { return std::vector<uint8_t>(data, data + static_cast<size_t>(blocks) * bs); }, &rel);
      if (!NT_SUCCESS(s)) {
        if (s == STATUS_DEVICE_DATA_ERROR && fcb.node) KeepFileUpToLostData(vcb, *fcb.node, offset);
        return s;
      }
      // Where the data went (the next track's start after a refused write).
      if (PartitionToAbsolute(vcb, rel, &sector)) return STATUS_DISK_CORRUPT_ERROR;
      RecordWrittenExtent(ctx, fcb, offset, piece, sector, blocks);
      offset += piece;
      bytes -= piece;
      data += piece;
      continue;
    }
    {
      RealTimeTransfer realTime(ctx, vcb, fcb.node && (fcb.node->flags & NF_REALTIME), true);
      s = realTime.Begin();
      if (NT_SUCCESS(s)) s = vcb.packetCache->Write(ctx, vcb.media, static_cast<uint32_t>(physical / bs), blocks, data);
      if (NT_SUCCESS(s)) s = realTime.End();
    }
    if (!NT_SUCCESS(s) && !vcb.failedPackets.empty()) {
      // The drive refused a packet: the cache handed it over with its data, which is written
      // elsewhere now (this write's blocks first take their place in the file's extents).
      if (fresh) RecordWrittenExtent(ctx, fcb, offset, piece, static_cast<uint32_t>(physical / bs), blocks);
      else NoteWrittenInPlace(fcb, offset, piece);
      s = KeepFailedPackets(ctx, vcb);
      if (!NT_SUCCESS(s)) return s;
      offset += piece;
      bytes -= piece;
      data += piece;
      continue;
    }
    if (!NT_SUCCESS(s)) {
      if (fresh) {
        uint32_t rel = 0;
        if (!AbsoluteToPartition(vcb, static_cast<uint32_t>(physical / bs), &rel)) MarkBlocksFree(vcb, rel, blocks);
      }
      return s;
    }
    if (fresh) RecordWrittenExtent(ctx, fcb, offset, piece, static_cast<uint32_t>(physical / bs), blocks);
    else NoteWrittenInPlace(fcb, offset, piece);
    offset += piece;
    bytes -= piece;
    data += piece;
  }
  return STATUS_SUCCESS;
}

void ForEachFcb(DIR_NODE& n, const std::function<void(FCB&)>& f) {
  for (auto& c : n.children) {
    if (c->flags & NF_DELETED) continue;
    if (c->fcb) f(*c->fcb);
    ForEachFcb(*c, f);
  }
}

NTSTATUS WriteVolumeOpen(IRP_CONTEXT* ctx, Irp* irp, VCB& vcb, CCB& ccb, int64_t offset, uint32_t length) {
  CheckVcbCondition(ctx, vcb);
  const uint32_t bs = vcb.media.blockSize;
  if (!(ccb.flags & 0x10000000)) {
    // The first write through a volume handle: what the file system holds goes out first.
    ResourceGuard volume(*vcb.mainResource, true);
    if (!(vcb.vcbState & kVcbLocked)) FlushVolume(ctx, vcb);
    ccb.flags |= 0x30000000;
  }
  const uint64_t size = static_cast<uint64_t>(bs) * vcb.media.record.LastBlock();
  if (static_cast<uint64_t>(offset) >= size) return STATUS_SUCCESS;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
  if (offset % bs || length % bs) Raise(ctx, STATUS_INVALID_PARAMETER);
  ResourceGuard medium(*vcb.mediumResource, true);
  NTSTATUS s = vcb.packetCache->Write(ctx, vcb.media, static_cast<uint32_t>(offset / bs), length / bs, irp->userBuffer);
  if (NT_SUCCESS(s)) s = vcb.packetCache->Flush(ctx, vcb.media);
  if (!NT_SUCCESS(s)) Raise(ctx, NormalizeNtstatus(s, STATUS_UNEXPECTED_IO_ERROR));
  irp->ioStatus.information = length;
  return STATUS_SUCCESS;
}

}  // namespace

CacheMap& FileCacheMap(FCB& fcb, FileObject* fo) {
  std::lock_guard<std::mutex> setup(fcb.cacheMapLock);
  if (!fcb.cacheMap) {
    DeviceObject* volumeDevice = fcb.vcb->volumeDevice;
    FCB* f = &fcb;
    // The paging file object of the stream: a plain open of the same FCB for paging transfers.
    auto* pagingFo = new FileObject(*fo);
    pagingFo->flags &= ~FO_CLEANUP_COMPLETE;
    std::shared_ptr<FileObject> holder(pagingFo);
    CacheMap::Callbacks cb;
    cb.acquireForLazyWrite = [f](bool wait) {
      if (!f->resource->AcquireShared(wait)) return false;
      f->lazyWriter = std::this_thread::get_id();
      return true;
    };
    cb.releaseFromLazyWrite = [f] {
      f->lazyWriter = std::thread::id{};
      f->resource->Release();
    };
    fcb.cacheMap = SystemCache().InitializeCacheMap(
        static_cast<int64_t>(fcb.fileSize),
        [volumeDevice, holder](bool write, int64_t off, uint32_t len, uint8_t* buf) -> NTSTATUS {
          if (write) return PagingWrite(volumeDevice, holder.get(), off, len, buf);
          return PagingRead(volumeDevice, holder.get(), off, len, buf);
        },
        cb);
    fcb.cacheMap->SetReadAheadGranularity(0x10000);
  }
  return *fcb.cacheMap;
}

NTSTATUS PagingWrite(DeviceObject* volumeDevice, FileObject* fo, int64_t offset, uint32_t length, const uint8_t* buffer) {
  Irp irp(3);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_WRITE;
  sl.fileObject = fo;
  sl.readWrite.byteOffset = offset;
  sl.readWrite.length = length;
  irp.userBuffer = const_cast<uint8_t*>(buffer);
  irp.flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_API;
  IoCallDriver(volumeDevice, &irp);
  if (!irp.WaitForCompletion(std::chrono::seconds(120))) return STATUS_IO_TIMEOUT;
  return irp.ioStatus.status;
}

NTSTATUS CommonWrite(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  int64_t offset = sl.readWrite.byteOffset;
  uint32_t length = sl.readWrite.length;
  const bool paging = irp->flags & IRP_PAGING_IO;
  FileObject* fo = sl.fileObject;
  irp->ioStatus.information = 0;
  if (length == 0) {
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(fo, &vcb, &fcb, &ccb);
  if (!vcb || !IsVolumeWritable(*vcb)) {
    CompleteRequest(ctx, irp, STATUS_MEDIA_WRITE_PROTECTED);
    return STATUS_MEDIA_WRITE_PROTECTED;
  }
  if (vcb->vcbState & kVcbShutDown) {
    CompleteRequest(ctx, irp, STATUS_TOO_LATE);
    return STATUS_TOO_LATE;
  }
  if (!(ctx->flags & IRPC_WAIT)) Raise(ctx, STATUS_CANT_WAIT);
  if (type == UserVolumeOpen) {
    const NTSTATUS s = WriteVolumeOpen(ctx, irp, *vcb, *ccb, offset, length);
    CompleteRequest(ctx, irp, s);
    return s;
  }
  if (type != UserFileOpen || !fcb) {
    if (type == UserDirectoryOpen || type == UnopenedFileObject) {
      CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    BugCheck(146, type);
  }
  DIR_NODE* node = fcb->node;
  // A deleted file takes no more data, save one unlinked while open: its handles still use it.
  if (!node || ((node->flags & NF_DELETED) && !(fcb->fcbState & FCB_UNLINKED))) {
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  // A cached write reaches no device, so the medium is asked first whether it is still the one
  // this handle belongs to: after a change the write fails instead of going nowhere.
  if (!paging) VerifyVcb(ctx, *vcb);
  if (vcb->media.volumeFlags & VolumeFlag::kAnyDamage) {
    CompleteRequest(ctx, irp, STATUS_DISK_CORRUPT_ERROR);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  const bool nonCached = paging || (irp->flags & IRP_NOCACHE) || !(fo->flags & FO_CACHE_SUPPORTED);
  // Paging writes come from the cache manager, which holds the file shared already.
  ResourceGuard file;
  if (paging) {
    if (!AcquireFcbShared(ctx, *fcb)) return PostIrp(ctx, irp);
  } else {
    if (!AcquireFcbExclusive(ctx, *fcb)) return PostIrp(ctx, irp);
  }
  file.Adopt(*fcb->resource);
  if (!VerifyFcbOperation(ctx, fcb)) Raise(ctx, STATUS_FILE_INVALID);
  if (offset == -1) offset = static_cast<int64_t>(fcb->fileSize);   // write at the end of the file
  if (offset < 0) Raise(ctx, STATUS_INVALID_PARAMETER);
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  const uint32_t bs = vcb->media.blockSize;
  if (paging) {
    // The cache writes views up to the file size at most.
    if (static_cast<uint64_t>(offset) >= fcb->fileSize) {
      CompleteRequest(ctx, irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
  } else {
    if (end >= kMaxFileSize) Raise(ctx, STATUS_FILE_TOO_LARGE);
    if (!nonCached && fcb->cacheMap == nullptr && fcb->allocationSize < fcb->fileSize) Raise(ctx, STATUS_FILE_CORRUPT_ERROR);
    if (nonCached && fcb->cacheMap) {
      // What the cache holds of the file goes out first, then the cache forgets it.
      const NTSTATUS f = fcb->cacheMap->Flush();
      if (!NT_SUCCESS(f)) Raise(ctx, f);
      fcb->cacheMap->Purge();
    }
    if (!fcb->fileLock.CheckForWrite(static_cast<uint64_t>(offset), length, fo->process, sl.readWrite.key))
      Raise(ctx, STATUS_FILE_LOCK_CONFLICT);
    if (nonCached && (offset % bs || (length % bs && end < fcb->validDataLength))) Raise(ctx, STATUS_NOT_IMPLEMENTED);
  }
  NTSTATUS status = BeginVolumeUpdate(ctx, *vcb);
  if (!NT_SUCCESS(status)) Raise(ctx, status);
  const uint64_t oldSize = fcb->fileSize, oldValid = fcb->validDataLength;
  bool extended = false;
  try {
    if (!paging) {
      if (end > fcb->fileSize) {
        if (fcb->allocationSize == 0xFFFFFFFFull) EnsureAllocationCoversSize(*fcb);
        if (fcb->allocationSize < end) {
          status = ExtendAllocation(ctx, *fcb, end);
          if (!NT_SUCCESS(status)) Raise(ctx, status);
        }
        fcb->fileSize = end;
        node->fileSize = end;
        extended = true;
        if (fcb->cacheMap) fcb->cacheMap->SetFileSize(static_cast<int64_t>(end));
      }
      node->lastWriteTime = CurrentSystemTime();
      AddDirtyFile(*vcb, node);
      vcb->vcbState |= kVcbWrittenSinceTick;
    }
    if (nonCached) {
      // Whole blocks go to the medium; a last partial block is padded with zeros.
      const uint64_t span = std::min<uint64_t>((static_cast<uint64_t>(length) + bs - 1) / bs * bs,
                                               std::max<uint64_t>(fcb->allocationSize, (fcb->fileSize + bs - 1) / bs * bs) - offset);
      std::vector<uint8_t> padded;
      const uint8_t* data = irp->userBuffer;
      if (span != length) {
        padded.assign(span, 0);
        std::memcpy(padded.data(), irp->userBuffer, std::min<uint64_t>(length, span));
        data = padded.data();
      }
      ResourceGuard medium(*vcb->mediumResource, true);
      status = NonCachedWrite(ctx, *vcb, *fcb, static_cast<uint64_t>(offset), span, data);
      medium.Reset();
      if (!NT_SUCCESS(status)) {
        ReportDataWriteFailure(*vcb, status);
        Raise(ctx, NormalizeNtstatus(status, STATUS_UNEXPECTED_IO_ERROR));
      }
    } else {
      CacheMap& map = FileCacheMap(*fcb, fo);
      // The gap between the valid data and the write reads as zeros from the cache's views.
      map.CopyWrite(offset, length, true, irp->userBuffer, static_cast<int64_t>(oldValid));
      // Write-behind: a writer that keeps the cache full of dirty data writes it out itself
      // rather than wait for the lazy writer's next pass (the cache's memory is then reused).
      if (map.DirtyBytes() >= kWriteBehindBytes) {
        const NTSTATUS f = map.Flush();
        if (!NT_SUCCESS(f)) Raise(ctx, f);
      }
    }
  } catch (...) {
    if (extended) {
      fcb->fileSize = oldSize;
      node->fileSize = oldSize;
      fcb->validDataLength = oldValid;
      if (fcb->cacheMap) fcb->cacheMap->SetFileSize(static_cast<int64_t>(oldSize));
    }
    throw;
  }
  if (!paging && end > fcb->validDataLength) fcb->validDataLength = std::min<uint64_t>(fcb->fileSize, end);
  if (!paging && ccb) {
    ccb->flags |= CCB_WRITTEN_NOT_TOLD;
    ccb->writtenAtCommit = vcb->commitsDone;
  }
  irp->ioStatus.information = length;
  if (!paging && (fo->flags & FO_SYNCHRONOUS_IO)) fo->currentByteOffset = static_cast<int64_t>(end);
  file.Reset();
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS FlushFile(IRP_CONTEXT*, FCB& fcb) {
  if (!fcb.cacheMap) return STATUS_SUCCESS;
  return fcb.cacheMap->Flush();
}

bool VolumeHasDirtyData(const VCB& vcb) {
  bool dirty = false;
  if (vcb.root)
    ForEachFcb(*vcb.root, [&](FCB& f) {
      if (f.cacheMap && f.cacheMap->HasDirty()) dirty = true;
    });
  return dirty;
}

NTSTATUS FlushVolume(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!IsVolumeWritable(vcb)) return STATUS_SUCCESS;
  const uint32_t had = ctx->flags;
  ctx->flags |= IRPC_WAIT | IRPC_WRITE_THROUGH;
  NTSTATUS result = STATUS_SUCCESS;
  if (vcb.root)
    ForEachFcb(*vcb.root, [&](FCB& f) {
      if (!f.cacheMap) return;
      ResourceGuard g(*f.resource, true);
      const NTSTATUS s = FlushFile(ctx, f);
      if (!NT_SUCCESS(s)) result = s;
    });
  if (HasPendingMetadata(vcb)) {
    const NTSTATUS s = CommitVolumeUpdate(ctx, vcb, true);
    if (NT_SUCCESS(result) && !NT_SUCCESS(s)) result = s;
  }
  ctx->flags = (ctx->flags & ~(IRPC_WAIT | IRPC_WRITE_THROUGH)) | (had & (IRPC_WAIT | IRPC_WRITE_THROUGH));
  return result;
}

NTSTATUS CommonFlushBuffers(IRP_CONTEXT* ctx, Irp* irp) {
  if (!(ctx->flags & IRPC_WAIT)) return PostIrp(ctx, irp);
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(irp->Current().fileObject, &vcb, &fcb, &ccb);
  NTSTATUS status = STATUS_SUCCESS;
  switch (type) {
    case UserVolumeOpen:
    case UserDirectoryOpen: {
      // A folder's flush (the root's too) flushes the volume: only that commits metadata. The
      // closes kept back run first, as at a dismount, so that a file whose writer was told its
      // close failed does not fail the commit again.
      ResourceGuard volume(*vcb->mainResource, true);
      CloseWorker(vcb);
      status = FlushVolume(ctx, *vcb);
      break;
    }
    case UserFileOpen: {
      VerifyVcb(ctx, *vcb);
      ResourceGuard file(*fcb->resource, true);
      if (!VerifyFcbOperation(ctx, fcb)) Raise(ctx, STATUS_FILE_INVALID);
      status = FlushFile(ctx, *fcb);
      // What a handle wrote goes to the medium in the background too (the lazy writer, the
      // volume's idle commit, another handle's flush). When that failed and marked the volume
      // damaged before a commit took the handle's writes, its data or entry is not on the
      // medium: the handle's next flush (fsync, close) fails, once, as its own write-back would.
      if (ccb && (ccb->flags & CCB_WRITTEN_NOT_TOLD)) {
        if (vcb->commitsDone != ccb->writtenAtCommit) {
          ccb->flags &= ~CCB_WRITTEN_NOT_TOLD;   // committed since: on the medium
        } else if (vcb->media.volumeFlags & VolumeFlag::kAnyDamage) {
          ccb->flags &= ~CCB_WRITTEN_NOT_TOLD;
          if (NT_SUCCESS(status)) status = STATUS_DEVICE_DATA_ERROR;
        }
      }
      ctx->flags |= IRPC_WRITE_THROUGH;
      break;
    }
    default:
      BugCheck(150, type);
  }
  // The drive commits what it holds (unless the caller asked for the file system's buffers alone);
  // a drive without the request is no failure.
  if (vcb && IsVolumeWritable(*vcb) && irp->Current().minorFunction != IRP_MN_FLUSH_NO_SYNC) {
    NTSTATUS d = STATUS_SUCCESS;
    if (IsWriteOnceVolume(*vcb)) {
      // A write-once drive ends its packet at the flush: the next writable address is asked again.
      ResourceGuard medium(*vcb->mediumResource, true);
      d = FlushWriteOnceDrive(ctx, *vcb);
    } else {
      d = SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, vcb->targetDevice, nullptr, 0, nullptr, 0, false);
    }
    if (NT_SUCCESS(status) && !NT_SUCCESS(d) && d != STATUS_INVALID_DEVICE_REQUEST) status = d;
  }
  CompleteRequest(ctx, irp, status);
  return status;
}

}  // namespace orv::driver
