// The list pane and the actions of audio and image tracks: the embedded player or editor, the
// outside wave editor, the MP3 extraction and the move actions.
#include <QFrame>
#include <QLayout>
#include <QTreeWidget>

#include "base/appsettings/Settings.h"
#include "base/ui/OleDrop.h"
#include "platform/vcl/Exception.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "project/WaveConversion.h"
#include "project/views/ProjectViews.h"
#include "project/views/ViewSupport.h"

using namespace orv::views;

TAudioPaneServices& AudioPaneServices() {
  static TAudioPaneServices services;
  return services;
}

namespace {
TTreeAudioTrack* AudioTrackOf(TTreePersistentData* track) { return dynamic_cast<TTreeAudioTrack*>(track); }
}  // namespace

void TTrackView::FillList(std::int32_t previousStyleId) {
  TTreeAudioTrack* audio = AudioTrackOf(Track());
  // Other kinds (custom tracks) show their list as every object does.
  if (!audio) {
    TModelTreeData::FillList(previousStyleId);
    return;
  }
  if (!FListView) return;
  FreeListControls();
  RevokeControlDropTarget(FListView);
  FListView->hide();
  FPlayer = nullptr;
  // An image track's pane stays empty, and so does an audio track's while its source is being
  // converted or cannot be read.
  if (FConverting || audio->FTrackType == ttImage || audio->FUnavailable) return;
  QWidget* panel = FListView->parentWidget();
  if (!panel) return;
  const TAudioPaneServices& services = AudioPaneServices();
  TAudioPanePlayer* player = nullptr;
  std::uint8_t kind = 0;
  try {
    if (!audio->FIsMP3 && services.CreateEditor && WizardSettings().property("WaveEditEnh").toBool()) {
      kind = 1;
      player = services.CreateEditor(audio, panel);
    } else if (services.CreatePlayer) {
      player = services.CreatePlayer(audio, panel);
    }
  } catch (const std::exception&) {
    // A player or editor that cannot be made leaves the pane empty; the track's actions stay.
    player = nullptr;
  }
  if (!player) return;
  EmbedPane(player);
  FPlayer = player;
  FPlayerKind = kind;
}

void TModelTreeData::EmbedPane(TAudioPanePlayer* pane) {
  QWidget* panel = pane->parentWidget();
  // The pane fills the list's panel, which loses its border meanwhile.
  if (auto* frame = qobject_cast<QFrame*>(panel)) frame->setFrameStyle(QFrame::NoFrame);
  if (panel && panel->layout())
    panel->layout()->addWidget(pane);
  else if (panel)
    pane->setGeometry(panel->contentsRect());
  pane->show();
  AddListControl(pane);
}

void TModelTreeData::ReleasePane(QPointer<TAudioPanePlayer>& pane) {
  // The pane goes when control is back in the event loop: it may be cleared from one of its
  // own handlers (the extraction, a split save, a merge), which must not free the object it
  // runs in.
  if (TAudioPanePlayer* player = pane.data()) {
    if (FListControls) std::erase(*FListControls, QPointer<QWidget>(player));
    player->Release();
  }
  pane = nullptr;
}

TTrackView::~TTrackView() {
  // The track may go while its editor saves (a split replaces it): the base would free the
  // editor at once.
  ReleasePane(FPlayer);
}

void TTrackView::ClearList() {
  ReleasePane(FPlayer);
  TModelTreeData::ClearList();
}

void TTrackView::RefreshList() {
  if (!AudioTrackOf(Track())) {
    TModelTreeData::RefreshList();
    return;
  }
  if (FPlayer && FPlayerKind == 1) FPlayer->Reload();
}

void TTrackView::CreateActions(TObjectActionList* list) {
  TTreePersistentData* track = Track();
  TTreeAudioTrack* audio = AudioTrackOf(track);
  if (!audio) {
    AddMoveActions(list, track);
    return;
  }
  if (FConverting) return;
  Action(list, "&Edit", "Open audio track in wave editor", oaMenuItem, -1, [this] { EditTrack(); });
  // An image track's pane is empty: it offers nothing more.
  if (audio->FTrackType == ttImage) return;
  std::function<void()> extract;
  if (audio->FIsMP3 && !audio->FUnavailable) extract = [this] { ExtractToWave(); };
  if (FPlayer) {
    FPlayer->CreateActions(list, FPlayerKind == 0 ? extract : std::function<void()>());
  } else if (extract) {
    // Without a player the extraction is still offered.
    Action(list, "Extract", "Convert to uncompressed wave file", oaToolButton | oaMenuItem, 18, extract);
  }
  AddMoveActions(list, track);
}

void TTrackView::EditTrack() {
  TTreeAudioTrack* audio = AudioTrackOf(Track());
  if (!audio) return;
  if (!WizardSettings().EditWaveFile(Q(audio->FFileName)))
    ShowModelError(audio->FProject, Exception("The wave editor could not be started for \"" + audio->FFileName +
                                              "\". Choose the wave editor in the program's settings."));
}

void TTrackView::ExtractToWave() {
  TTreeAudioTrack* audio = AudioTrackOf(Track());
  if (!audio || !audio->FIsMP3 || FConverting) return;
  TTreeVCD* project = audio->FProject;
  {
    FConverting = true;
    struct TReset {
      bool& converting;
      ~TReset() { converting = false; }
    } reset{FConverting};
    if (FPlayer && FPlayerKind == 0) FPlayer->ReleaseFile();
    try {
      CheckProjectNotWriting(project);
      const std::string target = orv::project::ExtractMp3ToWave(audio->FFileName);
      // The track plays the wave file from now on; the title the user gave it stays.
      const std::string title = audio->FTitle;
      audio->SetSourceFile(target);
      audio->FTitle = title;
      audio->UpdateCaption();
    } catch (const EAbort&) {
      return;
    } catch (const std::exception& e) {
      ShowModelError(project, e);
      return;
    }
  }
  ProjectChanged(project);
  if (AudioPaneServices().RefreshSelection) {
    AudioPaneServices().RefreshSelection(this);
  } else if (IsSelected()) {
    ClearList();
    FillList(FViewStyleId);
  }
}
