// The copy roads as a user takes them with `clcmd`, checked on what reaches the discs and files:
// the discs written by `dwtool write`, copied directly, through the hard disk and through images
// in every precision, compared sector for sector in the drives' exports, read by cd-info, bchunk,
// isoinfo and the kernel (under qemu, from LBA 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "copier/tests/CopierTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace writtendisc;
using namespace copiertest;

namespace {



void MakeWave(const std::string& file, const char* seconds, const char* sweep) {
  auto r = Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", seconds, "sine", sweep});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A Video CD 2.0 of two MPEG tracks by vcdimager (dir/vcd.cue, dir/vcd.bin), from ffmpeg's
// pal-vcd output of that many seconds (dir/v.mpg).
void MakeVcdimagerImage(const std::string& dir, const char* seconds) {
  auto r = Exec({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi",
                 "-i", "sine=f=440", "-t", seconds, "-threads", "1", "-target", "pal-vcd", "-y", dir + "/v.mpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Exec({"vcdimager", "-t", "vcd2", "-c", dir + "/vcd.cue", "-b", dir + "/vcd.bin", dir + "/v.mpg", dir + "/v.mpg"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

void Blank(const std::string& letter) {
  Vdrive({"eject", letter});
  auto r = Vdrive({"insert", letter, "cd-r"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

void AddRecorder(const std::string& letter) {
  auto r = Vdrive({"add", letter, "recorder"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The drive's disc exported: the bins of its sessions (index 0 the first), and the cue sheets.
struct Export {
  std::vector<std::string> bins;
  std::vector<std::string> cues;
};
Export ExportDisc(const std::string& letter, const std::string& base) {
  Export e;
  auto r = Vdrive({"export", letter, base + ".cue", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (int s = 1; s <= 3; ++s) {
    const std::string stem = s == 1 ? base : base + "-s" + std::to_string(s);
    if (!std::filesystem::exists(stem + ".bin")) break;
    e.bins.push_back(orv::test::ReadFileBytes(stem + ".bin"));
    e.cues.push_back(stem + ".cue");
  }
  return e;
}

std::string CdInfo(const std::string& cue) {
  auto r = Exec({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", cue});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The file names differ; everything the reader found on the disc must not.
  std::string out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (line.find("CD location") == std::string::npos) out += line + "\n";
  return out;
}

// bchunk's tracks of a cue sheet: name -> bytes.
std::map<std::string, std::string> Bchunk(const std::string& dir, const std::string& bin, const std::string& cue) {
  const std::string out = dir + "/bchunk-" + std::filesystem::path(cue).stem().string();
  std::filesystem::create_directories(out);
  // bchunk takes the "TRACK" of a "REM FIRST TRACK" line for a track: its copy goes without REM
  // lines.
  std::string text, line;
  std::istringstream in(orv::test::ReadFileBytes(cue));
  while (std::getline(in, line))
    if (line.rfind("REM", 0) != 0) text += line + "\n";
  orv::test::WriteFileBytes(out + "/plain.cue", text);
  auto r = Exec({"bchunk", bin, out + "/plain.cue", out + "/t"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, std::string> tracks;
  for (const auto& f : std::filesystem::directory_iterator(out))
    if (f.path().extension() != ".cue") tracks[f.path().filename().string()] = orv::test::ReadFileBytes(f.path().string());
  return tracks;
}


// The source: a mixed disc (ISO 9660 + Joliet data track, three audio tracks behind 2-second
// pre-gaps) closed as a session, and a second session with a data track that takes over the
// first one's files and adds its own. Drive E holds it; `files` gets every file of the disc as the
// second session's file system shows it.
struct Source {
  std::string dir;
  std::map<std::string, std::string> first, files;
};

void WriteSourceDisc(Source& s) {
  s.dir = orv::test::MakeTempDir("src");
  const auto first = MakeTree(s.dir + "/one", 1);
  const auto second = MakeTree(s.dir + "/two", 2);
  ASSERT_NO_FATAL_FAILURE(MakeWave(s.dir + "/a.wav", "3", "200-900"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(s.dir + "/b.wav", "2", "900-300"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(s.dir + "/c.wav", "2.5", "300-600"));
  auto r = Exec({Tool("dwtool"), "new", s.dir + "/one.vcd", "--data", s.dir + "/one", "--label", "SOURCE", "--fs",
                 "iso2,joliet", "--audio", s.dir + "/a.wav", "--audio", s.dir + "/b.wav", "--audio", s.dir + "/c.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(s.dir + "/one.vcd", {"--close", "session"}));
  r = Exec({Tool("dwtool"), "new", s.dir + "/two.vcd", "--data", s.dir + "/two", "--label", "SECOND", "--fs",
            "iso2,joliet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Exec({Tool("dwtool"), "import-session", s.dir + "/two.vcd", "--from", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_NO_FATAL_FAILURE(Write(s.dir + "/two.vcd", {}));
  s.first = first;
  s.files = first;
  s.files.insert(second.begin(), second.end());
}

void ExpectSameDisc(const Export& source, const Export& copy, const std::string& what) {
  ASSERT_EQ(copy.bins.size(), source.bins.size()) << what;
  for (std::size_t i = 0; i < source.bins.size(); ++i) {
    EXPECT_EQ(copy.bins[i].size(), source.bins[i].size()) << what << " session " << i + 1;
    EXPECT_TRUE(copy.bins[i] == source.bins[i]) << what << " session " << i + 1;
    EXPECT_EQ(CdInfo(copy.cues[i]), CdInfo(source.cues[i])) << what << " session " << i + 1;
  }
}

// The user data of the copy's two sessions from LBA 0, as the kernel reads the disc.
void ExpectKernelReadsBothSessions(const std::string& letter, const Export& copy, const Source& s,
                                   const std::string& dir) {
  const auto set = orv::vdrive::DriveSet::Open();
  const auto sessions = set->FindDrive(letter)->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  const std::string image =
      TwoSessionImage(UserData(copy.bins[0]), sessions[1].firstTrackStart,
                      copy.cues[1].substr(0, copy.cues[1].size() - 4) + ".bin");
  orv::test::WriteFileBytes(dir + "/" + letter + ".iso", image);
  // The first session's files as its own file system shows them, then every file through the
  // second session's.
  ExpectKernelReads("first session of the copy in " + letter, dir + "/" + letter + ".iso", "iso9660", "", s.first,
                    dir);
  ExpectKernelReads("second session of the copy in " + letter, dir + "/" + letter + ".iso", "iso9660",
                    "sbsector=" + std::to_string(sessions[1].firstTrackStart), s.files, dir);
}

}  // namespace

// A mixed two-session disc copied straight from drive to recorder and through the hard disk:
// both copies have the source's sectors in both sessions, bchunk's tracks and cd-info's track
// table are the source's, and the kernel reads every file of both sessions.
TEST(CopyRoads, TwoSessionMixedDiscCopiedDirectlyAndThroughTheDisk) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_TOOL("bchunk");
  Source s;
  ASSERT_NO_FATAL_FAILURE(WriteSourceDisc(s));
  const Export source = ExportDisc("E", s.dir + "/source");
  ASSERT_EQ(source.bins.size(), 2u);
  for (const char* letter : {"G", "H"}) {
    ASSERT_NO_FATAL_FAILURE(AddRecorder(letter));
    ASSERT_NO_FATAL_FAILURE(Blank(letter));
  }
  auto direct = Clcmd({"copy", "E", "--to", "G"});
  ASSERT_EQ(direct.exitCode, 0) << direct.out << direct.err;
  EXPECT_TRUE(Contains(direct.out, "written")) << direct.out;
  auto disk = Clcmd({"copy", "E", "--to", "H", "--via-disk"});
  ASSERT_EQ(disk.exitCode, 0) << disk.out << disk.err;
  const Export g = ExportDisc("G", s.dir + "/g"), h = ExportDisc("H", s.dir + "/h");
  ExpectSameDisc(source, g, "direct copy");
  ExpectSameDisc(source, h, "copy through the disk");
  const auto tracks = Bchunk(s.dir, s.dir + "/source.bin", source.cues[0]);
  EXPECT_EQ(tracks.size(), 4u);
  EXPECT_EQ(Bchunk(s.dir, s.dir + "/g.bin", g.cues[0]), tracks);
  EXPECT_EQ(Bchunk(s.dir, s.dir + "/h.bin", h.cues[0]), tracks);
  // The job's temporary files are gone.
  for (const auto& f : std::filesystem::recursive_directory_iterator(orv::test::CaseDir()))
    EXPECT_EQ(f.path().filename().string().rfind("DWR", 0), std::string::npos) << f.path();

  // Onto a DVD, from the disc and from its image, the copy is refused before anything is
  // written: the second session's file systems name the CD's sectors, which a DVD places
  // elsewhere.
  auto image = Clcmd({"image", "E", s.dir + "/two.cue"});
  ASSERT_EQ(image.exitCode, 0) << image.out << image.err;
  ASSERT_NO_FATAL_FAILURE(AddRecorder("J"));
  for (const std::string& from : {std::string("E"), s.dir + "/two.cue"}) {
    SCOPED_TRACE(from);
    Vdrive({"eject", "J"});
    ASSERT_EQ(Vdrive({"insert", "J", "dvd-r"}).exitCode, 0);
    const auto dvd = Clcmd({"copy", from, "--to", "J"});
    EXPECT_EQ(dvd.exitCode, 32) << dvd.out << dvd.err;
    EXPECT_TRUE(Contains(dvd.out, "(J:): failed: ") &&
                Contains(dvd.out, "the source has 2 sessions, whose file systems name the sectors of a CD; the disc "
                                  "in the recorder is a DVD"))
        << dvd.out;
    EXPECT_EQ(orv::vdrive::DriveSet::Open()->FindDrive("J")->Sessions().size(), 0u) << "nothing written";
  }

  if (!KernelCheck().empty() && !orv::test::FindTool("qemu-system-x86_64").empty()) {
    ExpectKernelReadsBothSessions("G", g, s, s.dir);
    ExpectKernelReadsBothSessions("H", h, s, s.dir);
  } else if (orv::test::UnderCI()) {
    FAIL() << "kernel-mount-check not found";
  }
}

// Images in every precision, in one data file, per track and compressed, written back: the
// discs equal the source; compressed files inflate to the plain per-track files.
TEST(CopyRoads, ImagesInEveryPrecisionWriteBackToTheSourcesDisc) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("python3");
  Source s;
  ASSERT_NO_FATAL_FAILURE(WriteSourceDisc(s));
  const Export source = ExportDisc("E", s.dir + "/source");
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  for (const char* precision : {"low", "standard", "high", "raw", "raw96", "rawsc"}) {
    for (const char* form : {"one", "single", "compressed"}) {
      const std::string what = std::string(precision) + "/" + form;
      const std::string dir = s.dir + "/" + precision + "-" + form;
      std::filesystem::create_directories(dir);
      std::vector<std::string> args = {"image", "E", dir + "/img.cue", "--precision", precision};
      if (std::string(form) == "single") args.push_back("--single-files");
      if (std::string(form) == "compressed") args.push_back("--compress");
      auto r = Clcmd(args);
      ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
      const std::string imageLog = r.out + r.err;
      ASSERT_NO_FATAL_FAILURE(Blank("G"));
      r = Clcmd({"copy", dir + "/img.cue", "--to", "G"});
      ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
      ExpectSameDisc(source, ExportDisc("G", dir + "/copy"), what);
      if (std::string(form) != "compressed") continue;
      // The mixed disc's audio tracks stay plain, and the log says so.
      EXPECT_TRUE(Contains(imageLog, "Audio tracks are stored uncompressed")) << what << imageLog;
      // The data tracks' files are zlib streams of the same bytes as the plain per-track files.
      const std::string plain = s.dir + "/" + precision + "-single";
      for (const char* n : {"01", "05"}) {
        const std::string z = dir + "/img" + n + ".bin";
        EXPECT_TRUE(Contains(orv::test::ReadFileBytes(dir + "/img.cue"), "img" + std::string(n) + ".bin\" COMPRESSED-DATA"));
        auto py = Exec({"python3", "-c",
                        "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read()))", z});
        ASSERT_EQ(py.exitCode, 0) << what << py.err;
        EXPECT_TRUE(py.out == orv::test::ReadFileBytes(plain + "/img" + n + ".bin")) << what << " track " << n;
      }
    }
  }
}

// Images of a data-only and of an audio-only disc at the low precision, read by outside readers.
TEST(CopyRoads, LowPrecisionImagesReadByCdInfoIsoinfoAndBchunk) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("bchunk");
  const std::string dir = orv::test::MakeTempDir("low");
  MakeTree(dir + "/tree", 5);
  auto r = Exec({Tool("dwtool"), "new", dir + "/data.vcd", "--data", dir + "/tree", "--label", "DATAONLY", "--fs",
                 "iso2,joliet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/data.vcd", {}));
  r = Clcmd({"image", "E", dir + "/data.cue", "--precision", "low"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Export data = ExportDisc("E", dir + "/data-source");
  const std::string info = CdInfo(dir + "/data.cue");
  EXPECT_TRUE(Contains(info, "  1: 00:02:00  000000 data")) << info;
  auto iso = Exec({"isoinfo", "-d", "-i", dir + "/data.bin"});
  EXPECT_TRUE(Contains(iso.out, "Volume id: DATAONLY")) << iso.out << iso.err;

  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/a.wav", "3", "200-900"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/b.wav", "2", "900-300"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/c.wav", "2.5", "300-600"));
  r = Exec({Tool("dwtool"), "new", dir + "/audio.vcd", "--audio", dir + "/a.wav", "--audio", dir + "/b.wav", "--audio",
            dir + "/c.wav", "--cdtext-title", "Album", "--cdtext-performer", "Artist"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/audio.vcd", {"--method", "dao"}));
  r = Clcmd({"image", "E", dir + "/audio.cue", "--precision", "low"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Export audio = ExportDisc("E", dir + "/audio-source");
  // The track table (numbers, kinds, start LSNs) as cd-info reads both.
  auto table = [](const std::string& text) {
    std::string t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      if (line.size() > 5 && line[3] == ':' && line.find("leadout") == std::string::npos) t += line + "\n";
    return t;
  };
  EXPECT_EQ(table(CdInfo(dir + "/audio.cue")), table(CdInfo(audio.cues[0])));
  EXPECT_EQ(Bchunk(dir, dir + "/audio.bin", dir + "/audio.cue"),
            Bchunk(dir, dir + "/audio-source.bin", audio.cues[0]));

  // CD-Text goes with a copy of the disc.
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  r = Clcmd({"copy", "E", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Disc contains CD Text.")) << r.out;
  const Export copy = ExportDisc("G", dir + "/audio-copy");
  const std::string copyInfo = CdInfo(copy.cues[0]);
  EXPECT_TRUE(Contains(copyInfo, "Album")) << copyInfo;
  EXPECT_EQ(copyInfo, CdInfo(audio.cues[0]));
}

namespace {

// The mixed disc of a user's first copy: a data track written track-at-once (its two run-out
// blocks lie between it and the first audio track's pre-gap) and two audio tracks, in E.
std::string WriteTrackAtOnceMixedDisc() {
  const std::string dir = orv::test::MakeTempDir("tao");
  MakeTree(dir + "/tree", 3);
  MakeWave(dir + "/a.wav", "3", "200-900");
  MakeWave(dir + "/b.wav", "2", "900-300");
  auto r = Exec({Tool("dwtool"), "new", dir + "/mixed.vcd", "--data", dir + "/tree", "--label", "MIXED", "--fs",
                 "iso2,joliet", "--audio", dir + "/a.wav", "--audio", dir + "/b.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  InsertBlank("cd-r");
  Write(dir + "/mixed.vcd", {"--method", "tao"});
  return dir;
}

// The lines of cd-info's track table (number, start, kind), the lead-out when asked.
std::string TrackTable(const std::string& cdInfo, bool leadOut = true) {
  std::string t, line;
  std::istringstream in(cdInfo);
  while (std::getline(in, line))
    if (line.size() > 5 && line[3] == ':' && (leadOut || line.find("leadout") == std::string::npos)) t += line + "\n";
  return t;
}

// `clcmd ARGS --ask` with someone answering its questions by `rules` (answer_questions.py).
orv::test::CommandResult ClcmdAnswered(const std::string& rules, std::vector<std::string> args) {
  args.insert(args.begin(), {"python3", std::string(ORV_SOURCE_DIR) + "/copier/tests/answer_questions.py", rules, Tool("clcmd")});
  args.push_back("--ask");
  return Exec(args, 600);
}

std::string JsonArgv(const std::vector<std::string>& argv) {
  std::string s = "[";
  for (const auto& a : argv) s += (s.size() > 1 ? ",\"" : "\"") + a + "\"";
  return s + "]";
}

// 1234567 as "1,234,567", the way clcmd writes numbers.
std::string Grouped(std::int64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// An audio CD's images of the precisions that are not raw, their data file cut short (a copy or a
// download that stopped): the image holds every track's length, so a cut anywhere is refused
// saying how much is missing, never copied short as a success. The same cue sheet without its
// lengths (as older builds wrote it) still loads as before, and a data file that ends inside a
// sector is told. Uncut, each image reads back as the source: written back by clcmd it gives the
// source's disc, and cd-info reads the low one's track table as the source's.
TEST(CopyRoads, ACutImageIsRefusedSayingHowMuchIsMissing) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("cut");
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/a1.wav", "2", "200-900"));
  ASSERT_NO_FATAL_FAILURE(MakeWave(dir + "/a2.wav", "3", "900-300"));
  auto r = Exec({Tool("dwtool"), "new", dir + "/audio.vcd", "--audio", dir + "/a1.wav", "--audio", dir + "/a2.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/audio.vcd", {}));
  const Export source = ExportDisc("E", dir + "/source");
  ASSERT_EQ(source.bins.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  // Track 1: 150 sectors; track 2: a 150-sector pre-gap (stored) and 225 sectors.
  struct Cut {
    const char* name;
    std::int64_t sectors, bytes;   // what is left of the data file
    bool withoutLengths;
    int status;
    int track;                     // the track named, or 0 where the copy is made
  };
  const Cut cuts[] = {
      {"inside the last track", 400, 1000, false, 16, 2},
      {"before the last track", 100, 0, false, 16, 1},
      {"inside the last track, without lengths", 400, 1000, true, 0, 0},
      {"in the last track's pre-gap, without lengths", 200, 0, true, 16, 2},
  };
  for (const char* precision : {"low", "standard", "high"}) {
    SCOPED_TRACE(precision);
    const std::string sub = dir + "/" + precision;
    std::filesystem::create_directories(sub);
    r = Clcmd({"image", "E", sub + "/img.cue", "--precision", precision});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string cue = orv::test::ReadFileBytes(sub + "/img.cue");
    const std::string bin = orv::test::ReadFileBytes(sub + "/img.bin");
    const std::int64_t sectorSize = std::string(precision) == "low" ? 2352 : 2448;
    ASSERT_EQ(static_cast<std::int64_t>(bin.size()), 525 * sectorSize);
    ASSERT_NO_FATAL_FAILURE(Blank("G"));
    r = Clcmd({"copy", sub + "/img.cue", "--to", "G"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectSameDisc(source, ExportDisc("G", sub + "/copy"), precision);
    if (std::string(precision) == "low") {
      EXPECT_EQ(TrackTable(CdInfo(sub + "/img.cue")), TrackTable(CdInfo(source.cues[0])));
    }
    std::string withoutLengths, line;
    std::istringstream in(cue);
    while (std::getline(in, line))
      if (line.find("LENGTH") == std::string::npos) withoutLengths += line + "\n";
    orv::test::WriteFileBytes(sub + "/old.cue", withoutLengths);
    for (const Cut& c : cuts) {
      SCOPED_TRACE(c.name);
      const std::int64_t left = c.sectors * sectorSize + c.bytes;
      orv::test::WriteFileBytes(sub + "/img.bin", bin.substr(0, static_cast<std::size_t>(left)));
      ASSERT_NO_FATAL_FAILURE(Blank("G"));
      r = Clcmd({"copy", sub + (c.withoutLengths ? "/old.cue" : "/img.cue"), "--to", "G"});
      EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
      const std::string file = "the data file \"" + sub + "/img.bin\"";
      if (c.status == 0) {
        EXPECT_TRUE(Contains(r.out, "The data file \"" + sub + "/img.bin\" ends inside a sector: its last " +
                                        std::to_string(c.bytes) + " bytes are left out"))
            << r.out;
        EXPECT_EQ(orv::vdrive::DriveSet::Open()->FindDrive("G")->Tracks().at(1).length, c.sectors - 300);
      } else if (!c.withoutLengths) {
        const std::int64_t missing = (c.track == 1 ? 150 : 525) * sectorSize - left;
        EXPECT_TRUE(Contains(r.err, file + " is shorter than track " + std::to_string(c.track) + " needs: it holds " +
                                        Grouped(left) + " bytes, and the " + Grouped(missing) + " bytes (" +
                                        Grouped((missing + sectorSize - 1) / sectorSize) + " sectors of " +
                                        Grouped(sectorSize) + " bytes) up to the end of track " +
                                        std::to_string(c.track) + " are missing"))
            << r.err;
      } else {
        EXPECT_TRUE(Contains(r.err, file + " (" + Grouped(left) + " bytes) holds no whole sector of track " +
                                        std::to_string(c.track)))
            << r.err;
      }
      if (c.status != 0) {
        EXPECT_EQ(orv::vdrive::DriveSet::Open()->FindDrive("G")->Sessions().size(), 0u) << "nothing written";
      }
    }
  }
}


// The track-at-once mixed disc through an image of every precision and form: the image's cue
// sheet shows cd-info the source's track table (the run-out blocks are part of the layout), and
// the disc written back has the source's sectors and track table. The low precision reads the
// data track's run-out as what it is.
TEST(CopyRoads, TrackAtOnceMixedDiscThroughImagesKeepsTrackPositions) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export source = ExportDisc("E", dir + "/source");
  ASSERT_EQ(source.bins.size(), 1u);
  const std::string table = TrackTable(CdInfo(source.cues[0]));
  ASSERT_NE(table.find(" 3: "), std::string::npos) << table;
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  for (const char* precision : {"low", "standard", "high", "raw", "raw96", "rawsc"}) {
    for (const char* form : {"one", "single", "compressed"}) {
      const std::string what = std::string(precision) + "/" + form;
      const std::string sub = dir + "/" + precision + "-" + form;
      std::filesystem::create_directories(sub);
      std::vector<std::string> args = {"image", "E", sub + "/img.cue", "--precision", precision};
      if (std::string(form) == "single") args.push_back("--single-files");
      if (std::string(form) == "compressed") args.push_back("--compress");
      auto r = Clcmd(args);
      ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
      // The low precision's sector modes are those of every cue reader (cd-info reads one data
      // file; its lead-out there counts every sector as 2,352 bytes).
      if (what == "low/one") {
        EXPECT_EQ(TrackTable(CdInfo(sub + "/img.cue"), false), TrackTable(table, false))
            << what << "\n" << orv::test::ReadFileBytes(sub + "/img.cue");
      }
      ASSERT_NO_FATAL_FAILURE(Blank("G"));
      r = Clcmd({"copy", sub + "/img.cue", "--to", "G"});
      ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
      const Export copy = ExportDisc("G", sub + "/copy");
      ExpectSameDisc(source, copy, what);
      EXPECT_EQ(TrackTable(CdInfo(copy.cues[0])), table) << what;
    }
  }
}

// The track-at-once mixed disc copied straight to the recorder and through the hard disk, written
// at once (disc-at-once, session-at-once, raw): the data track's run-out blocks stay part of the
// layout, so the copy has the source's track table and sectors.
TEST(CopyRoads, TrackAtOnceMixedDiscWrittenAtOnceKeepsTrackPositions) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export source = ExportDisc("E", dir + "/source");
  ASSERT_EQ(source.bins.size(), 1u);
  const std::string table = TrackTable(CdInfo(source.cues[0]));
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  struct Case {
    const char* method;
    const char* precision;
    bool viaDisk;
  };
  const Case cases[] = {{"dao", "standard", false}, {"dao", "raw", true},   {"sao", "standard", true},
                        {"raw", "raw96", false},    {"raw", "low", true}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.method) + "/" + c.precision + (c.viaDisk ? "/via-disk" : "/direct");
    const std::string profile = std::string("at-once-") + c.method + "-" + c.precision;
    ASSERT_EQ(Clcmd({"profile", "save", profile, "--method", c.method, "--precision", c.precision}).exitCode, 0) << what;
    ASSERT_NO_FATAL_FAILURE(Blank("G"));
    std::vector<std::string> args = {"copy", "E", "--to", "G", "--profile", profile};
    if (c.viaDisk) args.push_back("--via-disk");
    auto r = Clcmd(args);
    ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
    const std::string base = dir + "/" + c.method + "-" + c.precision + (c.viaDisk ? "-disk" : "-direct");
    const Export copy = ExportDisc("G", base);
    ExpectSameDisc(source, copy, what);
    EXPECT_EQ(TrackTable(CdInfo(copy.cues[0])), table) << what;
  }
}

// A pressed mixed-mode CD-ROM (loaded from the cue sheet of the track-at-once mixed disc): its
// data track ends with two empty sectors (all zeros, no sync or header), which a drive will not
// give as "Mode 1 ISO". Every precision reads them as they stand, into an image or straight onto
// the recorder: the low one says so and writes their user data (zeros) as Mode 1 sectors, the
// others copy them raw, so the copy is the source sector for sector.
TEST(CopyRoads, APressedDiscsEmptyRunOutIsReadInEveryPrecision) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export written = ExportDisc("E", dir + "/written");
  ASSERT_EQ(written.bins.size(), 1u);
  ASSERT_EQ(Vdrive({"load", "F", written.cues[0]}).exitCode, 0);
  const Export source = ExportDisc("F", dir + "/source");
  ASSERT_EQ(source.bins.size(), 1u);
  const auto tracks = orv::vdrive::DriveSet::Open()->FindDrive("F")->Tracks();
  ASSERT_EQ(tracks.size(), 3u);
  const std::size_t dataEnd = static_cast<std::size_t>(tracks[0].length) * 2352;
  ASSERT_EQ(source.bins[0].substr(dataEnd - 2 * 2352, 2 * 2352), std::string(2 * 2352, '\0'))
      << "the data track ends with two empty sectors";
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  ASSERT_EQ(Clcmd({"profile", "save", "low", "--precision", "low"}).exitCode, 0);
  const std::string told = "Track 1: empty sectors (all zeros, as the run-out of a pressed disc) from position " +
                           std::to_string(tracks[0].length - 2) + " on are copied as sectors of zeros.";
  const struct {
    const char* precision;
    bool viaImage;
  } roads[] = {{"low", true}, {"low", false}, {"standard", true}, {"high", true}, {"raw", true}};
  for (const auto& road : roads) {
    const std::string what = std::string(road.precision) + (road.viaImage ? " image" : " directly");
    SCOPED_TRACE(what);
    const std::string sub = dir + "/pressed-" + road.precision + (road.viaImage ? "-image" : "-direct");
    std::filesystem::create_directories(sub);
    std::string log;
    ASSERT_NO_FATAL_FAILURE(Blank("G"));
    if (road.viaImage) {
      auto r = Clcmd({"image", "F", sub + "/img.cue", "--precision", road.precision});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      log = r.out + r.err;
      r = Clcmd({"copy", sub + "/img.cue", "--to", "G"});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      auto r = Clcmd({"copy", "F", "--to", "G", "--profile", road.precision});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      log = r.out + r.err;
    }
    const bool low = std::string(road.precision) == "low";
    EXPECT_EQ(Contains(log, told), low) << log;
    const Export copy = ExportDisc("G", sub + "/copy");
    if (!low) {
      ExpectSameDisc(source, copy, what);
      continue;
    }
    ASSERT_EQ(copy.bins.size(), 1u);
    ASSERT_EQ(copy.bins[0].size(), source.bins[0].size());
    EXPECT_TRUE(UserData(copy.bins[0].substr(0, dataEnd)) == UserData(source.bins[0].substr(0, dataEnd)));
    EXPECT_TRUE(copy.bins[0].substr(dataEnd) == source.bins[0].substr(dataEnd)) << "the audio tracks";
    EXPECT_EQ(TrackTable(CdInfo(copy.cues[0])), TrackTable(CdInfo(source.cues[0])));
  }
}

// An image written twice to two recorders with someone at the terminal: between the copies the
// question asks for new discs, the answerer takes the written ones out and puts blank ones in,
// and all four discs equal the source.
TEST(CopyRoads, ImageWrittenTwiceToTwoRecordersWithSomeoneAnswering) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("python3");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export source = ExportDisc("E", dir + "/source");
  auto r = Clcmd({"image", "E", dir + "/img.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* letter : {"G", "H"}) {
    ASSERT_NO_FATAL_FAILURE(AddRecorder(letter));
    ASSERT_NO_FATAL_FAILURE(Blank(letter));
  }
  const std::string vd = Tool("vdrive");
  std::string run;
  for (const char* letter : {"G", "H"})
    run += (run.empty() ? "" : ",") + JsonArgv({vd, "export", letter, dir + "/first-" + letter + ".cue", "--force"}) + "," +
           JsonArgv({vd, "eject", letter}) + "," + JsonArgv({vd, "insert", letter, "cd-r"});
  orv::test::WriteFileBytes(dir + "/rules.json",
                            "[{\"when\": \"Insert a new disc\", \"run\": [" + run + "], \"answer\": \"OK\"}]");
  r = ClcmdAnswered(dir + "/rules.json", {"copy", dir + "/img.cue", "--to", "G,H", "--copies", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Copy number 1 of 2 copies completed sucessfully")) << r.err;
  EXPECT_TRUE(Contains(r.err, "[answered OK]")) << r.err;
  for (const char* letter : {"G", "H"}) {
    Export first;
    first.bins.push_back(orv::test::ReadFileBytes(dir + "/first-" + letter + ".bin"));
    first.cues.push_back(dir + "/first-" + letter + ".cue");
    ExpectSameDisc(source, first, std::string("first copy in ") + letter);
    ExpectSameDisc(source, ExportDisc(letter, dir + "/second-" + letter), std::string("second copy in ") + letter);
  }
}

// One drive for source and copy: the source is read, leaves the drive, the destination disc is
// asked for and the copy equals the source. A written CD-RW as destination: the overwrite
// question, answered No by nobody at the terminal, ends the job and leaves the disc; answered Yes
// it is erased and the copy equals the source.
TEST(CopyRoads, OneDriveCopyAndAWrittenRewritableDestination) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("python3");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export source = ExportDisc("E", dir + "/source");
  const std::string vd = Tool("vdrive");
  orv::test::WriteFileBytes(dir + "/one-drive.json",
                            "[{\"when\": \"Please insert the destination Disc\", \"run\": [" +
                                JsonArgv({vd, "eject", "E"}) + "," + JsonArgv({vd, "insert", "E", "cd-r"}) +
                                "], \"answer\": \"Retry\"}]");
  auto r = ClcmdAnswered(dir + "/one-drive.json", {"copy", "E", "--to", "E"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Please insert the destination Disc")) << r.err;
  ExpectSameDisc(source, ExportDisc("E", dir + "/one-drive"), "one-drive copy");

  // The source written again in E, a written CD-RW in G.
  InsertBlank("cd-r");
  Write(dir + "/mixed.vcd", {"--method", "tao"});
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  Vdrive({"eject", "G"});
  ASSERT_EQ(Vdrive({"insert", "G", "cd-rw"}).exitCode, 0);
  r = Clcmd({"copy", "E", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string written = orv::test::ReadFileBytes(ExportDisc("G", dir + "/rw-written").cues[0]);
  r = Clcmd({"copy", "E", "--to", "G"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "All data on the disc inserted in device")) << r.err;
  EXPECT_TRUE(Contains(r.err, "[answered No]")) << r.err;
  orv::test::WriteFileBytes(dir + "/overwrite.json", "[{\"when\": \"All data on the disc\", \"answer\": \"Yes\"}]");
  r = ClcmdAnswered(dir + "/overwrite.json", {"copy", "E", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "was erased")) << r.out;
  ExpectSameDisc(source, ExportDisc("G", dir + "/rw-copy"), "copy onto the erased CD-RW");
}

// An image refused for want of space leaves no file behind; a cue sheet's relative data file
// names lie beside it, wherever clcmd was started.
TEST(CopyRoads, RefusedImageLeavesNothingAndRelativeNamesLieBesideTheCueSheet) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = WriteTrackAtOnceMixedDisc();
  const Export source = ExportDisc("E", dir + "/source");
  // The image's data file in a sub-folder, named relatively in the cue sheet.
  std::filesystem::create_directories(dir + "/img/data");
  auto r = Clcmd({"image", "E", dir + "/img/x.cue", "--precision", "raw"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::filesystem::rename(dir + "/img/x.bin", dir + "/img/data/x.bin");
  std::string cue = orv::test::ReadFileBytes(dir + "/img/x.cue");
  const auto at = cue.find("\"x.bin\"");
  ASSERT_NE(at, std::string::npos) << cue;
  cue.replace(at, 7, "\"data/x.bin\"");
  orv::test::WriteFileBytes(dir + "/img/x.cue", cue);
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  r = orv::test::RunCommand({"/bin/sh", "-c", "cd / && exec \"$0\" copy \"$1\" --to G", Tool("clcmd"), dir + "/img/x.cue"}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectSameDisc(source, ExportDisc("G", dir + "/relative"), "copy of the image named relatively");

  // A folder of 1 MB cannot take the image: refused, and nothing is left.
  const std::string small = dir + "/small";
  std::filesystem::create_directories(small);
  if (Exec({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small}).exitCode != 0) GTEST_SKIP() << "no tmpfs mount";
  r = Clcmd({"image", "E", small + "/full.cue"});
  std::vector<std::string> left;
  for (const auto& f : std::filesystem::directory_iterator(small)) left.push_back(f.path().filename().string());
  Exec({"umount", small});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "free disk space") || Contains(r.out, "free disk space")) << r.out << r.err;
  EXPECT_TRUE(left.empty()) << left.front();
}

namespace {

// An audio disc with a catalog number, ISRC codes and CD-Text in E (loaded from a cue sheet), and
// the destination recorder G set to write all three (as `dwtool write` keeps them in the
// recorder's settings).
std::string LoadAudioDiscWithMetadata() {
  const std::string dir = orv::test::MakeTempDir("meta");
  MakeWave(dir + "/a.wav", "3", "200-900");
  MakeWave(dir + "/b.wav", "2", "900-300");
  std::string bin;
  std::int32_t first = 0;
  for (const char* w : {"a", "b"}) {
    auto r = Exec({"sox", dir + "/" + w + ".wav", "-t", "raw", "-e", "signed", "-b", "16", "-L", dir + "/" + w + ".raw"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string samples = orv::test::ReadFileBytes(dir + "/" + w + ".raw");
    samples.resize((samples.size() + 2351) / 2352 * 2352, '\0');
    if (std::string(w) == "a") first = static_cast<std::int32_t>(samples.size() / 2352);
    else bin += std::string(150 * 2352, '\0');
    bin += samples;
  }
  orv::test::WriteFileBytes(dir + "/src.bin", bin);
  auto msf = [](std::int32_t s) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", s / 4500, s % 4500 / 75, s % 75);
    return std::string(b);
  };
  orv::test::WriteFileBytes(dir + "/src.cue", "CATALOG 1234567890123\nTITLE \"Album\"\nPERFORMER \"Artist\"\n"
                                              "FILE \"src.bin\" BINARY\n"
                                              "  TRACK 01 AUDIO\n    TITLE \"First\"\n    ISRC USABC1234567\n"
                                              "    INDEX 01 00:00:00\n"
                                              "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    ISRC USABC7654321\n"
                                              "    INDEX 00 " + msf(first) + "\n    INDEX 01 " + msf(first + 150) + "\n");
  auto r = Vdrive({"load", "E", dir + "/src.cue"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  AddRecorder("G");
  Blank("G");
  r = Exec({Tool("dwtool"), "new", dir + "/one.vcd", "--audio", dir + "/b.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Exec({Tool("dwtool"), "write", dir + "/one.vcd", "--to", "G", "--write-isrc", "yes", "--write-catalog", "yes",
            "--write-cd-text", "yes"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return dir;
}

// A cue sheet's lines without its FILE line (the names differ).
std::string CueWithoutFile(const std::string& cue) {
  std::string t, line;
  std::istringstream in(orv::test::ReadFileBytes(cue));
  while (std::getline(in, line))
    if (line.rfind("FILE ", 0) != 0) t += line + "\n";
  return t;
}

}  // namespace

// An audio disc with a catalog number, ISRC codes and CD-Text copied through an image, at every
// precision and with the raw write method: the image carries all three (CATALOG, ISRC and a
// CD-Text file), and the disc written from it has them where the source has them (cd-info reads
// the catalog number and the CD-Text, the drive's cue sheet the ISRC codes).
TEST(CopyRoads, AudioDiscMetadataGoesThroughImages) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = LoadAudioDiscWithMetadata();
  if (HasFatalFailure() || HasFailure()) return;
  const Export source = ExportDisc("E", dir + "/source");
  const std::string sourceInfo = CdInfo(source.cues[0]);
  ASSERT_TRUE(Contains(sourceInfo, "1234567890123") && Contains(sourceInfo, "TITLE: Second")) << sourceInfo;
  ASSERT_TRUE(Contains(CueWithoutFile(source.cues[0]), "ISRC USABC7654321"));
  ASSERT_EQ(Clcmd({"profile", "save", "raw-method", "--method", "raw"}).exitCode, 0);
  struct Case {
    const char* precision;
    const char* profile;
  };
  for (const Case& c : {Case{"low", ""}, Case{"high", ""}, Case{"raw96", ""}, Case{"raw96", "raw-method"}}) {
    const std::string what = std::string(c.precision) + (*c.profile ? " written raw" : "");
    const std::string sub = dir + "/" + c.precision + (*c.profile ? "-raw" : "");
    std::filesystem::create_directories(sub);
    auto r = Clcmd({"image", "E", sub + "/img.cue", "--precision", c.precision});
    ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
    const std::string cue = orv::test::ReadFileBytes(sub + "/img.cue");
    EXPECT_TRUE(Contains(cue, "CATALOG 1234567890123\r\n") && Contains(cue, "CDTEXTFILE \"img.cdt\"\r\n") &&
                Contains(cue, "    ISRC USABC1234567\r\n") && Contains(cue, "    ISRC USABC7654321\r\n"))
        << what << "\n" << cue;
    // cd-info reads the low precision's sector modes only; it finds the CD-Text file's packs as
    // it finds the source's.
    if (std::string(c.precision) == "low") {
      const std::string info = CdInfo(sub + "/img.cue");
      EXPECT_TRUE(Contains(info, "Media Catalog Number (MCN): 1234567890123")) << what;
      EXPECT_TRUE(Contains(info, "TITLE: Second")) << what << "\n" << info;
    }
    ASSERT_NO_FATAL_FAILURE(Blank("G"));
    std::vector<std::string> args = {"copy", sub + "/img.cue", "--to", "G"};
    if (*c.profile) args.insert(args.end(), {"--profile", c.profile});
    r = Clcmd(args);
    ASSERT_EQ(r.exitCode, 0) << what << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "not written")) << what << r.out;
    const Export copy = ExportDisc("G", sub + "/copy");
    ExpectSameDisc(source, copy, what);
    EXPECT_EQ(CueWithoutFile(copy.cues[0]), CueWithoutFile(source.cues[0])) << what;
  }
}

// A Video CD image made by an outside authoring tool (vcdimager: Mode 2 tracks behind 150-sector
// pre-gaps, no run-out blocks) copied with the default profile: written track at once its tracks
// would move while their sectors keep their header addresses, so the copy is written disc at
// once, said, and its disc is the image's sector for sector (vcd-info reads the same disc). A
// destination drive without a disc is said to hold none; a cue sheet cut inside its last line is
// refused naming that line.
TEST(CopyRoads, VideoCdImageOfAnAuthoringToolIsCopiedWhole) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("vcdimager");
  ORV_REQUIRE_TOOL("vcd-info");
  const std::string dir = orv::test::MakeTempDir("vcd");
  ASSERT_NO_FATAL_FAILURE(MakeVcdimagerImage(dir, "2"));
  orv::test::CommandResult r;
  // vcdimager names the data file as it was given: the cue sheet names it beside itself.
  std::string cue = orv::test::ReadFileBytes(dir + "/vcd.cue");
  const auto at = cue.find(dir + "/");
  if (at != std::string::npos) cue.erase(at, dir.size() + 1);
  orv::test::WriteFileBytes(dir + "/vcd.cue", cue);
  ASSERT_NE(cue.find("MODE2/2352"), std::string::npos) << cue;
  auto vcdInfo = [](const std::string& cueFile) {
    auto v = Exec({"vcd-info", "--no-header", "--cue-file", cueFile});
    EXPECT_EQ(v.exitCode, 0) << v.err;
    std::string out, line;
    std::istringstream in(v.out);
    while (std::getline(in, line))
      if (line.find("Source:") == std::string::npos) out += line + "\n";
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  Vdrive({"eject", "G"});
  r = Clcmd({"copy", dir + "/vcd.cue", "--to", "G"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, "There is no disc in ")) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "too small")) << r.out << r.err;

  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  r = Clcmd({"copy", dir + "/vcd.cue", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Track 2 lies closer to the track before it") &&
              Contains(r.out, "written with \"Disc at Once\"")) << r.out;
  const Export copy = ExportDisc("G", dir + "/copy");
  ASSERT_EQ(copy.bins.size(), 1u);
  EXPECT_TRUE(copy.bins[0] == orv::test::ReadFileBytes(dir + "/vcd.bin")) << "the copy is the image, sector for sector";
  EXPECT_EQ(vcdInfo(copy.cues[0]), vcdInfo(dir + "/vcd.cue"));

  // The cue sheet cut inside its last line.
  orv::test::WriteFileBytes(dir + "/cut.cue", cue.substr(0, cue.size() - 4));
  const int lines = static_cast<int>(std::count(cue.begin(), cue.end(), '\n'));
  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  r = Clcmd({"copy", dir + "/cut.cue", "--to", "G"});
  EXPECT_EQ(r.exitCode, 16);
  EXPECT_TRUE(Contains(r.err, "cut.cue:" + std::to_string(lines) + ": the cue sheet ends inside this line")) << r.err;
}

// A Video CD's MPEG tracks begin with pre-gaps of Form 2 sectors. Two discs: vcdimager's (from
// ffmpeg's pal-vcd output) and rmcmd's own (created over the session bus, written by dwtool), each
// copied disc to disc directly and through the hard disk in every precision: every copy is its
// source sector for sector from LBA 0, each sector in its form.
TEST(CopyRoads, VideoCdsKeepEverySectorsFormByEveryRoad) {
  ORV_REQUIRE_TOOL("ffmpeg");
  ORV_REQUIRE_TOOL("vcdimager");
  ORV_REQUIRE_TOOL("dbus-run-session");
  const std::string dir = orv::test::MakeTempDir("vcdforms");
  ASSERT_NO_FATAL_FAILURE(MakeVcdimagerImage(dir, "1"));
  orv::test::CommandResult r;
  // rmcmd's own disc: the project it creates through discwright, activated on a bus of its own.
  std::filesystem::create_directories(dir + "/services");
  orv::test::WriteFileBytes(dir + "/services/org.orv.Discwright.service",
                            "[D-BUS Service]\nName=org.orv.Discwright\nExec=" + Tool("discwright") + " /Automation\n");
  orv::test::WriteFileBytes(dir + "/session.conf", "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                                                   "<servicedir>" + dir + "/services</servicedir></busconfig>");
  const auto rm = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"dbus-run-session", "--config-file=" + dir + "/session.conf", "--", Tool("rmcmd")});
    return Exec(args, 600);
  };
  r = rm({"new", dir + "/r.vcp", "--mode", "vcd2", dir + "/v.mpg", dir + "/v.mpg"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = rm({"create", dir + "/r.vcp"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string created = r.out.substr(r.out.find("created: ") + 9, r.out.find('\n') - 9);

  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  for (const char* precision : {"low", "standard", "high", "raw"}) {
    r = Clcmd({"profile", "save", std::string("p-") + precision, "--precision", precision});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  const struct {
    const char* Name;
    bool Rmcmd;   // rmcmd's disc, else vcdimager's
  } sources[] = {{"vcdimager's Video CD", false}, {"rmcmd's Video CD", true}};
  const struct {
    const char* Precision;
    bool ViaDisk;
  } roads[] = {{"low", false},     {"standard", false}, {"high", false}, {"raw", false},
               {"low", true},      {"standard", true},  {"high", true},  {"raw", true}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.Name);
    if (source.Rmcmd) {
      ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
      r = Exec({Tool("dwtool"), "write", created, "--to", "E"}, 600);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      r = Vdrive({"load", "E", dir + "/vcd.cue"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const Export original = ExportDisc("E", dir + "/source");
    ASSERT_EQ(original.bins.size(), 1u);
    // The MPEG tracks' pre-gaps hold Form 2 sectors (sub-header byte 2, bit 5): what a copy must keep.
    const std::string& bin = original.bins[0];
    int form2 = 0;
    for (std::size_t at = 0; at + 2352 <= bin.size(); at += 2352) form2 += (bin[at + 18] & 0x20) != 0;
    ASSERT_GT(form2, 0);
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(road.Precision) + (road.ViaDisk ? ", through the hard disk" : ", directly"));
      ASSERT_NO_FATAL_FAILURE(Blank("G"));
      std::vector<std::string> args = {"copy", "E", "--to", "G", "--profile", std::string("p-") + road.Precision};
      if (road.ViaDisk) args.push_back("--via-disk");
      r = Clcmd(args);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const Export copy = ExportDisc("G", dir + "/copy");
      ASSERT_EQ(copy.bins.size(), 1u);
      ASSERT_EQ(copy.bins[0].size(), bin.size());
      std::size_t differing = 0, first = 0;
      for (std::size_t at = 0; at < bin.size(); at += 2352)
        if (bin.compare(at, 2352, copy.bins[0], at, 2352) != 0 && differing++ == 0) first = at / 2352;
      EXPECT_EQ(differing, 0u) << "sectors of the copy differ from the source's, the first at LBA " << first;
    }
  }
}

// The two-session mixed disc through an image written to two recorders: the track table the copy
// prints puts every track where the copies have it (pre-gap starts, the second session after the
// first one's lead-out and its own lead-in), and sessions as written.
TEST(CopyRoads, ImageTrackTableIsWhereTheCopyHasTheTracks) {
  ORV_REQUIRE_TOOL("sox");
  Source s;
  ASSERT_NO_FATAL_FAILURE(WriteSourceDisc(s));
  auto r = Clcmd({"image", "E", s.dir + "/img.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* letter : {"G", "H"}) {
    ASSERT_NO_FATAL_FAILURE(AddRecorder(letter));
    ASSERT_NO_FATAL_FAILURE(Blank(letter));
  }
  r = Clcmd({"copy", s.dir + "/img.cue", "--to", "G,H"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // "    NN POSITION LENGTH PRE POST SE MODE" rows: number -> (position, session).
  std::map<int, std::pair<long, int>> table;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::string plain;
    for (char c : line)
      if (c != ',') plain += c;
    int number = 0, pre = 0, post = 0, session = 0;
    long position = 0, length = 0;
    if (line.rfind("    ", 0) == 0 && std::sscanf(plain.c_str(), "%d %ld %ld %d %d %d", &number, &position, &length, &pre,
                                                    &post, &session) == 6)
      table[number] = {position, session};
  }
  const auto set = orv::vdrive::DriveSet::Open();
  for (const char* letter : {"G", "H"}) {
    const auto tracks = set->FindDrive(letter)->Tracks();
    ASSERT_EQ(tracks.size(), table.size()) << r.out;
    for (const auto& t : tracks) {
      const long pregapStart = t.start - std::max(t.pregap, 0);
      EXPECT_EQ(table[t.number], std::make_pair(pregapStart, t.session)) << letter << " track " << t.number << "\n" << r.out;
    }
    EXPECT_GT(tracks.back().start, 11250) << "the last track lies in the second session";
  }
}

// A DVD written by `dwtool write`, copied as a user copies it: with the default profile, with a
// raw precision through the hard disk, and through an image of a raw precision. A DVD's sectors
// give a drive their 2,048 bytes of data and nothing else, so every road reads them so, says so,
// and the copy holds the source's sectors; the kernel reads every file of the copy from LBA 0.
TEST(CopyRoads, ADvdIsCopiedWhateverThePrecision) {
  const std::string dir = orv::test::MakeTempDir("dvd");
  const auto files = MakeTree(dir + "/tree", 7);
  NewProject(dir + "/dvd.vcd", dir + "/tree", "DVDCOPY", "iso2,joliet,udf102", "dvd");
  ASSERT_NO_FATAL_FAILURE(InsertBlank("dvd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/dvd.vcd", {}));
  auto r = Vdrive({"export", "E", dir + "/source.iso", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string source = orv::test::ReadFileBytes(dir + "/source.iso");
  ASSERT_GT(source.size(), 0u);
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  r = Clcmd({"profile", "save", "raw96", "--precision", "raw96"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string told = "a DVD's sectors hold 2,048 bytes of data";
  const struct {
    const char* Name;
    const char* Medium;  // of the copy
    std::vector<std::string> Copy;  // clcmd's arguments; IMAGE for an image made first
    const char* ImagePrecision;     // the image's, else null
  } roads[] = {
      {"default profile, directly", "dvd-r", {"copy", "E", "--to", "G"}, nullptr},
      {"raw96 through the hard disk", "dvd+rw", {"copy", "E", "--to", "G", "--via-disk", "--profile", "raw96"}, nullptr},
      // Onto a CD the copy is whole too, and the user is told which kinds of disc it goes between.
      {"default profile, directly onto a CD-R", "cd-r", {"copy", "E", "--to", "G"}, nullptr},
      {"image of precision raw", "dvd-r", {"copy", "IMAGE", "--to", "G"}, "raw"},
  };
  const std::string toldOntoCd = "(G:): the copy of a DVD-R is written to a CD-R.";
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Name);
    std::vector<std::string> args = road.Copy;
    if (road.ImagePrecision) {
      const std::string cue = dir + "/image-" + road.ImagePrecision + ".cue";
      r = Clcmd({"image", "E", cue, "--precision", road.ImagePrecision});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(Contains(r.out + r.err, told)) << r.out << r.err;
      EXPECT_TRUE(Contains(orv::test::ReadFileBytes(cue), "TRACK 01 MODE1/2048")) << orv::test::ReadFileBytes(cue);
      std::replace(args.begin(), args.end(), std::string("IMAGE"), cue);
    }
    Vdrive({"eject", "G"});
    r = Vdrive({"insert", "G", road.Medium});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Clcmd(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    if (!road.ImagePrecision) {
      EXPECT_TRUE(Contains(r.out + r.err, told)) << r.out << r.err;
    }
    const bool ontoCd = std::string(road.Medium).rfind("cd", 0) == 0;
    EXPECT_EQ(Contains(r.out + r.err, toldOntoCd), ontoCd) << r.out << r.err;
    // A CD is exported as its raw sectors: its user data from LBA 0 is what the DVD's sectors are.
    std::string copy;
    if (ontoCd) {
      const Export cd = ExportDisc("G", dir + "/copy-cd");
      ASSERT_EQ(cd.bins.size(), 1u);
      copy = UserData(cd.bins[0]);
    } else {
      r = Vdrive({"export", "G", dir + "/copy.iso", "--force"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      copy = orv::test::ReadFileBytes(dir + "/copy.iso");
    }
    // A rewritable DVD's copy ends where its formatted space does: the source's sectors first.
    ASSERT_GE(copy.size(), source.size());
    EXPECT_TRUE(copy.compare(0, source.size(), source) == 0);
  }
  if (!KernelCheck().empty() && !orv::test::FindTool("qemu-system-x86_64").empty()) {
    ExpectKernelReads("the copy on a DVD-R", dir + "/copy.iso", "udf", "", files, dir);
  } else if (orv::test::UnderCI()) {
    FAIL() << "kernel-mount-check not found";
  }
}

// A DVD filled to its last sector (a formatted DVD+RW, a full DVD-ROM) copied onto a blank DVD+R
// of the same size: a DVD takes no gaps or run-out blocks, so the copy fits and holds every sector.
TEST(CopyRoads, AFullDvdFitsABlankOneOfItsSize) {
  const std::string dir = orv::test::MakeTempDir("fulldvd");
  MakeTree(dir + "/tree", 9);
  NewProject(dir + "/dvd.vcd", dir + "/tree", "FULLDVD", "iso2,joliet", "dvd");
  ASSERT_NO_FATAL_FAILURE(InsertBlank("dvd-r"));
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/dvd.vcd", {}));
  auto r = Vdrive({"export", "E", dir + "/full.iso", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // As long as a blank DVD+R holds (sparse: the sectors after the file system read as zeros).
  constexpr std::uintmax_t kDvdPlusRSectors = 2295104;
  std::filesystem::resize_file(dir + "/full.iso", kDvdPlusRSectors * 2048);
  Vdrive({"eject", "E"});
  r = Vdrive({"load", "E", dir + "/full.iso", "--as", "dvd-rom"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  r = Vdrive({"insert", "G", "dvd+r"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Vdrive({"list"});
  ASSERT_TRUE(Contains(r.out, "free " + std::to_string(kDvdPlusRSectors))) << r.out;
  r = Clcmd({"copy", "E", "--to", "G", "--verify"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "too small")) << r.out << r.err;
  // The copy, read as a drive reads it (an export would write the whole 4.7 GB): one track of
  // every sector, its file system and its last sector the source's.
  const auto g = orv::vdrive::DriveSet::Open()->FindDrive("G");
  const auto tracks = g->Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].start, 0);
  EXPECT_EQ(tracks[0].length, static_cast<std::int32_t>(kDvdPlusRSectors));
  std::string source(400 * 2048, '\0');
  std::ifstream(dir + "/full.iso", std::ios::binary).read(source.data(), static_cast<std::streamsize>(source.size()));
  std::string head(400 * 2048, '\0'), last(2048, '\1');
  g->ReadSectors(0, 400, orv::vdrive::SectorFormat::Mode1, head.data(), head.size());
  g->ReadSectors(static_cast<std::int32_t>(kDvdPlusRSectors) - 1, 1, orv::vdrive::SectorFormat::Mode1, last.data(),
                 last.size());
  EXPECT_TRUE(head == source);
  EXPECT_EQ(last, std::string(2048, '\0'));
}

// Sound in the pre-gaps of an audio disc, as some discs have it: a hidden track of 20 seconds
// before the first track (in its pre-gap) and the applause of a live recording in track 2's
// pre-gap of 3 seconds. Every road keeps every sector of the source: the default profile (track
// at once, which writes such a pre-gap as silence, so the copy is written at once and says why),
// disc at once in the standard and raw precisions, directly and through the hard disk, images of
// the raw precision (which stores every pre-gap) and of the standard one (which keeps the hidden
// track from sector 0 on as its cue sheet's INDEX 00) written back, and the source's own cue
// sheet, whose first track's INDEX 00 lies at sector 0 as cue sheets give a hidden track.
TEST(CopyRoads, SoundInPregapsIsCopied) {
  const std::string dir = orv::test::MakeTempDir("pregaps");
  // Tones of their own in the hidden track, track 1, the applause and track 2; each sector
  // differs from the one before (the phase runs on), so a sector out of place is seen.
  const auto tone = [](double hz, int sectors, std::int64_t& sample) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(sectors) * 2352);
    for (int i = 0; i < sectors * 588; ++i, ++sample) {
      const auto v = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * hz * double(sample) / 44100.0));
      for (int c = 0; c < 2; ++c) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
      }
    }
    return bytes;
  };
  std::int64_t sample = 0;
  const std::string source = tone(310, 1500, sample) + tone(523, 750, sample) + tone(880, 225, sample) +
                             tone(659, 750, sample);
  orv::test::WriteFileBytes(dir + "/src.bin", source);
  orv::test::WriteFileBytes(dir + "/src.cue", "FILE \"src.bin\" BINARY\n"
                                              "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:20:00\n"
                                              "  TRACK 02 AUDIO\n    INDEX 00 00:30:00\n    INDEX 01 00:33:00\n");
  auto r = Vdrive({"load", "E", dir + "/src.cue"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  r = Clcmd({"profile", "save", "dao", "--method", "dao"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Clcmd({"profile", "save", "daoraw", "--method", "dao", "--precision", "raw"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const struct {
    const char* Name;
    // The copy is made of an image of this precision; "": of the source's cue sheet; null: of the disc.
    const char* ImagePrecision;
    std::vector<std::string> Options;
    bool ToldDiscAtOnce;
  } roads[] = {
      {"default profile, directly", nullptr, {}, true},
      {"default profile, through the hard disk", nullptr, {"--via-disk"}, true},
      {"disc at once, directly", nullptr, {"--profile", "dao"}, false},
      {"disc at once, raw, directly", nullptr, {"--profile", "daoraw"}, false},
      {"disc at once, raw, through the hard disk", nullptr, {"--profile", "daoraw", "--via-disk"}, false},
      {"default profile, an image of precision raw", "raw", {}, true},
      {"default profile, an image of precision standard", "standard", {}, true},
      {"default profile, the source's own cue sheet", "", {}, true},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Name);
    std::string from = "E";
    if (road.ImagePrecision && !*road.ImagePrecision) {
      from = dir + "/src.cue";
    } else if (road.ImagePrecision) {
      from = dir + "/image-" + road.ImagePrecision + ".cue";
      r = Clcmd({"image", "E", from, "--precision", road.ImagePrecision});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    ASSERT_NO_FATAL_FAILURE(Blank("G"));
    std::vector<std::string> args = {"copy", from, "--to", "G"};
    args.insert(args.end(), road.Options.begin(), road.Options.end());
    r = Clcmd(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The default profile reads audio with its subchannel, which the recorder cannot write with
    // the profile's write method: said once, as what the copy does, not once a track.
    const std::string said = r.out + r.err;
    const std::string plain = "The recorder cannot write \"Audio (PW RAW)\" with this write method: the copy writes "
                              "the tracks of that mode (from track 1 on) as \"Audio\", without subchannel data.";
    std::size_t told = 0;
    for (std::size_t at = said.find("cannot write"); at != std::string::npos; at = said.find("cannot write", at + 1)) ++told;
    if (road.ImagePrecision == nullptr && road.Options.size() <= 1) {
      EXPECT_EQ(told, 1u) << said;
      EXPECT_TRUE(Contains(said, plain)) << said;
    }
    EXPECT_LE(told, 1u) << said;
    EXPECT_EQ(Contains(r.out + r.err, "Track 1 has a pre-gap of 22.0 seconds, which may hold sound that track at once "
                                      "writes as silence: the copy is written with \"Disc at Once\"."),
              road.ToldDiscAtOnce)
        << r.out << r.err;
    const Export copy = ExportDisc("G", dir + "/copy");
    ASSERT_EQ(copy.bins.size(), 1u);
    EXPECT_EQ(copy.bins[0].size(), source.size());
    EXPECT_TRUE(copy.bins[0] == source) << "the copy's sectors differ from the source's";
    EXPECT_EQ(CdInfo(copy.cues[0]), CdInfo(dir + "/src.cue"));
  }
}

// A cue sheet naming wave files, as rippers write them: the disc holds their samples, not their
// headers, and the samples of the last file that do not fill its last sector are followed by
// silence, not left off.
TEST(CopyRoads, TheWaveFilesOfACueSheetAreTheirSamples) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("wave-cue");
  for (const auto& [name, seconds, hz] : {std::tuple{"x", "6", "300"}, std::tuple{"y", "2.5", "800"}}) {
    const std::string wave = dir + "/" + name + ".wav";
    ASSERT_EQ(Exec({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", seconds, "sine", hz}).exitCode, 0);
    ASSERT_EQ(Exec({"sox", wave, "-t", "raw", dir + "/" + name + ".raw"}).exitCode, 0);
  }
  orv::test::WriteFileBytes(dir + "/w.cue", "PERFORMER \"The Band\"\nTITLE \"Wav Album\"\n"
                                            "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"First\"\n"
                                            "    INDEX 01 00:00:00\n"
                                            "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 01 00:03:00\n"
                                            "FILE \"y.wav\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Third\"\n"
                                            "    PERFORMER \"A Guest\"\n    INDEX 00 00:00:00\n"
                                            "    INDEX 01 00:01:00\n");
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  auto r = Clcmd({"copy", dir + "/w.cue", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Export copy = ExportDisc("G", dir + "/copy");
  ASSERT_EQ(copy.bins.size(), 1u);
  std::string samples = orv::test::ReadFileBytes(dir + "/x.raw") + orv::test::ReadFileBytes(dir + "/y.raw");
  samples.append((2352 - samples.size() % 2352) % 2352, '\0');
  EXPECT_EQ(copy.bins[0].size(), samples.size());
  EXPECT_TRUE(copy.bins[0] == samples) << "the copy's sectors differ from the wave files' samples";
  // The cue sheet's titles and performers are the copy's CD-Text, as cd-info reads the disc.
  const std::string info = CdInfo(copy.cues[0]);
  for (const char* line : {"CD-TEXT for Disc:\n\tTITLE: Wav Album\n\tPERFORMER: The Band",
                           "CD-TEXT for Track  1:\n\tTITLE: First", "CD-TEXT for Track  2:\n\tTITLE: Second",
                           "CD-TEXT for Track  3:\n\tTITLE: Third\n\tPERFORMER: A Guest"})
    EXPECT_TRUE(Contains(info, line)) << line << "\n" << info;

  // A data file of another program's cue sheet that ends inside a sector (cut short, most likely):
  // its whole sectors are copied, and the bytes left out are told.
  const std::string cut = orv::test::ReadFileBytes(dir + "/x.raw").substr(0, 2352 * 10 + 1000);
  orv::test::WriteFileBytes(dir + "/cut.bin", cut);
  orv::test::WriteFileBytes(dir + "/cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  ASSERT_NO_FATAL_FAILURE(Blank("G"));
  r = Clcmd({"copy", dir + "/cut.cue", "--to", "G"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "The data file \"" + dir + "/cut.bin\" ends inside a sector: its last 1000 bytes are left out"))
      << r.out << r.err;
  EXPECT_TRUE(ExportDisc("G", dir + "/cut-copy").bins.at(0) == cut.substr(0, 2352 * 10));
}

// A copy from and to one drive that stays empty, with someone at the terminal who answers OK to
// every question and never inserts a disc: the source is asked for a bounded number of times,
// and the job ends saying why. (Unattended, the first question is answered Cancel.)
TEST(CopyRoads, ACopyFromAnEmptyDriveToItselfEndsSayingWhy) {
  ASSERT_NO_FATAL_FAILURE(AddRecorder("G"));
  ASSERT_EQ(Vdrive({"eject", "G"}).exitCode, 0);
  const std::string dir = orv::test::MakeTempDir("emptyself");
  orv::test::WriteFileBytes(dir + "/ok.json", R"([{"when": "", "answer": "OK"}])");
  auto r = ClcmdAnswered(dir + "/ok.json", {"copy", "G", "--to", "G"});
  EXPECT_EQ(r.exitCode, 16) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "There is still no disc in ")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, " after 21 questions: the copy stops.")) << r.out << r.err;
}
