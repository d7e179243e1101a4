// The drive model through its public API: recording in each method, sessions and their
// overheads, reading back cooked and raw, simulation, erasing, changers, faults, persistence and
// concurrent use.
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace orv::vdrive;
using namespace orv::vdrive::test;

namespace {

// Members are initialised in the order they are declared, so the folder exists before the drive
// set opens on it and the set exists before drive E is looked up in it. GoogleTest builds a new
// fixture for each test, so no disc or fault carries over. Tests that need another process's view
// open a second DriveSet on the same dir.
struct VDriveTest : ::testing::Test {
  std::string dir = orv::test::MakeTempDir("vd");
  std::shared_ptr<DriveSet> set = DriveSet::Open(dir);
  std::shared_ptr<Drive> rec = set->FindDrive("E");
};

// Expects f to throw a DriveError with the sense given.
template <class F>
Sense SenseOf(F&& f) {
  // Only a DriveError is turned into its sense. Another exception type, such as one ConfigError
  // tests look for with EXPECT_THROW, passes through to the test. A call that returns normally
  // yields NoSense, so an EXPECT_SENSE for a real error also fails when nothing was thrown.
  try {
    f();
  } catch (const DriveError& e) {
    return e.sense();
  }
  return sense::NoSense;
}
// Compares the key and the two additional codes only. The sector in the info field is left out, so
// tests that care where an error happened check info and infoValid themselves.
bool Same(const Sense& a, const Sense& b) { return a.key == b.key && a.asc == b.asc && a.ascq == b.ascq; }
// The message after << is built only when the check fails, and it runs expr a second time. The
// text printed can therefore describe the state after the first run, not the first error. Commas
// inside bare braces would split the macro's arguments, which is why literal senses are passed as
// Sense({5, 0x3B, 0x0D}) with parentheses around the braces.
#define EXPECT_SENSE(expr, s) EXPECT_TRUE(Same(SenseOf([&] { expr; }), s)) << SenseOf([&] { expr; }).Text()

// The buffer follows the format, so the same sector gives 2048 bytes as Mode1 and 2448 as
// AudioPWRaw. A refused read throws out of here, so callers never get a partly filled buffer.
std::vector<uint8_t> Read(Drive& d, int32_t lba, uint32_t n, SectorFormat f) {
  std::vector<uint8_t> b(static_cast<size_t>(n) * SectorFormatSize(f));
  d.ReadSectors(lba, n, f, b.data(), b.size());
  return b;
}

// Q channel of a stored sector.
std::vector<uint8_t> QOf(Drive& d, int32_t lba, bool* pause = nullptr) {
  // One sector carries 96 raw subchannel bytes with the channels interleaved; the split picks out
  // the 12 Q bytes. In position frames q[1] is the track, q[2] the index and q[3] to q[5] the
  // relative minute, second and frame, all in BCD. The low four bits of q[0] give the Q mode.
  uint8_t sub[96];
  d.ReadSubchannel(lba, 1, sub, sizeof sub);
  std::vector<uint8_t> q(12);
  codec::SplitRawSubchannel(sub, q.data(), pause);
  return q;
}

}  // namespace

TEST_F(VDriveTest, FreshFolderHasRecorderAndReader) {
  auto drives = set->Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]->Info().letter, "E");
  EXPECT_EQ(drives[0]->Info().type, DriveType::Recorder);
  EXPECT_EQ(drives[1]->Info().letter, "F");
  EXPECT_EQ(drives[1]->Info().type, DriveType::Reader);
  // With no disc in the drive, commands that need one throw, whereas IsReady returns false and
  // hands the reason back through its argument.
  EXPECT_SENSE(rec->GetDiscInformation(), sense::MediumNotPresent);
  Sense why;
  EXPECT_FALSE(rec->IsReady(&why));
  EXPECT_TRUE(Same(why, sense::MediumNotPresent));
  // A reader refuses to record.
  auto reader = set->FindDrive("f");
  // A blank goes in first so that the refusal below comes from the drive being a reader and not
  // from an empty tray. The lookup with a lower-case letter finds drive F.
  reader->InsertBlank(MediumKind::CdR);
  EXPECT_SENSE(reader->BeginWrite({}), sense::InvalidCommandOperation);
  // Two separate reasons for a ConfigError: E is already taken in this set, and 7 is not a drive
  // letter.
  EXPECT_THROW(set->AddDrive("E", DriveType::Reader), ConfigError);
  EXPECT_THROW(set->AddDrive("7", DriveType::Reader), ConfigError);
}

TEST_F(VDriveTest, BlankMediaReportTheirIdentity) {
  struct Case {
    MediumKind kind;
    int32_t capacity;
    bool erasable;
  };
  const Case cases[] = {{MediumKind::CdR, 359849, false},        {MediumKind::CdRw, 359849, true},
                        {MediumKind::DvdMinusR, 2298496, false}, {MediumKind::DvdPlusRw, 2295104, true},
                        {MediumKind::DvdRam, 2236704, true}};
  for (const auto& c : cases) {
    // InsertBlank throws while a disc is in the drive, as the last line of this test checks, so
    // each pass empties the drive first. On the first pass the drive is already empty, and
    // RemoveMedium has to accept that.
    rec->RemoveMedium();
    rec->InsertBlank(c.kind);
    DiscInformation di = rec->GetDiscInformation();
    EXPECT_EQ(di.kind, c.kind);
    EXPECT_EQ(di.state, DiscState::Blank);
    EXPECT_EQ(di.capacity, c.capacity);
    EXPECT_EQ(di.freeSectors, c.capacity);
    EXPECT_EQ(di.nextWritableAddress, 0);
    EXPECT_EQ(di.erasable, c.erasable);
    EXPECT_EQ(di.tracks, 0);
    EXPECT_FALSE(rec->Identity().manufacturer.empty());
    if (!IsDvd(c.kind)) {
      EXPECT_LT(rec->Identity().leadInStart, -11000);
    }
    // A blank disc has no table of contents, and asking for one is an error, not an empty list.
    EXPECT_SENSE(rec->ReadToc(), sense::InvalidFieldInCdb);
  }
  EXPECT_THROW(rec->InsertBlank(MediumKind::CdR), ConfigError);  // a disc is in the drive
}

TEST_F(VDriveTest, TrackAtOnceTwoSessions) {
  rec->InsertBlank(MediumKind::CdR);
  // Session 1: one Mode 1 data track of 300 sectors, session closed, disc left open.
  WriteSession(*rec, {{SectorFormat::Mode1, 300}});
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Appendable);
  EXPECT_EQ(di.lastSessionState, SessionState::Empty);
  EXPECT_EQ(di.sessions, 1);
  EXPECT_EQ(di.tracks, 1);
  // The track holds its 2 run-out blocks; the next session's track starts after the first
  // session's lead-out (6,750), the next lead-in (4,500) and a 150-sector pre-gap.
  TrackInformation t1 = rec->GetTrackInformation(1);
  EXPECT_EQ(t1.start, 0);
  EXPECT_EQ(t1.length, 302);
  EXPECT_EQ(t1.runOut, 2);
  EXPECT_EQ(t1.pregap, 150);
  EXPECT_EQ(t1.mode, TrackMode::Mode1);
  // The first track ends at 302, where the lead-out starts, and the sum gives 302 + 6750 + 4500 +
  // 150 = 11702. The next line repeats the result as a plain number so that a slip in the sum
  // would show.
  EXPECT_EQ(di.nextWritableAddress, 302 + 6750 + 4500 + 150);
  EXPECT_EQ(di.nextWritableAddress, 11702);
  EXPECT_EQ(di.freeSectors, 359849 - 11702);
  // The number after the last track can be queried although no such track is recorded. It reports
  // state Invisible and the address where the next recording starts.
  TrackInformation inv = rec->GetTrackInformation(2);
  EXPECT_EQ(inv.state, TrackState::Invisible);
  EXPECT_EQ(inv.nextWritable, 11702);

  // Session 2: two audio tracks, track-at-once (the recorder writes 150-sector pre-gaps).
  WriteSession(*rec, {{SectorFormat::Audio, 400, 0, 0, "", {}, 2}, {SectorFormat::Audio, 350, 0, 0, "", {}, 3}});
  di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Appendable);
  EXPECT_EQ(di.sessions, 2);
  EXPECT_EQ(di.tracks, 3);
  TrackInformation t2 = rec->GetTrackInformation(2), t3 = rec->GetTrackInformation(3);
  EXPECT_EQ(t2.session, 2);
  EXPECT_EQ(t2.start, 11702);
  EXPECT_EQ(t2.length, 400);   // up to track 3's pre-gap (audio tracks have no run-out)
  EXPECT_EQ(t3.start, 11702 + 400 + 150);
  EXPECT_EQ(t3.pregap, 150);
  const int32_t leadOut2 = t3.start + 350;
  // A lead-out after the first session takes 2,250 sectors, not 6,750. Track 3 starts at 11702 +
  // 400 + 150 = 12252, its session's lead-out at 12602, and the next writable address is 12602 +
  // 2250 + 4500 + 150 = 19502.
  EXPECT_EQ(di.nextWritableAddress, leadOut2 + 2250 + 4500 + 150);

  auto sessions = rec->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions[0].closed);
  EXPECT_EQ(sessions[0].leadOutStart, 302);
  EXPECT_EQ(sessions[1].firstTrack, 2);
  EXPECT_EQ(sessions[1].lastTrack, 3);
  EXPECT_EQ(sessions[1].leadOutStart, leadOut2);
  Toc toc = rec->ReadToc();
  EXPECT_EQ(toc.firstTrack, 1);
  EXPECT_EQ(toc.lastTrack, 3);
  // Entries are grouped by session, each group ending with its lead-out under track number 0xAA:
  // track 1, lead-out at 302, tracks 2 and 3, lead-out of session 2. That makes three tracks plus
  // two lead-outs.
  ASSERT_EQ(toc.entries.size(), 5u);
  EXPECT_EQ(toc.entries[0].control, control::Data);
  EXPECT_EQ(toc.entries[1].track, 0xAA);
  EXPECT_EQ(toc.entries[1].lba, 302);
  EXPECT_EQ(toc.entries[4].lba, leadOut2);

  // Read back: cooked Mode 1, raw with valid EDC/ECC, audio as written.
  auto cooked = Read(*rec, 10, 3, SectorFormat::Mode1);
  // Pattern takes the sector's offset in its track, not its disc address. The two agree here
  // because track 1 starts at 0; for track 3 below, address t3.start + 5 is compared with offset
  // 5.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, std::memcmp(cooked.data() + i * 2048, Pattern(SectorFormat::Mode1, 1, 10 + i).data(), 2048));
  // Sector 299 is the last one with user data. Sectors 300 and 301 are the run-out blocks, which
  // count in the track's length but fail to read, as checked below.
  auto raw = Read(*rec, 299, 1, SectorFormat::Mode1Raw);
  EXPECT_TRUE(codec::CheckSector(raw.data()));
  auto audio = Read(*rec, t3.start + 5, 1, SectorFormat::Audio);
  EXPECT_EQ(audio, Pattern(SectorFormat::Audio, 3, 5));
  // Cooked 2048 of an audio sector, run-out blocks, the gap between sessions: errors.
  EXPECT_SENSE(Read(*rec, t3.start, 1, SectorFormat::Mode1), sense::IllegalModeForThisTrack);
  EXPECT_SENSE(Read(*rec, 300, 1, SectorFormat::Mode1Raw), sense::UnrecoveredReadError);
  // Sector 5000 lies between the end of track 1 at 302 and the start of track 2 at 11702, so it
  // belongs to no track. That gives an address error, while a run-out block inside a track gives a
  // read error.
  EXPECT_SENSE(Read(*rec, 5000, 1, SectorFormat::Mode1Raw), sense::LbaOutOfRange);
  // Q of the pre-gap of track 3 (index 0, pause flag) and of its data (index 1).
  bool pause = false;
  // In a pre-gap the relative time counts down to index 1, so ten sectors before the start it
  // reads 10 frames, 0x10 in BCD. After index 1 it counts up: sector 80 is 75 + 5, one second and
  // five frames.
  auto q = QOf(*rec, t3.start - 10, &pause);
  EXPECT_TRUE(pause);
  EXPECT_EQ(q[1], 0x03);
  EXPECT_EQ(q[2], 0x00);
  EXPECT_EQ(q[5], 0x10);  // 10 frames before index 1
  q = QOf(*rec, t3.start + 80, &pause);
  EXPECT_FALSE(pause);
  EXPECT_EQ(q[2], 0x01);
  EXPECT_EQ(q[4], 0x01);  // relative 00:01:05
  EXPECT_EQ(q[5], 0x05);

  // Closing the disc: complete, nothing writable.
  WriteSession(*rec, {{SectorFormat::Mode1, 300}}, {WriteMethod::TrackAtOnce, false, true, true});
  di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Complete);
  // A complete disc reports -1 as its next writable address. Code that does arithmetic with the
  // address has to check the disc state first.
  EXPECT_EQ(di.nextWritableAddress, -1);
  EXPECT_EQ(di.sessions, 3);
  EXPECT_SENSE(rec->BeginWrite({}), sense::InvalidAddressForWrite);
}

TEST_F(VDriveTest, OpenSessionStaysAppendableUntilClosed) {
  rec->InsertBlank(MediumKind::CdR);
  SessionOptions open;
  open.close = false;
  WriteSession(*rec, {{SectorFormat::Mode1, 300}}, open);
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Appendable);
  EXPECT_EQ(di.lastSessionState, SessionState::Incomplete);
  // While the session is open the next track needs only a pre-gap: 302 + 150 = 452. The lead-out
  // and the next lead-in are added to the address once the session is closed, as in the
  // two-session test.
  EXPECT_EQ(di.nextWritableAddress, 302 + 150);
  // Session-at-once cannot continue an open session; track-at-once adds to it and closes it.
  WriteParameters sao;
  // Session-at-once records a session in one pass from its lead-in on, so it cannot join one that
  // already holds a track.
  sao.method = WriteMethod::SessionAtOnce;
  EXPECT_SENSE(rec->BeginWrite(sao), sense::InvalidAddressForWrite);
  WriteSession(*rec, {{SectorFormat::Mode1, 300, 0, 0, "", {}, 5}});
  di = rec->GetDiscInformation();
  EXPECT_EQ(di.sessions, 1);
  EXPECT_EQ(di.tracks, 2);
  EXPECT_EQ(di.lastSessionState, SessionState::Empty);
  EXPECT_EQ(rec->GetTrackInformation(2).start, 452);
  // Track 2 starts at 452 and holds 300 data sectors plus 2 run-out blocks, so the lead-out starts
  // at 754.
  EXPECT_EQ(rec->Sessions()[0].leadOutStart, 452 + 302);

  // A session left open is closed later without writing anything (finalizing here).
  WriteSession(*rec, {{SectorFormat::Mode1, 300}}, open);
  EXPECT_EQ(rec->GetDiscInformation().lastSessionState, SessionState::Incomplete);
  // No cue sheet is sent and no track is written. CloseSession then acts on the session left open
  // on the disc, and its argument true completes the disc as well. The lead-out goes right behind
  // track 3 and its run-out blocks.
  rec->BeginWrite({});
  rec->CloseSession(true);
  rec->EndWrite();
  di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Complete);
  EXPECT_EQ(di.sessions, 2);
  EXPECT_EQ(rec->Sessions()[1].leadOutStart, rec->GetTrackInformation(3).start + 302);
}

TEST_F(VDriveTest, SessionAtOnceWithGapsIndexesIsrcCatalogAndCdText) {
  rec->InsertBlank(MediumKind::CdR);
  // A CD-Text pack is 18 bytes long, so this is room for three. The bytes are a plain counter, and
  // the test expects exactly the same bytes back from ReadCdText.
  std::vector<uint8_t> packs(18 * 3, 0);
  for (size_t i = 0; i < packs.size(); ++i) packs[i] = static_cast<uint8_t>(i);
  SessionOptions o;
  o.method = WriteMethod::SessionAtOnce;
  o.closeDisc = true;
  o.mcn = "0123456789012";
  o.cdText = packs;
  WriteSession(*rec,
               {{SectorFormat::Audio, 500, 0, 0, "USABC2400001", {200}, 1},
                {SectorFormat::Audio, 400, 75, 30, "", {}, 2}},
               o);
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Complete);
  EXPECT_EQ(di.mcn, "0123456789012");
  EXPECT_EQ(rec->ReadCdText(), packs);
  TrackInformation t1 = rec->GetTrackInformation(1), t2 = rec->GetTrackInformation(2);
  // The layout in numbers: track 1 fills 0 to 499, track 2's pre-gap 500 to 574, its data 575 to
  // 974 and its post-gap 975 to 1004. The post-gap counts in the track's length, 400 + 30 = 430,
  // and the lead-out starts at 1005.
  EXPECT_EQ(t1.start, 0);
  // The track list asked for no pre-gap on track 1, yet it reports 150, because a session's first
  // track has one in front of address 0.
  EXPECT_EQ(t1.pregap, 150);
  EXPECT_EQ(t1.isrc, "USABC2400001");
  // The track list names only index 2, as the mark at 200. The stored list starts with index 1 at
  // the track's start, so the mark given is the second entry.
  ASSERT_EQ(t1.indexes.size(), 2u);
  EXPECT_EQ(t1.indexes[1].number, 2);
  EXPECT_EQ(t1.indexes[1].lba, 200);
  EXPECT_EQ(t2.pregap, 75);
  EXPECT_EQ(t2.start, 500 + 75);
  EXPECT_EQ(t2.postgap, 30);
  EXPECT_EQ(t2.length, 430);
  EXPECT_EQ(rec->Sessions()[0].leadOutStart, 575 + 430);
  // Q: index 2 after its mark; catalog (mode 2) every 100 frames; ISRC (mode 3) in track 1.
  auto q = QOf(*rec, 210);
  EXPECT_EQ(q[2], 0x02);
  // Absolute frames count from the start of the first pre-gap, so they are the address plus 150.
  // Address 250 is frame 400, a multiple of 100 where the catalog number goes; address 300 is
  // frame 450, halfway between two of those, where the ISRC goes.
  q = QOf(*rec, 250);  // absolute frame 400
  EXPECT_EQ(q[0] & 0x0F, 2);
  q = QOf(*rec, 300);  // absolute frame 450
  EXPECT_EQ(q[0] & 0x0F, 3);
  q = QOf(*rec, 500 + 50);  // track 2's pre-gap has no ISRC
  EXPECT_EQ(q[0] & 0x0F, 2);
  // Generated pre-gap and post-gap hold silence.
  EXPECT_EQ(Read(*rec, 510, 1, SectorFormat::Audio), std::vector<uint8_t>(2352, 0));
  // Address 985 is inside track 2's post-gap, which runs from 975 to 1004; address 510 above is
  // inside its pre-gap.
  EXPECT_EQ(Read(*rec, 575 + 410, 1, SectorFormat::Audio), std::vector<uint8_t>(2352, 0));
}

TEST_F(VDriveTest, CueSheetAndAddressesAreChecked) {
  rec->InsertBlank(MediumKind::CdR);
  WriteParameters p;
  p.method = WriteMethod::SessionAtOnce;
  // The calls of a write come in a fixed order: BeginWrite, the cue sheet, StartSession, the
  // pre-gap, BeginTrackData, then the sectors. A refused cue sheet leaves the write begun, so the
  // same sheet is put right one field at a time and sent again. Each attempt has a single field
  // wrong, which ties the sense to that field.
  rec->BeginWrite(p);
  CueSheet cue;
  CueTrack t;
  t.number = 2;  // the disc's first track is 1
  t.format = SectorFormat::Mode1;
  t.control = control::Data;
  t.start = -150;
  t.pregap = 150;
  t.length = 300;
  cue.tracks = {t};
  EXPECT_SENSE(rec->SendCueSheet(cue), sense::InvalidFieldInParameterList);
  cue.tracks[0].number = 1;
  cue.tracks[0].control = 0;  // a data track without the data bit
  EXPECT_SENSE(rec->SendCueSheet(cue), sense::InvalidFieldInParameterList);
  cue.tracks[0].control = control::Data;
  // On a blank disc a session-at-once sheet has to begin at -150, where the first pre-gap starts.
  cue.tracks[0].start = 100;
  EXPECT_SENSE(rec->SendCueSheet(cue), sense::InvalidFieldInParameterList);
  cue.tracks[0].start = -150;
  // 400000 sectors do not fit on a disc of 359849, and this is noticed when the sheet is sent,
  // before anything is recorded.
  cue.tracks[0].length = 400000;
  EXPECT_SENSE(rec->SendCueSheet(cue), sense::EndOfUserAreaEncountered);
  cue.tracks[0].length = 300;
  rec->SendCueSheet(cue);
  rec->StartSession(-150);
  rec->WriteGeneratedPregap();
  rec->BeginTrackData();
  // Room for two Mode 1 sectors, 4096 bytes, is also enough for the single audio sector of 2352
  // bytes offered below, so the calls differ only in address and format.
  std::vector<uint8_t> buf(2048 * 2);
  EXPECT_SENSE(rec->WriteSectors(5, SectorFormat::Mode1, buf.data(), 2), sense::InvalidAddressForWrite);
  EXPECT_SENSE(rec->WriteSectors(0, SectorFormat::Audio, buf.data(), 1), sense::IllegalModeForThisTrack);
  // The two refused writes did not move the writing position, so address 0 is still the one
  // expected.
  rec->WriteSectors(0, SectorFormat::Mode1, buf.data(), 2);
  // Only 2 of the track's 300 sectors are written, so the session cannot be closed yet and the
  // disc cannot leave the drive. CancelWrite is the way out of a write in this state.
  EXPECT_SENSE(rec->CloseSession(true), sense::CommandSequenceError);
  EXPECT_SENSE(rec->Eject(), sense::NotReadyLongWrite);
  rec->CancelWrite();
  EXPECT_FALSE(rec->Writing());
}

TEST_F(VDriveTest, SimulationStoresNothing) {
  rec->InsertBlank(MediumKind::CdR);
  SessionOptions o;
  o.testWrite = true;
  WriteSession(*rec, {{SectorFormat::Mode1, 600}, {SectorFormat::Audio, 300}}, o);
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Blank);
  EXPECT_EQ(di.tracks, 0);
  EXPECT_EQ(di.nextWritableAddress, 0);
  struct stat st;
  // The sector file exists but must have no disk blocks allocated. The count of blocks is checked
  // and not the size, since a sparse file can have a size with nothing stored in it.
  ASSERT_EQ(::stat((rec->Folder() + "/medium/sectors.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_blocks, 0);
  // Simulated disc-at-once, then the real write on the same disc.
  o.method = WriteMethod::DiscAtOnce;
  o.closeDisc = true;
  WriteSession(*rec, {{SectorFormat::Mode1, 2000}}, o);
  // The simulated disc-at-once write with closeDisc set leaves the disc blank, so the same options
  // can be used for the real write with only testWrite changed.
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Blank);
  o.testWrite = false;
  WriteSession(*rec, {{SectorFormat::Mode1, 2000}}, o);
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Complete);
}

TEST_F(VDriveTest, EraseRewritableMedia) {
  rec->InsertBlank(MediumKind::CdRw);
  WriteSession(*rec, {{SectorFormat::Mode1, 300}});
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Appendable);
  rec->Erase(true);
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Blank);
  EXPECT_EQ(di.tracks, 0);
  EXPECT_EQ(di.freeSectors, 359849);
  // Erasing removes the tracks, so an address that was readable before now lies outside any track.
  // The error is about the address, not about unreadable data.
  EXPECT_SENSE(Read(*rec, 10, 1, SectorFormat::Mode1), sense::LbaOutOfRange);
  WriteSession(*rec, {{SectorFormat::Audio, 300}}, {WriteMethod::DiscAtOnce, false, true, true});
  // The disc was written disc-at-once and completed, so erasing also brings a finished CD-RW back
  // to blank. The other tests of this kind of disc erase one that is still appendable.
  rec->Erase(false);
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Blank);
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::CdR);
  EXPECT_SENSE(rec->Erase(true), sense::CannotFormatIncompatibleMedium);
}

TEST_F(VDriveTest, DvdIncrementalAndRandomWriting) {
  rec->InsertBlank(MediumKind::DvdPlusR);
  WriteSession(*rec, {{SectorFormat::Mode1, 1000, 0, 0, "", {}, 9}});
  DiscInformation di = rec->GetDiscInformation();
  EXPECT_EQ(di.state, DiscState::Appendable);
  // A DVD track has no run-out blocks, so its length is just the 1000 sectors written, where a CD
  // data track of that size would report 1002.
  EXPECT_EQ(rec->GetTrackInformation(1).length, 1000);
  EXPECT_EQ(Read(*rec, 999, 1, SectorFormat::Mode1), Pattern(SectorFormat::Mode1, 9, 999));
  // Raw sectors with headers and error correction, and the raw write method, exist for CDs only;
  // on DVD media both are refused.
  EXPECT_SENSE(Read(*rec, 0, 1, SectorFormat::Mode1Raw), sense::InvalidFieldInCdb);
  WriteParameters raw;
  raw.method = WriteMethod::Raw;
  EXPECT_SENSE(rec->BeginWrite(raw), sense::CannotWriteIncompatibleFormat);
  EXPECT_EQ(di.nextWritableAddress, 1000 + 16384);  // after the border
  WriteSession(*rec, {{SectorFormat::Mode1, 500}});
  EXPECT_EQ(rec->GetTrackInformation(2).start, 1000 + 16384);
  EXPECT_EQ(rec->GetDiscInformation().sessions, 2);

  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::DvdMinusR);
  WriteSession(*rec, {{SectorFormat::Mode1, 700}}, {WriteMethod::DiscAtOnce, false, true, true});
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Complete);
  // The last entry of the table is the lead-out, right behind the 700 sectors of the only track.
  EXPECT_EQ(rec->ReadToc().entries.back().lba, 700);

  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::DvdRam);
  // Formatting has to come before WriteRandom. The formatted area then takes writes at any address
  // in any order, first 1000 and then 10 here, and sectors not written yet read as zeros.
  rec->FormatOverwritable();
  std::vector<uint8_t> data(2048 * 4, 0x5A);
  rec->WriteRandom(1000, data.data(), 4);
  rec->WriteRandom(10, data.data(), 1);
  EXPECT_EQ(Read(*rec, 1001, 1, SectorFormat::Mode1), std::vector<uint8_t>(2048, 0x5A));
  EXPECT_EQ(Read(*rec, 11, 1, SectorFormat::Mode1), std::vector<uint8_t>(2048, 0));
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::CdRw);
  rec->FormatOverwritable();
  rec->WriteRandom(64, data.data(), 2);
  // A formatted CD-RW holds Mode 2 XA form 1 sectors, not Mode 1. The same sector is also read raw
  // to show that its header and check codes were built around the 2048 bytes written.
  EXPECT_EQ(Read(*rec, 65, 1, SectorFormat::XaForm1), std::vector<uint8_t>(2048, 0x5A));
  EXPECT_TRUE(codec::CheckSector(Read(*rec, 65, 1, SectorFormat::Mode2Raw).data()));
  EXPECT_EQ(Read(*rec, 3, 1, SectorFormat::XaForm1), std::vector<uint8_t>(2048, 0));
}

// A DVD+RW's format goes on in the background until the drive is told to stop it or the disc
// leaves; the disc keeps that it was stopped (its medium.conf, read by any process), a restart
// takes it up again with the data kept, and only a stopped one is restarted.
TEST_F(VDriveTest, ADvdPlusRwFormatsInTheBackgroundUntilStopped) {
  // The file is read again at each call, so every check sees what is stored at that moment and not
  // a saved copy.
  auto conf = [&] { return orv::test::ReadFileBytes(dir + "/E/medium/medium.conf"); };
  rec->InsertBlank(MediumKind::DvdPlusRw, 20000);
  // The values used here are 0 for no background format, 1 for stopped and 2 for running. A disc
  // that was never formatted has nothing to restart, so the next call is refused.
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 0);
  EXPECT_SENSE(rec->RestartBackgroundFormat(), sense::CannotFormatIncompatibleMedium);
  rec->FormatOverwritable();
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 2);
  std::vector<uint8_t> data(2048 * 2, 0x5A);
  rec->WriteRandom(300, data.data(), 2);
  rec->StopBackgroundFormat();
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 1);
  // The line breaks on both sides make the search match the whole line, so a longer number
  // starting with 1 would not pass.
  EXPECT_NE(conf().find("\nbgformat 1\n"), std::string::npos) << conf();
  rec->StopBackgroundFormat();   // stopped already: nothing changes
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 1);
  rec->RestartBackgroundFormat();
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 2);
  EXPECT_EQ(Read(*rec, 301, 1, SectorFormat::Mode1), std::vector<uint8_t>(2048, 0x5A));
  // The disc leaving the drive stops it.
  rec->Eject();
  rec->LoadTray();
  // Loading the tray does not take the format up again: it stays at 1 until
  // RestartBackgroundFormat is called.
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 1);
  EXPECT_EQ(Read(*rec, 300, 1, SectorFormat::Mode1), std::vector<uint8_t>(2048, 0x5A));
  // Media without a background format.
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::DvdRam, 20000);
  rec->FormatOverwritable();
  EXPECT_EQ(rec->GetDiscInformation().backgroundFormat, 0);
  EXPECT_SENSE(rec->RestartBackgroundFormat(), sense::CannotFormatIncompatibleMedium);
  // A disc without a background format has no such line in its file at all.
  EXPECT_EQ(conf().find("bgformat"), std::string::npos) << conf();
}

// The system's shutdown request reaches a drive with or without a disc, and is counted where
// other processes see it.
TEST_F(VDriveTest, ShutdownRequestsAreCountedInTheDrivesFolder) {
  auto reader = set->FindDrive("F");
  ASSERT_TRUE(reader);
  EXPECT_EQ(rec->ShutdownRequests(), 0u);
  rec->TakeShutdownRequest();
  reader->TakeShutdownRequest();
  rec->InsertBlank(MediumKind::CdR);
  rec->TakeShutdownRequest();
  // The count belongs to the drive, not to the disc: drive E got one request while empty and one
  // after a blank was inserted, and inserting it did not reset the count.
  EXPECT_EQ(rec->ShutdownRequests(), 2u);
  EXPECT_EQ(reader->ShutdownRequests(), 1u);
  // The file's size equals the number of requests, one byte for each, so another process can read
  // the count from the size alone.
  EXPECT_EQ(std::filesystem::file_size(dir + "/E/shutdown-requests"), 2u);
}

TEST_F(VDriveTest, ChangerMovesMedia) {
  auto ch = set->AddChanger("G", 30);
  EXPECT_EQ(ch->Name(), "Changer G");
  auto mags = ch->Magazines();
  // Slots are grouped in magazines of up to 25, so 30 slots make one of 25 and one of 5. Element
  // addresses run on through both: slots start at 0x0100, the second magazine at 0x0119, and the
  // drive is at 0x0200.
  ASSERT_EQ(mags.size(), 2u);
  EXPECT_EQ(mags[0].slotCount, 25);
  EXPECT_EQ(mags[1].firstElement, 0x0100 + 25);
  EXPECT_EQ(mags[1].slotCount, 5);
  auto drive = ch->Drives().at(0);
  EXPECT_EQ(drive->Info().changer, "G");
  EXPECT_EQ(drive->Info().changerElement, 0x0200);
  // InsertBlankInSlot counts slots from 0, while the other calls take element addresses, so slot 2
  // is element 0x0102.
  ch->InsertBlankInSlot(0, MediumKind::CdR);
  ch->InsertBlankInSlot(2, MediumKind::CdRw);
  EXPECT_TRUE(ch->Element(0x0100).full);
  EXPECT_EQ(ch->Element(0x0102).kind, MediumKind::CdRw);
  EXPECT_FALSE(ch->Element(0x0200).full);
  EXPECT_FALSE(drive->IsReady());

  ch->MoveMedium(0x0100, 0x0200);
  EXPECT_FALSE(ch->Element(0x0100).full);
  EXPECT_EQ(drive->GetDiscInformation().kind, MediumKind::CdR);
  WriteSession(*drive, {{SectorFormat::Mode1, 300}});
  // The three refusals in turn: the destination is full, the source slot is empty, and the address
  // names no element. The slot and the drive involved keep their state, so the moves below still
  // work.
  EXPECT_SENSE(ch->MoveMedium(0x0102, 0x0200), Sense({5, 0x3B, 0x0D}));
  EXPECT_SENSE(ch->MoveMedium(0x0101, 0x0103), Sense({5, 0x3B, 0x0E}));
  EXPECT_SENSE(ch->MoveMedium(0x0100, 0x0999), Sense({5, 0x21, 0x01}));
  EXPECT_FALSE(ch->CanMoveMedium(0x0101, 0x0103));
  EXPECT_TRUE(ch->CanMoveMedium(0x0200, 0x0105));
  drive->PreventRemoval(true);
  EXPECT_SENSE(ch->MoveMedium(0x0200, 0x0105), sense::MediumRemovalPrevented);
  drive->PreventRemoval(false);
  ch->MoveMedium(0x0200, 0x0105);
  EXPECT_FALSE(drive->IsReady());
  ch->MoveMedium(0x0102, 0x0200);
  EXPECT_EQ(drive->GetDiscInformation().kind, MediumKind::CdRw);
  // The written disc kept its contents in the slot; another drive set sees the same.
  auto other = DriveSet::Open(dir);
  auto ch2 = other->FindChanger("G");
  ASSERT_TRUE(ch2);
  EXPECT_EQ(ch2->SlotCount(), 30);
  EXPECT_TRUE(ch2->Element(0x0105).full);
  // The CD-RW has to leave the drive first, because a move into a full element is refused. Only
  // then can the written CD-R go from slot 0x0105 into the drive.
  ch2->MoveMedium(0x0200, 0x0101);
  ch2->MoveMedium(0x0105, 0x0200);
  DiscInformation di = drive->GetDiscInformation();  // the first set's object notices
  EXPECT_EQ(di.kind, MediumKind::CdR);
  EXPECT_EQ(di.tracks, 1);
}

TEST_F(VDriveTest, FaultsGiveTheirSenseAndPersist) {
  rec->InsertBlank(MediumKind::CdR);
  WriteSession(*rec, {{SectorFormat::Mode1, 300}});

  rec->AddFault({FaultKind::ReadError, 120, {}});
  // The read covers sectors 100 to 131 and the fault is at 120, so the whole command fails and the
  // info field names the faulty sector, not the first one asked for.
  Sense s = SenseOf([&] { Read(*rec, 100, 32, SectorFormat::Mode1); });
  EXPECT_TRUE(Same(s, sense::UnrecoveredReadError));
  EXPECT_TRUE(s.infoValid);
  EXPECT_EQ(s.info, 120);
  EXPECT_TRUE(Same(rec->LastSense(), sense::UnrecoveredReadError));
  uint8_t fixed[18];
  rec->LastSense().EncodeFixed(fixed, 18);
  // Fixed format sense data: 0x70 with the top bit set because the info field is valid, the key in
  // byte 2, the sector in bytes 3 to 6 with the highest byte first, and the additional code in
  // byte 12. Sector 120 fits in byte 6 alone.
  EXPECT_EQ(fixed[0], 0xF0);
  EXPECT_EQ(fixed[2], 0x03);
  EXPECT_EQ(fixed[6], 120);
  EXPECT_EQ(fixed[12], 0x11);
  // A command that succeeds clears the last sense, so LastSense describes the latest command and
  // not the latest error.
  Read(*rec, 10, 5, SectorFormat::Mode1);  // other sectors read
  EXPECT_TRUE(rec->LastSense().Ok());

  // The fault survives a reload of the configuration.
  auto again = DriveSet::Open(dir)->FindDrive("E");
  ASSERT_EQ(again->Faults().size(), 1u);
  EXPECT_EQ(again->Faults()[0].sector, 120);
  rec->ClearFaults();
  Read(*rec, 100, 32, SectorFormat::Mode1);
  // The object opened earlier sees the faults disappear although they were cleared through another
  // one; both work on the same stored configuration.
  EXPECT_TRUE(again->Faults().empty());

  // A fault without a sector is not tied to an address and hits the command as such, even one that
  // reads no sectors.
  rec->AddFault({FaultKind::NotReady, std::nullopt, {}});
  EXPECT_SENSE(rec->GetDiscInformation(), sense::NotReadyCauseNotReportable);
  EXPECT_FALSE(rec->IsReady());
  rec->ClearFaults();
  rec->AddFault({FaultKind::Removed, std::nullopt, {}});
  EXPECT_SENSE(rec->ReadToc(), sense::MediumNotPresent);
  rec->ClearFaults();
  // The Removed fault only made the drive act as if it were empty. Once it is cleared, the disc
  // and its track are there again.
  EXPECT_EQ(rec->GetDiscInformation().tracks, 1);

  // Write error at a sector: the sectors before it are stored, the write fails there.
  const int32_t nwa = rec->GetDiscInformation().nextWritableAddress;
  rec->AddFault({FaultKind::WriteError, nwa + 40, {}});
  s = SenseOf([&] { WriteSession(*rec, {{SectorFormat::Mode1, 300}}); });
  EXPECT_TRUE(Same(s, sense::WriteError)) << s.Text();
  EXPECT_EQ(s.info, nwa + 40);
  // The session is written in commands of 27 sectors. The fault at offset 40 falls in the second
  // one, offsets 27 to 53: 40 % 27 = 13 sectors of it were stored, and the other 14, counting the
  // refused one, were not.
  EXPECT_EQ(rec->LastWriteShortfall(), 27u - (40 % 27));
  // WriteSession ended with an exception, so its write is still open. It has to be cancelled
  // before the drive is used for anything else.
  rec->CancelWrite();
  rec->ClearFaults();
  EXPECT_EQ(Read(*rec, nwa + 39, 1, SectorFormat::Mode1), Pattern(SectorFormat::Mode1, 1, 39));
  // The faults are cleared by now, so this error comes from the disc itself: the refused sector
  // stays unreadable.
  EXPECT_SENSE(Read(*rec, nwa + 40, 1, SectorFormat::Mode1), sense::UnrecoveredReadError);

  // Buffer underrun: fails without protection, is recovered with it.
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::CdR);
  rec->AddFault({FaultKind::Underrun, 100, {}});
  s = SenseOf([&] { WriteSession(*rec, {{SectorFormat::Mode1, 300}}); });
  EXPECT_TRUE(Same(s, sense::LossOfStreaming)) << s.Text();
  rec->CancelWrite();
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::CdR);
  WriteParameters p;
  p.underrunProtection = true;
  rec->BeginWrite(p);
  rec->EndWrite();
  // A custom sense replaces the default one.
  rec->ClearFaults();
  rec->AddFault({FaultKind::NotReady, std::nullopt, Sense{2, 0x04, 0x01}});
  EXPECT_SENSE(rec->GetDiscInformation(), Sense({2, 0x04, 0x01}));
}

TEST_F(VDriveTest, TrayMovesAndRemovalPrevention) {
  rec->InsertBlank(MediumKind::CdR);
  auto other = DriveSet::Open(dir)->FindDrive("E");
  // The count is taken before the disc leaves, so the later check shows that an object in another
  // drive set notices an eject done through rec.
  uint64_t before = other->MediaChangeCount();
  EXPECT_EQ(other->GetDiscInformation().kind, MediumKind::CdR);
  rec->PreventRemoval(true);
  EXPECT_SENSE(rec->Eject(), sense::MediumRemovalPrevented);
  rec->PreventRemoval(false);
  rec->Eject();
  EXPECT_SENSE(other->GetDiscInformation(), sense::MediumNotPresentTrayOpen);
  EXPECT_GT(other->MediaChangeCount(), before);
  rec->LoadTray();
  EXPECT_TRUE(other->IsReady());
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::DvdMinusRw);
  EXPECT_EQ(other->GetDiscInformation().kind, MediumKind::DvdMinusRw);
}

TEST_F(VDriveTest, ConcurrentWriterReadersAndPoller) {
  rec->InsertBlank(MediumKind::CdR);
  auto second = set->AddDrive("H", DriveType::Recorder);
  second->InsertBlank(MediumKind::CdR);
  // The session is left open, so the long write below adds track 2 to it while the reader thread
  // keeps reading sectors of track 1.
  WriteSession(*rec, {{SectorFormat::Mode1, 200, 0, 0, "", {}, 4}}, {WriteMethod::TrackAtOnce, false, false});
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, polls{0};
  std::atomic<bool> bad{false};
  std::thread reader([&] {
    while (!stop) {
      // An exception that left this thread would end the whole test program, so a refused read
      // here shows up as a crash and not as a failed check.
      auto b = Read(*rec, 150, 10, SectorFormat::Mode1);
      if (std::memcmp(b.data(), Pattern(SectorFormat::Mode1, 4, 150).data(), 2048) != 0) bad = true;
      ++reads;
    }
  });
  std::thread poller([&] {
    while (!stop) {
      DiscInformation di = rec->GetDiscInformation();
      if (di.tracks < 1) bad = true;
      rec->IsReady();
      ++polls;
    }
  });
  // A second drive of the same set records at the same time, so both writes have to keep their
  // data apart; the lengths and the last sector are checked at the end.
  std::thread other([&] { WriteSession(*second, {{SectorFormat::Audio, 2000}}); });
  WriteSession(*rec, {{SectorFormat::Mode1, 3000, 0, 0, "", {}, 6}});
  other.join();
  // The flag is set only after both writes have ended, so reading and polling overlap them for
  // their whole length. The results are checked after the joins, when no other thread of this test
  // is running.
  stop = true;
  reader.join();
  poller.join();
  EXPECT_FALSE(bad);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(rec->GetDiscInformation().tracks, 2);
  EXPECT_EQ(second->GetTrackInformation(1).length, 2000);
  auto last = Read(*rec, rec->GetTrackInformation(2).start + 2999, 1, SectorFormat::Mode1);
  EXPECT_EQ(last, Pattern(SectorFormat::Mode1, 6, 2999));
}

TEST_F(VDriveTest, RawWritingKeepsHostSubchannel) {
  rec->InsertBlank(MediumKind::CdR);
  WriteParameters p;
  p.method = WriteMethod::Raw;
  rec->BeginWrite(p);
  CueSheet cue;
  CueTrack t;
  t.number = 1;
  t.format = SectorFormat::AudioPWRaw;
  t.start = -150;
  t.pregap = 150;
  t.length = 300;
  cue.tracks = {t};
  rec->SendCueSheet(cue);
  rec->StartSession(-150);
  // Here the host supplies the pre-gap itself, between BeginPregapData and EndPregapData, instead
  // of calling WriteGeneratedPregap. Its 150 sectors go to -150 up to -1.
  rec->BeginPregapData();
  // Each sector is 2352 bytes of audio followed by 96 bytes of subchannel. The pattern runs
  // through both parts, so the comparison below fails if the drive replaces the host's subchannel
  // with its own.
  std::vector<uint8_t> buf(2448 * 150);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 3);
  rec->WriteSectors(-150, SectorFormat::AudioPWRaw, buf.data(), 150);
  rec->EndPregapData();
  rec->BeginTrackData();
  rec->WriteSectors(0, SectorFormat::AudioPWRaw, buf.data(), 150);
  rec->WriteSectors(150, SectorFormat::AudioPWRaw, buf.data(), 150);
  rec->FinishTrack();
  rec->CloseSession(true);
  rec->EndWrite();
  // Sector 150 is where the third write began, so what is read must equal the start of buf, data
  // and subchannel together.
  auto back = Read(*rec, 150, 2, SectorFormat::AudioPWRaw);
  EXPECT_EQ(0, std::memcmp(back.data(), buf.data(), back.size()));
  EXPECT_TRUE(rec->GetTrackInformation(1).writtenRaw);
}

TEST_F(VDriveTest, TrackLeftOpenByADeadWriterIsRecovered) {
  rec->InsertBlank(MediumKind::CdR);
  rec->BeginWrite({});
  CueSheet cue;
  CueTrack t;
  t.number = 1;
  t.control = control::Data;
  t.length = 1000;
  cue.tracks = {t};
  rec->SendCueSheet(cue);
  rec->StartSession(0);
  rec->BeginTrackData();
  std::string conf = rec->Folder() + "/medium/medium.conf";
  // The copy is taken after the track is begun but before any sector is written, so it records an
  // open track with no data yet.
  std::string atStart = orv::test::ReadFileBytes(conf);  // what a writer that dies now leaves
  std::vector<uint8_t> data;
  for (int i = 0; i < 100; ++i) {
    auto p = Pattern(SectorFormat::Mode1, 8, i);
    data.insert(data.end(), p.begin(), p.end());
  }
  rec->WriteSectors(0, SectorFormat::Mode1, data.data(), 100);
  // This ends the write in this process and updates medium.conf. Putting the earlier copy back
  // afterwards gives the state of a writer that died: 100 sectors stored, but a configuration that
  // does not mention them.
  rec->CancelWrite();
  orv::test::WriteFileBytes(conf + ".x", atStart);
  // The new content is written beside the file and then renamed over it, so the drive sees either
  // the old file or the whole new one.
  ASSERT_EQ(std::rename((conf + ".x").c_str(), conf.c_str()), 0);

  TrackInformation ti = rec->GetTrackInformation(1);
  EXPECT_EQ(ti.state, TrackState::Open);
  // The configuration put back knows of no data, so the 100 has to be worked out from the sectors
  // that were stored.
  EXPECT_EQ(ti.nextWritable, 100);
  EXPECT_EQ(Read(*rec, 99, 1, SectorFormat::Mode1), Pattern(SectorFormat::Mode1, 8, 99));
  // The next write closes the incomplete track first and goes after it.
  WriteSession(*rec, {{SectorFormat::Mode1, 300}});
  ti = rec->GetTrackInformation(1);
  EXPECT_EQ(ti.state, TrackState::Complete);
  // Closing the recovered track adds the 2 run-out blocks to its 100 sectors, and the next track
  // follows after a 150-sector pre-gap, at 252.
  EXPECT_EQ(ti.length, 102);
  EXPECT_EQ(rec->GetTrackInformation(2).start, 102 + 150);
}

TEST_F(VDriveTest, DamagedConfigurationIsReportedNotTrusted) {
  rec->InsertBlank(MediumKind::CdR);
  WriteSession(*rec, {{SectorFormat::Mode1, 300}});
  const std::string conf = rec->Folder() + "/medium/medium.conf";
  std::string good = orv::test::ReadFileBytes(conf);
  struct Case {
    const char* text;
    const char* why;
  };
  // Each text breaks one thing: the first line, the medium kind, a number too large for a sector
  // address, CD-Text that is not made of whole packs, and an index mark at 5000 in a track of 300
  // sectors.
  const Case cases[] = {
      {"something else\n", "not a medium file"},
      {"orv-vdrive-medium 1\nkind floppy\n", "unknown medium kind"},
      {"orv-vdrive-medium 1\nkind cd-r\ntrack 1 1 2 4 -150 0 99999999999 0 0 0 0 0 - -\n", "bad number"},
      {"orv-vdrive-medium 1\nkind cd-r\ncdtext 12345\n", "bad CD-Text packs"},
      {"orv-vdrive-medium 1\nkind cd-r\ntrack 1 1 2 4 -150 0 300 0 0 300 0 0 - 5000\n", "bad index mark"},
  };
  for (const auto& c : cases) {
    orv::test::WriteFileBytes(conf + ".x", c.text);
    ASSERT_EQ(std::rename((conf + ".x").c_str(), conf.c_str()), 0);
    try {
      // The same drive object is used throughout, so this also shows that it notices the replaced
      // file instead of answering from what it read earlier.
      rec->GetDiscInformation();
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("medium.conf"), std::string::npos) << e.what();
    }
  }
  orv::test::WriteFileBytes(conf + ".x", good);
  ASSERT_EQ(std::rename((conf + ".x").c_str(), conf.c_str()), 0);
  // With the good file back, the same object works again: the failed reads neither changed the
  // file nor left the drive unusable.
  EXPECT_EQ(rec->GetDiscInformation().tracks, 1);

  const std::string dconf = rec->Folder() + "/drive.conf";
  // The drive's own file is checked as strictly as the disc's: an unknown fault kind makes
  // commands fail with a ConfigError and is not skipped.
  orv::test::WriteFileBytes(dconf + ".x", "orv-vdrive-drive 1\ntype recorder\nfault melted 1 03 11 00\n");
  ASSERT_EQ(std::rename((dconf + ".x").c_str(), dconf.c_str()), 0);
  EXPECT_THROW(rec->GetDiscInformation(), ConfigError);
}

TEST_F(VDriveTest, CancelledWritesLeaveAReadableLayout) {
  // Cancelled in a host-written pre-gap (track-at-once: after the 150 sectors the recorder writes
  // itself) and inside a session-at-once track's pre-gap: 40 sectors written, index 1 never
  // reached. The track then ends where the writing stopped, its pre-gap still begins where the
  // writing began, and another process reads the same layout.
  const struct {
    // The numbers: track-at-once starts the host's pre-gap at 0, behind the recorder's own 150
    // sectors, so 40 sectors end at 40 and the pre-gap is 190 long. Session-at-once starts at
    // -150, so they end at -110 and the pre-gap is 40. In both cases start minus pre-gap is -150.
    WriteMethod method;
    int32_t cueStart, pregap;
    int32_t writtenEnd;   // the first sector not written
    TrackState state;     // track-at-once closes the track it was writing; session-at-once leaves it open
  } cases[] = {{WriteMethod::TrackAtOnce, 0, 100, 40, TrackState::Complete},
               {WriteMethod::SessionAtOnce, -150, 250, -110, TrackState::Open}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method == WriteMethod::TrackAtOnce ? "track at once" : "session at once");
    rec->RemoveMedium();
    rec->InsertBlank(MediumKind::CdR);
    WriteParameters p;
    p.method = c.method;
    rec->BeginWrite(p);
    CueSheet cue;
    CueTrack t;
    t.number = 1;
    t.format = SectorFormat::Audio;
    t.start = c.cueStart;
    t.pregap = c.pregap;
    t.length = 500;
    t.indexes = {300};
    cue.tracks = {t};
    rec->SendCueSheet(cue);
    rec->StartSession(t.start);
    rec->BeginPregapData();
    std::vector<uint8_t> silence(2352 * 40);
    ASSERT_EQ(rec->NextWritableAddress(), c.writtenEnd - 40);
    rec->WriteSectors(rec->NextWritableAddress(), SectorFormat::Audio, silence.data(), 40);
    rec->CancelWrite();
    auto again = DriveSet::Open(dir)->FindDrive("E");
    ASSERT_TRUE(again);
    // The same checks run on the object that did the writing and on one opened afterwards from the
    // files, so a difference between memory and disk shows up.
    for (Drive* d : {rec.get(), again.get()}) {
      const TrackInformation ti = d->GetTrackInformation(1);
      EXPECT_EQ(ti.start, c.writtenEnd);
      EXPECT_EQ(ti.length, 0);
      EXPECT_EQ(ti.start - ti.pregap, -150) << "pre-gap " << ti.pregap;
      EXPECT_EQ(ti.state, c.state);
      ASSERT_FALSE(ti.indexes.empty());
      // The sheet placed index 1 after the full pre-gap, but it was not reached, so the first
      // index moves to the track's new start.
      EXPECT_EQ(ti.indexes.front().lba, ti.start);
      EXPECT_EQ(d->GetDiscInformation().tracks, 1);
      EXPECT_EQ(d->GetDiscInformation().state, DiscState::Appendable);
    }
    // The written pre-gap reads back as written.
    EXPECT_EQ(Read(*again, c.writtenEnd - 40, 40, SectorFormat::Audio), std::vector<uint8_t>(2352 * 40, 0));
  }
}

// A shorter medium: a simulation takes a session longer than the disc and fails where the disc
// ends, storing the sectors that fit (the capacity test measures with it); a real write of that
// session is refused when its cue sheet is sent.
TEST_F(VDriveTest, AWriteStopsWhereTheMediumEnds) {
  // A length may be given to make a medium shorter than its kind, but not longer than the 359849
  // sectors of a CD-R.
  EXPECT_THROW(rec->InsertBlank(MediumKind::CdR, 400000), ConfigError);
  rec->InsertBlank(MediumKind::CdR, 1000);
  EXPECT_EQ(rec->GetDiscInformation().capacity, 1000);
  CueSheet cue;
  CueTrack t;
  t.number = 1;
  t.format = SectorFormat::Audio;
  t.start = -150;
  t.pregap = 150;
  t.length = 5000;
  cue.tracks = {t};
  // The simulation runs second and the refused real write first; neither records anything, so one
  // blank disc serves both and is still blank at the end.
  for (bool test : {false, true}) {
    SCOPED_TRACE(test);
    WriteParameters p;
    p.method = WriteMethod::DiscAtOnce;
    p.testWrite = test;
    rec->BeginWrite(p);
    if (!test) {
      EXPECT_SENSE(rec->SendCueSheet(cue), sense::EndOfUserAreaEncountered);
      rec->EndWrite();
      continue;
    }
    rec->SendCueSheet(cue);
    rec->StartSession(-150);
    rec->WriteGeneratedPregap();
    rec->BeginTrackData();
    std::vector<uint8_t> data(2352u * 20u, 0);
    int32_t at = 0;
    // Fifty commands of 20 sectors fill the disc exactly, so the next one starts at 1000, the
    // first sector that does not exist. None of it fits, and the shortfall is the full 20.
    for (; at + 20 <= 1000; at += 20) rec->WriteSectors(at, SectorFormat::Audio, data.data(), 20);
    EXPECT_EQ(at, 1000);
    const Sense s = SenseOf([&] { rec->WriteSectors(at, SectorFormat::Audio, data.data(), 20); });
    EXPECT_TRUE(Same(s, sense::EndOfUserAreaEncountered)) << s.Text();
    EXPECT_TRUE(s.infoValid);
    EXPECT_EQ(s.info, 1000);
    EXPECT_EQ(rec->LastWriteShortfall(), 20u);
    rec->EndWrite();
  }
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Blank);
}

// A sector file that stops growing (the host's disk full) fails the recording with a write
// error at the first sector that did not reach it, though the file is written behind the
// commands; the write command that is told counts as not written. Run in a child process whose
// file size limit stands in for the full disk.
TEST_F(VDriveTest, ASectorFileThatCannotGrowFailsTheWrite) {
  rec->InsertBlank(MediumKind::CdR);
  const int32_t fits = 300;   // sectors from LBA 0 that fit under the limit
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error the code can handle instead
    // of killing the process.
    rlimit limit{};
    // The sector file begins at address -150 and takes 2448 bytes for each sector, so 150 + 300
    // sectors make a limit of 1101600 bytes. Sector 300 is the first that does not fit. The limit
    // cannot be raised again, which is one more reason for a child process.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(150 + fits) * 2448;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    int code = 3;   // no error at all
    try {
      SessionOptions o;
      // With 26 sectors in a command the limit falls inside one, the twelfth, which covers 286 to
      // 311. The error therefore has to name the sector itself and not the start of a command.
      o.chunk = 26;
      WriteSession(*rec, {{SectorFormat::Mode1, 2000}}, o);
    } catch (const DriveError& e) {
      const Sense& s = e.sense();
      code = !Same(s, sense::WriteError) ? 4 : !s.infoValid || s.info != fits ? 5 : 0;
      if (code == 0 && rec->LastWriteShortfall() == 0) code = 6;
    } catch (...) {
      code = 7;
    }
    // The child leaves through _exit, which runs no destructors, so the drive and the set are
    // released by hand first. Using _exit also keeps the child from running the rest of the test
    // program.
    rec.reset();
    set.reset();   // the store's writing thread ends with the drive
    ::_exit(code);
  }
  int status = 0;
  pid_t done = 0;
  // With WNOHANG waitpid returns 0 while the child is still running, so the wait ends when the
  // child does or after 60 seconds. A child still running then is killed and collected, so none is
  // left behind.
  orv::test::RunEventsUntil([&] { return (done = ::waitpid(child, &status, WNOHANG)) != 0; }, std::chrono::seconds(60));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the writing child did not end";
  }
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: no error, 4: another sense, 5: another sector, "
                                       "6: no shortfall, 7: another exception";
}

// The changer's import/export slot: a disc put in through its door moves into a slot and the
// drive like any other.
TEST_F(VDriveTest, ChangerImportExportSlot) {
  auto ch = set->FindChanger("K") ? set->FindChanger("K") : set->AddChanger("K", 3);
  EXPECT_FALSE(ch->Element(0x0300).full);
  EXPECT_EQ(ch->Element(0x0300).type, ElementType::ImportExport);
  ch->InsertBlankInPort(MediumKind::CdRw);
  // The port holds one disc, so a second is refused until the first has been moved away.
  EXPECT_THROW(ch->InsertBlankInPort(MediumKind::CdR), ConfigError);
  EXPECT_TRUE(ch->Element(0x0300).full);
  EXPECT_EQ(ch->Element(0x0300).kind, MediumKind::CdRw);
  EXPECT_TRUE(ch->CanMoveMedium(0x0300, 0x0102));
  ch->MoveMedium(0x0300, 0x0102);
  EXPECT_FALSE(ch->Element(0x0300).full);
  ch->MoveMedium(0x0102, 0x0200);
  EXPECT_EQ(ch->Drives()[0]->GetDiscInformation().kind, MediumKind::CdRw);
  // The port is also a destination: a disc can go from the drive straight back to the door.
  ch->MoveMedium(0x0200, 0x0300);
  EXPECT_TRUE(ch->Element(0x0300).full);
  // The element list ends with the port, after the slots and the drive.
  EXPECT_EQ(ch->Elements().back().address, 0x0300);
}
