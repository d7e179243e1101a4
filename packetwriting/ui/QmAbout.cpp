/*
 * Fills the about box with the product name and its module rows, and shows it modally. The control
 * centre gets a row only if an autostart entry for it is found; that entry also supplies the
 * program name shown.
 */
#include "packetwriting/ui/QmAbout.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>

#include "base/ui/About.h"
#include "packetwriting/ui/QmDrive.h"
#include "platform/win/Paths.h"

namespace qm {

namespace {
constexpr char kAutostartFile[] = "qmctrl-autostart.desktop";
}

QString ControlCentreAutostartEntry() {
  QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
  dirs << QStringLiteral("/etc/xdg");
  // An install below a prefix keeps its entry in the prefix's etc folder.
  dirs << QDir(QString::fromStdString(orv::paths::ProgramDir())).filePath(QStringLiteral("../etc/xdg"));
  // The first file found wins, so the user's own configuration folder comes ahead of /etc/xdg and
  // the program's prefix.
  for (const QString& dir : dirs) {
    const QString path = QDir(dir).filePath(QStringLiteral("autostart/") + QLatin1String(kAutostartFile));
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

void FillQuillmarkAbout(TAboutDlg& dlg) {
  dlg.lblAppTitle->setText(ProductName());
  dlg.AddModuleInfo(QStringLiteral("qmshex"), QObject::tr("Shell Extension"));
  const QString entry = ControlCentreAutostartEntry();
  if (!entry.isEmpty()) {
    // The program the session starts (the entry's Exec line, its first word).
    QSettings desktop(entry, QSettings::IniFormat);
    // An Exec of "qmctrl --tray" gives qmctrl; an entry without Exec falls back to that same name.
    QString exec = desktop.value(QStringLiteral("Desktop Entry/Exec")).toString().section(QLatin1Char(' '), 0, 0);
    if (exec.isEmpty()) exec = QStringLiteral("qmctrl");
    dlg.AddModuleInfo(exec, QObject::tr("QM Main"));
  }
  dlg.AddModuleInfo(QStringLiteral("orvqm"), QObject::tr("File System Driver"));
  dlg.AddModuleInfo(QStringLiteral("libfuse3.so.3"), QObject::tr("Device Driver"));
}

void ShowQuillmarkAbout(QWidget* parent) {
  TAboutDlg dlg(parent);
  FillQuillmarkAbout(dlg);
  dlg.exec();
}

}  // namespace qm
