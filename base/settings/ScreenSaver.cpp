#include "base/settings/ScreenSaver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace orv::settings {

namespace {

constexpr int kCallTimeoutMs = 5000;

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

QString ApplicationName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("discwright") : name;
}

// Whether a bus was to be expected: its address is given, or (the system bus) its usual socket is
// there. A command line run with no session bus at all, or on a bus where no screen saver runs,
// is not told on every write that nothing was inhibited; a bus that is there but does not answer,
// or a screen saver that refuses, is told, once per program run.
bool SessionBusExpected() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }
bool SystemBusExpected() {
  return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") ||
         std::filesystem::exists("/run/dbus/system_bus_socket") ||
         std::filesystem::exists("/var/run/dbus/system_bus_socket");
}

// Whether an error reply says that nobody serves the name: no screen saver (or login manager)
// runs in this session, so there is nothing to inhibit and nothing to tell.
bool NobodyServes(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

void Note(std::atomic<bool>& said, bool busExpected, const char* what, const QDBusMessage& reply, const QString& why) {
  if (!busExpected || NobodyServes(reply) || said.exchange(true)) return;
  std::fprintf(stderr, "%s is not inhibited while writing: %s\n", what, qPrintable(why));
}

std::atomic<bool> gSaverSaid{false};
std::atomic<bool> gSleepSaid{false};

// The reply of a call, or an error reply saying why there was none.
QDBusMessage Call(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& args) {
  if (!bus.isConnected()) {
    return QDBusMessage::createError(QStringLiteral("org.orv.NoBus"), QStringLiteral("no bus to reach it"));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
  call.setArguments(args);
  return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace

TScreenSaverInhibit::TScreenSaverInhibit(const QString& reason) {
  const QDBusMessage saver = Call(QDBusConnection::sessionBus(), kScreenSaverService, kScreenSaverPath,
                                  kScreenSaverService, QStringLiteral("Inhibit"), {ApplicationName(), reason});
  if (saver.type() == QDBusMessage::ReplyMessage && saver.arguments().size() == 1) {
    FCookie = saver.arguments().at(0).toUInt();
    FHaveCookie = true;
  } else {
    Note(gSaverSaid, SessionBusExpected(), "The screen saver", saver, saver.errorMessage());
  }
  const QDBusMessage sleep =
      Call(QDBusConnection::systemBus(), kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("Inhibit"),
           {QStringLiteral("sleep:idle"), ApplicationName(), reason, QStringLiteral("block")});
  if (sleep.type() == QDBusMessage::ReplyMessage && sleep.arguments().size() == 1) {
    FSleepLock = qvariant_cast<QDBusUnixFileDescriptor>(sleep.arguments().at(0));
  }
  if (!FSleepLock.isValid()) {
    Note(gSleepSaid, SystemBusExpected(), "Sleep", sleep,
         sleep.type() == QDBusMessage::ErrorMessage ? sleep.errorMessage() : QStringLiteral("no lock handed out"));
  }
}

TScreenSaverInhibit::~TScreenSaverInhibit() {
  if (FHaveCookie) {
    const QDBusMessage r = Call(QDBusConnection::sessionBus(), kScreenSaverService, kScreenSaverPath,
                                kScreenSaverService, QStringLiteral("UnInhibit"), {FCookie});
    if (r.type() == QDBusMessage::ErrorMessage) {
      std::fprintf(stderr, "The screen saver's inhibit could not be released: %s\n", qPrintable(r.errorMessage()));
    }
  }
  // The login manager's block ends when its descriptor is closed (FSleepLock's destructor).
}

}  // namespace orv::settings
