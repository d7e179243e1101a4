// Projects written by `dwtool write` onto a virtual recorder and read back as a drive and the
// kernel read them: the disc's user data from LBA 0, outside checkers, file digests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vdrive/VDrive.h"
#include "tests/support/TestSupport.h"

namespace writtendisc {

namespace fs = std::filesystem;

// A few files of different sizes in a folder tree; relative path -> bytes.
inline std::map<std::string, std::string> MakeTree(const std::string& root, unsigned seed,
                                                   bool withFolder = true) {
  std::map<std::string, std::string> files;
  auto pattern = [seed](std::size_t n, unsigned salt) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + salt;
    for (auto& c : s) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return s;
  };
  const std::string tag = std::to_string(seed);
  files["S" + tag + "BIG.BIN"] = pattern(300000 + seed, 1);
  files["S" + tag + "NOTE.TXT"] = "session " + tag + "\n";
  if (withFolder) files["S" + tag + "DIR/INNER.DAT"] = pattern(5000, 2);
  for (const auto& [rel, bytes] : files) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    orv::test::WriteFileBytes(root + "/" + rel, bytes);
  }
  return files;
}

// The user data (2048 bytes a sector) of a bin of raw Mode 1 or Mode 2 Form 1 sectors.
inline std::string UserData(const std::string& bin) {
  std::string out;
  out.reserve(bin.size() / 2352 * 2048);
  for (std::size_t at = 0; at + 2352 <= bin.size(); at += 2352) {
    const std::size_t offset = static_cast<unsigned char>(bin[at + 15]) == 2 ? 24 : 16;
    out.append(bin, at + offset, 2048);
  }
  return out;
}

inline std::string Tool(const char* name) { return std::string(ORV_BINARY_DIR) + "/bin/" + name; }

inline std::string KernelCheck() { return ::orv::test::KernelMountCheck(); }

// Skips (fails under CI) a test when the kernel check or what it boots is missing.
#define ORV_REQUIRE_KERNEL_CHECK()                                                              \
  ORV_REQUIRE_TOOL("qemu-system-x86_64");                                                        \
  ORV_REQUIRE_TOOL("busybox");                                                                   \
  if (::writtendisc::KernelCheck().empty()) {                                                    \
    if (::orv::test::UnderCI()) FAIL() << "kernel-mount-check not found (set ORV_KERNEL_MOUNT_CHECK)"; \
    GTEST_SKIP() << "kernel-mount-check not found (set ORV_KERNEL_MOUNT_CHECK)";                 \
  }

inline orv::test::CommandResult Exec(const std::vector<std::string>& args, int timeout = 300) {
  return orv::test::RunCommand(args, timeout);
}

// "<md5>  <size>  ./<path>" lines of the kernel check, as path (upper case) -> md5.
inline std::map<std::string, std::string> KernelListing(const std::string& text, bool* ok) {
  std::map<std::string, std::string> files;
  *ok = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "KERNEL-OK") *ok = true;
    std::istringstream ls(line);
    std::string md5, size, path;
    if (!(ls >> md5 >> size >> path) || md5.size() != 32 || path.rfind("./", 0) != 0) continue;
    path = path.substr(2);
    for (auto& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    files[path] = md5;
  }
  return files;
}

inline std::string Md5(const std::string& bytes, const std::string& scratch) {
  orv::test::WriteFileBytes(scratch, bytes);
  const auto r = orv::test::RunCommand({"md5sum", scratch}, 60);
  return r.out.substr(0, 32);
}

// Files (relative path -> bytes) as the kernel listing shows them: path (upper case) -> md5.
inline std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& files,
                                                  const std::string& scratch) {
  std::map<std::string, std::string> digests;
  for (const auto& [rel, bytes] : files) {
    std::string key = rel;
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    digests[key] = Md5(bytes, scratch);
  }
  return digests;
}

// Where the second of the two sessions on recorder E starts (and, when asked, where the first
// session's lead-out starts); a fatal failure when the disc has not two. It lies after the first
// session's lead-out (6,750 sectors), the second session's lead-in (4,500) and its 150-sector
// pre-gap.
inline void SecondSessionStart(std::int32_t& start, std::int32_t* firstLeadOut = nullptr) {
  const auto set = orv::vdrive::DriveSet::Open();
  const auto sessions = set->FindDrive("E")->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  start = sessions[1].firstTrackStart;
  if (firstLeadOut != nullptr) *firstLeadOut = sessions[0].leadOutStart;
  EXPECT_EQ(start, sessions[0].leadOutStart + 6750 + 4500 + 150)
      << "after the first session's lead-out and the second's lead-in and pre-gap";
}

// The user data of a two-session disc from LBA 0 as a drive reads it: the first session's (none
// for audio), nothing up to `secondStart`, then the second session's bin.
inline std::string TwoSessionImage(std::string firstUserData, std::int32_t secondStart, const std::string& secondBin) {
  firstUserData.resize(static_cast<std::size_t>(secondStart) * 2048, '\0');
  return firstUserData + UserData(orv::test::ReadFileBytes(secondBin));
}

// The kernel mounts `image` as `fsType` with the mount options `options` (KMC_OPTS) and finds
// exactly `files` (relative path -> bytes).
inline void ExpectKernelReads(const std::string& name, const std::string& image, const std::string& fsType,
                              const std::string& options, const std::map<std::string, std::string>& files,
                              const std::string& dir) {
  auto r = orv::test::RunKernelMountCheck(image, fsType, options);
  EXPECT_EQ(r.exitCode, 0) << name << ": " << r.out << r.err;
  bool ok = false;
  const std::string& listing = r.out;
  const auto seen = KernelListing(listing, &ok);
  EXPECT_TRUE(ok) << name << ": the kernel did not mount it\n" << listing;
  EXPECT_EQ(seen, Digests(files, dir + "/scratch")) << name << "\n" << listing;
}

// Writes a project of `tree` to recorder E on a blank `medium` with `dwtool write`.
struct WrittenProject {
  std::string dir;
  std::string project;
};

inline void NewProject(const std::string& project, const std::string& tree, const std::string& label,
                       const std::string& fsList, const std::string& medium) {
  auto r = Exec({Tool("dwtool"), "new", project, "--data", tree, "--label", label, "--fs", fsList, "--medium",
                medium});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

inline void Write(const std::string& project, const std::vector<std::string>& options) {
  std::vector<std::string> args = {Tool("dwtool"), "write", project, "--to", "E"};
  args.insert(args.end(), options.begin(), options.end());
  auto r = Exec(args);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

inline void InsertBlank(const std::string& medium) {
  Exec({Tool("vdrive"), "eject", "E"});
  auto r = Exec({Tool("vdrive"), "insert", "E", medium});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace writtendisc
