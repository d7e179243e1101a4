// Incremental recording on write-once media (packet writing): reserved tracks, packets at the
// next writable address, closing tracks and sessions, and a second session after the first.
// The exported CD is read by cd-info, an outside reader of the track and session layout.
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orv::vdrive;
using namespace orv::vdrive::test;

namespace {

struct IncrementalTest : ::testing::Test {
  std::string dir = orv::test::MakeTempDir("vdinc");
  std::shared_ptr<DriveSet> set = DriveSet::Open(dir);
  std::shared_ptr<Drive> rec = set->FindDrive("E");
};

template <class F>
Sense SenseOf(F&& f) {
  try {
    f();
  } catch (const DriveError& e) {
    return e.sense();
  }
  return sense::NoSense;
}
bool Same(const Sense& a, const Sense& b) { return a.key == b.key && a.asc == b.asc && a.ascq == b.ascq; }
#define EXPECT_SENSE(expr, s) EXPECT_TRUE(Same(SenseOf([&] { expr; }), s)) << SenseOf([&] { expr; }).Text()

std::vector<uint8_t> Blocks(int32_t first, uint32_t n, uint8_t seed) {
  std::vector<uint8_t> b(static_cast<size_t>(n) * 2048);
  for (uint32_t i = 0; i < n; ++i)
    for (size_t j = 0; j < 2048; ++j) b[i * 2048 + j] = static_cast<uint8_t>(seed + (first + i) * 3 + j * 7);
  return b;
}

std::vector<uint8_t> Read(Drive& d, int32_t lba, uint32_t n) {
  std::vector<uint8_t> b(static_cast<size_t>(n) * 2048);
  d.ReadSectors(lba, n, SectorFormat::Mode1, b.data(), b.size());
  return b;
}

// The session layout a packet-writing file system makes: a reserved first track filled last, a
// growing data track behind it; then the session is closed and a second one follows.
TEST_F(IncrementalTest, ReservedAndGrowingTracksMakeTwoReadableSessions) {
  for (MediumKind kind : {MediumKind::CdR, MediumKind::DvdMinusR}) {
    SCOPED_TRACE(MediumKindName(kind));
    BlankRecorder(*set, "E", kind);
    const bool cd = kind == MediumKind::CdR;
    const int32_t link = cd ? 152 : 0;
    // Session 1: track 1 reserved so that track 2 starts 512 blocks after it.
    const int32_t nwa0 = rec->GetDiscInformation().nextWritableAddress;
    EXPECT_EQ(rec->ReserveTrack(512 - link), 1);
    TrackInformation t1 = rec->GetTrackInformation(1);
    EXPECT_EQ(t1.state, TrackState::Reserved);
    EXPECT_EQ(t1.start, nwa0);
    EXPECT_EQ(t1.nextWritable, nwa0);
    TrackInformation inv = rec->GetTrackInformation(2);
    EXPECT_EQ(inv.state, TrackState::Invisible);
    const int32_t c = inv.nextWritable;
    EXPECT_EQ(c, nwa0 + 512);
    // Packets open track 2 and go on at its next writable address; anything else is refused.
    rec->WritePackets(c, Blocks(c, 32, 1).data(), 32);
    rec->WritePackets(c + 32, Blocks(c + 32, 5, 1).data(), 5);
    EXPECT_SENSE(rec->WritePackets(c + 40, Blocks(c + 40, 1, 1).data(), 1), sense::InvalidAddressForWrite);
    EXPECT_SENSE(rec->WritePackets(c, Blocks(c, 1, 1).data(), 1), sense::InvalidAddressForWrite);
    EXPECT_SENSE(rec->ReserveTrack(100), sense::NoMoreTrackReservationsAllowed);
    TrackInformation t2 = rec->GetTrackInformation(2);
    EXPECT_EQ(t2.state, TrackState::Open);
    EXPECT_EQ(t2.nextWritable, c + 37);
    EXPECT_EQ(Read(*rec, c, 37), Blocks(c, 37, 1));
    // The reserved track is written later at its own address, never past its length.
    rec->WritePackets(nwa0, Blocks(nwa0, 16, 2).data(), 16);
    EXPECT_SENSE(rec->WritePackets(nwa0 + 16, Blocks(0, 512, 2).data(), 512), sense::InvalidAddressForWrite);
    EXPECT_EQ(rec->GetTrackInformation(1).nextWritable, nwa0 + 16);
    // What was written survives another process's look at the files.
    auto other = DriveSet::Open(dir);
    EXPECT_EQ(other->FindDrive("E")->GetTrackInformation(2).nextWritable, c + 37);

    rec->CloseTrack(1);
    rec->CloseTrack(2);
    EXPECT_EQ(rec->GetTrackInformation(1).state, TrackState::Complete);
    // The rest of the reserved track was filled with zero blocks.
    EXPECT_EQ(Read(*rec, nwa0 + 16, 1), std::vector<uint8_t>(2048, 0));
    rec->CloseOpenSession(false);
    DiscInformation di = rec->GetDiscInformation();
    EXPECT_EQ(di.state, DiscState::Appendable);
    EXPECT_EQ(di.sessions, 1);
    EXPECT_EQ(di.lastSessionState, SessionState::Empty);

    // Session 2 the same way; the first session stays readable.
    const int32_t nwa1 = di.nextWritableAddress;
    EXPECT_EQ(rec->ReserveTrack(512 - link), 3);
    const int32_t c2 = rec->GetTrackInformation(4).nextWritable;
    EXPECT_EQ(c2, nwa1 + 512);
    rec->WritePackets(c2, Blocks(c2, 20, 3).data(), 20);
    rec->CloseOpenSession(true);
    di = rec->GetDiscInformation();
    EXPECT_EQ(di.state, DiscState::Complete);
    EXPECT_EQ(di.sessions, 2);
    EXPECT_EQ(Read(*rec, c, 37), Blocks(c, 37, 1));
    EXPECT_EQ(Read(*rec, c2, 20), Blocks(c2, 20, 3));
    EXPECT_SENSE(rec->WritePackets(di.nextWritableAddress, Blocks(0, 1, 1).data(), 1), sense::InvalidAddressForWrite);
  }
}

// A cache flush ends the variable packet being written: the next writable address moves past
// the link blocks (CD: 7; DVD-R: the ECC block padded, then one more; DVD+R: the padding), a
// write at the old address is refused, the link blocks read as unreadable once the next packet
// follows, and all of it outlives another process's look at the files. A flush with no packet
// being written changes nothing; closing the track drops a link still owed.
TEST_F(IncrementalTest, AFlushEndsThePacketAndTheNextStartsAfterTheLinkBlocks) {
  struct Case {
    MediumKind kind;
    uint32_t first;     // blocks of the first packet
    int32_t link;       // link blocks after it
  };
  for (const Case& k : {Case{MediumKind::CdR, 10, 7}, Case{MediumKind::DvdMinusR, 10, 6 + 16},
                        Case{MediumKind::DvdMinusR, 16, 16}, Case{MediumKind::DvdPlusR, 10, 6}}) {
    SCOPED_TRACE(std::string(MediumKindName(k.kind)) + " " + std::to_string(k.first));
    BlankRecorder(*set, "E", k.kind);
    const int32_t c = rec->GetDiscInformation().nextWritableAddress;
    ASSERT_EQ(c % 16, 0);
    rec->WritePackets(c, Blocks(c, k.first, 6).data(), k.first);
    const int32_t end = c + static_cast<int32_t>(k.first);
    rec->SynchronizeCache();
    TrackInformation t = rec->GetTrackInformation(1);
    EXPECT_EQ(t.nextWritable, end + k.link);
    EXPECT_EQ(t.pendingLink, k.link);
    EXPECT_EQ(t.start + t.length, end);   // the track's recorded end stays at the packet's
    rec->SynchronizeCache();               // nothing written since: no further link
    EXPECT_EQ(rec->GetTrackInformation(1).nextWritable, end + k.link);
    EXPECT_SENSE(rec->WritePackets(end, Blocks(end, 1, 6).data(), 1), sense::InvalidAddressForWrite);
    const int32_t next = end + k.link;
    rec->WritePackets(next, Blocks(next, 5, 7).data(), 5);
    auto other = DriveSet::Open(dir)->FindDrive("E");
    t = other->GetTrackInformation(1);
    EXPECT_EQ(t.nextWritable, next + 5);
    EXPECT_EQ(t.pendingLink, 0);
    EXPECT_EQ(Read(*other, c, k.first), Blocks(c, k.first, 6));
    EXPECT_EQ(Read(*other, next, 5), Blocks(next, 5, 7));
    // The link blocks do not read; a read across them names the first.
    for (auto [lba, n] : {std::pair<int32_t, uint32_t>{end, 1}, {next - 1, 1}, {c, k.first + 1}}) {
      const Sense why = SenseOf([&] { Read(*other, lba, n); });
      EXPECT_TRUE(Same(why, sense::UnrecoveredReadError)) << why.Text();
      EXPECT_EQ(why.info, lba == c ? end : lba);
    }
    // A link still owed when the track is closed gives way to the track's end.
    rec->SynchronizeCache();
    rec->CloseTrack(1);
    t = rec->GetTrackInformation(1);
    EXPECT_EQ(t.pendingLink, 0);
    EXPECT_EQ(t.start + t.length - t.runOut, next + 5);
  }
}

// A refused block, the first of a write or inside one: what precedes it is stored, the recorder
// moves past it (it stays in the track, unreadable, and nothing is written on it), and a track
// closed after it ends behind it, so the next track (on DVD right after it) never starts on it.
TEST_F(IncrementalTest, WriteFaultStoresWhatPrecedesItAndTheRecorderMovesPastTheRefusedBlock) {
  for (MediumKind kind : {MediumKind::CdR, MediumKind::DvdMinusR, MediumKind::DvdPlusR}) {
    for (int32_t at : {0, 10}) {
      SCOPED_TRACE(std::string(MediumKindName(kind)) + ", refused block " + std::to_string(at));
      BlankRecorder(*set, "E", kind);
      const int32_t c = rec->GetDiscInformation().nextWritableAddress;
      Fault f;
      f.kind = FaultKind::WriteError;
      f.sector = c + at;
      rec->AddFault(f);
      const Sense refused = SenseOf([&] { rec->WritePackets(c, Blocks(c, 32, 4).data(), 32); });
      EXPECT_TRUE(Same(refused, Sense{3, 0x0C, 0x00})) << refused.Text();
      EXPECT_EQ(refused.info, c + at);
      EXPECT_EQ(rec->GetTrackInformation(1).nextWritable, c + at + 1);
      if (at) {
        EXPECT_EQ(Read(*rec, c, at), Blocks(c, at, 4));
      }
      EXPECT_SENSE(Read(*rec, c + at, 1), sense::UnrecoveredReadError);
      EXPECT_SENSE(Read(*rec, c + at + 1, 1), sense::LbaOutOfRange);   // the track ends after it
      // The fault stays: the write goes on behind the refused block, never on it.
      EXPECT_SENSE(rec->WritePackets(c + at, Blocks(c + at, 1, 4).data(), 1), sense::InvalidAddressForWrite);
      rec->WritePackets(c + at + 1, Blocks(c + at + 1, 5, 4).data(), 5);
      EXPECT_EQ(Read(*rec, c + at + 1, 5), Blocks(c + at + 1, 5, 4));
      rec->CloseTrack(1);
      const TrackInformation t1 = rec->GetTrackInformation(1);
      EXPECT_EQ(t1.start + t1.length - t1.runOut, c + at + 6);
      const int32_t next = rec->GetTrackInformation(2).nextWritable;
      EXPECT_EQ(next, c + at + 6 + (kind == MediumKind::CdR ? 152 : 0));
      rec->WritePackets(next, Blocks(next, 3, 5).data(), 3);
      EXPECT_EQ(Read(*rec, next, 3), Blocks(next, 3, 5));
      EXPECT_SENSE(Read(*rec, c + at, 1), sense::UnrecoveredReadError);
      rec->ClearFaults();
    }
  }
}

TEST_F(IncrementalTest, RefusedOnMediaThatAreNotRecordedThisWay) {
  BlankRecorder(*set, "E", MediumKind::DvdRam);
  rec->FormatOverwritable();
  EXPECT_SENSE(rec->ReserveTrack(100), sense::CannotWriteIncompatibleFormat);
  EXPECT_SENSE(rec->WritePackets(0, Blocks(0, 1, 1).data(), 1), sense::CannotWriteIncompatibleFormat);
  BlankRecorder(*set, "E", MediumKind::CdR);
  EXPECT_SENSE(rec->CloseOpenSession(false), sense::CommandSequenceError);
  EXPECT_SENSE(rec->CloseTrack(1), sense::InvalidFieldInCdb);
  EXPECT_SENSE(rec->ReserveTrack(0), sense::InvalidFieldInCdb);
}

// cd-info reads the two sessions and the tracks of an exported incrementally written CD-R.
TEST_F(IncrementalTest, CdInfoReadsTheSessionsOfAnIncrementalCd) {
  ORV_REQUIRE_TOOL("cd-info");
  BlankRecorder(*set, "E", MediumKind::CdR);
  rec->ReserveTrack(360);
  const int32_t c = rec->GetTrackInformation(2).nextWritable;
  // Two packets with the link blocks of a flush between them.
  rec->WritePackets(c, Blocks(c, 150, 5).data(), 150);
  rec->SynchronizeCache();
  rec->WritePackets(c + 157, Blocks(c + 157, 150, 5).data(), 150);
  rec->CloseOpenSession(false);
  const std::string cue = dir + "/disc.cue";
  const auto files = ExportCueImage(*rec, cue);
  ASSERT_FALSE(files.empty());
  const auto r = orv::test::RunCommand({orv::test::FindTool("cd-info"), "--no-device-info", "--no-cddb",
                                        "--no-analyze", "--cue-file", cue}, 60);
  EXPECT_NE(r.out.find("  1: 00:02:00  000000 XA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2: 00:08:62  000512 XA"), std::string::npos) << r.out;
  // The bin holds both packets where the disc has them (the link blocks as zeros).
  const std::string bin = orv::test::ReadFileBytes(dir + "/disc.bin");
  ASSERT_GE(bin.size(), static_cast<size_t>(c + 307) * 2352);
  for (int32_t lba : {c + 149, c + 157}) {
    const std::vector<uint8_t> want = Blocks(lba, 1, 5);
    EXPECT_EQ(bin.compare(static_cast<size_t>(lba) * 2352 + 24, 2048, reinterpret_cast<const char*>(want.data()), 2048), 0) << lba;
  }
  EXPECT_EQ(bin.substr(static_cast<size_t>(c + 150) * 2352, 2352), std::string(2352, '\0'));
}

}  // namespace
