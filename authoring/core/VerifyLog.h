// The verification log: lines in which project loading and the media checks report problems,
// collected here without any window. A window (or a command-line host) shows them through the
// main window's services and clears them when it closes.
#pragma once

#include <QString>
#include <QStringList>

class TVerifyLog {
 public:
  QString Caption = QStringLiteral("Error while adding file to project");
  QStringList Lines;
  // Set when the user closed the log with "Ignore"; a check clears it as it starts.
  bool Ignore = false;

  void Add(const QString& line) { Lines << line; }
  void Clear() { Lines.clear(); }
  bool IsEmpty() const { return Lines.isEmpty(); }
};

// The program's one log (main thread only).
TVerifyLog& VerifyLog();
