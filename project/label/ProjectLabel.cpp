/*
 * Collects a project's title, artist and contents, hands them with the stored label tail to the
 * label editor, and saves the project with the tail that comes back, once the install function has
 * hooked this into the project views.
 */
#include "project/label/ProjectLabel.h"

#include <QString>

#include "base/ui/MsgBoxes.h"
#include "label/editor/LabelHandOver.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"

void EditProjectLabel(TTreeVCD* project) {
  try {
    if (!project->IsLoaded() && !project->LoadChildren()) return;  // the load told the user why
    project->BuildTrackList();
    TLabelProjectData data;
    data.Title = project->FTitle;
    data.Artist = project->FArtist;
    data.Project = project;
    // With a data track, just the folders directly under it are offered and other tracks are left
    // out; without one, each track is listed.
    if (TTreeDataTrack* track = project->GetDataTrack()) {
      data.HasDataTrack = true;
      for (std::size_t i = 0; i < track->FSubFolders.Count(); ++i) {
        TTreeFileFolder* folder = track->FSubFolders.Items(i);
        data.Folders.push_back({folder->GetName(), folder});
      }
    } else {
      for (std::size_t i = 0; i < project->GetTrackCount(); ++i) {
        TTreePersistentData* track = project->GetTrack(i);
        data.Tracks.push_back({track->GetTrackTitle(), track->GetLengthText(), track});
      }
    }
    project->FreeTrackList();
    // The two-argument overload, so this is no recursion.
    const std::vector<std::uint8_t> tail = EditProjectLabel(data, project->ReadLabelTail());
    project->SaveWithLabel(tail);
  } catch (...) {
    ShowCurrentException(QStringLiteral("Labels"));
  }
}

void InstallProjectLabelEditor() {
  ProjectViewServices().EditLabel = [](TTreeVCD* project) { EditProjectLabel(project); };
}
