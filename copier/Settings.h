// Copy profiles and the copier's settings.
//
// A copy profile is a named set of copy options (how the source is read, how the copy is
// written, whether it goes through the hard disk). The copier keeps one current profile under
// the copier key's "CurrentSettings" (read from the machine hive when the user has none, always
// written to the user's) and any number of named profiles under "Profiles\<name>": the user's
// (HKEY_CURRENT_USER) and machine-wide ones (HKEY_LOCAL_MACHINE, read-only here: saving one
// writes the user's copy under the same path, the machine's stays as it is).
//
// Profile names are checked before they reach the registry: no "\", "/", control characters,
// and not the reserved ".Current" (any case).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "base/settings/AppSett.h"

// The copier's key below HKEY_CURRENT_USER (and HKEY_LOCAL_MACHINE for machine profiles).
inline const QString kCopierKey = QStringLiteral("Software\\Orv\\Discwright\\5.0\\Copy");

class TCopyProfile : public TAppSettings {
  Q_OBJECT

 public:
  enum TCloseDiscMethod { cmLeaveOpen, cmCloseDisc, cmCloseSession };
  Q_ENUM(TCloseDiscMethod)
  enum TCopyPrecision { cpLow, cpStandard, cpHigh, cpRaw, cpRaw96, cpRawSC };
  Q_ENUM(TCopyPrecision)
  enum TErrorHandling { ehStop, ehIgnore, ehCopy };
  Q_ENUM(TErrorHandling)

  Q_PROPERTY(int WriteMethod READ WriteMethod WRITE SetWriteMethod)
  Q_CLASSINFO("default:WriteMethod", "0")
  Q_PROPERTY(TCloseDiscMethod CloseCDMethod READ CloseCDMethod WRITE SetCloseCDMethod)
  Q_CLASSINFO("default:CloseCDMethod", "cmCloseDisc")
  Q_PROPERTY(int WriteSpeed READ WriteSpeed WRITE SetWriteSpeed)
  Q_CLASSINFO("default:WriteSpeed", "-1")
  Q_PROPERTY(bool SaveToHardDisk READ SaveToHardDisk WRITE SetSaveToHardDisk)
  Q_CLASSINFO("default:SaveToHardDisk", "False")
  Q_PROPERTY(bool Verify READ Verify WRITE SetVerify)
  Q_CLASSINFO("default:Verify", "False")
  Q_PROPERTY(bool FixedGaps READ FixedGaps WRITE SetFixedGaps)
  Q_CLASSINFO("default:FixedGaps", "False")
  Q_PROPERTY(int DataReadSpeed READ DataReadSpeed WRITE SetDataReadSpeed)
  Q_CLASSINFO("default:DataReadSpeed", "-1")
  Q_PROPERTY(int AudioReadSpeed READ AudioReadSpeed WRITE SetAudioReadSpeed)
  Q_CLASSINFO("default:AudioReadSpeed", "-1")
  Q_PROPERTY(bool JitterCorrection READ JitterCorrection WRITE SetJitterCorrection)
  Q_CLASSINFO("default:JitterCorrection", "False")
  Q_PROPERTY(int ReadRetriesHardware READ ReadRetriesHardware WRITE SetReadRetriesHardware)
  Q_CLASSINFO("default:ReadRetriesHardware", "2")
  Q_PROPERTY(int ReadRetriesSoftware READ ReadRetriesSoftware WRITE SetReadRetriesSoftware)
  Q_CLASSINFO("default:ReadRetriesSoftware", "4")
  Q_PROPERTY(bool ErrorSeek READ ErrorSeek WRITE SetErrorSeek)
  Q_CLASSINFO("default:ErrorSeek", "False")
  Q_PROPERTY(int ErrorSeekRange READ ErrorSeekRange WRITE SetErrorSeekRange)
  Q_CLASSINFO("default:ErrorSeekRange", "0")
  Q_PROPERTY(bool SetReadRetriesHardware READ SetReadRetriesHardwareFlag WRITE SetSetReadRetriesHardware)
  Q_CLASSINFO("default:SetReadRetriesHardware", "True")
  Q_PROPERTY(TCopyPrecision CopyPrecision READ CopyPrecision WRITE SetCopyPrecision)
  Q_CLASSINFO("default:CopyPrecision", "cpStandard")
  Q_PROPERTY(TErrorHandling ErrorHandling READ ErrorHandling WRITE SetErrorHandling)
  Q_CLASSINFO("default:ErrorHandling", "ehStop")
  Q_PROPERTY(bool AutoCreateProcessing READ AutoCreateProcessing WRITE SetAutoCreateProcessing)
  Q_CLASSINFO("default:AutoCreateProcessing", "True")
  Q_PROPERTY(bool UseCompression READ UseCompression WRITE SetUseCompression)
  Q_CLASSINFO("default:UseCompression", "False")
  Q_PROPERTY(bool RepairSubchannelData READ RepairSubchannelData WRITE SetRepairSubchannelData)
  Q_CLASSINFO("default:RepairSubchannelData", "True")
  Q_PROPERTY(bool NoSimulation READ NoSimulation WRITE SetNoSimulation)
  Q_CLASSINFO("default:NoSimulation", "False")
  Q_PROPERTY(QString SrcItem READ SrcItem WRITE SetSrcItem)
  Q_PROPERTY(QString DstItem READ DstItem WRITE SetDstItem)

 public:
  // Name: a name starting with "\" is a key path of its own (the "\" removed); any other name
  // (also "") is the copier key's "Profiles\<name>". Machine: read from HKEY_LOCAL_MACHINE.
  TCopyProfile(const QString& name, bool machine, QObject* parent = nullptr);

  // Reads every property; a profile of the machine hive that is not there leaves the values as
  // they are (its key is never created there).
  void Load() override;
  // Always written under HKEY_CURRENT_USER (the profile's root becomes it).
  void Save() override;
  // Deletes the profile's key under its root.
  void DeleteKey();
  // Copies every stored property (and the read modes) of another profile.
  void Assign(const TCopyProfile& other);

  int WriteMethod() const { return FWriteMethod; }
  void SetWriteMethod(int v) { FWriteMethod = v; }
  TCloseDiscMethod CloseCDMethod() const { return FCloseCDMethod; }
  void SetCloseCDMethod(TCloseDiscMethod v) { FCloseCDMethod = v; }
  int WriteSpeed() const { return FWriteSpeed; }
  void SetWriteSpeed(int v) { FWriteSpeed = v; }
  bool SaveToHardDisk() const { return FSaveToHardDisk; }
  void SetSaveToHardDisk(bool v) { FSaveToHardDisk = v; }
  bool Verify() const { return FVerify; }
  void SetVerify(bool v) { FVerify = v; }
  bool FixedGaps() const { return FFixedGaps; }
  void SetFixedGaps(bool v) { FFixedGaps = v; }
  int DataReadSpeed() const { return FDataReadSpeed; }
  void SetDataReadSpeed(int v) { FDataReadSpeed = v; }
  int AudioReadSpeed() const { return FAudioReadSpeed; }
  void SetAudioReadSpeed(int v) { FAudioReadSpeed = v; }
  bool JitterCorrection() const { return FJitterCorrection; }
  void SetJitterCorrection(bool v) { FJitterCorrection = v; }
  int ReadRetriesHardware() const { return FReadRetriesHardware; }
  void SetReadRetriesHardware(int v) { FReadRetriesHardware = v; }
  int ReadRetriesSoftware() const { return FReadRetriesSoftware; }
  void SetReadRetriesSoftware(int v) { FReadRetriesSoftware = v; }
  bool ErrorSeek() const { return FErrorSeek; }
  void SetErrorSeek(bool v) { FErrorSeek = v; }
  int ErrorSeekRange() const { return FErrorSeekRange; }
  void SetErrorSeekRange(int v) { FErrorSeekRange = v; }
  bool SetReadRetriesHardwareFlag() const { return FSetReadRetriesHardware; }
  void SetSetReadRetriesHardware(bool v) { FSetReadRetriesHardware = v; }
  TCopyPrecision CopyPrecision() const { return FCopyPrecision; }
  void SetCopyPrecision(TCopyPrecision v);
  TErrorHandling ErrorHandling() const { return FErrorHandling; }
  void SetErrorHandling(TErrorHandling v) { FErrorHandling = v; }
  bool AutoCreateProcessing() const { return FAutoCreateProcessing; }
  void SetAutoCreateProcessing(bool v) { FAutoCreateProcessing = v; }
  bool UseCompression() const { return FUseCompression; }
  void SetUseCompression(bool v) { FUseCompression = v; }
  bool RepairSubchannelData() const { return FRepairSubchannelData; }
  void SetRepairSubchannelData(bool v) { FRepairSubchannelData = v; }
  bool NoSimulation() const { return FNoSimulation; }
  void SetNoSimulation(bool v) { FNoSimulation = v; }
  QString SrcItem() const { return FSrcItem; }
  void SetSrcItem(const QString& v) { FSrcItem = v; }
  QString DstItem() const { return FDstItem; }
  void SetDstItem(const QString& v) { FDstItem = v; }

  // The read sector modes the precision selects: Mode 1 data, Mode 2 data and audio tracks.
  int ReadModeMode1() const { return FReadModes[0]; }
  int ReadModeMode2() const { return FReadModes[1]; }
  int ReadModeAudio() const { return FReadModes[2]; }
  // The read mode of a track kind (1 audio, 2 Mode 1, 3-6 Mode 2); -1 for any other kind.
  int ReadModeOfTrackKind(int trackKind) const;
  // cpRaw, cpRaw96, cpRawSC: gaps are read as data.
  bool RawPrecision() const { return FCopyPrecision >= cpRaw; }

  // Names of the precisions, error handlings and closing methods as the command line takes
  // them ("low", "standard", ...); false for an unknown name.
  static bool PrecisionFromName(const QString& name, TCopyPrecision& out);
  static bool ErrorHandlingFromName(const QString& name, TErrorHandling& out);

 private:
  int FWriteMethod = 0;
  TCloseDiscMethod FCloseCDMethod = cmCloseDisc;
  int FWriteSpeed = -1;
  bool FSaveToHardDisk = false;
  bool FVerify = false;
  bool FFixedGaps = false;
  int FDataReadSpeed = -1;
  int FAudioReadSpeed = -1;
  bool FJitterCorrection = false;
  int FReadRetriesHardware = 2;
  int FReadRetriesSoftware = 4;
  bool FErrorSeek = false;
  int FErrorSeekRange = 0;
  bool FSetReadRetriesHardware = true;
  TCopyPrecision FCopyPrecision = cpStandard;
  TErrorHandling FErrorHandling = ehStop;
  bool FAutoCreateProcessing = true;
  bool FUseCompression = false;
  bool FRepairSubchannelData = true;
  bool FNoSimulation = false;
  QString FSrcItem, FDstItem;
  int FReadModes[3] = {16, 21, 20};
};

class TCopySettings : public TAppSettings {
  Q_OBJECT

 public:
  enum TViewStatus { vsStandard, vsDetails, vsProgress };
  Q_ENUM(TViewStatus)
  Q_PROPERTY(QString LastProfile READ LastProfile WRITE SetLastProfile)
  Q_PROPERTY(QString ImagePath READ ImagePath WRITE SetImagePath)
  Q_PROPERTY(TViewStatus ViewStatus READ ViewStatus WRITE SetViewStatus)
  Q_CLASSINFO("default:ViewStatus", "vsStandard")

 public:
  explicit TCopySettings(const QString& key = kCopierKey, QObject* parent = nullptr);
  ~TCopySettings() override;

  void Load() override;   // then the current profile
  void Save() override;   // then the current profile

  TCopyProfile& CurrentProfile() { return *FCurrent; }

  // The user's profile names (machine false), then the machine's (machine true); a name can
  // occur twice.
  std::vector<std::pair<QString, bool>> GetProfileNames();
  // A named profile (not loaded). Raises Exception for a name the store refuses.
  std::unique_ptr<TCopyProfile> CreateProfile(const QString& name, bool machine);

  QString LastProfile() const { return FLastProfile; }
  void SetLastProfile(const QString& v) { FLastProfile = v; }
  QString ImagePath() const { return FImagePath; }
  void SetImagePath(const QString& v) { FImagePath = v; }
  TViewStatus ViewStatus() const { return FViewStatus; }
  void SetViewStatus(TViewStatus v) { FViewStatus = v; }

 private:
  QString FLastProfile, FImagePath;
  TViewStatus FViewStatus = vsStandard;
  std::unique_ptr<TCopyProfile> FCurrent;
};

namespace orv::copier {
// Empty when the store takes the name as a profile name, else why not.
QString ProfileNameProblem(const QString& name);
}  // namespace orv::copier
