/*
 * Turns a help context number into a local HTML page and hands its URL to the desktop, giving up
 * early when the help folder has no index.html.
 */
#include "base/vclutil/HelpPages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "platform/win/Paths.h"

QString HelpFolder() {
  const QString folder = QDir(QString::fromStdString(orv::paths::ProgramDataDir())).filePath(QStringLiteral("help"));
  return QFileInfo::exists(folder + QStringLiteral("/index.html")) ? folder : QString();
}

bool OpenHelpPage(int helpContext) {
  const QString folder = HelpFolder();
  if (folder.isEmpty()) return false;
  // A context of its own page, else the contents at the context's section.
  const QString page = QDir(folder).filePath(QStringLiteral("%1.html").arg(helpContext));
  QUrl url = QUrl::fromLocalFile(helpContext > 0 && QFileInfo::exists(page) ? page : folder + QStringLiteral("/index.html"));
  // With no 12.html, context 12 opens index.html#c12; inside a local path the # would count as
  // part of the file name.
  if (helpContext > 0 && !QFileInfo::exists(page)) url.setFragment(QStringLiteral("c%1").arg(helpContext));
  return QDesktopServices::openUrl(url);
}

