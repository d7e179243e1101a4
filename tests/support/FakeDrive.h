// The device fake of the tests, one for all of them:
//  - TFakeDrive: a recorder or reader that answers every call at once with nothing (a zeroed
//    record and 0), its device record (name, read-only) excepted. A test derives from it and
//    overrides the few calls whose answers it is about (a disc's records, a drive that is not
//    ready, a failing call); the device record is in FInfo, what GetDeviceInfo returns in
//    FInfoResult.
//  - TFakeRecorder: the same drive as a recorder that keeps what it is sent (sectors in a sparse
//    file, tracks, sessions, cue sheets) and fails on request where a virtual drive cannot be
//    made to (a write completed late or never, a changed byte read back, a pace): the writing
//    engine's own tests drive it (FakeDrive.cpp, library orv_fakedrive).
//  - TFakeHardwareList: a device or changer list of such drives; the stand-in hardware library
//    (FakeOrvHw.cpp, a libORVHW.so of the tests) hands out such lists.
// Tests that need a drive holding and writing real discs, or one that fails as hardware fails
// (write error at a sector, medium removed, not ready), use the virtual drives and their faults
// (`vdrive fault`) instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TFakeDrive : public TComObject<ICDRDevice> {
 public:
  TFakeDrive(const std::string& name, bool readOnly) {
    std::memset(&FInfo, 0, sizeof(FInfo));
    std::memcpy(FInfo.Name, name.data(), std::min(name.size(), sizeof(FInfo.Name)));
    FInfo.ReadOnly = readOnly ? 1 : 0;
  }
  TDeviceInfo FInfo;
  std::int32_t FInfoResult = 0;
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override {
    *info = FInfo;
    return FInfoResult;
  }
  std::int32_t Lock() override { return 0; }
  std::int32_t Unlock() override { return 0; }
  std::int32_t SetMediaEvents(bool) override { return 0; }
  std::int32_t SetMonitor(bool) override { return 0; }
  std::int32_t IsReady() override { return 0; }
  std::int32_t Reset() override { return 0; }
  std::int32_t Eject() override { return 0; }
  std::int32_t GetLastError(TSenseData*) override { return 0; }
  std::int32_t LoadMedium() override { return 0; }
  std::int32_t QueryInfo(void*) override { return 0; }
  std::int32_t GetCapabilities(TCapabilities*) override { return 0; }
  std::int32_t CorrectGaps(TDiscInfo*, std::int32_t) override { return 0; }
  std::int32_t GetTrackInfo(std::int32_t, orv::hw::TTrackInfo*, std::int32_t) override { return 0; }
  std::int32_t GetDiskInfo(TDiscInfo*, std::int32_t) override { return 0; }
  bool GetTOC(TTOC*) override { return false; }
  std::int32_t ReadCDText(std::int32_t, std::uint8_t*) override { return 0; }
  std::int32_t SetReadMode(const orv::hw::TTrackInfo*, std::int32_t) override { return 0; }
  std::int32_t GetReadProc(TProcEntry<TReadProc>*) override { return 0; }
  bool SetReadSpeed(std::int32_t) override { return false; }
  std::int32_t SetReadRetries(std::int32_t) override { return 0; }
  std::int32_t GetAudioStatus(TAudioStatus*) override { return 0; }
  std::int32_t PlayAudio(std::int32_t, std::int32_t) override { return 0; }
  std::int32_t ExecuteRequest(void*) override { return 0; }
  std::int32_t GetRecorderInfo(TRecorderInfo*) override { return 0; }
  std::int32_t InitWrite(std::int32_t, bool, std::int32_t, TWriteParameters*) override { return 0; }
  std::int32_t RecoverTrack(std::int32_t) override { return 0; }
  std::int32_t CloseSession(std::int32_t, bool) override { return 0; }
  std::int32_t EraseDisc(std::int32_t) override { return 0; }
  std::int32_t SendCueSheet(const TCueSheet*) override { return 0; }
  bool CheckWriteRetry(const TSRB*) override { return false; }
  std::int32_t GetRecorderLastError(const TSenseData*) override { return 0; }
  std::int32_t GetWriteErrorInfo(TWriteErrorInfo*) override { return 0; }
  std::int32_t GetCommandProc(TProcEntry<TCommandProc>*) override { return 0; }
  std::int32_t GetWriteProc2(TProcEntry<TPrepareProc>*) override { return 0; }
  std::int32_t GetWriteProc(TProcEntry<TWriteProc>*) override { return 0; }
};

class TFakeHardwareList : public TComObject<IHardwareList> {
 public:
  std::vector<ComPtr<IUnknown>> Items;
  // More entries counted than Items holds, whose items cannot be taken (E_INVALIDARG).
  std::int32_t Untakeable = 0;
  HRESULT GetItem(std::int32_t index, IUnknown** item) override {
    if (item) *item = nullptr;
    if (index >= static_cast<std::int32_t>(Items.size()) && index < GetCount()) return E_INVALIDARG;
    if (index < 0 || index >= static_cast<std::int32_t>(Items.size())) return E_FAIL;
    *item = Items[index].Get();
    (*item)->AddRef();
    return S_OK;
  }
  std::int32_t GetCount() override { return static_cast<std::int32_t>(Items.size()) + Untakeable; }
};

namespace orv::test {

// One recorded track of the fake disc.
struct TFakeTrack {
  int Number = 0;
  int Session = 0;
  std::int32_t Start = 0;     // LBA of index 1
  std::int32_t Length = 0;
  std::int32_t Pregap = 0;
  std::uint8_t Mode = 0;      // sector mode
};

// The fake drive as a recorder that keeps what it is sent. Sectors are kept in a sparse file,
// each LBA in a 2,448-byte slot.
class TFakeRecorder : public TFakeDrive {
 public:
  struct TOptions {
    std::string Name = "ORV Fake Recorder";
    std::uint32_t Speeds = 0xFF;         // bit n-1: speed n
    bool AddsTAOPregap = true;
    std::uint8_t MediumType = mtCDR;
    std::int32_t Capacity = 359849;
    std::uint32_t SectorModes = 0x3FFFFFF;
    std::uint8_t AudioByteOrder = 0;
    std::optional<std::int32_t> FailWriteAt;     // a write covering this LBA fails (03/0C/00)
    std::optional<std::int32_t> CorruptReadAt;   // reading this LBA gives changed bytes
    std::size_t CorruptReadByte = 5;             // the byte of that sector's data changed
    std::optional<std::int32_t> UnreadableAt;    // a read covering this LBA fails
    // Writes complete on a thread of their own this long after they were issued, or at once when
    // the recorder is sent the cancel command (unless IgnoreCancel); 0: before WriteProc returns.
    std::uint32_t CompleteWritesAfterMs = 0;
    bool IgnoreCancel = false;
    int InitWriteFailures = 0;           // InitWrite fails this often first
    bool Complete = false;               // the disc in it is complete (not writable)
    bool Appendable = false;             // the disc holds one closed session and takes another
    std::uint32_t SectorsPerSecond = 0;  // write pace, 0 = as fast as it goes
    std::uint32_t ElementAddress = 0;    // its drive element in a changer
    // The tray is open with the disc in it: the drive answers "not ready, tray open" (02/3A/02)
    // until it loads the disc; a drive that cannot close its tray (TrayCloses false: slot-in,
    // caddy) stays so.
    bool TrayOpen = false;
    bool TrayCloses = true;
  };

  TFakeRecorder(const std::string& storePath, TOptions options);
  ~TFakeRecorder() override;

  // --- Inspection ---
  std::vector<std::uint8_t> StoredSector(std::int32_t lba, std::int32_t bytes);
  bool Written(std::int32_t lba);
  std::vector<TFakeTrack> Tracks();
  int Sessions();
  std::uint8_t DiscState();
  std::vector<TCueSheetHeader> CueHeaders();
  std::vector<std::vector<TCueSheetEntry>> CueEntries();
  std::int32_t InitSpeed() const { return FInitSpeed.load(); }
  bool InitTest() const { return FInitTest.load(); }
  int LockCount() const { return FLocks.load(); }
  std::int64_t SectorsWritten() const { return FSectorsWritten.load(); }
  // Asynchronous writes issued and not completed yet; cancel commands received.
  int PendingWrites() const { return FPending.load(); }
  int CancelsSeen() const { return FCancels.load(); }
  // How often the disc was looked at (GetDiskInfo).
  int DiskLooks() const { return FDiskLooks.load(); }
  bool TrayIsOpen() const { return FTrayOpen.load(); }
  // Called before each write (test hooks: slow down, cancel ...).
  std::function<void(std::int32_t lba)> OnWrite;
  // Called before each command of the command procedure (wcLeadOut ...), with whether the write
  // is a simulation.
  std::function<void(std::int32_t command, bool testWrite)> OnCommand;

  // --- IBlockDevice ---
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override;
  std::int32_t Lock() override { ++FLocks; return HW_OK; }
  std::int32_t Unlock() override { --FLocks; return HW_OK; }
  std::int32_t SetMediaEvents(bool) override { return HW_OK; }
  std::int32_t SetMonitor(bool) override { return HW_OK; }
  std::int32_t IsReady() override { return 1; }
  std::int32_t Reset() override { return HW_OK; }
  std::int32_t Eject() override { ++FEjects; return HW_OK; }
  std::int32_t GetLastError(TSenseData* sense) override;
  std::int32_t LoadMedium() override;
  std::int32_t QueryInfo(void* request) override;
  std::int32_t GetCapabilities(TCapabilities* caps) override;
  // --- ICDRomDevice ---
  std::int32_t CorrectGaps(TDiscInfo*, std::int32_t) override { return HW_NOT_SUPPORTED; }
  std::int32_t GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info,
                            std::int32_t options) override;
  std::int32_t GetDiskInfo(TDiscInfo* info, std::int32_t options) override;
  bool GetTOC(TTOC*) override { return false; }
  std::int32_t ReadCDText(std::int32_t, std::uint8_t*) override { return HW_NOT_SUPPORTED; }
  std::int32_t SetReadMode(const orv::hw::TTrackInfo* track, std::int32_t mode) override;
  std::int32_t GetReadProc(TProcEntry<TReadProc>* entry) override;
  bool SetReadSpeed(std::int32_t) override { return true; }
  std::int32_t SetReadRetries(std::int32_t) override { return HW_OK; }
  std::int32_t GetAudioStatus(TAudioStatus*) override { return HW_NOT_SUPPORTED; }
  std::int32_t PlayAudio(std::int32_t, std::int32_t) override { return HW_NOT_SUPPORTED; }
  std::int32_t ExecuteRequest(void*) override { return HW_NOT_SUPPORTED; }
  // --- ICDRDevice ---
  std::int32_t GetRecorderInfo(TRecorderInfo* info) override;
  std::int32_t InitWrite(std::int32_t speed, bool testWrite, std::int32_t method,
                         TWriteParameters* params) override;
  std::int32_t RecoverTrack(std::int32_t) override { return HW_NOT_SUPPORTED; }
  std::int32_t CloseSession(std::int32_t, bool) override { return HW_NOT_SUPPORTED; }
  std::int32_t EraseDisc(std::int32_t) override { return HW_NOT_SUPPORTED; }
  std::int32_t SendCueSheet(const TCueSheet* cueSheet) override;
  bool CheckWriteRetry(const TSRB*) override { return false; }
  std::int32_t GetRecorderLastError(const TSenseData*) override { return 0; }
  std::int32_t GetWriteErrorInfo(TWriteErrorInfo*) override { return HW_NOT_SUPPORTED; }
  std::int32_t GetCommandProc(TProcEntry<TCommandProc>* entry) override;
  std::int32_t GetWriteProc2(TProcEntry<TPrepareProc>* entry) override;
  std::int32_t GetWriteProc(TProcEntry<TWriteProc>* entry) override;

 private:
  static std::int32_t CommandProc(void* handle, std::int32_t command, std::int32_t* address);
  static std::int32_t PrepareProc(void* handle, std::int32_t address, std::int32_t mode,
                                  std::uint8_t* data, std::int32_t bytes, bool last,
                                  std::uint8_t* info, std::int32_t step);
  static std::int32_t WriteProc(void* handle, std::int32_t address, std::int32_t mode,
                                const std::uint8_t* data, std::int32_t bytes, TCompletionEvent* event,
                                TSRB* srb, bool last, std::uint8_t* info, std::int32_t step);
  static std::int32_t ReadProc(void* handle, std::int32_t address, std::int32_t count,
                               std::int32_t mode, std::uint8_t* buffer);
  std::int32_t ReadSectorsAt(std::int32_t address, std::int32_t count, std::int32_t mode,
                             std::uint8_t* buffer);

  TOptions FOptions;
  std::string FStorePath;
  int FFile = -1;
  std::mutex FLock;
  std::vector<TFakeTrack> FTracks;
  std::vector<TCueSheetHeader> FCueHeaders;
  std::vector<std::vector<TCueSheetEntry>> FCueEntries;
  std::vector<std::uint8_t> FWritten;      // per LBA + 150: 1 when stored
  int FSessions = 0;
  std::uint8_t FState = dsBlank;
  std::int32_t FNext = 0;                  // next writable LBA
  bool FTest = false;
  std::uint8_t FCurrentMode = 0;
  std::int32_t FCurrentStart = 0;
  std::int32_t FCurrentPregap = 0;
  bool FSessionOpen = false;
  TSenseData FSense{};
  std::int32_t FReadMode = 0;
  std::atomic<std::int32_t> FInitSpeed{0};
  std::atomic<bool> FInitTest{false};
  std::atomic<int> FLocks{0};
  std::atomic<int> FEjects{0};
  std::atomic<std::int64_t> FSectorsWritten{0};
  int FInitFailures;
  // Asynchronous completion: the threads, and the cancel they watch (guarded by FAsyncLock).
  std::mutex FAsyncLock;
  std::condition_variable FAsyncWake;
  bool FCancelAsync = false;
  bool FClosing = false;
  std::vector<std::thread> FCompleters;
  std::atomic<int> FPending{0}, FCancels{0}, FDiskLooks{0};
  std::atomic<bool> FTrayOpen{false};
};

}  // namespace orv::test
