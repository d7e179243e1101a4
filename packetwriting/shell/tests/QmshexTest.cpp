// qmshex as the file managers run it, against the real orvqm daemon on a virtual drive: items
// only while the control centre runs and only for folders on orvqm mounts, the requests handed
// to the control centre's instance channel, and the Dolphin and Nautilus entries as installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <future>
#include <optional>

#include "FuseDaemon.h"
#include "TestSupport.h"
#include "driver/core/Driver.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/UdfMessage.h"
#include "packetwriting/shell/ShellMenu.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"

namespace orv::qm::test {
namespace {

using orv::driver::test::Daemon;
using orv::driver::test::FuseUsable;
using namespace std::chrono_literals;

std::string Qmshex() { return std::string(ORV_BINARY_DIR) + "/bin/qmshex"; }

// Drive K with a medium of `kind`, formatted first when `volumeClass` >= 0, served on a mount of
// the case's folder.
struct Served {
  std::string mnt;
  std::unique_ptr<Daemon> daemon;
  explicit Served(const char* kind, int volumeClass = -1) {
    {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      EXPECT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
      reg.WriteInteger("QMSettings", static_cast<int32_t>(orv::driver::kDefaultQMSettings & ~0x10u));
    }
    auto set = vdrive::DriveSet::Open();
    auto drive = set->FindDrive("K");
    if (!drive) drive = set->AddDrive("K", vdrive::DriveType::Recorder);
    drive->RemoveMedium();   // a case's earlier disc
    drive->InsertBlank(*vdrive::MediumKindFromName(kind));
    drive.reset();
    set.reset();
    if (volumeClass >= 0) {
      auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "format", "K", "--class",
                                      std::to_string(volumeClass), "--udf", "2.00", "--label", "SHEX"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    mnt = orv::test::MakeTempDir() + "/mnt";
    std::filesystem::create_directories(mnt);
    daemon = std::make_unique<Daemon>('K', mnt);
    EXPECT_TRUE(daemon->WaitFor("control socket")) << daemon->Log();
  }
  ~Served() {
    TFileSysDriver::Shutdown();
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", mnt});
    daemon->WaitExit();
  }
};

// Installs the build's qmshex and the virtual drives' library it links into a new prefix; the
// prefix.
std::string InstallPrefix() {
  const std::string prefix = orv::test::MakeTempDir() + "/prefix";
  for (const char* folder : {"/apps/qmshex", "/platform/vdrive"}) {
    auto r = orv::test::RunCommand({"cmake", "--install", std::string(ORV_BINARY_DIR) + folder, "--prefix", prefix}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  return prefix;
}

// Loads the installed Nautilus provider in Python with Nautilus's bindings and asks it for the
// items of a folder; its output ("QMSHEX=...", "items=N", whether it is a menu provider), or
// nothing when the bindings are not installed.
std::optional<std::string> ProviderItems(const std::string& prefix, const std::string& folder) {
  const std::string script =
      "import importlib.util, sys\n"
      "spec = importlib.util.spec_from_file_location('qmshex_nautilus', sys.argv[1])\n"
      "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
      "print('QMSHEX=' + m.QMSHEX)\n"
      "print('items=%d' % len(m.menu_lines(sys.argv[2])))\n"
      "print(issubclass(m.QuillmarkMenuProvider, m.Nautilus.MenuProvider))\n";
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  auto p = orv::test::RunCommand(
      {python, "-c", script, prefix + "/share/nautilus-python/extensions/qmshex-nautilus.py", folder});
  if (p.err.find("No module named 'gi'") != std::string::npos || p.err.find("Namespace Nautilus") != std::string::npos)
    return std::nullopt;
  EXPECT_EQ(p.exitCode, 0) << p.err;
  return p.out;
}

// Runs a command while this thread serves its events (the channel answers from them).
orv::test::CommandResult RunServing(const std::vector<std::string>& argv) {
  auto result = std::async(std::launch::async, [argv] { return orv::test::RunCommand(argv, 60); });
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 90s));
  return result.get();
}

TEST(QmshexFuseTest, ItemsOnlyWhileTheControlCentreRunsAndOnlyOnOrvqmMounts) {
  REQUIRE_FUSE();
  Served s("cd-rw");
  std::filesystem::create_directories(s.mnt + "/../elsewhere");

  auto r = orv::test::RunCommand({Qmshex(), "menu", s.mnt});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "") << "no control centre, no items";
  EXPECT_NE(r.err.find("control centre (qmctrl) is not running"), std::string::npos) << r.err;
  EXPECT_FALSE(TNamedMutex::Exists("QMCTRL")) << "the probe made no mutex";

  TNamedMutex qmctrl("QMCTRL");
  ASSERT_TRUE(qmctrl.Acquire());
  r = orv::test::RunCommand({Qmshex(), "menu", s.mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A blank CD-RW can be formatted, not finalized: the format item at offset 0 alone.
  EXPECT_EQ(r.out, "0\tformat\tQuillmark CDRW Format...\tPrepare the medium for Quillmark\n") << r.err;

  // Nautilus's provider, as installed, offers what qmshex lists.
  const std::string prefix = InstallPrefix();
  if (auto out = ProviderItems(prefix, s.mnt)) {
    EXPECT_NE(out->find("QMSHEX=" + prefix + "/bin/qmshex"), std::string::npos) << *out;
    EXPECT_NE(out->find("items=1"), std::string::npos) << *out;
    EXPECT_NE(out->find("True"), std::string::npos) << *out;
  }

  r = orv::test::RunCommand({Qmshex(), "menu", s.mnt + "/../elsewhere"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not on a disc"), std::string::npos) << r.err;
  r = orv::test::RunCommand({Qmshex(), "menu", "/no/such/folder"});
  EXPECT_EQ(r.out, "");
  r = orv::test::RunCommand({Qmshex(), "frobnicate", s.mnt});
  EXPECT_EQ(r.exitCode, 2);
}

// The format item's request reaches the running control centre's channel as a UDFMessage; a
// control centre that does not answer is said, and counts as nothing done.
TEST(QmshexFuseTest, FormatAndFinalizeAreHandedToTheControlCentre) {
  REQUIRE_FUSE();
  Served s("dvd-ram", 0);
  TNamedMutex qmctrl("QMCTRL");
  ASSERT_TRUE(qmctrl.Acquire());

  // A DVD-RAM volume without a bridge: both items, at offsets 0 and 2.
  auto r = orv::test::RunCommand({Qmshex(), "menu", s.mnt});
  EXPECT_EQ(r.out,
            "0\tformat\tQuillmark DVD-RAM Format...\tPrepare the medium for Quillmark\n"
            "2\tfinalize\tFinalize...\tFinalize the medium\n")
      << r.err;

  r = orv::test::RunCommand({Qmshex(), "format", s.mnt}, 30);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("did not answer"), std::string::npos) << r.err;

  TInstanceChannel channel("QMCTRL");
  ASSERT_TRUE(channel.Listen());
  std::vector<TUdfMessage> got;
  channel.SetHandler([&](const QByteArray& m) {
    auto message = DecodeUdfMessage(m.toStdString());
    if (message) got.push_back(*message);
    return message.has_value();
  });
  r = RunServing({Qmshex(), "format", s.mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunServing({Qmshex(), "finalize", s.mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Command, kUdfFormat);
  EXPECT_EQ(got[0].DriveIndex, 10u);
  EXPECT_EQ(got[1].Command, kUdfFinalizeAsk);
  EXPECT_EQ(got[1].DriveIndex, 10u);
}

// After a finalize through qmcmd the menu no longer offers "Finalize...": the daemon's answer
// to the menu's question is the medium as the finalize left it, not as it was mounted.
TEST(QmshexFuseTest, FinalizeIsNoLongerOfferedOnceTheMediumIsFinalized) {
  REQUIRE_FUSE();
  for (const auto& [kind, volumeClass] : {std::pair<const char*, int>{"dvd-ram", 0}, {"cd-r", 2}}) {
    SCOPED_TRACE(kind);
    Served s(kind, volumeClass);
    TNamedMutex qmctrl("QMCTRL");
    ASSERT_TRUE(qmctrl.Acquire());
    orv::test::WriteFileBytes(s.mnt + "/kept.txt", "kept");
    auto r = orv::test::RunCommand({Qmshex(), "menu", s.mnt});
    EXPECT_NE(r.out.find("\tfinalize\tFinalize...\t"), std::string::npos) << r.out << r.err;
    r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "finalize", "K"}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = orv::test::RunCommand({Qmshex(), "menu", s.mnt});
    EXPECT_EQ(r.out.find("finalize"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(orv::test::ReadFileBytes(s.mnt + "/kept.txt"), "kept");
  }
}

// What `cmake --install` puts in place: the Dolphin service menu and the Nautilus provider, both
// running the installed qmshex. The provider is loaded by Python with Nautilus's bindings.
TEST(QmshexInstallTest, TheFileManagerEntriesRunQmshex) {
  const std::string prefix = InstallPrefix();
  ASSERT_TRUE(std::filesystem::exists(prefix + "/bin/qmshex"));
  const std::string desktop = orv::test::ReadFileBytes(prefix + "/share/kio/servicemenus/qmshex.desktop");
  EXPECT_NE(desktop.find("X-KDE-ServiceTypes=KonqPopupMenu/Plugin"), std::string::npos);
  for (const char* verb : {"format", "finalize", "settings"})
    EXPECT_NE(desktop.find("Exec=" + prefix + "/bin/qmshex --boxes " + verb + " %f"), std::string::npos) << verb;
  const std::string provider = prefix + "/share/nautilus-python/extensions/qmshex-nautilus.py";
  ASSERT_TRUE(std::filesystem::exists(provider));
  if (orv::test::FindTool("desktop-file-validate").empty() == false) {
    // The validator knows no service menus (KDE's type "Service"): what it says of the keys it
    // finds under that type is no fault; anything else is.
    auto v = orv::test::RunCommand({orv::test::FindTool("desktop-file-validate"), prefix + "/share/kio/servicemenus/qmshex.desktop"});
    std::istringstream said(v.out + v.err);
    for (std::string line; std::getline(said, line);)
      if (line.find("the type is \"Service\"") == std::string::npos) ADD_FAILURE() << line;
  }
  auto out = ProviderItems(prefix, prefix);
  if (!out) GTEST_SKIP() << "Nautilus's Python bindings are not installed (python3-nautilus)";
  EXPECT_NE(out->find("items=0"), std::string::npos) << *out;
}

}  // namespace
}  // namespace orv::qm::test
