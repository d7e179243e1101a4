// The questions and messages that editing a project puts to the user. The explorer answers them
// with its dialogs; tests and the command-line tool answer them without a window.
#pragma once

#include <cstdint>
#include <string>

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
};

// Answers without a window: fixed answers, errors collected. The default answers keep what is
// there (No), so nothing is replaced unless asked for.
class TFixedAnswers : public IProjectQuestions {
 public:
  TOverwriteAnswer FileAnswer = TOverwriteAnswer::No;
  TOverwriteAnswer FolderAnswer = TOverwriteAnswer::No;
  bool YesNoAnswer = false;
  int FileQuestions = 0;
  int FolderQuestions = 0;
  std::string Errors;  // every error text, one a line

  TOverwriteAnswer AskFileOverwrite(TFileOverwriteQuestion&) override {
    ++FileQuestions;
    return FileAnswer;
  }
  TOverwriteAnswer AskFolderOverwrite(const std::string&) override {
    ++FolderQuestions;
    return FolderAnswer;
  }
  void ShowError(const std::string& text, const std::string&) override { Errors += text + "\n"; }
  bool AskYesNo(const std::string&, const std::string&) override { return YesNoAnswer; }
};

}  // namespace orv::project
