// The job's units on their own: the project track list, the wizard status display, the log
// report lines, the shut-down countdown and the task scheduler presence.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QThread>

#include <thread>

#include "base/tools/Tools.h"
#include "base/ui/WriteProgressForm.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "device/CDText.h"
#include "engine/EngineCodes.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "project/jobs/ui/AutoShutDown.h"
#include "project/jobs/LogReports.h"
#include "project/jobs/TaskScheduler.h"
#include "project/jobs/ui/WizardStatusDisplay.h"
#include "project/DataTrack.h"
#include "project/jobs/WizardTrackList.h"
#include "project/jobs/tests/JobTestSupport.h"
#include "project/jobs/tests/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

using namespace orv::jobstest;
namespace vd = orv::vdrive;

namespace {

// --- track list ------------------------------------------------------------------------------

TEST(WizardTrackList, CatalogNumberOfTheProjectsUPC) {
  // Dashes are dropped before the digits are counted: "12345678901-2" has 13 characters but 12
  // digits and yields nothing. An X in the last place still counts as a place and reads as 0. All
  // zeros mean no number.
  struct Case {
    const char* upc;
    const char* catalog;   // "" = none
  } cases[] = {
      {"0000000000000", ""},   // the placeholder of a project without one
      {"0-000000-00000-0", ""},
      {"1-234-5678-9012-3", "1234567890123"},
      {"123456789012X", "1234567890120"},
      {"1234567890123-", "1234567890123"},
      {"12345678901-2", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::jobs::NormaliseCatalogNumber(c.upc), c.catalog) << c.upc;
    TTreeVCD* project = MakeProject("", {}, false);
    SetUPC(project, c.upc);
    {
      // The list is built on the raw project pointer, so the inner block ends its life before
      // FreeProject runs. The UPC is set beforehand because the catalog number is expected without
      // a call to Prepare.
      TWizardTrackList list(project, nullptr);
      if (*c.catalog) {
        ASSERT_NE(list.CatalogNumber, nullptr);
        // Exactly 13 characters are compared, so the check does not depend on a terminating zero.
        EXPECT_EQ(std::string(list.CatalogNumber, 13), c.catalog);
      } else {
        EXPECT_EQ(list.CatalogNumber, nullptr) << c.upc;
      }
    }
    FreeProject(project);
  }
}

// A track with nothing but its three lengths. ReadSectors delivers no sectors, so it serves for
// layout and length checks and not for writing.
class TSizedTrack : public TCreateCDTrack {
 public:
  TSizedTrack(std::int32_t length, std::int32_t pre, std::int32_t post) {
    Length = length;
    Pregap = pre;
    Postgap = post;
  }
  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override {}
  void BeginPart(std::int32_t) override {}
  std::int32_t ReadSectors(std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t) override { return 0; }
  void EndPart() override {}
};

TEST(WizardTrackList, LengthOfTracksAndOfAnEmptyList) {
  TTreeVCD* project = MakeProject("", {}, false);
  {
    TWizardTrackList list(project, nullptr);
    // With no tracks, the 0, 0 range must give 0 instead of reaching for a first track.
    EXPECT_EQ(list.GetLength(false, 0, 0), 0);
    EXPECT_EQ(list.GetLength(true, 0, 0), 0);
    list.Add(std::make_unique<TSizedTrack>(100, 150, 0));
    list.Add(std::make_unique<TSizedTrack>(200, 2, 3));
    list.Add(std::make_unique<TSizedTrack>(300, 0, 150));
    EXPECT_EQ(list.GetLength(false, 0, 0), 600);
    // With gaps the tracks count 250, 205 and 450 sectors, 905 together; without gaps 100 + 200 +
    // 300 = 600. The range 0, 0 therefore means the whole list, since the first track alone would
    // give 250.
    EXPECT_EQ(list.GetLength(true, 0, 0), 905);
    EXPECT_EQ(list.GetLength(true, 1, 1), 205);
    // A range whose first index lies behind its last is empty and counts 0.
    EXPECT_EQ(list.GetLength(true, 2, 1), 0);
  }
  FreeProject(project);
}

// Supplies one 300-sector wave and one 300-sector image in a temporary folder. Track creators are
// registered statically, outside any one list, so TearDown removes them to keep them from reaching
// later tests.
struct TrackListFixture : ::testing::Test {
  void SetUp() override {
    RegisterFileTracks();
    Dir = orv::test::MakeTempDir("list");
    Wave = Dir + "/a.wav";
    WriteWave(Wave, 300, 3);
    Image = Dir + "/i.img";
    WriteImage(Image, 300, 2048, 4);
  }
  void TearDown() override { UnregisterFileTracks(); }
  std::string Dir, Wave, Image;
};

TEST_F(TrackListFixture, EveryTrackGetsItsCreatorAndPureAudioProjectsGetCDText) {
  TTreeVCD* project = MakeProject("", {{5, Wave, 0, 0, "One"}, {5, Wave, 0, 0, "Two"}, {5, Wave, 0, 0, "Three"}}, false);
  SetTexts(project, "Album", "Band");
  {
    TWizardTrackList list(project, nullptr);
    list.Prepare();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FNextAddress, 0) << "no recorder: the layout starts at 0";
    EXPECT_EQ(list.FDiscKind, mtCDR);
    ASSERT_NE(list.CDTextPacks, nullptr);
    TCDTextProperties text = TCDTextProperties::CreateFromBlock(list.CDTextPacks, kWizardCDTextBlockSize);
    // Three tracks give four titles, because index 0 holds the album's own texts and track n sits
    // at index n.
    ASSERT_EQ(text.Titles.size(), 4);
    EXPECT_EQ(text.GetTitle(0), QStringLiteral("Album"));
    EXPECT_EQ(text.GetPerformer(0), QStringLiteral("Band"));
    EXPECT_EQ(text.GetTitle(3), QStringLiteral("Three"));
  }
  FreeProject(project);

  // One image track among the audio is enough to leave the packs out, even though the audio track
  // has a title.
  project = MakeProject("", {{6, Image, 0, 0, ""}, {5, Wave, 0, 0, "One"}}, false);
  {
    TWizardTrackList list(project, nullptr);
    list.Prepare();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.CDTextPacks, nullptr);
  }
  FreeProject(project);
}

TEST_F(TrackListFixture, ATrackWithoutACreatorIsRefused) {
  TTreeVCD* project = MakeProject("", {{6, Image, 0, 0, ""}}, false);
  // The creators go only after the project is built, so the refusal must come from Prepare finding
  // none for type 6. TearDown unregisters once more.
  UnregisterFileTracks();
  {
    TWizardTrackList list(project, nullptr);
    EXPECT_THROW(list.Prepare(), EWritingError);
  }
  FreeProject(project);
}

// Recorder E of the loaded hardware library.
ComPtr<ICDRDevice> RecorderE() {
  ComPtr<IHardwareList> devices = HardwareDevices();
  for (int i = 0; devices && i < devices->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    devices->GetItem(i, item.Put());
    ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
    TDeviceInfo info{};
    if (r && r->GetDeviceInfo(&info) == HW_OK && info.DriveLetter == 'E') return r;
  }
  return {};
}

// A blank CD-R in recorder E and a project of one data track that imported a session.
struct BlankDiscForAnImport : TrackListFixture {
  // The medium is changed before the hardware library is loaded, and the recorder can only be
  // fetched after that. If the assertion on it fails, gtest skips the test body but still runs
  // TearDown, with project still null.
  void SetUp() override {
    TrackListFixture::SetUp();
    auto set = vd::DriveSet::Open();
    set->FindDrive("E")->RemoveMedium();
    set->FindDrive("E")->InsertBlank(vd::MediumKind::CdR);
    LoadHardwareLibrary(0, 1);
    recorder = RecorderE();
    ASSERT_TRUE(recorder);
    // Type 1 gets a stub of 300 sectors with a 150-sector pre-gap, so Prepare can lay out a data
    // track without building a file system.
    TWizardTrackList::RegisterTrackCreator(1, [](TWizardTrackList*, TStatusDisplay*, TTreePersistentData*) {
      return std::unique_ptr<TCreateCDTrack>(new TSizedTrack(300, 150, 0));
    });
    project = MakeProject("", {{1, "", 0, 0, ""}}, false);
    // The import claims sectors 0 to 999 of an earlier session, which a blank disc cannot contain;
    // this mismatch is what triggers the question.
    AddImport(project, 0, 1000);
  }
  void TearDown() override {
    TWizardTrackList::RegisterTrackCreator(1, nullptr);
    if (project) FreeProject(project);
    // The reference is dropped before the library is unloaded, so the member's destructor has
    // nothing left to release afterwards.
    recorder = nullptr;
    UnloadHardwareLibrary();
    TrackListFixture::TearDown();
  }
  ComPtr<ICDRDevice> recorder;
  TTreeVCD* project = nullptr;
};

TEST_F(BlankDiscForAnImport, ABlankDiscForAProjectThatImportedASessionAsksBeforeWriting) {
  TAnswers answers;
  answers.Install();
  // No must end Prepare with EUserBreak and Yes must let it finish. Each pass uses a new list, so
  // the second one has to ask again.
  for (int answer : {IDNO, IDYES}) {
    answers.ByCode[0] = answer;
    TWizardTrackList list(project, nullptr);
    list.FDevice = recorder;
    if (answer == IDNO)
      EXPECT_THROW(list.Prepare(), EUserBreak);
    else
      EXPECT_NO_THROW(list.Prepare());
    // Address and capacity are checked after the refusal as well, so Prepare must have filled them
    // in before it asks.
    EXPECT_EQ(list.FNextAddress, 0) << "a blank disc's first data sector is 0";
    EXPECT_GT(list.FDiscCapacity, 300000);
  }
  ASSERT_EQ(answers.Texts.size(), 2u);
  EXPECT_EQ(answers.Texts[0], QString::fromUtf8(orv::jobs::kMultisessionWarningText));
  // The dialog service is shared by the whole process, so the handler is taken out before the next
  // test.
  orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr);
}

// The question of a job with a progress window (a client's job in a program serving automation,
// whose main window is never shown) is a box over that window, wherever it lies, not a box of no
// window at the screen's centre or over the hidden main window.
TEST_F(BlankDiscForAnImport, TheMultisessionQuestionOfAJobIsABoxOverItsProgressWindow) {
  auto& service = orv::dialogs::TDialogService::Instance();
  // Both modes are switched off so that a real QMessageBox opens, and their old values are put
  // back at the end because the service is shared.
  const bool wasScripted = service.Scripted(), wasUnattended = service.Unattended();
  service.SetScripted(false);
  service.SetUnattended(false);
  QWidget hiddenMain;
  hiddenMain.setObjectName(QStringLiteral("MainWindow"));
  {
    TWizardStatusDisplay display(true, &hiddenMain);
    QWidget* progress = display.Form();
    // The window is moved away from the screen's centre; otherwise a box centred on the screen
    // could pass for one centred on the window.
    progress->move(30, 520);
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return progress->isVisible(); }, std::chrono::seconds(10)));
    QWidget* boxOwner = nullptr;
    QRect boxRect;
    QString boxText;
    QTimer answer;
    // Prepare blocks while the box is open, so the answer has to come from a timer that fires
    // inside the box's own event loop. It polls every 20 ms until a visible message box is the
    // active modal widget.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      // Owner, position and text are copied before the click, because the box may be gone once
      // Prepare returns.
      boxOwner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
      boxRect = box->frameGeometry();
      boxText = box->text();
      box->button(QMessageBox::No)->click();
    });
    answer.start();
    TWizardTrackList list(project, &display);
    list.FDevice = recorder;
    EXPECT_THROW(list.Prepare(), EUserBreak);
    answer.stop();
    EXPECT_EQ(boxText, QString::fromUtf8(orv::jobs::kMultisessionWarningText));
    EXPECT_EQ(boxOwner, progress) << "the box is over " << (boxOwner ? boxOwner->objectName().toStdString() : "no window");
    const QRect window = progress->frameGeometry();
    // Centres may differ by 60 pixels, horizontal and vertical distance added, which leaves room
    // for window frames and rounding.
    EXPECT_LE((boxRect.center() - window.center()).manhattanLength(), 60)
        << "box at " << boxRect.x() << "," << boxRect.y() << ", progress window at " << window.x() << "," << window.y();
  }
  service.SetScripted(wasScripted);
  service.SetUnattended(wasUnattended);
}

// A project that imported the session of a disc writes onto that disc without a question, and
// asks (the same warning) before writing onto another appendable disc.
TEST_F(TrackListFixture, AnImportedSessionMatchesTheDiscItCameFromOnly) {
  struct Row {
    const char* name;
    std::int32_t discTrackLength;  // the data track on the disc in the drive
    bool warns;
  };
  // The order of the rows matters: the import is taken from the first disc and kept for the
  // second. Lengths of 400 and 2000 lie far beyond the 300 sectors by which an import may differ
  // and still match.
  const Row rows[] = {{"the disc it came from", 400, false}, {"another disc", 2000, true}};
  auto set = vd::DriveSet::Open();
  TWizardTrackList::RegisterTrackCreator(1, [](TWizardTrackList*, TStatusDisplay*, TTreePersistentData*) {
    return std::unique_ptr<TCreateCDTrack>(new TSizedTrack(300, 150, 0));
  });
  TTreeVCD* project = MakeProject("", {{1, "", 0, 0, ""}}, false);
  bool imported = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto drive = set->FindDrive("E");
    drive->RemoveMedium();
    drive->InsertBlank(vd::MediumKind::CdR);
    vd::test::WriteSession(*drive, {vd::test::TrackSpec(vd::SectorFormat::Mode1, row.discTrackLength)});
    // The library is loaded anew for each disc, after the session is written, and unloaded at the
    // end of the pass.
    LoadHardwareLibrary(0, 1);
    ComPtr<ICDRDevice> recorder = RecorderE();
    ASSERT_TRUE(recorder);
    if (!imported) {
      // The import records the disc's track as the session import does: its first data sector
      // and its length.
      orv::hw::TTrackInfo track{};
      ASSERT_EQ(recorder->GetTrackInfo(1, &track, 0), HW_OK);
      // Start plus pre-gap gives the first data sector. An unknown pre-gap is reported as -1 and
      // is clamped to 0, otherwise the import would begin one sector early.
      AddImport(project, track.Start + std::max<std::int32_t>(0, track.Pregap), track.Length);
      imported = true;
    }
    TAnswers answers;
    answers.Install();
    // The prepared answer is No, so an unexpected question on the matching disc would abort
    // Prepare and fail the row.
    answers.ByCode[0] = IDNO;
    {
      TWizardTrackList list(project, nullptr);
      list.FDevice = recorder;
      if (row.warns)
        EXPECT_THROW(list.Prepare(), EUserBreak);
      else
        EXPECT_NO_THROW(list.Prepare());
    }
    ASSERT_EQ(answers.Texts.size(), row.warns ? 1u : 0u);
    if (row.warns) {
      EXPECT_EQ(answers.Texts[0], QString::fromUtf8(orv::jobs::kMultisessionWarningText));
    }
    orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr);
    recorder = nullptr;
    UnloadHardwareLibrary();
  }
  TWizardTrackList::RegisterTrackCreator(1, nullptr);
  FreeProject(project);
}

TEST(ImportMatchesTrack, StartAndLengthOrALengthWithin300Sectors) {
  struct Row {
    std::int32_t importStart, importLength, trackStart, pregap, trackLength;
    bool matches;
  };
  // The track's first data sector is start plus pre-gap, 0 + 150 = 150. A length difference of 300
  // still matches at any start (1300 against 1000), while 301 does not, and an equal start does
  // not rescue the last row, where 1000 - 699 = 301.
  const Row rows[] = {
      {150, 1000, 0, 150, 1000, true},      // same first sector, same length
      {150, 1000, 150, -1, 1000, true},     // pre-gap unknown: the start alone
      {9000, 1300, 0, 150, 1000, true},     // elsewhere, 300 sectors longer
      {9000, 700, 0, 150, 1000, true},      // elsewhere, 300 sectors shorter
      {9000, 1301, 0, 150, 1000, false},    // elsewhere, 301 sectors longer
      {150, 699, 0, 150, 1000, false},      // same start, far shorter
  };
  for (const Row& r : rows) {
    TMSImport import;
    import.Start = r.importStart;
    import.Length = r.importLength;
    orv::hw::TTrackInfo track{};
    track.Start = r.trackStart;
    track.Pregap = r.pregap;
    track.Length = r.trackLength;
    EXPECT_EQ(ImportMatchesTrack(import, track), r.matches) << r.importStart << " " << r.importLength;
  }
}

// --- status display --------------------------------------------------------------------------

// The percentages of the progress window stay within 0 to 100: a position past its total (the
// run-out of a track, a verification pass) reads 100 %.
TEST(WizardStatusDisplay, PercentStaysWithinTheBar) {
  // A total of 0 reads 0 % instead of dividing by it, a negative position reads 0 %, and 450000 of
  // 333000, about 135 %, is cut to 100. One of three reads 33.
  const struct {
    std::int32_t Position, Total;
    int Percent;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {0, 100, 0}, {50, 100, 50}, {100, 100, 100}, {101, 100, 100},
               {450000, 333000, 100}, {-5, 100, 0}, {1, 3, 33}};
  for (const auto& c : cases)
    EXPECT_EQ(TWizardStatusDisplay::Percent(c.Position, c.Total), c.Percent) << c.Position << "/" << c.Total;
}

TEST(WizardStatusDisplay, TextsGoToTheirLabelAndTheLog) {
  TWizardStatusDisplay d;
  // sfLogOnly keeps a text off the label, and only sfLog puts it in the log. Both together log it
  // unseen, while sfLogOnly alone makes it vanish.
  d.SetText(skStatus, sfLog | sfLogOnly, QStringLiteral("only logged"));
  d.SetText(skStatus, sfLogOnly, QStringLiteral("nowhere"));
  EXPECT_EQ(d.Form()->lblStatus->text(), QString());
  d.SetText(skStatus, sfLog, QStringLiteral("A\nB"));
  EXPECT_EQ(d.Form()->lblStatus->text(), QStringLiteral("A\nB"));
  d.SetText(skProgressNoLog, sfLog, QStringLiteral("never logged"));
  d.SetText(skStatus, sfLog, QStringLiteral("x\n\ry"));
  d.SetText(skStatus, sfLog, QStringLiteral("w1\r\nw2"));
  // Texts are split at the line feed. A carriage return right after it is dropped, giving "x" and
  // "y", but one before it stays, giving "w1\r". The skProgressNoLog text is missing despite its
  // sfLog flag.
  EXPECT_EQ(d.Log(), (QStringList{"only logged", "A", "B", "x", "y", "w1\r", "w2"}));
  d.SetText(skStatus2, 0, QStringLiteral("second"));
  EXPECT_EQ(d.Form()->lblStatus2->text(), QStringLiteral("second"));
}

TEST(WizardStatusDisplay, TextsFromAWorkerReachTheWindowThroughTheMainThread) {
  TWizardStatusDisplay d;
  std::thread worker([&] {
    d.SetText(skStatus, sfLog, QStringLiteral("from worker"));
    d.SetTotal(1000);
    d.SetTrackTotal(0);
    d.SetProgress(0, 500);
  });
  // Joining before any event is processed separates the two paths: the log must already be filled,
  // while the label still waits for the main thread's event loop.
  worker.join();
  EXPECT_EQ(d.Log(), QStringList{"from worker"}) << "the log is kept at once, in call order";
  EXPECT_EQ(d.Form()->lblStatus->text(), QString()) << "the worker never touched the label";
  QCoreApplication::processEvents();
  EXPECT_EQ(d.Form()->lblStatus->text(), QStringLiteral("from worker"));
  EXPECT_EQ(d.Form()->lblTrackProgress->text(), QStringLiteral("0%")) << "track total 0";
  // The total label is also expected at 0% here, although 500 of 1000 was reported while the track
  // total was 0.
  EXPECT_EQ(d.Form()->lblTotalProgress->text(), QStringLiteral("0%"));
  d.SetTrackTotal(200);
  // Called on the main thread, so the labels change without processing events. 101 of 200 is 50.5
  // and 625 of 1000 is 62.5; rounding halves up would show 51 and 63.
  d.SetProgress(101, 625);
  EXPECT_EQ(d.Form()->lblTrackProgress->text(), QStringLiteral("50%")) << "50.5 rounds to even";
  EXPECT_EQ(d.Form()->lblTotalProgress->text(), QStringLiteral("62%")) << "62.5 rounds to even";
}

TEST(WizardStatusDisplay, QuestionsOutsideTheTableTakeTheSafeAnswerWithoutAsking) {
  TWizardStatusDisplay d;
  TAnswers answers;
  answers.Install();
  // Code 999 has no table entry, so the buttons decide: No for yes/no, Cancel for OK/Cancel, and
  // OK when it is the sole choice. Each such answer leaves one log line, and the 7 in the first is
  // IDNO.
  EXPECT_EQ(d.Query(999, {}, MB_YESNO), IDNO);
  EXPECT_EQ(d.Query(999, {}, MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(d.Query(999, {}, MB_OK), IDOK);
  EXPECT_TRUE(answers.Texts.empty());
  ASSERT_EQ(d.Log().size(), 3);
  EXPECT_EQ(d.Log()[0], "Unknown question 999 answered with 7 without asking.");
  // A code from the table does reach the handler, which makes this the first text it records.
  answers.ByCode[DWR_REQ_FINISHED_SIMULATION] = IDNO;
  EXPECT_EQ(d.Query(DWR_REQ_FINISHED_SIMULATION, {}, MB_YESNO), IDNO);
  EXPECT_EQ(answers.Count(DWR_REQ_FINISHED_SIMULATION), 1);
  // A user abort is never shown; a writing error shows its table text with a final period.
  d.ShowException(EUserBreak("Operation Aborted."));
  // The count is still 1 from the question above, so the user abort added no message.
  EXPECT_EQ(answers.Texts.size(), 1u);
  orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr);
}

TEST(WizardStatusDisplay, FakeProgressAdvancesTheTrackBarAHundredTimes) {
  TWizardStatusDisplay d;
  // The 500 ms are divided over 100 steps. The 60 seconds below are just an upper limit for a slow
  // machine.
  d.StartFakeProgress(500);   // one step every 5 ms
  EXPECT_EQ(d.TrackTotal.load(), 100);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return d.TrackPosition >= 100; }, std::chrono::seconds(60)));
  // Waiting another 50 ms allows about ten more steps, enough to show a timer that failed to stop
  // at 100.
  EXPECT_FALSE(orv::test::RunEventsUntil([&] { return d.TrackPosition > 100; }, std::chrono::milliseconds(50)))
      << "the bar went past its end";
  EXPECT_EQ(d.TrackPosition.load(), 100);
  d.StopFakeProgress();
}

// --- log reports -----------------------------------------------------------------------------

TEST(LogReports, LinesOfTheSettingsBlock) {
  EXPECT_EQ(CheckBoxLine(QStringLiteral("&Verify destination media after write"), true),
            QStringLiteral(" [X] Verify destination media after write"));
  EXPECT_EQ(CheckBoxLine(QStringLiteral("Write to hard disk first"), false),
            QStringLiteral(" [ ] Write to hard disk first"));
  // An ampersand at the very end, with no letter after it, is removed as well.
  EXPECT_EQ(StripAccelerators(QStringLiteral("Speed&")), QStringLiteral("Speed"));
  EXPECT_EQ(ComboLine(QStringLiteral("&Write speed:"), QStringLiteral("4x")), QStringLiteral(" Write speed: 4x"));
  // Name and colon are padded to 18 characters: "CD-R Drivers:" has 13 and gets 5 spaces,
  // "Operating System:" has 17 and gets one.
  EXPECT_EQ(orv::jobs::VersionLine(QStringLiteral("CD-R Drivers"), QStringLiteral("1.2.3.004"), QStringLiteral("-")),
            QStringLiteral("  CD-R Drivers:     1.2.3.004 (-)"));
}

TEST(LogReports, VersionBlockWithoutComponentFiles) {
  // The component folder is pointed at a path that does not exist, and the variable is removed
  // right after the report so later tests do not inherit it.
  qputenv("ORV_LIB_DIR", QByteArray("/nonexistent"));
  QStringList log;
  GetVersionReport(log);
  qunsetenv("ORV_LIB_DIR");
  // Heading, operating system line and closing blank line must be there even when no component is
  // found.
  ASSERT_GE(log.size(), 3);
  EXPECT_EQ(log.front(), QStringLiteral("Versions:"));
  EXPECT_TRUE(log[1].startsWith(QStringLiteral("  Operating System: ")));
  EXPECT_EQ(log.back(), QString());
}

TEST(LogReports, DestinationsAreNumberedFromOne) {
  auto set = vd::DriveSet::Open();
  // G and H are added only if absent, and before the library is loaded. Together with the one
  // other writable drive they make the three recorders asserted below.
  for (const char* l : {"G", "H"})
    if (!set->FindDrive(l)) set->AddDrive(l, vd::DriveType::Recorder);
  LoadHardwareLibrary(0, 1);
  TTreeVCD* project = MakeProject("", {}, false);
  {
    TWizardTrackList list(project, nullptr);
    TCreationSettings s{};
    TWizardStatusDisplay display;
    TCDCreator creator(s, &display, &list);
    ComPtr<IHardwareList> devices = HardwareDevices();
    for (int i = 0; i < devices->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      devices->GetItem(i, item.Put());
      ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
      TDeviceInfo info{};
      // Drives that report themselves read-only are left out, since they cannot be destinations.
      if (r && r->GetDeviceInfo(&info) == HW_OK && !info.ReadOnly) creator.Recorders.push_back(r);
    }
    ASSERT_EQ(creator.Recorders.size(), 3u);
    QStringList log;
    GetDestinationReport(log, creator);
    // Five lines are the heading, one line for each of the three recorders and a closing blank
    // line.
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0], QStringLiteral("Destination Devices:"));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(log[i].startsWith(QStringLiteral(" [%1] ").arg(i))) << log[i].toStdString();
    EXPECT_EQ(log[4], QString());
    // With a single recorder the heading turns singular and the line loses its number in brackets.
    creator.Recorders.resize(1);
    log.clear();
    GetDestinationReport(log, creator);
    EXPECT_EQ(log[0], QStringLiteral("Destination Device:"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral(" ORV Virtual"))) << log[1].toStdString();
    EXPECT_FALSE(log[1].startsWith(QStringLiteral(" [")));
  }
  FreeProject(project);
  UnloadHardwareLibrary();
}

// --- shut-down and scheduler ------------------------------------------------------------------

struct TFakeShutdown : IShutdownService {
  int Calls = 0;
  bool PowerOff() override {
    ++Calls;
    return false;
  }
};

TEST(AutoShutDown, CountsFifteenSecondsInTicksAndShutsDownAtTheHundredFiftieth) {
  TFakeShutdown service;
  TAutoShutDownForm form(&service);
  int ended = 0;
  // Counting replaces ending the application. The hook must run once even though the fake service
  // refuses the power-off.
  form.OnEndApplication = [&] { ++ended; };
  EXPECT_EQ(form.lblTime->text(), QString()) << "no text before the first tick";
  form.Tick();
  // After one tick 149 remain, 14.9 seconds, which is shown rounded up as 15.
  EXPECT_EQ(form.lblTime->text(), QStringLiteral("15 seconds left"));
  // These 148 ticks bring the count to 149. One tick, a tenth of a second, is left and still reads
  // as 1 second, and nothing has been shut down yet.
  for (int i = 2; i < 150; ++i) form.Tick();
  EXPECT_EQ(form.lblTime->text(), QStringLiteral("1 seconds left"));
  EXPECT_EQ(service.Calls, 0);
  form.Tick();
  EXPECT_EQ(service.Calls, 1) << "a refused power-off is ignored";
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(form.ShutDownStarted());
}

TEST(AutoShutDown, CancelStopsTheCountdown) {
  TFakeShutdown service;
  TAutoShutDownForm form(&service);
  form.OnEndApplication = [] {};
  // Showing the form starts its timer. No events are processed afterwards, so the countdown moves
  // only through the direct Tick calls and stands at 100 of 150 when Cancel is clicked.
  form.show();
  EXPECT_TRUE(form.tmShutDown->isActive());
  for (int i = 0; i < 100; ++i) form.Tick();
  form.btnCancel->click();
  EXPECT_FALSE(form.tmShutDown->isActive());
  EXPECT_EQ(service.Calls, 0);
  EXPECT_FALSE(form.ShutDownStarted());
}

// Counts how often it is asked; the counters outlive the probe, which the scheduler owns.
struct TFakeProbe : ITaskSchedulerProbe {
  TFakeProbe(bool present, QStringList tasks, int& presentCalls, int& taskCalls)
      : present(present), tasks(std::move(tasks)), presentCalls(presentCalls), taskCalls(taskCalls) {}
  bool present;
  QStringList tasks;
  int& presentCalls;
  int& taskCalls;
  bool Present() override {
    ++presentCalls;
    return present;
  }
  QStringList Tasks() override {
    ++taskCalls;
    return tasks;
  }
};

TEST(TaskScheduler, PresenceAndTasksComeFromTheProbeOnce) {
  const QStringList timers = {QStringLiteral("backup.timer"), QStringLiteral("logrotate.timer")};
  struct Case {
    bool present;
    int expectedTaskCalls;  // a missing scheduler is not asked for its tasks
    QStringList expectedTasks;
  } const cases[] = {{true, 1, timers}, {false, 0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    int presentCalls = 0, taskCalls = 0;
    // The probe holds the timer list even when it reports no scheduler, so an empty result proves
    // that the tasks were withheld and not merely absent.
    InitTaskScheduler(std::make_unique<TFakeProbe>(c.present, timers, presentCalls, taskCalls));
    EXPECT_TRUE(TaskSchedulerChecked());   // checked, whether found or not
    // Repeated reads must be served from what was stored at initialisation; the counters checked
    // after the loop would otherwise exceed 1.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(TaskSchedulerAvailable(), c.present);
      EXPECT_EQ(ScheduledTasks(), c.expectedTasks);
    }
    // Found once at start: asking again does not ask the system again.
    EXPECT_EQ(presentCalls, 1);
    EXPECT_EQ(taskCalls, c.expectedTaskCalls);
    // Finalizing clears the stored state for the next case, and it runs while the counters that
    // the probe refers to are still alive.
    FinalizeTaskScheduler();
    EXPECT_FALSE(TaskSchedulerChecked());
    EXPECT_FALSE(TaskSchedulerAvailable());
    EXPECT_TRUE(ScheduledTasks().isEmpty());
  }
}

}  // namespace
