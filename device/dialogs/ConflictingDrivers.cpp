/*
 * Compares a text list of driver marks with what is present on this machine and reports the
 * matches without touching them. CheckConflictingDrivers leads the way: it stops early when the
 * stored VxDWarning value is true, otherwise asks for the list file, hands it to
 * FindConflictingDrivers together with the running kernel's module folder, and shows the matches
 * in TStrangeProgForm. The answer of that form's check box goes back into VxDWarning, so one call
 * decides whether the next one looks at all.
 */
#include "device/dialogs/ConflictingDrivers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <sys/utsname.h>

#include <cstdio>

#include "base/ui/TaskWindows.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"

// A list that cannot be opened gives the same empty result as a list without matches. Matches keep
// the order of the list, and an entry listed twice is reported twice.
QStringList FindConflictingDrivers(const QString& listFile, const QString& driverFolder) {
  QStringList found;
  QFile f(listFile);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return found;
  TQtRegistry classes(HKEY_CLASSES_ROOT);
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty()) continue;
    // A line of two characters such as "{}" is too short for a class identifier and goes on to the
    // file test below.
    if (line.size() > 2 && line.front() == QLatin1Char('{')) {
      if (classes.KeyExists(QStringLiteral("CLSID\\") + line)) found << line;
      continue;
    }
    // A leading separator of the line is dropped, as the list's Windows paths carry one.
    QString name = line;
    // Backslashes are turned first so that the loop below also removes a leading one: "\a\b.ko"
    // becomes "/a/b.ko" and then "a/b.ko". A name left absolute would make QDir::filePath return
    // it unchanged and ignore driverFolder.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
    const QString path = QDir(driverFolder).filePath(name);
    if (QFileInfo::exists(path)) found << path;
  }
  return found;
}

QString ConflictingDriverListFile() {
  TQtRegistry reg(HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(QStringLiteral("Software\\ORV\\VUVUdo\\Paths")) &&
      reg.ValueExists(QStringLiteral("SharedPath"))) {
    const QString shared = QDir(reg.ReadString(QStringLiteral("SharedPath"))).filePath(QStringLiteral("devices.dll"));
    if (QFileInfo::exists(shared)) return shared;
  }
  const QString own = QDir(QString::fromStdString(orv::paths::ProgramDataDir())).filePath(QStringLiteral("devices.dll"));
  return QFileInfo::exists(own) ? own : QString();
}

TStrangeProgForm::TStrangeProgForm(const QStringList& entries, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TStrangeProgForm"));
  setWindowTitle(QStringLiteral("Conflicting device driver(s) found"));
  // The layout and the widgets end up as children of the dialog, so Qt frees them; Memo1 and
  // cbShowAgain are valid only as long as the form lives.
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QStringLiteral("One or more programs for CD writing have been installed on this system.\n\n"
                     "Some of the programs installed device drivers that endanger the functionality "
                     "of this program. This program does not change them; remove them with the "
                     "system's own tools if writing fails."),
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setPlainText(entries.join(QLatin1Char('\n')));
  layout->addWidget(Memo1);
  cbShowAgain = new QCheckBox(QStringLiteral("Do not show this again"), this);
  cbShowAgain->setObjectName(QStringLiteral("cbShowAgain"));
  layout->addWidget(cbShowAgain);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

namespace {
// A release text of "6.1.0" gives "/lib/modules/6.1.0/kernel". If uname fails, the list's file
// names are looked up directly below "/lib/modules" instead.
QString DriverFolder() {
  utsname u{};
  if (::uname(&u) != 0) return QStringLiteral("/lib/modules");
  return QStringLiteral("/lib/modules/%1/kernel").arg(QString::fromUtf8(u.release));
}
}  // namespace

int CheckConflictingDrivers(bool silent) {
  {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(QStringLiteral("Software\\ORV\\VUVUdo")) &&
        reg.ValueExists(QStringLiteral("VxDWarning")) && reg.ReadBool(QStringLiteral("VxDWarning")))
      return 0;
  }
  const QString listFile = ConflictingDriverListFile();
  if (listFile.isEmpty()) return 0;
  const QStringList found = FindConflictingDrivers(listFile, DriverFolder());
  // Stays false when no window is shown, so a silent run leaves the next check switched on; in
  // this function only the ticked box can store true.
  bool dontShowAgain = false;
  // A program that runs unattended reports them on stderr instead of a window nobody sees.
  if (!found.isEmpty() && !silent &&
      !orv::dialogs::TDialogService::Instance().CancelUnseenWindow(
          QStringLiteral("Conflicting device driver(s) found"),
          QStringLiteral("Device drivers that endanger writing: %1").arg(found.join(QStringLiteral(", "))))) {
    TStrangeProgForm form(found);
    orv::ui::CenterOnScreen(&form);
    form.exec();
    // The result of exec is not looked at: the box counts however the window was closed. It is
    // read here because the form ends with this block.
    dontShowAgain = form.cbShowAgain->isChecked();
  }
  try {
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(QStringLiteral("Software\\ORV\\VUVUdo"), true))
      reg.WriteBool(QStringLiteral("VxDWarning"), dontShowAgain);
  } catch (const std::exception& e) {
    // The machine settings may not be writable for this user; the report was made all the same.
    std::fprintf(stderr, "%s: \"VxDWarning\" not stored: %s\n", qPrintable(QCoreApplication::applicationName()), e.what());
  }
  return static_cast<int>(found.size());
}
