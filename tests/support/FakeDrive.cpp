/*
 * Plays a disc recorder on top of an ordinary file, so that burning and reading back can be tested
 * without hardware. A burn runs from InitWrite, which picks real or simulated, through the cue
 * sheet to the commands and writes that arrive through the handed-out procs. Commands and writes
 * share FNext, the next address expected: writes advance it, and the track commands turn its
 * position into pre-gaps and lengths. Disc state is kept under FLock; FAsyncLock covers the cancel
 * and closing flags and the threads that complete delayed writes. Failures come from the options,
 * so a test chooses which call or sector goes wrong.
 */
#include "tests/support/FakeDrive.h"

#include "platform/sectorcodec/SectorCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/tools/Tools.h"
#include "engine/SectorModes.h"

namespace orv::test {

// ---------------------------------------------------------------------------------------------
// Recorder

namespace {
// Each sector gets a slot larger than the longest read size (2352), whatever its mode, so an
// address alone gives its place in the file. Address -150 sits at offset 0, address 0 at 150 *
// 2448 = 367200.
constexpr std::int64_t kSlot = 2448;
std::int64_t SlotOffset(std::int32_t lba) { return (static_cast<std::int64_t>(lba) + 150) * kSlot; }
// Bytes handed out per sector for a read mode. A read returns the start of the slot as it was
// written: nothing is converted between modes.
std::int32_t ReadSizeOf(std::int32_t mode) {
  switch (mode) {
    case 17: return 2352;
    case 13: return 2336;
    case 9: return 2324;
    default: return 2048;
  }
}
}  // namespace

// The base takes options.Name before the options are moved from, as bases are initialised first.
// FInitFailures reads FOptions, so FOptions must stay declared ahead of it. The store file is
// emptied for each new recorder.
TFakeRecorder::TFakeRecorder(const std::string& storePath, TOptions options)
    : TFakeDrive(options.Name, false),
      FOptions(std::move(options)),
      FStorePath(storePath),
      FInitFailures(FOptions.InitWriteFailures) {
  FTrayOpen = FOptions.TrayOpen;
  FFile = ::open(storePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (FFile < 0) throw std::runtime_error("cannot create " + storePath);
  FNext = -150;
  // Complete wins when both options are set. The ready-made track exists in the track list only:
  // no sector of it is stored, so StoredSector finds nothing there.
  if (FOptions.Complete) {
    FState = dsComplete;
    FSessions = 1;
    FTracks.push_back({1, 1, 0, 1000, 150, 0});
    FNext = 1000;
  } else if (FOptions.Appendable) {
    FState = dsAppendable;
    FSessions = 1;
    FTracks.push_back({1, 1, 0, 1000, 150, 0});
    // The same gap that wcLeadOut adds after a first session: 1000 + 11400 = 12400.
    FNext = 1000 + 11400;
  }
}

TFakeRecorder::~TFakeRecorder() {
  {
    // Set under the lock, so a completer cannot test the flag, miss the wake-up and then sleep its
    // whole delay.
    std::lock_guard<std::mutex> l(FAsyncLock);
    FClosing = true;
  }
  FAsyncWake.notify_all();
  // Joined without FAsyncLock, which the completers need in order to finish. They still touch
  // their request and event, so both must live until here.
  for (auto& t : FCompleters) t.join();
  if (FFile >= 0) ::close(FFile);
}

// Reads the file without asking whether the sector was written: an unwritten slot below the file's
// end comes back as zeros. An address below -150 or a slot past the end gives an empty vector.
std::vector<std::uint8_t> TFakeRecorder::StoredSector(std::int32_t lba, std::int32_t bytes) {
  std::vector<std::uint8_t> s(static_cast<std::size_t>(bytes));
  const ssize_t n = ::pread(FFile, s.data(), s.size(), static_cast<off_t>(SlotOffset(lba)));
  if (n != static_cast<ssize_t>(s.size())) s.clear();
  return s;
}

// Takes FLock itself, so it must not be called with the lock held. For an address below -150 the
// index wraps to a huge value, but the first test stops it from being used.
bool TFakeRecorder::Written(std::int32_t lba) {
  std::lock_guard<std::mutex> l(FLock);
  const std::size_t i = static_cast<std::size_t>(lba + 150);
  return lba >= -150 && i < FWritten.size() && FWritten[i];
}

std::vector<TFakeTrack> TFakeRecorder::Tracks() {
  std::lock_guard<std::mutex> l(FLock);
  return FTracks;
}
int TFakeRecorder::Sessions() {
  std::lock_guard<std::mutex> l(FLock);
  return FSessions;
}
std::uint8_t TFakeRecorder::DiscState() {
  std::lock_guard<std::mutex> l(FLock);
  return FState;
}
std::vector<TCueSheetHeader> TFakeRecorder::CueHeaders() {
  std::lock_guard<std::mutex> l(FLock);
  return FCueHeaders;
}
std::vector<std::vector<TCueSheetEntry>> TFakeRecorder::CueEntries() {
  std::lock_guard<std::mutex> l(FLock);
  return FCueEntries;
}

std::int32_t TFakeRecorder::GetDeviceInfo(TDeviceInfo* info) {
  *info = TDeviceInfo{};
  orv::hw::SetFixedText(info->Name, FOptions.Name);
  orv::hw::SetFixedText(info->Identification, FOptions.Name);
  info->DeviceType = 5;
  info->ElementAddress = FOptions.ElementAddress;
  return HW_OK;
}

std::int32_t TFakeRecorder::GetLastError(TSenseData* sense) {
  std::lock_guard<std::mutex> l(FLock);
  *sense = FSense;
  // An open tray hides the sense of the last failed write, which stays in FSense and shows again
  // once the tray is closed.
  if (FTrayOpen) {
    *sense = TSenseData{};
    sense->ResponseCode = 0x70;
    sense->SenseKey = 2;
    sense->ASC = 0x3A;
    sense->ASCQ = 0x02;
  }
  return HW_OK;
}

// A tray that is already closed counts as success. Without TrayCloses the tray stays open and the
// caller has to cope.
std::int32_t TFakeRecorder::LoadMedium() {
  if (!FTrayOpen) return HW_OK;
  if (!FOptions.TrayCloses) return HW_NOT_SUPPORTED;
  FTrayOpen = false;
  return HW_OK;
}

std::int32_t TFakeRecorder::QueryInfo(void* request) {
  std::uint32_t head[2];
  // The second word of the request says which query it is, so it is read before the request is
  // cast to a particular type.
  std::memcpy(head, request, sizeof head);
  if (head[1] == QI_ERROR_TEXT) {
    auto* r = static_cast<TErrorTextRequest*>(request);
    r->HasText = 1;
    orv::hw::SetFixedText(r->ErrorName, "WRITE ERROR");
    orv::hw::SetFixedText(r->ErrorText, "Write error");
    return HW_OK;
  }
  if (head[1] == QI_LAST_SRB) return HW_OK;
  return HW_NOT_SUPPORTED;
}

std::int32_t TFakeRecorder::GetCapabilities(TCapabilities* caps) {
  *caps = TCapabilities{};
  caps->AudioByteOrder = FOptions.AudioByteOrder;
  caps->ReadSectorModes = FOptions.SectorModes;
  return HW_OK;
}

std::int32_t TFakeRecorder::GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info,
                                         std::int32_t) {
  std::lock_guard<std::mutex> l(FLock);
  for (const auto& t : FTracks) {
    if (t.Number != track) continue;
    *info = orv::hw::TTrackInfo{};
    info->TrackNumber = static_cast<std::uint8_t>(t.Number);
    info->Session = static_cast<std::uint8_t>(t.Session);
    info->TrackKind = t.Mode == 17 ? tkAudio : t.Mode <= 3 ? tkMode1 : tkMode2Form1;
    // A track starting at 0 with a pre-gap of 150 is reported from -150, while Length leaves the
    // pre-gap out.
    info->Start = t.Start - t.Pregap;   // the first sector, pre-gap included
    info->Length = t.Length;
    info->Pregap = t.Pregap;
    return HW_OK;
  }
  return HW_FAILED;
}

std::int32_t TFakeRecorder::GetDiskInfo(TDiscInfo* info, std::int32_t) {
  // Counted before the tray test, so looks that end in HW_NOT_READY count too.
  ++FDiskLooks;
  if (FTrayOpen) {
    *info = TDiscInfo{};
    return HW_NOT_READY;
  }
  std::lock_guard<std::mutex> l(FLock);
  *info = TDiscInfo{};
  info->TrackCount = static_cast<std::uint8_t>(FTracks.size());
  info->SessionCount = static_cast<std::uint8_t>(FSessions);
  info->FirstTrack = 1;
  info->MediumType = FOptions.MediumType;
  info->Status = static_cast<std::uint8_t>(FState | (FSessionOpen ? 4 : 0));
  info->DiscSize = FOptions.Capacity;
  // Counted from the start of the pre-gap: -150 on a blank disc becomes 0, and 12400 becomes
  // 12550.
  info->NextWritable = FNext + 150;
  info->FreeSectors = FState == dsComplete ? 0 : std::max(FOptions.Capacity - FNext, 0);
  return HW_OK;
}

std::int32_t TFakeRecorder::SetReadMode(const orv::hw::TTrackInfo*, std::int32_t mode) {
  std::lock_guard<std::mutex> l(FLock);
  // Only noted: ReadSectorsAt goes by the mode passed with each read.
  FReadMode = mode;
  return HW_OK;
}

std::int32_t TFakeRecorder::GetReadProc(TProcEntry<TReadProc>* entry) {
  entry->Proc = &TFakeRecorder::ReadProc;
  entry->Handle = this;
  return HW_OK;
}

// The procs are plain function pointers, so the object travels as the handle; it must outlive
// every entry handed out.
std::int32_t TFakeRecorder::ReadProc(void* handle, std::int32_t address, std::int32_t count,
                                     std::int32_t mode, std::uint8_t* buffer) {
  return static_cast<TFakeRecorder*>(handle)->ReadSectorsAt(address, count, mode, buffer);
}

// Packs the sectors one after another at the mode's read size and stops at the first that fails,
// leaving the earlier ones in the buffer. A slot at the file's end that holds less than the mode
// asks for also fails, as the read comes back short.
std::int32_t TFakeRecorder::ReadSectorsAt(std::int32_t address, std::int32_t count, std::int32_t mode,
                                          std::uint8_t* buffer) {
  const std::int32_t size = ReadSizeOf(mode);
  for (std::int32_t s = 0; s < count; ++s) {
    const std::int32_t lba = address + s;
    if (!Written(lba)) return HW_FAILED;
    if (::pread(FFile, buffer + static_cast<std::size_t>(s) * size, static_cast<std::size_t>(size),
                static_cast<off_t>(SlotOffset(lba))) != size)
      return HW_FAILED;
    if (lba == FOptions.UnreadableAt) return HW_FAILED;
    // Changes one byte in the caller's buffer only; the store keeps the right data and the call
    // still succeeds, so just a comparison can find it. CorruptReadByte must be below the read
    // size.
    if (lba == FOptions.CorruptReadAt) buffer[static_cast<std::size_t>(s) * size + FOptions.CorruptReadByte] ^= 0x5A;
  }
  return HW_OK;
}

std::int32_t TFakeRecorder::GetRecorderInfo(TRecorderInfo* info) {
  *info = TRecorderInfo{};
  info->WriteSpeeds = FOptions.Speeds;
  info->AddsTAOPregap = FOptions.AddsTAOPregap ? 1 : 0;
  for (int m = 0; m < 4; ++m) {
    TWriteMethodInfo& b = info->Methods[m];
    b.Supported = 1;
    b.ISRC = 1;
    b.UPC = 1;
    b.Index = 1;
    b.Simulation = 1;
    b.SectorModes = FOptions.SectorModes;
    b.BurnProof1 = 1;
  }
  info->AudioByteOrder = FOptions.AudioByteOrder;
  return HW_OK;
}

std::int32_t TFakeRecorder::InitWrite(std::int32_t speed, bool testWrite, std::int32_t,
                                      TWriteParameters* params) {
  std::lock_guard<std::mutex> l(FLock);
  // The first InitWriteFailures calls fail and leave the speed and test flag of an earlier call in
  // place.
  if (FInitFailures > 0) {
    --FInitFailures;
    return HW_FAILED;
  }
  FInitSpeed = speed;
  FInitTest = testWrite;
  FTest = testWrite;
  if (params) params->Speed = speed;
  return HW_OK;
}

std::int32_t TFakeRecorder::SendCueSheet(const TCueSheet* cue) {
  std::lock_guard<std::mutex> l(FLock);
  // Header and entries are added together, so the last of each belongs to the same sheet. The
  // entries are copied, and the caller's array must hold NumOfTracks of them.
  FCueHeaders.push_back(cue->Header);
  FCueEntries.emplace_back(cue->Entries, cue->Entries + cue->Header.NumOfTracks);
  return HW_OK;
}

std::int32_t TFakeRecorder::GetCommandProc(TProcEntry<TCommandProc>* entry) {
  entry->Proc = &TFakeRecorder::CommandProc;
  entry->Handle = this;
  return HW_OK;
}
std::int32_t TFakeRecorder::GetWriteProc2(TProcEntry<TPrepareProc>* entry) {
  entry->Proc = &TFakeRecorder::PrepareProc;
  entry->Handle = this;
  return HW_OK;
}
std::int32_t TFakeRecorder::GetWriteProc(TProcEntry<TWriteProc>* entry) {
  entry->Proc = &TFakeRecorder::WriteProc;
  entry->Handle = this;
  return HW_OK;
}

std::int32_t TFakeRecorder::CommandProc(void* handle, std::int32_t command, std::int32_t* address) {
  auto* self = static_cast<TFakeRecorder*>(handle);
  // Called with no lock held, so the hook may itself ask for Tracks() or DiscState().
  if (self->OnCommand) {
    bool test = false;
    {
      std::lock_guard<std::mutex> l(self->FLock);
      test = self->FTest;
    }
    self->OnCommand(command, test);
  }
  // Handled ahead of the simulation test below, so a cancel also reaches delayed writes of a
  // simulated burn. With IgnoreCancel the waiting threads wake, find no flag set and sleep on.
  if (command == wcCancel) {
    ++self->FCancels;
    if (!self->FOptions.IgnoreCancel) {
      std::lock_guard<std::mutex> l(self->FAsyncLock);
      self->FCancelAsync = true;
    }
    self->FAsyncWake.notify_all();
  }
  std::lock_guard<std::mutex> l(self->FLock);
  if (self->FTest) return HW_OK;   // a simulation changes nothing
  // The conditional yields a copy, which lives to the end of the call; without a cue sheet it is
  // empty and tracks get mode 0.
  const auto& entries = self->FCueEntries.empty() ? std::vector<TCueSheetEntry>() : self->FCueEntries.back();
  switch (command) {
    case wcLeadIn:
      self->FSessionOpen = true;
      return HW_OK;
    case wcPregap:
    case wcPregapDataBegin:
      self->FCurrentPregap = 0;
      self->FNext = *address;
      return HW_OK;
    case wcStartTrack: {
      // The pre-gap is what was skipped since FNext: from -150 to a start at 0 it is 150. This
      // must come before FNext is moved.
      self->FCurrentPregap = *address - self->FNext;
      self->FCurrentStart = *address;
      self->FNext = *address;
      // The cue entry of this track: the next one after those already recorded this session.
      int done = 0;
      for (const auto& t : self->FTracks)
        if (t.Session == self->FSessions + 1) ++done;
      self->FCurrentMode = static_cast<std::size_t>(done) < entries.size() ? entries[static_cast<std::size_t>(done)].SectorMode : 0;
      return HW_OK;
    }
    case wcFinishTrack: {
      TFakeTrack t;
      t.Number = static_cast<int>(self->FTracks.size()) + 1;
      // FSessions counts closed sessions and rises only at the lead-out, so the session being
      // recorded is one higher.
      t.Session = self->FSessions + 1;
      t.Start = self->FCurrentStart;
      // The writes have moved FNext past the last good sector: a start at 0 and 300 sectors give
      // 300.
      t.Length = self->FNext - self->FCurrentStart;
      t.Pregap = self->FCurrentPregap;
      t.Mode = self->FCurrentMode;
      self->FTracks.push_back(t);
      if (self->FState == dsBlank) self->FState = dsAppendable;
      return HW_OK;
    }
    case wcLeadOut: {
      const bool open = !self->FCueHeaders.empty() && self->FCueHeaders.back().ONP;
      ++self->FSessions;
      self->FSessionOpen = false;
      if (open) {
        self->FState = dsAppendable;
        // FSessions has already been raised, so 1 means that the first session was just closed;
        // later ones get the shorter gap.
        self->FNext += self->FSessions == 1 ? 11400 : 6900;
      } else {
        self->FState = dsComplete;
      }
      return HW_OK;
    }
    default:
      return HW_OK;
  }
}

std::int32_t TFakeRecorder::PrepareProc(void*, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t,
                                        bool, std::uint8_t*, std::int32_t) {
  return HW_OK;
}

// Returns HW_OK even when sectors fail: the outcome is in the request's Status and Sense, and the
// event says when to look.
std::int32_t TFakeRecorder::WriteProc(void* handle, std::int32_t address, std::int32_t mode,
                                      const std::uint8_t* data, std::int32_t bytes,
                                      TCompletionEvent* event, TSRB* srb, bool, std::uint8_t*,
                                      std::int32_t) {
  auto* self = static_cast<TFakeRecorder*>(handle);
  if (self->OnWrite) self->OnWrite(address);
  const std::int32_t size = orv::engine::SectorModeSize(mode);
  const std::int32_t count = size > 0 ? bytes / size : 0;
  // Slept before FLock is taken, so the disc state can be read during the transfer. 27 sectors at
  // 2700 a second take 10 ms; zero means no delay.
  if (self->FOptions.SectorsPerSecond)
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<std::int64_t>(count) * 1000000 / self->FOptions.SectorsPerSecond));
  std::uint8_t status = SS_COMP;
  {
    std::lock_guard<std::mutex> l(self->FLock);
    std::int32_t good = count;
    // Sectors ahead of the failing one are kept: a write of 27 at 100 failing at 110 stores 100 to
    // 109. This applies to a simulation too.
    if (const auto fail = self->FOptions.FailWriteAt; fail && *fail >= address && *fail < address + count)
      good = *fail - address;
    // A simulation leaves FNext where it was, so its addresses cannot be checked against it.
    if (!self->FTest && address != self->FNext) good = 0;   // out of sequence
    if (!self->FTest) {
      for (std::int32_t s = 0; s < good; ++s) {
        const std::int32_t lba = address + s;
        ::pwrite(self->FFile, data + static_cast<std::size_t>(s) * size, static_cast<std::size_t>(size),
                 static_cast<off_t>(SlotOffset(lba)));
        const std::size_t i = static_cast<std::size_t>(lba + 150);
        // Grows 4096 flags beyond the need, so that a sequential burn does not resize for each
        // sector.
        if (i >= self->FWritten.size()) self->FWritten.resize(i + 1 + 4096, 0);
        self->FWritten[i] = 1;
      }
      self->FNext = address + good;
    }
    self->FSectorsWritten += good;
    if (good < count) {
      status = SS_ERR;
      self->FSense = TSenseData{};
      self->FSense.ResponseCode = 0x70;
      self->FSense.SenseKey = 3;
      self->FSense.ASC = 0x0C;
      srb->Sense = self->FSense;
    }
  }
  if (self->FOptions.CompleteWritesAfterMs == 0) {
    // The release store makes the sense data visible to a thread that polls Status without waiting
    // for the event. Set comes last, as the caller may then reuse the request.
    std::atomic_ref<std::uint8_t>(srb->Status).store(status, std::memory_order_release);
    event->Set();
    return HW_OK;
  }
  // Completed later on a thread of its own, as a drive completes a queued command.
  ++self->FPending;
  std::lock_guard<std::mutex> l(self->FAsyncLock);
  // The sectors are already stored and FNext moved, so the delay holds back only the report. An
  // aborted write therefore still leaves its data on the disc.
  self->FCompleters.emplace_back([self, srb, event, status] {
    std::uint8_t final = status;
    {
      std::unique_lock<std::mutex> w(self->FAsyncLock);
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(self->FOptions.CompleteWritesAfterMs);
      // A cancel that came before the wait ends it at once. Closing also ends it early but keeps
      // the real status; only a cancel turns it into SS_ABORTED, even over an error.
      const bool woken = self->FAsyncWake.wait_until(w, until, [self] { return self->FCancelAsync || self->FClosing; });
      if (woken && self->FCancelAsync) final = SS_ABORTED;
    }
    std::atomic_ref<std::uint8_t>(srb->Status).store(final, std::memory_order_release);
    // The request is handed back with the event: it counts as held no longer from then on.
    --self->FPending;
    event->Set();
  });
  return HW_OK;
}

}  // namespace orv::test
