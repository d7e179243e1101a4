// Preview project with a stand-in player: every clip in project order (the converted file where
// there is one), closing the window in the second of three clips, a clip that cannot be played,
// and the main window unlocked in every case.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "authoring/core/MainFormServices.h"
#include "authoring/ui/PreviewProject.h"

namespace {

using namespace orv::authoring::ui;

// Plays a clip by finishing it at once, except the clips the test holds or breaks.
class TStandIn : public TVideoPlayer {
 public:
  QStringList& Played;
  QString Hold, Broken;
  std::function<void()> WhileHeld;
  explicit TStandIn(QStringList& played) : Played(played) {}
  QWidget* VideoWindow() override { return &FWindow; }
  void PlayFile(const QString& path) override {
    Played << path;
    QTimer::singleShot(0, &FWindow, [this, path] {
      if (path == Hold) {
        if (WhileHeld) WhileHeld();
      } else if (path == Broken) {
        if (OnError) OnError(path, QStringLiteral("no decoder"));
      } else if (OnFinished) {
        OnFinished(path);
      }
    });
  }
  void Play() override {}
  void Pause() override {}
  void Stop() override {}

 private:
  QWidget FWindow;
};

class TMain : public TMainFormServices {
 public:
  QStringList Messages;
  int MessageBox(const QString& text, const QString&, int) override {
    Messages << text;
    return idOK;
  }
};

class PreviewProject : public ::testing::Test {
 protected:
  void SetUp() override {
    M.Project = std::make_unique<TVideoCD>();
    M.Project->ProjectName = QStringLiteral("Trip");
    for (const char* name : {"a.mpg", "b.avi", "c.mpg"}) {
      auto v = std::make_unique<TVideoObject>();
      v->VideoRealFileName = QString::fromLatin1(name);
      if (v->VideoRealFileName == QLatin1String("b.avi")) {
        v->VideoFileProcessed = true;
        v->ProcessedRealFileName = QStringLiteral("b.mpg");
      }
      M.Project->Videos.push_back(std::move(v));
    }
    Hooks.Lock = [this] {
      ++Locked;
      Owner.setEnabled(false);
    };
    Hooks.Unlock = [this] {
      ++Unlocked;
      Owner.setEnabled(true);
    };
    Hooks.MakePlayer = [this] {
      auto p = std::make_unique<TStandIn>(Played);
      Player = p.get();
      return p;
    };
  }
  TPreviewForm* Form() { return qobject_cast<TPreviewForm*>(Owner.property("orvPreviewForm").value<QObject*>()); }

  TMain M;
  QWidget Owner;
  TPreviewHooks Hooks;
  QStringList Played;
  TStandIn* Player = nullptr;
  int Locked = 0, Unlocked = 0;
};

TEST_F(PreviewProject, PlaysEveryClipInOrderAndUnlocks) {
  RunPreviewProject(M, &Owner, Hooks);
  EXPECT_EQ(Played, (QStringList{QStringLiteral("a.mpg"), QStringLiteral("b.mpg"), QStringLiteral("c.mpg")}));
  EXPECT_EQ(Locked, 1);
  EXPECT_EQ(Unlocked, 1);
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Form()->windowTitle(), QStringLiteral("Preview Trip"));
  EXPECT_FALSE(Form()->isVisible());
  EXPECT_TRUE(M.Messages.isEmpty());
}

TEST_F(PreviewProject, ClosingInTheSecondClipEndsAtOnceAndCancelStaysUsable) {
  RunPreviewProject(M, &Owner, Hooks);  // makes the window and its player
  Played.clear();
  Player->Hold = QStringLiteral("b.mpg");
  bool cancelUsable = false;
  Player->WhileHeld = [&] {
    cancelUsable = Form()->btnCancel->isEnabled();
    Form()->close();
  };
  RunPreviewProject(M, &Owner, Hooks);
  EXPECT_EQ(Played, (QStringList{QStringLiteral("a.mpg"), QStringLiteral("b.mpg")}));
  EXPECT_TRUE(cancelUsable);
  EXPECT_EQ(Unlocked, 2);
  EXPECT_TRUE(Owner.isEnabled());
  // Cancel works the same.
  Played.clear();
  Player->WhileHeld = [&] { Form()->btnCancel->click(); };
  RunPreviewProject(M, &Owner, Hooks);
  EXPECT_EQ(Played.size(), 2);
  EXPECT_EQ(Unlocked, 3);
}

TEST_F(PreviewProject, AClipThatCannotBePlayedIsToldAndTheRestPlays) {
  RunPreviewProject(M, &Owner, Hooks);
  Played.clear();
  Player->Broken = QStringLiteral("a.mpg");
  RunPreviewProject(M, &Owner, Hooks);
  EXPECT_EQ(Played.size(), 3);
  ASSERT_EQ(M.Messages.size(), 1);
  EXPECT_EQ(M.Messages[0], QStringLiteral("The following files could not be played:\na.mpg: no decoder"));
  // A photo album has no preview.
  M.Project->WorkMode = wmPhotoAlbum;
  Played.clear();
  RunPreviewProject(M, &Owner, Hooks);
  EXPECT_TRUE(Played.isEmpty());
}

// The window follows the screen's height: whole 288-line pictures, halved when even.
TEST(PreviewWindow, ItsSizeFollowsTheScreenHeight) {
  const struct {
    int height, scale;
  } cases[] = {{768, 1}, {1024, 3}, {1080, 3}, {1200, 2}, {1440, 5}, {2160, 7}, {3240, 11}, {3456, 12}, {200, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(PreviewScale(c.height), c.scale);
    EXPECT_EQ(PreviewWindowSize(c.height, 30), QSize(c.scale * 352, c.scale * 288 + 33));
  }
  // Shown, the window takes that size on its screen.
  QStringList played;
  TPreviewForm form(std::make_unique<TStandIn>(played));
  form.show();
  ASSERT_TRUE(form.screen());
  EXPECT_EQ(form.size(), PreviewWindowSize(form.screen()->geometry().height(), form.BottomStrip->sizeHint().height()));
}

}  // namespace
