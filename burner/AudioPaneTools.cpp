#include "burner/AudioPaneTools.h"

#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QTreeWidget>

#include "base/appsettings/Settings.h"
#include "base/ui/ViewData.h"
#include "burner/Explorer.h"
#include "burner/StatusDisplay.h"
#include "burner/audio/ArrangerFrm.h"
#include "burner/audio/SimplePlayer.h"
#include "burner/audio/WaveEdit.h"
#include "platform/audio/WaveOut.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "project/views/AudioPane.h"
#include "project/views/ProjectViews.h"
#include "project/views/ViewSupport.h"

namespace {

// The images of the player's and the editor's tool bars by their numbers; those without a
// standard picture show their caption.
QIcon PaneIcon(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case 8: return style->standardIcon(QStyle::SP_MediaPause);
    case 9: return style->standardIcon(QStyle::SP_MediaPlay);
    case 10: return style->standardIcon(QStyle::SP_DialogSaveButton);
    case 11: return style->standardIcon(QStyle::SP_MediaStop);
    default: return {};
  }
}

// An action of a pane's own list: the pane's picture replaces the program's one of that number.
TObjectAction* PaneAction(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                          int image, std::function<void()> run) {
  TObjectAction* action = CreateObjectAction(list, QString::fromUtf8(caption), QString::fromUtf8(hint), flags, image,
                                             std::move(run));
  action->setIcon(PaneIcon(image));
  return action;
}

TObjectAction* Separator(TObjectActionList* list) { return CreateObjectAction(list, QString(), QString(), 19, -1, nullptr); }

// A top-level action standing for a menu and a tool bar of its own, with its sub-list.
TObjectActionList* OwnList(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags, int image) {
  TObjectAction* action = PaneAction(list, caption, hint, flags, image, nullptr);
  action->FSubActions = new TObjectActionList(list);
  return action->FSubActions;
}

// The tool bar of the pane's actions takes the large or the small pictures, as the settings say.
void SetToolBarImages(TObjectActionList* list) {
  list->OnBuildToolBar = [](QWidget*, QToolBar* bar) {
    const int size = WizardSettings().property("BigIcons").toBool() ? 32 : 16;
    bar->setIconSize(QSize(size, size));
  };
}

// Long work of a tool on the main window: the project tree locked (it refuses another selection
// while the tool works on one of its objects), the status bar's progress with the tool's icon and
// text, and the node worked on greyed. Ended by Finish or when this goes.
class TMainWindowWork {
 public:
  ~TMainWindowWork() { Finish(); }
  void Start(QWidget* pane, TModelTreeData* node) {
    if (FRunning) return;
    FRunning = true;
    QWidget* window = pane->window();
    FTree = window->findChild<QTreeWidget*>(QStringLiteral("tvProjects"));
    // A disabled tree would pass its focus on to the next view, the file pane, whose folder would
    // then name the window: the pane worked in holds the focus meanwhile, and the tree has it back
    // at the end.
    FPane = pane;
    FTreeHadFocus = FTree && FTree->hasFocus();
    if (FTreeHadFocus) pane->setFocus(Qt::OtherFocusReason);
    if (FTree) FTree->setEnabled(false);
    FWindow = qobject_cast<TVCDExplorer*>(window);
    if (TExplorerStatusDisplay* display = Display()) {
      display->SetBusy(true);
      display->StartProgress(100);
      display->SetIcon(QStringLiteral("106"));
    }
    FNode = node;
    if (FNode) FNode->SetCut(true);
  }
  void Progress(int percent, const QString& text) {
    if (!FRunning) return;
    if (TExplorerStatusDisplay* display = Display()) {
      display->SetProgress(percent);
      display->SetStatusText(text);
    }
  }
  // Node: the node worked on as it is now (null when it went meanwhile).
  void Finish(TModelTreeData* node = nullptr) {
    if (!FRunning) return;
    FRunning = false;
    if (TExplorerStatusDisplay* display = Display()) {
      display->SetStatusText(QString());
      display->SetBusy(false);
    }
    if (node && node == FNode) node->SetCut(false);
    FNode = nullptr;
    if (FTree) FTree->setEnabled(true);
    QWidget* focus = QApplication::focusWidget();
    if (FTree && FTreeHadFocus && (!focus || (FPane && (focus == FPane || FPane->isAncestorOf(focus)))))
      FTree->setFocus(Qt::OtherFocusReason);
    FTreeHadFocus = false;
  }
  bool Running() const { return FRunning; }

 private:
  TExplorerStatusDisplay* Display() const { return FWindow ? FWindow->StatusDisplay : nullptr; }
  bool FRunning = false;
  QPointer<QTreeWidget> FTree;
  QPointer<QWidget> FPane;
  bool FTreeHadFocus = false;
  QPointer<TVCDExplorer> FWindow;
  TModelTreeData* FNode = nullptr;
};

// A pane that wraps one of the audio tools' windows, filling it.
class TToolPane : public TAudioPanePlayer {
 public:
  TToolPane(QWidget* parent, const char* name) : TAudioPanePlayer(parent) {
    setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void Embed(QWidget* form) { layout()->addWidget(form); }
  // A tool that plays through an output that is not there says so in its status line from the
  // start, not only when Play is pressed.
  static void TellMissingOutput(QLabel* status) {
    QString why;
    if (status && !orv::audio::TWaveOut::Available(&why)) status->setText(why);
  }
};

class TPlayerPane : public TToolPane {
 public:
  // A player that cannot be made raises; the track's pane says why (the list pane's own rule).
  TPlayerPane(QWidget* parent, TTreeAudioTrack* track) : TToolPane(parent, "AudioPlayerPane") {
    Form = OpenTrackPlayer(this, track);
    Embed(Form);
    TellMissingOutput(Form->StatusLabel());
  }

  void CreateActions(TObjectActionList* list, const std::function<void()>& extract) override {
    if (!Form) return;
    TObjectActionList* own = OwnList(list, "&Waveplay", "", 11, -1);
    SetToolBarImages(list);
    QPointer<TSimpleWavePlayForm> form = Form;
    Form->PlayAction = PaneAction(own, "Play", "Play", 3, 9, [form] { if (form) form->btnPlayClick(); });
    Form->PauseAction = PaneAction(own, "Pause", "Pause", 3 | oaDisabled, 8, [form] { if (form) form->btnPauseClick(); });
    Form->StopAction = PaneAction(own, "Stop", "Stop", 3 | oaDisabled, 11, [form] { if (form) form->btnStopClick(); });
    if (extract) {
      Form->ExtractCallback = [extract](TSimpleWavePlayForm*) { extract(); };
      // The player answers later, from its own event: the extraction rebuilds the pane and
      // the actions, among them this one.
      Form->ExtractAction = PaneAction(own, "Extract", "Convert to uncompressed wave file", 3, 18, [form] {
        if (form) QMetaObject::invokeMethod(form, &TSimpleWavePlayForm::ExtractMP3, Qt::QueuedConnection);
      });
    }
  }

  void ReleaseFile() override {
    if (Form) Form->SetMP3File(QString());
  }

  QPointer<TSimpleWavePlayForm> Form;
};

// While the editor is shown the main window's splitters move as an outline and let the
// editor's views be laid out once, at the end of a drag.
void SetLiveSplitters(QWidget* pane, bool live) {
  if (QWidget* window = pane->window(); window && window != pane)
    for (QSplitter* splitter : window->findChildren<QSplitter*>()) splitter->setOpaqueResize(live);
}

class TEditorPane : public TToolPane {
 public:
  // The splitters are set back when the pane leaves; a pane freed with the window leaves them.
  // Released while the editor works: the work ends early and the pane is freed once it has.
  void Release() override {
    SetLiveSplitters(this, true);
    FLeaving = true;
    if (Form && Form->Working()) {
      hide();
      FReleased = true;
      Form->CancelWork();
      return;
    }
    TToolPane::Release();
  }
  TEditorPane(QWidget* parent, TTreeAudioTrack* track) : TToolPane(parent, "WaveEditorPane") {
    // An editor that cannot be made raises before the splitters change. Its display is built
    // (the wave read) with the progress on the main window's status bar, the tree locked, once
    // the explorer has ended the selection that makes the pane: the event loop turns meanwhile.
    Form = CreateWaveEditorForTrack(this, track);
    connect(Form, &TWaveEditForm::WorkStarted, this, [this] { FWork.Start(this, TrackNode()); });
    connect(Form, &TWaveEditForm::WorkProgress, this, [this](int percent, const QString& text) { FWork.Progress(percent, text); });
    connect(Form, &TWaveEditForm::WorkFinished, this, [this] {
      FWork.Finish(TrackNode());
      if (FReleased) deleteLater();
    });
    SetLiveSplitters(this, false);
    Embed(Form);
    QTimer::singleShot(0, Form, [this] {
      if (FLeaving) return;
      const QPointer<TEditorPane> self(this);
      const bool loaded = LoadTrackWave(Form);
      if (!self || !Form) return;
      if (loaded) {
        TellMissingOutput(Form->StatusLabel());
      } else if (!Form->LastError().isEmpty()) {
        // A wave that cannot be read leaves its track greyed (the reason in the editor's status).
        if (TModelTreeData* node = TrackNode()) node->SetCut(true);
      }
    });
    // The effect settings come with the editor.
    Form->EffectsForm();
    TTreeVCD* project = track->FProject;
    // The parts of a split save stand in the project now: the tree shows them (the explorer
    // selects anew when the edited track's node goes).
    connect(Form, &TWaveEditForm::TracksReplaced, this, [project] { orv::views::ProjectChanged(project); });
  }

  void CreateActions(TObjectActionList* list, const std::function<void()>&) override {
    if (!Form) return;
    TObjectActionList* own = OwnList(list, "&Waveedit", "", 11, -1);
    SetToolBarImages(list);
    QPointer<TWaveEditForm> form = Form;
    auto run = [form](void (TWaveEditForm::*slot)()) {
      return [form, slot] {
        if (form) (form.data()->*slot)();
      };
    };
    Form->PlayAction = PaneAction(own, "Play", "Play", 3, 9, run(&TWaveEditForm::btnPlayClick));
    PaneAction(own, "Pause", "Pause", 3, 8, run(&TWaveEditForm::btnPauseClick));
    PaneAction(own, "Stop", "Stop", 3, 11, run(&TWaveEditForm::btnStopClick));
    Separator(own);
    Form->SaveAction = PaneAction(own, "&Save", "Save Changes", 3, 10, run(&TWaveEditForm::btnSaveWaveClick));
    Separator(own);
    PaneAction(own, "Show Complete", "Zoom Full to see the complete wave data", 1, 17, run(&TWaveEditForm::btnNoZoomClick));
    PaneAction(own, "Zoom Selection", "", 1, 16, run(&TWaveEditForm::SpeedButton5Click));
    PaneAction(own, "Zoom In", "", 1, 14, run(&TWaveEditForm::btnZoomInClick));
    PaneAction(own, "Zoom Out", "", 1, 15, run(&TWaveEditForm::btnZoomOutClick));
    TObjectAction* zoom = PaneAction(own, "&Zoom", "Set the zoom level of the wave display.", 2, -1, nullptr);
    zoom->FSubActions = new TObjectActionList(own);
    PaneAction(zoom->FSubActions, "&Full", "", 2, 17, run(&TWaveEditForm::btnNoZoomClick));
    PaneAction(zoom->FSubActions, "&Selection", "", 2, 16, run(&TWaveEditForm::SpeedButton5Click));
    PaneAction(zoom->FSubActions, "Zoom &In", "", 2, 14, run(&TWaveEditForm::btnZoomInClick));
    PaneAction(zoom->FSubActions, "Zoom &Out", "", 2, 15, run(&TWaveEditForm::btnZoomOutClick));
    Separator(own);
    PaneAction(own, "&Set Index", "Set Index", 3, 7, run(&TWaveEditForm::btnSetIndexClick));
    PaneAction(own, "&Remove index", "Remove index", 3, 6, run(&TWaveEditForm::SpeedButton2Click));
    Separator(own);
    PaneAction(own, "&Split Track", "Split Track", 3, 13, run(&TWaveEditForm::btnSplitTrackClick));
    PaneAction(own, "&Join tracks", "Join tracks", 3, 12, run(&TWaveEditForm::btnJoinTrackClick));
    Separator(own);
    PaneAction(own, "Normalize", "Maximize the Volume", 3, 18, run(&TWaveEditForm::acNormalizeWave));
    TObjectAction* effects =
        PaneAction(own, "Effects", "Effect settings", 3, 19, [form] { if (form) form->EffectClick(0); });
    effects->FSubActions = new TObjectActionList(own);
    // The effect's page number is the action's tag.
    const struct {
      const char* caption;
      int image, tag;
    } pages[] = {{"&Decrackle/Denoise", 0, 6}, {"&Pitch", 4, 1}, {"&Reverb Effect", 5, 2},
                 {"&Flanger", 2, 3},           {"&Delay", 1, 4}, {"&Phase shifting", 3, 5}};
    for (const auto& page : pages) {
      TObjectAction* action = PaneAction(effects->FSubActions, page.caption, "", 2, page.image, nullptr);
      action->setData(page.tag);
      QObject::connect(action, &QAction::triggered, action, [form, action] {
        if (form) form->EffectClick(action->data().toInt());
      });
    }
  }

  // Read again from the event loop, as the first time.
  void Reload() override {
    if (!Form) return;
    QTimer::singleShot(0, Form, [this] {
      if (!FLeaving && Form->Track) Form->LoadWaveFile(QString::fromStdString(Form->Track->FFileName));
    });
  }

  TModelTreeData* TrackNode() const { return Form && Form->Track ? TModelTreeData::ViewOf(Form->Track) : nullptr; }

  QPointer<TWaveEditForm> Form;
  TMainWindowWork FWork;
  bool FReleased = false, FLeaving = false;
};

class TArrangerPane : public TToolPane {
 public:
  TArrangerPane(QWidget* parent, TTreeVCD* project, std::function<void(std::unique_ptr<TTreeVCD>)> merged)
      : TToolPane(parent, "ArrangerPane") {
    Form = OpenArranger(this, project);
    Embed(Form);
    Form->OnMerged = std::move(merged);
    // The main window's project tree is locked while the merge runs (the merged project joins it
    // at the end) and its status bar shows the merge's progress.
    connect(Form, &TArrangerForm::MergeStarted, this, [this] { FWork.Start(this, nullptr); });
    connect(Form, &TArrangerForm::MergeProgress, this, [this](int percent, const QString& text) { FWork.Progress(percent, text); });
    // Released while merging: freed once the merge has ended.
    connect(Form, &TArrangerForm::MergeFinished, this, [this] {
      FWork.Finish();
      if (FReleased) deleteLater();
    });
  }
  void CreateActions(TObjectActionList*, const std::function<void()>&) override {}
  void Release() override {
    hide();
    if (Form && Form->Mode == 3)
      FReleased = true;
    else
      deleteLater();
  }

  QPointer<TArrangerForm> Form;
  TMainWindowWork FWork;
  bool FReleased = false;
};

}  // namespace

void InstallAudioPaneTools(std::function<void(std::unique_ptr<TTreeVCD>)> merged) {
  TAudioPaneServices& services = AudioPaneServices();
  services.CreatePlayer = [](TTreeAudioTrack* track, QWidget* parent) -> TAudioPanePlayer* {
    return new TPlayerPane(parent, track);
  };
  services.CreateEditor = [](TTreeAudioTrack* track, QWidget* parent) -> TAudioPanePlayer* {
    return new TEditorPane(parent, track);
  };
  services.CreateArranger = [merged](TTreeVCD* project, QWidget* parent) -> TAudioPanePlayer* {
    return new TArrangerPane(parent, project, merged);
  };
}

void RemoveAudioPaneTools() {
  TAudioPaneServices& services = AudioPaneServices();
  services.CreatePlayer = nullptr;
  services.CreateEditor = nullptr;
  services.CreateArranger = nullptr;
}
