/*
 * Adapts the path and disk routines of PathUtil to QString callers, and adds byte counts as text,
 * a timed wait and a record of the screen. The path and disk functions keep no state between
 * calls. The screen record is shared by the whole program: ReadScreenMetrics fills it and
 * ScreenMetrics hands out a reference to it, so a caller that asks before the first read sees
 * zeros.
 */
#include "authoring/core/DiskUtil.h"

#include "base/tools/PathUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace {
TScreenMetrics gMetrics;
}

bool FolderExists(const QString& path) {
  if (path.isEmpty()) return false;
  return QFileInfo(path).isDir();
}

void ForceFolder(const QString& path) {
  QString p = path;
  if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (p.isEmpty() || p == QLatin1String("/")) return;
  QDir().mkpath(p);
}

QString IncludeBackslash(const QString& folder) {
  return QString::fromStdString(AddBackslash(folder.toStdString()));
}

QString JoinPath(const QString& folder, const QString& name) {
  return QString::fromStdString(::JoinPath(folder.toStdString(), name.toStdString()));
}

QString JoinPath3(const QString& folder, const QString& name1, const QString& name2) {
  return JoinPath(JoinPath(folder, name1), name2);
}

int GetDiskSpace(const QString& path, std::int64_t& freeBytes, std::int64_t& totalBytes) {
  freeBytes = 0;
  totalBytes = 0;
  const std::string p = path.toStdString();
  const std::int64_t f = DiskFreeBytes(p), t = DiskTotalBytes(p);
  // Both queries must succeed before either result is stored, so a failure never leaves one real
  // figure beside a zero.
  if (f < 0 || t < 0) return 0;
  freeBytes = f;
  totalBytes = t;
  return 1;
}

std::int64_t GetDiskFree(const QString& path) {
  std::int64_t f = 0, t = 0;
  return GetDiskSpace(path, f, t) ? f : -1;
}

std::int64_t GetDiskSize(const QString& path) {
  std::int64_t f = 0, t = 0;
  return GetDiskSpace(path, f, t) ? t : -1;
}

QString FormatByteSize(std::int64_t count) {
  if (count < 1024) return QString::number(count) + QStringLiteral(" Bytes");
  const double k = static_cast<double>(count) / 1024.0;
  // The unit changes at 900, not at 1024, so 921600 bytes (exactly 900 KB) come out as 0.88 MB.
  if (k < 900) return QString::fromStdString(FormatNumberN(k, 0)) + QStringLiteral(" KB");
  const double m = k / 1024.0;
  if (m < 900) return QString::fromStdString(FormatNumberN(m, 2)) + QStringLiteral(" MB");
  return QString::fromStdString(FormatNumberN(m / 1024.0, 2)) + QStringLiteral(" GB");
}

// On the application's own thread, event handlers run inside this wait, so a caller must expect
// them to have changed shared state by the time it returns.
void DelayWithMessages(int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < milliseconds) {
    // Time passes between the loop test and this subtraction, so left can be 0 or less; the lower
    // bound of 1 keeps a negative number out of the unsigned sleep time.
    const int left = static_cast<int>(milliseconds - t.elapsed());
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
      QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, std::min(left, 20)));
    else
      QThread::msleep(static_cast<unsigned long>(std::max(1, std::min(left, 20))));
  }
}

QString FileTypeText(const QString& path) {
  return (QFileInfo(path).suffix() + QStringLiteral(" File")).toUpper();
}

void ReadScreenMetrics() {
  gMetrics = TScreenMetrics{};
  // The cast gives null without an application object as well as with a non-graphical one.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    gMetrics.LastError = QStringLiteral("No graphical application is running.");
    return;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    gMetrics.LastError = QStringLiteral("No screen is attached.");
    return;
  }
  gMetrics.ScreenWidth = screen->geometry().width();
  gMetrics.ScreenHeight = screen->geometry().height();
  gMetrics.ColorDepth = screen->depth();
}

const TScreenMetrics& ScreenMetrics() { return gMetrics; }
