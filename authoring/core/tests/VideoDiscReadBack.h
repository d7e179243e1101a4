// A Video CD in a virtual recorder read back as its outside readers meet it: exported by vdrive to
// a cue sheet, read by vcd-info and ripped by vcdxrip, whose track files must equal the MPEG files
// that went onto the disc.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace orv::test {

// One vdrive command; its output.
inline std::string RunVdrive(const std::string& vdrive, const std::vector<std::string>& args) {
  std::vector<std::string> argv{vdrive};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The ISO 9660 volume of an exported Video CD (Mode 2 sectors of 2352 bytes from LBA 0) as
// isoinfo reads it ends where the disc ends: its volume space size is the disc's sectors.
inline void ExpectVolumeEndsWithTheDisc(const std::string& dir) {
  if (FindTool("isoinfo").empty()) return;
  const std::string bin = ReadFileBytes(dir + "/disc.bin");
  ASSERT_EQ(bin.size() % 2352, 0u);
  // The Form 1 user data of the first sectors (system area, descriptors) as a 2048-byte image.
  std::string head;
  for (std::size_t s = 0; s < 32 && (s + 1) * 2352 <= bin.size(); ++s) head += bin.substr(s * 2352 + 24, 2048);
  WriteFileBytes(dir + "/head.iso", head);
  const auto r = RunCommand({"isoinfo", "-d", "-i", dir + "/head.iso"});
  const std::size_t at = r.out.find("Volume size is: ");
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  EXPECT_EQ(std::stoul(r.out.substr(at + 16)), bin.size() / 2352) << "volume space size against the disc's sectors";
}

// The disc in `drive` exported into `dir` and read there: vcd-info's report is returned, vcdxrip's
// files are left in `dir`; the ISO 9660 volume must end with the disc, and vcdxrip meets no
// sector of another form in an MPEG track.
inline std::string ReadVideoDisc(const std::string& vdrive, const std::string& drive, const std::string& dir) {
  RunCommand({"mkdir", "-p", dir});
  RunVdrive(vdrive, {"export", drive, dir + "/disc.cue", "--force"});
  ExpectVolumeEndsWithTheDisc(dir);
  const auto info = RunCommand({"vcd-info", "--cue-file", dir + "/disc.cue"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  const auto rip = RunCommand({"env", "-C", dir, "vcdxrip", "-c", "disc.cue"}, 300);
  EXPECT_EQ(rip.exitCode, 0) << rip.err;
  // Every sector of an MPEG track, its gaps too, is Form 2: vcdxrip says where one is not.
  EXPECT_EQ((rip.out + rip.err).find("non-form2"), std::string::npos) << rip.out << rip.err;
  return info.out + info.err;
}

// Track `track` as vcdxrip ripped it into `dir` is byte for byte `source`.
inline void ExpectRippedTrack(const std::string& dir, int track, const std::string& source) {
  char name[32];
  std::snprintf(name, sizeof name, "/avseq%02d.mpg", track);
  const std::string ripped = ReadFileBytes(dir + name);
  const std::string original = ReadFileBytes(source);
  EXPECT_EQ(ripped.size(), original.size()) << name;
  EXPECT_TRUE(ripped == original) << name << " differs from " << source;
}

// Segment play item `item` (a still) as vcdxrip ripped it into `dir` holds the whole file built
// for it: its bytes, then the zeros of its last sector.
inline void ExpectRippedStill(const std::string& dir, int item, const std::string& built) {
  char name[32];
  std::snprintf(name, sizeof name, "/item%04d.mpg", item);
  const std::string ripped = ReadFileBytes(dir + name);
  const std::string original = ReadFileBytes(built);
  ASSERT_FALSE(original.empty()) << built;
  EXPECT_EQ(ripped.size(), (original.size() + 2323) / 2324 * 2324) << name << " against " << built;
  EXPECT_TRUE(ripped.compare(0, original.size(), original) == 0) << name << " differs from " << built;
  EXPECT_EQ(ripped.find_first_not_of('\0', std::min(ripped.size(), original.size())), std::string::npos) << name;
}

}  // namespace orv::test
