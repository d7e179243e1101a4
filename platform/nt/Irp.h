// The I/O manager's records: drivers, device objects, volume parameter blocks, file objects and
// I/O request packets with their stack locations; calling a driver, completing a request and
// waiting for its completion; the thread's top-level request marker.
//
// A request is built by its sender (the file-system front, or a driver sending one down), given
// to IoCallDriver, and completed exactly once by whoever finishes it (IoCompleteRequest), on any
// thread. The sender waits with Irp::WaitForCompletion, which is bounded.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/nt/NtStatus.h"

namespace orv::nt {

inline constexpr uint8_t IRP_MJ_CREATE = 0;
inline constexpr uint8_t IRP_MJ_CLOSE = 2;
inline constexpr uint8_t IRP_MJ_READ = 3;
inline constexpr uint8_t IRP_MJ_WRITE = 4;
inline constexpr uint8_t IRP_MJ_QUERY_INFORMATION = 5;
inline constexpr uint8_t IRP_MJ_SET_INFORMATION = 6;
inline constexpr uint8_t IRP_MJ_FLUSH_BUFFERS = 9;
inline constexpr uint8_t IRP_MJ_QUERY_VOLUME_INFORMATION = 10;
inline constexpr uint8_t IRP_MJ_SET_VOLUME_INFORMATION = 11;
inline constexpr uint8_t IRP_MJ_DIRECTORY_CONTROL = 12;
inline constexpr uint8_t IRP_MJ_FILE_SYSTEM_CONTROL = 13;
inline constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 14;
inline constexpr uint8_t IRP_MJ_SHUTDOWN = 16;
inline constexpr uint8_t IRP_MJ_LOCK_CONTROL = 17;
inline constexpr uint8_t IRP_MJ_CLEANUP = 18;
inline constexpr uint8_t IRP_MJ_PNP = 27;
inline constexpr int IRP_MJ_COUNT = 28;

inline constexpr uint8_t IRP_MN_USER_FS_REQUEST = 0;
inline constexpr uint8_t IRP_MN_MOUNT_VOLUME = 1;
inline constexpr uint8_t IRP_MN_VERIFY_VOLUME = 2;
inline constexpr uint8_t IRP_MN_LOAD_FILE_SYSTEM = 3;
inline constexpr uint8_t IRP_MN_QUERY_DIRECTORY = 1;
inline constexpr uint8_t IRP_MN_NOTIFY_CHANGE_DIRECTORY = 2;
inline constexpr uint8_t IRP_MN_MDL = 2;
inline constexpr uint8_t IRP_MN_COMPLETE = 4;
// A flush of buffers that sends no flush request to the storage below (its cache is left).
inline constexpr uint8_t IRP_MN_FLUSH_NO_SYNC = 2;

// Irp::flags
inline constexpr uint32_t IRP_NOCACHE = 0x1;
inline constexpr uint32_t IRP_PAGING_IO = 0x2;
inline constexpr uint32_t IRP_SYNCHRONOUS_API = 0x4;
inline constexpr uint32_t IRP_INPUT_OPERATION = 0x40;

// IoStackLocation::flags
inline constexpr uint8_t SL_OVERRIDE_VERIFY_VOLUME = 0x2;
inline constexpr uint8_t SL_WRITE_THROUGH = 0x4;
inline constexpr uint8_t SL_OPEN_TARGET_DIRECTORY = 0x4;
inline constexpr uint8_t SL_ALLOW_RAW_MOUNT = 0x1;
inline constexpr uint8_t SL_OPEN_PAGING_FILE = 0x2;
inline constexpr uint8_t SL_RESTART_SCAN = 0x1;
inline constexpr uint8_t SL_RETURN_SINGLE_ENTRY = 0x2;
inline constexpr uint8_t SL_INDEX_SPECIFIED = 0x4;

// FileObject::flags
inline constexpr uint32_t FO_SYNCHRONOUS_IO = 0x2;
inline constexpr uint32_t FO_NO_INTERMEDIATE_BUFFERING = 0x8;
inline constexpr uint32_t FO_WRITE_THROUGH = 0x10;
inline constexpr uint32_t FO_CACHE_SUPPORTED = 0x40;
inline constexpr uint32_t FO_TEMPORARY_FILE = 0x100;
inline constexpr uint32_t FO_FILE_MODIFIED = 0x1000;
inline constexpr uint32_t FO_FILE_SIZE_CHANGED = 0x2000;
inline constexpr uint32_t FO_CLEANUP_COMPLETE = 0x4000;
inline constexpr uint32_t FO_FILE_FAST_IO_READ = 0x80000;

// DeviceObject::flags
inline constexpr uint32_t DO_VERIFY_VOLUME = 0x2;
inline constexpr uint32_t DO_DEVICE_INITIALIZING = 0x80;

inline constexpr uint32_t FILE_DEVICE_CD_ROM = 0x2;
inline constexpr uint32_t FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x3;
inline constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;

// Vpb::flags
inline constexpr uint16_t VPB_MOUNTED = 0x1;
inline constexpr uint16_t VPB_LOCKED = 0x2;
inline constexpr uint16_t VPB_PERSISTENT = 0x4;

struct DeviceObject;
struct Irp;

struct DriverObject {
  std::string name;
  std::array<std::function<NTSTATUS(DeviceObject*, Irp*)>, IRP_MJ_COUNT> majorFunction{};
};

struct Vpb {
  uint16_t flags = 0;
  DeviceObject* deviceObject = nullptr;   // the file system's volume device
  DeviceObject* realDevice = nullptr;     // the storage device
  uint32_t serialNumber = 0;
  int referenceCount = 0;
  std::u16string label;                   // at most 32 characters
};

struct DeviceObject {
  DriverObject* driver = nullptr;
  std::string name;
  uint32_t deviceType = FILE_DEVICE_UNKNOWN;
  uint32_t characteristics = 0;
  uint32_t flags = 0;
  uint32_t alignmentRequirement = 0;
  int stackSize = 1;
  Vpb* vpb = nullptr;                     // storage devices: the mounted volume's parameter block
  void* extension = nullptr;              // owned by the driver
};

struct SectionObjectPointers {
  void* dataSection = nullptr;
  void* sharedCacheMap = nullptr;
};

struct FileObject {
  DeviceObject* device = nullptr;
  Vpb* vpb = nullptr;
  void* fsContext = nullptr;
  uintptr_t fsContext2 = 0;
  SectionObjectPointers* sectionObjectPointers = nullptr;
  void* privateCacheMap = nullptr;
  std::u16string fileName;
  FileObject* relatedFileObject = nullptr;
  uint32_t flags = 0;
  int64_t currentByteOffset = 0;
  bool readAccess = false, writeAccess = false, deleteAccess = false;
  uint64_t process = 0;                   // owner id for byte-range locks
};

struct IoStatusBlock {
  NTSTATUS status = STATUS_SUCCESS;
  uint64_t information = 0;
};

struct IoStackLocation {
  uint8_t majorFunction = 0;
  uint8_t minorFunction = 0;
  uint8_t flags = 0;
  DeviceObject* device = nullptr;
  FileObject* fileObject = nullptr;
  struct {
    uint32_t options = 0;          // disposition in the top byte
    uint32_t desiredAccess = 0;
    uint16_t fileAttributes = 0;
    uint16_t shareAccess = 0;
    uint64_t allocationSize = 0;
    uint32_t eaLength = 0;
  } create;
  struct {
    uint32_t length = 0;
    uint32_t key = 0;
    int64_t byteOffset = 0;
  } readWrite;
  struct {
    uint32_t length = 0;
    uint32_t infoClass = 0;
    FileObject* targetFileObject = nullptr;   // set: a rename's target folder
    bool replaceIfExists = false;             // set: a rename's own replace flag
    bool advanceOnly = false;                 // set: end of file from the lazy writer
  } query;                         // query / set file and volume information
  struct {
    int64_t byteOffset = 0;
    uint64_t length = 0;
    uint32_t key = 0;
    bool failImmediately = true;
    bool exclusive = true;
    uint8_t kind = 0;              // FileLock::Kind: the system's, or an advisory kind of a POSIX front
    uint64_t owner = 0;            // advisory kinds: the owner the front names (not the handle's)
    uint32_t pid = 0;              // advisory kinds: its process, for a test of the lock
  } lock;                          // lock control (minor: 1 lock, 2 unlock one, 3 all, 4 all by key)
  struct {
    uint32_t length = 0;
    const std::u16string* fileName = nullptr;
    uint32_t infoClass = 0;
    uint64_t fileIndex = 0;
  } directory;
  struct {
    uint32_t code = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    Vpb* vpb = nullptr;            // mount and verify
    DeviceObject* deviceObject = nullptr;
  } control;                       // file-system and device control
  std::function<NTSTATUS(DeviceObject*, Irp*)> completionRoutine;
};

struct Irp {
  Irp(int stackSize = 4);
  std::vector<IoStackLocation> stack;
  int current = 0;   // index of the current location; IoCallDriver moves to the next one
  IoStatusBlock ioStatus;
  uint8_t* userBuffer = nullptr;
  uint8_t* systemBuffer = nullptr;   // buffered control requests: in and out
  uint32_t flags = 0;
  bool pendingReturned = false;
  DeviceObject* hardErrorDevice = nullptr;   // device to verify, set by the file system
  std::thread::id thread = std::this_thread::get_id();

  IoStackLocation& Current() { return stack[static_cast<size_t>(current)]; }
  IoStackLocation& Next() { return stack[static_cast<size_t>(current) + 1]; }
  void MarkPending() { pendingReturned = true; }

  // Waits until the request is completed. False when the bound passed first.
  bool WaitForCompletion(std::chrono::milliseconds bound);
  bool Completed() const;

 private:
  friend void IoCompleteRequest(Irp* irp);
  mutable std::mutex FMutex;
  std::condition_variable FCv;
  bool FCompleted = false;
};

// Sends the request to the driver of `device`: the next stack location becomes current.
NTSTATUS IoCallDriver(DeviceObject* device, Irp* irp);
// Completes the request: runs the completion routines of the upper locations (one that answers
// STATUS_MORE_PROCESSING_REQUIRED stops the walk) and wakes the waiter.
void IoCompleteRequest(Irp* irp);

// The thread's top-level request: an Irp pointer, or one of these markers.
inline constexpr uintptr_t FSRTL_FSP_TOP_LEVEL_IRP = 1;
inline constexpr uintptr_t FSRTL_CACHE_TOP_LEVEL_IRP = 2;
uintptr_t IoGetTopLevelIrp();
void IoSetTopLevelIrp(uintptr_t v);

// The device the thread was told to verify (the hard-error device of the thread).
DeviceObject* IoGetDeviceToVerify();
void IoSetDeviceToVerify(DeviceObject* d);

}  // namespace orv::nt
