// The windows of the dialog service (platform/win/DialogService.h): message boxes, the open and
// save dialogs and the folder browser that a user sees. A program with windows installs them once
// at start-up; the service answers without them otherwise (as in unattended mode).
#pragma once

namespace orv::dialogs {

// Makes the dialog service show its requests in these windows (main thread; repeated calls do
// nothing more).
void InstallDialogWindows();

}  // namespace orv::dialogs
