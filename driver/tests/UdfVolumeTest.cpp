// Volumes made by outside tools (genisoimage, mkudffs) on virtual media, read through the front.
#include <gtest/gtest.h>

#include <filesystem>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "driver/Driver.h"

namespace orv::driver::test {
namespace {

using orv::test::RunCommand;

std::string MkUdf(const std::string& dir, const std::string& type, const std::string& rev = "2.01") {
  const std::string img = dir + "/" + type + ".udf";
  auto r = RunCommand({orv::test::FindTool("mkudffs"), "--media-type=" + type, "--udfrev=" + rev, "--label=Empty" + type,
                       "--blocksize=2048", img, "2000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return img;
}

TEST(UdfVolumeTest, DebugCdr) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = MkUdf(dir, "cdr");
  auto d = DriveWithImage(img, "cd-r");
  Volume v(d, 'E');
  VolumeReport r;
  const auto s = v.Describe(&r);
  for (auto& l : v.Device().Log()) std::printf("%s\n", l.c_str());
  for (auto& l : Driver::Global().TakeLog()) std::printf("LOG %s\n", l.c_str());
  EXPECT_EQ(s, nt::STATUS_SUCCESS) << nt::StatusText(s);
}

}  // namespace
}  // namespace orv::driver::test

namespace orv::driver::test {
namespace {
TEST(UdfVolumeTest, DebugList) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir);
  auto r = RunCommand({orv::test::FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/g.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto d = DriveWithImage(dir + "/g.iso", "dvd-rom");
  Volume v(d, 'E');
  auto tree = ListTree(v);
  for (auto& l : tree) std::printf("%s\n", l.c_str());
  EXPECT_EQ(tree, ListDisk(src));
}
}  // namespace
}  // namespace orv::driver::test
