#include "project/jobs/DataTrackRegistration.h"

#include <QString>

#include <memory>

#include "engine/StatusDisplay.h"
#include "platform/win/DialogService.h"
#include "project/ProjectQuestions.h"
#include "project/VCD.h"
#include "project/DataTrack.h"
#include "project/datatrack/CreateDataTrack.h"
#include "project/datatrack/SessionImport.h"
#include "project/jobs/WizardTrackList.h"

namespace orv::datatrack {

namespace {

// The project's questions while the writing job imports a session: put to the job's display (the
// explorer's dialogs belong to the main thread). An earlier session's file that meets a file of
// the project is asked about by name; the project's file stays unless the user says otherwise.
class TJobImportQuestions : public orv::project::IProjectQuestions {
 public:
  explicit TJobImportQuestions(TStatusDisplay& display) : FDisplay(display) {}
  orv::project::TOverwriteAnswer AskFileOverwrite(orv::project::TFileOverwriteQuestion& q) override {
    const QString text =
        QStringLiteral("The earlier session of the disc holds \"%1\" (%2 bytes); this project has a file of that "
                       "name in the same folder (%3 bytes).\n\nDo you want the earlier session's file on the disc "
                       "instead of the project's?")
            .arg(QString::fromStdString(q.New.Name))
            .arg(q.New.Size)
            .arg(q.Existing.Size);
    // A windowless server's job has nobody to ask, and a box answered as closed would end the
    // whole job over one name: the project's file stays, as the question's default has it, and
    // the log says so.
    if (orv::dialogs::TDialogService::Instance().Unattended()) {
      Report(QStringLiteral("The earlier session's \"%1\" is replaced by the project's file of that name (nobody "
                            "was there to be asked).")
                 .arg(QString::fromStdString(q.New.Name))
                 .toStdString());
      return orv::project::TOverwriteAnswer::No;
    }
    const int answer =
        FDisplay.MessageBox(text, QStringLiteral("Confirm File Overwrite"), MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer == IDCANCEL) return orv::project::TOverwriteAnswer::Abort;
    return answer == IDYES ? orv::project::TOverwriteAnswer::Yes : orv::project::TOverwriteAnswer::No;
  }
  orv::project::TOverwriteAnswer AskFolderOverwrite(const std::string&) override {
    return orv::project::TOverwriteAnswer::Yes;   // folders merge
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    FDisplay.MessageBox(QString::fromStdString(text), QString::fromStdString(caption), MB_OK | MB_ICONERROR);
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return FDisplay.MessageBox(QString::fromStdString(text), QString::fromStdString(caption), MB_YESNO | MB_ICONWARNING) ==
           IDYES;
  }
  void Report(const std::string& line) override { FDisplay.SetText(skWarning, sfLog, QString::fromStdString(line)); }

 private:
  TStatusDisplay& FDisplay;
};

}  // namespace

// The writing job's import of the disc's last data track when the project holds none of its
// sessions.
TSessionTakeOver ImportForWriting(TTreeDataTrack* track, ICDRomDevice* device, const orv::hw::TTrackInfo& record,
                                  TStatusDisplay* display) {
  TSessionTakeOver outcome;
  if (!track || !track->FProject) {
    outcome.Why = "the project has no data track";
    return outcome;
  }
  TJobEditScope scope;
  TTreeVCD& project = *track->FProject;
  std::unique_ptr<TJobImportQuestions> questions;
  orv::project::IProjectQuestions* before = &project.Questions();
  if (display) {
    questions = std::make_unique<TJobImportQuestions>(*display);
    project.SetQuestions(questions.get());
  }
  struct Restore {
    TTreeVCD& project;
    orv::project::IProjectQuestions* before;
    bool swapped;
    ~Restore() {
      if (swapped) project.SetQuestions(before);
    }
  } restore{project, before, display != nullptr};
  const TSessionImportResult result = ImportSession(*track, device, record, display, true);
  outcome.Done = result.Imported && result.Error.empty();
  if (!result.Error.empty()) {
    outcome.Why = result.Error;
  } else if (!result.Imported) {
    outcome.Declined = true;
    outcome.Why = "their import was declined";
  }
  return outcome;
}

void RegisterDataTrackCreator(TLayoutSetup setup) {
  TWizardTrackList::RegisterTrackCreator(
      1, [setup](TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node) -> std::unique_ptr<TCreateCDTrack> {
        auto* track = dynamic_cast<TTreeDataTrack*>(node);
        if (!track) throw Exception("The track is not a data track.");
        auto target = [list]() {
          TLayoutTarget t;
          if (!list) return t;
          t.DiscKind = static_cast<std::uint32_t>(list->FDiscKind);
          t.DiscCapacity = static_cast<std::uint32_t>(list->FDiscCapacity);
          t.FirstAddress = static_cast<std::uint32_t>(list->FNextAddress);
          t.NoGaps = list->FNoGaps;
          t.TrackAtOnce = list->FWriteMethod == wmTAO;
          return t;
        };
        auto creator = std::make_unique<TCreateDataTrack>(list, target, display, track);
        if (setup) setup(creator->FContext, display);
        return creator;
      });
  // The multisession check compares imports with the disc's descriptors; a project that holds
  // none of the disc's sessions takes the last one over while the job writes.
  auto& services = TWizardTrackList::MultisessionServices();
  services.MatchesTrack = ImportMatchesDiscTrack;
  services.ImportSession = ImportForWriting;
}

}  // namespace orv::datatrack
