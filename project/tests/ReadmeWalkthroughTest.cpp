// The README's command blocks run as written, top to bottom: each ```sh block is taken from
// README.md as it stands and run by bash (stopping at the first command that fails) under a fresh
// home, the built programs first in PATH. bash reads the blocks from its standard input, as from
// a terminal they are pasted into (`bash -s`): a command that reads its standard input would
// swallow the lines after it there, and here it does too, so the test fails on it.
//
// The command-line walkthrough runs alone with this process's private XDG, registry and drive
// folders and neither a display nor a session bus (the README says it needs none); what it leaves
// behind is then read by outside tools: the ISO image by isoinfo, the exported disc by cd-info,
// the ripped tracks as files. Then every block from the top runs in order in one shell on one
// fresh home, as a newcomer pastes them into one terminal: the first block too, whose programs
// are started as written and ended where their user ends them, the later blocks where the
// earlier ones left the drives, the settings and the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  // The last line marks the end of the input as reached: a command that read its standard input
  // would have taken it (and the lines before it) from bash, which then ends with 0 all the same.
  const std::string typed = block + "touch " + dir + "/every-line-ran\n";
  orv::test::WriteFileBytes(dir + "/walkthrough.sh", typed);
  const char* path = std::getenv("PATH");
  // From the top of the checkout, as the block expects, with neither a display nor a session bus
  // (the README says the walkthrough needs none); the programs of this build first in PATH (the
  // build folder need not be the checkout's build/).
  const auto r = orv::test::RunCommand(
      {"env", "-C", ORV_SOURCE_DIR, "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
       "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home,
       "PATH=" + std::string(ORV_BINARY_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin"), "bash", "-e", "-u", "-o",
       "pipefail", "-x", "-s"},
      900, typed);
  ASSERT_EQ(r.exitCode, 0) << "the walkthrough stopped (bash -x shows where):\n" << r.out << r.err;
  ASSERT_TRUE(std::filesystem::exists(dir + "/every-line-ran"))
      << "bash never read the block's last lines: a command took them from its standard input (bash -x shows "
         "which ran last):\n"
      << r.err;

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

// The words of a line, without its comment (the first block holds plain words only).
std::vector<std::string> Words(std::string line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string> words;
  std::size_t w = 0;
  while ((w = line.find_first_not_of(" \t", w)) != std::string::npos) {
    const std::size_t e = line.find_first_of(" \t", w);
    words.push_back(line.substr(w, e == std::string::npos ? std::string::npos : e - w));
    w = e;
  }
  return words;
}

// What the script does in place of the lines of the README's first block that run until the
// user ends them. A program started with scripts/run.sh runs in the background as a job of its
// own (as in a terminal, where Ctrl-C reaches the foreground job's process group) on the
// offscreen window system when there is no display; once it is up (a new socket below the
// runtime folder, its instance channel; for the file system its mount) it is ended as its user
// ends it: SIGINT where the README says Ctrl-C, else SIGTERM as the session's end does. It must
// then end with 0 within a minute, run.sh must have found nothing to build (the test depends on
// every program run.sh builds: a build inside the suite would race the other tests), and the
// file system's mount must be gone. A tool's --help runs to its end and prints its usage.
const char* const kFirstBlockHelpers = R"sh(
orv_serve() {
  { set +x; } 2>/dev/null
  local signal=$1 mount=$2; shift 2
  local log="$ORV_README_LOGS/serve-$#-$RANDOM.log"
  local before now pid rc=0 n=0
  before="$(find "$XDG_RUNTIME_DIR" -type s 2>/dev/null | sort)"
  set -m
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then "$@" >"$log" 2>&1 & else env QT_QPA_PLATFORM=offscreen "$@" >"$log" 2>&1 & fi
  pid=$!
  set +m
  while :; do
    if [ -n "$mount" ]; then
      mountpoint -q "$mount" && break
    else
      now="$(find "$XDG_RUNTIME_DIR" -type s 2>/dev/null | sort)"
      [ -n "$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$now") | grep .)" ] && break
    fi
    if ! kill -0 "$pid" 2>/dev/null || [ $((n += 1)) -gt 1500 ]; then
      echo "orv_serve: $* was not up within 300 s (or ended):" >&2; cat "$log" >&2; kill -KILL -- "-$pid" 2>/dev/null
      return 1
    fi
    sleep 0.2
  done
  kill -s "$signal" -- "-$pid"
  n=0
  while kill -0 "$pid" 2>/dev/null && [ $((n += 1)) -le 300 ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "orv_serve: $* still runs 60 s after SIG$signal:" >&2; cat "$log" >&2; kill -KILL -- "-$pid"
    return 1
  fi
  wait "$pid" || rc=$?
  cat "$log" >&2
  echo "orv_serve: $* was up, got SIG$signal and ended with $rc" >&2
  [ "$rc" -eq 0 ] || return 1
  grep -q "ninja: no work to do." "$log" || { echo "orv_serve: scripts/run.sh built inside the test" >&2; return 1; }
  if [ -n "$mount" ] && mountpoint -q "$mount"; then echo "orv_serve: the mount outlived $*" >&2; return 1; fi
  set -x
}
orv_tool() {
  { set +x; } 2>/dev/null
  local log="$ORV_README_LOGS/tool-$RANDOM.log"
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "orv_tool: $* failed" >&2; return 1; }
  cat "$log" >&2
  grep -q "usage" "$log" || { echo "orv_tool: $* printed no usage" >&2; return 1; }
  grep -q "ninja: no work to do." "$log" || { echo "orv_tool: scripts/run.sh built inside the test" >&2; return 1; }
  set -x
}
)sh";

// Every README block from the top, in order, run in one shell on one fresh home, as a newcomer
// pastes them into one terminal: the blocks before "## Trying it" in the terminal as it opens
// (no session bus), the rest in the shell `dbus-run-session -- bash` starts there, as the README
// says. The first block's program starts run as written (on this build, where run.sh finds
// nothing left to build) and are ended where their user would end them; its test command must be
// the one CI runs (.ci/run reads it from README.md) and is not run again inside the suite.
TEST(ReadmeBlocks, EveryBlockRunsInOrderInOneShellOnAFreshHome) {
  for (const char* tool : {"bash", "dbus-run-session", "gdbus", "sox", "lame", "ffmpeg", "fusermount3", "mountpoint",
                           "vcd-info", "isoinfo", "cd-info"})
    ORV_REQUIRE_TOOL(tool);
  // Without /dev/fuse the file system's blocks cannot mount: under CI that is a broken machine;
  // elsewhere those blocks alone are left out, each said in the trace.
  const bool fuse = std::filesystem::exists("/dev/fuse");
  if (!fuse && orv::test::UnderCI()) FAIL() << "no /dev/fuse: the orvqm blocks cannot mount";
  const auto usesTheFileSystem = [](const std::string& block) {
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);)
      for (const auto& w : Words(line))
        if (w == "orvqm" || w == "qmctrl" || w == "qmshex" || w == "qmcmd") return true;
    return false;
  };
  const std::string readme = orv::test::ReadFileBytes(ORV_SOURCE_DIR "/README.md");
  const auto blocks = ShBlocksFrom("\n\n" + readme, "");
  const std::size_t trying = readme.find("\n## Trying it\n");
  ASSERT_NE(trying, std::string::npos) << "README.md has no \"## Trying it\"";
  const std::size_t before = ShBlocksFrom("\n\n" + readme.substr(0, trying) + "\n", "").size();
  ASSERT_GE(before, 1u) << "README.md has no sh block before \"## Trying it\"";
  ASSERT_GE(blocks.size(), before + 5) << "README.md has too few sh blocks after \"## Trying it\"";

  // The first block: each line starts a program, runs a tool's --help, or is the test command.
  const auto ci = orv::test::RunCommand({ORV_SOURCE_DIR "/.ci/run", "--print"}, 60);
  ASSERT_EQ(ci.exitCode, 0) << ci.err;
  const std::string ciCommand = ci.out.substr(0, ci.out.find('\n'));
  std::string first;
  int starts = 0, testCommands = 0;
  std::size_t at = 0;
  while (at < blocks[0].size()) {
    const std::size_t end = blocks[0].find('\n', at);
    const std::string line = blocks[0].substr(at, end - at);
    at = end + 1;
    const auto words = Words(line);
    std::string plain;
    for (const auto& w : words) plain += (plain.empty() ? "" : " ") + w;
    if (words.empty()) {
      first += line + "\n";
    } else if (words.front() == "scripts/run.sh" && std::find(words.begin(), words.end(), "--help") != words.end()) {
      first += "orv_tool " + plain + "\n";
    } else if (words.front() == "scripts/run.sh") {
      // The file system serves its drive until Ctrl-C (the block says so); a window is closed by
      // its user, or ended with the session.
      const bool fileSystem = words.size() > 1 && words[1] == "orvqm";
      if (!fuse && fileSystem) {
        first += ": no /dev/fuse here, not run: " + plain + "\n";
        ++starts;
        continue;
      }
      first += std::string("orv_serve ") + (fileSystem ? "INT \"$HOME/discs/E\" " : "TERM '' ") + plain + "\n";
      ++starts;
    } else {
      EXPECT_EQ(plain, ciCommand) << "the first block's test command is not what .ci/run runs";
      first += ": what CI runs, not run again inside the suite: " + plain + "\n";
      ++testCommands;
    }
  }
  ASSERT_GT(starts, 0) << "the first block starts no program";
  ASSERT_EQ(testCommands, 1) << "the first block holds one test command";

  const std::string dir = orv::test::MakeTempDir("readme-blocks");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home + "/run");
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir + "/logs");
  // As a newcomer pastes them into one terminal: one after the other, each where the one before
  // it left the shell (its folder, its variables, its background jobs), all of it on the shell's
  // standard input; the shell that dbus-run-session starts reads the rest of that input, as it
  // reads the rest of what is typed. A line between the blocks names each in bash's trace.
  std::string terminal = kFirstBlockHelpers;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i == before)
      terminal += ": the rest runs in dbus-run-session -- bash, as the README says\n"
                  "exec dbus-run-session -- bash -e -u -o pipefail -x -s\n";
    if (i > 0 && !fuse && usesTheFileSystem(blocks[i]))
      terminal += ": README block " + std::to_string(i + 1) + " uses the file system; no /dev/fuse here, not run\n";
    else
      terminal += ": README block " + std::to_string(i + 1) + "\n" + (i == 0 ? first : WithThisBuild(blocks[i]));
    // Each block's end, marked as reached: a command that read its standard input would have
    // taken the lines after it from bash, which then ends with 0 all the same.
    terminal += "echo " + std::to_string(i + 1) + " >> \"$ORV_README_LOGS/blocks-done\"\n";
  }
  orv::test::WriteFileBytes(dir + "/typed.sh", terminal);
  const char* path = std::getenv("PATH");
  // A new machine's defaults below the fresh home (settings, data, drives) and a runtime folder
  // of its own. The XDG folders are spelled out as their defaults: the bus daemon finds the
  // user's activation files below the home of the password file, not below $HOME. The terminal
  // is at the top of the checkout, on a machine without a screen: no display, no window system
  // chosen and no session bus, so a block whose program needs a display has to say how it runs
  // without one. The build folder is this build's.
  const auto r = orv::test::RunCommand(
      {"env", "-C", ORV_SOURCE_DIR, "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
       "QT_QPA_PLATFORM", "-u", "ORV_REGISTRY_DIR", "-u", "ORV_VDRIVE_DIR", "XDG_CONFIG_HOME=" + home + "/.config",
       "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
       "XDG_STATE_HOME=" + home + "/.local/state", "XDG_RUNTIME_DIR=" + home + "/run",
       "ORV_BUILD_DIR=" + std::string(ORV_BINARY_DIR), "ORV_README_LOGS=" + dir + "/logs",
       "ORV_AUTOMATION_GRACE_MS=1000", "HOME=" + home,
       "PATH=" + std::string(ORV_BINARY_DIR) + "/bin:" + (path ? path : "/usr/bin:/bin"), "bash", "-e", "-u", "-o",
       "pipefail", "-x", "-s"},
      1400, terminal);
  UnmountBelow(home);
  ASSERT_EQ(r.exitCode, 0) << "the blocks stopped (\": README block N\" and bash -x show where):\n" << r.out << r.err;
  std::string done;
  for (std::size_t i = 0; i < blocks.size(); ++i) done += std::to_string(i + 1) + "\n";
  const std::string reached = std::filesystem::exists(dir + "/logs/blocks-done")
                                  ? orv::test::ReadFileBytes(dir + "/logs/blocks-done")
                                  : std::string();
  ASSERT_EQ(reached, done) << "bash never read the lines after the last block listed: a command of the next block "
                              "took them from its standard input (bash -x shows which ran last):\n"
                           << r.err;
}

}  // namespace
