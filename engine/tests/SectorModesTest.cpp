/*
 * Pins the engine's sector mode tables and the conversion between LBA and minute, second, frame
 * addresses. The first test walks a hand-written copy of the table and compares names, ids and
 * sizes with the engine's arrays by index, then tries the lookups with unknown input. The second
 * converts addresses in both directions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/SectorModes.h"

namespace {

struct ModeRow {
  int index;
  const char* name;
  const char* id;
  // Includes subcode where the mode carries it: 2368 is 2352 plus 16 bytes, 2448 is 2352 plus 96.
  int bytes;
};

// The full table of sector modes, as the cue-sheet files and the automation interface use it.
const ModeRow kModes[] = {
    {0, "Mode 1 ISO", "MODE1/2048", 2048},
    {1, "Mode 1 ISO (Header)", "MODE1/2052", 2052},
    {2, "Mode 1 ISO (ECC/EDC)", "MODE1/ECC/EDC", 2336},
    {3, "Mode 1 ISO (Header + ECC/EDC)", "MODE1/Header_ECC/EDC", 2340},
    {4, "Mode 2 XA Form 1", "MODE2/XA_Form_1", 2048},
    {5, "Mode 2 XA Form 1 (Subheader)", "MODE2/XA_Form_1_Subheader", 2056},
    {6, "Mode 2 XA Form 1 (Header + Subheader)", "MODE2/XA_Form_1_Header_Subheader", 2060},
    {7, "Mode 2 XA Form 1 (Subheader + ECC/EDC)", "MODE2/XA_Form_1_Subheader_ECC/EDC", 2336},
    {8, "Mode 2 XA Form 1 (Header + Subheader + ECC/EDC)",
     "MODE2/XA_Form_1_Header_Subheader_ECC/EDC", 2340},
    {9, "Mode 2 XA Form 2", "MODE2/XA_Form_2", 2324},
    {10, "Mode 2 XA Form 2 (Spare)", "MODE2/XA_Form_2_Spare", 2328},
    {11, "Mode 2 XA Form 2 (Subheader + Spare)", "MODE2/XA_Form_2_Subheader_Spare", 2336},
    {12, "Mode 2 XA Form 2 (Header + Subheader + Spare)",
     "MODE2/XA_Form_2_Header_Subheader_Spare", 2340},
    {13, "Mode 2 XA Form 1/2 (Subheader)", "MODE2/2336", 2336},
    {14, "Mode 2 ISO", "MODE2/ISO", 2336},
    {15, "Mode 2 ISO (Header)", "MODE2/ISO_Header", 2340},
    {16, "Mode 1 RAW", "MODE1/2352", 2352},
    {17, "Audio", "AUDIO", 2352},
    {18, "Audio (PQ)", "AUDIO/PQ_Subcode", 2368},
    {19, "Audio (PW)", "AUDIO/PW_Subcode", 2448},
    {20, "Audio (PW RAW)", "AUDIO/PW_RAW_Subcode", 2448},
    {21, "Mode 2 XA RAW", "MODE2/2352", 2352},
    {22, "Mode 1 (PQ)", "MODE1/PQ_Subcode", 2368},
    {23, "Mode 1 (PW)", "MODE1/PW_Subcode", 2448},
    {24, "Mode 2 XA (PQ)", "MODE2/XA_PQ_Subcode", 2368},
    {25, "Mode 2 XA (PW)", "MODE2/XA_PW_Subcode", 2448},
};

TEST(SectorModes, TableMatchesEveryModeAndIdsFindTheirIndex) {
  // A mode added to the engine without a row here stops the build instead of going untested.
  static_assert(std::size(kModes) == SectorModeCount);
  int largest = 0;
  for (const ModeRow& r : kModes) {
    SCOPED_TRACE(r.index);
    EXPECT_STREQ(SectorModeNames[r.index], r.name);
    EXPECT_STREQ(SectorModeIds[r.index], r.id);
    EXPECT_EQ(SectorModeSizes[r.index], r.bytes);
    // Looking up a row's id must lead back to its own index, so two modes can't share an id.
    EXPECT_EQ(orv::engine::FindSectorModeId(r.id), r.index);
    largest = std::max(largest, r.bytes);
  }
  EXPECT_EQ(largest, MaxSectorSize);
  // Ids are found regardless of case, and an unknown one gives -1. An index outside 0 to 25 yields
  // an empty name or size 0.
  EXPECT_EQ(orv::engine::FindSectorModeId("audio"), 17);
  EXPECT_EQ(orv::engine::FindSectorModeId("MODE3/2048"), -1);
  EXPECT_STREQ(orv::engine::SectorModeName(26), "");
  EXPECT_EQ(orv::engine::SectorModeSize(-1), 0);
  EXPECT_EQ(smMode1_ISO, 0);
  EXPECT_EQ(smMode2_PW, 25);
}

TEST(SectorModes, MSFArithmeticHasThe150SectorOffset) {
  TMSF m = LBAToMSF(0);
  EXPECT_EQ(m.Minute, 0);
  EXPECT_EQ(m.Second, 2);
  EXPECT_EQ(m.Frame, 0);
  // A minute has 4500 frames and a second 75, so this is LBA 45082; adding 150 gives 45232, which
  // splits into 10 minutes, 3 seconds and 7 frames.
  m = LBAToMSF(4500 * 10 + 75 * 3 + 7 - 150);
  EXPECT_EQ(m.Minute, 10);
  EXPECT_EQ(m.Second, 3);
  EXPECT_EQ(m.Frame, 7);
  EXPECT_EQ(MSFToLBA(m), 4500 * 10 + 75 * 3 + 7 - 150);
  // Addresses before 00:02:00 are negative, down to -150 at the very start.
  EXPECT_EQ(MSFToLBA({0, 0, 0}), -150);
}

}  // namespace
