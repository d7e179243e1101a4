// Create (opening the volume, the root, existing files and folders), close with the delayed-close
// queue, and cleanup.
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/UdfRead.h"
#include "platform/nt/WorkQueue.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

// These bits live in vcbState and are tested and changed under the volume's mainResource.
// CommonCreate refuses opens on the locked bit, CommonClose backs out on the purging bit and uses
// the last one to notice that it was entered again.
constexpr uint32_t VCB_STATE_LOCKED = 0x8;
constexpr uint32_t VCB_STATE_PURGING = 0x20;
constexpr uint32_t VCB_STATE_IN_CLOSE = 0x200000;

bool AccessAcceptable(uint32_t attributes, uint32_t desired) {
  // Rights beyond a file's own, the standard ones and system security (generic rights and
  // MAXIMUM_ALLOWED among them) are never granted.
  constexpr uint32_t kUnknownRights = ~(FILE_ALL_ACCESS | ACCESS_SYSTEM_SECURITY);
  // FILE_ALL_ACCESS is 0x1F01FF and system security 0x1000000, so kUnknownRights is 0xFEE0FE00;
  // generic read (0x80000000) falls in it and is refused. FILE_DELETE_CHILD (0x40) has a meaning
  // for folders only, so a file open that asks for it fails.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (desired & kUnknownRights) return false;
  } else if (desired & (kUnknownRights | FILE_DELETE_CHILD)) {
    return false;
  }
  // Applies to folders as well: in a read-only folder the write-data and append-data bits are the
  // rights to add files and subfolders.
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      (desired & (kUnknownRights | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD)))
    return false;
  return true;
}

// Asked once when an open is counted and again when it is uncounted. Both answers must agree, so
// the two access flags of a file object may not change in between, or readOnlyHandles drifts.
bool NoWriteOrDelete(const FileObject* fo) { return !fo->writeAccess && !fo->deleteAccess; }

// Takes the counts of one successful open; fcb is null for a volume open. The handle counts are
// given back in CommonCleanup, the two reference counts later in CommonClose, so an FCB and its
// volume outlive the last handle until the close has run.
void CountOpen(VCB& vcb, FCB* fcb, FileObject* fo) {
  ++vcb.vcbReference;
  ++vcb.openHandles;
  if (NoWriteOrDelete(fo)) ++vcb.readOnlyHandles;
  if (fcb) {
    ++fcb->fcbReference;
    ++fcb->uncleanCount;
    if (fo->flags & FO_NO_INTERMEDIATE_BUFFERING) ++fcb->nonCachedHandles;
  }
}

// Runs with the volume held exclusively by CommonCreate, which has already refused a locked
// volume, so a lock set here cannot replace another handle's. A volume can be neither created nor
// overwritten, hence just two dispositions.
NTSTATUS OpenVolume(IRP_CONTEXT* ctx, FileObject* fo, VCB& vcb, const IoStackLocation& sl, uint32_t disposition) {
  if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF) return STATUS_ACCESS_DENIED;
  const OpenShare share = OpenShare::From(sl.create.desiredAccess, sl.create.shareAccess);
  bool locked = false;
  if (!share.shareWrite && !share.shareDelete) {
    // An open that shares neither writing nor deleting locks the volume: no file may be open.
    std::function<bool(DIR_NODE&)> anyOpen = [&](DIR_NODE& n) {
      // Deleted nodes and dot entries are skipped; descending through a dot entry could lead back
      // to a folder already being walked.
      for (auto& c : n.children) {
        if (c->flags & (NF_DELETED | NF_DOT)) continue;
        if (c->fcb && c->fcb->uncleanCount) return true;
        if (c->IsFolder() && anyOpen(*c)) return true;
      }
      return false;
    };
    if (vcb.root && anyOpen(*vcb.root)) return STATUS_SHARING_VIOLATION;
    // With read sharing, other handles may stay if none of them can write or delete: 3 open and 3
    // read-only passes, 3 open and 2 read-only is refused. Without it no handle at all may be
    // open.
    if (share.shareRead ? vcb.openHandles != vcb.readOnlyHandles : vcb.openHandles != 0) return STATUS_SHARING_VIOLATION;
    vcb.vcbState |= VCB_STATE_LOCKED;
    vcb.lockingFileObject = fo;
    locked = true;
  }
  // With no volume handle open the recorded share access belongs to nobody, so it is set afresh
  // instead of being checked.
  if (vcb.volumeOpens) {
    const NTSTATUS s = CheckShareAccess(share, vcb.shareAccess, true);
    if (!NT_SUCCESS(s)) {
      // The lock was set before the share check, so a refusal must take it back; otherwise
      // CommonCreate would turn away later opens for a handle that never existed.
      if (locked) {
        vcb.vcbState &= ~VCB_STATE_LOCKED;
        vcb.lockingFileObject = nullptr;
      }
      return s;
    }
  } else {
    SetShareAccess(share, vcb.shareAccess);
  }
  auto* ccb = new CCB;
  ccb->share = share;
  SetFileObject(fo, UserVolumeOpen, &vcb, ccb);
  CountOpen(vcb, nullptr, fo);
  ++vcb.volumeOpens;
  fo->flags |= FO_NO_INTERMEDIATE_BUFFERING;
  ctx->irp->ioStatus.information = FILE_OPENED;
  return STATUS_SUCCESS;
}

// Binds a folder or file open to its node; the share access is recorded (and checked against
// the other opens of the node: a conflicting open is refused).
NTSTATUS OpenNode(IRP_CONTEXT* ctx, FileObject* fo, VCB& vcb, DIR_NODE& node, const IoStackLocation& sl,
                  uint32_t disposition, bool folder) {
  // A node unlinked while held (FCB_UNLINKED) is reached only through a handle of its own (a
  // relative open without a name), which opens it once more, as POSIX reopens such a file.
  if (node.fcb && (node.fcb->fcbState & FCB_DELETE_PENDING) && !(node.fcb->fcbState & FCB_UNLINKED))
    return STATUS_DELETE_PENDING;
  // The node was found, so a pure create collides. Of the remaining dispositions, those other than
  // FILE_OPEN and FILE_OPEN_IF replace the contents, which needs a file and a writable volume.
  if (disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
  const bool overwrite = disposition != FILE_OPEN && disposition != FILE_OPEN_IF;
  if (overwrite && folder) return STATUS_OBJECT_NAME_COLLISION;
  if (overwrite && !IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (!AccessAcceptable(node.attributes, sl.create.desiredAccess)) return STATUS_ACCESS_DENIED;
  if ((sl.create.options & FILE_DELETE_ON_CLOSE) && (node.attributes & FILE_ATTRIBUTE_READONLY))
    return STATUS_CANNOT_DELETE;
  FCB* fcb = CreateFcb(ctx, vcb, node);
  ResourceGuard g(*fcb->resource, true);
  const OpenShare share = OpenShare::From(sl.create.desiredAccess, sl.create.shareAccess);
  // uncleanCount tells whether handles are still open. An FCB kept for a delayed close has none,
  // and its old share access must not block this open.
  if (fcb->uncleanCount) {
    const NTSTATUS s = CheckShareAccess(share, fcb->shareAccess, true);
    if (!NT_SUCCESS(s)) {
      // The guard holds a resource that belongs to the FCB, so it has to let go before the FCB can
      // be deleted.
      g.Reset();
      if (fcb->fcbReference == 0) DeleteFcb(fcb);
      return s;
    }
  } else {
    SetShareAccess(share, fcb->shareAccess);
  }
  auto* ccb = new CCB;
  ccb->fcb = fcb;
  ccb->share = share;
  if (sl.create.options & FILE_DELETE_ON_CLOSE) ccb->flags |= 0x200;
  SetFileObject(fo, folder ? UserDirectoryOpen : UserFileOpen, fcb, ccb);
  fo->sectionObjectPointers = &fcb->sections;
  CountOpen(vcb, fcb, fo);
  ctx->irp->ioStatus.information = FILE_OPENED;
  // By now the open is fully bound and counted, so OverwriteFile sees a normal open file. The
  // FCB's resource is released first, and the failure path below therefore does not hold it
  // either.
  if (overwrite) {
    g.Reset();
    const NTSTATUS s = OverwriteFile(ctx, fo, *fcb, sl, disposition);
    if (!NT_SUCCESS(s)) {
      // Mirrors CountOpen step by step and withdraws the share access. The file object is unbound
      // before the CCB is deleted, so it never points at freed memory.
      --vcb.vcbReference;
      --vcb.openHandles;
      if (NoWriteOrDelete(fo)) --vcb.readOnlyHandles;
      --fcb->fcbReference;
      --fcb->uncleanCount;
      if (fo->flags & FO_NO_INTERMEDIATE_BUFFERING) --fcb->nonCachedHandles;
      RemoveShareAccess(share, fcb->shareAccess);
      SetFileObject(fo, UnopenedFileObject, nullptr, nullptr);
      delete ccb;
      DeleteFcb(fcb);
      return s;
    }
  }
  return STATUS_SUCCESS;
}

// The folder a rename's target goes into, opened for the rename; the file object's name becomes
// the target's last component.
NTSTATUS OpenTargetDirectory(IRP_CONTEXT* ctx, FileObject* fo, VCB& vcb, DIR_NODE& folder, const IoStackLocation& sl,
                             std::u16string_view last, bool exists) {
  // The caller's disposition is for the rename target and not for the folder, which must exist
  // already; hence the fixed FILE_OPEN.
  const NTSTATUS s = OpenNode(ctx, fo, vcb, folder, sl, FILE_OPEN, true);
  if (!NT_SUCCESS(s)) return s;
  // The view points into CommonCreate's own copy of the name, not into fo->fileName, so the
  // assignment does not overwrite what it reads. For \a\b.txt the folder a is opened and the name
  // becomes b.txt.
  fo->fileName = std::u16string(last);
  ctx->irp->ioStatus.information = exists ? FILE_EXISTS : FILE_DOES_NOT_EXIST;
  return STATUS_SUCCESS;
}

}  // namespace

// Settles the request in stages: checks that need no lock, then the volume lock, then the volume
// or root by name, then a walk down the path, and last opening the node found or creating the
// missing one. After the lock is taken, each return goes through done.
NTSTATUS CommonCreate(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  FileObject* fo = sl.fileObject;
  std::u16string name = fo->fileName;
  if (name.size() > 1 && name[0] == u'\\' && name[1] == u'\\') {
    name.erase(0, 1);
    if (name.size() > 1 && name[1] == u'\\') {
      CompleteRequest(ctx, irp, STATUS_OBJECT_NAME_INVALID);
      return STATUS_OBJECT_NAME_INVALID;
    }
  }
  // Allocation sizes must fit in 32 bits: 0xFFFFFFFF passes, 0x100000000 is refused.
  if (sl.create.allocationSize >> 32) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (fo->relatedFileObject) fo->vpb = fo->relatedFileObject->vpb;
  if (ctx->flags & IRPC_WRITE_THROUGH) fo->flags |= FO_WRITE_THROUGH;
  VCB* vcb = ctx->vcb;
  if (!vcb) {   // the control device
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  if (sl.flags & SL_OPEN_PAGING_FILE) {
    CompleteRequest(ctx, irp, STATUS_ACCESS_DENIED);
    return STATUS_ACCESS_DENIED;
  }
  // If the resource is not obtained, the request goes to PostIrp and must not be completed or
  // touched here.
  if (!AcquireVcbExclusive(ctx, *vcb)) return PostIrp(ctx, irp);
  ResourceGuard volume;
  // The resource is already held; adopting it makes the guard release it however the function is
  // left.
  volume.Adopt(*vcb->mainResource);
  VerifyVcb(ctx, *vcb);
  // The top byte of the options word is the disposition and the low 24 bits are the options:
  // 0x01000040 is FILE_OPEN with FILE_NON_DIRECTORY_FILE.
  const uint32_t disposition = sl.create.options >> 24;
  const uint32_t options = sl.create.options & 0xFFFFFF;
  // Releases the volume before completing the request. sl lies inside the IRP, which may be gone
  // after completion, so the access is read first.
  auto done = [&](NTSTATUS s) {
    volume.Reset();
    if (NT_SUCCESS(s) && (sl.create.desiredAccess & FILE_EXECUTE)) fo->flags |= FO_FILE_FAST_IO_READ;
    CompleteRequest(ctx, irp, s);
    return s;
  };
  if (vcb->vcbState & VCB_STATE_LOCKED) return done(vcb->vcbCondition == 0 ? STATUS_ACCESS_DENIED : STATUS_VOLUME_DISMOUNTED);
  if ((options & FILE_DELETE_ON_CLOSE) && !IsVolumeWritable(*vcb)) {
    irp->hardErrorDevice = vcb->realDevice;
    return done(STATUS_MEDIA_WRITE_PROTECTED);
  }
  VCB* rv = nullptr;
  FCB* relatedFcb = nullptr;
  CCB* rc = nullptr;
  const TypeOfOpen relatedType =
      fo->relatedFileObject ? DecodeFileObject(fo->relatedFileObject, &rv, &relatedFcb, &rc) : UnopenedFileObject;
  // An empty name means the volume itself, unless it is relative to a file or folder. In that case
  // the path walk below does no step and the related node itself is opened again.
  if (name.empty() && (!fo->relatedFileObject || relatedType == UserVolumeOpen)) {
    if (options & FILE_DIRECTORY_FILE) return done(STATUS_NOT_A_DIRECTORY);
    if (sl.flags & SL_OPEN_TARGET_DIRECTORY) return done(STATUS_INVALID_PARAMETER);
    return done(OpenVolume(ctx, fo, *vcb, sl, disposition));
  }
  DIR_NODE* current = vcb->root.get();
  if (fo->relatedFileObject) {
    if ((relatedType != UserFileOpen && relatedType != UserDirectoryOpen) || !relatedFcb || !relatedFcb->node)
      return done(STATUS_OBJECT_PATH_NOT_FOUND);
    if (!name.empty() && name[0] == u'\\') return done(STATUS_OBJECT_NAME_INVALID);
    current = relatedFcb->node;
  } else if (name == u"\\") {
    if (options & FILE_NON_DIRECTORY_FILE) return done(STATUS_FILE_IS_A_DIRECTORY);
    if (sl.flags & SL_OPEN_TARGET_DIRECTORY) return done(STATUS_INVALID_PARAMETER);
    if (options & FILE_DELETE_ON_CLOSE) return done(STATUS_CANNOT_DELETE);
    return done(OpenNode(ctx, fo, *vcb, *vcb->root, sl, disposition, true));
  }
  bool trailing = false;
  if (name.size() > 1 && name.back() == u'\\') {
    name.pop_back();
    trailing = true;
  }
  std::u16string_view rest = name;
  // When the walk ends, current is the deepest node found and parent the folder it was found in.
  // If missing is set, rest still holds the component that was not found, and missingLast says
  // that nothing follows it.
  bool missing = false;
  bool missingLast = true;
  DIR_NODE* parent = current;
  while (!rest.empty()) {
    // More name is left, so a file at this point stands in the middle of the path.
    if (!current->IsFolder()) return done(STATUS_OBJECT_PATH_NOT_FOUND);
    std::u16string_view first, remainder;
    DissectName(rest, &first, &remainder);
    // A remainder that starts with a backslash comes from a doubled separator, as in a\\b. A
    // component may have at most 255 UTF-16 units.
    if ((!remainder.empty() && remainder[0] == u'\\') || first.size() > 255 || first.empty())
      return done(STATUS_OBJECT_NAME_INVALID);
    DIR_NODE* child = FindChild(ctx, *vcb, *current, first);
    if (!child) {
      // For \dir\sub\f.txt without sub, the remainder f.txt is not empty, so missingLast is false
      // and nothing is created. If just f.txt is missing, current is sub, the folder to create it
      // in.
      missing = true;
      missingLast = remainder.empty();
      break;
    }
    parent = current;
    current = child;
    rest = remainder;
  }
  if (sl.flags & SL_OPEN_TARGET_DIRECTORY) {
    if (missing && !missingLast) return done(STATUS_OBJECT_PATH_NOT_FOUND);
    // Takes what follows the last backslash: in \a\b that is at index 2, which leaves b. A
    // relative name without a backslash is taken whole. If the target exists, current is the
    // target itself, so its folder is parent.
    const size_t cut = name.rfind(u'\\');
    const std::u16string_view last = cut == std::u16string::npos ? std::u16string_view(name) : std::u16string_view(name).substr(cut + 1);
    return done(OpenTargetDirectory(ctx, fo, *vcb, missing ? *current : *parent, sl, last, !missing));
  }
  if (!missing) {
    if (current->IsFolder()) {
      if (options & FILE_NON_DIRECTORY_FILE) return done(STATUS_FILE_IS_A_DIRECTORY);
      return done(OpenNode(ctx, fo, *vcb, *current, sl, disposition, true));
    }
    // A FILE_CREATE that asks for a folder passes this test, so that OpenNode can report the name
    // collision instead.
    const bool openDirectory = (options & FILE_DIRECTORY_FILE) && (disposition == FILE_OPEN || disposition == FILE_OPEN_IF);
    if (openDirectory) return done(STATUS_NOT_A_DIRECTORY);
    if (trailing) return done(STATUS_OBJECT_NAME_INVALID);
    const NTSTATUS s = OpenNode(ctx, fo, *vcb, *current, sl, disposition, false);
    if (NT_SUCCESS(s) && !(options & FILE_NO_INTERMEDIATE_BUFFERING)) fo->flags |= FO_CACHE_SUPPORTED;
    return done(s);
  }
  // Not found. A missing folder in the middle of the path is never a name to create.
  if (!missingLast) return done(STATUS_OBJECT_PATH_NOT_FOUND);
  // rest was not advanced past the missing component, so directly under the root it still has its
  // leading backslash: \new.txt becomes new.txt.
  if (!rest.empty() && rest[0] == u'\\') rest.remove_prefix(1);
  if (DoesNameContainWildCards(rest)) return done(STATUS_OBJECT_NAME_INVALID);
  // These two dispositions require an existing file; the others may create one.
  if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) return done(STATUS_OBJECT_NAME_NOT_FOUND);
  if (trailing && !(options & FILE_DIRECTORY_FILE)) return done(STATUS_OBJECT_NAME_INVALID);
  if (options & FILE_DIRECTORY_FILE) {
    if (disposition != FILE_CREATE && disposition != FILE_OPEN_IF) return done(STATUS_INVALID_PARAMETER);
    return done(CreateNewDirectory(ctx, fo, *vcb, *current, rest, sl));
  }
  const NTSTATUS s = CreateNewFile(ctx, fo, *vcb, *current, rest, sl);
  if (NT_SUCCESS(s) && !(options & FILE_NO_INTERMEDIATE_BUFFERING)) fo->flags |= FO_CACHE_SUPPORTED;
  return done(s);
}

// Runs when the last handle to a file object is closed. It gives back handle counts, share access
// and locks and carries out a pending delete, but leaves fcbReference, vcbReference and the CCB to
// CommonClose.
NTSTATUS CommonCleanup(IRP_CONTEXT* ctx, Irp* irp) {
  FileObject* fo = irp->Current().fileObject;
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(fo, &vcb, &fcb, &ccb);
  if (type == UnopenedFileObject || !vcb) {
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  ResourceGuard volume(*vcb->mainResource, true);
  if (vcb->openHandles) --vcb->openHandles;
  if (NoWriteOrDelete(fo) && vcb->readOnlyHandles) --vcb->readOnlyHandles;
  if (type == UserVolumeOpen) {
    if (vcb->volumeOpens) --vcb->volumeOpens;
    RemoveShareAccess(ccb->share, vcb->shareAccess);
    // The volume lock lasts exactly as long as the handle that took it.
    if (vcb->lockingFileObject == fo) {
      vcb->lockingFileObject = nullptr;
      vcb->vcbState &= ~VCB_STATE_LOCKED;
    }
  } else if (fcb) {
    // The file's resource is taken after the volume's and, by scope, released before it.
    ResourceGuard file(*fcb->resource, true);
    // The wish to delete moves from the handle to the FCB, so from now on OpenNode refuses new
    // opens by name while other handles remain.
    if (ccb->flags & CCB_DELETE_ON_CLOSE) fcb->fcbState |= FCB_DELETE_PENDING;
    // Computed before the count is lowered below, so 1 means this handle is the last one.
    const bool last = fcb->uncleanCount == 1;
    if (type == UserFileOpen) {
      fcb->fileLock.RemoveAll(fo->process);
      RecordFileAtCleanup(ctx, *vcb, *fcb, *ccb, fo, last);
    }
    // The last handle of a node whose delete is pending: it leaves the tree and its blocks are
    // freed (a folder that is not empty by now is kept and its delete forgotten).
    if (last && (fcb->fcbState & FCB_DELETE_PENDING) && IsVolumeWritable(*vcb)) {
      // The cache lets go of the file before its blocks are freed, so that no cached data is left
      // for blocks that may get a new owner.
      if (fcb->cacheMap) fcb->cacheMap->Purge();
      DeleteNodeAtCleanup(ctx, *vcb, *fcb);
    }
    if (fcb->uncleanCount) --fcb->uncleanCount;
    if ((fo->flags & FO_NO_INTERMEDIATE_BUFFERING) && fcb->nonCachedHandles) --fcb->nonCachedHandles;
    RemoveShareAccess(ccb->share, fcb->shareAccess);
    // The last handle of a file or folder that nothing else refers to: its close is delayed, so
    // that opening it again soon finds the FCB (a file only when the cache holds none of it).
    if (fcb->uncleanCount == 0 && fcb->fcbReference == 1 && !(fcb->fcbState & 0x2) &&
        (type == UserDirectoryOpen || !fcb->cacheMap))
      fcb->fcbState |= 0x8;
    // Without handles the cached data is written out now. A deleted node is left out because its
    // blocks are already free.
    if (fcb->uncleanCount == 0 && fcb->cacheMap && !(fcb->node && (fcb->node->flags & NF_DELETED)))
      fcb->cacheMap->Flush();
  }
  fo->flags |= FO_CLEANUP_COMPLETE;
  volume.Reset();
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

// Drops the references of one file object and deletes its CCB. STATUS_PENDING means that nothing
// has been changed or freed, whether the resource was busy or the volume is being purged.
NTSTATUS CommonClose(VCB* vcb, FCB* fcb, CCB* ccb, uint32_t type, bool wait, DeviceObject** volumeDevice) {
  if (type == UnopenedFileObject || !vcb) return STATUS_SUCCESS;
  if (!vcb->mainResource->AcquireExclusive(wait)) return STATUS_PENDING;
  if (vcb->vcbState & VCB_STATE_PURGING) {
    vcb->mainResource->Release();
    return STATUS_PENDING;
  }
  // The outermost close marks the volume and holds one more reference. A close that finds the mark
  // drops its own counts and leaves the question whether the volume is unused to the outer one,
  // which would otherwise lose the VCB under its feet.
  const bool nested = vcb->vcbState & VCB_STATE_IN_CLOSE;
  if (!nested) {
    vcb->vcbState |= VCB_STATE_IN_CLOSE;
    ++vcb->vcbReference;
  }
  switch (type) {
    case UserVolumeOpen:
      if (vcb->vcbReference) --vcb->vcbReference;
      delete ccb;
      break;
    case UserFileOpen:
    case UserDirectoryOpen:
      if (fcb) {
        if (fcb->fcbReference) --fcb->fcbReference;
        // Both counts must be zero. The cache map goes before the FCB that it belongs to.
        if (fcb->fcbReference == 0 && fcb->uncleanCount == 0) {
          fcb->cacheMap.reset();
          DeleteFcb(fcb);
        }
      }
      if (vcb->vcbReference) --vcb->vcbReference;
      delete ccb;
      break;
    default:
      vcb->mainResource->Release();
      BugCheck(108, type);
  }
  if (nested) {
    vcb->mainResource->Release();
    return STATUS_SUCCESS;
  }
  vcb->vcbState &= ~VCB_STATE_IN_CLOSE;
  // A value of 1 is the reference taken above. Closing the last file goes 1, 2, 1 and ends here;
  // with two files open it goes 2, 3, 2 and the else branch puts it back to 1.
  if (vcb->vcbReference == 1) {
    vcb->vcbReference = 0;
    vcb->mainResource->Release();
    if (vcb->vcbCondition != 0) {
      Driver& g = Driver::Global();
      // The volume's resource was released first because the order is global before volume, as in
      // RunClosesOfDevice. In the gap the VCB may have been deleted or opened again, so its
      // pointer is looked up in the list before it is dereferenced.
      ResourceGuard global(g.globalResource, true);
      if (std::find(g.volumes.begin(), g.volumes.end(), vcb) != g.volumes.end() && vcb->vcbReference == 0) {
        IRP_CONTEXT local;
        local.flags = IRPC_WAIT;
        // After a dismount the caller's device pointer is cleared, so it does not go on using that
        // device.
        if (CheckForDismount(&local, *vcb, false) && volumeDevice) *volumeDevice = nullptr;
      }
    }
  } else {
    if (vcb->vcbReference) --vcb->vcbReference;
    vcb->mainResource->Release();
  }
  return STATUS_SUCCESS;
}

// Without an argument it empties the async queue and then shortens the delayed one. With a volume
// it takes all of that volume's entries from both queues, whatever the limit, and leaves
// closeWorkerActive alone.
void CloseWorker(VCB* only) {
  Driver& g = Driver::Global();
  for (;;) {
    Driver::CloseEntry e{};
    {
      // The lock covers just the choice of an entry; the close itself runs without it, so closes
      // can be queued meanwhile.
      std::lock_guard<std::mutex> lk(g.closeLock);
      auto take = [&](std::list<Driver::CloseEntry>& q, bool delayed) {
        for (auto it = q.begin(); it != q.end(); ++it) {
          if (only && it->vcb != only) continue;
          e = *it;
          q.erase(it);
          if (delayed) --g.delayedCloseCount;
          return true;
        }
        return false;
      };
      bool got = take(g.asyncCloseQueue, false);
      // Trims to half the limit: with a limit of 32, entries are taken while the count is 17 or
      // more, and 16 stay behind for quick reopening.
      if (!got && (only || g.delayedCloseCount > g.delayedCloseLimit / 2)) got = take(g.delayedCloseQueue, true);
      if (!got) {
        // Cleared under the same lock that found nothing to take, so the flag and the queues agree
        // for whoever holds closeLock.
        if (!only) g.closeWorkerActive = false;
        return;
      }
    }
    try {
      CommonClose(e.vcb, e.fcb, e.ccb, e.type, true, nullptr);
    } catch (const std::exception&) {
      // A queued close never fails towards anyone; the entry is gone either way.
    }
  }
}

void RunClosesOfDevice(DeviceObject* real) {
  Driver& g = Driver::Global();
  {
    ResourceGuard global(g.globalResource, true);
    // A copy, because a dismount in the loop below can change g.volumes; for the same reason each
    // entry is looked up again before use.
    std::vector<VCB*> mine;
    for (VCB* v : g.volumes)
      if (v->realDevice == real) mine.push_back(v);
    for (VCB* v : mine) {
      if (std::find(g.volumes.begin(), g.volumes.end(), v) == g.volumes.end()) continue;
      // An extra reference for the duration: the volume is deleted here, never inside a close.
      v->mainResource->AcquireExclusive(true);
      // For a last file the count goes from 2 to 3 and back to 2 inside CommonClose, so its test
      // for 1 fails and it does not dismount.
      ++v->vcbReference;
      // CommonClose acquires the volume's resource again on this thread, so the resource must let
      // its exclusive owner in a second time.
      CloseWorker(v);
      --v->vcbReference;
      // Read while the resource is still held; the dismount check comes after its release.
      const bool unused = v->vcbReference == 0 && v->vcbCondition != 0;
      v->mainResource->Release();
      if (unused) {
        IRP_CONTEXT local;
        local.flags = IRPC_WAIT;
        CheckForDismount(&local, *v, false);
      }
    }
  }
  // A close the worker took before is finished before the device goes.
  for (int i = 0; i < 12000; ++i) {
    {
      std::lock_guard<std::mutex> lk(g.closeLock);
      if (!g.closeWorkerActive) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g.Log("the close worker did not finish; a device goes while it runs");
}

}  // namespace orv::driver
