// The list pane of an audio track: instead of a list, the explorer shows the program's simple
// wave player or its wave editor there while the track is selected. The audio tools unit makes
// them and installs its makers in AudioPaneServices(); while no maker is installed the pane
// stays empty and the track offers only the actions that need neither ("&Edit", "Extract" for
// an MP3 source, "Move Up", "Move Down").
#pragma once

#include <QWidget>

#include <functional>

class TObjectActionList;
class TTreeAudioTrack;

// The embedded player or editor. The explorer frees it with the pane's controls.
class TAudioPanePlayer : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Adds the player's own actions to the track's list: "&Waveplay" or "&Waveedit" with its
  // tool bar. Extract, when set (an MP3 source in the simple player), is the handler of the
  // player's "Extract" action.
  virtual void CreateActions(TObjectActionList* list, const std::function<void()>& extract) = 0;
  // The wave editor reads the track's file again (after a change of the track).
  virtual void Reload() {}
  // The simple player lets go of its file (before the file is converted).
  virtual void ReleaseFile() {}
  // Hides the pane and frees it once control is back in the event loop (it may be released
  // from one of its own handlers); a pane in the middle of long work frees itself when that
  // work has ended.
  virtual void Release() {
    hide();
    deleteLater();
  }
};

class TTreeData;
class TTreeVCD;

struct TAudioPaneServices {
  // The simple wave player for the track's wave or MP3 source, in Parent.
  std::function<TAudioPanePlayer*(TTreeAudioTrack* track, QWidget* parent)> CreatePlayer;
  // The wave editor for the track's wave source, in Parent (when the settings ask for it).
  std::function<TAudioPanePlayer*(TTreeAudioTrack* track, QWidget* parent)> CreateEditor;
  // The explorer shows its selection again (pane and actions) after the track changed; while
  // it is not set, the track rebuilds its own pane.
  std::function<void(TTreeData* selected)> RefreshSelection;
  // The audio arranger of a project whose tracks are all wave files, in Parent ("Track
  // Arranger" of the project); while it is not set, the action is shown disabled.
  std::function<TAudioPanePlayer*(TTreeVCD* project, QWidget* parent)> CreateArranger;
};
TAudioPaneServices& AudioPaneServices();
