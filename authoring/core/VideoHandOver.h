// The hand-over of a video project to discwright: the control records are built and written into
// the work folder, then a disc project is made in discwright with a Mode 2 data track holding the
// work folder's tree (INFO at sector 150, ENTRIES at 151, one link file per video at its track's
// position) and one MPEG image track per video. The project is left in discwright's list, or
// written unattended to the recorders named.
#pragma once

#include "authoring/core/VideoCD.h"

#include <QString>
#include <QStringList>

#include <QDBusObjectPath>

#include <functional>

class TMainFormServices;
namespace orv::authoring {
class TAutomationSession;
}

struct TVideoWriteRequest {
  QStringList DriveLetters;  // the recorders, by drive letter
  bool Verify = false;
  int SimulationMethod = 0;  // 0 none, as the automation's CreationSettings take it
  // discwright's own write dialog asks for the recorder and settings (the fields above are not
  // used); its job's result is handed back and the project file is removed only when it is 0.
  bool Dialog = false;
  // Polled while discwright writes unattended: once it answers true the job is cancelled in
  // discwright (its status display's Cancel), its end is awaited and EUserBreak raised. Asked
  // before the job starts as well: then no job starts.
  std::function<bool()> Cancelled;
  // Called as discwright's job is started (nothing touches the disc before it).
  std::function<void()> Starting;
};

// The work folder of a project: the project's temporary folder joined with its name made safe.
QString VideoWorkFolder(const TVideoCD& project);

// Builds the control files and hands the disc over. Without a write request the project stays in
// discwright's list as a virtual disc (its file beside the work folder); with one, it is written
// and its project file in discwright removed afterwards. A failure raises (EAutomationError with
// discwright's own text, EControlFileError before any call); the work folder stays for a retry.
// Returns the project file handed to discwright. With the write dialog, *jobResult (when given)
// takes the job's result: 0 when the disc was written.
QString HandOverVideoProject(TMainFormServices& main, TVideoCD& project, const TVideoWriteRequest* write,
                             int* jobResult = nullptr);

// Writes a disc project handed over in the session (vcd, made by app) unattended to the recorders
// of the request, disc at once and closed, following discwright's status texts; raises
// EAutomationError when discwright does not answer 0, EUserBreak when the request's Cancelled
// stopped it.
void WriteHandedOverDisc(orv::authoring::TAutomationSession& session, const QDBusObjectPath& app, const QDBusObjectPath& vcd,
                         const TVideoWriteRequest& write);
