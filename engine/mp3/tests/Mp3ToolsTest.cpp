// The scan, the decoder and the encoder checked against ffprobe and mpg123 on fixtures that sox,
// lame, ffmpeg and id3v2 make at test time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/mp3/ID3.h"
#include "engine/mp3/MP3Streams.h"
#include "engine/mp3/MpegAudio.h"
#include "engine/mp3/tests/Mp3Fixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::mp3test;
namespace fs = std::filesystem;

// Stands first in a test body, because the fixtures are made by these tools on first use. It
// expands to several statements, and the last one takes its semicolon from the place of use.
#define REQUIRE_MP3_TOOLS()        \
  ORV_REQUIRE_TOOL("sox");         \
  ORV_REQUIRE_TOOL("lame");        \
  ORV_REQUIRE_TOOL("ffmpeg");      \
  ORV_REQUIRE_TOOL("ffprobe");     \
  ORV_REQUIRE_TOOL("mpg123");      \
  ORV_REQUIRE_TOOL("id3v2")

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

std::string Probe(const std::string& path, const std::string& entries, bool countPackets = false) {
  // Selecting a:0 leaves out the cover picture, which ffprobe lists as a video stream of the file.
  std::vector<std::string> argv{"ffprobe", "-v", "error", "-select_streams", "a:0"};
  if (countPackets) argv.push_back("-count_packets");
  // nw=1 and nk=1 leave the bare value without section marks and key, ready to be compared or
  // converted.
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1:nk=1", path});
  return Trim(RunTool(argv));
}

std::string DecodeAll(const std::string& path) {
  const std::string out = orv::test::MakeTempDir("pcm") + "/out.pcm";
  DecodeMp3File(path, out, nullptr, nullptr);
  return orv::test::ReadFileBytes(out);
}

// Files in Folder, names only (to see that no temporary file was left).
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

class Mp3Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Mp3Fixture, ScanAgreesWithFfprobe) {
  REQUIRE_MP3_TOOLS();
  const TFixture& f = Fixture(GetParam());
  const std::string path = FixturePath(f.name);
  TMpegFileInfo info;
  ASSERT_EQ(ReadMpegFileInfo(path, info, false), 0);
  const int packets = std::stoi(Probe(path, "stream=nb_read_packets", true));
  EXPECT_EQ(info.FrameCount, packets + f.leadingInfoFrames);
  // The first packet ffprobe reads starts after the frames it skips.
  const std::string firstPos =
      Trim(RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_packets", "-read_intervals", "%+#1",
                "-show_entries", "packet=pos", "-of", "default=nw=1:nk=1", path}));
  TMpegHeader h;
  std::string head(4, '\0');
  std::ifstream(path, std::ios::binary).seekg(info.DataStart).read(head.data(), 4);
  ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>(head.data()), h), 0);
  // Where an Info frame leads, DataStart points at it, and the audio begins one length of that
  // frame later; with 0 such frames the two positions must be equal.
  EXPECT_EQ(static_cast<std::int64_t>(info.DataStart) + f.leadingInfoFrames * MpegFrameLength(h),
            std::stoll(firstPos.substr(0, firstPos.find('\n'))));
  EXPECT_EQ(info.SampleRate, f.rate);
  EXPECT_EQ(std::to_string(info.SampleRate), Probe(path, "stream=sample_rate"));
  TMpegFileInfo quick;
  ASSERT_EQ(ReadMpegFileInfo(path, quick, true), 0);
  EXPECT_EQ(quick.DataStart, info.DataStart);
  // Both scans find the same first frame; the quick one estimates the count from the file size,
  // hence the tolerance of one.
  EXPECT_LE(std::abs(quick.FrameCount - info.FrameCount), 1);
}

TEST_P(Mp3Fixture, DecodedPcmMatchesMpg123AndFfmpeg) {
  REQUIRE_MP3_TOOLS();
  const TFixture& f = Fixture(GetParam());
  const std::string path = FixturePath(f.name);
  const std::string ours = DecodeAll(path);
  TMP3DecodeStream stream(path);
  EXPECT_EQ(stream.GetSize(), static_cast<std::int64_t>(ours.size()));
  // Four bytes make one stereo sample of 16 bits, so a remainder would mean a sample cut in half.
  EXPECT_EQ(ours.size() % 4, 0u);
  // mpg123's own resampler delays its output by a few samples (its filter's delay is not taken
  // out): the same audio, shifted by at most 16 samples.
  const std::string mpg123 = RunTool({"mpg123", "-q", "-r", "44100", "--stereo", "-s", path});
  // 529 samples at the file's own rate are 529 × 44100 / 32000, about 729, at 32 kHz, and 1058 at
  // 22.05 kHz. The two lengths may differ by that much.
  const double delay = 529.0 * 44100 / f.rate;  // the decoder's delay in CD samples
  EXPECT_NEAR(static_cast<double>(ours.size()) / 4, static_cast<double>(mpg123.size()) / 4, delay);
  int lag = 0;
  double c = BestCorrelation(Samples(mpg123), Samples(ours), 600, lag);
  // At 44.1 kHz nothing is resampled, so the samples must line up; the other rates may be shifted
  // and differ a little through the two resamplers.
  EXPECT_LE(std::abs(lag), f.rate == 44100 ? 0 : 16);
  EXPECT_GT(c, f.rate == 44100 ? 0.99999 : 0.998);
  // ffmpeg (its own decoder and resampler) gives the same samples without a shift.
  const std::string ffmpeg = RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ar", "44100", "-ac", "2", "-f", "s16le", "-"});
  EXPECT_NEAR(static_cast<double>(ours.size()) / 4, static_cast<double>(ffmpeg.size()) / 4, 1);
  c = BestCorrelation(Samples(ffmpeg), Samples(ours), 600, lag);
  EXPECT_EQ(lag, 0);
  EXPECT_GT(c, 0.9999);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3Fixture,
                         ::testing::Values("l3_44_stereo.mp3", "l3_44_mono.mp3", "l3_48_stereo.mp3", "l3_48_mono.mp3",
                                           "l3_32_stereo.mp3", "l3_32_mono.mp3", "l3_22_stereo.mp3",
                                           "l3_44_info.mp3", "l2_48_stereo.mp2", "v23.mp3", "v1.mp3", "both.mp3",
                                           "v24pic.mp3"),
                         [](const auto& info) {
                           // Test names take letters, digits and underscores only:
                           // l3_44_stereo.mp3 becomes l3_44_stereo_mp3. The cast matters because
                           // isalnum is undefined for negative values.
                           std::string n = info.param;
                           for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(Mp3DecodeStream, ReadsInOddCountsSeeksInMillisecondsAndReportsTheSize) {
  REQUIRE_MP3_TOOLS();
  const std::string path = FixturePath("l3_44_stereo.mp3");
  const std::string whole = DecodeAll(path);
  TMP3DecodeStream s(path);
  EXPECT_EQ(s.GetSize(), static_cast<std::int64_t>(whole.size()));
  // From the end, the answer is in bytes; from the beginning and the current position it is in
  // milliseconds, as the calls below show.
  EXPECT_EQ(s.Seek(0, soFromEnd), s.GetSize());
  EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
  // Reads of odd sizes, cutting samples, give the same bytes as one whole read.
  std::string joined;
  // The sizes run 1, 4, 7, 10 and so on; three of four are no multiple of the 4-byte stereo
  // sample, so reads start and stop inside samples.
  for (int n = 1; static_cast<std::int64_t>(joined.size()) < s.GetSize(); n = n % 4099 + 3) {
    std::string buffer(static_cast<std::size_t>(n), '\0');
    const std::int64_t got = s.Read(buffer.data(), n);
    ASSERT_GT(got, 0);
    joined.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // Compared as a bool, so a mismatch does not print half a megabyte.
  EXPECT_TRUE(joined == whole);
  char byte = 0;
  EXPECT_EQ(s.Read(&byte, 1), 0);
  // One second in: 176400 bytes of CD audio.
  EXPECT_EQ(s.Seek(1000, soFromBeginning), 1000);
  std::string part(44100, '\0');
  ASSERT_EQ(s.Read(part.data(), 44100), 44100);
  EXPECT_TRUE(part == whole.substr(176400, 44100));
  // The 44100 bytes just read are 44100 / 176400 of a second, 250 ms, so 1000 has become 1250.
  EXPECT_EQ(s.Seek(0, soFromCurrent), 1250);
  EXPECT_EQ(s.Seek(-250, soFromCurrent), 1000);
  ASSERT_EQ(s.Read(part.data(), 44100), 44100);
  EXPECT_TRUE(part == whole.substr(176400, 44100));
  EXPECT_EQ(s.Write("x", 1), 0);
}

TEST(Mp3DecodeStream, RefusesFilesWithoutAudio) {
  const std::string dir = orv::test::MakeTempDir("bad");
  orv::test::WriteFileBytes(dir + "/text.mp3", std::string(20000, 'x'));
  try {
    TMP3DecodeStream s(dir + "/text.mp3");
    ADD_FAILURE() << "accepted";
  } catch (const EMP3Error& e) {
    EXPECT_EQ(e.Message(), "The audio file \"" + dir + "/text.mp3\" is invalid.");
  }
  EXPECT_THROW(TMP3DecodeStream(dir + "/none.mp3"), EFOpenError);
}

// Junk inside the audio (after a quarter of the frames): zeros and random bytes of a few sizes.
// The decoder passes it and the file keeps the length ffmpeg decodes from it, or the file is
// refused at once with the reason; it is never cut short in silence.
TEST(Mp3DecodeStream, JunkInsideTheAudioIsPassedOrTheFileRefused) {
  REQUIRE_MP3_TOOLS();
  const std::string clean = orv::test::ReadFileBytes(FixturePath("l3_44_stereo.mp3"));
  TMpegFileInfo info;
  ASSERT_EQ(ReadMpegFileInfo(FixturePath("l3_44_stereo.mp3"), info, false), 0);
  // The start of the frame a quarter in, walking the frames from the first.
  std::size_t cut = info.DataStart;
  for (int frame = 0; frame < info.FrameCount / 4; ++frame) {
    TMpegHeader h;
    ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>(clean.data() + cut), h), 0);
    // Adding each length lands on the next header, so the junk later goes between two frames and
    // leaves the bytes of both intact.
    cut += static_cast<std::size_t>(MpegFrameLength(h));
  }
  const std::int64_t cleanSize = TMP3DecodeStream(FixturePath("l3_44_stereo.mp3")).GetSize();
  const std::string dir = orv::test::MakeTempDir("junk");
  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  std::uint32_t seed = 7;
  for (const int size : {500, 2000, 5000, 20000})
    for (const bool random : {false, true}) {
      std::string junk(static_cast<std::size_t>(size), '\0');
      // The top byte of the generator is taken, since the low bits of such a generator repeat
      // after a short period.
      if (random)
        for (char& c : junk) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      const std::string name = dir + "/junk" + std::to_string(size) + (random ? "r" : "z") + ".mp3";
      SCOPED_TRACE(name);
      orv::test::WriteFileBytes(name, clean.substr(0, cut) + junk + clean.substr(cut));
      try {
        TMP3DecodeStream s(name);
        // Within a few frames (1,152 samples of 4 bytes each) of the clean file and of ffmpeg's
        // decode: random junk can hold a sync pattern that a decoder takes for a frame or two.
        constexpr std::int64_t kFew = 4 * 1152 * 4;
        // kFew is 18432 bytes, about a tenth of a second; a decoder that stopped at the junk would
        // lose some 2 seconds and miss it by far.
        EXPECT_LE(std::llabs(s.GetSize() - cleanSize), kFew) << s.GetSize() << " vs " << cleanSize;
        const std::string pcm = dir + "/ff.pcm";
        RunTool({"ffmpeg", "-v", "quiet", "-y", "-i", name, "-f", "s16le", "-ar", "44100", "-ac", "2", pcm});
        EXPECT_LE(std::llabs(s.GetSize() - static_cast<std::int64_t>(orv::test::ReadFileBytes(pcm).size())), kFew);
      } catch (const EMP3Error& e) {
        // A refusal passes only when its detail names the damage.
        EXPECT_NE(e.Detail().find("the MPEG audio is damaged: only"), std::string::npos) << e.Detail();
      }
    }
}

TEST(Mp3Conversion, CancelAndFailureLeaveNoOutput) {
  REQUIRE_MP3_TOOLS();
  const std::string dir = orv::test::MakeTempDir("cancel");
  int calls = 0;
  // The first call lets the work go on and the second cancels it, so the cancel comes after work
  // has begun.
  auto cancelSecond = [&](void*, std::int64_t, bool& cancel, std::int64_t) { cancel = ++calls == 2; };
  EXPECT_THROW(DecodeMp3File(FixturePath("l3_44_stereo.mp3"), dir + "/a.pcm", cancelSecond, nullptr), EAbort);
  // The counter has to start over: left at 2 or more, the callback would not cancel again.
  calls = 0;
  EXPECT_THROW(ConvertMp3ToWave(FixturePath("l3_44_stereo.mp3"), dir + "/a.wav", cancelSecond, nullptr), EAbort);
  orv::test::WriteFileBytes(dir + "/bad.mp3", std::string(5000, 'x'));
  EXPECT_THROW(DecodeMp3File(dir + "/bad.mp3", dir + "/b.pcm", nullptr, nullptr), EMP3Error);
  EXPECT_THROW(ConvertMp3ToWave(dir + "/bad.mp3", dir + "/b.wav", nullptr, nullptr), EMP3Error);
  // Only the input is left: neither an output nor a temporary file from the four failed calls.
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"bad.mp3"});
}

TEST(Mp3Conversion, WaveFileIsCDAudioOfTheDecodedLength) {
  REQUIRE_MP3_TOOLS();
  const std::string dir = orv::test::MakeTempDir("wave");
  const std::string mp3 = FixturePath("l3_32_stereo.mp3");
  std::vector<std::int64_t> done;
  std::int64_t total = 0;
  ConvertMp3ToWave(mp3, dir + "/out.wav",
                   [&](void* track, std::int64_t d, bool&, std::int64_t t) {
                     EXPECT_EQ(track, &done);
                     done.push_back(d);
                     total = t;
                   },
                   &done);
  const std::string pcm = DecodeAll(mp3);
  const std::string wave = orv::test::ReadFileBytes(dir + "/out.wav");
  ASSERT_EQ(wave.size(), pcm.size() + 44);
  EXPECT_TRUE(wave.substr(44) == pcm);
  EXPECT_EQ(Trim(RunTool({"soxi", "-r", dir + "/out.wav"})), "44100");
  EXPECT_EQ(Trim(RunTool({"soxi", "-c", dir + "/out.wav"})), "2");
  EXPECT_EQ(Trim(RunTool({"soxi", "-b", dir + "/out.wav"})), "16");
  // soxi counts samples per channel, so the byte count is divided by 4.
  EXPECT_EQ(Trim(RunTool({"soxi", "-s", dir + "/out.wav"})), std::to_string(pcm.size() / 4));
  // Progress is measured in bytes of the MP3 file, not of the wave file.
  EXPECT_EQ(total, static_cast<std::int64_t>(fs::file_size(mp3)));
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_LE(done.back(), total);
  EXPECT_GT(done.back(), total * 9 / 10);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.wav"});
}

TEST(Mp3Encode, FfprobeReadsCDRateStereoOfTheRightDuration) {
  REQUIRE_MP3_TOOLS();
  const std::string dir = orv::test::MakeTempDir("enc");
  const std::string source = orv::test::ReadFileBytes(SourcePcm());
  {
    // The stream lives in its own block so that it is gone before the file is examined.
    TMP3EncodeStream enc(dir + "/out.mp3");
    // Odd sizes: samples cut between calls are kept for the next.
    for (std::size_t pos = 0; pos < source.size();) {
      // 44101 is one more than a multiple of 4, so the leftover grows 1, 2, 3, 0 bytes from call
      // to call; the 882000 source bytes take 20 calls.
      const std::size_t n = std::min<std::size_t>(44101, source.size() - pos);
      ASSERT_EQ(enc.Write(source.data() + pos, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
      pos += n;
    }
    EXPECT_FALSE(fs::exists(dir + "/out.mp3"));  // only once finished
    enc.Finish();
  }
  const std::string out = dir + "/out.mp3";
  EXPECT_EQ(Probe(out, "stream=sample_rate"), "44100");
  EXPECT_EQ(Probe(out, "stream=channels"), "2");
  EXPECT_EQ(Probe(out, "stream=codec_name"), "mp3");
  // The same PCM encoded by the lame program: ffprobe gives both the same duration (to a frame).
  RunTool({"lame", "--quiet", "-r", "-s", "44.1", "--signed", "--little-endian", "--bitwidth", "16", "-b", "128",
           SourcePcm(), dir + "/lame.mp3"});
  EXPECT_NEAR(std::stod(Probe(out, "format=duration")), std::stod(Probe(dir + "/lame.mp3", "format=duration")), 1152.0 / 44100);
  EXPECT_NEAR(std::stod(Probe(out, "format=duration")), 5.0, 0.06);
  // mpg123 decodes it back to the source (gapless, so without a shift).
  const std::string back = RunTool({"mpg123", "-q", "-s", out});
  EXPECT_NEAR(static_cast<double>(back.size()) / 4, 5.0 * 44100, 1152);
  int lag = 0;
  // The codec is lossy, so the bound is lower than for two decoders of the same file.
  EXPECT_GT(BestCorrelation(Samples(source), Samples(back), 600, lag), 0.98);
  // mpg123 can trim the encoder's delay only when the file states it, so lag 0 also checks that
  // this information was written.
  EXPECT_EQ(lag, 0);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"lame.mp3", "out.mp3"}));
}

TEST(Mp3Encode, AStreamLeftUnfinishedLeavesNoFile) {
  // As a cancelled rip leaves it: whole samples written, Finish never called.
  const std::string dir = orv::test::MakeTempDir("enc");
  {
    // Destruction without Finish is expected to remove what was written so far.
    TMP3EncodeStream enc(dir + "/out.mp3");
    const std::string pcm(176400, '\1');
    EXPECT_EQ(enc.Write(pcm.data(), static_cast<std::int64_t>(pcm.size())), static_cast<std::int64_t>(pcm.size()));
  }
  EXPECT_TRUE(Listing(dir).empty());
}

TEST(Mp3Encode, AnUnfinishedStreamEndingInsideASampleLeavesNoFile) {
  const std::string dir = orv::test::MakeTempDir("enc");
  {
    TMP3EncodeStream enc(dir + "/out.mp3");
    // Six bytes are one stereo sample and a half. Write accepts them, since the rest could still
    // arrive; Finish cannot complete the sample and throws.
    EXPECT_EQ(enc.Write("\1\2\3\4\5\6", 6), 6);
    EXPECT_THROW(enc.Finish(), EMP3Error);
  }
  EXPECT_TRUE(Listing(dir).empty());
}

TEST(Mp3DecoderLibrary, BlocksOfCDAudioAsTheWholeDecode) {
  REQUIRE_MP3_TOOLS();
  for (const char* name : {"l3_32_stereo.mp3", "l3_44_info.mp3", "l3_22_stereo.mp3"}) {
    const std::string path = FixturePath(name);
    // Decoded before InitMpegDecoder is called, because the library allows one decoding at a time
    // per process.
    const std::string whole = DecodeAll(path);
    ASSERT_EQ(InitMpegDecoder(path), 0) << name;
    std::string joined;
    std::uint8_t header[48];
    std::vector<std::uint8_t> block(4608);
    std::int32_t frame = 0;
    while (ReadComp.ProcessHeader(header, frame) == 0) {
      // Starts at -1 so that a call that leaves Length untouched fails the check below.
      std::int32_t length = -1;
      ASSERT_EQ(ReadComp.Layer3Frame(header, frame, block.data(), &length), 0) << name << " block " << frame;
      ASSERT_GT(length, 0);
      ASSERT_LE(length, 4608);
      joined.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(length));
      ++frame;
    }
    EXPECT_EQ(FinishMpegDecoder(), 0);
    // FinishMpegDecoder clears the entry points, so a late call would go through a null pointer.
    EXPECT_EQ(ReadComp.ProcessHeader, nullptr);
    EXPECT_EQ(joined.size(), whole.size()) << name;
    EXPECT_TRUE(joined == whole) << name;
  }
  const std::string dir = orv::test::MakeTempDir("lib");
  orv::test::WriteFileBytes(dir + "/text.mp3", "no audio here");
  // A failed start leaves the library loaded, so FinishMpegDecoder is still needed; with no
  // decoding open it too answers nonzero.
  EXPECT_NE(InitMpegDecoder(dir + "/text.mp3"), 0);
  EXPECT_NE(FinishMpegDecoder(), 0);
}

// A copy of a fixture with Patch(bytes) applied.
std::string PatchedCopy(const std::string& name, const std::function<void(std::string&)>& patch) {
  // The change goes into a copy, because other tests share the fixture.
  std::string bytes = orv::test::ReadFileBytes(FixturePath(name));
  patch(bytes);
  const std::string path = orv::test::MakeTempDir("patched") + "/" + name;
  orv::test::WriteFileBytes(path, bytes);
  return path;
}

// Sets the 4-byte size of the frame Id in the tag (big-endian bytes as given).
void SetFrameSize(std::string& bytes, const char* id, const std::string& size) {
  // The first match counts, so Id must not occur earlier in the file. The size sits right after
  // the four id letters.
  const std::size_t at = bytes.find(id);
  // ASSERT_NE leaves only this function; the caller goes on with unpatched bytes.
  ASSERT_NE(at, std::string::npos) << id;
  bytes.replace(at + 4, 4, size);
}

TEST(Id3Fixtures, TitlesOrARefusal) {
  REQUIRE_MP3_TOOLS();
  // The same four bytes 7F 7F 7F 7F read as 2139062143 in the 2.3 tag, a plain number, and as
  // 268435455 in the 2.4 tag, seven bits a byte. Damage in the title frame also costs the artist
  // behind it, while damage in the picture leaves the text frames ahead of it. Byte 6 is the first
  // of the tag header's size, and 80 is not allowed there.
  const struct {
    const char* what;
    std::string path;
    std::string title, artist, problemPart;
    bool ffprobeAgrees;
  } cases[] = {
      {"version 1 only", FixturePath("v1.mp3"), "V1 Title", "V1 Artist", "", true},
      {"version 2.3 only", FixturePath("v23.mp3"), "Title 23", "Artist 23", "", true},
      {"version 2.4 with a picture", FixturePath("v24pic.mp3"), "Tïtle 24", "Artist 24", "", true},
      {"both", FixturePath("both.mp3"), "Both Title", "Both Artist", "", true},
      {"a title frame larger than the tag",
       PatchedCopy("v23.mp3", [](std::string& b) { SetFrameSize(b, "TIT2", std::string("\x7F\x7F\x7F\x7F", 4)); }), "<none>",
       "<none>", "claims 2139062143 bytes", false},
      {"a picture frame larger than the tag",
       PatchedCopy("v24pic.mp3", [](std::string& b) { SetFrameSize(b, "APIC", std::string("\x7F\x7F\x7F\x7F", 4)); }),
       "Tïtle 24", "Artist 24", "claims 268435455 bytes", false},
      {"a tag size that is not sync-safe",
       PatchedCopy("v24pic.mp3", [](std::string& b) { b[6] = '\x80'; }), "<none>", "<none>", "header is damaged", false},
  };
  for (const auto& c : cases) {
    TID3TagV2 tag(c.path);
    ASSERT_TRUE(tag.ReadTag()) << c.what;
    const TID3V2Frame* title = tag.FindFrame(ID3FrameID("TIT2"));
    const TID3V2Frame* artist = tag.FindFrame(ID3FrameID("TPE1"));
    EXPECT_EQ(title ? title->GetText() : "<none>", c.title) << c.what;
    EXPECT_EQ(artist ? artist->GetText() : "<none>", c.artist) << c.what;
    if (c.problemPart.empty()) {
      EXPECT_EQ(tag.Problem(), "") << c.what;
    } else {
      EXPECT_NE(tag.Problem().find(c.problemPart), std::string::npos) << c.what << ": " << tag.Problem();
    }
    // The check with ffprobe covers intact files only, where both readers should see the same
    // title.
    if (c.ffprobeAgrees) {
      EXPECT_EQ(Trim(RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", c.path})),
                c.title)
          << c.what;
    }
  }
  TID3TagV2 v23(FixturePath("v23.mp3"));
  ASSERT_TRUE(v23.ReadTag());
  std::string description, text;
  ASSERT_NE(v23.FindFrame(ID3FrameID("COMM")), nullptr);
  v23.FindFrame(ID3FrameID("COMM"))->GetComment(description, text);
  EXPECT_EQ(text, "Comment 23");
  TID3TagV2 picture(FixturePath("v24pic.mp3"));
  ASSERT_TRUE(picture.ReadTag());
  ASSERT_NE(picture.FindFrame(ID3FrameID("APIC")), nullptr);
  // The picture has to arrive with more than 300 KB, which needs a sync-safe size of three bytes
  // to be put together correctly.
  EXPECT_GT(picture.FindFrame(ID3FrameID("APIC"))->Size(), 300 * 1024);
}

}  // namespace
