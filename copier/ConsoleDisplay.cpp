/*
 * Reports a job's progress, errors and questions as lines of text, on streams and in memory.
 * Status codes become text and pass through SetText, which filters, labels and stores them; Query
 * fetches a question's text and hands it to MessageBox, which reads a reply from AnswerFd or falls
 * back to AnswerUnattended. FLock guards the stored lines, questions and last error, while
 * FAskLock is held for as long as a question waits, so logging can go on meanwhile.
 */
#include "copier/ConsoleDisplay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/WritingError.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace orv::copier {

// Takes the box's default button unless that would mean going on without a disc. A default of
// Retry, or OK in an OK/Cancel box, becomes the escape result; OK in a plain MB_OK box stays OK.
int AnswerUnattended(unsigned flags) {
  const int answer = orv::dialogs::DefaultResultOf(flags);
  const bool asksForADisc = answer == IDRETRY || (answer == IDOK && (flags & MB_TYPEMASK) == MB_OKCANCEL);
  return asksForADisc ? orv::dialogs::EscapeResultOf(flags) : answer;
}

// Either stream may be null: its output is then skipped, and the lines are still kept in memory.
TConsoleDisplay::TConsoleDisplay(std::ostream* log, std::ostream* questions, std::string prefix)
    : FLog(log), FQuestions(questions), FPrefix(std::move(prefix)) {}

// Returns a copy made under the lock, so the caller can walk it while other threads add lines.
std::vector<std::string> TConsoleDisplay::LogLines() {
  std::lock_guard<std::mutex> l(FLock);
  return FLines;
}

bool TConsoleDisplay::HasLine(const std::string& part) {
  std::lock_guard<std::mutex> l(FLock);
  for (const auto& s : FLines)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

std::vector<std::string> TConsoleDisplay::Questions() {
  std::lock_guard<std::mutex> l(FLock);
  return FAsked;
}

std::string TConsoleDisplay::LastError() {
  std::lock_guard<std::mutex> l(FLock);
  return FLastError;
}

void TConsoleDisplay::ShowStatusEx(int kind, int flags, int, std::int32_t code) {
  const QString text = GetStatusText(code);
  if (!text.isEmpty()) SetText(kind, flags | sfLog, text);
}

void TConsoleDisplay::ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) {
  // Dropped before formatting, whatever kind it comes with.
  if (code == DWR_STAT_TIMEREMAINING_MS) return;
  const QString text = FormatStatusText(code, args);
  if (!text.isEmpty()) SetText(kind, flags | (kind == skProgressNoLog ? 0 : sfLog), text);
}

// Must be called without FLock held, since it takes that mutex itself. Errors and warnings are
// kept even without sfLog.
void TConsoleDisplay::SetText(int kind, int flags, const QString& text) {
  // Progress lines are not logged; everything else that asks to be is.
  if (kind == skProgressNoLog || kind == skCaption || kind == skTimeRemaining) return;
  if (!(flags & sfLog) && kind != skError && kind != skWarning) return;
  std::string line = text.toStdString();
  if (kind == skError) line = "Error: " + line;
  if (kind == skWarning) line = "Warning: " + line;
  std::lock_guard<std::mutex> l(FLock);
  // Several recorders report the same step: it is logged once.
  if (!FLines.empty() && FLines.back() == line) return;
  FLines.push_back(line);
  if (FLog) *FLog << line << std::endl;
}

// EAbort is the silent exception, so it leaves no line and no last error.
void TConsoleDisplay::ShowException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  std::lock_guard<std::mutex> l(FLock);
  // The engine's errors carry a code whose text comes from the table.
  const auto* writing = dynamic_cast<const EWritingError*>(&e);
  FLastError = writing ? writing->Text().toStdString() : e.what();
  FLines.push_back("Error: " + FLastError);
  if (FQuestions) *FQuestions << FPrefix << ": " << FLastError << std::endl;
}

// Returns false on interruption, failure or end of input with nothing typed; a last line without a
// newline still counts. The 100 ms poll bounds how long an interruption goes unnoticed.
bool TConsoleDisplay::ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    pollfd p{AnswerFd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    if (Interrupted) return false;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) continue;
    char c = 0;
    // One byte at a time, so that input after the newline stays in the descriptor for the next
    // question.
    const ssize_t got = ::read(AnswerFd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// Repeats the question until a reply matches a button's name in any case; -1 means that no answer
// can be had.
int TConsoleDisplay::AskAnswers(const std::string& question, unsigned flags) {
  const std::vector<int> buttons = orv::dialogs::ButtonsOf(flags);
  std::string names;
  for (int b : buttons) {
    if (!names.empty()) names += '/';
    names += orv::dialogs::ResultName(b).toStdString();
  }
  // One question at a time: answers belong to the question just written.
  std::lock_guard<std::mutex> ask(FAskLock);
  for (;;) {
    if (FQuestions) *FQuestions << FPrefix << ": " << question << " [" << names << "]?" << std::endl;
    std::string reply;
    if (Interrupted || !ReadAnswerLine(reply)) return -1;
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == ' ')) reply.pop_back();
    for (int b : buttons)
      if (QString::fromStdString(reply).compare(orv::dialogs::ResultName(b), Qt::CaseInsensitive) == 0) return b;
  }
}

int TConsoleDisplay::MessageBox(const QString& text, const QString& caption, unsigned flags) {
  std::string shown = text.toStdString();
  for (char& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string question = (caption.isEmpty() ? std::string() : caption.toStdString() + ": ") + shown;
  int answer = AnswerFd >= 0 && !Interrupted ? AskAnswers(question, flags) : -1;
  // After an interruption the box is escaped; without a usable AnswerFd the unattended rule
  // decides.
  if (answer < 0) answer = Interrupted ? orv::dialogs::EscapeResultOf(flags) : AnswerUnattended(flags);
  const std::string line = question + " [answered " + orv::dialogs::ResultName(answer).toStdString() + "]";
  std::lock_guard<std::mutex> l(FLock);
  FAsked.push_back(line);
  FLines.push_back(line);
  if (FQuestions) *FQuestions << FPrefix << ": " << line << std::endl;
  return answer;
}

int TConsoleDisplay::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  QString text, caption;
  // A code with no query text asks nothing and returns 1, the value of IDOK.
  if (GetQueryText(code, &text, &caption) == 0) return 1;
  if (!args.empty()) text = FormatText(text, args);
  return MessageBox(text, caption, flags);
}

}  // namespace orv::copier
