// The size `dwtool dump` shows for a data track is the sectors `dwtool save-image` writes for it
// (directories, descriptors and each file's rounding included), for trees of many small files.
#include <gtest/gtest.h>

#include <filesystem>

#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using orv::test::RunCommand;

namespace {

struct TSizeCase {
  int Files;
  const char* FileSystems;
};

void PrintTo(const TSizeCase& c, std::ostream* os) { *os << c.Files << " files, " << c.FileSystems; }

class LayoutSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(LayoutSize, DumpShowsTheSectorsOfTheSavedImage) {
  const TSizeCase& c = GetParam();
  const std::string dir = orv::test::MakeTempDir("size");
  // Files of a few bytes, 500 to a folder, with names of varying length.
  for (int i = 0; i < c.Files; ++i) {
    const std::string folder = dir + "/tree/folder" + std::to_string(i / 500);
    if (i % 500 == 0) fs::create_directories(folder);
    orv::test::WriteFileBytes(folder + "/file number " + std::to_string(i) + std::string(i % 17, 'x') + ".txt",
                              std::to_string(i));
  }
  const auto made = RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree", "--fs", c.FileSystems}, 600);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto dump = RunCommand({DWTOOL_PATH, "dump", dir + "/p.vcd"}, 600);
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  // "track 1: data "LABEL" pregap 150 postgap 0 sectors N mode 2"
  const std::size_t line = dump.out.find("track 1: data ");
  ASSERT_NE(line, std::string::npos) << dump.out.substr(0, 2000);
  const std::size_t at = dump.out.find(" sectors ", line);
  ASSERT_NE(at, std::string::npos) << dump.out.substr(line, 200);
  const std::uint64_t shown = std::stoull(dump.out.substr(at + 9));
  const auto saved = RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/p.iso"}, 600);
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const std::uint64_t written = fs::file_size(dir + "/p.iso") / 2048;
  EXPECT_GE(shown, written);
  EXPECT_LE(shown, written + written / 100);
  // The files themselves are far from the whole: one sector each is well below the size shown.
  EXPECT_GT(shown, static_cast<std::uint64_t>(c.Files));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Trees, LayoutSize,
                         ::testing::Values(TSizeCase{10, "iso1,joliet,udf102"}, TSizeCase{10, "iso2"},
                                           TSizeCase{10000, "iso1,joliet,udf102"}, TSizeCase{10000, "iso3,joliet"},
                                           TSizeCase{10000, "udf201"}));
// A hundred thousand files: labelled slow in the build, left out of the all-in-one run.
INSTANTIATE_TEST_SUITE_P(LargeTree, LayoutSize, ::testing::Values(TSizeCase{100000, "iso1,joliet,udf102"}));

}  // namespace
