// The client of the orvqm daemon's control socket, shared by qmctrl and qmshex.
//
// TFileSysDriver (one per process) connects to the daemon's socket twice, for its requests and for
// its messages (a long request never holds the fetches of the messages it posts; a request made
// while a long one runs takes a spare connection of its own), registers the
// process as a listener, and runs threads: a reader per connection that takes every packet
// (replies go to the request waiting for them, the listener's signals to the listener thread), and
// the listener thread, which hands each signal to the main thread (TThread::Synchronize) where
// FetchAndDispatch fetches the waiting messages until none waits, calls the drive objects and
// raises the events below. A message of a drive not yet listed lists it when the daemon serves it
// (the program's client; the file-manager extension keeps no drives). A synchronous message is
// acknowledged after its handler returned, also when it is dropped. When no daemon answers, the
// client says so once (LastError, OnConnectionChanged) and connects when the daemon comes; when
// the daemon goes away the drives are forgotten until it is back.
//
// TDeviceList holds the drives the daemon serves; TQMDevice is one drive: its requests, its last
// answers, and its volume lock. Records are driver/records/ControlRecords.h's, sent with the lengths the
// driver takes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/records/ControlRecords.h"
#include "packetwriting/FormatRules.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

class TQMDevice;
class TNamedMutex;

namespace orv::qm {

// Listener masks: the control centre hears every message type (the data-loss message 19
// included), the file-manager extension only directory reading and finalize progress (types 6 to
// 11).
inline constexpr uint32_t kProgramMask = 0xFFFFF;
inline constexpr uint32_t kShellMask = 0xFC0;

// The record length the driver takes for a QueryDeviceInfo / SetDeviceInfo of this sub-type.
uint32_t QueryInfoSize(uint16_t subType);

// Called while a request waits on the main thread for a long drive operation, so the windows
// stay alive (the Qt programs install QCoreApplication::processEvents).
void SetMessagePump(std::function<void()> pump);

// Warning kinds of OnWarning.
enum TWarningKind { wkWriteError = 0, wkSpareAreaError = 1, wkBatteryLow = 2 };

}  // namespace orv::qm

class TFileSysDriver {
 public:
  // The process's client: created (connected, registered) on the first call with the mask set
  // by SetListenerMask (default kProgramMask).
  static TFileSysDriver& Instance();
  static bool Exists();
  // Before the first Instance(): the mask to register with, and the socket (tests; default the
  // daemon's socket of the calling user).
  static void SetListenerMask(uint32_t mask);
  static void SetSocketPath(const std::string& path);
  // Frees the device list and then the client (the unit's shut-down; also at exit).
  static void Shutdown();

  TFileSysDriver(const std::string& socketPath, uint32_t mask);
  ~TFileSysDriver();   // Close()
  TFileSysDriver(const TFileSysDriver&) = delete;
  TFileSysDriver& operator=(const TFileSysDriver&) = delete;

  bool Connected() const { return FConnected; }
  uint32_t ListenerHandle() const { return FListenerHandle; }
  // Why the client is not connected ("" when it is).
  std::string LastError() const;
  uint32_t MessageCount() const { return FMessageCount; }

  // Registers with `mask` (done by the constructor). Returns after the listener thread sent the
  // registration (bounded); true when the daemon took it.
  bool Register(uint32_t mask);
  // One request: `record` (size bytes) goes out and receives the reply. True when the daemon
  // served the code (status 0). The reply's length may be shorter than size (the rest zero).
  bool SendRaw(uint32_t code, void* record, uint32_t size,
               std::chrono::milliseconds bound = std::chrono::seconds(30));
  // The listener handle at +0, then SendRaw; true when served and RequestError (+9) is 0.
  bool Send(uint32_t code, void* record, uint32_t size,
            std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Fetches the waiting messages and handles them; on the main thread.
  void FetchAndDispatch();
  // A new drive object for the drive (sub-type 1 query), or null when the daemon does not
  // serve it. The caller owns it.
  std::unique_ptr<TQMDevice> DeviceForDrive(uint8_t driveIndex);
  // The folder the daemon serves the drive on, "" when it serves none or does not answer (see
  // TQMDevice::MountPoint).
  std::string MountPointOf(uint8_t driveIndex);
  // Whether the daemon serves the drive on a mount that stands in the mount table: not so once
  // the mount went (the daemon answers for the drive until its session has ended), nor for a
  // mount of the letter that another daemon made or one that ended left behind.
  bool ServesMounted(uint8_t driveIndex);
  // Stops the threads, unregisters and disconnects (once).
  void Close();

  // Events; each is called (on the main thread) only when set.
  std::function<void(TQMDevice&, bool& accept)> OnRepairOffer;
  std::function<void(TQMDevice&, const orv::driver::RepairVolumeRecord&)> OnRepairResult;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnRepairProgress;
  std::function<void(TQMDevice&)> OnReadDirStart;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnReadDirProgress;
  std::function<void(TQMDevice&)> OnFinalizeStart;
  std::function<void(TQMDevice&)> OnFinalizeProgress;
  std::function<void(TQMDevice&, uint32_t error)> OnFinalizeEnd;   // 0 success
  std::function<void(TQMDevice&)> OnPrepareDisc;
  std::function<void(TQMDevice&, bool& eject)> OnEjectWhileWriting;
  std::function<void(TQMDevice&, bool& finalize, bool& eject)> OnFinalizeBeforeEject;
  std::function<void(TQMDevice&, int kind)> OnWarning;
  // The daemon could not write the drive's volume back: what was written since its last commit
  // is lost (the daemon's account of it).
  std::function<void(TQMDevice&, const std::string& what)> OnDataLost;
  // The eject that an eject question ended with did not happen (the medium stays in the drive):
  // why (TQMDevice::EjectError).
  std::function<void(TQMDevice&, const std::string& why)> OnEjectFailed;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnDefragStart;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnDefragFile;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnDefragProgress;
  std::function<void(TQMDevice&, const orv::driver::NotifyMessage&)> OnDefragEnd;
  // The connection came (true; the drives have been probed again) or went (false; the drive
  // list is empty). Not raised for the first attempt of the constructor.
  std::function<void(bool connected)> OnConnectionChanged;
  // A drive joined the list because a message of it came before the mount table showed it.
  std::function<void(TQMDevice&)> OnDriveListed;
  // Every fetched message, before it is handled (a log, the tests).
  std::function<void(const orv::driver::NotifyMessage&)> OnMessage;

  // How often the listener thread tries again while no daemon answers (default 2000 ms).
  void SetReconnectInterval(std::chrono::milliseconds interval) { FReconnectMs = interval.count(); }

 private:
  class TTransport;
  class TEventThread;
  friend class TEventThread;
  bool Connect();   // listener thread
  bool RegisterRoutine();
  void Dispatch(const orv::driver::FetchMessageRecord& r);
  void HandleFinalizeProgress(TQMDevice& d, uint16_t type);
  void HandleEject(TQMDevice& d, uint32_t bits);
  void HandleDriveIcon(TQMDevice& d, uint32_t value);
  void HandleMediumArrived();
  void Acknowledge(uint8_t driveIndex, uint32_t messageNumber);
  void LostConnection();

  std::string FSocketPath;
  uint32_t FMask;
  // A connection for requests and the handle registered on it.
  struct TRequestLine {
    std::shared_ptr<TTransport> transport;
    uint32_t handle = 0;
  };
  std::shared_ptr<TTransport> OpenTransport(std::string* why);
  // A spare connection for requests that no call uses now (made when none is free, at most a
  // few), or none.
  TRequestLine SpareLine();
  std::shared_ptr<TTransport> Transport() const;
  std::shared_ptr<TTransport> Events() const;
  // A fetch or an acknowledgement: on the messages' connection, with its listener's handle.
  bool SendEvents(uint32_t code, void* record, uint32_t size);
  std::shared_ptr<TTransport> FTransport;   // the requests; guarded by FStateLock
  std::shared_ptr<TTransport> FEvents;      // the messages; guarded by FStateLock
  std::vector<TRequestLine> FSpares;        // guarded by FStateLock
  std::mutex FSpareLock;
  mutable std::mutex FStateLock;
  std::string FLastError;
  std::atomic<bool> FConnected{false};
  std::atomic<uint32_t> FListenerHandle{0};   // the requests' handle
  std::atomic<uint32_t> FEventHandle{0};      // the listener that receives the messages
  std::atomic<uint32_t> FMessageCount{0};
  std::atomic<long long> FReconnectMs{2000};
  TEvent FStop{false, false};       // auto-reset: ends the listener thread
  TEvent FSignal{false, false};     // auto-reset: a message waits
  TEvent FRegistered{true, false};  // the registration was sent (whatever its outcome)
  std::unique_ptr<TEventThread> FThread;
  bool FClosed = false;
};

// The drives the daemon serves, each once, keyed by DriveIndex. One list per process.
class TDeviceList {
 public:
  static TDeviceList& Instance();

  TDeviceList();
  ~TDeviceList();
  // Empties the list and asks the daemon for drives C: to Z:; the number added.
  int Probe();
  TQMDevice* Find(uint8_t driveIndex) const;
  TQMDevice* Get(int position) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  // False when listed already; else adds it when the daemon serves it.
  bool AddDrive(uint8_t driveIndex);
  // Removes the drive when the daemon no longer answers for it. Returns false.
  bool CheckDrive(uint8_t driveIndex);
  void Clear();

 private:
  std::vector<std::unique_ptr<TQMDevice>> FItems;
};

// One drive of the daemon.
class TQMDevice {
 public:
  // From the sub-type 1 answer (94 bytes).
  explicit TQMDevice(const orv::driver::QueryDeviceInfoRecord& settingsReply);
  virtual ~TQMDevice();
  TQMDevice(const TQMDevice&) = delete;
  TQMDevice& operator=(const TQMDevice&) = delete;

  uint8_t DriveIndex() const { return FDriveIndex; }
  char DriveLetter() const { return static_cast<char>('A' + FDriveIndex % 26); }
  // Vendor (8), product (16), revision (4): blank-padded.
  const char* Identity() const { return FIdentity; }
  std::string Vendor() const { return std::string(FIdentity, 8); }
  std::string Product() const { return std::string(FIdentity + 8, 16); }
  std::string Revision() const { return std::string(FIdentity + 24, 4); }
  // The first 24 identity characters (vendor and product).
  std::string DeviceName() const { return std::string(FIdentity, 24); }

  // Last answers.
  const orv::qm::TMediumRecord& Medium() const { return FMedium; }
  const orv::qm::TSpeedRecord& Speeds() const { return FSpeeds; }
  // The settings answer (sub-type 1; bits at +28: 0 file system active, 1 autoformat, 2 write
  // with verify, 3 unwritten data).
  const orv::driver::QueryDeviceInfoRecord& SettingsRecord() const { return FSettings; }
  uint16_t SettingsBits() const;
  void SetSettingsBits(uint16_t bits);   // kept until SaveSettings
  // RequestError of the last request (0 when it was done).
  uint8_t LastRequestError() const { return FLastRequestError.load(); }

  // Requests. Each puts DriveIndex at +4 and goes through TFileSysDriver::Send: true when done.
  // QueryInfo uses `record` as it stands (sub-type and refresh set here; its length is the
  // driver's for the sub-type, QueryInfoSize).
  bool QueryInfo(uint16_t subType, bool refresh, orv::driver::QueryDeviceInfoRecord& record);
  bool RefreshMedium(bool refresh);
  bool RefreshSpeeds(bool refresh);
  bool RefreshSettings(bool refresh);
  // SetDeviceInfo of a sub-type with the bits at +28.
  bool SetInfo(uint16_t subType, uint8_t bits);
  bool SaveSettings();   // SetInfo(1, settings bits)
  bool QueryOperation(uint32_t& state, uint32_t& progress);
  bool EraseMedium(bool quick);        // then WaitForOperation
  bool FormatMedium(uint32_t option);  // then WaitForOperation
  // Label: at most 15 bytes (the record keeps a terminating zero).
  bool FormatVolume(const std::string& label, uint16_t volumeClass, uint16_t options, uint16_t udfRevision);
  bool Finalize(bool close, bool first);
  bool Acknowledge(uint32_t messageNumber = 0);
  bool Repair();
  bool CancelOperation();
  bool Defragment();
  bool SetEjectLock(bool on);
  // Polls QueryOperation until the drive's long operation ended; true without error. Bounded by
  // OperationBound. On the main thread the caller's event loop keeps running meanwhile.
  bool WaitForOperation();
  std::string GetVolumeLabel();
  bool IsWriteProtected();

  // The volume: open (the drive is still served), lock (this process holds the drive's
  // operation lock: one disc operation per drive, across processes), release (the medium read
  // again), eject. Each reports its result; the disc-operation threads stop on a failed lock.
  virtual bool OpenVolume();
  virtual bool CloseVolume();
  virtual bool LockVolume(bool lock);
  virtual bool ReleaseVolume();
  virtual bool EjectMedium();
  // Why the last EjectMedium failed ("" after one that succeeded).
  std::string EjectError() const;
  bool VolumeLocked() const;
  // The folder the daemon serves the drive on: its own answer, else, when the daemon answered
  // that the folder is too long for its record, the mount table's line of source
  // "orvqm:<letter>"; "" when it is not mounted or the daemon did not answer.
  std::string MountPoint();
  // Makes the daemon write back what it holds of the mounted volume (a flush of the mount's
  // root); true when done or when the drive is not mounted.
  bool FlushVolume();

  // Format rules of the last medium answer (FormatRules.h); EstimateFormatTime refreshes an
  // invalid speed answer first.
  orv::qm::TChoiceSet DiscTypes(int& defaultType) const;
  orv::qm::TChoiceSet FormatTypes(int discType) const;
  orv::qm::TChoiceSet FileSystems(int discType, int formatType, int& defaultFs) const;
  void FormatPlan(int discType, int formatType, int& erase, int& physical, int& kind) const;
  bool CheckAvailable(int discType, int formatType) const;
  uint32_t EstimateFormatTime(int erase, int physical, bool check, int kind);
  uint32_t EstimateFormat(int discType, int formatType, bool check);
  bool CanFormat() const;
  bool CanFinalize() const;
  const char* MediumName() const;
  const char* VolumeClassName() const;

  // Finalize run (set up by Finalize on a disc-operation thread, read by the client's dispatch on
  // the main thread).
  std::atomic<uint32_t> FinalizeSeen{0};     // bit n: message type n seen
  std::atomic<uint32_t> FinalizeResult{0};   // 0, the request error, or 16 when the wait failed
  // State flags: bit 0 an eject request is being answered, bit 3 finalizing.
  std::atomic<uint32_t> StateFlags{0};
  bool EjectLock() const { return FEjectLock; }
  // The last repair's answer.
  orv::driver::RepairVolumeRecord RepairRecord;

  // Polling of WaitForOperation (default 10000 ms) and its overall bound (default 2 hours).
  std::chrono::milliseconds PollInterval{10000};
  std::chrono::milliseconds OperationBound{std::chrono::hours(2)};

 private:
  template <typename R>
  bool Request(uint32_t code, R& r, std::chrono::milliseconds bound = std::chrono::seconds(30));

  uint8_t FDriveIndex = 0;
  char FIdentity[28] = {};
  uint32_t FKept = 0;
  orv::qm::TMediumRecord FMedium;
  orv::qm::TSpeedRecord FSpeeds;
  orv::driver::QueryDeviceInfoRecord FSettings;
  std::atomic<uint8_t> FLastRequestError{0};
  std::atomic<bool> FEjectLock{false};
  std::unique_ptr<TNamedMutex> FVolumeLock;
  mutable std::mutex FEjectErrorLock;   // set by a disc-operation thread, read on the main thread
  std::string FEjectError;
};

// Polls a drive's long operation on its own thread (TQMDevice::WaitForOperation).
class TWaitOperationThread : public TThread {
 public:
  TWaitOperationThread(TQMDevice& drive, std::chrono::milliseconds interval, std::chrono::milliseconds bound);
  ~TWaitOperationThread() override;
  bool Result() const { return FResult; }

 protected:
  void Execute() override;
  void TerminatedSet() override { FWake.SetEvent(); }

 private:
  TQMDevice& FDrive;
  std::chrono::milliseconds FInterval, FBound;
  std::atomic<bool> FResult{false};
  TEvent FWake{true, false};
};
