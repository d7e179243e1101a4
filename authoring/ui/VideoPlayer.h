// The player of the video page: a file rendered into a window with play, pause and stop. The
// window uses Qt Multimedia (QMediaPlayer into a QVideoWidget on the FFmpeg back end); tests put
// a stand-in behind the same interface.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace orv::authoring::ui {

class TVideoPlayer {
 public:
  virtual ~TVideoPlayer();
  // The window the picture is shown in.
  virtual QWidget* VideoWindow() = 0;
  // Stops what plays and starts the file.
  virtual void PlayFile(const QString& path) = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  // Told when a file cannot be played (its path and the player's reason).
  std::function<void(const QString& path, const QString& reason)> OnError;
  // Told when a file has played to its end.
  std::function<void(const QString& path)> OnFinished;
};

// Chooses the FFmpeg back end of Qt Multimedia unless QT_MEDIA_BACKEND names one; to be called
// before the first player is made.
void UseFfmpegMediaBackend();

class TMultimediaPlayer : public TVideoPlayer {
 public:
  explicit TMultimediaPlayer(QWidget* parent = nullptr);
  ~TMultimediaPlayer() override;
  QWidget* VideoWindow() override;
  void PlayFile(const QString& path) override;
  void Play() override;
  void Pause() override;
  void Stop() override;

 private:
  struct TImpl;
  TImpl* FImpl;
};

}  // namespace orv::authoring::ui
