// The file-system driver: its global data, its device objects, request dispatch (request
// contexts, the exception filter and processing, posting to the critical work queue with at
// most three posted requests per volume) and the common routines of every request it serves.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "driver/records/Records.h"

namespace orv::driver {

// Settings bits read once at the first mount.
inline constexpr uint32_t kDefaultQMSettings = 0x001F0317;

// The information classes the query routines serve.
enum FileInformationClass : uint32_t {
  FileDirectoryInformation = 1, FileFullDirectoryInformation = 2, FileBothDirectoryInformation = 3,
  FileBasicInformation = 4, FileStandardInformation = 5, FileInternalInformation = 6, FileEaInformation = 7,
  FileNameInformation = 9, FileNamesInformation = 12, FilePositionInformation = 14, FileAllInformation = 18,
  FileAlternateNameInformation = 21, FileNetworkOpenInformation = 34,
};
// The driver's own listing class: the names of a folder as its identifiers on the medium list
// them, each with the attributes they give (directory, hidden), for a volume that takes no
// changes; the folder's children are not loaded. Entries: NextEntryOffset, FileIndex (this bit
// with the entry's ordinal; pass it back as the index to go on after it), FileAttributes,
// FileNameLength, the name (UTF-16).
inline constexpr uint32_t FileNamesOnMediumInformation = 0x1000;
inline constexpr uint32_t kMediumListingIndex = 0x80000000u;
enum FsInformationClass : uint32_t {
  FileFsVolumeInformation = 1, FileFsLabelInformation = 2, FileFsSizeInformation = 3, FileFsDeviceInformation = 4,
  FileFsAttributeInformation = 5,
};

// Create options and dispositions.
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x1;
inline constexpr uint32_t FILE_NO_INTERMEDIATE_BUFFERING = 0x8;
inline constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr uint32_t FILE_DELETE_ON_CLOSE = 0x1000;
inline constexpr uint32_t FILE_SUPERSEDE = 0, FILE_OPEN = 1, FILE_CREATE = 2, FILE_OPEN_IF = 3, FILE_OVERWRITE = 4,
                          FILE_OVERWRITE_IF = 5;
inline constexpr uint64_t FILE_OPENED = 1, FILE_EXISTS = 4, FILE_DOES_NOT_EXIST = 5;

class Driver {
 public:
  // The one driver of the process; DriverEntry runs on first use.
  static Driver& Global();

  nt::DriverObject driverObject;
  nt::DeviceObject fileSystemDevice;   // "\UDFFileSys"
  nt::DeviceObject controlDevice;      // "\orvqm"
  nt::Resource globalResource{nt::LockRank::Global, "global"};
  std::list<VCB*> volumes;             // new ones at the front
  std::vector<DRIVE_ENTRY> knownDrives;
  // The drive below `target` goes away (its front is destroyed): its entry goes, so that no
  // control request reaches a device that is gone.
  void ForgetDrive(nt::DeviceObject* target);
  bool settingsRead = false;
  uint32_t qmSettings = 0;
  bool shutdownStarted = false;
  // Where the settings come from: "\SYSTEM\CurrentControlSet\Services\KELVOR\Settings" value
  // "QMSettings" of the machine hive. Tests may put a value in front of it.
  std::function<bool(uint32_t*)> settingsSource;
  // The I/O manager's verify (set by the front): verifies the volume of a real device.
  std::function<NTSTATUS(nt::DeviceObject* realDevice, bool allowRaw)> ioVerifyVolume;

  // Close queues.
  std::mutex closeLock;
  struct CloseEntry {
    VCB* vcb;
    FCB* fcb;
    CCB* ccb;
    uint32_t type;
  };
  std::list<CloseEntry> asyncCloseQueue, delayedCloseQueue;
  uint32_t delayedCloseCount = 0, delayedCloseLimit = 16;
  bool closeWorkerActive = false;

  // Lines the daemon writes to its log (mount refusals with their reasons, bug checks).
  void Log(const std::string& line);
  bool echoLog = true;   // each line also goes to standard error
  std::vector<std::string> TakeLog();

  Driver();

 private:
  std::mutex FLogMutex;
  std::vector<std::string> FLog;
};

// Dispatch.
IRP_CONTEXT* CreateIrpContext(nt::Irp* irp, bool wait);
void DeleteIrpContext(IRP_CONTEXT* ctx);
void CompleteRequest(IRP_CONTEXT* ctx, nt::Irp* irp, NTSTATUS status);
// Stores the status in the context (unless one is stored) and raises it.
[[noreturn]] void Raise(IRP_CONTEXT* ctx, NTSTATUS status);
NTSTATUS ProcessException(IRP_CONTEXT* ctx, nt::Irp* irp, NTSTATUS code);
// The status of the exception being handled, called inside a catch block: a raised status is
// itself, memory refused is STATUS_INSUFFICIENT_RESOURCES (counted and told as met at `where`),
// an impossible state is STATUS_DRIVER_INTERNAL_ERROR (logged; stored in `ctx` when there is
// one). Any other exception is thrown on. The one mapping of the driver's exception frame.
NTSTATUS StatusOfCaught(IRP_CONTEXT* ctx, const char* where);
// Runs core code outside a request's dispatch (the front's whole-medium operations, the control
// requests): whatever the code raises is answered as its status (StatusOfCaught), never thrown
// past this call.
NTSTATUS AnswerRaised(const char* where, const std::function<NTSTATUS()>& body);
NTSTATUS PostIrp(IRP_CONTEXT* ctx, nt::Irp* irp);
// Per-volume posting state for tests: requests queued or running, requests in the overflow queue.
void PostedCounts(VCB& vcb, uint32_t* posted, uint32_t* overflow);

// Records.
VCB* VcbOfDevice(nt::DeviceObject* volumeDevice);
FCB* CreateFcb(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node);
void DeleteFcb(FCB* fcb);
TypeOfOpen DecodeFileObject(nt::FileObject* fo, VCB** vcb, FCB** fcb, CCB** ccb);
void SetFileObject(nt::FileObject* fo, TypeOfOpen type, void* record, CCB* ccb);
bool AcquireVcbExclusive(IRP_CONTEXT* ctx, VCB& vcb);
bool AcquireVcbShared(IRP_CONTEXT* ctx, VCB& vcb);
bool AcquireFcbExclusive(IRP_CONTEXT* ctx, FCB& fcb);
bool AcquireFcbShared(IRP_CONTEXT* ctx, FCB& fcb);
bool IsVolumeWritable(const VCB& vcb);

// Mount, verify, dismount.
NTSTATUS CommonFileSystemControl(IRP_CONTEXT* ctx, nt::Irp* irp);
void VerifyVcb(IRP_CONTEXT* ctx, VCB& vcb);
void CheckVcbCondition(IRP_CONTEXT* ctx, VCB& vcb);
bool VerifyFcbOperation(IRP_CONTEXT* ctx, FCB* fcb);
bool CheckForDismount(IRP_CONTEXT* ctx, VCB& vcb, bool force);
NTSTATUS PerformVerify(IRP_CONTEXT* ctx, nt::Irp* irp, nt::DeviceObject* device);

// The common routines.
NTSTATUS CommonCreate(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonClose(VCB* vcb, FCB* fcb, CCB* ccb, uint32_t type, bool wait, nt::DeviceObject** volumeDevice);
NTSTATUS CommonCleanup(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonRead(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonDirectoryControl(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonQueryInformation(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonQueryVolumeInformation(IRP_CONTEXT* ctx, nt::Irp* irp);
void CloseWorker(VCB* vcb);
// The device below `real` goes away: the queued closes of every volume on it run now, a volume
// left without references is deleted, and the close worker is waited for (bounded).
void RunClosesOfDevice(nt::DeviceObject* real);

// Times reported as the local day of a last-access time.
int64_t RoundTimeToLocalDay(int64_t t);

}  // namespace orv::driver
