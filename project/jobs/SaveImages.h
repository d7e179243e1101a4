// Saving a project's data tracks as image files (the project's "save as image" of the automation
// object): each data track is written by the data track's image saving to one ".iso" file.
//
#pragma once

#include <string>

class TStatusDisplay;
class TTreeVCD;

// Saves every data track of the project to FileName with its extension replaced by ".iso" (all
// data tracks go to that one name, a later one replacing an earlier one), then asks question 1020
// ("The image has been successfully created.") on the display. Without a display a writing
// progress window display is made for the call. The project carries its writing mark meanwhile.
// Returns true; every failure raises (Exception, EAbort for a cancel) and is never followed by
// the success question: a project being written, a project without a data track, an image that
// could not be written.
bool SaveDataTracksAsImages(TTreeVCD* project, const std::string& fileName, TStatusDisplay* display);

// FileName with its extension (the part after the last dot of its name) replaced by ".iso".
std::string ImageFileNameFor(const std::string& fileName);

namespace orv::jobs {
// The display calls of SaveDataTracksAsImages, in the write action's unit beside the other
// status-display code of the job.
TStatusDisplay* NewWritingProgressDisplay();
void FreeStatusDisplay(TStatusDisplay* display);
void AskImageCreated(TStatusDisplay* display);   // question 1020, information icon
}  // namespace orv::jobs

extern const char* const kNoDataTrackImageText;    // "The project has no data track to save as an image."
extern const char* const kImageNotCreatedText;     // "The image "%s" could not be created."
