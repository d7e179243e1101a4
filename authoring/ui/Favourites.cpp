/*
 * Fills the favourites menu, acts on its entries and lets the user add or delete shortcuts. An
 * entry made by AddEntry carries a path as its hint, either a plain folder or a shortcut file, and
 * SelectFavourite finds out which when the entry is chosen. The shortcuts given by FavouriteLinks
 * are the source for both the menu and the organiser's list, which are rebuilt from it after a
 * change. InstallFavouritesMenu has to run once before RefreshFavouritesMenu, which counts on the
 * fixed entries being there.
 */
#include "authoring/ui/Favourites.h"

#include "authoring/core/SettingsObject.h"
#include "authoring/ui/MainForm.h"
#include "base/ui/ShellLink.h"
#include "ui_MainForm.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>

namespace orv::authoring::ui {

namespace {
const QString kAppTitle = QStringLiteral("Reelmark");

QMenu* FavouritesMenu(TMainForm& main) { return main.findChild<QMenu*>(QStringLiteral("mnuFavorites")); }

// QFileInfo gives no file name for "/" or for a path ending in a slash; the whole path is returned
// then.
QString DisplayName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? path : name;
}

QAction* AddEntry(TMainForm& main, QMenu* menu, const QString& caption, const QString& hint, const QIcon& icon) {
  auto* a = new QAction(icon, caption, menu);
  a->setObjectName(QStringLiteral("acSelectFavorite"));
  a->setStatusTip(hint);
  a->setData(hint);
  // hint is captured by value because the entry outlives the string passed in. With main as
  // context the connection ends with the window.
  QObject::connect(a, &QAction::triggered, &main, [&main, hint] { SelectFavourite(main, hint); });
  menu->addAction(a);
  return a;
}

void AddShellFavourites(TMainForm& main, QMenu* menu) {
  const QIcon icon = main.style()->standardIcon(QStyle::SP_DirLinkIcon);
  // completeBaseName takes off only the last suffix: a shortcut file a.b.c is shown as a.b.
  for (const QString& link : FavouriteLinks()) AddEntry(main, menu, QFileInfo(link).completeBaseName(), link, icon);
}

QString SelectedExplorerFolder(TMainForm& main) {
  QTreeView* tree = main.ui()->SourceTree;
  auto* model = qobject_cast<QFileSystemModel*>(tree->model());
  // Empty when the tree has another kind of model or no current row. The path can be a file's, so
  // AddFavourite tests for a folder.
  if (!model || !tree->currentIndex().isValid()) return {};
  return model->filePath(tree->currentIndex());
}
}  // namespace

void InstallFavouritesMenu(TMainForm& main) {
  QMenu* menu = FavouritesMenu(main);
  if (!menu) return;
  const QIcon folder = main.style()->standardIcon(QStyle::SP_DirIcon);
  AddEntry(main, menu, QStringLiteral("Video files"), main.Settings.VideoFolder, folder);
  AddEntry(main, menu, QStringLiteral("Picture files"), main.Settings.ImagesFolder, folder);
  menu->addSeparator();
  AddShellFavourites(main, menu);
}

void RefreshFavouritesMenu(TMainForm& main) {
  QMenu* menu = FavouritesMenu(main);
  if (!menu) return;
  const QList<QAction*> entries = menu->actions();
  // Indexes 0 to 4 are the fixed entries and the separator; with 8 entries, 7, 6 and 5 go. A fixed
  // entry added or dropped in InstallFavouritesMenu changes this limit.
  for (qsizetype i = entries.size() - 1; i > 4; --i) {
    menu->removeAction(entries[i]);
    if (entries[i]->parent() == menu) delete entries[i];
  }
  AddShellFavourites(main, menu);
}

bool SelectFavourite(TMainForm& main, const QString& hint) {
  QString target;
  // A result of 0 with a target means the hint is a shortcut. Otherwise the hint is taken as a
  // folder path itself.
  const bool link = ResolveShellLink(&main, hint, target) == 0 && !target.isEmpty();
  QString folder;
  if (link && QFileInfo(target).isDir()) folder = target;
  else if (!link && QFileInfo(hint).isDir()) folder = hint;
  if (folder.isEmpty()) {
    if (!link) {
      main.MessageBox(QStringLiteral("The favourite folder %1 does not exist.").arg(QDir::toNativeSeparators(hint)), kAppTitle,
                      mbOK | mbIconWarning);
      return false;
    }
    // The shortcut outlived its folder: the user decides whether it goes.
    if (main.MessageBox(QStringLiteral("The folder %1 of the favourite \"%2\" does not exist any more.\n\nDo you want "
                                       "to remove the favourite?")
                            .arg(QDir::toNativeSeparators(target), QFileInfo(hint).completeBaseName()),
                        kAppTitle, mbYesNo | mbIconQuestion) == idYes) {
      // Removes the shortcut file, not the folder it named.
      QFile::remove(hint);
      RefreshFavouritesMenu(main);
    }
    return false;
  }
  // The explorer is switched on before the folder is set; an action already checked is left alone.
  if (QAction* explorer = main.Action(TMainAction::ShowExplorer, asMenu); explorer && !explorer->isChecked())
    explorer->setChecked(true);
  main.SetSourceFolder(folder, QString());
  return true;
}

bool AddFavourite(TMainForm& main) {
  const QString folder = SelectedExplorerFolder(main);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    main.MessageBox(QStringLiteral("Please select a folder in the explorer first."), kAppTitle, mbOK | mbIconInformation);
    return false;
  }
  QString name = RemoveInvalidFileNameChars(DisplayName(folder));
  // A shortcut needs a file name, so Root stands in when the cleaning leaves nothing.
  if (name.isEmpty()) name = QStringLiteral("Root");
  QString linkPath;
  // The result is 0 or an error number that strerror can put into words.
  if (const int rc = CreateShellLink(folder, QString(), name, linkPath); rc != 0) {
    main.MessageBox(QStringLiteral("The favourite \"%1\" could not be made: %2").arg(name, QString::fromLocal8Bit(strerror(rc))),
                    kAppTitle, mbOK | mbIconError);
    return false;
  }
  RefreshFavouritesMenu(main);
  return true;
}

void OrganizeFavourites(TMainForm& main) {
  TOrgFavForm form(&main);
  form.exec();
  RefreshFavouritesMenu(main);
}

TOrgFavForm::TOrgFavForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OrgFavForm"));
  setWindowTitle(QStringLiteral("Organize Favorites"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* note = new QLabel(QStringLiteral("To delete an object you have to select the object and click on 'Delete'."));
  note->setWordWrap(true);
  left->addWidget(note);
  btnRename = new QPushButton(QStringLiteral("&Rename"));
  btnRename->setObjectName(QStringLiteral("btnRename"));
  btnRename->hide();
  btnDelete = new QPushButton(QStringLiteral("&Delete"));
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  btnClose = new QPushButton(QStringLiteral("&Close"));
  btnClose->setObjectName(QStringLiteral("btnClose"));
  left->addWidget(btnRename);
  left->addWidget(btnDelete);
  left->addStretch();
  left->addWidget(btnClose);
  // Adding the column to the form's layout makes the form the parent of the note and the buttons,
  // which were made without one.
  layout->addLayout(left);
  lvFavorites = new QListWidget;
  lvFavorites->setObjectName(QStringLiteral("lvFavorites"));
  layout->addWidget(lvFavorites, 1);
  connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  resize(460, 260);
}

void TOrgFavForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FillList();
}

void TOrgFavForm::FillList() {
  lvFavorites->clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_DirLinkIcon);
  for (const QString& link : FavouriteLinks()) {
    auto* row = new QListWidgetItem(icon, QFileInfo(link).completeBaseName(), lvFavorites);
    // The row shows only the name; DeleteSelected needs the full path.
    row->setData(Qt::UserRole, link);
  }
}

bool TOrgFavForm::DeleteSelected() {
  QListWidgetItem* row = lvFavorites->currentItem();
  if (!row) return false;
  const QString link = row->data(Qt::UserRole).toString();
  const QFileInfo f(link);
  // exists follows a link, so a symbolic link whose target is gone counts as missing; isSymLink
  // keeps it deletable.
  if (!f.isSymLink() && !f.exists()) return false;
  if (!QFile::remove(link)) return false;
  FillList();
  return true;
}

}  // namespace orv::authoring::ui
