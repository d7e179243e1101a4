// Presence of the system's task scheduler, found once at program start: the write settings dialog
// offers its "Scheduled tasks" choice only when a scheduler is present. The scheduler is systemd
// (its timers, over the system bus) or a cron daemon; the check sits behind ITaskSchedulerProbe so
// tests decide what is present.
#pragma once

#include <QStringList>

#include <memory>

class ITaskSchedulerProbe {
 public:
  virtual ~ITaskSchedulerProbe() = default;
  virtual bool Present() = 0;
  // The names of the scheduled tasks; empty when they cannot be listed.
  virtual QStringList Tasks() = 0;
};

// systemd's timer units over org.freedesktop.systemd1, else a cron daemon (its program and its
// spool folder).
class TSystemTaskScheduler : public ITaskSchedulerProbe {
 public:
  bool Present() override;
  QStringList Tasks() override;
};

// Runs the presence test and lists the tasks (program start); a missing scheduler or a failed
// listing leaves the list empty, nothing is reported. Null probe: TSystemTaskScheduler.
void InitTaskScheduler(std::unique_ptr<ITaskSchedulerProbe> probe = nullptr);
void FinalizeTaskScheduler();
bool TaskSchedulerAvailable();
// The names found at start.
QStringList ScheduledTasks();
