/*
 * Picks the answer to a message box from its flags and caption alone and writes question and
 * answer to the given stream, with the reason for a missing-file answer inside the brackets.
 */
#include "project/ConsoleAnswers.h"

#include "platform/win/DialogService.h"

namespace orv::project {

const char* const kMissingFileCaption = "File not found";

const char* ResultName(int result) {
  switch (result) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}

int AnswerWithoutWindow(const std::string& caption, const std::string& text, unsigned flags, bool skipMissing,
                        std::ostream& out) {
  int answer = orv::dialogs::DefaultResultOf(flags);
  std::string why;
  // Compares the text of the caption, so a question gets this treatment by its caption whatever
  // its buttons are.
  if (caption == kMissingFileCaption) {
    answer = skipMissing ? IDNO : IDCANCEL;
    why = skipMissing ? ": the file is left off this disc (--skip-missing)"
                      : ": the job stops (--skip-missing leaves missing files off the disc)";
  } else if (answer == IDRETRY) {
    // Nobody is there to change a disc: a Retry default would ask for ever.
    answer = orv::dialogs::EscapeResultOf(flags);
  }
  // Carriage returns become spaces, because on a terminal they would send the cursor back over the
  // text; line feeds stay.
  std::string shown = text;
  for (char& c : shown)
    if (c == '\r') c = ' ';
  if (!caption.empty()) out << caption << ": ";
  out << shown << " [answered " << ResultName(answer) << why << "]\n";
  return answer;
}

}  // namespace orv::project
