// The projects of discwright across starts, as a user meets them: the real program is started
// three times (burner/tests/DiscwrightRoad.cpp drives each start) on one settings folder. A project
// made in the first start is in the tree of the next; the welcome window at the start opens it,
// File > Open another project file, the projects node imports a DDP set. The kept list is read
// back from the settings as another process sees them, the imported project from its file.
#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/registry/RegistryQt.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/DataTrack.h"
#include "tests/support/TestSupport.h"

namespace {

// The lines of one start: word -> values in order.
std::multimap<std::string, std::string> Lines(const std::string& out) {
  std::multimap<std::string, std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos) lines.emplace(line.substr(0, blank), line.substr(blank + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string One(const std::multimap<std::string, std::string>& lines, const std::string& word) {
  auto it = lines.find(word);
  return it == lines.end() ? std::string() : it->second;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& lines, const std::string& word) {
  std::vector<std::string> values;
  for (auto [it, end] = lines.equal_range(word); it != end; ++it) values.push_back(it->second);
  return values;
}

orv::test::CommandResult Start(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ORV_DISCWRIGHT_ROAD};
  argv.insert(argv.end(), args.begin(), args.end());
  orv::test::CommandResult r = orv::test::RunCommand(argv, 180);
  EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r;
}

QStringList KeptList() {
  QStringList files;
  TQtRegistry reg;
  if (!reg.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright\\5.0\\App\\VCD List"))) return files;
  for (int n = 1; reg.ValueExists(QString::number(n)); ++n) files << reg.ReadString(QString::number(n));
  return files;
}

void WriteDDPSet(const std::string& dir) {
  orv::test::WriteFileBytes(dir + "/DATA.DAT", std::string(40 * 2048, '\x03'));
  orv::test::WriteFileBytes(dir + "/AUDIO.DAT", std::string((150 + 300) * 2352, '\x02'));
  std::string id(128, ' ');
  id.replace(0, 8, "DDP 2.00");
  id.replace(8, 13, "4006381333931");
  id.replace(38, 8, "Road Map");
  orv::test::WriteFileBytes(dir + "/ddpid", id);
  struct P { const char* type; const char* length; const char* mode; int pre1; const char* name; };
  std::string map;
  for (const P& p : {P{"D0", "00000040", "10", 0, "DATA.DAT"}, P{"D0", "00000450", "DA", 150, "AUDIO.DAT"}}) {
    std::string m(128, ' ');
    m.replace(0, 4, "VVVM");
    m.replace(4, 2, p.type);
    m.replace(14, 8, p.length);
    m.replace(38, 2, p.mode);
    m[40] = '0';
    char gaps[13];
    std::snprintf(gaps, sizeof gaps, "%04d%04d%04d", p.pre1, 0, 0);
    m.replace(42, 12, gaps);
    m.replace(74, std::strlen(p.name), p.name);
    map += m;
  }
  orv::test::WriteFileBytes(dir + "/ddpms", map);
}

TEST(ProjectRoad, ProjectsAreKeptAcrossStartsAndOpenedFromTheWelcomeWindowFileAndDDP) {
  const std::string dir = orv::test::MakeTempDir("road");
  // The program's folders of a user: projects and samples in folders of this case.
  for (const char* sub : {"tmp", "projects", "samples", "labels"}) std::filesystem::create_directories(dir + "/" + sub);
  {
    TQtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Orv\\Discwright\\5.0\\DataPath"), true));
    int i = 0;
    for (const char* sub : {"tmp", "projects", "samples", "labels"})
      reg.WriteString(QStringLiteral("Item%1").arg(i++), QString::fromStdString(dir + "/" + sub));
  }
  // Start 1: a data disc made on the projects node; the program ends.
  const auto first = Lines(Start({"make"}).out);
  EXPECT_TRUE(All(first, "TREE").empty()) << "a fresh install lists no project";
  const std::string made = One(first, "MADE");
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(QFileInfo(QString::fromStdString(made)).absolutePath(), QString::fromStdString(dir + "/projects"));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(made)));
  EXPECT_EQ(KeptList(), QStringList{QString::fromStdString(made)});

  // Start 2, with the welcome window asked for at the start.
  {
    TQtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Orv\\Discwright\\Tips"), true));
    reg.WriteBool(QStringLiteral("ShowAtAppStart"), true);
  }
  const std::string other = dir + "/Other disc.vcd";
  {
    TTreeVCD project(other, false);
    project.MarkLoaded();
    project.AddDataTrack();
    project.Save();
  }
  const std::string ddp = dir + "/master";
  std::filesystem::create_directories(ddp);
  WriteDDPSet(ddp);
  const auto second = Lines(Start({"reopen", other, ddp + "/ddpid"}).out);
  EXPECT_EQ(One(second, "WELCOME"), "Welcome to Discwright");
  EXPECT_EQ(One(second, "WELCOME_PROJECTS"), "1");
  EXPECT_EQ(One(second, "BUTTON"), "&Open");
  EXPECT_EQ(One(second, "SELECTED"), made) << "the welcome window opens the kept project";
  EXPECT_EQ(One(second, "OPENED"), other) << "File > Open";
  const QDate today = QDate::currentDate();
  const std::string imported = ddp + "/ddp_" + std::to_string(today.day()) + "_" + std::to_string(today.month()) + ".vcd";
  EXPECT_EQ(One(second, "IMPORTED"), imported);
  EXPECT_EQ(One(second, "IMPORTED_TRACKS"), "2");
  EXPECT_EQ(KeptList().size(), 3);

  // Start 3: all three are in the tree.
  {
    TQtRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Orv\\Discwright\\Tips"), true));
    reg.WriteBool(QStringLiteral("ShowAtAppStart"), false);
  }
  const auto third = Lines(Start({"list"}).out);
  auto tree = All(third, "TREE");
  std::sort(tree.begin(), tree.end());
  std::vector<std::string> expected{made, other, imported};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree, expected);

  // The imported project as its file holds it: the set's two streams as image tracks.
  TTreeVCD back(imported, false);
  ASSERT_TRUE(back.LoadChildren());
  ASSERT_EQ(back.GetTrackCount(), 2u);
  auto* data = dynamic_cast<TTreeImageTrack*>(back.GetTrack(0));
  auto* audio = dynamic_cast<TTreeImageTrack*>(back.GetTrack(1));
  ASSERT_TRUE(data && audio);
  EXPECT_EQ(data->FFileName, ddp + "/DATA.DAT");
  EXPECT_EQ(audio->FDataStart, 150 * 2352);
  EXPECT_EQ(back.FUPC, "4006381333931");
  EXPECT_EQ(back.FTitle, "Road Map");
}

}  // namespace
