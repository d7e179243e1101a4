// Path and disk routines, a wildcard distance and size texts.
//
// Paths: on Linux the path separator is "/", and AddBackslash, RemoveBackslash and JoinPath use
// it by default (AddBackslash("/data") is "/data/"). Callers that build Windows-style or registry
// paths ("Software\Orv\...") or paths inside a disc image pass the separator they need.
// Text is UTF-8; where the routines count or change case they work on characters, not bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

constexpr char kPathDelim = '/';

bool DirExists(const std::string& path);
// The text before the first occurrence of Separator (the whole text when it does not occur).
std::string TextBefore(const std::string& separator, const std::string& text);
// The text after the first character of Separator's first occurrence; the whole text when it
// does not occur or the text is empty.
std::string TextAfter(const std::string& separator, const std::string& text);
// Appends Delim unless the path is empty or ends with it.
std::string AddBackslash(const std::string& path, char delim = kPathDelim);
// Removes one trailing Delim.
std::string RemoveBackslash(const std::string& path, char delim = kPathDelim);
// AddBackslash(Folder) and Name without one leading Delim; an empty Folder gives Name.
std::string JoinPath(const std::string& folder, const std::string& name, char delim = kPathDelim);
std::string JoinPath3(const std::string& a, const std::string& b, const std::string& c, char delim = kPathDelim);

// Edit distance between Text and Pattern, "*" matching any run and "?" any one character at no
// cost; the distance when it is at most Limit, else 80. Characters compare exactly.
int WildcardDistance(const std::string& text, const std::string& pattern, int limit);

// An all-capital name as "Artist"; a name with a lower-case letter (or empty) is unchanged.
std::string ProperCaseName(const std::string& name);
// Bytes available to the caller / total bytes of the file system holding Root; -1 on failure.
std::int64_t DiskFreeBytes(const std::string& root);
std::int64_t DiskTotalBytes(const std::string& root);
// The mount a path lies on: its mount point, file-system type ("iso9660", "fuse.udf") and source
// ("/dev/sr0", "orvqm:E"), looked up in a mount table in the format of /proc/self/mountinfo (the
// path made absolute, symbolic links resolved; the innermost mount holding it wins). Nothing when
// the path does not exist.
struct TMountEntry {
  std::string Point, Type, Source;
};
std::optional<TMountEntry> MountOf(const std::string& path, const std::string& mountInfo);
std::optional<TMountEntry> MountOf(const std::string& path);  // the running system's table
// Whether a mount is one of the packet-writing file system's discs (orvqm's FUSE mounts).
bool IsOrvqmMount(const TMountEntry& mount);
// Whether Path lies on a disc in an optical drive: a file system of discs (ISO 9660, UDF), a
// SCSI CD-ROM device (/dev/sr*) or a disc the packet-writing file system (orvqm) serves. False
// when Path cannot be looked at.
bool IsOnOpticalDisc(const std::string& path);
// Removes characters below 32, the double quote and * / : < > ? \ | (names stay valid on Windows
// file systems and on discs).
std::string RemoveInvalidFileNameChars(const std::string& text);
// FileName, or the first "%s (%d)%s" (name without extension, n, extension) that does not exist.
// Only for a name that is shown or kept: a caller that writes a new file of the name takes
// CreateUniqueFile, or another program may take the same name meanwhile.
std::string UniqueFileName(const std::string& fileName);
// The name UniqueFileName gives, created empty and exclusively (O_CREAT | O_EXCL, mode 0644 less
// the umask): the caller writes into it or removes it when it fails. EFCreateError naming the
// file when the folder cannot take it.
std::string CreateUniqueFile(const std::string& fileName);
// FileName with n from 1 as " (n)" before its extension; n = 0 gives FileName.
std::string NumberedFileName(const std::string& fileName, int n);
// The general forms: the first of name(0), name(1), ... that Taken does not claim, or that can be
// created exclusively as a file (as CreateUniqueFile).
std::string FirstFreeName(const std::function<std::string(int n)>& name,
                          const std::function<bool(const std::string&)>& taken);
std::string CreateFirstFreeFile(const std::function<std::string(int n)>& name);

// Number formatting of the size texts ("%n": thousands separator, decimal separator). By default
// from the C library's current locale (a Qt program has set it from the user's environment); a
// locale without a thousands separator gets "," (or "." where the decimal separator is ",").
struct TFormatSettings {
  std::string DecimalSeparator;
  std::string ThousandSeparator;
};
TFormatSettings CurrentFormatSettings();
// Overrides the locale's separators (tests, or a program that follows its own settings);
// an empty DecimalSeparator returns to the locale.
void SetFormatSettings(const TFormatSettings& settings);
// Value with Decimals decimals, grouped by thousands ("%.<decimals>n").
std::string FormatNumberN(double value, int decimals);

// "%.0n KB" of Bytes / 1024 (1 to 1023 bytes count as 1024).
std::string SizeToKBText(std::int64_t bytes);
// "%d Bytes", "%.0n KB", "%.2n MB", "%.0n MB" or "%.2n GB" by size.
std::string SizeToText(std::int64_t bytes);
void SleepMs(int milliseconds);
