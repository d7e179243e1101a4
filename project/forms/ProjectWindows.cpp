#include "project/forms/ProjectWindows.h"

#include <QApplication>

#include <exception>
#include <memory>

#include "base/ui/MsgBoxes.h"
#include "base/ui/OperationStatusForm.h"
#include "platform/win/DialogService.h"
#include "project/WaveConversion.h"
#include "project/jobs/DataTrackRegistration.h"
#include "project/forms/AddMSContentForm.h"
#include "project/forms/DataTrackPropForm.h"
#include "project/forms/FilePropForm.h"
#include "project/forms/FolderPropForm.h"
#include "project/forms/LayoutDialogs.h"
#include "project/forms/ProjectProperties.h"
#include "project/VCD.h"
#include "project/forms/WizardSteps.h"
#include "project/forms/TrackPropForms.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/CreateMediaTracks.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/ui/JobWindows.h"
#include "project/jobs/WriteDisc.h"
#include "project/views/ProjectViews.h"

namespace {

// A conversion behind the "Converting media" window: the work runs on the window's worker thread
// while the main thread serves the window; its failure is raised here once the window has gone.
void RunConversionWithProgress(const std::string& status, bool cancellable,
                               const std::function<void(const orv::project::TConversionProgress&)>& work) {
  if (!orv::dialogs::IsMainThread()) {
    work([](int) { return false; });
    return;
  }
  std::exception_ptr failure;
  auto* form = new TOperationStatusForm(
      [&](TOperationStatusForm* f) {
        try {
          work([f](int percent) {
            f->SetPosition(percent);
            return f->Cancelled();
          });
        } catch (...) {
          failure = std::current_exception();
        }
      },
      QApplication::activeWindow());
  form->SetOptions(static_cast<std::uint8_t>(TOperationStatusForm::opProgress | TOperationStatusForm::opPercent |
                                             (cancellable ? TOperationStatusForm::opCancel : 0)));
  form->SetStatusText(QString::fromStdString(status));
  form->setWindowTitle(QStringLiteral("Converting media"));
  form->SetIcon(2, QStringLiteral("2000"));
  form->SetMax(100);
  form->Execute(true);  // the form frees itself when the work has ended
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void InstallProjectWindows() {
  orv::datatrack::RegisterDataTrackCreator(UseLayoutDialogs);
  // Audio, image and custom tracks are written by their own creators.
  orv::jobs::RegisterMediaTrackCreators();
  // A job started from the project's windows reports in the writing progress window.
  orv::jobs::InstallProgressDisplay();
  JobServices().CreateWriteDialog = [] {
    return std::unique_ptr<IWriteSettingsDialog>(std::make_unique<TWriteSettingsDlg>(QApplication::activeWindow()));
  };
  ProjectViewServices().WriteDisc = [](TTreeVCD* project) {
    // A refusal of the model (a project being written) is shown, never let through the loop.
    try {
      WriteDisc(project, nullptr, false);
    } catch (...) {
      ShowCurrentException(QStringLiteral("Write"));
    }
  };
  ProjectViewServices().ShowFolderProperties = [](TTreeFileFolder* folder) { ShowFolderProperties(folder); };
  ProjectViewServices().NewTrack = [](TTreeVCD* project) {
    try {
      if (!project->IsLoaded() && !project->LoadChildren()) return false;  // the load told the user why
      return ShowNewTrackWizard(project, 0, 0);
    } catch (...) {
      ShowCurrentException(QStringLiteral("Create New Disc Wizard"));
      return true;  // what the wizard added before the failure is shown
    }
  };
  ProjectViewServices().ShowFileProperties = [](TFolderFile* entry) {
    try {
      EditFileProperties(entry);
    } catch (...) {
      ShowCurrentException(QStringLiteral("File properties"));
    }
  };
  ProjectViewServices().ShowDataTrackProperties = [](TTreeDataTrack* track) {
    try {
      return EditDataTrackProperties(track);
    } catch (...) {
      ShowCurrentException(QStringLiteral("Properties"));
      return false;
    }
  };
  ProjectViewServices().ShowTrackProperties = [](TTreePersistentData* track) {
    EditTrackProperties(track, QApplication::activeWindow());
  };
  orv::project::ConversionRunner() = RunConversionWithProgress;
  ProjectViewServices().ImportMultisession = [](TTreeDataTrack* track) {
    try {
      ImportMultisession(track, QApplication::activeWindow());
    } catch (...) {
      ShowCurrentException(QStringLiteral("Add Multisession Contents"));
    }
  };
  ProjectViewServices().ShowProjectProperties = [](TTreeVCD* project) {
    try {
      ShowProjectPropertyPage(project, 0);
    } catch (...) {
      ShowCurrentException(QStringLiteral("VCD Properties"));
    }
  };
}

void RemoveProjectWindows() {
  JobServices().CreateWriteDialog = nullptr;
  ProjectViewServices().WriteDisc = nullptr;
  ProjectViewServices().ShowProjectProperties = nullptr;
  ProjectViewServices().NewTrack = nullptr;
  ProjectViewServices().ShowFolderProperties = nullptr;
  ProjectViewServices().ShowDataTrackProperties = nullptr;
  ProjectViewServices().ShowFileProperties = nullptr;
  ProjectViewServices().ShowTrackProperties = nullptr;
  orv::project::ConversionRunner() = nullptr;
  ProjectViewServices().ImportMultisession = nullptr;
  orv::datatrack::RegisterDataTrackCreator();
}
