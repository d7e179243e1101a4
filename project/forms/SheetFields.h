// Moving a node's values in and out of a sheet's fields: project texts (the file's bytes, shown
// decoded and written back only when the user changed them, so an untouched text keeps its
// bytes), date-times (days since 1899-12-30) in a date and a time picker, and pattern lists.
#pragma once

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

#include "base/textcodec/TextCodec.h"

namespace orv::sheet {

inline const QDate kDayZero{1899, 12, 30};

inline void Put(QLineEdit* edit, const std::string& bytes) { edit->setText(orv::text::TextFromFile(bytes)); }
inline void Take(const QLineEdit* edit, std::string& bytes) {
  if (edit->text() != orv::text::TextFromFile(bytes)) bytes = orv::text::TextToFile(edit->text());
}

inline void PutDate(QDateEdit* date, QTimeEdit* time, double value) {
  const double days = std::floor(value);
  date->setDate(kDayZero.addDays(static_cast<qint64>(days)));
  time->setTime(QTime(0, 0).addMSecs(static_cast<int>(std::llround((value - days) * 86400000.0)) % 86400000));
}
inline double TakeDate(const QDateEdit* date, const QTimeEdit* time) {
  return static_cast<double>(kDayZero.daysTo(date->date())) + time->time().msecsSinceStartOfDay() / 86400000.0;
}

// The entries as the memo shows them, decoded.
inline QStringList ShownLines(const std::vector<std::string>& lines) {
  QStringList shown;
  for (const std::string& p : lines) shown << orv::text::TextFromFile(p);
  return shown;
}

// One line per entry; taken back only when the lines changed (empty lines dropped).
inline void PutLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  memo->setPlainText(ShownLines(lines).join(QLatin1Char('\n')));
}
inline void TakeLines(const QPlainTextEdit* memo, std::vector<std::string>& lines) {
  const QStringList now = memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (now == ShownLines(lines)) return;
  lines.clear();
  for (const QString& line : now) lines.push_back(orv::text::TextToFile(line));
}

}  // namespace orv::sheet
