// A data track's bytes must not change with the way its files are read: a saved image of a fixed
// tree with fixed dates, and the same track read as a recorder reads it (small files collected
// into the temporary image, or not), keep the SHA-256 recorded when the reading was known good.
// Two trees: a mixed one (sizes around the sector, around the largest file read ahead and above
// it, empty files, nested folders) and one of many small files (more than the reading threads
// keep in hand at once, so that their bounds are met many times over).
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>

#include "base/appsettings/Settings.h"
#include "project/DataTrack.h"
#include "project/datatrack/CreateDataTrack.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;

namespace {

constexpr time_t kBaseTime = 1300000000;  // 2011-03-13 UTC
constexpr double kTrackDate = 40615.5;    // 2011-03-13 12:00 as a day count from 1899-12-30

struct TTree {
  std::string dir;
  std::vector<std::string> folders;
  int count = 0;

  void Stamp(const std::string& path) {
    const timeval t[2] = {{kBaseTime + 3600 * count, 0}, {kBaseTime + 3600 * count, 0}};
    ++count;
    ::utimes(path.c_str(), t);
  }
  void File(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    orv::test::WriteFileBytes(path, data);
    Stamp(path);
  }
  std::string Folder(const std::string& path) {
    fs::create_directories(path);
    folders.push_back(path);
    return path;
  }
  // Folders last: adding their files changed their dates.
  void StampFolders() {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) Stamp(*it);
  }
};

void MixedTree(TTree& t) {
  const std::string root = t.Folder(t.dir);
  unsigned seed = 1;
  for (std::size_t size : {0ul, 1ul, 2047ul, 2048ul, 2049ul, 65535ul, 65536ul, 65537ul, 70000ul, 300000ul})
    t.File(root + "/size" + std::to_string(size) + ".bin", size, seed++);
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) {
    const std::string folder = t.dir + "/d" + std::to_string(i % 6) + "/s" + std::to_string(i % 4);
    if (i < 24) t.Folder(t.dir + "/d" + std::to_string(i % 6)), t.Folder(folder);
    const std::size_t size = i % 97 == 96 ? 100000 + rng() % 200000 : rng() % 80000;
    t.File(folder + "/f" + std::to_string(i) + ".bin", size, seed++);
  }
  t.StampFolders();
}

void ManySmallFiles(TTree& t) {
  t.Folder(t.dir);
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const std::string folder = t.dir + "/folder" + std::to_string(i / 500);
    if (i % 500 == 0) t.Folder(folder);
    t.File(folder + "/file" + std::to_string(i) + ".dat", 1 + rng() % 2000, static_cast<unsigned>(i + 1));
  }
  t.StampFolders();
}

std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The track as the data reader takes it, `step` sectors at a time.
std::string ReadTrack(TCreateDataTrack& c, int step) {
  std::string out;
  c.BeginPart(tpData);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(step) * static_cast<std::size_t>(c.SectorSize));
  for (int pos = 0; pos < c.Length;) {
    const int n = std::min(step, c.Length - pos);
    c.ReadSectors(buf.data(), n, c.SectorSize, nullptr, 0);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n) * static_cast<std::size_t>(c.SectorSize));
    pos += n;
  }
  c.EndPart();
  return out;
}

struct TDigestCase {
  const char* name;
  std::function<void(TTree&)> make;
  const char* sha256;
};

}  // namespace

TEST(DataTrackImageDigest, SavedAndWrittenTracksKeepTheirBytes) {
  // Dates of folders and files go through the local time: one zone for the digests.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::vector<TDigestCase> cases = {
      {"mixed", MixedTree, "4a7199654383aaf59798143ab9b501a5f55a62d20e2e6de4979faa99026d648a"},
      {"many small files", ManySmallFiles, "6c3790d16fd5c979d44a6281de6106d11809d7197cd9b57e3d2240284dee0297"},
  };
  const bool optimize = WizardSettings().FOptimizeFiles;
  const int optCount = WizardSettings().FOptFileCount;
  for (const TDigestCase& k : cases) {
    SCOPED_TRACE(k.name);
    dttest::TDtProject p;
    TTree tree;
    tree.dir = p.dir + "/src";
    k.make(tree);
    p.AddContents(tree.dir);
    p.SetLabel("DIGEST");
    p.track->FDate = kTrackDate;
    p.track->FCreationDate = kTrackDate;
    p.track->FModificationDate = kTrackDate;
    p.track->FExpirationDate = kTrackDate + 3650;
    p.track->FEffectiveDate = kTrackDate;
    // The image file.
    const std::string out = p.dir + "/out.iso";
    ASSERT_TRUE(SaveImage(*p.track, out, nullptr));
    const std::string image = orv::test::ReadFileBytes(out);
    EXPECT_EQ(Sha256(image), k.sha256) << "image of " << image.size() << " bytes";
    // The track as a recorder gets it, its small files read from their sources or collected.
    for (const bool collect : {false, true}) {
      WizardSettings().FOptimizeFiles = collect;
      WizardSettings().FOptFileCount = 5;
      TCreateDataTrack c(nullptr, {}, nullptr, p.track);
      c.Prepare(true);
      EXPECT_EQ(Sha256(ReadTrack(c, 26)), k.sha256) << (collect ? "collected" : "from the sources");
      EXPECT_EQ(Sha256(ReadTrack(c, 32)), k.sha256) << "second pass";
      c.ReleaseSources();
    }
  }
  WizardSettings().FOptimizeFiles = optimize;
  WizardSettings().FOptFileCount = optCount;
  if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
