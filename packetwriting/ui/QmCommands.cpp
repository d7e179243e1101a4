/*
 * Turns command lines and UDF notices into byte messages and back, and maps single arguments to
 * commands. JoinCommandLine quotes arguments with blanks so that NextToken can split them again,
 * and CommandOf names the command of one such token.
 */
#include "packetwriting/ui/QmCommands.h"

namespace qm {

// Cuts the first token off text and returns it, empty when nothing is left. Quotes may open inside
// a token: a"b c"d e gives "ab cd" and leaves the blank and the e.
QString NextToken(QString& text) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  // Blanks, control characters and empty pairs of quotes before the token.
  for (;;) {
    while (i < n && text[i].unicode() >= 1 && text[i].unicode() <= 32) ++i;
    if (i + 1 < n && text[i] == QLatin1Char('"') && text[i + 1] == QLatin1Char('"')) {
      i += 2;
      continue;
    }
    break;
  }
  QString token;
  int taken = 0;
  // At 4096 characters the token ends and the rest stays in text for the next call.
  while (i < n && taken < 4096) {
    const QChar c = text[i];
    if (c == QLatin1Char('"')) {
      ++i;
      while (i < n && text[i] != QLatin1Char('"') && taken < 4096) {
        token += text[i++];
        ++taken;
      }
      if (i < n && text[i] == QLatin1Char('"')) ++i;
      continue;
    }
    if (c.unicode() <= 32) break;
    token += c;
    ++taken;
    ++i;
  }
  text = text.mid(i);
  return token;
}

QString JoinCommandLine(const QStringList& args) {
  QStringList parts;
  for (const QString& a : args) {
    QString clean = a;
    // Quotes are removed because NextToken knows no escape for them.
    clean.remove(QLatin1Char('"'));
    parts << ((clean.isEmpty() || clean.contains(QLatin1Char(' ')) || clean.contains(QLatin1Char('\t')))
                  ? QLatin1Char('"') + clean + QLatin1Char('"')
                  : clean);
  }
  return parts.join(QLatin1Char(' '));
}

QByteArray CommandLineMessage(const QString& commandLine) { return "CMDLINE\n" + commandLine.toUtf8(); }

QByteArray UdfMessage(int wParam, int driveIndex) {
  return QByteArray::fromStdString(
      orv::qm::EncodeUdfMessage({static_cast<uint32_t>(wParam), static_cast<uint32_t>(driveIndex)}));
}

TInstanceMessage ParseInstanceMessage(const QByteArray& message) {
  TInstanceMessage m;
  if (message.startsWith("CMDLINE\n")) {
    m.Kind = TInstanceMessage::TKind::CommandLine;
    // 8 is the length of the CMDLINE prefix with its line feed.
    m.CommandLine = QString::fromUtf8(message.mid(8));
    return m;
  }
  // A message that fits neither form keeps the default Kind.
  if (const auto udf = orv::qm::DecodeUdfMessage(message.toStdString())) {
    m.Kind = TInstanceMessage::TKind::Udf;
    m.WParam = static_cast<int>(udf->Command);
    m.DriveIndex = static_cast<int>(udf->DriveIndex);
  }
  return m;
}

TCommand CommandOf(const QString& argument) {
  const QString a = argument.toLower();
  if (a == QLatin1String("/format")) return TCommand::Format;
  if (a == QLatin1String("/defrag")) return TCommand::Defrag;
  if (a == QLatin1String("/scan")) return TCommand::Scan;
  if (a == QLatin1String("/exit")) return TCommand::Exit;
  // Matches anywhere in the argument, unlike the exact tests above.
  if (a.contains(QLatin1String("/autostart"))) return TCommand::Autostart;
  return TCommand::Unknown;
}

}  // namespace qm
