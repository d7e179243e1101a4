/*
 * Keeps the queue of title requests and the list of servers in the registry as comma text, one
 * value for each entry. A save writes the entries into a subkey made anew; a load sorts the value
 * names by their number, splits and checks each text and skips an entry it cannot use. Both run
 * through one helper that opens the subkey inside a transaction and rolls back on an exception.
 * The program's shared instance does both loads at its first use.
 */
#include "burner/cddb/CDDBSettings.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>

#include "base/tools/DateTime.h"

namespace orv::cddb {

QString ToCommaText(const QStringList& items) {
  QStringList out;
  for (const QString& item : items) {
    // An empty item needs its quotes: FromCommaText reads an empty text as no items, but two
    // quotes as one empty item.
    const bool quote = item.isEmpty() || item.contains(u' ') || item.contains(u',') || item.contains(u'"');
    out.append(quote ? u'"' + QString(item).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"' : item);
  }
  return out.join(u',');
}

QStringList FromCommaText(const QString& text) {
  QStringList out;
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto skipBlanks = [&] {
    while (i < n && text[i] <= u' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    QString item;
    if (text[i] == u'"') {
      ++i;
      while (i < n) {
        if (text[i] == u'"') {
          // Inside quotes a doubled quote stands for one: "a""b" reads as a"b. Without a closing
          // quote the item runs to the end of the text.
          if (i + 1 < n && text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] > u' ' && text[i] != u',') item += text[i++];
    }
    // An unquoted item is empty only in front of a comma, which is consumed below, so each turn of
    // the loop moves on. Without a comma the next item simply begins: a b gives two.
    out.append(item);
    skipBlanks();
    if (i < n && text[i] == u',') {
      ++i;
      skipBlanks();
      // A comma at the very end stands for one more, empty item: "a," gives a and an empty string.
      if (i == n) out.append(QString());
    }
  }
  return out;
}

namespace {

QDateTime ToQDateTime(double value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

}  // namespace

QString QueueTimeText(double dateTime) { return ToQDateTime(dateTime).toString(Qt::ISODate); }

bool ParseQueueTime(const QString& text, double& dateTime) {
  QDateTime t = QDateTime::fromString(text, Qt::ISODate);
  // Older queues hold the time in the system's format of the day they were written.
  const QLocale system = QLocale::system();
  if (!t.isValid()) t = system.toDateTime(text, QLocale::ShortFormat);
  if (!t.isValid()) t = system.toDateTime(text, QLocale::LongFormat);
  // The first form that fits wins. 12/24/2026 8:15:00 PM needs the AP form; 24/12/2026 20:15:00
  // fails there, having no AM or PM, and is read by the next one, day first. The forms without a
  // time give midnight.
  for (const char* form : {"dd.MM.yyyy HH:mm:ss", "d.M.yyyy H:mm:ss", "M/d/yyyy h:mm:ss AP", "d/M/yyyy H:mm:ss",
                           "dd/MM/yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "dd.MM.yyyy", "M/d/yyyy"}) {
    if (t.isValid()) break;
    t = QLocale::c().toDateTime(text, QString::fromLatin1(form));
  }
  if (!t.isValid()) return false;
  const QDate d = t.date();
  const QTime c = t.time();
  return TryEncodeDateTime(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), c.msec(), dateTime);
}

}  // namespace orv::cddb

using orv::cddb::FromCommaText;
using orv::cddb::ToCommaText;

TCDDBSettings::TCDDBSettings(const QString& keyPath, QObject* parent) : TAppSettings(keyPath, parent) {}

namespace {

// Runs `work` on the subkey of the settings key in one registry transaction.
template <typename Work>
void WithSubkey(const QString& key, bool forWriting, bool recreate, Work work) {
  TQtRegistry reg(HKEY_CURRENT_USER);
  reg.BeginTransaction(forWriting);
  try {
    // Without the deletion a shorter list would leave values of a longer one behind: after saving
    // three entries and then one, Item1 and Item2 would load again.
    if (recreate && reg.KeyExists(key)) reg.DeleteKey(key);
    const bool open = forWriting ? reg.OpenKey(key, true) : reg.OpenKeyReadOnly(key);
    if (!open && forWriting) throw ERegistryException("Failed to open the registry key " + key.toStdString());
    // A key that cannot be opened is no error when reading: the work is left out and the caller's
    // data stays as it was.
    if (open) {
      work(reg);
      reg.CloseKey();
    }
    reg.CommitTransaction();
  } catch (...) {
    reg.RollbackTransaction();
    throw;
  }
}

}  // namespace

// Adds to the given list without clearing it, so the caller passes an empty one to get just what
// is stored.
void TCDDBSettings::LoadRequests(TCDDBRequestList& requests) {
  WithSubkey(FKey + QStringLiteral("\\Requests"), false, false, [&](TQtRegistry& reg) {
    QStringList names = reg.GetValueNames();
    // "Item0", "Item1", ... in their index order, not in the order of their names.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
      return a.mid(4).toInt() < b.mid(4).toInt();
    });
    for (const QString& name : names) {
      QString text;
      const QStringList items = orv::settings::ReadStringValue(reg, name, text) ? FromCommaText(text) : QStringList();
      TCDDBRequestInfo info;
      // The count is tested first because the later tests read items 1 and 2; a value that could
      // not be read arrives as an empty list and fails here too.
      if (items.size() < 3 || !orv::cddb::ParseQueueTime(items[1], info.Queued) ||
          !items[2].startsWith(QStringLiteral("cddb query "))) {
        qWarning().noquote() << "A queued title request cannot be read and is dropped:" << name << text;
        continue;
      }
      info.Key = items[0].toStdString();
      QString query = items[2];
      if (!query.endsWith(QStringLiteral("\r\n"))) query += QStringLiteral("\r\n");
      requests.Add(query.toStdString(), info);
    }
  });
}

void TCDDBSettings::SaveRequests(const TCDDBRequestList& requests) {
  WithSubkey(FKey + QStringLiteral("\\Requests"), true, true, [&](TQtRegistry& reg) {
    for (std::size_t i = 0; i < requests.Count(); ++i) {
      const auto& r = requests.Item(i);
      QString query = QString::fromStdString(r.Query);
      if (query.endsWith(QStringLiteral("\r\n"))) query.chop(2);
      reg.WriteString(QStringLiteral("Item%1").arg(i),
                      ToCommaText({QString::fromStdString(r.Info.Key), orv::cddb::QueueTimeText(r.Info.Queued), query}));
    }
  });
}

void TCDDBSettings::LoadServers() {
  WithSubkey(FKey + QStringLiteral("\\Servers"), false, false, [&](TQtRegistry& reg) {
    Sites.clear();
    QStringList names = reg.GetValueNames();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
      return a.mid(6).toInt() < b.mid(6).toInt();
    });
    for (const QString& name : names) {
      QString text;
      const QStringList items = orv::settings::ReadStringValue(reg, name, text) ? FromCommaText(text) : QStringList();
      bool ok = false;
      TMMCDDBSite site;
      if (items.size() >= 2) site.Port = items[1].toInt(&ok);
      if (!ok || items[0].isEmpty()) {
        qWarning().noquote() << "A stored title server cannot be read and is skipped:" << name << text;
        continue;
      }
      site.Site = items[0];
      // A location stored without quotes was split at its blanks; joining restores it:
      // a.host,8880,Some City gives "Some City".
      site.Location = items.mid(2).join(u' ');
      Sites.push_back(site);
    }
  });
}

void TCDDBSettings::SaveServers() {
  WithSubkey(FKey + QStringLiteral("\\Servers"), true, true, [&](TQtRegistry& reg) {
    for (std::size_t i = 0; i < Sites.size(); ++i) {
      const TMMCDDBSite& s = Sites[i];
      reg.WriteString(QStringLiteral("Server%1").arg(i), ToCommaText({s.Site, QString::number(s.Port), s.Location}));
    }
  });
}

// The static is set up once, at the first call, and its object is not deleted, so the reference
// stays valid until the program ends. An exception leaving the initializer would make the next
// call start over, hence the catch inside it.
TCDDBSettings& CDDBSettings() {
  static TCDDBSettings* settings = [] {
    auto* s = new TCDDBSettings();
    try {
      s->LoadRequests(CDDBRequests());
      s->LoadServers();
    } catch (const std::exception& e) {
      qWarning().noquote() << "The title requests and servers cannot be read:" << e.what();
    }
    return s;
  }();
  return *settings;
}
