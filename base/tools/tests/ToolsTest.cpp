/*
 * Checks the tools against fixed expectations: texts, file names, CD audio WAV files, dates, drive
 * retry loops, the jukebox mutex, part files and the mount lookup. Pure functions are tested by
 * value, while the file tests work in temporary folders and some WAV tests run sox as an
 * independent program. Format settings, message box hooks and the jukebox mutex outlast a single
 * test, so the tests that change them set them up first.
 */
#include <unistd.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PartFile.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "platform/win/NamedMutex.h"

using orv::test::MakeTempDir;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;
using orv::test::WriteFileBytes;

namespace {

TEST(Texts, TimeAndSizeTexts) {
  // Sets the decimal and then the thousands separator, so that "0.88 MB" and "5,120.00 GB" do not
  // depend on the settings in force before.
  SetFormatSettings({".", ","});
  // Many rows sit on both sides of a change of form. SizeToText goes from KB to MB at 900 KB:
  // 921599 bytes still round to "900 KB", while 921600 / 1048576 is 0.879 and gives "0.88 MB".
  // From 100 MB on the decimals go.
  struct Case {
    std::string got, want;
  } const cases[] = {
      {MillisecondsToText(0), ""},
      {MillisecondsToText(1000), ""},
      {MillisecondsToText(1001), "0 Seconds"},
      {MillisecondsToText(14999), "10 Seconds"},
      {MillisecondsToText(15000), "20 Seconds"},
      {MillisecondsToText(25000), "20 Seconds"},
      {MillisecondsToText(61000), "60 Seconds"},
      {MillisecondsToText(61001), "1 Minutes"},
      {MillisecondsToText(150000), "2 Minutes"},
      {SectorsToTimeText(4574, true), "1:00:74"},
      {SectorsToTimeText(4574, false), "1:00"},
      {SectorsToMSFText(4574), "01:00:74"},
      {SectorsToMSFText(333000), "74:00:00"},
      {SectorsToMSText(449999), "99:59"},
      {SectorsToMSText(74), "0:00"},
      {SizeToText(0), "0 Bytes"},
      {SizeToText(1023), "1023 Bytes"},
      {SizeToText(1024), "1 KB"},
      {SizeToText(921599), "900 KB"},
      {SizeToText(921600), "0.88 MB"},
      {SizeToText(104857599), "100.00 MB"},
      {SizeToText(104857600), "100 MB"},
      {SizeToText(734003200), "700 MB"},
      {SizeToText(4700000000LL), "4.38 GB"},
      {SizeToText(5LL << 40), "5,120.00 GB"},
      {SizeToKBText(0), "0 KB"},
      {SizeToKBText(1), "1 KB"},
      {SizeToKBText(1536000), "1,500 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  SetFormatSettings({",", "."});
  EXPECT_EQ(SizeToText(921600), "0,88 MB");
  EXPECT_EQ(SizeToKBText(1536000), "1.500 KB");
  // The settings outlast the test, so an empty value replaces them for the tests that follow.
  SetFormatSettings({});
}

TEST(Tools, ArithmeticBytesAndHex) {
  EXPECT_EQ(DivCeil(10, 5), 2);
  EXPECT_EQ(DivCeil(11, 5), 3);
  EXPECT_EQ(DivCeil(0, 5), 0);
  // The dividend does not fit 32 bits; 2441406 * 2048 leaves 513, so the quotient goes up by one.
  EXPECT_EQ(DivCeil64(5000000001LL, 2048), 2441407);
  EXPECT_EQ(CeilDiv64(4096, 2048), 2);
  EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapWord(0x1122), 0x2211);
  unsigned char b[5] = {1, 2, 3, 4, 5};
  SwapWordArray(b, 5);
  EXPECT_EQ(BytesToHexText(b, 5), "02 01 04 03 05");
  const unsigned char c[] = {0x0A, 0xFF};
  EXPECT_EQ(BytesToHexText(c, 2), "0A FF");
  EXPECT_EQ(BytesToHexText(c, 0), "");
  EXPECT_EQ(CompareInt(1, 2), -1);
  // Both pairs are one second apart, yet 10:00:00 and 10:00:01 are equal and 10:00:01 and 10:00:02
  // are not: times are compared in steps of two seconds, not with a tolerance.
  EXPECT_EQ(CompareFileDateTimes(EncodeDateTime(2024, 1, 1, 10, 0, 0), EncodeDateTime(2024, 1, 1, 10, 0, 1)), 0);
  EXPECT_EQ(CompareFileDateTimes(EncodeDateTime(2024, 1, 1, 10, 0, 1), EncodeDateTime(2024, 1, 1, 10, 0, 2)), -1);
  try {
    RaiseUserBreak();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Operation Aborted.");
    EXPECT_NE(dynamic_cast<const EUserBreak*>(&e), nullptr);
  }
}

TEST(PathUtil, PathsAndNames) {
  EXPECT_EQ(JoinPath("/data", "/x.txt"), "/data/x.txt");
  EXPECT_EQ(JoinPath("/data/", "x.txt"), "/data/x.txt");
  // An empty folder adds no separator, which would turn a relative name into one at the root.
  EXPECT_EQ(JoinPath("", "x.txt"), "x.txt");
  EXPECT_EQ(JoinPath("C:\\Data", "\\x.txt", '\\'), "C:\\Data\\x.txt");
  EXPECT_EQ(JoinPath3("a", "b", "c"), "a/b/c");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(RemoveBackslash("/a//"), "/a/");
  EXPECT_EQ(TextBefore("=", "key=value=x"), "key");
  EXPECT_EQ(TextAfter("=", "key=value=x"), "value=x");
  EXPECT_EQ(TextAfter("=", "novalue"), "novalue");
  EXPECT_EQ(RemoveInvalidFileNameChars("a\x01<b>:c?\"d|e*\\f/g"), "abcdefg");

  // 0 is a match: * stands for a run of characters, ? for exactly one. Otherwise edits are
  // counted, 3 from KITTEN to SITTING. With the third arguments 0 and 5 the real distances 1 and 8
  // both come back as 80.
  EXPECT_EQ(WildcardDistance("TRACK01.WAV", "TRACK*.WAV", 50), 0);
  EXPECT_NE(WildcardDistance("TRACK01.WAV", "TRACK?.WAV", 50), 0);
  EXPECT_EQ(WildcardDistance("TRACK1.WAV", "TRACK?.WAV", 50), 0);
  EXPECT_EQ(WildcardDistance("A", "B", 0), 80);
  EXPECT_EQ(WildcardDistance("KITTEN", "SITTING", 50), 3);
  EXPECT_EQ(WildcardDistance("ANYTHING", "*", 0), 0);
  EXPECT_EQ(WildcardDistance("ABCDEFGHIJ", "AB", 5), 80);

  // The part before the dot is cut so that it fits 8 characters together with ~ and the number: ~2
  // leaves 6 letters, ~10 leaves 5 and ~123456, in a row below, leaves 1.
  EXPECT_EQ(MakeShortName("ABCDEFGH.TXT", 2), "ABCDEF~2.TXT");
  EXPECT_EQ(MakeShortName("ABCDEFGH.TXT", 10), "ABCDE~10.TXT");
  EXPECT_EQ(MakeShortName("README", 1), "README");
  // Lengths count characters, not bytes, in names beyond ASCII too.
  for (const auto& [name, n, expected] : std::vector<std::tuple<std::string, int, std::string>>{
           {"ABCDEFGHI", 2, "ABCDEF~2"}, {"ABCDEFGHIJ", 3, "ABCDEF~3"}, {"A.B.C", 123456, "A~123456.C"},
           {"\xC3\x84" "BCDEFGHI", 2, "\xC3\x84" "BCDEF~2"}, {"\xC3\x84\xC3\x96.\xC3\x9CX", 7, "\xC3\x84\xC3\x96~7.\xC3\x9CX"},
           {"ABCDEFGHIJKLMNOP", 99999, "AB~99999"}, {"", 2, "~2"}})
    EXPECT_EQ(MakeShortName(name, n), expected) << name << " " << n;
  // The blank goes, letters become upper case and the extension is cut to 3. The next line drops
  // the folder too, and number 1 adds no suffix.
  EXPECT_EQ(MakeISOLevel1Name("my file.text", 2), "MYFILE~2.TEX");
  EXPECT_EQ(MakeISOLevel1Name("/home/u/music/Long Name Here.flac", 1), "LONGNAME.FLA");
  EXPECT_FALSE(IsUpperShortName("README.TXt"));
  EXPECT_TRUE(IsUpperShortName("README.TXT"));
  EXPECT_FALSE(IsUpperShortName("ABCDEFGH.TXTX"));
  EXPECT_TRUE(IsUpperShortName(""));
  EXPECT_EQ(ProperCaseName("ARTIST"), "Artist");
  EXPECT_EQ(ProperCaseName("McCartney"), "McCartney");
  EXPECT_EQ(ProperCaseName("ÉCOLE"), "école");

  std::string dir = MakeTempDir();
  WriteFileBytes(dir + "/a.txt", "");
  WriteFileBytes(dir + "/a (1).txt", "");
  EXPECT_EQ(UniqueFileName(dir + "/a.txt"), dir + "/a (2).txt");
  EXPECT_EQ(UniqueFileName(dir + "/b.txt"), dir + "/b.txt");
  EXPECT_TRUE(DirExists(dir));
  EXPECT_FALSE(DirExists(dir + "/a.txt"));
  EXPECT_GT(DiskTotalBytes(dir), 0);
  EXPECT_EQ(DiskFreeBytes(dir + "/missing"), -1);
}

// Free names: the plain form only names, the exclusive form creates the file, and a name taken by
// anything (a file, a folder, a dangling link) is skipped by both.
TEST(PathUtil, FreeFileNames) {
  const std::string dir = MakeTempDir();
  WriteFileBytes(dir + "/a.wav", "x");
  std::filesystem::create_directory(dir + "/a (1).wav");
  // A check that follows links would report this name as free, because its target does not exist.
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/a (2).wav");
  // Number 0 leaves the name as it is. Only dots in the last path part count, so the one in x.d is
  // ignored, and the leading dot of .hidden starts no extension.
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } names[] = {
      {"/x/a.wav", 0, "/x/a.wav"},
      {"/x/a.wav", 3, "/x/a (3).wav"},
      {"/x/a.b.wav", 1, "/x/a.b (1).wav"},
      {"/x.d/a", 1, "/x.d/a (1)"},
      {"/x/.hidden", 1, "/x/.hidden (1)"},
  };
  for (const auto& c : names) EXPECT_EQ(NumberedFileName(c.name, c.n), c.numbered) << c.name;

  EXPECT_EQ(UniqueFileName(dir + "/a.wav"), dir + "/a (3).wav");
  EXPECT_FALSE(std::filesystem::exists(dir + "/a (3).wav")) << "the plain form creates nothing";
  // The same name as above, since UniqueFileName left nothing behind; the file made here pushes
  // the next call to 4.
  EXPECT_EQ(CreateUniqueFile(dir + "/a.wav"), dir + "/a (3).wav");
  EXPECT_EQ(CreateUniqueFile(dir + "/a.wav"), dir + "/a (4).wav") << "a second caller gets the next name";
  EXPECT_EQ(ReadFileBytes(dir + "/a (3).wav"), "");
  EXPECT_EQ(ReadFileBytes(dir + "/a.wav"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere")) << "a link is not followed";
  // The callback gets numbers from 0, so n + 1 makes t1 the first candidate.
  EXPECT_EQ(CreateFirstFreeFile([&](int n) { return dir + "/t" + std::to_string(n + 1) + ".wav"; }), dir + "/t1.wav");
  // A folder that cannot take the file is an error naming the file, not an endless search.
  EXPECT_THROW(CreateUniqueFile(dir + "/missing/b.wav"), EFCreateError);
  // Root may write to a folder whatever its permission bits say, so the refusal can be tested for
  // other users only.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(CreateUniqueFile(dir + "/c.wav"), EFCreateError);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  }
}

TEST(CDAudioWave, HeaderIsReadBySox) {
  ORV_REQUIRE_TOOL("sox");
  std::string dir = MakeTempDir();
  // 176400 bytes at 4 bytes for a stereo sample of 16 bits are the 44100 samples sox has to report
  // below.
  const std::uint32_t dataSize = 2352 * 75;  // one second
  TWaveHeader h;
  MakeCDAudioWaveHeader(dataSize, h);
  std::string file(reinterpret_cast<const char*>(h.data()), h.size());
  file += std::string(dataSize, '\0');
  WriteFileBytes(dir + "/a.wav", file);
  auto r = RunCommand({"sox", "--i", dir + "/a.wav"}, 30);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Channels       : 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sample Rate    : 44100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Precision      : 16-bit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("= 44100 samples"), std::string::npos) << r.out;

  // Our reader agrees with files sox writes.
  struct Case {
    std::vector<std::string> args;
    // The expected data size: 0.2 s * 44100 samples * 4 bytes = 35280, or -1 for a refusal. The
    // refused rows change one property each: the rate, the channels or the bits.
    std::int32_t size;
  } const cases[] = {
      {{"-r", "44100", "-c", "2", "-b", "16"}, 2 * 44100 * 4 / 10},
      {{"-r", "22050", "-c", "2", "-b", "16"}, -1},
      {{"-r", "44100", "-c", "1", "-b", "16"}, -1},
      {{"-r", "44100", "-c", "2", "-b", "8"}, -1},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string out = dir + "/s" + std::to_string(i++) + ".wav";
    std::vector<std::string> argv{"sox", "-n"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {out, "synth", "0.2", "sine", "440"});
    ASSERT_EQ(RunCommand(argv, 30).exitCode, 0);
    TLargeFileStream s(out, 0, fmOpenRead);
    EXPECT_EQ(CheckCDAudioWave(s), c.size) << out;
  }
}

// Builds one RIFF chunk: id, length with the lowest byte first, body, and a zero byte after an odd
// body. The length leaves that byte out: "junk" with "x" has length 1 but takes 10 bytes.
std::string Chunk(const std::string& id, const std::string& body) {
  std::string s = id;
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}

TEST(CDAudioWave, ChunksBeforeTheDataAreSkippedWithTheirPadByte) {
  std::string dir = MakeTempDir();
  TWaveHeader h;
  MakeCDAudioWaveHeader(8, h);
  // Bytes 12 to 35 of the header, past "RIFF", the size and "WAVE": 8 bytes of chunk head and 16
  // of format fields.
  std::string fmt(reinterpret_cast<const char*>(h.data()) + 12, 24);  // "fmt " chunk
  // Both extra chunks have odd bodies. A reader that went on by the length alone would land on the
  // pad byte and miss the next id.
  std::string body = "WAVE" + fmt + Chunk("LIST", "INFOISFT\x05\0\0\0odd!!") + Chunk("junk", "x") +
                     Chunk("data", "ABCDEFGH");
  std::string riff = Chunk("RIFF", body);
  WriteFileBytes(dir + "/w.wav", riff);
  TLargeFileStream s(dir + "/w.wav", 0, fmOpenRead);
  ASSERT_EQ(CheckCDAudioWave(s), 8);
  char first[2];
  // The check also leaves the stream at the first data byte, so the caller can read the audio at
  // once.
  s.ReadBuffer(first, 2);
  EXPECT_EQ(std::string(first, 2), "AB");

  // A broadcast wave's "bext" or a reserved "JUNK" chunk before the format: still CD audio.
  for (const std::string& before : {Chunk("JUNK", std::string(28, '\0')), Chunk("bext", std::string(603, 'b'))}) {
    WriteFileBytes(dir + "/before.wav", Chunk("RIFF", "WAVE" + before + fmt + Chunk("data", "ABCDEFGH")));
    TLargeFileStream b(dir + "/before.wav", 0, fmOpenRead);
    ASSERT_EQ(CheckCDAudioWave(b), 8) << before.substr(0, 4);
    b.ReadBuffer(first, 2);
    EXPECT_EQ(std::string(first, 2), "AB");
  }

  // A right format without a data chunk is refused, and so is the file below that ends before its
  // format fields; both give -1, not an exception.
  WriteFileBytes(dir + "/nodata.wav", Chunk("RIFF", "WAVE" + fmt + Chunk("LIST", "abc")));
  TLargeFileStream n(dir + "/nodata.wav", 0, fmOpenRead);
  EXPECT_EQ(CheckCDAudioWave(n), -1);
  WriteFileBytes(dir + "/short.wav", "RIFF\x10\0\0\0WAVEfmt ");
  TLargeFileStream t(dir + "/short.wav", 0, fmOpenRead);
  EXPECT_EQ(CheckCDAudioWave(t), -1);
}

TEST(CDAudioWave, ISODates) {
  // The year counts from 1900, so 124 is 2024, a leap year. The last byte, 0x24, does not shift
  // the expected time.
  TISODate r{124, 2, 29, 23, 59, 58, 0x24};
  int y, mo, d, hh, mi, ss, ms;
  DecodeDateTime(ISODateToDateTime(r), y, mo, d, hh, mi, ss, ms);
  EXPECT_EQ(std::vector<int>({y, mo, d, hh, mi, ss}), std::vector<int>({2024, 2, 29, 23, 59, 58}));
  // The last byte starts as 0x24 and has to keep it: the conversion fills in the six date and time
  // fields alone.
  TISODate w{0, 0, 0, 0, 0, 0, 0x24};
  DateTimeToISODate(w, EncodeDateTime(1999, 12, 31, 1, 2, 3));
  EXPECT_EQ(w, (TISODate{99, 12, 31, 1, 2, 3, 0x24}));
  TISODate bad{123, 2, 29, 0, 0, 0, 0};  // 2023 has no 29 February: the current time
  EXPECT_NEAR(ISODateToDateTime(bad), Now(), 1.0 / 24);
}

TEST(DWRUtil, DriveLoopsAndExceptionBoxesGoThroughTheHooks) {
  std::vector<std::string> boxes;
  int retries = 2;
  SetRetryCancelBox([&](const std::string& t) {
    boxes.push_back(t);
    return retries-- > 0;
  });
  std::vector<int> modes;
  int answers[] = {17, 17, 0};
  int call = 0;
  // The first try runs with mode 2, those after a Retry with 0. Each 17 brings up the box, and the
  // 0 ends the loop and is returned.
  EXPECT_EQ(DeviceNotReadyRetry([&](int mode) { modes.push_back(mode); return answers[call++]; }, "VDRIVE 1"), 0);
  EXPECT_EQ(modes, (std::vector<int>{2, 0, 0}));  // Retry twice, then ready
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "The device \"VDRIVE 1\" is not ready.");

  boxes.clear();
  // The box now cancels at once. Three failed tries come before it is shown, and Cancel ends the
  // wait with false.
  retries = 0;
  int tries = 0;
  EXPECT_FALSE(WaitDeviceReady([&] { ++tries; return false; }, "R"));
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(boxes.size(), 1u);
  tries = 0;
  EXPECT_TRUE(WaitDeviceReady([&] { return ++tries == 2; }, "R"));
  // The hook refers to the local boxes and retries, so it has to go before they do.
  SetRetryCancelBox(nullptr);
  EXPECT_EQ(DeviceNotReadyRetry([](int) { return 17; }, "R"), 17);  // no box: Cancel

  std::vector<std::string> errors;
  SetErrorBox([&](const std::string& t) { errors.push_back(t); });
  ShowExceptionMessage(EUserBreak("Operation Aborted."));
  ShowExceptionMessage(EAbort("Operation aborted"));
  ShowExceptionMessage(ECDReadError("Error reading 16 sectors from position 0 in track 1"));
  ShowExceptionMessage(std::runtime_error("plain"));
  // Both aborts are missing from the list: exceptions derived from EAbort show no box, while a
  // plain std::runtime_error shows its text.
  EXPECT_EQ(errors, (std::vector<std::string>{"Error reading 16 sectors from position 0 in track 1", "plain"}));
  SetErrorBox(nullptr);
}

TEST(Tools, JukeboxMutexExcludesASecondProgramOnlyWithChangers) {
  ReleaseJukeboxMutex();  // this program holds none yet
  TNamedMutex other("ORV_JUKEBOX_APP");
  ASSERT_TRUE(other.Acquire());  // another program of the suite with a changer
  // With 0 or -1 changers the call returns before it tries the mutex, so the other holder does not
  // matter.
  EXPECT_NO_THROW(CheckJukeboxMutex(0));
  EXPECT_NO_THROW(CheckJukeboxMutex(-1));
  try {
    CheckJukeboxMutex(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Another application that uses jukeboxes is active.\nShutdown the other application and restart this "
              "application.");
  }
  other.Release();
  // The refused call kept nothing, so with the name free this one takes it.
  EXPECT_NO_THROW(CheckJukeboxMutex(2));
  EXPECT_TRUE(TNamedMutex::Exists("ORV_JUKEBOX_APP"));
  EXPECT_NO_THROW(CheckJukeboxMutex(2));  // a reload keeps it
  // The mutex is still held when the test ends, which is why a test that needs a free one starts
  // with ReleaseJukeboxMutex.
  EXPECT_FALSE(other.Acquire());
}

}  // namespace

// A part file whose write-back was started on the way holds every byte once committed, and
// nothing under its name before.
TEST(PartFile, WriteBackStartedOnTheWayKeepsEveryByte) {
  const std::string dir = orv::test::MakeTempDir("partfile");
  const std::string name = dir + "/out.bin";
  std::string expected;
  {
    TPartFile f(name);
    f.StartWriteBack();  // nothing written yet
    // Each block of 1 MiB has its own letter, so a lost or misplaced one shows in the comparison.
    // Write-back starts after blocks 4 and 9, which leaves two blocks for the call behind the
    // loop.
    for (int block = 0; block < 12; ++block) {
      const std::string bytes(std::size_t(1) << 20, char('a' + block));
      f.Write(bytes.data(), std::int64_t(bytes.size()));
      expected += bytes;
      if (block % 5 == 4) f.StartWriteBack();
    }
    f.StartWriteBack();
    f.StartWriteBack();  // nothing new
    EXPECT_FALSE(std::filesystem::exists(name));
    f.Commit();
  }
  EXPECT_EQ(orv::test::ReadFileBytes(name), expected);
}

namespace {

// The mount a path lies on, from a mount table: the innermost mount holding it, a later mount
// over an earlier one at the same place, fields with escaped blanks; orvqm's FUSE mounts known
// by their source.
TEST(MountTable, TheInnermostMountHoldsThePathAndOrvqmsAreKnown) {
  const std::string dir = MakeTempDir("mounts");
  std::filesystem::create_directories(dir + "/discs/my e/folder");
  // Lines in the form of Linux mountinfo: the fifth field is the mount point, type and source
  // follow the dash, and \040 is a blank in octal. Entry 33 catches a plain text comparison: "my
  // e" begins with "my" but does not lie below it. The last line has to be skipped.
  const std::string table =
      "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:30 / " + dir + "/discs rw - tmpfs tmpfs rw\n"
      "31 30 0:31 / " + dir + "/discs/my\\040e ro - fuse.udf orvqm:E ro\n"
      "32 30 0:32 / " + dir + "/discs/my\\040e rw - fuse.sshfs host:/x rw\n"
      "33 30 0:33 / " + dir + "/discs/my rw - iso9660 /dev/sr0 ro\n"
      "garbage line\n";
  const struct {
    std::string Path;
    std::string Point, Type, Source;
    bool Orvqm;
  } cases[] = {
      {dir + "/discs/my e/folder", dir + "/discs/my e", "fuse.sshfs", "host:/x", false},  // mounted over orvqm's
      {dir + "/discs", dir + "/discs", "tmpfs", "tmpfs", false},
      {dir, "/", "ext4", "/dev/sda1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto m = MountOf(c.Path, table);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Point, c.Point);
    EXPECT_EQ(m->Type, c.Type);
    EXPECT_EQ(m->Source, c.Source);
    EXPECT_EQ(IsOrvqmMount(*m), c.Orvqm);
  }
  // Without the mount over it, orvqm's disc holds the folder.
  std::string orvqmOnly = table;
  // Cuts out entry 32, up to the number of the next one, so that entry 31 at the same place shows
  // again.
  orvqmOnly.erase(orvqmOnly.find("32 30"), orvqmOnly.find("33 30") - orvqmOnly.find("32 30"));
  const auto m = MountOf(dir + "/discs/my e/folder", orvqmOnly);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Source, "orvqm:E");
  EXPECT_TRUE(IsOrvqmMount(*m));
  // Exactly one capital letter has to follow "orvqm:", with nothing in front, and the plain type
  // "udf" is refused too.
  for (const char* source : {"orvqm:", "orvqm:e", "orvqm:EF", "xorvqm:E"})
    EXPECT_FALSE(IsOrvqmMount(TMountEntry{"/m", "fuse.udf", source})) << source;
  EXPECT_FALSE(IsOrvqmMount(TMountEntry{"/m", "udf", "orvqm:E"}));
  // "/" would hold this path by its text, but a path that does not exist has no mount. The folders
  // looked up above are therefore created for real.
  EXPECT_FALSE(MountOf(dir + "/nowhere", table).has_value());
}

}  // namespace
