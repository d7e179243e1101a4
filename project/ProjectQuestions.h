// The questions and messages that editing a project puts to the user. The explorer answers them
// with its dialogs; tests and the command-line tool answer them without a window.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orv::project {

// Results of the overwrite dialogs.
enum class TOverwriteAnswer { Yes, No, YesToAll, Abort, Other };

// One side of the file overwrite question.
struct TOverwriteSide {
  std::string Name;
  std::int64_t Size = 0;
  double Date = 0;
  bool IsFolder = false;
};

struct TFileOverwriteQuestion {
  bool SingleItem = false;  // the single-item form of the dialog
  bool OnlyNewer = false;   // "Replace only newer files": preset, and the box's state afterwards
  TOverwriteSide Existing;
  TOverwriteSide New;
};

class IProjectQuestions {
 public:
  virtual ~IProjectQuestions() = default;
  // "Confirm File Overwrite".
  virtual TOverwriteAnswer AskFileOverwrite(TFileOverwriteQuestion& question) = 0;
  // "Confirm Folder Overwrite" for the folder's path.
  virtual TOverwriteAnswer AskFolderOverwrite(const std::string& path) = 0;
  // An error box with Text and Caption.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // The "Adding" window: its label, and whether its cancel was pressed.
  virtual void ShowAddingFolder(const std::string& /*text*/) {}
  virtual bool AddingCancelled() { return false; }
  // One line of the adding log: an item that was renamed or left out. The lines of one adding
  // operation are shown together at its end (ShowReports).
  virtual void Report(const std::string& line) = 0;
  virtual void ShowReports() {}
};

// Answers without a window: fixed answers, errors collected. The default answers keep what is
// there (No), so nothing is replaced unless asked for.
// With Echo set, every question is written there with the answer given, and every report line.
class TFixedAnswers : public IProjectQuestions {
 public:
  TOverwriteAnswer FileAnswer = TOverwriteAnswer::No;
  TOverwriteAnswer FolderAnswer = TOverwriteAnswer::No;
  bool YesNoAnswer = false;
  int FileQuestions = 0;
  int FolderQuestions = 0;
  std::string Errors;                // every error text, one a line
  std::vector<std::string> Reports;  // every report line
  std::ostream* Echo = nullptr;

  static const char* AnswerName(TOverwriteAnswer a) {
    switch (a) {
      case TOverwriteAnswer::Yes: return "Yes";
      case TOverwriteAnswer::No: return "No";
      case TOverwriteAnswer::YesToAll: return "Yes to all";
      case TOverwriteAnswer::Abort: return "Cancel";
      default: return "Other";
    }
  }
  TOverwriteAnswer AskFileOverwrite(TFileOverwriteQuestion& q) override {
    ++FileQuestions;
    if (Echo)
      *Echo << "Confirm File Overwrite: replace \"" << q.Existing.Name << "\" with \"" << q.New.Name
            << "\"? [answered " << AnswerName(FileAnswer) << "]\n";
    return FileAnswer;
  }
  TOverwriteAnswer AskFolderOverwrite(const std::string& path) override {
    ++FolderQuestions;
    if (Echo)
      *Echo << "Confirm Folder Overwrite: \"" << path << "\" exists; add the files to it? [answered "
            << AnswerName(FolderAnswer) << "]\n";
    return FolderAnswer;
  }
  void ShowError(const std::string& text, const std::string&) override { Errors += text + "\n"; }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    if (Echo) *Echo << caption << ": " << text << " [answered " << (YesNoAnswer ? "Yes" : "No") << "]\n";
    return YesNoAnswer;
  }
  void Report(const std::string& line) override {
    Reports.push_back(line);
    if (Echo) *Echo << line << "\n";
  }
};

}  // namespace orv::project
