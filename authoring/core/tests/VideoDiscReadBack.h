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

// The disc in `drive` exported into `dir` and read there: vcd-info's report is returned, vcdxrip's
// files are left in `dir`.
inline std::string ReadVideoDisc(const std::string& vdrive, const std::string& drive, const std::string& dir) {
  RunCommand({"mkdir", "-p", dir});
  RunVdrive(vdrive, {"export", drive, dir + "/disc.cue", "--force"});
  const auto info = RunCommand({"vcd-info", "--cue-file", dir + "/disc.cue"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  const auto rip = RunCommand({"env", "-C", dir, "vcdxrip", "-c", "disc.cue"}, 300);
  EXPECT_EQ(rip.exitCode, 0) << rip.err;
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

}  // namespace orv::test
