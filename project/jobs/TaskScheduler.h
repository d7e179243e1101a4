// Presence of the system's task scheduler, found once at program start: the write settings dialog
// offers its "Scheduled tasks" choice only when a scheduler is present. The user's scheduler is
// the systemd user manager (its timers, over the session bus) or the `at` daemon; the check sits
// behind ITaskSchedulerProbe so tests decide what is present.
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

// The timer units of the user's systemd manager (org.freedesktop.systemd1 on the session bus),
// else `at` (its program, with its daemon running).
class TSystemTaskScheduler : public ITaskSchedulerProbe {
 public:
  bool Present() override;
  QStringList Tasks() override;
};

// Runs the presence test and lists the tasks (program start); a missing scheduler or a failed
// listing leaves the list empty, nothing is reported. Null probe: TSystemTaskScheduler.
void InitTaskScheduler(std::unique_ptr<ITaskSchedulerProbe> probe = nullptr);
void FinalizeTaskScheduler();
// Whether InitTaskScheduler ran (and FinalizeTaskScheduler did not since).
bool TaskSchedulerChecked();
bool TaskSchedulerAvailable();
// The names found at start.
QStringList ScheduledTasks();
