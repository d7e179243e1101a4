#include "authoring/core/ProjectCheck.h"

#include "authoring/core/VideoCD.h"

#include <QFileInfo>

namespace orv::authoring {

namespace {

bool EndsIn(const QString& path, const char* upperExtension) {
  return path.toUpper().endsWith(QLatin1String(upperExtension));
}

// The name shown for a file: the item's stored name, else the path's last part.
QString ShownName(const QString& name, const QString& path) {
  return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

}  // namespace

std::int64_t DiscCapacityBytes(int cdSize) { return DiscCapacitySectors(cdSize) * 2048; }

std::int64_t CheckedProjectSize(const TVideoCD& project) { return project.DataSize + project.TotalSize; }

TProjectCheck CheckVideoProject(const TVideoCD& project) {
  TProjectCheck check;
  QStringList& lines = check.Lines;
  lines << QString() << QStringLiteral("Checking project : ") + project.ProjectName << QString();
  const int heading = static_cast<int>(lines.size());

  for (const auto& v : project.Videos)
    if (EndsIn(v->VideoRealFileName, ".AVI") && !v->VideoFileProcessed)
      lines << QStringLiteral("The following file has to be converted : ") + ShownName(v->VideoFileName, v->VideoRealFileName);

  // Every file the disc or a conversion needs: a converted file by its full path, else the
  // source itself, of whatever kind.
  QStringList missing;
  for (const auto& v : project.Videos) {
    if (v->VideoFileProcessed) {
      if (!QFileInfo(v->ProcessedRealFileName).isFile())
        missing << QStringLiteral("The following file is not existing : ") +
                       ShownName(v->ProcessedFilename, v->ProcessedRealFileName);
    } else if (!QFileInfo(v->VideoRealFileName).isFile()) {
      missing << QStringLiteral("The following file is not existing : ") +
                     ShownName(v->VideoFileName, v->VideoRealFileName);
    }
  }
  if (!missing.isEmpty()) lines << QString() << missing;

  // A size equal to the capacity still fits.
  if (DiscCapacityBytes(project.CDSize) < CheckedProjectSize(project))
    lines << QString() << QStringLiteral("The project size is too large for the media type you have selected");

  check.Found = lines.size() > heading;
  return check;
}

}  // namespace orv::authoring
