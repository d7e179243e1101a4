/*
 * Builds the text blocks that open a writing log, appending lines to a list the caller owns. The
 * version block combines the running kernel's figures with the file dates of the components found
 * on disk; the destination block asks each recorder of the engine for its identity. Both end with
 * an empty line, so they can follow one another. The small builders at the end turn dialog
 * controls into lines with the same one-space indent.
 */
#include "project/jobs/LogReports.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <sys/utsname.h>

#include "base/settings/DWRSett.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/WritingError.h"
#include "platform/win/Paths.h"

namespace {

QString Fixed(const char* field, std::size_t width) {
  return QString::fromStdString(orv::hw::GetFixedText(field, width));
}

QString OperatingSystemLine() {
  struct utsname u {};
  QString name = QStringLiteral("Linux");
  int major = 0, minor = 0, build = 0;
  if (::uname(&u) == 0) {
    name = QString::fromUtf8(u.sysname);
    const QStringList parts = QString::fromUtf8(u.release).split(QLatin1Char('.'));
    // Takes the leading digits of one part, and 0 for a part that is absent or starts with none:
    // the release "5.15.0-91-generic" splits into "5", "15" and "0-91-generic" and gives 5, 15 and
    // 0.
    auto number = [&parts](int i) {
      if (i >= parts.size()) return 0;
      QString digits;
      for (QChar c : parts[i]) {
        if (!c.isDigit()) break;
        digits += c;
      }
      return digits.toInt();
    };
    major = number(0);
    minor = number(1);
    build = number(2);
  }
  // Trimming drops the blanks at both ends, the indent of the format included, so the indent is
  // put back afterwards.
  return FormatText(QStringLiteral("  Operating System: %s %d.%.2d (Build %d: %s)"),
                    {name, major, minor, build, QSysInfo::prettyProductName()})
      .trimmed()
      .prepend(QStringLiteral("  "));
}

}  // namespace

namespace orv::jobs {

QString VersionLine(const QString& label, const QString& version, const QString& date) {
  return FormatText(QStringLiteral("  %-17s %s (%s)"), {label + QLatin1Char(':'), version, date});
}

QString FindComponentFile(const QString& name) {
  if (name.isEmpty()) return QString();
  const QStringList folders = {
      QStringLiteral("/usr/lib"),
      QString::fromStdString(orv::paths::ProgramLibraryDir()),
      QString::fromStdString(orv::paths::ProgramDir()),
  };
  // The first hit wins. QDir::filePath returns an absolute name unchanged, so a full path is
  // already settled in this loop; a relative name is tried last against the current directory.
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QFileInfo f(QDir(folder).filePath(name));
    if (f.isFile()) return f.absoluteFilePath();
  }
  const QFileInfo f(name);
  if (f.isFile()) return f.absoluteFilePath();
  return QString();
}

}  // namespace orv::jobs

void GetVersionReport(QStringList& log) {
  log << QStringLiteral("Versions:");
  log << OperatingSystemLine();
  struct Component {
    QString Label;
    QString File;
  };
  std::vector<Component> components = {
      {QStringLiteral("Twinmark"), GlobalSettings().GetProgPath(1)},
      {QStringLiteral("Discmark"), GlobalSettings().GetProgPath(0)},
      {QStringLiteral("CD-R Drivers"), QString::fromLatin1(HardwareLibraryName)},
      {QStringLiteral("ISO/UDF Creator"), QStringLiteral("libzederu.so")},
      {QStringLiteral("JukeBox Support"), QStringLiteral("libDWRJUKE.so")},
      {QStringLiteral("DUZAZ Interface"), QStringLiteral("libDUZAZ.so")},
      {QStringLiteral("DUZAZ Driver"), QStringLiteral("drivers/duzaz.ko")},
  };
  for (const Component& c : components) {
    const QString file = orv::jobs::FindComponentFile(c.File);
    // A component that is not found, or whose path in the settings is empty, gets no line.
    if (file.isEmpty()) continue;
    const QDateTime time = QFileInfo(file).lastModified();
    const QString date = time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QStringLiteral("-");
    // Our files carry no version resource: the version text stays empty.
    log << orv::jobs::VersionLine(c.Label, QString(), date);
  }
  log << QString();
}

void GetDestinationReport(QStringList& log, TCDCreator& creator) {
  const std::size_t n = creator.Recorders.size();
  log << (n == 1 ? QStringLiteral("Destination Device:") : QStringLiteral("Destination Devices:"));
  for (std::size_t i = 0; i < n; ++i) {
    ICDRDevice* r = creator.Recorders[i].Get();
    // Numbers start at 1 and appear only with several recorders. A null recorder or a failed query
    // still leaves its line, so the numbers keep matching the positions in Recorders.
    QString line = n == 1 ? QStringLiteral(" ") : QStringLiteral(" [%1] ").arg(i + 1);
    TDeviceInfo info{};
    if (r && r->GetDeviceInfo(&info) == HW_OK)
      line += Fixed(info.Name, sizeof info.Name) + QLatin1Char(' ') + Fixed(info.Revision, sizeof info.Revision);
    TRecorderInfo rec{};
    if (r && r->GetRecorderInfo(&rec) == HW_OK) {
      // The driver name comes with its own length; clamping that to the array keeps the read
      // inside rec.
      const std::size_t len = std::min<std::size_t>(rec.DriverNameLength, sizeof rec.DriverName);
      line += QLatin1Char(' ') + QString::fromLatin1(rec.DriverName, static_cast<int>(len));
    }
    log << line;
  }
  log << QString();
}

QString StripAccelerators(const QString& text) {
  QString s = text;
  s.remove(QLatin1Char('&'));
  return s;
}

QString CheckBoxLine(const QString& caption, bool checked) {
  QString line = QStringLiteral(" [ ] ") + StripAccelerators(caption);
  // Index 2 is the blank between the brackets, which is there even for an empty caption.
  if (checked) line[2] = QLatin1Char('X');
  return line;
}

QString ComboLine(const QString& label, const QString& item) {
  // Both texts go in with one arg call, so a "%2" inside the label is not taken for a placeholder.
  return QStringLiteral(" %1 %2").arg(StripAccelerators(label), item);
}
