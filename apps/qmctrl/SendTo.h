// The control centre's "Send To" entries: one per writable drive with a medium, in the file
// managers' own places, so that chosen files are copied to the disc in a click.
//   Nautilus: an executable script in the user's scripts folder (its Scripts menu), named after
//   the drive, that copies the selected files to the drive's mount.
//   Dolphin: a service menu per drive in the user's service menus folder, in a "Send To"
//   submenu, that runs the same script.
// Our own entries carry a description holding "Quillmark" and the drive they copy to; only such
// entries are ever removed, every other program's entries are kept. The entries are built anew
// at start-up, when drives come or go and when a medium changes.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "packetwriting/ui/QmDrive.h"

namespace qmctrl {

struct TSendToFolders {
  std::string NautilusScripts;   // $XDG_DATA_HOME/nautilus/scripts
  std::string DolphinMenus;      // $XDG_DATA_HOME/kio/servicemenus
};
// The user's folders ($XDG_DATA_HOME, else ~/.local/share).
TSendToFolders DefaultSendToFolders();

// The entry's name: "Quillmark " + the first 8 identity characters trimmed + " " + the medium
// name + " Drive (K)".
QString SendToName(const QString& identity, const QString& mediumName, QChar letter);

// A text as one word of a POSIX shell (single quotes).
std::string ShellWord(const std::string& text);
// A text as one argument of a desktop entry's Exec key, written as the key's string value.
std::string DesktopExecArgument(const std::string& text);

// One entry written.
struct TSendToEntry {
  char Letter = 0;
  QString Name;
  std::string Mount;
};

// Removes our own entries from both folders; how many were removed.
int RemoveSendToEntries(const TSendToFolders& folders);

// Builds the entries anew: our old ones removed, then one for each drive with a medium that is
// not read-only and has a mount (`mountOf` its folder, "" when not mounted). `say` hears every
// drive left out and every entry that could not be written. The entries written.
std::vector<TSendToEntry> BuildSendToEntries(const TSendToFolders& folders, const std::vector<qm::IQmDrive*>& drives,
                                             const std::function<std::string(int driveIndex)>& mountOf,
                                             const std::function<void(const QString&)>& say);

}  // namespace qmctrl
