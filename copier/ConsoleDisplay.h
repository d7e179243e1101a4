// The copier's status display without a window (the command line and tests): log lines are kept
// and written to a stream as they come, questions are answered without asking (printed with the
// answer they got), and a cancel flag is honoured.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/StatusDisplay.h"

namespace orv::copier {

class TConsoleDisplay : public TStatusDisplay {
 public:
  // log: where log lines go as they come (may be null); questions: where questions and answers
  // are written (may be null).
  TConsoleDisplay(std::ostream* log, std::ostream* questions, std::string prefix = "clcmd");

  // Once set (a signal), every later question is answered as a closed box.
  std::atomic<bool> Interrupted{false};
  // When set (a file descriptor, e.g. 0), every question is put to whoever writes to it: the
  // question is written with its buttons ("[OK/Cancel]?") and the next line names the button
  // (case does not matter); a line naming none is asked again; the end of the input answers as
  // nobody there would, and so does a signal while the answer is awaited.
  int AnswerFd = -1;

  std::vector<std::string> LogLines();
  bool HasLine(const std::string& part);
  std::vector<std::string> Questions();
  std::string LastError();

  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args, std::int32_t code) override;
  void SetText(int kind, int flags, const QString& text) override;
  void ShowException(const std::exception& e) override;
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
  int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) override;
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

 private:
  int AskAnswers(const std::string& question, unsigned flags);
  // The next line of AnswerFd; false at its end or when interrupted.
  bool ReadAnswerLine(std::string& line);

  std::mutex FLock;
  std::mutex FAskLock;
  std::ostream* FLog;
  std::ostream* FQuestions;
  std::string FPrefix;
  std::vector<std::string> FLines;
  std::vector<std::string> FAsked;
  std::string FLastError;
};

// The answer of a box nobody sees: its default button, but a Retry default, and the OK of an
// OK/Cancel box, are answered as the box's Cancel. The copier's OK/Cancel boxes all say "insert
// a disc, then press OK": nobody is there to change a disc, so an OK would only write or ask again
// on the disc still in the drive.
int AnswerUnattended(unsigned flags);

}  // namespace orv::copier
