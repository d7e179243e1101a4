#include "copier/CopyJob.h"

#include <algorithm>
#include <cstring>

#include "base/registry/TempFiles.h"
#include "base/settings/DWRSett.h"
#include "base/tools/Tools.h"
#include "copier/CopyMods.h"
#include "copier/CopyTrack.h"
#include "copier/CopyTrackList.h"
#include "copier/SCSITool.h"
#include "copier/Settings.h"
#include "engine/CDCreator.h"
#include "engine/DataReader.h"
#include "engine/EngineSettings.h"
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
    if (s != cjCancelled && s != cjSimulationFailed) FStatus = dynamic_cast<const EUserBreak*>(&e) && FDisplay->IsCancelled() ? cjCancelled : cjFailed;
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
  ReserveDrives(false);
  // E4: the job's temporary files go, also those of a pass that ended early.
  try {
    DeleteRegisteredTempFiles();
  } catch (const std::exception&) {
  }
  FWindow->JobEnded(FStatus.load());
  SetReturnValue(FStatus.load());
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
  if (FSetup.ImageFile.empty() && !FWindow->BrowseImageFile(FSetup.ImageFile)) Abort();
  FProfile->SetSaveToHardDisk(true);
  list.CueSheetName = FSetup.ImageFile;
  list.ImageMode = 1;
  list.ForceSpaceCheck = true;
  list.SingleFiles = FSetup.SingleFiles;
  list.Prepare();
  FWindow->WriteLogHeader();
  for (int i = 0; i < list.Count(); ++i) list.GetTrack(i)->Prepare(false);
  list.CheckSpace();
  FDisplay->SetTotal(list.GetLengthFlags(FProfile->RawPrecision() ? 1 : 0, 0, 0));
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
  ReserveDrives(true);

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
  for (auto& r : FSetup.Recorders) creator->Recorders.push_back(r);
  creator->SourceSlots = FSetup.Slots;
  // D5-D8.
  FWindow->WriteLogHeader();
  FDisplay->SetText(skStatus, sfLog, QStringLiteral("Preparing writing..."));
  creator->OnMediumRequest = [this, &list](TWriteDataThread*, TCDRequest& request, int, bool& accept) {
    if (accept) return;
    const bool blank = request.DiscInfoDest && (request.DiscInfoDest->Status & 3) == 0;
    if (request.TooLittleSpace && blank) {
      bool take = false;
      if (FWindow->DestinationTooSmall(list, request.Required, request.DiscInfoDest->FreeSectors, request.Device, take)) {
        if (take) accept = true;
        return;
      }
      FDisplay->SetText(skError, sfLog,
                        QStringLiteral("The disc in %1 is too small: %2 sectors are needed.")
                            .arg(DeviceName(request.Device))
                            .arg(request.Required));
      Abort();
    }
    const int answer = Ask(QStringLiteral("Please insert a blank Disc with at least\n%1 free space.\n\nPress 'Retry' "
                                          "after the CD is inserted.")
                               .arg(QString::fromStdString(request.SizeText)),
                           QStringLiteral("CD required"), MB_ICONWARNING | MB_RETRYCANCEL);
    if (answer != IDRETRY) Abort();
  };
  struct Closing {
    TWritingThread* job;
    TCDCreator* creator;
    TCopyTrackList* list;
    ~Closing() {
      if (job->FSetup.Changer) {
        try {
          creator->LoadMedia(false);
        } catch (...) {
        }
      }
      DiscardTracks(*list);
    }
  } closing{this, creator.get(), &list};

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
  // Read into the job's files: the source disc goes back to its slot, the drive is free.
  if (!settings.OnTheFly && FSourceMoved) MoveSource(false);
  // Written track-at-once the recorder makes every track's gaps itself: stored ones are passed over.
  if (settings.WriteMethod == wmTAO)
    for (int i = 0; i < list.Count(); ++i) list.CopyTrack(i)->DropStoredGaps();

  // D9: simulation.
  if (!FSetup.NoSimulation) {
    FWindow->SetSimulationRunning(true);
    const int result = creator->CreateDisc(true);
    FWindow->SetSimulationRunning(false);
    if (result == crError) {
      FStatus = cjSimulationFailed;
      if (!FSetup.AutomationRun)
        Ask(QStringLiteral("The simulation was not successful.\n\nView the log for detailed information."), QString(),
            MB_ICONERROR);
      Abort();
    }
    if (result == crCancelled) {
      FStatus = cjCancelled;
      RaiseUserBreak();
    }
    FStatus = cjOk;
    const bool direct = afterSimulationDirect && creator->RecorderInfo.PollBeforeVerify != 0;
    if (!direct) {
      const int answer = Ask(QStringLiteral("The simulation has been completed successfully.\n\nDo you want to write the Disc now?"),
                             QStringLiteral("Confirmation"), MB_ICONINFORMATION | MB_YESNO);
      if (answer != IDYES) Abort();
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
    QString between = QStringLiteral("Copy number %1 of %2 copies completed successfully.\n\nInsert a new disc for the "
                                     "next copy or\npress \"Cancel\" to abort the process.")
                          .arg(i + 1)
                          .arg(copies);
    unsigned icon = MB_ICONINFORMATION;
    if (result == crVerifyFailed) {
      fold(cjVerifyFailed);
      icon = MB_ICONWARNING;
    } else if (result == crError) {
      fold(cjWriteFailed);
      icon = MB_ICONERROR;
      if (!FSetup.AutomationRun) {
        const QString text =
            copies > 1 ? QStringLiteral("Copy number %1 of %2 copies did not complete successfully.\n\nPress \"Retry\" "
                                        "to write again.")
                             .arg(i + 1)
                             .arg(copies)
                       : QStringLiteral("The writing was not successful.\n\nPress \"Retry\" to write again.");
        if (Ask(text, QString(), MB_ICONERROR | MB_RETRYCANCEL) == IDRETRY) continue;
        between = text;
      }
    } else {
      fold(cjOk);
    }
    ++i;
    if (i < copies && Ask(between, QStringLiteral("Information"), icon | MB_OKCANCEL) != IDOK) Abort();
  }
  FStatus = worst;
  if (worst == cjOk)
    FDisplay->SetText(skStatus, sfLog,
                      FProfile->Verify() ? QStringLiteral("The writing was finished successfully\nand the destination device was verified.")
                                         : QStringLiteral("The writing was finished successfully."));
}

}  // namespace orv::copier
