#include "driver/front/Front.h"

#include <cstring>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/win/Memory.h"

namespace orv::driver {

using namespace orv::nt;

namespace {
constexpr auto kRequestBound = std::chrono::seconds(120);
constexpr uint32_t FSCTL_DISMOUNT_VOLUME = 0x00090020;

uint32_t Le32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int64_t Le64At(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The next stack location of `irp`, made a lock-control request (minor: 1 lock, 2 unlock one
// range, 3 unlock all) on the byte range of `h`'s file; the lock's other parameters keep their
// defaults for the caller to set.
IoStackLocation& LockControl(Irp& irp, Volume::Handle* h, uint8_t minor, uint64_t offset, uint64_t length) {
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_LOCK_CONTROL;
  sl.minorFunction = minor;
  sl.fileObject = &h->fo;
  sl.lock.byteOffset = static_cast<int64_t>(offset);
  sl.lock.length = length;
  return sl;
}
}  // namespace

bool PosixToNtPath(const std::string& posix, std::u16string* nt) {
  nt->clear();
  const std::u16string u = FromUtf8(posix);
  size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && u[i] == u'/') ++i;
    if (i >= u.size()) break;
    size_t j = i;
    while (j < u.size() && u[j] != u'/') ++j;
    const std::u16string part = u.substr(i, j - i);
    if (part.find(u'\\') != std::u16string::npos) return false;
    nt->push_back(u'\\');
    *nt += part;
    i = j;
  }
  if (nt->empty()) nt->push_back(u'\\');
  return true;
}

Volume::Volume(std::shared_ptr<vdrive::Drive> drive, char letter) : FLetter(letter) {
  FKelvor = std::make_unique<kelvor::KelvorDevice>(std::move(drive), static_cast<uint8_t>(letter - 'A'));
  FLower = FKelvor->Device();
  Init();
}

Volume::Volume(DeviceObject* lower, char letter) : FLetter(letter), FLower(lower) { Init(); }

void Volume::Init() {
  auto vpb = std::make_unique<Vpb>();
  vpb->realDevice = FLower;
  FLower->vpb = vpb.get();
  FVpbs.push_back(std::move(vpb));
  Driver& g = Driver::Global();
  // The I/O manager's verify, for every volume of the process: it finds the front of a device.
  g.ioVerifyVolume = [](DeviceObject* real, bool allowRaw) -> NTSTATUS {
    Vpb* vpb = real ? real->vpb : nullptr;
    if (!vpb || !vpb->deviceObject) return STATUS_WRONG_VOLUME;
    Irp irp(4);
    IoStackLocation& sl = irp.Next();
    sl.majorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    sl.minorFunction = IRP_MN_VERIFY_VOLUME;
    sl.flags = allowRaw ? SL_ALLOW_RAW_MOUNT : 0;
    sl.control.vpb = vpb;
    sl.control.deviceObject = real;
    irp.flags = IRP_SYNCHRONOUS_API;
    IoCallDriver(vpb->deviceObject, &irp);
    if (!irp.WaitForCompletion(kRequestBound)) return STATUS_IO_TIMEOUT;
    const NTSTATUS s = irp.ioStatus.status;
    if (s == STATUS_WRONG_VOLUME) {
      // Another medium: the next access mounts afresh on a new parameter block, the old one
      // stays with its volume until that is deleted.
      vpb->flags &= static_cast<uint16_t>(~VPB_MOUNTED);
      auto fresh = new Vpb;
      fresh->realDevice = real;
      real->vpb = fresh;
    }
    return s;
  };
}

Volume::~Volume() {
  std::set<Handle*> left;
  {
    std::lock_guard<std::mutex> g(FHandlesMutex);
    left.swap(FHandles);
  }
  for (Handle* h : left) Close(h);
  Dismount();
  // Closes kept back (delayed) for this volume or an older one of the same drive run now: the
  // drive below goes with this front.
  RunClosesOfDevice(FLower);
  Driver::Global().ForgetDrive(FLower);
}

NTSTATUS Volume::Send(Irp& irp, DeviceObject* device) {
  irp.flags |= IRP_SYNCHRONOUS_API;
  IoCallDriver(device, &irp);
  if (!irp.WaitForCompletion(kRequestBound)) return STATUS_IO_TIMEOUT;
  return irp.ioStatus.status;
}

NTSTATUS Volume::MountLocked() {
  DeviceObject* real = FLower;
  // A parameter block left by a verify that found another medium is adopted here.
  if (FVpbs.empty() || FVpbs.back().get() != real->vpb) FVpbs.emplace_back(real->vpb);
  Vpb* vpb = real->vpb;
  if (vpb->deviceObject && (vpb->flags & VPB_MOUNTED)) return STATUS_SUCCESS;
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sl.minorFunction = IRP_MN_MOUNT_VOLUME;
  sl.control.vpb = vpb;
  sl.control.deviceObject = real;
  const NTSTATUS s = Send(irp, &Driver::Global().fileSystemDevice);
  if (NT_SUCCESS(s) && vpb->deviceObject) vpb->flags |= VPB_MOUNTED;
  return s;
}

NTSTATUS Volume::Mount() {
  std::lock_guard<std::mutex> g(FMountMutex);
  return MountLocked();
}

NTSTATUS Volume::Dismount() {
  Handle* h = nullptr;
  {
    std::lock_guard<std::mutex> g(FMountMutex);
    Vpb* vpb = FLower->vpb;
    if (!vpb || !vpb->deviceObject || !(vpb->flags & VPB_MOUNTED)) return STATUS_SUCCESS;
  }
  NTSTATUS s = Open("", Want::Any, &h);
  if (s == STATUS_NO_MEDIA_IN_DEVICE) {
    // The disc left the drive (ejected below the file system once the volume was written back)
    // before the medium watch noticed: the open's verify let the volume go with its medium, as
    // the watch would have, and the dismount has nothing left to do.
    std::lock_guard<std::mutex> g(FMountMutex);
    Vpb* vpb = FLower->vpb;
    if (!vpb || !vpb->deviceObject || !(vpb->flags & VPB_MOUNTED)) return STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(s)) return s;
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sl.minorFunction = IRP_MN_USER_FS_REQUEST;
  sl.fileObject = &h->fo;
  sl.control.code = FSCTL_DISMOUNT_VOLUME;
  s = Send(irp, h->device);
  Close(h);
  std::lock_guard<std::mutex> g(FMountMutex);
  Vpb* vpb = FLower->vpb;
  vpb->flags &= static_cast<uint16_t>(~VPB_MOUNTED);
  auto fresh = std::make_unique<Vpb>();
  fresh->realDevice = FLower;
  FLower->vpb = fresh.get();
  FVpbs.push_back(std::move(fresh));
  return s;
}

NTSTATUS Volume::DismountUnlessOpen() {
  {
    std::lock_guard<std::mutex> g(FMountMutex);
    Vpb* vpb = FLower->vpb;
    if (!vpb || !vpb->deviceObject || !(vpb->flags & VPB_MOUNTED)) return STATUS_SUCCESS;
    VCB* vcb = VcbOfDevice(vpb->deviceObject);
    if (vcb && vcb->openHandles > 0) return STATUS_SHARING_VIOLATION;
  }
  return Dismount();
}

NTSTATUS Volume::DismountAndProbe(IRP_CONTEXT& ctx, MEDIA_INFO& mi) {
  const NTSTATUS held = DismountUnlessOpen();
  if (!NT_SUCCESS(held)) return held;
  ctx.flags = IRPC_WAIT;
  // No volume is mounted on the drive now, and the caller works on the medium probed here. A
  // change the drive told before (a disc taken out and another put in) is that medium's arrival,
  // and a verify the change left asked of a volume given up since has no volume to verify: both
  // are settled first, or the caller's first write would be refused for them (a fresh disc put in
  // before the medium watch looked failed its format, "the medium holds no usable volume").
  // The drive is asked here outside any request of the driver: what that raises is the answer.
  return AnswerRaised("the probe of a medium", [&] {
    uint32_t changes = 0;
    CheckVerify(&ctx, FLower, true, &changes);
    FLower->flags &= ~DO_VERIFY_VOLUME;
    return (ProbeMedium(&ctx, mi, FLower) & 3) == 3 ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_SUCCESS;
  });
}

NTSTATUS Volume::Open(const std::string& path, Want want, Handle** out, uint32_t access, uint32_t share,
                      bool nonCached) {
  uint32_t options = FILE_OPEN << 24;
  if (want == Want::Folder) options |= FILE_DIRECTORY_FILE;
  if (want == Want::File) options |= FILE_NON_DIRECTORY_FILE;
  return OpenWith(path, options, 0, 0, out, access, share, nonCached);
}

NTSTATUS Volume::Create(const std::string& path, Want want, uint32_t disposition, uint32_t attributes, Handle** out,
                        uint32_t access, uint32_t share, bool nonCached, bool deleteOnClose,
                        uint64_t allocationSize) {
  uint32_t options = disposition << 24;
  if (want == Want::Folder) options |= FILE_DIRECTORY_FILE;
  if (want == Want::File) options |= FILE_NON_DIRECTORY_FILE;
  if (deleteOnClose) options |= FILE_DELETE_ON_CLOSE;
  return WithFreedSpace([&] { return OpenWith(path, options, attributes, 0, out, access, share, nonCached, allocationSize); });
}

NTSTATUS Volume::OpenAgain(Handle* of, Want want, uint32_t disposition, Handle** out, uint32_t access, uint32_t share,
                           bool nonCached) {
  uint32_t options = disposition << 24;
  if (want == Want::Folder) options |= FILE_DIRECTORY_FILE;
  if (want == Want::File) options |= FILE_NON_DIRECTORY_FILE;
  return WithFreedSpace([&] { return OpenWith("", options, 0, 0, out, access, share, nonCached, 0, of); });
}

NTSTATUS Volume::OpenWith(const std::string& path, uint32_t options, uint32_t attributes, uint8_t slFlags,
                          Handle** out, uint32_t access, uint32_t share, bool nonCached, uint64_t allocationSize,
                          Handle* related) {
  *out = nullptr;
  auto h = std::make_unique<Handle>();
  if (related) {
    h->fo.fileName.clear();   // the related handle's own node
    h->fo.relatedFileObject = &related->fo;
  } else if (path.empty()) {
    h->fo.fileName.clear();   // the volume itself
  } else if (!PosixToNtPath(path, &h->fo.fileName)) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  h->fo.readAccess = access & (FILE_READ_DATA | FILE_EXECUTE);
  h->fo.writeAccess = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
  h->fo.deleteAccess = access & DELETE;
  h->fo.flags = FO_SYNCHRONOUS_IO;
  h->fo.process = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h.get()));
  if (nonCached) {
    options |= FILE_NO_INTERMEDIATE_BUFFERING;
    h->fo.flags |= FO_NO_INTERMEDIATE_BUFFERING;
    h->nonCached = true;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    DeviceObject* device;
    {
      std::lock_guard<std::mutex> g(FMountMutex);
      const NTSTATUS m = MountLocked();
      if (!NT_SUCCESS(m)) return m;
      device = FLower->vpb->deviceObject;
    }
    // A handle of a volume given up since (a medium change, a format) reaches nothing now.
    if (related && related->device != device) return STATUS_OBJECT_NAME_NOT_FOUND;
    Irp irp(4);
    IoStackLocation& sl = irp.Next();
    sl.majorFunction = IRP_MJ_CREATE;
    sl.flags = slFlags;
    sl.fileObject = &h->fo;
    sl.create.options = options;
    sl.create.desiredAccess = access;
    sl.create.shareAccess = static_cast<uint16_t>(share);
    sl.create.fileAttributes = static_cast<uint16_t>(attributes);
    sl.create.allocationSize = allocationSize;
    h->fo.device = FLower;
    const NTSTATUS s = Send(irp, device);
    if (s == STATUS_REPARSE) continue;   // remounted: again on the new volume
    if (!NT_SUCCESS(s)) return s;
    h->device = device;
    VCB* vcb = nullptr;
    FCB* fcb = nullptr;
    CCB* ccb = nullptr;
    h->folder = DecodeFileObject(&h->fo, &vcb, &fcb, &ccb) == UserDirectoryOpen;
    {
      std::lock_guard<std::mutex> g(FHandlesMutex);
      FHandles.insert(h.get());
    }
    *out = h.release();
    return STATUS_SUCCESS;
  }
  return STATUS_WRONG_VOLUME;
}

NTSTATUS Volume::SetInformation(Handle* h, uint32_t infoClass, const void* buffer, uint32_t length, FileObject* target,
                                bool replace) {
  std::vector<uint8_t> buf(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_SET_INFORMATION;
  sl.fileObject = &h->fo;
  sl.query.length = length;
  sl.query.infoClass = infoClass;
  sl.query.targetFileObject = target;
  sl.query.replaceIfExists = replace;
  irp.systemBuffer = buf.data();
  return Send(irp, h->device);
}

NTSTATUS Volume::SetBasic(Handle* h, int64_t creation, int64_t lastAccess, int64_t lastWrite, uint32_t attributes) {
  uint8_t b[40] = {};
  std::memcpy(b, &creation, 8);
  std::memcpy(b + 8, &lastAccess, 8);
  std::memcpy(b + 16, &lastWrite, 8);
  std::memcpy(b + 32, &attributes, 4);
  return SetInformation(h, FileBasicInformation, b, sizeof b);
}

NTSTATUS Volume::SetEndOfFile(Handle* h, uint64_t size) {
  return WithFreedSpace([&] { return SetInformation(h, 20, &size, 8); });
}

NTSTATUS Volume::SetAllocation(Handle* h, uint64_t size) {
  return WithFreedSpace([&] { return SetInformation(h, 19, &size, 8); });
}

NTSTATUS Volume::SetDeleteOnClose(Handle* h, bool remove, bool posix) {
  if (posix) {
    // FileDispositionInformationEx: delete, POSIX semantics.
    const uint32_t flags = remove ? 0x3 : 0x2;
    return SetInformation(h, 64, &flags, 4);
  }
  const uint8_t b = remove ? 1 : 0;
  return SetInformation(h, 13, &b, 1);
}

NTSTATUS Volume::Delete(const std::string& path, Want want, bool posix) {
  Handle* h = nullptr;
  NTSTATUS s = Open(path, want, &h, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE);
  if (!NT_SUCCESS(s)) return s;
  s = SetDeleteOnClose(h, true, posix);
  NodeInformation ni{};
  if (s == STATUS_CANNOT_DELETE && posix && NT_SUCCESS(Query(h, &ni)) &&
      (ni.attributes & FILE_ATTRIBUTE_READONLY)) {
    const uint32_t without = ni.attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    s = SetBasic(h, 0, 0, 0, without ? without : 0x80);
    if (NT_SUCCESS(s)) {
      s = SetDeleteOnClose(h, true, posix);
      if (!NT_SUCCESS(s)) SetBasic(h, 0, 0, 0, ni.attributes & ~FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  Close(h);
  return s;
}

NTSTATUS Volume::Rename(const std::string& from, const std::string& to, bool replace, bool posix) {
  Handle* source = nullptr;
  NTSTATUS s = Open(from, Want::Any, &source, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (!NT_SUCCESS(s)) return s;
  Handle* target = nullptr;
  s = OpenWith(to, FILE_OPEN << 24, 0, SL_OPEN_TARGET_DIRECTORY, &target, FILE_ADD_FILE | SYNCHRONIZE,
               FILE_SHARE_VALID_FLAGS, false);
  if (NT_SUCCESS(s)) {
    if (posix) {
      // FileRenameInformationEx: the flags replace (0x1) and POSIX semantics (0x2).
      const uint32_t flags = (replace ? 0x1 : 0) | 0x2;
      s = WithFreedSpace([&] { return SetInformation(source, 65, &flags, 4, &target->fo, replace); });
    } else {
      s = WithFreedSpace([&] { return SetInformation(source, 10, nullptr, 0, &target->fo, replace); });
    }
    Close(target);
  }
  Close(source);
  return s;
}

NTSTATUS Volume::SetLabel(const std::string& label) {
  Handle* h = nullptr;
  NTSTATUS s = Open("", Want::Any, &h, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE);
  if (!NT_SUCCESS(s)) return s;
  const std::u16string l = FromUtf8(label);
  std::vector<uint8_t> buf(4 + l.size() * 2);
  const uint32_t bytes = static_cast<uint32_t>(l.size() * 2);
  std::memcpy(buf.data(), &bytes, 4);
  std::memcpy(buf.data() + 4, l.data(), bytes);
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_SET_VOLUME_INFORMATION;
  sl.fileObject = &h->fo;
  sl.query.length = static_cast<uint32_t>(buf.size());
  sl.query.infoClass = FileFsLabelInformation;
  irp.systemBuffer = buf.data();
  s = Send(irp, h->device);
  Close(h);
  return s;
}

NTSTATUS Volume::LockRange(Handle* h, uint64_t offset, uint64_t length, bool exclusive, bool failImmediately) {
  Irp irp(4);
  auto& lock = LockControl(irp, h, 1, offset, length).lock;
  lock.exclusive = exclusive;
  lock.failImmediately = failImmediately;
  return Send(irp, h->device);
}

NTSTATUS Volume::UnlockRange(Handle* h, uint64_t offset, uint64_t length) {
  Irp irp(4);
  LockControl(irp, h, 2, offset, length);
  return Send(irp, h->device);
}

NTSTATUS Volume::SetAdvisoryLock(Handle* h, FileLock::Kind kind, uint64_t owner, uint64_t offset, uint64_t length,
                                 bool exclusive, uint32_t pid) {
  Irp irp(4);
  auto& lock = LockControl(irp, h, 1, offset, length).lock;
  lock.exclusive = exclusive;
  lock.kind = kind;
  lock.owner = owner;
  lock.pid = pid;
  return Send(irp, h->device);
}

NTSTATUS Volume::ReleaseAdvisoryLocks(Handle* h, FileLock::Kind kind, uint64_t owner, uint64_t offset, uint64_t length) {
  Irp irp(4);
  auto& lock = LockControl(irp, h, offset == 0 && length == UINT64_MAX ? 3 : 2, offset, length).lock;
  lock.kind = kind;
  lock.owner = owner;
  return Send(irp, h->device);
}

NTSTATUS Volume::TestAdvisoryLock(Handle* h, const FileLock::Lock& wanted, std::optional<FileLock::Lock>* conflict) {
  conflict->reset();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  if (DecodeFileObject(&h->fo, &vcb, &fcb, &ccb) != UserFileOpen || !fcb) return STATUS_INVALID_PARAMETER;
  FileLock::Lock found;
  if (fcb->fileLock.FindConflict(wanted, &found)) *conflict = found;
  return STATUS_SUCCESS;
}

NTSTATUS Volume::FsControl(Handle* h, uint32_t code) {
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sl.minorFunction = IRP_MN_USER_FS_REQUEST;
  sl.fileObject = &h->fo;
  sl.control.code = code;
  return Send(irp, h->device);
}

NTSTATUS Volume::DeviceControl(Handle* h, uint32_t code, const void* in, uint32_t inLength, void* out,
                               uint32_t outLength) {
  std::vector<uint8_t> buf(std::max(inLength, outLength) + 8, 0);
  if (in && inLength) std::memcpy(buf.data(), in, inLength);
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_DEVICE_CONTROL;
  sl.fileObject = &h->fo;
  sl.control.code = code;
  sl.control.inputLength = inLength;
  sl.control.outputLength = outLength;
  irp.systemBuffer = buf.data();
  const NTSTATUS s = Send(irp, h->device);
  if (NT_SUCCESS(s) && out && outLength)
    std::memcpy(out, buf.data(), std::min<uint64_t>(outLength, irp.ioStatus.information));
  return s;
}

NTSTATUS Volume::Pnp(uint8_t minor) {
  DeviceObject* device;
  {
    std::lock_guard<std::mutex> g(FMountMutex);
    Vpb* vpb = FLower->vpb;
    if (!vpb || !vpb->deviceObject || !(vpb->flags & VPB_MOUNTED)) return STATUS_SUCCESS;
    device = vpb->deviceObject;
  }
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_PNP;
  sl.minorFunction = minor;
  const NTSTATUS s = Send(irp, device);
  std::lock_guard<std::mutex> g(FMountMutex);
  // A removal that took the volume: the parameter block the drive has now (a fresh one, or the
  // old one emptied) mounts afresh on the next access.
  if (FLower->vpb && !FLower->vpb->deviceObject) FLower->vpb->flags &= static_cast<uint16_t>(~VPB_MOUNTED);
  return s;
}

NTSTATUS Volume::InvalidateVolumes() {
  uint8_t drive[4] = {static_cast<uint8_t>(FLetter - 'A'), 0, 0, 0};
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sl.minorFunction = IRP_MN_USER_FS_REQUEST;
  sl.control.code = 0x00090054;   // FSCTL_INVALIDATE_VOLUMES
  sl.control.inputLength = 4;
  irp.systemBuffer = drive;
  return Send(irp, &Driver::Global().fileSystemDevice);
}

NTSTATUS Volume::Shutdown() {
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_SHUTDOWN;
  irp.flags |= IRP_SYNCHRONOUS_API;
  IoCallDriver(&Driver::Global().fileSystemDevice, &irp);
  if (!irp.WaitForCompletion(kRequestBound)) return STATUS_IO_TIMEOUT;
  return irp.ioStatus.status;
}

void Volume::RearmRefusedTimers() { RearmVolumeTimers(); }

void Volume::Close(Handle* h) {
  if (!h) return;
  {
    std::lock_guard<std::mutex> g(FHandlesMutex);
    FHandles.erase(h);
  }
  for (uint8_t major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
    Irp irp(4);
    IoStackLocation& sl = irp.Next();
    sl.majorFunction = major;
    sl.fileObject = &h->fo;
    Send(irp, h->device);
  }
  delete h;
}

NTSTATUS Volume::SendRead(Handle* h, uint64_t offset, uint32_t length, uint8_t minor, uint8_t* buffer, uint32_t* got) {
  *got = 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return STATUS_INVALID_PARAMETER;
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_READ;
  sl.minorFunction = minor;
  sl.fileObject = &h->fo;
  sl.readWrite.byteOffset = static_cast<int64_t>(offset);
  sl.readWrite.length = length;
  irp.userBuffer = buffer;
  irp.flags = IRP_INPUT_OPERATION;
  const NTSTATUS s = Send(irp, h->device);
  if (s == STATUS_END_OF_FILE) return STATUS_SUCCESS;
  if (NT_SUCCESS(s)) *got = static_cast<uint32_t>(irp.ioStatus.information);
  return s;
}

NTSTATUS Volume::Read(Handle* h, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* got) {
  return SendRead(h, offset, length, 0, buffer, got);
}

NTSTATUS Volume::ReadMapped(Handle* h, uint64_t offset, uint32_t length, std::vector<MappedPiece>* pieces,
                            uint32_t* got) {
  pieces->clear();
  // The request's buffer is the list of pieces the driver fills (IRP_MN_MDL).
  const NTSTATUS s = SendRead(h, offset, length, IRP_MN_MDL, reinterpret_cast<uint8_t*>(pieces), got);
  if (!NT_SUCCESS(s)) ClosePieces(*pieces);
  return s;
}

// Space a delete or a truncate freed is handed out only after a commit has written the tree
// without it: reused before, a crash would leave the tree on the medium naming blocks that hold
// another file's bytes. A change that finds no room while such space waits commits the volume at
// once (as a folder's fsync does) and is tried once more, so that a user who deletes to make room
// need not wait for the idle commit. At most one commit per change: after it no freed space waits.
NTSTATUS Volume::WithFreedSpace(const std::function<NTSTATUS()>& change) {
  const NTSTATUS s = change();
  if (s != STATUS_DISK_FULL) return s;
  {
    std::lock_guard<std::mutex> g(FMountMutex);
    Vpb* vpb = FLower->vpb;
    VCB* vcb = vpb && vpb->deviceObject && (vpb->flags & VPB_MOUNTED) ? VcbOfDevice(vpb->deviceObject) : nullptr;
    if (!vcb || !ReleasedBlocksWait(*vcb)) return s;
  }
  Handle* root = nullptr;
  if (!NT_SUCCESS(Open("/", Want::Folder, &root))) return s;
  const NTSTATUS committed = Flush(root);
  Close(root);
  return NT_SUCCESS(committed) ? change() : s;
}

NTSTATUS Volume::Write(Handle* h, uint64_t offset, uint32_t length, const uint8_t* buffer) {
  return WithFreedSpace([&] { return WriteOnce(h, offset, length, buffer); });
}

NTSTATUS Volume::WriteOnce(Handle* h, uint64_t offset, uint32_t length, const uint8_t* buffer) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return STATUS_INVALID_PARAMETER;
  auto send = [&](uint64_t at, uint32_t n, const uint8_t* data) {
    Irp irp(4);
    IoStackLocation& sl = irp.Next();
    sl.majorFunction = IRP_MJ_WRITE;
    sl.fileObject = &h->fo;
    sl.readWrite.byteOffset = static_cast<int64_t>(at);
    sl.readWrite.length = n;
    irp.userBuffer = const_cast<uint8_t*>(data);
    return Send(irp, h->device);
  };
  if (!h->nonCached || h->folder) return send(offset, length, buffer);
  constexpr uint64_t bs = 2048;
  NodeInformation ni{};
  NTSTATUS s = Query(h, &ni);
  if (!NT_SUCCESS(s)) return s;
  const uint64_t end = offset + length;
  if (offset % bs == 0 && (length % bs == 0 || end >= ni.size)) return send(offset, length, buffer);
  // Read-modify-write: the blocks the range touches, read as they are, patched and written whole
  // (up to the end of the data when the range ends there).
  const uint64_t first = offset / bs * bs;
  const uint64_t last = std::max(end, std::min<uint64_t>((end + bs - 1) / bs * bs, std::max(ni.size, end)));
  std::vector<uint8_t> blocks(last - first, 0);
  for (uint64_t at = first; at < std::min(last, ni.size);) {
    uint32_t got = 0;
    s = Read(h, at, static_cast<uint32_t>(std::min<uint64_t>(last, ni.size) - at), blocks.data() + (at - first), &got);
    if (!NT_SUCCESS(s)) return s;
    if (got == 0) break;
    at += got;
  }
  std::memcpy(blocks.data() + (offset - first), buffer, length);
  return send(first, static_cast<uint32_t>(blocks.size()), blocks.data());
}

NTSTATUS Volume::Flush(Handle* h) { return SendFlush(h, 0); }

NTSTATUS Volume::SendFlush(Handle* h, uint8_t minor) {
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_FLUSH_BUFFERS;
  sl.minorFunction = minor;
  sl.fileObject = &h->fo;
  return Send(irp, h->device);
}

NTSTATUS Volume::FlushWritten(Handle* h) {
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  if (h->folder || DecodeFileObject(&h->fo, &vcb, &fcb, &ccb) != UserFileOpen || !fcb) return STATUS_SUCCESS;
  // On a volume marked damaged a handle that may have written learns it at its close (the flush
  // tells each writing handle once).
  if (h->fo.writeAccess && vcb && (vcb->media.volumeFlags & VolumeFlag::kAnyDamage)) return Flush(h);
  {
    // Only a file whose cache holds data not yet on the medium is written back.
    std::lock_guard<std::mutex> g(fcb->cacheMapLock);
    if (!fcb->cacheMap || !fcb->cacheMap->HasDirty()) return STATUS_SUCCESS;
  }
  return SendFlush(h, IRP_MN_FLUSH_NO_SYNC);
}

bool Volume::Writable() {
  std::lock_guard<std::mutex> g(FMountMutex);
  Vpb* vpb = FLower->vpb;
  if (!vpb || !vpb->deviceObject || !(vpb->flags & VPB_MOUNTED)) return false;
  VCB* vcb = VcbOfDevice(vpb->deviceObject);
  // A volume marked damaged takes no changes until it is repaired.
  return vcb && IsVolumeWritable(*vcb) && !(vcb->media.volumeFlags & VolumeFlag::kAnyDamage);
}

NTSTATUS Volume::QueryHandle(Handle* h, uint8_t major, uint32_t infoClass, std::vector<uint8_t>& buf) {
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = major;
  sl.fileObject = &h->fo;
  sl.query.length = static_cast<uint32_t>(buf.size());
  sl.query.infoClass = infoClass;
  irp.systemBuffer = buf.data();
  return Send(irp, h->device);
}

NTSTATUS Volume::Query(Handle* h, NodeInformation* info) {
  std::vector<uint8_t> buf(sizeof(NodeInformation));
  const NTSTATUS s = QueryHandle(h, IRP_MJ_QUERY_INFORMATION, FileNodeInformation, buf);
  if (NT_SUCCESS(s)) std::memcpy(info, buf.data(), sizeof *info);
  return s;
}

NTSTATUS Volume::Stat(const std::string& path, NodeInformation* info) { return Stat(path, info, nullptr); }

NTSTATUS Volume::Stat(const std::string& path, NodeInformation* info, std::string* storedName) {
  Handle* h = nullptr;
  NTSTATUS s = Open(path, Want::Any, &h);
  if (!NT_SUCCESS(s)) return s;
  s = Query(h, info);
  if (NT_SUCCESS(s) && storedName) s = StoredName(h, storedName);
  Close(h);
  return s;
}

NTSTATUS Volume::StoredName(Handle* h, std::string* out) {
  std::vector<uint8_t> buf(4 + 2 * 256);
  const NTSTATUS s = QueryHandle(h, IRP_MJ_QUERY_INFORMATION, FileStoredNameInformation, buf);
  if (!NT_SUCCESS(s)) return s;
  std::u16string name(std::min<uint32_t>(Le32At(buf.data()), static_cast<uint32_t>(buf.size() - 4)) / 2, u'\0');
  std::memcpy(name.data(), buf.data() + 4, name.size() * 2);
  *out = ToUtf8(name);
  return s;
}

// One listing request of `infoClass` into a buffer kept per thread and never cleared: allocated
// and cleared for every request, the 64 KiB the daemon asks for cost more than the listing itself.
// `*listing` and `*used` give what the driver wrote (the buffer holds an earlier listing beyond
// it); the end of the listing is a success with nothing written.
NTSTATUS Volume::QueryDirectory(Handle* h, uint32_t infoClass, uint64_t resume, uint32_t length,
                                const std::u16string* expression, const uint8_t** listing, uint32_t* used) {
  static nt::ThreadBuffer<uint8_t> buffer;   // see platform/win/Memory.h
  uint8_t* const bytes = buffer.Get(length);
  *listing = bytes;
  *used = 0;
  Irp irp(4);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_DIRECTORY_CONTROL;
  sl.minorFunction = IRP_MN_QUERY_DIRECTORY;
  sl.fileObject = &h->fo;
  sl.directory.length = length;
  sl.directory.infoClass = infoClass;
  sl.directory.fileName = expression;
  if (resume) {
    sl.flags = SL_INDEX_SPECIFIED;
    sl.directory.fileIndex = resume;
  } else {
    sl.flags = SL_RESTART_SCAN;
  }
  irp.userBuffer = bytes;
  const NTSTATUS s = Send(irp, h->device);
  if (s == STATUS_NO_MORE_FILES || s == STATUS_NO_SUCH_FILE) return STATUS_SUCCESS;
  if (!NT_SUCCESS(s)) return s;
  *used = static_cast<uint32_t>(std::min<uint64_t>(irp.ioStatus.information, length));
  return STATUS_SUCCESS;
}

NTSTATUS Volume::ReadDirectory(Handle* h, uint64_t resume, uint32_t bufferBytes, std::vector<DirEntry>* out,
                               const std::string& pattern) {
  out->clear();
  const uint32_t length = std::max<uint32_t>(bufferBytes, 512);
  const std::u16string expression = FromUtf8(pattern);
  const uint8_t* buf = nullptr;
  uint32_t used = 0;
  const NTSTATUS s = QueryDirectory(h, FileBothDirectoryInformation, resume, length,
                                    pattern.empty() ? nullptr : &expression, &buf, &used);
  if (!NT_SUCCESS(s)) return s;
  ForEachListed<BothDirectoryEntry>(buf, used, length, [&](const BothDirectoryEntry& e, std::u16string&& name) {
    DirEntry d;
    d.resume = e.fileIndex;
    d.creationTime = e.creationTime;
    d.lastAccessTime = e.lastAccessTime;
    d.lastWriteTime = e.lastWriteTime;
    d.size = static_cast<uint64_t>(e.endOfFile);
    d.attributes = e.fileAttributes;
    d.name = ToUtf8(name);
    out->push_back(std::move(d));
  });
  return STATUS_SUCCESS;
}

bool Volume::IsMediumResume(uint64_t resume) { return (resume & kMediumListingIndex) != 0; }

NTSTATUS Volume::ReadNamesOnMedium(Handle* h, uint64_t resume, uint32_t bufferBytes, std::vector<DirEntry>* out,
                                   bool* ended) {
  out->clear();
  if (ended) *ended = false;
  if (resume && !IsMediumResume(resume)) return STATUS_INVALID_PARAMETER;
  const uint8_t* buf = nullptr;
  uint32_t used = 0;
  const uint32_t length = std::max<uint32_t>(bufferBytes, 1024);
  const NTSTATUS s = QueryDirectory(h, FileNamesOnMediumInformation, resume, length, nullptr, &buf, &used);
  if (!NT_SUCCESS(s)) return s;
  // The driver fills its buffer while names remain: an entry (16 bytes and the name, 8-aligned)
  // of a name of 255 UTF-16 units would still have fitted, so none remained.
  constexpr uint32_t kLongestEntry = NamesOnMediumEntry::kFixedSize + 255 * 2;
  if (ended) *ended = static_cast<uint64_t>((used + 7) & ~7u) + kLongestEntry <= length;
  ForEachListed<NamesOnMediumEntry>(buf, used, used, [&](const NamesOnMediumEntry& e, std::u16string&& name) {
    DirEntry d;
    d.resume = e.fileIndex;
    d.attributes = e.fileAttributes;
    d.name = ToUtf8(name);
    out->push_back(std::move(d));
  });
  return STATUS_SUCCESS;
}

NTSTATUS Volume::StatFs(FsStat* out) {
  Handle* h = nullptr;
  NTSTATUS s = Open("/", Want::Folder, &h);
  if (!NT_SUCCESS(s)) return s;
  auto query = [&](uint32_t cls, std::vector<uint8_t>& buf) { return QueryHandle(h, IRP_MJ_QUERY_VOLUME_INFORMATION, cls, buf); };
  std::vector<uint8_t> size(24), attr(64), vol(18 + 64);
  s = query(FileFsSizeInformation, size);
  if (NT_SUCCESS(s)) {
    out->totalBlocks = static_cast<uint64_t>(Le64At(size.data()));
    out->availableBlocks = static_cast<uint64_t>(Le64At(size.data() + 8));
    out->blockSize = Le32At(size.data() + 20);
    s = query(FileFsAttributeInformation, attr);
  }
  if (NT_SUCCESS(s)) {
    std::u16string n(Le32At(attr.data() + 8) / 2, u'\0');
    std::memcpy(n.data(), attr.data() + 12, n.size() * 2);
    out->fileSystemName = ToUtf8(n);
    s = query(FileFsVolumeInformation, vol);
  }
  if (NT_SUCCESS(s)) {
    if (VCB* vcb = VcbOfDevice(h->device)) {
      ResourceGuard g(*vcb->mainResource, false);
      const UserBlockCounts c = UserVisibleBlocks(*vcb);
      out->mediumBlocks = c.medium;
      out->freeBlocks = c.free;
      out->userAvailableBlocks = c.available;
    }
  }
  if (NT_SUCCESS(s)) {
    out->serial = Le32At(vol.data() + 8);
    std::u16string l(Le32At(vol.data() + 12) / 2, u'\0');
    std::memcpy(l.data(), vol.data() + 18, l.size() * 2);
    out->label = ToUtf8(l);
  }
  Close(h);
  return s;
}

NTSTATUS Volume::CloseSession() {
  Handle* h = nullptr;
  NTSTATUS s = Open("", Want::Any, &h);
  if (!NT_SUCCESS(s)) return s;
  s = FsControl(h, 0x90018);   // lock: pending data written, other handles refused
  if (NT_SUCCESS(s)) {
    VCB* vcb = VcbOfDevice(h->device);
    IRP_CONTEXT ctx;
    ctx.flags = IRPC_WAIT;
    ctx.vcb = vcb;
    // Run outside a request of the driver: what the close raises is its answer, and the volume
    // is unlocked and its handle closed whatever it answers.
    s = AnswerRaised("the close of a session", [&] {
      ResourceGuard g(*vcb->mainResource, true);
      return CloseVolumeSession(&ctx, *vcb);
    });
    FsControl(h, 0x9001C);
  }
  Close(h);
  return s;
}

NTSTATUS Volume::Describe(VolumeReport* out) {
  Handle* h = nullptr;
  NTSTATUS s = Open("", Want::Any, &h);
  if (!NT_SUCCESS(s)) return s;
  VCB* vcb = VcbOfDevice(h->device);
  if (vcb) {
    ResourceGuard g(*vcb->mainResource, false);
    const MEDIA_INFO& mi = vcb->media;
    out->mediaType = mi.record.MediaType();
    out->volumeClass = mi.record.VolumeClass();
    out->udfRevision = mi.udfRevision;
    out->packetLength = mi.record.PacketLength();
    out->serial = vcb->vpb ? vcb->vpb->serialNumber : mi.volumeSerial;
    out->mediumFlags = mi.mediumFlags;
    out->volumeFlags = mi.volumeFlags;
    out->sessionStart = mi.sessionStart;
    out->lastBlock = mi.record.LastBlock();
    out->nextWritable = mi.record.NextWritable();
    if (!vcb->partitions.empty()) {
      out->partitionStart = vcb->partitions.front().start;
      out->partitionLength = vcb->partitions.front().length;
    }
    out->partitionCount = vcb->partitionCount;
    out->freeBlocks = vcb->partitionCount ? vcb->freeSpace[0] : 0;
    out->files = vcb->numberOfFiles;
    out->folders = vcb->numberOfFolders;
    out->hasVat = vcb->hasVat;
    out->sparing = vcb->sparingLoaded;
    // A write-once volume's integrity is its newest allocation table (its integrity descriptor
    // stays open for good): closed while nothing is pending and the disc's last table holds the
    // tree served.
    out->closed = IsWriteOnceVolume(*vcb) ? !(mi.volumeFlags & VolumeFlag::kUncommittedChanges) && !vcb->servedFromEarlierTable
                                          : (mi.volumeFlags & VolumeFlag::kIntegrityClosed) != 0;
    out->label = vcb->vpb ? ToUtf8(vcb->vpb->label) : std::string();
    out->fileSystemName = ToUtf8(FileSystemName(mi.udfRevision));
  }
  Close(h);
  return s;
}

NTSTATUS Volume::ShortName(const std::string& path, std::string* out) {
  Handle* h = nullptr;
  NTSTATUS s = Open(path, Want::Any, &h);
  if (!NT_SUCCESS(s)) return s;
  std::vector<uint8_t> buf(64);
  s = QueryHandle(h, IRP_MJ_QUERY_INFORMATION, FileAlternateNameInformation, buf);
  if (NT_SUCCESS(s)) {
    std::u16string n(Le32At(buf.data()) / 2, u'\0');
    std::memcpy(n.data(), buf.data() + 4, n.size() * 2);
    *out = ToUtf8(n);
  }
  Close(h);
  return s;
}

}  // namespace orv::driver
