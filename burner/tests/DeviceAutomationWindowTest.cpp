// A recorder's automation object inside the program's window: its erase goes through the drive's
// node of the hardware tree (the node's erase mode, cut state and disc reading follow), and its
// end reaches the caller once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "engine/automation/DeviceAutomation.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "platform/win/DialogService.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;

namespace {

TEST(DeviceAutomationInTheWindow, AnEraseGoesThroughTheDrivesNode) {
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  auto set = vd::DriveSet::Open();
  vd::test::BlankRecorder(*set, "E", vd::MediumKind::CdRw);
  vd::test::WriteSession(*set->FindDrive("E"), {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)});
  set.reset();
  LoadHardwareLibrary(0, 1);
  {
    TVCDExplorer window;
    window.show();
    QApplication::processEvents();
    TTreeSCSIDevice* node = nullptr;
    for (TTreeSCSIDevice* d : window.HardwareNode()->Drives())
      if (d->DeviceInfo.DriveLetter == 'E') node = d;
    ASSERT_NE(node, nullptr);
    node->EraseMode = 0;

    InstallDeviceAutomationHost();
    TCOMCDRDevice recorder(node->Device, node->DeviceInfo);
    // Fast (method 0) is the node's erase mode 1, set by the node's own erase.
    EXPECT_FALSE(recorder.EraseDiscAsync(0, false).isEmpty());
    EXPECT_EQ(node->EraseMode, 1);
    EXPECT_EQ(node->RunningOperations, 1);
    ASSERT_TRUE(orv::test::RunEventsUntil([] { return RunningDiscOperations() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(node->RunningOperations, 0);
    EXPECT_FALSE(node->FCut);
    EXPECT_EQ(node->DiscState, 1) << "the node read the blank disc again";
    const auto list = orv::test::RunCommand({ORV_VDRIVE_TOOL, "list"});
    EXPECT_NE(list.out.find("E: recorder, ORV Virtual DVD-RW 1.00: cd-rw, blank"), std::string::npos) << list.out;
  }
  UnloadHardwareLibrary();
  orv::dialogs::TDialogService::Instance().SetScripted(false);
}

}  // namespace
