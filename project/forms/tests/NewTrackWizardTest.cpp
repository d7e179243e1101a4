// The new-track wizard driven page by page over a project: which page Next and Back lead to for
// each kind of disc, what each step does to the project, and the steps' refusals.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "base/ui/VCDSizes.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/ui/VCDSizeFrame.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardDiscDrives.h"
#include "project/forms/WizardSteps.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::dialogs::TDialogService;

// No sound server for this program, whatever the machine runs: the wizard finds no sound input.
class TNoSoundServer : public ::testing::Environment {
 public:
  // Google Test runs this before the first test, so the variable is in place before a wizard looks
  // for a sound input.
  void SetUp() override { qputenv("PULSE_SERVER", "unix:/nonexistent/orv-no-sound-server"); }
};
// The variable exists only so that the registration runs during static initialisation, before main
// starts the tests. Google Test owns the environment and deletes it.
[[maybe_unused]] auto* const gNoSoundServer = ::testing::AddGlobalTestEnvironment(new TNoSoundServer);

// The recording page's length and size texts: the size grows by 176,400 bytes a second, in KB
// of 1,024 bytes, and does not overflow at any length.
TEST(RecordTexts, LengthAndSizeOfARecording) {
  // 90,000 ms are 15,876,000 bytes, and divided by 1,024 that is 15503.91 KB. The length drops the
  // started second, so 999 ms still reads 0:00, while the size counts milliseconds. The 100 hours
  // come to 63,504,000,000 bytes, far beyond 32 bits.
  struct Case {
    std::int64_t Milliseconds;
    const char* Length;
    const char* Size;
  } const cases[] = {
      {0, "0:00", "0.00 KB"},
      {999, "0:00", "172.09 KB"},
      {1000, "0:01", "172.27 KB"},
      {90000, "1:30", "15503.91 KB"},
      {2400000, "40:00", "413437.50 KB"},  // 2400/90 times the 90-second size
      {3599999, "59:59", "620156.08 KB"},
      {3600000, "1:00:00", "620156.25 KB"},
      {3723000, "1:02:03", "641344.92 KB"},
      {100LL * 3600000, "100:00:00", "62015625.00 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Milliseconds);
    EXPECT_EQ(RecordLengthText(c.Milliseconds), c.Length);
    EXPECT_EQ(RecordSizeText(c.Milliseconds), c.Size);
  }
}

// A wave file of CD audio with Seconds of a rising pattern.
void WriteWave(const std::string& path, double seconds) {
  // The cast comes before the multiplication, so the data is always whole four-byte stereo
  // samples: 0.5 seconds give 22,050 samples and 88,200 bytes.
  const std::uint32_t bytes = static_cast<std::uint32_t>(seconds * 44100) * 4;
  std::string w = "RIFF";
  // Shifting the bytes out one by one, lowest first, gives the little-endian order RIFF needs on
  // any machine.
  auto le32 = [&w](std::uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto le16 = [&w](std::uint16_t v) { for (int i = 0; i < 2; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF); };
  // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk and 8 of the
  // data header make 36, plus the samples. One second gives 176,436.
  le32(36 + bytes);
  w += "WAVEfmt ";
  // The format chunk has 16 bytes: PCM, two channels, 44,100 samples a second, 176,400 bytes a
  // second, 4 bytes a sample pair, 16 bits. The byte rate must stay 44,100 times 4 if one of them
  // changes.
  le32(16);
  le16(1);
  le16(2);
  le32(44100);
  le32(176400);
  le16(4);
  le16(16);
  w += "data";
  le32(bytes);
  // The bytes run 0, 7, 14 and so on and wrap at 256, so byte 37 is 3.
  for (std::uint32_t i = 0; i < bytes; ++i) w += static_cast<char>((i * 7) & 0xFF);
  orv::test::WriteFileBytes(path, w);
}

// Gives each test an empty project in a temporary folder and replaces the message boxes by a
// script: texts collect in Messages, replies come from Answers. Tests open a wizard with Open,
// drive it with Do, then look at the project. Many replace Project themselves to start over within
// one test.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    TDialogService::Instance().SetScripted(true);
    TDialogService::Instance().ClearRequests();
    // Without a prepared answer the reply is No, so an unforeseen question is declined rather than
    // left waiting, and its text stays in Messages for the test to find.
    TDialogService::Instance().SetMessageHandler([this](const orv::dialogs::TDialogRequest& r) {
      Messages << r.Text;
      return Answers.isEmpty() ? IDNO : Answers.takeFirst();
    });
    Dir = orv::test::MakeTempDir("wizard");
    Project = std::make_unique<TTreeVCD>(Dir + "/Existing.vcd", false);
    Project->MarkLoaded();
    Project->SetQuestions(&Questions);
  }
  void TearDown() override {
    // The steps go first, while the handler is still there for anything they might ask on the way
    // out. The handler must then be removed, because it captures this fixture.
    Steps.reset();
    TDialogService::Instance().SetMessageHandler(nullptr);
    TDialogService::Instance().SetScripted(false);
  }
  // Replaces the steps of any earlier wizard, so a pointer from a previous call must not be used
  // again. The wizard is created but not run modally, which lets the test step it from outside.
  TNewTrackWizard* Open(int start, std::uint8_t type, TWizardHost host = {}) {
    Steps = std::make_unique<TProjectWizardSteps>(Project.get(), std::move(host));
    return Steps->Create(start, type);
  }
  // Perform returns an empty text when the command could be carried out. A step that refuses with
  // a message box still counts as carried out, so tests of refusals check Messages and the page.
  // The assertion only leaves this function, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void Do(TNewTrackWizard* w, const std::string& command) {
    const QString error = w->Perform(QString::fromStdString(command));
    ASSERT_TRUE(error.isEmpty()) << command << ": " << error.toStdString();
  }

  std::string Dir;
  std::unique_ptr<TTreeVCD> Project;
  std::unique_ptr<TProjectWizardSteps> Steps;
  orv::project::TFixedAnswers Questions;
  // Texts of the message boxes in the order they came; tests with several rounds clear it between
  // them.
  QStringList Messages;
  // Used up from the front, one for each message box, so a plain notice takes one as well.
  QList<int> Answers;
};

// After each step: the page shown, the project's tracks, Next reading "Finish", Back enabled.
struct TStep {
  // A word for Perform, followed by a space and its argument where it takes one, as in "label
  // DISC".
  std::string Command;
  int Page, Tracks;
  bool Finish, Back;
};

struct TWalk {
  const char* Name;
  // The page asked for. It counts only with type 0: the walks with another type pass 0, which is
  // the track kind page, and open on the disc size page instead.
  int Start;
  // Type 0 has no fixed kind of disc, so the user picks the kind of track. In the walks 1 is an
  // audio CD, 2 a data disc and 13 an image disc, and 2 and 13 have their track as soon as the
  // wizard opens.
  std::uint8_t Type;
  int Page, Tracks;  // where the wizard opens
  bool Back;
  std::vector<TStep> Steps;
};

TEST_F(Wizard, NextAndBackFollowThePagesOfEachKindOfDisc) {
  WriteWave(Dir + "/a.wav", 1.0);
  orv::test::WriteFileBytes(Dir + "/file.txt", "text");
  // Twenty whole sectors of 2,048 bytes, 40,960 in all.
  orv::test::WriteFileBytes(Dir + "/image.iso", std::string(2048 * 20, '\0'));
  const std::string wav = Dir + "/a.wav", iso = Dir + "/image.iso", txt = Dir + "/file.txt";
  // Next creates a track on entering its page and Back takes it away again, so the data walk
  // counts 0, 1, 0, 1. In the audio walk the same file given twice makes two tracks; Back from the
  // end page leaves one, and a single file then gives one. A track the wizard opened with is
  // different: in the data disc walk it stays, and Back is off on the volume page.
  const std::vector<TWalk> walks = {
      {"new project, data track", wpProjectName, 0, wpProjectName, 0, false,
       {{"name Named", wpProjectName, 0, false, false},
        {"folder " + Dir, wpProjectName, 0, false, false},
        {"next", wpDiscSize, 0, false, true},
        {"next", wpTrackKind, 0, false, true},
        {"data", wpTrackKind, 0, false, true},
        {"next", wpVolume, 1, false, true},
        {"back", wpTrackKind, 0, false, true},
        {"next", wpVolume, 1, false, true},
        {"label DISC", wpVolume, 1, false, true},
        {"next", wpFiles, 1, false, true},
        {"back", wpVolume, 1, false, true},
        {"next", wpFiles, 1, false, true},
        {"add " + txt, wpFiles, 1, false, true},
        {"next", wpFinish, 1, true, true},
        {"back", wpFiles, 1, false, true}}},
      {"new project, back to its name", wpProjectName, 0, wpProjectName, 0, false,
       {{"folder " + Dir, wpProjectName, 0, false, false},
        {"next", wpDiscSize, 0, false, true},
        {"back", wpProjectName, 0, false, false}}},
      {"tracks for a project: audio files", wpTrackKind, 0, wpTrackKind, 0, false,
       {{"audio", wpTrackKind, 0, false, false},
        {"next", wpAudioSource, 0, false, true},
        {"audio-file", wpAudioSource, 0, false, true},
        {"next", wpAudioFiles, 1, false, true},
        {"back", wpAudioSource, 0, false, true},
        {"next", wpAudioFiles, 1, false, true},
        {"audio-files " + wav + "," + wav, wpAudioFiles, 1, false, true},
        {"next", wpFinish, 2, true, true},
        {"back", wpAudioFiles, 1, false, true},
        {"audio-files " + wav, wpAudioFiles, 1, false, true},
        {"next", wpFinish, 1, true, true},
        {"add-audio", wpFinish, 1, true, true},
        {"next", wpAudioSource, 1, false, true},
        {"back", wpTrackKind, 1, false, false}}},
      {"tracks for a project: image", wpTrackKind, 0, wpTrackKind, 0, false,
       {{"image", wpTrackKind, 0, false, false},
        {"next", wpImageFile, 1, false, true},
        {"back", wpTrackKind, 0, false, false},
        {"image", wpTrackKind, 0, false, false},
        {"next", wpImageFile, 1, false, true},
        {"image-file " + iso, wpImageFile, 1, false, true},
        {"next", wpFinish, 1, true, true},
        {"back", wpImageFile, 1, false, true}}},
      {"data disc", 0, 2, wpDiscSize, 1, false,
       {{"next", wpVolume, 1, false, false},
        {"next", wpFiles, 1, false, true},
        {"back", wpVolume, 1, false, false}}},
      {"audio CD", 0, 1, wpDiscSize, 0, false,
       {{"next", wpAudioSource, 0, false, true},
        {"next", wpAudioFiles, 1, false, true},
        {"back", wpAudioSource, 0, false, true}}},
      {"image disc", 0, 13, wpDiscSize, 1, false,
       {{"next", wpImageFile, 1, false, false}}},
  };
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.Name);
    Project = std::make_unique<TTreeVCD>(Dir + "/" + walk.Name + ".vcd", false);
    Project->MarkLoaded();
    Project->SetQuestions(&Questions);
    // A walk that begins at the name page needs a project without a file name, so this replaces
    // the one just made.
    if (walk.Start == wpProjectName) Project = std::make_unique<TTreeVCD>(std::string(), true);
    TNewTrackWizard* w = Open(walk.Start, walk.Type);
    EXPECT_EQ(w->Page(), walk.Page);
    EXPECT_EQ(static_cast<int>(Project->GetTrackCount()), walk.Tracks);
    EXPECT_EQ(w->btnBack->isEnabled(), walk.Back);
    for (const TStep& s : walk.Steps) {
      SCOPED_TRACE(s.Command);
      // A command that fails ends the test here, since the later rows only make sense from the
      // page this one should have reached.
      ASSERT_NO_FATAL_FAILURE(Do(w, s.Command));
      EXPECT_EQ(w->Page(), s.Page);
      EXPECT_EQ(static_cast<int>(Project->GetTrackCount()), s.Tracks);
      EXPECT_EQ(w->btnNext->text() == "Finish", s.Finish);
      EXPECT_EQ(w->btnBack->isEnabled(), s.Back);
      EXPECT_FALSE(w->FCancelled);
    }
    // None of these walks may bring up a message box. The list is emptied afterwards so that one
    // walk's message is not blamed on the next.
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
    Messages.clear();
  }
}

// Type 0 never preselects more audio, even where it is allowed; only the mixed CD does. The mixed
// mode note appears when a type 0 project already has a data track, since adding audio would then
// change the kind of disc.
TEST_F(Wizard, TheEndPageWritesClosesOrAddsAudioByTheKindOfDisc) {
  struct Case {
    const char* Name;
    std::uint8_t Type;
    bool DataFirst;
    bool AddAudioEnabled, AddAudioChosen, MixedNote;
  } const cases[] = {
      {"data disc", 2, true, false, false, false},
      {"mixed CD", 3, true, true, true, false},
      {"audio CD", 1, false, true, false, false},
      {"tracks for a data project", 0, true, true, false, true},
      {"tracks for an audio project", 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Project = std::make_unique<TTreeVCD>(Dir + "/end.vcd", false);
    Project->MarkLoaded();
    // A wizard of type 0 opens without adding a track, so the data track is put in by hand, and
    // before Open so that the wizard finds it.
    if (c.DataFirst && c.Type == 0) Project->AddDataTrack();
    TNewTrackWizard* w = Open(0, c.Type);
    // Jumps to the end page without running the steps between, so no files or names have to be
    // supplied.
    w->ShowPage(wpFinish);
    EXPECT_EQ(w->rbAddAudio->isEnabled(), c.AddAudioEnabled);
    EXPECT_EQ(w->rbAddAudio->isChecked(), c.AddAudioChosen);
    EXPECT_EQ(w->lblAddAudio->text().contains("Adding an audio track will create a mixed mode disc"), c.MixedNote);
    EXPECT_TRUE(w->lblAddAudio->text().startsWith("Add one or more audio tracks to this disc project."));
  }
  // "Write disc" ends the wizard with the write asked for; "Close this wizard" without it.
  for (const char* choice : {"write", "close"}) {
    Project = std::make_unique<TTreeVCD>(Dir + "/end.vcd", false);
    Project->MarkLoaded();
    TNewTrackWizard* w = Open(0, 2);
    w->ShowPage(wpFinish);
    ASSERT_NO_FATAL_FAILURE(Do(w, choice));
    // The choice alone does not finish the wizard; it is this Next, on the end page, that accepts
    // the dialog.
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_EQ(w->result(), QDialog::Accepted) << choice;
    EXPECT_FALSE(w->FCancelled);
    EXPECT_EQ(Steps->FWriteAfterWizard, std::string(choice) == "write");
    EXPECT_EQ(Steps->FWizardTrack, nullptr);
  }
}

// The choice of file systems is kept in two places that must agree: FFileSystems holds the exact
// UDF version, while FISOOptions only says that there is UDF. With "2.01" the first gains fsUDF201
// and the second ioUDF.
TEST_F(Wizard, VolumePageSetsTheDataTracksLabelAndFileSystems) {
  struct Case {
    const char* Joliet;
    const char* Udf;
    const char* SameDate;
    std::uint32_t FileSystems;   // ISO level 1 kept
    std::uint16_t OptionBits;    // of Joliet, UDF, same date
  } const cases[] = {
      {"on", "off", "off", fsISOLevel1 | fsJoliet, ioJoliet},
      {"off", "2.01", "on", fsISOLevel1 | fsUDF201, ioUDF | ioSameDate},
      {"on", "1.02", "off", fsISOLevel1 | fsJoliet | fsUDF102, ioJoliet | ioUDF},
      {"off", "1.50", "off", fsISOLevel1 | fsUDF150, ioUDF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Joliet) + " " + c.Udf + " " + c.SameDate);
    Project = std::make_unique<TTreeVCD>(Dir + "/volume.vcd", false);
    Project->MarkLoaded();
    TNewTrackWizard* w = Open(0, 2);
    // Leaves the disc size page. The label command is refused anywhere but on the volume page, so
    // this has to come first.
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    ASSERT_NO_FATAL_FAILURE(Do(w, "label HOLIDAY"));
    ASSERT_NO_FATAL_FAILURE(Do(w, std::string("joliet ") + c.Joliet));
    ASSERT_NO_FATAL_FAILURE(Do(w, std::string("udf ") + c.Udf));
    ASSERT_NO_FATAL_FAILURE(Do(w, std::string("same-date ") + c.SameDate));
    // Leaving the volume page writes its fields to the track, so the project is examined only
    // after this step.
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    TTreeDataTrack* data = Project->GetDataTrack();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->FFileSystems, c.FileSystems);
    // Only the three options this page sets are compared; other bits in the field are left out of
    // the check.
    EXPECT_EQ(data->FISOOptions & (ioJoliet | ioUDF | ioSameDate), c.OptionBits);
    EXPECT_EQ(data->FVolumeLabel, "HOLIDAY");
    EXPECT_EQ(data->FTitle, "HOLIDAY");
    // The one label typed on the page also becomes the title of the track, of the project and of
    // its CD-Text, and so both captions show it.
    EXPECT_EQ(Project->FTitle, "HOLIDAY");
    EXPECT_EQ(Project->FCDTextTitle, "HOLIDAY");  // what the file keeps as the title
    EXPECT_EQ(Project->GetCaption(), "HOLIDAY");
    EXPECT_EQ(data->GetCaption(), "Track 1: HOLIDAY");
  }
}

// UDF is switched on for a data disc of DVD or DVD-RAM size. A CD size leaves the box as it was,
// ticked or not, and type 11 stays without UDF even on a DVD.
TEST_F(Wizard, DiscPropertiesTakeTheSizeAndTurnUdfOnForDvds) {
  struct Case {
    std::uint8_t Type;
    // Row is the position in the size list of that medium class; the project keeps it as
    // FMediumSize.
    int MediumClass, Row;
    bool UdfBefore, UdfAfter;
    // At 75 sectors a second 360,000 sectors are an 80-minute CD and 333,000 a 74-minute one;
    // 2,295,104 sectors of 2,048 bytes are the 4.7 GB of a DVD.
    std::uint32_t Sectors;
  } const cases[] = {
      {2, mcDVD, 1, false, true, 2295104},
      {2, mcDVDRAM, 1, false, true, 2100000},
      {2, mcCDRW, 3, false, false, 360000},
      {2, mcCDRW, 2, true, true, 333000},
      {11, mcDVD, 1, false, false, 2295104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.MediumClass) + "/" + std::to_string(c.Row));
    Project = std::make_unique<TTreeVCD>(Dir + "/size.vcd", false);
    Project->MarkLoaded();
    TNewTrackWizard* w = Open(0, c.Type);
    w->cbUDF->setChecked(c.UdfBefore);
    // Entry 3 is version 2.01. Starting from it makes a switch to 1.02 visible.
    w->cbUDFVersion->setCurrentIndex(3);
    ASSERT_NO_FATAL_FAILURE(Do(w, "disc-size " + std::to_string(c.MediumClass) + "," + std::to_string(c.Row)));
    // The size is read from the frame before Next, so the project is compared with what the page
    // offered at the moment it was left.
    TVCDSizeInfo chosen{};
    w->SizeFrame->GetSize(chosen);
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_EQ(Project->FMediumKind, c.MediumClass);
    EXPECT_EQ(Project->FMediumSize, c.Row);
    EXPECT_EQ(Project->FCapacity, chosen.Sectors);
    EXPECT_EQ(Project->FSizeCapacity, chosen.Sectors);
    EXPECT_EQ(chosen.Sectors, c.Sectors);
    EXPECT_EQ(w->cbUDF->isChecked(), c.UdfAfter);
    // Turned on for a DVD with 1.02; a box the user had checked keeps its version.
    const char* version = c.UdfBefore || !c.UdfAfter ? "2.01" : "1.02";
    // The first two rows change to 1.02. The fourth had the box ticked beforehand and keeps 2.01,
    // and the two where the box stays off keep it too.
    EXPECT_EQ(w->cbUDFVersion->currentText(), version);
  }
}

// Everything checked here is done by Open alone; no page has been left yet.
TEST_F(Wizard, DiscKindsPrepareTheirFirstTrackAndSize) {
  // A video DVD: a data track of ISO 9660 level 1 and UDF 1.02, the DVD size shown.
  TNewTrackWizard* w = Open(0, 8);
  TTreeDataTrack* data = Project->GetDataTrack();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->FFileSystems, 0x0101u);
  EXPECT_TRUE(w->cbUDF->isChecked());
  EXPECT_EQ(w->cbUDFVersion->currentText(), "1.02");
  TVCDSizeInfo size{};
  w->SizeFrame->GetSize(size);
  // The Id joins two numbers: the medium class in the low bits and, shifted up by eight, a 1 for
  // the entry within it.
  EXPECT_EQ(size.Id, (1u << 8) | mcDVD);
  EXPECT_FALSE(w->FShowProjectName);

  // An image disc: an image track.
  Project = std::make_unique<TTreeVCD>(Dir + "/img.vcd", false);
  Project->MarkLoaded();
  Open(0, 6);
  // The count is asserted first, because the next line reads track 0.
  ASSERT_EQ(Project->GetTrackCount(), 1u);
  EXPECT_NE(dynamic_cast<TTreeImageTrack*>(Project->GetTrack(0)), nullptr);
}

// The same step is taken twice from the same page and differs only in the answer: No keeps page
// and tracks as they were, Yes adds the track and moves on.
TEST_F(Wizard, ASecondDataTrackIsAddedOnlyWhenConfirmed) {
  Project->AddDataTrack();
  TNewTrackWizard* w = Open(0, 0);
  EXPECT_TRUE(w->rbAudioTrack->isChecked());  // the project has its data track
  // The wizard has preselected audio, so data must be chosen explicitly to reach the question.
  ASSERT_NO_FATAL_FAILURE(Do(w, "data"));
  Answers = {IDNO};
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpTrackKind);
  EXPECT_EQ(Project->GetTrackCount(), 1u);
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_EQ(Messages[0], "This Virtual Disc already contains a Data Track.\n\nDo you really want to add another one?");
  Answers = {IDYES};
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpVolume);
  EXPECT_EQ(Project->GetTrackCount(), 2u);
}

// A list of files is taken whole or not at all: a good file before or after a bad one is not added
// either.
TEST_F(Wizard, AudioFilesThatAreNoCdAudioLeaveTheProjectAsItWas) {
  WriteWave(Dir + "/good.wav", 0.5);
  orv::test::WriteFileBytes(Dir + "/bad.wav", "not a wave");
  TNewTrackWizard* w = Open(0, 1);
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  // The first Next led to the audio source page and this one opens the audio files page, which
  // creates one track without a file. That track is the one counted and examined below.
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  ASSERT_EQ(w->Page(), wpAudioFiles);
  const struct {
    std::string Files;
  } refused[] = {{Dir + "/good.wav," + Dir + "/bad.wav"}, {Dir + "/missing.wav"}, {Dir + "/bad.wav," + Dir + "/good.wav"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Files);
    Messages.clear();
    ASSERT_NO_FATAL_FAILURE(Do(w, "audio-files " + r.Files));
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_EQ(w->Page(), wpAudioFiles);
    EXPECT_EQ(Project->GetTrackCount(), 1u);
    // One message for each attempt, whichever place the unusable file has in the list.
    EXPECT_EQ(Messages.size(), 1);
    // An empty name shows that the good file was not put into the waiting track before the bad one
    // was noticed.
    EXPECT_EQ(static_cast<TTreeAudioTrack*>(Project->GetTrack(0))->FFileName, "");
  }
  // A file name with a comma in it is one file.
  WriteWave(Dir + "/one, two.wav", 0.5);
  ASSERT_NO_FATAL_FAILURE(Do(w, "audio-files " + Dir + "/one, two.wav"));
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpFinish);
  EXPECT_EQ(static_cast<TTreeAudioTrack*>(Project->GetTrack(0))->FFileName, Dir + "/one, two.wav");
}

// Answering No must leave the file, the tree and the project untouched. Answering Yes replaces the
// file and reports it to the host through both callbacks.
TEST_F(Wizard, NamingAProjectAsksBeforeReplacingAFile) {
  // An existing project file with a label tail, and its node in the tree.
  const std::string file = Dir + "/Taken.vcd";
  {
    TTreeVCD old(file, false);
    old.MarkLoaded();
    // The extra bytes mark the old file, so that any part of it surviving the replacement can be
    // recognised later.
    old.SaveWithLabel({'D', 'W', 'L', 'A', 1, 2, 3});
  }
  // Read after the old project has gone out of scope, as the reference for the bytes after a No.
  const std::string before = orv::test::ReadFileBytes(file);
  std::vector<std::string> removed, named;
  TWizardHost host;
  host.RemoveOtherProject = [&](TTreeVCD*, const std::string& f) { removed.push_back(f); };
  host.ProjectNamed = [&](TTreeVCD* p) { named.push_back(p->FFileName); };
  Project = std::make_unique<TTreeVCD>(std::string(), true);
  TNewTrackWizard* w = Open(wpProjectName, 0, host);
  // Only the bare name is given; the step adds the folder and the .vcd ending, which makes it the
  // path of the file written above.
  ASSERT_NO_FATAL_FAILURE(Do(w, "name Taken"));
  ASSERT_NO_FATAL_FAILURE(Do(w, "folder " + Dir));

  Answers = {IDNO};
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpProjectName);
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_EQ(Messages[0].toStdString(), file + "\nThe file already exists.\n\nReplace existing file?");
  EXPECT_EQ(orv::test::ReadFileBytes(file), before);
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(Project->FFileName.empty());

  Answers = {IDYES};
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpDiscSize);
  // Each callback must have run exactly once, and both with the full path.
  EXPECT_EQ(removed, std::vector<std::string>{file});
  EXPECT_EQ(named, std::vector<std::string>{file});
  EXPECT_EQ(Project->FFileName, file);
  EXPECT_EQ(Project->GetCaption(), "Taken");
  EXPECT_EQ(Project->FTitle, "Taken");
  EXPECT_TRUE(Project->IsLoaded());
  // The new project replaced the file whole: the old label did not come along.
  EXPECT_TRUE(Project->ReadLabelTail().empty());
  // A second project object reads the file from disk, which shows that the name was saved and not
  // just kept in memory.
  TTreeVCD reread(file, false);
  EXPECT_TRUE(reread.LoadChildren());
  EXPECT_EQ(reread.FTitle, "Taken");
}

// A name of nothing but blanks counts as empty. ".." contains no slash and is still refused with
// the slash message, because it would lead out of the folder just as "../outside" does.
TEST_F(Wizard, ANameMustBeGivenAndStayInItsFolder) {
  Project = std::make_unique<TTreeVCD>(std::string(), true);
  TNewTrackWizard* w = Open(wpProjectName, 0);
  ASSERT_NO_FATAL_FAILURE(Do(w, "folder " + Dir));
  const struct {
    const char* Name;
    const char* Message;
  } cases[] = {
      {"", "You must enter a name for the disc project."},
      {"  ", "You must enter a name for the disc project."},
      {"../outside", "The name of the disc project may not contain \"/\"."},
      {"..", "The name of the disc project may not contain \"/\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Messages.clear();
    // Set directly in the field, so the blanks arrive as they are and not by way of a command's
    // argument.
    w->edProjectName->setText(c.Name);
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_EQ(w->Page(), wpProjectName);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0].toStdString(), c.Message);
    // A refused name must not have been assigned to the project on the way.
    EXPECT_TRUE(Project->FFileName.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/../outside.vcd"));
}

TEST_F(Wizard, CancellingTheNameAbandonsTheNewProject) {
  Project = std::make_unique<TTreeVCD>(std::string(), true);
  Steps = std::make_unique<TProjectWizardSteps>(Project.get());
  // Show runs the wizard until it is closed, so the test cannot issue commands after calling it.
  // The hook cancels from inside as soon as the wizard is up.
  TNewTrackWizard::OnShown() = [](TNewTrackWizard* w) { w->Perform("cancel"); };
  // Cancelling at the name page leaves no project to go on with, so Show reports it by throwing
  // EAbort instead of returning.
  EXPECT_THROW(Steps->Show(wpProjectName, 0), EAbort);
  // The hook is shared by all wizards and has to be cleared, or the next one shown would cancel
  // itself.
  TNewTrackWizard::OnShown() = nullptr;
  EXPECT_TRUE(Project->FFileName.empty());
}

// The button and the window's close box must end the same way; a close that skipped the cancel
// step would leave the data track behind.
TEST_F(Wizard, CancelAndTheCloseBoxRunTheCancelStep) {
  // A data disc: its data track goes and the creation counts as cancelled.
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox);
    Project = std::make_unique<TTreeVCD>(Dir + "/cancel.vcd", false);
    Project->MarkLoaded();
    TNewTrackWizard* w = Open(0, 2);
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    ASSERT_EQ(Project->GetTrackCount(), 1u);
    if (closeBox) {
      // QDialog's own close handling rejects only a visible dialog, so the wizard has to be shown
      // before it is closed.
      w->show();
      w->close();
    } else {
      ASSERT_NO_FATAL_FAILURE(Do(w, "cancel"));
    }
    EXPECT_TRUE(w->FCancelled);
    EXPECT_EQ(Project->GetTrackCount(), 0u);
    // The project itself remembers the cancelled creation, as state 2.
    EXPECT_EQ(Project->FCreationState, 2);
  }
}

TEST_F(Wizard, TheFilesPageKeepsOneRowAPathAndAddsThemToTheDataTrack) {
  std::filesystem::create_directories(Dir + "/tree/sub");
  orv::test::WriteFileBytes(Dir + "/tree/a.txt", "a");
  orv::test::WriteFileBytes(Dir + "/tree/sub/b.txt", "bb");
  orv::test::WriteFileBytes(Dir + "/single.txt", "single");
  TNewTrackWizard* w = Open(0, 2);
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  ASSERT_EQ(w->Page(), wpFiles);
  // Adding a path that is already listed changes nothing, so two calls leave one row.
  w->AddDestPath("/");
  w->AddDestPath("/");
  EXPECT_EQ(w->DestCount(), 1);
  EXPECT_EQ(w->DestPath(0), "/");  // the root keeps its slash
  w->btnRemoveAll->click();
  EXPECT_EQ(w->DestCount(), 0);
  // Three paths make two rows: the trailing slash is dropped before comparing, so the folder
  // counts once.
  for (const std::string& p : {Dir + "/tree", Dir + "/tree/", Dir + "/single.txt"}) ASSERT_NO_FATAL_FAILURE(Do(w, "add " + p));
  EXPECT_EQ(w->DestCount(), 2);
  // The source list: folders first, then files, by name.
  w->ShowSourceFolder(QString::fromStdString(Dir + "/tree"));
  ASSERT_EQ(w->lvSource->topLevelItemCount(), 2);
  EXPECT_EQ(w->lvSource->topLevelItem(0)->text(0), "sub");
  EXPECT_EQ(w->lvSource->topLevelItem(1)->text(0), "a.txt");
  // Leaving the page is what adds the rows to the track: the folder becomes a subfolder and the
  // single file an entry beside it.
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpFinish);
  TTreeDataTrack* data = Project->GetDataTrack();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->FSubFolders.Count(), 1u);
  EXPECT_EQ(data->FSubFolders.Items(0)->GetName(), "tree");
  EXPECT_EQ(data->FileCount(), 1u);
  EXPECT_EQ(data->GetFileEntry(0)->FFileName, Dir + "/single.txt");
  // The step saved the project.
  TTreeVCD reread(Dir + "/Existing.vcd", false);
  ASSERT_TRUE(reread.LoadChildren());
  ASSERT_NE(reread.GetDataTrack(), nullptr);
  EXPECT_EQ(reread.GetDataTrack()->FileCount(), 1u);
}

// This test program has no sound server (see gNoSoundServer): the machine has no sound input.
TEST_F(Wizard, NoSoundInputNorDriveOffersNeitherRecordingNorDisc) {
  // The factory is shared by all wizards, so it is cleared here instead of relying on what another
  // test left.
  WizardDiscDrives() = nullptr;
  TNewTrackWizard* w = Open(0, 1);
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  ASSERT_EQ(w->Page(), wpAudioSource);
  EXPECT_FALSE(w->rbExistingCD->isEnabled());
  EXPECT_FALSE(w->rbDirectAudio->isEnabled());
  // A choice that is switched off makes the command itself fail, and Perform returns the reason as
  // text.
  EXPECT_FALSE(w->Perform("directaudio").isEmpty());
  EXPECT_FALSE(w->Perform("existing-cd").isEmpty());
  // Chosen anyway (a script): the sound card step refuses, the disc step has no drive to offer.
  w->rbDirectAudio->setEnabled(true);
  w->rbDirectAudio->setChecked(true);
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpAudioSource);
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_EQ(Messages[0], "No devices for recording audio data found.");
  w->rbExistingCD->setEnabled(true);
  w->rbExistingCD->setChecked(true);
  ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
  EXPECT_EQ(w->Page(), wpAudioSource);
  // Without a drive the disc step adds no message; it keeps the page and switches Next off.
  EXPECT_FALSE(w->btnNext->isEnabled());
  EXPECT_EQ(Project->GetTrackCount(), 0u);
}

// Drives that list three tracks per disc and have no device to read from.
class TFakeDrives : public TWizardDiscDrives {
 public:
  // The log belongs to the test and is only borrowed, so it must outlive this object.
  TFakeDrives(int count, QStringList* log) : FCount(count), FLog(log) {}
  // Has to run before Show, which fills the track list remembered here. The items belong to the
  // widgets they are created in. With at least one drive the first becomes current; with none
  // nothing is selected and 0 is returned.
  int Fill(QTreeWidget* devices, QTreeWidget* tracks) override {
    FTracks = tracks;
    for (int i = 0; i < FCount; ++i) new QTreeWidgetItem(devices, {QStringLiteral("Drive %1").arg(i)});
    if (FCount > 0) devices->setCurrentItem(devices->topLevelItem(0));
    return FCount;
  }
  // The rows are cleared first, so tracks of the drive shown before never linger. No node means an
  // empty list, false, and no log entry.
  bool Show(QTreeWidgetItem* node) override {
    FTracks->clear();
    if (!node) return false;
    *FLog << "show " + node->text(0);
    // The first column holds the title and the second the track number, counted from 1.
    for (int t = 1; t <= 3; ++t) new QTreeWidgetItem(FTracks, {QStringLiteral("Song %1").arg(t), QString::number(t)});
    return true;
  }
  // Keeps the pointer and only empties the list, so another Show can follow; it also works if Fill
  // never ran.
  void Release() override {
    if (FTracks) FTracks->clear();
    *FLog << "release";
  }
  // An empty device lets the pages work while any attempt to read audio fails at the start.
  ComPtr<ICDRomDevice> Device() override { return {}; }
  // Only the title is filled in, from the rows selected at the time of the call.
  std::vector<TWizardDiscTrack> SelectedTracks() override {
    std::vector<TWizardDiscTrack> tracks;
    for (QTreeWidgetItem* item : FTracks->selectedItems()) tracks.push_back({{}, item->text(0), false, {}});
    return tracks;
  }
  bool HasTitleEntry() override { return true; }
  QString DiscTitle() override { return QStringLiteral("Fake Disc"); }
  // The title is only logged; DiscTitle goes on returning the old one, so the log is where a test
  // sees it stored.
  void SetDiscTitle(const QString& title) override { *FLog << "title " + title; }
  bool FetchTitles(QWidget*) override { return false; }

 private:
  int FCount;
  QStringList* FLog;
  QTreeWidget* FTracks = nullptr;
};

// The disc pages by the number of drives: one drive goes straight to its tracks, several are
// chosen from first; Next on the track page needs a chosen track; Back returns the same way.
TEST_F(Wizard, DiscPagesFollowTheDrives) {
  struct TCase {
    int Drives;
    // Reuses the row type of the walks above, but only Page and Back are compared here.
    std::vector<TStep> Steps;
  };
  const std::vector<TCase> cases = {
      {1,
       {{"existing-cd", wpAudioSource, 0, false, true},
        {"next", wpDiscTracks, 0, false, true},
        {"back", wpAudioSource, 0, false, true},
        {"next", wpDiscTracks, 0, false, true}}},
      {2,
       {{"existing-cd", wpAudioSource, 0, false, true},
        {"next", wpDevice, 0, false, true},
        {"drive 1", wpDevice, 0, false, true},
        {"next", wpDiscTracks, 0, false, true},
        {"back", wpDevice, 0, false, true},
        {"next", wpDiscTracks, 0, false, true}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Drives);
    QStringList log;
    // The factory refers to this round's case and log, so it is replaced each round and cleared
    // after the loop.
    WizardDiscDrives() = [&] { return std::make_unique<TFakeDrives>(c.Drives, &log); };
    Project = std::make_unique<TTreeVCD>(Dir + "/Disc.vcd", false);
    Project->MarkLoaded();
    TNewTrackWizard* w = Open(0, 1);
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_TRUE(w->rbExistingCD->isEnabled());
    EXPECT_EQ(w->DriveCount(), c.Drives);
    for (const TStep& s : c.Steps) {
      SCOPED_TRACE(s.Command);
      ASSERT_NO_FATAL_FAILURE(Do(w, s.Command));
      EXPECT_EQ(w->Page(), s.Page);
      EXPECT_EQ(w->btnBack->isEnabled(), s.Back);
    }
    // The track page: the disc's rows and title; Next only with a chosen track.
    ASSERT_EQ(w->lvTracks->topLevelItemCount(), 3);
    EXPECT_EQ(w->edDiscTitle->text(), "Fake Disc");
    EXPECT_TRUE(w->btnGetCDDB->isEnabled());
    EXPECT_FALSE(w->btnNext->isEnabled());
    // Drives are numbered from 0: with one drive the last shown is Drive 0, with two it is Drive
    // 1, picked by the "drive 1" step.
    EXPECT_EQ(log.back(), "show Drive " + QString::number(c.Drives - 1));
    EXPECT_EQ(w->Perform("tracks 9"), "no track 9 on the disc");
    // Selecting tracks is what enables Next; a number that is not on the disc was answered with an
    // error and selected nothing.
    ASSERT_NO_FATAL_FAILURE(Do(w, "tracks 1,3"));
    EXPECT_TRUE(w->btnNext->isEnabled());
    // Without a device the reading cannot begin: said, and the page stays.
    ASSERT_NO_FATAL_FAILURE(Do(w, "next"));
    EXPECT_EQ(w->Page(), wpDiscTracks);
    EXPECT_EQ(Messages.size(), 1);
    Messages.clear();
    // A changed disc title is stored when the wizard ends; the drive lets go of its disc.
    w->edDiscTitle->setText(QStringLiteral("Renamed"));
    // Cancelling counts as an end too, so the changed title is stored even though no track was
    // taken.
    ASSERT_NO_FATAL_FAILURE(Do(w, "cancel"));
    EXPECT_TRUE(log.contains("title Renamed"));
    // The release comes last, after the title has been written, because the title belongs to the
    // disc being let go.
    EXPECT_EQ(log.back(), "release");
    EXPECT_EQ(Project->GetTrackCount(), 0u);
    // The steps are destroyed while the log still exists, since the drives they use write to it.
    Steps.reset();
  }
  WizardDiscDrives() = nullptr;
}

// Each text says why the command cannot run on the page shown, so a failing script can be
// understood from it.
TEST_F(Wizard, ScriptStepsNameWhatTheyCannotDo) {
  TNewTrackWizard* w = Open(0, 0);
  EXPECT_EQ(w->Perform("label X"), "not on the volume page");
  // Page 11 is the end page, where "write" is one of the choices, and page 0 the track kind page
  // this wizard opened on.
  EXPECT_EQ(w->Perform("write"), "\"write\" belongs to page 11, the wizard shows page 0");
  EXPECT_EQ(w->Perform("back"), "Back is not enabled");
  EXPECT_EQ(w->Perform("fly"), "unknown step \"fly\"");
  // None of the four failed commands may have moved the wizard.
  EXPECT_EQ(w->Page(), wpTrackKind);
}

}  // namespace
