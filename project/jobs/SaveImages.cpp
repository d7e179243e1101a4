/*
 * Writes the data tracks of a project to one ".iso" name while the project is marked as being
 * written. The order is fixed: take the mark, collect the tracks, settle on a display, save, then
 * report success. Guard objects end the mark and free a display made here on every way out,
 * exceptions included.
 */
#include "project/jobs/SaveImages.h"

#include <vector>

#include "project/DataTrack.h"
#include "project/VCD.h"
#include "engine/StatusDisplay.h"
#include "project/datatrack/ImageSave.h"

const char* const kNoDataTrackImageText = "The project has no data track to save as an image.";
const char* const kImageNotCreatedText = "The image \"%s\" could not be created.";

std::string ImageFileNameFor(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.rfind('.');
  // A dot counts only in the last path part, and not as the first character after a slash:
  // "/a.b/disc" becomes "/a.b/disc.iso" and "/a/x.bin" becomes "/a/x.iso".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  std::string name(fileName, 0, hasExtension ? dot : fileName.size());
  name.append(".iso");
  return name;
}

bool SaveDataTracksAsImages(TTreeVCD* project, const std::string& fileName, TStatusDisplay* display) {
  if (!project->TryBeginWriting()) throw Exception(ProjectWritingText(project->GetCaption()));
  // Created only after the mark was won, so a refused call leaves the other holder's mark alone.
  struct WritingMark {
    TTreeVCD* p;
    ~WritingMark() { p->EndWriting(); }
  } mark{project};

  std::vector<TTreeDataTrack*> tracks;
  for (std::size_t i = 0; i < project->GetTrackCount(); ++i) {
    TTreePersistentData* node = project->GetTrack(i);
    if (node->FTrackType != ttData || node->FUnavailable) continue;
    if (auto* track = dynamic_cast<TTreeDataTrack*>(node)) tracks.push_back(track);
  }
  // Announcing an image that was never made would report a failure as success.
  if (tracks.empty()) throw Exception(kNoDataTrackImageText);

  // The pointer stays null when the caller brings a display, so that one is not freed here.
  struct OwnDisplay {
    TStatusDisplay* d = nullptr;
    ~OwnDisplay() { orv::jobs::FreeStatusDisplay(d); }
  } own;
  if (!display) {
    own.d = orv::jobs::NewWritingProgressDisplay();
    display = own.d;
  }
  const std::string target = ImageFileNameFor(fileName);
  for (TTreeDataTrack* track : tracks) {
    // SaveImage reports an error on the display itself; here it only must not go on.
    if (!orv::datatrack::SaveImage(*track, target, display)) {
      if (display && display->IsCancelled()) Abort();
      const std::string format = kImageNotCreatedText;
      const std::size_t at = format.find("%s");
      // Joined by hand, so percent signs in the target name stay as they are; the 2 below is the
      // length of "%s".
      std::string text = format.substr(0, at);
      text += target;
      text += format.substr(at + 2);
      throw Exception(text);
    }
  }
  orv::jobs::AskImageCreated(display);
  return true;
}
