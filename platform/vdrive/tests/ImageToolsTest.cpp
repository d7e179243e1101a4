// Discs loaded from cue sheets made of sox and genisoimage fixtures, read back through the API,
// exported by the `vdrive` tool and checked with cdrdao, cd-info and bchunk.
#include "platform/cdtext/CdTextPacks.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace orv::vdrive;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;
using orv::test::WriteFileBytes;

namespace {

orv::test::CommandResult Vdrive(std::vector<std::string> args) {
  args.insert(args.begin(), VDRIVE_TOOL);
  return RunCommand(args, 120);
}

// Fixture commands (run by the test):
//   genisoimage -quiet -R -J -V FIXTURE -o data.iso iso/      (iso/: a text file and 1.2 MB random)
//   sox -n -r 44100 -b 16 -c 2 song1.wav synth 5 sine 440
//   sox -n -r 44100 -b 16 -c 2 -t raw song2.raw synth 6 sine 660
struct Fixture {
  std::string dir;
  std::string iso, wav, raw;
};

Fixture MakeFixture() {
  Fixture f;
  f.dir = orv::test::MakeTempDir("img");
  std::string src = f.dir + "/iso";
  RunCommand({"mkdir", "-p", src});
  WriteFileBytes(src + "/readme.txt", "virtual drive fixture\n");
  std::string big(1200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFileBytes(src + "/big.bin", big);
  f.iso = f.dir + "/data.iso";
  f.wav = f.dir + "/song1.wav";
  f.raw = f.dir + "/song2.raw";
  auto r = RunCommand({"genisoimage", "-quiet", "-R", "-J", "-V", "FIXTURE", "-o", f.iso, src});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", f.wav, "synth", "5", "sine", "440"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "-t", "raw", f.raw, "synth", "6", "sine", "660"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return f;
}

const char* kMixedCue =
    "CATALOG 0724384260927\n"
    "TITLE \"Fixture Album\"\n"
    "PERFORMER \"The Fixtures\"\n"
    "FILE \"data.iso\" BINARY\n"
    "  TRACK 01 MODE1/2048\n"
    "    INDEX 01 00:00:00\n"
    "    POSTGAP 00:02:00\n"
    "FILE \"song1.wav\" WAVE\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"First Song\"\n"
    "    PERFORMER \"Singer One\"\n"
    "    ISRC USABC2400001\n"
    "    PREGAP 00:02:00\n"
    "    INDEX 01 00:00:00\n"
    "FILE \"song2.raw\" BINARY\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"Second Song\"\n"
    "    FLAGS DCP PRE\n"
    "    INDEX 00 00:00:00\n"
    "    INDEX 01 00:01:00\n";

int64_t FileSectors(const std::string& path, int size) {
  return static_cast<int64_t>(ReadFileBytes(path).size() + size - 1) / size;
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Whether cd-info's track list has "<n>: <msf> <lsn> <type>" for a track.
bool HasTrackLine(const std::string& info, int number, int32_t lsn, const std::string& type) {
  std::istringstream in(info);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string n, msf, l, t;
    if (!(ls >> n >> msf >> l >> t)) continue;
    if (n == std::to_string(number) + ":" && l.find_first_not_of("0123456789") == std::string::npos &&
        std::stol(l) == lsn && t == type)
      return true;
  }
  return false;
}

// Each test gets its own drive folder (the tool inherits it through the environment).
struct VDriveImages : ::testing::Test {
  void SetUp() override { setenv("ORV_VDRIVE_DIR", orv::test::MakeTempDir("drives").c_str(), 1); }
};

}  // namespace

TEST_F(VDriveImages, LoadedMixedDiscMatchesItsCueSheet) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("genisoimage");
  Fixture f = MakeFixture();
  WriteFileBytes(f.dir + "/disc.cue", kMixedCue);
  auto r = Vdrive({"load", "F", f.dir + "/disc.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto drive = DriveSet::Open()->FindDrive("F");
  DiscInformation di = drive->GetDiscInformation();
  EXPECT_EQ(di.kind, MediumKind::CdRom);
  EXPECT_EQ(di.state, DiscState::Complete);
  EXPECT_EQ(di.tracks, 3);
  EXPECT_EQ(di.sessions, 1);
  EXPECT_EQ(di.mcn, "0724384260927");

  const int64_t isoSectors = FileSectors(f.iso, 2048);
  const int64_t song1 = FileSectors(f.wav, 2352);  // header makes it round up by one at most
  auto tracks = drive->Tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].mode, TrackMode::Mode1);
  EXPECT_EQ(tracks[0].control, control::Data);
  EXPECT_EQ(tracks[0].start, 0);
  EXPECT_EQ(tracks[0].length, isoSectors + 150);
  EXPECT_EQ(tracks[0].postgap, 150);
  EXPECT_EQ(tracks[1].mode, TrackMode::Audio);
  EXPECT_EQ(tracks[1].pregap, 150);
  EXPECT_EQ(tracks[1].start, isoSectors + 150 + 150);
  EXPECT_EQ(tracks[1].isrc, "USABC2400001");
  EXPECT_NEAR(tracks[1].length, song1, 1);
  EXPECT_EQ(tracks[1].length, 5 * 75);
  EXPECT_EQ(tracks[2].pregap, 75);
  EXPECT_EQ(tracks[2].length, 5 * 75);
  EXPECT_EQ(tracks[2].control, control::CopyPermitted | control::PreEmphasis);
  Toc toc = drive->ReadToc();
  ASSERT_EQ(toc.entries.size(), 4u);
  EXPECT_EQ(toc.entries[2].lba, tracks[2].start);
  EXPECT_EQ(toc.entries[3].track, 0xAA);
  EXPECT_EQ(toc.entries[3].lba, tracks[2].start + 375);

  cdtext::Block text = cdtext::DecodePacks(drive->ReadCdText());
  ASSERT_GE(text.title.size(), 4u);
  EXPECT_EQ(text.title[0], "Fixture Album");
  EXPECT_EQ(text.performer[0], "The Fixtures");
  EXPECT_EQ(text.title[2], "First Song");
  EXPECT_EQ(text.performer[2], "Singer One");
  EXPECT_EQ(text.title[3], "Second Song");

  // The data track reads back as the ISO; its raw sectors carry valid EDC/ECC.
  std::string iso = ReadFileBytes(f.iso);
  std::vector<uint8_t> buf(iso.size());
  drive->ReadSectors(0, static_cast<uint32_t>(isoSectors), SectorFormat::Mode1, buf.data(), buf.size());
  EXPECT_EQ(0, std::memcmp(buf.data(), iso.data(), iso.size()));
  std::vector<uint8_t> raw(2352);
  for (int32_t lba = 0; lba < isoSectors; lba += 37) {
    drive->ReadSectors(lba, 1, SectorFormat::Mode1Raw, raw.data(), raw.size());
    EXPECT_TRUE(codec::CheckSector(raw.data())) << lba;
  }
  // The audio of track 3 is the raw file from its second second on.
  std::string song2 = ReadFileBytes(f.raw);
  drive->ReadSectors(tracks[2].start, 1, SectorFormat::Audio, raw.data(), raw.size());
  EXPECT_EQ(0, std::memcmp(raw.data(), song2.data() + 75 * 2352, 2352));
}

TEST_F(VDriveImages, ExportPassesCdrdaoCdInfoAndBchunk) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("genisoimage");
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_TOOL("bchunk");
  Fixture f = MakeFixture();
  WriteFileBytes(f.dir + "/disc.cue", kMixedCue);
  ASSERT_EQ(Vdrive({"load", "F", f.dir + "/disc.cue"}).exitCode, 0);
  std::string out = f.dir + "/out";
  RunCommand({"mkdir", "-p", out});
  auto r = Vdrive({"export", "F", out + "/disc.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, out + "/disc.cue\n");
  auto tracks = DriveSet::Open()->FindDrive("F")->Tracks();

  r = RunCommand({"env", "-C", out, "cdrdao", "toc-info", "disc.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "3 tracks")) << r.out << r.err;
  r = RunCommand({"env", "-C", out, "cdrdao", "show-toc", "disc.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string toc = r.out + r.err;
  EXPECT_TRUE(Contains(toc, "CATALOG NUMBER: 0724384260927")) << toc;
  EXPECT_TRUE(Contains(toc, "ISRC US ABC 24 00001")) << toc;
  EXPECT_TRUE(Contains(toc, "PRE-EMPHASIS")) << toc;
  for (const auto& t : tracks) {
    char start[32];
    std::snprintf(start, sizeof start, "(%6d)", t.start);
    EXPECT_TRUE(Contains(toc, start)) << "track " << t.number << " start " << t.start << "\n" << toc;
  }

  r = RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", out + "/disc.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string info = r.out;
  EXPECT_TRUE(Contains(info, "Media Catalog Number (MCN): 0724384260927")) << info;
  for (const auto& t : tracks)
    EXPECT_TRUE(HasTrackLine(info, t.number, t.start, t.mode == TrackMode::Audio ? "audio" : "data"))
        << "track " << t.number << "\n" << info;
  EXPECT_TRUE(Contains(info, "TITLE: Fixture Album")) << info;
  EXPECT_TRUE(Contains(info, "TITLE: First Song")) << info;
  EXPECT_TRUE(Contains(info, "PERFORMER: Singer One")) << info;
  EXPECT_TRUE(Contains(info, "ISO 9660 filesystem")) << info;
  EXPECT_TRUE(Contains(info, "FIXTURE")) << info;

  // bchunk cuts the data track out of the raw image: it is the ISO again (plus the post-gap).
  r = RunCommand({"bchunk", out + "/disc.bin", out + "/disc.cue", out + "/trk"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string iso = ReadFileBytes(f.iso);
  std::string extracted = ReadFileBytes(out + "/trk01.iso");
  ASSERT_GE(extracted.size(), iso.size());
  EXPECT_EQ(extracted.substr(0, iso.size()), iso);
  EXPECT_EQ(extracted.substr(iso.size()), std::string(extracted.size() - iso.size(), '\0'));

  // Every Mode 1 sector of the exported bin carries a valid header, EDC and ECC.
  std::string bin = ReadFileBytes(out + "/disc.bin");
  for (int32_t lba = 0; lba < tracks[0].length; ++lba) {
    const auto* s = reinterpret_cast<const uint8_t*>(bin.data()) + static_cast<size_t>(lba) * 2352;
    std::string why;
    ASSERT_TRUE(codec::CheckSector(s, &why)) << lba << ": " << why;
    uint8_t msf[3];
    codec::LbaToBcdMsf(lba, msf);
    ASSERT_EQ(0, std::memcmp(s + 12, msf, 3)) << lba;
  }

  // A first track with a pre-gap in the file: index 1 where the file puts it, as cd-info says.
  WriteFileBytes(out + "/hidden.bin", std::string(2352 * 400, '\0'));
  WriteFileBytes(out + "/hidden.cue",
                 "FILE \"hidden.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n");
  ASSERT_EQ(Vdrive({"load", "E", out + "/hidden.cue"}).exitCode, 0);
  TrackInformation hidden = DriveSet::Open()->FindDrive("E")->GetTrackInformation(1);
  EXPECT_EQ(hidden.start, 75);
  EXPECT_EQ(hidden.pregap, 225);
  r = RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", out + "/hidden.cue"});
  EXPECT_TRUE(HasTrackLine(r.out, 1, 75, "audio")) << r.out;
  ASSERT_EQ(Vdrive({"export", "E", out + "/hidden2.cue"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(out + "/hidden2.cue"),
            "FILE \"hidden2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n");

  // The export loads again as the same disc (MODE1/2352 and AUDIO from one file).
  ASSERT_EQ(Vdrive({"load", "E", out + "/disc.cue"}).exitCode, 0);
  auto again = DriveSet::Open()->FindDrive("E");
  auto t2 = again->Tracks();
  ASSERT_EQ(t2.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(t2[i].start, tracks[i].start);
    EXPECT_EQ(t2[i].mode, tracks[i].mode);
    EXPECT_EQ(t2[i].control, tracks[i].control);
    EXPECT_EQ(t2[i].isrc, tracks[i].isrc);
  }
  EXPECT_EQ(again->GetDiscInformation().mcn, "0724384260927");
  EXPECT_EQ(cdtext::DecodePacks(again->ReadCdText()).title[2], "First Song");
}

TEST_F(VDriveImages, IndexMarksAndXaTracks) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  std::string dir = orv::test::MakeTempDir("xa");
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "-t", "raw", dir + "/a.raw", "synth", "8",
                        "sine", "300"}).exitCode, 0);
  // An XA Form 1 track made of raw sectors encoded here.
  std::string xa;
  for (int32_t i = 0; i < 400; ++i) {
    uint8_t s[2352] = {};
    const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    std::memcpy(s + 16, sub, 8);
    std::memset(s + 24, i & 0xFF, 2048);
    codec::EncodeMode2Form1(s, i);
    xa.append(reinterpret_cast<const char*>(s), 2352);
  }
  WriteFileBytes(dir + "/xa.bin", xa);
  WriteFileBytes(dir + "/disc.cue",
                 "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                 "FILE \"a.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                 "    INDEX 02 00:04:00\n    INDEX 03 00:05:10\n");
  auto r = Vdrive({"load", "F", dir + "/disc.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto drive = DriveSet::Open()->FindDrive("F");
  TrackInformation t1 = drive->GetTrackInformation(1), t2 = drive->GetTrackInformation(2);
  EXPECT_EQ(t1.mode, TrackMode::Mode2Form1);
  EXPECT_EQ(drive->Sessions()[0].discType, 0x20);
  std::vector<uint8_t> user(2048);
  drive->ReadSectors(77, 1, SectorFormat::XaForm1, user.data(), user.size());
  EXPECT_EQ(user, std::vector<uint8_t>(2048, 77));
  EXPECT_EQ(t2.start, 400 + 150);
  ASSERT_EQ(t2.indexes.size(), 3u);
  EXPECT_EQ(t2.indexes[1].lba, t2.start + 150);
  EXPECT_EQ(t2.indexes[2].lba, t2.start + 235);
  uint8_t sub[96], q[12];
  drive->ReadSubchannel(t2.start + 240, 1, sub, sizeof sub);
  codec::SplitRawSubchannel(sub, q, nullptr);
  EXPECT_EQ(q[2], 0x03);

  r = Vdrive({"export", "F", dir + "/x.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string cue = ReadFileBytes(dir + "/x.cue");
  EXPECT_TRUE(Contains(cue, "TRACK 01 MODE2/2352")) << cue;
  EXPECT_TRUE(Contains(cue, "INDEX 02 00:09:25")) << cue;   // (550 + 150) frames into the bin
  EXPECT_TRUE(Contains(cue, "INDEX 03 00:10:35")) << cue;
  r = RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", dir + "/x.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "XA")) << r.out;

  // The same track as MODE2/2336 (sectors without sync and header).
  std::string cut;
  for (size_t i = 0; i < xa.size(); i += 2352) cut += xa.substr(i + 16, 2336);
  WriteFileBytes(dir + "/xa2336.bin", cut);
  WriteFileBytes(dir + "/m2.cue", "FILE \"xa2336.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
  r = Vdrive({"load", "E", dir + "/m2.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto e = DriveSet::Open()->FindDrive("E");
  EXPECT_EQ(e->GetTrackInformation(1).mode, TrackMode::Mode2Form1);
  std::vector<uint8_t> rawBack(2352);
  e->ReadSectors(123, 1, SectorFormat::Mode2Raw, rawBack.data(), rawBack.size());
  EXPECT_EQ(0, std::memcmp(rawBack.data(), xa.data() + 123 * 2352, 2352));
}

TEST_F(VDriveImages, TwoSessionDiscExportsOneCuePerSession) {
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  auto set = DriveSet::Open();
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  test::WriteSession(*rec, {test::TrackSpec(SectorFormat::Mode1, 400)});
  test::WriteSession(*rec, {test::TrackSpec(SectorFormat::Audio, 400, 0, 0, {}, {}, 2),
                            test::TrackSpec(SectorFormat::Audio, 350, 0, 0, {}, {}, 3)});
  std::string dir = orv::test::MakeTempDir("ms");
  auto r = Vdrive({"export", "E", dir + "/ms.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, dir + "/ms.cue\n" + dir + "/ms-s2.cue\n");
  for (const char* name : {"/ms.cue", "/ms-s2.cue"}) {
    auto t = RunCommand({"env", "-C", dir, "cdrdao", "toc-info", std::string(name + 1)});
    EXPECT_EQ(t.exitCode, 0) << name << t.out << t.err;
  }
  r = RunCommand({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", dir + "/ms-s2.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasTrackLine(r.out, 2, 550, "audio")) << r.out;
  // Session 2's bin starts at its first track (disc track 2).
  std::string bin = ReadFileBytes(dir + "/ms-s2.bin");
  EXPECT_EQ(bin.size(), static_cast<size_t>(400 + 150 + 350) * 2352);
  EXPECT_EQ(bin.substr(0, 2352), std::string(reinterpret_cast<const char*>(test::Pattern(SectorFormat::Audio, 2, 0).data()), 2352));
  std::string s1 = ReadFileBytes(dir + "/ms.bin");
  EXPECT_EQ(s1.size(), static_cast<size_t>(400) * 2352);  // the run-out blocks before the lead-out are left out
}

TEST_F(VDriveImages, ToolCommandsAndErrors) {
  auto r = Vdrive({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "E: recorder")) << r.out;
  EXPECT_TRUE(Contains(r.out, "F: reader")) << r.out;
  EXPECT_EQ(Vdrive({"add", "G", "changer", "4"}).exitCode, 0);
  EXPECT_EQ(Vdrive({"insert", "G", "cd-rw", "2"}).exitCode, 0);
  EXPECT_EQ(Vdrive({"insert", "E", "dvd+r"}).exitCode, 0);
  EXPECT_EQ(Vdrive({"fault", "E", "read-error", "1234"}).exitCode, 0);
  r = Vdrive({"list"});
  EXPECT_TRUE(Contains(r.out, "G: changer (4 slots)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Slot 2: cd-rw")) << r.out;
  EXPECT_TRUE(Contains(r.out, "dvd+r, blank")) << r.out;
  EXPECT_TRUE(Contains(r.out, "fault read-error at 1234")) << r.out;
  auto e = DriveSet::Open()->FindDrive("E");
  ASSERT_EQ(e->Faults().size(), 1u);
  EXPECT_EQ(e->Faults()[0].kind, FaultKind::ReadError);
  EXPECT_EQ(Vdrive({"fault", "E", "clear"}).exitCode, 0);
  EXPECT_TRUE(e->Faults().empty());
  EXPECT_EQ(Vdrive({"eject", "E"}).exitCode, 0);
  EXPECT_FALSE(e->IsReady());

  struct Bad {
    std::vector<std::string> args;
    int code;
    const char* text;
  };
  const Bad bad[] = {
      {{"insert", "E", "floppy"}, 2, "unknown blank disc kind"},
      {{"load", "Q", "/nonexistent.cue"}, 1, "there is no drive Q"},
      {{"load", "E", "/nonexistent.cue"}, 1, "cannot open /nonexistent.cue"},
      {{"add", "E", "reader"}, 1, "exists already"},
      {{"fault", "E", "melted"}, 2, "unknown fault"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"export", "E", "/tmp/x.cue"}, 1, "medium not present"},
  };
  for (const auto& b : bad) {
    r = Vdrive(b.args);
    EXPECT_EQ(r.exitCode, b.code) << b.args[0];
    EXPECT_TRUE(Contains(r.err, b.text)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // A malformed cue sheet names its line.
  std::string dir = orv::test::MakeTempDir("bad");
  WriteFileBytes(dir + "/b.bin", std::string(2352 * 10, '\0'));
  WriteFileBytes(dir + "/b.cue", "FILE \"b.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:99:00\n");
  r = Vdrive({"load", "E", dir + "/b.cue"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "b.cue:3: bad time")) << r.err;
}

// Files a cue sheet names come from outside: a FIFO or device where a file is expected, or a
// file far larger than a CD, is refused at once with a message naming it; nothing is loaded.
TEST_F(VDriveImages, LoadRefusesWhatIsNotAFileOrTooLarge) {
  const std::string dir = orv::test::MakeTempDir("outside");
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.cue").c_str(), 0600), 0);
  // 8 TiB of holes: its sector count does not fit 32 bits.
  orv::test::MakeSparseFile(dir + "/huge.bin", std::int64_t{8} << 40);
  struct Case {
    const char* what;
    std::string cue;      // the cue text; empty: load the FIFO pipe.cue itself
    std::string message;  // part of the error
  };
  ASSERT_EQ(Vdrive({"insert", "E", "cd-r"}).exitCode, 0);
  const Case cases[] = {
      {"cue is a FIFO", "", dir + "/pipe.cue is not a regular file"},
      {"FILE is a FIFO", "FILE \"pipe\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
       dir + "/pipe is not a regular file"},
      {"WAVE FILE is a FIFO", "FILE \"pipe\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
       dir + "/pipe is not a regular file"},
      {"FILE is a device", "FILE \"/dev/zero\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
       "/dev/zero is not a regular file"},
      {"8 TiB bin", "FILE \"huge.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n",
       "track 1 in " + dir + "/huge.bin is longer than a CD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cue = dir + "/pipe.cue";
    if (!c.cue.empty()) {
      cue = dir + "/c.cue";
      WriteFileBytes(cue, c.cue);
    }
    auto r = Vdrive({"load", "E", cue});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(DriveSet::Open()->FindDrive("E")->GetDiscInformation().state == DiscState::Blank);
  }
}

// The name says the format: a CD goes out as a cue sheet, a DVD as a plain .iso image; a name
// of the other kind, or of neither, is refused and nothing is written under it.
TEST_F(VDriveImages, ExportFormatFollowsTheName) {
  const std::string dir = orv::test::MakeTempDir("exportname");
  WriteFileBytes(dir + "/a.bin", std::string(2352 * 300, '\x11'));
  WriteFileBytes(dir + "/a.cue", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
  ASSERT_EQ(Vdrive({"load", "F", dir + "/a.cue"}).exitCode, 0);
  ASSERT_EQ(Vdrive({"insert", "E", "dvd+r"}).exitCode, 0);
  struct Case {
    const char* letter;
    const char* name;
    int exitCode;
    const char* said;
  } cases[] = {
      {"F", "cd.iso", 1, "is a CD; it is exported as a cue sheet with its bin: name a .cue file"},
      {"E", "keep.cue", 1, "is a DVD; it is exported as a plain image: name an .iso file"},
      {"F", "keep.img", 2, "the name ends in .cue"},
      {"E", "blank.iso", 1, "the disc in E is blank: there is nothing to export"},
  };
  for (const Case& c : cases) {
    auto r = Vdrive({"export", c.letter, dir + "/" + c.name});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_TRUE(Contains(r.err, c.said)) << c.name << ": " << r.err;
    for (const char* suffix : {"", ".cue", ".bin"})
      EXPECT_NE(::access((dir + "/" + c.name + suffix).c_str(), F_OK), 0) << c.name << suffix;
  }
  EXPECT_EQ(Vdrive({"export", "F", dir + "/CD.CUE"}).exitCode, 0);
}

// An export keeps every file it would replace unless --force is given: a CD of two sessions with
// only its second session's bin in the way writes nothing at all, a DVD keeps its .iso, and
// --force replaces them.
TEST_F(VDriveImages, ExportKeepsExistingFilesUnlessForced) {
  auto set = DriveSet::Open();
  auto rec = set->FindDrive("E");
  rec->InsertBlank(MediumKind::CdR);
  test::WriteSession(*rec, {test::TrackSpec(SectorFormat::Mode1, 300)});
  test::WriteSession(*rec, {test::TrackSpec(SectorFormat::Mode1, 200)});
  const std::string dir = orv::test::MakeTempDir("keep");
  WriteFileBytes(dir + "/ms-s2.bin", "mine");
  auto r = Vdrive({"export", "E", dir + "/ms.cue"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, dir + "/ms-s2.bin exists and is kept; nothing was exported")) << r.err;
  EXPECT_EQ(ReadFileBytes(dir + "/ms-s2.bin"), "mine");
  for (const char* name : {"/ms.cue", "/ms.bin", "/ms-s2.cue"}) EXPECT_NE(::access((dir + name).c_str(), F_OK), 0) << name;
  r = Vdrive({"export", "E", dir + "/ms.cue", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir + "/ms-s2.bin").size(), 2352u * 200);

  rec->Eject();
  rec->RemoveMedium();
  rec->InsertBlank(MediumKind::DvdPlusR);
  test::WriteSession(*rec, {test::TrackSpec(SectorFormat::Mode1, 100)});
  WriteFileBytes(dir + "/dvd.iso", "mine");
  r = Vdrive({"export", "E", dir + "/dvd.iso"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "dvd.iso exists and is kept")) << r.err;
  EXPECT_EQ(ReadFileBytes(dir + "/dvd.iso"), "mine");
  r = Vdrive({"export", "E", dir + "/dvd.iso", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir + "/dvd.iso").size() % 2048, 0u);
  EXPECT_GE(ReadFileBytes(dir + "/dvd.iso").size(), 2048u * 100);
}

// The cue names its bin in double quotes and cannot escape one: such a name is refused, and no
// cue naming a bin that does not exist is left behind.
TEST_F(VDriveImages, ExportRefusesANameTheCueCannotHold) {
  const std::string dir = orv::test::MakeTempDir("quote");
  WriteFileBytes(dir + "/a.bin", std::string(2352 * 300, '\x11'));
  WriteFileBytes(dir + "/a.cue", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
  ASSERT_EQ(Vdrive({"load", "F", dir + "/a.cue"}).exitCode, 0);
  for (const std::string name : {"say \"hi\".cue", "two\nlines.cue"}) {
    auto r = Vdrive({"export", "F", dir + "/" + name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "cannot name a file with a double quote")) << r.err;
    std::string stem = name.substr(0, name.size() - 4);
    EXPECT_NE(::access((dir + "/" + name).c_str(), F_OK), 0);
    EXPECT_NE(::access((dir + "/" + stem + ".bin").c_str(), F_OK), 0);
  }
  // A name with a single quote is fine and its cue names the real bin, as cdrdao reads it.
  auto r = Vdrive({"export", "F", dir + "/it's.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(ReadFileBytes(dir + "/it's.cue"), "FILE \"it's.bin\" BINARY")) << ReadFileBytes(dir + "/it's.cue");
  ORV_REQUIRE_TOOL("cdrdao");
  r = RunCommand({"env", "-C", dir, "cdrdao", "toc-info", "it's.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A WAVE file of a cue sheet holds CD audio; an extensible format counts by its sub-format.
TEST_F(VDriveImages, LoadTakesOnlyCDAudioWaveFiles) {
  const std::string dir = orv::test::MakeTempDir("wavefmt");
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // 16-bit stereo at 44,100 Hz in the extensible form whose sub-format tag is `subTag`.
  auto extensible = [&](int subTag) {
    const std::string fmt = le(0xFFFE, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) + le(22, 2) +
                            le(16, 2) + le(3, 4) + le(subTag, 2) + std::string(14, '\x10');
    const std::string data(2352 * 10, '\x22');
    const std::string chunks = "fmt " + le(40, 4) + fmt + "data" + le(data.size(), 4) + data;
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
  };
  struct Case {
    const char* what;
    std::string wave;
    bool loads;
  };
  const Case cases[] = {
      // Refused cases first: the drive's blank medium takes one image.
      {"extensible float", extensible(3), false},
      {"extensible PCM", extensible(1), true},
  };
  ASSERT_EQ(Vdrive({"insert", "E", "cd-r"}).exitCode, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir + "/w.wav", c.wave);
    WriteFileBytes(dir + "/w.cue", "FILE \"w.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
    auto r = Vdrive({"load", "E", dir + "/w.cue"});
    EXPECT_EQ(r.exitCode, c.loads ? 0 : 1) << r.err;
    if (!c.loads) {
      EXPECT_TRUE(Contains(r.err, "WAVE files must hold 44.1 kHz 16-bit stereo PCM")) << r.err;
    }
  }
}
