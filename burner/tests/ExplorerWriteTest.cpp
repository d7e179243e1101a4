// "Write" of a project in the explorer, offscreen, on the virtual recorders of this process: the
// write settings dialog opens on the recorder, the user adds the second one and presses Write,
// the layout asks its missing-file and long-name questions in their dialogs, and the discs the job
// writes are read back by outside tools.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "engine/tests/FastTimings.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "burner/DdeServer.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/WEProgressForm.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "project/FileFolder.h"
#include "burner/tests/WindowJobSupport.h"
#include "device/HardwareLibrary.h"
#include "engine/EngineSettings.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/forms/LayoutDialogs.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WritingThread.h"
#include "tests/support/TestSupport.h"
#include "ui_DeleteFileDlg.h"
#include "ui_JolietCutForm.h"
#include "ui_WriteSettingsDlg.h"

namespace vd = orv::vdrive;
using orv::dialogs::TDialogService;

namespace {

const std::string kLongStem(100, 'L');

// What the user saw and did in the dialogs of one write.
struct TSeen {
  QString Selected;            // the write dialog's current recorder
  QStringList Speeds, Methods;  // its lists
  QString MissingText;         // the deletion dialog's text
  QString LongName, CutName;   // the long-name dialog's names
  int WriteDialogs = 0, MissingDialogs = 0, LongNameDialogs = 0;
};

class ExplorerWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    Set = StartWindowJobs();
    JobServices().ShowSummary = [this](const QStringList&) { ++Summaries; };

    Dir = orv::test::MakeTempDir("write");
    QDir().mkpath(QString::fromStdString(Dir + "/src"));
    orv::test::WriteFileBytes(Dir + "/src/readme.txt", "read me, then burn me");
    orv::test::WriteFileBytes(Dir + "/src/" + kLongStem + ".txt", "a name longer than Joliet allows");
    orv::test::WriteFileBytes(Dir + "/src/gone.txt", "deleted before the write");
    File = Dir + "/Disc.vcd";
    TTreeVCD project(File, false);
    project.MarkLoaded();
    project.FTitle = "Disc";
    TTreeDataTrack* data = project.AddDataTrack();
    data->FFileSystems = 0x0011;  // ISO 9660 level 1 and Joliet
    data->FVolumeLabel = "WRITTEN";
    for (const char* name : {"readme.txt", "gone.txt"}) data->AddFile(Dir + "/src/" + name);
    data->AddFile(Dir + "/src/" + kLongStem + ".txt");
    project.Save();
    std::filesystem::remove(Dir + "/src/gone.txt");
  }

  void TearDown() override {
    StopWindowJobs();
  }

  // Answers the modal windows as they come: the write dialog (adding recorder G unless
  // OneRecorder), the deletion dialog (MissingButton) and the long-name dialog (RenameTo, or the
  // cut name when empty).
  void AnswerWindows() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* d = qobject_cast<TWriteSettingsDlg*>(w); d && d->isVisible() && !FHandled.contains(w)) {
      FHandled << w;
      ++Seen.WriteDialogs;
      QTreeWidget* tree = d->ui()->tvDevices;
      Seen.Selected = tree->currentItem() ? tree->currentItem()->text(0) : QString();
      for (int i = 0; i < d->ui()->cbWriteSpeed->count(); ++i) Seen.Speeds << d->ui()->cbWriteSpeed->itemText(i);
      for (int i = 0; i < d->ui()->cbWriteMethod->count(); ++i) Seen.Methods << d->ui()->cbWriteMethod->itemText(i);
      d->ui()->cbSimulation->setCurrentIndex(0);
      d->ui()->cbEjectDisc->setChecked(false);  // the discs stay in for the checks
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (SecondRecorder && tree->topLevelItem(i)->text(0).startsWith("G:")) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
      d->ui()->btnWrite->click();
    } else if (auto* m = qobject_cast<TDeleteFileDlg*>(w); m && m->isVisible() && !FHandled.contains(w)) {
      FHandled << w;
      ++Seen.MissingDialogs;
      Seen.MissingText = m->ui()->lblText->text();
      (MissingButton == dfOK ? m->ui()->btnOK : MissingButton == dfDeleteAll ? m->ui()->btnDeleteAll : m->ui()->btnCancel)
          ->click();
    } else if (auto* f = qobject_cast<TJolietCutForm*>(w); f && f->isVisible() && !FHandled.contains(w)) {
      FHandled << w;
      ++Seen.LongNameDialogs;
      Seen.LongName = f->ui()->edOriginalName->text();
      Seen.CutName = f->ui()->edCutFilename->text();
      if (!RenameTo.isEmpty()) {
        f->ui()->rbRename->setChecked(true);
        f->ui()->edRenameFile->setText(RenameTo);
      }
      f->ui()->btnOK->click();
    }
  }

  // Chooses "Write" on the project in a new explorer and waits for the job's end; the job's
  // return value (-1 when none started or it did not end).
  int WriteFromWindow() {
    TVCDExplorer explorer;
    TTreeVCDView* view = explorer.ProjectsNode()->AddProject(QString::fromStdString(File));
    EXPECT_NE(view, nullptr);
    if (!view) return -1;
    explorer.SelectObject(view);
    QAction* write = nullptr;
    for (QAction* a : explorer.Actions()->Actions)
      if (a->text() == "Write") write = a;
    EXPECT_NE(write, nullptr);
    if (!write) return -1;
    EXPECT_TRUE(write->isEnabled());
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [this] { AnswerWindows(); });
    answer.start(20);
    write->trigger();
    TTreeVCD* project = view->Project();
    const int result = WaitForWritingJob(project);
    // The data track's files as the project holds them now.
    Kept.clear();
    if (TTreeDataTrack* data = project->GetDataTrack())
      for (std::size_t i = 0; i < data->FileCount(); ++i)
        Kept << QString::fromStdString(data->GetFileEntry(i)->FFileName);
    return result;
  }

  // The recorder's disc exported and its first track cut out as an ISO image.
  std::string ExportedImage(const char* letter) {
    const std::string out = Dir + "/export-" + letter;
    std::filesystem::create_directories(out);
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", letter, out + "/disc.cue", "--force"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = orv::test::RunCommand({"env", "-C", out, "bchunk", "disc.bin", "disc.cue", "trk"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return out + "/trk01.iso";
  }

  std::shared_ptr<vd::DriveSet> Set;
  std::string Dir, File;
  TSeen Seen;
  int MissingButton = dfOK;
  bool SecondRecorder = true;  // the user adds recorder G in the write dialog
  QString RenameTo;
  QStringList Kept;
  int Summaries = 0;
  QList<QWidget*> FHandled;
};

TEST_F(ExplorerWrite, WritesToTwoRecordersAskingForTheMissingFileAndTheLongName) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  RenameTo = "Short name.txt";
  EXPECT_EQ(WriteFromWindow(), kJobSucceeded);

  // The dialog opened on the first virtual recorder with what the recorder reports.
  ComPtr<ICDRDevice> e;
  {
    ComPtr<IHardwareList> devices = HardwareDevices();
    for (int i = 0; i < devices->GetCount() && !e; ++i) {
      ComPtr<IUnknown> item;
      devices->GetItem(i, item.Put());
      ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
      TDeviceInfo info{};
      if (r && r->GetDeviceInfo(&info) == HW_OK && info.DriveLetter == 'E') e = r;
    }
  }
  ASSERT_TRUE(e);
  TRecorderInfo info{};
  ASSERT_EQ(e->GetRecorderInfo(&info), HW_OK);
  QStringList speeds, methods;
  for (int i = 1; i <= 32; ++i)
    if (info.WriteSpeeds & (1u << (i - 1))) speeds << WriteSpeedText(i, info.MediumClass, info.FeatureLevel);
  const std::pair<int, const char*> order[] = {{0, "Track at Once"}, {2, "Disc at Once"}, {1, "Session at Once"}};
  for (const auto& [m, name] : order)
    if (info.Methods[m].Supported) methods << name;
  EXPECT_EQ(Seen.WriteDialogs, 1);
  EXPECT_TRUE(Seen.Selected.startsWith("E:")) << Seen.Selected.toStdString();
  EXPECT_FALSE(speeds.isEmpty());
  EXPECT_EQ(Seen.Speeds, speeds);
  EXPECT_EQ(Seen.Methods, methods);

  // The questions, in their dialogs, with the layout's texts.
  EXPECT_EQ(Seen.MissingDialogs, 1);
  EXPECT_EQ(Seen.MissingText.toStdString(),
            "The file \"" + Dir + "/src/gone.txt\" does not exist. Should this file be deleted?");
  EXPECT_EQ(Seen.LongNameDialogs, 1);
  EXPECT_EQ(Seen.LongName.toStdString(), kLongStem + ".txt");
  ASSERT_EQ(Seen.CutName.size(), 64);
  EXPECT_TRUE(Seen.CutName.startsWith(QString::fromStdString(kLongStem.substr(0, 55)) + "#"));
  EXPECT_TRUE(Seen.CutName.endsWith(".txt"));
  // OK deleted the entry from the project; the others stay.
  EXPECT_EQ(Kept.size(), 2);
  EXPECT_FALSE(Kept.join("|").contains("gone.txt"));

  // Both discs, read by outside tools: the files under the names chosen, the missing one absent.
  for (const char* letter : {"E", "G"}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(Set->FindDrive(letter)->GetDiscInformation().state, vd::DiscState::Complete);
    const std::string image = ExportedImage(letter);
    auto r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/readme.txt"});
    EXPECT_EQ(r.out, "read me, then burn me");
    r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/Short name.txt"});
    EXPECT_EQ(r.out, "a name longer than Joliet allows");
    r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("gone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/Short name.txt"), std::string::npos) << r.out;
  }
}

TEST_F(ExplorerWrite, CancelAtTheMissingFileStopsTheJobAndKeepsTheEntry) {
  MissingButton = dfCancel;
  EXPECT_EQ(WriteFromWindow(), kJobCancelled);
  EXPECT_EQ(Seen.MissingDialogs, 1);
  EXPECT_EQ(Kept.size(), 3);
  for (const char* letter : {"E", "G"})
    EXPECT_EQ(Set->FindDrive(letter)->GetDiscInformation().state, vd::DiscState::Blank) << letter;
}

// A written disc in the recorder: the job asks for another, and while it asks the user changes
// the disc as with the drive's button (another program, the virtual drive's tool, ejects and
// inserts: the job holds the recorder no longer meanwhile); Retry writes on the new blank. With
// the recorder alone the job asks before it starts; with a second one, the recorder's own part of
// the job asks.
TEST_F(ExplorerWrite, ADiscChangedWhileTheJobAsksForOneIsWritten) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "E and G" : "E alone");
    SecondRecorder = second;
    FHandled.clear();
    for (const char* l : {"E", "G"}) vd::test::BlankRecorder(*Set, l);
    // The disc of an earlier write, closed.
    vd::test::WriteSession(*Set->FindDrive("E"), {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)},
                           vd::test::SessionOptions(vd::WriteMethod::TrackAtOnce, false, true, true));
    ASSERT_EQ(Set->FindDrive("E")->GetDiscInformation().state, vd::DiscState::Complete);
    auto& service = TDialogService::Instance();
    QStringList asked, changes;
    QList<bool> nodeCut;
    service.SetMessageHandler([&](const orv::dialogs::TDialogRequest& r) {
      if (!r.Text.startsWith("Please insert")) return orv::dialogs::DefaultResultOf(r.Flags);
      asked << r.Text;
      if (asked.size() > 3) return IDCANCEL;  // the disc never changed: the job ends
      // The recorder's node is no longer greyed while the job waits: its commands are there.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TVCDExplorer*>(w))
          for (TTreeSCSIDevice* d : window->HardwareNode()->Drives())
            if (d->DeviceInfo.DriveLetter == 'E') nodeCut << d->FCut;
      for (const char* step : {"eject", "insert"}) {
        std::vector<std::string> argv{ORV_VDRIVE_TOOL, step, "E"};
        if (step == std::string("insert")) argv.push_back("cd-r");
        const auto done = orv::test::RunCommand(argv, 60);
        changes << QString::fromStdString(std::string(step) + ": " + std::to_string(done.exitCode) + " " + done.err);
      }
      return IDRETRY;
    });
    const int result = WriteFromWindow();
    service.SetMessageHandler(nullptr);
    EXPECT_EQ(result, kJobSucceeded);
    ASSERT_EQ(asked.size(), 1) << asked.join(" | ").toStdString();
    EXPECT_TRUE(asked[0].contains("Press 'Retry' after the disc is inserted.")) << asked[0].toStdString();
    EXPECT_EQ(changes, (QStringList{"eject: 0 ", "insert: 0 "})) << changes.join(" | ").toStdString();
    EXPECT_EQ(nodeCut, QList<bool>{false});
    // The new disc, as an outside reader sees it.
    EXPECT_EQ(Set->FindDrive("E")->GetDiscInformation().sessions, 1);
    const std::string image = ExportedImage("E");
    auto r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/readme.txt"});
    EXPECT_EQ(r.out, "read me, then burn me");
    // After the job, the recorder is free again.
    const auto free = orv::test::RunCommand({ORV_VDRIVE_TOOL, "eject", "E"}, 60);
    EXPECT_EQ(free.exitCode, 0) << free.err;
  }
}

// The net-cache disc run as a DDE client starts it: the recorder picked in "Insert CD", the
// description proposed and named, the folder's entries under "NetCache" and the disc written to
// that recorder; the same description again refreshes the disc from its last session.
TEST_F(ExplorerWrite, NetCacheDiscIsWrittenAndRefreshedFromItsLastSession) {
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string web = Dir + "/web";
  std::filesystem::create_directories(web + "/img");
  orv::test::WriteFileBytes(web + "/index.html", "first visit");
  orv::test::WriteFileBytes(web + "/img/logo.txt", "logo");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(web + "/index.html", old);

  // The write dialog keeps its closing method for the next write: given back at the end.
  struct TKeepClosing {
    int Kept = WizardSettings().FWriteCloseType;
    ~TKeepClosing() {
      WizardSettings().FWriteCloseType = Kept;
      WizardSettings().Save();
    }
  } keepClosing;
  QStringList proposed, stepsAtDescription;
  int queries = 0, writes = 0;
  QStringList unexpected;
  auto answer = [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || FHandled.contains(w)) return;
    FHandled << w;
    if (auto* q = qobject_cast<TQueryCDDlg*>(w)) {
      ++queries;
      for (int i = 0; i < q->DeviceListView->topLevelItemCount(); ++i)
        if (q->DeviceListView->topLevelItem(i)->text(0).startsWith("E:"))
          q->DeviceListView->setCurrentItem(q->DeviceListView->topLevelItem(i));
      q->accept();
    } else if (auto* d = qobject_cast<TNewNetVCDDlg*>(w)) {
      proposed << d->TitleEdit->text();
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* steps = qobject_cast<TWEProgressForm*>(top); steps && steps->isVisible())
          for (QLabel* mark : steps->MarkLabels)
            if (mark->isVisibleTo(steps)) stepsAtDescription << mark->objectName();
      d->TitleEdit->setText("Net Cache Test");
      d->accept();
    } else if (auto* ws = qobject_cast<TWriteSettingsDlg*>(w)) {
      ++writes;
      QTreeWidget* tree = ws->ui()->tvDevices;
      Seen.Selected = tree->currentItem() ? tree->currentItem()->text(0) : QString();
      ws->ui()->cbSimulation->setCurrentIndex(0);
      ws->ui()->cbEjectDisc->setChecked(false);
      QComboBox* closing = ws->ui()->cbCloseCDType;
      closing->setCurrentIndex(closing->findData(int(cmCloseSession)));
      ws->ui()->btnWrite->click();
    } else {
      unexpected << w->windowTitle();
      w->close();
    }
  };
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, answer);
  timer.start(20);

  TVCDExplorer explorer;
  TDdeServer dde(&explorer);
  const QString file = QDir(GlobalSettings().GetDataPath(1)).filePath("Net cache/Net Cache Test.vcd");
  QFile::remove(file);
  auto run = [&]() -> TTreeVCD* {
    FHandled.clear();
    EXPECT_TRUE(dde.RunMacro(ParseDdeMacro(QStringLiteral("INITNETVCD '' '%1'").arg(QString::fromStdString(web)))))
        << dde.LastFailure().toStdString();
    TTreeVCDView* view = explorer.ProjectsNode()->FindProject(file);
    EXPECT_NE(view, nullptr);
    if (!view) return nullptr;
    EXPECT_EQ(WaitForWritingJob(view->Project()), kJobSucceeded);
    return view->Project();
  };

  TTreeVCD* first = run();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(Seen.Selected.startsWith("E:")) << "the write dialog opens on the recorder picked";
  ASSERT_EQ(proposed.size(), 1);
  EXPECT_TRUE(proposed[0].startsWith("CD Internet Cache ")) << proposed[0].toStdString();
  EXPECT_EQ(stepsAtDescription, QStringList{"Mark2"});
  ASSERT_NE(first->GetDataTrack(), nullptr);
  EXPECT_EQ(first->GetDataTrack()->FVolumeLabel, "INETCACHE");
  EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(", ").toStdString();
  EXPECT_EQ(Set->FindDrive("G")->GetDiscInformation().state, vd::DiscState::Blank);
  EXPECT_EQ(Set->FindDrive("E")->GetDiscInformation().sessions, 1);
  {
    // The disc as an outside reader sees it.
    const std::string image = ExportedImage("E");
    auto r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/NetCache/index.html"});
    EXPECT_EQ(r.out, "first visit");
    r = orv::test::RunCommand({"isoinfo", "-i", image, "-J", "-x", "/NetCache/img/logo.txt"});
    EXPECT_EQ(r.out, "logo");
    r = orv::test::RunCommand({"isoinfo", "-i", image, "-d"});
    EXPECT_NE(r.out.find("Volume id: INETCACHE"), std::string::npos) << r.out;
  }

  // A later visit: the page changed, a new one came. The same description refreshes the disc.
  orv::test::WriteFileBytes(web + "/index.html", "second visit");
  orv::test::WriteFileBytes(web + "/news.html", "news");
  TTreeVCD* second = run();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(explorer.ProjectsNode()->Projects()->ProjectCount(), 1u) << "the same disc, one project";
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(Set->FindDrive("E")->GetDiscInformation().sessions, 2);
  TTreeDataTrack* data = second->GetDataTrack();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->FImports.size(), 1u) << "the first session was taken over";
  TTreeFileFolder* cache = nullptr;
  for (std::size_t i = 0; i < data->SubFolderCount(); ++i)
    if (data->SubFolder(i)->GetName() == "NetCache") cache = data->SubFolder(i);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(data->SubFolderCount(), 1u) << "no second cache folder";
  QStringList names;
  for (std::size_t i = 0; i < cache->FileCount(); ++i)
    names << QString::fromStdString(cache->GetFileEntry(i)->GetDiskName());
  names.sort();
  EXPECT_EQ(names, (QStringList{"index.html", "news.html"}));
  TFolderFile* page = cache->FindFile("index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->FFileName, web + "/index.html") << "the newer page replaces the one on the disc";
  ASSERT_NE(cache->FindSubFolder("img"), nullptr);
  ASSERT_NE(cache->FindSubFolder("img")->FindFile("logo.txt"), nullptr);
  EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(", ").toStdString();
}

}  // namespace
