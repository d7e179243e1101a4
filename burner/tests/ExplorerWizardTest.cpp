// "New project" in the explorer, offscreen, on the virtual recorders of this process: the wizard
// is driven page by page to a data project and to an audio project, its end page writes the disc
// through the write settings dialog, and outside tools read the written discs. Every page shown
// is saved as a picture (burner/tests/gallery in the build folder) to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QRadioButton>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <functional>

#include "base/settings/DWRSett.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/cddb/tests/FakeCddbServer.h"
#include "burner/cddb/tests/UseCddbServer.h"
#include "base/appsettings/Settings.h"
#include "base/titledb/CDDBUtil.h"
#include "burner/Shell.h"
#include "burner/tests/WindowJobSupport.h"
#include "device/HardwareLibrary.h"
#include "engine/EngineSettings.h"
#include "engine/tests/FastTimings.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/ui/VCDSizeFrame.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardSteps.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "tests/support/Gallery.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"
#include "ui_VCDSizeFrame.h"
#include "ui_WriteSettingsDlg.h"

namespace vd = orv::vdrive;
using orv::dialogs::TDialogService;

namespace {

using orv::test::WaveSamples;

class ExplorerWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    Set = StartWindowJobs();
    JobServices().ShowSummary = [](const QStringList&) {};
    Dir = orv::test::MakeTempDir("wizard");
    Gallery = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
    QDir().mkpath(Gallery);
  }

  void TearDown() override {
    TNewTrackWizard::OnShown() = nullptr;
    StopWindowJobs();
  }

  // Runs the script's steps on the wizard; a step that fails is recorded with the page it was on.
  void Drive(TNewTrackWizard* w, const std::vector<std::string>& steps, const QString& picturePrefix) {
    for (const std::string& step : steps) {
      if (!picturePrefix.isEmpty() && step == "next") {
        // The page as the user sees it just before leaving it.
        const QString name = QStringLiteral("%1-page%2").arg(picturePrefix).arg(w->Page(), 2, 10, QLatin1Char('0'));
        if (!orv::gallery::SaveWidget(w, Gallery, name)) Failures << QStringLiteral("picture ") + name;
        Pages << w->Page();
      }
      const QString error = w->Perform(QString::fromStdString(step));
      if (!error.isEmpty()) Failures << QString::fromStdString(step) + QStringLiteral(" on page %1: ").arg(w->Page()) + error;
    }
  }

  // Chooses "New project" in a new explorer with Steps for the wizard, answers the write dialog
  // (recorder E, no simulation) and waits for the job's end; the job's return value (-1 when no
  // job ran or it did not end).
  int NewProjectFromWindow(const std::vector<std::string>& steps, const std::string& file,
                           const QString& picturePrefix = QString()) {
    TVCDExplorer explorer;
    TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) { Drive(w, steps, picturePrefix); };
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [this] {
      auto* d = qobject_cast<TWriteSettingsDlg*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible() || Handled.contains(d)) return;
      Handled << d;
      ++WriteDialogs;
      QTreeWidget* tree = d->ui()->tvDevices;
      // A recorder by its letter, or "changer": the changer with all its parts.
      for (int i = 0; !WriteTo.isEmpty() && i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        const bool changer = item->data(0, Qt::UserRole + 1).toInt() == TWriteSettingsDlg::nkChanger;
        if (WriteTo == QStringLiteral("changer") ? changer : item->text(0).startsWith(WriteTo + QStringLiteral(":")))
          tree->setCurrentItem(item);
      }
      Selected = tree->currentItem() ? tree->currentItem()->text(0) : QString();
      d->ui()->cbSimulation->setCurrentIndex(0);
      d->ui()->cbEjectDisc->setChecked(false);  // the disc stays in for the checks
      d->ui()->btnWrite->click();
    });
    answer.start(20);
    explorer.ProjectsNode()->NewWizardProject();  // "Start" of the welcome window
    TNewTrackWizard::OnShown() = nullptr;
    TTreeVCD* project = explorer.ProjectsNode()->Projects()->FindProject(file);
    EXPECT_NE(project, nullptr) << "no project " << file;
    if (!project) return -1;
    EXPECT_TRUE(explorer.ProjectsNode()->FindProject(QString::fromStdString(file))) << "not shown in the tree";
    Tracks = project->GetTrackCount();
    RecorderId = project->GetRecorderId();
    Capacity = project->FCapacity;
    return WaitForWritingJob(project);
  }

  // Loads the source disc into reader H (two tracks of 600 and 900 sectors, with CD-Text titles
  // unless told otherwise)
  // and binds the library again so that it lists H; H's row among the library's drives ("" when
  // it is not listed).
  QString LoadSourceDisc(bool cdText = true) {
    std::string bytes(2352u * 1500u, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 5 + i / 2352) & 0xFF);
    orv::test::WriteFileBytes(Dir + "/audio.bin", bytes);
    const auto title = [cdText](const char* text) {
      return cdText ? std::string(text) : std::string();
    };
    orv::test::WriteFileBytes(Dir + "/audio.cue",
                              title("TITLE \"Source Disc\"\n") + "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n" +
                                  title("    TITLE \"Opening\"\n") + "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n" +
                                  title("    TITLE \"Closing\"\n") + "    INDEX 01 00:08:00\n");
    if (!Set->FindDrive("H")) Set->AddDrive("H", vd::DriveType::Reader);
    vd::LoadCueImage(*Set->FindDrive("H"), Dir + "/audio.cue", true);
    UnloadHardwareLibrary();
    LoadHardwareLibrary(0, 1);
    if (ComPtr<IHardwareList> devices = HardwareDevices())
      for (std::int32_t i = 0; i < devices->GetCount(); ++i) {
        ComPtr<IUnknown> item;
        TDeviceInfo info{};
        if (devices->GetItem(i, item.Put()) == S_OK && item && item.As<ICDRomDevice>()->GetDeviceInfo(&info) == HW_OK &&
            info.DriveLetter == 'H')
          return QString::number(i);
      }
    return QString();
  }

  std::string Export(const char* letter) {
    const std::string out = Dir + "/export-" + letter;
    std::filesystem::create_directories(out);
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", letter, out + "/disc.cue", "--force"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
  }

  std::shared_ptr<vd::DriveSet> Set;
  std::string Dir;
  QString Gallery;
  QStringList Failures;
  QList<int> Pages;
  QList<QWidget*> Handled;
  int WriteDialogs = 0;
  QString Selected;
  QString WriteTo;   // the recorder's letter the write dialog chooses, or "changer"; empty: its first
  std::size_t Tracks = 0;
  std::string RecorderId;
  std::uint32_t Capacity = 0;
};

TEST_F(ExplorerWizard, MakesAndWritesADataDisc) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  std::filesystem::create_directories(Dir + "/src/Inner Folder");
  orv::test::WriteFileBytes(Dir + "/src/readme.txt", "made with the wizard");
  orv::test::WriteFileBytes(Dir + "/src/Inner Folder/A longer file name.data", std::string(70000, 'x'));
  orv::test::WriteFileBytes(Dir + "/loose.txt", "loose file");
  const std::string file = Dir + "/Wizard Data.vcd";
  const std::vector<std::string> steps = {
      "name Wizard Data", "folder " + Dir, "next",          // 10: the name
      "inserted-disc 0", "next",                            // 13: the disc in recorder E
      "data", "next",                                       // 0: a data track
      "label WIZDATA", "joliet on", "udf 2.01", "next",     // 3: volume
      "add " + Dir + "/src", "add " + Dir + "/loose.txt", "next",  // 9: files
      "write", "next"};                                     // 11: write the disc
  EXPECT_EQ(NewProjectFromWindow(steps, file, QStringLiteral("wizard-data")), kJobSucceeded);
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  EXPECT_EQ(Pages, QList<int>({wpProjectName, wpDiscSize, wpTrackKind, wpVolume, wpFiles, wpFinish}));
  EXPECT_EQ(Tracks, 1u);
  // The project took recorder E's identification and its disc's size; the write dialog opened on E.
  EXPECT_FALSE(RecorderId.empty());
  EXPECT_GT(Capacity, 300000u);
  EXPECT_EQ(WriteDialogs, 1);
  EXPECT_TRUE(Selected.startsWith("E:")) << Selected.toStdString();

  // The project file as another process reads it.
  {
    TTreeVCD reread(file, false);
    ASSERT_TRUE(reread.LoadChildren());
    TTreeDataTrack* data = reread.GetDataTrack();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->FVolumeLabel, "WIZDATA");
    EXPECT_EQ(data->FFileSystems & (fsJoliet | fsUDFMask), fsJoliet | fsUDF201);
    EXPECT_EQ(reread.FTitle, "WIZDATA");
  }

  // The disc, read by outside tools.
  EXPECT_EQ(Set->FindDrive("E")->GetDiscInformation().state, vd::DiscState::Complete);
  const std::string out = Export("E");
  auto r = orv::test::RunCommand({"env", "-C", out, "bchunk", "disc.bin", "disc.cue", "trk"}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string image = out + "/trk01.iso";
  r = orv::test::RunCommand({"isoinfo", "-d", "-i", image});
  EXPECT_NE(r.out.find("Volume id: WIZDATA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Joliet"), std::string::npos) << r.out;
  r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/src/readme.txt"});
  EXPECT_EQ(r.out, "made with the wizard");
  r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/loose.txt"});
  EXPECT_EQ(r.out, "loose file");
  r = orv::test::RunCommand({"xorriso", "-indev", image, "-find", "/", "-type", "f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string listing = r.out + r.err;
  for (const char* path : {"/src/readme.txt", "/src/Inner Folder/A longer file name.data", "/loose.txt"})
    EXPECT_NE(listing.find(path), std::string::npos) << path << "\n" << listing;
  r = orv::test::RunCommand({"xorriso", "-indev", image, "-osirrox", "on", "-extract",
                             "/src/Inner Folder/A longer file name.data", Dir + "/extracted.data"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(Dir + "/extracted.data"), std::string(70000, 'x'));
}

TEST_F(ExplorerWizard, MakesAndWritesAnAudioDisc) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  for (const auto& [name, seconds] : {std::pair<const char*, const char*>{"one.wav", "5"}, {"two.wav", "4"}}) {
    auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Dir + "/" + name, "synth",
                                    seconds, "sine", "440", "vol", "0.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string file = Dir + "/Wizard Audio.vcd";
  const std::vector<std::string> steps = {
      "name Wizard Audio", "folder " + Dir, "next",  // 10
      "next",                                        // 13: the default size
      "audio", "next",                               // 0
      "audio-file", "next",                          // 4
      "audio-files " + Dir + "/one.wav," + Dir + "/two.wav", "next",  // 1
      "write", "next"};                              // 11
  EXPECT_EQ(NewProjectFromWindow(steps, file, QStringLiteral("wizard-audio")), kJobSucceeded);
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  EXPECT_EQ(Pages, QList<int>({wpProjectName, wpDiscSize, wpTrackKind, wpAudioSource, wpAudioFiles, wpFinish}));
  EXPECT_EQ(Tracks, 2u);
  EXPECT_EQ(Capacity, 333000u);

  const std::string out = Export("E");
  // cdrdao and cd-info: two audio tracks of 5 and 4 seconds (375 and 300 sectors), 2 seconds apart.
  auto toc = orv::test::RunCommand({"env", "-C", out, "cdrdao", "show-toc", "disc.cue"});
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  const std::string t = toc.out + toc.err;
  EXPECT_NE(t.find("TRACK  1"), std::string::npos) << t;
  EXPECT_NE(t.find("TRACK  2"), std::string::npos) << t;
  EXPECT_EQ(t.find("TRACK  3"), std::string::npos) << t;
  EXPECT_NE(t.find("START  00:07:00(   525)"), std::string::npos) << t;
  EXPECT_EQ(t.find("WARNING"), std::string::npos) << t;
  auto info = orv::test::RunCommand({"cd-info", "--no-header", "--no-device-info", "--cue-file", out + "/disc.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("  1: 00:02:00  000000 audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  2: 00:09:00  000525 audio"), std::string::npos) << info.out;
  // Each track's audio, as bchunk cuts it, is its wave file's bit for bit.
  auto chunks = orv::test::RunCommand({"bchunk", "-w", out + "/disc.bin", out + "/disc.cue", out + "/track"});
  ASSERT_EQ(chunks.exitCode, 0) << chunks.out << chunks.err;
  const char* const sources[] = {"one.wav", "two.wav"};
  for (int i = 0; i < 2; ++i) {
    const auto written = WaveSamples(out + "/track0" + std::to_string(i + 1) + ".wav");
    const auto source = WaveSamples(Dir + "/" + sources[i]);
    ASSERT_FALSE(source.empty());
    ASSERT_GE(written.size(), source.size()) << i;
    EXPECT_TRUE(std::equal(source.begin(), source.end(), written.begin())) << "track " << i + 1;
  }
}

// An audio project made from the tracks of an audio CD in reader H: the wizard lists the
// drives, the disc's tracks with their CD-Text titles, reads the chosen ones into wave files and
// adds them; the project is written to recorder G, whose disc cdrdao lists and bchunk cuts into
// the same samples as it cuts from the source disc.
TEST_F(ExplorerWizard, MakesAnAudioDiscFromTheTracksOfADisc) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("cdrdao");
  const QString reader = LoadSourceDisc();
  ASSERT_FALSE(reader.isEmpty()) << "the library does not list H";
  const std::string readFolder = Dir + "/read";
  GlobalSettings().SetDataPath(2, QString::fromStdString(readFolder));
  // A file of the first track's name is there already: it is kept.
  std::filesystem::create_directories(readFolder);
  orv::test::WriteFileBytes(readFolder + "/Opening.wav", "not to be overwritten");

  const std::string file = Dir + "/Disc Copy.vcd";
  const std::vector<std::string> steps = {
      "name Disc Copy", "folder " + Dir, "next",  // 10
      "next",                                     // 13
      "audio", "next",                            // 0
      "existing-cd", "next",                      // 4: several drives
      "drive " + reader.toStdString(), "next",    // 6
      "tracks 1,2", "next",                       // 7
      "wait-read", "next",                        // 12
      "write", "next"};                           // 11
  WriteTo = QStringLiteral("G");
  EXPECT_EQ(NewProjectFromWindow(steps, file, QStringLiteral("wizard-disc")), kJobSucceeded);
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  EXPECT_EQ(Pages, QList<int>({wpProjectName, wpDiscSize, wpTrackKind, wpAudioSource, wpDevice, wpDiscTracks, wpReading,
                               wpFinish}));
  EXPECT_EQ(Tracks, 2u);
  EXPECT_TRUE(Selected.startsWith("G:")) << Selected.toStdString();
  EXPECT_EQ(orv::test::ReadFileBytes(readFolder + "/Opening.wav"), "not to be overwritten");
  EXPECT_TRUE(std::filesystem::exists(readFolder + "/Opening (1).wav"));
  EXPECT_TRUE(std::filesystem::exists(readFolder + "/Closing.wav"));

  const std::string source = Export("H");
  const std::string written = Export("G");
  auto toc = orv::test::RunCommand({"env", "-C", written, "cdrdao", "show-toc", "disc.cue"});
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  const std::string t = toc.out + toc.err;
  EXPECT_NE(t.find("TRACK  2"), std::string::npos) << t;
  EXPECT_EQ(t.find("TRACK  3"), std::string::npos) << t;
  for (const std::string& out : {source, written}) {
    auto chunks = orv::test::RunCommand({"bchunk", "-w", out + "/disc.bin", out + "/disc.cue", out + "/track"});
    ASSERT_EQ(chunks.exitCode, 0) << chunks.out << chunks.err;
  }
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const auto from = WaveSamples(source + "/track0" + std::to_string(i) + ".wav");
    const auto to = WaveSamples(written + "/track0" + std::to_string(i) + ".wav");
    ASSERT_FALSE(from.empty());
    EXPECT_TRUE(from == to) << "the written track differs from the source disc's";
  }
}

// A track that cannot be read is said and not added; the tracks read whole are.
TEST_F(ExplorerWizard, ATrackThatCannotBeReadIsNotAdded) {
  const QString reader = LoadSourceDisc();
  ASSERT_FALSE(reader.isEmpty());
  vd::Fault fault;
  fault.kind = vd::FaultKind::ReadError;
  fault.sector = 700;   // in the second track
  Set->FindDrive("H")->AddFault(fault);
  // The folder must exist: a configured folder that does not falls back to the program's own.
  std::filesystem::create_directories(Dir + "/partial");
  GlobalSettings().SetDataPath(2, QString::fromStdString(Dir + "/partial"));
  TTreeCDTrack::InstallTrackReader();
  TTreeVCD project(Dir + "/Partial.vcd", false);
  project.MarkLoaded();
  TProjectWizardSteps steps(&project);
  TNewTrackWizard* w = steps.Create(wpTrackKind, 0);
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);   // keep what was read of the second track?
  TDialogService::Instance().QueueAnswer(IDOK);   // the error
  Drive(w, {"audio", "next", "existing-cd", "next", "drive " + reader.toStdString(), "next", "tracks 1,2", "next",
            "wait-read"},
        QString());
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  ASSERT_EQ(project.GetTrackCount(), 1u);
  auto* added = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(0));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->FCDTitle, "Opening");
  EXPECT_FALSE(w->lblReadDone->isVisibleTo(w));
  EXPECT_TRUE(w->btnNext->isEnabled());
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("Do you want to save the data that has been read?")));
  EXPECT_TRUE(orv::test::DialogSaid(QStringLiteral("Error reading")));
  EXPECT_TRUE(std::filesystem::exists(Dir + "/partial/Opening.wav"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/partial/Closing.wav"));
}

// The "Save tracks" page (no step of the wizard leads to it, so it is shown directly here): with
// "Save to hard disk" the folder is asked and each chosen track is read into it with a progress
// window and added, its title and performer taken from its caption on a disc without CD-Text. A
// cancelled folder choice adds nothing; the other choice adds nothing and says so. The wizard
// closes in every case.
TEST_F(ExplorerWizard, SaveTracksReadsTheChosenTracksIntoTheChosenFolder) {
  ORV_REQUIRE_TOOL("soxi");
  const QString reader = LoadSourceDisc(false);
  ASSERT_FALSE(reader.isEmpty());
  TTreeCDTrack::InstallTrackReader();
  struct Case {
    const char* Name;
    bool Save;
    std::string Folder;  // the folder browser's answer; empty: cancelled
    std::size_t Tracks;
    bool Told;
  } const cases[] = {
      {"saved", true, Dir + "/saved", 2, false},
      {"folder cancelled", true, "", 0, false},
      {"ask for the source disc", false, "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Folder.empty()) std::filesystem::create_directories(c.Folder);
    TTreeVCD project(Dir + "/" + c.Name + ".vcd", false);
    project.MarkLoaded();
    TProjectWizardSteps steps(&project);
    TNewTrackWizard* w = steps.Create(wpTrackKind, 0);
    TDialogService::Instance().ClearRequests();
    Drive(w, {"audio", "next", "existing-cd", "next", "drive " + reader.toStdString(), "next", "tracks 1,2"}, QString());
    ASSERT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
    // The first track's caption names title and performer.
    auto* link = dynamic_cast<TListLink*>(DataOf(w->lvTracks->topLevelItem(0)));
    ASSERT_NE(link, nullptr);
    link->FTreeData->SetCaption(QStringLiteral("Morning / The Band"));
    w->ShowPage(wpSaveTracks);
    EXPECT_TRUE(w->rbSaveToDisk->isChecked());
    if (!c.Save) w->rbAskForCD->setChecked(true);
    if (c.Save) TDialogService::Instance().QueueFolderAnswer(QString::fromStdString(c.Folder));
    Drive(w, {"next"}, QString());
    EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
    Failures.clear();
    EXPECT_FALSE(w->FCancelled);
    EXPECT_EQ(w->result(), QDialog::Accepted) << "the wizard closed";
    EXPECT_EQ(project.GetTrackCount(), c.Tracks);
    EXPECT_EQ(orv::test::DialogSaid(QStringLiteral("No track was added")), c.Told);
    bool asked = false;
    for (const auto& r : TDialogService::Instance().Requests())
      if (r.Kind == orv::dialogs::TRequestKind::SelectFolder) asked = r.Caption == QStringLiteral("Ordner wählen");
    EXPECT_EQ(asked, c.Save);
    if (c.Tracks == 0) continue;
    const std::int64_t samples[2] = {600 * 588, 900 * 588};
    for (std::size_t i = 0; i < c.Tracks; ++i) {
      SCOPED_TRACE(i);
      auto* track = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(static_cast<std::uint32_t>(i)));
      ASSERT_NE(track, nullptr);
      EXPECT_EQ(std::filesystem::path(track->FFileName).parent_path(), c.Folder);
      const auto r = orv::test::RunCommand({"soxi", "-s", track->FFileName});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(std::stoll(r.out), samples[i]);
      EXPECT_EQ(orv::test::RunCommand({"soxi", "-r", track->FFileName}).out, "44100\n");
    }
    auto* first = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(0));
    EXPECT_EQ(first->FCDTitle, "Morning");
    EXPECT_EQ(first->FCDPerformer, "The Band");
    const std::string name = std::filesystem::path(first->FFileName).filename().string();
    EXPECT_EQ(name.rfind("Morning", 0), 0u) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
  }
}

// "Get CDDB Info" on the track page asks the title server for the disc and shows the titles it
// gave in the track list and as the disc's title.
TEST_F(ExplorerWizard, TheTrackPageGetsTitlesFromTheServer) {
  const QString reader = LoadSourceDisc(false);
  ASSERT_FALSE(reader.isEmpty());
  std::filesystem::create_directories(Dir + "/titles");
  const QString catalog0 = WizardSettings().CatalogPath;
  WizardSettings().CatalogPath = QString::fromStdString(Dir + "/titles/catalog.cat");
  CDDBSettings();
  CDDBRequests().Clear();
  TTreeCDTrack::InstallTrackReader();
  TTreeVCD project(Dir + "/Titled.vcd", false);
  project.MarkLoaded();
  TProjectWizardSteps steps(&project);
  TNewTrackWizard* w = steps.Create(wpTrackKind, 0);
  Drive(w, {"audio", "next", "existing-cd", "next", "drive " + reader.toStdString(), "next"}, QString());
  ASSERT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  ASSERT_EQ(w->Page(), wpDiscTracks);
  ASSERT_EQ(w->lvTracks->topLevelItemCount(), 2);
  EXPECT_TRUE(w->lvTracks->findItems(QStringLiteral("Track 1"), Qt::MatchExactly).size() == 1);
  ASSERT_TRUE(w->btnGetCDDB->isEnabled());
  ASSERT_EQ(CDDBRequests().Count(), 1u);   // the unknown disc was queued when it was read

  const QStringList words = QString::fromStdString(CDDBRequests().Item(0).Query).split(u' ');
  ASSERT_GE(words.size(), 4);
  const std::filesystem::path db = std::filesystem::path(Dir) / "cddb-db";
  orv::test::TFakeCddbServer::AddEntry(db, "misc", words[2].toStdString(),
                                       "DTITLE=Wizard Band / Fetched\nTTITLE0=Dawn\nTTITLE1=Dusk\n");
  orv::test::TFakeCddbServer server(db);
  {
    orv::test::TUseCddbServer use(server.Port());
    w->btnGetCDDB->click();
  }
  QStringList names;
  for (int i = 0; i < w->lvTracks->topLevelItemCount(); ++i) names << w->lvTracks->topLevelItem(i)->text(0);
  names.sort();
  EXPECT_EQ(names, QStringList({"Dawn", "Dusk"}));
  EXPECT_EQ(w->edDiscTitle->text(), "Fetched");
  EXPECT_EQ(CDDBRequests().Count(), 0u);
  w->Perform(QStringLiteral("cancel"));   // the drive lets go of its disc with its title files
  WizardSettings().CatalogPath = catalog0;
}

// A project written to the changer: the job takes the blank from its slot into the changer's
// recorder, writes it and puts it back; cdrdao and bchunk read the disc from that slot.
TEST_F(ExplorerWizard, WritesAnAudioDiscInTheChanger) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("cdrdao");
  auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Dir + "/tone.wav", "synth", "3",
                                  "sine", "330", "vol", "0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (!Set->FindChanger("J")) Set->AddChanger("J", 10);
  auto changer = Set->FindChanger("J");
  auto element = [&](vd::ElementType type, int index) {
    int seen = 0;
    for (const vd::ElementInfo& e : changer->Elements())
      if (e.type == type && seen++ == index) return e;
    return vd::ElementInfo{};
  };
  changer->InsertBlankInSlot(0, vd::MediumKind::CdR);
  UnloadHardwareLibrary();
  LoadHardwareLibrary(0, 1);   // the library lists the changer
  const std::string file = Dir + "/Changer Audio.vcd";
  const std::vector<std::string> steps = {
      "name Changer Audio", "folder " + Dir, "next", "next", "audio", "next", "audio-file", "next",
      "audio-files " + Dir + "/tone.wav", "next", "write", "next"};
  WriteTo = QStringLiteral("changer");
  EXPECT_EQ(NewProjectFromWindow(steps, file), kJobSucceeded);
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  EXPECT_EQ(WriteDialogs, 1);

  // The disc is back in its slot; moved into the drive it is read as a whole.
  ASSERT_TRUE(element(vd::ElementType::Storage, 0).full);
  ASSERT_FALSE(element(vd::ElementType::DataTransfer, 0).full);
  changer->MoveMedium(element(vd::ElementType::Storage, 0).address, element(vd::ElementType::DataTransfer, 0).address);
  const std::string out = Export(changer->Letter().c_str());
  auto toc = orv::test::RunCommand({"env", "-C", out, "cdrdao", "show-toc", "disc.cue"});
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_NE((toc.out + toc.err).find("TRACK  1"), std::string::npos) << toc.out << toc.err;
  auto chunks = orv::test::RunCommand({"bchunk", "-w", out + "/disc.bin", out + "/disc.cue", out + "/track"});
  ASSERT_EQ(chunks.exitCode, 0) << chunks.out << chunks.err;
  const auto written = WaveSamples(out + "/track01.wav");
  const auto source = WaveSamples(Dir + "/tone.wav");
  ASSERT_FALSE(source.empty());
  ASSERT_GE(written.size(), source.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), written.begin()));
}

TEST_F(ExplorerWizard, TheRecorderListOffersOnlyDiscsThatCouldBeRead) {
  Set->FindDrive("G")->RemoveMedium();
  TTreeVCD project(Dir + "/Sizes.vcd", false);
  project.MarkLoaded();
  TProjectWizardSteps steps(&project);
  TNewTrackWizard* w = steps.Create(0, 2);
  ASSERT_EQ(w->Page(), wpDiscSize);
  w->WaitForRecorders();
  ASSERT_EQ(w->lvRecorders->topLevelItemCount(), 2);
  QTreeWidgetItem* e = w->lvRecorders->topLevelItem(0);
  QTreeWidgetItem* g = w->lvRecorders->topLevelItem(1);
  EXPECT_TRUE(e->text(0).contains("(E:)")) << e->text(0).toStdString();
  EXPECT_EQ(e->text(1), "CD-R");
  const std::uint32_t capacity = w->RecorderRows()[0].Capacity;
  EXPECT_GT(capacity, 300000u);
  EXPECT_EQ(e->text(2), QLocale().toString(static_cast<qlonglong>(capacity)) + " sectors");
  EXPECT_EQ(g->text(1), "-");
  EXPECT_TRUE(w->btnRefresh->isEnabled());

  // The inserted disc of E gives the size; G, whose read failed, offers none.
  w->lvRecorders->setCurrentItem(e);
  ASSERT_TRUE(w->rbInsertedDisc->isEnabled());
  w->rbInsertedDisc->setChecked(true);
  EXPECT_EQ(w->SizeFrame->ui()->edSectors->text(), QString::number(capacity));
  w->lvRecorders->setCurrentItem(g);
  EXPECT_FALSE(w->rbInsertedDisc->isEnabled());
  EXPECT_TRUE(w->rbSelectSize->isChecked());
  w->lvRecorders->setCurrentItem(e);
  w->rbInsertedDisc->setChecked(true);
  ASSERT_TRUE(w->Perform("next").isEmpty());
  EXPECT_EQ(project.FMediumSize, 255);
  EXPECT_EQ(project.FCapacity, capacity);
  TDeviceInfo info{};
  ComPtr<IHardwareList> devices = HardwareDevices();
  for (int i = 0; i < devices->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    devices->GetItem(i, item.Put());
    ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
    if (r && r->GetDeviceInfo(&info) == HW_OK && info.DriveLetter == 'E') break;
  }
  EXPECT_EQ(project.GetRecorderId(), std::string(info.Vendor, 24));
}

TEST_F(ExplorerWizard, NewTrackAddsAudioToAProjectAndSavesIt) {
  ORV_REQUIRE_TOOL("sox");
  auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Dir + "/song.wav", "synth", "4",
                                  "sine", "330"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orv::test::WriteFileBytes(Dir + "/doc.txt", "document");
  const std::string file = Dir + "/Mixed.vcd";
  {
    TTreeVCD project(file, false);
    project.MarkLoaded();
    project.AddDataTrack()->AddFile(Dir + "/doc.txt");
    project.Save();
  }
  TVCDExplorer explorer;
  TTreeVCDView* view = explorer.ProjectsNode()->AddProject(QString::fromStdString(file));
  ASSERT_NE(view, nullptr);
  explorer.SelectObject(view);
  QAction* newTrack = nullptr;
  for (QAction* a : explorer.Actions()->Actions)
    if (a->text() == "&New Track") newTrack = a;
  ASSERT_NE(newTrack, nullptr);
  ASSERT_TRUE(newTrack->isEnabled());
  QString addAudio;
  TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) {
    Drive(w, {"next", "next", "audio-files " + Dir + "/song.wav", "next"}, QString());
    addAudio = w->lblAddAudio->text();
    Drive(w, {"close", "next"}, QString());
  };
  newTrack->trigger();
  EXPECT_TRUE(Failures.isEmpty()) << Failures.join("\n").toStdString();
  EXPECT_TRUE(addAudio.contains("Adding an audio track will create a mixed mode disc")) << addAudio.toStdString();
  EXPECT_EQ(view->Project()->GetTrackCount(), 2u);
  TTreeVCD reread(file, false);
  ASSERT_TRUE(reread.LoadChildren());
  ASSERT_EQ(reread.GetTrackCount(), 2u);
  auto* audio = dynamic_cast<TTreeAudioTrack*>(reread.GetTrack(1));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->FFileName, Dir + "/song.wav");
  EXPECT_EQ(audio->FSectors, 300);
}

TEST_F(ExplorerWizard, CancelOnTheNamePageCreatesNoProject) {
  TVCDExplorer explorer;
  const std::size_t before = explorer.ProjectsNode()->Projects()->ProjectCount();
  TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) {
    if (!orv::gallery::SaveWidget(w, Gallery, QStringLiteral("wizard-new-project"))) Failures << "picture";
    w->Perform("cancel");
  };
  explorer.ProjectsNode()->NewWizardProject();  // "Start" of the welcome window
  EXPECT_TRUE(Failures.isEmpty());
  EXPECT_EQ(explorer.ProjectsNode()->Projects()->ProjectCount(), before);
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());  // the silent abort shows nothing
}

}  // namespace
