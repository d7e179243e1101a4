// Projects made on Windows keep their texts in Windows-1252. Written to an image, the names and
// the volume label must show the right characters to outside tools (isoinfo for Joliet, 7z and
// udfinfo for UDF). The CD-Text of such a project is checked by the job tests.
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;
using orv::test::ReadFileBytes;
using orv::test::RunCommand;

namespace {

// Windows-1252 bytes and the UTF-8 the tools show for them.
const std::string kFolder1252 = "M\xFCsik", kFolder = "Müsik";
const std::string kResume1252 = "R\xE9sum\xE9.txt", kResume = "Résumé.txt";
const std::string kStreet1252 = "Stra\xDF" "e.txt", kStreet = "Straße.txt";
const std::string kLabel1252 = "Caf\xE9", kLabel = "Café";

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(WindowsTexts, NamesAndLabelReachTheImageAsTheirCharacters) {
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("7z");
  ORV_REQUIRE_TOOL("udfinfo");
  dttest::TDtProject p;
  // A source whose own name on disk is Windows-1252 bytes, one whose disc name is.
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  dttest::WritePattern(src + "/" + kStreet1252, 700, 1);
  dttest::WritePattern(src + "/plain.txt", 900, 2);
  TTreeFileFolder* folder = p.track->NewSubFolder(kFolder1252);
  folder->AddFileEntry(TFolderFile::Create(src + "/" + kStreet1252, folder), amAsk);
  TFolderFile* resume = folder->AddFileEntry(TFolderFile::Create(src + "/plain.txt", folder), amAsk);
  ASSERT_NE(resume, nullptr);
  resume->SetDestName(kResume1252);
  p.SetLabel(kLabel1252);
  p.SetFileSystems(0x0411);  // ISO 9660 level 1, Joliet, UDF 2.01
  // Through the project file, as a file from Windows would come.
  p.Save();
  TTreeVCD loaded(p.ProjectFile(), false);
  ASSERT_TRUE(loaded.LoadChildren());
  TTreeDataTrack* track = loaded.GetDataTrack();
  ASSERT_NE(track, nullptr);
  const std::string image = p.dir + "/w.iso";
  TLayoutContext options;
  options.Unattended = true;
  ASSERT_TRUE(SaveImage(*track, image, nullptr, options));

  // isoinfo shows Joliet names in ISO 8859-1 (it has no UTF-8 output): read them as that.
  const auto listing = RunCommand({"isoinfo", "-i", image, "-J", "-j", "iso8859-1", "-l"});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const std::string joliet = QString::fromLatin1(listing.out.data(), static_cast<int>(listing.out.size())).toStdString();
  EXPECT_TRUE(Contains(joliet, "Directory listing of /" + kFolder + "/")) << joliet;
  EXPECT_TRUE(Contains(joliet, " " + kResume)) << joliet;
  EXPECT_TRUE(Contains(joliet, " " + kStreet)) << joliet;
  EXPECT_FALSE(Contains(joliet, "?")) << "unconvertible characters: " << joliet;

  const auto udf = RunCommand({"udfinfo", image});
  EXPECT_TRUE(Contains(udf.out, "label=" + kLabel)) << udf.out;
  const std::string out = p.dir + "/x";
  const auto z = RunCommand({"7z", "x", "-y", "-tudf", "-o" + out, image});
  ASSERT_EQ(z.exitCode, 0) << z.out;
  EXPECT_EQ(ReadFileBytes(out + "/" + kFolder + "/" + kResume), ReadFileBytes(src + "/plain.txt"));
  EXPECT_EQ(ReadFileBytes(out + "/" + kFolder + "/" + kStreet), ReadFileBytes(src + "/" + kStreet1252));
}

}  // namespace
