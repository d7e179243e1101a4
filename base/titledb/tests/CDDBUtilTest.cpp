// The title database: text entries written and read back, the user file rewritten in place,
// the tokenizer's forms and errors, binary index and data files whole, damaged and truncated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/titledb/CDDBUtil.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Sorted because a directory iterator gives no fixed order. The tests compare the whole list, so a
// temporary file left beside the user file makes them fail.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Names of a disc edited by a user, saved to the user file beside Catalog.
void SaveDisc(const std::string& catalog, const std::string& key, const std::string& performer, const std::string& title,
              const std::vector<std::string>& tracks) {
  // The database is opened on the catalogue, but SaveChanges writes to its ".usr" sibling. The
  // catalogue therefore stays empty, and several discs can be saved one after another with the
  // lookup below still missing.
  TCDDataBase db(catalog);
  db.SetCatalogPath(catalog);
  // Must be set before the lookup, because a miss builds its default names "Track 1" to "Track n"
  // from this count.
  db.FTrackCount = static_cast<std::int32_t>(tracks.size());
  // The miss does three jobs: it creates the missing catalogue as an empty file, records the key
  // that SaveChanges writes, and puts default names in place for the setters below.
  ASSERT_FALSE(db.FindInTextFile(key));
  db.Names()->SetPerformer(performer);
  db.Names()->SetTitle(title);
  for (std::size_t i = 0; i < tracks.size(); ++i) db.Names()->SetTrackName(static_cast<std::int32_t>(i + 1), tracks[i]);
  db.SaveChanges();
  // With the flag cleared, the destructor has nothing left to save.
  EXPECT_FALSE(db.Names()->Modified());
}

TEST(TitleText, BackslashesAndQuotesRoundTrip) {
  const std::string dir = orv::test::MakeTempDir("titles");
  const std::string catalog = dir + "/BigCatal.cat";
  SaveDisc(catalog, "00000ABCDE", "AC\\DC", "Back in \"Black\"", {"Hells Bells", "Folder\\", "\\"});
  const std::string user = dir + "/BigCatal.usr";
  // The C++ literal adds its own layer of escapes: four backslashes here are two in the file and
  // one in the name. The addresses are 000000 because default names carry the number 0.
  EXPECT_EQ(orv::test::ReadFileBytes(user),
            "<00000ABCDE>=\"AC\\\\DC / Back in \\\"Black\\\"\"\r\n"
            "\t<01/00/000000>=\"Hells Bells\"\r\n"
            "\t<02/00/000000>=\"Folder\\\\\"\r\n"
            "\t<03/00/000000>=\"\\\\\"\r\n"
            "#\r\n");
  TCDDataBase db(user);
  ASSERT_TRUE(db.FindInTextFile("00000abcde"));  // keys compare without regard to case
  // The position is the offset of the entry's "<" in the file, so the first entry is at 0.
  EXPECT_EQ(db.EntryPos(), 0);
  EXPECT_EQ(db.Names()->Performer(), "AC\\DC");
  EXPECT_EQ(db.Names()->Title(), "Back in \"Black\"");
  ASSERT_EQ(db.Names()->Count(), 3);
  // The file holds two backslashes and then the closing quote. The pair has to be taken as one
  // backslash first; otherwise the second one would escape the quote and the string would run on.
  EXPECT_EQ(db.Names()->GetTrackName(2), "Folder\\");
  EXPECT_EQ(db.Names()->GetTrackName(3), "\\");
  EXPECT_FALSE(db.Names()->Modified());
  // The empty ".cat" comes from the lookup in SaveDisc.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"BigCatal.cat", "BigCatal.usr"}));
}

TEST(TitleText, FilesOfTheOlderWriterStillRead) {
  // Backslashes were written unescaped: "AC\DC", and a name that ends in one.
  const std::string dir = orv::test::MakeTempDir("titles");
  // In track 1 the quote after the backslash is the last one on its line, so it must close the
  // string and not count as escaped. Track 2 mixes both forms: the backslash before "b" stands for
  // itself, while those before the quotes are escapes.
  orv::test::WriteFileBytes(dir + "/old.cat",
                            "<KEY1>=\"AC\\DC / Live\"\r\n\t<01/00/000150>=\"C:\\\"\r\n\t<02/00/009000>=\"a\\b \\\"q\\\"\"\r\n#\r\n");
  TCDDataBase db(dir + "/old.cat");
  ASSERT_TRUE(db.FindInTextFile("KEY1"));
  EXPECT_EQ(db.Names()->Performer(), "AC\\DC");
  EXPECT_EQ(db.Names()->GetTrackName(1), "C:\\");
  EXPECT_EQ(db.Names()->Entry(0).Number, 150);
  EXPECT_EQ(db.Names()->GetTrackName(2), "a\\b \"q\"");
}

TEST(TitleText, ReaderForms) {
  const std::string dir = orv::test::MakeTempDir("titles");
  // An alias line has a key in place of the string and no "#" line, and the search has to pass
  // over it to reach the entries behind it. A key in the file may also carry an addition after ";"
  // or "/" that the lookup leaves out.
  orv::test::WriteFileBytes(dir + "/cat.cat",
                            "<ALIAS>=<TARGET>\r\n"
                            "<FIRST;more>=\"One - Two\"\r\n\t<01/00/000001>=\"x\"\r\n#\r\n"
                            "<TARGET/extra text>=\"Album\"\r\n"
                            "\t<01/00>=\"skipped\"\r\n"
                            "\t<02/00/000300>=\"Song / Singer\"\r\n"
                            "#\r\n");
  TCDDataBase db(dir + "/cat.cat");
  ASSERT_TRUE(db.FindInTextFile("FIRST"));
  EXPECT_EQ(db.Names()->Performer(), "One");
  EXPECT_EQ(db.Names()->Title(), "Two");
  ASSERT_TRUE(db.FindInTextFile("TARGET"));
  // The text has no separator, so it serves as both performer and title.
  EXPECT_EQ(db.Names()->Performer(), "Album");
  EXPECT_EQ(db.Names()->Title(), "Album");
  // The line with two fields instead of three is dropped. Entries count by their place among the
  // lines kept, so the line numbered 02 becomes track 1.
  ASSERT_EQ(db.Names()->Count(), 1);
  EXPECT_EQ(db.Names()->GetTrackTitle(1), "Song");
  EXPECT_EQ(db.Names()->GetTrackPerformer(1), "Singer");
  EXPECT_EQ(db.Names()->Entry(0).Number, 300);
  // Set after the two hits, which take their tracks from the file; the count matters for the miss
  // that follows.
  db.FTrackCount = 2;
  EXPECT_FALSE(db.FindInTextFile("NONE"));
  EXPECT_EQ(db.EntryPos(), -1);
  EXPECT_EQ(db.Names()->GetTrackName(2), "Track 2");
  // The missed key is kept, so names set afterwards would be saved under it.
  EXPECT_EQ(db.DiscKey(), "NONE");
}

TEST(TitleText, ParserErrors) {
  const struct {
    const char* what;
    Bytes text;
    std::string message;
  } cases[] = {
      {"an unclosed string", "<K>=\"open\r\n#\r\n", "Invalid string constant on line 1"},
      {"a missing equals sign", "\r\n<K>\"x\"\r\n#\r\n", "''='' expected on line 2"},
      {"a track name that is no string", "<K>=\"x\"\r\n\t<01/00/000001>=5\r\n#\r\n", "String expected on line 2"},
      {"an entry without its end", "<K>=\"x\"\r\n\t<01/00/000001>=\"a\"\r\n", "''#'' expected on line 3"},
      {"a line longer than the buffer", "<K>=\"" + Bytes(41000, 'x') + "\"\r\n#\r\n", "Line too long on line 1"},
  };
  for (const auto& c : cases) {
    const std::string dir = orv::test::MakeTempDir("titles");
    orv::test::WriteFileBytes(dir + "/bad.cat", c.text);
    TCDDataBase db(dir + "/bad.cat");
    try {
      db.FindInTextFile("K");
      // Needed because a lookup that returns normally would otherwise pass unnoticed. An exception
      // of another type leaves the loop and fails the test as well.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

TEST(TitleText, LongFilesAreReadAcrossBufferRefills) {
  const std::string dir = orv::test::MakeTempDir("titles");
  std::string text;
  // Entries with four-digit numbers take 45 bytes and the whole text 87780, more than two buffers
  // of 40960. The last entry starts at 87735, behind at least two refills.
  for (int i = 0; i < 2000; ++i) text += "<K" + std::to_string(i) + ">=\"Disc " + std::to_string(i) + "\"\r\n\t<01/00/000150>=\"T\"\r\n#\r\n";
  orv::test::WriteFileBytes(dir + "/big.cat", text);
  TCDDataBase db(dir + "/big.cat");
  ASSERT_TRUE(db.FindInTextFile("K1999"));
  EXPECT_EQ(db.Names()->Title(), "Disc 1999");
  // Compares with the offset in the whole text, so a position counted from the start of the
  // current buffer would fail.
  EXPECT_EQ(static_cast<std::size_t>(db.EntryPos()), text.find("<K1999>"));
}

TEST(TitleUserFile, EntryReplacedInPlaceOthersUnchanged) {
  const std::string dir = orv::test::MakeTempDir("titles");
  const std::string catalog = dir + "/BigCatal.cat";
  // Three saves into one user file, where a later save must keep what the earlier ones wrote.
  SaveDisc(catalog, "AAA", "A", "First", {"a1"});
  SaveDisc(catalog, "BBB", "B", "Second", {"b1", "b2"});
  SaveDisc(catalog, "CCC", "C", "Third", {"c1"});
  const std::string user = dir + "/BigCatal.usr";
  const std::string old = orv::test::ReadFileBytes(user);
  {
    // Opened on the user file itself, which is also the file derived from the catalogue path, so
    // the entry found is the one the save replaces.
    TCDDataBase db(user);
    db.SetCatalogPath(catalog);
    ASSERT_TRUE(db.FindInTextFile("bbb"));
    // Track 2 has no performer, so a new title replaces the whole name. Track 1 gets a performer
    // and becomes "b1 / Other".
    db.Names()->SetTrackTitle(2, "New");
    db.Names()->SetTrackPerformer(1, "Other");
  }  // saved by the destructor
  const std::string now = orv::test::ReadFileBytes(user);
  const std::size_t b = old.find("<BBB>");
  const std::size_t c = old.find("<CCC>");
  // The changed entry has a new length, so the text before it and the text from the next entry on
  // are compared separately, the latter from its new position.
  EXPECT_EQ(now.substr(0, b), old.substr(0, b));
  EXPECT_EQ(now.substr(now.find("<CCC>")), old.substr(c));
  // The key written is the one looked up; the entry reads back edited.
  TCDDataBase check(user);
  ASSERT_TRUE(check.FindInTextFile("BBB"));
  EXPECT_EQ(check.Names()->GetTrackName(1), "b1 / Other");
  EXPECT_EQ(check.Names()->GetTrackName(2), "New");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"BigCatal.cat", "BigCatal.usr"}));
  // Expects "<bbb>" to be present: the comparison with npos has to be false.
  EXPECT_EQ(now.find("<bbb>") == std::string::npos, false);
  EXPECT_EQ(now.find("<BBB>"), std::string::npos);
}

TEST(TitleUserFile, AFailedSaveKeepsTheOldFile) {
  const std::string dir = orv::test::MakeTempDir("titles");
  const std::string catalog = dir + "/sub/BigCatal.cat";
  fs::create_directories(dir + "/sub");
  SaveDisc(catalog, "AAA", "A", "First", {"a1"});
  const std::string before = orv::test::ReadFileBytes(dir + "/sub/BigCatal.usr");
  // Without write permission on the folder its files can still be read, but no temporary file can
  // be created there and nothing renamed.
  fs::permissions(dir + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
  TCDDataBase db(dir + "/sub/BigCatal.usr");
  db.SetCatalogPath(catalog);
  ASSERT_TRUE(db.FindInTextFile("AAA"));
  db.Names()->SetTitle("Changed");
  if (::geteuid() == 0) {
    // root writes into any folder: a name too long for a temporary file makes the save fail.
    db.SetCatalogPath(dir + "/sub/" + std::string(300, 'n') + ".cat");
  }
  EXPECT_THROW(db.SaveChanges(), Exception);
  // The flag must survive the failure, as the retry below depends on it to write the names.
  EXPECT_TRUE(db.Names()->Modified());
  fs::permissions(dir + "/sub", fs::perms::owner_all);
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/sub/BigCatal.usr"), before);
  EXPECT_EQ(Listing(dir + "/sub"), (std::vector<std::string>{"BigCatal.cat", "BigCatal.usr"}));
  // Undoes the path set for root, so the retry goes to the real user file. The folder's
  // permissions had to be restored first.
  db.SetCatalogPath(catalog);
  db.SaveChanges();
  TCDDataBase check(dir + "/sub/BigCatal.usr");
  ASSERT_TRUE(check.FindInTextFile("AAA"));
  EXPECT_EQ(check.Names()->Title(), "Changed");
}

TEST(TrackNames, Editing) {
  TTrackNames names(2);
  // Setting a track past the end fills the gap: from 2 entries, setting number 5 adds default
  // names for 3 and 4.
  names.SetTrackName(5, "x");
  ASSERT_EQ(names.Count(), 5);
  EXPECT_EQ(names.GetTrackName(3), "Track 3");
  EXPECT_EQ(names.GetTrackName(4), "Track 4");
  EXPECT_EQ(names.GetTrackName(5), "x");
  // Reading past the last entry gives the default name and does not raise an exception.
  EXPECT_EQ(names.GetTrackName(9), "Track 9");
  EXPECT_TRUE(names.Modified());
  TTrackNames song(0);
  song.SetTrackName(1, "Song / Singer");
  song.SetTrackTitle(1, "New");
  EXPECT_EQ(song.GetTrackName(1), "New / Singer");
  song.SetTrackName(1, "Song / Singer");
  song.SetTrackPerformer(1, "Other");
  EXPECT_EQ(song.GetTrackName(1), "Song / Other");
  song.SetTrackName(1, "Plain");
  song.SetTrackPerformer(1, "Who");
  EXPECT_EQ(song.GetTrackName(1), "Plain / Who");
  // An audio disc has tracks 1 to 99, so 0 and 100 are both out of range and read as "Error".
  // Number 2 is a possible track without an entry, and its performer is empty.
  EXPECT_EQ(song.GetTrackTitle(0), "Error");
  EXPECT_EQ(song.GetTrackTitle(100), "Error");
  EXPECT_EQ(song.GetTrackPerformer(2), "");
}

TEST(TrackNames, SplitName) {
  // A slash separates with or without blanks around it and takes precedence over " - ", even one
  // further left: "A - B / C" splits at the slash.
  const struct {
    std::string line, first, second;
  } cases[] = {
      {"Artist / Album", "Artist", "Album"},
      {"Artist/Album", "Artist", "Album"},
      {"Artist - Album", "Artist", "Album"},
      {"Album", "Album", ""},
      {"A - B / C", "A - B", "C"},
  };
  for (const auto& c : cases) {
    std::string a, b;
    SplitName(c.line, a, b);
    EXPECT_EQ(a, c.first) << c.line;
    EXPECT_EQ(b, c.second) << c.line;
  }
}

// A READ TOC answer: first, last, then (control, start) per track and the lead-out.
Bytes Toc(int first, int last, const std::vector<std::pair<int, std::uint32_t>>& descriptors) {
  Bytes t;
  // The length field does not count its own two bytes: first and last track number plus 8 bytes
  // per descriptor. Three tracks and the lead-out give 2 + 8 * 4 = 34, in an answer of 36 bytes.
  const std::size_t length = 2 + 8 * descriptors.size();
  t += static_cast<char>(length >> 8);
  t += static_cast<char>(length & 0xFF);
  t += static_cast<char>(first);
  t += static_cast<char>(last);
  // The lead-out is numbered like one more track, 4 after three tracks, where a drive reports
  // 0xAA.
  int n = first;
  for (const auto& [control, start] : descriptors) {
    // The low half of the second byte is the control field, in which 4 marks a data track. The
    // start address follows with its high byte first.
    t += Bytes{0, static_cast<char>(0x10 | control), static_cast<char>(n++), 0, static_cast<char>(start >> 24),
               static_cast<char>(start >> 16), static_cast<char>(start >> 8), static_cast<char>(start)};
  }
  return t;
}

TEST(TitleKey, FromTheTableOfContents) {
  // The key's fields are track lengths in hexadecimal, highest track first, then the lead-out's
  // start. Track 3 runs from 3000 to 10000, giving 0D000; track 1 gives 01000. The ten leading
  // zeros fill the fields of the absent tracks 5 and 4.
  const Bytes three = Toc(1, 3, {{0, 0}, {0, 0x1000}, {4, 0x3000}, {0, 0x10000}});
  EXPECT_EQ(MakeDiscKey(reinterpret_cast<const std::uint8_t*>(three.data()), three.size()),
            "0000000000" "0D000" "102000" "01000" "10000");  // track 3 holds data: track 2's field +100000
  // The track lengths are 100, 200, 300 and so on up to 700. The key holds tracks 5 down to 1 (1F4
  // is 500, 64 is 100) and the lead-out's start 2800 as AF0, so tracks 6 and 7 have no field of
  // their own.
  const Bytes seven = Toc(1, 7, {{0, 0}, {0, 100}, {0, 300}, {0, 600}, {0, 1000}, {0, 1500}, {0, 2100}, {0, 2800}});
  EXPECT_EQ(MakeDiscKey(reinterpret_cast<const std::uint8_t*>(seven.data()), seven.size()),
            "001F4" "00190" "0012C" "000C8" "00064" "00AF0");
  // An answer shorter than the tracks it names gives no key.
  EXPECT_EQ(MakeDiscKey(reinterpret_cast<const std::uint8_t*>(seven.data()), 30), "");
}

// ---- Binary index and data files ----

Bytes Le32(std::uint32_t v) {
  // Low byte first, the order of the numbers in both binary files. The brace form keeps zero
  // bytes, which a C string would end at.
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The contents of both files in memory, so that a test can damage a copy before WriteDb stores it.
struct TBinaryDb {
  Bytes index, data;
};

// One data file "DISCS" with two discs; the index lists ids 111 and 222.
TBinaryDb MakeBinaryDb(const std::string& longName = "") {
  TBinaryDb db;
  db.data = "CDDB" + Bytes(1, '\1');
  // Offset 5, behind the signature and the version byte. Both offsets are taken from the size
  // before the entry is appended, so they stay right when longName changes the first entry's
  // length.
  const std::uint32_t first = static_cast<std::uint32_t>(db.data.size());
  // After four bytes comes the disc's name, ended by a zero, then the number of tracks in one
  // byte, then a start address and a name for each track.
  db.data += Le32(0) + "Band / Record" + Bytes(1, '\0') + Bytes(1, '\2') + Le32(150) + "One" + Bytes(1, '\0') + Le32(20000) +
             (longName.empty() ? "Two" : longName) + Bytes(1, '\0');
  const std::uint32_t second = static_cast<std::uint32_t>(db.data.size());
  db.data += Le32(0) + "Solo" + Bytes(1, '\0') + Bytes(1, '\0');
  // An index entry takes 10 bytes: disc id, offset in the data file and a two-byte number of the
  // data file. The explicit length 2 is needed because a string built from "\0\0" alone would be
  // empty.
  const Bytes entries = Le32(111) + Le32(first) + Bytes("\0\0", 2) + Le32(222) + Le32(second) + Bytes("\0\0", 2);
  // The file table starts behind the 9-byte header and the entries, at 9 + 20 = 29. Its one entry
  // has two bytes before the name, and an entry with an empty name closes the table.
  db.index = "CDIX" + Bytes(1, '\2') + Le32(9 + static_cast<std::uint32_t>(entries.size())) + entries +
             Bytes("\1\0", 2) + "DISCS" + Bytes(1, '\0') + Bytes("\0\0\0", 3);
  return db;
}

std::string WriteDb(const TBinaryDb& db) {
  const std::string dir = orv::test::MakeTempDir("dwi");
  // The ".DWI" ending selects index mode, and the data file must lie in the same folder under the
  // table's name plus ".DWD".
  orv::test::WriteFileBytes(dir + "/CDDB001.DWI", db.index);
  orv::test::WriteFileBytes(dir + "/DISCS.DWD", db.data);
  return dir + "/CDDB001.DWI";
}

TEST(TitleIndex, FindsDiscsByTheirId) {
  const std::string index = WriteDb(MakeBinaryDb());
  TCDDataBase db(index);
  EXPECT_TRUE(db.IsIndex());
  // In index mode a text lookup answers false at once, without an attempt to parse the binary
  // file.
  EXPECT_FALSE(db.FindInTextFile("K"));
  ASSERT_TRUE(db.FindDisc(111, "KEY"));
  EXPECT_EQ(db.Names()->Performer(), "Band");
  EXPECT_EQ(db.Names()->Title(), "Record");
  ASSERT_EQ(db.Names()->Count(), 2);
  EXPECT_EQ(db.Names()->GetTrackName(2), "Two");
  EXPECT_EQ(db.Names()->Entry(1).Number, 20000);
  ASSERT_TRUE(db.FindDisc(222, "KEY"));
  EXPECT_EQ(db.Names()->Title(), "Solo");
  EXPECT_EQ(db.Names()->Count(), 0);
  // The hits above took their track count from the data file; this one is for the default names of
  // the miss.
  db.FTrackCount = 3;
  EXPECT_FALSE(db.FindDisc(333, "OTHER"));
  EXPECT_EQ(db.DiscKey(), "OTHER");
  EXPECT_EQ(db.Names()->GetTrackName(3), "Track 3");
  EXPECT_FALSE(db.FindDisc(-1, "X"));
}

TEST(TitleIndex, LongNamesAreCapped) {
  // The long name moves the second disc's entry from offset 40 to 637, which MakeBinaryDb accounts
  // for. Of its 600 letters, the reader keeps 503.
  const std::string index = WriteDb(MakeBinaryDb(Bytes(600, 'n')));
  TCDDataBase db(index);
  ASSERT_TRUE(db.FindDisc(111, "KEY"));
  EXPECT_EQ(db.Names()->GetTrackName(2), Bytes(503, 'n'));
}

TEST(TitleIndex, DamagedFilesAreRefused) {
  const TBinaryDb good = MakeBinaryDb();
  // Changes a fresh copy per case, so each error comes from a single damage.
  auto with = [&](const std::function<void(TBinaryDb&)>& change) {
    TBinaryDb db = good;
    change(db);
    return db;
  };
  const std::string badIndex = " ist kein gültiger Datenbank Index.";
  const std::string badData = " ist keine gültige Datenbank.";
  // The changes go by fixed offsets. In the index, byte 4 is the version, 5 to 8 the table offset,
  // 13 to 16 the first entry's data offset and 17 the low byte of its data file number. Cutting
  // the data to 20 bytes ends it inside the disc name at 9 to 21. "../xx" is as long as "DISCS",
  // so nothing behind it shifts. An entry offset past the data is blamed on the data file,
  // although it stands in the index.
  const struct {
    const char* what;
    TBinaryDb db;
    std::string suffix;
  } cases[] = {
      {"index version 3", with([](TBinaryDb& d) { d.index[4] = 3; }), badIndex},
      {"table offset $FFFFFFFF", with([](TBinaryDb& d) { d.index.replace(5, 4, Le32(0xFFFFFFFF)); }), badIndex},
      {"table offset past the end", with([](TBinaryDb& d) { d.index.replace(5, 4, Le32(5000)); }), badIndex},
      {"wrong index signature", with([](TBinaryDb& d) { d.index[0] = 'X'; }), badIndex},
      {"data file index past the table", with([](TBinaryDb& d) { d.index[17] = 7; }), badIndex},
      {"data file name with a folder", with([](TBinaryDb& d) { d.index.replace(d.index.find("DISCS"), 5, "../xx"); }), badIndex},
      {"data version 2", with([](TBinaryDb& d) { d.data[4] = 2; }), badData},
      {"wrong data signature", with([](TBinaryDb& d) { d.data[0] = 'X'; }), badData},
      {"entry offset past the data", with([](TBinaryDb& d) { d.index.replace(13, 4, Le32(99999)); }), badData},
      {"data cut inside the entry", with([](TBinaryDb& d) { d.data.resize(20); }), badData},
  };
  for (const auto& c : cases) {
    // Constructed outside the try block: opening a damaged index must succeed, and the error
    // belongs to FindDisc.
    TCDDataBase db(WriteDb(c.db));
    try {
      db.FindDisc(111, "KEY");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Exception& e) {
      // The message starts with the file's name, which varies with the temporary folder, so just
      // the fixed part is looked for.
      EXPECT_NE(e.Message().find(c.suffix), std::string::npos) << c.what << ": " << e.Message();
    }
  }
}

TEST(TitleIndex, EveryTruncationGivesAnErrorOrNotFoundNeverACrash) {
  const TBinaryDb good = MakeBinaryDb();
  for (std::size_t n = 0; n < good.index.size(); ++n) {
    TBinaryDb cut = good;
    cut.index.resize(n);
    TCDDataBase db(WriteDb(cut));
    try {
      // A normal return is accepted from n = 37, where the zero after "DISCS" ends (29 + 2 + 6).
      // Cuts to 37, 38 or 39 of the 40 bytes lose nothing but the closing table entry.
      db.FindDisc(111, "KEY");
      // Only a cut inside the unused tail of the file table can still find the disc.
      EXPECT_GE(n, good.index.find("DISCS") + 6) << n;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("ist kein gültiger Datenbank Index."), std::string::npos) << n << ": " << e.Message();
    }
  }
  // The first disc's entry ends where the second's begins; a cut after it loses nothing asked for.
  const std::size_t firstEnd = good.data.find("Solo") - 4;
  for (std::size_t n = 0; n < good.data.size(); ++n) {
    TBinaryDb cut = good;
    cut.data.resize(n);
    TCDDataBase db(WriteDb(cut));
    if (n < firstEnd) {
      EXPECT_THROW(db.FindDisc(111, "KEY"), Exception) << n;
    } else {
      EXPECT_TRUE(db.FindDisc(111, "KEY")) << n;
    }
  }
}

}  // namespace
