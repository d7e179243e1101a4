// Check project of the main window with the dialogs answered as a user would: the findings in the
// verification log window, the success box only after a good Write, nothing for a photo album.
#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>

#include "authoring/ui/ProjectCheckAction.h"
#include "authoring/ui/ProjectWindow.h"
#include "base/ui/VerifyLogForm.h"
#include "platform/win/DialogService.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

// Runs RunCheckProject on a project held in memory and watches the two places a result can appear:
// the log form that opens for findings, and the list of requests kept by the scripted dialog
// service. That service is one instance shared by the whole process, so SetUp resets it and
// empties its list, and TearDown switches scripting off again. Each test gets a new folder and a
// new project.
class CheckProjectAction : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("checkui"));
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.ClearRequests();
    W.Project = std::make_unique<TVideoCD>();
    W.Project->ProjectName = QStringLiteral("Trip");
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  // Only the source is written to disk. The converted path is merely recorded, so the item claims
  // a result that does not exist.
  void AddConverted(const QString& source, const QString& converted) {
    auto v = std::make_unique<TVideoObject>();
    v->VideoRealFileName = QDir(Dir).filePath(source);
    orv::test::WriteFileBytes(v->VideoRealFileName.toStdString(), "x");
    v->VideoFileProcessed = true;
    v->ProcessedRealFileName = QDir(Dir).filePath(converted);
    v->ProcessedFilename = converted;
    W.Project->Videos.push_back(std::move(v));
  }
  QString Dir;
  TDialogMainForm W;
};

TEST_F(CheckProjectAction, FindingsGoToTheLogWindow) {
  AddConverted(QStringLiteral("done.avi"), QStringLiteral("done.mpg"));  // the converted file is gone
  QString title, text;
  bool shown = false;
  // The handler has to be in place before the check runs. It copies title and text while the form
  // is open, then accepts it so that the check can return.
  orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
    shown = true;
    title = f->windowTitle();
    text = f->memLogText->toPlainText();
    f->accept();
  });
  RunCheckProject(W, nullptr);
  ASSERT_TRUE(shown);
  EXPECT_EQ(title, QStringLiteral("Error while checking project"));
  EXPECT_EQ(text, QStringLiteral("\nChecking project : Trip\n\n\nThe following file is not existing : done.mpg"));
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
}

TEST_F(CheckProjectAction, CleanProjectSaysSoOnlyAfterAGoodWrite) {
  for (const bool written : {true, false}) {
    // Without this the box from the first round would still be found in the second, where none may
    // appear.
    TDialogService::Instance().ClearRequests();
    W.WriteCompleted = written;
    RunCheckProject(W, nullptr);
    EXPECT_EQ(orv::test::DialogSaid(QStringLiteral("The project was checked succsessfully")), written);
  }
  // A photo album has no check, whatever it holds.
  W.Project->WorkMode = wmPhotoAlbum;
  // This same item gives a finding in the test above, where the project is not an album.
  AddConverted(QStringLiteral("done.avi"), QStringLiteral("done.mpg"));
  TDialogService::Instance().ClearRequests();
  RunCheckProject(W, nullptr);
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
}

}  // namespace
