// The README's command blocks run as written, top to bottom: each ```sh block is taken from
// README.md as it stands and run by bash (stopping at the first command that fails) under a fresh
// home, the built programs first in PATH.
//
// The command-line walkthrough runs alone with this process's private XDG, registry and drive
// folders and neither a display nor a session bus (the README says it needs none); what it leaves
// behind is then read by outside tools: the ISO image by isoinfo, the exported disc by cd-info,
// the ripped tracks as files. Then every block from "## Trying it" on runs in order, each after
// the one before it, on a home whose settings, data and drive folders are the defaults below it
// (fresh, as on a new machine), each block with a session bus of its own and the offscreen window
// system for the windows it starts. The blocks above (installing, building, the whole test run,
// the install) are what CI does itself before it runs this.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Every ```sh block after the heading `heading` of a Markdown text, in order; none when the
// heading is not there.
std::vector<std::string> ShBlocksFrom(const std::string& markdown, const std::string& heading) {
  std::vector<std::string> blocks;
  std::size_t at = markdown.find("\n" + heading + "\n");
  if (at == std::string::npos) return blocks;
  const std::string open = "\n```sh\n";
  while (true) {
    const std::size_t begin = markdown.find(open, at);
    if (begin == std::string::npos) break;
    const std::size_t end = markdown.find("\n```", begin + open.size() - 1);
    if (end == std::string::npos) break;
    blocks.push_back(markdown.substr(begin + open.size(), end + 1 - begin - open.size()));
    at = end + 4;
  }
  return blocks;
}

// The first ```sh block after the heading `heading`; empty when there is none.
std::string ShBlockAfter(const std::string& markdown, const std::string& heading) {
  const auto blocks = ShBlocksFrom(markdown, heading);
  return blocks.empty() ? std::string() : blocks.front();
}

// The blocks name the checkout's build folder (`$PWD/build/bin`, `cmake --install build`): when
// this build lives elsewhere, its folder is put in their place.
std::string WithThisBuild(std::string block) {
  const std::string ours = ORV_BINARY_DIR;
  if (std::filesystem::weakly_canonical(ours) == std::filesystem::weakly_canonical(ORV_SOURCE_DIR "/build"))
    return block;
  auto replace = [&block](const std::string& from, const std::string& to) {
    for (std::size_t at = block.find(from); at != std::string::npos; at = block.find(from, at + to.size()))
      block.replace(at, from.size(), to);
  };
  replace("$PWD/build/", ours + "/");
  replace("cmake --install build ", "cmake --install " + ours + " ");
  return block;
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

// The first line of a block that is a command (its comments skipped), to name the block.
std::string FirstCommand(const std::string& block) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t end = block.find('\n', at);
    const std::string line = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] != '#') return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return block;
}

// FUSE mounts left below `dir` by a block that stopped half way are taken down.
void UnmountBelow(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  std::vector<std::string> below;
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point.rfind(dir, 0) == 0) below.push_back(point);
  for (const auto& p : below) orv::test::RunCommand({"fusermount3", "-u", "-z", p}, 30);
}

TEST(ReadmeBlocks, EveryBlockFromTryingItOnRunsInOrderOnAFreshHome) {
  for (const char* tool : {"bash", "dbus-run-session", "gdbus", "sox", "lame", "ffmpeg", "fusermount3", "vcd-info",
                           "isoinfo", "cd-info"})
    ORV_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the orvqm block cannot mount";
  const auto blocks = ShBlocksFrom(orv::test::ReadFileBytes(ORV_SOURCE_DIR "/README.md"), "## Trying it");
  ASSERT_GE(blocks.size(), 5u) << "README.md has too few sh blocks after \"## Trying it\"";

  const std::string dir = orv::test::MakeTempDir("readme-blocks");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  const char* path = std::getenv("PATH");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string script = dir + "/block" + std::to_string(i + 1) + ".sh";
    orv::test::WriteFileBytes(script, WithThisBuild(blocks[i]));
    // A new machine's defaults below the fresh home (settings, data, drives). The XDG folders are
    // spelled out as their defaults: the bus daemon finds the user's activation files below the
    // home of the password file, not below $HOME. The runtime folder stays this process's private
    // one. No display: the block's windows go to the offscreen window system, while the bus (and
    // what it starts, discwright for automation) runs as on a machine without a screen, with no
    // window system chosen.
    const auto r = orv::test::RunCommand(
        {"env", "-C", ORV_SOURCE_DIR, "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
         "QT_QPA_PLATFORM", "-u", "ORV_REGISTRY_DIR", "-u", "ORV_VDRIVE_DIR", "XDG_CONFIG_HOME=" + home + "/.config",
         "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
         "XDG_STATE_HOME=" + home + "/.local/state", "ORV_AUTOMATION_GRACE_MS=1000", "HOME=" + home,
         "PATH=" + std::string(ORV_BINARY_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin"), "dbus-run-session", "--",
         "env", "QT_QPA_PLATFORM=offscreen", "bash", "-e", "-u", "-o", "pipefail", "-x", script},
        600);
    if (r.exitCode != 0) UnmountBelow(home);
    ASSERT_EQ(r.exitCode, 0) << "block " << i + 1 << " (" << FirstCommand(blocks[i])
                             << ") stopped; bash -x shows where:\n"
                             << r.out << r.err;
  }
  UnmountBelow(home);
}

}  // namespace
