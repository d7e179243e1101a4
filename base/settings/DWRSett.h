// The program-wide writing settings (TGlobalSettings, one instance: GlobalSettings()) and the
// settings of one drive (TDevSettings). Both are TAppSettings: their properties are their
// registry values below HKEY_CURRENT_USER "Software\Orv\Discwright\5.0". copyloom uses the same
// keys. Main thread only; the engine's threads read fields of loaded objects.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/settings/AppSett.h"

class TDevSettings;

class TGlobalSettings : public TAppSettings {
  Q_OBJECT

 public:
  // After a successful simulation: ask before writing, or write at once.
  enum TAfterSimulation { asQuery, asDirect };
  Q_ENUM(TAfterSimulation)

  // Declaration order is the order of saving and loading.
  Q_PROPERTY(QStringList DataPath READ DataPath WRITE SetDataPathList)
  Q_PROPERTY(TAfterSimulation AfterSimulation READ AfterSimulation WRITE SetAfterSimulation)
  Q_CLASSINFO("default:AfterSimulation", "asQuery")
  Q_PROPERTY(QStringList TempFiles READ TempFiles WRITE SetTempFiles)
  Q_PROPERTY(bool DisableScreenSaver READ DisableScreenSaver WRITE SetDisableScreenSaver)
  Q_CLASSINFO("default:DisableScreenSaver", "True")
  Q_PROPERTY(int ASPIType READ ASPIType WRITE SetASPIType)
  Q_PROPERTY(int WriteBuffers READ WriteBuffers WRITE SetWriteBuffers)
  Q_PROPERTY(int PlayDevice READ PlayDevice WRITE SetPlayDevice)
  Q_PROPERTY(int RecordDevice READ RecordDevice WRITE SetRecordDevice)
  Q_PROPERTY(bool RezeroDevices READ RezeroDevices WRITE SetRezeroDevices)
  Q_PROPERTY(bool EjectAfterWrite READ EjectAfterWrite WRITE SetEjectAfterWrite)
  Q_PROPERTY(bool ShutDownAfterWrite READ ShutDownAfterWrite WRITE SetShutDownAfterWrite)
  Q_PROPERTY(bool RezeroBeforeVerify READ RezeroBeforeVerify WRITE SetRezeroBeforeVerify)
  Q_PROPERTY(int WriteSectorCount READ WriteSectorCount WRITE SetWriteSectorCount)
  Q_PROPERTY(bool Developer READ Developer WRITE SetDeveloper)
  Q_CLASSINFO("default:Developer", "False")
  Q_PROPERTY(bool ODSLog READ ODSLog WRITE SetODSLog)
  Q_CLASSINFO("default:ODSLog", "False")

 public:
  explicit TGlobalSettings(const QString& keyPath, QObject* parent = nullptr);
  ~TGlobalSettings() override;

  // A new TDevSettings for the drive with this identification (the text of its device
  // information record), loaded; the caller owns it.
  std::unique_ptr<TDevSettings> CreateDevSettings(const QString& identification);
  std::unique_ptr<TDevSettings> CreateDevSettings(const std::string& identification);

  // The registered path of a program: kind 0 discwright, 1 copyloom ("ProgPath" of
  // HKEY_LOCAL_MACHINE "Software\Orv\Discwright", resp. its subkey "Copy"); empty when not
  // registered. When its file name is the running program's, the running program's path.
  QString GetProgPath(int kind);
  // Folder of a kind (0 temporary files, 1 projects, 2 audio samples, 3 labels); when the entry
  // is not an existing folder, the kind's default folder (created when missing). Raises
  // EListError for a kind without an entry.
  QString GetDataPath(int kind);
  // The default folder of a kind: the temporary folder, else a folder of the user's data folder
  // ($XDG_DATA_HOME/orv/Projects, Audio, Labels); never the program's own folder, which an
  // installed program cannot write to.
  static QString DefaultDataPath(int kind);
  void SetDataPath(int kind, const QString& folder);
  QString GetDataPathName(int kind) const;
  void InitDataPaths();

  QStringList DataPath() const { return FDataPath; }
  void SetDataPathList(const QStringList& v) { FDataPath = v; }
  TAfterSimulation AfterSimulation() const { return FAfterSimulation; }
  void SetAfterSimulation(TAfterSimulation v) { FAfterSimulation = v; }
  QStringList TempFiles() const { return FTempFiles; }
  void SetTempFiles(const QStringList& v) { FTempFiles = v; }
  bool DisableScreenSaver() const { return FDisableScreenSaver; }
  void SetDisableScreenSaver(bool v) { FDisableScreenSaver = v; }
  int ASPIType() const { return FASPIType; }
  void SetASPIType(int v);  // a change needs a restart (RestartRequired)
  int WriteBuffers() const { return FWriteBuffers; }
  void SetWriteBuffers(int v);  // never below 20
  int PlayDevice() const { return FPlayDevice; }
  void SetPlayDevice(int v) { FPlayDevice = v; }
  int RecordDevice() const { return FRecordDevice; }
  void SetRecordDevice(int v) { FRecordDevice = v; }
  bool RezeroDevices() const { return FRezeroDevices; }
  void SetRezeroDevices(bool v) { FRezeroDevices = v; }
  bool EjectAfterWrite() const { return FEjectAfterWrite; }
  void SetEjectAfterWrite(bool v) { FEjectAfterWrite = v; }
  bool ShutDownAfterWrite() const { return FShutDownAfterWrite; }
  void SetShutDownAfterWrite(bool v) { FShutDownAfterWrite = v; }
  bool RezeroBeforeVerify() const { return FRezeroBeforeVerify; }
  void SetRezeroBeforeVerify(bool v) { FRezeroBeforeVerify = v; }
  int WriteSectorCount() const { return FWriteSectorCount; }
  void SetWriteSectorCount(int v) { FWriteSectorCount = v; }
  bool Developer() const { return FDeveloper; }
  void SetDeveloper(bool v) { FDeveloper = v; }
  bool ODSLog() const { return FODSLog; }
  void SetODSLog(bool v) { FODSLog = v; }

  bool RestartRequired() const { return FRestartRequired; }
  void SetRestartRequired(bool v) { FRestartRequired = v; }

 private:
  QStringList FDataPath;
  TAfterSimulation FAfterSimulation = asQuery;
  QStringList FTempFiles;
  bool FDisableScreenSaver = true;
  int FASPIType = 1;
  int FWriteBuffers = 100;
  int FPlayDevice = 0;
  int FRecordDevice = 0;
  bool FRezeroDevices = true;
  bool FEjectAfterWrite = true;
  bool FShutDownAfterWrite = false;
  bool FRezeroBeforeVerify = true;
  int FWriteSectorCount = 26;
  bool FDeveloper = false;
  bool FODSLog = false;
  bool FRestartRequired = false;
};

using TAfterSimulation = TGlobalSettings::TAfterSimulation;
constexpr TAfterSimulation asQuery = TGlobalSettings::asQuery;
constexpr TAfterSimulation asDirect = TGlobalSettings::asDirect;

class TDevSettings : public TAppSettings {
  Q_OBJECT
  // Every property is written on every save (no declared defaults).
  Q_PROPERTY(int WriteSpeed READ WriteSpeed WRITE SetWriteSpeed)
  Q_PROPERTY(int ReadAudioSpeed READ ReadAudioSpeed WRITE SetReadAudioSpeed)
  Q_PROPERTY(int ReadDataSpeed READ ReadDataSpeed WRITE SetReadDataSpeed)
  Q_PROPERTY(bool ReadDataSave READ ReadDataSave WRITE SetReadDataSave)
  Q_PROPERTY(bool UseDirectWrite READ UseDirectWrite WRITE SetUseDirectWrite)
  Q_PROPERTY(bool SetHardwareReadRetries READ SetHardwareReadRetries WRITE SetSetHardwareReadRetries)
  Q_PROPERTY(int HardwareReadRetries READ HardwareReadRetries WRITE SetHardwareReadRetriesValue)
  Q_PROPERTY(int SoftwareReadRetries READ SoftwareReadRetries WRITE SetSoftwareReadRetries)
  Q_PROPERTY(bool WriteCDText READ WriteCDText WRITE SetWriteCDText)
  Q_PROPERTY(bool WriteUPC READ WriteUPC WRITE SetWriteUPC)
  Q_PROPERTY(bool WriteISRC READ WriteISRC WRITE SetWriteISRC)
  Q_PROPERTY(bool UseBurnProof READ UseBurnProof WRITE SetUseBurnProof)

 public:
  // The key is the global settings' key, "Devices", and the identification as one key-name
  // component ("\" and "%" escaped, so it never addresses another key). Given as the bytes of
  // the device information record, bytes that are not UTF-8 are kept apart as "%XX"; a drive
  // whose settings were stored before that (with those bytes replaced) still loads them.
  explicit TDevSettings(const QString& identification, QObject* parent = nullptr);
  explicit TDevSettings(const std::string& identification, QObject* parent = nullptr);

  void Load() override;

  int WriteSpeed() const { return FWriteSpeed; }
  void SetWriteSpeed(int v) { FWriteSpeed = v; }
  int ReadAudioSpeed() const { return FReadAudioSpeed; }
  void SetReadAudioSpeed(int v) { FReadAudioSpeed = v; }
  int ReadDataSpeed() const { return FReadDataSpeed; }
  void SetReadDataSpeed(int v) { FReadDataSpeed = v; }
  bool ReadDataSave() const { return FReadDataSave; }
  void SetReadDataSave(bool v) { FReadDataSave = v; }
  bool UseDirectWrite() const { return FUseDirectWrite; }
  void SetUseDirectWrite(bool v) { FUseDirectWrite = v; }
  bool SetHardwareReadRetries() const { return FSetHardwareReadRetries; }
  void SetSetHardwareReadRetries(bool v) { FSetHardwareReadRetries = v; }
  int HardwareReadRetries() const { return FHardwareReadRetries; }
  void SetHardwareReadRetriesValue(int v) { FHardwareReadRetries = v; }
  int SoftwareReadRetries() const { return FSoftwareReadRetries; }
  void SetSoftwareReadRetries(int v) { FSoftwareReadRetries = v; }
  bool WriteCDText() const { return FWriteCDText; }
  void SetWriteCDText(bool v) { FWriteCDText = v; }
  bool WriteUPC() const { return FWriteUPC; }
  void SetWriteUPC(bool v) { FWriteUPC = v; }
  bool WriteISRC() const { return FWriteISRC; }
  void SetWriteISRC(bool v) { FWriteISRC = v; }
  bool UseBurnProof() const { return FUseBurnProof; }
  void SetUseBurnProof(bool v) { FUseBurnProof = v; }

 private:
  int FWriteSpeed = -1;
  int FReadAudioSpeed = -1;
  int FReadDataSpeed = -1;
  bool FReadDataSave = false;
  bool FUseDirectWrite = false;
  bool FSetHardwareReadRetries = true;
  int FHardwareReadRetries = 3;
  int FSoftwareReadRetries = 3;
  bool FWriteCDText = true;
  bool FWriteUPC = false;
  bool FWriteISRC = false;
  bool FUseBurnProof = true;
  QString FLegacyKey;  // where settings of a non-UTF-8 identification used to be stored
};

// The key of the global settings.
inline const QString kGlobalSettingsKey = QStringLiteral("Software\\Orv\\Discwright\\5.0");

// The one TGlobalSettings: created and loaded on first use (on the main thread, at start-up),
// with FRestartRequired cleared after loading.
TGlobalSettings& GlobalSettings();
// Frees it (program end; tests start over with the next GlobalSettings()).
void FinalizeGlobalSettings();

// Whether the program may change the Audio-CD autoplay verb: never on Linux, which has no such
// verb (SetAudioCDAutoPlay is not built).
constexpr bool CanChangeAutoPlay = false;

// True for root, or for a member of the group named by the machine value
// "Software\Orv\Discwright" "AdministratorsGroup"; any failure answers false.
bool IsAdministrator();

// The identification of a drive: the text at offset 9 of its device information record, at
// most 40 bytes, ending early at a zero byte, blanks kept.
QString DeviceIdentification(const std::uint8_t* info, std::size_t size);

// Debug logging: when ODSLog is set, the formatted line goes to DebugOutput (DWRUtil.h), which
// discards it.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
