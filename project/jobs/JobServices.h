// The writing job's seams: what it asks of the program's shell (explorer nodes, the device status
// thread, the shared menus module, program-wide settings), of the write settings dialog and of the
// system. The program installs its implementations; tests and the command-line tool fill their own.
// Every member has a default that does nothing harmful without a shell.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/CreationSettings.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TCDCreator;
class TStatusDisplay;
class TTreeVCD;
class IShutdownService;
class QWidget;

// DisplaySummary values of the program's settings.
enum TJobDisplaySummary : int { jdsAllways = 0, jdsNever = 1, jdsOnError = 2 };

// Job question bits of a project (FJobQuestions).
enum : std::uint8_t { vdOverWriteWarning = 1, vdWriteError = 8, vdWriteFinished = 16 };

// The write settings dialog ("Write virtual Disc") as the write action uses it.
class IWriteSettingsDialog {
 public:
  virtual ~IWriteSettingsDialog() = default;
  virtual void SetNoVerify(bool value) = 0;
  virtual void SetHasAudio(bool value) = 0;
  // Enables the verify box only when the project has data and neither flag is set; unchecks it
  // when disabled. Called once both flags are set.
  virtual void SetHasData(bool value) = 0;
  // The destination devices (recorders and changers) and the preselected one (may be null).
  virtual void FillDevices(const std::vector<ComPtr<ICDRDevice>>& recorders) = 0;
  virtual void SelectDevice(ICDRDevice* device) = 0;
  virtual void SetStayOnTop(bool value) = 0;
  // Shows the dialog modally; true for OK.
  virtual bool Execute() = 0;
  virtual void GetSettings(TCreationSettings& settings) = 0;
  virtual int GetSimulation() = 0;   // 0 none, 1 only, 2 then write, 3 then ask
  virtual void ApplyDevices(TCDCreator& creator) = 0;
  virtual void AddSettingsToLog(QStringList& log) = 0;
};

// What an automation client set on the project's automation object.
struct TAutomationJobSettings {
  TCreationSettings Settings{};
  int Simulation = 0;
  bool EjectAfterWrite = false;
  std::uint8_t JobQuestions = 0;
  std::vector<ComPtr<ICDRDevice>> Recorders;
  // Warnings about the settings as the client gave them; the job's log starts with them.
  QStringList LogNotes;
  QWidget* ClientWindow = nullptr;
  // The client's status display (not owned; it keeps the job's log, IJobLog); null: the job
  // shows its progress window.
  TStatusDisplay* Display = nullptr;
};

struct TJobServices {
  // --- the write action ---
  std::function<void()> StopStatusPolling;
  std::function<void()> SaveProjectList;
  // The recorders of the explorer's hardware node, in its order (default: the recorders of the
  // hardware library's device list).
  std::function<std::vector<ComPtr<ICDRDevice>>()> Recorders;
  std::function<std::unique_ptr<IWriteSettingsDialog>()> CreateWriteDialog;
  // Settings of the project's automation object (null: none).
  std::function<TAutomationJobSettings*(TTreeVCD*)> AutomationSettings;
  std::function<void(bool)> SetWritingMark;
  // --- the job thread ---
  std::function<void(const std::vector<ComPtr<ICDRDevice>>&, bool)> SetDevicesCut;
  // Whether the explorer shows the drive cut (a job writes to it): the write dialog draws it
  // grey and does not let it be selected or checked (null: no drive is cut). Main thread.
  std::function<bool(ICDRDevice*)> DeviceCut;
  std::function<void(TTreeVCD*, bool)> SetProjectCut;
  std::function<void(bool)> SuspendDeviceStatusThread;   // true suspends, false resumes
  std::function<void()> BringToFront;                     // main thread
  // TJobDisplaySummary; the write action reads it once on the main thread when it starts a job
  // (default: WizardSettings' DisplaySummary).
  std::function<int()> DisplaySummary;
  std::function<bool()> ShutDownAfterWrite;
  std::function<bool()> JukeSim;                          // first argument "/jukesim"
  std::function<void(const std::vector<std::int32_t>&)> ShowSlots;   // main thread, modal
  // The writing summary: shows the lines modally (main thread).
  std::function<void(const QStringList&)> ShowSummary;
  // The shut-down countdown: shows it modally (main thread); true when it shut down.
  std::function<bool()> ShowShutDownCountdown;
  // The job's own progress display where no automation client gives one: the writing progress
  // window. ClientOwned: the window belongs to a client's window (clientWindow, may be null).
  // Main thread. Without it a job that needs its own display does not start (and says so).
  std::function<std::unique_ptr<TStatusDisplay>(bool clientOwned, QWidget* clientWindow)> NewProgressDisplay;
};

// The program's services (defaults until the program installs its own).
TJobServices& JobServices();
void ResetJobServices();
// The services that open windows (ShowSummary, ShowShutDownCountdown, NewProgressDisplay), filled in by the window
// library of the jobs (orv::jobs::InstallJobWindows) into the services now and into every reset;
// without them a job shows no summary and shuts nothing down.
void SetJobWindowServices(std::function<void(TJobServices&)> install);
// The progress display the window library makes (orv::jobs::InstallProgressDisplay), into the
// services now and into every reset.
void SetProgressDisplayFactory(std::function<std::unique_ptr<TStatusDisplay>(bool, QWidget*)> factory);

// A write settings source filled from plain values: what the command-line tool and tests use
// until the write settings dialog exists. Lines for the log are those the dialog writes.
class TWriteSettingsSource : public IWriteSettingsDialog {
 public:
  std::vector<ComPtr<ICDRDevice>> Destinations;   // chosen recorders (empty: the preselected one)
  int Simulation = 0;
  bool Verify = false;
  std::int32_t WriteSpeed = -1;
  std::int32_t WriteMethod = 0;
  std::uint8_t ClosingMethod = cmCloseDisc;
  bool OnTheFly = true;
  bool EjectAfterWrite = false;
  bool Accept = true;   // Execute's answer

  // What the write action told it.
  bool NoVerify = false, HasAudio = false, HasData = false, VerifyEnabled = false, StayOnTop = false;
  std::vector<ComPtr<ICDRDevice>> Offered;
  ComPtr<ICDRDevice> Selected;
  int ExecuteCount = 0;

  void SetNoVerify(bool value) override { NoVerify = value; }
  void SetHasAudio(bool value) override { HasAudio = value; }
  void SetHasData(bool value) override;
  void FillDevices(const std::vector<ComPtr<ICDRDevice>>& recorders) override { Offered = recorders; }
  void SelectDevice(ICDRDevice* device) override { Selected = ComPtr<ICDRDevice>(device); }
  void SetStayOnTop(bool value) override { StayOnTop = value; }
  bool Execute() override {
    ++ExecuteCount;
    return Accept;
  }
  void GetSettings(TCreationSettings& settings) override;
  // Why a verification asked for (Verify) is not done: the write settings offer it only for a
  // project of data tracks (VerifyEnabled). "" when it is done or was not asked for.
  QString VerifyNotDoneText() const;
  int GetSimulation() override { return Simulation; }
  void ApplyDevices(TCDCreator& creator) override;
  void AddSettingsToLog(QStringList& log) override;
};
