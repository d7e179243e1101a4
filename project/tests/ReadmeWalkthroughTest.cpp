// The README's command blocks run as written, top to bottom: each ```sh block is taken from
// README.md as it stands and run by bash (stopping at the first command that fails) under a fresh
// home, the built programs first in PATH.
//
// The command-line walkthrough runs alone with this process's private XDG, registry and drive
// folders and neither a display nor a session bus (the README says it needs none); what it leaves
// behind is then read by outside tools: the ISO image by isoinfo, the exported disc by cd-info,
// the ripped tracks as files. Then every block from "## Trying it" on runs in order in one shell
// under one session bus, as a newcomer pastes them into one terminal, on a home whose settings,
// data and drive folders are the defaults below it (fresh, as on a new machine) and without a
// display. The first block is run as written too, without running it
// again inside itself: each program it starts with scripts/run.sh is started so (on this build,
// where it finds nothing left to build), seen up and ended with SIGTERM, a tool's --help runs
// to its end, and its test command must be the one CI runs (.ci/run reads it from README.md).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/qmctrl/tests/ChildProcess.h"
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

// FUSE mounts left below `dir` by a block that stopped half way are taken down.
void UnmountBelow(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  std::vector<std::string> below;
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point.rfind(dir, 0) == 0) below.push_back(point);
  for (const auto& p : below) orv::test::RunCommand({"fusermount3", "-u", "-z", p}, 30);
}

// The first ```sh block of a Markdown text; empty when there is none.
std::string FirstShBlock(const std::string& markdown) {
  const std::string open = "```sh\n";
  const std::size_t begin = markdown.rfind(open, 0) == 0 ? 0 : markdown.find("\n" + open);
  if (begin == std::string::npos) return std::string();
  const std::size_t body = markdown.find(open, begin) + open.size();
  const std::size_t end = markdown.find("\n```", body - 1);
  return end == std::string::npos ? std::string() : markdown.substr(body, end + 1 - body);
}

// The commands of a block, one a line, without comments and blank lines, each split into words
// (the first block holds plain words only).
std::vector<std::vector<std::string>> Commands(const std::string& block) {
  std::vector<std::vector<std::string>> commands;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(at, end - at);
    at = end + 1;
    line = line.substr(0, line.find('#'));
    std::vector<std::string> words;
    std::size_t w = 0;
    while ((w = line.find_first_not_of(" \t", w)) != std::string::npos) {
      const std::size_t e = line.find_first_of(" \t", w);
      words.push_back(line.substr(w, e == std::string::npos ? std::string::npos : e - w));
      w = e;
    }
    if (!words.empty()) commands.push_back(words);
  }
  return commands;
}

// Whether a socket file lies below `dir` (a program's instance channel, made once it can be
// reached).
bool HasSocketBelow(const std::string& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_socket(ec)) return true;
  return false;
}

// Whether `point` is a mount point (as /proc/self/mounts lists it).
bool Mounted(const std::string& point) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, at, rest;
  while (mounts >> device >> at && std::getline(mounts, rest))
    if (at == point) return true;
  return false;
}

TEST(ReadmeFirstBlock, EachProgramStartsAsWrittenAndTheTestCommandIsWhatCIRuns) {
  for (const char* tool : {"bash", "fusermount3"}) ORV_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: scripts/run.sh orvqm cannot mount";
  const auto commands = Commands(FirstShBlock(orv::test::ReadFileBytes(ORV_SOURCE_DIR "/README.md")));
  ASSERT_FALSE(commands.empty()) << "README.md has no sh block";

  // Its one other command is the one CI runs.
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> others;
  for (const auto& words : commands) {
    if (words.front() == "scripts/run.sh") {
      starts.push_back(words);
      continue;
    }
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    others.push_back(line);
  }
  const auto ci = orv::test::RunCommand({ORV_SOURCE_DIR "/.ci/run", "--print"}, 60);
  ASSERT_EQ(ci.exitCode, 0) << ci.err;
  EXPECT_EQ(others, std::vector<std::string>{ci.out.substr(0, ci.out.find('\n'))})
      << "the first block's test command is not what .ci/run runs";
  ASSERT_FALSE(starts.empty()) << "the first block starts no program";

  const std::string dir = orv::test::MakeTempDir("readme-first");
  const char* path = std::getenv("PATH");
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::string line;
    for (const auto& w : starts[i]) line += " " + w;
    SCOPED_TRACE("scripts/run.sh line:" + line);
    // A new machine's defaults below a fresh home, a runtime folder of its own, no display and
    // no bus (the windows go to the offscreen window system), and this build as the build folder.
    const std::string home = dir + "/home" + std::to_string(i + 1);
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {orv::test::FindTool("env"), "-C", ORV_SOURCE_DIR, "-u", "DISPLAY", "-u",
                                     "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "ORV_REGISTRY_DIR",
                                     "-u", "ORV_VDRIVE_DIR", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                     "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                                     "XDG_STATE_HOME=" + home + "/.local/state", "XDG_RUNTIME_DIR=" + home + "/run",
                                     "ORV_BUILD_DIR=" + std::string(ORV_BINARY_DIR),
                                     "PATH=" + std::string(path ? path : "/usr/bin:/bin")};
    argv.insert(argv.end(), starts[i].begin(), starts[i].end());
    orv::driver::test::TChild run(argv);  // the offscreen window system
    const auto& words = starts[i];
    // The test depends on every program run.sh builds, so they are built before it runs: run.sh
    // finds nothing to build (a build inside the suite would race the other tests for them).
    const auto builtNothing = [&run] {
      EXPECT_NE(run.Said().find("ninja: no work to do."), std::string::npos)
          << "scripts/run.sh built inside the test: the build was not current\n" << run.Said();
    };
    if (std::find(words.begin(), words.end(), "--help") != words.end()) {
      // A tool: built (nothing to build here) and its usage printed.
      EXPECT_EQ(run.WaitExit(std::chrono::seconds(300)), 0) << run.Said();
      EXPECT_NE(run.Said().find("usage"), std::string::npos) << run.Said();
      builtNothing();
      continue;
    }
    // A program: up once it can be reached (its instance channel; the file system's mount), then
    // ended as a session ends it.
    const bool fileSystem = words.size() > 1 && words[1] == "orvqm";
    const auto up = [&] { return fileSystem ? Mounted(home + "/discs/E") : HasSocketBelow(home + "/run"); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!up() && std::chrono::steady_clock::now() < end && run.Pid() > 0 && kill(run.Pid(), 0) == 0)
      run.WaitFor("\x01", std::chrono::milliseconds(200));  // reads what it says meanwhile
    ASSERT_TRUE(up()) << "not up within 300 s:\n" << run.Said();
    builtNothing();
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.WaitExit(std::chrono::seconds(60)), 0) << "(-1: still running 60 s after SIGTERM)\n" << run.Said();
    if (fileSystem) {
      EXPECT_FALSE(Mounted(home + "/discs/E")) << "the mount outlived orvqm";
      UnmountBelow(home);
    }
  }
}

TEST(ReadmeBlocks, EveryBlockFromTryingItOnRunsInOrderInOneShellOnAFreshHome) {
  for (const char* tool : {"bash", "dbus-run-session", "gdbus", "sox", "lame", "ffmpeg", "fusermount3", "vcd-info",
                           "isoinfo", "cd-info"})
    ORV_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the orvqm block cannot mount";
  const auto blocks = ShBlocksFrom(orv::test::ReadFileBytes(ORV_SOURCE_DIR "/README.md"), "## Trying it");
  ASSERT_GE(blocks.size(), 5u) << "README.md has too few sh blocks after \"## Trying it\"";

  const std::string dir = orv::test::MakeTempDir("readme-blocks");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  // As a newcomer pastes them: one after the other into one shell, each where the one before it
  // left the shell (its folder, its variables, its background jobs). A line between the blocks
  // names each in bash's trace.
  std::string script;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    script += ": README block " + std::to_string(i + 1) + "\n" + WithThisBuild(blocks[i]);
  orv::test::WriteFileBytes(dir + "/blocks.sh", script);
  const char* path = std::getenv("PATH");
  // A new machine's defaults below the fresh home (settings, data, drives). The XDG folders are
  // spelled out as their defaults: the bus daemon finds the user's activation files below the
  // home of the password file, not below $HOME. The runtime folder stays this process's private
  // one. The shell is the one the README starts, `dbus-run-session -- bash`, at the top of the
  // checkout, on a machine without a screen: no display and no window system chosen, so a block
  // whose program needs a display has to say how it runs without one.
  const auto r = orv::test::RunCommand(
      {"env", "-C", ORV_SOURCE_DIR, "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
       "QT_QPA_PLATFORM", "-u", "ORV_REGISTRY_DIR", "-u", "ORV_VDRIVE_DIR", "XDG_CONFIG_HOME=" + home + "/.config",
       "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
       "XDG_STATE_HOME=" + home + "/.local/state", "ORV_AUTOMATION_GRACE_MS=1000", "HOME=" + home,
       "PATH=" + std::string(ORV_BINARY_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin"), "dbus-run-session", "--",
       "bash", "-e", "-u", "-o", "pipefail", "-x", dir + "/blocks.sh"},
      1400);
  UnmountBelow(home);
  ASSERT_EQ(r.exitCode, 0) << "the blocks stopped (\": README block N\" and bash -x show where):\n" << r.out << r.err;
}

}  // namespace
