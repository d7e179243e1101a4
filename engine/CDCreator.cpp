/*
 * Writes one job's tracks to discs in one or more recorders. Prepare checks the recorder and the
 * tracks, LoadMedia moves discs between changer slots and drives, and CreateDisc runs a writing
 * pass. A pass starts one writer thread per recorder, lets them meet at numbered barriers, and
 * attaches a shared reader once they have passed their first check. FPhaseLock guards the barrier
 * state: the writers report through Arrived and Ended, the creator answers by raising FReleased,
 * and Stop ends the waits early. FinishWriters joins the writers and turns their flags into
 * results before EndReader takes the reader down. While they run, writers call the Update methods,
 * which merge their reports into one display.
 */
#include "engine/CDCreator.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/tools/Tools.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/WriteDataThread.h"
#include "platform/fileio/SparePool.h"

namespace {

// Gives an empty string for a null device or one that does not answer, so an error about a
// recorder can still be raised when the recorder itself is what failed.
QString DeviceName(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return QString();
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}

// Tells a cancel from an error by the exception's type. CreateDisc returns crCancelled for the
// first without showing it, and shows the second.
bool IsUserAbort(const std::exception& e) { return dynamic_cast<const EAbort*>(&e) != nullptr; }

// Longest sleep at a barrier before its condition is tested again. Stop and a writer's termination
// can change without a notification, so a wait that relied on notifications alone could miss them.
constexpr auto kRecheck = std::chrono::milliseconds(100);
}  // namespace

namespace orv::engine {
// The vector lives on the heap and is not destroyed at exit, since a static object's destructor
// would free the blocks while a device may still use them. The shared_ptr<void> keeps the deleter
// of the original type, so blocks of different types can share the list.
void KeepForGood(std::shared_ptr<void> block) {
  static std::mutex lock;
  static auto* kept = new std::vector<std::shared_ptr<void>>();   // never destroyed
  std::lock_guard<std::mutex> l(lock);
  kept->push_back(std::move(block));
}

namespace {
orv::fileio::SparePool& Rings() {
  static auto* rings = new orv::fileio::SparePool(1);   // never destroyed: a write may end at exit
  return *rings;
}
}  // namespace

std::unique_ptr<std::uint8_t[]> TakeRing(std::size_t bytes) { return Rings().Take(bytes); }
void GiveRing(std::unique_ptr<std::uint8_t[]> ring, std::size_t bytes) { Rings().Give(std::move(ring), bytes); }
}  // namespace orv::engine

// The settings are copied, so later changes by the caller do not reach this object, while changes
// made here, such as the write method in CreateDisc, stay for its later passes. The changer
// reference taken here is matched by the Release in the destructor.
TCDCreator::TCDCreator(const TCreationSettings& settings, TStatusDisplay* display,
                       TCreateTrackList* trackList)
    : Display(display), TrackList(trackList), Settings(settings) {
  if (Settings.JukeBox) Settings.JukeBox->AddRef();
  FClosingMethod = Settings.ClosingMethod;
  SectorsPerBuffer = orv::engine::EngineGlobalSettings().WriteSectorCount;
}

// Stop is set before the wake-up so that woken threads find it. Writers go before the reader
// because they hold a plain pointer to it, and the changer reference is given back last.
TCDCreator::~TCDCreator() {
  Stop = true;
  WakeAll();
  FOwnedWriters.clear();
  FReader.reset();
  if (Settings.JukeBox) Settings.JukeBox->Release();
}

// ---------------------------------------------------------------------------------------------
// Preparation

void TCDCreator::Prepare() {
  Display->ShowStatus(skStatus, DWR_STAT_PREPAREWRITING, StatusDeviceNone);
  TrackList->Prepare();
  Display->SetTrackCount(TrackList->Count());

  // One bit per sector mode: a track of mode 2 needs bit 1 << 2 = 4. With a write method outside
  // wmTAO to wmRAW the mask stays 0, so the first track checked below is refused.
  std::uint32_t mask = 0;
  if (!Recorders.empty()) {
    ICDRDevice* first = Recorders.front().Get();
    const auto pause = orv::engine::EngineTimings().RecorderInfoRetry;
    bool ok = false;
    // Up to 20 tries with 19 pauses between them, none after the last. With a pause of 100 ms, a
    // recorder that is slow to answer gets about 1.9 seconds plus the time of the calls
    // themselves.
    for (int i = 0; i < 20 && !ok; ++i) {
      ok = first->GetRecorderInfo(&RecorderInfo) == HW_OK;
      if (!ok && i < 19) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    if (!ok) throw EWritingError(DWR_ERR_INITCDR, {DeviceName(first)});
    if (Settings.WriteMethod >= wmTAO && Settings.WriteMethod <= wmRAW)
      mask = RecorderInfo.Methods[Settings.WriteMethod].SectorModes;
  } else if (Settings.WriteMethod >= wmTAO && Settings.WriteMethod <= wmRAW) {
    mask = 0xFFFFFFFFu;   // no recorder to check against
  }

  // Tracks are prepared before the space check, the mode check and the disc type derivation, which
  // all work on the prepared list.
  for (int i = 0; i < TrackList->Count(); ++i) TrackList->GetTrack(i)->Prepare(Settings.OnTheFly);
  TrackList->CheckSpace();
  for (int i = 0; i < TrackList->Count(); ++i) {
    const int mode = TrackList->GetTrack(i)->SectorMode;
    // The validity test must come first: shifting by a negative number, or by 32 or more, is
    // undefined for a 32-bit value. The message counts tracks from 1.
    if (!orv::engine::IsValidSectorMode(mode) || !(mask & (1u << mode)))
      throw EWritingError(DWR_ERR_SECTORMODE_NOT_SUPPORTED,
                          {std::int32_t(i + 1), QString::fromUtf8(orv::engine::SectorModeName(mode))});
  }
  if (Settings.DiscType == DiscTypeDerive) Settings.DiscType = orv::engine::DeriveDiscType(*TrackList);
}

// ---------------------------------------------------------------------------------------------
// Changer moves

std::uint32_t TCDCreator::FindFreeSlot() {
  // Takes the first slot whose status is anything but full. If all are full the first one is
  // returned, and 0 if the list is empty, so a result does not prove that a free slot was found.
  for (std::uint32_t slot : SourceSlots)
    if (Settings.JukeBox->GetElementStatus(slot) != esFull) return slot;
  return SourceSlots.empty() ? 0 : SourceSlots.front();
}

// Index r walks the recorders and, when loading, MediaMoved walks the source slots; drives that
// are already full use no slot. Example with two empty drives and slots 10 (empty) and 11 (full):
// 10 is dropped, 11 goes to the first drive and MediaMoved becomes 1, which equals the number of
// slots left, so the second recorder is removed from the job.
void TCDCreator::LoadMedia(bool load) {
  IJukeBox* juke = Settings.JukeBox;
  if (!juke || SourceSlots.empty()) return;
  Display->EnableCancel(true);
  Display->ShowStatus(skStatus, DWR_STAT_CHANGINGMEDIA, StatusDeviceNone);
  MediaMoved = 0;
  std::size_t r = 0;
  while (r < Recorders.size()) {
    ICDRDevice* recorder = Recorders[r].Get();
    TDeviceInfo info{};
    recorder->GetDeviceInfo(&info);
    const std::uint32_t drive = info.ElementAddress;
    std::uint32_t source = 0, destination = 0;
    if (load) {
      if (juke->GetElementStatus(drive) == esFull) {
        ++r;
        continue;
      }
      recorder->Unlock();
      // Erasing a slot that holds no disc moves the next one to the same index, so MediaMoved must
      // not advance here. It then counts only discs moved, and still points at the next candidate.
      while (static_cast<std::size_t>(MediaMoved) < SourceSlots.size() &&
             juke->GetElementStatus(SourceSlots[MediaMoved]) != esFull)
        SourceSlots.erase(SourceSlots.begin() + MediaMoved);
      if (static_cast<std::size_t>(MediaMoved) >= SourceSlots.size()) {
        // No medium left for this recorder: it leaves the job.
        Recorders.erase(Recorders.begin() + static_cast<std::ptrdiff_t>(r));
        // r stays as it is, because the erase has moved the next recorder to this position.
        continue;
      }
      source = SourceSlots[MediaMoved];
      destination = drive;
    } else {
      if (juke->GetElementStatus(drive) == esEmpty) {
        ++r;
        continue;
      }
      recorder->Unlock();
      destination = FindFreeSlot();
      // The low 24 bits of the element address serve as the index into SlotResults: 0x01000003
      // gives 3. An index outside the table is not recorded, though a good disc still counts in
      // DiscsCreated. All this happens before the move, so a failed move does not lose the result.
      const std::size_t slotNumber = destination & 0xFFFFFFu;
      const std::int32_t res = r < RecorderResults.size() ? RecorderResults[r] : rrNone;
      if (slotNumber < SlotResults.size()) SlotResults[slotNumber] = res;
      if (res == rrWritten || res == rrVerified) ++DiscsCreated;
      Display->ShowStatusArgs(skStatus2, DWR_STAT_DISCSCREATED, StatusDeviceNone,
                              {DiscsCreated.load()});
      // Loading takes discs only from SourceSlots, so removing the slot keeps a later load from
      // fetching the finished disc again. It also keeps the next recorder in this loop from
      // choosing the same slot.
      SourceSlots.erase(std::remove(SourceSlots.begin(), SourceSlots.end(), destination),
                        SourceSlots.end());
      source = drive;
    }
    // The buffers are zeroed and one byte larger than the length passed, so a name of the full 255
    // bytes still ends in a zero.
    char sourceName[256] = {}, destinationName[256] = {};
    juke->GetElementName(source, sourceName, 255);
    juke->GetElementName(destination, destinationName, 255);
    Display->ShowStatusArgs(skProgress, DWR_STAT_MOVEMEDIA, StatusDeviceNone,
                            {QString::fromUtf8(sourceName), QString::fromUtf8(destinationName)});
    Display->Cancelled = false;
    if (Display->IsCancelled()) Abort();
    if (juke->MoveMedium(source, destination) != HW_OK)
      throw EWritingError(DWR_ERR_MEDIUMCHANGE_FAIL,
                          {QString::fromUtf8(sourceName), QString::fromUtf8(destinationName)});
    if (Display->IsCancelled()) Abort();
    ++MediaMoved;
    ++r;
  }
  Display->EnableCancel(false);
}

// ---------------------------------------------------------------------------------------------
// The writing pass

void TCDCreator::LogSettings(bool simulate) {
  Display->ShowStatus(skCaption, simulate ? DWR_STAT_WRITINGSIMULATED : DWR_STAT_WRITING,
                      StatusDeviceNone);
  Display->AddText(skSettings, QStringLiteral("Write Settings:"));
  Display->AddTextFmt(skSettings, QStringLiteral("Write speed: %d"), {Settings.WriteSpeed});
  QString method;
  switch (Settings.WriteMethod) {
    case wmTAO: method = QStringLiteral("TAO"); break;
    case wmSAO: method = QStringLiteral("SAO"); break;
    case wmDAO: method = QStringLiteral("DAO"); break;
    default: method = FormatText(QStringLiteral("Unkown (%d)"), {Settings.WriteMethod}); break;
  }
  Display->AddTextFmt(skSettings, QStringLiteral("%s : %s"), {QStringLiteral("Write method"), method});
  QString closing;
  switch (Settings.ClosingMethod) {
    case cmCloseDisc: closing = QStringLiteral("Close disc"); break;
    case cmCloseSession: closing = QStringLiteral("Close session"); break;
    default: closing = QStringLiteral("Leave open"); break;
  }
  Display->AddTextFmt(skSettings, QStringLiteral("Closing Method: %s"), {closing});
}

void TCDCreator::ReprepareTracks() {
  const std::int32_t length = TrackList->GetLength(false, 0, 0);
  // The total is one length of the track list when the first track can be reopened, otherwise one
  // length per pass: 1000 sectors with a PassCount of 2 give 2000.
  Display->SetTotal(FirstTrackReopenable() ? length : length * TrackList->PassCount);
  orv::engine::ReprepareTracks(*TrackList, Settings.OnTheFly, NeedsReopen);
}

bool TCDCreator::FirstTrackReopenable() { return orv::engine::FirstTrackReopenable(*TrackList); }

// Takes the same lock as PublishTrackPosition, so a writer cannot change a track's number and
// start address while another is reopening tracks. ReprepareTracks does without it because it runs
// before the pass has created its writers.
void TCDCreator::ReopenTracksFrom(int index) {
  std::lock_guard<std::mutex> l(FTrackLock);
  orv::engine::ReopenTracksFrom(*TrackList, index, Settings.OnTheFly, NeedsReopen);
}

void TCDCreator::PublishTrackPosition(TCreateCDTrack* track, std::int32_t trackNumber,
                                      std::int32_t start) {
  std::lock_guard<std::mutex> l(FTrackLock);
  track->TrackNumber = trackNumber;
  track->StartAddress = start;
}

void TCDCreator::WakeAll() {
  {
    // Notifying under the lock closes the gap between a waiter's test and its sleep, where a
    // notification would be lost. Callers set Stop first and must not hold FPhaseLock, which is
    // not recursive. The reader has waits of its own and is woken separately.
    std::lock_guard<std::mutex> l(FPhaseLock);
    FPhaseChanged.notify_all();
  }
  if (FReader) FReader->Wake();
}

// With resume set, starts the threads of a new pass; otherwise opens the next barrier by raising
// FReleased. The first such call makes it 1 and frees the writers at barrier 1, while one that
// arrives at barrier 2 still waits.
void TCDCreator::ReleaseWriters(bool resume) {
  if (resume) {
    for (TWriteDataThread* w : Writers)
      if (!w->Failed && !w->Terminated()) w->Start();
    return;
  }
  std::lock_guard<std::mutex> l(FPhaseLock);
  ++FReleased;
  FPhaseChanged.notify_all();
}

// The release is tested before Stop, so a writer whose barrier was opened goes on even if a stop
// follows at once. Arrived is set under the lock that WaitForWriters holds while reading it, and
// the notification lets the creator count this writer without waiting for its next re-check.
bool TCDCreator::ArriveAndWait(TWriteDataThread* writer, int phase) {
  std::unique_lock<std::mutex> l(FPhaseLock);
  writer->Arrived = phase;
  FPhaseChanged.notify_all();
  for (;;) {
    if (FReleased >= phase) return true;
    if (Stop || writer->Terminated()) return false;
    // Released by ReleaseWriters or stopped by FinishWriters, both of which notify; the re-check
    // also notices a user cancel while the creator caches data.
    FPhaseChanged.wait_for(l, kRecheck);
  }
}

// A writer has to get here however its body ends. WaitForWriters counts a writer as accounted for
// only once it has arrived or Ended is set, so one that left silently would keep the creator
// waiting.
void TCDCreator::WriterEnded(TWriteDataThread* writer) {
  std::lock_guard<std::mutex> l(FPhaseLock);
  writer->Ended = true;
  FPhaseChanged.notify_all();
}

// Returns true if at least one writer can go on: with three writers, one ended and two at the
// barrier, the pass continues with two. On false, FinishWriters has already run, so Writers is
// empty and result is set. The lock is released before that call because WakeAll takes it again,
// and so do writers on their way out.
bool TCDCreator::WaitForWriters(int phase, int& result) {
  int going = 0;
  {
    std::unique_lock<std::mutex> l(FPhaseLock);
    auto allThere = [&] {
      for (TWriteDataThread* w : Writers)
        if (!w->Ended && w->Arrived < phase) return false;
      return true;
    };
    // Every writer's own waits are bounded (device time-outs, cancel and stop checks), so each one
    // arrives or ends.
    while (!allThere()) FPhaseChanged.wait_for(l, kRecheck);
    // The pass goes on while any writer waits at the barrier. A writer that ended (failed,
    // cancelled or stopped) is out of it whenever it ended, before this wait or during it.
    for (TWriteDataThread* w : Writers)
      if (!w->Ended && !w->Failed && !w->Cancelled) ++going;
  }
  if (going > 0) return true;
  FinishWriters(result);
  return false;
}

// Stops and joins the writers, then reads their flags, which are final by then. Position k in
// Writers matches position k in RecorderResults and RecorderOutcomes. Afterwards both writer lists
// are empty, so callers test Writers before calling this a second time.
void TCDCreator::FinishWriters(int& result) {
  Stop = true;
  WakeAll();
  bool anyFailed = false, anyVerifyFailed = false, anyCancelled = false;
  std::size_t unfit = 0;
  const bool verify = Settings.VerifyAfterWrite && !Simulate;
  for (std::size_t k = 0; k < Writers.size(); ++k) {
    TWriteDataThread* w = Writers[k];
    w->Terminate();
    w->WaitFor(INFINITE);   // its waits are bounded and watch Stop
    std::int32_t res;
    // Order matters: a failure or cancel outweighs Completed, and a disc counts as verified only
    // if the verification ran to its end. A disc written whole whose verification was cut short
    // becomes rrVerifyFailed, not rrWritten.
    if (w->Failed || w->Cancelled) {
      res = rrFailed;
    } else if (!w->Completed) {
      res = rrFailed;   // stopped before it finished writing
    } else if (verify && w->Verified) {
      res = w->VerifyFailed ? rrVerifyFailed : rrVerified;
    } else if (verify) {
      res = rrVerifyFailed;   // verification did not run to its end
    } else {
      res = rrWritten;
    }
    if (k < RecorderResults.size()) RecorderResults[k] = res;
    if (k < RecorderOutcomes.size()) RecorderOutcomes[k] = OutcomeText(*w, res);
    anyFailed = anyFailed || w->Failed;
    if (w->Failed && w->MediumUnfit) ++unfit;
    anyCancelled = anyCancelled || w->Cancelled;
    anyVerifyFailed = anyVerifyFailed || res == rrVerifyFailed;
  }
  EveryMediumUnfit = !Writers.empty() && unfit == Writers.size();
  // The worst outcome decides for the whole pass: one failed recorder gives crError even if the
  // others verified their discs. If none of the three applies, result keeps the value the caller
  // passed in.
  if (anyFailed)
    result = crError;
  else if (anyVerifyFailed)
    result = crVerifyFailed;
  else if (anyCancelled)
    result = crCancelled;
  // The writers leave the reader's list before they are destroyed, since the reader still exists
  // here and would otherwise keep pointers to freed objects.
  for (TWriteDataThread* w : Writers)
    if (FReader) FReader->UnregisterWriter(w);
  Writers.clear();
  FOwnedWriters.clear();
}

std::string TCDCreator::OutcomeText(TWriteDataThread& w, std::int32_t result) {
  const std::string unread =
      w.UnreadSectors > 0 ? std::to_string(w.UnreadSectors.load()) + " sectors could not be read back" : "";
  // The success and verification results return from the switch; a failed result falls through to
  // the flags below. There the writer's own failure comes first, then a stop caused by another
  // recorder, then a cancel. A simulated pass gets no account of what is on the disc.
  switch (result) {
    case rrWritten: return Simulate ? "simulated" : "written";
    case rrVerified: return "written and verified";
    case rrVerifyFailed:
      if (!w.Verified) return "written, the verification did not end";
      return "written, verification failed: " +
             (unread.empty() ? std::string("the disc differs from the data") : unread);
    default: break;
  }
  if (w.Failed) return "failed: " + (w.FailureText.empty() ? std::string("unknown error") : w.FailureText);
  if (w.StoppedByOther) return "stopped: another recorder's error ended the data";
  if (w.Cancelled) return "cancelled" + (Simulate ? std::string() : LeftOnDiscText(w));
  return "stopped before it had written everything";
}

// The text continues the word "cancelled", hence the leading space or semicolon. Zero means no
// such track. With track 1 whole, track 2 begun and a method other than wmTAO, the result is ";
// the session written at once was not closed (track 1 written whole, track 2 cut off)".
std::string TCDCreator::LeftOnDiscText(const TWriteDataThread& w) const {
  const std::int32_t first = w.FirstTrackWhole, last = w.LastTrackWhole, begun = w.TrackBegun;
  if (first == 0 && begun == 0) return " before anything was written: the disc is as it was";
  std::string parts;
  if (first > 0)
    parts = first == last ? "track " + std::to_string(first) + " written whole"
                          : "tracks " + std::to_string(first) + " to " + std::to_string(last) + " written whole";
  // Track at once closes each track on the disc as it ends, the one cut off as an incomplete
  // track. Written at once, the session ends with its lead-out, which a cancel never writes: what
  // the drive keeps of it is the drive's.
  const bool trackAtOnce = Settings.WriteMethod == wmTAO;
  if (begun > 0)
    parts += (parts.empty() ? "track " : ", track ") + std::to_string(begun) +
             (trackAtOnce ? " cut off (incomplete)" : " cut off");
  if (trackAtOnce) return "; on the disc: " + parts;
  return "; the session written at once was not closed (" + parts + ")";
}

void TCDCreator::RestartReaderForVerify() {
  if (!FReader->StoppedByWriterFailure()) {
    FReader->RestartForVerify();
    return;
  }
  // A recorder's writing error stopped the reader for the writing; the recorders that wrote their
  // discs whole (they wait at the barrier and hold no buffer) read back from a reader of their own.
  FReader->Terminate();
  // The old reader is joined and detached from the display before the assignment below destroys
  // it. Writers still hold its address until the loop replaces it, so this must be finished before
  // barrier 2 is released.
  FReader->WaitFor(INFINITE);
  Display->AttachReader(nullptr);
  FReader = std::make_unique<TDataReader>(this, true);
  Display->AttachReader(FReader.get());
  std::lock_guard<std::mutex> l(FPhaseLock);
  for (TWriteDataThread* w : Writers) {
    if (w->Ended) continue;
    FReader->RegisterWriter(w);
    w->Reader = FReader.get();
  }
}

// Does nothing without a reader, so exit paths can call it freely. Within a pass it runs after
// FinishWriters, when no writer holds the reader's address any more, and the display lets go of
// the reader before it is destroyed.
void TCDCreator::EndReader() {
  if (!FReader) return;
  Stop = true;
  FReader->Terminate();
  FReader->WaitFor(INFINITE);   // the reader's waits watch Stop and Terminated
  if (Display) Display->AttachReader(nullptr);
  FReader.reset();
}

int TCDCreator::CreateDisc(bool simulate) {
  int result = crOk;
  {
    std::lock_guard<std::mutex> l(FPhaseLock);
    // A count left from an earlier pass would open the barriers at once, and the new writers would
    // run ahead of the reader.
    FReleased = 0;
  }
  LeadOverhead = 0;
  Verifying = false;
  try {
    // The table is sized only while empty, one entry per slot over all magazines (two of 6 slots
    // give 12), so results collected in earlier passes survive.
    if (Settings.JukeBox && SlotResults.empty()) {
      int slotTotal = 0;
      const int magazines = Settings.JukeBox->GetMagazineCount();
      for (int i = 0; i < magazines; ++i) {
        TElementRecord rec{};
        if (Settings.JukeBox->GetMagazine(i, &rec) == HW_OK) slotTotal += rec.SlotCount;
      }
      SlotResults.assign(static_cast<std::size_t>(slotTotal), rrNone);
      Display->ShowStatusArgs(skStatus2, DWR_STAT_DISCSCREATED, StatusDeviceNone, {DiscsCreated.load()});
    }
    RecorderResults.assign(Recorders.size(), rrNone);

    // More than one session rules out wmDAO here. The change is made before LogSettings, so the
    // log names the method really used, and it stays in Settings for later passes.
    if (Settings.WriteMethod == wmDAO && TrackList->SessionCount > 1) Settings.WriteMethod = wmSAO;
    LogSettings(simulate);

    Stop = false;
    Display->Cancelled = false;
    EveryMediumUnfit = false;
    Simulate = simulate;
    FClosingMethod = Settings.ClosingMethod;
    try {
      if (NeedsReopen)
        ReprepareTracks();
      else
        Display->SetTotal(TrackList->GetLength(false, 0, 0));
    } catch (const std::exception& e) {
      if (IsUserAbort(e)) return crCancelled;
      Display->ShowException(e);
      return crError;
    }

    if (Settings.JukeBox) LoadMedia(true);
    // LoadMedia may have removed recorders, so the result lists are sized again to keep their
    // positions in step with the writers created below.
    RecorderResults.assign(Recorders.size(), rrNone);
    RecorderOutcomes.assign(Recorders.size(), std::string());
    if (Recorders.empty()) return result;

    ICDRDevice* first = Recorders.front().Get();
    if (first->GetRecorderInfo(&RecorderInfo) != HW_OK || first->GetRecorderInfo(&RecorderInfo) != HW_OK)
      throw EWritingError(DWR_ERR_GETCDRINFO, {DeviceName(first)});
    if (Settings.WriteMethod < wmTAO || Settings.WriteMethod > wmRAW ||
        !RecorderInfo.Methods[Settings.WriteMethod].Supported)
      throw EWritingError(DWR_ERR_WRITEMODE_NOT_SUPPORTED);

    // The ring: the job's block, or one of our own when the job gave none (the data reader
    // zero-fills it).
    std::unique_ptr<std::uint8_t[]> ownRing;
    std::size_t ownBytes = 0;
    // A ring with room for fewer than two buffers is treated as none. The size of our own is the
    // configured number of buffers, at least 2, times WriteBufferSize: a setting of 1 still gives
    // two buffers.
    if (!BufferRing || RingBytes < 2 * WriteBufferSize) {
      const auto buffers = static_cast<std::size_t>(
          std::max(orv::engine::EngineGlobalSettings().WriteBuffers, 2));
      ownBytes = buffers * WriteBufferSize;
      ownRing = orv::engine::TakeRing(ownBytes);
      BufferRing = ownRing.get();
      RingBytes = ownBytes;
    }
    // Its destructor runs on each way out after this point, exceptions included, and before
    // ownRing's own, as it is declared later. BufferRing is cleared when the ring was ours, so the
    // next pass does not find a stale pointer. A ring supplied by the job stays set, unless a
    // recorder may still be using it.
    struct RingReset {
      TCDCreator* c;
      std::unique_ptr<std::uint8_t[]>* own;
      std::size_t bytes;
      ~RingReset() {
        // A ring a recorder may still use stays allocated for good; one nobody uses any more
        // serves the next write.
        if (*own) {
          if (c->RingInUse)
            orv::engine::KeepForGood(std::shared_ptr<std::uint8_t[]>(own->release()));
          else
            orv::engine::GiveRing(std::move(*own), bytes);
        }
        if (bytes > 0 || c->RingInUse) {
          c->BufferRing = nullptr;
          c->RingBytes = 0;
        }
      }
    } ringReset{this, &ownRing, ownBytes};

    Stop = false;
    const bool single = Recorders.size() == 1 && SourceSlots.empty();
    for (std::size_t i = 0; i < Recorders.size(); ++i) {
      // FOwnedWriters owns the threads while Writers holds plain pointers in the same order as
      // Recorders. FinishWriters relies on that order to file each result under the right
      // recorder.
      FOwnedWriters.push_back(std::make_unique<TWriteDataThread>(
          this, static_cast<int>(i), single, simulate, Recorders[i].Get()));
      Writers.push_back(FOwnedWriters.back().get());
    }

    try {
      // Phase 1: medium check and start of writing.
      ReleaseWriters(true);
      if (!WaitForWriters(1, result)) {
        EndReader();
        return result;
      }

      Display->ShowStatus(skProgress, DWR_STAT_CACHINGDATA, StatusDeviceNone);
      FReader = std::make_unique<TDataReader>(this);
      Display->AttachReader(FReader.get());
      // The writers wait at barrier 1 until the reader has data, and the cancel button is polled
      // between waits. A cancel here makes the pass return crCancelled whatever the writers
      // report.
      while (!FReader->WaitForData(100)) {
        if (Display->IsCancelled()) {
          result = crCancelled;
          FinishWriters(result);
          EndReader();
          return crCancelled;
        }
      }
      // Every writer counts for every buffer from the first one on.
      for (TWriteDataThread* w : Writers) {
        if (w->Ended) continue;
        // Registration and the Reader pointer must be in place before the release below, as the
        // writers start to use the reader once they leave barrier 1.
        FReader->RegisterWriter(w);
        w->Reader = FReader.get();
      }

      // Phase 2: writing.
      ReleaseWriters(false);
      // Barrier 2 is opened only for a verification. Otherwise the writers are still waiting there
      // when FinishWriters sets Stop, which ends their wait with false. If WaitForWriters(3) fails
      // it has already finished the writers, hence the test for an empty list.
      if (WaitForWriters(2, result)) {
        if (Settings.VerifyAfterWrite && !simulate) {
          // Phase 3: verification, reading the tracks once more. Every recorder that wrote its
          // disc verifies it, whatever became of the others.
          RestartReaderForVerify();
          ReleaseWriters(false);
          if (WaitForWriters(3, result)) ReleaseWriters(false);
        }
        if (!Writers.empty()) FinishWriters(result);
      }
    } catch (...) {
      // Writers and reader must be gone before the rethrow, because unwinding runs RingReset,
      // which may hand their ring to the next write. The result computed here is dropped: the
      // outer handlers choose it from the exception.
      if (!Writers.empty()) {
        int ignored = result;
        FinishWriters(ignored);
      }
      EndReader();
      throw;
    }
    EndReader();
  } catch (const std::exception& e) {
    if (IsUserAbort(e)) {
      result = crCancelled;
    } else {
      result = crError;
      Display->ShowException(e);
    }
  } catch (...) {
    result = crError;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Aggregation of the writers' reports

void TCDCreator::UpdateTotals() {
  std::int32_t largest = 0;
  int chosenIndex = -1;
  std::int32_t chosenTotal = 0;
  int count = 0;
  {
    std::lock_guard<TCriticalSection> l(ProgressLock);
    for (TWriteDataThread* w : Writers) {
      ++count;
      if (w->Failed) continue;
      largest = std::max(largest, w->Total.load());
      if (w->TrackIndex > chosenIndex && w->TrackTotal > chosenTotal) {
        chosenIndex = w->TrackIndex;
        chosenTotal = w->TrackTotal;
      }
    }
  }
  Display->SetTotal(largest + 2 * count);
  Display->SetTrackTotal(chosenTotal);
}

void TCDCreator::UpdateProgress() {
  // Starting from the values on display keeps the bars from jumping back when a slower recorder
  // reports. They are set back only by a writer's first report or, for the track bar, by a track
  // position of 0.
  std::int32_t total = Display->TotalPosition;
  std::int32_t track = Display->TrackPosition;
  int best = -1;
  std::int32_t speed = 0;
  for (TWriteDataThread* w : Writers) {
    if (w->Failed) continue;
    const std::int32_t s = w->WriteSpeed();
    if (s > 0 && (speed == 0 || s < speed)) speed = s;   // the slowest paces the job
    if (w->FirstReport) {
      w->FirstReport = false;
      total = w->TotalPosition;
      track = w->TrackPosition;
      // A high mark, so that writers looked at later in this call do not replace the track
      // position just taken, unless their own is 0.
      best = 100;
      continue;
    }
    if (w->TotalPosition > total || total == 0) total = w->TotalPosition;
    if ((w->TrackIndex > best && w->TrackPosition > track) || w->TrackPosition == 0) {
      track = w->TrackPosition;
      best = w->TrackIndex;
    }
  }
  // With no measured speed the configured one is used, at least 1, so the division below cannot be
  // by zero.
  if (speed <= 0) speed = std::max(Settings.WriteSpeed, 1);
  // A CD plays 75 sectors a second at single speed. With 300,000 sectors in total, 30,000 done, no
  // overhead and speed 8, that is 270,000 / 600 = 450 seconds. The 64-bit arithmetic keeps the sum
  // and the product from overflowing.
  const std::int64_t remaining = (std::int64_t(Display->Total.load()) - total + LeadOverhead.load()) /
                                 (75LL * speed);
  // Whole seconds change about once a second: the line is shown when its value changed, or again
  // after a second (another text may have taken its place), not for every buffer of every
  // recorder (a display hands each text to its window's thread).
  const auto now = std::chrono::steady_clock::now();
  if (remaining > 1 && !Verifying &&
      (remaining != ShownRemaining || now - RemainingShownAt >= std::chrono::seconds(1))) {
    ShownRemaining = remaining;
    RemainingShownAt = now;
    Display->ShowStatusArgs(skTimeRemaining, DWR_STAT_TIMEREMAINING_MS, StatusDeviceNone,
                            {std::int64_t(remaining * 1000)});
  }
  Display->SetProgress(track, total);
}

// Shows the status of the writer that is furthest ahead, leaving out failed ones and those with a
// negative StatusKind, which have nothing to show. On a tie the earlier recorder wins, so the text
// does not flip between equals.
void TCDCreator::UpdateStatus() {
  TWriteDataThread* chosen = nullptr;
  for (TWriteDataThread* w : Writers) {
    if (w->Failed || w->StatusKind < 0) continue;
    if (!chosen || w->TotalPosition > chosen->TotalPosition) chosen = w;
  }
  if (!chosen) return;
  if (chosen->HasStatusArgs)
    Display->ShowStatusArgsEx(chosen->StatusKind, 0, StatusDeviceAll, chosen->StatusArgs,
                              chosen->StatusCode);
  else
    Display->ShowStatusEx(chosen->StatusKind, 0, StatusDeviceAll, chosen->StatusCode);
}

// Cancelling stays possible as long as at least one writer allows it, so a recorder in a step that
// cannot be interrupted does not block it for the others.
void TCDCreator::UpdateCancelState() {
  bool any = false;
  for (TWriteDataThread* w : Writers) any = any || w->CancelEnabled;
  Display->EnableCancel(any);
}
