/*
 * Runs one recorder's part of a burn job on its own thread. Body waits for a medium, picks a
 * speed, prepares the drive and then moves with the other recorders through the creator's
 * barriers: ready, written, verified. Between the first two, WriteSessions sends a cue sheet per
 * session and WriteTrack passes buffers from the shared reader's ring to the device. Address
 * follows the position on the disc throughout. Errors travel as exceptions to Execute, which
 * records the outcome, and progress and status are published under the creator's locks.
 */
#include "engine/WriteDataThread.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/tools/Tools.h"
#include "engine/CDCreator.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "platform/win/Paths.h"

namespace {

constexpr int kMaxWriteRetries = 20;   // CheckWriteRetry asks again at most this often

// The library changes this byte while the request is in flight, hence the atomic read. Acquire
// order keeps later reads of the block from moving ahead of it.
std::uint8_t SrbStatus(TSRB& srb) {
  return std::atomic_ref<std::uint8_t>(srb.Status).load(std::memory_order_acquire);
}


}  // namespace

TWriteDataThread::TWriteDataThread(TCDCreator* creator, int index, bool singleRecorder,
                                   bool testWrite, ICDRDevice* device)
    : Index(index),
      SingleRecorder(singleRecorder),
      Creator(creator),
      Device(device),
      TestWrite(testWrite),
      Display(creator->Display) {
  FClosingMethod = creator->ClosingMethod();
  const int count = creator->TrackList->Count();
  // Both tables are indexed by position in the track list, skipped tracks included, so the list
  // must not grow while this writer exists.
  FTrackNumbers.assign(static_cast<std::size_t>(count), 0);
  FTrackStarts.assign(static_cast<std::size_t>(count), 0);
}

TWriteDataThread::~TWriteDataThread() {
  // The thread uses this object's members, so it has to end before they are destroyed.
  Terminate();
  WaitFor(INFINITE);
}

void TWriteDataThread::TerminatedSet() { Creator->WakeAll(); }

std::string TWriteDataThread::DisplayName() {
  TDeviceInfo info{};
  if (!Device || Device->GetDeviceInfo(&info) != HW_OK) return std::string();
  return orv::hw::GetFixedText(info.Name);
}

bool TWriteDataThread::StopRequested() { return Terminated() || Creator->Stop.load(); }

// Waits in slices of at most 20 ms so that a stop or a cancel is noticed soon. False means the
// wait was cut short; the caller decides whether that was a stop or a user's cancel.
bool TWriteDataThread::Sleep(std::uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (StopRequested() || Display->IsCancelled()) return false;
    const auto left = end - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(20)));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reports to the creator

void TWriteDataThread::ReportTotal(std::int32_t n) {
  {
    // The lock covers just the assignment and is released before UpdateTotals, unlike in
    // ReportProgress, which calls UpdateProgress while still holding it.
    std::lock_guard<TCriticalSection> l(Creator->ProgressLock);
    Total = n;
  }
  Creator->UpdateTotals();
}

void TWriteDataThread::ReportTrackTotal(std::int32_t n) {
  {
    std::lock_guard<TCriticalSection> l(Creator->ProgressLock);
    TrackTotal = n;
  }
  Creator->UpdateTotals();
}

void TWriteDataThread::ReportCancelEnabled(bool enabled) {
  CancelEnabled = enabled;
  Creator->UpdateCancelState();
}

bool TWriteDataThread::SkipProgressLine(int kind) {
  // Unlogged progress lines come at most once per interval; others always pass. Caller holds
  // the creator's StatusLock.
  if (kind != skProgressNoLog) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - LastKindTwo < std::chrono::milliseconds(orv::engine::EngineTimings().KindTwoInterval))
    return true;
  // Moved only when a line passes. If dropped lines moved it too, a steady stream of them would
  // hold back every later line.
  LastKindTwo = now;
  return false;
}

void TWriteDataThread::ReportStatus(int kind, std::int32_t code) {
  std::lock_guard<TCriticalSection> l(Creator->StatusLock);
  if (SkipProgressLine(kind)) return;
  StatusKind = kind;
  StatusCode = code;
  // Arguments left from an earlier status must not be combined with the new code.
  StatusArgs.clear();
  HasStatusArgs = false;
  Display->ShowStatusEx(kind, sfLog | sfLogOnly, Index, code);
  Creator->UpdateStatus();
}

void TWriteDataThread::ReportStatusArgs(int kind, std::int32_t code, const TFormatArgs& args) {
  std::lock_guard<TCriticalSection> l(Creator->StatusLock);
  if (SkipProgressLine(kind)) return;
  StatusKind = kind;
  StatusCode = code;
  StatusArgs = args;
  HasStatusArgs = true;
  Display->ShowStatusArgsEx(kind, sfLog | sfLogOnly, Index, args, code);
  Creator->UpdateStatus();
}

void TWriteDataThread::ReportProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
  std::lock_guard<TCriticalSection> l(Creator->ProgressLock);
  TrackPosition = trackPosition;
  TotalPosition = totalPosition;
  Creator->UpdateProgress();
}

// ---------------------------------------------------------------------------------------------
// Thread body

void TWriteDataThread::Execute() {
  try {
    Body();
  } catch (const EAbort&) {
    Cancelled = true;   // EUserBreak and the silent abort: never reported
  } catch (const std::exception& e) {
    // Set before reporting, so the outcome is recorded before any message goes out.
    Failed = true;
    ReportFailure(e);
    // A writing error stops the data reader for all recorders of the job; the others end as
    // cancelled once the ring holds nothing more for them, instead of waiting for buffers that
    // never come.
    if (dynamic_cast<const EWritingError*>(&e) != nullptr) {
      if (TDataReader* reader = Reader.load()) reader->StopForWriterFailure();
    }
  } catch (...) {
    Failed = true;
  }
  // Reached after success, cancel and failure alike, since the handlers above do not rethrow.
  // Reader is still null when the writer ended before one was assigned. WriterEnded comes last,
  // after this writer has left the reader and its flags are final.
  if (TDataReader* reader = Reader.load()) reader->UnregisterWriter(this);
  CancelEnabled = false;
  Creator->WriterEnded(this);
}

void TWriteDataThread::ReportFailure(const std::exception& e) {
  FailureText = e.what();
  if (const auto* w = dynamic_cast<const EWritingError*>(&e)) {
    // A nonzero code is shown through the status texts with its parameters; with code 0 there is
    // just the message to show.
    if (w->Code() != 0) {
      Display->ShowStatusArgsEx(skError, sfLog | sfLogOnly, Index, w->Params(), w->Code());
      // The engine's "unusable" for a medium not taken, and then what was wrong with it.
      if (w->Code() == DWR_ERR_DISC_UNUSEABLE && !MediumProblem.empty()) {
        FailureText = MediumProblem;
        Display->SetText(skError, sfLog | sfLogOnly, QString::fromStdString(MediumProblem));
      }
      if (w->Info().HasInfo) {
        const TWritingErrorInfo* info = &w->Info();
        Display->ShowStatusArgsEx(skError, sfLog | sfLogOnly, Index, {info}, DWR_STAT_ERRORDETAILS);
      }
    } else {
      Display->SetText(skError, sfLog | sfLogOnly, QString::fromStdString(w->Message()));
    }
  } else {
    Display->SetText(skError, sfLog | sfLogOnly, QString::fromUtf8(e.what()));
  }
  // With several recorders the exception is not shown here; its text stays in FailureText and in
  // the log lines above.
  if (SingleRecorder) Display->ShowException(e);
}

void TWriteDataThread::ChooseSpeed() {
  std::int32_t speed = Creator->Settings.WriteSpeed;
  const std::uint32_t mask = RecorderInfo.WriteSpeeds;
  // Bit n-1 of the mask stands for speed n. With mask 0x88 (speeds 4 and 8) a request for 6 finds
  // bit 5 clear, becomes -1 and ends as 8. The test against 32 comes first because a longer shift
  // would be undefined. A speed of 0 passes through unchanged, and an empty mask leaves -1.
  if (speed > 0 && (speed > 32 || !(mask & (1u << (speed - 1))))) speed = -1;
  if (speed == -1) {
    for (int n = 32; n >= 1; --n)
      if (mask & (1u << (n - 1))) {
        speed = n;
        break;
      }
  }
  FWriteSpeed = speed;
}

void TWriteDataThread::Body() {
  {
    std::lock_guard<TCriticalSection> l(Creator->ProgressLock);
    FirstReport = true;
  }
  // A starting value for the reports made before the medium is known; it is replaced once the next
  // writable sector has been read.
  Address = -150;
  Session = 1;
  NextTrackNumber = 1;
  ReportProgress(0, TotalPosition);

  TCDRequest request;
  request.DiscInfoDest = &DiscInfoBuffer;
  if (!WaitForMedium(request, mpWrite))
    throw EWritingError(DWR_ERR_DISC_UNUSEABLE, {QString::fromStdString(DisplayName())});

  // The data reader, created after this phase, fills buffers of the size this medium takes.
  if (SectorsPerBufferFor(DiscInfoBuffer.MediumType) > Creator->SectorsPerBuffer)
    Creator->SectorsPerBuffer = SectorsPerBufferFor(DiscInfoBuffer.MediumType);

  if (Device->GetRecorderInfo(&RecorderInfo) != HW_OK || Device->GetRecorderInfo(&RecorderInfo) != HW_OK)
    throw EWritingError(DWR_ERR_GETCDRINFO, {QString::fromStdString(DisplayName())});
  ChooseSpeed();

  const auto timings = orv::engine::EngineTimings();
  TWriteParameters params{};
  bool initialised = false;
  // At most 20 attempts with 19 pauses between them; there is no pause after the last one.
  for (int i = 0; i < 20 && !initialised; ++i) {
    initialised = Device->InitWrite(FWriteSpeed, TestWrite, Creator->Settings.WriteMethod, &params) == HW_OK;
    if (!initialised && i < 19 && !Sleep(timings.InitWriteRetry)) {
      // A stop of the job ends the writer without an exception, while a cancel by the user has to
      // travel up as a user break.
      if (StopRequested()) return;
      RaiseUserBreak();
    }
  }
  if (!initialised) throw EWritingError(DWR_ERR_INITCDR, {QString::fromStdString(DisplayName())});

  Device->GetCommandProc(&FCommand);
  ReportTotal(Display->Total);
  ReportCancelEnabled(TestWrite);

  // Barrier 1: every recorder is ready to write.
  if (!Creator->ArriveAndWait(this, 1)) return;

  // Positions start 150 sectors before the next writable one. On a blank disc with NextWritable 0
  // this gives -150, so a first track with 150 sectors of pre-gap has its data begin at 0.
  Address = StartAddress = DiscInfoBuffer.NextWritable - 150;
  FTracksOnDisc = DiscInfoBuffer.TrackCount;
  ReportStatus(skProgress, DWR_STAT_CREATINGTOC);

  try {
    LockDrive();
    WriteSessions();
    // On success the drive is unlocked here and the flag cleared, so the ReleaseDrive below skips
    // its unlock part and just handles ejecting and reloading.
    Device->SetMediaEvents(true);
    ReportStatus(skStatus, DWR_STAT_RESETDEVICE);
    Device->Unlock();
    FDriveLocked = false;
  } catch (...) {
    // A second error while releasing the drive is dropped so that the first one, the real reason,
    // is what gets rethrown.
    try {
      ReleaseDrive();
    } catch (...) {
    }
    throw;
  }
  ReleaseDrive();
  // Set before the barrier and before verification, so it stays true if either of them ends this
  // writer early.
  Completed = true;

  // Barrier 2: every recorder has written.
  if (!Creator->ArriveAndWait(this, 2)) return;

  if (Creator->Settings.VerifyAfterWrite && !TestWrite) {
    Verify();
    Verified = true;
    if (!Creator->ArriveAndWait(this, 3)) return;
  }
  // When verification was asked for, ReleaseDrive loaded the medium again, so it has to be ejected
  // once more here.
  if (Creator->Settings.EjectAfterWrite) Device->Eject();
}

void TWriteDataThread::LockDrive() {
  Device->Lock();
  // Set between the two calls, so ReleaseDrive undoes the lock even if switching off the media
  // events throws.
  FDriveLocked = true;
  Device->SetMediaEvents(false);
}

void TWriteDataThread::ReleaseDrive() {
  const auto timings = orv::engine::EngineTimings();
  const auto& settings = Creator->Settings;
  if (TestWrite || settings.EjectAfterWrite) {
    // Up to 11 attempts with 10 pauses. A stop or cancel ends the attempts but not the rest of the
    // release.
    for (int i = 0; i < 11; ++i) {
      if (Device->Eject() == HW_OK) break;
      if (i < 10 && !Sleep(timings.EjectRetry)) break;
    }
  }
  // The drive is released on every path, a failed write included.
  if (FDriveLocked) {
    Device->SetMediaEvents(true);
    Device->Unlock();
    FDriveLocked = false;
  }
  // A plain sleep on purpose: this also runs after a cancel, when the interruptible Sleep would
  // return at once and the drive would get no pause. The cap keeps it to 5 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(timings.ReloadWait, 5000)));
  // The medium stays out only after a real write that nobody will verify. A test write or a
  // pending verification gets it loaded again.
  const bool stayEjected = settings.EjectAfterWrite && !settings.VerifyAfterWrite && !TestWrite;
  if (!stayEjected) Device->LoadMedium();
}

// ---------------------------------------------------------------------------------------------
// Sessions and tracks

void TWriteDataThread::Command(std::int32_t command, std::int32_t* address, std::int32_t errorCode,
                               const TFormatArgs& args) {
  // A missing command routine counts as a failed command. The address goes in by pointer, so
  // callers pass a copy of Address that the routine may overwrite without moving the writer's own
  // position.
  if (!FCommand.Proc || FCommand.Proc(FCommand.Handle, command, address) != 0)
    RaiseDeviceError(errorCode, args, nullptr);
}

void TWriteDataThread::WriteSessions() {
  TCreateTrackList* list = Creator->TrackList;
  // A list that states no sessions is written as one.
  const int sessions = std::max(list->SessionCount, 1);
  int ordinal = 0;
  try {
    while (Session <= sessions) {
      EntryCount = 0;
      BuildCueSheet();
      if (orv::engine::EngineGlobalSettings().Developer) {
        const std::string path = orv::paths::StateDir() + "/CueSheet.txt";
        if (std::FILE* f = std::fopen(path.c_str(), "a")) {
          const std::string text = CueSheetText();
          std::fwrite(text.data(), 1, text.size(), f);
          std::fclose(f);
        }
      }
      if (Device->SendCueSheet(&CueSheet) != HW_OK) RaiseDeviceError(DWR_ERR_SENDCUESHEET, {}, nullptr);
      std::int32_t beforeLeadIn = 0;
      // Called directly instead of through Command, because a failure of this step is ignored and
      // must not end the write.
      if (FCommand.Proc) FCommand.Proc(FCommand.Handle, wcBeforeLeadIn, &beforeLeadIn);
      std::int32_t leadIn = StartAddress;
      Command(wcLeadIn, &leadIn, DWR_ERR_LEADIN, {});
      for (int i = 0; i < list->Count(); ++i) {
        TCreateCDTrack* t = list->GetTrack(i);
        if (t->Skip || t->Session != Session) continue;
        {
          std::lock_guard<TCriticalSection> l(Creator->ProgressLock);
          TrackIndex = i;
        }
        // The ordinal counts the tracks really written, across sessions, while i is the place in
        // the list. If the second of three tracks is skipped, the third has i = 2 but ordinal 1.
        WriteTrack(i, ordinal++);
      }
      Display->ShowStatus(skTimeRemaining, DWR_STAT_INITIALIZE, Index);
      // A session followed by another is closed even under cmLeaveOpen. With two sessions and that
      // method, the first gets a lead-out and the last does not.
      if (FClosingMethod != cmLeaveOpen || Session < sessions) {
        if (FClosingMethod == cmCloseDisc && Session == sessions)
          ReportStatus(skProgress, DWR_STAT_WRITE_LEADOUT);
        else
          ReportStatus(skProgress, DWR_STAT_WRITE_SESSION);
        std::int32_t leadOut = StartAddress;
        Command(wcLeadOut, &leadOut, DWR_ERR_LEADOUT, {});
        // The result is not tested: a cancel only shortens this wait, as the lead-out has already
        // been written.
        Sleep(orv::engine::EngineTimings().AfterLeadOut);
      }
      ++Session;
    }
  } catch (const EAbort&) {
    // Reached by aborts alone; other errors pass by. A stop raised in WriteTrack has sent the
    // recorder no cancel yet, so it is sent here before the exception goes on.
    TProcEntry<TCommandProc> command;
    if (Device->GetCommandProc(&command) == HW_OK && command.Proc) {
      std::int32_t a = Address;
      command.Proc(command.Handle, wcCancel, &a);
    }
    throw;
  }
}

void TWriteDataThread::BuildCueSheet() {
  const auto& settings = Creator->Settings;
  // The recorder's method table holds SAO at 1 and DAO at 2; any other method uses entry 0.
  const int blockIndex = settings.WriteMethod == wmSAO ? 1 : settings.WriteMethod == wmDAO ? 2 : 0;
  const TWriteMethodInfo& block = RecorderInfo.Methods[blockIndex];
  const auto dev = orv::engine::ReadDeviceSettings(Device.Get());
  TDiscInfo disc = DiscInfoBuffer;
  // Asked again for each session because the writable position moves on. A failed query may have
  // filled part of the record, so the first reading is restored whole.
  if (Device->GetDiskInfo(&disc, 64) != HW_OK) disc = DiscInfoBuffer;
  std::int32_t running = disc.NextWritable - 150;
  Address = StartAddress = running;
  Creator->SectorsPerBuffer = SectorsPerBufferFor(disc.MediumType);
  // Taking the larger value keeps numbers rising if the disc's count lags behind. With 3 tracks on
  // the disc and 2 written since, the next number is 6 even if the disc still reports 3.
  NextTrackNumber = std::max<std::int32_t>(disc.TrackCount + 1, NextTrackNumber);

  TCreateTrackList* list = Creator->TrackList;
  const int sessions = std::max(list->SessionCount, 1);
  // Also nulls the pointers in every entry, which the test of Indexes below relies on.
  std::memset(&CueSheet, 0, sizeof(CueSheet));
  TCueSheetHeader& h = CueSheet.Header;
  h.StructSize = CUE_HEADER_SIZE;
  // Set when a further session may follow: either the closing method allows one or the project
  // itself has more.
  h.ONP = (FClosingMethod == cmCloseSession || Session < sessions) ? 1 : 0;
  h.DiscType = static_cast<std::uint8_t>(settings.DiscType & 0xFF);
  h.Reserved0 = dev.UseBurnProof ? (block.BurnProof4 ? 4 : block.BurnProof1 ? 1 : 0) : 0;
  h.CDTextPacks = dev.WriteCDText ? list->CDTextPacks : nullptr;
  h.CatalogNumber = (dev.WriteUPC && block.UPC) ? list->GetCatalogNumber() : nullptr;
  // What the project carries but this recorder's settings (or the recorder itself) leave off the
  // disc is said, once per pass, not dropped in silence.
  const auto leftOff = [&](const char* what, bool setting) {
    Display->SetText(skWarning, sfLog,
                     QStringLiteral("%1: %2 not written: %3.")
                         .arg(QString::fromStdString(DisplayName()), QString::fromLatin1(what),
                              setting ? QStringLiteral("the recorder's settings leave this off")
                                      : QStringLiteral("the recorder cannot write it")));
  };
  const char* catalog = list->GetCatalogNumber();
  if (catalog && *catalog && !h.CatalogNumber) leftOff("the catalog number", !dev.WriteUPC);
  // CD-Text depends on the setting alone, so the warning always blames the setting and not the
  // recorder.
  if (list->CDTextPacks && !h.CDTextPacks) leftOff("CD-Text", true);
  bool isrcLeftOff = false;

  EntryCount = 0;
  for (int i = 0; i < list->Count() && EntryCount < CUE_MAX_ENTRIES; ++i) {
    TCreateCDTrack* t = list->GetTrack(i);
    if (t->Skip || t->Session != Session) continue;
    TCueSheetEntry& e = CueSheet.Entries[EntryCount++];
    t->FillCueEntry(e);
    e.StructSize = CUE_ENTRY_SIZE;
    e.TrackNr = static_cast<std::uint8_t>(NextTrackNumber++);
    if (e.ISRCCodeValid && !(dev.WriteISRC && block.ISRC)) {
      e.ISRCCodeValid = 0;
      isrcLeftOff = true;
    }
    if (!block.Index) e.NumOfIndexs = 0;
    // Gives an entry without index data an empty block to point at, so no entry goes out with a
    // null pointer.
    if (!e.Indexes) e.Indexes = &FNoIndexes;
    if (settings.WriteMethod == wmTAO && e.PreGapLength == 0 && !RecorderInfo.AddsTAOPregap)
      e.PreGapLength = 150;
    // Comes after the TAO rule so that it also clears the 150 sectors that rule may just have put
    // in.
    if (DvdMedium()) {
      e.PreGapLength = 0;
      e.PostGapLength = 0;
    }
    e.TrackStart = running;
    // Adds the gaps as they lie on the disc, not the entry's fields changed above. Starting at
    // -150, a track with a pre-gap of 150, a length of 1000 and nothing after it puts the next
    // start at 1000.
    running += PregapOnDisc(t) + e.TrackLength + PostgapOnDisc(t) + RunOutAfter(t);
    // Kept zero-based, while the cue sheet counts from 1; WriteTrack adds the 1 back for the track
    // numbers it reports.
    FTrackNumbers[static_cast<std::size_t>(i)] = e.TrackNr - 1;
  }
  if (isrcLeftOff) leftOff("ISRC codes", !dev.WriteISRC);
  h.NumOfTracks = static_cast<std::uint8_t>(EntryCount);
}

std::string TWriteDataThread::CueSheetText() const {
  auto line = [](const char* name, const std::string& value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-15s", name);
    return std::string(buf) + value + "\n";
  };
  auto num = [](long long v) { return std::to_string(v); };
  auto boolean = [](bool v) { return std::string(v ? "True" : "False"); };
  const std::string dashes(29, '-');
  std::string s = "\n" + dashes + "\n";
  s += "Cue Sheet: " +
       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString() + "\n";
  s += dashes + "\n";
  const TCueSheetHeader& h = CueSheet.Header;
  s += line("StructSize", num(h.StructSize));
  s += line("NumOfTracks", num(h.NumOfTracks));
  s += line("ONP", boolean(h.ONP != 0));
  s += line("DiscType", num(h.DiscType));
  s += line("Reserved1", num(h.Reserved1));
  s += line("Reserved2", num(h.Reserved2));
  s += dashes + "\n";
  // Stops at EntryCount, as the entries behind it are just zeros.
  for (int k = 0; k < EntryCount; ++k) {
    const TCueSheetEntry& e = CueSheet.Entries[k];
    s += dashes + "\n";
    s += line("StructSize", num(e.StructSize));
    s += line("TrackNr", num(e.TrackNr));
    s += line("SectorMode", num(e.SectorMode));
    s += line("Ctrl", num(e.Ctrl));
    s += line("DataType", num(e.DataType));
    s += line("ISRCCodeValid", boolean(e.ISRCCodeValid != 0));
    s += line("NumOfIndexs", num(e.NumOfIndexs));
    s += line("Reserved2", num(e.Reserved2));
    s += line("PreGapLength", num(e.PreGapLength));
    s += line("PostGapLength", num(e.PostGapLength));
    s += line("TrackStart", num(e.TrackStart));
    s += line("TrackLength", num(e.TrackLength));
  }
  return s;
}

std::int32_t TWriteDataThread::SectorsPerBufferFor(std::uint8_t mediumKind) {
  const bool dvd = mediumKind == mtDVDROM || mediumKind == mtDVDR || mediumKind == mtDVDRAM ||
                   mediumKind == mtDVDRW;
  return dvd ? 32 : orv::engine::EngineGlobalSettings().WriteSectorCount;
}

bool TWriteDataThread::DvdMedium() const {
  return IsDvdMediumType(DiscInfoBuffer.MediumType);
}

// The one source of gap lengths for both the starts in the cue sheet and the advance of Address in
// WriteTrack. If the two were worked out apart, the announced and the written positions could
// differ.
orv::engine::TGapsOnDisc TWriteDataThread::GapsOf(const TCreateCDTrack* track) const {
  return orv::engine::GapsOnDisc(track->Pregap, track->Postgap, track->SectorMode,
                                 Creator->Settings.WriteMethod == wmTAO, DvdMedium());
}

std::int32_t TWriteDataThread::PregapOnDisc(const TCreateCDTrack* track) const { return GapsOf(track).Pregap; }
std::int32_t TWriteDataThread::PostgapOnDisc(const TCreateCDTrack* track) const { return GapsOf(track).Postgap; }
std::int32_t TWriteDataThread::RunOutAfter(const TCreateCDTrack* track) const { return GapsOf(track).RunOut; }

std::int32_t TWriteDataThread::TrackNumberOf(int index) const {
  return FTrackNumbers[static_cast<std::size_t>(index)];
}

void TWriteDataThread::RaiseNoBuffer(TDataReader* reader, std::int32_t position) {
  // Does not return. A stop, or another recorder's failure, ends this writer as a silent abort and
  // is noted first; after that the reader's own message is preferred to the general read error.
  if (reader->StoppedByWriterFailure()) StoppedByOther = true;
  if (StopRequested() || reader->StoppedByWriterFailure()) Abort();
  if (reader->HasErrorMessage())
    throw EWritingError::WithMessage(QString::fromStdString(reader->ErrorMessage()));
  throw EWritingError(DWR_ERR_DATAREAD, {position});
}

void TWriteDataThread::RaiseBufferReadError(TDataReader* reader, int request, TWriteBuffer* buffer) {
  // Copied before the release, since the reader may refill the buffer as soon as it has it back.
  const std::int32_t position = buffer->Position;
  reader->ReleaseBuffer(request);
  if (reader->HasErrorMessage())
    throw EWritingError::WithMessage(QString::fromStdString(reader->ErrorMessage()));
  throw EWritingError(DWR_ERR_DATAREAD, {position});
}

void TWriteDataThread::CheckCancel() {
  if (!Display->IsCancelled()) return;
  // Cancelling is switched off first, so no second request can be made while the recorder is being
  // told. Cancelled is set before the throw, which lets later device errors be taken as part of
  // the cancel.
  ReportCancelEnabled(false);
  if (FCommand.Proc) {
    std::int32_t a = Address;
    FCommand.Proc(FCommand.Handle, wcCancel, &a);
    FCommand.Proc(FCommand.Handle, wcErrorDetails, &a);
  }
  ReportStatus(skStatus, DWR_STAT_CANCELING);
  Cancelled = true;
  RaiseUserBreak();
}

// One write request: its completion event and request block live on the heap, so that a request
// the library never completes can outlive this writer.
struct TWriteDataThread::TPendingWrite {
  TCompletionEvent Event;
  TSRB Srb{};
  std::vector<std::uint8_t> Data;   // a private copy of the data when the library still reads it
};

bool TWriteDataThread::CancelPendingWrite(const std::shared_ptr<TPendingWrite>& request) {
  // The recorder's cancel aborts the outstanding request; the library then completes it.
  if (FCommand.Proc) {
    std::int32_t a = Address;
    FCommand.Proc(FCommand.Handle, wcCancel, &a);
  }
  // True means the library has finished with the request and its block may be read. False means it
  // was abandoned and must stay alive.
  if (request->Event.WaitFor(orv::engine::EngineTimings().WriteCompletion)) return true;
  // The library may still be reading data from the ring, so the creator is told that the memory is
  // in use.
  Creator->RingInUse = true;
  // Moving a vector keeps its storage at the same address, so a pointer the library holds into
  // this copy stays valid.
  if (!FSwapBuffer.empty()) request->Data = std::move(FSwapBuffer);   // its data may be this copy
  orv::engine::KeepForGood(request);
  Display->SetText(skError, sfLog | sfLogOnly,
                   QStringLiteral("The recorder did not complete a write even after it was cancelled."));
  return false;
}

void TWriteDataThread::WriteBufferData(const std::uint8_t* data, std::int32_t bytes, bool last,
                                       std::uint8_t* info, int ordinal, std::int32_t sectorMode,
                                       std::uint32_t timeout) {
  auto request = std::make_shared<TPendingWrite>();
  TSRB& srb = request->Srb;
  TSRB result{};
  for (int attempt = 0;; ++attempt) {
    // Each attempt starts with a clean block and an unset event. Leftovers from the attempt before
    // would look like an instant completion with the old status.
    std::memset(&srb, 0, sizeof srb);
    request->Event.Reset();
    const std::int32_t rc = FWrite.Proc(FWrite.Handle, Address, sectorMode, data, bytes, &request->Event,
                                        &srb, last, info, SectorInfoStep);
    // Holds if the routine refuses the request: with rc nonzero nothing is pending, so there is no
    // wait and the retry question follows directly.
    std::uint8_t status = SS_ERR;
    bool timedOut = false, completed = true;
    if (rc == 0) {
      // The library sets the event when the request completes, also when it completed at once.
      if (request->Event.WaitFor(timeout)) {
        status = SrbStatus(srb);
      } else {
        // Never leave while the request is pending: its block, event and buffer would go while
        // the library still uses them. A write completed only after its cancel still failed.
        timedOut = true;
        completed = CancelPendingWrite(request);
        status = SS_ABORTED;
      }
    }
    if (status == SS_COMP) return;
    result = completed ? srb : TSRB{};   // an abandoned block may still change: not read
    result.Status = status;
    // The order of the tests matters: after a timeout the block may still belong to the library
    // and is not handed to CheckWriteRetry. The question is asked at attempts 0 to 19, so a buffer
    // is written at most 21 times.
    if (timedOut || attempt >= kMaxWriteRetries || !Device->CheckWriteRetry(&srb)) break;
  }
  // The message names the sector that failed, as the recorder's sense data gives it.
  std::int32_t failed = Address;
  orv::hw::SenseInformation(result.Sense, &failed);
  RaiseDeviceError(DWR_ERR_WRITE_SRB, {std::int32_t(ordinal + 1), failed}, &result);
}

void TWriteDataThread::WriteTrack(int index, int ordinal) {
  TCreateTrackList* list = Creator->TrackList;
  TCreateCDTrack* track = list->GetTrack(index);
  TDataReader* reader = Reader.load();
  if (!reader) throw EWritingError(DWR_ERR_DATAREAD, {std::int32_t(0)});
  Device->GetCommandProc(&FCommand);
  // The prepare routine is optional and tested before use; the write routine is required.
  Device->GetWriteProc2(&FPrepare);
  Device->GetWriteProc(&FWrite);
  if (!FWrite.Proc) RaiseDeviceError(DWR_ERR_WRITE, {}, nullptr);

  const std::int32_t trackNumber = TrackNumberOf(index);
  Creator->ReopenTracksFrom(index);
  // Only tracks of DataKind 1 are swapped, and only when the source's byte order differs from the
  // recorder's.
  const bool swap = track->DataKind == 1 && track->SourceByteOrder != RecorderInfo.AudioByteOrder;
  const int request = reader->AddTrackRequest(track, this);

  // Ends of the pre-gap data, the track data and the post-gap data, counted in sectors written.
  // With 150, 1000 and 150 sectors, all supplied as data, they are 150, 1150 and 1300. The loop
  // compares written with P and D for equality, so a buffer must not straddle either border or the
  // commands there would be missed.
  const std::int32_t P = track->HasPregapData ? track->Pregap : 0;
  const std::int32_t D = P + track->Length;
  const std::int32_t T = D + (track->HasPostgapData ? track->Postgap : 0);
  const std::int32_t ordinalArg = ordinal + 1, indexArg = index + 1;
  // Read once a track: the settings' lock is shared by every recorder of the process.
  const auto timings = orv::engine::EngineTimings();
  const std::chrono::milliseconds lineInterval(timings.KindTwoInterval);

  ReportTrackTotal(track->Length + 2);
  ReportProgress(0, TotalPosition);
  // In a real write cancelling stays off until the track's start has been published below.
  ReportCancelEnabled(TestWrite);
  // One-based, with 0 for none. It is cleared when the track is complete, so after an exception it
  // still names the track that was left unfinished.
  if (!TestWrite) TrackBegun = trackNumber + 1;
  ReportStatusArgs(skStatus, DWR_STAT_WRITINGTRACK, {indexArg, list->Count()});
  ReportStatusArgs(skProgress, DWR_STAT_STARTTRACK, {indexArg, list->Count()});
  FTrackStarts[static_cast<std::size_t>(index)] = Address;
  Creator->PublishTrackPosition(track, trackNumber, Address);
  ReportCancelEnabled(true);

  // For tracks whose post-gap comes as data: the track must be finished before that data begins.
  // Without such data D equals T, the loop ends first, and the code after it finishes the track.
  auto finishAtDataEnd = [&] {
    ReportStatusArgs(skProgress, DWR_STAT_FINISHTRACK, {indexArg});
    std::int32_t a = Address;
    Command(wcFinishTrack, &a, DWR_ERR_FINISHTRACK, {indexArg});
    a = Address;
    Command(wcPostgapDataBegin, &a, DWR_ERR_POSTGAP, {indexArg});
  };

  std::int32_t written = 0;
  try {
    while (written < T) {
      if (written == 0) {
        std::int32_t a = Address;
        if (track->HasPregapData) {
          Command(wcPregapDataBegin, &a, DWR_ERR_PREGAP, {ordinalArg});
        } else {
          Command(wcPregap, &a, DWR_ERR_PREGAP, {ordinalArg});
          // This gap does not come through the ring, so Address is moved past it here. Pre-gap
          // data moves Address buffer by buffer instead.
          Address += PregapOnDisc(track);
        }
        ReportProgress(1, TotalPosition);
      }
      if (written == P) {
        std::int32_t a = Address;
        if (track->HasPregapData) Command(wcPregapDataEnd, &a, DWR_ERR_PREGAP, {ordinalArg});
        // Set again because the command before may have changed the copy.
        a = Address;
        Command(wcStartTrack, &a, DWR_ERR_SETTRACK, {ordinalArg});
        ReportProgress(2, TotalPosition);
      }
      if (written == D) finishAtDataEnd();

      bool readError = false;
      TWriteBuffer* b = reader->TakeBuffer(request, &readError);
      if (!b) {
        // Asked first, so that a missing buffer caused by the user's cancel ends as a cancel and
        // not as a read error.
        CheckCancel();
        RaiseNoBuffer(reader, written);
      }
      if (readError) RaiseBufferReadError(reader, request, b);
      const std::int32_t count = b->SectorCount;
      const std::int32_t bytes = count * track->SectorSize;
      // With T = 1300, 1280 written and a buffer of 20, the sum reaches T and the buffer is marked
      // as the last.
      const bool last = written + count >= T;
      // The ring is shared between recorders. The writer that gets true here works on the buffer
      // in place, and the others find it already prepared.
      if (reader->BeginPrepare(b)) {
        struct Done {
          TDataReader* r;
          TWriteBuffer* b;
          bool swapped;
          // A destructor, so that preparation is also ended when swapping or the prepare routine
          // throws. It records whether the bytes now stand swapped.
          ~Done() { r->EndPrepare(b, swapped); }
        } done{reader, b, swap};
        if (swap) SwapWordArray(b->Data(), static_cast<std::size_t>(bytes));
        if (FPrepare.Proc)
          FPrepare.Proc(FPrepare.Handle, Address, track->SectorMode, b->Data(), bytes, last,
                        b->InfoArea(), SectorInfoStep);
      }
      const std::uint8_t* data = b->Data();
      if ((b->Swapped != 0) != swap) {
        // Prepared for a recorder that takes the other byte order: swap a private copy.
        FSwapBuffer.assign(b->Data(), b->Data() + bytes);
        SwapWordArray(FSwapBuffer.data(), FSwapBuffer.size());
        data = FSwapBuffer.data();
      }
      WriteBufferData(data, bytes, last, b->InfoArea(), ordinal, track->SectorMode, timings.WriteCompletion);
      // Moved only after the write succeeded, so an error raised before this point still carries
      // the start of the failed buffer.
      Address += count;
      written += count;
      // Not earlier, because the device reads straight from the ring until WriteBufferData
      // returns.
      reader->ReleaseBuffer(request);
      CheckCancel();
      if (StopRequested()) Abort();
      ReportProgress(written, TotalPosition + count);
      // The progress line comes at most once an interval (ReportStatusArgs drops the others):
      // asked only when it is due, the status lock is not taken for every buffer. Only this
      // thread sets LastKindTwo.
      if (std::chrono::steady_clock::now() - LastKindTwo >= lineInterval) {
        const double mb = 1048576.0;
        ReportStatusArgs(skProgressNoLog, DWR_STAT_TRACKPROGRESS,
                         {double(written) * track->SectorSize / mb,
                          double(track->Length) * track->SectorSize / mb});
      }
    }
  } catch (...) {
    // A throw from WriteBufferData skips the release in the loop, so the buffer is given back here
    // and the ring is not left waiting for this writer.
    reader->ReleaseBuffer(request);
    ReportCancelEnabled(false);
    throw;
  }
  ReportCancelEnabled(false);
  if (track->HasPostgapData) {
    // If there is post-gap data but its length is 0, the loop ended at D without reaching its own
    // call. With a length above 0, written is T by now and the track has been finished already.
    if (written == D) finishAtDataEnd();   // an empty post-gap part
    std::int32_t a = Address;
    Command(wcPostgapDataEnd, &a, DWR_ERR_POSTGAP, {ordinalArg});
  } else {
    ReportStatusArgs(skProgress, DWR_STAT_FINISHTRACK, {indexArg});
    std::int32_t a = Address;
    Command(wcFinishTrack, &a, DWR_ERR_FINISHTRACK, {indexArg});
    a = Address;
    Command(wcPostgap, &a, DWR_ERR_POSTGAP, {indexArg});
    Address += PostgapOnDisc(track);
  }
  // The cue sheet counted the same run-out into the next track's start, so leaving it out would
  // put Address behind the announced position.
  Address += RunOutAfter(track);
  if (!TestWrite) {
    // The first and last numbers mark the range of complete tracks. After tracks 4 and 5 they are
    // 4 and 5; if 6 then fails, they stay and TrackBegun holds 6.
    if (FirstTrackWhole == 0) FirstTrackWhole = trackNumber + 1;
    LastTrackWhole = trackNumber + 1;
    TrackBegun = 0;
  }
}

void TWriteDataThread::RaiseDeviceError(std::int32_t code, const TFormatArgs& args, const TSRB* srb) {
  // Once a cancel is under way, failing commands are its consequence, so they end as a user break
  // and not as a writing error.
  if (Cancelled || Display->IsCancelled()) {
    Cancelled = true;
    RaiseUserBreak();
  }
  TWritingErrorInfo info;
  info.HasInfo = true;
  // A failed write brings its own request block and sense data. For other commands the device is
  // asked for its last ones instead.
  if (srb) {
    info.Srb = *srb;
    info.Sense = srb->Sense;
  } else {
    Device->GetLastError(&info.Sense);
    TLastSRBRequest last{};
    last.Size = sizeof(TLastSRBRequest);
    last.Code = QI_LAST_SRB;
    if (Device->QueryInfo(&last) == HW_OK) info.Srb = last.Srb;
  }
  if (FCommand.Proc)
    for (int i = 0; i < 4; ++i) {
      std::int32_t a = Address;
      FCommand.Proc(FCommand.Handle, wcErrorDetails, &a);
    }
  info.LastErrorResult = Device->GetRecorderLastError(&info.Sense);
  // The name and text of the error are looked up only if the recorder's last error could be read.
  if (info.LastErrorResult == 0) {
    TErrorTextRequest text;
    text.Sense = &info.Sense;
    if (Device->QueryInfo(&text) == HW_OK && text.HasText) {
      info.HasText = true;
      std::memcpy(info.ErrorName, text.ErrorName, sizeof info.ErrorName);
      std::memcpy(info.ErrorText, text.ErrorText, sizeof info.ErrorText);
    }
  }
  info.Device = Device;
  // With a single recorder there is nothing to tell apart, so -1 is stored in place of an index.
  info.DeviceIndex = Creator->Recorders.size() > 1 ? Index : -1;
  // The reader's message takes precedence over the device error, and the details gathered above
  // are then not passed on.
  if (TDataReader* reader = Reader.load(); reader && reader->HasErrorMessage())
    throw EWritingError::WithMessage(QString::fromStdString(reader->ErrorMessage()));
  throw EWritingError(code, info, args);
}
