// A player for the window tests: it plays nothing, notes the name of each file it is given and
// ends the file at once, so a preview or a played list runs through without a sound output.
#pragma once

#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "authoring/ui/VideoPlayer.h"

namespace orv::authoring::ui::test {

class TQuietPlayer : public TVideoPlayer {
 public:
  explicit TQuietPlayer(QStringList& played) : FPlayed(played) {}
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
  QWidget* FWindow = new QWidget;  // owned by the window or page it is placed in
};

}  // namespace orv::authoring::ui::test
