// The player of the video page: a file rendered into a window with play, pause and stop. The
// window uses Qt Multimedia (QMediaPlayer into a QVideoWidget on the FFmpeg back end); tests put
// a stand-in behind the same interface.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class TMainFormServices;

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
  // Told a note for the user that does not stop the playing (such as a machine without a sound
  // output); without a handler it goes to standard error.
  std::function<void(const QString& text)> OnNotice;
};

// Chooses the FFmpeg back end of Qt Multimedia unless QT_MEDIA_BACKEND names one; to be called
// before the first player is made.
void UseFfmpegMediaBackend();

// A player's note as the windows tell it: in the main window's status bar and on standard error.
void TellPlayerNotice(TMainFormServices& main, const QString& text);

// The text told once per process when files are played without sound.
extern const char* const kNoSoundNotice;

// A player of Qt Multimedia. The sound goes to the default output when the machine has one; a
// machine without (no sound server, no device) plays the picture alone, and the first file played
// tells OnNotice so once in the process (an audio output without a device ends the process in the
// sound back end).
class TMultimediaPlayer : public TVideoPlayer {
 public:
  explicit TMultimediaPlayer(QWidget* parent = nullptr);
  ~TMultimediaPlayer() override;
  QWidget* VideoWindow() override;
  void PlayFile(const QString& path) override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  // Whether the sound of the files is played (false on a machine without a sound output).
  bool HasSound() const;

 private:
  struct TImpl;
  TImpl* FImpl;
};

}  // namespace orv::authoring::ui
