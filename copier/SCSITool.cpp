/*
 * Runs long operations on a disc recorder, with questions, status and cancelling passed through
 * the caller's TOperationUi. Erasing and measuring both read the disc information first and
 * reserve the drive only after the disc and the user's answers allow it; local guard objects give
 * the drive back on every way out, exceptions included. Measuring sends a cue sheet, then the
 * lead-in, pre-gap and track start, and writes zeros until a write fails. That failure is the
 * expected result, and its position becomes the capacity.
 */
#include "copier/SCSITool.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/registry/MediaDB.h"
#include "base/registry/TempFiles.h"
#include "base/tools/Tools.h"
#include "copier/ConsoleDisplay.h"
#include "device/DiskInfoRetry.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

// False needs two devices that both answered with the same address; a null pointer or a failed
// query counts as different.
bool DifferentDevices(IBlockDevice* a, IBlockDevice* b) {
  if (!a || !b) return true;
  TDeviceInfo ia{}, ib{};
  if (a->GetDeviceInfo(&ia) != HW_OK || b->GetDeviceInfo(&ib) != HW_OK) return true;
  return !(ia.HaId == ib.HaId && ia.Target == ib.Target && ia.Lun == ib.Lun);
}

namespace orv::copier {

namespace {
int AskUi(const TOperationUi& ui, const QString& text, const QString& caption, unsigned flags) {
  return ui.Ask ? ui.Ask(text, caption, flags) : AnswerUnattended(flags);
}
void StatusUi(const TOperationUi& ui, const QString& text) {
  if (ui.Status) ui.Status(text);
}
bool CancelledUi(const TOperationUi& ui) { return ui.Cancelled && ui.Cancelled->load(); }
QString NameOf(IBlockDevice* d) {
  TDeviceInfo info{};
  d->GetDeviceInfo(&info);
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}
// Holds the drive for the lifetime of the object. When the request is refused the constructor
// throws, so the destructor does not run and no release is sent for a reservation that was never
// granted.
struct Reservation {
  ICDRDevice* d;
  bool held = false;
  explicit Reservation(ICDRDevice* dev) : d(dev) {
    TReserveRequest r{};
    r.Size = sizeof r;
    r.Code = ER_RESERVE;
    r.Reserve = 1;
    if (d->ExecuteRequest(&r) != HW_OK) throw Exception("The drive " + NameOf(d).toStdString() + " is in use by another program.");
    held = true;
  }
  ~Reservation() {
    TReserveRequest r{};
    r.Size = sizeof r;
    r.Code = ER_RESERVE;
    r.Reserve = 0;
    if (held) d->ExecuteRequest(&r);
  }
};
}  // namespace

bool EraseDisc(ICDRDevice* recorder, const TOperationUi& ui) {
  const QString name = NameOf(recorder);
  StatusUi(ui, QStringLiteral("Checking inserted disc."));
  TDiscInfo di{};
  auto retry = [&](const std::string& text) {
    return AskUi(ui, QString::fromStdString(text), QString(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
  };
  if (ReadDiskInfoWithRetry(recorder, &di, 0, retry, [&] { return CancelledUi(ui); }) != HW_OK) return false;
  if (di.Erasable == 0) throw Exception("The inserted disc is not rewriteable.");
  if (AskUi(ui, QStringLiteral("All data on the disc will be lost. Do you want to continue and erase all data?"),
            QStringLiteral("Erase disc - %1").arg(name), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
    return false;
  StatusUi(ui, QStringLiteral("Erasing disc..."));
  // The drive is held for the whole erase: no other program changes or ejects it meanwhile.
  Reservation hold(recorder);
  // Locked after the reservation and, since destructors run in reverse order, unlocked before the
  // reservation is given up, also when the erase throws.
  recorder->Lock();
  struct Unlock {
    ICDRDevice* d;
    ~Unlock() { d->Unlock(); }
  } unlock{recorder};
  if (recorder->EraseDisc(1) != HW_OK) throw Exception("The disc could not be erased.");
  return true;
}

TCapacityResult DetermineCapacity(ICDRDevice* recorder, const TOperationUi& ui) {
  TCapacityResult result;
  TRecorderInfo info{};
  // Up to 50 pauses of 100 ms, about five seconds besides the time of the calls, before the
  // recorder is given up.
  for (int i = 0; recorder->GetRecorderInfo(&info) != HW_OK; ++i) {
    if (i >= 50 || CancelledUi(ui)) throw Exception("The recorder does not answer.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::int32_t speed = 1;
  // Bit b stands for speed b + 1, and the highest set bit wins: a mask of 0x88 has bits 3 and 7
  // set and gives speed 8. With no bit set the speed stays 1.
  for (int b = 31; b >= 0; --b)
    if (info.WriteSpeeds & (1u << b)) {
      speed = b + 1;
      break;
    }
  StatusUi(ui, QStringLiteral("Checking inserted disc."));
  TDiscInfo di{};
  auto retry = [&](const std::string& text) {
    return AskUi(ui, QString::fromStdString(text), QString(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
  };
  if (ReadDiskInfoWithRetry(recorder, &di, 0, retry, [&] { return CancelledUi(ui); }) != HW_OK) return result;
  const TMediaDiscInfo medium = TMediaDiscInfo::FromDiskInfoRecord(&di, sizeof di);
  if (const std::string refusal = CapacityTestRefusal(medium); !refusal.empty()) throw Exception(refusal);
  if ((di.Status & 3) != 0) throw Exception("The inserted disc must be blank to determine the capacity.");
  result.Reported = di.DiscSize;
  {
    TMediaDataBase media;
    // A user who declines here gets Reported filled in but Determined still false, so callers must
    // check Determined before using the measured value.
    if (media.IsKnownMedia(medium) &&
        AskUi(ui, QStringLiteral("The inserted media has been found in the media list\n\rDo you want to continue anyway?"),
              QStringLiteral("Determine Capacity"), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return result;
  }
  Reservation hold(recorder);
  StatusUi(ui, QStringLiteral("Determining Capacity"));
  TWriteParameters params{};
  int rc = HW_FAILED;
  for (int i = 0; i < 20; ++i) {
    rc = recorder->InitWrite(speed, true, wmDAO, &params);
    if (rc == HW_OK) break;
    if (CancelledUi(ui)) RaiseUserBreak();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (rc != HW_OK) throw Exception("The device could not be initialized.");
  constexpr std::int32_t kSectors = 382500;   // 85 minutes
  TCueIndexList noIndexes{};
  TCueSheet cue{};
  cue.Header.StructSize = CUE_HEADER_SIZE;
  cue.Header.NumOfTracks = 1;
  cue.Header.DiscType = 8;
  TCueSheetEntry& e = cue.Entries[0];
  e.StructSize = CUE_ENTRY_SIZE;
  e.TrackNr = 1;
  e.SectorMode = 17;
  e.PreGapLength = 150;
  // The 150 sectors of pre-gap, two seconds at 75 sectors a second, start at -150, which puts the
  // first data sector at address 0, where the write loop begins.
  e.TrackStart = -150;
  e.TrackLength = kSectors;
  e.Indexes = &noIndexes;
  struct EndWrite {
    ICDRDevice* d;
    ~EndWrite() { d->Unlock(); }
  } end{recorder};
  if (recorder->SendCueSheet(&cue) != HW_OK) throw Exception("Error while creating the table of contents.");
  TProcEntry<TCommandProc> command;
  TProcEntry<TWriteProc> write;
  recorder->GetCommandProc(&command);
  recorder->GetWriteProc(&write);
  if (!command.Proc || !write.Proc) throw Exception("Error while creating the table of contents.");
  StatusUi(ui, QStringLiteral("Creating table of contents..."));
  // The order matters: lead-in and pre-gap are both addressed at -150, then the track starts at 0.
  // These procedures report success as 0.
  std::int32_t address = -150;
  if (command.Proc(command.Handle, wcLeadIn, &address) != 0) throw Exception("Error writing the lead in.");
  address = -150;
  if (command.Proc(command.Handle, wcPregap, &address) != 0) throw Exception("Error while writing pre gap for track 1.");
  address = 0;
  if (command.Proc(command.Handle, wcStartTrack, &address) != 0) throw Exception("Error while setting track 1.");
  std::vector<std::uint8_t> zeros(13 * 2352, 0);
  TCompletionEvent event;
  std::int32_t position = 0;
  std::int32_t n = 0;
  try {
    while (position < kSectors) {
      if (CancelledUi(ui)) RaiseUserBreak();
      n = 13;
      if (kSectors - position < 15) n = kSectors - position;
      else n = std::min(n, kSectors - position);
      TSRB srb{};
      const bool last = position + n >= kSectors;
      // A write fails in three ways: it is not accepted, it does not complete within 180 seconds,
      // or it completes with another status than SS_COMP. All three end in the handler below, with
      // position still at the start of the failed block.
      if (write.Proc(write.Handle, position, 17, zeros.data(), n * 2352, &event, &srb, last, nullptr, 0) != 0 ||
          !event.WaitFor(180000) || srb.Status != SS_COMP)
        throw Exception("An error occured while writing track 1 at position " + std::to_string(position) + ".");
      position += n;
      if (ui.Progress) ui.Progress(position, kSectors);
    }
  } catch (const EUserBreak&) {
    // A cancel is caught apart from other errors so that it is passed on and not taken for the end
    // of the disc.
    std::int32_t a = position;
    command.Proc(command.Handle, wcCancel, &a);
    throw;
  } catch (const Exception& e) {
    StatusUi(ui, QStringLiteral("The recorder stopped at sector %1: %2").arg(position).arg(QString::fromUtf8(e.what())));
    TSenseData sense{};
    recorder->GetLastError(&sense);
    TErrorTextRequest why;
    why.Sense = &sense;
    if (recorder->QueryInfo(&why) == HW_OK && why.HasText)
      StatusUi(ui, QString::fromStdString(orv::hw::GetFixedText(why.ErrorName) + ": " + orv::hw::GetFixedText(why.ErrorText)));
    std::int32_t a = position;
    command.Proc(command.Handle, wcCancel, &a);
    TWriteErrorInfo we{};
    recorder->GetWriteErrorInfo(&we);
    // The sectors of the failed write that the recorder still took count.
    const std::int32_t reached =
        position + std::max<std::int32_t>(0, n - static_cast<std::int32_t>(we.BytesNotWritten / 2352));
    // For example, a 13-sector write failing at 359,970 with 11,760 bytes not written leaves 5
    // sectors out, so reached is 359,970 + 8 = 359,978. A result below the reported capacity is
    // refused as no measurement; an equal one is accepted.
    if (reached < result.Reported)
      throw Exception("The capacity of the inserted disc could not be determined.\n\rThe Recorder might not be able to write oversized discs.");
    result.Determined = true;
    result.Determined_ = reached;
    return result;
  }
  // All 382,500 sectors were taken, so no limit was found: the write is cancelled and Determined
  // stays false.
  std::int32_t a = position;
  command.Proc(command.Handle, wcCancel, &a);
  return result;
}

}  // namespace orv::copier
