// The image track finds what its image holds from the track's data start, by content, and keeps
// what it did not measure; DDP sets become projects of image tracks over files of their folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "TestHelpers.h"
#include "base/tools/DateTime.h"
#include "project/AudioTrack.h"
#include "project/DDPImport.h"
#include "project/ImageTrack.h"

using namespace testing_project;

namespace {

// An image of `sectors` sectors of `unit` bytes; with a volume descriptor at sector 16 (at
// `offset` within the sector) when `label` is set, raw sectors with sync and a header of
// `mode` when `sync` is set; `lead` bytes come before it.
std::string MakeImage(std::size_t sectors, std::size_t unit, const char* label, std::size_t offset, int syncMode,
                      std::size_t lead = 0) {
  // The lead keeps the 0x11 fill while the sectors are zeroed below. A check that started at byte
  // 0 instead of the data start would read this filler and find the descriptor 5000 bytes away
  // from where it looked.
  std::string b(lead + sectors * unit, '\x11');
  for (std::size_t s = 0; s < sectors; ++s) {
    char* at = b.data() + lead + s * unit;
    std::memset(at, 0, unit);
    // The zeroing above already supplies bytes 0 and 11 of the sync pattern, so only the ten 0xFF
    // bytes between them are set. The mode goes into byte 15, the last of the header; the address
    // in bytes 12 to 14 stays zero in every sector.
    if (syncMode) {
      std::memset(at + 1, 0xFF, 10);
      at[15] = static_cast<char>(syncMode);
    }
  }
  // A label needs an image of more than 16 sectors, since the descriptor is written there without
  // a bounds check. With 2352-byte Mode 1 sectors and offset 16 it starts at 16 * 2352 + 16 =
  // 37648.
  if (label) {
    char* pvd = b.data() + lead + 16 * unit + offset;
    // The literal is split because a hex escape takes every hex digit that follows: "\x01CD001" in
    // one piece would swallow the C, the D and the digits.
    std::memcpy(pvd, "\x01" "CD001" "\x01", 7);
    // The label field is 32 bytes padded with blanks, so a label may have at most 32 characters.
    // The tests expect the title back without the padding.
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, label, std::strlen(label));
    // Sixteen digits give year, month, day, hour, minute, second and hundredths: 2019-07-14
    // 12:30:45.00. The zone byte after them stays 0.
    std::memcpy(pvd + 813, "2019071412304500", 16);
  }
  return b;
}

// One case of the source check: what the track holds before SetSourceFile and what it must hold
// afterwards. A null title also means that no volume date is expected.
struct ImageRow {
  const char* name;
  std::string bytes;
  std::uint8_t storedMode;     // the sector mode before the check
  std::int64_t dataStart;
  std::uint8_t mode;           // after the check
  std::uint8_t kind;
  bool rawMode2;
  const char* title;           // nullptr: the file's name
};

// Each row writes an image, gives a fresh track a stored mode and a data start, then lets
// SetSourceFile inspect the file. Rows whose content settles the format must change the stored
// mode; the ambiguous or short ones must keep it.
TEST(ImageTrack, TheSourceCheckReadsTheContentFromTheDataStart) {
  const std::string dir = orv::test::MakeTempDir("image");
  // Size alone cannot settle every row. The audio row has 146 * 2352 = 343392 bytes, which is also
  // 147 * 2336, so the stored mode 17 has to win. The short row does hold a descriptor in its last
  // sector, yet its 17 * 2048 = 34816 bytes are too few for the check to look at it.
  const std::vector<ImageRow> rows = {
      {"ISO 9660 of 2048-byte sectors", MakeImage(40, 2048, "ISO LABEL", 0, 0), 17, 0, 0, 0, false, "ISO LABEL"},
      {"Mode 2 of 2336-byte sectors", MakeImage(40, 2336, "MODE2 LABEL", 8, 0), 0, 0, 13, 1, true, "MODE2 LABEL"},
      {"raw Mode 1 of 2352-byte sectors", MakeImage(40, 2352, "RAW ONE", 16, 1), 0, 0, 16, 0, false, "RAW ONE"},
      {"raw Mode 2 of 2352-byte sectors", MakeImage(40, 2352, nullptr, 0, 2), 0, 0, 21, 1, false, nullptr},
      {"2336-byte sectors without a volume", MakeImage(40, 2336, nullptr, 0, 0), 0, 0, 13, 1, true, nullptr},
      // 73 sectors of 2048 bytes fill 64 of 2336 bytes too: the stored mode stays.
      {"2048-byte sectors whose size 2336 divides", MakeImage(73, 2048, nullptr, 0, 0), 0, 0, 0, 0, false, nullptr},
      {"audio whose size 2336 divides", MakeImage(146, 2352, nullptr, 0, 0), 17, 0, 17, 2, false, nullptr},
      {"a short image is not inspected", MakeImage(17, 2048, "SHORT", 0, 0).substr(0, 34816), 4, 0, 4, 1, false,
       nullptr},
      {"ISO behind a lead the track skips", MakeImage(40, 2048, "AFTER LEAD", 0, 0, 5000), 17, 5000, 0, 0, false,
       "AFTER LEAD"},
  };
  TTreeVCD project(dir + "/p.vcd", true);
  for (const ImageRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row overwrites the same file, so the title taken from the file's name is "image" in
    // each row that finds no label.
    const std::string file = dir + "/image.bin";
    orv::test::WriteFileBytes(file, r.bytes);
    TTreeImageTrack t(&project, 2, true);
    // The stored mode and the data start have to be set before SetSourceFile, because that call
    // runs the check, which reads from the data start and falls back on the stored mode.
    t.SetSectorMode(r.storedMode);
    t.FDataStart = r.dataStart;
    t.SetSourceFile(file);
    EXPECT_EQ(int(t.FSectorMode), int(r.mode));
    EXPECT_EQ(int(t.FTrackKind), int(r.kind));
    EXPECT_EQ(t.FRawMode2, r.rawMode2);
    EXPECT_EQ(t.FTitle, r.title ? std::string(r.title) : std::string("image"));
    // The lead does not count as sectors: for the row with 5000 bytes before the volume, (86920 -
    // 5000) / 2048 = 40.
    EXPECT_EQ(t.FSectors, static_cast<std::int32_t>((r.bytes.size() - r.dataStart) / SectorModeBytes(r.mode)));
    if (r.title) {
      int y, mo, d, h, mi, s, ms;
      DecodeDateTime(t.FVolumeDate, y, mo, d, h, mi, s, ms);
      // The date is folded into one number, 2019 * 10000 + 7 * 100 + 14, so that a mismatch shows
      // the whole date. Seconds are decoded but not compared.
      EXPECT_EQ(y * 10000 + mo * 100 + d, 20190714);
      EXPECT_EQ(h * 100 + mi, 1230);
    } else {
      // -1 stands for "no volume date", as distinct from any date read from a descriptor.
      EXPECT_EQ(t.FVolumeDate, -1.0);
    }
  }
}

TEST(ImageTrack, TrackInformationRoundsUpAndCountsTheMargins) {
  const std::string dir = orv::test::MakeTempDir("image");
  // One byte more than ten sectors makes the rounding visible: rounding down would give 10 sectors
  // and lose that byte, rounding up gives 11.
  orv::test::WriteFileBytes(dir + "/i.bin", std::string(10 * 2048 + 1, '\0'));
  TTreeVCD project(dir + "/p.vcd", true);
  TTreeImageTrack t(&project, 1, true);
  t.SetSourceFile(dir + "/i.bin");
  t.FFrontMargin = 150;
  t.FRearMargin = 150;
  TTrackInfo info;
  t.GetTrackInfo(info);
  // Both margins are part of the reported length: 11 + 150 + 150 = 311 sectors.
  EXPECT_EQ(info.Sectors, 11u + 300u);
  EXPECT_EQ(info.TrackMode, 2);
  // Bit 2 of the control field marks a data track. The mask leaves the other control bits out of
  // the comparison.
  EXPECT_EQ(info.Control & 4, 4);
  // An MPEG stream: 2324-byte sectors of the file, 2336-byte Form 2 sectors for the engine.
  t.FFrontMargin = t.FRearMargin = 0;
  // The fields are assigned directly, with no new source check, so the same 20481 bytes must now
  // be counted in 2324-byte units: eight sectors hold 18592 bytes, too few, hence nine.
  t.FSectorMode = 9;
  t.FTrackKind = TTreeImageTrack::tkMpeg;
  t.GetTrackInfo(info);
  EXPECT_EQ(info.SectorMode, 13u);
  EXPECT_EQ(info.SectorSize, 2336);
  EXPECT_EQ(info.Sectors, static_cast<std::uint32_t>((10 * 2048 + 1 + 2323) / 2324));
  EXPECT_EQ(t.FImageType, 1);
}

// A DDP set in `dir`: the identification, a map of the packets and the stream files.
struct DDPPacket {
  // The type and the mode must be exactly 2 characters and the length exactly 8. WriteDDP replaces
  // fixed-width fields with the whole string, so any other width would shift every later field of
  // the record.
  const char* type;
  const char* length;
  const char* mode;
  char storage;
  int pre1, pre2, post;
  const char* name;
};

// Writes only the two control files, ddpid and ddpms. The stream files named by the packets are up
// to the caller, which lets a test leave one out or make it too small.
void WriteDDP(const std::string& dir, const char* title, const std::vector<DDPPacket>& packets) {
  std::string id(128, ' ');
  id.replace(0, 8, "DDP 2.00");
  id.replace(8, 13, "4006381333931");
  // As many blanks are replaced as the title has characters, so the record keeps its 128 bytes for
  // titles of up to 90 characters. A title of blanks leaves the field empty.
  id.replace(38, std::strlen(title), title);
  orv::test::WriteFileBytes(dir + "/ddpid", id);
  std::string map;
  for (const DDPPacket& p : packets) {
    std::string m(128, ' ');
    m.replace(0, 4, "VVVM");
    m.replace(4, 2, p.type);
    m.replace(14, 8, p.length);
    m.replace(38, 2, p.mode);
    m[40] = p.storage;
    // Three gaps of four digits and the terminating zero. A pre-gap of 150 alone gives
    // "015000000000"; a gap above 9999 would push the digits after it out of place.
    char gaps[13];
    std::snprintf(gaps, sizeof gaps, "%04d%04d%04d", p.pre1, p.pre2, p.post);
    m.replace(42, 12, gaps);
    m.replace(74, std::strlen(p.name), p.name);
    // The records follow each other without a separator, so a packet is found by its position
    // alone: the third one starts at byte 256.
    map += m;
  }
  orv::test::WriteFileBytes(dir + "/ddpms", map);
}

TEST(DDPImport, StreamsBecomeImageTracksOverFilesOfTheSet) {
  const std::string dir = orv::test::MakeTempDir("ddp");
  // The audio stream holds its own pre-gap: 450 sectors in the file, of which the first 150 are
  // gap and 300 are sound.
  orv::test::WriteFileBytes(dir + "/AUDIO.DAT", std::string((150 + 300) * 2352, '\x02'));
  orv::test::WriteFileBytes(dir + "/DATA.DAT", std::string(40 * 2048, '\x03'));
  WriteDDP(dir, "   ", {{"D0", "00000040", "10", '0', 0, 0, 0, "DATA.DAT"},
                        {"D0", "00000450", "DA", '0', 150, 0, 0, "AUDIO.DAT"},
                        {"S0", "00000000", "  ", ' ', 0, 0, 0, "PQ DESCR"}});
  auto project = orv::project::CreateFromDDP(dir + "/ddp.vcd", dir + "/ddpid");
  // The set's title consists of blanks, so the project gets the default title instead.
  EXPECT_EQ(project->FTitle, "DDP-Import");
  EXPECT_EQ(project->FUPC, "4006381333931");
  // Three packets give two tracks: the S0 packet describes the PQ data and does not become a
  // track.
  ASSERT_EQ(project->GetTrackCount(), 2u);
  auto* data = dynamic_cast<TTreeImageTrack*>(project->GetTrack(0));
  auto* audio = dynamic_cast<TTreeImageTrack*>(project->GetTrack(1));
  ASSERT_TRUE(data && audio);
  EXPECT_EQ(data->FFileName, dir + "/DATA.DAT");
  EXPECT_EQ(int(data->FSectorMode), 0);
  EXPECT_EQ(data->FDataLength, 40 * 2048);
  EXPECT_EQ(audio->FPregap, 150);
  EXPECT_EQ(audio->FPostgap, 0);
  // The pre-gap is skipped in the file rather than played as content: 150 * 2352 = 352800 bytes,
  // which leaves 300 * 2352 bytes for the track.
  EXPECT_EQ(audio->FDataStart, 352800);
  EXPECT_EQ(audio->FDataLength, 300 * 2352);
  EXPECT_EQ(int(audio->FSectorMode), 17);
  EXPECT_EQ(audio->GetTrackMode(), 1);
  EXPECT_EQ(audio->FSectors, 300);
  // The map names a descriptor that was never written to the folder. The reader answers with an
  // empty list and does not throw.
  EXPECT_TRUE(orv::project::ReadPQDescriptor(dir + "/ddpid").empty()) << "no descriptor file";
}

TEST(DDPImport, RefusesWhatDoesNotFit) {
  struct Row {
    const char* name;
    DDPPacket packet;
    const char* error;
  } rows[] = {
      {"a path as stream name", {"D0", "00000010", "10", '0', 0, 0, 0, "../x.dat"}, "no plain file name"},
      {"an absolute path", {"D0", "00000010", "10", '0', 0, 0, 0, "/etc/passwd"}, "no plain file name"},
      {"a length that is no number", {"D0", "0000x010", "10", '0', 0, 0, 0, "DATA.DAT"}, "not a valid integer"},
      {"a missing stream file", {"D0", "00000010", "10", '0', 0, 0, 0, "GONE.DAT"}, "GONE.DAT"},
      {"gaps longer than the stream", {"D0", "00000010", "DA", '0', 150, 0, 0, "DATA.DAT"}, "no data"},
  };
  // A new folder for each row keeps files of an earlier row from satisfying a later one. DATA.DAT
  // is there each time with 10 sectors, so every refusal comes from the packet itself; in the last
  // row a gap of 150 sectors exceeds the 10 of the stream.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = orv::test::MakeTempDir("ddp");
    orv::test::WriteFileBytes(dir + "/DATA.DAT", std::string(10 * 2048, '\0'));
    WriteDDP(dir, "Title", {r.packet});
    // Stays empty if the import does not throw, and the search for the expected text then fails,
    // so an import that wrongly succeeds is caught too.
    std::string error;
    try {
      orv::project::CreateFromDDP(dir + "/ddp.vcd", dir + "/ddpid");
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

TEST(DDPImport, ControlFilesThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  // A FIFO in place of a control file: opening it for reading would wait for a writer.
  const std::string dir = orv::test::MakeTempDir("ddp");
  orv::test::WriteFileBytes(dir + "/DATA.DAT", std::string(10 * 2048, '\0'));
  WriteDDP(dir, "T", {{"D0", "00000010", "10", '0', 0, 0, 0, "DATA.DAT"}});
  // Nobody ever opens the writing end, so a blocking open would hang the test here instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir + "/pqdescr").c_str(), 0600), 0);
  EXPECT_TRUE(orv::project::ReadPQDescriptor(dir + "/ddpid").empty());
  // The descriptor is read first, while ddpid is still a regular file. Then ddpid has to be
  // removed, since mkfifo fails on a path that exists.
  std::filesystem::remove(dir + "/ddpid");
  ASSERT_EQ(::mkfifo((dir + "/ddpid").c_str(), 0600), 0);
  std::string error;
  try {
    orv::project::CreateFromDDP(dir + "/ddp.vcd", dir + "/ddpid");
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("Cannot open file \"" + dir + "/ddpid\""), std::string::npos) << error;
}

TEST(DDPImport, PQDescriptorGivesTheFirstTracksIndexPoints) {
  const std::string dir = orv::test::MakeTempDir("ddp");
  orv::test::WriteFileBytes(dir + "/DATA.DAT", std::string(10 * 2048, '\0'));
  // The descriptor's name is stored with blanks around and inside it, yet the file on disk is
  // PQ_DESCR: outer blanks are dropped and the inner one becomes an underscore, as CleanDDPName
  // shows at the end.
  WriteDDP(dir, "T", {{"D0", "00000010", "10", '0', 0, 0, 0, "DATA.DAT"},
                      {"S0", "00000000", "  ", ' ', 0, 0, 0, " PQ DESCR "}});
  std::string pq;
  // Each record is 20 characters and 44 blanks, 64 in all. After "VVVS" come two digits each for
  // track and index, then the time: in the third record, track 01, index 02, one minute and ten
  // seconds.
  for (const char* r : {"VVVS0100000000000000", "VVVS0101000002000000", "VVVS0102000110000000", "VVVS0201000300000000",
                        "VVVS0202000400000000"})
    pq += std::string(r) + std::string(44, ' ');
  orv::test::WriteFileBytes(dir + "/PQ_DESCR", pq);
  const auto points = orv::project::ReadPQDescriptor(dir + "/ddpid");
  // Five records give three points, because the two of track 02 are left out.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].Kind, 2);
  // Addresses count from the end of the first two seconds: time 0 becomes -150 and 00:02:00
  // becomes 0.
  EXPECT_EQ(points[0].Address, -150);
  EXPECT_EQ(points[1].Kind, 4);
  EXPECT_EQ(points[1].Address, 0);
  EXPECT_EQ(points[2].Kind, 5);
  // One minute is 4500 sectors and ten seconds are 750; less the 150 of the first two seconds that
  // makes 5100.
  EXPECT_EQ(points[2].Address, 4500 + 10 * 75 - 150);
  EXPECT_EQ(orv::project::CleanDDPName("  Side A  "), "Side_A");
}

// Saves a project with a good wave file, swaps the source for junk, then loads and saves again. A
// source that cannot be read must not cost the user the track or its settings, such as the ISRC.
TEST(AudioTrack, UnreadableSourcesLeaveTheTrackUnavailableAndKeptOnSave) {
  const std::string dir = orv::test::MakeTempDir("audio");
  WriteWave(dir + "/a.wav", 20);
  orv::test::WriteFileBytes(dir + "/b.mp3", std::string(5000, 'x'));
  {
    TTreeVCD project(dir + "/p.vcd", true);
    project.MarkLoaded();
    auto a = std::make_unique<TTreeAudioTrack>(&project, 1, true);
    a->SetSourceFile(dir + "/a.wav");
    a->FISRC = "DE-K25-2001-00042";
    project.AddTrack(std::move(a));
    project.Save();
  }
  // The bytes are taken before the source changes and serve as the reference for the second save.
  const auto saved = ReadBytes(dir + "/p.vcd");
  // The source is replaced by a file that is no audio.
  std::filesystem::rename(dir + "/b.mp3", dir + "/a.wav");
  {
    Loaded l(dir + "/p.vcd");
    ASSERT_EQ(l.project->GetTrackCount(), 1u);
    // Loading must go through despite the bad source: the track stays in the list, is marked
    // unavailable and names the file in its error.
    EXPECT_TRUE(l.project->GetTrack(0)->FUnavailable);
    EXPECT_NE(l.project->GetTrack(0)->FLoadError.find(dir + "/a.wav"), std::string::npos)
        << l.project->GetTrack(0)->FLoadError;
    l.project->Save();
  }
  EXPECT_EQ(ReadBytes(dir + "/p.vcd"), saved) << "the track is written back as it was";
}

}  // namespace

namespace {

// Runs the real dwtool once per row and checks its exit code, its messages and whether a project
// file appeared; some rows also check the saved project through `dwtool dump`. The sources are
// made once and shared by the rows, so no row may change them.
TEST(DwtoolNew, AudioAndImageOptionsRefuseWhatTheyCannotUse) {
  const std::string dir = orv::test::MakeTempDir("dwnew");
  WriteWave(dir + "/a.wav", 300);
  WriteWave(dir + "/short.wav", 150);
  WriteWave(dir + "/empty.wav", 0);
  // Keeps the 44-byte header and 1000 bytes of sound. The header still announces all 300 * 2352 =
  // 705600 bytes, which is the mismatch the tool has to report.
  orv::test::WriteFileBytes(dir + "/cut.wav", orv::test::ReadFileBytes(dir + "/a.wav").substr(0, 44 + 1000));
  orv::test::WriteFileBytes(dir + "/i.iso", std::string(20 * 2048, '\0'));
  // An ISO 9660 volume, and an image of 2336-byte sectors and 100 bytes more.
  orv::test::WriteFileBytes(dir + "/vol.iso", MakeImage(40, 2048, "VOL", 0, 0));
  // 20 * 2336 + 100 = 46820 bytes. The last 100 bytes need a sector of their own, so 21 sectors
  // are expected, the last one filled up with 2236 zeros.
  orv::test::WriteFileBytes(dir + "/odd.img", std::string(20 * 2336 + 100, '\x22'));
  orv::test::WriteFileBytes(dir + "/noaudio.wav", "RIFF....WAVEjunk");
  orv::test::WriteFileBytes(dir + "/noaudio.mp3", std::string(3000, '\x55'));
  orv::test::WriteFileBytes(dir + "/disc.cue", "FILE \"i.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  // Sound files of kinds an audio track does not take, as their first bytes show them.
  const std::string junk(200, '\x5A');
  // The explicit length is needed because the literal holds zero bytes, at the first of which a
  // plain conversion to a string would stop.
  orv::test::WriteFileBytes(dir + "/a.flac", std::string("fLaC\0\0\0\x22", 8) + junk);
  // An Ogg page header has 27 bytes and one more for a single segment: 6 + 22 = 28, so the codec's
  // name begins where the first packet does. It is all that tells Vorbis from Opus here.
  orv::test::WriteFileBytes(dir + "/a.ogg", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "\x01vorbis" + junk);
  orv::test::WriteFileBytes(dir + "/a.opus", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead" + junk);
  // The literal is split before "ftyp" because f is a hex digit and would become part of the
  // escape.
  orv::test::WriteFileBytes(dir + "/a.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12) + junk);
  orv::test::WriteFileBytes(dir + "/a.aiff", std::string("FORM\0\0\x10\0AIFFCOMM", 16) + junk);
  orv::test::WriteFileBytes(dir + "/a.wma", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9" + junk);
  // FLAC content under an .mp3 name: the message must follow the first bytes, not the extension.
  orv::test::WriteFileBytes(dir + "/flac.mp3", std::string("fLaC\0\0\0\x22", 8) + junk);
  std::vector<std::string> hundred;
  // The same file a hundred times, one more than the 99 tracks a disc can hold.
  for (int i = 0; i < 100; ++i) hundred.insert(hundred.end(), {"--audio", dir + "/a.wav"});
  std::filesystem::create_directories(dir + "/tree");
  orv::test::WriteFileBytes(dir + "/tree/f.txt", "f\n");
  // Builds n characters, not n bytes: 70 characters take 35 + 2 * 35 = 105 bytes. A cut to 64
  // bytes would differ from the expected 64 characters, which take 96.
  auto umlauts = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i % 2 ? "\xC3\xA4" : "a";   // a, ä, a, ä ...
    return s;
  };
  // The two defaulted members may be left out of a row, but an empty `told` is itself a check: a
  // successful run must then print nothing to standard error.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string text;     // in standard error (or output when it succeeds)
    std::string told{};   // in standard error when it succeeds ("": nothing is said there)
    std::string dumped{}; // in what dwtool dump shows of the project
  } rows[] = {
      {"isrc before any track", {"--isrc", "DE-K25-2001-00042", "--audio", dir + "/a.wav"}, 1, "follows no --audio"},
      {"image type of an audio track", {"--audio", dir + "/a.wav", "--image-type", "iso"}, 1, "follows no --image"},
      {"unknown image type", {"--image", dir + "/i.iso", "--image-type", "dvd"}, 1, "unknown image type"},
      {"catalog of 12 digits", {"--audio", dir + "/a.wav", "--catalog", "400638133393"}, 1, "13 digits"},
      // The writing path would take any character for a 0.
      {"catalog with a letter", {"--audio", dir + "/a.wav", "--catalog", "123456789012A"}, 1,
       "the catalog number \"123456789012A\" is not 13 digits"},
      {"catalog of zeros", {"--audio", dir + "/a.wav", "--catalog", "0000000000000"}, 1, "thirteen zeros"},
      {"catalog with dashes", {"--audio", dir + "/a.wav", "--catalog", "4006381-333931"}, 0, "track 1 audio", "",
       "upc: \"4006381-333931\""},
      {"isrc too short", {"--audio", dir + "/a.wav", "--isrc", "XX"}, 1, "the ISRC \"XX\" is no code of the form"},
      {"isrc with a letter in its number", {"--audio", dir + "/a.wav", "--isrc", "US-ABC-26-0000A"}, 1,
       "is no code of the form"},
      {"isrc with a sign", {"--audio", dir + "/a.wav", "--isrc", "US-AB!-26-00001"}, 1, "is no code of the form"},
      {"isrc in lower case", {"--audio", dir + "/a.wav", "--isrc", "usabc2600001"}, 0, "track 1 audio",
       "the ISRC \"usabc2600001\" is taken in upper case: \"USABC2600001\"", "isrc \"USABC2600001\""},
      {"isrc as the property sheet writes it", {"--audio", dir + "/a.wav", "--isrc", "DE-K25-2001-00042"}, 0,
       "track 1 audio", "", "isrc \"DE-K25-2001-00042\""},
      {"isrc of a track without a code", {"--audio", dir + "/a.wav", "--isrc", "DE-ORV-2026-00000"}, 1,
       "it would never be written"},
      {"isrc of a data image", {"--image", dir + "/vol.iso", "--isrc", "DE-K25-2001-00042"}, 0, "track 1 image",
       "track 1: the ISRC \"DE-K25-2001-00042\" is not written: only audio tracks carry one"},
      {"missing audio file", {"--audio", dir + "/gone.wav"}, 1, "gone.wav\" was not found"},
      // A file that exists but is none to read to its end is not called missing.
      {"device as an image", {"--image", "/dev/zero"}, 1,
       "The image file \"/dev/zero\" is not a regular file: a device or pipe cannot be a track's source."},
      {"folder as an audio file", {"--audio", dir + "/tree"}, 1, "tree\" is not a regular file: it is a folder."},
      // A volume label holds 64 characters (UTF-8 takes two bytes for some of them): a longer one is
      // cut so, and the user told.
      {"label of 1,000 characters", {"--data", dir + "/tree", "--label", std::string(1000, 'L')}, 0, "",
       "dwtool new: the label is longer than the 64 characters a volume label holds: it is cut to \"" +
           std::string(64, 'L') + "\"",
       "volume-label: \"" + std::string(64, 'L') + "\"\n"},
      {"label of 70 characters beyond ASCII", {"--data", dir + "/tree", "--label", umlauts(70)}, 0, "",
       "it is cut to \"" + umlauts(64) + "\"", "volume-label: \"" + umlauts(64) + "\"\n"},
      {"wave without CD audio", {"--audio", dir + "/noaudio.wav"}, 1, "noaudio.wav\" is invalid"},
      {"MP3 the decoder cannot read", {"--audio", dir + "/noaudio.mp3"}, 1, "noaudio.mp3\" is invalid"},
      {"FLAC", {"--audio", dir + "/a.flac"}, 1, "It is a FLAC file; an audio track takes wave files and MP3 files only"},
      {"Ogg Vorbis", {"--audio", dir + "/a.ogg"}, 1, "It is an Ogg Vorbis file; an audio track takes wave files"},
      {"Ogg Opus", {"--audio", dir + "/a.opus"}, 1, "It is an Ogg Opus file; an audio track takes wave files"},
      {"M4A", {"--audio", dir + "/a.m4a"}, 1, "It is an MPEG-4 file (M4A, AAC or ALAC); an audio track takes"},
      {"AIFF", {"--audio", dir + "/a.aiff"}, 1, "It is an AIFF file; an audio track takes wave files"},
      {"WMA", {"--audio", dir + "/a.wma"}, 1, "It is a Windows Media file (WMA); an audio track takes wave files"},
      {"FLAC named .mp3", {"--audio", dir + "/flac.mp3"}, 1, "flac.mp3\" is invalid. It is a FLAC file"},
      {"conversion folder that is a file", {"--audio", dir + "/a.wav", "--convert-to", dir + "/a.wav"}, 1,
       "a.wav\" (--convert-to) is no folder"},
      {"cue sheet as an image", {"--image", dir + "/disc.cue"}, 1, "disc.cue\" is a cue sheet"},
      // A wave file's header would be written as sound.
      {"wave file as an audio image", {"--image", dir + "/a.wav", "--image-type", "audio"}, 1,
       "a.wav\" is a wave file: as an image its header would be written as part of the track; add it with --audio"},
      {"wave file as an image", {"--image", dir + "/a.wav"}, 1, "is a wave file"},
      // The image's content decides its type, also when the project is loaded again: the type
      // given is not used, and the user is told.
      {"ISO volume given as audio", {"--image", dir + "/vol.iso", "--image-type", "audio"}, 0, "track 1 image \"VOL\"",
       "track 1: --image-type audio is not used: \"" + dir + "/vol.iso\" holds an ISO 9660 volume of 2048-byte sectors",
       "sector-mode 0"},
      {"ISO volume given as Mode 2", {"--image", dir + "/vol.iso", "--image-type", "mode2"}, 0, "(40 sectors)",
       "it is written as Mode 1 ISO (MODE1/2048)", "sector-mode 0"},
      {"image ending inside a sector", {"--image", dir + "/odd.img", "--image-type", "mode2"}, 0, "(21 sectors)",
       "holds 46820 bytes, not a whole number of 2336-byte sectors: its last sector holds the last 100 bytes, filled "
       "up with 2236 zero bytes"},
      {"empty wave", {"--audio", dir + "/a.wav", "--audio", dir + "/empty.wav"}, 1,
       "track 2: \"" + dir + "/empty.wav\" holds no audio; a track of no sectors cannot be written, nothing was saved"},
      {"wave cut short", {"--audio", dir + "/cut.wav"}, 0, "(300 sectors)",
       "cut.wav\" is cut short: its header announces 705600 bytes of audio, it holds 1000; writing refuses it"},
      {"track of two seconds", {"--audio", dir + "/a.wav", "--audio", dir + "/short.wav"}, 0, "(150 sectors)",
       "track 2 is 0:02.00 long, shorter than the 4 seconds (300 sectors) the CD audio standard asks of a track"},
      {"100 tracks", hundred, 1, "the project would have 100 tracks, more than the 99 a disc holds; nothing was saved"},
      {"ddp with other tracks", {"--ddp", dir + "/ddpid", "--audio", dir + "/a.wav"}, 1, "--ddp makes the whole"},
      {"audio and image", {"--audio", dir + "/a.wav", "--image", dir + "/i.iso"}, 0,
       "track 1 audio \"a\" (300 sectors), track 2 image \"i\" (20 sectors)"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row gets its own project path; otherwise a project left by an earlier success would
    // make a refused row look as if it had saved one.
    const std::string out = dir + "/p" + std::to_string(n++) + ".vcd";
    std::vector<std::string> args = {DWTOOL_PATH, "new", out};
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto result = orv::test::RunCommand(args, 60);
    EXPECT_EQ(result.exitCode, r.exitCode) << result.out << result.err;
    // A refusal is explained on standard error, a success is reported on standard output. An empty
    // text matches any output.
    EXPECT_NE((r.exitCode ? result.err : result.out).find(r.text), std::string::npos) << result.out << result.err;
    EXPECT_EQ(std::filesystem::exists(out), r.exitCode == 0) << "a project only when it was made";
    if (r.exitCode == 0 && r.told.empty()) {
      EXPECT_EQ(result.err, "") << "nothing to tell";
    }
    if (!r.told.empty()) {
      EXPECT_NE(result.err.find(r.told), std::string::npos) << result.err;
    }
    if (!r.dumped.empty()) {
      // Reads the project back in a second process, so what is checked is what was saved, not what
      // `new` reported.
      auto dump = orv::test::RunCommand({DWTOOL_PATH, "dump", out}, 60);
      EXPECT_NE(dump.out.find(r.dumped), std::string::npos) << dump.out;
    }
  }
}

}  // namespace
