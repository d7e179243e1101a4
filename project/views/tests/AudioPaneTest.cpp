// The list pane of audio and image tracks: the player or editor the audio tools plug in, the
// actions each kind offers, the outside wave editor, and an MP3 source extracted to a wave file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/appsettings/Settings.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/views/AudioPane.h"
#include "project/views/ProjectViews.h"
#include "project/views/tests/ViewTestHelpers.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;
using orv::project::TModelNode;
using namespace testing_views;

namespace {

// A stand-in for the audio tools' player: records what the track asks of it.
class TFakePlayer : public TAudioPanePlayer {
 public:
  TFakePlayer(QWidget* parent, bool editor) : TAudioPanePlayer(parent), Editor(editor) {}
  // The caption shows which of the two fakes the pane embedded, so the tests tell them apart by
  // comparing action captions alone.
  void CreateActions(TObjectActionList* list, const std::function<void()>& extract) override {
    CreateObjectAction(list, Editor ? QStringLiteral("&Waveedit") : QStringLiteral("&Waveplay"), QString(), 11, -1,
                       [] {});
    // Kept instead of being turned into an action: a test can then see whether extraction was
    // offered (the function is empty for a wave file) and start it itself.
    Extract = extract;
  }
  void Reload() override { ++Reloads; }
  void ReleaseFile() override { ++Releases; }
  bool Editor;
  std::function<void()> Extract;
  int Reloads = 0;
  int Releases = 0;
};

// With a player embedded this also runs the player's own CreateActions, and that call is what sets
// TFakePlayer::Extract. Tests that look at Extract therefore call Captions first.
QStringList Captions(TTrackView* view) {
  TObjectActionList list;
  view->CreateActions(&list);
  QStringList captions;
  for (TObjectAction* a : list.Actions) captions << a->text();
  return captions;
}

// Builds a fresh action list and triggers each action whose text equals the caption, ampersand
// included. A caption that matches nothing is passed over silently, so the caller has to check the
// effect.
void Trigger(TTrackView* view, const QString& caption) {
  TObjectActionList list;
  view->CreateActions(&list);
  for (TObjectAction* a : list.Actions)
    if (a->text() == caption) a->trigger();
}

class AudioPane : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = orv::test::MakeTempDir("audiopane");
    // 75 sectors of 2352 bytes are one second of CD audio; with the 44-byte header the file has
    // 176444 bytes, the size the extraction test expects to find unchanged.
    WriteWave(dir + "/song.wav", 75);
    panel = new QFrame(&window);
    auto* layout = new QVBoxLayout(panel);
    list = new QTreeWidget(panel);
    layout->addWidget(list);
    // The root model takes ownership of the project; the pointer kept here is only borrowed.
    project = static_cast<TTreeVCD*>(rootModel.InsertChild(std::make_unique<TTreeVCD>(dir + "/Disc.vcd", false)));
    // No Disc.vcd is written to the new folder, so the project is marked as loaded instead of
    // being read from a file.
    project->MarkLoaded();
    root = new TModelTreeData(&rootModel, &tree, nullptr, -1, list);
    service.SetScripted(true);
    service.ClearRequests();
    // The setting outlives a single test, and one test below turns it on, so each test starts from
    // the simple player.
    WizardSettings().setProperty("WaveEditEnh", false);
  }
  // The makers installed by InstallFakes capture this fixture, so they are dropped before it is
  // destroyed.
  void TearDown() override {
    AudioPaneServices() = TAudioPaneServices{};
    ProjectViewServices() = TProjectViewServices{};
    TModelTreeData::OnDestroyed = nullptr;
  }
  // Gives the track to the project and returns its view, or null if it got none. The order
  // matters: root's Sync makes the project's view, and the Sync of that view then makes the one
  // for the new track. Image tracks pass through here too, as they derive from TTreeAudioTrack.
  TTrackView* Add(std::unique_ptr<TTreeAudioTrack> track, const std::string& file) {
    track->SetSourceFile(file);
    TTreePersistentData* t = project->AddTrack(std::move(track));
    root->Sync();
    if (auto* v = dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project))) v->Sync();
    return dynamic_cast<TTrackView*>(TModelTreeData::ViewOf(t));
  }
  TTrackView* AddAudio(const std::string& file) {
    // Track numbers start at 1, so the first track added to the empty project gets 0 + 1.
    return Add(std::make_unique<TTreeAudioTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true), file);
  }
  void InstallFakes() {
    AudioPaneServices().CreatePlayer = [this](TTreeAudioTrack*, QWidget* parent) {
      return last = new TFakePlayer(parent, false);
    };
    AudioPaneServices().CreateEditor = [this](TTreeAudioTrack*, QWidget* parent) {
      return last = new TFakePlayer(parent, true);
    };
  }
  // Encodes a one-second 440 Hz tone. The intermediate wave has a name of its own, so it takes
  // none of the "song" names the extraction test counts on. EXPECT is used because ASSERT cannot
  // return from a function that has a result.
  std::string MakeMp3(const std::string& name) {
    const std::string wave = dir + "/mp3src.wav";
    auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "1", "sine", "440"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = orv::test::RunCommand({"lame", "--quiet", wave, dir + "/" + name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return dir + "/" + name;
  }

  std::string dir;
  TDialogService& service = TDialogService::Instance();
  QWidget window;
  QFrame* panel = nullptr;
  QTreeWidget* list = nullptr;
  QTreeWidget tree;
  // Members are destroyed in reverse order, so the model and its project go while the tree and
  // window declared above still exist.
  TModelNode rootModel;
  TTreeVCD* project = nullptr;
  TModelTreeData* root = nullptr;
  // The fake made last, by either maker. It belongs to its parent widget and dangles once the
  // pane's controls are freed; a test that looks at it after that holds a QPointer.
  TFakePlayer* last = nullptr;
};

TEST_F(AudioPane, EachKindOffersItsActions) {
  // The tools are checked before MakeMp3 runs them.
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  TTrackView* wave = AddAudio(dir + "/song.wav");
  TTrackView* mp3 = AddAudio(MakeMp3("tune.mp3"));
  orv::test::MakeSparseFile(dir + "/image.iso", 40 * 2048);
  TTrackView* image = Add(std::make_unique<TTreeImageTrack>(project, 3, true), dir + "/image.iso");
  ASSERT_TRUE(wave && mp3 && image);
  // Without a player: what needs none.
  EXPECT_EQ(Captions(wave), (QStringList{"&Edit", "Move Up", "Move Down"}));
  EXPECT_EQ(Captions(mp3), (QStringList{"&Edit", "Extract", "Move Up", "Move Down"}));
  // An image track offers neither extraction nor the moves.
  EXPECT_EQ(Captions(image), (QStringList{"&Edit"}));
  // With the player shown: its own actions in place of the extraction, which it hosts.
  InstallFakes();
  for (TTrackView* v : {wave, mp3}) {
    v->FillList(-1);
    ASSERT_TRUE(v->FPlayer);
    // Kind 0 is the simple player, kind 1 the editor.
    EXPECT_EQ(v->FPlayerKind, 0);
  }
  EXPECT_EQ(Captions(wave), (QStringList{"&Edit", "&Waveplay", "Move Up", "Move Down"}));
  EXPECT_FALSE(static_cast<TFakePlayer*>(wave->FPlayer.data())->Extract);
  EXPECT_EQ(Captions(mp3), (QStringList{"&Edit", "&Waveplay", "Move Up", "Move Down"}));
  EXPECT_TRUE(static_cast<TFakePlayer*>(mp3->FPlayer.data())->Extract);
  image->FillList(-1);
  // The makers are installed by now, yet an image track gets no player.
  EXPECT_FALSE(image->FPlayer);
  EXPECT_EQ(Captions(image), (QStringList{"&Edit"}));
}

TEST_F(AudioPane, ThePaneEmbedsThePlayerOrTheEditorAndLetsThemGo) {
  TTrackView* wave = AddAudio(dir + "/song.wav");
  // No player installed: the list is hidden and the pane stays empty.
  wave->FillList(-1);
  EXPECT_TRUE(list->isHidden());
  EXPECT_FALSE(wave->FPlayer);

  InstallFakes();
  wave->ClearList();
  wave->FillList(-1);
  ASSERT_TRUE(wave->FPlayer);
  EXPECT_EQ(wave->FPlayer->parentWidget(), panel);
  EXPECT_FALSE(wave->FPlayer->isHidden());
  EXPECT_EQ(panel->frameShape(), QFrame::NoFrame);
  QPointer<TAudioPanePlayer> shown = wave->FPlayer;
  wave->RefreshList();  // the simple player is not reloaded
  EXPECT_EQ(last->Reloads, 0);
  wave->ClearList();
  // The pane frees its controls with a deferred delete. No event loop runs here, so those events
  // are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(shown);  // freed with the pane's controls
  EXPECT_FALSE(wave->FPlayer);

  // The settings ask for the editor: it is embedded and reloaded on refresh.
  WizardSettings().setProperty("WaveEditEnh", true);
  wave->FillList(-1);
  ASSERT_TRUE(wave->FPlayer);
  EXPECT_EQ(wave->FPlayerKind, 1);
  EXPECT_EQ(Captions(wave), (QStringList{"&Edit", "&Waveedit", "Move Up", "Move Down"}));
  wave->RefreshList();
  EXPECT_EQ(last->Reloads, 1);
  wave->ClearList();

  // A player that cannot be made leaves the pane empty and the actions as without one.
  AudioPaneServices().CreateEditor = [](TTreeAudioTrack*, QWidget*) -> TAudioPanePlayer* {
    // The exception has to be caught inside FillList; if it came through, the test would fail
    // here.
    throw std::runtime_error("no audio device");
  };
  wave->FillList(-1);
  EXPECT_FALSE(wave->FPlayer);
  EXPECT_EQ(Captions(wave), (QStringList{"&Edit", "Move Up", "Move Down"}));
}

TEST_F(AudioPane, ExtractingAnMp3MakesAWaveUnderAFreeName) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  TTrackView* view = AddAudio(MakeMp3("song.mp3"));
  auto* track = dynamic_cast<TTreeAudioTrack*>(view->Track());
  track->SetTrackTitle("Opening");
  // Together with the fixture's song.wav this takes the first two candidate names, which leaves
  // "song (2).wav" for the extracted file.
  orv::test::WriteFileBytes(dir + "/song (1).wav", "taken");
  InstallFakes();
  tree.setCurrentItem(view->FNode);
  view->FillList(-1);
  QPointer<TFakePlayer> player = last;
  // Called only for its side effect: it hands the extraction function to the player.
  Captions(view);
  ASSERT_TRUE(player && player->Extract);
  // The function being run is a member of the player itself, so the player must outlive the call.
  // That is why its deletion is deferred and the pointer is still set just below.
  player->Extract();
  // The player let go of the MP3 file first; it goes with the pane it was shown in.
  ASSERT_TRUE(player);
  EXPECT_EQ(player->Releases, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(player);
  EXPECT_EQ(track->FFileName, dir + "/song (2).wav");
  EXPECT_FALSE(track->FIsMP3);
  EXPECT_EQ(track->FTitle, "Opening");
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/song.wav").size(), std::size_t(75 * 2352 + 44));  // untouched
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/song (1).wav"), "taken");
  EXPECT_FALSE(view->FConverting);
  // The pane shows the wave file now: no extraction any more.
  EXPECT_EQ(Captions(view), (QStringList{"&Edit", "&Waveplay", "Move Up", "Move Down"}));
  // FPlayer is now the replacement made for the wave file, no longer the player held above.
  EXPECT_FALSE(static_cast<TFakePlayer*>(view->FPlayer.data())->Extract);
}

TEST_F(AudioPane, EditHandsTheFileToTheWaveEditorAsOneArgument) {
  // Spaces, both kinds of quotes and $(x) would be split or expanded if the path went through a
  // shell command line unquoted.
  const std::string odd = dir + "/it's a \"song\" $(x).wav";
  WriteWave(odd, 75);
  TTrackView* view = AddAudio(odd);
  const std::string script = dir + "/editor.sh";
  const std::string out = dir + "/editor.out";
  // The script writes the argument count and then each argument, each followed by "|". It fills a
  // temporary file and renames it, so the wait below cannot see the output half written.
  orv::test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + out + ".tmp\" && mv \"" + out +
                                        ".tmp\" \"" + out + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  WizardSettings().setProperty("UseStdWavEditor", false);
  WizardSettings().setProperty("WaveEditPath", QString::fromStdString(script));
  Trigger(view, QStringLiteral("&Edit"));
  // The editor runs detached: wait (bounded) for what it was given.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return std::filesystem::exists(out); }, std::chrono::seconds(60)))
      << "the editor was not started";
  // "1|" shows that the whole path arrived as a single argument; a path split at its spaces would
  // give a higher count.
  EXPECT_EQ(orv::test::ReadFileBytes(out), "1|" + odd + "|");

  // No editor to start: the user is told.
  WizardSettings().setProperty("WaveEditPath", QString());
  orv::project::TFixedAnswers answers;
  project->SetQuestions(&answers);
  Trigger(view, QStringLiteral("&Edit"));
  EXPECT_NE(answers.Errors.find("The wave editor could not be started"), std::string::npos) << answers.Errors;
}

}  // namespace
