// Changes to the namespace of a mounted volume through the front: new files and folders, names
// checked before they reach the medium, rename, delete and delete-on-close, times, attributes,
// the label, byte-range locks and the write-protection setting. Volumes are made by mkudffs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "driver/core/Driver.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/registry/Registry.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;
using namespace orv::nt;

constexpr uint32_t kWritableSettings = kDefaultQMSettings & ~0x10u;

// The packet-writing settings value of the machine hive, read again at the next mount.
void PutSettings(const uint32_t* value) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true));
  if (value)
    reg.WriteInteger("QMSettings", static_cast<int32_t>(*value));
  else
    reg.DeleteValue("QMSettings");
  Driver::Global().settingsRead = false;
}

std::string MakeVolume(const std::string& dir, const std::string& type, const std::string& label = "NS") {
  const std::string img = dir + "/" + type + ".udf";
  const auto r = RunCommand({FindTool("mkudffs"), "--media-type=" + type, "--label=" + label, "--blocksize=2048", img,
                             "30000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return img;
}

class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("mkudffs");
    PutSettings(&kWritableSettings);
    FDir = orv::test::MakeTempDir();
    FDrive = DriveWithImage(MakeVolume(FDir, "dvdram"), "dvd-ram");
    FVolume = std::make_unique<Volume>(FDrive, 'E');
  }
  void TearDown() override {
    FVolume.reset();
    PutSettings(nullptr);
  }
  NTSTATUS Make(const std::string& path, Volume::Want want, uint32_t attributes = 0) {
    Volume::Handle* h = nullptr;
    const NTSTATUS s = FVolume->Create(path, want, FILE_CREATE, attributes, &h);
    if (h) FVolume->Close(h);
    return s;
  }
  Volume& V() { return *FVolume; }

  std::string FDir;
  std::shared_ptr<vdrive::Drive> FDrive;
  std::unique_ptr<Volume> FVolume;
};

TEST_F(NamespaceTest, NewNamesAreCheckedBeforeTheyBecomeOnDiscNames) {
  std::string cyrillic127, cyrillic128;
  for (int i = 0; i < 127; ++i) cyrillic127 += "\xD0\x96";   // U+0416: 16-bit compressed
  cyrillic128 = cyrillic127 + "\xD0\x96";
  struct Case {
    std::string name;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"back\\slash", STATUS_OBJECT_NAME_INVALID}, {"star*", STATUS_OBJECT_NAME_INVALID},
      {"what?", STATUS_OBJECT_NAME_INVALID},       {"less<", STATUS_OBJECT_NAME_INVALID},
      {"more>", STATUS_OBJECT_NAME_INVALID},       {"quote\"", STATUS_OBJECT_NAME_INVALID},
      {"tab\tname", STATUS_OBJECT_NAME_INVALID},   {std::string(255, 'a'), STATUS_NAME_TOO_LONG},
      {std::string(254, 'a'), STATUS_SUCCESS},     {cyrillic128, STATUS_NAME_TOO_LONG},
      {cyrillic127, STATUS_SUCCESS},               {"plus+comma,semi;[ok]", STATUS_SUCCESS},
      {"caf\xC3\xA9", STATUS_SUCCESS},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make("/" + c.name, Volume::Want::File), c.status);
    // The same characters in a folder's name (short enough to fit).
    EXPECT_EQ(Make("/d" + std::to_string(index++) + "-" + c.name.substr(0, 100), Volume::Want::Folder),
              c.status == STATUS_NAME_TOO_LONG ? STATUS_SUCCESS : c.status);
  }
  // A refused name leaves nothing behind; an accepted one is found, in any letter case.
  const auto tree = ListTree(V());
  for (const auto& line : tree) EXPECT_EQ(line.find('*'), std::string::npos);
  NodeInformation ni{};
  EXPECT_EQ(V().Stat("/CAF\xC3\x89", &ni), STATUS_SUCCESS);
  EXPECT_EQ(V().Stat("/star*", &ni), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(NamespaceTest, CreateMakesFilesAndFoldersAndRefusesWhatExists) {
  ASSERT_EQ(Make("/docs", Volume::Want::Folder), STATUS_SUCCESS);
  ASSERT_EQ(Make("/docs/a.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/docs/sub", Volume::Want::Folder), STATUS_SUCCESS);
  EXPECT_EQ(Make("/docs/A.TXT", Volume::Want::File), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Make("/DOCS", Volume::Want::Folder), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Make("/missing/x", Volume::Want::File), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/docs\td", "/docs/a.txt\t0", "/docs/sub\td"}));
  NodeInformation folder{};
  ASSERT_EQ(V().Stat("/docs", &folder), STATUS_SUCCESS);
  EXPECT_EQ(folder.linkCount, 3u);   // ".", its entry in the root, and "sub"'s ".."
  // A new file's times are now; the new folder lists its dot entries first.
  NodeInformation file{};
  ASSERT_EQ(V().Stat("/docs/a.txt", &file), STATUS_SUCCESS);
  EXPECT_GT(file.lastWriteTime, 0);
  EXPECT_LE(file.creationTime, file.lastWriteTime);   // the cleanup of the creating handle records its write
  Volume::Handle* h = nullptr;
  ASSERT_EQ(V().Open("/docs", Volume::Want::Folder, &h), STATUS_SUCCESS);
  std::vector<DirEntry> entries;
  ASSERT_EQ(V().ReadDirectory(h, 0, 4096, &entries), STATUS_SUCCESS);
  V().Close(h);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  // A create whose allocation cannot be had fails and leaves no node behind.
  EXPECT_EQ(V().Create("/docs/huge", Volume::Want::File, FILE_CREATE, 0, &h, 0x1 | 0x2, 0x7, false, false, 0xFFFFF000ull),
            STATUS_DISK_FULL);
  EXPECT_EQ(V().Stat("/docs/huge", &file), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/docs\td", "/docs/a.txt\t0", "/docs/sub\td"}));
  // Open-if finds the existing file; overwrite-if cuts it.
  ASSERT_EQ(V().Create("/docs/a.txt", Volume::Want::File, FILE_OPEN_IF, 0, &h), STATUS_SUCCESS);
  V().Close(h);
  ASSERT_EQ(V().Create("/docs/a.txt", Volume::Want::File, FILE_OVERWRITE_IF, 0, &h), STATUS_SUCCESS);
  V().Close(h);
}

TEST_F(NamespaceTest, RenameMovesRenamesAndRefusesWhatWouldBreakTheTree) {
  ASSERT_EQ(Make("/a", Volume::Want::Folder), STATUS_SUCCESS);
  ASSERT_EQ(Make("/a/b", Volume::Want::Folder), STATUS_SUCCESS);
  ASSERT_EQ(Make("/a/f.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/g.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/ro.txt", Volume::Want::File, FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
  NodeInformation before{}, after{};
  ASSERT_EQ(V().Stat("/a/f.txt", &before), STATUS_SUCCESS);
  // A change of case only keeps the node.
  EXPECT_EQ(V().Rename("/a/f.txt", "/a/F.TXT", true), STATUS_SUCCESS);
  ASSERT_EQ(V().Stat("/a/f.txt", &after), STATUS_SUCCESS);
  EXPECT_EQ(after.serial, before.serial);
  // A move into another folder, then a rename in place.
  EXPECT_EQ(V().Rename("/a/F.TXT", "/a/b/moved.txt", false), STATUS_SUCCESS);
  EXPECT_EQ(V().Rename("/a/b/moved.txt", "/a/b/renamed.txt", false), STATUS_SUCCESS);
  // A folder moved below itself, an existing target without replace, a read-only target.
  EXPECT_EQ(V().Rename("/a", "/a/b/a", false), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(V().Rename("/a", "/a/x", false), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(V().Rename("/g.txt", "/a/b/renamed.txt", false), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(V().Rename("/g.txt", "/ro.txt", true), STATUS_ACCESS_DENIED);
  EXPECT_EQ(V().Rename("/g.txt", "/a", true), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(V().Rename("/g.txt", "/bad*name", true), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(V().Rename("/", "/root2", true), STATUS_INVALID_PARAMETER);
  // Replacing a file that nobody holds.
  EXPECT_EQ(V().Rename("/g.txt", "/a/b/renamed.txt", true), STATUS_SUCCESS);
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/a\td", "/a/b\td", "/a/b/renamed.txt\t0", "/ro.txt\t0"}));
  // A target held open is not replaced.
  Volume::Handle* h = nullptr;
  ASSERT_EQ(Make("/h.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(V().Open("/a/b/renamed.txt", Volume::Want::File, &h), STATUS_SUCCESS);
  EXPECT_EQ(V().Rename("/h.txt", "/a/b/renamed.txt", true), STATUS_ACCESS_DENIED);
  V().Close(h);
  // The folder moved with its contents keeps them.
  EXPECT_EQ(V().Rename("/a/b", "/b2", false), STATUS_SUCCESS);
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/a\td", "/b2\td", "/b2/renamed.txt\t0", "/h.txt\t0", "/ro.txt\t0"}));
}

TEST_F(NamespaceTest, DeleteRefusesTheRootReadOnlyFilesAndFullFoldersAndWaitsForTheLastHandle) {
  ASSERT_EQ(Make("/full", Volume::Want::Folder), STATUS_SUCCESS);
  ASSERT_EQ(Make("/full/x", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/ro", Volume::Want::File, FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
  ASSERT_EQ(Make("/open.bin", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/full", Volume::Want::Folder), STATUS_DIRECTORY_NOT_EMPTY);
  EXPECT_EQ(V().Delete("/ro", Volume::Want::File), STATUS_CANNOT_DELETE);
  Volume::Handle* root = nullptr;
  ASSERT_EQ(V().Open("/", Volume::Want::Folder, &root, DELETE | 0x80), STATUS_SUCCESS);
  EXPECT_EQ(V().SetDeleteOnClose(root, true), STATUS_CANNOT_DELETE);
  V().Close(root);
  // Delete-on-close: the file stays while a handle holds it; the last close removes it.
  Volume::Handle* held = nullptr;
  ASSERT_EQ(V().Open("/open.bin", Volume::Want::File, &held), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/open.bin", Volume::Want::File), STATUS_SUCCESS);
  NodeInformation ni{};
  EXPECT_EQ(V().Query(held, &ni), STATUS_SUCCESS);
  EXPECT_EQ(V().Stat("/open.bin", &ni), STATUS_DELETE_PENDING);
  V().Close(held);
  EXPECT_EQ(V().Stat("/open.bin", &ni), STATUS_OBJECT_NAME_NOT_FOUND);
  // A handle opened delete-on-close removes its file at its own close.
  Volume::Handle* h = nullptr;
  ASSERT_EQ(V().Create("/temp", Volume::Want::File, FILE_CREATE, 0, &h, 0x1 | 0x2 | 0x80 | DELETE, 0x7, false, true),
            STATUS_SUCCESS);
  V().Close(h);
  EXPECT_EQ(V().Stat("/temp", &ni), STATUS_OBJECT_NAME_NOT_FOUND);
  // Delete-on-close asked together with the read-only attribute is refused.
  EXPECT_EQ(V().Create("/temp2", Volume::Want::File, FILE_CREATE, FILE_ATTRIBUTE_READONLY, &h, 0x1 | 0x2 | DELETE,
                       0x7, false, true),
            STATUS_CANNOT_DELETE);
  EXPECT_EQ(V().Stat("/temp2", &ni), STATUS_OBJECT_NAME_NOT_FOUND);
  // Emptied, the folder goes; the name is free for a new file.
  EXPECT_EQ(V().Delete("/full/x", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/full", Volume::Want::Folder), STATUS_SUCCESS);
  EXPECT_EQ(Make("/full", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/full\t0", "/ro\t0"}));
  VolumeReport r;
  ASSERT_EQ(V().Describe(&r), STATUS_SUCCESS);
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.folders, 1u);   // the root
}

TEST_F(NamespaceTest, TimesAttributesAndSizesAreSetOnTheNode) {
  ASSERT_EQ(Make("/f", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/d", Volume::Want::Folder), STATUS_SUCCESS);
  Volume::Handle* h = nullptr;
  ASSERT_EQ(V().Open("/f", Volume::Want::File, &h, 0x1 | 0x2 | 0x100), STATUS_SUCCESS);
  const int64_t when = 130000000000000000LL;   // 2012
  EXPECT_EQ(V().SetBasic(h, 0, -1, when, FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
  EXPECT_EQ(V().SetEndOfFile(h, 5000), STATUS_SUCCESS);
  NodeInformation ni{};
  ASSERT_EQ(V().Query(h, &ni), STATUS_SUCCESS);
  EXPECT_EQ(ni.lastWriteTime, when);
  EXPECT_EQ(ni.attributes, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ni.size, 5000u);
  EXPECT_EQ(V().SetEndOfFile(h, 1ull << 32), STATUS_DISK_FULL);
  EXPECT_EQ(V().SetBasic(h, 0, 0, 0, FILE_ATTRIBUTE_DIRECTORY), STATUS_INVALID_PARAMETER);
  V().Close(h);
  // The handle fixed the write time: its cleanup keeps it.
  ASSERT_EQ(V().Stat("/f", &ni), STATUS_SUCCESS);
  EXPECT_EQ(ni.lastWriteTime, when);
  // Read-only now: opening it for writing is refused; clearing the attribute (0x80 alone) allows it.
  EXPECT_EQ(V().Open("/f", Volume::Want::File, &h, 0x2), STATUS_ACCESS_DENIED);
  ASSERT_EQ(V().Open("/f", Volume::Want::File, &h, 0x100), STATUS_SUCCESS);
  EXPECT_EQ(V().SetBasic(h, 0, 0, 0, 0x80), STATUS_SUCCESS);
  V().Close(h);
  ASSERT_EQ(V().Open("/f", Volume::Want::File, &h, 0x2), STATUS_SUCCESS);
  V().Close(h);
  // A folder always keeps its directory bit; its dot entries follow its times.
  ASSERT_EQ(V().Open("/d", Volume::Want::Folder, &h, 0x100), STATUS_SUCCESS);
  EXPECT_EQ(V().SetBasic(h, 0, 0, when, FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
  ASSERT_EQ(V().Query(h, &ni), STATUS_SUCCESS);
  EXPECT_EQ(ni.attributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  std::vector<DirEntry> entries;
  ASSERT_EQ(V().ReadDirectory(h, 0, 4096, &entries), STATUS_SUCCESS);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].lastWriteTime, when);
  EXPECT_EQ(V().SetEndOfFile(h, 0), STATUS_INVALID_DEVICE_REQUEST);
  V().Close(h);
}

TEST_F(NamespaceTest, TheLabelIsCheckedAndSet) {
  EXPECT_EQ(V().SetLabel(std::string(33, 'L')), STATUS_INVALID_VOLUME_LABEL);
  EXPECT_EQ(V().SetLabel("bad*label"), STATUS_INVALID_VOLUME_LABEL);
  EXPECT_EQ(V().SetLabel("Holiday 2026"), STATUS_SUCCESS);
  FsStat fs;
  ASSERT_EQ(V().StatFs(&fs), STATUS_SUCCESS);
  EXPECT_EQ(fs.label, "Holiday 2026");
}

TEST_F(NamespaceTest, ByteRangeLocksOfTheDriversOwnCallers) {
  ASSERT_EQ(Make("/l", Volume::Want::File), STATUS_SUCCESS);
  Volume::Handle *a = nullptr, *b = nullptr, *d = nullptr;
  ASSERT_EQ(V().Open("/l", Volume::Want::File, &a, 0x1 | 0x2), STATUS_SUCCESS);
  ASSERT_EQ(V().Open("/l", Volume::Want::File, &b, 0x1 | 0x2), STATUS_SUCCESS);
  EXPECT_EQ(V().LockRange(a, 0, 100, true), STATUS_SUCCESS);
  EXPECT_EQ(V().LockRange(b, 50, 10, false), STATUS_LOCK_NOT_GRANTED);
  EXPECT_EQ(V().LockRange(b, 100, 10, true), STATUS_SUCCESS);
  EXPECT_EQ(V().UnlockRange(b, 0, 100), static_cast<NTSTATUS>(0xC000007E));   // not locked by b
  // A closed handle's locks go with its cleanup.
  V().Close(a);
  EXPECT_EQ(V().LockRange(b, 0, 50, true), STATUS_SUCCESS);
  V().Close(b);
  ASSERT_EQ(V().Open("/", Volume::Want::Folder, &d), STATUS_SUCCESS);
  EXPECT_EQ(V().LockRange(d, 0, 1, true), STATUS_INVALID_PARAMETER);
  V().Close(d);
}

// The volume lock of a handle: refused while files are open, it writes back what is pending;
// other opens are refused meanwhile; unlock and the locking handle's close end it.
TEST_F(NamespaceTest, AVolumeHandleLocksAndUnlocksTheVolume) {
  constexpr uint32_t kLock = 0x90018, kUnlock = 0x9001C, kPathValid = 0x9002C;
  ASSERT_EQ(Make("/f", Volume::Want::File), STATUS_SUCCESS);
  Volume::Handle *vol = nullptr, *file = nullptr, *other = nullptr;
  ASSERT_EQ(V().Open("", Volume::Want::Any, &vol), STATUS_SUCCESS);
  ASSERT_EQ(V().Open("/f", Volume::Want::File, &file), STATUS_SUCCESS);
  EXPECT_EQ(V().FsControl(vol, kLock), STATUS_ACCESS_DENIED);
  EXPECT_EQ(V().FsControl(file, kLock), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(V().FsControl(file, kPathValid), STATUS_SUCCESS);
  V().Close(file);
  EXPECT_EQ(V().FsControl(vol, kUnlock), STATUS_NOT_LOCKED);
  ASSERT_EQ(V().FsControl(vol, kLock), STATUS_SUCCESS);
  VolumeReport r;
  EXPECT_EQ(V().Open("/f", Volume::Want::File, &other), STATUS_ACCESS_DENIED);
  EXPECT_EQ(V().FsControl(vol, kLock), STATUS_ACCESS_DENIED);
  ASSERT_EQ(V().FsControl(vol, kUnlock), STATUS_SUCCESS);
  ASSERT_EQ(V().Open("/f", Volume::Want::File, &other), STATUS_SUCCESS);
  V().Close(other);
  // Locked again, the handle's close unlocks.
  ASSERT_EQ(V().FsControl(vol, kLock), STATUS_SUCCESS);
  V().Close(vol);
  ASSERT_EQ(V().Describe(&r), STATUS_SUCCESS);
  // The lock wrote the new file's entry back: the integrity is closed on the medium.
  EXPECT_TRUE(r.volumeFlags & 0x100);
}

// Device control on a volume handle: an eject writes back what is pending first; requests on a
// file handle are refused.
TEST_F(NamespaceTest, AnEjectRequestWritesBackWhatIsPending) {
  constexpr uint32_t kStorageEject = 0x2D4808;
  ASSERT_EQ(Make("/pending", Volume::Want::Folder), STATUS_SUCCESS);
  Volume::Handle *vol = nullptr, *file = nullptr;
  ASSERT_EQ(Make("/x", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(V().Open("/x", Volume::Want::File, &file), STATUS_SUCCESS);
  EXPECT_EQ(V().DeviceControl(file, kStorageEject, nullptr, 0), STATUS_INVALID_PARAMETER);
  V().Close(file);
  ASSERT_EQ(V().Open("", Volume::Want::Any, &vol), STATUS_SUCCESS);
  EXPECT_EQ(V().DeviceControl(vol, kStorageEject, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(FDrive->TrayOpen());
  V().Close(vol);
  // The disc, loaded again, holds what was pending: the integrity closed, both names there.
  FDrive->LoadTray();
  VolumeReport r;
  ASSERT_EQ(V().Describe(&r), STATUS_SUCCESS);
  EXPECT_FALSE(r.volumeFlags & 0x1);    // nothing pending
  EXPECT_TRUE(r.volumeFlags & 0x100);   // the integrity closed on the medium
  EXPECT_EQ(V().Open("/x", Volume::Want::File, &file), STATUS_SUCCESS);
  if (file) V().Close(file);
  EXPECT_EQ(V().Open("/pending", Volume::Want::Folder, &vol), STATUS_SUCCESS);
  if (vol) V().Close(vol);
}

// What the name side changed is what the medium holds once the volume is written back: a
// second mount of the same medium reads it.
TEST_F(NamespaceTest, ChangesReachTheMediumAndAreReadBack) {
  ASSERT_EQ(Make("/keep", Volume::Want::Folder), STATUS_SUCCESS);
  ASSERT_EQ(Make("/keep/ro.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/keep/old.txt", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/gone.txt", Volume::Want::File), STATUS_SUCCESS);
  Volume::Handle* h = nullptr;
  const int64_t when = 129000000000000000LL;
  ASSERT_EQ(V().Open("/keep/ro.txt", Volume::Want::File, &h, 0x100), STATUS_SUCCESS);
  EXPECT_EQ(V().SetBasic(h, 0, 0, when, 0), STATUS_SUCCESS);
  V().Close(h);
  // A commit in between: the next change opens the volume's integrity again first.
  Volume::Handle* root = nullptr;
  ASSERT_EQ(V().Open("/", Volume::Want::Folder, &root), STATUS_SUCCESS);
  ASSERT_EQ(V().Flush(root), STATUS_SUCCESS);
  V().Close(root);
  ASSERT_EQ(V().Open("/keep/ro.txt", Volume::Want::File, &h, 0x100), STATUS_SUCCESS);
  EXPECT_EQ(V().SetBasic(h, 0, 0, 0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), STATUS_SUCCESS);
  V().Close(h);
  ASSERT_EQ(V().Open("/keep/ro.txt", Volume::Want::File, &h, 0x1), STATUS_SUCCESS);
  V().Close(h);
  EXPECT_EQ(V().Rename("/keep/old.txt", "/new.txt", false), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/gone.txt", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(V().SetLabel("Renamed"), STATUS_SUCCESS);
  ASSERT_EQ(V().Dismount(), STATUS_SUCCESS);
  FVolume = std::make_unique<Volume>(FDrive, 'E');
  EXPECT_EQ(ListTree(V()), (std::vector<std::string>{"/keep\td", "/keep/ro.txt\t0", "/new.txt\t0"}));
  NodeInformation ni{};
  ASSERT_EQ(V().Stat("/keep/ro.txt", &ni), STATUS_SUCCESS);
  EXPECT_EQ(ni.attributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ni.lastWriteTime / 10000000, when / 10000000);
  VolumeReport r;
  ASSERT_EQ(V().Describe(&r), STATUS_SUCCESS);
  EXPECT_EQ(r.label, "Renamed");
  // Other readers find the label in the volume descriptors.
  if (!FindTool("udfinfo").empty()) {
    FVolume.reset();
    SaveMedium(*FDrive, 30000, FDir + "/saved.udf");
    const auto u = RunCommand({FindTool("udfinfo"), FDir + "/saved.udf"});
    EXPECT_EQ(u.err, "");
    for (const char* key : {"label", "lvid", "vid"})
      EXPECT_NE(u.out.find(std::string("\n") + key + "=Renamed\n"), std::string::npos) << key << "\n" << u.out;
    EXPECT_NE(u.out.find("\nintegrity=closed\n"), std::string::npos) << u.out;
  }
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.folders, 2u);
}

// A folder large enough to be looked up through its index finds each name in any letter case
// and by its short name, and keeps finding the right node through renames, moves, replaces,
// deletes while open, and a remount that reads the folder back from the medium.
TEST_F(NamespaceTest, ALargeFolderFindsEveryNameThroughRenamesMovesDeletesAndARemount) {
  ASSERT_EQ(Make("/big", Volume::Want::Folder), STATUS_SUCCESS);
  const int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(Make("/big/File " + std::to_string(i) + ".dat", Volume::Want::File), STATUS_SUCCESS);
  ASSERT_EQ(Make("/outside.txt", Volume::Want::File), STATUS_SUCCESS);
  NodeInformation a{}, b{};
  auto serialOf = [&](const std::string& path) {
    NodeInformation ni{};
    return V().Stat(path, &ni) == STATUS_SUCCESS ? ni.serial : ~0ull;
  };
  const uint64_t none = ~0ull;
  ASSERT_EQ(V().Stat("/big/File 37.dat", &a), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/FILE 37.DAT"), a.serial);
  EXPECT_EQ(serialOf("/big/file 37.dat"), a.serial);
  EXPECT_EQ(serialOf("/big/" + ToUtf8(MakeShortName(u"File 37.dat"))), a.serial);
  EXPECT_EQ(serialOf("/big/File 37.da"), none);
  EXPECT_EQ(V().Stat("/big/nothing here", &b), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Make("/big/file 5.DAT", Volume::Want::File), STATUS_OBJECT_NAME_COLLISION);
  // Renamed in place, moved out, moved in, and a replace: each name leads to its node alone.
  const uint64_t ten = serialOf("/big/File 10.dat"), eleven = serialOf("/big/File 11.dat"),
                 thirteen = serialOf("/big/File 13.dat"), outside = serialOf("/outside.txt");
  EXPECT_EQ(V().Rename("/big/File 10.dat", "/big/Renamed.dat", false), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/File 10.dat"), none);
  EXPECT_EQ(serialOf("/big/RENAMED.DAT"), ten);
  EXPECT_EQ(V().Rename("/big/File 11.dat", "/moved.dat", false), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/file 11.dat"), none);
  EXPECT_EQ(serialOf("/moved.dat"), eleven);
  EXPECT_EQ(V().Rename("/outside.txt", "/big/Outside.txt", false), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/outside.TXT"), outside);
  EXPECT_EQ(V().Rename("/big/File 13.dat", "/big/File 14.dat", true), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/File 13.dat"), none);
  EXPECT_EQ(serialOf("/big/file 14.dat"), thirteen);
  // A change of letter case alone.
  EXPECT_EQ(V().Rename("/big/File 15.dat", "/big/FILE 15.DAT", false), STATUS_SUCCESS);
  EXPECT_NE(serialOf("/big/file 15.dat"), none);
  // Deleted while a handle holds it: its name is taken until the close, then free again.
  Volume::Handle* held = nullptr;
  ASSERT_EQ(V().Open("/big/File 12.dat", Volume::Want::File, &held), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/big/File 12.dat", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(V().Stat("/big/File 12.dat", &b), STATUS_DELETE_PENDING);
  V().Close(held);
  EXPECT_EQ(V().Stat("/big/File 12.dat", &b), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Make("/big/file 12.DAT", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(V().Delete("/big/File 20.dat", Volume::Want::File), STATUS_SUCCESS);
  EXPECT_EQ(serialOf("/big/File 20.dat"), none);
  // Read back from the medium: every name that should be there is, once, and no other.
  ASSERT_EQ(V().Dismount(), STATUS_SUCCESS);
  FVolume = std::make_unique<Volume>(FDrive, 'E');
  std::set<std::string> expected{"/big\td", "/moved.dat\t0"};
  for (int i = 0; i < kFiles; ++i)
    if (i != 10 && i != 11 && i != 13 && i != 20)
      expected.insert("/big/" + std::string(i == 12 ? "file 12.DAT" : i == 15 ? "FILE 15.DAT" : "File " + std::to_string(i) + ".dat") + "\t0");
  expected.insert("/big/Renamed.dat\t0");
  expected.insert("/big/Outside.txt\t0");
  const auto tree = ListTree(V());
  EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), expected);
  EXPECT_EQ(tree.size(), expected.size());
  for (int i : {0, 37, 199}) EXPECT_NE(serialOf("/big/FILE " + std::to_string(i) + ".DAT"), none) << i;
  EXPECT_EQ(serialOf("/big/renamed.dat"), serialOf("/big/Renamed.dat"));
  EXPECT_EQ(serialOf("/big/" + ToUtf8(MakeShortName(u"File 37.dat"))), serialOf("/big/File 37.dat"));
  EXPECT_EQ(serialOf("/big/File 20.dat"), none);
}

// Without the settings value every volume is write protected (the driver's rule); the install
// writes the value without that bit.
TEST(NamespaceSettingsTest, AbsentSettingsMarkEveryVolumeWriteProtected) {
  ORV_REQUIRE_TOOL("mkudffs");
  PutSettings(nullptr);
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(MakeVolume(dir, "dvdram"), "dvd-ram");
  Volume v(d, 'E');
  Volume::Handle* h = nullptr;
  EXPECT_EQ(v.Create("/new", Volume::Want::File, FILE_CREATE, 0, &h), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(v.Create("/dir", Volume::Want::Folder, FILE_CREATE, 0, &h), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(v.SetLabel("X"), STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(ListTree(v), std::vector<std::string>{});
}

// A blank medium waits for a format that only a listening control centre can start: with none
// registered a create fails at once.
TEST(NamespaceSettingsTest, ACreateOnABlankMediumFailsAtOnce) {
  PutSettings(&kWritableSettings);
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive("E");
  if (!d) d = set->AddDrive("E", vdrive::DriveType::Recorder);
  d->InsertBlank(*vdrive::MediumKindFromName("cd-rw"));
  {
    Volume v(d, 'E');
    Volume::Handle* h = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const NTSTATUS s = v.Create("/new.txt", Volume::Want::File, FILE_CREATE, 0, &h);
    EXPECT_EQ(s, STATUS_MEDIA_WRITE_PROTECTED) << StatusText(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (h) v.Close(h);
  }
  PutSettings(nullptr);
}

// The install's step writes the value without the write-protection bit once; a value already
// there is left alone. Volumes mounted after it take changes.
TEST(NamespaceSettingsTest, TheInstallWritesSettingsThatLeaveVolumesWritable) {
  ORV_REQUIRE_TOOL("mkudffs");
  PutSettings(nullptr);
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  auto r = RunCommand({qmcmd, "install"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("QMSettings written: 0x001F0307"), std::string::npos) << r.out;
  r = RunCommand({qmcmd, "install"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("left as it is"), std::string::npos) << r.out;
  Driver::Global().settingsRead = false;
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(MakeVolume(dir, "cdrw"), "cd-rw");
  {
    Volume v(d, 'E');
    Volume::Handle* h = nullptr;
    EXPECT_EQ(v.Create("/new", Volume::Want::Folder, FILE_CREATE, 0, &h), STATUS_SUCCESS);
    if (h) v.Close(h);
  }
  PutSettings(nullptr);
}

}  // namespace
}  // namespace orv::driver::test
