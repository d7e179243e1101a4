// Folders from disk whose names and links the disc cannot take as they are: names that clash
// apart from case, names holding "\" or ":", links to files, to folders and in a cycle. Every
// source file reaches the image once (read back with 7z and isoinfo), every renamed or left-out
// item is reported.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;

namespace {

struct TTreeCase {
  const char* Name;
  std::vector<std::string> Files;                            // relative paths of plain files
  std::vector<std::pair<std::string, std::string>> Links;    // link path -> target (as written)
  std::map<std::string, std::string> OnDisc;                 // disc path -> source path of its bytes
  std::vector<std::string> Reported;                         // texts each expected in one report line
};

const std::vector<TTreeCase>& Cases() {
  static const std::vector<TTreeCase> cases = {
      {"FilesApartFromCase", {"readme.txt", "README.TXT", "Readme.Txt"}, {},
       {{"README.TXT", "README.TXT"}, {"Readme~2.Txt", "Readme.Txt"}, {"readme~3.txt", "readme.txt"}},
       {"as \"Readme~2.Txt\"", "as \"readme~3.txt\""}},
      {"FoldersApartFromCase", {"sub/x.txt", "SUB/x.txt", "SUB/y.txt"}, {},
       {{"SUB/x.txt", "SUB/x.txt"}, {"SUB/y.txt", "SUB/y.txt"}, {"sub~2/x.txt", "sub/x.txt"}},
       {"as \"sub~2\""}},
      {"FileAndFolderApartFromCase", {"data", "DATA/inner.bin"}, {},
       {{"DATA/inner.bin", "DATA/inner.bin"}, {"data~2", "data"}}, {"as \"data~2\""}},
      {"SeparatorsInNames", {"a\\b.txt", "b.txt", "c:d.txt", "a_b.txt", "e\\f/g.txt"}, {},
       {{"a_b~2.txt", "a\\b.txt"}, {"a_b.txt", "a_b.txt"}, {"b.txt", "b.txt"}, {"c_d.txt", "c:d.txt"},
        {"e_f/g.txt", "e\\f/g.txt"}},
       {"as \"a_b~2.txt\"", "as \"c_d.txt\"", "as \"e_f\""}},
      {"LinksToFilesFoldersAndACycle", {"doc.txt", "sub/inner.txt", ".dotfile"},
       {{"link.txt", "doc.txt"}, {"sub/up", ".."}, {"sub/self", "."}, {"outside", "@outside"},
        {"dangling", "nowhere.txt"}},
       {{"doc.txt", "doc.txt"}, {"link.txt", "doc.txt"}, {"sub/inner.txt", "sub/inner.txt"}, {".dotfile", ".dotfile"}},
       {"/up\" to a folder", "/self\" to a folder", "/outside\" to a folder", "/dangling\" is a link to nothing"}},
      {"LoopOfLinks", {"doc.txt"}, {{"loopA", "loopB"}, {"loopB", "loopA"}, {"intoLoop", "loopA"}},
       {{"doc.txt", "doc.txt"}},
       {"/loopA\" is a loop of links (ELOOP); it is left out", "/loopB\" is a loop of links (ELOOP); it is left out",
        "/intoLoop\" is a loop of links (ELOOP); it is left out"}},
      // Control characters become "_" as they do on the disc, told as the separators are.
      {"ControlCharactersInNames", {"new\nline.txt", "new_line.txt", "tab\there.txt", "dir\x01/in.txt"}, {},
       {{"new_line~2.txt", "new\nline.txt"}, {"new_line.txt", "new_line.txt"}, {"tab_here.txt", "tab\there.txt"},
        {"dir_/in.txt", "dir\x01/in.txt"}},
       {"\"new\\x0aline.txt\" is added to \"\\\" as \"new_line~2.txt\": names on the disc hold no control characters.",
        "\"tab\\x09here.txt\" is added to \"\\\" as \"tab_here.txt\": names on the disc hold no control characters.",
        "\"dir\\x01\" is added to \"\\\" as \"dir_\": names on the disc hold no control characters."}},
  };
  return cases;
}

void PrintTo(const TTreeCase& c, std::ostream* os) { *os << c.Name; }

// Every file below Root as relative path -> bytes.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = ReadFileBytes(it->path().string());
  return out;
}

class SourceTrees : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(SourceTrees, EveryFileOnceEveryChangeReported) {
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("isoinfo");
  const TTreeCase& c = GetParam();
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  const std::string outside = p.dir + "/elsewhere";
  fs::create_directories(src);
  fs::create_directories(outside);
  dttest::WritePattern(outside + "/not-in-the-tree.bin", 3000, 99);
  unsigned seed = 1;
  for (const std::string& rel : c.Files) {
    fs::create_directories(fs::path(src + "/" + rel).parent_path());
    dttest::WritePattern(src + "/" + rel, 1000 + seed * 517, seed);
    ++seed;
  }
  for (const auto& [link, target] : c.Links) {
    fs::create_directories(fs::path(src + "/" + link).parent_path());
    fs::create_symlink(target == "@outside" ? outside : target, src + "/" + link);
  }
  orv::project::TFixedAnswers answers;
  p.project->SetQuestions(&answers);
  p.AddContents(src);
  p.SetFileSystems(0x0411);  // ISO 9660 level 1, Joliet, UDF 2.01

  // Reports: one line per renamed or left-out item, nothing else.
  EXPECT_EQ(answers.Reports.size(), c.Reported.size());
  for (const std::string& text : c.Reported) {
    int hits = 0;
    for (const std::string& line : answers.Reports) hits += line.find(text) != std::string::npos;
    EXPECT_EQ(hits, 1) << text;
  }
  EXPECT_EQ(answers.Errors, "");
  // A leading dot is no hidden mark.
  for (std::size_t i = 0; i < p.track->FileCount(); ++i)
    EXPECT_EQ(p.track->GetFileEntry(i)->FAttributes & 0x02u, 0u) << p.track->GetFileEntry(i)->GetDiskName();

  const std::string image = p.dir + "/t.iso";
  TLayoutContext options;
  options.Unattended = true;
  ASSERT_TRUE(SaveImage(*p.track, image, nullptr, options));

  std::map<std::string, std::string> expected;
  for (const auto& [disc, source] : c.OnDisc) expected[disc] = ReadFileBytes(src + "/" + source);

  // UDF, whole tree through 7z: exactly the expected files, nothing twice, nothing from outside.
  const std::string out = p.dir + "/x";
  const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + out, image});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  const auto extracted = FilesBelow(out);
  EXPECT_EQ(extracted.size(), expected.size());
  for (const auto& [disc, bytes] : expected) {
    const auto it = extracted.find(disc);
    ASSERT_NE(it, extracted.end()) << disc;
    EXPECT_TRUE(it->second == bytes) << disc;
  }

  // Joliet through isoinfo: the listing holds each expected file once, each reads back right.
  const auto listing = RunCommand({"isoinfo", "-i", image, "-J", "-f"});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::multiset<std::string> listed;
  std::istringstream lines(listing.out);
  for (std::string l; std::getline(lines, l);) listed.insert(l);
  for (const auto& [disc, bytes] : expected) {
    EXPECT_EQ(listed.count("/" + disc), 1u) << disc;
    const auto x = RunCommand({"isoinfo", "-i", image, "-J", "-x", "/" + disc});
    EXPECT_TRUE(x.out == bytes) << disc;
  }
  std::size_t files = 0;
  for (const std::string& l : listed) files += expected.count(l.substr(1)) ? 1 : 0;
  EXPECT_EQ(files, listed.size() - std::count_if(listed.begin(), listed.end(), [&](const std::string& l) {
                                      return !expected.count(l.substr(1));  // folders
                                    }));
}

INSTANTIATE_TEST_SUITE_P(Trees, SourceTrees, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A folder that cannot be read is reported as a file that cannot be read would be, and is not
// added as an empty folder. Root reads every folder: then the adding runs in a child process
// that has given up root.
TEST(SourceTreesUnreadable, UnreadableFolderIsReportedNotAddedEmpty) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src + "/locked");
  dttest::WritePattern(src + "/locked/secret.bin", 100, 1);
  dttest::WritePattern(src + "/open.bin", 100, 2);
  fs::permissions(src + "/locked", fs::perms::none);
  orv::project::TFixedAnswers answers;
  p.project->SetQuestions(&answers);
  auto add = [&] {
    p.project->BeginAddFiles(0);
    p.track->AddDirectoryContents(src);
  };
  // What the adding gave: the errors, whether "locked" and "open.bin" came in.
  auto outcome = [&] {
    return answers.Errors + "|" + (p.track->FindSubFolder("locked") ? "locked" : "-") + "|" +
           (p.track->FindFile("open.bin") ? "open" : "-");
  };
  std::string result;
  if (::geteuid() != 0) {
    add();
    result = outcome();
  } else {
    for (fs::path f = src; f != f.root_path(); f = f.parent_path())
      fs::permissions(f, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      add();
      const std::string r = outcome();
      const ssize_t n = ::write(pipeFds[1], r.data(), r.size());
      ::_exit(n == static_cast<ssize_t>(r.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  fs::permissions(src + "/locked", fs::perms::owner_all);
  EXPECT_NE(result.find("The folder \"" + src + "/locked\" cannot be read: Permission denied. It is not added."),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("|-|open"), std::string::npos) << result;
}

}  // namespace
