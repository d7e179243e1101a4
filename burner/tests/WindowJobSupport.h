// Writing jobs started from windows in the test's process: blank virtual recorders behind the
// hardware library, scripted dialogs, a silent job summary, and the wait for a job's end.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <functional>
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
#include "project/VCD.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WritingThread.h"
#include "tests/support/TestSupport.h"

// Fast engine timings, scripted dialogs, a blank CD-R in each recorder named, the hardware
// library loaded, 20 write buffers and the job services reset with a silent summary; the drive set.
inline std::shared_ptr<orv::vdrive::DriveSet> StartWindowJobs(std::initializer_list<const char*> recorders = {"E", "G"}) {
  orv::engine::SetEngineTimings(orv::enginetest::FastTestTimings());
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  orv::dialogs::TDialogService::Instance().ClearRequests();
  std::shared_ptr<orv::vdrive::DriveSet> set = orv::vdrive::DriveSet::Open();
  for (const char* l : recorders) orv::vdrive::test::BlankRecorder(*set, l);
  LoadHardwareLibrary(0, 1);
  GlobalSettings().SetWriteBuffers(20);
  ResetJobServices();
  JobServices().ShowSummary = [](const QStringList&) {};
  return set;
}

// Undoes StartWindowJobs.
inline void StopWindowJobs() {
  orv::dialogs::TDialogService::Instance().SetScripted(false);
  ResetJobServices();
  UnloadHardwareLibrary();
  orv::engine::SetEngineTimings(orv::engine::TEngineTimings{});
}

// Runs the event loop until `done` says so; false when that takes longer than `boundMs`.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs = 60000) {
  return orv::test::RunEventsUntil(done, std::chrono::milliseconds(boundMs));
}

// The job's return value; -1 when the project has no job or it did not end within two minutes.
// `watch`, when given, looks at the window while the job runs.
inline int WaitForWritingJob(TTreeVCD* project, const std::function<void()>& watch = nullptr) {
  TWritingThread* job = project->FWritingThread;
  if (!job) return -1;
  bool ended = false;
  int result = -1;
  job->OnJobEnd = [&](const TWritingThread::TOutcome& o) {
    result = o.ReturnValue;
    ended = true;
  };
  const bool done = WaitUntil([&] {
    if (watch) watch();
    return ended;
  }, 120000);
  EXPECT_TRUE(done) << "the job did not end";
  return done ? result : -1;
}
