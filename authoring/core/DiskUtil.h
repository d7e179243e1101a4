// Small services of the authoring program: folder and path routines, free and total disk space, a
// byte count as text, a wait that keeps the event loop running, the screen metrics taken at start
// and the type text of a file. Paths are file-system paths with "/" (the routines of
// base/tools/PathUtil.h are the one copy of joining and space queries; these keep the authoring
// program's names and rules).
#pragma once

#include <QString>

#include <cstdint>

// The path exists and is a folder.
bool FolderExists(const QString& path);
// Creates the folder and every missing parent; one trailing "/" is dropped first; "" and "/" are
// left alone. Failures are not reported (callers that must know test FolderExists afterwards).
void ForceFolder(const QString& path);
// The folder with a trailing "/"; an empty text stays empty.
QString IncludeBackslash(const QString& folder);
// Folder and name joined with exactly one "/" (a leading "/" of the name is dropped).
QString JoinPath(const QString& folder, const QString& name);
QString JoinPath3(const QString& folder, const QString& name1, const QString& name2);
// Bytes available to the caller and total bytes of the file system holding the path; nonzero on
// success, both 0 on failure.
int GetDiskSpace(const QString& path, std::int64_t& freeBytes, std::int64_t& totalBytes);
// The two values of GetDiskSpace, -1 when it fails.
std::int64_t GetDiskFree(const QString& path);
std::int64_t GetDiskSize(const QString& path);
// "%d Bytes" below 1024, "%.0n KB" below 900 KB, "%.2n MB" below 900 MB, else "%.2n GB".
QString FormatByteSize(std::int64_t count);
// Returns after the given time, letting the application handle its events meanwhile.
void DelayWithMessages(int milliseconds);
// The extension without its dot, a blank and "File", in capitals ("MPG FILE"; " FILE" without
// an extension).
QString FileTypeText(const QString& path);

// The screen metrics read once at start: width and height in pixels and colour depth in bits per
// pixel of the primary screen; all 0 when there is no screen (LastError then says why).
struct TScreenMetrics {
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int ColorDepth = 0;
  QString LastError;
};
// Fills the metrics from the primary screen (needs a QGuiApplication; without one the values stay
// 0 and LastError is set).
void ReadScreenMetrics();
const TScreenMetrics& ScreenMetrics();
