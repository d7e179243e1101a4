/*
 * Asks the system whether a task scheduler is there and keeps the answer for later readers.
 * InitTaskScheduler runs a probe and stores its results; the query functions return only what was
 * stored, and FinalizeTaskScheduler clears it. They share one state behind a mutex, so they may be
 * called from different threads.
 */
#include "project/jobs/TaskScheduler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFileInfo>

#include <mutex>

namespace {

struct TState {
  std::mutex Lock;
  bool Checked = false;
  bool Available = false;
  QStringList Tasks;
};
TState& State() {
  static TState s;
  return s;
}

const char* const kSystemd = "org.freedesktop.systemd1";

bool SystemdPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The interface pointer is null without a connection; a failed query below reads as false.
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(QString::fromLatin1(kSystemd)).value();
}

// `at` schedules only while its daemon runs: the program and the daemon's pid file.
bool AtPresent() {
  if (!QFileInfo(QStringLiteral("/usr/bin/at")).isExecutable()) return false;
  for (const char* pid : {"/run/atd.pid", "/var/run/atd.pid"})
    if (QFileInfo::exists(QString::fromLatin1(pid))) return true;
  return false;
}

}  // namespace

bool TSystemTaskScheduler::Present() { return SystemdPresent() || AtPresent(); }

// With only the at daemon present the list is empty although Present returns true.
QStringList TSystemTaskScheduler::Tasks() {
  QStringList names;
  if (!SystemdPresent()) return names;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kSystemd), QStringLiteral("/org/freedesktop/systemd1"),
      QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("ListUnitsByPatterns"));
  // The first list filters by unit state, and an empty one lets every state through.
  call << QStringList() << QStringList{QStringLiteral("*.timer")};
  // Blocks the calling thread for up to five seconds; an error or a timeout leaves the list empty.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return names;
  // a(ssssssouso): the unit name is the first field of each record.
  const QDBusArgument arg = reply.arguments().front().value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString name, description, load, active, sub, following, jobType;
    QDBusObjectPath path, jobPath;
    uint jobId = 0;
    arg.beginStructure();
    // The ten fields have to be read in the order of the signature, though only the name is kept.
    arg >> name >> description >> load >> active >> sub >> following >> path >> jobId >> jobType >> jobPath;
    arg.endStructure();
    names << name;
  }
  arg.endArray();
  return names;
}

void InitTaskScheduler(std::unique_ptr<ITaskSchedulerProbe> probe) {
  if (!probe) probe = std::make_unique<TSystemTaskScheduler>();
  // The probe runs before the lock is taken, so a slow bus call does not hold up readers; the
  // three values then change together.
  const bool present = probe->Present();
  QStringList tasks;
  if (present) tasks = probe->Tasks();
  std::lock_guard<std::mutex> l(State().Lock);
  State().Checked = true;
  State().Available = present;
  State().Tasks = tasks;
}

void FinalizeTaskScheduler() {
  std::lock_guard<std::mutex> l(State().Lock);
  State().Checked = false;
  State().Available = false;
  State().Tasks.clear();
}

bool TaskSchedulerChecked() {
  std::lock_guard<std::mutex> l(State().Lock);
  return State().Checked;
}

// Also false before InitTaskScheduler ran; TaskSchedulerChecked tells the two cases apart.
bool TaskSchedulerAvailable() {
  std::lock_guard<std::mutex> l(State().Lock);
  return State().Available;
}

// Returns a copy made under the lock, so a later change of the state does not touch it.
QStringList ScheduledTasks() {
  std::lock_guard<std::mutex> l(State().Lock);
  return State().Tasks;
}
