// Read requests: cached reads through the cache manager, non-cached and paging reads through the
// transfer routines (classes 0 and 3 through the packet cache, classes 1 and 2 directly), and
// reads of a volume opened as a device.
#include <algorithm>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Storage.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

struct Run {
  bool hole = true;
  uint64_t physical = 0;   // byte offset on the medium
  uint64_t length = 0;     // bytes from the offset on
};

// Where the file's byte `offset` lies: a recorded run, or a run of zeros up to the next extent.
Run MapFileOffset(const DIR_NODE& node, uint32_t blockSize, uint64_t offset) {
  Run r;
  uint64_t next = node.fileSize;
  for (const Extent& e : node.extents) {
    if (e.kind != 0) continue;
    if (offset >= e.fileOffset && offset < e.fileOffset + e.length) {
      r.hole = false;
      r.physical = static_cast<uint64_t>(e.startSector) * blockSize + e.offsetInBlock + (offset - e.fileOffset);
      r.length = e.fileOffset + e.length - offset;
      return r;
    }
    if (e.fileOffset > offset) next = std::min<uint64_t>(next, e.fileOffset);
  }
  r.length = next > offset ? next - offset : 0;
  return r;
}

// Reads the file's bytes into `out`, which holds `room` bytes (at least `length`: what the caller
// asked, before the file's end cut it); or, given `pieces` (a mapping read), copies nothing and
// tells where the bytes lie instead: runs read straight from the medium (classes 1 and 2) as
// pieces of the drive's sector file, holes and what lies past the recorded data as zeros.
// STATUS_NOT_SUPPORTED where a run cannot be told so (the packet cache's classes, a device that
// cannot map): the caller then reads.
NTSTATUS TransferFile(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, uint64_t offset, uint64_t length, uint8_t* out,
                      uint64_t room, std::vector<MappedPiece>* pieces = nullptr) {
  const uint32_t bs = vcb.media.blockSize;
  const uint16_t cls = vcb.media.record.VolumeClass();
  std::vector<uint8_t> chunk;
  while (length > 0) {
    if (fcb.fcbState & 0x20) return STATUS_FILE_CORRUPT_ERROR;
    const Run run = MapFileOffset(*fcb.node, bs, offset);
    if (run.length == 0) {
      // Past the recorded data: zeros.
      if (pieces) pieces->push_back({-1, 0, length});
      else std::memset(out, 0, length);
      return STATUS_SUCCESS;
    }
    const uint64_t piece = std::min(run.length, length);
    if (run.hole) {
      if (pieces) pieces->push_back({-1, 0, piece});
      else std::memset(out, 0, piece);
    } else if (pieces) {
      if (((cls == 0 || cls == 3) && vcb.packetCache) || bs != 2048) return STATUS_NOT_SUPPORTED;
      const uint32_t inBlock = static_cast<uint32_t>(run.physical % bs);
      const uint64_t blocks = (inBlock + piece + bs - 1) / bs;
      if (blocks > 65536) return STATUS_NOT_SUPPORTED;
      kelvor::SectorMapping mapped;
      const NTSTATUS s = MapBlocks(ctx, vcb.media.target, run.physical / bs, static_cast<uint32_t>(blocks), bs, &mapped);
      if (!NT_SUCCESS(s)) return s;
      pieces->push_back({mapped.fd, mapped.offset + inBlock, piece});
    } else if ((cls == 0 || cls == 3) && vcb.packetCache) {
      RealTimeTransfer realTime(ctx, vcb, fcb.node->flags & NF_REALTIME, false);
      if (!NT_SUCCESS(realTime.Begin())) return realTime.Begin();
      const NTSTATUS s = vcb.packetCache->Read(ctx, vcb.media, run.physical, piece, out);
      if (!NT_SUCCESS(s)) return s;
      realTime.End();
    } else {
      // Whole blocks straight into the caller's buffer; a partial block at either end goes
      // through a private buffer, at most 1 MiB at a time.
      uint64_t done = 0;
      while (done < piece) {
        const uint64_t phys = run.physical + done;
        const uint32_t inBlock = static_cast<uint32_t>(phys % bs);
        if (inBlock == 0 && piece - done >= bs) {
          const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>((piece - done) / bs, 512));
          const NTSTATUS s = ReadBlocksChunked(ctx, vcb.media.target, phys / bs, blocks, bs, out + done);
          if (!NT_SUCCESS(s)) return s;
          done += static_cast<uint64_t>(blocks) * bs;
          continue;
        }
        // The last, partial block of the piece straight into the caller's buffer too where the
        // buffer holds all of it (a small file's read then costs the drive one command, not two);
        // what the block holds past the piece is cleared.
        if (inBlock == 0 && room - done >= bs) {
          const NTSTATUS s = ReadBlocksChunked(ctx, vcb.media.target, phys / bs, 1, bs, out + done);
          if (!NT_SUCCESS(s)) return s;
          std::memset(out + piece, 0, bs - (piece - done));
          done = piece;
          continue;
        }
        const uint64_t want = std::min<uint64_t>(piece - done, (1u << 20) - inBlock);
        const uint32_t blocks = static_cast<uint32_t>((want + inBlock + bs - 1) / bs);
        chunk.resize(static_cast<size_t>(blocks) * bs);
        const NTSTATUS s = ReadBlocksChunked(ctx, vcb.media.target, phys / bs, blocks, bs, chunk.data());
        if (!NT_SUCCESS(s)) return s;
        std::memcpy(out + done, chunk.data() + inBlock, want);
        done += want;
      }
    }
    if (!pieces) out += piece;
    offset += piece;
    length -= piece;
    room -= piece;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// A paging read of the file through the driver itself (what the cache manager sends).
NTSTATUS PagingRead(DeviceObject* volumeDevice, FileObject* fo, int64_t offset, uint32_t length, uint8_t* buffer) {
  Irp irp(3);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_READ;
  sl.fileObject = fo;
  sl.readWrite.byteOffset = offset;
  sl.readWrite.length = length;
  irp.userBuffer = buffer;
  irp.flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_API | IRP_INPUT_OPERATION;
  // The read that missed the cache stays the top-level request: a paging request below it that
  // meets a media change reports it, and the top-level read verifies.
  IoCallDriver(volumeDevice, &irp);
  if (!irp.WaitForCompletion(std::chrono::seconds(120))) return STATUS_IO_TIMEOUT;
  return irp.ioStatus.status;
}

NTSTATUS CommonRead(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  const int64_t offset = sl.readWrite.byteOffset;
  uint32_t length = sl.readWrite.length;
  const bool paging = irp->flags & IRP_PAGING_IO;
  bool nonCached = irp->flags & IRP_NOCACHE;
  FileObject* fo = sl.fileObject;
  irp->ioStatus.information = 0;
  // A mapping read (minor IRP_MN_MDL, user buffer a std::vector<MappedPiece>): checked as a read
  // is, but the bytes are not copied: the list says where they lie (see TransferFile). What cannot
  // be told so completes with STATUS_NOT_SUPPORTED, and the caller reads.
  auto* pieces = sl.minorFunction == IRP_MN_MDL ? reinterpret_cast<std::vector<MappedPiece>*>(irp->userBuffer) : nullptr;
  const auto decline = [&] {
    CompleteRequest(ctx, irp, STATUS_NOT_SUPPORTED);
    return STATUS_NOT_SUPPORTED;
  };
  if (length == 0) {
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  if (offset < 0) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(fo, &vcb, &fcb, &ccb);
  if (type == UserVolumeOpen) {
    if (pieces) return decline();
    CheckVcbCondition(ctx, *vcb);
    const uint64_t end = static_cast<uint64_t>(vcb->media.blockSize) * (static_cast<uint64_t>(vcb->media.record.LastBlock()) + 1);
    if (!(ccb->flags & 0x40000000)) {
      if (static_cast<uint64_t>(offset) >= end) {
        CompleteRequest(ctx, irp, STATUS_END_OF_FILE);
        return STATUS_END_OF_FILE;
      }
      length = static_cast<uint32_t>(std::min<uint64_t>(length, end - offset));
    }
    if (offset % vcb->media.blockSize || length % vcb->media.blockSize) {
      CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    ResourceGuard medium(*vcb->mediumResource, true);
    NTSTATUS s = ReadBlocksChunked(ctx, vcb->targetDevice, static_cast<uint64_t>(offset) / vcb->media.blockSize,
                                   length / vcb->media.blockSize, vcb->media.blockSize, irp->userBuffer);
    medium.Reset();
    if (s == STATUS_VERIFY_REQUIRED) {
      irp->hardErrorDevice = vcb->realDevice;
      IoSetDeviceToVerify(vcb->realDevice);
    }
    if (!NT_SUCCESS(s)) Raise(ctx, NormalizeNtstatus(s, STATUS_UNEXPECTED_IO_ERROR));
    irp->ioStatus.information = length;
    if (fo->flags & FO_SYNCHRONOUS_IO) fo->currentByteOffset = offset + length;
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  if (type != UserFileOpen || !fcb) {
    if (type == UserDirectoryOpen) {
      CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    if (type == UnopenedFileObject) {
      CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    BugCheck(145, type);
  }
  if (!(ctx->flags & IRPC_WAIT)) Raise(ctx, STATUS_CANT_WAIT);
  if (!AcquireFcbShared(ctx, *fcb)) return PostIrp(ctx, irp);
  ResourceGuard file;
  file.Adopt(*fcb->resource);
  if (!VerifyFcbOperation(ctx, fcb)) Raise(ctx, STATUS_FILE_INVALID);
  if (!paging && !fcb->fileLock.CheckForRead(offset, length, fo->process, sl.readWrite.key))
    Raise(ctx, STATUS_FILE_LOCK_CONFLICT);
  if (static_cast<uint64_t>(offset) >= fcb->fileSize) {
    file.Reset();
    CompleteRequest(ctx, irp, STATUS_END_OF_FILE);
    return STATUS_END_OF_FILE;
  }
  length = static_cast<uint32_t>(std::min<uint64_t>(length, fcb->fileSize - offset));
  if (!(fo->flags & FO_CACHE_SUPPORTED)) nonCached = true;
  NTSTATUS status;
  if (nonCached && !paging && fcb->cacheMap && fcb->cacheMap->HasDirty()) {
    // A cached writer's data not yet on the medium is what this read must see.
    const NTSTATUS f = fcb->cacheMap->Flush();
    if (!NT_SUCCESS(f)) Raise(ctx, f);
  }
  if (pieces && !(nonCached || paging)) {
    file.Reset();
    return decline();
  }
  if (nonCached || paging) {
    ResourceGuard medium(*vcb->mediumResource, true);
    status = TransferFile(ctx, *vcb, *fcb, static_cast<uint64_t>(offset), length, irp->userBuffer,
                          std::max<uint64_t>(length, sl.readWrite.length), pieces);
    medium.Reset();
    if (pieces && !NT_SUCCESS(status)) ClosePieces(*pieces);
    if (pieces && status == STATUS_NOT_SUPPORTED) {
      file.Reset();
      return decline();
    }
    if (status == STATUS_VERIFY_REQUIRED) {
      // The device to verify, for this request and for the thread's top-level one.
      irp->hardErrorDevice = vcb->realDevice;
      IoSetDeviceToVerify(vcb->realDevice);
    }
    if (status == STATUS_FILE_CORRUPT_ERROR) {
      Driver::Global().Log("file corrupt: " + std::string(fcb->node ? "a file of the volume" : "?"));
      Raise(ctx, STATUS_FILE_CORRUPT_ERROR);
    }
    if (!NT_SUCCESS(status)) Raise(ctx, NormalizeNtstatus(status, STATUS_UNEXPECTED_IO_ERROR));
  } else {
    FileCacheMap(*fcb, fo);
    if (!fcb->cacheMap->CopyRead(offset, length, true, irp->userBuffer)) return PostIrp(ctx, irp);
  }
  irp->ioStatus.information = length;
  if (fo->flags & FO_SYNCHRONOUS_IO) fo->currentByteOffset = offset + length;
  if (!paging) fo->flags |= FO_FILE_FAST_IO_READ;
  file.Reset();
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

}  // namespace orv::driver
