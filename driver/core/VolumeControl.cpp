// The user requests on a volume handle: volume lock and unlock, the path check, extended DASD
// access and oplock requests; and device control on a volume handle, where ordinary disk and
// CD-ROM requests go down to the drive and the eject and media-removal requests are first
// brought in line with the file system.
#include <chrono>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t VCB_STATE_LOCKED = 0x8;
constexpr uint32_t VCB_STATE_PREVENT_REMOVAL = 0x100;
constexpr uint32_t FSCTL_LOCK_VOLUME = 0x90018, FSCTL_UNLOCK_VOLUME = 0x9001C, FSCTL_IS_PATHNAME_VALID = 0x9002C,
                   FSCTL_ALLOW_EXTENDED_DASD_IO = 0x90083;
constexpr uint32_t kOplockCodes[] = {0x90000, 0x90004, 0x90008, 0x9000C, 0x90010, 0x90014, 0x90050, 0x9005C};
constexpr NTSTATUS STATUS_OPLOCK_NOT_GRANTED = St(0xC00000E2);
using kelvor::IOCTL_CDROM_EJECT_MEDIA;
using kelvor::IOCTL_DISK_MEDIA_REMOVAL;
using kelvor::IOCTL_STORAGE_EJECT_MEDIA;
using kelvor::IOCTL_STORAGE_MEDIA_REMOVAL;

NTSTATUS Finish(IRP_CONTEXT* ctx, Irp* irp, NTSTATUS s) {
  CompleteRequest(ctx, irp, s);
  return s;
}

}  // namespace

NTSTATUS LockVolumeForHandle(IRP_CONTEXT* ctx, VCB& vcb, FileObject* fo) {
  if (vcb.vcbState & VCB_STATE_LOCKED) return STATUS_ACCESS_DENIED;
  // What is pending reaches the medium, and closes kept back run, before the handles are counted:
  // a locked volume has no other handle and nothing unwritten. The closes run first, as at a
  // dismount: a file no handle holds is done with (a cache view its writer was told had failed
  // goes with it), so the write-back answers the same whether its last close was kept back or not.
  CloseWorker(&vcb);
  if (IsVolumeWritable(vcb)) {
    const NTSTATUS s = FlushVolume(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
  }
  CloseWorker(&vcb);
  if (vcb.openHandles > (fo ? 1u : 0u)) return STATUS_ACCESS_DENIED;
  vcb.vcbState |= VCB_STATE_LOCKED;
  vcb.lockingFileObject = fo;
  if (vcb.vpb) vcb.vpb->flags |= VPB_LOCKED;
  return STATUS_SUCCESS;
}

NTSTATUS UnlockVolumeForHandle(IRP_CONTEXT*, VCB& vcb, FileObject* fo) {
  if (!(vcb.vcbState & VCB_STATE_LOCKED) || vcb.lockingFileObject != fo) return STATUS_NOT_LOCKED;
  vcb.vcbState &= ~VCB_STATE_LOCKED;
  vcb.lockingFileObject = nullptr;
  if (vcb.vpb) vcb.vpb->flags &= static_cast<uint16_t>(~VPB_LOCKED);
  return STATUS_SUCCESS;
}

NTSTATUS UserFsRequest(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb);
  const uint32_t code = sl.control.code;
  for (uint32_t c : kOplockCodes) {
    if (code != c) continue;
    // Oplocks are not granted by this file system; acknowledgements have nothing to acknowledge.
    if (type != UserFileOpen) return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
    return Finish(ctx, irp, code <= 0x90008 || code == 0x9005C ? STATUS_OPLOCK_NOT_GRANTED : STATUS_INVALID_PARAMETER);
  }
  switch (code) {
    case FSCTL_LOCK_VOLUME: {
      if (type != UserVolumeOpen || !vcb) return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
      ctx->flags |= IRPC_WAIT;
      ResourceGuard volume(*vcb->mainResource, true);
      return Finish(ctx, irp, LockVolumeForHandle(ctx, *vcb, sl.fileObject));
    }
    case FSCTL_UNLOCK_VOLUME: {
      if (type != UserVolumeOpen || !vcb) return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
      ResourceGuard volume(*vcb->mainResource, true);
      return Finish(ctx, irp, UnlockVolumeForHandle(ctx, *vcb, sl.fileObject));
    }
    case FSCTL_IS_PATHNAME_VALID:
      return Finish(ctx, irp, STATUS_SUCCESS);
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
      if (type != UserVolumeOpen || !ccb) return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
      ccb->flags |= 0x40000000;
      return Finish(ctx, irp, STATUS_SUCCESS);
    default:
      return Finish(ctx, irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS CommonDeviceControl(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  if (DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb) != UserVolumeOpen || !vcb)
    return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
  const uint32_t code = sl.control.code;
  uint8_t* buffer = irp->systemBuffer;
  if (!(vcb->vcbState & VCB_STATE_LOCKED)) {
    switch (code) {
      case IOCTL_DISK_MEDIA_REMOVAL:
      case IOCTL_STORAGE_MEDIA_REMOVAL:
        if (buffer && sl.control.inputLength >= 1 && buffer[0]) {
          vcb->vcbState |= VCB_STATE_PREVENT_REMOVAL;
        } else {
          // The caller's own prevent is lifted below; the door the driver holds (for pending data
          // or the control centre) is a lock of its own there and stays shut. Kept from the drive,
          // the caller's prevent would outlast it and refuse every later eject.
          vcb->vcbState &= ~VCB_STATE_PREVENT_REMOVAL;
        }
        break;
      case IOCTL_STORAGE_EJECT_MEDIA: {
        // Nothing pending stays behind on a medium that leaves.
        ctx->flags |= IRPC_WAIT;
        ResourceGuard volume(*vcb->mainResource, true);
        if (HasPendingMetadata(*vcb)) {
          const NTSTATUS s = CommitVolumeUpdate(ctx, *vcb, true);
          if (!NT_SUCCESS(s)) return Finish(ctx, irp, s);
        }
        StopBackgroundFormat(ctx, *vcb);
        LetDoorGoForEject(*vcb);
        ReleaseDoor(ctx, vcb->media);
        break;
      }
      case IOCTL_CDROM_EJECT_MEDIA:
        // While the driver holds the door and a control centre listens for eject requests, the
        // eject becomes its question (the disc stays in the drive); otherwise it goes down.
        if ((vcb->media.doorLock & 1) && (vcb->media.mediumFlags & 3) &&
            AnyListenerWants(1u << EjectRequest)) {
          PostEjectRequest(*vcb);
          irp->ioStatus.information = 0;
          return Finish(ctx, irp, STATUS_SUCCESS);
        }
        break;
      default:
        break;
    }
  }
  uint64_t information = 0;
  const NTSTATUS s = SendLowerRequest(ctx, code, vcb->targetDevice, buffer, sl.control.inputLength, buffer,
                                      sl.control.outputLength, false, &information);
  irp->ioStatus.information = information;
  return Finish(ctx, irp, s);
}

namespace {

constexpr uint8_t IRP_MN_QUERY_REMOVE_DEVICE = 1, IRP_MN_REMOVE_DEVICE = 2, IRP_MN_CANCEL_REMOVE_DEVICE = 3,
                  IRP_MN_SURPRISE_REMOVAL = 23;

// The Plug and Play request as the drive below gets it, waited for.
NTSTATUS ForwardPnp(IRP_CONTEXT*, VCB& vcb, uint8_t minor) {
  Irp down(2);
  IoStackLocation& sl = down.Next();
  sl.majorFunction = IRP_MJ_PNP;
  sl.minorFunction = minor;
  down.flags |= IRP_SYNCHRONOUS_API;
  IoCallDriver(vcb.targetDevice, &down);
  if (!down.WaitForCompletion(std::chrono::seconds(120))) return STATUS_IO_TIMEOUT;
  return down.ioStatus.status;
}

}  // namespace

NTSTATUS CommonPnp(IRP_CONTEXT* ctx, Irp* irp) {
  Driver& g = Driver::Global();
  VCB* vcb = VcbOfDevice(ctx->volumeDevice);
  if (!vcb) return Finish(ctx, irp, STATUS_INVALID_PARAMETER);
  ctx->flags |= IRPC_WAIT;
  ctx->vcb = vcb;
  NTSTATUS s = STATUS_SUCCESS;
  switch (ctx->minorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE: {
      // The removal may go ahead only when the volume can be locked: nothing open, nothing
      // pending (the lock writes it back first).
      ResourceGuard global(g.globalResource, true);
      ResourceGuard volume(*vcb->mainResource, true);
      s = LockVolumeForHandle(ctx, *vcb, nullptr);
      if (!NT_SUCCESS(s)) return Finish(ctx, irp, s);
      s = ForwardPnp(ctx, *vcb, IRP_MN_QUERY_REMOVE_DEVICE);
      if (NT_SUCCESS(s)) {
        volume.Reset();
        CheckForDismount(ctx, *vcb, true);
      }
      return Finish(ctx, irp, s);
    }
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: {
      ResourceGuard global(g.globalResource, true);
      ResourceGuard volume(*vcb->mainResource, true);
      if (ctx->minorFunction == IRP_MN_REMOVE_DEVICE) UnlockVolumeForHandle(ctx, *vcb, nullptr);
      // A drive pulled out takes what the volume had not written back yet with it: the caller
      // hears of the loss (STATUS_NO_SUCH_DEVICE), never a removal that went whole.
      const bool dropped = ctx->minorFunction == IRP_MN_SURPRISE_REMOVAL && HoldsUnwrittenChanges(*vcb);
      if (dropped) vcb->dataLost = true;
      s = ForwardPnp(ctx, *vcb, ctx->minorFunction);
      if (ctx->minorFunction == IRP_MN_REMOVE_DEVICE) {
        // What the cache holds and what is pending reach the medium while the drive is still
        // there (a removal the system announced); a surprise removal has no drive left to write.
        CloseWorker(vcb);
        const NTSTATUS f = IsVolumeWritable(*vcb) ? FlushVolume(ctx, *vcb) : STATUS_SUCCESS;
        if (!NT_SUCCESS(f)) g.Log("removal: the volume was not written back: " + StatusText(f));
        StopBackgroundFormat(ctx, *vcb);
      }
      ReleaseDoor(ctx, vcb->media);
      volume.Reset();
      // Handles still open keep the volume (condition 2) until the last goes; the next access to
      // the drive mounts afresh.
      if (!CheckForDismount(ctx, *vcb, true) && vcb->vpb && vcb->realDevice && vcb->realDevice->vpb == vcb->vpb) {
        auto* fresh = new Vpb;
        fresh->realDevice = vcb->realDevice;
        vcb->realDevice->vpb = fresh;
      }
      return Finish(ctx, irp, dropped ? STATUS_NO_SUCH_DEVICE : s);
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
      {
        ResourceGuard volume(*vcb->mainResource, true);
        UnlockVolumeForHandle(ctx, *vcb, nullptr);
      }
      return Finish(ctx, irp, ForwardPnp(ctx, *vcb, IRP_MN_CANCEL_REMOVE_DEVICE));
    }
    default:
      return Finish(ctx, irp, ForwardPnp(ctx, *vcb, ctx->minorFunction));
  }
}

}  // namespace orv::driver
