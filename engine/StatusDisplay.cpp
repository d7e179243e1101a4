/*
 * Turns a status or error code with its arguments into display text, and cuts a text into log
 * lines.
 */
#include "engine/StatusDisplay.h"

#include "engine/EngineCodes.h"

QString FormatStatusText(std::int32_t code, const TFormatArgs& args) {
  if (code == DWR_STAT_ERRORDETAILS) {
    if (!args.empty())
      if (auto p = std::get_if<const TWritingErrorInfo*>(&args[0]); p && *p)
        return WritingErrorDetails(**p);
    // Reached when the first argument is absent, of another type or a null pointer.
    return QString();
  }
  const QString format = code < 0 ? GetErrorText(code) : GetStatusText(code);
  return FormatText(format, args);
}

QStringList TStatusDisplay::SplitLogText(const QString& text) {
  QStringList lines;
  int start = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('\n')) continue;
    lines << text.mid(start, i - start);
    start = i + 1;
    // Only "\n\r" is swallowed whole; in "a\r\nb" the carriage return stays at the end of "a".
    if (start < text.size() && text[start] == QLatin1Char('\r')) {
      ++start;
      ++i;
    }
  }
  // An empty text therefore gives one empty line.
  lines << text.mid(start);
  return lines;
}
