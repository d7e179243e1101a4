// Renders the track property sheets offscreen, each page as a PNG in the build folder
// (project/forms/tests/gallery), to look at their layout.
#include <gtest/gtest.h>

#include <QDir>
#include <QTabWidget>

#include "base/tools/CDAudioWave.h"
#include "project/AudioTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/forms/TrackPropForms.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"

// The test builds a project with a wave track and an image track from files it makes itself, fills
// the property sheet of each and saves the pages as pictures. If lame and sox are both found, the
// sheet of an MP3 track is added. The forms point at tracks the project owns, so the project has
// to outlive them. The layout itself is not checked: the test fails when a picture cannot be saved
// or a tool fails, and the pictures are for a person to look at.
TEST(TrackPropGallery, RendersEverySheetPage) {
  const QString out = QStringLiteral(ORV_BINARY_DIR "/project/forms/tests/gallery");
  QDir().mkpath(out);
  const std::string dir = orv::test::MakeTempDir("trackgallery");
  TTreeVCD project(dir + "/Holiday.vcd", false);
  project.MarkLoaded();
  {
    TWaveHeader header{};
    // The size is 215 seconds of CD audio, 3 minutes 35 seconds: 2352 bytes by 75 sectors by 215.
    MakeCDAudioWaveHeader(2352 * 75 * 215, header);
    std::string data(reinterpret_cast<const char*>(header.data()), header.size());
    // resize() adds zero bytes, so the track is silent; the header was made for just this length.
    data.resize(data.size() + 2352 * 75 * 215);
    orv::test::WriteFileBytes(dir + "/Morning_Walk_in_the_Mountains_of_the_South.wav", data);
    std::string iso(40 * 2048, '\0');
    // The escape ends before the C, so the text is the type byte 1 followed by CD001, six bytes
    // for six replaced.
    iso.replace(16 * 2048, 6, "\1CD001");
    iso[16 * 2048 + 6] = 1;
    // The label has to be exactly 32 characters with its spaces; another length would shift the
    // date field and change the image's size.
    iso.replace(16 * 2048 + 40, 32, "HOLIDAY_2026                    ");
    iso.replace(16 * 2048 + 813, 16, "2026061512301500");
    orv::test::WriteFileBytes(dir + "/holiday.iso", iso);
  }
  auto audio = std::make_unique<TTreeAudioTrack>(&project, 1, true);
  audio->SetSourceFile(dir + "/Morning_Walk_in_the_Mountains_of_the_South.wav");
  audio->FCDPerformer = "The Walkers";
  audio->FISRC = "DE-K25-2001-00042";
  auto* a = static_cast<TTreeAudioTrack*>(project.AddTrack(std::move(audio)));
  auto image = std::make_unique<TTreeImageTrack>(&project, 2, true);
  image->SetSourceFile(dir + "/holiday.iso");
  auto* i = static_cast<TTreeImageTrack*>(project.AddTrack(std::move(image)));

  bool ok = true;
  {
    TAudioTrackPropForm f(QIcon(), a, QString(), QStringLiteral("Audiotrack"), QString::fromStdString(a->GetCaption()));
    FillAudioTrackSheet(f, *a);
    for (int page = 0; page < f.pcProperties->count(); ++page) {
      f.pcProperties->setCurrentIndex(page);
      // The result is collected without stopping, so one page that fails does not keep the others
      // from being saved.
      ok &= orv::gallery::SaveWidget(&f, out, QStringLiteral("AudioTrackPropForm-%1").arg(page));
    }
  }
  {
    TImageTrackPropForm f(QIcon(), i, QString(), QStringLiteral("Track from an image"),
                          QString::fromStdString(i->GetCaption()));
    FillImageTrackSheet(f, *i);
    for (int page = 0; page < f.pcProperties->count(); ++page) {
      // A hidden page, such as CD-Text for a data image, gets no picture. File names use the tab's
      // index, so the numbers can have gaps.
      if (!f.pcProperties->isTabVisible(page)) continue;
      f.pcProperties->setCurrentIndex(page);
      ok &= orv::gallery::SaveWidget(&f, out, QStringLiteral("ImageTrackPropForm-%1").arg(page));
    }
  }
  // An MP3 source with both tag kinds (when the encoder is there to make one).
  if (!orv::test::FindTool("lame").empty() && !orv::test::FindTool("sox").empty()) {
    const std::string wave = dir + "/mp3src.wav";
    const std::string mp3 = dir + "/Evening_Song.mp3";
    // Without the tools this block is passed over and the test can still succeed; once they are
    // found, a failed run is an error.
    auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "3", "sine", "440"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = orv::test::RunCommand({"lame", "--quiet", "--add-id3v2", "--tt", "Evening Song", "--ta", "The Walkers", wave, mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto track = std::make_unique<TTreeAudioTrack>(&project, 3, true);
    track->SetSourceFile(mp3);
    auto* m = static_cast<TTreeAudioTrack*>(project.AddTrack(std::move(track)));
    TAudioTrackPropForm f(QIcon(), m, QString(), QStringLiteral("Audiotrack"), QString::fromStdString(m->GetCaption()));
    FillAudioTrackSheet(f, *m);
    // One picture is enough here: the page the sheet opens with.
    ok &= orv::gallery::SaveWidget(&f, out, QStringLiteral("AudioTrackPropForm-mp3"));
  }
  EXPECT_TRUE(ok);
}
