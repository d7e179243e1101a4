#include "copier/CopyJob.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/registry/TempFiles.h"
#include "base/settings/DWRSett.h"
#include "base/tools/Tools.h"
#include "copier/CopyMods.h"
#include "copier/CopyTexts.h"
#include "copier/CopyTrack.h"
#include "copier/CopyTrackList.h"
#include "copier/SCSITool.h"
#include "copier/Settings.h"
#include "engine/CDCreator.h"
#include "engine/CreateTrackList.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/WritingError.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace orv::copier {

void DiscardTracks(TCopyTrackList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    try {
      list.GetTrack(i)->Reset();
    } catch (const std::exception&) {
    }
  }
}

namespace {

QString DeviceName(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return QString();
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}

const char* SlotResultText(std::int32_t r) {
  switch (r & 0x7F) {
    case rrWritten: return "Successful";
    case rrVerified: return "Successfully verified";
    case rrVerifyFailed: return "Verify failed";
    case rrFailed: return "Error";
    default: return "Unused";
  }
}

}  // namespace

TWritingThread::TWritingThread(TCopyJobSetup setup, const TCopyProfile& profile, TStatusDisplay* display,
                               TModificationList* items, ICopyJobWindow* window)
    : FSetup(std::move(setup)), FProfile(std::make_unique<TCopyProfile>(QStringLiteral("\\job"), false)),
      FDisplay(display), FItems(items), FWindow(window ? window : &FNoWindow) {
  FProfile->Assign(profile);
  // The engine's copies of the global and device settings are taken here, on the main thread.
  orv::engine::UseProgramSettings(FSetup.Recorders);
}

TWritingThread::~TWritingThread() {
  Terminate();
  WaitFor(INFINITE);
}

void TWritingThread::Cancel() {
  FCancelRequested = true;
  FDisplay->Cancelled = true;
}

int TWritingThread::Ask(const QString& text, const QString& caption, unsigned flags) {
  if (FSetup.AutomationRun) flags |= MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
  return FDisplay->MessageBox(text, caption, flags);
}

int TWritingThread::AskForDiscs(const QString& text, const QString& caption, unsigned flags, IBlockDevice* only) {
  // The user changes discs while the question is open: the recorders (or only the one asked
  // about, while others may be writing) are given back for that time (a held drive keeps its
  // tray shut) and taken again with the answer.
  std::lock_guard<std::mutex> lock(FReserveLock);
  auto hold = [](ICDRomDevice* d, bool reserve) {
    TReserveRequest r{};
    r.Size = sizeof r;
    r.Code = ER_RESERVE;
    r.Reserve = reserve ? 1 : 0;
    return d->ExecuteRequest(&r) == HW_OK;
  };
  ICDRomDevice* one = nullptr;
  if (only)
    for (auto& d : FReserved)
      if (!DifferentDevices(d.Get(), only)) one = d.Get();
  if (only && !one) return Ask(text, caption, flags);
  if (one) hold(one, false);
  else ReserveDrives(false);
  const int answer = Ask(text, caption, flags);
  if (!one) ReserveDrives(true);
  else if (!hold(one, true))
    throw Exception("The recorder " + DeviceName(one).toStdString() + " is in use by another program.");
  return answer;
}

void TWritingThread::ReserveDrives(bool reserve) {
  if (!reserve) {
    for (auto& d : FReserved) {
      TReserveRequest r{};
      r.Size = sizeof r;
      r.Code = ER_RESERVE;
      r.Reserve = 0;
      d->ExecuteRequest(&r);
    }
    FReserved.clear();
    return;
  }
  // One job per recorder: each is held for the whole job, across programs.
  std::vector<ComPtr<ICDRomDevice>> drives;
  for (auto& r : FSetup.Recorders) drives.push_back(ComPtr<ICDRomDevice>(r.Get()));
  for (auto& d : drives) {
    for (auto& held : FReserved)
      if (!DifferentDevices(held.Get(), d.Get())) throw Exception("The recorder " + DeviceName(d.Get()).toStdString() + " is named twice.");
    TReserveRequest r{};
    r.Size = sizeof r;
    r.Code = ER_RESERVE;
    r.Reserve = 1;
    if (d->ExecuteRequest(&r) != HW_OK)
      throw Exception("The recorder " + DeviceName(d.Get()).toStdString() + " is in use by another program.");
    FReserved.push_back(d);
  }
}

void TWritingThread::Execute() {
  // S1-S3.
  FStatus = cjFailed;
  FCancelRequested = FCancelRequested.load();
  FWindow->SetStatusText(QStringLiteral("Retrieving source Disc Information..."));
  const int copies = std::max(FSetup.Copies, 1);
  FDisplay->SetText(skStatus2, 0, QStringLiteral("Copy %1 of %2").arg(1).arg(copies));
  try {
    FDisplay->EnableCancel(false);
    if (FSetup.SourceChanger) MoveSource(true);
    auto list = std::make_unique<TCopyTrackList>(FSetup.SourceDevice.Get(), FDisplay,
                                                 FSetup.Recorders.empty() ? nullptr : FSetup.Recorders.front().Get(),
                                                 *FProfile);
    list->Modifications = FItems;
    if (FSetup.ToHardDisk) CreateImage(*list);
    else WriteDiscs(*list);
  } catch (const std::exception& e) {
    const int s = FStatus.load();
    // A step that stopped because the user cancelled (a user break, or an abort of a step that
    // saw the cancel) ends the job cancelled.
    const bool stopped = dynamic_cast<const EUserBreak*>(&e) || dynamic_cast<const EAbort*>(&e);
    if (s != cjCancelled && s != cjSimulationFailed)
      FStatus = stopped && (FDisplay->IsCancelled() || FCancelRequested) ? cjCancelled : cjFailed;
    FDisplay->ShowException(e);
  }
  // The source disc goes back into its slot, also after an error.
  if (FSourceMoved) {
    try {
      MoveSource(false);
    } catch (const std::exception& e) {
      FDisplay->ShowException(e);
      if (FStatus.load() == cjOk) FStatus = cjFailed;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FReserveLock);
    ReserveDrives(false);
  }
  // E4: the job's own temporary files went with its tracks, also those of a pass that ended
  // early; what runs that ended abnormally left goes now. Files of running jobs stay theirs.
  try {
    DeleteRegisteredTempFiles();
  } catch (const std::exception&) {
  }
  FWindow->JobEnded(FStatus.load());
  SetReturnValue(FStatus.load());
}

bool TWritingThread::SourceIsDestination() const {
  if (!FSetup.SourceDevice || FSetup.SourceChanger) return false;
  for (auto& r : FSetup.Recorders)
    if (!DifferentDevices(FSetup.SourceDevice.Get(), r.Get())) return true;
  return false;
}

void TWritingThread::WaitForSourceDisc() {
  if (!SourceIsDestination() || FSourceEjected) return;
  for (int attempt = 0;; ++attempt) {
    TDiscInfo di{};
    if (FSetup.SourceDevice->GetDiskInfo(&di, 0) == HW_OK && (di.Status & 3) != 0) return;
    const int answer = AskForDiscs(QStringLiteral("Please place the source Disc in device %1.\n\nPress \"OK\" when ready or "
                                          "\"Cancel\" to abort the copy.")
                               .arg(DeviceName(FSetup.SourceDevice.Get())),
                           QStringLiteral("CD required"), MB_OKCANCEL | MB_ICONINFORMATION);
    if (answer != IDOK || FDisplay->IsCancelled()) StopAtAnswer();
    // Asked a bounded number of times: an answer nobody gives never ends the job otherwise.
    if (attempt >= 20)
      throw Exception("There is still no disc in " + DeviceName(FSetup.SourceDevice.Get()).toStdString() +
                      " after " + std::to_string(attempt + 1) + " questions: the copy stops.");
  }
}

void TWritingThread::StopAtAnswer() {
  // The status stays the one of a job ended by an exception (16): automation clients read a
  // question's Cancel so. The user break says "Operation Aborted." where a silent abort said nothing.
  RaiseUserBreak();
}

void TWritingThread::EraseDestination(IBlockDevice* device) {
  ComPtr<ICDRDevice> recorder;
  for (auto& r : FSetup.Recorders)
    if (!DifferentDevices(r.Get(), device)) recorder = r;
  if (!recorder) throw Exception("The recorder " + DeviceName(device).toStdString() + " is not a destination of this job.");
  FDisplay->SetText(skStatus, sfLog, QStringLiteral("Erasing disc..."));
  recorder->Lock();
  const std::int32_t rc = recorder->EraseDisc(1);
  recorder->Unlock();
  if (rc != HW_OK) throw Exception("The disc in " + DeviceName(device).toStdString() + " could not be erased.");
  FDisplay->SetText(skStatus, sfLog, QStringLiteral("The disc in %1 was erased.").arg(DeviceName(device)));
}

void TWritingThread::MoveSource(bool in) {
  const QString from = in ? FSetup.SourceSlotName : FSetup.SourceDriveName;
  const QString to = in ? FSetup.SourceDriveName : FSetup.SourceSlotName;
  FDisplay->SetText(skProgress, sfLog, QStringLiteral("Medium from %1 to %2").arg(from, to));
  FDisplay->Cancelled = false;
  const std::int32_t r = in ? FSetup.SourceChanger->MoveMedium(FSetup.SourceSlot, FSetup.SourceDriveElement)
                            : FSetup.SourceChanger->MoveMedium(FSetup.SourceDriveElement, FSetup.SourceSlot);
  if (r != 0)
    throw Exception(QStringLiteral("Medium from %1 could not\nbe transfered to %2.").arg(from, to).toStdString());
  FSourceMoved = in;
  if (in && FDisplay->IsCancelled()) Abort();
}

// ---------------------------------------------------------------------------------------------
// Image creation

void TWritingThread::CreateImage(TCopyTrackList& list) {
  if (FCancelRequested) RaiseUserBreak();
  if (FSetup.ImageFile.empty() && !FWindow->BrowseImageFile(FSetup.ImageFile)) Abort();
  FProfile->SetSaveToHardDisk(true);
  list.CueSheetName = FSetup.ImageFile;
  list.ImageMode = 1;
  list.ForceSpaceCheck = true;
  list.SingleFiles = FSetup.SingleFiles;
  list.Prepare();
  try {
    FWindow->WriteLogHeader();
    for (int i = 0; i < list.Count(); ++i) list.GetTrack(i)->Prepare(false);
    list.CheckSpace();
  } catch (...) {
    // Nothing was read: the cue sheet the list has written goes again (no image, no file).
    DeleteTrackImage(list.CueSheetName);
    if (!list.CDTextFile.empty()) DeleteTrackImage(list.CDTextFile);
    throw;
  }
  FDisplay->SetTotal(list.GetLengthFlags(list.RawReading() ? 1 : 0, 0, 0));
  FDisplay->SetTrackCount(list.Count());
  FDisplay->SetProgress(0, 0);
  try {
    for (int i = 0; i < list.Count(); ++i) {
      TCopyCDTrack* t = list.CopyTrack(i);
      if (t->Skip) continue;
      t->Open(false, omPrepare);
      // A track that could not be read into the image fails the job: never status 0 with an
      // incomplete image.
      if (!t->Ready) throw Exception("Track " + std::to_string(t->TrackInfo.TrackNumber) + " could not be read into the image.");
    }
    list.WriteUnreadableMarks();
  } catch (...) {
    // An image that stopped half-way is no image: its cue sheet and data files go.
    DiscardTracks(list);
    DeleteTrackImage(list.CueSheetName);
    if (!list.CDTextFile.empty()) DeleteTrackImage(list.CDTextFile);
    FDisplay->SetText(skWarning, sfLog,
                      QStringLiteral("The incomplete image %1 was removed.").arg(QString::fromStdString(list.CueSheetName)));
    throw;
  }
  list.Finish();
  if (FSourceMoved) MoveSource(false);
  FStatus = cjOk;
  FDisplay->SetText(skStatus, sfLog, QStringLiteral("The image was written: %1").arg(QString::fromStdString(FSetup.ImageFile)));
}

// ---------------------------------------------------------------------------------------------
// Writing discs

void TWritingThread::WriteDiscs(TCopyTrackList& list) {
  if (FCancelRequested) RaiseUserBreak();
  if (FSetup.Recorders.empty()) throw Exception("No destination recorder was chosen.");
  // D2: the source.
  if (!FSetup.SourceImage.empty()) {
    list.CueSheetName = FSetup.SourceImage;
    list.ImageMode = 2;
  } else {
    if (!FSetup.SourceDevice) throw Exception("No source device was chosen.");
    for (auto& r : FSetup.Recorders)
      if (!DifferentDevices(FSetup.SourceDevice.Get(), r.Get())) FProfile->SetSaveToHardDisk(true);
    if (FProfile->ErrorHandling() != TCopyProfile::ehStop) FProfile->SetSaveToHardDisk(true);
    list.ForceSpaceCheck = FProfile->SaveToHardDisk();
  }
  {
    std::lock_guard<std::mutex> lock(FReserveLock);
    ReserveDrives(true);
  }

  // D3: creation settings.
  TCreationSettings settings{};
  settings.OnTheFly = list.ImageMode != 2 && !FProfile->SaveToHardDisk();
  settings.ClosingMethod = static_cast<std::uint8_t>(FProfile->CloseCDMethod());
  const bool afterSimulationDirect =
      FSetup.AfterSimulation < 0 ? GlobalSettings().AfterSimulation() == asDirect : FSetup.AfterSimulation == asDirect;
  settings.WriteAfterSimulation = afterSimulationDirect;
  settings.WriteSpeed = FProfile->WriteSpeed();
  settings.VerifyAfterWrite = FProfile->Verify();
  settings.WriteMethod = FProfile->WriteMethod();
  if (settings.WriteMethod == wmDAO && settings.ClosingMethod == cmCloseSession) settings.WriteMethod = wmSAO;
  settings.DiscType = DiscTypeDerive;
  settings.JukeBox = FSetup.Changer.Get();

  auto creator = std::make_unique<TCDCreator>(settings, FDisplay, &list);
  list.OnWriteMethodChanged = [&settings, &creator](int method) {
    settings.WriteMethod = method == wmDAO && settings.ClosingMethod == cmCloseSession ? wmSAO : method;
    creator->Settings.WriteMethod = settings.WriteMethod;
  };
  for (auto& r : FSetup.Recorders) creator->Recorders.push_back(r);
  creator->SourceSlots = FSetup.Slots;
  // D5-D8.
  FWindow->WriteLogHeader();
  FDisplay->SetText(skStatus, sfLog, QStringLiteral("Preparing writing..."));
  creator->OnMediumRequest = [this, &list](TWriteDataThread*, TCDRequest& request, int, bool& accept) {
    if (accept) return;
    // A drive without a disc answers no disc information: it is asked for, never "too small".
    const bool noDisc = request.DiskInfoResult != HW_OK;
    const bool blank = !noDisc && request.DiscInfoDest && (request.DiscInfoDest->Status & 3) == 0;
    if (noDisc)
      FDisplay->SetText(skWarning, sfLog, QStringLiteral("There is no disc in %1.").arg(DeviceName(request.Device)));
    if (request.TooLittleSpace && blank) {
      bool take = false;
      if (FWindow->DestinationTooSmall(list, request.Required, request.DiscInfoDest->FreeSectors, request.Device, take)) {
        if (take) accept = true;
        return;
      }
      // The recorder fails with the reason (nobody cancelled): with several recorders the
      // others go on, with one the copy failed.
      throw EWritingError::WithMessage(QStringLiteral("The disc in %1 is too small: %2 sectors are needed.")
                                           .arg(DeviceName(request.Device))
                                           .arg(request.Required));
    }
    // A written rewritable disc may be overwritten: erased when the user agrees (never in a
    // changer, whose rewritable media are never taken).
    const bool written = request.DiskInfoResult == HW_OK && request.DiscInfoDest &&
                         (request.DiscInfoDest->Status & 3) != 0 && request.DiscInfoDest->Erasable != 0;
    if (written && !FSetup.Changer) {
      const QString name = DeviceName(request.Device);
      const int answer = Ask(QStringLiteral("All data on the disc inserted in device %1 will be destroyed.\n\nAre you "
                                            "sure you want to delete the data?")
                                 .arg(name),
                             QStringLiteral("Write Disc - %1").arg(name), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
      if (answer != IDYES) Abort();
      EraseDestination(request.Device);
      return;   // the engine finds the disc blank now
    }
    const int answer = AskForDiscs(QStringLiteral("Please insert a blank Disc with at least\n%1 free space.\n\nPress 'Retry' "
                                          "after the CD is inserted.")
                               .arg(QString::fromStdString(request.SizeText)),
                           QStringLiteral("CD required"), MB_ICONWARNING | MB_RETRYCANCEL, request.Device);
    if (answer != IDRETRY) Abort();
  };
  struct Closing {
    TWritingThread* job;
    TCDCreator* creator;
    TCopyTrackList* list;
    ~Closing() {
      // A changer job shows what became of each slot, also after an error.
      if (job->FSetup.Changer && !job->FSetup.AutomationRun) {
        try {
          job->FWindow->ShowSlotResults(creator->SlotResults);
        } catch (...) {
        }
      }
      if (job->FSetup.Changer) {
        try {
          creator->LoadMedia(false);
        } catch (...) {
        }
      }
      DiscardTracks(*list);
    }
  } closing{this, creator.get(), &list};

  WaitForSourceDisc();
  creator->Prepare();
  if (list.DiscInfo.DiscType != 255 && list.ImageMode != 2) {
    creator->Settings.DiscType = list.DiscInfo.DiscType == 0 && list.Count() > 0 &&
                                         list.CopyTrack(0)->TrackKind == tkAudio
                                     ? DiscTypeCDDA
                                     : list.DiscInfo.DiscType;
  }
  // The sources: read on the fly by the engine, or now into the job's files (the disc is free
  // again afterwards).
  for (int i = 0; i < list.Count(); ++i) {
    TCopyCDTrack* t = list.CopyTrack(i);
    if (t->Skip) continue;
    t->Open(settings.OnTheFly, omPrepare);
    if (!t->Ready) throw Exception("Track " + std::to_string(t->TrackInfo.TrackNumber) + " could not be read.");
  }
  if (!settings.OnTheFly) list.Finish();
  // One drive for source and copy: the source has been read into the job's files; it leaves the
  // drive (once) and the destination disc is asked for before anything is written.
  if (SourceIsDestination() && !FSourceEjected) {
    FSourceEjected = true;
    FSetup.SourceDevice->Eject();
    if (AskForDiscs(QStringLiteral("Please insert the destination Disc\n\nPress 'Retry' after the CD is inserted."),
            QStringLiteral("CD required"), MB_ICONWARNING | MB_RETRYCANCEL) != IDRETRY)
      StopAtAnswer();
  }
  // Read into the job's files: the source disc goes back to its slot, the drive is free.
  if (!settings.OnTheFly && FSourceMoved) MoveSource(false);
  // Written track-at-once the recorder makes every track's gaps itself: stored ones are passed over.
  // A track after a data track: the recorder writes that track's run-out blocks first, and they
  // are part of the pre-gap as the source (or its image) has it, so the position stays the source's.
  if (settings.WriteMethod == wmTAO) {
    const TCopyCDTrack* previous = nullptr;
    for (int i = 0; i < list.Count(); ++i) {
      TCopyCDTrack* t = list.CopyTrack(i);
      t->DropStoredGaps();
      if (t->Skip) continue;
      if (previous && previous->Session == t->Session) {
        const auto gaps = orv::engine::GapsOnDisc(previous->Pregap, previous->Postgap, previous->SectorMode, true, false);
        t->Pregap = std::max<std::int32_t>(t->Pregap - gaps.RunOut, 0);
      }
      previous = t;
    }
  }

  // D9: simulation.
  if (!FSetup.NoSimulation) {
    QString question = QString::fromLatin1(kJobSimulationDoneText);
    bool simulationCancelled = false;
    FWindow->SetSimulationRunning(true);
    const int result = creator->CreateDisc(true);
    FWindow->SetSimulationRunning(false);
    if (result == crError) {
      FStatus = cjSimulationFailed;
      if (!FSetup.AutomationRun)
        Ask(QString::fromLatin1(kJobSimulationFailedText), QString(),
            MB_ICONERROR);
      Abort();
    }
    if (result == crCancelled) {
      // Read on the fly, the source would have to be read again: the job ends. Otherwise the
      // user may still write what has been read.
      FStatus = cjCancelled;
      if (settings.OnTheFly) RaiseUserBreak();
      simulationCancelled = true;
      question = QString::fromLatin1(kJobSimulationCanceledText);
      FDisplay->Cancelled = false;
      FCancelRequested = false;
    }
    FStatus = cjOk;
    const bool direct = afterSimulationDirect && creator->RecorderInfo.PollBeforeVerify != 0;
    if (!direct || simulationCancelled) {
      const int answer = Ask(question, QStringLiteral("Confirmation"), MB_ICONINFORMATION | MB_YESNO);
      if (answer != IDYES) Abort();
    } else {
      // Written directly after the simulation: the destination disc is read until it answers
      // (the recorder may still be finishing the simulation), or the user cancels.
      FDisplay->ShowStatus(skStatus, DWR_STAT_READDEST_CDINFO, StatusDeviceNone);
      FDisplay->EnableCancel(true);
      for (ICDRDevice* r = FSetup.Recorders.front().Get();;) {
        TDiscInfo di{};
        if (r->GetDiskInfo(&di, 0) == HW_OK) break;
        if (FDisplay->IsCancelled()) {
          FStatus = cjCancelled;
          RaiseUserBreak();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (FDisplay->IsCancelled()) {
          FStatus = cjCancelled;
          RaiseUserBreak();
        }
      }
      FDisplay->EnableCancel(false);
    }
  }

  // D11: the copies. Any failed copy, pass or slot is the job's status, not only the last one.
  const int copies = std::max(FSetup.Copies, 1);
  int worst = cjOk;
  auto fold = [&worst](int status) {
    auto rank = [](int s) { return s == cjOk ? 0 : s == cjVerifyFailed ? 1 : s == cjWriteFailed ? 2 : 3; };
    if (rank(status) > rank(worst)) worst = status;
  };
  for (int i = 0; i < copies;) {
    FDisplay->SetProgress(0, 0);
    FDisplay->SetText(skStatus2, 0, QStringLiteral("Copy %1 of %2").arg(i + 1).arg(copies));
    int result = crError;
    if (FSetup.Changer) {
      // Each pass writes the next slots; a pass that moves no disc ends the loop.
      std::size_t guard = creator->SourceSlots.size() + 1;
      while (!creator->SourceSlots.empty() && guard-- > 0) {
        const std::size_t before = creator->SourceSlots.size();
        result = creator->CreateDisc(FSetup.SimulateWrites);
        if (result == crCancelled) {
          FStatus = cjCancelled;
          RaiseUserBreak();
        }
        creator->LoadMedia(false);
        fold(result == crOk ? cjOk : result == crVerifyFailed ? cjVerifyFailed : cjWriteFailed);
        if (creator->SourceSlots.size() >= before) break;
      }
      for (std::size_t s = 0; s < creator->SlotResults.size(); ++s) {
        const std::int32_t r = creator->SlotResults[s];
        if (r == rrNone) continue;
        const QString line = QStringLiteral("Slot %1: %2").arg(s + 1).arg(QString::fromLatin1(SlotResultText(r)));
        FOutcomes.push_back(line);
        FDisplay->SetText(r == rrFailed || r == rrVerifyFailed ? skError : skStatus, sfLog, line);
        if (r == rrFailed) fold(cjWriteFailed);
        if (r == rrVerifyFailed) fold(cjVerifyFailed);
      }
      if (!creator->SourceSlots.empty()) {
        for (std::uint32_t slot : creator->SourceSlots) {
          const QString line = QStringLiteral("Slot %1: not written").arg((slot & 0xFFFFFF) + 1);
          FOutcomes.push_back(line);
          FDisplay->SetText(skError, sfLog, line);
        }
        fold(cjWriteFailed);
      }
      ++i;
      continue;
    }
    result = creator->CreateDisc(FSetup.SimulateWrites);
    for (std::size_t r = 0; r < creator->RecorderOutcomes.size(); ++r)
      FOutcomes.push_back(DeviceName(creator->Recorders[r].Get()) + QStringLiteral(": ") +
                          QString::fromStdString(creator->RecorderOutcomes[r]));
    if (result == crCancelled) {
      FStatus = cjCancelled;
      RaiseUserBreak();
    }
    QString between = JobBetweenCopiesText(i + 1, copies, FProfile->Verify(), result == crVerifyFailed);
    unsigned icon = MB_ICONINFORMATION;
    if (result == crVerifyFailed) {
      fold(cjVerifyFailed);
      icon = MB_ICONWARNING;
    } else if (result == crError) {
      fold(cjWriteFailed);
      icon = MB_ICONERROR;
      if (!FSetup.AutomationRun) {
        const QString text = JobCopyFailedText(i + 1, copies);
        if (AskForDiscs(text, QString(), MB_ICONERROR | MB_RETRYCANCEL) == IDRETRY) continue;
        between = text;
      }
    } else {
      fold(cjOk);
    }
    ++i;
    if (i < copies && AskForDiscs(between, QStringLiteral("Information"), icon | MB_OKCANCEL) != IDOK) StopAtAnswer();
  }
  FStatus = worst;
  QString final;
  if (worst == cjOk || worst == cjVerifyFailed) final = JobFinishedText(FProfile->Verify(), worst == cjVerifyFailed);
  if (final.isEmpty()) return;
  if (worst == cjOk) FDisplay->SetText(skStatus, sfLog, final);
  // The user is told at the end of the copy; a client of the automation reads the status instead.
  if (!FSetup.AutomationRun)
    Ask(final, QStringLiteral("Information"), worst == cjOk ? MB_ICONINFORMATION : MB_ICONWARNING);
}

}  // namespace orv::copier
