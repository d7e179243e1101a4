// The main window's Check project, Properties, Preview project and Capture video actions as a
// user starts them on an opened project: the check's window names a file deleted after opening,
// the properties dialog opens, the preview plays the project's video and unlocks the window, and
// capture says when there is no device.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include "authoring/core/tests/MpegFixture.h"
#include "authoring/ui/MainForm.h"
#include "authoring/ui/PreviewProject.h"
#include "authoring/ui/PropertyDialogs.h"
#include "base/ui/VerifyLogForm.h"
#include "platform/win/DialogService.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

class TStandIn : public orv::authoring::ui::TVideoPlayer {
 public:
  explicit TStandIn(QStringList& played) : FPlayed(played) {}
  QWidget* VideoWindow() override { return FWindow; }
  void PlayFile(const QString& path) override {
    FPlayed << QFileInfo(path).fileName();
    QTimer::singleShot(0, FWindow, [this, path] {
      if (OnFinished) OnFinished(path);
    });
  }
  void Play() override {}
  void Pause() override {}
  void Stop() override {}

 private:
  QStringList& FPlayed;
  QWidget* FWindow = new QWidget;  // owned by the window it is placed in
};

class MainFormActions : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = QString::fromStdString(orv::test::MakeTempDir("mainactions"));
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.ClearRequests();
  }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
  QString Dir;
  QStringList Played;
};

TEST_F(MainFormActions, CheckPropertiesPreviewAndCaptureFromTheWindow) {
  TMainFormEnvironment env = TMainFormEnvironment::System({});
  env.MakePlayer = [this] { return std::make_unique<TStandIn>(Played); };
  TMainForm form(env);
  form.Settings.TempFolder = Dir;
  form.show();

  // A saved project with one MPEG video, opened as the program opens one.
  const QString mpeg = QDir(Dir).filePath(QStringLiteral("beach.mpg"));
  orv::test::WriteFileBytes(mpeg.toStdString(), orv::test::MakeMpeg({.Packs = 8}));
  TConsoleMainForm console;
  console.Project = std::make_unique<TVideoCD>();
  NewVideoProject(*console.Project, console.Settings);
  console.Project->ProjectName = QStringLiteral("Trip");
  ASSERT_TRUE(AddVideoFile(console, *console.Project, mpeg));
  const QString vcp = QDir(Dir).filePath(QStringLiteral("Trip.vcp"));
  ASSERT_TRUE(SaveVideoProject(console, *console.Project, vcp, true));
  ASSERT_TRUE(form.FileActions().OpenFile(vcp));
  ASSERT_EQ(form.Project->Videos.size(), 1u);

  // Preview: the one video plays, the window is unlocked afterwards.
  QAction* preview = form.Action(TMainAction::PreviewProject, asToolBar);
  ASSERT_TRUE(preview->isEnabled());
  Played.clear();
  preview->trigger();
  EXPECT_EQ(Played, QStringList{QStringLiteral("beach.mpg")});
  EXPECT_TRUE(form.isEnabled());
  EXPECT_TRUE(form.Action(TMainAction::CheckProject, asMenu)->isEnabled());

  // Properties of the project.
  bool propertiesShown = false;
  orv::test::OnDialog<orv::authoring::ui::TProjectProp>([&](orv::authoring::ui::TProjectProp* d) {
    propertiesShown = d->windowTitle() == QStringLiteral("Properties of Trip");
    d->reject();
  });
  form.Action(TMainAction::Properties, asMenu)->trigger();
  EXPECT_TRUE(propertiesShown);

  // The video deleted after opening: the check names it.
  ASSERT_TRUE(QFile::remove(mpeg));
  QString text;
  orv::test::OnDialog<TVerifyLogForm>([&](TVerifyLogForm* f) {
    text = f->memLogText->toPlainText();
    f->accept();
  });
  form.Action(TMainAction::CheckProject, asMenu)->trigger();
  EXPECT_TRUE(text.contains(QStringLiteral("The following file is not existing : beach.mpg"))) << text.toStdString();

  // Capture without a device (this machine has none unless a camera or a test source is there).
  if (QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty() &&
      qEnvironmentVariableIsEmpty("ORV_CAPTURE_TEST_SOURCE")) {
    QAction* capture = form.Action(TMainAction::CaptureVideo, asMenu);
    ASSERT_TRUE(capture->isEnabled());
    capture->trigger();
    EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("There is no capture device installed")));
  }
  form.Project.reset();
}

}  // namespace
