// Reading tracks of discs into files: `dwtool read-tracks` on an audio CD loaded from a cue gives
// wave files whose samples equal bchunk's, MP3 files ffprobe reads, and a data track equal to its
// source ISO; a data track above the part size comes back as a split image the split-image
// reader joins to the source; a read error fails the track with its position and leaves either
// nothing or a wave file whose header matches what was read.
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>

#include "WrittenDiscSupport.h"
#include "base/settings/DWRSett.h"
#include "base/streams/Bigfiles.h"
#include "base/tools/Tools.h"
#include "device/HardwareLibrary.h"
#include "engine/StatusDisplay.h"
#include "platform/win/DialogService.h"
#include "project/datatrack/ImageSave.h"
#include "engine/ReadTrackList.h"

using namespace writtendisc;

namespace {

// Two audio tracks (3 s of 440 Hz, 2.5 s of 660 Hz) with CD-Text titles, one bin, one cue.
std::string MakeAudioCue(const std::string& dir, const std::string& firstTitle) {
  // sox writes headerless samples here, so the rate, channels, width and byte order must all be
  // spelled out: 44100 Hz, two channels, 16 bits signed, little-endian, which is the layout of an
  // audio sector in a BINARY bin file.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"t1.raw", {"3", "sine", "440"}}, {"t2.raw", {"2.5", "sine", "660"}}}) {
    std::vector<std::string> cmd = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-L",
                                    dir + "/" + name, "synth"};
    // What follows "synth" is the length in seconds, the wave form and the frequency, so these
    // must come after the output name.
    cmd.insert(cmd.end(), args.begin(), args.end());
    const auto r = Exec(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // An audio sector holds 2352 bytes, and track 2 must begin on a sector boundary. The outer
  // remainder keeps a whole number of sectors unchanged: 3 s are 529200 bytes, exactly 225
  // sectors, and get nothing, while 2.5 s are 441000 bytes, 187.5 sectors, and get 1176 zero bytes
  // to make 188.
  auto padded = [](std::string s) { return s.append((2352 - s.size() % 2352) % 2352, '\0'); };
  const std::string a = padded(orv::test::ReadFileBytes(dir + "/t1.raw"));
  const std::string b = padded(orv::test::ReadFileBytes(dir + "/t2.raw"));
  orv::test::WriteFileBytes(dir + "/disc.bin", a + b);
  // Track 2 starts where track 1 ends, counted in sectors at 75 a second: 225 sectors give
  // 00:03:00 as minutes, seconds and frames.
  const std::size_t n = a.size() / 2352;
  char msf[64];
  std::snprintf(msf, sizeof msf, "%02zu:%02zu:%02zu", n / 4500, n / 75 % 60, n % 75);
  // The title goes between the quotes as it stands, so it must hold no double quote or line break.
  orv::test::WriteFileBytes(dir + "/disc.cue", "TITLE \"Album\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"" +
                                                   firstTitle + "\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                                   "    TITLE \"Second\"\n    INDEX 01 " + msf + "\n");
  return dir + "/disc.cue";
}

// The result of the eject is ignored on purpose, as the drive may be empty. A failed ASSERT leaves
// only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as
// well.
void Load(const std::string& cue) {
  Exec({Tool("vdrive"), "eject", "F"});
  const auto r = Exec({Tool("vdrive"), "load", "F", cue});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// Comparing the whole list also catches leftover files a test did not expect.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each byte passes through uint8_t first: where char is signed, a byte from 0x80 up would
// otherwise be sign-extended and set all the higher bits. The string must hold at least four bytes
// from `at`.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

TEST(ReadTracks, AudioTracksEqualBchunksAndMp3FilesPlay) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("ffprobe");
  const std::string dir = orv::test::MakeTempDir("readaudio");
  // A title that names other folders stays one plain name in the chosen folder.
  ASSERT_NO_FATAL_FAILURE(Load(MakeAudioCue(dir, "First/../../evil")));
  std::filesystem::create_directories(dir + "/out");
  auto r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/out"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Each slash of the title becomes a dash while the inner dots stay, so "First/../../evil" ends
  // as one file name and no folder is left or made.
  EXPECT_EQ(FilesIn(dir + "/out"), (std::vector<std::string>{"01 First-..-..-evil.wav", "02 Second.wav"}));
  // The cue names disc.bin without a folder, so bchunk runs inside `dir`; its bc01.wav and
  // bc02.wav land there, outside the listed "out" folder.
  r = Exec({"env", "-C", dir, "bchunk", "-w", "disc.bin", "disc.cue", "bc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::pair<const char*, const char*> pairs[] = {{"01 First-..-..-evil.wav", "bc01.wav"},
                                                       {"02 Second.wav", "bc02.wav"}};
  for (const auto& [ours, theirs] : pairs) {
    const std::string a = orv::test::ReadFileBytes(dir + "/out/" + ours);
    const std::string b = orv::test::ReadFileBytes(dir + "/" + theirs);
    // This must stop the test rather than go on: the comparison and the header reads below need
    // more than 44 bytes.
    ASSERT_GT(a.size(), 44u) << ours;
    // Only the samples after the 44-byte header are compared. EXPECT_TRUE keeps a mismatch from
    // printing hundreds of kilobytes of binary data.
    EXPECT_TRUE(a.compare(44, std::string::npos, b, 44) == 0) << ours << " differs from " << theirs;
    // Offset 40 holds the length of the sample data and offset 4 the RIFF length, which leaves out
    // the first 8 bytes. For 225 sectors these are 529200 and 529236.
    EXPECT_EQ(Le32(a, 40), a.size() - 44) << ours;
    EXPECT_EQ(Le32(a, 4), a.size() - 8) << ours;
  }

  std::filesystem::create_directories(dir + "/mp3");
  r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/mp3", "--mp3", "--tracks", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(FilesIn(dir + "/mp3"), std::vector<std::string>{"02 Second.mp3"}) << "no temporary wave file is left";
  r = Exec({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv",
            dir + "/mp3/02 Second.mp3"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("mp3,44100,2"), std::string::npos) << r.out;
}

// A file of the name a track would take is kept unless the user says --force: nothing is read
// then, and the file is as it was.
TEST(ReadTracks, ExistingFilesAreKeptUnlessForced) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("readkeep");
  ASSERT_NO_FATAL_FAILURE(Load(MakeAudioCue(dir, "First")));
  std::filesystem::create_directories(dir + "/out");
  // Only the second track's name is taken. That the listing below still lacks the first track
  // shows the check covers the whole selection before any reading starts.
  orv::test::WriteFileBytes(dir + "/out/02 Second.wav", "mine");
  auto r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/out"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("02 Second.wav\" exists already"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--force replaces"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(dir + "/out"), std::vector<std::string>{"02 Second.wav"});
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/out/02 Second.wav"), "mine");
  r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/out", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(FilesIn(dir + "/out"), (std::vector<std::string>{"01 First.wav", "02 Second.wav"}));
  // The old content was 4 bytes long, so anything above a bare header proves the file was
  // replaced.
  EXPECT_GT(orv::test::ReadFileBytes(dir + "/out/02 Second.wav").size(), 44u);
}

TEST(ReadTracks, CommandLineErrorsAreTold) {
  const std::string dir = orv::test::MakeTempDir("readargs");
  // Exit code 2 stands for a command line that cannot be carried out, 1 for a valid one that fails
  // at the drive.
  const struct { std::vector<std::string> args; int code; const char* says; } cases[] = {
      {{"F"}, 2, "usage"},
      {{"F", "--to", dir + "/missing"}, 2, "is no folder"},
      {{"FF", "--to", dir}, 2, "usage"},
      {{"Q", "--to", dir}, 2, "there is no drive Q"},
      {{"F", "--to", dir, "--tracks", "1,x"}, 2, "bad track number"},
      {{"F", "--to", dir}, 1, "no readable disc"},
  };
  // The last case has valid arguments and must find the drive empty; a disc left in it would be
  // read instead.
  Exec({Tool("vdrive"), "eject", "F"});
  for (const auto& c : cases) {
    std::vector<std::string> argv = {Tool("dwtool"), "read-tracks"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = Exec(argv);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(ReadTracks, DataTrackEqualsItsSourceWholeOrSplit) {
  ORV_REQUIRE_TOOL("xorriso");
  const std::string dir = orv::test::MakeTempDir("readdata");
  MakeTree(dir + "/tree", 3);
  auto r = Exec({"xorriso", "-as", "mkisofs", "-quiet", "-o", dir + "/src.iso", dir + "/tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With MODE1/2048 the image holds user data only, so the track read back can be compared with
  // the ISO byte for byte.
  orv::test::WriteFileBytes(dir + "/src.cue", "FILE \"src.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  ASSERT_NO_FATAL_FAILURE(Load(dir + "/src.cue"));
  const std::string source = orv::test::ReadFileBytes(dir + "/src.iso");
  std::filesystem::create_directories(dir + "/out");
  r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/out"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(orv::test::ReadFileBytes(dir + "/out/Track 01.iso") == source);

  // Above the part size the track becomes a split image in parts of that size.
  LoadHardwareLibrary(0, 1);
  {
    // The inner block releases the list and the device before UnloadHardwareLibrary is called; the
    // later tests keep the same order.
    ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter('F');
    ASSERT_TRUE(device);
    orv::hw::TTrackInfo record{};
    ASSERT_EQ(device->GetTrackInfo(1, &record, 0), HW_OK);
    std::ostringstream log;
    auto display = orv::datatrack::MakeConsoleImageDisplay(log, false, nullptr);
    TReadTrackList list(device.Get(), display.get());
    // A part size of 131072 bytes, 64 sectors of 2048, makes even a small image split into several
    // parts.
    list.MaxPartSize = 128 * 1024;
    list.AddTrack(record, dir + "/split");
    list.Prepare();
    list.Execute();
    ASSERT_TRUE(TFilelistStream::IsFilelist(dir + "/split.iso")) << log.str();
    TFilelistStream in(dir + "/split.iso", 1073741824, fmOpenRead);
    EXPECT_GT(in.Parts().size(), 2u);
    // The buffer takes the size the stream reports, so a wrong size shows up in the count read or
    // in the comparison.
    std::string joined(static_cast<std::size_t>(in.GetSize()), '\0');
    EXPECT_EQ(in.Read(joined.data(), static_cast<std::int64_t>(joined.size())), std::int64_t(source.size()));
    EXPECT_TRUE(joined == source);
  }
  UnloadHardwareLibrary();
}

// One fault at block 100, inside the 225 blocks of track 1, is met in three ways: keeping what was
// read, dropping it, and ignoring the error.
TEST(ReadTracks, AReadErrorFailsTheTrackWithItsPosition) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("readfault");
  ASSERT_NO_FATAL_FAILURE(Load(MakeAudioCue(dir, "One")));
  ASSERT_EQ(Exec({Tool("vdrive"), "fault", "F", "read-error", "100"}).exitCode, 0);
  // Keeping what was read (the command line takes the default Yes): the header says its length,
  // the failure stands, the next track is still read.
  std::filesystem::create_directories(dir + "/keep");
  auto r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/keep"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The position is the start of the failed read, not the bad block itself. Reads here span 13
  // blocks, so block 100 falls in the eighth, which starts at 7 * 13 = 91.
  EXPECT_NE(r.err.find("from position 91 in track 1"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(dir + "/keep"), (std::vector<std::string>{"01 One.wav", "02 Second.wav"}));
  const std::string kept = orv::test::ReadFileBytes(dir + "/keep/01 One.wav");
  // Blocks 0 to 90 came before the failed read: 91 * 2352 = 214032 bytes of samples, 214076 with
  // the header.
  EXPECT_EQ(kept.size(), 44u + 91u * 2352u);
  EXPECT_EQ(Le32(kept, 40), kept.size() - 44);
  EXPECT_EQ(Le32(kept, 4), kept.size() - 8);

  // Not keeping it: no file, no temporary file, and no further track.
  LoadHardwareLibrary(0, 1);
  {
    ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter('F');
    ASSERT_TRUE(device);
    // A silent display that answers No to every question. It counts only message boxes, so the
    // check for one also shows which way the question was put.
    struct TNoDisplay : TStatusDisplay {
      void EnableCancel(bool) override {}
      void AttachReader(TDataReader*) override {}
      void ShowStatusEx(int, int, int, std::int32_t) override {}
      void ShowStatusArgsEx(int, int, int, const TFormatArgs&, std::int32_t) override {}
      void SetText(int, int, const QString&) override {}
      void ShowException(const std::exception&) override {}
      int MessageBox(const QString&, const QString&, unsigned) override { return ++Asked, IDNO; }
      int Query(std::int32_t, const TFormatArgs&, unsigned) override { return IDNO; }
      void StartFakeProgress(std::int32_t) override {}
      void StopFakeProgress() override {}
      void ReservedHook1() override {}
      void ReservedHook2(const void*) override {}
      int Asked = 0;
    } display;
    std::filesystem::create_directories(dir + "/drop");
    TReadTrackList list(device.Get(), &display);
    // Both tracks are queued, so the empty folder at the end shows that the second was not read
    // after the No.
    for (int n = 1; n <= 2; ++n) {
      orv::hw::TTrackInfo record{};
      ASSERT_EQ(device->GetTrackInfo(n, &record, 0), HW_OK);
      list.AddTrack(record, "t" + std::to_string(n));
    }
    list.SetDestinationFolder(dir + "/drop");
    list.Prepare();
    // Execute without an argument reads on the calling thread, so the error reaches the test as an
    // exception.
    EXPECT_THROW(list.Execute(), ECDReadError);
    EXPECT_EQ(display.Asked, 1);
    EXPECT_TRUE(FilesIn(dir + "/drop").empty());
  }
  // Told to ignore read errors: the track is read whole, the unreadable block as zeros, with a
  // warning.
  {
    ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter('F');
    orv::hw::TTrackInfo record{};
    ASSERT_EQ(device->GetTrackInfo(1, &record, 0), HW_OK);
    std::ostringstream log;
    auto display = orv::datatrack::MakeConsoleImageDisplay(log, false, nullptr);
    TReadTrackList list(device.Get(), display.get());
    list.IgnoreReadErrors = true;
    list.AddTrack(record, dir + "/ignored");
    list.Prepare();
    list.Execute();
    const std::string wave = orv::test::ReadFileBytes(dir + "/ignored.wav");
    // Ignoring the error must not shorten the track: the size follows from the length the drive
    // reports.
    EXPECT_EQ(wave.size(), 44u + static_cast<std::size_t>(record.Length.Get()) * 2352u);
    // The whole failed read is filled, blocks 91 to 103, not block 100 alone. The track is a
    // steady tone, so such a run of zeros cannot come from the recording.
    EXPECT_EQ(wave.substr(44 + 91 * 2352, 13 * 2352), std::string(13 * 2352, '\0'));
    EXPECT_NE(log.str().find("could not be read and were filled with zeros"), std::string::npos) << log.str();
  }
  UnloadHardwareLibrary();
  // The fault is set in the virtual drive, not in this process, so it is cleared for whatever uses
  // drive F next.
  Exec({Tool("vdrive"), "fault", "F", "clear"});
}

TEST(ReadTracks, AThreadedReadingTakesTracksAddedMeanwhile) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("readthread");
  ASSERT_NO_FATAL_FAILURE(Load(MakeAudioCue(dir, "One")));
  std::filesystem::create_directories(dir + "/out");
  LoadHardwareLibrary(0, 1);
  {
    ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter('F');
    ASSERT_TRUE(device);
    orv::hw::TTrackInfo first{}, second{};
    ASSERT_EQ(device->GetTrackInfo(1, &first, 0), HW_OK);
    ASSERT_EQ(device->GetTrackInfo(2, &second, 0), HW_OK);
    std::ostringstream log;
    auto display = orv::datatrack::MakeConsoleImageDisplay(log, false, nullptr);
    TReadTrackList list(device.Get(), display.get());
    list.DestinationFolder = dir + "/out";
    // The first track's end waits until the main thread has added the second.
    std::promise<void> firstRead, secondAdded;
    std::shared_future<void> added = secondAdded.get_future().share();
    // Raised in a callback during the threaded run and read by the test's thread, hence atomic.
    std::atomic<int> finished{0};
    // This holds the reading between the two tracks. The check for track 1 is needed because the
    // callback comes for track 2 as well, and a promise set twice throws.
    list.OnTrackRead = [&](TDeviceCDTrack* t) {
      if (t->TrackRecord.TrackNumber == 1) {
        firstRead.set_value();
        added.wait();
      }
    };
    list.OnFinished = [&](TReadTrackList*) { ++finished; };
    list.AddTrack(first, "one");
    // With true the reading runs on its own thread. On the calling thread the callback would wait
    // forever for a track that only the lines below can add.
    list.Execute(true);
    firstRead.get_future().wait();
    // The track must be added before secondAdded is set; the other way round the list could run
    // out and finish without it.
    list.AddTrack(second, "two");
    secondAdded.set_value();
    // The results are looked at only after the thread has ended, and the callbacks use local
    // variables that must outlive it.
    list.WaitFor();
    EXPECT_FALSE(list.ThreadError()) << log.str();
    // The end is reported once for the whole run, not once for each track.
    EXPECT_EQ(finished.load(), 1);
    EXPECT_FALSE(list.Running);
    EXPECT_EQ(FilesIn(dir + "/out"), (std::vector<std::string>{"one.wav", "two.wav"}));
    // The second track has 188 blocks with its padding, which makes 442220 bytes with the header.
    EXPECT_EQ(orv::test::ReadFileBytes(dir + "/out/two.wav").size(), 44u + static_cast<std::size_t>(second.Length.Get()) * 2352u);
  }
  UnloadHardwareLibrary();
}

// A read speed the drive refuses (the drive's settings ask 52x of a drive that reads 48x at most)
// is said once as a warning, and the tracks are still read.
TEST(ReadTracks, ARefusedSpeedIsSaidAndTheTracksAreRead) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("readspeed");
  ASSERT_NO_FATAL_FAILURE(Load(MakeAudioCue(dir, "First")));
  // Stores the read speed in the drive's saved settings, where the separate dwtool process picks
  // it up. The library is loaded and unloaded within each call, so this process does not hold it
  // while dwtool runs. Gives false when the drive is not found or does not tell its
  // identification, which the settings are opened by.
  auto setSpeed = [](int speed) {
    LoadHardwareLibrary(0, 1);
    ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter('F');
    TDeviceInfo info{};
    const bool known = device && device->GetDeviceInfo(&info) == HW_OK;
    // The device is let go by hand because the variable itself lives until after the library is
    // unloaded.
    device = nullptr;
    if (known) {
      TDevSettings settings(orv::hw::GetFixedText(info.Identification));
      // Loading first makes Save start from the stored settings, with only the audio read speed
      // changed.
      settings.Load();
      settings.SetReadAudioSpeed(speed);
      settings.Save();
    }
    UnloadHardwareLibrary();
    return known;
  };
  ASSERT_TRUE(setSpeed(52));
  // The destructor writes -1 over the 52 however the test ends, so the refused speed does not stay
  // in the settings for later tests.
  struct TReset {
    std::function<bool(int)> Set;
    ~TReset() { Set(-1); }
  } reset{setSpeed};
  std::filesystem::create_directories(dir + "/out");
  const auto r = Exec({Tool("dwtool"), "read-tracks", "F", "--to", dir + "/out"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string warning = "warning: The selected speed could not be set.\n";
  const auto at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  if (at != std::string::npos) {
    // Searching from one past the first hit finds only a further copy; two tracks are read, so a
    // warning given for each would show here.
    EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "said more than once: " << r.err;
  }
  EXPECT_EQ(FilesIn(dir + "/out"), (std::vector<std::string>{"01 First.wav", "02 Second.wav"}));
}

TEST(ReadTracks, CaptionsBecomePlainFileNames) {
  // Slashes and backslashes become dashes, control characters become spaces, and dots and blanks
  // are taken off both ends. In "../../etc/passwd" only the leading two dots go, which leaves
  // "-..-etc-passwd". When nothing remains, as with "..", the name is "Track".
  const struct { const char* caption; const char* name; } cases[] = {
      {"Song", "Song"},
      {"a/b\\c", "a-b-c"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"..", "Track"},
      {"  . hidden", "hidden"},
      {"tab\there\n", "tab here"},
      {"", "Track"},
      {"trailing dots...", "trailing dots"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::jobs::PlainFileName(c.caption), c.name) << c.caption;
  // The limit counts bytes, not characters.
  EXPECT_LE(orv::jobs::PlainFileName(std::string(300, 'x')).size(), 200u);
  // A cut never splits a character.
  const std::string cut = orv::jobs::PlainFileName(std::string(199, 'x') + "\xC3\xA9");
  // The last character takes two bytes, so the caption has 201. A plain cut at 200 would keep half
  // of it; instead it goes as a whole and 199 bytes remain.
  EXPECT_EQ(cut, std::string(199, 'x'));
}

}  // namespace
