/*
 * Checks that the program's folders follow the environment, fall back to defaults below the home
 * folder, and that the temporary folder is open to its owner alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "TestSupport.h"
#include "platform/win/Paths.h"

namespace {

TEST(Paths, FollowTheEnvironmentTheTestMainSets) {
  const std::string& dir = orv::test::CaseDir();
  EXPECT_EQ(orv::paths::RegistryDir(), dir + "/registry");
  EXPECT_EQ(orv::paths::VDriveDir(), dir + "/vdrives");
  EXPECT_EQ(orv::paths::TempDir(), dir + "/cache/orv/tmp");
  EXPECT_EQ(orv::paths::StateDir(), dir + "/state/orv");
  EXPECT_EQ(orv::paths::RuntimeDir(), dir + "/runtime/orv");
}

TEST(Paths, TempDirIsPrivate) {
  struct stat st {};
  ASSERT_EQ(stat(orv::paths::TempDir().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, RelativeXdgValuesAreIgnoredAndDefaultsLieBelowHome) {
  std::string saved = std::getenv("XDG_CONFIG_HOME");
  std::string savedHome = orv::paths::Home();
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // This variable names the registry folder outright and would hide the XDG rule tested here.
  unsetenv("ORV_REGISTRY_DIR");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(orv::paths::RegistryDir(), "/home/someone/.config/orv/registry");
  // The environment belongs to the whole process, so later cases need the old values back.
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  setenv("ORV_REGISTRY_DIR", (orv::test::CaseDir() + "/registry").c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST(Paths, ProgramLibraryDirLiesBesideTheProgramFolder) {
  std::string exe = orv::paths::ProgramFile();
  EXPECT_NE(exe.find("platform_win_paths_tests"), std::string::npos);
  // For a program in /x/bin this expects /x/lib.
  EXPECT_EQ(orv::paths::ProgramLibraryDir(),
            orv::paths::ProgramDir().substr(0, orv::paths::ProgramDir().rfind('/')) + "/lib");
}

}  // namespace
