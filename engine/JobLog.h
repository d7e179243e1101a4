// IJobLog: a status display that keeps the job's log itself.
#pragma once

#include <QStringList>

// A status display that keeps the job's log: the write action writes the log's head into it,
// the job saves it.
class IJobLog {
 public:
  virtual ~IJobLog() = default;
  virtual QStringList Log() const = 0;
  virtual void AppendLog(const QStringList& lines) = 0;
};
