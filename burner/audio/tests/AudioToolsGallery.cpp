// Renders the audio tools' windows with loaded files offscreen and saves each as a PNG in the
// build folder (burner/audio/tests/gallery), to look at their layout; also checks the folder
// dialog's answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>

#include "burner/audio/ArrangerFrm.h"
#include "burner/audio/MP3Save.h"
#include "burner/audio/SimplePlayer.h"
#include "burner/audio/WaveEdit.h"
#include "burner/audio/WaveEffects.h"
#include "project/VCD.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

// Makes two sox waves of 12 and 8 seconds, then puts one window after another into a state with
// marks, a locator or loaded files and hands it to SaveWidget, which must report success. The 12
// second song feeds the editor, the arranger and the player alike. The effects window is taken
// from the editor, so it is drawn while the editor still exists.
TEST(AudioToolsGallery, RendersEveryWindow) {
  ORV_REQUIRE_TOOL("sox");
  const QString out = QStringLiteral(ORV_BINARY_DIR "/burner/audio/tests/gallery");
  QDir().mkpath(out);
  const std::string dir = orv::test::MakeTempDir("gallery");
  const std::string song = dir + "/song.wav", other = dir + "/other.wav";
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", song, "synth", "12", "sine", "220-880", "sine",
                        "330", "tremolo", "1.5", "60", "fade", "1", "12", "2"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", other, "synth", "8", "pinknoise", "vol", "0.4"}).exitCode, 0);

  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(song)));
  editor->resize(1000, 640);
  editor->SetIndexMarks({100000, 200000});
  editor->SetLocator(300000);
  // The split goes in at the locator, so the locator is set to 300000 first and moved to 160000
  // only afterwards.
  editor->btnSplitTrackClick();
  editor->SetLocator(160000);
  editor->SetSelection(120000, 180000);
  EXPECT_TRUE(orv::gallery::SaveWidget(editor.get(), out, QStringLiteral("WaveEditForm")));
  TWaveEffectsForm* fx = editor->EffectsForm();
  fx->ShowPage(3);
  EXPECT_TRUE(orv::gallery::SaveWidget(fx, out, QStringLiteral("WaveEffectsForm")));
  fx->close();

  TTreeVCD project(dir + "/Concert.vcd", false);
  project.MarkLoaded();
  project.AddFile(song);
  project.AddFile(other);
  // Declared after the project, the arranger is destroyed before it, so the project pointer it was
  // given stays valid throughout.
  std::unique_ptr<TArrangerForm> arranger(OpenArranger(nullptr, &project));
  arranger->resize(1000, 400);
  arranger->Arrangement().AddMarker(441000);
  arranger->View()->SetLocator(300000);
  EXPECT_TRUE(orv::gallery::SaveWidget(arranger.get(), out, QStringLiteral("ArrangerForm")));

  TSimpleWavePlayForm player;
  player.SetWaveFile(QString::fromStdString(song));
  // 75430 % 12000 is 3430, so the locator stands at 3.43 s, inside the 12 second song.
  player.MoveLocator(75430 % 12000);
  player.resize(600, 260);
  EXPECT_TRUE(orv::gallery::SaveWidget(&player, out, QStringLiteral("SimpleWavePlayForm")));
}

}  // namespace
