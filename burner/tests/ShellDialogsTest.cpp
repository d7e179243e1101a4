// The welcome window, the net-cache step window and description dialog, offscreen; the start
// choice read back from the settings hive by the sqlite3 tool. Pictures of the windows go to the
// gallery folder for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QLocale>

#include <filesystem>
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QTreeView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QMenu>
#include <QTreeWidget>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "burner/ComputerNodes.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/PopupMenuModule.h"
#include "project/forms/NewTrackWizard.h"
#include "platform/win/DialogService.h"
#include "project/VCD.h"
#include "project/jobs/JobServices.h"
#include "project/DataTrack.h"
#include "project/views/ProjectViews.h"
#include "burner/WEProgressForm.h"
#include "burner/Welcome.h"
#include "platform/registry/RegistryQt.h"
#include "tests/support/Gallery.h"
#include "tests/support/TestSupport.h"

namespace {

const QString kTipsKey = QStringLiteral("Software\\Orv\\Discwright\\Tips");

QListWidgetItem* TypeItem(TNewWelcomeForm& f, int discType) {
  for (int i = 0; i < f.lvCDTypes->count(); ++i)
    if (f.lvCDTypes->item(i)->data(Qt::UserRole).toInt() == discType) return f.lvCDTypes->item(i);
  return nullptr;
}

// Clicks an item of a list as the mouse would.
void ClickItem(QListWidget* list, QListWidgetItem* item) {
  const QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

TEST(Welcome, OpensWithStartAndTheThirteenDiscTypes) {
  TNewWelcomeForm f;
  f.show();
  EXPECT_EQ(f.windowTitle(), "Virtual Discs");
  // 590 x 396, taller by what the disc types' rows of icons need to show whole.
  EXPECT_EQ(f.width(), 590);
  EXPECT_GE(f.height(), 396);
  EXPECT_TRUE(f.rbWizard->isChecked());
  EXPECT_EQ(f.btnNext->text(), "&Start");
  EXPECT_TRUE(f.btnNext->isEnabled());
  EXPECT_EQ(f.Label1->text(), "The disk creation will take you step by step through the creation of a new disc.");
  for (QWidget* hidden : {static_cast<QWidget*>(f.rbCopy), static_cast<QWidget*>(f.wlCopy),
                          static_cast<QWidget*>(f.Image2)})
    EXPECT_FALSE(hidden->isVisible());
  ASSERT_EQ(f.lvCDTypes->count(), 13);
  const char* captions[] = {"Audio CD", "Data disc", "Mixed Mode", "Copy CD/DVD", "Video CD", "RAW/ISO data",
                            "Apple HFS", "UDF Video DVD", "UDF Audio DVD", "Disc image", "Data disc (UDF)",
                            "UDF Video DVD image", "UDF Audio DVD image"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(f.lvCDTypes->item(i)->text(), captions[i]);
    EXPECT_EQ(f.lvCDTypes->item(i)->data(Qt::UserRole).toInt(), i + 1);
  }
  EXPECT_EQ(f.SelectedDiscType(), 0);
}

TEST(Welcome, ChoosingATypeOrAProjectSwitchesTheButtonAndTheDescription) {
  TNewWelcomeForm f;
  f.AddProject("Holiday", QIcon(), QStringLiteral("/tmp/Holiday.vcd"));
  f.AddProject("Backup", QIcon(), QStringLiteral("/tmp/Backup.vcd"));
  f.show();
  struct Step {
    std::function<void()> act;
    const char* button;
    bool enabled;
    const char* description;  // "" = panel hidden
    bool newChecked, existingChecked;
  } const steps[] = {
      {[&] { TypeItem(f, 2)->setSelected(true); }, "&Create", true,
       "CD or DVD that stores files and folders from your hard disk.", true, false},
      {[&] { f.lvCDTypes->clearSelection(); }, "&Create", false, "", true, false},
      {[&] { f.lvProjects->item(1)->setSelected(true); }, "&Open", true, "Open the virtual disc named 'Backup'.",
       false, true},
      {[&] { f.lvProjects->clearSelection(); }, "&Open", false, "", false, true},
      {[&] { f.rbWizard->click(); }, "&Start", true,
       "The disk creation will take you step by step through the creation of a new disc.", false, false},
      {[&] { f.rbNew->click(); }, "&Create", false, "An empty project of the selected type will be created.", true,
       false},
      {[&] { f.rbExisting->click(); }, "&Open", false, "Select the project that you want to open from the list.",
       false, true},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    s.act();
    EXPECT_EQ(f.btnNext->text(), s.button);
    EXPECT_EQ(f.btnNext->isEnabled(), s.enabled);
    EXPECT_EQ(f.pnlTypeDesc->isVisible(), *s.description != 0);
    if (*s.description) {
      EXPECT_EQ(f.Label1->text(), s.description);
    }
    EXPECT_EQ(f.rbNew->isChecked(), s.newChecked);
    EXPECT_EQ(f.rbExisting->isChecked(), s.existingChecked);
  }
  // Choosing a project clears the disc type, and the other way round.
  TypeItem(f, 11)->setSelected(true);
  f.lvProjects->item(0)->setSelected(true);
  EXPECT_EQ(f.SelectedDiscType(), 0);
  EXPECT_EQ(f.SelectedProject().toString(), "/tmp/Holiday.vcd");
  TypeItem(f, 11)->setSelected(true);
  EXPECT_FALSE(f.SelectedProject().isValid());
  EXPECT_EQ(f.SelectedDiscType(), 11);
}

TEST(Welcome, ASecondClickOnTheSelectedItemClosesWithOK) {
  for (bool projects : {false, true}) {
    SCOPED_TRACE(projects);
    TNewWelcomeForm f;
    f.AddProject("Holiday", QIcon(), QStringLiteral("/tmp/Holiday.vcd"));
    QListWidget* list = projects ? f.lvProjects : f.lvCDTypes;
    int result = -1;
    QTimer::singleShot(0, &f, [&] {
      ClickItem(list, list->item(0));
      EXPECT_TRUE(f.isVisible()) << "one click only selects";
      ClickItem(list, list->item(0));
    });
    QTimer::singleShot(5000, &f, [&] { f.reject(); });  // bounds the wait should the click fail
    result = f.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    if (projects) {
      EXPECT_EQ(f.SelectedProject().toString(), "/tmp/Holiday.vcd");
    } else {
      EXPECT_EQ(f.SelectedDiscType(), 1);
    }
  }
}

TEST(Welcome, LinksCheckTheirButtonAndPressNextOrBeep) {
  TNewWelcomeForm f;
  f.show();
  // Over "Create one of ..." the radio button is checked; with no type chosen a click beeps.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(f.wlCreate, &enter);
  EXPECT_TRUE(f.rbNew->isChecked());
  EXPECT_FALSE(f.btnNext->isEnabled());
  QTest::mouseClick(f.wlCreate, Qt::LeftButton);
  EXPECT_EQ(f.BeepCount(), 1);
  EXPECT_TRUE(f.isVisible());
  // Over the wizard's link and clicked: Next closes the window.
  QApplication::sendEvent(f.wlDiscWizard, &enter);
  EXPECT_TRUE(f.rbWizard->isChecked());
  QTest::mouseClick(f.wlDiscWizard, Qt::LeftButton);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_FALSE(f.isVisible());
}

// The three boxes come from the settings and go back to them however the window closes; the
// start choice is read back from the hive by another process.
TEST(Welcome, ClosingKeepsTheThreeBoxes) {
  ORV_REQUIRE_TOOL("sqlite3");
  const std::string hive = qEnvironmentVariable("ORV_REGISTRY_DIR").toStdString() + "/user.db";
  auto stored = [&] {
    return orv::test::RunCommand({"sqlite3", hive,
                                  "SELECT k.name || '=' || hex(v.data) FROM vals v JOIN keys k ON k.id = v.key "
                                  "WHERE lower(v.name) = 'showatappstart';"})
        .out;
  };
  WizardSettings().FShowAgent = true;
  WizardSettings().FUseDiscWizard = true;
  {
    TNewWelcomeForm f;
    EXPECT_TRUE(f.cbAutoStart->isChecked()) << "no value stored yet";
    EXPECT_TRUE(f.cbShowAgent->isChecked());
    EXPECT_TRUE(f.cbUseWizard->isChecked());
    f.cbAutoStart->setChecked(false);
    f.cbShowAgent->setChecked(false);
    f.reject();  // Cancel keeps them too
  }
  EXPECT_FALSE(WizardSettings().FShowAgent);
  EXPECT_TRUE(WizardSettings().FUseDiscWizard);
  EXPECT_EQ(stored(), "Tips=00000000\n");  // a DWORD 0
  {
    TNewWelcomeForm f;
    EXPECT_FALSE(f.cbAutoStart->isChecked());
    EXPECT_FALSE(f.cbShowAgent->isChecked());
    f.cbAutoStart->setChecked(true);
    f.cbUseWizard->setChecked(false);
    f.accept();
  }
  EXPECT_FALSE(WizardSettings().FUseDiscWizard);
  EXPECT_EQ(stored(), "Tips=01000000\n");
  WizardSettings().FShowAgent = true;
  WizardSettings().FUseDiscWizard = true;
}

TEST(NetCache, SetStepMarksOnlyThatStep) {
  TWEProgressForm f;
  f.show();
  EXPECT_EQ(f.windowTitle(), "Netcove");
  EXPECT_EQ(f.pos(), QPoint(10, 10));
  const char* texts[] = {"Check CD", "Enter description", "Refresh data", "Write data to CD"};
  for (int step : {3, 1, 4, 0}) {
    SCOPED_TRACE(step);
    f.SetStep(step);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(f.StepLabels[i]->text(), texts[i]);
      EXPECT_EQ(f.StepLabels[i]->font().bold(), i + 1 == step);
      EXPECT_EQ(f.MarkLabels[i]->isVisible(), i + 1 == step);
    }
  }
  TNewNetVCDDlg d;
  EXPECT_EQ(d.windowTitle(), "Description");
  EXPECT_EQ(d.TitleEdit->maxLength(), 255);
}

// Disc operations are counted; the screen saver is held off from the first start to the last
// end, and only when the writing setting asks for it. The writing job's mark reaches the module.
TEST(SharedModule, DiscOperationsHoldTheScreenSaverOff) {
  ResetJobServices();
  {
    TPopupMenuModule module;
    EXPECT_EQ(TPopupMenuModule::Instance(), &module);
    ASSERT_TRUE(JobServices().SetWritingMark);
    struct Step {
      bool setting, start;
      bool running, held;
    } const steps[] = {
        {true, true, true, true},    {true, true, true, true},   // a second operation
        {true, false, true, true},   {true, false, false, false},
        {true, false, false, false},  // an extra end changes nothing
        {false, true, true, false},  {false, false, false, false},
    };
    int n = 0;
    for (const Step& st : steps) {
      SCOPED_TRACE(n++);
      GlobalSettings().SetDisableScreenSaver(st.setting);
      JobServices().SetWritingMark(st.start);
      EXPECT_EQ(module.DiscOperationRunning(), st.running);
      EXPECT_EQ(module.ScreenSaverHeldOff(), st.held);
    }
    GlobalSettings().SetDisableScreenSaver(true);
  }
  EXPECT_EQ(TPopupMenuModule::Instance(), nullptr);
  EXPECT_FALSE(JobServices().SetWritingMark);
}

// The pop-up menu's object is the one under the mouse, forgotten when the list is rebuilt; "New
// project" asks with the module's save dialog, whose filter takes either case of the extension.
TEST(SharedModule, PopupObjectAndTheProjectDialog) {
  using orv::dialogs::TDialogService;
  TPopupMenuModule module;
  const std::string dir = orv::test::MakeTempDir("module");
  {
    TTreeVCD project(dir + "/Holiday.vcd", false);
    project.MarkLoaded();
    project.AddDataTrack();
    project.Save();
  }
  TVCDExplorer window;
  window.resize(900, 600);
  window.show();
  window.ProjectsNode()->AddProject(QString::fromStdString(dir + "/Holiday.vcd"));
  window.SelectObject(window.ProjectsNode());
  ASSERT_GE(window.lvList->topLevelItemCount(), 1);
  QTreeWidgetItem* item = window.lvList->topLevelItem(0);
  const QPoint at = window.lvList->visualItemRect(item).center();
  emit window.lvList->customContextMenuRequested(at);
  EXPECT_EQ(module.ContextObject, DataOf(item));
  EXPECT_NE(module.ContextObject, nullptr);
  for (QMenu* menu : window.findChildren<QMenu*>())
    if (menu->isVisible()) menu->close();
  window.SelectObject(window.HardwareNode());
  EXPECT_EQ(module.ContextObject, nullptr);

  // "New project" opens the disc creation wizard; cancelled on its first page, it makes no project.
  TDialogService::Instance().SetScripted(true);
  TDialogService::Instance().ClearRequests();
  const std::size_t before = window.ProjectsNode()->Projects()->ChildCount();
  bool shown = false;
  TNewTrackWizard::OnShown() = [&](TNewTrackWizard* w) {
    shown = true;
    w->Perform("cancel");
  };
  // The welcome window comes first; its "&Start" goes on to the wizard.
  QString welcome;
  QTimer start;
  QObject::connect(&start, &QTimer::timeout, [&] {
    auto* form = qobject_cast<TNewWelcomeForm*>(QApplication::activeModalWidget());
    if (!form || !form->isVisible()) return;
    start.stop();
    welcome = form->btnNext->text();
    // Pressed from the window's own loop (a press while it is being shown leaves the loop waiting).
    QTimer::singleShot(100, form, [form] { form->btnNext->click(); });
  });
  start.start(20);
  window.acFileNew->trigger();
  TNewTrackWizard::OnShown() = nullptr;
  EXPECT_EQ(welcome, "&Start");
  EXPECT_TRUE(shown);
  EXPECT_EQ(window.ProjectsNode()->Projects()->ChildCount(), before);
  // The module's prepared dialog for disc projects.
  const auto request = TPopupMenuModule::CDSaveDialog();
  EXPECT_EQ(request.Caption, "Save new CD as");
  EXPECT_EQ(request.Filter, "Vororod UDs|*.vcd;*.VCD|All Files|*");
  TDialogService::Instance().SetScripted(false);
  window.close();
}

// A wave file of Frames stereo frames of silence.
void WriteWave(const std::string& path, int frames) {
  std::string w = "RIFF";
  auto u32 = [&w](std::uint32_t v) { for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 0xFF); };
  auto u16 = [&w](std::uint16_t v) { w += char(v & 0xFF); w += char(v >> 8); };
  u32(36 + frames * 4);
  w += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  w += "data";
  u32(frames * 4);
  w += std::string(static_cast<std::size_t>(frames) * 4, '\0');
  orv::test::WriteFileBytes(path, w);
}

// An ISO 9660 image as the drop recognises one: the volume descriptor's marker in sector 16.
void WriteIsoImage(const std::string& path) {
  std::string bytes(40000, '\0');
  bytes.replace(32768, 7, std::string("\x01" "CD001" "\x01", 7));
  orv::test::WriteFileBytes(path, bytes);
}

QStringList TrackKinds(TTreeVCD* project) {
  QStringList kinds;
  for (std::size_t i = 0; i < project->GetTrackCount(); ++i) kinds << QString::number(project->GetTrack(i)->FTrackType);
  return kinds;
}

// New projects by disc type: named by the type and the date in the default project folder, a
// second one of the day with " (1)"; a cancelled property dialog makes none. The list of
// projects is written at once.
TEST(ProjectsNode, NewProjectsByDiscTypeAndTheKeptList) {
  const std::string dir = orv::test::MakeTempDir("bytype");
  GlobalSettings().SetDataPath(1, QString::fromStdString(dir));
  TVCDExplorer window;
  auto& services = ProjectViewServices();
  int asked = 0;
  bool cancel = false;
  services.ShowProjectProperties = [&](TTreeVCD* project) {
    ++asked;
    if (cancel) project->FCreationState = 2;
  };
  const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).remove('/');
  TTreeVCDView* first = window.ProjectsNode()->NewProject(2, false);
  TTreeVCDView* second = window.ProjectsNode()->NewProject(2, false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(QString::fromStdString(first->Project()->FFileName), QString::fromStdString(dir) + "/Data disc " + date + ".vcd");
  EXPECT_EQ(QString::fromStdString(second->Project()->FFileName),
            QString::fromStdString(dir) + "/Data disc " + date + " (1).vcd");
  EXPECT_EQ(TrackKinds(first->Project()), QStringList{"1"});
  EXPECT_EQ(int(first->Project()->FDiscType), 2);
  TTreeVCDView* mixed = window.ProjectsNode()->NewProject(3, false);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(QFileInfo(QString::fromStdString(mixed->Project()->FFileName)).fileName(), "Mixed CD " + date + ".vcd");
  cancel = true;
  EXPECT_EQ(window.ProjectsNode()->NewProject(1, false), nullptr);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir) + "/Audio CD " + date + ".vcd"));
  // The kept list, as another reader of the settings sees it.
  TQtRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright\\5.0\\App\\VCD List")));
  QStringList kept;
  for (int n = 1; reg.ValueExists(QString::number(n)); ++n) kept << reg.ReadString(QString::number(n));
  EXPECT_EQ(kept.size(), 3);
  EXPECT_TRUE(kept.contains(QString::fromStdString(mixed->Project()->FFileName)));
  services.ShowProjectProperties = nullptr;
}

// Files dropped on the projects node make a project: sound files audio tracks, folders and
// other files a data track; a playlist names the project; an ISO image alone an image track,
// beside other files a file of the data track.
TEST(ProjectsNode, DroppedFilesMakeAProject) {
  const std::string dir = orv::test::MakeTempDir("drop");
  std::filesystem::create_directories(dir + "/projects");
  GlobalSettings().SetDataPath(1, QString::fromStdString(dir + "/projects"));
  WriteWave(dir + "/song.wav", 44100);
  std::filesystem::create_directories(dir + "/photos");
  orv::test::WriteFileBytes(dir + "/photos/a.jpg", "jpg");
  orv::test::WriteFileBytes(dir + "/notes.txt", "notes");
  WriteIsoImage(dir + "/disc.iso");
  orv::test::WriteFileBytes(dir + "/mix.m3u", "# a list\nsong.wav\n");
  TVCDExplorer window;
  auto q = [&](const std::string& name) { return QString::fromStdString(dir + "/" + name); };
  struct Case { QStringList paths; QString name; QStringList kinds; std::size_t dataFiles; };
  const Case cases[] = {
      {{q("song.wav"), q("photos")}, "Dropped Files", {"1", "5"}, 0},
      {{q("mix.m3u")}, "mix", {"5"}, 0},
      {{q("disc.iso")}, "disc", {"6"}, 0},
      {{q("disc.iso"), q("notes.txt")}, "Dropped Files", {"1"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.join(' ').toStdString());
    TTreeVCDView* view = window.ProjectsNode()->ProjectFromFiles(c.paths);
    ASSERT_NE(view, nullptr);
    TTreeVCD* project = view->Project();
    EXPECT_TRUE(QString::fromStdString(project->GetCaption()).startsWith(c.name));
    EXPECT_EQ(TrackKinds(project), c.kinds);
    if (c.dataFiles > 0) {
      ASSERT_NE(project->GetDataTrack(), nullptr);
      EXPECT_EQ(project->GetDataTrack()->FileCount(), c.dataFiles);
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(project->FFileName)));
  }
}

// A double click on a project file of the file pane opens it as a project of the tree and keeps
// it in the list; a file that is no project is said and stays out.
TEST(ProjectsNode, DoubleClickOnAProjectFileOfTheFilePaneOpensIt) {
  using orv::dialogs::TDialogService;
  const std::string dir = orv::test::MakeTempDir("dblclick");
  {
    TTreeVCD project(dir + "/Holiday.vcd", false);
    project.MarkLoaded();
    project.AddDataTrack();
    project.Save();
  }
  orv::test::WriteFileBytes(dir + "/Notes.vcd", "no project\n");
  TDialogService::Instance().SetScripted(true);
  TDialogService::Instance().ClearRequests();
  TVCDExplorer window;
  window.resize(900, 600);
  window.show();
  const QString folder = QString::fromStdString(dir);
  window.tvFileSystem->setCurrentIndex(window.FolderModel->index(folder));
  QFileSystemModel* model = window.FileSystemModel;
  auto indexOf = [&](const char* name) { return model->index(QDir(folder).filePath(QString::fromLatin1(name))); };
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return indexOf("Holiday.vcd").isValid() && indexOf("Notes.vcd").isValid(); },
                                        std::chrono::seconds(20)));
  emit window.lvFileSystem->doubleClicked(indexOf("Holiday.vcd"));
  TTreeVCDView* opened = window.ProjectsNode()->FindProject(QString::fromStdString(dir + "/Holiday.vcd"));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(window.Selected(), opened);
  emit window.lvFileSystem->doubleClicked(indexOf("Notes.vcd"));
  EXPECT_EQ(window.ProjectsNode()->FindProject(QString::fromStdString(dir + "/Notes.vcd")), nullptr);
  ASSERT_EQ(TDialogService::Instance().Requests().size(), 1u);
  EXPECT_TRUE(TDialogService::Instance().Requests()[0].Text.contains("is not a valid"));
  TDialogService::Instance().SetScripted(false);
  window.close();
  TQtRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright\\5.0\\App\\VCD List")));
  EXPECT_EQ(reg.ReadString(QStringLiteral("1")), QString::fromStdString(dir + "/Holiday.vcd"));
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("2")));
}

TEST(ShellGallery, RendersTheNewWindows) {
  const QString out = QStringLiteral(ORV_BINARY_DIR "/burner/tests/gallery");
  QDir().mkpath(out);
  {
    TNewWelcomeForm f;
    f.AddProject("Holiday", QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon), QString());
    f.AddProject("Backup 2026", QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon), QString());
    EXPECT_TRUE(orv::gallery::SaveWidget(&f, out, "Welcome"));
    TypeItem(f, 2)->setSelected(true);
    EXPECT_TRUE(orv::gallery::SaveWidget(&f, out, "Welcome-DataDisc"));
    f.reject();
  }
  {
    // The welcome window as the program shows it at the start, over the kept projects (here
    // not at the window's showing: the window above stored its box checked).
    {
      TQtRegistry reg;
      ASSERT_TRUE(reg.OpenKey(kTipsKey, true));
      reg.WriteBool(QStringLiteral("ShowAtAppStart"), false);
    }
    const std::string dir = orv::test::MakeTempDir("gallery");
    GlobalSettings().SetDataPath(1, QString::fromStdString(dir));
    TVCDExplorer window;
    window.resize(900, 600);
    window.show();
    window.ProjectsNode()->NewDataDisc();
    window.ProjectsNode()->NewDataDisc();
    TNewWelcomeForm welcome(&window);
    window.ProjectsNode()->PrepareWelcome(welcome, true);
    EXPECT_EQ(welcome.windowTitle(), "Welcome to Discwright");
    EXPECT_EQ(welcome.lvProjects->count(), 2);
    EXPECT_TRUE(orv::gallery::SaveWidget(&welcome, out, "Welcome-AtStart"));
    welcome.reject();
    // The projects node's menu, as its pop-up shows it.
    window.SelectObject(window.ProjectsNode());
    QMenu* menu = window.BuildPopupMenu(&window);
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->isVisible()) items << a->text();
    EXPECT_EQ(items, (QStringList{"&New...", "New &Data disc", "&Add...", "Import &DDP...", "Delete", "Properties"}));
    menu->popup(window.mapToGlobal(QPoint(100, 100)));
    QApplication::processEvents();
    const bool saved = menu->grab().save(QDir(out).filePath("ProjectsNodeMenu.png"));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(QDir(out).filePath("ProjectsNodeMenu.png")));
    EXPECT_TRUE(saved);
    menu->close();
    delete menu;
    window.close();
  }
  {
    TWEProgressForm f;
    f.SetStep(2);
    EXPECT_TRUE(orv::gallery::SaveWidget(&f, out, "WEProgressForm"));
    TNewNetVCDDlg d;
    d.TitleEdit->setText("Pages of 12 December");
    EXPECT_TRUE(orv::gallery::SaveWidget(&d, out, "NewNetVCDDlg"));
  }
}

}  // namespace
