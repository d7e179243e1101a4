// The frame-header parser, the file scan over hand-made frame sequences, the MP3 wave format
// and the decoder library's binding when the library is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/mp3/MP3Streams.h"
#include "engine/mp3/MpegAudio.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::string;

// Header bytes of common frames.
const Bytes kL3_128_44{"\xFF\xFB\x90\x00", 4};   // MPEG-1 Layer III, 128 kbit/s, 44,100 Hz: 417 bytes
// The explicit length 4 keeps the last header byte, which is zero; built from the literal alone,
// the string would end before it.
const Bytes kL3_128_44p{"\xFF\xFB\x92\x00", 4};  // the same with the padding bit: 418 bytes

// Count frames of the header, each filled up to its length with zeros.
Bytes Frames(const Bytes& header, int count) {
  // The length comes from the parser under test, so a wrong length would reshape the scan fixtures
  // too; the length table below pins it to fixed numbers. EXPECT is used because the ASSERT macros
  // need a function that returns void.
  TMpegHeader h;
  EXPECT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>(header.data()), h), 0);
  Bytes frame = header;
  // Zero filling cannot imitate a frame start, since a sync pattern begins with 0xFF.
  frame.resize(static_cast<std::size_t>(MpegFrameLength(h)), '\0');
  Bytes out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// An ID3 version 2 tag header of the major version with a body of Size bytes (zero padding).
Bytes Id3v2(int major, std::uint32_t size, std::uint8_t flags = 0) {
  Bytes tag = "ID3";
  tag += static_cast<char>(major);
  tag += '\0';
  tag += static_cast<char>(flags);
  // The size goes out as four groups of seven bits, highest first, so the top bit of each size
  // byte stays clear: 4096 becomes 00 00 20 00. It counts the body alone, not the ten header
  // bytes.
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((size >> shift) & 0x7F);
  tag += Bytes(size, '\0');
  return tag;
}

Bytes Id3v1() {
  Bytes tag = "TAG";
  tag.resize(128, '\0');
  return tag;
}

std::string WriteFixture(const std::string& name, const Bytes& bytes) {
  const std::string path = orv::test::MakeTempDir("scan") + "/" + name;
  orv::test::WriteFileBytes(path, bytes);
  return path;
}

TEST(MpegHeader, FrameLengthsFromTheStandardsTables) {
  struct Case {
    const char* what;
    Bytes header;
    std::int32_t length, rate, bitRate, samples;
  };
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbit/s 44100 Hz", kL3_128_44, 417, 44100, 128, 1152},
      {"the same with padding", kL3_128_44p, 418, 44100, 128, 1152},
      {"MPEG-1 Layer I 384 kbit/s 48000 Hz", Bytes("\xFF\xFF\xC4\x00", 4), 384, 48000, 384, 384},
      {"MPEG-2 Layer III 64 kbit/s 22050 Hz", Bytes("\xFF\xF3\x80\x00", 4), 208, 22050, 64, 576},
      {"MPEG-1 Layer II 192 kbit/s 48000 Hz", Bytes("\xFF\xFD\xA4\x00", 4), 576, 48000, 192, 1152},
      {"MPEG-1 Layer III 128 kbit/s 32000 Hz", Bytes("\xFF\xFB\x98\x00", 4), 576, 32000, 128, 1152},
  };
  for (const Case& c : cases) {
    TMpegHeader h;
    ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>(c.header.data()), h), 0) << c.what;
    EXPECT_EQ(MpegFrameLength(h), c.length) << c.what;
    EXPECT_EQ(MpegSampleRate(h), c.rate) << c.what;
    EXPECT_EQ(MpegBitRate(h), c.bitRate) << c.what;
    EXPECT_EQ(MpegSamplesPerFrame(h), c.samples) << c.what;
  }
}

TEST(MpegHeader, RefusesMissingSyncAndLayerZero) {
  TMpegHeader h;
  // 0xEB has its top three bits set but not the fourth, so the twelve-bit sync the parser asks for
  // is incomplete.
  EXPECT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>("\xFF\xEB\x90\x00"), h), -1);  // 11-bit sync only
  EXPECT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>("\xFF\xF9\x90\x00"), h), -1);  // layer code 0
  // Unknown sample rate: 34 bytes, 38 after a padded frame.
  ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>("\xFF\xFB\x9C\x00"), h), 0);
  // 0x9C holds the reserved rate index 3. The parser still accepts such a header, so a result of 0
  // does not promise a usable sample rate.
  EXPECT_EQ(MpegSampleRate(h), 0);
  EXPECT_EQ(MpegFrameLength(h), 34);
  EXPECT_EQ(MpegFrameLength(h, true), 38);
}

TEST(MpegHeader, FieldsAndModeExtension) {
  TMpegHeader h;
  // Joint stereo (mode 1) keeps its mode extension; stereo (mode 0) clears it.
  ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>("\xFF\xFA\x93\x65"), h), 0);
  // The fields hold raw header bits: 0xFA ends in 1 01 0 (ID, layer, protection), 0x93 ends in
  // padding 1 and private 1, and 0x65 splits into 01 10 0 1 01. Layer 1 here is therefore the code
  // for Layer III.
  EXPECT_EQ(h.ID, 1);
  EXPECT_EQ(h.Layer, 1);
  EXPECT_EQ(h.ProtectionBit, 0);
  EXPECT_EQ(h.PaddingBit, 1);
  EXPECT_EQ(h.PrivateBit, 1);
  EXPECT_EQ(h.Mode, 1);
  EXPECT_EQ(h.ModeExtension, 2);
  EXPECT_EQ(h.CopyBit, 0);
  EXPECT_EQ(h.HomeBit, 1);
  EXPECT_EQ(h.Emphasis, 1);
  ASSERT_EQ(ParseMpegHeader(reinterpret_cast<const std::uint8_t*>("\xFF\xFB\x90\x20"), h), 0);
  EXPECT_EQ(h.Mode, 0);
  // 0x20 carries the extension bits 10, yet the field must read 0, also when the same header
  // object held 2 from the parse before.
  EXPECT_EQ(h.ModeExtension, 0);
  // Bits are taken from the high end of each byte. Starting at bit 4 skips the digit 1 of 0x12,
  // the next twelve bits are 0x234, and the position moves on to 4 + 12 = 16.
  std::int32_t bit = 4;
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(ReadBits(bytes, bit, 12), 0x234u);
  EXPECT_EQ(bit, 16);
}

TEST(MpegScan, FileLayouts) {
  struct Case {
    const char* what;
    Bytes file;
    std::int32_t result, frames;
    std::uint32_t dataStart;
    bool v1, v2;
  };
  const Bytes ten = Frames(kL3_128_44, 10);
  // The fmt chunk announces 0x1E = 30 bytes: the two-byte format tag 0x55 and 28 zeros. Twelve
  // RIFF bytes, 8 + 30 for fmt and 8 for the data chunk's header put the first frame at offset 58.
  Bytes wave = "RIFF" + Bytes(4, '\0') + "WAVEfmt " + Bytes("\x1E\0\0\0\x55\0", 6) + Bytes(28, '\0') + "data" +
               Bytes("\x52\x10\0\0", 4) + ten;  // 10 × 417 = 4170 = 0x1052
  // The expected start is the first frame's offset: a tag of 4096 bytes plus its header gives
  // 4106, and a footer adds ten more, 5000 + 10 + 10 = 5020.
  const Case cases[] = {
      {"frames only: the last frame counts", ten, 0, 10, 0, false, false},
      {"an ID3 v1 tail", ten + Id3v1(), 0, 10, 0, true, false},
      {"v2.3 tag of 4096 bytes", Id3v2(3, 4096) + ten, 0, 10, 4106, false, true},
      {"v2.4 tag with a footer", Id3v2(4, 5000, 0x10) + Bytes("3DI\x04\0\0\0\0\0\0", 10) + ten, 0, 10, 5020, false, true},
      {"v2.4 tag of 300 KB", Id3v2(4, 300 * 1024) + ten, 0, 10, 300 * 1024 + 10, false, true},
      {"v2.2 tag", Id3v2(2, 100) + ten + Id3v1(), 0, 10, 110, true, true},
      {"junk before the first frame", Bytes(100, '\0') + ten, 0, 10, 100, false, false},
      {"a cut-off last frame is not counted", ten.substr(0, ten.size() - 1), 0, 9, 0, false, false},
      {"padded and unpadded frames", Frames(kL3_128_44p, 3) + Frames(kL3_128_44, 4), 0, 7, 0, false, false},
      {"junk between frames is searched past", Frames(kL3_128_44, 3) + Bytes(50, 'x') + Frames(kL3_128_44, 2), 0, 5, 0,
       false, false},
      // Junk longer than one search window, with a lone sync pattern in it that no frame follows.
      {"long junk between frames is searched past",
       Frames(kL3_128_44, 3) + Bytes(3000, 'x') + Bytes("\xFF\xFB\x90\x00", 4) + Bytes(6000, 'y') + Frames(kL3_128_44, 4), 0,
       7, 0, false, false},
      {"MP3 in a RIFF WAVE file", wave, 0, 10, 58, false, false},
      {"no frame at all", Bytes(9000, 'x'), -1, 0, 0, false, false},
      {"empty file", Bytes(), -1, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    TMpegFileInfo info;
    const std::string path = WriteFixture("case.mp3", c.file);
    ASSERT_EQ(ReadMpegFileInfo(path, info, false), c.result) << c.what;
    // Files without a frame are checked for their result only; their other columns are fillers.
    if (c.result != 0) continue;
    EXPECT_EQ(info.FrameCount, c.frames) << c.what;
    EXPECT_EQ(info.DataStart, c.dataStart) << c.what;
    EXPECT_EQ(info.HasID3v1, c.v1) << c.what;
    EXPECT_EQ(info.HasID3v2, c.v2) << c.what;
    EXPECT_EQ(info.SampleRate, 44100) << c.what;
    EXPECT_EQ(info.BitRate, 128) << c.what;
    // Here the layer is its plain number, unlike the raw code in the parsed header.
    EXPECT_EQ(info.Layer, 3) << c.what;
  }
}

TEST(MpegScan, QuickScanAgreesWithFullScanWithinOneFrame) {
  const std::string path = WriteFixture("cbr.mp3", Id3v2(3, 500) + Frames(kL3_128_44p, 1) + Frames(kL3_128_44, 99) + Id3v1());
  TMpegFileInfo full, quick;
  ASSERT_EQ(ReadMpegFileInfo(path, full, false), 0);
  ASSERT_EQ(ReadMpegFileInfo(path, quick, true), 0);
  EXPECT_EQ(full.FrameCount, 100);
  EXPECT_LE(std::abs(quick.FrameCount - full.FrameCount), 1);
  // The quick scan takes the first frame's length for all frames. That frame is padded, so 100
  // frames would count as 41,800 bytes, where the file really holds 418 + 99 × 417 = 41,701.
  EXPECT_EQ(quick.DataBytes, quick.FrameCount * 418);
}

TEST(MpegScan, MissingFileRaises) {
  TMpegFileInfo info;
  EXPECT_THROW(ReadMpegFileInfo(orv::test::MakeTempDir("scan") + "/none.mp3", info, false), EFOpenError);
}

// A FIFO named as a track is refused at once; opening it plainly would wait for a writer.
TEST(MpegScan, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = orv::test::MakeTempDir("scan") + "/pipe.mp3";
  // Without this check a failed mkfifo would leave no file, and the missing file would raise the
  // same exception.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TMpegFileInfo info;
  EXPECT_THROW(ReadMpegFileInfo(fifo, info, false), EFOpenError);
}

TEST(Mp3Format, BytesPerSecondAndBlockSize) {
  const TMpegLayer3WaveFormat a = MakeMp3Format(44100, 128000, 2);
  EXPECT_EQ(a.wfx.wFormatTag, 85);
  // 128000 bits are 16000 bytes a second, and the block size is 144 × 128000 / 44100 cut to 417.
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(a.nBlockSize, 417);
  EXPECT_EQ(a.nCodecDelay, 1393);
  EXPECT_EQ(a.wfx.cbSize, 12);
  const TMpegLayer3WaveFormat b = MakeMp3Format(22050, 56000, 2);
  EXPECT_EQ(b.wfx.nAvgBytesPerSec, 7000u);
  // 144 × 56000 / 22050 = 365.7, cut to 365.
  EXPECT_EQ(b.nBlockSize, 365);
}

TEST(MpegDecoderLibrary, MissingLibraryIsReported) {
  const char* old = std::getenv("ORV_LIB_DIR");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("ORV_LIB_DIR", orv::test::MakeTempDir("nolib").c_str(), 1);
  try {
    InitMpegDecoder("x.mp3");
    // ADD_FAILURE lets the test run on, so the variable is still restored below.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Module \"libreadcomp.so\" could not be loaded.");
  }
  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  if (old != nullptr) setenv("ORV_LIB_DIR", saved.c_str(), 1); else unsetenv("ORV_LIB_DIR");
  // A failed load leaves the entry point null, and finishing without a loaded decoder still
  // returns 0.
  EXPECT_EQ(ReadComp.InitDecode, nullptr);
  EXPECT_EQ(FinishMpegDecoder(), 0);
}

}  // namespace
