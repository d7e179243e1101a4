// The size a data track shows (FSectors, kept as the tree changes) against the sectors a layout
// of the same tree takes: never less, and not much more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A file of Size bytes that takes no room on disk: the layout only asks for sizes.
void MakeFile(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0) << path;
  ::close(fd);
}

enum class Sizes { Tiny, Mixed };
enum class Shape { Flat, Deep };

struct TTreeCase {
  const char* Name;
  int Files;
  Sizes Kind;
  Shape Form;
  bool LongNames;
  double MaxOver;  // the shown size exceeds the layout's by at most this share ...
  std::int64_t Slack;  // ... plus this many sectors (the fixed part of small trees)
};

void PrintTo(const TTreeCase& c, std::ostream* os) { *os << c.Name; }

// Builds the tree under Root: flat trees hold 500 files to a folder, deep ones go 7 folders down
// with a few files at every level.
void BuildTree(const TTreeCase& c, const std::string& root) {
  std::mt19937 random(static_cast<unsigned>(c.Files) * 7 + static_cast<unsigned>(c.Kind));
  std::string folder;
  for (int i = 0; i < c.Files; ++i) {
    if (c.Form == Shape::Flat ? i % 500 == 0 : i % 40 == 0) {
      if (c.Form == Shape::Flat) {
        folder = root + "/folder " + std::to_string(i / 500);
      } else {
        folder = root;
        for (int level = 0; level <= (i / 40) % 7; ++level)
          folder += "/level " + std::to_string(level) + " of " + std::to_string(i / 280);
      }
      fs::create_directories(folder);
    }
    std::string name = "file " + std::to_string(i);
    if (c.LongNames) name += " with a name longer than any file system keeps whole " + std::string(i % 90, 'n') + " \u00e9\u4e2d";
    name += c.Kind == Sizes::Tiny ? ".txt" : ".dat";
    std::int64_t size = 1 + i % 100;
    if (c.Kind == Sizes::Mixed) size = std::int64_t(1) << std::uniform_int_distribution<int>(12, 23)(random), size += random() % size;
    MakeFile(folder + "/" + name, size);
  }
}

class ShownSize : public ::testing::TestWithParam<TTreeCase> {};

// Every combination of the file systems the project offers: ISO 9660 off or at a level, Joliet
// on or off, UDF off or at a revision.
std::vector<std::uint32_t> FileSystemChoices() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t iso : {0u, std::uint32_t(fsISOLevel1), std::uint32_t(fsISOLevel2), std::uint32_t(fsISOLevel3)})
    for (std::uint32_t joliet : {0u, std::uint32_t(fsJoliet)})
      for (std::uint32_t udf : {0u, std::uint32_t(fsUDF102), std::uint32_t(fsUDF150), std::uint32_t(fsUDF200),
                                std::uint32_t(fsUDF201)})
        if (iso | joliet | udf) out.push_back(iso | joliet | udf);
  return out;
}

TEST_P(ShownSize, BoundsTheLayout) {
  const TTreeCase& c = GetParam();
  dttest::TDtProject p;
  BuildTree(c, p.dir + "/tree");
  p.AddContents(p.dir + "/tree");
  int laidOut = 0;
  for (std::uint8_t dataType : {std::uint8_t(0), std::uint8_t(1)}) {
    p.SetDataType(dataType);
    for (std::uint32_t choice : FileSystemChoices()) {
      SCOPED_TRACE("file systems 0x" + QString::number(choice, 16).toStdString() + ", data type " +
                   std::to_string(dataType));
      p.SetFileSystems(choice);
      std::uint32_t layout = 0;
      try {
        layout = orv::datatrack::LayoutSectors(*p.track);
      } catch (const std::exception& e) {
        // Joliet alone is no volume the layout makes; other choices must lay out.
        EXPECT_EQ(choice & ~std::uint32_t(fsJoliet), 0u) << e.what();
        continue;
      }
      ++laidOut;
      const std::int64_t shown = p.track->FSectors;
      EXPECT_GE(shown, std::int64_t(layout));
      EXPECT_LE(shown, std::int64_t(layout * (1 + c.MaxOver)) + c.Slack) << "layout " << layout;
    }
  }
  EXPECT_GT(laidOut, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ShownSize,
    ::testing::Values(TTreeCase{"TenTiny", 10, Sizes::Tiny, Shape::Flat, false, 0.15, 64},
                      TTreeCase{"ThousandTinyDeep", 1000, Sizes::Tiny, Shape::Deep, false, 0.15, 64},
                      TTreeCase{"ThousandTinyLongNames", 1000, Sizes::Tiny, Shape::Flat, true, 0.15, 64},
                      TTreeCase{"TenThousandTiny", 10000, Sizes::Tiny, Shape::Flat, false, 0.15, 64},
                      TTreeCase{"TenMixedDeep", 10, Sizes::Mixed, Shape::Deep, true, 0.02, 64},
                      TTreeCase{"ThousandMixed", 1000, Sizes::Mixed, Shape::Flat, true, 0.02, 64},
                      TTreeCase{"TenThousandMixedDeep", 10000, Sizes::Mixed, Shape::Deep, false, 0.02, 64}),
    [](const ::testing::TestParamInfo<TTreeCase>& info) { return std::string(info.param.Name); });

// Taking the tree away again leaves exactly the bound of an empty track: no count drifts when
// entries and folders come and go.
TEST(ShownSizeCounts, ReturnToTheEmptyTrack) {
  dttest::TDtProject p;
  p.SetFileSystems(fsISOLevel2 | fsJoliet | fsUDF102);
  const std::int64_t empty = p.track->FSectors;
  EXPECT_EQ(empty, p.track->SizeOverhead());
  BuildTree(TTreeCase{"", 300, Sizes::Mixed, Shape::Deep, true, 0, 0}, p.dir + "/tree");
  p.AddContents(p.dir + "/tree");
  const auto& counts = p.track->GetTreeCounts();
  EXPECT_EQ(counts.Entries, 300);
  EXPECT_GT(counts.Folders, 7);
  EXPECT_EQ(p.track->FSectors, counts.FileBlocks + p.track->SizeOverhead());
  p.SetFileSystems(fsISOLevel1);
  EXPECT_EQ(p.track->FSectors, counts.FileBlocks + p.track->SizeOverhead());
  while (p.track->FileCount() > 0) p.track->RemoveFileEntry(p.track->GetFileEntry(0));
  while (p.track->SubFolderCount() > 0) p.track->DeleteChild(p.track->SubFolder(0));
  EXPECT_EQ(counts.Entries, 0);
  EXPECT_EQ(counts.Folders, 0);
  EXPECT_EQ(counts.FileBlocks, 0);
  EXPECT_EQ(p.track->FSectors, p.track->SizeOverhead());
}

}  // namespace
