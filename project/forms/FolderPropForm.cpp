/*
 * Shows a modal sheet about one folder. The constructor fills in the name, type, location, short
 * name and date straight from the folder, while the file and folder counts come later from a
 * worker started in showEvent. The worker reports through ContentsCounted and sets FCounted when
 * it is done. Its callbacks hold this dialog, so both done and the destructor go through
 * StopCounting before anything else is torn down.
 */
#include "project/forms/FolderPropForm.h"

#include <QApplication>
#include <QDate>
#include <QFileIconProvider>
#include <QLocale>
#include <QMimeDatabase>
#include <QShowEvent>
#include <QStyle>

#include "base/textcodec/TextCodec.h"
#include "base/tools/DateTime.h"
#include "base/tools/PathUtil.h"
#include "project/FileFolder.h"
#include "project/views/ViewSupport.h"
#include "ui_FolderPropForm.h"


TFolderPropForm::TFolderPropForm(TTreeFileFolder* folder, QWidget* parent)
    : QDialog(parent), FUi(std::make_unique<Ui::TFolderPropForm>()), FFolder(folder) {
  FUi->setupUi(this);
  connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
  const QString name = orv::text::TextFromFile(folder->GetName());
  setWindowTitle(name);
  FUi->edName->setText(name);
  QPixmap icon = QFileIconProvider().icon(QFileIconProvider::Folder).pixmap(32, 32);
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DirIcon).pixmap(32, 32);
  FUi->imgIcon->setPixmap(icon);
  FUi->lblType->setText(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment());
  FUi->lblDosName->setText(orv::text::TextFromFile(folder->FShortName));
  FUi->lblCreated->setText(orv::views::DateText(folder->FDate, QLocale::ShortFormat, QStringLiteral(" "), QLocale::LongFormat));
  if (TTreeFileFolder* parentFolder = folder->FParentFolder) {
    FUi->lblLocation->setText(orv::text::TextFromFile(parentFolder->GetName()));
    FUi->lblLocation->setToolTip(orv::text::TextFromFile(parentFolder->GetPath()));
  }
  // Zero counts put "0 Files, 0 Folder" on the sheet until the worker's first report arrives.
  ContentsCounted(TContentsCount{});
}

TFolderPropForm::~TFolderPropForm() { StopCounting(); }

void TFolderPropForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once. A worker that exists or a count that has finished is
  // kept, so a later show starts no second one.
  if (FContentsThread || FCounted) return;
  FContentsThread = std::make_unique<TGetContentsThread>();
  FContentsThread->FFolder = FFolder;
  FContentsThread->OnProgress = [this](const TContentsCount& c) { ContentsCounted(c); };
  FContentsThread->OnDone = [this] { FCounted = true; };
  FContentsThread->Start();
}

void TFolderPropForm::ContentsCounted(const TContentsCount& counts) {
  FUi->lblContents->setText(QStringLiteral("%1 Files, %2 Folder").arg(counts.Files).arg(counts.Folders));
  FUi->lblSize->setText(QString::fromStdString(SizeToText(counts.Bytes)) + QStringLiteral(" (") +
                        QLocale().toString(static_cast<qlonglong>(counts.Bytes)) + QStringLiteral(" Bytes)"));
}

void TFolderPropForm::StopCounting() {
  // Closing runs this from done and then again from the destructor; the second call finds no
  // worker and returns.
  if (!FContentsThread) return;
  // The worker is told to end before it is waited for, otherwise closing the sheet would last as
  // long as the whole count.
  FContentsThread->Terminate();
  FContentsThread->OnProgress = nullptr;
  FContentsThread->OnDone = nullptr;
  FContentsThread.reset();  // waits for the worker
}

void TFolderPropForm::done(int result) {
  // A sheet closed early stops its count.
  StopCounting();
  QDialog::done(result);
}

void ShowFolderProperties(TTreeFileFolder* folder) {
  TFolderPropForm form(folder, QApplication::activeWindow());
  form.exec();
}
