// The project's questions answered with the program's windows: the overwrite dialogs (with
// "Replace &all" and "Replace only newer files") and message boxes through the dialog service.
#pragma once

#include <QWidget>

#include "project/ProjectQuestions.h"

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
  void ShowReports() override;

 private:
  QWidget* FOwner;
  std::vector<std::string> FReports;
};

// Binds a project's reports to the windows: questions to Questions, several load errors to the
// error log window.
void UseProjectWindows(TTreeVCD& project, TDialogProjectQuestions& questions, QWidget* owner = nullptr);
