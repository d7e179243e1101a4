// Shell shortcuts: a shortcut is a symbolic link named "<name>.lnk" to its target, in one of the
// user's special folders (the Favorites folder is "Favorites" in the user's data folder).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The special folders shortcuts go to (the shell's identifiers).
enum TShellFolder { sfFavorites = 6 };

// The folder of a special folder ("" for one this system has not).
QString ShellFolderPath(int specialFolder);

// Makes the shortcut `linkName`.lnk to `target` in the special folder (and its `subfolder`, when
// given), replacing a shortcut of that name; linkPath receives its path. The description is not
// kept (a link has none). Returns 0, or an errno value when it could not be made.
int CreateShellLink(const QString& target, const QString& description, const QString& linkName, QString& linkPath,
                    const QString& subfolder = QString(), int specialFolder = sfFavorites);

// The target of the shortcut at linkPath. Returns 0 with the target (made absolute against the
// link's folder), or an errno value (ENOENT: no such link, EINVAL: the file is no link).
int ResolveShellLink(QWidget* owner, const QString& linkPath, QString& target);

// The shortcuts (".lnk" in any case) of the Favorites folder, sorted by name: their full paths.
// The suite's one store of favourite folders (discwright's and reelmark's Favorites menus).
QStringList FavouriteLinks();

// The name without the characters a file name cannot hold: those below 32 and " * / : < > ? \ |
QString RemoveInvalidFileNameChars(const QString& text);
