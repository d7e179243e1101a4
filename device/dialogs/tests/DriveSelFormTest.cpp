// Writer-driver selection over the registry's driver entries, and the media description that
// stores a measured blank medium (checked in the registry database with sqlite3).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>

#include "DiscDrives.h"
#include "tests/support/FakeDrive.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Exception.h"
#include "platform/win/Paths.h"
#include "tests/support/TestSupport.h"

namespace {

namespace vd = orv::vdrive;

// A drive with a vendor and product field as the drive reports them (blank-padded).
ComPtr<IBlockDevice> Drive(const std::string& vendor, const std::string& product) {
  auto* d = new TFakeDrive("The Drive", false);
  // Both fields are filled with blanks first and then overwritten for at most their width. "ACME"
  // becomes ACME plus four blanks, longer text is cut at 8 or 16 characters, and no terminator is
  // written.
  std::memset(d->FInfo.Vendor, ' ', 8);
  std::memset(d->FInfo.Product, ' ', 16);
  std::memcpy(d->FInfo.Vendor, vendor.data(), std::min<std::size_t>(8, vendor.size()));
  std::memcpy(d->FInfo.Product, product.data(), std::min<std::size_t>(16, product.size()));
  return ComPtr<IBlockDevice>(static_cast<ICDRDevice*>(d));
}

// Writes one driver entry below kWriterKey, creating the key if needed. The extra pairs are stored
// as string values, so a "User" mark made here is the text "1". A failed ASSERT leaves only this
// helper; the calling test goes on.
void Entry(const std::string& key, const std::string& id, int driver,
           std::initializer_list<std::pair<const char*, const char*>> strings = {}) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(std::string(kWriterKey) + "\\" + key, true));
  reg.WriteString("ID", id);
  reg.WriteInteger("Driver", driver);
  for (const auto& [name, value] : strings) reg.WriteString(name, value);
}

// Reads column 0 in display order, so comparing the result checks the sorting as well as the
// content.
std::vector<QString> Texts(QTreeWidget* list) {
  std::vector<QString> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0));
  return out;
}

// Each test starts from the same four entries. In an ID the maker takes the first 8 characters,
// blank-padded, and the model follows, so "ACME    CDR 4X" splits into "ACME" and "CDR 4X".
struct DriveSel : ::testing::Test {
  void SetUp() override {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // Both keys go first, so entries saved by an earlier test cannot show up in the lists.
    reg.DeleteKey(kWriterKey);
    reg.DeleteKey(kManufacturerNamesKey);
    // The trailing blanks are deliberate: the list and the label are expected to show the model
    // without them.
    Entry("1", "ACME    CDR 4X              ", 3);
    Entry("2", "acme    DVD 8X", 4);            // the same maker, other case
    Entry("3", "ACME    HIDDEN", 5, {{"User", "1"}});
    // Manufacturer and Model take the place of the names cut from the ID, and their outer blanks
    // must not reach the lists.
    Entry("4", "ZETA    ZX", 6, {{"Manufacturer", " Zeta Corp "}, {"Model", " Special "}});
    ASSERT_TRUE(reg.OpenKey(kManufacturerNamesKey, true));
    reg.WriteString("ACME", "Acme Inc.");
  }
};

TEST_F(DriveSel, ListsManufacturersAndModels) {
  TDriveSelForm form;
  // No entry matches this drive, so the selection checked below is the fallback to the first maker
  // and its first model.
  form.FDevice = Drive("OTHER", "X");
  form.FormShow();
  EXPECT_EQ(form.windowTitle(), "Select Driver for The Drive");
  EXPECT_EQ(Texts(form.lvManufacturers), (std::vector<QString>{"Acme Inc.", "Zeta Corp"}));
  EXPECT_EQ(Texts(form.lvModels), (std::vector<QString>{"CDR 4X", "DVD 8X"}));   // no user entry
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(form.FSelectedEntry, nullptr);
  EXPECT_EQ(form.FSelectedEntry->KeyName, "1");
  EXPECT_EQ(form.lblSelected->text(), "ACME    CDR 4X 3");
  // No event loop runs here, so the model list and FSelectedEntry have to be updated before
  // setCurrentItem returns.
  form.lvManufacturers->setCurrentItem(form.lvManufacturers->topLevelItem(1));
  EXPECT_EQ(Texts(form.lvModels), (std::vector<QString>{"Special"}));
  EXPECT_EQ(form.FSelectedEntry->KeyName, "4");
  // Selecting nothing is refused.
  form.lvModels->setCurrentItem(nullptr);
  EXPECT_EQ(form.lvModels->currentItem(), form.lvModels->topLevelItem(0));
  form.lvManufacturers->setCurrentItem(nullptr);
  // The maker that was current comes back, not simply the first one: index 1 was selected above.
  EXPECT_EQ(form.lvManufacturers->currentItem(), form.lvManufacturers->topLevelItem(1));
}

TEST_F(DriveSel, SavesTheUserEntryUnderTheDrivesKey) {
  TDeviceInfo info{};
  Drive("ACME", "CDR 4X")->GetDeviceInfo(&info);
  // Blanks turn into underscores and the product's padding is dropped: ACME, four blanks and "CDR
  // 4X" give ACME____CDR_4X.
  EXPECT_EQ(TDriveSelForm::UserEntryKeyName(info), "ACME____CDR_4X");
  EXPECT_EQ(TDriveSelForm::DriveIdentification(info), "ACME    CDR 4X");
  TDriveSelForm form;
  form.FDevice = Drive("ACME", "CDR 4X");
  form.FormShow();
  form.lvModels->setCurrentItem(form.lvModels->topLevelItem(1));   // DVD 8X, driver 4
  form.SaveUserDriver();
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\ACME____CDR_4X"));
  EXPECT_EQ(reg.ReadString("ID"), "ACME    CDR 4X");
  // ID names the drive itself, while OrgID keeps the ID of the chosen entry, in its original case.
  EXPECT_EQ(reg.ReadString("OrgID"), "acme    DVD 8X");
  EXPECT_EQ(reg.ReadInteger("Driver"), 4);
  EXPECT_TRUE(reg.ReadBool("User"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\2"));   // the source stays
  EXPECT_FALSE(reg.ValueExists("User"));
  // A second choice replaces the user entry.
  form.lvModels->setCurrentItem(form.lvModels->topLevelItem(0));
  // The key exists by now, but the first save marked it with User, which is what permits replacing
  // it. Driver goes from 4 to 3.
  form.SaveUserDriver();
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\ACME____CDR_4X"));
  EXPECT_EQ(reg.ReadInteger("Driver"), 3);
}

// The target key is the drive's own key: a vendor or product text never names another key, an
// entry that is not a user entry is never deleted, and choosing the drive's own entry changes
// nothing.
TEST_F(DriveSel, TheTargetKeyIsSafe) {
  TDeviceInfo info{};
  // Joined unchanged into a registry path, these backslashes would act as key separators and lead
  // away from a single key below kWriterKey.
  Drive("A\\B", "..\\4")->GetDeviceInfo(&info);
  const std::string key = TDriveSelForm::UserEntryKeyName(info);
  EXPECT_EQ(key.find('\\'), std::string::npos) << key;
  {
    TDriveSelForm form;
    form.FDevice = Drive("A\\B", "..\\4");
    form.FormShow();
    form.SaveUserDriver();
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\" + key));
    // Only the key name is altered. The ID keeps the drive's text as reported, with "A\B" padded
    // by five blanks to 8 characters.
    EXPECT_EQ(reg.ReadString("ID"), "A\\B     ..\\4");
  }
  Entry("ZETA____ZX", "ZETA    ZX", 9);   // a machine entry under the drive's key
  TDriveSelForm form;
  form.FDevice = Drive("ZETA", "ZX");
  form.FormShow();
  // Picks an Acme entry, so that the choice differs from the drive's own entry; choosing that one
  // would end without an exception, as checked further down.
  form.lvManufacturers->setCurrentItem(form.lvManufacturers->topLevelItem(0));
  EXPECT_THROW(form.SaveUserDriver(), Exception);
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\ZETA____ZX"));
  // Driver 9 and the absent User value show that the refusal comes before anything is written or
  // deleted.
  EXPECT_EQ(reg.ReadInteger("Driver"), 9);
  EXPECT_FALSE(reg.ValueExists("User"));
  // The drive's entry chosen for itself: nothing is written.
  TDriverEntry own{"ZETA    ZX", 9, "zeta____zx"};
  // The key name is in lower case here, so recognising the drive's own entry must ignore case. An
  // exact comparison would treat it as a foreign choice and throw as above.
  form.FSelectedEntry = &own;
  EXPECT_NO_THROW(form.SaveUserDriver());
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kWriterKey) + "\\ZETA____ZX"));
  EXPECT_FALSE(reg.ValueExists("OrgID"));
}

TEST_F(DriveSel, MissingWriterKeyGivesEmptyListsAndStoresNothing) {
  TRegistry(HKEY_LOCAL_MACHINE).DeleteKey(kWriterKey);
  TDriveSelForm form;
  form.FDevice = Drive("ACME", "CDR 4X");
  form.FormShow();
  EXPECT_EQ(form.lvManufacturers->topLevelItemCount(), 0);
  EXPECT_EQ(form.FSelectedEntry, nullptr);
  // With no selected entry the save has to return before it opens its target, since creating that
  // key would bring kWriterKey back.
  form.SaveUserDriver();
  EXPECT_FALSE(TRegistry(HKEY_LOCAL_MACHINE).KeyExists(kWriterKey));
}

// ---------------------------------------------------------------------------------------------

std::string Sql(const std::string& query) {
  // A failing query is recorded with its error text, but the output is still returned, so the
  // caller's comparison runs too.
  const auto r = orv::test::RunCommand({orv::test::FindTool("sqlite3"), orv::paths::RegistryDir() + "/machine.db", query});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The measured medium is stored under its maker and model; a second medium of the same maker and
// model gets its own entry; the Disc page then shows the measured capacity with DirectWrite.
TEST(MediaDesc, StoresTheMeasuredMedium) {
  ORV_REQUIRE_TOOL("sqlite3");
  // Entries left from an earlier run would change the key list and the "(2)" numbering expected
  // below.
  TRegistry(HKEY_LOCAL_MACHINE).DeleteKey("\\Software\\Orv\\VUVUdo\\Media");
  auto set = vd::DriveSet::Open();
  auto drive = set->FindDrive("E");
  drive->RemoveMedium();
  drive->InsertBlank(vd::MediumKind::CdR);
  LoadHardwareLibrary(0, 1);
  // Unloads on every way out, including a failed ASSERT. Declared before the device and the form,
  // it is destroyed after both.
  struct Unbind { ~Unbind() { UnloadHardwareLibrary(); } } unbind;
  ComPtr<ICDRomDevice> device = discdrives::DeviceOf('E');
  TDiscInfo disc{};
  ASSERT_EQ(device->GetDiskInfo(&disc, 0), 0);
  // Differs from the reported size, so the default and determined lengths cannot be mixed up
  // unnoticed.
  const std::int32_t measured = disc.DiscSize.Get() + 1500;
  QString shownDefault, shownDetermined, shownModel;
  // Builds a callback that plays the user. It reads the labels and the proposed model before
  // overwriting the edits. Maker and model are captured by value because the callback outlives
  // this call.
  auto answer = [&](const char* maker, const char* model) {
    return [&, maker, model](TMediaDescDlg& dlg) {
      shownDefault = dlg.lblDefaultLength->text();
      shownDetermined = dlg.lblDeterminedLength->text();
      shownModel = dlg.edModel->text();
      dlg.edManufacturer->setText(QString::fromUtf8(maker));
      dlg.edModel->setText(QString::fromUtf8(model));
      return static_cast<int>(QDialog::Accepted);
    };
  };
  ASSERT_TRUE(DescribeMedium(disc, measured, nullptr, answer("Orv Media", "CD-R 80")));
  EXPECT_EQ(shownDefault, MediaLengthText(disc.DiscSize.Get()));
  EXPECT_EQ(shownDetermined, MediaLengthText(measured));
  // A minute of CD is 60 times 75 sectors, or 4500, so a size of 360000 proposes "CD-R 80".
  EXPECT_EQ(shownModel, QStringLiteral("CD-R %1").arg(qRound(disc.DiscSize.Get() / 4500.0)));
  // Another medium of that maker and model (another lead-in start and length).
  TDiscInfo other = disc;
  // The remainder keeps the frame within 0 to 69, and a step of 10 always changes it: 65 becomes
  // 5.
  other.LeadInFrame = static_cast<std::uint8_t>((disc.LeadInFrame + 10) % 70);
  other.DiscSize = disc.DiscSize.Get() - 4500;
  ASSERT_TRUE(DescribeMedium(other, measured + 75, nullptr, answer("Orv Media", "CD-R 80")));
  // Cancel stores nothing.
  TDiscInfo third = disc;
  // A step of 20 differs from both media above, so a wrongly stored entry would appear as a third
  // key.
  third.LeadInFrame = static_cast<std::uint8_t>((disc.LeadInFrame + 20) % 70);
  third.DiscSize = disc.DiscSize.Get() - 9000;
  EXPECT_FALSE(DescribeMedium(third, 1, nullptr, [](TMediaDescDlg&) { return static_cast<int>(QDialog::Rejected); }));

  // The self-join limits the result to direct children of a key named Media.
  const std::string keys = Sql("select k.name from keys k join keys p on k.parent = p.id where p.name = 'Media' order by k.name;");
  EXPECT_EQ(keys, "Orv Media_CD-R 80\nOrv Media_CD-R 80 (2)\n");
  const std::string lengths = Sql(
      "select k.name || '=' || hex(v.data) from vals v join keys k on v.key = k.id "
      "where v.name = 'DeterminedLength' order by k.name;");
  // Formats a number as the hex of its four bytes, lowest first, to match hex() of the stored
  // value: 360000 is 0x00057E40 and gives "407E0500".
  auto hexLe = [](std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return std::string(b);
  };
  EXPECT_EQ(lengths, "Orv Media_CD-R 80=" + hexLe(measured) + "\nOrv Media_CD-R 80 (2)=" + hexLe(measured + 75) + "\n");

  // The Disc page: with DirectWrite the measured capacity, the maker named by the lead-in.
  TSCSIDevicePropForm form(device.Get());
  form.cbDirectWrite->setEnabled(true);
  form.cbDirectWrite->setChecked(true);
  form.pcProperties->setCurrentWidget(form.tsCD);
  // Both conditions are needed: before the read starts, Reading() alone could already be false.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return !form.Reading() && form.DiscInfoRead(); }, std::chrono::seconds(60)));
  // The fixed English locale sets the digit grouping, as in "361,500 sectors". The value is the
  // first medium's length, not the one stored 75 higher under "(2)".
  EXPECT_EQ(form.SecCapacityLabel->text(), QStringLiteral("%1 sectors").arg(QLocale(QLocale::English).toString(measured)));
}

}  // namespace
