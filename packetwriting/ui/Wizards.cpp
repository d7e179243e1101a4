/*
 * Runs two step-by-step wizards, one that formats a disc and one that defragments it. TWizardForm
 * owns the frame, a stack of welcome, steps and finish pages with a second stack for the steps,
 * and its Next and Back ask callbacks where to go. Each wizard's logic object answers with a step
 * number, prepares the page in PageEntered and starts the disc operation from the progress page.
 * While that runs, the buttons and the close command are locked; when it ends, the logic unlocks
 * them and calls Next itself, which leads to the finish or the error page.
 */
#include "packetwriting/ui/Wizards.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "base/vclutil/VCLUtil.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/ui/FormatDlg.h"

namespace qm {

namespace {

// Returns its argument so that a label can be created, named and stored in one expression.
QLabel* Named(QLabel* l, const char* name) {
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

uint32_t U32At(const orv::driver::NotifyMessage& m, int offset) {
  // Offsets count from the start of the message; the payload begins at +8.
  uint32_t v = 0;
  // Offset 12, for instance, reads payload bytes 4 to 7. A field that does not fit wholly in the
  // payload reads as 0, and memcpy is used because the position need not be aligned for a
  // uint32_t.
  const int at = offset - 8;
  if (at >= 0 && at + 4 <= static_cast<int>(sizeof m.payload)) std::memcpy(&v, m.payload + at, 4);
  return v;
}

// The limit counts UTF-8 bytes, not characters, and the text may fill it without a closing zero.
// There is no range check as in U32At: the caller must pick an offset and a limit that lie within
// the payload.
QString TextAt(const orv::driver::NotifyMessage& m, int offset, int maxChars) {
  const int at = offset - 8;
  const char* p = reinterpret_cast<const char*>(m.payload + at);
  return QString::fromUtf8(p, static_cast<qsizetype>(strnlen(p, static_cast<size_t>(maxChars))));
}

// The first 24 characters are vendor (8) and product (16); the 4 characters of the revision are
// cut off.
QString DriveRowName(IQmDrive& d) { return d.Identity().left(24); }

// A wizard's drive list: a row per drive (name, medium; `dimmed` drives greyed), the drive
// chosen before kept, else the first row.
void FillDriveRows(QTreeWidget* list, const TDriveSource& drives, IQmDrive* previous,
                   const std::function<bool(IQmDrive&)>& dimmed = {}) {
  // Keeps the selection handler from running while the list is cleared and half filled. The
  // callers therefore call their SelectionChanged themselves afterwards.
  const QSignalBlocker block(list);
  list->clear();
  if (drives) {
    for (IQmDrive* d : drives()) {
      // Has to come before HasMedium and MediumName, which answer from the last medium record.
      d->RefreshMedium(true);
      auto* row = new QTreeWidgetItem(
          list, {DriveRowName(*d), d->HasMedium() ? d->MediumName() : QStringLiteral("(no Medium)")});
      // The row holds a bare pointer that it does not own, so the drives must outlive the rows or
      // the list must be filled again.
      row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(d)));
      // Dimming changes the colour only; the row can still be selected, so the selection handler
      // has to refuse the drive itself.
      if (dimmed && dimmed(*d))
        for (int c = 0; c < 2; ++c) row->setForeground(c, QApplication::palette().color(QPalette::Disabled, QPalette::Text));
      if (d == previous) list->setCurrentItem(row);
    }
  }
  // Reached without a current row when the earlier drive is gone or none was chosen.
  if (!list->currentItem() && list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
}

// The visible buttons of a page, spread evenly below its heading.
void ShowOffered(const std::vector<int>& offered, std::initializer_list<std::pair<QRadioButton*, QLabel*>> rows) {
  // A row's position is its choice code: offered codes 0 and 2 show the first and third rows and
  // hide the second. The caller must list the buttons in code order.
  int code = 0;
  for (const auto& [button, label] : rows) {
    bool on = false;
    for (int o : offered) on = on || o == code;
    button->setVisible(on);
    if (label) label->setVisible(on);
    ++code;
  }
}

// A code outside the list leaves the buttons as they were. The others need no unchecking, because
// radio buttons with the same parent exclude each other.
void CheckCode(int code, std::initializer_list<QRadioButton*> buttons) {
  int i = 0;
  for (QRadioButton* b : buttons) {
    if (i == code) b->setChecked(true);
    ++i;
  }
}

int CheckedCode(std::initializer_list<QRadioButton*> buttons, int fallback) {
  int i = 0;
  for (QRadioButton* b : buttons) {
    // A button can still be checked although its choice is no longer offered, so hidden and
    // disabled ones do not count. isVisibleTo looks at the button within its page, which keeps the
    // answer the same when the wizard itself is not on the screen.
    if (b->isChecked() && b->isVisibleTo(b->parentWidget()) && b->isEnabled()) return i;
    ++i;
  }
  return fallback;
}

// Hands the new button and label back through the references. The stretch after each row is what
// spreads the options evenly over the page.
QWidget* OptionRow(QWidget* page, QVBoxLayout* layout, QRadioButton*& button, QLabel*& label, const char* name,
                   const QString& text, const char* labelName, const QString& description) {
  button = new QRadioButton(text, page);
  button->setObjectName(QString::fromLatin1(name));
  label = Named(new QLabel(description, page), labelName);
  label->setIndent(22);
  layout->addWidget(button);
  layout->addWidget(label);
  layout->addStretch();
  return button;
}

}  // namespace

QString SizeText(uint64_t bytes) { return QString::fromStdString(orv::qm::SizeText(bytes)); }

QTreeWidget* TDriveListView::Create(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QStringLiteral("lvUFSDevices"));
  list->setHeaderLabels({QObject::tr("Device"), QObject::tr("Medium")});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  return list;
}

// --- the shared frame ---

TWizardForm::TWizardForm(QWidget* parent) : TClosableDialog(parent) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  nbAssistant = new QStackedWidget(this);
  nbAssistant->setObjectName(QStringLiteral("nbAssistant"));
  layout->addWidget(nbAssistant, 1);

  // Builds the welcome and finish pages alike, with a picture at the left and a title over an
  // empty body. The assistant's pages are addressed by index (kWelcome, kSteps, kFinish), so the
  // order in which they are added here must match those constants.
  auto banner = [this](const QString& name, QLabel*& title, QWidget*& body) {
    auto* page = new QWidget(nbAssistant);
    page->setObjectName(name);
    auto* row = new QHBoxLayout(page);
    auto* picture = new QFrame(page);
    picture->setObjectName(name + QStringLiteral("Picture"));
    picture->setFixedWidth(140);
    picture->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1f4e8c, stop:1 #6fa3d8);"));
    row->addWidget(picture);
    auto* column = new QVBoxLayout;
    title = new QLabel(page);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    title->setFont(f);
    title->setWordWrap(true);
    column->addWidget(title);
    body = new QWidget(page);
    column->addWidget(body, 1);
    row->addLayout(column, 1);
    nbAssistant->addWidget(page);
  };
  QWidget* welcomeBody = nullptr;
  banner(QStringLiteral("Welcome"), lblWelcomeTitle, welcomeBody);
  lblWelcomeTitle->setObjectName(QStringLiteral("lblWelcomeTitle"));
  auto* welcomeLayout = new QVBoxLayout(welcomeBody);
  lblWelcomeText = Named(new QLabel(welcomeBody), "lblWelcomeText");
  welcomeLayout->addWidget(lblWelcomeText);
  welcomeLayout->addStretch();

  // The steps share this one page and its header; PageEntered changes the header's texts while the
  // inner stack changes the content.
  auto* steps = new QWidget(nbAssistant);
  steps->setObjectName(QStringLiteral("Steps"));
  auto* stepsLayout = new QVBoxLayout(steps);
  auto* header = new QFrame(steps);
  header->setObjectName(QStringLiteral("Header"));
  header->setAutoFillBackground(true);
  header->setFrameShape(QFrame::StyledPanel);
  auto* headerLayout = new QVBoxLayout(header);
  lblHeaderTitle = new QLabel(header);
  lblHeaderTitle->setObjectName(QStringLiteral("lblHeaderTitle"));
  QFont bold = lblHeaderTitle->font();
  bold.setBold(true);
  lblHeaderTitle->setFont(bold);
  lblStepDescription = Named(new QLabel(header), "lblStepDescription");
  lblStepDescription->setIndent(12);
  headerLayout->addWidget(lblHeaderTitle);
  headerLayout->addWidget(lblStepDescription);
  stepsLayout->addWidget(header);
  nbSteps = new QStackedWidget(steps);
  nbSteps->setObjectName(QStringLiteral("nbSteps"));
  stepsLayout->addWidget(nbSteps, 1);
  nbAssistant->addWidget(steps);

  // The body is kept in FinishBody so that each wizard can put its own content there.
  banner(QStringLiteral("Finish"), lblFinishTitle, FinishBody);
  lblFinishTitle->setObjectName(QStringLiteral("lblFinishTitle"));

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnBack = new QPushButton(tr("< &Back"), this);
  btnBack->setObjectName(QStringLiteral("btnBack"));
  btnNext = new QPushButton(tr("&Next >"), this);
  btnNext->setObjectName(QStringLiteral("btnNext"));
  btnCancel = new QPushButton(tr("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnBack);
  buttons->addWidget(btnNext);
  buttons->addSpacing(12);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  btnNext->setDefault(true);
  connect(btnNext, &QPushButton::clicked, this, [this] { Next(); });
  connect(btnBack, &QPushButton::clicked, this, [this] { Back(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    // The button stays subject to the close flag even if it should be enabled while an operation
    // runs.
    if (CanClose()) close();
  });
}

// The order of the calls gives the step numbers, and the logic classes use these as literals in
// their switches. Inserting a step means renumbering NextPage, PrevPage and PageEntered.
QWidget* TWizardForm::AddStep(const QString& name) {
  auto* page = new QWidget(nbSteps);
  page->setObjectName(name);
  nbSteps->addWidget(page);
  return page;
}

QWidget* TWizardForm::AddDeviceStep(QTreeWidget*& list, QPushButton*& refresh, QWidget* rowStart) {
  QWidget* p = AddStep(QStringLiteral("Device"));
  auto* l = new QVBoxLayout(p);
  list = TDriveListView::Create(p);
  l->addWidget(list, 1);
  auto* row = new QHBoxLayout;
  l->addLayout(row);   // first, so that `rowStart` joins the page as it is added
  if (rowStart) row->addWidget(rowStart, 1);
  else row->addStretch();
  refresh = new QPushButton(tr("Refresh"), p);
  refresh->setObjectName(QStringLiteral("btnRefresh"));
  row->addWidget(refresh);
  return p;
}

int TWizardForm::StepPage() const { return nbSteps->currentIndex(); }
bool TWizardForm::OnSteps() const { return nbAssistant->currentIndex() == kSteps; }
bool TWizardForm::OnFinish() const { return nbAssistant->currentIndex() == kFinish; }

// Does nothing when the wizard is already visible, so a second request cannot throw a running
// operation back to the start. The welcome page must be set before show(), because showEvent
// resets the wizard only when it finds that page.
void TWizardForm::ShowFromStart() {
  if (isVisible()) return;
  nbAssistant->setCurrentIndex(kWelcome);
  show();
  orv::BringWindowToFront(this);
}

// With Next disabled here, a further call of Next() does nothing until Back leaves this page.
void TWizardForm::EnterFinish() {
  nbAssistant->setCurrentIndex(kFinish);
  btnCancel->setText(tr("Close"));
  btnNext->setEnabled(false);
}

void TWizardForm::Next() {
  // Holds for calls from code too: the logic classes must enable the button before they call
  // Next() at the end of an operation.
  if (!btnNext->isEnabled()) return;
  if (nbAssistant->currentIndex() == kWelcome) {
    nbAssistant->setCurrentIndex(kSteps);
    nbSteps->setCurrentIndex(0);
    PageLeft = -1;
    btnBack->setEnabled(true);
    // Called after Back has been enabled and the page is current, so that the page's own setup has
    // the last word on the buttons.
    if (OnPageEntered) OnPageEntered(0);
    return;
  }
  if (!OnSteps()) return;
  const int page = StepPage();
  const int last = nbSteps->count() - 1;
  // A target of -1 means that the callback has no wish, and the next page follows. A target past
  // the last step means the finish page: with eight steps the last is 7, so nbSteps->count(), 8,
  // leads there.
  int target = -1;
  if (OnNextPage) OnNextPage(page, target);
  if (target == -1) target = page + 1;
  if (target < 0 || target > last) {
    EnterFinish();
    return;
  }
  if (DefragRules && !OnSteps()) return;
  // Remembers one page only, the one just left, for Back to return to when steps were skipped.
  PageLeft = page;
  nbSteps->setCurrentIndex(target);
  if (OnPageEntered) OnPageEntered(target);
}

void TWizardForm::Back() {
  if (!btnBack->isEnabled()) return;
  // From the finish page the way leads to the device step, ready for another disc. Next is enabled
  // before the page is entered, since filling the drive list may disable it again.
  if (OnFinish()) {
    nbAssistant->setCurrentIndex(kSteps);
    nbSteps->setCurrentIndex(0);
    btnCancel->setText(tr("Cancel"));
    btnNext->setEnabled(true);
    PageLeft = -1;
    if (OnPageEntered) OnPageEntered(0);
    return;
  }
  if (!OnSteps()) return;
  const int page = StepPage();
  if (page == 0) {
    nbAssistant->setCurrentIndex(kWelcome);
    btnBack->setEnabled(false);
    btnNext->setEnabled(true);
    if (!DefragRules) btnCancel->setText(tr("Cancel"));
    return;
  }
  int target = -1;
  if (OnPrevPage) OnPrevPage(page, target);
  if (target == -1) {
    // The remembered page is used once and then forgotten, so a second Back goes to the page
    // before by number. Format step 5, for example, was entered from 4 and returns to 4.
    target = PageLeft >= 0 ? PageLeft : page - 1;
    PageLeft = -1;
  }
  if (target < 0) target = 0;
  nbSteps->setCurrentIndex(target);
  // The callback runs in this direction as well, so a page's setup has to bear being repeated.
  if (OnPageEntered) OnPageEntered(target);
}

// --- format wizard ---

TFormatWizardForm::TFormatWizardForm(TDriveSource drives, QWidget* parent)
    : TWizardForm(parent), Logic(*this), FDrives(std::move(drives)) {
  setObjectName(QStringLiteral("TFormatWizardForm"));
  setWindowTitle(tr("%1 - Format").arg(ProductName()));
  lblWelcomeTitle->setText(tr("Welcome to the %1 Format Wizard").arg(ProductName()));
  lblWelcomeText->setText(tr("This wizard prepares a disc for %1: it formats the disc so that you can write "
                             "files on it like on any other drive.\n\nPress 'Next' to continue.")
                              .arg(ProductName()));
  lblFinishTitle->setText(tr("The disc has been formatted"));

  // 0 Device
  {
    // The steps are added in the order of their numbers, from 0 for the device to 7 for the error
    // page; TQMFormatWizard relies on these numbers.
    AddDeviceStep(lvUFSDevices, btnRefresh);
    connect(btnRefresh, &QPushButton::clicked, this, [this] { FillDriveList(); });
    connect(lvUFSDevices, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  }
  // 1 Disctype
  {
    QWidget* p = AddStep(QStringLiteral("Disctype"));
    auto* l = new QVBoxLayout(p);
    OptionRow(p, l, rbDataInc, lblDataInc, "rbDataInc", tr("Incremental disc"), "lblDataInc",
              tr("Files are written one after the other; deleted files keep their space until the disc is erased."));
    OptionRow(p, l, rbDataOvr, lblDataOvr, "rbDataOvr", tr("Random access disc"), "lblDataOvr",
              tr("The disc is used like a floppy disk: files can be written, changed and deleted at will."));
    OptionRow(p, l, rbDataMRW, lblDataMRW, "rbDataMRW", tr("Random access disc with defect management (MRW)"),
              "lblDataMRW", tr("Like a random access disc; the drive replaces defective sectors by itself."));
  }
  // 2 Formattype
  {
    QWidget* p = AddStep(QStringLiteral("Formattype"));
    auto* l = new QVBoxLayout(p);
    OptionRow(p, l, rbAppend, lblAppend, "rbAppend", tr("Append data"), "lblAppend",
              tr("The data already on the disc is kept; new files are added after it."));
    OptionRow(p, l, rbQuickFormat, lblQuickFormat, "rbQuickFormat", tr("Quick format"), "lblQuickFormat",
              tr("Only the file system is written; this takes a few minutes."));
    OptionRow(p, l, rbFullFormat, lblFullFormat, "rbFullFormat", tr("Full format"), "lblFullFormat",
              tr("The whole disc is erased and formatted; this can take more than an hour."));
  }
  // 3 UDFVersion
  {
    QWidget* p = AddStep(QStringLiteral("UDFVersion"));
    auto* l = new QVBoxLayout(p);
    OptionRow(p, l, rbVersion102, lblVersion102, "rbVersion102", tr("UDF 1.02"), "lblVersion102",
              tr("Use this format for the best possible compatibility with computer systems."));
    OptionRow(p, l, rbVersion150, lblVersion150, "rbVersion150", tr("UDF 1.50"), "lblVersion150",
              tr("Use this format if you want to use the disc on systems that only support UDF 1.50."));
    OptionRow(p, l, rbVersion200, lblVersion200, "rbVersion200", tr("UDF 2.00"), "lblVersion200",
              tr("Use this format for the best possible compatibility with consumer devices like camcorders and "
                 "videorecorders."));
    OptionRow(p, l, rbVersion201, lblVersion201, "rbVersion201", tr("UDF 2.01"), "lblVersion201",
              tr("Use this format for the best possible compatibility with consumer devices like camcorders and "
                 "videorecorders that require UDF 2.01."));
  }
  // 4 Label
  {
    QWidget* p = AddStep(QStringLiteral("Label"));
    auto* l = new QVBoxLayout(p);
    auto* form = new QFormLayout;
    edLabel = new QLineEdit(p);
    edLabel->setObjectName(QStringLiteral("edLabel"));
    SetupVolumeLabelField(edLabel);
    form->addRow(tr("Name of the disc:"), edLabel);
    l->addLayout(form);
    cbLabel = new QCheckBox(tr("Check this if you do not want a name for the disc"), p);
    cbLabel->setObjectName(QStringLiteral("cbLabel"));
    cbVivuRuri = new QCheckBox(tr("Scan disc surface for errors"), p);
    cbVivuRuri->setObjectName(QStringLiteral("cbVivuRuri"));
    l->addWidget(cbLabel);
    l->addSpacing(12);
    l->addWidget(cbVivuRuri);
    l->addStretch();
    connect(cbLabel, &QCheckBox::toggled, this, [this] { LabelBoxChanged(); });
  }
  // 5 Ready
  {
    QWidget* p = AddStep(QStringLiteral("Ready"));
    auto* l = new QVBoxLayout(p);
    l->addWidget(new QLabel(tr("Press 'Next' to start formatting the disc."), p));
    cbStatus = new QCheckBox(tr("Show a status report after format"), p);
    cbStatus->setObjectName(QStringLiteral("cbStatus"));
    cbStatus->setChecked(true);
    // Gets its text when step 4 is entered, one step before it is shown.
    lblWarning = Named(new QLabel(p), "lblWarning");
    l->addWidget(cbStatus);
    l->addSpacing(12);
    l->addWidget(lblWarning);
    l->addStretch();
  }
  // 6 Progress
  {
    QWidget* p = AddStep(QStringLiteral("Progress"));
    auto* l = new QVBoxLayout(p);
    pbFormat = new QProgressBar(p);
    pbFormat->setObjectName(QStringLiteral("pbFormat"));
    pbFormat->setRange(0, 100);
    l->addStretch();
    l->addWidget(pbFormat);
    auto* row = new QHBoxLayout;
    lblTimeCaption = Named(new QLabel(tr("Time remaining:"), p), "lblTimeCaption");
    lblTimeRemaining = Named(new QLabel(p), "lblTimeRemaining");
    // Shown by StatusChanged as soon as a report gives more than ten seconds.
    lblTimeCaption->hide();
    lblTimeRemaining->hide();
    row->addWidget(lblTimeCaption);
    row->addWidget(lblTimeRemaining);
    row->addStretch();
    l->addLayout(row);
    l->addStretch();
  }
  // 7 Error
  {
    QWidget* p = AddStep(QStringLiteral("Error"));
    auto* l = new QVBoxLayout(p);
    lblError = Named(new QLabel(p), "lblError");
    l->addWidget(lblError);
    l->addStretch();
  }
  // The finish page's figures.
  {
    // These labels are filled in TQMFormatWizard::Finish, after a successful format and only if
    // the status report is wanted.
    auto* form = new QFormLayout(FinishBody);
    auto add = [&](QLabel*& label, const char* name, const QString& caption) {
      label = Named(new QLabel(FinishBody), name);
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      form->addRow(caption, label);
    };
    add(lblTotalDiscSpace, "lblTotalDiscSpace", tr("Total disc space (bytes):"));
    add(lblIsoReserved, "lblIsoReserved", tr("Bytes reserved for ISO conversion:"));
    add(lblBytesAvail, "lblBytesAvail", tr("Bytes available on disc:"));
    add(lblSectorCount, "lblSectorCount", tr("Total allocation units on disc:"));
  }

  OnPageEntered = [this](int page) { Logic.PageEntered(page); };
  OnNextPage = [this](int page, int& target) { Logic.NextPage(page, target); };
  OnPrevPage = [this](int page, int& target) { Logic.PrevPage(page, target); };
  nbAssistant->setCurrentIndex(kWelcome);
  // Resets the bar, the buttons and the label field, so it must come after the widgets have been
  // created.
  Showing();
}

// The job's status callback uses Logic and the widgets, so the job is released first, while the
// form is still whole.
TFormatWizardForm::~TFormatWizardForm() { Logic.Job.reset(); }

void TFormatWizardForm::showEvent(QShowEvent* event) {
  TWizardForm::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimized window, and must
  // not reset anything. A wizard shown again in the middle of its steps keeps its state too.
  if (!event->spontaneous() && nbAssistant->currentIndex() == kWelcome) Showing();
}

void TFormatWizardForm::Showing() {
  // With no earlier drive the next filling of the list falls back to the first row.
  SelectedDrive = nullptr;
  Logic.Drive = nullptr;
  pbFormat->setValue(0);
  btnBack->setEnabled(false);
  btnNext->setEnabled(true);
  btnCancel->setText(tr("Cancel"));
  edLabel->clear();
}

void TFormatWizardForm::FillDriveList() {
  FillDriveRows(lvUFSDevices, FDrives, SelectedDrive);
  btnNext->setEnabled(lvUFSDevices->topLevelItemCount() > 0);
  // Needed because the list's signals were blocked while it was filled. It also settles the Next
  // button: a row alone is not enough, the drive must be one that can be formatted.
  SelectionChanged();
}

void TFormatWizardForm::SelectionChanged() {
  QTreeWidgetItem* row = lvUFSDevices->currentItem();
  // Logic.Drive follows this pointer, so the form and the logic must be changed together. An empty
  // list gives null in both and disables Next.
  SelectedDrive = row ? static_cast<IQmDrive*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
  Logic.Drive = SelectedDrive;
  btnNext->setEnabled(SelectedDrive && SelectedDrive->CanFormat());
}

void TFormatWizardForm::LabelBoxChanged() {
  const bool noName = cbLabel->isChecked();
  // The text is dropped for good: unticking the box enables an empty field, which step 4 fills
  // from the drive when it is entered again.
  if (noName) edLabel->clear();
  ::EnableControls(edLabel, !noName);
}

// Shows what the drive offers, takes over its default and returns the number of choices. The
// caller skips the page when there are fewer than two, so DiscType must be set here and not only
// when the page is left.
int TQMFormatWizard::DiscTypeChoices() {
  if (!Drive) return 0;
  int def = DiscType;
  const std::vector<int> offered = Drive->DiscTypes(def);
  ShowOffered(offered, {{F.rbDataInc, F.lblDataInc}, {F.rbDataOvr, F.lblDataOvr}, {F.rbDataMRW, F.lblDataMRW}});
  DiscType = def;
  CheckCode(DiscType, {F.rbDataInc, F.rbDataOvr, F.rbDataMRW});
  return static_cast<int>(offered.size());
}

int TQMFormatWizard::FormatTypeChoices() {
  if (!Drive) return 0;
  const std::vector<int> offered = Drive->FormatTypes(DiscType);
  ShowOffered(offered, {{F.rbAppend, F.lblAppend}, {F.rbQuickFormat, F.lblQuickFormat}, {F.rbFullFormat, F.lblFullFormat}});
  // The lowest code offered becomes the choice: of 1 and 2 that is 1, the quick format. With
  // nothing offered FormatType keeps its value. DiscType has to be settled before, as the offer
  // depends on it.
  int lowest = -1;
  for (int o : offered)
    if (lowest < 0 || o < lowest) lowest = o;
  if (lowest >= 0) FormatType = lowest;
  CheckCode(FormatType, {F.rbAppend, F.rbQuickFormat, F.rbFullFormat});
  return static_cast<int>(offered.size());
}

int TQMFormatWizard::FileSystemChoices() {
  if (!Drive) return 0;
  int def = 1;
  const std::vector<int> offered = Drive->FileSystems(DiscType, FormatType, def);
  int code = 0;
  // Versions not offered are greyed here, not hidden as on the two earlier pages; CheckedCode
  // passes over both kinds.
  for (QRadioButton* b : {F.rbVersion102, F.rbVersion150, F.rbVersion200, F.rbVersion201}) {
    bool on = false;
    for (int o : offered) on = on || o == code;
    b->setEnabled(on);
    ++code;
  }
  // Kept for leaving step 3, where it stands in if no usable button is checked. The revision is
  // set at once because step 3 may be skipped.
  DefaultFileSystem = def;
  UdfRevision = UdfRevisionOfChoice(def);
  CheckCode(def, {F.rbVersion102, F.rbVersion150, F.rbVersion200, F.rbVersion201});
  return static_cast<int>(offered.size());
}

void TQMFormatWizard::NextPage(int page, int& target) {
  // Each helper works out the next set of choices and stops at the first page with something to
  // choose. One disc type, one format type and three file systems lead from step 0 straight to
  // step 3. The order is fixed, since each offer depends on the choices before it.
  auto afterFormatType = [&] { return FileSystemChoices() >= 2 ? 3 : 4; };
  auto afterDiscType = [&] { return FormatTypeChoices() >= 2 ? 2 : afterFormatType(); };
  switch (page) {
    case 0:
      target = DiscTypeChoices() >= 2 ? 1 : afterDiscType();
      break;
    case 1:
      // The user's pick must be stored before afterDiscType asks for the format types that belong
      // to it.
      DiscType = CheckedCode({F.rbDataInc, F.rbDataOvr, F.rbDataMRW}, DiscType);
      target = afterDiscType();
      break;
    case 2:
      FormatType = CheckedCode({F.rbAppend, F.rbQuickFormat, F.rbFullFormat}, FormatType);
      target = afterFormatType();
      break;
    case 3:
      UdfRevision = UdfRevisionOfChoice(
          CheckedCode({F.rbVersion102, F.rbVersion150, F.rbVersion200, F.rbVersion201}, DefaultFileSystem));
      target = 4;
      break;
    case 4:
      target = 5;
      break;
    case 5: {
      // The last check before step 6 starts the format. The disc may have been removed since the
      // device page, so its presence and its write protection are asked for here.
      QString error;
      if (!Drive || !Drive->RefreshMedium(false) || !Drive->HasMedium())
        error = QObject::tr("No disc inserted.");
      else if (Drive->IsWriteProtected())
        error = QObject::tr("The inserted medium is write-protected.");
      if (!error.isEmpty()) {
        F.lblError->setText(error);
        F.btnBack->setEnabled(true);
        target = 7;
      } else {
        target = 6;
      }
      break;
    }
    case 6:
      // Comes from Finish by way of Next(), since the user's button is disabled while the format
      // runs. LastError must be set by then, as it alone decides between the error page and the
      // finish page.
      if (LastError != 0) {
        target = 7;
      } else {
        target = F.nbSteps->count();   // "Finish"
        F.btnNext->setEnabled(true);
      }
      break;
    default:
      break;
  }
}

// Walks the same chain backwards and skips the same pages. The choices are worked out afresh on
// the way, so a format type picked earlier gives way to the lowest one offered. Steps 5 and 6
// leave the decision to the page remembered by the frame.
void TQMFormatWizard::PrevPage(int page, int& target) {
  auto fromTwo = [&] { return DiscTypeChoices() >= 2 ? 1 : 0; };
  auto fromThree = [&] { return FormatTypeChoices() >= 2 ? 2 : fromTwo(); };
  switch (page) {
    case 4: target = FileSystemChoices() >= 2 ? 3 : fromThree(); break;
    case 3: target = fromThree(); break;
    case 2: target = fromTwo(); break;
    case 1:
    case 7: target = 0; break;
    default: target = -1; break;
  }
}

void TQMFormatWizard::PageEntered(int page) {
  static const char* const kTitles[] = {"Device selection", "Disc type", "Format type", "Select UDF Version",
                                        "Format Options", "Start Format", "Formatting medium", "Format error"};
  static const char* const kDescriptions[] = {"Select the medium you want to format.", "",
                                              "Select the format type to be used for formatting.",
                                              "Select the type of UDF you want to use",
                                              "Select the options for formatting the disc.",
                                              "The program is now ready to format the disc.",
                                              "The inserted medium is being formatted.", ""};
  // Guards the two tables, which have exactly one entry for each of the eight steps.
  if (page < 0 || page > 7) return;
  F.lblHeaderTitle->setText(QObject::tr(kTitles[page]));
  F.lblStepDescription->setText(QObject::tr(kDescriptions[page]));
  switch (page) {
    case 0:
      F.FillDriveList();
      break;
    case 4:
      if (Drive) {
        F.cbVivuRuri->setEnabled(Drive->CheckAvailable(DiscType, FormatType));
        // StartFormat reads the tick even from a disabled box, so it has to be removed when the
        // scan is not available.
        if (!F.cbVivuRuri->isEnabled()) F.cbVivuRuri->setChecked(false);
        if (!F.cbLabel->isChecked()) F.edLabel->setText(Drive->VolumeLabel().left(11));
        // The estimate is in milliseconds and the division drops the rest: 150000 gives 2 minutes.
        F.lblWarning->setText(QObject::tr("The format process will take approximately %1 minutes to complete.")
                                  .arg(Drive->EstimateFormat(DiscType, FormatType, F.cbVivuRuri->isChecked()) / 60000));
        // Fills the plan that StartFormat puts into the order. This is the right place because
        // each way to the start leads through step 4, with the disc and format types settled by
        // then.
        Drive->FormatPlan(DiscType, FormatType, Erase, Physical, Kind);
      }
      break;
    case 6:
      F.pbFormat->setValue(0);
      ::EnableControlList({F.btnNext, F.btnBack, F.btnCancel}, false);
      // The lock must come before StartFormat, which may fail at once and unlock again; the other
      // way round the wizard would stay locked.
      F.SetCanClose(false);
      StartFormat();
      break;
    case 7:
      F.btnCancel->setText(QObject::tr("Close"));
      F.btnNext->setEnabled(false);
      break;
    default:
      break;
  }
}

void TQMFormatWizard::StartFormat() {
  // Releases the job of an earlier run before a new one is started.
  Job.reset();
  if (!Drive) {
    // A missing drive takes the same way as a failure reported by a running format.
    StatusChanged(kFormatNoMedium, 0, 0);
    return;
  }
  TFormatOrder order;
  order.Erase = Erase;
  order.Physical = Physical;
  order.Kind = Kind;
  order.UdfRevision = UdfRevision;
  order.Check = F.cbVivuRuri->isChecked();
  order.Label = F.cbLabel->isChecked() ? QString() : F.edLabel->text();
  QString error;
  Job = Drive->StartFormat(order, [this](int code, int percent, int seconds) { StatusChanged(code, percent, seconds); },
                           &error);
  // Without a job no closing report is to be expected, so the work of StatusChanged is done here:
  // the text, the error code and the unlocking.
  if (!Job) {
    F.lblError->setText(error.isEmpty() ? QObject::tr("An error occured while formatting the medium.") : error);
    LastError = kFormatPhysicalFailed;
    F.SetCanClose(true);
    // Posted, because this runs inside the Next() that entered step 6, and Finish calls Next()
    // again.
    QTimer::singleShot(0, &F, [this] { Finish(); });
  }
}

void TQMFormatWizard::StatusChanged(int code, int percent, int seconds) {
  F.pbFormat->setValue(percent);
  // Whole minutes are shown, so 150 seconds read as 2. From ten seconds down the time is hidden,
  // as it is when a report carries no time.
  if (seconds > 10) {
    F.lblTimeRemaining->setText(QObject::tr("%1 Minutes").arg(seconds / 60));
    F.lblTimeRemaining->show();
    F.lblTimeCaption->show();
  } else {
    F.lblTimeRemaining->clear();
    F.lblTimeRemaining->hide();
    F.lblTimeCaption->hide();
  }
  const bool failed = IsFormatFailure(code);
  // Progress reports end here. What follows is for the closing report, either a failure code or
  // kFormatDone.
  if (!failed && code != kFormatDone) return;
  // Success is stored as 0, the value that Finish and NextPage test for.
  LastError = failed ? code : 0;
  if (failed && F.lblError->text().isEmpty())
    F.lblError->setText(FormatFailureText(code, Drive ? Drive->Letter() : QString()));
  F.SetCanClose(true);
  // Finished outside the report: the format thread waits for this call to return.
  QTimer::singleShot(0, &F, [this] { Finish(); });
}

void TQMFormatWizard::Finish() {
  orv::BringWindowToFront(&F);
  if (F.cbStatus->isChecked() && Drive && LastError == 0) {
    // The capacity comes from the medium record, which must be read again now that the disc has
    // been formatted.
    Drive->RefreshMedium(true);
    // Widened before the multiplication: 2295104 sectors make 4700372992 bytes, more than 32 bits
    // can hold.
    const qint64 total = static_cast<qint64>(Drive->Capacity()) * 2048;
    qint64 free = Drive->FreeBytes();
    // Free space is -1 when unknown; taken as 0, it keeps the two figures adding up to the total.
    if (free < 0) free = 0;
    F.lblTotalDiscSpace->setText(GroupedNumber(total));
    F.lblIsoReserved->setText(GroupedNumber(total - free));
    F.lblBytesAvail->setText(GroupedNumber(free));
    F.lblSectorCount->setText(GroupedNumber(Drive->Capacity()));
  }
  F.pbFormat->setValue(F.pbFormat->maximum());
  ::EnableControlList({F.btnNext, F.btnBack, F.btnCancel}, true);
  // The buttons had to be enabled first, or Next() would return at once. From step 6 it goes on to
  // the finish page or the error page, depending on LastError.
  F.Next();
  // The job's thread has ended or is ending; it is freed when the wizard next starts one or goes.
}

// --- defragment wizard ---

TDefragWizardForm::TDefragWizardForm(TDriveSource drives, QWidget* parent)
    : TWizardForm(parent), Logic(*this), FDrives(std::move(drives)) {
  setObjectName(QStringLiteral("TDefragWizardForm"));
  // Selects the frame's slightly different handling in Next() and Back() for this wizard.
  DefragRules = true;
  setWindowTitle(tr("%1 - Defrag").arg(ProductName()));
  lblWelcomeTitle->setText(tr("Welcome to the %1 Defrag Wizard").arg(ProductName()));
  lblWelcomeText->setText(tr("This wizard defragments the files of a rewritable %1 disc, so that they are read "
                             "faster.\n\nPress 'Next' to continue.")
                              .arg(ProductName()));
  lblFinishTitle->setText(tr("The disc has been defragmented"));
  {
    auto* l = new QVBoxLayout(FinishBody);
    l->addWidget(new QLabel(tr("Press 'Close' to leave the wizard."), FinishBody));
    l->addStretch();
  }
  // 0 Device
  {
    // Created without a parent; the device step's layout gives it one. It is hidden until a drive
    // is selected that cannot be defragmented.
    lblDefragNotPossible = Named(new QLabel(tr("Defragmenting is not possible for the selected disc.")),
                                 "lblDefragNotPossible");
    AddDeviceStep(lvUFSDevices, btnRefresh, lblDefragNotPossible);
    lblDefragNotPossible->hide();
    connect(btnRefresh, &QPushButton::clicked, this, [this] { FillDriveList(); });
    connect(lvUFSDevices, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  }
  // 1 Ready
  {
    QWidget* p = AddStep(QStringLiteral("Ready"));
    auto* l = new QVBoxLayout(p);
    l->addWidget(new QLabel(tr("The disc is now ready to be defragmented"), p));
    l->addWidget(new QLabel(tr("Press 'Next' to start the defragmentation process."), p));
    l->addStretch();
  }
  // 2 Progress
  {
    QWidget* p = AddStep(QStringLiteral("Progress"));
    auto* l = new QVBoxLayout(p);
    lblDefragFile = Named(new QLabel(p), "lblDefragFile");
    lblFileSize = Named(new QLabel(p), "lblFileSize");
    lblFragmentCount = Named(new QLabel(p), "lblFragmentCount");
    pbStatus = new QProgressBar(p);
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    pbStatus->setRange(0, 100);
    l->addWidget(lblDefragFile);
    auto* form = new QFormLayout;
    form->addRow(tr("File size:"), lblFileSize);
    form->addRow(tr("Fragments:"), lblFragmentCount);
    l->addLayout(form);
    l->addWidget(pbStatus);
    l->addStretch();
  }
  // 3 Error
  {
    QWidget* p = AddStep(QStringLiteral("Error"));
    auto* l = new QVBoxLayout(p);
    Label15 = Named(new QLabel(tr("While defragmenting the medium an error occured."), p), "Label15");
    l->addWidget(Label15);
    l->addStretch();
  }
  OnPageEntered = [this](int page) { Logic.PageEntered(page); };
  OnNextPage = [this](int page, int& target) { Logic.NextPage(page, target); };
  OnPrevPage = [this](int page, int& target) { Logic.PrevPage(page, target); };
  nbAssistant->setCurrentIndex(kWelcome);
  Showing();
}

void TDefragWizardForm::showEvent(QShowEvent* event) {
  TWizardForm::showEvent(event);
  if (!event->spontaneous() && nbAssistant->currentIndex() == kWelcome) Showing();
}

void TDefragWizardForm::Showing() {
  // The medium is looked at again on the device page, so no drive is carried over from an earlier
  // run.
  SelectedDrive = nullptr;
  pbStatus->setValue(0);
  btnNext->setEnabled(true);
  btnBack->setEnabled(false);
}

void TDefragWizardForm::FillDriveList() {
  // Drives without a medium, and pressed media, cannot be defragmented: greyed.
  FillDriveRows(lvUFSDevices, FDrives, SelectedDrive, [](IQmDrive& d) {
    const int m = d.MediaTypeCode();
    return !d.HasMedium() || m == 0 || m == 16;
  });
  btnNext->setEnabled(lvUFSDevices->topLevelItemCount() > 0);
  SelectionChanged();
}

void TDefragWizardForm::SelectionChanged() {
  QTreeWidgetItem* row = lvUFSDevices->currentItem();
  IQmDrive* d = row ? static_cast<IQmDrive*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
  // A missing drive or medium becomes -1, which matches none of the accepted codes.
  const int m = d && d->HasMedium() ? d->MediaTypeCode() : -1;
  // Stricter than the greying in FillDriveList: a row in normal colour is still refused if its
  // code is not one of these three.
  if (m == 3 || m == 32 || m == 33) {
    SelectedDrive = d;
    lblDefragNotPossible->hide();
    btnNext->setEnabled(true);
  } else {
    // Since a refused drive is not remembered, the next refresh selects the first row again. The
    // message needs a selected row; an empty list shows none.
    SelectedDrive = nullptr;
    lblDefragNotPossible->setVisible(d != nullptr);
    btnNext->setEnabled(false);
  }
}

void TQMDefragWizard::NextPage(int page, int& target) {
  if (page == 1) {
    if (F.SelectedDrive && F.SelectedDrive->IsWriteProtected()) {
      F.Label15->setText(QObject::tr("The inserted medium is write-protected."));
      F.btnNext->setEnabled(false);
      // Skips the progress page, so nothing is started on a protected disc.
      target = 3;
    }
  } else if (page == 2) {
    // LastResult is 1 for success, the reverse of a job's Result(). The step count, 4, lies past
    // the last step and so means the finish page.
    target = LastResult != 0 ? F.nbSteps->count() : 3;
  }
}

// After a run or an error the user starts again at the drive list; from the other steps the frame
// chooses the page.
void TQMDefragWizard::PrevPage(int page, int& target) { target = (page == 2 || page == 3) ? 0 : -1; }

void TQMDefragWizard::PageEntered(int page) {
  switch (page) {
    case 0:
      F.FillDriveList();
      F.lblHeaderTitle->setText(QObject::tr("Device selection"));
      F.lblStepDescription->setText(QObject::tr("Select the medium you want to defrag."));
      break;
    case 1:
      F.lblHeaderTitle->setText(QObject::tr("Start Defragmentation"));
      F.lblStepDescription->clear();
      break;
    case 2:
      F.lblHeaderTitle->setText(QObject::tr("Defragmenting medium"));
      F.lblStepDescription->clear();
      // Started once this page is on the screen.
      QTimer::singleShot(0, &F, [this] { Run(); });
      break;
    case 3:
      F.lblHeaderTitle->setText(QObject::tr("Defrag error"));
      F.lblStepDescription->clear();
      F.btnCancel->setText(QObject::tr("Close"));
      F.btnNext->setEnabled(false);
      break;
    default:
      break;
  }
}

// Stays in this method until the job has ended, while PumpUntil keeps the window alive and lets
// the driver's notifications move the bar and the labels.
void TQMDefragWizard::Run() {
  F.lblFileSize->clear();
  F.lblFragmentCount->clear();
  F.lblDefragFile->clear();
  ::EnableControlList({F.btnBack, F.btnNext, F.btnCancel}, false);
  // The form must not close now: this method still uses it and holds the job on its stack.
  F.SetCanClose(false);
  F.FileCounter = F.FileCount = F.FragmentCount = 0;
  F.pbStatus->setRange(0, 100);
  F.pbStatus->setValue(0);
  // Failure is assumed until a job reports otherwise, so a missing drive, a job that did not start
  // and an exception all lead to the error page.
  LastResult = 0;
  QString error;
  std::unique_ptr<IQmJob> job;
  F.Running = true;
  try {
    if (F.SelectedDrive) job = F.SelectedDrive->StartDefragment(&error);
    if (job) {
      PumpUntil([&] { return job->Finished(); });
      // A job answers 0 for success, which is turned into 1 here. The result and the error text
      // count only once the job has finished, hence the wait before.
      LastResult = job->Result() == 0 ? 1 : 0;
      error = job->Error();
    }
  } catch (const std::exception&) {
    LastResult = 0;
  }
  if (LastResult == 0 && !error.isEmpty()) F.Label15->setText(error);
  // The job is gone before the buttons work again, so a new run cannot overlap with it.
  job.reset();
  F.Running = false;
  F.pbStatus->setValue(F.pbStatus->maximum());
  F.SetCanClose(true);
  ::EnableControlList({F.btnCancel, F.btnBack, F.btnNext}, true);
  // Works only because the buttons have just been enabled; from step 2 it leads to the finish or
  // the error page by LastResult.
  F.Next();
}

void TDefragWizardForm::DefragStart(const orv::driver::NotifyMessage& m) {
  const uint32_t max = U32At(m, 12);
  // setRange takes an int, so larger totals are capped; 0xFFFFFFFF would otherwise become -1. A
  // total of 0 makes Qt show a busy bar.
  pbStatus->setRange(0, static_cast<int>(std::min<uint32_t>(max, 0x7FFFFFFF)));
  pbStatus->setValue(0);
  FileCounter = 0;
  FileCount = U32At(m, 8);
}

void TDefragWizardForm::DefragFile(const orv::driver::NotifyMessage& m) {
  ++FileCounter;
  // The name takes up to 260 bytes from offset 8 and so ends before 268, where the file size is
  // read. The counter was raised first, so the first file shows as 1.
  lblDefragFile->setText(tr("Defragmenting '%1' (%2/%3)").arg(TextAt(m, 8, 260)).arg(FileCounter).arg(FileCount));
  FragmentCount = U32At(m, 272);
  lblFileSize->setText(SizeText(U32At(m, 268)));
}

void TDefragWizardForm::DefragProgress(const orv::driver::NotifyMessage& m) {
  // The message brings an increment, not a position. The sum is made in 64 bits to avoid overflow
  // and capped at the maximum, because QProgressBar ignores a value beyond its range: at 900 of
  // 1000, an increment of 200 gives 1000.
  pbStatus->setValue(static_cast<int>(std::min<int64_t>(pbStatus->maximum(), pbStatus->value() + static_cast<int64_t>(U32At(m, 12)))));
  // The total comes from the last DefragFile, which therefore has to arrive before the progress of
  // its file.
  lblFragmentCount->setText(QStringLiteral("%1/%2").arg(U32At(m, 8)).arg(FragmentCount));
}

// Nothing to do here: Run learns of the end from the job itself.
void TDefragWizardForm::DefragEnd(const orv::driver::NotifyMessage&) {}

}  // namespace qm
