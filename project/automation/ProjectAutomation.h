// The project's automation objects on the session bus: the project (VirtualCD), its tracks
// (VCDTrack and the data and audio kinds), CD-Text blocks, the creation settings, the status
// display that forwards a job's reports to clients, and the folders and files of a data track.
//
// Every object stands for a node of the project model and holds a plain pointer with the node's
// life token: once the node is gone, every member answers "unknown object" and nothing is
// written into freed memory. Objects of nodes are made on first demand and kept by the
// registry (TProjectObjects) while their node lives; CD-Text blocks, folder and file lists are
// made for the asking client and held by it. Every member that changes a project refuses while
// the project is written (the writing-mark error). Members run on the main thread.
#pragma once

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/StatusDisplay.h"
#include "engine/automation/StatusAutomation.h"
#include "platform/vcl/Workers.h"
#include "platform/automation/Automation.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WritingThread.h"

class TTreeVCD;
class TTreePersistentData;
class TTreeFileFolder;
class TTreeDataTrack;
class TTreeAudioTrack;
class TTreeCustomTrack;
class TTreeImageTrack;
class TFolderFile;

namespace orv::automation {

class TCOMVCD;
class TCOMStatusDisplay;

// The answer of the bus call being served follows when the job ends: 0, or the job's error (its
// last fatal error on Display, else its failed recorders), "Operation Aborted." for a cancel.
void AnswerAtJobEnd(TWritingThread* job, TCOMStatusDisplay* display);

// Reads a project's tracks for a client: the read errors come back as text ("" when all were
// read), never as a box nobody sees.
QString LoadTracksForClient(TTreeVCD* project);

// The SCSIAddress of a device object: one of ours, or one the calling client serves (its
// Interface's property). Raises when Path is no device.
int DeviceObjectAddress(TAutomationServer* server, const QDBusObjectPath& path, const QString& interface);

// The objects of the project model, one per node and role, made on first demand.
class TProjectObjects {
 public:
  explicit TProjectObjects(TAutomationServer& server);
  ~TProjectObjects();
  TProjectObjects(const TProjectObjects&) = delete;
  TProjectObjects& operator=(const TProjectObjects&) = delete;
  // The registry of the running program (null when none).
  static TProjectObjects* Instance();
  TAutomationServer& Server() { return FServer; }

  // Paths of the objects (NilPath for null).
  QString ProjectPath(TTreeVCD* project);
  TCOMVCD* ProjectObject(TTreeVCD* project);
  QString TrackPath(TTreePersistentData* track);
  QString FolderPath(TTreeFileFolder* folder);
  // The file object of an entry: the one a client holds, else a new one held by the caller.
  QString FilePath(TFolderFile* entry);
  // Frees the objects whose node is gone.
  void Sweep();

 private:
  struct TEntry {
    std::weak_ptr<void> Life;
    QPointer<TAutomationObject> Object;     // owned (node objects) or held by clients (file objects)
    bool Held = false;
  };
  template <class Make>
  TAutomationObject* Find(const void* node, int role, const std::weak_ptr<void>& life, Make make, const char* kind);
  TAutomationServer& FServer;
  std::map<std::pair<const void*, int>, TEntry> FObjects;
  std::unique_ptr<QTimer> FSweeper;   // frees the objects of gone nodes every few seconds
};

// The base of the objects that stand for a node.
class TNodeObject : public TAutomationObject {
  Q_OBJECT
 public:
  TNodeObject(const void* node, std::weak_ptr<void> life) : FNode(node), FLife(std::move(life)) {}
  bool Alive() const { return !FLife.expired(); }

 protected:
  // The node; raises "unknown object" when it is gone.
  template <class T>
  T* Node() const {
    if (FLife.expired()) throw EUnknownObject();
    return static_cast<T*>(const_cast<void*>(FNode));
  }

 private:
  const void* FNode;
  std::weak_ptr<void> FLife;
};

// ICDText over six strings of a node.
class TCOMCDText : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CDText")
  Q_PROPERTY(QString Title READ Title WRITE SetTitle)
  Q_PROPERTY(QString Performer READ Performer WRITE SetPerformer)
  Q_PROPERTY(QString Songwriter READ Songwriter WRITE SetSongwriter)
  Q_PROPERTY(QString Composer READ Composer WRITE SetComposer)
  Q_PROPERTY(QString Arranger READ Arranger WRITE SetArranger)
  Q_PROPERTY(QString _Message READ Message WRITE SetMessage)
 public:
  // Fields: the six strings of the node (title ... message); Project: whose writing mark guards
  // them.
  TCOMCDText(const void* node, std::weak_ptr<void> life, std::string* const* fields, TTreeVCD* project);
  QString Title() const { return Get(0); }
  QString Performer() const { return Get(1); }
  QString Songwriter() const { return Get(2); }
  QString Composer() const { return Get(3); }
  QString Arranger() const { return Get(4); }
  QString Message() const { return Get(5); }
  void SetTitle(const QString& v) { Set(0, v); }
  void SetPerformer(const QString& v) { Set(1, v); }
  void SetSongwriter(const QString& v) { Set(2, v); }
  void SetComposer(const QString& v) { Set(3, v); }
  void SetArranger(const QString& v) { Set(4, v); }
  void SetMessage(const QString& v) { Set(5, v); }

 private:
  QString Get(int i) const;
  void Set(int i, const QString& v);
  std::string* FFields[6];
  TTreeVCD* FProject;
};

// ICreationSettings: the settings of the project's next writing job.
class TCOMCreationSettings : public TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CreationSettings")
  Q_PROPERTY(bool OnTheFly READ OnTheFly WRITE SetOnTheFly)
  Q_PROPERTY(int WriteSpeed READ WriteSpeed WRITE SetWriteSpeed)
  Q_PROPERTY(int WriteMode READ WriteMode WRITE SetWriteMode)
  Q_PROPERTY(bool VerifyAfterWrite READ VerifyAfterWrite WRITE SetVerifyAfterWrite)
  Q_PROPERTY(int ClosingMethod READ ClosingMethod WRITE SetClosingMethod)
  Q_PROPERTY(int SimulationMethod READ SimulationMethod WRITE SetSimulationMethod)
  Q_PROPERTY(int VisibleDialogs READ VisibleDialogs WRITE SetVisibleDialogs)
  Q_PROPERTY(QString LogFilename READ LogFilename WRITE SetLogFilename)
  Q_PROPERTY(int WindowHandle READ WindowHandle WRITE SetWindowHandle)
  Q_PROPERTY(bool EjectAfterWrite READ EjectAfterWrite WRITE SetEjectAfterWrite)
  Q_PROPERTY(bool BackgroundWrite READ BackgroundWrite WRITE SetBackgroundWrite)
 public:
  TCOMCreationSettings() = default;

  bool OnTheFly() const { return FOnTheFly; }
  void SetOnTheFly(bool v) { FOnTheFly = v; }
  int WriteSpeed() const { return FWriteSpeed; }
  void SetWriteSpeed(int v);
  int WriteMode() const { return FWriteMode; }
  void SetWriteMode(int v);
  bool VerifyAfterWrite() const { return FVerifyAfterWrite; }
  void SetVerifyAfterWrite(bool v) { FVerifyAfterWrite = v; }
  int ClosingMethod() const { return FClosingMethod; }
  void SetClosingMethod(int v);
  int SimulationMethod() const { return FSimulationMethod; }
  void SetSimulationMethod(int v);
  int VisibleDialogs() const { return FVisibleDialogs; }
  void SetVisibleDialogs(int v);
  QString LogFilename() const { return FLogFilename; }
  // Refused at once when the file cannot be one: not an absolute name, a folder, or in a folder
  // that does not exist.
  void SetLogFilename(const QString& v);
  int WindowHandle() const { return FWindowHandle; }
  void SetWindowHandle(int v) { FWindowHandle = v; }
  bool EjectAfterWrite() const { return FEjectAfterWrite; }
  void SetEjectAfterWrite(bool v) { FEjectAfterWrite = v; }
  bool BackgroundWrite() const { return FBackgroundWrite; }
  void SetBackgroundWrite(bool v) { FBackgroundWrite = v; }

  const std::vector<ComPtr<ICDRDevice>>& Destinations() const { return FDestinations; }
  // The engine's settings, the job's simulation and question set from these values; the
  // project's log file and missing-file rule are set here.
  void Apply(TTreeVCD* project, TAutomationJobSettings& job) const;
  // Adds the recorder of the program's device list at a SCSI address (host adapter × 65536 +
  // target × 256 + unit); raises for a reader. An address of no device adds nothing and is no
  // error for the client; it is noted, and the next job's log starts with the note.
  void AddDestinationAddress(std::int32_t address);

 public slots:
  // Device: a device object (one of App.Devices) whose SCSIAddress names the recorder.
  Q_SCRIPTABLE void AddDestinationDevice(const QDBusObjectPath& Device);
  Q_SCRIPTABLE void ClearDestinationDevices();

 private:
  std::vector<ComPtr<ICDRDevice>> FDestinations;
  QStringList FDestinationNotes;  // addresses given that name no device
  bool FOnTheFly = false;
  int FWriteSpeed = 0, FWriteMode = 0;
  bool FVerifyAfterWrite = false;
  int FClosingMethod = 0, FSimulationMethod = 0;
  QString FLogFilename;
  int FVisibleDialogs = 0, FWindowHandle = 0;
  bool FEjectAfterWrite = true;
  bool FBackgroundWrite = false;
};

// IVCDTrack: what every track object offers.
class TCOMVCDTrack : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCDTrack")
  Q_PROPERTY(uchar TrackNr READ TrackNr)
  Q_PROPERTY(int TrackType READ TrackType)
  Q_PROPERTY(int TrackFlags READ TrackFlags)
  Q_PROPERTY(int SectorSize READ SectorSize WRITE SetSectorSize)
  Q_PROPERTY(int TrackLength READ TrackLength WRITE SetTrackLength)
  Q_PROPERTY(int Pregap READ Pregap WRITE SetPregap)
  Q_PROPERTY(int Postgap READ Postgap WRITE SetPostgap)
 public:
  explicit TCOMVCDTrack(TTreePersistentData* track);
  uchar TrackNr() const;
  int TrackType() const;
  int TrackFlags() const;
  int SectorSize() const;
  void SetSectorSize(int) {}
  int TrackLength() const;
  virtual void SetTrackLength(int v);
  int Pregap() const;
  void SetPregap(int v);
  int Postgap() const;
  void SetPostgap(int v);

 protected:
  TTreePersistentData* Track() const { return Node<TTreePersistentData>(); }
  // The track, checked to be changeable (its project is not being written).
  TTreePersistentData* Changeable() const;
};

// IVCDDataTrack.
class TCOMDataTrack : public TCOMVCDTrack {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCDDataTrack")
  Q_PROPERTY(QDBusObjectPath RootFolder READ RootFolder)
  Q_PROPERTY(QString VolumeLabel READ VolumeLabel WRITE SetVolumeLabel)
  Q_PROPERTY(QString SystemName READ SystemName WRITE SetSystemName)
  Q_PROPERTY(QString VolumeSetName READ VolumeSetName WRITE SetVolumeSetName)
  Q_PROPERTY(QString Publisher READ Publisher WRITE SetPublisher)
  Q_PROPERTY(QString ApplicationName READ ApplicationName WRITE SetApplicationName)
  Q_PROPERTY(QString CopyrightFile READ CopyrightFile WRITE SetCopyrightFile)
  Q_PROPERTY(QString BibliographFile READ BibliographFile WRITE SetBibliographFile)
  Q_PROPERTY(QString AbstractFile READ AbstractFile WRITE SetAbstractFile)
  Q_PROPERTY(QString Tracktitle READ Tracktitle WRITE SetTracktitle)
  Q_PROPERTY(QString ISRC READ ISRC WRITE SetISRC)
  Q_PROPERTY(bool EnableBoot READ EnableBoot WRITE SetEnableBoot)
  Q_PROPERTY(int EmulationType READ EmulationType WRITE SetEmulationType)
  Q_PROPERTY(QString BootImageFile READ BootImageFile WRITE SetBootImageFile)
  Q_PROPERTY(int Filesystems READ Filesystems WRITE SetFilesystems)
  Q_PROPERTY(int DataType READ DataType WRITE SetDataType)
  Q_PROPERTY(int ISOOptions READ ISOOptions WRITE SetISOOptions)
 public:
  // Which text field of the node a member reads and writes.
  enum class TField {
    VolumeLabel, SystemName, VolumeSetName, Publisher, Application, CopyrightFile, BibliographicFile,
    AbstractFile, Title, ISRC, BootImageFile
  };
  explicit TCOMDataTrack(TTreeDataTrack* track);
  QDBusObjectPath RootFolder() const;
  QString VolumeLabel() const { return Text(TField::VolumeLabel); }
  void SetVolumeLabel(const QString& v) { SetText(TField::VolumeLabel, v); }
  QString SystemName() const { return Text(TField::SystemName); }
  void SetSystemName(const QString& v) { SetText(TField::SystemName, v); }
  QString VolumeSetName() const { return Text(TField::VolumeSetName); }
  void SetVolumeSetName(const QString& v) { SetText(TField::VolumeSetName, v); }
  QString Publisher() const { return Text(TField::Publisher); }
  void SetPublisher(const QString& v) { SetText(TField::Publisher, v); }
  QString ApplicationName() const { return Text(TField::Application); }
  void SetApplicationName(const QString& v) { SetText(TField::Application, v); }
  QString CopyrightFile() const { return Text(TField::CopyrightFile); }
  void SetCopyrightFile(const QString& v) { SetText(TField::CopyrightFile, v); }
  QString BibliographFile() const { return Text(TField::BibliographicFile); }
  void SetBibliographFile(const QString& v) { SetText(TField::BibliographicFile, v); }
  QString AbstractFile() const { return Text(TField::AbstractFile); }
  void SetAbstractFile(const QString& v) { SetText(TField::AbstractFile, v); }
  QString Tracktitle() const { return Text(TField::Title); }
  void SetTracktitle(const QString& v) { SetText(TField::Title, v); }
  QString ISRC() const { return Text(TField::ISRC); }
  void SetISRC(const QString& v);
  bool EnableBoot() const;
  void SetEnableBoot(bool v);
  int EmulationType() const;
  void SetEmulationType(int v);
  QString BootImageFile() const { return Text(TField::BootImageFile); }
  void SetBootImageFile(const QString& v);
  int Filesystems() const;
  void SetFilesystems(int v);
  int DataType() const;
  void SetDataType(int v);
  int ISOOptions() const;
  void SetISOOptions(int v);

 public slots:
  // Saves the track as an image file; Options bit 0 (diBackground) returns at once and tells the
  // end through the project's status display (status 42 on success, the error text otherwise).
  Q_SCRIPTABLE void SaveTrackImage(const QString& Filename, int Options);
  // Imports the session of track TrackNumber (-1: the disc's last track) of the disc in
  // SourceDevice (a device object whose SCSIAddress names the drive) without asking; an import
  // made before is left as it is. A failure answers its text; OverwriteType is not used.
  Q_SCRIPTABLE void ImportSession(const QDBusObjectPath& SourceDevice, int TrackNumber, int OverwriteType);

 private:
  TTreeDataTrack* Data() const;
  std::string& Field(TField f) const;
  QString Text(TField f) const;
  void SetText(TField f, const QString& v);
};

// IVCDImageTrack: a track written from an image file.
class TCOMImageTrack : public TCOMVCDTrack {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCDImageTrack")
  Q_PROPERTY(QString ImageFile READ ImageFile WRITE SetImageFile)
  Q_PROPERTY(int SectorMode READ SectorMode WRITE SetSectorMode)
  Q_PROPERTY(int ImageType READ ImageType WRITE SetImageType)
  Q_PROPERTY(int FrontMargin READ FrontMargin WRITE SetFrontMargin)
  Q_PROPERTY(int RearMargin READ RearMargin WRITE SetRearMargin)
  Q_PROPERTY(int ImageStartPos READ ImageStartPos WRITE SetImageStartPos)
  Q_PROPERTY(int ImageLength READ ImageLength WRITE SetImageLength)
  Q_PROPERTY(bool PregapUserData READ PregapUserData WRITE SetPregapUserData)
  Q_PROPERTY(bool PostgapUserData READ PostgapUserData WRITE SetPostgapUserData)
 public:
  explicit TCOMImageTrack(TTreeAudioTrack* track);
  virtual QString ImageFile() const;
  virtual void SetImageFile(const QString& v);
  virtual int SectorMode() const;
  virtual void SetSectorMode(int v);
  virtual int ImageType() const;
  virtual void SetImageType(int v);
  virtual int FrontMargin() const;
  virtual void SetFrontMargin(int v);
  virtual int RearMargin() const;
  virtual void SetRearMargin(int v);
  virtual int ImageStartPos() const;
  virtual void SetImageStartPos(int v);
  virtual int ImageLength() const;
  virtual void SetImageLength(int v);
  virtual bool PregapUserData() const;
  virtual void SetPregapUserData(bool v);
  virtual bool PostgapUserData() const;
  virtual void SetPostgapUserData(bool v);

 public slots:
  // An image track has no CD-Text: "/".
  Q_SCRIPTABLE virtual QDBusObjectPath CDText();

 protected:
  TTreeAudioTrack* Audio() const;
  // Sets the node's source; a failure leaves the track without one and is raised.
  void SetSource(const QString& v);

 private:
  TTreeImageTrack* Image() const;
};

// IVCDAudioTrack: an audio track (which answers the image members with fixed values).
class TCOMAudioTrack : public TCOMImageTrack {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCDAudioTrack")
  Q_PROPERTY(QString WaveFile READ WaveFile WRITE SetWaveFile)
 public:
  explicit TCOMAudioTrack(TTreeAudioTrack* track);
  QString WaveFile() const;
  void SetWaveFile(const QString& v);
  QString ImageFile() const override { return WaveFile(); }
  void SetImageFile(const QString& v) override { SetWaveFile(v); }
  int SectorMode() const override { return Minus1(); }
  void SetSectorMode(int) override {}
  int ImageType() const override { return Minus1(); }
  void SetImageType(int) override {}
  int FrontMargin() const override { return Minus1(); }
  void SetFrontMargin(int) override {}
  int RearMargin() const override { return Minus1(); }
  void SetRearMargin(int) override {}
  int ImageStartPos() const override { return Minus1(); }
  void SetImageStartPos(int) override {}
  int ImageLength() const override { return Minus1(); }
  void SetImageLength(int) override {}
  bool PregapUserData() const override;
  void SetPregapUserData(bool v) override;
  bool PostgapUserData() const override;
  void SetPostgapUserData(bool v) override;
  // A new CD-Text object over the track's texts, held by the caller.
  QDBusObjectPath CDText() override;

 private:
  int Minus1() const;
};

// IVCDCustomTrack: a track whose sectors the client delivers while the disc is written, through
// a shared memory block of 68208 bytes (MapFileName) and its callback object
// (org.orv.Discwright.CustomTrackCB).
class TCOMCustomTrack : public TCOMVCDTrack {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCDCustomTrack")
  Q_PROPERTY(int SectorMode READ Zero WRITE Ignore)
  Q_PROPERTY(bool PregapUserData READ False WRITE IgnoreBool)
  Q_PROPERTY(bool PostgapUserData READ False WRITE IgnoreBool)
 public:
  explicit TCOMCustomTrack(TTreeCustomTrack* track);
  ~TCOMCustomTrack() override;
  void SetTrackLength(int v) override;
  int Zero() const;
  bool False() const;
  void Ignore(int) {}
  void IgnoreBool(bool) {}
  // The block the client fills (its file below /dev/shm), for tests.
  struct TBlock;

 public slots:
  // A new shared block: the path of its file, which only this user may open; the track uses the
  // newest block.
  Q_SCRIPTABLE QString MapFileName();
  // CallBack: the client's object path (its owner is the calling client).
  Q_SCRIPTABLE bool Connect(const QDBusObjectPath& CallBack);
  Q_SCRIPTABLE void Disconnect();
  // A custom track has no CD-Text: "/".
  Q_SCRIPTABLE QDBusObjectPath CDText();

 private:
  TTreeCustomTrack* Custom() const;
  std::shared_ptr<TBlock> FBlock;
};

// IVirtualCD: a project.
class TCOMVCD : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VirtualCD")
  Q_PROPERTY(QString Filename READ Filename)
  Q_PROPERTY(int TrackCount READ TrackCount)
  Q_PROPERTY(qulonglong EstimatedSize READ EstimatedSize)
  Q_PROPERTY(QString UPC READ UPC WRITE SetUPC)
  Q_PROPERTY(QDBusObjectPath CreationSettings READ CreationSettings)
  Q_PROPERTY(QDBusObjectPath StatusDisplay READ StatusDisplay)
 public:
  explicit TCOMVCD(TTreeVCD* project);
  ~TCOMVCD() override;

  QString Filename() const;
  int TrackCount() const;
  qulonglong EstimatedSize() const;
  QString UPC() const;
  void SetUPC(const QString& v);
  QDBusObjectPath CreationSettings() const;
  QDBusObjectPath StatusDisplay();

  TCOMCreationSettings* Settings() const { return FCreationSettings.get(); }
  TCOMStatusDisplay* Display() const { return FStatusDisplay.get(); }
  // The job settings the write action takes (filled from the creation settings).
  TAutomationJobSettings* JobSettings();

 public slots:
  Q_SCRIPTABLE QDBusObjectPath GetTrack(uchar TrackNr);
  Q_SCRIPTABLE QDBusObjectPath Track(int TrackNr);
  // A new CD-Text object over the disc's texts, held by the caller.
  Q_SCRIPTABLE QDBusObjectPath CDText();
  Q_SCRIPTABLE void Open();
  Q_SCRIPTABLE void Close();
  Q_SCRIPTABLE QDBusObjectPath AddTrack(int TrackType);
  // Writes the project with the creation settings; answers when the job has ended: 0, or the
  // job's error; -1 when no job started; with BackgroundWrite 16 (running) at once.
  Q_SCRIPTABLE int CreateCD();
  // Writes after the write dialog (the program's window); 8 when no recorder exists.
  Q_SCRIPTABLE int CreateCDDialog();
  Q_SCRIPTABLE void AddFile(const QString& Filename);
  Q_SCRIPTABLE void DeleteTrack(int TrackNumber);
  Q_SCRIPTABLE void SaveDiscImage(const QString& Filename, int Options);

 private:
  TTreeVCD* Project() const { return Node<TTreeVCD>(); }
  TTreeVCD* Changeable() const;
  std::unique_ptr<TCOMCreationSettings> FCreationSettings;
  std::unique_ptr<TCOMStatusDisplay> FStatusDisplay;
  TAutomationJobSettings FJob;
  // The project's image saves that run on while the bus is served; they borrow the project and
  // its status display, so they end before either goes.
  orv::vcl::TWorkers FWorkers;

 public:
  orv::vcl::TWorkers& Workers() { return FWorkers; }
};

// IFolder.
class TCOMFolder : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.Folder")
  Q_PROPERTY(QDBusObjectPath Parentfolder READ Parentfolder)
  Q_PROPERTY(QString Path READ Path)
  Q_PROPERTY(QString ShortName READ ShortName)
  Q_PROPERTY(QDBusObjectPath Datatrack READ Datatrack)
  Q_PROPERTY(double DateCreated READ DateCreated)
 public:
  explicit TCOMFolder(TTreeFileFolder* folder);
  QDBusObjectPath Parentfolder() const;
  QString Path() const;
  QString ShortName() const;
  QDBusObjectPath Datatrack() const;
  double DateCreated() const;
  TTreeFileFolder* Folder() const;

 public slots:
  // New list objects over this folder, held by the caller.
  Q_SCRIPTABLE QDBusObjectPath SubFolders();
  Q_SCRIPTABLE QDBusObjectPath Files();
};

// IFolders: the subfolders of a folder.
class TCOMFolders : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.Folders")
  Q_PROPERTY(int Count READ Count)
 public:
  explicit TCOMFolders(TTreeFileFolder* folder);
  int Count() const;

 public slots:
  Q_SCRIPTABLE QDBusObjectPath Item(int Index);
  // Adds the disk folder Name with its contents; the new subfolder when Name is a plain name.
  Q_SCRIPTABLE QDBusObjectPath Add(const QString& Name);
  Q_SCRIPTABLE QDBusObjectPath New(const QString& Name);
  Q_SCRIPTABLE QDBusObjectPath FindFolder(const QString& Foldername);

 private:
  TTreeFileFolder* Folder() const { return Node<TTreeFileFolder>(); }
};

// IFileCollection: the file entries of a folder.
class TCOMFiles : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.Files")
  Q_PROPERTY(int Count READ Count)
 public:
  explicit TCOMFiles(TTreeFileFolder* folder);
  int Count() const;

 public slots:
  Q_SCRIPTABLE QDBusObjectPath Item(int Index);
  Q_SCRIPTABLE QDBusObjectPath Add(const QString& Path);
  Q_SCRIPTABLE QDBusObjectPath CreateLinkFile(const QString& Filename);
  // As Add, answering why a file was not kept: AddResult 0 added, 1 the adding was cancelled,
  // 2 "yes to all" of the files was given, 3 not added. Add3 takes the overwrite choice:
  // 0 replace always, 1 never, 2 when the existing file is older, 3 when it is newer, 4 ask.
  Q_SCRIPTABLE void Add2(const QString& Path, int& AddResult, QDBusObjectPath& File);
  Q_SCRIPTABLE void Add3(const QString& Path, int Options, int& AddResult, QDBusObjectPath& File);

 private:
  TTreeFileFolder* Folder() const { return Node<TTreeFileFolder>(); }
  QDBusObjectPath AddEntry(const QString& path, int mode);
  void AddWithResult(const QString& path, int mode, int& addResult, QDBusObjectPath& file);
};

// IFile: a file entry.
class TCOMFile : public TNodeObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.File_")
  Q_PROPERTY(QString Path READ Path)
  Q_PROPERTY(QString Name READ Name)
  Q_PROPERTY(QString ShortPath READ ShortName)
  Q_PROPERTY(QString ShortName READ ShortName)
  Q_PROPERTY(int FilePosition READ FilePosition WRITE SetFilePosition)
  Q_PROPERTY(int SubheaderType READ SubheaderType WRITE SetSubheaderType)
  Q_PROPERTY(double DateTime READ DateTime)
  Q_PROPERTY(int Size READ Size WRITE SetSize)
  Q_PROPERTY(bool MultiSession READ MultiSession)
  Q_PROPERTY(QString DestinationName READ DestinationName WRITE SetDestinationName)
 public:
  explicit TCOMFile(TFolderFile* entry);
  QString Path() const;
  QString Name() const;
  QString ShortName() const;
  int FilePosition() const;
  void SetFilePosition(int v);
  int SubheaderType() const;
  void SetSubheaderType(int v);
  double DateTime() const;
  int Size() const;
  void SetSize(int v);
  bool MultiSession() const;
  QString DestinationName() const;
  void SetDestinationName(const QString& v);

 public slots:
  Q_SCRIPTABLE void Delete();

 private:
  TFolderFile* Entry() const { return Node<TFolderFile>(); }
  TFolderFile* Changeable() const;
};

// What a client implements to deliver a custom track's sectors (Connect of VCDCustomTrack).
class TCustomTrackCBDescription : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.CustomTrackCB")
 public slots:
  Q_SCRIPTABLE void OnPrepareData();
  // DataType: 0 pre-gap, 1 data, 2 post-gap.
  Q_SCRIPTABLE void OnStartRead(int DataType);
  // Writes the next SectorCount x SectorSize bytes at the start of the shared block; returns how
  // many it wrote (all of them: fewer is an error of the job).
  Q_SCRIPTABLE int OnNeedData(int SectorCount, int SectorSize);
  Q_SCRIPTABLE void OnEndRead();
};

}  // namespace orv::automation
