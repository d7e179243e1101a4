// The main window's favourite folders: the "F&avorites" menu (its two commands, the program's
// video and picture folders, then one entry per shortcut of the user's Favorites folder), adding
// the explorer's folder as a favourite, and the organiser window that deletes them.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "base/ui/ShellLink.h"  // FavouriteLinks: the suite's favourites

class QListWidget;
class QMenu;
class QPushButton;
class TMainForm;

namespace orv::authoring::ui {

// Appends the fixed entries and one separator (once, at creation), then the shell favourites.
void InstallFavouritesMenu(TMainForm& main);
// Removes every entry after the first five (the fixed entries stay), then appends the shell
// favourites again.
void RefreshFavouritesMenu(TMainForm& main);
// A favourite's entry: the shortcut's target (or the hint as a folder) selected in the explorer.
// A favourite whose target is gone is told, with the offer to remove it. False when nothing was
// selected.
bool SelectFavourite(TMainForm& main, const QString& hint);
// "Add to favorites": a shortcut to the explorer's selected folder, named as the folder.
bool AddFavourite(TMainForm& main);
// "Organize favorites": the organiser, modally; then the menu is rebuilt.
void OrganizeFavourites(TMainForm& main);

class TOrgFavForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOrgFavForm(QWidget* parent = nullptr);
  QListWidget* lvFavorites = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnRename = nullptr;  // hidden
  QPushButton* btnClose = nullptr;
  void FillList();
  // Deletes the selected row's shortcut when it exists; true when one was deleted.
  bool DeleteSelected();

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace orv::authoring::ui
