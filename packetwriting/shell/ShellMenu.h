// The file-manager extension's drive menu: for a folder on a volume that orvqm serves, while the
// control centre runs, a format item and "Finalize..." with their verbs, help texts and command
// offsets; a chosen item goes to the running control centre as a "UDFMessage" on its instance
// channel. Dolphin's service menu and Nautilus's menu provider only call `qmshex`, which holds
// this model; every rule is here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TQMDevice;

namespace orv::qm {

// The orvqm mount a path lies on: its mount point and drive letter (from the mount's source
// "orvqm:<letter>").
struct TOrvqmMount {
  std::string MountPoint;
  char Letter = 0;
  uint8_t DriveIndex() const { return static_cast<uint8_t>(Letter - 'A'); }
};
// Looks the path (made absolute, symbolic links resolved) up in a mount table in the format of
// /proc/self/mountinfo; the innermost mount holding it wins. Nothing when that mount is not one
// of orvqm's (or the path does not exist).
std::optional<TOrvqmMount> FindOrvqmMount(const std::string& path, const std::string& mountInfo);
std::optional<TOrvqmMount> FindOrvqmMount(const std::string& path);   // the running system's table

// Why the extension offers nothing for a selection.
enum class TMenuRefusal {
  None,
  ControlCentreNotRunning,
  NotOneFolder,      // no path or several
  NotOnOrvqm,        // not a folder of a volume that orvqm serves
  DriveNotServed,    // the daemon does not answer for the drive (or is not running)
};
const char* RefusalText(TMenuRefusal r);

// Command-string kinds (the verb, the help text, validation).
enum class TStringKind { Verb, HelpText, Validate, Other };

struct TMenuItem {
  int Offset = -1;
  std::string Verb;       // "format", "finalize"
  std::string Caption;
  std::string HelpText;
};

class TShellMenu {
 public:
  TShellMenu();
  ~TShellMenu();

  // Takes the selection. The control centre must run (probed without creating its mutex), the
  // selection must be one folder on an orvqm mount, and the daemon must serve its drive; then the
  // drive's medium decides which items exist.
  TMenuRefusal Initialize(const std::vector<std::string>& paths);
  // The menu items in order, with their offsets (format 0, finalize 2 when both exist; an
  // identifier stays unused after each), and the number of identifiers used.
  std::vector<TMenuItem> QueryContextMenu(int* idsUsed = nullptr) const;
  // The command string of an offset: verb / help text; nothing for an offset without an item.
  // Validate answers true (S_OK) for an item, false (S_FALSE) otherwise.
  std::optional<std::string> GetCommandString(int offset, TStringKind kind) const;
  bool Validate(int offset) const;

  enum class TInvokeResult { Sent, NoSuchItem, Refused, NoControlCentre };
  // Sends the item's request (format: 1, finalize: 2) to the running control centre.
  TInvokeResult InvokeCommand(int offset) const;
  // Offset of a verb, or -1.
  int OffsetOfVerb(const std::string& verb) const;

  bool FormatAllowed() const { return FFormatAllowed; }
  bool FinalizeAllowed() const { return FFinalizeAllowed; }
  uint8_t DriveIndex() const { return FDriveIndex; }
  const std::string& Path() const { return FPath; }
  TQMDevice* Drive() const { return FDrive.get(); }

 private:
  std::string FPath;
  uint8_t FDriveIndex = 0;
  bool FFormatAllowed = false;
  bool FFinalizeAllowed = false;
  int FFormatOffset = -1;
  int FFinalizeOffset = -1;
  std::unique_ptr<TQMDevice> FDrive;
};

}  // namespace orv::qm
