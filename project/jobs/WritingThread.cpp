#include "project/jobs/WritingThread.h"

#include "platform/fileio/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/settings/ScreenSaver.h"
#include "base/ui/BoxService.h"
#include "base/tools/Tools.h"
#include "engine/CDCreator.h"
#include "engine/EngineCodes.h"
#include "engine/MediumCheck.h"
#include "engine/WriteDataThread.h"
#include "platform/win/DialogService.h"
#include "project/jobs/JobServices.h"
#include "base/tools/StartFlags.h"
#include "project/VCD.h"
#include "engine/JobLog.h"
#include "project/jobs/WizardTrackList.h"

namespace {


const char* const kNotSuccessfulCaption = "The writing was not successful.";
const char* const kCancelledBeforeWritingText = "Canceled before the writing began: nothing was written to the disc.";
const char* const kCancelTooLateText =
    "The cancel came while the disc was being closed, too late to stop the writing: the disc was written whole.";

bool IsAbort(const std::exception& e) { return dynamic_cast<const EAbort*>(&e) != nullptr; }

QString DeviceName(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return QString();
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}

// The drive letter of a device, upper case ('?' when unknown).
char DriveLetter(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK || info.DriveLetter == 0) return '?';
  return static_cast<char>(std::toupper(static_cast<unsigned char>(info.DriveLetter)));
}

std::int32_t ReserveRequest(ICDRDevice* device, bool reserve) {
  TReserveRequest r{};
  r.Size = sizeof r;
  r.Code = ER_RESERVE;
  r.Reserve = reserve ? 1 : 0;
  return device->ExecuteRequest(&r);
}

// Switches the media change notification of every recorder of the job.
void SetMediaEvents(TCDCreator* creator, bool enable) {
  for (auto& r : creator->Recorders) {
    if (!r) continue;
    r->SetMediaEvents(enable);   // a drive that refuses is left as it is
  }
}

}  // namespace

namespace orv::jobs {

QString MediumRefusalText(int refusal, const QString& recorder) {
  const QString name = recorder.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(recorder);
  switch (refusal) {
    case mrNone:
      return QString();
    case mrNoDisc:
      return QStringLiteral("there is no disc in the recorder%1, or it is not ready").arg(name);
    case mrTrayOpen:
      return QStringLiteral("the tray of the recorder%1 is open and the drive could not close it: close the tray "
                            "with the disc in it and write again")
          .arg(name);
    case mrTooSmall:
      return QStringLiteral("the disc in the recorder%1 is too small for the project").arg(name);
    default:
      return QStringLiteral("the disc in the recorder%1 cannot be written (it is neither blank nor open for "
                            "another session)")
          .arg(name);
  }
}

bool SaveLinesToFile(const QStringList& lines, const QString& fileName, QString* error) {
  QByteArray bytes;
  for (const QString& line : lines) {
    bytes += line.toUtf8();
    bytes += '\n';
  }
  try {
    orv::fileio::SaveFileSafely(fileName.toStdString(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
  return true;
}

}  // namespace orv::jobs

TWritingThread::TWritingThread() = default;

TWritingThread::~TWritingThread() {
  // Freed by its own thread at the end (FreeOnTerminate) there is nothing to wait for; freed by
  // another thread, the body must end before the members go.
  if (Started() && ThreadID() != std::this_thread::get_id()) {
    Terminate();
    WaitFor(INFINITE);
  }
}

QStringList TWritingThread::LogLines() const {
  if (IJobLog* log = FStatusDisplay ? FStatusDisplay->JobLog() : nullptr) return log->Log();
  return {};
}

int TWritingThread::DisplaySummary() const {
  if (FDisplaySummary >= jdsAllways && FDisplaySummary <= jdsOnError) return FDisplaySummary;
  const auto& s = JobServices();
  return s.DisplaySummary ? s.DisplaySummary() : jdsOnError;
}

unsigned TWritingThread::ExtraFlags() const { return ExtraBoxFlags; }

void TWritingThread::OnMain(const std::function<void()>& fn) {
  orv::dialogs::RunOnMainThread(fn, &FStopWaits);
}

// ---------------------------------------------------------------------------------------------

void TWritingThread::Execute() {
  SetReturnValue(kJobRunning);
  FOutcome.ReturnValue = kJobRunning;
  std::optional<orv::settings::TScreenSaverInhibit> inhibit;
  if (FDisableScreenSaver) inhibit.emplace(QStringLiteral("Writing a disc"));
  try {
    RunJob();
  } catch (const std::exception& e) {
    ReportException(e);
  } catch (...) {
    FStatusDisplay->AddText(skError, QStringLiteral("Unknown exception"));
    FOutcome.ReturnValue = kJobRunning;
  }
  // Step 15: always.
  try {
    if (!FLogSavedOnce) SaveLog();
  } catch (...) {
  }
  auto& services = JobServices();
  try {
    if (FCreator && FCreator->Settings.JukeBox && services.ShowSlots) {
      const std::vector<std::int32_t> slotResults = FCreator->SlotResults;
      OnMain([&] { services.ShowSlots(slotResults); });
    }
  } catch (...) {
  }
  try {
    if (services.SetProjectCut) services.SetProjectCut(FProject, false);
    if (services.SetDevicesCut && FCreator) services.SetDevicesCut(FCreator->Recorders, false);
  } catch (...) {
  }
  if (FCreator) SetMediaEvents(FCreator, true);
  ReleaseRecorders();
  try {
    if (services.SuspendDeviceStatusThread) services.SuspendDeviceStatusThread(false);
  } catch (...) {
  }
  if (FCreator && FCreator->RingInUse) FRingInUse = true;
  if (FCreator && FOutcome.ReturnValue == kJobCancelled) {
    FOutcome.MediumRefusal = FCreator->MediumRefusal;
    std::lock_guard<std::mutex> l(FRefusedLock);
    FOutcome.RefusedRecorder = FRefusedRecorder;
  }
  if (FCreator && FOutcome.ReturnValue == kJobRunning) FOutcome.MediumUnfit = FCreator->EveryMediumUnfit;
  delete FCreator;
  FCreator = nullptr;
  SetReturnValue(FOutcome.ReturnValue);
  FOutcome.Log = LogLines();
  if (FStatusDisplay) FOutcome.Warnings = FStatusDisplay->Warnings();
  inhibit.reset();
  // The rest on the main thread; it must run even when the thread was asked to stop, so it does
  // not go through the cancellable wait.
  orv::dialogs::RunOnMainThread([this] { FinalCleanup(); });
}

void TWritingThread::FinalCleanup() {
  if (FStatusDisplay) FStatusDisplay->Notify();
  if (FOwnsDisplay) delete FStatusDisplay;
  FStatusDisplay = nullptr;
  delete FTrackList;
  FTrackList = nullptr;
  if (JobServices().SetWritingMark) JobServices().SetWritingMark(false);
  // A ring a recorder may still read from stays allocated (the engine logged why).
  if (FRingInUse)
    orv::engine::KeepForGood(std::shared_ptr<std::uint8_t[]>(FBufferMemory));
  else
    orv::engine::GiveRing(std::unique_ptr<std::uint8_t[]>(FBufferMemory), FBufferBytes);
  FBufferMemory = nullptr;
  if (FProject) {
    FProject->FWritingThread = nullptr;
    FProject->EndWriting();
  }
  if (OnJobEnd) OnJobEnd(FOutcome);
}

void TWritingThread::RunJob() {
  auto& services = JobServices();
  TCDCreator* creator = FCreator;
  TStatusDisplay* display = FStatusDisplay;

  // Before anything else: every recorder once, and held by this job alone.
  ReserveRecorders();

  // 1.-3. Busy marks, media change notification off, device status thread suspended.
  if (services.SetProjectCut) services.SetProjectCut(FProject, true);
  if (services.SetDevicesCut) services.SetDevicesCut(creator->Recorders, true);
  SetMediaEvents(creator, false);
  if (services.SuspendDeviceStatusThread) services.SuspendDeviceStatusThread(true);

  // 4. The engine.
  creator->Settings.AfterSimulation = false;
  creator->NeedsReopen = true;
  creator->OnMediumRequest = [this](TWriteDataThread* sender, TCDRequest& request, int purpose, bool& accept) {
    MediumRequestHandler(sender, request, purpose, accept);
  };
  creator->OnQuestion = [this](std::int32_t code) { return QuestionHandler(code, false); };
  creator->BufferRing = FBufferMemory;
  creator->RingBytes = FBufferBytes;

  // 5. A single recorder without a changer: a disc that can be written.
  if (creator->Recorders.size() == 1 && creator->SourceSlots.empty()) {
    for (;;) {
      bool trayLeftOpen = false;
      const bool read = ReadDiscInfoLoadingTray(creator->Recorders.front().Get(), &creator->DiscInfo, 0,
                                                &trayLeftOpen) == HW_OK;
      if (read && !(creator->DiscInfo.Status & 2)) break;
      if (!read && trayLeftOpen) RefuseOpenTray(creator->Recorders.front().Get());
      if (AskForDisc(creator->Recorders.front().Get(), DWR_REQ_NEEDDESTINATIONDISC, {},
                     MB_RETRYCANCEL | MB_ICONWARNING | ExtraFlags()) != IDRETRY) {
        creator->MediumRefusal = read ? mrNotWritable : trayLeftOpen ? mrTrayOpen : mrNoDisc;
        NoteRefusedRecorder(creator->Recorders.front().Get());
        Abort();
      }
    }
  }

  // 6. Preparation.
  display->AttachThread(this);
  creator->Prepare();
  // The engine clears the cancel flag when its pass starts: a cancel that came before (during the
  // preparation) is taken now, and the job goes on as after a cancelled pass.
  bool cancelBeforeWriting = display->Cancelled.exchange(false);

  // 7. Simulation.
  int result = crOk;
  std::int32_t question = 0;
  unsigned questionIcon = 0;
  if (FSimulation != smNone) {
    if (cancelBeforeWriting) {
      result = crCancelled;
      cancelBeforeWriting = false;
    } else {
      try {
        result = creator->CreateDisc(true);
      } catch (...) {
        creator->LoadMedia(false);
        throw;
      }
    }
    if (result == crError) {
      if (Shows(vdWriteFinished))
        display->Query(DisplaySummary() == jdsNever ? DWR_REQ_SIMULATION_FAILED : DWR_REQ_SIMULATION_FAILED_WITHLOG,
                       {}, MB_OK | MB_ICONERROR | ExtraFlags());
      display->ShowStatusEx(skError, sfLog | sfLogOnly, StatusDeviceNone, DWR_STAT_SIMULATION_FAILED);
      FSimulationFailed = true;
      Abort();
    } else if (result == crCancelled) {
      question = DWR_REQ_CANCELED_SIMULATION;
      questionIcon = MB_ICONWARNING;
      FOutcome.ReturnValue = kJobCancelled;
      display->ShowStatus(skWarning, DWR_STAT_SIMULATION_CANCELED, StatusDeviceNone);
    } else if (FSimulation != smOnly && display->Cancelled.exchange(false)) {
      // The cancel came when the simulation could no longer stop (while it closed the disc): it
      // still counts, as for a simulation the engine cancelled, so that no writing pass starts
      // unasked.
      result = crCancelled;
      question = DWR_REQ_CANCELED_SIMULATION;
      questionIcon = MB_ICONWARNING;
      FOutcome.ReturnValue = kJobCancelled;
      display->ShowStatus(skWarning, DWR_STAT_SIMULATION_CANCELED, StatusDeviceNone);
    } else {
      // A verification that failed counts as a failed simulation run too.
      question = DWR_REQ_FINISHED_SIMULATION;
      questionIcon = MB_ICONINFORMATION;
      display->ShowStatus(skStatus, DWR_STAT_SIMULATION_SUCCESS, StatusDeviceNone);
    }
  }

  // 8. A cancel that came after the simulation's own look is kept: it stops the job before the
  // writing pass.
  if (FSimulation == smOnly) creator->LoadMedia(false);
  if (display->Cancelled.exchange(false)) cancelBeforeWriting = true;

  // 9. Writing.
  int failedDiscs = 0;
  if (FSimulation != smOnly) {
    int answer = IDYES;
    if (FSimulation == smThenAsk || result != crOk) {
      answer = display->Query(question, {}, MB_YESNO | questionIcon | ExtraFlags());
      // The answer is the user's word on writing after what happened before the question.
      cancelBeforeWriting = false;
    } else if (FSimulation == smThenWrite && creator->DiscInfo.MediumType != mtDVDRAM) {
      creator->Settings.AfterSimulation = true;
    }
    // The engine clears the cancel flag when its pass starts: a cancel pending now is the last
    // moment it can stop the job with the disc untouched.
    if (answer == IDYES && (cancelBeforeWriting || display->IsCancelled())) {
      answer = IDNO;
      result = crCancelled;
      FOutcome.ReturnValue = kJobCancelled;
      display->SetText(skStatus, sfLog, QString::fromUtf8(kCancelledBeforeWritingText));
    }
    if (answer == IDYES) {
      // The job's value stays "running" until the writing has succeeded.
      FOutcome.ReturnValue = kJobRunning;
      FOutcome.Written = true;
      const bool simulate = services.JukeSim && services.JukeSim();
      if (creator->Settings.JukeBox) {
        struct Unload {
          TCDCreator* c;
          ~Unload() {
            try {
              c->LoadMedia(false);
            } catch (...) {
            }
          }
        } unload{creator};
        // Each pass takes media out of the source slots; the bound stops a changer that does not.
        std::size_t passes = creator->SourceSlots.size() + 1;
        result = crOk;
        while (!creator->SourceSlots.empty() && !creator->Recorders.empty() && passes-- > 0) {
          const int r = creator->CreateDisc(simulate);
          creator->LoadMedia(false);
          if (r == crError || r == crVerifyFailed) ++failedDiscs;
          if (r == crCancelled) Abort();
        }
      } else {
        result = creator->CreateDisc(simulate);
      }
      // A cancel that came while the disc was being closed could not stop it any more: the disc
      // is whole, and the job says that the cancel was not carried out.
      if (result == crOk && failedDiscs == 0 && display->IsCancelled())
        display->SetText(skWarning, sfLog, QString::fromUtf8(kCancelTooLateText));
      LogRecorderOutcomes();
    }
  }

  // 10.
  if (services.BringToFront) OnMain(services.BringToFront);

  // 12.-13. The outcome.
  FOutcome.FailedDiscs = failedDiscs;
  const bool success = failedDiscs == 0 && result == crOk;
  if (!success) {
    FOutcome.ReturnValue = result == crCancelled ? kJobCancelled : kJobRunning;
    if (DisplaySummary() == jdsNever) {
      display->Query(DWR_REQ_WRITEERROR, {}, MB_OK | MB_ICONERROR | ExtraFlags());
    } else {
      display->Query(DWR_REQ_WRITEERROR_WITHLOG, {}, MB_OK | MB_ICONERROR | ExtraFlags());
      ShowSummary();
    }
    SaveLog();
    return;
  }
  FOutcome.Succeeded = true;
  FOutcome.ReturnValue = kJobSucceeded;
  if (!FOutcome.Written) {
    // Only simulated (by choice, or the user said No after the simulation): the end says so,
    // never that the disc was written, and the project's write count and date stay as they were.
    if (Shows(vdWriteFinished)) {
      const QString text = GetStatusText(DWR_STAT_SIMULATION_SUCCESS);
      if (DisplaySummary() != jdsAllways) {
        display->MessageBox(text, QStringLiteral("Information"), MB_OK | MB_ICONINFORMATION | ExtraFlags());
      } else {
        display->MessageBox(text + QStringLiteral("\nPress \"OK\" to watch the writing log."), QStringLiteral("Information"),
                            MB_OK | MB_ICONINFORMATION | ExtraFlags());
        ShowSummary();
      }
    } else {
      display->ShowStatus(skStatus, DWR_STAT_WRITEPROCESSEND, StatusDeviceNone);
    }
  } else {
    FProject->MarkWritten();
    if (Shows(vdWriteFinished)) {
      if (DisplaySummary() != jdsAllways) {
        display->Query(DWR_REQ_WRITESUCCESS, {}, MB_OK | MB_ICONINFORMATION | ExtraFlags());
      } else {
        display->Query(DWR_REQ_WRITESUCCESS_WITHLOG, {}, MB_OK | MB_ICONINFORMATION | ExtraFlags());
        ShowSummary();
      }
    } else {
      display->ShowStatus(skStatus, DWR_STAT_WRITEPROCESSEND, StatusDeviceNone);
    }
  }
  SaveLog();

  // 11. Shut-down only after the outcome is reported and the log saved, and only after success.
  const bool shutDown = services.ShutDownAfterWrite && services.ShutDownAfterWrite();
  if (shutDown && services.ShowShutDownCountdown) OnMain([&] { services.ShowShutDownCountdown(); });
}

void TWritingThread::ReserveRecorders() {
  const auto& recorders = FCreator->Recorders;
  for (std::size_t i = 0; i < recorders.size(); ++i)
    for (std::size_t k = 0; k < i; ++k) {
      TDeviceInfo a{}, b{};
      const bool same = recorders[i].Get() == recorders[k].Get() ||
                        (recorders[i]->GetDeviceInfo(&a) == HW_OK && recorders[k]->GetDeviceInfo(&b) == HW_OK &&
                         std::memcmp(&a, &b, sizeof a) == 0);
      if (same)
        throw Exception(QStringLiteral("The recorder %1 is named more than once.")
                            .arg(DeviceName(recorders[i].Get()))
                            .toStdString());
    }
  for (const auto& r : recorders) {
    const std::int32_t result = ReserveRequest(r.Get(), true);
    if (result == HW_BUSY)
      throw Exception(QStringLiteral("drive %1 is in use by another program").arg(QChar(DriveLetter(r.Get()))).toStdString());
    // A library without reservations (HW_NOT_SUPPORTED) leaves the recorder to the job as it is.
    if (result == HW_OK) FReserved.push_back(r);
  }
}

int TWritingThread::AskForDisc(IBlockDevice* device, std::int32_t code, const TFormatArgs& args, unsigned flags) {
  // The recorder asked about, as this job holds it (each recorder's data thread asks about its
  // own, so no two questions give back the same one).
  ComPtr<ICDRDevice> held;
  for (const auto& r : FReserved)
    if (r.Get() == device) held = r;
  ComPtr<ICDRDevice> recorder;
  if (FCreator)
    for (const auto& r : FCreator->Recorders)
      if (r.Get() == device) recorder = r;
  auto& services = JobServices();
  if (held) ReserveRequest(held.Get(), false);
  if (recorder && services.SetDevicesCut) services.SetDevicesCut({recorder}, false);
  const int answer = FStatusDisplay->Query(code, args, flags);
  if (recorder && services.SetDevicesCut) services.SetDevicesCut({recorder}, true);
  if (held && ReserveRequest(held.Get(), true) == HW_BUSY) {
    // Not given back to the job: the release at its end must not touch another program's hold.
    for (auto& r : FReserved)
      if (r.Get() == held.Get()) r = nullptr;
    throw Exception(QStringLiteral("drive %1 was taken by another program while the disc was asked for")
                        .arg(QChar(DriveLetter(held.Get())))
                        .toStdString());
  }
  return answer;
}

void TWritingThread::ReleaseRecorders() {
  for (auto& r : FReserved)
    if (r) ReserveRequest(r.Get(), false);
  FReserved.clear();
}

void TWritingThread::LogRecorderOutcomes() {
  TCDCreator* creator = FCreator;
  FOutcome.RecorderOutcomes.clear();
  for (std::size_t k = 0; k < creator->Recorders.size() && k < creator->RecorderOutcomes.size(); ++k) {
    if (creator->RecorderOutcomes[k].empty()) continue;
    FOutcome.RecorderOutcomes << QStringLiteral(" [%1] %2: %3")
                                     .arg(k + 1)
                                     .arg(DeviceName(creator->Recorders[k].Get()))
                                     .arg(QString::fromStdString(creator->RecorderOutcomes[k]));
  }
  if (FOutcome.RecorderOutcomes.isEmpty()) return;
  FStatusDisplay->SetText(skStatus, sfLog | sfLogOnly, QStringLiteral("Recorders:"));
  for (const QString& line : FOutcome.RecorderOutcomes) FStatusDisplay->SetText(skStatus, sfLog | sfLogOnly, line);
}

void TWritingThread::ReportException(const std::exception& e) {
  TStatusDisplay* display = FStatusDisplay;
  const bool summaryOnError =
      Shows(vdWriteError) && (DisplaySummary() == jdsAllways || DisplaySummary() == jdsOnError);
  if (IsAbort(e)) {
    // A failed simulation ends the job with EAbort after it was reported; any other abort is the
    // user's cancel.
    FOutcome.ReturnValue = FSimulationFailed ? kJobRunning : kJobCancelled;
    if (summaryOnError) ShowSummary();
    return;
  }
  FOutcome.ReturnValue = kJobRunning;
  if (auto* we = dynamic_cast<const EWritingError*>(&e)) {
    display->ShowStatusArgsEx(skError, sfLog | sfLogOnly, StatusDeviceNone, we->Params(), we->Code());
    display->ShowException(e);
  } else {
    display->SetText(skError, sfLog | sfLogOnly, QString::fromUtf8(e.what()));
    display->MessageBox(ErrorBoxText(QString::fromUtf8(e.what())), QString::fromUtf8(kNotSuccessfulCaption),
                        MB_OK | MB_ICONERROR);
  }
  if (summaryOnError)
    ShowSummary();
  else
    SaveLog();
}

void TWritingThread::ShowSummary() {
  if (!FStatusDisplay || !FStatusDisplay->Interactive()) return;
  auto& services = JobServices();
  if (!services.ShowSummary) return;
  const QStringList lines = LogLines();
  OnMain([&] { services.ShowSummary(lines); });
}

bool TWritingThread::SaveLog() {
  const QString fileName = QString::fromStdString(FProject->FLogFilename);
  if (fileName.isEmpty()) return false;
  FLogSavedOnce = true;
  const QStringList lines = LogLines();
  QString why;
  const bool ok = orv::jobs::SaveLinesToFile(lines, fileName, &why);
  FOutcome.LogSaved = FOutcome.LogSaved || ok;
  if (!ok) {
    FOutcome.LogError = QStringLiteral("The log file \"%1\" could not be written%2").arg(fileName, why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why);
    if (FStatusDisplay) FStatusDisplay->SetText(skStatus, 0, FOutcome.LogError);
  } else {
    FOutcome.LogError.clear();
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------

void TWritingThread::MediumRequestHandler(TWriteDataThread*, TCDRequest& request, int purpose, bool& accept) {
  TStatusDisplay* display = FStatusDisplay;
  // No disc can be inserted into a tray the drive cannot close: that is said, not asked for.
  if (request.TrayLeftOpen) RefuseOpenTray(request.Device);
  const unsigned buttons = request.TooLittleSpace ? (MB_ABORTRETRYIGNORE | MB_DEFBUTTON2) : MB_RETRYCANCEL;
  // Where the overwrite warning is not shown, the disc found is taken unasked; but a recorder
  // without a disc is asked for one (as a single recorder is before the job starts), rather than
  // told to write on nothing and failing as a device that "could not be initialized".
  const bool noDisc = request.DiskInfoResult != HW_OK;
  if (purpose == mpWrite && !(Shows(vdOverWriteWarning) && !accept) && !noDisc) {
    accept = true;
    return;
  }
  if (purpose == mpWrite && Shows(vdOverWriteWarning) && !accept) {
    if (request.NoFreeSpaceReported && !request.TooLittleSpace) {
      const int answer = display->Query(DWR_REQ_CONFIRMMEDIUMOVERWRITE, {DeviceName(request.Device)},
                                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | ExtraFlags());
      if (answer != IDYES) {
        NoteRefusedRecorder(request.Device);
        Abort();
      }
      accept = true;
      return;
    }
    const int answer = AskForDisc(request.Device, DWR_REQ_NEEDBLANKDISC, {QString::fromStdString(request.SizeText)},
                                  buttons | MB_ICONWARNING | ExtraFlags());
    if (answer == IDRETRY) return;
    if (answer == IDIGNORE) {
      accept = true;
      return;
    }
    NoteRefusedRecorder(request.Device);
    Abort();
  }
  if (!accept) {
    if (AskForDisc(request.Device, DWR_REQ_NEEDDESTINATIONDISC, {}, buttons | MB_ICONWARNING | ExtraFlags()) != IDRETRY) {
      NoteRefusedRecorder(request.Device);
      Abort();
    }
  }
}

void TWritingThread::RefuseOpenTray(IBlockDevice* device) {
  QString text = orv::jobs::MediumRefusalText(mrTrayOpen, DeviceName(device));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  FStatusDisplay->MessageBox(text + QLatin1Char('.'), QStringLiteral("Tray open"), MB_OK | MB_ICONERROR | ExtraFlags());
  FCreator->MediumRefusal = mrTrayOpen;
  NoteRefusedRecorder(device);
  Abort();
}

void TWritingThread::NoteRefusedRecorder(IBlockDevice* device) {
  const QString name = DeviceName(device);
  std::lock_guard<std::mutex> l(FRefusedLock);
  FRefusedRecorder = name;
}

int TWritingThread::QuestionHandler(std::int32_t code, bool defaultSecond) {
  const unsigned flags = MB_OKCANCEL | MB_ICONWARNING | (defaultSecond ? MB_DEFBUTTON2 : 0u) | ExtraFlags();
  return FStatusDisplay->Query(code, {}, flags);
}
