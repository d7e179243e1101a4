// The medium check and the verification of a recorder's writer thread.
#include "engine/MediumCheck.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/registry/MediaDB.h"
#include "base/tools/Tools.h"
#include "engine/CDCreator.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/WritingError.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/WriteDataThread.h"

namespace {

bool RewritableKind(std::uint8_t kind) { return kind >= 5 && kind <= 7; }

// "%.0n sectors", "%.0n MB (%.0n Sectors)" or "%s Minutes (%.0n Sectors)" by the tracks' kinds.
std::string SizeText(TCreateTrackList* list, int first, int last, std::int32_t required) {
  bool audio = false, other = false;
  for (int i = first; i <= last && i < list->Count(); ++i) {
    TCreateCDTrack* t = list->GetTrack(i);
    if (t->DataKind == 1) audio = true;
    else other = true;
  }
  QString text;
  if (audio && other) {
    text = FormatText(QStringLiteral("%.0n sectors"), {double(required)});
  } else if (other) {
    text = FormatText(QStringLiteral("%.0n MB (%.0n Sectors)"),
                      {double(required) * 2048.0 / 1048576.0, double(required)});
  } else {
    const std::int32_t seconds = required / 75;
    const QString time = FormatText(QStringLiteral("%d:%2.2d"), {seconds / 60, seconds % 60});
    text = FormatText(QStringLiteral("%s Minutes (%.0n Sectors)"), {time, double(required)});
  }
  return text.toStdString();
}

// The name of a medium kind (TMediumType) as a user knows it.
QString MediumKindText(std::uint8_t kind) {
  static const char* const kNames[] = {"CD-ROM",  "CD-R",    "CD-RW",  "DVD-ROM", "DVD-R",
                                       "DVD+RW",  "DVD-RAM", "DVD-RW", "DDCD-R",  "DDCD-RW"};
  return kind < std::size(kNames) ? QString::fromLatin1(kNames[kind]) : QStringLiteral("disc of an unknown kind");
}

bool TrayOpenSense(ICDRomDevice* device) {
  TSenseData sense{};
  return device->GetLastError(&sense) == HW_OK && (sense.SenseKey & 0x0F) == 2 && sense.ASC == 0x3A &&
         sense.ASCQ == 0x02;
}

}  // namespace

std::int32_t ReadDiscInfoLoadingTray(ICDRomDevice* device, TDiscInfo* disc, std::int32_t options, bool* trayLeftOpen) {
  if (trayLeftOpen) *trayLeftOpen = false;
  std::int32_t rc = device->GetDiskInfo(disc, options);
  if (rc == HW_OK || !TrayOpenSense(device)) return rc;
  if (device->LoadMedium() != HW_OK) {
    if (trayLeftOpen) *trayLeftOpen = true;
    return rc;
  }
  *disc = TDiscInfo{};
  rc = device->GetDiskInfo(disc, options);
  // A drive still reporting its tray open after loading did not close it.
  if (rc != HW_OK && trayLeftOpen) *trayLeftOpen = TrayOpenSense(device);
  return rc;
}

bool TWriteDataThread::WaitForMedium(TCDRequest& request, int purpose) {
  ReportStatus(skProgress, DWR_STAT_READDEST_CDINFO);
  TCreateTrackList* list = Creator->TrackList;
  const auto& settings = Creator->Settings;
  const auto timings = orv::engine::EngineTimings();
  if (request.FirstTrack == 0) request.FirstTrack = 1;
  if (request.LastTrack == 0) request.LastTrack = static_cast<std::uint8_t>(list->Count());
  const int first = request.FirstTrack - 1, last = request.LastTrack - 1;
  // The room the tracks need on the medium found (the list may have been cut to fit since). A DVD
  // takes the tracks' data alone: the pre-gaps, post-gaps and run-out blocks of a CD are not
  // written on it, so they take none of its room (a copy of a full DVD fits a blank one).
  bool dvdDisc = false;
  const auto measure = [&] {
    request.Required = list->GetLength(!dvdDisc, first, last);
    request.SizeText = SizeText(list, first, last, request.Required);
  };
  request.Device = Device.Get();

  std::bitset<256> states = request.AcceptedStates;
  if (states.none()) states = settings.AcceptedDiscStates;
  if (states.none()) {
    states.set(dsBlank);
    if (settings.WriteMethod != wmDAO) states.set(dsAppendable);
  }

  const auto deviceSettings = orv::engine::ReadDeviceSettings(Device.Get());
  TDeviceInfo deviceInfo{};
  Device->GetDeviceInfo(&deviceInfo);
  const bool changerDrive = deviceInfo.ElementAddress != 0u;

  // What keeps the medium last looked at from being written: no disc (or a drive not ready), a
  // tray the drive could not close, a disc neither blank nor open, or else too little room.
  const auto refusalOf = [&](const TDiscInfo& d) {
    if (request.DiskInfoResult != HW_OK) return request.TrayLeftOpen ? mrTrayOpen : mrNoDisc;
    return states.test(d.Status & 3) ? mrTooSmall : mrNotWritable;
  };

  TDiscInfo disc{};
  bool accepted = false, trayLeftOpen = false;
  int tries = 0;
  for (;;) {
    disc = TDiscInfo{};
    const std::int32_t rc = ReadDiscInfoLoadingTray(Device.Get(), &disc, 0, &trayLeftOpen);
    request.DiskInfoResult = rc;
    request.TrayLeftOpen = rc != HW_OK && trayLeftOpen ? 1 : 0;
    dvdDisc = rc == HW_OK && IsDvdMediumType(disc.MediumType);
    measure();
    std::int32_t free = disc.FreeSectors;
    if (RewritableKind(disc.MediumType) && free == 0) {
      free = disc.DiscSize;
      request.NoFreeSpaceReported = 1;
    }
    // Disc-at-once on a recorder set to DirectWrite: the capacity measured for this medium and
    // kept in the blank-media database counts instead of the drive's figure. The part already
    // used stays used, so that a disc that is not blank is not taken for an empty one.
    if (settings.WriteMethod == wmDAO && deviceSettings.UseDirectWrite && rc == HW_OK) {
      std::lock_guard<TCriticalSection> lock(Creator->MediaLock);
      TMediaInfo media;
      TMediaDataBase().LoadMedia(TMediaDiscInfo::FromDiskInfoRecord(&disc, sizeof disc), media);
      if (media.DeterminedLength >= 1) {
        const std::int32_t used = std::max<std::int32_t>(disc.DiscSize - free, 0);
        free = std::max<std::int32_t>(media.DeterminedLength - used, 0);
        disc.FreeSectors = free;
      }
    }
    request.TooLittleSpace = free < request.Required ? 1 : 0;

    if (RewritableKind(disc.MediumType) && changerDrive)
      accepted = false;
    else if (rc != HW_OK)
      accepted = false;
    else if (request.AcceptAny)
      accepted = true;
    else
      accepted = free >= request.Required && states.test(disc.Status & 3);

    if (settings.AfterSimulation || (settings.WriteAfterSimulation && !TestWrite && purpose != mpWrite)) {
      if (Display->IsCancelled()) RaiseUserBreak();
      if (!accepted && !Sleep(timings.AfterSimulationWait)) {
        if (Display->IsCancelled()) RaiseUserBreak();
        break;
      }
      if (!accepted) ++tries;   // bounded like the questions: the medium does not come back
    } else if (!accepted && Creator->OnMediumRequest) {
      // The job asks for a suitable disc, for each recorder of a several-recorder job as for a
      // single one. There, refusing the question ends only this recorder (with its own error)
      // while the others go on; with one recorder it ends the job.
      Device->Unlock();
      if (request.DiscInfoDest) *request.DiscInfoDest = disc;
      bool refused = false;
      try {
        Creator->OnMediumRequest(this, request, purpose, accepted);
      } catch (const EAbort&) {
        Creator->MediumRefusal = refusalOf(disc);
        if (SingleRecorder || Display->IsCancelled() || StopRequested()) throw;
        refused = true;
      }
      measure();
      ++tries;
      if (refused) {
        accepted = false;
        break;
      }
    } else if (!accepted) {
      // Nobody to ask: look again after a pause, a bounded number of times, until the user
      // cancels or the job stops.
      if (!Sleep(timings.MediumRetry)) {
        if (Display->IsCancelled()) RaiseUserBreak();
        break;
      }
      ++tries;
    }

    if (accepted && settings.WriteMethod == wmRAW && dvdDisc) {
      // Raw writing sends CD sectors with their subchannel: a DVD has neither. Said before
      // anything is written or laid out for it.
      throw EWritingError::WithMessage(
          QStringLiteral("%1: raw writing writes CDs only, and the disc in the recorder is a DVD. Write it "
                         "track-at-once or disc-at-once.")
              .arg(QString::fromStdString(DisplayName())));
    }
    if (accepted && purpose == mpWrite && list->SessionCount > 1 && list->SessionsMedium != 0 &&
        (list->SessionsMedium == 2) != dvdDisc) {
      // The file systems of the later sessions name their sectors by address: the other kind of
      // disc puts each session elsewhere (its own lead-in and lead-out), where they would read
      // nothing. Said before anything is written.
      MediumUnfit = true;
      const QString source = list->SessionsMedium == 2 ? QStringLiteral("DVD") : QStringLiteral("CD");
      throw EWritingError::WithMessage(
          QStringLiteral("%1: the source has %2 sessions, whose file systems name the sectors of a %3; the disc in "
                         "the recorder is a %4, which places its sessions elsewhere. Copy it onto a %3.")
              .arg(QString::fromStdString(DisplayName()))
              .arg(list->SessionCount)
              .arg(source, dvdDisc ? QStringLiteral("DVD") : QStringLiteral("CD")));
    }
    if (accepted && purpose == mpWrite && dvdDisc) {
      // A DVD's sectors carry 2,048 bytes of data and nothing else: audio, Mode 2 and raw tracks
      // (an audio CD, a Video CD, a raw copy of a CD) go on CDs only. Said before anything is
      // written, not as the drive's refusal of the cue sheet.
      for (int k = first; k <= last; ++k) {
        const TCreateCDTrack* t = list->GetTrack(k);
        if (!t || t->Skip || t->SectorMode == 0 || t->SectorMode == 4) continue;
        MediumUnfit = true;
        throw EWritingError::WithMessage(
            QStringLiteral("%1: the disc in the recorder is a DVD, which takes data tracks of 2,048-byte sectors "
                           "only; track %2 is written as \"%3\", which only a CD takes. Insert a CD-R or CD-RW.")
                .arg(QString::fromStdString(DisplayName()))
                .arg(k + 1)
                .arg(QString::fromLatin1(orv::engine::SectorModeName(t->SectorMode))));
      }
    }
    const bool cdDisc = request.DiskInfoResult == HW_OK && !dvdDisc && disc.MediumType != mtUnknown;
    if (accepted && purpose == mpWrite && cdDisc && IsDvdMediumType(list->SourceMedium)) {
      // Nothing of a DVD's data tracks is lost on a CD (the room was measured): the user learns
      // which kind of disc the copy is.
      Display->SetText(skStatus, sfLog,
                       QStringLiteral("%1: the copy of a %2 is written to a %3.")
                           .arg(QString::fromStdString(DisplayName()), MediumKindText(list->SourceMedium),
                                MediumKindText(disc.MediumType)));
    }
    if (accepted) {
      const std::int32_t overhead = disc.SessionCount < 2 ? LeadOverheadFirst : LeadOverheadLater;
      if (free < request.Required + overhead && purpose == mpWrite) {
        FClosingMethod = cmCloseDisc;
        Creator->CloseDiscOnNoRoom();
      }
      Creator->LeadOverhead = overhead;
      break;
    }
    if (RewritableKind(disc.MediumType) && changerDrive) {
      accepted = true;
      break;
    }
    if (tries >= 30) break;
  }
  if (request.DiscInfoDest) *request.DiscInfoDest = disc;
  MediumProblem.clear();
  if (!accepted) {
    const std::string name = DisplayName();
    switch (refusalOf(disc)) {
      case mrTrayOpen: MediumProblem = "The tray of the device " + name + " is open."; break;
      case mrNoDisc: MediumProblem = "There is no disc in the device " + name + ", or it is not ready."; break;
      case mrNotWritable:
        MediumProblem = "The disc in the device " + name + " is neither blank nor open for another session.";
        break;
      default:
        if (request.TooLittleSpace)
          MediumProblem = "The disc in the device " + name + " is too small: " + std::to_string(request.Required) +
                          " sectors are needed.";
    }
  }
  return accepted;
}

void TWriteDataThread::Verify() {
  struct VerifyingFlag {
    TCDCreator* c;
    explicit VerifyingFlag(TCDCreator* creator) : c(creator) { c->Verifying = true; }
    ~VerifyingFlag() { c->Verifying = false; }
  } flag(Creator);
  VerifyFailed = false;
  UnreadSectors = 0;
  ReportProgress(0, 0);
  ReportStatus(skStatus, DWR_STAT_VERIFYSTART);
  ReportStatus(skProgress, DWR_STAT_VERIFYSTART);

  bool ready = false;
  if (RecorderInfo.PollBeforeVerify) {
    const auto pause = orv::engine::EngineTimings().PollBeforeVerify;
    for (int i = 0; i < 180 && !ready; ++i) {
      TDiscInfo disc{};
      ready = ReadDiscInfoLoadingTray(Device.Get(), &disc, 18) == HW_OK;
      if (!ready && !Sleep(pause)) {
        if (Display->IsCancelled()) RaiseUserBreak();
        Abort();
      }
    }
  }
  if (!ready) {
    TDiscInfo local{};
    TCDRequest request;
    request.DiscInfoDest = &local;
    request.AcceptedStates.set(dsBlank).set(dsAppendable).set(dsComplete);
    request.AcceptAny = 1;
    if (!WaitForMedium(request, mpVerify))
      throw EWritingError(DWR_ERR_DISC_UNUSEABLE, {QString::fromStdString(DisplayName())});
  }

  TCreateTrackList* list = Creator->TrackList;
  bool difference = false;
  for (int i = 0; i < list->Count(); ++i) {
    TCreateCDTrack* t = list->GetTrack(i);
    if (t->Skip) continue;
    if (orv::engine::IsAudioMode(t->SectorMode)) {
      // Audio is not compared (the reader passes over it in this round).
      ReportProgress(0, TotalPosition + t->Length);
      continue;
    }
    orv::hw::TTrackInfo info{};
    const std::int32_t number = TrackNumberOf(i) + 1;
    if (Device->GetTrackInfo(number, &info, 16) != HW_OK)
      throw EWritingError(DWR_ERR_TRACKINFO, {number});
    if (VerifyTrack(i, info)) difference = true;
  }
  if (UnreadSectors > 0)
    Display->SetText(skError, sfLog | sfLogOnly,
                     FormatText(QStringLiteral("Verification failed: %d sectors could not be read back."),
                                {UnreadSectors.load()}));
  VerifyFailed = difference;
}

bool TWriteDataThread::VerifyTrack(int index, const orv::hw::TTrackInfo& trackInfo) {
  TCreateTrackList* list = Creator->TrackList;
  TCreateCDTrack* track = list->GetTrack(index);
  TDataReader* reader = Reader.load();
  std::int32_t mode, readSize, compareSize;
  // A track that names no data kind (a copied disc's) is read back by its sector mode.
  std::int32_t kind = track->DataKind;
  if (kind == 0) {
    const std::int32_t m = track->SectorMode;
    if (orv::engine::IsMode1(m) || orv::engine::IsMode1Raw(m) || m == 22 || m == 23) kind = 2;
    else if (orv::engine::IsMode2XA(m) || m == 21 || m == 24 || m == 25) kind = 3;
  }
  switch (kind) {
    case 1: mode = 17; readSize = 2352; break;
    case 2: mode = 0; readSize = 2048; break;
    case 3: case 4: case 5: case 6: mode = 4; readSize = 2048; break;
    default: throw EWritingError(DWR_ERR_VERIFY_TRACKKIND, {std::int32_t(index + 1)});
  }
  compareSize = readSize;
  if (track->SectorMode == 13) {
    mode = 13;
    readSize = 2336;
    compareSize = 2332;
  } else if (orv::engine::IsXaForm2(track->SectorMode)) {
    // Form 2 sectors carry 2,324 bytes of user data: all of them are read back and compared.
    mode = 9;
    readSize = 2324;
    compareSize = 2324;
  } else if (track->SectorMode == 21 || track->SectorMode == 24 || track->SectorMode == 25) {
    // A raw Mode 2 XA track may hold Form 1 and Form 2 sectors side by side (a copied Video CD
    // or CD-i): neither a Form 1 nor a Form 2 read gets them all back, so each sector is read
    // back whole and compared whole.
    mode = 21;
    readSize = 2352;
    compareSize = 2352;
  }
  // The source's sectors may carry sync, header or sub-header around the user data the drive
  // gives back; a Form 1/2 read of mode 13 and a whole-sector read take them too.
  const std::int32_t sourceOffset = mode == 13 || mode == 21 ? 0 : orv::engine::UserDataOffset(track->SectorMode);
  compareSize = std::min(compareSize, track->SectorSize - sourceOffset);

  ReportTrackTotal(track->Length);
  ReportStatusArgs(skStatus, DWR_STAT_VERIFYTRACK, {std::int32_t(index + 1), list->Count()});
  Creator->ReopenTracksFrom(index);
  TCapabilities caps{};
  Device->GetCapabilities(&caps);
  std::vector<std::uint8_t> readBuffer(static_cast<std::size_t>(WriteBufferMaxSectors) * readSize);

  // The track's data is read where this writer wrote it. The disc's own record of the track
  // (its start is the first sector, pre-gap included) must agree: a track the recorder placed
  // elsewhere is a difference, not a reason to read somewhere else.
  const std::int32_t start = FTrackStarts[static_cast<std::size_t>(index)];
  const std::int32_t dataStart = start + PregapOnDisc(track);
  bool misplaced = false;
  if (trackInfo.Length.Get() > 0) {
    const std::int32_t discStart = trackInfo.Start.Get() + std::max<std::int32_t>(trackInfo.Pregap.Get(), 0);
    if (discStart != dataStart) {
      ReportStatusArgs(skWarning, DWR_STAT_MISMATCH_START, {discStart});
      ReportStatusArgs(skWarning, DWR_STAT_MISMATCH_END, {dataStart});
      misplaced = true;
    }
  }
  orv::hw::TTrackInfo description{};
  description.TrackNumber = static_cast<std::uint8_t>(index + 1);
  description.TrackKind = static_cast<std::uint8_t>(track->DataKind);
  description.Start = start;
  description.Length = track->Length;
  description.Pregap = track->Pregap;
  description.Postgap = track->Postgap;
  Device->SetReadMode(&description, mode);
  TProcEntry<TReadProc> read;
  Device->GetReadProc(&read);
  std::int32_t address = dataStart;
  if (!reader || !read.Proc) throw EWritingError(DWR_ERR_TRACKINFO, {std::int32_t(TrackNumberOf(index) + 1)});

  const std::int32_t P = track->HasPregapData ? track->Pregap : 0;
  const std::int32_t T = P + track->Length + (track->HasPostgapData ? track->Postgap : 0);
  const int request = reader->AddTrackRequest(track, this);
  bool difference = misplaced, runOpen = false;
  std::int32_t taken = 0, compared = 0;
  try {
    while (taken < T) {
      bool readError = false;
      TWriteBuffer* b = reader->TakeBuffer(request, &readError);
      if (!b) {
        if (Display->IsCancelled()) {
          Cancelled = true;
          RaiseUserBreak();
        }
        RaiseNoBuffer(reader, taken);
      }
      if (readError) RaiseBufferReadError(reader, request, b);
      const std::int32_t count = b->SectorCount;
      const bool dataPart = b->Part == tpData;
      // Only the track's data is read back; pre-gap and post-gap buffers are passed on.
      if (dataPart) {
        bool ok = false;
        for (int attempt = 0; attempt < 5 && !ok; ++attempt)
          ok = read.Proc(read.Handle, address, count, mode, readBuffer.data()) == 0;
        if (!ok) {
          // Sectors that cannot be read back are not verified: the verification fails.
          ReportStatusArgs(skWarning, DWR_STAT_READERROR,
                           {address, count, std::int32_t(TrackNumberOf(index) + 1)});
          UnreadSectors += count;
          difference = true;
        } else {
          for (std::int32_t s = 0; s < count; ++s) {
            const std::uint8_t* source = b->Data() + std::size_t(s) * track->SectorSize + sourceOffset;
            const std::uint8_t* back = readBuffer.data() + std::size_t(s) * readSize;
            const bool equal = std::memcmp(source, back, static_cast<std::size_t>(compareSize)) == 0;
            if (!equal && !runOpen) {
              ReportStatusArgs(skWarning, DWR_STAT_MISMATCH_START, {std::int32_t(address + s)});
              runOpen = true;
              difference = true;
            } else if (equal && runOpen) {
              ReportStatusArgs(skWarning, DWR_STAT_MISMATCH_END, {std::int32_t(address + s)});
              runOpen = false;
            }
          }
        }
        address += count;
        compared += count;
      }
      taken += count;
      reader->ReleaseBuffer(request);
      ReportProgress(compared, TotalPosition + (dataPart ? count : 0));
      ReportStatusArgs(skProgressNoLog, DWR_STAT_PROGRESS_SECTOR, {compared, track->Length});
      if (Display->IsCancelled()) {
        Cancelled = true;
        RaiseUserBreak();
      }
      if (StopRequested()) Abort();
    }
  } catch (...) {
    reader->ReleaseBuffer(request);
    Display->EnableCancel(false);
    throw;
  }
  if (runOpen) ReportStatusArgs(skWarning, DWR_STAT_MISMATCH_END, {address});
  Display->EnableCancel(false);
  return difference;
}
