#include "copier/ConsoleDisplay.h"

#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/WritingError.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace orv::copier {

int AnswerUnattended(unsigned flags) {
  const int answer = orv::dialogs::DefaultResultOf(flags);
  return answer == IDRETRY ? orv::dialogs::EscapeResultOf(flags) : answer;
}

TConsoleDisplay::TConsoleDisplay(std::ostream* log, std::ostream* questions, std::string prefix)
    : FLog(log), FQuestions(questions), FPrefix(std::move(prefix)) {}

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
  if (code == DWR_STAT_TIMEREMAINING_MS) return;
  const QString text = FormatStatusText(code, args);
  if (!text.isEmpty()) SetText(kind, flags | (kind == skProgressNoLog ? 0 : sfLog), text);
}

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

void TConsoleDisplay::ShowException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  std::lock_guard<std::mutex> l(FLock);
  // The engine's errors carry a code whose text comes from the table.
  const auto* writing = dynamic_cast<const EWritingError*>(&e);
  FLastError = writing ? writing->Text().toStdString() : e.what();
  FLines.push_back("Error: " + FLastError);
  if (FQuestions) *FQuestions << FPrefix << ": " << FLastError << std::endl;
}

int TConsoleDisplay::MessageBox(const QString& text, const QString& caption, unsigned flags) {
  const int answer = Interrupted ? orv::dialogs::EscapeResultOf(flags) : AnswerUnattended(flags);
  std::string shown = text.toStdString();
  for (char& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string line = (caption.isEmpty() ? std::string() : caption.toStdString() + ": ") + shown +
                           " [answered " + orv::dialogs::ResultName(answer).toStdString() + "]";
  std::lock_guard<std::mutex> l(FLock);
  FAsked.push_back(line);
  FLines.push_back(line);
  if (FQuestions) *FQuestions << FPrefix << ": " << line << std::endl;
  return answer;
}

int TConsoleDisplay::Query(std::int32_t code, const TFormatArgs& args, unsigned flags) {
  QString text, caption;
  if (GetQueryText(code, &text, &caption) == 0) return 1;
  if (!args.empty()) text = FormatText(text, args);
  return MessageBox(text, caption, flags);
}

}  // namespace orv::copier
