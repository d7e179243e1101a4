// Driver entry, request contexts, the exception model, posting and the record helpers.
#include <cstdio>
#include <ctime>
#include <new>

#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Storage.h"
#include "driver/core/UdfRead.h"
#include "platform/nt/WorkQueue.h"
#include "platform/win/Memory.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

// Thrown by BugCheck instead of halting the system. StatusOfCaught logs its two values and turns
// it into STATUS_DRIVER_INTERNAL_ERROR, so an impossible state fails one request and the process
// goes on.
struct BugCheckError {
  uint32_t location;
  uint64_t value;
};

NTSTATUS RunCommon(IRP_CONTEXT* ctx, Irp* irp);

NTSTATUS FsdClose(DeviceObject* dev, Irp* irp);

// Decides whether the first run of a request may block. Creates and shutdowns may; file-system
// control and PnP requests may when they carry no file object or are synchronous; the rest only
// when synchronous. A run that may not block and raises STATUS_CANT_WAIT is posted to a worker,
// which sets IRPC_WAIT.
bool DecideWait(Irp* irp) {
  const IoStackLocation& sl = irp->Current();
  switch (sl.majorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_SHUTDOWN:
      return true;
    case IRP_MJ_FILE_SYSTEM_CONTROL:
    case IRP_MJ_PNP:
      return !sl.fileObject || (irp->flags & IRP_SYNCHRONOUS_API);
    default:
      return (irp->flags & IRP_SYNCHRONOUS_API) != 0;
  }
}

// Runs a common routine inside the driver's exception frame.
NTSTATUS Guarded(IRP_CONTEXT*& ctx, Irp* irp, const std::function<NTSTATUS()>& body) {
  // `ctx` is taken by reference because the body may create it. If the creation itself raises, it
  // is still null here and ProcessException completes the request without a context.
  NTSTATUS code;
  try {
    return body();
  } catch (...) {
    code = StatusOfCaught(ctx, "a request of the driver");
  }
  // The filter: with a context, the request may now wait; the first stored status wins.
  if (ctx) {
    ctx->flags |= IRPC_WAIT;
    // These two statuses can lead to the request being run again, so its write-through flag has to
    // survive them; after any other failure it is dropped.
    if (code != STATUS_CANT_WAIT && code != STATUS_VERIFY_REQUIRED) ctx->flags &= ~IRPC_WRITE_THROUGH;
    if (ctx->exceptionStatus == 0 && IsNtstatusExpected(code)) ctx->exceptionStatus = code;
    // A status that is not an expected one is not shown to the caller: it is replaced by the
    // driver's internal error. ProcessException prefers the stored status to `code`.
    if (ctx->exceptionStatus == 0) ctx->exceptionStatus = STATUS_DRIVER_INTERNAL_ERROR;
  }
  return ProcessException(ctx, irp, code);
}

NTSTATUS FsdEntry(DeviceObject* dev, Irp* irp) {
  Driver& g = Driver::Global();
  RearmVolumeTimers();   // a volume timer refused memory is set again at the next request
  IoStackLocation& sl = irp->Current();
  if (dev == &g.fileSystemDevice || dev == &g.controlDevice) {
    if (sl.majorFunction == IRP_MJ_CREATE || sl.majorFunction == IRP_MJ_CLOSE || sl.majorFunction == IRP_MJ_CLEANUP) {
      irp->ioStatus.information = FILE_OPENED;
      CompleteRequest(nullptr, irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
  }
  if (sl.majorFunction == IRP_MJ_CLOSE) return FsdClose(dev, irp);
  const bool top = IoGetTopLevelIrp() == 0;
  // Must come before CreateIrpContext, which compares the top-level request with this one to set
  // IRPC_NOT_TOP_LEVEL. A nested request leaves the outer one's mark in place, and only the call
  // that set the mark clears it.
  if (top) IoSetTopLevelIrp(reinterpret_cast<uintptr_t>(irp));
  IRP_CONTEXT* ctx = nullptr;
  const NTSTATUS s = Guarded(ctx, irp, [&] {
    // Created inside the guard, because CreateIrpContext raises for requests the file system
    // device does not take.
    ctx = CreateIrpContext(irp, DecideWait(irp));
    return RunCommon(ctx, irp);
  });
  if (top) IoSetTopLevelIrp(0);
  return s;
}

// The close worker runs on the critical work queue. Where no worker can be started it is not
// active, so that a later close asks again; the closes queued meanwhile wait there (a dismount
// and a volume lock run them itself).
namespace {
void QueueCloseWorker() {
  if (CriticalWorkQueue().Queue([] { CloseWorker(nullptr); })) return;
  Driver& g = Driver::Global();
  std::lock_guard<std::mutex> lk(g.closeLock);
  // The callers set the flag before asking for a worker, so a failed start has to take it back.
  // Otherwise later closes would count on a worker that does not exist.
  g.closeWorkerActive = false;
}
}  // namespace

// Closes a handle without an IRP_CONTEXT. The work is done here, delayed (FCB state bit 0x8 on a
// file or directory), or handed to the worker when CommonClose answers STATUS_PENDING. The queues
// carry the decoded record pointers and not the file object, which is detached and completed
// before the worker may get to them.
NTSTATUS FsdClose(DeviceObject* dev, Irp* irp) {
  Driver& g = Driver::Global();
  if (dev == &g.fileSystemDevice || dev == &g.controlDevice) {
    irp->ioStatus.information = FILE_OPENED;
    CompleteRequest(nullptr, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  const bool top = IoGetTopLevelIrp() == 0;
  if (top) IoSetTopLevelIrp(reinterpret_cast<uintptr_t>(irp));
  FileObject* fo = irp->Current().fileObject;
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(fo, &vcb, &fcb, &ccb);
  // Noted in the CCB now, since a queued close no longer has the file object to ask.
  if (ccb && fo && !fo->writeAccess && !fo->deleteAccess) ccb->flags |= 0x100;
  NTSTATUS s = STATUS_SUCCESS;
  try {
    if ((type == UserFileOpen || type == UserDirectoryOpen) && fcb && (fcb->fcbState & 0x8)) {
      bool start = false;
      {
        std::lock_guard<std::mutex> lk(g.closeLock);
        // The count is raised for each delayed close, whether or not a worker starts. With the
        // limit of 16, the 17th waiting close is the first to start one.
        g.delayedCloseQueue.push_back({vcb, fcb, ccb, type});
        // The worker runs once the queue holds more than the limit, and leaves half of it.
        if (++g.delayedCloseCount > g.delayedCloseLimit && !g.closeWorkerActive) {
          g.closeWorkerActive = true;
          start = true;
        }
      }
      if (start) QueueCloseWorker();
    } else if (CommonClose(vcb, fcb, ccb, type, top, nullptr) == STATUS_PENDING) {
      bool start = false;
      {
        std::lock_guard<std::mutex> lk(g.closeLock);
        g.asyncCloseQueue.push_back({vcb, fcb, ccb, type});
        // Unlike a delayed close, this one starts a worker at once unless one is active. Test and
        // set happen under closeLock, so two closes cannot both start one.
        start = !g.closeWorkerActive;
        g.closeWorkerActive = true;
      }
      if (start) QueueCloseWorker();
    }
  } catch (...) {
    s = StatusOfCaught(nullptr, "a close of the driver");
  }
  // After this the file object decodes as UnopenedFileObject, so nothing can reach the records
  // through it once the close has been done or queued.
  if (fo) SetFileObject(fo, UnopenedFileObject, nullptr, nullptr);
  // The request itself is completed with success even when the close raised; the failure goes back
  // only as the return value.
  CompleteRequest(nullptr, irp, STATUS_SUCCESS);
  if (top) IoSetTopLevelIrp(0);
  return s == STATUS_SUCCESS ? STATUS_SUCCESS : s;
}

NTSTATUS CommonCloseByIrp(IRP_CONTEXT* ctx, Irp* irp) {
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(irp->Current().fileObject, &vcb, &fcb, &ccb);
  const NTSTATUS s = CommonClose(vcb, fcb, ccb, type, true, nullptr);
  CompleteRequest(ctx, irp, s);
  return s;
}

// Reached from FsdEntry and, for a posted request, again from FspDispatch. The second run starts
// from the beginning, so a routine that raises STATUS_CANT_WAIT must leave nothing half done.
NTSTATUS RunCommon(IRP_CONTEXT* ctx, Irp* irp) {
  switch (ctx->majorFunction) {
    case IRP_MJ_CREATE: return CommonCreate(ctx, irp);
    case IRP_MJ_CLOSE: return CommonCloseByIrp(ctx, irp);
    case IRP_MJ_READ: return CommonRead(ctx, irp);
    case IRP_MJ_QUERY_INFORMATION: return CommonQueryInformation(ctx, irp);
    case IRP_MJ_QUERY_VOLUME_INFORMATION: return CommonQueryVolumeInformation(ctx, irp);
    case IRP_MJ_DIRECTORY_CONTROL: return CommonDirectoryControl(ctx, irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL: return CommonFileSystemControl(ctx, irp);
    case IRP_MJ_CLEANUP: return CommonCleanup(ctx, irp);
    case IRP_MJ_SET_INFORMATION: return CommonSetInformation(ctx, irp);
    case IRP_MJ_SET_VOLUME_INFORMATION: return CommonSetVolumeInformation(ctx, irp);
    case IRP_MJ_LOCK_CONTROL: return CommonLockControl(ctx, irp);
    case IRP_MJ_SHUTDOWN: return CommonShutdown(ctx, irp);
    case IRP_MJ_DEVICE_CONTROL: return CommonDeviceControl(ctx, irp);
    case IRP_MJ_PNP: return CommonPnp(ctx, irp);
    case IRP_MJ_WRITE: return CommonWrite(ctx, irp);
    case IRP_MJ_FLUSH_BUFFERS: return CommonFlushBuffers(ctx, irp);
    default:
      CompleteRequest(ctx, irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// The two driver devices have no volume extension and give null, as does a null device. Any other
// device is cast unchecked, so callers must pass a volume device.
VolumeDeviceExtension* ExtensionOf(DeviceObject* d) {
  Driver& g = Driver::Global();
  if (!d || d == &g.fileSystemDevice || d == &g.controlDevice) return nullptr;
  return static_cast<VolumeDeviceExtension*>(d->extension);
}

void FspDispatch(IRP_CONTEXT* ctx) {
  // Read before the request runs, because its completion deletes the context. The file object test
  // matches the one in PostIrp: only requests counted there give their count back here.
  DeviceObject* volumeDevice = ctx->irp->Current().fileObject ? ctx->volumeDevice : nullptr;
  for (;;) {
    ctx->flags |= IRPC_WAIT | IRPC_IN_FSP;
    Irp* irp = ctx->irp;
    // A worker has no top-level request of its own. A context created under another request keeps
    // that standing through the marker, so that code asking for the top-level request does not
    // take this one for the outermost.
    IoSetTopLevelIrp((ctx->flags & IRPC_NOT_TOP_LEVEL) ? FSRTL_FSP_TOP_LEVEL_IRP : reinterpret_cast<uintptr_t>(irp));
    IRP_CONTEXT* c = ctx;
    Guarded(c, irp, [&] { return RunCommon(c, irp); });
    IoSetTopLevelIrp(0);
    VolumeDeviceExtension* ext = ExtensionOf(volumeDevice);
    if (!ext) return;
    std::lock_guard<std::mutex> lk(ext->overflowLock);
    if (ext->overflowQueue.empty()) {
      // The empty check and the decrement share one hold of overflowLock with PostIrp. A context
      // therefore cannot be put in the overflow queue just as the last worker leaves, where nobody
      // would fetch it.
      --ext->postedRequestCount;
      return;
    }
    // The worker goes on with the next waiting request in the same slot, which is why
    // postedRequestCount stays unchanged.
    ctx = ext->overflowQueue.front();
    ext->overflowQueue.pop_front();
    --ext->overflowQueueCount;
  }
}

}  // namespace

Driver::Driver() {
  driverObject.name = "\\FileSystem\\orvqm";
  for (uint8_t m : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_QUERY_INFORMATION,
                    IRP_MJ_SET_INFORMATION, IRP_MJ_FLUSH_BUFFERS, IRP_MJ_QUERY_VOLUME_INFORMATION,
                    IRP_MJ_SET_VOLUME_INFORMATION, IRP_MJ_DIRECTORY_CONTROL, IRP_MJ_FILE_SYSTEM_CONTROL,
                    IRP_MJ_DEVICE_CONTROL, IRP_MJ_SHUTDOWN, IRP_MJ_LOCK_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_PNP})
    driverObject.majorFunction[m] = FsdEntry;
  fileSystemDevice.driver = &driverObject;
  fileSystemDevice.name = "\\UDFFileSys";
  fileSystemDevice.deviceType = FILE_DEVICE_CD_ROM_FILE_SYSTEM;
  controlDevice.driver = &driverObject;
  controlDevice.name = "\\orvqm";
  controlDevice.deviceType = FILE_DEVICE_UNKNOWN;
  delayedCloseLimit = 16;
}

Driver& Driver::Global() {
  static Driver d;
  return d;
}

void Driver::Log(const std::string& line) {
  std::lock_guard<std::mutex> g(FLogMutex);
  FLog.push_back(line);
  // Keeps the newest 1000 lines; the 1001st pushes out the oldest.
  if (FLog.size() > 1000) FLog.erase(FLog.begin());
  if (echoLog) std::fprintf(stderr, "orvqm: %s\n", line.c_str());
}

void Driver::ForgetDrive(DeviceObject* target) {
  ResourceGuard global(globalResource, true);
  std::erase_if(knownDrives, [&](const DRIVE_ENTRY& d) { return d.target == target; });
}

std::vector<std::string> Driver::TakeLog() {
  std::lock_guard<std::mutex> g(FLogMutex);
  std::vector<std::string> out;
  // Swapped out under the lock, so each line is handed out once and the log starts again empty.
  out.swap(FLog);
  return out;
}

void BugCheck(uint32_t location, uint64_t value) { throw BugCheckError{location, value}; }

// Turns the exception being handled into a status. It must be called from inside a catch block,
// because the bare rethrow ends the process when no exception is active. Three kinds are
// translated: raised statuses, refused memory and BugCheck; an exception of another type passes on
// to the caller.
NTSTATUS StatusOfCaught(IRP_CONTEXT* ctx, const char* where) {
  try {
    throw;
  } catch (const NtStatusError& e) {
    return e.status();
  } catch (const std::bad_alloc&) {
    NoteRefusedAllocation(where, "it fails with STATUS_INSUFFICIENT_RESOURCES");
    return STATUS_INSUFFICIENT_RESOURCES;
  } catch (const BugCheckError& b) {
    char line[128];
    std::snprintf(line, sizeof line, "impossible state 0x%X at %u (value 0x%llX): request failed", 0xA011u, b.location,
                  static_cast<unsigned long long>(b.value));
    Driver::Global().Log(line);
    // Overwrites a status stored earlier, unlike Raise, so the request is answered with the
    // internal error.
    if (ctx) ctx->exceptionStatus = STATUS_DRIVER_INTERNAL_ERROR;
    return STATUS_DRIVER_INTERNAL_ERROR;
  }
}

// For work that has no request to complete: a raised failure becomes the return value and nothing
// else is touched.
NTSTATUS AnswerRaised(const char* where, const std::function<NTSTATUS()>& body) {
  try {
    return body();
  } catch (...) {
    return StatusOfCaught(nullptr, where);
  }
}

// Builds the context that carries a request through its run. The refusal comes before the
// allocation, so raising it leaves nothing to free. The context belongs to the request until
// CompleteRequest deletes it.
IRP_CONTEXT* CreateIrpContext(Irp* irp, bool wait) {
  Driver& g = Driver::Global();
  IoStackLocation& sl = irp->Current();
  if (sl.device == &g.fileSystemDevice && sl.fileObject && sl.majorFunction != IRP_MJ_CREATE &&
      sl.majorFunction != IRP_MJ_CLOSE && sl.majorFunction != IRP_MJ_CLEANUP)
    RaiseStatus(STATUS_INVALID_DEVICE_REQUEST);
  auto* ctx = new IRP_CONTEXT;
  ctx->irp = irp;
  ctx->majorFunction = sl.majorFunction;
  ctx->minorFunction = sl.minorFunction;
  ctx->volumeDevice = sl.device;
  if (sl.fileObject) {
    ctx->realDevice = sl.fileObject->device;
    if (VolumeDeviceExtension* ext = ExtensionOf(sl.device)) ctx->vcb = &ext->vcb;
    if (sl.fileObject->flags & FO_WRITE_THROUGH) ctx->flags |= IRPC_WRITE_THROUGH;
  } else if (sl.majorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && sl.control.vpb) {
    ctx->realDevice = sl.control.vpb->realDevice;
  }
  if (wait) ctx->flags |= IRPC_WAIT;
  if (IoGetTopLevelIrp() != reinterpret_cast<uintptr_t>(irp)) ctx->flags |= IRPC_NOT_TOP_LEVEL;
  return ctx;
}

void DeleteIrpContext(IRP_CONTEXT* ctx) { delete ctx; }

// Ends a request: the context is deleted and the IRP handed back, so the caller may use neither
// afterwards. Either pointer may be null; a null IRP just frees the context.
void CompleteRequest(IRP_CONTEXT* ctx, Irp* irp, NTSTATUS status) {
  if (ctx) DeleteIrpContext(ctx);
  if (!irp) return;
  // For a failed input operation the byte count is cleared, so that no output is taken as valid.
  if (NT_ERROR(status) && (irp->flags & IRP_INPUT_OPERATION)) irp->ioStatus.information = 0;
  irp->ioStatus.status = status;
  IoCompleteRequest(irp);
}

void Raise(IRP_CONTEXT* ctx, NTSTATUS status) {
  // The first status stored is the one answered. If a second failure is raised while the first is
  // still stored, it does not hide the original cause.
  if (ctx && ctx->exceptionStatus == 0) ctx->exceptionStatus = status;
  RaiseStatus(status);
}

// Settles a failed request in one of three ways: it is posted for a run that may wait, handed to
// the verify, or completed with its status. The context is used up in each case, so callers must
// only pass on the returned status.
NTSTATUS ProcessException(IRP_CONTEXT* ctx, Irp* irp, NTSTATUS code) {
  if (!ctx) {
    if (irp) CompleteRequest(nullptr, irp, code);
    return code;
  }
  NTSTATUS status = ctx->exceptionStatus ? ctx->exceptionStatus : code;
  // Cleared before posting, or the second run would take this status for its own.
  ctx->exceptionStatus = 0;
  const bool top = !(ctx->flags & IRPC_NOT_TOP_LEVEL);
  // Only a top-level request is posted. A nested one is completed with STATUS_CANT_WAIT, since its
  // outer caller is still waiting on this thread.
  if (top && status == STATUS_CANT_WAIT) {
    try {
      return PostIrp(ctx, irp);
    } catch (...) {
      const NTSTATUS raised = StatusOfCaught(ctx, "a request of the driver");
      // When no worker can be started, PostIrp has raised and stored its status. The request is
      // still ours and is completed below with that status.
      status = ctx->exceptionStatus ? ctx->exceptionStatus : raised;
    }
  }
  // A pending request is in other hands already; neither the IRP nor the context may be touched.
  if (status == STATUS_PENDING) return status;
  irp->ioStatus.status = status;
  if (!top) {
    if (IoGetTopLevelIrp() == FSRTL_CACHE_TOP_LEVEL_IRP && status == STATUS_VERIFY_REQUIRED)
      status = STATUS_FILE_LOCK_CONFLICT;
    CompleteRequest(ctx, irp, status);
    return status;
  }
  switch (status) {
    case STATUS_VERIFY_REQUIRED: {
      // The device noted in the IRP goes before the one noted for the thread. Both notes are
      // cleared, so that a later failure does not verify a device left over from this one.
      DeviceObject* d = irp->hardErrorDevice ? irp->hardErrorDevice : IoGetDeviceToVerify();
      irp->hardErrorDevice = nullptr;
      IoSetDeviceToVerify(nullptr);
      if (!d) {
        CompleteRequest(ctx, irp, STATUS_DRIVER_INTERNAL_ERROR);
        return STATUS_DRIVER_INTERNAL_ERROR;
      }
      try {
        return PerformVerify(ctx, irp, d);
      } catch (...) {
        const NTSTATUS raised = StatusOfCaught(nullptr, "the verify of a request");
        CompleteRequest(ctx, irp, raised);
        return raised;
      }
    }
    case STATUS_DEVICE_NOT_READY:
    case STATUS_IO_TIMEOUT:
    case STATUS_MEDIA_WRITE_PROTECTED:
    case STATUS_NO_MEDIA_IN_DEVICE:
    case STATUS_UNRECOGNIZED_MEDIA:
    case STATUS_WRONG_VOLUME:
      // The hard-error pop-up of a desktop has no place in a daemon: the status goes to the
      // caller and the device to verify is forgotten.
      irp->hardErrorDevice = nullptr;
      IoSetDeviceToVerify(nullptr);
      CompleteRequest(ctx, irp, status);
      return status;
    default:
      CompleteRequest(ctx, irp, status);
      return status;
  }
}

// Hands the request to a worker. Once it returns STATUS_PENDING the context and IRP belong to the
// queue, and the worker may already have completed them. That is also why the IRP is marked
// pending first. Requests without a file object skip the per-volume limit.
NTSTATUS PostIrp(IRP_CONTEXT* ctx, Irp* irp) {
  irp->MarkPending();
  VolumeDeviceExtension* ext = irp->Current().fileObject ? ExtensionOf(ctx->volumeDevice) : nullptr;
  if (ext) {
    std::lock_guard<std::mutex> lk(ext->overflowLock);
    // Counts 0, 1 and 2 get a worker, so up to three posted requests of a volume run at once. A
    // fourth waits in the overflow queue until FspDispatch takes it.
    if (ext->postedRequestCount > 2) {
      ext->overflowQueue.push_back(ctx);
      ++ext->overflowQueueCount;
      return STATUS_PENDING;
    }
    ++ext->postedRequestCount;
  }
  if (!CriticalWorkQueue().Queue([ctx] { FspDispatch(ctx); })) Raise(ctx, STATUS_INSUFFICIENT_RESOURCES);
  return STATUS_PENDING;
}

void PostedCounts(VCB& vcb, uint32_t* posted, uint32_t* overflow) {
  VolumeDeviceExtension* ext = ExtensionOf(vcb.volumeDevice);
  if (!ext) {
    *posted = *overflow = 0;
    return;
  }
  // Both numbers are read under one hold of the lock, so they belong to the same moment.
  std::lock_guard<std::mutex> lk(ext->overflowLock);
  *posted = ext->postedRequestCount;
  *overflow = ext->overflowQueueCount;
}

VCB* VcbOfDevice(DeviceObject* d) {
  VolumeDeviceExtension* ext = ExtensionOf(d);
  return ext ? &ext->vcb : nullptr;
}

// Gives the node's live FCB or attaches a new one. State bit 0x1 marks an FCB as usable; DeleteFcb
// clears it. No reference is counted here.
FCB* CreateFcb(IRP_CONTEXT*, VCB& vcb, DIR_NODE& node) {
  // A node unlinked while held keeps its FCB for every handle, those opened again through one of
  // them (OpenNode) too: they share its data and its delete at the last close.
  if (node.fcb && (node.fcb->fcbState & 0x1) && (!(node.flags & NF_DELETED) || (node.fcb->fcbState & FCB_UNLINKED)))
    return node.fcb;
  if (node.fcb) {
    // Torn down but still attached: a new one takes its place once the old one goes.
    node.fcb->node = nullptr;
    // Freed here only if nothing refers to it. Otherwise it lives on without a node, and DeleteFcb
    // frees it once its references are gone.
    if (node.fcb->fcbReference == 0) delete node.fcb;
    node.fcb = nullptr;
  }
  auto* f = new FCB;
  f->vcb = &vcb;
  f->node = &node;
  f->resource = std::make_unique<Resource>(LockRank::Fcb, "file");
  if (!node.IsFolder()) {
    f->fileSize = f->validDataLength = node.fileSize;
    f->allocationSize = AllocationForSize(vcb, node, node.fileSize);
  }
  f->fcbState = 0x1;
  node.fcb = f;
  return f;
}

// Works in two steps. While handles are not cleaned up (uncleanCount) nothing happens. After that
// the FCB stops being usable, so CreateFcb makes a new one, but its memory stays until
// fcbReference is 0 as well.
void DeleteFcb(FCB* fcb) {
  if (!fcb || fcb->uncleanCount != 0) return;
  fcb->fcbState &= ~0x1u;
  if (fcb->fcbReference != 0) return;
  // Data still in the cache goes to the medium before the file's cache map goes.
  if (fcb->cacheMap && fcb->node && fcb->cacheMap->HasDirty()) {
    const NTSTATUS s = fcb->cacheMap->Flush();
    if (!NT_SUCCESS(s)) {
      Driver::Global().Log("a closed file's cached data was not written: " + StatusText(s));
      // Data the volume had accepted is gone with the cache: its dismount cannot answer success.
      if (fcb->vcb) fcb->vcb->dataLost = true;
    }
  }
  // The node may already point to a successor attached by CreateFcb; that link must stay.
  if (fcb->node && fcb->node->fcb == fcb) fcb->node->fcb = nullptr;
  delete fcb;
}

TypeOfOpen DecodeFileObject(FileObject* fo, VCB** vcb, FCB** fcb, CCB** ccb) {
  *vcb = nullptr;
  *fcb = nullptr;
  *ccb = nullptr;
  if (!fo || !fo->fsContext) return UnopenedFileObject;
  // fsContext2 holds two values: the low three bits are the type of open, the rest is the CCB
  // pointer. A CCB at 0x1000 with type value 2 is stored as 0x1002; masking with 7 gives 2, and
  // clearing those bits gives 0x1000. This needs CCBs aligned to 8 bytes and type values below 8.
  const auto type = static_cast<TypeOfOpen>(fo->fsContext2 & 7);
  *ccb = reinterpret_cast<CCB*>(fo->fsContext2 & ~static_cast<uintptr_t>(7));
  switch (type) {
    case UserVolumeOpen:
      *vcb = static_cast<VCB*>(fo->fsContext);
      break;
    case UserFileOpen:
    case UserDirectoryOpen:
      *fcb = static_cast<FCB*>(fo->fsContext);
      *vcb = (*fcb)->vcb;
      break;
    default:
      break;
  }
  return type;
}

// The counterpart of DecodeFileObject. `record` must be a VCB for UserVolumeOpen and an FCB for
// the other types, because it is cast by type alone. The unopened form clears both context fields
// and leaves the vpb as it is.
void SetFileObject(FileObject* fo, TypeOfOpen type, void* record, CCB* ccb) {
  if (type == UnopenedFileObject) {
    fo->fsContext = nullptr;
    fo->fsContext2 = 0;
    return;
  }
  fo->fsContext = record;
  fo->fsContext2 = reinterpret_cast<uintptr_t>(ccb) | type;
  if (type == UserVolumeOpen) fo->vpb = static_cast<VCB*>(record)->vpb;
  else fo->vpb = static_cast<FCB*>(record)->vcb->vpb;
}

namespace {
// Refuses work on a handle whose cleanup is done. Still allowed are paging transfers, closes,
// information queries and changes, and the completing half of a read or write.
void CheckOperationLegal(IRP_CONTEXT* ctx, Resource& r) {
  if (!ctx || !ctx->irp) return;
  const IoStackLocation& sl = ctx->irp->Current();
  const FileObject* fo = sl.fileObject;
  if (!fo || !(fo->flags & FO_CLEANUP_COMPLETE) || (ctx->irp->flags & IRP_PAGING_IO)) return;
  const uint8_t m = ctx->majorFunction;
  if (m == IRP_MJ_CLOSE || m == IRP_MJ_QUERY_INFORMATION || m == IRP_MJ_SET_INFORMATION) return;
  if ((m == IRP_MJ_READ || m == IRP_MJ_WRITE) && (ctx->minorFunction & IRP_MN_COMPLETE)) return;
  // Released before raising, because the caller never learns that it held the resource and could
  // not release it.
  r.Release();
  Raise(ctx, STATUS_FILE_CLOSED);
}

bool AcquireChecked(IRP_CONTEXT* ctx, Resource& r, bool exclusive) {
  // Without a context there is no request to post, so the call waits. A false result means nothing
  // is held.
  const bool wait = !ctx || (ctx->flags & IRPC_WAIT);
  if (!(exclusive ? r.AcquireExclusive(wait) : r.AcquireShared(wait))) return false;
  CheckOperationLegal(ctx, r);
  return true;
}
}  // namespace

bool AcquireVcbExclusive(IRP_CONTEXT* ctx, VCB& vcb) { return AcquireChecked(ctx, *vcb.mainResource, true); }
bool AcquireVcbShared(IRP_CONTEXT* ctx, VCB& vcb) { return AcquireChecked(ctx, *vcb.mainResource, false); }
bool AcquireFcbExclusive(IRP_CONTEXT* ctx, FCB& fcb) { return AcquireChecked(ctx, *fcb.resource, true); }
bool AcquireFcbShared(IRP_CONTEXT* ctx, FCB& fcb) { return AcquireChecked(ctx, *fcb.resource, false); }

bool IsVolumeWritable(const VCB& vcb) {
  const uint32_t mf = vcb.media.mediumFlags;
  // The rewritable classes (space bitmap, sparing table) and write-once volumes are written; a
  // read-only medium refuses changes as write protected.
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (!(mf & 0x8) || (mf & 0x40) || (vcb.media.volumeFlags & VolumeFlag::kWriteProtected) || vcb.partitions.empty()) return false;
  if (cls == 2) {
    // A write-once volume grows while its session is the disc's open one, and until the session
    // was closed with its ISO 9660 bridge (the tracks closed, the disc not yet finalized): a file
    // added after the bridge would be seen by UDF readers only.
    const uint8_t disc = vcb.media.record.raw[84];
    // The byte's two lowest bits and the next two must each equal 1: 0x05 passes (5 & 3 = 1, 5 >>
    // 2 = 1), while 0x06 fails because its lowest bits give 2.
    return vcb.hasVat && !(mf & 0x10) && (disc & 3) == 1 && ((disc >> 2) & 3) == 1 && vcb.media.record.U32(91) != 0;
  }
  // Allocation needs the space bitmap, so a volume whose first partition has none loaded counts as
  // read-only. Class 1 fails here too.
  return (cls == 0 || cls == 3) && !vcb.partitions.front().bitmap.empty();
}

// Takes and returns UTC in 100 ns units since 1601, cut down to local midnight. With an offset of
// one hour ahead, 00:30 UTC is 01:30 local; cut to 00:00 local it comes back as 23:00 UTC of the
// day before. Zero and negative values are returned unchanged.
int64_t RoundTimeToLocalDay(int64_t t) {
  if (t <= 0) return t;
  const time_t secs = static_cast<time_t>((t - 116444736000000000LL) / 10000000LL);
  std::tm lt{};
  localtime_r(&secs, &lt);
  const int64_t bias = lt.tm_gmtoff * 10000000LL;
  const int64_t local = t + bias;
  // The count starts at a midnight, so the remainder by one day (864000000000 units) is the time
  // since local midnight. Taking the bias off again returns to UTC.
  return local - local % 864000000000LL - bias;
}

}  // namespace orv::driver
