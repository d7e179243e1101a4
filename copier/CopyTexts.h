// The copier's own text tables: status texts, error texts and questions, looked up by the codes
// the writing engine reports to the copier's status displays, and the text a display shows for a
// status call with arguments.
#pragma once

#include <QString>

#include <cstdint>

#include "engine/WritingError.h"

namespace orv::copier {

// The text of a status code; empty for a code the table does not know.
QString GetCopyStatusText(std::int32_t code);
// The text of an error code (the engine's negative codes); empty for an unknown code.
QString GetCopyErrorText(std::int32_t code);
// The question of a code: its row in the table (1 to 10, the last matching row), 0 when unknown.
int GetCopyQueryText(std::int32_t code, QString& text, QString& caption);

// The copy job's own texts (its boxes and questions), one spelling for every road.
// Between two copies ("%1 of %2"), after the last one, and when a copy failed; Verify: the
// profile verifies; Differences: the verification found differences.
QString JobBetweenCopiesText(int copy, int copies, bool verify, bool differences);
QString JobFinishedText(bool verify, bool differences);
QString JobCopyFailedText(int copy, int copies);
// What the window's status bar says when a job has ended, for its status (TCopyJobStatus).
QString JobEndedText(int status);
extern const char* const kJobSimulationDoneText;      // the question after a simulation
extern const char* const kJobSimulationCanceledText;  // the question after a cancelled one
extern const char* const kJobSimulationFailedText;

// The text a display shows for ShowStatusArgsEx: errors from the error table, code 26 the
// device's extended information, code 34 the time remaining, code 106 the reading speed, any
// other code the status table's text; formatted with Args.
QString CopyStatusArgsText(std::int32_t code, const TFormatArgs& args);
// "Extended information:\n" and the device's details of an error record.
QString CopyErrorDetails(const TWritingErrorInfo& info);
// The text an error box shows for an exception (the error table's text of a writing error with
// its details; the message of any other); "." appended unless it ends in "." or a character
// before it.
QString CopyExceptionText(const std::exception& e);

}  // namespace orv::copier
