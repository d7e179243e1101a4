// Audio CDs made by `dwtool new --audio` and written by `dwtool write`, exported with `vdrive
// export` and read by outside tools: cdrdao and cd-info find the tracks at their addresses with
// titles, ISRCs and the catalog number; each track's audio as bchunk extracts it matches its
// source as mpg123 (or sox) decodes it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "TestHelpers.h"
#include "WrittenDiscSupport.h"
#include "base/settings/DWRSett.h"
#include "project/AudioTrack.h"

using namespace writtendisc;

namespace {

using orv::test::WaveSamples;

double BestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int reach) {
  double best = -1;
  for (int shift = -reach; shift <= reach; ++shift) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const long j = static_cast<long>(i) + 2L * shift;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      ab += double(a[i]) * b[static_cast<std::size_t>(j)];
      aa += double(a[i]) * a[i];
      bb += double(b[static_cast<std::size_t>(j)]) * b[static_cast<std::size_t>(j)];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// The virtual recorder writes ISRCs and the catalog number only where its settings allow it.
void AllowIsrcAndCatalog() {
  auto r = Exec({Tool("vdrive"), "list"});
  ASSERT_NE(r.out.find("E: recorder, ORV Virtual DVD-RW 1.00"), std::string::npos) << r.out;
  // Vendor (8), product (16) and revision (4), as the drive identifies itself.
  auto settings = GlobalSettings().CreateDevSettings(std::string("ORV     Virtual DVD-RW  1.00"));
  settings->SetWriteISRC(true);
  settings->SetWriteUPC(true);
  settings->SetWriteCDText(true);
  settings->Save();
}

void Make(const std::vector<std::string>& args) {
  auto r = Exec(args);
  ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.out << r.err;
}

// One second of a 440 Hz tone in CD format.
void MakeSecondOfTone(const std::string& file) {
  Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "1", "sine", "440", "vol", "0.3"});
}

struct Source {
  std::string file;       // on the disc
  std::string reference;  // its audio at 44,100 Hz
  const char* title;
  const char* isrc;       // as written ("" none)
};

TEST(AudioDisc, DiscAtOnceWithCdTextIsrcsAndCatalogReadsBackAsItsSources) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  ORV_REQUIRE_TOOL("mpg123");
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("audiodisc");
  // A wave at 44.1 kHz, MP3s made at 48 kHz (with ID3 title and artist) and 32 kHz; sweeps, so
  // any shift or stretch shows in the correlation. No length is a whole number of sectors.
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir + "/first.wav", "synth", "4.3",
                                "sine", "200-1800", "sine", "300-2500", "vol", "0.5"}));
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir + "/s48.wav", "synth", "4.7",
                                "sine", "2000-300", "sine", "500-900", "vol", "0.5"}));
  ASSERT_NO_FATAL_FAILURE(Make({"lame", "--quiet", "-b", "192", "--tt", "Forty Eight", "--ta", "Mp3 Artist",
                                "--add-id3v2", dir + "/s48.wav", dir + "/second.mp3"}));
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "32000", "-c", "2", "-b", "16", dir + "/s32.wav", "synth", "4.2",
                                "sine", "400-1200", "sine", "700-100", "vol", "0.5"}));
  ASSERT_NO_FATAL_FAILURE(Make({"lame", "--quiet", "-b", "128", dir + "/s32.wav", dir + "/third.mp3"}));
  ASSERT_NO_FATAL_FAILURE(Make({"mpg123", "-q", "-r", "44100", "-w", dir + "/second.ref.wav", dir + "/second.mp3"}));
  ASSERT_NO_FATAL_FAILURE(Make({"mpg123", "-q", "-r", "44100", "-w", dir + "/third.ref.wav", dir + "/third.mp3"}));
  const std::vector<Source> sources = {
      {dir + "/first.wav", dir + "/first.wav", "first", "DE-K25-2001-00042"},
      {dir + "/second.mp3", dir + "/second.ref.wav", "Forty Eight", "US-ABC-1999-12345"},
      {dir + "/third.mp3", dir + "/third.ref.wav", "third", "GB-XY1-2024-00007"},
  };
  std::vector<std::string> args = {Tool("dwtool"), "new", dir + "/audio.vcd"};
  for (const Source& s : sources) args.insert(args.end(), {"--audio", s.file, "--isrc", s.isrc});
  args.insert(args.end(), {"--cdtext-title", "Test Album", "--cdtext-performer", "Test Band", "--catalog",
                           "4006381333931"});
  ASSERT_NO_FATAL_FAILURE(Make(args));
  {
    // Index marks of the first track, as the wave editor sets them: samples 0, 58,800, 117,600.
    testing_project::Loaded l(dir + "/audio.vcd");
    ASSERT_TRUE(l.ok) << l.answers.Errors;
    auto* first = dynamic_cast<TTreeAudioTrack*>(l.project->GetTrack(0));
    ASSERT_NE(first, nullptr);
    first->FIndexes = {0, 58800, 117600};
    l.project->Save();
  }
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  ASSERT_NO_FATAL_FAILURE(AllowIsrcAndCatalog());
  ASSERT_NO_FATAL_FAILURE(Write(dir + "/audio.vcd", {"--method", "dao"}));
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/disc.cue"}));

  // Index 1 at the first track's start, indexes 2 and 3 at its sectors 100 and 200.
  const std::string cue = orv::test::ReadFileBytes(dir + "/disc.cue");
  const std::size_t track1 = cue.find("TRACK 01"), track2 = cue.find("TRACK 02");
  EXPECT_LT(cue.find("INDEX 01 00:00:00", track1), track2) << cue;
  EXPECT_LT(cue.find("INDEX 02 00:01:25", track1), track2) << cue;
  EXPECT_LT(cue.find("INDEX 03 00:02:50", track1), track2) << cue;

  // The tracks, their 2-second pauses, ISRCs and the catalog number as cdrdao reads the cue sheet.
  // cdrdao opens the cue sheet's FILE beside the folder it runs in.
  auto toc = Exec({"env", "-C", dir, "cdrdao", "show-toc", "disc.cue"});
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  const std::string t = toc.out + toc.err;
  EXPECT_NE(t.find("CATALOG NUMBER: 4006381333931"), std::string::npos) << t;
  // Each ISRC within its own track's block.
  const char* const isrcs[] = {"ISRC DE K25 01 00042", "ISRC US ABC 99 12345", "ISRC GB XY1 24 00007"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t from = t.find("TRACK  " + std::to_string(i + 1));
    const std::size_t to = t.find("TRACK  " + std::to_string(i + 2));
    ASSERT_NE(from, std::string::npos) << t;
    EXPECT_LT(t.find(isrcs[i], from), to) << isrcs[i] << "\n" << t;
  }
  EXPECT_EQ(t.find("WARNING"), std::string::npos) << t;
  // Lengths in sectors: 4.3 s, 4.7 s and 4.2 s of audio, each rounded up to whole sectors (the
  // last one padded with silence; 4.2 s fill 315 sectors exactly).
  const int lengths[] = {4 * 75 + 23, 4 * 75 + 53, 4 * 75 + 15};
  int start = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      EXPECT_NE(t.find("PREGAP 00:02:00(   150)"), std::string::npos) << t;
      start += 150;
    }
    char line[64];
    std::snprintf(line, sizeof line, "(%6d)", start);
    EXPECT_NE(t.find(line), std::string::npos) << "track " << i + 1 << " starts at " << start << "\n" << t;
    start += lengths[i];
  }

  // cd-info: the layout, the CD-Text titles and the catalog number.
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("  1: 00:02:00  000000 audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  2: 00:08:23  000473 audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  3: 00:15:01  000976 audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Media Catalog Number (MCN): 4006381333931"), std::string::npos) << info.out;
  for (const char* text : {"TITLE: Test Album", "PERFORMER: Test Band", "TITLE: first", "TITLE: Forty Eight",
                           "PERFORMER: Mp3 Artist", "TITLE: third"})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
  // Tracks 1 and 3 have no performer: the disc says none for them, not a performer of one blank.
  EXPECT_EQ(cue.find("PERFORMER \" \""), std::string::npos) << cue;
  EXPECT_EQ(info.out.find("PERFORMER:  \n"), std::string::npos) << info.out;

  // Each track's audio against its source.
  // bchunk takes a track's last INDEX line as its start: it reads a copy without indexes 2 and 3.
  std::string plain;
  {
    std::istringstream in(cue);
    std::string line;
    while (std::getline(in, line))
      if (line.find("INDEX 02") == std::string::npos && line.find("INDEX 03") == std::string::npos) plain += line + "\n";
  }
  orv::test::WriteFileBytes(dir + "/plain.cue", plain);
  auto chunks = Exec({"bchunk", "-w", dir + "/disc.bin", dir + "/plain.cue", dir + "/track"});
  ASSERT_EQ(chunks.exitCode, 0) << chunks.out << chunks.err;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto written = WaveSamples(dir + "/track0" + std::to_string(i + 1) + ".wav");
    const auto reference = WaveSamples(sources[i].reference);
    ASSERT_FALSE(written.empty()) << i;
    EXPECT_EQ(written.size() / 2, std::size_t(lengths[i]) * 588) << "track " << i + 1;
    // Every sample of the source is on the disc; at most one sector's padding follows it.
    EXPECT_GE(written.size(), reference.size()) << "track " << i + 1;
    EXPECT_LT(written.size() / 2 - reference.size() / 2, 588u) << "track " << i + 1 << " within one sector";
    EXPECT_GT(BestCorrelation(written, reference, 40), 0.98) << "track " << i + 1;
  }
  // The wave file went on the disc bit for bit, to its last sample, and silence fills the rest
  // of its last sector.
  const auto wave = WaveSamples(sources[0].file);
  const auto first = WaveSamples(dir + "/track01.wav");
  ASSERT_GE(first.size(), wave.size());
  EXPECT_TRUE(std::equal(wave.begin(), wave.end(), first.begin()));
  EXPECT_TRUE(std::all_of(first.begin() + static_cast<long>(wave.size()), first.end(), [](std::int16_t v) { return v == 0; }));
}

}  // namespace

namespace {

TEST(AudioDisc, Mp3TracksMeasureTheirSourceAndKeepTheirTextsWhenLoaded) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  ORV_REQUIRE_TOOL("mpg123");
  const std::string dir = orv::test::MakeTempDir("mp3load");
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "32000", "-c", "2", "-b", "16", dir + "/s.wav", "synth", "3.1",
                                "sine", "440"}));
  ASSERT_NO_FATAL_FAILURE(Make({"lame", "--quiet", "--id3v1-only", "--tt", "Tag Title", "--ta", "Tag Artist",
                                dir + "/s.wav", dir + "/song.mp3"}));
  ASSERT_NO_FATAL_FAILURE(Make({"mpg123", "-q", "-r", "44100", "-w", dir + "/ref.wav", dir + "/song.mp3"}));
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/p.vcd", "--audio", dir + "/song.mp3"}));
  const std::size_t samples = WaveSamples(dir + "/ref.wav").size() / 2;
  {
    testing_project::Loaded l(dir + "/p.vcd");
    ASSERT_TRUE(l.ok) << l.answers.Errors;
    auto* t = dynamic_cast<TTreeAudioTrack*>(l.project->GetTrack(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FCDTitle, "Tag Title");
    EXPECT_EQ(t->FCDPerformer, "Tag Artist");
    EXPECT_LE(std::abs(static_cast<long>(t->GetSourceBytes() / 4) - static_cast<long>(samples)), 588L);
    EXPECT_EQ(t->FSectors, t->GetSourceBytes() / 2352);
    t->FCDTitle = "Typed Title";
    l.project->Save();
  }
  testing_project::Loaded again(dir + "/p.vcd");
  ASSERT_TRUE(again.ok) << again.answers.Errors;
  auto* t = dynamic_cast<TTreeAudioTrack*>(again.project->GetTrack(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FCDTitle, "Typed Title") << "the tag does not replace a stored title";
  EXPECT_EQ(t->FSectors, t->GetSourceBytes() / 2352) << "measured again";
  EXPECT_GT(t->FSectors, 3 * 75 - 1);
}

}  // namespace

namespace {

// A disc carries the codes the user gave and no others: a project without ISRCs or a catalog
// number (and a track whose ISRC is the property sheet's fill-in) writes none, and says nothing
// about them; codes the user gave that the recorder's settings leave off are told on the console.
TEST(AudioDisc, OnlyCodesTheUserGaveGoOnTheDisc) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cdrdao");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("audiocodes");
  for (const char* name : {"one", "two"})
    ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir + "/" + name + ".wav", "synth",
                                  "1.1", "sine", "440", "vol", "0.3"}));
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/plain.vcd", "--audio", dir + "/one.wav", "--audio",
                                dir + "/two.wav"}));
  {
    testing_project::Loaded l(dir + "/plain.vcd");
    ASSERT_TRUE(l.ok) << l.answers.Errors;
    auto* second = dynamic_cast<TTreeAudioTrack*>(l.project->GetTrack(1));
    ASSERT_NE(second, nullptr);
    second->FISRC = "EN-ORV-2026-00000";   // what the track's property sheet fills in
    EXPECT_EQ(l.project->FUPC, "0000000000000");
    l.project->Save();
  }
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/plain.vcd", "--to", "E", "--method", "dao", "--write-cd-text", "yes",
                 "--write-isrc", "yes", "--write-catalog", "yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("recorder E: CD-Text on, ISRC codes on, catalog number on"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not written"), std::string::npos) << r.err;
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/plain.cue"}));
  auto toc = Exec({"env", "-C", dir, "cdrdao", "show-toc", "plain.cue"});
  ASSERT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_EQ((toc.out + toc.err).find("CATALOG"), std::string::npos) << toc.out;
  EXPECT_EQ((toc.out + toc.err).find("ISRC"), std::string::npos) << toc.out;
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/plain.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Media Catalog Number (MCN): not available"), std::string::npos) << info.out;

  // Codes given, the recorder's switches off: the disc goes without them, and the console says so.
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/codes.vcd", "--audio", dir + "/one.wav", "--isrc",
                                "DE-K25-2001-00042", "--catalog", "4006381333931"}));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  r = Exec({Tool("dwtool"), "write", dir + "/codes.vcd", "--to", "E", "--method", "dao", "--write-isrc", "no",
            "--write-catalog", "no"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: ORV Virtual DVD-RW (E:): the catalog number not written: the recorder's settings"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ISRC codes not written"), std::string::npos) << r.err;
  // The switches stay with the recorder: the next job writes the codes only when turned on again.
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  r = Exec({Tool("dwtool"), "write", dir + "/codes.vcd", "--to", "E", "--method", "dao"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ISRC codes not written"), std::string::npos) << r.err;
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  r = Exec({Tool("dwtool"), "write", dir + "/codes.vcd", "--to", "E", "--method", "dao", "--write-isrc", "yes",
            "--write-catalog", "yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("not written"), std::string::npos) << r.err;
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/codes.cue"}));
  toc = Exec({"env", "-C", dir, "cdrdao", "show-toc", "codes.cue"});
  EXPECT_NE((toc.out + toc.err).find("CATALOG NUMBER: 4006381333931"), std::string::npos) << toc.out;
  EXPECT_NE((toc.out + toc.err).find("ISRC DE K25 01 00042"), std::string::npos) << toc.out;
}

}  // namespace

namespace {

std::string Padded(const std::string& head, std::size_t length) {
  std::string s = head + " with a name long enough to need many packs";
  while (s.size() < length) s += " and more";
  return s.substr(0, length);
}

// CD-Text holds 256 packs: texts are never cut in the middle. Messages are left out whole (and
// the user told) where titles and performers fit without them; where titles and performers
// alone do not fit, nothing is written.
TEST(AudioDisc, CdTextThatDoesNotFitIsLeftOutWholeOrRefused) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("cdtextfit");
  ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/t.wav"));
  std::vector<std::string> args = {Tool("dwtool"), "new", dir + "/long.vcd"};
  for (int i = 0; i < 21; ++i) args.insert(args.end(), {"--audio", dir + "/t.wav"});
  ASSERT_NO_FATAL_FAILURE(Make(args));
  auto texts = [&](std::size_t length, bool messages) {
    testing_project::Loaded l(dir + "/long.vcd");
    ASSERT_TRUE(l.ok) << l.answers.Errors;
    for (std::size_t i = 0; i < l.project->GetTrackCount(); ++i) {
      auto* t = dynamic_cast<TTreeAudioTrack*>(l.project->GetTrack(i));
      ASSERT_NE(t, nullptr);
      const std::string n = (i < 9 ? "0" : "") + std::to_string(i + 1);
      t->FCDTitle = Padded(std::string("Title ") + n, length);
      t->FCDPerformer = Padded(std::string("Performer ") + n, length);
      t->FCDMessage = messages ? Padded(std::string("Message ") + n, 100) : std::string();
    }
    l.project->Save();
  };
  // 21 tracks: titles and performers of 40 characters fit, the messages do not fit with them.
  ASSERT_NO_FATAL_FAILURE(texts(40, true));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/long.vcd", "--to", "E", "--method", "dao", "--write-cd-text", "yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: CD-Text: the messages are not written"), std::string::npos) << r.err;
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/long.cue"}));
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/long.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  for (int i = 1; i <= 21; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_NE(info.out.find("TITLE: " + Padded(std::string("Title ") + n, 40) + "\n"), std::string::npos)
        << i << "\n" << info.out;
    EXPECT_NE(info.out.find("PERFORMER: " + Padded(std::string("Performer ") + n, 40) + "\n"), std::string::npos)
        << i << "\n" << info.out;
  }
  EXPECT_EQ(info.out.find("MESSAGE"), std::string::npos) << info.out;

  // Titles and performers of 80 characters: 256 packs cannot hold them, and nothing is written.
  ASSERT_NO_FATAL_FAILURE(texts(80, false));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  r = Exec({Tool("dwtool"), "write", dir + "/long.vcd", "--to", "E", "--method", "dao", "--write-cd-text", "yes"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("does not fit on a disc"), std::string::npos) << r.out << r.err;
  auto set = orv::vdrive::DriveSet::Open();
  EXPECT_TRUE(set->FindDrive("E")->Sessions().empty()) << "nothing was written";
}

// CD-Text holds ISO 8859-1 alone: a title in Cyrillic or Japanese (as ID3 tags give them) is
// written with "?" for what it cannot carry, and the user is told which texts; Western European
// accents are carried and not told.
TEST(AudioDisc, CdTextSaysWhichTextsItCannotCarry) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("cdtextchars");
  ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/t.wav"));
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/songs.vcd", "--audio", dir + "/t.wav", "--audio",
                                dir + "/t.wav", "--cdtext-title", "Café Señor", "--cdtext-performer", "Кино"}));
  {
    testing_project::Loaded l(dir + "/songs.vcd");
    ASSERT_TRUE(l.ok) << l.answers.Errors;
    auto* second = dynamic_cast<TTreeAudioTrack*>(l.project->GetTrack(1));
    ASSERT_NE(second, nullptr);
    second->FCDTitle = "日本の歌";
    l.project->Save();
  }
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/songs.vcd", "--to", "E", "--write-cd-text", "yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: CD-Text holds Western European characters (ISO 8859-1) alone; the others are "
                       "written as \"?\" in the performer of the disc (\"Кино\"), the title of track 2 (\"日本の歌\")."),
            std::string::npos)
      << r.err;
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/songs.cue"}));
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/songs.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("PERFORMER: ????\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("TITLE: ????\n"), std::string::npos) << info.out;
}

// A mixed-mode disc carries no CD-Text; titles given for its audio tracks are not dropped in
// silence.
TEST(AudioDisc, MixedModeDiscSaysItsCdTextIsNotWritten) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("mixedtext");
  ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/t.wav"));
  MakeTree(dir + "/data", 21);
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/mixed.vcd", "--data", dir + "/data", "--audio",
                                dir + "/t.wav", "--cdtext-title", "Album", "--cdtext-performer", "Band"}));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/mixed.vcd", "--to", "E", "--write-cd-text", "yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: CD-Text is not written"), std::string::npos) << r.err;
}

// What `dwtool write` cannot do with a project of audio tracks it says, once each, in plain lines,
// and the exit code tells it: a verification left out, a DVD in the recorder, a missing sound
// file, a CD-Extra project that holds audio tracks.
struct AudioWriteRow {
  const char* name;
  std::vector<std::string> tracks;     // `dwtool new` arguments after the project ("DIR/" starts the scratch folder)
  const char* medium;
  std::vector<std::string> options;    // `dwtool write` options after --to E
  const char* removed;                 // a source removed before the write ("" none)
  int exitCode;
  std::vector<std::string> said;       // lines (parts) in standard error
  bool written;                        // the disc holds a session afterwards
};

class AudioWriteSays : public ::testing::TestWithParam<AudioWriteRow> {};

TEST_P(AudioWriteSays, WhatItLeavesOutOrCannotDo) {
  ORV_REQUIRE_TOOL("sox");
  const AudioWriteRow& row = GetParam();
  const std::string dir = orv::test::MakeTempDir("audiosays");
  ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/t.wav"));
  ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/gone.wav"));
  MakeTree(dir + "/data", 23);
  std::vector<std::string> args = {Tool("dwtool"), "new", dir + "/p.vcd"};
  for (const std::string& a : row.tracks) args.push_back(a.rfind("DIR/", 0) == 0 ? dir + a.substr(3) : a);
  ASSERT_NO_FATAL_FAILURE(Make(args));
  if (*row.removed) std::filesystem::remove(dir + "/" + row.removed);
  ASSERT_NO_FATAL_FAILURE(InsertBlank(row.medium));
  args = {Tool("dwtool"), "write", dir + "/p.vcd", "--to", "E"};
  args.insert(args.end(), row.options.begin(), row.options.end());
  const auto r = Exec(args);
  EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
  for (const std::string& text : row.said) {
    const std::size_t at = r.err.find(text);
    EXPECT_NE(at, std::string::npos) << text << "\n" << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find(text, at + 1), std::string::npos) << "said twice: " << text;
    }
  }
  // Every line names the program once, and a recorder's outcome is printed once.
  EXPECT_EQ(r.err.find("dwtool write: dwtool"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("occured"), std::string::npos) << r.err;
  const std::size_t outcome = r.out.find(" [1] ORV Virtual DVD-RW (E:): ");
  if (outcome != std::string::npos) {
    EXPECT_EQ(r.out.find(" [1] ORV Virtual DVD-RW (E:): ", outcome + 1), std::string::npos) << r.out;
  }
  const auto list = Exec({Tool("vdrive"), "list"});
  EXPECT_EQ(list.out.find("blank, 0 session(s)") == std::string::npos, row.written) << list.out;
}

const AudioWriteRow kAudioWriteRows[] = {
    {"VerifyOfAnAudioDisc", {"--audio", "DIR/t.wav"}, "cd-r", {"--verify"}, "", 0,
     {"dwtool write: --verify is not done: the project holds audio tracks, and a disc with audio tracks is not "
      "verified\n"},
     true},
    {"VerifyOfAMixedModeDisc", {"--data", "DIR/data", "--audio", "DIR/t.wav"}, "cd-r", {"--verify"}, "", 0,
     {"dwtool write: --verify is not done: the project holds audio tracks, and a disc with audio tracks is not "
      "verified (its data track neither)\n"},
     true},
    // The README's codes: a disc that cannot be written exits 5.
    {"AudioOnADvd", {"--audio", "DIR/t.wav"}, "dvd+r", {}, "", 5,
     {"dwtool write: ORV Virtual DVD-RW (E:): the disc in the recorder is a DVD"}, false},
    {"MissingSoundFileWithSkipMissing", {"--audio", "DIR/gone.wav", "--audio", "DIR/t.wav"}, "cd-r",
     {"--skip-missing"}, "gone.wav", 1,
     {"cannot be written: track 1's file is missing: The audio file \"",
      "dwtool write: --skip-missing leaves out only the missing files of a data track; an audio or image track whose "
      "file is missing stops the write"},
     false},
    {"CdExtraWithAudioTracks", {"--cd-extra", "--data", "DIR/data", "--audio", "DIR/t.wav"}, "cd-r", {}, "", 0,
     {"dwtool write: the project is marked CD-Extra but holds audio tracks: it is written as one session (mixed "
      "mode, the data track first); a CD-Extra is made in two steps: the audio project with --close session, then "
      "a --cd-extra project of the data alone\n"},
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, AudioWriteSays, ::testing::ValuesIn(kAudioWriteRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The project file keeps no length of an audio source: a source rewritten after the project was
// saved goes on the disc as it is now, and the write says which track's source changed.
// A pre-gap of 0 before the second track: written disc at once as set; track at once the
// recorder writes 150 sectors before the track, and the write says so (cd-info reads where the
// track starts).
TEST(AudioDisc, APregapTrackAtOnceMakesLongerIsSaid) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const struct {
    const char* Method;
    bool Told;
    const char* SecondStart;  // as cd-info lists track 2
  } rows[] = {{"tao", true, "  2: 00:05:00  000225 audio"}, {"dao", false, "  2: 00:03:00  000075 audio"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Method);
    const std::string dir = orv::test::MakeTempDir("pregap");
    ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/a.wav"));
    ASSERT_NO_FATAL_FAILURE(MakeSecondOfTone(dir + "/b.wav"));
    ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/gap.vcd", "--audio", dir + "/a.wav", "--audio", dir + "/b.wav"}));
    {
      testing_project::Loaded l(dir + "/gap.vcd");
      ASSERT_TRUE(l.ok);
      l.project->GetTrack(1)->FPregap = 0;
      l.project->Save();
    }
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
    auto r = Exec({Tool("dwtool"), "write", dir + "/gap.vcd", "--to", "E", "--method", row.Method});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string told = "Track at Once writes a pre-gap of at least 150 sectors (2 seconds) before each track: the "
                             "shorter pre-gap of track 2 (0 sectors) is written as 150 sectors.";
    EXPECT_EQ(r.err.find(told) != std::string::npos, row.Told) << r.err;
    ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/disc.cue"}));
    auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find(row.SecondStart), std::string::npos) << info.out;
  }
}

TEST(AudioDisc, ASourceRewrittenAfterTheProjectWasSavedIsWrittenAsItIsNowAndTold) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("cd-info");
  const std::string dir = orv::test::MakeTempDir("audiochanged");
  const auto tone = [&](const std::string& name, const char* seconds) {
    Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir + "/" + name, "synth", seconds, "sine", "200-900",
          "vol", "0.4"});
  };
  ASSERT_NO_FATAL_FAILURE(tone("changing.wav", "6"));
  ASSERT_NO_FATAL_FAILURE(tone("kept.wav", "4.2"));
  ASSERT_NO_FATAL_FAILURE(Make({Tool("dwtool"), "new", dir + "/p.vcd", "--audio", dir + "/changing.wav", "--audio",
                                dir + "/kept.wav"}));
  // The project was saved a while ago (the order must not hang on the clock's resolution); the
  // first source is written anew, 2 seconds long, after it.
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 10;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/p.vcd").c_str(), times, 0), 0);
  times[0].tv_sec -= 10;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/kept.wav").c_str(), times, 0), 0);
  ASSERT_NO_FATAL_FAILURE(tone("changing.wav", "2"));
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  auto r = Exec({Tool("dwtool"), "write", dir + "/p.vcd", "--to", "E", "--method", "dao"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: Track 1: the source \"" + dir +
                       "/changing.wav\" was changed after the project was saved (modified "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the track is written as the file is now, 0:02.00 (150 sectors)."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Track 2:"), std::string::npos) << r.err;
  ASSERT_NO_FATAL_FAILURE(Make({Tool("vdrive"), "export", "E", dir + "/disc.cue"}));
  auto info = Exec({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("  1: 00:02:00  000000 audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  2: 00:06:00  000300 audio"), std::string::npos) << info.out;
  // The 2 seconds now in the file, sample for sample, from the disc's first sector.
  const std::string bin = orv::test::ReadFileBytes(dir + "/disc.bin");
  const auto samples = WaveSamples(dir + "/changing.wav");
  ASSERT_EQ(samples.size(), 150u * 1176);
  ASSERT_GE(bin.size(), 150u * 2352);
  EXPECT_EQ(std::memcmp(bin.data(), samples.data(), 150 * 2352), 0);
  // The project is saved after the write: the next write has nothing to tell.
  ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
  r = Exec({Tool("dwtool"), "write", dir + "/p.vcd", "--to", "E", "--method", "dao"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("was changed after the project was saved"), std::string::npos) << r.err;
}

}  // namespace
