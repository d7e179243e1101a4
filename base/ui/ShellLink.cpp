/*
 * Keeps shortcuts as symbolic links with the extension ".lnk" below a special folder.
 * ShellFolderPath decides which special folders exist here, and both making and listing shortcuts
 * start from it. Failures come back as errno values, with 0 for success.
 */
#include "base/ui/ShellLink.h"

#include "platform/win/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

QString ShellFolderPath(int specialFolder) {
  if (specialFolder == sfFavorites)
    return QDir(QString::fromStdString(orv::paths::UserDataDir())).filePath(QStringLiteral("Favorites"));
  return {};
}

QStringList FavouriteLinks() {
  // An unknown folder number gives an empty path, which CreateShellLink turns into EINVAL. Here
  // the number is fixed, so the folder is merely absent until something creates it.
  const QDir folder(ShellFolderPath(sfFavorites));
  QStringList out;
  if (!folder.exists()) return out;
  // QDir::System is needed for links whose target is gone: Qt leaves broken links out of a listing
  // without it.
  for (const QFileInfo& f : folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    // Shortcuts only, whatever the case of their extension (a shortcut to a gone folder too);
    // folders and other files are left out.
    if (f.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) != 0 || (f.isDir() && !f.isSymLink())) continue;
    out << f.absoluteFilePath();
  }
  return out;
}

int CreateShellLink(const QString& target, const QString&, const QString& linkName, QString& linkPath,
                    const QString& subfolder, int specialFolder) {
  QString folder = ShellFolderPath(specialFolder);
  if (folder.isEmpty()) return EINVAL;
  if (!subfolder.isEmpty()) folder = QDir(folder).filePath(subfolder);
  // The name must be one plain path component, or the link could land outside the chosen folder.
  if (linkName.isEmpty() || linkName.contains(QLatin1Char('/')) || linkName == QLatin1String(".") ||
      linkName == QLatin1String(".."))
    return EINVAL;
  if (!QDir().mkpath(folder)) return errno ? errno : EACCES;
  linkPath = QDir(folder).filePath(linkName + QStringLiteral(".lnk"));
  // isSymLink looks at the link itself, so a broken shortcut is replaced too, although exists()
  // would report false for it.
  const QFileInfo existing(linkPath);
  // Only a shortcut of that name is replaced, never a file of another kind.
  if (existing.isSymLink()) QFile::remove(linkPath);
  else if (existing.exists()) return EEXIST;
  // A relative target in a symbolic link is resolved against the link's folder, not the working
  // directory, hence the absolute path.
  const QByteArray from = QFile::encodeName(QFileInfo(target).absoluteFilePath());
  const QByteArray to = QFile::encodeName(linkPath);
  return ::symlink(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int ResolveShellLink(QWidget*, const QString& linkPath, QString& target) {
  target.clear();
  const QFileInfo link(linkPath);
  if (!link.isSymLink()) return link.exists() ? EINVAL : ENOENT;
  target = link.symLinkTarget();
  return target.isEmpty() ? EINVAL : 0;
}

QString RemoveInvalidFileNameChars(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(c)) continue;
    out += c;
  }
  return out;
}
