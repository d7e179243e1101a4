// Checking a video project before it is written: videos that still need converting, files that
// are gone, and a project larger than its disc. The same lines go to the check window and to
// rmcmd check.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class TVideoCD;

namespace orv::authoring {

struct TProjectCheck {
  // The report: a heading (an empty line, "Checking project : " and the name, an empty line)
  // followed by the findings.
  QStringList Lines;
  // Something was found (the report window is shown only then).
  bool Found = false;
};

// The capacity in bytes of the disc CDSize chooses (the one disc table, DiscCapacitySectors);
// 0 outside the table.
std::int64_t DiscCapacityBytes(int cdSize);

// What the project's size is measured as against the disc: the data track and the video total.
std::int64_t CheckedProjectSize(const TVideoCD& project);

// Checks the project's items against the files on disk (main thread or any, it only reads).
TProjectCheck CheckVideoProject(const TVideoCD& project);

}  // namespace orv::authoring
