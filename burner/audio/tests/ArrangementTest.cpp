// The arranger's document: merge boundaries, names of the new files, and a merge into a new
// project that is saved, opened again and checked against the sources with sox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "burner/audio/Arrangement.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::wavetools;
using orv::test::RunCommand;

TEST(ArrangerBoundaries, MarkersBecomeWholeSectorBoundaries) {
  const struct {
    std::int64_t a, b;
    std::vector<std::int64_t> markers;
    std::vector<std::int64_t> expected;
  } cases[] = {
      // A marker inside a sector is rounded down to its start.
      {0, 2646000, {1323100}, {0, 1323000, 2646000}},
      // Within 1200 samples before B: no part of its own.
      {0, 2646000, {2646000 - 1000}, {0, 2646000}},
      // Two markers in one sector give one boundary and no empty part.
      {0, 2646000, {1000, 1100}, {0, 588, 2646000}},
      // Outside A..B they are ignored; A and B themselves are rounded down.
      {600, 10000, {100, 5000, 20000}, {588, 4704, 9996}},
  };
  for (const auto& c : cases) {
    TArrangement arr;
    arr.MarkerA = c.a;
    arr.MarkerB = c.b;
    for (auto m : c.markers) arr.AddMarker(m);
    EXPECT_EQ(arr.MergeBoundaries(), c.expected) << c.markers.front();
  }
}

TEST(ArrangerMarkers, AMarkerAtAnOccupiedPlaceReplacesItAndIdsAreUnique) {
  TArrangement arr;
  const int first = arr.AddMarker(1000);
  const int second = arr.AddMarker(1000);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  ASSERT_EQ(arr.Markers().size(), 1u);
  EXPECT_EQ(arr.MarkerAt(1000), second);
  for (int i = 0; i < 200; ++i) arr.AddMarker(2000 + i);
  std::vector<int> ids;
  for (const auto& m : arr.Markers()) ids.push_back(m.Id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_TRUE(arr.DeleteMarker(second));
  EXPECT_EQ(arr.MarkerAt(1000), -1);
}

TEST(ArrangerNames, NewFilesNeverReplaceExistingOnes) {
  const std::string dir = orv::test::MakeTempDir("names");
  EXPECT_EQ(MergeProjectFileName("/p/Concert.vcd", dir), dir + "/Concert (Mixed).vcd");
  orv::test::WriteFileBytes(dir + "/Concert (Mixed).vcd", "x");
  EXPECT_EQ(MergeProjectFileName("/p/Concert.vcd", dir), dir + "/Concert (Mixed) (1).vcd");
  EXPECT_EQ(MergeTrackFileName(dir, 1), dir + "/Merge Track 1.wav");
  orv::test::WriteFileBytes(dir + "/Merge Track 1.wav", "x");
  orv::test::WriteFileBytes(dir + "/Merge Track 1(1).wav", "x");
  EXPECT_EQ(MergeTrackFileName(dir, 1), dir + "/Merge Track 1(2).wav");
}

// Two sources, one after the other on rows 1 and 2; A and B inside them and a marker between.
TEST(ArrangerMerge, GivesGaplessTracksSummingToTheRangeSavedAndReopened) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("soxi");
  const std::string dir = orv::test::MakeTempDir("merge");
  const std::string samples = dir + "/samples", projects = dir + "/projects";
  ASSERT_EQ(RunCommand({"mkdir", "-p", samples, projects}).exitCode, 0);
  const std::string one = dir + "/one.wav", two = dir + "/two.wav";
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", one, "synth", "2", "whitenoise"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", two, "synth", "3", "whitenoise"}).exitCode, 0);

  TArrangement arr;
  arr.AddSample(one, 0, 0);
  arr.AddSample(two, 1, 88200);
  arr.MarkerA = 588 * 50;
  arr.MarkerB = 588 * 300;
  arr.AddMarker(88200);
  int reports = 0;
  // The sample files are read from where the merge opened them: another file put in their place
  // meanwhile (an editor saving over it) changes nothing of the merge.
  const std::string keep = dir + "/keep";
  ASSERT_EQ(RunCommand({"mkdir", "-p", keep}).exitCode, 0);
  auto project = MergeArrangement(arr, dir + "/Concert.vcd", projects, samples,
                                  [&](int, int parts, int percent, bool&) {
                                    EXPECT_EQ(parts, 2);
                                    EXPECT_LE(percent, 100);
                                    if (reports++ > 0) return;
                                    for (const std::string& f : {one, two}) {
                                      const std::string moved = keep + f.substr(f.rfind('/'));
                                      ASSERT_EQ(RunCommand({"mv", f, moved}).exitCode, 0);
                                      orv::test::WriteFileBytes(f, std::string(1000000, '\x55'));
                                    }
                                  });
  EXPECT_GT(reports, 1);
  for (const std::string& f : {one, two}) ASSERT_EQ(RunCommand({"mv", keep + f.substr(f.rfind('/')), f}).exitCode, 0);
  // Nothing of the merge is left open.
  const auto open = RunCommand({"find", "/proc/" + std::to_string(::getpid()) + "/fd/", "-lname", dir + "/*"});
  EXPECT_EQ(open.out, "") << open.out;
  const std::string file = projects + "/Concert (Mixed).vcd";
  EXPECT_EQ(project->FFileName, file);
  project.reset();

  auto again = std::make_unique<TTreeVCD>(file, false);
  ASSERT_TRUE(again->LoadChildren());
  ASSERT_EQ(again->GetTrackCount(), 2u);
  std::int64_t total = 0;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < 2; ++i) {
    auto* t = dynamic_cast<TTreeAudioTrack*>(again->GetTrack(i));
    ASSERT_NE(t, nullptr);
    // The first track keeps the disc's standard 2-second pause before it; between the parts
    // there is none.
    EXPECT_EQ(t->FPregap, i == 0 ? 150 : 0);
    EXPECT_EQ(t->FPostgap, 0);
    EXPECT_EQ(t->FWaveDataSize % 2352, 0);
    total += t->FWaveDataSize / 4;
    parts.push_back(t->FFileName);
  }
  EXPECT_EQ(total, arr.MarkerB - arr.MarkerA);
  EXPECT_EQ(parts[0], samples + "/Merge Track 1.wav");
  EXPECT_EQ(std::stol(RunCommand({"soxi", "-s", parts[0]}).out), 88200 - 588 * 50);
  // The parts together are the sources between A and B, sample for sample.
  const auto merged = RunCommand({"sox", parts[0], parts[1], "-t", "raw", "-"});
  const auto source = RunCommand({"sox", one, two, "-t", "raw", "-", "trim", std::to_string(arr.MarkerA) + "s",
                                  std::to_string(arr.MarkerB - arr.MarkerA) + "s"});
  ASSERT_EQ(merged.exitCode, 0);
  EXPECT_EQ(merged.out, source.out);
}

TEST(ArrangerMerge, NothingBetweenAAndBMakesNothing) {
  const std::string dir = orv::test::MakeTempDir("nomerge");
  TArrangement arr;
  arr.MarkerA = 1000;
  arr.MarkerB = 1100;  // the same sector
  EXPECT_THROW(MergeArrangement(arr, dir + "/x.vcd", dir, dir), orv::audio::EAudioError);
  EXPECT_EQ(RunCommand({"find", dir, "-type", "f"}).out, "");
}

}  // namespace
