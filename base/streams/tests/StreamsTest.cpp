/*
 * Exercises the file, memory, mapped and sector streams against real files in temporary
 * directories. Bulk data comes from Pattern, whose bytes can be computed again, so a test compares
 * what ReadAll or ReadBuffer returns with the string it wrote. Writers of files that are examined
 * afterwards sit in an inner scope or in WriteImage, so that their destructor has run before the
 * check. The split-image tests write through one TFilelistStream, look at the descriptor and its
 * parts as ordinary files, then read through a second stream opened on the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "TestSupport.h"
#include "base/streams/Bigfiles.h"
#include "base/streams/ExtStream.h"

namespace fs = std::filesystem;
using orv::test::MakeTempDir;
using orv::test::ReadFileBytes;
using orv::test::WriteFileBytes;

namespace {

// The bytes depend on n and seed alone, so a failing test fails the same way again. x steps
// through a 32-bit linear congruential sequence that wraps by unsigned arithmetic; the top byte is
// taken because the low bits of such a sequence repeat after short periods, and repeats could hide
// a read from a wrong offset.
std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Writes Data into a new split image in blocks of BlockSize.
void WriteImage(const std::string& name, const std::string& data, std::int64_t partSize, std::size_t blockSize) {
  // The stream is local, so it is closed when the function returns and the caller can inspect the
  // finished files.
  TFilelistStream out(name, partSize, fmCreate);
  for (std::size_t at = 0; at < data.size(); at += blockSize) {
    // The last block is cut to what is left: 25000 bytes in blocks of 3000 end with a block of
    // 1000.
    std::size_t n = std::min(blockSize, data.size() - at);
    out.WriteBuffer(data.data() + at, static_cast<std::int64_t>(n));
  }
}

// Reads from the current position, so the caller passes a fresh or rewound stream. A short read is
// appended as it is and the loop goes on; a result of 0 or less ends it.
std::string ReadAll(TLargeStream& s, std::size_t blockSize) {
  std::string out;
  std::string block(blockSize, '\0');
  for (;;) {
    std::int64_t n = s.Read(block.data(), static_cast<std::int64_t>(blockSize));
    if (n <= 0) break;
    out.append(block.data(), static_cast<std::size_t>(n));
  }
  return out;
}

TEST(FilelistStream, ThreePartImageReadsBackAcrossPartBoundaries) {
  std::string dir = MakeTempDir();
  std::string image = dir + "/track.img";
  // With parts of 10000 the image becomes 10000, 10000 and 5000 bytes. The block at 9000 is split
  // into 1000 and 2000 bytes, the one at 18000 into 2000 and 1000.
  std::string data = Pattern(25000);
  WriteImage(image, data, 10000, 3000);  // blocks straddle both boundaries

  ASSERT_TRUE(TFilelistStream::IsFilelist(image));
  EXPECT_EQ(ReadFileBytes(dir + "/track.I01"), data.substr(0, 10000));
  EXPECT_EQ(ReadFileBytes(dir + "/track.I02"), data.substr(10000, 10000));
  EXPECT_EQ(ReadFileBytes(dir + "/track.I03"), data.substr(20000));
  // The listing counts from 0 while the part names count from 01, and it holds the full path of
  // the parts.
  EXPECT_EQ(ReadFileBytes(image), "[TrackImage]\nSectorSize=2048\n[FileList]\n0=" + dir + "/track.I01\n1=" + dir +
                                      "/track.I02\n2=" + dir + "/track.I03\n");
  // The image name without its extension is the stem of the part names and must not appear as a
  // file itself.
  EXPECT_FALSE(fs::exists(dir + "/track"));

  // The part size given here differs from the 10000 used for writing; an existing image takes its
  // boundaries from the part files.
  TFilelistStream in(image, 1073741824, fmOpenRead);
  EXPECT_FALSE(in.Plain());
  EXPECT_EQ(in.GetSize(), 25000);
  EXPECT_EQ(ReadAll(in, 7000), data);
  // One read larger than a part crosses two boundaries.
  in.SetPosition(0);
  std::string all(25000, '\0');
  in.ReadBuffer(all.data(), 25000);
  EXPECT_EQ(all, data);

  // Seeking: into the second part, exactly to the end of a part, from the end.
  EXPECT_EQ(in.Seek(12000, soFromBeginning), 12000);
  EXPECT_EQ(in.Position(), 12000);
  char b[4];
  in.ReadBuffer(b, 4);
  EXPECT_EQ(std::string(b, 4), data.substr(12000, 4));
  EXPECT_EQ(in.Seek(10000, soFromBeginning), 10000);
  in.ReadBuffer(b, 4);
  EXPECT_EQ(std::string(b, 4), data.substr(10000, 4));
  // The read at 10000 left the position at 10004, so -6 gives 9998. The next four bytes come half
  // from the first part (9998, 9999) and half from the second (10000, 10001).
  EXPECT_EQ(in.Seek(-6, soFromCurrent), 9998);
  in.ReadBuffer(b, 4);
  EXPECT_EQ(std::string(b, 4), data.substr(9998, 4));
  EXPECT_EQ(in.Seek(0, soFromEnd), 25000);
  // At the end Read reports 0 instead of raising, which is what ends the loop in ReadAll.
  EXPECT_EQ(in.Read(b, 4), 0);
}

TEST(FilelistStream, OnePartImageStaysConsistentAndReadable) {
  std::string dir = MakeTempDir();
  std::string image = dir + "/one.img";
  // A file with the bare stem of the image lies there beforehand; neither writing nor deleting the
  // image may touch it.
  WriteFileBytes(dir + "/one", "not part of the image");
  std::string data = Pattern(5000, 2);
  WriteImage(image, data, 10000, 4096);
  EXPECT_EQ(ReadFileBytes(dir + "/one"), "not part of the image");
  EXPECT_EQ(ReadFileBytes(dir + "/one.I01"), data);
  TFilelistStream in(image, 1073741824, fmOpenRead);
  // 5000 bytes do not fill one part of 10000, yet the image still gets a descriptor and a numbered
  // part.
  EXPECT_EQ(in.Parts(), std::vector<std::string>{dir + "/one.I01"});
  EXPECT_EQ(ReadAll(in, 1000), data);

  // Deleting it removes the descriptor and its part, and nothing named like it.
  EXPECT_EQ(TFilelistStream::DestroyAndDelete(std::make_unique<TFilelistStream>(image, 1073741824, fmOpenRead)), 0);
  EXPECT_FALSE(fs::exists(image));
  EXPECT_FALSE(fs::exists(dir + "/one.I01"));
  EXPECT_TRUE(fs::exists(dir + "/one"));
}

TEST(FilelistStream, SeekingBackWhileWritingKeepsEarlierParts) {
  std::string dir = MakeTempDir();
  std::string image = dir + "/w.img";
  std::string data = Pattern(2500, 3);
  {
    TFilelistStream out(image, 1000, fmCreate);
    out.WriteBuffer(data.data(), 2500);
    // The image has parts of 1000, 1000 and 500 bytes by now, and this seek goes from the third
    // back into the first. The later parts must survive the overwrite that follows.
    EXPECT_EQ(out.Seek(500, soFromBeginning), 500);
    out.WriteBuffer("XY", 2);
    data.replace(500, 2, "XY");
    // Overwriting two bytes inside the image leaves its length at 2500.
    EXPECT_EQ(out.Seek(0, soFromEnd), 2500);
  }
  TFilelistStream in(image, 1000, fmOpenRead);
  // Blocks of 999 drift against the parts of 1000: the second read covers 999 to 1997 and the
  // third starts at 1998, so both cross a boundary.
  EXPECT_EQ(ReadAll(in, 999), data);
}

// A new image written after a seek past its end: the gap reads as zeros, the bytes land at the
// position sought, and the image opens again with every part but the last full.
TEST(FilelistStream, WritingAfterASeekPastTheEndGrowsTheImage) {
  // Sizes are chosen against the part size of 1000 used below.
  struct Case {
    const char* what;
    std::int64_t written;  // bytes written first
    std::int64_t seekTo;   // then a seek from the beginning to here
    std::int64_t back;     // then a seek back to here before writing (-1: none)
  } const cases[] = {
      {"into the same part", 300, 700, -1},
      {"into a later part", 1500, 4200, -1},
      {"to a part boundary", 1500, 3000, -1},
      {"from an empty image", 0, 2500, -1},
      {"past the end and back", 1500, 9000, 1200},
      {"past the end and back into the only part", 300, 5000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTempDir("grow");
    const std::string image = dir + "/g.img";
    std::string expected = Pattern(static_cast<std::size_t>(c.written), 4);
    const std::string tail = Pattern(250, 5);
    {
      TFilelistStream out(image, 1000, fmCreate);
      // The empty image is sought in before any byte has been written.
      if (c.written > 0) out.WriteBuffer(expected.data(), c.written);
      EXPECT_EQ(out.Seek(c.seekTo, soFromBeginning), c.seekTo);
      // The position may lie past the end; the seek alone does not lengthen the image, as the
      // cases that seek back show.
      EXPECT_EQ(out.Position(), c.seekTo);
      std::int64_t at = c.seekTo;
      if (c.back >= 0) {
        EXPECT_EQ(out.Seek(c.back, soFromBeginning), c.back);
        at = c.back;
      }
      out.WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
      EXPECT_EQ(out.Position(), at + 250);
      // Builds the expected gap of zeros. For 300 written and a seek to 700, expected grows to 700
      // and the tail makes it 950. For 1500 written, 9000 sought and 1200 sought back, it stays at
      // 1500.
      if (expected.size() < static_cast<std::size_t>(at)) expected.resize(static_cast<std::size_t>(at), '\0');
      // The count replaced is limited to what exists after at, and the rest of the tail is
      // appended: 300 bytes with at 100 replace 200 and end at 350.
      expected.replace(static_cast<std::size_t>(at), std::min<std::size_t>(250, expected.size() - static_cast<std::size_t>(at)), tail);
    }
    TFilelistStream in(image, 1000, fmOpenRead);
    EXPECT_EQ(in.GetSize(), static_cast<std::int64_t>(expected.size()));
    // Comparing inside EXPECT_TRUE keeps binary data out of the failure message.
    EXPECT_TRUE(ReadAll(in, 333) == expected);
    // The parts, joined in the order the descriptor lists them, are the image.
    std::string joined;
    for (const std::string& part : in.Parts()) joined += ReadFileBytes(part);
    EXPECT_TRUE(joined == expected);
    // Rounds up to whole parts: 4450 bytes need (4450 + 999) / 1000 = 5, so parts lying wholly in
    // the gap count too.
    EXPECT_EQ(in.Parts().size(), (expected.size() + 999) / 1000);
  }
}

TEST(FilelistStream, MovedOrTruncatedPartsFailClearlyAndOnlyOwnFilesAreDeleted) {
  std::string a = MakeTempDir("a"), b = MakeTempDir("b");
  std::string data = Pattern(25000, 4);
  WriteImage(a + "/img.bin", data, 10000, 8192);

  // Moved: the descriptor and parts now lie in b, the listing still names a.
  for (const char* n : {"img.bin", "img.I01", "img.I02", "img.I03"}) fs::rename(a + "/" + n, b + "/" + n);
  try {
    TFilelistStream in(b + "/img.bin", 1073741824, fmOpenRead);
    // FAIL leaves the test function at once, so the checks after the try block run only when the
    // open raised.
    FAIL() << "a moved image opened";
  } catch (const EFOpenError& e) {
    // The message has to name the path from the listing, which tells the user where the part was
    // expected.
    EXPECT_NE(e.Message().find(a + "/img.I01"), std::string::npos) << e.Message();
  }
  // Files that now happen to carry the listed names in a are not the image's: kept.
  WriteFileBytes(a + "/img.I01", "someone else's");
  // The result is 3 here, where the three listed parts are not deleted, against 0 for an image
  // that goes completely.
  EXPECT_EQ(TFilelistStream::DeleteDescriptorFiles(b + "/img.bin"), 3);
  EXPECT_FALSE(fs::exists(b + "/img.bin"));
  EXPECT_EQ(ReadFileBytes(a + "/img.I01"), "someone else's");
  // The real part lies beside the descriptor but is not the path listed, so it stays.
  EXPECT_TRUE(fs::exists(b + "/img.I01"));

  // Truncated middle part.
  std::string c = MakeTempDir("c");
  WriteImage(c + "/t.img", data, 10000, 8192);
  // The middle part now has 9000 bytes where the first has 10000. Reading on would shift the third
  // part by 1000 bytes, so the open must fail and name this part.
  fs::resize_file(c + "/t.I02", 9000);
  try {
    TFilelistStream in(c + "/t.img", 1073741824, fmOpenRead);
    FAIL() << "a truncated image opened";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(c + "/t.I02"), std::string::npos) << e.Message();
  }

  // A descriptor that lists foreign files: only its own parts beside it go.
  std::string d = MakeTempDir("d");
  WriteFileBytes(d + "/x.I01", std::string(10, 'a'));
  WriteFileBytes(d + "/other.I02", std::string(10, 'b'));
  WriteFileBytes(b + "/x.I03", std::string(10, 'c'));
  WriteFileBytes(d + "/x", "keep");
  // Four entries, of which only the first is the image's own: the second has another stem, the
  // third lies in another folder, and the fourth reaches that same file through "..". Line ends
  // are CRLF here, while the writer uses LF.
  WriteFileBytes(d + "/x.img", "[TrackImage]\r\nSectorSize=2048\r\n[FileList]\r\n0=" + d + "/x.I01\r\n1=" + d +
                                   "/other.I02\r\n2=" + b + "/x.I03\r\n3=" + d + "/../" + fs::path(b).filename().string() +
                                   "/x.I03\r\n");
  TFilelistStream in(d + "/x.img", 1073741824, fmOpenRead);
  // Foreign parts are still readable: four entries of 10 bytes, with x.I03 counted twice.
  EXPECT_EQ(in.GetSize(), 40);
  EXPECT_EQ(TFilelistStream::DestroyAndDelete(std::make_unique<TFilelistStream>(d + "/x.img", 1, fmOpenRead)), 3);
  EXPECT_FALSE(fs::exists(d + "/x.img"));
  EXPECT_FALSE(fs::exists(d + "/x.I01"));
  EXPECT_TRUE(fs::exists(d + "/other.I02"));
  EXPECT_TRUE(fs::exists(b + "/x.I03"));
  EXPECT_TRUE(fs::exists(d + "/x"));
}

TEST(FilelistStream, DescriptorIsRecognisedOnlyByItsLeadingSection) {
  std::string dir = MakeTempDir();
  // The section name matches without regard to case, after a byte-order mark, blank lines or
  // surrounding blanks, but it must be the first text and match as a whole.
  struct Case {
    const char* text;
    bool descriptor;
  } const cases[] = {
      {"[TrackImage]\nSectorSize=2048\n", true},
      {"\xEF\xBB\xBF\r\n[trackimage]\r\n", true},
      {"  [TrackImage]  \n", true},
      {"ISO data ... TrackImage ... more", false},
      {"junk\n[TrackImage]\n", false},
      {"[TrackImages]\n", false},
      {"", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string name = dir + "/f" + std::to_string(i++);
    WriteFileBytes(name, c.text);
    EXPECT_EQ(TFilelistStream::IsFilelist(name), c.descriptor) << c.text;
  }
  // A plain image opens as itself whatever its extension; a descriptor without its list fails.
  WriteFileBytes(dir + "/p.I01", "ISO data TrackImage");
  TFilelistStream plain(dir + "/p.I01", 1073741824, fmOpenRead);
  EXPECT_TRUE(plain.Plain());
  EXPECT_EQ(plain.GetSize(), 19);
  // The section is recognised, so the file counts as a descriptor, and the absent [FileList] is an
  // error instead of a fallback to a plain image.
  WriteFileBytes(dir + "/bad.img", "[TrackImage]\nSectorSize=2048\n");
  EXPECT_THROW(TFilelistStream(dir + "/bad.img", 1073741824, fmOpenRead), EFOpenError);
  // Empty list values are skipped.
  WriteFileBytes(dir + "/e.I01", "abc");
  WriteFileBytes(dir + "/e.img", "[TrackImage]\n[FileList]\n0=\n1=" + dir + "/e.I01\n");
  TFilelistStream e(dir + "/e.img", 1073741824, fmOpenRead);
  EXPECT_EQ(e.Parts().size(), 1u);
  EXPECT_THROW(TFilelistStream(dir + "/missing.img", 1073741824, fmOpenRead), EFOpenError);
  // A FIFO where a part or an image should be fails at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // The FIFO is tried in three roles: as a listed part, as the image itself and as a mapped file.
  WriteFileBytes(dir + "/f.img", "[TrackImage]\n[FileList]\n0=" + dir + "/fifo\n");
  EXPECT_THROW(TFilelistStream(dir + "/f.img", 1073741824, fmOpenRead), EFOpenError);
  EXPECT_THROW(TFilelistStream(dir + "/fifo", 1073741824, fmOpenRead), EFOpenError);
  EXPECT_THROW(TMappedFileStream{dir + "/fifo"}, EFOpenError);
}

TEST(LargeFileStream, PositionsBeyond4GiBOnASparseFile) {
  std::string dir = MakeTempDir();
  const std::int64_t kGiB = 1LL << 30;
  {
    TLargeFileStream f(dir + "/sparse", 0, fmCreate);
    // Sets the length without writing data; a file system with sparse files stores almost nothing
    // for it.
    f.SetSize(5 * kGiB);
    EXPECT_EQ(f.GetSize(), 5 * kGiB);
    // The offset needs more than 32 bits; cut to 32 it would be 123, and the checks below would
    // miss the text.
    EXPECT_EQ(f.Seek(4 * kGiB + 123, soFromBeginning), 4 * kGiB + 123);
    f.WriteBuffer("beyond", 6);
    EXPECT_EQ(f.Position(), 4 * kGiB + 129);
  }
  EXPECT_EQ(LargeFileSize(dir + "/sparse"), 5 * kGiB);
  // A missing file gives -1 instead of an exception, which keeps it apart from an empty one.
  EXPECT_EQ(LargeFileSize(dir + "/none"), -1);
  TLargeFileStream r(dir + "/sparse", FILE_FLAG_SEQUENTIAL_SCAN, fmOpenRead);
  r.SetPosition(4 * kGiB + 123);
  char b[6];
  r.ReadBuffer(b, 6);
  EXPECT_EQ(std::string(b, 6), "beyond");
  EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only

  // A split image of two sparse 3 GiB parts: reads past 4 GiB land in the second part.
  for (const char* n : {"/big.I01", "/big.I02"}) {
    TLargeFileStream p(dir + n, 0, fmCreate);
    p.SetSize(3 * kGiB);
  }
  {
    // Opened for update, not created, so the 3 GiB length set above remains.
    TLargeFileStream p(dir + "/big.I02", 0, fmOpenReadWrite);
    p.SetPosition(2 * kGiB);
    p.WriteBuffer("second", 6);
  }
  // Bare names are looked up beside the descriptor, unlike the full paths the writer lists.
  WriteFileBytes(dir + "/big.img", "[TrackImage]\nSectorSize=2048\n[FileList]\n0=big.I01\n1=big.I02\n");
  TFilelistStream img(dir + "/big.img", 1073741824, fmOpenRead);
  EXPECT_EQ(img.GetSize(), 6 * kGiB);
  // 5 GiB lies 2 GiB into the second part, since the first covers 3 GiB.
  EXPECT_EQ(img.Seek(5 * kGiB, soFromBeginning), 5 * kGiB);
  img.ReadBuffer(b, 6);
  EXPECT_EQ(std::string(b, 6), "second");
  EXPECT_EQ(img.Position(), 5 * kGiB + 6);
}

TEST(LargeStream, CopyFromZeroCopiesTheWholeSourceAndShortTransfersRaise) {
  TLargeMemoryStream src;
  std::string data = Pattern(150000, 5);
  src.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  // A count of 0 must rewind the source: without that, the copy would miss the first 777 bytes.
  src.SetPosition(777);
  TLargeMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 150000);
  EXPECT_EQ(std::string(dst.Bytes().begin(), dst.Bytes().end()), data);
  // Ten bytes are left, so asking for 20 cannot be met.
  src.SetPosition(149990);
  EXPECT_THROW(dst.CopyFrom(src, 20), EReadError);
  std::string dir = MakeTempDir();
  EXPECT_THROW(TLargeFileStream(dir + "/nope", 0, fmOpenRead), EFOpenError);
  EXPECT_THROW(TLargeFileStream(dir + "/no/such/dir", 0, fmCreate), EFCreateError);
  // The lambda creates the file while the arguments are evaluated, before the constructor opens
  // it.
  TLargeFileStream ro([&] {
    WriteFileBytes(dir + "/ro", "x");
    return dir + "/ro";
  }(), 0, fmOpenRead);
  EXPECT_THROW(ro.WriteBuffer("ab", 2), EWriteError);
}

TEST(MappedFileStream, ReadsTheFileAndNeverWrites) {
  std::string dir = MakeTempDir();
  WriteFileBytes(dir + "/m", "mapped bytes");
  // Without write permission, an open that asks for write access fails for an ordinary user.
  chmod((dir + "/m").c_str(), 0444);
  TMappedFileStream m(dir + "/m");
  EXPECT_EQ(m.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 6), "mapped");
  char b[5];
  m.SetPosition(7);
  m.ReadBuffer(b, 5);
  EXPECT_EQ(std::string(b, 5), "bytes");
  EXPECT_EQ(m.Write("zz", 2), 0);
  // The position is at the end, 12, after the five bytes read from 7.
  EXPECT_THROW(m.ReadBuffer(b, 1), EReadError);
  EXPECT_EQ(ReadFileBytes(dir + "/m"), "mapped bytes");
  WriteFileBytes(dir + "/empty", "");
  // mmap refuses a length of zero, so an empty file is a case of its own.
  EXPECT_EQ(TMappedFileStream(dir + "/empty").Size(), 0);
  EXPECT_THROW(TMappedFileStream(dir + "/missing"), EFOpenError);
  // The braces matter: TMappedFileStream(dir) as a statement would declare a new variable named
  // dir and open nothing.
  EXPECT_THROW(TMappedFileStream{dir}, EFOpenError);
}

TEST(DirectIOStream, FloppyImageReadsInWholeSectors) {
  std::string dir = MakeTempDir();
  std::string data = Pattern(2880 * 512, 6);
  WriteFileBytes(dir + "/floppy.img", data);
  chmod((dir + "/floppy.img").c_str(), 0444);  // read-only work needs no write access
  TDirectIOStream s(dir + "/floppy.img");
  EXPECT_EQ(s.SectorSize(), 512);
  EXPECT_EQ(s.GetSize(), 1474560);
  TLargeMemoryStream copy;
  std::string chunk(16384, '\0');
  int reads = 0;
  while (std::int64_t n = s.Read(chunk.data(), 16384)) {
    ++reads;
    copy.WriteBuffer(chunk.data(), n);
  }
  // 1474560 bytes divided by 16384 are exactly 90 full reads; the following read returns 0 and
  // ends the loop.
  EXPECT_EQ(reads, 90);
  EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), data);
  EXPECT_EQ(s.Seek(0, soFromEnd), 1474560);
  EXPECT_EQ(s.Seek(1024, soFromBeginning), 1024);
  // A request is rounded down to whole sectors: 1000 bytes give one sector of 512, and the
  // position moves to 1024 + 512 = 1536.
  EXPECT_EQ(s.Read(chunk.data(), 1000), 512);
  EXPECT_EQ(chunk.substr(0, 512), data.substr(1024, 512));
  EXPECT_EQ(s.Position(), 1536);
  EXPECT_EQ(s.Write(chunk.data(), 512), 0);
  // A device without a sector size fails when it is opened, not when it is divided by.
  EXPECT_THROW(TDirectIOStream("/dev/null"), Exception);
  EXPECT_THROW(TDirectIOStream(dir + "/missing"), EFOpenError);
}

}  // namespace
