// What the main of every test program does (TestMainPlain.cpp and TestMainQt.cpp are the two
// mains, without and with a QApplication): each test process runs in a private folder of its own, with the
// registry, the virtual drives and the XDG folders pointing into it, so no test ever touches the
// user's real configuration and tests can run in parallel. Each test case gets fresh folders
// below it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"


namespace orv::test {
void SetPrivateDir(const std::string& dir);
void SetCaseDir(const std::string& dir);
}

namespace {

std::string MakePrivateDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/orv-test-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) {
    perror("mkdtemp");
    std::exit(2);
  }
  return base;
}

void PointEnvironmentInto(const std::string& dir);

// Every test case starts on folders of its own (registry, drives, XDG), so no case sees what an
// earlier one left, whatever order the cases run in and however often they are repeated.
class FreshFoldersPerCase : public testing::EmptyTestEventListener {
 public:
  explicit FreshFoldersPerCase(std::string root) : FRoot(std::move(root)) {}
  void OnTestStart(const testing::TestInfo&) override {
    const std::string dir = FRoot + "/case-" + std::to_string(++FCount);
    PointEnvironmentInto(dir);
    orv::test::SetCaseDir(dir);
  }

 private:
  std::string FRoot;
  int FCount = 0;
};

void PointEnvironmentInto(const std::string& dir) {
  struct {
    const char* var;
    const char* sub;
  } const folders[] = {
      {"ORV_REGISTRY_DIR", "registry"}, {"ORV_VDRIVE_DIR", "vdrives"},
      {"XDG_CONFIG_HOME", "config"},    {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},      {"XDG_STATE_HOME", "state"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& f : folders) {
    std::string path = dir + "/" + f.sub;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv(f.var, path.c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The recorders of tests are virtual and answer at once: the tools and programs a test starts
  // skip the seconds a real drive is given to settle (a case may still set its own timings).
  setenv("ORV_ENGINE_TIMINGS", "fast", 0);
  setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
}


}  // namespace

namespace orv::test {

int RunTestMain(int argc, char** argv, const std::function<std::shared_ptr<void>(int&, char**)>& startApplication) {
  // Set before anything can create a QApplication, test discovery included.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The recorders of tests are virtual and answer at once: the tools and programs a test starts
  // skip the seconds a real drive is given to settle (a case may still set its own timings).
  setenv("ORV_ENGINE_TIMINGS", "fast", 0);
  std::string dir = MakePrivateDir();
  PointEnvironmentInto(dir);
  SetPrivateDir(dir);

  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshFoldersPerCase(dir));
  std::shared_ptr<void> application = startApplication ? startApplication(argc, argv) : nullptr;
  int rc = RUN_ALL_TESTS();
  application.reset();
  if (std::getenv("ORV_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return rc;
}

}  // namespace orv::test
