// A file larger than 4 GiB (sparse, with marks before, across and after the 4 GiB boundary):
// ISO 9660 level 3 records it in several extents, UDF in long allocation descriptors; xorriso
// and 7z read it back whole.
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using orv::test::RunCommand;

namespace {

const std::string kMkImage = std::string(ORV_BINARY_DIR) + "/bin/zederu-mkimage";

TEST(ZederuLargeFiles, FileOverFourGiBReadsBackWhole) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("xorriso");
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("udfinfo");
  ORV_REQUIRE_TOOL("cmp");
  std::string work = orv::test::MakeTempDir("big");
  std::filesystem::create_directories(work + "/tree");
  std::string big = work + "/tree/big.bin";
  const uint64_t size = 5ull << 30;
  int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  struct Mark { uint64_t at; const char* text; } marks[] = {
      {0, "START"}, {0xFFFFF800ull - 3, "ACROSS"}, {4ull << 30, "FOURGIB"}, {size - 3, "END"}};
  for (auto& m : marks) {
    ASSERT_EQ(pwrite(fd, m.text, strlen(m.text), static_cast<off_t>(m.at)), static_cast<ssize_t>(strlen(m.text)));
  }
  close(fd);
  orv::test::WriteFileBytes(work + "/tree/small.txt", "small\n");
  std::string img = work + "/big.img";
  auto r = RunCommand({kMkImage, "--fs", "iso3,joliet,udf102", work + "/tree", img}, 600);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto l = RunCommand({"isoinfo", "-l", "-i", img});
  ASSERT_EQ(l.exitCode, 0);
  size_t records = 0;
  for (size_t p = l.out.find("BIG.BIN"); p != std::string::npos; p = l.out.find("BIG.BIN", p + 1)) ++records;
  EXPECT_EQ(records, 2u) << l.out;
  auto u = RunCommand({"udfinfo", img});
  EXPECT_NE(u.out.find("numfiles=2"), std::string::npos) << u.out;

  // UDF (7z) and ISO 9660 multi-extent (xorriso, written sparse) give back the same bytes.
  auto z = RunCommand({"sh", "-c", "7z x -so \"$1\" big.bin | cmp - \"$2\"", "sh", img, big}, 600);
  EXPECT_EQ(z.exitCode, 0) << z.out << z.err;
  std::string out = work + "/xorriso.bin";
  auto x = RunCommand({"xorriso", "-osirrox", "on:sparse=1m", "-indev", img, "-extract", "/big.bin", out}, 600);
  ASSERT_EQ(x.exitCode, 0) << x.err;
  auto c = RunCommand({"cmp", out, big}, 600);
  EXPECT_EQ(c.exitCode, 0) << c.out;
}

}  // namespace
