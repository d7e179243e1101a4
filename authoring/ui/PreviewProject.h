// Preview project: every video of the open video project played in turn in the preview window
// (TPreviewForm), until the last one ends or the user closes the window or presses Cancel. The
// main window stays locked meanwhile and is unlocked in every case.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "authoring/ui/VideoPlayer.h"

class QPushButton;
class TMainFormServices;

namespace orv::authoring::ui {

// The preview's picture scale on a screen `screenHeight` pixels high: the number of 288-line
// pictures that fit, halved when even (up to 10), at least 1.
int PreviewScale(int screenHeight);
// The window's size: the scaled 352 by 288 picture above the Cancel strip.
QSize PreviewWindowSize(int screenHeight, int stripHeight);

class TPreviewForm : public QWidget {
  Q_OBJECT
 public:
  TPreviewForm(std::unique_ptr<TVideoPlayer> player, QWidget* parent = nullptr);
  ~TPreviewForm() override;
  TVideoPlayer& Player() { return *FPlayer; }
  // Set by Cancel and by closing the window; cleared when a preview starts.
  bool PreviewCancelled = false;
  QPushButton* btnCancel = nullptr;
  QWidget* BottomStrip = nullptr;

 signals:
  void Cancelled();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Sizes the window for its screen and centres it there.
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<TVideoPlayer> FPlayer;
};

struct TPreviewHooks {
  std::function<void()> Lock;    // the main window's LockForWork
  std::function<void()> Unlock;  // and UnlockAfterWork
  // The player of the preview window (default: Qt Multimedia's).
  std::function<std::unique_ptr<TVideoPlayer>()> MakePlayer;
};

// Runs the preview (main thread); returns when it has ended. The files that could not be played
// are told at the end. `owner` keeps the one preview window as its child.
void RunPreviewProject(TMainFormServices& main, QWidget* owner, const TPreviewHooks& hooks);

}  // namespace orv::authoring::ui
