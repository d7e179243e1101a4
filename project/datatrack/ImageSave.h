// Saving a data track as an image file ("Save as ISO Image...", the project's image saving, the
// automation method and `dwtool save-image`): the same track creator that feeds a recorder
// writes the track sector by sector into the file.
//
// The image is written under a temporary name in the chosen folder and renamed to the chosen
// name only when it is complete; a failed or cancelled save leaves no file under that name (and
// an older file of that name untouched).
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Thread.h"
#include "project/datatrack/DataTrackLayout.h"

class TStatusDisplay;
class TTreeDataTrack;

namespace orv::datatrack {

// Writes the image (free-space check, layout, sectors); raises on failure, EUserBreak on a
// cancel. Layout options (missing files, long names) come from Options.
void WriteImageFile(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
                    const TLayoutContext& options);

// The whole action: status texts, WriteImageFile, the success message only after success, the
// error message on failure (a user abort is silent). Returns whether the image was created.
// Without a display, one is made by MakeImageDisplay (the progress window of the program; a
// display that reports on the console when no maker is installed).
bool SaveImage(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
               const TLayoutContext& options = {});
extern std::function<std::unique_ptr<TStatusDisplay>()> MakeImageDisplay;
// A display without a window: warnings and errors go to Err, questions are answered as
// orv::project::AnswerWithoutWindow answers them (written to Err with the answer); it counts as
// cancelled once *cancel is set (never without one).
std::unique_ptr<TStatusDisplay> MakeConsoleImageDisplay(std::ostream& err, bool skipMissing = false,
                                                        const std::atomic<bool>* cancel = nullptr);
// SaveImage with such a display.
bool SaveImageToConsole(TTreeDataTrack& track, const std::string& fileName, std::ostream& err,
                        const TLayoutContext& options, bool skipMissing = false,
                        const std::atomic<bool>* cancel = nullptr);

// The name the save dialog offers: the volume label, or "Track%.2d" for an empty label, with
// ".ISO" and without characters file names cannot hold.
std::string DefaultImageName(const TTreeDataTrack& track);

// The image save on a worker thread (the explorer's action, the automation method). Display (may
// be null: then the save is unattended) receives the status texts and questions and, after
// success, status 42 with the track number. The project holds its writing mark from the start
// to the end of the save; a project that is being written already raises Exception with
// ProjectWritingText. OnDone runs on the worker with the result, after the mark is released.
// The thread frees itself.
void StartBackgroundImageSave(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
                              std::function<void(bool ok)> onDone = {});

// `dwtool save-image FILE.vcd OUT.iso [--track N] [--skip-missing]`: loads the project, saves
// its data track; questions are answered as `dwtool write` answers them (a missing file stops the
// save unless --skip-missing leaves it off the image). Exit code 0 on success, 1 on failure, 2 for
// wrong usage, 26 when *cancel was set during the save ("Operation Aborted." on Err; the partial
// image is removed).
int RunSaveImageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const std::atomic<bool>* cancel = nullptr);

extern const char* const kImageCreatedText;     // "The image has been successfully created."
extern const char* const kFreeSpaceText;        // "In \"%s\", %n MB free space is available. ..."
extern const char* const kFreeSpaceUnknownText; // "The amount of free disk space could not be tested. ..."

}  // namespace orv::datatrack
