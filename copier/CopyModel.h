// The copier's device model and job runner, shared by the window and the automation server.
//
// One TViewObject stands for one device, changer, changer element or the hard disk and is shown
// in the source tree, the destination tree or both (readers, import/export slots and printers in
// the source tree only). The objects carry what the trees show (caption, image, medium overlay,
// check state, cut state); the window draws them, the automation reads them. Check states
// cascade as the destination tree shows them: a checked changer passes its state on to its
// drives but not to its magazines (NoCascade), unchecking passes down to everything.
//
// TCopyModel builds the objects from the hardware lists, keeps the source selection and the
// destination checks, answers the destination rules (GetDestinationObject,
// GetDestinationRecorder) and runs one copy job at a time through TWritingThread. Every call is
// made on the main thread; the job and the changer status thread reach it only through
// orv::vcl::PostToMainThread.
//
// The changer status thread (TJukeStatusThread) reads a snapshot of a changer's element
// addresses, never the objects, and hands what it read to the main thread, which applies it only
// when it belongs to the current build of the trees (a reading of trees rebuilt meanwhile is
// dropped). A job pauses it through a gate: the pause returns once the thread stands between two
// device calls, and the thread does not call the changer again until the job resumes it.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "copier/CopyJob.h"
#include "copier/CopyMods.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TCopyProfile;

namespace orv::copier {

// Status output of the device trees and the changer status thread (the window shows it on its
// status bar). Called on the main thread only.
class TDeviceStatusDisplay {
 public:
  virtual ~TDeviceStatusDisplay() = default;
  std::int32_t Maximum = 0;
  std::int32_t Position = 0;
  virtual void SetStatusText(const QString& text) = 0;
  virtual void StartProgress(std::int32_t maximum) = 0;
  virtual void SetProgress(std::int32_t position) = 0;
  // A busy animation stepping every IntervalMs; 0 or less stops it with the bar full.
  virtual void SetAnimation(std::int32_t intervalMs) = 0;
  virtual void SetBusy(bool busy) = 0;
  // One of the program's 16x16 icons by its resource number; 0 removes the icon.
  virtual void SetIcon(int resource) = 0;
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  // The window should bring its controls up to date (a selected element changed).
  virtual void SelectionChanged() = 0;
};

enum TViewFlag : std::uint8_t {
  vfDevice = 1,    // a device or a slot
  vfMovable = 4,   // a changer element a medium can be moved to or from
  vfMedium = 8,    // holds a medium
  vfSlot = 16,
};

enum TCheckState : std::uint8_t { csUnchecked = 1, csChecked = 2, csPartly = 3 };

// Images of the device image list.
enum TDeviceImage : int {
  diReader = 0, diRecorder = 1, diChanger = 3, diMagazine = 4, diSlot = 5, diPort = 7, diChangerDrive = 8,
  diPrinter = 9, diDiscOverlay = 10, diHardDisk = 11,
};

// Commands of an object's right-click menu.
enum class TCommandId { Eject, AddAsWriter, ChangeDriver, Erase, Capacity, Separator, Properties };
struct TCommandInfo {
  QString Caption;  // "-" for a separator line
  TCommandId Id;
};

class TViewJukeBox;

class TViewObject {
 public:
  virtual ~TViewObject();

  std::uint8_t CheckState = csUnchecked;
  bool NoCascade = false;
  bool Stale = false;
  TViewObject* Parent = nullptr;
  std::uint8_t Flags = 0;
  bool InSource = true;  // shown in the source tree
  bool InDest = true;    // shown in the destination tree
  QString Caption;
  int Image = -1;
  bool Cut = false;      // shown greyed and cannot be expanded (a missing magazine)
  std::vector<std::unique_ptr<TViewObject>> Children;

  bool HoldsMedium() const { return (Flags & vfMedium) != 0; }
  bool Movable() const { return (Flags & vfMovable) != 0; }
  int ChildCount() const { return static_cast<int>(Children.size()); }
  TViewObject* Child(int i) const { return Children[static_cast<std::size_t>(i)].get(); }
  template <class T, class... A>
  T* AddChild(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    c->Parent = this;
    c->InSource = InSource;
    c->InDest = InDest;
    T* raw = c.get();
    Children.push_back(std::move(c));
    return raw;
  }

  virtual std::vector<TCommandInfo> Commands() const { return {}; }
  virtual std::uint32_t ElementAddress() const { return 0; }
  virtual TViewJukeBox* JukeBoxView();
  ComPtr<IJukeBox> GetJukeBox();
  virtual QString GetDisplayName() const { return Caption; }
  // The device the object stands for: for reading (a slot answers the changer's reader) or for
  // writing.
  virtual ComPtr<ICDRomDevice> GetDevice(bool forReading) const {
    (void)forReading;
    return {};
  }
  bool SameKind(const TViewObject* other) const;
  // Which tree a top-level object is in does not matter here: the model's lists say it.
};

class TViewDevice : public TViewObject {
 public:
  ComPtr<ICDRomDevice> Device;
  TDeviceInfo Info{};
  void AssignDevice(ComPtr<ICDRomDevice> device, bool insideChanger);
  bool ReadOnly() const { return Info.ReadOnly != 0; }
  std::vector<TCommandInfo> Commands() const override;
  std::uint32_t ElementAddress() const override { return Info.ElementAddress; }
  ComPtr<ICDRomDevice> GetDevice(bool) const override { return Device; }
};

class TViewMagazine : public TViewObject {
 public:
  int Index = 0;
  TElementRecord Magazine{};
  void AssignMagazine(int index, const TElementRecord& record);
  std::uint32_t ElementAddress() const override { return Magazine.ElementAddress; }
  ComPtr<ICDRomDevice> GetDevice(bool forReading) const override;
};

class TViewSlot : public TViewObject {
 public:
  int Index = 0;
  void AssignSlot(int index);
  std::uint32_t ElementAddress() const override;
  QString GetDisplayName() const override;
  ComPtr<ICDRomDevice> GetDevice(bool forReading) const override;
};

class TViewPort : public TViewObject {
 public:
  int Index = 0;
  TElementRecord Element{};
  void AssignPort(int index, const TElementRecord& record);
  std::uint32_t ElementAddress() const override { return Element.ElementAddress; }
};

class TViewPrinter : public TViewObject {
 public:
  int Index = 0;
  TElementRecord Element{};
  void AssignPrinter(int index, const TElementRecord& record);
  std::uint32_t ElementAddress() const override { return Element.ElementAddress; }
};

class TViewHardDisk : public TViewObject {
 public:
  TViewHardDisk();
};

class TJukeStatusThread;

class TViewJukeBox : public TViewObject {
 public:
  ComPtr<IJukeBox> JukeBox;
  TViewJukeBox* JukeBoxView() override { return this; }
  void AssignJukeBox(ComPtr<IJukeBox> jukeBox, bool withDrives);
  std::vector<TViewDevice*> Drives() const;
  TViewObject* FindElement(std::uint32_t address);
};

// What one pass of the status thread read of a changer.
struct TChangerReading {
  bool Initialised = false;     // the elements were initialised in this pass
  bool InitFailed = false;
  std::vector<std::pair<std::uint32_t, bool>> Full;              // element address, holds a disc
  std::vector<std::pair<std::uint32_t, bool>> MagazinePresent;   // magazine address, present
  std::vector<std::uint32_t> StaleMagazines;                     // could not be initialised again
};

// The addresses a status thread reads (taken from the objects on the main thread).
struct TChangerSnapshot {
  ComPtr<IJukeBox> JukeBox;
  std::vector<std::uint32_t> Elements;  // drives, ports, printers
  struct TMagazine {
    std::uint32_t Address = 0;
    QString Caption;
    std::vector<std::uint32_t> Slots;
    bool Stale = false;                 // the thread's own memory
  };
  std::vector<TMagazine> Magazines;
};

// Reading as the main thread's display should show it, handed over from the status thread.
struct TChangerProgress {
  std::function<void(std::function<void(TDeviceStatusDisplay&)>)> Show;
};

class TJukeStatusThread {
 public:
  // Reading: called on the status thread with each pass's result; the callee hands it to the
  // main thread. Show: the same for the display's texts and progress.
  TJukeStatusThread(TChangerSnapshot snapshot, std::function<void(const TChangerReading&)> reading,
                    std::function<void(std::function<void(TDeviceStatusDisplay&)>)> show,
                    int firstDelayMs = 3000, int periodMs = 5000);
  ~TJukeStatusThread();
  void Start();
  // Counted pause: returns once the thread stands between two device calls (bounded by one
  // call's time); it calls nothing until every pause is undone by Resume.
  void Pause();
  void Resume();
  bool Paused() const;
  int Passes() const { return FPasses.load(); }
  // Asks for one pass now (tests, and the window after a move).
  void Wake();

 private:
  void Execute();
  bool Gate();
  void Leave();
  bool Sleep(int ms);
  bool Initialise(TChangerReading& r);
  void Scan(TChangerSnapshot::TMagazine& m, TChangerReading& r);

  TChangerSnapshot FSnapshot;
  std::function<void(const TChangerReading&)> FReading;
  std::function<void(std::function<void(TDeviceStatusDisplay&)>)> FShow;
  int FFirstDelayMs, FPeriodMs;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  bool FKick = false;
  int FPauseCount = 0;
  bool FInCall = false;
  std::atomic<int> FPasses{0};
  int FState = 1;  // 1 initialise, 2 watch, 0 failed
};

// What a job takes besides the trees: the window's controls or the client's settings.
struct TJobOptions {
  int Copies = 1;
  bool NoSimulation = true;
  std::string ImageFile;   // the hard disk page's data path
  bool SingleFiles = false;
  bool AutomationRun = false;
  bool SimulateWrites = false;  // every write pass only simulates ("/jukesim")
  // Recorders a client named, used instead of the checked destination nodes when not empty.
  std::vector<ComPtr<ICDRDevice>> Recorders;
};

class TCopyModel : public ICopyJobWindow {
 public:
  TCopyModel();
  ~TCopyModel() override;

  // --- the trees ---
  // Builds the objects from the hardware lists (emptied first). With a display, each changer
  // gets a status thread reporting to it. FirstDelayMs/PeriodMs: the thread's timing.
  void Build(TDeviceStatusDisplay* display, int firstDelayMs = 3000, int periodMs = 5000);
  void Clear();
  // Increases with every build: readings of an older build are dropped.
  std::uint64_t Generation() const { return FGeneration; }
  const std::vector<TViewObject*>& SourceTop() const { return FSourceTop; }
  const std::vector<TViewObject*>& DestTop() const { return FDestTop; }
  TViewHardDisk* HardDisk() const { return FHardDisk; }
  std::vector<TViewJukeBox*> Changers() const;
  // Called after an object's state, overlay or check changed (the window repaints its nodes).
  std::function<void(TViewObject*)> OnObjectChanged;
  // Called after a changer reading was applied.
  std::function<void()> OnReadingApplied;

  TViewObject* SourceSelection = nullptr;
  TViewObject* DestSelection = nullptr;

  // Sets a check state; with cascade the children follow (state 1 to all, others to those
  // without NoCascade); a parent whose state differs becomes partly checked.
  void SetCheckState(TViewObject* o, std::uint8_t state, bool cascade);
  // A click on the state icon or Space: unchecked becomes checked, anything else unchecked.
  void ToggleCheck(TViewObject* o);
  // Selecting a top-level destination makes it the only checked top-level object. Returns whether
  // the selected object was checked by this selection.
  bool SelectDestination(TViewObject* o);
  // Selects the first source object whose device is the given one; null: the first object when
  // none is selected. False when the device has no source object.
  bool SelectSourceDevice(IBlockDevice* device);
  // Checks the destination object of a recorder (top-level or inside a changer); false when the
  // recorder is no destination.
  bool CheckDestinationDevice(IBlockDevice* device);
  void ClearDestinationChecks();

  ComPtr<ICDRomDevice> GetSourceDevice() const;
  TViewObject* GetDestinationObject() const;
  ComPtr<ICDRDevice> GetDestinationRecorder() const;
  // Every checked recorder of the destination tree, in tree order.
  std::vector<ComPtr<ICDRDevice>> CheckedRecorders() const;

  // --- the job ---
  TModificationList Processing;
  bool JobRunning() const { return FJob != nullptr; }
  int LastStatus() const { return FLastStatus; }
  TWritingThread* Job() const { return FJob.get(); }
  // Builds the job from the selections and Options and starts it. Raises Exception naming what
  // is missing (no source, no destination, a source slot). Window: where the job's window calls
  // go (null: nowhere). Finished runs on the main thread with the status, after the window's
  // JobEnded.
  void StartJob(const TJobOptions& options, const TCopyProfile& profile, TStatusDisplay* display,
                ICopyJobWindow* window, std::function<void(int status)> finished);
  // The same with a setup made elsewhere (an automation client's).
  void StartSetupJob(TCopyJobSetup setup, const TCopyProfile& profile, TStatusDisplay* display, ICopyJobWindow* window,
                     std::function<void(int status)> finished);
  void CancelJob();
  // The job setup the selections give (exposed for the rules' tests).
  TCopyJobSetup MakeSetup(const TJobOptions& options) const;

  // ICopyJobWindow, forwarded to the job's window.
  void SetStatusText(const QString& text) override;
  void WriteLogHeader() override;
  bool BrowseImageFile(std::string& fileName) override;
  void ShowSlotResults(const std::vector<std::int32_t>& results) override;
  void SetSimulationRunning(bool running) override;
  void JobEnded(int status) override;
  bool DestinationTooSmall(TCopyTrackList& list, std::int32_t required, std::int32_t freeSectors, IBlockDevice* recorder,
                           bool& accept) override;

  // Pauses or resumes every changer status thread.
  void PauseStatusThreads(bool pause);
  std::vector<TJukeStatusThread*> StatusThreads() const;

 private:
  void ApplyReading(std::uint64_t generation, TViewJukeBox* box, const TChangerReading& r);
  void Walk(TViewObject* o, const std::function<void(TViewObject*)>& f);

  std::vector<std::unique_ptr<TViewObject>> FObjects;
  std::vector<TViewObject*> FSourceTop, FDestTop;
  TViewHardDisk* FHardDisk = nullptr;
  std::vector<std::unique_ptr<TJukeStatusThread>> FThreads;
  std::uint64_t FGeneration = 0;
  TDeviceStatusDisplay* FDisplay = nullptr;
  std::unique_ptr<TWritingThread> FJob;
  ICopyJobWindow* FWindow = nullptr;
  std::function<void(int)> FFinished;
  int FLastStatus = -1;
  std::shared_ptr<std::atomic<bool>> FAlive;
};

}  // namespace orv::copier
