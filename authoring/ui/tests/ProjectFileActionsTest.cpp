// New, Open, Save, Save As and Close of reelmark's main window with the dialogs answered as a
// user would (scripted dialog service): which answers cancel an action, that the open project
// survives a file that cannot be read, that the modified mark outlives a failed write, that
// names stay as typed, and the recent-project list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "authoring/ui/ProjectFileActions.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;
using orv::dialogs::TRequestKind;

namespace {

class TTestWindow : public TDialogMainForm {
 public:
  QString Caption;
  int StartPageShown = 0;
  void SetCaption(const QString& c) override { Caption = c; }
  void ShowStartPage() override { ++StartPageShown; }
};

class ProjectFileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("files"));
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.ClearRequests();
    W.Settings.TempFolder = Dir;
    W.Settings.ProjectFolder = Dir;
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  QString File(const QString& name) const { return QDir(Dir).filePath(name); }
  int Asked(TRequestKind kind) const {
    int n = 0;
    for (const auto& r : TDialogService::Instance().Requests()) n += r.Kind == kind;
    return n;
  }
  QString Dir;
  TTestWindow W;
  TProjectFileActions A{W};
};

// How New, Open and Close deal with an open project that has no file yet.
TEST_F(ProjectFileActions, ASaveCancelledWhileReleasingTheProjectCancelsTheAction) {
  enum Act { New, Open, Close };
  struct Case {
    Act act;
    int answer;         // to the save question (Open asks none)
    bool chooseFile;    // the save dialog is answered with a file
    bool proceeds;      // the action goes on (the old project is gone)
    bool written;       // the old project's file exists afterwards
  };
  const Case cases[] = {
      {New, idYes, false, false, false}, {New, idNo, false, true, false},  {New, idYes, true, true, true},
      {Close, idYes, false, false, false}, {Close, idNo, false, true, false}, {Close, idYes, true, true, true},
      {Open, 0, false, false, false},      {Open, 0, true, true, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    W.Project.reset();
    ASSERT_TRUE(A.NewProject(wmVideoCD2));
    W.Project->ProjectName = QStringLiteral("Old%1").arg(i);
    W.Modified = true;
    TVideoCD* old = W.Project.get();
    const QString target = File(QStringLiteral("old%1.vcp").arg(i));
    // The project opened by Open exists already.
    const QString other = File(QStringLiteral("other%1.vcp").arg(i));
    {
      TTestWindow helper;
      TProjectFileActions h(helper);
      h.NewProject(wmSuperVCD);
      helper.Project->ProjectName = QStringLiteral("Other");
      ASSERT_TRUE(SaveVideoProject(helper, *helper.Project, other, true));
    }
    auto& d = TDialogService::Instance();
    if (c.act != Open) d.QueueAnswer(c.answer);
    // Only the dialogs the action will show are answered.
    if (c.answer != idNo) d.QueueFileAnswer(c.chooseFile ? QStringList{target} : QStringList{});
    if (c.act == Open && c.chooseFile) d.QueueFileAnswer({other});
    bool ran = false;
    switch (c.act) {
      case New: ran = A.NewProject(wmVideoCD1); break;
      case Open: ran = A.Open(); break;
      case Close: ran = A.Close(); break;
    }
    EXPECT_EQ(ran, c.proceeds);
    EXPECT_EQ(QFile::exists(target), c.written);
    if (!c.proceeds) {
      EXPECT_EQ(W.Project.get(), old);
      EXPECT_TRUE(W.Modified);
    } else if (c.act == Close) {
      EXPECT_FALSE(W.Project);
      EXPECT_EQ(W.Caption, QStringLiteral("Reelmark"));
    } else {
      ASSERT_TRUE(W.Project);
      EXPECT_EQ(W.Project->ProjectName, c.act == Open ? QStringLiteral("Other") : QStringLiteral("New VideoCD 1.0"));
      EXPECT_FALSE(W.Modified);
    }
    d.ClearRequests();
    ++i;
  }
}

TEST_F(ProjectFileActions, AFileThatIsNoProjectIsNamedAndTheOpenProjectStays) {
  ASSERT_TRUE(A.NewProject(wmVideoCD2));
  W.Project->ProjectName = QStringLiteral("Kept");
  TVideoCD* open = W.Project.get();
  const QString bad = File(QStringLiteral("damaged.vcp"));
  orv::test::WriteFileBytes(bad.toStdString(), std::string("\x00\x01garbage\xff\xfe", 11));
  TDialogService::Instance().ClearRequests();
  EXPECT_FALSE(A.OpenFile(bad));
  EXPECT_EQ(W.Project.get(), open);
  EXPECT_EQ(W.Caption, QStringLiteral("Reelmark - Kept"));
  const auto requests = TDialogService::Instance().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.back().Text.contains(bad)) << requests.back().Text.toStdString();
}

TEST_F(ProjectFileActions, ANameStaysAsTypedAndTheMarkOutlivesAFailedWrite) {
  ASSERT_TRUE(A.NewProject(wmVideoCD2));
  const QString name = QStringLiteral("Urlaub in Köln – 東京 Ωmega");
  W.Project->ProjectName = name;
  W.Modified = true;
  // A folder that does not exist: nothing is written, the mark stays and the user is told.
  TDialogService::Instance().QueueFileAnswer({File(QStringLiteral("missing/dir/p.vcp"))});
  EXPECT_FALSE(A.Save());
  EXPECT_TRUE(W.Modified);
  EXPECT_EQ(Asked(TRequestKind::MessageBox), 1);

  const QString path = File(QStringLiteral("named.vcp"));
  TDialogService::Instance().QueueFileAnswer({path});
  ASSERT_TRUE(A.Save());
  EXPECT_FALSE(W.Modified);
  W.Project.reset();
  ASSERT_TRUE(A.OpenFile(path));
  EXPECT_EQ(W.Project->ProjectName, name);
  EXPECT_EQ(W.Caption, QStringLiteral("Reelmark - ") + name);
}

TEST_F(ProjectFileActions, TheRecentListHoldsSavedProjectsWhoseFilesExist) {
  QStringList paths;
  for (int i = 0; i < 3; ++i) {
    W.Project.reset();
    ASSERT_TRUE(A.NewProject(i == 2 ? wmSuperVCD : wmVideoCD1));
    W.Project->ProjectName = QStringLiteral("P%1").arg(i);
    paths << File(QStringLiteral("p%1.vcp").arg(i));
    TDialogService::Instance().QueueFileAnswer({paths.back()});
    ASSERT_TRUE(A.SaveAs());
  }
  auto recent = A.RecentProjects();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[2].ProjectName, QStringLiteral("P2"));
  EXPECT_EQ(recent[2].WorkMode, wmSuperVCD);
  QFile::remove(paths[0]);
  A.RemoveRecent(paths[1]);
  recent = A.RecentProjects();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].FileName, paths[2]);
  // Reopening from the list: the project of the entry is the open one.
  W.Project.reset();
  ASSERT_TRUE(A.OpenFile(recent[0].FileName));
  EXPECT_EQ(W.Project->WorkMode, wmSuperVCD);
}

}  // namespace
