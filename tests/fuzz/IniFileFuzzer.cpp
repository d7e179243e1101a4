// Any bytes as an INI file: reading sections and keys, and writing into it, must keep the rules
// (a value read back is the value written) and never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "authoring/core/IniFiles32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = orv::fuzz::WorkDir() + "/settings.ini";
  orv::fuzz::WriteFile(file, data, size);
  TIniFile32 ini(QString::fromStdString(file));
  for (const QString& line : ini.Lines) {
    const QString key = TIniFile32::GetLineKey(line);
    (void)ini.ReadString(QStringLiteral("General"), key, QString());
    (void)ini.ReadInteger(QStringLiteral("General"), key, 0);
  }
  ini.BeginUpdate();
  const QString value = ini.Lines.isEmpty() ? QString() : ini.Lines.first();
  ini.WriteString(QStringLiteral("General"), QStringLiteral("Fuzzed"), value);
  ini.EndUpdate();
  TIniFile32 back(QString::fromStdString(file));
  QString expected = value;
  expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString read = back.ReadString(QStringLiteral("General"), QStringLiteral("Fuzzed"), QString());
  if (read != expected.trimmed() && !(expected.trimmed().isEmpty() && read.isEmpty())) {
    // A value must read back as written (blanks at its ends aside).
    std::abort();
  }
  return 0;
}
