// The "Adding" window of an adding from the program's windows: up while folders are read, its
// Cancel read by the adding, the other windows disabled meanwhile, a question asked on the way
// still answerable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/win/DialogService.h"
#include "project/ui/DialogQuestions.h"

TEST(AddingWindow, UpWhileAddingCancelReadOthersDisabled) {
  QMainWindow owner;
  owner.show();
  TDialogProjectQuestions questions(&owner);
  EXPECT_FALSE(questions.AddingCancelled());  // no adding under way
  questions.ShowAddingFolder("Adding Files from Folder \"/home/user/Pictures\"...");
  TAddFilesProgForm* form = questions.AddingWindow();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isEnabled());
  EXPECT_TRUE(form->btnCancel->isEnabled());
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Adding"));
  EXPECT_EQ(form->lblText->text(), QStringLiteral("Adding Files from Folder \"/home/user/Pictures\"..."));
  // A question on the way (an overwrite dialog owned by the program's window) can be answered.
  orv::dialogs::TDialogService::Instance().SetScripted(false);
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEnabled());
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(questions.AskYesNo("Replace?", "Confirm File Overwrite"));
  EXPECT_FALSE(questions.AddingCancelled());
  form->btnCancel->click();
  EXPECT_TRUE(questions.AddingCancelled());
  // The adding ends with its reports: the window goes, the others come back.
  questions.ShowReports();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(owner.isEnabled());
  // The next adding starts with the flag cleared.
  questions.ShowAddingFolder("Adding Files from Folder \"/tmp\"...");
  EXPECT_FALSE(questions.AddingCancelled());
  questions.ShowReports();
}
