/*
 * Builds the texts shown for failures of the writing engine. FormatText fills a format string from
 * a list of tagged values, converting numbers with ArgAsInt64 or ArgAsDouble and widening each
 * result with Pad. EWritingError keeps a code with its arguments, and its constructors format the
 * table text at once, so the message is ready when the exception is caught. WritingErrorDetails
 * sends device name, error text and sense bytes through the same formatter.
 */
#include "engine/WritingError.h"

#include <QLocale>

#include <cmath>
#include <cstdio>

#include "engine/EngineCodes.h"

namespace {

// A character counts as its code unit. A double or a text gives false, so %d prints nothing for
// it, while ArgAsDouble does accept integers.
bool ArgAsInt64(const TFormatArg& a, std::int64_t* v) {
  if (auto p = std::get_if<std::int32_t>(&a)) return *v = *p, true;
  if (auto p = std::get_if<std::int64_t>(&a)) return *v = *p, true;
  if (auto p = std::get_if<QChar>(&a)) return *v = p->unicode(), true;
  return false;
}

bool ArgAsDouble(const TFormatArg& a, double* v) {
  if (auto p = std::get_if<double>(&a)) return *v = *p, true;
  std::int64_t i = 0;
  if (ArgAsInt64(a, &i)) return *v = static_cast<double>(i), true;
  return false;
}

QString Pad(QString s, int width, bool left) {
  if (width > s.size()) {
    QString fill(width - s.size(), QLatin1Char(' '));
    s = left ? s + fill : fill + s;
  }
  return s;
}

}  // namespace

QString FormatText(const QString& format, const TFormatArgs& args) {
  QString out;
  std::size_t next = 0;
  const QLocale locale = QLocale::system();
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    // start stays on the percent sign, so that an unknown conversion, or one cut off by the end of
    // the format such as "%5", can be copied out as plain text.
    qsizetype start = i++;
    if (i >= format.size()) {
      out += c;
      break;
    }
    if (format[i] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      continue;
    }
    bool left = false;
    if (format[i] == QLatin1Char('-')) {
      left = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && format[i].isDigit()) width = width * 10 + format[i++].digitValue();
    int precision = -1;
    if (i < format.size() && format[i] == QLatin1Char('.')) {
      ++i;
      precision = 0;
      while (i < format.size() && format[i].isDigit())
        precision = precision * 10 + format[i++].digitValue();
    }
    if (i >= format.size()) {
      out += format.mid(start);
      break;
    }
    const char conv = format[i].toLower().toLatin1();
    const TFormatArg* arg = next < args.size() ? &args[next] : nullptr;
    QString text;
    bool known = true;
    std::int64_t iv = 0;
    double dv = 0;
    switch (conv) {
      case 'd':
      case 'u':
        if (arg && ArgAsInt64(*arg, &iv)) {
          // A negative value is shown by its low 32 bits: -1 prints as 4294967295.
          if (conv == 'u' && iv < 0) iv = static_cast<std::uint32_t>(iv);
          text = QString::number(iv < 0 ? -iv : iv);
          if (precision > text.size()) text = QString(precision - text.size(), QLatin1Char('0')) + text;
          // The sign goes on after the zeros because the precision counts digits alone: -5 with
          // "%.2d" becomes "-05".
          if (iv < 0) text.prepend(QLatin1Char('-'));
        }
        break;
      case 'x':
        if (arg && ArgAsInt64(*arg, &iv)) {
          // The stored type decides the width: -1 gives FFFFFFFF as a 32-bit value and sixteen F
          // digits as a 64-bit one.
          std::uint64_t u = std::holds_alternative<std::int32_t>(*arg)
                                ? static_cast<std::uint32_t>(iv)
                                : static_cast<std::uint64_t>(iv);
          text = QString::number(u, 16).toUpper();
          if (precision > text.size()) text = QString(precision - text.size(), QLatin1Char('0')) + text;
        }
        break;
      case 's':
        if (arg) {
          if (auto p = std::get_if<QString>(arg)) text = *p;
          else if (auto q = std::get_if<QChar>(arg)) text = QString(*q);
          if (precision >= 0 && text.size() > precision) text.truncate(precision);
        }
        break;
      case 'c':
        if (arg && ArgAsInt64(*arg, &iv)) text = QString(QChar(static_cast<char16_t>(iv)));
        break;
      case 'f':
        if (arg && ArgAsDouble(*arg, &dv))
          text = locale.toString(dv, 'f', precision < 0 ? 2 : precision)
                     .remove(locale.groupSeparator());
        break;
      case 'n':
        if (arg && ArgAsDouble(*arg, &dv)) {
          QLocale l = locale;
          l.setNumberOptions(QLocale::DefaultNumberOptions);
          text = l.toString(dv, 'f', precision < 0 ? 2 : precision);
        }
        break;
      case 'e':
        if (arg && ArgAsDouble(*arg, &dv)) text = locale.toString(dv, 'e', precision < 0 ? 15 : precision);
        break;
      case 'g':
        if (arg && ArgAsDouble(*arg, &dv)) text = locale.toString(dv, 'g', precision < 0 ? 15 : precision);
        break;
      case 'p':
        if (arg) {
          if (auto p = std::get_if<const void*>(arg))
            text = QString::number(reinterpret_cast<quintptr>(*p), 16).toUpper().rightJustified(8, QLatin1Char('0'));
        }
        break;
      default:
        known = false;
        break;
    }
    if (!known) {
      // No argument is used up here, so the conversions that follow still get their own values.
      out += format.mid(start, i - start + 1);
      continue;
    }
    // An argument of the wrong type is used up as well, which keeps the later ones in step. Its
    // empty text is still padded, so "%5d" then gives five blanks.
    ++next;
    out += Pad(text, width, left);
  }
  return out;
}

QString WritingErrorDeviceText(const TWritingErrorInfo& info) {
  QString name;
  if (info.Device) {
    TDeviceInfo di{};
    if (info.Device->GetDeviceInfo(&di) == HW_OK)
      name = QString::fromUtf8(orv::hw::GetFixedText(di.Name).c_str()).trimmed();
  }
  // The index counts from 0 but is shown from 1: index 0 gives "[1] name". If the device
  // information cannot be read, the bracket stands with an empty name.
  if (info.DeviceIndex != -1) return QStringLiteral("[%1] %2").arg(info.DeviceIndex + 1).arg(name);
  return name;
}

QString WritingErrorDetails(const TWritingErrorInfo& info) {
  QString error;
  if (info.LastErrorResult == 0 && info.HasText) {
    error = QString::fromUtf8(orv::hw::GetFixedText(info.ErrorName).c_str()) + QLatin1Char('\n') +
            QString::fromUtf8(orv::hw::GetFixedText(info.ErrorText).c_str());
  }
  QString sense;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&info.Sense);
  // Dumps the record in memory order, two digits per byte, so 10 shows as 0A. A record that was
  // not filled prints as zeros.
  for (std::size_t i = 0; i < sizeof(info.Sense); ++i) {
    if (i) sense += QLatin1Char(' ');
    sense += QStringLiteral("%1").arg(b[i], 2, 16, QLatin1Char('0')).toUpper();
  }
  return FormatText(GetStatusText(DWR_STAT_ERRORDETAILS),
                    {WritingErrorDeviceText(info), error, sense});
}

EWritingError::EWritingError(std::int32_t code) : EWritingError(code, TFormatArgs{}) {}

EWritingError::EWritingError(std::int32_t code, TFormatArgs args)
    : Exception(std::string()), FParams(std::move(args)), FCode(code) {
  // Must wait for the body: Text reads FCode and FParams, which the initialiser list sets first.
  SetMessage(Text().toStdString());
}

EWritingError::EWritingError(std::int32_t code, const TWritingErrorInfo& info, TFormatArgs args)
    : Exception(std::string()), FParams(std::move(args)), FInfo(info), FCode(code) {
  SetMessage(Text().toStdString());
}

EWritingError EWritingError::WithMessage(const QString& message) {
  // Code 0 makes Text return the stored message instead of a table text, so percent signs in a
  // finished message are not taken for conversions.
  EWritingError e(0);
  e.SetMessage(message.toStdString());
  return e;
}

QString EWritingError::Text() const {
  if (FCode == 0) return QString::fromStdString(Message());
  return FormatText(GetErrorText(FCode), FParams);
}
