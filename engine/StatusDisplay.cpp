#include "engine/StatusDisplay.h"

#include "engine/EngineCodes.h"

QString FormatStatusText(std::int32_t code, const TFormatArgs& args) {
  if (code == DWR_STAT_ERRORDETAILS) {
    if (!args.empty())
      if (auto p = std::get_if<const TWritingErrorInfo*>(&args[0]); p && *p)
        return WritingErrorDetails(**p);
    return QString();
  }
  const QString format = code < 0 ? GetErrorText(code) : GetStatusText(code);
  return FormatText(format, args);
}
