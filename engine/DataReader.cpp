#include "engine/DataReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/CDCreator.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/WriteDataThread.h"

namespace {
// Re-check interval of waits whose wake-up can come from outside the engine (a user cancel sets a
// flag of the status display and notifies nobody).
constexpr auto kCancelRecheck = std::chrono::milliseconds(100);
}  // namespace

TDataReader::TDataReader(TCDCreator* creator, bool verifyRound)
    : FCreator(creator), FTrackList(creator->TrackList), FVerifyRound(verifyRound), FRound(verifyRound ? 1 : 0) {
  const auto globals = orv::engine::EngineGlobalSettings();
  FBufferCount = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(std::max(globals.WriteBuffers, 2)),
                            creator->RingBytes / WriteBufferSize));
  if (creator->BufferRing && FBufferCount >= 2) {
    FBuffers = creator->BufferRing;
    std::memset(FBuffers, 0, static_cast<std::size_t>(FBufferCount) * WriteBufferSize);
    for (int i = 0; i < FBufferCount; ++i) new (FBuffers + i * WriteBufferSize) TWriteBuffer();
  } else {
    FBufferCount = 0;
  }
  FReleasedBy.assign(static_cast<std::size_t>(FBufferCount), 0);
  FSectorsPerBuffer = std::clamp(creator->SectorsPerBuffer.load(), 1, WriteBufferMaxSectors);
  Start();
}

TDataReader::~TDataReader() {
  Terminate();
  WaitFor(INFINITE);
}

TWriteBuffer* TDataReader::Buffer(int index) {
  return reinterpret_cast<TWriteBuffer*>(FBuffers + static_cast<std::size_t>(index) * WriteBufferSize);
}

void TDataReader::Wake() {
  std::lock_guard<std::mutex> l(FLock);
  FReaderWake.notify_all();
  FWritersWake.notify_all();
}

void TDataReader::WakeWriters() {
  if (FWritersWaiting > 0) FWritersWake.notify_all();
}

void TDataReader::BufferFreed() {
  if (FReaderWaits && ++FFreedWhileWaiting >= FReaderWakeAfter) {
    FReaderWaits = false;   // one wake-up is enough
    FReaderWake.notify_one();
  }
}

bool TDataReader::IsCancelled() { return FCreator->Display && FCreator->Display->IsCancelled(); }

void TDataReader::StopForWriterFailure() {
  FStoppedByFailure = true;
  Terminate();  // wakes every waiter through TerminatedSet
}

bool TDataReader::Stopping() {
  // Called with FLock held or not: only atomics are read.
  return Terminated() || FCreator->Stop.load();
}

void TDataReader::RegisterWriter(TWriteDataThread* writer) {
  std::lock_guard<std::mutex> l(FLock);
  if (std::find(FWriters.begin(), FWriters.end(), writer) == FWriters.end()) FWriters.push_back(writer);
  FRegistered |= WriterBit(writer);
  FHadWriters = true;
}

void TDataReader::UnregisterWriter(TWriteDataThread* writer) {
  std::lock_guard<std::mutex> l(FLock);
  auto it = std::find(FWriters.begin(), FWriters.end(), writer);
  if (it == FWriters.end()) return;
  FWriters.erase(it);
  FRegistered &= ~WriterBit(writer);
  // A buffer the writer still holds counts as released by it.
  for (auto& r : FTrackRequests) {
    if (r->Writer != writer || r->Held < 0) continue;
    TWriteBuffer* b = Buffer(r->Held);
    --b->Holders;
    ++b->Done;
    FReleasedBy[static_cast<std::size_t>(r->Held)] |= WriterBit(writer);
    r->Held = -1;
  }
  // Buffers the others are done with are free now that one writer fewer must release them.
  FreeReleasedBuffers();
  FReaderWake.notify_all();
  FWritersWake.notify_all();
}

std::uint64_t TDataReader::WriterBit(TWriteDataThread* writer) {
  return std::uint64_t(1) << (static_cast<unsigned>(writer->Index) % 64u);
}

bool TDataReader::AllReleased(int index) const {
  const TWriteBuffer* b = reinterpret_cast<const TWriteBuffer*>(
      FBuffers + static_cast<std::size_t>(index) * WriteBufferSize);
  // A read error stays in the ring: every writer must meet it.
  return b->State != bsFree && b->State != bsFree2 && b->State != bsReadError && b->Holders <= 0 &&
         FReleasedBy[static_cast<std::size_t>(index)] != 0 &&
         (FReleasedBy[static_cast<std::size_t>(index)] & FRegistered) == FRegistered;
}

void TDataReader::FreeReleasedBuffers() {
  for (int i = 0; i < FBufferCount; ++i)
    if (AllReleased(i)) Buffer(i)->State = bsFree;
}

int TDataReader::WriterCount() {
  std::lock_guard<std::mutex> l(FLock);
  return static_cast<int>(FWriters.size());
}

int TDataReader::AddTrackRequest(TCreateCDTrack* track, TWriteDataThread* writer) {
  std::lock_guard<std::mutex> l(FLock);
  auto r = std::make_unique<TTrackRequest>();
  r->Track = track;
  r->Writer = writer;
  FTrackRequests.push_back(std::move(r));
  return static_cast<int>(FTrackRequests.size()) - 1;
}

TWriteBuffer* TDataReader::TakeBuffer(int request, bool* readError) {
  *readError = false;
  std::unique_lock<std::mutex> l(FLock);
  if (request < 0 || request >= static_cast<int>(FTrackRequests.size()) || FBufferCount == 0)
    return nullptr;
  TTrackRequest& r = *FTrackRequests[request];
  for (;;) {
    const int start = r.LastBuffer < 0 ? 0 : (r.LastBuffer + 1) % FBufferCount;
    for (int k = 0; k < FBufferCount; ++k) {
      const int i = (start + k) % FBufferCount;
      TWriteBuffer* b = Buffer(i);
      if (b->State != bsFree && b->State != bsFree2 && b->Track == r.Track &&
          b->Position == r.Taken && b->Round == FRound) {
        r.Taken += b->SectorCount;
        r.LastBuffer = i;
        r.Held = i;
        ++b->Holders;
        *readError = b->State == bsReadError;
        return b;
      }
    }
    if (FEnded || Stopping() || IsCancelled()) return nullptr;
    ++FWritersWaiting;
    FWritersWake.wait_for(l, kCancelRecheck);
    --FWritersWaiting;
  }
}

void TDataReader::ReleaseBuffer(int request) {
  std::lock_guard<std::mutex> l(FLock);
  if (request < 0 || request >= static_cast<int>(FTrackRequests.size())) return;
  TTrackRequest& r = *FTrackRequests[request];
  if (r.Held < 0) return;
  const int index = r.Held;
  TWriteBuffer* b = Buffer(index);
  r.Held = -1;
  --b->Holders;
  ++b->Done;
  if (r.Writer) FReleasedBy[static_cast<std::size_t>(index)] |= WriterBit(r.Writer);
  if (AllReleased(index)) {
    b->State = bsFree;
    BufferFreed();
  }
}

bool TDataReader::BeginPrepare(TWriteBuffer* buffer) {
  std::unique_lock<std::mutex> l(FLock);
  // The writer preparing it works without waiting on anything: this wait ends when it is done.
  if (buffer->State == bsPreparing) {
    ++FWritersWaiting;
    FWritersWake.wait(l, [&] { return buffer->State != bsPreparing; });
    --FWritersWaiting;
  }
  if (buffer->State != bsFilled) return false;
  buffer->State = bsPreparing;
  return true;
}

void TDataReader::EndPrepare(TWriteBuffer* buffer, bool swapped) {
  std::lock_guard<std::mutex> l(FLock);
  buffer->Swapped = swapped ? 1 : 0;
  buffer->State = bsReady;
  WakeWriters();
}

int TDataReader::FreeBufferCount() {
  std::lock_guard<std::mutex> l(FLock);
  if (FBufferCount == 0) return 0;
  int n = 0;
  for (int i = 0; i < FBufferCount; ++i)
    if (Buffer(i)->State == bsFree) ++n;
  return n;
}

bool TDataReader::WaitForData(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FLock);
  ++FWritersWaiting;
  const bool ready = FWritersWake.wait_for(l, std::chrono::milliseconds(timeoutMs),
                                           [&] { return FDataReady || FEnded; });
  --FWritersWaiting;
  return ready;
}

void TDataReader::RestartForVerify() {
  std::lock_guard<std::mutex> l(FLock);
  ++FRound;
  FVerifyRound = true;
  FRestart = true;
  FDataReady = false;
  FReaderWake.notify_all();
}

bool TDataReader::HasErrorMessage() {
  std::lock_guard<std::mutex> l(FLock);
  return FHasErrorMessage;
}

std::string TDataReader::ErrorMessage() {
  std::lock_guard<std::mutex> l(FLock);
  return FErrorMessage;
}

void TDataReader::SignalDataReady() {
  // FLock held by the caller. Only the first signal wakes anyone: waiters for data are woken by
  // the buffers themselves.
  if (FDataReady) return;
  FDataReady = true;
  WakeWriters();
}

int TDataReader::FindFreeBuffer(std::unique_lock<std::mutex>& l, int from) {
  // Buffers 0 .. count-2 are filled; the last buffer of the block is left alone.
  const int usable = FBufferCount - 1;
  for (;;) {
    for (int k = 0; k < usable; ++k) {
      const int i = (from + k) % usable;
      TWriteBuffer* b = Buffer(i);
      if ((b->State == bsFree || b->State == bsFree2) && b->Holders <= 0) return i;
    }
    // The ring is full: the first fill is done.
    SignalDataReady();
    if (Stopping() || IsCancelled() || (FWriters.empty() && FHadWriters)) return -1;
    // Woken once a quarter of the ring is free again (or by a stop, a writer leaving, the
    // re-check): the next buffers are then filled in one go.
    FReaderWaits = true;
    FFreedWhileWaiting = 0;
    FReaderWakeAfter = std::max(1, usable / 4);
    FReaderWake.wait_for(l, kCancelRecheck);
    FReaderWaits = false;
  }
}

void TDataReader::Execute() {
  const int trackCount = FTrackList ? FTrackList->Count() : 0;
  int next = 0;                       // buffer to fill next
  TCreateCDTrack* track = nullptr;
  int part = tpPregap;
  std::int32_t partLength = 0, partBase = 0, partRead = 0;
  bool verifyRound;
  {
    std::lock_guard<std::mutex> l(FLock);
    verifyRound = FVerifyRound;
  }

  // The length of a part of a track, and the part after it (-1: the track is done).
  auto partLengthOf = [](TCreateCDTrack* t, int p) -> std::int32_t {
    switch (p) {
      case tpPregap: return t->HasPregapData ? std::max(t->Pregap, 0) : 0;
      case tpData: return std::max(t->Length, 0);
      default: return t->HasPostgapData ? std::max(t->Postgap, 0) : 0;
    }
  };
  auto partExists = [](TCreateCDTrack* t, int p) {
    return p == tpData || (p == tpPregap && t->HasPregapData) || (p == tpPostgap && t->HasPostgapData);
  };

  try {
    while (!Stopping()) {
      if (!track) {
        int i = FTrackIndex.load() + 1;
        while (i < trackCount) {
          TCreateCDTrack* t = FTrackList->GetTrack(i);
          // The verification compares no audio track: passing over them keeps the ring from
          // filling with buffers nobody takes.
          if (t && !t->Skip && !(verifyRound && orv::engine::IsAudioMode(t->SectorMode))) break;
          ++i;
        }
        if (i >= trackCount) {
          std::unique_lock<std::mutex> l(FLock);
          FTrackIndex = 99;
          SignalDataReady();
          while (!FRestart && !Stopping()) FReaderWake.wait_for(l, kCancelRecheck);
          if (!FRestart) break;
          FRestart = false;
          verifyRound = FVerifyRound;
          FTrackIndex = -1;
          next = 0;
          continue;
        }
        FTrackIndex = i;
        track = FTrackList->GetTrack(i);
        part = tpPregap;
        while (!partExists(track, part)) ++part;
        partBase = 0;
        partRead = 0;
        partLength = partLengthOf(track, part);
        track->BeginPart(part);
      }

      if (partRead < partLength) {
        int index;
        {
          std::unique_lock<std::mutex> l(FLock);
          index = FindFreeBuffer(l, next);
        }
        if (index < 0) {
          // Stopped, cancelled, or no writer left: the current track is dropped.
          track->EndPart();
          track = nullptr;
          break;
        }
        TWriteBuffer* b = Buffer(index);
        const std::int32_t count = std::min(FSectorsPerBuffer, partLength - partRead);
        const std::int32_t size = track->SectorSize;
        std::int32_t got = 0;
        bool failed = false;
        std::string message;
        if (size <= 0 || size > MaxSectorSize) {
          failed = true;
        } else {
          try {
            got = track->ReadSectors(b->Data(), count, size, b->InfoArea(), SectorInfoStep);
            if (got <= 0 || got > count) failed = true;
          } catch (const std::exception& e) {
            failed = true;
            message = e.what();
          } catch (...) {
            failed = true;
          }
        }
        {
          std::lock_guard<std::mutex> l(FLock);
          b->Holders = 0;
          b->Done = 0;
          FReleasedBy[static_cast<std::size_t>(index)] = 0;
          b->Position = partBase + partRead;
          b->Track = track;
          b->Part = static_cast<std::uint8_t>(part);
          b->SectorCount = failed ? count : got;
          b->Round = FRound;
          b->Swapped = 0;
          if (failed) {
            if (!message.empty()) {
              FErrorMessage = message;
              FHasErrorMessage = true;
            }
            b->State = bsReadError;
          } else {
            b->State = bsFilled;
          }
          WakeWriters();
        }
        next = (index + 1) % std::max(FBufferCount - 1, 1);
        if (failed) {
          // The part counts as complete: the source ends it (and whatever it reads with), then
          // the writers meet the failed buffer and end; the reader waits for the teardown.
          try {
            track->EndPart();
          } catch (...) {
          }
          track = nullptr;
          std::unique_lock<std::mutex> l(FLock);
          SignalDataReady();
          while (!Stopping()) FReaderWake.wait_for(l, kCancelRecheck);
          break;
        }
        partRead += got;
        FSectorsRead += got;
      }

      if (partRead >= partLength || IsCancelled()) {
        track->EndPart();
        if (IsCancelled()) {
          track = nullptr;
          break;
        }
        int nextPart = part + 1;
        while (nextPart <= tpPostgap && !partExists(track, nextPart)) ++nextPart;
        if (nextPart > tpPostgap) {
          track = nullptr;
        } else {
          partBase += partLength;
          part = nextPart;
          partRead = 0;
          partLength = partLengthOf(track, part);
          track->BeginPart(part);
        }
      }
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> l(FLock);
    if (!FHasErrorMessage && e.what()[0]) {
      FErrorMessage = e.what();
      FHasErrorMessage = true;
    }
  } catch (...) {
  }
  std::lock_guard<std::mutex> l(FLock);
  FEnded = true;
  FDataReady = true;
  FReaderWake.notify_all();
  FWritersWake.notify_all();
}
