// Program utilities of the disc programs: file-name shortening, drive-ready loops, exception
// boxes, time texts and comparisons.
//
// The message boxes of this unit go through two hooks that the user-interface layer installs
// (SetErrorBox, SetRetryCancelBox), so that this unit needs no widgets. Without hooks an error is
// written to standard error and a Retry/Cancel question is answered Cancel, so no loop waits.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "base/tools/CDAudioWave.h"

// An error box (error icon, OK, the system's default title) showing Text.
using TErrorBoxHook = std::function<void(const std::string& text)>;
// An error box with Retry and Cancel; true for Retry.
using TRetryCancelBoxHook = std::function<bool(const std::string& text)>;
void SetErrorBox(TErrorBoxHook hook);
void SetRetryCancelBox(TRetryCancelBoxHook hook);

// Discards the text.
void DebugOutput(const std::string& text);
std::int64_t CeilDiv64(std::int64_t a, std::int64_t b);
std::string MakeValidFileName(const std::string& text);

// Timing of long operations: StartTiming resets the processed-file counter and keeps the time;
// the project folder tree counts files with CountProcessedFile; ReportTiming formats the result
// and hands it to DebugOutput (and returns it).
void StartTiming();
void CountProcessedFile();
std::string ReportTiming();

// At most 12 characters, none a control character, blank, a-z, the double quote or
// * / : < > ? \ |; an empty name is true.
bool IsUpperShortName(const std::string& name);
// "~N" short form of a name (N below 2: unchanged), e.g. ABCDEFGH.TXT, 2 -> ABCDEF~2.TXT.
std::string MakeShortName(const std::string& name, int n);
// An ISO 9660 level 1 (8.3, upper-case) name of a file's name part, then MakeShortName with N.
std::string MakeISOLevel1Name(const std::string& fileName, int n);

// The disc-information query of a drive (the device's GetDiskInfo with its second argument),
// returning the drive's result code; 17 means not ready.
using TGetDiskInfo = std::function<int(int mode)>;
constexpr int kDeviceNotReady = 17;
// GetDiskInfo(2); while it answers 17, the Retry/Cancel box "The device \"%s\" is not ready."
// (DeviceName); Retry asks GetDiskInfo(0) again, Cancel ends with 17. Returns the last result.
// Main thread only.
int DeviceNotReadyRetry(const TGetDiskInfo& getDiskInfo, const std::string& deviceName);
// IsReady, up to two more tries 100 ms apart, then the same box until ready (true) or Cancel
// (false). Main thread only.
bool WaitDeviceReady(const std::function<bool()>& isReady, const std::string& deviceName);

// Shows the exception's message in an error box; nothing for EUserBreak and EAbort.
void ShowExceptionMessage(const std::exception& e);

// "%.2d:%.2d:%.2d" minutes, seconds, frames (75 sectors a second).
std::string SectorsToMSFText(std::int32_t sectors);
// "%d:%.2d" minutes, seconds: SectorsToTimeText without frames.
std::string SectorsToMSText(std::int32_t sectors);
// Linux file systems have no 8.3 short names: the path itself.
std::string GetShortPath(const std::string& path);
// -1, 0, 1 after rounding both to file times (two-second resolution).
int CompareFileDateTimes(TDateTime a, TDateTime b);
int CompareInt(std::int64_t a, std::int64_t b);
// Waits the time without processing messages.
void DelayMs(int milliseconds);
