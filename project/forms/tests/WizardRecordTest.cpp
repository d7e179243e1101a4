// The new-track wizard's recording page over a real sound server (a private PulseAudio whose
// input records a null sink): a recording becomes the new audio track's source, a test run
// writes nothing, and a recording without a file or with a file that cannot be made is told and
// offers no track. The file is checked with soxi; every wait is bounded.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <string>

#include "platform/audio/WaveIn.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardSteps.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::dialogs::TDialogService;
using orv::test::Soxi;
using orv::test::WaitFor;

[[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new orv::test::TSoundServer);

class WizardRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("pulseaudio");
    ORV_REQUIRE_TOOL("soxi");
    ASSERT_TRUE(orv::audio::TWaveIn::Available()) << "the private sound server gives no input device";
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    TDialogService::Instance().SetMessageHandler([this](const orv::dialogs::TDialogRequest& r) {
      Messages << r.Text;
      return IDOK;
    });
    Dir = orv::test::MakeTempDir("record");
    Project = std::make_unique<TTreeVCD>(Dir + "/Recorded.vcd", false);
    Project->MarkLoaded();
    Steps = std::make_unique<TProjectWizardSteps>(Project.get());
    W = Steps->Create(0, 1);  // an audio CD: the wizard asks for the audio source
    Do("next");
    ASSERT_EQ(W->Page(), wpAudioSource);
    ASSERT_TRUE(W->rbDirectAudio->isEnabled());
    Do("directaudio");
    Do("next");
    ASSERT_EQ(W->Page(), wpDirectAudio);
    ASSERT_EQ(Project->GetTrackCount(), 1u);
  }
  void TearDown() override {
    Steps.reset();
    TDialogService::Instance().SetMessageHandler(nullptr);
    TDialogService::Instance().SetScripted(false);
  }
  void Do(const std::string& command) {
    const QString error = W->Perform(QString::fromStdString(command));
    ASSERT_TRUE(error.isEmpty()) << command << ": " << error.toStdString();
  }
  // Samples until the page shows at least Ms of length.
  bool RunFor(std::int64_t ms) {
    return WaitFor([&] { return W->WaveIn()->Position() - W->FRecordStart >= ms; });
  }
  // Which of the page's buttons are enabled: Record, Test, Stop, Audio Properties, Back, Next.
  std::string Buttons() const {
    std::string out;
    for (QWidget* b : {static_cast<QWidget*>(W->btnRecord), static_cast<QWidget*>(W->btnTest),
                       static_cast<QWidget*>(W->btnStop), static_cast<QWidget*>(W->btnAudioProps),
                       static_cast<QWidget*>(W->btnBack), static_cast<QWidget*>(W->btnNext)})
      out += b->isEnabled() ? '1' : '0';
    return out;
  }

  std::string Dir;
  std::unique_ptr<TTreeVCD> Project;
  std::unique_ptr<TProjectWizardSteps> Steps;
  TNewTrackWizard* W = nullptr;
  QStringList Messages;
};

TEST_F(WizardRecording, ARecordingBecomesTheNewAudioTracksSource) {
  EXPECT_EQ(Buttons(), "110110");
  const std::string file = Dir + "/take.wav";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(file)});
  W->btnRecord->click();
  ASSERT_TRUE(W->WaveIn()->Running()) << Messages.join("\n").toStdString();
  const auto requests = TDialogService::Instance().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Caption, "Save new track as...");
  EXPECT_EQ(requests.back().Filter, "Wave-Audio|*.wav|All files|*.*");
  // While it runs only Stop is offered, and the header is disabled.
  EXPECT_EQ(Buttons(), "001000");
  EXPECT_FALSE(W->pnlHeader->isEnabled());
  ASSERT_TRUE(RunFor(1100));
  // At least a second is shown (more when the machine is slow to show it).
  ASSERT_TRUE(WaitFor([&] { return W->lblRecLength->text() != "0:00"; }));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$")).match(W->lblRecLength->text()).hasMatch())
      << W->lblRecLength->text().toStdString();
  EXPECT_TRUE(W->lblRecSize->text().endsWith(" KB"));
  W->btnStop->click();
  EXPECT_FALSE(W->WaveIn()->Running());
  EXPECT_EQ(W->lblRecLength->text(), "0:00");
  EXPECT_EQ(W->lblRecSize->text(), "0.00 KB");
  EXPECT_EQ(Buttons(), "110111");
  EXPECT_TRUE(W->pnlHeader->isEnabled());
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();

  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Soxi("-r", file), "44100");
  EXPECT_EQ(Soxi("-c", file), "2");
  EXPECT_EQ(Soxi("-b", file), "16");
  const double seconds = std::stod(Soxi("-D", file));
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(std::filesystem::file_size(file) - 44, std::stoull(Soxi("-s", file)) * 4) << "header and data agree";

  Do("next");
  EXPECT_EQ(W->Page(), wpFinish);
  EXPECT_EQ(W->btnNext->text(), "Finish");
  ASSERT_EQ(Project->GetTrackCount(), 1u);
  auto* track = dynamic_cast<TTreeAudioTrack*>(Project->GetTrack(0));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->FFileName, file);
}

TEST_F(WizardRecording, ATestWritesNothingUntilRecordIsPressed) {
  const std::string file = Dir + "/later.wav";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(file)});
  W->btnTest->click();
  ASSERT_TRUE(W->WaveIn()->Running());
  EXPECT_EQ(Buttons(), "101000") << "Record stays offered during a test";
  ASSERT_TRUE(RunFor(500));
  // Record while testing: no second question, the file starts now.
  const int asked = static_cast<int>(TDialogService::Instance().Requests().size());
  W->btnRecord->click();
  EXPECT_EQ(static_cast<int>(TDialogService::Instance().Requests().size()), asked);
  EXPECT_EQ(Buttons(), "001000");
  ASSERT_TRUE(RunFor(500));
  const std::int64_t sampled = W->WaveIn()->Position();
  W->btnStop->click();
  ASSERT_TRUE(std::filesystem::exists(file));
  const double seconds = std::stod(Soxi("-D", file));
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, sampled / 1000.0 - 0.3) << "the test's samples went into the file";
  EXPECT_TRUE(W->btnNext->isEnabled());

  // A test alone offers no track.
  const std::string other = Dir + "/test.wav";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(other)});
  W->btnTest->click();
  ASSERT_TRUE(RunFor(200));
  W->btnStop->click();
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(W->btnNext->isEnabled());
  EXPECT_FALSE(W->Perform("next").isEmpty());
}

TEST_F(WizardRecording, WithoutAFileNothingRunsAndAFileThatCannotBeMadeIsTold) {
  TDialogService::Instance().QueueFileAnswer({});
  W->btnRecord->click();
  EXPECT_FALSE(W->WaveIn()->Running());
  EXPECT_EQ(Buttons(), "110110");
  EXPECT_TRUE(Messages.isEmpty());

  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(Dir + "/gone/take.wav")});
  W->btnRecord->click();
  EXPECT_FALSE(W->WaveIn()->Running());
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].contains("gone/take.wav")) << Messages[0].toStdString();
  EXPECT_EQ(Buttons(), "110110");
  // Back takes the page's new track away again.
  Do("back");
  EXPECT_EQ(W->Page(), wpAudioSource);
  EXPECT_EQ(Project->GetTrackCount(), 0u);
}

TEST_F(WizardRecording, AudioPropertiesNameTheInputAndItsFormat) {
  W->btnAudioProps->click();
  const auto requests = TDialogService::Instance().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Caption, "Audio Properties");
  EXPECT_TRUE(requests.back().Text.contains(W->WaveIn()->Device().description()));
  EXPECT_TRUE(requests.back().Text.contains("44,100 Hz"));
}

TEST_F(WizardRecording, CancellingWhileRecordingKeepsAWholeFileAndAddsNoTrack) {
  const std::string file = Dir + "/cancelled.wav";
  TDialogService::Instance().QueueFileAnswer({QString::fromStdString(file)});
  W->btnRecord->click();
  ASSERT_TRUE(RunFor(300));
  Do("cancel");
  EXPECT_TRUE(W->FCancelled);
  EXPECT_FALSE(W->WaveIn()->Running());
  EXPECT_EQ(Project->GetTrackCount(), 0u);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Soxi("-r", file), "44100");
}

}  // namespace
