// The session import read from an in-memory disc: checksum, the trees it builds, the questions
// about a repeated import, the size of its read calls, and hostile file systems that must end
// in an error (never a crash, an endless loop or unbounded memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
#include "platform/discrecords/UdfRecords.h"
#include "platform/zederu/JolietCut.h"
#include "project/datatrack/SessionImport.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/TestSupport.h"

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

// A cancel in the middle of the walk (after the first entries were read, Joliet or not) leaves
// the project as it was: no record of the session, none of its entries or folders, the user's
// own file kept; a later import of the same session is a first one, not asked about again.
TEST(SessionImportCancel, ACancelledImportLeavesTheProjectAsItWas) {
  struct TCancelAfter : orv::project::TFixedAnswers {
    int Looks = 0;
    int CancelAt = 2;
    bool AddingCancelled() override { return ++Looks == CancelAt; }
  };
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
    dttest::TDtProject p;
    std::filesystem::create_directories(p.dir + "/own");
    orv::test::WriteFileBytes(p.dir + "/own/mine.txt", "mine");
    p.AddContents(p.dir + "/own");
    ASSERT_EQ(p.track->FileCount(), 1u);
    TCancelAfter answers;
    p.project->SetQuestions(&answers);
    TDisc disc{MakeImage(joliet)};
    EXPECT_THROW(ReadSession(*p.track, disc.Source(), nullptr, false), EUserBreak);
    EXPECT_GE(answers.Looks, 2);
    EXPECT_TRUE(p.track->FImports.empty());
    EXPECT_EQ(p.track->FileCount(), 1u);
    EXPECT_NE(p.track->FindFile("mine.txt"), nullptr);
    EXPECT_EQ(p.track->SubFolderCount(), 0u);

    answers.CancelAt = 0;
    std::ostringstream echo;
    answers.Echo = &echo;
    const auto again = ReadSession(*p.track, disc.Source(), nullptr, false);
    EXPECT_TRUE(again.Imported);
    EXPECT_EQ(again.Files, 2);
    EXPECT_EQ(p.track->FImports.size(), 1u);
    EXPECT_EQ(echo.str().find("already been imported"), std::string::npos) << echo.str();
    p.project->SetQuestions(nullptr);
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

// The session of the image file at Path read into P's track, Answers answering the project's
// questions meanwhile (a cancel passes on).
TSessionImportResult ImportImageFile(dttest::TDtProject& p, orv::project::IProjectQuestions& answers,
                                     const std::string& path, const std::function<void(TImage&)>& edit = nullptr) {
  TImage image;
  const std::string bytes = orv::test::ReadFileBytes(path);
  image.Bytes.assign(bytes.begin(), bytes.end());
  if (edit) edit(image);
  struct Questions {
    dttest::TDtProject& p;
    ~Questions() { p.project->SetQuestions(nullptr); }
  } questions{p};
  p.project->SetQuestions(&answers);
  TDisc disc{std::move(image)};
  return ReadSession(*p.track, disc.Source(), nullptr, false);
}

// A session whose UDF holds the whole names that Joliet cuts at 64 units (a long file name, an
// empty file's, a folder's and one of its files) and whose "?" Joliet writes as "_": the import
// takes the whole names, files by where their data lies (the empty one by its name), folders by
// name. A UDF that cannot be read (no anchor, a folder listing the root) leaves the Joliet names
// and says why; another program's disc
// whose UDF holds the Joliet names (genisoimage) keeps them, and nothing is said.
TEST(SessionImportUdf, WholeNamesComeFromTheSessionsUdf) {
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir("udfnames");
  const std::string report = "A quarterly financial report for the board of directors, final version 2026.pdf";
  const std::string photos = "Photographs from the summer holiday in the mountains of northern Italy 2026";
  const std::string photo = "IMG_0001 from the camera of the family on the first day of the trip.jpg";
  const std::string empty = "empty file with a long name that Joliet cannot hold in sixty-four units.txt";
  const std::string question = "what? a question.txt";
  const std::string tree = dir + "/tree";
  std::filesystem::create_directories(tree + "/" + photos);
  const std::map<std::string, std::string> files = {{report, std::string(3000, 'r')},
                                                     {photos + "/" + photo, "jpeg"},
                                                     {photos + "/short.txt", "s"},
                                                     {empty, ""},
                                                     {question, "?"},
                                                     {"notes.txt", "n"}};
  for (const auto& [rel, bytes] : files) orv::test::WriteFileBytes(tree + "/" + rel, bytes);
  const auto made = orv::test::RunCommand(
      {DWTOOL_PATH, "new", dir + "/p.vcd", "--data", tree, "--fs", "iso2,joliet,udf201"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto saved = orv::test::RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/ours.iso"});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const auto other = orv::test::RunCommand({"genisoimage", "-quiet", "-J", "-udf", "-o", dir + "/other.iso", tree});
  ASSERT_EQ(other.exitCode, 0) << other.err;

  // The name Joliet gives: ours the cut form, genisoimage the first 64 units (without the
  // trailing blank the import drops); "_" for "?" in both.
  const auto ourCut = [](const std::string& name) {
    std::string cut = zederu::Utf8FromUtf16(zederu::CutJolietName(zederu::Utf16FromUtf8(name), 64));
    std::replace(cut.begin(), cut.end(), '?', '_');
    return cut;
  };
  const auto theirCut = [](const std::string& name) {
    std::string cut = name.substr(0, 64);
    std::replace(cut.begin(), cut.end(), '?', '_');
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
  };
  const auto whole = [](const std::string& name) { return name; };
  // The UDF anchor overwritten; the folder's file identifier pointed at the root (a loop).
  const auto noAnchor = [](TImage& image) { std::fill_n(image.Sector(256), 2048, 0); };
  const auto loop = [](TImage& image) {
    using namespace orv::discrec;
    std::optional<TUdfLongAd> root;   // what every parent entry names: the root has only files and one folder
    std::size_t folderAt = 0;
    for (std::size_t at = 257 * 2048; at + TUdfFileIdentifier::kFixedSize < image.Bytes.size(); at += 4) {
      const auto fid = TUdfFileIdentifier::Decode(TByteWindow(image.Bytes.data() + at, image.Bytes.size() - at));
      if (!fid) continue;
      if (fid->characteristics & kUdfFidParent) root = fid->icb;
      else if (fid->characteristics & kUdfFidDirectory) folderAt = at;
    }
    ASSERT_TRUE(root && folderAt != 0);
    auto folder = *TUdfFileIdentifier::Decode(TByteWindow(image.Bytes.data() + folderAt, image.Bytes.size() - folderAt));
    folder.icb = *root;
    // The name and use point into the bytes the encoding overwrites.
    const std::vector<std::uint8_t> name(folder.identifier.begin(), folder.identifier.end());
    const std::vector<std::uint8_t> use(folder.implementationUse.begin(), folder.implementationUse.end());
    folder.identifier = orv::discrec::Bytes(name.data(), name.size());
    folder.implementationUse = orv::discrec::Bytes(use.data(), use.size());
    ASSERT_GT(folder.Encode(image.Bytes.data() + folderAt, image.Bytes.size() - folderAt), 0u);
  };
  struct Case {
    const char* name;
    const char* image;
    std::function<void(TImage&)> edit;
    std::function<std::string(const std::string&)> named;
    const char* says;    // what the import says of the UDF ("": nothing)
  } cases[] = {
      {"ours", "ours.iso", nullptr, whole, ""},
      {"ours without its UDF anchor", "ours.iso", noAnchor, ourCut, "could not be read (no anchor at sector 256)"},
      {"ours with a folder that lists the root", "ours.iso", loop, ourCut,
       "could not be read (a folder is listed twice (a loop))"},
      {"genisoimage", "other.iso", nullptr, theirCut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dttest::TDtProject p;
    orv::project::TFixedAnswers answers;
    const auto r = ImportImageFile(p, answers, dir + "/" + c.image, c.edit);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.Imported);
    std::string seen;   // what the import said and made, for a failure's message
    for (const auto& line : answers.Reports) seen += "said: " + line + "\n";
    for (std::size_t i = 0; i < p.track->FileCount(); ++i) seen += "file: " + p.track->GetFileEntry(i)->FFileName + "\n";
    const TFolderFile* reportEntry = p.track->FindFile(c.named(report));
    ASSERT_NE(reportEntry, nullptr) << seen;
    EXPECT_EQ(reportEntry->FSize, 3000);
    const TFolderFile* emptyEntry = p.track->FindFile(c.named(empty));
    ASSERT_NE(emptyEntry, nullptr) << seen;
    EXPECT_EQ(emptyEntry->FSize, 0);
    EXPECT_NE(p.track->FindFile(c.named(question)), nullptr) << seen;
    EXPECT_NE(p.track->FindFile("notes.txt"), nullptr) << seen;
    TTreeFileFolder* sub = p.track->FindSubFolder(c.named(photos));
    ASSERT_NE(sub, nullptr) << seen;
    EXPECT_NE(sub->FindFile(c.named(photo)), nullptr);
    EXPECT_NE(sub->FindFile("short.txt"), nullptr);
    EXPECT_EQ(p.track->FileCount(), 4u);
    EXPECT_EQ(p.track->SubFolderCount(), 1u);
    const std::string said = std::string(c.says).empty() ? "UDF file system could not be read" : c.says;
    const bool told = std::any_of(answers.Reports.begin(), answers.Reports.end(),
                                  [&](const std::string& line) { return line.find(said) != std::string::npos; });
    EXPECT_EQ(told, !std::string(c.says).empty()) << seen;
  }

  // The UDF read shows each folder it reads and looks at the cancel there: a cancel at the
  // folder ends the import as a user break.
  struct TCancelInUdf : orv::project::TFixedAnswers {
    std::vector<std::string> Shown;
    void ShowAddingFolder(const std::string& text) override { Shown.push_back(text); }
    bool AddingCancelled() override {
      return !Shown.empty() && Shown.back().find("UDF names of folder") != std::string::npos;
    }
  };
  dttest::TDtProject p;
  TCancelInUdf answers;
  EXPECT_THROW(ImportImageFile(p, answers, dir + "/ours.iso"), EUserBreak);
  const std::vector<std::string> shown = {"Reading the UDF names of the root folder...",
                                          "Reading the UDF names of folder \"" + photos + "\"..."};
  EXPECT_EQ(answers.Shown, shown);
}

// Without Joliet the ISO 9660 names (31 characters, shown in proper case) stand for the whole
// ones: files are found in UDF by where their data lies, and a folder whose ISO 9660 name is past
// recognising ("Trip_to_italy_with_the_family_i") by the files it holds.
TEST(SessionImportUdf, WithoutJolietAFolderIsFoundByItsFiles) {
  const std::string dir = orv::test::MakeTempDir("udfplain");
  const std::string trip = "Trip To Italy With The Family In The Summer Of 2026";
  const std::string lake = "DSC_0042 taken at the lake in the evening light.jpg";
  const std::string report = "A quarterly financial report for the board.pdf";
  std::filesystem::create_directories(dir + "/tree/" + trip);
  orv::test::WriteFileBytes(dir + "/tree/" + trip + "/" + lake, std::string(5000, 'l'));
  orv::test::WriteFileBytes(dir + "/tree/" + trip + "/notes.txt", "n");
  orv::test::WriteFileBytes(dir + "/tree/" + report, std::string(3000, 'r'));
  auto r = orv::test::RunCommand({DWTOOL_PATH, "new", dir + "/p.vcd", "--data", dir + "/tree", "--fs", "iso2,udf201"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = orv::test::RunCommand({DWTOOL_PATH, "save-image", dir + "/p.vcd", dir + "/plain.iso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  dttest::TDtProject p;
  orv::project::TFixedAnswers answers;
  const auto read = ImportImageFile(p, answers, dir + "/plain.iso");
  ASSERT_TRUE(read.Imported);
  EXPECT_FALSE(read.Joliet);
  EXPECT_NE(p.track->FindFile(report), nullptr);
  TTreeFileFolder* sub = p.track->FindSubFolder(trip);
  ASSERT_NE(sub, nullptr) << "the folders: " << (p.track->SubFolderCount() ? p.track->SubFolder(0)->GetName() : "");
  EXPECT_NE(sub->FindFile(lake), nullptr);
  EXPECT_NE(sub->FindFile("notes.txt"), nullptr);
}

}  // namespace
