/*
 * Edits the folders of a settings object in place, with a way back. Each showing runs FillList,
 * which copies the current folders into FSaved before the user can change them. ModifyRow then
 * writes straight into the shared settings object and ShowRow reads the row back from it. accept
 * saves that object before closing, while reject copies FSaved over it. The row number ties
 * everything together: it indexes the captions, the folder members, the saved copies and the list
 * items.
 */
#include "authoring/ui/SettingsForm.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/SettingsObject.h"
#include "authoring/ui/MainForm.h"
#include "base/ui/SHUtil.h"
#include "platform/win/DialogService.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace orv::authoring::ui {

namespace {
// Must keep the order of kFolders: both are indexed by the row, so a swapped entry would put one
// folder's caption beside another's path.
const char* const kRowCaptions[TSettingsForm::kRows] = {"Temporary Directory",  "Project Directory",
                                                        "Video Directory",      "Picture Directory",
                                                        "Background Directory", "Image Archive Directory"};
// Column numbers, in the order of the header labels and widths set in the constructor.
enum { colDescription, colPath, colTotal, colFree };
}  // namespace

// Pointers to members let a row number select the field to read or write: row 1 stands for
// FSettings.ProjectFolder.
QString TSettingsObject::*const TSettingsForm::kFolders[kRows] = {
    &TSettingsObject::TempFolder,       &TSettingsObject::ProjectFolder,    &TSettingsObject::VideoFolder,
    &TSettingsObject::ImagesFolder,     &TSettingsObject::BackgroundFolder, &TSettingsObject::ImageArchiveFolder};

TSettingsForm::TSettingsForm(TSettingsObject& settings, QWidget* parent) : QDialog(parent), FSettings(settings) {
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget;
  PageControl->setObjectName(QStringLiteral("PageControl1"));
  auto* paths = new QWidget;
  paths->setObjectName(QStringLiteral("Paths"));
  auto* pathsLayout = new QVBoxLayout(paths);
  PathListView = new QTreeWidget;
  PathListView->setObjectName(QStringLiteral("PathListView"));
  PathListView->setRootIsDecorated(false);
  PathListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  PathListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PathListView->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Path"), QStringLiteral("Total size"),
                                 QStringLiteral("Free space")});
  const int widths[] = {120, 160, 70, 70};
  for (int c = 0; c < 4; ++c) PathListView->setColumnWidth(c, widths[c]);
  PathListView->headerItem()->setTextAlignment(colTotal, Qt::AlignRight);
  PathListView->headerItem()->setTextAlignment(colFree, Qt::AlignRight);
  pathsLayout->addWidget(PathListView);
  auto* modifyRow = new QHBoxLayout;
  btnModify = new QPushButton(QStringLiteral("&Modify"));
  btnModify->setObjectName(QStringLiteral("btnModify"));
  modifyRow->addStretch();
  modifyRow->addWidget(btnModify);
  pathsLayout->addLayout(modifyRow);
  PageControl->addTab(paths, QStringLiteral("Paths"));
  layout->addWidget(PageControl);
  auto* buttons = new QDialogButtonBox;
  btnOK = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  btnOK->setDefault(true);
  layout->addWidget(buttons);
  // accept and reject are virtual, so these connections reach the overrides below and the buttons
  // save or restore before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Shared by the button and the double click; without a current item it does nothing. The item's
  // top-level index serves as the folder row because FillList adds the items in row order.
  const auto modifySelected = [this] {
    if (QTreeWidgetItem* item = PathListView->currentItem()) ModifyRow(PathListView->indexOfTopLevelItem(item));
  };
  connect(btnModify, &QPushButton::clicked, this, modifySelected);
  connect(PathListView, &QTreeWidget::itemDoubleClicked, this, modifySelected);
  resize(470, 330);
}

void TSettingsForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FillList();
}

// QDialog would turn Enter into a click on the default button, OK. While the list has the focus
// the key is swallowed, even when no row is current.
void TSettingsForm::keyPressEvent(QKeyEvent* e) {
  // Enter on the list changes the selected row rather than pressing OK.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && PathListView->hasFocus()) {
    if (QTreeWidgetItem* item = PathListView->currentItem()) ModifyRow(PathListView->indexOfTopLevelItem(item));
    return;
  }
  QDialog::keyPressEvent(e);
}

void TSettingsForm::FillList() {
  PathListView->clear();
  for (int row = 0; row < kRows; ++row) {
    // The copy reject restores. Refilling the list replaces it, so changes made before a refill
    // can no longer be undone by Cancel.
    FSaved[static_cast<std::size_t>(row)] = FSettings.*kFolders[row];
    auto* item = new QTreeWidgetItem(PathListView);
    item->setText(colDescription, QString::fromLatin1(kRowCaptions[row]));
    // ShowRow finds the item by its index, so the item must already be in the tree; constructing
    // it with the tree as parent appends it.
    ShowRow(row);
  }
  PathListView->setCurrentItem(PathListView->topLevelItem(0));
}

void TSettingsForm::ShowRow(int row) {
  QTreeWidgetItem* item = PathListView->topLevelItem(row);
  // ModifyRow is public and can run before the list is filled; the setting then changes without a
  // row to update.
  if (!item) return;
  const QString folder = FSettings.*kFolders[row];
  item->setText(colPath, folder);
  // A folder whose file system cannot be measured shows -1 in both columns.
  item->setText(colTotal, FormatByteSize(GetDiskSize(folder)));
  item->setText(colFree, FormatByteSize(GetDiskFree(folder)));
  item->setTextAlignment(colTotal, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(colFree, Qt::AlignRight | Qt::AlignVCenter);
}

// Returns false, leaving the settings untouched, for a row out of range or when no folder is
// chosen. SelectFolder works on a local copy, which reaches the settings only after it succeeds.
bool TSettingsForm::ModifyRow(int row) {
  if (row < 0 || row >= kRows) return false;
  QString folder = FSettings.*kFolders[row];
  if (!SelectFolder(folder, QStringLiteral("Browse Folder"))) return false;
  // The normalized path is what gets stored, and ShowRow rereads it, so the list shows the stored
  // text and the sizes for the new folder.
  FSettings.*kFolders[row] = NormalizeFolderPath(folder);
  ShowRow(row);
  return true;
}

void TSettingsForm::accept() {
  try {
    // Saving comes before QDialog::accept so that a failure can still keep the dialog open; FSaved
    // is untouched, and Cancel remains able to restore.
    FSettings.Save();
  } catch (const std::exception& e) {
    // The dialog stays open with the user's choices: nothing is lost by the failure.
    orv::dialogs::TDialogService::Instance().MessageBox(
        this, QStringLiteral("The settings could not be saved: %1").arg(QString::fromUtf8(e.what())),
        QStringLiteral("Settings"), MB_OK | MB_ICONERROR);
    return;
  }
  QDialog::accept();
}

// Escape and the window's close button also end here through QDialog. Needs an earlier FillList,
// since FSaved holds empty strings until then. Restoring in memory is enough, as ModifyRow does
// not save.
void TSettingsForm::reject() {
  for (int row = 0; row < kRows; ++row) FSettings.*kFolders[row] = FSaved[static_cast<std::size_t>(row)];
  QDialog::reject();
}

void ShowSettingsDialog(TMainForm& main) {
  // The dialog's result is not needed: the form has already saved or restored the settings when
  // exec returns.
  TSettingsForm form(main.Settings, &main);
  form.exec();
}

}  // namespace orv::authoring::ui
