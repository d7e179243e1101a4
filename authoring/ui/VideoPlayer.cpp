#include "authoring/ui/VideoPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoWidget>

namespace orv::authoring::ui {

TVideoPlayer::~TVideoPlayer() = default;

void UseFfmpegMediaBackend() {
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

struct TMultimediaPlayer::TImpl {
  QPointer<QVideoWidget> Window;  // its parent may delete it first
  QMediaPlayer* Player = nullptr;
  QAudioOutput* Audio = nullptr;
  QString Path;
};

TMultimediaPlayer::TMultimediaPlayer(QWidget* parent) : FImpl(new TImpl) {
  UseFfmpegMediaBackend();
  FImpl->Window = new QVideoWidget(parent);
  FImpl->Window->setObjectName(QStringLiteral("DSVideoWindow"));
  FImpl->Player = new QMediaPlayer(FImpl->Window);
  FImpl->Audio = new QAudioOutput(FImpl->Player);
  FImpl->Player->setAudioOutput(FImpl->Audio);
  FImpl->Player->setVideoOutput(FImpl->Window);
  QObject::connect(FImpl->Player, &QMediaPlayer::errorOccurred, FImpl->Window,
                   [this](QMediaPlayer::Error, const QString& reason) {
                     if (OnError) OnError(FImpl->Path, reason);
                   });
  QObject::connect(FImpl->Player, &QMediaPlayer::mediaStatusChanged, FImpl->Window, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia && OnFinished) OnFinished(FImpl->Path);
  });
}

// The window (and the player with it) belongs to its parent widget when it has one.
TMultimediaPlayer::~TMultimediaPlayer() {
  if (FImpl->Window && !FImpl->Window->parent()) delete FImpl->Window.data();
  delete FImpl;
}

QWidget* TMultimediaPlayer::VideoWindow() { return FImpl->Window; }

void TMultimediaPlayer::PlayFile(const QString& path) {
  if (!FImpl->Window) return;
  FImpl->Player->stop();
  FImpl->Path = path;
  FImpl->Player->setSource(QUrl::fromLocalFile(path));
  FImpl->Player->play();
}

void TMultimediaPlayer::Play() {
  if (FImpl->Window) FImpl->Player->play();
}
void TMultimediaPlayer::Pause() {
  if (FImpl->Window) FImpl->Player->pause();
}
void TMultimediaPlayer::Stop() {
  if (FImpl->Window) FImpl->Player->stop();
}

}  // namespace orv::authoring::ui
