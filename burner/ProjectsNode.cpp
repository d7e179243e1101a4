// The projects node's own work: the list of projects kept across starts, its actions (new
// projects by disc type through the welcome window, an empty data disc, an existing project
// file, a DDP set), and what is dropped on it (files and folders, a drive's disc).
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QRadioButton>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QProcess>
#include <QTreeWidget>

#include <cstring>
#include <exception>
#include <memory>

#include "base/settings/DWRSett.h"
#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/OleDrop.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/PopupMenuModule.h"
#include "burner/Welcome.h"
#include "device/CDText.h"
#include "device/SCSIDeviceIO.h"
#include "engine/ReadTrackList.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DDPImport.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/TextFormat.h"
#include "project/VCD.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardSteps.h"
#include "project/views/ViewSupport.h"

using orv::views::ProjectViewOf;
using orv::views::ProjectChanged;
using orv::views::ShowModelError;

using namespace orv::ui;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A node without a tree item, or whose item is in no tree, has no window of its own, so the active
// window stands in as the owner of its dialogs.
QWidget* OwnerOf(TTreeData* node) {
  QTreeWidget* tree = node->FNode ? node->FNode->treeWidget() : nullptr;
  return tree ? tree->window() : QApplication::activeWindow();
}

// Runs a command of the node; what it raises is shown, never let through the event loop.
void Guarded(const QString& caption, const std::function<void()>& run) {
  // The catch takes exceptions of every type, so a command can clean up after itself and rethrow.
  // NewProject does this: its failure passes through ShowWelcome and is shown here under the
  // action's caption.
  try {
    run();
  } catch (...) {
    ShowCurrentException(caption);
  }
}

// The other programs of the suite by the machine values that name them.
bool StartProgram(const QString& key, const QStringList& args) {
  // The path stays empty when the key cannot be opened or has no "ProgPath", and the result is
  // then false without a start attempt. The program runs detached, so true means that it was
  // started and says nothing about how it ends.
  QString path;
  TQtRegistry reg(HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(key) && reg.ValueExists(QStringLiteral("ProgPath"))) path = reg.ReadString(QStringLiteral("ProgPath"));
  return !path.isEmpty() && QProcess::startDetached(path, args);
}

// Disc type 5 starts Reelmark, any other type the copier, and type 10 adds "/discimage" to the
// copier's command line. ShowWelcome's copy choice passes 4 and so starts the copier without
// arguments.
void StartOtherProgram(int discType, QWidget* owner) {
  const bool copier = discType != 5;
  const bool started = copier ? StartProgram(QStringLiteral("Software\\Orv\\Discwright\\Copy"),
                                             discType == 10 ? QStringList{QStringLiteral("/discimage")} : QStringList{})
                              : StartProgram(QStringLiteral("Software\\orv\\Reelmark"), {});
  // A missing registry entry and a failed launch end in the same message, since StartProgram
  // returns false for both.
  if (!started)
    MessageBoxCentered(owner,
                       QStringLiteral("\"%1\" could not be executed.")
                           .arg(copier ? QStringLiteral("Copyloom") : QStringLiteral("Reelmark")),
                       QString(), MB_OK | MB_ICONERROR);
}

// An ISO 9660 image of 2048-byte sectors (or of 2336-byte Mode 2 sectors): the volume
// descriptor's marker 01 "CD001" 01 at the start of sector 16.
bool IsDiscImage(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  static const char kMarker[7] = {1, 'C', 'D', '0', '0', '1', 1};
  // Each pair is the marker's offset and the size of 17 whole sectors. For 2048-byte sectors that
  // is 16 * 2048 = 32768 and 17 * 2048 = 34816. For 2336-byte sectors, 16 * 2336 = 37376 plus the
  // 8 bytes of the Mode 2 subheader gives 37384, and 17 * 2336 = 39712.
  for (const auto& [offset, least] : {std::pair<qint64, qint64>{32768, 34816}, {37384, 39712}}) {
    // A file must be longer than the 17 sectors, not just as long: one of exactly 34816 bytes
    // fails the first test. Being too short for one layout still leaves the other to be tried.
    if (size <= least || !file.seek(offset)) continue;
    const QByteArray bytes = file.read(7);
    if (bytes.size() == 7 && std::memcmp(bytes.constData(), kMarker, 7) == 0) return true;
  }
  return false;
}

// The short date follows the user's locale and may contain "/", so a name built from it goes
// through MakeProjectFileName before it becomes a file name.
QString DateText() { return QLocale().toString(QDate::currentDate(), QLocale::ShortFormat); }

// A track made of a file read from a disc: a wave file becomes an audio track, any other an
// image track of the track's mode.
void AddReadTrack(TTreeVCD* project, const std::string& file, std::uint8_t kind) {
  // Runs on the main thread, from the call that ReadDiscTracksIntoProject queues for a completely
  // read track. The new track gets the number after the present last one: with two tracks in the
  // project it is made as track 3.
  if (kind == tkAudio) {
    auto track = std::make_unique<TTreeAudioTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true);
    track->SetSourceFile(file);
    project->AddTrack(std::move(track));
  } else {
    auto track = std::make_unique<TTreeImageTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true);
    track->SetSourceFile(file);
    // Kinds 3 to 6 get sector mode 4 and every other kind that is not audio gets 0. For example,
    // kind 5 gives mode 4 and kind 2 gives mode 0.
    track->SetSectorMode(kind >= 3 && kind <= 6 ? 4 : 0);
    project->AddTrack(std::move(track));
  }
  project->RenumberTracks();
}

}  // namespace

// --- the list kept across starts ----------------------------------------------------------------

void TTreeVCDFilesView::LoadProjectList() {
  Projects()->LoadProjectList();
  // Projects that come from the stored list have not passed through AddNewProject or OpenProject,
  // which hand FQuestions to a project, so they get it here.
  for (std::size_t i = 0; i < Projects()->ProjectCount(); ++i) Projects()->Project(i)->SetQuestions(FQuestions);
  Sync();
  FNode->setExpanded(true);
}

// Opens a project file in one of three ways: a project already in the list is just selected, a
// path without a file becomes a new empty project, and an existing file is read and added.
// Failures are reported through FQuestions and give null, so a caller needs no message of its own.
TTreeVCDView* TTreeVCDFilesView::OpenProject(const QString& fileName) {
  const QString path = QFileInfo(fileName).absoluteFilePath();
  // Looking in the list comes before looking on the disk. A listed project whose file has since
  // gone is therefore selected and not made anew, and opening the same file twice does not add a
  // second entry.
  if (TTreeVCDView* shown = FindProject(path)) {
    FNode->setExpanded(true);
    SelectNode(shown);
    return shown;
  }
  if (!QFileInfo::exists(path)) {
    // A name of no file yet (a DDE client's project): the project is made there, empty, and saved.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
      FQuestions->ShowError("The project file \"" + path.toStdString() + "\" cannot be made: its folder does not exist.",
                            "Error");
      return nullptr;
    }
    // Stays null if AddNewProject throws. The catch then looks the half-made project up by its
    // path, because no pointer to it was returned.
    TTreeVCDView* made = nullptr;
    try {
      made = AddNewProject(path, QString());
    } catch (const std::exception& e) {
      // Not saved (a folder without write access): nothing of it stays in the list.
      if (TTreeVCD* half = Projects()->FindProject(path.toStdString())) Projects()->RemoveProject(half);
      Sync();
      FQuestions->ShowError(e.what(), "Error");
      return nullptr;
    }
    SaveProjectList();
    if (made) SelectNode(made);
    return made;
  }
  // The path exists at this point but may be a folder, which cannot be read as a project.
  if (!QFileInfo(path).isFile()) {
    FQuestions->ShowError("The project file \"" + path.toStdString() + "\" is no file.", "Error");
    return nullptr;
  }
  // The project has to be added before its header can be checked, so a file that fails the check
  // is taken out again. After RemoveProject the pointer must not be used, which is why the message
  // is built from the path.
  TTreeVCD* project = Projects()->AddProject(path.toStdString());
  if (!project->HasHeader()) {
    // Not a project file (or one this program cannot read): it does not join the list.
    Projects()->RemoveProject(project);
    Sync();
    FQuestions->ShowError(orv::project::FormatText(kNotValidProjectText, {path.toStdString()}), "Error");
    return nullptr;
  }
  project->SetQuestions(FQuestions);
  Sync();
  FNode->setExpanded(true);
  RefreshList();
  // The view is looked up after Sync, which brings the tree in line with the projects just added.
  TTreeVCDView* view = FindProject(path);
  SaveProjectList();
  if (view) SelectNode(view);
  return view;
}

// --- view -------------------------------------------------------------------------------------

void TTreeVCDFilesView::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(2);
  columns->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
  columns->setColumnWidth(0, 200);
  columns->setColumnWidth(1, 200);
}

// Each command runs inside Guarded, so an exception from a dialog or from saving ends as a message
// and does not reach Qt's event loop. A new action that can throw needs the same wrapping.
void TTreeVCDFilesView::CreateActions(TObjectActionList* list) {
  CreateObjectAction(list, QStringLiteral("&New..."), QStringLiteral("Creates a new virtual disc."), 0x02, 0,
                     [this] { Guarded(QStringLiteral("New"), [this] { ShowWelcome(false); }); });
  CreateObjectAction(list, QStringLiteral("New &Data disc"), QStringLiteral("Creates a new virtual Disc with a data track"),
                     0x02, -1, [this] { Guarded(QStringLiteral("New Data disc"), [this] { NewDataDisc(); }); });
  CreateObjectAction(list, QStringLiteral("&Add..."), QStringLiteral("Adds an existing virtual disc to the list."), 0x02,
                     -1, [this] { Guarded(QStringLiteral("Add"), [this] { AddExistingProject(); }); });
  CreateObjectAction(list, QStringLiteral("Import &DDP..."), QStringLiteral("Creates a virtual disc from DDP files"),
                     0x02, -1, [this] { Guarded(QStringLiteral("Import DDP"), [this] { ImportDDP(); }); });
}

void TTreeVCDFilesView::SelectNode(TTreeData* node) {
  // A null node, or one without a tree item, is ignored and leaves the selection as it was.
  // Scrolling comes first, then the item becomes current.
  if (node && node->FNode && FNode->treeWidget()) {
    node->FNode->treeWidget()->scrollToItem(node->FNode);
    node->FNode->treeWidget()->setCurrentItem(node->FNode);
  }
}

void TTreeVCDFilesView::CollapseProjects() {
  // Collapses the project nodes themselves; nodes deeper down keep their expanded state for when
  // their project is opened again.
  for (int i = 0; i < FNode->childCount(); ++i) FNode->child(i)->setExpanded(false);
}

// Returns a path in the project folder that no file has yet, and makes the folder if needed but
// not the file. If "Project.vcd" exists, "Project (1).vcd" is tried, then "Project (2).vcd", until
// one is free. A name that is empty after cleaning and trimming becomes "Project".
QString TTreeVCDFilesView::MakeProjectFileName(const QString& name) {
  const QString valid = Q(MakeValidFileName(name.toStdString())).trimmed();
  const QString base = valid.isEmpty() ? QStringLiteral("Project") : valid;
  QString folder = GlobalSettings().GetDataPath(1);
  QDir().mkpath(folder);
  QString candidate = QDir(folder).filePath(base + QStringLiteral(".vcd"));
  for (int n = 1; QFileInfo::exists(candidate); ++n)
    candidate = QDir(folder).filePath(QStringLiteral("%1 (%2).vcd").arg(base).arg(n));
  return candidate;
}

// Adds a project for the file and returns its view, or null if no view is found, which callers
// must check. An empty caption leaves the caption and both titles as the new project has them.
// NewProject may throw when the file cannot be saved; OpenProject handles that case itself.
TTreeVCDView* TTreeVCDFilesView::AddNewProject(const QString& file, const QString& caption) {
  TTreeVCD* project = Projects()->NewProject(file.toStdString());
  project->SetQuestions(FQuestions);
  if (!caption.isEmpty()) {
    project->SetCaption(caption.toStdString());
    project->FTitle = caption.toStdString();
    project->FCDTextTitle = caption.toStdString();
  }
  Sync();
  FNode->setExpanded(true);
  RefreshList();
  return FindProject(file);
}

// --- new projects -----------------------------------------------------------------------------

void TTreeVCDFilesView::PrepareWelcome(TNewWelcomeForm& form, bool fromMainWindow) {
  // The welcome title is set just for the main window's own call; the "New" action keeps the
  // form's default texts.
  if (fromMainWindow) {
    form.setWindowTitle(QStringLiteral("Welcome to %1").arg(ExplorerTitle()));
    form.lblTopic->setText(form.windowTitle());
  }
  for (std::size_t i = 0; i < Projects()->ProjectCount(); ++i) {
    TTreeVCD* project = Projects()->Project(i);
    // The file name goes along with the entry as its identity, because captions may repeat.
    // ShowWelcome gives the selected entry's value to FindProject.
    form.AddProject(Q(project->GetCaption()), IconAt(ImageLists().SmallCustom, iiProject), Q(project->FFileName));
  }
  // With no projects listed there is nothing to choose, so the option for existing projects and
  // the controls that belong to it are disabled.
  const bool any = Projects()->ProjectCount() > 0;
  for (QWidget* w : {static_cast<QWidget*>(form.rbExisting), static_cast<QWidget*>(form.wlOpen),
                     static_cast<QWidget*>(form.lvProjects)})
    w->setEnabled(any);
}

void TTreeVCDFilesView::ShowWelcome(bool fromMainWindow) {
  TNewWelcomeForm form(OwnerOf(this));
  PrepareWelcome(form, fromMainWindow);
  // The same form is shown again after a step back, so the user's earlier choices are still in it.
  // Every path except that step back leaves the loop through the return at its end or through a
  // closed dialog.
  for (;;) {
    if (form.exec() != QDialog::Accepted) return;
    if (form.rbWizard->isChecked()) {
      NewWizardProject();
    } else if (form.rbExisting->isChecked()) {
      // A selection that matches no project gives null, and the dialog then closes without
      // changing the selection in the tree.
      if (TTreeVCDView* view = FindProject(form.SelectedProject().toString())) {
        FNode->setExpanded(true);
        view->FNode->setExpanded(true);
        SelectNode(view);
      }
    } else if (form.rbNew->isChecked()) {
      bool back = false;
      NewProject(form.SelectedDiscType(), form.cbUseWizard->isChecked(), &back);
      if (back) continue;  // the user went back to the choice of the disc type
    } else if (form.rbCopy->isChecked()) {
      StartOtherProgram(4, &form);
    }
    return;
  }
}

TTreeVCDView* TTreeVCDFilesView::NewWizardProject() {
  // The new-track wizard names the project, sets its disc and adds its first track.
  TTreeVCDFiles* projects = Projects();
  // The project is in the list before it has a file; its FFileName stays empty until the wizard
  // names it. That empty name is what later tells an unnamed project from a named one.
  TTreeVCD* project = projects->NewUnnamedProject();
  project->SetQuestions(FQuestions);
  TWizardHost host;
  host.RemoveOtherProject = [this](TTreeVCD* named, const std::string& fileName) {
    TTreeVCDView* other = FindProject(Q(fileName));
    // The lookup may find the very project being named, and that one must stay. Any other project
    // under the chosen file name leaves the tree.
    if (other && other->Project() != named) other->RemoveFromTree();
  };
  host.ProjectNamed = [projects](TTreeVCD*) { projects->SortProjects(); };
  bool cancelled = false;
  // An exception is shown here and does not count as a cancel: cancelled stays false, so the
  // outcome depends on whether the project already had a file name.
  try {
    cancelled = !ShowNewTrackWizard(project, wpProjectName, 0, host);
  } catch (...) {
    ShowCurrentException(QString::fromLatin1(kWizardCaption));
  }
  // A project the wizard did not name (cancelled on its first page) is not created; one that
  // was named and then cancelled on a later page goes with the file its naming saved: Cancel
  // leaves nothing of the new disc behind.
  const QString file = Q(project->FFileName);
  const bool named = !file.isEmpty() && !cancelled;
  if (!named) {
    // The file name was copied above because the project is gone after this call, and it is still
    // needed to delete the file.
    projects->RemoveProject(project);
    if (!file.isEmpty()) QFile::remove(file);
  }
  Sync();
  RefreshList();
  TTreeVCDView* view = named ? FindProject(file) : nullptr;
  if (view) {
    SaveProjectList();
    SelectNode(view);
  }
  return view;
}

// Makes a project of the given disc type, through the wizard or through a property sheet. Null
// means that another program was started, that the user gave up, or that no view was found. The
// flag behind backToWelcome is set just when the user asked to go back to the choice of disc type.
TTreeVCDView* TTreeVCDFilesView::NewProject(int discType, bool useWizard, bool* backToWelcome) {
  if (backToWelcome) *backToWelcome = false;
  QWidget* owner = OwnerOf(this);
  // These types are handled by other programs, so no project is made and no file name is looked
  // for.
  if (discType == 4 || discType == 5 || discType == 10) {
    StartOtherProgram(discType, owner);
    return nullptr;
  }
  QString part;
  // Types 12 and 13 have no name part, so their name is the date alone once the leading space is
  // trimmed. Type 1 gives "Audio CD" followed by the date. An unknown type throws before anything
  // is added to the list.
  switch (discType) {
    case 1: part = QStringLiteral("Audio CD"); break;
    case 2: case 11: part = QStringLiteral("Data disc"); break;
    case 3: part = QStringLiteral("Mixed CD"); break;
    case 6: part = QStringLiteral("RAW"); break;
    case 7: part = QStringLiteral("Apple HFS Image"); break;
    case 8: part = QStringLiteral("UDF Video DVD"); break;
    case 9: part = QStringLiteral("UDF Audio DVD"); break;
    case 12: case 13: break;
    default: throw Exception("The disc type " + std::to_string(discType) + " is not known.");
  }
  const QString name = (part + QLatin1Char(' ') + DateText()).trimmed();
  const QString file = MakeProjectFileName(name);
  // Made in memory first: nothing is written before the user has confirmed the new disc.
  TTreeVCD* project = static_cast<TTreeVCD*>(
      Projects()->InsertChild(std::make_unique<TTreeVCD>(file.toStdString(), false)));
  project->SetQuestions(FQuestions);
  project->FDiscType = static_cast<std::uint8_t>(discType);
  project->MarkLoaded();
  Sync();
  const TProjectViewServices& services = ProjectViewServices();
  // Zero keeps the file systems a new data track comes with. Any other value replaces them, and
  // the size overhead is then computed again because it depends on them. The cast is needed since
  // the bit operation yields an int.
  auto newDataTrack = [project](std::uint16_t fileSystems) {
    TTreeDataTrack* data = project->AddDataTrack();
    data->FISOOptions = static_cast<std::uint16_t>(data->FISOOptions & ~ioSameDate);
    if (fileSystems) {
      data->FFileSystems = fileSystems;
      data->UpdateSizeOverhead();
    }
    return data;
  };
  std::exception_ptr failure;
  try {
    if (useWizard) {
      TWizardHost host;
      host.ProjectNamed = [this](TTreeVCD*) { Projects()->SortProjects(); };
      // FCreationState carries the outcome out of the dialogs. It is 1 while the project is being
      // made, 2 when it was given up, 3 when the user wants to go back, and 0 once it is finished.
      project->FCreationState = 1;
      // A wizard that returns false without setting a state of its own leaves 1, which is turned
      // into 2 here. If it has set 3, that stays and leads back to the welcome window.
      if (!ShowNewTrackWizard(project, 0, static_cast<std::uint8_t>(discType), host) && project->FCreationState == 1)
        project->FCreationState = 2;
    } else {
      project->FCreationState = 1;
      // The tracks made without the wizard: data and mixed discs start with a default data track,
      // and the two UDF types with one that carries ISO level 1 and UDF 1.02. The image types get
      // their track below, and an audio CD starts empty.
      switch (discType) {
        case 2: case 11: newDataTrack(0); break;
        case 3: newDataTrack(0); break;
        case 8: case 9: newDataTrack(fsISOLevel1 | fsUDF102); break;
        default: break;
      }
      if (discType == 6 || discType == 7 || discType == 12 || discType == 13) {
        TTreePersistentData* image = project->AddTrack(
            std::make_unique<TTreeImageTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true));
        Sync();
        // The hook may be empty, and the project is then completed without a dialog. For the image
        // types the new track's sheet is shown in place of the project's.
        if (services.ShowTrackProperties) services.ShowTrackProperties(image);
      } else if (services.ShowProjectProperties) {
        services.ShowProjectProperties(project);
      }
      // A sheet that leaves the state at 1 counts as confirmed. A 2 or 3 set while it was open is
      // kept for the check below.
      if (project->FCreationState == 1) project->FCreationState = 0;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Read before the project can be removed, because the removal ends its life and the state is
  // still needed for backToWelcome.
  const std::uint8_t state = project->FCreationState;
  if (failure || state == 2 || state == 3) {
    Projects()->RemoveProject(project);
    // The file was free when the project was made: what a step of the wizard saved goes too.
    QFile::remove(file);
    Sync();
    RefreshList();
    // A failure does not lead back to the welcome window; it is rethrown once the list, the tree
    // and the disk are cleaned up.
    if (backToWelcome) *backToWelcome = !failure && state == 3;
    if (failure) std::rethrow_exception(failure);
    return nullptr;
  }
  // From here the project is kept. The wizard's success leaves the state at 1, so it is cleared
  // before the first regular save.
  project->FCreationState = 0;
  // The other projects are folded before the new one is expanded further down, so that it is the
  // one open in the tree.
  CollapseProjects();
  project->RenumberTracks();
  project->Save();
  Projects()->SortProjects();
  Sync();
  RefreshList();
  SaveProjectList();
  TTreeVCDView* view = FindProject(file);
  if (!view) return nullptr;
  view->FNode->setExpanded(true);
  SelectNode(view);
  // An audio CD keeps the project itself selected. For other types the selection moves to the
  // first track, if there is one, ready for files to be added.
  if (discType != 1 && view->FNode->childCount() > 0)
    if (auto* first = dynamic_cast<TTreeData*>(DataOf(view->FNode->child(0)))) SelectNode(first);
  return view;
}

// The quick way to a data disc: unlike NewProject it asks nothing, and the project is saved as
// soon as its data track is in place.
TTreeVCDView* TTreeVCDFilesView::NewDataDisc() {
  const QString name = QStringLiteral("Data disc ") + DateText();
  TTreeVCDView* view = AddNewProject(MakeProjectFileName(name), QString());
  if (!view) return nullptr;
  TTreeVCD* project = view->Project();
  TTreeDataTrack* data = project->AddDataTrack();
  data->FISOOptions = static_cast<std::uint16_t>(data->FISOOptions & ~ioSameDate);
  project->RenumberTracks();
  project->Save();
  SaveProjectList();
  Sync();
  view->Sync();
  FNode->setExpanded(true);
  view->FNode->setExpanded(true);
  // The track's view is looked up after view->Sync, since the track was added to the model after
  // AddNewProject had last synced the tree.
  if (TModelTreeData* track = ViewOf(data)) SelectNode(track);
  return view;
}

TTreeVCDView* TTreeVCDFilesView::AddExistingProject() {
  orv::dialogs::TFileDialogRequest request = TPopupMenuModule::CDOpenDialog();
  request.Owner = OwnerOf(this);
  request.InitialDir = GlobalSettings().GetDataPath(1);
  TTreeVCDView* view = nullptr;
  if (orv::dialogs::TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty()) {
    // One project is opened per call, even if the request returns more files. OpenProject reports
    // its own errors, so null needs no message here.
    view = OpenProject(request.Files.front());
    if (view) view->FNode->setExpanded(true);
  }
  SaveProjectList();
  RefreshList();
  return view;
}

TTreeVCDView* TTreeVCDFilesView::ImportDDP() {
  orv::dialogs::TFileDialogRequest request = TPopupMenuModule::DDPOpenDialog();
  request.Owner = OwnerOf(this);
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return nullptr;
  return ImportDDPFile(request.Files.front());
}

// The new project file is placed beside the DDP set, not in the project folder, under a name that
// DDPProjectName forms from the day, the month and that folder. An exception from the import goes
// to the caller; the "Import DDP" action shows it.
TTreeVCDView* TTreeVCDFilesView::ImportDDPFile(const QString& ddpIdFile) {
  const QFileInfo id(ddpIdFile);
  const QString folder = id.absolutePath();
  const QDate today = QDate::currentDate();
  const QString file =
      QDir(folder).filePath(Q(Projects()->DDPProjectName(today.day(), today.month(), folder.toStdString())) +
                            QStringLiteral(".vcd"));
  TTreeVCD* project = Projects()->ImportDDP(id.absoluteFilePath().toStdString(), file.toStdString());
  project->SetQuestions(FQuestions);
  Sync();
  RefreshList();
  SaveProjectList();
  TTreeVCDView* view = FindProject(file);
  if (view) {
    FNode->setExpanded(true);
    SelectNode(view);
  }
  return view;
}

// --- drops --------------------------------------------------------------------------------------

bool TTreeVCDFilesView::AcceptsDrop(TDropSource* source) {
  // A drive that is reading, or whose node is cut, is refused. Of the other sources just dragged
  // file data is taken, matching the two cases in DropOn.
  if (auto* drive = dynamic_cast<TTreeSCSIDevice*>(source)) return !drive->Reading() && !drive->FCut;
  return dynamic_cast<TDragDataObject*>(source) != nullptr;
}

void TTreeVCDFilesView::DropOn(TDropSource* source) {
  if (auto* drive = dynamic_cast<TTreeSCSIDevice*>(source)) {
    ProjectFromDisc(drive);
  } else if (auto* drag = dynamic_cast<TDragDataObject*>(source)) {
    DropFiles(drag->Files());
  }
}

void TTreeVCDFilesView::DropFiles(const QStringList& files) {
  if (!files.isEmpty()) ProjectFromFiles(files);
}

// Works in two passes. The first sorts the paths by kind and finds out whether a data track is
// needed, the second adds them. The split matters because disc images are treated differently once
// there is a data track, wherever in the list the folder or file that needs it stands.
TTreeVCDView* TTreeVCDFilesView::ProjectFromFiles(const QStringList& paths) {
  enum Kind { kPlaylist, kAudio, kFolder, kImage, kFile };
  QList<std::pair<QString, Kind>> listed;
  QString playlist;
  bool dataNeeded = false;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("m3u")) continue;  // only the last path is taken as a playlist
    Kind kind = kFile;
    if (suffix == QLatin1String("wav") || suffix == QLatin1String("mp3"))
      kind = kAudio;
    else if (info.isDir())
      kind = kFolder;
    else if (IsDiscImage(path))
      kind = kImage;
    // A single folder or ordinary file is enough to require a data track. This also guarantees
    // that data is not null when the folder and file cases below use it.
    if (kind == kFolder || kind == kFile) dataNeeded = true;
    listed << std::pair{info.absoluteFilePath(), kind};
  }
  if (!paths.isEmpty() && QFileInfo(paths.back()).suffix().toLower() == QLatin1String("m3u"))
    playlist = QFileInfo(paths.back()).absoluteFilePath();
  // The playlist's name comes first, then that of a single path, then a dated name for several.
  // "mix.m3u" at the end gives "mix", and a lone "photos.tar.gz" gives "photos.tar". A lone
  // ".hidden" has an empty base name, so its full file name is used.
  QString name;
  if (!playlist.isEmpty())
    name = QFileInfo(playlist).completeBaseName();
  else if (paths.size() == 1)
    name = QFileInfo(paths.front()).completeBaseName().isEmpty() ? QFileInfo(paths.front()).fileName()
                                                                 : QFileInfo(paths.front()).completeBaseName();
  else
    name = QStringLiteral("Dropped Files ") + DateText();
  TTreeVCDView* view = AddNewProject(MakeProjectFileName(name), name);
  if (!view) return nullptr;
  TTreeVCD* project = view->Project();
  project->BeginAddFiles(paths.size() == 1 ? 1 : 0);
  std::exception_ptr failure;
  try {
    TTreeDataTrack* data = nullptr;
    if (dataNeeded) {
      data = project->AddDataTrack();
      data->FISOOptions = static_cast<std::uint16_t>(data->FISOOptions & ~ioSameDate);
    }
    if (!playlist.isEmpty()) project->ImportPlaylist(playlist.toStdString());
    for (const auto& [path, kind] : listed) {
      // Cancelling stops the adding but keeps the project with what it has so far.
      if (project->FAddFlags & afCancelled) break;
      try {
        switch (kind) {
          case kAudio: {
            auto track = std::make_unique<TTreeAudioTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true);
            track->SetSourceFile(path.toStdString());
            project->AddTrack(std::move(track));
            break;
          }
          case kImage:
            // With a data track present the image is added to it as a plain file; otherwise it
            // becomes a track of its own.
            if (data) {
              data->AddFile(path.toStdString());
            } else {
              auto track = std::make_unique<TTreeImageTrack>(project, static_cast<int>(project->GetTrackCount()) + 1, true);
              track->SetSourceFile(path.toStdString());
              TTreePersistentData* image = project->AddTrack(std::move(track));
              // An image track goes to the front: dropped after one wave file, it is made as track
              // 2 and then moved before the audio track. RenumberTracks below puts the numbers
              // right.
              if (project->GetTrackCount() > 1) project->MoveChild(image, 0);
            }
            break;
          case kFolder:
            project->Questions().ShowAddingFolder("Adding Files from Folder \"" + path.toStdString() + "\"...");
            data->AddFolder(path.toStdString(), false);
            break;
          case kFile:
          case kPlaylist:
            data->AddFile(path.toStdString());
            break;
        }
      } catch (const std::exception& e) {
        // One file that cannot be taken is said; the others still follow.
        ShowModelError(project, e);
      }
    }
    project->RenumberTracks();
  } catch (...) {
    // Kept, not thrown at once, because EndAddFiles must close what BeginAddFiles opened. The
    // project is also listed and selected before the exception goes on to the caller.
    failure = std::current_exception();
  }
  project->EndAddFiles();
  SaveProjectList();
  view->Sync();
  SelectNode(view);
  if (failure) std::rethrow_exception(failure);
  return view;
}

// Starts reading the tracks and adds each one to the project as it is finished. The order is
// fixed: begin the session, install the end handler, queue the tracks, run. It throws if the drive
// is busy or the session cannot begin. Otherwise done is called when the reading ends, with
// whether all of it was read.
void ReadDiscTracksIntoProject(TTreeVCD* project, TTreeSCSIDevice* drive, const std::vector<TTreeCDTrack*>& tracks,
                               std::function<void(bool allRead)> done) {
  if (drive->Reading())
    throw Exception("The drive \"" + drive->GetCaption().toStdString() +
                    "\" is busy reading tracks. Drop the tracks again when that reading has ended.");
  // This comes before OnReadDone is replaced, so a refused session leaves the drive's standing
  // handler untouched.
  if (!drive->BeginReadTracks(GlobalSettings().GetDataPath(2), false))
    throw Exception("The tracks of the drive \"" + drive->GetCaption().toStdString() + "\" cannot be read now.");
  // The user may close the project while the drive is still reading. The queued calls test this
  // token before they touch the project pointer.
  std::weak_ptr<void> life = project->Life.Watch();
  // This reading's end, then the drive's standing handler, which is put back.
  drive->OnReadDone = [drive, standing = drive->OnReadDone, done = std::move(done)](bool allRead) mutable {
    auto finish = std::move(done);
    auto keep = std::move(standing);
    drive->OnReadDone = keep;  // this handler goes here: only its moved-out parts are used below
    // The caller's handler runs before the standing one, and either may be empty.
    if (finish) finish(allRead);
    if (keep) keep(allRead);
  };
  try {
    for (TTreeCDTrack* track : tracks) {
      drive->AddReadTrack(track, [project, life](TDeviceCDTrack* read) {
        // The reading thread: the project changes on the main thread, while it lives.
        const std::string file = read->FileName;
        const bool complete = read->Complete;
        const std::uint8_t kind = read->TrackRecord.TrackKind;
        QMetaObject::invokeMethod(
            qApp,
            [project, life, file, complete, kind] {
              // A track that was not read completely is left out, and the tracks before and after
              // it are still added.
              if (life.expired() || !complete) return;
              try {
                AddReadTrack(project, file, kind);
                // Saving after each track means that a reading that stops halfway leaves a project
                // file with the tracks finished until then.
                project->Save();
                if (TTreeVCDView* view = ProjectViewOf(project)) view->Sync();
                ProjectChanged(project);
              } catch (const std::exception& e) {
                ShowModelError(project, e);
              }
            },
            Qt::QueuedConnection);
      });
    }
  } catch (...) {
    drive->RunReadTracks();  // ends the session begun above
    throw;
  }
  drive->RunReadTracks();
}

// Makes a project named after the disc and starts reading its tracks into it. The view is returned
// while the reading may still be going on, so the project can have few tracks or none at that
// moment. Null means no tracks or no view.
TTreeVCDView* TTreeVCDFilesView::ProjectFromDisc(TTreeSCSIDevice* drive) {
  // The children are loaded first because Tracks() is asked for right after and the drive's node
  // may not have been expanded yet.
  drive->LoadChildren(0);
  const std::vector<TTreeCDTrack*> tracks = drive->Tracks();
  if (tracks.empty()) {
    FQuestions->ShowError("The drive \"" + drive->GetCaption().toStdString() + "\" holds no disc with tracks to read.",
                          "Error");
    return nullptr;
  }
  QString name;
  // The first track decides where the name comes from: the volume descriptor for a data track, the
  // CD-Text for an audio track. A mixed disc that starts with data is thus named as a data disc.
  if (!tracks.front()->IsAudio()) {
    std::vector<std::uint8_t> sector(2352 * 2, 0);
    // Zero is the success result here. The name is the 32-byte volume identifier at offset 40 of
    // the ISO 9660 descriptor, which is padded with spaces and therefore trimmed. If the read
    // fails, the name stays empty and the default below applies.
    if (drive->DeviceIO && drive->DeviceIO->ReadVolumeDescriptor(tracks.front()->TrackNumber, sector.data()) == 0)
      name = QString::fromLatin1(reinterpret_cast<const char*>(sector.data()) + 40, 32).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Data disc");
  } else {
    // Entry 0 holds the texts of the disc as a whole. value(0) gives an empty string when the list
    // has no entries, so no separate check of its length is needed.
    if (drive->CDText && !drive->CDText->Titles.value(0).trimmed().isEmpty()) name = drive->CDText->Titles.value(0).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Audio CD");
  }
  TTreeVCDView* view = AddNewProject(MakeProjectFileName(name), name);
  if (!view) return nullptr;
  TTreeVCD* project = view->Project();
  if (drive->CDText) {
    const TCDTextProperties& t = *drive->CDText;
    project->FCDTextTitle = t.Titles.value(0).toStdString();
    project->FCDTextPerformer = t.Performers.value(0).toStdString();
    project->FCDTextSongwriter = t.Songwriters.value(0).toStdString();
    project->FCDTextComposer = t.Composers.value(0).toStdString();
    project->FCDTextArranger = t.Arrangers.value(0).toStdString();
    project->FCDTextMessage = t.Messages.value(0).toStdString();
  }
  project->Save();
  SaveProjectList();
  // The project is greyed while its tracks are read; the end handler below takes the mark away
  // again, whether or not all tracks were read.
  view->SetCut(true);
  std::weak_ptr<void> life = project->Life.Watch();
  try {
    ReadDiscTracksIntoProject(project, drive, tracks, [project, life](bool) {
      if (life.expired()) return;
      if (TTreeVCDView* v = ProjectViewOf(project)) v->SetCut(false);
    });
  } catch (...) {
    // The project of a disc that cannot be read goes again; its file with it.
    const QString file = Q(project->FFileName);
    // The file name is taken before this call, because the project does not outlast its removal
    // from the tree.
    view->RemoveFromTree();
    QFile::remove(file);
    // The list was already saved with this project in it, so it is saved again without it;
    // otherwise the next start would look for a deleted file.
    SaveProjectList();
    throw;
  }
  SelectNode(view);
  return view;
}
