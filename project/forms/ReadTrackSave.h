// Where the tracks of a reading go: the read-track save dialog for one track (file name, range,
// MP3 by extension), or "Browse for Folder" with the image type for several.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QTreeView;
class QFileSystemModel;
class TReadTrackList;
class TDeviceCDTrack;

// "Browse for Folder": a folder tree and the type of the files the tracks become.
class TSelectAudioFolderForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectAudioFolderForm(QWidget* parent = nullptr);
  QTreeView* stvAudioFolder;
  QComboBox* cbImageType;
  QString Folder() const;  // empty without a selection
  // The number of the selected type (the caller's item data), -1 when none is selected.
  int SelectedType() const;
  void SetFolder(const QString& folder);

 private:
  QFileSystemModel* FModel;
};

// The two buttons of the save dialog's panel ("Track Info", "Settings"); may be empty.
struct TReadTrackButtons {
  std::function<void()> OnTrackInfo, OnSettings;
};

// ShowSaveDialog of the reading list: true when confirmed. For the last track of the list, or
// the only one, the save dialog sets its file name, range and ToMP3 (".mp3"); otherwise the
// folder form sets ToMP3 and the names of the audio tracks, and the destination folder of Track
// and the tracks after it.
bool ShowReadTrackSaveDialog(TReadTrackList& list, TDeviceCDTrack& track, const TReadTrackButtons& buttons = {},
                             QWidget* parent = nullptr);
