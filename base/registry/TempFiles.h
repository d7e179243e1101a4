// Registered temporary files: files the disc programs create for a job (track images among
// them) are listed in the registry until they are deleted, so that a run that was interrupted
// leaves them for the next cleanup.
//
// The list is per user: HKEY_CURRENT_USER "Software\Orv\VUVUdo\TempFiles", one REG_SZ value per
// file, its data the process that made it ("<pid> <start time> <boot id> <pid namespace>"; "1" in
// older lists), named by the file's full path in the registry's case-exact form (ValueName), so
// paths that differ only in case stay apart; plain path names of older lists are still read.
// Several jobs of several programs run at once: a job deletes the files it made, and the cleanup
// takes only the files of processes that have ended (a value without an owner counts as one of
// them). The cleanup (DeleteRegisteredTempFiles) only ever
// deletes files that CreateTempFile could have made: an absolute, normal name "DWR<hex>.tmp" in
// any folder (the user chooses the temporary folder), a regular file owned by the user (and the
// parts "DWR<hex>.Inn" of a split image written under such a name); any other listed name is
// dropped from the list untouched.
#pragma once

#include <string>

namespace orv::tempfiles {
constexpr char kListKey[] = "\\Software\\Orv\\VUVUdo\\TempFiles";
// Whether FileName has the form of a name CreateTempFile makes (see above).
bool IsOwnTempFile(const std::string& fileName);
// The name of FileName's value in the list.
std::string ValueName(const std::string& fileName);
// The data of the values this process lists: its pid and start time, the machine's boot and the
// pid namespace.
std::string OwnerTag();
// Whether the process a value's data names still runs ("1", an older list's data, names none; a
// process of an earlier boot has ended; one of another pid namespace counts as running).
bool OwnerRuns(const std::string& tag);
}  // namespace orv::tempfiles

// Adds FileName to the list.
void RegisterTempFile(const std::string& fileName);
// Creates an empty, uniquely named file "DWR<hex>.tmp" in Folder (TempDir() when empty) with
// O_EXCL and O_NOFOLLOW, mode 0600, registers it and returns its full name. Raises
// EFCreateError when no file can be created.
std::string CreateTempFile(const std::string& folder = std::string());
// Deletes a track image: a split image's descriptor with its own parts (see
// TFilelistStream::DeleteDescriptorFiles), any other file itself. A missing file is true.
bool DeleteTrackImage(const std::string& fileName);
// Deletes the file (DeleteTrackImage) and, when that succeeds, removes it from the list.
void DeleteTempFile(const std::string& fileName);
// Deletes every listed file of a process that has ended (see above) that still exists and is
// ours, removing its value; values of files that no longer exist stay listed. Files of running
// processes, this one's included, are left to their jobs.
void DeleteRegisteredTempFiles();
// Whether DeleteRegisteredTempFiles would delete a file: an ended run left one.
bool LeftTempFilesExist();
