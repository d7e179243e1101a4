#include <gtest/gtest.h>

#include "driver/UdfPrimitives.h"

namespace orv::driver {
namespace {

TEST(PrimitivesTest, ShortNames) {
  EXPECT_EQ(ToUtf8(MakeShortName(u"readme.txt")), "README.TXT");
}

}  // namespace
}  // namespace orv::driver
