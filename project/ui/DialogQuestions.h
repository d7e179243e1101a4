// The project's questions answered with the program's windows: the overwrite dialogs (with
// "Replace &all" and "Replace only newer files") and message boxes through the dialog service.
#pragma once

#include <QWidget>

#include "project/ui/AddFilesProgForm.h"
#include "project/ProjectQuestions.h"

#include <memory>

class TTreeVCD;

class TDialogProjectQuestions : public orv::project::IProjectQuestions {
 public:
  explicit TDialogProjectQuestions(QWidget* owner = nullptr) : FOwner(owner) {}
  orv::project::TOverwriteAnswer AskFileOverwrite(orv::project::TFileOverwriteQuestion& question) override;
  orv::project::TOverwriteAnswer AskFolderOverwrite(const std::string& path) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  // Report lines are collected and shown in the error log window by ShowReports.
  void Report(const std::string& line) override { FReports.push_back(line); }
  // The "Adding" window: up from the first folder an adding reads until ShowReports ends it.
  void ShowAddingFolder(const std::string& text) override;
  bool AddingCancelled() override;
  void ShowReports() override;
  TAddFilesProgForm* AddingWindow() const { return FAdding.get(); }

 private:
  // The questions' owner: the "Adding" window while it is up (the others are disabled then).
  QWidget* Owner() const;
  QWidget* FOwner;
  std::vector<std::string> FReports;
  std::unique_ptr<TAddFilesProgForm> FAdding;
};

// Binds a project's reports to the windows: questions to Questions, several load errors to the
// error log window.
void UseProjectWindows(TTreeVCD& project, TDialogProjectQuestions& questions, QWidget* owner = nullptr);
