// The audio tools in the main window offscreen: a selected audio track shows the player or the
// wave editor in the list area with its actions in the menus and on a tool bar of its own; a
// split saved in the editor replaces the track in the tree; an MP3 track is extracted to a wave
// file; the arranger, opened from the project's action, merges into a new project in the tree.
// Sound files are made and measured with sox and lame, not with the suite's own code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QScrollBar>
#include <QScrollArea>
#include <QSlider>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/appsettings/Settings.h"
#include "burner/Explorer.h"
#include "burner/StatusDisplay.h"
#include "burner/audio/ArrangerFrm.h"
#include "burner/audio/SimplePlayer.h"
#include "burner/audio/WaveEdit.h"
#include "burner/audio/WaveFiles.h"
#include "burner/audio/WaveEffects.h"
#include "platform/audio/WaveOut.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "project/views/AudioPane.h"
#include "project/views/tests/ViewTestHelpers.h"
#include "platform/audio/WaveViews.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"

using namespace testing_views;

namespace {

// A tone made by sox: Seconds of 44.1 kHz 16-bit stereo.
void Tone(const std::string& file, int seconds, int hz) {
  const auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                        std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Samples per channel of a sound file as soxi reads it.
long long SoxiSamples(const std::string& file) {
  const auto r = orv::test::RunCommand({"soxi", "-s", file});
  return r.exitCode == 0 ? std::stoll(r.out) : -1;
}

std::string Soxi(const std::string& option, const std::string& file) {
  const auto r = orv::test::RunCommand({"soxi", option, file});
  return r.exitCode == 0 ? QString::fromStdString(r.out).trimmed().toStdString() : std::string("(soxi failed)");
}

// Every action of a list and its sub-lists, in order.
void Flatten(TObjectActionList* list, QList<TObjectAction*>& out) {
  if (!list) return;
  for (TObjectAction* a : list->Actions) {
    out << a;
    Flatten(a->FSubActions, out);
  }
}

TObjectAction* FindAction(TVCDExplorer& explorer, const QString& caption) {
  QList<TObjectAction*> all;
  Flatten(explorer.Actions(), all);
  for (TObjectAction* a : all)
    if (a->text() == caption) return a;
  return nullptr;
}

QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

QMenu* MenuBarMenu(TVCDExplorer& explorer, const QString& title) {
  for (QAction* a : explorer.menuBar()->actions())
    if (a->text() == title && a->menu()) return a->menu();
  return nullptr;
}

QToolBar* OwnToolBar(TVCDExplorer& explorer) {
  for (QToolBar* bar : explorer.findChildren<QToolBar*>(QStringLiteral("tbObjectActions")))
    if (bar->isVisible()) return bar;
  return nullptr;
}

QStringList BarTexts(QToolBar* bar) {
  QStringList texts;
  if (!bar) return {QStringLiteral("(no tool bar)")};
  for (QAction* a : bar->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

template <class W>
W* Shown(TVCDExplorer& explorer) {
  for (W* w : explorer.lvList->parentWidget()->findChildren<W*>())
    if (w->isVisible()) return w;
  return nullptr;
}

// Runs the event loop until Done holds (bounded: a hang fails the test instead of blocking it).
bool WaitFor(const std::function<bool()>& done) {
  return orv::test::RunEventsUntil(done, std::chrono::seconds(60));
}

class AudioPaneTools : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    dir = orv::test::MakeTempDir("audiopanetools");
    WizardSettings().setProperty("WaveEditEnh", false);
    // The window at the size of the program's first start.
    explorer = std::make_unique<TVCDExplorer>();
    explorer->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    explorer.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    WizardSettings().setProperty("WaveEditEnh", false);
    orv::dialogs::TDialogService::Instance().SetScripted(false);
  }
  // A saved project of the given sound files, shown and selected in the explorer.
  TTreeVCDView* ShowProject(const std::string& name, const std::vector<std::string>& sounds) {
    const std::string file = dir + "/" + name + ".vcd";
    {
      TTreeVCD project(file, false);
      project.MarkLoaded();
      for (const auto& sound : sounds) {
        auto audio = std::make_unique<TTreeAudioTrack>(&project, static_cast<int>(project.ChildCount()) + 1, true);
        audio->SetSourceFile(sound);
        project.AddTrack(std::move(audio));
      }
      project.Save();
    }
    TTreeVCDView* view = explorer->ProjectsNode()->AddProject(QString::fromStdString(file));
    explorer->SelectObject(view);
    return view;
  }
  TTreeData* TrackNode(TTreeVCDView* project, int index) {
    return dynamic_cast<TTreeData*>(DataOf(project->FNode->child(index)));
  }
  QString Gallery() {
    const QString out = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
    QDir().mkpath(out);
    return out;
  }

  std::string dir;
  std::unique_ptr<TVCDExplorer> explorer;
};

TEST_F(AudioPaneTools, SelectedTrackShowsPlayerOrEditorWithTheirActions) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/song.wav", 4, 440);
  TTreeVCDView* project = ShowProject("Songs", {dir + "/song.wav"});
  ASSERT_EQ(project->FNode->childCount(), 1);

  // The simple player with the editor switched off.
  explorer->SelectObject(TrackNode(project, 0));
  auto* player = Shown<TSimpleWavePlayForm>(*explorer);
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(explorer->lvList->isVisible());
  EXPECT_NEAR(player->LengthMs(), 4000, 30);
  // Levels, oscilloscope and spectrum side by side.
  auto* scope = player->findChild<orv::wavetools::TOscilloscopeView*>(QStringLiteral("MMOscope1"));
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->isVisible());
  QMenu* waveplay = MenuBarMenu(*explorer, QStringLiteral("&Waveplay"));
  ASSERT_NE(waveplay, nullptr);
  EXPECT_EQ(MenuTexts(waveplay), (QStringList{"Play", "Pause", "Stop"}));
  ASSERT_NE(OwnToolBar(*explorer), nullptr);
  EXPECT_EQ(BarTexts(OwnToolBar(*explorer)), (QStringList{"Play", "Pause", "Stop"}));
  // The player keeps the actions: Pause and Stop wait for playing.
  EXPECT_EQ(player->PlayAction.data(), FindAction(*explorer, QStringLiteral("Play")));
  EXPECT_FALSE(FindAction(*explorer, QStringLiteral("Stop"))->isEnabled());
  EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), QStringLiteral("MainWindow-Player")));

  // The wave editor once the settings ask for it; the player's menu and bar are gone.
  WizardSettings().setProperty("WaveEditEnh", true);
  explorer->SelectObject(project);
  explorer->SelectObject(TrackNode(project, 0));
  QApplication::processEvents();
  EXPECT_EQ(Shown<TSimpleWavePlayForm>(*explorer), nullptr);
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->WaveFileName(), QString::fromStdString(dir + "/song.wav"));
  const QList<QSplitter*> splitters = explorer->findChildren<QSplitter*>();
  ASSERT_FALSE(splitters.isEmpty());
  for (QSplitter* splitter : splitters) EXPECT_FALSE(splitter->opaqueResize());  // outline while dragging
  EXPECT_EQ(MenuBarMenu(*explorer, QStringLiteral("&Waveplay")), nullptr);
  QMenu* waveedit = MenuBarMenu(*explorer, QStringLiteral("&Waveedit"));
  ASSERT_NE(waveedit, nullptr);
  EXPECT_EQ(MenuTexts(waveedit), (QStringList{"Play", "Pause", "Stop", "-", "&Save", "-", "&Zoom", "-", "&Set Index",
                                              "&Remove index", "-", "&Split Track", "&Join tracks", "-", "Normalize",
                                              "Effects"}));
  EXPECT_EQ(BarTexts(OwnToolBar(*explorer)),
            (QStringList{"Play", "Pause", "Stop", "-", "&Save", "-", "Show Complete", "Zoom Selection", "Zoom In",
                         "Zoom Out", "-", "&Set Index", "&Remove index", "-", "&Split Track", "&Join tracks", "-",
                         "Normalize", "Effects"}));
  QMenu* zoom = nullptr;
  QMenu* effects = nullptr;
  for (QAction* a : waveedit->actions()) {
    if (a->text() == "&Zoom") zoom = a->menu();
    if (a->text() == "Effects") effects = a->menu();
  }
  ASSERT_TRUE(zoom && effects);
  EXPECT_EQ(MenuTexts(zoom), (QStringList{"&Full", "&Selection", "Zoom &In", "Zoom &Out"}));
  EXPECT_EQ(MenuTexts(effects), (QStringList{"&Decrackle/Denoise", "&Pitch", "&Reverb Effect", "&Flanger", "&Delay",
                                             "&Phase shifting"}));
  EXPECT_EQ(editor->PlayAction.data(), FindAction(*explorer, QStringLiteral("Play")));
  EXPECT_EQ(editor->SaveAction.data(), FindAction(*explorer, QStringLiteral("&Save")));

  // The actions run the editor's operations: zoom, index, an effect page.
  const std::int64_t wide = editor->ZoomTo() - editor->ZoomFrom();
  auto* fullTime = editor->findChild<orv::wavetools::TTimePanel*>(QStringLiteral("FullViewTimePanel"));
  auto* zoomTime = editor->findChild<orv::wavetools::TTimePanel*>(QStringLiteral("ZoomViewTimePanel"));
  ASSERT_TRUE(fullTime && zoomTime);
  // The whole wave on both rulers; the zoom ruler, beside the displays, is the narrower one.
  EXPECT_LT(zoomTime->width(), fullTime->width());
  EXPECT_GE(zoomTime->StepMs(), fullTime->StepMs());
  FindAction(*explorer, QStringLiteral("Zoom &In"))->trigger();
  EXPECT_LT(editor->ZoomTo() - editor->ZoomFrom(), wide);
  EXPECT_LT(zoomTime->StepMs(), fullTime->StepMs());  // the zoomed ruler is finer
  FindAction(*explorer, QStringLiteral("&Full"))->trigger();
  EXPECT_EQ(editor->ZoomTo() - editor->ZoomFrom(), wide);
  editor->SetLocator(44100);
  FindAction(*explorer, QStringLiteral("&Set Index"))->trigger();
  EXPECT_EQ(editor->IndexMarks(), (std::vector<std::int32_t>{44100}));
  FindAction(*explorer, QStringLiteral("&Reverb Effect"))->trigger();
  ASSERT_TRUE(editor->EffectsForm()->isVisible());
  EXPECT_EQ(editor->EffectsForm()->Pages()->tabText(editor->EffectsForm()->Pages()->currentIndex()), "Reverb");
  editor->EffectsForm()->hide();
  // The volume envelope: a click adds a point where it is (three quarters up: 1.5 times the
  // volume); "Clear" leaves no point, "Reset" the two unchanged ones.
  auto* envelope = editor->findChild<orv::wavetools::TEnvelopeView*>(QStringLiteral("VolumeView"));
  ASSERT_NE(envelope, nullptr);
  ASSERT_TRUE(envelope->isVisible());
  const QPoint at(envelope->width() / 2, envelope->YOf(24576));
  QTest::mouseClick(envelope, Qt::LeftButton, Qt::NoModifier, at);
  const std::vector<orv::audio::TEnvelopePoint> shaped = editor->Envelope();
  ASSERT_EQ(shaped.size(), 3u) << envelope->Points().size() << " points in the view, " << envelope->width() << "x"
                               << envelope->height() << " at " << at.x() << "," << at.y() << " range "
                               << envelope->SampleAt(0) << ".." << envelope->SampleAt(envelope->width());
  EXPECT_EQ(shaped[1].Position, envelope->SampleAt(at.x()));
  EXPECT_NEAR(shaped[1].Value, 24576, 32768 / envelope->height() + 1);
  // Dragged down to the bottom: silence there.
  QTest::mousePress(envelope, Qt::LeftButton, Qt::NoModifier, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), envelope->height() - 1), envelope->mapToGlobal(QPointF(at.x(), envelope->height() - 1)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(envelope, &move);
  QTest::mouseRelease(envelope, Qt::LeftButton, Qt::NoModifier, QPoint(at.x(), envelope->height() - 1));
  ASSERT_EQ(editor->Envelope().size(), 3u);
  EXPECT_EQ(editor->Envelope()[1].Value, 0);
  QTest::mousePress(envelope, Qt::LeftButton, Qt::NoModifier, QPoint(at.x(), envelope->height() - 1));
  QApplication::sendEvent(envelope, &move);
  QMouseEvent back(QEvent::MouseMove, QPointF(at), envelope->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(envelope, &back);
  QTest::mouseRelease(envelope, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(editor->Envelope().size(), 3u);
  EXPECT_NEAR(editor->Envelope()[1].Value, 24576, 32768 / envelope->height() + 1);
  EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), QStringLiteral("MainWindow-WaveEditor")));
  editor->ClearEnvelope();
  EXPECT_TRUE(editor->Envelope().empty());
  EXPECT_TRUE(envelope->Points().empty());
  editor->ResetEnvelope();
  EXPECT_EQ(editor->Envelope().size(), 2u);

  // Leaving the track takes the editor, its menu and its bar away.
  explorer->SelectObject(project);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Shown<TWaveEditForm>(*explorer), nullptr);
  EXPECT_EQ(MenuBarMenu(*explorer, QStringLiteral("&Waveedit")), nullptr);
  EXPECT_EQ(OwnToolBar(*explorer), nullptr);
  EXPECT_TRUE(explorer->lvList->isVisible());
  for (QSplitter* splitter : splitters) EXPECT_TRUE(splitter->opaqueResize());
}

// The marker panel over the zoom view, on the main window: a click moves the locator in every
// view; the flags of markers A and B are dragged (never past each other) and set the play range
// that the wave views show and Pause (stopped) goes back to; the panel follows the zoom and the
// scroll panel.
TEST_F(AudioPaneTools, MarkerPanelSetsTheLocatorAndThePlayRange) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/marked.wav", 10, 440);
  WizardSettings().setProperty("WaveEditEnh", true);
  TTreeVCDView* project = ShowProject("Marked", {dir + "/marked.wav"});
  explorer->SelectObject(TrackNode(project, 0));
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !editor->Wave().Empty() && !editor->Working(); }));
  const std::int64_t n = editor->Wave().Samples();
  ASSERT_EQ(n, 441000);
  auto* panel = editor->findChild<orv::wavetools::TMarkerPanel*>(QStringLiteral("LocatorPanel"));
  auto* zoomView = editor->findChild<orv::wavetools::TWaveView*>(QStringLiteral("ZoomViewWaveEditor"));
  auto* fullView = editor->findChild<orv::wavetools::TWaveView*>(QStringLiteral("FullViewWaveEditor"));
  ASSERT_TRUE(panel && zoomView && fullView);
  ASSERT_TRUE(panel->isVisible());
  // Right above the zoomed wave, as wide as it.
  EXPECT_EQ(panel->width(), zoomView->width());
  EXPECT_LT(panel->geometry().bottom(), zoomView->geometry().top());
  EXPECT_EQ(panel->From(), 0);
  EXPECT_EQ(panel->To(), n);
  EXPECT_EQ(panel->MarkerA(), 0);
  EXPECT_EQ(panel->MarkerB(), n);
  EXPECT_EQ(editor->MarkerA(), 0);
  EXPECT_EQ(editor->MarkerB(), n);
  const int w = panel->width(), flags = panel->fontMetrics().height() / 2, below = panel->height() - 2;
  auto expectMarkers = [&](std::int64_t a, std::int64_t b) {
    EXPECT_EQ(editor->MarkerA(), a);
    EXPECT_EQ(editor->MarkerB(), b);
    for (auto* view : {zoomView, fullView}) {
      EXPECT_EQ(view->MarkerA(), a);
      EXPECT_EQ(view->MarkerB(), b);
    }
    EXPECT_EQ(panel->MarkerA(), a);
    EXPECT_EQ(panel->MarkerB(), b);
  };
  // Dragged with the mouse: pressed at From, moved through the way to To, let go there.
  auto drag = [&](QPoint from, QPoint to) {
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, from);
    for (const QPoint& at : {(from + to) / 2, to}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at), panel->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(panel, &move);
    }
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, to);
  };

  // A click below the flags: the locator there, in every view and the time shown.
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(w / 2, below));
  const std::int64_t middle = panel->SampleAt(w / 2);
  EXPECT_NEAR(static_cast<double>(middle), n / 2.0, n / w + 1.0);
  EXPECT_EQ(editor->Locator(), middle);
  EXPECT_EQ(zoomView->Locator(), middle);
  EXPECT_EQ(fullView->Locator(), middle);
  EXPECT_EQ(panel->Locator(), middle);
  EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("lblTime"))->text(), orv::wavetools::TimeText(middle * 1000 / 44100));
  expectMarkers(0, n);  // a click moves no marker

  // A's flag (right of its line) dragged to a quarter, B's (left of its line) to three quarters:
  // the grabbed point keeps its distance from the line.
  drag(QPoint(panel->XOf(0) + 4, flags), QPoint(w / 4 + 4, flags));
  const std::int64_t quarter = panel->SampleAt(w / 4);
  expectMarkers(quarter, n);
  drag(QPoint(panel->XOf(n) - 4, flags), QPoint(3 * w / 4 - 4, flags));
  const std::int64_t threeQuarters = panel->SampleAt(3 * w / 4);
  expectMarkers(quarter, threeQuarters);
  EXPECT_EQ(editor->Locator(), middle);  // dragging a marker leaves the locator
  // B dragged far left stops at A; A dragged far right stops at B; then both back.
  drag(QPoint(panel->XOf(threeQuarters) - 4, flags), QPoint(2, flags));
  expectMarkers(quarter, quarter);
  drag(QPoint(panel->XOf(quarter) - 4, flags), QPoint(3 * w / 4 - 4, flags));  // B's flag, left of the line
  expectMarkers(quarter, threeQuarters);
  drag(QPoint(panel->XOf(quarter) + 4, flags), QPoint(w - 2, flags));
  expectMarkers(threeQuarters, threeQuarters);
  drag(QPoint(panel->XOf(threeQuarters) + 4, flags), QPoint(w / 4 + 4, flags));
  expectMarkers(quarter, threeQuarters);

  // Pause while nothing plays: the locator to the play range's start.
  editor->SetLocator(10);
  FindAction(*explorer, QStringLiteral("Pause"))->trigger();
  EXPECT_EQ(editor->Locator(), quarter);
  EXPECT_EQ(panel->Locator(), quarter);
  EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), QStringLiteral("MainWindow-WaveEditor-MarkerPanel")));

  // Zoomed in, the panel shows the zoomed range; the scroll panel moves it with the zoom view.
  FindAction(*explorer, QStringLiteral("Zoom &In"))->trigger();
  ASSERT_LT(editor->ZoomTo() - editor->ZoomFrom(), n);
  EXPECT_EQ(panel->From(), editor->ZoomFrom());
  EXPECT_EQ(panel->To(), editor->ZoomTo());
  auto* scroll = editor->findChild<QScrollBar*>(QStringLiteral("ScrollPanel"));
  ASSERT_NE(scroll, nullptr);
  scroll->setValue(scroll->minimum());
  EXPECT_EQ(panel->From(), 0);
  EXPECT_EQ(panel->To(), editor->ZoomTo());
  EXPECT_EQ(zoomView->From(), 0);
  // A click in the zoomed panel means the sample under it in the zoomed range.
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(w / 2, below));
  EXPECT_EQ(editor->Locator(), panel->SampleAt(w / 2));
  EXPECT_LT(editor->Locator(), middle);
  expectMarkers(quarter, threeQuarters);
  EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), QStringLiteral("MainWindow-WaveEditor-MarkerPanel-Zoomed")));

  // A cut before the range moves it up with the wave; the markers stay on the same sound.
  editor->SetSelection(1000, 45100);
  FindAction(*explorer, QStringLiteral("&Full"))->trigger();
  editor->CutClick();
  ASSERT_EQ(editor->Wave().Samples(), n - 44100);
  expectMarkers(quarter - 44100, threeQuarters - 44100);
}

// What the main window shows while the editor works, at each report of that work.
struct TWorkSeen {
  int Percent = 0;
  QString Text;  // the status bar's text
  bool Busy = false, Icon = false, TreeEnabled = true, TrackGreyed = false, PlayEnabled = true;
  int Position = 0;  // the status bar's progress (of 100)
};

// The editor's long work on the main window: building the display of the wave it loads and the
// normalise scan show their progress and text on the status bar with its icon, the project tree
// locked and the track greyed; all is back when the work ends. Stop ends the scan and leaves the
// wave as it was; leaving the track while the display is built ends that work and frees the pane.
TEST_F(AudioPaneTools, EditorWorkShowsItsProgressOnTheMainWindowWithTheTreeLocked) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/long.wav", 30, 440);  // several blocks of reading and of scanning
  WizardSettings().setProperty("WaveEditEnh", true);
  Tone(dir + "/broken.wav", 1, 440);
  TTreeVCDView* project = ShowProject("Work", {dir + "/long.wav", dir + "/broken.wav"});
  TTreeData* track = TrackNode(project, 0);
  std::vector<TWorkSeen> seen;
  QStringList pictures;
  auto watch = [&](TWaveEditForm* editor, const QString& picture) {
    return QObject::connect(editor, &TWaveEditForm::WorkProgress, explorer.get(), [&, editor, picture](int percent, const QString&) {
      TWorkSeen s;
      s.Percent = percent;
      s.Text = explorer->StatusPanel[0]->text();
      s.Busy = explorer->StatusDisplay->Busy;
      s.Icon = explorer->StatusIcon->isVisible();
      s.Position = explorer->StatusDisplay->Position;
      s.TreeEnabled = explorer->tvProjects->isEnabled();
      s.TrackGreyed = track->FCut;
      s.PlayEnabled = editor->PlayAction && editor->PlayAction->isEnabled();
      seen.push_back(s);
      // Taken once (saving may turn the event loop, which brings the next report).
      if (!picture.isEmpty() && percent >= 40 && !pictures.contains(picture)) {
        pictures.push_back(picture);
        EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), picture));
      }
    });
  };
  auto expectReports = [&](const QString& text, bool playEnabled) {
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().Percent, 0);
    EXPECT_EQ(seen.back().Percent, 100);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].Percent);
      if (i > 0) {
        EXPECT_GT(seen[i].Percent, seen[i - 1].Percent);
      }
      EXPECT_EQ(seen[i].Text, text.arg(seen[i].Percent));
      EXPECT_TRUE(seen[i].Busy);
      EXPECT_TRUE(seen[i].Icon);
      EXPECT_EQ(seen[i].Position, seen[i].Percent);
      EXPECT_FALSE(seen[i].TreeEnabled);
      EXPECT_TRUE(seen[i].TrackGreyed);
      EXPECT_EQ(seen[i].PlayEnabled, playEnabled);
    }
  };
  auto expectIdle = [&] {
    EXPECT_TRUE(explorer->tvProjects->isEnabled());
    EXPECT_FALSE(explorer->StatusDisplay->Busy);
    EXPECT_EQ(explorer->StatusLayout(), 0);
    EXPECT_FALSE(track->FCut);
  };

  // The display is built once the selection has ended, with the event loop turning.
  explorer->SelectObject(track);
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Wave().Empty());
  watch(editor, QStringLiteral("MainWindow-WaveEditor-Preparing"));
  ASSERT_TRUE(WaitFor([&] { return !editor->Wave().Empty(); }));
  EXPECT_EQ(editor->Wave().Samples(), SoxiSamples(dir + "/long.wav"));
  {
    SCOPED_TRACE("preparing");
    expectReports(QStringLiteral("Preparing audio file (%1%)"), true);
    expectIdle();
  }

  // Stop during the scan ends it: the wave is unchanged, Play back.
  const std::vector<int> before = editor->Wave().Peaks();
  ASSERT_LT(before[0], 30000);
  seen.clear();
  TObjectAction* stop = FindAction(*explorer, QStringLiteral("Stop"));
  ASSERT_NE(stop, nullptr);
  auto stopping = QObject::connect(editor, &TWaveEditForm::WorkProgress, explorer.get(), [&] { stop->trigger(); });
  FindAction(*explorer, QStringLiteral("Normalize"))->trigger();
  QObject::disconnect(stopping);
  EXPECT_FALSE(editor->Working());
  EXPECT_FALSE(editor->Scanning());
  EXPECT_EQ(editor->Wave().Peaks(), before);
  EXPECT_EQ(editor->StatusLabel()->text(), "Normalizing was stopped; the wave is unchanged.");
  EXPECT_TRUE(editor->PlayAction->isEnabled());
  expectIdle();

  // The whole scan: its reports, then the peak at full scale.
  seen.clear();
  FindAction(*explorer, QStringLiteral("Normalize"))->trigger();
  {
    SCOPED_TRACE("normalising");
    expectReports(QStringLiteral("Searching maximum values (%1%)"), false);
    expectIdle();
  }
  EXPECT_EQ(editor->Wave().Peak(), 32767);
  EXPECT_TRUE(editor->PlayAction->isEnabled());
  EXPECT_EQ(pictures, QStringList{QStringLiteral("MainWindow-WaveEditor-Preparing")});

  // Saved with a lower level: the saved file is read back with its progress on the main window
  // (Play waits for the save's end), and the editor holds what the file holds.
  auto* level = editor->findChild<QSlider*>(QStringLiteral("slEnvelope"));
  ASSERT_NE(level, nullptr);
  level->setValue(-8192);  // half the volume
  seen.clear();
  FindAction(*explorer, QStringLiteral("&Save"))->trigger();
  {
    SCOPED_TRACE("reading back the saved wave");
    expectReports(QStringLiteral("Preparing audio file (%1%)"), false);
    expectIdle();
  }
  EXPECT_TRUE(editor->PlayAction->isEnabled());
  EXPECT_TRUE(editor->StatusLabel()->text().startsWith("Saved;")) << editor->StatusLabel()->text().toStdString();
  EXPECT_NEAR(editor->Wave().Peak(), 16384, 2);
  const auto soxPeak = orv::test::RunCommand({"sox", dir + "/long.wav", "-n", "stat"});
  const QString soxStat = QString::fromStdString(soxPeak.err);
  const qsizetype maxAt = soxStat.indexOf(QStringLiteral("Maximum amplitude:"));
  ASSERT_GE(maxAt, 0) << soxPeak.err;
  EXPECT_NEAR(soxStat.mid(maxAt + 18).section(QLatin1Char('\n'), 0, 0).trimmed().toDouble(), 0.5, 0.001);
  EXPECT_EQ(editor->Wave().Samples(), SoxiSamples(dir + "/long.wav"));

  // Leaving the track while its display is built (as the address bar could): the work ends, the
  // pane goes, the window is as before.
  explorer->SelectObject(project);
  explorer->SelectObject(track);
  editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  QPointer<TWaveEditForm> leaving(editor);
  bool left = false;
  QObject::connect(editor, &TWaveEditForm::WorkProgress, explorer.get(), [&](int percent) {
    if (left || percent < 1) return;
    left = true;
    explorer->SelectObject(project);
  });
  ASSERT_TRUE(WaitFor([&] { return left && explorer->tvProjects->isEnabled(); }));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(WaitFor([&] { return leaving.isNull(); }));
  EXPECT_EQ(explorer->Selected(), project);
  EXPECT_TRUE(explorer->lvList->isVisible());
  expectIdle();

  // A wave that cannot be read any more: the editor says why, its track stays greyed, the
  // window is free again.
  {
    std::ofstream junk(dir + "/broken.wav", std::ios::binary | std::ios::trunc);
    junk << "no wave here";
  }
  TTreeData* broken = TrackNode(project, 1);
  explorer->SelectObject(broken);
  editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !editor->LastError().isEmpty(); }));
  QApplication::processEvents();
  EXPECT_TRUE(editor->Wave().Empty());
  EXPECT_TRUE(editor->StatusLabel()->text().contains("broken.wav")) << editor->StatusLabel()->text().toStdString();
  EXPECT_TRUE(broken->FCut);
  expectIdle();
}

// A save puts the envelope, the panning and the effects into the file and into the editor's wave:
// from then on the envelope is flat and no effect is on (the sliders and the effects window show
// it), so a second save, and playing, give exactly the saved audio instead of applying the same
// changes once more. Both ways of saving: the wave read back, and the pitch's new length.
TEST_F(AudioPaneTools, ASaveLeavesTheEnvelopeFlatAndTheEffectsOff) {
  ORV_REQUIRE_TOOL("sox");
  const std::string file = dir + "/tone.wav";
  Tone(file, 3, 440);  // a peak of 0.5 in both channels
  WizardSettings().setProperty("WaveEditEnh", true);
  TTreeVCDView* project = ShowProject("Applied", {file});
  explorer->SelectObject(TrackNode(project, 0));
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !editor->Wave().Empty(); }));
  auto* level = editor->findChild<QSlider*>(QStringLiteral("slEnvelope"));
  auto* panorama = editor->findChild<QSlider*>(QStringLiteral("slPanorama"));
  auto* band = editor->findChild<QSlider*>(QStringLiteral("sll0"));
  ASSERT_TRUE(level && panorama && band);
  TWaveEffectsForm* fx = editor->EffectsForm();
  auto* deNoise = fx->findChild<QCheckBox*>(QStringLiteral("cbDeNoise"));
  auto* pitch = fx->findChild<QCheckBox*>(QStringLiteral("cbPitchEnabled"));
  ASSERT_TRUE(deNoise && pitch);
  // The peak of one channel of a file as sox measures it.
  auto peak = [&](int channel) {
    const auto r = orv::test::RunCommand({"sox", file, "-n", "remix", std::to_string(channel), "stat"});
    const QString stat = QString::fromStdString(r.err);
    const qsizetype at = stat.indexOf(QStringLiteral("Maximum amplitude:"));
    return at < 0 ? -1.0 : stat.mid(at + 18).section(QLatin1Char('\n'), 0, 0).trimmed().toDouble();
  };
  auto bytes = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto nothingApplied = [&] {
    EXPECT_FALSE(editor->Effects().ChangesAudio());
    for (const auto& p : editor->Envelope()) EXPECT_EQ(p.Value, orv::audio::kEnvelopeUnity);
    EXPECT_EQ(level->value(), 0);
    EXPECT_EQ(panorama->value(), 0);
    EXPECT_EQ(band->value(), 0);
    EXPECT_FALSE(deNoise->isChecked());
    EXPECT_FALSE(pitch->isChecked());
  };
  auto saveAgain = [&](long long samples, double left, double right) {
    FindAction(*explorer, QStringLiteral("&Save"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return !editor->Working(); }));
    EXPECT_TRUE(editor->StatusLabel()->text().startsWith("Saved;")) << editor->StatusLabel()->text().toStdString();
    EXPECT_EQ(SoxiSamples(file), samples);
    EXPECT_NEAR(peak(1), left, 0.002);
    EXPECT_NEAR(peak(2), right, 0.002);
    // The previous save is the backup now: the same file sample for sample.
    EXPECT_TRUE(bytes(file) == bytes(orv::wavetools::BackupName(file)));
    nothingApplied();
  };

  {
    SCOPED_TRACE("envelope, panning, equaliser and de-noise");
    level->setValue(-8192);  // half the volume
    panorama->setValue(10);  // the left channel at half
    FindAction(*explorer, QStringLiteral("&Decrackle/Denoise"))->trigger();
    deNoise->setChecked(true);
    fx->findChild<QSlider*>(QStringLiteral("DenoiseSlider"))->setValue(-6);
    band->setValue(-3);  // 20 to 40 Hz: nothing of the tone
    ASSERT_TRUE(editor->Effects().ChangesAudio());
    FindAction(*explorer, QStringLiteral("&Save"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return !editor->Working(); }));
    EXPECT_TRUE(editor->StatusLabel()->text().startsWith("Saved;")) << editor->StatusLabel()->text().toStdString();
    const long long samples = SoxiSamples(file);
    EXPECT_EQ(samples, 3 * 44100);
    EXPECT_NEAR(peak(1), 0.125, 0.002);
    EXPECT_NEAR(peak(2), 0.25, 0.002);
    nothingApplied();
    EXPECT_NEAR(editor->Wave().Peak(), 8192, 70);
    saveAgain(samples, peak(1), peak(2));
  }
  {
    SCOPED_TRACE("pitch");
    FindAction(*explorer, QStringLiteral("&Pitch"))->trigger();
    pitch->setChecked(true);
    fx->findChild<QSlider*>(QStringLiteral("PitchSlider"))->setValue(10);
    ASSERT_TRUE(editor->Effects().ChangesAudio());
    FindAction(*explorer, QStringLiteral("&Save"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return !editor->Working(); }));
    const long long samples = SoxiSamples(file);
    EXPECT_GT(samples, 3 * 44100 + 4410);  // slower: longer
    EXPECT_EQ(editor->Wave().Samples(), samples);
    nothingApplied();
    saveAgain(samples, peak(1), peak(2));
  }
  fx->hide();
}

// While the editor searches the wave of its track, that track stays: the window's Delete (the
// command and the key) says why, before any question, and so does the project's own deletion, as
// an automation client's DeleteTrack reaches it. Once the search has ended, Delete deletes it.
TEST_F(AudioPaneTools, TrackIsNotDeletedWhileTheEditorSearchesItsWave) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/busy.wav", 30, 440);  // several blocks of scanning
  WizardSettings().setProperty("WaveEditEnh", true);
  TTreeVCDView* project = ShowProject("Busy", {dir + "/busy.wav"});
  TTreeData* track = TrackNode(project, 0);
  auto* model = dynamic_cast<TTreeAudioTrack*>(dynamic_cast<TModelTreeData*>(track)->Model());
  ASSERT_NE(model, nullptr);
  TTreeVCD* vcd = model->FProject;
  explorer->SelectObject(track);
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !editor->Wave().Empty() && !editor->Working(); }));
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  const QString inUse = QStringLiteral("is in use by the wave editor; it can be deleted when that work has ended.");
  bool tried = false;
  QStringList told;
  QString clientError;
  std::size_t tracksDuring = 0;
  QObject::connect(editor, &TWaveEditForm::WorkProgress, explorer.get(), [&](int percent) {
    if (tried || percent < 1) return;
    tried = true;
    ASSERT_TRUE(editor->Scanning());
    dialogs.ClearRequests();
    // A Yes ready for a question that must not come.
    dialogs.QueueAnswer(IDYES);
    explorer->acFileDelete->trigger();
    dialogs.QueueAnswer(IDYES);
    QTest::keyClick(explorer.get(), Qt::Key_Delete);
    for (const auto& r : dialogs.Requests()) told << r.Text;
    try {
      vcd->DeleteTrack(model);
    } catch (const std::exception& e) {
      clientError = QString::fromStdString(e.what());
    }
    tracksDuring = vcd->GetTrackCount();
  });
  FindAction(*explorer, QStringLiteral("Normalize"))->trigger();
  ASSERT_TRUE(tried);
  EXPECT_FALSE(editor->Scanning());
  EXPECT_EQ(tracksDuring, 1u);
  ASSERT_EQ(told.size(), 2) << told.join(QStringLiteral(" | ")).toStdString();
  for (const QString& text : told) {
    EXPECT_TRUE(text.endsWith(inUse)) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(model->GetCaption()))) << text.toStdString();
  }
  EXPECT_TRUE(clientError.endsWith(inUse)) << clientError.toStdString();
  EXPECT_EQ(editor->Wave().Peak(), 32767);  // the search went on to its end
  EXPECT_TRUE(model->FInUseBy.empty());

  // Free again: Delete asks and deletes; the editor goes with its track.
  dialogs.SetScripted(true);  // no answer left over
  dialogs.ClearRequests();
  dialogs.QueueAnswer(IDYES);
  explorer->acFileDelete->trigger();
  EXPECT_EQ(vcd->GetTrackCount(), 0u);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Shown<TWaveEditForm>(*explorer), nullptr);
}

TEST_F(AudioPaneTools, SplitSavedInTheEditorReplacesTheTrackInTheTree) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/first.wav", 2, 330);
  Tone(dir + "/long.wav", 6, 440);
  Tone(dir + "/last.wav", 2, 550);
  WizardSettings().setProperty("WaveEditEnh", true);
  TTreeVCDView* project = ShowProject("Split", {dir + "/first.wav", dir + "/long.wav", dir + "/last.wav"});
  explorer->SelectObject(TrackNode(project, 1));
  auto* editor = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !editor->Wave().Empty(); }));
  editor->SetLocator(2 * 44100);
  FindAction(*explorer, QStringLiteral("&Split Track"))->trigger();
  editor->SetLocator(5 * 44100);
  FindAction(*explorer, QStringLiteral("&Split Track"))->trigger();
  EXPECT_EQ(editor->SplitPoints().size(), 2u);
  FindAction(*explorer, QStringLiteral("&Save"))->trigger();
  ASSERT_TRUE(WaitFor([&] { return project->FNode->childCount() == 5; }));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();

  // The three parts stand where the long track stood, in order, in the tree and the project.
  QStringList sources;
  for (std::size_t i = 0; i < project->Project()->GetTrackCount(); ++i)
    sources << QString::fromStdString(static_cast<TTreeAudioTrack*>(project->Project()->GetTrack(i))->FFileName);
  EXPECT_EQ(sources, (QStringList{QString::fromStdString(dir + "/first.wav"), QString::fromStdString(dir + "/long-0.wav"),
                                  QString::fromStdString(dir + "/long-1.wav"), QString::fromStdString(dir + "/long-2.wav"),
                                  QString::fromStdString(dir + "/last.wav")}));
  EXPECT_EQ(project->FNode->child(2)->text(0).left(8), "Track 3:");
  // sox measures the parts: 2 s, 3 s and 1 s of the 6 s.
  EXPECT_EQ(SoxiSamples(dir + "/long-0.wav"), 2 * 44100);
  EXPECT_EQ(SoxiSamples(dir + "/long-1.wav"), 3 * 44100);
  EXPECT_EQ(SoxiSamples(dir + "/long-2.wav"), 1 * 44100);
  // The explorer shows something alive after the edited track's node went, and a part can be
  // opened in the editor.
  EXPECT_NE(explorer->Selected(), nullptr);
  explorer->SelectObject(TrackNode(project, 2));
  auto* again = Shown<TWaveEditForm>(*explorer);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !again->Wave().Empty(); }));
  EXPECT_EQ(again->WaveFileName(), QString::fromStdString(dir + "/long-1.wav"));
}

TEST_F(AudioPaneTools, ExtractTurnsTheMp3TrackIntoAWaveTrack) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  Tone(dir + "/src.wav", 3, 440);
  auto r = orv::test::RunCommand({"lame", "--quiet", dir + "/src.wav", dir + "/tune.mp3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Tone(dir + "/tune.wav", 1, 220);  // taken: the extraction must not replace it
  TTreeVCDView* project = ShowProject("Mp3", {dir + "/tune.mp3"});
  explorer->SelectObject(TrackNode(project, 0));
  ASSERT_NE(Shown<TSimpleWavePlayForm>(*explorer), nullptr);
  EXPECT_EQ(BarTexts(OwnToolBar(*explorer)), (QStringList{"Play", "Pause", "Stop", "Extract"}));
  QMenu* waveplay = MenuBarMenu(*explorer, QStringLiteral("&Waveplay"));
  ASSERT_NE(waveplay, nullptr);
  EXPECT_TRUE(MenuTexts(waveplay).contains("Extract"));

  // As the user does: the tool button.
  auto* track = static_cast<TTreeAudioTrack*>(project->Project()->GetTrack(0));
  OwnToolBar(*explorer)->actions().at(3)->trigger();
  ASSERT_TRUE(WaitFor([&] { return !track->FIsMP3; }));
  QApplication::processEvents();
  const std::string wave = dir + "/tune (1).wav";
  EXPECT_EQ(track->FFileName, wave);
  EXPECT_EQ(Soxi("-r", wave), "44100");
  EXPECT_EQ(Soxi("-c", wave), "2");
  EXPECT_EQ(Soxi("-b", wave), "16");
  EXPECT_NEAR(static_cast<double>(SoxiSamples(wave)), 3.0 * 44100, 0.1 * 44100);  // the encoder's padding aside
  EXPECT_EQ(SoxiSamples(dir + "/tune.wav"), 44100);  // untouched
  // The pane shows the wave now, without Extract.
  auto* player = Shown<TSimpleWavePlayForm>(*explorer);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(BarTexts(OwnToolBar(*explorer)), (QStringList{"Play", "Pause", "Stop"}));
  EXPECT_NEAR(player->LengthMs(), 3000, 100);
}

TEST_F(AudioPaneTools, ArrangerFromItsActionMergesIntoANewProjectInTheTree) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/a.wav", 2, 330);
  Tone(dir + "/b.wav", 3, 440);
  TTreeVCDView* project = ShowProject("Concert", {dir + "/a.wav", dir + "/b.wav"});
  TObjectAction* arrange = FindAction(*explorer, QStringLiteral("Track Arranger"));
  ASSERT_NE(arrange, nullptr);
  ASSERT_TRUE(arrange->isEnabled());
  arrange->trigger();
  QApplication::processEvents();
  auto* arranger = Shown<TArrangerForm>(*explorer);
  ASSERT_NE(arranger, nullptr);
  EXPECT_TRUE(arrange->isChecked());
  EXPECT_FALSE(explorer->lvList->isVisible());
  // The merge writes into the test's folders.
  QDir().mkpath(QString::fromStdString(dir + "/projects"));
  QDir().mkpath(QString::fromStdString(dir + "/samples"));
  arranger->ProjectFolder = QString::fromStdString(dir + "/projects");
  arranger->SamplesFolder = QString::fromStdString(dir + "/samples");
  arranger->SetMarkerB(5 * 44100);
  // A short arrangement fits the window; zoomed in it is twice as wide and scrolls.
  QScrollArea* scroller = arranger->Scroller();
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(arranger->Zoom(), 1.0);
  EXPECT_EQ(arranger->View()->width(), scroller->viewport()->width());
  arranger->ZoomIn();
  QApplication::processEvents();
  EXPECT_EQ(arranger->View()->width(), 2 * scroller->viewport()->width());
  EXPECT_GT(scroller->horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(orv::gallery::SaveWidget(explorer.get(), Gallery(), QStringLiteral("MainWindow-Arranger")));
  arranger->ZoomOut();
  arranger->ZoomOut();  // never below the whole arrangement
  EXPECT_EQ(arranger->Zoom(), 1.0);
  EXPECT_EQ(arranger->View()->width(), scroller->viewport()->width());
  // The project tree is locked while the merge runs, the status bar shows its progress.
  bool treeLocked = false;
  QObject::connect(arranger, &TArrangerForm::MergeStarted, explorer.get(), [&] {
    QTimer::singleShot(0, explorer.get(), [&] { treeLocked = !explorer->tvProjects->isEnabled(); });
  });
  std::vector<TWorkSeen> seen;
  QObject::connect(arranger, &TArrangerForm::MergeProgress, explorer.get(), [&](int percent) {
    TWorkSeen s;
    s.Percent = percent;
    s.Text = explorer->StatusPanel[0]->text();
    s.Busy = explorer->StatusDisplay->Busy;
    s.Icon = explorer->StatusIcon->isVisible();
    s.Position = explorer->StatusDisplay->Position;
    s.TreeEnabled = explorer->tvProjects->isEnabled();
    seen.push_back(s);
  });
  arranger->btnMergeClick();
  EXPECT_TRUE(treeLocked);
  EXPECT_TRUE(explorer->tvProjects->isEnabled());
  EXPECT_FALSE(explorer->StatusDisplay->Busy);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().Text, "Merging...");
  EXPECT_EQ(seen.back().Text, "Merging part 2 of 2 (100%)");
  for (const TWorkSeen& s : seen) {
    SCOPED_TRACE(s.Text.toStdString());
    EXPECT_TRUE(s.Busy);
    EXPECT_TRUE(s.Icon);
    EXPECT_EQ(s.Position, s.Percent);
    EXPECT_FALSE(s.TreeEnabled);
  }
  QApplication::processEvents();

  // The new project is in the tree, expanded, with one track per part; the selection stayed.
  TTreeVCDView* merged = explorer->ProjectsNode()->FindProject(QString::fromStdString(dir + "/projects/Concert (Mixed).vcd"));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(explorer->Selected(), project);
  EXPECT_TRUE(merged->FNode->isExpanded());
  explorer->SelectObject(merged);
  EXPECT_EQ(merged->FNode->childCount(), 2);
  ASSERT_EQ(merged->Project()->GetTrackCount(), 2u);
  long long total = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string part = static_cast<TTreeAudioTrack*>(merged->Project()->GetTrack(i))->FFileName;
    EXPECT_EQ(Soxi("-r", part), "44100");
    total += SoxiSamples(part);
  }
  // The mix runs from A to B in whole disc sectors (588 samples each).
  EXPECT_EQ(total, 5 * 44100 / 588 * 588);
  // Leaving the project with the arranger frees it.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Shown<TArrangerForm>(*explorer), nullptr);
}

}  // namespace

// A player or editor that cannot be made (the audio system failing) leaves the track's pane
// empty, with the track's own actions; one made without an audio output says so in its status
// line from the start.
TEST_F(AudioPaneTools, APaneThatCannotPlayStaysEmptyAndAWorkingOneTellsAMissingOutput) {
  ORV_REQUIRE_TOOL("sox");
  Tone(dir + "/song.wav", 2, 440);
  TTreeVCDView* project = ShowProject("Silent", {dir + "/song.wav"});
  ASSERT_EQ(project->FNode->childCount(), 1);
  TAudioPaneServices& services = AudioPaneServices();
  const TAudioPaneServices installed = services;
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor);
    WizardSettings().setProperty("WaveEditEnh", editor);
    auto fail = [](TTreeAudioTrack*, QWidget*) -> TAudioPanePlayer* {
      throw std::runtime_error("the audio output cannot be opened");
    };
    services.CreatePlayer = fail;
    services.CreateEditor = fail;
    orv::dialogs::TDialogService::Instance().ClearRequests();
    explorer->SelectObject(project);
    explorer->SelectObject(TrackNode(project, 0));
    QApplication::processEvents();
    services = installed;
    EXPECT_EQ(Shown<TWaveEditForm>(*explorer), nullptr);
    EXPECT_EQ(Shown<TSimpleWavePlayForm>(*explorer), nullptr);
    EXPECT_TRUE(orv::dialogs::TDialogService::Instance().Requests().empty());
    EXPECT_NE(FindAction(*explorer, QStringLiteral("Move Up")), nullptr);  // the track's own actions stay
  }

  // The real tools: their status line tells a missing output before Play is pressed.
  QString why;
  const bool output = orv::audio::TWaveOut::Available(&why);
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor);
    WizardSettings().setProperty("WaveEditEnh", editor);
    explorer->SelectObject(project);
    explorer->SelectObject(TrackNode(project, 0));
    QApplication::processEvents();
    QLabel* status = editor ? (Shown<TWaveEditForm>(*explorer) ? Shown<TWaveEditForm>(*explorer)->StatusLabel() : nullptr)
                            : (Shown<TSimpleWavePlayForm>(*explorer) ? Shown<TSimpleWavePlayForm>(*explorer)->StatusLabel() : nullptr);
    ASSERT_NE(status, nullptr);
    if (output)
      EXPECT_TRUE(status->text().isEmpty()) << status->text().toStdString();
    else
      EXPECT_EQ(status->text(), why);
  }
}
