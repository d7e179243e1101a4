/*
 * Takes a project from the write command to a running job: it checks the tracks, settles recorder
 * and settings, builds the job's objects and hands them to a writing thread. Settings come from
 * the write dialog or from an automation client, and both roads meet before the buffer, display,
 * track list and creator are built. Local owners hold these until the thread takes them, so an
 * early way out frees them. A refusal shows a user a message box; an automation call gets an
 * exception in some cases and a null result in others. LogDiscContents is hooked into the track
 * list to report its tracks to the job log.
 */
#include "project/jobs/WriteDisc.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/settings/DWRSett.h"
#include "base/ui/BoxService.h"
#include "base/textcodec/TextCodec.h"
#include "engine/CDCreator.h"
#include "engine/CreateTrackList.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/WritingError.h"
#include "base/tools/StartFlags.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/LogReports.h"
#include "project/jobs/SaveImages.h"
#include "engine/JobLog.h"
#include "project/jobs/WizardTrackList.h"
#include "project/jobs/WritingThread.h"

const char* const kEmptyProjectText = "An empty project cannot be written to disc.";
const char* const kNoDestinationText = "A destination device could not be found.";
const char* const kNoWriteDialogText = "The write settings are not available.";
const char* const kNoProgressWindowText = "The writing progress window is not available.";

namespace {

constexpr std::uint8_t kData = 1, kAudio = 5, kImage = 6;

void ErrorBox(const QString& text) { MessageBoxCentered(nullptr, text, ApplicationTitle(), MB_OK | MB_ICONERROR); }

// The 24 characters of vendor and product identification of a device.
std::string VendorProduct(ICDRDevice* device) {
  // The two fields are copied at their full array size, not up to a terminator, so padding stays
  // in and positions line up with the 24 characters of a stored recorder id. A null device or a
  // failed query gives an empty string, which matches no stored id.
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return {};
  return std::string(info.Vendor, sizeof info.Vendor) + std::string(info.Product, sizeof info.Product);
}

QString WriteMethodName(std::int32_t method) {
  switch (method) {
    case wmTAO: return QStringLiteral("Track at Once");
    case wmSAO: return QStringLiteral("Session at Once");
    case wmDAO: return QStringLiteral("Disc at Once");
    case wmRAW: return QStringLiteral("Raw");
    default: return QStringLiteral("write method %1").arg(method);
  }
}

// A null node, a node of another kind and an image node that is not a TTreeImageTrack all answer
// false, because the cast result is tested before its fields are read.
bool IsMpegImageTrack(TTreePersistentData* node) {
  const auto* image = node && node->FTrackType == kImage ? dynamic_cast<TTreeImageTrack*>(node) : nullptr;
  // A raw Mode 2 image is written as it is, whatever kind it was given.
  return image && image->FTrackKind == TTreeImageTrack::tkMpeg && !image->FRawMode2;
}

}  // namespace

// One such track is enough to bind the whole disc, so the search stops at the first; a null
// project answers false. WriteDisc makes the same test per track in its own loop.
bool WritesDiscAtOnceOnly(TTreeVCD* project) {
  if (!project) return false;
  for (std::size_t i = 0; i < project->GetTrackCount(); ++i)
    if (IsMpegImageTrack(project->GetTrack(i))) return true;
  return false;
}

// The text gives only the reason. WriteDisc shows it as it is when it refuses, and adds a sentence
// about the replaced method when it goes on.
QString DiscAtOnceOnlyText(std::int32_t method) {
  return QStringLiteral("The project holds Video CD tracks (MPEG image tracks), which can only be written with "
                        "\"Disc at Once\": with \"%1\" the tracks would not lie where the disc's file system "
                        "and play lists point.")
      .arg(WriteMethodName(method));
}

QString ProjectBusyText(TTreeVCD* project) {
  return QStringLiteral("The project \"%1\" is being written; it cannot be written again until that "
                        "job has ended.")
      .arg(orv::text::TextFromFile(project->GetCaption()));
}

TWritingThread* WriteDisc(TTreeVCD* project, ICDRDevice* dest, bool fromAutomation) {
  auto& services = JobServices();
  // The project's writing mark is taken here, so that nothing changes the project from the
  // checks on; the job keeps it until its very end, every other way out gives it back.
  if (!project->TryBeginWriting()) {
    if (fromAutomation) throw Exception(ProjectBusyText(project).toStdString());
    ErrorBox(ProjectBusyText(project));
    return nullptr;
  }
  // Gives the mark back on every return or exception until handedToJob is set. It is declared
  // before the track list's guard and so destroyed after it: the project's track list is freed
  // while the mark is still held.
  struct WritingMark {
    TTreeVCD* p;
    bool handedToJob = false;
    ~WritingMark() {
      if (!handedToJob) if (p) p->EndWriting();
    }
  } writingMark{project};

  // 1.
  TCreationSettings settings{};
  if (services.StopStatusPolling) services.StopStatusPolling();
  if (services.SaveProjectList) services.SaveProjectList();
  // The track count and every GetTrack below rely on this list; the guard after it pairs the build
  // with FreeTrackList on each way out.
  project->BuildTrackList();
  struct FreeList {
    TTreeVCD* p;
    ~FreeList() { p->FreeTrackList(); }
  } freeList{project};

  // 2.
  const std::size_t trackCount = project->GetTrackCount();
  if (trackCount == 0) {
    ErrorBox(QString::fromUtf8(kEmptyProjectText));
    return nullptr;
  }
  // A disc holds 99 tracks: a project of more is refused before anything is asked or started
  // (and again below with the tracks the destination discs hold already).
  auto refuseTrackNumbers = [&](int tracksOnDisc) {
    // True means refused and already reported, so the caller only has to return. For automation
    // the refusal leaves as an exception instead. The count is capped before the cast to int:
    // 70000 tracks are passed as 1000, still far above the limit, and no size can wrap to a small
    // or negative number.
    try {
      orv::engine::CheckTrackNumbers(static_cast<int>(std::min<std::size_t>(trackCount, 1000)), tracksOnDisc);
      return false;
    } catch (const EWritingError& e) {
      if (fromAutomation) throw Exception(e.Message());
      ErrorBox(QString::fromStdString(e.Message()));
      return true;
    }
  };
  if (refuseTrackNumbers(0)) return nullptr;

  // 3.
  bool hasData = false, hasAudio = false, noVerify = false, discAtOnceOnly = false;
  for (std::size_t i = 0; i < trackCount; ++i) {
    TTreePersistentData* node = project->GetTrack(i);
    switch (node->FTrackType) {
      case kData: hasData = true; break;
      case kAudio: hasAudio = true; break;
      case kImage: {
        hasData = true;
        node->OpenSources(0, false);
        const auto* image = dynamic_cast<TTreeImageTrack*>(node);
        // An image node of another class counts as kind 0, which leaves verification on.
        const std::uint8_t kind = image ? image->FTrackKind : 0;
        if (kind == 1 || kind == 2) noVerify = true;
        if (IsMpegImageTrack(node)) discAtOnceOnly = true;
        break;
      }
      default: break;
    }
  }

  // 4.-6.
  std::vector<ComPtr<ICDRDevice>> recorders = services.Recorders ? services.Recorders() : std::vector<ComPtr<ICDRDevice>>{};
  ComPtr<ICDRDevice> destination(dest);
  const std::string recorderId = project->GetRecorderId().substr(0, 24);
  // A recorder passed in wins over the one stored in the project. A stored id shorter than 24
  // characters is compared as a prefix, and the first recorder that fits is taken. The result only
  // preselects a device in the dialog; the job's recorders come later from the dialog or the
  // automation settings.
  if (!destination && !recorderId.empty()) {
    for (auto& r : recorders) {
      const std::string id = VendorProduct(r.Get());
      if (id.compare(0, recorderId.size(), recorderId) == 0 && (recorderId.size() == 24 || id.size() >= recorderId.size())) {
        destination = r;
        break;
      }
    }
  }
  // An empty recorder list ends the call even when the caller passed a device; an automation call
  // sees only the null result.
  if (recorders.empty()) {
    if (!fromAutomation) ErrorBox(QString::fromUtf8(kNoDestinationText));
    return nullptr;
  }

  // 7.-8.
  TAutomationJobSettings* automation = fromAutomation && services.AutomationSettings
                                           ? services.AutomationSettings(project) : nullptr;
  std::unique_ptr<IWriteSettingsDialog> dialog = services.CreateWriteDialog ? services.CreateWriteDialog() : nullptr;
  if (!fromAutomation && !dialog) {
    ErrorBox(QString::fromUtf8(kNoWriteDialogText));
    return nullptr;
  }
  // Past this point an automation call has its settings object and any other call has its dialog;
  // the code below dereferences them on the strength of fromAutomation alone.
  if (fromAutomation && !automation) throw Exception(kNoWriteDialogText);
  // A job without a client's display reports in its own progress window.
  if (!(fromAutomation && automation->Display) && !services.NewProgressDisplay) {
    if (fromAutomation) throw Exception(kNoProgressWindowText);
    ErrorBox(QString::fromUtf8(kNoProgressWindowText));
    return nullptr;
  }
  // The dialog may exist for an automation call too. It is then filled but never executed, and its
  // settings are not read.
  if (dialog) {
    if (StartedHidden) dialog->SetStayOnTop(true);
    // The dialog offers only disc at once for images (and no verification).
    dialog->SetNoVerify(noVerify || discAtOnceOnly);
    dialog->SetHasAudio(hasAudio);
    dialog->SetHasData(hasData);
    dialog->FillDevices(recorders);
    if (destination) dialog->SelectDevice(destination.Get());
  }
  if (!fromAutomation && !dialog->Execute()) return nullptr;

  // 9.
  if (!fromAutomation) {
    dialog->GetSettings(settings);
  } else {
    settings = automation->Settings;
  }
  // These two fields are set after either source has been copied, so neither the dialog nor a
  // client can change them.
  settings.DiscType = DiscTypeDerive;
  settings.WriteJob = true;
  // Every road ends here: the dialog offers nothing else, an automation client's method is
  // replaced (and said in the job's log), a method asked for otherwise is refused.
  QStringList methodNotes;
  // For example, a client asking for wmTAO with an MPEG image track gets wmDAO and a warning in
  // the log, while the same choice from the dialog ends the call. The change must come before the
  // track list and the creator receive the method.
  if (discAtOnceOnly && settings.WriteMethod != wmDAO) {
    const QString why = DiscAtOnceOnlyText(settings.WriteMethod);
    if (!fromAutomation) {
      ErrorBox(why);
      return nullptr;
    }
    methodNotes << why + QStringLiteral(" The disc is written with \"Disc at Once\" instead.");
    settings.WriteMethod = wmDAO;
  }

  // 10.-13. Built here, handed to the thread only when everything exists.
  const int buffers = std::max(GlobalSettings().WriteBuffers(), 2);
  const std::size_t bufferBytes = static_cast<std::size_t>(buffers) * WriteBufferSize;
  std::unique_ptr<std::uint8_t[]> bufferMemory = orv::engine::TakeRing(bufferBytes);
  // An automation client's own status display, else the progress window.
  TStatusDisplay* clientDisplay = fromAutomation ? automation->Display : nullptr;
  std::unique_ptr<TStatusDisplay> ownDisplay;
  // The service is known to exist here, since a missing one was refused above under the same
  // condition.
  if (!clientDisplay)
    ownDisplay = services.NewProgressDisplay(fromAutomation, fromAutomation ? automation->ClientWindow : nullptr);
  TStatusDisplay* display = clientDisplay ? clientDisplay : ownDisplay.get();
  display->AddText(skStatus2, QString());
  if (fromAutomation)
    for (const QString& note : automation->LogNotes) display->SetText(skWarning, sfLog, note);
  for (const QString& note : methodNotes) display->SetText(skWarning, sfLog, note);
  auto trackList = std::make_unique<TWizardTrackList>(project, display);
  trackList->OnCheckSpace = LogDiscContents;
  trackList->FWriteMethod = settings.WriteMethod;
  // The creator keeps plain pointers to the display and the track list. Being declared last it is
  // destroyed first on an early return, then the list, then the own display.
  auto creator = std::make_unique<TCDCreator>(settings, display, trackList.get());
  int simulation = 0;
  if (!fromAutomation) {
    simulation = dialog->GetSimulation();
    dialog->ApplyDevices(*creator);
  } else {
    simulation = automation->Simulation;
    creator->Recorders = automation->Recorders;
    creator->Settings.EjectAfterWrite = automation->EjectAfterWrite;
  }
  // The thread set-up below takes the front recorder, so an empty list must not get past this
  // point.
  if (creator->Recorders.empty()) {
    if (!fromAutomation) ErrorBox(QString::fromUtf8(kNoDestinationText));
    return nullptr;
  }
  // The tracks after those an appendable destination disc holds already.
  {
    // The fullest disc decides: with 3 tracks on one appendable disc and 12 on another, the check
    // runs with 12. Null recorders, failed queries and discs in another state add nothing, and
    // with 0 the earlier check still holds.
    int onDisc = 0;
    for (const ComPtr<ICDRDevice>& recorder : creator->Recorders) {
      TDiscInfo info{};
      if (recorder && recorder->GetDiskInfo(&info, 82) == HW_OK && (info.Status & 3) == dsAppendable)
        onDisc = std::max<int>(onDisc, info.TrackCount);
    }
    if (onDisc > 0 && refuseTrackNumbers(onDisc)) return nullptr;
  }
  // The recorders' settings (CD-Text, ISRC, catalog number, speed) as the job's engine reads
  // them; read here, on the main thread.
  orv::engine::UseProgramSettings(creator->Recorders);

  // 14. The head of the log.
  QStringList log;
  GetVersionReport(log);
  if (!fromAutomation) dialog->AddSettingsToLog(log);
  GetDestinationReport(log, *creator);
  if (IJobLog* jobLog = display ? display->JobLog() : nullptr) jobLog->AppendLog(log);

  // 15.
  trackList->FDevice = creator->Recorders.front();
  auto* thread = new TWritingThread();
  thread->FProject = project;
  thread->FSimulation = simulation;
  // The project's job questions: all set unless an automation client changed them.
  thread->FJobQuestions = fromAutomation && automation->JobQuestions ? automation->JobQuestions
                                                                     : project->FJobQuestions;
  // The settings object lives on the main thread: the job gets the value, not the object.
  thread->FDisplaySummary = services.DisplaySummary ? services.DisplaySummary() : jdsOnError;
  thread->FDisableScreenSaver = GlobalSettings().DisableScreenSaver();
  thread->FBufferBytes = bufferBytes;
  thread->FBufferMemory = bufferMemory.release();
  // Ownership must be noted before the next line, because release() leaves ownDisplay null. A
  // client's display is passed on unowned.
  thread->FOwnsDisplay = ownDisplay != nullptr;
  thread->FStatusDisplay = ownDisplay ? ownDisplay.release() : display;
  thread->FTrackList = trackList.release();
  thread->FCreator = creator.release();
  thread->FreeOnTerminate = true;
  if (services.SetWritingMark) services.SetWritingMark(true);
  // The project's thread pointer and the handed-over mark are set before Start, as the job may
  // run, and even end, before this function returns.
  project->FWritingThread = thread;
  writingMark.handedToJob = true;
  thread->Start();
  return thread;
}

namespace orv::jobs {

TStatusDisplay* NewWritingProgressDisplay() {
  auto& services = JobServices();
  // The caller owns the returned display and gives it back through FreeStatusDisplay.
  if (!services.NewProgressDisplay) throw Exception(kNoProgressWindowText);
  return services.NewProgressDisplay(false, nullptr).release();
}

void FreeStatusDisplay(TStatusDisplay* display) { delete display; }

void AskImageCreated(TStatusDisplay* display) {
  if (display) display->Query(DWR_REQ_IMAGE_CREATED, {}, MB_OK | MB_ICONINFORMATION);
}

}  // namespace orv::jobs

void LogDiscContents(TTreeVCD* project, TWizardTrackList* trackList) {
  TStatusDisplay* display = trackList->FStatusDisplay;
  // Nothing is written without a display, for one that is not interactive, or for one without a
  // job log.
  IJobLog* log = display && display->Interactive() ? display->JobLog() : nullptr;
  if (!log) return;
  QStringList lines;
  lines << QStringLiteral("Disc Contents:") << QStringLiteral(" Nr  Length Pre Post Sectormode");
  // This table numbers the engine's tracks from 1, while the summary below walks the project's own
  // tracks; the two counts can differ, as a project track of an unknown kind gets no creator.
  for (int i = 0; i < trackList->Count(); ++i) {
    TCreateCDTrack* t = trackList->GetTrack(i);
    lines << FormatText(QStringLiteral(" %2d %7.0n %3d %4d %s"),
                        {std::int32_t(i + 1), double(t->Length), t->Pregap, t->Postgap,
                         QString::fromUtf8(orv::engine::SectorModeName(t->SectorMode))});
  }
  lines << QString() << QStringLiteral("Project contents: ");
  std::vector<std::string> summary;
  for (std::size_t i = 0; i < project->GetTrackCount(); ++i)
    project->GetTrack(i)->AddSummary(summary);
  for (const auto& s : summary) lines << QString::fromStdString(s);
  lines << QString();
  log->AppendLog(lines);
}
