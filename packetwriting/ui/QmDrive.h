// What the control centre's windows need of a drive served by orvqm, and of a disc operation
// running on it. The windows speak only to these interfaces: the program hands them the drives of
// the driver client (through an adapter), the tests and the gallery drives of their own.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "packetwriting/DiscThreads.h"

namespace qm {

// Status codes of a format run, as its receivers see them.
inline constexpr int kFormatProgress = 0;
inline constexpr int kFormatNoMedium = 259;
inline constexpr int kFormatFailed260 = 260;
inline constexpr int kFormatPhysicalFailed = 261;
inline constexpr int kFormatFileSystemFailed = 272;
inline constexpr int kFormatDone = 1000;
inline constexpr int kFormatEraseFailed = 4098;
// Whether a status code ends a format run with a failure (the format thread's own rule).
using ::IsFormatFailure;
// The message a user reads when a format ended with a failure code.
QString FormatFailureText(int code, const QString& letter);

// What one format does: the plan of the format rules, the file system's revision, the options.
struct TFormatOrder {
  int Erase = 0;      // 0 none, 1 quick, 2 full
  int Physical = 0;   // 0 none, 1 to 3
  int Kind = 0;       // 0 incremental, 1 random
  uint16_t UdfRevision = 0x0150;
  bool Check = false;
  QString Label;
  bool ReleaseAfter = true;   // release the volume and refresh the drive at the end
};

// A status report of a running format, always delivered on the main thread.
using TFormatStatus = std::function<void(int code, int percent, int secondsLeft)>;

// A disc operation running on a thread of its own.
class IQmJob {
 public:
  virtual ~IQmJob() = default;
  virtual bool Finished() const = 0;
  // 0 success, else failure (meaningful once Finished).
  virtual int Result() const = 0;
  // Why it failed, when the operation knows better than "failed" (meaningful once Finished).
  virtual QString Error() const { return QString(); }
};

class IQmDrive {
 public:
  virtual ~IQmDrive() = default;

  virtual int DriveIndex() const = 0;   // 0 = A:
  QString Letter() const { return QString(QChar('A' + DriveIndex() % 26)); }
  // Vendor (8), product (16) and revision (4), blank-padded.
  virtual QString Identity() const = 0;

  virtual bool RefreshMedium(bool refresh) = 0;
  virtual bool RefreshSpeeds(bool refresh) = 0;
  // From the last medium record.
  virtual int MediaTypeCode() const = 0;
  virtual bool HasMedium() const = 0;
  virtual int VolumeClass() const = 0;
  virtual uint32_t MediumFlags() const = 0;
  virtual uint16_t UdfRevision() const = 0;
  virtual uint32_t Capacity() const = 0;   // 2048-byte sectors
  virtual uint32_t Serial() const = 0;
  virtual QString MediumName() const = 0;
  // The volume name the system reports for the drive's mount, or "".
  virtual QString VolumeLabel() = 0;
  // The bytes free to the caller on the drive's mount, -1 when unknown.
  virtual int64_t FreeBytes() = 0;
  virtual bool IsWriteProtected() = 0;

  // The format rules.
  virtual bool CanFormat() = 0;
  virtual std::vector<int> DiscTypes(int& defaultType) = 0;
  virtual std::vector<int> FormatTypes(int discType) = 0;
  virtual std::vector<int> FileSystems(int discType, int formatType, int& defaultSystem) = 0;
  virtual void FormatPlan(int discType, int formatType, int& erase, int& physical, int& kind) = 0;
  virtual bool CheckAvailable(int discType, int formatType) = 0;
  virtual uint32_t EstimateFormat(int discType, int formatType, bool check) = 0;   // ms

  // Starts a format; null when it cannot start (a message for the user in *error).
  virtual std::unique_ptr<IQmJob> StartFormat(const TFormatOrder& order, TFormatStatus status, QString* error) = 0;
  // Starts a defragment (its progress comes as the driver's notifications); null as above.
  virtual std::unique_ptr<IQmJob> StartDefragment(QString* error) = 0;
  // Starts a finalize (its end comes as the driver client's finalize-end event); null as above.
  virtual std::unique_ptr<IQmJob> StartFinalize(QString* error) = 0;
  // Asks the driver to cancel the drive's running operation.
  virtual bool CancelOperation() = 0;
};

// The drives the windows may offer, in the driver client's order.
using TDriveSource = std::function<std::vector<IQmDrive*>()>;

// The UDF revision of a file-system choice code (0 1.02, 1 1.50, 2 2.00, 3 2.01).
uint16_t UdfRevisionOfChoice(int code);
// The product name shown in captions and messages (the settings' `Appname`, else "Quillmark").
QString ProductName();

}  // namespace qm
