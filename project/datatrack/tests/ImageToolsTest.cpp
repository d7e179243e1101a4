// Images of data tracks read back by outside tools: isoinfo (ISO 9660 and Joliet), xorriso,
// udfinfo and 7z; the AutoPlay file, the El Torito boot image and a VIDEO_TS folder in DVD order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/DataTrackSources.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;

namespace {

const std::string kLongName =
    "A file name far longer than the sixty-four characters Joliet allows for one name.data";

// The tree every image test starts from; relative path -> contents.
std::map<std::string, std::string> MakeTree(const std::string& src) {
  std::map<std::string, std::string> files;
  auto add = [&](const std::string& rel, std::size_t size, unsigned seed) {
    fs::create_directories(fs::path(src + "/" + rel).parent_path());
    dttest::WritePattern(src + "/" + rel, size, seed);
    files[rel] = ReadFileBytes(src + "/" + rel);
  };
  add("readme.txt", 1234, 1);
  add("Docs/Manual.pdf", 70001, 2);
  add("Docs/Deep/Deeper/leaf.bin", 4096, 3);
  add("Docs/Deep/empty.dat", 0, 4);
  add("Music/track01.mp3", 300000, 5);
  add("Music/" + kLongName, 2049, 6);
  return files;
}

std::string Save(dttest::TDtProject& p, const std::string& name) {
  const std::string out = p.dir + "/" + name;
  TLayoutContext options;
  options.Unattended = true;
  EXPECT_TRUE(SaveImage(*p.track, out, nullptr, options));
  return out;
}

std::string CompareTrees(const std::map<std::string, std::string>& files, const std::string& root,
                         const std::function<std::string(const std::string&)>& nameOnDisc) {
  std::string problems;
  for (const auto& [rel, bytes] : files) {
    const std::string path = root + "/" + nameOnDisc(rel);
    if (!fs::exists(path)) {
      problems += "missing " + path + "\n";
      continue;
    }
    if (ReadFileBytes(path) != bytes) problems += "differs " + path + "\n";
  }
  return problems;
}

// "/" and the path (built without the string operator+ that GCC 12 misjudges in optimised
// builds).
std::string InRoot(const std::string& path) {
  std::string out(1, '/');
  out += path;
  return out;
}

std::string JolietName(const std::string& rel) {
  const std::size_t slash = rel.find_last_of('/');
  const std::string name = rel.substr(slash + 1);
  const std::u16string cut = CutJolietName(QString::fromStdString(name).toStdU16String());
  return rel.substr(0, slash + 1) + QString::fromStdU16String(cut).toStdString();
}

// Extents of the entries of one directory as `isoinfo -l` lists them (name -> first sector).
std::map<std::string, std::uint32_t> Extents(const std::string& image, const std::string& dir) {
  const auto r = RunCommand({"isoinfo", "-i", image, "-l"});
  std::map<std::string, std::uint32_t> out;
  std::istringstream in(r.out);
  std::string line;
  bool inDir = false;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      inDir = line == "Directory listing of " + dir;
      continue;
    }
    // "----------   0    0    0            4096 Dec 12 2026 [    273 00]  VIDEO_TS.IFO;1"
    const std::size_t open = line.find('['), close = line.find(']');
    if (!inDir || open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream name(line.substr(close + 1));
    std::string n;
    name >> n;
    if (const std::size_t semi = n.find(';'); semi != std::string::npos) n.resize(semi);
    if (n.empty() || n == "." || n == "..") continue;
    out[n] = static_cast<std::uint32_t>(std::stoul(line.substr(open + 1)));
  }
  return out;
}

// A blank CD-R in each of the recorders (made when missing), whatever an earlier test of this
// process left in them; "" when that worked, else the tool's message.
std::string BlankDiscsIn(const std::string& vdrive, const std::vector<std::string>& letters) {
  const std::string list = RunCommand({vdrive, "list"}).out;
  for (const std::string& letter : letters) {
    if (list.find(letter + ":") == std::string::npos && list.find(letter + " ") == std::string::npos)
      RunCommand({vdrive, "add", letter, "recorder"});
    RunCommand({vdrive, "eject", letter});
    const auto r = RunCommand({vdrive, "insert", letter, "cd-r"});
    if (r.exitCode != 0) return r.err;
  }
  return {};
}

}  // namespace

TEST(DataTrackImageTools, IsoAndJolietReadByIsoinfoAndXorriso) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const auto files = MakeTree(src);
  p.AddContents(src);
  p.SetFileSystems(0x0012);  // ISO 9660 level 2, Joliet
  p.SetLabel("NESTED");
  const std::string image = Save(p, "nested.iso");

  // Joliet through isoinfo, file by file.
  for (const auto& [rel, bytes] : files) {
    const auto r = RunCommand({"isoinfo", "-i", image, "-J", "-x", InRoot(JolietName(rel))});
    EXPECT_EQ(r.exitCode, 0) << rel;
    EXPECT_TRUE(r.out == bytes) << rel << " (" << r.out.size() << " bytes)";
  }
  const auto d = RunCommand({"isoinfo", "-i", image, "-d"});
  EXPECT_NE(d.out.find("Volume id: NESTED"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Joliet"), std::string::npos) << d.out;

  // xorriso extracts the whole tree (it reads the Joliet names).
  const std::string out = p.dir + "/x";
  const auto x = RunCommand({"xorriso", "-abort_on", "FAILURE", "-osirrox", "on", "-indev", image, "-extract", "/", out});
  ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(CompareTrees(files, out, JolietName), "");
}

TEST(DataTrackImageTools, UdfReadByUdfinfoAnd7z) {
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("7z");
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const auto files = MakeTree(src);
  p.AddContents(src);
  p.SetFileSystems(0x0411);  // ISO 9660 level 1, Joliet, UDF 2.01
  p.SetLabel("UDFDISC");
  const std::string image = Save(p, "udf.iso");
  const auto u = RunCommand({"udfinfo", image});
  EXPECT_EQ(u.exitCode, 0) << u.out;
  EXPECT_NE(u.out.find("udfrev=2.01"), std::string::npos) << u.out;
  const std::string out = p.dir + "/x";
  const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + out, image});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  // UDF keeps the full names.
  EXPECT_EQ(CompareTrees(files, out, [](const std::string& r) { return r; }), "");
}

// Names over UDF's limit (127 characters when one needs more than 8 bits, 254 else): each is cut
// in the Joliet form, keeping its extension and a checksum of the whole name, so that two names
// that differ only past the limit stay apart on the disc; each cut is told. 7z reads the UDF.
TEST(DataTrackImageTools, UdfNamesOverTheLimitAreCutApartAndTold) {
  ORV_REQUIRE_TOOL("7z");
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const std::string dash = "\xE2\x80\x94";   // an em dash: UTF-16 names, at most 127 units
  const std::string wide = "Talk " + dash + " " + std::string(140, 'a');
  const std::string narrow = std::string(255 - 6, 'b');
  fs::create_directories(src + "/" + wide + " folder");
  const std::map<std::string, std::string> sources = {
      {wide + " 1.txt", "one\n"}, {wide + " 2.txt", "two\n"}, {narrow + "-1.txt", "three\n"},
      {narrow + "-2.txt", "four\n"}, {wide + " folder/in.txt", "five\n"}};
  for (const auto& [rel, bytes] : sources) orv::test::WriteFileBytes(src + "/" + rel, bytes);
  p.AddContents(src);
  p.SetFileSystems(0x0411);  // ISO 9660 level 1, Joliet, UDF 2.01
  p.Save();
  const std::string image = p.dir + "/cut.iso";
  std::ostringstream out, err;
  ASSERT_EQ(RunSaveImageCommand({p.ProjectFile(), image}, out, err), 0) << err.str();
  for (const std::string& name : {wide + " 1.txt", wide + " 2.txt", narrow + "-1.txt", narrow + "-2.txt", wide + " folder"})
    EXPECT_NE(err.str().find("The name \"" + name + "\" is longer than UDF allows; it is written as \""), std::string::npos)
        << name << "\n" << err.str();
  const std::string x = p.dir + "/x";
  const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + x, image});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  // Every source's content under a name of its own that keeps the extension.
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(x))
    if (e.is_regular_file()) found[e.path().filename().string()] = ReadFileBytes(e.path().string());
  ASSERT_EQ(found.size(), sources.size());
  std::set<std::string> contents;
  for (const auto& [name, bytes] : found) {
    EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
    EXPECT_LE(QString::fromStdString(name).size(), 254) << name;
    contents.insert(bytes);
  }
  EXPECT_EQ(contents.size(), sources.size()) << "two files under one name";
}

// Files beyond the path limits of ISO 9660 (8 directory levels, 255 characters) or Joliet (240
// characters) are written as they are, in every tree, and told once for the job with the first
// of them; a tree within the limits is told nothing.
struct PathLimitCase {
  const char* name;
  std::uint32_t fileSystems;
  std::vector<std::string> folders;   // nested, the first in the root
  std::vector<std::string> files;     // in the deepest folder
  std::string told;                   // the whole notice; empty: none
};
void PrintTo(const PathLimitCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> FolderChain(int levels) {
  std::vector<std::string> out;
  for (int i = 0; i < levels; ++i) {
    const std::string number = std::to_string(i);
    out.push_back("folder" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number);
  }
  return out;
}

std::string TrackPath(const std::vector<std::string>& folders, const std::string& file) {
  std::string out;
  for (const std::string& f : folders) out += f + "\\";
  return out + file;
}

const char* const kStrictReaders = "written, but readers that keep strictly to these limits may not read";

class DataTrackPathLimits : public ::testing::TestWithParam<PathLimitCase> {};

TEST_P(DataTrackPathLimits, WrittenAsTheyAreAndToldOnce) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("7z");
  const PathLimitCase& c = GetParam();
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  std::string dir = src;
  for (const std::string& f : c.folders) dir += "/" + f;
  fs::create_directories(dir);
  std::map<std::string, std::string> files;  // path below the root -> bytes
  std::string below;
  for (const std::string& f : c.folders) below += f + "/";
  unsigned seed = 1;
  for (const std::string& f : c.files) {
    dttest::WritePattern(dir + "/" + f, 3000 + seed, seed);
    files[below + f] = ReadFileBytes(dir + "/" + f);
    ++seed;
  }
  orv::test::WriteFileBytes(src + "/top.txt", "top\n");
  files["top.txt"] = "top\n";
  p.AddContents(src);
  p.SetFileSystems(c.fileSystems);
  p.Save();
  const std::string image = p.dir + "/deep.iso";
  std::ostringstream out, err;
  ASSERT_EQ(RunSaveImageCommand({p.ProjectFile(), image}, out, err), 0) << err.str();
  const std::string log = err.str();
  if (c.told.empty()) {
    EXPECT_EQ(log.find(kStrictReaders), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
    EXPECT_EQ(log.find(kStrictReaders), log.rfind(kStrictReaders)) << "told more than once:\n" << log;
  }
  // Every file in the Joliet tree (isoinfo) and the UDF tree when there is one (7z), at its full
  // depth (the names here are within Joliet's 64 characters).
  for (const auto& [rel, bytes] : files) {
    const auto r = RunCommand({"isoinfo", "-i", image, "-J", "-x", InRoot(rel)});
    EXPECT_TRUE(r.out == bytes) << rel << " (" << r.out.size() << " bytes) " << r.err;
  }
  // The ISO 9660 tree holds the deepest folder too.
  const auto listing = RunCommand({"isoinfo", "-i", image, "-l"});
  std::string upper = c.folders.empty() ? std::string() : c.folders.back().substr(0, 31);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (!upper.empty()) {
    EXPECT_NE(listing.out.find(upper + "/\n"), std::string::npos) << listing.out.substr(0, 2000);
  }
  if (c.fileSystems & 0x700) {
    const std::string x = p.dir + "/x";
    const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + x, image});
    ASSERT_EQ(z.exitCode, 0) << z.out;
    EXPECT_EQ(CompareTrees(files, x, [](const std::string& r) { return r; }), "");
  }
}

const std::string kJolietFolder(60, 'j');

INSTANTIATE_TEST_SUITE_P(
    Trees, DataTrackPathLimits,
    ::testing::Values(
        PathLimitCase{"FortyLevels", 0x0412, FolderChain(40), {"deepfile.txt"},
                      "The file \"" + TrackPath(FolderChain(40), "deepfile.txt") +
                          "\" lies deeper than the 8 directory levels of ISO 9660 or on a path longer than the 255 "
                          "characters of ISO 9660 or the 240 characters of Joliet; it is " + kStrictReaders + " it."},
        PathLimitCase{"EightLevels", 0x0012, FolderChain(7), {"a.txt", "b.txt"}, ""},
        PathLimitCase{"NineLevels", 0x0012, FolderChain(8), {"a.txt", "b.txt"},
                      "2 files, the first \"" + TrackPath(FolderChain(8), "a.txt") +
                          "\", lie deeper than the 8 directory levels of ISO 9660; they are " + kStrictReaders + " them."},
        // 3 x 61 + 58 = 241 Joliet characters; ISO 9660 level 2 cuts each name to 31.
        PathLimitCase{"LongJolietPath", 0x0012, {kJolietFolder, kJolietFolder, kJolietFolder},
                      {std::string(54, 'f') + ".txt"},
                      "The file \"" + TrackPath({kJolietFolder, kJolietFolder, kJolietFolder}, std::string(54, 'f') + ".txt") +
                          "\" lies on a path longer than the 240 characters of Joliet; it is " + kStrictReaders + " it."}),
    [](const auto& info) { return std::string(info.param.name); });

// The boot entry as xorriso reports it: emulation and hard-disk partition type columns.
struct BootCase {
  const char* name;
  std::uint8_t emulation;  // the track's FBootEmulation
  std::size_t size;
  int partitionType;       // written into a master boot record; -1: none
  const char* column;      // xorriso's emulation column
  const char* system;      // xorriso's partition type column
};
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class DataTrackBootImage : public ::testing::TestWithParam<BootCase> {};

TEST_P(DataTrackBootImage, AutorunAndBootEntry) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  const BootCase& c = GetParam();
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src + "/bin");
  dttest::WritePattern(src + "/bin/setup.exe", 5000, 9);
  p.AddContents(src);
  p.SetAutorun("bin\\My Setup.exe", "bin\\app.ico");
  const std::string boot = p.dir + "/boot.img";
  dttest::WritePattern(boot, c.size, 7);
  if (c.partitionType >= 0) {
    std::string bytes = ReadFileBytes(boot);
    std::fill(bytes.begin() + 0x1BE, bytes.begin() + 0x1FE, '\0');
    bytes[0x1BE + 4] = static_cast<char>(c.partitionType);
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    orv::test::WriteFileBytes(boot, bytes);
  }
  p.SetBootImage(boot, c.emulation);
  const std::string image = Save(p, "boot.iso");

  const auto a = RunCommand({"isoinfo", "-i", image, "-x", "/AUTORUN.INF"});
  EXPECT_EQ(a.out, "[autorun]\r\nopen=\"bin\\My Setup.exe\"\r\nicon=bin\\app.ico\r\n");
  // The generated file is gone from the project again.
  EXPECT_EQ(p.track->FindFile("Autorun.inf"), nullptr);

  const auto e = RunCommand({"xorriso", "-indev", image, "-report_el_torito", "plain"});
  EXPECT_EQ(e.exitCode, 0) << e.out << e.err;
  // "El Torito boot img :   1  BIOS  y  fd1.4  0x0000  0x00      1          29"
  const std::size_t at = e.out.find("El Torito boot img :");
  ASSERT_NE(at, std::string::npos) << e.out;
  std::istringstream fields(e.out.substr(at + 20, e.out.find('\n', at) - at - 20));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  ASSERT_EQ(f.size(), 8u) << e.out;
  EXPECT_EQ(f[1], "BIOS");
  EXPECT_EQ(f[2], "y");
  EXPECT_EQ(f[3], c.column);
  EXPECT_EQ(f[5], c.system);
  const std::size_t lba = std::stoul(f[7]);
  const std::string img = ReadFileBytes(image);
  const std::string bootBytes = ReadFileBytes(boot);
  ASSERT_GE(img.size(), lba * 2048 + bootBytes.size());
  EXPECT_TRUE(img.compare(lba * 2048, bootBytes.size(), bootBytes) == 0);
}

INSTANTIATE_TEST_SUITE_P(Emulations, DataTrackBootImage,
                         ::testing::Values(BootCase{"floppy", 1, 1474560, -1, "fd1.4", "0x00"},
                                           BootCase{"harddisk_fat32", 2, 4 * 1024 * 1024, 0x0C, "hd", "0x0c"},
                                           BootCase{"harddisk_linux", 2, 2 * 1024 * 1024, 0x83, "hd", "0x83"}));

// A hard-disk boot image no computer can start (no master boot record, or not exactly one used
// partition) is refused with its name and the reason; no image is left behind.
TEST(DataTrackImageTools, HardDiskBootImageWithoutOnePartitionIsRefused) {
  struct Case {
    const char* name;
    bool signature;
    std::vector<int> types;
    const char* reason;
  };
  for (const Case& c : {Case{"nombr", false, {}, "has no master boot record"},
                        Case{"empty", true, {}, "has 0 partitions"},
                        Case{"two", true, {0x0C, 0x83}, "has 2 partitions"}}) {
    SCOPED_TRACE(c.name);
    dttest::TDtProject p;
    const std::string src = p.dir + "/src";
    fs::create_directories(src);
    dttest::WritePattern(src + "/a.txt", 100, 1);
    p.AddContents(src);
    const std::string boot = p.dir + "/" + c.name + ".img";
    std::string bytes(1024 * 1024, '\0');
    for (std::size_t i = 0; i < c.types.size(); ++i) bytes[0x1BE + 16 * i + 4] = static_cast<char>(c.types[i]);
    if (c.signature) {
      bytes[510] = '\x55';
      bytes[511] = '\xAA';
    }
    orv::test::WriteFileBytes(boot, bytes);
    p.SetBootImage(boot, 2);
    const std::string out = p.dir + "/hd.iso";
    TLayoutContext options;
    options.Unattended = true;
    try {
      WriteImageFile(*p.track, out, nullptr, options);
      ADD_FAILURE() << "a hard-disk boot image without one partition was written";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(boot), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(DataTrackImageTools, VideoTsLandsInDvdOrder) {
  ORV_REQUIRE_TOOL("isoinfo");
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const std::string v = src + "/VIDEO_TS";
  fs::create_directories(v);
  auto be32 = [](std::string& b, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(x >> (24 - 8 * i));
  };
  std::string vmg(4096, '\0');
  be32(vmg, 12, 5);
  be32(vmg, 192, 2);
  be32(vmg, 196, 1);
  vmg[2048 + 1] = 1;
  vmg[2048 + 8 + 6] = 1;
  be32(vmg, 2048 + 8 + 8, 6);
  orv::test::WriteFileBytes(v + "/VIDEO_TS.IFO", vmg);
  orv::test::WriteFileBytes(v + "/VIDEO_TS.BUP", vmg);
  dttest::WritePattern(v + "/VIDEO_TS.VOB", 4096, 1);
  std::string vts(2048, '\0');
  be32(vts, 12, 6);
  be32(vts, 192, 1);
  be32(vts, 196, 2);
  orv::test::WriteFileBytes(v + "/VTS_01_0.IFO", vts);
  orv::test::WriteFileBytes(v + "/VTS_01_0.BUP", vts);
  dttest::WritePattern(v + "/VTS_01_0.VOB", 2048, 2);
  dttest::WritePattern(v + "/VTS_01_1.VOB", 3 * 2048, 3);
  dttest::WritePattern(v + "/VTS_01_2.VOB", 1000, 4);
  fs::create_directories(src + "/AUDIO_TS");
  p.AddContents(src);
  p.SetFileSystems(0x0101);  // ISO 9660 level 1 and UDF 1.02: the DVD-Video bridge
  const std::string image = Save(p, "dvd.iso");
  const auto x = Extents(image, "/VIDEO_TS/");
  ASSERT_EQ(x.size(), 8u) << RunCommand({"isoinfo", "-i", image, "-l"}).out;
  const std::uint32_t base = x.at("VIDEO_TS.IFO");
  const std::map<std::string, std::uint32_t> expected = {
      {"VIDEO_TS.IFO", 0}, {"VIDEO_TS.VOB", 2}, {"VIDEO_TS.BUP", 4}, {"VTS_01_0.IFO", 6},
      {"VTS_01_0.VOB", 7}, {"VTS_01_1.VOB", 8}, {"VTS_01_2.VOB", 11}, {"VTS_01_0.BUP", 12}};
  for (const auto& [name, offset] : expected) EXPECT_EQ(x.at(name), base + offset) << name;
}

TEST(DataTrackImageTools, SaveImageCommand) {
  ORV_REQUIRE_TOOL("isoinfo");
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const auto files = MakeTree(src);
  p.AddContents(src);
  p.SetFileSystems(0x0011);
  p.Save();
  fs::remove(src + "/readme.txt");  // missing at writing time
  const std::string image = p.dir + "/cmd.iso";
  const std::string question = "File not found: The file \"" + src + "/readme.txt\" does not exist.";

  // By default the save stops, naming the file and the answer it gave.
  std::ostringstream out, err;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), image}, out, err), 1);
  EXPECT_NE(err.str().find(question), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("[answered Cancel: the job stops"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(image));

  // With --skip-missing the image is made without it, and that is said.
  std::ostringstream out1, err1;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), image, "--skip-missing"}, out1, err1), 0) << err1.str();
  EXPECT_NE(err1.str().find(question), std::string::npos) << err1.str();
  EXPECT_NE(err1.str().find("[answered No: the file is left off this disc (--skip-missing)]"), std::string::npos)
      << err1.str();
  EXPECT_NE(err1.str().find("it is not written to this disc"), std::string::npos) << err1.str();
  // The long name was asked about too, and answered.
  EXPECT_NE(err1.str().find("Long file name: The name \"" + kLongName + "\" is longer than Joliet allows"),
            std::string::npos)
      << err1.str();
  const auto r = RunCommand({"isoinfo", "-i", image, "-J", "-x", "/Docs/Deep/Deeper/leaf.bin"});
  EXPECT_TRUE(r.out == files.at("Docs/Deep/Deeper/leaf.bin"));
  const auto missing = RunCommand({"isoinfo", "-i", image, "-J", "-x", "/readme.txt"});
  EXPECT_TRUE(missing.out.empty());
  // The file stays in the project: a later save without the option stops again.
  std::ostringstream out3, err3;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), p.dir + "/again.iso"}, out3, err3), 1);

  std::ostringstream out2, err2;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile()}, out2, err2), 2);
  EXPECT_EQ(RunSaveImageCommand({p.dir + "/nothing.vcd", p.dir + "/n.iso"}, out2, err2), 1);
  EXPECT_FALSE(fs::exists(p.dir + "/n.iso"));

  // Cancelled (as dwtool's Ctrl-C does): 26, said once, and no image nor partial file is left.
  const std::atomic<bool> cancel{true};
  std::ostringstream out4, err4;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), p.dir + "/cancelled.iso", "--skip-missing"}, out4, err4, &cancel),
            26);
  EXPECT_EQ(err4.str().find("Operation Aborted.\n"), err4.str().rfind("Operation Aborted.\n")) << err4.str();
  EXPECT_NE(err4.str().find("Operation Aborted.\n"), std::string::npos) << err4.str();
  EXPECT_TRUE(out4.str().empty());
  for (const auto& entry : fs::directory_iterator(p.dir))
    EXPECT_EQ(entry.path().filename().string().find("cancelled.iso"), std::string::npos) << entry.path();
}

// A boot image named in a project may be a FIFO or a device: the save fails at once with a
// message naming it, and leaves no image.
TEST(DataTrackImageTools, SaveImageRefusesABootImageThatIsNoFile) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  MakeTree(src);
  p.AddContents(src);
  const std::string fifo = p.dir + "/boot.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& boot : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(boot);
    p.SetBootImage(boot, 1);
    p.Save();
    std::ostringstream out, err;
    const std::string image = p.dir + "/boot.iso";
    EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), image}, out, err), 1);
    EXPECT_NE(err.str().find("The boot image \"" + boot + "\" cannot be read."), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(image));
  }
}

namespace {

// Whether process `pid` handles `signal` itself (its handler is installed).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Waits at most `seconds` for `ready`, looking every 20 ms.
bool WaitFor(const std::function<bool()>& ready, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (ready()) return true;
    ::poll(nullptr, 0, 20);
  }
  return ready();
}

}  // namespace

// `dwtool save-image p.vcd FIFO` into a pipe nobody reads (or whose reader takes nothing):
// Ctrl-C or SIGTERM ends it with the cancel exit code, leaving the pipe a pipe and no file behind.
TEST(DataTrackImageTools, SaveImageIntoAPipeNobodyReadsEndsOnCtrlCAndSigterm) {
  const std::string dir = orv::test::MakeTempDir("pipe");
  const std::string work = orv::test::MakeTempDir("work");
  MakeTree(work + "/tree");
  const auto made = RunCommand({DWTOOL_PATH, "new", work + "/p.vcd", "--data", work + "/tree", "--fs", "iso1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string fifo = dir + "/image.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case { const char* name; int signal; bool reader; } cases[] = {
      {"no reader, Ctrl-C", SIGINT, false},
      {"no reader, SIGTERM", SIGTERM, false},
      {"reader takes nothing, Ctrl-C", SIGINT, true},
      {"reader takes nothing, SIGTERM", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int readFd = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const std::string project = work + "/p.vcd";   // made before the fork: the child only execs
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
      ::execl(DWTOOL_PATH, DWTOOL_PATH, "save-image", project.c_str(), fifo.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    // The signal goes once the program takes it as a cancel (and, with a reader, once the
    // image's first bytes are in the pipe, which then stays full).
    bool ready = WaitFor([&] { return Catches(pid, c.signal); }, 60);
    if (ready && c.reader) {
      struct pollfd p {readFd, POLLIN, 0};
      ready = ::poll(&p, 1, 60000) == 1;
    }
    EXPECT_TRUE(ready);
    ::kill(pid, c.signal);
    if (!WaitFor(ended, 60)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "dwtool save-image did not end after the signal";
    } else {
      EXPECT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 26);
    }
    if (readFd >= 0) ::close(readFd);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"image.fifo"});
  }
}

TEST(DataTrackImageTools, DwtoolNewThenSaveImage) {
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string dir = orv::test::MakeTempDir("dw");
  const auto files = MakeTree(dir + "/tree");
  const auto made = RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree", "--label", "CMDLINE",
                                "--fs", "iso2,joliet"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto saved = RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/out.iso"});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  for (const auto& [rel, bytes] : files) {
    const auto r = RunCommand({"isoinfo", "-i", dir + "/out.iso", "-J", "-x", InRoot(JolietName(rel))});
    EXPECT_TRUE(r.out == bytes) << rel;
  }
  // A failed save exits non-zero and leaves nothing under the name.
  const auto failed = RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/no/such/folder/x.iso"});
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir + "/no/such/folder/x.iso"));
}

// The whole road: a data-track project written by WriteDisc (dwtool write) to two virtual
// recorders, simulated first and verified, each disc exported and read by outside tools.
TEST(DataTrackImageTools, DwtoolWriteToTwoRecordersReadBackByOutsideTools) {
  for (const char* tool : {"cdrdao", "bchunk", "isoinfo", "udfinfo", "7z"}) ORV_REQUIRE_TOOL(tool);
  const std::string dir = orv::test::MakeTempDir("write");
  // Drives of this case's own (it adds one; a repeated run in the same process would find it).
  ::setenv("ORV_VDRIVE_DIR", orv::test::MakeTempDir("drives").c_str(), 1);
  const auto files = MakeTree(dir + "/tree");
  const std::string vdrive = (fs::path(DWTOOL_PATH).parent_path() / "vdrive").string();
  const auto made = RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree", "--label", "ROAD",
                                "--fs", "iso2,joliet,udf201"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_EQ(BlankDiscsIn(vdrive, {"E", "G"}), "");
  const auto written = RunCommand({DWTOOL_PATH, "write", dir + "/p.vcd", "--to", "E,G", "--simulate-then-write", "--verify"}, 300);
  ASSERT_EQ(written.exitCode, 0) << written.err;

  for (const std::string letter : {"E", "G"}) {
    SCOPED_TRACE(letter);
    const std::string cue = dir + "/" + letter + ".cue";
    const auto exported = RunCommand({vdrive, "export", letter, cue});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto toc = RunCommand({"env", "-C", dir, "cdrdao", "toc-info", letter + ".cue"});
    EXPECT_EQ(toc.exitCode, 0) << toc.err;
    const auto chunk = RunCommand({"env", "-C", dir, "bchunk", letter + ".bin", letter + ".cue", letter});
    ASSERT_EQ(chunk.exitCode, 0) << chunk.out << chunk.err;
    const std::string image = dir + "/" + letter + "01.iso";
    for (const auto& [rel, bytes] : files) {
      const auto r = RunCommand({"isoinfo", "-i", image, "-J", "-x", InRoot(JolietName(rel))});
      EXPECT_TRUE(r.out == bytes) << rel;
    }
    const auto u = RunCommand({"udfinfo", image});
    EXPECT_EQ(u.exitCode, 0) << u.err;
    EXPECT_NE(u.out.find("label=ROAD"), std::string::npos) << u.out;
    const std::string out = dir + "/x" + letter;
    const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + out, image});
    ASSERT_EQ(z.exitCode, 0) << z.out;
    EXPECT_EQ(CompareTrees(files, out, [](const std::string& rel) { return rel; }), "");
  }
}

// A file that vanished after the project was made: `dwtool write` stops and names it; with
// --skip-missing it writes the disc without the file and says so.
TEST(DataTrackImageTools, DwtoolWriteOfAProjectWithAMissingFile) {
  for (const char* tool : {"bchunk", "isoinfo"}) ORV_REQUIRE_TOOL(tool);
  const std::string dir = orv::test::MakeTempDir("missing");
  const auto files = MakeTree(dir + "/tree");
  const std::string vdrive = (fs::path(DWTOOL_PATH).parent_path() / "vdrive").string();
  const auto made = RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree", "--fs", "iso1,joliet"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  fs::remove(dir + "/tree/Docs/Manual.pdf");
  const std::string question =
      "File not found: The file \"" + dir + "/tree/Docs/Manual.pdf\" does not exist. Should this file be deleted?";
  ASSERT_EQ(BlankDiscsIn(vdrive, {"E"}), "");

  const auto stopped = RunCommand({DWTOOL_PATH, "write", dir + "/p.vcd", "--to", "E"}, 300);
  EXPECT_NE(stopped.exitCode, 0);
  EXPECT_NE(stopped.err.find(question), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("[answered Cancel: the job stops"), std::string::npos) << stopped.err;

  const auto written = RunCommand({DWTOOL_PATH, "write", dir + "/p.vcd", "--to", "E", "--skip-missing"}, 300);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_NE(written.err.find(question), std::string::npos) << written.err;
  EXPECT_NE(written.err.find("[answered No: the file is left off this disc (--skip-missing)]"), std::string::npos)
      << written.err;
  const auto exported = RunCommand({vdrive, "export", "E", dir + "/E.cue"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const auto chunk = RunCommand({"env", "-C", dir, "bchunk", "E.bin", "E.cue", "E"});
  ASSERT_EQ(chunk.exitCode, 0) << chunk.out << chunk.err;
  const std::string image = dir + "/E01.iso";
  for (const auto& [rel, bytes] : files) {
    const auto r = RunCommand({"isoinfo", "-i", image, "-J", "-x", InRoot(JolietName(rel))});
    if (rel == "Docs/Manual.pdf")
      EXPECT_TRUE(r.out.empty()) << rel;
    else
      EXPECT_TRUE(r.out == bytes) << rel;
  }
  // The file stays in the project.
  const auto dump = RunCommand({DWTOOL_PATH, "dump", dir + "/p.vcd"});
  EXPECT_NE(dump.out.find("file \"Manual.pdf\""), std::string::npos) << dump.out;
}

// A file the chosen file systems cannot hold: the error names the track's largest file and its
// size, not only the library's code.
TEST(DataTrackImageTools, ALayoutErrorNamesTheFile) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  orv::test::WriteFileBytes(src + "/small.txt", "small");
  {
    std::ofstream(src + "/huge.bin").put('x');
  }
  fs::resize_file(src + "/huge.bin", 5ull << 30);  // sparse: 5 GiB on ISO 9660 level 1 alone
  p.AddContents(src);
  p.SetFileSystems(0x0001);
  p.Save();
  std::ostringstream out, err;
  EXPECT_EQ(RunSaveImageCommand({p.ProjectFile(), p.dir + "/big.iso"}, out, err), 1);
  EXPECT_NE(err.str().find("the largest file \"" + src + "/huge.bin\" has 5368709120 bytes"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("ISO 9660 level 1 holds at most 4,294,967,295 bytes per file"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("(layout error 9)"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("UDF Library"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(p.dir + "/big.iso"));
}

// "dwtool new" with a file over 4 GiB on ISO 9660 level 1 or 2 (the default is level 1 with
// Joliet): the refusal names the --fs values that take such a file, and keeps the layout's code
// without the name of the UDF library (no UDF is in the track).
TEST(DataTrackImageTools, AFileOverFourGiBNamesTheFileSystemsThatTakeIt) {
  struct Case {
    std::vector<std::string> fs;
    const char* refused;  // empty: the project is made
  } cases[] = {
      {{}, "ISO 9660 level 1 holds at most 4,294,967,295 bytes per file"},
      {{"--fs", "iso2"}, "ISO 9660 level 2 holds at most 4,294,967,295 bytes per file"},
      {{"--fs", "iso1,joliet,udf201"}, "ISO 9660 level 1 holds at most 4,294,967,295 bytes per file"},
      {{"--fs", "iso3,joliet"}, ""},
      {{"--fs", "udf201"}, ""},
  };
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  { std::ofstream(src + "/huge.bin").put('x'); }
  fs::resize_file(src + "/huge.bin", (4ull << 30) + (1u << 20));  // sparse; 4 GiB and 1 MiB fit on the DVD
  int n = 0;
  for (const Case& c : cases) {
    const std::string project = p.dir + "/p" + std::to_string(++n) + ".vcd";
    std::vector<std::string> args = {DWTOOL_PATH, "new", project, "--data", src, "--medium", "dvd"};
    args.insert(args.end(), c.fs.begin(), c.fs.end());
    const auto r = RunCommand(args, 120);
    const std::string shown = c.fs.empty() ? "default" : c.fs[1];
    if (*c.refused == '\0') {
      EXPECT_EQ(r.exitCode, 0) << shown << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << shown;
    EXPECT_NE(r.err.find(c.refused), std::string::npos) << shown << ": " << r.err;
    EXPECT_NE(r.err.find("\"dwtool new\" lays such a file out with --fs iso3 (joliet and a UDF revision may be added) "
                         "or with a UDF revision alone (--fs udf102, udf150, udf200 or udf201) (layout error 9)"),
              std::string::npos)
        << shown << ": " << r.err;
    EXPECT_EQ(r.err.find("UDF Library"), std::string::npos) << shown << ": " << r.err;
    EXPECT_FALSE(fs::exists(project)) << shown;
  }
}
