// The Send To entries of the file managers: one per writable drive with a medium and a mount,
// other programs' entries kept, the names as the file manager shows them, and a mount folder
// whose name holds quotes, "$(...)", backquotes, a percent sign and a line break copied to as it
// is, never run as a command.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "apps/qmctrl/MainForm.h"
#include "apps/qmctrl/SendTo.h"
#include "packetwriting/ui/tests/FakeQmDrive.h"

namespace qmctrl {
namespace {

namespace fs = std::filesystem;
using qm::test::TFakeDrive;

// Reads a desktop entry's Exec value back as its reader does: the string value's escapes, then
// the quoted arguments. Only what the entries use (one quoted argument, then field codes).
std::vector<std::string> ExecArguments(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) word += unescaped[++i];
      else if (c == '"') quoted = false;
      else word += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) args.push_back(word);
  for (std::string& a : args)
    for (size_t p = a.find("%%"); p != std::string::npos; p = a.find("%%", p + 1)) a.erase(p, 1);
  return args;
}

std::string ValueOf(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(SendToTest, EntriesForWritableDrivesOnlyOthersKeptOddMountsCopiedToSafely) {
  const std::string root = orv::test::MakeTempDir();
  const TSendToFolders folders{root + "/scripts", root + "/menus"};
  fs::create_directories(folders.NautilusScripts);
  fs::create_directories(folders.DolphinMenus);
  // What is there before: other programs' entries, and our own of an earlier start.
  const std::map<std::string, std::string> kept = {
      {folders.NautilusScripts + "/Open terminal here", "#!/bin/sh\nexec x-terminal-emulator\n"},
      {folders.NautilusScripts + "/Quillmark notes", "#!/bin/sh\n# Description: Quillmark Drive\n# Target: /home\n"},
      {folders.NautilusScripts + "/Floppy (A)", "#!/bin/sh\n# Description: Quillmark Drive\n# Target: A:\n"},
      {folders.DolphinMenus + "/other.desktop", "[Desktop Entry]\nComment=Another Drive\nX-Orv-Target=K:\n"}};
  const std::vector<std::string> ours = {
      folders.NautilusScripts + "/Quillmark OLD CDR Drive (Z)",
      folders.DolphinMenus + "/quillmark-sendto-Z.desktop"};
  for (const auto& [path, text] : kept) orv::test::WriteFileBytes(path, text);
  orv::test::WriteFileBytes(ours[0], "#!/bin/sh\n# Description: Quillmark Drive\n# Target: Z:\n");
  orv::test::WriteFileBytes(ours[1], "[Desktop Entry]\nComment=Quillmark Drive\nX-Orv-Target=Z:\n");

  // The drives: a CD-RW on an odd mount, a DVD-RAM, a read-only disc, an empty drive, a drive
  // that is not mounted.
  const std::string odd = root + "/it's \"odd\" $(touch PWNED) `touch PWNED2` 100% \\ x\nline";
  fs::create_directories(odd);
  struct Case {
    int index;
    int media;
    int volumeClass;
    bool medium;
    std::string mount;
    const char* name;   // nullptr: no entry
  };
  const Case cases[] = {
      {10, 2, 2, true, odd, "Quillmark ORV CDRW Drive (K)"},
      {11, 32, 0, true, root, "Quillmark ORV DVD-RAM Drive (L)"},
      {12, 1, 1, true, root, nullptr},     // read-only
      {13, 2, 2, false, root, nullptr},    // no medium
      {14, 2, 2, true, "", nullptr},       // not mounted
  };
  std::vector<std::unique_ptr<TFakeDrive>> drives;
  std::vector<qm::IQmDrive*> list;
  std::map<int, std::string> mounts;
  for (const Case& c : cases) {
    auto d = std::make_unique<TFakeDrive>();
    d->Index = c.index;
    d->Media = c.media;
    d->Class = c.volumeClass;
    d->Medium = c.medium;
    mounts[c.index] = c.mount;
    list.push_back(d.get());
    drives.push_back(std::move(d));
  }
  QStringList said;
  const auto made = BuildSendToEntries(folders, list, [&](int i) { return mounts[i]; },
                                       [&](const QString& t) { said << t; });

  ASSERT_EQ(made.size(), 2u);
  for (const Case& c : cases) {
    const std::string letter(1, static_cast<char>('A' + c.index));
    const std::string menu = folders.DolphinMenus + "/quillmark-sendto-" + letter + ".desktop";
    if (!c.name) {
      EXPECT_FALSE(fs::exists(menu)) << letter;
      continue;
    }
    const std::string script = folders.NautilusScripts + "/" + c.name;
    ASSERT_TRUE(fs::exists(script)) << c.name;
    EXPECT_TRUE((fs::status(script).permissions() & fs::perms::owner_exec) != fs::perms::none);
    const std::string desktop = orv::test::ReadFileBytes(menu);
    EXPECT_EQ(ValueOf(desktop, "Name"), c.name);
    EXPECT_EQ(ValueOf(desktop, "X-KDE-Submenu"), "Send To");
    EXPECT_EQ(ExecArguments(ValueOf(desktop, "Exec")), (std::vector<std::string>{script, "%F"})) << desktop;
  }
  EXPECT_TRUE(said.join(QLatin1Char('\n')).contains(QStringLiteral("drive O: is not mounted"))) << qPrintable(said.join(QLatin1Char('\n')));
  for (const auto& [path, text] : kept) EXPECT_EQ(orv::test::ReadFileBytes(path), text) << path;
  for (const std::string& path : ours) EXPECT_FALSE(fs::exists(path)) << path;

  // The script of the odd mount, as Nautilus runs it (the chosen files as arguments, in a folder
  // of its own): the files land in the folder, nothing of its name runs.
  const std::string work = orv::test::MakeTempDir();
  orv::test::WriteFileBytes(work + "/letter.txt", "dear disc\n");
  fs::create_directories(work + "/folder");
  orv::test::WriteFileBytes(work + "/folder/inner.txt", "inside\n");
  auto r = orv::test::RunCommand({orv::test::FindTool("sh"), "-c", "cd \"$1\" && \"$2\" letter.txt folder", "sh", work,
                                  folders.NautilusScripts + "/Quillmark ORV CDRW Drive (K)"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(odd + "/letter.txt"), "dear disc\n");
  EXPECT_EQ(orv::test::ReadFileBytes(odd + "/folder/inner.txt"), "inside\n");
  for (const std::string& dir : {work, root, odd})
    for (const char* bad : {"/PWNED", "/PWNED2"}) EXPECT_FALSE(fs::exists(dir + bad)) << dir + bad;

  // A copy that fails (the mount gone) says so and ends with an error.
  const std::string gone = root + "/gone";
  mounts[10] = gone;
  BuildSendToEntries(folders, list, [&](int i) { return mounts[i]; }, nullptr);
  // Only cp on the path: no box program of this machine is started.
  const std::string bin = orv::test::MakeTempDir();
  fs::create_symlink(orv::test::FindTool("cp"), bin + "/cp");
  r = orv::test::RunCommand({orv::test::FindTool("env"), "PATH=" + bin,
                             folders.NautilusScripts + "/Quillmark ORV CDRW Drive (K)", work + "/letter.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Copying to drive K: failed."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(gone));
  mounts[10] = odd;

  // Built again with the DVD-RAM taken out: only its entry goes.
  drives[1]->Medium = false;
  BuildSendToEntries(folders, list, [&](int i) { return mounts[i]; }, nullptr);
  EXPECT_TRUE(fs::exists(folders.NautilusScripts + "/Quillmark ORV CDRW Drive (K)"));
  EXPECT_FALSE(fs::exists(folders.NautilusScripts + "/Quillmark ORV DVD-RAM Drive (L)"));
  EXPECT_FALSE(fs::exists(folders.DolphinMenus + "/quillmark-sendto-L.desktop"));
  for (const auto& [path, text] : kept) EXPECT_EQ(orv::test::ReadFileBytes(path), text) << path;
}

// A device change adds or checks the drives of its mask from C: on, and builds the entries anew
// even when the drive is not served (the list unchanged).
TEST(SendToTest, DeviceChangeAddsOrChecksTheDrivesOfItsMaskThenRebuilds) {
  const std::string root = orv::test::MakeTempDir();
  TFakeDrive k;
  std::vector<qm::IQmDrive*> list;
  TMainForm form([&] { return list; }, [](int) -> qm::IQmDrive* { return nullptr; });
  form.ShortcutFolders = {root + "/scripts", root + "/menus"};
  form.MountOf = [&](int) { return root; };
  QStringList log;
  form.Log = [&](const QString& t) { log << t; };
  std::vector<int> added, checked;
  form.AddDrive = [&](int i) {
    added.push_back(i);
    if (i == 10) list = {&k};
    return i == 10;
  };
  form.CheckDrive = [&](int i) {
    checked.push_back(i);
    list.clear();
    return false;
  };
  // Bits 0 and 1 (A: and B:) are not looked at.
  form.DeviceChange(true, (1u << 0) | (1u << 1) | (1u << 10) | (1u << 20));
  EXPECT_EQ(added, (std::vector<int>{10, 20}));
  EXPECT_TRUE(fs::exists(root + "/scripts/Quillmark ORV CDRW Drive (K)"));
  form.DeviceChange(false, 1u << 10);
  EXPECT_EQ(checked, (std::vector<int>{10}));
  EXPECT_FALSE(fs::exists(root + "/scripts/Quillmark ORV CDRW Drive (K)"));
  EXPECT_EQ(log.back(), QStringLiteral("Send To entries: none"));
}

}  // namespace
}  // namespace qmctrl
