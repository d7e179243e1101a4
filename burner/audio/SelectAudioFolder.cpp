/*
 * Lets the user pick a folder from a tree of the file system and a file type from a list. The
 * caller first adds the types and preselects a folder, then runs the dialog and, after OK, asks
 * for the folder and the type. Both answers are read from the widgets at that moment; the form
 * keeps no copy of its own.
 */
#include "burner/audio/SelectAudioFolder.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TSelectAudioFolderForm::TSelectAudioFolderForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TSelectAudioFolderForm"));
  setWindowTitle(QStringLiteral("Browse for Folder"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("Select a folder that will be used to save the tracks."), this));
  FModel = new QFileSystemModel(this);
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  FModel->setRootPath(QStringLiteral("/"));
  stvAudioFolder = new QTreeView(this);
  stvAudioFolder->setObjectName(QStringLiteral("stvAudioFolder"));
  stvAudioFolder->setModel(FModel);
  // The tree needs just the name, so the model's other columns are hidden.
  for (int c = 1; c < FModel->columnCount(); ++c) stvAudioFolder->hideColumn(c);
  stvAudioFolder->setHeaderHidden(true);
  v->addWidget(stvAudioFolder, 1);
  auto* form = new QFormLayout;
  cbImageType = new QComboBox(this);
  cbImageType->setObjectName(QStringLiteral("cbImageType"));
  form->addRow(QStringLiteral("Audio Image &Type:"), cbImageType);
  v->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOk);
  buttons->addWidget(cancel);
  v->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, 460);
}

// The number travels as the item's data, so SelectedType does not depend on the order in which the
// types were added.
void TSelectAudioFolderForm::AddImageType(const QString& text, int kind) { cbImageType->addItem(text, kind); }

void TSelectAudioFolderForm::SelectFolder(const QString& folder) {
  // A folder the model cannot find gives an invalid index; the selection then stays as it was.
  const QModelIndex index = FModel->index(folder);
  if (!index.isValid()) return;
  stvAudioFolder->setCurrentIndex(index);
  stvAudioFolder->scrollTo(index);
}

QString TSelectAudioFolderForm::SelectedFolder() const {
  const QModelIndex index = stvAudioFolder->currentIndex();
  return index.isValid() ? FModel->filePath(index) : QString();
}

// An empty list is told apart here because the missing data would convert to 0, which is a type
// number of its own.
int TSelectAudioFolderForm::SelectedType() const {
  return cbImageType->currentIndex() < 0 ? -1 : cbImageType->currentData().toInt();
}

void TSelectAudioFolderForm::showEvent(QShowEvent* e) {
  // One type only: nothing to choose.
  cbImageType->setEnabled(cbImageType->count() > 1);
  QDialog::showEvent(e);
}
