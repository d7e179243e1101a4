// TDataReader: the one thread that reads a job's tracks once and puts their sectors into the ring
// of write buffers that every recorder's writer thread consumes.
//
// The ring is one block of 79,680-byte buffers owned by the writing job. Each buffer starts with
// a head (TWriteBuffer), then an information area of 1,312 bytes handed to the track source and
// the hardware library's sector procedures, then room for 32 sectors of the largest size (2,448
// bytes). A buffer is filled again only when every registered writer has released it, so the
// slowest recorder paces the reader and, through the full ring, the others.
//
// Every buffer field is guarded by the reader's lock. The reader and the writers wait on condition
// variables of their own, and each side wakes the other only when it waits: a wake-up costs more
// than the work of a buffer on a virtual machine. The reader, once the ring is full, sleeps until a
// quarter of the ring is free again (or the end, Stop, a writer leaving), so it is woken once per
// batch instead of once per buffer; a writer waiting for data is woken by the first buffer filled.
// Waits also wake on Stop, the reader's end and (bounded re-checks) a user cancel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "platform/vcl/Thread.h"

class TCDCreator;
class TWriteDataThread;

constexpr std::size_t WriteBufferSize = 79680;
constexpr std::size_t WriteBufferHeadSize = 32;
constexpr std::size_t WriteBufferInfoSize = 1312;
constexpr std::size_t WriteBufferDataSize = 78336;   // 32 sectors of 2,448 bytes
constexpr std::int32_t WriteBufferMaxSectors = 32;
constexpr std::int32_t SectorInfoStep = 31;          // information-area step passed with sectors
static_assert(WriteBufferHeadSize + WriteBufferInfoSize + WriteBufferDataSize == WriteBufferSize);

// Buffer states.
enum TBufferState : std::uint8_t {
  bsFree = 0,        // may be filled
  bsFilled = 1,      // filled by the reader, not yet prepared for writing
  bsPreparing = 2,   // a writer prepares it (the others wait)
  bsReady = 3,       // prepared: ready to write
  bsFree2 = 4,       // free as well
  bsReadError = 5,   // the source failed here
};

// The head of one buffer of the ring.
struct TWriteBuffer {
  std::uint8_t State = bsFree;
  std::uint8_t Part = 0;            // TTrackPart
  std::uint8_t Swapped = 0;         // audio samples were swapped when it was prepared
  std::uint8_t Reserved = 0;
  std::int32_t Holders = 0;         // writers holding it now
  std::int32_t Done = 0;            // writers that released it
  std::int32_t Position = 0;        // first sector's position in the track, from its pre-gap start
  TCreateCDTrack* Track = nullptr;
  std::int32_t SectorCount = 0;
  std::int32_t Round = 0;           // reading round (0 writing, 1.. verification)

  std::uint8_t* InfoArea() { return reinterpret_cast<std::uint8_t*>(this) + WriteBufferHeadSize; }
  std::uint8_t* Data() { return InfoArea() + WriteBufferInfoSize; }
};
static_assert(sizeof(TWriteBuffer) <= WriteBufferHeadSize);

// A writer's request for the buffers of one track.
struct TTrackRequest {
  TCreateCDTrack* Track = nullptr;
  std::int32_t Taken = 0;           // sectors taken so far
  int LastBuffer = -1;              // buffer taken last, -1 at first
  int Held = -1;                    // buffer taken and not yet released
  TWriteDataThread* Writer = nullptr;
};

class TDataReader : public TThread {
 public:
  // Takes the ring of the creator (BufferRing, RingBytes), zero-fills it and starts at once: with
  // the writing round, or straight with a verification round.
  explicit TDataReader(TCDCreator* creator, bool verifyRound = false);
  ~TDataReader() override;

  void RegisterWriter(TWriteDataThread* writer);
  void UnregisterWriter(TWriteDataThread* writer);
  int WriterCount();

  // Appends a request for the track's buffers; returns its index.
  int AddTrackRequest(TCreateCDTrack* track, TWriteDataThread* writer);
  // The next buffer of the request's track (in order), held by the caller; null when it will
  // never come: the reader ended or stopped, the job stops, or the user cancelled. *readError
  // tells whether the source failed at this buffer.
  TWriteBuffer* TakeBuffer(int request, bool* readError);
  // The caller is done with the request's last buffer.
  void ReleaseBuffer(int request);
  // Preparation handshake: true when the caller must prepare the buffer now (it was filled and
  // nobody prepares it); false when it is ready (prepared by someone) or a read error. Waits while
  // another writer prepares it.
  bool BeginPrepare(TWriteBuffer* buffer);
  void EndPrepare(TWriteBuffer* buffer, bool swapped);
  // Buffers with state 0 (all of them when there is no ring).
  int FreeBufferCount();
  // Waits until the first fill is done (ring full, end of data, an error or the reader's end),
  // at most `timeoutMs`; true when it is.
  bool WaitForData(std::uint32_t timeoutMs);
  // Reads the tracks once more from the first, for a verification pass; tracks the verification
  // does not compare (audio) are passed over.
  void RestartForVerify();
  // Wakes every waiter (stop, cancel).
  void Wake();
  // A recorder's writing error stops the reading for every recorder of the job: the buffers
  // already in the ring are still handed out, then TakeBuffer answers null.
  void StopForWriterFailure();
  bool StoppedByWriterFailure() const { return FStoppedByFailure.load(); }

  int BufferCount() const { return FBufferCount; }
  TWriteBuffer* Buffer(int index);
  bool HasErrorMessage();
  std::string ErrorMessage();
  // Sectors the reader has read from the sources (each sector once, whatever the recorders).
  std::int64_t SectorsRead() const { return FSectorsRead.load(); }
  int TrackIndex() const { return FTrackIndex.load(); }

 protected:
  void Execute() override;
  void TerminatedSet() override { Wake(); }

 private:
  bool Stopping();
  bool IsCancelled();
  int FindFreeBuffer(std::unique_lock<std::mutex>& l, int from);
  void SignalDataReady();
  void FreeReleasedBuffers();
  bool AllReleased(int index) const;
  static std::uint64_t WriterBit(TWriteDataThread* writer);

  TCDCreator* FCreator;
  TCreateTrackList* FTrackList;
  std::atomic<bool> FStoppedByFailure{false};
  std::uint8_t* FBuffers = nullptr;
  int FBufferCount = 0;
  std::int32_t FSectorsPerBuffer = 26;

  // Wakes the reader when it waits for free buffers and enough were freed. FLock held.
  void BufferFreed();
  void WakeWriters();   // FLock held: wakes the writers and WaitForData if any wait

  std::mutex FLock;
  std::condition_variable FReaderWake;    // the reader waits here (free buffers, restart, stop)
  std::condition_variable FWritersWake;   // writers (data, preparation) and WaitForData wait here
  int FWritersWaiting = 0;                // threads waiting on FWritersWake
  bool FReaderWaits = false;              // the reader waits for free buffers
  int FFreedWhileWaiting = 0;             // buffers freed since it began to
  int FReaderWakeAfter = 1;               // how many free buffers wake it
  std::vector<std::unique_ptr<TTrackRequest>> FTrackRequests;
  std::vector<TWriteDataThread*> FWriters;
  // Per buffer, the writers (bit = recorder index) that released it since it was filled: a buffer
  // is free when every writer still registered has released it, however many have left meanwhile.
  std::vector<std::uint64_t> FReleasedBy;
  std::uint64_t FRegistered = 0;
  bool FDataReady = false;
  bool FEnded = false;
  bool FHadWriters = false;
  bool FRestart = false;
  bool FVerifyRound = false;
  int FRound = 0;
  std::string FErrorMessage;
  bool FHasErrorMessage = false;
  std::atomic<int> FTrackIndex{-1};
  std::atomic<std::int64_t> FSectorsRead{0};
};
