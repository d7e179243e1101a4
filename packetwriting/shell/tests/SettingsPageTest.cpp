// The drive's Settings page against the real daemon: what it shows of the drive and its
// medium, and Apply storing the switches in the daemon and in the registry, read back by
// another process (sqlite3 on the registry's file, qmcmd through the daemon).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <filesystem>

#include "FuseDaemon.h"
#include "TestSupport.h"
#include "driver/core/Driver.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/shell/PropPageDlg.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"

namespace orv::qm::test {
namespace {

using orv::dialogs::TDialogService;
using orv::driver::test::Daemon;
using orv::driver::test::FuseUsable;

struct Served {
  std::string mnt;
  std::unique_ptr<Daemon> daemon;
  explicit Served(const char* kind) {
    {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      EXPECT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
      reg.WriteInteger("QMSettings", static_cast<int32_t>(orv::driver::kDefaultQMSettings & ~0x10u));
    }
    auto set = vdrive::DriveSet::Open();
    auto drive = set->FindDrive("K");
    if (!drive) drive = set->AddDrive("K", vdrive::DriveType::Recorder);
    drive->InsertBlank(*vdrive::MediumKindFromName(kind));
    drive.reset();
    mnt = orv::test::MakeTempDir() + "/mnt";
    std::filesystem::create_directories(mnt);
    daemon = std::make_unique<Daemon>('K', mnt);
    EXPECT_TRUE(daemon->WaitFor("control socket")) << daemon->Log();
    TDialogService::Instance().SetScripted(true);
  }
  ~Served() {
    TDialogService::Instance().SetScripted(false);
    TFileSysDriver::Shutdown();
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    daemon->WaitExit();
  }
};

// The drive settings values of the machine hive as sqlite3 reads them: "path|name|hex" lines.
std::string DriveValuesBySqlite() {
  const std::string db = orv::paths::RegistryDir() + "/machine.db";
  const std::string sql =
      "WITH RECURSIVE p(id, path) AS (SELECT id, name FROM keys WHERE parent NOT IN (SELECT id FROM keys) "
      "UNION ALL SELECT k.id, p.path || '\\' || k.name FROM keys k JOIN p ON k.parent = p.id) "
      "SELECT p.path, v.name, hex(v.data) FROM vals v JOIN p ON v.key = p.id "
      "WHERE v.name IN ('AutoFormat', 'FSActive', 'WriteVerify') ORDER BY v.name;";
  auto r = orv::test::RunCommand({orv::test::FindTool("sqlite3"), db, sql});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(SettingsPageFuseTest, ApplyStoresTheSwitchesInTheDaemonAndTheRegistry) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("sqlite3");
  Served s("cd-rw");
  TPropPageDlg page;
  page.LoadDrive('K' - 'A');
  ASSERT_NE(page.Drive(), nullptr);
  EXPECT_EQ(page.windowTitle(), "Drive K");
  EXPECT_TRUE(page.lblWriterMedium->text().startsWith("CDRW")) << page.lblWriterMedium->text().toStdString();
  EXPECT_EQ(page.lblDrivertype->text(), "Quillmark CDRW driver");
  EXPECT_TRUE(page.cbActiveFileSysWrite->isChecked());

  // Nothing changed: Apply writes nothing.
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(DriveValuesBySqlite(), "");

  // The file system off and on again: a change, but no re-insertion to ask for.
  page.cbActiveFileSysWrite->click();
  page.cbActiveFileSysWrite->click();
  EXPECT_TRUE(page.Changed());
  EXPECT_FALSE(page.ReinsertPending());
  const bool autoformat = page.cbAutoFormat->isChecked();
  page.cbAutoFormat->click();
  page.cbShowEjectForm->click();
  ASSERT_TRUE(page.Apply());
  EXPECT_FALSE(page.Changed());
  for (const auto& request : TDialogService::Instance().Requests())
    ADD_FAILURE() << "a box was shown: " << request.Text.toStdString();

  const std::string values = DriveValuesBySqlite();
  EXPECT_NE(values.find("\\Drives\\"), std::string::npos) << values;
  EXPECT_NE(values.find("_K|AutoFormat|" + std::string(autoformat ? "00000000" : "01000000")), std::string::npos) << values;
  EXPECT_NE(values.find("_K|FSActive|01000000"), std::string::npos) << values;
  // The daemon took the autoformat switch too (what the control centre answers a blank medium by).
  auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "settings", "K"});
  EXPECT_NE(r.out.find(std::string("autoformat ") + (autoformat ? "off" : "on")), std::string::npos) << r.out << r.err;
  {
    TRegistry user(HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKeyReadOnly("\\Software\\orv\\quillmark"));
    EXPECT_FALSE(user.ReadBool("ShowEjectForm"));
  }
}

TEST(SettingsPageFuseTest, ADriveTheDaemonDoesNotServeShowsNoMedium) {
  REQUIRE_FUSE();
  Served s("cd-rw");
  TPropPageDlg page;
  page.LoadDrive('M' - 'A');
  EXPECT_EQ(page.Drive(), nullptr);
  EXPECT_EQ(page.lblWriterMedium->text(), "(no Medium)");
  EXPECT_EQ(page.lblWriterFilesystem->text(), "unknown");
  EXPECT_TRUE(page.Apply()) << "nothing to store";
}

// F1 on the page, wherever the focus is, opens the page's section of the suite's help pages (as
// discwright's pages are opened: the file handed to the user's browser, here a browser of the
// test's own that loads it).
TEST(SettingsPageTest, F1OpensThePagesSectionOfTheSuitesHelp) {
  QTextBrowser browser;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "setSource");
  TPropPageDlg page;
  for (QWidget* w : std::initializer_list<QWidget*>{page.btnWriterAbout, page.cbAutoFormat}) {
    browser.setSource(QUrl());
    QTest::keyClick(w, Qt::Key_F1);
    const QUrl url = browser.source();
    EXPECT_EQ(url.fileName(), "index.html") << url.toString().toStdString();
    EXPECT_EQ(url.fragment(), "c60000") << url.toString().toStdString();
    const std::string text = orv::test::ReadFileBytes(url.toLocalFile().toStdString());
    EXPECT_NE(text.find("<h2 id=\"c60000\">Packet-writing settings of a drive</h2>"), std::string::npos);
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace
}  // namespace orv::qm::test
