// The driver's control interface: listeners, their message queue with the synchronous
// hand-shake, and the drive and volume requests, served for connections of the daemon's socket
// (driver/control/ControlSocket.h) and called directly by the tests.
//
// A listener belongs to the connection that registered it: only that connection may use its
// handle (requests, fetches, acknowledgements), and it ends with that connection, releasing every
// wait of the driver on it. Every wait on a listener is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/records/ControlRecords.h"
#include "platform/nt/NtStatus.h"

namespace orv::driver {

struct ControlConnection {
  uint64_t id = 0;
  uint32_t uid = 0;                 // the peer's user, from the socket
  std::function<void()> signal;     // the listener's event: a message waits (must not block)
  // The virtual-drive folder the peer said it works with (CTL_DRIVE_SET) when it is not the
  // daemon's: its requests that name a drive are refused, as they would name another drive.
  std::string foreignDriveSet;
};

class ControlInterface {
 public:
  static ControlInterface& Global();

  // One request: `record` holds what came in and receives what goes back (its length is the
  // returned length). The result is the call's status: 0, or STATUS_INVALID_PARAMETER for a code
  // not served or a record of the wrong length (nothing is changed then).
  uint32_t Serve(ControlConnection& conn, uint32_t code, std::vector<uint8_t>& record);
  // The connection went away: its listeners end, their queued messages go and their waits end.
  void ConnectionClosed(const ControlConnection& conn);

  // Queues a copy for every listener whose mask has the type's bit and signals it. A synchronous
  // message waits for each receiving listener's acknowledgement in turn, at most `ackBound` each
  // (a listener that goes away counts as answered). False when a listener did not answer in time.
  bool Post(const NotifyMessage& m, std::chrono::milliseconds ackBound = std::chrono::seconds(120));
  bool AnyListenerWants(uint32_t bits);
  // Waits (bounded) until every queued message has been fetched; true when none waits.
  bool WaitFetched(std::chrono::milliseconds bound);
  // Whether a DataLost message was posted (heard or not): data the file system had accepted did
  // not reach its medium.
  bool LossPosted() const;

  // The blank-medium hand-over: MediumBlank (synchronous; autoformat flag from the drive's
  // settings) goes to the listeners, then the caller waits for the end of a format of the drive.
  // Formatted when a format of the drive succeeded meanwhile; FormatFailed when formats ended but
  // none succeeded (the create must not pass that off as a declined format); NotFormatted when no
  // format ended within the bounds, and at once when every listener acknowledged without a
  // format of the drive having ended or still running.
  enum class HandOver { Formatted, FormatFailed, NotFormatted };
  HandOver HandOverBlankMedium(uint8_t driveIndex, std::chrono::milliseconds ackBound,
                               std::chrono::milliseconds formatBound);

  // The format-done event of a drive: a count raised at the end of every format of it.
  uint64_t FormatDoneCount(uint8_t driveIndex);
  // True when the count moved past `seen` within the bound.
  bool WaitFormatDone(uint8_t driveIndex, uint64_t seen, std::chrono::milliseconds bound);
  // `formatted`: whether the format succeeded (a failed one ends the wait all the same).
  void SignalFormatDone(uint8_t driveIndex, bool formatted = true);
  // A format request of the drive begins; it ends with SignalFormatDone, or with
  // FormatEndsUnserved when no format of the drive took place (a drive not served).
  void FormatStarts(uint8_t driveIndex);
  void FormatEndsUnserved(uint8_t driveIndex);

  // The format of a drive's volume, as the daemon serves it (set before the socket opens): a
  // request error (REQ_DONE, REQ_FAILED, REQ_UNKNOWN for a drive it does not serve). Without it
  // formats fail with REQ_FAILED.
  // A refusal's status goes into the record (SetRefusalStatus).
  std::function<uint8_t(uint8_t driveIndex, FormatVolumeRecord& request)> formatVolume;
  // The erase of a served drive's medium, as the daemon serves it: a request error; a failing
  // drive command leaves the drive's status bytes in the record. Without it erases fail.
  std::function<uint8_t(uint8_t driveIndex, EraseMediumRecord& request)> eraseMedium;
  // The physical format of a served drive's medium, the same way.
  std::function<uint8_t(uint8_t driveIndex, FormatMediumRecord& request)> formatMedium;
  // The close of a served drive's session, through the volume the daemon serves (the one its
  // mount's files are open on): a request error, a refusal's status in the record. Without it the
  // drive's mounted volume is closed.
  std::function<uint8_t(uint8_t driveIndex, CloseMediumRecord& request)> closeSession;
  // Runs a request that needs the served drive's volume without open handles, asking again for a
  // short, bounded while as long as it answers `busy` (the kernel releases files just closed on
  // its own time); its answer. Without it (or for a drive not served) the request runs once.
  std::function<nt::NTSTATUS(uint8_t driveIndex, const char* what, nt::NTSTATUS busy, const std::function<nt::NTSTATUS()>& run)>
      againWhileReleasesArrive;
  // The folder the daemon serves a drive on, "" when it serves none.
  std::function<std::string(uint8_t driveIndex)> mountPoint;
  // Why the daemon refused to serve a drive it was asked to serve, "" when it did not.
  std::function<std::string(uint8_t driveIndex)> refusal;
  // A drive handed to the running daemon (CTL_SERVE_DRIVE, from its own user only): REQ_DONE once
  // it is served, else REQ_FAILED with the reason in the record's folder. Without it the request
  // fails.
  std::function<uint8_t(uint8_t driveIndex, ServeDriveRecord& request)> serveDrive;

  // The user the daemon runs as; with root the only one that may format, erase, close, repair or
  // defragment.
  uint32_t ownerUid = 0;

  ControlInterface();
  ~ControlInterface();

 private:
  struct State;
  State* FState;
};

// The device information a QueryDeviceInfo answer carries, for tests of the records.
// (The daemon's log names a message by its type with this.)
const char* MessageTypeName(uint16_t type);

}  // namespace orv::driver
