// TCDDBSettings: title recognition's settings (e-mail address, server, what to do with several
// matches) under HKEY_CURRENT_USER "Software\Orv\Discwright\5.0\cddb", with two stored lists
// below that key:
//   "Requests": values "Item0", "Item1", ... each the comma text of a queued request: its disc
//               key, its queue time (ISO 8601; the older form in the system's date and time
//               format is read too) and its "cddb query" command;
//   "Servers":  values "Server0", ... each the comma text of a site: host, port, location.
// A stored value that cannot be read is skipped with a warning naming it; the rest load.
#pragma once

#include <QString>
#include <QStringList>

#include "base/settings/AppSett.h"
#include "base/titledb/CDDBUtil.h"
#include "burner/cddb/CDDB.h"

namespace orv::cddb {
// The class library's comma text: items joined by ","; an item holding a blank, a comma or a
// double quote (or an empty one) is quoted, inner quotes doubled. Reading also splits unquoted
// items at blanks, as that format does.
QString ToCommaText(const QStringList& items);
QStringList FromCommaText(const QString& text);
// A queue time as stored, and back (ISO 8601 first, then the system's and common older forms);
// false when the text is none of them.
QString QueueTimeText(double dateTime);
bool ParseQueueTime(const QString& text, double& dateTime);
}  // namespace orv::cddb

class TCDDBSettings : public TAppSettings {
  Q_OBJECT
  Q_PROPERTY(QString EMail MEMBER EMail)
  Q_PROPERTY(int NotExactAction MEMBER NotExactAction)
  Q_PROPERTY(QString CurrentServer MEMBER CurrentServer)
  Q_PROPERTY(int CurrentPort MEMBER CurrentPort)

 public:
  static QString DefaultKeyPath() { return QStringLiteral("Software\\Orv\\Discwright\\5.0\\cddb"); }
  explicit TCDDBSettings(const QString& keyPath = DefaultKeyPath(), QObject* parent = nullptr);

  QString EMail;
  int NotExactAction = 0;  // 0: take the first match, 1: let the user choose
  QString CurrentServer = TMMCDDB::DefaultServer();
  int CurrentPort = TMMCDDB::DefaultPort;
  TMMCDDBSites Sites;

  // The queue (the program's CDDBRequests() unless another is given) and the site list.
  void LoadRequests(TCDDBRequestList& requests);
  void SaveRequests(const TCDDBRequestList& requests);
  void LoadServers();
  void SaveServers();
};

// The program's instance; it loads the queue and the site list when first used.
TCDDBSettings& CDDBSettings();
