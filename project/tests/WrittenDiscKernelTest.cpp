// The Linux kernel reads discs written by `dwtool write` (booted under qemu by the shared
// kernel-mount-check tool, so few boots): a CD written track-at-once as ISO 9660, a DVD+R as UDF,
// a bridged CD-RW cut to its ISO volume space as UDF and as ISO 9660, and a CD of two sessions
// whose last session, mounted where it starts, shows both sessions' files.
#include <cstdlib>
#include <cstring>

#include "platform/discrecords/IsoRecords.h"
#include "TestHelpers.h"
#include "WrittenDiscSupport.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"

using namespace writtendisc;

namespace {

// The file records of the root folder of the ISO 9660 volume whose descriptors start at sector
// `start` + 16 of `image` (user data from LBA 0), as a multisession import reads them.
std::vector<std::string> RootFileRecords(const std::string& image, std::uint32_t start) {
  using namespace orv::discrec;
  std::vector<std::string> records;
  const TByteWindow all(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  const auto pvd = TIsoVolumeDescriptor::Decode(all.Sub((std::size_t(start) + 16) * 2048, 2048));
  if (!pvd || pvd->type != 1) return records;
  const TByteWindow dir = all.Sub(std::size_t(pvd->root.extent) * 2048, pvd->root.dataLength);
  for (std::size_t at = 0; at < dir.size();) {
    const auto r = TIsoDirRecord::Decode(dir.Sub(at, std::min(dir.size(), (at / 2048 + 1) * 2048) - at));
    if (!r) {   // records do not cross a sector: the rest of this sector is empty
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    if (!r->IsDirectory()) records.push_back(image.substr(std::size_t(pvd->root.extent) * 2048 + at, r->Size()));
    at += r->Size();
  }
  return records;
}

struct Mounted {
  std::string name;
  std::string image;
  std::string fsType;
  std::string options;   // KMC_OPTS
  std::map<std::string, std::string> files;
};

TEST(WrittenDiscKernel, TheKernelMountsWrittenDiscsAndReadsEveryFile) {
  ORV_REQUIRE_KERNEL_CHECK();
  const std::string dir = orv::test::MakeTempDir("kernel");
  std::vector<Mounted> mounts;

  // A CD-R written track-at-once.
  {
    const auto files = MakeTree(dir + "/cd", 1);
    ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/cd.vcd", dir + "/cd", "KERNELCD", "iso2,joliet", "cd"));
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/cd.vcd", {}));
    auto r = Exec({Tool("vdrive"), "export", "E", dir + "/cd-disc.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orv::test::WriteFileBytes(dir + "/cd.iso", UserData(orv::test::ReadFileBytes(dir + "/cd-disc.bin")));
    mounts.push_back({"CD-R TAO", dir + "/cd.iso", "iso9660", "", files});
  }
  // A DVD+R with UDF.
  {
    const auto files = MakeTree(dir + "/dvd", 3);
    ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/dvd.vcd", dir + "/dvd", "KERNELDVD", "iso2,udf201", "dvd"));
    ASSERT_NO_FATAL_FAILURE(InsertBlank("dvd+r"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/dvd.vcd", {"--method", "sao"}));
    auto r = Exec({Tool("vdrive"), "export", "E", dir + "/dvd.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    mounts.push_back({"DVD+R UDF", dir + "/dvd.iso", "udf", "", files});
  }
  // A bridged CD-RW (ISO 9660 + UDF), cut to its ISO volume space as a reader that sizes the
  // disc by it copies it: the volume ends with its last anchor, and the kernel reads the UDF
  // volume and the ISO 9660 volume of the cut image.
  {
    const auto files = MakeTree(dir + "/bridged", 4);
    ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/bridged.vcd", dir + "/bridged", "BRIDGED", "iso2,joliet,udf201", "cd"));
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-rw"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/bridged.vcd", {}));
    auto r = Exec({Tool("vdrive"), "export", "E", dir + "/bridged-disc.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string image = UserData(orv::test::ReadFileBytes(dir + "/bridged-disc.bin"));
    const auto pvd = orv::discrec::TIsoVolumeDescriptor::Decode(
        orv::discrec::TByteWindow(reinterpret_cast<const std::uint8_t*>(image.data()) + 16 * 2048, 2048));
    ASSERT_TRUE(pvd);
    EXPECT_EQ(std::size_t(pvd->volumeSpaceSize) * 2048, image.size()) << "the ISO volume is the whole track";
    image.resize(std::min(image.size(), std::size_t(pvd->volumeSpaceSize) * 2048));
    orv::test::WriteFileBytes(dir + "/bridged.iso", image);
    mounts.push_back({"bridged CD-RW as UDF", dir + "/bridged.iso", "udf", "", files});
    mounts.push_back({"bridged CD-RW as ISO 9660", dir + "/bridged.iso", "iso9660", "", files});
  }
  // A CD of two sessions: the second imports the first session's files.
  {
    const auto first = MakeTree(dir + "/s1", 5, false);
    const auto second = MakeTree(dir + "/s2", 6, false);
    ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/s1.vcd", dir + "/s1", "SESSION1", "iso2", "cd"));
    ASSERT_NO_FATAL_FAILURE(InsertBlank("cd-r"));
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/s1.vcd", {"--close", "session"}));
    auto r = Exec({Tool("vdrive"), "export", "E", dir + "/ms.cue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string session1 = UserData(orv::test::ReadFileBytes(dir + "/ms.bin"));
    const auto records = RootFileRecords(session1, 0);
    ASSERT_EQ(records.size(), first.size());

    ASSERT_NO_FATAL_FAILURE(NewProject(dir + "/s2.vcd", dir + "/s2", "SESSION2", "iso2", "cd"));
    {
      testing_project::Loaded l(dir + "/s2.vcd");
      ASSERT_TRUE(l.ok);
      TTreeDataTrack* track = l.project->GetDataTrack();
      ASSERT_NE(track, nullptr);
      l.project->BeginAddFiles(0);
      int index = 0;
      for (const std::string& rec : records)
        track->AddFileEntry(TFolderFile::CreateImported(reinterpret_cast<const std::uint8_t*>(rec.data()),
                                                        rec.size(), index++, track),
                            amAsk);
      l.project->Save();
    }
    ASSERT_NO_FATAL_FAILURE(Write(dir + "/s2.vcd", {}));
    // The disc again, now with both sessions, in place of the first export.
    r = Exec({Tool("vdrive"), "export", "E", dir + "/ms.cue", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Where the second session starts, by the format: the first session's lead-out (its track
    // ends with 2 run-out blocks), 6,750 lead-out and 4,500 lead-in sectors and a 150-sector
    // pre-gap.
    std::int32_t start = 0, firstLeadOut = 0;
    ASSERT_NO_FATAL_FAILURE(SecondSessionStart(start, &firstLeadOut));
    EXPECT_EQ(static_cast<std::size_t>(firstLeadOut), session1.size() / 2048 + 2);
    // The disc as a drive reads it from LBA 0: session 1, then session 2 at its own address.
    orv::test::WriteFileBytes(dir + "/ms.iso", TwoSessionImage(session1, start, dir + "/ms-s2.bin"));
    std::map<std::string, std::string> both = first;
    both.insert(second.begin(), second.end());
    mounts.push_back({"two-session CD", dir + "/ms.iso", "iso9660", "sbsector=" + std::to_string(start), both});
  }

  for (const Mounted& m : mounts) ExpectKernelReads(m.name, m.image, m.fsType, m.options, m.files, dir);
}

}  // namespace
