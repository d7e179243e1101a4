// The windows of the dialog service (platform/win/DialogService.h): message boxes, the open and
// save dialogs and the folder browser that a user sees. A program with windows installs them once
// at start-up; the service answers without them otherwise (as in unattended mode).
#pragma once

namespace orv::dialogs {

// Makes the dialog service show its requests in these windows (main thread; repeated calls do
// nothing more).
void InstallDialogWindows();

// The error box and the Retry/Cancel question of the program utilities (base/tools/DWRUtil.h:
// ShowExceptionMessage, WaitDeviceReady, DeviceNotReadyRetry) asked through the dialog service,
// with the error icon and the title "Error". A window program installs them at its start;
// without them those texts go to stderr and the question is answered Cancel.
void InstallUtilityBoxes();

}  // namespace orv::dialogs
