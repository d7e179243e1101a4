// Test doubles of the writing engine: a recorder (ICDRDevice) that keeps what it is sent in a
// sparse file, track sources that deliver a reproducible pattern, a track list and a status
// display that records what it is told.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

namespace orv::enginetest {

// The byte a pattern track delivers at `offset` of sector `sector` (counted from the start of its
// pre-gap) of the track with `seed`.
inline std::uint8_t PatternByte(std::uint32_t seed, std::int32_t sector, std::int32_t offset) {
  std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(sector) * 40503u ^
                    static_cast<std::uint32_t>(offset) * 2246822519u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x);
}

// A track source delivering a pattern (or, with a file, the file's bytes).
class TPatternTrack : public TCreateCDTrack {
 public:
  TPatternTrack(std::uint32_t seed, std::int32_t mode, std::int32_t length, std::int32_t session = 1);
  // Reads its sectors from a file instead (sector i at i × SectorSize).
  void UseFile(const std::string& path);

  std::int32_t FailAt = -1;            // ReadSectors fails reaching this position
  // The address its first data sector is meant for: the headers its sectors carry name it, as an
  // image made for that place of the disc does (a recorder writes given headers as they are).
  std::int32_t DataAddress = 0;
  std::atomic<std::int64_t> SectorsRead{0};
  std::atomic<std::int32_t> LargestRead{0};   // most sectors one ReadSectors call asked for
  std::uint32_t Seed;

  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override { FPosition = 0; }
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                           std::uint8_t* infoArea, std::int32_t infoStep) override;
  void EndPart() override { ++PartsEnded; }
  std::atomic<int> PartsBegun{0}, PartsEnded{0};

  // The bytes of sector `position` (from the pre-gap start).
  std::vector<std::uint8_t> Sector(std::int32_t position) const;
  // The pattern bytes of one sector (a whole encoded sector for raw Mode 1).
  void FillSector(std::uint8_t* sector, std::int32_t size, std::int32_t position) const;

 private:
  std::int32_t FPosition = 0;   // position from the pre-gap start
  int FFile = -1;
};

class TTestTrackList : public TCreateTrackList {
 public:
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
};

// A status display for tests: keeps every text (with its kind and device) and can cancel.
class TTestDisplay : public TStatusDisplay {
 public:
  struct Line {
    int kind;
    int flags;
    int device;
    std::int32_t code;
    QString text;
  };
  // Cancels once the job's progress passes this many sectors (-1: never).
  std::atomic<std::int32_t> CancelAtProgress{-1};

  std::vector<Line> Lines();
  std::vector<std::string> Exceptions();
  bool HasText(const QString& text);
  bool HasCode(std::int32_t code, int device = -99);

  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                        std::int32_t code) override;
  void SetText(int kind, int flags, const QString& text) override;
  void ShowException(const std::exception& e) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  int MessageBox(const QString&, const QString&, unsigned) override { return 1; }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

 private:
  void Add(int kind, int flags, int device, std::int32_t code, const QString& text);
  std::mutex FLock;
  std::vector<Line> FLines;
  std::vector<std::string> FExceptions;
};

// One recorded track of the fake disc.
struct TFakeTrack {
  int Number = 0;
  int Session = 0;
  std::int32_t Start = 0;     // LBA of index 1
  std::int32_t Length = 0;
  std::int32_t Pregap = 0;
  std::uint8_t Mode = 0;      // sector mode
};

// A recorder double. Sectors are kept in a sparse file, each LBA in a 2,448-byte slot.
class TFakeRecorder : public TComObject<ICDRDevice> {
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
  // Called before each write (test hooks: slow down, cancel ...).
  std::function<void(std::int32_t lba)> OnWrite;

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
  std::int32_t LoadMedium() override { return HW_OK; }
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
};

}  // namespace orv::enginetest
