// Writing a project: WriteDisc turns a project into a writing job (settings, status display,
// track list, engine, buffers) and starts the writing job thread. It runs on the main thread and
// returns at once; the job runs on its own and cleans up after itself.
#pragma once

#include <QString>

#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TTreeVCD;
class TWizardTrackList;
class TWritingThread;
class TStatusDisplay;

// Texts of the write action.
extern const char* const kEmptyProjectText;       // "An empty project cannot be written to disc."
extern const char* const kNoDestinationText;      // "A destination device could not be found."
extern const char* const kNoWriteDialogText;
extern const char* const kNoProgressWindowText;  // no progress window to report in
QString ProjectBusyText(TTreeVCD* project);

// Whether the project holds MPEG image tracks (a Video CD's, Super Video CD's or photo album's).
// Their positions are fixed before the job: the data track's file system, ENTRIES and the play
// lists point at the sectors where disc-at-once writing puts them. Track at once adds link and
// run-out sectors between the tracks and moves every track behind the first, so such a project
// is written disc at once only.
bool WritesDiscAtOnceOnly(TTreeVCD* project);
// Why another write method is not used for such a project (Method: the one asked for).
QString DiscAtOnceOnlyText(std::int32_t method);

// Starts a job, or explains why not (message boxes; an automation client gets no box for a
// missing recorder, and an exception when the project is already being written). Dest preselects
// the destination recorder. Returns the started job (it frees itself at its end) or null.
TWritingThread* WriteDisc(TTreeVCD* project, ICDRDevice* dest, bool fromAutomation);

// The disc-contents log, written when the engine checks the space (only with a writing progress
// window display).
void LogDiscContents(TTreeVCD* project, TWizardTrackList* trackList);
