// copyloom started in the test process through its own start-up (RunCopyloom), as main() starts it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "UtilityBoxes.h"
#include "apps/copyloom/CopyloomStart.h"
#include "copier/ui/CDCopyForm.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"

namespace {

using orv::dialogs::TDialogService;

// The window copyloom shows, once it is visible.
TCDCopyForm* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TCDCopyForm*>(w); form && form->isVisible()) return form;
  return nullptr;
}

// The utilities' error box and not-ready question are the started copier's boxes.
TEST(CopyloomStart, TheUtilitiesAskAndSayInBoxes) {
  auto& dialogs = TDialogService::Instance();
  dialogs.Reset();
  dialogs.SetScripted(true);
  dialogs.ClearRequests();
  bool probed = false;
  // Once the window is up: the probe, then the window's own close ends the program.
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, qApp, [&] {
    TCDCopyForm* form = ShownWindow();
    if (!form || probed) return;
    probed = true;
    orv::test::ProbeUtilityBoxes();
    form->close();
  });
  look.start();
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, qApp, [] {
    ADD_FAILURE() << "copyloom did not end within 60 s";
    QCoreApplication::exit(99);
  });
  bound.start(60000);
  const int rc = RunCopyloom(*qApp, {}, TCopyloomHooks{});
  look.stop();
  bound.stop();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(probed) << "copyloom's window never showed";
  orv::test::ExpectUtilityBoxes();
  dialogs.SetScripted(false);
}

}  // namespace
