// What the writing engine reads of the program's settings, and the engine's waiting times.
//
// The engine reads a few global writing settings (ring size, sectors per write command, the
// developer switch) and the per-recorder switches of the device settings (CD-Text, catalog
// number, ISRC, buffer-underrun protection, direct write). The program hands them in through
// SetEngineGlobalSettings / SetDeviceSettingsReader when it loads its settings; until then the
// settings' defaults apply.
//
// The waiting times (retry pauses, settle times after closing a session or reloading a tray) are
// the drive-facing delays of the writing protocol. Tests shorten them; every one of them is a
// bounded, cancellable wait.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/Com.h"

#include "platform/orvhw/OrvHw.h"

namespace orv::engine {

struct TEngineGlobalSettings {
  std::int32_t WriteBuffers = 100;     // buffers of the ring (never below 2 here; the settings keep 20+)
  std::int32_t WriteSectorCount = 26;  // sectors per write command (CD media)
  bool Developer = false;              // dump every cue sheet to StateDir()/CueSheet.txt
};

struct TEngineDeviceSettings {
  bool WriteCDText = true;
  bool WriteUPC = false;
  bool WriteISRC = false;
  bool UseBurnProof = true;
  bool UseDirectWrite = false;
  std::int32_t WriteSpeed = -1;
};

TEngineGlobalSettings EngineGlobalSettings();
void SetEngineGlobalSettings(const TEngineGlobalSettings& settings);

// Reads the device settings of one recorder (keyed by its identification). Without a reader the
// defaults apply.
using TDeviceSettingsReader = std::function<TEngineDeviceSettings(IBlockDevice* device)>;
void SetDeviceSettingsReader(TDeviceSettingsReader reader);
TEngineDeviceSettings ReadDeviceSettings(IBlockDevice* device);

// Hands the program's loaded settings (GlobalSettings and the device settings of each recorder)
// to the engine. The writing job calls it on the main thread before a pass: the settings objects
// are read there, the engine's threads only read the copies. (Unit EngineSettingsBinding, library
// engine_settings.)
void UseProgramSettings(const std::vector<ComPtr<ICDRDevice>>& recorders);

// Waiting times of the writing protocol, in milliseconds.
struct TEngineTimings {
  std::uint32_t RecorderInfoRetry = 200;   // GetRecorderInfo while the recorder is busy (20 tries)
  std::uint32_t InitWriteRetry = 500;      // InitWrite retries (20 tries)
  std::uint32_t MediumRetry = 2000;        // several-recorder job: next look at the medium
  std::uint32_t AfterSimulationWait = 5000;  // medium check right after a simulation
  std::uint32_t AfterLeadOut = 2000;       // settle time after closing a session
  std::uint32_t EjectRetry = 1000;         // eject retries (11 tries)
  std::uint32_t ReloadWait = 1000;         // after the tray was reloaded
  std::uint32_t WriteCompletion = 180000;  // one asynchronous write
  std::uint32_t PollBeforeVerify = 500;    // disc polling before a verification (180 tries)
  std::uint32_t KindTwoInterval = 500;     // progress-line reports closer than this are dropped
};
TEngineTimings EngineTimings();
void SetEngineTimings(const TEngineTimings& timings);
// Waits and retries of milliseconds instead of seconds, every progress line reported, a write
// still allowed ten seconds: for recorders that answer at once, as the virtual drives of test
// runs do. A process starts with these instead of the defaults when its environment holds
// ORV_ENGINE_TIMINGS=fast (the test programs set it for the tools and programs they start).
TEngineTimings FastEngineTimings();

}  // namespace orv::engine
