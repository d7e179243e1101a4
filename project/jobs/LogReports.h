// The reports that head a writing log: the version block, the write settings block and the
// destination block. Each appends lines to a string list.
#pragma once

#include <QString>
#include <QStringList>

class TCDCreator;

// "Versions:", the operating-system line, one line per component file found, an empty line.
void GetVersionReport(QStringList& log);
// "Destination Device:" (or "Devices:"), one line per recorder of the engine, an empty line.
void GetDestinationReport(QStringList& log, TCDCreator& creator);

QString StripAccelerators(const QString& text);
// " [ ] caption", "X" in the third position when checked.
QString CheckBoxLine(const QString& caption, bool checked);
// " label item".
QString ComboLine(const QString& label, const QString& item);
// The same lines of a dialog's controls: project/jobs/ui/JobWindows.h.

namespace orv::jobs {
// One component line: "  %-17s %s (%s)" of the label with ":", the version text and the date text.
QString VersionLine(const QString& label, const QString& version, const QString& date);
// The file of a component: the system folder, the program's library folder, the program folder,
// the name as given; empty when none exists.
QString FindComponentFile(const QString& name);
}  // namespace orv::jobs
