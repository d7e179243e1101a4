// How a program without a window (`dwtool`) answers the questions of a job: every question is
// written out with the answer it got, so that nothing is decided unseen.
#pragma once

#include <ostream>
#include <string>

namespace orv::project {

// Caption of the missing-file question of a data track's layout.
extern const char* const kMissingFileCaption;  // "File not found"

// The answer to a message box (IDOK..IDNO): its default button, except the missing-file
// question, which is answered Cancel (the job stops) unless SkipMissing is set, then No (the file
// is left off this disc and stays in the project). Writes "Caption: Text [answered Name]" to Out
// ("Text [answered Name]" for an empty caption).
int AnswerWithoutWindow(const std::string& caption, const std::string& text, unsigned flags, bool skipMissing,
                        std::ostream& out);
// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No".
const char* ResultName(int result);

}  // namespace orv::project
