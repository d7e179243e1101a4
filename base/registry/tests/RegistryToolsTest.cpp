#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "base/streams/Bigfiles.h"
#include "base/registry/MediaDB.h"
#include "base/registry/TempFiles.h"
#include "base/registry/tests/TempFilesTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;
using orv::test::MakeTempDir;
using orv::test::ReadFileBytes;
using orv::test::WriteFileBytes;

namespace {

bool Listed(HKEY root, const std::string& name) {
  TRegistry reg(root);
  return reg.OpenKeyReadOnly(orv::tempfiles::kListKey) && reg.ValueExists(orv::tempfiles::ValueName(name));
}

TEST(TempFiles, CreatedPrivatelyInOurFolderAndListedPerUser) {
  std::string a = CreateTempFile();
  std::string b = CreateTempFile("");
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(orv::paths::TempDir()));
  EXPECT_TRUE(orv::tempfiles::IsOwnTempFile(a)) << a;  // "DWR<1-4 hex digits>.tmp"
  struct stat st {};
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, a));
  EXPECT_FALSE(Listed(HKEY_LOCAL_MACHINE, a));
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly(orv::tempfiles::kListKey));
    // Listed with the process that made it: its pid and start time.
    const std::string tag = reg.ReadString(orv::tempfiles::ValueName(a));
    EXPECT_EQ(tag, orv::tempfiles::OwnerTag());
    EXPECT_EQ(tag.rfind(std::to_string(::getpid()) + " ", 0), 0u) << tag;
    EXPECT_TRUE(orv::tempfiles::OwnerRuns(tag));
  }
  DeleteTempFile(a);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, a));
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, b));
  EXPECT_THROW(CreateTempFile(MakeTempDir() + "/missing"), EFCreateError);
}

TEST(TempFiles, CleanupDeletesOurFilesAndSplitImagesKeepsGoneEntries) {
  std::string present = CreateTempFile();
  std::string gone = CreateTempFile();
  fs::remove(gone);
  // A split image written under a registered name goes with its parts.
  std::string image = CreateTempFile();
  {
    TFilelistStream out(image, 100, fmCreate);
    std::string data(250, 'x');
    out.WriteBuffer(data.data(), 250);
  }
  std::string stem = image.substr(0, image.size() - 4);
  ASSERT_TRUE(fs::exists(stem + ".I03"));
  ASSERT_NO_FATAL_FAILURE(orv::test::ListAsLeftByAnEndedRun({present, gone, image}));

  DeleteRegisteredTempFiles();
  EXPECT_FALSE(fs::exists(present));
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, present));
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, gone));
  EXPECT_FALSE(fs::exists(image));
  for (const char* p : {".I01", ".I02", ".I03"}) EXPECT_FALSE(fs::exists(stem + p)) << p;
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, image));
}

// Files of our naming are ours in any folder the user chose for temporary files; names of
// another form, links and other users' files are never deleted, only dropped from the list.
TEST(TempFiles, CleanupDeletesOurFilesInAnyFolderAndRefusesOthers) {
  const std::string chosen = MakeTempDir("chosen");
  const std::string ours = CreateTempFile(chosen);
  std::string tmp = orv::paths::TempDir();
  const std::string precious = chosen + "/precious.txt";
  WriteFileBytes(precious, "precious");
  struct Planted {
    std::string path;
    const char* why;
  };
  const std::vector<Planted> planted = {
      {tmp + "/../DWR2.tmp", "not a normal path"},
      {tmp + "/notours.txt", "another naming"},
      {chosen + "/DWR5.tmp", "a link named like ours"},
      {chosen + "/DWR6.tmp", "another user's file"},
      {"relative/DWR4.tmp", "not absolute"},
  };
  WriteFileBytes(tmp + "/../DWR2.tmp", "precious");
  WriteFileBytes(tmp + "/notours.txt", "precious");
  fs::create_symlink(precious, chosen + "/DWR5.tmp");
  WriteFileBytes(chosen + "/DWR6.tmp", "precious");
  ASSERT_EQ(chown((chosen + "/DWR6.tmp").c_str(), 65534, 65534), 0);
  // A descriptor of ours that lists a foreign file: only the descriptor goes.
  std::string desc = tmp + "/DWRBEEF.tmp";
  WriteFileBytes(desc, "[TrackImage]\n[FileList]\n0=" + precious + "\n");
  std::vector<std::string> listed = {ours, desc};
  for (const Planted& p : planted) listed.push_back(p.path);
  ASSERT_NO_FATAL_FAILURE(orv::test::ListAsLeftByAnEndedRun(listed));

  DeleteRegisteredTempFiles();
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, ours));
  for (const Planted& p : planted) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(p.path)) || p.path[0] != '/') << p.why;
    EXPECT_FALSE(Listed(HKEY_CURRENT_USER, p.path)) << p.why;
  }
  EXPECT_EQ(ReadFileBytes(precious), "precious");
  EXPECT_FALSE(fs::exists(desc));
  EXPECT_FALSE(orv::tempfiles::IsOwnTempFile(tmp + "/DWR1g.tmp"));
  EXPECT_TRUE(orv::tempfiles::IsOwnTempFile(tmp + "/DWRFFFF.tmp"));
}

// Paths that differ only in case are two files, and two entries of the list; a list written
// with plain path names is still read.
TEST(TempFiles, PathsDifferingInCaseStayApartAndPlainNamesAreRead) {
  const std::string lower = MakeTempDir("case") + "/temp";
  const std::string upper = lower.substr(0, lower.size() - 4) + "TEMP";
  fs::create_directories(lower);
  fs::create_directories(upper);
  const std::string a = CreateTempFile(lower);
  const std::string b = upper + "/" + fs::path(a).filename().string();
  WriteFileBytes(b, "");
  RegisterTempFile(b);
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, a));
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, b));
  DeleteTempFile(a);
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, a));
  EXPECT_TRUE(Listed(HKEY_CURRENT_USER, b));
  EXPECT_TRUE(fs::exists(b));
  ASSERT_NO_FATAL_FAILURE(orv::test::ListAsLeftByAnEndedRun({b}));

  const std::string legacy = upper + "/DWR7.tmp";
  WriteFileBytes(legacy, "");
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(orv::tempfiles::kListKey, true));
    reg.WriteString(legacy, "1");
  }
  DeleteRegisteredTempFiles();
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(legacy));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(orv::tempfiles::kListKey));
  EXPECT_FALSE(reg.ValueExists(legacy));
}

TMediaDiscInfo Disc(std::int32_t length, int m, int s, int f, std::int32_t id) {
  TMediaDiscInfo d;
  d.Length = length;
  d.LeadInStart = static_cast<std::uint32_t>(m << 16 | s << 8 | f);
  d.DiscId = id;
  return d;
}

int MediaKeys() {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  return reg.OpenKeyReadOnly("\\Software\\Orv\\VUVUdo\\Media") ? static_cast<int>(reg.GetKeyNames().size()) : 0;
}

TEST(MediaDataBase, NamesManufacturersAndFindsSavedMedia) {
  TMediaDataBase db;
  TMediaDiscInfo ritek = Disc(359849, 97, 26, 65, 0);
  EXPECT_EQ(db.GetManufacturerName(ritek), "Unknown manufacturer");
  EXPECT_FALSE(db.IsKnownMedia(ritek));
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Orv\\VUVUdo\\Media"));  // lookups write nothing
    ASSERT_TRUE(reg.OpenKey("\\Software\\Orv\\VUVUdo\\Media Manufacturer", true));
    reg.WriteString("97_26_6", "Ritek Co.");
  }
  EXPECT_EQ(db.GetManufacturerName(ritek), "Ritek Co.");
  EXPECT_EQ(db.GetManufacturerName(Disc(359849, 97, 26, 59, 0)), "Unknown manufacturer");

  TMediaInfo info;
  db.LoadMedia(ritek, info);
  EXPECT_EQ(info.Manufacturer, "");
  EXPECT_EQ(info.DeterminedLength, 0);

  db.SaveMedia(ritek, {"Ritek", "G04", 360000});
  EXPECT_TRUE(db.IsKnownMedia(ritek));
  // Saved again with another measurement: the same key is updated.
  db.SaveMedia(ritek, {"Ritek", "G04", 361000});
  EXPECT_EQ(MediaKeys(), 1);
  db.LoadMedia(Disc(1, 97, 26, 65, 0), info);  // found by its lead-in start
  EXPECT_EQ(info.Manufacturer, "Ritek");
  EXPECT_EQ(info.Model, "G04");
  EXPECT_EQ(info.DeterminedLength, 361000);
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orv\\VUVUdo\\Media\\Ritek_G04"));
    EXPECT_FALSE(reg.ValueExists("DiscId"));
    EXPECT_EQ(reg.ReadInteger("LeadInStart"), 97 << 16 | 26 << 8 | 65);
    EXPECT_EQ(reg.ReadInteger("Length"), 359849);
  }

  // Without an identification number and a 97-minute lead-in, equal capacity is the same medium.
  TMediaDiscInfo a = Disc(333000, 79, 59, 0, 0), b = Disc(333000, 80, 1, 0, 0);
  db.SaveMedia(a, {"A", "1", 333500});
  EXPECT_TRUE(db.IsKnownMedia(b));
  // An identification number tells media apart first.
  db.SaveMedia(Disc(400000, 0, 0, 0, 42), {"DVD", "X", 2295104});
  db.LoadMedia(Disc(1, 0, 0, 0, 42), info);
  EXPECT_EQ(info.Model, "X");
}

TEST(MediaDataBase, ManufacturerAndModelTextsCannotNameAnotherKey) {
  TMediaDataBase db;
  std::string longName(300, 'M');
  db.SaveMedia(Disc(1000, 0, 0, 0, 7), {"..\\..\\..\\Classes\\evil", "a\\b\x01", 5});
  db.SaveMedia(Disc(2000, 0, 0, 0, 8), {longName, "\xC3\xA9" + longName, 6});
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists("\\Software\\Classes"));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Orv\\VUVUdo\\Media\\evil_a"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orv\\VUVUdo\\Media"));
  EXPECT_EQ(reg.GetKeyNames().size(), 2u);
  TMediaInfo info;
  db.LoadMedia(Disc(0, 0, 0, 0, 7), info);
  EXPECT_EQ(info.Manufacturer, "..\\..\\..\\Classes\\evil");
  EXPECT_EQ(info.Model, "a\\b\x01");
  db.LoadMedia(Disc(0, 0, 0, 0, 8), info);
  EXPECT_EQ(info.Manufacturer, std::string(255, 'M'));
  EXPECT_EQ(info.Model, "\xC3\xA9" + std::string(254, 'M'));

  unsigned char record[26] = {};
  record[6] = 0x10;
  record[7] = 0x27;                                   // length 10000
  record[18] = 65, record[19] = 26, record[20] = 97;  // 97:26:65
  record[22] = 0xFF, record[23] = 0xFF, record[24] = 0xFF, record[25] = 0xFF;  // no id (-1)
  TMediaDiscInfo d = TMediaDiscInfo::FromDiskInfoRecord(record, sizeof record);
  EXPECT_EQ(d.Length, 10000);
  EXPECT_EQ(d.LeadInMinute(), 97);
  EXPECT_EQ(d.LeadInFrame(), 65);
  EXPECT_EQ(d.DiscId, -1);
}

// Media of one manufacturer and model that the lookup tells apart (no identification number, a
// lead-in minute other than 97, different capacities) keep their own keys and measurements,
// also when the texts differ only in case.
TEST(MediaDataBase, TwoMediaOfOneMakerAndModelStayApart) {
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    reg.DeleteKey("\\Software\\Orv\\VUVUdo\\Media");
  }
  TMediaDataBase db;
  struct Medium {
    TMediaDiscInfo disc;
    TMediaInfo info;
  };
  const Medium media[] = {
      {Disc(359849, 79, 59, 0, 0), {"Maker", "CD-R 80", 362000}},
      {Disc(335100, 79, 58, 0, 0), {"Maker", "CD-R 80", 336000}},
      {Disc(310000, 79, 57, 0, 0), {"MAKER", "cd-r 80", 311000}},
  };
  for (const Medium& m : media) db.SaveMedia(m.disc, m.info);
  EXPECT_EQ(MediaKeys(), 3);
  for (const Medium& m : media) {
    TMediaInfo found;
    db.LoadMedia(m.disc, found);
    EXPECT_EQ(found.DeterminedLength, m.info.DeterminedLength) << m.info.Manufacturer;
    EXPECT_EQ(found.Manufacturer, m.info.Manufacturer);
    EXPECT_EQ(found.Model, m.info.Model);
  }
  // Saving a known medium again still updates its own key.
  db.SaveMedia(media[1].disc, {"Maker", "CD-R 80", 336100});
  EXPECT_EQ(MediaKeys(), 3);
  TMediaInfo found;
  db.LoadMedia(media[1].disc, found);
  EXPECT_EQ(found.DeterminedLength, 336100);
  db.LoadMedia(media[0].disc, found);
  EXPECT_EQ(found.DeterminedLength, 362000);
  TRegistry reg(HKEY_LOCAL_MACHINE);
  reg.DeleteKey("\\Software\\Orv\\VUVUdo\\Media");  // the other tests start without media
}

}  // namespace

// Jobs of several programs run at once: the cleanup at the end of one leaves the files of every
// running process (this one's, another's) to their jobs and takes those of a run that ended; a
// start asks about the ended run's files alone.
TEST(TempFiles, CleanupLeavesTheFilesOfRunningProcesses) {
  const std::string mine = CreateTempFile();
  const std::string others = CreateTempFile();
  const std::string ended = CreateTempFile();
  // Another running process: this one's parent, named by its pid and start time.
  std::string stat = ReadFileBytes("/proc/" + std::to_string(::getppid()) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, start;
  for (int i = 3; i <= 22 && fields >> field; ++i) start = field;
  const std::string own = orv::tempfiles::OwnerTag();
  const std::string bootAndNamespace = own.substr(own.find(' ', own.find(' ') + 1));   // " <boot> <namespace>"
  const std::string boot = bootAndNamespace.substr(1, bootAndNamespace.rfind(' ') - 1);
  const std::string parent = std::to_string(::getppid()) + " " + start + bootAndNamespace;
  ASSERT_TRUE(orv::tempfiles::OwnerRuns(parent)) << parent;
  EXPECT_FALSE(orv::tempfiles::OwnerRuns(std::to_string(::getppid()) + " 1" + bootAndNamespace))
      << "a pid used again is another process";
  EXPECT_FALSE(orv::tempfiles::OwnerRuns(std::to_string(::getppid()) + " " + start + " another-boot" +
                                         bootAndNamespace.substr(bootAndNamespace.rfind(' '))))
      << "a process of an earlier boot has ended";
  EXPECT_TRUE(orv::tempfiles::OwnerRuns("999999999 1 " + boot + " pid:[1]"))
      << "a process of another pid namespace cannot be looked up: it counts as running";
  EXPECT_FALSE(orv::tempfiles::OwnerRuns("1"));
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(orv::tempfiles::kListKey, true));
    reg.WriteString(orv::tempfiles::ValueName(others), parent);
  }
  EXPECT_FALSE(LeftTempFilesExist());
  DeleteRegisteredTempFiles();
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::exists(ended));
  ASSERT_NO_FATAL_FAILURE(orv::test::ListAsLeftByAnEndedRun({ended}));
  EXPECT_TRUE(LeftTempFilesExist());
  DeleteRegisteredTempFiles();
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(Listed(HKEY_CURRENT_USER, ended));
  EXPECT_TRUE(fs::exists(mine) && Listed(HKEY_CURRENT_USER, mine));
  EXPECT_TRUE(fs::exists(others) && Listed(HKEY_CURRENT_USER, others));
  EXPECT_FALSE(LeftTempFilesExist());
  DeleteTempFile(mine);
  DeleteTempFile(others);
}
