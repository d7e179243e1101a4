// TWriteDataThread: writes one recorder of a job. The disc creator makes one per recorder and
// drives them through the phase barriers; each writer checks and reserves its medium, sends its
// own cue sheet per session, writes every track from the shared ring of write buffers, closes the
// session or disc, releases the drive and, when asked, verifies what it wrote.
//
// Each writer keeps its own effective write speed, track numbers and start addresses: recorders of
// one job may offer different speeds and hold different discs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/MediumCheck.h"
#include "engine/StatusDisplay.h"
#include "engine/WritingError.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/Thread.h"

class TCDCreator;
class TDataReader;
struct TWriteBuffer;

class TWriteDataThread : public TThread {
 public:
  // Created suspended (Start runs it).
  TWriteDataThread(TCDCreator* creator, int index, bool singleRecorder, bool testWrite,
                   ICDRDevice* device);
  ~TWriteDataThread() override;

  const int Index;
  TDiscInfo DiscInfoBuffer{};
  const bool SingleRecorder;
  std::atomic<bool> Failed{false};
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> VerifyFailed{false};
  std::atomic<bool> Completed{false};   // every session written and the drive released
  std::atomic<bool> Verified{false};    // the verification ran to its end
  // Set before the thread ends, read by the creator after it ended: the text of its failure, and
  // whether it stopped because another recorder's writing error ended the data for all.
  std::string FailureText;
  // Why the last look for a medium found none to write (no disc, tray open, a disc neither blank
  // nor open, too little room): the failure said in place of the engine's "unusable".
  std::string MediumProblem;
  std::atomic<bool> StoppedByOther{false};
  // The medium was refused because it cannot take the job's tracks at all (a DVD for CD tracks).
  std::atomic<bool> MediumUnfit{false};
  // What this pass put on the disc, by the disc's track numbers (0: none): the first and the last
  // track written whole, and the track being written (begun, not finished) when the writer ended.
  std::atomic<std::int32_t> FirstTrackWhole{0}, LastTrackWhole{0}, TrackBegun{0};
  // Sectors the verification could not read back (a verification failure of its own).
  std::atomic<std::int32_t> UnreadSectors{0};
  TRecorderInfo RecorderInfo{};
  TCDCreator* const Creator;
  ComPtr<ICDRDevice> Device;
  const bool TestWrite;
  TCueSheet CueSheet{};
  std::int32_t Address = -150;
  TStatusDisplay* const Display;
  std::atomic<TDataReader*> Reader{nullptr};
  std::int32_t Session = 1;
  std::int32_t StartAddress = 0;
  std::int32_t NextTrackNumber = 1;
  std::int32_t EntryCount = 0;

  // Progress and status, read by the creator (progress under ProgressLock, status under
  // StatusLock).
  bool FirstReport = true;
  std::atomic<std::int32_t> Total{0}, TotalPosition{0}, TrackTotal{0}, TrackPosition{0},
      TrackIndex{-1};
  int StatusKind = -1;
  std::int32_t StatusCode = 0;
  TFormatArgs StatusArgs;
  bool HasStatusArgs = false;
  std::atomic<bool> CancelEnabled{false};
  std::chrono::steady_clock::time_point LastKindTwo{};

  // Barrier bookkeeping (guarded by the creator's phase lock).
  int Arrived = 0;
  bool Ended = false;

  // The speed this writer writes at (after the fallback to the recorder's highest speed).
  std::int32_t WriteSpeed() const { return FWriteSpeed.load(); }
  // The recorder's display name (device information).
  std::string DisplayName();

  // Status to the creator.
  void ReportTotal(std::int32_t n);
  void ReportTrackTotal(std::int32_t n);
  void ReportCancelEnabled(bool enabled);
  void ReportStatus(int kind, std::int32_t code);
  void ReportStatusArgs(int kind, std::int32_t code, const TFormatArgs& args);
  void ReportProgress(std::int32_t trackPosition, std::int32_t totalPosition);

  // The medium check: is the medium in the recorder suitable (Purpose TMediumPurpose)?
  bool WaitForMedium(TCDRequest& request, int purpose);
  // The verification pass of this writer.
  void Verify();
  // Reads a written track back and compares it; true when a difference was found.
  bool VerifyTrack(int index, const orv::hw::TTrackInfo& trackInfo);

  // The cue sheet of the current session (also used by tests).
  void BuildCueSheet();
  // The text dump of the cue sheet (the developer switch appends it to CueSheet.txt).
  std::string CueSheetText() const;

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  void Body();
  void WriteSessions();
  void WriteTrack(int index, int ordinal);
  [[noreturn]] void RaiseDeviceError(std::int32_t code, const TFormatArgs& args, const TSRB* srb);
  void Command(std::int32_t command, std::int32_t* address, std::int32_t errorCode,
               const TFormatArgs& args);
  void LockDrive();
  void ReleaseDrive();
  void ChooseSpeed();
  bool Sleep(std::uint32_t ms);   // false when cancelled or stopped meanwhile
  bool StopRequested();
  void CheckCancel();
  bool SkipProgressLine(int kind);
  // Why TakeBuffer gave no buffer, raised: a user abort, a stop (also the reader stopped by another
  // recorder's writing error: silent), or a data-reading error at `position`.
  [[noreturn]] void RaiseNoBuffer(TDataReader* reader, std::int32_t position);
  // The source failed at this buffer: releases it and raises the reading error.
  [[noreturn]] void RaiseBufferReadError(TDataReader* reader, int request, TWriteBuffer* buffer);
  void ReportFailure(const std::exception& e);
  std::int32_t TrackNumberOf(int index) const;
  // Sectors of a track's gaps as this writer's disc takes them (OrvHw.h): a DVD has none; a
  // track-at-once CD track gets a pre-gap of at least 150 sectors from the recorder, and a data
  // track written so ends with 2 run-out blocks.
  bool DvdMedium() const;
  // Sectors per write command for a medium kind: 32 for the DVD kinds 3, 4, 6 and 7.
  static std::int32_t SectorsPerBufferFor(std::uint8_t mediumKind);
  orv::engine::TGapsOnDisc GapsOf(const TCreateCDTrack* track) const;
  std::int32_t PregapOnDisc(const TCreateCDTrack* track) const;
  std::int32_t PostgapOnDisc(const TCreateCDTrack* track) const;
  std::int32_t RunOutAfter(const TCreateCDTrack* track) const;
  // `timeout`: how long one write may take (EngineTimings().WriteCompletion).
  void WriteBufferData(const std::uint8_t* data, std::int32_t bytes, bool last,
                       std::uint8_t* info, int ordinal, std::int32_t sectorMode, std::uint32_t timeout);
  struct TPendingWrite;
  // A write that did not complete in time: cancels it and waits (bounded) for its completion.
  // True when it completed; false when the library still holds the request, which is then kept
  // alive for good and the ring marked as still in use, so nothing the library may touch is freed.
  bool CancelPendingWrite(const std::shared_ptr<TPendingWrite>& request);

  std::atomic<std::int32_t> FWriteSpeed{-1};
  std::uint8_t FClosingMethod = 0;          // this medium's closing method
  TProcEntry<TCommandProc> FCommand;
  TProcEntry<TPrepareProc> FPrepare;
  TProcEntry<TWriteProc> FWrite;
  bool FDriveLocked = false;
  std::vector<std::int32_t> FTrackNumbers;   // per track: zero-based number on this disc
  std::vector<std::int32_t> FTrackStarts;    // per track: where this writer began it
  std::vector<std::uint8_t> FSwapBuffer;
  std::int32_t FTracksOnDisc = 0;
  TCueIndexList FNoIndexes{};
};
