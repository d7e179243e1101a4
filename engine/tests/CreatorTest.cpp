// The writing engine against recorder doubles: one track list to one, two and four recorders at
// once; failures, cancels and the verification; the ring of write buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/tests/FastTimings.h"
#include "base/registry/MediaDB.h"
#include "base/tools/Tools.h"
#include "engine/CDCreator.h"
#include "engine/DataReader.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/WriteDataThread.h"
#include "engine/tests/EngineDoubles.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"
#include "tests/support/TestSupport.h"

using namespace orv::enginetest;
using orv::engine::TEngineGlobalSettings;
using orv::engine::TEngineTimings;

namespace {

// Base of the tests below. The creator made by Creator() is given raw pointers to Display and
// List; the tests keep it as a local of the body, so it is destroyed before these members are. The
// engine settings are process-wide, not per object, which is why SetUp and TearDown bracket them.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::engine::SetEngineTimings(orv::enginetest::FastTestTimings());
    TEngineGlobalSettings g;
    g.WriteBuffers = 8;        // a small ring: the tracks wrap it many times
    // Expected numbers further down rest on this count: 600 sectors make 23 full buffers and one
    // of 2, and a read error at sector 250 is reported for the buffer starting at 9 × 26 = 234.
    // Change it and those texts have to change too.
    g.WriteSectorCount = 26;
    orv::engine::SetEngineGlobalSettings(g);
    Dir = orv::test::MakeTempDir("engine");
  }
  // Puts the process-wide state back so that the next test starts from defaults. The device
  // settings reader is cleared here although SetUp does not set it: tests install readers, and one
  // of them captures a local of the test body by reference, which is gone by now.
  void TearDown() override {
    orv::engine::SetEngineTimings(TEngineTimings{});
    orv::engine::SetEngineGlobalSettings(TEngineGlobalSettings{});
    orv::engine::SetDeviceSettingsReader(nullptr);
  }

  // The name in the options is overwritten by "Fake " and the recorder's index, and the expected
  // messages rely on that ("Fake 0", "Fake 1"). The image file uses the same index, so after
  // Recorders.clear() the next recorder takes the name and path of the former first one again.
  ComPtr<TFakeRecorder> AddRecorder(TFakeRecorder::TOptions options = {}) {
    options.Name = "Fake " + std::to_string(Recorders.size());
    auto* r = new TFakeRecorder(Dir + "/rec" + std::to_string(Recorders.size()) + ".img", options);
    Recorders.emplace_back(r);
    return Recorders.back();
  }

  // List owns the track; the returned pointer is for setting faults or reading counters and is
  // valid until List is cleared. The session number goes on the track alone, so a test with more
  // than one session must also set List.SessionCount itself.
  TPatternTrack* AddTrack(std::uint32_t seed, std::int32_t mode, std::int32_t length,
                          std::int32_t pregap = 150, std::int32_t session = 1) {
    auto t = std::make_unique<TPatternTrack>(seed, mode, length, session);
    t->Pregap = pregap;
    // Taken before the move below, which leaves the unique_ptr empty.
    TPatternTrack* raw = t.get();
    List.Add(std::move(t));
    return raw;
  }

  // A data track and two audio tracks.
  void MixedList() {
    // Together 1,300 sectors against a ring of 8 × 26 = 208. With its gap of 150 the second track
    // starts at 600 + 150 = 750; the third has no gap and follows directly at 1,150. Tests that
    // fail or cancel at a given sector count on this layout.
    AddTrack(11, 0, 600);
    AddTrack(12, 17, 400, 150);
    AddTrack(13, 17, 300, 0);
  }

  // Common starting point of the jobs. Tests change single fields of the returned value, such as
  // the closing method, the speed or the accepted disc states, before handing it to Creator().
  TCreationSettings Settings(std::int32_t method, bool verify = false) {
    TCreationSettings s{};
    s.OnTheFly = true;
    s.ClosingMethod = cmCloseDisc;
    s.DiscType = DiscTypeDerive;
    s.VerifyAfterWrite = verify;
    s.WriteSpeed = -1;
    s.WriteMethod = method;
    return s;
  }

  // Hands over the recorders present at the moment of the call, so AddRecorder() must come first;
  // one added later is not part of the job. The job's results and outcomes are then checked by the
  // same index as Recorders.
  std::unique_ptr<TCDCreator> Creator(const TCreationSettings& s) {
    auto c = std::make_unique<TCDCreator>(s, &Display, &List);
    for (auto& r : Recorders) c->Recorders.emplace_back(r.Get());
    return c;
  }

  // Every written track of the recorder holds exactly the source's data sectors.
  void ExpectSourceData(TFakeRecorder& r) {
    // Compares by walking the list and the disc side by side: i counts the list's tracks, k the
    // written ones, and a skipped track moves i alone. A failed ASSERT leaves this helper but not
    // the calling test, which goes on with its next check.
    std::vector<TFakeTrack> tracks = r.Tracks();
    int k = 0;
    for (int i = 0; i < List.Count(); ++i) {
      auto* t = static_cast<TPatternTrack*>(List.GetTrack(i));
      if (t->Skip) continue;
      // Guards the index on the next line when the disc holds fewer tracks than the list asks for.
      ASSERT_LT(k, static_cast<int>(tracks.size()));
      const TFakeTrack& written = tracks[static_cast<std::size_t>(k++)];
      ASSERT_EQ(written.Length, t->Length) << "track " << i;
      EXPECT_EQ(written.Mode, t->SectorMode);
      // A source that carries its own pre-gap data counts its sectors from the start of the
      // pre-gap. With a pre-gap of 150, the first sector of the written track is then compared
      // with source sector 150, otherwise with sector 0.
      const std::int32_t p = t->HasPregapData ? t->Pregap : 0;
      for (std::int32_t s = 0; s < t->Length; ++s) {
        const auto stored = r.StoredSector(written.Start + s, t->SectorSize);
        if (stored != t->Sector(p + s)) {
          // Stops at the first difference, so that a shifted track gives one failure and not one
          // for each of its sectors.
          ADD_FAILURE() << "track " << i << " sector " << s << " differs";
          return;
        }
      }
    }
    // Catches the opposite case to the check inside the loop: tracks on the disc that the list
    // does not have, or a skipped one that was written after all.
    EXPECT_EQ(k, static_cast<int>(tracks.size()));
  }

  std::string Dir;
  std::vector<ComPtr<TFakeRecorder>> Recorders;
  TTestTrackList List;
  TTestDisplay Display;
};

// ---------------------------------------------------------------------------------------------

struct WriteCase {
  std::int32_t method;
  int recorders;
  bool verify;
  bool simulate;
};

class EngineWriteTest : public EngineFixture, public ::testing::WithParamInterface<WriteCase> {};

// Runs one job per parameter set and checks result, reservation, disc contents and the number of
// source reads. Prepare() comes before CreateDisc(), as in the other tests that write.
TEST_P(EngineWriteTest, WritesTheListToEveryRecorder) {
  const WriteCase c = GetParam();
  MixedList();
  for (int i = 0; i < c.recorders; ++i) AddRecorder();
  auto creator = Creator(Settings(c.method, c.verify));
  creator->Prepare();
  const int result = creator->CreateDisc(c.simulate);
  EXPECT_EQ(result, crOk);
  ASSERT_EQ(creator->RecorderResults.size(), static_cast<std::size_t>(c.recorders));
  for (int i = 0; i < c.recorders; ++i) {
    TFakeRecorder& r = *Recorders[static_cast<std::size_t>(i)].Get();
    EXPECT_EQ(r.InitTest(), c.simulate);
    EXPECT_EQ(r.LockCount(), 0) << "the drive stays reserved";
    // A simulated job still counts as written, but the disc must stay without tracks. There is no
    // content to compare here, so the checks of data and disc state belong to the other branch.
    if (c.simulate) {
      EXPECT_EQ(creator->RecorderResults[static_cast<std::size_t>(i)], rrWritten);
      EXPECT_TRUE(r.Tracks().empty());
    } else {
      EXPECT_EQ(creator->RecorderResults[static_cast<std::size_t>(i)], c.verify ? rrVerified : rrWritten);
      ExpectSourceData(r);
      EXPECT_EQ(r.DiscState(), dsComplete);
    }
  }
  // The ring reads every sector once for all recorders; a verification reads the data track once
  // more and passes over the audio tracks.
  auto* data = static_cast<TPatternTrack*>(List.GetTrack(0));
  // The number of recorders does not enter: four recorders with verification still give 600 + 600
  // = 1,200 reads, as one does. A higher count would mean that recorders read the source
  // separately.
  EXPECT_EQ(data->SectorsRead.load(), (c.verify && !c.simulate) ? 1200 : 600);
  EXPECT_EQ(static_cast<TPatternTrack*>(List.GetTrack(1))->SectorsRead.load(), 400);
  EXPECT_EQ(static_cast<TPatternTrack*>(List.GetTrack(2))->SectorsRead.load(), 300);
}

// Three methods, three recorder counts and three variants give 27 cases. Verification together
// with simulation is left out, and the test's simulate branch relies on that when it expects
// rrWritten.
std::vector<WriteCase> WriteCases() {
  std::vector<WriteCase> cases;
  for (std::int32_t m : {wmTAO, wmSAO, wmRAW})
    for (int n : {1, 2, 4}) {
      cases.push_back({m, n, false, false});
      cases.push_back({m, n, true, false});
      cases.push_back({m, n, false, true});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Methods, EngineWriteTest, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores. Two recorders written session-at-once with
                           // verification become "SAO_2_verify".
                           const WriteCase& c = info.param;
                           const char* m = c.method == wmTAO ? "TAO" : c.method == wmSAO ? "SAO" : "RAW";
                           return std::string(m) + "_" + std::to_string(c.recorders) +
                                  (c.verify ? "_verify" : "") + (c.simulate ? "_simulate" : "");
                         });

// ---------------------------------------------------------------------------------------------

TEST_F(EngineFixture, TwoSessionListLeavesAnAppendableDiscWithBothSessionsAndDaoBecomesSao) {
  AddTrack(21, 0, 300, 150, 1);
  AddTrack(22, 0, 200, 150, 2);
  // AddTrack put the second track in session 2, but the count of sessions is a separate field of
  // the list and does not follow from it.
  List.SessionCount = 2;
  // The pointer returned by AddRecorder() is a temporary that ends with this line; the reference
  // stays good because Recorders holds the recorder too. Clearing Recorders would break it.
  auto& r = *AddRecorder().Get();
  auto s = Settings(wmDAO);
  s.ClosingMethod = cmCloseSession;
  auto creator = Creator(s);
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  EXPECT_TRUE(Display.HasText("Write method : SAO"));
  EXPECT_EQ(r.Sessions(), 2);
  EXPECT_EQ(r.DiscState(), dsAppendable);
  const auto headers = r.CueHeaders();
  ASSERT_EQ(headers.size(), 2u);
  // Both sessions are announced with a further one allowed, the last one as well, because the job
  // closes the session and not the disc. That is what leaves the disc appendable above.
  EXPECT_EQ(headers[0].ONP, 1);
  EXPECT_EQ(headers[1].ONP, 1);
  const auto entries = r.CueEntries();
  EXPECT_EQ(entries[0][0].TrackNr, 1);
  // Track numbers run on across sessions: the second cue sheet starts with track 2, not with 1
  // again.
  EXPECT_EQ(entries[1][0].TrackNr, 2);
  ASSERT_EQ(r.Tracks().size(), 2u);
  EXPECT_EQ(r.Tracks()[1].Session, 2);
  ExpectSourceData(r);
}

// A catalog number the recorder's settings leave off the disc is said in the job's warnings, not
// dropped in silence; with the setting on it reaches the cue sheet and nothing is said.
class CatalogSettingTest : public EngineFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CatalogSettingTest, CatalogNumberLeftOffByTheSettingsIsSaid) {
  const bool writeUpc = GetParam();
  // The reader is called for a device and supplies its settings, here with the one switch under
  // test. The flag is captured by value, so the reader does not depend on the test's locals.
  orv::engine::SetDeviceSettingsReader([writeUpc](IBlockDevice*) {
    orv::engine::TEngineDeviceSettings d;
    d.WriteUPC = writeUpc;
    return d;
  });
  // Static, so the characters outlive the test body and a pointer to them kept by the fixture's
  // list would not dangle.
  static const char kCatalog[] = "1234567890123";
  AddTrack(31, 17, 300, 150);
  List.CatalogNumber = kCatalog;
  auto& r = *AddRecorder().Get();
  auto creator = Creator(Settings(wmDAO));
  creator->Prepare();
  const int result = creator->CreateDisc(false);
  orv::engine::SetDeviceSettingsReader(nullptr);
  EXPECT_EQ(result, crOk);
  const auto headers = r.CueHeaders();
  ASSERT_FALSE(headers.empty());
  const bool written = headers[0].CatalogNumber != nullptr;
  bool said = false;
  for (const auto& line : Display.Lines())
    said = said || (line.kind == skWarning && line.text.contains(QStringLiteral("the catalog number not written")));
  // The rule is that exactly one of the two happens: the number is in the cue sheet or the warning
  // is in the log. The branch below fixes which one it must be when the setting is off.
  EXPECT_EQ(said, !written);
  if (!writeUpc) {
    EXPECT_FALSE(written);
  }
}
INSTANTIATE_TEST_SUITE_P(Settings, CatalogSettingTest, ::testing::Bool());

TEST_F(EngineFixture, WriteErrorOnOneOfThreeRecordersStopsTheReaderForAll) {
  MixedList();   // far more sectors than the ring of 8 buffers holds
  AddRecorder();
  TFakeRecorder::TOptions failing;
  // Sector 300 lies in the first track (0 to 599), which is why the expected error text names
  // track 1. It falls in the twelfth buffer, sectors 286 to 311, after the ring has already
  // wrapped.
  failing.FailWriteAt = 300;
  AddRecorder(failing);
  AddRecorder();
  auto creator = Creator(Settings(wmSAO));
  creator->Prepare();
  const auto start = std::chrono::steady_clock::now();
  const int result = creator->CreateDisc(false);
  // Guards against writers that do end, but only after sitting out a long wait for the next
  // buffer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(result, crError);
  // The failing recorder fails with its error; the others end with the ring once the reader has
  // stopped, instead of waiting for buffers that never come.
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrFailed, rrFailed, rrFailed}));
  int errorLines = 0;
  for (const auto& line : Display.Lines()) {
    if (line.kind != skError) continue;
    ++errorLines;
    // The device is the recorder's index in the job, here the second one. The two other recorders
    // fail as well but must not log errors of their own, or the user could not tell which drive is
    // at fault.
    EXPECT_EQ(line.device, 1) << "only the failing recorder reports an error";
    // Other error lines may stand beside the write error, so the text is compared for this code
    // alone. The HasCode check after the loop makes sure that such a line was there at all.
    if (line.code == DWR_ERR_WRITE_SRB) {
      EXPECT_TRUE(line.text.startsWith("An error occured while writing track 1 at position ")) << line.text.toStdString();
    }
  }
  EXPECT_GT(errorLines, 0);
  EXPECT_TRUE(Display.HasCode(DWR_ERR_WRITE_SRB, 1));
  EXPECT_TRUE(Display.HasCode(DWR_STAT_ERRORDETAILS, 1));
  for (const auto& r : Recorders) EXPECT_EQ(r->LockCount(), 0);
  // CreateDisc() must have taken down its writers and its reader on the failure path too, before
  // it returns.
  EXPECT_TRUE(creator->Writers.empty());
  EXPECT_EQ(creator->Reader(), nullptr);
}

TEST_F(EngineFixture, CancelDuringWritingEndsEveryWriter) {
  MixedList();
  for (int i = 0; i < 3; ++i) {
    TFakeRecorder::TOptions o;
    // Rates of 20,000, 40,000 and 60,000 sectors per second keep the writers from running in step,
    // so the cancel does not meet them all at the same place.
    o.SectorsPerSecond = 20000 * (i + 1);
    AddRecorder(o);
  }
  Display.CancelAtProgress = 500;
  // Verification is on, so this also shows that a cancelled job reports its recorders as failed
  // rather than going on to read the discs back.
  auto creator = Creator(Settings(wmTAO, true));
  creator->Prepare();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(creator->CreateDisc(false), crCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>(3, rrFailed)));
  EXPECT_TRUE(creator->Writers.empty());
  EXPECT_EQ(creator->Reader(), nullptr);
  EXPECT_TRUE(Display.Exceptions().empty()) << "a user abort is never shown";
}

// A cancel in the middle of a track: the recorder's outcome says what stays on its disc, by the
// disc's track numbers (the mixed list: data 0-599, audio about 750-1149 and 1150-1449).
struct LeftOnDiscRow {
  const char* name;
  std::int32_t method;
  std::int32_t cancelAt;   // the first written sector that sets the cancel
  const char* outcome;
};

class LeftOnDiscTest : public EngineFixture, public ::testing::WithParamInterface<LeftOnDiscRow> {};

TEST_P(LeftOnDiscTest, TheCancelledRecorderSaysWhatStaysOnItsDisc) {
  const LeftOnDiscRow& row = GetParam();
  MixedList();
  ComPtr<TFakeRecorder> recorder = AddRecorder();
  // The comparison is "at or beyond" because the cancel position need not be the exact sector the
  // callback is given. The row is held by reference; it is the test's parameter and outlives the
  // recorder's use of it here.
  recorder->OnWrite = [this, &row](std::int32_t lba) {
    if (lba >= row.cancelAt) Display.Cancelled = true;
  };
  auto creator = Creator(Settings(row.method));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crCancelled);
  ASSERT_EQ(creator->RecorderOutcomes.size(), 1u);
  // Whole text, not a part of it: the split between tracks written whole and the one cut off is
  // the point. A cancel at 950 lies in 750 to 1,149, so track 1 is whole and track 2 is cut off.
  EXPECT_EQ(creator->RecorderOutcomes[0], row.outcome);
}

// The first and last sectors of a track are avoided on purpose of stability: 300, 950 and 1,300
// lie well inside their tracks, so a few buffers written after the cancel do not change the
// outcome. The disc-at-once row differs in wording because its tracks belong to one session that
// was left open.
const LeftOnDiscRow kLeftOnDiscRows[] = {
    {"TaoInTheFirstTrack", wmTAO, 300, "cancelled; on the disc: track 1 cut off (incomplete)"},
    {"TaoInTheSecondTrack", wmTAO, 950, "cancelled; on the disc: track 1 written whole, track 2 cut off (incomplete)"},
    {"TaoInTheLastTrack", wmTAO, 1300,
     "cancelled; on the disc: tracks 1 to 2 written whole, track 3 cut off (incomplete)"},
    {"DaoInTheSecondTrack", wmDAO, 950,
     "cancelled; the session written at once was not closed (track 1 written whole, track 2 cut off)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, LeftOnDiscTest, ::testing::ValuesIn(kLeftOnDiscRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, RecorderFailingInPhaseOneLeavesTheOtherWriting) {
  MixedList();
  AddRecorder();
  TFakeRecorder::TOptions broken;
  // The number has to outlast any repeated attempts of the writer; if the failures ran out first,
  // the recorder would start after all.
  broken.InitWriteFailures = 100;
  AddRecorder(broken);
  auto creator = Creator(Settings(wmTAO));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  // Unlike a write error in the middle of the data, a failure at this stage leaves the other
  // recorder's job intact. The job as a whole still reports an error, so a caller has to look at
  // the results per recorder to find the good disc.
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrWritten, rrFailed}));
  EXPECT_TRUE(Display.HasCode(DWR_ERR_INITCDR, 1));
  ExpectSourceData(*Recorders[0].Get());
}

TEST_F(EngineFixture, EachWriterKeepsItsOwnSpeedFallback) {
  AddTrack(31, 0, 100);
  TFakeRecorder::TOptions fast, slow;
  fast.Speeds = 0xFF;   // up to 8x
  slow.Speeds = 0x0F;   // up to 4x
  AddRecorder(fast);
  AddRecorder(slow);
  auto s = Settings(wmTAO);
  s.WriteSpeed = 8;
  auto creator = Creator(s);
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  EXPECT_EQ(Recorders[0]->InitSpeed(), 8);
  EXPECT_EQ(Recorders[1]->InitSpeed(), 4);
  // The fallback to 4 belongs to the slow recorder's writer. Were it stored back into the job's
  // settings, the fast recorder could be slowed down too, depending on which writer came first.
  EXPECT_EQ(creator->Settings.WriteSpeed, 8);
}

// The time remaining is said when its value changes (or again after a second), not for every
// buffer of every recorder: a window's display hands each text to its own thread.
TEST_F(EngineFixture, TheTimeRemainingIsSaidWhenItChanges) {
  AddTrack(32, 0, 1500);   // 20 s at single speed, 58 buffers a recorder
  TFakeRecorder::TOptions single;
  single.Speeds = 0x01;
  AddRecorder(single);
  AddRecorder(single);
  auto s = Settings(wmTAO);
  s.WriteSpeed = 1;
  auto creator = Creator(s);
  creator->Prepare();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(creator->CreateDisc(false), crOk);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::vector<QString> said;
  for (const auto& line : Display.Lines())
    if (line.kind == skTimeRemaining && line.code == DWR_STAT_TIMEREMAINING_MS) said.push_back(line.text);
  // Without a lower limit the check of repeats below would pass on an empty or nearly empty list.
  ASSERT_GE(said.size(), 10u) << "the time remaining counts down";
  int repeats = 0;
  // Neighbours are compared in the order of the log, which holds the lines of both recorders.
  for (std::size_t i = 1; i < said.size(); ++i) repeats += said[i] == said[i - 1] ? 1 : 0;
  // A repeat only once a second has passed.
  EXPECT_LE(repeats, seconds.count() + 1) << said.size() << " lines";
}

TEST_F(EngineFixture, VerificationPassesOverAudioLongerThanTheRing) {
  // 2,000 audio sectors before the data track: far more than the ring holds (7 × 26 sectors).
  AddTrack(41, 17, 2000);
  AddTrack(42, 0, 300);
  AddRecorder();
  AddRecorder();
  auto creator = Creator(Settings(wmSAO, true));
  creator->Prepare();
  // That the job ends at all is part of the check. If audio sectors were put into the ring during
  // verification with nobody taking them, reading would stop after 7 × 26 = 182 sectors and not
  // reach the data track.
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrVerified, rrVerified}));
  EXPECT_TRUE(Display.HasCode(DWR_STAT_VERIFYTRACK));
}

TEST_F(EngineFixture, VerificationReportsADifferenceRun) {
  AddTrack(51, 0, 300);
  TFakeRecorder::TOptions o;
  // The fault is in reading back, not in writing, so the job gets as far as the verification and
  // ends with crVerifyFailed instead of crError.
  o.CorruptReadAt = 100;
  AddRecorder(o);
  auto creator = Creator(Settings(wmTAO, true));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crVerifyFailed);
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrVerifyFailed}));
  // A run of differing sectors is said in two lines, one when it opens and one when it closes. The
  // closing position is the first sector after the run, so the single bad sector 100 gives 100 and
  // 101.
  EXPECT_TRUE(Display.HasText("Data mismatch at position 100 up to..."));
  EXPECT_TRUE(Display.HasText("... position 101."));
}

// All 2,324 user bytes of a Form 2 sector are compared, not only the first 2,048: a change in the
// last one is a difference.
TEST_F(EngineFixture, VerificationComparesTheWholeOfAForm2Sector) {
  AddTrack(52, 9, 300);
  TFakeRecorder::TOptions o;
  o.CorruptReadAt = 120;
  // Offsets count from zero, so this is the last of the 2,324 bytes. A comparison of the first
  // 2,048 alone would call the disc verified.
  o.CorruptReadByte = 2323;
  AddRecorder(o);
  auto creator = Creator(Settings(wmSAO, true));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crVerifyFailed);
  EXPECT_TRUE(Display.HasText("Data mismatch at position 120 up to..."));
  EXPECT_TRUE(Display.HasText("... position 121."));
}

TEST_F(EngineFixture, SourceReadErrorEndsEveryWriterWithTheSourceMessage) {
  TPatternTrack* track = AddTrack(61, 0, 600);
  // The message expected below names the whole buffer rather than the bad sector: 250 lies in 234
  // to 259, the tenth read of 26 sectors.
  track->FailAt = 250;
  AddRecorder();
  AddRecorder();
  auto creator = Creator(Settings(wmSAO));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrFailed, rrFailed}));
  EXPECT_TRUE(Display.HasText("Error reading 26 sectors from position 234 in track 1"));
  // The failed part was ended: the source's own reading (threads of a data track) stops there.
  EXPECT_EQ(track->PartsEnded.load(), track->PartsBegun.load());
}

TEST_F(EngineFixture, RingOfTwoBuffersFillsOnlyTheFirst) {
  // This replaces all of SetUp's global settings, so the sectors per buffer are back at their
  // default and not 26.
  TEngineGlobalSettings g;
  // The smallest ring here. One buffer is kept back, as in the ring of 8 that holds 7, which
  // leaves a single one to pass between the reader and both writers; an error in that hand-over
  // would show as a hang.
  g.WriteBuffers = 2;
  orv::engine::SetEngineGlobalSettings(g);
  MixedList();
  // Skipped from the middle, so list positions and disc track numbers drift apart from here on.
  List.GetTrack(1)->Skip = true;
  AddRecorder();
  AddRecorder();
  auto creator = Creator(Settings(wmTAO));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  EXPECT_EQ(static_cast<TPatternTrack*>(List.GetTrack(1))->SectorsRead.load(), 0);
  ExpectSourceData(*Recorders[0].Get());
  ExpectSourceData(*Recorders[1].Get());
  ASSERT_EQ(Recorders[0]->CueEntries().size(), 1u);
  EXPECT_EQ(Recorders[0]->CueEntries()[0].size(), 2u);
  // The second entry is the list's third track. Numbers on the disc are given to the written
  // tracks in turn, without a hole for the skipped one.
  EXPECT_EQ(Recorders[0]->CueEntries()[0][1].TrackNr, 2);
}

TEST_F(EngineFixture, CueSheetGapsFollowTheWriteMethod) {
  for (std::int32_t method : {wmTAO, wmSAO}) {
    // Both the list and the recorders start afresh for each method: the first pass has already
    // written to its recorder, and a second track in the list would change the cue sheet.
    List.Clear();
    AddTrack(71, 17, 100, 0);
    Recorders.clear();
    TFakeRecorder::TOptions o;
    // With a recorder that does not add the gap by itself, the engine has to ask for it. The track
    // has none of its own, so track-at-once puts 150 in the cue sheet while session-at-once leaves
    // the track's 0.
    o.AddsTAOPregap = false;
    AddRecorder(o);
    auto creator = Creator(Settings(method));
    creator->Prepare();
    EXPECT_EQ(creator->CreateDisc(false), crOk);
    const auto entries = Recorders[0]->CueEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0][0].PreGapLength, method == wmTAO ? 150 : 0);
  }
}

TEST_F(EngineFixture, DeveloperSwitchDumpsTheCueSheetToTheStateFolder) {
  const std::string path = orv::paths::StateDir() + "/CueSheet.txt";
  // A dump left by an earlier run would make the check that nothing is written with the switch off
  // fail.
  std::remove(path.c_str());
  AddTrack(81, 0, 50);
  AddRecorder();
  {
    auto creator = Creator(Settings(wmTAO));
    creator->Prepare();
    EXPECT_EQ(creator->CreateDisc(false), crOk);
    EXPECT_FALSE(std::ifstream(path).good());
  }
  TEngineGlobalSettings g;
  g.WriteBuffers = 8;
  g.Developer = true;
  orv::engine::SetEngineGlobalSettings(g);
  // The first job closed its recorder's disc, so the second job needs a new recorder with a blank
  // one. The track list is used again as it is.
  Recorders.clear();
  AddRecorder();
  auto creator = Creator(Settings(wmTAO));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Cue Sheet: "), std::string::npos);
  EXPECT_NE(text.str().find("NumOfTracks    1\n"), std::string::npos);
  // The job closes the disc, so no further session is announced. The track length on the next line
  // is the 50 sectors of data, without the pre-gap of 150.
  EXPECT_NE(text.str().find("ONP            False\n"), std::string::npos);
  EXPECT_NE(text.str().find("TrackLength    50\n"), std::string::npos);
}

TEST_F(EngineFixture, SeveralRecordersWaitForASuitableMediumUntilCancelled) {
  AddTrack(91, 0, 50);
  AddRecorder();
  TFakeRecorder::TOptions full;
  full.Complete = true;
  AddRecorder(full);
  // Cancelled once the job has looked at the full recorder's disc again: it waits for another.
  TFakeRecorder* waiting = Recorders.back().Get();
  std::thread canceller([&] {
    // Waiting for the third look at the disc, not for a fixed time, makes sure that the job is
    // really in its waiting loop. If the wait runs out, the cancel is set all the same, so
    // CreateDisc() can still return and the thread can be joined.
    EXPECT_TRUE(orv::test::RunEventsUntil([&] { return waiting->DiskLooks() >= 3; }, std::chrono::seconds(60)));
    Display.Cancelled = true;
  });
  auto creator = Creator(Settings(wmTAO));
  creator->Prepare();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(creator->CreateDisc(false), crCancelled);
  // Must come before anything that could leave the test early: destroying a thread that is still
  // joinable ends the whole process. The limit on the next line is far below the canceller's 60
  // seconds, so a wait that ran out fails here too.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(creator->RecorderResults[1], rrFailed);
}

TEST_F(EngineFixture, SingleRecorderAsksForAnotherMedium) {
  AddTrack(92, 0, 50);
  TFakeRecorder::TOptions full;
  full.Complete = true;
  AddRecorder(full);
  auto creator = Creator(Settings(wmDAO));
  int asked = 0;
  creator->OnMediumRequest = [&](TWriteDataThread*, TCDRequest& request, int purpose, bool& accept) {
    ++asked;
    EXPECT_EQ(purpose, mpWrite);
    // The request counts the pre-gap: 50 + 150 = 200 sectors.
    EXPECT_EQ(request.SizeText, "0 MB (200 Sectors)");
    // A plain no does not end the job. The disc is looked at again and the question repeated,
    // until the job gives up after the 30 requests counted below. Handlers in other tests call
    // Abort() instead and are asked once.
    accept = false;
  };
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  EXPECT_EQ(asked, 30);
  EXPECT_TRUE(Display.HasText("The disc in the device Fake 0 is unusable."));
  // With a single recorder the error is shown as an exception; with several it goes to the log
  // alone, as a later test checks.
  EXPECT_EQ(Display.Exceptions().size(), 1u);
}

// A write the recorder does not complete in time: the writer cancels it and waits for its
// completion before the request block, the event and the buffer go. A recorder that does not
// complete it even then keeps them: the ring is marked as still in use.
struct TimeoutRow {
  const char* name;
  bool ignoreCancel;
  bool ringInUse;
};

class WriteTimeoutTest : public EngineFixture, public ::testing::WithParamInterface<TimeoutRow> {};

TEST_P(WriteTimeoutTest, NothingTheLibraryHoldsIsReleased) {
  const TimeoutRow& row = GetParam();
  // Starts from the fast timings that SetUp installed and shortens one of them, so the other waits
  // stay short as well. TearDown puts the defaults back.
  TEngineTimings t = orv::engine::EngineTimings();
  t.WriteCompletion = 100;
  orv::engine::SetEngineTimings(t);
  AddTrack(95, 0, 100);
  TFakeRecorder::TOptions slow;
  slow.CompleteWritesAfterMs = 600000;   // far beyond the time-out
  slow.IgnoreCancel = row.ignoreCancel;
  auto recorder = AddRecorder(slow);
  auto creator = Creator(Settings(wmTAO));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  // Holds for both rows: the writer has to try the cancel even with a recorder that then ignores
  // it.
  EXPECT_GE(recorder->CancelsSeen(), 1);
  EXPECT_EQ(creator->RingInUse.load(), row.ringInUse);
  // The ring counts as in use exactly when a write is still pending. One pending write, not more,
  // also shows that the writer sent nothing further after the time-out.
  EXPECT_EQ(recorder->PendingWrites(), row.ringInUse ? 1 : 0)
      << "the writer left while its request was pending";
  EXPECT_TRUE(Display.HasCode(DWR_ERR_WRITE_SRB));
  EXPECT_EQ(Display.HasText("The recorder did not complete a write even after it was cancelled."), row.ringInUse);
  ASSERT_EQ(creator->RecorderOutcomes.size(), 1u);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // that the outcome begins with this text. What follows it is left open.
  EXPECT_EQ(creator->RecorderOutcomes[0].rfind("failed: An error occured while writing track 1", 0), 0u)
      << creator->RecorderOutcomes[0];
}

const TimeoutRow kTimeoutRows[] = {
    {"CompletedByTheCancel", false, false},
    {"NeverCompleted", true, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, WriteTimeoutTest, ::testing::ValuesIn(kTimeoutRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, SectorsThatCannotBeReadBackFailTheVerification) {
  AddTrack(96, 0, 300);
  TFakeRecorder::TOptions o;
  // Reading back goes by buffers: sector 100 lies in 78 to 103, and the whole block of 26 is
  // reported as unread, not the one bad sector.
  o.UnreadableAt = 100;
  AddRecorder(o);
  AddRecorder();
  auto creator = Creator(Settings(wmTAO, true));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crVerifyFailed);
  // The failed verification stays with its own recorder; the second is still compared to the end.
  // The overall result takes the failure.
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrVerifyFailed, rrVerified}));
  EXPECT_TRUE(Display.HasText("Verification failed: 26 sectors could not be read back."));
  ASSERT_EQ(creator->RecorderOutcomes.size(), 2u);
  EXPECT_EQ(creator->RecorderOutcomes[0], "written, verification failed: 26 sectors could not be read back");
  EXPECT_EQ(creator->RecorderOutcomes[1], "written and verified");
}

struct OpenTrayRow {
  const char* name;
  int recorders;
  bool canLoad;
  bool trayFirst;   // with two recorders: the one with the open tray is the first, else the second
};

class OpenTrayTest : public EngineFixture, public ::testing::WithParamInterface<OpenTrayRow> {};

// The disc in an open tray is loaded and written without a question; a tray the drive cannot
// close is asked about and, refused, said as an open tray, not as a missing disc.
TEST_P(OpenTrayTest, TheTrayIsClosedOrSaidOpen) {
  const OpenTrayRow row = GetParam();
  AddTrack(98, 0, 50);
  const bool other = row.recorders > 1;
  // The order of adding decides the index in the job, so the other recorder is added either here
  // or after the tray's, depending on the row.
  if (other && !row.trayFirst) AddRecorder();
  TFakeRecorder::TOptions trayOptions;
  trayOptions.Name = "Tray";
  trayOptions.TrayOpen = true;
  trayOptions.TrayCloses = row.canLoad;
  // Made by hand, since AddRecorder() would replace the name "Tray" by one with the index.
  auto* tray = new TFakeRecorder(Dir + "/tray.img", trayOptions);
  Recorders.emplace_back(tray);
  if (other && row.trayFirst) AddRecorder();
  const std::size_t trayIndex = other && !row.trayFirst ? 1 : 0;
  // Has no meaning with one recorder, where it would be 1 and out of range; the uses below stand
  // behind the check for a second recorder.
  const std::size_t otherIndex = 1 - trayIndex;
  auto creator = Creator(Settings(wmTAO, true));
  std::atomic<int> asked{0};
  creator->OnMediumRequest = [&](TWriteDataThread*, TCDRequest& request, int, bool&) {
    ++asked;
    EXPECT_NE(request.DiskInfoResult, HW_OK);
    // Unlike setting accept to false, this ends the asking for that recorder, hence the single
    // request expected below and not 30.
    Abort();   // the question's Cancel
  };
  creator->Prepare();
  const int result = creator->CreateDisc(false);
  if (row.canLoad) {
    EXPECT_EQ(result, crOk);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_FALSE(tray->TrayIsOpen());
    EXPECT_EQ(creator->RecorderResults[trayIndex], rrVerified);
    ExpectSourceData(*tray);
  } else {
    EXPECT_NE(result, crOk);
    EXPECT_EQ(asked.load(), 1);
    // The reason of the refusal is kept apart from the result, so that a tray left open can be
    // told from an unsuitable disc. No session on the recorder shows that nothing was written
    // before the question.
    EXPECT_EQ(creator->MediumRefusal.load(), mrTrayOpen);
    EXPECT_EQ(tray->Sessions(), 0);
    EXPECT_EQ(creator->RecorderResults[trayIndex], rrFailed);
  }
  if (other) {
    // The other recorder writes its disc whole and has it verified, whatever became of the tray.
    EXPECT_EQ(creator->RecorderResults[otherIndex], rrVerified) << creator->RecorderOutcomes[otherIndex];
    EXPECT_EQ(creator->RecorderOutcomes[otherIndex], "written and verified");
    ExpectSourceData(*Recorders[otherIndex].Get());
  }
}

// With one recorder the last field has no effect, since the tray's recorder has index 0 either
// way.
INSTANTIATE_TEST_SUITE_P(Engine, OpenTrayTest,
                         ::testing::Values(OpenTrayRow{"Loads", 1, true, true},
                                           OpenTrayRow{"CannotLoad", 1, false, true},
                                           OpenTrayRow{"LoadsFirstOfTwo", 2, true, true},
                                           OpenTrayRow{"LoadsSecondOfTwo", 2, true, false},
                                           OpenTrayRow{"CannotLoadFirstOfTwo", 2, false, true},
                                           OpenTrayRow{"CannotLoadSecondOfTwo", 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, EachRecorderOfSeveralAsksForItsDiscAndARefusalEndsOnlyThatOne) {
  AddTrack(97, 0, 50);
  TFakeRecorder::TOptions full;
  full.Complete = true;
  AddRecorder();
  AddRecorder(full);
  AddRecorder();
  auto creator = Creator(Settings(wmTAO));
  std::atomic<int> asked{0};
  // Starts at -1 so that a handler that was not called cannot be mistaken for a request by
  // recorder 0.
  std::atomic<int> askedIndex{-1};
  creator->OnMediumRequest = [&](TWriteDataThread* sender, TCDRequest&, int purpose, bool&) {
    ++asked;
    askedIndex = sender->Index;
    EXPECT_EQ(purpose, mpWrite);
    Abort();   // the question's Cancel
  };
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(askedIndex.load(), 1);
  // The refusing recorder stands between two good ones, so a loop that stopped at the first
  // failure would leave the third without its disc. The job still ends with crError.
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrWritten, rrFailed, rrWritten}));
  EXPECT_TRUE(Display.HasText("The disc in the device Fake 1 is unusable."));
  EXPECT_TRUE(Display.Exceptions().empty()) << "several recorders: errors go to the log, not a box";
  // The outcome gives the reason for this recorder, while the log line above says no more than
  // that the disc is unusable.
  EXPECT_EQ(creator->RecorderOutcomes[1], "failed: The disc in the device Fake 1 is neither blank nor open for another session.");
  ExpectSourceData(*Recorders[0].Get());
  ExpectSourceData(*Recorders[2].Get());
}

// With verification on, a recorder refusing its disc ends only itself: every other recorder writes
// and verifies its disc and has its own result, wherever the refusing one stands.
class RefusalWithVerificationTest : public EngineFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RefusalWithVerificationTest, EveryRecorderThatWroteIsVerified) {
  const int refusing = GetParam();
  AddTrack(99, 0, 80);
  for (int i = 0; i < 3; ++i) {
    TFakeRecorder::TOptions o;
    // One of the three gets a closed disc, which its writer has to ask about; the handler below
    // refuses it at once.
    o.Complete = i == refusing;
    AddRecorder(o);
  }
  auto creator = Creator(Settings(wmTAO, true));
  creator->OnMediumRequest = [&](TWriteDataThread*, TCDRequest&, int, bool&) { Abort(); };
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (i == refusing) {
      EXPECT_EQ(creator->RecorderResults[k], rrFailed);
      EXPECT_EQ(creator->RecorderOutcomes[k], "failed: The disc in the device Fake " + std::to_string(i) +
                                                   " is neither blank nor open for another session.");
      continue;
    }
    EXPECT_EQ(creator->RecorderResults[k], rrVerified) << "recorder " << i << ": " << creator->RecorderOutcomes[k];
    EXPECT_EQ(creator->RecorderOutcomes[k], "written and verified");
    ExpectSourceData(*Recorders[k].Get());
  }
}

// The values are indexes into the three recorders the test adds; a change of that number has to be
// followed here.
INSTANTIATE_TEST_SUITE_P(Engine, RefusalWithVerificationTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Refusing" + std::to_string(info.param); });

// A recorder failing on its last write stops the reader; the other has taken every buffer by then
// and wrote its disc whole: it is still verified.
TEST_F(EngineFixture, AWriteErrorAtTheEndLeavesTheOthersDiscVerified) {
  AddTrack(100, 0, 100);   // data at LBA 0..99; the last buffer holds 78..99
  AddRecorder();
  TFakeRecorder::TOptions failing;
  // The last sector of the last buffer, so the failure comes as late as it can. An earlier one
  // would stop the reader while the other recorder still needs data, and that disc would fail too.
  failing.FailWriteAt = 99;
  AddRecorder(failing);
  auto creator = Creator(Settings(wmTAO, true));
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crError);
  EXPECT_EQ(creator->RecorderResults, (std::vector<std::int32_t>{rrVerified, rrFailed}))
      << creator->RecorderOutcomes[0] << " / " << creator->RecorderOutcomes[1];
  EXPECT_EQ(creator->RecorderOutcomes[0], "written and verified");
  EXPECT_TRUE(Display.HasCode(DWR_ERR_WRITE_SRB, 1));
  ExpectSourceData(*Recorders[0].Get());
  EXPECT_EQ(creator->Reader(), nullptr);
}

TEST_F(EngineFixture, LittleRoomLeftClosesTheDisc) {
  AddTrack(93, 0, 1000);
  TFakeRecorder::TOptions small;
  // The capacity is 12,150 sectors. The track and its gap take 1,150, which leaves 11,000 for
  // whatever should follow.
  small.Capacity = 1000 + 150 + 11000;   // fits the track, not one more session's lead-in/out
  auto& r = *AddRecorder(small).Get();
  auto s = Settings(wmTAO);
  s.ClosingMethod = cmCloseSession;
  auto creator = Creator(s);
  creator->Prepare();
  EXPECT_EQ(creator->CreateDisc(false), crOk);
  ASSERT_EQ(r.CueHeaders().size(), 1u);
  // The job asked to close the session alone, but the cue sheet announces no further one and the
  // disc ends up complete. The closing method is therefore a wish that the remaining space can
  // overrule.
  EXPECT_EQ(r.CueHeaders()[0].ONP, 0);
  EXPECT_EQ(r.DiscState(), dsComplete);
}

// Disc-at-once on a recorder set to DirectWrite takes the capacity measured for the medium (kept in
// the blank-media database) instead of the smaller one the drive reports. Without the switch,
// writing track at once, or for another medium, the drive's figure stands and the medium is
// refused. On a disc that already holds a session, the used part stays used.
struct DirectWriteCase {
  const char* name;
  std::int32_t method;
  bool directWrite;
  std::int32_t savedLength;   // the capacity the database knows the medium by
  bool appendable;
  bool accepted;
  // Stays 0 in the accepted row, where the job does not ask and the value is not looked at.
  std::int32_t recordFree;    // free sectors in the writer's disc record when it asks the job
};

// GoogleTest finds this by the argument's type and prints the row's name in failures; without it
// the struct would be shown as raw bytes.
void PrintTo(const DirectWriteCase& c, std::ostream* os) { *os << c.name; }

class DirectWriteTest : public EngineFixture, public ::testing::WithParamInterface<DirectWriteCase> {};

TEST_P(DirectWriteTest, MeasuredCapacityOfTheMedium) {
  const DirectWriteCase c = GetParam();
  // Each row saves its own medium, and one left by an earlier row could match by accident: the 800
  // of the first row would turn the refusal expected for "OtherMedium" into an acceptance.
  TRegistry(HKEY_LOCAL_MACHINE).DeleteKey("\\Software\\Orv\\VUVUdo\\Media");
  AddTrack(96, 0, 1000);                    // 1,150 sectors with the pre-gap
  TFakeRecorder::TOptions o;
  o.Appendable = c.appendable;
  o.Capacity = c.appendable ? 13000 : 800;  // free: 600 after the first session, else 950
  auto& r = *AddRecorder(o).Get();
  TMediaDiscInfo known;
  // The medium is recognised by the length the drive reports. A saved 800 matches the blank disc's
  // 800, while 801 misses it by one sector and the measured capacity is not used.
  known.Length = c.savedLength;
  // Blank: 1,400 sectors measured. Appendable: 13,300, of which 12,400 are used.
  TMediaDataBase().SaveMedia(known, {"Maker", "CD-R 80", c.appendable ? 13300 : 1400});
  orv::engine::SetDeviceSettingsReader([&](IBlockDevice*) {
    orv::engine::TEngineDeviceSettings d;
    d.UseDirectWrite = c.directWrite;
    return d;
  });
  auto s = Settings(c.method);
  // Without this the disc could be refused for its state, and the row would no longer test the
  // free space.
  if (c.appendable) s.AcceptedDiscStates.set(dsAppendable);
  auto creator = Creator(s);
  int asked = 0;
  creator->OnMediumRequest = [&](TWriteDataThread*, TCDRequest& request, int, bool& accept) {
    ++asked;
    EXPECT_EQ(request.TooLittleSpace, 1);
    EXPECT_EQ(request.Required, 1150);
    ASSERT_NE(request.DiscInfoDest, nullptr);
    // For the appendable disc the measured 13,300 less the 12,400 used leaves 900, still under the
    // 1,150 required. Had the used part been forgotten, the whole 13,300 would seem free and the
    // job would be accepted.
    EXPECT_EQ(request.DiscInfoDest->FreeSectors.Get(), c.recordFree);
    accept = false;
  };
  creator->Prepare();
  const int result = creator->CreateDisc(false);
  if (c.accepted) {
    EXPECT_EQ(result, crOk);
    EXPECT_EQ(asked, 0);
    ExpectSourceData(r);
  } else {
    EXPECT_EQ(result, crError);
    EXPECT_EQ(asked, 30);
    // The refusal comes before the first write, so the disc is left as it was.
    EXPECT_EQ(r.SectorsWritten(), 0);
  }
}

// The second to fourth rows each change one thing against the accepted first row: the switch, the
// saved length or the method. A failing row therefore points to the condition that is not kept.
INSTANTIATE_TEST_SUITE_P(
    Media, DirectWriteTest,
    ::testing::Values(DirectWriteCase{"DaoKnownMedium", wmDAO, true, 800, false, true, 0},
                      DirectWriteCase{"SwitchOff", wmDAO, false, 800, false, false, 950},
                      DirectWriteCase{"OtherMedium", wmDAO, true, 801, false, false, 950},
                      DirectWriteCase{"TrackAtOnce", wmTAO, true, 800, false, false, 950},
                      DirectWriteCase{"UsedPartStaysUsed", wmDAO, true, 13000, true, false, 900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, PrepareRefusesASectorModeTheMethodCannotWrite) {
  AddTrack(94, 0, 10);
  AddTrack(95, 9, 10);
  TFakeRecorder::TOptions o;
  // One bit per sector mode: with bit 0 alone set, the first track (mode 0) passes and the second
  // (mode 9) is refused. The error has to come from Prepare(), before any disc is touched.
  o.SectorModes = 1u << 0;
  AddRecorder(o);
  auto creator = Creator(Settings(wmTAO));
  try {
    creator->Prepare();
    FAIL() << "no error";
  } catch (const EWritingError& e) {
    EXPECT_EQ(e.Code(), DWR_ERR_SECTORMODE_NOT_SUPPORTED);
    EXPECT_EQ(e.Text(), "Track 2 can not be written using the sector mode:\nMode 2 XA Form 2 using the selected write method.");
  }
}

// A changer double: elements are full or empty; moves are recorded.
class TFakeJukeBox : public TComObject<IJukeBox> {
 public:
  // An element not named before reads as false, that is empty, and is added on the way. The drives
  // therefore start empty without being set up.
  std::map<std::uint32_t, bool> Full;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Moves;
  std::int32_t InitializeElements() override { return HW_OK; }
  std::int32_t MoveMedium(std::uint32_t from, std::uint32_t to) override {
    if (!Full[from] || Full[to]) return HW_FAILED;
    Full[from] = false;
    Full[to] = true;
    Moves.emplace_back(from, to);
    return HW_OK;
  }
  std::int32_t GetElementInfo(std::uint32_t, TElementInfo*) override { return HW_OK; }
  std::int32_t ReadElementStatus(std::uint32_t e) override { return GetElementStatus(e); }
  std::int32_t GetElementStatus(std::uint32_t e) override { return Full[e] ? esFull : esEmpty; }
  // Names carry the address in decimal, which is where the numbers in the expected text come from:
  // drive 0x200 is "Element 512".
  std::int32_t GetElementName(std::uint32_t e, char* buffer, std::int32_t size) override {
    std::snprintf(buffer, static_cast<std::size_t>(size), "Element %u", e);
    return HW_OK;
  }
  std::int32_t GetMagazineCount() override { return 1; }
  std::int32_t GetMagazine(std::int32_t, TElementRecord* rec) override {
    *rec = TElementRecord{};
    rec->SlotCount = 4;
    return HW_OK;
  }
  std::int32_t GetPortCount() override { return 0; }
  std::int32_t GetPort(std::int32_t, TElementRecord*) override { return HW_FAILED; }
  std::int32_t GetPrinterCount() override { return 0; }
  std::int32_t GetPrinter(std::int32_t, TElementRecord*) override { return HW_FAILED; }
  std::int32_t GetDriveCount() override { return 2; }
  HRESULT GetDevice(ICDRomDevice**) override { return E_NOTIMPL; }
  HRESULT GetDrives(IHardwareList**) override { return E_NOTIMPL; }
  std::int32_t GetName(char* buffer, std::int32_t size) override {
    std::snprintf(buffer, static_cast<std::size_t>(size), "Changer");
    return HW_OK;
  }
  std::int32_t InitElementStatus(std::uint32_t) override { return HW_OK; }
  std::int32_t CanMoveMedium(std::uint32_t, std::uint32_t) override { return 1; }
};

TEST_F(EngineFixture, LoadingFewerMediaThanRecordersLeavesTheSurplusRecordersOut) {
  AddTrack(96, 0, 50);
  TFakeRecorder::TOptions a, b;
  a.ElementAddress = 0x200;
  b.ElementAddress = 0x201;
  AddRecorder(a);
  AddRecorder(b);
  ComPtr<TFakeJukeBox> juke(new TFakeJukeBox);
  const std::uint32_t slot0 = JUKE_SLOT_BASE, slot1 = JUKE_SLOT_BASE + 1;
  juke->Full[slot0] = false;   // empty: dropped from the source slots
  juke->Full[slot1] = true;
  auto s = Settings(wmTAO);
  // A raw pointer; the changer is declared before the creator and so is destroyed after it.
  s.JukeBox = juke.Get();
  auto creator = Creator(s);
  creator->SourceSlots = {slot0, slot1};
  // Called directly, without Prepare() or CreateDisc(): loading is tested alone and nothing is
  // written.
  creator->LoadMedia(true);
  // One full slot for two recorders: the second is taken out of the creator's list, while the
  // fixture's Recorders still holds both. The medium goes to the first recorder's drive, 0x200.
  EXPECT_EQ(creator->Recorders.size(), 1u);
  ASSERT_EQ(juke->Moves.size(), 1u);
  EXPECT_EQ(juke->Moves[0], std::make_pair(slot1, std::uint32_t(0x200)));
  EXPECT_TRUE(Display.HasText("Medium from Element 33554433 to Element 512"));
  EXPECT_EQ(creator->MediaMoved, 1);
}

}  // namespace
