#include "project/forms/ProjectWindows.h"

#include <QApplication>

#include <memory>

#include "base/ui/MsgBoxes.h"
#include "project/datatrack/DataTrackRegistration.h"
#include "project/forms/DataTrackPropForm.h"
#include "project/forms/FilePropForm.h"
#include "project/forms/FolderPropForm.h"
#include "project/forms/LayoutDialogs.h"
#include "project/forms/ProjectProperties.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/CreateMediaTracks.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WriteDisc.h"
#include "project/views/ProjectViews.h"

void InstallProjectWindows() {
  orv::datatrack::RegisterDataTrackCreator(UseLayoutDialogs);
  // Audio, image and custom tracks are written by their own creators.
  orv::jobs::RegisterMediaTrackCreators();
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
  ProjectViewServices().ShowFolderProperties = nullptr;
  ProjectViewServices().ShowDataTrackProperties = nullptr;
  ProjectViewServices().ShowFileProperties = nullptr;
  orv::datatrack::RegisterDataTrackCreator();
}
