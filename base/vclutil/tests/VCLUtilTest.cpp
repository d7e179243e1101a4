/*
 * Exercises the single-instance hand-over, window activation and the widget helpers on real Qt
 * widgets. The first two need the event loop, so the tests pump events themselves and bound each
 * wait.
 */
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <future>

#include "TestSupport.h"
#include "base/vclutil/VCLUtil.h"

namespace {

TEST(VCLUtil, ASecondStartBringsTheFirstInstanceForward) {
  ASSERT_TRUE(orv::TrySingleInstance("REELMARK"));
  QMainWindow w;
  w.setWindowTitle("reelmark");
  w.showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(w.isMinimized());

  // The second start blocks while it waits for an answer, and that answer needs this thread's
  // event loop, so it runs on a thread of its own.
  auto second = std::async(std::launch::async, [] { return orv::TrySingleInstance("REELMARK"); });
  QElapsedTimer t;
  t.start();
  // The 10 s bound outlasts the 3 s send limit, so an unanswered request still returns and fails
  // on the expectations below.
  while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && t.elapsed() < 10000)
    QApplication::processEvents();
  EXPECT_FALSE(second.get());
  for (int i = 0; i < 20 && w.isMinimized(); ++i) QApplication::processEvents();
  EXPECT_FALSE(w.isMinimized());
  // Another program's name is a different instance.
  EXPECT_TRUE(orv::TrySingleInstance("COPYLOOM"));
}

// A window not shown yet (or hidden) comes to the user too: shown and made the active window.
TEST(VCLUtil, BringingAHiddenWindowToFrontShowsAndActivatesIt) {
  QWidget other;
  other.show();
  other.activateWindow();
  QMainWindow w;
  ASSERT_FALSE(w.isVisible());
  orv::BringWindowToFront(&w);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  // Becoming active depends on the window system and may come later than show(), so it is awaited.
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return QApplication::activeWindow() == &w; },
                                        std::chrono::milliseconds(5000)));
}

TEST(VCLUtil, CombosCarryValuesAndControlsEnableRecursively) {
  QComboBox combo;
  ComboAddObject(&combo, "Fast", 8);
  ComboAddObject(&combo, "Slow", 2);
  ComboSelectObject(&combo, 2);
  EXPECT_EQ(combo.currentText(), "Slow");
  EXPECT_EQ(ComboSelectedObject(&combo), 2);
  // No item holds 5, so findData gives -1 and that index clears the selection.
  ComboSelectObject(&combo, 5);
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(ComboSelectedObject(&combo), -1);

  QWidget panel;
  auto* edit = new QLineEdit(&panel);
  // Only the panel is passed; the edit is reached through the recursion.
  EnableControlList({&panel}, false);
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_EQ(edit->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Active, QPalette::Button));
  EnableControls(&panel, true);
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_EQ(edit->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Active, QPalette::Base));
}

}  // namespace
