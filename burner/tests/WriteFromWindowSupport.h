// What the tests that write from the main window set up: fast engine timings, scripted boxes,
// blank virtual recorders bound through the hardware library, small write buffers and the job's
// services with a silent summary; and how they put it back.
#pragma once

#include <QStringList>

#include <initializer_list>
#include <memory>

#include "base/settings/DWRSett.h"
#include "device/HardwareLibrary.h"
#include "engine/EngineSettings.h"
#include "engine/tests/FastTimings.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "project/jobs/JobServices.h"

namespace writefromwindow {

// Returns the drive set with a blank CD-R in each recorder named.
inline std::shared_ptr<orv::vdrive::DriveSet> SetUpWriting(std::initializer_list<const char*> recorders) {
  orv::engine::SetEngineTimings(orv::enginetest::FastTestTimings());
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  orv::dialogs::TDialogService::Instance().ClearRequests();
  auto set = orv::vdrive::DriveSet::Open();
  for (const char* letter : recorders) orv::vdrive::test::BlankRecorder(*set, letter);
  LoadHardwareLibrary(0, 1);
  GlobalSettings().SetWriteBuffers(20);
  ResetJobServices();
  JobServices().ShowSummary = [](const QStringList&) {};
  return set;
}

inline void TearDownWriting() {
  orv::dialogs::TDialogService::Instance().SetScripted(false);
  ResetJobServices();
  UnloadHardwareLibrary();
  orv::engine::SetEngineTimings(orv::engine::TEngineTimings{});
}

}  // namespace writefromwindow
