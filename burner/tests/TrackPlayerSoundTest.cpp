// The track player of a disc in a virtual reader, playing digitally through a private sound
// server: the level meters and the oscilloscope of its digital panel follow what plays. A picture
// of the window while it plays goes to the gallery folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>

#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/TrackPlayForm.h"
#include "burner/tests/ProgramTestSupport.h"
#include "device/HardwareLibrary.h"
#include "platform/audio/WaveOut.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "tests/support/Gallery.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;

namespace {

[[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new orv::test::TSoundServer);

// Processes events until `done` holds or the bound runs out.
bool RunUntil(const std::function<bool()>& done, int boundMs) {
  QElapsedTimer bound;
  bound.start();
  while (!done() && bound.elapsed() < boundMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(TrackPlayerSound, TheMetersAndTheOscilloscopeFollowWhatPlays) {
  ORV_REQUIRE_TOOL("pulseaudio");
  ASSERT_TRUE(orv::audio::TWaveOut::Available()) << "the private sound server gives no output device";
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  std::shared_ptr<vd::DriveSet> set = vd::DriveSet::Open();
  if (!set->FindDrive("H")) set->AddDrive("H", vd::DriveType::Reader);
  const std::string dir = orv::test::CaseDir();
  programtest::MakeAudioCue(dir, "Sound Disc");
  vd::LoadCueImage(*set->FindDrive("H"), dir + "/audio.cue", true);
  LoadHardwareLibrary(0, 1);
  {
    TVCDExplorer window;
    window.resize(900, 600);
    window.show();
    QApplication::processEvents();
    TTreeSCSIDevice* h = nullptr;
    for (TTreeSCSIDevice* d : window.HardwareNode()->Drives())
      if (d->DeviceInfo.DriveLetter == 'H') h = d;
    ASSERT_NE(h, nullptr);
    window.SelectObject(h);
    ASSERT_EQ(h->Tracks().size(), 2u);
    window.SelectObject(h->Tracks()[1]);
    TTrackPlayForm* player = h->Tracks()[1]->Player();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->Digital) << "no digital playback: " << player->cbReadDigital->toolTip().toStdString();
    EXPECT_TRUE(player->pnlDigitalplay->isVisible());
    EXPECT_EQ(player->MMLevel1->value(), 0);
    player->btnPlayClick();
    // The disc's samples are loud: both meters are up while the output plays on.
    EXPECT_TRUE(RunUntil([&] {
      return player->Position() > 0 && player->MMLevel1->value() > 30 && player->MMLevel2->value() > 30;
    }, 10000)) << player->Position() << " " << player->MMLevel1->value() << " " << player->MMLevel2->value();
    const QString gallery = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
    QDir().mkpath(gallery);
    EXPECT_TRUE(orv::gallery::SaveWidget(&window, gallery, QStringLiteral("MainWindow-TrackPlayer-Playing")));
    player->btnStopClick();
    EXPECT_FALSE(player->Playing());
    EXPECT_EQ(player->MMLevel1->value(), 0);  // the meters fall back
  }
  UnloadHardwareLibrary();
  orv::dialogs::TDialogService::Instance().SetScripted(false);
}

}  // namespace
