// The copier's small services: compressed track streams, the line tokenizer of cue sheets and
// item files, and processing items with their ".cci" files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "copier/CopyMods.h"
#include "copier/LineParams.h"
#include "copier/ZLibLarge.h"
#include "tests/support/TestSupport.h"

namespace {

// Finish writes the end of the compressed stream, and the inner block destroys the compressor
// before Bytes is read, so the result holds everything the compressor has to write into mem.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, int level = clFastest) {
  TLargeMemoryStream mem;
  {
    TLargeCompressionStream z(level, mem);
    z.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    z.Finish();
  }
  return mem.Bytes();
}

// The generator is seeded with 7 on each call, so two calls with the same size give identical
// bytes. Tests can therefore call it again and compare against the result.
std::vector<std::uint8_t> SectorLikeData(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  std::mt19937 rng(7);
  // In each run of 2352 bytes the first 1200 hold random values from 0 to 15 and the other 1152
  // are zero. That leaves about 600 bytes of real information per run, roughly a quarter, so the
  // data compresses well without being trivial.
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i % 2352 < 1200 ? rng() & 0x0F : 0);
  return d;
}

}  // namespace

TEST(CompressedStream, TenBytesComeBackAndThenNothing) {
  const std::vector<std::uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<std::uint8_t> z = Compress(ten);
  ASSERT_EQ(z[0] & 0x0F, 8) << "RFC 1950 header: deflate";
  // The first two bytes, read as one big-endian number, must be a multiple of 31. For example 0x78
  // 0x01 is 30721, which is 31 times 991.
  ASSERT_EQ(((z[0] << 8) | z[1]) % 31, 0);
  TLargeMemoryStream mem;
  mem.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
  // Writing leaves the position at the end of the memory stream, so it must go back to 0 before
  // the decompressor can find the header.
  mem.SetPosition(0);
  TLargeDecompressionStream d(mem);
  std::uint8_t back[32] = {};
  // Read may return fewer bytes than asked: 32 are requested and 10 exist. The next call returns
  // 0, which is how callers see a regular end.
  EXPECT_EQ(d.Read(back, 32), 10);
  EXPECT_EQ(0, std::memcmp(back, ten.data(), 10));
  EXPECT_EQ(d.Read(back, 32), 0);
  EXPECT_TRUE(d.AtStreamEnd());
}

TEST(CompressedStream, LargeDataInflatesWithZlibItself) {
  const auto data = SectorLikeData(3u << 20);
  const auto z = Compress(data);
  // outLen works both ways: it passes in the room available in out, and uncompress replaces it
  // with the number of bytes produced.
  uLongf outLen = static_cast<uLongf>(data.size());
  std::vector<std::uint8_t> out(data.size());
  ASSERT_EQ(uncompress(out.data(), &outLen, z.data(), static_cast<uLong>(z.size())), Z_OK);
  EXPECT_EQ(outLen, data.size());
  EXPECT_TRUE(out == data);
  EXPECT_LT(z.size(), data.size() / 2);
}

TEST(CompressedStream, OutsideReaderAgrees) {
  ORV_REQUIRE_TOOL("python3");
  const auto data = SectorLikeData(200000);
  const auto z = Compress(data);
  const std::string dir = orv::test::MakeTempDir("z");
  orv::test::WriteFileBytes(dir + "/t.z", std::string(z.begin(), z.end()));
  const auto r = orv::test::RunCommand(
      {"python3", "-c",
       "import sys,zlib,hashlib;print(hashlib.sha256(zlib.decompress(open(sys.argv[1],'rb').read())).hexdigest())",
       dir + "/t.z"});
  // Python exits with an error if it cannot inflate the file, so this catches a malformed stream
  // before the hashes are compared.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orv::test::WriteFileBytes(dir + "/plain", std::string(data.begin(), data.end()));
  const auto h2 = orv::test::RunCommand(
      {"python3", "-c", "import sys,hashlib;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
       dir + "/plain"});
  // Both outputs are a hex digest plus the newline from print, so they can be compared as they
  // are.
  EXPECT_EQ(r.out, h2.out);
}

TEST(CompressedStream, AStreamWithoutItsEndFails) {
  const auto data = SectorLikeData(500000);
  auto z = Compress(data);
  // Half of the compressed bytes cannot yield all 500000 bytes. ReadBuffer insists on the full
  // count, so it throws instead of returning a short result.
  z.resize(z.size() / 2);
  TLargeMemoryStream mem;
  mem.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
  mem.SetPosition(0);
  TLargeDecompressionStream d(mem);
  std::vector<std::uint8_t> out(data.size());
  EXPECT_THROW(d.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size())), EDecompressionError);
  // Without its check only: every byte comes, the end does not.
  auto z2 = Compress(data);
  // A zlib stream ends with a four-byte Adler-32 checksum. Cutting exactly that leaves the deflate
  // data whole, so the ReadBuffer below succeeds and only the read after it meets the missing end.
  z2.resize(z2.size() - 4);
  TLargeMemoryStream mem2;
  mem2.WriteBuffer(z2.data(), static_cast<std::int64_t>(z2.size()));
  mem2.SetPosition(0);
  TLargeDecompressionStream d2(mem2);
  d2.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  std::uint8_t more;
  EXPECT_THROW(d2.Read(&more, 1), EDecompressionError);
}

TEST(CompressedStream, DamagedDataFails) {
  auto z = Compress(SectorLikeData(100000));
  // XOR with a nonzero value is certain to change the byte, whatever it was. The middle of the
  // stream is far from both the header and the checksum, so it is the compressed data that is
  // damaged.
  z[z.size() / 2] ^= 0xFF;
  z[z.size() / 2 + 1] ^= 0x5A;
  TLargeMemoryStream mem;
  mem.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
  mem.SetPosition(0);
  TLargeDecompressionStream d(mem);
  std::vector<std::uint8_t> out(4096);
  // The damage shows at the latest in the check that follows the data.
  EXPECT_THROW(while (d.Read(out.data(), 4096) > 0) {}, EZlibError);
}

TEST(CompressedStream, SeekRulesOfBothStreams) {
  const auto data = SectorLikeData(20000);
  auto z = Compress(data);
  TLargeMemoryStream mem;
  mem.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
  mem.SetPosition(0);
  TLargeDecompressionStream d(mem);
  std::uint8_t buf[100];
  d.ReadBuffer(buf, 100);
  try {
    // The position is already 100 after the read above. Seeking from the beginning is refused even
    // when it would move nothing, while seeking forward from the current position and going back
    // to 0 both work.
    d.Seek(100, soFromBeginning);
    FAIL() << "a seek to the current position from the start must be refused";
  } catch (const EDecompressionError& e) {
    EXPECT_STREQ(e.what(), "Invalid stream operation");
  }
  // A forward seek skips decompressed bytes and returns the new absolute position: 100 already
  // read plus 900 gives 1000, and the next read must match data from offset 1000.
  EXPECT_EQ(d.Seek(900, soFromCurrent), 1000);
  d.ReadBuffer(buf, 10);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 1000, 10));
  // Going to 0 starts decompression over, so the following read gives the first bytes of the data
  // again.
  EXPECT_EQ(d.Seek(0, soFromBeginning), 0);
  d.ReadBuffer(buf, 10);
  EXPECT_EQ(0, std::memcmp(buf, data.data(), 10));
  EXPECT_THROW(d.Write(buf, 1), EDecompressionError);

  TLargeMemoryStream out;
  TLargeCompressionStream c(clFastest, out);
  c.WriteBuffer(data.data(), 300);
  // A zero seek from the current position is the way to ask a compressor how far it is. It counts
  // the uncompressed bytes taken in, here 300, not the bytes written to out.
  EXPECT_EQ(c.Seek(0, soFromCurrent), 300);
  EXPECT_THROW(c.Seek(0, soFromBeginning), ECompressionError);
  EXPECT_THROW(c.Read(buf, 1), ECompressionError);
}

TEST(CompressedStream, DestroyLeavesSourceRightAfterTheStream) {
  const auto data = SectorLikeData(1000);
  auto z = Compress(data);
  TLargeMemoryStream mem;
  mem.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
  // These four bytes stand for whatever follows the compressed data in a larger file. They must
  // still be unread, from the source's point of view, once the decompressor is gone.
  mem.WriteBuffer("TAIL", 4);
  mem.SetPosition(0);
  {
    // The inner block matters: the source position is only checked after the decompressor's
    // destructor has run.
    TLargeDecompressionStream d(mem);
    std::vector<std::uint8_t> out(1000);
    d.ReadBuffer(out.data(), 1000);
    std::uint8_t more;
    EXPECT_EQ(d.Read(&more, 1), 0);
  }
  EXPECT_EQ(mem.GetPosition(), static_cast<std::int64_t>(z.size()));
}

// ---------------------------------------------------------------------------------------------

TEST(LineTokenizer, QuotesBlanksAndCounts) {
  // Quotes switch grouping on and off inside a token, so a"b c"d becomes the single token ab cd.
  // An empty pair of quotes yields no token, a missing closing quote runs to the end of the line,
  // and tabs and carriage returns separate like spaces. The line with the zero byte is built with
  // an explicit length, since a plain literal would stop there by itself.
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"FILE \"my image.bin\" BINARY", {"FILE", "my image.bin", "BINARY"}},
      {"     ", {}},
      {"TRACK", {"TRACK"}},
      {"  INDEX 01 00:02:00  ", {"INDEX", "01", "00:02:00"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"x"}},
      {"open \"unterminated quote", {"open", "unterminated quote"}},
      {std::string("cut\0here", 8), {"cut"}},
      {"\ttab\tseparated\r", {"tab", "separated"}},
  };
  for (const Case& c : cases) {
    TLineParameters p;
    p.SetLine(c.line);
    EXPECT_EQ(TLineParameters::Split(c.line), c.tokens) << c.line;
    // ParamCount leaves out token 0, the command itself: FILE with a name and a type has three
    // tokens but a count of 2. An empty line gives 0, not -1.
    EXPECT_EQ(p.ParamCount(), c.tokens.empty() ? 0 : static_cast<int>(c.tokens.size()) - 1) << c.line;
    // No case has eight tokens, so index 7 lies past the end each time and must give an empty
    // string.
    EXPECT_EQ(p.Param(7), "");
  }
  TLineParameters p;
  p.SetLine("FILE \"my image.bin\" BINARY");
  // Index 0 is the command, and IsParam ignores case, so file matches FILE.
  EXPECT_TRUE(p.IsParam(0, "file"));
  EXPECT_EQ(p.Param(1), "my image.bin");
  EXPECT_EQ(p.ParamCount(), 2);
}

TEST(LineTokenizer, TokensStopAt4096Characters) {
  TLineParameters p;
  p.SetLine("x " + std::string(5000, 'a') + " y");
  // The 904 characters beyond the limit are dropped and do not spill into a new token, so y keeps
  // index 2.
  EXPECT_EQ(p.Param(1).size(), 4096u);
  EXPECT_EQ(p.Param(2), "y");
}

// ---------------------------------------------------------------------------------------------

TEST(ProcessingItems, LinesOfAFile) {
  TModificationList list;
  // Six lines give four items: the comment and the blank line produce none. Command words are
  // accepted in any case and surrounding blanks are ignored. The list is kept sorted, so the
  // indexes below do not follow the order of the lines.
  list.LoadFromStrings({"  EXCLUDE 100 20  ", ";exclude 1 1", "", "patch 16 4 0A0b", "skiptrack x",
                        "markerror 10 5"});
  ASSERT_EQ(list.Count(), 4);
  auto skip = list.Item(0);
  EXPECT_EQ(skip->Kind, mkSkipTrack);
  EXPECT_EQ(skip->Extent, -1) << "a track that is not a number matches no track";
  auto mark = list.Item(1);
  EXPECT_EQ(mark->TextLine(), "markerror 10 5");
  auto patch = list.Item(2);
  ASSERT_EQ(patch->Kind, mkPatch);
  // The cast relies on the kind asserted just above. Hex digits are read in either case, and
  // TextLine writes them back in upper case.
  EXPECT_EQ(static_cast<TModPatch&>(*patch).Data, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  EXPECT_EQ(patch->TextLine(), "patch 16 4 0A0B");
  auto excl = list.Item(3);
  EXPECT_EQ(excl->Position, 100);
  EXPECT_EQ(excl->Extent, 20);
  EXPECT_EQ(list.SaveToStrings(),
            (std::vector<std::string>{"skiptrack -1", "markerror 10 5", "patch 16 4 0A0B", "exclude 100 20"}));
}

TEST(ProcessingItems, ErrorsNameTheLineAndKeepTheList) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  } cases[] = {
      {{"exclude 1 2", "patch 16 4"}, "Error in line 1:\nInsufficent Parameters"},
      {{"frobnicate 1"}, "Error in line 0:\nUnknown Command \"frobnicate\""},
      {{";", "", "exclude 5"}, "Error in line 2:\nInsufficent Parameters"},
      {{"patch 0 4 zz"}, "Error in line 0:\nThe patch data holds no hexadecimal byte."},
  };
  for (const Case& c : cases) {
    TModificationList list;
    // This item is in the list before the load fails. In the first case a valid exclude precedes
    // the bad line, yet it must not be added or replace this one.
    list.AddItem(std::make_unique<TModSkipTrack>(9));
    try {
      list.LoadFromStrings(c.lines);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    ASSERT_EQ(list.Count(), 1) << "nothing half-read is used";
    EXPECT_EQ(list.Item(0)->Extent, 9);
  }
}

TEST(ProcessingItems, SortOrder) {
  TModificationList list;
  list.AddItem(std::make_unique<TModExclude>(50, 1));
  list.AddItem(std::make_unique<TModSkipTrack>(3));
  list.AddItem(std::make_unique<TModMarkError>(50, 1));
  list.AddItem(std::make_unique<TModPatch>(10, 0, std::vector<std::uint8_t>{1}));
  // Items come out by position, and the two at position 50 keep the order in which they were
  // added.
  EXPECT_EQ(list.SaveToStrings(), (std::vector<std::string>{"skiptrack 3", "patch 10 0 01", "exclude 50 1",
                                                              "markerror 50 1"}));
  // An edited item moves to its new place; an index outside the list changes nothing.
  EXPECT_EQ(list.ReplaceItem(1, std::make_unique<TModPatch>(60, 0, std::vector<std::uint8_t>{2})), 3);
  // Four items make 3 the last valid index, so 4 is the first one refused, and -1 reports it.
  EXPECT_EQ(list.ReplaceItem(4, std::make_unique<TModSkipTrack>(1)), -1);
  EXPECT_EQ(list.SaveToStrings(), (std::vector<std::string>{"skiptrack 3", "exclude 50 1", "markerror 50 1",
                                                              "patch 60 0 02"}));
}

TEST(ProcessingItems, FindItemOverlaps) {
  TModificationList list;
  list.AddItem(std::make_unique<TModExclude>(100, 10));
  list.AddItem(std::make_unique<TModPatch>(300, 4, std::vector<std::uint8_t>{1, 2}));
  list.AddItem(std::make_unique<TModPatch>(310, 4, std::vector<std::uint8_t>{3}));
  list.AddItem(std::make_unique<TModSkipTrack>(4));
  // An extent matches when its position is below start plus count and its end is at or after
  // start. For the exclude at 100 with length 10, a search from 90 needs count 11 to reach it,
  // while starts up to 110 still touch its end. A patch covers only its own position, and a
  // skiptrack is matched by track number.
  struct Case {
    std::uint8_t kind;
    std::int32_t start, count;
    bool found;
  } cases[] = {
      {mkExclude, 110, 22, true},    // the item's end touches Start
      {mkExclude, 111, 22, false},
      {mkExclude, 90, 11, true},     // reaches into the item
      {mkExclude, 90, 10, false},    // ends where it starts
      {mkExclude, 102, 3, true},     // inside
      {mkPatch, 290, 11, true},
      {mkPatch, 301, 9, false},
      {mkSkipTrack, 4, 0, true},
      {mkSkipTrack, 3, 0, false},
      {mkMarkError, 100, 10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.FindItem(c.kind, c.start, -1, c.count) != nullptr, c.found)
        << int(c.kind) << " " << c.start << "+" << c.count;
  // Passing -1 begins before the first item. Each hit stores its index in at, and handing that
  // back continues after it, so the three calls walk through both patches between 290 and 321 and
  // then find nothing.
  int at = -1;
  auto first = list.FindItem(mkPatch, 290, -1, 32, &at);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Position, 300);
  auto second = list.FindItem(mkPatch, 290, at, 32, &at);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Position, 310);
  EXPECT_FALSE(list.FindItem(mkPatch, 290, at, 32));
}

TEST(ProcessingItems, PatchStaysInsideItsSector) {
  std::vector<std::uint8_t> sector(16, 0xEE);
  // Four bytes at offset 14 of a 16-byte sector: two fit and the other two are dropped.
  TModPatch(0, 14, {1, 2, 3, 4}).ApplyTo(sector.data(), 16);
  EXPECT_EQ(sector[14], 1);
  EXPECT_EQ(sector[15], 2);
  std::vector<std::uint8_t> before = sector;
  // Offset 16 is the first one past the end and -1 lies before the start. Neither may write
  // anything, not even the part that might seem to fit.
  TModPatch(0, 16, {9}).ApplyTo(sector.data(), 16);
  TModPatch(0, -1, {9}).ApplyTo(sector.data(), 16);
  EXPECT_EQ(sector, before);
  // Patch data longer than the limit is cut to MaxPatchData when the patch is built.
  EXPECT_EQ(TModPatch(0, 0, std::vector<std::uint8_t>(3000, 1)).DataLength(), MaxPatchData);
}

TEST(ProcessingItems, EchoShowsTextWithBoxBitsOnly) {
  TModificationList list;
  std::vector<std::pair<std::string, unsigned>> shown;
  list.LoadFromStrings({"echo \"Copy protected disc\" 4112", "echo hello", "echo x notanumber"},
                       [&](const std::string& t, const std::string& caption, unsigned f) {
                         EXPECT_EQ(caption, "CD Copy Information");
                         shown.emplace_back(t, f);
                       });
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].first, "Copy protected disc");
  // 4112 is 0x1010, so masking with 0xFF leaves 16. With the number missing or unreadable, 64 is
  // used instead.
  EXPECT_EQ(shown[0].second, 4112u & 0xFF) << "system-modal and other high bits are dropped";
  EXPECT_EQ(shown[1].second, 64u);
  EXPECT_EQ(shown[2].second, 64u);
  // An echo acts once while the file is loading and leaves no item behind, so saving the list
  // would not write it again.
  EXPECT_EQ(list.Count(), 0);
}

TEST(ProcessingItems, FileRoundTripAndRefusedNames) {
  const std::string dir = orv::test::MakeTempDir("cci");
  TModificationList list;
  list.AddItem(std::make_unique<TModExclude>(1000, 64));
  list.AddItem(std::make_unique<TModPatch>(16, 8, std::vector<std::uint8_t>{0xDE, 0xAD}));
  list.SaveToFile(dir + "/items.cci");
  const std::string text = orv::test::ReadFileBytes(dir + "/items.cci");
  // The saved file opens with a comment line, which loading skips, so the round trip returns the
  // same items.
  EXPECT_EQ(text.substr(0, 1), ";");
  TModificationList back;
  back.LoadFromFile(dir + "/items.cci");
  EXPECT_EQ(back.SaveToStrings(), list.SaveToStrings());
  EXPECT_THROW(back.LoadFromFile(dir), Exception);
  EXPECT_THROW(back.LoadFromFile(dir + "/missing.cci"), Exception);
  // This device can be opened but its data has no end, so loading must refuse it rather than read
  // until the end of the file.
  EXPECT_THROW(back.LoadFromFile("/dev/zero"), Exception);
  // The three refused loads leave the two items from the successful one in place.
  EXPECT_EQ(back.Count(), 2);
}
