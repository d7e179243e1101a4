// The drives as every program's automation serves them: the device list (Devices), one object
// per drive (CDRomDevice, CDRDevice for a recorder) and the snapshots they hand out
// (CDInformation, TrackInformation, CDRInformation, WriteSupportInfo, DeviceSettings).
//
// A device object holds the hardware library's drive and a copy of its information record. The
// snapshots are made when asked for and held by the asking client. Erasing is the program's
// (TDeviceAutomationHost): discwright erases through the drive's node of its hardware tree, with
// its windows; either way the caller is told the outcome. Reading a track runs on a thread of its
// own and reports through the device object's status display.
#pragma once

#include <QDBusObjectPath>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TDevSettings;
class TReadTrackList;

namespace orv::automation {
class TCOMStatusDisplay;

// What a program decides under its device objects. Installed once by the program before it
// serves them (SetDeviceAutomationHost); main thread.
class TDeviceAutomationHost {
 public:
  virtual ~TDeviceAutomationHost() = default;
  using TEraseDone = std::function<void(bool erased, const QString& error)>;
  // Starts erasing the disc in `device` (method 0 fast, 1 complete; the name is the drive's, for
  // texts). `done` is called once on the main thread when the erase has ended, whatever its
  // outcome. Raises when the erase cannot start.
  virtual void EraseDisc(ComPtr<ICDRomDevice> device, const QString& name, int method, bool showDialog,
                         TEraseDone done) = 0;
};

// The host of this program's device objects (null: none installed, and a device object refuses
// to erase). Not owned.
void SetDeviceAutomationHost(TDeviceAutomationHost* host);
TDeviceAutomationHost* DeviceAutomationHost();
}  // namespace orv::automation

// ICDInformation: the disc information record as read.
class TCOMCDInfo : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CDInformation")
  Q_PROPERTY(int TrackCount READ TrackCount)
  Q_PROPERTY(int SessionCount READ SessionCount)
  Q_PROPERTY(int DiscStatus READ DiscStatus)
  Q_PROPERTY(int DiscType READ DiscType)
  Q_PROPERTY(int DiscSize READ DiscSize)
  Q_PROPERTY(int NextRecordableAdr READ NextRecordableAdr)
  Q_PROPERTY(bool Eraseable READ Eraseable)
  Q_PROPERTY(int FreeDiscSpace READ FreeDiscSpace)
  Q_PROPERTY(int Medium READ Medium)
 public:
  explicit TCOMCDInfo(const TDiscInfo& info) : FInfo(info) {}
  int TrackCount() const { return FInfo.TrackCount; }
  int SessionCount() const { return FInfo.SessionCount; }
  int DiscStatus() const { return FInfo.Status; }
  int DiscType() const { return FInfo.DiscType; }
  int DiscSize() const { return FInfo.DiscSize.Get(); }
  int NextRecordableAdr() const { return FInfo.NextWritable.Get(); }
  bool Eraseable() const { return FInfo.Erasable != 0; }
  int FreeDiscSpace() const { return FInfo.FreeSectors.Get(); }
  int Medium() const { return FInfo.MediumType; }

 private:
  TDiscInfo FInfo;
};

// IWriteSupportInfo: one write method's block of the recorder information.
class TCOMWriteSupportInfo : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.WriteSupportInfo")
  Q_PROPERTY(bool Supported READ Supported)
  Q_PROPERTY(bool CDTextSupport READ CDTextSupport)
  Q_PROPERTY(bool ISRCWriteSupport READ ISRCWriteSupport)
  Q_PROPERTY(bool UPCWriteSupport READ UPCWriteSupport)
  Q_PROPERTY(bool IndexSupport READ IndexSupport)
  Q_PROPERTY(bool SimulationSupport READ SimulationSupport)
  Q_PROPERTY(int SectorModeSupport READ SectorModeSupport)
  Q_PROPERTY(bool BurnProofSupport READ BurnProofSupport)
 public:
  explicit TCOMWriteSupportInfo(const TWriteMethodInfo& info) : FInfo(info) {}
  bool Supported() const { return FInfo.Supported != 0; }
  bool CDTextSupport() const { return FInfo.CDText != 0; }
  bool ISRCWriteSupport() const { return FInfo.ISRC != 0; }
  bool UPCWriteSupport() const { return FInfo.UPC != 0; }
  bool IndexSupport() const { return FInfo.Index != 0; }
  bool SimulationSupport() const { return FInfo.Simulation != 0; }
  int SectorModeSupport() const { return static_cast<int>(FInfo.SectorModes.Get()); }
  bool BurnProofSupport() const { return FInfo.BurnProof1 != 0; }

 private:
  TWriteMethodInfo FInfo;
};

// ICDRInformation: the recorder information record as read.
class TCOMCDRInfo : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CDRInformation")
  Q_PROPERTY(int DriverVersion READ DriverVersion)
  Q_PROPERTY(QString DriverName READ DriverName)
  Q_PROPERTY(int SupportedWriteSpeed READ SupportedWriteSpeed)
  Q_PROPERTY(int CurrentWriteSpeed READ CurrentWriteSpeed)
  Q_PROPERTY(bool TAO_PauseSupport READ TAOPauseSupport)
  Q_PROPERTY(bool DirectWriteSupport READ DirectWriteSupport)
  Q_PROPERTY(bool RecoverSupport READ RecoverSupport)
  Q_PROPERTY(bool CloseTrackSupport READ CloseTrackSupport)
  Q_PROPERTY(bool ErasableSupport READ ErasableSupport)
 public:
  explicit TCOMCDRInfo(const TRecorderInfo& info) : FInfo(info) {}
  int DriverVersion() const { return FInfo.DriverVersion.Get(); }
  QString DriverName() const;
  int SupportedWriteSpeed() const { return static_cast<int>(FInfo.WriteSpeeds.Get()); }
  int CurrentWriteSpeed() const { return FInfo.CurrentSpeed.Get(); }
  bool TAOPauseSupport() const { return FInfo.AddsTAOPregap != 0; }
  bool DirectWriteSupport() const { return FInfo.DirectWrite != 0; }
  bool RecoverSupport() const { return FInfo.Recover != 0; }
  bool CloseTrackSupport() const { return FInfo.CloseTrack != 0; }
  bool ErasableSupport() const { return FInfo.EraseSupport != 0; }

 public slots:
  // New objects over the blocks of track-at-once, disc-at-once and session-at-once, held by the
  // caller.
  Q_SCRIPTABLE QDBusObjectPath TAO_Info() { return Block(0); }
  Q_SCRIPTABLE QDBusObjectPath DAO_Info() { return Block(2); }
  Q_SCRIPTABLE QDBusObjectPath SAO_Info() { return Block(1); }

 private:
  QDBusObjectPath Block(int method);
  TRecorderInfo FInfo;
};

// IDeviceSettings: a recorder's device settings, loaded when the object was made; puts change
// only this object (never the stored settings, nor what a writing job uses).
class TCOMDeviceSettings : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.DeviceSettings")
  Q_PROPERTY(bool UseDirectWrite READ UseDirectWrite WRITE SetUseDirectWrite)
  Q_PROPERTY(int AudioReadSpeed READ AudioReadSpeed WRITE SetAudioReadSpeed)
  Q_PROPERTY(int DataReadSpeed READ DataReadSpeed WRITE SetDataReadSpeed)
  Q_PROPERTY(bool WriteCDText READ WriteCDText WRITE SetWriteCDText)
  Q_PROPERTY(bool WriteUPC READ WriteUPC WRITE SetWriteUPC)
  Q_PROPERTY(bool WriteISRC READ WriteISRC WRITE SetWriteISRC)
  Q_PROPERTY(bool UseBurnProof READ UseBurnProof WRITE SetUseBurnProof)
 public:
  explicit TCOMDeviceSettings(std::unique_ptr<TDevSettings> settings);
  ~TCOMDeviceSettings() override;
  bool UseDirectWrite() const;
  void SetUseDirectWrite(bool v);
  int AudioReadSpeed() const;
  void SetAudioReadSpeed(int v);
  int DataReadSpeed() const;
  void SetDataReadSpeed(int v);
  bool WriteCDText() const;
  void SetWriteCDText(bool v);
  bool WriteUPC() const;
  void SetWriteUPC(bool v);
  bool WriteISRC() const;
  void SetWriteISRC(bool v);
  bool UseBurnProof() const;
  void SetUseBurnProof(bool v);

 private:
  std::unique_ptr<TDevSettings> FSettings;
};

class TCOMCDRomDevice;

// ITrackInformation: a track information record as read, and the reading of that track.
class TCOMTrackInfo : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.TrackInformation")
  Q_PROPERTY(uchar TrackNr READ TrackNr)
  Q_PROPERTY(uchar SessionNr READ SessionNr)
  Q_PROPERTY(uchar Format READ Format)
  Q_PROPERTY(uchar Status READ Status)
  Q_PROPERTY(int Position READ Position)
  Q_PROPERTY(int Length READ Length)
  Q_PROPERTY(int Pregap READ Pregap)
  Q_PROPERTY(int Postgap READ Postgap)
 public:
  TCOMTrackInfo(TCOMCDRomDevice* device, const orv::hw::TTrackInfo& info) : FDevice(device), FInfo(info) {}
  uchar TrackNr() const { return FInfo.TrackNumber; }
  uchar SessionNr() const { return FInfo.Session; }
  uchar Format() const { return FInfo.TrackKind; }
  uchar Status() const { return FInfo.Status; }
  int Position() const { return FInfo.Start.Get(); }
  int Length() const { return FInfo.Length.Get(); }
  int Pregap() const { return FInfo.Pregap.Get(); }
  int Postgap() const { return FInfo.Postgap.Get(); }

 public slots:
  // Reads Length sectors from Offset (sectors from the track's start; Length 0 or -1: to the
  // track's end) into the file Filename (an absolute path: a wave file for an audio track, an
  // image for a data track). Returns 0 at once; the end comes through the device's status
  // display: status 110 with the file name when read, the error text (kind 4) otherwise.
  Q_SCRIPTABLE int ReadTrack(const QString& Filename, int Offset, int Length);

 private:
  QPointer<TCOMCDRomDevice> FDevice;
  orv::hw::TTrackInfo FInfo;
};

// ICDRom: a drive of the device list.
class TCOMCDRomDevice : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CDRomDevice")
  Q_PROPERTY(QString Name READ Name)
  Q_PROPERTY(QString IDString READ IDString)
  Q_PROPERTY(int TargetID READ TargetID)
  Q_PROPERTY(bool ReadOnly READ ReadOnly)
  Q_PROPERTY(int SCSIAddress READ SCSIAddress)
  Q_PROPERTY(QString DriveLetter READ DriveLetter)
  Q_PROPERTY(QDBusObjectPath StatusDisplay READ StatusDisplay)
 public:
  TCOMCDRomDevice(ComPtr<ICDRomDevice> device, const TDeviceInfo& info);
  ~TCOMCDRomDevice() override;
  QString Name() const;
  QString IDString() const;
  int TargetID() const { return FInfo.Target; }
  bool ReadOnly() const { return FInfo.ReadOnly != 0; }
  int SCSIAddress() const { return FInfo.HaId * 65536 + FInfo.Target * 256 + FInfo.Lun; }
  QString DriveLetter() const { return QString(QLatin1Char(FInfo.DriveLetter)); }
  // Made on the first request, kept while this object lives.
  QDBusObjectPath StatusDisplay();
  const TDeviceInfo& Info() const { return FInfo; }
  ICDRomDevice* Device() const { return FDevice.Get(); }

  // Starts reading a track (see TCOMTrackInfo::ReadTrack): record already cut to the range.
  void StartRead(const orv::hw::TTrackInfo& record, const QString& folder, const QString& name);
  // Reads not yet ended.
  int RunningReads() const { return static_cast<int>(FReads.size()); }

 public slots:
  Q_SCRIPTABLE void Eject();
  Q_SCRIPTABLE void LoadDisc();
  // New snapshots, held by the caller. A disc that cannot be read gives DiscStatus 255 and
  // DiscSize -1.
  Q_SCRIPTABLE QDBusObjectPath GetCDInfo();
  Q_SCRIPTABLE QDBusObjectPath GetTrackInfo(int TrackNr);

 protected:
  orv::automation::TCOMStatusDisplay* Display();
  ComPtr<ICDRomDevice> FDevice;
  TDeviceInfo FInfo;

 private:
  void ReadEnded(TReadTrackList* list, const QString& file, const QString& error);
  std::unique_ptr<orv::automation::TCOMStatusDisplay> FDisplay;
  std::vector<std::unique_ptr<TReadTrackList>> FReads;
};

// ICDR: a recorder.
class TCOMCDRDevice : public TCOMCDRomDevice {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CDRDevice")
 public:
  TCOMCDRDevice(ComPtr<ICDRomDevice> device, const TDeviceInfo& info) : TCOMCDRomDevice(std::move(device), info) {}
  // "SDKERASE_" and 8 upper-case hexadecimal digits: the tick count, raised past the last name
  // given so that no two erases share one.
  static QString NewEventName();

 public slots:
  Q_SCRIPTABLE QDBusObjectPath CDRInfo();
  Q_SCRIPTABLE QDBusObjectPath Settings();
  // Method: 0 fast, 1 complete. Answers when the erase has ended: 16, or the failure's text.
  Q_SCRIPTABLE int EraseDisc(int Method, bool ShowDialog);
  // Returns the erase's event name at once; EraseDone follows once with that name when the
  // erase has ended, whatever its outcome.
  Q_SCRIPTABLE QString EraseDiscAsync(int Method, bool ShowDialog);

 signals:
  void EraseDone(const QString& EventName, bool Erased, const QString& Error);

 private:
  // Starts the erase; Done is called once on the main thread when it has ended.
  void StartErase(int method, bool showDialog, std::function<void(bool erased, const QString& error)> done);
};

// IDevices: the drives of the bound hardware library.
class TCOMDevices : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.Devices")
  Q_PROPERTY(int Count READ Count)
 public:
  // Global: the program's own list, read at the first request; a list a client makes holds no
  // device until its Refresh.
  explicit TCOMDevices(bool global = true) : FRead(!global) {}
  ~TCOMDevices() override;
  // The devices of the hardware library; -1 when it is not bound.
  int Count();

 public slots:
  // The object at Index; an error past the end.
  Q_SCRIPTABLE QDBusObjectPath Item(int Index);
  // The object at DeviceNum; "/" past the end, an error below 0.
  Q_SCRIPTABLE QDBusObjectPath GetDevice(int DeviceNum);
  Q_SCRIPTABLE QDBusObjectPath GetDeviceByID(int HaID, int TargetID, int Lun);
  // The drive of the drive letter that Path begins with ("E:" or "E:\..."; case matters); "/"
  // when none has it; an error for a path without a drive part.
  Q_SCRIPTABLE QDBusObjectPath GetDeviceByPath(const QString& Path);
  // Reads the device list again; the objects it held stay usable for clients that have them.
  Q_SCRIPTABLE void Refresh();

 public:
  // Asked before a Refresh; raising refuses it with the exception's text (a program whose job
  // holds the drives).
  std::function<void()> BeforeRefresh;

 private:
  void ReadOnce();
  void ReadList();
  std::vector<std::unique_ptr<TCOMCDRomDevice>> FDevices;
  std::vector<std::unique_ptr<TCOMCDRomDevice>> FRetired;   // dropped by a Refresh
  bool FRead = false;
};
