// Images written by zederu-mkimage (and by the layout library through ImageBuilder) read back by
// outside tools: isoinfo, xorriso/osirrox, 7z, udfinfo. Every extracted file must equal its source.
#include "platform/zederu/ImageBuilder.h"
#include "platform/zederu/JolietCut.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;
using orv::test::WriteFileBytes;

namespace {

const std::string kMkImage = std::string(ORV_BINARY_DIR) + "/bin/zederu-mkimage";

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The fixture tree: nested folders nine deep, long and non-ASCII names, names that collide in
// ISO 9660 (case) and in Joliet (the first 64 characters), empty files and an empty folder.
struct Fixture {
  std::string dir;
  std::string longA, longB;  // two names over 64 characters that share their first 70
  int files = 0, dirs = 0;
  void File(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    WriteFileBytes(dir + "/" + rel, data);
  }
  explicit Fixture(const std::string& root) : dir(root + "/tree") {
    unsigned seed = 1;
    File("readme.txt", "lower case\n");
    File("README.TXT", "upper case\n");
    File("empty.dat", "");
    File("docs/Grüße aus Köln.txt", Random(2047, seed++));
    File("docs/日本語のファイル名.txt", Random(2048, seed++));
    File("docs/sizes/one", "1");
    File("docs/sizes/2049", Random(2049, seed++));
    File("docs/sizes/100000", Random(100000, seed++));
    longA.assign(70, 'a');
    longB.assign(70, 'a');
    longA += "-first.txt";
    longB += "-second.txt";
    File("long/" + longA, "first");
    File("long/" + longB, "second");
    File("long/a name with blanks; and semicolons.text", "blanks");
    File("a/b/c/d/e/f/g/h/i/deep.txt", "nine levels down");
    File("a/b/c/d/e/f/g/h/i/empty", "");
    fs::create_directories(dir + "/empty folder");
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_directory()) ++dirs; else ++files;
    }
  }
};

// path -> contents of every file, and the set of folders, below `root`.
struct Listing {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
};

Listing List(const std::string& root) {
  Listing l;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) l.dirs.insert(rel); else l.files[rel] = ReadFileBytes(e.path().string());
  }
  return l;
}

// The same files under the same names.
void ExpectSameTree(const std::string& src, const std::string& out) {
  Listing a = List(src), b = List(out);
  EXPECT_EQ(a.dirs, b.dirs);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (auto& [path, data] : a.files) {
    auto it = b.files.find(path);
    if (it == b.files.end()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    EXPECT_TRUE(it->second == data) << "contents differ: " << path;
  }
}

// The same files where names may have been shortened: same folder count, same contents.
void ExpectSameContents(const std::string& src, const std::string& out) {
  Listing a = List(src), b = List(out);
  EXPECT_EQ(a.dirs.size(), b.dirs.size());
  std::multiset<std::string> ca, cb;
  for (auto& [p, d] : a.files) ca.insert(d);
  for (auto& [p, d] : b.files) cb.insert(d);
  EXPECT_EQ(a.files.size(), b.files.size());
  EXPECT_TRUE(ca == cb) << "file contents differ";
}

std::string Field(const std::string& text, const std::string& key) {
  std::string k = key + "=";
  size_t at = text.compare(0, k.size(), k) == 0 ? 0 : text.find("\n" + k);
  if (at == std::string::npos) return "<none>";
  if (text[at] == '\n') ++at;
  at += k.size();
  return text.substr(at, text.find('\n', at) - at);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// In an `isoinfo -l` line ("... [  1234 00]  NAME"): the extent and the name (version cut).
bool ParseListing(const std::string& line, uint32_t& extent, std::string& name) {
  size_t open = line.find('[');
  size_t close = line.find("]  ", open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return false;
  auto t = Tokens(line.substr(open + 1, close - open - 1));
  if (t.empty() || t[0].find_first_not_of("0123456789") != std::string::npos) return false;
  extent = static_cast<uint32_t>(std::stoul(t[0]));
  name = line.substr(close + 3);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  auto semi = name.find(';');
  if (semi != std::string::npos) name.resize(semi);
  return true;
}

// First sector of every file named in an `isoinfo -l` listing.
std::map<std::string, uint32_t> Extents(const std::string& listing) {
  std::map<std::string, uint32_t> out;
  for (const auto& line : Lines(listing)) {
    uint32_t extent;
    std::string name;
    if (!line.empty() && line[0] == '-' && ParseListing(line, extent, name)) out[name] = extent;
  }
  return out;
}

// The path table (isoinfo -p) names the same directory extents as the tree walked from the root
// (the "." record of every listed directory).
void ExpectPathTableMatchesTree(const std::string& img, bool joliet) {
  std::vector<std::string> j = joliet ? std::vector<std::string>{"-J"} : std::vector<std::string>{};
  std::vector<std::string> pa{"isoinfo"}, la{"isoinfo"};
  pa.insert(pa.end(), j.begin(), j.end());
  la.insert(la.end(), j.begin(), j.end());
  for (auto a : {"-p", "-i"}) pa.push_back(a);
  pa.push_back(img);
  for (auto a : {"-l", "-i"}) la.push_back(a);
  la.push_back(img);
  auto p = RunCommand(pa), l = RunCommand(la);
  ASSERT_EQ(p.exitCode, 0) << p.err;
  std::set<uint32_t> fromTable, fromTree;
  for (const auto& line : Lines(p.out)) {  // "   N:    PARENT HEX NAME"
    auto t = Tokens(line);
    if (t.size() >= 3 && t[0].back() == ':') fromTable.insert(static_cast<uint32_t>(std::stoul(t[2], nullptr, 16)));
  }
  for (const auto& line : Lines(l.out)) {
    uint32_t extent;
    std::string name;
    if (!line.empty() && line[0] == 'd' && ParseListing(line, extent, name) && name == ".") fromTree.insert(extent);
  }
  EXPECT_FALSE(fromTable.empty());
  EXPECT_EQ(fromTable, fromTree) << p.out;
}

struct FsCase {
  const char* list;
  bool iso;
  bool joliet;
  const char* udfrev;  // nullptr without UDF
};

// Test names carry the file-system list (not the bytes of the record, which hold addresses).
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.list; }

class ZederuImages : public ::testing::TestWithParam<FsCase> {};

TEST_P(ZederuImages, OutsideToolsReadEveryFile) {
  const FsCase& c = GetParam();
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("osirrox");
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("udfinfo");
  std::string work = orv::test::MakeTempDir("img");
  Fixture fx(work);
  std::string img = work + "/out.img";
  auto r = RunCommand({kMkImage, "--fs", c.list, "--label", "Zederu Test", fx.dir, img}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  if (c.iso) {
    auto d = RunCommand({"isoinfo", "-d", "-i", img});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_NE(d.out.find("Volume id: ZEDERU_TEST"), std::string::npos) << d.out;
    EXPECT_EQ(d.out.find("Joliet with UCS") != std::string::npos, c.joliet) << d.out;
    auto l = RunCommand({"isoinfo", "-l", "-i", img});
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(Extents(l.out).size() > 0, true);
    ExpectPathTableMatchesTree(img, false);
    if (c.joliet) ExpectPathTableMatchesTree(img, true);
    if (c.joliet) {
      auto j = RunCommand({"isoinfo", "-J", "-l", "-i", img});
      ASSERT_EQ(j.exitCode, 0) << j.err;
      // Names that differ only in case stay apart; the two long names sharing their first 64
      // characters are cut to the checksum form, each with its own checksum.
      EXPECT_NE(j.out.find(" readme.txt"), std::string::npos);
      EXPECT_NE(j.out.find(" README.TXT"), std::string::npos);
      for (const std::string& name : {fx.longA, fx.longB})
        EXPECT_NE(j.out.find(" " + zederu::Utf8FromUtf16(zederu::CutJolietName(zederu::Utf16FromUtf8(name), 64))),
                  std::string::npos) << j.out;
    } else {
      // ISO 9660 alone: the two readme files collide in upper case and are told apart.
      EXPECT_NE(l.out.find("README.TXT"), std::string::npos);
      EXPECT_NE(l.out.find("README_1.TXT"), std::string::npos) << l.out;
    }
    auto f = RunCommand({"xorriso", "-indev", img, "-find", "/", "-type", "f"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    int listed = 0;
    for (char ch : f.out) listed += ch == '\n';
    EXPECT_EQ(listed, fx.files) << f.out;
    std::string out = work + "/osirrox";
    auto x = RunCommand({"env", "LC_ALL=C.UTF-8", "osirrox", "-indev", img, "-extract", "/", out});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    ExpectSameContents(fx.dir, out);
    if (c.joliet) {
      EXPECT_TRUE(fs::exists(out + "/docs/Grüße aus Köln.txt"));
      EXPECT_TRUE(fs::exists(out + "/docs/日本語のファイル名.txt"));
    }
  }
  if (c.udfrev != nullptr) {
    auto u = RunCommand({"udfinfo", img});
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_EQ(Field(u.out, "udfrev"), c.udfrev);
    EXPECT_EQ(Field(u.out, "numfiles"), std::to_string(fx.files));
    EXPECT_EQ(Field(u.out, "numdirs"), std::to_string(fx.dirs + 1)) << "the tree's folders and the root";
    EXPECT_EQ(Field(u.out, "label"), "Zederu Test");
    EXPECT_EQ(u.err.find("Warning"), std::string::npos) << u.err;
    std::string out = work + "/7z";
    auto x = RunCommand({"7z", "x", "-y", "-o" + out, img});
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    ExpectSameTree(fx.dir, out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, ZederuImages,
    ::testing::Values(FsCase{"iso1", true, false, nullptr}, FsCase{"iso2,joliet", true, true, nullptr},
                      FsCase{"iso3,joliet,udf102", true, true, "1.02"},
                      FsCase{"iso1,joliet,udf150", true, true, "1.50"},
                      FsCase{"iso2,udf200", true, false, "2.00"}, FsCase{"udf201", false, false, "2.01"},
                      FsCase{"iso3,joliet,udf201", true, true, "2.01"}));

// Directories and path tables over several sectors: 1500 files in one folder, 300 folders.
TEST(ZederuImagesLarge, ManyEntriesSpanSeveralSectors) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("osirrox");
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("udfinfo");
  std::string work = orv::test::MakeTempDir("many");
  std::string tree = work + "/tree";
  fs::create_directories(tree + "/files");
  for (int i = 0; i < 1500; ++i) {
    WriteFileBytes(tree + "/files/entry number " + std::to_string(i) + " of many.txt", std::to_string(i));
  }
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(tree + "/folders/folder with a longer name " + std::to_string(i));
  }
  std::string img = work + "/many.img";
  auto r = RunCommand({kMkImage, "--fs", "iso1,joliet,udf102", tree, img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectPathTableMatchesTree(img, false);
  ExpectPathTableMatchesTree(img, true);
  auto u = RunCommand({"udfinfo", img});
  EXPECT_EQ(Field(u.out, "numfiles"), "1500");
  EXPECT_EQ(Field(u.out, "numdirs"), "303");   // 302 folders and the root
  auto x = RunCommand({"env", "LC_ALL=C.UTF-8", "osirrox", "-indev", img, "-extract", "/", work + "/o"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  ExpectSameTree(tree, work + "/o");
  auto z = RunCommand({"7z", "x", "-y", "-o" + work + "/z", img});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  ExpectSameTree(tree, work + "/z");
}

// A sparse file of `size` bytes with a mark at its start.
void SparseFile(const std::string& path, uint64_t size) {
  fs::create_directories(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(pwrite(fd, "mark", 4, 0), 4);
  close(fd);
}

// Every failure is told on stderr with what failed: the file or folder and the limit crossed.
TEST(ZederuMkImage, ReportsErrors) {
  std::string work = orv::test::MakeTempDir("err");
  SparseFile(work + "/big/Videos/film.mkv", 5ull << 30);
  fs::create_directories(work + "/folder.img");
  fs::create_directories(work + "/small");
  WriteFileBytes(work + "/small/a.txt", "a");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {{"--fs", "iso4", work, work + "/a.img"}, {"iso4"}},
      {{"--fs", "joliet", work, work + "/a.img"}, {"ISO 9660 level"}},
      {{work + "/missing", work + "/a.img"}, {"missing"}},
      {{"--boot", work + "/missing.img", work, work + "/a.img"}, {"missing.img"}},
      {{"--emulation", "cdrom", work, work + "/a.img"}, {"none, floppy or hdd"}},
      {{work}, {"required"}},
      {{"--fs", "iso1", work + "/big", work + "/a.img"},
       {"\"/Videos/film.mkv\"", "5,368,709,120 bytes", "level 1", "4,294,967,295"}},
      {{"--fs", "iso2,udf102", work + "/small", work + "/folder.img"}, {"folder.img is a folder"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> argv{kMkImage};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunCommand(argv);
    EXPECT_NE(r.exitCode, 0);
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(work + "/a.img"));
  EXPECT_FALSE(fs::exists(work + "/a.img.part"));
}

// Names that are not UTF-8 (Latin-1 bytes, stray bytes) keep one character per byte, and a volume
// label of non-ASCII characters gets one '_' per character in ISO 9660.
TEST(ZederuMkImage, NamesAndLabelsKeepTheirCharacters) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("osirrox");
  ORV_REQUIRE_TOOL("7z");
  std::string work = orv::test::MakeTempDir("names");
  struct Name { std::string onDisk, onDisc; } names[] = {
      {"latin1_\xE9t\xE9.txt", "latin1_\xC3\xA9t\xC3\xA9.txt"},
      {"stray_\x80\xFF.bin", "stray_\xC2\x80\xC3\xBF.bin"},
      {"cut_\xE6\x97.txt", "cut_\xC3\xA6\xC2\x97.txt"},
      {"Gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
  };
  fs::create_directories(work + "/tree");
  for (const auto& n : names) WriteFileBytes(work + "/tree/" + n.onDisk, n.onDisk);
  std::string img = work + "/n.img";
  auto r = RunCommand({kMkImage, "--fs", "iso1,joliet,udf102", "--label", "\xC3\x9Cn\xC3\xAF c\xC3\xB8""de",
                       work + "/tree", img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto d = RunCommand({"isoinfo", "-d", "-i", img});
  EXPECT_NE(d.out.find("Volume id: _N__C_DE\n"), std::string::npos) << d.out;
  auto x = RunCommand({"env", "LC_ALL=C.UTF-8", "osirrox", "-indev", img, "-extract", "/", work + "/joliet"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  auto z = RunCommand({"7z", "x", "-y", "-o" + work + "/udf", img});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  for (const auto& n : names) {
    for (const char* tree : {"/joliet/", "/udf/"}) {
      std::string path = work + tree + n.onDisc;
      EXPECT_TRUE(fs::exists(path)) << path;
      if (fs::exists(path)) {
        EXPECT_EQ(ReadFileBytes(path), n.onDisk);
      }
    }
  }
}

// Joliet names over the limit in one folder: two whose cut forms collide (same first 55
// characters, extension and checksum), and one whose cut form a short name of the folder holds
// already. Every cut name keeps the checksum form: a taken one gets the checksum of the name
// followed by "#1", "#2", ...; names within the limit keep theirs. Read back by xorriso.
TEST(ZederuMkImage, CutJolietNamesKeepTheChecksumFormAndStayUnique) {
  ORV_REQUIRE_TOOL("xorriso");
  const std::string work = orv::test::MakeTempDir("cut");
  const std::string head(60, 'n');
  std::map<uint16_t, std::string> seen;
  std::string a, b;
  for (int i = 0; a.empty() && i < 200000; ++i) {
    const std::string name = head + std::to_string(i) + ".txt";
    auto [it, fresh] = seen.emplace(zederu::NameChecksum(name), name);
    if (!fresh) a = it->second, b = name;
  }
  ASSERT_FALSE(a.empty());
  auto cut = [](const std::string& name, uint64_t salt) {
    return zederu::Utf8FromUtf16(zederu::CutJolietName(zederu::Utf16FromUtf8(name), 64, salt));
  };
  ASSERT_EQ(cut(a, 0), cut(b, 0));
  const std::string c = std::string(80, 'c') + ".doc";
  const std::string tree = work + "/tree";
  fs::create_directories(tree);
  // Each file holds its own name.
  for (const std::string& name : {a, b, c, cut(c, 0)}) WriteFileBytes(tree + "/" + name, name);
  const std::string img = work + "/cut.img";
  auto r = RunCommand({kMkImage, "--fs", "iso1,joliet", tree, img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string out = work + "/x";
  auto x = RunCommand({"xorriso", "-abort_on", "FAILURE", "-osirrox", "on", "-indev", img, "-extract", "/", out});
  ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
  std::map<std::string, std::string> onDisc;  // contents (the source name) -> name on the disc
  for (auto& e : fs::directory_iterator(out)) onDisc[ReadFileBytes(e.path().string())] = e.path().filename().string();
  ASSERT_EQ(onDisc.size(), 4u);
  EXPECT_EQ(onDisc[cut(c, 0)], cut(c, 0));  // within the limit: kept
  EXPECT_EQ(onDisc[c], cut(c, 1));
  // The one sent first keeps the plain cut form (the tool sends names in byte order).
  EXPECT_EQ(onDisc[std::min(a, b)], cut(a, 0));
  EXPECT_EQ(onDisc[std::max(a, b)], cut(std::max(a, b), 1));
  for (const auto& [source, name] : onDisc) EXPECT_LE(zederu::Utf16FromUtf8(name).size(), 64u) << name;
}

// A name cleaned for a file system ("what?.txt" becomes "what_.txt" in Joliet and ISO 9660)
// never takes the name of the file that has it as its own: the real "what_.txt" keeps it in
// every view, the cleaned one gets the number, whichever comes first in the folder. Where both
// are cleaned (ISO 9660 has no blank), the one less changed keeps the name.
TEST(ZederuMkImage, ACleanedNameNeverTakesAnotherFilesOwnName) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("osirrox");
  ORV_REQUIRE_TOOL("7z");
  const std::string work = orv::test::MakeTempDir("clean");
  const std::string tree = work + "/tree";
  fs::create_directories(tree);
  // Each file holds its own name.
  for (const char* name : {"what?.txt", "what_.txt", "Meeting: notes?.txt", "Meeting_ notes_.txt"})
    WriteFileBytes(tree + "/" + name, name);
  const std::string img = work + "/clean.img";
  auto r = RunCommand({kMkImage, "--fs", "iso2,joliet,udf102", tree, img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto x = RunCommand({"env", "LC_ALL=C.UTF-8", "osirrox", "-indev", img, "-extract", "/", work + "/joliet"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(ReadFileBytes(work + "/joliet/what_.txt"), "what_.txt");
  EXPECT_EQ(ReadFileBytes(work + "/joliet/Meeting_ notes_.txt"), "Meeting_ notes_.txt");
  for (const auto& [name, own] : std::map<std::string, std::string>{{"WHAT_.TXT", "what_.txt"},
                                                                    {"MEETING__NOTES_.TXT", "Meeting_ notes_.txt"}}) {
    auto i = RunCommand({"isoinfo", "-i", img, "-x", "/" + name});
    EXPECT_EQ(i.out, own) << name;
  }
  auto z = RunCommand({"7z", "x", "-y", "-o" + work + "/udf", img});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  for (const char* name : {"what?.txt", "what_.txt", "Meeting: notes?.txt", "Meeting_ notes_.txt"})
    EXPECT_EQ(ReadFileBytes(work + "/udf/" + name), std::string(name));
}

// A file of 4 GiB - 1 bytes at level 2 is one directory record of that length, read back whole.
TEST(ZederuMkImage, FileOfFourGiBMinusOneIsOneExtent) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  std::string work = orv::test::MakeTempDir("4g");
  SparseFile(work + "/tree/big.bin", 0xFFFFFFFFull);
  std::string img = work + "/big.img";
  auto r = RunCommand({kMkImage, "--fs", "iso2", work + "/tree", img}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto l = RunCommand({"isoinfo", "-l", "-i", img});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  size_t records = 0;
  for (const auto& line : Lines(l.out)) {
    if (line.find("BIG.BIN") == std::string::npos) continue;
    ++records;
    EXPECT_NE(line.find("4294967295"), std::string::npos) << line;
  }
  EXPECT_EQ(records, 1u) << l.out;
  auto x = RunCommand({"xorriso", "-indev", img, "-find", "/BIG.BIN", "-exec", "lsdl"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_NE(x.out.find("4294967295 "), std::string::npos) << x.out;
}

// An output that is not a regular file is written into, never replaced: a FIFO stays a FIFO and
// passes the image on; a symbolic link stays a link and its target gets the image.
TEST(ZederuMkImage, SpecialOutputsAreWrittenIntoNotReplaced) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("sh");
  std::string work = orv::test::MakeTempDir("out");
  fs::create_directories(work + "/tree");
  WriteFileBytes(work + "/tree/hello.txt", "hello\n");
  ASSERT_EQ(mkfifo((work + "/fifo").c_str(), 0644), 0);
  auto r = RunCommand({"sh", "-c", "cat \"$1/fifo\" > \"$1/from-fifo.img\" & \"$2\" --fs iso1 \"$1/tree\" \"$1/fifo\"; rc=$?; wait; exit $rc",
                       "sh", work, kMkImage});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(work + "/fifo"));
  EXPECT_FALSE(fs::exists(work + "/fifo.part"));
  WriteFileBytes(work + "/target.img", "old");
  fs::create_symlink(work + "/target.img", work + "/link.img");
  r = RunCommand({kMkImage, "--fs", "iso1", work + "/tree", work + "/link.img"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(work + "/link.img"));
  for (const char* img : {"/from-fifo.img", "/target.img"}) {
    auto l = RunCommand({"isoinfo", "-l", "-i", work + img});
    EXPECT_EQ(l.exitCode, 0) << img << l.err;
    EXPECT_NE(l.out.find("HELLO.TXT"), std::string::npos) << img << l.out;
  }
  // A FIFO inside the tree cannot go on the disc: it is left out and said so.
  ASSERT_EQ(mkfifo((work + "/tree/pipe").c_str(), 0644), 0);
  r = RunCommand({kMkImage, "--fs", "iso1", work + "/tree", work + "/with-fifo.img"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("left out " + work + "/tree/pipe: it is a FIFO"), std::string::npos) << r.err;
  EXPECT_THROW(zederu::image::ScanFolder(work + "/tree"), zederu::image::Error);
  fs::remove(work + "/tree/pipe");
  fs::create_symlink(work + "/nowhere/x.img", work + "/dangling.img");
  r = RunCommand({kMkImage, "--fs", "iso1", work + "/tree", work + "/dangling.img"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("dangling.img"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(work + "/dangling.img"));
}

struct BootCase {
  const char* emulation;
  size_t size;
  const char* column;  // xorriso's emulation column
  const char* system;  // xorriso's hard-disk partition type column
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.emulation; }

class ZederuBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(ZederuBoot, ElToritoEntryPointsAtTheImage) {
  ORV_REQUIRE_TOOL("xorriso");
  const BootCase& c = GetParam();
  std::string work = orv::test::MakeTempDir("boot");
  Fixture fx(work);
  std::string boot = Random(c.size, 7);
  if (std::string(c.emulation) == "hdd") {  // a master boot record with one partition
    std::fill(boot.begin() + 0x1BE, boot.begin() + 0x1FE, '\0');
    boot[510] = '\x55';
    boot[511] = '\xAA';
    boot[0x1BE + 4] = '\x83';
  }
  WriteFileBytes(work + "/boot.img", boot);
  std::string img = work + "/out.img";
  auto r = RunCommand({kMkImage, "--fs", "iso1,joliet", "--boot", work + "/boot.img", "--emulation",
                       c.emulation, fx.dir, img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto e = RunCommand({"xorriso", "-indev", img, "-report_el_torito", "plain"});
  ASSERT_EQ(e.exitCode, 0) << e.err;
  std::vector<std::string> t;
  for (const auto& line : Lines(e.out)) {
    if (line.rfind("El Torito boot img :", 0) == 0) t = Tokens(line.substr(line.find(':') + 1));
  }
  ASSERT_EQ(t.size(), 8u) << e.out;  // N Pltf B Emul Ld_seg Hdpt Ldsiz LBA
  EXPECT_EQ(t[3], c.column);
  EXPECT_EQ(t[5], c.system);
  uint64_t lba = std::stoull(t[7]);
  std::string all = ReadFileBytes(img);
  ASSERT_GE(all.size(), lba * 2048 + boot.size());
  EXPECT_TRUE(all.compare(lba * 2048, boot.size(), boot) == 0) << "boot image not at its LBA";
}

INSTANTIATE_TEST_SUITE_P(Emulations, ZederuBoot,
                         ::testing::Values(BootCase{"none", 4 * 2048, "none", "0x00"},
                                           BootCase{"floppy", 1474560, "fd1.4", "0x00"},
                                           BootCase{"hdd", 2 * 1024 * 1024, "hd", "0x83"}));

// DVD-Video: the caller places IFO, VOB and BUP files relative to VIDEO_TS.IFO from the sectors
// its IFO files name; the library must put them exactly there, in ISO 9660 and in UDF.
TEST(ZederuDvdVideo, FilesLandAtTheSectorsTheIfoFilesName) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("7z");
  std::string work = orv::test::MakeTempDir("dvd");
  std::string vts = work + "/tree/VIDEO_TS";
  fs::create_directories(vts);
  fs::create_directories(work + "/tree/AUDIO_TS");
  auto be32 = [](std::string& s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[off + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // Video manager: 2 sectors IFO, menu VOB at 2 (3 sectors), last sector 6 (BUP at 5); one title
  // in title set 1 at sector 7. Title set: IFO 2 sectors, menu VOB at +2, title VOBs at +4
  // (5 and 3 sectors), last sector +20 (BUP at +19).
  std::string vmg(4096, '\0');
  be32(vmg, 12, 6);
  be32(vmg, 192, 2);
  be32(vmg, 196, 1);
  vmg[2048] = 0;
  vmg[2049] = 1;
  vmg[2048 + 8 + 6] = 1;
  be32(vmg, 2048 + 8 + 8, 7);
  std::string vtsi(4096, '\0');
  be32(vtsi, 12, 20);
  be32(vtsi, 192, 2);
  be32(vtsi, 196, 4);
  struct F { const char* name; std::string data; };
  std::vector<F> files = {
      {"VIDEO_TS.IFO", vmg}, {"VIDEO_TS.VOB", Random(3 * 2048, 1)}, {"VIDEO_TS.BUP", vmg},
      {"VTS_01_0.IFO", vtsi}, {"VTS_01_0.VOB", Random(2 * 2048, 2)},
      {"VTS_01_1.VOB", Random(5 * 2048, 3)}, {"VTS_01_2.VOB", Random(3 * 2048 - 100, 4)},
      {"VTS_01_0.BUP", vtsi}};
  for (auto& f : files) WriteFileBytes(vts + "/" + f.name, f.data);
  // What the caller computes from the IFO files (offsets from VIDEO_TS.IFO's sector).
  std::map<std::string, uint32_t> want = {
      {"VIDEO_TS.IFO", 0}, {"VIDEO_TS.VOB", 2}, {"VIDEO_TS.BUP", 5}, {"VTS_01_0.IFO", 7},
      {"VTS_01_0.VOB", 9}, {"VTS_01_1.VOB", 11}, {"VTS_01_2.VOB", 16}, {"VTS_01_0.BUP", 26}};
  // A few ordinary files too, sent before the DVD folder.
  WriteFileBytes(work + "/tree/notes.txt", Random(5000, 9));

  auto root = zederu::image::ScanFolder(work + "/tree");
  zederu::image::Item* ifo = nullptr;
  for (auto& d : root->children) {
    if (d->name != "VIDEO_TS") continue;
    for (auto& f : d->children) if (f->name == "VIDEO_TS.IFO") ifo = f.get();
    for (auto& f : d->children) {
      f->flags = ZDR_ENTRY_RELATIVE;
      f->position = want.at(f->name);
      f->positionRef = f.get() == ifo ? nullptr : ifo;
    }
  }
  ASSERT_NE(ifo, nullptr);
  zederu::image::Options o;
  o.fileSystems = 1 | ZDR_FS_UDF102;
  o.label = "DVD";
  std::string img = work + "/dvd.img";
  zederu::image::Build(*root, o, img);

  auto l = RunCommand({"isoinfo", "-l", "-i", img});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  auto ext = Extents(l.out);
  ASSERT_TRUE(ext.count("VIDEO_TS.IFO")) << l.out;
  uint32_t base = ext["VIDEO_TS.IFO"];
  for (auto& [name, off] : want) EXPECT_EQ(ext[name], base + off) << name;
  auto x = RunCommand({"7z", "x", "-y", "-o" + work + "/x", img});
  ASSERT_EQ(x.exitCode, 0) << x.out;
  ExpectSameTree(work + "/tree", work + "/x");
}

// A Video CD data track (Mode 2, 2336-byte sectors): control files at 150, 151, 152 and 184,
// segments from 1500 in Form 2; the ISO 9660 tree read from the user data names those sectors.
TEST(ZederuVideoCd, ControlFilesAndSegmentsAtFixedSectors) {
  ORV_REQUIRE_TOOL("isoinfo");
  std::string work = orv::test::MakeTempDir("vcd");
  zederu::image::Item root;
  root.isDir = true;
  auto* seg = root.AddDir("SEGMENT");
  std::vector<std::string> data;
  for (int k = 0; k < 2; ++k) {
    std::string p = work + "/item" + std::to_string(k);
    WriteFileBytes(p, Random(40 * 2324 + k, 20 + k));
    auto* f = seg->AddFile("ITEM000" + std::to_string(k + 1) + ".MPG", p, 40 * 2324 + k);
    f->flags = ZDR_ENTRY_FORM2;
    f->position = 1500 + 150 * k;
  }
  auto* vcd = root.AddDir("VCD");
  struct C { const char* name; uint32_t at; size_t size; } control[] = {
      {"PSD.VCD", 184, 4000}, {"LOT.VCD", 152, 65536}, {"ENTRIES.VCD", 151, 2048}, {"INFO.VCD", 150, 2048}};
  std::map<std::string, std::string> bytes;
  for (auto& c : control) {
    std::string p = work + "/" + c.name;
    bytes[c.name] = Random(c.size, c.at);
    WriteFileBytes(p, bytes[c.name]);
    auto* f = vcd->AddFile(c.name, p, c.size);
    f->flags = ZDR_ENTRY_VCDDIR;
    f->position = c.at;
  }
  zederu::image::Options o;
  o.fileSystems = 1;
  o.sectorSize = 2336;
  o.modeFlags = ZDR_MODE_XA | ZDR_MODE_VERSIONS;
  o.label = "VIDEOCD";
  std::string img = work + "/vcd.img";
  auto result = zederu::image::Build(root, o, img);
  std::string raw = ReadFileBytes(img);
  ASSERT_EQ(raw.size() % 2336, 0u);
  // The user data of every sector (Form 1 view) for isoinfo.
  std::string user;
  for (size_t s = 0; s < raw.size() / 2336; ++s) user.append(raw, s * 2336 + 8, 2048);
  WriteFileBytes(work + "/user.iso", user);
  auto l = RunCommand({"isoinfo", "-l", "-i", work + "/user.iso"});
  ASSERT_EQ(l.exitCode, 0) << l.err;
  auto ext = Extents(l.out);
  for (auto& c : control) {
    EXPECT_EQ(ext[c.name], c.at) << c.name;
    EXPECT_TRUE(raw.compare(size_t(c.at) * 2336 + 8, 2048, bytes[c.name], 0, 2048) == 0) << c.name;
  }
  EXPECT_EQ(ext["ITEM0001.MPG"], 1500u);
  EXPECT_EQ(ext["ITEM0002.MPG"], 1650u);
  // A Form 2 segment sector: sub-header with the Form 2 bit, 2324 bytes of data.
  std::string seg0 = ReadFileBytes(work + "/item0");
  EXPECT_EQ(raw[1500 * 2336 + 2] & 0x20, 0x20);
  EXPECT_TRUE(raw.compare(size_t(1501) * 2336 + 8, 2324, seg0, 2324, 2324) == 0);
}

// The four volume dates of the parameter record reach the volume descriptors.
TEST(ZederuVolumeDates, DatesOfTheRecordAreWritten) {
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("udfinfo");
  std::string work = orv::test::MakeTempDir("dates");
  zederu::image::Item root;
  root.isDir = true;
  root.AddFile("a.txt", "", 10);
  auto ft = [](int64_t unixSeconds) { return (unixSeconds + 11644473600LL) * 10000000LL; };
  zederu::image::Options o;
  o.fileSystems = 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102;
  o.creationDate = ft(1262347384);      // 2010-01-01 12:03:04 UTC
  o.modificationDate = ft(1277942400);  // 2010-07-01 00:00:00
  o.expirationDate = ft(1577880000);    // 2020-01-01 12:00:00
  o.effectiveDate = ft(1293883200);     // 2011-01-01 12:00:00
  zederu::image::Build(root, o, work + "/d.img");
  auto x = RunCommand({"xorriso", "-indev", work + "/d.img", "-pvd_info"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_NE(x.out.find("Creation Time: 2010010112030400"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Modif. Time  : 2010070100000000"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Expir. Time  : 2020010112000000"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("Eff. Time    : 2011010112000000"), std::string::npos) << x.out;
}

// A second session: the track starts at 1000 on the disc and keeps a file of the first session
// where that session put it; xorriso reads the new session and finds both files.
TEST(ZederuMultisession, TrackAtAnAddressKeepsEarlierFiles) {
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("osirrox");
  std::string work = orv::test::MakeTempDir("ms");
  std::string old = Random(3000, 77), fresh = Random(9000, 78);
  WriteFileBytes(work + "/old.bin", old);
  WriteFileBytes(work + "/new.bin", fresh);
  zederu::image::Options o;
  o.fileSystems = 1 | ZDR_FS_JOLIET;
  // Session 1 at sector 0.
  zederu::image::Item first;
  first.isDir = true;
  first.AddFile("old.bin", work + "/old.bin", old.size());
  auto r1 = zederu::image::Build(first, o, work + "/s1.img");
  ASSERT_EQ(r1.positions.size(), 1u);
  ASSERT_LT(r1.infos.TotalSectors, 1000u);
  // Session 2 at sector 1000, taking old.bin over from session 1.
  zederu::image::Item root;
  root.isDir = true;
  auto* f = root.AddFile("old.bin", "", old.size());
  f->flags = ZDR_ENTRY_IMPORTED;
  f->position = r1.positions[0].second;
  root.AddDir("sub")->AddFile("new.bin", work + "/new.bin", fresh.size());
  o.startAddress = 1000;
  zederu::image::Build(root, o, work + "/s2.img");
  std::string disc = ReadFileBytes(work + "/s1.img");
  disc.resize(1000 * 2048, '\0');
  disc += ReadFileBytes(work + "/s2.img");
  WriteFileBytes(work + "/disc.img", disc);
  auto x = RunCommand({"osirrox", "-load", "sbsector", "1000", "-indev", work + "/disc.img",
                       "-extract", "/", work + "/out"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_TRUE(ReadFileBytes(work + "/out/old.bin") == old);
  EXPECT_TRUE(ReadFileBytes(work + "/out/sub/new.bin") == fresh);
}

}  // namespace

namespace {

// A source that shrank after it was listed stops the image with its name, whether the missing
// part would be read or lies behind a hole; no image is left behind.
TEST(ZederuImageWriter, SourceThatShrankIsAnError) {
  std::string work = orv::test::MakeTempDir("shrank");
  struct Case {
    uint64_t listed, actual;
    bool sparse;
  } cases[] = {{5000, 3000, false}, {1 << 20, 100000, false}, {8 << 20, 4 << 20, true}};
  for (const auto& c : cases) {
    std::string src = work + "/src.bin";
    if (c.sparse) {
      SparseFile(src, c.actual);
    } else {
      WriteFileBytes(src, Random(c.actual, 5));
    }
    zederu::image::Item root;
    root.isDir = true;
    root.AddFile("data.bin", src, c.listed);
    zederu::image::Options o;
    std::string img = work + "/out.img";
    try {
      zederu::image::Build(root, o, img);
      ADD_FAILURE() << "no error for " << c.listed << " listed, " << c.actual << " there";
    } catch (const zederu::image::Error& e) {
      EXPECT_NE(std::string(e.what()).find(src + " became shorter"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(img));
    EXPECT_FALSE(fs::exists(img + ".part"));
  }
}

// Files that cannot be read, reached after many that can: whichever way a file is read (small
// ones ahead of time by other threads, large ones in place), the first failing file in image
// order stops the image with its own message, and nothing is left behind.
TEST(ZederuImageWriter, FirstUnreadableFileInImageOrderStopsTheImage) {
  std::string work = orv::test::MakeTempDir("unreadable");
  const int kFiles = 300;
  auto name = [&](int i) {
    char n[32];
    std::snprintf(n, sizeof n, "/src/f%03d.bin", i);
    return work + n;
  };
  auto size = [](int i) -> uint64_t { return i == 120 ? 300000 : 500 + static_cast<uint64_t>(i) * 37 % 5000; };
  enum How { Shrink, Remove, Fifo };
  struct Break {
    int file;
    How how;
  };
  struct Case {
    std::vector<Break> breaks;
    std::string says;  // the whole message
  } cases[] = {
      {{{150, Shrink}}, name(150) + " became shorter while the image was written (100 of " + std::to_string(size(150)) + " bytes)"},
      {{{299, Remove}}, "cannot open " + name(299) + ": No such file or directory"},
      {{{10, Fifo}}, name(10) + " is not a regular file"},
      {{{0, Remove}, {1, Shrink}}, "cannot open " + name(0) + ": No such file or directory"},
      {{{200, Remove}, {100, Shrink}}, name(100) + " became shorter while the image was written (100 of " + std::to_string(size(100)) + " bytes)"},
      {{{130, Remove}, {120, Shrink}}, name(120) + " became shorter while the image was written (100 of 300000 bytes)"},
      {{{121, Remove}, {120, Shrink}, {119, Fifo}}, name(119) + " is not a regular file"},
  };
  zederu::image::Item root;
  root.isDir = true;
  root.AddFile("0-zeros.bin", "", 12 << 20);  // first in the image: keeps the writer busy
  for (int i = 0; i < kFiles; ++i) root.AddFile(fs::path(name(i)).filename(), name(i), size(i));
  const std::string img = work + "/out.img";
  for (const auto& c : cases) {
    fs::remove_all(work + "/src");
    fs::create_directories(work + "/src");
    for (int i = 0; i < kFiles; ++i) WriteFileBytes(name(i), Random(size(i), static_cast<unsigned>(i)));
    for (const auto& b : c.breaks) {
      fs::remove(name(b.file));
      if (b.how == Shrink) WriteFileBytes(name(b.file), Random(100, 1));
      if (b.how == Fifo) {
        ASSERT_EQ(mkfifo(name(b.file).c_str(), 0644), 0);
      }
    }
    try {
      zederu::image::Build(root, zederu::image::Options{}, img);
      ADD_FAILURE() << "no error, expected: " << c.says;
    } catch (const zederu::image::Error& e) {
      EXPECT_EQ(e.what(), c.says);
    }
    EXPECT_FALSE(fs::exists(img));
    EXPECT_FALSE(fs::exists(img + ".part"));
  }
  // Unbroken, the same tree gives an image whose files come back as they were.
  fs::remove_all(work + "/src");
  fs::create_directories(work + "/src");
  for (int i = 0; i < kFiles; ++i) WriteFileBytes(name(i), Random(size(i), static_cast<unsigned>(i)));
  ASSERT_NO_THROW(zederu::image::Build(root, zederu::image::Options{}, img));
  ORV_REQUIRE_TOOL("osirrox");
  auto x = RunCommand({"osirrox", "-indev", img, "-extract", "/", work + "/x"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  for (int i : {0, 1, 119, 120, 121, 299}) {
    EXPECT_TRUE(ReadFileBytes(work + "/x/" + fs::path(name(i)).filename().string()) == ReadFileBytes(name(i))) << i;
  }
}

// The image's writes failing (a full device) stop the image with the write's message, whether
// the failure comes while sectors are still being made or only with the last ones; a source error
// behind it does not hide it.
TEST(ZederuImageWriter, FailedWriteOfTheImageIsAnError) {
  std::string work = orv::test::MakeTempDir("full");
  WriteFileBytes(work + "/small.txt", "small");
  struct Case {
    uint64_t zeros;           // bytes of an unsourced file first in the image
    bool missingBehind;       // then a file that cannot be opened
  } cases[] = {{0, false}, {100 << 10, false}, {16 << 20, false}, {16 << 20, true}};
  for (const auto& c : cases) {
    zederu::image::Item root;
    root.isDir = true;
    if (c.zeros > 0) root.AddFile("a.bin", "", c.zeros);
    root.AddFile("b.txt", work + "/small.txt", 5);
    if (c.missingBehind) root.AddFile("c.txt", work + "/missing.txt", 5);
    try {
      zederu::image::Build(root, zederu::image::Options{}, "/dev/full");
      ADD_FAILURE() << "no error writing " << c.zeros << " bytes to /dev/full";
    } catch (const zederu::image::Error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write the image to /dev/full: No space left on device");
    }
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
