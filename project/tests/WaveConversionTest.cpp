// Wave files of other formats offered for conversion when they become an audio track's source,
// and MP3 sources extracted to wave files: the question, the answers, the names the new files
// get, and the converted audio as soxi and sox see it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "TestHelpers.h"
#include "WrittenDiscSupport.h"
#include "base/settings/DWRSett.h"
#include "base/tools/StartFlags.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "engine/mp3/MP3Streams.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "project/WaveConversion.h"

using namespace writtendisc;
using orv::dialogs::TDialogService;

namespace {

void Make(const std::vector<std::string>& args) {
  auto r = Exec(args);
  ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.out << r.err;
}

std::string Soxi(const char* what, const std::string& file) {
  auto r = Exec({"soxi", what, file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The 16-bit samples of a CD-format wave file (after its 44-byte header).
std::vector<std::int16_t> Samples(const std::string& file) {
  const std::string b = orv::test::ReadFileBytes(file);
  std::vector<std::int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
  if (!s.empty()) std::memcpy(s.data(), b.data() + 44, s.size() * 2);
  return s;
}

double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WaveConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("waveconv");
    SamplesDir = Dir + "/samples";
    std::filesystem::create_directories(SamplesDir);
    GlobalSettings().SetDataPath(2, QString::fromStdString(SamplesDir));
    Project = std::make_unique<TTreeVCD>(Dir + "/Disc.vcd", false);
    Project->MarkLoaded();
    auto& d = TDialogService::Instance();
    d.Reset();
    d.SetScripted(true);
    d.SetMessageHandler(nullptr);
    d.ClearRequests();
  }
  void TearDown() override {
    TDialogService::Instance().ClearRequests();
    orv::project::ConversionRunner() = nullptr;
  }
  TTreeAudioTrack* NewTrack() {
    auto track = std::make_unique<TTreeAudioTrack>(Project.get(), static_cast<int>(Project->ChildCount()) + 1, true);
    return static_cast<TTreeAudioTrack*>(Project->AddTrack(std::move(track)));
  }
  // A new track of Source, the conversion question answered Yes; one question was asked, the
  // conversion's with Shown as the format.
  TTreeAudioTrack* ConvertedTrack(const std::string& source, const std::string& shown) {
    TDialogService::Instance().ClearRequests();
    TDialogService::Instance().QueueAnswer(IDYES);
    TTreeAudioTrack* track = NewTrack();
    track->SetSourceFile(source);
    const auto requests = TDialogService::Instance().Requests();
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].Caption.toStdString(), "Invalid wavefile format");
      EXPECT_EQ(requests[0].Flags, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
      EXPECT_EQ(requests[0].Text.toStdString(), orv::project::InvalidWaveQuestion(shown));
    }
    return track;
  }
  // FFmpeg's stereo CD audio of Source (a plain 44-byte header, as Samples reads it).
  std::vector<std::int16_t> FfmpegSamples(const std::string& source, const std::string& name) {
    const std::string reference = Dir + "/" + name + "-ref.wav";
    Make({"ffmpeg", "-v", "error", "-y", "-i", source, "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "-fflags",
          "+bitexact", "-map_metadata", "-1", reference});
    return Samples(reference);
  }
  std::string Dir, SamplesDir;
  std::unique_ptr<TTreeVCD> Project;
};

TEST_F(WaveConversion, FormatsConvertToCdAudioAsSoxHearsThem) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("soxi");
  struct Case {
    const char* name;
    std::vector<std::string> format;  // sox output options
    const char* shown;                // the format in the question
    std::vector<std::string> remix;   // sox's channels for the reference
  } const cases[] = {
      {"mono8k22", {"-r", "22050", "-c", "1", "-b", "8", "-e", "unsigned"}, "PCM,22.05 kHz; 8 Bit; Mono", {"1", "1"}},
      {"stereo24k48", {"-r", "48000", "-c", "2", "-b", "24"}, "PCM,48 kHz; 24 Bit; Stereo", {"1", "2"}},
      {"mono16k44", {"-r", "44100", "-c", "1", "-b", "16"}, "PCM,44.1 kHz; 16 Bit; Mono", {"1", "1"}},
      {"float32k32", {"-r", "32000", "-c", "2", "-b", "32", "-e", "floating-point"}, "IEEE Float,32 kHz; 32 Bit; Stereo",
       {"1", "2"}},
      {"quad16k96", {"-r", "96000", "-c", "4", "-b", "16"}, "PCM,96 kHz; 16 Bit; 4 Channels", {"1", "2"}},
      {"int32k11", {"-r", "11025", "-c", "2", "-b", "32", "-e", "signed"}, "PCM,11.025 kHz; 32 Bit; Stereo", {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir + "/" + c.name + ".wav";
    std::vector<std::string> make = {"sox", "-n"};
    make.insert(make.end(), c.format.begin(), c.format.end());
    make.insert(make.end(), {source, "synth", "2.3", "sine", "300-900", "sine", "523", "vol", "0.6"});
    ASSERT_NO_FATAL_FAILURE(Make(make));
    TTreeAudioTrack* track = ConvertedTrack(source, c.shown);
    const std::string converted = SamplesDir + "/" + c.name + " (CD Format).wav";
    EXPECT_EQ(track->FFileName, converted);
    EXPECT_EQ(track->FTitle, c.name);  // the chosen file's name
    EXPECT_EQ(Soxi("-r", converted), "44100");
    EXPECT_EQ(Soxi("-c", converted), "2");
    EXPECT_EQ(Soxi("-b", converted), "16");
    EXPECT_EQ(Soxi("-e", converted), "Signed Integer PCM");
    // Length: the source's samples at 44,100 Hz, rounded.
    const long frames = std::stol(Soxi("-s", source));
    const int rate = std::stoi(Soxi("-r", source));
    const long expected = std::lround(double(frames) * 44100.0 / rate);
    EXPECT_EQ(std::stol(Soxi("-s", converted)), expected);
    EXPECT_EQ(track->FWaveDataSize, expected * 4);
    EXPECT_EQ(track->FSectors, expected * 4 / 2352);

    // The audio is sox's own conversion of the same channels.
    const std::string reference = Dir + "/" + c.name + "-ref.wav";
    std::vector<std::string> ref = {"sox", source, "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", reference,
                                    "remix"};
    ref.insert(ref.end(), c.remix.begin(), c.remix.end());
    ASSERT_NO_FATAL_FAILURE(Make(ref));
    EXPECT_GT(Correlation(Samples(converted), Samples(reference)), 0.995);
  }
}

// A wave of more than two channels (a film's 5.1, a 7.1 or quad mix) becomes CD audio with every
// speaker heard, mixed down as FFmpeg mixes: a tone in each channel of its own, so that a centre
// or a surround left out, or weights of another mix, show. The speakers come from the
// extensible format's mask, or, for a plain header that names none, are FFmpeg's usual ones.
TEST_F(WaveConversion, MoreChannelsMixDownAsFfmpegMixesThem) {
  ORV_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    const char* layout;  // the speakers, by FFmpeg's names
    int channels;
    bool plainHeader;  // format tag 1 and no speakers named
    const char* shown;
  } const cases[] = {
      {"film51", "FL+FR+FC+LFE+SL+SR", 6, false, "PCM,44.1 kHz; 16 Bit; 6 Channels"},
      {"back51", "FL+FR+FC+LFE+BL+BR", 6, false, "PCM,44.1 kHz; 16 Bit; 6 Channels"},
      {"cinema71", "FL+FR+FC+LFE+BL+BR+SL+SR", 8, false, "PCM,44.1 kHz; 16 Bit; 8 Channels"},
      {"quad", "FL+FR+BL+BR", 4, false, "PCM,44.1 kHz; 16 Bit; 4 Channels"},
      {"three", "FL+FR+FC", 3, false, "PCM,44.1 kHz; 16 Bit; 3 Channels"},
      {"unnamed6", "FL+FR+FC+LFE+SL+SR", 6, true, "PCM,44.1 kHz; 16 Bit; 6 Channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tones;
    for (int k = 0; k < c.channels; ++k)
      tones += (k ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(200 + 110 * k) + "*t)";
    const std::string source = Dir + "/" + c.name + ".wav";
    const std::string make = "aevalsrc=" + tones + ":s=44100:d=1.5:c=" + c.layout;
    if (!c.plainHeader) {
      ASSERT_NO_FATAL_FAILURE(Make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", make, "-c:a", "pcm_s16le", source}));
    } else {
      const std::string raw = Dir + "/" + c.name + ".raw";
      ASSERT_NO_FATAL_FAILURE(Make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", make, "-f", "s16le", raw}));
      const std::string data = orv::test::ReadFileBytes(raw);
      std::string header = "RIFF....WAVEfmt ";
      auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) header += char((v >> (8 * i)) & 0xFF);
      };
      put(16, 4), put(1, 2), put(std::uint32_t(c.channels), 2), put(44100, 4), put(44100u * 2 * c.channels, 4);
      put(std::uint32_t(2 * c.channels), 2), put(16, 2);
      header += "data";
      put(std::uint32_t(data.size()), 4);
      const std::uint32_t riff = std::uint32_t(header.size() - 8 + data.size());
      for (int i = 0; i < 4; ++i) header[std::size_t(4 + i)] = char((riff >> (8 * i)) & 0xFF);
      orv::test::WriteFileBytes(source, header + data);
    }
    ConvertedTrack(source, c.shown);
    const std::vector<std::int16_t> expected = FfmpegSamples(source, c.name);
    const std::vector<std::int16_t> ours = Samples(SamplesDir + "/" + c.name + " (CD Format).wav");
    ASSERT_EQ(ours.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(expected[i])));
    EXPECT_LE(worst, 2) << "largest difference from FFmpeg's mix, in 16-bit steps";
  }
}

// MP3 audio in a wave file (format tag 0x55, as some recorders and older editors save it) is
// asked about like any other format and decoded by the MP3 decoder: the samples are FFmpeg's
// decoding of the same file, the length its frames' less nothing.
TEST_F(WaveConversion, Mp3InAWaveFileIsDecoded) {
  ORV_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    const char* rate;
    const char* channels;
    const char* shown;
  } const cases[] = {
      {"recorder", "44100", "2", "MPEG Layer-3,44.1 kHz; 0 Bit; Stereo"},
      {"dictation", "22050", "1", "MPEG Layer-3,22.05 kHz; 0 Bit; Mono"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir + "/" + c.name + ".wav";
    ASSERT_NO_FATAL_FAILURE(Make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=0.3*sin(2*PI*(200+300*t)*t):s=44100:d=2", "-ar", c.rate, "-ac", c.channels,
                                  "-c:a", "libmp3lame", "-b:a", "64k", "-f", "wav", source}));
    TTreeAudioTrack* track = ConvertedTrack(source, c.shown);
    const std::string converted = SamplesDir + "/" + c.name + " (CD Format).wav";
    EXPECT_EQ(track->FFileName, converted);
    EXPECT_FALSE(track->FIsMP3);

    const auto expected = FfmpegSamples(source, c.name), ours = Samples(converted);
    EXPECT_EQ(track->FWaveDataSize, std::int64_t(ours.size()) * 2);
    EXPECT_NEAR(double(ours.size()), double(expected.size()), 2 * 44100 * 0.002) << "within 2 ms of FFmpeg's length";
    EXPECT_GT(Correlation(ours, expected), 0.999);
  }
}

TEST_F(WaveConversion, AnswersAndNamesNeverReplaceAFile) {
  ORV_REQUIRE_TOOL("sox");
  const std::string source = Dir + "/voice.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", source, "synth", "0.5", "sine", "440"}));
  const std::string cd = Dir + "/cd.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", cd, "synth", "0.5", "sine", "440"}));
  TTreeAudioTrack* track = NewTrack();
  track->SetSourceFile(cd);

  // No: refused, the track keeps its source, nothing is written.
  TDialogService::Instance().QueueAnswer(IDNO);
  try {
    track->SetSourceFile(source);
    FAIL() << "a refused conversion must raise";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The wavefile has not been added to the vororod UD");
  }
  EXPECT_EQ(track->FFileName, cd);
  EXPECT_TRUE(FilesIn(SamplesDir).empty());

  // A program started hidden (automation) puts the question on top of every window.
  ExtraBoxFlags = 0x51000;
  TDialogService::Instance().ClearRequests();
  TDialogService::Instance().QueueAnswer(IDNO);
  EXPECT_THROW(track->SetSourceFile(source), ETrackUnavailable);
  ExtraBoxFlags = 0;
  ASSERT_EQ(TDialogService::Instance().Requests().size(), 1u);
  EXPECT_EQ(TDialogService::Instance().Requests()[0].Flags,
            MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST | MB_SYSTEMMODAL);

  // A file of the target's name stays as it is; each conversion gets the next free name.
  orv::test::WriteFileBytes(SamplesDir + "/voice (CD Format).wav", "the user's own file");
  for (const char* name : {"voice (CD Format) (1).wav", "voice (CD Format) (2).wav"}) {
    TDialogService::Instance().QueueAnswer(IDYES);
    track->SetSourceFile(source);
    EXPECT_EQ(track->FFileName, SamplesDir + "/" + name);
  }
  EXPECT_EQ(orv::test::ReadFileBytes(SamplesDir + "/voice (CD Format).wav"), "the user's own file");

  // A cancelled conversion leaves neither its name nor a partial file, and the source as it was.
  orv::project::ConversionRunner() = [](const std::string& status, bool cancellable,
                                        const std::function<void(const orv::project::TConversionProgress&)>& work) {
    EXPECT_EQ(status, "Converting wave file");
    EXPECT_TRUE(cancellable);
    work([](int percent) { return percent >= 50; });
  };
  TDialogService::Instance().QueueAnswer(IDYES);
  EXPECT_THROW(track->SetSourceFile(source), EAbort);
  EXPECT_EQ(track->FFileName, SamplesDir + "/voice (CD Format) (2).wav");
  EXPECT_EQ(FilesIn(SamplesDir),
            (std::vector<std::string>{"voice (CD Format) (1).wav", "voice (CD Format) (2).wav", "voice (CD Format).wav"}));

  // The property sheet's check refuses with the invalid-file text.
  TDialogService::Instance().QueueAnswer(IDNO);
  std::string chosen = source;
  try {
    track->CheckSourceFormat(chosen);
    FAIL() << "a refused conversion must raise";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "The audio file \"" + source + "\" is invalid.");
  }
}

// CD audio whose format chunk is not the first: a broadcast wave from a field recorder, a file
// that reserves room for a larger header (ffmpeg's "-rf64 auto" puts a "JUNK" chunk first), or an
// RF64 file (a recorder's take that may pass 4 GiB, its sizes in a "ds64" chunk). Its samples
// are the track's as they stand, with no question and no converted copy; RF64 of another rate
// converts as any other wave does.
TEST_F(WaveConversion, CdAudioBehindOtherChunksIsTakenAsItStands) {
  ORV_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    std::vector<std::string> options;  // ffmpeg's wave muxer
    const char* rate;
    const char* firstChunk;
    const char* shown;  // the conversion question's format; none: taken as it stands
  } const cases[] = {
      {"field", {"-rf64", "auto", "-write_bext", "1", "-metadata", "description=Take 3"}, "44100", "JUNK", nullptr},
      {"rf64", {"-rf64", "always"}, "44100", "ds64", nullptr},
      {"rf64 48k", {"-rf64", "always"}, "48000", "ds64", "PCM,48 kHz; 16 Bit; Stereo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Dir + "/" + c.name + ".wav";
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     std::string("sine=d=1:f=440:r=") + c.rate, "-ac", "2", "-c:a", "pcm_s16le"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.push_back(source);
    ASSERT_NO_FATAL_FAILURE(Make(make));
    ASSERT_EQ(orv::test::ReadFileBytes(source).substr(12, 4), c.firstChunk);
    TTreeAudioTrack* track = nullptr;
    if (c.shown) {
      track = ConvertedTrack(source, c.shown);
      EXPECT_EQ(track->FFileName, SamplesDir + "/" + c.name + " (CD Format).wav");
    } else {
      TDialogService::Instance().ClearRequests();
      track = NewTrack();
      track->SetSourceFile(source);
      EXPECT_TRUE(TDialogService::Instance().Requests().empty());
      EXPECT_EQ(track->FFileName, source);
    }
    ASSERT_EQ(track->GetSourceBytes(), 44100 * 4);
    // The stream starts at the first sample, past the chunks before and after the format.
    auto stream = track->OpenSourceStream();
    std::vector<std::int16_t> read(44100 * 2);
    ASSERT_EQ(stream->Read(read.data(), std::int64_t(read.size() * 2)), std::int64_t(read.size() * 2));
    if (c.shown) EXPECT_GT(Correlation(read, FfmpegSamples(source, c.name)), 0.999);
    else EXPECT_EQ(read, FfmpegSamples(source, c.name));
  }
  EXPECT_EQ(FilesIn(SamplesDir), std::vector<std::string>{"rf64 48k (CD Format).wav"});
}

TEST_F(WaveConversion, FormatsThatDoNotConvertAreRefusedWithoutAQuestion) {
  ORV_REQUIRE_TOOL("sox");
  const std::string alaw = Dir + "/phone.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", alaw, "synth", "0.3", "sine", "440"}));
  TTreeAudioTrack* track = NewTrack();
  try {
    track->SetSourceFile(alaw);
    FAIL() << "an A-law wave must be refused";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("phone.wav\" is invalid. Its format (Format 0x0006,8 kHz; 8 Bit; Mono)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
  EXPECT_TRUE(FilesIn(SamplesDir).empty());
}

TEST_F(WaveConversion, DwtoolNewConvertsAndSaysSo) {
  ORV_REQUIRE_TOOL("sox");
  const std::string source = Dir + "/memo.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", source, "synth", "1", "sine", "440"}));
  GlobalSettings().Save();  // dwtool reads the samples folder from the settings
  auto r = Exec({Tool("dwtool"), "new", "--audio", source, Dir + "/memo.vcd"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("dwtool new: Invalid wavefile format: A wavefile for an audio track must have the following "
                       "format:"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("PCM,16 kHz; 16 Bit; Mono"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[answered Yes]"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(SamplesDir + "/memo (CD Format).wav"));
  auto dump = Exec({Tool("dwtool"), "dump", Dir + "/memo.vcd"});
  EXPECT_NE(dump.out.find("memo (CD Format).wav"), std::string::npos) << dump.out;
}

// Where converted waves go, as a user meets it: without settings of its own, into the user's
// data folder (never beside the program); with --convert-to, into the folder given, the
// settings left as they are; a folder that does not exist is refused before anything is made.
TEST_F(WaveConversion, DwtoolNewConvertsIntoTheUsersFolderOrTheOneGiven) {
  ORV_REQUIRE_TOOL("sox");
  const std::string source = Dir + "/memo.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", source, "synth", "1", "sine", "440"}));
  // Each case has a fresh settings folder; this one stores nothing in it.
  const std::string own = orv::paths::XdgDataHome() + "/orv/Audio";
  auto r = Exec({Tool("dwtool"), "new", "--audio", source, Dir + "/a.vcd"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(own + "/memo (CD Format).wav")) << r.err;
  EXPECT_NE(r.err.find("converted to \"" + own + "/memo (CD Format).wav\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(orv::paths::ProgramDir()), std::string::npos) << r.err;

  const std::string chosen = Dir + "/converted here";
  std::filesystem::create_directories(chosen);
  r = Exec({Tool("dwtool"), "new", "--convert-to", chosen, "--audio", source, Dir + "/b.vcd"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(chosen + "/memo (CD Format).wav"));
  auto dump = Exec({Tool("dwtool"), "dump", Dir + "/b.vcd"});
  EXPECT_NE(dump.out.find(chosen + "/memo (CD Format).wav"), std::string::npos) << dump.out;
  EXPECT_FALSE(std::filesystem::exists(own + "/memo (CD Format) (1).wav")) << "the option is not the settings'";

  r = Exec({Tool("dwtool"), "new", "--convert-to", Dir + "/nowhere", "--audio", source, Dir + "/c.vcd"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dwtool new: the folder \"" + Dir + "/nowhere\" (--convert-to) does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(Dir + "/c.vcd"));
}

TEST_F(WaveConversion, ExtractedMp3TakesTheNextFreeName) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  const std::string wave = Dir + "/song-src.wav";
  ASSERT_NO_FATAL_FAILURE(Make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "1.5", "sine", "440"}));
  const std::string mp3 = Dir + "/song.mp3";
  ASSERT_NO_FATAL_FAILURE(Make({"lame", "--quiet", wave, mp3}));
  orv::test::WriteFileBytes(Dir + "/song.wav", "one");
  orv::test::WriteFileBytes(Dir + "/song (1).wav", "two");
  const std::string made = orv::project::ExtractMp3ToWave(mp3);
  EXPECT_EQ(made, Dir + "/song (2).wav");
  EXPECT_EQ(orv::test::ReadFileBytes(Dir + "/song.wav"), "one");
  EXPECT_EQ(orv::test::ReadFileBytes(Dir + "/song (1).wav"), "two");
  EXPECT_EQ(Soxi("-r", made), "44100");
  EXPECT_EQ(Soxi("-c", made), "2");
  TTreeAudioTrack* track = NewTrack();
  track->SetSourceFile(made);
  EXPECT_FALSE(track->FIsMP3);
  EXPECT_EQ(track->FWaveDataSize, TMP3DecodeStream(mp3).GetSize());
}

}  // namespace
