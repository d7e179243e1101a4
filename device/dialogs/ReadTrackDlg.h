// The save dialog used when one track is read from a disc into a file: a file dialog with a
// panel for the range to read (begin, length, end: minutes:seconds.frames for audio tracks,
// sectors for data tracks), the read speed and secure audio reading.
#pragma once

#include <QFileDialog>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TReadTrackDlg : public QWidget {
  Q_OBJECT
 public:
  explicit TReadTrackDlg(QWidget* parent = nullptr);

  // Positions count in sectors from the track's first sector; the range stays inside the track
  // once its length is known (SetTrackLength).
  std::int32_t Start = 0, Length = 0, TrackStart = 0, TrackLength = 0, EndPosition = 0;
  int ReadSpeed = -1;
  bool Updating = false;
  bool TimeMode = false;
  int Beeps = 0;   // keys refused

  QLineEdit *PositionEdit, *LengthEdit, *edEndPosition;
  QLabel* lblSpeed;
  QComboBox* ReadSpeedComboBox;
  QPushButton *btnTrackInfo, *btnSettings;
  QCheckBox* cbSecureRead;

  void SetStartPosition(std::int32_t n);
  void SetLength(std::int32_t n);
  void SetEndPosition(std::int32_t n);
  void SetTrackLength(std::int32_t n);
  void SetTrackStart(std::int32_t n);
  // Time mode: the edit mask and "mm:ss.ff" texts; sector mode: plain numbers.
  void SetTimeMode(bool timeMode);
  void UpdateView() {}
  // The text a position shows in the current mode, and the value a text stands for.
  QString PositionText(std::int32_t n) const;
  std::int32_t ParsePosition(const QString& text) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show(QLineEdit* edit, std::int32_t n);
  void PositionEditChange(QLineEdit* edit);
  std::int32_t Clamp(std::int32_t n, std::int32_t low, std::int32_t high) const;
};

class TReadTrackDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit TReadTrackDialog(QWidget* parent = nullptr);
  TReadTrackDlg* Panel;
  std::int32_t Start = 0, Length = 0;
  int ReadSpeed = -1;
  bool AllowMP3 = false;
  // Shows the dialog; true when a file was chosen (Start, Length, ReadSpeed then hold the panel's).
  bool Execute();
  // The file type changed (1-based filter index): in time mode the file name gets ".wav" for the
  // first type and ".mp3" for the second when MP3 is allowed.
  void TypeChange(int filterIndex);

 protected:
  void done(int result) override;
};
