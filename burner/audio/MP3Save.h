// TMP3SaveForm ("Compressing wavefile"): compresses a wave file of CD audio into an MP3 file
// (MPEG-1 Layer III, 44,100 Hz, joint stereo, 128 kbit/s, with the Info frame players use for
// the exact length). The encoder runs on a worker thread; the window shows its progress and
// its Cancel stops it. The MP3 file appears only when it is complete: a cancel or a failure
// leaves no file behind and never touches a file of that name that was there before.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TMP3SaveForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMP3SaveForm(QWidget* parent = nullptr);
  ~TMP3SaveForm() override;

  // Runs the compression (modal; the other windows are disabled meanwhile). True when the MP3
  // file was written; false when cancelled (Cancelled) or failed (Error).
  bool Compress(const QString& waveFile, const QString& mp3File);
  bool Cancelled() const { return FCancelled.load(); }
  QString Error() const { return FError; }
  QPushButton* CancelButton() const { return btnCancel; }

 protected:
  // Closing the window is a cancel: the worker stops at its next block, then the window closes.
  void reject() override;

 signals:
  // Emitted on the main thread while compressing (percent 0..100).
  void Progress(int percent);

 private:
  QProgressBar* pbCompress = nullptr;
  QLabel* lblProgress = nullptr;
  QPushButton* btnCancel = nullptr;
  std::atomic<bool> FCancelled{false};
  QString FError;
};

namespace orv::wavetools {
// Compresses a wave file of CD audio into MP3File; EAbort on a cancel; raises naming the file
// when the wave is no CD audio or a file cannot be read or written. Progress: percent, cancel.
void CompressWaveToMp3(const std::string& waveFile, const std::string& mp3File,
                       const std::function<void(int percent, bool& cancel)>& progress = {});
}  // namespace orv::wavetools

// Entry point: compresses with the window shown over Parent; false (said to the user) on failure.
bool CompressWaveFile(QWidget* parent, const QString& waveFile, const QString& mp3File);
