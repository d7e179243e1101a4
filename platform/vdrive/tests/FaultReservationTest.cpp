// Fault injection at any address and the drive reservation across processes (the `vdrive` tool
// is the other process).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"

using namespace orv::vdrive;
using namespace orv::vdrive::test;

namespace {

orv::test::CommandResult Vdrive(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "ORV_VDRIVE_DIR=" + folder, VDRIVE_TOOL});
  return orv::test::RunCommand(args, 120);
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct FaultRow {
  const char* name;
  std::optional<int32_t> sector;   // none: every sector
  bool closing;                    // the session's closing fails (the data was written)
  int32_t failsAt;                 // the sector the sense names
};

// One track-at-once session of 300 Mode 1 sectors on a blank CD-R: the recorder's pre-gap at
// -150..-1, data 0..299, two run-out blocks, the lead-out from 302.
const FaultRow kFaultRows[] = {
    {"FirstPregapSector", -150, false, -150},
    {"LbaMinusOneIsAnAddress", -1, false, -1},
    {"FirstDataSector", 0, false, 0},
    {"LastDataSector", 299, false, 299},
    {"LeadOutStart", 302, true, 302},
    {"InsideLeadOut", 5000, true, 5000},
    {"AnySector", std::nullopt, false, -150},
};

class FaultAtAddress : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultAtAddress, WriteFailsThereAndNowhereElse) {
  const FaultRow& row = GetParam();
  const std::string dir = orv::test::MakeTempDir("vdfault");
  auto rec = DriveSet::Open(dir)->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  rec->AddFault({FaultKind::WriteError, row.sector, {}});
  // The fault as another process reads it back from drive.conf.
  auto list = Vdrive(dir, {"list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, row.sector ? "write-error at " + std::to_string(*row.sector) + "\n"
                                            : std::string("write-error at any sector")))
      << list.out;

  bool wrote = false;
  try {
    WriteSession(*rec, {{SectorFormat::Mode1, 300}});
    wrote = true;
  } catch (const DriveError& e) {
    EXPECT_EQ(e.sense().key, 3);
    EXPECT_EQ(e.sense().asc, 0x0C);
    EXPECT_TRUE(e.sense().infoValid);
    EXPECT_EQ(e.sense().info, row.failsAt);
    rec->CancelWrite();
  }
  EXPECT_FALSE(wrote);
  const DiscInformation di = rec->GetDiscInformation();
  if (row.closing) {
    // Every sector was written; the session stays open.
    ASSERT_EQ(di.tracks, 1);
    EXPECT_EQ(rec->GetTrackInformation(1).length, 302);
    EXPECT_EQ(di.state, DiscState::Appendable);
    EXPECT_EQ(di.lastSessionState, SessionState::Incomplete);
  } else if (row.failsAt >= 0) {
    // The sectors before the fault are readable, the faulty one is not.
    if (row.failsAt > 0) {
      std::vector<uint8_t> b(2048);
      EXPECT_NO_THROW(rec->ReadSectors(row.failsAt - 1, 1, SectorFormat::Mode1, b.data(), b.size()));
    }
    std::vector<uint8_t> b(2048);
    EXPECT_THROW(rec->ReadSectors(row.failsAt, 1, SectorFormat::Mode1, b.data(), b.size()), DriveError);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultAtAddress, ::testing::ValuesIn(kFaultRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts a track-at-once write of one Mode 1 track of 300 sectors at the disc's next writable
// address, up to its data.
void BeginOneTrackWrite(Drive& rec) {
  WriteParameters p;
  p.method = WriteMethod::TrackAtOnce;
  rec.BeginWrite(p);
  CueSheet cue;
  CueTrack t;
  t.number = 1;
  t.format = SectorFormat::Mode1;
  t.control = ControlOf(t.format);
  t.start = rec.GetDiscInformation().nextWritableAddress;
  t.length = 300;
  cue.tracks.push_back(t);
  rec.SendCueSheet(cue);
  rec.StartSession(t.start);
  rec.WriteGeneratedPregap();
  rec.BeginTrackData();
}

// The drive looks at its settings again only after an event in its folders: a fault another
// program adds while a track is written is met at its sector by the commands that follow, and the
// sectors before it stay written.
TEST(FaultInjection, AFaultAddedByAnotherProgramWhileWritingIsMetAtItsSector) {
  const std::string dir = orv::test::MakeTempDir("vdfaultlive");
  auto rec = DriveSet::Open(dir)->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  BeginOneTrackWrite(*rec);
  // Writes `count` sectors from `lba` in commands of 26, as the engine does.
  auto write = [&](int32_t lba, int32_t count) {
    for (int32_t i = 0; i < count; i += 26) {
      const uint32_t n = static_cast<uint32_t>(std::min(26, count - i));
      std::vector<uint8_t> buf;
      for (uint32_t j = 0; j < n; ++j) {
        auto s = Pattern(SectorFormat::Mode1, 7, lba + i + static_cast<int32_t>(j));
        buf.insert(buf.end(), s.begin(), s.end());
      }
      rec->WriteSectors(lba + i, SectorFormat::Mode1, buf.data(), n);
    }
  };
  write(0, 104);
  ASSERT_EQ(Vdrive(dir, {"fault", "E", "write-error", "200"}).exitCode, 0);
  write(104, 78);   // to 181: before the fault, written
  try {
    write(182, 118);
    ADD_FAILURE() << "the fault added while writing was not met";
  } catch (const DriveError& e) {
    EXPECT_EQ(e.sense().asc, 0x0C);
    EXPECT_TRUE(e.sense().infoValid);
    EXPECT_EQ(e.sense().info, 200);
  }
  rec->CancelWrite();
  ASSERT_EQ(rec->GetDiscInformation().tracks, 1);
  std::vector<uint8_t> back(2048);
  EXPECT_NO_THROW(rec->ReadSectors(199, 1, SectorFormat::Mode1, back.data(), back.size()));
  EXPECT_EQ(back, Pattern(SectorFormat::Mode1, 7, 199));
  EXPECT_THROW(rec->ReadSectors(200, 1, SectorFormat::Mode1, back.data(), back.size()), DriveError);
}

// The end of a write as one command: closing the session and ending the write save the medium
// once, and as another program reads it; when the closing fails in the lead-out, the track's end,
// which the closing wrote before it failed, is saved all the same and the write stays open.
TEST(EndOfWrite, ClosingAndEndingSaveTheMediumOnceAndAFailedClosingKeepsTheTrack) {
  for (const bool leadOutFault : {false, true}) {
    SCOPED_TRACE(leadOutFault ? "lead-out fault" : "no fault");
    const std::string dir = orv::test::MakeTempDir("vdendwrite");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    rec->InsertBlank(MediumKind::CdR);
    if (leadOutFault) rec->AddFault({FaultKind::WriteError, 5000, {}});
    BeginOneTrackWrite(*rec);
    std::vector<uint8_t> buf;
    for (int32_t i = 0; i < 300; ++i) {
      auto s = Pattern(SectorFormat::Mode1, 3, i);
      buf.insert(buf.end(), s.begin(), s.end());
    }
    rec->WriteSectors(0, SectorFormat::Mode1, buf.data(), 300);
    rec->FinishTrack();

    // Saves of medium.conf while the write ends: each makes a temporary file of a name of its
    // own beside it (renames onto one name may reach the watch as one event).
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, (dir + "/E/medium").c_str(), IN_CREATE), 0);
    bool closed = false;
    try {
      rec->CloseSessionAndEndWrite(true);
      closed = true;
    } catch (const DriveError& e) {
      EXPECT_EQ(e.sense().asc, 0x0C);
      EXPECT_EQ(e.sense().info, 5000);
    }
    int saves = 0;
    alignas(inotify_event) char events_buf[4096];
    for (ssize_t n; (n = ::read(events, events_buf, sizeof events_buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events_buf + at);
        if (e->len > 0 && std::string(e->name).rfind(".medium.conf.", 0) == 0) ++saves;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    ::close(events);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(closed, !leadOutFault);
    // What another program reads: the disc closed, or the track of 302 sectors (data and run-out)
    // in a session still open, the next track to start behind its pre-gap.
    auto list = Vdrive(dir, {"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, leadOutFault ? "E: recorder, ORV Virtual DVD-RW 1.00: cd-r, appendable, 1 session(s), 1 track(s), next writable 452"
                                                : "E: recorder, ORV Virtual DVD-RW 1.00: cd-r, complete, 1 session(s), 1 track(s)"))
        << list.out;
    if (leadOutFault) {
      rec->EndWrite();
      const DiscInformation di = rec->GetDiscInformation();
      EXPECT_EQ(di.lastSessionState, SessionState::Incomplete);
      EXPECT_EQ(rec->GetTrackInformation(1).length, 302);
    }
    std::vector<uint8_t> back(2048);
    rec->ReadSectors(299, 1, SectorFormat::Mode1, back.data(), back.size());
    EXPECT_EQ(back, Pattern(SectorFormat::Mode1, 3, 299));
  }
}

TEST(DriveConfiguration, ADamagedFileIsAnErrorEveryTimeUntilMended) {
  const std::string dir = orv::test::MakeTempDir("vdconf");
  auto rec = DriveSet::Open(dir)->FindDrive("E");
  rec->AddFault({FaultKind::ReadError, 120, {}});
  const std::string conf = rec->Folder() + "/drive.conf";
  const std::string good = orv::test::ReadFileBytes(conf);
  EXPECT_TRUE(Contains(good, "fault read-error 120 00 00 00\n")) << good;

  // A fault line cut short, then one naming a sector out of range, then an unknown tray state:
  // each time every call fails, and nothing of the file's head is taken meanwhile.
  const std::string damaged[] = {
      "orv-vdrive-drive 2\ntype reader\nfault write-error 5 00\n",
      "orv-vdrive-drive 2\ntype reader\nfault write-error -151 00 00 00\n",
      "orv-vdrive-drive 2\ntype reader\ntray ajar\n",
      "orv-vdrive-drive 9\ntype reader\n",
  };
  for (const std::string& text : damaged) {
    orv::test::WriteFileBytes(conf + ".new", text);
    ASSERT_EQ(std::rename((conf + ".new").c_str(), conf.c_str()), 0);
    for (int call = 0; call < 3; ++call) {
      EXPECT_THROW(rec->Faults(), ConfigError) << text;
      EXPECT_THROW(rec->GetDiscInformation(), ConfigError) << text;
      EXPECT_FALSE(rec->IsReady());
    }
    EXPECT_EQ(rec->Info().type, DriveType::Recorder) << "the damaged file's type was not taken";
    auto r = Vdrive(dir, {"fault", "E", "clear"});
    EXPECT_EQ(r.exitCode, 1) << text;
    EXPECT_TRUE(Contains(r.err, "drive.conf:")) << r.err;
  }
  // Mended: read again.
  orv::test::WriteFileBytes(conf + ".new", good);
  ASSERT_EQ(std::rename((conf + ".new").c_str(), conf.c_str()), 0);
  ASSERT_EQ(rec->Faults().size(), 1u);
  EXPECT_EQ(rec->Faults()[0].sector, std::optional<int32_t>(120));

  // Files of the first version wrote "no sector" as -1.
  orv::test::WriteFileBytes(conf + ".new",
                            "orv-vdrive-drive 1\ntype recorder\nfault write-error -1 00 00 00\nfault read-error -2 00 00 00\n");
  ASSERT_EQ(std::rename((conf + ".new").c_str(), conf.c_str()), 0);
  const auto faults = rec->Faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_FALSE(faults[0].sector.has_value());
  EXPECT_EQ(faults[1].sector, std::optional<int32_t>(-2));
}

TEST(DriveReservation, AnotherProgramCannotChangeAReservedDrive) {
  const std::string dir = orv::test::MakeTempDir("vdres");
  auto set = DriveSet::Open(dir);
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  rec->Reserve();
  EXPECT_TRUE(rec->Reserved());
  // A second job of this program.
  try {
    rec->Reserve();
    ADD_FAILURE() << "reserved twice";
  } catch (const DriveInUse& e) {
    EXPECT_STREQ(e.what(), "drive E is in use by another writing job");
  }
  // Another program: every command that changes the medium or the tray is refused, and nothing
  // changes; reading and fault injection stay open.
  struct Command {
    std::vector<std::string> args;
  };
  const Command refused[] = {{{"eject", "E"}}, {{"insert", "E", "dvd-r"}}};
  for (const auto& c : refused) {
    auto r = Vdrive(dir, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.err, "vdrive: drive E is in use by another program\n");
  }
  EXPECT_EQ(Vdrive(dir, {"fault", "E", "read-error", "7"}).exitCode, 0);
  auto r = Vdrive(dir, {"list"});
  EXPECT_TRUE(Contains(r.out, "E: recorder, ORV Virtual DVD-RW 1.00: cd-r, blank")) << r.out;
  // The holder itself may act.
  EXPECT_NO_THROW(rec->Eject());
  EXPECT_NO_THROW(rec->LoadTray());
  rec->Release();
  EXPECT_FALSE(rec->Reserved());
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(rec->IsReady());
}


// A holder that leaves the tray (a mounted file system): another program may eject the disc and
// insert another, which the holder sees as a media change; the drive stays reserved.
TEST(DriveReservation, AHolderThatLeavesTheTrayLetsTheUserChangeTheDisc) {
  const std::string dir = orv::test::MakeTempDir("vdres");
  auto set = DriveSet::Open(dir);
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::DvdPlusRw);
  rec->Reserve(Drive::Tray::LeftToUser);
  const uint64_t before = rec->MediaChangeCount();
  auto r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(rec->IsReady());
  EXPECT_GT(rec->MediaChangeCount(), before);
  r = Vdrive(dir, {"insert", "E", "dvd-r"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(rec->IsReady());
  EXPECT_EQ(rec->GetDiscInformation().kind, MediumKind::DvdMinusR);
  EXPECT_TRUE(rec->Reserved());
  EXPECT_THROW(rec->Reserve(), DriveInUse);
  // The holder locks the door: now the user's eject is refused, until it opens it again.
  // The refusal says why and what writes the data back.
  rec->PreventRemoval(true);
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vdrive: drive E is held by the file system serving it: data is waiting to be written to the "
                   "disc; `qmcmd eject E` writes it back and ejects the disc\n");
  EXPECT_TRUE(rec->IsReady());
  // Held for its control centre: the refusal says the press was passed on, and the press is
  // counted for the holder; back to holding for the data alone, the first text again.
  const uint64_t presses = rec->EjectButtonPresses();
  rec->NoteDoorAsksUser(true);
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vdrive: drive E is held by the file system serving it, which passed the press to its control "
                   "centre, which ejects the disc or asks first (`qmcmd eject E` writes the volume "
                   "back and ejects the disc without asking)\n");
  EXPECT_EQ(rec->EjectButtonPresses(), presses + 1);
  rec->NoteDoorAsksUser(false);
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_NE(r.err.find("data is waiting to be written"), std::string::npos) << r.err;
  EXPECT_TRUE(rec->IsReady());
  rec->PreventRemoval(false);
  // A note without a held door says nothing: the eject goes through.
  rec->NoteDoorAsksUser(true);
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(rec->IsReady());
  rec->Release();
  // Held again with the tray: the user's eject is refused.
  rec->Reserve();
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vdrive: drive E is in use by another program\n");
  rec->Release();
}

// Another program's look at the tray (what an eject does to learn who holds the door) takes its
// lock shared for a moment: a door locked during that moment is still held against the user's eject.
TEST(DriveReservation, ADoorLockedWhileAnotherProgramLooksAtTheTrayIsHeld) {
  const std::string dir = orv::test::MakeTempDir("vdres");
  auto set = DriveSet::Open(dir);
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::DvdPlusRw);
  rec->Reserve(Drive::Tray::LeftToUser);
  const int look = ::open((rec->Folder() + "/tray.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(look, 0) << strerror(errno);
  ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0) << strerror(errno);
  // The look ends once the door's lock has been refused by it, when the lock is about to be
  // tried again (should it not be tried again, the look still holds and the eject below passes).
  bool sawTheRetry = false;
  Drive::SetDoorRetryHook([&] {
    if (!sawTheRetry) ::close(look);
    sawTheRetry = true;
  });
  rec->PreventRemoval(true);
  Drive::SetDoorRetryHook(nullptr);
  if (!sawTheRetry) ::close(look);
  EXPECT_TRUE(sawTheRetry) << "the door's lock was not tried again after the look refused it";
  auto r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("data is waiting to be written"), std::string::npos) << r.err;
  EXPECT_TRUE(rec->IsReady());
  rec->PreventRemoval(false);
  rec->Release();
}

}  // namespace

// A read fault over a range, given through the tool: reads touching it fail naming the first of
// its sectors they reach, reads beside it pass; a slow range delivers, later.
TEST(ReadFaultRange, FailsInsideTheRangeOnly) {
  const std::string dir = orv::test::MakeTempDir("vdrange");
  auto rec = DriveSet::Open(dir)->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  WriteSession(*rec, {{SectorFormat::Mode1, 2000}});
  auto r = Vdrive(dir, {"fault", "E", "read-error", "1000-1063"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Vdrive(dir, {"fault", "E", "read-error", "12-3"}).exitCode, 2);
  auto list = Vdrive(dir, {"list"});
  EXPECT_TRUE(Contains(list.out, "read-error at 1000-1063")) << list.out;

  std::vector<uint8_t> buf(64 * 2048);
  struct Case {
    int32_t lba;
    uint32_t count;
    int32_t failsAt;   // -1000: reads
  } cases[] = {{936, 64, -1000}, {937, 64, 1000}, {1010, 4, 1010}, {1063, 1, 1063}, {1064, 64, -1000},
               {990, 20, 1000}};
  for (const Case& c : cases) {
    try {
      rec->ReadSectors(c.lba, c.count, SectorFormat::Mode1, buf.data(), buf.size());
      EXPECT_EQ(c.failsAt, -1000) << c.lba;
    } catch (const DriveError& e) {
      EXPECT_EQ(e.sense().asc, 0x11) << c.lba;
      EXPECT_EQ(e.sense().info, c.failsAt) << c.lba;
    }
  }
  // The range survives a reload of drive.conf by another process and is cleared whole.
  rec->ClearFaults();
  ASSERT_EQ(Vdrive(dir, {"fault", "E", "slow", "-150--100"}).exitCode, 0);
  ASSERT_EQ(rec->Faults().size(), 1u);
  EXPECT_EQ(*rec->Faults()[0].sector, -150);
  EXPECT_EQ(rec->Faults()[0].count, 51);
  const auto t0 = std::chrono::steady_clock::now();
  rec->ReadSectors(-120, 1, SectorFormat::Mode1, buf.data(), buf.size());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kSlowReadMs));
}

// A mapping of sectors names the bytes a read of them gives, in the medium's sector file; it is
// refused where a read fails, and declined (false) where the file does not hold the sectors as
// they are read: never-written sectors past the file's end (read as zeros), a CD's raw records.
TEST(SectorMapping, NamesTheBytesAReadGivesAndFailsOrDeclinesWhereTheReadDiffers) {
  const std::string dir = orv::test::MakeTempDir("vdmap");
  auto rec = DriveSet::Open(dir)->FindDrive("E");
  std::vector<uint8_t> data(32 * 2048), read(32 * 2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 2048);
  for (const MediumKind kind : {MediumKind::DvdMinusRw, MediumKind::CdRw}) {
    const bool cd = kind == MediumKind::CdRw;
    SCOPED_TRACE(cd ? "cd-rw" : "dvd-rw");
    rec->ClearFaults();
    rec->RemoveMedium();
    rec->InsertBlank(kind);
    rec->FormatOverwritable();
    rec->WriteRandom(32, data.data(), 32);
    int fd = -1;
    int64_t offset = 0;
    uint64_t changes = 0;
    rec->ReadSectors(40, 16, SectorFormat::Mode1, read.data(), read.size());
    ASSERT_TRUE(std::equal(read.begin(), read.begin() + 16 * 2048, data.begin() + 8 * 2048));
    const bool mapped = rec->MapSectors(40, 16, &fd, &offset, &changes);
    EXPECT_EQ(changes, rec->MediaChangeCount());
    EXPECT_EQ(mapped, !cd);
    if (mapped) {
      std::vector<uint8_t> inFile(16 * 2048);
      EXPECT_EQ(::pread(fd, inFile.data(), inFile.size(), offset), static_cast<ssize_t>(inFile.size()));
      EXPECT_TRUE(std::equal(inFile.begin(), inFile.end(), read.begin()));
      ::close(fd);
    }
    // Never written, past the end of the file: read as zeros, not mapped.
    EXPECT_FALSE(rec->MapSectors(2000, 16, &fd, &offset, nullptr));
    EXPECT_FALSE(rec->MapSectors(40, 0, &fd, &offset, nullptr));
    // A read error within the sectors fails the mapping as it fails the read.
    rec->AddFault(Fault{FaultKind::ReadError, 47, {}, 1});
    for (const bool map : {false, true}) {
      try {
        if (map)
          rec->MapSectors(40, 16, &fd, &offset, nullptr);
        else
          rec->ReadSectors(40, 16, SectorFormat::Mode1, read.data(), read.size());
        ADD_FAILURE() << (map ? "mapped" : "read") << " across the fault";
      } catch (const DriveError& e) {
        EXPECT_EQ(e.sense().asc, 0x11);
        EXPECT_EQ(e.sense().info, 47);
      }
    }
  }
}

// The "removed" and "hold" faults on formatted rewritable media, whose writes land anywhere: a
// power cut at a chosen sector stores what lies before it and leaves the drive without a medium
// until the fault is cleared (by another program, the tool); a hold stops the write at its
// sector until the tool clears it, and the write then goes on whole.
TEST(FaultInjection, RemovedAndHoldFireOnRewritableMedia) {
  for (const MediumKind kind : {MediumKind::DvdRam, MediumKind::CdRw}) {
    SCOPED_TRACE(MediumKindName(kind));
    const std::string dir = orv::test::MakeTempDir("vdrewritable");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    rec->InsertBlank(kind);
    rec->FormatOverwritable();
    const SectorFormat f = kind == MediumKind::CdRw ? SectorFormat::XaForm1 : SectorFormat::Mode1;
    std::vector<uint8_t> data(2048 * 32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 2048 + 1);
    auto block = [&](int32_t lba) {
      std::vector<uint8_t> b(2048);
      rec->ReadSectors(lba, 1, f, b.data(), b.size());
      return b;
    };

    ASSERT_EQ(Vdrive(dir, {"fault", "E", "removed", "1010"}).exitCode, 0);
    rec->WriteRandom(960, data.data(), 32);   // before the sector: written
    try {
      rec->WriteRandom(992, data.data(), 32);
      ADD_FAILURE() << "the write reached the removed fault's sector";
    } catch (const DriveError& e) {
      EXPECT_EQ(e.sense().key, 2);
      EXPECT_EQ(e.sense().asc, 0x3A);
      EXPECT_TRUE(e.sense().infoValid);
      EXPECT_EQ(e.sense().info, 1010);
    }
    EXPECT_FALSE(rec->IsReady());
    std::vector<uint8_t> b(2048);
    EXPECT_THROW(rec->ReadSectors(960, 1, f, b.data(), b.size()), DriveError);
    ASSERT_EQ(Vdrive(dir, {"fault", "E", "clear"}).exitCode, 0);
    EXPECT_TRUE(rec->IsReady());
    EXPECT_EQ(block(1009), std::vector<uint8_t>(2048, 18));   // the 18th block of the second write
    EXPECT_EQ(block(1010), std::vector<uint8_t>(2048, 0));    // never written
    EXPECT_EQ(block(991), std::vector<uint8_t>(2048, 32));

    ASSERT_EQ(Vdrive(dir, {"fault", "E", "hold", "2016"}).exitCode, 0);
    std::thread writer([&] {
      try {
        rec->WriteRandom(2000, data.data(), 32);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
    const std::string held = rec->Folder() + "/held";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_EQ(orv::test::ReadFileBytes(held), "2016 2000 2032\n");   // the sector, the write's start and end
    EXPECT_EQ(Vdrive(dir, {"fault", "E", "clear"}).exitCode, 0);
    writer.join();
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_EQ(block(2031), std::vector<uint8_t>(2048, 32));
  }
}

// A power cut inside a write ("cut" at the write's start + N): the write stores its first N
// sectors and fails not ready, and the drive stays stopped for every program (reads, writes, a
// cache flush, another process's look) until the tool resets it; the sectors past the cut hold
// what they held before. On each kind of write: random writes on formatted DVD-RAM and CD-RW, a
// packet on a CD-R, whose next writable address is then where the power went.
TEST(FaultInjection, ACutEndsAWriteAfterItsSectorsAndStopsTheDriveUntilReset) {
  struct Case {
    MediumKind kind;
    bool packets;
  };
  for (const Case c : {Case{MediumKind::DvdRam, false}, Case{MediumKind::CdRw, false}, Case{MediumKind::CdR, true}}) {
    SCOPED_TRACE(MediumKindName(c.kind));
    const std::string dir = orv::test::MakeTempDir("vdcut");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    rec->InsertBlank(c.kind);
    if (!c.packets) rec->FormatOverwritable();
    const SectorFormat f = c.kind == MediumKind::DvdRam ? SectorFormat::Mode1 : SectorFormat::XaForm1;
    const auto blocks = [](uint8_t fill) { return std::vector<uint8_t>(2048 * 32, fill); };
    auto block = [&](int32_t lba) {
      std::vector<uint8_t> b(2048);
      rec->ReadSectors(lba, 1, f, b.data(), b.size());
      return b;
    };
    const int32_t at = c.packets ? rec->GetDiscInformation().nextWritableAddress : 1024;
    const auto write = [&](int32_t lba, const std::vector<uint8_t>& data, uint32_t n) {
      if (c.packets) rec->WritePackets(lba, data.data(), n);
      else rec->WriteRandom(lba, data.data(), n);
    };
    if (!c.packets) write(at, blocks(1), 32);   // what the cut write replaces
    ASSERT_EQ(Vdrive(dir, {"fault", "E", "cut", std::to_string(at + 11)}).exitCode, 0);
    if (!c.packets) write(at - 32, blocks(2), 32);   // a write that ends before the sector goes whole
    try {
      write(at, blocks(3), 32);
      ADD_FAILURE() << "the write went past the cut";
    } catch (const DriveError& e) {
      EXPECT_EQ(e.sense().key, 2);
      EXPECT_EQ(e.sense().asc, 0x04);
      EXPECT_TRUE(e.sense().infoValid);
      EXPECT_EQ(e.sense().info, at + 11);
    }
    // Stopped, for this program and every other.
    Sense why;
    EXPECT_FALSE(rec->IsReady(&why));
    EXPECT_EQ(why.asc, 0x04);
    EXPECT_FALSE(DriveSet::Open(dir)->FindDrive("E")->IsReady());
    std::vector<uint8_t> b(2048);
    EXPECT_THROW(rec->ReadSectors(at, 1, f, b.data(), b.size()), DriveError);
    EXPECT_THROW(write(at + 11, blocks(4), 1), DriveError);
    EXPECT_THROW(rec->SynchronizeCache(), DriveError);
    const auto listed = Vdrive(dir, {"list"});
    EXPECT_TRUE(Contains(listed.out, "fault cut at any sector")) << listed.out;
    ASSERT_EQ(Vdrive(dir, {"fault", "E", "clear"}).exitCode, 0);   // the reset
    ASSERT_TRUE(rec->IsReady());
    EXPECT_EQ(block(at), std::vector<uint8_t>(2048, 3));
    EXPECT_EQ(block(at + 10), std::vector<uint8_t>(2048, 3));
    if (c.packets) {
      // Nothing was recorded past the cut: the packet goes on there.
      EXPECT_EQ(rec->GetTrackInformation(1).nextWritable, at + 11);
      EXPECT_THROW(block(at + 11), DriveError);
      write(at + 11, blocks(5), 4);
      EXPECT_EQ(block(at + 11), std::vector<uint8_t>(2048, 5));
    } else {
      EXPECT_EQ(block(at + 11), std::vector<uint8_t>(2048, 1));   // as before the write
      EXPECT_EQ(block(at + 31), std::vector<uint8_t>(2048, 1));
      EXPECT_EQ(block(at - 1), std::vector<uint8_t>(2048, 2));
    }
  }
}

// A cache flush of a formatted disc makes it durable: what the random writes put in the sector
// file is on the disk under it when the flush answers, nothing left dirty or under write-back in
// the host's cache of the file (cachestat). It answered at once and left it all there.
TEST(FaultInjection, ACacheFlushMakesAFormattedDiscDurable) {
  struct CachestatRange {
    uint64_t off, len;
  };
  struct Cachestat {
    uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  };
  constexpr long kCachestat = 451;   // x86-64 and the generic table alike
  for (const MediumKind kind : {MediumKind::DvdRam, MediumKind::CdRw}) {
    SCOPED_TRACE(MediumKindName(kind));
    const std::string dir = orv::test::MakeTempDir("vdsync");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    rec->InsertBlank(kind);
    rec->FormatOverwritable();
    std::vector<uint8_t> data(2048 * 256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    for (int32_t lba = 1024; lba < 1024 + 8 * 256; lba += 256) rec->WriteRandom(lba, data.data(), 256);
    rec->SynchronizeCache();
    const std::string file = rec->Folder() + "/medium/sectors.img";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    CachestatRange range{0, 0};   // the whole file
    Cachestat cs{};
    const long r = ::syscall(kCachestat, fd, &range, &cs, 0);
    const int e = errno;
    ::close(fd);
    if (r != 0 && e == ENOSYS) GTEST_SKIP() << "this kernel has no cachestat: the file's dirty pages cannot be counted";
    ASSERT_EQ(r, 0) << std::strerror(e);
    EXPECT_GT(cs.cache, 0u);
    EXPECT_EQ(cs.dirty, 0u);
    EXPECT_EQ(cs.writeback, 0u);
  }
}

// A drive taken away with the tool (`vdrive remove`) while a program holds it, its letter perhaps
// added again at once: the held drive is unplugged for good. A write held at the time fails, and
// every later command fails as an empty drive's does (02/3A/00), without writing anything in the
// folder, which may be the new drive's: its door is not held by the old drive's lock. The drive
// set forgets the old drive, and gives the letter's new drive as another one.
TEST(FaultInjection, ADriveTakenAwayFailsEveryCommandAndItsLetterAddedAgainIsAnotherDrive) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "its letter added again" : "taken away");
    const std::string dir = orv::test::MakeTempDir("vdgone");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    rec->InsertBlank(MediumKind::DvdRam);
    rec->FormatOverwritable();
    std::vector<uint8_t> data(2048 * 32, 7);
    rec->WriteRandom(0, data.data(), 32);
    EXPECT_FALSE(rec->Unplugged());

    ASSERT_EQ(Vdrive(dir, {"fault", "E", "hold", "2016"}).exitCode, 0);
    Sense heldWrite;
    std::string heldOther;
    std::thread writer([&] {
      try {
        rec->WriteRandom(2000, data.data(), 32);
      } catch (const DriveError& e) {
        heldWrite = e.sense();
      } catch (const std::exception& e) {
        heldOther = e.what();
      }
    });
    const std::string held = rec->Folder() + "/held";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(held));
    ASSERT_EQ(Vdrive(dir, {"remove", "E"}).exitCode, 0);
    if (again) {
      ASSERT_EQ(Vdrive(dir, {"add", "E", "recorder"}).exitCode, 0);
      ASSERT_EQ(Vdrive(dir, {"insert", "E", "dvd-ram"}).exitCode, 0);
    }
    writer.join();
    EXPECT_EQ(heldOther, "");
    EXPECT_EQ(heldWrite.key, 2);
    EXPECT_EQ(heldWrite.asc, 0x3A);

    EXPECT_TRUE(rec->Unplugged());
    Sense why;
    EXPECT_FALSE(rec->IsReady(&why));
    EXPECT_EQ(why.asc, 0x3A);
    EXPECT_FALSE(rec->HoldsDisc());
    auto fails = [&](const char* what, const std::function<void()>& command) {
      try {
        command();
        ADD_FAILURE() << what << " went through on a drive taken away";
      } catch (const DriveError& e) {
        EXPECT_EQ(e.sense().asc, 0x3A) << what;
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
      }
    };
    fails("a write", [&] { rec->WriteRandom(64, data.data(), 32); });
    fails("a read", [&] { rec->ReadSectors(0, 1, SectorFormat::Mode1, data.data(), data.size()); });
    fails("an eject", [&] { rec->Eject(); });
    fails("a blank disc inserted", [&] { rec->InsertBlank(MediumKind::CdRw); });
    fails("a fault added", [&] { rec->AddFault({FaultKind::WriteError, 5, {}}); });
    fails("a setting changed", [&] { rec->SetOpenWriting(false); });
    fails("a reservation", [&] { rec->Reserve(Drive::Tray::Held); });
    rec->PreventRemoval(true);

    const auto now = DriveSet::Open(dir)->FindDrive("E");
    if (!again) {
      EXPECT_EQ(now, nullptr);
      EXPECT_FALSE(std::filesystem::exists(dir + "/E"));
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now.get(), rec.get());
      EXPECT_FALSE(now->Unplugged());
      EXPECT_TRUE(now->IsReady());
      EXPECT_TRUE(now->OpenWriting());
      EXPECT_TRUE(now->Faults().empty());
      EXPECT_EQ(Vdrive(dir, {"eject", "E"}).exitCode, 0);   // the old drive's door is not this one's
      EXPECT_TRUE(now->TrayOpen());
    }
    rec->PreventRemoval(false);
  }
}

// Open writing and packet crossing are settings of the drive another program changes with the
// tool; each stays in drive.conf, and a word other than on or off is wrong usage.
TEST(VdriveTool, OpenWritingAndPacketCrossingAreSetAndKept) {
  struct Setting {
    const char* command;
    bool (Drive::*get)() const;
    bool byDefault;
  };
  for (const Setting& c : {Setting{"open-writing", &Drive::OpenWriting, true},
                           Setting{"packet-crossing", &Drive::PacketCrossing, false}}) {
    SCOPED_TRACE(c.command);
    const std::string dir = orv::test::MakeTempDir("vdopen");
    auto rec = DriveSet::Open(dir)->FindDrive("E");
    const char* other = c.byDefault ? "off" : "on";
    const char* back = c.byDefault ? "on" : "off";
    EXPECT_EQ(((*rec).*c.get)(), c.byDefault);
    ASSERT_EQ(Vdrive(dir, {c.command, "E", other}).exitCode, 0);
    EXPECT_EQ(((*rec).*c.get)(), !c.byDefault);
    EXPECT_EQ(((*DriveSet::Open(dir)->FindDrive("E")).*c.get)(), !c.byDefault);
    EXPECT_EQ(Vdrive(dir, {c.command, "E", "maybe"}).exitCode, 2);
    EXPECT_EQ(((*rec).*c.get)(), !c.byDefault);
    ASSERT_EQ(Vdrive(dir, {c.command, "E", back}).exitCode, 0);
    EXPECT_EQ(((*rec).*c.get)(), c.byDefault);
  }
}

// A disc ejected after writing lies in the open tray: the tool says so (never "no disc"), loads
// it on "close", replaces it on "insert" saying the old one is gone, and "eject" says that it
// discards the disc. Each command is a process of its own, as a user runs it.
TEST(OpenTray, TheToolShowsClosesAndReplacesTheDiscInIt) {
  const std::string dir = orv::test::MakeTempDir("vdtray");
  auto set = DriveSet::Open(dir);
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  WriteSession(*rec, {{SectorFormat::Mode1, 300}}, SessionOptions(WriteMethod::TrackAtOnce, false, true, true));
  rec->Eject();  // what the recorder does after writing with "Eject disc after writing"

  auto r = Vdrive(dir, {"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "E: recorder, ORV Virtual DVD-RW 1.00: tray open, disc in the tray: cd-r, complete, "
                              "1 session(s), 1 track(s) (vdrive close E loads it)\n"))
      << r.out;
  EXPECT_FALSE(Contains(r.out, "E: recorder, ORV Virtual DVD-RW 1.00: no disc")) << r.out;
  // Exporting needs the disc loaded; the tool says how, and writes nothing.
  r = Vdrive(dir, {"export", "E", dir + "/out.cue"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vdrive: the tray of E is open with its disc in it; close it first: vdrive close E\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.cue"));

  r = Vdrive(dir, {"close", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(rec->TrayOpen());  // this process sees the tray the tool closed
  ASSERT_TRUE(rec->IsReady());
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Complete);
  r = Vdrive(dir, {"list"});
  EXPECT_TRUE(Contains(r.out, "E: recorder, ORV Virtual DVD-RW 1.00: cd-r, complete, 1 session(s), 1 track(s)\n")) << r.out;
  EXPECT_EQ(Vdrive(dir, {"close", "E"}).exitCode, 0);  // a closed tray stays closed

  // "insert" into the open tray: the written disc makes room for the blank one, and is named.
  rec->Eject();
  r = Vdrive(dir, {"insert", "E", "cd-rw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "vdrive: the cd-r (complete) that lay in the open tray of E was taken out and discarded\n");
  ASSERT_TRUE(rec->IsReady());
  EXPECT_EQ(rec->GetDiscInformation().kind, MediumKind::CdRw);
  EXPECT_EQ(rec->GetDiscInformation().state, DiscState::Blank);
  // With the tray closed, a disc in the drive is not replaced behind the user's back.
  r = Vdrive(dir, {"insert", "E", "cd-r"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "already holds a disc")) << r.err;

  r = Vdrive(dir, {"eject", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "vdrive: the cd-rw (blank) in E was taken out and discarded; the tray is open\n");
  r = Vdrive(dir, {"list"});
  EXPECT_TRUE(Contains(r.out, "E: recorder, ORV Virtual DVD-RW 1.00: tray open, no disc\n")) << r.out;
  r = Vdrive(dir, {"eject", "E"});
  EXPECT_EQ(r.out, "vdrive: the tray of E is open; it held no disc\n");
  // An empty open tray closes with the disc put in.
  ASSERT_EQ(Vdrive(dir, {"insert", "E", "cd-r"}).exitCode, 0);
  EXPECT_FALSE(rec->TrayOpen());
  EXPECT_TRUE(rec->IsReady());
  // A drive that answers "not ready" still held a disc, and the eject says that it is gone.
  ASSERT_EQ(Vdrive(dir, {"fault", "E", "not-ready"}).exitCode, 0);
  r = Vdrive(dir, {"eject", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "vdrive: the disc in E was taken out and discarded; the tray is open\n");
  EXPECT_FALSE(rec->HoldsDisc());
}

TEST(VdriveTool, HelpPrintsTheUsageAndSucceeds) {
  const std::string dir = orv::test::MakeTempDir("vdhelp");
  for (const char* ask : {"--help", "-h", "help"}) {
    auto r = Vdrive(dir, {ask});
    EXPECT_EQ(r.exitCode, 0) << ask;
    EXPECT_TRUE(Contains(r.out, "usage: vdrive list\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "vdrive close <letter>")) << r.out;
    EXPECT_EQ(r.err, "") << ask;
  }
  // A wrong command still fails, with the usage on standard error.
  auto r = Vdrive(dir, {"frobnicate"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "usage: vdrive list")) << r.err;
}
