/*
 * Exercises the recorder picker, the slot status list and the common property sheet by building
 * each dialog and reading its widgets directly, without running an event loop. Most picker cases
 * hand the dialog a fake list of drives; one passes no list, so the dialog takes its drives from
 * the hardware library bound at that moment. The bound library and the help handler are
 * process-wide, so the tests that set them put them back before they end.
 */
#include "device/dialogs/DeviceQueryDlgs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/FakeDrive.h"
#include "base/ui/ExtControls.h"
#include "device/HardwareLibrary.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vcl/Exception.h"

namespace {

ComPtr<IUnknown> Drive(const std::string& name, bool readOnly) {
  return ComPtr<IUnknown>(static_cast<ICDRDevice*>(new TFakeDrive(name, readOnly)));
}

TEST(QueryCDDlg, ListsOnlyRecordersAndHandsOutTheSelected) {
  ComPtr<TFakeHardwareList> list(new TFakeHardwareList);
  // Three drives go in and two rows are expected: the read-only one is dropped and the recorders
  // keep their order.
  list->Items = {Drive("ORV DVD-ROM reader", true), Drive("ORV CD-RW recorder", false),
                 Drive(std::string(60, 'X'), false)};  // a name filling all 60 characters
  TQueryCDDlg dlg(list.Get());
  EXPECT_EQ(dlg.windowTitle(), "Insert CD");
  ASSERT_EQ(dlg.DeviceListView->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.DeviceListView->topLevelItem(0)->text(0), "ORV CD-RW recorder");
  // A name that fills its field leaves no room for a terminator, so this fails if the dialog reads
  // on to a zero byte instead of stopping at the field's length.
  EXPECT_EQ(dlg.DeviceListView->topLevelItem(1)->text(0), QString(60, 'X'));
  EXPECT_TRUE(dlg.OkButton()->isEnabled());  // the first item is selected
  ComPtr<ICDRDevice> selected = dlg.GetSelectedDevice();
  ASSERT_TRUE(selected);
  TDeviceInfo info{};
  selected->GetDeviceInfo(&info);
  EXPECT_EQ(std::string(info.Name, 18), "ORV CD-RW recorder");
  dlg.DeviceListView->clearSelection();
  EXPECT_FALSE(dlg.OkButton()->isEnabled());
  EXPECT_FALSE(dlg.GetSelectedDevice());
}

// Drive names made for Windows are Windows-1252 (0x80 is the euro sign, 0x99 the trade mark);
// UTF-8 names stay UTF-8.
TEST(QueryCDDlg, DriveNamesInWindows1252OrUtf8) {
  ComPtr<TFakeHardwareList> list(new TFakeHardwareList);
  // In the first name 0x99 and 0x80 stand alone, which is malformed UTF-8, so it can only be taken
  // as Windows-1252. The second spells the same two characters as valid three-byte sequences. Both
  // rows must therefore show the same text.
  list->Items = {Drive("ORV\x99 Writer \x80", false), Drive("ORV\xE2\x84\xA2 Writer \xE2\x82\xAC", false)};
  TQueryCDDlg dlg(list.Get());
  ASSERT_EQ(dlg.DeviceListView->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(dlg.DeviceListView->topLevelItem(i)->text(0), QString::fromUtf8("ORV\xE2\x84\xA2 Writer \xE2\x82\xAC"));
}

TEST(QueryCDDlg, OnlyReadersOfferNothingAndAFailingQueryRaises) {
  ComPtr<TFakeHardwareList> list(new TFakeHardwareList);
  list->Items = {Drive("reader", true)};
  {
    TQueryCDDlg dlg(list.Get());
    EXPECT_EQ(dlg.DeviceListView->topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
  }
  auto* failing = new TFakeDrive("broken", false);
  failing->FInfoResult = 5;
  // The failing drive joins the list only after the first dialog is gone. One drive that cannot be
  // queried makes the whole constructor throw; it is not skipped like a reader.
  list->Items.push_back(ComPtr<IUnknown>(static_cast<ICDRDevice*>(failing)));
  EXPECT_THROW(TQueryCDDlg dlg(list.Get()), Exception);
}

// Without a list the dialog offers the recorders of the bound hardware library: over the
// virtual drives (recorder E and reader F of the default set, and recorder G) that is E and G.
TEST(QueryCDDlg, OffersTheRecordersOfTheBoundLibrary) {
  namespace vd = orv::vdrive;
  auto set = vd::DriveSet::Open();
  if (!set->FindDrive("G")) set->AddDrive("G", vd::DriveType::Recorder);   // a repeat finds it
  LoadHardwareLibrary(0, 1);
  // A failed ASSERT returns from the test at once, so the unbinding sits in a destructor. On the
  // normal path it runs a second time, after the explicit unload below.
  struct Unbind {
    ~Unbind() { UnloadHardwareLibrary(); }
  } unbind;
  ComPtr<IHardwareList> devices = HardwareDevices();
  ASSERT_TRUE(devices);
  std::vector<char> letters;
  std::vector<QString> names;
  for (int i = 0; i < devices->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    ASSERT_EQ(devices->GetItem(i, item.Put()), S_OK);
    TDeviceInfo info{};
    ComPtr<ICDRDevice> drive = item.As<ICDRDevice>();
    // The expected rows are worked out here independently of the dialog: items that are no
    // recorder interface, do not answer or are read-only are left out.
    if (!drive || drive->GetDeviceInfo(&info) != 0 || info.ReadOnly) continue;
    letters.push_back(info.DriveLetter);
    names.push_back(QString::fromUtf8(info.Name, static_cast<int>(strnlen(info.Name, sizeof info.Name))));
  }
  // Fixes the order as well as the set, so that names[0] belongs to E and names[1] to G below.
  ASSERT_EQ(letters, (std::vector<char>{'E', 'G'}));

  TQueryCDDlg dlg;
  ASSERT_EQ(dlg.DeviceListView->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.DeviceListView->topLevelItem(0)->text(0), names[0]);
  EXPECT_EQ(dlg.DeviceListView->topLevelItem(1)->text(0), names[1]);
  dlg.DeviceListView->topLevelItem(1)->setSelected(true);
  // Row 0 starts out selected, so it is deselected explicitly to leave G as the only choice.
  dlg.DeviceListView->topLevelItem(0)->setSelected(false);
  ComPtr<ICDRDevice> selected = dlg.GetSelectedDevice();
  ASSERT_TRUE(selected);
  TDeviceInfo info{};
  ASSERT_EQ(selected->GetDeviceInfo(&info), 0);
  EXPECT_EQ(info.DriveLetter, 'G');

  UnloadHardwareLibrary();
  TQueryCDDlg none;   // no library bound: nothing to offer
  EXPECT_EQ(none.DeviceListView->topLevelItemCount(), 0);
  EXPECT_FALSE(none.OkButton()->isEnabled());
}

TEST(SlotStatusDlg, RowsTextsOverlaysAndSummary) {
  TSlotStatusDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "Production Status");
  // 129 is 128 + 1 and must read exactly like 1. Successes are 1, 2 and 129, giving 3; errors are
  // 3 and 4, giving 2; the unused slot 0 counts in neither, so the sums cover five of the six
  // rows.
  dlg.ShowSlots({1, 2, 3, 4, 0, 129});
  ASSERT_EQ(dlg.lvSlotStatus->topLevelItemCount(), 6);
  const char* texts[] = {"Successful", "Successfully verified", "Verify failed", "Error", "Unused", "Successful"};
  const int overlays[] = {0, 0, 0, 1, -1, 0};
  for (int i = 0; i < 6; ++i) {
    auto* row = dlg.lvSlotStatus->topLevelItem(i);
    EXPECT_EQ(row->text(0), QStringLiteral("Slot %1").arg(i + 1));
    EXPECT_EQ(row->text(1), texts[i]);
    EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), overlays[i]);
  }
  EXPECT_EQ(dlg.lblCreateSuccess->text(), "3");
  EXPECT_EQ(dlg.lblCreateError->text(), "2");
  // An empty list must clear the earlier rows and set both counters back to zero.
  dlg.ShowSlots({});
  EXPECT_EQ(dlg.lvSlotStatus->topLevelItemCount(), 0);
  EXPECT_EQ(dlg.lblCreateSuccess->text(), "0");
  EXPECT_EQ(dlg.lblCreateError->text(), "0");
  EXPECT_EQ(TSlotStatusDlg::StatusText(7), "");
}

TEST(PropForm, GeneralPageCaptionAndHelp) {
  int help = 0;
  // The handler captures the local `help` by reference, so it has to be replaced before this test
  // returns; a later help click would otherwise write to a dead variable.
  HelpContextHandler() = [&](int context) { help = context; };
  TPropForm form(QIcon(), "Audio track", "Track 01");
  EXPECT_EQ(form.windowTitle(), "Properties of Track 01");
  EXPECT_EQ(form.edObjName->text(), "Track 01");
  EXPECT_EQ(form.lblType->text(), "Audio track");
  EXPECT_EQ(form.pcProperties->currentWidget(), form.tsGeneral);
  form.btnHelp->click();
  EXPECT_EQ(help, 10022);
  HelpContextHandler() = [](int) {};
}

}  // namespace
