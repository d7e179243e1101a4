// What reaches a running qmctrl on its instance channel: the command line of a second start, or
// a file manager's request to format or finalize a drive ("UDFMessage").
//
// Wire format (one channel message): "CMDLINE\n" followed by the command line as UTF-8, or the
// extension's "UDFMessage <wParam> <DriveIndex>" (packetwriting/UdfMessage.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "packetwriting/UdfMessage.h"

namespace qm {

inline constexpr char kControlCentreInstance[] = "QMCTRL";

// wParam of "UDFMessage" (the extension's codes).
inline constexpr int kUdfFormat = static_cast<int>(orv::qm::kUdfFormat);
inline constexpr int kUdfFinalizeAsk = static_cast<int>(orv::qm::kUdfFinalizeAsk);
inline constexpr int kUdfFinalizeNow = static_cast<int>(orv::qm::kUdfFinalizeNow);

// The next token of a command line; Text keeps the rest. Blanks and control characters before
// it are skipped; a double quote starts a stretch taken as it stands up to the next double
// quote (which is dropped); the token ends at a blank outside quotes, at the end of the text, or
// after 4096 characters.
QString NextToken(QString& text);
// A command line of the program and its arguments, quoted where they hold blanks.
QString JoinCommandLine(const QStringList& args);

QByteArray CommandLineMessage(const QString& commandLine);
QByteArray UdfMessage(int wParam, int driveIndex);

struct TInstanceMessage {
  enum class TKind { Invalid, CommandLine, Udf } Kind = TKind::Invalid;
  QString CommandLine;
  int WParam = 0;
  int DriveIndex = 0;
};
TInstanceMessage ParseInstanceMessage(const QByteArray& message);

// The commands of qmctrl's command line.
enum class TCommand { Format, Defrag, Scan, Exit, Autostart, Unknown };
TCommand CommandOf(const QString& argument);

}  // namespace qm
