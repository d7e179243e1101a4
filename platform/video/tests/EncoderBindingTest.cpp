// The binding of the encoder libraries by type, its failures, and the parameter block's buffers
// and marks.
#include <gtest/gtest.h>

#include "platform/video/a2vIntf.h"
#include "platform/video/tests/SyntheticSource.h"

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// File names of the encoder libraries mapped into this process.
std::set<std::string> LoadedEncoders() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string file = path.substr(path.find_last_of('/') + 1);
        for (const char* n : {"libavi2vcd.so", "libavi2svcd.so", "libbmp2vcd.so", "libavi2dvd.so"})
          if (file == n) static_cast<std::set<std::string>*>(data)->insert(file);
        return 0;
      },
      &names);
  return names;
}

class EncoderBinding : public ::testing::Test {
 protected:
  void TearDown() override {
    UnloadEncoder();
    unsetenv("ORV_LIB_DIR");
  }
};

TEST_F(EncoderBinding, EachTypeBindsItsLibraryAndTypesZeroAndOneShareOne) {
  const struct {
    std::int32_t Type;
    const char* File;
  } table[] = {{0, "libavi2vcd.so"}, {1, "libavi2vcd.so"}, {2, "libavi2svcd.so"}, {3, "libbmp2vcd.so"},
               {4, "libavi2dvd.so"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.Type);
    EXPECT_EQ(orv::video::EncoderLibraryName(row.Type), row.File);
    ASSERT_TRUE(LoadEncoder(row.Type)) << EncoderLoadError();
    EXPECT_TRUE(EncoderBound());
    EXPECT_EQ(EncoderLoadError(), "");
    // The library bound before is released: only this one is mapped.
    EXPECT_EQ(LoadedEncoders(), std::set<std::string>{row.File});
  }
  UnloadEncoder();
  EXPECT_FALSE(EncoderBound());
  EXPECT_TRUE(LoadedEncoders().empty());
}

TEST_F(EncoderBinding, AnUnknownTypeKeepsTheLibraryBoundBeforeOrFails) {
  EXPECT_EQ(orv::video::EncoderLibraryName(5), "");
  EXPECT_FALSE(LoadEncoder(5));
  EXPECT_FALSE(EncoderBound());
  EXPECT_FALSE(LoadEncoder(-1));
  ASSERT_TRUE(LoadEncoder(2));
  EXPECT_TRUE(LoadEncoder(9));
  EXPECT_TRUE(EncoderBound());
  EXPECT_EQ(LoadedEncoders(), std::set<std::string>{"libavi2svcd.so"});
}

TEST_F(EncoderBinding, AMissingLibraryOrEntryPointBindsNothingAndNothingIsCalled) {
  // The still encoder's file without the export.
  setenv("ORV_LIB_DIR", ORV_NOEXPORT_DIR, 1);
  EXPECT_FALSE(LoadEncoder(3));
  EXPECT_FALSE(EncoderBound());
  EXPECT_EQ(EncoderLoadError(), "Module \"libbmp2vcd.so\" could not be loaded.");
  // No such file at all.
  EXPECT_FALSE(LoadEncoder(4));
  EXPECT_EQ(EncoderLoadError(), "Module \"libavi2dvd.so\" could not be loaded.");
  // Encoding without an entry point fails with the text and never calls back.
  orv::test::TSyntheticRun run;
  run.WholeSource();
  std::string error;
  EXPECT_EQ(EncodeWithBoundEncoder(run.P, &error), orv::video::kEncodeFailed);
  EXPECT_EQ(error, "Module \"libavi2dvd.so\" could not be loaded.");
  EXPECT_EQ(run.NextFrame, 0);
  EXPECT_EQ(run.OutputCalls, 0);
}

TEST_F(EncoderBinding, TheBlockHoldsOnlyItsBuffersAndMarksAfterInitAndNothingAfterFree) {
  TEncoderParams p;
  std::memset(&p, 0x5A, sizeof p);
  InitEncoderParams(p);
  ASSERT_NE(p.LeftSamples, nullptr);
  ASSERT_NE(p.RightSamples, nullptr);
  ASSERT_NE(p.OutputBuffer, nullptr);
  EXPECT_EQ(p.SectorsPerOutput, 16);
  EXPECT_EQ(p.EndMark, -1);
  // Every other byte is zero.
  TEncoderParams expected;
  std::memset(&expected, 0, sizeof expected);
  expected.LeftSamples = p.LeftSamples;
  expected.RightSamples = p.RightSamples;
  expected.OutputBuffer = p.OutputBuffer;
  expected.SectorsPerOutput = 16;
  expected.EndMark = -1;
  EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
  // The buffers hold their sizes (written end to end) and start zero.
  EXPECT_EQ(p.LeftSamples[kEncoderSampleBufferBytes / 2 - 1], 0);
  std::memset(p.LeftSamples, 1, kEncoderSampleBufferBytes);
  std::memset(p.RightSamples, 1, kEncoderSampleBufferBytes);
  std::memset(p.OutputBuffer, 1, kEncoderOutputBufferBytes);
  FreeEncoderParams(p);
  TEncoderParams zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
}

}  // namespace
