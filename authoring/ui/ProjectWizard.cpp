/*
 * Shows the start page and the project wizard in one dialog and carries out what the user chose.
 * The start page leads straight to a new or recent project, or into four steps that collect a
 * name, settings, files and a way to proceed. FChosen holds the chosen files, and the list on
 * screen is rebuilt from it. The steps work against a temporary project, which Finish replaces
 * through NewProject. RunNewProjectWizard waits in a local event loop, destroys the dialog, and
 * only then starts the writing or conversion named by WizardOutcome.
 */
#include "authoring/ui/ProjectWizard.h"

#include "authoring/core/CheckFiles.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/ui/ProjectFileActions.h"
#include "authoring/ui/OverWindow.h"
#include "authoring/ui/ProjectWindow.h"
#include "authoring/ui/VideoDiscActions.h"
#include "authoring/ui/VideoViews.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The user's switch of the start page.
const char* const kUserKey = "Software\\Orv\\Reelmark";
const char* const kShowAtStart = "ShowAtAppStart";

// The order is fixed: a row of lvVideoCDTypes is an index into this array and kTypeTexts, and
// ChooseType casts the same number to TWorkMode.
const char* const kTypeNames[] = {"VideoCD 1.0", "VideoCD 2.0", "Super VideoCD", "Photo album"};
const char* const kTypeTexts[] = {"Create a VideoCD 1.0 that can be played on a VideoCD / DVD-Player.",
                                  "Create a VideoCD 2.0 that can be played on a VideoCD / DVD-Player.",
                                  "Create a new SuperVCD that can be played on a VideoCD / DVD-Player.",
                                  "Create a new Photo album that can be played on a VideoCD / DVD-Player."};
// Indexed by the work mode stored with a recent project. It has one entry more than kTypeNames,
// because a recent project may be of a kind that the start page does not offer as new.
const char* const kReopen[] = {"Reopen selected VideoCD 1.0 project", "Reopen selected VideoCD 2.0 project",
                               "Reopen selected Super VCD project", "Reopen selected Photo album project",
                               "Reopen selected DVD project"};
struct TStepText {
  const char* Title;
  const char* Text;
};
// Indexed by step in ShowStep, so the entries must stand in the order in which MakeSteps adds its
// pages to FSteps.
const TStepText kSteps[] = {{"Disc name and type", "Please specify the name and the type of the disc"},
                            {"Project settings", "Please specify the general settings of the project"},
                            {"File selection", "Please add the files you want to use for your project"},
                            {"Project creation", "Please specify how you want to proceed with the project"}};
// Upper limit of FChosen, kept by AddChosenFile for each file and by AddChosenFiles for a whole
// batch.
constexpr int kMaxChosen = 99;

QIcon TypeIcon(int type) {
  const QStyle::StandardPixmap icons[] = {QStyle::SP_DriveCDIcon, QStyle::SP_DriveDVDIcon, QStyle::SP_MediaPlay,
                                          QStyle::SP_DirIcon, QStyle::SP_DriveDVDIcon};
  // The type of a recent project comes from the settings, so it is clamped to the table: 7 gives
  // the last icon, -1 the first.
  return QApplication::style()->standardIcon(icons[std::clamp(type, 0, 4)]);
}

// A film reel: a disc with five holes round its hub.
void PaintReel(QPainter& p, const QRectF& r, const QColor& colour) {
  QPainterPath reel;
  reel.addEllipse(r);
  const QPointF c = r.center();
  const double radius = r.width() / 2;
  reel.addEllipse(c, radius * 0.12, radius * 0.12);
  // The holes stand 72 degrees apart, starting at the top: for i = 0 the angle is -90 degrees, and
  // y grows downwards. In a reel 120 wide the radius is 60, so each hole's centre lies 33 from the
  // hub and its own radius is 13.2.
  for (int i = 0; i < 5; ++i) {
    const double a = i * 2 * 3.14159265358979 / 5 - 3.14159265358979 / 2;
    reel.addEllipse(QPointF(c.x() + std::cos(a) * radius * 0.55, c.y() + std::sin(a) * radius * 0.55), radius * 0.22,
                    radius * 0.22);
  }
  // With the odd-even rule the hub and the holes, which lie inside the outer ellipse, count as
  // outside and stay unpainted. A winding fill would give a solid disc.
  reel.setFillRule(Qt::OddEvenFill);
  p.fillPath(reel, colour);
}

// The window's pictures, by their resource numbers: 1000 the side picture of the finish page,
// 2000 the steps' header picture, 3000 the start page's logo.
QPixmap WizardPicture(int number) {
  // Any number other than 1000 and 2000 gets the 56 by 56 picture, and the last branch below
  // paints the small reel into it.
  const QSize size = number == 1000 ? QSize(164, 314) : number == 2000 ? QSize(48, 48) : QSize(56, 56);
  QPixmap picture(size);
  // A new pixmap has undefined content, so it is cleared before shapes that leave parts of it
  // uncovered are painted.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor deep(0x1c, 0x3f, 0x8c), light(0x9f, 0xc3, 0xf0);
  if (number == 1000) {
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, deep);
    g.setColorAt(1, light);
    p.fillRect(picture.rect(), g);
    PaintReel(p, QRectF(22, 40, 120, 120), QColor(255, 255, 255, 200));
    PaintReel(p, QRectF(52, 180, 60, 60), QColor(255, 255, 255, 140));
  } else if (number == 2000) {
    // A strip of film: a band with its perforations.
    p.fillRect(QRectF(0, 8, 48, 32), deep);
    // Five perforations in each row, at x = 3, 12, 21, 30 and 39; the last ends at 44, inside the
    // 48 wide band.
    for (int x = 3; x < 48; x += 9) {
      p.fillRect(QRectF(x, 11, 5, 4), Qt::white);
      p.fillRect(QRectF(x, 33, 5, 4), Qt::white);
    }
    p.fillRect(QRectF(6, 18, 16, 12), light);
    p.fillRect(QRectF(26, 18, 16, 12), light);
  } else {
    PaintReel(p, QRectF(2, 2, 52, 52), deep);
  }
  return picture;
}

// Runs an action while the mouse is over a widget (the start page's descriptions).
class THoverText : public QObject {
 public:
  // The filter is a child of the widget it watches, so it lives as long as the widget and callers
  // need not keep the pointer from new.
  THoverText(QWidget* widget, std::function<void()> entered) : QObject(widget), FEntered(std::move(entered)) {
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    // One entry of the mouse can bring both event types, so the action may run twice in a row and
    // must bear that. The event is passed on, so the widget still handles it.
    if (e->type() == QEvent::Enter || e->type() == QEvent::HoverEnter) FEntered();
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<void()> FEntered;
};

}  // namespace

// The pages are used by number elsewhere: 0 start, 1 steps, 2 preview, 3 finish, so the order of
// the addWidget calls must not change. The count in WizardWindows goes up here and down in the
// destructor; while it is above zero, NewProject replaces the open project without asking.
TProjectAndConvertWizardForm::TProjectAndConvertWizardForm(TDialogMainForm& main, TProjectFileActions& actions, QWidget* parent)
    : QDialog(parent), Main(main), Actions(actions) {
  ++Main.WizardWindows;
  setObjectName(QStringLiteral("ProjectAndConvertWizardForm"));
  resize(720, 520);
  auto* layout = new QVBoxLayout(this);
  FPages = new QStackedWidget(this);
  FPages->addWidget(MakeStartPage());
  FPages->addWidget(MakeSteps());
  FPages->addWidget(MakePreviewPage());
  FPages->addWidget(MakeFinishPage());
  layout->addWidget(FPages);
}

// The handlers touch this dialog's button, so they are removed before Stop, and nothing that Stop
// sets off can reach them. The count drops when the dialog is destroyed, not when it is closed.
TProjectAndConvertWizardForm::~TProjectAndConvertWizardForm() {
  if (FPlayer) {
    FPlayer->OnFinished = nullptr;
    FPlayer->OnError = nullptr;
    FPlayer->Stop();
  }
  --Main.WizardWindows;
}

QWidget* TProjectAndConvertWizardForm::MakeFinishPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Finish"));
  auto* h = new QHBoxLayout(page);
  auto* side = new QLabel;
  side->setObjectName(QStringLiteral("imgSide"));
  side->setPixmap(WizardPicture(1000));
  h->addWidget(side);
  auto* v = new QVBoxLayout;
  v->addStretch();
  auto* finish = new QPushButton(QStringLiteral("&Finish"));
  connect(finish, &QPushButton::clicked, this, &QDialog::accept);
  v->addWidget(finish, 0, Qt::AlignRight);
  h->addLayout(v, 1);
  return page;
}

QWidget* TProjectAndConvertWizardForm::MakePreviewPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("VideoPreview"));
  auto* v = new QVBoxLayout(page);
  FPreviewPanel = new QWidget;
  FPreviewPanel->setObjectName(QStringLiteral("VideoWindow"));
  FPreviewPanel->setStyleSheet(QStringLiteral("background: black;"));
  // The panel gets an empty layout here; PreviewFile puts the player's picture into it once a
  // player exists.
  new QVBoxLayout(FPreviewPanel);
  FPreviewPanel->layout()->setContentsMargins(0, 0, 0, 0);
  v->addWidget(FPreviewPanel, 1);
  auto* row = new QHBoxLayout;
  row->addStretch();
  btnPreviewCancel = new QPushButton(QStringLiteral("&Cancel"));
  btnPreviewCancel->setObjectName(QStringLiteral("btnPreviewCancel"));
  row->addWidget(btnPreviewCancel);
  v->addLayout(row);
  // Going back to page 1 shows the step the user came from, as FSteps keeps its own current page
  // while the preview is in front.
  connect(btnPreviewCancel, &QPushButton::clicked, this, [this] {
    if (FPlayer) FPlayer->Stop();
    FPages->setCurrentIndex(1);
  });
  return page;
}

// Selected rows come in the order of selection, not of the list, so they are sorted by row: files
// picked as third, then first, are returned first, then third. Folders can be selected in the same
// view and are left out.
QStringList TProjectAndConvertWizardForm::SelectedSourceFiles() const {
  QStringList paths;
  QModelIndexList rows = lvFiles->selectionModel()->selectedRows(0);
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows)
    if (!FFileModel->isDir(index)) paths << FFileModel->filePath(index);
  return paths;
}

void TProjectAndConvertWizardForm::DropChosen(const QStringList& paths) {
  // Only video files join from a drop; the rest of a drop is left out.
  QStringList videos;
  for (const QString& path : paths) {
    // The suffix is turned into the form of the masks so that it can be looked up among them:
    // clip.mpg gives *.MPG. Upper case makes the comparison independent of how the file name is
    // written.
    const QString ext = QStringLiteral("*.") + QFileInfo(path).suffix().toUpper();
    if (ext == QLatin1String("*.MPG") || ext == QLatin1String("*.MPEG") || ext == QLatin1String("*.AVI") ||
        ConvertibleVideoPatterns().contains(ext))
      videos << path;
  }
  if (!videos.isEmpty()) AddChosenFiles(videos);
}

// Moving needs exactly one selected row and a second one to change places with: of three rows, row
// 0 can only go down, row 1 both ways and row 2 only up. Preview is also offered for a single file
// selected in the folder's list, since PreviewFile falls back to it.
void TProjectAndConvertWizardForm::UpdateChosenButtons() {
  const QList<QTreeWidgetItem*> selected = lvVideoFilesProjectCreation->selectedItems();
  const int rows = lvVideoFilesProjectCreation->topLevelItemCount();
  btnDelete->setEnabled(!selected.isEmpty());
  btnPreview->setEnabled(!selected.isEmpty() || SelectedSourceFiles().size() == 1);
  bool up = false, down = false;
  if (selected.size() == 1 && rows > 1) {
    const int at = lvVideoFilesProjectCreation->indexOfTopLevelItem(selected.front());
    up = at > 0;
    down = at + 1 < rows;
  }
  btnMoveUp->setEnabled(up);
  btnMoveDown->setEnabled(down);
}

// A chosen file goes before one selected in the folder's list. Returns the path handed to the
// player, or an empty string when nothing is selected or the file is no longer there; the page
// does not change then.
QString TProjectAndConvertWizardForm::PreviewFile() {
  QString path;
  const QList<QTreeWidgetItem*> selected = lvVideoFilesProjectCreation->selectedItems();
  if (!selected.isEmpty()) {
    path = FChosen.value(lvVideoFilesProjectCreation->indexOfTopLevelItem(selected.front()));
  } else {
    const QStringList files = SelectedSourceFiles();
    if (!files.isEmpty()) path = files.front();
  }
  if (path.isEmpty() || !QFileInfo(path).isFile()) return QString();
  // The player is made at the first preview and kept for later ones, so its picture joins the
  // panel and its notice handler is set only once.
  if (!FPlayer) {
    FPlayer = MakePlayer ? MakePlayer() : std::make_unique<orv::authoring::ui::TMultimediaPlayer>();
    FPreviewPanel->layout()->addWidget(FPlayer->VideoWindow());
    FPlayer->OnNotice = [this](const QString& text) { orv::authoring::ui::TellPlayerNotice(Main, text); };
  }
  FPlayer->OnFinished = [this](const QString&) { btnPreviewCancel->setText(QStringLiteral("&OK")); };
  FPlayer->OnError = [this](const QString&, const QString&) { btnPreviewCancel->setText(QStringLiteral("&OK")); };
  // The text is set back and the page shown before PlayFile, because a handler may run inside that
  // call; doing it afterwards would overwrite the &OK that marks the end.
  btnPreviewCancel->setText(QStringLiteral("&Cancel"));
  FPages->setCurrentIndex(2);
  FPlayer->PlayFile(path);
  return path;
}

QWidget* TProjectAndConvertWizardForm::MakeStartPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("GeneralWizard"));
  auto* v = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  auto* logo = new QLabel;
  logo->setObjectName(QStringLiteral("imgLogo"));
  logo->setPixmap(WizardPicture(3000));
  top->addWidget(logo);
  top->addWidget(new QLabel(QStringLiteral("<h2>Reelmark</h2>")));
  top->addStretch();
  v->addLayout(top);
  FDescription = new QLabel(
      QStringLiteral("Select one of the project types, reopen an existing project or use the project creation wizard."));
  FDescription->setObjectName(QStringLiteral("lblDescription"));
  FDescription->setWordWrap(true);
  FDescription->setMinimumHeight(48);
  v->addWidget(FDescription);
  // Each part of the page is headed by its radio button and its link.
  const auto heading = [&](QRadioButton*& radio, QLabel*& link, const char* name, const char* text) {
    // Fills the caller's two pointers through references, so the members are set when the lambda
    // returns. Both radio buttons end up under the same page, and Qt therefore keeps just one of
    // them checked.
    auto* row = new QHBoxLayout;
    radio = new QRadioButton;
    link = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(QString::fromLatin1(text)));
    link->setObjectName(QString::fromLatin1(name));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    row->addWidget(radio);
    row->addWidget(link);
    row->addStretch();
    v->addLayout(row);
  };
  heading(rbCreateNew, lblCreateLink, "lblCreateLink", "Create one of the following project types");
  new THoverText(lblCreateLink, [this] { FDescription->setText(QStringLiteral("Create a project of the types listed below")); });
  lvVideoCDTypes = new QListWidget;
  lvVideoCDTypes->setObjectName(QStringLiteral("lvVideoCDTypes"));
  lvVideoCDTypes->setViewMode(QListView::IconMode);
  lvVideoCDTypes->setIconSize(QSize(48, 48));
  // Qt sends itemEntered only with mouse tracking on; without it the description would change only
  // while a button is held down.
  lvVideoCDTypes->setMouseTracking(true);
  lvVideoCDTypes->setMaximumHeight(110);
  for (int i = 0; i < 4; ++i) lvVideoCDTypes->addItem(new QListWidgetItem(TypeIcon(i), QString::fromLatin1(kTypeNames[i])));
  v->addWidget(lvVideoCDTypes);
  connect(lvVideoCDTypes, &QListWidget::itemEntered, this,
          [this](QListWidgetItem* it) { FDescription->setText(QString::fromLatin1(kTypeTexts[lvVideoCDTypes->row(it)])); });
  connect(lvVideoCDTypes, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { ChooseType(lvVideoCDTypes->row(it)); });
  heading(rbExisting, lblOpenLink, "lblOpenLink", "Open an existing project");
  new THoverText(lblOpenLink, [this] {
    FDescription->setText(QStringLiteral("Reopen an existing project of the projects listed below"));
    if (lvProjects->count() > 0) rbExisting->setChecked(true);
  });
  rbCreateNew->setChecked(true);
  lvProjects = new QListWidget;
  lvProjects->setObjectName(QStringLiteral("lvProjects"));
  lvProjects->setMouseTracking(true);
  v->addWidget(lvProjects);
  connect(lvProjects, &QListWidget::itemEntered, this, [this](QListWidgetItem* it) {
    // Role UserRole holds the project's path and the next role its work mode, both set by
    // PrepareStartPage. The mode is clamped because it indexes kReopen.
    const int mode = std::clamp(it->data(Qt::UserRole + 1).toInt(), 0, 4);
    FDescription->setText(QString::fromLatin1(kReopen[mode]) + QStringLiteral("\n\n") + it->data(Qt::UserRole).toString());
  });
  connect(lvProjects, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { ChooseRecent(lvProjects->row(it)); });
  // The list's pop-up: "Delete" takes the entry off the recent projects (the file stays).
  lvProjects->setContextMenuPolicy(Qt::CustomContextMenu);
  pmRecentProjects = new QMenu(this);
  pmRecentProjects->setObjectName(QStringLiteral("pmRecentProjects"));
  QAction* remove = pmRecentProjects->addAction(QStringLiteral("Delete"));
  remove->setObjectName(QStringLiteral("miDeleteRecent"));
  connect(remove, &QAction::triggered, this, [this] { DeleteRecent(lvProjects->currentRow()); });
  connect(lvProjects, &QWidget::customContextMenuRequested, this, [this, remove](const QPoint& at) {
    // A right click on an empty spot leaves the current item as it is, so Delete is offered only
    // when that item is also selected.
    if (QListWidgetItem* it = lvProjects->itemAt(at)) lvProjects->setCurrentItem(it);
    remove->setEnabled(lvProjects->currentItem() != nullptr && lvProjects->currentItem()->isSelected());
    pmRecentProjects->popup(lvProjects->viewport()->mapToGlobal(at));
  });
  auto* boxes = new QHBoxLayout;
  cbUseWizard = new QCheckBox(QStringLiteral("Use project creation wizard"));
  cbShowAtStart = new QCheckBox(QStringLiteral("Show this when the program is started"));
  boxes->addWidget(cbUseWizard);
  boxes->addWidget(cbShowAtStart);
  boxes->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  boxes->addWidget(cancel);
  v->addLayout(boxes);
  // The user's own value decides the next start (the main window makes it at start): a click
  // writes it, and the settings follow.
  connect(cbShowAtStart, &QCheckBox::clicked, this, [this](bool on) {
    // clicked comes from the user alone: setChecked in PrepareStartPage does not set it off, so
    // filling the page writes nothing. The registry value is changed only where it already exists;
    // otherwise the settings alone carry the choice.
    Main.Settings.ShowWelcomeForm = on;
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(kUserKey, false)) {
      if (reg.ValueExists(kShowAtStart)) reg.WriteBool(kShowAtStart, on);
      reg.CloseKey();
    }
  });
  return page;
}

// Builds the header, the four step pages and the navigation row. The page numbers in FSteps are 0
// name, 1 settings, 2 files and 3 way to proceed; ShowStep, Next and the handler that prepares the
// file step depend on them.
QWidget* TProjectAndConvertWizardForm::MakeSteps() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("ProjectCreationWizard"));
  auto* v = new QVBoxLayout(page);
  FHeader = new QLabel;
  FHeaderText = new QLabel;
  auto* header = new QHBoxLayout;
  FPagePicture = new QLabel;
  FPagePicture->setObjectName(QStringLiteral("imgPage"));
  header->addWidget(FPagePicture);
  auto* titles = new QVBoxLayout;
  titles->addWidget(FHeader);
  titles->addWidget(FHeaderText);
  header->addLayout(titles, 1);
  auto* headerPicture = new QLabel;
  headerPicture->setObjectName(QStringLiteral("imgHeader"));
  headerPicture->setPixmap(WizardPicture(2000));
  header->addWidget(headerPicture);
  v->addLayout(header);
  FSteps = new QStackedWidget;
  v->addWidget(FSteps, 1);

  auto* name = new QWidget;
  auto* nf = new QFormLayout(name);
  edProjectName = new QLineEdit;
  nf->addRow(QStringLiteral("Project &name:"), edProjectName);
  FSteps->addWidget(name);

  auto* options = new QWidget;
  auto* of = new QFormLayout(options);
  edProject = new QLineEdit;
  // ChooseType cuts its default to the same 11 characters, so both limits have to change together.
  edProject->setMaxLength(11);
  edAlbumName = new QLineEdit;
  edAlbumName->setMaxLength(17);
  edPublisher = new QLineEdit;
  edPublisher->setMaxLength(128);
  cbVideoStandard = new QComboBox;
  cbVideoStandard->addItems({QStringLiteral("PAL"), QStringLiteral("NTSC")});
  const auto spin = [](int lo, int hi, int value) {
    auto* s = new QSpinBox;
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
  };
  seNumVols = spin(1, 99, 1);
  seSeqNum = spin(1, 99, 1);
  seTrackSize = spin(5, 650, 5);
  of->addRow(QStringLiteral("Project:"), edProject);
  of->addRow(QStringLiteral("Album name:"), edAlbumName);
  of->addRow(QStringLiteral("Publisher:"), edPublisher);
  of->addRow(QStringLiteral("Video standard:"), cbVideoStandard);
  of->addRow(QStringLiteral("Number of total discs for disc set:"), seNumVols);
  of->addRow(QStringLiteral("Position of disc in disc set:"), seSeqNum);
  of->addRow(QStringLiteral("VideoCD Data Track Fixed Size (MB) :"), seTrackSize);
  FSteps->addWidget(options);

  // File selection: the folder tree and the folder's video files beside it, the chosen files
  // below; files come by "Add ->", a double click, or a drop on the chosen list.
  auto* files = new QWidget;
  auto* fv = new QVBoxLayout(files);
  FFolderModel = new QFileSystemModel(this);
  FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  FFolderModel->setRootPath(QDir::rootPath());
  tvFolders = new QTreeView;
  tvFolders->setObjectName(QStringLiteral("ShellTreeView"));
  tvFolders->setModel(FFolderModel);
  tvFolders->setHeaderHidden(true);
  // Column 0 holds the folder name; the size, type and date columns are hidden to leave a plain
  // tree.
  for (int c = 1; c < FFolderModel->columnCount(); ++c) tvFolders->hideColumn(c);
  // The folders are read in the background: the chosen one is brought into view as its parents
  // arrive.
  connect(FFolderModel, &QFileSystemModel::directoryLoaded, tvFolders, [this] {
    const QModelIndex at = tvFolders->currentIndex();
    if (!at.isValid()) return;
    for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) tvFolders->expand(up);
    tvFolders->scrollTo(at);
  });
  FFileModel = new QFileSystemModel(this);
  FFileModel->setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
  FFileModel->setNameFilters(QStringList{QStringLiteral("*.avi"), QStringLiteral("*.mpeg"), QStringLiteral("*.mpg")} +
                             ConvertibleVideoPatterns());
  // Files that do not match the filters are hidden; by default the model would show them greyed
  // out.
  FFileModel->setNameFilterDisables(false);
  lvFiles = new QTreeView;
  lvFiles->setObjectName(QStringLiteral("lvFiles"));
  lvFiles->setModel(FFileModel);
  lvFiles->setRootIsDecorated(false);
  lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setDragEnabled(true);
  lvFiles->setDragDropMode(QAbstractItemView::DragOnly);
  btnAdd = new QPushButton(QStringLiteral("Add ->"));
  btnAdd->setEnabled(false);
  auto* top = new QHBoxLayout;
  top->addWidget(tvFolders, 1);
  top->addWidget(lvFiles, 2);
  top->addWidget(btnAdd);
  fv->addLayout(top, 1);
  auto* chosen = new orv::authoring::ui::TVideoDropView;
  lvVideoFilesProjectCreation = chosen;
  lvVideoFilesProjectCreation->setObjectName(QStringLiteral("lvVideoFilesProjectCreation"));
  lvVideoFilesProjectCreation->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type")});
  lvVideoFilesProjectCreation->setColumnWidth(0, 245);
  lvVideoFilesProjectCreation->setColumnWidth(1, 100);
  lvVideoFilesProjectCreation->setRootIsDecorated(false);
  lvVideoFilesProjectCreation->setSelectionMode(QAbstractItemView::ExtendedSelection);
  chosen->setAcceptDrops(true);
  // Every position accepts a drop, since DropChosen sorts out the files afterwards and appends
  // them whatever item they fell on.
  chosen->CanDrop = [](QTreeWidgetItem*) { return true; };
  chosen->Dropped = [this](const QStringList& paths, QTreeWidgetItem*) { DropChosen(paths); };
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lvVideoFilesProjectCreation, 1);
  auto* buttons = new QVBoxLayout;
  btnMoveUp = new QPushButton(QStringLiteral("Move up"));
  btnMoveUp->setObjectName(QStringLiteral("acMoveUpItem"));
  btnMoveDown = new QPushButton(QStringLiteral("Move down"));
  btnMoveDown->setObjectName(QStringLiteral("acMoveDownItem"));
  btnDelete = new QPushButton(QStringLiteral("&Delete"));
  btnPreview = new QPushButton(QStringLiteral("&Preview"));
  for (QPushButton* b : {btnMoveUp, btnMoveDown, btnDelete, btnPreview}) {
    buttons->addWidget(b);
    b->setEnabled(false);
  }
  buttons->addStretch();
  bottom->addLayout(buttons);
  fv->addLayout(bottom, 1);
  // Gives -1 without a current item; MoveChosen ignores such a row.
  const auto row = [this] {
    QTreeWidgetItem* it = lvVideoFilesProjectCreation->currentItem();
    return it ? lvVideoFilesProjectCreation->indexOfTopLevelItem(it) : -1;
  };
  connect(btnMoveUp, &QPushButton::clicked, this, [this, row] { MoveChosen(row(), -1); });
  connect(btnMoveDown, &QPushButton::clicked, this, [this, row] { MoveChosen(row(), 1); });
  // Going from the last row to the first keeps the rows still to be tested in step with FChosen.
  // With rows 1 and 3 selected, 3 is removed first and 1 still names the same file. The list
  // itself is untouched until RefreshChosen rebuilds it.
  connect(btnDelete, &QPushButton::clicked, this, [this] {
    // The selected rows, from the last to the first.
    for (int i = lvVideoFilesProjectCreation->topLevelItemCount() - 1; i >= 0; --i)
      if (lvVideoFilesProjectCreation->topLevelItem(i)->isSelected()) FChosen.removeAt(i);
    RefreshChosen(-1);
  });
  connect(btnPreview, &QPushButton::clicked, this, [this] { PreviewFile(); });
  connect(lvVideoFilesProjectCreation, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateChosenButtons(); });
  connect(lvVideoFilesProjectCreation, &QTreeWidget::itemDoubleClicked, this, [this] { PreviewFile(); });
  // The file list follows the folder tree. Add is switched off because nothing is selected in the
  // new folder yet.
  connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    lvFiles->setRootIndex(FFileModel->setRootPath(FFolderModel->filePath(current)));
    btnAdd->setEnabled(false);
  });
  connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QStringList paths = SelectedSourceFiles();
    btnAdd->setEnabled(!paths.isEmpty());
    // Selecting in the folder's list clears the selection below. PreviewFile prefers the chosen
    // list, so a row left selected there would be played instead of the file just picked.
    if (!paths.isEmpty()) lvVideoFilesProjectCreation->clearSelection();
    btnPreview->setEnabled(paths.size() == 1 || !lvVideoFilesProjectCreation->selectedItems().isEmpty());
  });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddChosenFiles(SelectedSourceFiles()); });
  // A folder is opened through the tree, whose currentChanged handler then moves this list, so
  // both views stay on the same folder.
  connect(lvFiles, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (FFileModel->isDir(index))
      tvFolders->setCurrentIndex(FFolderModel->index(FFileModel->filePath(index)));
    else
      AddChosenFile(FFileModel->filePath(index));
  });
  FSteps->addWidget(files);
  // The step opens at the settings' video folder (the home folder when it is gone).
  connect(FSteps, &QStackedWidget::currentChanged, this, [this](int step) {
    if (step != 2) return;
    const QString folder = QFileInfo(Main.Settings.VideoFolder).isDir() ? Main.Settings.VideoFolder : QDir::homePath();
    // The tree is moved only when it stands elsewhere. Making the folder current also points the
    // file list at it through the handler above, and directoryLoaded completes the scrolling for
    // parents that are still being read.
    if (FFolderModel->filePath(tvFolders->currentIndex()) != folder) {
      const QModelIndex at = FFolderModel->index(folder);
      for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) tvFolders->expand(up);
      tvFolders->setCurrentIndex(at);
      tvFolders->scrollTo(at);
    }
    UpdateChosenButtons();
  });

  auto* todo = new QWidget;
  auto* tv = new QVBoxLayout(todo);
  rbWrite = new QRadioButton(QStringLiteral("&Write"));
  rbPrepare = new QRadioButton(QStringLiteral("&Create project and prepare files"));
  rbProjectOnly = new QRadioButton(QStringLiteral("Create &project"));
  const std::pair<QRadioButton*, const char*> choices[] = {
      {rbWrite, "Write this project to disc."},
      {rbPrepare, "Create the project, check the video files and convert them if needed."},
      {rbProjectOnly, "Create the project and leave all video data files as they are."}};
  for (const auto& [rb, text] : choices) {
    tv->addWidget(rb);
    auto* d = new QLabel(QString::fromLatin1(text));
    d->setIndent(24);
    connect(rb, &QRadioButton::toggled, d, [d, rb] { d->setEnabled(rb->isEnabled()); });
    tv->addWidget(d);
  }
  tv->addStretch();
  FSteps->addWidget(todo);

  auto* nav = new QHBoxLayout;
  nav->addStretch();
  btnBack = new QPushButton(QStringLiteral("< &Back"));
  btnNext = new QPushButton(QStringLiteral("&Next >"));
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"));
  nav->addWidget(btnBack);
  nav->addWidget(btnNext);
  nav->addWidget(cancel);
  v->addLayout(nav);
  connect(btnBack, &QPushButton::clicked, this, &TProjectAndConvertWizardForm::Back);
  connect(btnNext, &QPushButton::clicked, this, &TProjectAndConvertWizardForm::Next);
  connect(cancel, &QPushButton::clicked, this, &TProjectAndConvertWizardForm::CancelSteps);
  return page;
}

// Fills the start page from the current settings; call it before the dialog is shown. Each
// project's path and work mode go into the item's data, so ChooseRecent and DeleteRecent work from
// the item and not from a position in the settings list, which may hold entries left out here.
void TProjectAndConvertWizardForm::PrepareStartPage() {
  FPages->setCurrentIndex(0);
  setWindowTitle(QStringLiteral("New Project Wizard"));
  lvProjects->clear();
  for (const TProjectPropObject& p : Actions.RecentProjects()) {
    auto* it = new QListWidgetItem(TypeIcon(p.WorkMode), p.ProjectName, lvProjects);
    it->setData(Qt::UserRole, p.FileName);
    it->setData(Qt::UserRole + 1, p.WorkMode);
  }
  cbUseWizard->setChecked(Main.Settings.UseProjectWizard);
  // The setting is the fallback: a value in the user's registry key replaces it when there is one.
  bool show = Main.Settings.ShowWelcomeForm;
  {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(kUserKey)) {
      if (reg.ValueExists(kShowAtStart)) show = reg.ReadBool(kShowAtStart);
      reg.CloseKey();
    }
  }
  cbShowAtStart->setChecked(show);
}

// Gives -1 on the start page alone. During a preview, page 2, it still gives the step behind it,
// so -1 tells that the steps have not been entered.
int TProjectAndConvertWizardForm::Step() const { return FPages->currentIndex() == 0 ? -1 : FSteps->currentIndex(); }

int TProjectAndConvertWizardForm::Page() const { return FPages->currentIndex(); }

void TProjectAndConvertWizardForm::ChooseType(int type) {
  if (type < 0 || type > 3) return;
  // A photo album has no steps here, so it is made at once like any type chosen with the wizard
  // switched off. The main window is enabled first because it was disabled while this dialog was
  // showing.
  if (type == 3 || !cbUseWizard->isChecked()) {
    Main.SetWindowEnabled(true);
    Actions.NewProject(static_cast<TWorkMode>(type));
    accept();
    return;
  }
  FType = type;
  // Choosing a type starts with no files, even when the steps were used before.
  FChosen.clear();
  lvVideoFilesProjectCreation->clear();
  const QString name = TProjectFileActions::DefaultName(static_cast<TWorkMode>(type));
  edProjectName->setText(name);
  // The project field takes 11 characters: "New VideoCD 1.0" becomes "New VideoCD", and "New
  // SuperVCD" becomes "New SuperVC".
  edProject->setText(name.left(11));
  edAlbumName->setText(orv::authoring::texts::kNewAlbum);
  edPublisher->clear();
  cbVideoStandard->setCurrentIndex(0);
  FPagePicture->setPixmap(TypeIcon(type).pixmap(48, 48));
  FPages->setCurrentIndex(1);
  ShowStep(0);
}

// A row outside the list gives no item and nothing happens. Otherwise the dialog closes whether or
// not OpenFile succeeded, since its result is not used.
void TProjectAndConvertWizardForm::ChooseRecent(int row) {
  if (lvProjects->count() > 0) rbExisting->setChecked(true);
  QListWidgetItem* it = lvProjects->item(row);
  if (!it) return;
  Main.SetWindowEnabled(true);
  Actions.OpenFile(it->data(Qt::UserRole).toString());
  accept();
}

void TProjectAndConvertWizardForm::DeleteRecent(int row) {
  QListWidgetItem* it = lvProjects->item(row);
  if (!it) return;
  // The path is copied before the item that holds it is deleted. takeItem hands the item over to
  // the caller, hence the delete.
  const QString file = it->data(Qt::UserRole).toString();
  delete lvProjects->takeItem(row);
  Actions.RemoveRecent(file);
}

// accept and reject both end in done, and closing the window from its title bar goes through
// reject, so this one place sees every way out.
void TProjectAndConvertWizardForm::done(int result) {
  // However the window closes, the wizard switch holds for the next New.
  Main.Settings.UseProjectWizard = cbUseWizard->isChecked();
  QDialog::done(result);
}

// step must lie within 0 to 3, as it indexes kSteps unchecked. On the last step the default is
// chosen anew at each visit: Write when there are files, otherwise the plain project, with the two
// other choices disabled.
void TProjectAndConvertWizardForm::ShowStep(int step) {
  FSteps->setCurrentIndex(step);
  FHeader->setText(QStringLiteral("<b>%1</b>").arg(QString::fromLatin1(kSteps[step].Title)));
  FHeaderText->setText(QString::fromLatin1(kSteps[step].Text));
  btnBack->setEnabled(step > 0);
  if (step == 3) {
    const bool any = !FChosen.isEmpty();
    rbWrite->setEnabled(any);
    rbPrepare->setEnabled(any);
    (any ? rbWrite : rbProjectOnly)->setChecked(true);
  }
}

// Leaving the settings step makes the project that the file step needs, and leaving the last one
// finishes. Going back and passing step 1 again makes that project anew, while the files already
// in FChosen stay.
void TProjectAndConvertWizardForm::Next() {
  const int step = Step();
  if (step < 0) return;
  if (step == 1) {
    // A project still shown behind the page (the one named at start) is closed unasked: the
    // window shows no project while the wizard's own is made.
    if (Main.Project) {
      // Resetting the project first keeps Close from asking: it puts the save question only when a
      // project is open.
      Main.Project.reset();
      Actions.Close();
    }
    // A new empty project of the kind: the media check of the files judges against it.
    Main.Project = std::make_unique<TVideoCD>();
    Main.Project->WorkMode = static_cast<std::uint8_t>(FType);
  }
  if (step == 3) {
    Finish();
    return;
  }
  ShowStep(step + 1);
}

void TProjectAndConvertWizardForm::Back() {
  if (Step() > 0) ShowStep(Step() - 1);
}

// The project made by Next is dropped before Close, which then sets the main window back to its
// start page without a question.
void TProjectAndConvertWizardForm::CancelSteps() {
  if (Step() >= 0 && Main.Project) {
    Main.Project.reset();
    Actions.Close();
  }
  reject();
}

// Appends one file and tells whether it was taken. An empty path, a full list or a file refused by
// CheckMediaFile changes nothing. The check uses the temporary project's mode, or the chosen type
// while there is no project. The same path may be added twice, as no search for duplicates is
// made.
bool TProjectAndConvertWizardForm::AddChosenFile(const QString& path) {
  if (path.isEmpty() || FChosen.size() >= kMaxChosen) return false;
  if (!CheckMediaFile(path, Main.Project ? Main.Project->WorkMode : FType)) return false;
  FChosen << path;
  RefreshChosen(-1);
  return true;
}

bool TProjectAndConvertWizardForm::AddChosenFiles(const QStringList& paths) {
  if (paths.size() == 1) return AddChosenFile(paths.first());
  // A batch that would pass the limit is refused whole: with 90 files chosen, 9 more fit (99), but
  // 10 more (100) add nothing.
  if (paths.size() + FChosen.size() >= kMaxChosen + 1) return false;
  bool all = true;
  // AddChosenFile stands before the && so that it runs for each file; the other way round, the
  // first refusal would keep the rest from being tried.
  for (const QString& p : paths) all = AddChosenFile(p) && all;
  return all;
}

// Rebuilds the list so that row i shows FChosen[i]; the move, delete and preview code rely on that
// match. Call it after each change of FChosen. select is the row to make current, and -1 leaves
// none. A file that has vanished stays listed with size 0.
void TProjectAndConvertWizardForm::RefreshChosen(int select) {
  lvVideoFilesProjectCreation->clear();
  for (const QString& p : FChosen) {
    const QFileInfo f(p);
    auto* it = new QTreeWidgetItem({f.fileName(), FormatByteSize(f.exists() ? f.size() : 0), f.suffix().toUpper()});
    it->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lvVideoFilesProjectCreation->addTopLevelItem(it);
  }
  if (select >= 0 && select < lvVideoFilesProjectCreation->topLevelItemCount())
    lvVideoFilesProjectCreation->setCurrentItem(lvVideoFilesProjectCreation->topLevelItem(select));
  UpdateChosenButtons();
}

// Swaps a file with its neighbour and keeps it selected, so that repeated clicks carry it on. Row
// 2 with delta -1 changes places with row 1, which becomes the selected row. A move past either
// end, or from row -1, does nothing.
void TProjectAndConvertWizardForm::MoveChosen(int row, int delta) {
  const int to = row + delta;
  if (row < 0 || to < 0 || row >= FChosen.size() || to >= FChosen.size()) return;
  FChosen.swapItemsAt(row, to);
  RefreshChosen(to);
}

void TProjectAndConvertWizardForm::DeleteChosen(int row) {
  if (row < 0 || row >= FChosen.size()) return;
  FChosen.removeAt(row);
  RefreshChosen(-1);
}

// Turns the collected input into the real project. The outcome starts as woProjectOnly, so
// returning early after a failed NewProject starts neither writing nor conversion.
void TProjectAndConvertWizardForm::Finish() {
  WizardOutcome = woProjectOnly;
  Main.SetWindowEnabled(true);
  const auto kind = static_cast<TWorkMode>(FType);
  // The window is showing: the open (empty) project is replaced without a question.
  if (!Actions.NewProject(kind) || !Main.Project) return;
  TVideoCD& p = *Main.Project;
  p.WorkMode = static_cast<std::uint8_t>(FType);
  // Shared by both branches below, which call it at different points. The video standard is stored
  // as the index in the combo box: 0 for PAL and 1 for NTSC.
  const auto writeFields = [&] {
    p.ProjectName = edProjectName->text();
    p.SetAlbumname(edAlbumName->text());
    p.PublisherText = edPublisher->text();
    p.VideoStandard = cbVideoStandard->currentIndex();
    p.NumOfVolsInAlbum = seNumVols->value();
    p.AlbumSetSeqNum = seSeqNum->value();
    p.VideoCDISOTrackFixedSize = seTrackSize->value();
    p.VideoCDVersion = static_cast<std::uint16_t>(FType);
  };
  if (rbProjectOnly->isChecked()) {
    writeFields();
    Main.ResetVideoViews(p.ProjectName);
    for (const QString& f : FChosen) AddVideoFile(Main, p, f);
  } else {
    for (const QString& f : FChosen) AddVideoFile(Main, p, f);
    // Here the mode and the fields are set after the files were added, so that the user's input
    // stands whatever adding them changed in the project.
    p.WorkMode = static_cast<std::uint8_t>(FType);
    writeFields();
    // The views are emptied and filled again from p.Videos, which leaves one entry for each video,
    // shown under the name just written.
    Main.ResetVideoViews(p.ProjectName);
    for (const auto& v : p.Videos) Main.AddVideoView(*v);
    // Marks the videos that are not processed yet; for the outcome woConvert, RunNewProjectWizard
    // then calls ConvertMarked.
    for (auto& v : p.Videos) v->ConversionMark = !v->VideoFileProcessed;
    WizardOutcome = rbWrite->isChecked() ? woWrite : woConvert;
  }
  Main.SetCaption(QStringLiteral("Reelmark - ") + p.ProjectName);
  FPages->setCurrentIndex(3);
  accept();
}

// Returns -2 when the open project could not be closed, for instance after a cancelled save, and
// the dialog is not shown then. Otherwise the result is the dialog's outcome. keepOpenProject
// skips the closing and leaves the open project in place behind the dialog.
int RunNewProjectWizard(TDialogMainForm& main, TProjectFileActions& actions, TVideoDiscActions& disc, QWidget* parent,
                        bool keepOpenProject) {
  if (!keepOpenProject && !actions.Close()) return -2;
  int outcome = woProjectOnly;
  {
    // The main window waits, disabled, while the window shows; the window is no child of it.
    orv::authoring::ui::TMainWindowDisabled disabled(main);
    TProjectAndConvertWizardForm form(main, actions);
    orv::authoring::ui::PlaceOverOwner(form, parent);
    form.PrepareStartPage();
    form.show();
    form.raise();
    QEventLoop loop;
    QObject::connect(&form, &QDialog::finished, &loop, &QEventLoop::quit);
    // finished may already have been sent while the dialog was being shown. Its quit would be lost
    // and the loop would never end, so the loop is entered only while the dialog is visible.
    if (form.isVisible()) loop.exec();
    // Copied out because the dialog ends with this block. Writing and conversion start after it,
    // when the wizard no longer counts as showing.
    outcome = form.WizardOutcome;
  }
  const auto cancelled = [&] {
    main.MessageBox(QStringLiteral("Conversion has been cancelled."), QStringLiteral("Reelmark"), mbOK | mbIconInformation);
  };
  if (outcome == woWrite) {
    disc.Write();
    if (disc.ConversionCancelled) cancelled();
  } else if (outcome == woConvert && main.Project) {
    // After a cancelled conversion Modified is left as it is; a completed one clears it.
    if (!main.ConvertMarked()) cancelled();
    else main.Modified = false;
  } else {
    main.Modified = false;
  }
  return outcome;
}
