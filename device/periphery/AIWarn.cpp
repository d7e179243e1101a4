/*
 * Asks the desktop through a gsettings child process whether it mounts inserted discs by itself,
 * and warns the user if so. The check reaches the setting through the pair of functions held by
 * DesktopAutoMount, so replacing that pair redirects both reading and writing.
 * InstallPeripheryServices hooks the check and the virus engine query into the settings services,
 * and must run before those are used.
 */
#include "device/periphery/AIWarn.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include "base/appsettings/SettingsDlg.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "device/periphery/NSEVirusScanner.h"

namespace {

const QString kSchema = QStringLiteral("org.gnome.desktop.media-handling");
const QString kKey = QStringLiteral("automount");

// Runs gsettings with the arguments; the standard output when it succeeded.
std::optional<QString> GSettings(const QStringList& args) {
  // The tool is started directly with an argument list, without a shell, so the arguments need no
  // quoting.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (tool.isEmpty()) return std::nullopt;
  QProcess p;
  p.start(tool, args);
  // Also false when the tool could not be started. The caller is blocked meanwhile, for about
  // eleven seconds at worst; the second wait lets the killed process end before its QProcess is
  // destroyed.
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
  }
  // gsettings exits with an error for an unknown schema or key, so a desktop without the setting
  // ends here.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  // Trimming removes the line end, without which the comparison with "true" would fail.
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TDesktopAutoMount DefaultAutoMount() {
  return {[]() -> std::optional<bool> {
            const auto out = GSettings({QStringLiteral("get"), kSchema, kKey});
            // Any other output counts as no setting rather than as off.
            if (!out || (*out != QLatin1String("true") && *out != QLatin1String("false"))) return std::nullopt;
            return *out == QLatin1String("true");
          },
          [](bool on) {
            // A successful "set" prints nothing, so success is a present value, even an empty one.
            return GSettings({QStringLiteral("set"), kSchema, kKey, on ? QStringLiteral("true") : QStringLiteral("false")})
                .has_value();
          }};
}

}  // namespace

TDesktopAutoMount& DesktopAutoMount() {
  // Made on first use and returned by reference, so an assignment to it takes effect for all
  // callers.
  static TDesktopAutoMount setting = DefaultAutoMount();
  return setting;
}

void ResetDesktopAutoMount() { DesktopAutoMount() = DefaultAutoMount(); }

TAutoInsertDlg::TAutoInsertDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Warning"));
  // The widgets are made without a parent; the layouts hand them to this dialog, which deletes
  // them.
  auto* lay = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel(QStringLiteral("Automatic insert notification is turned on for some devices.")));
  auto* why = new QLabel(QStringLiteral("This can cause problems while writing on a CD. Insert notification should be switched off for CD writers."));
  why->setWordWrap(true);
  why->setMinimumWidth(380);
  texts->addWidget(why);
  head->addLayout(texts, 1);
  lay->addLayout(head);
  lay->addWidget(cbAutoInsert = new QCheckBox(QStringLiteral("Turn on Automatic insert notification.")));
  lay->addWidget(cbDontShow = new QCheckBox(QStringLiteral("&Do not show this message again")));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  lay->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  orv::ui::CenterOnScreen(this);
}

void CheckAutoInsertNotification(const std::function<int(TAutoInsertDlg&)>& exec) {
  const std::optional<bool> automount = DesktopAutoMount().Get();
  bool warningOff = SettingsServices().IsAutoInsertWarningOff();
  // An unreadable setting counts as off, so no dialog appears.
  if (automount.value_or(false) && !warningOff) {
    TAutoInsertDlg dlg;
    // The box starts ticked to mirror the current state; unticking it and pressing OK asks for the
    // switch-off.
    dlg.cbAutoInsert->setChecked(true);
    const int result = exec ? exec(dlg) : dlg.exec();
    // Set runs only after OK with the box unticked, and the message appears only if Set fails.
    if (result == QDialog::Accepted && !dlg.cbAutoInsert->isChecked() && !DesktopAutoMount().Set(false))
      MessageBoxCentered(nullptr, QStringLiteral("The desktop's automatic mounting of inserted discs could not be switched off."),
                         QStringLiteral("Warning"), MB_OK | MB_ICONERROR);
    // Taken over after Cancel too.
    warningOff = dlg.cbDontShow->isChecked();
  }
  SettingsServices().SetAutoInsertWarningOff(warningOff);
}

void InstallPeripheryServices() {
  SettingsServices().RunAutoInsertCheck = [] { CheckAutoInsertNotification(); };
  SettingsServices().ReadVirusEngineInfo = [] { return ReadNseEngineInfo(); };
}
