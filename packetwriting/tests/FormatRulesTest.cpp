// The medium rules as tables of media: what is offered, what the format thread is told to do,
// the time estimate, and whether a medium may be formatted or finalized.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/control/ControlSocket.h"
#include "packetwriting/FormatRules.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/UdfMessage.h"

namespace orv::qm::test {
namespace {

// A medium answer with the fields the rules read.
struct Medium {
  uint16_t type = 0, volumeClass = 0, revision = 0;
  uint32_t flags = 0, capacity = 0;
  int discStatus = 0, lastSession = 0;
  uint8_t flags25 = 0;
  TMediumRecord Record() const {
    TMediumRecord m;
    std::memcpy(m.raw + 40, &flags, 4);
    std::memcpy(m.raw + 44, &revision, 2);
    std::memcpy(m.raw + 48 + 2, &capacity, 4);
    std::memcpy(m.raw + 48 + 16, &volumeClass, 2);
    m.raw[48 + 25] = flags25;
    std::memcpy(m.raw + 48 + 68, &type, 2);
    m.raw[48 + 84] = static_cast<uint8_t>(discStatus | (lastSession << 2));
    return m;
  }
};

TChoiceSet SetOf(std::initializer_list<int> codes) {
  TChoiceSet s = 0;
  for (int c : codes) s = static_cast<TChoiceSet>(s | (1u << c));
  return s;
}

TEST(FormatRules, ChoicesOfTheMediaTheUserMeets) {
  struct Case {
    const char* what;
    Medium m;
    int disc, format;
    TChoiceSet discs;
    int defaultDisc;
    TChoiceSet formats;
    TChoiceSet fileSystems;
    int defaultFs;
  } cases[] = {
      // A blank CD-R: Incremental with Quick format; UDF 1.50 (default), 2.00, 2.01.
      {"blank CD-R", {1, 2}, 0, 1, SetOf({0}), 0, SetOf({1}), SetOf({1, 2, 3}), 1},
      // An appendable write-once disc without the append bit: no format type at all.
      {"appendable CD-R", {1, 2, 0x0150, 0x8, 0, 1, 0}, 0, 0, SetOf({0}), 0, 0, SetOf({1}), 1},
      // Appending to an incremental volume (bit 8 set): only the volume's own revision.
      {"appendable CD-R, append allowed", {1, 2, 0x0200, 0x108, 0, 1, 0}, 0, 0, SetOf({0}), 0, SetOf({0}), SetOf({2}), 2},
      {"blank CD-RW", {2, 3}, 1, 1, SetOf({0, 1}), 1, SetOf({1, 2}), SetOf({1, 2, 3}), 1},
      {"DVD+RW", {33, 3}, 1, 1, SetOf({1}), 1, SetOf({1}), SetOf({0, 1, 2, 3}), 2},
      // DVD-RAM: 2.6 GB defaults to UDF 1.02, 4.7 GB to UDF 2.00.
      {"DVD-RAM 2.6 GB", {32, 0, 0, 0, 1200000}, 1, 1, SetOf({1}), 1, SetOf({1, 2}), SetOf({0, 1, 2, 3}), 0},
      {"DVD-RAM 4.7 GB", {32, 0, 0, 0, 2295104}, 1, 1, SetOf({1}), 1, SetOf({1, 2}), SetOf({0, 1, 2, 3}), 2},
      {"pressed DVD", {16, 1}, 0, 0, 0, 7, 0, SetOf({1, 2, 3}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TMediumRecord m = c.m.Record();
    int def = 7;
    EXPECT_EQ(DiscTypes(m, def), c.discs);
    EXPECT_EQ(def, c.defaultDisc);
    EXPECT_EQ(FormatTypes(m, c.disc), c.formats);
    int fs = -1;
    EXPECT_EQ(FileSystems(m, c.disc, c.format, fs), c.fileSystems);
    EXPECT_EQ(fs, c.defaultFs);
  }
}

TEST(FormatRules, PlansTellTheThreadWhatToDo) {
  struct Case {
    uint16_t type, volumeClass;
    int disc, format;
    TFormatPlan want;
  } cases[] = {
      {1, 2, 0, 1, {0, 0, 0}},  {2, 3, 0, 2, {2, 0, 0}}, {2, 3, 1, 1, {0, 0, 1}},  {2, 3, 1, 2, {1, 3, 1}},
      {2, 3, 2, 1, {1, 1, 1}},  {3, 3, 2, 1, {0, 0, 1}}, {33, 3, 1, 1, {0, 2, 1}}, {32, 0, 1, 2, {0, 3, 1}},
      {49, 2, 1, 1, {1, 2, 1}}, {49, 3, 1, 1, {0, 0, 1}},
      // Combinations without a rule leave the caller's plan.
      {2, 3, 1, 0, {9, 9, 9}},  {32, 0, 1, 0, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    Medium md;
    md.type = c.type;
    md.volumeClass = c.volumeClass;
    TFormatPlan p{9, 9, 9};
    FormatPlan(md.Record(), c.disc, c.format, p);
    EXPECT_EQ(p.Erase, c.want.Erase) << c.type << "/" << c.disc << "/" << c.format;
    EXPECT_EQ(p.Physical, c.want.Physical) << c.type << "/" << c.disc << "/" << c.format;
    EXPECT_EQ(p.Kind, c.want.Kind) << c.type << "/" << c.disc << "/" << c.format;
  }
}

TEST(FormatRules, EstimatesAndWhatAMediumMayHave) {
  TSpeedRecord zeros;
  // With a speed record of zeros the estimate is the sum of the base times.
  EXPECT_EQ(EstimateFormatTime(zeros, 1, 3, false, 1), 120000u + 4800000u + 120000u);
  EXPECT_EQ(EstimateFormatTime(zeros, 0, 0, true, 1), 120000u + 4800000u);
  TSpeedRecord fast;
  const uint32_t valid = 1, rate = 4, check = 8, base = 2;
  std::memcpy(fast.raw + 28, &valid, 4);
  std::memcpy(fast.raw + 32, &rate, 4);
  std::memcpy(fast.raw + 36, &check, 4);
  std::memcpy(fast.raw + 44, &base, 4);
  EXPECT_EQ(EstimateFormatTime(fast, 2, 0, true, 0), (4800000u + 120000u) * 2 + 4800000u / 2);

  // A drive without a medium can be neither formatted nor finalized.
  Medium none{2, 3, 0, 3};
  EXPECT_FALSE(CanFormat(none.Record()));
  EXPECT_FALSE(CanFinalize(none.Record()));
  Medium ram{32, 0, 0x0200, 0x8};
  EXPECT_TRUE(CanFormat(ram.Record()));
  EXPECT_TRUE(CanFinalize(ram.Record())) << "UDF without a bridge yet";
  ram.flags |= 0x10;
  EXPECT_FALSE(CanFinalize(ram.Record())) << "the bridge is there";
  Medium open{1, 2, 0x0150, 0x8, 0, 1, 1};
  EXPECT_TRUE(CanFinalize(open.Record())) << "an open incremental session";
  EXPECT_FALSE(CanFormat(Medium{16, 1}.Record()));

  EXPECT_STREQ(MediumName(66), "CDRW");
  EXPECT_STREQ(MediumName(5), "unknown");
  EXPECT_STREQ(VolumeClassName(2), "Incremental");
  EXPECT_EQ(UdfRevisionOf(FileSystemOf(0x0201)), 0x0201);
}

TEST(QmTools, SizesPathsAndKeys) {
  EXPECT_EQ(SizeText(1023), "1023 Bytes");
  EXPECT_EQ(SizeText(1024), "1 KB");
  EXPECT_EQ(SizeText(899 * 1024), "899 KB");
  EXPECT_EQ(SizeText(900 * 1024), "0.88 MB");
  EXPECT_EQ(SizeText(650ull * 1024 * 1024), "650 MB");
  EXPECT_EQ(SizeText(4700ull * 1024 * 1024), "4.59 GB");
  EXPECT_EQ(IncludeTrailingDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingDelimiter("/a"), "/a/");
  EXPECT_EQ(JoinPath("/a", "/b"), "/a/b");
  // The driver's spelling of the settings key names the same key.
  EXPECT_TRUE(SameKeyPath(SettingsKey(), "\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings"));
  EXPECT_FALSE(SameKeyPath(SettingsKey(), DrivesKey()));
  EXPECT_EQ(ProductName(), "Quillmark");
  // With no installed programs known, rows 5 and 6 are probed by their upper-case names.
  BuildInstalledPrograms();
  EXPECT_EQ(ProgramMutexName(SiblingPrograms()[5], 5), "TUNEMARK");
  EXPECT_FALSE(AnyDiscProgramRuns());
}

// The drives orvqm mounted, read from the mount table's text: escaped folders read back, other
// file systems and sources that only look alike left out, a letter mounted again taken from its
// last line (or listed with every line it has).
TEST(MountTable, TheDrivesOrvqmServes) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /media/my\\040disc rw,nosuid - fuse.orvqm orvqm:K rw,user_id=0\n"
      "41 22 0:51 / /mnt/tab\\011and\\134slash rw - fuse orvqm:L rw\n"
      "42 22 0:52 / /mnt/other rw - fuse.sshfs host:/orvqm:M rw\n"
      "43 22 0:53 / /mnt/nine rw - fuse.orvqm orvqm:k rw\n"
      "44 22 0:54 / /mnt/again rw - fuse.orvqm orvqm:K rw\n";
  const auto mounts = orv::driver::ServedMounts(table);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].letter, 'L');
  EXPECT_EQ(mounts[0].folder, "/mnt/tab\tand\\slash");
  EXPECT_EQ(mounts[1].letter, 'K');
  EXPECT_EQ(mounts[1].folder, "/mnt/again");
  EXPECT_EQ(orv::driver::ServedMounts(table.substr(0, table.find("44 22"))).front().folder, "/media/my disc");
  // Every mount in the table's order, a letter mounted twice with both of its lines.
  const auto every = orv::driver::EveryServedMount(table);
  ASSERT_EQ(every.size(), 3u);
  EXPECT_EQ(every[0].folder, "/media/my disc");
  EXPECT_EQ(every[1].letter, 'L');
  EXPECT_EQ(every[2].folder, "/mnt/again");
  // Another user's daemon serving a drive of the same letter: not this user's drive.
  const std::string shared = "40 22 0:50 / /media/mine rw - fuse.orvqm orvqm:K rw,user_id=1000,group_id=1000\n"
                             "45 22 0:55 / /media/theirs rw - fuse.orvqm orvqm:K rw,user_id=1001,group_id=1001\n";
  const auto mine = orv::driver::ServedMounts(shared, 1000);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].folder, "/media/mine");
  EXPECT_EQ(orv::driver::ServedMounts(shared, 1001).at(0).folder, "/media/theirs");
  EXPECT_TRUE(orv::driver::ServedMounts(shared, 0).empty());
}

TEST(UdfMessage, RoundTripAndRefusals) {
  const auto m = DecodeUdfMessage(EncodeUdfMessage({kUdfFinalizeNow, 10}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Command, kUdfFinalizeNow);
  EXPECT_EQ(m->DriveIndex, 10u);
  for (const char* text : {"/format", "UDFMessage 1", "UDFMessage 1 26", "UDFMessage -1 2", "UDFMessage 1 2 3"})
    EXPECT_FALSE(DecodeUdfMessage(text)) << text;
}

}  // namespace
}  // namespace orv::qm::test
