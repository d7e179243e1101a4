// TCDCreator: the writing engine of one job. It prepares the tracks against the first recorder,
// moves media between changer slots and drives, and runs writing passes: one TWriteDataThread
// per recorder fed by one TDataReader through the shared ring of write buffers, meeting at three
// phase barriers (medium check and start of writing, writing, verification). It folds the
// recorders' progress and status into the one status display.
//
// The phase barriers are generation-counted: a writer arriving at barrier n waits until the
// creator has released generation n (or the job stops), so no writer can miss a release however
// slowly it runs; the creator waits until every writer still running has arrived or ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "engine/CreateTrackList.h"
#include "engine/CreationSettings.h"
#include "engine/MediumCheck.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/SyncObjs.h"

class TWriteDataThread;
class TDataReader;

namespace orv::engine {
// Memory a recorder may still use after the engine gave its request up (its request block and
// event, the data it writes from, the ring): kept, reachable, for the rest of the process.
void KeepForGood(std::shared_ptr<void> block);
// The ring a write used, kept for the next write of the process (see TakeRing).
void GiveRing(std::unique_ptr<std::uint8_t[]> ring, std::size_t bytes);
// A ring of `bytes` for a write: the last write's when it had that size, else a new one, left
// uninitialised (the data reader zero-fills whichever ring it is given). Memory touched for the
// first time costs a page fault per page, which on some virtual machines takes several
// milliseconds per megabyte, and a ring is megabytes.
std::unique_ptr<std::uint8_t[]> TakeRing(std::size_t bytes);
}  // namespace orv::engine

// Results of CreateDisc.
enum TCreateResult : int { crOk = 0, crVerifyFailed = 1, crError = 2, crCancelled = 3 };
// Results of one recorder (RecorderResults, SlotResults).
enum TRecorderResult : std::int32_t {
  rrNone = 0, rrWritten = 1, rrVerified = 2, rrVerifyFailed = 3, rrFailed = 4,
};

// What a refused medium request lacked: no readable disc, room, a writable state, or a closed
// tray (the drive could not close it).
enum TMediumRefusal : std::int32_t { mrNone = 0, mrNoDisc = 1, mrTooSmall = 2, mrNotWritable = 3,
                                     mrTrayOpen = 4 };

// OnMediumRequest(Sender, Request, Purpose, var Accept).
using TMediumRequestEvent =
    std::function<void(TWriteDataThread* sender, TCDRequest& request, int purpose, bool& accept)>;

class TCDCreator {
 public:
  TCDCreator(const TCreationSettings& settings, TStatusDisplay* display, TCreateTrackList* trackList);
  ~TCDCreator();
  TCDCreator(const TCDCreator&) = delete;
  TCDCreator& operator=(const TCDCreator&) = delete;

  // Validates recorder and tracks. Raises EWritingError.
  void Prepare();
  // Changer moves: load media from the source slots into the drives, or unload them back.
  void LoadMedia(bool load);
  // One writing pass; never raises. TCreateResult.
  int CreateDisc(bool simulate);

  // --- Fields (the job fills Recorders, SourceSlots, BufferRing and RingBytes) ----------------
  std::atomic<std::int32_t> DiscsCreated{0};
  std::atomic<bool> Stop{false};
  std::vector<TWriteDataThread*> Writers;          // writers of the current pass
  bool Simulate = false;
  TStatusDisplay* Display;                         // not owned
  TRecorderInfo RecorderInfo{};                    // the first recorder's information
  TCreateTrackList* TrackList;                     // not owned
  TMediumRequestEvent OnMediumRequest;
  bool NeedsReopen = false;
  std::vector<ComPtr<ICDRDevice>> Recorders;
  std::vector<std::uint32_t> SourceSlots;          // changer element addresses
  std::vector<std::int32_t> RecorderResults;
  // Per recorder of the last pass, beside RecorderResults: what became of it, as the job reports
  // it ("written and verified", "failed: <error>", ...).
  std::vector<std::string> RecorderOutcomes;
  // A write the recorder never completed, not even after its cancel, still refers to the ring:
  // the job must not free BufferRing (it is left allocated for the rest of the process).
  std::atomic<bool> RingInUse{false};
  // Why the last medium request the user refused asked for a disc (TMediumRefusal).
  std::atomic<std::int32_t> MediumRefusal{0};
  // The last pass failed on every recorder because no disc in them can take the tracks (a DVD
  // for CD tracks): the job cannot be written on those discs at all.
  std::atomic<bool> EveryMediumUnfit{false};
  std::int32_t MediaMoved = 0;
  std::uint8_t* BufferRing = nullptr;              // owned by the job, zero-filled
  std::size_t RingBytes = 0;                       // its size (WriteBuffers × 79,680)
  TCriticalSection StatusLock, ProgressLock, MediaLock;
  std::atomic<std::int32_t> LeadOverhead{0};
  std::atomic<bool> Verifying{false};
  std::function<int(std::int32_t code)> OnQuestion;
  std::vector<std::int32_t> SlotResults;
  TCreationSettings Settings;                      // own copy
  TDiscInfo DiscInfo{};                            // the first recorder's medium, read by the job
  std::atomic<std::int32_t> SectorsPerBuffer{26};

  // --- Called by the writer threads -------------------------------------------------------
  void UpdateTotals();
  void UpdateProgress();   // under ProgressLock
  // The time remaining last shown and when (UpdateProgress, under ProgressLock).
  std::int64_t ShownRemaining = -1;
  std::chrono::steady_clock::time_point RemainingShownAt{};
  void UpdateStatus();     // under StatusLock
  void UpdateCancelState();
  // Re-opening the tracks before writing track `index` (several writers may call it).
  void ReopenTracksFrom(int index);
  // Sets a track's TrackNumber and StartAddress where others can read them (the writers keep
  // their own copies: recorders of one job may hold different discs).
  void PublishTrackPosition(TCreateCDTrack* track, std::int32_t trackNumber, std::int32_t start);
  // The closing method the writers use; a writer raises it to "close disc" when no further
  // session would fit its medium.
  std::uint8_t ClosingMethod() const { return FClosingMethod.load(); }
  void CloseDiscOnNoRoom() { FClosingMethod.store(cmCloseDisc); }
  // The reader of the current pass (null outside the writing phase).
  TDataReader* Reader() const { return FReader.get(); }

  // Barrier of the writers: arrive at barrier `phase` (1..3) and wait for its release; false
  // when the job stops instead.
  bool ArriveAndWait(TWriteDataThread* writer, int phase);
  // A writer ended (its body left): wakes the creator.
  void WriterEnded(TWriteDataThread* writer);
  // Wakes every writer and the reader (a stop or a cancel).
  void WakeAll();

 private:
  void ReprepareTracks();
  bool FirstTrackReopenable();
  void ReleaseWriters(bool resume);
  // Waits until every running writer arrived at `phase` or ended; false when the pass must end.
  bool WaitForWriters(int phase, int& result);
  void FinishWriters(int& result);
  std::uint32_t FindFreeSlot();
  void EndReader();
  // The reader's round for the verification (a fresh reader when a writing error stopped it).
  void RestartReaderForVerify();
  void LogSettings(bool simulate);
  std::string OutcomeText(TWriteDataThread& writer, std::int32_t result);
  // After a cancelled writing pass: what the writer left on its disc ("; on the disc: tracks 1 to
  // 2 written whole, track 3 cut off (incomplete)").
  std::string LeftOnDiscText(const TWriteDataThread& writer) const;

  std::mutex FPhaseLock;
  std::condition_variable FPhaseChanged;
  int FReleased = 0;                // highest barrier released
  std::unique_ptr<TDataReader> FReader;
  std::vector<std::unique_ptr<TWriteDataThread>> FOwnedWriters;
  std::atomic<std::uint8_t> FClosingMethod{0};
  std::mutex FTrackLock;
};
