// The hardware side of the explorer tree: the devices node, one node per drive with the disc's
// tracks below it, and the disc changers with their magazines, slots and drives.
//
// Every device call goes to the hardware-access library (platform/orvhw/OrvHw.h). The nodes are
// touched by the main thread only. Two kinds of worker talk to changers:
//  - the changer status thread (TDeviceStatusThread), which re-reads the element states every
//    5 s. It holds no node: it works on a snapshot of element addresses made when the changer
//    nodes were built and posts what it read to the main thread, where the states are applied to
//    the nodes of that same build (a rebuild of the devices node stops the thread and starts a
//    new one with the new nodes, so a freed node is never reached). Writing jobs and disc
//    operations pause it; a pause waits until the thread stands between two device calls.
//  - a medium move (TMoveMediaThread), which moves one disc and posts the outcome the same way.
//
// The recorder operations (erase, close session, recover, capacity test) are in
// DiscOperations.cpp; the track player is TrackPlayForm.h.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ui/ViewData.h"
#include "device/CDText.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/Workers.h"

class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TOperationStatusForm;
class TSCSIDeviceIO;
class TTrackPlayForm;
class TTreeJukeBox;
class TTreeCDTrack;
class TCDDataBase;
class TLabelEditForm;
class TSCSIDevicePropForm;
class TPropFormCDTrack;
class TCloseSessionDlg;
class TMediaDescDlg;
class TStatusDisplay;
class TReadTrackList;
class TDeviceCDTrack;

// Image indexes of the program's shared image list used by the device nodes.
// Tracks take the project's track images.
enum : int {
  iiHwHardware = 16,
  iiHwRecorder = 17,
  iiHwReader = 18,
  iiHwChangerDrive = 19,
  iiHwChanger = 20,
  iiHwMagazine = 21,
  iiHwSlot = 22,
  iiHwSlotFull = 23,  // a slot holding a disc
};

// The medium name of a disc information medium type ("Empty %s").
QString MediumTypeName(std::uint8_t mediumType);

// --- changer elements ------------------------------------------------------------------------

class TTreeJukeElement : public TTreeData {
 public:
  // With a changer: a child node under the changer's node with its list view. Without one the
  // caller's node (may be null for the drive node constructor, which binds later).
  TTreeJukeElement(TTreeJukeBox* changer, QTreeWidgetItem* node, QTreeWidget* listView);
  TTreeJukeBox* Changer = nullptr;  // null for a stand-alone drive

  virtual std::uint32_t ElementAddress() { return 0; }
  // Re-reads the element (main thread; the status thread does the same on its own).
  virtual void InitElementStatus(bool initialise);
  // Shows the element's state: overlay 1 for status 1, 2 for a full element, none otherwise.
  virtual void UpdateElementState();
  // The changer's device when in a changer, else null; a drive node: its own device.
  virtual ComPtr<ICDRomDevice> GetDevice();
  // Applies a status read elsewhere (-1: unknown).
  void ShowElementStatus(std::int32_t status);
  std::int32_t Overlay() const;

  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  std::int32_t Compare(TViewData*) override { return 0; }
};

// How many medium moves have not ended yet.
int RunningMediumMoves();

// --- drives ----------------------------------------------------------------------------------

class TTreeSCSIDevice : public TTreeJukeElement {
 public:
  // A drive of a changer (its node under the changer's) or, with no changer, a node the caller
  // binds (CreateOnNode).
  TTreeSCSIDevice(TTreeJukeBox* changer, ICDRomDevice* device, QTreeWidgetItem* node = nullptr,
                  QTreeWidget* listView = nullptr);
  // A stand-alone drive on the caller's node.
  static TTreeSCSIDevice* CreateOnNode(QTreeWidgetItem* node, ICDRomDevice* device, QTreeWidget* listView);
  ~TTreeSCSIDevice() override;

  bool CompactList = false;
  std::uint8_t DiscState = 0;        // 0 tracks listed, 1 blank disc, 2 not readable
  QString DiscMessage;
  bool RefreshPending = false;
  std::unique_ptr<TCDTextProperties> CDText;  // null when the disc has none
  std::unique_ptr<TCDDataBase> TitleDatabase;  // titles of the inserted disc, or null
  TRecorderInfo RecorderInfo{};
  ComPtr<ICDRomDevice> Device;
  std::unique_ptr<TSCSIDeviceIO> DeviceIO;
  ComPtr<ICDRDevice> Recorder;       // set by BeginRecorderUse
  std::int32_t RecorderUseCount = 0;
  std::uint8_t EraseMode = 0;        // 0 complete, 1 fast
  QTimer* StatusTimer = nullptr;
  bool MediumReady = false;
  bool PollingOn = false;
  QPointer<TObjectAction> EraseAction;  // the actions of the last CreateActions, while they live
  QPointer<TObjectAction> TitleRequestAction;
  bool PollBusy = false;
  bool NoConfirm = false;
  bool Playing = false;
  TDeviceInfo DeviceInfo{};
  std::int32_t RunningOperations = 0;  // disc operations of this drive not yet ended
  // False once the node is freed: what a worker posts back looks here first.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);

  bool IsRecorder() const { return DeviceInfo.ReadOnly == 0 && Device.As<ICDRDevice>(); }
  void RequestRefresh() { RefreshPending = true; }
  void SetStatusPolling(bool on);
  void BeginRecorderUse();
  void EndRecorderUse();
  // Readiness: IsReady asked a second time when the first answer is "not ready".
  bool Ready();

  std::uint32_t ElementAddress() override { return DeviceInfo.ElementAddress; }
  ComPtr<ICDRomDevice> GetDevice() override { return Device; }
  void SetCut(bool value) override;
  void ShowPropertyPage(std::int32_t page) override;
  // A recorder takes a disc project (written through the write dialog); changer elements take
  // discs of their changer.
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  void CreateActions(TObjectActionList* list) override;
  void UpdateActions() override;
  void SetupColumns(QTreeWidget* columns) override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  // Reads the disc (quiet: the medium poll, no status window).
  void LoadChildren(std::int32_t quiet) override;
  void UnloadChildren() override;
  void FillList(std::int32_t previousStyleId) override;
  void ClearList() override;
  void RefreshList() override;
  void ReloadDisc();
  // The 2000 ms medium poll.
  void PollMedium();
  void Eject();
  // Queues the disc for a title request once (by its query line); nothing without a disc.
  void AddToTitleRequests();
  // The label editor, filled from the disc when its tracks are listed: the title on the front,
  // spines, the disc text and one line per audio track on the back, the title on the disc.
  void EditLabel();
  // Track nodes listed below the drive.
  std::vector<TTreeCDTrack*> Tracks();

  // --- recorder operations (DiscOperations.cpp) ---
  // Erase (mode 0 complete, 1 fast) with the confirmation; the window runs without waiting.
  TOperationStatusForm* EraseFromMenu(std::uint8_t mode);
  // Erase for an automation client: method 0 fast, 1 complete; no confirmation; the window is
  // shown when showDialog. `done` is called once on the main thread when the erase has ended,
  // whatever its outcome (erased, or the failure's text). With wait the call returns after the
  // end and answers whether the disc was erased (the text in `error`); without, it answers true.
  using TEraseDone = std::function<void(bool erased, const QString& error)>;
  bool EraseForAutomation(std::int32_t method, bool showDialog, bool wait, QString* error = nullptr,
                          TEraseDone done = {});
  TOperationStatusForm* CloseSessionFromMenu();
  TOperationStatusForm* DetermineCapacityFromMenu();
  void RecoverDisc();
  // After every operation: polling on again and the disc read again.
  void OperationDone();

  // --- reading tracks into files (ReadTracks.cpp) ---
  // One session at a time: BeginReadTracks cuts the drive, stops the medium poll and makes the
  // reading list (reporting to `display`, which the session then owns, or to a new writing
  // progress window); without askForDestination the files go into `path`, or the audio data
  // folder when it is empty. AddReadTrack adds a track node under its caption (onRead is called
  // in the reading thread when the track has been read); RunReadTracks asks for the destination
  // (when so begun) and reads on a thread of its own; ReadTracksDone (main thread) ends the
  // session and fires OnReadDone with whether every track was read.
  bool BeginReadTracks(const QString& path, bool askForDestination, TStatusDisplay* display = nullptr);
  TDeviceCDTrack* AddReadTrack(TTreeCDTrack* track, std::function<void(TDeviceCDTrack*)> onRead = {});
  void RunReadTracks();
  bool Reading() const { return static_cast<bool>(FReadSession); }
  std::function<void(bool allRead)> OnReadDone;
  struct TReadSession;

 private:
  friend class TTreeHardware;
  void Construct();
  // The title lookup of a disc just read; true when its titles are known.
  bool LookUpTitles(bool finishedAudio, int trackCount);
  // Runs op on a progress window's thread; `ended` is called on the main thread after it ended
  // (also when the node is gone by then).
  TOperationStatusForm* StartOperation(const QString& caption, std::function<void(TOperationStatusForm*)> op,
                                       bool show, bool wait, std::function<void()> ended = {});
  std::vector<QPointer<QWidget>> FMessageControls;
  void ReadTracksDone(bool allRead);
  std::shared_ptr<TReadSession> FReadSession;
};

// A track of the disc in a drive.
class TTreeCDTrack : public TTreeData {
 public:
  TTreeCDTrack(TTreeSCSIDevice* drive, bool readerDrive, std::int32_t trackNumber, const orv::hw::TTrackInfo& info);
  ~TTreeCDTrack() override;

  TTreeSCSIDevice* Drive;
  std::int32_t TrackNumber;
  orv::hw::TTrackInfo TrackInfo{};
  bool ReaderDrive;
  bool Playing = false;
  QPointer<TObjectAction> SaveAsAction;  // of the last CreateActions (the tree's or the list's), while it lives

  bool IsAudio() const { return TrackInfo.TrackKind == tkAudio; }
  // Bytes of one sector as read (2352 audio, 2336 Mode 2 forms 3/4/6, else 2048).
  std::int32_t SectorSize() const;
  // Reads the track record again (option 16).
  void UpdateTrackInfo();
  ComPtr<ICDRomDevice> GetDevice() { return Drive ? Drive->Device : ComPtr<ICDRomDevice>(); }

  void ShowProperties() override;
  // The new name goes into the disc's title database; without one the name is refused.
  void Rename(QString& newName, const QString& oldName) override;
  void CreateActions(TObjectActionList* list) override;
  void UpdateActions() override;
  void FillList(std::int32_t previousStyleId) override;
  void ClearList() override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  std::int32_t Compare(TViewData* other) override;

  // Saving tracks into files: the seam for the track reader. Set by the program when a reader
  // is available (offset and length in sectors from the track's start, -1: whole track); until
  // then the command says it is not available.
  static std::function<void(TTreeCDTrack* track, std::int32_t offset, std::int32_t length)>& SaveRangeHandler;
  // Installs the drive's reading session (ReadTracks.cpp) as the handler.
  static void InstallTrackReader();
  void SaveRange(std::int32_t offset, std::int32_t length);
  // "Save as...": the selected tracks of the drive's list when this one is among them, else this
  // track alone.
  void SaveAs();

  // The embedded player while the track is shown (audio tracks), else null.
  TTrackPlayForm* Player() const;

 private:
  QPointer<QWidget> FPlayer;
  QPointer<TObjectAction> FWaveplay;
};

// The list line of a track: sorted by the main window's columns.
class TTreeCDTrackLink : public TListLink {
 public:
  using TListLink::TListLink;
  std::int32_t Compare(TListData* other, std::int32_t column, bool ascending) override;
};

// --- changers --------------------------------------------------------------------------------

class TTreeJukeBox : public TTreeData {
 public:
  // flags: bit 0 leaves out readers, bit 2 the import/export slots, bit 3 drive nodes without
  // expand button, bit 4 every element's overlay read at once.
  TTreeJukeBox(QTreeWidgetItem* node, std::uint32_t flags, IJukeBox* jukeBox, QTreeWidget* listView);
  ComPtr<IJukeBox> JukeBox;
  std::uint32_t FFlags = 0;
  std::uint64_t Generation = 0;  // the devices node's build it belongs to

  ComPtr<ICDRomDevice> GetDevice();
  QString GetDescription() override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  // The element node of an address, or null.
  TTreeJukeElement* FindElement(std::uint32_t address);
  // Every element node (drives, slots, ports, printers; not the magazines themselves).
  std::vector<TTreeJukeElement*> Elements();
  // One pass of the status thread's work, done now on the main thread.
  void UpdateNow(bool initialise);
};

class TTreeMagazine : public TTreeJukeElement {
 public:
  TTreeMagazine(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& magazine);
  TElementRecord Magazine{};
  std::int32_t Index;
  bool NeedsInit = false;
  std::uint32_t ElementAddress() override { return Magazine.ElementAddress; }
  void UpdateElementState() override;
  void InitElementStatus(bool initialise) override;
};

class TTreeSlot : public TTreeJukeElement {
 public:
  TTreeSlot(TTreeMagazine* magazine, std::int32_t index);
  TTreeMagazine* MagazineNode;
  std::int32_t Index;
  std::uint32_t ElementAddress() override;
  std::int32_t Compare(TViewData* other) override;
};

class TTreeImportExport : public TTreeJukeElement {
 public:
  TTreeImportExport(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& record);
  std::int32_t Index;
  TElementRecord Record{};
  std::uint32_t ElementAddress() override { return Record.ElementAddress; }
};

class TTreeJukePrinter : public TTreeJukeElement {
 public:
  TTreeJukePrinter(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& record);
  std::int32_t Index;
  TElementRecord Record{};
  std::uint32_t ElementAddress() override { return Record.ElementAddress; }
};

// What one pass over a changer read: the states of its elements and magazines.
struct TChangerWatch {
  ComPtr<IJukeBox> JukeBox;
  std::vector<std::uint32_t> Elements;     // drives, ports, printers
  struct TMagazineWatch {
    std::uint32_t Address = 0;
    std::vector<std::uint32_t> Slots;
    bool NeedsInit = false;                // the thread's own memory of a failed initialisation
  };
  std::vector<TMagazineWatch> Magazines;
};
struct TChangerReading {
  bool InitFailed = false;                 // the changer-wide initialisation failed
  std::vector<std::pair<std::uint32_t, std::int32_t>> States;   // address, status
  std::vector<std::pair<std::uint32_t, bool>> MagazinesPresent;
  std::vector<std::uint32_t> MagazineInitFailed;
};
// Reads one changer (any thread). `stop` is looked at between device calls; `progress` hears
// about every magazine whose slots are read ("Retrieving info for Magazine 1 ...", then "Checking
// Magazine 1: Slot 3" with the slot's position among the magazine's slots).
using TChangerProgress = std::function<void(const QString& text, int position, int max)>;
TChangerReading ReadChanger(TChangerWatch& watch, bool initialise, const std::atomic<bool>* stop = nullptr,
                            const TChangerProgress& progress = {});

class TDeviceStatusThread {
 public:
  TDeviceStatusThread(std::vector<TChangerWatch> changers, std::uint64_t generation);
  // Stops the thread and waits for it (it stands between device calls within one call's time).
  ~TDeviceStatusThread();
  void Start();
  // Pauses (counted) and waits until the thread is between two device calls; Resume undoes one.
  void Suspend();
  void Resume();
  bool Paused() const;
  std::int32_t Passes() const { return FPasses.load(); }

 private:
  void Execute();
  // Waits `ms` or until stopped; false when stopped. Also holds while paused.
  bool Sleep(int ms);
  bool Gate();

  std::vector<TChangerWatch> FChangers;
  const std::uint64_t FGeneration;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::atomic<bool> FStop{false};
  int FPauseCount = 0;    // guarded by FLock
  bool FInCall = false;   // guarded by FLock: the thread is inside device calls
  std::atomic<std::int32_t> FPasses{0};
};

// --- the devices node ------------------------------------------------------------------------

class TTreeHardware : public TTreeData {
 public:
  TTreeHardware(QTreeWidgetItem* parent, QTreeWidget* listView, TDeviceStatusDisplay* display = nullptr);
  ~TTreeHardware() override;

  TDeviceStatusDisplay* Display = nullptr;
  std::uint64_t Generation = 0;

  // Rebuilds the children (drives, then changers) and the changer status thread with them.
  void Refresh(bool clearFirst);
  void StopStatusPolling();
  TTreeSCSIDevice* FindDevice(IBlockDevice* device);
  std::vector<TTreeSCSIDevice*> Drives();
  std::vector<TTreeJukeBox*> Changers();
  TDeviceStatusThread* StatusThread() const { return FStatusThread.get(); }

  void SetupColumns(QTreeWidget* columns) override;
  QTreeWidgetItem* CreateListItem(QTreeWidget* items) override;
  void CreateActions(TObjectActionList* list) override;

  // Applies what a changer pass read to the changer of that build (main thread).
  void ApplyReading(std::uint64_t generation, std::size_t changer, const TChangerReading& reading);
  // The threads that move discs in the changers; they end before the node goes.
  orv::vcl::TWorkers& Moves() { return FMoves; }

 private:
  std::unique_ptr<TDeviceStatusThread> FStatusThread;
  orv::vcl::TWorkers FMoves;
};

// The one devices node, or null.
TTreeHardware* HardwareTree();
// The automation erase of a drive that has no node (a program serving automation without a
// window): the same erase on a progress window of its own, `done` called as by
// TTreeSCSIDevice::EraseForAutomation (once, on the main thread, whatever the outcome).
void EraseDeviceForAutomation(ComPtr<ICDRomDevice> device, const QString& name, std::int32_t method, bool showDialog,
                              TTreeSCSIDevice::TEraseDone done);
// Makes the device automation objects erase as above: through the drive's node when the
// devices node has one (its cut state and polling follow), else on a window of their own.
void InstallDeviceAutomationHost();
// Pauses (true) or resumes (false) the changer status thread when there is one.
void SuspendDeviceStatusThread(bool suspend);

// Disc operations (erase, close session, capacity test) whose window has not closed yet; the
// main window stays open while there are any.
int RunningDiscOperations();
// How the close-session and media description dialogs are shown (empty: modally); tests answer
// them here.
std::function<int(TCloseSessionDlg&)>& CloseSessionDialogExec();
std::function<int(TMediaDescDlg&)>& MediaDescDialogExec();
// How the drive's label editor is shown (empty: modally); tests look at it here.
std::function<void(TLabelEditForm&)>& DriveLabelEditorShow();
// How the drive's property sheet is shown (empty: modally); tests answer it here.
std::function<int(TSCSIDevicePropForm&)>& DevicePropertySheetExec();
// How a disc track's property sheet is shown (empty: modally); tests answer it here.
std::function<int(TPropFormCDTrack&)>& TrackPropertySheetExec();
