// The automation objects every program's automation serves beside its own: the status display
// (StatusDisplay) with its engine-side display that forwards reports to signals and client
// callbacks, and the drives of the bound hardware library.
#pragma once

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/JobLog.h"
#include "engine/StatusDisplay.h"
#include "platform/automation/Automation.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

namespace orv::automation {

class TCOMStatusDisplay;

// A drive of the bound hardware library with its information record.
struct TLibraryDrive {
  ComPtr<IUnknown> Item;
  TDeviceInfo Info{};
  // The SCSI address: host adapter × 65536 + target × 256 + unit.
  int Address() const { return Info.HaId * 65536 + Info.Target * 256 + Info.Lun; }
};
// The drives of the hardware library in list order (none when it is not bound).
std::vector<TLibraryDrive> LibraryDrives();
// The drive of the hardware library at a SCSI address; empty when none is there.
std::optional<TLibraryDrive> LibraryDriveAt(int address);

// The engine-side status display of automation jobs: forwards every report to the status
// display object's signals and to the clients' callbacks, and keeps the job's log.
class TSDKStatusDisplay : public TStatusDisplay, public IJobLog {
 public:
  explicit TSDKStatusDisplay(TCOMStatusDisplay* object);
  ~TSDKStatusDisplay() override;
  TCOMStatusDisplay* Object() const { return FObject; }

  void SetTotal(std::int32_t sectors) override;
  void SetTrackTotal(std::int32_t sectors) override;
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args, std::int32_t code) override;
  void AddText(int kind, const QString& text) override;
  void SetText(int kind, int flags, const QString& text) override;
  // An error no report named yet (one met before the job's first report) becomes the job's
  // last error, which a failed job answers with, and stands in its log; a user's cancel is none.
  void ShowException(const std::exception& e) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  // Nobody is asked: the box's default button answers (Cancel in place of a Retry), and the
  // job's log and the client's status texts say so.
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
  int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) override;
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

  IJobLog* JobLog() override { return this; }
  // IJobLog
  QStringList Log() const override;
  void AppendLog(const QStringList& lines) override;
  // The text of the last fatal error reported (kind 4) since ClearLastError.
  QString LastError() const;
  void ClearLastError();

  // The code a client receives for an engine code: facility 1 errors become 11000 + n,
  // facility 3 errors 10000 + n.
  static std::int32_t ClientCode(std::int32_t code);
  // The arguments as the variant array a client receives.
  static QVariantList ClientArguments(std::int32_t code, const TFormatArgs& args);

 private:
  void AppendToLog(int kind, const QString& text);
  TCOMStatusDisplay* FObject;
  mutable std::mutex FLogLock;
  QStringList FLog;
  QString FLastError;
};

// IStatusDisplay: the project's status display as clients see it: signals for every report, and
// the program-wide list of client callbacks (objects of the interface
// org.orv.Discwright.StatusDisplayCB that clients export).
class TCOMStatusDisplay : public TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.StatusDisplay")
 public:
  // Owned: the display of a project (reports arrive); a display a client creates has none.
  explicit TCOMStatusDisplay(bool owned);
  ~TCOMStatusDisplay() override;
  TSDKStatusDisplay* Display() const { return FDisplay.get(); }

  // Sends a report to the signals and to every callback, without waiting for the callbacks: a
  // client that left or does not answer in time is dropped and the job's log says so once; a
  // client's error answer is told in the log once. Nothing a client does ends the job.
  void Send(const char* name, const QVariantList& args);
  // The answer of the first callback that answers with a button (waiting at most
  // kRequestTimeoutMs for each), else 2 (Cancel); a client that leaves, does not answer or
  // answers no button is dropped as above.
  int Request(std::int32_t code, unsigned flags, const QVariantList& args);
  static constexpr int kRequestTimeoutMs = 60000;

  // The program-wide callbacks (any thread).
  static int ConnectCallback(const TClientCallback& callback);
  static bool DisconnectCallback(int id);
  // Drops the callbacks of a client; how many there were.
  static int DropClient(const QString& client);
  static int CallbackCount();

 public slots:
  Q_SCRIPTABLE void Cancel();
  // CallBack: the client's object path; its owner is the calling client.
  Q_SCRIPTABLE int Connect(const QDBusObjectPath& CallBack);
  Q_SCRIPTABLE bool Disconnect(int UserID);

 signals:
  void OnProgress(int TrackPosition, int CDPosition);
  void OnTrackStart(int Tracksize);
  void OnCDStart(int CDStart);
  void OnStatusText(int TextType, const QString& StatusText);
  void OnStatus(int StatusType, int StatusCode, const QDBusVariant& Arguments);

 private:
  void DropTroubledClient(const QString& client, const QString& why);
  std::unique_ptr<TSDKStatusDisplay> FDisplay;
};

// What a client implements to receive a status display's reports through Connect: described
// for the interface file, never made by the server.
class TStatusDisplayCBDescription : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.StatusDisplayCB")
 public slots:
  Q_SCRIPTABLE void OnProgress(int TrackPosition, int CDPosition);
  Q_SCRIPTABLE void OnTrackStart(int Tracksize);
  Q_SCRIPTABLE void OnCDStart(int CDStart);
  Q_SCRIPTABLE void OnStatusText(int TextType, const QString& StatusText);
  Q_SCRIPTABLE void OnStatus(int StatusType, int StatusCode, const QDBusVariant& Arguments);
  // The answer: the button of a message box (1 OK, 2 Cancel, 4 Retry, 6 Yes, 7 No).
  Q_SCRIPTABLE int OnRequest(int MessageCode, int Flags, const QDBusVariant& Arguments);
};

}  // namespace orv::automation
