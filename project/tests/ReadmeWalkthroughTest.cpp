// The README's command-line walkthrough runs as written, top to bottom: its sh block is taken
// from README.md as it stands and run by bash (stopping at the first command that fails) with a
// fresh home folder and this process's private XDG, registry and drive folders, the built
// programs first in PATH. What it leaves behind is then read by outside tools: the ISO image by
// isoinfo, the exported disc by cd-info, the ripped tracks as files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// The first ```sh block after the heading `heading` of a Markdown text; empty when there is none.
std::string ShBlockAfter(const std::string& markdown, const std::string& heading) {
  const std::size_t at = markdown.find("\n" + heading + "\n");
  if (at == std::string::npos) return std::string();
  const std::string open = "\n```sh\n";
  const std::size_t begin = markdown.find(open, at);
  if (begin == std::string::npos) return std::string();
  const std::size_t end = markdown.find("\n```", begin + open.size() - 1);
  if (end == std::string::npos) return std::string();
  return markdown.substr(begin + open.size(), end + 1 - begin - open.size());
}

TEST(ReadmeWalkthrough, TheCommandLineBlockRunsAsWrittenInAFreshFolder) {
  for (const char* tool : {"bash", "sox", "lame", "isoinfo", "cd-info"}) ORV_REQUIRE_TOOL(tool);
  const std::string block =
      ShBlockAfter(orv::test::ReadFileBytes(ORV_SOURCE_DIR "/README.md"), "## Trying it from the command line");
  ASSERT_FALSE(block.empty()) << "README.md has no sh block under \"## Trying it from the command line\"";

  const std::string dir = orv::test::MakeTempDir("readme");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  const std::string script = dir + "/walkthrough.sh";
  orv::test::WriteFileBytes(script, block);
  const char* path = std::getenv("PATH");
  // From the top of the checkout, as the block expects, with neither a display nor a session bus
  // (the README says the walkthrough needs none); the programs of this build first in PATH (the
  // build folder need not be the checkout's build/).
  const auto r = orv::test::RunCommand(
      {"env", "-C", ORV_SOURCE_DIR, "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
       "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home,
       "PATH=" + std::string(ORV_BINARY_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin"), "bash", "-e", "-u", "-o",
       "pipefail", "-x", script},
      900);
  ASSERT_EQ(r.exitCode, 0) << "the walkthrough stopped (bash -x shows where):\n" << r.out << r.err;

  // The data track as an ISO image: isoinfo finds the volume and reads a file back.
  const std::string work = home + "/walkthrough";
  const auto label = orv::test::RunCommand({"isoinfo", "-d", "-i", work + "/disc.iso"});
  EXPECT_EQ(label.exitCode, 0) << label.err;
  EXPECT_NE(label.out.find("Volume id: DOCS"), std::string::npos) << label.out;
  const auto letter = orv::test::RunCommand({"isoinfo", "-J", "-i", work + "/disc.iso", "-x", "/letter.txt"});
  EXPECT_EQ(letter.out, orv::test::ReadFileBytes(home + "/Documents/letter.txt"));
  // The written disc, exported: cd-info sees one data track with the volume's label.
  const auto info =
      orv::test::RunCommand({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", work + "/disc.cue"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("label `DOCS"), std::string::npos) << info.out;
  // The tracks read back from the two-session disc.
  std::size_t ripped = 0;
  for (const auto& e : std::filesystem::directory_iterator(home + "/ripped")) ripped += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(ripped, 2u);
}

}  // namespace
