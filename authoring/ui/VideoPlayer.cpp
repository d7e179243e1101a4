/*
 * Plays one file at a time with Qt Multimedia behind the TVideoPlayer interface. The constructor
 * makes a video window, a media player as its child and, where there is a sound output, an audio
 * output below that. The player's signals go on to OnError and OnFinished with the path PlayFile
 * stored. A parent widget may delete the window first, so the playing methods test the guarded
 * pointer before they touch the player.
 */
#include "authoring/ui/VideoPlayer.h"

#include "authoring/core/MainFormServices.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoWidget>

#include <atomic>
#include <cstdio>

namespace orv::authoring::ui {

TVideoPlayer::~TVideoPlayer() = default;

void TellPlayerNotice(TMainFormServices& main, const QString& text) {
  main.StatusText(text);
  std::fprintf(stderr, "reelmark: %s\n", qPrintable(text));
}

const char* const kNoSoundNotice = "This computer has no sound output: videos are played without sound.";

namespace {
// Shared by all players of the process; the atomic exchange in PlayFile lets exactly one call tell
// the notice.
std::atomic<bool> gNoSoundTold{false};
}  // namespace

void UseFfmpegMediaBackend() {
  // A value set from outside wins; an empty one counts as not set.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

struct TMultimediaPlayer::TImpl {
  QPointer<QVideoWidget> Window;  // its parent may delete it first
  // Player and Audio are plain pointers to objects that die with Window, so they may be used only
  // while Window is not null.
  QMediaPlayer* Player = nullptr;
  QAudioOutput* Audio = nullptr;
  QString Path;
};

TMultimediaPlayer::TMultimediaPlayer(QWidget* parent) : FImpl(new TImpl) {
  UseFfmpegMediaBackend();
  FImpl->Window = new QVideoWidget(parent);
  FImpl->Window->setObjectName(QStringLiteral("DSVideoWindow"));
  FImpl->Player = new QMediaPlayer(FImpl->Window);
  // Without a sound output the player gets none: the picture plays alone.
  if (!QMediaDevices::defaultAudioOutput().isNull()) {
    FImpl->Audio = new QAudioOutput(FImpl->Player);
    FImpl->Player->setAudioOutput(FImpl->Audio);
  }
  FImpl->Player->setVideoOutput(FImpl->Window);
  // The window is the context object, so the connection ends with it. OnError is looked up when
  // the signal comes and can be set after construction.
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
  // A window without a parent is deleted here and takes the player and the audio output with it.
  if (FImpl->Window && !FImpl->Window->parent()) delete FImpl->Window.data();
  delete FImpl;
}

QWidget* TMultimediaPlayer::VideoWindow() { return FImpl->Window; }

bool TMultimediaPlayer::HasSound() const { return FImpl->Audio != nullptr; }

void TMultimediaPlayer::PlayFile(const QString& path) {
  if (!FImpl->Window) return;
  // Stopped before Path is replaced, so whatever the stop reports still names the old file.
  FImpl->Player->stop();
  FImpl->Path = path;
  if (!FImpl->Audio && !gNoSoundTold.exchange(true)) {
    const QString text = QString::fromUtf8(kNoSoundNotice);
    if (OnNotice)
      OnNotice(text);
    else
      std::fprintf(stderr, "reelmark: %s\n", qPrintable(text));
  }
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
