/*
 * Takes a video project to discwright in a fixed order. Prepare converts what is not ready and
 * then checks the items; after that Write or CreateProject passes the project to
 * HandOverVideoProject. Write also makes sure that discwright is running, holds the window with
 * TDiscWriteWait and judges the job's result. Problems found here are shown in a message box,
 * while a cancelled conversion is just recorded in ConversionCancelled.
 */
#include "authoring/ui/VideoDiscActions.h"

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/VideoHandOver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <exception>

namespace {
const QString kCaption = QStringLiteral("Reelmark");
}

// Gives at most one line for an item, with the first reason that applies. An empty list means that
// the whole project can be handed over.
QStringList TVideoDiscActions::ItemsNotReady(const TVideoCD& project) {
  QStringList out;
  for (const auto& v : project.Videos) {
    const QString name = QDir::toNativeSeparators(v->VideoRealFileName);
    // A disc file at another path than the source counts as a converted one, which decides between
    // the last two reasons. Absolute paths are compared, so a relative spelling of the same file
    // does not look like a conversion.
    const bool converted = QFileInfo(v->DiscFile()).absoluteFilePath() != QFileInfo(v->VideoRealFileName).absoluteFilePath();
    if (!v->VideoFileProcessed && !v->ConvertedFileGone.isEmpty())
      out << NeedsConvertingAgainText(name, QDir::toNativeSeparators(v->ConvertedFileGone));
    else if (!v->VideoFileProcessed) out << QStringLiteral("%1: not converted for the disc").arg(name);
    else if (!QFileInfo(v->DiscFile()).isFile() && converted)
      // A converted file lies in the temporary folder, in the cache, which may have been cleaned.
      out << NeedsConvertingAgainText(name, QDir::toNativeSeparators(v->DiscFile()));
    else if (!QFileInfo(v->DiscFile()).isFile())
      out << QStringLiteral("%1: the file %2 is missing").arg(name, QDir::toNativeSeparators(v->DiscFile()));
  }
  return out;
}

bool TVideoDiscActions::Prepare() {
  if (!W.Project) return false;
  TVideoCD& p = *W.Project;
  bool pending = false;
  for (auto& v : p.Videos) {
    // Written for every item, false included, so a mark left from an earlier action does not
    // convert an item again.
    v->ConversionMark = !v->VideoFileProcessed;
    pending = pending || v->ConversionMark;
  }
  // ConvertMarked runs only if something is pending, and its false counts as the user's cancel.
  // With nothing pending the flag goes back to false.
  ConversionCancelled = pending && !W.ConvertMarked();
  if (ConversionCancelled) return false;
  if (p.Videos.empty()) {
    W.MessageBox(QStringLiteral("The project \"%1\" holds no video.").arg(p.ProjectName), kCaption, mbOK | mbIconWarning);
    return false;
  }
  // Checked after the conversion, which can change what is ready.
  const QStringList bad = ItemsNotReady(p);
  if (!bad.isEmpty()) {
    W.MessageBox(QStringLiteral("These videos cannot go onto the disc, so nothing was handed to discwright:\n\n") +
                     bad.join(QLatin1Char('\n')),
                 kCaption, mbOK | mbIconWarning);
    return false;
  }
  return true;
}

bool TVideoDiscActions::EnsureDiscwright() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) {
    W.MessageBox(QStringLiteral("There is no session bus to reach discwright."), kCaption, mbOK | mbIconError);
    return false;
  }
  if (bus->isServiceRegistered(orv::authoring::kDiscwrightService)) return true;
  QString program = DiscwrightPath;
  if (program.isEmpty()) {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("discwright"));
    // A program beside this one goes before one on the search path. An empty result leads to the
    // "not found" message.
    program = QFileInfo(beside).isExecutable() ? beside : QStandardPaths::findExecutable(QStringLiteral("discwright"));
  }
  if (program.isEmpty() || !QProcess::startDetached(program, {QStringLiteral("/Automation")}, QString(), &StartedPid)) {
    W.MessageBox(QStringLiteral("discwright could not be started (%1).").arg(program.isEmpty() ? QStringLiteral("not found") : program),
                 kCaption, mbOK | mbIconError);
    return false;
  }
  // Waits for its bus name with the event loop running, bounded.
  QDeadlineTimer deadline(StartTimeoutMs);
  // Owning the bus name is the sign that discwright is ready; a successful start alone is not.
  // Each round handles events and then sleeps 50 ms, so the window goes on being painted while it
  // waits.
  while (!bus->isServiceRegistered(orv::authoring::kDiscwrightService)) {
    if (deadline.hasExpired()) {
      W.MessageBox(QStringLiteral("discwright was started but did not answer within %1 seconds.").arg(StartTimeoutMs / 1000),
                   kCaption, mbOK | mbIconError);
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  return true;
}

// Returns -1 when the preparation or the start fails and when the hand-over throws.
int TVideoDiscActions::Write() {
  // Cleared first, so the success of an earlier write is not taken for this one.
  W.WriteCompleted = false;
  if (!Prepare()) return -1;
  if (!EnsureDiscwright()) return -1;
  TVideoWriteRequest request;
  request.Dialog = true;
  int result = -1;
  QString projectFile;
  try {
    // The window waits with the job: it takes no input and does not close meanwhile.
    const TDiscWriteWait wait(W);
    // The wait ends with the try block, on an exception too, so the message boxes below appear
    // when the window has been released.
    projectFile = HandOverVideoProject(W, *W.Project, &request, &result);
  } catch (const std::exception& e) {
    W.MessageBox(QString::fromUtf8(e.what()), kCaption, mbOK | mbIconError);
    return -1;
  }
  if (result == 0) {
    W.WriteCompleted = true;
    return 0;
  }
  W.MessageBox(QStringLiteral("discwright did not write the disc (result %1). The project %2 stays in its list.")
                   .arg(result)
                   .arg(QDir::toNativeSeparators(projectFile)),
               kCaption, mbOK | mbIconWarning);
  return result;
}

bool TVideoDiscActions::CreateProject() {
  if (!Prepare()) return false;
  try {
    // Without a request there is no job result to judge: returning without an exception counts as
    // success.
    HandOverVideoProject(W, *W.Project, nullptr);
  } catch (const std::exception& e) {
    W.MessageBox(QString::fromUtf8(e.what()), kCaption, mbOK | mbIconError);
    return false;
  }
  W.MessageBox(QStringLiteral("Vororod UD successfully created."), QString(), mbOK);
  return true;
}
