// The data track's layout hand-over: filter, AutoPlay text, summary, cut names, DVD ordering,
// missing files.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/DataTrackSources.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;

namespace {

// Builds an entry from a name and attribute bits alone. Nothing creates the file at the path it
// carries, so it fits tests that work on names and attributes and not ones that open the source.
// FFolder is left as constructed; a test that needs a parent sets it itself.
std::unique_ptr<TFolderFile> Entry(const std::string& name, std::uint32_t attributes) {
  auto e = std::make_unique<TFolderFile>();
  e->FFileName = "/src/dir/" + name;
  e->FShortName = name;
  e->FAttributes = attributes;
  return e;
}

// Big-endian 32-bit value into a byte string.
void PutBE32(std::string& b, std::size_t at, std::uint32_t v) {
  // Overwrites four bytes in place and never grows the string, so the caller sizes it first: at +
  // 3 must lie inside. The highest byte goes first; the value 6 becomes 00 00 00 06.
  b[at] = static_cast<char>(v >> 24);
  b[at + 1] = static_cast<char>(v >> 16);
  b[at + 2] = static_cast<char>(v >> 8);
  b[at + 3] = static_cast<char>(v);
}

}  // namespace

TEST(DataTrackFilter, HiddenSystemAndPatterns) {
  dttest::TDtProject p;
  TTreeDataTrack& t = *p.track;
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::uint8_t mode;
    bool hidden, system;
    std::vector<std::string> patterns;
    bool included;
  };
  // Attribute 0x02 marks a hidden file and 0x04 a system file; the rows show that each switch
  // looks at its own bit and that neither depends on the mode. A pattern has to cover the whole
  // name: "REP?RT.DOC" leaves out report.doc but not report.docx. The empty pattern in the list
  // excludes nothing by itself.
  const std::vector<Case> cases = {
      {"a.tmp", 0, 1, false, false, {"*.TMP"}, false},              // case-insensitive pattern
      {"a.tmp", 0, 0, false, false, {"*.TMP"}, true},               // mode 0: patterns off
      {"x.txt", 0x02, 0, true, false, {}, false},                   // hidden left out in mode 0 too
      {"x.txt", 0x02, 1, false, false, {}, true},
      {"x.txt", 0x04, 0, false, true, {}, false},                   // system
      {"x.txt", 0x04, 0, true, false, {}, true},
      {"PAGEFILE.SYS", 0, 1, false, false, TTreeDataTrack::DefaultExcludeList(), false},
      {"pagefile.sys", 0, 1, false, false, TTreeDataTrack::DefaultExcludeList(), false},
      {"pagefile.sys.txt", 0, 1, false, false, TTreeDataTrack::DefaultExcludeList(), true},
      {"EA DATA. SF", 0, 1, false, false, TTreeDataTrack::DefaultExcludeList(), false},
      {"report.doc", 0, 1, false, false, {"", "*.BAK", "REP?RT.DOC"}, false},
      {"report.docx", 0, 1, false, false, {"REP?RT.DOC"}, true},
  };
  for (const Case& c : cases) {
    // All the rows share one track, so every filter field is set anew for each; a field left out
    // here would carry over from the row before.
    t.FFilterMode = c.mode;
    t.FExcludeHidden = c.hidden;
    t.FExcludeSystem = c.system;
    t.FExcludeList = c.patterns;
    auto e = Entry(c.name, c.attributes);
    EXPECT_EQ(IsFileIncluded(t, *e), c.included) << c.name << " mode " << int(c.mode);
  }
}

// The compiled filter against two other matchers: the C library's fnmatch (ASCII names and
// patterns without "[" or "\", where its rules are these) and the edit-distance matcher at
// distance 0 on the Unicode upper-cased forms, over generated names and patterns.
TEST(DataTrackFilter, CompiledPatternsMatchAsOtherMatchers) {
  dttest::TDtProject p;
  TTreeDataTrack& t = *p.track;
  t.FFilterMode = 1;
  // The fixed seed gives the same names and patterns in each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  // A small alphabet makes chance matches frequent. It holds both cases of two letters to exercise
  // case folding, and neither "[" nor "\", which fnmatch could read differently.
  const std::string asciiChars = "abAB.*?x_";
  // Pieces that may meet another piece only after upper-casing, where the upper-cased form can
  // also have more characters than the original. A matcher that compared character by character
  // before folding would disagree on them.
  const std::vector<std::string> unicode = {"\xC3\xA4", "\xC3\x84", "\xC3\x9F", "SS", "\xEF\xAC\x81", "FI", "a", "*", "?", "."};
  // The length counts pieces, not bytes, since a piece in the Unicode list may take several bytes.
  // In a name a wildcard is swapped for a plain letter, so "*" and "?" have their special meaning
  // on the pattern's side alone.
  auto make = [&](bool ascii, std::size_t length, bool pattern) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
      if (ascii) {
        char c = asciiChars[rng() % asciiChars.size()];
        if (!pattern && (c == '*' || c == '?')) c = 'x';
        s += c;
      } else {
        std::string u = unicode[rng() % unicode.size()];
        if (!pattern && (u == "*" || u == "?")) u = "b";
        s += u;
      }
    }
    return s;
  };
  auto upperAscii = [](std::string s) {
    // The cast to unsigned char matters: toupper is undefined for a negative char value.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  int excluded = 0;
  for (int round = 0; round < 4000; ++round) {
    const bool ascii = round % 2 == 0;
    // A name has 1 to 9 pieces and is never empty, while a pattern has 0 to 6, so empty patterns
    // do turn up among the one to three in the list.
    const std::string name = make(ascii, 1 + rng() % 9, false);
    std::vector<std::string> patterns;
    for (int k = 0, count = 1 + static_cast<int>(rng() % 3); k < count; ++k)
      patterns.push_back(make(ascii, rng() % 7, true));
    t.FExcludeList = patterns;
    auto e = Entry(name, 0);
    const bool included = TFileFilter(t).Includes(*e);
    // The filter compiled once for many files and the single-call form must give the same answer
    // for the same track settings.
    ASSERT_EQ(IsFileIncluded(t, *e), included) << name;
    bool byDistance = false, byFnmatch = false;
    for (const std::string& pattern : patterns) {
      // An empty pattern counts as no pattern in the filter, so the reference matchers have to
      // pass over it too.
      if (pattern.empty()) continue;
      auto upper = [](const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); };
      // Distance 0 is an exact match of the whole name. Both sides are upper-cased as whole
      // strings first, because folding can change their length.
      byDistance = byDistance || WildcardDistance(upper(name), upper(pattern), 60) == 0;
      // fnmatch returns 0 on a match. Without FNM_PERIOD a wildcard also takes a leading dot,
      // which the generated names can have. It is asked in the ASCII rounds only, as its view of
      // multi-byte characters depends on the locale.
      if (ascii) byFnmatch = byFnmatch || ::fnmatch(upperAscii(pattern).c_str(), upperAscii(name).c_str(), FNM_NOESCAPE) == 0;
    }
    ASSERT_EQ(included, !byDistance) << name << " against " << ::testing::PrintToString(patterns);
    if (ascii) {
      ASSERT_EQ(included, !byFnmatch) << name << " against " << ::testing::PrintToString(patterns);
    }
    if (!included) ++excluded;
  }
  // Both outcomes were tried often.
  EXPECT_GT(excluded, 200);
  // With the bound above, this keeps the comparison from passing emptily: of 4000 rounds more than
  // 200 must exclude and more than 400 must include.
  EXPECT_LT(excluded, 3600);
}


TEST(DataTrackAutorun, TextQuotesProgramWithBlanksOnce) {
  // The program is quoted because its name holds a blank. The icon line takes its name as it
  // stands, blank or not, as the next case shows.
  EXPECT_EQ(AutorunText("My Setup.exe", "app.ico"), "[autorun]\r\nopen=\"My Setup.exe\"\r\nicon=app.ico\r\n");
  EXPECT_EQ(AutorunText("setup.exe", "my icon.ico"), "[autorun]\r\nopen=setup.exe\r\nicon=my icon.ico\r\n");
}

TEST(DataTrackAutorun, GeneratedEntryAndKeptUserFile) {
  dttest::TDtProject p;
  p.SetAutorun("bin\\My Setup.exe", "a.ico");
  // With a null display there is nobody to ask, so this call also shows that adding the entry to
  // an empty track raises no question.
  AddAutorunFile(*p.track, nullptr);
  ASSERT_NE(p.track->FAutorunFile, nullptr);
  auto* mem = dynamic_cast<TMemFolderFile*>(p.track->FAutorunFile);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->FShortName, "AUTORUN.INF");
  EXPECT_EQ(mem->FSize, static_cast<std::int64_t>(AutorunText("bin\\My Setup.exe", "a.ico").size()));
  // A second run replaces its own entry instead of asking.
  AddAutorunFile(*p.track, nullptr);
  EXPECT_EQ(p.track->FileCount(), 1u);
  // Closing the sources takes the generated entry out of the track and clears FAutorunFile with
  // it, so no pointer to a removed entry stays behind. The second half of the test relies on this
  // empty state.
  p.track->CloseSources();
  EXPECT_EQ(p.track->FileCount(), 0u);
  EXPECT_EQ(p.track->FAutorunFile, nullptr);

  // A user's own Autorun.inf is kept when nobody can be asked.
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  orv::test::WriteFileBytes(src + "/Autorun.inf", "[autorun]\r\nopen=mine.exe\r\n");
  p.AddContents(src);
  AddAutorunFile(*p.track, nullptr);
  // FAutorunFile stands for the generated entry only. It stays null when the user's file is kept,
  // although the track does hold an Autorun.inf; the name differs from AUTORUN.INF in case and is
  // still recognised as the same.
  EXPECT_EQ(p.track->FAutorunFile, nullptr);
  ASSERT_EQ(p.track->FileCount(), 1u);
  EXPECT_EQ(p.track->GetFileEntry(0)->FFileName, src + "/Autorun.inf");
}

TEST(DataTrackSummary, FileSystems) {
  dttest::TDtProject p;
  std::vector<std::string> lines;
  p.SetFileSystems(0x0311);
  AddDataTrackSummary(*p.track, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Datatrack");
  EXPECT_EQ(lines[1], "   File systems: ISO9660 Level 1; Joliet; UDF 2.00");
  EXPECT_EQ(FileSystemsSummary(0x0010), "Joliet");
  EXPECT_EQ(FileSystemsSummary(0), "");
}

TEST(DataTrackNames, CutJolietNameHasChecksumForm) {
  // The expected cut is 50 characters of the start, 5 for "#" and four hex digits, and 9 for
  // ".document": 64 in all. The extension is kept whole and the start gives way to it.
  const std::u16string name = u"A very long file name that goes on and on and on beyond the joliet limit.document";
  const std::u16string cut = CutJolietName(name);
  ASSERT_EQ(cut.size(), 64u);
  char hex[8];
  // The checksum runs over the UTF-8 bytes of the whole long name, not over the cut part, so names
  // that differ only past the cut usually still get different forms.
  std::snprintf(hex, sizeof hex, "#%.4X", NameChecksum(QString::fromStdU16String(name).toUtf8().toStdString()));
  EXPECT_EQ(cut.substr(0, 50), name.substr(0, 50));
  EXPECT_EQ(QString::fromStdU16String(cut.substr(50)).toStdString(), std::string(hex) + ".document");
  EXPECT_EQ(CutJolietName(u"short.txt"), u"short.txt");
  // CRC-16/XMODEM check value.
  EXPECT_EQ(NameChecksum("123456789"), 0x31C3);
  // The last argument is the number used when the plain cut form is taken; it must lead to a
  // different name.
  EXPECT_NE(CutJolietName(name, 64, 1), cut);
}

TEST(DataTrackLayout, ParameterRecordCorrections) {
  dttest::TDtProject p;
  TTreeDataTrack& t = *p.track;
  t.FFileSystems = 0x0010;  // Joliet without ISO 9660
  t.FISOOptions = 0x0183;
  // Joliet is dropped when ISO 9660 is not chosen with it, which leaves no file system at all
  // here.
  EXPECT_EQ(MakeLayoutParams(t, 255, 0, 0).FileSystems, 0u);
  t.FFileSystems = 0x0011;
  t.FISOOptions = 0x0183 | ioUDF | ioFileVersions;
  TUdfParams r = MakeLayoutParams(t, 1, 2, 3);
  // The ioUDF option adds 0x0100 to the file systems 0x0011 set on the track, giving 0x0111.
  EXPECT_EQ(r.FileSystems, 0x0111u);
  EXPECT_EQ(r.ModeFlags, unsigned(ZDR_MODE_VERSIONS));
  // The three trailing arguments of the call differ, so a mix-up of their order would show here:
  // the start address is the last one.
  EXPECT_EQ(r.StartAddress, 3u);
  t.FVolumeLabel = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  t.FDataType = 4;
  r = MakeLayoutParams(t, 255, 0, 0);
  // The label has 36 characters and the field takes 32. The length is given explicitly so that the
  // comparison does not count on a terminating zero. The Joliet label below is cut to 15
  // characters.
  EXPECT_EQ(std::string(r.VolumeLabel, 32), t.FVolumeLabel.substr(0, 32));
  EXPECT_EQ(std::u16string(r.VolumeLabelJ), u"ABCDEFGHIJKLMNO");
  EXPECT_EQ(r.SectorSize, 2336u);
  // Data type 4 brings the 2336-byte sector and the XA flag together; the versions flag is still
  // there because FISOOptions was not changed in between.
  EXPECT_EQ(r.ModeFlags, unsigned(ZDR_MODE_XA | ZDR_MODE_VERSIONS));
}

// A VIDEO_TS folder whose IFO values describe: VMG IFO 0-1, menu VOB 2-3, BUP 4-5; title set 1
// at 6: IFO 6, menu VOB 7, title VOBs 8-10 and 11, BUP 12.
std::string MakeVideoTS(const std::string& root, bool consistent) {
  // Creates the files and returns the folder's path. The values in the IFO files must fit the
  // sizes of the files written below, each rounded up to whole 2048-byte sectors; anyone who
  // changes a size has to change the sector numbers with it.
  const std::string v = root + "/VIDEO_TS";
  fs::create_directories(v);
  std::string vmg(4096, '\0');
  // IFO, menu VOB and BUP take two sectors each, so the manager ends at sector 5. The value 3
  // contradicts those sizes, and this single field makes the folder inconsistent.
  PutBE32(vmg, 12, consistent ? 5 : 3);  // last sector of the manager
  PutBE32(vmg, 192, 2);                  // menu VOB
  PutBE32(vmg, 196, 1);                  // title table at sector 1
  // The low byte of a big-endian 16-bit count; the high byte at 2048 stays zero. The first title
  // entry starts 8 bytes into the table, hence the 2048 + 8 below.
  vmg[2048 + 1] = 1;                     // one title
  vmg[2048 + 8 + 6] = 1;                 // title set 1
  PutBE32(vmg, 2048 + 8 + 8, 6);         // at sector 6
  orv::test::WriteFileBytes(v + "/VIDEO_TS.IFO", vmg);
  dttest::WritePattern(v + "/VIDEO_TS.VOB", 4096, 1);
  orv::test::WriteFileBytes(v + "/VIDEO_TS.BUP", vmg);
  std::string vts(2048, '\0');
  // Numbers in this file count from the start of the set: 1 + 1 + 3 + 1 + 1 sectors make seven, so
  // the last is 6. Added to the set's start at 6, the title VOBs at 2 come to sector 8 and the BUP
  // to sector 12.
  PutBE32(vts, 12, 6);    // last sector of the set
  PutBE32(vts, 192, 1);   // menu VOB
  PutBE32(vts, 196, 2);   // title VOBs
  orv::test::WriteFileBytes(v + "/VTS_01_0.IFO", vts);
  dttest::WritePattern(v + "/VTS_01_0.VOB", 2048, 2);
  dttest::WritePattern(v + "/VTS_01_1.VOB", 3 * 2048, 3);
  // 1000 bytes still fill a whole sector, so the BUP follows at 12 and not inside sector 11.
  dttest::WritePattern(v + "/VTS_01_2.VOB", 1000, 4);
  orv::test::WriteFileBytes(v + "/VTS_01_0.BUP", vts);
  // A file that belongs to no title set, to show how the layout treats strangers in the folder.
  dttest::WritePattern(v + "/extra.txt", 10, 5);
  return v;
}

TEST(DataTrackDvd, IfoPlacementAndFallback) {
  for (bool consistent : {true, false}) {
    dttest::TDtProject p;
    const std::string src = p.dir + "/src";
    MakeVideoTS(src, consistent);
    p.AddContents(src);
    TTreeFileFolder* video = p.track->FindSubFolder("VIDEO_TS");
    ASSERT_NE(video, nullptr);
    TUDFCreator creator;
    TLayoutContext context;
    // The layout writes its decisions into the project's own entries (position, priority, kind),
    // and the checks below read them from there.
    BuildLayout(*p.track, creator, 255, 0, 0, context);
    TFolderFile* ifo = video->FindFile("VIDEO_TS.IFO");
    TFolderFile* bup = video->FindFile("VTS_01_0.BUP");
    TFolderFile* vob2 = video->FindFile("VTS_01_2.VOB");
    ASSERT_TRUE(ifo && bup && vob2);
    if (consistent) {
      EXPECT_TRUE(ifo->FFixedPosition);
      // Compare the kinds with the fallback branch: 8 for an IFO and 16 for a BUP there, 0x88 and
      // 0x90 here. The added 0x80 goes with a fixed placement.
      EXPECT_EQ(ifo->FDVDKind, 0x88);
      // The position counts from the entry in FPositionRef, the manager's IFO: 6 for the set's
      // start, then one sector of IFO, one of menu and three of the first title VOB give 11.
      EXPECT_EQ(vob2->FPosition, 11u);
      EXPECT_EQ(vob2->FPositionRef, ifo);
      EXPECT_EQ(bup->FPosition, 12u);
      EXPECT_EQ(bup->FDVDKind, 0x90);
      EXPECT_EQ(video->FindFile("extra.txt")->FDVDKind, 0);
    } else {
      // Name order with priorities; nothing fixed.
      EXPECT_FALSE(ifo->FFixedPosition);
      // extra.txt sorts first by its 8.3 name and takes 100000.
      EXPECT_EQ(video->FindFile("extra.txt")->FPriority, 100000);
      // Priorities fall by one from entry to entry, and a higher one comes earlier: extra.txt has
      // 100000, so the manager's IFO gets 99999.
      EXPECT_EQ(ifo->FPriority, 99999);
      EXPECT_GT(ifo->FPriority, video->FindFile("VIDEO_TS.VOB")->FPriority);
      EXPECT_EQ(ifo->FDVDKind, 8);
      EXPECT_GT(vob2->FPriority, bup->FPriority);
      EXPECT_EQ(bup->FDVDKind, 16);
    }
  }
}

TEST(DataTrackDvd, NameOrderOfOldLibrary) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  MakeVideoTS(src, true);
  p.AddContents(src);
  TTreeFileFolder* video = p.track->FindSubFolder("VIDEO_TS");
  TUDFCreator creator;
  TLayoutContext context;
  context.LibraryVersion = 1;
  BuildLayout(*p.track, creator, 255, 0, 0, context);
  const char* order[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
                         "VTS_01_2.VOB", "VTS_01_0.BUP"};
  // One above the highest priority handed out, 100000, so the first strict comparison in the loop
  // can hold.
  std::int32_t last = 100001;
  for (const char* n : order) {
    TFolderFile* e = video->FindFile(n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_LT(e->FPriority, last) << n;
    // The name is marked for upper case on the disc by this flag, and the entry's source path is
    // left alone.
    EXPECT_TRUE(e->FUpperCase);
    last = e->FPriority;
  }
  // The source paths keep their case.
  EXPECT_EQ(video->FindFile("extra.txt")->FFileName, src + "/VIDEO_TS/extra.txt");
}

// Also in a tree large enough for its source files to be looked up ahead of the walk on several
// threads: the missing file is met (and asked about) at its place in the walk all the same.
TEST(DataTrackMissing, UnattendedKeepsEntryInteractiveAsks) {
  // Modes 0 to 2 use a small tree and 3 to 5 a large one; within each group the remainder by 3
  // picks the answer.
  for (int mode = 0; mode < 6; ++mode) {
    SCOPED_TRACE(mode);
    dttest::TDtProject p;
    const std::string src = p.dir + "/src";
    fs::create_directories(src + "/sub");
    dttest::WritePattern(src + "/a.bin", 100, 1);
    if (mode >= 3) {
      fs::create_directories(src + "/many");
      for (int i = 0; i < 3000; ++i) orv::test::WriteFileBytes(src + "/many/f" + std::to_string(i), "x");
    }
    dttest::WritePattern(src + "/sub/gone.bin", 100, 2);
    p.AddContents(src);
    // Removed after the project took it in, so the entry exists while its source does not.
    fs::remove(src + "/sub/gone.bin");
    TUDFCreator creator;
    TLayoutContext context;
    int asked = 0;
    const int answer = mode % 3;  // 0 unattended, 1 Delete, 2 Cancel
    if (answer == 0) context.Unattended = true;
    if (answer >= 1) {
      context.AskMissingFile = [&](const TFolderFile& e) {
        ++asked;
        EXPECT_EQ(e.FFileName, src + "/sub/gone.bin");
        return answer == 1 ? TMissingFileAnswer::Delete : TMissingFileAnswer::Cancel;
      };
    }
    TTreeFileFolder* sub = p.track->FindSubFolder("sub");
    ASSERT_NE(sub, nullptr);
    if (answer == 2) {
      // Cancel ends the layout with EUserBreak and must leave the entry in the folder; only the
      // answer Delete takes it out.
      EXPECT_THROW(BuildLayout(*p.track, creator, 255, 0, 0, context), EUserBreak);
      EXPECT_EQ(sub->FileCount(), 1u);
      continue;
    }
    const TUdfInfos infos = BuildLayout(*p.track, creator, 255, 0, 0, context);
    EXPECT_GT(infos.TotalSectors, 0u);
    if (answer == 0) {
      EXPECT_EQ(sub->FileCount(), 1u);  // stays in the project
      // An unattended run completes the layout without the file and reports its path, so the
      // caller can tell what the disc lacks.
      ASSERT_EQ(context.MissingFiles.size(), 1u);
      EXPECT_EQ(context.MissingFiles[0], src + "/sub/gone.bin");
      EXPECT_EQ(asked, 0);
    } else {
      EXPECT_EQ(sub->FileCount(), 0u);
      EXPECT_EQ(asked, 1);
    }
  }
}

// The walk answers the library's name requests with the cut form; the library keeps the cut
// names of a folder unique in the same form (zederu_tools_tests reads such an image back).
TEST(DataTrackNames, WalkAnswersTheCutForm) {
  // Two long names whose cut forms collide: the same first 55 characters, extension and CRC.
  const std::string head(60, 'n');
  std::map<std::uint16_t, std::string> seen;
  std::string a, b;
  // The checksum has 16 bits, so among 65,537 different names two must share one. The limit of
  // 200,000 is therefore always enough, and the loop ends at the first pair found.
  for (int i = 0; a.empty() && i < 200000; ++i) {
    const std::string name = head + std::to_string(i) + ".txt";
    const std::uint16_t crc = NameChecksum(name);
    auto [it, fresh] = seen.emplace(crc, name);
    if (!fresh) {
      a = it->second;
      b = name;
    }
  }
  ASSERT_FALSE(a.empty());
  // Both cut forms are 55 times "n", "#", the four digits they share and ".txt". The running
  // number that tells the names apart lies past the cut.
  ASSERT_EQ(CutJolietName(QString::fromStdString(a).toStdU16String()),
            CutJolietName(QString::fromStdString(b).toStdU16String()));
  dttest::TDtProject p;
  p.project->FCutAllNames = true;
  TTreeFileFolder* sub = p.track->NewSubFolder("Sub");
  auto ea = Entry(a, 0), eb = Entry(b, 0), ec = Entry(b, 0);
  ea->FFolder = sub;
  eb->FFolder = sub;
  ec->FFolder = p.track;  // another folder may use the same name
  TUDFCreator creator;
  TLayoutContext context;
  TLayoutWalk walk(*p.track, creator, context);
  bool cancel = false;
  std::u16string na, nb, nc;
  // The name requests are made directly, without a layout, so what comes back is the walk's own
  // answer before the library makes names unique.
  walk.GetJolietName(cancel, 64, ea.get(), na);
  walk.GetJolietName(cancel, 64, eb.get(), nb);
  walk.GetJolietName(cancel, 64, ec.get(), nc);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(na, CutJolietName(QString::fromStdString(a).toStdU16String()));
  // Two entries of the same folder get the same answer. The walk does not number them; a change
  // that relied on it for unique names would produce duplicates.
  EXPECT_EQ(nb, na);
  EXPECT_EQ(nb.size(), 64u);
  EXPECT_EQ(nb[55], u'#');
  EXPECT_EQ(nc, na);
  // The entries were linked to folders by hand and never added to them, so the links are undone by
  // hand as well.
  ea->FFolder = eb->FFolder = ec->FFolder = nullptr;

  // A cancelled long-name dialog cancels the request.
  p.project->FCutAllNames = false;
  // Returning false stands for the cancelled dialog. The request has to pass that on through its
  // cancel argument, which was still false after the earlier calls.
  context.AskLongName = [](const std::string&, std::string&, bool&) { return false; };
  std::u16string nd;
  auto ed = Entry(a, 0);
  walk.GetJolietName(cancel, 64, ed.get(), nd);
  EXPECT_TRUE(cancel);
}

TEST(DataTrackBoot, DriveSourceAndMissingMedium) {
  dttest::TDtProject p;
  const std::string floppy = p.dir + "/fd0.img";
  // The size of a 1.44 MB floppy: 1,474,560 bytes are exactly 720 sectors of 2048, so the rounding
  // up below adds nothing.
  dttest::WritePattern(floppy, 1474560, 3);
  ::setenv("ORV_BOOT_DRIVE_0", floppy.c_str(), 1);
  ::setenv("ORV_BOOT_DRIVE_1", (p.dir + "/no-medium").c_str(), 1);
  p.track->FBootEmulation = 1;
  p.track->FBootFromImage = false;
  p.track->FBootDrive = 0;
  auto entry = CreateBootEntry(*p.track);
  ASSERT_NE(dynamic_cast<TDirectIOFolderFile*>(entry.get()), nullptr);
  EXPECT_EQ(entry->FSize, 1474560);
  EXPECT_EQ((entry->FSize + 2047) / 2048, 720);
  TEntrySource source = OpenEntrySource(*entry);
  std::string head(4096, '\0');
  EXPECT_EQ(source.Stream->Read(head.data(), 4096), 4096);
  EXPECT_EQ(head, orv::test::ReadFileBytes(floppy).substr(0, 4096));
  // A drive without a medium, and a missing image file, are refused before the layout.
  p.track->FBootDrive = 1;
  EXPECT_THROW(CreateBootEntry(*p.track), Exception);
  p.track->FBootFromImage = true;
  p.track->FBootImageFile = p.dir + "/missing.img";
  EXPECT_THROW(CreateBootEntry(*p.track), Exception);
  p.track->FBootEmulation = 0;
  // Emulation 0 means no boot entry. The missing image path is still set at this point and raises
  // no error, so the sources are not looked at in that case.
  EXPECT_EQ(CreateBootEntry(*p.track), nullptr);
  ::unsetenv("ORV_BOOT_DRIVE_0");
  ::unsetenv("ORV_BOOT_DRIVE_1");
}

TEST(DataTrackLayout, LibraryFailureIsAnErrorNotASilentAbort) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  // A sparse file too large for ISO 9660 level 1.
  { std::ofstream(src + "/big.bin").close(); }
  // 5 GiB are 5,368,709,120 bytes, above the 4,294,967,295 a 32-bit length can hold. Setting the
  // size writes no data, so the test needs hardly any disc space where sparse files are supported.
  fs::resize_file(src + "/big.bin", 5ull << 30);
  p.AddContents(src);
  p.SetFileSystems(0x0001);
  TUDFCreator creator;
  TLayoutContext context;
  try {
    BuildLayout(*p.track, creator, 255, 0, 0, context);
    FAIL() << "no error";
  } catch (const EUserBreak&) {
    // A failure reported as EUserBreak would look like the user's own cancel and hide the reason
    // from them.
    FAIL() << "reported as a user abort";
  } catch (const EUDFError& e) {
    // The library's words and code, not its name: no UDF is in this track.
    const std::string text = e.what();
    EXPECT_NE(text.find("ISO 9660 level 1 holds at most 4,294,967,295 bytes per file; level 3 takes larger files, and "
                        "so does UDF without ISO 9660 (layout error 9)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("UDF Library"), std::string::npos) << text;
  }
}

TEST(DataTrackLayout, FixedSizeQuestionOnlyWhenTooSmall) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  dttest::WritePattern(src + "/a.bin", 100000, 1);
  p.AddContents(src);
  std::uint32_t total = 0;
  {
    TUDFCreator creator;
    TLayoutContext context;
    // A first layout without a fixed size measures what the contents need; the two sizes tried
    // below are taken from it, so the test does not depend on the exact overhead.
    total = BuildLayout(*p.track, creator, 255, 0, 0, context).TotalSectors;
  }
  p.SetFixedSize(total);
  {
    TUDFCreator creator;
    TLayoutContext context;
    // A size that fits exactly is accepted without a question; one sector less is the first that
    // is too small.
    EXPECT_NO_THROW(BuildLayout(*p.track, creator, 255, 0, 0, context));
  }
  p.SetFixedSize(total - 1);
  TUDFCreator creator;
  TLayoutContext context;
  // Nobody to answer Yes: the layout stops.
  EXPECT_THROW(BuildLayout(*p.track, creator, 255, 0, 0, context), EUserBreak);
}

TEST(DataTrackNames, IsoNamesFromShortNames) {
  dttest::TDtProject p;
  TTreeFileFolder* sub = p.track->NewSubFolder("My Folder");
  // The ISO name is made from the short name, not from "My Folder": upper-cased and with the blank
  // replaced, it becomes MY_FOLD.
  sub->FShortName = "my fold";
  auto e = Entry("a-b c.txt", 0);
  TUDFCreator creator;
  TLayoutContext context;
  // The order matters: the creator gets its parameters and opens its file and folder list before
  // the walk sends anything into it.
  creator.Init(MakeLayoutParams(*p.track, 255, 0, 0));
  creator.StartAllFileDir();
  TLayoutWalk walk(*p.track, creator, context);
  walk.SendFolder(*p.track);  // registers the folders
  bool cancel = false;
  std::string name;
  walk.GetISOName(cancel, 0, sub, name);
  EXPECT_EQ(name, "MY_FOLD");
  walk.GetISOName(cancel, 0, e.get(), name);
  // The hyphen and the blank both become "_", while the dot before the extension stays.
  EXPECT_EQ(name, "A_B_C.TXT");
}
