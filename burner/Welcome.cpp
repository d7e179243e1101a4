/*
 * Offers the ways to begin a disc as radio buttons with link texts beside them, plus one list of
 * disc types and one of existing projects. Whichever control the user touches, RadioButtonClick or
 * one of the two selection handlers brings the radio buttons, the lists, the Next button and the
 * description into step. Next accepts the dialog, and the caller then reads the choice through
 * SelectedDiscType or SelectedProject. FUpdating is set while the code itself changes selections,
 * so that the lists' signals don't start the handlers again. All ways of closing pass through
 * done, which stores the check boxes.
 */
#include "burner/Welcome.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/appsettings/Settings.h"
#include "base/settings/AppSett.h"
#include "base/ui/MsgBoxes.h"
#include "platform/registry/RegistryQt.h"

namespace {

// ShowWelcomeAtStart, the constructor and done all use this key and value name, so what one
// closing stores is what the next start reads.
const QString kTipsKey = QStringLiteral("Software\\Orv\\Discwright\\Tips");
const QString kShowAtAppStart = QStringLiteral("ShowAtAppStart");

// The disc-type pictures (indexes 0 to 11): the style's icons stand in for the artwork.
QIcon DiscTypePicture(int index) {
  // The index is not checked here, so the Picture numbers in NewProjectItems must stay within 0 to
  // 11.
  static const QStyle::StandardPixmap pictures[] = {
      QStyle::SP_MediaVolume,      QStyle::SP_DriveCDIcon,   QStyle::SP_DriveDVDIcon,
      QStyle::SP_DialogSaveButton, QStyle::SP_MediaPlay,     QStyle::SP_FileIcon,
      QStyle::SP_ComputerIcon,     QStyle::SP_MediaSeekForward, QStyle::SP_MediaSeekBackward,
      QStyle::SP_DriveHDIcon,      QStyle::SP_FileDialogDetailedView, QStyle::SP_FileDialogListView,
  };
  return QApplication::style()->standardIcon(pictures[index]);
}

}  // namespace

// Built at the first call and kept until the program ends, so references to it stay valid. The two
// numbers of an entry are its disc type and its picture, which need not run in parallel: "RAW/ISO
// data" is type 6 with picture 9. Disc types must stay unique, because CDTypeSelectionChanged
// finds the description by type, and must not be 0, which SelectedDiscType returns for no choice.
const std::vector<TNewProjectItem>& NewProjectItems() {
  static const std::vector<TNewProjectItem> items = {
      {"Audio CD", "CD with up to 99 audio tracks from WAV, MP3-files and exisiting Audio CDs.", 1, 0},
      {"Data disc", "CD or DVD that stores files and folders from your hard disk.", 2, 1},
      {"Mixed Mode", "CD with up to 98 audio tracks and an additional data track.", 3, 2},
      {"Copy CD/DVD", "Start Twinmark to make an exact copy of an existing disc.", 4, 3},
      {"Video CD", "VideoCD that can be played on a VideoCD/DVD-Player.", 5, 4},
      {"RAW/ISO data", "CD/DVD created from an image with RAW disc data or an ISO image.", 6, 9},
      {"Apple HFS", "CD/DVD with an image created for use on an Apple Computer.", 7, 6},
      {"UDF Video DVD", "Video DVD compiled from video files.", 8, 7},
      {"UDF Audio DVD", "DVD with audio tracks in Audio DVD format.", 9, 8},
      {"Disc image", "A CD/DVD created from a disc image (CUE file).", 10, 5},
      {"Data disc (UDF)", "CD or DVD that stores files and folders UDF compatible from your hard disk.", 11, 1},
      {"UDF Video DVD image", "Video DVD from a DVD disc image.", 12, 10},
      {"UDF Audio DVD image", "DVD with audio tracks in Audio DVD format.", 13, 11},
  };
  return items;
}

// --- link -----------------------------------------------------------------------------------

TWelcomeLink::TWelcomeLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 160));
  setPalette(p);
}

// Besides underlining the text this emits hovered, which the window connects to RadioButtonClick:
// moving the mouse over a link already selects its option.
void TWelcomeLink::enterEvent(QEnterEvent* event) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  emit hovered();
  QLabel::enterEvent(event);
}

// Only the underline goes; the option selected by hovering stays selected.
void TWelcomeLink::leaveEvent(QEvent* event) {
  QFont f = font();
  f.setUnderline(false);
  setFont(f);
  QLabel::leaveEvent(event);
}

// Counts as a click only when the left button is released over the label, so the user can still
// back out by dragging the mouse off it.
void TWelcomeLink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

bool ShowWelcomeAtStart() {
  // Starts as false, so a missing key means that the window is not shown.
  bool show = false;
  try {
    TQtRegistry reg;
    if (reg.OpenKeyReadOnly(kTipsKey)) orv::settings::ReadBoolValue(reg, kShowAtAppStart, show);
  } catch (...) {
    show = false;  // an unreadable hive: the program starts without the window
  }
  return show;
}

// --- window ---------------------------------------------------------------------------------

TNewWelcomeForm::TNewWelcomeForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TNewWelcomeForm"));
  setWindowTitle(QStringLiteral("Virtual Discs"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // The height is provisional: the end of the constructor enlarges it if the disc types need more
  // room.
  setFixedSize(590, 396);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  auto name = [](QObject* o, const char* n) { o->setObjectName(QLatin1String(n)); };
  imgLogo = new QLabel(this);
  name(imgLogo, "imgLogo");
  // Falls back to the style's CD icon when the application has set no window icon.
  imgLogo->setPixmap(QApplication::windowIcon().isNull()
                         ? QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(64, 64)
                         : QApplication::windowIcon().pixmap(64, 64));
  lblTopic = new QLabel(QStringLiteral("Create or Copy a New Virtual Disc"), this);
  name(lblTopic, "lblTopic");
  QFont big = lblTopic->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  lblTopic->setFont(big);

  rbWizard = new QRadioButton(this);
  rbNew = new QRadioButton(this);
  rbExisting = new QRadioButton(this);
  rbCopy = new QRadioButton(this);
  name(rbWizard, "rbWizard");
  name(rbNew, "rbNew");
  name(rbExisting, "rbExisting");
  name(rbCopy, "rbCopy");
  wlDiscWizard = new TWelcomeLink(QStringLiteral("Start the disc creation wizard"), this);
  wlCreate = new TWelcomeLink(QStringLiteral("Create one of the following Disc types"), this);
  wlOpen = new TWelcomeLink(QStringLiteral("Open an existing Virtual Disc"), this);
  wlCopy = new TWelcomeLink(QStringLiteral("Copy an existing Disc (Start Copyloom)"), this);
  name(wlDiscWizard, "wlDiscWizard");
  name(wlCreate, "wlCreate");
  name(wlOpen, "wlOpen");
  name(wlCopy, "wlCopy");
  Image2 = new TWelcomeLink(QString(), this);
  name(Image2, "Image2");
  Image2->setPixmap(QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(32, 32));

  lvCDTypes = new QListWidget(this);
  name(lvCDTypes, "lvCDTypes");
  lvCDTypes->setViewMode(QListView::IconMode);
  lvCDTypes->setIconSize(QSize(32, 32));
  lvCDTypes->setMovement(QListView::Static);
  lvCDTypes->setResizeMode(QListView::Adjust);
  lvCDTypes->setGridSize(QSize(104, 60));
  lvCDTypes->setSpacing(0);
  lvCDTypes->setWordWrap(true);
  lvCDTypes->setMouseTracking(true);  // hot tracking
  lvCDTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvProjects = new QListWidget(this);
  name(lvProjects, "lvProjects");
  lvProjects->setViewMode(QListView::ListMode);
  lvProjects->setFlow(QListView::LeftToRight);
  lvProjects->setWrapping(true);
  lvProjects->setIconSize(QSize(16, 16));
  lvProjects->setEditTriggers(QAbstractItemView::NoEditTriggers);

  pnlTypeDesc = new QFrame(this);
  name(pnlTypeDesc, "pnlTypeDesc");
  QPalette grey = pnlTypeDesc->palette();
  grey.setColor(QPalette::Window, QColor(0xE6, 0xE6, 0xE6));
  pnlTypeDesc->setPalette(grey);
  // Without this the panel would not paint its grey, and the white of the dialog would show
  // through.
  pnlTypeDesc->setAutoFillBackground(true);
  Label1 = new QLabel(pnlTypeDesc);
  name(Label1, "Label1");
  Label1->setWordWrap(true);
  (new QHBoxLayout(pnlTypeDesc))->addWidget(Label1);

  cbAutoStart = new QCheckBox(QStringLiteral("Show this when the program is started"), this);
  cbShowAgent = new QCheckBox(QStringLiteral("Show agent after creation"), this);
  cbUseWizard = new QCheckBox(QStringLiteral("Use disc creation wizard"), this);
  name(cbAutoStart, "cbAutoStart");
  name(cbShowAgent, "cbShowAgent");
  name(cbUseWizard, "cbUseWizard");
  btnNext = new QPushButton(QStringLiteral("&Next >"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  name(btnNext, "btnNext");
  name(btnCancel, "btnCancel");
  btnNext->setDefault(true);
  btnNext->setEnabled(false);

  auto* grid = new QGridLayout(this);
  auto* head = new QHBoxLayout;
  head->addWidget(imgLogo);
  head->addWidget(lblTopic, 1);
  grid->addLayout(head, 0, 0, 1, 3);
  grid->addWidget(rbWizard, 1, 0);
  grid->addWidget(wlDiscWizard, 1, 1, 1, 2);
  grid->addWidget(rbNew, 2, 0);
  grid->addWidget(wlCreate, 2, 1, 1, 2);
  grid->addWidget(lvCDTypes, 3, 1, 1, 2);
  grid->addWidget(rbExisting, 4, 0);
  grid->addWidget(wlOpen, 4, 1, 1, 2);
  grid->addWidget(lvProjects, 5, 1, 1, 2);
  grid->addWidget(rbCopy, 6, 0);
  grid->addWidget(wlCopy, 6, 1);
  grid->addWidget(Image2, 6, 2);
  grid->addWidget(pnlTypeDesc, 7, 1, 1, 2);
  auto* checks = new QVBoxLayout;
  checks->addWidget(cbAutoStart);
  checks->addWidget(cbShowAgent);
  checks->addWidget(cbUseWizard);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(checks, 1);
  bottom->addWidget(btnNext, 0, Qt::AlignBottom);
  bottom->addWidget(btnCancel, 0, Qt::AlignBottom);
  grid->addLayout(bottom, 8, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);
  // Caps the project list, so that spare height goes to the disc types, whose row is the one with
  // a stretch factor.
  lvProjects->setMaximumHeight(52);

  // The copier is not started from here in this build.
  for (QWidget* w : {static_cast<QWidget*>(rbCopy), static_cast<QWidget*>(wlCopy), static_cast<QWidget*>(Image2)})
    w->hide();
  pnlTypeDesc->hide();

  connect(btnNext, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The clicked signal comes from the user's action and not from setChecked, so the handlers can
  // check a radio button without running this handling again.
  for (QRadioButton* rb : {rbWizard, rbNew, rbExisting, rbCopy})
    connect(rb, &QRadioButton::clicked, this, [this, rb] { RadioButtonClick(rb); });
  // Pairs each link with the radio button beside it. The radio buttons themselves carry no text,
  // so the links must lead to the same handling.
  const std::pair<TWelcomeLink*, QRadioButton*> links[] = {
      {wlDiscWizard, rbWizard}, {wlCreate, rbNew}, {wlOpen, rbExisting}, {wlCopy, rbCopy}};
  for (const auto& [link, rb] : links) {
    // LinkClicked isn't told which link was clicked. It relies on the hover before the click
    // having switched Next to that link's option.
    connect(link, &TWelcomeLink::clicked, this, &TNewWelcomeForm::LinkClicked);
    // Checking a radio button runs its handling, as a click does.
    connect(link, &TWelcomeLink::hovered, this, [this, rb = rb] { RadioButtonClick(rb); });
  }
  connect(lvCDTypes, &QListWidget::itemSelectionChanged, this, &TNewWelcomeForm::CDTypeSelectionChanged);
  connect(lvProjects, &QListWidget::itemSelectionChanged, this, &TNewWelcomeForm::ProjectSelectionChanged);
  for (QListWidget* list : {lvCDTypes, lvProjects}) {
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) { ListClicked(list, item); });
    // The item must still be selected and Next enabled, so a double click can't accept a choice
    // that Next itself would refuse.
    connect(list, &QListWidget::itemDoubleClicked, this, [this, list](QListWidgetItem* item) {
      if (item && item->isSelected() && btnNext->isEnabled()) btnNext->click();
    });
  }
  connect(Image2, &TWelcomeLink::clicked, this, [this] {
    rbCopy->setChecked(true);
    rbCopy->setFocus();
  });

  // Creation: the radio-button handling once, the settings, the disc types, the handling again.
  rbWizard->setChecked(true);
  RadioButtonClick(rbWizard);
  cbShowAgent->setChecked(WizardSettings().FShowAgent);
  cbUseWizard->setChecked(WizardSettings().FUseDiscWizard);
  // Unlike ShowWelcomeAtStart, the box starts out checked when the key is missing. Closing the
  // window then writes the box's state, so later starts find a stored value.
  bool showAtStart = true;
  try {
    TQtRegistry reg;
    if (reg.OpenKeyReadOnly(kTipsKey)) orv::settings::ReadBoolValue(reg, kShowAtAppStart, showAtStart);
  } catch (...) {
    // An unreadable hive keeps the box checked; closing says what cannot be stored.
  }
  cbAutoStart->setChecked(showAtStart);
  for (const TNewProjectItem& entry : NewProjectItems()) {
    // Passing the list to the constructor both appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(DiscTypePicture(entry.Picture), entry.Caption, lvCDTypes);
    // SelectedDiscType and CDTypeSelectionChanged read the type back from this role, so the order
    // and captions of the entries can change freely.
    item->setData(Qt::UserRole, entry.DiscType);
    item->setToolTip(entry.Description);
  }
  RadioButtonClick(rbWizard);

  // The list of disc types shows every entry whole: laid out at the window's width it takes the
  // rows of icons its entries fill, and the window grows by what the list lacks of them (the
  // other rows keep their heights).
  layout()->activate();
  // These sizes are only meaningful after the layout has been activated; before that the list
  // still has its default geometry.
  const QSize cell = lvCDTypes->gridSize();
  const QRect inside = lvCDTypes->contentsRect();
  // At least one per row, so that a list narrower than a cell doesn't lead to a division by zero
  // below.
  const int perRow = std::max(1, inside.width() / cell.width());
  // Rounds up to whole rows: with an inside width of 520 and cells 104 wide, 5 fit in a row, and
  // 13 entries need (13 + 4) / 5 = 3 rows.
  const int rows = (lvCDTypes->count() + perRow - 1) / perRow;
  // The list's height less its inside height is what the frame takes, and it is added to the rows.
  // Three rows of 60 in a list 100 high with 98 inside need 180 + 2 = 182, so the window grows by
  // 82.
  const int needed = rows * cell.height() + lvCDTypes->height() - inside.height();
  if (needed > lvCDTypes->height()) setFixedSize(width(), height() + needed - lvCDTypes->height());
  // Holds the list at that height, so that the layout can't give the gained room to other rows.
  lvCDTypes->setMinimumHeight(needed);
}

TNewWelcomeForm::~TNewWelcomeForm() = default;

// The list owns the new item. The data goes into the user role, where SelectedProject finds it.
void TNewWelcomeForm::AddProject(const QString& caption, const QIcon& icon, const QVariant& data) {
  auto* item = new QListWidgetItem(icon, caption, lvProjects);
  item->setData(Qt::UserRole, data);
}

// Choosing in one list clears the other, so at most one of SelectedDiscType and SelectedProject
// reports a choice. With neither, the radio buttons tell what was wanted.
int TNewWelcomeForm::SelectedDiscType() const {
  const auto selected = lvCDTypes->selectedItems();
  return selected.isEmpty() ? 0 : selected.first()->data(Qt::UserRole).toInt();
}

QVariant TNewWelcomeForm::SelectedProject() const {
  const auto selected = lvProjects->selectedItems();
  return selected.isEmpty() ? QVariant() : selected.first()->data(Qt::UserRole);
}

// An empty text hides the whole panel, so no empty grey box remains.
void TNewWelcomeForm::SetDescription(const QString& text) {
  Label1->setText(text);
  pnlTypeDesc->setVisible(!text.isEmpty());
}

// Brings the window into the state of one option. It runs for a click on a radio button, for
// hovering over a link and from the constructor, so it must be harmless to repeat. Each list that
// doesn't belong to the option loses its selection; the wizard and the copier therefore clear
// both.
void TNewWelcomeForm::RadioButtonClick(QRadioButton* button) {
  // A click has already checked the button, but hovering over a link has not. The other buttons go
  // off by themselves, as radio buttons of one parent exclude each other.
  button->setChecked(true);
  // Clearing a selection below emits itemSelectionChanged at once. Without the flag the selection
  // handlers would run in between and empty the description just set.
  FUpdating = true;
  if (button == rbNew) {
    lvCDTypes->setEnabled(true);
    btnNext->setText(QStringLiteral("&Create"));
    // A type selected earlier survives this call, so Next can be available straight away;
    // otherwise it waits for a selection.
    btnNext->setEnabled(!lvCDTypes->selectedItems().isEmpty());
    SetDescription(QStringLiteral("An empty project of the selected type will be created."));
  } else {
    lvCDTypes->clearSelection();
  }
  if (button == rbExisting) {
    lvProjects->setEnabled(true);
    btnNext->setText(QStringLiteral("&Open"));
    btnNext->setEnabled(!lvProjects->selectedItems().isEmpty());
    SetDescription(QStringLiteral("Select the project that you want to open from the list."));
  } else {
    lvProjects->clearSelection();
  }
  if (button == rbWizard || button == rbCopy) {
    if (button == rbCopy) {
      btnNext->setText(QStringLiteral("Copy CD/DVD"));
      SetDescription(QString());
    } else {
      btnNext->setText(QStringLiteral("&Start"));
      SetDescription(QStringLiteral("The disk creation will take you step by step through the creation of a new disc."));
    }
    // These two options need no choice from a list.
    btnNext->setEnabled(true);
  }
  FUpdating = false;
}

// Selecting a type makes "create" the current option, even if another radio button was checked. It
// sets the button text and Next itself, because checking rbNew from code doesn't run
// RadioButtonClick.
void TNewWelcomeForm::CDTypeSelectionChanged() {
  if (FUpdating) return;
  const auto selected = lvCDTypes->selectedItems();
  if (!selected.isEmpty()) {
    FUpdating = true;
    rbNew->setChecked(true);
    lvProjects->clearSelection();
    FUpdating = false;
    btnNext->setText(QStringLiteral("&Create"));
    btnNext->setEnabled(true);
    const int type = selected.first()->data(Qt::UserRole).toInt();
    // Replaces the general text of the option by the description of the selected type.
    for (const TNewProjectItem& entry : NewProjectItems())
      if (entry.DiscType == type) SetDescription(entry.Description);
  } else {
    // Next is disabled only while it stands for "create"; under another option it doesn't depend
    // on this list.
    if (rbNew->isChecked()) btnNext->setEnabled(false);
    SetDescription(QString());
  }
}

// The counterpart of CDTypeSelectionChanged for existing projects, with the same guard against the
// signal that clearing the other list emits.
void TNewWelcomeForm::ProjectSelectionChanged() {
  if (FUpdating) return;
  const auto selected = lvProjects->selectedItems();
  if (!selected.isEmpty()) {
    FUpdating = true;
    lvCDTypes->clearSelection();
    rbExisting->setChecked(true);
    FUpdating = false;
    btnNext->setText(QStringLiteral("&Open"));
    btnNext->setEnabled(true);
    SetDescription(QStringLiteral("Open the virtual disc named '%1'.").arg(selected.first()->text()));
  } else {
    if (rbExisting->isChecked()) btnNext->setEnabled(false);
    SetDescription(QString());
  }
}

// Works with the selection handlers: the press selects the item and sets up Next, then the click
// arrives here. The first click on an item only remembers it, and a second one on the same item
// presses Next.
void TNewWelcomeForm::ListClicked(QListWidget* list, QListWidgetItem* item) {
  // A click on the item that the previous click had already selected acts as Next.
  static const char* kArmed = "armedItem";
  // The remembered item is kept as a number in a property of the list, so each list has its own.
  // It is only compared and never dereferenced, so it may outlive the item. Before the first click
  // the property is missing and yields null.
  const auto armed = reinterpret_cast<QListWidgetItem*>(list->property(kArmed).value<quintptr>());
  if (item && item == armed && item->isSelected() && btnNext->isEnabled()) {
    btnNext->click();
    return;
  }
  // A click that leaves the item unselected, such as Ctrl+click on the selected one, forgets it,
  // and the next click starts afresh.
  list->setProperty(kArmed, QVariant::fromValue(reinterpret_cast<quintptr>(item && item->isSelected() ? item : nullptr)));
}

// Clicking the link for creating a disc with no type selected finds Next disabled and beeps, as
// there is nothing to create yet.
void TNewWelcomeForm::LinkClicked() {
  if (btnNext->isEnabled()) {
    btnNext->click();
  } else {
    ++FBeeps;
    QApplication::beep();
  }
}

// QDialog calls this for accept, reject, Escape and the close box alike, so even Cancel stores the
// boxes. A registry error is shown but doesn't stop the closing: the other two settings are still
// taken over and the base class still ends the dialog.
void TNewWelcomeForm::done(int result) {
  // Closing in any way keeps the three boxes.
  try {
    TQtRegistry reg;
    if (reg.OpenKey(kTipsKey, true)) reg.WriteBool(kShowAtAppStart, cbAutoStart->isChecked());
  } catch (...) {
    ShowCurrentException(windowTitle());  // the choice is not kept: say why
  }
  WizardSettings().FShowAgent = cbShowAgent->isChecked();
  WizardSettings().FUseDiscWizard = cbUseWizard->isChecked();
  QDialog::done(result);
}
