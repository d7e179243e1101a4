// The copy job: copies the disc in a source drive to blank discs in one or more recorders (directly
// or through the hard disk, N times, with a simulation first when asked), copies a disc into an
// image on the hard disk, writes such an image to recorders, or writes a disc for every chosen
// slot of a disc changer. One job is one run of the copier's TWritingThread (a worker thread),
// whose status is its ReturnValue:
//   0 success (the image was written, every copy written, and verified when asked)
//   16 an error (or an abort at one of the job's questions)
//   26 cancelled
//   27 the simulation failed
//   32 a write pass failed (with several copies or slots: any of them)
//   33 the copies were written but a verification found differences
// Everything the job needs of its window comes in a TCopyJobSetup and goes back through
// ICopyJobWindow, which the copier's window implements (the command line has none).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/Thread.h"

class TCopyProfile;
class TModificationList;
class TCDCreator;
class TCopyTrackList;

namespace orv::copier {

// Status codes of a copy job.
enum TCopyJobStatus : int {
  cjOk = 0, cjFailed = 16, cjAutomationError = 25, cjCancelled = 26, cjSimulationFailed = 27,
  cjWriteFailed = 32, cjVerifyFailed = 33,
};

struct TCopyJobSetup {
  ComPtr<ICDRomDevice> SourceDevice;      // the source disc's drive; null for an image source
  std::string SourceImage;                // cue sheet of an image source ("" for a disc)
  bool ToHardDisk = false;                // make an image (ImageFile) instead of writing discs
  std::string ImageFile;                  // the image's cue sheet
  bool SingleFiles = false;               // one data file per track
  std::vector<ComPtr<ICDRDevice>> Recorders;
  ComPtr<IJukeBox> Changer;               // a changer job: its slots below are written
  std::vector<std::uint32_t> Slots;       // element addresses of the changer's slots to write
  int Copies = 1;
  bool NoSimulation = true;
  bool AutomationRun = false;
  bool SimulateWrites = false;            // every write pass only simulates (changer tests)
  // What follows a successful simulation in this job only (asQuery, asDirect); -1: the
  // program's setting.
  int AfterSimulation = -1;
  // A source disc in a changer slot: moved from the slot into SourceDevice (the changer's drive
  // at SourceDriveElement) before it is read, and back once it has been read or the job ends.
  ComPtr<IJukeBox> SourceChanger;
  std::uint32_t SourceSlot = 0;
  std::uint32_t SourceDriveElement = 0;
  QString SourceSlotName, SourceDriveName;
};

// The window of a copy job. Every call comes from the job's thread; an implementation that
// touches widgets hands the call to the main thread itself.
class ICopyJobWindow {
 public:
  virtual ~ICopyJobWindow() = default;
  virtual void SetStatusText(const QString& text) { (void)text; }
  // The header of the job's log (program, version, drives).
  virtual void WriteLogHeader() {}
  // The image file name was empty: the window's "Browse" for one; false when cancelled.
  virtual bool BrowseImageFile(std::string& fileName) {
    (void)fileName;
    return false;
  }
  // While a simulation pass runs.
  virtual void SetSimulationRunning(bool running) { (void)running; }
  // The job has ended with its status (the window copies the log and goes idle).
  virtual void JobEnded(int status) { (void)status; }
  // A changer job has ended: what became of each slot (the engine's slot results, one a slot),
  // shown to the user before the job ends.
  virtual void ShowSlotResults(const std::vector<std::int32_t>& results) { (void)results; }
  // The blank disc in a recorder has fewer free sectors than the copy needs. The window asks
  // the user and applies the choice to the list (truncated, or tracks skipped); Accept set means
  // "write anyway". False: cancelled (the job ends). Without a window the job says so and ends.
  virtual bool DestinationTooSmall(TCopyTrackList& list, std::int32_t required, std::int32_t freeSectors,
                                   IBlockDevice* recorder, bool& accept) {
    (void)list, (void)required, (void)freeSectors, (void)recorder, (void)accept;
    return false;
  }
};

class TWritingThread : public TThread {
 public:
  // The profile, display, items and window must outlive the job; the profile is copied at the
  // start, so changes the job makes (hard-disk road) never reach the user's profile.
  TWritingThread(TCopyJobSetup setup, const TCopyProfile& profile, TStatusDisplay* display,
                 TModificationList* items, ICopyJobWindow* window);
  ~TWritingThread() override;

  // Sets the cancel flag and the display's: the engine stops at its next check.
  void Cancel();
  int Status() const { return FStatus.load(); }
  // What became of each recorder or slot (one line each), after the job.
  std::vector<QString> Outcomes() const { return FOutcomes; }

 protected:
  void Execute() override;

 private:
  void CreateImage(TCopyTrackList& list);
  void WriteDiscs(TCopyTrackList& list);
  void ReserveDrives(bool reserve);
  int Ask(const QString& text, const QString& caption, unsigned flags);
  // A question after which the user has put other discs in: the recorders (or only `only`) are
  // not held while it is open.
  int AskForDiscs(const QString& text, const QString& caption, unsigned flags, IBlockDevice* only = nullptr);
  // Moves the source disc from its slot into the drive (in) or back (out).
  void MoveSource(bool in);
  // One drive is source and destination (a disc in a changer slot excepted).
  bool SourceIsDestination() const;
  // Before the source is read in the one drive: asks for the source disc until one is there.
  void WaitForSourceDisc();
  // The user answered a question of the job with Cancel: the job stops, saying so.
  [[noreturn]] void StopAtAnswer();
  // Erases the written rewritable disc in a destination recorder (the user agreed).
  void EraseDestination(IBlockDevice* device);

  TCopyJobSetup FSetup;
  std::unique_ptr<TCopyProfile> FProfile;
  TStatusDisplay* FDisplay;
  TModificationList* FItems;
  ICopyJobWindow* FWindow;
  ICopyJobWindow FNoWindow;
  std::atomic<int> FStatus{cjFailed};
  std::atomic<bool> FCancelRequested{false};
  std::vector<QString> FOutcomes;
  std::vector<ComPtr<ICDRomDevice>> FReserved;
  std::mutex FReserveLock;   // the reservations change on the job's and the writers' threads
  bool FSourceMoved = false;
  bool FSourceEjected = false;   // the source disc left the one drive (once per job)
};

// Calls Reset of every track of the list: the temporary data files of a job go.
void DiscardTracks(TCopyTrackList& list);

}  // namespace orv::copier
