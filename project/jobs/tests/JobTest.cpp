// Writing jobs end to end: WriteDisc over the virtual recorders of this test process (through
// libORVHW.so, as the program binds it), with file track sources, scripted answers and the
// writing summary and shut-down countdown replaced by counters.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <memory>

#include "engine/tests/FastTimings.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "base/settings/DWRSett.h"
#include "base/appsettings/Settings.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "project/jobs/ui/DwWrite.h"
#include "project/jobs/JobServices.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/jobs/SaveImages.h"
#include "project/jobs/WriteDisc.h"
#include "project/jobs/WritingThread.h"
#include "project/jobs/ui/WizardStatusDisplay.h"
#include "project/jobs/tests/JobTestSupport.h"
#include "project/jobs/tests/ProjectFixtures.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;
using namespace orv::jobstest;

namespace {

// The contents table that the first test looks for in the log holds this length as plain text
// ("600"), so the two change together. At 2048 bytes a sector the image file has 1,228,800 bytes.
constexpr int kSectors = 600;

// Each text is followed by " | ", so no texts give an empty string. Besides going into failure
// messages, the result is searched for parts of the texts by several tests.
std::string Joined(const std::vector<QString>& texts) {
  std::string s;
  for (const QString& t : texts) s += t.toStdString() + " | ";
  return s;
}

// A write settings source that leaves a copy of what the write action told it.
class TRecordingSource : public TWriteSettingsSource {
 public:
  // The target is written to in the destructor, so it has to outlive the source.
  explicit TRecordingSource(TWriteSettingsSource* out) : FOut(out) {}
  // Copying at destruction catches what was set during the whole life of the source. The members
  // of the base class are still whole here, because a base is destroyed after the body of the
  // derived destructor. The copy takes the base part alone.
  ~TRecordingSource() override { *FOut = static_cast<const TWriteSettingsSource&>(*this); }

 private:
  TWriteSettingsSource* FOut;
};

// SetUp puts blank discs into E and G and replaces the job's services with functions that read and
// count in the members below. They look at Letters, Simulation, Verify, ShutDown and Summary when
// they are called, so a test sets these after SetUp and before the job. The usual course is
// ImageProject, then Run, then a look at the outcome, the answers and the discs.
class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::engine::SetEngineTimings(orv::enginetest::FastTestTimings());
    // The synchronizer is not taken away in TearDown, so later tests of the same process find it
    // in place and must not install it a second time.
    if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
    Dir = orv::test::MakeTempDir("job");
    Set = vd::DriveSet::Open();
    // Tests leave written discs behind in these drives, so each one starts by blanking both.
    for (const char* l : {"E", "G"}) vd::test::BlankRecorder(*Set, l);
    LoadHardwareLibrary(0, 1);
    // The test with a write error on one of two recorders reckons with these 20 buffers when it
    // chooses its track length and the failing sector.
    GlobalSettings().SetWriteBuffers(20);
    // These are static members that outlive a test: without the reset, a failing or cancelled pass
    // set by one table row would also strike the next, and the passes would add up.
    TFileTrack::FailPass = 0;
    TFileTrack::CancelPass = 0;
    TFileTrack::Passes = 0;
    RegisterFileTracks();
    Answers.Install();
    ResetJobServices();
    auto& s = JobServices();
    s.CreateWriteDialog = [this] {
      // The source is destroyed when the job's side lets go of the dialog; from then on Seen tells
      // what the dialog was given.
      auto src = std::make_unique<TRecordingSource>(&Seen);
      for (char l : Letters) src->Destinations.push_back(Recorder(l));
      src->Simulation = Simulation;
      src->Verify = Verify;
      return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
    };
    // SummaryLines keeps the lines of the last summary, while the counter shows whether there was
    // one too many or none.
    s.ShowSummary = [this](const QStringList& lines) {
      ++Summaries;
      SummaryLines = lines;
    };
    s.ShutDownAfterWrite = [this] { return ShutDown; };
    // Whether the log file exists has to be noted at this very moment: after the job it would be
    // there in either order, and the test could not tell if the countdown came first.
    s.ShowShutDownCountdown = [this] {
      ++Countdowns;
      LogExistedAtCountdown = QFile::exists(QString::fromStdString(LogFile));
      return false;
    };
    s.DisplaySummary = [this] { return Summary; };
    s.NewProgressDisplay = [](bool clientOwned, QWidget* clientWindow) -> std::unique_ptr<TStatusDisplay> {
      return std::make_unique<TWizardStatusDisplay>(clientOwned, clientWindow);
    };
    Image = Dir + "/track.img";
    WriteImage(Image, kSectors, 2048, 5);
    LogFile = Dir + "/job.log";
  }

  // The project is freed while the file tracks are still registered and the hardware library is
  // loaded. A test that frees its project itself leaves null or a new project in the member, which
  // this line relies on.
  void TearDown() override {
    if (Project) FreeProject(Project);
    UnregisterFileTracks();
    ResetJobServices();
    orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr);
    UnloadHardwareLibrary();
    // Default timings are set here, not the ones that were in force before SetUp.
    orv::engine::SetEngineTimings(orv::engine::TEngineTimings{});
  }

  // Walks the hardware list and returns the first device that is a recorder, answers GetDeviceInfo
  // with HW_OK and has exactly this letter. Entries without the recorder interface give a null
  // pointer and are passed over. Without a match the result is empty.
  ComPtr<ICDRDevice> Recorder(char letter) {
    ComPtr<IHardwareList> devices = HardwareDevices();
    for (int i = 0; i < devices->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      devices->GetItem(i, item.Put());
      ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
      TDeviceInfo info{};
      if (r && r->GetDeviceInfo(&info) == HW_OK && info.DriveLetter == letter) return r;
    }
    return {};
  }

  // Overwrites the member without freeing what it held, so a test that already has a project frees
  // that one first. The log file set here is what the checks of LogSaved and of the file's text
  // depend on.
  void ImageProject() {
    Project = MakeProject(Dir + "/disc.vcd", {{6, Image, 0, 0, ""}}, false);
    SetLogFile(Project, LogFile);
  }

  // Starts the job as the program's user would, not as an automation client, and waits for its
  // end. When WriteDisc gives no job, a failure is recorded and an untouched outcome returned, so
  // tests that expect a refusal call WriteDisc themselves. The checks are EXPECT because a fatal
  // ASSERT cannot stand in a function that returns a value.
  TWritingThread::TOutcome Run() {
    TWritingThread* job = WriteDisc(Project, nullptr, false);
    TWritingThread::TOutcome outcome;
    EXPECT_NE(job, nullptr) << Joined(Answers.Texts);
    if (!job) return outcome;
    EXPECT_TRUE(WaitForJob(job, outcome)) << "the job did not end";
    return outcome;
  }

  // Asks the virtual drive itself, so a test can hold the real disc against what the job reports.
  vd::DiscState State(const char* letter) {
    return Set->FindDrive(letter)->GetDiscInformation().state;
  }

  std::string Dir, Image, LogFile;
  std::shared_ptr<vd::DriveSet> Set;
  TTreeVCD* Project = nullptr;
  TAnswers Answers;
  // The order counts: the first letter is recorder [1] in the log and in the outcomes, the second
  // one [2].
  std::vector<char> Letters{'E'};
  int Simulation = 0;
  bool Verify = false;
  bool ShutDown = false;
  // With this setting the outcome table expects a summary after a failure or a cancel and none
  // after a success.
  int Summary = jdsOnError;
  int Summaries = 0, Countdowns = 0;
  bool LogExistedAtCountdown = false;
  QStringList SummaryLines;
  // Filled by the destructor of TRecordingSource, thus empty until a dialog has been made and
  // given up.
  TWriteSettingsSource Seen;
  TWriteSettingsSource* LastSource = &Seen;
};

// ---------------------------------------------------------------------------------------------

TEST_F(JobFixture, TwoRecordersSimulateThenWriteWithVerificationGiveDiscsCdrdaoAccepts) {
  ImageProject();
  Letters = {'E', 'G'};
  Simulation = smThenWrite;
  Verify = true;
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, kJobSucceeded);
  EXPECT_TRUE(outcome.Succeeded);
  EXPECT_TRUE(outcome.LogSaved);
  // Both recorders are fed from the same reading pass, so two discs still make three passes and
  // not six.
  EXPECT_EQ(TFileTrack::Passes.load(), 3) << "simulation, writing, verification";
  EXPECT_EQ(Answers.Count(DWR_REQ_FINISHED_SIMULATION), 0);
  EXPECT_EQ(Answers.Count(DWR_REQ_WRITESUCCESS), 1);
  // One job counts once, however many discs it wrote.
  EXPECT_EQ(WriteCount(Project), 1);
  EXPECT_GT(LastWritten(Project), 40000.0);

  // The log file starts with the version block and names both recorders.
  const std::string log = orv::test::ReadFileBytes(LogFile);
  // A backward search that starts at position 0 can match nowhere but at the very beginning, so
  // this tests for a prefix.
  EXPECT_EQ(log.rfind("Versions:\n  Operating System: ", 0), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("Destination Devices:\n [1] "), std::string::npos);
  EXPECT_NE(log.find("\n [2] "), std::string::npos);
  EXPECT_NE(log.find(" [X] Verify destination media after write"), std::string::npos);
  EXPECT_NE(log.find("Disc Contents:\n Nr  Length Pre Post Sectormode\n  1     600 150    0 Mode 1 ISO\n"),
            std::string::npos)
      << log;

  const std::string image = orv::test::ReadFileBytes(Image);
  for (const char* letter : {"E", "G"}) {
    EXPECT_EQ(State(letter), vd::DiscState::Complete);
    const std::string cue = Dir + "/out" + letter + ".cue";
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", letter, cue});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Sector data as written: user data of the first and the last sector of the track.
    const std::string bin = orv::test::ReadFileBytes(Dir + "/out" + letter + ".bin");
    // A raw sector has 2352 bytes. The size must be checked first and end the test if it fails,
    // since the subtraction below is unsigned and would wrap round.
    ASSERT_GE(bin.size(), static_cast<std::size_t>(kSectors) * 2352);
    // The track's data are the last 600 sectors of the file, whatever comes before them: a file of
    // 750 sectors would give 150 as the start.
    const std::size_t start = bin.size() / 2352 - kSectors;
    // In a raw Mode 1 sector 12 bytes of sync and 4 of header come before the 2048 bytes of user
    // data, hence the 16.
    EXPECT_EQ(bin.substr(start * 2352 + 16, 2048), image.substr(0, 2048)) << letter;
    // The last sector has index 599, and its data begin in the image at 599 * 2048 = 1,226,752.
    EXPECT_EQ(bin.substr((start + kSectors - 1) * 2352 + 16, 2048), image.substr((kSectors - 1) * 2048, 2048));
    // A machine without cdrdao skips just the check that follows; the bytes of this disc have been
    // compared by now.
    if (orv::test::FindTool("cdrdao").empty()) continue;
    // The cue sheet names its .bin relative to itself.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(Dir));
    auto toc = orv::test::RunCommand({"cdrdao", "toc-info", cue});
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked.
    QDir::setCurrent(cwd);
    EXPECT_EQ(toc.exitCode, 0) << toc.out << toc.err;
  }
}

// A project made on Windows holds its CD-Text in Windows-1252: the disc's CD-Text has the
// characters (ISO 8859-1 on the disc), as cd-info reads them.
TEST_F(JobFixture, WindowsCdTextReachesTheDiscAsItsCharacters) {
  ORV_REQUIRE_TOOL("cd-info");
  WriteWave(Dir + "/a.wav", 300, 1);
  Project = MakeProject(Dir + "/disc.vcd", {{5, Dir + "/a.wav", 0, 0, "R\xE9sum\xE9"}}, false);
  SetTexts(Project, "Caf\xE9", "M\xFCsik");
  // The literal is in two pieces because a hex escape takes in all hex digits that follow, and "e"
  // is one: written together it would be read as the single value DFE, too large for a char.
  SetTrackPerformer(Project, 0, "Stra\xDF" "e");
  const auto outcome = Run();
  ASSERT_EQ(outcome.ReturnValue, kJobSucceeded) << Joined(Answers.Texts);
  const std::string cue = Dir + "/cdtext.cue";
  auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", "E", cue});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto info = orv::test::RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue});
  // The expected texts are UTF-8, where é takes two bytes, while the project holds it as the one
  // byte E9. Bytes passed on without conversion would therefore not be found.
  for (const char* text : {"TITLE: Café", "PERFORMER: Müsik", "TITLE: Résumé", "PERFORMER: Straße"})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
}

// ---------------------------------------------------------------------------------------------
// The outcome table.

struct OutcomeRow {
  // Becomes part of the test's name, for which googletest wants unique names without spaces or
  // punctuation.
  const char* name;
  int simulation;
  // Passes are counted from 1. Pass 1 is the simulation when the row has one, else the writing
  // itself.
  int failPass;       // reading pass that fails (0: none)
  int cancelPass;     // reading pass that is cancelled (0: none)
  // Given to both questions; the asked list shows which of them came up.
  int answer;         // answer to questions 1003/1004 (0: default)
  bool shutDown;
  // A bit mask of the questions the job may ask.
  std::uint8_t jobQuestions;
  bool written;       // the disc holds the track afterwards
  int returnValue;
  // Compared as a whole, so a question too many, one missing or a changed order fails the row.
  std::vector<std::int32_t> asked;   // question codes in order (0: a box of no question code)
  int summaries;
  int countdowns;
};

class JobOutcomeTest : public JobFixture, public ::testing::WithParamInterface<OutcomeRow> {};

// Runs one job as the row describes and compares its result, the disc, the questions, the
// summaries and the countdowns. The settings must be in place before Run, which returns after the
// job has ended.
TEST_P(JobOutcomeTest, Row) {
  const OutcomeRow& row = GetParam();
  ImageProject();
  SetJobQuestions(Project, row.jobQuestions);
  Simulation = row.simulation;
  ShutDown = row.shutDown;
  TFileTrack::FailPass = row.failPass;
  TFileTrack::CancelPass = row.cancelPass;
  // Without an entry in ByCode the scripted answers use their default for the question.
  if (row.answer) {
    Answers.ByCode[DWR_REQ_FINISHED_SIMULATION] = row.answer;
    Answers.ByCode[DWR_REQ_CANCELED_SIMULATION] = row.answer;
  }
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, row.returnValue);
  // Comparing the two truth values tests both directions: a row that expects no disc fails when
  // one was completed all the same.
  EXPECT_EQ(State("E") == vd::DiscState::Complete, row.written);
  EXPECT_EQ(Answers.Asked, row.asked) << Joined(Answers.Texts);
  EXPECT_EQ(Summaries, row.summaries);
  EXPECT_EQ(Countdowns, row.countdowns);
  // Without a countdown the flag was never set and says nothing about the order.
  if (row.countdowns) {
    EXPECT_TRUE(LogExistedAtCountdown) << "the log is saved before the countdown";
  }
  // This holds for failed and cancelled jobs too, not just for successful ones.
  EXPECT_TRUE(outcome.LogSaved);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(LogFile)));
  // Only a disc written counts, and only then does the end say that the disc was written.
  EXPECT_EQ(WriteCount(Project), row.returnValue == 0 && row.written ? 1 : 0);
  const std::string texts = Joined(Answers.Texts);
  if (row.returnValue == 0 && !row.written) {
    EXPECT_NE(texts.find("The simulation was successful."), std::string::npos) << texts;
    EXPECT_EQ(texts.find("Writing successfully finished."), std::string::npos) << texts;
  }
}

constexpr int Y = IDYES, N = IDNO;
// The second mask lacks the bit of value 16, so 255 becomes 239. With it a successful job ends
// without question 1007, as the last row of the table shows.
const std::uint8_t All = 0xFF, NoFinished = 0xFF & ~16;

// In "SimulationCancelledYes" pass 1, the simulation, is cancelled and question 1003 is answered
// Yes; pass 2 then writes the disc, 1007 follows and the result is 0. In "WriteCancelled" pass 1
// is already the writing, so the result is 26 with one summary. Rows with shutDown set and a
// result other than 0 expect no countdown.
const OutcomeRow kRows[] = {
    {"NoSimulation", 0, 0, 0, 0, false, All, true, 0, {1007}, 0, 0},
    {"SimulationOnly", 1, 0, 0, 0, false, All, false, 0, {0}, 0, 0},
    {"SimulationThenWrite", 2, 0, 0, 0, false, All, true, 0, {1007}, 0, 0},
    {"SimulationThenAskYes", 3, 0, 0, Y, false, All, true, 0, {1004, 1007}, 0, 0},
    {"SimulationThenAskNo", 3, 0, 0, N, false, All, false, 0, {1004, 0}, 0, 0},
    {"SimulationFails", 2, 1, 0, 0, false, All, false, 16, {0, 1010}, 1, 0},
    {"WriteFails", 0, 1, 0, 0, true, All, false, 16, {0, 1006}, 1, 0},
    {"WriteCancelled", 0, 0, 1, 0, true, All, false, 26, {1006}, 1, 0},
    {"SimulationCancelledNo", 2, 0, 1, N, false, All, false, 26, {1003, 1006}, 1, 0},
    {"SimulationCancelledYes", 2, 0, 1, Y, false, All, true, 0, {1003, 1007}, 0, 0},
    {"SuccessShutsDownAfterReporting", 0, 0, 0, 0, true, All, true, 0, {1007}, 0, 1},
    {"SimulationOnlyShutsDown", 1, 0, 0, 0, true, All, false, 0, {0}, 0, 1},
    {"NoFinishedQuestion", 0, 0, 0, 0, false, NoFinished, true, 0, {}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, JobOutcomeTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorder whose tray is open and that cannot close it: the user is told so, is never asked to
// insert a disc that cannot come in, and that recorder's part ends; a second recorder still
// writes its disc.
class OpenTrayJobTest : public JobFixture, public ::testing::WithParamInterface<bool> {};

// Runs with the fake recorder alone or with the real virtual recorder E as its companion. Whether
// the first part failed must be told in both cases, and E's disc must not suffer from it.
TEST_P(OpenTrayJobTest, TheTrayThatCannotCloseIsToldNotAskedFor) {
  const bool withSecond = GetParam();
  ImageProject();
  orv::test::TFakeRecorder::TOptions options;
  options.Name = "Slot-in";
  options.TrayOpen = true;
  // An open tray that closes on command would be no obstacle; this option makes the drive fail to
  // close it.
  options.TrayCloses = false;
  ComPtr<orv::test::TFakeRecorder> tray(new orv::test::TFakeRecorder(Dir + "/tray.img", options));
  // Takes the place of the fixture's dialog, so Letters, Simulation and Verify have no effect in
  // this test. The function refers to local variables, which is sound because Run waits for the
  // job before they go.
  JobServices().CreateWriteDialog = [&] {
    auto src = std::make_unique<TRecordingSource>(&Seen);
    src->Destinations.push_back(ComPtr<ICDRDevice>(tray.Get()));
    if (withSecond) src->Destinations.push_back(Recorder('E'));
    return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
  };
  const auto outcome = Run();
  const std::string texts = Joined(Answers.Texts);
  EXPECT_NE(texts.find("The tray of the recorder \"Slot-in\" is open and the drive could not close it"),
            std::string::npos)
      << texts;
  EXPECT_EQ(texts.find("Please insert"), std::string::npos) << "no disc is asked for: " << texts;
  EXPECT_EQ(Answers.Count(DWR_REQ_NEEDDESTINATIONDISC), 0);
  EXPECT_EQ(Answers.Count(DWR_REQ_NEEDBLANKDISC), 0);
  if (!withSecond) {
    // The job ended for want of a disc: the end names the open tray and its recorder.
    EXPECT_EQ(outcome.MediumRefusal, mrTrayOpen);
    EXPECT_EQ(outcome.RefusedRecorder, "Slot-in");
  }
  EXPECT_EQ(tray->Sessions(), 0);
  // The job as a whole is no success even when the second recorder has written its disc.
  EXPECT_NE(outcome.ReturnValue, kJobSucceeded);
  EXPECT_EQ(State("E") == vd::DiscState::Complete, withSecond) << "the other recorder writes its disc";
}

INSTANTIATE_TEST_SUITE_P(Recorders, OpenTrayJobTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithASecondRecorder" : "Alone"); });

// A cancel the engine can no longer act on: before the job's first pass, or while a pass closes
// its disc. One that comes before the writing pass stops the job with the disc untouched (unless
// the user then answers Yes to writing after the cancelled simulation); one that comes while the
// writing pass closes the disc is too late, and the job says so.
enum class CancelAt { JobStart, SimulationClosing, WritingClosing };

struct LateCancelRow {
  const char* name;
  int simulation;
  // The moment at which the test sets the display's cancel flag.
  CancelAt at;
  int answer;                        // answer to question 1003 (0: default)
  int returnValue;
  // Simulations leave this at 0, so it tells whether a real writing pass closed the disc.
  int sessions;                      // sessions on the disc afterwards
  std::vector<std::int32_t> asked;
  // Looked for in both places, since the rows do not settle which of the two holds it.
  const char* text;                  // in the job's log or its warnings ("" none)
  bool tooLate;                      // the too-late warning
};

class LateCancelJobTest : public JobFixture, public ::testing::WithParamInterface<LateCancelRow> {};

// The cancel is set straight in the progress display, by the function that makes it or by the fake
// recorder when the lead-out command arrives. This hits an exact moment that a timed cancel could
// miss.
TEST_P(LateCancelJobTest, Row) {
  const LateCancelRow& row = GetParam();
  ImageProject();
  Simulation = row.simulation;
  if (row.answer) Answers.ByCode[DWR_REQ_CANCELED_SIMULATION] = row.answer;
  ComPtr<orv::test::TFakeRecorder> recorder(new orv::test::TFakeRecorder(Dir + "/late.img", {}));
  // Atomic because the recorder's commands may come on another thread than the one that made the
  // display.
  std::atomic<TStatusDisplay*> display{nullptr};
  JobServices().NewProgressDisplay = [&](bool clientOwned, QWidget* clientWindow) -> std::unique_ptr<TStatusDisplay> {
    auto d = std::make_unique<TWizardStatusDisplay>(clientOwned, clientWindow);
    display = d.get();
    // Set before the job gets the display, so the cancel is already there when the first pass
    // would begin.
    if (row.at == CancelAt::JobStart) d->Cancelled = true;
    return d;
  };
  recorder->OnCommand = [&](std::int32_t command, bool testWrite) {
    const bool closing = command == wcLeadOut;
    // The middle comparison wants a test write for SimulationClosing and a real one for the other
    // values. JobStart is one of those others and would match the real lead-out too, so it is shut
    // out separately.
    if (closing && testWrite == (row.at == CancelAt::SimulationClosing) && row.at != CancelAt::JobStart)
      display.load()->Cancelled = true;
  };
  JobServices().CreateWriteDialog = [&] {
    auto src = std::make_unique<TRecordingSource>(&Seen);
    src->Destinations.push_back(ComPtr<ICDRDevice>(recorder.Get()));
    src->Simulation = Simulation;
    return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
  };
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, row.returnValue) << Joined(Answers.Texts);
  EXPECT_EQ(recorder->Sessions(), row.sessions);
  EXPECT_EQ(Answers.Asked, row.asked) << Joined(Answers.Texts);
  const QString log = outcome.Log.join(QLatin1Char('\n'));
  if (*row.text) {
    EXPECT_TRUE(log.contains(QString::fromUtf8(row.text)) || outcome.Warnings.contains(QString::fromUtf8(row.text)))
        << log.toStdString();
  }
  const QString tooLate = QStringLiteral("too late to stop the writing: the disc was written whole");
  // Both checks compare with the row's flag, so the warning must be missing wherever the cancel
  // was in time or nothing was written.
  EXPECT_EQ(!outcome.Warnings.filter(tooLate).isEmpty(), row.tooLate) << outcome.Warnings.join('|').toStdString();
  EXPECT_EQ(log.contains(tooLate), row.tooLate);
}

const char* const kCanceledBeforeWriting = "Canceled before the writing began: nothing was written to the disc.";
const char* const kSimulationCanceled = "The simulation was canceled.";

// "WhileTheSimulationClosesYes" cancels at the lead-out of the simulation, answers 1003 with Yes
// and so gets one session and result 0. When the simulation is the whole job, a cancel at its
// lead-out changes nothing: result 0, the usual closing box and no warning.
const LateCancelRow kLateCancelRows[] = {
    {"BeforeTheJobStarts", smNone, CancelAt::JobStart, 0, 26, 0, {1006}, kCanceledBeforeWriting, false},
    {"BeforeASimulationThenWrite", smThenWrite, CancelAt::JobStart, N, 26, 0, {1003, 1006}, kSimulationCanceled,
     false},
    {"WhileTheSimulationClosesNo", smThenWrite, CancelAt::SimulationClosing, N, 26, 0, {1003, 1006},
     kSimulationCanceled, false},
    {"WhileTheSimulationClosesYes", smThenWrite, CancelAt::SimulationClosing, Y, 0, 1, {1003, 1007}, "", false},
    {"WhileTheSimulationClosesThenAsk", smThenAsk, CancelAt::SimulationClosing, N, 26, 0, {1003, 1006},
     kSimulationCanceled, false},
    {"WhileTheOnlySimulationCloses", smOnly, CancelAt::SimulationClosing, 0, 0, 0, {0}, "", false},
    {"WhileTheDiscIsClosed", smNone, CancelAt::WritingClosing, 0, 0, 1, {1007}, "", true},
    {"WhileTheDiscIsClosedAfterASimulation", smThenWrite, CancelAt::WritingClosing, 0, 0, 1, {1007}, "", true},
};

INSTANTIATE_TEST_SUITE_P(Cancels, LateCancelJobTest, ::testing::ValuesIn(kLateCancelRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobFixture, SummaryAlwaysShowsTheLogAfterSuccessAndNeverAsksTheShortQuestion) {
  ImageProject();
  Summary = jdsAllways;
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, 0);
  // The exact list also rules out question 1007, which a success brings with the fixture's own
  // setting.
  EXPECT_EQ(Answers.Asked, (std::vector<std::int32_t>{1008}));
  EXPECT_EQ(Summaries, 1);
  ASSERT_FALSE(SummaryLines.isEmpty());
  EXPECT_EQ(SummaryLines.front(), QStringLiteral("Versions:"));
}

// ---------------------------------------------------------------------------------------------

TEST_F(JobFixture, AWriteErrorOnOneRecorderEndsTheJobShowingTheErrorOnceAndSavingTheLog) {
  // The track is longer than what the ring of 20 buffers of 26 sectors can hold beyond the failing
  // sector: the other recorder cannot have all its data by the time the error stops the reading.
  WriteImage(Image, 1200, 2048, 5);
  // The project is made after the image has been rewritten with 1,200 sectors in place of the
  // fixture's 600.
  ImageProject();
  Letters = {'E', 'G'};
  vd::Fault f;
  f.kind = vd::FaultKind::WriteError;
  // The ring holds 20 * 26 = 520 sectors, so reading can be no further than about sector 720 when
  // this one fails. That leaves E short of its 1,200 sectors, and its outcome is surely "stopped"
  // and not "written".
  f.sector = 200;
  Set->FindDrive("G")->AddFault(f);
  const auto outcome = Run();
  // Despite its name this is the result of a job that failed; Run has waited for its end.
  EXPECT_EQ(outcome.ReturnValue, kJobRunning);
  EXPECT_FALSE(outcome.Succeeded);
  // Several recorders: the failing one's error goes to the log, which the summary shows; no box.
  EXPECT_EQ(Answers.Count(0), 0) << Joined(Answers.Texts);
  EXPECT_EQ(Summaries, 1);
  int errorBlocks = 0;
  for (const QString& line : SummaryLines)
    if (line.startsWith(QStringLiteral("An error occured while writing track 1"))) ++errorBlocks;
  // The error is told once, for the recorder that had it; the one that was merely stopped adds no
  // block of its own.
  EXPECT_EQ(errorBlocks, 1);
  // G is the second letter, hence recorder [2].
  EXPECT_EQ(SummaryLines.filter(QStringLiteral("Device: [2] ")).size(), 1);
  // Each recorder's outcome follows: the failing one with its error, the other one stopped.
  ASSERT_EQ(outcome.RecorderOutcomes.size(), 2) << SummaryLines.join('\n').toStdString();
  EXPECT_TRUE(outcome.RecorderOutcomes[0].startsWith(QStringLiteral(" [1] ")));
  EXPECT_TRUE(outcome.RecorderOutcomes[0].endsWith(QStringLiteral(": stopped: another recorder's error ended the data")))
      << outcome.RecorderOutcomes[0].toStdString();
  EXPECT_TRUE(outcome.RecorderOutcomes[1].contains(QStringLiteral("(G:): failed: An error occured while writing track 1")))
      << outcome.RecorderOutcomes[1].toStdString();
  EXPECT_EQ(SummaryLines.filter(outcome.RecorderOutcomes[1]).size(), 1) << "the outcome is in the log";
  EXPECT_EQ(orv::test::ReadFileBytes(LogFile).find("Device: [1] "), std::string::npos);
  EXPECT_EQ(Answers.Count(DWR_REQ_WRITEERROR_WITHLOG), 1);
  EXPECT_TRUE(outcome.LogSaved);
  EXPECT_EQ(WriteCount(Project), 0);
}

// The counterpart to the test before: with one recorder the error comes up in a box of no question
// code, followed by the same final question.
TEST_F(JobFixture, AWriteErrorOnASingleRecorderIsShownInOneBox) {
  ImageProject();
  vd::Fault f;
  f.kind = vd::FaultKind::WriteError;
  f.sector = 100;
  Set->FindDrive("E")->AddFault(f);
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, kJobRunning);
  EXPECT_EQ(Answers.Count(0), 1) << Joined(Answers.Texts);
  EXPECT_EQ(Answers.Count(DWR_REQ_WRITEERROR_WITHLOG), 1);
  EXPECT_TRUE(outcome.LogSaved);
}

// Up to WaitForJob the checks are made while the job holds the project: edits, a second job and
// CheckProjectNotWriting are all refused. Afterwards the same calls succeed.
TEST_F(JobFixture, AProjectBeingWrittenCannotBeWrittenOrChangedAgain) {
  ImageProject();
  Simulation = smThenAsk;
  TWritingThread* job = WriteDisc(Project, nullptr, false);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Project->FWritingThread.load(), job);
  EXPECT_THROW(::CheckProjectNotWriting(Project), Exception);
  // The model itself refuses edits while the job runs.
  const std::string title = FirstTrackTitle(Project);
  // The helper returns the text of the error, and an empty string when the change went through, as
  // at the end of this test.
  EXPECT_NE(TryRenameFirstTrack(Project, "Changed").find("is being written; it cannot be changed"), std::string::npos);
  EXPECT_EQ(FirstTrackTitle(Project), title);
  // The same refusal takes two forms: a user gets a message and a null job, an automation client
  // an exception.
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  EXPECT_THROW(WriteDisc(Project, nullptr, true), Exception);
  TWritingThread::TOutcome outcome;
  ASSERT_TRUE(WaitForJob(job, outcome));
  EXPECT_EQ(outcome.ReturnValue, 0);
  ASSERT_FALSE(Answers.Texts.empty());
  // The refusal was given before the job's own questions were answered, so it is the first text.
  EXPECT_TRUE(Answers.Texts.front().contains(QStringLiteral("is being written")));
  EXPECT_EQ(Project->FWritingThread.load(), nullptr);
  EXPECT_NO_THROW(::CheckProjectNotWriting(Project));
  EXPECT_EQ(TryRenameFirstTrack(Project, "Changed"), "");
  EXPECT_EQ(FirstTrackTitle(Project), "Changed");
}

TEST_F(JobFixture, ACancelledWriteDialogGivesTheProjectBack) {
  ImageProject();
  JobServices().CreateWriteDialog = [this] {
    auto src = std::make_unique<TRecordingSource>(&Seen);
    src->Accept = false;
    return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
  };
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  // The project was claimed before the dialog opened, so declining the dialog has to release it as
  // well.
  EXPECT_FALSE(Project->IsWriting());
  EXPECT_EQ(TryRenameFirstTrack(Project, "Changed"), "");
}

TEST_F(JobFixture, TheSummarySettingOfTheProgramDecidesWhenTheSummaryShows) {
  // The program's default service reads WizardSettings' DisplaySummary.
  const TJobServices fixtureServices = JobServices();
  // The default service can be fetched only by resetting all of them. The fixture's set is
  // therefore copied first and put back, with this one service exchanged.
  ResetJobServices();
  const auto programSetting = JobServices().DisplaySummary;
  JobServices() = fixtureServices;
  JobServices().DisplaySummary = programSetting;
  // A local object restores the program's setting on each way out of the test, including a failed
  // ASSERT or an exception.
  struct RestoreSetting {
    ~RestoreSetting() { WizardSettings().FDisplaySummary = TWizardSettings::dsOnError; }
  } restore;
  const std::vector<std::pair<TWizardSettings::TDisplaySummary, int>> rows = {
      {TWizardSettings::dsAllways, jdsAllways}, {TWizardSettings::dsNever, jdsNever},
      {TWizardSettings::dsOnError, jdsOnError}};
  for (const auto& [setting, expected] : rows) {
    WizardSettings().FDisplaySummary = setting;
    EXPECT_EQ(programSetting(), expected);
  }

  // A successful job with "always": the long question and the summary.
  ImageProject();
  WizardSettings().FDisplaySummary = TWizardSettings::dsAllways;
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, 0);
  EXPECT_EQ(Answers.Asked, (std::vector<std::int32_t>{1008}));
  EXPECT_EQ(Summaries, 1);
}

TEST_F(JobFixture, NothingStartsForAnEmptyProjectOrWithoutRecorders) {
  Project = MakeProject(Dir + "/empty.vcd", {}, false);
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  ASSERT_EQ(Answers.Texts.size(), 1u);
  EXPECT_EQ(Answers.Texts[0], QString::fromUtf8(kEmptyProjectText) + QString());
  // ImageProject stores a new pointer in the member, so the empty project has to be freed here.
  FreeProject(Project);
  ImageProject();
  // An empty list stands for a machine without recorders, although E and G are still connected.
  JobServices().Recorders = [] { return std::vector<ComPtr<ICDRDevice>>{}; };
  EXPECT_EQ(WriteDisc(Project, nullptr, true), nullptr);
  EXPECT_EQ(Answers.Texts.size(), 1u) << "an automation client gets no message";
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  ASSERT_EQ(Answers.Texts.size(), 2u);
  EXPECT_TRUE(Answers.Texts[1].startsWith(QString::fromUtf8(kNoDestinationText)));
}

TEST_F(JobFixture, TheDialogIsToldWhetherVerifyingIsPossibleAndWhichRecorderTheProjectNames) {
  const std::string wave = Dir + "/a.wav";
  WriteWave(wave, 300, 1);
  Project = MakeProject(Dir + "/audio.vcd", {{5, wave, 0, 0, "A"}}, false);
  // The dialog declines, so no job starts; the test looks at what the dialog had been offered.
  JobServices().CreateWriteDialog = [this] {
    auto src = std::make_unique<TRecordingSource>(&Seen);
    src->Accept = false;
    return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
  };
  // A project of one audio track: no verification; its recorder id names no connected drive.
  SetRecorderId(Project, "NOBODY  NOTHING         ");
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  ASSERT_NE(LastSource, nullptr);
  EXPECT_FALSE(LastSource->VerifyEnabled);
  EXPECT_FALSE(LastSource->Selected);
  // At least E and G; the test does not depend on how many other drives the set holds.
  EXPECT_GE(LastSource->Offered.size(), 2u) << "every recorder is offered";
  FreeProject(Project);

  // An image track of data: verification offered; a connected recorder preselected by its id.
  ImageProject();
  TDeviceInfo info{};
  Recorder('G')->GetDeviceInfo(&info);
  // Vendor and product are fields of fixed width, 8 and 16 characters with their padding. The
  // lengths are given because such fields need not end in a zero.
  SetRecorderId(Project, std::string(info.Vendor, 8) + std::string(info.Product, 16));
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  EXPECT_TRUE(LastSource->VerifyEnabled);
  ASSERT_TRUE(LastSource->Selected);
  TDeviceInfo selected{};
  LastSource->Selected->GetDeviceInfo(&selected);
  // The virtual recorders E and G share one identification, so an id taken from G finds E, which
  // comes first in the list.
  EXPECT_EQ(selected.DriveLetter, 'E') << "the first drive with that identification";
  EXPECT_TRUE(Answers.Texts.empty());
}

// A Video CD's MPEG image tracks lie where its file system and play lists point only when the
// disc is written at once: the dialog offers nothing else, another method handed in is refused
// with its reason, an automation client's track at once is replaced and said in the job's log.
TEST_F(JobFixture, VideoCdTracksAreWrittenDiscAtOnceOnly) {
  // Replaces the fixture's image: 2324 bytes is the user data of a Mode 2 Form 2 sector, the kind
  // used for MPEG tracks on a Video CD.
  WriteImage(Image, 40, 2324, 5);
  Project = MakeProject(Dir + "/vcd.vcd", {{6, Image, 9, TTreeImageTrack::tkMpeg, ""}}, false);
  SetLogFile(Project, LogFile);
  JobServices().CreateWriteDialog = [this] {
    auto src = std::make_unique<TRecordingSource>(&Seen);
    src->Destinations.push_back(Recorder('E'));
    src->WriteMethod = wmTAO;
    return std::unique_ptr<IWriteSettingsDialog>(std::move(src));
  };
  EXPECT_EQ(WriteDisc(Project, nullptr, false), nullptr);
  EXPECT_TRUE(Seen.NoVerify) << "the dialog is told the project holds images only";
  ASSERT_EQ(Answers.Texts.size(), 1u) << Joined(Answers.Texts);
  EXPECT_TRUE(Answers.Texts[0].contains(QStringLiteral("can only be written with \"Disc at Once\": with \"Track at Once\"")))
      << Joined(Answers.Texts);
  // The method is refused before any reading starts, which is why the disc is still blank.
  EXPECT_EQ(TFileTrack::Passes.load(), 0);
  EXPECT_EQ(State("E"), vd::DiscState::Blank);

  TAutomationJobSettings automation;
  automation.Settings.OnTheFly = true;
  automation.Settings.WriteSpeed = 1;
  automation.Settings.WriteMethod = wmTAO;
  automation.Settings.ClosingMethod = cmCloseDisc;
  automation.Recorders = {Recorder('E')};
  // Hands out the address of a local variable. It stays valid for the job because the test waits
  // for the job's end below.
  JobServices().AutomationSettings = [&automation](TTreeVCD*) { return &automation; };
  TWritingThread* job = WriteDisc(Project, nullptr, true);
  ASSERT_NE(job, nullptr) << Joined(Answers.Texts);
  TWritingThread::TOutcome outcome;
  ASSERT_TRUE(WaitForJob(job, outcome));
  EXPECT_EQ(outcome.ReturnValue, 0) << Joined(Answers.Texts);
  EXPECT_EQ(State("E"), vd::DiscState::Complete);
  const std::string log = orv::test::ReadFileBytes(LogFile);
  EXPECT_NE(log.find("with \"Track at Once\" the tracks would not lie where the disc's file system and play lists "
                     "point. The disc is written with \"Disc at Once\" instead."),
            std::string::npos)
      << log;
}

TEST_F(JobFixture, DwtoolWriteWritesAProjectFileToTwoRecorders) {
  Project = MakeProject(Dir + "/tool.vcd", {{6, Image, 0, 0, ""}}, true);
  // The command opens the project by its path, so the project is made as a file and then let go
  // here.
  FreeProject(Project);
  Project = nullptr;
  // The command runs inside the test process, not as a program of its own. That is why the pass
  // counter and the registered file tracks serve it too.
  const int rc = RunWriteCommand(std::vector<std::string>{Dir + "/tool.vcd", "--to", "E,G",
                                                          "--simulate-then-write", "--verify"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(State("E"), vd::DiscState::Complete);
  EXPECT_EQ(State("G"), vd::DiscState::Complete);
  EXPECT_EQ(TFileTrack::Passes.load(), 3);
  EXPECT_EQ(RunWriteCommand(std::vector<std::string>{Dir + "/tool.vcd", "--to", "E"}), kExitDiscNotWritable)
      << "a complete disc cannot be written: the disc request is cancelled, and the exit code says why";
  // Leaving out the recorder and naming a drive that does not exist both give the usage error 2.
  EXPECT_EQ(RunWriteCommand(std::vector<std::string>{Dir + "/tool.vcd"}), 2);
  EXPECT_EQ(RunWriteCommand(std::vector<std::string>{Dir + "/tool.vcd", "--to", "F"}), 2);
}

TEST_F(JobFixture, ARecorderNamedTwiceIsRefusedBeforeAnythingStarts) {
  // On the command line: a usage error.
  Project = MakeProject(Dir + "/twice.vcd", {{6, Image, 0, 0, ""}}, true);
  // Letters are compared without regard to case: "E" and "e" are one drive.
  EXPECT_EQ(RunWriteCommand(std::vector<std::string>{Dir + "/twice.vcd", "--to", "E,e"}), 2);
  EXPECT_EQ(TFileTrack::Passes.load(), 0);
  // Handed to the job twice (as an automation client may): the job ends with its error, nothing
  // is written and both recorders stay free.
  Answers.Install();
  // The repeated letter comes last, after two good ones, so the check has to cover the whole list
  // before the job touches a drive.
  Letters = {'E', 'G', 'E'};
  const auto outcome = Run();
  EXPECT_EQ(outcome.ReturnValue, kJobRunning);
  EXPECT_EQ(TFileTrack::Passes.load(), 0);
  ASSERT_EQ(Answers.Texts.size(), 1u) << Joined(Answers.Texts);
  EXPECT_TRUE(Answers.Texts[0].contains(QStringLiteral("The recorder ORV Virtual DVD-RW (E:) is named more than once.")))
      << Joined(Answers.Texts);
  for (const char* l : {"E", "G"}) {
    EXPECT_EQ(State(l), vd::DiscState::Blank) << l;
    auto d = Set->FindDrive(l);
    // Reserving fails while someone holds the drive. It is released at once so that the test does
    // not hold it itself.
    EXPECT_NO_THROW(d->Reserve()) << l;
    d->Release();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST_F(JobFixture, DataTracksSavedAsImagesAreReadByIsoinfoAndOnlySuccessIsAnnounced) {
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string file = Dir + "/hello.txt";
  orv::test::WriteFileBytes(file, "Hello from the data track\n");
  Project = MakeProject(Dir + "/data.vcd", {{1, "", 0, 0, ""}}, false);
  AddDataFile(Project, file);

  // The extension of the name given is replaced; without a display one is made for the call.
  EXPECT_TRUE(SaveDataTracksAsImages(Project, Dir + "/backup.img", nullptr));
  EXPECT_EQ(Answers.Asked, (std::vector<std::int32_t>{DWR_REQ_IMAGE_CREATED})) << Joined(Answers.Texts);
  EXPECT_FALSE(Project->IsWriting());
  // The name given ended in .img, but the file read here is backup.iso. With -x isoinfo sends the
  // content of the file to standard output.
  auto r = orv::test::RunCommand({"isoinfo", "-J", "-i", Dir + "/backup.iso", "-x", "/hello.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Hello from the data track\n");

  // A failure raises and is never announced as a success.
  Answers.Asked.clear();
  EXPECT_THROW(SaveDataTracksAsImages(Project, Dir + "/missing/folder/x.iso", nullptr), Exception);
  EXPECT_EQ(Answers.Count(DWR_REQ_IMAGE_CREATED), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/missing/folder/x.iso"));
  // A failed save must release the project too, or it would stay locked against changes and
  // writing.
  EXPECT_FALSE(Project->IsWriting());

  // A project being written is not saved a second time.
  ASSERT_TRUE(Project->TryBeginWriting());
  // A try block is used in place of EXPECT_THROW so that the text of the exception can be checked
  // too.
  try {
    SaveDataTracksAsImages(Project, Dir + "/again.iso", nullptr);
    ADD_FAILURE() << "saved while being written";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("is being written"), std::string::npos) << e.Message();
  }
  Project->EndWriting();
  EXPECT_FALSE(std::filesystem::exists(Dir + "/again.iso"));
  EXPECT_EQ(Answers.Count(DWR_REQ_IMAGE_CREATED), 0);
}

TEST_F(JobFixture, AProjectWithoutDataTrackHasNoImageToSave) {
  ImageProject();
  EXPECT_THROW(SaveDataTracksAsImages(Project, Dir + "/none.iso", nullptr), Exception);
  EXPECT_EQ(Answers.Count(DWR_REQ_IMAGE_CREATED), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/none.iso"));
  // The dot in the folder's name is not taken for the start of an extension.
  EXPECT_EQ(ImageFileNameFor("/a.b/name"), "/a.b/name.iso");
  // Just the last extension is replaced: ".img" goes and ".tar" stays.
  EXPECT_EQ(ImageFileNameFor("/a/name.tar.img"), "/a/name.tar.iso");
  // A dot at the start of the file name begins no extension, so the name is kept and .iso added.
  EXPECT_EQ(ImageFileNameFor("/a/.hidden"), "/a/.hidden.iso");
}
