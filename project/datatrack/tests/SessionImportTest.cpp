// The session import read from an in-memory disc: checksum, the trees it builds, the questions
// about a repeated import, the size of its read calls, and hostile file systems that must end
// in an error (never a crash, an endless loop or unbounded memory).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "DtFixture.h"
#include "SessionImage.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/Tools.h"
#include "project/ConsoleAnswers.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"
#include "project/VCD.h"
#include "project/datatrack/SessionImport.h"
#include "tests/support/FakeDrive.h"

using namespace orv::datatrack;
using sessionimage::MakeImage;
using sessionimage::TImage;

namespace {

// Serves the image's sectors; records every call; fails outside the image or where Fail says.
struct TDisc {
  explicit TDisc(TImage image) : Image(std::move(image)) {}
  TImage Image;
  std::vector<std::pair<std::int32_t, std::int32_t>> Calls;
  std::function<bool(std::int32_t)> Fail;
  std::int32_t Length = -1;   // the track's length; the image's by default

  TSessionSource Source() {
    TSessionSource s;
    s.Read = [this](std::int32_t address, std::int32_t count, std::uint8_t* buffer) {
      Calls.emplace_back(address, count);
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t sector = std::int64_t(address) + i;
        if ((Fail && Fail(static_cast<std::int32_t>(sector))) || sector < 0 ||
            std::size_t(sector + 1) * 2048 > Image.Bytes.size())
          return false;
        std::copy_n(Image.Bytes.data() + sector * 2048, 2048, buffer + std::size_t(i) * 2048);
      }
      return true;
    };
    s.Length = Length >= 0 ? Length : static_cast<std::int32_t>(Image.Bytes.size() / 2048);
    s.TrackNumber = 1;
    return s;
  }
};

struct SessionImport : ::testing::Test {
  dttest::TDtProject p;
  orv::project::TFixedAnswers answers;
  SessionImport() { p.project->SetQuestions(&answers); }
  ~SessionImport() override { p.project->SetQuestions(nullptr); }
  TSessionImportResult Read(TDisc& disc, bool automatic = false) {
    return ReadSession(*p.track, disc.Source(), nullptr, automatic);
  }
};

TEST(SessionImportChecksum, CrcOverTheFirst256BytesOfTheDescriptor) {
  const std::string check = "123456789";
  EXPECT_EQ(ChecksumBlock(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
  std::vector<std::uint8_t> a(2048), b(2048);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  b[256] ^= 0xFF;   // differs only after byte 255
  const std::uint16_t of256 = ChecksumBlock(a.data(), 256);
  struct Case { std::size_t count; bool same; } cases[] = {{256, true}, {2048, true}, {512, true}, {0, true}, {255, false}};
  for (const auto& c : cases) EXPECT_EQ(ChecksumBlock(a.data(), c.count) == of256, c.same) << c.count;
  EXPECT_EQ(MakeImport(a.data(), 5, 9).Checksum, MakeImport(b.data(), 5, 9).Checksum);
  b[255] ^= 0xFF;
  EXPECT_NE(MakeImport(a.data(), 5, 9).Checksum, MakeImport(b.data(), 5, 9).Checksum);
}

TEST_F(SessionImport, PrimaryTreeWithShortNamesPointingAtTheDisc) {
  TDisc disc{MakeImage(false)};
  // A supplementary descriptor without the Joliet escape is not taken.
  disc.Image.Descriptor(17, 2, 22);
  disc.Image.Sector(17)[88] = 0;
  disc.Image.Descriptor(18, 255, 0);
  const auto r = Read(disc);
  ASSERT_TRUE(r.Imported);
  EXPECT_FALSE(r.Joliet);
  EXPECT_EQ(r.Files, 2);
  EXPECT_EQ(r.Folders, 1);
  ASSERT_EQ(p.track->FImports.size(), 1u);
  EXPECT_EQ(p.track->FImports[0].Start, 0);
  EXPECT_EQ(p.track->FImports[0].Length, sessionimage::kSectors);
  EXPECT_EQ(p.track->FImports[0].Checksum, ChecksumBlock(disc.Image.Sector(16), 256));
  TFolderFile* a = p.track->FindFileByShortName("A.TXT");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->FMultiSession);
  EXPECT_EQ(a->FPosition, 30u);
  EXPECT_EQ(a->FSize, 5);
  TTreeFileFolder* sub = p.track->FindSubFolderByShortName("SUB");
  ASSERT_NE(sub, nullptr);
  TFolderFile* b = sub->FindFileByShortName("B.BIN");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FPosition, 31u);
  EXPECT_EQ(b->FSize, 3000);
}

TEST_F(SessionImport, JolietTreeIsPreferred) {
  TDisc disc{MakeImage(true)};
  const auto r = Read(disc);
  ASSERT_TRUE(r.Imported);
  EXPECT_TRUE(r.Joliet);
  ASSERT_NE(p.track->FindFile("a long name.txt"), nullptr);
  TTreeFileFolder* sub = p.track->FindSubFolder("Sub Folder");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(sub->FindFile("b.bin"), nullptr);
  EXPECT_EQ(sub->FindFile("b.bin")->FPosition, 31u);
}

// A drive that is not ready when the import begins is asked for ("The device ... is not ready.",
// Retry or Cancel): after Retry the import goes on with the drive that answers now (this one
// holds no appendable disc, which is then said); Cancel imports nothing.
TEST_F(SessionImport, ANotReadyDriveIsAskedFor) {
  class TLateDrive final : public TFakeDrive {
   public:
    TLateDrive() : TFakeDrive("Late drive", true) {}
    std::int32_t Ready = 0;
    std::int32_t IsReady() override { return Ready; }
  };
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "Retry" : "Cancel");
    ComPtr<TLateDrive> drive(new TLateDrive);
    std::vector<std::string> asked;
    SetRetryCancelBox([&](const std::string& text) {
      asked.push_back(text);
      if (retry) drive->Ready = 1;
      return retry;
    });
    orv::hw::TTrackInfo record{};
    const TSessionImportResult r = ImportSession(*p.track, drive.Get(), record, nullptr, false);
    SetRetryCancelBox(nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"The device \"Late drive\" is not ready."});
    EXPECT_FALSE(r.Imported);
    EXPECT_EQ(r.Error, retry ? "The inserted disc is empty or not writable." : "The drive is not ready: nothing was imported.");
  }
}

TEST_F(SessionImport, RepeatedImportAsksUnlessAutomatic) {
  struct Case { bool automatic; bool yes; std::size_t imports; int questions; } cases[] = {
      {false, true, 2, 1}, {false, false, 1, 1}, {true, true, 1, 0}};
  for (const auto& c : cases) {
    dttest::TDtProject fresh;
    orv::project::TFixedAnswers a;
    std::ostringstream echo;
    a.Echo = &echo;
    fresh.project->SetQuestions(&a);
    fresh.project->FJobQuestions = 0;   // no confirmation of an automatic first import
    TDisc disc{MakeImage(false)};
    ASSERT_TRUE(ReadSession(*fresh.track, disc.Source(), nullptr, false).Imported);
    a.YesNoAnswer = c.yes;
    const auto again = ReadSession(*fresh.track, disc.Source(), nullptr, c.automatic);
    EXPECT_EQ(again.Imported, c.imports == 2);
    EXPECT_EQ(fresh.track->FImports.size(), c.imports) << c.automatic << c.yes;
    EXPECT_EQ(echo.str().find("already been imported") != std::string::npos, c.questions == 1) << echo.str();
    fresh.project->SetQuestions(nullptr);
  }
}

TEST_F(SessionImport, DirectoriesAreReadInCallsOfAtMost16Sectors) {
  struct Case { std::uint32_t bytes; std::vector<std::int32_t> counts; } cases[] = {
      {5000, {3}}, {40 * 2048, {16, 16, 8}}, {2048, {1}}};
  for (const auto& c : cases) {
    dttest::TDtProject fresh;
    orv::project::TFixedAnswers a;
    fresh.project->SetQuestions(&a);
    TDisc disc{MakeImage(false)};
    disc.Image.Bytes.resize(80 * 2048);
    // The root moves to sector 40, its records stay, the rest of its sectors are padding.
    std::copy_n(disc.Image.Sector(20), 2048, disc.Image.Sector(40));
    TImage::Both32(disc.Image.Sector(16) + 156 + 2, 40);
    TImage::Both32(disc.Image.Sector(16) + 156 + 10, c.bytes);
    ASSERT_TRUE(ReadSession(*fresh.track, disc.Source(), nullptr, false).Imported);
    std::vector<std::int32_t> counts;
    for (const auto& [address, count] : disc.Calls)
      if (address >= 40) counts.push_back(count);
    EXPECT_EQ(counts, c.counts) << c.bytes;
    fresh.project->SetQuestions(nullptr);
  }
}

TEST_F(SessionImport, DescriptorScanIsBounded) {
  TDisc disc{MakeImage(false)};
  disc.Length = 1000000;   // a long track of supplementary descriptors without an end
  disc.Image.Bytes.resize(200 * 2048);
  // The tree moves to sectors 190 and 191; every sector from 17 up to it is a descriptor.
  std::copy_n(disc.Image.Sector(20), 2048, disc.Image.Sector(190));
  std::copy_n(disc.Image.Sector(21), 2048, disc.Image.Sector(191));
  TImage::Both32(disc.Image.Sector(16) + 156 + 2, 190);
  TImage::Both32(disc.Image.Sector(190) + 108 + 2, 191);
  for (std::size_t s = 17; s < 190; ++s) {
    disc.Image.Descriptor(s, 2, 190);
    disc.Image.Sector(s)[88] = 0;
  }
  ASSERT_TRUE(Read(disc).Imported);
  int descriptorReads = 0;
  for (const auto& [address, count] : disc.Calls)
    if (address > 16 && address < 190) ++descriptorReads;
  EXPECT_EQ(descriptorReads, kMaxDescriptorScan);
  // A track that ends at its descriptors ends the scan there (and its tree lies outside it).
  dttest::TDtProject fresh;
  orv::project::TFixedAnswers a;
  fresh.project->SetQuestions(&a);
  TDisc shortDisc{MakeImage(false)};
  shortDisc.Image.Sector(17)[0] = 2;   // no terminator
  shortDisc.Length = 18;
  EXPECT_THROW(ReadSession(*fresh.track, shortDisc.Source(), nullptr, false), ECDReadError);
  fresh.project->SetQuestions(nullptr);
  for (const auto& [address, count] : shortDisc.Calls) EXPECT_LT(address, 18);
}

// Hostile file systems: each must end in ECDReadError after a bounded number of reads, and a
// failed import records nothing: no import, and none of the entries read before the error.
TEST_F(SessionImport, HostileDirectoriesGiveErrors) {
  using Edit = std::function<void(TDisc&)>;
  auto setRecordField = [](TDisc& d, std::size_t sector, std::size_t offset, std::size_t field, std::uint32_t v) {
    TImage::Both32(d.Image.Sector(sector) + offset + field, v);
  };
  // Offsets of the records in the root (sector 20): ".", "..", "A.TXT;1", "SUB".
  const std::size_t fileAt = 68, subAt = 108;
  struct Case { const char* name; const char* says; Edit edit; } cases[] = {
      {"no primary descriptor", "no ISO 9660 primary", [](TDisc& d) { d.Image.Sector(16)[1] = 'X'; }},
      {"unreadable primary descriptor", "position 16", [](TDisc& d) { d.Fail = [](std::int32_t s) { return s == 16; }; }},
      {"root record too short", "root directory record", [](TDisc& d) { d.Image.Sector(16)[156] = 20; }},
      {"record shorter than 34 bytes", "record of 20 bytes", [=](TDisc& d) { d.Image.Sector(20)[fileAt] = 20; }},
      {"name longer than its record", "name of 200 bytes", [=](TDisc& d) { d.Image.Sector(20)[fileAt + 32] = 200; }},
      {"empty name", "name of 0 bytes", [=](TDisc& d) { d.Image.Sector(20)[fileAt + 32] = 0; }},
      {"record past the directory's end", "record of 100 bytes", [=](TDisc& d) {
         setRecordField(d, 16, 156, 10, 120);
         d.Image.Sector(20)[subAt] = 100;
       }},
      {"record across the sector's end", "record of 94 bytes at offset 2004", [](TDisc& d) {
         // A root of two sectors at 24 whose last record of the first sector runs into the second.
         std::copy_n(d.Image.Sector(20), 2048, d.Image.Sector(24));
         TImage::Both32(d.Image.Sector(16) + 156 + 2, 24);
         TImage::Both32(d.Image.Sector(16) + 156 + 10, 4096);
         std::size_t at = 144;
         for (int i = 0; at < 2000; ++i) at = d.Image.Record(24, at, 30, 5, 0, "F" + std::to_string(i) + ".;1");
         d.Image.Record(24, at, 30, 5, 0, std::string(60, 'X'));
       }},
      {"subfolder is the root (loop)", "loop", [=](TDisc& d) { setRecordField(d, 20, subAt, 2, 20); }},
      {"subfolder lists itself (loop)", "sector 21: a directory is listed twice", [](TDisc& d) {
         std::size_t at = 34 + 34 + 40;
         d.Image.Record(21, at, 21, 2048, 2, "SELF");
       }},
      {"directory past the disc's end", "sector 1000: a directory reaches past", [=](TDisc& d) { setRecordField(d, 20, subAt, 2, 1000); }},
      {"directory at the last 32-bit sector", "sector 4294967295", [=](TDisc& d) { setRecordField(d, 20, subAt, 2, 0xFFFFFFFF); }},
      {"directory of no bytes", "directory of 0 bytes", [=](TDisc& d) { setRecordField(d, 20, subAt, 10, 0); }},
      {"directory of 4 GiB", "directory of 4294967295 bytes", [=](TDisc& d) { setRecordField(d, 20, subAt, 10, 0xFFFFFFFF); }},
      {"file past the track's end", "a file reaches past", [=](TDisc& d) { setRecordField(d, 20, fileAt, 10, 100000); }},
      {"file at the last 32-bit sector", "a file reaches past", [=](TDisc& d) { setRecordField(d, 20, fileAt, 2, 0xFFFFFFF0); }},
      // A file over 4 GiB and a UDF volume alone are sound: they are named, not called damaged.
      {"file in several extents", "holds \"\\A.txt\", a file in several extents",
       [=](TDisc& d) { d.Image.Sector(20)[fileAt + 25] = 0x80; }},
      {"a UDF volume alone", "holds a UDF file system only", [](TDisc& d) {
         d.Image.Sector(16)[0] = 0;
         std::memcpy(d.Image.Sector(16) + 1, "BEA01", 5);
       }},
      {"unreadable directory", "position 21", [](TDisc& d) { d.Fail = [](std::int32_t s) { return s == 21; }; }},
      {"track shorter than its descriptors", "too short", [](TDisc& d) { d.Length = 10; }},
      {"folders nested without end", "nested too deeply", [](TDisc& d) {
         d.Image.Bytes.resize(400 * 2048);
         for (std::size_t s = 100; s < 399; ++s) {
           std::size_t at = d.Image.Record(s, 0, std::uint32_t(s), 2048, 2, std::string(1, '\0'));
           at = d.Image.Record(s, at, std::uint32_t(s - 1), 2048, 2, std::string(1, '\1'));
           d.Image.Record(s, at, std::uint32_t(s + 1), 2048, 2, "D");
         }
         TImage::Both32(d.Image.Sector(20) + 108 + 2, 100);
       }},
  };
  for (const auto& c : cases) {
    dttest::TDtProject fresh;
    orv::project::TFixedAnswers a;
    fresh.project->SetQuestions(&a);
    TDisc disc{MakeImage(false)};
    c.edit(disc);
    try {
      ReadSession(*fresh.track, disc.Source(), nullptr, false);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ECDReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_LT(disc.Calls.size(), 1000u) << c.name;
    EXPECT_TRUE(fresh.track->FImports.empty()) << c.name;
    EXPECT_EQ(fresh.track->FileCount(), 0u) << c.name;
    EXPECT_EQ(fresh.track->SubFolderCount(), 0u) << c.name;
    fresh.project->SetQuestions(nullptr);
  }
}

}  // namespace
