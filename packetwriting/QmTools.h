// What the packet-writing control centre and the file-manager extension share besides the
// driver client: where the settings live, which of the suite's disc programs run, the product
// name shown in texts, the system's own CD-burning hooks, and telling the desktop that a drive's
// medium changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::qm {

// The settings key (HKEY_LOCAL_MACHINE, absolute path): the same key the driver reads its
// settings value `QMSettings` from. Registry paths compare without case, so every spelling of
// it names this one key.
const std::string& SettingsKey();
// SettingsKey() + "\Drives": one subkey per drive with the settings the Settings page stores.
const std::string& DrivesKey();
// The user's own key (HKEY_CURRENT_USER) of the control centre: `ShowEjectForm`, the saved
// `CD Recorder Drive`.
const std::string& UserKey();
// Whether two registry key paths name the same key (case and one leading "\" ignored).
bool SameKeyPath(const std::string& a, const std::string& b);

// The product's name in captions and messages: "Quillmark", unless the settings key holds the
// string value `Appname`. Read on first use; ReloadProductName reads it again.
const std::string& ProductName();
void ReloadProductName();

// The suite's disc programs, in this order: qmctrl, discwright, copyloom, safemark, reelmark,
// Tunemark. A program runs while it holds its single-instance mutex, named after its file name
// upper-cased (a path found for rows 5 and 6 names it as written).
struct TProgramItem {
  std::string FileName;
  std::string Path;   // empty unless BuildInstalledPrograms found it
};
std::vector<TProgramItem>& SiblingPrograms();
// The mutex name a row of the table is probed by.
std::string ProgramMutexName(const TProgramItem& item, size_t row);
// Whether one of rows 2 to 6 runs. Probes the mutexes without creating them.
bool AnyDiscProgramRuns();
// Whether the control centre (mutex "QMCTRL") runs; probed without creating the mutex.
bool ControlCentreRuns();
inline constexpr char kControlCentreMutex[] = "QMCTRL";

// Fills the installed-program list from the machine key "Software\ORV\VUVUdo" (`InstalledApps`,
// then `ProgPath` and `ProgModule0` to `ProgModule10` of each named key) and the table's paths.
void BuildInstalledPrograms();
const std::vector<std::string>& InstalledPrograms();

// The system's built-in CD-burning extension: its handler keys removed (the user's recorder
// drive kept under UserKey()), or put back. True when the CD Burning key of the user opened.
bool DisableBuiltinBurning();
bool EnableBuiltinBurning();

// The folder drive `driveIndex` is mounted on by orvqm (mount source "orvqm:<letter>"), or "".
// The first such mount of the machine's table: another daemon (another user's, a test's) may
// serve a drive of the same letter, so a program connected to a daemon asks that daemon instead
// (TQMDevice::MountPoint).
std::string MountPointOf(uint8_t driveIndex);

// Makes the desktop notice that the medium of a drive changed: the drive's mount, the folder the
// daemon serving it named (`mountPoint`, "" for none), is touched so file managers read it again;
// the touch is made on a thread of its own, so the caller never waits for the mount. Failures
// are ignored.
void RefreshDrive(const std::string& mountPoint);

// A byte count as text: "%d Bytes", "%.0f KB" below 900 KB, "%.2f MB" below 100 MB, "%.0f MB"
// below 900 MB, else "%.2f GB".
std::string SizeText(uint64_t bytes);

// Path helpers: a trailing "/" added unless the path is empty or ends in one; a folder and a
// relative path joined after dropping one leading "/" of the latter.
std::string IncludeTrailingDelimiter(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& relative);

// 'A' + index.
inline char DriveLetter(uint8_t driveIndex) { return static_cast<char>('A' + driveIndex % 26); }

}  // namespace orv::qm
