// The states two writers save into the global settings, and which writer's whole state a loaded
// object holds. The lists differ in length, so a list mixed from both or cut short is seen.
#pragma once

#include <QString>
#include <QStringList>

#include "base/settings/DWRSett.h"

namespace orv::test {

inline QStringList WriterList(char tag) {
  QStringList list;
  const int n = tag == 'A' ? 7 : 3;
  for (int i = 0; i < n; ++i) list << QStringLiteral("%1%2").arg(QChar::fromLatin1(tag)).arg(i);
  return list;
}

inline int WriterBuffers(char tag) { return tag == 'A' ? 111 : 222; }

inline void ApplyWriterState(TGlobalSettings& s, char tag) {
  s.SetTempFiles(WriterList(tag));
  s.SetWriteBuffers(WriterBuffers(tag));
  s.SetDataPathList(WriterList(tag));
}

// "A" or "B" when the object holds exactly that writer's state, else empty.
inline QString WriterOf(const TGlobalSettings& s) {
  for (char tag : {'A', 'B'}) {
    if (s.TempFiles() == WriterList(tag) && s.DataPath() == WriterList(tag) &&
        s.WriteBuffers() == WriterBuffers(tag))
      return QString(QChar::fromLatin1(tag));
  }
  return QString();
}

inline QString DescribeState(const TGlobalSettings& s) {
  return QStringLiteral("TempFiles=%1 DataPath=%2 WriteBuffers=%3")
      .arg(s.TempFiles().join(','), s.DataPath().join(','))
      .arg(s.WriteBuffers());
}

}  // namespace orv::test
