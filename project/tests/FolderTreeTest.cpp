// The data-track folder tree: adding entries with every mode and answer, folders from disk,
// names and 8.3 names, the sorted entry list and the block count.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include <QCryptographicHash>

#include "TestHelpers.h"
#include "base/tools/DWRUtil.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/ModelNode.h"

using namespace testing_project;
using orv::project::TOverwriteAnswer;

namespace {

// Records what the file question was asked with, answers from a script.
class TScriptedAnswers : public orv::project::TFixedAnswers {
 public:
  // Stands for the user ticking the only-newer box while answering.
  bool SetOnlyNewer = false;
  bool LastSingleItem = false;
  // The box is set before the base class answers, so the caller sees both the answer and the
  // changed question. When SetOnlyNewer is false, q.OnlyNewer keeps the value it was asked with.
  TOverwriteAnswer AskFileOverwrite(orv::project::TFileOverwriteQuestion& q) override {
    LastSingleItem = q.SingleItem;
    if (SetOnlyNewer) q.OnlyNewer = true;
    return TFixedAnswers::AskFileOverwrite(q);
  }
};

// A loaded project with one data track in a temporary directory of its own. The member order
// matters: project is built from dir, and answers is declared before project so that it is
// destroyed after it, since the project is given its address.
struct Tree {
  std::string dir = orv::test::MakeTempDir("tree");
  TScriptedAnswers answers;
  TTreeVCD project{dir + "/p.vcd", false};
  TTreeDataTrack* track;
  Tree() {
    project.SetQuestions(&answers);
    project.MarkLoaded();
    track = project.AddDataTrack();
  }
  // Makes an entry that belongs to no folder yet. Nothing is written to disk, so a test can choose
  // any date and size for a file that does not exist.
  std::unique_ptr<TFolderFile> Entry(const std::string& name, double date, std::int64_t size = 10) {
    auto e = std::make_unique<TFolderFile>();
    e->FFileName = dir + "/" + name;
    e->FShortName = MakeISOLevel1Name(name, 0);
    e->FDate = date;
    e->FSize = size;
    return e;
  }
};

// What already holds the name before the new entry arrives.
enum class Existing { None, File, Folder };

// One row of the add test: the state before, the scripted answer, and what must hold afterwards.
// In the flag bytes 2 means yes to all, 4 aborted, 8 a single item and 32 only newer, so 34 is yes
// to all together with only newer.
struct AddCase {
  const char* what;
  int mode;
  Existing existing;
  std::uint8_t flags;
  TOverwriteAnswer answer;
  double newDate;  // the existing side is dated 100
  bool added;      // the new entry is in the folder afterwards
  int questions;
  std::uint8_t flagsAfter;
};

// Read against an existing file, modes 0 and 5 ask, 1 replaces, 2 keeps the old entry, 3 takes an
// older one, and 4 takes one of the same date or newer. An existing folder gives way in mode 1, or
// in mode 0 after a yes, but not in the rows for modes 3 and 4. The only-newer flag is stricter
// than mode 4: dates 100 and 100 are refused even after a yes.
const AddCase kAddCases[] = {
    {"none mode 0", 0, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"none mode 1", 1, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"none mode 2", 2, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"none mode 3", 3, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"none mode 4", 4, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"none mode 5", 5, Existing::None, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"file yes", 0, Existing::File, 0, TOverwriteAnswer::Yes, 200, true, 1, 0},
    {"file no", 0, Existing::File, 0, TOverwriteAnswer::No, 200, false, 1, 0},
    {"file yes to all", 0, Existing::File, 0, TOverwriteAnswer::YesToAll, 200, true, 1, 2},
    {"file abort", 0, Existing::File, 0, TOverwriteAnswer::Abort, 200, false, 1, 4},
    {"file other answer", 0, Existing::File, 0, TOverwriteAnswer::Other, 200, true, 1, 0},
    {"file mode 5 yes", 5, Existing::File, 0, TOverwriteAnswer::Yes, 200, true, 1, 0},
    {"file after yes to all", 0, Existing::File, 2, TOverwriteAnswer::No, 200, true, 0, 2},
    {"file yes to all, only newer, older", 0, Existing::File, 2 | 32, TOverwriteAnswer::No, 50, false, 0, 34},
    {"file yes to all, only newer, newer", 0, Existing::File, 2 | 32, TOverwriteAnswer::No, 200, true, 0, 34},
    {"file only newer, yes, older", 0, Existing::File, 32, TOverwriteAnswer::Yes, 50, false, 1, 32},
    {"file only newer, yes to all, older", 0, Existing::File, 32, TOverwriteAnswer::YesToAll, 50, false, 1, 34},
    {"file only newer, yes, same time", 0, Existing::File, 32, TOverwriteAnswer::Yes, 100, false, 1, 32},
    {"file single item", 0, Existing::File, 8, TOverwriteAnswer::Yes, 200, true, 1, 8},
    {"file mode 1", 1, Existing::File, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"file mode 2", 2, Existing::File, 0, TOverwriteAnswer::Yes, 200, false, 0, 0},
    {"file mode 3 older", 3, Existing::File, 0, TOverwriteAnswer::No, 50, true, 0, 0},
    {"file mode 3 newer", 3, Existing::File, 0, TOverwriteAnswer::No, 200, false, 0, 0},
    {"file mode 4 newer", 4, Existing::File, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"file mode 4 same", 4, Existing::File, 0, TOverwriteAnswer::No, 100, true, 0, 0},
    {"file mode 4 older", 4, Existing::File, 0, TOverwriteAnswer::No, 50, false, 0, 0},
    {"folder yes", 0, Existing::Folder, 0, TOverwriteAnswer::Yes, 200, true, 1, 0},
    {"folder no", 0, Existing::Folder, 0, TOverwriteAnswer::No, 200, false, 1, 0},
    {"folder abort", 0, Existing::Folder, 0, TOverwriteAnswer::Abort, 200, false, 1, 4},
    {"folder after yes to all", 0, Existing::Folder, 2, TOverwriteAnswer::No, 200, true, 0, 2},
    {"folder only newer, older", 0, Existing::Folder, 2 | 32, TOverwriteAnswer::No, 50, false, 0, 34},
    {"folder mode 1", 1, Existing::Folder, 0, TOverwriteAnswer::No, 200, true, 0, 0},
    {"folder mode 3", 3, Existing::Folder, 0, TOverwriteAnswer::Yes, 50, false, 0, 0},
    {"folder mode 4", 4, Existing::Folder, 0, TOverwriteAnswer::Yes, 200, false, 0, 0},
};

}  // namespace

TEST(FolderTree, AddFileEntryModesAnswersAndFlags) {
  // Each row gets a new Tree, so flags, question counts and entries cannot leak into the next one.
  for (const AddCase& c : kAddCases) {
    SCOPED_TRACE(c.what);
    Tree t;
    TTreeFileFolder* sub = nullptr;
    if (c.existing == Existing::File) {
      // The existing name, the new name and the looked-up names differ in case on purpose:
      // matching has to ignore it. Using amReplace here leaves the question count at 0.
      ASSERT_NE(t.track->AddFileEntry(t.Entry("Name.txt", 100, 4096), amReplace), nullptr);
    } else if (c.existing == Existing::Folder) {
      sub = t.track->NewSubFolder("name.TXT");
      sub->FDate = 100;
    }
    // Taken after the existing entry is in place, so a replaced file's 2 blocks (4096 bytes) are
    // part of it.
    const std::int64_t blocksBefore = t.track->GetTreeCounts().FileBlocks;
    t.project.FAddFlags = c.flags;
    t.answers.FileAnswer = c.answer;
    TFolderFile* added = t.track->AddFileEntry(t.Entry("name.txt", c.newDate, 10000), c.mode);
    EXPECT_EQ(added != nullptr, c.added);
    EXPECT_EQ(t.answers.FileQuestions, c.questions);
    EXPECT_EQ(t.project.FAddFlags, c.flagsAfter);
    // LastSingleItem means something only if a question was asked.
    if (c.questions) {
      EXPECT_EQ(t.answers.LastSingleItem, (c.flags & 8) != 0);
    }
    TFolderFile* found = t.track->FindFile("NAME.TXT");
    const bool folderLeft = t.track->FindSubFolder("name.txt") != nullptr;
    if (c.added) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->FDate, c.newDate);
      EXPECT_FALSE(folderLeft);
      EXPECT_EQ(t.track->FileCount(), 1u);
      // 10000 bytes are 5 blocks, in place of the 2 blocks of the entry it replaced.
      EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, blocksBefore + 5 - (c.existing == Existing::File ? 2 : 0));
    } else {
      // A refused entry must leave no trace: the blocks, the folder and the old file's date of 100
      // all stay.
      EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, blocksBefore);
      EXPECT_EQ(folderLeft, c.existing == Existing::Folder);
      if (c.existing == Existing::File) {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->FDate, 100);
      }
    }
  }
}

// The answer sets 2 and the box sets 32. The box already applies to the entry being asked about:
// dated 50 against 100, it is refused in spite of yes to all.
TEST(FolderTree, TheOnlyNewerBoxOfTheDialogIsRemembered) {
  Tree t;
  t.track->AddFileEntry(t.Entry("a.txt", 100), amReplace);
  t.answers.SetOnlyNewer = true;
  t.answers.FileAnswer = TOverwriteAnswer::YesToAll;
  EXPECT_EQ(t.track->AddFileEntry(t.Entry("a.txt", 50), amAsk), nullptr);
  EXPECT_EQ(t.project.FAddFlags, 2 | 32);
}

// The first name takes the plain eight characters. Later ones shorten the base until the number
// fits, starting at 2: LONGFI~2 is six characters plus two. The third name differs in case and
// still joins the same run.
TEST(FolderTree, ShortNamesStayUnique) {
  Tree t;
  auto* a = t.track->AddFileEntry(t.Entry("LongFileName1.txt", 1), amAsk);
  auto* b = t.track->AddFileEntry(t.Entry("LongFileName2.txt", 1), amAsk);
  auto* c = t.track->AddFileEntry(t.Entry("longfilename3.txt", 1), amAsk);
  EXPECT_EQ(a->FShortName, "LONGFILE.TXT");
  EXPECT_EQ(b->FShortName, "LONGFI~2.TXT");
  EXPECT_EQ(c->FShortName, "LONGFI~3.TXT");
  // Replacing an entry keeps its short name.
  t.answers.FileAnswer = TOverwriteAnswer::Yes;
  auto* b2 = t.track->AddFileEntry(t.Entry("LongFileName2.txt", 5), amAsk);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->FShortName, "LONGFI~2.TXT");

  TTreeFileFolder* f1 = t.track->NewSubFolder("Documents and Settings A");
  TTreeFileFolder* f2 = t.track->NewSubFolder("Documents and Settings B");
  TTreeFileFolder* f3 = t.track->NewSubFolder("Documents and Settings C");
  EXPECT_EQ(f1->FShortName, "DOCUMENT");
  EXPECT_EQ(f2->FShortName, "DOCUME~2");
  EXPECT_EQ(f3->FShortName, "DOCUME~3");
  // A folder's short name also avoids the entries' short names.
  TTreeFileFolder* f4 = t.track->NewSubFolder("LONGFILE.TXT folder");
  EXPECT_NE(f4->FShortName, "LONGFILE.TXT");
  // Lookups by short name ignore case too, and they return the very objects added above.
  EXPECT_EQ(t.track->FindSubFolderByShortName("docume~2"), f2);
  EXPECT_EQ(t.track->FindFileByShortName("longfi~3.txt"), c);
}

// Find reports an index as well as a hit. On a miss it is the place where the key would be
// inserted: "b" between "a" and "c" gives 1, and "z" after both gives 2.
TEST(FolderTree, FindFollowsTheBinarySearch) {
  struct Row {
    std::vector<std::string> names;
    std::string key;
    bool found;
    std::size_t index;
  };
  // Among equal names the expected index is the one a halving search meets first, not the
  // leftmost. For three times "b" the middle of 0 to 2 is 1, so 1 is expected and not 0.
  const Row rows[] = {
      {{"a", "b", "b", "c"}, "B", true, 1},
      {{"b", "b", "b"}, "b", true, 1},
      {{"a", "c"}, "b", false, 1},
      {{}, "x", false, 0},
      {{"a", "c"}, "z", false, 2},
      // A key is a name: "\\" in it is a character, not a folder separator.
      {{"b.txt", "a\\b.txt"}, "a\\b.txt", true, 0},
  };
  for (const Row& r : rows) {
    TFolderFileList list;
    for (const auto& n : r.names) {
      auto e = std::make_unique<TFolderFile>();
      // The directory part takes no part in the comparison, as the keys are bare names.
      e->FFileName = "/x/" + n;
      list.Insert(std::move(e));
    }
    // Starts at a value no row expects, so a Find that leaves the index unset is noticed even
    // where 0 is right.
    std::size_t index = 99;
    EXPECT_EQ(list.Find(r.key, index), r.found) << r.key;
    EXPECT_EQ(index, r.index) << r.key;
  }
}

TEST(FolderTree, EntriesOutOfOrderInAFileAreSortedOnLoad) {
  Tree t;
  // A folder record whose entries are not in name order (files made elsewhere).
  orv::project::TProjectWriter w;
  // The record is built by hand in stream order: folder date, number of subfolders (0), number of
  // entries, then the entries themselves.
  w.WriteU32(orv::project::DateTimeToFileDate(45000));
  w.WriteI32(0);
  const char* names[] = {"zz.txt", "aa.txt", "mm.txt"};
  w.WriteI32(3);
  for (const char* n : names) {
    auto e = t.Entry(n, 45000);
    e->SaveToStream(w);
  }
  orv::project::TProjectReader r(w.Bytes());
  TTreeFileFolder* f = t.track->NewSubFolder("f");
  f->LoadFolderRecord(r, false, 1);
  // The order matters beyond display: a binary search over zz, aa, mm would miss names that are
  // present, which is why each name is looked up again below.
  ASSERT_EQ(f->FileCount(), 3u);
  EXPECT_EQ(f->GetFileEntry(0)->GetDiskName(), "aa.txt");
  EXPECT_EQ(f->GetFileEntry(2)->GetDiskName(), "zz.txt");
  for (const char* n : names) EXPECT_NE(f->FindFile(n), nullptr) << n;
  // An inserted link file goes to its place too.
  auto link = t.Entry("bb.lnk", 1);
  f->AddFileEntry(std::move(link), amAsk);
  EXPECT_EQ(f->GetFileEntry(1)->GetDiskName(), "bb.lnk");
  EXPECT_NE(f->FindFile("BB.LNK"), nullptr);
}

// Blocks are 2048 bytes and a started block counts in full, so 5000 bytes take 3. The total covers
// the whole tree below the track: the same disk file added again in a subfolder counts again, and
// deleting that subfolder takes its 3 blocks away.
TEST(FolderTree, BlocksFollowTheEntries) {
  Tree t;
  const std::string file = t.dir + "/five.bin";
  orv::test::WriteFileBytes(file, std::string(5000, 'x'));
  const std::int64_t before = t.track->GetTreeCounts().FileBlocks;
  TFolderFile* e = t.track->AddFile(file);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, before + 3);
  TTreeFileFolder* sub = t.track->NewSubFolder("sub");
  sub->AddFile(file);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, before + 6);
  t.track->DeleteChild(sub);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, before + 3);
  // The entry is destroyed here, so e must not be used afterwards.
  e->RemoveAndFree();
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, before);
}

TEST(FolderTree, AddingDiskFolders) {
  Tree t;
  namespace fs = std::filesystem;
  const std::string src = t.dir + "/src/Music";
  fs::create_directories(src + "/Rock");
  orv::test::WriteFileBytes(src + "/a.txt", "a");
  orv::test::WriteFileBytes(src + "/Rock/b.txt", "bb");

  // Opens a new add operation; the folder calls in this test each follow one of their own.
  t.project.BeginAddFiles(0);
  t.track->AddFolder(src, false);
  TTreeFileFolder* music = t.track->FindSubFolder("music");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->FShortName, "MUSIC");
  ASSERT_NE(music->FindSubFolder("Rock"), nullptr);
  EXPECT_NE(music->FindSubFolder("Rock")->FindFile("b.txt"), nullptr);
  EXPECT_EQ(t.answers.FolderQuestions, 0);

  // The same folder again: one folder question; yes-to-all answers the file questions too.
  t.answers.FolderAnswer = TOverwriteAnswer::YesToAll;
  // The music pointer from the first add is used again below, so this add has to merge into the
  // existing folder and not build a new one. a.txt is replaced, which keeps the file count at 1.
  t.project.BeginAddFiles(0);
  t.track->AddFolder(src, false);
  EXPECT_EQ(t.answers.FolderQuestions, 1);
  EXPECT_EQ(t.answers.FileQuestions, 0);
  EXPECT_EQ(music->FileCount(), 1u);

  // Declined: nothing changes.
  t.answers.FolderAnswer = TOverwriteAnswer::No;
  // The yes to all given above belonged to the previous add. After a new begin the folder is asked
  // about again, which brings the count to 2.
  t.project.BeginAddFiles(0);
  t.track->AddFolder(src, false);
  EXPECT_EQ(t.answers.FolderQuestions, 2);

  // A file entry of the folder's very name blocks it.
  t.track->AddFileEntry(t.Entry("Rock", 1), amReplace);
  t.project.BeginAddFiles(0);
  t.track->AddFolder(src + "/Rock", false);
  EXPECT_NE(t.answers.Errors.find("Cannot create or replace Rock. A file with this name already exists."),
            std::string::npos);
  // Looks only at the track's top level; the Rock inside Music is another folder and is still
  // there.
  EXPECT_EQ(t.track->FindSubFolder("Rock"), nullptr);

  // One of its name in another case does not: the folder comes in under a unique name, told.
  t.track->RemoveFileEntry(t.track->FindFile("Rock")).reset();
  t.track->AddFileEntry(t.Entry("ROCK", 1), amReplace);
  // The earlier message is still in Errors and would fail the check for an empty text.
  t.answers.Errors.clear();
  t.project.BeginAddFiles(0);
  t.track->AddFolder(src + "/Rock", false);
  EXPECT_EQ(t.answers.Errors, "");
  ASSERT_NE(t.track->FindSubFolder("Rock~2"), nullptr);
  EXPECT_NE(t.track->FindSubFolder("Rock~2")->FindFile("b.txt"), nullptr);
  ASSERT_EQ(t.answers.Reports.size(), 1u);
  EXPECT_NE(t.answers.Reports[0].find("\"Rock\" is added to \"\\\" as \"Rock~2\""), std::string::npos)
      << t.answers.Reports[0];
}

// All three files collide, so without the abort there would be three questions. Exactly one shows
// that the remaining files are skipped and not asked about.
TEST(FolderTree, AbortStopsTheWholeAdd) {
  Tree t;
  namespace fs = std::filesystem;
  const std::string src = t.dir + "/src";
  fs::create_directories(src);
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) orv::test::WriteFileBytes(src + "/" + n, n);
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) t.track->AddFileEntry(t.Entry(n, 1), amReplace);
  t.answers.FileAnswer = TOverwriteAnswer::Abort;
  t.project.BeginAddFiles(0);
  t.track->AddDirectoryContents(src);
  EXPECT_EQ(t.answers.FileQuestions, 1);
  EXPECT_TRUE(t.project.FAddFlags & afCancelled);
}

// Rename takes the wanted name by reference and the current name beside it. On refusal the wanted
// name is overwritten with the current one, so the test sets the variable again before every call.
TEST(FolderTree, RenameRefusesTakenNames) {
  Tree t;
  TTreeFileFolder* a = t.track->NewSubFolder("Alpha");
  t.track->NewSubFolder("Beta");
  t.track->AddFileEntry(t.Entry("gamma", 1), amReplace);
  std::string name = "beta";
  EXPECT_FALSE(a->Rename(name, "Alpha"));
  EXPECT_EQ(name, "Alpha");
  EXPECT_NE(t.answers.Errors.find("The name of \"Alpha\" cannot be changed"), std::string::npos);
  // A file entry blocks a folder's name as another folder does, again regardless of case.
  name = "GAMMA";
  EXPECT_FALSE(a->Rename(name, "Alpha"));
  name = "ALPHA";  // only the case changes
  EXPECT_TRUE(a->Rename(name, "Alpha"));
  name = "Zeta";
  // The folder is called "ALPHA" since the previous step, so that is now the old name to pass.
  EXPECT_TRUE(a->Rename(name, "ALPHA"));
  EXPECT_EQ(t.track->FindSubFolder("zeta"), a);
  EXPECT_EQ(t.track->SubFolder(1), a);  // sorted after Beta
}

// The first folder carries no number and the count goes on at 2, because each call leaves its
// folder in the track.
TEST(FolderTree, NewFolderNames) {
  Tree t;
  EXPECT_EQ(t.track->NewFolder()->GetName(), "New Folder");
  EXPECT_EQ(t.track->NewFolder()->GetName(), "New Folder (2)");
  EXPECT_EQ(t.track->NewFolder()->GetName(), "New Folder (3)");
}

// A disc name replaces the file's own name for sorting, lookup and the short name. As "y.txt" the
// entry moves from first place to index 1, between m and z; an empty disc name brings back
// "a.txt". The entry stays the same object, only its place changes.
TEST(FolderTree, NewDiscNameKeepsTheListSorted) {
  Tree t;
  TFolderFile* a = t.track->AddFileEntry(t.Entry("a.txt", 1), amAsk);
  t.track->AddFileEntry(t.Entry("m.txt", 1), amAsk);
  t.track->AddFileEntry(t.Entry("z.txt", 1), amAsk);
  a->SetDestName("y.txt");
  EXPECT_EQ(t.track->GetFileEntry(1)->GetDiskName(), "y.txt");
  EXPECT_EQ(t.track->FindFile("y.txt"), a);
  EXPECT_EQ(a->FShortName, "Y.TXT");
  a->SetDestName("");
  EXPECT_EQ(t.track->FindFile("a.txt"), a);
}

namespace {
// Builds an ISO 9660 directory record: 33 fixed bytes, then the name. The length must fit its
// single byte, so a name can have at most 222 bytes. Extent and size are filled in only in their
// low-byte-first halves, at offsets 2 and 10; the other halves stay zero.
std::vector<std::uint8_t> DirectoryRecord(const std::vector<std::uint8_t>& name, std::uint32_t extent,
                                          std::uint32_t size) {
  std::vector<std::uint8_t> r(33 + name.size(), 0);
  r[0] = static_cast<std::uint8_t>(r.size());
  for (int i = 0; i < 4; ++i) {
    r[2 + i] = static_cast<std::uint8_t>(extent >> (8 * i));
    r[10 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  // The year byte counts from 1900, so 120 is 2020, and the last byte is the offset from GMT.
  const std::uint8_t date[7] = {120, 5, 17, 10, 30, 0, 0};  // 2020-05-17 10:30:00
  std::copy(date, date + 7, r.begin() + 18);
  r[32] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 33);
  return r;
}
// Two bytes per character, high byte first. The high byte is always 0, so only ASCII input gives
// the right result.
std::vector<std::uint8_t> Ucs2(const std::string& ascii) {
  std::vector<std::uint8_t> b;
  for (char c : ascii) {
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(c));
  }
  return b;
}
}  // namespace

TEST(FolderTree, ImportedEntriesAndFolders) {
  Tree t;
  const std::int64_t blocks = t.track->GetTreeCounts().FileBlocks;
  // With this flag the name bytes are read as two-byte characters; it has to be set before the
  // record is parsed.
  t.project.FAddFlags = afUnicodeNames;
  auto rec = DirectoryRecord(Ucs2("My Song.mp3;1"), 1234, 5000);
  auto e = TFolderFile::CreateImported(rec.data(), rec.size(), 2, t.track);
  // The ";1" version suffix is not part of the name.
  EXPECT_EQ(e->FFileName, "My Song.mp3");
  EXPECT_EQ(e->FShortName, MakeISOLevel1Name("My Song.mp3", 2));
  EXPECT_EQ(e->FPosition, 1234u);
  EXPECT_EQ(e->FSize, 5000);
  EXPECT_TRUE(e->FMultiSession);
  // Read before the entry is moved into the track; after the move e is empty until it is assigned
  // again.
  const std::int64_t entries = t.track->GetTreeCounts().Entries;
  t.track->AddFileEntry(std::move(e), amAsk);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, blocks) << "imported entries take no new blocks";
  EXPECT_EQ(t.track->GetTreeCounts().Entries, entries + 1) << "but have records in the new directories";

  // Without the flag the name is read as single bytes. An all-capital name is then turned into
  // "Readme.txt" for the long name, while the short name keeps its capitals.
  t.project.FAddFlags = 0;
  const std::string plain = "README.TXT;1";
  rec = DirectoryRecord(std::vector<std::uint8_t>(plain.begin(), plain.end()), 20, 10);
  e = TFolderFile::CreateImported(rec.data(), rec.size(), 0, t.track);
  EXPECT_EQ(e->FFileName, "Readme.txt");
  EXPECT_EQ(e->FShortName, "README.TXT");

  const std::string dirName = "DOCS";
  rec = DirectoryRecord(std::vector<std::uint8_t>(dirName.begin(), dirName.end()), 30, 2048);
  // CreateImported returns a loose entry that the caller adds, while this call puts the folder
  // into the track itself and returns a plain pointer.
  TTreeFileFolder* f = t.track->ImportDirectoryRecord(rec.data(), rec.size());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetName(), "Docs");
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(f->FDate, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(y, 2020);
  EXPECT_EQ(h, 10);
  // A record whose name runs past its end is refused.
  rec[32] = 200;
  EXPECT_THROW(t.track->ImportDirectoryRecord(rec.data(), rec.size()), EVCDReadError);
  EXPECT_THROW(TFolderFile::CreateImported(rec.data(), rec.size(), 0, t.track), EVCDReadError);
}

// Growing the file on disk does not change the entry by itself; size and blocks follow in
// RefreshFiles. 100 bytes take 1 block, 10000 take 5.
TEST(FolderTree, RefreshFilesFollowsTheDisk) {
  Tree t;
  const std::string file = t.dir + "/grow.bin";
  orv::test::WriteFileBytes(file, std::string(100, 'x'));
  TTreeFileFolder* sub = t.track->NewSubFolder("sub");
  TFolderFile* e = sub->AddFile(file);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, 1);
  orv::test::WriteFileBytes(file, std::string(10000, 'x'));
  int steps = 0;
  // The callback runs once per entry and once per subfolder, at any depth, which makes it usable
  // for progress.
  t.track->RefreshFiles([&] { ++steps; });
  EXPECT_EQ(e->FSize, 10000);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, 5);
  EXPECT_EQ(steps, 2);  // one entry, one folder
}

TEST(FolderTree, DropsInsideTheTree) {
  Tree t;
  TTreeFileFolder* a = t.track->NewSubFolder("A");
  TTreeFileFolder* b = t.track->NewSubFolder("B");
  TTreeFileFolder* a1 = a->NewSubFolder("A1");
  // Moving a folder below itself would cut the branch off from the tree, so it has to be refused
  // before anything is moved.
  EXPECT_FALSE(a1->AcceptsFolder(a)) << "a folder into its own subfolder";
  EXPECT_FALSE(a->AcceptsFolder(a));
  EXPECT_TRUE(b->AcceptsFolder(a1));
  // The drop moves the folder object itself, so a1 stays valid and its path changes with its new
  // parent.
  ASSERT_TRUE(b->DropFolder(a1));
  EXPECT_EQ(b->FindSubFolder("a1"), a1);
  EXPECT_EQ(a->FindSubFolder("a1"), nullptr);
  EXPECT_EQ(a1->GetPath(), "\\B\\A1");
  // A name that is taken in the target is refused.
  TTreeFileFolder* other = a->NewSubFolder("A1");
  EXPECT_FALSE(b->DropFolder(other));
  EXPECT_NE(t.answers.Errors.find("Cannot create or replace A1."), std::string::npos);
  EXPECT_EQ(a->FindSubFolder("A1"), other);

  TFolderFile* e = a->AddFileEntry(t.Entry("f.txt", 10, 5000), amAsk);
  const std::int64_t blocks = t.track->GetTreeCounts().FileBlocks;
  EXPECT_FALSE(a->AcceptsFileEntry(e)) << "a file on its own folder";
  // The move changes the entry's owner and its FFolder but not the track's total, since both
  // folders lie in the same tree.
  ASSERT_TRUE(b->DropFileEntry(e));
  EXPECT_EQ(b->FindFile("f.txt"), e);
  EXPECT_EQ(a->FindFile("f.txt"), nullptr);
  EXPECT_EQ(e->FFolder, b);
  EXPECT_EQ(t.track->GetTreeCounts().FileBlocks, blocks);
  // Refused by the user: the entry stays where it was.
  a->AddFileEntry(t.Entry("f.txt", 20), amAsk);
  t.answers.FileAnswer = TOverwriteAnswer::No;
  EXPECT_FALSE(a->DropFileEntry(e));
  EXPECT_EQ(b->FindFile("f.txt"), e);
  EXPECT_EQ(e->FFolder, b);
  // The date of 20 shows that A still holds its own entry and not the dropped one, which is dated
  // 10.
  EXPECT_EQ(a->FindFile("f.txt")->FDate, 20);
}

// The 8.3 names a folder hands out when many names share their short form, after removals that
// free some of them, replacements, renames and new folders: the whole tree's names and short
// names, in tree order, against the list this sequence has always produced (its SHA-256).
TEST(FolderTree, ShortNamesOfCollidingNamesStayAsBefore) {
  Tree t;
  namespace fs = std::filesystem;
  const std::string src = t.dir + "/src";
  fs::create_directories(src);
  char name[64];
  for (int i = 0; i < 150; ++i) {
    // The numbers 0000 to 0099 share the short form PHOTO_00.JPG. The first takes it, 0001 gets ~2
    // and 0003 gets ~4; from ~10 on the base loses another letter. 0100 finds PHOTO_01.JPG free,
    // and the run then continues up to ~149.
    std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
    orv::test::WriteFileBytes(src + "/" + name, "x");
  }
  for (int i = 0; i < 12; ++i) {
    std::snprintf(name, sizeof name, "documents_%02d", i);
    fs::create_directories(src + "/" + name);
    orv::test::WriteFileBytes(src + "/" + name + "/readme.txt", "r");
  }
  for (const char* n : {"Documents_a.txt", "DOCUMENTS.TXT", "\xC3\x84rger_1.txt", "\xC3\x84rger_2.txt",
                        "noextensionatall", "noextension_too", "a.b.c.d", "a.b.c.e"})
    orv::test::WriteFileBytes(src + "/" + n, "y");
  t.project.BeginAddFiles(0);
  t.track->AddDirectoryContents(src);

  // Removals free short names in the middle of the run; later entries take the lowest free ones.
  for (int i = 10; i < 20; ++i) {
    std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
    t.track->RemoveFileEntry(t.track->FindFile(name)).reset();
  }
  for (int i = 0; i < 15; ++i) {
    std::snprintf(name, sizeof name, "photo_9%03d.jpg", i);
    auto e = t.Entry(name, 5);
    // With an empty short name the folder has to form one itself. photo_9000 gets the free
    // PHOTO_90.JPG, 9001 to 9010 fill ~11 to ~20, and 9011 goes on at ~150, where the base is down
    // to four letters.
    e->FShortName.clear();
    t.track->AddFileEntry(std::move(e), amAsk);
  }
  // A replacement keeps or re-forms its short name; a subfolder renamed and new folders.
  t.track->AddFileEntry(t.Entry("photo_0003.jpg", 1e6), amReplace);
  auto other = t.Entry("photo_0004.jpg", 1e6);
  // This replacement brings a short name of its own. The four lines searched for below do not
  // include it, so only the digest covers the result.
  other->FShortName = "PHOTO~3.JPG";
  t.track->AddFileEntry(std::move(other), amReplace);
  std::string newName = "documents_99";
  t.track->FindSubFolder("documents_03")->Rename(newName, "documents_03");
  t.track->NewFolder();
  t.track->NewFolder();
  t.track->NewSubFolder("DOCUMENTS");

  std::string list;
  // A std::function, because the lambda calls itself by name. Each folder lists its files first,
  // then each subfolder followed at once by that subfolder's contents.
  std::function<void(TTreeFileFolder*, const std::string&)> walk = [&](TTreeFileFolder* f,
                                                                      const std::string& path) {
    for (std::size_t i = 0; i < f->FileCount(); ++i)
      list += path + f->GetFileEntry(i)->GetDiskName() + "\t" + f->GetFileEntry(i)->FShortName + "\n";
    for (std::size_t i = 0; i < f->SubFolderCount(); ++i) {
      TTreeFileFolder* s = f->SubFolder(i);
      list += path + s->GetName() + "/\t" + s->FShortName + "\n";
      walk(s, path + s->GetName() + "/");
    }
  };
  walk(t.track, "/");
  // These lines can be worked out by hand and show what went wrong more clearly than a digest.
  // documents_03 was the fourth folder to want DOCUMENT, hence ~4, and it still has that number as
  // documents_99.
  for (const char* line : {"/photo_9001.jpg\tPHOTO~11.JPG\n", "/photo_9011.jpg\tPHOT~150.JPG\n",
                           "/photo_0003.jpg\tPHOTO_~4.JPG\n", "/documents_99/\tDOCUME~4\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << list;
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(list), QCryptographicHash::Sha256).toHex();
  // Any change of a name, a short name or the order changes the digest, so the full list is
  // printed on failure.
  EXPECT_EQ(digest.toStdString(), "99c4e598a9d2cb0705c022ee63aeea69df670ca47920394e1c19137793ecbd28") << list;
}

// Names compare as their case-insensitive UTF-16 forms do, ASCII or not, and names that compare
// equal fold to one key.
TEST(ProjectNames, CompareNamesAsUnicodeComparisonDoes) {
  // The fixed seed gives the same pairs on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  // Besides case pairs there are characters that sort between the capital and small ASCII letters,
  // where folding up or down gives different orders. There are also multi-byte UTF-8 sequences and
  // a lone 0xFF, which is not valid UTF-8.
  const std::vector<std::string> parts = {"a", "A", "z", "Z", "_", "~", "1", ".", "[", "`", "\xC3\xA4", "\xC3\x84",
                                          "\xE2\x84\xAA", "k", "K", "\xC5\xBF", "s", "\xF0\x9F\x98\x80", "\xFF"};
  for (int round = 0; round < 20000; ++round) {
    std::string a, b;
    for (std::size_t i = 0, n = rng() % 5; i < n; ++i) a += parts[rng() % parts.size()];
    // One time in three b starts as a copy of a. Otherwise long common beginnings and equal names
    // would be rare; a and b are equal here when nothing more is appended.
    b = rng() % 3 == 0 ? a : std::string();
    for (std::size_t i = 0, n = rng() % 5; i < n; ++i) b += parts[rng() % parts.size()];
    const int expected = QString::compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                          QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                                          Qt::CaseInsensitive);
    // Only the sign of Qt's result has a meaning, while CompareNames is held to exactly -1, 0 or
    // 1.
    const int sign = expected < 0 ? -1 : (expected > 0 ? 1 : 0);
    ASSERT_EQ(orv::project::CompareNames(a, b), sign) << a << " / " << b;
    // Lookups by folded key agree with the comparison only if equal names share a key. The
    // reverse, that different names have different keys, is not tested here.
    if (sign == 0) {
      ASSERT_EQ(orv::project::FoldName(a), orv::project::FoldName(b)) << a << " / " << b;
    }
  }
}
