// Binding of the hardware-access library libORVHW.so (loaded by name from the program's library
// folder) and the two hardware lists it hands out: the devices and the changers.
//
// The lists are shared by every thread; the accessors hand out counted references. Before the
// library is loaded again every holder must release its device interfaces: the library's code
// stays mapped (loaded with RTLD_NODELETE) so a late Release never jumps into unmapped memory,
// but the devices of the old binding are no longer the library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

// File name of the library in its folder.
constexpr const char* HardwareLibraryName = "libORVHW.so";

// Loads folder + "libORVHW.so" (no folder: orv::paths::ProgramLibraryDir()), takes
// DWRDriverInit and DWRDriverDone and calls DWRDriverInit with an init record of kind and
// callerValue. Failures raise Exception "Driver initialization error:\n%s" with the system's
// text, "Programming interface could not be initialized.", "Wrong driver version." or "Undefined
// error.". Keeps both lists and the kind. A library already loaded is unloaded first.
// With changers attached, takes the changer mutex (CheckJukeboxMutex); when another program
// holds it, raises its Exception and leaves no library bound.
void LoadHardwareLibrary(std::uint32_t kind, std::uint32_t callerValue,
                         const std::string& folder = std::string());
// DWRDriverDone, lists released, library freed. Nothing when not loaded.
void UnloadHardwareLibrary();
// Unload, then load with the kind, caller value and folder in use.
void ReloadHardwareLibrary();

bool HardwareLibraryLoaded();
std::uint32_t HardwareLibraryKind();       // the kind the library answered with
std::string HardwareLibraryFile();         // full path of the loaded library, "" when none
ComPtr<IHardwareList> HardwareDevices();   // empty when not loaded
ComPtr<IHardwareList> HardwareChangers();
// The drives of the device list (empty when not loaded), and the one whose drive letter is Letter
// (any case; empty when none).
std::vector<ComPtr<ICDRomDevice>> HardwareDrives();
ComPtr<ICDRomDevice> HardwareDeviceOfLetter(char letter);
