// A check that a started window program shows the utilities' boxes (base/tools/DWRUtil.h) as its
// own: Probe, run while the program is up, reports an error and waits for a drive that never gets
// ready (answered Cancel); Expect then finds both among the dialog service's requests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/tools/DWRUtil.h"
#include "platform/win/DialogService.h"

namespace orv::test {

inline constexpr const char* kProbeError = "The probe of the utilities' error box.";

// Scripted dialogs: the error box is answered OK, the not-ready question Cancel.
inline void ProbeUtilityBoxes() {
  ShowExceptionMessage(std::runtime_error(kProbeError));
  orv::dialogs::TDialogService::Instance().QueueAnswer(IDCANCEL);
  EXPECT_FALSE(WaitDeviceReady([] { return false; }, "Probe drive"));
}

inline void ExpectUtilityBoxes() {
  int errors = 0, questions = 0;
  for (const auto& r : orv::dialogs::TDialogService::Instance().Requests()) {
    if (r.Text.contains(QString::fromLatin1(kProbeError))) {
      ++errors;
      EXPECT_EQ(r.Flags & MB_ICONMASK, MB_ICONERROR);
    }
    if (r.Text == QStringLiteral("The device \"Probe drive\" is not ready.")) {
      ++questions;
      EXPECT_EQ(r.Flags & MB_TYPEMASK, MB_RETRYCANCEL);
    }
  }
  EXPECT_EQ(errors, 1) << "the utilities' error box is not the program's";
  EXPECT_EQ(questions, 1) << "the utilities' not-ready question is not the program's";
}

}  // namespace orv::test
