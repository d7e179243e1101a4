// The wave editor and its effects window offscreen: splitting a track of a project into parts
// that replace it, the question before replacing files, saving with a backup, normalising, the
// bars, zooming and playback without a device. Files are checked with soxi and sox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QSlider>

#include <cmath>
#include <cstdio>
#include <functional>

#include "burner/audio/WaveEdit.h"
#include "burner/audio/WaveEffects.h"
#include "burner/audio/WaveFiles.h"
#include "platform/audio/WaveViews.h"
#include "platform/audio/WaveOut.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::wavetools;
using orv::test::RunCommand;

// Drives the editor through its click methods and compares the wave and marks in memory, the
// project's tracks and the files on disk. A typical test opens an editor on a file or a project
// track, sets a locator, selection, slider or effects, and calls btnSaveWaveClick, which writes
// one file or, after splits, the parts. The fixture switches the shared dialog service to scripted
// answers, so an answer must be queued before the click that raises its question. The last test
// pins saved files by digest.
class WaveEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    // The service outlives each test, so requests left by an earlier one would spoil the counts
    // checked here.
    orv::dialogs::TDialogService::Instance().ClearRequests();
    FDir = orv::test::MakeTempDir("waveedit");
  }
  // Scripted answering is switched off again because the service is shared by the whole process.
  void TearDown() override { orv::dialogs::TDialogService::Instance().SetScripted(false); }

  std::string Sox(const std::string& name, std::vector<std::string> effect) {
    const std::string path = FDir + "/" + name;
    std::vector<std::string> argv{"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path};
    // Effects follow the output path on a sox command line, so they go last; with -n as input the
    // synth effect makes the sound.
    argv.insert(argv.end(), effect.begin(), effect.end());
    EXPECT_EQ(RunCommand(argv).exitCode, 0);
    return path;
  }
  std::string FDir;
};

// Length in samples per channel; stol throws if soxi printed no number.
long Soxi(const std::string& path) { return std::stol(RunCommand({"soxi", "-s", path}).out); }

TEST_F(WaveEditTest, SplitPartsReplaceTheTrackInPlaceWithTheirMarks) {
  ORV_REQUIRE_TOOL("sox");
  const std::string song = Sox("song.wav", {"synth", "10", "whitenoise"});
  const std::string other = Sox("other.wav", {"synth", "1", "sine", "440"});
  TTreeVCD project(FDir + "/p.vcd", false);
  project.MarkLoaded();
  for (const auto& f : {other, song, other}) project.AddFile(f);
  auto* track = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(1));
  ASSERT_NE(track, nullptr);
  track->FIndexes = {100000, 200000};
  TWaveEditForm* editor = OpenWaveEditorForTrack(nullptr, track);
  // Takes ownership at once. Declared after the project, the editor is destroyed first, while the
  // project still exists.
  std::unique_ptr<TWaveEditForm> owner(editor);
  ASSERT_EQ(editor->Wave().Samples(), 441000);
  // TrackNumber counts from 1 while GetTrack counts from 0.
  EXPECT_EQ(editor->TrackNumber, 2);
  editor->SetLocator(150000);
  editor->btnSplitTrackClick();
  editor->SetLocator(300000);
  editor->btnSplitTrackClick();
  // A split also adds its point to the index marks, which stay sorted: 150000 and 300000 join the
  // two marks taken from the track.
  EXPECT_EQ(editor->IndexMarks(), (std::vector<std::int32_t>{100000, 150000, 200000, 300000}));
  bool replaced = false;
  QObject::connect(editor, &TWaveEditForm::TracksReplaced, [&] { replaced = true; });
  editor->btnSaveWaveClick();
  EXPECT_TRUE(replaced);
  // The edited track has given way to its parts, so the editor must no longer point to it.
  EXPECT_EQ(editor->Track, nullptr);
  // One of three tracks is replaced by three parts: 3 - 1 + 3 = 5.
  ASSERT_EQ(project.GetTrackCount(), 5u);
  // The cuts at 150000 and 300000 divide the 441000 samples into 0 to 150000, 150000 to 300000 and
  // 300000 to 441000.
  const long samples[] = {150000, 150000, 141000};
  for (int i = 0; i < 3; ++i) {
    auto* t = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(static_cast<std::size_t>(i + 1)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FFileName, FDir + "/song-" + std::to_string(i) + ".wav");
    EXPECT_EQ(t->FTrackNumber, i + 2);
    EXPECT_EQ(Soxi(t->FFileName), samples[i]);
    // Marks count from the start of their part: 200000 becomes 200000 - 150000 = 50000 in the
    // second. Marks on a split point are dropped, as a part begins there anyway.
    const std::vector<std::vector<std::int32_t>> marks{{100000}, {50000}, {}};
    EXPECT_EQ(t->FIndexes, marks[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(dynamic_cast<TTreeAudioTrack*>(project.GetTrack(4))->FFileName, other);
  // The parts joined give the song's sample bytes, so no sample is lost, doubled or changed at a
  // cut.
  EXPECT_EQ(RunCommand({"sox", FDir + "/song-0.wav", FDir + "/song-1.wav", FDir + "/song-2.wav", "-t", "raw", "-"}).out,
            RunCommand({"sox", song, "-t", "raw", "-"}).out);
}

TEST_F(WaveEditTest, ExistingPartsAreReplacedOnlyAfterAskingTheUser) {
  ORV_REQUIRE_TOOL("sox");
  const std::string song = Sox("song.wav", {"synth", "2", "whitenoise"});
  // Of the two parts only song-1.wav exists beforehand, and its content would show any
  // overwriting.
  orv::test::WriteFileBytes(FDir + "/song-1.wav", "keep me");
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(song)));
  editor->SetLocator(44100);
  editor->btnSplitTrackClick();
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  // The question is asked and answered inside the click, so the answer has to be waiting.
  dialogs.QueueAnswer(IDNO);
  editor->btnSaveWaveClick();
  EXPECT_EQ(orv::test::ReadFileBytes(FDir + "/song-1.wav"), "keep me");
  // No applies to the whole save: song-0.wav is not written either, although no older file stood
  // in its way.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(FDir + "/song-0.wav")));
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_TRUE(dialogs.Requests()[0].Text.contains(QStringLiteral("song-1.wav")));
  dialogs.QueueAnswer(IDYES);
  editor->btnSaveWaveClick();
  // The split at 44100 of 88200 samples leaves 44100 for the second part.
  EXPECT_EQ(Soxi(FDir + "/song-1.wav"), 44100);
}

TEST_F(WaveEditTest, NormaliseAndSaveKeepTheOldVersionAsBackup) {
  ORV_REQUIRE_TOOL("sox");
  const std::string tone = Sox("tone.wav", {"synth", "2", "sine", "1000", "gain", "-12"});
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(tone)));
  editor->acNormalizeWave();
  EXPECT_EQ(editor->Wave().Peak(), 32767);
  editor->btnSaveWaveClick();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(FDir + "/tone.~wav")));
  const auto stat = RunCommand({"sox", tone, "-n", "stat"});
  const auto at = stat.err.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos);
  // The label is 18 characters long, hence at + 18, and stod skips the spaces after it. -0.1 dB is
  // an amplitude of about 0.989.
  EXPECT_GE(20 * std::log10(std::stod(stat.err.substr(at + 18))), -0.1);
  const auto old = RunCommand({"sox", FDir + "/tone.~wav", "-n", "stat"});
  // The backup still holds the tone as it was before, at -12 dB or about a quarter of full scale.
  EXPECT_NEAR(20 * std::log10(std::stod(old.err.substr(old.err.find("Maximum amplitude:") + 18))), -12, 0.1);
}

TEST_F(WaveEditTest, SavingATrackMeasuresItAgainAndKeepsItsTitleAndMarks) {
  ORV_REQUIRE_TOOL("sox");
  const std::string song = Sox("song.wav", {"synth", "2", "whitenoise"});
  TTreeVCD project(FDir + "/p.vcd", false);
  project.MarkLoaded();
  project.AddFile(song);
  auto* track = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(0));
  ASSERT_NE(track, nullptr);
  track->SetTrackTitle("My own title");
  track->FIndexes = {50000};
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditorForTrack(nullptr, track));
  editor->SetSelection(0, 10000);
  editor->CutClick();
  editor->btnSaveWaveClick();
  EXPECT_EQ(track->FTitle, "My own title");
  // A stereo 16-bit sample takes 4 bytes, so the 78200 samples left after the cut make 312800
  // bytes.
  EXPECT_EQ(track->FWaveDataSize, (88200 - 10000) * 4);
  // 10000 samples were cut ahead of the mark, so 50000 moves to 40000.
  EXPECT_EQ(track->FIndexes, (std::vector<std::int32_t>{40000}));
}

TEST_F(WaveEditTest, CutAndPasteMoveTheMarksWithTheAudio) {
  std::unique_ptr<TWaveEditForm> editor(new TWaveEditForm);
  ORV_REQUIRE_TOOL("sox");
  editor->LoadWaveFile(QString::fromStdString(Sox("w.wav", {"synth", "1", "whitenoise"})));
  editor->SetIndexMarks({1000, 5000, 20000});
  editor->SetSelection(2000, 6000);
  editor->CutClick();
  EXPECT_EQ(editor->Wave().Samples(), 44100 - 4000);
  // The cut takes out samples 2000 to 6000 and the mark 5000 with them; 20000 moves back by 4000
  // and 1000 stays.
  EXPECT_EQ(editor->IndexMarks(), (std::vector<std::int32_t>{1000, 16000}));
  editor->SetLocator(0);
  editor->PasteClick();
  EXPECT_EQ(editor->Wave().Samples(), 44100);
  // Pasting 4000 samples at 0 pushes 1000 to 5000 and 16000 to 20000. The mark lost in the cut
  // does not come back: this 5000 is the former 1000.
  EXPECT_EQ(editor->IndexMarks(), (std::vector<std::int32_t>{5000, 20000}));
}

TEST_F(WaveEditTest, AFileThatCannotBeReadIsSaidInTheStatusLine) {
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(FDir + "/none.wav")));
  EXPECT_TRUE(editor->Wave().Empty());
  EXPECT_TRUE(editor->StatusLabel()->text().contains(QStringLiteral("none.wav")));
  editor->btnPlayClick();  // nothing to play, nothing waits
  editor->btnSaveWaveClick();
  // Saving with no wave loaded asks nothing, so no dialog request is recorded.
  EXPECT_TRUE(orv::dialogs::TDialogService::Instance().Requests().empty());
}

TEST_F(WaveEditTest, ZoomingInStopsWhereSamplesWouldBeFewerThanPixels) {
  ORV_REQUIRE_TOOL("sox");
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(Sox("z.wav", {"synth", "1", "whitenoise"}))));
  editor->resize(900, 600);
  editor->show();
  QApplication::processEvents();
  editor->btnZoomInClick();
  // The first click takes 35 percent off each side, 15435 samples, and leaves 15435 to 28665 in
  // view.
  const std::int64_t d = std::llround(0.35 * 44100);
  EXPECT_EQ(editor->ZoomFrom(), d);
  EXPECT_EQ(editor->ZoomTo(), 44100 - d);
  // If each click kept 30 percent, four more would leave about 107 samples, so twenty clicks are
  // enough to run into the limit.
  for (int i = 0; i < 20; ++i) editor->btnZoomInClick();
  EXPECT_GT(editor->ZoomTo() - editor->ZoomFrom(), 300);  // never narrower than the view in samples
  editor->btnZoomOutClick();
  editor->btnNoZoomClick();
  EXPECT_EQ(editor->ZoomTo(), 44100);
}

TEST_F(WaveEditTest, PlaybackWithoutADeviceIsToldAndNeverWaits) {
  ORV_REQUIRE_TOOL("sox");
  // The message is given only where no output device exists, so elsewhere the test is skipped.
  if (orv::audio::TWaveOut::Available()) GTEST_SKIP() << "an audio device exists here";
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(Sox("p.wav", {"synth", "1", "sine", "300"}))));
  editor->btnPlayClick();
  EXPECT_FALSE(editor->Playing());
  EXPECT_TRUE(editor->StatusLabel()->text().contains(QStringLiteral("No audio output device")));
  editor->btnStopClick();
  EXPECT_EQ(editor->Locator(), 0);
}

TEST_F(WaveEditTest, EffectsWindowSetsTheChainAtOnce) {
  std::unique_ptr<TWaveEditForm> editor(new TWaveEditForm);
  TWaveEffectsForm* fx = editor->EffectsForm();
  fx->ShowPage(4);
  EXPECT_EQ(fx->Pages()->tabText(fx->Pages()->currentIndex()), QStringLiteral("Delay"));
  fx->findChild<QSlider*>(QStringLiteral("RightDelaySlider"))->setValue(120);
  EXPECT_EQ(editor->Effects().Delay.Right, 120);
  EXPECT_EQ(editor->Effects().Delay.Left, 0);
  auto* rate = fx->findChild<QLineEdit*>(QStringLiteral("edRate"));
  rate->setText(QStringLiteral("3.25"));
  // setText does not emit editingFinished, which Qt sends on Return or loss of focus, so the test
  // emits it itself.
  emit rate->editingFinished();
  // The slider holds hundredths: 3.25 is 325.
  EXPECT_EQ(fx->findChild<QSlider*>(QStringLiteral("sliderRate"))->value(), 325);
  EXPECT_DOUBLE_EQ(editor->Effects().Flanger.Rate, 3.25);
  editor->findChild<QSlider*>(QStringLiteral("slr3"))->setValue(-7);
  EXPECT_EQ(editor->Effects().EqRight[3], -7);
  fx->close();
}

TEST(WaveBars, PixelsSamplesAndLabels) {
  // 441 pixels show 441000 samples, so one pixel stands for 1000.
  EXPECT_EQ(SampleOfPixel(100, 441, 441000), 100000);
  EXPECT_EQ(PixelOfSample(100000, 441, 441000), 100);
  std::vector<QString> labels;
  // Numbering starts again at a split: segments 1 and 2 lie before 150000, and 1 and 2 again after
  // it.
  for (const auto& s : IndexBarSegments(441000, {100000, 150000, 200000}, {150000})) labels.push_back(s.Number);
  EXPECT_EQ(labels, (std::vector<QString>{"1", "2", "1", "2"}));
  labels.clear();
  for (const auto& s : IndexBarSegments(441000, {100000, 150000}, {150000})) labels.push_back(s.Number);
  EXPECT_EQ(labels.back(), QStringLiteral("1"));  // the last mark is the last split point
  // With 3 as the first track number, the part after the single split point is track 4.
  const auto tracks = TrackBarSegments(441000, {150000}, 3);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1].Label, QStringLiteral("Track 4"));
  // A position between the first and second point belongs to segment 1, counted from 0.
  EXPECT_EQ(SegmentOf({100000, 200000}, 150000), 1);
}

}  // namespace

namespace {

// A stereo wave of tones and noise (the same every run), 3.3 s: several save blocks and a
// partial one.
std::string WriteTestWave(const std::string& path) {
  orv::audio::TWaveBuffer wave(orv::audio::TPcmFormat{}, 145530);
  std::uint32_t seed = 12345;
  std::int16_t* v = wave.Data();
  for (std::int64_t i = 0; i < wave.Samples(); ++i) {
    // The step relies on unsigned overflow, which wraps modulo 2^32 and is well defined.
    seed = seed * 1664525u + 1013904223u;
    // The upper 16 bits run from 0 to 65535; less 32768 and divided, the noise lies between -1 and
    // just below 1.
    const double noise = static_cast<double>(static_cast<std::int32_t>(seed >> 16) - 32768) / 32768.0;
    const double t = static_cast<double>(i) / 44100;
    // The amplitudes add up to 15000 at most, so the cast to 16 bits cannot overflow.
    v[2 * i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 6100 * t) + 2000 * noise);
    // t * (1 + t) makes a rising tone: its frequency is 95 * (1 + 2t), from 95 Hz to about 722 Hz
    // at 3.3 s.
    v[2 * i + 1] = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 95 * t * (1 + t)) + 3000 * noise);
  }
  orv::wavetools::WriteWaveFile(path, wave, 0, wave.Samples());
  return path;
}

std::uint64_t FileDigest(const std::string& path) {
  QFile f(QString::fromStdString(path));
  // A file that cannot be opened gives 0, which is none of the digests expected below, so the
  // comparison fails.
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray bytes = f.readAll();
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  // Through uint8_t a byte of 0x80 or more changes only the low 8 bits; a signed char would be
  // sign-extended and flip the upper bits too.
  for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

// Saving writes the same bytes for every kind of change as the editor always wrote (digests of
// the files it wrote before saving went block by block), and the wave in memory afterwards is
// the saved one.
TEST_F(WaveEditTest, SavedWavesKeepTheirBytes) {
  using orv::audio::TEffectSettings;
  // A digest covers the whole file, so it holds only for this exact input wave and change;
  // altering WriteTestWave would invalidate every digest in the table.
  struct TCase {
    const char* name;
    std::function<void(TWaveEditForm&)> change;
    std::uint64_t digest;
  };
  auto eq = [](TWaveEditForm& e) {
    TEffectSettings s;
    for (int b = 0; b < orv::audio::kEqBands; ++b) {
      // Gains differ by band and side, so mixed-up bands or channels change the bytes: band 0 gets
      // -4 and 12, band 1 gets 6.5 and 9.5.
      s.EqLeft[static_cast<std::size_t>(b)] = (b % 2 ? 6 : -4) + b * 0.5;
      // Band 4 is flat on the right, where the formula would give 2.
      s.EqRight[static_cast<std::size_t>(b)] = b == 4 ? 0 : 12 - 2.5 * b;
    }
    s.DeNoise.Enabled = true;
    s.DeNoise.Gain = -6;
    e.SetEffects(s);
  };
  const std::vector<TCase> cases = {
      {"equaliser", eq, 0xa16d2c7d8654395aull},
      {"normalise", [](TWaveEditForm& e) { e.acNormalizeWave(); }, 0xba84746edd84a3e7ull},
      {"envelope and equaliser",
       [&](TWaveEditForm& e) {
         e.findChild<QSlider*>(QStringLiteral("slEnvelope"))->setValue(-5000);
         // Added on top of the moved envelope slider, so one save has to apply both.
         eq(e);
       },
       0x9f2741e5e9cc7d70ull},
      {"every effect",
       [](TWaveEditForm& e) {
         TEffectSettings s;
         s.Panning = 0.3;
         s.Flanger.Enabled = true, s.Flanger.Rate = 0.7, s.Flanger.Depth = 2, s.Flanger.Feedback = 20;
         s.Reverb.Enabled = true, s.Reverb.Filter = true, s.Reverb.Delay = {30, 55, 80, 0, 0, 0},
         s.Reverb.Gain = {40, 25, 10, 0, 0, 0};
         s.Phase.Enabled = true, s.Phase.WetMix = 40, s.Phase.Rate = 0.5, s.Phase.Depth = 3;
         s.Delay.Enabled = true, s.Delay.Left = 120, s.Delay.Right = 45;
         s.EqLeft[2] = 5;
         e.SetEffects(s);
       },
       0x97caf85b8f112900ull},
      {"pitch",
       [](TWaveEditForm& e) {
         TEffectSettings s;
         s.Pitch.Enabled = true, s.Pitch.Pitch = 7;
         e.SetEffects(s);
       },
       0x0485b1d1242b3ad0ull},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The save overwrites this file, so each case starts from a newly written one.
    const std::string file = WriteTestWave(FDir + "/digest.wav");
    std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(file)));
    ASSERT_EQ(editor->Wave().Samples(), 145530);
    c.change(*editor);
    editor->btnSaveWaveClick();
    EXPECT_EQ(FileDigest(file), c.digest);
    const orv::audio::TWaveBuffer saved = orv::audio::LoadWaveFile(file);
    // Lengths are compared first: std::equal is given no end for the editor's data and would read
    // past a shorter buffer.
    ASSERT_EQ(editor->Wave().Samples(), saved.Samples());
    EXPECT_TRUE(std::equal(saved.Data(), saved.Data() + saved.Samples() * 2, editor->Wave().Data()));
  }
}
